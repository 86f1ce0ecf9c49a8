// The folder of the engine's own resource file, compiled once for the build tree and once for an
// installation (CMakeLists.txt): moving or removing the build leaves an installed engine whole.
#include "pc_resource_dir.h"

#ifndef KIV_DEFAULT_RESOURCE_DIR
#define KIV_DEFAULT_RESOURCE_DIR ""
#endif

const char *kiv_pdc_default_resource_dir(void) { return KIV_DEFAULT_RESOURCE_DIR; }
