// Page images: outline corners and boxes of placements read from real engine pages, selection,
// the properties report, the file statistic, and files written through the engine compared
// with what pdfimages extracts.
//
// The oracle of the corners is the fixture's content stream: each image fills the unit square
// of its placement matrix, so its corners in user space are that matrix applied to (0, 0),
// (0, 1), (1, 1) and (1, 0), whatever the page's rotation.
#include "config.h"
#include "pageimages.h"
#include "service.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace kivplugin;

namespace
{

const std::string kDir = KIV_FIXTURE_DIR "/pwords/";

struct RunResult {
    // Stays -1 unless the command ran and exited by itself, so a failed start and a death by
    // signal both differ from every real exit code.
    int status = -1;
    std::string out;
};
// Captures standard output only. A caller that wants the command's error text in out has to add
// 2>&1 to the command itself.
RunResult RunShell(const std::string &cmd)
{
    RunResult r;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    std::size_t n;
    // A short read is normal on a pipe; only a count of 0 ends the loop. Appending by length keeps
    // zero bytes in the output.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    // pclose waits for the child and returns its wait status, which holds an exit code only after
    // a normal exit.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Maps user space to the page as turned by rotation, with the lower left corner of the turned page
// at the origin: x' = a*x + c*y + e and y' = b*x + d*y + f. With the box 0, 0, 612, 792 the point
// (100, 600) goes to (600, 512) at 90 degrees and to (192, 100) at 270, so x' then runs to 792 and
// y' to 612.
kh::Matrix DefaultMatrix(int rotation, double l, double b, double r, double t)
{
    switch (rotation) {
    case 90:
        return {0, -1, 1, 0, -b, r};
    case 180:
        return {-1, 0, 0, -1, r, t};
    case 270:
        return {0, 1, -1, 0, t, -l};
    default:
        return {1, 0, 0, 1, -l, -b};
    }
}

// Opens the first page of a fixture with the engine and turns its placed images into CKIVImage
// objects. The constructor only records what went wrong, because a fatal assertion returns from
// its function and cannot stand in a constructor; Read() makes the checks, so it has to run before
// images is used.
class ImagePage
{
  public:
    ImagePage(const std::string &file, int rotation, bool topdown) : rotation_(rotation)
    {
        // Set before the configuration is constructed, so that a default path it asks for comes
        // from this function.
        ConfigServices().defaultConfigurationPath = [] { return std::string(); };
        configuration_ = std::make_unique<CKivConfiguration>();
        configuration_->AddMode(kModeImages);
        configuration_->AddEnableMode(kModeImages);
        if (topdown)
            configuration_->AddMode(kModeTopDownOutput);
        kiv_ = KIV_new();
        // The direction of y is told twice, to the configuration above and to the engine here.
        // Both must agree, or the y values the engine delivers would be read the wrong way round.
        const std::string opts =
            std::string("granularity=word ") + (topdown ? "topdown={output=true}" : "");
        // An engine error ends the lambda and comes back as a nonzero number. The return inside
        // leaves only the lambda, so a document that did not open keeps page_ at -1 and err_
        // decides what Read() reports.
        err_ = KIV_guard(kiv_, [&] {
            doc_ = KIV_open_document(kiv_, (kDir + file).c_str(), 0, "");
            if (doc_ < 0)
                return;
            // The path counts pages from 0 while KIV_open_page counts from 1: both lines mean the
            // same page.
            height_ = KIV_zolt_get_number(kiv_, doc_, "pages[%d]/height", 0);
            page_ = KIV_open_page(kiv_, doc_, 1, opts.c_str());
        });
    }
    // The body runs before the members are destroyed, so the images outlive the engine object and
    // their destructors must not call it.
    ~ImagePage() { KIV_delete(kiv_); }
    // With no area each image is selected; with an area the images are only marked as inside or
    // outside and the selection is left alone. A failed assertion returns from Read() but not from
    // the test, which is why the tests check images.size() before they index.
    void Read(const KivIntRect *area = nullptr)
    {
        ASSERT_EQ(err_, 0) << KIV_get_errmsg(kiv_);
        ASSERT_GE(page_, 0) << KIV_get_errmsg(kiv_);
        const bool turned = rotation_ == 90 || rotation_ == 270;
        const kh::Matrix m = DefaultMatrix(rotation_, 0, 0, 612, 792);
        // The vertical extent is written 792 first and 0 last here, whereas DefaultMatrix above
        // takes 0 before 792.
        const kh::FixedRect box{0, 792, 612, 0};
        (void)turned;
        ImageContext ctx;
        ctx.kiv = kiv_;
        ctx.doc = doc_;
        ctx.page = page_;
        ctx.configuration = configuration_.get();
        // The engine hands out one image with each call and a null pointer after the last, so the
        // loop needs no count beforehand.
        for (int index = 0;; ++index) {
            const KIV_image_info *info = nullptr;
            // The guard's result tells an engine error from the normal end: an error is nonzero,
            // the end is 0 with info still null.
            ASSERT_EQ(KIV_guard(kiv_, [&] { info = KIV_get_image_info(kiv_, page_); }), 0);
            if (info == nullptr)
                break;
            images.push_back(std::make_unique<CKIVImage>(*info, ctx, index));
            CKIVImage *image = images.back().get();
            // Constructing the image may already have failed in the engine; the geometry below is
            // worth computing only when it did not.
            ASSERT_EQ(image->EngineError(), 0);
            // The box has to exist before the next line can compare it with an area.
            image->CalculateBox(rotation_, m, box, height_);
            image->InArea(area);
            if (area == nullptr)
                image->Select(true);
        }
    }
    KIV *kiv() const { return kiv_; }
    CKivConfiguration &configuration() { return *configuration_; }

    // In the order the engine delivers them, which the tests rely on when they pair images[k] with
    // kPlaced[k].
    ImageList images;

  private:
    int rotation_;
    std::unique_ptr<CKivConfiguration> configuration_;
    KIV *kiv_ = nullptr;
    // -1 means not opened; 0 is a valid handle, hence the tests for < 0 and >= 0.
    int doc_ = -1, page_ = -1, err_ = 0;
    double height_ = 0;
};

struct Placement {
    // A point (u, v) of the unit square lands on x = a*u + c*v + e, y = b*u + d*v + f. The second
    // row below is a 40 x 20 image turned by 30 degrees (40*cos 30 = 34.641, 40*sin 30 = 20), the
    // third is slanted by c = 15 and the fourth is mirrored by its negative d.
    double a, b, c, d, e, f;
};
// the placements of placed_images.pdf
const Placement kPlaced[] = {
    {40, 0, 0, 30, 100, 600},
    {34.641, 20, -10, 17.3205, 300, 600},
    {40, 0, 15, 30, 100, 400},
    {40, 0, 0, -30, 300, 430},
};

// One table of expected corners serves all four cases: page rotation and top-down output must
// cancel out completely on the way back to user space.
TEST(PageImages, OutlineCornersFollowThePlacementOnEveryPage)
{
    struct Case {
        const char *file;
        int rotation;
        bool topdown;
    } cases[] = {{"placed_images.pdf", 0, false},
                 {"placed_images.pdf", 0, true},
                 {"placed_images_rotate_90.pdf", 90, false},
                 {"placed_images_rotate_90.pdf", 90, true}};
    int compared = 0;
    for (const Case &c : cases) {
        ImagePage p(c.file, c.rotation, c.topdown);
        p.Read();
        ASSERT_EQ(p.images.size(), 4u) << c.file;
        for (std::size_t k = 0; k < 4; ++k) {
            const Placement &pl = kPlaced[k];
            const double unit[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
            for (int n = 0; n < 4; ++n) {
                // For the first image and the corner (1, 1) this gives x = 40 + 0 + 100 = 140 and
                // y = 0 + 30 + 600 = 630.
                const double x = pl.a * unit[n][0] + pl.c * unit[n][1] + pl.e;
                const double y = pl.b * unit[n][0] + pl.d * unit[n][1] + pl.f;
                const FixedPoint &got = p.images[k]->Corners()[n];
                // The tolerance leaves room for rounded matrix values such as 17.3205 and for the
                // conversion to fixed numbers.
                EXPECT_NEAR(FixedToFloat(got.h), x, 0.02)
                    << c.file << (c.topdown ? " topdown" : "") << " image " << k << " corner " << n;
                EXPECT_NEAR(FixedToFloat(got.v), y, 0.02)
                    << c.file << (c.topdown ? " topdown" : "") << " image " << k << " corner " << n;
                ++compared;
            }
            EXPECT_TRUE(p.images[k]->IsSelected());
        }
    }
    // 4 cases x 4 images x 4 corners; a loop that compared nothing would fail here.
    EXPECT_EQ(compared, 64);
}

TEST(PageImages, BoxesAndAreas)
{
    ImagePage p("placed_images.pdf", 0, false);
    // Left, bottom, right, top. It encloses the first image's box, 100 to 140 by 600 to 630; the
    // third image has the same x but lies at y 400.
    const KivIntRect area{90, 590, 150, 640}; // holds the upright image only
    p.Read(&area);
    ASSERT_EQ(p.images.size(), 4u);
    const KivIntRect &b = p.images[0]->Box();
    EXPECT_EQ(b.left, 100);
    EXPECT_EQ(b.bottom, 600);
    EXPECT_EQ(b.right, 140);
    EXPECT_EQ(b.top, 630);
    // the mirrored image reaches down from its placement point
    EXPECT_EQ(p.images[3]->Box().bottom, 400);
    // The placement point is at y = 430 and d is -30, so the box must be put in order: 430 - 30 =
    // 400 becomes the bottom.
    EXPECT_EQ(p.images[3]->Box().top, 430);
    EXPECT_EQ(GetNumOfInAreaImages(p.images), 1);
    EXPECT_EQ(GetNumOfSelectedImages(p.images), 0);
    // a click inside the image: the image holds the area
    const KivIntRect click{110, 610, 111, 611};
    EXPECT_FALSE(p.images[1]->InArea(&click));
    // OverArea asks the reverse of InArea: whether the image contains the area. The click, 110 to
    // 111 by 610 to 611, lies within the first image, which could never fit into so small an area.
    EXPECT_TRUE(p.images[0]->OverArea(&click));
    // No area means no limit.
    EXPECT_TRUE(p.images[0]->InArea(nullptr));
}

TEST(PageImages, ThinImageKeepsOnePointAndZeroWidthStaysZero)
{
    const kh::Matrix m = DefaultMatrix(0, 0, 0, 612, 792);
    const kh::FixedRect box{0, 792, 612, 0};
    // The values are x, y, width, height, the two angles and the image's number. The width of 0.3
    // is below one point.
    KIV_image_info thin{100, 100, 0.3, 50, 0, 0, 1};
    ImageGeometry g = CalculateImageGeometry(thin, 0, m, box, 792, false);
    // Corners 0 and 3 are the ends of the lower edge, 1 and 2 those of the upper one; both edges
    // are widened from 0.3 to a whole point.
    EXPECT_EQ(g.corners[3].h - g.corners[0].h, kFixedOne);
    EXPECT_EQ(g.corners[2].h - g.corners[1].h, kFixedOne);
    // A width of exactly 0 is not widened: only a thin image that has some extent is.
    KIV_image_info zero{100, 100, 0, 50, 0, 0, 1};
    g = CalculateImageGeometry(zero, 0, m, box, 792, false);
    EXPECT_EQ(g.corners[3].h, g.corners[0].h);
    // corners outside the page are held at its edge; absurd values do not overflow
    KIV_image_info out{-50, 780, 1e12, 1e12, 0, 0, 1};
    // The left edge -50 is held at 0, the right edge -50 + 1e12 at 612 and the top 780 + 1e12 at
    // 792.
    g = CalculateImageGeometry(out, 0, m, box, 792, false);
    EXPECT_EQ(g.corners[0].h, 0);
    EXPECT_EQ(g.corners[2].h, FloatToFixed(612));
    EXPECT_EQ(g.corners[2].v, FloatToFixed(792));
}

TEST(PageImages, OutlineIsDrawnTwiceTwoPixelsWideInItsColour)
{
    ImagePage p("placed_images.pdf", 0, false);
    p.Read();
    // Five points as x, y pairs: the four corners and the first one again.
    double first[10], second[10];
    // Turns y over within the page height: y' = 792 - y.
    const kh::Matrix toDevice{1, 0, 0, -1, 0, 792};
    p.images[0]->OutlinePoints(toDevice, first, second);
    // (0, 0) of the image is its lower left: device y falls towards (0, h)
    EXPECT_DOUBLE_EQ(first[0], 100);
    // 792 - 600 = 192 for the lower left corner; the corner above it, at index 3, gives 792 - 630
    // = 162.
    EXPECT_DOUBLE_EQ(first[1], 192);
    EXPECT_DOUBLE_EQ(first[3], 162);
    EXPECT_DOUBLE_EQ(first[8], first[0]); // closed by the first point again
    EXPECT_DOUBLE_EQ(second[0], 99);      // second y is above the first: -1
    // The second outline is the first one moved by -1 in x and y. Index 9 is the y of the closing
    // point, 192 - 1, and index 4 the x of the upper right corner, 140 - 1.
    EXPECT_DOUBLE_EQ(second[9], 191);
    EXPECT_DOUBLE_EQ(second[4], 139);
    EXPECT_EQ(p.images[0]->MergeType(), 0);
}

class ImageFiles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The reports are built from resource strings, so these must be loaded before a test asks
        // for text.
        Service.PreloadResourceStrings();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kivplugin_images_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { RunShell("rm -rf '" + dir + "'"); }
    std::string dir;
};

TEST_F(ImageFiles, WrittenFilesDecodeToWhatPdfimagesExtracts)
{
    struct Case {
        const char *file;
        int rotation;
        std::size_t count;
    } cases[] = {{"ten_images.pdf", 0, 10},
                 {"placed_images.pdf", 0, 4},
                 {"placed_images_rotate_90.pdf", 90, 4}};
    int files = 0;
    for (const Case &c : cases) {
        const std::string out = dir + "/" + c.file;
        // Each document gets a folder of its own because the base name below is the same for all
        // of them.
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        ImagePage p(c.file, c.rotation, false);
        p.Read();
        ASSERT_EQ(p.images.size(), c.count) << c.file;
        // A new statistic for each document, so that its report counts these images alone.
        CKIVImageStatistic statistic(p.kiv());
        // a base with braces and blanks stays one file name
        const std::string base = out + "/my doc} filename={evil";
        EXPECT_EQ(WriteImages(p.images, p.configuration(), "", base, 1, statistic),
                  static_cast<int>(c.count));
        EXPECT_EQ(statistic.GetBadNum(), 0);
        EXPECT_EQ(statistic.ReportText(),
                  "Zarvek KIV: " + std::to_string(c.count) + " image(s) copied");
        // Single quotes keep the blanks and braces of each argument away from the shell, and 2>&1
        // brings a Python traceback into r.out, where the failure message shows it.
        const auto r = RunShell(std::string("/usr/bin/python3 '") + KIV_SOURCE_DIR +
                                "/tests/compare_plugin_images.py' '" + kDir + c.file + "' '" + out +
                                "' 'my doc} filename={evil' " + std::to_string(c.count) + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        // Exit code 0 alone would also fit a run that found nothing to compare.
        EXPECT_NE(r.out.find("compared " + std::to_string(c.count)), std::string::npos) << r.out;
        struct stat st;
        // stat has to fail: no file was made under the name hidden in the base.
        EXPECT_NE(stat((out + "/evil").c_str(), &st), 0);
        files += static_cast<int>(c.count);
    }
    EXPECT_EQ(files, 18);
}

TEST_F(ImageFiles, PropertiesReportShowsEightThenTheRest)
{
    ImagePage p("ten_images.pdf", 0, false);
    p.Read();
    const std::string report = ImagePropertiesReportText(p.images);
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    ASSERT_EQ(report.rfind("Detected 10 image(s):\n\nImage ", 0), 0u) << report;
    const std::string sep = "\n" + std::string(36, '=') + "\n";
    int seps = 0;
    // Each search resumes one character after the last hit, so no separator is passed over.
    for (std::size_t at = report.find(sep); at != std::string::npos; at = report.find(sep, at + 1))
        ++seps;
    EXPECT_EQ(seps, 8); // seven between the eight texts, one before the rest
    EXPECT_NE(report.find("DeviceGray (1 x 8 bits)\nReference point: (60.00, 600.00)"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Width x Height: 20.00 x 20.00 points, 8 x 8 pixels"), std::string::npos);
    // Ten images less the eight printed in full leave two for the closing line.
    const std::string tail = sep + "\n2 more image(s)";
    // Without this check a report shorter than the tail would make the unsigned subtraction below
    // wrap round.
    ASSERT_GT(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
    for (const auto &i : p.images)
        i->Select(false);
    // The report covers selected images only; with none selected there is no text at all, not even
    // the heading.
    EXPECT_EQ(ImagePropertiesReportText(p.images), "");
}

TEST_F(ImageFiles, FailuresCountOnceMessageOncePerError)
{
    ImagePage p("ten_images.pdf", 0, false);
    p.Read();
    CKIVImageStatistic statistic(p.kiv());
    // a folder that does not exist: every file fails with the same engine error
    for (std::size_t k = 2; k < p.images.size(); ++k)
        p.images[k]->Select(false);
    EXPECT_EQ(WriteImages(p.images, p.configuration(), "", dir + "/missing/x", 1, statistic), 0);
    // Only the first two of the ten images are still selected, and both fail.
    EXPECT_EQ(statistic.GetBadNum(), 2);
    const std::string text = statistic.ReportText();
    EXPECT_EQ(text.rfind("Zarvek KIV:  2 image(s) failed to copy\n   Error(s):\n", 0), 0u) << text;
    // One line break ends the count line and one ends the heading, so the shared message stands
    // there once; a second copy would need another line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    statistic.Reset();
    EXPECT_EQ(statistic.ReportText(), "");
}

TEST(PageImages, PropertiesTextOfAPlacement)
{
    Service.PreloadResourceStrings();
    struct Case {
        // -179.6 is printed as 180.00, so an angle close to a half turn is snapped to it and shown
        // as positive; rounding to two places would give -179.60. 30 and -26.57 pass unchanged,
        // and two zero angles leave the text out.
        double alpha, beta;
        const char *angles; // none: no angle text
    } cases[] = {
        {-180, 0, ", alpha=180.00°, beta=0.00°"},
        {-179.6, 0.004, ", alpha=180.00°, beta=0.00°"},
        {30, -26.57, ", alpha=30.00°, beta=-26.57°"},
        {0, 0, nullptr},
    };
    for (const Case &c : cases) {
        // without an engine object the image keeps the properties of an unknown colour space
        CKIVImage image(KIV_image_info{12.5, 700, 40, 30, c.alpha, c.beta, 7}, ImageContext{}, 0);
        const std::string text = image.ReportProperties();
        // The 7 comes from the image info, not from the index 0 given to the constructor.
        std::string want = "Image 7: unknown (1 x 0 bits)\nReference point: (12.50, 700.00)";
        if (c.angles != nullptr)
            want += c.angles;
        want += "\nWidth x Height: 40.00 x 30.00 points, 0 x 0 pixels";
        EXPECT_EQ(text, want) << c.alpha;
    }
}

} // namespace
