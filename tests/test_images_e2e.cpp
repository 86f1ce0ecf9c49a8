// Image placements and files against outside readers: the image fixtures through kivprobe with
// every file decoded by Pillow (tests/compare_images.py), and a corpus sample against pdfimages
// (tests/compare_images_corpus.py), and the pixel fixtures of every sample class written with
// every option and read back by libtiff against pdftoppm and mutool (tests/compare_pixels.py).
#include "run_command.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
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

std::string file_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The lines of a command's output.
int line_count(const std::string &text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// A table whose older section says "1 N" and begins with the free head entry, while its offsets
// hold objects 0 to N-1: page 1's image (object 1) is listed, and written as pdfimages writes
// it, byte for byte but the JFIF segment; the text command names the repair. Where the offsets hold
// objects 1 to N the section reads as written, without the warning.
TEST(ImagesAgainstPdfimages, SectionFromOneReadFromZero)
{
    const std::string fixtures = std::string(KIV_FIXTURE_DIR) + "/repairs/";
    const std::string warning = "says its objects start at 1, its offsets hold them from 0";
    struct fixture_case {
        const char *name;
        bool warned;
    };
    for (const fixture_case &c : {fixture_case{"xref_section_from_1_objects_from_0.pdf", true},
                                  fixture_case{"xref_section_from_1_objects_from_1.pdf", false}}) {
        SCOPED_TRACE(c.name);
        kivtest::run_result r =
            kivtest::run_command(std::string(KIVPROBE) + " images '" + fixtures + c.name + "' 1");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(line_count(r.out), 1) << r.out;
        r = kivtest::run_command(std::string(KIVPROBE) + " text '" + fixtures + c.name +
                                 "' 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find(warning) != std::string::npos, c.warned) << r.out;
    }

    const std::string pdf = kivtest::corpus_dir() + "/j-issue7229.pdf";
    if (!std::ifstream(pdf))
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    if (system("pdfimages -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdfimages not installed";
    const std::string out = std::string(KIV_BUILD_DIR) + "/images_from_zero";
    ASSERT_EQ(kivtest::run_command("rm -rf '" + out + "' && mkdir -p '" + out + "'").status, 0);
    kivtest::run_result listed =
        kivtest::run_command(std::string(KIVPROBE) + " images '" + pdf + "' 1");
    ASSERT_EQ(listed.status, 0);
    ASSERT_EQ(line_count(listed.out), 1) << "page 1 lists no image, or more than one";
    kivtest::run_result written = kivtest::run_command(std::string(KIVPROBE) + " writeimage '" +
                                                       pdf + "' 0 '" + out + "/kiv' --pages 1-1");
    ASSERT_EQ(written.status, 0) << written.out;
    const std::string name = written.out.substr(written.out.find(' ') + 1);
    const std::string ours = file_bytes(name.substr(0, name.find_last_not_of(" \n") + 1));
    ASSERT_EQ(
        kivtest::run_command("pdfimages -j -f 1 -l 1 '" + pdf + "' '" + out + "/peer'").status, 0);
    std::string peer = file_bytes(out + "/peer-000.jpg");
    ASSERT_GT(peer.size(), 100000u);
    // pdfimages writes the stored data; the JPEG writer drops its JFIF segment (images.md)
    ASSERT_EQ(peer.substr(0, 4), "\xFF\xD8\xFF\xE0");
    ASSERT_EQ(peer.substr(6, 5), std::string("JFIF\0", 5));
    const size_t app0 =
        (static_cast<unsigned char>(peer[4]) << 8) | static_cast<unsigned char>(peer[5]);
    peer.erase(2, 2 + app0);
    EXPECT_TRUE(ours == peer) << "the file written differs from pdfimages's without its JFIF "
                              << "segment (" << ours.size() << " and " << peer.size() << " bytes)";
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
