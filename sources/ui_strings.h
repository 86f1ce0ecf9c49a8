// The UI string tables (English and German), each ended by a pair with a null text.
#ifndef KIVPLUGIN_UI_STRINGS_H
#define KIVPLUGIN_UI_STRINGS_H

#include <cstdint>

namespace kivplugin
{

// Ids of the texts the code names; the tables hold more (menu and dialog texts, which the
// resources name by number, and the granularity names, counted from their first id).
enum UiText : std::int32_t {
    kUiPlugIns = 1,
    kUiPluginMenuItem = 2,
    kUiExceptionTitle = 4,
    kUiBasedOnVersion = 9,
    kUiFindTitle = 10,
    kUiNoMoreOccurrences = 15,
    kUiNoMoreOccurrencesEnd = 16,
    kUiDocumentChanged = 17,
    kUiCannotOpenDocument = 18,
    kUiCannotOpenPage = 19,
    kUiPageNotFound = 20,
    kUiTemporaryDocument = 21,
    kUiNoTextInArea = 22,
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
    kUiRightClick = 55,
    kUiCannotWriteFile = 61,
    kUiAboutFind = 62,
    kUiAboutExtract = 63,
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
    kUiNoXMP = 104,
    kUiImagesHeader = 105,
    kUiImagesCopied = 106,
    kUiImagesFailed = 107,
    kUiImageLine = 109,
    kUiImageAngles = 110,
    kUiImageSize = 111,
    kUiImageNotExtracted = 112,
    kUiImagesDetected = 113,
    kUiMoreImages = 114,
    kUiConfigurationNotLoaded = 136,
    kUiKivmlFileOption = 141,
};

struct UIString {
    std::int32_t id;
    const char *text; // UTF-8
};

extern const UIString englResources[];
extern const UIString deuResources[];

} // namespace kivplugin

#endif
