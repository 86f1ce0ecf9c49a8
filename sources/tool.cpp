// The text tool, the selection server, drawing the selection, and the notifications.
#include "tool.h"

#include "commands.h"
#include "document.h"
#include "find.h"
#include "helpers.h"
#include "hostcall.h"
#include "menus.h"
#include "service.h"
#include "session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kivplugin
{

// ---- geometry ---------------------------------------------------------------------------------

bool IsClick(const kh::DevRect &r, int x, int y)
{
    // The tolerance is inclusive and tested edge by edge. For a press at (100, 100), the rectangle
    // {98, 100, 102, 101} is still a click, while {100, 100, 103, 100} is a drag, because one edge
    // out of reach is enough.
    auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    return near(r.left, x) && near(r.right, x) && near(r.top, y) && near(r.bottom, y);
}

void TransformPoint(const kh::Matrix &m, double x, double y, double &ox, double &oy)
{
    // x and y are copies, so a caller may pass the same variables as input and as output.
    ox = m.a * x + m.c * y + m.h;
    oy = m.b * x + m.d * y + m.v;
}

std::string IncludeBoxOption(double x0, double y0, double x1, double y1)
{
    if (x0 == x1 || y0 == y1)
        return {};
    // The corners may come in any order: (200, 50) and (100, 80) give " includebox = {{100.00
    // 50.00 200.00 80.00}}". The leading space separates the option from the list it is appended
    // to.
    return FormatText(" includebox = {{%.2f %.2f %.2f %.2f}}", std::min(x0, x1), std::min(y0, y1),
                      std::max(x0, x1), std::max(y0, y1));
}

KivRect IntegerArea(double x0, double y0, double x1, double y1)
{
    // Adding a half and taking the floor moves halves upward for negative values too: 2.5 becomes
    // 3 and -2.5 becomes -2, where std::round would give -3.
    auto round = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
    // Top takes the larger y, because y grows upward in this space. Corners (10.5, 20.2) and (3.4,
    // 40.5) give {3, 41, 11, 20}.
    return {round(std::min(x0, x1)), round(std::max(y0, y1)), round(std::max(x0, x1)),
            round(std::min(y0, y1))};
}

kh::DevRect MirrorTopDown(const kh::DevRect &r, int bottom)
{
    // The two edges swap roles, so top stays above bottom and the height is kept. With bottom 800,
    // {10, 100, 60, 150} becomes {10, 650, 60, 700}.
    return {r.left, bottom - r.bottom, r.right, bottom - r.top};
}

namespace
{

void AddFindRestart()
{
    if (Session == nullptr)
        return;
    // A session may have no find mode yet, so it is tested separately; the dialog is updated
    // either way.
    if (CKivFindModeProperty *f = Session->GetFindMode())
        f->AddMode(kFindRestart);
    Session->UpdateFindDialog();
}

void SetOwnSelection(kh::AVDoc d, CKIVDocument *doc)
{
    // The document object itself is the selection data. The server callbacks get this pointer
    // back, and SelectionServerSelectAll compares it with the session's object before acting on
    // it.
    gHost.av->doc_set_selection(d, g.atSkorrelSelection, doc, true);
}

void InvalidateAll(kh::PageView v) { gHost.av->view_invalidate(v, nullptr); }

// The page's default matrix, the device rectangle of its crop box, and the page-space corners of
// a device rectangle, for the page the view shows.
struct ViewPage {
    // Starts as the identity, so that EngineCorners can use it even when the page could not be
    // read; the corners then simply stay in page space.
    kh::Matrix m{1, 0, 0, 1, 0, 0};
    int deviceBottom = 0;
    // Guards deviceBottom: mirroring is done only when this is true, while the matrix is used in
    // both cases.
    bool ok = false;
};

ViewPage ReadViewPage(kh::PageView view)
{
    ViewPage out;
    kh::AVDoc d = gHost.av->view_doc(view);
    kh::PDDoc pd = d != nullptr ? gHost.av->doc_pddoc(d) : nullptr;
    if (pd == nullptr)
        return out;
    kh::PDPage page = gHost.pdmodel->doc_acquire_page(pd, gHost.av->view_page_number(view));
    if (page == nullptr)
        return out;
    // a page whose geometry the host cannot give is not read (ok stays false)
    out.ok = HostCallOr(false, [&] {
        gHost.pdmodel->page_default_matrix(page, &out.m);
        kh::FixedRect box{};
        // A page without a crop box falls back to its media box, which is also the PDF default for
        // a missing crop box.
        if (!gHost.pdmodel->page_box(page, "CropBox", &box))
            gHost.pdmodel->page_box(page, "MediaBox", &box);
        kh::DevRect dev{};
        gHost.av->view_page_to_device_rect(view, &box, &dev);
        // Device y grows downward, so the larger value is the lower edge, whichever of the two
        // fields the host put it in.
        out.deviceBottom = std::max(dev.top, dev.bottom);
        return true;
    });
    // Reached after a failed host call as well, since HostCallOr turns the failure into false; the
    // acquired page is thus released on both paths.
    gHost.pdmodel->page_release(page);
    return out;
}

// The engine-space corners of a device rectangle: device to page space by the host, then the
// page's default matrix.
void EngineCorners(kh::PageView view, const kh::Matrix &m, const kh::DevRect &r, double c[4])
{
    // The result is {x0, y0, x1, y1} in no guaranteed order, because a rotating or flipping matrix
    // can exchange the corners. IntegerArea and IncludeBoxOption sort them afterwards.
    kh::FixedRect p{};
    gHost.av->view_device_to_page_rect(view, &r, &p);
    TransformPoint(m, p.left, p.top, c[0], c[1]);
    TransformPoint(m, p.right, p.bottom, c[2], c[3]);
}

} // namespace

// ---- selecting --------------------------------------------------------------------------------

void SelectSkorrelAtPoint(kh::PageView view, int x, int y, int)
{
    kh::AVDoc d = view != nullptr ? gHost.av->view_doc(view) : nullptr;
    if (d == nullptr || Session == nullptr)
        return;
    CKivConfiguration *c = SessionConfiguration();
    if (c == nullptr)
        return;
    // the source becomes the area
    if (!SoftSourceSwitch(kModeAreaContent)) {
        // When the soft switch reports false, the modes are changed by hand. The page sources are
        // excluded first, so that the area does not stand beside them as a second source.
        c->ExcludeMode(kModePageContent | kModeAllPageContent);
        c->AddMode(kModeAreaContent);
        c->AddEnableMode(kModeAreaContent);
    }
    // Read again after the switch, so that the mode tests below see the configuration now in
    // effect.
    c = SessionConfiguration();
    CKIVDocument *doc = Session->FindDocument(d);
    if (doc != nullptr) {
        // A known document takes the host's selection only when the host has none (type 0), so a
        // selection of another type is not replaced here.
        if (gHost.av->doc_selection_type(d) == 0)
            SetOwnSelection(d, doc);
    } else if ((doc = Session->NewDocument(d)) == nullptr) {
        return;
    }
    // The outcome is not looked at here; the handle test after the drag decides whether the page
    // can be read.
    Session->EnsureOpenKIVDocument(d, doc);
    AddFindRestart();

    // Without a held button there is no rectangle to track, so the current storage stays open and
    // the view is only redrawn.
    if (gHost.av->mouse_still_down()) {
        kh::DevRect r{x, y, x, y};
        gHost.av->view_drag_rect(view, x, y, 3, &r);
        bool imageOnClick = false;
        if (IsClick(r, x, y)) {
            // Leaving here, before the active storage is closed, keeps the existing selection when
            // a plain click has no image to look for.
            if (!(c->HasEnabledMode(kModeImages) && c->HasMode(kModeImageOnClick)))
                return;
            // The click becomes a box of one device pixel, because a box without area would yield
            // no include-box option and nothing would be opened. A click returned as {100, 200,
            // 101, 202} becomes {100, 200, 101, 201}.
            r = {r.left, r.top, r.left + 1, r.top + 1};
            imageOnClick = true;
        }
        // From here on the former selection is given up, even if the new rectangle turns out to be
        // empty.
        doc->CloseActiveStorage();
        if (doc->Engine().GetKIVDoc() >= 0) {
            ViewPage vp = ReadViewPage(view);
            double corners[4];
            EngineCorners(view, vp.m, r, corners);
            // Must be taken before the corners are overwritten below: the area keeps the
            // unmirrored coordinates, while the include box follows the top-down setting.
            KivRect area = IntegerArea(corners[0], corners[1], corners[2], corners[3]);
            bool topdownIn = c->HasMode(kModeTopDownInput);
            if (topdownIn && vp.ok)
                EngineCorners(view, vp.m, MirrorTopDown(r, vp.deviceBottom), corners);
            std::string box = IncludeBoxOption(corners[0], corners[1], corners[2], corners[3]);
            if (!box.empty()) {
                CKivOptionsCollection *oc = Session->GetOptionsCollection();
                std::string list = oc->PageOptionsList()->GetOptionList();
                // The top-down options go into a copy of the page options, ahead of the box, so
                // the stored list is not changed by a selection.
                AddTopDownToOptionList(topdownIn, c->HasMode(kModeTopDownOutput), list);
                list += box;
                if (CKIVStorage *st = doc->OpenKIVStorage(list, &area)) {
                    // Set before the content is acquired and read back below, where it keeps a
                    // click that hit no image from raising the message for an empty selection.
                    st->ImageOnClick(imageOnClick);
                    if (st->AcquireContent(&area, WorkMode::Selection) == 0) {
                        if (st->GetNumOfWords() == 0 && st->GetNumOfInAreaImages() == 0) {
                            if (!st->ImageOnClick())
                                ReportEmptySelection();
                        } else {
                            st->Select(true, WorkMode::Selection);
                            InvalidateAll(view);
                        }
                    }
                }
            }
        }
    }
    // The redraw also follows an empty or failed selection, so that the former highlight
    // disappears from the view.
    InvalidateAll(view);
    gHost.av->view_draw_now(view);
}

// ---- the tool ---------------------------------------------------------------------------------

namespace
{

kh::Atom SkorrelToolGetType(kh::Tool *) { return g.atSkorrelTool; }

void SkorrelToolActivate(kh::Tool *, bool)
{
    kh::AVDoc d = FrontAVDoc();
    if (d == nullptr)
        return;
    CKIVDocument *doc = Session != nullptr ? Session->FindDocument(d) : nullptr;
    // Remembers whether the document was known before this call, since only such a document is
    // reopened below; one just made by NewDocument is used as it is.
    bool existed = doc != nullptr;
    if (doc == nullptr && Session != nullptr)
        doc = Session->NewDocument(d);
    if (doc == nullptr) {
        // no engine object could be made: the host gets its last tool back
        kh::Tool *last = gHost.av->app_last_active_tool();
        // The type test keeps this tool from activating itself again, which would lead straight
        // back into this function.
        if (last != nullptr && last->get_type(last) != g.atSkorrelTool)
            gHost.av->app_set_active_tool(last, true);
        return;
    }
    SetSkorrelEditMenu(true);
    if (existed)
        Session->EnsureOpenKIVDocument(d, doc);
    // Drawing and selection are set up only for a document the engine holds open, with a handle of
    // 0 or more. The edit menu has been switched by then in any case.
    if (doc->Engine().GetKIVDoc() >= 0) {
        doc->Drawing().Register();
        SetOwnSelection(d, doc);
    }
}

// The clipboard stays as it is: what was copied with the tool is still there after a switch.
void SkorrelToolDeactivate(kh::Tool *)
{
    if (Session != nullptr)
        Session->ShowFindDialog(false);
    if (kh::AVDoc d = FrontAVDoc()) {
        SetSkorrelEditMenu(false);
        // The drawing is unregistered before the host selection is cleared, so the highlight is no
        // longer painted by a redraw that the clearing causes.
        if (Session != nullptr)
            if (CKIVDocument *doc = Session->FindDocument(d))
                doc->Drawing().Unregister();
        gHost.av->doc_clear_selection(d, true);
    }
}

bool SkorrelToolAdjustCursor(kh::Tool *, kh::PageView view, int, int)
{
    if (view != nullptr && gHost.av->view_doc(view) != nullptr)
        gHost.av->set_cursor(1000);
    return true;
}

bool SkorrelToolDoClick(kh::Tool *, kh::PageView view, int x, int y, int flags, int clickCount)
{
    // Selecting comes first, so that on a double click the image properties command works on what
    // this click has just selected.
    SelectSkorrelAtPoint(view, x, y, flags);
    if (clickCount >= 2)
        execKIVImageProperty(nullptr);
    return true;
}

bool SkorrelToolDoRightClick(kh::Tool *, kh::PageView view, int x, int y, int)
{
    if (g.avRClickMenu != nullptr)
        gHost.av->menu_popup(g.avRClickMenu, view, x, y, true, 0);
    return true;
}

bool SkorrelToolDoKeyDown(kh::Tool *, int, int)
{
    if (kh::AVDoc d = FrontAVDoc())
        gHost.av->doc_page_view(d);
    // False for every key: the tool consumes none and leaves them to the host.
    return false;
}

void SkorrelToolDoLeave(kh::Tool *, kh::PageView) { gHost.av->set_cursor(0); }

// Needs static storage, because the host is given its address at registration and calls through it
// long after InitializeTool has returned.
kh::Tool avSkorrelTool{};

// ---- the selection server ---------------------------------------------------------------------

kh::Atom SelectionServerGetType() { return g.atSkorrelSelection; }

void SelectionServerGettingSelection(kh::AVDoc d, void *, bool)
{
    if (kh::PageView v = gHost.av->doc_page_view(d))
        InvalidateAll(v);
}

void SelectionServerLosingSelection(kh::AVDoc d, void *, bool)
{
    gHost.av->doc_clear_selection(d, true);
    if (kh::PageView v = gHost.av->doc_page_view(d))
        InvalidateAll(v);
}

bool SelectionServerCanSelectAll(kh::AVDoc, void *) { return enableSkorrelFind(nullptr); }

void SelectionServerSelectAll(kh::AVDoc d, void *data)
{
    if (Session == nullptr || data == nullptr)
        return;
    CKIVDocument *doc = Session->FindDocument(d);
    // The pointer from the host is only compared, not followed, so data that no longer belongs to
    // this document ends the call here.
    if (doc == nullptr || doc != data)
        return;
    doc->CloseActiveStorage();
    // Select All reads the current page with the plain page options; no include box is added,
    // unlike a selection by dragging.
    CKIVStorage *st = doc->AcquireCurrentPageStorage(
        Session->GetOptionsCollection()->PageOptionsList()->GetOptionList(), WorkMode::Selection);
    if (st == nullptr)
        return;
    if (st->GetNumOfWords() == 0 && st->GetNumOfInAreaImages() == 0) {
        ReportEmptySelection();
        return;
    }
    st->Select(true, WorkMode::Selection);
    if (kh::PageView v = gHost.av->doc_page_view(d))
        InvalidateAll(v);
}

// Answers can_copy, can_delete, can_cut and can_paste alike, so the host is told that none of them
// is available through this server.
bool SelectionServerFalse(kh::AVDoc, void *) { return false; }
bool SelectionServerCopy(kh::AVDoc, void *) { return true; }

bool SelectionServerShowMenu(kh::AVDoc, void *, int, int)
{
    gHost.av->alert_note("Menu?");
    return true;
}

void SelectionServerShowSelection(kh::AVDoc d, void *data)
{
    if (data == nullptr)
        return;
    kh::PageView v = gHost.av->doc_page_view(d);
    if (v == nullptr)
        return;
    // Nothing is painted here; the highlight is painted through DrawSkorrel. A failed acquisition
    // becomes null, so only a port that was really acquired is released.
    kh::Port port = HostCallOr<kh::Port>(nullptr, [v] { return gHost.av->view_acquire_port(v); });
    if (port != nullptr)
        gHost.av->view_release_port(v, port);
}

kh::SelectionServer avSkorrelSelectionServer{};

// Wraps a function as a host callback owned by this extension. The type goes through the host's
// general procedure type and back to F, so the result fits the same struct member as the function
// itself.
template <class F> F cb(F f)
{
    return kh::from_proc<F>(gHost.core->callback_create(gExtensionID, kh::to_proc(f)));
}

// ---- drawing ----------------------------------------------------------------------------------

void DrawSelectionView(kh::PageView view, const kh::DevRect &, CKIVStorage *storage)
{
    // Static, so it outlives the call: if drawing the selection makes the host draw the view
    // again, the nested call returns at once instead of recursing.
    static std::uint16_t busy = 0;
    if (busy != 0)
        return;
    busy = 1;
    if (IsSkorrelToolActive() && storage != nullptr)
        storage->DrawSelection(view);
    busy = 0;
}

} // namespace

void InitializeTool()
{
    // Members not assigned here stay null from the value initialization. The struct has to be
    // filled before its address goes to app_register_tool.
    avSkorrelTool.size = sizeof avSkorrelTool;
    avSkorrelTool.get_type = cb(SkorrelToolGetType);
    avSkorrelTool.activate = cb(SkorrelToolActivate);
    avSkorrelTool.deactivate = cb(SkorrelToolDeactivate);
    avSkorrelTool.adjust_cursor = cb(SkorrelToolAdjustCursor);
    avSkorrelTool.do_click = cb(SkorrelToolDoClick);
    avSkorrelTool.do_right_click = cb(SkorrelToolDoRightClick);
    avSkorrelTool.do_key_down = cb(SkorrelToolDoKeyDown);
    avSkorrelTool.do_leave = cb(SkorrelToolDoLeave);
    gHost.av->app_register_tool(&avSkorrelTool);
}

void InitializeSelectionServer()
{
    auto &s = avSkorrelSelectionServer;
    s.size = sizeof s;
    s.get_type = cb(SelectionServerGetType);
    s.getting_selection = cb(SelectionServerGettingSelection);
    s.losing_selection = cb(SelectionServerLosingSelection);
    s.can_select_all = cb(SelectionServerCanSelectAll);
    s.select_all = cb(SelectionServerSelectAll);
    s.can_copy = cb(SelectionServerFalse);
    s.copy = cb(SelectionServerCopy);
    s.can_delete = cb(SelectionServerFalse);
    s.can_cut = cb(SelectionServerFalse);
    s.can_paste = cb(SelectionServerFalse);
    s.show_menu = cb(SelectionServerShowMenu);
    s.show_selection = cb(SelectionServerShowSelection);
    gHost.av->app_register_selection_server(&s);
}

void DrawSkorrel(kh::PageView view, const kh::DevRect &area, void *document)
{
    if (view == nullptr || document == nullptr || Session == nullptr)
        return;
    kh::AVDoc d = gHost.av->view_doc(view);
    // Only the front document is drawn, and only while the tool is active; other windows show no
    // highlight.
    if (d == nullptr || d != FrontAVDoc() || !IsSkorrelToolActive())
        return;
    CKIVDocument *doc = Session->FindDocument(d);
    // The identity test comes before Disable(), so a pointer that does not match the session's
    // object is not used. A document disabled by PagesChanged is skipped, since its stored
    // positions may no longer fit the pages.
    if (doc == nullptr || doc != document || doc->Engine().Disable())
        return;
    kh::Port port = gHost.av->view_acquire_port(view);
    CKIVStorage *st = doc->GetKIVStorage();
    // A storage belongs to one page: a selection made on page 3 must not be painted while the view
    // shows page 4.
    if (st != nullptr && st->GetPageNum() == gHost.av->view_page_number(view))
        DrawSelectionView(view, area, st);
    gHost.av->view_release_port(view, port);
}

// ---- notifications ----------------------------------------------------------------------------

namespace
{

bool HoldsExtension(void *clientData)
{
    // The client data points to an atom, and a notification registered with other data is ignored.
    // The null test must come first.
    return clientData != nullptr && *static_cast<kh::Atom *>(clientData) == g.atSkorrelExtension;
}

bool Active(void *clientData) { return HoldsExtension(clientData) && Session != nullptr; }

void Skorrel_NotifAVDocDidOpen(const kh::NotifyArgs &, void *) {}

void Skorrel_NotifAVDocWillClose(const kh::NotifyArgs &a, void *cd)
{
    // The object is dropped before the host closes the document, so the session keeps no entry
    // under a handle that is about to end.
    if (Active(cd) && a.avdoc != nullptr)
        Session->RemoveDocument(a.avdoc);
}

// Before and after a save the document object goes: the saved file is read anew.
void Skorrel_NotifPDDocSave(const kh::NotifyArgs &a, void *cd)
{
    if (!Active(cd) || a.pddoc == nullptr)
        return;
    kh::AVDoc d = gHost.av->pddoc_avdoc(a.pddoc);
    if (d != nullptr && Session->FindDocument(d) != nullptr)
        Session->RemoveDocument(d);
    // Done even when no document object exists, as a save may change the protection of the file.
    Session->ForgetPassword(d);
}

void Skorrel_NotifAVAppWillQuit(const kh::NotifyArgs &, void *cd)
{
    // Tests only the extension, not Active(), because the menu and the progress bar have to be
    // released even without a session.
    if (!HoldsExtension(cd))
        return;
    ReleaseEditMenu();
    if (Session != nullptr) {
        // The session is stopped while it is still whole, then deleted. The null pointer makes
        // Active() false for notifications that arrive later.
        Session->StopSession();
        delete Session;
        Session = nullptr;
    }
    delete pProgressBar;
    pProgressBar = nullptr;
}

void Skorrel_NotifAVAppFrontDocDidChange(const kh::NotifyArgs &a, void *cd)
{
    if (!Active(cd))
        return;
    kh::AVDoc d = a.avdoc != nullptr ? a.avdoc : FrontAVDoc();
    if (d != nullptr && IsSkorrelToolActive()) {
        // The command toggles the tool, so two calls switch it off and on again. This runs
        // deactivation and activation for the new front document.
        execSkorrelTool(nullptr);
        execSkorrelTool(nullptr);
        CKIVDocument *doc = Session->FindDocument(d);
        if (doc == nullptr)
            doc = Session->NewDocument(d);
        // A disabled document switches the tool off. Otherwise the password is asked for only when
        // it is not resolved yet, and the tool also goes off when that fails.
        if (doc != nullptr && doc->Engine().Disable())
            execSkorrelTool(nullptr);
        else if (doc != nullptr &&
                 (doc->Engine().IsPasswordResolved() || doc->Engine().DoAskPassword()))
            SetOwnSelection(d, doc);
        else
            execSkorrelTool(nullptr);
        AddFindRestart();
    }
    // Runs on every front document change, whether or not the tool is active.
    if (CKivConfiguration *c = SessionConfiguration())
        c->SetExternalFile();
}

// The session is used here without a test, so callers have to check Active() first.
void PagesChanged(kh::PDDoc pd)
{
    kh::AVDoc d = pd != nullptr ? gHost.av->pddoc_avdoc(pd) : nullptr;
    if (d == nullptr)
        return;
    CKIVDocument *doc = Session->FindDocument(d);
    // An object is made if need be just to carry the disabled mark, so that later use of the tool
    // finds it. A save removes the object and the mark with it.
    if (doc == nullptr)
        doc = Session->NewDocument(d);
    if (doc != nullptr)
        doc->Engine().Disable(true);
    if (IsSkorrelToolActive()) {
        execSkorrelTool(nullptr);
        Service.AlertNoteASText(Service.GetStringByID(kUiDocumentChanged));
    }
}

void Skorrel_NotifPDDocDidChangePages(const kh::NotifyArgs &a, void *cd)
{
    if (Active(cd))
        PagesChanged(a.pddoc);
}

void Skorrel_PDPageContentsDidChange(const kh::NotifyArgs &a, void *cd)
{
    if (!Active(cd))
        return;
    // The page's own document takes precedence; the document in the arguments serves only when no
    // page was given.
    kh::PDDoc pd = a.page != nullptr ? gHost.pdmodel->page_doc(a.page) : a.pddoc;
    PagesChanged(pd);
}

// Bookmark changes mark the bookmark's own document, which need not be the front one.
void BookmarksChanged(const kh::NotifyArgs &a)
{
    kh::PDDoc pd = a.bookmark != nullptr ? gHost.pdmodel->bookmark_doc(a.bookmark) : a.pddoc;
    kh::AVDoc d = pd != nullptr ? gHost.av->pddoc_avdoc(pd) : nullptr;
    if (d == nullptr)
        return;
    // Unlike PagesChanged, this makes no object merely to hold the mark; documents the session
    // does not know are passed over.
    if (CKIVDocument *doc = Session->FindDocument(d))
        doc->BookmarkChanged(true);
}

void Skorrel_PDBookmarkWasCreated(const kh::NotifyArgs &a, void *cd)
{
    if (Active(cd))
        BookmarksChanged(a);
}

void Skorrel_PDBookmarkDidChange(const kh::NotifyArgs &a, void *cd)
{
    if (!Active(cd))
        return;
    // Looked up on the first event and then kept, because the host table is not ready when
    // namespace-scope objects are initialized.
    static const kh::Atom title = gHost.core->atom_from_string("Title");
    if (a.key == title)
        BookmarksChanged(a);
}

void Skorrel_PDBookmarkDidChangePosition(const kh::NotifyArgs &a, void *cd)
{
    if (Active(cd))
        BookmarksChanged(a);
}

void Skorrel_PDBookmarkDidUnlink(const kh::NotifyArgs &a, void *cd)
{
    if (Active(cd))
        BookmarksChanged(a);
}

// two registrations of one procedure would be one host callback: each selector gets its own
template <int N> void Skorrel_NotifPDDocSaveN(const kh::NotifyArgs &a, void *cd)
{
    Skorrel_NotifPDDocSave(a, cd);
}

} // namespace

// Both save events lead to the same handler: the first drops the object before the file is
// written, the second drops one made in between.
const NotificationEntry kNotifications[12] = {
    {kh::kNotifyDocDidOpen, Skorrel_NotifAVDocDidOpen},
    {kh::kNotifyDocWillClose, Skorrel_NotifAVDocWillClose},
    {kh::kNotifyAppWillQuit, Skorrel_NotifAVAppWillQuit},
    {kh::kNotifyAppFrontDocDidChange, Skorrel_NotifAVAppFrontDocDidChange},
    {kh::kNotifyPDDocDidChangePages, Skorrel_NotifPDDocDidChangePages},
    {kh::kNotifyPDDocWillSave, Skorrel_NotifPDDocSaveN<1>},
    {kh::kNotifyPDDocDidSave, Skorrel_NotifPDDocSaveN<2>},
    {kh::kNotifyPDPageContentsDidChange, Skorrel_PDPageContentsDidChange},
    {kh::kNotifyBookmarkDidChange, Skorrel_PDBookmarkDidChange},
    {kh::kNotifyBookmarkDidChangePosition, Skorrel_PDBookmarkDidChangePosition},
    {kh::kNotifyBookmarkDidUnlink, Skorrel_PDBookmarkDidUnlink},
    {kh::kNotifyBookmarkWasCreated, Skorrel_PDBookmarkWasCreated},
};

} // namespace kivplugin
