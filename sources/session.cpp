// The session of documents and the documents' engine objects.
#include "session.h"

namespace kivplugin {

int kivWorkMode = kWorkNone;
CSession *Session = nullptr;

} // namespace kivplugin
