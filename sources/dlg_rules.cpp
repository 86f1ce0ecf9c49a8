#include "dlg_rules.h"

#include <cstddef>
#include <initializer_list>

namespace kivplugin
{

namespace
{

constexpr std::uint32_t kXmp = 0x1000, kPage = 0x100, kAll = 0x200, kArea = 0x400;
constexpr std::uint32_t kQuick = 0x20, kTextEngine = 0x40, kImageEngine = 0x80;
constexpr std::uint32_t kKivml = 0x2, kImages = 0x4, kUnicode = 0x1, kAppend = 0x10;
constexpr std::uint32_t kClipboard = 0x10000, kExtFile = 0x20000;

// the last of the bits, in the given order, that the word holds; 0 for none
template <std::size_t N>
std::uint32_t last_set(std::uint32_t modes, const std::uint32_t (&order)[N])
{
    std::uint32_t last = 0;
    for (std::uint32_t b : order)
        if ((modes & b) != 0)
            last = b;
    return last;
}

} // namespace

int OutputNamingStringId(std::uint32_t modes)
{
    if ((modes & kXmp) != 0)
        return 92;
    if ((modes & kKivml) != 0)
        return 94;
    if ((modes & kImages) != 0)
        return 95;
    if ((modes & kUnicode) != 0)
        return 93;
    return 0;
}

ConfigControlState ConfigControlsForModes(std::uint32_t modes)
{
    ConfigControlState s;
    auto show = [&s, modes](std::uint32_t bit, bool enabled) {
        if ((modes & bit) != 0)
            s.checked |= bit;
        if (enabled)
            s.enabled |= bit;
    };
    const bool xmp = (modes & kXmp) != 0;
    const bool textOn = (modes & kTextEngine) != 0, imageOn = (modes & kImageEngine) != 0;

    // sources: radio buttons, the last one set is the one selected
    s.source = last_set(modes, {kXmp, kPage, kAll, kArea});
    for (std::uint32_t b : {kXmp, kPage, kAll, kArea})
        s.enabled |= b;
    if (s.source != 0)
        s.checked |= s.source;
    show(kQuick, s.source == kArea);

    show(kTextEngine, !xmp);
    show(kImageEngine, !xmp);

    const bool kivmlEnabled = !xmp, imagesEnabled = imageOn && !xmp,
               unicodeEnabled = textOn && !xmp;
    s.format = last_set(modes, {kKivml, kImages, kUnicode});
    if (kivmlEnabled)
        s.enabled |= kKivml;
    if (imagesEnabled)
        s.enabled |= kImages;
    if (unicodeEnabled)
        s.enabled |= kUnicode;
    if (s.format != 0)
        s.checked |= s.format;
    show(kAppend, s.format == kUnicode && unicodeEnabled);

    s.styleEnabled = !xmp && textOn;

    // image files cannot go to the clipboard
    std::uint32_t m = modes;
    if (s.format == kImages && imagesEnabled)
        m = (m | kExtFile) & ~kClipboard;
    const bool clipboardEnabled = (s.format == kUnicode && unicodeEnabled) ||
                                  (s.format == kKivml && kivmlEnabled) || s.source == kXmp;
    if ((m & kClipboard) != 0)
        s.checked |= kClipboard;
    if (clipboardEnabled)
        s.enabled |= kClipboard;
    if ((m & kExtFile) != 0)
        s.checked |= kExtFile;
    s.enabled |= kExtFile;
    s.destinationFile = (m & kExtFile) != 0;
    s.namingStringId = s.destinationFile ? OutputNamingStringId(m) : 0;
    s.modes = m;
    return s;
}

FilledModes FillModesFromControls(std::uint32_t modes, std::uint32_t checked, std::uint32_t enabled)
{
    FilledModes f{modes, 0};
    for (std::uint32_t b : kConfigControlBits) {
        bool on = (checked & b) != 0;
        if ((b == kQuick || b == kAppend) && (enabled & b) == 0)
            on = false;
        f.modes = on ? (f.modes | b) : (f.modes & ~b);
        if ((enabled & b) != 0)
            f.enabled |= b;
    }
    return f;
}

} // namespace kivplugin
