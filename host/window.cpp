// kivhost's window front end: the host model in a GTK 3 window. Pages are rendered with
// poppler-glib and cairo, the plug-in's draw operations painted over them; the menu bar and
// toolbar are built from the model's menus and buttons; mouse and keys go to the active tool.
// Every call into the model is guarded: no C++ exception may cross a GTK frame. What the window
// tests read of it (geometry, windows shown, dialog texts, keys) is logged through observe.h.
#include "window.h"

#include "observe.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <poppler.h>
#include <string>
#include <vector>

namespace kivhost
{

namespace
{

// Tab::origin_x and origin_y place the page by this margin and apply_zoom adds it on both sides of
// the drawing area, so the three have to agree or clicks land beside what is drawn.
constexpr int kMargin = 12; // grey border around the page, device pixels
// These limits apply in full to a fixed zoom; a fitted zoom is held to the upper one only, since a
// very large page may need less than 0.1 to fit.
constexpr double kMinZoom = 0.1, kMaxZoom = 4.0;
// The cap wins over the chosen zoom: a page 20000 long is shown at no more than 30000 / 20000 =
// 1.5, even when 400% is picked.
constexpr double kMaxDeviceSide = 30000; // pixels of a page's longer side at any zoom
// The position in this table is the value passed to zoom_to and the row of the combo box. Rows 0
// and 1 are the two fits; the rest are read as numbers, so a new row goes after them and starts
// with its percentage.
const char *const kZoomChoices[] = {"Fit Width", "Fit Page", "50%",  "75%",  "100%",
                                    "125%",      "150%",     "200%", "300%", "400%"};
// A fitted mode computes the zoom anew whenever the scrolled window changes size; the fixed mode
// keeps the document's zoom through a resize.
enum ZoomMode { kZoomFixed, kZoomFitWidth, kZoomFitPage };

// Runs f and turns an exception into one log line named after what. The caller simply goes on
// afterwards, so code behind a safely call also runs after a failure and finds variables set
// inside f as far as f got.
template <class F> void safely(const char *what, F f)
{
    // HostError has its own handler first so that its error number reaches the log beside the
    // text.
    try {
        f();
    } catch (const HostError &e) {
        logline(std::string("host-error ") + what + " " + std::to_string(e.number()) + " " +
                quote(e.what()));
    } catch (const std::exception &e) {
        logline(std::string("error ") + what + " " + quote(e.what()));
    }
}

// The window's side of one open document: its widgets, its poppler document for rendering and its
// zoom mode. The tabs vector owns it through a unique_ptr, so its address stays the same when the
// vector grows; the signal handlers of its widgets hold that address.
struct Tab {
    DocObj *doc = nullptr;
    GtkWidget *scroll = nullptr, *area = nullptr, *label = nullptr;
    PopplerDocument *pdoc = nullptr;
    PopplerPage *ppage = nullptr;
    // The index ppage was loaded for. It starts at -1, which no page has, so the first call of
    // page() loads one.
    int ppageIndex = -1;
    ZoomMode mode = kZoomFitWidth;
    std::string renderError;
    // Filled at each painting and read by keep_clear, so it describes what was last painted and
    // not what the model holds now.
    std::vector<DevRect> inverted; // boxes of the inverted shapes of the last painting

    // Gives back the poppler references only. The widgets belong to the notebook they were added
    // to and have to be gone before the tab is, because their handlers point at it.
    ~Tab()
    {
        if (ppage != nullptr)
            g_object_unref(ppage);
        if (pdoc != nullptr)
            g_object_unref(pdoc);
    }
    // Keeps one poppler page at a time and swaps it when the document's current page has moved on.
    // The result is borrowed, and null when there is no poppler document or it yields no such
    // page; on_draw then paints renderError instead.
    PopplerPage *page()
    {
        if (pdoc == nullptr)
            return nullptr;
        if (ppageIndex != doc->currentPage) {
            if (ppage != nullptr)
                g_object_unref(ppage);
            ppage = poppler_document_get_page(pdoc, doc->currentPage);
            ppageIndex = doc->currentPage;
        }
        return ppage;
    }
    // Device size of the displayed page and its top left inside the drawing area.
    static double usable(double side) { return side > 0 && side < 1e12 ? side : 1; }
    // A side that is zero, negative, not a number or 1e12 and more counts as 1, so the size stays
    // finite and positive whatever the file says. A width of 612 at zoom 1.5 gives 918 pixels.
    double width() const { return usable(displayed_width(doc, doc->currentPage)) * doc->zoom; }
    double height() const { return usable(displayed_height(doc, doc->currentPage)) * doc->zoom; }
    // Centres the page in a wide area but never closer to the edge than the margin: an area of
    // 1000 with a page of 600 gives 200, with a page of 990 it gives 12 and not 5.
    int origin_x() const
    {
        int w = gtk_widget_get_allocated_width(area);
        return std::max(kMargin, static_cast<int>((w - width()) / 2));
    }
    // The page hangs from the top margin and is not centred vertically, so this needs no
    // allocation.
    int origin_y() const { return kMargin; }
};

// The link between the model H and GTK. The model reports through the overridden methods; what the
// person does goes the other way, from the signal handlers into model functions. Rebuilding and
// logging are put off with later(), and syncing and switching tell the handlers that a widget was
// changed by the program.
class WindowFront : public FrontEnd
{
  public:
    GtkWidget *win = nullptr, *vbox = nullptr, *menubar = nullptr, *toolbar = nullptr;
    GtkWidget *notebook = nullptr, *pageEntry = nullptr, *pageCount = nullptr, *zoomCombo = nullptr;
    GtkWidget *progressBox = nullptr, *progressBar = nullptr, *cancelButton = nullptr;
    GtkWidget *status = nullptr;
    GtkAccelGroup *accel = nullptr;
    std::vector<std::unique_ptr<Tab>> tabs;
    // The position of an entry in toolWidgets is the data of its click handler, so entries may not
    // be reordered while their widgets live. The Hand has a tool and no button, the Select button
    // has both, a plug-in's button has no tool.
    struct ToolWidget {
        GtkToolItem *item;
        ButtonObj *button; // null for the host's hand tool
        Tool *tool;        // the host tool it selects, if any
    };
    std::vector<ToolWidget> toolWidgets;
    int fixedToolItems = 0; // the host's own items at the toolbar's start
    // Source ids of the pending idle calls; a value other than 0 means one is already waiting,
    // which is how later() merges requests.
    guint menusIdle = 0, toolbarIdle = 0, clipboardIdle = 0, geometryIdle = 0, zoomIdle = 0;
    // GTK emits the same signals for a state set from code as for a click. The handlers return at
    // once while this is set, otherwise updating a button would press it.
    bool syncing = false;   // widget states set by the host, not the person
    // Needed around adding, removing and selecting notebook pages, which emit switch-page; without
    // it the handler would call set_front in the middle of the model's own change.
    bool switching = false; // notebook pages changed by the host

    // mouse
    bool buttonDown = false;
    // Set only while drag_rect waits for the button to come up. Drawing, motion and leaving the
    // area test it to know that a drag is on.
    GMainLoop *dragLoop = nullptr;
    Tab *dragTab = nullptr;
    // Left and top stay at the point of the press while right and bottom follow the pointer, so
    // the rectangle may be reversed; its users take the minimum and maximum.
    DevRect rubber{};
    // Set to 0 after a double click, so that a third quick press starts a new click and is not
    // counted as another double.
    guint32 lastPressTime = 0;
    // Far from any point near the page, so that the very first press finds no neighbour to pair
    // with.
    int lastPressX = -1000, lastPressY = -1000;
    bool panning = false;
    // Pointer position and scroll values at the start of a pan; each motion is computed from these
    // and not from the previous motion, so rounding does not add up.
    double panX = 0, panY = 0, panH = 0, panV = 0;

    // progress
    bool cancelled = false;
    // Stays 0 until the plug-in gives a duration; the bar then shows an empty fraction and nothing
    // is divided by it.
    long progressMax = 0;
    // Good for one window: dialog_answer sets it and on_any_map clears it on the next toplevel it
    // handles.
    bool centreNextDialog = false;
    bool quitting = false; // the plug-in is unloaded, the main loop ends

    // Null when no tab shows the document, for instance before doc_opened or after doc_closing, so
    // callers test the result.
    Tab *tab_of(DocObj *d)
    {
        for (auto &t : tabs)
            if (t->doc == d)
                return t.get();
        return nullptr;
    }
    Tab *front_tab() { return tab_of(H.front); }

    // ---- the front-end operations --------------------------------------------------------------

    int alert(int icon, const std::string &title, const std::string &message,
              const std::vector<std::string> &buttons, const char *&how) override
    {
        GtkMessageType type = icon == 0   ? GTK_MESSAGE_ERROR
                              : icon == 2 ? GTK_MESSAGE_WARNING
                              : icon == 3 ? GTK_MESSAGE_QUESTION
                                          : GTK_MESSAGE_INFO;
        // The message is passed as an argument of a "%s" format, so a percent sign in it is shown
        // as it is and not read as a conversion.
        GtkWidget *d = gtk_message_dialog_new(GTK_WINDOW(win), GTK_DIALOG_MODAL, type,
                                              GTK_BUTTONS_NONE, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(d), title.empty() ? "kivhost" : title.c_str());
        gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER_ON_PARENT);
        // Button k answers k + 1. GTK's own responses, such as closing the window, are negative,
        // so a result of 1 or more is surely one of these buttons.
        for (std::size_t k = 0; k < buttons.size(); ++k)
            gtk_dialog_add_button(GTK_DIALOG(d), buttons[k].c_str(), static_cast<int>(k + 1));
        gtk_dialog_set_default_response(GTK_DIALOG(d), 1);
        int r = gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
        how = "user";
        // closed without a button: the last one, the Cancel of a two-button alert
        return r >= 1 ? r : static_cast<int>(buttons.size());
    }
    void note(const std::string &message) override
    {
        GtkWidget *d = gtk_message_dialog_new(GTK_WINDOW(win), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                              GTK_BUTTONS_OK, "%s", message.c_str());
        gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER_ON_PARENT);
        gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
    }
    // kind is an index into the actions below: 0 opens, 1 saves, 2 picks a folder; no other value
    // may be passed. The result is empty when the person cancels and also when the choice has no
    // local file name.
    std::optional<std::string> file_dialog(int kind, const std::string &title,
                                           const std::string &initial, const std::string &filter,
                                           const char *&how, const std::string &folder) override
    {
        static const GtkFileChooserAction actions[] = {GTK_FILE_CHOOSER_ACTION_OPEN,
                                                       GTK_FILE_CHOOSER_ACTION_SAVE,
                                                       GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER};
        GtkWidget *d = gtk_file_chooser_dialog_new(
            title.empty() ? "Choose a file" : title.c_str(), GTK_WINDOW(win), actions[kind],
            "_Cancel", GTK_RESPONSE_CANCEL, kind == 1 ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT,
            nullptr);
        GtkFileChooser *fc = GTK_FILE_CHOOSER(d);
        // With a folder given, initial is taken as a bare file name; without one it may be a whole
        // path and is split below.
        if (kind == 1 && !folder.empty()) {
            gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
            gtk_file_chooser_set_current_folder(fc, folder.c_str());
            if (!initial.empty())
                gtk_file_chooser_set_current_name(fc, initial.c_str());
        } else if (kind == 1) {
            gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
            gchar *base = g_path_get_basename(initial.c_str());
            gchar *folder = g_path_get_dirname(initial.c_str());
            if (!initial.empty())
                gtk_file_chooser_set_current_name(fc, base);
            // g_path_get_dirname answers "." for a name without a folder, and the chooser then
            // keeps the folder it would open by itself. For "out/a.txt" the name is "a.txt" and
            // the folder "out".
            if (!initial.empty() && std::strcmp(folder, ".") != 0)
                gtk_file_chooser_set_current_folder(fc, folder);
            g_free(base);
            g_free(folder);
        }
        // The pattern serves as its own label, and "All files" lets the person get past it. The
        // chooser takes over both filters, so they are not released here.
        if (!filter.empty() && kind != 2) {
            GtkFileFilter *f = gtk_file_filter_new();
            gtk_file_filter_set_name(f, filter.c_str());
            gtk_file_filter_add_pattern(f, filter.c_str());
            gtk_file_chooser_add_filter(fc, f);
            GtkFileFilter *all = gtk_file_filter_new();
            gtk_file_filter_set_name(all, "All files");
            gtk_file_filter_add_pattern(all, "*");
            gtk_file_chooser_add_filter(fc, all);
        }
        std::optional<std::string> chosen;
        if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
            if (gchar *name = gtk_file_chooser_get_filename(fc)) {
                chosen = name;
                g_free(name);
            }
        }
        gtk_widget_destroy(d);
        how = "user";
        return chosen;
    }
    // No answer is prepared here: the empty result leaves the dialog to the person.
    std::optional<std::string> dialog_answer(const std::string &, const std::string &,
                                             const char *&how) override
    {
        how = "user";
        centreNextDialog = true; // the plug-in's dialog is centred on the window when it maps
        return std::nullopt;
    }

    // Lets GTK handle waiting events while the plug-in's code is running and the main loop is not.
    // It never blocks, and it stops after 1000 rounds so that a steady stream of events cannot
    // hold up the work. Handlers run inside this call, so state may have changed when it returns.
    void pump()
    {
        for (int k = 0; k < 1000 && gtk_events_pending(); ++k)
            gtk_main_iteration_do(FALSE);
    }
    // Resets the cancel flag and the maximum left by an earlier run before the box appears. The
    // pump lets the box be laid out, so that the Cancel button has its place when its geometry is
    // logged.
    void progress_begin() override
    {
        cancelled = false;
        progressMax = 0;
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progressBar), 0);
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progressBar), nullptr);
        gtk_widget_show_all(progressBox);
        // while the plug-in works only Cancel takes the person's clicks
        gtk_grab_add(cancelButton);
        pump();
        log_widget_geometry("cancel", cancelButton);
    }
    // The counterpart of progress_begin: as long as the grab stands, the rest of the window gets
    // no clicks, so every begin needs its end.
    void progress_end() override
    {
        gtk_grab_remove(cancelButton);
        gtk_widget_hide(progressBox);
    }
    void progress_duration(long n) override { progressMax = n; }
    void progress_value(long n) override
    {
        // A value of 30 out of 120 gives 0.25; a value beyond the maximum stays at 1.0.
        double f = progressMax > 0 ? std::clamp(double(n) / double(progressMax), 0.0, 1.0) : 0.0;
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progressBar), f);
        pump();
    }
    void progress_text(const std::string &t) override
    {
        gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(progressBar), TRUE);
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progressBar), t.c_str());
        pump();
    }
    // The click on Cancel can only arrive while events are handled, hence the pump before the flag
    // is read. Once set, the flag stays until the next progress_begin.
    bool cancel_requested() override
    {
        pump();
        return cancelled;
    }

    // A null name removes the widget's own cursor, and the one of the window around it shows
    // again. A widget that is not realized has no GdkWindow yet and is left alone.
    void set_window_cursor(GtkWidget *w, const char *name)
    {
        GdkWindow *gw = gtk_widget_get_window(w);
        if (gw == nullptr)
            return;
        GdkCursor *c =
            name != nullptr ? gdk_cursor_new_from_name(gdk_window_get_display(gw), name) : nullptr;
        // The GdkWindow keeps its own reference, so ours is given back right after.
        gdk_window_set_cursor(gw, c);
        if (c != nullptr)
            g_object_unref(c);
    }
    // The pump brings the cursor to the screen before the work that keeps the main loop from
    // running.
    void wait_cursor(bool on) override
    {
        set_window_cursor(win, on ? "wait" : nullptr);
        pump();
    }
    void set_cursor(int c) override
    {
        Tab *t = front_tab();
        if (t == nullptr)
            return;
        const char *name = c == kCursorArrow   ? "default"
                           : c == kCursorIBeam ? "text"
                           : c == kCursorWait  ? "wait"
                           : c == kCursorHand  ? "grab"
                           : c == kCursorGrab  ? "grabbing"
                                               : "crosshair";
        set_window_cursor(t->area, name);
    }
    // The rectangle is ignored and the whole area redrawn: on_draw paints the page and the
    // plug-in's operations anew each time. GTK merges requests made before the next frame.
    void invalidate(DocObj *d, const DevRect *) override
    {
        if (Tab *t = tab_of(d))
            gtk_widget_queue_draw(t->area);
    }
    void draw_now(DocObj *d) override
    {
        // the next frame paints it, with the draw procedures
        if (Tab *t = tab_of(d))
            gtk_widget_queue_draw(t->area);
    }
    // The rectangle is in device pixels of the page, so the page's origin is added for the scroll
    // bars. A pair of -1 leaves that direction as it is, and clamp_page moves only as far as
    // needed to bring the range into view.
    void scroll_to(DocObj *d, const DevRect &r) override
    {
        Tab *t = tab_of(d);
        if (t == nullptr)
            return;
        GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(t->scroll);
        if (r.left != -1 || r.right != -1)
            gtk_adjustment_clamp_page(gtk_scrolled_window_get_hadjustment(sw),
                                      t->origin_x() + r.left, t->origin_x() + r.right);
        if (r.top != -1 || r.bottom != -1)
            gtk_adjustment_clamp_page(gtk_scrolled_window_get_vadjustment(sw),
                                      t->origin_y() + r.top, t->origin_y() + r.bottom);
        later(geometryIdle, [](WindowFront *w) { w->log_geometry(); });
        // Only a rectangle with a real left and top is kept clear of floating windows. That
        // happens from the main loop, after the plug-in's call has returned and the view has its
        // new position.
        if (r.left != -1 && r.top != -1) {
            shownRect = r;
            shownDoc = d;
            later(clearIdle, [](WindowFront *w) { w->keep_clear(); });
        }
    }
    // The rectangle the plug-in asked to see (a find hit) is not left under a floating window
    // (the find dialog): such a window moves beside it.
    DevRect shownRect{};
    DocObj *shownDoc = nullptr;
    guint clearIdle = 0;
    void keep_clear();
    void popup(MenuObj *m, DocObj *, int, int) override;
    void menus_changed() override
    {
        // Put off so that a burst of changes costs one rebuild and the menu bar is not destroyed
        // inside the call that reports the change.
        later(menusIdle, [](WindowFront *w) { w->rebuild_menus(); });
    }
    void toolbar_changed() override
    {
        later(toolbarIdle, [](WindowFront *w) { w->rebuild_toolbar(); });
    }
    void clipboard_changed() override
    {
        later(clipboardIdle, [](WindowFront *w) { w->publish_clipboard(); });
    }
    bool drag_rect(DocObj *d, int x, int y, int, DevRect &out) override;
    // A tool polling this in its own loop would never see the release without the pump, because
    // on_release runs only when events are handled.
    bool mouse_still_down() override
    {
        pump();
        return buttonDown;
    }
    void doc_opened(DocObj *d) override;
    void doc_closing(DocObj *d) override;
    void front_changed(DocObj *d) override;
    void page_shown(DocObj *d) override;
    // Sets the cursor at once rather than at the next motion; for any tool but the hand it is
    // cleared and left to the tool's adjust_cursor.
    void tool_changed() override
    {
        update_states();
        Tab *t = front_tab();
        if (t != nullptr && H.active == &gHandTool)
            set_window_cursor(t->area, "grab");
        else if (t != nullptr)
            set_window_cursor(t->area, nullptr);
    }
    DocObj *open_other(const std::string &path) override { return open_document(path); }

    // ---- building -------------------------------------------------------------------------------

    // Runs f once from the main loop, however often it is asked for before then.
    void later(guint &id, void (*f)(WindowFront *))
    {
        if (id != 0)
            return;
        // What the idle source needs, on the heap because the source outlives this call. The
        // destroy function given to GLib deletes it when the source goes, whether it ran or not.
        // id has to point at a field that lives on, not at a local.
        struct Call {
            WindowFront *w;
            guint *id;
            void (*f)(WindowFront *);
        };
        auto *c = new Call{this, &id, f};
        id = g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer p) -> gboolean {
                // The id is cleared before f runs, so that a request made while f works starts a
                // new round instead of being dropped.
                auto *c = static_cast<Call *>(p);
                *c->id = 0;
                safely("update", [&] { c->f(c->w); });
                return G_SOURCE_REMOVE;
            },
            c, [](gpointer p) { delete static_cast<Call *>(p); });
    }

    void build();
    void rebuild_menus();
    GtkWidget *build_menu(MenuObj *m, bool popup);
    void add_window_items(MenuObj *m, GtkWidget *menu);
    void rebuild_toolbar();
    void update_states();
    void publish_clipboard();
    void log_geometry();
    // A widget laid out anew (a toolbar item grows into its place over several layouts) logs
    // the geometry again once it has its place.
    void relog_on_allocate(GtkWidget *widget)
    {
        g_signal_connect(widget, "size-allocate",
                         G_CALLBACK(+[](GtkWidget *, GdkRectangle *, gpointer p) {
                             auto *w = static_cast<WindowFront *>(p);
                             w->later(w->geometryIdle, [](WindowFront *f) { f->log_geometry(); });
                         }),
                         this);
    }
    void host_item(ItemObj *i);
    bool host_item_enabled(ItemObj *i);
    // requested counts only in the fixed mode; 0 keeps the document's present zoom.
    void apply_zoom(Tab *t, double requested = 0);
    void show_page(Tab *t, int index);
    void page_changed(Tab *t);
    void quit();
    std::optional<std::string> ask_password(const std::string &path, bool again);
    void open_file(const std::string &path);
};

// The one instance, reached by the plain functions GTK calls. It exists before GTK is started,
// which is why its widgets are made in build() and not in a constructor.
WindowFront gWindow;

// ---- menus --------------------------------------------------------------------------------------

bool is_separator(const ItemObj *i)
{
    return i->title == "-" || i->name.find("Separator") != std::string::npos;
}

// Sends a chosen item on: one from the plug-in or with a procedure of its own to run_item, the
// rest to host_item. Buttons are brought up to date afterwards, since an item may change the tool,
// the selection or the document.
void on_item_activate(GtkMenuItem *mi, gpointer)
{
    if (gWindow.syncing)
        return;
    auto *i = static_cast<ItemObj *>(g_object_get_data(G_OBJECT(mi), "kivhost-item"));
    bool popup = g_object_get_data(G_OBJECT(mi), "kivhost-popup") != nullptr;
    if (i == nullptr || i->submenu != nullptr)
        return;
    safely("menu", [&] {
        if (i->fromPlugin || i->exec != nullptr)
            run_item(i, popup ? "popup-choose" : "menu");
        else
            gWindow.host_item(i);
    });
    gWindow.update_states();
}

// Enabled and marked states are asked for when a menu opens; closed menus stay sensitive so
// that a shortcut always reaches the item, which asks again before it runs.
void on_menu_show(GtkWidget *menu, gpointer)
{
    gWindow.syncing = true;
    GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList *l = children; l != nullptr; l = l->next) {
        // Separators and the window's own items carry no model item and keep the state they were
        // built with.
        auto *i = static_cast<ItemObj *>(g_object_get_data(G_OBJECT(l->data), "kivhost-item"));
        if (i == nullptr)
            continue;
        // Each item is asked on its own, so one whose query throws keeps its former state and the
        // others are still updated.
        safely("menu-state", [&] {
            // An item with a submenu stays sensitive, otherwise the items under it could not be
            // reached.
            bool en = i->submenu != nullptr ||
                      (i->fromPlugin || i->exec != nullptr ? item_enabled(i)
                                                           : gWindow.host_item_enabled(i));
            gtk_widget_set_sensitive(GTK_WIDGET(l->data), en);
            // a marked item shows a check before its title; unmarked ones show none
            if (i->marked != nullptr)
                gtk_menu_item_set_label(GTK_MENU_ITEM(l->data),
                                        ((item_marked(i) ? "\u2713 " : "") + i->title).c_str());
        });
    }
    g_list_free(children);
    gWindow.syncing = false;
}
void on_menu_hide(GtkWidget *menu, gpointer)
{
    GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList *l = children; l != nullptr; l = l->next)
        gtk_widget_set_sensitive(GTK_WIDGET(l->data), TRUE);
    g_list_free(children);
}

void add_accel(GtkWidget *mi, guint key, GdkModifierType mods)
{
    if (gWindow.accel != nullptr && key != 0)
        gtk_widget_add_accelerator(mi, "activate", gWindow.accel, key, mods, GTK_ACCEL_VISIBLE);
}

struct HostShortcut {
    const char *name;
    guint key;
};
// Matched by the model's item name, with Ctrl added. Ctrl+A is normally taken by on_key before GTK
// looks at the accelerators; this entry also shows it in the menu and serves while the page field
// has the focus.
const HostShortcut kHostShortcuts[] = {{"Open", GDK_KEY_o},
                                       {"Close", GDK_KEY_w},
                                       {"Copy", GDK_KEY_c},
                                       {"Find", GDK_KEY_f},
                                       {"SelectAll", GDK_KEY_a}};

// Builds the GTK menu for a model menu, calling itself for submenus. A pop-up gets no
// accelerators, no window items and no hide handler; those belong to the menu bar, whose shortcuts
// have to work while the menu is closed. The caller attaches the result to a widget.
GtkWidget *WindowFront::build_menu(MenuObj *m, bool popup)
{
    GtkWidget *menu = gtk_menu_new();
    if (accel != nullptr && !popup)
        gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    for (ItemObj *i : m->items) {
        GtkWidget *mi;
        if (is_separator(i)) {
            mi = gtk_separator_menu_item_new();
        } else {
            mi = gtk_menu_item_new_with_label(i->title.c_str());
            // A borrowed pointer to the model's item, so the menus have to be rebuilt when the
            // model's items change; menus_changed asks for that.
            g_object_set_data(G_OBJECT(mi), "kivhost-item", i);
            if (popup)
                g_object_set_data(G_OBJECT(mi), "kivhost-popup", GINT_TO_POINTER(1));
            if (i->submenu != nullptr)
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), build_menu(i->submenu, popup));
            else
                g_signal_connect(mi, "activate", G_CALLBACK(on_item_activate), nullptr);
            if (!popup && i->submenu == nullptr) {
                if (i->fromPlugin && i->shortcut != 0) {
                    // Ctrl is part of every plug-in shortcut; bit 1 adds Shift and bit 4 adds Alt,
                    // so flags of 5 give Ctrl+Shift+Alt. The bits mean the same as in flags_of.
                    int mods = GDK_CONTROL_MASK;
                    if (i->shortcutFlags & 1)
                        mods |= GDK_SHIFT_MASK;
                    if (i->shortcutFlags & 4)
                        mods |= GDK_MOD1_MASK;
                    add_accel(mi, gdk_unicode_to_keyval(static_cast<unsigned char>(i->shortcut)),
                              GdkModifierType(mods));
                } else if (!i->fromPlugin) {
                    for (const HostShortcut &s : kHostShortcuts)
                        if (i->name == s.name)
                            add_accel(mi, s.key, GDK_CONTROL_MASK);
                }
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    if (!popup)
        add_window_items(m, menu);
    g_signal_connect(menu, "show", G_CALLBACK(on_menu_show), nullptr);
    observe_menu(menu, popup);
    if (!popup)
        g_signal_connect(menu, "hide", G_CALLBACK(on_menu_hide), nullptr);
    return menu;
}

void zoom_to(int choice);

// The window's own items: Quit, and the zoom choices of the View menu.
void WindowFront::add_window_items(MenuObj *m, GtkWidget *menu)
{
    // Called for submenus as well as for the menus of the bar, so the zoom choices appear under a
    // menu named View and under one named Zoom. The items have no model item behind them and run
    // through handlers of their own.
    if (m->name == "File") {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        GtkWidget *q = gtk_menu_item_new_with_label("Quit");
        g_signal_connect_swapped(q, "activate", G_CALLBACK(+[](gpointer) { gWindow.quit(); }),
                                 nullptr);
        add_accel(q, GDK_KEY_q, GDK_CONTROL_MASK);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), q);
    } else if (m->name == "Edit") {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        GtkWidget *show = gtk_menu_item_new_with_label("Show Selection");
        g_signal_connect_swapped(show, "activate", G_CALLBACK(+[](gpointer) {
                                     logline("menu ShowSelection execute");
                                     safely("show-selection", [] { show_selection(H.front); });
                                 }),
                                 nullptr);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
    } else if (m->name == "Zoom" || m->name == "View") {
        if (m->name == "View")
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        // The index travels in the pointer itself, so there is nothing to free; zoom_to uses it
        // for the table and for the combo box.
        for (int k = 0; k < int(G_N_ELEMENTS(kZoomChoices)); ++k) {
            GtkWidget *z = gtk_menu_item_new_with_label(kZoomChoices[k]);
            g_signal_connect_swapped(z, "activate",
                                     G_CALLBACK(+[](gpointer p) { zoom_to(GPOINTER_TO_INT(p)); }),
                                     GINT_TO_POINTER(k));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), z);
        }
    }
}

// Throws the whole menu bar away and builds it from the model. The accelerator group goes with it,
// so that no shortcut is left pointing at a destroyed item. Before build() there is no box to put
// it in and nothing happens.
void WindowFront::rebuild_menus()
{
    if (vbox == nullptr)
        return;
    if (menubar != nullptr)
        gtk_widget_destroy(menubar);
    if (accel != nullptr) {
        gtk_window_remove_accel_group(GTK_WINDOW(win), accel);
        g_object_unref(accel);
    }
    accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(win), accel);
    menubar = gtk_menu_bar_new();
    // The bar's children stand in the order of H.menubar; log_geometry walks both side by side and
    // relies on it.
    for (MenuObj *m : H.menubar) {
        GtkWidget *top = gtk_menu_item_new_with_label(m->title.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), build_menu(m, false));
        gtk_menu_shell_append(GTK_MENU_SHELL(menubar), top);
        relog_on_allocate(top);
    }
    gtk_box_pack_start(GTK_BOX(vbox), menubar, FALSE, FALSE, 0);
    // On a rebuild the toolbar and the notebook are already in the box, so the new bar is packed
    // behind them and then moved to the top.
    gtk_box_reorder_child(GTK_BOX(vbox), menubar, 0);
    gtk_widget_show_all(menubar);
    later(geometryIdle, [](WindowFront *w) { w->log_geometry(); });
}

// Shows a menu of the model at the pointer; the document and the position passed in are not used.
// The call returns at once, and the choice arrives later through on_item_activate.
void WindowFront::popup(MenuObj *m, DocObj *, int, int)
{
    GtkWidget *menu = build_menu(m, true);
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), win, nullptr);
    // freed once the chosen item (if any) has run
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkWidget *w, gpointer) {
                         g_idle_add(
                             [](gpointer p) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(p));
                                 return G_SOURCE_REMOVE;
                             },
                             w);
                     }),
                     nullptr);
    // Null when the call does not come from handling an event; gtk_menu_popup_at_pointer accepts
    // that, gdk_event_free does not.
    GdkEvent *event = gtk_get_current_event(); // a copy
    gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
    if (event != nullptr)
        gdk_event_free(event);
}

// Decides by the item's name and the state of the front document, which may be null. A name not
// listed here is disabled.
bool WindowFront::host_item_enabled(ItemObj *i)
{
    DocObj *d = H.front;
    if (i->name == "Open")
        return true;
    if (i->name == "Close")
        return d != nullptr;
    if (i->name == "Copy") {
        SelectionServer *s = selection_server(d);
        return s != nullptr && s->can_copy != nullptr &&
               s->can_copy(reinterpret_cast<AVDoc>(d), d->selData);
    }
    if (i->name == "DeselectAll")
        return d != nullptr && d->selType != 0;
    if (i->name == "SelectAll")
        return can_select_all(d);
    return false; // the stand-in has no text of its own to find
}

void WindowFront::host_item(ItemObj *i)
{
    // Toolbar buttons and shortcuts come here without a menu having asked first. The check is also
    // what lets the branches below use the document and the selection server without testing them
    // again.
    if (!host_item_enabled(i)) {
        logline("menu " + i->name + " disabled");
        return;
    }
    logline("menu " + i->name + " execute");
    DocObj *d = H.front;
    if (i->name == "Open") {
        const char *how = "user";
        if (auto p = file_dialog(0, "Open", "", "*.pdf", how, std::string()))
            open_file(*p);
    } else if (i->name == "Close") {
        close_document(d);
    } else if (i->name == "Copy") {
        SelectionServer *s = selection_server(d);
        s->copy(reinterpret_cast<AVDoc>(d), d->selData);
    } else if (i->name == "SelectAll") {
        select_all(d);
    } else if (i->name == "DeselectAll") {
        if (SelectionServer *s = selection_server(d)) {
            // The selection is taken out of the document before its server hears of the loss, so
            // that code called from there finds no selection any more. The old data goes along as
            // an argument, because the document no longer holds it.
            Atom type = d->selType;
            void *data = d->selData;
            d->selType = 0;
            d->selData = nullptr;
            logline("selection-clear " + atom_name(type));
            if (s->losing_selection != nullptr)
                s->losing_selection(reinterpret_cast<AVDoc>(d), data, true);
        }
    }
}

// ---- toolbar ------------------------------------------------------------------------------------

void on_tool_clicked(GtkToolButton *b, gpointer p)
{
    if (gWindow.syncing)
        return;
    // The data is the entry's index, given when the handler was connected.
    auto &w = gWindow.toolWidgets[static_cast<std::size_t>(GPOINTER_TO_INT(p))];
    (void)b;
    safely("button", [&] {
        // A button with a host tool only switches the tool, even if the model has a button object
        // for it, as with Select.
        if (w.button != nullptr && w.tool == nullptr)
            run_button(w.button);
        else if (w.tool != nullptr)
            set_active_tool(w.tool);
    });
    // A toggle button has already flipped by itself when this runs; update_states puts it back to
    // what the model says, also when the action failed.
    gWindow.update_states();
}

// Replaces the items behind the fixed ones with the model's present buttons. Entries without a
// button object survive, so the Hand keeps index 0, the number its click handler was given.
void WindowFront::rebuild_toolbar()
{
    // the model's buttons follow the host's fixed items
    while (gtk_toolbar_get_n_items(GTK_TOOLBAR(toolbar)) > fixedToolItems)
        gtk_widget_destroy(
            GTK_WIDGET(gtk_toolbar_get_nth_item(GTK_TOOLBAR(toolbar), fixedToolItems)));
    toolWidgets.erase(std::remove_if(toolWidgets.begin(), toolWidgets.end(),
                                     [](const ToolWidget &t) { return t.button != nullptr; }),
                      toolWidgets.end());
    for (ButtonObj *b : H.toolbar) {
        if (b->destroyed)
            continue;
        GtkToolItem *item;
        Tool *tool = nullptr;
        // This name stands for a gap in the toolbar: it gets a separator and no entry in
        // toolWidgets, so it is never clicked or updated.
        if (b->name == "endToolsGroup") {
            gtk_toolbar_insert(GTK_TOOLBAR(toolbar), gtk_separator_tool_item_new(), -1);
            continue;
        }
        // The model's button of this name selects the host's own tool, so it gets a tool besides
        // its button, and fixed texts.
        if (b->name == "SelectGraphics") {
            tool = &gSelectTool;
            item = gtk_toggle_tool_button_new();
            gtk_tool_button_set_label(GTK_TOOL_BUTTON(item), "Select");
            gtk_tool_button_set_icon_name(GTK_TOOL_BUTTON(item), "edit-select-all");
            gtk_tool_item_set_tooltip_text(item, "Select graphics");
        } else {
            // Only a button that can say whether it is marked becomes a toggle; update_states asks
            // for that state.
            item = b->marked != nullptr ? gtk_toggle_tool_button_new()
                                        : gtk_tool_button_new(nullptr, nullptr);
            // The name stands in for a missing label, and leading spaces are cut: "  Copy" becomes
            // "Copy", and a label of spaces alone becomes empty.
            std::string label = b->label.empty() ? b->name : b->label;
            label.erase(0, label.find_first_not_of(' '));
            gtk_tool_button_set_label(GTK_TOOL_BUTTON(item), label.c_str());
            if (b->icon != nullptr) {
                // Null when the XPM data cannot be read; the button then shows its label alone.
                if (GdkPixbuf *pb =
                        gdk_pixbuf_new_from_xpm_data(const_cast<const char **>(b->icon))) {
                    GdkPixbuf *big = gdk_pixbuf_scale_simple(pb, 16, 16, GDK_INTERP_BILINEAR);
                    gtk_tool_button_set_icon_widget(GTK_TOOL_BUTTON(item),
                                                    gtk_image_new_from_pixbuf(big));
                    g_object_unref(big);
                    g_object_unref(pb);
                }
            }
            if (!b->help.empty())
                gtk_tool_item_set_tooltip_text(item, b->help.c_str());
        }
        gtk_widget_set_name(GTK_WIDGET(item), b->name.c_str());
        // In the toolbar's horizontal style only important items show their label beside the icon.
        gtk_tool_item_set_is_important(item, TRUE);
        // The entry has to be in the vector before the handler is connected, because its index is
        // taken from the size.
        toolWidgets.push_back({item, b, tool});
        relog_on_allocate(GTK_WIDGET(item));
        g_signal_connect(item, "clicked", G_CALLBACK(on_tool_clicked),
                         GINT_TO_POINTER(static_cast<int>(toolWidgets.size() - 1)));
        gtk_toolbar_insert(GTK_TOOLBAR(toolbar), item, -1);
    }
    gtk_widget_show_all(toolbar);
    update_states();
    later(geometryIdle, [](WindowFront *w) { w->log_geometry(); });
}

// Brings every tool and button in line with the model. It is called after whatever may have
// changed the state, as the model sends no word for each single change.
void WindowFront::update_states()
{
    if (toolbar == nullptr)
        return;
    syncing = true;
    for (ToolWidget &w : toolWidgets) {
        // Guarded one by one: a button whose query throws keeps its look and the rest are still
        // updated.
        safely("button-state", [&] {
            bool en = w.tool != nullptr || w.button == nullptr
                          ? H.front != nullptr || w.tool == &gSelectTool
                          : button_enabled(w.button);
            bool on = w.tool != nullptr ? H.active == w.tool
                                        : w.button != nullptr && button_marked(w.button);
            // A host tool stays clickable with no document open; a plug-in button follows its own
            // enabled state.
            gtk_widget_set_sensitive(GTK_WIDGET(w.item), en || w.tool != nullptr);
            if (GTK_IS_TOGGLE_TOOL_BUTTON(w.item))
                gtk_toggle_tool_button_set_active(GTK_TOGGLE_TOOL_BUTTON(w.item), on);
        });
    }
    syncing = false;
}

// ---- clipboard ----------------------------------------------------------------------------------

// The model's clipboard as text for other programs: UTF-16 in host order ("utxt"), or "TEXT",
// which holds UTF-16 unless it is UTF-8 with a terminating zero byte.
void WindowFront::publish_clipboard()
{
    std::string text;
    bool found = false;
    // Either Unicode flavour is taken before "TEXT", whatever the order on the clipboard, so the
    // second loop runs only when neither is there.
    for (const auto &[flavour, bytes] : H.clipboard) {
        if (flavour == "utxt" || flavour == "ut16") {
            text = utf16_to_utf8(bytes, false);
            found = true;
            break;
        }
    }
    if (!found) {
        for (const auto &[flavour, bytes] : H.clipboard) {
            if (flavour != "TEXT")
                continue;
            std::size_t zero = bytes.find('\0');
            // The first zero byte decides. The bytes "ab" and a closing zero have it at 2 in a
            // size of 3 and are UTF-8; "ab" in UTF-16 has one at 1 in a size of 4 and is
            // converted.
            bool utf8 = zero == std::string::npos || zero + 1 == bytes.size();
            text = utf8 ? bytes : utf16_to_utf8(bytes, false);
            found = true;
            break;
        }
    }
    // Terminating zeros are not part of the text, and the length logged below counts without them.
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    GtkClipboard *cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // an emptied clipboard holds no text, for other programs too
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    logline("desktop-clipboard " + std::to_string(text.size()));
}

// ---- geometry for tests -------------------------------------------------------------------------

void WindowFront::log_geometry()
{
    for (ToolWidget &t : toolWidgets)
        log_widget_geometry("button " +
                                (t.button != nullptr ? t.button->name : std::string("Hand")),
                            GTK_WIDGET(t.item));
    log_widget_geometry("window", win);
    if (menubar != nullptr) {
        GList *children = gtk_container_get_children(GTK_CONTAINER(menubar));
        std::size_t k = 0;
        // Both ends are tested because the bar is rebuilt later than the model changes, so for a
        // moment the two may differ in length.
        for (GList *l = children; l != nullptr && k < H.menubar.size(); l = l->next, ++k)
            log_widget_geometry("menu " + H.menubar[k]->name, GTK_WIDGET(l->data));
        g_list_free(children);
    }
    log_widget_geometry("page-field", pageEntry);
    for (std::size_t k = 0; k < tabs.size(); ++k)
        log_widget_geometry("tab " + std::to_string(k + 1), tabs[k]->label);
    int x, y, w, h;
    // The page's own rectangle in root coordinates, without the margin around it; the page number
    // is logged counting from 1.
    if (Tab *t = front_tab(); t != nullptr && root_rect(t->area, x, y, w, h)) {
        log_view_geometry(x + t->origin_x(), y + t->origin_y(), static_cast<int>(t->width()),
                          static_cast<int>(t->height()), t->doc->zoom, t->doc->currentPage + 1);
        // the part of the page area the scrolled window shows
        log_widget_geometry("view-area", gtk_bin_get_child(GTK_BIN(t->scroll)));
    }
}

// Moves floating windows off the rectangle scroll_to was asked for. It runs later than that call,
// so the document is looked up again: one closed meanwhile has no tab, and one no longer in front
// is left alone.
void WindowFront::keep_clear()
{
    Tab *t = tab_of(shownDoc);
    int ax, ay, aw, ah;
    if (t == nullptr || t != front_tab() || !root_rect(t->area, ax, ay, aw, ah))
        return;
    // a rectangle asked for is often one corner of a selected word: the words shown inverted
    // that it touches are kept clear with it
    DevRect keep = shownRect;
    // Boxes within 2 pixels count as touching. The test is made against the rectangle asked for
    // and not against the grown one, so it does not creep from word to word along a line. A
    // rectangle of 100,50 to 101,51 with a box of 60,40 to 140,60 gives the whole box.
    for (const DevRect &b : t->inverted)
        if (b.left - 2 <= shownRect.right && shownRect.left <= b.right + 2 &&
            b.top - 2 <= shownRect.bottom && shownRect.top <= b.bottom + 2)
            keep = {std::min(keep.left, b.left), std::min(keep.top, b.top),
                    std::max(keep.right, b.right), std::max(keep.bottom, b.bottom)};
    // From page pixels to root coordinates, where the windows are compared. At least one pixel
    // each way is kept, since an empty rectangle would intersect nothing.
    GdkRectangle hit{ax + t->origin_x() + keep.left, ay + t->origin_y() + keep.top,
                     std::max(1, keep.right - keep.left), std::max(1, keep.bottom - keep.top)};
    log_geometry_line("shown-rect", hit.x, hit.y, hit.width, hit.height);
    GdkWindow *main = gtk_widget_get_window(win);
    if (main == nullptr)
        return;
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(main), main),
                             &area);
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l != nullptr; l = l->next) {
        GtkWindow *dw = GTK_WINDOW(l->data);
        GdkWindow *gw = gtk_widget_get_window(GTK_WIDGET(dw));
        // Left where they are: the host's own window, windows not on the screen, modal dialogs,
        // and pop-ups such as menus and tooltips.
        if (GTK_WIDGET(dw) == win || gw == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(dw)) ||
            gtk_window_get_modal(dw) || gtk_window_get_window_type(dw) != GTK_WINDOW_TOPLEVEL)
            continue;
        GdkRectangle f;
        // The frame counts with its title bar, so the decoration does not cover the word either.
        gdk_window_get_frame_extents(gw, &f);
        if (!gdk_rectangle_intersect(&f, &hit, nullptr))
            continue;
        // beside the rectangle, right, left, below or above: the first place on the screen
        constexpr int kGap = 16;
        // The inner maximum keeps the upper bound from falling below the lower one when the window
        // is larger than the work area, which std::clamp does not allow.
        auto clampx = [&](int x) {
            return std::clamp(x, area.x, std::max(area.x, area.x + area.width - f.width));
        };
        auto clampy = [&](int y) {
            return std::clamp(y, area.y, std::max(area.y, area.y + area.height - f.height));
        };
        // Only the direction along the rectangle is clamped; the one leading away from it is not,
        // so the gap is kept. For a rectangle at 400,300 of 50 by 20 and a window of 300 by 200,
        // the place on the right is 400 + 50 + 16 = 466 and 300 + 10 - 100 = 210.
        const GdkPoint places[] = {
            {hit.x + hit.width + kGap, clampy(hit.y + hit.height / 2 - f.height / 2)},
            {hit.x - kGap - f.width, clampy(hit.y + hit.height / 2 - f.height / 2)},
            {clampx(hit.x + hit.width / 2 - f.width / 2), hit.y + hit.height + kGap},
            {clampx(hit.x + hit.width / 2 - f.width / 2), hit.y - kGap - f.height},
        };
        // The place below is taken when none of the four fits, so the window moves in any case.
        GdkPoint to = places[2];
        for (const GdkPoint &p : places) {
            GdkRectangle moved{p.x, p.y, f.width, f.height};
            bool inside = p.x >= area.x && p.y >= area.y && p.x + f.width <= area.x + area.width &&
                          p.y + f.height <= area.y + area.height;
            // A clamped place can still overlap the rectangle, so lying inside the work area is
            // not enough.
            if (inside && !gdk_rectangle_intersect(&moved, &hit, nullptr)) {
                to = p;
                break;
            }
        }
        gtk_window_move(dw, to.x, to.y);
        const char *title = gtk_window_get_title(dw);
        logline("window-moved " + quote(title != nullptr ? title : "") + " " +
                std::to_string(to.x) + " " + std::to_string(to.y) + " " + std::to_string(f.width) +
                " " + std::to_string(f.height));
    }
    g_list_free(tops);
}

// ---- pages --------------------------------------------------------------------------------------

gboolean on_draw(GtkWidget *area, cairo_t *cr, gpointer p)
{
    // Paints from back to front: grey backdrop, white page, rendered page, the plug-in's
    // operations, rubber band. Everything behind the backdrop is drawn with the page's top left as
    // the origin.
    Tab *t = static_cast<Tab *>(p);
    int aw = gtk_widget_get_allocated_width(area), ah = gtk_widget_get_allocated_height(area);
    cairo_set_source_rgb(cr, 0.55, 0.57, 0.6);
    cairo_rectangle(cr, 0, 0, aw, ah);
    cairo_fill(cr);
    if (H.docs.empty() || t->doc == nullptr)
        return TRUE;
    safely("draw", [&] {
        double ox = t->origin_x(), oy = t->origin_y(), w = t->width(), h = t->height();
        cairo_save(cr);
        cairo_translate(cr, ox, oy);
        cairo_rectangle(cr, 0, 0, w, h);
        // Keeps the page and the plug-in's drawing out of the grey margin.
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        if (PopplerPage *pg = t->page()) {
            cairo_save(cr);
            // The zoom applies to poppler's rendering alone and is undone before the plug-in's
            // operations, whose coordinates already are device pixels.
            cairo_scale(cr, t->doc->zoom, t->doc->zoom);
            poppler_page_render(pg, cr);
            cairo_restore(cr);
        } else {
            cairo_set_source_rgb(cr, 0.6, 0, 0);
            cairo_move_to(cr, 20, 40);
            cairo_show_text(cr, t->renderError.c_str());
        }
        // what the plug-in drew since the last invalidation, then what its draw procedures
        // draw now
        std::vector<DrawOp> now;
        auto kept = t->doc->drawOps.find(t->doc->currentPage);
        // A copy: the draw procedures add to it for this frame, and the kept operations do not
        // grow with each repaint.
        if (kept != t->doc->drawOps.end())
            now = kept->second;
        // While this is set, the model's drawing lands in the local list. It has to be cleared on
        // every way out, an exception included, since the list is gone when this block ends.
        H.drawTarget = &now;
        try {
            draw_procs(t->doc);
        } catch (...) {
            H.drawTarget = nullptr;
            throw;
        }
        H.drawTarget = nullptr;
        PaintOps(cr, now);
        // the boxes of what is shown inverted (selected words), device points of the page
        t->inverted.clear();
        for (const DrawOp &op : now) {
            // The coordinates are a flat list of x and y in turn; an operation without a single
            // pair has no box.
            if (!op.invert || op.xy.size() < 2)
                continue;
            DevRect b{device_int(op.xy[0]), device_int(op.xy[1]), device_int(op.xy[0]),
                      device_int(op.xy[1])};
            // Starts from the first point and widens over the rest: 10,20, 50,20, 50,32, 10,32
            // gives left 10, top 20, right 50, bottom 32.
            for (std::size_t k = 0; k + 1 < op.xy.size(); k += 2) {
                b.left = std::min(b.left, device_int(op.xy[k]));
                b.right = std::max(b.right, device_int(op.xy[k]));
                b.top = std::min(b.top, device_int(op.xy[k + 1]));
                b.bottom = std::max(b.bottom, device_int(op.xy[k + 1]));
            }
            t->inverted.push_back(b);
        }
        if (gWindow.dragLoop != nullptr && gWindow.dragTab == t) {
            const DevRect &r = gWindow.rubber;
            // The half pixel puts a line one pixel wide on the middle of a pixel, where cairo
            // draws it sharp. A solid white outline under the black dashes keeps the band visible
            // on light and dark pages.
            double x0 = std::min(r.left, r.right) + 0.5, y0 = std::min(r.top, r.bottom) + 0.5;
            double x1 = std::max(r.left, r.right) + 0.5, y1 = std::max(r.top, r.bottom) + 0.5;
            double dash[] = {4, 4};
            cairo_set_line_width(cr, 1);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
            cairo_stroke(cr);
            cairo_set_dash(cr, dash, 2, 0);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
            cairo_stroke(cr);
        }
        cairo_restore(cr);
    });
    return TRUE;
}

// The modifiers as the tools expect them: 1 for Shift, 2 for Ctrl, 4 for Alt, added up; Shift with
// Alt gives 5.
int flags_of(guint state)
{
    int f = 0;
    if (state & GDK_SHIFT_MASK)
        f |= 1;
    if (state & GDK_CONTROL_MASK)
        f |= 2;
    if (state & GDK_MOD1_MASK)
        f |= 4;
    return f;
}

gboolean on_press(GtkWidget *area, GdkEventButton *e, gpointer p)
{
    Tab *t = static_cast<Tab *>(p);
    WindowFront &w = gWindow;
    if (e->type != GDK_BUTTON_PRESS)
        return TRUE; // double clicks are counted from the presses themselves
    // keys go to the page again; the page itself takes no focus, which would scroll the view
    // back to its top
    gtk_window_set_focus(GTK_WINDOW(w.win), nullptr);
    // Page coordinates in device pixels; a press in the margin gives values below 0 or beyond the
    // page, which are passed on as they are.
    int x = static_cast<int>(e->x) - t->origin_x(), y = static_cast<int>(e->y) - t->origin_y();
    PageView v = view_of(t->doc);
    Tool *tool = H.active;
    if (e->button == 1) {
        // Set before the tool hears of the click, because drag_rect and mouse_still_down, called
        // from inside do_click, depend on it.
        w.buttonDown = true;
        if (tool == &gHandTool) {
            GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(t->scroll);
            w.panning = true;
            // Root coordinates, because the area itself moves under the pointer while it is
            // panned.
            w.panX = e->x_root;
            w.panY = e->y_root;
            w.panH = gtk_adjustment_get_value(gtk_scrolled_window_get_hadjustment(sw));
            w.panV = gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(sw));
            w.set_window_cursor(area, "grabbing");
            // where the page stands as the drag starts: a geometry line logged later may still
            // follow an earlier change of the view
            int rx, ry, rw, rh;
            if (root_rect(t->area, rx, ry, rw, rh))
                logline("pan-start " + std::to_string(rx + t->origin_x()) + " " +
                        std::to_string(ry + t->origin_y()));
            return TRUE;
        }
        // Used when the settings give no values of their own.
        int dbl = 250, dist = 5;
        g_object_get(gtk_widget_get_settings(area), "gtk-double-click-time", &dbl,
                     "gtk-double-click-distance", &dist, nullptr);
        // Two presses close in time and place make a double click: with the limits above, presses
        // at 1000 and 1200 ms that lie 3 pixels apart give 2. The times are unsigned, so the
        // difference also holds across a wrap of the clock.
        int count = (e->time - w.lastPressTime <= guint32(dbl) &&
                     std::abs(x - w.lastPressX) <= dist && std::abs(y - w.lastPressY) <= dist)
                        ? 2
                        : 1;
        w.lastPressTime = count == 2 ? 0 : e->time;
        w.lastPressX = x;
        w.lastPressY = y;
        logline("click " + std::to_string(x) + " " + std::to_string(y) + (count == 2 ? " 2" : ""));
        safely("click", [&] {
            if (tool != nullptr && tool->adjust_cursor != nullptr)
                tool->adjust_cursor(tool, v, x, y);
            if (tool != nullptr && tool->do_click != nullptr)
                tool->do_click(tool, v, x, y, flags_of(e->state), count);
        });
        // The click may have made or dropped a selection, and buttons can depend on that.
        w.update_states();
    } else if (e->button == 3) {
        logline("rightclick " + std::to_string(x) + " " + std::to_string(y));
        safely("rightclick", [&] {
            if (tool != nullptr && tool->do_right_click != nullptr)
                tool->do_right_click(tool, v, x, y, flags_of(e->state));
        });
    }
    return TRUE;
}

gboolean on_release(GtkWidget *area, GdkEventButton *e, gpointer)
{
    WindowFront &w = gWindow;
    if (e->button != 1)
        return TRUE;
    // Cleared before the drag loop is told to end, so the tool finds the button up when drag_rect
    // returns. Quitting only marks the loop; drag_rect goes on after this handler has returned.
    w.buttonDown = false;
    if (w.panning) {
        w.panning = false;
        w.set_window_cursor(area, "grab");
    }
    if (w.dragLoop != nullptr)
        g_main_loop_quit(w.dragLoop);
    return TRUE;
}

gboolean on_motion(GtkWidget *area, GdkEventMotion *e, gpointer p)
{
    Tab *t = static_cast<Tab *>(p);
    WindowFront &w = gWindow;
    int x = static_cast<int>(e->x) - t->origin_x(), y = static_cast<int>(e->y) - t->origin_y();
    // A drag comes first, then a pan, and only a plain move reaches the tool; each of the first
    // two takes the motion for itself.
    if (w.dragLoop != nullptr && w.dragTab == t) {
        // Held to the page, so the rectangle handed to the tool does not leave it however far the
        // pointer goes.
        w.rubber.right = std::clamp(x, 0, static_cast<int>(t->width()));
        w.rubber.bottom = std::clamp(y, 0, static_cast<int>(t->height()));
        gtk_widget_queue_draw(area);
        return TRUE;
    }
    if (w.panning) {
        GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(t->scroll);
        // The page follows the hand, so the scroll value moves against the pointer: 30 pixels to
        // the right from a start value of 200 gives 170. GTK keeps the value within the scroll
        // range.
        gtk_adjustment_set_value(gtk_scrolled_window_get_hadjustment(sw),
                                 w.panH - (e->x_root - w.panX));
        gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(sw),
                                 w.panV - (e->y_root - w.panY));
        return TRUE;
    }
    Tool *tool = H.active;
    if (tool == &gHandTool) {
        w.set_window_cursor(area, "grab");
    } else if (tool != nullptr && tool->adjust_cursor != nullptr) {
        bool inside = x >= 0 && y >= 0 && x < t->width() && y < t->height();
        if (inside)
            safely("cursor", [&] { tool->adjust_cursor(tool, view_of(t->doc), x, y); });
        else
            w.set_window_cursor(area, nullptr);
    } else {
        w.set_window_cursor(area, nullptr);
    }
    return TRUE;
}

gboolean on_leave(GtkWidget *, GdkEventCrossing *, gpointer p)
{
    Tab *t = static_cast<Tab *>(p);
    Tool *tool = H.active;
    // Not during a drag: the pointer may cross the edge with the button held, and the tool is
    // still at work then.
    if (tool != nullptr && tool->do_leave != nullptr && gWindow.dragLoop == nullptr)
        safely("leave", [&] { tool->do_leave(tool, view_of(t->doc)); });
    return FALSE;
}

// The drag follows the pointer in a loop of its own until the button is released, as the
// host's drag rectangle does; the rubber band is drawn meanwhile.
bool WindowFront::drag_rect(DocObj *d, int x, int y, int, DevRect &out)
{
    // Called from a tool's click handler and returns only when the button is up. on_motion moves
    // the free corner and on_release ends the loop, so both run while this call waits.
    Tab *t = tab_of(d);
    out = {x, y, x, y};
    // With the button already up, or a drag already on, the answer is an empty rectangle at the
    // starting point and nothing waits; a loop started after the release would have nothing to end
    // it.
    if (t == nullptr || !buttonDown || dragLoop != nullptr)
        return true;
    dragTab = t;
    rubber = {x, y, x, y};
    dragLoop = g_main_loop_new(nullptr, FALSE);
    // With the grab the area gets the pointer's events even when it is over other widgets of the
    // program, so the release is not missed.
    gtk_grab_add(t->area);
    g_main_loop_run(dragLoop);
    gtk_grab_remove(t->area);
    g_main_loop_unref(dragLoop);
    dragLoop = nullptr;
    dragTab = nullptr;
    // Put in order: a drag from 200,150 up to 80,40 gives 80,40 to 200,150.
    out = {std::min(rubber.left, rubber.right), std::min(rubber.top, rubber.bottom),
           std::max(rubber.left, rubber.right), std::max(rubber.top, rubber.bottom)};
    gtk_widget_queue_draw(t->area);
    return true;
}

// Works out the zoom from the tab's mode, limits it, stores it in the document and sizes the
// drawing area to match. It is called for a new page, a new size of the window, a new choice and a
// newly opened document.
void WindowFront::apply_zoom(Tab *t, double requested)
{
    if (t == nullptr)
        return;
    DocObj *d = t->doc;
    double pw = Tab::usable(displayed_width(d, d->currentPage));
    double ph = Tab::usable(displayed_height(d, d->currentPage));
    double z = requested > 0 ? requested : d->zoom;
    if (t->mode != kZoomFixed && pw > 0 && ph > 0) {
        // Measured on the scrolled window and not on the drawing area, whose size is itself a
        // result of the zoom.
        GtkAllocation a;
        gtk_widget_get_allocation(t->scroll, &a);
        // Not laid out yet: there is nothing to fit into. The scrolled window's size-allocate
        // handler comes back here once it has a size.
        if (a.width <= 1)
            return;
        // Both margins and a few more pixels are taken off first: a window 1000 wide and a page
        // 612 wide give (1000 - 24 - 18) / 612, about 1.565.
        double fw = (a.width - 2 * kMargin - 18) / pw;
        double fh = (a.height - 2 * kMargin - 4) / ph;
        z = t->mode == kZoomFitWidth ? fw : std::min(fw, fh);
    }
    // a fitted zoom may go below the smallest choice for a page box that is very large
    z = t->mode == kZoomFixed ? std::clamp(z, kMinZoom, kMaxZoom)
                              : (z > 0 ? std::min(z, kMaxZoom) : kMinZoom);
    // a page box from the file may be huge, empty or not a number: the device page stays
    // within a size the toolkit and cairo can take
    z = std::min(z, kMaxDeviceSide / std::max(pw, ph));
    // A relative difference, so that mere rounding at the same size neither logs a new zoom nor
    // throws away what the plug-in drew.
    bool changed = std::fabs(z - d->zoom) > 1e-4 * std::max(z, d->zoom);
    d->zoom = z;
    // The requested size makes the scrolled window show its bars when the page with its margins
    // does not fit.
    gtk_widget_set_size_request(t->area, static_cast<int>(pw * z) + 2 * kMargin,
                                static_cast<int>(ph * z) + 2 * kMargin);
    if (changed) {
        char b[64];
        std::snprintf(b, sizeof b, "zoom %.4f", z);
        logline(b);
        // what was drawn is in device points of the old zoom
        d->drawOps.erase(d->currentPage);
    }
    gtk_widget_queue_draw(t->area);
    later(geometryIdle, [](WindowFront *w) { w->log_geometry(); });
}

void zoom_to(int choice)
{
    Tab *t = gWindow.front_tab();
    if (t == nullptr)
        return;
    // The mode is set before apply_zoom runs, since that reads it to decide between fitting and
    // the requested value.
    if (choice == 0) {
        t->mode = kZoomFitWidth;
    } else if (choice == 1) {
        t->mode = kZoomFitPage;
    } else {
        t->mode = kZoomFixed;
    }
    // atoi stops at the percent sign, so "125%" gives 1.25; for the two fits 0 leaves the value to
    // the mode.
    double requested = choice >= 2 ? std::atoi(kZoomChoices[choice]) / 100.0 : 0;
    // A choice from the menu is shown in the combo box too; without the flag its changed signal
    // would call this function again.
    gWindow.syncing = true;
    gtk_combo_box_set_active(GTK_COMBO_BOX(gWindow.zoomCombo), choice);
    gWindow.syncing = false;
    safely("zoom", [&] { gWindow.apply_zoom(t, requested); });
}

void WindowFront::page_changed(Tab *t)
{
    // The page field belongs to the front document, so a page change in a tab behind it does not
    // show here.
    if (t == nullptr || t->doc != H.front)
        return;
    char b[32];
    std::snprintf(b, sizeof b, "%d", t->doc->currentPage + 1);
    gtk_entry_set_text(GTK_ENTRY(pageEntry), b);
    std::snprintf(b, sizeof b, "/ %d", page_count(t->doc));
    gtk_label_set_text(GTK_LABEL(pageCount), b);
}

void WindowFront::show_page(Tab *t, int index)
{
    // An index out of range is ignored, which lets the toolbar's buttons ask for one before the
    // first or after the last page without checking.
    if (t == nullptr || index < 0 || index >= page_count(t->doc) || index == t->doc->currentPage)
        return;
    set_page(t->doc, index);
}

// A page shown by the person or by the plug-in (find goes to the page of a match).
void WindowFront::page_shown(DocObj *d)
{
    Tab *t = tab_of(d);
    if (t == nullptr)
        return;
    // The zoom comes first: pages may differ in size, and a fitted zoom has to be computed for the
    // new one before the view goes to its top.
    apply_zoom(t);
    gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(t->scroll)),
                             0);
    page_changed(t);
    update_states();
}

gboolean on_key(GtkWidget *, GdkEventKey *e, gpointer)
{
    // Keys are offered in a fixed order: the page field, Select All, the menus' shortcuts, the
    // context menu, the active tool, and last the keys for paging and zooming. FALSE hands the key
    // on to GTK.
    WindowFront &w = gWindow;
    // Otherwise typing a page number or moving the cursor in the field would turn pages.
    if (gtk_window_get_focus(GTK_WINDOW(w.win)) == w.pageEntry)
        return FALSE;
    // Ctrl+A is the host's Select All, also while a tool's own item stands in the Edit menu
    // in its place
    if ((e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == GDK_CONTROL_MASK &&
        (e->keyval == GDK_KEY_a || e->keyval == GDK_KEY_A)) {
        logline("key SelectAll");
        safely("select-all", [] { select_all(H.front); });
        w.update_states();
        return TRUE;
    }
    if (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))
        return FALSE; // the menus' shortcuts
    // the context-menu key (or Shift+F10): the selection's menu at the pointer, or at the top
    // left of the page when the pointer is elsewhere
    if (e->keyval == GDK_KEY_Menu || (e->keyval == GDK_KEY_F10 && (e->state & GDK_SHIFT_MASK))) {
        Tab *t = w.front_tab();
        if (t == nullptr)
            return FALSE;
        int px = 0, py = 0;
        GdkWindow *gw = gtk_widget_get_window(t->area);
        GdkSeat *seat = gdk_display_get_default_seat(gtk_widget_get_display(t->area));
        // Without a window or a seat the pointer counts as being at 0,0 of the area, which is in
        // the margin and so leads to the page's top left below.
        if (gw != nullptr && seat != nullptr)
            gdk_window_get_device_position(gw, gdk_seat_get_pointer(seat), &px, &py, nullptr);
        int x = px - t->origin_x(), y = py - t->origin_y();
        if (x < 0 || y < 0 || x >= t->width() || y >= t->height())
            x = y = 0;
        logline("key Menu " + std::to_string(x) + " " + std::to_string(y));
        safely("show-menu", [&] { show_selection_menu(t->doc, x, y); });
        return TRUE;
    }
    Tool *tool = H.active;
    bool taken = false;
    // The tool gets the character where the key has one and the bare key value otherwise, as for
    // the arrows. If it throws, taken stays false and the key still does its usual work.
    safely("key", [&] {
        if (tool != nullptr && tool->do_key_down != nullptr)
            taken = tool->do_key_down(tool,
                                      static_cast<int>(gdk_keyval_to_unicode(e->keyval)
                                                           ? gdk_keyval_to_unicode(e->keyval)
                                                           : e->keyval),
                                      flags_of(e->state));
    });
    if (taken)
        return TRUE;
    Tab *t = w.front_tab();
    if (t == nullptr)
        return FALSE;
    int page = t->doc->currentPage, last = page_count(t->doc) - 1;
    switch (e->keyval) {
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
    case GDK_KEY_Right:
    case GDK_KEY_n:
        // On the last page the result is the page already shown, and show_page does nothing; the
        // key counts as handled all the same.
        safely("page", [&] { w.show_page(t, std::min(page + 1, last)); });
        return TRUE;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
    case GDK_KEY_Left:
    case GDK_KEY_p:
        safely("page", [&] { w.show_page(t, std::max(page - 1, 0)); });
        return TRUE;
    case GDK_KEY_Home:
        safely("page", [&] { w.show_page(t, 0); });
        return TRUE;
    case GDK_KEY_End:
        safely("page", [&] { w.show_page(t, last); });
        return TRUE;
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: {
        bool in = e->keyval == GDK_KEY_plus || e->keyval == GDK_KEY_KP_Add;
        // The step starts from the zoom in effect, also from a fitted one, and the fit ends here.
        // Rows of the combo box hold fixed choices only, so none is selected.
        t->mode = kZoomFixed;
        w.syncing = true;
        gtk_combo_box_set_active(GTK_COMBO_BOX(w.zoomCombo), -1);
        w.syncing = false;
        // The two factors undo each other: 1.0 goes to 1.25 and back to 1.0, apart from the limits
        // in apply_zoom.
        safely("zoom", [&] { w.apply_zoom(t, t->doc->zoom * (in ? 1.25 : 0.8)); });
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// ---- documents ----------------------------------------------------------------------------------

void WindowFront::doc_opened(DocObj *d)
{
    // Makes the tab for a document the model has opened. The file is opened a second time here,
    // for rendering only, with the password the model was given. If that fails the tab still
    // appears, with the reason in place of the page.
    auto t = std::make_unique<Tab>();
    t->doc = d;
    GError *err = nullptr;
    // g_filename_to_uri takes absolute paths only.
    gchar *absolute = g_canonicalize_filename(d->path.c_str(), nullptr);
    gchar *uri = g_filename_to_uri(absolute, nullptr, &err);
    g_free(absolute);
    if (uri != nullptr) {
        t->pdoc = poppler_document_new_from_file(
            uri, d->password.empty() ? nullptr : d->password.c_str(), &err);
        g_free(uri);
    }
    if (t->pdoc == nullptr) {
        t->renderError = err != nullptr ? err->message : "The page cannot be rendered";
        g_clear_error(&err);
    }
    t->scroll = gtk_scrolled_window_new(nullptr, nullptr);
    t->area = gtk_drawing_area_new();
    gtk_widget_add_events(t->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
    // The handlers need the address before the unique_ptr moves into the vector; the move does not
    // change it.
    Tab *tp = t.get();
    g_signal_connect(t->area, "draw", G_CALLBACK(on_draw), tp);
    g_signal_connect(t->area, "button-press-event", G_CALLBACK(on_press), tp);
    g_signal_connect(t->area, "button-release-event", G_CALLBACK(on_release), tp);
    g_signal_connect(t->area, "motion-notify-event", G_CALLBACK(on_motion), tp);
    g_signal_connect(t->area, "leave-notify-event", G_CALLBACK(on_leave), tp);
    g_signal_connect(t->scroll, "size-allocate",
                     G_CALLBACK(+[](GtkWidget *, GdkRectangle *, gpointer p) {
                         Tab *t = static_cast<Tab *>(p);
                         // A fitted zoom follows the size of the window. It is put off because a
                         // new size request made during the layout would disturb that layout.
                         if (t->mode != kZoomFixed)
                             gWindow.later(gWindow.zoomIdle, [](WindowFront *w) {
                                 // One pending call serves all tabs, so it goes through every
                                 // fitted one and not just the tab that asked.
                                 for (auto &t : w->tabs)
                                     if (t->mode != kZoomFixed)
                                         w->apply_zoom(t.get());
                                 w->log_geometry();
                             });
                     }),
                     tp);
    gtk_container_add(GTK_CONTAINER(t->scroll), t->area);
    for (GtkAdjustment *adj : {gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(t->scroll)),
                               gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(t->scroll))})
        g_signal_connect(adj, "value-changed", G_CALLBACK(+[](GtkAdjustment *, gpointer) {
                             gWindow.later(gWindow.geometryIdle,
                                           [](WindowFront *w) { w->log_geometry(); });
                         }),
                         nullptr);
    gchar *base = g_path_get_basename(d->path.c_str());
    t->label = gtk_label_new(base);
    g_free(base);
    gtk_widget_show_all(t->scroll);
    // Adding the first page makes GTK select it and emit switch-page before the tab is in the
    // vector.
    switching = true;
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), t->scroll, t->label);
    switching = false;
    tabs.push_back(std::move(t));
    apply_zoom(tp);
}

// The viewer's password prompt: a modal dialog over the window; nothing when cancelled.
std::optional<std::string> WindowFront::ask_password(const std::string &path, bool again)
{
    // again puts a line about the wrong password before the question. An empty result means
    // cancelled, which differs from a password typed as an empty string.
    gchar *base = g_path_get_basename(path.c_str());
    std::string text = again ? "The password is incorrect. Please try again.\n\n" : "";
    text += std::string("\u201C") + base +
            "\u201D is protected by a password. Enter the password to open it:";
    g_free(base);
    GtkWidget *d =
        gtk_dialog_new_with_buttons("Password", GTK_WINDOW(win), GTK_DIALOG_MODAL, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER_ON_PARENT);
    GtkWidget *box = gtk_dialog_get_content_area(GTK_DIALOG(d));
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_set_spacing(GTK_BOX(box), 8);
    GtkWidget *label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    GtkWidget *entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    // Enter in the field answers with the dialog's default response, set to Open below.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    gtk_widget_show_all(d);
    gtk_widget_grab_focus(entry);
    logline(std::string("password-dialog") + (again ? " again" : ""));
    std::optional<std::string> typed;
    // The text belongs to the entry, so it is copied before the dialog is destroyed.
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT)
        typed = gtk_entry_get_text(GTK_ENTRY(entry));
    gtk_widget_destroy(d);
    return typed;
}

// Opens a file as a viewer does: an encrypted file asks for its password, again after a wrong
// one; a file that cannot be opened says why, in the renderer's words.
void WindowFront::open_file(const std::string &path)
{
    // The path has to be absolute, or there is no URI; run_window completes the ones from the
    // command line for this reason.
    gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
        note("The file " + path + " could not be opened: its name is not a local file name");
        return;
    }
    std::string password;
    std::string reason;
    bool opened = false;
    // Opens the file with poppler just to learn whether the password fits, before the model is
    // asked to open it. The loop ends with success, with an error other than a missing or wrong
    // password, or with the person's cancel.
    for (bool again = false;; again = true) {
        GError *err = nullptr;
        PopplerDocument *pd = poppler_document_new_from_file(
            uri, password.empty() ? nullptr : password.c_str(), &err);
        if (pd != nullptr) {
            // Only a trial; doc_opened opens a document of its own for the tab.
            g_object_unref(pd);
            opened = true;
            break;
        }
        bool locked =
            err != nullptr && err->domain == POPPLER_ERROR && err->code == POPPLER_ERROR_ENCRYPTED;
        reason = err != nullptr ? err->message : "unknown error";
        g_clear_error(&err);
        // Any other error would come back with every password, so there is no point in asking for
        // one.
        if (!locked)
            break;
        logline(again ? "password wrong" : "password needed");
        std::optional<std::string> typed = ask_password(path, again);
        // Cancelling is the person's own decision, so it ends without a message.
        if (!typed) {
            logline("password cancelled");
            g_free(uri);
            return;
        }
        password = *typed;
    }
    g_free(uri);
    if (opened && open_document(path, password, &reason) != nullptr)
        return;
    logline("open-refused " + quote(path) + " " + quote(reason));
    note("The file " + path + " could not be opened: " + reason);
}

void WindowFront::doc_closing(DocObj *d)
{
    // The widgets go first and the tab after them, because their handlers hold its address. A
    // document without a tab is ignored.
    auto it = std::find_if(tabs.begin(), tabs.end(), [d](auto &t) { return t->doc == d; });
    if (it == tabs.end())
        return;
    switching = true;
    int n = gtk_notebook_page_num(GTK_NOTEBOOK(notebook), (*it)->scroll);
    // The notebook held the page's widgets, so taking the page out lets them be destroyed while
    // the tab still exists.
    if (n >= 0)
        gtk_notebook_remove_page(GTK_NOTEBOOK(notebook), n);
    switching = false;
    tabs.erase(it);
}

void WindowFront::front_changed(DocObj *d)
{
    // d is null when no document is left; the page field and the title then go back to their empty
    // state.
    Tab *t = tab_of(d);
    if (t != nullptr) {
        switching = true;
        gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook),
                                      gtk_notebook_page_num(GTK_NOTEBOOK(notebook), t->scroll));
        switching = false;
        page_changed(t);
        syncing = true;
        // A fixed zoom selects no row, even if it equals one of the choices.
        gtk_combo_box_set_active(GTK_COMBO_BOX(zoomCombo), t->mode == kZoomFitWidth  ? 0
                                                           : t->mode == kZoomFitPage ? 1
                                                                                     : -1);
        syncing = false;
    } else {
        gtk_entry_set_text(GTK_ENTRY(pageEntry), "");
        gtk_label_set_text(GTK_LABEL(pageCount), "/ 0");
    }
    std::string title = "kivhost";
    if (d != nullptr) {
        gchar *base = g_path_get_basename(d->path.c_str());
        title = std::string(base) + " - kivhost";
        g_free(base);
    }
    gtk_window_set_title(GTK_WINDOW(win), title.c_str());
    update_states();
    later(geometryIdle, [](WindowFront *w) { w->log_geometry(); });
}

// ---- the window ---------------------------------------------------------------------------------

// Toolkit windows the plug-in opens float over the host's window; its modal dialogs are
// centred on it.
gboolean on_any_map(GSignalInvocationHint *, guint n, const GValue *params, gpointer)
{
    // Returning TRUE keeps the hook in place; FALSE would remove it after the first widget.
    if (n < 1 || !G_VALUE_HOLDS_OBJECT(&params[0]))
        return TRUE;
    auto *o = static_cast<GObject *>(g_value_get_object(&params[0]));
    WindowFront &w = gWindow;
    // The hook sees every widget that is mapped, so anything that is not a window, and the host's
    // own window, is passed over.
    if (!GTK_IS_WINDOW(o) || GTK_WIDGET(o) == w.win || w.win == nullptr)
        return TRUE;
    GtkWindow *dw = GTK_WINDOW(o);
    if (gtk_window_get_window_type(dw) != GTK_WINDOW_TOPLEVEL)
        return TRUE;
    if (gtk_window_get_transient_for(dw) == nullptr ||
        gtk_window_get_transient_for(dw) != GTK_WINDOW(w.win)) {
        GtkWindow *parent = gtk_window_get_transient_for(dw);
        // the plug-in's own hidden frame is no place for its dialogs
        if (parent == nullptr || !gtk_widget_get_visible(GTK_WIDGET(parent)))
            gtk_window_set_transient_for(dw, GTK_WINDOW(w.win));
    }
    // a modal dialog, the plug-in's or the host's, is never hidden under a floating window
    // (the find dialog stays on top while shown)
    if (w.centreNextDialog || GTK_IS_DIALOG(o))
        gtk_window_set_keep_above(dw, TRUE);
    // Used up by the first window that gets here, so later ones keep their own place. A dialog 400
    // wide over a window 1000 wide at x 100 goes to 100 + 300 = 400.
    if (w.centreNextDialog) {
        w.centreNextDialog = false;
        int wx, wy, ww, wh, dwid, dht;
        gtk_window_get_position(GTK_WINDOW(w.win), &wx, &wy);
        gtk_window_get_size(GTK_WINDOW(w.win), &ww, &wh);
        gtk_window_get_size(dw, &dwid, &dht);
        gtk_window_move(dw, wx + (ww - dwid) / 2, wy + (wh - dht) / 2);
    }
    log_window_shown(dw);
    return TRUE;
}

void WindowFront::quit()
{
    // Guards against a second request, from the menu or the close button, after the first has
    // begun.
    if (win == nullptr || quitting)
        return;
    // Inside a nested loop (a plug-in's modal dialog, an alert, a file dialog, a progress run)
    // the plug-in's code is on the stack: unloading it there pulls the code from under its own
    // dialog. The quit is refused, as a window under a modal dialog takes no orders.
    if (g_main_depth() > 1) {
        // A handler run by the main loop itself is at depth 1; a dialog's or a drag's loop inside
        // it makes it 2.
        logline("quit refused: a dialog or the plug-in's work is running");
        gtk_widget_error_bell(win);
        return;
    }
    // Set before anything else: run_window calls gtk_main again until it sees this, and quit() is
    // called no second time.
    quitting = true;
    gtk_widget_hide(win);
    // If unloading throws, it is logged and the main loop ends anyway.
    safely("quit", [] { unload_plugin(); });
    gtk_main_quit();
}

// Builds the window from top to bottom. The toolbar and the notebook have to exist before the
// rebuild and update calls use them, and the fixed toolbar items are counted before the model's
// buttons are added behind them.
void WindowFront::build()
{
    win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "kivhost");
    gtk_window_set_default_size(GTK_WINDOW(win), 1000, 760);
    g_signal_connect(win, "delete-event",
                     G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) -> gboolean {
                         gWindow.quit();
                         // Keeps GTK from destroying the window itself; quit() may refuse, and if
                         // it does not, run_window destroys the window after the loop.
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(
        win, "configure-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) -> gboolean {
            gWindow.later(gWindow.geometryIdle, [](WindowFront *w) { w->log_geometry(); });
            return FALSE;
        }),
        nullptr);
    vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(win), vbox);

    toolbar = gtk_toolbar_new();
    gtk_toolbar_set_style(GTK_TOOLBAR(toolbar), GTK_TOOLBAR_BOTH_HORIZ);
    gtk_toolbar_set_icon_size(GTK_TOOLBAR(toolbar), GTK_ICON_SIZE_SMALL_TOOLBAR);
    // The callback is a lambda without captures, passed as a plain function pointer through the
    // signal's data, so it reaches the window through gWindow.
    auto button = [&](const char *icon, const char *tip, void (*f)()) {
        GtkToolItem *b = gtk_tool_button_new(nullptr, nullptr);
        gtk_tool_button_set_icon_name(GTK_TOOL_BUTTON(b), icon);
        gtk_tool_item_set_tooltip_text(b, tip);
        g_signal_connect_swapped(b, "clicked",
                                 G_CALLBACK(+[](gpointer p) { reinterpret_cast<void (*)()>(p)(); }),
                                 reinterpret_cast<gpointer>(f));
        gtk_toolbar_insert(GTK_TOOLBAR(toolbar), b, -1);
    };
    button("document-open", "Open a PDF", [] {
        // Null when the model has no such item; the button then does nothing.
        if (ItemObj *i = find_item("Open"))
            safely("open", [&] { gWindow.host_item(i); });
    });
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), gtk_separator_tool_item_new(), -1);
    button("go-previous", "Previous page", [] {
        if (Tab *t = gWindow.front_tab())
            safely("page", [&] { gWindow.show_page(t, t->doc->currentPage - 1); });
    });
    GtkToolItem *field = gtk_tool_item_new();
    GtkWidget *fbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    pageEntry = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(pageEntry), 4);
    gtk_entry_set_alignment(GTK_ENTRY(pageEntry), 1.0);
    g_signal_connect(pageEntry, "activate", G_CALLBACK(+[](GtkEntry *e, gpointer) {
                         Tab *t = gWindow.front_tab();
                         if (t == nullptr)
                             return;
                         char *end = nullptr;
                         long n = std::strtol(gtk_entry_get_text(e), &end, 10);
                         // The whole text has to be a number in range: "3" shows the page with
                         // index 2, while "3x", "0" and an empty field change nothing.
                         if (end != nullptr && *end == 0 && n >= 1 && n <= page_count(t->doc))
                             safely("page", [&] { gWindow.show_page(t, static_cast<int>(n - 1)); });
                         // Writes the page actually shown back into the field, which also clears
                         // away an entry that was refused.
                         gWindow.page_changed(t);
                         gtk_window_set_focus(GTK_WINDOW(gWindow.win), nullptr);
                     }),
                     nullptr);
    pageCount = gtk_label_new("/ 0");
    gtk_widget_set_valign(fbox, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(fbox), pageEntry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(fbox), pageCount, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(field), fbox);
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), field, -1);
    button("go-next", "Next page", [] {
        if (Tab *t = gWindow.front_tab())
            safely("page", [&] { gWindow.show_page(t, t->doc->currentPage + 1); });
    });
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), gtk_separator_tool_item_new(), -1);
    GtkToolItem *zoomItem = gtk_tool_item_new();
    zoomCombo = gtk_combo_box_text_new();
    for (const char *z : kZoomChoices)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(zoomCombo), z);
    gtk_combo_box_set_active(GTK_COMBO_BOX(zoomCombo), 0);
    g_signal_connect(zoomCombo, "changed", G_CALLBACK(+[](GtkComboBox *c, gpointer) {
                         // Nothing is selected (-1) when the zoom was changed by keys, and that is
                         // not a choice to act on.
                         if (!gWindow.syncing && gtk_combo_box_get_active(c) >= 0)
                             zoom_to(gtk_combo_box_get_active(c));
                     }),
                     nullptr);
    gtk_widget_set_valign(zoomCombo, GTK_ALIGN_CENTER);
    gtk_container_add(GTK_CONTAINER(zoomItem), zoomCombo);
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), zoomItem, -1);
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), gtk_separator_tool_item_new(), -1);
    // the host's own hand tool
    GtkToolItem *hand = gtk_toggle_tool_button_new();
    gtk_tool_button_set_label(GTK_TOOL_BUTTON(hand), "Hand");
    gtk_tool_item_set_tooltip_text(hand, "Hand tool: drag to move the page");
    gtk_tool_item_set_is_important(hand, TRUE);
    // Has to be the first entry: its handler is given the fixed index 0 on the next line.
    toolWidgets.push_back({hand, nullptr, &gHandTool});
    g_signal_connect(hand, "clicked", G_CALLBACK(on_tool_clicked), GINT_TO_POINTER(0));
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), hand, -1);
    // Counted after the last fixed item; rebuild_toolbar removes whatever stands from this
    // position on.
    fixedToolItems = gtk_toolbar_get_n_items(GTK_TOOLBAR(toolbar));
    gtk_box_pack_start(GTK_BOX(vbox), toolbar, FALSE, FALSE, 0);

    notebook = gtk_notebook_new();
    gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook), TRUE);
    g_signal_connect(notebook, "switch-page",
                     G_CALLBACK(+[](GtkNotebook *, GtkWidget *page, guint, gpointer) {
                         // A click on a tab makes its document the front one; a page changed by
                         // the program is already known to the model.
                         if (gWindow.switching)
                             return;
                         for (auto &t : gWindow.tabs)
                             if (t->scroll == page)
                                 safely("front", [&] { set_front(t->doc); });
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(vbox), notebook, TRUE, TRUE, 0);

    GtkWidget *bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(bar), 2);
    status = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(bar), status, TRUE, TRUE, 0);
    progressBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    progressBar = gtk_progress_bar_new();
    gtk_widget_set_size_request(progressBar, 260, -1);
    gtk_widget_set_valign(progressBar, GTK_ALIGN_CENTER);
    cancelButton = gtk_button_new_with_label("Cancel");
    g_signal_connect(cancelButton, "clicked", G_CALLBACK(+[](GtkButton *, gpointer) {
                         gWindow.cancelled = true;
                         logline("progress cancel-clicked");
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(progressBox), progressBar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(progressBox), cancelButton, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(bar), progressBox, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(vbox), bar, FALSE, FALSE, 0);

    // A hook on the signal itself catches windows of the plug-in that the host never gets a
    // pointer to.
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_any_map, nullptr,
                               nullptr);
    observe_toplevels(&win);
    rebuild_menus();
    rebuild_toolbar();
    gtk_widget_show_all(win);
    // show_all has also shown the progress box, which is to appear only while progress runs.
    gtk_widget_hide(progressBox);
}

} // namespace

// Points at the static instance, so the caller must not delete it.
FrontEnd *window_front() { return &gWindow; }

// Builds the window, starts the plug-in and opens the files from inside the main loop, and returns
// 0 once quit() has ended it. GTK has to be initialised before the call.
int run_window(const std::vector<std::string> &files)
{
    gWindow.build();
    // Static because the idle callback below can capture nothing and runs after this block of code
    // has moved on.
    static std::vector<std::string> absolute;
    absolute.clear();
    for (const std::string &f : files) {
        // Completed before the plug-in is loaded, so a later change of the working directory does
        // not matter, and open_file needs whole paths.
        gchar *a = g_canonicalize_filename(f.c_str(), nullptr);
        absolute.push_back(a);
        g_free(a);
    }
    static const std::vector<std::string> *pending = &absolute;
    // Runs as the first work of the main loop, so that password prompts and messages appear over a
    // window that is already there. The plug-in is loaded before any file is opened.
    g_idle_add(
        [](gpointer) -> gboolean {
            safely("start", [] {
                load_plugin();
                for (const std::string &f : *pending)
                    gWindow.open_file(f);
            });
            // The plug-in may have added menus and buttons while loading. This stands outside the
            // guarded part, so it also happens when loading or opening failed.
            gWindow.rebuild_menus();
            gWindow.rebuild_toolbar();
            // keys go to the page, not to the page field, until the person clicks into it
            gtk_window_set_focus(GTK_WINDOW(gWindow.win), nullptr);
            logline("window-ready");
            return G_SOURCE_REMOVE;
        },
        nullptr);
    // A plug-in's toolkit ends its modal loops by quitting the enclosing loop as well, so that
    // a loop of its own looks whether it is done: this one runs again until the window quits.
    while (!gWindow.quitting)
        gtk_main();
    // The window goes before the tabs, as in doc_closing: the widgets' handlers still hold the
    // tabs' addresses.
    gtk_widget_destroy(gWindow.win);
    gWindow.win = nullptr;
    gWindow.tabs.clear();
    if (gWindow.accel != nullptr)
        g_object_unref(gWindow.accel);
    return 0;
}

} // namespace kivhost
