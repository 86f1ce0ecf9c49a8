#include "file_fixture.h"
#include "pc_resource.h"
#include "resdir/pc_resource_dir.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// The build's own resource folder; empty when the build has none compiled in.
#ifdef KIV_DEFAULT_RESOURCE_DIR
constexpr const char *BUILD_RESOURCE_DIR = KIV_DEFAULT_RESOURCE_DIR;
#else
constexpr const char *BUILD_RESOURCE_DIR = "";
#endif

// Runs each test with HOME, KIVRESOURCEFILE and the working directory under its control.
class ResourceTest : public kivtest::FileTest
{
  protected:
    void SetUp() override
    {
        FileTest::SetUp();
        save("HOME");
        save("KIVRESOURCEFILE");
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldcwd = cwd;
        mkdir(path("home").c_str(), 0700);
        mkdir(path("work").c_str(), 0700);
        setenv("HOME", path("home").c_str(), 1);
        unsetenv("KIVRESOURCEFILE");
        ASSERT_EQ(chdir(path("work").c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(oldcwd.c_str()), 0);
        for (auto &[name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        FileTest::TearDown();
    }
    void save(const char *name)
    {
        const char *v = getenv(name);
        saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }

    // Contents of the searched file, or nullopt with the error number in err.
    std::optional<std::string> search(const char *name, int flags, std::string *found = nullptr)
    {
        char full[PDC_FILENAMELEN];
        pdc_file *f = kiv_pdc_fsearch_fopen(core, name, full, "CMap ", flags);
        err = kiv_pdc_get_errnum(core);
        if (f == nullptr)
            return std::nullopt;
        if (found)
            *found = full;
        size_t len = 0;
        const unsigned char *d = kiv_pdc_freadall(f, &len);
        std::string out(reinterpret_cast<const char *>(d), len);
        kiv_pdc_fclose(f);
        return out;
    }

    std::vector<std::string> entries(const char *category)
    {
        std::vector<std::string> out;
        for (int i = 1;; ++i) {
            std::string e = kiv_pdc_find_resource_nr(core, category, i);
            if (e.empty())
                return out;
            out.push_back(e);
        }
    }

    int err = 0;
    std::string oldcwd;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(ResourceTest, ResourceFileSections)
{
    std::string upr = put("conf/test.upr", "preamble line\n"
                                           "% comment\n"
                                           ".\n"
                                           "cmap\n"
                                           "UniKS-UTF16-H = /data/cmap/UniKS-UTF16-H\n"
                                           "Short=a.cmap\n"
                                           ".\n"
                                           "SearchPath\n" +
                                               path("res") +
                                               "\n"
                                               ".\n"
                                               "NoSuchCategory\n"
                                               "x=y\n"
                                               ".\n"
                                               "Encoding\n"
                                               "myenc=my\\\n"
                                               "enc.enc\n");
    setenv("KIVRESOURCEFILE", upr.c_str(), 1);
    EXPECT_STREQ(kiv_pdc_find_resource(core, "CMap", "UniKS-UTF16-H"), "/data/cmap/UniKS-UTF16-H");
    EXPECT_STREQ(kiv_pdc_find_resource(core, "CMap", "Short"), "a.cmap");
    EXPECT_STREQ(kiv_pdc_find_resource(core, "Encoding", "myenc"), "myenc.enc");
    EXPECT_EQ(kiv_pdc_find_resource(core, "CMap", "x"), nullptr);

    // defaults first (the build's own folder, /usr/local, then HOME, each root with its eight
    // directories), then the file's
    std::vector<std::string> sp = entries("SearchPath");
    std::vector<std::string> defaults;
    if (*BUILD_RESOURCE_DIR != 0)
        defaults.emplace_back(BUILD_RESOURCE_DIR);
    for (const std::string &root : {std::string("/usr/local"), path("home")})
        if (access(root.c_str(), X_OK) == 0)
            for (const char *tail :
                 {"", "/KIV", "/KIV/4.1", "/KIV/4.1/resource/cmap", "/KIV/4.1/resource/codelist",
                  "/KIV/4.1/resource/fonts", "/KIV/4.1/resource/glyphlst", "/KIV/4.1/resource/icc"})
                defaults.push_back(root + "/Zarvek" + tail);
    defaults.push_back(path("res"));
    EXPECT_EQ(sp, defaults);
}

TEST_F(ResourceTest, EntriesAddReplaceRemove)
{
    kiv_pdc_add_resource(core, "CMap", "A=1.cmap", nullptr);
    kiv_pdc_add_resource(core, "CMap", "B", "2.cmap");
    kiv_pdc_add_resource(core, "CMap", "A", "3.cmap"); // replaced in place
    EXPECT_EQ(entries("CMap"), (std::vector<std::string>{"A=3.cmap", "B=2.cmap"}));
    kiv_pdc_add_resource(core, "StandardOutputIntent", "FOGRA39", nullptr);
    EXPECT_STREQ(kiv_pdc_find_resource(core, "StandardOutputIntent", "FOGRA39"), "");

    struct row {
        const char *name;
        const char *value;
        int errnum;
    };
    const row rows[] = {
        {"NoEquals", nullptr, 1218}, {"a=b=c", nullptr, 1218}, {"Name=", nullptr, 1219},
        {"   =x", nullptr, 1219},    {"Name", "  ", 1219},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(raised([&] { kiv_pdc_add_resource(core, "CMap", r.name, r.value); }), r.errnum);
    }
    EXPECT_EQ(entries("CMap").size(), 2u);

    kiv_pdc_add_resource(core, "CMap", "", "");
    EXPECT_TRUE(entries("CMap").empty());
    EXPECT_EQ(kiv_pdc_find_resource(core, "CMap", "A"), nullptr);
    kiv_pdc_add_resource(core, "CMap", "C=4.cmap", nullptr); // the category still works
    EXPECT_EQ(entries("CMap"), (std::vector<std::string>{"C=4.cmap"}));
}

TEST_F(ResourceTest, MissingResourceFile)
{
    // neither KIVRESOURCEFILE nor kiv.upr in the working directory or HOME: the build's own is
    // read, nothing raised
    EXPECT_EQ(raised([&] { kiv_pdc_find_resource(core, "CMap", "x"); }), 0);
    std::vector<std::string> sp = entries("SearchPath");
    if (*BUILD_RESOURCE_DIR != 0) {
        EXPECT_NE(std::find(sp.begin(), sp.end(), KIV_DATA_DIR "/glyphlists"), sp.end());
    }

    kivtest::CoreTest::TearDown();
    kivtest::CoreTest::SetUp();
    setenv("KIVRESOURCEFILE", path("nowhere.upr").c_str(), 1);
    EXPECT_EQ(raised([&] { kiv_pdc_find_resource(core, "CMap", "x"); }), 1016);
    EXPECT_NE(strstr(kiv_pdc_get_errmsg(core), "UPR file"), nullptr);

    // kiv.upr in the working directory is the default resource file
    kivtest::CoreTest::TearDown();
    kivtest::CoreTest::SetUp();
    unsetenv("KIVRESOURCEFILE");
    put("work/kiv.upr", ".\nCMap\nx=found.cmap\n");
    EXPECT_STREQ(kiv_pdc_find_resource(core, "CMap", "x"), "found.cmap");
}

// The build's resource file is the last resort: found from any working directory without the
// environment, after the caller's own search paths, a user's kiv.upr and KIVRESOURCEFILE.
TEST_F(ResourceTest, BuildResourceFileIsTheDefault)
{
    if (*BUILD_RESOURCE_DIR == 0)
        GTEST_SKIP() << "no compiled-in resource folder";
    std::string found;
    ASSERT_TRUE(search("__afii1__builtin__.gl", PDC_FILE_DOCNAME, &found).has_value());
    EXPECT_EQ(found, KIV_DATA_DIR "/glyphlists/__afii1__builtin__.gl");
    if (access("/usr/share/poppler/cMap/Japan1/UniJIS-UCS2-H", R_OK) == 0) {
        EXPECT_TRUE(search("UniJIS-UCS2-H", PDC_FILE_DOCNAME, &found).has_value());
        EXPECT_EQ(found, "/usr/share/poppler/cMap/Japan1/UniJIS-UCS2-H");
    }

    // the folder holds the resource file only: the build's other files are not reachable
    EXPECT_EQ(search("CMakeCache.txt", PDC_FILE_DOCNAME), std::nullopt);
    EXPECT_EQ(search("build.ninja", PDC_FILE_DOCNAME), std::nullopt);

    // the caller's own search path comes first
    put("mine/__afii1__builtin__.gl", "mine");
    kiv_pdc_add_resource(core, "SearchPath", path("mine").c_str(), nullptr);
    EXPECT_EQ(search("__afii1__builtin__.gl", 0), "mine");

    // a user's kiv.upr below HOME is read instead of the build's
    kivtest::CoreTest::TearDown();
    kivtest::CoreTest::SetUp();
    put("home/Zarvek/kiv.upr", ".\nCMap\nx=home.cmap\n");
    EXPECT_STREQ(kiv_pdc_find_resource(core, "CMap", "x"), "home.cmap");
    EXPECT_EQ(search("__afii1__builtin__.gl", 0), std::nullopt);

    // and KIVRESOURCEFILE before either
    kivtest::CoreTest::TearDown();
    kivtest::CoreTest::SetUp();
    setenv("KIVRESOURCEFILE", put("env.upr", ".\nCMap\nx=env.cmap\n").c_str(), 1);
    EXPECT_STREQ(kiv_pdc_find_resource(core, "CMap", "x"), "env.cmap");
}

// The build tree's programs link the build's folder, not an installation's.
TEST_F(ResourceTest, BuildTreeLinksTheBuildsResourceFolder)
{
    EXPECT_STREQ(kiv_pdc_default_resource_dir(), BUILD_RESOURCE_DIR);
}

// Missing data is noted once per name, in order, up to the cap; the error state is untouched.
TEST_F(ResourceTest, MissingDataNotes)
{
    EXPECT_EQ(kiv_pdc_get_missing_data(core, 0), nullptr);
    kiv_pdc_note_missing_data(core, "CMap", "UniJIS-UCS2-H");
    kiv_pdc_note_missing_data(core, "CMap", "UniGB-UCS2-H");
    kiv_pdc_note_missing_data(core, "CMap", "UniJIS-UCS2-H");
    EXPECT_STREQ(kiv_pdc_get_missing_data(core, 0), "CMap 'UniJIS-UCS2-H'");
    EXPECT_STREQ(kiv_pdc_get_missing_data(core, 1), "CMap 'UniGB-UCS2-H'");
    EXPECT_EQ(kiv_pdc_get_missing_data(core, 2), nullptr);
    EXPECT_EQ(kiv_pdc_get_missing_data(core, -1), nullptr);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 0);
    for (int i = 0; i < 3 * PDC_MISSING_DATA_MAX; ++i)
        kiv_pdc_note_missing_data(core, "CMap", std::to_string(i).c_str());
    int n = 0;
    while (kiv_pdc_get_missing_data(core, n) != nullptr)
        ++n;
    EXPECT_EQ(n, PDC_MISSING_DATA_MAX);
    EXPECT_STREQ(kiv_pdc_get_missing_data(core, PDC_MISSING_DATA_MAX - 1), "CMap '13'");
}

TEST_F(ResourceTest, SearchOrderAcrossDirectories)
{
    put("A/both.txt", "from A");
    put("B/both.txt", "from B");
    put("A/onlya.txt", "only A");
    kiv_pdc_add_resource(core, "SearchPath", path("A").c_str(), nullptr);
    kiv_pdc_add_resource(core, "SearchPath", path("B").c_str(), nullptr);
    std::string found;
    EXPECT_EQ(search("both.txt", 0, &found), "from B"); // newest entry first
    EXPECT_EQ(found, path("B") + "/both.txt");
    EXPECT_EQ(search("onlya.txt", PDC_FILE_DOCNAME, &found), "only A");
    EXPECT_EQ(search("none.txt", 0), std::nullopt);
    EXPECT_EQ(err, 1016);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Couldn't open CMap file 'none.txt' for reading (file not found)");
    for (const char *bad : {"", ".", ".."}) {
        EXPECT_EQ(search(bad, 0), std::nullopt);
        EXPECT_EQ(err, 1008);
    }
}

TEST_F(ResourceTest, VirtualFiles)
{
    put("A/shadow.txt", "disk");
    put("work/shadow.txt", "disk in cwd");
    kiv_pdc_add_resource(core, "SearchPath", path("A").c_str(), nullptr);
    static const char data[] = "virtual";
    kiv_pdc__create_pvf(core, "shadow.txt", data, 7, nullptr);
    EXPECT_EQ(search("shadow.txt", 0), "virtual");
    EXPECT_EQ(search("shadow.txt", PDC_FILE_DOCNAME), "virtual");

    // a virtual file named after a SearchPath directory is found there
    std::string vname = path("A") + "/vonly.txt";
    kiv_pdc__create_pvf(core, vname.c_str(), "in A", 4, "copy");
    EXPECT_EQ(search("vonly.txt", PDC_FILE_DOCNAME), "in A");

    // an open file locks its virtual file
    char full[PDC_FILENAMELEN];
    pdc_file *f = kiv_pdc_fsearch_fopen(core, "shadow.txt", full, nullptr, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pdc_find_pvf(core, "shadow.txt", nullptr)->lockcount, 1);
    kiv_pdc_fclose(f);
    EXPECT_EQ(pdc_find_pvf(core, "shadow.txt", nullptr)->lockcount, 0);

    EXPECT_EQ(raised([&] { kiv_pdc__create_pvf(core, "shadow.txt", data, 7, nullptr); }), 1060);
    EXPECT_EQ(raised([&] { kiv_pdc__create_pvf(core, "e", data, 0, nullptr); }), 1260);
    EXPECT_EQ(raised([&] { kiv_pdc__create_pvf(core, "e", nullptr, 3, nullptr); }), 1260);
    EXPECT_EQ(raised([&] { kiv_pdc__create_pvf(core, "e", data, 3, "bogus"); }), 1400);

    // "copy" keeps the contents; "deletedata" hands the data to the core (freed with it)
    char mutable_data[] = "abc";
    kiv_pdc__create_pvf(core, "copied", mutable_data, 3, "copy=true");
    mutable_data[0] = 'X';
    EXPECT_EQ(search("copied", 0), "abc");
    auto *owned = static_cast<char *>(kiv_pdc_malloc(core, 3, "test"));
    memcpy(owned, "own", 3);
    kiv_pdc__create_pvf(core, "owned", owned, 3, "deletedata");
    EXPECT_EQ(search("owned", 0), "own");
}

TEST_F(ResourceTest, DocumentNamesArePlainNamesInTheSearchPath)
{
    put("A/plain.cmap", "ok");
    put("work/cwdonly.cmap", "cwd");
    mkdir(path("A/subdir").c_str(), 0700);
    ASSERT_EQ(mkfifo(path("A/pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink(path("A/pipe").c_str(), path("A/pipelink").c_str()), 0);
    kiv_pdc_add_resource(core, "SearchPath", path("A").c_str(), nullptr);
    std::string outside = put("secret", "secret");

    struct row {
        std::string name;
        int errnum;
    };
    const row refused[] = {
        {outside, 1008},     // absolute
        {"../secret", 1008}, // relative way out
        {"..", 1008},
        {"A/plain.cmap", 1008}, // separator
        {"A\\plain.cmap", 1008},
        {"\xEF\xBB\xBF/etc/passwd", 1008},
        {"cwdonly.cmap", 1016}, // never the name as passed
        {"pipe", 1017},         // FIFO: refused without blocking
        {"pipelink", 1017},
        {"subdir", 1028},
    };
    for (const row &r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(search(r.name.c_str(), PDC_FILE_DOCNAME), std::nullopt);
        EXPECT_EQ(err, r.errnum);
    }
    EXPECT_EQ(search("plain.cmap", PDC_FILE_DOCNAME), "ok");

    // names the user gives keep the full search
    EXPECT_EQ(search(outside.c_str(), 0), "secret");
    EXPECT_EQ(search("cwdonly.cmap", 0), "cwd");
    EXPECT_EQ(search("pipe", 0), std::nullopt);
    EXPECT_EQ(err, 1017);
}

} // namespace

// Names shorter than a byte-order mark, each in a block of its own size so that a read past the
// terminator is seen by the address checker.
TEST_F(ResourceTest, ShortNamesReadNoFurtherThanTheirEnd)
{
    auto exact = [](const char *s) {
        std::unique_ptr<char[]> p(new char[strlen(s) + 1]);
        memcpy(p.get(), s, strlen(s) + 1);
        return p;
    };
    auto entry = exact("a");
    auto name = exact("b");
    auto value = exact("c");
    // a lone name where "name=value" is needed
    EXPECT_EQ(raised([&] { kiv_pdc_add_resource(core, "CMap", entry.get(), nullptr); }), 1218);
    EXPECT_EQ(raised([&] { kiv_pdc_add_resource(core, "CMap", name.get(), value.get()); }), 0);
    EXPECT_STREQ(kiv_pdc_find_resource(core, "CMap", name.get()), "c");
    char fullname[PDC_FILENAMELEN];
    EXPECT_EQ(kiv_pdc_fsearch_fopen(core, name.get(), fullname, "", PDC_FILE_DOCNAME), nullptr);
}
