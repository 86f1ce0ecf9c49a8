// What the plug-in's commands do, and when they are enabled or marked.
#include "commands.h"

#include "dlg_about.h"
#include "dlg_model.h"
#include "document.h"
#include "find.h"
#include "helpers.h"
#include "hostcall.h"
#include "menus.h"
#include "pageimages.h"
#include "service.h"
#include "session.h"
#include "tool.h"

namespace kivplugin
{

namespace
{

// Looks up and never creates, unlike HeldOrNew, so asking for the state of the menus does not make
// a document.
CKIVDocument *HeldDocument(kh::AVDoc d)
{
    return (Session != nullptr && d != nullptr) ? Session->FindDocument(d) : nullptr;
}

// Expects doc to be the held document of d, or null. The order of the tests matters: a disabled
// engine wins over any password state, and DoAskPassword is asked only while the password is
// unresolved.
FrontDoc FrontDocOf(kh::AVDoc d, CKIVDocument *doc)
{
    if (d == nullptr)
        return FrontDoc::None;
    if (doc == nullptr)
        return FrontDoc::NotHeld;
    if (doc->Engine().Disable())
        return FrontDoc::Disabled;
    if (doc->Engine().IsPasswordResolved())
        return FrontDoc::Usable;
    return doc->Engine().DoAskPassword() ? FrontDoc::PasswordPending : FrontDoc::PasswordRefused;
}

void RedrawFront(kh::AVDoc d)
{
    if (d == nullptr)
        return;
    kh::PageView v = gHost.av->doc_page_view(d);
    if (v == nullptr)
        return;
    // The view is marked as out of date first and then drawn at once, so the change shows before
    // the command goes on.
    gHost.av->view_invalidate(v, nullptr);
    gHost.av->view_draw_now(v);
}

// Chooses one output and removes the other two.
void ChooseOutput(std::uint32_t output)
{
    CKivConfiguration *c = SessionConfiguration();
    if (c == nullptr)
        return;
    // All three outputs are removed before the new one is added, so at most one is set afterwards,
    // whichever was chosen before.
    c->ExcludeMode(kModeUnicodeText | kModeKIVML | kModeImages);
    c->AddMode(output);
    c->AddEnableMode(output);
    // Called once the modes are final, as in SoftSourceSwitch, and before the collection is reset.
    c->SetExternalFile();
    Session->ResetCollection();
    RedrawFront(FrontAVDoc());
}

// Changes the plain mode but not the enabled one, which is why CommandMarked tests the top-down
// modes with Has and the outputs with HasEnabled.
void ToggleMode(std::uint32_t bit)
{
    CKivConfiguration *c = SessionConfiguration();
    if (c == nullptr)
        return;
    if (c->HasMode(bit))
        c->ExcludeMode(bit);
    else
        c->AddMode(bit);
    Session->ResetCollection();
}

// The held document of the front document, or a new one; none when none can be made.
CKIVDocument *HeldOrNew(kh::AVDoc d)
{
    if (Session == nullptr || d == nullptr)
        return nullptr;
    CKIVDocument *doc = Session->FindDocument(d);
    return doc != nullptr ? doc : Session->NewDocument(d);
}

// Current page or all pages: steps common to both commands. Answers the document whose engine
// document is open, or none.
CKIVDocument *PrepareWholeDocument(kh::AVDoc d, std::uint32_t xmpSwitchTo)
{
    if (d == nullptr || Session == nullptr)
        return nullptr;
    // While document XMP is the enabled source, the source is switched to page content first, so
    // the steps below already run with the new modes.
    if (SessionHasEnabledMode(kModeDocumentXMP))
        SoftSourceSwitch(xmpSwitchTo);
    gHost.av->doc_page_view(d);
    CKIVDocument *doc = Session->FindDocument(d);
    if (doc != nullptr) {
        // A selection is set only if the host reports type 0 for the document; any other type is
        // left as it is.
        if (gHost.av->doc_selection_type(d) == 0)
            gHost.av->doc_set_selection(d, g.atSkorrelSelection, doc, true);
    } else {
        doc = Session->NewDocument(d);
        if (doc == nullptr)
            return nullptr;
    }
    Session->EnsureOpenKIVDocument(d, doc);
    // A negative handle after the attempt to open means that there is no engine document to work
    // on, so callers get null and stop.
    return doc->Engine().GetKIVDoc() < 0 ? nullptr : doc;
}

} // namespace

// ---- the rules --------------------------------------------------------------------------------

bool FrontDocUsable(FrontDoc f)
{
    // A document not held yet counts as usable because the commands create one when they need it.
    // A pending password does too, but a refused one does not.
    return f == FrontDoc::NotHeld || f == FrontDoc::Usable || f == FrontDoc::PasswordPending;
}

namespace
{

// Disabled and refused documents are held as well, so this alone does not mean that a command can
// work; combine it with FrontDocUsable where that matters.
bool Held(FrontDoc f) { return f != FrontDoc::None && f != FrontDoc::NotHeld; }

// Copy and deselect: a source other than the area works on the document; the area needs a
// selection in the active storage.
bool SelectionDeliverable(const MenuState &s)
{
    if (s.front == FrontDoc::None)
        return false;
    // With one of these sources the command does not depend on an area, so neither the tool nor a
    // storage is asked for.
    if (s.Has(kModeDocumentXMP) || s.Has(kModePageContent) || s.Has(kModeAllPageContent))
        return true;
    // Either kind of content is enough: 0 words and 2 images in the area still allow a copy, 0 and
    // 0 do not.
    return s.toolActive && Held(s.front) && FrontDocUsable(s.front) && s.hasStorage &&
           (s.words > 0 || s.inAreaImages > 0);
}

} // namespace

// Decides from the given state alone and reads no session or host data, so the same state gives
// the same answer.
bool CommandEnabled(Command c, const MenuState &s)
{
    bool usable = s.front != FrontDoc::None && FrontDocUsable(s.front);
    switch (c) {
    case Command::Tool:
    case Command::Find:
    case Command::AllDocXMP:
    case Command::AllDocContent:
    case Command::AllPageContent:
        return usable;
    case Command::AllDocBookmarks:
        // For a document not held yet the number of bookmarks is unknown, so the command stays
        // enabled. Once it is held, there must be at least one bookmark and no change to them.
        return usable && (!Held(s.front) || (s.bookmarks > 0 && !s.bookmarkChanged));
    case Command::Copy:
    case Command::DeselectAll:
        return SelectionDeliverable(s);
    case Command::OutputKIVML:
        return !s.Has(kModeDocumentXMP);
    case Command::OutputUnicodeText:
        return !s.Has(kModeDocumentXMP) && s.Has(kModeTextEngine);
    case Command::OutputImages:
        // Images need an external file and a folder to go to, so an empty folder setting disables
        // this output.
        return !s.Has(kModeDocumentXMP) && s.Has(kModeImageEngine) &&
               s.HasEnabled(kModeExternalFile) && !s.externalFolderEmpty;
    case Command::ImageProperty:
        return s.front != FrontDoc::None && s.HasEnabled(kModeImages) && Held(s.front) &&
               s.hasStorage && s.selectedImages > 0;
    case Command::EmptyClipboard:
    case Command::TopdownInput:
    case Command::TopdownOutput:
    case Command::Options:
        return true;
    }
    // Reached only for a value outside the cases above. Having no default in the switch lets a
    // compiler warn when a new command is not handled.
    return false;
}

bool CommandMarked(Command c, const MenuState &s)
{
    switch (c) {
    case Command::Tool:
        return s.toolActive;
    // The mode names are shifted against the command names: the command for the current page goes
    // with kModePageContent, the one for the whole document with kModeAllPageContent.
    case Command::AllPageContent:
        return s.Has(kModePageContent);
    case Command::AllDocContent:
        return s.Has(kModeAllPageContent);
    case Command::AllDocXMP:
        return s.Has(kModeDocumentXMP);
    case Command::OutputUnicodeText:
        return s.HasEnabled(kModeUnicodeText);
    case Command::OutputKIVML:
        return s.HasEnabled(kModeKIVML);
    case Command::OutputImages:
        return s.HasEnabled(kModeImages);
    case Command::TopdownInput:
        return s.Has(kModeTopDownInput);
    case Command::TopdownOutput:
        return s.Has(kModeTopDownOutput);
    default:
        return false;
    }
}

const char *CommandName(Command c)
{
    // Indexed by the value of the command, so the order must stay that of the enum in the header,
    // and a new command needs its name at the same position.
    static const char *const names[] = {
        "Tool",
        "Find",
        "Copy",
        "DeselectAll",
        "AllPageContent",
        "AllDocContent",
        "AllDocBookmarks",
        "AllDocXMP",
        "ImageProperty",
        "OutputKIVML",
        "OutputImages",
        "OutputUnicodeText",
        "EmptyClipboard",
        "TopdownInput",
        "TopdownOutput",
        "Options",
    };
    return names[static_cast<int>(c)];
}

// Collects what CommandEnabled and CommandMarked need. Without a configuration, a held document or
// a storage the matching fields keep their default values.
MenuState CurrentMenuState()
{
    MenuState s;
    if (const CKivConfiguration *c = SessionConfiguration()) {
        s.modes = c->Modes();
        s.enabledModes = c->EnabledModes();
        s.externalFolderEmpty = c->ExternalFolder().empty();
    }
    s.toolActive = IsSkorrelToolActive();
    kh::AVDoc d = FrontAVDoc();
    CKIVDocument *doc = HeldDocument(d);
    s.front = FrontDocOf(d, doc);
    if (doc != nullptr) {
        s.bookmarks = doc->Engine().GetNumOfBookmarks();
        s.bookmarkChanged = doc->BookmarkChanged();
        if (CKIVStorage *st = doc->GetKIVStorage()) {
            s.hasStorage = true;
            s.words = st->GetNumOfWords();
            s.inAreaImages = st->GetNumOfInAreaImages();
            s.selectedImages = st->GetNumOfSelectedImages();
        }
    }
    return s;
}

// ---- service helpers that need the configuration ----------------------------------------------

bool SoftSourceSwitch(std::uint32_t mode)
{
    CKivConfiguration *c = SessionConfiguration();
    // Has an effect only while document XMP is an enabled source; otherwise nothing is changed and
    // the answer is false.
    if (c == nullptr || !c->HasEnabledMode(kModeDocumentXMP))
        return false;
    c->AddMode(mode);
    c->AddEnableMode(mode);
    c->ExcludeMode(kModeDocumentXMP);
    // An output that is set but not enabled becomes enabled again: with kModeKIVML set, for
    // example, its enabled bit is added now that XMP no longer is the source.
    for (std::uint32_t out : {kModeUnicodeText, kModeKIVML, kModeImages})
        if (c->HasMode(out))
            c->AddEnableMode(out);
    c->SetExternalFile();
    Session->ResetCollection();
    return true;
}

void ReportEmptySelection()
{
    // The text outputs are tested first, so the message about images appears only when neither of
    // them is set. With no output set there is no message.
    if (SessionHasMode(kModeUnicodeText) || SessionHasMode(kModeKIVML))
        Service.AlertNoteASText(Service.GetStringByID(kUiNoTextInArea));
    else if (SessionHasMode(kModeImages))
        Service.AlertNoteASText(Service.GetStringByID(kUiNoImagesInArea));
}

// ---- compute-enabled and compute-marked -------------------------------------------------------

bool enableSkorrelTool(void *)
{
    bool usable = CommandEnabled(Command::Tool, CurrentMenuState());
    // Asking for the state has a side effect here: when the front document cannot be used, an
    // active tool is switched off. execSkorrelTool toggles, so without the test for an active tool
    // this would switch it on.
    if (!usable && IsSkorrelToolActive())
        execSkorrelTool(nullptr);
    return usable;
}

// Each callback ignores its argument and collects the state anew, so nothing has to be kept up to
// date between two calls.
#define KIV_ENABLED(fn, cmd)                                                                       \
    bool fn(void *) { return CommandEnabled(Command::cmd, CurrentMenuState()); }
// Some of the commands below, such as Find and Copy, are never marked: CommandMarked answers false
// for them by default.
#define KIV_MARKED(fn, cmd)                                                                        \
    bool fn(void *) { return CommandMarked(Command::cmd, CurrentMenuState()); }

KIV_ENABLED(enableSkorrelFind, Find)
KIV_ENABLED(enableSkorrel, Copy)
KIV_ENABLED(enableSkorrelDeselectAll, DeselectAll)
KIV_ENABLED(enableSkorrelAllPageContent, AllPageContent)
KIV_ENABLED(enableSkorrelAllDocContent, AllDocContent)
KIV_ENABLED(enableSkorrelAllDocBookmarks, AllDocBookmarks)
KIV_ENABLED(enableSkorrelAllDocXMP, AllDocXMP)
KIV_ENABLED(enableKIVImageProperty, ImageProperty)
KIV_ENABLED(enableSkorrelOutputKIVML, OutputKIVML)
KIV_ENABLED(enableSkorrelOutputImages, OutputImages)
KIV_ENABLED(enableSkorrelOutputUnicodeText, OutputUnicodeText)
KIV_ENABLED(enableKIVEmptyClipboard, EmptyClipboard)
KIV_ENABLED(enableKIVTopdownInput, TopdownInput)
KIV_ENABLED(enableKIVTopdownOutput, TopdownOutput)
KIV_ENABLED(enableSkorrelOptions, Options)

KIV_MARKED(markedSkorrelTool, Tool)
KIV_MARKED(markedSkorrelFind, Find)
KIV_MARKED(markedSkorrel, Copy)
KIV_MARKED(markedSkorrelDeselectAll, DeselectAll)
KIV_MARKED(markedSkorrelAllPageContent, AllPageContent)
KIV_MARKED(markedSkorrelAllDocContent, AllDocContent)
KIV_MARKED(markedSkorrelAllDocBookmarks, AllDocBookmarks)
KIV_MARKED(markedSkorrelAllDocXMP, AllDocXMP)
KIV_MARKED(markedSkorrelOutputKIVML, OutputKIVML)
KIV_MARKED(markedSkorrelOutputImages, OutputImages)
KIV_MARKED(markedSkorrelOutputUnicodeText, OutputUnicodeText)
KIV_MARKED(markedKIVTopdownInput, TopdownInput)
KIV_MARKED(markedKIVTopdownOutput, TopdownOutput)
KIV_MARKED(markedSkorrelOptions, Options)

#undef KIV_ENABLED
#undef KIV_MARKED

// ---- execute ----------------------------------------------------------------------------------

// Switching the tool off clears the selection but keeps the clipboard: a user who copied, then
// changed tools, still finds the copy. Empty Clipboard is the one command that empties it.
void execSkorrelTool(void *)
{
    // One command for both directions. The selection is cleared while this tool is still active,
    // before another one takes over.
    if (IsSkorrelToolActive()) {
        if (kh::AVDoc d = FrontAVDoc())
            gHost.av->doc_clear_selection(d, true);
        kh::Tool *last = gHost.av->app_last_active_tool();
        // If the last active tool is this one, activating it again would not switch it off, so
        // nothing is set in that case.
        if (last != nullptr && last->get_type(last) != g.atSkorrelTool)
            gHost.av->app_set_active_tool(last, true);
    } else if (kh::Tool *t = gHost.av->app_tool_by_type(g.atSkorrelTool)) {
        gHost.av->app_set_active_tool(t, true);
    }
}

void execSkorrelFind(void *)
{
    if (!IsSkorrelToolActive())
        execSkorrelTool(nullptr);
    // Tested again because the step above does nothing when the host does not know the tool; the
    // dialog then stays closed.
    if (IsSkorrelToolActive() && Session != nullptr)
        Session->StartFindDialog();
}

void execSkorrelOptions(void *)
{
    if (Session == nullptr)
        return;
    // Only OK leads on to the tool, and only when it is off, since the call would otherwise switch
    // it off.
    if (Session->OptionsDialog() == kDialogOK && !IsSkorrelToolActive())
        execSkorrelTool(nullptr);
}

void execSkorrel(void *)
{
    kh::AVDoc d = FrontAVDoc();
    CKIVDocument *doc = HeldDocument(d);
    if (doc == nullptr)
        return;
    // The sources are tested in a fixed order, XMP, current page, all pages, and the first that is
    // set does the whole job. The selected area is used when none of them is.
    if (SessionHasMode(kModeDocumentXMP)) {
        execSkorrelAllDocXMP(nullptr);
        return;
    }
    if (SessionHasMode(kModePageContent)) {
        execSkorrelAllPageContent(nullptr);
        return;
    }
    if (SessionHasMode(kModeAllPageContent)) {
        execSkorrelAllDocContent(nullptr);
        return;
    }
    CKIVStorage *st = doc->GetKIVStorage();
    if (st == nullptr)
        return;
    // Images are tested before the external file, so an image output takes this branch even when
    // kModeExternalFile is enabled too.
    if (SessionHasEnabledMode(kModeImages)) {
        CKIVImageStatistic stat(doc);
        st->WriteImages(&stat);
        // The user gets a report only if at least one image went wrong.
        if (stat.GetBadNum() > 0)
            stat.Report();
    } else if (SessionHasEnabledMode(kModeExternalFile)) {
        if (SessionHasEnabledMode(kModeAppend))
            st->AppendToFile(0);
        else
            st->WriteToFile(0);
    } else {
        st->Copy(1);
    }
}

void execSkorrelAllPageContent(void *)
{
    kh::AVDoc d = FrontAVDoc();
    CKIVDocument *doc = PrepareWholeDocument(d, kModeAllPageContent);
    if (doc == nullptr)
        return;
    doc->CloseActiveStorage();
    // The argument tells the current page (true) from all pages (false), which
    // execSkorrelAllDocContent passes.
    if (SessionHasEnabledMode(kModeExternalFile))
        doc->SaveAll(true);
    else
        doc->CopyAll(true);
    // Runs after the output, since the active storage was closed before it: a new storage for the
    // current page is selected, and the redraw at the end makes it visible.
    if (SessionHasEnabledMode(kModeUnicodeText))
        if (CKIVStorage *st = doc->SetActiveCurrentPageStorage(
                SessionOptionList(&CKivOptionsCollection::PageOptionsList),
                WorkMode::WholeDocument))
            st->Select(true, WorkMode::WholeDocument);
    RedrawFront(d);
}

void execSkorrelAllDocContent(void *)
{
    kh::AVDoc d = FrontAVDoc();
    CKIVDocument *doc = PrepareWholeDocument(d, kModeAllPageContent);
    if (doc == nullptr)
        return;
    doc->CloseActiveStorage();
    // Drawn before the output starts, so the old selection does not stay on the screen while all
    // pages are processed.
    RedrawFront(d);
    if (SessionHasEnabledMode(kModeExternalFile))
        doc->SaveAll(false);
    else
        doc->CopyAll(false);
}

namespace
{

template <class F> void RunWithWaitCursor(F f)
{
    kh::AVDoc d = FrontAVDoc();
    // Leaves before the wait cursor is started, so each start below has its matching end, also
    // when no document can be made.
    if (d == nullptr)
        return;
    gHost.av->app_begin_wait_cursor();
    if (CKIVDocument *doc = HeldOrNew(d))
        f(doc);
    gHost.av->app_end_wait_cursor();
}

} // namespace

void execSkorrelAllDocXMP(void *)
{
    RunWithWaitCursor([](CKIVDocument *doc) {
        if (SessionHasEnabledMode(kModeExternalFile))
            doc->SaveXMP();
        else
            doc->CopyXMP();
    });
}

void execSkorrelAllDocBookmarks(void *)
{
    // Bookmarks go to CopyBookmarks whatever the external file mode says, unlike XMP and page
    // content.
    RunWithWaitCursor([](CKIVDocument *doc) { doc->CopyBookmarks(); });
}

void execSkorrelDeselectAll(void *)
{
    kh::AVDoc d = FrontAVDoc();
    CKIVDocument *doc = HeldDocument(d);
    if (doc == nullptr || !IsSkorrelToolActive())
        return;
    // Closing the storage drops the selection; the redraw then removes its marks from the page.
    doc->CloseActiveStorage();
    RedrawFront(d);
}

void execKIVImageProperty(void *)
{
    kh::AVDoc d = FrontAVDoc();
    CKIVDocument *doc = HeldDocument(d);
    if (doc == nullptr || !SessionHasEnabledMode(kModeImages))
        return;
    if (CKIVStorage *st = doc->GetKIVStorage())
        st->ReportImageProperties();
}

void execSkorrelOutputKIVML(void *) { ChooseOutput(kModeKIVML); }
void execSkorrelOutputImages(void *) { ChooseOutput(kModeImages); }
void execSkorrelOutputUnicodeText(void *) { ChooseOutput(kModeUnicodeText); }
void execKIVEmptyClipboard(void *) { Service.CleanClipboard(); }
void execKIVTopdownInput(void *) { ToggleMode(kModeTopDownInput); }
void execKIVTopdownOutput(void *) { ToggleMode(kModeTopDownOutput); }

void execAboutSkorrel(void *) { RunAboutBox(); }

// Opens the manual named first if that file can be opened, otherwise the second. Both names are
// joined to the plug-in folder without a separator, so the folder has to end with one.
void HelpSkorrel(const char *first, const char *second)
{
    if (Service.GetPluginRootPath().empty())
        return;
    std::string folder = Service.GetPluginPath();
    // Starts as the fallback and is replaced only once the first file has been opened, so a path
    // that cannot be made also leads to the fallback.
    std::string chosen = folder + second;
    kh::FileSys fs = Service.GetDefFileSys();
    if (kh::Path p = Service.ASPathFromUTF8(folder + first)) {
        // a manual that cannot be opened is taken as missing
        kh::File f = HostCallOr<kh::File>(nullptr, [&] { return gHost.asx->file_open(fs, p, 1); });
        if (f != nullptr) {
            // The file is opened merely to see whether it is there; it has to be closed before the
            // host opens the document itself.
            gHost.asx->file_close(f);
            chosen = folder + first;
        }
        gHost.asx->path_release(fs, p);
    }
    if (kh::Path p = Service.ASPathFromUTF8(chosen)) {
        // A host error is caught here and shown, so the path below is released in either case.
        try {
            gHost.av->doc_open(p);
        } catch (const kh::HostError &e) {
            Service.ExceptionAlert("HelpSkorrel", e);
        }
        gHost.asx->path_release(fs, p);
    }
}

void execHelpSkorrel(void *)
{
    HelpSkorrel(Service.GetStringByID(kUiPluginManual),
                Service.GetStringByID(kUiPluginManualFallback));
}
void execKIVHelpSkorrel(void *)
{
    // Both names are the same, so a missing manual has no substitute and the attempt to open it
    // goes ahead anyway.
    HelpSkorrel(Service.GetStringByID(kUiManual), Service.GetStringByID(kUiManual));
}

} // namespace kivplugin
