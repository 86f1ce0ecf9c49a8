#include "../../../tests/cost.h"
#include "pc_logging.h"
#include "pdf_build.h"
#include "pi_errors.h"
#include "pi_limits.h"
#include "pi_nav.h"
#include "pi_rebuild.h"
#include "pi_xref.h"
#include "rux_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

using kivtest::RuxTest;

namespace
{

using kivtest::append_obj;
using kivtest::xref_row;
using kivtest::zlib_packed;

class XrefTest : public RuxTest
{
  protected:
    // The text of the string object num (its first token).
    std::string string_obj(int num)
    {
        std::string s;
        int e = raised([&] {
            if (kiv_rux_src_goto_obj(rux, num) && kiv_rux_src_ctok(rux) == rux_tok_string)
                s.assign(kiv_rux_src_sval(rux), static_cast<size_t>(kiv_rux_src_ival(rux)));
        });
        return e ? "error " + std::to_string(e) : s;
    }
    std::string content() { return stream_data(4); }
    bool rebuilt() { return rux->stream_lengths.has_value(); }
    // Opens a file of fixtures/repairs; one that is not there (or cut short) fails the test.
    int open_repair(const std::string &name)
    {
        const std::string pdf =
            kivtest::read_file(std::string(KIV_FIXTURE_DIR) + "/repairs/" + name);
        EXPECT_GT(pdf.size(), 500u) << name;
        return open(pdf);
    }
    rux_props &props() { return *kiv_rux_src_get_props(rux); }
    // Opens a document whose catalog refers to object 2, the given body, by the key.
    int open_with_catalog_ref(const std::string &key, const std::string &body)
    {
        return open(
            kivtest::pdf_from_objects({"<< /Type /Catalog /Pages 3 0 R /" + key + " 2 0 R >>", body,
                                       "<< /Type /Pages /Kids [] /Count 0 >>"},
                                      1));
    }
};

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

const std::string CONTENT = "BT /F1 12 Tf 72 712 Td (Hello) Tj ET";

// Files that open; whether the table was rebuilt and what their content stream holds.
TEST_F(XrefTest, FixturesOpenReadOrRebuilt)
{
    struct file_case {
        const char *name;
        bool rebuilt;
        int n_objects;
    };
    const std::vector<file_case> cases = {
        {"classic.pdf", false, 8},
        {"one_based_subsection.pdf", false, 5},
        {"junk_before_header.pdf", false, 5},
        {"bad_startxref.pdf", true, 5},
        {"missing_xref.pdf", true, 5},
        {"broken_xref_entry.pdf", true, 5},
        {"incremental_update.pdf", false, 7},
        // a /Prev chain that loops is damage: the scan finds what the chain cannot reach
        {"prev_loop.pdf", true, 5},
        {"prev_loop_hides_sections.pdf", true, 6},
        {"hybrid.pdf", false, 8},
        {"xref_stream_prev_loop.pdf", false, 6},
        {"object_streams.pdf", false, 7},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open_fixture(c.name), 0) << kiv_pdc_get_errmsg(core);
        EXPECT_EQ(rebuilt(), c.rebuilt);
        EXPECT_EQ(props().n_objects, c.n_objects);
        if (std::string(c.name) != "object_streams.pdf") {
            EXPECT_EQ(content(), CONTENT);
        }
        kiv_rux_delete(rux);
        rux = nullptr;
    }
}

// An older section "1 6" whose first line is the free head entry: where the headers at its
// offsets name the objects one lower it is read as starting at 0 (the image, object 1, is
// there), otherwise as written (object 1 deleted). No rebuild either way.
TEST_F(XrefTest, SectionFromOneReadFromZeroWhereTheObjectsSaySo)
{
    struct file_case {
        const char *name;
        int64_t from_zero; // offset of the section read as from 0, -1: none
        int free_object;   // the object the free head entry leaves free
        int image;         // the image's number
    };
    const file_case cases[] = {
        {"xref_section_from_1_objects_from_0.pdf", 516, 0, 1},
        {"xref_section_from_1_objects_from_1.pdf", -1, 1, 2},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open_repair(c.name), 0) << kiv_pdc_get_errmsg(core);
        EXPECT_FALSE(rebuilt());
        EXPECT_EQ(kiv_rux_xref_renumbered(rux).section, c.from_zero);
        EXPECT_EQ(kiv_rux_xref_get_type(rux, c.free_object, -1), 0);
        EXPECT_EQ(kiv_rux_xref_get_type(rux, c.image, -1), 1);
        EXPECT_EQ(stream_data(c.image).size(), 64u);
        kiv_rux_delete(rux);
        rux = nullptr;
    }
}

// Subsections checked against the headers at their offsets: an update whose second subsection
// says 5 for object 6 is read as the headers say (page 2's updated contents, object 5 kept from
// the older section); a correct update and a section "1 3" without the free head entry read as
// written; a section "1 6" from the free head entry whose first entry in use alone names the
// object one lower reads as written too (every entry checked, not the first). No rebuild.
TEST_F(XrefTest, SubsectionsReadAsTheirHeadersSay)
{
    struct file_case {
        const char *name;
        int64_t first, shift; // the subsection read otherwise (first 0: none)
        int num;              // an object and the words of its stream
        const char *words;
    };
    const file_case cases[] = {
        {"update_numbered_right.pdf", 0, 0, 6, "deux"},
        {"update_subsection_one_low.pdf", 5, 1, 6, "deux"},
        {"update_subsection_one_low.pdf", 5, 1, 5, "one"},
        {"update_section_1_3_without_free_head.pdf", 0, 0, 5, "one"},
        {"xref_section_from_1_only_first_lower.pdf", 0, 0, 3, "Im1 Do"},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open_repair(c.name), 0) << kiv_pdc_get_errmsg(core);
        const rux_renumbered r = kiv_rux_xref_renumbered(rux);
        EXPECT_EQ(r.section >= 0, c.first != 0);
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.shift, c.shift);
        EXPECT_NE(stream_data(c.num).find(c.words), std::string::npos) << stream_data(c.num);
        EXPECT_FALSE(rebuilt());
        kiv_rux_delete(rux);
        rux = nullptr;
    }
}

TEST_F(XrefTest, FilesThatDoNotOpen)
{
    struct file_case {
        const char *name;
        int repair;
        int errnum;
    };
    const std::vector<file_case> cases = {
        {"truncated.pdf", rux_repair_none, 4206},
        {"bad_startxref.pdf", rux_repair_none, 4202},
        {"broken_xref_entry.pdf", rux_repair_none, 4302},
        {"prev_loop.pdf", rux_repair_none, 4302},
        {"xref_stream_bad_width.pdf", rux_repair_auto, 4316}, // streams are not rebuilt
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open_fixture(c.name, c.repair), c.errnum) << kiv_pdc_get_errmsg(core);
        kiv_rux_delete(rux);
        rux = nullptr;
    }
    EXPECT_EQ(open(""), 4200);
    kiv_rux_delete(rux);
    EXPECT_EQ(open("not a pdf at all, not a pdf at all"), 1054);
    kiv_rux_delete(rux);
    // rebuilt, but no trailer, no cross-reference stream and no catalog
    EXPECT_EQ(open("%PDF-1.4\n1 0 obj (x) endobj\n"), 4210);
    kiv_rux_delete(rux);
    EXPECT_EQ(open("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"), 4210);
    kiv_rux_delete(rux);
    rux = nullptr;
}

TEST_F(XrefTest, RebuildMessagesCarryThePrefix)
{
    EXPECT_EQ(open("%PDF-1.4\n1 0 obj (x) endobj\n"), 4210);
    EXPECT_EQ(std::string(kiv_pdc_get_errmsg(core)),
              "During Xref rebuild: No trailer found in file '-- callback --'");
}

// Files cut short or padded with zeros (fixtures/cut) are read from what is there: a
// "startxref" before the padding, the dictionary of a cross-reference stream in place of the
// trailer, or the catalog among the objects found, those of the object streams with them.
TEST_F(XrefTest, CutFilesAreReadFromWhatIsThere)
{
    struct file_case {
        const char *name;
        bool rebuilt;
        int taken; // what stood in for the trailer (rux_trailer_*), 0: the file's own
        int num;   // the cross-reference stream or catalog taken
        int page1; // the contents of page 1
    };
    const std::vector<file_case> cases = {
        {"table_cut_at_trailer.pdf", true, rux_trailer_catalog, 1, 5},
        {"table_cut_at_xref.pdf", true, rux_trailer_catalog, 1, 5},
        {"table_cut_in_trailer_root.pdf", true, rux_trailer_catalog, 1, 5},
        {"table_cut_mid_object.pdf", true, rux_trailer_catalog, 1, 5},
        {"table_padded_20kb_zeros.pdf", false, 0, 0, 5},
        {"xrefstream_cut_at_startxref.pdf", true, rux_trailer_xref_stream, 10, 8},
        {"xrefstream_cut_at_stream.pdf", true, rux_trailer_catalog, 2, 8},
        {"xrefstream_cut_mid_object.pdf", true, rux_trailer_catalog, 2, 8},
        {"xrefstream_cut_mid_stream.pdf", true, rux_trailer_xref_stream, 10, 8},
        {"xrefstream_padded_20kb_zeros.pdf", false, 0, 0, 8},
    };
    const std::string page1 = "BT /F1 12 Tf 72 700 Td (Rain fell on the harbour) Tj ET\n"
                              "BT /F1 12 Tf 72 680 Td (while the ferries waited) Tj ET\n";
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open_fixture(std::string("../cut/") + c.name), 0) << kiv_pdc_get_errmsg(core);
        EXPECT_EQ(rebuilt(), c.rebuilt);
        int num = 0;
        EXPECT_EQ(kiv_rux_xref_trailer_taken(rux, &num), c.taken);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(props().page_count, 2);
        EXPECT_EQ(stream_data(c.page1), page1);
        kiv_rux_delete(rux);
        rux = nullptr;
    }
    // the second page's contents cut after their first line: what is there is their data
    ASSERT_EQ(open_fixture("../cut/table_cut_mid_object.pdf"), 0);
    EXPECT_EQ(stream_data(6), "BT /F1 12 Tf 72 700 Td (Second page keeps its words) Tj ET\n"
                              "BT /F1 12 Tf 72 680 Td (");
    kiv_rux_delete(rux);
    // a file cut in its last stream, the catalog found
    ASSERT_EQ(open_fixture("truncated.pdf"), 0) << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(content(), CONTENT);
    kiv_rux_delete(rux);
    // in repair mode none the padding stays in the way
    EXPECT_EQ(open_fixture("../cut/table_padded_20kb_zeros.pdf", rux_repair_none), 4206);
    kiv_rux_delete(rux);
    rux = nullptr;
}

// A "startxref" before the last 16 KB is taken only where no object follows it: after it the
// file went on with an update that was cut off, and a rebuild reads the newest objects.
TEST_F(XrefTest, StartxrefFarBeforeTheEndIsTakenBeforePaddingOnly)
{
    const std::string doc = kivtest::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", "(old)"}, 1);
    const std::string padding(20000, '\0');
    struct file_case {
        std::string pdf;
        bool rebuilt;
        const char *obj3;
    };
    const std::vector<file_case> cases = {
        {doc + padding, false, "old"},
        {doc + padding + "% a comment\n" + padding, false, "old"},
        {doc + padding + "3 0 obj (new) endobj\n", true, "new"},
        {doc + "3 0 obj (new) endobj\n" + padding, true, "new"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(open(cases[i].pdf), 0) << kiv_pdc_get_errmsg(core);
        EXPECT_EQ(rebuilt(), cases[i].rebuilt);
        EXPECT_EQ(string_obj(3), cases[i].obj3);
        kiv_rux_delete(rux);
        rux = nullptr;
    }
}

// Without a trailer the catalog is the last object of /Type /Catalog in the order of the file
// whose /Pages leads to a page tree node.
TEST_F(XrefTest, CatalogTakenWithoutATrailer)
{
    const std::string tree = "<< /Type /Pages /Kids [] /Count 0 >>";
    const std::string kids = "<< /Kids [] /Count 0 >>";
    struct file_case {
        std::vector<std::string> objects;
        int catalog; // 0: none found (4210)
    };
    const std::vector<file_case> cases = {
        {{"<< /Type /Catalog /Pages 2 0 R >>", tree}, 1},
        // a page tree node known by its /Kids
        {{"<< /Type /Catalog /Pages 2 0 R >>", kids}, 1},
        // the later catalog's /Pages leads to no page tree
        {{"<< /Type /Catalog /Pages 2 0 R >>", tree, "<< /Type /Catalog /Pages 4 0 R >>",
          "(no tree)"},
         1},
        {{"<< /Type /Catalog /Pages 2 0 R >>", tree, "<< /Type /Catalog /Pages 2 0 R >>"}, 3},
        // the node's /Type decides wherever it stands; without one, its first /Kids, an array
        // or a reference to one
        {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Kids [] /Count 0 /Type /Pages >>"}, 1},
        {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Kids [] /Count 0 /Type /Page >>"}, 0},
        {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Count 0 /Kids 3 0 R >>", "[]"}, 1},
        {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Kids 5 /Kids [] >>"}, 0},
        // two later catalogs name one node that is none: each is passed over
        {{"<< /Type /Catalog /Pages 2 0 R >>", tree, "<< /Type /Catalog /Pages 5 0 R >>",
          "<< /Type /Catalog /Pages 5 0 R >>", "<< /Count 0 >>"},
         1},
        // a /Pages that is no reference, or one to an object not in the file
        {{"<< /Type /Catalog /Pages << /Type /Pages /Kids [] /Count 0 >> >>"}, 0},
        {{"<< /Type /Catalog /Pages 2 0 R >>"}, 0},
        {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Page >>"}, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        std::string pdf = "%PDF-1.4\n";
        for (size_t k = 0; k < cases[i].objects.size(); ++k)
            pdf += std::to_string(k + 1) + " 0 obj\n" + cases[i].objects[k] + "\nendobj\n";
        const int rc = open(pdf);
        if (cases[i].catalog == 0) {
            EXPECT_EQ(rc, 4210);
        } else {
            ASSERT_EQ(rc, 0) << kiv_pdc_get_errmsg(core);
            int num = 0;
            EXPECT_EQ(kiv_rux_xref_trailer_taken(rux, &num), rux_trailer_catalog);
            EXPECT_EQ(num, cases[i].catalog);
            EXPECT_EQ(props().catalog, cases[i].catalog);
        }
        kiv_rux_delete(rux);
        rux = nullptr;
    }
}

// Where no trailer names a catalog, the objects of the object streams the rebuild found join
// the table: an object stored in the file stands, and a later stream's object replaces an
// earlier stream's.
TEST_F(XrefTest, ObjectStreamsJoinATableWithoutTrailer)
{
    std::string pdf = "%PDF-1.5\n";
    auto obj = [&](int num, const std::string &body) {
        pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    // an object stream of its objects: number, body
    auto objstm = [&](int num, const std::vector<std::pair<int, std::string>> &objs) {
        std::string head, bodies;
        for (const auto &[n, body] : objs) {
            head += std::to_string(n) + " " + std::to_string(bodies.size()) + " ";
            bodies += body + " ";
        }
        const std::string data = head + bodies;
        obj(num, "<< /Type /ObjStm /N " + std::to_string(objs.size()) + " /First " +
                     std::to_string(head.size()) + " /Length " + std::to_string(data.size()) +
                     " >>\nstream\n" + data + "\nendstream");
    };
    obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    objstm(6, {{2, "<< /Type /Pages /Kids [] /Count 0 >>"},
               {4, "(stream 6 four)"},
               {5, "(stream 6 five)"}});
    objstm(7, {{5, "(stream 7 five)"}});
    obj(4, "(file four)");
    ASSERT_EQ(open(pdf), 0) << kiv_pdc_get_errmsg(core);
    int num = 0;
    EXPECT_EQ(kiv_rux_xref_trailer_taken(rux, &num), rux_trailer_catalog);
    EXPECT_EQ(num, 1);
    EXPECT_EQ(kiv_rux_xref_get_type(rux, 2, -1), 2);
    EXPECT_EQ(string_obj(4), "file four");
    EXPECT_EQ(string_obj(5), "stream 7 five");
    EXPECT_EQ(props().n_objects, 8);
}

// An object of an object stream ends where the next entry's offset begins, and an entry that
// repeats an earlier entry's offset reads as null (the first entry there keeps the object): each
// byte of the data is read for one object, whatever the table claims. Every order of the table.
TEST_F(XrefTest, ObjectStreamEntriesReadTheirOwnBytesOnly)
{
    // object 10 at offset 0 is cut by object 11's entry inside it; 12 and 13 share offset 36
    const std::string bodies = "<< /K (a) /A << /K (b) /L (c) >> >> << /K (d) >> ";
    const std::vector<std::pair<int, int>> entries = {{10, 0}, {11, 13}, {12, 36}, {13, 36}};
    std::vector<size_t> order = {0, 1, 2, 3};
    int cases = 0;
    do {
        std::string head;
        for (size_t i : order)
            head +=
                std::to_string(entries[i].first) + " " + std::to_string(entries[i].second) + " ";
        const std::string data = head + bodies;
        const std::string pdf = "%PDF-1.5\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                                "6 0 obj\n<< /Type /ObjStm /N 4 /First " +
                                std::to_string(head.size()) + " /Length " +
                                std::to_string(data.size()) + " >>\nstream\n" + data +
                                "\nendstream\nendobj\n";
        ASSERT_EQ(open(pdf), 0) << kiv_pdc_get_errmsg(core);
        // the string under path in object num, "null" for no object, "-" for none there
        auto value = [&](int num, const char *path) {
            std::string v = "-";
            raised([&] {
                if (!kiv_rux_src_goto_obj(rux, num)) {
                    v = "null";
                    return;
                }
                if (kiv_rux_src_goto_path(rux, path) && kiv_rux_src_ctok(rux) == rux_tok_string)
                    v.assign(kiv_rux_src_sval(rux), static_cast<size_t>(kiv_rux_src_ival(rux)));
            });
            return v;
        };
        const bool twelve_first =
            std::find(order.begin(), order.end(), 2) < std::find(order.begin(), order.end(), 3);
        SCOPED_TRACE(head);
        EXPECT_EQ(value(10, "K"), "a");
        EXPECT_EQ(value(10, "A/K"), "-"); // past the next entry's offset
        EXPECT_EQ(value(11, "K"), "b");
        EXPECT_EQ(value(11, "L"), "c");
        EXPECT_EQ(value(12, "K"), twelve_first ? "d" : "null");
        EXPECT_EQ(value(13, "K"), twelve_first ? "null" : "d");
        kiv_rux_delete(rux);
        rux = nullptr;
        ++cases;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(cases, 24);
}

TEST_F(XrefTest, ForcedRebuildAndVersion)
{
    ASSERT_EQ(open_fixture("classic.pdf", rux_repair_force), 0);
    EXPECT_TRUE(rebuilt());
    EXPECT_EQ(props().version, 140);
    EXPECT_EQ(content(), CONTENT);
    EXPECT_EQ(string_obj(5), "a string with ) and A");
}

TEST_F(XrefTest, IncrementalUpdateTakesNewerDefinition)
{
    ASSERT_EQ(open_fixture("incremental_update.pdf"), 0);
    EXPECT_EQ(string_obj(5), "new");
    EXPECT_EQ(string_obj(6), "only in the first section");
}

TEST_F(XrefTest, RebuildKeepsLastDuplicateAndHighestGeneration)
{
    ASSERT_EQ(open_fixture("duplicate_objects.pdf"), 0);
    EXPECT_TRUE(rebuilt());
    EXPECT_EQ(string_obj(5), "second");
    EXPECT_EQ(string_obj(6), "generation one");
    EXPECT_EQ(kiv_rux_xref_get_gen(rux, 6), 1);
}

TEST_F(XrefTest, RebuildMeasuresStreamsWithoutTheirLineEnd)
{
    ASSERT_EQ(open_fixture("unmeasured_stream.pdf"), 0);
    EXPECT_EQ(stream_data(5), "measured data");
}

// A /Length, direct or not, that ends inside the line end before "endstream" is the stream's
// length; any other keeps the measured one.
TEST_F(XrefTest, RebuildTakesLengthsThatEndAtTheLineEnd)
{
    ASSERT_EQ(open_fixture("rebuilt_lengths.pdf"), 0);
    ASSERT_TRUE(rebuilt());
    const char *const expected[] = {"abcde", "abcde\n", "abcde\r\n", "abcde\r",
                                    "abcde", "abcde",   "abcde\n",   "abcde"};
    int num = 5;
    for (const char *e : expected) {
        EXPECT_EQ(stream_data(num), e) << "object " << num;
        ++num;
    }
    EXPECT_EQ(num, 13);
}

// In a table that is read, a /Length that "endstream" does not follow (white space between)
// gives way to the bytes up to the first "endstream" or "endobj" after white space, as qpdf
// takes them (the last object has no "endstream": its data runs up to "endobj").
TEST_F(XrefTest, LengthsThatMissEndstreamAreMeasured)
{
    ASSERT_EQ(open_fixture("stream_lengths.pdf"), 0);
    ASSERT_FALSE(rebuilt());
    const char *const expected[] = {
        "abcde", "abcde", "abcde\n", "abcde\r\n", "abcde\r", "abendstreamcde\n", "abcdef\n"};
    int num = 5;
    for (const char *e : expected) {
        EXPECT_EQ(stream_data(num), e) << "object " << num;
        ++num;
    }
    EXPECT_EQ(num, 12);
}

TEST_F(XrefTest, RebuildChoosesFirstOfTwoTrailersWhenItHasPrev)
{
    ASSERT_EQ(open_fixture("two_trailers_linearized.pdf"), 0);
    int64_t root = -1;
    ASSERT_EQ(raised([&] {
                  kiv_rux_src_go_trailer(rux);
                  ASSERT_TRUE(kiv_rux_src_search_dict_raw(rux, "Root"));
                  root = kiv_rux_src_ival(rux);
              }),
              0);
    EXPECT_EQ(root, 1);
}

// Without repairs an entry beside its object is an error when the object is read; in mode auto
// the object is found by a scan (below).
TEST_F(XrefTest, WrongObjectOffsetRaisesOnAccess)
{
    ASSERT_EQ(open_fixture("wrong_object_offset.pdf", rux_repair_none), 0);
    EXPECT_EQ(raised([&] { kiv_rux_src_goto_obj(rux, 3); }), 4302);
    EXPECT_EQ(content(), CONTENT);
    kiv_rux_delete(rux);
    ASSERT_EQ(open_fixture("wrong_object_offset.pdf"), 0);
    EXPECT_EQ(raised([&] { EXPECT_EQ(kiv_rux_src_goto_obj(rux, 3), 1); }), 0);
    EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_dict_open);
    EXPECT_EQ(content(), CONTENT);
}

TEST_F(XrefTest, ObjectStreamsAndHybridFiles)
{
    ASSERT_EQ(open_fixture("object_streams.pdf"), 0);
    EXPECT_EQ(kiv_rux_xref_get_type(rux, 2, -1), 2);
    int64_t count = 0;
    ASSERT_EQ(raised([&] {
                  ASSERT_TRUE(kiv_rux_src_goto_path(rux, "/Root/Pages/Count"));
                  count = kiv_rux_src_off_t_val(rux);
              }),
              0);
    EXPECT_EQ(count, 1);
    kiv_rux_delete(rux);
    ASSERT_EQ(open_fixture("hybrid.pdf"), 0);
    EXPECT_EQ(string_obj(5), "from the object stream");
    kiv_rux_delete(rux);
    // after a rebuild objects inside object streams are unknown
    ASSERT_EQ(open_fixture("hybrid.pdf", rux_repair_force), 0);
    EXPECT_EQ(kiv_rux_src_goto_obj(rux, 5), 0);
    EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_null);
}

// A file whose objects 4 and 5 lie in object stream 3 with pad spaces between them (the
// stream's decoded size), flate-compressed or not, found through a cross-reference stream.
std::string objstm_file(size_t pad, bool flate)
{
    const std::string first = "(before)", second = "(after the pad)";
    const std::string body = first + std::string(pad + 1, ' ') + second;
    const std::string head = "4 0 5 " + std::to_string(first.size() + pad + 1) + "\n";
    std::string data = head + body;
    std::string filter;
    if (flate) {
        data = zlib_packed(data);
        filter = " /Filter /FlateDecode";
    }
    std::string out = "%PDF-1.5\n";
    std::vector<size_t> offs;
    auto obj = [&](const std::string &dict, const std::string *stream) {
        append_obj(out, offs, dict, stream);
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>", nullptr);
    obj("<< /Type /Pages /Kids [] /Count 0 >>", nullptr);
    obj("<< /Type /ObjStm /N 2 /First " + std::to_string(head.size()) + " /Length " +
            std::to_string(data.size()) + filter + " >>",
        &data);
    // rows of [type, 4-byte field, 2-byte field] for objects 0 to 6 (6: this stream)
    std::string rows;
    auto row = [&](int type, uint32_t f2, uint16_t f3) { xref_row(rows, type, f2, f3); };
    const size_t xref_at = out.size();
    row(0, 0, 0xFFFF);
    for (size_t o : offs)
        row(1, uint32_t(o), 0);
    row(2, 3, 0);
    row(2, 3, 1);
    row(1, uint32_t(xref_at), 0);
    offs.push_back(xref_at);
    obj("<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
            " >>",
        &rows);
    out += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

// Small object streams are decoded in one pass, large ones (past a quarter megabyte) in two:
// the objects read the same on either side of that size.
TEST_F(XrefTest, ObjectStreamsOfEverySizeReadAlike)
{
    for (bool flate : {false, true})
        for (size_t pad : {size_t(0), size_t(100), size_t(16 << 10), size_t(256 << 10) - 40,
                           size_t(256 << 10), size_t(300000), size_t(3 << 20)}) {
            SCOPED_TRACE(std::to_string(pad) + (flate ? " flate" : ""));
            ASSERT_EQ(open(objstm_file(pad, flate)), 0);
            EXPECT_EQ(kiv_rux_xref_get_type(rux, 5, -1), 2);
            EXPECT_EQ(string_obj(5), "after the pad");
            EXPECT_EQ(string_obj(4), "before");
            kiv_rux_delete(rux);
            rux = nullptr;
        }
}

// A file of two flate-compressed object streams, 3 and 4, of `per` string objects each (numbers
// 5 on: stream 3's first, then stream 4's) padded to a few kilobytes apiece, found through a
// cross-reference stream. `damage` breaks stream 3: "beyond" puts its last object past the data,
// "name" puts a name in its table, "first" takes /First away, "length" makes its /Length its own
// first object.
std::string two_objstm_file(int per, const std::string &damage)
{
    auto stream_of = [&](int from, bool broken) {
        std::string head, body;
        for (int i = 0; i < per; ++i) {
            int64_t off = static_cast<int64_t>(body.size());
            if (broken && damage == "beyond" && i == per - 1)
                off += 1 << 20;
            head += std::to_string(from + i) + " ";
            head +=
                broken && damage == "name" && i == per / 2 ? "/Name " : std::to_string(off) + " ";
            body += "(object " + std::to_string(from + i) + ")" + std::string(40, ' ');
        }
        head += "\n";
        const std::string packed = zlib_packed(head + body);
        const std::string first =
            broken && damage == "first" ? "" : " /First " + std::to_string(head.size());
        const std::string length = broken && damage == "length" ? std::to_string(from) + " 0 R"
                                                                : std::to_string(packed.size());
        return std::make_pair("<< /Type /ObjStm /N " + std::to_string(per) + first + " /Length " +
                                  length + " /Filter /FlateDecode >>",
                              packed);
    };
    std::string out = "%PDF-1.5\n";
    std::vector<size_t> offs;
    auto obj = [&](const std::string &dict, const std::string *stream) {
        append_obj(out, offs, dict, stream);
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>", nullptr);
    obj("<< /Type /Pages /Kids [] /Count 0 >>", nullptr);
    const auto a = stream_of(5, true), b = stream_of(5 + per, false);
    obj(a.first, &a.second);
    obj(b.first, &b.second);
    std::string rows;
    auto row = [&](int type, uint32_t f2, uint16_t f3) { xref_row(rows, type, f2, f3); };
    const size_t xref_at = out.size();
    row(0, 0, 0xFFFF);
    for (size_t o : offs)
        row(1, uint32_t(o), 0);
    for (int i = 0; i < 2 * per; ++i)
        row(2, i < per ? 3 : 4, uint16_t(i % per));
    row(1, uint32_t(xref_at), 0);
    const int size = 5 + 2 * per + 1;
    obj("<< /Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Root 1 0 R /Length " +
            std::to_string(rows.size()) + " >>",
        &rows);
    out += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

// An object stream that cannot be read is decoded at most once however many of its objects are
// asked for, each request raising the error of the first; its neighbour's objects all read, from
// one decoding. Objects are asked for by turns from the two streams. Where damage is repaired,
// an entry past the data fails its own object only.
TEST_F(XrefTest, BrokenObjectStreamIsDecodedOnce)
{
    const int per = 200;
    struct Case {
        const char *damage;
        int64_t decodes; // both streams
        int failing;     // the last objects of stream 3 that cannot be read
        int repair;
        bool at_end = false; // they meet the end of the data when read, as a cut object does
    };
    for (const Case &c :
         {Case{"", 2, 0, rux_repair_auto}, Case{"beyond", 2, 1, rux_repair_auto, true},
          Case{"beyond", 2, per, rux_repair_none}, Case{"name", 2, per, rux_repair_auto},
          Case{"first", 1, per, rux_repair_auto}, Case{"length", 2, per, rux_repair_auto}}) {
        SCOPED_TRACE(std::string(c.damage) + " " + std::to_string(c.repair));
        ASSERT_EQ(open(two_objstm_file(per, c.damage), c.repair), 0) << kiv_pdc_get_errmsg(core);
        ASSERT_FALSE(rebuilt());
        ASSERT_EQ(kiv_rux_xref_get_type(rux, 5, -1), 2);
        std::string first_error;
        int errors = 0;
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < per; ++i) {
                for (int num : {5 + i, 5 + per + i}) {
                    const std::string got = string_obj(num);
                    if (num < 5 + per && num >= 5 + per - c.failing && c.at_end) {
                        EXPECT_EQ(got, "") << num;
                        EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_eod) << num;
                        ++errors;
                    } else if (num < 5 + per && num >= 5 + per - c.failing) {
                        ASSERT_EQ(got.rfind("error ", 0), 0u) << num << ": " << got;
                        const std::string msg = got + " " + kiv_pdc_get_errmsg(core);
                        if (first_error.empty())
                            first_error = msg;
                        EXPECT_EQ(msg, first_error) << num;
                        ++errors;
                    } else {
                        ASSERT_EQ(got, "object " + std::to_string(num));
                    }
                }
            }
        EXPECT_EQ(errors, 2 * c.failing);
        EXPECT_EQ(rux->xref->objstm_decodes, c.decodes);
        kiv_rux_delete(rux);
        rux = nullptr;
    }
}

// A path through an object past the data of its object stream cannot be read: it meets the end
// of the data (4362), where a path through a value that is no dictionary or array is not found.
TEST_F(XrefTest, PathThroughAnObjectPastItsStreamsDataRaises)
{
    const int per = 4;
    ASSERT_EQ(open(two_objstm_file(per, "beyond")), 0) << kiv_pdc_get_errmsg(core);
    const int beyond = 5 + per - 1, sound = 5;
    int compared = 0;
    for (const char *path : {"Key", "Key/Deeper", "[0]", "[2]/Key"}) {
        SCOPED_TRACE(path);
        int found = -1;
        EXPECT_EQ(raised([&] {
                      kiv_rux_src_goto_obj(rux, beyond);
                      found = kiv_rux_src_goto_path(rux, path);
                  }),
                  4362);
        EXPECT_EQ(found, -1);
        EXPECT_EQ(raised([&] {
                      kiv_rux_src_goto_obj(rux, sound);
                      found = kiv_rux_src_goto_path(rux, path);
                  }),
                  0);
        EXPECT_EQ(found, 0);
        compared += found == 0;
    }
    EXPECT_EQ(compared, 4);
}

// `streams` object streams of `per` string objects each, every one padded with spaces to
// `size` decoded bytes; object stream k holds objects first + k * per + i (first = 3 + streams).
std::string padded_objstm_file(int streams, int per, size_t size)
{
    std::string out = "%PDF-1.5\n";
    std::vector<size_t> offs;
    auto obj = [&](const std::string &dict, const std::string *stream) {
        append_obj(out, offs, dict, stream);
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>", nullptr);
    obj("<< /Type /Pages /Kids [] /Count 0 >>", nullptr);
    const int first = 3 + streams;
    for (int k = 0; k < streams; ++k) {
        std::string head, body;
        for (int i = 0; i < per; ++i) {
            const int num = first + k * per + i;
            head += std::to_string(num) + " " + std::to_string(body.size()) + " ";
            body += "(object " + std::to_string(num) + ") ";
        }
        head += "\n";
        std::string data = head + body;
        data.resize(std::max(size, data.size()), ' ');
        const std::string packed = zlib_packed(data);
        obj("<< /Type /ObjStm /N " + std::to_string(per) + " /First " +
                std::to_string(head.size()) + " /Length " + std::to_string(packed.size()) +
                " /Filter /FlateDecode >>",
            &packed);
    }
    std::string rows;
    const size_t xref_at = out.size();
    xref_row(rows, 0, 0, 0xFFFF);
    for (size_t o : offs)
        xref_row(rows, 1, uint32_t(o), 0);
    for (int i = 0; i < streams * per; ++i)
        xref_row(rows, 2, uint32_t(3 + i / per), uint16_t(i % per));
    xref_row(rows, 1, uint32_t(xref_at), 0);
    obj("<< /Type /XRef /Size " + std::to_string(first + streams * per + 1) +
            " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>",
        &rows);
    out += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

// Decoded object streams are kept while they fit the cache's budget, each decoded once (the
// object streams of real files fit it many times over). Past it the least recently used goes
// and is decoded again when asked for, until the document's budget of decoded bytes is spent:
// then an object stream not in the cache fails naming that limit, and those cached still read.
TEST_F(XrefTest, ObjectStreamCacheKeepsWithinItsBudgets)
{
    const int per = 10;
    {
        // three of 6 MB asked for by turns, twice over: three decodings
        ASSERT_EQ(open(padded_objstm_file(3, per, 6 << 20)), 0) << kiv_pdc_get_errmsg(core);
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < per; ++i)
                for (int k = 0; k < 3; ++k) {
                    const int num = 6 + k * per + i;
                    ASSERT_EQ(string_obj(num), "object " + std::to_string(num));
                }
        EXPECT_EQ(rux->xref->objstm_decodes, 3);
        EXPECT_EQ(rux->xref->objstm_evicted, 0);
        kiv_rux_delete(rux);
        rux = nullptr;
    }
    // three of 12 MB asked for by turns: the third leaves no room for the first, which is
    // decoded again when asked for, and so on; each decoding takes 24 MB of the budget
    const int64_t size = 12 << 20;
    ASSERT_GT(3 * size, rux_limit::objstm_cache);
    ASSERT_EQ(open(padded_objstm_file(3, per, static_cast<size_t>(size))), 0)
        << kiv_pdc_get_errmsg(core);
    // five decodings fit the budget: streams 0, 1, 2, then 0 and 1 again (each evicting the
    // least recently used); the sixth, of stream 2, fails, and 0 and 1 stay in the cache
    ASSERT_EQ(rux_limit::objstm_decoded / (2 * size), 5);
    int read = 0, refused = 0;
    for (int i = 0; i < per; ++i)
        for (int k = 0; k < 3; ++k) {
            const int num = 6 + k * per + i;
            const std::string got = string_obj(num);
            EXPECT_LE(rux->xref->cached_bytes, rux_limit::objstm_cache);
            if (got == "object " + std::to_string(num)) {
                ++read;
                continue;
            }
            ASSERT_EQ(got, "error 4302") << num;
            EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("limit 'objstm_decoded'"),
                      std::string::npos)
                << kiv_pdc_get_errmsg(core);
            ++refused;
        }
    EXPECT_EQ(read, 5 + 2 * (per - 2));
    EXPECT_EQ(refused, per - 1);
    EXPECT_EQ(rux->xref->objstm_decodes, 6);
    EXPECT_EQ(rux->xref->objstm_evicted, 3);
    EXPECT_LE(rux->xref->objstm_decoded, rux_limit::objstm_decoded + (1 << 20));
}

// The errors of object streams that could not be read belong to the table they were read with:
// a rebuild of the table (which places every object anew) starts without them, as it starts
// with an empty cache.
TEST_F(XrefTest, RebuildForgetsTheErrorsOfBrokenObjectStreams)
{
    // the file with a classic trailer too, which a rebuild takes (it finds no other)
    std::string pdf = two_objstm_file(4, "name");
    pdf.insert(pdf.rfind("startxref"), "trailer\n<< /Size 14 /Root 1 0 R >>\n");
    ASSERT_EQ(open(pdf), 0) << kiv_pdc_get_errmsg(core);
    ASSERT_FALSE(rebuilt());
    ASSERT_EQ(string_obj(5).rfind("error ", 0), 0u);
    EXPECT_EQ(string_obj(9), "object 9");
    EXPECT_EQ(rux->xref->broken_objstms.size(), 1u);
    EXPECT_EQ(rux->xref->objstm_decodes, 2);
    // the rebuild an opening makes, with the source reading the file as it does then (not the
    // data of an object stream, which the rebuild lets go)
    ASSERT_EQ(raised([&] {
                  kiv_rux_src_goto_obj(rux, 1);
                  rebuild_xref(rux, 0);
              }),
              0)
        << kiv_pdc_get_errmsg(core);
    ASSERT_TRUE(rebuilt());
    EXPECT_TRUE(rux->xref->broken_objstms.empty());
    // the rebuilt table holds the streams themselves, where the scan found them
    EXPECT_EQ(kiv_rux_xref_get_type(rux, 3, -1), 1);
    EXPECT_EQ(kiv_rux_xref_get_type(rux, 4, -1), 1);
}

TEST_F(XrefTest, ReferencesToMissingObjectsReadAsNull)
{
    ASSERT_EQ(open_fixture("classic.pdf"), 0);
    // object 7: [5 0 R 5 1 R 0 0 R 8 0 R -3 0 R 99999999 0 R 6 0 R], the table has /Size 8
    std::vector<int> kinds;
    ASSERT_EQ(raised([&] {
                  ASSERT_TRUE(kiv_rux_src_goto_obj(rux, 7));
                  while (kiv_rux_src_ntok(rux) != rux_tok_arr_close)
                      kinds.push_back(kiv_rux_src_ctok(rux));
              }),
              0);
    EXPECT_EQ(kinds, (std::vector<int>{rux_tok_ref, rux_tok_null, rux_tok_null, rux_tok_null,
                                       rux_tok_null, rux_tok_null, rux_tok_ref}));
    // references inside the file's own objects
    ASSERT_EQ(raised([&] {
                  ASSERT_TRUE(kiv_rux_src_goto_obj(rux, 6));
                  ASSERT_TRUE(kiv_rux_src_goto_path(rux, "Nested/Deeper[2][2]"));
              }),
              0);
    EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_string); // followed to object 5
    EXPECT_EQ(std::string(kiv_rux_src_sval(rux)), "a string with ) and A");
}

// Elements read by index in any order give what a scan from the array's start gives, also
// when several arrays (nested ones among them) are read by turns.
TEST_F(XrefTest, ArrayElementsInAnyOrder)
{
    const std::string arrays[] = {"[1 [10 20.5 30] 5 7 100 [40 [50] 60] /N (s) 3 0 R <<>> 9]",
                                  "[0 1 2 3 4 5 6 7 8 9]", "[[0] [1] [2] [3] [4]]",
                                  "[true false null 4 0 R 7]", "[-1 -2 -3 -4 -5 -6]"};
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 5 0 R /A 2 0 R >>", "<< >>",
                                        "(third)", "[(in 4)]",
                                        "<< /Type /Pages /Kids [] /Count 0 >>"};
    std::string dict = "<< ";
    for (size_t i = 0; i < std::size(arrays); ++i)
        dict += "/A" + std::to_string(i) + " " + arrays[i] + " ";
    objects[1] = dict + ">>";
    ASSERT_EQ(open(kivtest::pdf_from_objects(objects, 1)), 0);
    // what the element is: its token kind and text, or "-" when there is none
    auto at = [&](const std::string &path) {
        std::string got;
        EXPECT_EQ(raised([&] {
                      got = kiv_rux_src_goto_path(rux, path.c_str())
                                ? std::to_string(kiv_rux_src_ctok(rux)) + ":" +
                                      std::string(kiv_rux_src_sval(rux))
                                : "-";
                  }),
                  0)
            << path;
        return got;
    };
    struct element {
        std::string path, first;
    };
    // each element as read first, every path alone from the start
    std::vector<element> all;
    for (size_t a = 0; a < std::size(arrays); ++a) {
        const std::string base = "/Root/A/A" + std::to_string(a);
        for (int i = 0; i <= 12; ++i) {
            all.push_back({base + "[" + std::to_string(i) + "]", ""});
            for (int j = 0; j < 4; ++j)
                all.push_back(
                    {base + "[" + std::to_string(i) + "][" + std::to_string(j) + "]", ""});
        }
    }
    for (element &e : all) {
        kiv_rux_delete(rux);
        rux = nullptr;
        ASSERT_EQ(open(kivtest::pdf_from_objects(objects, 1)), 0);
        e.first = at(e.path);
    }
    EXPECT_EQ(at("/Root/A/A0[1][1]"), std::to_string(rux_tok_real) + ":20.5");
    EXPECT_EQ(at("/Root/A/A0[5][1][0]"), std::to_string(rux_tok_int) + ":50");
    EXPECT_EQ(at("/Root/A/A0[8]"), std::to_string(rux_tok_string) + ":third");
    EXPECT_EQ(at("/Root/A/A0[11]"), "-");
    // forward, backward and by turns over the arrays, in one document
    kiv_rux_delete(rux);
    rux = nullptr;
    ASSERT_EQ(open(kivtest::pdf_from_objects(objects, 1)), 0);
    size_t checked = 0;
    auto check = [&](const element &e) {
        EXPECT_EQ(at(e.path), e.first) << e.path;
        ++checked;
    };
    const size_t visits = kivtest::visit_in_three_orders(all, check);
    EXPECT_EQ(checked, visits);
    EXPECT_GT(all.size(), 300u);
}

// Reading a long array element by element costs time in proportion to its length.
TEST_F(XrefTest, LongArrayReadElementByElement)
{
    constexpr int n = 30000;
    std::string arr = "[";
    for (int i = 0; i < n; ++i)
        arr += std::to_string(i % 2 ? i : -i) + (i % 7 ? " " : " [1 2] ");
    arr += "]";
    ASSERT_EQ(open_with_catalog_ref("W", arr), 0);
    int64_t sum = 0;
    int found = 0;
    int err = -1;
    const double units = kivtest::cost_units_of([&] {
        err = raised([&] {
            for (int i = 0;; ++i) {
                const std::string path = "/Root/W[" + std::to_string(i) + "]";
                if (!kiv_rux_src_goto_path(rux, path.c_str()))
                    break;
                ++found;
                if (kiv_rux_src_ctok(rux) == rux_tok_int)
                    sum += kiv_rux_src_ival(rux);
            }
        });
    });
    ASSERT_EQ(err, 0);
    EXPECT_EQ(found, n + (n + 6) / 7);
    int64_t expected = 0;
    for (int i = 0; i < n; ++i)
        expected += i % 2 ? i : -i;
    EXPECT_EQ(sum, expected);
    // a scan from the start for each element costs thousands of units
    EXPECT_LT(units, 30);
    RecordProperty("cost_units", std::to_string(units));
}

// A walk over an array and the arrays inside it (a CID font's W: "c [w1 w2 w3] ...") reads
// each element once: the inner arrays do not push the outer one's place out of the memo.
TEST_F(XrefTest, ArrayAndInnerArraysReadElementByElement)
{
    constexpr int n = 20000;
    std::string arr = "[";
    for (int i = 0; i < n; ++i)
        arr += std::to_string(i) + " [" + std::to_string(i) + " 1 2] ";
    arr += "]";
    ASSERT_EQ(open_with_catalog_ref("W", arr), 0);
    int64_t sum = 0;
    int outer = 0, inner = 0;
    int err = -1;
    const double units = kivtest::cost_units_of([&] {
        err = raised([&] {
            for (int i = 0;; ++i) {
                const std::string path = "/Root/W[" + std::to_string(i) + "]";
                if (!kiv_rux_src_goto_path(rux, path.c_str()))
                    break;
                ++outer;
                if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
                    continue;
                for (int j = 0;; ++j) {
                    const std::string elem = path + "[" + std::to_string(j) + "]";
                    if (!kiv_rux_src_goto_path(rux, elem.c_str()))
                        break;
                    ++inner;
                    if (j == 0 && kiv_rux_src_ctok(rux) == rux_tok_int)
                        sum += kiv_rux_src_ival(rux);
                }
            }
        });
    });
    ASSERT_EQ(err, 0);
    EXPECT_EQ(outer, 2 * n);
    EXPECT_EQ(inner, 3 * n);
    EXPECT_EQ(sum, int64_t{n} * (n - 1) / 2);
    // a scan of W from its start after every few inner arrays costs thousands of units
    EXPECT_LT(units, 150);
    RecordProperty("cost_units", std::to_string(units));
}

// Keys asked of many dictionaries in any order answer as a first search of each does: the
// value, duplicates, nested and missing keys, a key without a value, damage, many keys.
TEST_F(XrefTest, DictionaryKeysInAnyOrder)
{
    std::string many = "<< ";
    for (int i = 0; i < 4200; ++i)
        many += "/M" + std::to_string(i) + " " + std::to_string(i) + " ";
    many += ">>";
    std::string longarr = "<< /A 1 /W [";
    for (int i = 0; i < 2000; ++i)
        longarr += std::to_string(i) + (i % 9 ? " " : " [(s) <</A 5>>] ");
    longarr += "] /Z 7 /A 8 >>";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 >>",
        "(third)",
        "<< /A 1 /B [1 2 [3 4] 5] /C << /A 9 /D (x) >> /D 3 0 R /A 2 /E /Name /F null /G true "
        "/H 4.5 /Ab 6 /Abc 7 /R 99 0 R >>",
        "<< /K1 1 /K2 >>",
        "<< >>",
        "<< /X 1 2 /Y 3 >>",
        longarr,
        many,
        "<< /A << /A << /A 1 >> >> /B 2 >>",
        "<< /E (e) /D 4 0 R /C [/A /B] /B 1 /A 0 >>",
        "<< /A 1 /B ] /C 3 >>",
    };
    for (int i = 0; i < 4; ++i)
        objects.push_back("<< /A " + std::to_string(i) + " /B (b" + std::to_string(i) + ") >>");
    const std::string pdf = kivtest::pdf_from_objects(objects, 1);
    ASSERT_EQ(open(pdf), 0);
    const std::vector<std::string> keys = {
        "A",  "B", "C", "D", "E", "F",       "G",  "H",  "Ab",    "Abc",   "R",    "K1",
        "K2", "X", "Y", "W", "Z", "Missing", "M0", "M7", "M4099", "M4199", "Type", ""};
    // where a search leaves the lexer: found or not, the token, its text and offset
    auto ask = [&](int obj, const std::string &key, bool follow) {
        std::string got;
        int e = raised([&] {
            kiv_rux_src_goto_obj(rux, obj);
            int found = follow ? kiv_rux_src_search_dict(rux, key.c_str())
                               : kiv_rux_src_search_dict_raw(rux, key.c_str());
            got = std::to_string(found) + ":" + std::to_string(kiv_rux_src_ctok(rux)) + ":" +
                  kiv_rux_src_sval(rux) + "@" + std::to_string(kiv_rux_src_cpos(rux)) + "/" +
                  std::to_string(kiv_rux_src_curr_id(rux));
        });
        return e ? "error " + std::to_string(e) : got;
    };
    struct question {
        int obj;
        std::string key;
        bool follow;
        std::string first;
    };
    std::vector<question> all;
    for (int obj = 4; obj <= static_cast<int>(objects.size()); ++obj)
        for (const std::string &key : keys)
            for (bool follow : {true, false})
                all.push_back({obj, key, follow, ""});
    // each question first in a document of its own
    for (question &q : all) {
        kiv_rux_delete(rux);
        rux = nullptr;
        ASSERT_EQ(open(pdf), 0);
        q.first = ask(q.obj, q.key, q.follow);
    }
    EXPECT_EQ(all[0].first.substr(0, 4), "1:0:"); // /A 1 of object 4
    EXPECT_EQ(ask(4, "A", true), all[0].first);
    EXPECT_EQ(ask(4, "D", true).substr(0, 10), "1:2:third@"); // the reference followed
    EXPECT_EQ(ask(4, "C", true).substr(0, 4), "1:6:");
    EXPECT_EQ(ask(4, "F", true).substr(0, 5), "0:11:");  // null is no value
    EXPECT_EQ(ask(4, "R", true).substr(0, 5), "0:11:");  // nor a missing object
    EXPECT_EQ(ask(5, "K2", true).substr(0, 4), "1:7:");  // no value: the ">>"
    EXPECT_EQ(ask(5, "K3", true).substr(0, 4), "0:7:");  // stands on ">>"
    EXPECT_EQ(ask(7, "Y", true).substr(0, 6), "1:0:3@"); // the stray value skipped: repairs on
    EXPECT_EQ(ask(9, "M4199", true).substr(0, 9), "1:0:4199@");
    EXPECT_EQ(ask(8, "Z", true).substr(0, 6), "1:0:7@");
    EXPECT_EQ(ask(8, "A", true).substr(0, 6), "1:0:1@"); // the first of two
    // forward, backward and by turns over all dictionaries, in one document
    kiv_rux_delete(rux);
    rux = nullptr;
    ASSERT_EQ(open(pdf), 0);
    size_t checked = 0;
    auto check = [&](const question &q) {
        EXPECT_EQ(ask(q.obj, q.key, q.follow), q.first) << q.obj << " " << q.key;
        ++checked;
    };
    for (const question &q : all)
        check(q);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        check(*it);
    for (size_t k = 0; k < all.size(); ++k)
        check(all[(k * 53) % all.size()]);
    for (size_t k = 0; k < all.size(); ++k)
        check(all[(k * 7 + k / 5) % all.size()]);
    EXPECT_EQ(checked, 4 * all.size());
    EXPECT_GT(all.size(), 600u);
    // without repairs the damage stays an error however often the dictionary is asked
    kiv_rux_delete(rux);
    rux = nullptr;
    ASSERT_EQ(open(pdf, rux_repair_none), 0);
    EXPECT_EQ(ask(7, "X", true).substr(0, 4), "1:0:");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ask(7, "Y", true).substr(0, 6), "error ");
        EXPECT_EQ(ask(7, "Missing", false).substr(0, 6), "error ");
    }
    EXPECT_EQ(ask(7, "X", false).substr(0, 4), "1:0:");
}

// Asking a dictionary with a long array for each of its keys reads the array once, not once
// per key.
TEST_F(XrefTest, ManyKeysAfterALongArray)
{
    constexpr int n = 300000;
    constexpr int keys = 400;
    std::string dict = "<< /W [";
    for (int i = 0; i < n; ++i)
        dict += std::to_string(i % 1000) + " ";
    dict += "] ";
    for (int k = 0; k < keys; ++k)
        dict += "/K" + std::to_string(k) + " " + std::to_string(k * 3) + " ";
    dict += ">>";
    ASSERT_EQ(open_with_catalog_ref("D", dict), 0);
    int64_t sum = 0;
    int found = 0;
    int err = -1;
    const double units = kivtest::cost_units_of([&] {
        err = raised([&] {
            for (int round = 0; round < 3; ++round) {
                for (int k = keys; k >= 0; --k) {
                    const std::string path = "/Root/D/K" + std::to_string(k);
                    if (!kiv_rux_src_goto_path(rux, path.c_str()))
                        continue;
                    ++found;
                    sum += kiv_rux_src_ival(rux);
                }
            }
        });
    });
    ASSERT_EQ(err, 0);
    EXPECT_EQ(found, 3 * keys);
    EXPECT_EQ(sum, 3 * 3 * (keys - 1) * keys / 2);
    // a scan past the array for each key costs thousands of units
    EXPECT_LT(units, 20);
    RecordProperty("cost_units", std::to_string(units));
}

// Going to objects again, many of them and in any order, stands on the same first token.
TEST_F(XrefTest, ObjectsVisitedAgainReadAlike)
{
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [] /Count 0 >>"};
    const std::string kinds[] = {"<< /A %d >>", "%d",   "(s%d)", "[%d 1]", "3 0 R",
                                 "/N%d",        "%d.5", "null",  "true"};
    for (int i = 0; i < 200; ++i) {
        char buf[64];
        snprintf(buf, sizeof buf, kinds[i % std::size(kinds)].c_str(), i);
        objects.push_back(std::string(static_cast<size_t>(i % 5), ' ') + buf);
    }
    ASSERT_EQ(open(kivtest::pdf_from_objects(objects, 1)), 0);
    auto visit = [&](int num) {
        std::string got;
        int e = raised([&] {
            int r = kiv_rux_src_goto_obj(rux, num);
            got = std::to_string(r) + ":" + std::to_string(kiv_rux_src_ctok(rux)) + ":" +
                  kiv_rux_src_sval(rux) + "@" + std::to_string(kiv_rux_src_cpos(rux)) + "/" +
                  std::to_string(kiv_rux_src_curr_id(rux));
            kiv_rux_src_ntok(rux); // the token after it too
            got += "+" + std::to_string(kiv_rux_src_ctok(rux)) + "@" +
                   std::to_string(kiv_rux_src_cpos(rux));
        });
        return e ? "error " + std::to_string(e) : got;
    };
    const int n = static_cast<int>(objects.size());
    std::vector<std::string> first(1);
    for (int num = 1; num <= n; ++num) {
        kiv_rux_delete(rux);
        rux = nullptr;
        ASSERT_EQ(open(kivtest::pdf_from_objects(objects, 1)), 0);
        first.push_back(visit(num));
    }
    EXPECT_EQ(first[3].substr(0, 4), "1:6:");
    EXPECT_EQ(first[7].substr(0, 5), "1:13:"); // a reference stays one
    size_t checked = 0;
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < n; ++k) {
            const int num = 1 + (round == 0 ? k : round == 1 ? n - 1 - k : (k * 67) % n);
            EXPECT_EQ(visit(num), first[static_cast<size_t>(num)]) << num;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 3u * static_cast<size_t>(n));
}

TEST_F(XrefTest, PathsArraysAndValues)
{
    ASSERT_EQ(open_fixture("classic.pdf"), 0);
    struct path_case {
        const char *path;
        int found;
        int kind;
        const char *text;
    };
    const std::vector<path_case> cases = {
        {"/Root/Pages/Count", 1, rux_tok_int, "1"},
        {"/Root/Missing", 0, -1, nullptr},
        {"/Root/Pages/Kids[0]/MediaBox[3]", 1, rux_tok_int, "792"},
        {"/Root/Pages/Kids[1]", 0, -1, nullptr},
        {"/Root[1]", 1, rux_tok_ref, nullptr}, // value of the second entry, followed
        {"/Root[1].key", 1, rux_tok_name, "Pages"},
        {"/Root[2]", 0, -1, nullptr},
        {"/Size", 1, rux_tok_int, "8"},
    };
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.path);
        int found = -1;
        ASSERT_EQ(raised([&] { found = kiv_rux_src_goto_path(rux, c.path); }), 0)
            << kiv_pdc_get_errmsg(core);
        EXPECT_EQ(found, c.found);
        if (c.found && c.kind != rux_tok_ref) {
            EXPECT_EQ(kiv_rux_src_ctok(rux), c.kind);
            if (c.text) {
                EXPECT_STREQ(kiv_rux_src_sval(rux), c.text);
            }
        }
        if (c.found && c.kind == rux_tok_ref) {
            EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_dict_open);
        }
    }
    // values through references: eat_* come back to the token after the reference
    ASSERT_EQ(raised([&] {
                  kiv_rux_src_goto_obj(rux, 6);
                  ASSERT_TRUE(kiv_rux_src_search_dict(rux, "Nested"));
                  ASSERT_TRUE(kiv_rux_src_search_dict(rux, "Deeper"));
                  kiv_rux_src_ntok(rux);
                  EXPECT_EQ(kiv_rux_src_eat_int(rux), 1);
                  int64_t v = 0;
                  EXPECT_EQ(kiv_rux_src_get_int(rux, &v), 1);
                  EXPECT_EQ(v, 2);
                  EXPECT_EQ(kiv_rux_src_get_int(rux, &v), 0); // "[" is no integer
                  EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_arr_open);
              }),
              0)
        << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(raised([&] {
                  kiv_rux_src_goto_obj(rux, 1);
                  kiv_rux_src_eat_string(rux);
              }),
              4344);
}

TEST_F(XrefTest, EntryAccessOutsideTheTable)
{
    ASSERT_EQ(open_fixture("classic.pdf"), 0);
    EXPECT_EQ(raised([&] { kiv_rux_xref_get_type(rux, 8, -1); }), 1922);
    EXPECT_EQ(kiv_rux_xref_get_type(rux, 0, -1), 0);
    EXPECT_EQ(kiv_rux_xref_get_type(rux, 5, 1), 0); // a mismatching generation reads as free
    EXPECT_EQ(kiv_rux_src_goto_obj(rux, 0), 0);
    EXPECT_EQ(kiv_rux_src_goto_obj(rux, 99), 0);
    EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_null);
}

// ---- cross-reference streams built in memory -----------------------------------------------

// Objects 1 (catalog) and 2 (page tree), then cross-reference stream object xs_num with /W
// [1 4 1] and the given /Index ranges: each entry is object n's own offset when it exists,
// else free. extra goes into the stream dictionary.
std::string xref_stream_pdf(int xs_num, int64_t size, const std::vector<std::pair<int, int>> &index,
                            const std::string &extra = "")
{
    std::string out = "%PDF-1.5\n";
    std::vector<std::pair<int, size_t>> offs;
    offs.emplace_back(1, out.size());
    out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    offs.emplace_back(2, out.size());
    out += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    offs.emplace_back(xs_num, out.size());
    std::string data, idx;
    for (auto [first, count] : index) {
        idx += std::to_string(first) + " " + std::to_string(count) + " ";
        for (int n = first; n < first + count; ++n) {
            size_t off = 0;
            for (auto [num, o] : offs)
                if (num == n)
                    off = o;
            data += static_cast<char>(off ? 1 : 0);
            for (int s = 24; s >= 0; s -= 8)
                data += static_cast<char>(off >> s & 0xFF);
            data += '\0';
        }
    }
    out += std::to_string(xs_num) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
           " /W [1 4 1] /Index [" + idx + "] /Root 1 0 R /Length " + std::to_string(data.size()) +
           extra + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    out += "startxref\n" + std::to_string(offs.back().second) + "\n%%EOF\n";
    return out;
}

TEST_F(XrefTest, HugeObjectNumberCostsOneEntry)
{
    // a few hundred bytes naming the highest object number the reader takes
    const int high = static_cast<int>(rux_limit::objects) - 2;
    ASSERT_EQ(open(xref_stream_pdf(high, high + 1, {{0, 3}, {high, 1}})), 0)
        << kiv_pdc_get_errmsg(core);
    EXPECT_FALSE(rebuilt());
    EXPECT_EQ(props().n_objects, high + 1);
    EXPECT_EQ(kiv_rux_xref_get_type(rux, high, -1), 1);
    EXPECT_EQ(kiv_rux_xref_get_type(rux, 1, -1), 1);
    EXPECT_EQ(kiv_rux_xref_get_type(rux, high - 1, -1), -1);
    EXPECT_LT(rux->xref->entries.capacity(), 10'000u);
}

TEST_F(XrefTest, IndexRangesBeyondSizeAreDamage)
{
    // ranges that each fit but together name more entries than /Size: refused at once, not read
    // 300 times (the rebuild meets the same stream)
    std::vector<std::pair<int, int>> repeated(300, {0, 3});
    EXPECT_EQ(open(xref_stream_pdf(3, 4, repeated)), 4302);
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("(pi_xref 55)"), std::string::npos)
        << kiv_pdc_get_errmsg(core);
    // disjoint ranges are read as they are
    kiv_rux_delete(rux);
    rux = nullptr;
    ASSERT_EQ(open(xref_stream_pdf(3, 4, {{0, 1}, {1, 2}, {3, 1}})), 0);
    EXPECT_FALSE(rebuilt());
    EXPECT_EQ(kiv_rux_xref_get_type(rux, 2, -1), 1);
}

TEST_F(XrefTest, IndexPairsAreCapped)
{
    std::vector<std::pair<int, int>> pairs(rux_limit::xs_index_pairs + 1, {0, 0});
    pairs.front() = {0, 4};
    ASSERT_EQ(open(xref_stream_pdf(3, 4, pairs), rux_repair_none), 4302);
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("limit 'xs_index_pairs' exceeded"),
              std::string::npos)
        << kiv_pdc_get_errmsg(core);
}

std::string repair_fixture(const char *name)
{
    return kivtest::read_file(std::string(KIV_FIXTURE_DIR) + "/repairs/" + name);
}

// A cross-reference stream whose entries leave its own object out (free, not listed, or its
// number one past /Size) still stands where it was read, with a warning, as other readers list
// it; without repairs it stays out.
TEST_F(XrefTest, CrossReferenceStreamStandsWhereItWasRead)
{
    struct own_case {
        std::string pdf;
        int num;
        const char *why;
        int n_objects; // without repairs; one more when the repair grows the table
        bool grows;
    };
    const std::vector<own_case> cases = {
        {repair_fixture("xref_stream_own_entry_free.pdf"), 8, "its own entry marks it free", 9,
         false},
        {repair_fixture("xref_stream_beyond_size.pdf"), 8,
         "its number is /Size, the table grown by one", 8, true},
        {xref_stream_pdf(3, 4, {{0, 3}}), 3, "it has no entry of its own", 4, false}};
    for (const own_case &c : cases) {
        for (int mode : {rux_repair_auto, rux_repair_none}) {
            SCOPED_TRACE(std::string(c.why) + " mode " + std::to_string(mode));
            kiv_rux_delete(rux);
            std::string log;
            log = logged("warning=1", [&] { ASSERT_EQ(open(c.pdf, mode), 0); });
            ASSERT_FALSE(rebuilt());
            const bool repaired = mode != rux_repair_none;
            EXPECT_EQ(props().n_objects, c.n_objects + (repaired && c.grows ? 1 : 0));
            int err = 0;
            const std::string data = stream_data(c.num, 0, 4096, &err);
            if (repaired) {
                EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
                EXPECT_FALSE(data.empty());
                const std::string want =
                    "xref stream " + std::to_string(c.num) + ": " + c.why + ", taken at offset";
                EXPECT_NE(log.find(want), std::string::npos) << log;
            } else {
                EXPECT_NE(err, 0); // null where a stream dictionary is expected
                EXPECT_EQ(log.find("xref stream"), std::string::npos) << log;
            }
        }
    }
}

// No "%PDF-" header: with repairs the offsets count from the start of the file and the version
// is not known; a file whose cross-reference cannot be had that way is no PDF file (1054).
TEST_F(XrefTest, FileWithoutHeader)
{
    const std::string pdf = repair_fixture("no_header.pdf");
    std::string log = logged("warning=1", [&] { ASSERT_EQ(open(pdf), 0); });
    EXPECT_EQ(props().version, 0);
    EXPECT_FALSE(rebuilt());
    EXPECT_EQ(stream_data(5), "BT /F1 12 Tf 72 300 Td (one) Tj ET\n");
    EXPECT_NE(log.find("no '%PDF-' header in the first " + std::to_string(pdf.size()) +
                       " bytes: offsets taken from the start of the file"),
              std::string::npos)
        << log;
    kiv_rux_delete(rux);
    EXPECT_EQ(open(pdf, rux_repair_none), 1054);
    kiv_rux_delete(rux);
    EXPECT_EQ(open(pdf, rux_repair_force), 0);
    EXPECT_TRUE(rebuilt());
    EXPECT_EQ(stream_data(6), "BT /F1 12 Tf 72 500 Td (two) Tj ET\n");
    for (int mode : {rux_repair_auto, rux_repair_force}) {
        kiv_rux_delete(rux);
        EXPECT_EQ(open(std::string(20000, 'x') + "trailer << /Root 1 0 R >>", mode), 1054);
        EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("does not appear to be a PDF file"),
                  std::string::npos)
            << kiv_pdc_get_errmsg(core);
    }
}

TEST_F(XrefTest, HybridSectionsReadTheirSharedStreamOnce)
{
    // objects 1 and 2, cross-reference stream 3 (no /Prev), then 600 classic sections that each
    // name it through /XRefStm and lead to the next by /Prev
    std::string pdf = xref_stream_pdf(3, 4, {{0, 4}});
    size_t cut = pdf.rfind("startxref");
    const size_t xs_off = pdf.find("3 0 obj");
    pdf.resize(cut);
    std::string rows;
    for (const char *obj : {"1 0 obj", "2 0 obj", "3 0 obj"}) {
        char line[32];
        snprintf(line, sizeof line, "%010zu 00000 n \n", pdf.find(obj));
        rows += line;
    }
    size_t prev = 0;
    for (int i = 0; i < 600; ++i) {
        size_t at = pdf.size();
        pdf += "xref\n0 4\n0000000000 65535 f \n" + rows +
               "trailer\n<< /Size 4 /Root 1 0 R /XRefStm " + std::to_string(xs_off) +
               (prev ? " /Prev " + std::to_string(prev) : "") + " >>\n";
        prev = at;
    }
    pdf += "startxref\n" + std::to_string(prev) + "\n%%EOF\n";
    ASSERT_EQ(open(pdf), 0) << kiv_pdc_get_errmsg(core);
    EXPECT_FALSE(rebuilt());
    EXPECT_EQ(rux->xref->xs_ids.size(), 1u);
    EXPECT_EQ(kiv_rux_xref_get_type(rux, 2, -1), 1);
}

// ---- damage met after the table was read ---------------------------------------------------

const std::vector<std::string> STRINGS = {"<< /Type /Catalog /Pages 2 0 R >>",
                                          "<< /Type /Pages /Kids [] /Count 0 >>", "(three)",
                                          "(four)", "(five)"};

// pdf with the table's entry of object num pointing by bytes before its header.
std::string entry_moved(std::string pdf, int num, int by)
{
    char line[32];
    const size_t at = pdf.find("\n" + std::to_string(num) + " 0 obj") + 1;
    snprintf(line, sizeof line, "%010zu 00000 n", at);
    const size_t row = pdf.find(line);
    snprintf(line, sizeof line, "%010zu 00000 n", at - static_cast<size_t>(by));
    return pdf.replace(row, strlen(line), line);
}

// An entry of a table that was read pointing beside its object: the object is found by one scan
// of the file, with a warning for each object; an object the scan does not find stays an error.
TEST_F(XrefTest, EntryBesideItsObjectIsFoundByOneScan)
{
    std::string pdf = entry_moved(entry_moved(kivtest::pdf_from_objects(STRINGS, 1), 3, 3), 4, 3);
    const size_t five = pdf.find("5 0 obj");
    pdf.replace(five, 7, "5 0 ob "); // no header of object 5 anywhere
    ASSERT_EQ(open(pdf), 0) << kiv_pdc_get_errmsg(core);
    ASSERT_FALSE(rebuilt());
    const std::string log = logged("warning=1 rux=1", [&] {
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(string_obj(3), "three");
            EXPECT_EQ(string_obj(4), "four");
            EXPECT_EQ(string_obj(5), "error 4304"); // "ob" where "obj" belongs
        }
    });
    EXPECT_EQ(count(log, "scanning the file for objects"), 1u) << log;
    EXPECT_EQ(count(log, "\tobject 3: no header at offset"), 1u) << log;
    EXPECT_EQ(count(log, "\tobject 4: no header at offset"), 1u) << log;
    EXPECT_EQ(count(log, "object 5"), 0u) << log;
    // the table keeps what it read; the entries repaired point at their headers now
    EXPECT_EQ(kiv_rux_xref_get_pos(rux, 3), static_cast<int64_t>(pdf.find("3 0 obj")));
    EXPECT_EQ(kiv_rux_xref_get_pos(rux, 2), static_cast<int64_t>(pdf.find("2 0 obj")));
    EXPECT_EQ(props().n_objects, 6);
    EXPECT_FALSE(rebuilt());
}

// Where repairs are off and where the table was rebuilt already no scan is made (the entry beside
// its object is an error without repairs); an entry of a cross-reference stream is found by the
// scan as one of a classic table.
TEST_F(XrefTest, NoScanWithoutRepairsOrAfterARebuild)
{
    const std::string moved = entry_moved(kivtest::pdf_from_objects(STRINGS, 1), 3, 3);
    ASSERT_EQ(open(moved, rux_repair_none), 0);
    std::string log = logged("rux=1", [&] { EXPECT_EQ(string_obj(3), "error 4302"); });
    EXPECT_EQ(count(log, "scanning"), 0u) << log;
    kiv_rux_delete(rux);
    // a rebuilt table is the scan's own
    ASSERT_EQ(open(moved, rux_repair_force), 0);
    EXPECT_EQ(string_obj(3), "three");
    kiv_rux_delete(rux);
    // object 2 of a cross-reference stream, its header one byte after its entry's offset
    std::string xs = xref_stream_pdf(3, 4, {{0, 4}});
    const size_t two = xs.find("endobj\n2 0 obj\n");
    ASSERT_NE(two, std::string::npos);
    xs.replace(two, 15, "endobj\nx2 0 obj");
    log = logged("rux=1", [&] { EXPECT_EQ(open(xs, rux_repair_none), 4302); }); // at open
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("(pi_xref 31)"), std::string::npos);
    EXPECT_EQ(count(log, "scanning"), 0u) << log;
    kiv_rux_delete(rux);
    log = logged("rux=1 warning=1", [&] { EXPECT_EQ(open(xs), 0) << kiv_pdc_get_errmsg(core); });
    EXPECT_FALSE(rebuilt());
    EXPECT_EQ(count(log, "scanning"), 1u) << log;
    EXPECT_EQ(count(log, "object 2: no header at offset"), 1u) << log;
}

// In the trailer, where damage is repaired, a value that runs to the end of the data ends the
// trailer before it; one in a key's place that nests beyond the limit loses its opening brackets,
// and the keys it holds are the trailer's. Each is found once however often the trailer is
// searched; without repairs both are errors, and a value nesting within the limit is skipped
// whole as before.
TEST_F(XrefTest, TrailerValueThatNeverEndsOrNestsTooDeep)
{
    struct cut_case {
        std::string damage; // put in before the trailer's ">>", replacing its /Root
        int errnum;         // of the open with repairs (the catalog is then object 1)
        int errnum_without;
        const char *warning;
    };
    const std::string deep = std::string(20002, '<') + " /Root 1 0 R " + std::string(20002, '>');
    const std::vector<cut_case> cases = {
        {"/Root 1 0 R /Something [", 0, 4362, "runs to the end of the data"},
        {"/Root 1 0 R /Something [ << /A [", 0, 4362, "runs to the end of the data"},
        {"/Something [ /Root 1 0 R", 4366, 4362, "runs to the end of the data"},
        {deep, 0, 4302, "nests too deep, its 10001 opening brackets dropped"},
        {"/Root 1 0 R /Deep " + deep, 0, 4302, "nests too deep, the dictionary taken to end"},
        {"<< << /Root 1 0 R >> >>", 4366, 4366, nullptr},
    };
    const std::vector<std::string> objects = {STRINGS[0], STRINGS[1]};
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.damage.substr(0, 40));
        std::string pdf = kivtest::pdf_from_objects(objects, 1);
        const size_t root = pdf.rfind(" /Root 1 0 R >>\nstartxref");
        pdf.replace(root, 12, " " + c.damage);
        int e = -1;
        const std::string log = logged("warning=1", [&] {
            e = open(pdf);
            for (int round = 0; e == 0 && round < 3; ++round) {
                EXPECT_EQ(kiv_rux_src_goto_path(rux, "/Root/Pages/Count"), 1);
                kiv_rux_src_go_trailer(rux);
                EXPECT_EQ(kiv_rux_src_search_dict_raw(rux, "Missing"), 0);
            }
        });
        EXPECT_EQ(e, c.errnum) << kiv_pdc_get_errmsg(core);
        if (c.warning != nullptr)
            EXPECT_EQ(count(log, c.warning), 1u) << log;
        else
            EXPECT_EQ(count(log, "trailer: the value"), 0u) << log;
        if (e == 0) {
            EXPECT_EQ(props().catalog, 1);
        }
        kiv_rux_delete(rux);
        rux = nullptr;
        EXPECT_EQ(open(pdf, rux_repair_none), c.errnum_without);
        kiv_rux_delete(rux);
        rux = nullptr;
    }
}

// Once the table proves not to match the file (an entry beside its object), every object the scan
// found is read where it was found, as from a rebuilt table, also one the table does not list;
// an object asked for beyond the table compares the whole table with the scan first, so the
// order of reading makes no difference. Without repairs such an object is null.
TEST_F(XrefTest, TableBesideTheFileGivesWayToTheScan)
{
    // "(five)" stands under the number 6, which the table (/Size 6) does not list, where the
    // table's entry of object 5 points
    std::string pdf = kivtest::pdf_from_objects(STRINGS, 1);
    pdf.replace(pdf.find("\n5 0 obj") + 1, 1, "6");
    for (const bool unlisted_first : {true, false}) {
        SCOPED_TRACE(unlisted_first ? "object 6 first" : "object 5 first");
        ASSERT_EQ(open(pdf), 0) << kiv_pdc_get_errmsg(core);
        const std::string log = logged("warning=1 rux=1", [&] {
            for (int round = 0; round < 2; ++round) {
                if (unlisted_first) {
                    EXPECT_EQ(string_obj(6), "five");
                }
                EXPECT_EQ(string_obj(5), "error 4302"); // the scan found no object 5
                EXPECT_EQ(string_obj(6), "five");
                EXPECT_EQ(string_obj(3), "three");
                EXPECT_EQ(string_obj(7), ""); // neither listed nor found: null
            }
        });
        EXPECT_EQ(count(log, "scanning the file for objects"), 1u) << log;
        EXPECT_EQ(count(log, "the cross-reference does not match the file"), 1u) << log;
        EXPECT_EQ(props().n_objects, 6);
        EXPECT_FALSE(rebuilt());
        kiv_rux_delete(rux);
        rux = nullptr;
    }
    ASSERT_EQ(open(pdf, rux_repair_none), 0);
    EXPECT_EQ(string_obj(6), "");
    EXPECT_EQ(string_obj(5), "error 4302");
    EXPECT_EQ(string_obj(6), "");
}

// Where the table matches the file an object it does not list stays null, as the peers read it,
// though the file holds it: the scan made to find out is made once.
TEST_F(XrefTest, UnlistedObjectOfAMatchingTableIsNull)
{
    std::vector<std::string> objects = STRINGS;
    objects.push_back("(six)");
    std::string pdf = kivtest::pdf_from_objects(objects, 1);
    const size_t six = pdf.find("\n6 0 obj") + 1;
    char row[32];
    snprintf(row, sizeof row, "%010zu 00000 n \n", six);
    pdf.erase(pdf.find(row), strlen(row));
    pdf.replace(pdf.find("xref\n0 7\n"), 9, "xref\n0 6\n");
    pdf.replace(pdf.find("/Size 7"), 7, "/Size 6");
    ASSERT_EQ(open(pdf), 0) << kiv_pdc_get_errmsg(core);
    const std::string log = logged("warning=1 rux=1", [&] {
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(string_obj(6), "");
            EXPECT_EQ(string_obj(5), "five");
        }
    });
    EXPECT_EQ(count(log, "scanning the file for objects"), 1u) << log;
    EXPECT_EQ(count(log, "does not match"), 0u) << log;
    EXPECT_EQ(count(log, "no header"), 0u) << log;
}

// Damage in a key's place of the trailer is skipped, with one warning for each piece however
// often the trailer is searched; the same damage in another dictionary is skipped only where
// damage is repaired. A name holding #00 is a key that matches nothing (one warning).
TEST_F(XrefTest, TrailerDamageInAKeysPlaceIsSkipped)
{
    struct damage_case {
        const char *damage; // put in before the trailer's ">>"
        int errnum;         // of the open
        int warnings;
    };
    const std::vector<damage_case> cases = {
        {"/Som#00ething 1", 0, 1},
        {"/Extra (x) x /Something", 0, 1},
        {"x /Info 1 0 R", 0, 1},
        {"[1 /A] << /B 2 >> 7 0 R", 0, 3},
        {"/ID [<01><02>] /#00 (x) /Last", 0, 1},
        {"/Nesting [[/1 !2 !3] ) /4]", 0, 3}, // unreadable tokens inside a value
        {"endobj", 4342, 0}, // a keyword outside dictionaries ends it: damage beyond skipping
    };
    const std::vector<std::string> objects = {STRINGS[0], STRINGS[1]};
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.damage);
        std::string pdf = kivtest::pdf_from_objects(objects, 1);
        pdf.insert(pdf.rfind(" >>\nstartxref"), std::string(" ") + c.damage);
        int e = -1;
        const std::string log = logged("warning=1", [&] {
            e = open(pdf);
            if (e == 0) {
                EXPECT_EQ(kiv_rux_src_goto_path(rux, "/Root/Pages/Count"), 1);
            }
        });
        EXPECT_EQ(e, c.errnum) << kiv_pdc_get_errmsg(core);
        EXPECT_EQ(count(log, " skipped\n") + count(log, " holds #00, "),
                  static_cast<size_t>(c.warnings))
            << log;
        if (e == 0) {
            EXPECT_FALSE(rebuilt());
            EXPECT_EQ(props().catalog, 1);
        }
        kiv_rux_delete(rux);
        rux = nullptr;
    }
    // the catalog is no trailer: without repairs the damage is an error
    const std::string catalog_damage =
        kivtest::pdf_from_objects({"<< /Type /Catalog x /Pages 2 0 R >>", STRINGS[1]}, 1);
    ASSERT_EQ(open(catalog_damage, rux_repair_none), 4304);
    kiv_rux_delete(rux);
    const std::string log = logged("warning=1", [&] { ASSERT_EQ(open(catalog_damage), 0); });
    EXPECT_EQ(count(log, "object 1: unreadable token at offset"), 1u) << log;
}

} // namespace
