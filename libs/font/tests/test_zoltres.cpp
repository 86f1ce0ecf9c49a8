// zolt's resource lists over tests/fixtures/zoltres (make_zoltres_fixtures.py says what each
// page uses): kinds at document and page level, the pseudo keys, feeding by the engine, the image
// registry and the font numbers of the content pages.
#include "../../rux/tests/page_fixture.h"
#include "ft_pagefonts.h"
#include "ft_pdfparse.h"
#include "ft_zoltres.h"
#include "pc_logging.h"
#include "pc_resource.h"
#include "pi_nav.h"
#include "pi_page.h"
#include "pp_errors.h"
#include "pp_page.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Checks the resource lists that a zolt_context keeps for an opened rux document, read through
// path strings such as "pages[0]/fonts[1]/name". A test calls load() first, which opens a fixture
// and ties z to it, then queries through num(), str() and error_of(), or through all() and find(),
// which loop over a list with them. The lists get filled in two ways: a query makes zolt walk the
// pages on demand, or feed() hands it the instructions one at a time. Paths count pages from 0,
// feed() from 1, so page 3 is pages[2].
class ZoltRes : public kivtest::PdfTest
{
  protected:
    // Releases in reverse order of creation: z was opened over rux, so it goes while rux is still
    // there. The page context is deleted here for every test, so tests that call
    // kiv_pdp_pctx_new() need no cleanup of their own.
    void TearDown() override
    {
        kiv_rux_zolt_delete(z);
        kiv_pdp_pctx_delete(rux);
        PdfTest::TearDown();
    }

    // Must run before any query, since z is null until then. The document has to be open before
    // kiv_rux_zolt_openrux() gets rux, and kiv_fnt_zolt_attach() needs the finished z. Returns
    // void because ASSERT_EQ can only be used in such a function.
    void load(const char *name)
    {
        kiv_fnt_register_errtab(core);
        kiv_pdp_register_errtab(core);
        kiv_pdc_set_resourcefile(core, KIV_BUILD_DIR "/kiv.upr");
        ASSERT_EQ(open_fixture("zoltres", name), 0);
        z = kiv_rux_zolt_new(core);
        kiv_rux_zolt_openrux(z, rux);
        kiv_fnt_zolt_attach(z);
    }

    // A raised error is recorded as a test failure and -999 comes back, so the test goes on. As a
    // list length, -999 makes the callers' loops run zero times. The path goes in as an argument
    // of "%s", so a percent sign in it is not taken as a format.
    double num(const std::string &path)
    {
        double v = -999;
        int e = raised([&] { v = kiv_rux_zolt_getnum(z, "%s", path.c_str()); });
        EXPECT_EQ(e, 0) << path << ": " << kiv_pdc_get_errmsg(core);
        return v;
    }
    // Counterpart of num() for text; "<error>" keeps a failed query apart from an empty string.
    std::string str(const std::string &path)
    {
        std::string s = "<error>";
        int e = raised([&] { s = kiv_rux_zolt_getstr(z, "%s", path.c_str()); });
        EXPECT_EQ(e, 0) << path << ": " << kiv_pdc_get_errmsg(core);
        return s;
    }
    // For queries that are expected to fail: gives the number of the raised error, 0 if there was
    // none, and records no failure itself. It asks with getnum whatever the kind of the key, as
    // only the error counts.
    int error_of(const std::string &path)
    {
        return raised([&] { kiv_rux_zolt_getnum(z, "%s", path.c_str()); });
    }

    // The values of key for every entry of a list ("colorspaces", "pages[1]/fonts"), sorted.
    std::vector<std::string> all(const std::string &list, const char *key)
    {
        // Sorting makes the result independent of the order in the list. Duplicates stay, so
        // {"Form", "Form"} also says that there are two entries.
        std::vector<std::string> v;
        const int n = static_cast<int>(num("length:" + list));
        for (int i = 0; i < n; ++i)
            v.push_back(str(list + "[" + std::to_string(i) + "]/" + key));
        std::sort(v.begin(), v.end());
        return v;
    }

    // The document-level index of the first record of the list whose key has value, or -1.
    int find(const std::string &list, const char *key, const std::string &value)
    {
        // Every entry up to the match must have the key, because str() records a failure where it
        // is missing.
        const int n = static_cast<int>(num("length:" + list));
        for (int i = 0; i < n; ++i)
            if (str(list + "[" + std::to_string(i) + "]/" + key) == value)
                return i;
        return -1;
    }

    // Moves the reading position of rux as a side effect: get_loc reports the place goto_obj has
    // just gone to, so the two calls cannot be swapped.
    rux_fileloc object_loc(int obj)
    {
        rux_fileloc l{};
        kiv_rux_src_goto_obj(rux, obj);
        kiv_rux_src_get_loc(rux, &l);
        return l;
    }

    // Owned by the fixture. A test that replaces it must delete the old context first, as
    // TearDown() releases only the last one.
    zolt_context *z = nullptr;
};

using names = std::vector<std::string>;

TEST_F(ZoltRes, KindsAtDocumentAndPageLevel)
{
    load("resources.pdf");
    struct row {
        const char *list;
        const char *key;
        names want;
    } rows[] = {
        // the same Helvetica on pages 1 and 2 (two names) is one record
        {"fonts", "fullname", {"ABCDEF+Times-Roman", "Courier", "Helvetica"}},
        // the form's and the tiling pattern's fonts count for the page
        {"pages[0]/fonts", "fullname", {"ABCDEF+Times-Roman", "Courier", "Helvetica"}},
        {"pages[1]/fonts", "fullname", {"ABCDEF+Times-Roman", "Helvetica"}},
        // a form without /Resources reads the page's; /F7 is not there: the last sorted name (F3)
        {"pages[2]/fonts", "fullname", {"ABCDEF+Times-Roman", "Courier"}},
        {"fonts", "name", {"Courier", "Helvetica", "Times-Roman"}},
        {"pages[0]/colorspaces",
         "name",
         {"DeviceCMYK", "DeviceGray", "DeviceRGB", "ICCBased", "Indexed", "Separation"}},
        {"pages[1]/colorspaces", "name", {"DeviceCMYK", "DeviceGray", "DeviceN"}},
        {"pages[2]/colorspaces", "name", {"DeviceGray"}},
        {"pages[0]/images", "Subtype", {"Image", "Image"}},
        {"pages[1]/images", "Subtype", {}},
        {"pages[0]/templates", "Subtype", {"Form"}},
        {"pages[1]/templates", "Subtype", {"Form"}},
        {"pages[2]/templates", "Subtype", {"Form", "Form"}},
        {"templates", "Subtype", {"Form", "Form", "Form"}},
        {"pages[0]/extgstates", "Type", {"ExtGState"}},
        {"pages[0]/properties", "Name", {"Layer"}},
        {"pages[0]/shadings", "Function/FunctionType", {"2"}},
        {"pages[0]/patterns", "PatternType", {"1", "2"}},
        {"pages[2]/patterns", "PatternType", {}},
    };
    // The values are sorted before the comparison, so each want list must be written in sorted
    // order. An empty want needs the length query to answer 0 for a kind the page does not use,
    // since an error would fail in num(). The three pages list 1 + 1 + 2 forms but the document
    // only 3: a form used on two pages is one record.
    for (const row &r : rows) {
        names got;
        const int n = static_cast<int>(num(std::string("length:") + r.list));
        for (int i = 0; i < n; ++i) {
            const std::string p = std::string(r.list) + "[" + std::to_string(i) + "]/" + r.key;
            // "type:" tells whether to read the value as number or text. Numbers go through int
            // first: PatternType 2 becomes "2", where std::to_string of the double would give
            // "2.000000" and miss the wanted text.
            int type = static_cast<int>(num("type:" + p));
            got.push_back(type == zolt_number ? std::to_string(static_cast<int>(num(p))) : str(p));
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, r.want) << r.list << "/" << r.key;
    }
    EXPECT_EQ(num("length:colorspaces"), 8);
    EXPECT_EQ(str("type:fonts"), "array");
    // Three fonts have the indexes 0 to 2, so 3 is the first one out of range, here and in the
    // list of the page.
    EXPECT_EQ(error_of("fonts[3]/name"), 4506);
    EXPECT_EQ(error_of("pages[0]/fonts[3]/name"), 4506);
}

// Keys worked out by zolt (baseid, alternateid, colorspaceid, components, bpc, filterinfo) next to
// keys read from the PDF object. The ids are indexes into the document's colorspaces list, also
// when asked of a page's resource, so they can be put straight into a new "colorspaces[id]" path.
TEST_F(ZoltRes, PseudoKeys)
{
    load("resources.pdf");
    const int indexed = find("colorspaces", "name", "Indexed");
    ASSERT_GE(indexed, 0);
    const std::string ix = "colorspaces[" + std::to_string(indexed) + "]";
    const int base = static_cast<int>(num(ix + "/baseid"));
    EXPECT_EQ(str("colorspaces[" + std::to_string(base) + "]/name"), "DeviceRGB");
    // An Indexed array is [/Indexed base hival lookup], so element 2 is the highest index: 1 means
    // a palette of two colours.
    EXPECT_EQ(num(ix + "/csarray[2]"), 1);
    // An Indexed space has a base but no alternate; the key raises an error instead of giving some
    // default number.
    EXPECT_EQ(error_of(ix + "/alternateid"), 4506);
    // a Separation whose ICCBased alternate is used nowhere else
    const std::string sep =
        "colorspaces[" + std::to_string(find("colorspaces", "name", "Separation")) + "]";
    EXPECT_EQ(str(sep + "/colorantname"), "Spot");
    const std::string icc =
        "colorspaces[" + std::to_string(static_cast<int>(num(sep + "/alternateid"))) + "]";
    EXPECT_EQ(str(icc + "/name"), "ICCBased");
    EXPECT_EQ(num(icc + "/components"), 4);
    EXPECT_EQ(num(icc + "/alternateonly"), 1);
    EXPECT_EQ(num(sep + "/alternateonly"), 0);
    // DeviceN: its alternate DeviceCMYK is also used by k
    const std::string dn =
        "colorspaces[" + std::to_string(find("colorspaces", "name", "DeviceN")) + "]";
    // Two colorants, counted from 0 in colorantnames: [1] is the second and last.
    EXPECT_EQ(num(dn + "/components"), 2);
    EXPECT_EQ(str(dn + "/colorantnames[1]"), "Magenta");
    const std::string alt =
        "colorspaces[" + std::to_string(static_cast<int>(num(dn + "/alternateid"))) + "]";
    EXPECT_EQ(str(alt + "/name"), "DeviceCMYK");
    EXPECT_EQ(num(alt + "/alternateonly"), 0);
    // [/CalCMYK << >>] of the shading reads as DeviceCMYK with four components
    const std::string sh =
        "colorspaces[" + std::to_string(static_cast<int>(num("shadings[0]/colorspaceid"))) + "]";
    EXPECT_EQ(str(sh + "/name"), "DeviceCMYK");
    EXPECT_EQ(num(sh + "/components"), 4);
    EXPECT_EQ(str(sh + "/csarray[0]"), "CalCMYK");
    // the image mask: 1 bit, device gray
    int im_mask = -1, im_dct = -1;
    // The conditional picks the variable that receives i. If both images were of one kind, the
    // other variable would stay -1 and the assertions below would stop the test. ImageMask has to
    // answer for both images, since num() fails on an error.
    for (int i = 0; i < 2; ++i)
        (num("images[" + std::to_string(i) + "]/ImageMask") != 0 ? im_mask : im_dct) = i;
    ASSERT_GE(im_mask, 0);
    ASSERT_GE(im_dct, 0);
    const std::string m = "images[" + std::to_string(im_mask) + "]";
    EXPECT_EQ(num(m + "/bpc"), 1);
    EXPECT_EQ(
        str("colorspaces[" + std::to_string(static_cast<int>(num(m + "/colorspaceid"))) + "]/name"),
        "DeviceGray");
    // The mask gives an error for filterinfo and for BPC, which is read from the object, although
    // the derived bpc above answers 1.
    EXPECT_EQ(error_of(m + "/filterinfo"), 4506);
    EXPECT_EQ(error_of(m + "/BPC"), 4506);
    // [/AHx /DCT]: DCTDecode is the main filter; abbreviated and long keys alike
    const std::string d = "images[" + std::to_string(im_dct) + "]";
    EXPECT_EQ(str(d + "/filterinfo/name"), "DCTDecode");
    EXPECT_EQ(num(d + "/filterinfo/supported"), 1);
    EXPECT_EQ(num(d + "/filterinfo/decodeparms/ColorTransform"), 0);
    // Filter gives the name as written in the file, DCT, while filterinfo/name gives the long
    // form. F reaches the same array, and DP runs parallel to it: DP[1] belongs to Filter[1].
    EXPECT_EQ(str(d + "/Filter[1]"), "DCT");
    EXPECT_EQ(str(d + "/F[0]"), "AHx");
    EXPECT_EQ(num(d + "/DP[1]/ColorTransform"), 0);
    for (const char *k : {"Width", "W"})
        EXPECT_EQ(num(d + "/" + k), 3) << k;
    for (const char *k : {"Height", "H"})
        EXPECT_EQ(num(d + "/" + k), 5) << k;
    for (const char *k : {"BitsPerComponent", "BPC", "bpc"})
        EXPECT_EQ(num(d + "/" + k), 8) << k;
    EXPECT_EQ(num(d + "/Interpolate"), 1);
    EXPECT_EQ(num(d + "/I"), 1);
    EXPECT_EQ(num(d + "/ImageMask"), 0);
    EXPECT_EQ(str(d + "/CS"), "DeviceRGB");
    // 0 is the answer for an image that takes no part in a merge; ImageRegistry shows the other
    // values.
    EXPECT_EQ(num(d + "/mergetype"), 0);
    // fonts: the descriptor's metrics, the name without subset prefix
    const std::string t = "fonts[" + std::to_string(find("fonts", "name", "Times-Roman")) + "]";
    EXPECT_EQ(str(t + "/fullname"), "ABCDEF+Times-Roman");
    EXPECT_EQ(num(t + "/ascender"), 683);
    EXPECT_EQ(num(t + "/capheight"), 662);
    EXPECT_EQ(num(t + "/descender"), -217);
    EXPECT_EQ(num(t + "/xheight"), 450);
    // A subset prefix and a FontDescriptor do not make a font count as embedded.
    EXPECT_EQ(num(t + "/embedded"), 0);
    EXPECT_EQ(num(t + "/vertical"), 0);
    EXPECT_EQ(str(t + "/type"), "Type 1");
    EXPECT_EQ(str(t + "/Subtype"), "Type1");
    EXPECT_EQ(num(t + "/FontDescriptor/StemV"), 84);
    const std::string h = "fonts[" + std::to_string(find("fonts", "name", "Helvetica")) + "]";
    EXPECT_EQ(num(h + "/ascender"), 718);
    // other kinds read their objects
    EXPECT_EQ(num("extgstates[0]/LW"), 2);
    EXPECT_EQ(str("properties[0]/Type"), "OCG");
}

TEST_F(ZoltRes, UnknownNamesAndSelfDrawingFormsAreLoggedAndTheWalkGoesOn)
{
    load("resources.pdf");
    char tmpl[] = "/tmp/kivzoltresXXXXXX";
    // mkdtemp() replaces the X characters in place, which is why tmpl is a writable array and not
    // a pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/log.txt";
    const std::string opts = "header=false filename={" + path + "} classes {warning=1 rux=1}";
    // Logging has to be on before the first query: the messages looked for below come up while
    // that query walks the pages.
    ASSERT_EQ(raised([&] { kiv_pdc_set_logg_options(core, opts.c_str()); }), 0);
    // page 3: Fm3 draws itself until the nesting limit, then /F7 takes F3
    EXPECT_EQ(all("pages[2]/fonts", "fullname"), (names{"ABCDEF+Times-Roman", "Courier"}));
    // later queries are answered
    EXPECT_EQ(num("length:fonts"), 3);
    // The log is closed before its file is read, and the file is removed before rmdir(), which
    // only takes an empty directory. The checks come last and work on the copy in memory.
    kiv_pdc_delete_logg(core);
    std::string log = kivtest::PdfTest::slurp(path);
    remove(path.c_str());
    rmdir(tmpl);
    EXPECT_NE(log.find("Requested resource 'F7' not found"), std::string::npos) << log;
    EXPECT_NE(log.find("limit 'environments' exceeded"), std::string::npos) << log;
}

TEST_F(ZoltRes, PagesWithoutResourcesOrWithUndecodableContent)
{
    load("no_resources.pdf");
    // page 1: Tf and Do find no /Resources (6350, a warning each); page 2 cannot be decoded
    EXPECT_EQ(num("length:pages[0]/fonts"), 0);
    EXPECT_EQ(num("length:pages[1]/fonts"), 0);
    EXPECT_EQ(num("length:pages[2]/fonts"), 1);
    EXPECT_EQ(str("fonts[0]/fullname"), "Helvetica");
    EXPECT_EQ(num("length:fonts"), 1);
    // the text shown before rg is painted in the default gray
    EXPECT_EQ(all("pages[0]/colorspaces", "name"), (names{"DeviceGray", "DeviceRGB"}));
}

// Runs the content of every page through the content pages, feeding each instruction to zolt as
// the engine does; forms are entered after a Do answered 0 unless skip_forms.
void feed(rux_context *rux, zolt_context *z, int npages, bool skip_forms)
{
    for (int n = 1; n <= npages; ++n) {
        const rux_page *record = kiv_rux_get_page(rux, n);
        ASSERT_NE(record, nullptr);
        // The deleter releases the page at the end of each pass and also when an ASSERT returns
        // early.
        std::unique_ptr<pdp_page, void (*)(pdp_page *)> page(kiv_pdp_page_new(rux, record),
                                                             kiv_pdp_page_delete);
        ASSERT_NE(page, nullptr);
        for (;;) {
            const int op = kiv_pdp_page_get_instr(page.get());
            // Zolt sees each instruction before anything else happens to it, including
            // pdp_tok_eod, so it also learns of the end of the page. An answer of 1 ends the page
            // early.
            const int answer = kiv_zolt_eval_instr(z, page.get(), n, op);
            if (answer == 1 || op == pdp_tok_eod)
                break;
            rux_fileloc loc;
            // After entering, get_instr delivers the instructions of the form. With skip_forms
            // zolt has still been given the Do, but nothing from inside the form follows. loc is
            // only filled because the call wants a place for it.
            if (op == pdp_tok_Do && !skip_forms)
                kiv_pdp_page_enter_xobj(page.get(), &loc);
        }
    }
}

// Longer lists than a page's short list: each resource once, in the order of first use, on
// the page itself and through a form.
TEST_F(ZoltRes, LongPageListsKeepTheOrderOfFirstUse)
{
    load("many_resources.pdf");
    std::vector<int> want;
    for (int i = 1; i <= 40; ++i)
        want.push_back(i);
    for (const char *list : {"pages[0]/fonts", "pages[1]/fonts", "fonts"}) {
        // Collected without all(), whose sorting would hide the order under test. FirstChar serves
        // as the mark of each font: the fixture's fonts carry 1 to 40 in the order of use. The
        // document list must hold 40 too, not 80, though both pages use them.
        std::vector<int> got;
        const int n = static_cast<int>(num(std::string("length:") + list));
        for (int i = 0; i < n; ++i)
            got.push_back(
                static_cast<int>(num(std::string(list) + "[" + std::to_string(i) + "]/FirstChar")));
        EXPECT_EQ(got, want) << list;
    }
    EXPECT_EQ(num("length:pages[0]/extgstates"), 3);
    EXPECT_EQ(num("length:pages[1]/extgstates"), 0);
    // Page 2 has its 40 fonts through this single form.
    EXPECT_EQ(num("length:pages[1]/templates"), 1);
    EXPECT_EQ(error_of("pages[0]/fonts[40]/FirstChar"), 4506);
}

TEST_F(ZoltRes, FeedingGivesThePageListsOfTheWalk)
{
    load("resources.pdf");
    // feed() builds content pages on rux, which need this context first; TearDown() deletes it.
    kiv_pdp_pctx_new(rux);
    ASSERT_EQ(raised([&] { feed(rux, z, 3, false); }), 0) << kiv_pdc_get_errmsg(core);
    // Holds copies of the fed results as strings, because the context they came from is deleted
    // before the comparison.
    std::map<std::string, names> fed;
    const char *lists[] = {"fonts", "colorspaces", "templates", "images"};
    for (int p = 0; p < 3; ++p)
        for (const char *l : lists) {
            const std::string list = "pages[" + std::to_string(p) + "]/" + l;
            // Colour spaces and fonts are told apart by name, forms and images by Subtype.
            // Comparing with std::string compares the text; two plain char pointers would compare
            // addresses.
            fed[list] =
                all(list, l == std::string("templates") || l == std::string("images") ? "Subtype"
                                                                                      : "name");
        }
    // the same document walked on demand by a fresh context
    kiv_rux_zolt_delete(z);
    z = kiv_rux_zolt_new(core);
    kiv_rux_zolt_openrux(z, rux);
    kiv_fnt_zolt_attach(z);
    // feeding enters no tiling pattern: the pattern's Courier is missing from page 1 then
    EXPECT_EQ(fed["pages[0]/fonts"], (names{"Helvetica", "Times-Roman"}));
    // The one list where both ways differ is taken out, which leaves 11 of the 12 to be equal; the
    // walk's answer for it is checked at the end.
    fed.erase("pages[0]/fonts");
    for (const auto &[list, want] : fed) {
        const std::string key =
            list.find("templates") != std::string::npos || list.find("images") != std::string::npos
                ? "Subtype"
                : "name";
        EXPECT_EQ(all(list, key.c_str()), want) << list;
    }
    EXPECT_EQ(all("pages[0]/fonts", "name"), (names{"Courier", "Helvetica", "Times-Roman"}));
}

TEST_F(ZoltRes, AFormNeverEnteredLeavesNoFrameBehind)
{
    load("resources.pdf");
    kiv_pdp_pctx_new(rux);
    // the forms of page 3 are not entered: /F7 after them belongs to the page itself
    ASSERT_EQ(raised([&] { feed(rux, z, 3, true); }), 0) << kiv_pdc_get_errmsg(core);
    // With the forms entered this list also holds Courier, as the walk shows. A frame left open by
    // the Do would look up /F7 in the wrong resources.
    EXPECT_EQ(all("pages[2]/fonts", "fullname"), names{"ABCDEF+Times-Roman"});
    // The Do alone is enough to list a form.
    EXPECT_EQ(all("pages[2]/templates", "Subtype"), (names{"Form", "Form"}));
}

TEST_F(ZoltRes, ImageRegistry)
{
    load("resources.pdf");
    ASSERT_EQ(num("length:images"), 2);
    // Takes the colour space of whichever image is the mask, which is DeviceGray, to serve as an
    // override that can be told from the model's.
    const int gray = static_cast<int>(num(
        "images[" + std::to_string(num("images[0]/ImageMask") != 0 ? 0 : 1) + "]/colorspaceid"));
    // Height 5, width 7, made of images 1 and 0 in that order. The first component is the model:
    // with an override of -1 the new image takes over its colour space and bpc.
    zolt_img_desc desc{5, 7, {1, 0}, {11, 12, 13}, -1, -1};
    int a = -1, b = -1, c = -1, d = -1;
    ASSERT_EQ(raised([&] {
                  a = kiv_rux_zolt_register_img(z, &desc);
                  b = kiv_rux_zolt_register_img(z, &desc);
                  desc.height = 6;
                  desc.cs_override = gray;
                  desc.bpc_override = 4;
                  c = kiv_rux_zolt_register_img(z, &desc);
                  desc.components = {0, 1};
                  d = kiv_rux_zolt_register_img(z, &desc);
              }),
              0)
        << kiv_pdc_get_errmsg(core);
    // The document's own images hold 0 and 1, so the first registered one gets 2. An equal
    // description returns the number already given; a change of size, overrides or component order
    // makes a new image.
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(d, 4); // other components in another order
    EXPECT_EQ(num("images[2]/mergetype"), 1);
    // Registering also changes the components: image 0 answered 0 before and now answers 2, the
    // merged image itself 1.
    EXPECT_EQ(num("images[0]/mergetype"), 2);
    EXPECT_EQ(num("images[2]/Height"), 5);
    EXPECT_EQ(num("images[2]/Width"), 7);
    zolt_img_info info{};
    kiv_rux_zolt_get_ip_img(z, a, &info);
    EXPECT_EQ(info.components, (std::vector<int>{1, 0}));
    EXPECT_EQ(info.words[2], 13);
    const int model_cs = static_cast<int>(num("images[1]/colorspaceid"));
    const int model_bpc = static_cast<int>(num("images[1]/bpc"));
    EXPECT_EQ(info.cs, model_cs);
    EXPECT_EQ(info.cs_before, model_cs);
    EXPECT_EQ(info.bpc, model_bpc);
    kiv_rux_zolt_get_ip_img(z, c, &info);
    EXPECT_EQ(info.cs, gray);
    EXPECT_EQ(info.bpc, 4);
    // The _before values keep what the model has, while cs and bpc carry the overrides.
    EXPECT_EQ(info.cs_before, model_cs);
    EXPECT_EQ(info.bpc_before, model_bpc);
    EXPECT_EQ(num("images[3]/colorspaceid"), gray);
    kiv_rux_zolt_set_imgtype(z, 0, 4);
    EXPECT_EQ(num("images[0]/mergetype"), 0);
    // Five images exist by now, 0 to 4, so 99 names none and raises an error.
    EXPECT_EQ(raised([&] { kiv_rux_zolt_get_ip_img(z, 99, &info); }), 1926);
}

TEST_F(ZoltRes, FontNumbersOfThePagesAreIndexesOfTheFontsList)
{
    load("resources.pdf");
    fnt_pdffont ctx{};
    kiv_fnt_init_pdffont(core, &ctx);
    // Cleans up ctx when the test ends, also after a failed ASSERT. Declared before paths and
    // fonts, it is destroyed after them, so ctx outlives its users.
    struct end {
        fnt_pdffont *c;
        ~end() { kiv_fnt_cleanup_pdffont(c, 0); }
    } e{&ctx};
    fnt_zoltquery paths(z);
    // -2 differs from the -1 of find(), so a number that was never set cannot pass for a match
    // below.
    int times = -2, courier = -2;
    {
        // The inner block ends fonts before the queries: the numbers must live on in z, not in
        // this object.
        fnt_pagefonts fonts(rux, ctx, &paths);
        // Times first: the page fonts would number it 0 by first use
        ASSERT_EQ(raised([&] {
                      fonts.find_font(object_loc(12), &times);
                      fonts.find_font(object_loc(11), &courier);
                  }),
                  0)
            << kiv_pdc_get_errmsg(core);
    }
    ASSERT_GE(times, 0);
    EXPECT_EQ(str("fonts[" + std::to_string(times) + "]/fullname"), "ABCDEF+Times-Roman");
    EXPECT_EQ(str("fonts[" + std::to_string(courier) + "]/fullname"), "Courier");
    // the walk keeps the numbers already given
    EXPECT_EQ(num("length:fonts"), 3);
    EXPECT_EQ(find("fonts", "fullname", "ABCDEF+Times-Roman"), times);
    EXPECT_EQ(find("fonts", "fullname", "Courier"), courier);
}

} // namespace
