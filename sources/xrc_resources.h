#ifndef KIVPLUGIN_XRC_RESOURCES_H
#define KIVPLUGIN_XRC_RESOURCES_H

#include <string>

namespace kivplugin
{

// The dialog resources, English and German: each holds the configuration, find, engine-options
// and password dialogs by name.
const std::string &XrcEnglish();
const std::string &XrcGerman();

extern const char *const kToolIconXpm[];

} // namespace kivplugin

#endif
