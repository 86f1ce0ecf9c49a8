// Damage that qpdf and pdfinfo read alike and the reader mends where damage is repaired, each with
// a warning naming the repair; repair mode none keeps the error. Fixtures:
// tests/fixtures/make_repair_fixtures.py (repairs/), checked against the peers by
// tools/compare/compare_open.py.
#include "../../pdcore/tests/core_fixture.h"
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_nav.h"
#include "pi_page.h"
#include "pi_source.h"
#include "rux_fixture.h"

#include <functional>
#include <string>

namespace
{

const std::string CONTENT = "BT /F1 12 Tf 72 300 Td (one) Tj ET";

class DamageRepairTest : public kivtest::RuxTest
{
  protected:
    std::string repair_fixture(const char *name)
    {
        return kivtest::read_file(std::string(KIV_FIXTURE_DIR) + "/repairs/" + name);
    }

    // Page n's MediaBox as "llx lly urx ury", or "error N".
    std::string media_box(int n)
    {
        rux_box box{};
        bool found = false;
        int err = raised([&] {
            const rux_page *page = kiv_rux_get_page(rux, n);
            found = page != nullptr;
            if (found)
                kiv_rux_pg_getbox(rux, &box, page, rux_box_media);
        });
        if (err != 0)
            return "error " + std::to_string(err);
        if (!found)
            return "no page";
        char text[96];
        snprintf(text, sizeof text, "%g %g %g %g", box.llx, box.lly, box.urx, box.ury);
        return text;
    }

    std::string stream_or_error(int num)
    {
        int err = 0;
        std::string data = stream_data(num, 0, 4096, &err);
        return err != 0 ? "error " + std::to_string(err) : data;
    }
};

struct repair_case {
    const char *fixture;
    // what the repaired file reads as, and the warning that names the repair
    std::function<std::string()> read;
    std::string want;
    std::string warning;
    // without repairs: the open's error, or else what read gives
    int open_error_without;
    std::string without;
};

TEST_F(DamageRepairTest, RepairedAsThePeersReadWithAWarning)
{
    auto page_count = [this] {
        return std::to_string(kiv_rux_src_get_props(rux)->page_count) + " pages, " + media_box(1);
    };
    auto stream5 = [this] { return stream_or_error(5); };
    const std::vector<repair_case> cases = {
        // a value and an unreadable token in a key's place of the catalog
        {"stray_token_in_object_dict.pdf", page_count, "2 pages, 0 0 300 400",
         "object 1: value at offset 0x", 4342, ""},
        // a stray "]" in a key's place of a page
        {"stray_token_in_page_dict.pdf", [this] { return media_box(1); }, "0 0 300 400",
         "object 3: stray ']' at offset 0x", 0, "error 4356"},
        // data on the line of "stream", after a space
        {"no_line_end_after_stream.pdf", stream5, "1 0 0 1 0 0 cm " + CONTENT,
         "no end of line after 'stream' at offset 0x", 0, "error 4374"},
        // /Pages is the one page itself
        {"pages_is_page.pdf", page_count, "1 pages, 0 0 300 400",
         "catalog: /Pages is a page, read as a page tree of that one page", 4338, ""},
        // /Index beyond /Size: the table grows to hold the entries
        {"xref_stream_index_beyond_size.pdf", stream5, CONTENT + "\n",
         "xref stream 8: /Index names objects up to 8 beyond the object count 3", 1922, ""},
        // a stream entry three bytes before its object: found by the scan
        {"xref_stream_entry_before_object.pdf", stream5, CONTENT + "\n",
         "object 5: no header at offset", 0, "error 4302"},
        // in the trailer an array never closed: the trailer ends before it
        {"trailer_value_unclosed.pdf", page_count, "2 pages, 0 0 300 400",
         "trailer: the value at offset 0x", 4362, ""},
        // in the trailer a value in a key's place nesting beyond the limit around /Root: its
        // opening brackets are dropped
        {"trailer_nested_too_deep.pdf", page_count, "2 pages, 0 0 300 400",
         "nests too deep, its 10001 opening brackets dropped", 4302, ""},
        // an entry at the header of an object the table does not list: the table gives way to
        // the scan, which finds that object
        {"xref_entry_at_unlisted_object.pdf", [this] { return stream_or_error(8); },
         "BT /F1 12 Tf 72 500 Td (two) Tj ET\n", "the cross-reference does not match the file", 0,
         "error 4354"},
        // an object listed in an object stream that is beside its header and does not decode:
        // the object the file holds is read
        {"xref_stream_object_in_file_too.pdf", [this] { return stream_or_error(7); },
         "BT /F1 12 Tf 72 500 Td (two) Tj ET\n", "the cross-reference does not match the file", 0,
         "error 4302"},
    };
    for (const repair_case &c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string pdf = repair_fixture(c.fixture);
        std::string got;
        const std::string log = logged("warning=1", [&] {
            ASSERT_EQ(open(pdf), 0) << kiv_pdc_get_errmsg(core);
            got = c.read();
        });
        EXPECT_EQ(got, c.want);
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        kiv_rux_delete(rux);
        rux = nullptr;
        const int err = open(pdf, rux_repair_none);
        if (c.open_error_without != 0) {
            EXPECT_EQ(err, c.open_error_without);
        } else {
            ASSERT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
            EXPECT_EQ(c.read(), c.without);
        }
        kiv_rux_delete(rux);
        rux = nullptr;
    }
}

// "endstream" misspelt after data of the right /Length: the data runs up to "endobj" (the line
// end and the misspelt keyword with it), as qpdf reads it; a stream without /Length ends at
// "endobj" too where no "endstream" comes first.
TEST_F(DamageRepairTest, MisspeltEndstreamEndsAtEndobj)
{
    const std::string log = logged("warning=1", [&] {
        ASSERT_EQ(open(repair_fixture("endstream_misspelt.pdf")), 0);
        EXPECT_EQ(stream_or_error(5), CONTENT + "\nendstraem\n");
        EXPECT_EQ(stream_or_error(6), "BT /F1 12 Tf 72 500 Td (two) Tj ET\n");
    });
    EXPECT_NE(log.find("stream 5: /Length 34 does not end at 'endstream', 45 bytes up to 'endobj' "
                       "taken instead"),
              std::string::npos)
        << log;
    kiv_rux_delete(rux);
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
        "<< >>\nstream\nabc\nendobj\n4 0 obj\n<< >>\nstream\nxyz endstream"};
    ASSERT_EQ(open(kivtest::pdf_from_objects(objects, 1)), 0) << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(stream_or_error(3), "abc\n");
    // "endobj" glued to other letters, or not after white space, is no end
    kiv_rux_delete(rux);
    const std::vector<std::string> glued = {"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [] /Count 0 >>",
                                            "<< >>\nstream\nab-endobj cd\nendstream"};
    ASSERT_EQ(open(kivtest::pdf_from_objects(glued, 1)), 0) << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(stream_or_error(3), "ab-endobj cd\n");
}

// A short last PNG row: the bytes the data lacks are zeros before the row's filter is undone
// (type 2 adds the row above), so the row is whole; without repairs the data ends short.
TEST_F(DamageRepairTest, ShortLastPngRowFilledWithZeros)
{
    const std::string pdf = repair_fixture("png_short_last_row.pdf");
    std::string data;
    const std::string log = logged("warning=1", [&] {
        ASSERT_EQ(open(pdf), 0);
        data = stream_or_error(5);
    });
    // CONTENT plus two line ends in rows of 5: seven whole rows and one of a single byte
    ASSERT_EQ(data.size(), 40u) << data;
    EXPECT_EQ(data.substr(36), data.substr(31, 4)); // Up over zeros repeats the row above
    EXPECT_NE(log.find("stream 5: last PNG row short by 4 bytes, filled with zeros"),
              std::string::npos)
        << log;
    kiv_rux_delete(rux);
    ASSERT_EQ(open(pdf, rux_repair_none), 0);
    const std::string unrepaired = stream_or_error(5);
    EXPECT_EQ(unrepaired, data.substr(0, 36));
}

} // namespace
