// The plug-in's menus and toolbar button as the host sees them, and the globals they share with
// the tool.
#ifndef KIVPLUGIN_MENUS_H
#define KIVPLUGIN_MENUS_H

#include "host.h"

#include <vector>

namespace kivplugin
{

struct SkorrelMenuItem {
    kh::MenuItem host; // the host's own item
    kh::MenuItem own;  // the plug-in's item that stands in for it
};

struct Globals {
    kh::Atom atSkorrelExtension = 0, atSkorrel = 0, atSkorrelTool = 0, atSkorrelSelection = 0;
    kh::ToolButton toolButton = nullptr;
    kh::Menu avRClickMenu = nullptr;
    kh::Menu avEditMenu = nullptr;
    std::vector<SkorrelMenuItem> editMenuArray;
    kh::DrawProc drawSkorrelProc = nullptr;
    bool bSetDrawProc = false;
};
extern Globals g;

void InitEditMenu(kh::Menubar menubar);
void ReleaseEditMenu();
void AddSeparatorMenuItem(kh::Menu menu);
// The plug-in submenu, appended to `extensions` through its submenu item.
void BuildPluginSubmenu(kh::Menu extensions);
// About and Help items; `held` is the menu held at a moment, for release on a host error.
void AddAboutAndHelp(kh::Menubar menubar, kh::Menu &held);
void BuildToolButton();
void InitRClickMenu(kh::Menu menu);
// Swaps the plug-in's Edit items in (on) or the host's back (off).
void SetSkorrelEditMenu(bool on);
bool IsSkorrelToolActive();

} // namespace kivplugin

#endif
