// kivhost's tables: the host's functions the plug-in calls, each filled in over the model
// (model.h) and logged as the model logs; fill_tables offers them by name and version.
#include "bookmarks.h"
#include "model.h"
#include "model_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kivhost
{

// The tables are objects at namespace level, so the addresses that get_table gives to the plug-in
// stay valid for the whole run.
CoreTable gCore;
CosTable gCos;
PDModelTable gPDModel;
PDFEditWriteTable gEditWrite{};
PDFEditReadTable gEditRead{};
PDSysFontTable gSysFont;
PagePDEContentTable gPDE{};
AcroViewTable gAV;
PDSWriteTable gPDSWrite{};
PDSReadTable gPDSRead{};
MacintoshTable gMac;
ASExtraTable gASX;
PDMetadataTable gMeta;
AcroColorTable gColor{};
SupportTable gSupport;

namespace
{

// One offer to the plug-in: the name it asks for, the table's address and the highest version the
// host will answer to.
struct TableEntry {
    const char *name;
    const void *table;
    std::uint32_t version;
};
// Searched by name in get_table and by address in table_version. It is empty until fill_tables
// assigns it, and until then both lookups find nothing.
std::vector<TableEntry> gTables;

// The core: tables, atoms, errors, memory, notifications.
void fill_core()
{
    // A table is found if its name matches, it is not listed in H.hiddenTables and its version is
    // at least the one asked for. A table offered at 0x50000 answers a request for 0x40000, but a
    // request for 0x60000 gets null.
    gCore.get_table = [](const char *name, std::uint32_t version) -> const void * {
        for (const auto &t : gTables)
            if (std::strcmp(t.name, name) == 0 && !H.hiddenTables.count(name) &&
                t.version >= version)
                return t.table;
        return nullptr;
    };
    gCore.atom_from_string = [](const char *s) {
        op("atom_from_string");
        return atom(s);
    };
    // An atom is an index into H.atoms; a number past the end gives an empty string, not null.
    gCore.atom_string = [](Atom a) { return a < H.atoms.size() ? H.atoms[a].c_str() : ""; };
    // The procedure itself serves as its callback, so nothing is allocated and callback_destroy
    // has nothing to undo.
    gCore.callback_create = [](ExtensionID, Proc p) { return p; };
    gCore.callback_destroy = [](Proc) {};
    gCore.raise = [](int n) { raise_error(n); };
    // The number returned is the one the text was stored under; the counter moves on afterwards,
    // so the next text gets a number of its own.
    gCore.register_error_string = [](const char *text) {
        H.errors[H.nextError] = text;
        return H.nextError++;
    };
    // Copies as much as fits and always ends it with a zero: with len 8, at most 7 bytes of text
    // are written. With len 0 the buffer is left untouched.
    gCore.error_text = [](int n, char *buf, std::size_t len) {
        if (len > 0) {
            std::string s = error_text(n);
            std::size_t k = std::min(len - 1, s.size());
            std::memcpy(buf, s.data(), k);
            buf[k] = 0;
        }
        return buf;
    };
    // These are the C library's own functions, so blocks made here with std::calloc can also be
    // given back through gCore.free.
    gCore.malloc = [](std::size_t n) { return std::malloc(n); };
    gCore.free = [](void *p) { std::free(p); };
    gCore.register_notification = [](int sel, ExtensionID, NotifyProc p, void *data) {
        op("register_notification");
        H.notifications.push_back({sel, p, data});
        logline("notify-register " + std::to_string(sel));
    };
    // Selector, procedure and data must all match the registration. Only the first match goes, so
    // a notification registered twice needs two calls. One that was not registered is passed over
    // without a log line.
    gCore.unregister_notification = [](int sel, ExtensionID, NotifyProc p, void *data) {
        auto &v = H.notifications;
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it->selector == sel && it->proc == p && it->data == data) {
                // The erase makes the iterator invalid, so the function must return and not go on
                // with the loop.
                v.erase(it);
                logline("notify-unregister " + std::to_string(sel));
                return;
            }
    };
}

// Objects: a page and its PDF object.
void fill_cos()
{
    // A page's object is named by document, object number and generation; page_from_object uses
    // the same three to find the way back.
    gCos.page_object = [](PDPage p) {
        QPDFObjectHandle h = page_handle(PG(p)->doc, PG(p)->index);
        return CosObj{reinterpret_cast<PDDoc>(PG(p)->doc), h.getObjectID(), h.getGeneration()};
    };
    gCos.page_from_object = [](CosObj o) -> PDPage {
        DocObj *d = PD(o.doc);
        const int i = page_index_of(d, o.number, o.generation);
        // A negative index means that the object is not one of the document's pages, which is
        // raised as an error and not returned as a null page.
        if (i < 0)
            raise_error(kErrNotFound);
        return acquire_page(d, i);
    };
    gCos.object_number = [](CosObj o) { return o.number; };
    gCos.object_generation = [](CosObj o) { return o.generation; };
}

// The document model: pages, their boxes, the outline.
void fill_pdmodel()
{
    gPDModel.doc_page_count = [](PDDoc d) { return page_count(PD(d)); };
    gPDModel.doc_acquire_page = [](PDDoc d, int i) {
        op("doc_acquire_page");
        return acquire_page(PD(d), i);
    };
    // Releasing does nothing, so a page handle is not ended by it and the plug-in's acquire and
    // release calls need not balance.
    gPDModel.page_release = [](PDPage) {};
    gPDModel.page_number = [](PDPage p) { return PG(p)->index; };
    gPDModel.page_doc = [](PDPage p) { return reinterpret_cast<PDDoc>(PG(p)->doc); };
    gPDModel.page_rotation = [](PDPage p) { return rotation_of(PG(p)->doc, PG(p)->index); };
    gPDModel.page_box = [](PDPage p, const char *name, FixedRect *r) {
        // Only CropBox and MediaBox are known. Other names give false and leave the rectangle as
        // it was.
        bool crop = std::strcmp(name, "CropBox") == 0;
        if (!crop && std::strcmp(name, "MediaBox") != 0)
            return false;
        *r = box_of(PG(p)->doc, PG(p)->index, crop);
        return true;
    };
    gPDModel.page_default_matrix = [](PDPage p, Matrix *m) {
        *m = default_matrix(PG(p)->doc, PG(p)->index);
    };
    gPDModel.doc_path = [](PDDoc d) {
        op("doc_path");
        // This is the address of the document's own path member and not a new path, so it must not
        // be used after the document is gone.
        return reinterpret_cast<Path>(&PD(d)->pathObj);
    };
    gPDModel.doc_is_encrypted = [](PDDoc d) { return PD(d)->qpdf->isEncrypted(); };
    gPDModel.doc_bookmark_root = [](PDDoc d) {
        return reinterpret_cast<Bookmark>(PD(d)->bookmarkRoot);
    };
    gPDModel.bookmark_child_count = [](Bookmark b) { return static_cast<int>(BM(b)->kids.size()); };
    gPDModel.bookmark_child = [](Bookmark b, int i) {
        auto &kids = BM(b)->kids;
        // Valid indexes run from 0 to the count less one: with three children, 2 is the last and 3
        // raises an error. The sign is tested first because the cast would turn a negative index
        // into a huge one.
        if (i < 0 || static_cast<std::size_t>(i) >= kids.size())
            raise_error(kErrBadParameter);
        return reinterpret_cast<Bookmark>(kids[static_cast<std::size_t>(i)]);
    };
    gPDModel.bookmark_title = [](Bookmark b) { return new_text(bookmark_title(BM(b))); };
    gPDModel.bookmark_doc = [](Bookmark b) { return reinterpret_cast<PDDoc>(BM(b)->doc); };
    gPDModel.bookmark_parent = [](Bookmark b) {
        BookmarkObj *p = BM(b)->parent;
        // The root answers null whatever its parent field holds, which ends a walk upwards through
        // the outline.
        return p != nullptr && !BM(b)->root ? reinterpret_cast<Bookmark>(p) : nullptr;
    };
    gPDModel.bookmark_dest_page = [](Bookmark b) { return bookmark_dest_page(BM(b)); };
}

// System fonts: none.
void fill_sysfont()
{
    gSysFont.find_font = [](const char *) -> Path { return nullptr; };
}

// The view's application, menus and toolbar.
void fill_view_menus()
{
    gAV.app_version = [](std::uint16_t *major, std::uint16_t *minor) {
        op("app_version");
        *major = static_cast<std::uint16_t>(H.major);
        *minor = 0;
    };
    // The buffer has room for four bytes, so at most three characters of H.lang are written,
    // followed by the zero.
    gAV.app_language = [](char code[4]) { std::snprintf(code, 4, "%s", H.lang.c_str()); };
    gAV.app_language_encoding = []() { return 0; };
    // There is a single menu bar, so the address of H serves as a handle that is not null. The
    // functions taking a Menubar ignore it and work on H directly; toolbar and file system handles
    // are made the same way.
    gAV.app_menubar = []() -> Menubar { return reinterpret_cast<Menubar>(&H); };
    gAV.menubar_acquire_menu = [](Menubar, const char *name) {
        op("menubar_acquire_menu");
        return reinterpret_cast<Menu>(find_menu(name));
    };
    gAV.menubar_acquire_item = [](Menubar, const char *name) {
        op("menubar_acquire_item");
        return reinterpret_cast<MenuItem>(find_item(name));
    };
    gAV.menubar_add_menu = [](Menubar, Menu m, int index) {
        op("menubar_add_menu");
        // A negative index, or one past the end, means append. With four menus, -1 and 9 both
        // become 4, and that position is the one logged.
        std::size_t at = index < 0 || static_cast<std::size_t>(index) > H.menubar.size()
                             ? H.menubar.size()
                             : static_cast<std::size_t>(index);
        H.menubar.insert(H.menubar.begin() + static_cast<long>(at), M(m));
        logline("menubar-add " + M(m)->name + " " + quote(M(m)->title) +
                " index=" + std::to_string(at));
        // The front end is told only after the list has changed, so it finds the new menu when it
        // looks.
        gFront->menus_changed();
    };
    gAV.menu_new = [](Text title, const char *name, ExtensionID) {
        op("menu_new");
        MenuObj *m = new_menu(name, text_of(title));
        logline("menu-new " + m->name + " " + quote(m->title));
        return reinterpret_cast<Menu>(m);
    };
    gAV.menu_release = [](Menu) {};
    gAV.menu_add_item = [](Menu m, MenuItem i, int index) {
        op("menu_add_item");
        auto &v = M(m)->items;
        // The same rule as for the menu bar: an index outside the list appends the item.
        std::size_t at = index < 0 || static_cast<std::size_t>(index) > v.size()
                             ? v.size()
                             : static_cast<std::size_t>(index);
        v.insert(v.begin() + static_cast<long>(at), I(i));
        // item_remove relies on this link to find the menu, so it has to be set whenever an item
        // is put into one.
        I(i)->parent = M(m);
        logline("menu-item-add " + M(m)->name + " " + std::to_string(at) + " " + item_line(I(i)));
        gFront->menus_changed();
    };
    gAV.menu_item_index = [](Menu m, MenuItem i) {
        auto &v = M(m)->items;
        auto it = std::find(v.begin(), v.end(), I(i));
        // An item that is not in this menu gives -1.
        return it == v.end() ? -1 : static_cast<int>(it - v.begin());
    };
    // The chosen item runs when the person (or the script's popup-choose) picks it.
    gAV.menu_popup = [](Menu m, PageView v, int x, int y, bool, int) -> MenuItem {
        H.lastPopup = M(m);
        logline("popup " + M(m)->name + " " + quote(M(m)->title) + " at " + std::to_string(x) +
                " " + std::to_string(y));
        // The items are logged before the front end gets the popup, so the log shows their enabled
        // state as it was before a choice could change it.
        for (ItemObj *i : M(m)->items)
            logline("popup-item " + item_line(i) + " enabled=" + (item_enabled(i) ? "1" : "0"));
        // Without a view the popup belongs to the front document. The null returned below does not
        // mean that nothing was picked, because the choice is not reported through the return
        // value.
        gFront->popup(M(m), v != nullptr ? doc_of_view(v) : H.front, x, y);
        return nullptr;
    };
    gAV.item_new = [](Text title, const char *name, Menu sub, bool, char shortcut, int flags,
                      const void *, ExtensionID) {
        op("item_new");
        // The new item is in no menu yet; menu_add_item places it. Its submenu, if it has one, is
        // fixed here.
        ItemObj *i = new_item(name, text_of(title), M(sub));
        i->fromPlugin = true;
        i->shortcut = shortcut;
        i->shortcutFlags = flags;
        // A shortcut of zero means none, and such an item gets no log line here.
        if (shortcut != 0)
            logline("menu-item-new " + i->name + " shortcut=" + std::string(1, shortcut) +
                    " flags=" + std::to_string(flags));
        return reinterpret_cast<MenuItem>(i);
    };
    gAV.item_remove = [](MenuItem i) {
        op("item_remove");
        MenuObj *m = I(i)->parent;
        // An item that is in no menu is left alone, with no log line and no call to the front end,
        // so a second removal does nothing.
        if (m == nullptr)
            return;
        auto &v = m->items;
        v.erase(std::remove(v.begin(), v.end(), I(i)), v.end());
        // Cleared so that the item counts as free again. The object itself is not deleted, and its
        // handle can be given to menu_add_item once more.
        I(i)->parent = nullptr;
        logline("menu-item-remove " + m->name + " " + I(i)->name);
        gFront->menus_changed();
    };
    gAV.item_release = [](MenuItem) {};
    // Stores the procedure together with its data for later. The plug-in has to keep whatever the
    // data points to alive for as long as the item may run; the same holds for the enabled and
    // marked procedures.
    gAV.item_set_execute = [](MenuItem i, ExecuteProc p, void *d) {
        I(i)->exec = p;
        I(i)->execData = d;
    };
    gAV.item_set_enabled = [](MenuItem i, ComputeEnabledProc p, void *d) {
        I(i)->enabled = p;
        I(i)->enabledData = d;
    };
    gAV.item_set_marked = [](MenuItem i, ComputeMarkedProc p, void *d) {
        I(i)->marked = p;
        I(i)->markedData = d;
    };
    gAV.app_toolbar = []() -> Toolbar { return reinterpret_cast<Toolbar>(&H); };
    gAV.toolbar_button_by_name = [](Toolbar, Atom name) -> ToolButton {
        op("toolbar_button_by_name");
        // Only buttons placed on the toolbar are searched, so one that was made with button_new
        // but not yet added is not found. Buttons keep their name as a string, hence the atom is
        // turned into text to compare.
        for (ButtonObj *b : H.toolbar)
            if (b->name == atom_name(name))
                return reinterpret_cast<ToolButton>(b);
        return nullptr;
    };
    gAV.button_new = [](Atom name, const void *icon, bool, bool) {
        op("button_new");
        // Each button has its own heap block owned by H.buttons, so the handle returned stays
        // valid when more buttons are added and the container grows.
        H.buttons.push_back(std::make_unique<ButtonObj>(
            ButtonObj{atom_name(name), {}, {}, {}, {}, {}, {}, false, nullptr, {}, {}}));
        H.buttons.back()->icon = static_cast<const char *const *>(icon);
        return reinterpret_cast<ToolButton>(H.buttons.back().get());
    };
    gAV.button_set_execute = [](ToolButton b, ExecuteProc p, void *d) {
        B(b)->exec = p;
        B(b)->execData = d;
    };
    gAV.button_set_enabled = [](ToolButton b, ComputeEnabledProc p, void *d) {
        B(b)->enabled = p;
        B(b)->enabledData = d;
    };
    gAV.button_set_marked = [](ToolButton b, ComputeMarkedProc p, void *d) {
        B(b)->marked = p;
        B(b)->markedData = d;
    };
    gAV.button_set_help = [](ToolButton b, const char *t) {
        op("button_set_help");
        logline("button-help " + B(b)->name + " " + quote(t));
        B(b)->help = t;
    };
    gAV.button_set_label = [](ToolButton b, Text t, int v) {
        op("button_set_label");
        logline("button-label " + B(b)->name + " " + quote(text_of(t)) + " " + std::to_string(v));
        B(b)->label = text_of(t);
    };
    gAV.toolbar_add_button = [](Toolbar, ToolButton b, bool before, ToolButton anchor) {
        op("toolbar_add_button");
        auto it = std::find(H.toolbar.begin(), H.toolbar.end(), B(anchor));
        // The new button goes in front of the anchor, or one place further on when it should
        // follow it. An anchor that is not on the toolbar leaves the position at the end, which
        // must not be stepped past. With buttons X and Y and anchor X, the new index is 0 before,
        // 1 after, and 2 if the anchor is unknown.
        if (it != H.toolbar.end() && !before)
            ++it;
        H.toolbar.insert(it, B(b));
        logline("toolbar-add " + B(b)->name + " anchor=" + (anchor ? B(anchor)->name : "none") +
                " before=" + (before ? "1" : "0"));
        gFront->toolbar_changed();
    };
    gAV.button_destroy = [](ToolButton b) {
        // Takes the button off the toolbar and marks it, but leaves the object in H.buttons, so a
        // handle the plug-in still holds points to a live object.
        H.toolbar.erase(std::remove(H.toolbar.begin(), H.toolbar.end(), B(b)), H.toolbar.end());
        B(b)->destroyed = true;
        logline("toolbar-remove " + B(b)->name);
        gFront->toolbar_changed();
    };
    gAV.toolbar_update_states = [](Toolbar) { gFront->toolbar_changed(); };
}

// Tools, selection servers, the wait cursor, progress and cancel, documents and their selections.
void fill_view_tools()
{
    gAV.app_register_tool = [](Tool *t) {
        op("app_register_tool");
        // Only the pointer is kept, so the plug-in's Tool must stay alive while it is registered.
        // app_tool_by_type searches in this order and returns the first tool of a type.
        H.tools.push_back(t);
        logline("tool-register " + atom_name(t->get_type(t)));
    };
    gAV.app_active_tool = []() { return H.active; };
    gAV.app_last_active_tool = []() { return H.last; };
    gAV.app_tool_by_type = [](Atom type) -> Tool * {
        for (Tool *t : H.tools)
            if (t->get_type(t) == type)
                return t;
        return nullptr;
    };
    gAV.app_set_active_tool = [](Tool *t, bool) {
        op("app_set_active_tool");
        set_active_tool(t);
    };
    gAV.app_register_selection_server = [](SelectionServer *s) {
        op("app_register_selection_server");
        // The pointer is kept here too; doc_set_selection and doc_clear_selection call the servers
        // through it.
        H.servers.push_back(s);
        logline("selection-server-register " + atom_name(s->get_type()));
    };
    gAV.app_front_doc = []() { return reinterpret_cast<AVDoc>(H.front); };
    gAV.app_begin_wait_cursor = []() {
        logline("wait-cursor begin");
        gFront->wait_cursor(true);
    };
    gAV.app_end_wait_cursor = []() {
        logline("wait-cursor end");
        gFront->wait_cursor(false);
    };
    // Static because the plug-in receives its address and uses it after app_progress_monitor has
    // returned. All callers share this one monitor.
    static const ProgressMonitor monitor{
        [](void *) {
            // Starts again from zero, so that a cancel before the first value is not logged with
            // the number of an earlier run.
            H.progressValue = 0;
            logline("progress begin");
            gFront->progress_begin();
        },
        [](void *) {
            logline("progress end");
            gFront->progress_end();
        },
        [](std::int32_t n, void *) {
            logline("progress duration " + std::to_string(n));
            gFront->progress_duration(n);
        },
        [](std::int32_t n, void *) {
            op("progress_value");
            // Remembered for app_cancel_requested, which logs how far the work had come.
            H.progressValue = n;
            logline("progress value " + std::to_string(n));
            gFront->progress_value(n);
        },
        [](Text t, void *) {
            logline("progress text " + quote(text_of(t)));
            gFront->progress_text(text_of(t));
        },
    };
    // The callbacks ignore their data argument and work through H and gFront, so the client data
    // can be null.
    gAV.app_progress_monitor = [](void **cd) {
        *cd = nullptr;
        return &monitor;
    };
    gAV.app_cancel_requested = []() {
        bool c = gFront->cancel_requested();
        // The plug-in may ask many times during a long run, so only a yes is logged, with the last
        // progress value: after a value of 40 the line reads "cancel at 40".
        if (c)
            logline("cancel at " + std::to_string(H.progressValue));
        return c;
    };
    gAV.doc_pddoc = [](AVDoc d) {
        op("doc_pddoc");
        // Both kinds of document handle stand for the same object, so changing from one to the
        // other is only a cast, here and in pddoc_avdoc.
        return reinterpret_cast<PDDoc>(d);
    };
    gAV.pddoc_avdoc = [](PDDoc d) { return reinterpret_cast<AVDoc>(d); };
    // Without a document, for instance when no front document is open, the view is null too.
    gAV.doc_page_view = [](AVDoc d) { return d != nullptr ? view_of(D(d)) : nullptr; };
    gAV.doc_open = [](Path p) -> AVDoc {
        logline("doc-open " + P(p)->posix);
        return reinterpret_cast<AVDoc>(gFront->open_other(P(p)->posix));
    };
    gAV.doc_selection_type = [](AVDoc d) { return D(d)->selType; };
    gAV.doc_selection = [](AVDoc d) { return D(d)->selData; };
    gAV.doc_set_selection = [](AVDoc d, Atom type, void *data, bool) {
        op("doc_set_selection");
        // Type and data are stored before the servers are called, so a server that asks the
        // document for its selection from within the call finds the new one.
        D(d)->selType = type;
        D(d)->selData = data;
        logline("selection-set " + atom_name(type));
        // Only servers registered for this type are told, and the callback is optional. The data
        // stays the plug-in's pointer; the host just hands it on.
        for (SelectionServer *s : H.servers)
            if (s->get_type() == type && s->getting_selection != nullptr)
                s->getting_selection(d, data, true);
        return true;
    };
    gAV.doc_clear_selection = [](AVDoc d, bool) {
        // Type 0 stands for no selection; clearing then succeeds without a log line and without
        // calling a server.
        if (D(d)->selType == 0)
            return true;
        // The old values are put aside because the document is emptied first. The server still
        // receives the data it has to let go of, while the document already reports no selection.
        Atom type = D(d)->selType;
        void *data = D(d)->selData;
        D(d)->selType = 0;
        D(d)->selData = nullptr;
        logline("selection-clear " + atom_name(type));
        for (SelectionServer *s : H.servers)
            if (s->get_type() == type && s->losing_selection != nullptr)
                s->losing_selection(d, data, true);
        return true;
    };
}

// Page views: coordinates, drawing, scrolling, the draw procedures, the pointer.
void fill_view_pages()
{
    gAV.view_page_number = [](PageView v) { return doc_of_view(v)->currentPage; };
    gAV.view_doc = [](PageView v) { return reinterpret_cast<AVDoc>(doc_of_view(v)); };
    gAV.view_invalidate = [](PageView v, const DevRect *r) {
        if (r == nullptr)
            logline("invalidate all");
        else
            logline("invalidate " + std::to_string(r->left) + " " + std::to_string(r->top) + " " +
                    std::to_string(r->right) + " " + std::to_string(r->bottom));
        // Drops what was recorded for the current page, even if only a rectangle of it is invalid,
        // because the next drawing records its operations again and they would pile up. It has to
        // come before the front end is told, or operations from a redraw made at once would be
        // lost.
        doc_of_view(v)->drawOps.erase(doc_of_view(v)->currentPage);
        gFront->invalidate(doc_of_view(v), r);
    };
    gAV.view_draw_now = [](PageView v) {
        logline("draw-now");
        gFront->draw_now(doc_of_view(v));
    };
    gAV.view_page_to_device = [](PageView v, Matrix *m) {
        *m = page_to_device(doc_of_view(v), doc_of_view(v)->currentPage);
    };
    gAV.view_device_to_page_rect = [](PageView v, const DevRect *r, FixedRect *out) {
        Matrix m = page_to_device(doc_of_view(v), doc_of_view(v)->currentPage), inv;
        // A matrix that cannot be inverted has no way back to page space, so this is raised as an
        // error and the rectangle is not written.
        if (!invert(m, inv))
            raise_error(kErrBadParameter);
        double x0, y0, x1, y1;
        // Opposite corners are mapped and then sorted, since the matrix may flip or turn them.
        // Page space has y going up, so top takes the larger y: if the matrix maps y to 792 - y,
        // the device rectangle 10, 20, 110, 50 becomes left 10, top 772, right 110, bottom 742.
        apply(inv, r->left, r->top, x0, y0);
        apply(inv, r->right, r->bottom, x1, y1);
        *out = {std::min(x0, x1), std::max(y0, y1), std::max(x0, x1), std::min(y0, y1)};
    };
    gAV.view_page_to_device_rect = [](PageView v, const FixedRect *r, DevRect *out) {
        Matrix m = page_to_device(doc_of_view(v), doc_of_view(v)->currentPage);
        double x0, y0, x1, y1;
        // The opposite direction: device y goes down, so here top takes the smaller y. Sorting
        // comes before device_int, so the corners are ordered on their exact values.
        apply(m, r->left, r->top, x0, y0);
        apply(m, r->right, r->bottom, x1, y1);
        *out = {device_int(std::min(x0, x1)), device_int(std::min(y0, y1)),
                device_int(std::max(x0, x1)), device_int(std::max(y0, y1))};
    };
    gAV.view_drag_rect = [](PageView v, int x, int y, int type, DevRect *out) {
        bool ok = gFront->drag_rect(doc_of_view(v), x, y, type, *out);
        logline("drag-rect " + std::to_string(out->left) + " " + std::to_string(out->top) + " " +
                std::to_string(out->right) + " " + std::to_string(out->bottom));
        return ok;
    };
    gAV.view_acquire_port = [](PageView v) {
        op("view_acquire_port");
        logline("port-acquire");
        // The view itself serves as its port, so releasing one has nothing to free and is merely
        // logged.
        return reinterpret_cast<Port>(v);
    };
    gAV.view_release_port = [](PageView, Port) { logline("port-release"); };
    gAV.view_draw_rect = [](PageView v, const DevRect *r, const Color *c, bool filled) {
        double rgb[3];
        // Without a colour of its own the rectangle takes the one last set through view_set_color.
        for (int k = 0; k < 3; ++k)
            rgb[k] = c != nullptr ? c->value[k] : H.viewColor.value[k];
        char b[200];
        std::snprintf(b, sizeof b, "draw rect %d %d %d %d rgb=%.2f,%.2f,%.2f filled=%d", r->left,
                      r->top, r->right, r->bottom, rgb[0], rgb[1], rgb[2], filled ? 1 : 0);
        logline(b);
        // The two corners are stored as they are, and the rect flag tells PaintOps to read them as
        // a rectangle and not as a line between two points.
        record_op(doc_of_view(v),
                  {{double(r->left), double(r->top), double(r->right), double(r->bottom)},
                   true,
                   filled,
                   rgb[0],
                   rgb[1],
                   rgb[2]});
    };
    gAV.view_draw_polygon = [](PageView v, const double *xy, int n, const Color *c) {
        double rgb[3];
        for (int k = 0; k < 3; ++k)
            rgb[k] = c != nullptr ? c->value[k] : H.viewColor.value[k];
        std::string s = "draw polygon";
        kivhost::DrawOp opr{{}, false, false, rgb[0], rgb[1], rgb[2]};
        // n counts points, and each has an x and a y, so four points mean eight numbers.
        for (int k = 0; k < 2 * n; ++k) {
            char b[32];
            // Only the log is rounded to two decimals: 10.126 is logged as 10.13 but recorded in
            // full.
            std::snprintf(b, sizeof b, " %.2f", xy[k]);
            s += b;
            opr.xy.push_back(xy[k]);
        }
        logline(s);
        record_op(doc_of_view(v), std::move(opr));
    };
    gAV.view_invert_polygon = [](PageView v, const double *xy, int n) {
        std::string s = "draw invert";
        // The last flag is the invert mark, by which PaintOps chooses the difference operator and
        // HighlightedTexts picks out the polygons to read. PaintOps sets white for these itself,
        // so the colour stored here has no effect on the picture.
        DrawOp opr{{}, false, true, 1, 1, 1, true};
        for (int k = 0; k < 2 * n; ++k) {
            char b[32];
            std::snprintf(b, sizeof b, " %.2f", xy[k]);
            s += b;
            opr.xy.push_back(xy[k]);
        }
        logline(s);
        record_op(doc_of_view(v), std::move(opr));
    };
    gAV.view_go_to_page = [](PageView v, int index) {
        set_page(doc_of_view(v), index);
        // Null stands for the whole page. The call goes straight to the front end, so it does not
        // write the log line that view_invalidate would.
        gFront->invalidate(doc_of_view(v), nullptr);
    };
    // There is one current colour for all views, which is why the view argument is not used here
    // or in view_set_color.
    gAV.view_get_color = [](PageView, Color *c) { *c = H.viewColor; };
    gAV.view_set_color = [](PageView, const Color *c) { H.viewColor = *c; };
    gAV.view_scroll_to_rect = [](PageView v, const DevRect *r, bool hor, bool ver, int margin) {
        logline("scroll-to " + std::to_string(r->left) + " " + std::to_string(r->top) + " " +
                std::to_string(r->right) + " " + std::to_string(r->bottom) + " " +
                std::to_string(hor) + std::to_string(ver) + " " + std::to_string(margin));
        // The margin widens the rectangle on all four sides, then an axis that should not scroll
        // is marked with -1 on both edges. For 100, 200, 180, 220 with margin 10 and only vertical
        // scrolling, the front end gets -1, 190, -1, 230.
        DevRect m{r->left - margin, r->top - margin, r->right + margin, r->bottom + margin};
        if (!hor)
            m.left = m.right = -1;
        if (!ver)
            m.top = m.bottom = -1;
        gFront->scroll_to(doc_of_view(v), m);
    };
    gAV.app_register_draw = [](DrawProc p, void *d) {
        // Kept as a pair, since the same procedure may be registered with different data;
        // unregistering needs both values to match and removes the first such pair.
        H.drawProcs.push_back({p, d});
        logline("draw-proc-register");
    };
    gAV.app_unregister_draw = [](DrawProc p, void *d) {
        auto &v = H.drawProcs;
        auto it = std::find(v.begin(), v.end(), std::make_pair(p, d));
        if (it != v.end()) {
            v.erase(it);
            logline("draw-proc-unregister");
        }
    };
    gAV.set_cursor = [](int c) { gFront->set_cursor(c); };
    gAV.mouse_still_down = []() { return gFront->mouse_still_down(); };
}

// Alerts, file dialogs and the plug-in's modal dialogs, answered by the front end.
void fill_view_dialogs()
{
    gAV.alert = [](AVDoc d, int icon, Text msg, Text b1, Text b2, Text b3, bool beep) {
        // The plain alert is one with a null title, and that also keeps the title out of the log
        // line. The call goes through the table, so it uses whatever alert_titled holds at that
        // moment.
        return gAV.alert_titled(d, nullptr, icon, msg, b1, b2, b3, beep);
    };
    gAV.alert_titled = [](AVDoc, Text title, int icon, Text msg, Text b1, Text b2, Text b3, bool) {
        op("alert");
        std::vector<std::string> buttons;
        // There is always a first button, named OK if the plug-in gives none. The other two appear
        // only when they have a text.
        buttons.push_back(b1 != nullptr ? text_of(b1) : "OK");
        if (b2 != nullptr)
            buttons.push_back(text_of(b2));
        if (b3 != nullptr)
            buttons.push_back(text_of(b3));
        // Says in the log where the answer came from; it stays "default" unless the front end
        // changes it.
        const char *how = "default";
        int answer = gFront->alert(icon, text_of(title), text_of(msg), buttons, how);
        // Answers count from 1. One outside the buttons shown becomes the first: with two buttons,
        // both 0 and 3 turn into 1.
        if (answer < 1 || answer > static_cast<int>(buttons.size()))
            answer = 1;
        std::string s =
            "alert icon=" + std::to_string(icon) + " " + quote(text_of(msg)) + " buttons=";
        for (std::size_t k = 0; k < buttons.size(); ++k)
            s += (k ? "," : "") + quote(buttons[k]);
        s += " -> " + std::to_string(answer) + " (" + how + ")";
        if (title != nullptr)
            s += " title=" + quote(text_of(title));
        logline(s);
        return answer;
    };
    gAV.alert_note = [](const char *m) {
        op("alert_note");
        logline("note " + quote(m));
        gFront->note(m);
    };
    gAV.file_dialog = [](int kind, Text title, const char *initial, const char *filter) -> Path {
        static const char *kinds[] = {"open", "save", "folder"};
        const char *how = "default";
        // A kind outside 0 to 2 is treated as open, which also keeps the index into kinds within
        // its bounds.
        int k = kind >= 0 && kind < 3 ? kind : 0;
        auto chosen = gFront->file_dialog(k, text_of(title), initial ? initial : "",
                                          filter ? filter : "", how);
        logline(std::string("file-dialog ") + kinds[k] + " " + quote(text_of(title)) +
                " initial=" + quote(initial ? initial : "") + " -> " +
                (chosen ? *chosen : "cancel") + " (" + how + ")");
        // An empty choice means the dialog was cancelled, and the plug-in then sees a null path.
        return chosen ? new_path(*chosen) : nullptr;
    };
    gAV.save_dialog = [](Text title, Path folder, Text name, const char *filter) -> Path {
        op("save_dialog");
        const char *how = "default";
        // The folder is optional; without one the front end gets an empty string.
        std::string f = folder != nullptr ? P(folder)->posix : std::string();
        auto chosen =
            gFront->file_dialog(1, text_of(title), text_of(name), filter ? filter : "", how, f);
        logline("file-dialog save " + quote(text_of(title)) + " initial=" + quote(text_of(name)) +
                " folder=" + quote(f) + " -> " + (chosen ? *chosen : "cancel") + " (" + how + ")");
        return chosen ? new_path(*chosen) : nullptr;
    };
    gAV.dialog_shown = [](const char *name, const char *title) -> const char * {
        const char *how = "default";
        auto given = gFront->dialog_answer(name, title, how);
        // No answer from the front end gives the plug-in null, and the log calls the dialog shown.
        // An answer that is present but empty is still returned as a string.
        if (!given) {
            logline(std::string("dialog ") + name + " " + quote(title) + " -> shown (" + how + ")");
            return nullptr;
        }
        std::string answer = *given;
        // the log names the controls set, never a password's value
        std::string shown;
        // Works on a stream made from the answer, so hiding values for the log leaves the string
        // that the plug-in gets unchanged.
        std::istringstream in(answer);
        std::string line;
        while (std::getline(in, line)) {
            std::size_t eq = line.find('=');
            // Only the name before the equals sign is compared, in lower case, so a word in the
            // value does not count. A line "OpenPassword=abc" is logged as "OpenPassword=***".
            std::string lower = line.substr(0, eq);
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (eq != std::string::npos && lower.find("password") != std::string::npos)
                line = line.substr(0, eq) + "=***";
            shown += " " + line;
        }
        logline(std::string("dialog ") + name + " " + quote(title) + " ->" + shown + " (" + how +
                ")");
        static std::string kept; // host memory until the next call
        kept = answer;
        return kept.c_str();
    };
}

// The clipboard.
void fill_scrap()
{
    gMac.clear_scrap = []() {
        op("clear_scrap");
        H.clipboard.clear();
        logline("clipboard-clear");
        gFront->clipboard_changed();
    };
    gMac.put_scrap_flavour = [](const char *flavour, const void *data, std::size_t n) {
        op("put_scrap_flavour");
        // Each flavour is added next to those already there, so one copy can offer several;
        // clear_scrap is what starts a new content. The length is given explicitly because the
        // data may contain zero bytes. Only the flavour and size are logged.
        H.clipboard.emplace_back(flavour, std::string(static_cast<const char *>(data), n));
        logline(std::string("clipboard-put ") + flavour + " " + std::to_string(n));
        gFront->clipboard_changed();
    };
}

// Texts, paths, files, temporary files and special folders.
void fill_extra()
{
    // A null string gives an empty text, so the result can be used like any other.
    gASX.text_from_utf8 = [](const char *s) { return new_text(s ? s : ""); };
    gASX.text_from_script = [](const char *s, int) { return new_text(s ? s : ""); };
    gASX.text_from_utf16 = [](const std::uint8_t *b, std::size_t n, bool be) {
        // n is the number of bytes, not of 16-bit units, and be tells whether the high byte comes
        // first.
        return new_text(utf16_to_utf8(std::string(reinterpret_cast<const char *>(b), n), be));
    };
    gASX.text_utf8 = [](Text t) { return host_strdup(text_of(t)); };
    // Format 0 gives UTF-8, 2 gives UTF-32 and other values UTF-16, the last two in the machine's
    // byte order. The length is in bytes and leaves out the terminator: a text of the one
    // character U+00E9 gives 2, 4 and 2 bytes.
    gASX.text_unicode_copy = [](Text t, int format, std::size_t *len) -> void * {
        std::string s = text_of(t);
        if (format == 0) {
            *len = s.size();
            return host_strdup(s);
        }
        auto cps = utf8_to_utf32(s);
        if (format == 2) {
            // One element more than needed, which calloc sets to zero, ends the text. The caller
            // owns the block.
            auto *out = static_cast<std::uint32_t *>(std::calloc(cps.size() + 1, 4));
            std::copy(cps.begin(), cps.end(), out);
            *len = cps.size() * 4;
            return out;
        }
        std::vector<std::uint16_t> u;
        for (auto v : cps) {
            // Characters above U+FFFF need two units. For U+1F600, taking off 0x10000 leaves
            // 0xF600, whose upper bits give 0xD83D and whose lower ten give 0xDE00. The second
            // line can skip the subtraction, because 0x10000 does not touch the lower ten bits.
            if (v >= 0x10000) {
                u.push_back(static_cast<std::uint16_t>(((v - 0x10000) >> 10) + 0xD800));
                u.push_back(static_cast<std::uint16_t>((v & 0x3FF) + 0xDC00));
            } else {
                u.push_back(static_cast<std::uint16_t>(v));
            }
        }
        auto *out = static_cast<std::uint16_t *>(std::calloc(u.size() + 1, 2));
        std::copy(u.begin(), u.end(), out);
        *len = u.size() * 2;
        return out;
    };
    gASX.text_destroy = [](Text) {};
    // The host has one file system, so this handle is only a token, and the functions that take a
    // FileSys ignore it.
    gASX.default_file_sys = []() { return reinterpret_cast<FileSys>(&H); };
    gASX.path_from = [](FileSys, const char *kind, const void *data, Path rel) -> Path {
        op("path_from");
        // The kind decides what data points to: a C string here, but a Text in the folder case
        // below. A wrong kind would therefore read the wrong type.
        if (std::strcmp(kind, "Cstring") == 0)
            return new_path(static_cast<const char *>(data));
        if (std::strcmp(kind, "FolderPathNameWithASText") == 0 && rel != nullptr) {
            std::string base = P(rel)->posix;
            // Adds the slash only where it is missing, so "/tmp" and "/tmp/" both lead to
            // "/tmp/a.pdf" for the name "a.pdf". An empty folder gets none, which would otherwise
            // make the path absolute.
            if (!base.empty() && base.back() != '/')
                base += '/';
            return new_path(base + text_of(reinterpret_cast<Text>(const_cast<void *>(data))));
        }
        // Reached by unknown kinds, and by the folder kind when no folder was given.
        raise_error(kErrBadParameter);
    };
    gASX.path_display_text = [](FileSys, Path p) { return new_text(P(p)->posix); };
    gASX.path_posix = [](FileSys, Path p) { return host_strdup(P(p)->posix); };
    gASX.path_release = [](FileSys, Path) {};
    gASX.file_open = [](FileSys, Path p, int mode) -> File {
        op("file_open");
        // Mode 1 only reads. A mode with bit 4 set, such as 6, creates the file or empties an
        // existing one. The rest, such as 2, opens for reading and writing, which needs the file
        // to exist already.
        const char *m = mode == 1 ? "rb" : (mode & 4) ? "wb" : "r+b";
        FILE *f = std::fopen(P(p)->posix.c_str(), m);
        logline("file-open " + quote(P(p)->posix) + " mode=" + std::to_string(mode) +
                (f ? "" : " failed"));
        // The FileObj is made only once the file is open, so a failure leaves nothing to free.
        // file_close is what deletes it.
        return f ? reinterpret_cast<File>(new FileObj{f}) : nullptr;
    };
    gASX.file_read = [](File f, void *b, std::size_t n) {
        // Fewer bytes than asked for means the end of the file or an error; the count alone does
        // not tell which.
        return static_cast<std::int64_t>(std::fread(b, 1, n, reinterpret_cast<FileObj *>(f)->f));
    };
    gASX.file_write = [](File f, const void *b, std::size_t n) {
        return static_cast<std::int64_t>(std::fwrite(b, 1, n, reinterpret_cast<FileObj *>(f)->f));
    };
    gASX.file_seek = [](File f, std::int64_t pos) {
        // The position counts from the start of the file. On a stream opened for both, C requires
        // a seek or the like between a write and a following read, so this call is also what makes
        // such a change of direction valid.
        return fseeko(reinterpret_cast<FileObj *>(f)->f, pos, SEEK_SET) == 0;
    };
    gASX.file_size = [](File f) -> std::int64_t {
        struct stat st;
        if (fstat(fileno(reinterpret_cast<FileObj *>(f)->f), &st) != 0)
            return 0;
        return st.st_size;
    };
    gASX.file_close = [](File f) {
        // Closing also writes out what is still buffered. The handle is gone after the delete and
        // must not be used again.
        std::fclose(reinterpret_cast<FileObj *>(f)->f);
        delete reinterpret_cast<FileObj *>(f);
    };
    gASX.temp_path = [](FileSys, Path) {
        // Makes a name only and creates no file. The counter goes up before use, so each call in a
        // run gives a different name: after kiv4 comes kiv5.
        return new_path(H.tmpDir + "/kiv" + std::to_string(++H.tmpCounter));
    };
    gASX.special_folder = [](int category, int kind, bool create, FileSys *fs) -> Path {
        // Set before the folder is looked up, so the caller gets a file system even when the
        // result is null.
        op("special_folder");
        *fs = reinterpret_cast<FileSys>(&H);
        if (category == 1 && kind == 8)
            return new_path(H.pluginsDir);
        // the host's resource folder, whose Cmap folder holds the CMaps the host installs
        if (category == 1 && kind == 13 && !H.resourcesDir.empty())
            return new_path(H.resourcesDir);
        if (category == 0 && kind == 4 && !H.documentsDir.empty()) {
            // Makes only the last folder of the path, open to its owner alone. If the folder
            // exists, mkdir fails and leaves it as it is, which is why the result is not needed.
            if (create)
                mkdir(H.documentsDir.c_str(), 0700);
            return new_path(H.documentsDir);
        }
        // Other pairs give null, as do the two folders above when the host has no directory set
        // for them.
        return nullptr;
    };
}

// The document's XMP.
void fill_metadata()
{
    gMeta.doc_xmp = [](PDDoc d) -> Text {
        QPDFObjectHandle md = PD(d)->qpdf->getRoot().getKey("/Metadata");
        // A document without the key gives a null object here, so this test covers both missing
        // metadata and metadata of the wrong type.
        if (!md.isStream())
            return nullptr;
        // Decodes the general filters such as Flate, so the plug-in gets readable XML even if the
        // stream is stored compressed.
        auto buf = md.getStreamData(qpdf_dl_generalized);
        return new_text(
            std::string(reinterpret_cast<const char *>(buf->getBuffer()), buf->getSize()));
    };
}

// Table versions.
void fill_support()
{
    // Looks the table up by its address, the opposite way to get_table, and so reports the version
    // offered, with any override applied. An address that is not a table gives 0, and hidden
    // tables are still found.
    gSupport.table_version = [](const void *t) -> std::uint32_t {
        for (const auto &e : gTables)
            if (e.table == t)
                return e.version;
        return 0;
    };
}
} // namespace

// Has to run before the plug-in asks for its first table. The order of the fill calls does not
// matter, as each sets entries of its own and the functions run only later. They capture nothing
// and reach the host through globals such as H and gFront.
void fill_tables()
{
    fill_core();
    fill_cos();
    fill_pdmodel();
    fill_sysfont();
    fill_view_menus();
    fill_view_tools();
    fill_view_pages();
    fill_view_dialogs();
    fill_scrap();
    fill_extra();
    fill_metadata();
    fill_support();

    auto version = [](const char *name, std::uint32_t v) {
        // An entry in H.tableVersions replaces the default given here. Setting Cos to 0x50000, for
        // example, makes get_table refuse a plug-in that asks for Cos at 0x60000.
        auto it = H.tableVersions.find(name);
        return it != H.tableVersions.end() ? it->second : v;
    };
    // Assigns the whole list and does not add to it, so another call creates no duplicates and
    // picks up versions changed in between.
    gTables = {
        {"Core", &gCore, version("Core", 0x50000)},
        {"Cos", &gCos, version("Cos", 0x60000)},
        {"PDModel", &gPDModel, version("PDModel", 0x60000)},
        {"PDFEditWrite", &gEditWrite, version("PDFEditWrite", 0x60000)},
        {"PDFEditRead", &gEditRead, version("PDFEditRead", 0x60000)},
        {"PDSysFont", &gSysFont, version("PDSysFont", 0x40000)},
        {"PagePDEContent", &gPDE, version("PagePDEContent", 0x60000)},
        {"AcroView", &gAV, version("AcroView", 0x60000)},
        {"PDSWrite", &gPDSWrite, version("PDSWrite", 0x60000)},
        {"PDSRead", &gPDSRead, version("PDSRead", 0x60000)},
        {"Macintosh", &gMac, version("Macintosh", 0x20002)},
        {"ASExtra", &gASX, version("ASExtra", 0x60000)},
        {"PDMetadata", &gMeta, version("PDMetadata", 0x60000)},
        {"AcroColorHFT", &gColor, version("AcroColorHFT", 0x60000)},
        {"AcroSupport", &gSupport, version("AcroSupport", 0x80000)},
    };
}

} // namespace kivhost
