// The text tool, the selection server, the page-view drawing of the selection, and the host
// notifications that keep the documents in step with the host.
#ifndef KIVPLUGIN_TOOL_H
#define KIVPLUGIN_TOOL_H

#include "geom.h"
#include "host.h"

#include <cstdint>
#include <string>

namespace kivplugin
{

void InitializeTool();
void InitializeSelectionServer();

// Selects with the tool at a device point of the page view: a drag selects the words (and
// images) inside the dragged rectangle; a click selects only an image under it, and only with
// image output and image-on-click.
void SelectSkorrelAtPoint(kh::PageView view, int x, int y, int flags);

void DrawSkorrel(kh::PageView view, const kh::DevRect &area, void *document);

// ---- the geometry of a selection, without a host ------------------------------------------------

// A drag whose edges all lie within 2 device pixels of where it started is a click.
bool IsClick(const kh::DevRect &drag, int x, int y);

// (x, y) through m.
void TransformPoint(const kh::Matrix &m, double x, double y, double &ox, double &oy);

// The engine's include-box option for the rectangle spanned by two corners, or the empty text
// when they share an x or a y (no area).
std::string IncludeBoxOption(double x0, double y0, double x1, double y1);

// The integer area (left, top, right, bottom; top above bottom) spanned by two corners, each
// value rounded half up.
KivRect IntegerArea(double x0, double y0, double x1, double y1);

// A device rectangle with top and bottom mirrored against the device y of the page's bottom edge.
kh::DevRect MirrorTopDown(const kh::DevRect &r, int bottom);

// ---- notifications ---------------------------------------------------------------------------

struct NotificationEntry {
    int selector;
    kh::NotifyProc proc;
};
// The twelve notifications in their registration order.
extern const NotificationEntry kNotifications[12];

} // namespace kivplugin

#endif
