// The configuration dialog's control rules, without a display: which controls a mode word
// shows checked and enabled, and what the controls give back.
#include "dlg_rules.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

using namespace kivplugin;

namespace
{

// Checks the dialog's rules on 32-bit masks, without creating controls. The same bits serve twice:
// in a mode word they are settings, and in the checked and enabled masks they name controls.
// ConfigControlsForModes turns a mode word into those masks plus a possibly adjusted word, and
// FillModesFromControls goes the other way. Some tests pin whole results for chosen words; the
// sweep derives its expectations from the inputs and also runs the round trip through both
// functions.
constexpr std::uint32_t XMP = 0x1000, PAGE = 0x100, ALL = 0x200, AREA = 0x400, QUICK = 0x20,
                        TXT = 0x40, IMG = 0x80, KIVML = 0x2, IMAGES = 0x4, UNI = 0x1, APPEND = 0x10,
                        CLIP = 0x10000, EXT = 0x20000, ONCLICK = 0x100000;
constexpr std::uint32_t SOURCES = XMP | PAGE | ALL | AREA;

// Masks are compared as text so that a failed check prints them in hex. The longest result,
// 0xFFFFFFFF, takes 11 bytes with its terminator.
std::string hex(std::uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

TEST(ConfigRules, Table)
{
    // One mode word and the state expected for it; after is the word once the rules have run. The
    // defaults word 0x1101C1 is ONCLICK, CLIP, PAGE, IMG, TXT and UNI: ONCLICK stays in after but
    // is missing from checked, because no control shows it. Checked and enabled are independent,
    // so a control can be checked while disabled.
    struct Row {
        const char *what;
        std::uint32_t modes;
        std::uint32_t checked, enabled, after;
        bool style, folder;
        int naming;
    } rows[] = {
        {"defaults", 0x1101C1, UNI | TXT | IMG | PAGE | CLIP,
         SOURCES | TXT | IMG | KIVML | IMAGES | UNI | APPEND | CLIP | EXT, 0x1101C1, true, false,
         0},
        {"XMP disables engines, formats and style; clipboard stays", XMP | UNI | TXT | IMG | CLIP,
         XMP | UNI | TXT | IMG | CLIP, SOURCES | CLIP | EXT, XMP | UNI | TXT | IMG | CLIP, false,
         false, 0},
        {"rectangle enables Quick Copy", AREA | QUICK | UNI | TXT | CLIP,
         AREA | QUICK | UNI | TXT | CLIP,
         SOURCES | QUICK | TXT | IMG | KIVML | UNI | APPEND | CLIP | EXT,
         AREA | QUICK | UNI | TXT | CLIP, true, false, 0},
        {"Quick Copy shown checked but disabled off the rectangle", ALL | QUICK | UNI | TXT | CLIP,
         ALL | QUICK | UNI | TXT | CLIP, SOURCES | TXT | IMG | KIVML | UNI | APPEND | CLIP | EXT,
         ALL | QUICK | UNI | TXT | CLIP, true, false, 0},
        {"image files move the destination to a file", PAGE | IMAGES | TXT | IMG | CLIP,
         PAGE | IMAGES | TXT | IMG | EXT, SOURCES | TXT | IMG | KIVML | IMAGES | UNI | EXT,
         PAGE | IMAGES | TXT | IMG | EXT, true, true, 95},
        {"image files without the image engine: disabled, destination kept",
         PAGE | IMAGES | TXT | CLIP, PAGE | IMAGES | TXT | CLIP,
         SOURCES | TXT | IMG | KIVML | UNI | EXT, PAGE | IMAGES | TXT | CLIP, true, false, 0},
        {"KIVML without the text engine", PAGE | KIVML | IMG | CLIP, PAGE | KIVML | IMG | CLIP,
         SOURCES | TXT | IMG | KIVML | IMAGES | CLIP | EXT, PAGE | KIVML | IMG | CLIP, false, false,
         0},
        {"Unicode without the text engine: no Append, no clipboard",
         PAGE | UNI | APPEND | IMG | CLIP, PAGE | UNI | APPEND | IMG | CLIP,
         SOURCES | TXT | IMG | KIVML | IMAGES | EXT, PAGE | UNI | APPEND | IMG | CLIP, false, false,
         0},
        {"text to a folder", PAGE | UNI | TXT | EXT, PAGE | UNI | TXT | EXT,
         SOURCES | TXT | IMG | KIVML | UNI | APPEND | CLIP | EXT, PAGE | UNI | TXT | EXT, true,
         true, 93},
        {"KIVML to a folder", ALL | KIVML | TXT | EXT, ALL | KIVML | TXT | EXT,
         SOURCES | TXT | IMG | KIVML | UNI | CLIP | EXT, ALL | KIVML | TXT | EXT, true, true, 94},
        {"XMP to a folder", XMP | KIVML | TXT | EXT, XMP | KIVML | TXT | EXT, SOURCES | CLIP | EXT,
         XMP | KIVML | TXT | EXT, false, true, 92},
        {"no source and no format", TXT | CLIP, TXT | CLIP, SOURCES | TXT | IMG | KIVML | UNI | EXT,
         TXT | CLIP, true, false, 0},
        {"two formats: the last in order wins", PAGE | KIVML | UNI | TXT | CLIP,
         PAGE | UNI | TXT | CLIP, SOURCES | TXT | IMG | KIVML | UNI | APPEND | CLIP | EXT,
         PAGE | KIVML | UNI | TXT | CLIP, true, false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ConfigControlState s = ConfigControlsForModes(r.modes);
        EXPECT_EQ(hex(s.checked), hex(r.checked));
        EXPECT_EQ(hex(s.enabled), hex(r.enabled));
        // Differs from the input in one row, where image files replace CLIP with EXT. With two
        // formats the loser disappears from checked but stays in the word.
        EXPECT_EQ(hex(s.modes), hex(r.after));
        EXPECT_EQ(s.styleEnabled, r.style);
        EXPECT_EQ(s.destinationFile, r.folder);
        EXPECT_EQ(s.namingStringId, r.naming);
    }
}

// Every source x format x engines x destination: what the dialog's rules promise.
TEST(ConfigRules, EveryCombination)
{
    int n = 0;
    // Zero stands for a group with nothing selected. It is written 0u because the elements of a
    // braced range must share one type.
    for (std::uint32_t source : {0u, XMP, PAGE, ALL, AREA})
        for (std::uint32_t format : {0u, KIVML, IMAGES, UNI})
            for (std::uint32_t engines : {0u, TXT, IMG, TXT | IMG})
                for (std::uint32_t dest : {CLIP, EXT})
                    for (std::uint32_t extra : {0u, QUICK | APPEND | ONCLICK}) {
                        std::uint32_t m = source | format | engines | dest | extra;
                        SCOPED_TRACE(hex(m));
                        ConfigControlState s = ConfigControlsForModes(m);
                        const bool xmp = source == XMP;
                        EXPECT_EQ((s.enabled & SOURCES), SOURCES);
                        EXPECT_EQ((s.enabled & (TXT | IMG)) != 0, !xmp);
                        EXPECT_EQ((s.enabled & KIVML) != 0, !xmp);
                        // IMAGES needs the image engine and UNI the text engine, while KIVML is
                        // offered with neither.
                        EXPECT_EQ((s.enabled & IMAGES) != 0, !xmp && (engines & IMG));
                        EXPECT_EQ((s.enabled & UNI) != 0, !xmp && (engines & TXT));
                        EXPECT_EQ((s.enabled & QUICK) != 0, source == AREA);
                        EXPECT_EQ((s.enabled & APPEND) != 0,
                                  format == UNI && !xmp && (engines & TXT));
                        EXPECT_EQ(s.styleEnabled, !xmp && (engines & TXT));
                        // IMAGES moves the destination only while it is itself available. PAGE,
                        // IMAGES, IMG and CLIP make 0x10184, which comes back as 0x20184; without
                        // IMG the word stays as given.
                        const bool toFile = format == IMAGES && !xmp && (engines & IMG);
                        if (toFile) {
                            EXPECT_EQ(s.modes & (EXT | CLIP), EXT);
                            EXPECT_EQ(s.enabled & CLIP, 0u);
                        } else {
                            EXPECT_EQ(s.modes, m);
                        }
                        // Read from the returned word, not from m, since the destination may just
                        // have been moved.
                        EXPECT_EQ(s.destinationFile, (s.modes & EXT) != 0);
                        if (xmp) {
                            EXPECT_NE(s.enabled & CLIP, 0u);
                        }
                        // exactly the selected radio of each group is shown checked
                        EXPECT_EQ(s.checked & SOURCES, source);
                        EXPECT_EQ(s.checked & (KIVML | IMAGES | UNI), format);
                        EXPECT_EQ(s.modes & ONCLICK, m & ONCLICK);
                        // what the controls give back shows the same again
                        FilledModes f = FillModesFromControls(s.modes, s.checked, s.enabled);
                        ConfigControlState again = ConfigControlsForModes(f.modes);
                        EXPECT_EQ(again.enabled, s.enabled);
                        // Quick Copy and Append are left out because a disabled one may be shown
                        // checked, yet FillModesFromControls clears its bit. ALL with QUICK shows
                        // QUICK checked at first and unchecked after the round trip.
                        EXPECT_EQ(again.checked & ~(QUICK | APPEND), s.checked & ~(QUICK | APPEND));
                        ++n;
                    }
    EXPECT_EQ(n, 5 * 4 * 4 * 2 * 2);
}

TEST(ConfigRules, FillFromControls)
{
    // Here modes is the word before the controls are read and out the word after. Unchecked
    // controls clear their bits: 0x10102 (PAGE, KIVML, CLIP) with UNI and CLIP checked gives
    // 0x10001. Radios count by their check alone, so a disabled UNI survives under XMP, whereas
    // Quick Copy and Append must be enabled as well.
    struct Row {
        const char *what;
        std::uint32_t modes, checked, enabled, out, outEnabled;
    } rows[] = {
        {"checked and enabled set their bits", 0, PAGE | UNI | CLIP, PAGE | UNI | CLIP,
         PAGE | UNI | CLIP, PAGE | UNI | CLIP},
        {"unchecked clears", PAGE | KIVML | CLIP, UNI | CLIP, UNI | CLIP, UNI | CLIP, UNI | CLIP},
        {"disabled Quick Copy and Append clear whatever their check", 0, ALL | QUICK | UNI | APPEND,
         ALL | UNI, ALL | UNI, ALL | UNI},
        {"a disabled radio still counts when checked", 0, XMP | UNI, XMP, XMP | UNI, XMP},
        {"bits of no control are kept", ONCLICK | 0x200000, PAGE, PAGE, ONCLICK | 0x200000 | PAGE,
         PAGE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FilledModes f = FillModesFromControls(r.modes, r.checked, r.enabled);
        EXPECT_EQ(hex(f.modes), hex(r.out));
        EXPECT_EQ(hex(f.enabled), hex(r.outEnabled));
    }
}

TEST(ConfigRules, Naming)
{
    // XMP is decided before the formats, and KIVML or IMAGES before UNI. That differs from the
    // checked radio, where Table expects UNI to win over KIVML. These words carry no destination
    // bit and still get an id, while the Table rows that end on the clipboard expect 0.
    EXPECT_EQ(OutputNamingStringId(XMP | KIVML | UNI), 92);
    EXPECT_EQ(OutputNamingStringId(KIVML | UNI), 94);
    EXPECT_EQ(OutputNamingStringId(IMAGES | UNI), 95);
    EXPECT_EQ(OutputNamingStringId(UNI), 93);
    EXPECT_EQ(OutputNamingStringId(PAGE), 0);
}

} // namespace
