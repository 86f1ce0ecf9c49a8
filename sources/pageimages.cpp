/*
 * Turns the engine's image placements into boxes, outlines, files and reports. A CKIVImage reads
 * its merge type and properties from the engine when it is built; CalculateBox must then run
 * before the area tests and the drawing, which use the box and corners it stores. WriteImages
 * exports the selected images and passes each outcome to CKIVImageStatistic, which collects counts
 * and error texts for one closing alert. Engine calls that can fail run inside KIV_guard, whose
 * nonzero result is treated as failure.
 */
#include "pageimages.h"

#include "config.h"
#include "document.h"
#include "optlist.h"
#include "service.h"

#include <algorithm>
#include <cmath>

namespace kivplugin
{

namespace
{

// Radians per degree: the placement angles are in degrees, std::tan takes radians.
constexpr double kDegree = 0.0174532925199433;

// Outline colours (RGB, each component 0 to 1): merged images magenta, others orange.
constexpr double kMagenta[3] = {0xFFFF / 65536.0, 0, 0xFFFF / 65536.0};
// 0xC000 / 65536 is 0.75, and 0xFFFF / 65536 is just under 1.
constexpr double kOrange[3] = {0xFFFF / 65536.0, 0xC000 / 65536.0, 0};

KIVMatrix FromHost(const kh::Matrix &m) { return {m.a, m.b, m.c, m.d, m.h, m.v}; }

void Map(const KIVMatrix &m, double u, double v, double &x, double &y)
{
    x = u * m.a + v * m.c + m.e;
    y = u * m.b + v * m.d + m.f;
}

std::string Separator() { return "\n" + std::string(36, '=') + "\n"; }

} // namespace

int RoundHalfUp(double value)
{
    if (std::isnan(value))
        return 0;
    const double v = std::clamp(value + 0.5, -2147483647.0, 2147483647.0);
    return static_cast<int>(v);
}

// Builds two matrices from one placement: d leads to the engine's page coordinates and gives the
// box, t leads to the host's page space and gives the outline corners. Both receive the same
// rotation, skew and mirror, so a change to one chain must be made to the other as well.
ImageGeometry CalculateImageGeometry(const KIV_image_info &p, int rotation,
                                     const kh::Matrix &matrix, const kh::FixedRect &pageBox,
                                     double pageHeight, bool topdown)
{
    const KIVMatrix m = FromHost(matrix);
    const int clipLeft = RoundHalfUp(pageBox.left), clipTop = RoundHalfUp(pageBox.top);
    const int clipRight = RoundHalfUp(pageBox.right), clipBottom = RoundHalfUp(pageBox.bottom);

    // top-down output negates both angles: turn both back, or a skewed image leans the wrong way
    double x = p.x, y = p.y, alpha = p.alpha, beta = p.beta;
    if (topdown) {
        y = pageHeight - y;
        alpha = -alpha;
        beta = -beta;
    }
    const double w = p.width, hgt = p.height;

    // the outline: image space to the host's page space
    KIVMatrix t;
    // Only exactly 90, 180 and 270 are told apart; other values are handled as unrotated. The host
    // matrix's offset is taken out of the position: unrotated, with offset (10, 20), an image at
    // (100, 200) starts at (90, 180).
    switch (rotation) {
    case 90:
        t = {-m.a, -m.b, -m.c, -m.d, m.f - y, x - m.e};
        break;
    case 180:
        t = {m.a, m.b, m.c, m.d, m.e - x, m.f - y};
        break;
    case 270:
        t = {-m.a, -m.b, -m.c, -m.d, y - m.f, m.e - x};
        break;
    default:
        t = {m.a, m.b, m.c, m.d, x - m.e, y - m.f};
        break;
    }
    // the box: image space to the engine's page coordinates
    KIVMatrix d;
    SetTranslateMatrix(d, x, y);
    if (std::fabs(alpha) > 0.001 || std::fabs(beta) > 0.001) {
        KIVMatrix rot, skew;
        SetRotateMatrix(rot, alpha);
        skew = {1, 0, std::tan(-beta * kDegree), 1, 0, 0};
        MultipleMatrix(rot, d);
        MultipleMatrix(skew, d);
        MultipleMatrix(rot, t);
        MultipleMatrix(skew, t);
    }
    // The tangent repeats every 180 degrees, so a beta of 180 gives the same skew as 0. Flipping
    // the vertical axis is what tells the mirrored image from the upright one.
    if (std::fabs(beta) > 90) {
        KIVMatrix mirror;
        SetScaleMatrix(mirror, 1, -1);
        MultipleMatrix(mirror, d);
        MultipleMatrix(mirror, t);
    }

    ImageGeometry g{};
    double x0, y0, x1, y1;
    // The box spans two opposite image corners, sorted because a rotation or mirror can swap them.
    // An upright image of 50 by 20 at (100, 200) gives 100, 200, 150, 220.
    Map(d, 0, 0, x0, y0);
    Map(d, w, hgt, x1, y1);
    g.box = {RoundHalfUp(std::min(x0, x1)), RoundHalfUp(std::min(y0, y1)),
             RoundHalfUp(std::max(x0, x1)), RoundHalfUp(std::max(y0, y1))};

    // The corners run around the outline, not in rows: OutlinePoints joins them in this order, and
    // the widening below relies on 0 and 3, and 1 and 2, being the two ends of the same horizontal
    // image edge.
    const double uv[4][2] = {{0, 0}, {0, hgt}, {w, hgt}, {w, 0}};
    // Sorted because std::clamp requires its lower bound not to exceed the upper, whichever way
    // round the page box comes.
    const double lo_x = std::min(clipLeft, clipRight), hi_x = std::max(clipLeft, clipRight);
    const double lo_y = std::min(clipBottom, clipTop), hi_y = std::max(clipBottom, clipTop);
    for (int k = 0; k < 4; ++k) {
        double cx, cy;
        Map(t, uv[k][0], uv[k][1], cx, cy);
        // std::clamp would let NaN through to the fixed-point conversion, so the point falls back
        // to the origin and is then clamped like any other.
        if (std::isnan(cx) || std::isnan(cy))
            cx = cy = 0;
        cx = std::clamp(cx, lo_x, hi_x);
        cy = std::clamp(cy, lo_y, hi_y);
        g.corners[k] = {FloatToFixed(cx), FloatToFixed(cy)};
    }
    // an image thinner than one point keeps one point; one of zero width stays zero
    for (int k : {3, 2}) {
        const FixedPoint &from = g.corners[3 - k];
        // Subtracted in 64 bits, as the difference of two fixed values may not fit in 32. An edge
        // 0.25 points wide is stretched to 1; a negative difference, from an edge running
        // leftwards, is left alone.
        const std::int64_t dw = static_cast<std::int64_t>(g.corners[k].h) - from.h;
        if (dw > 0 && dw < kFixedOne)
            g.corners[k].h = from.h + kFixedOne;
    }
    return g;
}

// ---- images -------------------------------------------------------------------------------------

CKIVImage::CKIVImage(const KIV_image_info &info, const ImageContext &context, int index)
    : context_(context), index_(index), placement_(info)
{
    KIV *kiv = context_.kiv;
    if (kiv == nullptr)
        return;
    double merge = 0;
    engineError_ = KIV_guard(kiv, [&] {
        merge = KIV_zolt_get_number(kiv, context_.doc, "images[%d]/mergetype", info.imageid);
    });
    if (engineError_ == 0) {
        // Subtracting 0.5 cancels the half that RoundHalfUp adds, which leaves plain truncation
        // with its protection against NaN and overflow: 2.0 stays 2 and -1.0 stays -1.
        mergeType_ = RoundHalfUp(merge - 0.5);
        engineError_ = FillProperties();
    }
}

// Stops at the first engine error and returns it, so properties_ may then be only partly filled.
// The constructor keeps the code in engineError_.
int CKIVImage::FillProperties()
{
    KIV *kiv = context_.kiv;
    const int doc = context_.doc, id = placement_.imageid;
    double width = 0, height = 0, bpc = 0, csid = -1;
    if (int err = KIV_guard(kiv, [&] {
            width = KIV_zolt_get_number(kiv, doc, "images[%d]/Width", id);
            height = KIV_zolt_get_number(kiv, doc, "images[%d]/Height", id);
            bpc = KIV_zolt_get_number(kiv, doc, "images[%d]/bpc", id);
            csid = KIV_zolt_get_number(kiv, doc, "images[%d]/colorspaceid", id);
        }))
        return err;
    properties_.width = RoundHalfUp(width - 0.5);
    properties_.height = RoundHalfUp(height - 0.5);
    properties_.bpc = RoundHalfUp(bpc - 0.5);
    const int cs = RoundHalfUp(csid - 0.5);
    // Without a colour space id there is nothing to look up; one component is assumed and this is
    // not an error.
    if (cs < 0) {
        properties_.colorspace = "unknown";
        properties_.components = 1;
        return 0;
    }

    // the engine's strings live until its next string call: copy each at once
    std::string name, baseName, colorants;
    double components = 1, baseComponents = 0, base = -1;
    const char *s = nullptr;
    if (int err = KIV_guard(kiv, [&] {
            s = KIV_zolt_get_string(kiv, doc, "colorspaces[%d]/name", cs);
            components = KIV_zolt_get_number(kiv, doc, "colorspaces[%d]/components", cs);
        }))
        return err;
    name = s != nullptr ? s : "";
    int tested = cs;
    std::string testedName = name;
    // For an indexed space the colorants belong to its base, so the base is what gets tested
    // below. A Separation base named Gold is reported as "Indexed Separation (Gold)", while the
    // component count stays that of the indexed space itself.
    if (name == "Indexed") {
        if (int err = KIV_guard(
                kiv, [&] { base = KIV_zolt_get_number(kiv, doc, "colorspaces[%d]/baseid", cs); }))
            return err;
        tested = RoundHalfUp(base - 0.5);
        if (tested >= 0) {
            if (int err = KIV_guard(kiv, [&] {
                    s = KIV_zolt_get_string(kiv, doc, "colorspaces[%d]/name", tested);
                }))
                return err;
            testedName = s != nullptr ? s : "";
            name += " " + testedName;
        }
    }
    properties_.components = RoundHalfUp(components - 0.5);
    if (tested >= 0 && (testedName == "Separation" || testedName == "DeviceN")) {
        if (int err = KIV_guard(kiv, [&] {
                baseComponents =
                    KIV_zolt_get_number(kiv, doc, "colorspaces[%d]/components", tested);
            }))
            return err;
        // a colour space names at most 32 colorants
        const int n = std::min(RoundHalfUp(baseComponents - 0.5), 32);
        if (n > 0) {
            name += " (";
            for (int k = 0; k < n; ++k) {
                if (int err = KIV_guard(kiv, [&] {
                        // Separation has a single name under a key without an index, DeviceN a
                        // list of names read by index.
                        s = testedName == "Separation"
                                ? KIV_zolt_get_string(kiv, doc, "colorspaces[%d]/colorantname",
                                                      tested)
                                : KIV_zolt_get_string(kiv, doc, "colorspaces[%d]/colorantnames[%d]",
                                                      tested, k);
                    }))
                    return err;
                if (k > 0)
                    name += ", ";
                name += s != nullptr ? s : "";
            }
            name += ")";
        }
    }
    properties_.colorspace = name;
    return 0;
}

// Stores the box and the corners for one page view; it has to run again when the rotation, matrix
// or page box changes.
void CKIVImage::CalculateBox(int rotation, const kh::Matrix &matrix, const kh::FixedRect &pageBox,
                             double pageHeight)
{
    rotation_ = rotation;
    const bool topdown =
        context_.configuration != nullptr && context_.configuration->HasMode(kModeTopDownOutput);
    const ImageGeometry g =
        CalculateImageGeometry(placement_, rotation, matrix, pageBox, pageHeight, topdown);
    box_ = g.box;
    std::copy(std::begin(g.corners), std::end(g.corners), corners_);
}

bool CKIVImage::InArea(const KivIntRect *a)
{
    // The image must lie wholly inside the area, touching edges included; no area means that every
    // image passes. OverArea writes the same flag, so the later of the two calls decides.
    inArea_ = a == nullptr || (a->left <= box_.left && a->bottom <= box_.bottom &&
                               a->right >= box_.right && a->top >= box_.top);
    return inArea_;
}

bool CKIVImage::OverArea(const KivIntRect *a)
{
    // The reverse test: the image must cover the whole area, as when a small area is drawn within
    // a large picture.
    inArea_ = a == nullptr || (box_.left <= a->left && box_.bottom <= a->bottom &&
                               box_.right >= a->right && box_.top >= a->top);
    return inArea_;
}

bool CKIVImage::Write(const std::string &optionList)
{
    KIV *kiv = context_.kiv;
    // Starts at -1 so that an engine error raised before the assignment also counts as a failure.
    int result = -1;
    if (KIV_guard(kiv, [&] {
            result =
                KIV_write_image_file(kiv, context_.doc, placement_.imageid, optionList.c_str());
        }) != 0)
        return false;
    return result != -1;
}

std::string CKIVImage::ReportProperties()
{
    const imgProperties &p = properties_;
    std::string text =
        FormatText(Service.GetStringByID(kUiImageLine), placement_.imageid, p.colorspace.c_str(),
                   p.components, p.bpc, "\n", placement_.x, placement_.y);
    if (placement_.alpha != 0 || placement_.beta != 0) {
        // Evens out values around the ends of the range: -0.004 is shown as 0, and -179.6 as 180,
        // since -179.6 + 180 is not above 0.5.
        auto shown = [](double v) {
            if (std::fabs(v) < 0.005)
                return 0.0;
            if (v + 180 <= 0.5)
                return 180.0;
            return v;
        };
        text += FormatText(Service.GetStringByID(kUiImageAngles), shown(placement_.alpha),
                           shown(placement_.beta));
    }
    text += FormatText(Service.GetStringByID(kUiImageSize), "\n", placement_.width,
                       placement_.height, p.width, p.height);
    KIV *kiv = context_.kiv;
    // Starts at 0, unlike in Write: the note about a failed extraction is added only when the
    // engine itself answers -1.
    int result = 0;
    std::string message;
    KIV_guard(kiv, [&] {
        result = KIV_write_image_file(kiv, context_.doc, placement_.imageid, "typeonly=true");
    });
    if (result == -1) {
        const char *m = KIV_get_errmsg(kiv);
        text +=
            FormatText(Service.GetStringByID(kUiImageNotExtracted), "\n", m != nullptr ? m : "");
    }
    return text;
}

void CKIVImage::OutlinePoints(const kh::Matrix &m, double first[10], double second[10]) const
{
    // Five points for four corners: the first is repeated to close the outline. The arrays hold x
    // and y in turn, so first[1] and first[3] are the heights of the first two corners.
    for (int k = 0; k < 5; ++k)
        GetPageViewPoint(m, corners_[k % 4], first[2 * k], first[2 * k + 1], 0, 0);
    // The second outline lies one device unit beside the first to thicken the line. With heights
    // 100 and then 50, lead is -1 and the whole copy moves by (-1, -1).
    const double lead = first[3] > first[1] ? 1 : -1;
    for (int k = 0; k < 5; ++k) {
        const double off = k < 2 ? lead : -1;
        second[2 * k] = first[2 * k] + off;
        second[2 * k + 1] = first[2 * k + 1] + off;
    }
}

int CKIVImage::DrawSelection(kh::PageView view)
{
    if (!selected_)
        return 0;
    const kh::AcroViewTable *av = gHost.av;
    kh::Matrix m{1, 0, 0, 1, 0, 0};
    av->view_page_to_device(view, &m);
    double first[10], second[10];
    OutlinePoints(m, first, second);
    const double *rgb = mergeType_ == 1 ? kMagenta : kOrange;
    const kh::Color c{1, {rgb[0], rgb[1], rgb[2], 0}};
    // Preset in case the host table has no view_get_color, so that the restore below still has a
    // defined colour to set.
    kh::Color saved{1, {0, 0, 0, 0}};
    if (av->view_get_color != nullptr)
        av->view_get_color(view, &saved);
    for (const double *points : {first, second}) {
        if (av->view_set_color != nullptr)
            av->view_set_color(view, &c);
        av->view_draw_polygon(view, points, 5, &c);
        if (av->view_set_color != nullptr)
            av->view_set_color(view, &saved);
    }
    return 0;
}

// ---- statistic ----------------------------------------------------------------------------------

void CKIVImageStatistic::Reset()
{
    written_ = failed_ = 0;
    messages_.clear();
    // Has to be emptied together with messages_: an error number left here would keep its text out
    // of the next report.
    errors_.clear();
}

KIV *CKIVImageStatistic::Engine() const
{
    return document_ != nullptr ? document_->Engine().GetKIV() : kiv_;
}

// Call it straight after the write it counts, because the reason for a failure is read from the
// engine's current error state.
void CKIVImageStatistic::Increase(bool outcome)
{
    if (outcome) {
        ++written_;
        return;
    }
    ++failed_;
    KIV *kiv = Engine();
    if (kiv == nullptr)
        return;
    const int errnum = KIV_get_errnum(kiv);
    // The insertion succeeds only for a new error number, so three failures with the same number
    // count as three but add one message.
    if (errors_.insert(errnum).second) {
        const char *m = KIV_get_errmsg(kiv);
        messages_ += "\n";
        messages_ += m != nullptr ? m : "";
    }
}

std::string CKIVImageStatistic::ReportText() const
{
    // An empty text tells Report to show no alert when no image was attempted.
    if (written_ == 0 && failed_ == 0)
        return {};
    std::string text = Service.GetStringByID(kUiImagesHeader);
    if (written_ > 0)
        text += FormatText(Service.GetStringByID(kUiImagesCopied), written_);
    if (failed_ > 0) {
        text += FormatText(Service.GetStringByID(kUiImagesFailed), failed_, "\n");
        text += messages_;
    }
    return text;
}

void CKIVImageStatistic::Report() const
{
    const std::string text = ReportText();
    if (!text.empty())
        Service.AlertNoteASText(text);
}

// ---- the images of a storage --------------------------------------------------------------------

int GetNumOfInAreaImages(const ImageList &images)
{
    return static_cast<int>(std::count_if(images.begin(), images.end(),
                                          [](const auto &i) { return i->InSelectedArea(); }));
}

int GetNumOfSelectedImages(const ImageList &images)
{
    return static_cast<int>(
        std::count_if(images.begin(), images.end(), [](const auto &i) { return i->IsSelected(); }));
}

// Builds the file name from base, page, counter and image id: "report", page 3, counter 2 and id
// 17 give report_p3_img2_id17. The leading bytes are the UTF-8 byte order mark. Answers nothing
// when the name cannot be quoted.
std::optional<std::string> ImageFileOptionList(const std::string &imageOptions,
                                               const std::string &base, int pageNumber,
                                               const CKIVImage &image)
{
    // the base comes from the document's name: braced, so that no name can add options
    auto name = QuoteOptionValue(
        "\xEF\xBB\xBF" + base +
        FormatText("_p%d_img%d_id%d", pageNumber, image.Counter(), image.GetImageID()));
    if (!name)
        return std::nullopt;
    return imageOptions + " filename=" + *name;
}

// Returns the number written in this call, whereas the statistic is not reset here and so adds up
// over several pages.
int WriteImages(const ImageList &images, const CKivConfiguration &configuration,
                const std::string &imageOptions, const std::string &externalFile, int pageNumber,
                CKIVImageStatistic &statistic)
{
    if (!configuration.HasEnabledMode(kModeImages))
        return 0;
    int written = 0;
    for (const auto &image : images) {
        if (!image->IsSelected())
            continue;
        auto list = ImageFileOptionList(imageOptions, externalFile, pageNumber, *image);
        // A name that could not be quoted skips the engine call, yet still counts as a failed
        // image.
        const bool ok = list.has_value() && image->Write(*list);
        statistic.Increase(ok);
        written += ok ? 1 : 0;
    }
    return written;
}

std::string ImagePropertiesReportText(const ImageList &images)
{
    int count = 0;
    std::string body;
    for (const auto &image : images) {
        if (!image->IsSelected())
            continue;
        ++count;
        // Goes on counting past the eighth image without describing it, since the header needs the
        // full number. With 11 selected, 8 are described and the last line mentions 3 more.
        if (count > 8)
            continue;
        if (count > 1)
            body += Separator();
        body += image->ReportProperties();
    }
    if (count == 0)
        return {};
    std::string report = FormatText(Service.GetStringByID(kUiImagesDetected), count, "\n\n") + body;
    if (count > 8) {
        report += "\n" + std::string(36, '=') + "\n\n";
        report += FormatText(Service.GetStringByID(kUiMoreImages), count - 8);
    }
    return report;
}

} // namespace kivplugin
