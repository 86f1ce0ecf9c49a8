// Which controls of the configuration dialog are checked, enabled and shown for a mode word,
// and the mode word the controls give back. Pure functions, so that every combination can be
// checked without a display.
#ifndef KIVPLUGIN_DLG_RULES_H
#define KIVPLUGIN_DLG_RULES_H

#include "config.h"

#include <cstdint>

namespace kivplugin
{

// The thirteen mode controls in fill order, each named by its mode bit.
inline constexpr std::uint32_t kConfigControlBits[13] = {
    kModeDocumentXMP, kModePageContent, kModeAllPageContent, kModeAreaContent, // sources
    kModeQuickCopy,   kModeTextEngine,  kModeImageEngine,                      // engines
    kModeKIVML,       kModeImages,      kModeUnicodeText,                      // formats
    kModeAppend,      kModeClipboard,   kModeExternalFile,                     // destinations
};

struct ConfigControlState {
    std::uint32_t modes = 0;      // the mode word after the rules (images force the external file)
    std::uint32_t checked = 0;    // bits of the controls shown checked
    std::uint32_t enabled = 0;    // bits of the controls enabled
    std::uint32_t source = 0;     // the source radio button selected (0: none of the bits set)
    std::uint32_t format = 0;     // the format radio button selected (0: none)
    bool styleEnabled = false;    // document style and granularity labels and choices
    bool destinationFile = false; // folder field and Browse enabled, naming text shown
    int namingStringId = 0;       // UI string of the output naming, 0 for none
};

// The state the dialog shows for a configuration's mode word.
ConfigControlState ConfigControlsForModes(std::uint32_t modes);

// The mode word and enabled bits the controls give back: each control's bit follows its check,
// Quick Copy and Append count only while enabled; bits of no control are kept from `modes`.
struct FilledModes {
    std::uint32_t modes = 0, enabled = 0;
};
FilledModes FillModesFromControls(std::uint32_t modes, std::uint32_t checked,
                                  std::uint32_t enabled);

// The UI string naming the output file for a mode word (0: none).
int OutputNamingStringId(std::uint32_t modes);

} // namespace kivplugin

#endif
