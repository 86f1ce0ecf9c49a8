/*
 * Logs the title and the visible label texts of top-level windows as they map. An emission hook on
 * the widget "map" signal passes over other widgets, walks the window's tree depth first and
 * writes one quoted line. The signal must already exist when the hook is added, so the host calls
 * LogWindowTexts after GTK has started.
 */
#include "dialog_texts.h"

#include "model.h"

#include <gtk/gtk.h>
#include <string>
#include <vector>

namespace kivhost
{

namespace
{

constexpr int kMaxWidgetDepth = 64; // toolkit dialogs nest a few levels; a deeper tree is cut

void collect_texts(GtkWidget *w, std::vector<std::string> &out, int depth)
{
    if (depth > kMaxWidgetDepth || !gtk_widget_get_visible(w))
        return;
    if (GTK_IS_LABEL(w)) {
        const char *t = gtk_label_get_text(GTK_LABEL(w));
        if (t != nullptr && *t != 0)
            out.push_back(t);
        return;
    }
    if (GTK_IS_ENTRY(w) || !GTK_IS_CONTAINER(w))
        return;
    struct Walk {
        std::vector<std::string> *out;
        int depth;
    } walk{&out, depth + 1};
    // Unlike foreach, forall also visits a container's internal children, so labels inside
    // composite widgets are found.
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget *c, gpointer p) {
            auto *k = static_cast<Walk *>(p);
            collect_texts(c, *k->out, k->depth);
        },
        &walk);
}

// Runs as the window starts to map: its widgets are built and shown, not yet mapped.
gboolean on_map(GSignalInvocationHint *, guint n, const GValue *params, gpointer)
{
    if (n < 1 || !G_VALUE_HOLDS_OBJECT(&params[0]))
        return TRUE;
    GObject *o = static_cast<GObject *>(g_value_get_object(&params[0]));
    if (!GTK_IS_WINDOW(o) || gtk_window_get_window_type(GTK_WINDOW(o)) != GTK_WINDOW_TOPLEVEL)
        return TRUE;
    std::vector<std::string> texts;
    collect_texts(GTK_WIDGET(o), texts, 0);
    const char *title = gtk_window_get_title(GTK_WINDOW(o));
    std::string line = "window-texts " + quote(title != nullptr ? title : "");
    for (const std::string &t : texts)
        line += " " + quote(t);
    logline(line);
    // TRUE keeps the hook installed for later windows; FALSE would remove it.
    return TRUE;
}

} // namespace

void LogWindowTexts()
{
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr,
                               nullptr);
}

} // namespace kivhost
