/*
 * Translates between a mode word and the state of the controls that show it, without touching a
 * window. ConfigControlsForModes works from source to format to destination, since the earlier
 * choices decide what the later controls allow, and the word it returns can differ from the one
 * passed in. FillModesFromControls goes the other way. Checked and enabled are separate sets: a
 * control can be disabled and still show its check.
 */
#include "dlg_rules.h"

#include <cstddef>
#include <initializer_list>

namespace kivplugin
{

namespace
{

// the last of the bits, in the given order, that the word holds; 0 for none
template <std::size_t N>
std::uint32_t last_set(std::uint32_t modes, const std::uint32_t (&order)[N])
{
    // Later matches overwrite earlier ones. With kModePageContent and kModeAreaContent both set,
    // the source order gives kModeAreaContent.
    std::uint32_t last = 0;
    for (std::uint32_t b : order)
        if ((modes & b) != 0)
            last = b;
    return last;
}

} // namespace

int OutputNamingStringId(std::uint32_t modes)
{
    // The order of the tests is a priority: the first bit found names the output, whatever other
    // bits the word holds.
    if ((modes & kModeDocumentXMP) != 0)
        return kNamingXMP;
    if ((modes & kModeKIVML) != 0)
        return kNamingKIVML;
    if ((modes & kModeImages) != 0)
        return kNamingImages;
    if ((modes & kModeUnicodeText) != 0)
        return kNamingText;
    return 0;
}

ConfigControlState ConfigControlsForModes(std::uint32_t modes)
{
    ConfigControlState s;
    // Check and enable are set independently, so disabling a control does not clear the check the
    // mode word gives it.
    auto show = [&s, modes](std::uint32_t bit, bool enabled) {
        if ((modes & bit) != 0)
            s.checked |= bit;
        if (enabled)
            s.enabled |= bit;
    };
    const bool xmp = (modes & kModeDocumentXMP) != 0;
    const bool textOn = (modes & kModeTextEngine) != 0, imageOn = (modes & kModeImageEngine) != 0;

    // sources: radio buttons, the last one set is the one selected
    s.source = last_set(
        modes, {kModeDocumentXMP, kModePageContent, kModeAllPageContent, kModeAreaContent});
    for (std::uint32_t b :
         {kModeDocumentXMP, kModePageContent, kModeAllPageContent, kModeAreaContent})
        s.enabled |= b;
    if (s.source != 0)
        s.checked |= s.source;
    show(kModeQuickCopy, s.source == kModeAreaContent);

    show(kModeTextEngine, !xmp);
    show(kModeImageEngine, !xmp);

    // Images need the image engine and Unicode text needs the text engine, while KIVML depends on
    // neither. An XMP word disables all three.
    const bool kivmlEnabled = !xmp, imagesEnabled = imageOn && !xmp,
               unicodeEnabled = textOn && !xmp;
    s.format = last_set(modes, {kModeKIVML, kModeImages, kModeUnicodeText});
    if (kivmlEnabled)
        s.enabled |= kModeKIVML;
    if (imagesEnabled)
        s.enabled |= kModeImages;
    if (unicodeEnabled)
        s.enabled |= kModeUnicodeText;
    if (s.format != 0)
        s.checked |= s.format;
    show(kModeAppend, s.format == kModeUnicodeText && unicodeEnabled);

    s.styleEnabled = !xmp && textOn;

    // image files cannot go to the clipboard
    std::uint32_t m = modes;
    // For kModeImages, kModeImageEngine and kModeClipboard without XMP, the word gains
    // kModeExternalFile and loses kModeClipboard. With the image engine off, the word stays as it
    // came.
    if (s.format == kModeImages && imagesEnabled)
        m = (m | kModeExternalFile) & ~kModeClipboard;
    const bool clipboardEnabled = (s.format == kModeUnicodeText && unicodeEnabled) ||
                                  (s.format == kModeKIVML && kivmlEnabled) ||
                                  s.source == kModeDocumentXMP;
    // The destination checks read the adjusted word m. Reading modes here would show the clipboard
    // checked for image output.
    if ((m & kModeClipboard) != 0)
        s.checked |= kModeClipboard;
    if (clipboardEnabled)
        s.enabled |= kModeClipboard;
    if ((m & kModeExternalFile) != 0)
        s.checked |= kModeExternalFile;
    s.enabled |= kModeExternalFile;
    s.destinationFile = (m & kModeExternalFile) != 0;
    s.namingStringId = s.destinationFile ? OutputNamingStringId(m) : 0;
    s.modes = m;
    return s;
}

FilledModes FillModesFromControls(std::uint32_t modes, std::uint32_t checked, std::uint32_t enabled)
{
    FilledModes f{modes, 0};
    for (std::uint32_t b : kConfigControlBits) {
        bool on = (checked & b) != 0;
        // A checked but disabled Quick Copy or Append is dropped from the word. Other controls
        // keep their bit while disabled: a checked, disabled kModeTextEngine stays set.
        if ((b == kModeQuickCopy || b == kModeAppend) && (enabled & b) == 0)
            on = false;
        // Only the bits in kConfigControlBits are touched, so the rest of the word passes through
        // unchanged.
        f.modes = on ? (f.modes | b) : (f.modes & ~b);
        if ((enabled & b) != 0)
            f.enabled |= b;
    }
    return f;
}

} // namespace kivplugin
