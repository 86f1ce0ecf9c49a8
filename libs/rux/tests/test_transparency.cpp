/*
 * Tests the search that tells whether a page uses transparency, and the zolt paths such as
 * pages[0]/Resources by which page objects are reached. Each test gets its PDF from doc, as text
 * built in memory, or from a fixture file, opens it into rux and only then makes a zolt scope over
 * it. The tests then compare the kind found: 0 none, 1 soft mask, 2 fill alpha, 3 stroke alpha, 4
 * blend mode, 5 mask in image data. Tests with loops, shared objects or long dictionaries also
 * bound the cost units, since a right answer alone would not show repeated work.
 */
#include "../../../tests/cost.h"
#include "pc_logging.h"
#include "pi_page.h"
#include "pi_transparency.h"
#include "pi_zolt.h"
#include "rux_fixture.h"

#include <cstdlib>
#include <unistd.h>

namespace
{

// Object 1 is the catalog, 2 the root Pages node, 3 the page; extra objects follow from 4.
std::string doc(const std::string &page_entries, const std::vector<std::string> &extra = {},
                const std::string &pages_entries = "")
{
    // The order fixes the object numbers, which the bodies written in the tests rely on: a new
    // entry placed before the page would shift every "4 0 R" they hold.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] " + pages_entries + " >>",
        "<< /Type /Page /Parent 2 0 R " + page_entries + " >>"};
    // The first extra becomes object 4, the second object 5, and so on; a body that refers to a
    // later extra has to count its place in the list.
    objs.insert(objs.end(), extra.begin(), extra.end());
    return kivtest::pdf_from_objects(objs, 1);
}

// The stream has no data, so forms and images built with it draw nothing. What the search finds in
// them comes from dictionary entries alone.
std::string stream(const std::string &entries)
{
    return "<< " + entries + " /Length 0 >>\nstream\n\nendstream";
}

std::string form(const std::string &resources) { return stream("/Subtype /Form " + resources); }

// The questions the search asks, answered through zolt paths.
struct zquery {
    // An unnamed enum inside the struct lets a test write q.t_dict on its own object, next to the
    // call whose result it compares.
    enum : int {
        t_null = zolt_null,
        t_boolean = zolt_boolean,
        t_number = zolt_number,
        t_name = zolt_name,
        t_string = zolt_string,
        t_array = zolt_array,
        t_dict = zolt_dict,
        t_stream = zolt_stream,
        t_fstream = zolt_fstream
    };
    // Built from the open document, so a test makes its zquery after open has succeeded; the
    // queries below all go through this one scope.
    zolt_scope zs;
    zquery(pdc_core *core, rux_context *rux) : zs(core, rux) {}
    int type(const std::string &p)
    {
        return static_cast<int>(kiv_rux_zolt_getnum(zs.z, "type:%s", p.c_str()));
    }
    // Counts the elements of an array or the entries of a dictionary, that of a stream included;
    // null and scalar values give 0, as the rows of PagePathsAnswerTypesLengthsAndObjects show.
    int length(const std::string &p)
    {
        return static_cast<int>(kiv_rux_zolt_getnum(zs.z, "length:%s", p.c_str()));
    }
    // The type is asked first, so a path to a name or to nothing gives 0 instead of a number
    // request on the wrong kind. A result of 0 therefore does not prove that a number is there.
    double number(const std::string &p)
    {
        return type(p) == t_number ? kiv_rux_zolt_getnum(zs.z, "%s", p.c_str()) : 0;
    }
    // An empty string stands for every value that is not a name, by the same check of the type
    // first.
    std::string name(const std::string &p)
    {
        return type(p) == t_name ? kiv_rux_zolt_getstr(zs.z, "%s", p.c_str()) : "";
    }
    // The object number of a composite value reached through a reference, else -1.
    int objid(const std::string &p)
    {
        int t = type(p);
        // The comparison treats array, dict, stream and fstream as one unbroken range of type
        // values; a kind added between or after them needs this test looked at again.
        if (t < t_array || t > zolt_fstream)
            return -1;
        // An id is given for direct values too. Only one below n_objects is an object number, so
        // larger ids become -1 here.
        int id = static_cast<int>(kiv_rux_zolt_getnum(zs.z, "zoltid:%s", p.c_str()));
        return id < kiv_rux_src_get_props(kiv_rux_zolt_rux(zs.z))->n_objects ? id : -1;
    }
};

class Transparency : public kivtest::RuxTest
{
  protected:
    // The kind found on page index 0, or -(error number) when the search raised.
    int search(const std::string &pdf, int with_annots, int repair = rux_repair_auto)
    {
        // Closes the document of an earlier call, which is what lets a test search many PDFs in a
        // row.
        kiv_rux_delete(rux);
        rux = nullptr;
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand
        // in a function that returns int.
        EXPECT_EQ(open(pdf, repair), 0) << kiv_pdc_get_errmsg(core);
        // Local to this call, so the scope has ended before the next search deletes the document
        // it was made for.
        zolt_scope zs(core, rux);
        int kind = 0;
        int err = raised([&] { kind = kiv_rux_pg_has_transparency(rux, zs.z, 0, with_annots); });
        // Kinds are positive and errors come back negative, so one int tells them apart: kind 2
        // gives 2, error 4302 would give -4302, and 0 means that nothing was found and nothing
        // raised.
        return err != 0 ? -err : kind;
    }
};

// One PDF with the kind expected when annotations are left out and when they are searched too. The
// two differ only in rows where the transparency sits in an annotation or its appearance.
struct Case {
    const char *name;
    std::string pdf;
    int without_annots, with_annots;
};

TEST_F(Transparency, FindsEachKindWhereThePageUsesIt)
{
    // Values that count as opaque, each written out. Placed before a transparent state, as in the
    // "fill alpha" row, it also shows that the search goes on to the next state.
    const std::string opaque_gs = "/GS0 << /ca 1 /CA 1.0 /BM /Normal /SMask /None >>";
    // Several rows fix the order of the tests, not just their results. A state with /BM, /CA and
    // /ca in that order gives 2, so fill alpha is tested first wherever the keys stand. A form
    // listed before an image still gives 5, as images are looked at first. Of two fonts the Type1
    // one holds /ca 0 but is passed over, and the Type3 one gives 3.
    const Case cases[] = {
        {"no resources", doc(""), 0, 0},
        {"opaque states",
         doc("/Resources << /ExtGState << " + opaque_gs + " /GS1 << /BM /Compatible >> >> >>"), 0,
         0},
        {"soft mask",
         doc("/Resources << /ExtGState << /G << /SMask << /S /Alpha /G 4 0 R >> >> >> >>",
             {form("")}),
         1, 1},
        {"soft mask by reference",
         doc("/Resources << /ExtGState << /G << /SMask 4 0 R >> >> >>", {"<< /S /Luminosity >>"}),
         1, 1},
        {"fill alpha", doc("/Resources << /ExtGState << " + opaque_gs + " /G << /ca 0.5 >> >> >>"),
         2, 2},
        {"stroke alpha", doc("/Resources << /ExtGState << /G << /CA .99 >> >> >>"), 3, 3},
        {"alpha by reference",
         doc("/Resources << /ExtGState 4 0 R >>", {"<< /G 5 0 R >>", "<< /ca 6 0 R >>", "0.25"}), 2,
         2},
        {"alpha not a number",
         doc("/Resources << /ExtGState << /G << /ca (0.5) /CA /Half >> >> >>"), 0, 0},
        {"blend mode", doc("/Resources << /ExtGState << /G << /BM /Multiply >> >> >>"), 4, 4},
        {"blend mode array", doc("/Resources << /ExtGState << /G << /BM [/Multiply] >> >> >>"), 0,
         0},
        {"first test of a state wins",
         doc("/Resources << /ExtGState << /G << /BM /Screen /CA 0.1 /ca 0.2 >> >> >>"), 2, 2},
        {"inherited resources", doc("", {}, "/Resources << /ExtGState << /G << /CA 0.5 >> >> >>"),
         3, 3},
        {"own resources hide inherited",
         doc("/Resources << >>", {}, "/Resources << /ExtGState << /G << /CA 0.5 >> >> >>"), 0, 0},
        {"image soft mask",
         doc("/Resources << /XObject << /Im 4 0 R >> >>",
             {stream("/Subtype /Image /SMask 5 0 R"), stream("/Subtype /Image")}),
         1, 1},
        {"image soft mask not a stream",
         doc("/Resources << /XObject << /Im 4 0 R >> >>",
             {stream("/Subtype /Image /SMask << /Subtype /Image >>")}),
         0, 0},
        {"image mask in data",
         doc("/Resources << /XObject << /Im 4 0 R >> >>",
             {stream("/Subtype /Image /SMaskInData 2")}),
         5, 5},
        {"image mask in data 0",
         doc("/Resources << /XObject << /Im 4 0 R >> >>",
             {stream("/Subtype /Image /SMaskInData 0")}),
         0, 0},
        {"images before forms",
         doc("/Resources << /XObject << /Fm 4 0 R /Im 5 0 R >> >>",
             {form("/Resources << /ExtGState << /G << /ca 0 >> >> >>"),
              stream("/Subtype /Image /SMaskInData 1")}),
         5, 5},
        {"form",
         doc("/Resources << /XObject << /Fm 4 0 R >> >>",
             {form("/Resources << /ExtGState << /G << /BM /Darken >> >> >>")}),
         4, 4},
        {"nested form",
         doc("/Resources << /XObject << /Fm 4 0 R >> >>",
             {form("/Resources << /XObject << /Inner 5 0 R >> >>"),
              form("/Resources << /XObject << /Im 6 0 R >> >>"),
              stream("/Subtype /Image /SMask 6 0 R")}),
         1, 1},
        {"form without subtype",
         doc("/Resources << /XObject << /Fm 4 0 R >> >>",
             {stream("/Resources << /ExtGState << /G << /ca 0 >> >> >>")}),
         0, 0},
        {"type 3 font",
         doc("/Resources << /Font << /F1 4 0 R /F2 5 0 R >> >>",
             {"<< /Subtype /Type1 /Resources << /ExtGState << /G << /ca 0 >> >> >> >>",
              "<< /Subtype /Type3 /Resources << /ExtGState << /G << /CA 0 >> >> >> >>"}),
         3, 3},
        {"tiling pattern",
         doc("/Resources << /Pattern << /P 4 0 R >> >>",
             {stream("/PatternType 1 /Resources << /ExtGState << /G << /ca 0.5 >> >> >>")}),
         2, 2},
        {"shading pattern",
         doc("/Resources << /Pattern << /P << /PatternType 2 /ExtGState << /CA 0.5 >> >> >> >>"), 3,
         3},
        {"shading pattern state holds no states",
         doc("/Resources << /Pattern << /P << /PatternType 2 /ExtGState << /G << /CA 0.5 >> >> >> "
             ">> >>"),
         0, 0},
        {"pattern type not a number",
         doc("/Resources << /Pattern << /P << /PatternType /Two /ExtGState << /CA 0.5 >> >> >> >>"),
         0, 0},
        {"annotation alpha", doc("/Annots [4 0 R]", {"<< /Subtype /Square /CA 0.5 >>"}), 0, 3},
        {"annotation appearance",
         doc("/Annots [4 0 R]", {"<< /Subtype /Widget /AP << /N 5 0 R >> >>",
                                 form("/Resources << /ExtGState << /G << /ca 0.5 >> >> >>")}),
         0, 2},
        {"annotation appearance states",
         doc("/Annots [4 0 R]", {"<< /Subtype /Widget /AP << /N << /Off 5 0 R /On 6 0 R >> >> >>",
                                 form(""), form("/Resources << /XObject << /Im 7 0 R >> >>"),
                                 stream("/Subtype /Image /SMaskInData 1")}),
         0, 5},
        {"annotations not an array", doc("/Annots 4 0 R", {"<< /CA 0.5 >>"}), 0, 0},
        {"page resources before annotations",
         doc("/Annots [<< /CA 0.5 >>] /Resources << /ExtGState << /G << /BM /Lighten >> >> >>"), 4,
         4},
    };
    // Each PDF is opened and searched twice, so a row whose kind is in the page resources also
    // shows that asking for annotations does not change the answer.
    for (const Case &c : cases) {
        EXPECT_EQ(search(c.pdf, 0), c.without_annots) << c.name;
        EXPECT_EQ(search(c.pdf, 1), c.with_annots) << c.name;
    }
}

TEST_F(Transparency, PageBeyondTheTreeFindsNothing)
{
    // The page has a fill alpha, and index 0 must report it; the 0 for index 1 then comes from the
    // missing page and not from an opaque document.
    ASSERT_EQ(open(doc("/Resources << /ExtGState << /G << /ca 0 >> >> >>")), 0);
    zolt_scope zs(core, rux);
    EXPECT_EQ(kiv_rux_pg_has_transparency(rux, zs.z, 0, 0), 2);
    EXPECT_EQ(kiv_rux_pg_has_transparency(rux, zs.z, 1, 0), 0);
}

// A chain of n forms, each using the next; the last one sets a fill alpha.
std::string form_chain(int n)
{
    std::vector<std::string> extra;
    for (int i = 0; i < n; ++i) {
        // Form i is object 4 + i and names object 5 + i. With n = 3 the chain runs 4, 5, 6, and
        // object 6 holds the state. n has to be at least 1, since the page refers to object 4 in
        // any case.
        int id = 4 + i;
        extra.push_back(i + 1 < n ? form("/Resources << /XObject << /X " + std::to_string(id + 1) +
                                         " 0 R >> >>")
                                  : form("/Resources << /ExtGState << /G << /ca 0.5 >> >> >>"));
    }
    return doc("/Resources << /XObject << /X 4 0 R >> >>", extra);
}

// Each level adds "/Resources/XObject[0]" to the path, which is 10 + 8 + 3 = 21 characters. With
// the 8 of "pages[0]", level 192 comes to 8 + 192 * 21 = 4040. A change in how the search spells
// its paths moves the depth it reaches, and with it both numbers here.
TEST_F(Transparency, PathLengthBoundsTheDepth)
{
    // "pages[0]" and 21 characters per level: the form at level 192 is searched (4040
    // characters), the one at level 193 is not (4061 characters, above 4058)
    EXPECT_EQ(search(form_chain(192), 0), 2);
    // Reaching the bound raises nothing: the answer is 0, the same as for an opaque page.
    // CappedSearchSaysSoInTheLog checks the message that tells the two apart.
    EXPECT_EQ(search(form_chain(193), 0), 0);
}

TEST_F(Transparency, FormsThatUseEachOtherAreSearchedOnce)
{
    // 24 forms each using all 24: without a guard the search would take 24^190 steps
    const int n = 24;
    std::string all;
    for (int i = 0; i < n; ++i)
        all += "/X" + std::to_string(i) + " " + std::to_string(4 + i) + " 0 R ";
    // All the forms have the same body, which lists every form, itself included. They differ only
    // in object number, so that is what a guard against repeats has to go by.
    std::vector<std::string> extra(n, form("/Resources << /XObject << " + all + " >> >>"));
    const double units = kivtest::cost_units_of([&] {
        EXPECT_EQ(search(doc("/Resources << /XObject << " + all + " >> >>", extra), 1), 0);
        // the same forms each using a transparent one after the others: still found
        const std::string last = "/Last " + std::to_string(4 + n) + " 0 R";
        // The page now names only /X0, and /Last comes after 24 entries that lead back into the
        // loop. Skipping a form already seen must not end the walk over the entries behind it.
        // /Last is object 4 + 24 = 28, the one pushed next.
        extra.assign(n, form("/Resources << /XObject << " + all + last + " >> >>"));
        extra.push_back(form("/Resources << /ExtGState << /G << /CA 0.5 >> >> >>"));
        EXPECT_EQ(search(doc("/Resources << /XObject << /X0 4 0 R >> >>", extra), 0), 3);
    });
    // Covers both searches above, building their PDFs included.
    EXPECT_LT(units, 20);
    RecordProperty("cost_units", std::to_string(units));
}

// The annotation, object 4, names object 5 under both /N and /D, and object 5 lists object 4 twice
// as annotations of its own. The point is that the call returns at all; 0 is right because no
// transparency is set anywhere.
TEST_F(Transparency, SelfListingAppearanceStreamEnds)
{
    // an appearance stream whose own /Annots lead back to itself
    std::string pdf = doc("/Annots [4 0 R]", {"<< /AP << /N 5 0 R /D 5 0 R >> >>",
                                              stream("/Annots [4 0 R 4 0 R] /Resources << >>")});
    EXPECT_EQ(search(pdf, 1), 0);
}

TEST_F(Transparency, MalformedResourcesPassTheReaderErrorOn)
{
    // a dictionary with a number where a key belongs: without repairs the error passes on;
    // where damage is repaired the number is skipped and /ca below 1 found (2)
    const std::string pdf = doc("/Resources << /ExtGState << /G << 12 /ca 0.5 >> >> >>");
    // Only the sign is checked: search gives the negated error number, so any error raised by the
    // reader satisfies it.
    EXPECT_LT(search(pdf, 0, rux_repair_none), 0);
    EXPECT_EQ(search(pdf, 0), 2);
}

// ---- the page paths ----------------------------------------------------------------------

TEST_F(Transparency, PagePathsAnswerTypesLengthsAndObjects)
{
    // Objects 4 and 5 are annotations and 6 is a stream used both as page contents and as
    // appearance. The null between the annotations counts as an element, so /Annots has length 3
    // and object 5 is at index 2.
    ASSERT_EQ(open(doc("/Annots [4 0 R null 5 0 R] /Contents 6 0 R",
                       {"<< /CA 0.5 /NM (a) /F true >>", "<< /AP << /N 6 0 R >> >>",
                        stream("/Filter /JBIG2Decode")},
                       "/Resources 7 0 R")),
              0);
    zquery q(core, rux);
    struct Row {
        const char *path;
        int type, length, objid;
    };
    // The page's length 4 is /Type, /Parent, /Annots and /Contents; what it inherits is not
    // counted. Object 6 has 2, /Filter and /Length. /Annots is written directly in the page, hence
    // objid -1. An index past the end, an index that is no number, a missing key and a reference
    // to no object all read as null without an error.
    const Row rows[] = {
        {"pages[0]", q.t_dict, 4, 3},
        {"pages[1]", q.t_null, 0, -1},
        {"pages[0]/Annots", q.t_array, 3, -1},
        {"pages[0]/Annots[0]", q.t_dict, 3, 4},
        {"pages[0]/Annots[1]", q.t_null, 0, -1},
        {"pages[0]/Annots[3]", q.t_null, 0, -1},
        {"pages[0]/Annots[0]/CA", q.t_number, 0, -1},
        {"pages[0]/Annots[0]/NM", q.t_string, 0, -1},
        {"pages[0]/Annots[0]/F", q.t_boolean, 0, -1},
        {"pages[0]/Annots[0][0]", q.t_number, 0, -1},    // first entry of a dictionary
        {"pages[0]/Annots[2]/AP[0]", q.t_fstream, 2, 6}, // JBIG2 is not decoded
        {"pages[0]/Annots[2]/AP/N/Filter", q.t_name, 0, -1},
        {"pages[0]/Contents", q.t_fstream, 2, 6},
        {"pages[0]/Resources", q.t_null, 0, -1}, // object 7 does not exist
        {"pages[0]/Missing", q.t_null, 0, -1},
        {"pages[0]/Annots[x]", q.t_null, 0, -1},
        {"objects[3]", q.t_dict, 4, 3},
    };
    for (const Row &r : rows) {
        // Start values that no row expects, so a path that raises also fails the comparisons
        // below. The id starts at -2 because -1 is a valid answer.
        int type = -1, length = -1, id = -2;
        int err = raised([&] {
            type = q.type(r.path);
            length = q.length(r.path);
            id = q.objid(r.path);
        });
        EXPECT_EQ(err, 0) << r.path << ": " << kiv_pdc_get_errmsg(core);
        EXPECT_EQ(type, r.type) << r.path;
        EXPECT_EQ(length, r.length) << r.path;
        EXPECT_EQ(id, r.objid) << r.path;
    }
    // malformed page indexes are errors of the path
    EXPECT_EQ(raised([&] { q.type("pages["); }), 4504);
    // Too large for a 32-bit int, so it is an error, where the well-formed pages[1] in the rows
    // above is merely null.
    EXPECT_EQ(raised([&] { q.type("pages[99999999999]"); }), 4504);
    EXPECT_DOUBLE_EQ(q.number("pages[0]/Annots[0]/CA"), 0.5);
    EXPECT_EQ(q.name("pages[0]/Annots[2]/AP/N/Filter"), "JBIG2Decode");
    // The value is a number, so the helper gives an empty string without asking for its text.
    EXPECT_EQ(q.name("pages[0]/Annots[0]/CA"), "");
}

TEST_F(Transparency, PagePathResourcesAreInherited)
{
    // Only the Pages node has /Resources, as a reference to object 4. The path on the page must
    // lead there and still report 4 as the object number.
    ASSERT_EQ(open(doc("", {"<< /Font << /F1 << /Subtype /Type3 >> >> >>"}, "/Resources 4 0 R")),
              0);
    zquery q(core, rux);
    EXPECT_EQ(q.type("pages[0]/Resources"), q.t_dict);
    EXPECT_EQ(q.objid("pages[0]/Resources"), 4);
    EXPECT_EQ(q.length("pages[0]/Resources/Font"), 1);
    EXPECT_EQ(q.name("pages[0]/Resources/Font[0]/Subtype"), "Type3");
    EXPECT_EQ(q.name("pages[0]/Resources/Font/F1/Subtype"), "Type3");
    // A key has to match as a whole: the special treatment of Resources must not take in a longer
    // name that begins with it.
    EXPECT_EQ(q.type("pages[0]/ResourcesX"), q.t_null);
}

TEST_F(Transparency, EntriesByIndexInAnyOrder)
{
    std::string dict = "<<", arr = "[";
    std::vector<std::string> extra;
    for (int i = 0; i < 50; ++i) {
        dict += " /K" + std::to_string(i) + " " + std::to_string(i * 10);
        // every third element by reference
        if (i % 3 == 0) {
            // The dictionary and the array are objects 4 and 5, so referenced elements start at 6.
            // Elements 0, 3 and 6 become objects 6, 7 and 8, in general 6 + i / 3.
            arr += " " + std::to_string(6 + extra.size()) + " 0 R";
            extra.push_back("<< /V " + std::to_string(i) + " >>");
        } else {
            arr += " << /V " + std::to_string(i) + " >>";
        }
    }
    std::vector<std::string> objs = {dict + " >>", arr + " ]"};
    objs.insert(objs.end(), extra.begin(), extra.end());
    ASSERT_EQ(open(doc("/D 4 0 R /A 5 0 R", objs)), 0);
    zquery q(core, rux);
    // Upward, downward, then scattered: a position remembered from the previous lookup helps in
    // the first run and must not mislead in the other two.
    std::vector<int> order;
    for (int i = 0; i < 50; ++i)
        order.push_back(i);
    for (int i = 49; i >= 0; --i)
        order.push_back(i);
    // 53 is prime, so stepping by 37 visits every index from 0 to 52 once in 53 steps, beginning
    // 11, 48, 32. The 200 steps ask for each one at least three times.
    for (int i = 0; i < 200; ++i)
        order.push_back((i * 37 + 11) % 53); // 50 to 52 are beyond the end
    for (int i : order) {
        const std::string d = "pages[0]/D[" + std::to_string(i) + "]";
        const std::string a = "pages[0]/A[" + std::to_string(i) + "]/V";
        if (i >= 50) {
            EXPECT_EQ(q.type(d), q.t_null) << d;
            EXPECT_EQ(q.type(a), q.t_null) << a;
            continue;
        }
        EXPECT_DOUBLE_EQ(q.number(d), i * 10) << d;
        EXPECT_DOUBLE_EQ(q.number(a), i) << a;
        // Element 9 is expected as object 6 + 9 / 3 = 9, while element 10 is written in place and
        // has no number.
        EXPECT_EQ(q.objid("pages[0]/A[" + std::to_string(i) + "]"), i % 3 == 0 ? 6 + i / 3 : -1);
    }
    EXPECT_EQ(q.length("pages[0]/A"), 50);
    EXPECT_EQ(q.length("pages[0]/D"), 50);
}

TEST_F(Transparency, ManyImagesCostEachEntryOnce)
{
    // 20000 opaque images in one resource dictionary, then a transparent one: walking every
    // path from the page anew would skip 2 * 10^8 entries
    const int n = 20000;
    std::string xo;
    for (int i = 0; i < n; ++i)
        xo += "/I" + std::to_string(i) + " 4 0 R ";
    // Standing last, it makes the search pass all 20000 opaque entries; a find earlier in the
    // dictionary would leave the cost untested.
    xo += "/Last 5 0 R";
    std::string pdf = doc("/Resources << /XObject << " + xo + " >> >>",
                          {stream("/Subtype /Image"), stream("/Subtype /Image /SMaskInData 1")});
    int kind = 0;
    const double units = kivtest::cost_units_of([&] { kind = search(pdf, 0); });
    EXPECT_EQ(kind, 5);
    // The walk to entry i must not start over at entry 0. That would sum to about n * n / 2 steps,
    // where one pass takes n.
    EXPECT_LT(units, 100);
    RecordProperty("cost_units", std::to_string(units));
}

TEST_F(Transparency, FixtureFindsTheFirstKindAndLogsTheSearch)
{
    // An array and not a pointer to a literal, because mkdtemp writes the directory's final name
    // over the X characters.
    char tmpl[] = "/tmp/kiv_tr_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string log = std::string(tmpl) + "/log.txt";
    ASSERT_EQ(open(kivtest::read_file(std::string(KIV_FIXTURE_DIR) + "/pages/transparency.pdf")),
              0);
    // Set after the file is open and before the search, with the braces around the file name
    // keeping it one value in the option list.
    ASSERT_EQ(raised([&] {
                  kiv_pdc_set_logg_options(
                      core, ("header=false filename={" + log + "} classes {rux=3}").c_str());
              }),
              0);
    zolt_scope zs(core, rux);
    // the form (searched once although it uses itself) blends before the pattern is reached
    EXPECT_EQ(kiv_rux_pg_has_transparency(rux, zs.z, 0, 0), rux_tr_blend);
    EXPECT_EQ(kiv_rux_pg_has_transparency(rux, zs.z, 1, 1), 0);
    // Logging is turned off before the text is read and the file and its directory are removed.
    kiv_pdc_set_logg_options(core, "disable");
    const std::string text = kivtest::read_file(log);
    unlink(log.c_str());
    rmdir(tmpl);
    // rp_end is the length of the path so far, 8 for "pages[0]". The find below is logged one
    // level down, inside the form.
    EXPECT_NE(text.find("\tChecking resources for transparency: rp='pages[0]' rp_end=8 level=0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\tFound transparency: B4: "
                        "pages[0]/Resources/XObject[0]/Resources/ExtGState[0]/BM=Multiply, "
                        "level=1\n"),
              std::string::npos)
        << text;
    // The search returns at its first find, so nothing that lies behind the form may be reported
    // as well.
    EXPECT_EQ(text.find("Found transparency: D"), std::string::npos) << text;
    // Page index 1 finds nothing, so its opening line is the proof that it was searched.
    EXPECT_NE(text.find("rp='pages[1]' rp_end=8 level=0"), std::string::npos) << text;
}

TEST_F(Transparency, FixtureAnnotationAppearanceAfterPageResources)
{
    ASSERT_EQ(open(kivtest::read_file(std::string(KIV_FIXTURE_DIR) + "/pages/transparency.pdf")),
              0);
    // Asks the paths directly, without the search, so a failure here points to path lookup or to
    // the fixture's layout and not to the order in which the search goes.
    zquery paths(core, rux);
    EXPECT_EQ(paths.length("pages[0]/Annots"), 1);
    EXPECT_EQ(paths.type("pages[0]/Annots[0]/AP/N[0]"), paths.t_stream);
    EXPECT_EQ(paths.objid("pages[0]/Annots[0]/AP/N[0]"), 9);
    EXPECT_EQ(paths.type("pages[0]/Resources/XObject[0]/Resources/XObject[0]"), paths.t_stream);
    EXPECT_EQ(paths.objid("pages[0]/Resources/XObject[0]/Resources/XObject[0]"), 5);
}

} // namespace

namespace
{

TEST_F(Transparency, InlineFontsLeadingBackToSharedResourcesEndFast)
{
    // direct Type 3 fonts have no object number: they are told apart by their place in the file
    ASSERT_EQ(open(kivtest::read_file(std::string(KIV_FIXTURE_DIR) +
                                      "/zolt/transparency_inline_loop.pdf")),
              0);
    zolt_scope zs(core, rux);
    const double units = kivtest::cost_units_of([&] {
        // Both pages are searched through one scope. What the first search has visited must not
        // keep the second from finding its state.
        EXPECT_EQ(kiv_rux_pg_has_transparency(rux, zs.z, 0, 1), 0);
        // the loop is searched first, then the transparent state after it is still found
        EXPECT_EQ(kiv_rux_pg_has_transparency(rux, zs.z, 1, 1), rux_tr_fill_alpha);
    });
    EXPECT_LT(units, 10);
    RecordProperty("cost_units", std::to_string(units));
}

TEST_F(Transparency, SharedLargeDictionaryIsReadOnce)
{
    // 3000 graphics states that are all one dictionary of about 1.5 MB, then a transparent one:
    // reading the large one for every reference would read 4.5 GB
    std::string pad = "<< /CA 1 /Pad [";
    for (int i = 0; i < 250000; ++i)
        pad += "12345 ";
    // The second alpha stands behind the long array, so it can be read only after passing the
    // whole 250000 * 6 = 1.5 million characters. That makes each repeated reading show in the
    // cost.
    pad += "] /ca 1 >>";
    std::string gs;
    for (int i = 0; i < 3000; ++i)
        gs += "/G" + std::to_string(i) + " 4 0 R ";
    gs += "/Last << /ca 0.5 >>";
    // The font's resources name object 4 as well, so the large dictionary can be reached by a
    // second route besides the page's own states.
    std::string pdf =
        doc("/Resources << /ExtGState << " + gs + " >> /Font << /F 5 0 R >> >>",
            {pad, "<< /Subtype /Type3 /Resources << /ExtGState << /X 4 0 R >> >> >>"});
    int kind = 0;
    const double units = kivtest::cost_units_of([&] { kind = search(pdf, 0); });
    EXPECT_EQ(kind, rux_tr_fill_alpha);
    EXPECT_LT(units, 50);
    RecordProperty("cost_units", std::to_string(units));
}

TEST_F(Transparency, CappedSearchSaysSoInTheLog)
{
    char tmpl[] = "/tmp/kiv_trcap_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string log = std::string(tmpl) + "/log.txt";
    // One form more than the search can reach, the same document for which
    // PathLengthBoundsTheDepth expects 0.
    ASSERT_EQ(open(form_chain(193)), 0);
    ASSERT_EQ(raised([&] {
                  kiv_pdc_set_logg_options(
                      core, ("header=false filename={" + log + "} classes {rux=1}").c_str());
              }),
              0);
    zolt_scope zs(core, rux);
    EXPECT_EQ(kiv_rux_pg_has_transparency(rux, zs.z, 0, 0), 0);
    kiv_pdc_set_logg_options(core, "disable");
    const std::string text = kivtest::read_file(log);
    unlink(log.c_str());
    rmdir(tmpl);
    // 4061 is the length the path would have had at level 193, 8 + 193 * 21. It changes together
    // with the numbers in PathLengthBoundsTheDepth.
    EXPECT_NE(text.find("limit 'transparency_path' exceeded by value 4061"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Stopping search for transparency"), std::string::npos) << text;
}

} // namespace
