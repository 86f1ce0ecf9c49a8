/*
 * Draws a page with recorded operations on top, and reads back the text those operations
 * highlight. WriteSnapshot and HighlightedTexts both begin with open_page, and on success must
 * release the document and page they get from it. WriteSnapshot renders the page through poppler
 * onto a white cairo image, then has PaintOps draw over it before the PNG is written.
 * HighlightedTexts draws nothing: it compares the inverting polygons with poppler's character
 * boxes.
 */
#include "snapshot.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <glib.h>
#include <poppler.h>

namespace kivhost
{

void PaintOps(void *cairoContext, const std::vector<DrawOp> &ops)
{
    // The saved state brings back the caller's operator and source colour at the end, since the
    // loop changes both for its own use.
    auto *cr = static_cast<cairo_t *>(cairoContext);
    cairo_save(cr);
    for (const DrawOp &op : ops) {
        if (op.invert) {
            // white in difference mode turns every colour under it to its inverse
            cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
            cairo_set_source_rgb(cr, 1, 1, 1);
        } else {
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            // A filled shape is mostly transparent so the page shows through it, while an outline
            // is opaque.
            cairo_set_source_rgba(cr, op.r, op.g, op.b, op.filled ? 0.35 : 1.0);
        }
        if (op.rect && op.xy.size() == 4) {
            // The four values are two corners, but cairo wants a width and height: 10, 20, 110, 50
            // becomes a 100 by 30 rectangle at 10, 20.
            cairo_rectangle(cr, op.xy[0], op.xy[1], op.xy[2] - op.xy[0], op.xy[3] - op.xy[1]);
        } else if (op.xy.size() >= 4) {
            cairo_move_to(cr, op.xy[0], op.xy[1]);
            // Testing i + 1 leaves out a last x that has no y.
            for (std::size_t i = 2; i + 1 < op.xy.size(); i += 2)
                cairo_line_to(cr, op.xy[i], op.xy[i + 1]);
            cairo_close_path(cr);
        }
        if (op.filled || op.invert)
            cairo_fill(cr);
        else
            cairo_stroke(cr);
    }
    cairo_restore(cr);
}

namespace
{

// The page of a PDF through poppler; false with a message when it cannot be had.
bool open_page(const std::string &pdf, int page, PopplerDocument *&doc, PopplerPage *&p,
               std::string &message)
{
    // GLib needs the error pointer to be null before a call that may set it.
    GError *err = nullptr;
    // a script may name the file relative to where kivhost runs
    gchar *absolute = g_canonicalize_filename(pdf.c_str(), nullptr);
    gchar *uri = g_filename_to_uri(absolute, nullptr, &err);
    g_free(absolute);
    if (uri == nullptr) {
        message = err != nullptr ? err->message : "bad file name";
        g_clear_error(&err);
        return false;
    }
    doc = poppler_document_new_from_file(uri, nullptr, &err);
    g_free(uri);
    if (doc == nullptr) {
        message = err != nullptr ? err->message : "cannot open";
        g_clear_error(&err);
        return false;
    }
    p = poppler_document_get_page(doc, page);
    if (p == nullptr) {
        // On failure the document is released here, so a caller that gets false owns nothing.
        g_object_unref(doc);
        doc = nullptr;
        message = "no such page";
        return false;
    }
    return true;
}

} // namespace

bool WriteSnapshot(const std::string &pdf, int page, int rotation, const std::vector<DrawOp> &ops,
                   const std::string &png, std::string &message)
{
    PopplerDocument *doc = nullptr;
    PopplerPage *p = nullptr;
    if (!open_page(pdf, page, doc, p, message))
        return false;
    double w = 0, h = 0;
    poppler_page_get_size(p, &w, &h); // already turned by the page's rotation
    // One pixel per point, rounded up so that no edge is cut: 595.28 by 841.89 points gives 596 by
    // 842 pixels.
    int iw = static_cast<int>(std::ceil(w)), ih = static_cast<int>(std::ceil(h));
    if (iw < 1 || ih < 1 || iw > 20000 || ih > 20000) {
        g_object_unref(p);
        g_object_unref(doc);
        message = "page too large to render";
        return false;
    }
    (void)rotation;
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
    cairo_t *cr = cairo_create(surface);
    // A new ARGB32 surface is transparent, so the paper has to be painted first; the difference
    // operator also needs this backdrop to invert.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    poppler_page_render(p, cr);
    PaintOps(cr, ops);
    cairo_status_t st = cairo_surface_write_to_png(surface, png.c_str());
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(p);
    g_object_unref(doc);
    if (st != CAIRO_STATUS_SUCCESS) {
        message = cairo_status_to_string(st);
        return false;
    }
    return true;
}

bool HighlightedTexts(const std::string &pdf, int page, const std::vector<DrawOp> &ops,
                      std::vector<std::string> &texts, std::string &message)
{
    texts.clear();
    PopplerDocument *doc = nullptr;
    PopplerPage *p = nullptr;
    if (!open_page(pdf, page, doc, p, message))
        return false;
    char *text = poppler_page_get_text(p);
    PopplerRectangle *rects = nullptr;
    guint n = 0;
    // Without text or layout no character is looked at, yet each inverting polygon still gets an
    // entry, an empty one.
    if (text == nullptr || !poppler_page_get_text_layout(p, &rects, &n))
        n = 0;
    for (const DrawOp &op : ops) {
        if (!op.invert || op.xy.size() < 4)
            continue;
        double x0 = op.xy[0], x1 = op.xy[0], y0 = op.xy[1], y1 = op.xy[1];
        for (std::size_t i = 2; i + 1 < op.xy.size(); i += 2) {
            x0 = std::min(x0, op.xy[i]);
            x1 = std::max(x1, op.xy[i]);
            y0 = std::min(y0, op.xy[i + 1]);
            y1 = std::max(y1, op.xy[i + 1]);
        }
        // the characters whose centre lies in the polygon's box, in poppler's reading order
        std::string under;
        const char *c = text;
        // Text and rectangles advance together, one rectangle for each character, so blanks must
        // be stepped over here and not removed beforehand.
        for (guint k = 0; k < n && c != nullptr && *c != 0; ++k, c = g_utf8_next_char(c)) {
            const double cx = (rects[k].x1 + rects[k].x2) / 2, cy = (rects[k].y1 + rects[k].y2) / 2;
            if (g_unichar_isspace(g_utf8_get_char(c)) || cx < x0 || cx > x1 || cy < y0 || cy > y1)
                continue;
            // Copies all bytes of the character, as it may take more than one in UTF-8.
            under.append(c, static_cast<std::size_t>(g_utf8_next_char(c) - c));
        }
        // Pushed even when empty, so the texts stay in the order of the polygons.
        texts.push_back(under);
    }
    g_free(rects);
    g_free(text);
    g_object_unref(p);
    g_object_unref(doc);
    return true;
}

} // namespace kivhost
