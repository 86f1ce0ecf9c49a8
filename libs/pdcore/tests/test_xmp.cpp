// XMP packets: dates, escaping, comparison, prefixes, new packets, parsing and merging.
#include "alloc_fixture.h"
#include "core_fixture.h"
#include "pc_limits.h"
#include "pc_md5.h"
#include "pc_xmp.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using kivtest::CoreTest;

// The namespace URIs under which uniq() looks a property up. entry() takes a catalogue prefix
// instead, so a test that uses both checks the two ways of reaching the same node.
const char *const DC = "http://purl.org/dc/elements/1.1/";
const char *const PDFAID = "http://www.aiim.org/pdfa/ns/id/";
const char *const PDFUAID = "http://www.aiim.org/pdfua/ns/id/";
const char *const PDFVTID = "http://www.npes.org/pdfvt/ns/id/";
const char *const PDFXID = "http://www.npes.org/pdfx/ns/id/";

// Copies by the stored length and not up to a NUL, so a value with an embedded NUL byte would
// still be compared in full.
std::string value_of(pdc_xmp_node *n)
{
    return std::string(kiv_pdc_bs_get_cptr(n->value), kiv_pdc_bs_length(n->value));
}

// One line per node below top: indentation by depth, qualified name, value, attributes.
void dump_into(pdc_xmp_node *n, int depth, std::string &out)
{
    // Children are written in stored order, so comparing two dumps also compares the order of
    // nodes and attributes. Levels, origins and alias lists are not written; tests that depend on
    // them check them on the nodes.
    for (int i = 0; i < n->children.count; ++i) {
        pdc_xmp_node *c = n->children.items[i];
        out += std::string(2 * depth, ' ') + (c->qname ? c->qname : "?");
        std::string v = value_of(c);
        // The value of a schema node is its namespace URI, which its xmlns attribute shows
        // already, so it is left out here. Other nodes show a value only when it is not empty.
        if (!v.empty() && !(c->kind & XMP_SCHEMA))
            out += " \"" + v + "\"";
        for (int a = 0; a < c->attributes.count; ++a) {
            out += std::string(" @") + c->attributes.items[a].name;
            // A null value prints the bare name, an empty one prints the name and "=", as in
            // "@rdf:about=", so the two stay distinct in a dump.
            if (c->attributes.items[a].value)
                out += std::string("=") + c->attributes.items[a].value;
        }
        out += "\n";
        dump_into(c, depth + 1, out);
    }
}

// Pattern letters: X an upper-case hex digit, 9 a decimal digit, + a sign; others literal.
bool matches(const std::string &s, const std::string &pattern)
{
    // Equal lengths are checked first, which keeps pattern[i] in range for each i of s.
    if (s.size() != pattern.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i], p = pattern[i];
        // For example "+01:00" matches "+99:99": the sign meets +, each digit meets 9, and the
        // colon has to be itself. The letters X, 9 and + cannot be asked for literally.
        bool ok = p == 'X'   ? (isdigit(c) || (c >= 'A' && c <= 'F'))
                  : p == '9' ? isdigit(c) != 0
                  : p == '+' ? (c == '+' || c == '-')
                             : c == p;
        if (!ok)
            return false;
    }
    return true;
}

// The node passed in is not printed itself, only what lies below it: dump(rdf()) starts with the
// descriptions at depth 0.
std::string dump(pdc_xmp_node *top)
{
    std::string out;
    dump_into(top, 0, out);
    return out;
}

// The argument lands directly inside rdf:RDF, so it may be descriptions, other elements,
// instructions or plain text. Tests that need something outside rdf:RDF, or a broken document,
// hand their own XML to add().
std::string wrap(const std::string &descriptions)
{
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
           descriptions + "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// Gives each test a packet in mode 1 that holds only the root, x:xmpmeta and an empty rdf:RDF.
// Text goes in through add(), and results are read back with entry(), uniq() or a dump of the
// tree. Calls of add() in one test accumulate in the same packet, which is how the merge tests
// work.
class XmpTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the packet is created with the core it
        // provides.
        CoreTest::SetUp();
        packet = kiv_pdc_xmp_create_packet(core, 0, 1, 1, 0, 0);
        ASSERT_NE(packet, nullptr);
    }
    void TearDown() override
    {
        // The reverse order of SetUp: the packet belongs to the core, so it is released before the
        // base fixture is taken down. The field must hold a live packet here, also in tests that
        // exchange it.
        kiv_pdc_xmp_delete_packet(packet);
        CoreTest::TearDown();
    }

    // Returns the error number the call raised, or 0 when the text was taken. The size is passed
    // along, so the text need not end at a NUL. The origin can be varied, as the indexed merge
    // test does for each piece.
    int add(const std::string &xml, uint32_t origin = 0x20002)
    {
        return raised(
            [&] { kiv_pdc_xmp_add_xml_to_packet(packet, origin, xml.data(), xml.size(), "test"); });
    }
    std::string entry(const char *key, const char *prefix)
    {
        const char *v = kiv_pdc_xmp_get_entry_value(packet, key, prefix);
        return v ? v : "<none>";
    }
    // Looks up by local name and namespace URI, so the prefix the document used does not matter.
    // The null second argument stands where a start node could be given; no test here passes one.
    std::string uniq(const char *name, const char *uri)
    {
        const char *v = kiv_pdc_xmp_get_uniq_node_value(packet, nullptr, name, uri);
        return v ? v : "<none>";
    }
    // Walks root, x:xmpmeta, rdf:RDF by taking the first child twice. This works on a fresh packet
    // because creation puts both nodes there, and it is evaluated anew on each call, so it follows
    // a packet that was exchanged.
    pdc_xmp_node *rdf() { return packet->root->children.items[0]->children.items[0]; }

    // Tests that delete this packet, such as the ones for indexed merging and long tokens, put a
    // new one in its place at once, since TearDown deletes whatever is here.
    pdc_xmp_packet *packet = nullptr;
};

// ---- dates ------------------------------------------------------------------------------------

std::string convert(pdc_core *core, const char *in)
{
    char *out = nullptr;
    kiv_pdc_xmp_convert_date(core, &out, in, 0);
    std::string s = out ? out : "<none>";
    // The text has been copied into s by now, so the block can go back to the core that handed it
    // out.
    kiv_pdc_free(core, out);
    return s;
}

// Fields left out take their lowest value: "D:200803" becomes the first of March at 00:00:00 with
// offset +00:00. A text whose fields cannot be read is returned unchanged, including its "D:", and
// not refused, so a caller always gets some text for a non-empty input.
TEST_F(CoreTest, XmpDateConversion)
{
    // The less obvious rows: in "D:191080315123456" the year is 19 followed by 108, that is 1900 +
    // 108 = 2008. An offset of 20 hours is brought into range by a day, so +20 gives 20 - 24 =
    // -04:00 and -20 gives +04:00. At +14 the minutes are dropped, so +14'30' gives +14:00, while
    // -05'30' keeps them. A minute field of one digit, as in +01'3, counts as none.
    struct {
        const char *in, *out;
    } cases[] = {
        {"D:20080315123456+01'00'", "2008-03-15T12:34:56+01:00"},
        {"D:2008", "2008-01-01T00:00:00+00:00"},
        {"D:200803", "2008-03-01T00:00:00+00:00"},
        {"D:20080315", "2008-03-15T00:00:00+00:00"},
        {"D:2008031512", "2008-03-15T12:00:00+00:00"},
        {"D:200803151234", "2008-03-15T12:34:00+00:00"},
        {"D:191080315123456", "2008-03-15T12:34:56+00:00"},
        {"D:20080315123456Z", "2008-03-15T12:34:56+00:00"},
        {"20080315123456-05'30'", "2008-03-15T12:34:56-05:30"},
        {"D:20080315123456+20'00'", "2008-03-15T12:34:56-04:00"},
        {"D:20080315123456-20'00'", "2008-03-15T12:34:56+04:00"},
        {"D:20080315123456+14'30'", "2008-03-15T12:34:56+14:00"},
        {"D:20080315123456+01", "2008-03-15T12:34:56+01:00"},
        {"D:20080315123456+01'3", "2008-03-15T12:34:56+01:00"},
        // not PDF dates: copied as they are
        {"2008-03-15", "2008-03-15"},
        {"D:20080315 12", "D:20080315 12"},
        {"D:1", "D:1"},
        {"abc", "abc"},
        {"2008.03", "2008.03"},
        // a year past four digits, an hour past three characters: copied, never overflowing
        {"D:99999", "D:99999"},
        {"D:9999912", "D:9999912"},
        {"D:2008031512345699900", "D:2008031512345699900"},
        {"D:20080315123456+999'00'", "D:20080315123456+999'00'"},
        {"D:20080315123456+AB'00'", "D:20080315123456+AB'00'"},
        // short texts whose fields run out: nothing read past the end
        {"D:19", "D:19"},
        {"D:20x", "D:20x"},
        {"D:2ab45", "D:2ab45"},
        {"D:2008031512345678", "D:2008031512345678"},
    };
    for (auto &c : cases)
        EXPECT_EQ(convert(core, c.in), c.out) << c.in;
    // Neither an empty nor a null input yields a text, not even an empty one; the caller's pointer
    // stays null.
    EXPECT_EQ(convert(core, ""), "<none>");
    EXPECT_EQ(convert(core, nullptr), "<none>");
}

// Every prefix of a long date converts or copies within bounds (checked by the sanitizers).
TEST_F(CoreTest, XmpDatePrefixesStayInBounds)
{
    std::string full = "D:20080315123456+01'00'";
    // Starts at 1 because the empty text has a result of its own, checked in the test before this.
    for (size_t n = 1; n <= full.size(); ++n) {
        std::string in = full.substr(0, n);
        std::string out = convert(core, in.c_str());
        // A converted date such as 2008-03-15T12:34:56+01:00 has 25 characters, a copied one has
        // the n of its input. The full text has 23 characters, so the bound is 25 in each round;
        // taking the maximum keeps it right if a longer text is used.
        EXPECT_LE(out.size(), std::max<size_t>(25, n)) << in;
    }
}

// ---- escaping and comparison
// ----------------------------------------------------------------------

TEST_F(CoreTest, XmpEscapeValue)
{
    // Control characters other than tab, line feed and carriage return become &#xFFFD;. The two
    // line break characters are kept unless linebreaks is set, which turns them into references.
    // Bytes above 0x7F pass untouched, so UTF-8 survives. The last column is the return value: 1
    // when something was replaced.
    struct {
        const char *in;
        int linebreaks;
        const char *out;
        int changed;
    } cases[] = {
        {"a<b", 0, "a&lt;b", 1},
        {"plain text", 0, "plain text", 0},
        {"x&'\">", 0, "x&amp;&apos;&quot;&gt;", 1},
        {"a\nb\r", 0, "a\nb\r", 0},
        {"a\nb\r", 1, "a&#x0A;b&#x0D;", 1},
        {"a\x07z", 0, "a&#xFFFD;z", 1},
        {"\x0c\x1f\t", 0, "&#xFFFD;&#xFFFD;\t", 1},
        {"\xc3\xa9", 0, "\xc3\xa9", 0},
        {"", 0, "", 0},
    };
    for (auto &c : cases) {
        // The text comes from the core and not from a literal because the function takes its
        // address and may put another block there: "a<b" of 3 characters grows to the 6 of
        // "a&lt;b", which would not fit in place.
        char *text = static_cast<char *>(kiv_pdc_malloc(core, strlen(c.in) + 1, "test"));
        strcpy(text, c.in);
        EXPECT_EQ(kiv_pdc_xmp_escape_value(core, &text, c.linebreaks, 0), c.changed) << c.in;
        EXPECT_STREQ(text, c.out);
        // Frees whatever text points to after the call, be it the first block or a replacement.
        kiv_pdc_free(core, text);
    }
}

TEST_F(CoreTest, XmpValidateText)
{
    pdc_bs *bs = kiv_pdc_bs_new(core);
    // The bracket put in beforehand must still be there at the end: the function appends to the
    // buffer and does not start it anew.
    kiv_pdc_bs_puts(bs, "[");
    // The bytes after the NUL belong to the case. They are expected to come out raw, 0x0C
    // included, while the 0x07 before the NUL is written as &#x07;, and not as the &#xFFFD; that
    // escaping a value gives.
    const char text[] = "a\x07<\n\x00z\x0c";
    // sizeof less one counts all 7 bytes and drops only the terminator; strlen would stop at the
    // embedded NUL after 4.
    kiv_pdc_xmp_validate_text(bs, text, sizeof text - 1, 0);
    // A length of 0 appends nothing, whatever the pointer refers to.
    kiv_pdc_xmp_validate_text(bs, "ignored", 0, 0);
    const char want[] = "[a&#x07;&lt;\n\x00z\x0c";
    // Both sides are built with an explicit length, since a comparison as C strings would end at
    // the NUL and miss the last two bytes.
    EXPECT_EQ(std::string(kiv_pdc_bs_get_cptr(bs), kiv_pdc_bs_length(bs)),
              std::string(want, sizeof want - 1));
    kiv_pdc_bs_delete(bs);
}

TEST(XmpCompare, IgnoresWhiteSpaceAndHighBytes)
{
    // White space and bytes above 0x7F are skipped on both sides, and cs set to 1 makes case
    // count. A text with nothing in it equals nothing, not even another empty one, and a null on
    // either side gives 0. The literal "a\xc3\xa9" "b" is written in two parts because a b
    // straight after \xa9 would be read as another hex digit.
    struct {
        const char *a, *b;
        int cs, eq;
    } cases[] = {
        {"a b", "ab", 1, 1},
        {" abc ", "abc", 1, 1},
        {"ABC", "abc", 1, 0},
        {"ABC", "abc", 0, 1},
        {"ab", "abc", 1, 0},
        {"abc", "ab", 1, 0},
        {" ", "", 1, 0},
        {"", "", 1, 0},
        {"ab",
         "a\xc3\xa9"
         "b",
         1, 1},
        {"a\tb\n", "a b", 1, 1},
        {nullptr, "a", 1, 0},
        {"a", nullptr, 1, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(pdc_xmp_compare_semantic(c.a, c.b, c.cs), c.eq)
            << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
}

// ---- catalogue and prefixes -------------------------------------------------------------------

TEST(XmpCatalogue, RowsAndLists)
{
    // The table ends at a row with an empty prefix. Its URIs have to differ from each other
    // because a declaration is matched to a row by its URI; with two equal ones, the prefix a
    // document ends up with would depend on the order of the rows.
    int rows = 0;
    for (const pdc_xmp_schema_row *r = standard_schema; r->prefix[0]; ++r)
        ++rows;
    EXPECT_EQ(rows, 35);
    // every URI distinct
    for (int i = 0; i < rows; ++i)
        for (int j = i + 1; j < rows; ++j)
            EXPECT_STRNE(standard_schema[i].uri, standard_schema[j].uri) << i << " " << j;
    // One entry for each of the 35 rows, in the order of the table. A row or property added to,
    // taken from or moved within the catalogue needs the same change here.
    const int sizes[] = {15, 3, 11, 13, 0,  1, 5,  13, 8,  5, 21, 1, 3, 2, 3, 1, 5, 4,
                         5,  3, 0,  2,  15, 0, 10, 2,  25, 0, 3,  4, 5, 9, 5, 3, 1};
    for (int i = 0; i < rows; ++i) {
        int n = 0;
        // A row may have no list at all; it counts as 0, the same as a list holding nothing but
        // its end mark, the entry with an empty name.
        if (standard_schema[i].props)
            while (standard_schema[i].props[n].name[0])
                ++n;
        EXPECT_EQ(n, sizes[i]) << standard_schema[i].prefix;
    }
}

TEST_F(XmpTest, PrefixResolution)
{
    // The older xap prefixes are turned into their present names. A prefix that is not known comes
    // back as it was given, so the result can be used without a test for null.
    EXPECT_STREQ(pdc_xmp_fix_pdfa_schema_name(packet, "xap"), "xmp");
    EXPECT_STREQ(pdc_xmp_fix_pdfa_schema_name(packet, "xapMM"), "xmpMM");
    EXPECT_STREQ(pdc_xmp_fix_pdfa_schema_name(packet, "xapRights"), "xmpRights");
    EXPECT_STREQ(pdc_xmp_fix_pdfa_schema_name(packet, "pdfaid"), "pdfaid");
    EXPECT_STREQ(pdc_xmp_fix_pdfa_schema_name(packet, "mine"), "mine");
    EXPECT_STREQ(pdc_xmp_find_schema(packet, "xap"), "http://ns.adobe.com/xap/1.0/");
    EXPECT_STREQ(pdc_xmp_find_schema(packet, "aux"), "http://ns.adobe.com/exif/1.0/aux/");
    EXPECT_STREQ(pdc_xmp_find_schema(packet, "pdfx"), "http://ns.adobe.com/pdfx/1.3/");
    // Unlike the renaming above, the search for a URI does report an unknown prefix, by returning
    // null.
    EXPECT_EQ(pdc_xmp_find_schema(packet, "mine"), nullptr);

    // a document binds its own prefix to the Dublin Core URI
    const char *prefix, *uri;
    pdc_xmp_types types;
    // The first argument is the whole attribute name, "xmlns:" included. Prefix, URI and types are
    // handed back through the pointers.
    pdc_xmp_analyze_schema(packet, "xmlns:mydc", DC, &prefix, &uri, &types);
    EXPECT_STREQ(prefix, "dc");
    EXPECT_STREQ(uri, DC);
    EXPECT_EQ(types.kind, XMP_SCHEMA);
    // This depends on the call before it: the packet now remembers that mydc stands for dc.
    // Without that declaration the prefix would come back unchanged, as "mine" did above.
    EXPECT_STREQ(pdc_xmp_fix_pdfa_schema_name(packet, "mydc"), "dc");
    EXPECT_STREQ(pdc_xmp_find_schema(packet, "mydc"), DC);

    // a known prefix bound to another URI keeps the catalogue's
    pdc_xmp_analyze_schema(packet, "xmlns:dc", "urn:other", &prefix, &uri, &types);
    EXPECT_STREQ(uri, DC);

    // an unknown prefix is registered once
    pdc_xmp_analyze_schema(packet, "xmlns:mine", "urn:mine", &prefix, &uri, &types);
    EXPECT_STREQ(prefix, "mine");
    EXPECT_STREQ(uri, "urn:mine");
    // A second registration of the same prefix returns the URI already stored and ignores the new
    // one. The count of 1 also shows that mydc and dc, which resolve to the catalogue, were not
    // put in this list.
    EXPECT_STREQ(kiv_pdc_xmp_add_schema(packet, "mine", "urn:later"), "urn:mine");
    EXPECT_EQ(packet->registered.count, 1);

    // a default namespace declares nothing
    pdc_xmp_analyze_schema(packet, "xmlns", "urn:x", &prefix, &uri, &types);
    // A kind of 1 is what the property search below also reports for names it does not know; here
    // it marks the attribute as no schema.
    EXPECT_EQ(types.kind, 1u);
    EXPECT_EQ(prefix, nullptr);
}

// The mode given when a packet is created decides which property lists apply. The same name can be
// known in one mode and unknown in another: SupplementalCategories has kind 0x1028 in mode 1,
// 0x1020 in mode 2 and none in mode 3.
TEST(XmpTypes, PropertyListsFollowTheMode)
{
    pdc_core *core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "K", "4", "4");
    // The prefix in qname selects the schema, so "part" has usage 0x53 under pdfaid but 0xC013
    // under pdfuaid. A known name under an unknown prefix, such as nosuch:title, finds nothing,
    // and so does an unknown name under a known prefix. Both rows expect 1 and 1.
    struct {
        int mode;
        const char *name, *qname;
        uint32_t kind, usage;
    } cases[] = {
        {1, "SupplementalCategories", "photoshop:SupplementalCategories", 0x1028, 0x13},
        {2, "SupplementalCategories", "photoshop:SupplementalCategories", 0x1020, 0x13},
        {3, "SupplementalCategories", "photoshop:SupplementalCategories", 1, 1},
        {3, "title", "dc:title", 0x1840, 0x11},
        {3, "Lens", "aux:Lens", 1, 1},
        {2, "Lens", "aux:Lens", 0x8, 0x13},
        {3, "part", "pdfaid:part", 0x8, 0x53},
        {3, "part", "pdfuaid:part", 0x8, 0xC013},
        {3, "Trapped", "pdfxid:Trapped", 0x8, 0x113},
        {3, "nothing", "dc:nothing", 1, 1},
        {3, "title", "nosuch:title", 1, 1},
    };
    for (auto &c : cases) {
        // Each case needs its own packet because the mode is fixed at creation.
        pdc_xmp_packet *p = kiv_pdc_xmp_create_packet(core, 0, c.mode, 1, 0, 0);
        // The start values equal the result expected for an unknown property, so a search that
        // finds nothing may leave them alone.
        pdc_xmp_types t = {1, 1};
        pdc_xmp_find_standard_property(p, c.name, c.qname, &t);
        EXPECT_EQ(t.kind, c.kind) << c.qname << " mode " << c.mode;
        EXPECT_EQ(t.usage, c.usage) << c.qname << " mode " << c.mode;
        kiv_pdc_xmp_delete_packet(p);
    }
    kiv_pdc_delete_core(core);
}

// ---- new packets ------------------------------------------------------------------------------

TEST_F(CoreTest, NewDocumentPacket)
{
    // The second argument set to 1 asks for a packet with identifiers and dates already in it;
    // with 0, as at the end of this test, rdf:RDF stays empty.
    pdc_xmp_packet *p = kiv_pdc_xmp_create_packet(core, 1, 1, 1, 0, 0);
    ASSERT_NE(p, nullptr);
    pdc_xmp_node *meta = p->root->children.items[0];
    EXPECT_STREQ(meta->qname, "x:xmpmeta");
    EXPECT_EQ(meta->level, 2);
    pdc_xmp_node *rdf = meta->children.items[0];
    EXPECT_STREQ(rdf->qname, "rdf:RDF");
    EXPECT_EQ(rdf->level, 3);
    ASSERT_EQ(rdf->children.count, 2);

    // The schema nodes carry the prefix as their name and the namespace URI as their value, and
    // xmpMM comes before xmp.
    pdc_xmp_node *mm = rdf->children.items[0], *xmp = rdf->children.items[1];
    EXPECT_STREQ(mm->name, "xmpMM");
    EXPECT_EQ(value_of(mm), "http://ns.adobe.com/xap/1.0/mm/");
    ASSERT_EQ(mm->children.count, 2);
    EXPECT_STREQ(mm->children.items[0]->qname, "xmpMM:InstanceID");
    EXPECT_STREQ(mm->children.items[1]->qname, "xmpMM:DocumentID");
    std::string id1 = value_of(mm->children.items[0]), id2 = value_of(mm->children.items[1]);
    // 5 characters of "uuid:", 32 hex digits and 4 hyphens make 41.
    EXPECT_EQ(id1.size(), 41u);
    EXPECT_TRUE(matches(id1, "uuid:XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")) << id1;
    EXPECT_TRUE(matches(id2, "uuid:XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")) << id2;
    // Both are made within the same call and most likely the same second. They still differ
    // because the digest takes in the property's local name as well as the time.
    EXPECT_NE(id1, id2);

    EXPECT_STREQ(xmp->name, "xmp");
    ASSERT_EQ(xmp->children.count, 2);
    EXPECT_STREQ(xmp->children.items[0]->qname, "xmp:ModifyDate");
    EXPECT_STREQ(xmp->children.items[1]->qname, "xmp:MetadataDate");
    // The pattern fixes only the shape, since the value depends on the clock and the local time
    // zone. The modification and metadata dates must then be the same text.
    std::string d1 = value_of(xmp->children.items[0]);
    EXPECT_TRUE(matches(d1, "9999-99-99T99:99:99+99:99")) << d1;
    EXPECT_EQ(d1, value_of(xmp->children.items[1]));
    EXPECT_EQ(std::string(kiv_pdc_xmp_get_entry_value(p, "DocumentID", "xmpMM")), id2);
    kiv_pdc_xmp_delete_packet(p);

    p = kiv_pdc_xmp_create_packet(core, 0, 1, 1, 0, 0);
    EXPECT_EQ(p->root->children.items[0]->children.items[0]->children.count, 0);
    kiv_pdc_xmp_delete_packet(p);
}

// The uuid is the MD5 of the local name and a PDF date of the current time.
TEST_F(XmpTest, UuidIsDigestOfNameAndTime)
{
    // The qualified name "x:y" is chosen to differ from the local name "InstanceID". The digest
    // rebuilt below uses only the latter, so the test would fail if the qualified name went into
    // it.
    pdc_xmp_node *n = pdc_xmp_create_tree_node(packet, rdf(), nullptr, "x:y", "InstanceID",
                                               "InstanceID", nullptr, XMP_TEXT, 1);
    // The clock is read on both sides of the call because a second may pass in between. The time
    // used for the uuid lies within this range, and the loop tries each second of it.
    time_t before = time(nullptr);
    pdc_xmp_set_uuid(packet, n);
    time_t after = time(nullptr);
    std::string got = value_of(n);
    bool matched = false;
    for (time_t t = before; t <= after && !matched; ++t) {
        struct tm lt;
        localtime_r(&t, &lt);
        // tm_gmtoff is in seconds east of UTC. An offset of 19800 gives 330 minutes, which is
        // written below as +05'30'.
        long off = lt.tm_gmtoff / 60;
        char date[64];
        int k = snprintf(date, sizeof date, "D:%04d%02d%02d%02d%02d%02d", lt.tm_year + 1900,
                         lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
        // An offset of zero is written as Z and not as +00'00'. The digest covers the exact
        // characters, so the wrong form would give a different uuid.
        if (off == 0)
            snprintf(date + k, sizeof date - k, "Z");
        else
            snprintf(date + k, sizeof date - k, "%c%02ld'%02ld'", off < 0 ? '-' : '+',
                     labs(off) / 60, labs(off) % 60);
        // Joined with nothing in between: the text starts "InstanceIDD:", where the second D opens
        // the date.
        std::string in = std::string("InstanceID") + date;
        pdc_MD5_CTX ctx;
        unsigned char d[16];
        kiv_pdc_MD5_Init(&ctx);
        kiv_pdc_MD5_Update(&ctx, reinterpret_cast<const unsigned char *>(in.data()), in.size());
        kiv_pdc_MD5_Final(d, &ctx);
        // Room for the 41 characters of the uuid and its terminator.
        char want[48];
        snprintf(want, sizeof want,
                 "uuid:%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", d[0],
                 d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13],
                 d[14], d[15]);
        matched = got == want;
    }
    EXPECT_TRUE(matched) << got;
}

// ---- parsing --------------------------------------------------------------------------------

TEST_F(XmpTest, PdfaIdentificationStandardPrefix)
{
    ASSERT_EQ(add(wrap("<rdf:Description rdf:about=\"\" "
                       "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">"
                       "<pdfaid:part>2</pdfaid:part>"
                       "<pdfaid:conformance>B</pdfaid:conformance>"
                       "</rdf:Description>")),
              0);
    EXPECT_EQ(entry("part", "pdfaid"), "2");
    EXPECT_EQ(entry("conformance", "pdfaid"), "B");
    EXPECT_EQ(uniq("part", PDFAID), "2");
    EXPECT_EQ(entry("GTS_PDFXVersion", "pdfxid"), "<none>");
    // PDF/UA has a property named part too. The lookup must not return the pdfaid one for it, so
    // the URI has to take part in the match and not just the name.
    EXPECT_EQ(uniq("part", PDFUAID), "<none>");
}

TEST_F(XmpTest, IdentificationWithCustomPrefixesAndAttributes)
{
    // Mixes the forms a document may use: a prefix of its own with attributes, one with elements,
    // and the catalogue's prefix with an attribute. Whichever form is used, the properties are
    // found the same way.
    ASSERT_EQ(
        add(wrap("<rdf:Description rdf:about=\"\" xmlns:myA=\"http://www.aiim.org/pdfa/ns/id/\""
                 " myA:part=\"1\" myA:conformance=\"A\"/>"
                 "<rdf:Description rdf:about=\"\" "
                 "xmlns:ua=\"http://www.aiim.org/pdfua/ns/id/\"><ua:part>1</ua:part>"
                 "</rdf:Description>"
                 "<rdf:Description rdf:about=\"\" xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\""
                 " pdfxid:GTS_PDFXVersion=\"PDF/X-4\"/>"
                 "<rdf:Description rdf:about=\"\" xmlns:vt=\"http://www.npes.org/pdfvt/ns/id/\">"
                 "<vt:GTS_PDFVTVersion>PDF/VT-1</vt:GTS_PDFVTVersion></rdf:Description>")),
        0);
    EXPECT_EQ(entry("part", "pdfaid"), "1");
    EXPECT_EQ(entry("conformance", "pdfaid"), "A");
    // Both part properties hold 1 here, so these two lookups alone would not notice if one were
    // returned for the other. The search in the dump below, which includes the prefixes, does.
    EXPECT_EQ(uniq("part", PDFAID), "1");
    EXPECT_EQ(uniq("part", PDFUAID), "1");
    EXPECT_EQ(entry("GTS_PDFXVersion", "pdfxid"), "PDF/X-4");
    EXPECT_EQ(uniq("GTS_PDFXVersion", PDFXID), "PDF/X-4");
    EXPECT_EQ(uniq("GTS_PDFVTVersion", PDFVTID), "PDF/VT-1");
    // the custom prefixes are stored under the catalogue's
    std::string tree = dump(rdf());
    EXPECT_NE(tree.find("pdfaid:part \"1\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("pdfuaid:part \"1\""), std::string::npos) << tree;
    // The declaration is rewritten along with the properties: xmlns:myA is stored as xmlns:pdfaid,
    // so the tree declares the prefix it uses.
    EXPECT_NE(tree.find("@xmlns:pdfaid=http://www.aiim.org/pdfa/ns/id/"), std::string::npos)
        << tree;
}

TEST_F(XmpTest, AttributeValuesBecomeContainers)
{
    ASSERT_EQ(
        add(wrap("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
                 " dc:subject=\"a\" dc:title=\"T\" dc:format=\"application/pdf\"/>")),
        0);
    // The property's type in the catalogue decides what a plain attribute turns into. dc:subject
    // gets a Bag with one item, dc:title an Alt whose item is marked x-default, and dc:format
    // stays simple text.
    EXPECT_EQ(dump(rdf()),
              "rdf:Description @rdf:about= @xmlns:dc=http://purl.org/dc/elements/1.1/\n"
              "  dc:subject\n"
              "    rdf:Bag\n"
              "      rdf:li \"a\"\n"
              "  dc:title\n"
              "    rdf:Alt\n"
              "      rdf:li \"T\" @xml:lang=x-default\n"
              "  dc:format \"application/pdf\"\n");
}

TEST_F(XmpTest, DescriptionOutsideRdfIsFixed)
{
    std::string good =
        wrap("<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">"
             "<pdfaid:part>3</pdfaid:part></rdf:Description>");
    // The same description, but placed straight under x:xmpmeta, which declares the rdf namespace
    // itself since there is no rdf:RDF to do so.
    std::string bare = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" "
                       "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                       "<rdf:Description rdf:about=\"\" "
                       "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">"
                       "<pdfaid:part>3</pdfaid:part></rdf:Description></x:xmpmeta>";
    ASSERT_EQ(add(bare), 0);
    // Dumped from the root and not from rdf:RDF, so a description left behind outside it would
    // show up in the comparison.
    std::string fixed = dump(packet->root);
    EXPECT_EQ(entry("part", "pdfaid"), "3");
    EXPECT_EQ(uniq("part", PDFAID), "3");

    // The well-formed text goes into a packet of its own; in the first one it would merge with
    // what is there and prove nothing.
    pdc_xmp_packet *other = kiv_pdc_xmp_create_packet(core, 0, 1, 1, 0, 0);
    ASSERT_EQ(raised([&] {
                  kiv_pdc_xmp_add_xml_to_packet(other, 0x20002, good.data(), good.size(), nullptr);
              }),
              0);
    // apart from the declarations kept on the description, the trees agree
    std::string wellformed = dump(other->root);
    kiv_pdc_xmp_delete_packet(other);
    auto strip = [](std::string s) {
        const std::string decl = std::string(" @xmlns:rdf=") + pdc_xmp_ns_rdf;
        // Each round searches again from the start and removes one declaration with its leading
        // blank. The text gets shorter every time, so the loop ends.
        for (size_t at; (at = s.find(decl)) != std::string::npos;)
            s.erase(at, decl.size());
        return s;
    };
    EXPECT_EQ(strip(fixed), strip(wellformed));
}

TEST_F(XmpTest, TextOutsideTextNodes)
{
    // Blanks, tabs and line ends between elements are ordinary formatting and are dropped; a
    // single printable character in the same place is an error.
    EXPECT_EQ(add(wrap("\n  \t\r\n")), 0);
    EXPECT_EQ(rdf()->children.count, 0);
    EXPECT_EQ(add(wrap("x")), 1752);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Invalid text in non-text XMP node 'rdf:RDF'");
    // Here the description has been opened by the time its text is refused, so this also checks
    // that a half-built node is thrown away.
    EXPECT_EQ(add(wrap("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\">oops"
                       "</rdf:Description>")),
              1752);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Invalid text in non-text XMP node 'rdf:Description'");
    // the failed pieces left nothing behind
    EXPECT_EQ(rdf()->children.count, 0);
}

// Text written as escaped UTF-16 with a byte-order mark is stored as UTF-8.
TEST_F(XmpTest, EscapedUtf16Text)
{
    // The doubled backslashes put the octal escapes into the XML as text. \376\377 is the mark FE
    // FF for high byte first, \000A is the letter A, and \000\351 is 00E9, in UTF-8 the bytes C3
    // A9. The second value starts with FF FE, low byte first, so b\000 is a plain b.
    ASSERT_EQ(add(wrap("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                       "<dc:source>\\376\\377\\000A\\000\\351</dc:source>"
                       "<dc:coverage>\\377\\376b\\000</dc:coverage>"
                       "<dc:identifier>plain \\376</dc:identifier></rdf:Description>")),
              0);
    EXPECT_EQ(uniq("source", DC), "A\xc3\xa9");
    EXPECT_EQ(uniq("coverage", DC), "b");
    // Without the mark at its start the text is taken as it stands, and a later \376 remains a
    // backslash and three digits.
    EXPECT_EQ(uniq("identifier", DC), "plain \\376");
}

TEST_F(XmpTest, ProcessingInstructions)
{
    // Instructions from the text are kept as nodes, except for the xpacket pair that wrap() puts
    // around everything.
    ASSERT_EQ(add(wrap("<?mine some data?>")), 0);
    std::string tree = dump(packet->root);
    EXPECT_EQ(tree.find("xpacket"), std::string::npos) << tree;
    ASSERT_EQ(rdf()->children.count, 1);
    pdc_xmp_node *pi = rdf()->children.items[0];
    EXPECT_STREQ(pi->qname, "mine");
    EXPECT_EQ(pi->kind, XMP_INSTRUCTION);
    EXPECT_EQ(value_of(pi), "some data");
    // An instruction gets the level of its parent, not one more as an element would.
    EXPECT_EQ(pi->level, rdf()->level);
}

TEST_F(XmpTest, NamelessDescriptionIsLiftedIntoItsProperty)
{
    ASSERT_EQ(
        add(wrap("<rdf:Description rdf:about=\"\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
                 "xmlns:stRef=\"http://ns.adobe.com/xap/1.0/sType/ResourceRef#\">"
                 "<xmpMM:DerivedFrom><rdf:Description>"
                 "<stRef:documentID>d1</stRef:documentID><stRef:instanceID>i1</stRef:instanceID>"
                 "</rdf:Description></xmpMM:DerivedFrom></rdf:Description>")),
        0);
    // The inner description had no name to keep, so its children move up into xmpMM:DerivedFrom.
    // The rdf:parseType=Resource that the property gains now says what the extra element did.
    EXPECT_EQ(dump(rdf()),
              "rdf:Description @rdf:about= @xmlns:xmpMM=http://ns.adobe.com/xap/1.0/mm/ "
              "@xmlns:stRef=http://ns.adobe.com/xap/1.0/sType/ResourceRef#\n"
              "  xmpMM:DerivedFrom @rdf:parseType=Resource\n"
              "    stRef:documentID \"d1\"\n"
              "    stRef:instanceID \"i1\"\n");
    // printable text next to the lifted content is refused
    EXPECT_EQ(
        add(wrap("<rdf:Description rdf:about=\"\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\">"
                 "<xmpMM:DerivedFrom rdf:parseType=\"Resource\">x</xmpMM:DerivedFrom>"
                 "</rdf:Description>")),
        1736);
    // This has its own number, 1736, apart from the 1752 for stray text elsewhere, and the message
    // names both the property and its schema.
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Wrong rdf:parseType='Resource' attribute for property node 'xmpMM:DerivedFrom' "
                 "in schema 'xmpMM'");
}

TEST_F(XmpTest, DescriptionsOfOneSchemaMerge)
{
    ASSERT_EQ(add(wrap("<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
                       "<xmp:CreatorTool>tool</xmp:CreatorTool></rdf:Description>"
                       "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
                       "<xmp:Nickname>nick</xmp:Nickname></rdf:Description>")),
              0);
    // The second description leaves no node of its own. Its property is appended to the first one,
    // after what was there.
    EXPECT_EQ(dump(rdf()), "rdf:Description @rdf:about= @xmlns:xmp=http://ns.adobe.com/xap/1.0/\n"
                           "  xmp:CreatorTool \"tool\"\n"
                           "  xmp:Nickname \"nick\"\n");
}

// Aliases: a date in one schema is copied into the same Info entry of another.
TEST_F(XmpTest, AliasesReceiveLaterValues)
{
    ASSERT_EQ(add(wrap("<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
                       "<xmp:CreateDate>A</xmp:CreateDate></rdf:Description>"
                       "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">"
                       "<pdf:CreationDate>B</pdf:CreationDate></rdf:Description>")),
              0);
    // xmp:CreateDate and pdf:CreationDate both belong to the Info entry CreationDate. B was read
    // later, so it overwrites the A that came before it in the other schema.
    EXPECT_EQ(entry("CreationDate", "xmp"), "B");
    EXPECT_EQ(entry("CreationDate", "pdf"), "B");

    // a later piece replaces the xmp value, and the pdf one follows it
    ASSERT_EQ(add(wrap("<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
                       "<xmp:CreateDate>2009-01-02T03:04:05Z</xmp:CreateDate></rdf:Description>")),
              0);
    // This time only the xmp property was in the text. The pdf one must change with it, or the two
    // schemas would give different dates for one entry.
    EXPECT_EQ(entry("CreationDate", "xmp"), "2009-01-02T03:04:05Z");
    EXPECT_EQ(entry("CreationDate", "pdf"), "2009-01-02T03:04:05Z");
    // one schema node per schema, and no alias list outlives its merge
    EXPECT_EQ(rdf()->children.count, 2);
    // Visits the whole tree with a stack of its own instead of recursion; the order of the visit
    // does not matter, since each node is checked by itself.
    std::vector<pdc_xmp_node *> stack = {packet->root};
    while (!stack.empty()) {
        pdc_xmp_node *n = stack.back();
        stack.pop_back();
        EXPECT_EQ(n->aliases.count, 0) << n->qname;
        for (int i = 0; i < n->children.count; ++i)
            stack.push_back(n->children.items[i]);
    }
    // titles are arrays: they never alias each other
    ASSERT_EQ(add(wrap("<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\""
                       " pdf:Creator=\"C1\"/>"
                       "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
                       " xmp:CreatorTool=\"C2\"/>")),
              0);
    // pdf:Creator and xmp:CreatorTool share the Info entry Creator, so the later C2 ends up in
    // both.
    EXPECT_EQ(entry("Creator", "pdf"), "C2");
    EXPECT_EQ(entry("Creator", "xmp"), "C2");
}

// The keep policy holds the first value; replace takes the newer one.
TEST_F(XmpTest, MergePolicies)
{
    const char *mm = "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"";
    ASSERT_EQ(
        add(wrap(std::string("<rdf:Description rdf:about=\"\" ") + mm +
                 "><xmpMM:VersionID>1</xmpMM:VersionID><xmpMM:DocumentID>d1</xmpMM:DocumentID>"
                 "<xmpMM:InstanceID>i1</xmpMM:InstanceID></rdf:Description>")),
        0);
    ASSERT_EQ(
        add(wrap(std::string("<rdf:Description rdf:about=\"\" ") + mm +
                 "><xmpMM:VersionID>2</xmpMM:VersionID><xmpMM:DocumentID>d2</xmpMM:DocumentID>"
                 "<xmpMM:InstanceID>i2</xmpMM:InstanceID></rdf:Description>")),
        0);
    // VersionID and DocumentID keep the value that came first, while InstanceID takes the new one,
    // although all three arrive in the same description.
    EXPECT_EQ(uniq("VersionID", "http://ns.adobe.com/xap/1.0/mm/"), "1");
    EXPECT_EQ(entry("DocumentID", "xmpMM"), "d1");
    EXPECT_EQ(entry("InstanceID", "xmpMM"), "i2");
}

// Attributes of a node merge with those of the same name but for case, and an attribute whose
// name holds "about" with every one whose name does too; an attribute that meets none is added
// and met by those after it.
TEST_F(XmpTest, AttributesMergeByName)
{
    // In the first text q:about already meets rdf:about, because both names contain "about", and
    // leaves its value m there. It is not stored as an attribute of its own.
    ASSERT_EQ(add("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" a=\"1\" B=\"2\" rdf:about=\"r1\" "
                  "q:about=\"m\" xmlns:q=\"u:q\"/>"),
              0);
    ASSERT_EQ(add("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" A=\"one\" b=\"2\" c=\"3\" "
                  "rdf:About=\"r2\" xabout=\"q\" C=\"three\"/>"),
              0);
    // The value comes from the last one met, but the spelling and place from the first. A=one
    // changes a, and c=3 is added and then changed to three by C. r2 and then q go into rdf:about.
    EXPECT_EQ(dump(packet->root),
              "x:xmpmeta @xmlns:x=adobe:ns:meta/ @a=one @B=2 @rdf:about=q @xmlns:q=u:q @c=three\n"
              "  rdf:RDF @xmlns:rdf=http://www.w3.org/1999/02/22-rdf-syntax-ns#\n");
}

// An element of many attributes merged with one of the same attributes: each attribute meets
// its namesake only (compared with every other, 25,000 attributes took 6 s).
TEST_F(XmpTest, ManyAttributesMergeInLinearWork)
{
    const int n = 25000;
    std::string xml = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"";
    for (int i = 0; i < n; ++i)
        xml += " a" + std::to_string(i) + "=\"v\"";
    xml += "/>";
    ASSERT_EQ(add(xml), 0);
    ASSERT_EQ(add(xml), 0);
    // The 25,000 attributes and the xmlns:x declaration, with none doubled by the second merge.
    EXPECT_EQ(packet->root->children.items[0]->attributes.count, n + 1);
    // At most one match per attribute for each of the two texts, 50,002 in all; comparing every
    // pair would take over 600 million. The lower bound on the next line makes sure the counter is
    // really counting.
    EXPECT_LE(packet->index->attribute_matches, 2 * (n + 1));
    EXPECT_GE(packet->index->attribute_matches, n + 1);
}

// Many descriptions: the merge looks its target up in an index of the descriptions before it.
// The tree must be the one the plain scan of every sibling gives, for descriptions that share
// namespaces, redeclare a prefix with another URI, carry aliased properties, sit beside other
// elements of rdf:RDF and come in several pieces.
std::string random_descriptions(unsigned &seed, int count)
{
    auto next = [&](unsigned n) {
        // Unsigned arithmetic wraps around by definition, so the multiplication may overflow. The
        // result is taken from the upper bits because the lowest bits of such a generator repeat
        // after a few steps.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    static const char *const uris[] = {"http://ns.adobe.com/xap/1.0/",
                                       "http://ns.adobe.com/pdf/1.3/",
                                       "http://purl.org/dc/elements/1.1/",
                                       "u:a",
                                       "u:b",
                                       "u:c",
                                       "u:d"};
    static const char *const props[] = {"Title", "Author", "CreateDate", "Keywords", "p", "q"};
    std::string xml;
    for (int i = 0; i < count; ++i) {
        // On average one item in twelve is another element and one an instruction; the rest are
        // descriptions.
        switch (next(12)) {
        case 0:
            xml += "<rdf:Other>x</rdf:Other>"; // a sibling that is no description
            continue;
        case 1:
            xml += "<?pi data?>";
            continue;
        default:
            break;
        }
        xml += "<rdf:Description rdf:about=\"\"";
        int ns = 1 + static_cast<int>(next(3));
        std::vector<int> prefixes;
        for (int k = 0; k < ns; ++k) {
            int p = static_cast<int>(next(5));
            bool seen = false;
            for (int q : prefixes)
                seen = seen || q == p;
            // Declaring a prefix twice on one element would repeat an attribute, which is
            // malformed XML, so a repeated draw is skipped. The first draw is never skipped, which
            // means prefixes is not empty when its size is used as the divisor below.
            if (seen)
                continue;
            prefixes.push_back(p);
            // Five prefixes are shared among seven URIs drawn freely, so the same prefix often
            // stands for different namespaces in different descriptions.
            xml += " xmlns:n" + std::to_string(p) + "=\"" + uris[next(7)] + "\"";
        }
        xml += ">";
        // None to three properties. Only prefixes declared on this very description are used, so
        // the text stays well formed for namespaces.
        for (int k = 0, n = static_cast<int>(next(4)); k < n; ++k) {
            std::string q = "n" +
                            std::to_string(prefixes[next(static_cast<unsigned>(prefixes.size()))]) +
                            ":" + props[next(6)];
            xml += "<" + q + ">v" + std::to_string(next(100)) + "</" + q + ">";
        }
        xml += "</rdf:Description>";
    }
    return xml;
}

TEST_F(XmpTest, IndexedMergeGivesTheScannedTree)
{
    int compared = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        pdc_xmp_packet *scanned = kiv_pdc_xmp_create_packet(core, 0, 1, 1, 0, 0);
        ASSERT_NE(scanned, nullptr);
        // The index is used from this number of siblings on. Set this high it never is, so this
        // packet does the plain scan that serves as the reference.
        scanned->index->merge_index_min = 1 << 30;
        // A copy, because the generator changes it while seed still has to count the loop and name
        // the failing case.
        unsigned gen = seed;
        // The three pieces go into the same pair of packets, so later ones merge with descriptions
        // that earlier ones left.
        for (int piece = 0; piece < 3; ++piece) {
            std::string xml = wrap(random_descriptions(gen, 40));
            int indexed_error = add(xml, 0x20002 + static_cast<uint32_t>(piece));
            int scanned_error = raised([&] {
                kiv_pdc_xmp_add_xml_to_packet(scanned, 0x20002 + static_cast<uint32_t>(piece),
                                              xml.data(), xml.size(), "test");
            });
            // A piece may be refused, but then both packets must refuse it with the same number
            // and still hold equal trees.
            ASSERT_EQ(indexed_error, scanned_error) << "seed " << seed << " piece " << piece;
            ASSERT_EQ(dump(packet->root), dump(scanned->root))
                << "seed " << seed << " piece " << piece;
            compared += indexed_error == 0;
        }
        // Both packets start empty again for the next seed. The field is refilled at once because
        // TearDown will delete it.
        kiv_pdc_xmp_delete_packet(scanned);
        kiv_pdc_xmp_delete_packet(packet);
        packet = kiv_pdc_xmp_create_packet(core, 0, 1, 1, 0, 0);
        ASSERT_NE(packet, nullptr);
    }
    // Of the 120 pieces at least 100 have to be accepted; otherwise the test could pass by
    // comparing little more than failures.
    EXPECT_GE(compared, 100);
}

// A thousand descriptions of their own namespaces: each merge looks at a few siblings, not at
// all those before it (the plain scan compares about half a million pairs).
TEST_F(XmpTest, ManyDescriptionsMergeInLinearWork)
{
    std::string xml;
    // One below the limit, so the text is accepted and still has as many descriptions as the test
    // can use.
    const int n = PDC_XMP_MAX_DESCRIPTIONS - 1;
    for (int i = 0; i < n; ++i)
        xml += "<rdf:Description rdf:about=\"\" xmlns:n" + std::to_string(i) +
               "=\"u:" + std::to_string(i) + "\"><n" + std::to_string(i) + ":p>v</n" +
               std::to_string(i) + ":p></rdf:Description>";
    ASSERT_EQ(add(wrap(xml)), 0);
    EXPECT_EQ(rdf()->children.count, n);
    // A small constant number of siblings per description, whatever n is.
    EXPECT_LT(packet->index->merge_examined, 4 * n);

    pdc_xmp_packet *scanned = kiv_pdc_xmp_create_packet(core, 0, 1, 1, 0, 0);
    ASSERT_NE(scanned, nullptr);
    scanned->index->merge_index_min = 1 << 30;
    ASSERT_EQ(raised([&] {
                  // wrap() is called twice and gives two equal strings. Both are temporaries that
                  // live until the call returns, so the pointer stays valid and the size fits it.
                  kiv_pdc_xmp_add_xml_to_packet(scanned, 0x20002, wrap(xml).data(),
                                                wrap(xml).size(), "test");
              }),
              0);
    // Looking at all earlier siblings comes to n(n - 1)/2, so a quarter of n squared leaves a
    // margin. This shows that the counter would have caught a scan in the packet above. The cast
    // makes the product 64 bits wide.
    EXPECT_GT(scanned->index->merge_examined, static_cast<int64_t>(n) * n / 4);
    kiv_pdc_xmp_delete_packet(scanned);
}

// ---- errors and limits -------------------------------------------------------------------------

TEST_F(XmpTest, MalformedXml)
{
    struct {
        std::string xml;
        const char *msg;
    } cases[] = {
        {"", "Error parsing XML stream: no element found in line 1, column 0"},
        {"<a><b></a>", "Error parsing XML stream: mismatched tag in line 1, column 8"},
        {"<a>\n\n  <b x='1' x='2'/></a>",
         "Error parsing XML stream: duplicate attribute in line 3, column 11"},
        {"<a>", "Error parsing XML stream: no element found in line 1, column 3"},
    };
    for (auto &c : cases) {
        // All the cases go into the same packet, so each also shows that the failure before it
        // left the packet usable.
        EXPECT_EQ(add(c.xml), 1700) << c.xml;
        EXPECT_STREQ(kiv_pdc_get_errmsg(core), c.msg);
    }
    // the packet is unchanged and still takes good text
    EXPECT_EQ(rdf()->children.count, 0);
    EXPECT_EQ(add(wrap("<rdf:Description xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
                       "pdfaid:part=\"2\"/>")),
              0);
    EXPECT_EQ(entry("part", "pdfaid"), "2");
}

std::string nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<e>";
    for (int i = 0; i < depth; ++i)
        s += "</e>";
    return s;
}

TEST_F(XmpTest, NestingIsCapped)
{
    // The limit itself is still allowed, one more level is not.
    EXPECT_EQ(add(nested(PDC_XMP_MAX_DEPTH)), 0);
    EXPECT_EQ(add(nested(PDC_XMP_MAX_DEPTH + 1)), 1700);
    // The elements allowed take 64 times the 3 characters of "<e>", so the first one too many
    // starts at column 192.
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Error parsing XML stream: XMP elements nested deeper than 64 levels in line 1, "
                 "column 192");
    // Far past the limit the result is still the ordinary error, not an exhausted stack.
    EXPECT_EQ(add(nested(200000)), 1700);
}

// Nameless descriptions nested in each other hand their content up once: the tree stays linear.
TEST_F(XmpTest, NestedNamelessDescriptions)
{
    std::string xml = "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:p>";
    for (int i = 0; i < 40; ++i)
        xml += "<rdf:Description>";
    for (int i = 0; i < 20; ++i)
        xml += "<dc:x>v</dc:x>";
    for (int i = 0; i < 40; ++i)
        xml += "</rdf:Description>";
    xml += "</dc:p></rdf:Description>";
    ASSERT_EQ(add(wrap(xml)), 0);
    pdc_xmp_node *p = rdf()->children.items[0]->children.items[0];
    EXPECT_STREQ(p->qname, "dc:p");
    EXPECT_EQ(p->children.count, 20);
    // The root, x:xmpmeta and rdf:RDF make 3, then the outer description, dc:p and the 20 dc:x:
    // 25. None of the 40 nameless descriptions is left in the count.
    EXPECT_EQ(packet->nnodes, 3 + 1 + 1 + 20);
}

TEST_F(XmpTest, NodeCountIsCapped)
{
    std::string xml = "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
    // These elements alone reach the limit, and with the nodes around them they go past it.
    for (int i = 0; i < PDC_XMP_MAX_NODES; ++i)
        xml += "<dc:x/>";
    xml += "</rdf:Description>";
    EXPECT_EQ(add(wrap(xml)), 1700);
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("too many XMP nodes"), std::string::npos)
        << kiv_pdc_get_errmsg(core);
    // Back to the three nodes of an empty packet: the nodes made before the limit was hit have
    // been released and taken off the count.
    EXPECT_EQ(packet->nnodes, 3);
}

TEST_F(XmpTest, EntitiesAreBounded)
{
    // Each of the nine further entities names the one before it ten times, so &l9; would expand to
    // 15 characters times 10 to the 9th, about 15 billion, from a very short text.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY l0 \"lollollollollol\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + std::string("&l") +
                  std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";&l" +
                  std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";&l" +
                  std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";&l" +
                  std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";&l" +
                  std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";\">";
    laughs += "]><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:source>&l9;</dc:source>"
              "</rdf:Description></rdf:RDF></x:xmpmeta>";
    EXPECT_EQ(add(laughs), 1700);
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("amplification"), std::string::npos)
        << kiv_pdc_get_errmsg(core);

    // external entities are never read
    std::string ext =
        "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:source>[&e;]</dc:source>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    ASSERT_EQ(add(ext), 0);
    // The reference yields nothing and is no error, so only the brackets around it remain.
    EXPECT_EQ(uniq("source", DC), "[]");
}

// ---- streams ----------------------------------------------------------------------------------

struct stream {
    explicit stream(std::string d) : data(std::move(d)) {}
    std::string data;
    size_t pos = 0;
    // asked holds the size of each request and reads the bytes handed out; they differ when less
    // is left than was asked for.
    std::vector<int> reads, asked;
    // Static, so that it can be passed as a plain function pointer; the stream object itself
    // arrives through opaque.
    static int read(void *opaque, char *buf, int size)
    {
        auto *s = static_cast<stream *>(opaque);
        s->asked.push_back(size);
        // pos never passes the end, so the subtraction cannot wrap. Once everything has been
        // handed out, this gives 0, which tells the caller that the stream is over.
        size_t n = std::min(static_cast<size_t>(size), s->data.size() - s->pos);
        memcpy(buf, s->data.data() + s->pos, n);
        s->pos += n;
        s->reads.push_back(static_cast<int>(n));
        return static_cast<int>(n);
    }
};

TEST_F(XmpTest, StreamOfTwoFullChunks)
{
    std::string body = wrap("<rdf:Description xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
                            "pdfaid:part=\"1\"/>");
    // White space after the packet is allowed, so it can pad the text to exactly 4096 bytes
    // without changing what is read.
    std::string xml = body + std::string(4096 - body.size(), ' ');
    ASSERT_EQ(xml.size(), 4096u);
    stream s{xml};
    ASSERT_EQ(raised([&] {
                  kiv_pdc_xmp_add_xmlstream_to_packet(packet, 0x20002, stream::read, &s, "t");
              }),
              0);
    // A full last chunk does not show that the data is over, so a third read is needed to get the
    // 0.
    EXPECT_EQ(s.reads, (std::vector<int>{2048, 2048, 0}));
    EXPECT_EQ(entry("part", "pdfaid"), "1");

    // The first 100 characters of the packet and then blanks, 4096 bytes again. The length is the
    // same but the document never ends, which is noticed when the stream does.
    stream cut{std::string(xml.data(), 100) + std::string(3996, ' ')};
    EXPECT_EQ(raised([&] {
                  kiv_pdc_xmp_add_xmlstream_to_packet(packet, 0x20002, stream::read, &cut, "t");
              }),
              1700);
    stream shorter{body};
    ASSERT_EQ(raised([&] {
                  kiv_pdc_xmp_add_xmlstream_to_packet(packet, 0x20002, stream::read, &shorter, "t");
              }),
              0);
    // A read that returns less than was asked for is not taken as the end either; only the 0 is.
    EXPECT_EQ(shorter.reads, (std::vector<int>{static_cast<int>(body.size()), 0}));
}

// A token longer than a piece (a comment, an instruction, an attribute value, a name): expat
// scans an unfinished token again from its start with each piece, so the pieces double and a
// packet of a megabyte goes in a handful of them (in pieces of 2 KB it took 513, each scanning
// the token so far). The text after the token is read, from a stream and from memory alike;
// a name is bounded on its own.
TEST_F(XmpTest, LongTokensAreFedInDoublingPieces)
{
    const std::string fill(1 << 20, 'a');
    const std::string part = "<rdf:Description xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
                             "pdfaid:part=\"2\"/>";
    // A name of exactly the permitted length. The cases add one more letter to it for an element,
    // an attribute and an instruction.
    const std::string name(PDC_XMP_NAME_MAX, 'a');
    const struct {
        std::string xml;
        const char *limit; // named by the error, or null when the packet is read
    } cases[] = {
        {wrap("<!--" + fill + "-->" + part), nullptr},
        {wrap("<?pi " + fill + "?>" + part), nullptr},
        {wrap("<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
              "pdf:Keywords=\"" +
              fill + "\"/>" + part),
         nullptr},
        {wrap("<" + name + "/>" + part), nullptr},
        {wrap("<" + name + "a/>" + part), "PDC_XMP_NAME_MAX"},
        {wrap("<rdf:Description " + name + "a=\"\"/>" + part), "PDC_XMP_NAME_MAX"},
        {wrap("<?" + name + "a?>" + part), "PDC_XMP_NAME_MAX"},
    };
    int checked = 0;
    for (const auto &c : cases) {
        for (bool from_stream : {true, false}) {
            // A new packet for each run, or a part value left by an earlier case would let a later
            // one pass.
            kiv_pdc_xmp_delete_packet(packet);
            packet = kiv_pdc_xmp_create_packet(core, 0, 1, 1, 0, 0);
            ASSERT_NE(packet, nullptr);
            stream s{c.xml};
            const int err = from_stream ? raised([&] {
                kiv_pdc_xmp_add_xmlstream_to_packet(packet, 0x20002, stream::read, &s, "t");
            })
                                        : add(c.xml);
            const std::string what = c.xml.substr(0, 120);
            if (c.limit != nullptr) {
                EXPECT_EQ(err, 1700) << what;
                EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find(c.limit), std::string::npos)
                    << kiv_pdc_get_errmsg(core);
            } else {
                EXPECT_EQ(err, 0) << what;
                EXPECT_EQ(entry("part", "pdfaid"), "2") << what;
            }
            if (from_stream) {
                ASSERT_GE(s.asked.size(), 2u);
                EXPECT_EQ(s.asked[0], 2048);
                // The last request is left out of the check, so only those before it have to be
                // double their predecessor.
                for (size_t i = 1; i + 1 < s.asked.size(); ++i)
                    EXPECT_EQ(s.asked[i], 2 * s.asked[i - 1]) << i;
                // After k requests 2048 * (2^k - 1) bytes have been asked for. Nine give
                // 1,046,528, just short of the 1,048,576 of the filler; ten are enough, and the
                // read that returns 0 is the eleventh.
                EXPECT_LE(s.asked.size(), 11u) << what;
            }
            ++checked;
        }
    }
    // Seven cases, each from a stream and from memory.
    EXPECT_EQ(checked, 14);
}

// The text handed to the parser is bounded: a packet followed by white space up to the limit is
// read, one byte more is refused naming the limit.
TEST_F(XmpTest, InputIsBounded)
{
    const std::string body =
        wrap("<rdf:Description xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
             "pdfaid:part=\"3\"/>");
    // Body and blanks together come to exactly the limit.
    std::string xml = body + std::string(PDC_XMP_INPUT_MAX - body.size(), ' ');
    stream at_limit{xml};
    ASSERT_EQ(raised([&] {
                  kiv_pdc_xmp_add_xmlstream_to_packet(packet, 0x20002, stream::read, &at_limit,
                                                      "t");
              }),
              0);
    EXPECT_EQ(entry("part", "pdfaid"), "3");
    // The stream above has its own copy of the text, so this byte is added only to the text used
    // from here on.
    xml += ' ';
    stream over{xml};
    // Both ways in have to apply the same limit. The stream is used only in the first round, so it
    // is read from its start.
    for (bool from_stream : {true, false}) {
        ASSERT_EQ(from_stream ? raised([&] {
                      kiv_pdc_xmp_add_xmlstream_to_packet(packet, 0x20002, stream::read, &over,
                                                          "t");
                  })
                              : add(xml),
                  1700);
        EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("limit 'PDC_XMP_INPUT_MAX'"),
                  std::string::npos)
            << kiv_pdc_get_errmsg(core);
    }
}

// A failure raised by the reader leaves nothing behind.
TEST_F(XmpTest, StreamReaderFailure)
{
    struct failing {
        pdc_core *core;
        int calls = 0;
        static int read(void *opaque, char *buf, int size)
        {
            auto *f = static_cast<failing *>(opaque);
            // The first call delivers an open element followed by blanks and the second one fails,
            // so the error strikes while the parser is at work with an unfinished tree.
            if (f->calls++ == 1)
                kiv_pdc_error(f->core, 1000, "reader", nullptr, nullptr, nullptr);
            memset(buf, ' ', size);
            buf[0] = '<';
            buf[1] = 'a';
            buf[2] = '>';
            return size;
        }
    } f{core};
    EXPECT_EQ(raised([&] {
                  kiv_pdc_xmp_add_xmlstream_to_packet(packet, 0x20002, failing::read, &f, "t");
              }),
              1000);
    // The parser and the partial tree must be gone and the node count back at 3, as a failure in
    // the reader leaves by way of code that does not belong to the parser.
    EXPECT_EQ(packet->parser, nullptr);
    EXPECT_EQ(packet->parse_root, nullptr);
    EXPECT_EQ(packet->nnodes, 3);
}

// Every allocation of packet creation and of a merge fails in turn without leaking.
TEST(XmpMemory, EachAllocationFailureIsClean)
{
    // Uses a core built on an allocator that can be told to fail, so this test does not take the
    // fixture with its ready-made packet.
    kivtest::failing_alloc fa;
    pdc_core *core = fa.new_core();
    ASSERT_NE(core, nullptr);
    // Takes in an attribute that becomes a container, an array given as elements, a date and two
    // schemas, so that failures strike in many different steps.
    std::string xml =
        wrap("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
             " dc:title=\"T\"><dc:creator><rdf:Seq><rdf:li>me</rdf:li></rdf:Seq>"
             "</dc:creator></rdf:Description>"
             "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
             "<xmp:ModifyDate>D:2009</xmp:ModifyDate></rdf:Description>");
    auto op = [&] {
        // Stands outside the inner try: when creation fails there is no packet to delete here, and
        // creation has to release what it had made so far.
        pdc_xmp_packet *p = kiv_pdc_xmp_create_packet(core, 1, 1, 1, 0, 0);
        // The error is held back so that the packet can be deleted first, and then raised again,
        // because the helper that drives this has to see it.
        int err = kiv_pdc_try(core, [&] {
            kiv_pdc_xmp_add_xml_to_packet(p, 0x20002, xml.data(), xml.size(), nullptr);
        });
        kiv_pdc_xmp_delete_packet(p);
        if (err)
            kiv_pdc_rethrow(core);
    };
    // once in full first, so that the core's string pool has its blocks
    ASSERT_EQ(kiv_pdc_try(core, op), 0);
    long leaked_at;
    int n = kivtest::fail_each_allocation(fa, core, op, leaked_at);
    // Guards against a run that ends early and would find no leak because it tried next to
    // nothing.
    EXPECT_GT(n, 20);
    // The helper stores the place of a leak here; -1 means that it found none.
    EXPECT_EQ(leaked_at, -1);
    kiv_pdc_delete_core(core);
}

} // namespace
