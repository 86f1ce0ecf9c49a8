// Files cut short or padded with zeros (tests/fixtures/cut, written by make_cut_fixtures.py; one
// of them encrypted, whose object streams are read once its encryption is known):
// kivprobe text gives the words mutool gives from the same damaged file, exits 0 and says on
// standard error what stood in for a trailer; in repair mode none each stays an error. Over a
// sample of the corpus, damaged the same ways by tests/compare_cut_files.py, kivprobe recovers
// in each shape of damage of table and of stream files what it reached when the floors were set
// less a margin a real loss crosses (of mutool's words: 0.979 before the trailer, at the last
// section and padded in table files, 0.966 cut at 90 %; 0.92 in stream files), 96 % of them in
// all (44 % before the rebuild); no damaged copy ends in an error where mutool reads it or a
// reader recovers words. Stream files cut at 90 % give neither reader words (their object
// streams are gone): that group is not compared, the seven others are.
#include "run_command.h"
#include "text_words.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace
{

struct fixture {
    const char *file;
    const char *warning; // on standard error, "" for none
};

const char *const CATALOG_1 = "warning: no usable trailer: object 1, a catalog, read as the "
                              "document's\n";
const char *const CATALOG_2 = "warning: no usable trailer: object 2, a catalog, read as the "
                              "document's\n";
const char *const XREF_STREAM_10 = "warning: no usable trailer: the dictionary of "
                                   "cross-reference stream 10 taken as the trailer\n";
const char *const XREF_STREAM_11 = "warning: no usable trailer: the dictionary of "
                                   "cross-reference stream 11 taken as the trailer\n";
const char *const CUT_CONTENTS = "; the rest of the stream is not read\n";

const fixture fixtures[] = {
    {"table_cut_at_trailer.pdf", CATALOG_1},
    {"table_cut_at_xref.pdf", CATALOG_1},
    {"table_cut_in_trailer_root.pdf", CATALOG_1},
    {"table_cut_mid_object.pdf", CUT_CONTENTS},
    {"table_padded_20kb_zeros.pdf", ""},
    {"xrefstream_cut_at_startxref.pdf", XREF_STREAM_10},
    {"xrefstream_cut_at_stream.pdf", CATALOG_2},
    {"xrefstream_cut_mid_object.pdf", CUT_CONTENTS},
    {"xrefstream_cut_mid_stream.pdf", XREF_STREAM_10},
    {"xrefstream_padded_20kb_zeros.pdf", ""},
    {"xrefstream_encrypted_cut_at_startxref.pdf", XREF_STREAM_11},
};

TEST(CutFiles, ReadTheWordsMutoolReads)
{
    if (system("mutool -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "mutool not installed";
    int compared = 0;
    for (const fixture &f : fixtures) {
        SCOPED_TRACE(f.file);
        const std::string file = "'" + std::string(KIV_FIXTURE_DIR) + "/cut/" + f.file + "'";
        const kivtest::run_result mupdf =
            kivtest::run_command("mutool draw -F txt " + file + " 2>/dev/null");
        const std::string want = words(mupdf.out);
        ASSERT_FALSE(want.empty());
        const kivtest::apart_result text =
            kivtest::run_apart(std::string(KIVPROBE) + " text " + file);
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(words(text.out), want);
        if (*f.warning == 0) {
            EXPECT_EQ(text.err, "");
        } else {
            EXPECT_NE(text.err.find(f.warning), std::string::npos) << text.err;
        }
        const kivtest::run_result none = kivtest::run_command(
            std::string(KIVPROBE) + " text " + file + " --docopt repair=none 2>&1 >/dev/null");
        EXPECT_EQ(none.status, 1);
        EXPECT_NE(none.out.find("error "), std::string::npos) << none.out;
        ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(std::size(fixtures)));
}

// Cut at every offset of their tables and trailers (and every 40th byte before), a classic table,
// a cross-reference stream and an update: text and kivml say the same repairs once each, the
// KIVML as comments and the engine log too, and whenever qpdf rebuilds the table of a copy read
// without error, both say that the table was rebuilt.
TEST(CutFiles, EveryOutputSaysTheRepair)
{
    const std::string pdf = std::string(KIV_FIXTURE_DIR) + "/pdf/";
    const int rc = kivtest::run_comparison(
        "/usr/bin/python3 " KIV_SOURCE_DIR "/tests/check_repairs_said.py " KIVPROBE " '" + pdf +
        "classic.pdf' '" + pdf + "object_streams.pdf' '" + pdf +
        "incremental_update.pdf' --stride 40 --min-copies 800 --min-rebuilt 200");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "qpdf not installed";
    EXPECT_EQ(rc, 0) << "an output leaves a repair unsaid, or says it otherwise than the others";
}

TEST(CutFiles, CorpusSampleRecoversWhatMutoolRecovers)
{
    if (!std::ifstream(kivtest::corpus_dir() + "/INDEX.tsv"))
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    const int rc = kivtest::run_comparison(
        "/usr/bin/python3 " KIV_SOURCE_DIR "/tests/compare_cut_files.py " KIVPROBE " '" +
        kivtest::corpus_dir() +
        "' --step 40 --min-ratio 0.945 --min-files 25 --min-group-files 5 --min-groups 7"
        " --floor cut_trailer:table=0.965 --floor cut_xref:table=0.965"
        " --floor padded:table=0.965 --floor cut_90:table=0.95 --floor cut_trailer:stream=0.905"
        " --floor cut_xref:stream=0.905 --floor padded:stream=0.905");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "mutool or pdftotext not installed";
    EXPECT_EQ(rc, 0) << "kivprobe recovers fewer of the words mutool recovers than a shape of "
                        "damage's floor, fails a damaged copy mutool reads, or fewer than seven "
                        "groups were compared";
}

} // namespace
