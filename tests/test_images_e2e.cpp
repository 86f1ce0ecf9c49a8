// Image placements and files against outside readers: the image fixtures through kivprobe with
// every file decoded by Pillow (tests/compare_images.py), and a corpus sample against pdfimages
// (tests/compare_images_corpus.py), and the pixel fixtures of every sample class written with
// every option and read back by libtiff against pdftoppm and mutool (tests/compare_pixels.py).
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

bool have_pillow() { return system("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") == 0; }

TEST(ImagesAgainstPillow, FixturesDecodeToTheirPictures)
{
    if (!have_pillow())
        KIV_SKIP_UNLESS_REQUIRED() << "Pillow not installed";
    const std::string out = std::string(KIV_BUILD_DIR) + "/images_e2e";
    kivtest::run_result r =
        kivtest::run_command("rm -rf '" + out +
                             "' && /usr/bin/python3 " KIV_SOURCE_DIR
                             "/tests/compare_images.py " KIVPROBE " " KIV_FIXTURE_DIR "/images '" +
                             out + "' 2>&1");
    std::printf("%s", r.out.c_str());
    EXPECT_EQ(r.status, 0) << "a placement count, a file or a pixel differs, or fewer than 60 "
                              "checks ran";
}

TEST(ImagesAgainstPdfimages, CorpusSample)
{
    if (!have_pillow() || system("pdfimages -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "Pillow or pdfimages not installed";
    int rc = kivtest::run_comparison("/usr/bin/python3 " KIV_SOURCE_DIR
                                     "/tests/compare_images_corpus.py " KIVPROBE " '" +
                                     kivtest::corpus_dir() +
                                     "' --step 20 --max-pages 3 --budget 1800 --min-pages 8 "
                                     "--min-agreement 80 --min-images 8 -v");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0) << "too few pages or images compared, or agreement below 80% (kivprobe "
                        "errors counted as disagreements)";
}

TEST(ImagesAgainstRenderers, WrittenPixelsPerClass)
{
    if (!have_pillow() || system("pdftoppm -v > /dev/null 2>&1") != 0 ||
        system("mutool -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "Pillow, pdftoppm or mutool not installed";
    const std::string out = std::string(KIV_BUILD_DIR) + "/images_pixels";
    kivtest::run_result r =
        kivtest::run_command("rm -rf '" + out +
                             "' && /usr/bin/python3 " KIV_SOURCE_DIR
                             "/tests/compare_pixels.py " KIVPROBE " " KIV_FIXTURE_DIR "/pixels '" +
                             out + "' 2>&1");
    std::printf("%s", r.out.c_str());
    EXPECT_EQ(r.status, 0) << "a class has a file whose pixels or compression differ from the "
                              "page as rendered, or fewer pages than its minimum";
}

} // namespace
