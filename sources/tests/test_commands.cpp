// When the commands are enabled and marked, as a table over the configuration's mode bits, the
// front document, the tool and the active storage; and the geometry of a tool selection.
#include "commands.h"
#include "config.h"
#include "tool.h"

#include <gtest/gtest.h>
#include <string>

using namespace kivplugin;

namespace
{

// The two helpers below cast the numbers 0 to 15 to Command, so the enumerators have to run from 0
// without a gap, in the column order written above the first table. A new command needs this count
// raised and one more character in the expected strings of both tables, or it goes unchecked.
constexpr int kCommands = 16;

// Packs the answers for one state into a string, character i standing for command i, so a failed
// row prints two strings whose first difference names the command. In "0000000001011111" the first
// 1 is at position 9, counted from 0, which is OutputKIVML.
std::string Enabled(const MenuState &s)
{
    std::string out;
    for (int i = 0; i < kCommands; ++i)
        out += CommandEnabled(static_cast<Command>(i), s) ? '1' : '0';
    return out;
}

// Built like Enabled, so a position means the same command in both tables.
std::string Marked(const MenuState &s)
{
    std::string out;
    for (int i = 0; i < kCommands; ++i)
        out += CommandMarked(static_cast<Command>(i), s) ? '1' : '0';
    return out;
}

// Images in the area and selected images are counted apart, so that a row can have an image in the
// area without selecting it; that alone is enough for Copy.
struct Storage {
    bool present;
    int words, inArea, selected;
};
// Differs from kEmpty, which is present but has zero counts. Both must leave Copy off when the
// area is the source, so each gets a row of its own.
constexpr Storage kNoStorage{false, 0, 0, 0};
constexpr Storage kEmpty{true, 0, 0, 0};
constexpr Storage kWords{true, 3, 0, 0};
constexpr Storage kImage{true, 0, 1, 1};
constexpr Storage kImageNotSelected{true, 0, 1, 0};

// Takes the mode word and the enabled word separately, because some commands look at one and some
// at both. The defaults describe a document with two unchanged bookmarks, which leaves
// AllDocBookmarks to the front document, and no folder name, which keeps OutputImages off unless a
// row passes false.
MenuState Make(std::uint32_t modes, std::uint32_t enabled, FrontDoc f, bool tool, Storage st,
               int bookmarks = 2, bool changed = false, bool folderEmpty = true)
{
    MenuState s;
    s.modes = modes;
    s.enabledModes = enabled;
    s.front = f;
    s.toolActive = tool;
    s.hasStorage = st.present;
    s.words = st.words;
    s.inAreaImages = st.inArea;
    s.selectedImages = st.selected;
    s.bookmarks = bookmarks;
    s.bookmarkChanged = changed;
    s.externalFolderEmpty = folderEmpty;
    return s;
}

// Text output from the area, both engines.
constexpr std::uint32_t kArea =
    kModeUnicodeText | kModeTextEngine | kModeImageEngine | kModeAreaContent | kModeClipboard;
// Images to a folder, from the area.
constexpr std::uint32_t kImagesOut = kModeImages | kModeTextEngine | kModeImageEngine |
                                     kModeAreaContent | kModeExternalFile | kModeImageOnClick;

} // namespace

// Columns, in this order: Tool Find Copy DeselectAll AllPageContent AllDocContent
// AllDocBookmarks AllDocXMP ImageProperty OutputKIVML OutputImages OutputUnicodeText
// EmptyClipboard TopdownInput TopdownOutput Options.
TEST(MenuStateTable, EnabledOverModesFrontDocumentToolAndStorage)
{
    struct Row {
        const char *what;
        MenuState state;
        const char *enabled;
    };
    // Rows are best read in pairs that differ in one input. With the area as source, turning the
    // tool off clears positions 2 and 3, Copy and DeselectAll, and nothing else. A missing folder
    // name clears position 10, OutputImages, and so does leaving the folder bit out of the enabled
    // word. Zero bookmarks disable position 6 for a usable document but not for one that is not
    // held, whose bookmarks are still unknown.
    const Row rows[] = {
        {"defaults, no front document",
         Make(kDefaultModes, kDefaultModes, FrontDoc::None, false, kNoStorage), "0000000001011111"},
        {"defaults (page source), usable, tool off: copy works on the page",
         Make(kDefaultModes, kDefaultModes, FrontDoc::Usable, false, kNoStorage),
         "1111111101011111"},
        {"area, usable, tool on, words", Make(kArea, kArea, FrontDoc::Usable, true, kWords),
         "1111111101011111"},
        {"area, usable, tool off, words", Make(kArea, kArea, FrontDoc::Usable, false, kWords),
         "1100111101011111"},
        {"area, usable, tool on, no storage",
         Make(kArea, kArea, FrontDoc::Usable, true, kNoStorage), "1100111101011111"},
        {"area, usable, tool on, empty storage", Make(kArea, kArea, FrontDoc::Usable, true, kEmpty),
         "1100111101011111"},
        {"area, usable, tool on, an image in the area only",
         Make(kArea, kArea, FrontDoc::Usable, true, kImageNotSelected), "1111111101011111"},
        {"area, password pending counts as usable",
         Make(kArea, kArea, FrontDoc::PasswordPending, true, kWords), "1111111101011111"},
        {"area, password refused", Make(kArea, kArea, FrontDoc::PasswordRefused, true, kWords),
         "0000000001011111"},
        {"area, disabled", Make(kArea, kArea, FrontDoc::Disabled, true, kWords),
         "0000000001011111"},
        {"area, not held: usable, nothing to copy, bookmarks unknown",
         Make(kArea, kArea, FrontDoc::NotHeld, true, kNoStorage, 0), "1100111101011111"},
        {"page source copies even from a disabled document",
         Make(kModePageContent | kModeUnicodeText | kModeTextEngine, kModeUnicodeText,
              FrontDoc::Disabled, false, kNoStorage),
         "0011000001011111"},
        {"all pages source",
         Make(kModeAllPageContent, 0, FrontDoc::PasswordRefused, false, kNoStorage),
         "0011000001001111"},
        {"XMP source: outputs off, no bookmarks",
         Make(kModeDocumentXMP | kModeUnicodeText | kModeTextEngine | kModeImageEngine,
              kModeDocumentXMP | kModeUnicodeText, FrontDoc::Usable, false, kNoStorage, 0),
         "1111110100001111"},
        {"bookmarks changed", Make(kArea, kArea, FrontDoc::Usable, false, kNoStorage, 3, true),
         "1100110101011111"},
        {"images to a folder, image selected",
         Make(kImagesOut, kImagesOut, FrontDoc::Usable, true, kImage, 2, false, false),
         "1111111111111111"},
        {"images to a folder without a folder name",
         Make(kImagesOut, kImagesOut, FrontDoc::Usable, true, kImage, 2, false, true),
         "1111111111011111"},
        {"images with the folder destination set but not enabled",
         Make(kImagesOut, kImagesOut & ~kModeExternalFile, FrontDoc::Usable, true, kImage, 2, false,
              false),
         "1111111111011111"},
        {"images set but not enabled: no properties",
         Make(kImagesOut, kImagesOut & ~kModeImages, FrontDoc::Usable, true, kImage, 2, false,
              false),
         "1111111101111111"},
        {"images enabled, document not held: no properties",
         Make(kImagesOut, kImagesOut, FrontDoc::NotHeld, true, kImage, 2, false, false),
         "1100111101111111"},
        {"no text engine: no Unicode output",
         Make(kModeAreaContent | kModeKIVML, kModeKIVML, FrontDoc::Usable, true, kWords),
         "1111111101001111"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Enabled(r.state), r.enabled) << r.what;
}

// Two rules are told apart here. Sources and top-down settings are marked from the mode word
// alone, while an output format needs its bit in both words.
TEST(MenuStateTable, MarkedOverModesAndTool)
{
    struct Row {
        const char *what;
        MenuState state;
        const char *marked;
    };
    // These five bits mark positions 4, 5, 7, 13 and 14, which gives "0000110100000110" although
    // the enabled word is 0.
    const std::uint32_t sources = kModePageContent | kModeAllPageContent | kModeDocumentXMP |
                                  kModeTopDownInput | kModeTopDownOutput;
    const Row rows[] = {
        {"nothing", Make(0, 0, FrontDoc::None, false, kNoStorage), "0000000000000000"},
        {"tool on", Make(0, 0, FrontDoc::Usable, true, kWords), "1000000000000000"},
        {"sources and top-down set, none enabled: marks need no enabling",
         Make(sources, 0, FrontDoc::Usable, false, kNoStorage), "0000110100000110"},
        {"outputs set, KIVML enabled: only that output is marked",
         Make(kModeUnicodeText | kModeKIVML | kModeImages, kModeKIVML, FrontDoc::Usable, false,
              kNoStorage),
         "0000000001000000"},
        {"outputs set and enabled",
         Make(kModeUnicodeText | kModeKIVML | kModeImages,
              kModeUnicodeText | kModeKIVML | kModeImages, FrontDoc::Usable, false, kNoStorage),
         "0000000001110000"},
        {"enabled bits without the mode do not mark",
         Make(0, kModeUnicodeText | kModeKIVML | kModeImages, FrontDoc::Usable, false, kNoStorage),
         "0000000000000000"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Marked(r.state), r.marked) << r.what;
}

// Every combination: commands that need a usable front document are never enabled without one,
// and copy from the area needs the tool, a held document and something in the storage.
TEST(MenuStateTable, InvariantsOverEveryCombination)
{
    // Six front document states, five storages and six mode words are crossed with the tool on and
    // off. Adding an entry to one of these arrays means changing the product at the end of the
    // test.
    const FrontDoc fronts[] = {FrontDoc::None,
                               FrontDoc::NotHeld,
                               FrontDoc::Usable,
                               FrontDoc::PasswordPending,
                               FrontDoc::PasswordRefused,
                               FrontDoc::Disabled};
    const Storage storages[] = {kNoStorage, kEmpty, kWords, kImage, kImageNotSelected};
    const std::uint32_t modeWords[] = {kDefaultModes,       kArea, kImagesOut, kModeDocumentXMP,
                                       kModeAllPageContent, 0};
    int checked = 0;
    for (std::uint32_t m : modeWords)
        for (FrontDoc f : fronts)
            for (bool tool : {false, true})
                for (const Storage &st : storages) {
                    // The same word serves as modes and enabled modes, so a mode that is set
                    // without being enabled is left to the table above. The bookmark and folder
                    // arguments keep their defaults.
                    MenuState s = Make(m, m, f, tool, st);
                    // None is ruled out before FrontDocUsable is asked, so the test does not
                    // depend on what that function answers for it.
                    bool usable = f != FrontDoc::None && FrontDocUsable(f);
                    // Checks one direction: an enabled command implies a usable document. A usable
                    // document with the command disabled passes, as it must for changed bookmarks.
                    // The name is printed because the loop gives no other hint which command
                    // failed.
                    for (Command c :
                         {Command::Tool, Command::Find, Command::AllPageContent,
                          Command::AllDocContent, Command::AllDocXMP, Command::AllDocBookmarks})
                        EXPECT_EQ(CommandEnabled(c, s) && !usable, false) << CommandName(c);
                    // With none of the three other source bits set the area is the source, which
                    // also holds for the mode word 0.
                    bool areaOnly =
                        !(m & (kModeDocumentXMP | kModePageContent | kModeAllPageContent));
                    if (areaOnly && CommandEnabled(Command::Copy, s)) {
                        EXPECT_TRUE(tool);
                        // NotHeld is left out on purpose. Such a document enables the tool and
                        // Find, but nothing has been read from it that could be copied.
                        EXPECT_TRUE(f == FrontDoc::Usable || f == FrontDoc::PasswordPending);
                        EXPECT_TRUE(st.words > 0 || st.inArea > 0);
                    }
                    // Both commands depend on the same selection, so this must hold for the page
                    // and document sources too, not just for the area.
                    EXPECT_EQ(CommandEnabled(Command::Copy, s),
                              CommandEnabled(Command::DeselectAll, s));
                    // These four act on the clipboard or the settings, so they stay available even
                    // with no front document.
                    for (Command c : {Command::EmptyClipboard, Command::TopdownInput,
                                      Command::TopdownOutput, Command::Options})
                        EXPECT_TRUE(CommandEnabled(c, s));
                    ++checked;
                }
    // Guards against a loop that silently runs too few times: 6 * 6 * 2 * 5 is 360 combinations.
    EXPECT_EQ(checked, 6 * 6 * 2 * 5);
}

// The rectangle is a click when its four edges lie at most 2 from the given point. The second case
// has all four at exactly 2; the failing ones move a single edge to 3, one case for each edge, so
// a forgotten edge shows up.
TEST(ToolGeometry, ClickIsWithinTwoPixelsOnEveryEdge)
{
    EXPECT_TRUE(IsClick({100, 200, 100, 200}, 100, 200));
    EXPECT_TRUE(IsClick({98, 198, 102, 202}, 100, 200));
    EXPECT_FALSE(IsClick({97, 200, 100, 200}, 100, 200));
    EXPECT_FALSE(IsClick({100, 200, 103, 200}, 100, 200));
    EXPECT_FALSE(IsClick({100, 200, 100, 203}, 100, 200));
    EXPECT_FALSE(IsClick({100, 197, 100, 200}, 100, 200));
}

// Both functions take two opposite corners in any order and sort them. Here the first corner is
// the right one, 300.456, yet the box begins with 72.00; 650.126 is written as 650.13.
TEST(ToolGeometry, IncludeBoxAndIntegerArea)
{
    EXPECT_EQ(IncludeBoxOption(300.456, 700.0, 72.0, 650.126),
              " includebox = {{72.00 650.13 300.46 700.00}}");
    // A box without width or without height selects nothing, so the result is an empty text and
    // not a degenerate box.
    EXPECT_EQ(IncludeBoxOption(72, 650, 72, 700), "");
    EXPECT_EQ(IncludeBoxOption(72, 650, 300, 650), "");
    // Rounds to the nearest integer after sorting: 72.49 becomes 72, 300.5 becomes 301, 649.49
    // becomes 649 and 700.5 becomes 701.
    KivRect r = IntegerArea(300.5, 649.49, 72.49, 700.5);
    EXPECT_EQ(r.left, 72);
    EXPECT_EQ(r.right, 301);
    EXPECT_EQ(r.bottom, 649);
    EXPECT_EQ(r.top, 701);
    // Negative values pin how halves are rounded: -10.5 becomes -10, so a half goes up and not
    // away from zero. A rounding that gives -11 here would shift areas left of or below the
    // origin.
    KivRect n = IntegerArea(-0.6, -10.5, -0.4, 3);
    EXPECT_EQ(n.left, -1);
    EXPECT_EQ(n.right, 0);
    EXPECT_EQ(n.bottom, -10);
    EXPECT_EQ(n.top, 3);
}

// Top and bottom trade places as they are mirrored, so the result still has top smaller than
// bottom: 792 - 300 = 492 is the new top and 792 - 100 = 692 the new bottom. Left and right stay.
TEST(ToolGeometry, TopDownMirrorsAgainstThePageBottom)
{
    kh::DevRect r = MirrorTopDown({10, 100, 50, 300}, 792);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 50);
    EXPECT_EQ(r.top, 492);
    EXPECT_EQ(r.bottom, 692);
    // mirrored twice gives the rectangle back
    kh::DevRect back = MirrorTopDown(r, 792);
    EXPECT_EQ(back.top, 100);
    EXPECT_EQ(back.bottom, 300);
}
