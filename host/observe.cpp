// The window's observation log: the lines the window tests read to find widgets on the screen,
// to know which windows are up and what they show, and where typed keys go.
#include "observe.h"

#include "model.h"

#include <cstdio>
#include <vector>

namespace kivhost
{

namespace
{

// Turns GTK events and widget positions into lines for logline. Menu items and dialog texts are
// not measured in the signal that reports the window but in a later main loop callback, once sizes
// are settled, and that callback holds a reference to its widget until it is finished. Hidden
// windows and keyboard focus are caught by emission hooks on the GTK classes, so windows need no
// registration of their own. Widget places are converted to screen coordinates by adding an offset
// inside a GdkWindow to that window's origin.
void on_menu_map(GtkWidget *menu, gpointer popup)
{
    // The items may not have their final sizes yet while the map signal runs, so the measuring
    // waits for an idle callback; Later carries what that callback needs.
    struct Later {
        GtkWidget *menu;
        bool popup;
    };
    // Keeps the menu alive until the idle source goes. The destroy function at the end of the call
    // drops this reference and frees Later, even if the source is removed before it ran.
    g_object_ref(menu);
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
            auto *l = static_cast<Later *>(p);
            GList *children = gtk_container_get_children(GTK_CONTAINER(l->menu));
            for (GList *c = children; c != nullptr; c = c->next) {
                auto *i =
                    static_cast<ItemObj *>(g_object_get_data(G_OBJECT(c->data), "kivhost-item"));
                GdkWindow *gw = gtk_widget_get_window(GTK_WIDGET(c->data));
                // A child with no host item has no name to log, and one that is unmapped or has no
                // GdkWindow has no place on the screen.
                if (i == nullptr || gw == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(c->data)))
                    continue;
                GtkAllocation a;
                gtk_widget_get_allocation(GTK_WIDGET(c->data), &a);
                int ox = 0, oy = 0;
                gdk_window_get_origin(gw, &ox, &oy);
                // The allocation counts from the GdkWindow the item is drawn in, so the origin is
                // added: origin 100 and a.x 4 give 104.
                log_geometry_line((l->popup ? "popup-item " : "menu-item ") + i->name, ox + a.x,
                                  oy + a.y, a.width, a.height);
            }
            // The list belongs to this callback, the widgets in it to the menu, so just the list
            // is freed.
            g_list_free(children);
            return G_SOURCE_REMOVE;
        },
        new Later{menu, popup != nullptr},
        [](gpointer p) {
            g_object_unref(static_cast<Later *>(p)->menu);
            delete static_cast<Later *>(p);
        });
}

// Appends the mapped labels below w in the order the containers visit them. An unmapped widget
// ends its branch, so labels on hidden pages are left out.
void collect_labels(GtkWidget *w, std::vector<GtkWidget *> &out, int depth)
{
    // The starting widget has depth 0, so depth 64 is still looked at and 65 is not; this bounds
    // the recursion.
    if (depth > 64 || !gtk_widget_get_mapped(w))
        return;
    if (GTK_IS_LABEL(w)) {
        out.push_back(w);
        return;
    }
    if (!GTK_IS_CONTAINER(w))
        return;
    // The callback is a plain C function and cannot capture, so its state goes through the
    // pointer. It may live on the stack because gtk_container_forall returns after the last child.
    struct Walk {
        std::vector<GtkWidget *> *out;
        int depth;
    } walk{&out, depth + 1};
    // Unlike gtk_container_foreach, this also visits a container's internal children.
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget *c, gpointer p) {
            auto *k = static_cast<Walk *>(p);
            collect_labels(c, *k->out, k->depth);
        },
        &walk);
}

// "dialog-size" (with the dialog's place on the screen) and "dialog-label" lines: each shown
// text of a dialog, where it lies in the dialog, and the size it needs (less clips it).
gboolean log_dialog_labels(gpointer p)
{
    GtkWidget *dw = GTK_WIDGET(p);
    // A dialog closed before the timer ran logs nothing, not even "dialog-done"; its reference is
    // still released below.
    if (gtk_widget_get_mapped(dw)) {
        std::vector<GtkWidget *> labels;
        collect_labels(dw, labels, 0);
        int ox = 0, oy = 0;
        if (GdkWindow *g = gtk_widget_get_window(dw))
            gdk_window_get_origin(g, &ox, &oy);
        const char *title = gtk_window_get_title(GTK_WINDOW(dw));
        const std::string named = quote(title != nullptr ? title : "");
        logline("dialog-size " + std::to_string(gtk_widget_get_allocated_width(dw)) + " " +
                std::to_string(gtk_widget_get_allocated_height(dw)) + " at " + std::to_string(ox) +
                " " + std::to_string(oy) + " " + named);
        for (GtkWidget *l : labels) {
            int x = 0, y = 0, minW = 0, natW = 0, minH = 0, natH = 0;
            gtk_widget_translate_coordinates(l, dw, 0, 0, &x, &y);
            int w = gtk_widget_get_allocated_width(l), h = gtk_widget_get_allocated_height(l);
            gtk_widget_get_preferred_width(l, &minW, &natW);
            // The height is asked for the width the label really got, so the rows of a wrapped
            // text are counted.
            gtk_widget_get_preferred_height_for_width(l, w, &minH, &natH);
            bool wraps = gtk_label_get_line_wrap(GTK_LABEL(l));
            // A wrapping label can shrink to its minimum width, while one that does not wrap needs
            // its natural width. An unwrapped label given 80 with a natural width of 120 logs 80
            // and "needs 120".
            logline("dialog-label " + std::to_string(x) + " " + std::to_string(y) + " " +
                    std::to_string(w) + " " + std::to_string(h) + " needs " +
                    std::to_string(wraps ? minW : natW) + " " + std::to_string(minH) + " " +
                    quote(gtk_label_get_text(GTK_LABEL(l))));
        }
        // the dialog's lines are complete: a test reads them once it sees this one
        logline("dialog-done " + named);
    }
    g_object_unref(dw);
    return G_SOURCE_REMOVE;
}

// An emission hook stays installed while it returns TRUE, so the early exits return TRUE as well;
// FALSE would end the logging for good.
gboolean on_any_unmap(GSignalInvocationHint *, guint n, const GValue *params, gpointer data)
{
    if (n < 1 || !G_VALUE_HOLDS_OBJECT(&params[0]))
        return TRUE;
    auto *o = static_cast<GObject *>(g_value_get_object(&params[0]));
    // The main window is read through the pointer on each call, since it may be set after the hook
    // was installed. While it is null nothing is logged.
    GtkWidget *main = *static_cast<GtkWidget *const *>(data);
    if (!GTK_IS_WINDOW(o) || GTK_WIDGET(o) == main || main == nullptr ||
        gtk_window_get_window_type(GTK_WINDOW(o)) != GTK_WINDOW_TOPLEVEL)
        return TRUE;
    const char *title = gtk_window_get_title(GTK_WINDOW(o));
    logline(std::string("window-hidden ") + quote(title != nullptr ? title : ""));
    return TRUE;
}

// Where typed keys go: the toplevel window that has the keyboard and its focus widget, logged
// as "keys TITLE TYPE" whenever either changes, so that a test types only once its field has
// the keys.
void log_keys(GtkWindow *w, GtkWidget *focus)
{
    const char *title = gtk_window_get_title(w);
    logline("keys " + quote(title != nullptr ? title : "") + " " +
            (focus != nullptr ? G_OBJECT_TYPE_NAME(focus) : "none"));
}

gboolean on_any_focus_in(GSignalInvocationHint *, guint n, const GValue *params, gpointer)
{
    if (n < 1 || !G_VALUE_HOLDS_OBJECT(&params[0]))
        return TRUE;
    auto *o = static_cast<GObject *>(g_value_get_object(&params[0]));
    // The hook sees focus events of other widgets too. Testing for a toplevel window leaves one
    // line for the window, with the focus widget it already has.
    if (GTK_IS_WINDOW(o) && gtk_window_get_window_type(GTK_WINDOW(o)) == GTK_WINDOW_TOPLEVEL)
        log_keys(GTK_WINDOW(o), gtk_window_get_focus(GTK_WINDOW(o)));
    return TRUE;
}

// Runs before the window takes the new focus widget: that one is the second parameter.
gboolean on_any_set_focus(GSignalInvocationHint *, guint n, const GValue *params, gpointer)
{
    if (n < 2 || !G_VALUE_HOLDS_OBJECT(&params[0]))
        return TRUE;
    auto *o = static_cast<GObject *>(g_value_get_object(&params[0]));
    // A focus change in a window without the keyboard is not logged here; on_any_focus_in reports
    // that window's focus widget when the keyboard arrives.
    if (!GTK_IS_WINDOW(o) || !gtk_window_has_toplevel_focus(GTK_WINDOW(o)))
        return TRUE;
    GObject *f = G_VALUE_HOLDS_OBJECT(&params[1])
                     ? static_cast<GObject *>(g_value_get_object(&params[1]))
                     : nullptr;
    log_keys(GTK_WINDOW(o), f != nullptr && GTK_IS_WIDGET(f) ? GTK_WIDGET(f) : nullptr);
    return TRUE;
}

} // namespace

// Adds the widget's offset in its toplevel to the toplevel's origin on the screen. On false the
// four results are left unset, so callers must not read them.
bool root_rect(GtkWidget *w, int &x, int &y, int &wd, int &ht)
{
    GtkWidget *top = gtk_widget_get_toplevel(w);
    GdkWindow *gw = gtk_widget_get_window(top);
    if (gw == nullptr || !gtk_widget_get_mapped(w))
        return false;
    int tx = 0, ty = 0, ox = 0, oy = 0;
    if (!gtk_widget_translate_coordinates(w, top, 0, 0, &tx, &ty))
        return false;
    gdk_window_get_origin(gw, &ox, &oy);
    x = ox + tx;
    y = oy + ty;
    wd = gtk_widget_get_allocated_width(w);
    ht = gtk_widget_get_allocated_height(w);
    return true;
}

void log_geometry_line(const std::string &what, int x, int y, int w, int h)
{
    logline("geometry " + what + " " + std::to_string(x) + " " + std::to_string(y) + " " +
            std::to_string(w) + " " + std::to_string(h));
}

void log_widget_geometry(const std::string &what, GtkWidget *w)
{
    int x, y, wd, ht;
    if (root_rect(w, x, y, wd, ht))
        log_geometry_line(what, x, y, wd, ht);
}

void log_view_geometry(int x, int y, int w, int h, double zoom, int page)
{
    char b[200];
    std::snprintf(b, sizeof b, "geometry view %d %d %d %d zoom=%.4f page=%d", x, y, w, h, zoom,
                  page);
    logline(b);
}

void observe_menu(GtkWidget *menu, bool popup)
{
    // The flag travels as the pointer itself: null for a menu, non-null for a popup, which is how
    // on_menu_map tests it.
    g_signal_connect(menu, "map", G_CALLBACK(on_menu_map), GINT_TO_POINTER(popup ? 1 : 0));
}

// The reference taken for the 300 ms timer passes to log_dialog_labels, which releases it, so the
// window may be closed in the meantime.
void log_window_shown(GtkWindow *w)
{
    const char *title = gtk_window_get_title(w);
    logline(std::string("window-shown ") + quote(title != nullptr ? title : ""));
    // once laid out, its texts are logged for the tests to read
    g_timeout_add(300, log_dialog_labels, g_object_ref(w));
}

// The hooks are never removed here, so what mainWindow points at must stay valid as long as GTK
// signals run. Calling this twice would log each event twice.
void observe_toplevels(GtkWidget *const *mainWindow)
{
    g_signal_add_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), 0, on_any_unmap,
                               const_cast<GtkWidget **>(mainWindow), nullptr);
    g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0,
                               on_any_focus_in, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("set-focus", GTK_TYPE_WINDOW), 0, on_any_set_focus,
                               nullptr, nullptr);
}

} // namespace kivhost
