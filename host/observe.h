// The window's observation log for the window tests: where widgets lie on the screen, the items
// of an open menu, the toplevel windows shown and hidden with the texts of each dialog, and where
// typed keys go. The lines go to the event log; the viewer decides nothing from them.
#ifndef KIVHOST_OBSERVE_H
#define KIVHOST_OBSERVE_H

#include <gtk/gtk.h>
#include <string>

namespace kivhost
{

// Where a widget lies on the screen (root coordinates) and its size; false when it is not shown.
bool root_rect(GtkWidget *w, int &x, int &y, int &wd, int &ht);
// "geometry WHAT X Y W H".
void log_geometry_line(const std::string &what, int x, int y, int w, int h);
// The same for a widget, when it is shown.
void log_widget_geometry(const std::string &what, GtkWidget *w);
// "geometry view X Y W H zoom=Z page=N": the page on the screen, its zoom and number (1-based).
void log_view_geometry(int x, int y, int w, int h, double zoom, int page);
// Each time the menu maps, once it is laid out, its items ("geometry menu-item NAME X Y W H", or
// "popup-item" for a popup menu): the items that carry their host item as "kivhost-item".
void observe_menu(GtkWidget *menu, bool popup);
// "window-shown TITLE" for a toplevel window that has just mapped; once it is laid out, its texts
// ("dialog-size", "dialog-label" lines, then "dialog-done").
void log_window_shown(GtkWindow *w);
// From now on "window-hidden TITLE" for every toplevel window but the main one, and
// "keys TITLE TYPE" whenever the window with the keyboard or its focus widget changes.
// `mainWindow` points at the main window, null while there is none.
void observe_toplevels(GtkWidget *const *mainWindow);

} // namespace kivhost

#endif
