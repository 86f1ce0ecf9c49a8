#ifndef KIVPLUGIN_XRC_RESOURCES_H
#define KIVPLUGIN_XRC_RESOURCES_H

namespace kivplugin {
extern const char kXrcEnglish[];
extern const char kXrcGerman[];
extern const char *const kToolIconXpm[];
} // namespace kivplugin

#endif
