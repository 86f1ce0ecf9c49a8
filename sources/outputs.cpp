// Whole-document outputs.
#include "outputs.h"
#include "session.h"
#include "storage.h"

namespace kivplugin {
} // namespace kivplugin
