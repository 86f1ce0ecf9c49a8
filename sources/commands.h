// The plug-in's commands: what each menu item, the toolbar button and the right-click menu do,
// when they are enabled and when they are marked.
//
// Whether a command is enabled or marked depends only on a snapshot of the state (`MenuState`):
// the configuration's mode bits, the front document, the tool and the active storage. The
// compute-enabled and compute-marked procedures take the snapshot and ask the two pure functions
// below, so the rules can be checked as a table without a host.
#ifndef KIVPLUGIN_COMMANDS_H
#define KIVPLUGIN_COMMANDS_H

#include "host.h"

#include <cstdint>

namespace kivplugin
{

enum class Command {
    Tool,
    Find,
    Copy,
    DeselectAll,
    AllPageContent,
    AllDocContent,
    AllDocBookmarks,
    AllDocXMP,
    ImageProperty,
    OutputKIVML,
    OutputImages,
    OutputUnicodeText,
    EmptyClipboard,
    TopdownInput,
    TopdownOutput,
    Options,
};

// The front document as the commands see it.
enum class FrontDoc {
    None,            // no front document
    NotHeld,         // the session holds no document object for it (or there is no session)
    Usable,          // held, not disabled, password resolved
    PasswordPending, // held, password still to be asked
    PasswordRefused, // held, password not resolved and not to be asked again
    Disabled,        // held and disabled
};

struct MenuState {
    std::uint32_t modes = 0;        // the configuration's mode bits
    std::uint32_t enabledModes = 0; // and which of them are enabled
    bool externalFolderEmpty = true;
    FrontDoc front = FrontDoc::None;
    bool toolActive = false;
    // the held document's active storage and its contents
    bool hasStorage = false;
    int words = 0;
    int inAreaImages = 0;
    int selectedImages = 0;
    // the held document's bookmarks
    int bookmarks = 0;
    bool bookmarkChanged = false;

    bool Has(std::uint32_t bits) const { return (modes & bits) == bits; }
    bool HasEnabled(std::uint32_t bits) const { return Has(bits) && (enabledModes & bits) == bits; }
};

bool FrontDocUsable(FrontDoc f);
bool CommandEnabled(Command c, const MenuState &s);
// Commands without a compute-marked procedure answer false.
bool CommandMarked(Command c, const MenuState &s);
// The name a command is known by in tables and logs.
const char *CommandName(Command c);

// The snapshot of the running plug-in.
MenuState CurrentMenuState();

// Procedures of the items and the toolbar button (client data unused).
void execSkorrelTool(void *);
void execSkorrelFind(void *);
void execSkorrel(void *);
void execSkorrelDeselectAll(void *);
void execSkorrelAllPageContent(void *);
void execSkorrelAllDocContent(void *);
void execSkorrelAllDocBookmarks(void *);
void execSkorrelAllDocXMP(void *);
void execKIVImageProperty(void *);
void execSkorrelOutputKIVML(void *);
void execSkorrelOutputImages(void *);
void execSkorrelOutputUnicodeText(void *);
void execKIVEmptyClipboard(void *);
void execKIVTopdownInput(void *);
void execKIVTopdownOutput(void *);
void execSkorrelOptions(void *);
void execAboutSkorrel(void *);
void execHelpSkorrel(void *);
void execKIVHelpSkorrel(void *);

bool enableSkorrelTool(void *);
bool enableSkorrelFind(void *);
bool enableSkorrel(void *);
bool enableSkorrelDeselectAll(void *);
bool enableSkorrelAllPageContent(void *);
bool enableSkorrelAllDocContent(void *);
bool enableSkorrelAllDocBookmarks(void *);
bool enableSkorrelAllDocXMP(void *);
bool enableKIVImageProperty(void *);
bool enableSkorrelOutputKIVML(void *);
bool enableSkorrelOutputImages(void *);
bool enableSkorrelOutputUnicodeText(void *);
bool enableKIVEmptyClipboard(void *);
bool enableKIVTopdownInput(void *);
bool enableKIVTopdownOutput(void *);
bool enableSkorrelOptions(void *);

bool markedSkorrelTool(void *);
bool markedSkorrelFind(void *);
bool markedSkorrel(void *);
bool markedSkorrelDeselectAll(void *);
bool markedSkorrelAllPageContent(void *);
bool markedSkorrelAllDocContent(void *);
bool markedSkorrelAllDocBookmarks(void *);
bool markedSkorrelAllDocXMP(void *);
bool markedSkorrelOutputKIVML(void *);
bool markedSkorrelOutputImages(void *);
bool markedSkorrelOutputUnicodeText(void *);
bool markedKIVTopdownInput(void *);
bool markedKIVTopdownOutput(void *);
bool markedSkorrelOptions(void *);

// Moves an enabled Document_XMP source to `mode` (outputs enabled again, external file name
// rebuilt, documents reset); false, changing nothing, without that source.
bool SoftSourceSwitch(std::uint32_t mode);
// The note that an area holds nothing of what is extracted.
void ReportEmptySelection();

// Opens the first manual file that can be read, else hands the second name to the host.
void HelpSkorrel(const char *first, const char *second);

} // namespace kivplugin

#endif
