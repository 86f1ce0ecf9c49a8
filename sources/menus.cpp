// Menu items, the toolbar button, the text tool and the selection server. Commands that work on
// the session's documents or on the configuration do nothing while neither exists.
#include "menus.h"

#include "service.h"
#include "session.h"
#include "xrc_resources.h"

namespace kivplugin {
namespace {

constexpr int kAtEnd = 9999;

// The configuration's mode word; none yet, so no mode is set.
unsigned ConfigMode() { return 0; }
bool HasMode(unsigned bits) { return (ConfigMode() & bits) == bits; }

kh::AVDoc FrontDoc() { return gHost.av->app_front_doc(); }
// A front document the session does not hold counts as usable.
bool FrontDocUsable() { return FrontDoc() != nullptr; }

void CleanClipboard() { Service.CleanClipboard(); }

// ---- compute-marked ---------------------------------------------------------------------------
bool markedSkorrelTool(void *) { return IsSkorrelToolActive(); }
bool markedFalse(void *) { return false; }
bool markedSkorrelAllPageContent(void *) { return HasMode(0x100); }
bool markedSkorrelAllDocContent(void *) { return HasMode(0x200); }
bool markedSkorrelAllDocXMP(void *) { return HasMode(0x1000); }
bool markedSkorrelOutputUnicodeText(void *) { return false; }
bool markedSkorrelOutputKIVML(void *) { return false; }
bool markedSkorrelOutputImages(void *) { return false; }
bool markedKIVTopdownInput(void *) { return HasMode(0x200000); }
bool markedKIVTopdownOutput(void *) { return HasMode(0x400000); }

// ---- compute-enabled --------------------------------------------------------------------------
void execSkorrelTool(void *);
bool enableSkorrelTool(void *)
{
    bool usable = FrontDocUsable();
    if (!usable && IsSkorrelToolActive())
        execSkorrelTool(nullptr);
    return usable;
}
bool enableFrontDocUsable(void *) { return FrontDocUsable(); }
bool enableSkorrelAllDocBookmarks(void *) { return FrontDocUsable(); }
bool enableSkorrel(void *)
{
    if (FrontDoc() == nullptr)
        return false;
    if ((ConfigMode() & 0x1000) || (ConfigMode() & 0x100) || (ConfigMode() & 0x200))
        return true;
    return false; // no storage without the session
}
bool enableSkorrelOutputKIVML(void *) { return !HasMode(0x1000); }
bool enableSkorrelOutputUnicodeText(void *) { return !HasMode(0x1000) && HasMode(0x40); }
bool enableSkorrelOutputImages(void *) { return false; }
bool enableKIVImageProperty(void *) { return false; }
bool enableTrue(void *) { return true; }

// ---- execute ----------------------------------------------------------------------------------
void execSkorrelTool(void *)
{
    if (IsSkorrelToolActive()) {
        if (kh::AVDoc d = FrontDoc())
            gHost.av->doc_clear_selection(d, true);
        CleanClipboard();
        kh::Tool *last = gHost.av->app_last_active_tool();
        if (last != nullptr && last->get_type(last) != g.atSkorrelTool)
            gHost.av->app_set_active_tool(last, true);
    } else if (kh::Tool *t = gHost.av->app_tool_by_type(g.atSkorrelTool)) {
        gHost.av->app_set_active_tool(t, true);
    }
}
// These commands act on the session's documents or the configuration.
void execSessionCommand(void *) {}

// SEAM (session) until the menu commands land: the whole-document items reach the session's
// outputs with the steps they need (document made or found, engine document open).
CKIVDocument *whole_document_target()
{
    kh::AVDoc d = FrontDoc();
    if (d == nullptr || Session == nullptr)
        return nullptr;
    CKIVDocument *doc = Session->FindDocument(d);
    if (doc == nullptr)
        doc = Session->NewDocument(d);
    if (doc == nullptr)
        return nullptr;
    Session->EnsureOpenKIVDocument(d, doc);
    return doc->GetKIVDoc() < 0 ? nullptr : doc;
}
bool to_file()
{
    CKivConfiguration *c = SessionConfiguration();
    return c != nullptr && c->HasEnabledMode(kModeExternalFile);
}
void execSeamPageContent(void *)
{
    if (CKIVDocument *doc = whole_document_target()) {
        doc->CloseActiveStorage();
        kivWorkMode = kWorkWholeDocument;
        to_file() ? doc->SaveAll(true) : doc->CopyAll(true);
    }
}
void execSeamAllDocContent(void *)
{
    if (CKIVDocument *doc = whole_document_target()) {
        doc->CloseActiveStorage();
        kivWorkMode = kWorkWholeDocument;
        to_file() ? doc->SaveAll(false) : doc->CopyAll(false);
    }
}
void execSeamXMP(void *)
{
    if (CKIVDocument *doc = whole_document_target())
        to_file() ? doc->SaveXMP() : doc->CopyXMP();
}
void execSeamBookmarks(void *)
{
    if (CKIVDocument *doc = whole_document_target())
        doc->CopyBookmarks();
}
void execKIVEmptyClipboard(void *) { CleanClipboard(); }
void execAboutSkorrel(void *) {}
void execHelpSkorrel(void *) {}
void execKIVHelpSkorrel(void *) {}

// ---- building ---------------------------------------------------------------------------------

struct ItemDesc {
    const char *name; // null: separator
    int title;
    kh::ExecuteProc exec;
    kh::ComputeEnabledProc enabled;
    kh::ComputeMarkedProc marked;
    const ItemDesc *submenu = nullptr; // items of a submenu, ended by a row with title 0
    const char *submenuName = nullptr;
};

constexpr ItemDesc kSep{nullptr, 0, nullptr, nullptr, nullptr};
constexpr ItemDesc kEnd{nullptr, -1, nullptr, nullptr, nullptr};

const ItemDesc kTopdown[] = {
    {"Zrvk:KIV_TopdownOutput", 134, execSessionCommand, enableTrue, markedKIVTopdownOutput},
    {"Zrvk:KIV_TopdownInput", 133, execSessionCommand, enableTrue, markedKIVTopdownInput},
    kEnd,
};
const ItemDesc kOutput[] = {
    {"Zrvk:KIV_Output_KIVML", 97, execSessionCommand, enableSkorrelOutputKIVML,
     markedSkorrelOutputKIVML},
    {"Zrvk:KIV_Output_Images", 98, execSessionCommand, enableSkorrelOutputImages,
     markedSkorrelOutputImages},
    {"Zrvk:KIV_Output_Unicode", 99, execSessionCommand, enableSkorrelOutputUnicodeText,
     markedSkorrelOutputUnicodeText},
    kEnd,
};

const ItemDesc kSubmenu[] = {
    {"Zrvk:KIV_Tool", 3, execSkorrelTool, enableSkorrelTool, markedSkorrelTool},
    {"Zrvk:KIV_Find", 10, execSessionCommand, enableFrontDocUsable, markedFalse},
    {"Zrvk:KIV_Copy", 11, execSessionCommand, enableSkorrel, markedFalse},
    kSep,
    {"Zrvk:KIV_SelectPage_Content", 101, execSeamPageContent, enableFrontDocUsable,
     markedSkorrelAllPageContent},
    {"Zrvk:KIV_SelectAllDoc_Content", 102, execSeamAllDocContent, enableFrontDocUsable,
     markedSkorrelAllDocContent},
    {"Zrvk:KIV_SelectAllDoc_Bookmarks", 26, execSeamBookmarks, enableSkorrelAllDocBookmarks,
     markedFalse},
    {"Zrvk:KIV_SelectAllDoc_XMP", 27, execSeamXMP, enableFrontDocUsable,
     markedSkorrelAllDocXMP},
    kSep,
    {"Zrvk:KIV_Topdown_Submenu", 132, nullptr, nullptr, nullptr, kTopdown, "Zrvk:KIV_topdown"},
    {"Zrvk:KIV_Options", 12, execSessionCommand, enableTrue, markedFalse},
    kEnd,
};

const ItemDesc kRightClick[] = {
    {"Zrvk:KIV_RC_Find", 10, execSessionCommand, enableFrontDocUsable, markedFalse},
    {"Zrvk:KIV_RC_Copy", 11, execSessionCommand, enableSkorrel, markedFalse},
    {"Zrvk:KIV_DeselectAll_Markup_Block", 64, execSessionCommand, enableSkorrel, markedFalse},
    kSep,
    {"Zrvk:KIV_SelectAllPage_Content", 101, execSeamPageContent, enableFrontDocUsable,
     markedSkorrelAllPageContent},
    {"Zrvk:KIV_SelectAllDoc_Content", 102, execSeamAllDocContent, enableFrontDocUsable,
     markedSkorrelAllDocContent},
    {"Zrvk:KIV_SelectAllDoc_Bookmarks", 26, execSeamBookmarks, enableSkorrelAllDocBookmarks,
     markedFalse},
    {"Zrvk:KIV_SelectAllDoc_XMP", 27, execSeamXMP, enableFrontDocUsable,
     markedSkorrelAllDocXMP},
    {"Zrvk:KIV_RC_ImageProperty", 108, execSessionCommand, enableKIVImageProperty, nullptr},
    kSep,
    {"Zrvk:KIV_Output_Submenu", 96, nullptr, nullptr, nullptr, kOutput, "Zrvk:KIV_Output"},
    kSep,
    {"Zrvk:KIV_RC_EmptyClipboard", 58, execKIVEmptyClipboard, enableTrue, nullptr},
    kSep,
    {"Zrvk:KIV_Topdown_Submenu", 132, nullptr, nullptr, nullptr, kTopdown, "Zrvk:KIV_topdown"},
    {"Zrvk:KIV_RC_Options", 12, execSessionCommand, enableTrue, markedFalse},
    kEnd,
};

template <class F> F cb(F f)
{
    return f == nullptr ? nullptr
                        : kh::from_proc<F>(gHost.core->callback_create(gExtensionID, kh::to_proc(f)));
}

void set_procs(kh::MenuItem item, kh::ExecuteProc e, kh::ComputeEnabledProc en,
               kh::ComputeMarkedProc m)
{
    if (e != nullptr)
        gHost.av->item_set_execute(item, cb(e), nullptr);
    if (en != nullptr)
        gHost.av->item_set_enabled(item, cb(en), nullptr);
    if (m != nullptr)
        gHost.av->item_set_marked(item, cb(m), nullptr);
}

void add_items(kh::Menu menu, const ItemDesc *items)
{
    for (const ItemDesc *d = items; d->title != -1; ++d) {
        if (d->name == nullptr) {
            AddSeparatorMenuItem(menu);
            continue;
        }
        kh::Menu sub = nullptr;
        if (d->submenu != nullptr) {
            sub = Service.MenuNew(Service.GetStringByID(d->title), d->submenuName, gExtensionID);
            add_items(sub, d->submenu);
        }
        kh::MenuItem item = Service.MenuItemNew(Service.GetStringByID(d->title), d->name, sub,
                                                true, 0, 0, nullptr, gExtensionID);
        set_procs(item, d->exec, d->enabled, d->marked);
        gHost.av->menu_add_item(menu, item, kAtEnd);
        gHost.av->item_release(item);
        if (sub != nullptr)
            gHost.av->menu_release(sub);
    }
}

// ---- the text tool and the selection server ---------------------------------------------------

kh::Atom ToolGetType(kh::Tool *) { return g.atSkorrelTool; }
void SetSkorrelEditMenu(bool on);
void ToolActivate(kh::Tool *, bool)
{
    if (FrontDoc() == nullptr)
        return;
    SetSkorrelEditMenu(true);
}
void ToolDeactivate(kh::Tool *)
{
    if (kh::AVDoc d = FrontDoc()) {
        SetSkorrelEditMenu(false);
        gHost.av->doc_clear_selection(d, true);
    }
    CleanClipboard();
}
bool ToolAdjustCursor(kh::Tool *, kh::PageView view, int, int)
{
    if (view != nullptr && gHost.av->view_doc(view) != nullptr)
        gHost.av->set_cursor(1000);
    return true;
}
bool ToolDoClick(kh::Tool *, kh::PageView, int, int, int, int) { return true; }
bool ToolDoRightClick(kh::Tool *, kh::PageView view, int x, int y, int)
{
    if (g.avRClickMenu != nullptr)
        gHost.av->menu_popup(g.avRClickMenu, view, x, y, true, 0);
    return true;
}
bool ToolDoKeyDown(kh::Tool *, int, int)
{
    if (kh::AVDoc d = FrontDoc())
        gHost.av->doc_page_view(d);
    return false;
}
void ToolDoLeave(kh::Tool *, kh::PageView) { gHost.av->set_cursor(0); }

kh::Tool avSkorrelTool{};

kh::Atom SelGetType() { return g.atSkorrelSelection; }
void SelNothing(kh::AVDoc, void *, bool) {}
bool SelCanSelectAll(kh::AVDoc, void *) { return enableFrontDocUsable(nullptr); }
void SelSelectAll(kh::AVDoc, void *) {}
bool SelFalse(kh::AVDoc, void *) { return false; }
bool SelCopy(kh::AVDoc, void *) { return true; }
bool SelShowMenu(kh::AVDoc, void *, int, int)
{
    gHost.av->alert_note("Menu?");
    return true;
}
void SelShowSelection(kh::AVDoc, void *) {}

kh::SelectionServer avSkorrelSelectionServer{};

void SetSkorrelEditMenu(bool on)
{
    if (g.avEditMenu == nullptr)
        return;
    try {
        for (const SkorrelMenuItem &p : g.editMenuArray) {
            if (p.host == nullptr || p.own == nullptr)
                continue;
            kh::MenuItem out = on ? p.host : p.own;
            kh::MenuItem in = on ? p.own : p.host;
            int index = gHost.av->menu_item_index(g.avEditMenu, out);
            if (index < 0)
                continue;
            gHost.av->item_remove(out);
            gHost.av->menu_add_item(g.avEditMenu, in, index);
        }
    } catch (const kh::HostError &e) {
        Service.ExceptionAlert("SetSkorrelEditMenu", e);
    }
}

} // namespace

bool IsSkorrelToolActive()
{
    kh::Tool *t = gHost.av->app_active_tool();
    return t != nullptr && t->get_type(t) == g.atSkorrelTool;
}

void AddSeparatorMenuItem(kh::Menu menu)
{
    kh::MenuItem item =
        Service.MenuItemNew("-", "Zrvk:Separator", nullptr, true, 0, 0, nullptr, gExtensionID);
    gHost.av->menu_add_item(menu, item, kAtEnd);
    gHost.av->item_release(item);
}

void InitEditMenu(kh::Menubar menubar)
{
    g.editMenuArray.clear();
    struct EditDesc {
        const char *host, *own;
        int title;
        char shortcut;
        int flags;
        kh::ExecuteProc e;
        kh::ComputeEnabledProc en;
    };
    static const EditDesc descs[] = {
        {"Copy", "Zrvk:KIV_Copy", 11, 'c', 2, execSessionCommand, enableSkorrel},
        {"Find", "Zrvk:Find_Skorrel", 10, 0, 0, execSessionCommand, enableFrontDocUsable},
        {"SelectAll", "Zrvk:KIV_SelectAllDoc_Content", 102, 0, 0, execSessionCommand,
         enableFrontDocUsable},
        {"DeselectAll", "Zrvk:KIV_DeselectAll_Markup_Block", 64, 0, 0, execSessionCommand,
         enableSkorrel},
    };
    auto make = [](kh::MenuItem host, const EditDesc &d) {
        SkorrelMenuItem pair{nullptr, nullptr};
        if (host != nullptr) {
            pair.host = host;
            pair.own = Service.MenuItemNew(Service.GetStringByID(d.title), d.own, nullptr, true,
                                           d.shortcut, d.flags, nullptr, gExtensionID);
            set_procs(pair.own, d.e, d.en, markedFalse);
        }
        g.editMenuArray.push_back(pair);
    };
    make(gHost.av->menubar_acquire_item(menubar, descs[0].host), descs[0]);
    g.avEditMenu = gHost.av->menubar_acquire_menu(menubar, "Edit");
    if (g.avEditMenu != nullptr)
        for (int i = 1; i < 4; ++i)
            make(gHost.av->menubar_acquire_item(menubar, descs[i].host), descs[i]);
}

void ReleaseEditMenu()
{
    for (SkorrelMenuItem &p : g.editMenuArray) {
        if (p.host != nullptr)
            gHost.av->item_release(p.host);
        if (p.own != nullptr)
            gHost.av->item_release(p.own);
    }
    g.editMenuArray.clear();
    if (g.avEditMenu != nullptr) {
        gHost.av->menu_release(g.avEditMenu);
        g.avEditMenu = nullptr;
    }
}

void BuildPluginSubmenu(kh::Menu extensions)
{
    kh::Menu sub = Service.MenuNew(Service.GetStringByID(2), "Zrvk:KIV", gExtensionID);
    try {
        add_items(sub, kSubmenu);
        kh::MenuItem item = Service.MenuItemNew(Service.GetStringByID(2), "Zrvk:KIV_Submenu", sub,
                                                true, 0, 0, nullptr, gExtensionID);
        gHost.av->menu_add_item(extensions, item, kAtEnd);
        gHost.av->item_release(item);
    } catch (...) {
        gHost.av->menu_release(sub);
        throw;
    }
    gHost.av->menu_release(sub);
}

void AddAboutAndHelp(kh::Menubar menubar, kh::Menu &held)
{
    struct HelpDesc {
        const char *menu, *name;
        int title;
        kh::ExecuteProc e;
    };
    static const HelpDesc descs[] = {
        {"AboutExtensions", "Zrvk:KIV_about", 2, execAboutSkorrel},
        {"UsingExtensions", "Zrvk:KIVplugin_help", 7, execHelpSkorrel},
        {"UsingExtensions", "Zrvk:KIV_help", 8, execKIVHelpSkorrel},
    };
    for (const HelpDesc &d : descs) {
        held = gHost.av->menubar_acquire_menu(menubar, d.menu);
        if (held == nullptr)
            continue;
        kh::MenuItem item = Service.MenuItemNew(Service.GetStringByID(d.title), d.name, nullptr,
                                                false, 0, 0, nullptr, gExtensionID);
        gHost.av->item_set_execute(item, cb(d.e), nullptr);
        gHost.av->menu_add_item(held, item, kAtEnd);
        gHost.av->item_release(item);
        gHost.av->menu_release(held);
        held = nullptr;
    }
}

void BuildToolButton()
{
    kh::Toolbar toolbar = gHost.av->app_toolbar();
    const char *anchorName = nAdobeMajorVersion == 10 ? "endToolsGroup" : "SelectGraphics";
    kh::ToolButton anchor =
        gHost.av->toolbar_button_by_name(toolbar, gHost.core->atom_from_string(anchorName));
    g.toolButton = gHost.av->button_new(gHost.core->atom_from_string("Zrvk:KIVTool"),
                                        kToolIconXpm, true, false);
    gHost.av->button_set_execute(g.toolButton, cb(execSkorrelTool), nullptr);
    gHost.av->button_set_enabled(g.toolButton, cb(enableSkorrelTool), nullptr);
    gHost.av->button_set_marked(g.toolButton, cb(markedSkorrelTool), nullptr);
    gHost.av->button_set_help(g.toolButton, Service.GetStringByID(62));
    if (nAdobeMajorVersion == 10) {
        ScopedText label(gHost.asx->text_from_utf8(Service.GetStringByID(63)));
        gHost.av->button_set_label(g.toolButton, label.get(), 800);
    }
    gHost.av->toolbar_add_button(toolbar, g.toolButton, false, anchor);
    gHost.av->toolbar_update_states(toolbar);
}

void InitRClickMenu(kh::Menu menu) { add_items(menu, kRightClick); }

void InitializeTool()
{
    avSkorrelTool.size = sizeof avSkorrelTool;
    avSkorrelTool.get_type = cb(ToolGetType);
    avSkorrelTool.activate = cb(ToolActivate);
    avSkorrelTool.deactivate = cb(ToolDeactivate);
    avSkorrelTool.adjust_cursor = cb(ToolAdjustCursor);
    avSkorrelTool.do_click = cb(ToolDoClick);
    avSkorrelTool.do_right_click = cb(ToolDoRightClick);
    avSkorrelTool.do_key_down = cb(ToolDoKeyDown);
    avSkorrelTool.do_leave = cb(ToolDoLeave);
    gHost.av->app_register_tool(&avSkorrelTool);
}

void InitializeSelectionServer()
{
    auto &s = avSkorrelSelectionServer;
    s.size = sizeof s;
    s.get_type = cb(SelGetType);
    s.getting_selection = cb(SelNothing);
    s.losing_selection = cb(SelNothing);
    s.can_select_all = cb(SelCanSelectAll);
    s.select_all = cb(SelSelectAll);
    s.can_copy = cb(SelFalse);
    s.copy = cb(SelCopy);
    s.can_delete = cb(SelFalse);
    s.can_cut = cb(SelFalse);
    s.can_paste = cb(SelFalse);
    s.show_menu = cb(SelShowMenu);
    s.show_selection = cb(SelShowSelection);
    gHost.av->app_register_selection_server(&s);
}

void DrawSkorrel(kh::PageView, const kh::DevRect &, void *document)
{
    // draws the selection of the document's active storage; no storage without the session
    if (document == nullptr || Session == nullptr || !IsSkorrelToolActive())
        return;
}

} // namespace kivplugin
