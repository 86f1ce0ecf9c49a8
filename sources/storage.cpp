// Page content storages.
#include "storage.h"
#include "session.h"

namespace kivplugin {
} // namespace kivplugin
