// What `kivprobe kivml` writes for the crafted files of make_kivml_hostile_fixtures.py: pages
// that exist rather than the pages a page tree claims, the attachment and metadata limits named
// in Exceptions, DocInfo and attachment names kept whole when a string holds what XML cannot,
// and an XMP packet's end found as XML finds it. Every output must be well formed (xmllint).
// What each file costs is the hostile-file test's to check.
#include "kiv_xml.h"
#include "run_command.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const std::string hostile = std::string(KIV_FIXTURE_DIR) + "/hostile/";

struct kivml_run {
    int status = -1;
    std::string xml, err;
    bool well_formed = false;
};

kivml_run kivml(const std::string &file, const std::string &args = "", const std::string &env = "")
{
    kivml_run r;
    const std::string base = ::testing::TempDir() + "/kivml_crafted_" + std::to_string(getpid());
    // a hang guard only, an order of magnitude above what any of these files costs
    r.status =
        kivtest::run_command(env + "timeout 300 '" + KIVPROBE + "' kivml '" + hostile + file +
                             "' " + args + " > '" + base + ".xml' 2> '" + base + ".err'")
            .status;
    std::ifstream x(base + ".xml", std::ios::binary), e(base + ".err", std::ios::binary);
    r.xml.assign(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>());
    r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    r.well_formed =
        !r.xml.empty() &&
        kivtest::run_command("xmllint --noout --huge '" + base + ".xml' 2>&1").status == 0;
    std::remove((base + ".xml").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The Document start tags' pageCount values, outermost first.
std::vector<std::string> page_counts(const std::string &xml)
{
    std::vector<std::string> out;
    for (size_t at = xml.find("<Document "); at != std::string::npos;
         at = xml.find("<Document ", at + 1)) {
        const size_t end = xml.find('>', at);
        const size_t attr = xml.find(" pageCount=\"", at);
        if (attr == std::string::npos || attr > end)
            continue;
        const size_t value = attr + 12;
        out.push_back(xml.substr(value, xml.find('"', value) - value));
    }
    return out;
}

TEST(KivmlCrafted, PagesThatExistNotThePagesClaimed)
{
    // the document's whole KIVML: one page, and a page count of one
    kivml_run r = kivml("pagetree_claims_int32max_pages.pdf");
    // an Exception written into the KIVML is a failure of the run, said on standard error
    ASSERT_EQ(r.status, count(r.xml, "<Exception") > 0 ? 1 : 0) << r.err;
    EXPECT_EQ(count(r.err, "error 8608") > 0, count(r.xml, "errnum=\"8608\"") > 0) << r.err;
    EXPECT_TRUE(r.well_formed);
    EXPECT_EQ(page_counts(r.xml), std::vector<std::string>{"1"});
    EXPECT_EQ(count(r.xml, "<Page "), 1);
    EXPECT_NE(r.xml.find("claimed"), std::string::npos);
    EXPECT_EQ(count(r.xml, "<Exception"), 0) << r.xml;

    // the same, and an attached document that claims as much
    r = kivml("kivml_attached_claims_int32max_pages.pdf");
    // an Exception written into the KIVML is a failure of the run, said on standard error
    ASSERT_EQ(r.status, count(r.xml, "<Exception") > 0 ? 1 : 0) << r.err;
    EXPECT_EQ(count(r.err, "error 8608") > 0, count(r.xml, "errnum=\"8608\"") > 0) << r.err;
    EXPECT_TRUE(r.well_formed);
    EXPECT_EQ(page_counts(r.xml), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(count(r.xml, "<Page "), 2);
    EXPECT_EQ(count(r.xml, ">attached<"), 2) << r.xml;
    EXPECT_EQ(count(r.xml, "<Exception"), 0) << r.xml;
}

TEST(KivmlCrafted, DocInfoOfManyEntriesWithOneKey)
{
    kivml_run r = kivml("kivml_docinfo_20000_entries_one_key.pdf");
    // an Exception written into the KIVML is a failure of the run, said on standard error
    ASSERT_EQ(r.status, count(r.xml, "<Exception") > 0 ? 1 : 0) << r.err;
    EXPECT_EQ(count(r.err, "error 8608") > 0, count(r.xml, "errnum=\"8608\"") > 0) << r.err;
    EXPECT_TRUE(r.well_formed);
    EXPECT_EQ(count(r.xml, "<Title>t</Title>"), 1) << r.xml.substr(0, 2000);
    EXPECT_EQ(count(r.xml, "<Exception"), 0);
}

TEST(KivmlCrafted, AttachmentLimitsAreNamed)
{
    const std::string limit = std::to_string(KIV_XML_MAX_ATTACHMENTS);
    // thousands of annotations: the Attachments list ends at the limit with its name
    kivml_run r = kivml("kivml_attachments_30000_annotations.pdf");
    // an Exception written into the KIVML is a failure of the run, said on standard error
    ASSERT_EQ(r.status, count(r.xml, "<Exception") > 0 ? 1 : 0) << r.err;
    EXPECT_EQ(count(r.err, "error 8608") > 0, count(r.xml, "errnum=\"8608\"") > 0) << r.err;
    EXPECT_TRUE(r.well_formed);
    EXPECT_EQ(count(r.xml, "<Attachment "), KIV_XML_MAX_ATTACHMENTS);
    EXPECT_EQ(
        count(r.xml, "<Exception errnum=\"8608\">KIVML limit &apos;KIV_XML_MAX_ATTACHMENTS&apos; "
                     "exceeded (" +
                         limit + ")</Exception>"),
        1)
        << r.xml.substr(r.xml.size() > 3000 ? r.xml.size() - 3000 : 0);

    // attachments of attachments: all of them count
    r = kivml("kivml_attachments_fanout_12_nested.pdf");
    // an Exception written into the KIVML is a failure of the run, said on standard error
    ASSERT_EQ(r.status, count(r.xml, "<Exception") > 0 ? 1 : 0) << r.err;
    EXPECT_EQ(count(r.err, "error 8608") > 0, count(r.xml, "errnum=\"8608\"") > 0) << r.err;
    EXPECT_TRUE(r.well_formed);
    EXPECT_EQ(count(r.xml, "<Attachment "), KIV_XML_MAX_ATTACHMENTS);
    EXPECT_EQ(count(r.xml, "<Document "), KIV_XML_MAX_ATTACHMENTS + 1);
    EXPECT_GE(count(r.xml, "&apos;KIV_XML_MAX_ATTACHMENTS&apos; exceeded"), 1);
    EXPECT_LT(r.xml.size(), 8u << 20);
}

// The engine object that writes attached documents is made once for a list of them, so the
// option history it takes is applied once, not once for each attached document.
TEST(KivmlCrafted, AttachedDocumentsShareOneChildEngineObject)
{
    const std::string log = ::testing::TempDir() + "/kivml_crafted_child.log";
    std::remove(log.c_str());
    kivml_run r = kivml("kivml_attachments_12_pdfs.pdf", "",
                        "KIVLOGGING='filename={" + log + "} classes={api=1}' ");
    // an Exception written into the KIVML is a failure of the run, said on standard error
    ASSERT_EQ(r.status, count(r.xml, "<Exception") > 0 ? 1 : 0) << r.err;
    EXPECT_EQ(count(r.err, "error 8608") > 0, count(r.xml, "errnum=\"8608\"") > 0) << r.err;
    EXPECT_TRUE(r.well_formed);
    EXPECT_EQ(count(r.xml, "<Document "), 13);
    EXPECT_EQ(count(r.xml, ">attached<"), 13);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(count(text, "child engine object for attached documents"), 1) << text;
    std::remove(log.c_str());
}

TEST(KivmlCrafted, SharedResourceMetadataIsBounded)
{
    kivml_run r = kivml("kivml_fonts_40_share_4mb_xmp.pdf");
    // an Exception written into the KIVML is a failure of the run, said on standard error
    ASSERT_EQ(r.status, count(r.xml, "<Exception") > 0 ? 1 : 0) << r.err;
    EXPECT_EQ(count(r.err, "error 8608") > 0, count(r.xml, "errnum=\"8608\"") > 0) << r.err;
    EXPECT_TRUE(r.well_formed);
    EXPECT_EQ(count(r.xml, "<Font "), 40);
    // as many whole packets as the total allows, then the limit's Exception in each Metadata
    const int whole = static_cast<int>(KIV_XML_MAX_RESOURCE_METADATA / 4000000);
    EXPECT_EQ(count(r.xml, "<x:xmpmeta"), whole);
    EXPECT_EQ(count(r.xml, "&apos;KIV_XML_MAX_RESOURCE_METADATA&apos; exceeded"), 40 - whole);
    EXPECT_EQ(count(r.xml, "<InvalidMetadata"), 0);
    EXPECT_LT(r.xml.size(), static_cast<size_t>(KIV_XML_MAX_RESOURCE_METADATA + (1 << 20)));
}

TEST(KivmlCrafted, StringsKeepWhatXMLCannotHoldReplaced)
{
    kivml_run r = kivml("kivml_text_strings_lone_surrogate.pdf");
    // an Exception written into the KIVML is a failure of the run, said on standard error
    ASSERT_EQ(r.status, count(r.xml, "<Exception") > 0 ? 1 : 0) << r.err;
    EXPECT_EQ(count(r.err, "error 8608") > 0, count(r.xml, "errnum=\"8608\"") > 0) << r.err;
    EXPECT_TRUE(r.well_formed);
    const std::string fffd = "\xEF\xBF\xBD";
    // every DocInfo entry, the lone surrogate and the zero as U+FFFD
    EXPECT_NE(r.xml.find("<Title>Lone " + fffd + "x</Title>"), std::string::npos) << r.xml;
    EXPECT_NE(r.xml.find("<Author>before" + fffd + "after</Author>"), std::string::npos);
    EXPECT_NE(r.xml.find("<Subject>kept</Subject>"), std::string::npos);
    EXPECT_NE(r.xml.find("<CustomBinary key=\"Custom1\">"), std::string::npos);
    // the metadata and the options that followed DocInfo
    EXPECT_EQ(count(r.xml, "<Metadata>"), 1);
    EXPECT_EQ(count(r.xml, "<Options>"), 1);
    // every attachment
    EXPECT_EQ(count(r.xml, "<Attachment "), 3) << r.xml;
    EXPECT_NE(r.xml.find("name=\"first" + fffd + "x\""), std::string::npos);
    EXPECT_NE(r.xml.find("name=\"second\""), std::string::npos);
    EXPECT_NE(r.xml.find("name=\"third\""), std::string::npos);
    EXPECT_EQ(count(r.xml, "<Exception"), 0) << r.xml;
}

TEST(KivmlCrafted, XMPPacketEndsWhereXMLSaysItDoes)
{
    kivml_run r = kivml("kivml_text_strings_lone_surrogate.pdf");
    // an Exception written into the KIVML is a failure of the run, said on standard error
    ASSERT_EQ(r.status, count(r.xml, "<Exception") > 0 ? 1 : 0) << r.err;
    EXPECT_EQ(count(r.err, "error 8608") > 0, count(r.xml, "errnum=\"8608\"") > 0) << r.err;
    const size_t open = r.xml.find("<Metadata>");
    const size_t close = r.xml.find("</Metadata>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    const std::string metadata = r.xml.substr(open, close - open);
    EXPECT_EQ(metadata.find("InvalidMetadata"), std::string::npos) << metadata;
    // the look-alikes in a comment and a CDATA section and the real end tag are inside, the
    // text after it is not
    EXPECT_EQ(count(metadata, "</x:xmpmeta>"), 3) << metadata;
    EXPECT_NE(metadata.find("k:note=\"a &lt;/x:xmpmeta> b\""), std::string::npos);
    EXPECT_NE(metadata.find("in CDATA </x:xmpmeta> too"), std::string::npos);
    EXPECT_EQ(r.xml.find("trailing text after the packet"), std::string::npos);
}

} // namespace
