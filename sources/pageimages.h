// The images placed on a storage's page: their boxes in the host's page space, selection,
// outline on the page view, properties, and writing them to image files through the engine.
#ifndef KIVPLUGIN_PAGEIMAGES_H
#define KIVPLUGIN_PAGEIMAGES_H

#include "host.h"
#include "kivlib.h"
#include "words.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivplugin
{

class CKIVStorage;
class CKIVDocument;
class CKivConfiguration;

struct KivIntRect { // page space, top above bottom
    int left, bottom, right, top;
};

// Rounds half up (value + 0.5, truncated) into the int range; NaN gives 0.
int RoundHalfUp(double value);

// The box (in the engine's page coordinates) and the four outline corners (in the host's page
// space, in the order (0, 0), (0, h), (w, h), (w, 0) of the image) of one placement.
struct ImageGeometry {
    KivIntRect box;
    FixedPoint corners[4];
};
// pageBox: the host page box (left, top, right, bottom, page space); topdown: the placement's y
// and alpha are measured from the top.
ImageGeometry CalculateImageGeometry(const KIV_image_info &placement, int rotation,
                                     const kh::Matrix &matrix, const kh::FixedRect &pageBox,
                                     double pageHeight, bool topdown);

// Where an image is made: the engine object and documents of its storage, the configuration.
struct ImageContext {
    KIV *kiv = nullptr;
    int doc = -1;
    int page = -1;
    const CKivConfiguration *configuration = nullptr;
    CKIVStorage *storage = nullptr;
    CKIVDocument *document = nullptr;
};

class CKIVImage
{
  public:
    struct imgProperties {
        int width = 0, height = 0, components = 1, bpc = 0;
        std::string colorspace = "unknown";
    };

    // Copies the placement and reads the merge type and the properties from the engine; an
    // engine error on the way is kept (EngineError) for the storage's recovery.
    CKIVImage(const KIV_image_info &info, const ImageContext &context, int index);

    void CalculateBox(int rotation, const kh::Matrix &matrix, const kh::FixedRect &pageBox,
                      double pageHeight);
    bool InArea(const KivIntRect *area);
    bool OverArea(const KivIntRect *area);
    bool InSelectedArea() const { return inArea_; }
    void Select(bool flag) { selected_ = flag; }
    bool IsSelected() const { return selected_; }
    int GetImageID() const { return placement_.imageid; }
    int Counter() const { return index_; }
    int MergeType() const { return mergeType_; }
    int EngineError() const { return engineError_; }
    const imgProperties &Properties() const { return properties_; }
    const KivIntRect &Box() const { return box_; }
    const FixedPoint *Corners() const { return corners_; }

    // Writes the image with the option list; true unless the engine answers -1.
    bool Write(const std::string &optionList);
    // The properties text of the image (strings 109 to 112).
    std::string ReportProperties();
    // The outline of a selected image: device points of the two passes (five points each).
    void OutlinePoints(const kh::Matrix &pageToDevice, double first[10], double second[10]) const;
    int DrawSelection(kh::PageView view);

  private:
    int FillProperties();

    ImageContext context_;
    int mergeType_ = 0;
    int index_;
    bool selected_ = false;
    bool inArea_ = false;
    KivIntRect box_{0, 0, 0, 0};
    FixedPoint corners_[4]{};
    imgProperties properties_;
    int rotation_ = 0;
    KIV_image_info placement_;
    int engineError_ = 0;
};

// Written and failed image files of one output operation, with one message per engine error.
class CKIVImageStatistic
{
  public:
    explicit CKIVImageStatistic(KIV *kiv) : kiv_(kiv) {}
    // Reads the errors of the document's engine object (the one of the moment).
    explicit CKIVImageStatistic(CKIVDocument *document) : document_(document) {}
    void Reset();
    void Increase(bool outcome);
    int GetBadNum() const { return failed_; }
    int GetWrittenNum() const { return written_; }
    // The report text, empty when nothing was written or failed.
    std::string ReportText() const;
    // The report in a note alert (nothing when empty).
    void Report() const;

  private:
    KIV *Engine() const;

    KIV *kiv_ = nullptr;
    CKIVDocument *document_ = nullptr;
    int written_ = 0, failed_ = 0;
    std::string messages_;
    std::set<int> errors_;
};

// The images of a storage, which owns them.
using ImageList = std::vector<std::unique_ptr<CKIVImage>>;
int GetNumOfInAreaImages(const ImageList &images);
int GetNumOfSelectedImages(const ImageList &images);
// The option list of one image file: the image option list, then the file name
// base_p<page>_img<index>_id<id> braced as one value; none when the name cannot be held.
std::optional<std::string> ImageFileOptionList(const std::string &imageOptions,
                                               const std::string &base, int pageNumber,
                                               const CKIVImage &image);
// Writes the selected images when the output mode "Images" is on; the number written.
int WriteImages(const ImageList &images, const CKivConfiguration &configuration,
                const std::string &imageOptions, const std::string &externalFile, int pageNumber,
                CKIVImageStatistic &statistic);
// The properties report of the selected images (strings 113, 114), empty when none is.
std::string ImagePropertiesReportText(const ImageList &images);

} // namespace kivplugin

#endif
