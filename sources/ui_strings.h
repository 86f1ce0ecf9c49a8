// The UI string tables (English and German), each ended by a pair with a null text.
#ifndef KIVPLUGIN_UI_STRINGS_H
#define KIVPLUGIN_UI_STRINGS_H

#include <cstdint>

namespace kivplugin
{

struct UIString {
    std::int32_t id;
    const char *text; // UTF-8
};

extern const UIString englResources[];
extern const UIString deuResources[];

} // namespace kivplugin

#endif
