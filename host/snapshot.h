// Renders a page with the draw operations recorded for it on top, into a PNG file.
#ifndef KIVHOST_SNAPSHOT_H
#define KIVHOST_SNAPSHOT_H

#include <string>
#include <vector>

namespace kivhost
{

struct DrawOp {
    std::vector<double> xy; // device points (y down); four values for a rectangle
    bool rect;
    bool filled;
    double r, g, b;
    bool invert = false; // a filled polygon that inverts what is under it
};

// Paints the operations over a page already drawn on cr (device space of the page).
void PaintOps(void *cairoContext, const std::vector<DrawOp> &ops);

// page: 0-based; rotation in degrees; false with a message when the page cannot be rendered.
bool WriteSnapshot(const std::string &pdf, int page, int rotation, const std::vector<DrawOp> &ops,
                   const std::string &png, std::string &message);

// The page's text under each inverting polygon (how the plug-in shows a selection), one text
// per polygon in poppler's reading order, blanks left out; false with a message as above. The
// polygons are in the script's device space (page points, y down) of a page without /Rotate.
bool HighlightedTexts(const std::string &pdf, int page, const std::vector<DrawOp> &ops,
                      std::vector<std::string> &texts, std::string &message);

} // namespace kivhost

#endif
