// The UI string tables (English and German), each ended by a pair with a null text.
#ifndef KIVPLUGIN_UI_STRINGS_H
#define KIVPLUGIN_UI_STRINGS_H

#include <cstdint>

namespace kivplugin
{

// Ids of the texts the code names. The tables hold more: the granularities and document styles
// (optlist.h) and the output naming conventions (config.h), named where they are listed, and
// texts that nothing shows.
enum UiText : std::int32_t {
    // The values are written out because the table entries are found by id. Renumbering a name
    // here without changing both tables would show a different text.
    kUiPlugIns = 1,
    kUiPluginMenuItem = 2,
    kUiToolMenuItem = 3,
    kUiExceptionTitle = 4,
    kUiPluginHelpMenuItem = 7,
    kUiHelpMenuItem = 8,
    kUiBasedOnVersion = 9,
    kUiFindTitle = 10,
    kUiCopyMenuItem = 11,
    kUiConfigurationMenuItem = 12,
    kUiFind = 13,
    kUiFindAgain = 14,
    kUiNoMoreOccurrences = 15,
    kUiNoMoreOccurrencesEnd = 16,
    // Shown by PagesChanged after it has switched the tool off.
    kUiDocumentChanged = 17,
    kUiCannotOpenDocument = 18,
    kUiCannotOpenPage = 19,
    kUiPageNotFound = 20,
    kUiTemporaryDocument = 21,
    kUiNoTextInArea = 22,
    kUiAllInDocument = 25,
    kUiCopyBookmarks = 26,
    kUiCopyMetadata = 27,
    kUiCopyStatistic = 28,
    kUiCopyStatisticUnknown = 29,
    kUiBookmarksCopied = 30,
    kUiNoTextInDocument = 31,
    kUiWrongPassword = 32,
    kUiPluginManual = 33,
    kUiPluginManualFallback = 34,
    kUiManual = 35,
    kUiReflowableConfiguration = 36,
    kUiOK = 38,
    kUiNoImagesInArea = 39,
    kUiCancel = 40,
    kUiCharacter = 47,
    kUiCharacters = 51,
    kUiDestination = 52,
    kUiConfiguration = 53,
    kUiSaveConfiguration = 54,
    kUiRightClick = 55,
    kUiEmptyClipboard = 58,
    kUiCannotWriteFile = 61,
    kUiAboutFind = 62,
    kUiAboutExtract = 63,
    kUiDeselectAll = 64,
    kUiVersion = 65,
    kUiAcrobatVersions = 67,
    kUiCannotLoad = 68,
    kUiPageOf = 69,
    kUiProcessedPage = 70,
    kUiUnicodeText = 71,
    kUiKIVML = 73,
    kUiBookmarksProgress = 74,
    kUiAllFiles = 75,
    kUiConfigurationFiles = 79,
    kUiChooseDestination = 80,
    kUiOutput = 96,
    kUiKIVMLOutput = 97,
    kUiImageFiles = 98,
    kUiPlainUnicodeText = 99,
    kUiCopyPage = 101,
    kUiCopyAllPages = 102,
    kUiNoXMP = 104,
    kUiImagesHeader = 105,
    kUiImagesCopied = 106,
    kUiImagesFailed = 107,
    kUiImageProperties = 108,
    kUiImageLine = 109,
    kUiImageAngles = 110,
    kUiImageSize = 111,
    kUiImageNotExtracted = 112,
    kUiImagesDetected = 113,
    kUiMoreImages = 114,
    // The five singular units are followed by their plurals in the same order, so a plural lies 5
    // above its singular: word is 122 and words is 127. Keep both runs parallel when adding a
    // unit.
    kUiUnitGlyph = 121,
    kUiUnitWord = 122,
    kUiUnitLine = 123,
    kUiUnitZone = 124,
    kUiUnitPage = 125,
    kUiUnitGlyphs = 126,
    kUiUnitWords = 127,
    kUiUnitLines = 128,
    kUiUnitZones = 129,
    kUiUnitPages = 130,
    kUiTopDown = 132,
    kUiTopDownInput = 133,
    kUiTopDownOutput = 134,
    kUiAboutTitle = 135,
    kUiConfigurationNotLoaded = 136,
    kUiKivmlFileOption = 141,
};

// One entry of a language table; the id has the same integer type as UiText, so the two compare
// directly.
struct UIString {
    std::int32_t id;
    // Null only in the closing entry: a null in the middle would cut off the rest of the table,
    // whereas an empty string does not end it.
    const char *text; // UTF-8
};

// The sizes are not known here, so sizeof cannot give a count; a loop has to run until it meets
// the null text.
extern const UIString englResources[];
extern const UIString deuResources[];

} // namespace kivplugin

#endif
