// Host fonts: the name rules, the lookup steps against a host made up by the test, and real
// lookups through fontconfig checked against fontconfig's own command line.
#include "../../../tests/run_command.h"
#include "../../pdcore/tests/core_fixture.h"
#include "ft_hostfont.h"
#include "pc_util.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// Style is a sum: bold adds 1 and italic 2, so "Arial-Bold-Italic" and "Arial-BoldItalic" both
// give 3 while their part counts differ. A style word counts wherever it stands, and the remaining
// parts are joined with one blank: "Foo-Bar-Bold" becomes "Foo Bar" with style 1. A name made of
// style words only leaves an empty family.
TEST(HostFontName, SplitsStyleWordsOffTheFamily)
{
    struct row {
        const char *name;
        int parts;
        const char *family;
        int style;
    };
    const row rows[] = {
        {"Arial", 1, "Arial", 0},
        {"Arial-BoldItalic", 2, "Arial", 3},
        {"Arial-Bold-Italic", 3, "Arial", 3},
        {"arial-bold-ITALIC", 3, "arial", 3},
        {"Foo-Bar-Bold", 3, "Foo Bar", 1},
        {"Bold-Foo", 2, "Foo", 1},
        {"Foo--Italic", 2, "Foo", 2},          // a run of "-" is one separator
        {"Foo - Bold - Bar", 3, "Foo Bar", 1}, // parts are trimmed
        {"Foo-Regular", 2, "Foo Regular", 0},  // not a style word: stays in the family
        {"Foo-BoldOblique", 2, "Foo BoldOblique", 0},
        {"-Bold", 1, "-Bold", 0}, // one part: the name stands
        {"Bold-Italic", 2, "", 3},
        {"", 0, "", 0},
    };
    pdc_core *core =
        kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
    ASSERT_NE(core, nullptr);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Start values that no row expects, so a call that leaves an output unwritten fails even
        // in the row for the empty name, which wants "" and 0.
        std::string family = "unset";
        int style = -1;
        EXPECT_EQ(kiv_fnt_split_hostfont_name(core, r.name, &family, &style), r.parts);
        EXPECT_EQ(family, r.family);
        EXPECT_EQ(style, r.style);
    }
    kiv_pdc_delete_core(core);
}

// A host whose fonts are files the test writes.
class test_hosts : public fnt_hostfont_service
{
  public:
    // Matches family and style exactly and never falls back to another style, so each answer
    // depends only on what the test put in the map. The request is recorded before the search, so
    // misses show up in the list too.
    int find(pdc_core *, const std::string &family, int style,
             fnt_hostfont_face *face) const override
    {
        asked.push_back(family + "/" + std::to_string(style));
        auto it = faces.find(family + "/" + std::to_string(style));
        if (it == faces.end())
            return FNT_HOST_NOFAMILY;
        face->file = it->second;
        // An arbitrary id; the rows below check that it arrives in the font's hostfontid.
        face->id = 7;
        return 0;
    }
    std::map<std::string, std::string> faces; // "family/style" -> file
    // Requests in the order they came; mutable because find() is const.
    mutable std::vector<std::string> asked;
};

class HostFont : public kivtest::CoreTest
{
  protected:
    void SetUp() override
    {
        kivtest::CoreTest::SetUp();
        kiv_fnt_register_errtab(core);
        kiv_fnt_init_font(core, &font);
        // mkdtemp writes the final name over the six X's in place, so it needs a buffer of its
        // own, and dir is taken from that buffer only after the call has succeeded.
        std::string tmpl = (std::filesystem::temp_directory_path() / "kivhostXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    // The font goes before the core it was set up with. The files go last, through the overload
    // that reports errors in ec, so a failed removal does not throw out of the teardown.
    void TearDown() override
    {
        kiv_fnt_cleanup_font(&font);
        kivtest::CoreTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string put(const std::string &name, const std::string &bytes)
    {
        std::string p = dir + "/" + name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // bytes are on disk before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Empties the font between lookups. Without it, a row that expects null or 0 would see the
    // family, image or lengths of the row before.
    void fresh()
    {
        kiv_fnt_cleanup_font(&font);
        kiv_fnt_init_font(core, &font);
    }

    fnt_font font;
    std::string dir;
};

// An sfnt header with n tables, padded to len bytes.
std::string sfnt(const char *tag, size_t len)
{
    // Takes exactly four bytes, since a tag such as 00 01 00 00 holds zero bytes and would end
    // early as a C string.
    std::string s(tag, 4);
    // The table count is always three, written high byte first as 00 03. Tag and this part make 12
    // bytes; everything after is 'x' filler, so no table entry is meaningful.
    s += std::string("\0\x03\0\0\0\0\0\0", 8);
    s.resize(len, 'x');
    return s;
}

TEST_F(HostFont, StepsAgainstAMadeUpHost)
{
    test_hosts host;
    host.faces["Plain/0"] = put("plain.ttf", sfnt(std::string("\0\1\0\0", 4).c_str(), 200));
    host.faces["Fam/3"] = put("fam-bi.otf", sfnt("OTTO", 300));
    host.faces["Apple/0"] = put("apple.ttf", sfnt("true", 100));
    // 8 header bytes and 100 of filler give the image length of 108 expected below. The next
    // collection differs only in its version bytes, 3 in place of 1, and is refused for that.
    host.faces["Coll/0"] = put("coll.ttc", std::string("ttcf\0\1\0\0", 8) + std::string(100, 'c'));
    host.faces["OldColl/0"] =
        put("old.ttc", std::string("ttcf\0\3\0\0", 8) + std::string(100, 'c'));
    host.faces["Tiny/0"] = put("tiny.ttf", sfnt(std::string("\0\1\0\0", 4).c_str(), 44));
    // 6 bytes of segment header and 18 of text make the 24 expected as hostdatalen.
    host.faces["Pfb/1"] = put("t1.pfb", std::string("\x80\x01\x10\0\0\0%!PS-AdobeFont-1.0", 24));
    host.faces["Pfa/0"] = put("t1.pfa", "%!PS-AdobeFont-1.0: Foo 001.000\n");
    host.faces["Woff/0"] = put("w.woff", sfnt("wOFF", 100));
    host.faces["Bitmap/0"] = put("b.pcf", std::string("\1fcp\0\0\0\0", 8));
    host.faces["Short/0"] = put("short", "ab");
    host.faces["Empty/0"] = put("empty", "");
    host.faces["Gone/0"] = dir + "/no-such-file";
    // A path that exists but is no regular file; it must end like the missing file above, as not
    // found.
    host.faces["Dir/0"] = dir;

    struct row {
        const char *name;
        // Changes only how a miss is returned: -1 when 0, 0 when 1. An unsupported format gives 0
        // even when the font is not required.
        int required;
        int result;
        int errnum;      // message set, 0 for none
        const char *msg; // part of the message, or null
        int type;
        const char *filetype;
        const char *family; // hostfamily, null when not found
        int style;
        // At most one of the two lengths is set: sfnt files fill the image, the two Type 1 files
        // fill the host data instead.
        int imagelen;
        int hostdatalen;
    };
    // "Tiny" is a case of its own: the file is found and its 44 bytes are loaded, so family and
    // image are set, yet the result is that of a miss and no message is left. In the unsupported
    // rows the tag is shown as four characters, with a dot for each unprintable or absent byte:
    // "ab" reads 'ab..'.
    const row rows[] = {
        {"Plain", 0, 1, 0, nullptr, 3, "TTF", "Plain", 0, 200, 0},
        {"Fam-BoldItalic", 0, 1, 0, nullptr, 3, "OTF", "Fam", 3, 300, 0},
        {"Fam-italic-BOLD", 1, 1, 0, nullptr, 3, "OTF", "Fam", 3, 300, 0},
        {"Apple", 0, 1, 0, nullptr, 3, "TTF", "Apple", 0, 100, 0},
        {"Coll", 0, 1, 0, nullptr, 3, "TTF", "Coll", 0, 108, 0},
        {"Pfb-Bold", 0, 1, 0, nullptr, 1, "", "Pfb", 1, 0, 24},
        {"Pfa", 0, 1, 0, nullptr, 1, "", "Pfa", 0, 0, 32},
        {"Tiny", 0, -1, 0, nullptr, 3, "", "Tiny", 0, 44, 0},
        {"Tiny", 1, 0, 0, nullptr, 3, "", "Tiny", 0, 44, 0},
        {"Missing", 0, -1, 7002, "Host font not found", 0, "", nullptr, 0, 0, 0},
        {"Missing", 1, 0, 7002, "Host font not found", 0, "", nullptr, 0, 0, 0},
        {"Missing-Bold", 0, -1, 7002, nullptr, 0, "", nullptr, 0, 0, 0},
        {"Gone", 0, -1, 7002, nullptr, 0, "", nullptr, 0, 0, 0},
        {"Dir", 1, 0, 7002, nullptr, 0, "", nullptr, 0, 0, 0},
        {"Woff", 0, 0, 7004, "Font format 'wOFF' not supported", 0, "", nullptr, 0, 0, 0},
        {"Bitmap", 0, 0, 7004, "Font format '.fcp' not supported", 0, "", nullptr, 0, 0, 0},
        {"OldColl", 0, 0, 7004, "Font format 'ttcf' not supported", 0, "", nullptr, 0, 0, 0},
        {"Short", 0, 0, 7004, "Font format 'ab..' not supported", 0, "", nullptr, 0, 0, 0},
        {"Empty", 0, 0, 7004, "Font format '....' not supported", 0, "", nullptr, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.required ? " required" : ""));
        fresh();
        // Clears the error of the row before, so an expected 0 means that this lookup set none.
        kiv_pdc_init_errnum(core);
        int result = kiv_fnt_get_hostfont_ext(&font, r.name, r.required, host);
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(kiv_pdc_get_errnum(core), r.errnum) << kiv_pdc_get_errmsg(core);
        if (r.msg != nullptr) {
            EXPECT_NE(strstr(kiv_pdc_get_errmsg(core), r.msg), nullptr) << kiv_pdc_get_errmsg(core);
        }
        EXPECT_EQ(font.ishostfont, r.family != nullptr ? 1 : 0);
        // EXPECT_STREQ takes two null pointers as equal, so a null in the row demands a null
        // hostfamily, not an empty one.
        EXPECT_STREQ(font.hostfamily, r.family);
        EXPECT_STREQ(font.filetype, r.filetype);
        EXPECT_EQ(font.imagelen, r.imagelen);
        EXPECT_EQ(font.hostdatalen, r.hostdatalen);
        EXPECT_EQ(font.image != nullptr, r.imagelen > 0);
        if (r.family != nullptr) {
            EXPECT_EQ(font.metrics.type, r.type);
            EXPECT_EQ(font.hoststyle, r.style);
            EXPECT_EQ(font.hostfontid, 7);
        }
        if (r.imagelen > 0) {
            EXPECT_TRUE(font.allocmask & FNT_OWN_IMAGE);
        }
    }

    // the name as it stands is asked first, with style 0; then the rebuilt family with its style
    host.asked.clear();
    fresh();
    kiv_fnt_get_hostfont_ext(&font, "Foo-Bar-Bold", 0, host);
    EXPECT_EQ(host.asked, (std::vector<std::string>{"Foo-Bar-Bold/0", "Foo Bar/1"}));
    host.asked.clear();
    kiv_fnt_get_hostfont_ext(&font, "Plain", 0, host);
    // A hit on the first question ends the lookup.
    EXPECT_EQ(host.asked, (std::vector<std::string>{"Plain/0"}));
}

// Drops, in this process, the capabilities by which root reads a file whatever its permissions.
bool drop_file_capabilities()
{
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface spreads the capabilities over two 32-bit words, so the kernel
    // reads and writes two of these structs.
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &head, data) != 0)
        return false;
    // The quotient picks the word and the remainder the bit: capabilities 1 and 2 both fall in
    // word 0, where the masks 0x2 and 0x4 are cleared. Only the effective set is changed, as that
    // is the one checked on file access.
    for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return syscall(SYS_capset, &head, data) == 0;
}

// A font file that cannot be read is not found. Root reads every file: as root the lookup runs in
// a child without the capabilities that allow it.
TEST_F(HostFont, UnreadableFileIsNotFound)
{
    test_hosts host;
    std::string p = put("locked.ttf", sfnt(std::string("\0\1\0\0", 4).c_str(), 100));
    chmod(p.c_str(), 0);
    host.faces["Locked/0"] = p;
    if (geteuid() != 0) {
        EXPECT_EQ(kiv_fnt_get_hostfont_ext(&font, "Locked", 0, host), -1);
        EXPECT_EQ(kiv_pdc_get_errnum(core), 7002);
        return;
    }
    // The child works on its own copies of core and font, and the parent keeps its capabilities
    // for later tests. Only the exit status comes back, hence a separate code for each failure.
    // The child leaves by _exit, so it never runs the teardown that would delete the directory
    // under the parent.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!drop_file_capabilities())
            _exit(10);
        // Proves the file is really closed to this process before the lookup is judged.
        const int fd = open(p.c_str(), O_RDONLY);
        if (fd >= 0)
            _exit(11);
        if (kiv_fnt_get_hostfont_ext(&font, "Locked", 0, host) != -1)
            _exit(12);
        _exit(kiv_pdc_get_errnum(core) == 7002 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    // 10: the capabilities stayed; 11: the file still opens; 12: found; 13: another error
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Files fontconfig's command line lists for a pattern.
std::vector<std::string> fc_files(const std::string &pattern)
{
    // The pattern is placed between single quotes, so it must not contain one. Error output is
    // dropped: if fc-list cannot run, the list is empty and callers treat the font as not
    // installed.
    kivtest::run_result r =
        kivtest::run_command("fc-list -f '%{file}\\n' '" + pattern + "' 2>/dev/null");
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// A file that cannot be opened gives an empty string, which cannot equal an image of more than 44
// bytes.
std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(HostFont, InstalledFontsThroughFontconfig)
{
    struct row {
        const char *name;
        // Asked independently of the code under test. Where it names fontformat=CFF, copies of the
        // same face in other formats are left out.
        const char *pattern; // what fc-list must list the file under
        int style;
        const char *filetype;
        // The family as spelled in the request: "DejaVuSans" stays without its blank though the
        // installed family has one.
        const char *family;
    };
    const row rows[] = {
        {"DejaVu Sans", "DejaVu Sans:style=Book", 0, "TTF", "DejaVu Sans"},
        {"DejaVuSans-Bold", "DejaVu Sans:style=Bold", 1, "TTF", "DejaVuSans"},
        {"DejaVu Serif-BoldItalic", "DejaVu Serif:style=Bold Italic", 3, "TTF", "DejaVu Serif"},
        {"Liberation Serif-BoldItalic", "Liberation Serif:style=Bold Italic", 3, "TTF",
         "Liberation Serif"},
        {"LiberationMono-Italic", "Liberation Mono:style=Italic", 2, "TTF", "LiberationMono"},
        {"Nimbus Sans-bold", "Nimbus Sans:style=Bold:fontformat=CFF", 1, "OTF", "Nimbus Sans"},
        {"C059-Italic", "C059:style=Italic:fontformat=CFF", 2, "OTF", "C059"},
    };
    int checked = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> want = fc_files(r.pattern);
        if (want.empty())
            continue; // not installed here
        fresh();
        ASSERT_EQ(kiv_fnt_get_hostfont(&font, r.name, 0), 1) << kiv_pdc_get_errmsg(core);
        ++checked;
        EXPECT_EQ(font.hoststyle, r.style);
        EXPECT_STREQ(font.filetype, r.filetype);
        EXPECT_STREQ(font.hostfamily, r.family);
        // Fatal, because the next statement builds a string from this pointer and length.
        ASSERT_GT(font.imagelen, 44);
        std::string image(reinterpret_cast<const char *>(font.image),
                          static_cast<size_t>(font.imagelen));
        // Several installed files may fit one pattern, so matching any of them is enough.
        bool same = false;
        for (const std::string &f : want)
            same = same || file_bytes(f) == image;
        EXPECT_TRUE(same) << "not the bytes of " << want[0];
    }
    if (checked == 0)
        KIV_SKIP_UNLESS_REQUIRED() << "fontconfig lists none of the test fonts";

    // a family fontconfig would only substitute is not found
    for (const char *name : {"Arial", "Times New Roman-Bold", "No Such Family Xyzzy",
                             "DejaVu Sans-Foo", "DejaVu Sans-Book"}) {
        SCOPED_TRACE(name);
        std::string fam = name;
        // Without a dash, find gives npos and the whole name is kept.
        fam = fam.substr(0, fam.find('-'));
        // The DejaVu names are tested even where that family is installed: "Foo" and "Book" are
        // not style words, so the family looked for is "DejaVu Sans Foo" or "DejaVu Sans Book",
        // which does not exist.
        if (!fc_files(fam).empty() && fam != "DejaVu Sans")
            continue; // really installed here
        fresh();
        EXPECT_EQ(kiv_fnt_get_hostfont(&font, name, 0), -1);
        EXPECT_EQ(kiv_pdc_get_errnum(core), 7002);
        EXPECT_EQ(font.ishostfont, 0);
        EXPECT_EQ(kiv_fnt_get_hostfont(&font, name, 1), 0);
    }
    // names fontconfig cannot take are not found either
    for (const char *name : {"\xff\xfe", "Bad\x01Name", ""}) {
        fresh();
        EXPECT_EQ(kiv_fnt_get_hostfont(&font, name, 0), -1);
    }
}

} // namespace
