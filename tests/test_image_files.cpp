// Image files as other readers read them: tests/check_image_files.py writes the images of the
// image-file fixtures and the crafted image files through kivprobe and reads every TIFF with
// libtiff's row-by-row reader (kiv_tiffread) and Pillow, against pdfimages's images and the
// streams' own samples, and every file written with every option with tiffcp and Pillow; it also
// checks the refusals, the merging's log and the file names.
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(ImageFiles, ReadableByLibtiffAndPillowAsPdfimagesReadsThem)
{
#ifndef KIV_TIFFREAD
    KIV_SKIP_UNLESS_REQUIRED()
        << "libtiff's development files were not found: no reader to check with";
#else
    if (system("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") != 0 ||
        system("pdfimages -v > /dev/null 2>&1") != 0 ||
        system("qpdf --version > /dev/null 2>&1") != 0 ||
        system("command -v tiffcp > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED()
            << "Pillow, pdfimages, qpdf or tiffcp (libtiff-tools) not installed";
    const std::string out = std::string(KIV_BUILD_DIR) + "/image_files";
    kivtest::run_result r = kivtest::run_command("rm -rf '" + out +
                                                 "' && /usr/bin/python3 " KIV_SOURCE_DIR
                                                 "/tests/check_image_files.py " KIVPROBE
                                                 " " KIV_TIFFREAD " " KIV_FIXTURE_DIR " '" +
                                                 out + "' 2>&1");
    std::printf("%s", r.out.c_str());
    EXPECT_EQ(r.status, 0) << "a file libtiff or Pillow cannot read, a picture unlike pdfimages's, "
                              "a refusal or a name that differs, or fewer than 200 checks ran";
#endif
}

} // namespace
