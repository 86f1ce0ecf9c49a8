// The KIVML trailer: Resources (fonts, colour spaces), Attachments with nested Documents, the
// attachment depth limit, the child's page list and option list. Every output is parsed by
// expat; the element tree is checked against what the fixture script put into the files
// (tests/fixtures/make_trailer_fixtures.py) and pdffonts/pdfdetach print for them.
#include "kiv_engine.h"
#include "kiv_xml.h"
#include "kivlib.h"
#include "pc_optparse.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <expat.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Runs the engine on fixture PDFs with its output sent to a temporary file, then checks that
// output as raw text and as an element tree. kivml builds a page list for kivml_of, which opens
// the document, processes the pages, makes the trailer call, closes and returns the bytes written.
// parse turns these into a flat vector of elements linked by index, which the tests walk with
// kids, only and words. Raw searches cover what the tree does not keep, such as the exact closing
// tags. File names are appended straight to this path, so it needs its final slash.
const std::string fixtures = KIV_FIXTURE_DIR "/kivml/trailer/";

// parent and children are indices into tree::els and not pointers, because the vector moves its
// elements as it grows. A parent of -1 marks the root.
struct element {
    std::string name; // without the namespace
    std::map<std::string, std::string> attrs;
    int parent = -1;
    std::vector<int> children;
    // Holds the character data directly inside this element; the text of a child is kept with the
    // child.
    std::string text;
};

// els is in the order of the start tags, so the root is element 0 and a parent has a lower index
// than its children. The tests rely on this when they take the last element of a name.
struct tree {
    std::vector<element> els;
    std::string error;
    // children of e named name
    std::vector<int> kids(int e, const std::string &name) const
    {
        std::vector<int> out;
        // Looks one level down only, so a Document nested in an attachment is not mistaken for the
        // outer one. e must be a valid index into els.
        for (int c : els[static_cast<size_t>(e)].children)
            if (els[static_cast<size_t>(c)].name == name)
                out.push_back(c);
        return out;
    }
    const element &at(int e) const { return els[static_cast<size_t>(e)]; }
    std::string attr(int e, const std::string &a) const
    {
        auto it = at(e).attrs.find(a);
        return it == at(e).attrs.end() ? "<none>" : it->second;
    }
    // Counts at every depth, nested documents included, unlike kids.
    int count(const std::string &name) const
    {
        int n = 0;
        for (const element &e : els)
            n += e.name == name;
        return n;
    }
};

std::string local(const char *n)
{
    // With a namespace parser expat reports a name as URI, separator, local name. The separator is
    // the blank given to XML_ParserCreateNS in parse, and the two must stay the same. A name
    // without a namespace has no blank and is returned whole.
    const char *sp = strchr(n, ' ');
    return sp != nullptr ? sp + 1 : n;
}

// On malformed input the tree holds what was read up to the error and error is set, so callers
// check that error is empty before they walk the tree.
tree parse(const std::string &doc)
{
    struct state {
        tree t;
        // Indices of the elements not yet closed, innermost last: the back is the parent of the
        // next start tag and the owner of incoming text.
        std::vector<int> open;
    } s;
    XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
    XML_SetUserData(p, &s);
    // The handlers are lambdas without captures because expat takes plain function pointers; they
    // reach the state through the user data pointer.
    XML_SetElementHandler(
        p,
        [](void *u, const XML_Char *name, const XML_Char **atts) {
            auto *st = static_cast<state *>(u);
            element e;
            e.name = local(name);
            // expat passes attributes as name, value, name, value, ended by a null pointer, hence
            // the step of two.
            for (int i = 0; atts[i] != nullptr; i += 2)
                e.attrs[local(atts[i])] = atts[i + 1];
            e.parent = st->open.empty() ? -1 : st->open.back();
            // Taken before the push_back below, so the current size is the index the new element
            // will get.
            const int id = static_cast<int>(st->t.els.size());
            if (e.parent >= 0)
                st->t.els[static_cast<size_t>(e.parent)].children.push_back(id);
            st->t.els.push_back(std::move(e));
            st->open.push_back(id);
        },
        [](void *u, const XML_Char *) { static_cast<state *>(u)->open.pop_back(); });
    // expat may deliver one run of text in several calls, and c is not null-terminated, so each
    // piece is appended with its length.
    XML_SetCharacterDataHandler(p, [](void *u, const XML_Char *c, int n) {
        auto *st = static_cast<state *>(u);
        if (!st->open.empty())
            st->t.els[static_cast<size_t>(st->open.back())].text.append(c, static_cast<size_t>(n));
    });
    // The final argument 1 says that this is the whole document, so an element left open is
    // reported as an error instead of waiting for more input.
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_ERROR)
        s.t.error = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(p));
    XML_ParserFree(p);
    return s.t;
}

std::string slurp(const std::string &path)
{
    // Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string,
    // which parse then reports as an error because it has no root element.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t occurrences(const std::string &s, const std::string &what)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        ++n;
    return n;
}

// Reserves a unique file name for the engine to write to and removes the file at the end of the
// scope.
struct temp_file {
    std::string path;
    temp_file()
    {
        // mkstemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/kivml-trailer-XXXXXX";
        int fd = mkstemp(name);
        // Only the name is needed, as the engine opens the file by its path; the descriptor is
        // closed at once.
        if (fd >= 0)
            close(fd);
        path = name;
    }
    ~temp_file() { unlink(path.c_str()); }
};

// KIVML of a file: the pages listed (none: all pages) with pagelist, then the trailer call.
std::string kivml_of(const std::string &file, const std::vector<int> &pages,
                     const std::string &docopts = "", const std::string &pagelist = "",
                     bool trailer_call = true)
{
    // Must outlive the engine's work and the final slurp: the return value is built before the
    // destructor unlinks the file.
    temp_file out;
    KIV *kiv = KIV_new();
    // owned outside the guarded body: an engine error leaves it by a jump
    const std::string opts = docopts + " kivml={filename={" + out.path + "}}";
    // A copy, because an empty list is filled with 1 to n once the document is open and its page
    // count is known.
    std::vector<int> list = pages;
    const int err = KIV_guard(kiv, [&] {
        int doc = KIV_open_document(kiv, (fixtures + file).c_str(), 0, opts.c_str());
        EXPECT_GE(doc, 0) << file;
        if (doc >= 0) {
            if (list.empty()) {
                const int n = static_cast<int>(KIV_zolt_get_number(kiv, doc, "length:pages"));
                for (int p = 1; p <= n; ++p)
                    list.push_back(p);
            }
            for (int p : list)
                EXPECT_EQ(KIV_process_page(kiv, doc, p, pagelist.c_str()), 1);
            // Left out when the page list itself carries the trailer flag, as in
            // ChildPagesIgnoreTheParentsTrailerFlag.
            if (trailer_call) {
                EXPECT_EQ(KIV_process_page(kiv, doc, 0, "kivml={trailer}"), 1);
            }
            KIV_close_document(kiv, doc);
        }
    });
    // ADD_FAILURE is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a string. The message is read before KIV_delete ends the object's
    // life.
    if (err != 0)
        ADD_FAILURE() << file << ": " << KIV_get_errmsg(kiv);
    KIV_delete(kiv);
    return slurp(out.path);
}

// KIVML of a file: pages 1..pages (-1: all pages) with pagelist, then the trailer call.
std::string kivml(const std::string &file, const std::string &docopts = "", int pages = -1,
                  const std::string &pagelist = "", bool trailer_call = true)
{
    std::vector<int> list;
    // With -1 or 0 the loop does not run and the empty list means all pages; with 1 the list is
    // just page 1.
    for (int p = 1; p <= pages; ++p)
        list.push_back(p);
    return kivml_of(file, list, docopts, pagelist, trailer_call);
}

// The words of the Text elements below e, one blank between them.
std::string words(const tree &t, int e)
{
    // Walks depth first in document order. Reading through a stream drops line breaks and repeated
    // blanks, so the result does not depend on the layout of the output.
    std::string out;
    for (int c : t.at(e).children) {
        const element &el = t.at(c);
        if (el.name == "Text") {
            std::istringstream in(el.text);
            for (std::string w; in >> w;)
                out += (out.empty() ? "" : " ") + w;
        } else if (el.name != "Document") {
            // Nested Document elements are not entered, so the words of a parent never include
            // those of its attachments. Calling words on a Document itself works, as only the
            // children are tested for the name.
            const std::string below = words(t, c);
            if (!below.empty())
                out += (out.empty() ? "" : " ") + below;
        }
    }
    return out;
}

// The one element named name under e (a failure when there is not exactly one).
int only(const tree &t, int e, const std::string &name)
{
    // Uses EXPECT because the function returns an int. With several matches the first is returned
    // and the test goes on; with none the result is -1, which must not be used as an index.
    auto k = t.kids(e, name);
    EXPECT_EQ(k.size(), 1u) << name;
    return k.empty() ? -1 : k[0];
}

TEST(KivmlTrailer, FontsAndColorSpaces)
{
    const std::string x = kivml("resources.pdf");
    const tree t = parse(x);
    ASSERT_EQ(t.error, "") << x;
    // Checked on the raw text to pin the order and the exact ending: Resources is last inside
    // Pages, Attachments follows Pages, and a text file gives an Attachment with nothing in it.
    EXPECT_TRUE(x.ends_with("</Resources>\n</Pages>\n"
                            "<Attachments>\n"
                            "<Attachment name=\"page3-note.txt\" level=\"page\" pagenumber=\"3\">\n"
                            "</Attachment>\n"
                            "</Attachments>\n</Document>\n</KIV>\n"))
        << x;
    const int doc = only(t, 0, "Document");
    const int pages = only(t, doc, "Pages");
    const int res = only(t, pages, "Resources");
    ASSERT_GE(res, 0);
    EXPECT_EQ(t.kids(res, "Images").size(), 0u); // no image placed

    // pdffonts: Helvetica Type 1 not embedded, ABCDEF+Segments TrueType embedded; the name is
    // without the subset tag, the full name with it
    struct font_row {
        const char *name, *fullname, *type, *embedded;
    } const fonts[] = {{"Helvetica", "<none>", "Type 1", "false"},
                       {"Segments", "ABCDEF+Segments", "TrueType", "true"}};
    const auto fl = t.kids(only(t, res, "Fonts"), "Font");
    ASSERT_EQ(fl.size(), 2u) << x;
    int matched = 0;
    // Rows are paired with elements by name, so the order of the fonts is not fixed here, but each
    // id must still be "F" plus the position in the list.
    for (const font_row &r : fonts)
        for (size_t i = 0; i < fl.size(); ++i)
            if (t.attr(fl[i], "name") == r.name) {
                EXPECT_EQ(t.attr(fl[i], "id"), "F" + std::to_string(i));
                EXPECT_EQ(t.attr(fl[i], "type"), r.type);
                EXPECT_EQ(t.attr(fl[i], "embedded"), r.embedded);
                EXPECT_EQ(t.attr(fl[i], "fullname"), r.fullname);
                // Only the presence of these metrics is checked, not their values.
                for (const char *m :
                     {"ascender", "capheight", "italicangle", "descender", "weight", "xheight"})
                    EXPECT_NE(t.attr(fl[i], m), "<none>") << m;
                EXPECT_EQ(t.attr(fl[i], "vertical"), "<none>");
                ++matched;
            }
    EXPECT_EQ(matched, 2);

    // colour spaces by name; alternate and base point at listed ones
    const auto cl = t.kids(only(t, res, "ColorSpaces"), "ColorSpace");
    std::map<std::string, int> byname;
    for (size_t i = 0; i < cl.size(); ++i) {
        // Ids follow the position in the list: the first ColorSpace is CS0, the next CS1.
        EXPECT_EQ(t.attr(cl[i], "id"), "CS" + std::to_string(i));
        byname[t.attr(cl[i], "name")] = cl[i];
    }
    // Resolves an id to the name of the listed space. A dangling reference gives "<missing CS9>",
    // say, which no row expects, so the comparison fails and shows the id.
    auto name_of = [&](const std::string &ref) {
        for (int c : cl)
            if (t.attr(c, "id") == ref)
                return t.attr(c, "name");
        return std::string("<missing ") + ref + ">";
    };
    struct cs_row {
        // related_attr is the one reference attribute the space may have and related the name it
        // must lead to; both are null for ICCBased, which has neither.
        const char *name, *components, *related_attr, *related;
        std::vector<std::string> colorants;
    } const spaces[] = {
        {"Separation", "1", "alternate", "DeviceCMYK", {"Spot Red"}},
        {"DeviceN", "2", "alternate", "DeviceCMYK", {"Cyan", "Magenta"}},
        {"Indexed", "1", "base", "DeviceRGB", {}},
        {"ICCBased", "3", nullptr, nullptr, {}},
    };
    int checked = 0;
    for (const cs_row &r : spaces) {
        // Tested before the lookup below, because operator[] would insert a missing name with
        // index 0, which is the root element.
        ASSERT_TRUE(byname.count(r.name)) << r.name << "\n" << x;
        const int c = byname[r.name];
        EXPECT_EQ(t.attr(c, "components"), r.components) << r.name;
        if (r.related_attr != nullptr) {
            EXPECT_EQ(name_of(t.attr(c, r.related_attr)), r.related) << r.name;
        }
        // The other reference attribute must be absent: base for Separation, alternate for
        // Indexed, both for ICCBased. The null test comes first so that strcmp never gets a null
        // pointer.
        for (const char *a : {"alternate", "base"}) {
            if (r.related_attr == nullptr || strcmp(a, r.related_attr) != 0) {
                EXPECT_EQ(t.attr(c, a), "<none>") << r.name << " " << a;
            }
        }
        // The order of the colorants matters too; Indexed and ICCBased must have none.
        std::vector<std::string> got;
        for (int k : t.kids(c, "Colorant"))
            got.push_back(t.attr(k, "name"));
        EXPECT_EQ(got, r.colorants) << r.name;
        EXPECT_EQ(t.kids(c, "Exception").size(), 0u);
        ++checked;
    }
    EXPECT_EQ(checked, 4);
}

// The trailer lists the resources of the pages written (what pdffonts lists for them), each
// "CS" that a listed colour space names included, in the order the document numbers them.
TEST(KivmlTrailer, ResourcesAreThoseOfThePagesWritten)
{
    // An empty page list means all pages. The row {3, 2, 3} writes a page twice and out of order,
    // yet expects each resource once and in the same order as for all pages; Segments is missing
    // there because only page 1 uses it.
    struct row {
        std::vector<int> pages;
        std::vector<std::string> fonts, spaces;
    } const rows[] = {
        {{1}, {"Helvetica", "Segments"}, {"DeviceGray"}},
        {{2},
         {"Helvetica"},
         {"Separation", "DeviceCMYK", "DeviceN", "Indexed", "DeviceRGB", "ICCBased"}},
        {{3}, {"Helvetica"}, {"DeviceGray"}},
        {{3, 2, 3},
         {"Helvetica"},
         {"DeviceGray", "Separation", "DeviceCMYK", "DeviceN", "Indexed", "DeviceRGB", "ICCBased"}},
        {{},
         {"Helvetica", "Segments"},
         {"DeviceGray", "Separation", "DeviceCMYK", "DeviceN", "Indexed", "DeviceRGB", "ICCBased"}},
    };
    int checked = 0;
    for (const row &r : rows) {
        // Glyph details are requested so that the Glyph elements carry the font attribute followed
        // further down.
        const std::string x =
            kivml_of("resources.pdf", r.pages, "", "granularity=glyph kivml={glyphdetails={all}}");
        const tree t = parse(x);
        ASSERT_EQ(t.error, "") << x;
        const int res = only(t, only(t, only(t, 0, "Document"), "Pages"), "Resources");
        ASSERT_GE(res, 0);
        // Returns the names and appends the ids through the pointer. A missing section gives an
        // empty list, so it shows up as a mismatch with the row.
        auto listed = [&](const std::string &section, const std::string &el,
                          std::vector<std::string> *ids) {
            std::vector<std::string> names;
            for (int s : t.kids(res, section))
                for (int e : t.kids(s, el)) {
                    names.push_back(t.attr(e, "name"));
                    ids->push_back(t.attr(e, "id"));
                }
            return names;
        };
        std::vector<std::string> font_ids, cs_ids;
        EXPECT_EQ(listed("Fonts", "Font", &font_ids), r.fonts) << x;
        EXPECT_EQ(listed("ColorSpaces", "ColorSpace", &cs_ids), r.spaces) << x;
        // every font the Glyph elements name and every colour space a ColorSpace names is listed
        int refs = 0;
        for (const element &e : t.els) {
            if (e.name == "Glyph" && e.attrs.count("font")) {
                ++refs;
                EXPECT_NE(std::find(font_ids.begin(), font_ids.end(), e.attrs.at("font")),
                          font_ids.end())
                    << e.attrs.at("font");
            }
            for (const char *a : {"alternate", "base"})
                if (e.attrs.count(a)) {
                    EXPECT_NE(std::find(cs_ids.begin(), cs_ids.end(), e.attrs.at(a)), cs_ids.end())
                        << e.attrs.at(a);
                }
        }
        // Keeps the reference check from passing just because no Glyph named a font.
        EXPECT_GE(refs, 5);
        ++checked;
    }
    EXPECT_EQ(checked, 5);
}

// The document's attachments in pdfdetach's order: the embedded files, then the page's.
TEST(KivmlTrailer, AttachmentsAndNestedDocument)
{
    const std::string x = kivml("attached.pdf");
    const tree t = parse(x);
    ASSERT_EQ(t.error, "") << x;
    // The nested Document must not repeat the file's head. "<KIV" matches start tags only, since
    // the end tag begins with "</".
    EXPECT_EQ(occurrences(x, "<?xml"), 1u);
    EXPECT_EQ(occurrences(x, "<KIV"), 1u);
    EXPECT_EQ(occurrences(x, "<Creation"), 1u);
    EXPECT_EQ(t.count("Exception"), 0) << x;
    const int doc = only(t, 0, "Document");
    const auto al = t.kids(only(t, doc, "Attachments"), "Attachment");
    ASSERT_EQ(al.size(), 3u) << x;
    struct row {
        const char *name, *level, *pagenumber;
        bool document;
    } const rows[] = {{"inner.pdf", "document", "<none>", true},
                      {"readme.txt", "document", "<none>", false},
                      {"page3-note.txt", "page", "3", false}};
    // The rows also fix the order. An attachment with a document has exactly one child, so an
    // Exception beside the Document would fail; the others must be empty.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.attr(al[i], "name"), rows[i].name);
        EXPECT_EQ(t.attr(al[i], "level"), rows[i].level);
        EXPECT_EQ(t.attr(al[i], "pagenumber"), rows[i].pagenumber);
        EXPECT_EQ(t.at(al[i]).children.size(), rows[i].document ? 1u : 0u) << rows[i].name;
    }
    // the attached PDF: a whole Document of its two pages with its own trailer
    const int inner = only(t, al[0], "Document");
    ASSERT_GE(inner, 0);
    EXPECT_EQ(t.attr(inner, "filename"), "inner.pdf");
    EXPECT_EQ(t.attr(inner, "pageCount"), "2");
    const int ipages = only(t, inner, "Pages");
    EXPECT_EQ(t.kids(ipages, "Page").size(), 2u);
    const int ires = only(t, ipages, "Resources");
    EXPECT_EQ(t.kids(only(t, ires, "Fonts"), "Font").size(), 1u);
    EXPECT_EQ(words(t, inner), "Inner document page 1 Inner document page 2");
    // A document without attachments has no Attachments element at all, not an empty one.
    EXPECT_EQ(t.kids(inner, "Attachments").size(), 0u);
}

// The plug-in asks for one page with the trailer flag in its page list; that list goes to the
// attached document, whose second page must still be written.
TEST(KivmlTrailer, ChildPagesIgnoreTheParentsTrailerFlag)
{
    // Only page 1 is requested and the flag travels in its page list, so the separate trailer call
    // is switched off.
    const std::string x = kivml("attached.pdf", "", 1, "kivml={trailer=true}", false);
    const tree t = parse(x);
    ASSERT_EQ(t.error, "") << x;
    EXPECT_EQ(occurrences(x, "errnum=\"8602\""), 0u) << x;
    const int a = t.kids(only(t, only(t, 0, "Document"), "Attachments"), "Attachment")[0];
    // Both inner pages must appear although the parent asked for one page only.
    EXPECT_EQ(words(t, only(t, a, "Document")), "Inner document page 1 Inner document page 2");
    EXPECT_TRUE(x.ends_with("</KIV>\n"));
}

TEST(KivmlTrailer, NestedAttachments)
{
    const std::string x = kivml("nested.pdf");
    const tree t = parse(x);
    ASSERT_EQ(t.error, "") << x;
    // The outer file, middle.pdf and inner.pdf, each inside the one before.
    EXPECT_EQ(t.count("Document"), 3);
    EXPECT_EQ(t.count("Exception"), 0);
    const int outer = only(t, 0, "Document");
    const int a1 = only(t, only(t, outer, "Attachments"), "Attachment");
    EXPECT_EQ(t.attr(a1, "name"), "middle.pdf");
    const int middle = only(t, a1, "Document");
    const int a2 = only(t, only(t, middle, "Attachments"), "Attachment");
    EXPECT_EQ(t.attr(a2, "name"), "inner.pdf");
    const int inner = only(t, a2, "Document");
    EXPECT_EQ(t.attr(inner, "pageCount"), "2");
    // Holds although inner.pdf lies inside middle.pdf, because words does not enter nested
    // documents.
    EXPECT_EQ(words(t, middle), "Middle document page 1");
    EXPECT_EQ(words(t, inner), "Inner document page 1 Inner document page 2");
}

// A chain of attachments deeper than the limit: the documents up to the limit are written, the
// attachment past it holds an Exception, and every element is closed.
TEST(KivmlTrailer, AttachmentDepthIsBounded)
{
    const std::string x = kivml("chain.pdf");
    const tree t = parse(x);
    ASSERT_EQ(t.error, "") << x;
    // The outermost document does not count towards the limit, hence the one added.
    EXPECT_EQ(t.count("Document"), 1 + KIV_XML_MAX_ATTACHMENT_DEPTH);
    EXPECT_EQ(occurrences(x, "KIV_XML_MAX_ATTACHMENT_DEPTH"), 1u) << x;
    int deepest = -1;
    for (size_t i = 0; i < t.els.size(); ++i)
        if (t.els[i].name == "Exception")
            deepest = static_cast<int>(i);
    ASSERT_GE(deepest, 0);
    EXPECT_EQ(t.attr(deepest, "errnum"), "1926");
    EXPECT_EQ(t.at(t.at(deepest).parent).name, "Attachment");
    // With a limit of 3, for example, the Exception would sit in the Attachment level4.pdf and the
    // last Document would hold "Level 3 page 1".
    EXPECT_EQ(t.attr(t.at(deepest).parent, "name"),
              "level" + std::to_string(KIV_XML_MAX_ATTACHMENT_DEPTH + 1) + ".pdf");
    int last = -1;
    // In a chain each Document starts inside the one before, so the last in start tag order is the
    // deepest.
    for (size_t i = 0; i < t.els.size(); ++i)
        if (t.els[i].name == "Document")
            last = static_cast<int>(i);
    EXPECT_EQ(words(t, last), "Level " + std::to_string(KIV_XML_MAX_ATTACHMENT_DEPTH) + " page 1");
    EXPECT_TRUE(x.ends_with("</Document>\n</KIV>\n"));
}

// The parent's password opens the parent; the attached documents get no trace of it.
TEST(KivmlTrailer, PasswordStaysWithTheParent)
{
    const std::string x = kivml("encrypted.pdf", "password={trailer-user}");
    const tree t = parse(x);
    ASSERT_EQ(t.error, "") << x;
    // Searches the whole output, so the password must not appear in an attribute or in text
    // either.
    EXPECT_EQ(x.find("trailer-user"), std::string::npos);
    EXPECT_EQ(t.count("Document"), 2);
    const int a = t.kids(only(t, only(t, 0, "Document"), "Attachments"), "Attachment")[0];
    EXPECT_EQ(words(t, only(t, a, "Document")), "Inner document page 1 Inner document page 2");
    EXPECT_EQ(t.count("Exception"), 0) << x;
}

TEST(KivmlTrailer, ChildOptionListHasNoSecrets)
{
    // Only the password option is cut out; the blanks around it stay. That is why the first result
    // starts with a blank and the second has two blanks before encodinghint.
    struct row {
        const char *given, *child;
    } const rows[] = {
        {"password={s3cret} kivml={}", " kivml={}"},
        {"kivml={filename={a b}} password=s3cret encodinghint=winansi",
         "kivml={filename={a b}}  encodinghint=winansi"},
        {"kivml={}", "kivml={}"},
        {"", ""},
    };
    KIV *kiv = KIV_new();
    int checked = 0;
    for (const row &r : rows) {
        // The list takes two steps, as here: the masker hides the secret values, then
        // kiv_xml_child_optlist drops what was masked. The core belongs to kiv, so KIV_delete has
        // to wait until the loop is done.
        const char *masked = kiv_pdc_mask_optlist(kiv->core, r.given, kiv_document_options);
        ASSERT_NE(masked, nullptr);
        const std::string child = kiv_xml_child_optlist(masked, kiv_document_options);
        EXPECT_EQ(child, r.child) << r.given;
        EXPECT_EQ(child.find("s3cret"), std::string::npos);
        EXPECT_EQ(child.find("password"), std::string::npos);
        ++checked;
    }
    // a rest the masker could not read is masked whole: nothing of it is handed on
    EXPECT_EQ(kiv_xml_child_optlist("kivml={} ***", kiv_document_options), "");
    KIV_delete(kiv);
    EXPECT_EQ(checked, 4);
}

TEST(KivmlTrailer, VersionTwoOnlyCloses)
{
    temp_file out;
    KIV *kiv = KIV_new();
    std::string y;
    const std::string opts = "kivml={version=2 filename={" + out.path + "}}";
    const int err = KIV_guard(kiv, [&] {
        int doc = KIV_open_document(kiv, (fixtures + "attached.pdf").c_str(), 0, opts.c_str());
        // A failed ASSERT inside the lambda leaves only the lambda; the clean-up and the checks
        // after the guard still run.
        ASSERT_GE(doc, 0);
        KIV_process_page(kiv, doc, 1, "");
        KIV_process_page(kiv, doc, 0, "kivml={trailer}");
        KIV_close_document(kiv, doc);
    });
    if (err != 0)
        ADD_FAILURE() << KIV_get_errmsg(kiv);
    KIV_delete(kiv);
    y = slurp(out.path);
    EXPECT_EQ(parse(y).error, "");
    EXPECT_EQ(y.find("<Resources"), std::string::npos);
    // Without the closing bracket this covers both Attachment and Attachments.
    EXPECT_EQ(y.find("<Attachment"), std::string::npos);
    // In this version the root closes directly after the last Page, with no Pages or Document end
    // tag between them.
    EXPECT_TRUE(y.ends_with("</Page>\n</KIV>\n")) << y;
}

} // namespace
