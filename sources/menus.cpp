// Menu items and the toolbar button: their names, titles, order and procedures.
#include "menus.h"

#include "commands.h"
#include "service.h"
#include "xrc_resources.h"

namespace kivplugin
{
namespace
{

// The position passed to menu_add_item for items that go last, so tables are added in the order of
// their rows.
constexpr int kAtEnd = 9999;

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

// Separator and end row both have a null name, so only the title tells them apart: add_items stops
// at -1 and tests that before looking at the name. Every table must finish with kEnd, or the walk
// runs past the array.
constexpr ItemDesc kSep{nullptr, 0, nullptr, nullptr, nullptr};
constexpr ItemDesc kEnd{nullptr, -1, nullptr, nullptr, nullptr};

// Fills the exec, enabled and marked fields of a row in that order. KIV_PROCS(Skorrel) becomes
// execSkorrel, enableSkorrel, markedSkorrel, so a command used here needs all three functions; a
// command without a marked procedure is written out with nullptr instead.
#define KIV_PROCS(cmd) exec##cmd, enable##cmd, marked##cmd

const ItemDesc kTopdown[] = {
    {"Zrvk:KIV_TopdownOutput", kUiTopDownOutput, KIV_PROCS(KIVTopdownOutput)},
    {"Zrvk:KIV_TopdownInput", kUiTopDownInput, KIV_PROCS(KIVTopdownInput)},
    kEnd,
};
const ItemDesc kOutput[] = {
    {"Zrvk:KIV_Output_KIVML", kUiKIVMLOutput, KIV_PROCS(SkorrelOutputKIVML)},
    {"Zrvk:KIV_Output_Images", kUiImageFiles, KIV_PROCS(SkorrelOutputImages)},
    {"Zrvk:KIV_Output_Unicode", kUiPlainUnicodeText, KIV_PROCS(SkorrelOutputUnicodeText)},
    kEnd,
};

// The row that opens a submenu has no procedures of its own. Its kTopdown table is also used by
// the right-click menu, so a change there shows in both places.
const ItemDesc kSubmenu[] = {
    {"Zrvk:KIV_Tool", kUiToolMenuItem, KIV_PROCS(SkorrelTool)},
    {"Zrvk:KIV_Find", kUiFindTitle, KIV_PROCS(SkorrelFind)},
    {"Zrvk:KIV_Copy", kUiCopyMenuItem, KIV_PROCS(Skorrel)},
    kSep,
    {"Zrvk:KIV_SelectPage_Content", kUiCopyPage, KIV_PROCS(SkorrelAllPageContent)},
    {"Zrvk:KIV_SelectAllDoc_Content", kUiCopyAllPages, KIV_PROCS(SkorrelAllDocContent)},
    {"Zrvk:KIV_SelectAllDoc_Bookmarks", kUiCopyBookmarks, KIV_PROCS(SkorrelAllDocBookmarks)},
    {"Zrvk:KIV_SelectAllDoc_XMP", kUiCopyMetadata, KIV_PROCS(SkorrelAllDocXMP)},
    kSep,
    {"Zrvk:KIV_Topdown_Submenu", kUiTopDown, nullptr, nullptr, nullptr, kTopdown,
     "Zrvk:KIV_topdown"},
    {"Zrvk:KIV_Options", kUiConfigurationMenuItem, KIV_PROCS(SkorrelOptions)},
    kEnd,
};

const ItemDesc kRightClick[] = {
    {"Zrvk:KIV_RC_Find", kUiFindTitle, KIV_PROCS(SkorrelFind)},
    {"Zrvk:KIV_RC_Copy", kUiCopyMenuItem, KIV_PROCS(Skorrel)},
    {"Zrvk:KIV_DeselectAll_Markup_Block", kUiDeselectAll, KIV_PROCS(SkorrelDeselectAll)},
    kSep,
    {"Zrvk:KIV_SelectAllPage_Content", kUiCopyPage, KIV_PROCS(SkorrelAllPageContent)},
    {"Zrvk:KIV_SelectAllDoc_Content", kUiCopyAllPages, KIV_PROCS(SkorrelAllDocContent)},
    {"Zrvk:KIV_SelectAllDoc_Bookmarks", kUiCopyBookmarks, KIV_PROCS(SkorrelAllDocBookmarks)},
    {"Zrvk:KIV_SelectAllDoc_XMP", kUiCopyMetadata, KIV_PROCS(SkorrelAllDocXMP)},
    {"Zrvk:KIV_RC_ImageProperty", kUiImageProperties, execKIVImageProperty, enableKIVImageProperty,
     nullptr},
    kSep,
    {"Zrvk:KIV_Output_Submenu", kUiOutput, nullptr, nullptr, nullptr, kOutput, "Zrvk:KIV_Output"},
    kSep,
    {"Zrvk:KIV_RC_EmptyClipboard", kUiEmptyClipboard, execKIVEmptyClipboard,
     enableKIVEmptyClipboard, nullptr},
    kSep,
    {"Zrvk:KIV_Topdown_Submenu", kUiTopDown, nullptr, nullptr, nullptr, kTopdown,
     "Zrvk:KIV_topdown"},
    {"Zrvk:KIV_RC_Options", kUiConfigurationMenuItem, KIV_PROCS(SkorrelOptions)},
    kEnd,
};

// Wraps a plug-in function in a callback the host creates for this extension. The casts go through
// the generic procedure type and back, so the result keeps the signature the setter expects; null
// stays null.
template <class F> F cb(F f)
{
    return f == nullptr
               ? nullptr
               : kh::from_proc<F>(gHost.core->callback_create(gExtensionID, kh::to_proc(f)));
}

// A null procedure leaves that setter uncalled, so the item keeps whatever the host does by
// default for it. Submenu rows pass three nulls.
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

// Appends a table's rows to a menu, calling itself for rows with a submenu. Nesting is therefore
// bounded only by the tables, which must not refer back to themselves.
void add_items(kh::Menu menu, const ItemDesc *items)
{
    for (const ItemDesc *d = items; d->title != -1; ++d) {
        if (d->name == nullptr) {
            AddSeparatorMenuItem(menu);
            continue;
        }
        kh::Menu sub = nullptr;
        if (d->submenu != nullptr) {
            // The submenu is created and filled first because MenuItemNew takes it as an argument;
            // for plain rows sub stays null.
            sub = Service.MenuNew(Service.GetStringByID(d->title), d->submenuName, gExtensionID);
            add_items(sub, d->submenu);
        }
        kh::MenuItem item = Service.MenuItemNew(Service.GetStringByID(d->title), d->name, sub, true,
                                                0, 0, nullptr, gExtensionID);
        set_procs(item, d->exec, d->enabled, d->marked);
        gHost.av->menu_add_item(menu, item, kAtEnd);
        // Gives up the references obtained by creating the item and its submenu, now that the item
        // hangs in the menu. Neither handle may be used after this.
        gHost.av->item_release(item);
        if (sub != nullptr)
            gHost.av->menu_release(sub);
    }
}

} // namespace

// Swaps the host's Edit items for the plug-in's own, or back again, using the pairs InitEditMenu
// stored. Both items of a pair stay referenced in editMenuArray, so the one outside the menu can
// return later.
void SetSkorrelEditMenu(bool on)
{
    if (g.avEditMenu == nullptr)
        return;
    try {
        for (const SkorrelMenuItem &p : g.editMenuArray) {
            // A pair lacking either half has nothing to swap with.
            if (p.host == nullptr || p.own == nullptr)
                continue;
            kh::MenuItem out = on ? p.host : p.own;
            kh::MenuItem in = on ? p.own : p.host;
            // The position must be read before the removal, while the item still has one. With
            // Copy at index 3, its replacement goes in at 3 and the items after it keep their
            // places.
            int index = gHost.av->menu_item_index(g.avEditMenu, out);
            // The outgoing item is not in the menu, for instance because this state is already
            // set, so repeating a call with the same value changes nothing.
            if (index < 0)
                continue;
            gHost.av->item_remove(out);
            gHost.av->menu_add_item(g.avEditMenu, in, index);
        }
    } catch (const kh::HostError &e) {
        // Pairs exchanged before the error stay exchanged, and the rest are skipped.
        Service.ExceptionAlert("SetSkorrelEditMenu", e);
    }
}

// Compares the active tool's type with the plug-in's tool atom; no active tool counts as false.
bool IsSkorrelToolActive()
{
    kh::Tool *t = gHost.av->app_active_tool();
    return t != nullptr && t->get_type(t) == g.atSkorrelTool;
}

// Every separator carries the same item name, so a single one cannot be told apart by name.
void AddSeparatorMenuItem(kh::Menu menu)
{
    kh::MenuItem item =
        Service.MenuItemNew("-", "Zrvk:Separator", nullptr, true, 0, 0, nullptr, gExtensionID);
    gHost.av->menu_add_item(menu, item, kAtEnd);
    gHost.av->item_release(item);
}

// Pairs four host items with newly made plug-in items, keeping references to both. Nothing visible
// changes here; the own items enter the menu through SetSkorrelEditMenu.
void InitEditMenu(kh::Menubar menubar)
{
    // This only forgets the pairs and releases nothing, so a repeated call has to come after
    // ReleaseEditMenu.
    g.editMenuArray.clear();
    struct EditDesc {
        const char *host, *own;
        int title;
        char shortcut;
        int flags;
        kh::ExecuteProc e;
        kh::ComputeEnabledProc en;
        kh::ComputeMarkedProc m;
    };
    static const EditDesc descs[] = {
        {"Copy", "Zrvk:KIV_Copy", kUiCopyMenuItem, 'c', 2, KIV_PROCS(Skorrel)},
        {"Find", "Zrvk:Find_Skorrel", kUiFindTitle, 0, 0, KIV_PROCS(SkorrelFind)},
        {"SelectAll", "Zrvk:KIV_SelectAllDoc_Content", kUiCopyAllPages, 0, 0,
         KIV_PROCS(SkorrelAllDocContent)},
        {"DeselectAll", "Zrvk:KIV_DeselectAll_Markup_Block", kUiDeselectAll, 0, 0,
         KIV_PROCS(SkorrelDeselectAll)},
    };
    auto make = [](kh::MenuItem host, const EditDesc &d) {
        SkorrelMenuItem pair{nullptr, nullptr};
        if (host != nullptr) {
            pair.host = host;
            pair.own = Service.MenuItemNew(Service.GetStringByID(d.title), d.own, nullptr, true,
                                           d.shortcut, d.flags, nullptr, gExtensionID);
            set_procs(pair.own, d.e, d.en, d.m);
        }
        // Pushed even when the host lacks the item, as a pair of nulls, so the array positions
        // keep matching descs.
        g.editMenuArray.push_back(pair);
    };
    // Copy is looked up whether or not there is an Edit menu; the other three are looked up only
    // when one was found. Without it the array holds just the first pair.
    make(gHost.av->menubar_acquire_item(menubar, descs[0].host), descs[0]);
    g.avEditMenu = gHost.av->menubar_acquire_menu(menubar, "Edit");
    if (g.avEditMenu != nullptr)
        for (int i = 1; i < 4; ++i)
            make(gHost.av->menubar_acquire_item(menubar, descs[i].host), descs[i]);
}

// Gives back the references taken by InitEditMenu. Clearing the array and the menu pointer makes a
// second call harmless and turns later calls of SetSkorrelEditMenu into no-ops.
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
    kh::Menu sub =
        Service.MenuNew(Service.GetStringByID(kUiPluginMenuItem), "Zrvk:KIV", gExtensionID);
    // The submenu's creation reference has to be released on both ways out: here before an error
    // is passed on to the caller, and below after success.
    try {
        add_items(sub, kSubmenu);
        kh::MenuItem item =
            Service.MenuItemNew(Service.GetStringByID(kUiPluginMenuItem), "Zrvk:KIV_Submenu", sub,
                                true, 0, 0, nullptr, gExtensionID);
        gHost.av->menu_add_item(extensions, item, kAtEnd);
        gHost.av->item_release(item);
    } catch (...) {
        gHost.av->menu_release(sub);
        throw;
    }
    gHost.av->menu_release(sub);
}

// The caller's held names the menu acquired but not yet released. If a host call raises midway, it
// still points to that menu, so the caller can release it; after a normal return it is null.
void AddAboutAndHelp(kh::Menubar menubar, kh::Menu &held)
{
    struct HelpDesc {
        const char *menu, *name;
        int title;
        kh::ExecuteProc e;
    };
    static const HelpDesc descs[] = {
        {"AboutExtensions", "Zrvk:KIV_about", kUiPluginMenuItem, execAboutSkorrel},
        {"UsingExtensions", "Zrvk:KIVplugin_help", kUiPluginHelpMenuItem, execHelpSkorrel},
        {"UsingExtensions", "Zrvk:KIV_help", kUiHelpMenuItem, execKIVHelpSkorrel},
    };
    for (const HelpDesc &d : descs) {
        held = gHost.av->menubar_acquire_menu(menubar, d.menu);
        // A host without this menu just misses the entry; the remaining rows are still tried.
        if (held == nullptr)
            continue;
        kh::MenuItem item = Service.MenuItemNew(Service.GetStringByID(d.title), d.name, nullptr,
                                                false, 0, 0, nullptr, gExtensionID);
        gHost.av->item_set_execute(item, cb(d.e), nullptr);
        gHost.av->menu_add_item(held, item, kAtEnd);
        gHost.av->item_release(item);
        gHost.av->menu_release(held);
        // Cleared right after the release, so the caller does not release the same reference
        // twice.
        held = nullptr;
    }
}

// Creates the button, gives it its callbacks and texts, and only then adds it to the toolbar, so
// it is complete when the host first shows it.
void BuildToolButton()
{
    kh::Toolbar toolbar = gHost.av->app_toolbar();
    // The button is placed relative to an existing one, whose name depends on the host's major
    // version: 10 uses the first name, any other version the second.
    const char *anchorName = nAdobeMajorVersion == 10 ? "endToolsGroup" : "SelectGraphics";
    kh::ToolButton anchor =
        gHost.av->toolbar_button_by_name(toolbar, gHost.core->atom_from_string(anchorName));
    g.toolButton = gHost.av->button_new(gHost.core->atom_from_string("Zrvk:KIVTool"), kToolIconXpm,
                                        true, false);
    gHost.av->button_set_execute(g.toolButton, cb(execSkorrelTool), nullptr);
    gHost.av->button_set_enabled(g.toolButton, cb(enableSkorrelTool), nullptr);
    gHost.av->button_set_marked(g.toolButton, cb(markedSkorrelTool), nullptr);
    gHost.av->button_set_help(g.toolButton, Service.GetStringByID(kUiAboutFind));
    // The label is set only for version 10. Its text object lives until the end of this block,
    // past the call that uses it.
    if (nAdobeMajorVersion == 10) {
        ScopedText label(gHost.asx->text_from_utf8(Service.GetStringByID(kUiAboutExtract)));
        gHost.av->button_set_label(g.toolButton, label.get(), 800);
    }
    gHost.av->toolbar_add_button(toolbar, g.toolButton, false, anchor);
    // Asks for the button states after the add, so that the new button is included.
    gHost.av->toolbar_update_states(toolbar);
}

// The menu comes from the caller and is not released here; the rows go after whatever it already
// contains.
void InitRClickMenu(kh::Menu menu) { add_items(menu, kRightClick); }

} // namespace kivplugin
