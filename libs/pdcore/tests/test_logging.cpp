// Logging: option list, classes and levels, files, header and line formats, dumps.
#include "core_fixture.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_string.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Has to stay above HEADER_DEFAULT, which copies it: objects in one file are initialized in the
// order of their definition.
const std::string SEP = "[" + std::string(78, '-') + "]\n";
const std::string HEADER_DEFAULT =
    SEP +
    "[ KIV 4.1  on Linux (le) YYYY-MM-DD hh:mm:ss                                   ]\n"
    "[ Classes: api=1 warning=1                                                     ]\n"
    "[ Enter in vi to compile it:                                                   ]\n"
    "[ %s/)$/);/g   and   %s/\"(NULL)\"/NULL/g   and   %s/\\[[^]]*\\]//g                ]\n"
    "[ Program should run on a little-endian platform                               ]\n" +
    SEP;

// Gives an empty string when the file can't be opened, so a missing log and an empty one look
// alike to the callers.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Dates and times vary: replace them by placeholders.
bool matches(const std::string &s, size_t at, const char *shape)
{
    // A d in the shape stands for one decimal digit and any other character for itself. Text that
    // ends before the shape does is no match.
    for (size_t k = 0; shape[k] != 0; ++k) {
        if (at + k >= s.size())
            return false;
        char c = s[at + k];
        if (shape[k] == 'd' ? !(c >= '0' && c <= '9') : c != shape[k])
            return false;
    }
    return true;
}

// Walks through the text once, writing a placeholder and skipping the whole match, or copying one
// character. A bracketed date is no TIME match, because its third digit stands where a colon is
// due; so the bracket is copied and the date after it is masked, giving [YYYY-MM-DD hh:mm:ss]. The
// TIME shape includes the blank behind the bracket.
std::string mask_time(const std::string &s)
{
    static const char *DATE = "dddd-dd-dd dd:dd:dd";
    static const char *TIME = "[dd:dd:dd] ";
    std::string r;
    for (size_t i = 0; i < s.size();) {
        if (matches(s, i, DATE)) {
            r += "YYYY-MM-DD hh:mm:ss";
            i += strlen(DATE);
        } else if (matches(s, i, TIME)) {
            r += "[hh:mm:ss] ";
            i += strlen(TIME);
        } else {
            r += s[i++];
        }
    }
    return r;
}

// Gives each test a directory of its own and a log path in it. The file is not created here, so
// tests can prepare it themselves or check that it never appears.
class LogTest : public kivtest::CoreTest
{
  protected:
    void SetUp() override
    {
        // Cleared before the core fixture is set up, so that settings in the shell that runs the
        // tests can't redirect the log or add options.
        unsetenv("KIVLOGFILE");
        unsetenv("KIVLOGGING");
        kivtest::CoreTest::SetUp();
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/kivlogtestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/log.txt";
    }
    void TearDown() override
    {
        // The base teardown comes first, while the directory of the log file still exists.
        kivtest::CoreTest::TearDown();
        // Variables set by a test live on in the process and would reach the tests after it.
        unsetenv("KIVLOGFILE");
        unsetenv("KIVLOGGING");
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    int set(const std::string &opts)
    {
        // Yields the number of the error raised by the option list, or 0 if there was none.
        return raised([&] { kiv_pdc_set_logg_options(core, opts.c_str()); });
    }
    // Logging into the test's file without header.
    void start(const std::string &classes)
    {
        // A fatal failure here leaves only this helper, not the calling test. Calling it again
        // with other classes continues the same file.
        ASSERT_EQ(set("header=false filename={" + path + "} classes {" + classes + "}"), 0);
    }
    std::string log() { return read_file(path); }

    std::string dir;
    std::string path;
};

TEST_F(LogTest, StringsAsLinesOrHexDumps)
{
    pdc_bs *bs = kiv_pdc_bs_new(core);
    kiv_pdc_bs_write(bs, "ab", 2);
    // The units are dumped as they lie in memory, low byte first, so 0x263A appears as 3A 26, or
    // as the characters :& in the text form.
    const uint16_t u[] = {0x41, 0x263A};
    pdc_us *us = kiv_pdc_us_new(core, u, 2);
    // Level 2 of the string class writes one escaped line for each string, level 3 a hex dump
    // instead.
    start("string=2");
    kiv_pdc_bs_logg(bs, "B");
    kiv_pdc_us_logg(us, "U");
    start("string=3");
    kiv_pdc_bs_logg(bs, "B");
    kiv_pdc_us_logg(us, "U");
    kiv_pdc_bs_delete(bs);
    kiv_pdc_us_delete(us);
    // A dump row has room for 16 bytes at three columns each. Two bytes leave 14 places blank and
    // four bytes leave 12; the same padding follows the text column.
    const std::string pad(14 * 3, ' ');
    const std::string upad(12 * 3, ' ');
    EXPECT_EQ(log(), "\tB: \"ab\"\n"
                     "\tU: \"A\\000:&\"\n"
                     "\t\tB:\n"
                     "\t\t61 62 " +
                         pad + " ab" + pad +
                         "\n"
                         "\t\tU:\n"
                         "\t\t41 00 3A 26 " +
                         upad + " A.:&" + upad + "\n");
}

TEST_F(LogTest, HeaderWithDefaultClasses)
{
    ASSERT_EQ(set("filename {" + path + "}"), 0);
    EXPECT_EQ(mask_time(log()), HEADER_DEFAULT);
}

TEST_F(LogTest, HeaderWithoutApiTrace)
{
    // Classes named in the option are added to the defaults, so api=1 and warning=1 are still
    // listed beside font=1. The lines about compiling the log, part of the default header, are not
    // expected here.
    ASSERT_EQ(set("filename {" + path + "} classes {font=1}"), 0);
    EXPECT_EQ(
        mask_time(log()),
        SEP +
            "[ KIV 4.1  on Linux (le) YYYY-MM-DD hh:mm:ss                                   ]\n"
            "[ Classes: api=1 font=1 warning=1                                              ]\n" +
            SEP);
}

TEST_F(LogTest, HeaderTakesProductNameAsText)
{
    // The percent sign in the product name must reach the header as it is. Used as part of a
    // format, %s would fetch an argument that nobody passed.
    pdc_core *odd =
        kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "K%sIV", "4", "4.1");
    ASSERT_NE(odd, nullptr);
    ASSERT_FALSE(kiv_pdc_try(
        odd, [&] { kiv_pdc_set_logg_options(odd, ("filename {" + path + "}").c_str()); }));
    // This second core is not the fixture's, so the test deletes it itself.
    kiv_pdc_delete_core(odd);
    EXPECT_NE(log().find("[ K%sIV 4.1  on"), std::string::npos);
}

TEST_F(LogTest, SwitchingOffWritesClosingLineAndStops)
{
    ASSERT_EQ(set("filename {" + path + "}"), 0);
    ASSERT_EQ(set("disable"), 0);
    kiv_pdc_logg(core, "not written\n");
    // Switching off adds a blank line and a separator, and the call after it leaves no trace.
    EXPECT_EQ(mask_time(log()), HEADER_DEFAULT + "\n" + SEP);
    EXPECT_FALSE(kiv_pdc_logg_is_enabled(core, 1, trc_api));
    ASSERT_EQ(set("enable=false"), 0);
    EXPECT_FALSE(kiv_pdc_logg_is_enabled(core, 1, trc_api));
    // Even an empty option list turns logging on again after it was disabled.
    ASSERT_EQ(set(""), 0);
    EXPECT_TRUE(kiv_pdc_logg_is_enabled(core, 1, trc_api));
}

TEST_F(LogTest, ClassLevels)
{
    // Classes not named take the level of other, which is how zones and text get level 2 here.
    start("other=2 font=0 memory=200");
    EXPECT_TRUE(kiv_pdc_logg_is_enabled(core, 2, trc_zones));
    EXPECT_FALSE(kiv_pdc_logg_is_enabled(core, 3, trc_zones));
    EXPECT_FALSE(kiv_pdc_logg_is_enabled(core, 1, trc_font));
    // a level above 127 never enables its class
    EXPECT_FALSE(kiv_pdc_logg_is_enabled(core, 1, trc_memory));
    kiv_pdc_logg_cond(core, 2, trc_text, "text %d\n", 2);
    kiv_pdc_logg_cond(core, 3, trc_text, "text %d\n", 3);
    kiv_pdc_logg_cond(core, 1, trc_font, "font\n");
    // A message is written if its level does not exceed that of its class: 2 passes, 3 does not,
    // and font at 0 lets nothing through.
    EXPECT_EQ(log(), "text 2\n");
}

TEST_F(LogTest, ClassErrors)
{
    // The classes option is a list of keyword and value pairs, so a keyword without a value makes
    // the count odd. 256 and -1 are refused as out of range, although 200 is accepted in the test
    // above. A bad value is reported under the name of the class, a bad keyword under that of the
    // option.
    struct {
        const char *classes;
        int errnum;
        const char *message;
    } cases[] = {
        {"classes {fonts=1}", 1414, "Option 'classes' has bad keyword 'fonts'"},
        {"classes {font=x}", 1410, "Option 'font' has bad integer value 'x'"},
        {"classes {font=256}", 1410, "Option 'font' has bad integer value '256'"},
        {"classes {font=-1}", 1410, "Option 'font' has bad integer value '-1'"},
        {"classes {font}", 1442, "Option 'classes' has odd number of values"},
        {"stringformat=rot13", 1414, "Option 'stringformat' has bad keyword 'rot13'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(set(std::string("filename {") + path + "} " + c.classes), c.errnum) << c.classes;
        EXPECT_STREQ(kiv_pdc_get_errmsg(core), c.message);
    }
}

TEST_F(LogTest, SaveAndRestore)
{
    start("font=1");
    // The set in force is saved before the classes of the same list apply, so restore brings font
    // back to 1, not 3.
    ASSERT_EQ(set("save classes {font=3}"), 0);
    EXPECT_TRUE(kiv_pdc_logg_is_enabled(core, 3, trc_font));
    ASSERT_EQ(set("restore"), 0);
    EXPECT_TRUE(kiv_pdc_logg_is_enabled(core, 1, trc_font));
    EXPECT_FALSE(kiv_pdc_logg_is_enabled(core, 2, trc_font));
    // Nothing is left to restore, which raises the same error as saving too often.
    EXPECT_EQ(set("restore"), 1930);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Too many save/restore operations");
    // the sets in force plus the saved ones fit PDC_LOGG_SETS; one more save is refused
    for (int i = 1; i < PDC_LOGG_SETS; ++i)
        ASSERT_EQ(set("save"), 0) << i;
    EXPECT_EQ(set("save"), 1930);
    // The refused save leaves the current settings in force.
    EXPECT_TRUE(kiv_pdc_logg_is_enabled(core, 1, trc_font));
}

TEST_F(LogTest, LogFileIsPrivateAndNeverFollowsLinks)
{
    start("api=1");
    struct stat st {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the new log file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string target = dir + "/target";
    {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the log option is set.
        std::ofstream(target) << "keep\n";
    }
    std::string link = dir + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // A symbolic link as the log's name makes opening fail. Logging is then off, and the target
    // keeps its text.
    EXPECT_EQ(set("filename {" + link + "}"), 1012);
    EXPECT_EQ(std::string(kiv_pdc_get_errmsg(core)),
              "Couldn't open log file '" + link + "' for writing");
    EXPECT_FALSE(kiv_pdc_logg_is_enabled(core, 1, trc_api));
    EXPECT_EQ(read_file(target), "keep\n");
}

TEST_F(LogTest, AppendsAndRemoves)
{
    {
        std::ofstream(path) << "old\n";
    }
    start("api=1");
    kiv_pdc_logg(core, "new\n");
    // An existing file is continued, not emptied.
    EXPECT_EQ(log(), "old\nnew\n");
    std::string other = dir + "/other.txt";
    {
        std::ofstream(other) << "stale\n";
    }
    // With remove the old file is deleted before logging starts, so the stale line is gone.
    // Changing to another file also closes the previous one.
    ASSERT_EQ(set("remove filename {" + other + "}"), 0);
    kiv_pdc_logg(core, "fresh\n");
    EXPECT_EQ(read_file(other), "fresh\n");
    // the previous file got its closing date line
    EXPECT_EQ(mask_time(log()), "old\nnew\n[YYYY-MM-DD hh:mm:ss]\n");
}

TEST_F(LogTest, FlushReopensForEveryLine)
{
    ASSERT_EQ(set("header=false flush filename {" + path + "}"), 0);
    kiv_pdc_logg(core, "one\n");
    // If the file stayed open, the next line would go to the deleted file and the path would
    // remain missing. Reopening creates a new file that holds the second line alone.
    ASSERT_EQ(unlink(path.c_str()), 0);
    kiv_pdc_logg(core, "two\n");
    EXPECT_EQ(log(), "two\n");
}

TEST_F(LogTest, StandardOutputStaysOpen)
{
    // Capturing has to begin before the first line is logged.
    testing::internal::CaptureStdout();
    ASSERT_EQ(set("header=false filename=stdout"), 0);
    kiv_pdc_logg(core, "to stdout %d\n", 1);
    // Deleting the core ends the log with a date line but must leave stdout open, or the printf
    // below would be lost.
    kiv_pdc_delete_core(core);
    // Goes into the fixture's member, so that the teardown finds a live core instead of the
    // deleted one.
    core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
    printf("after\n");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(mask_time(out), "to stdout 1\n[YYYY-MM-DD hh:mm:ss]\nafter\n");
}

TEST_F(LogTest, EnvironmentFileNameWinsOverOption)
{
    std::string envfile = dir + "/env.txt";
    setenv("KIVLOGFILE", envfile.c_str(), 1);
    ASSERT_EQ(set("header=false filename {" + path + "}"), 0);
    kiv_pdc_logg(core, "line\n");
    EXPECT_EQ(read_file(envfile), "line\n");
    // The file named in the option must not even be created.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(LogTest, EnvironmentOptionsAreReadOnceOnFirstCall)
{
    // Set after the core was made but before its first API call, which is when the variable is
    // read.
    setenv("KIVLOGGING", ("header=false filename {" + path + "} classes {api=1}").c_str(), 1);
    int rc = 0;
    ASSERT_EQ(raised([&] { rc = kiv_pdc_enter_api_logg(core, "\nKIV_open_page", 1, "(%d)\n", 3); }),
              0);
    EXPECT_EQ(rc, 1);
    // The leading newline belongs to the log line only and is not part of the stored API name.
    EXPECT_STREQ(kiv_pdc_get_apiname(core), "KIV_open_page");
    // Reading the variable again would raise an error for this unknown option, so a result of 0
    // shows that the second call did not look at it.
    setenv("KIVLOGGING", "bogus", 1);
    ASSERT_EQ(raised([&] { kiv_pdc_enter_api_logg(core, "KIV_close_page", 0, "(%d)\n", 3); }), 0);
    EXPECT_EQ(log(), "\nKIV_open_page(3)\nKIV_close_page(3)\n");
}

TEST_F(LogTest, ApiEntryAndExitLines)
{
    // At level 2 the entry line gets the time in brackets, placed after the leading newline of the
    // name. The previous test uses level 1 and has no time.
    start("api=2");
    void *tmp = nullptr;
    ASSERT_EQ(raised([&] {
                  kiv_pdc_enter_api_logg(core, "\nKIV_open_document", 1, "(\"%s\", %d)\n", "a.pdf",
                                         0);
                  // Temporary memory lasts until the API call ends: the exit call releases it, and
                  // the list count drops to 0. After that the pointer is only compared with null,
                  // not read.
                  tmp = kiv_pdc_malloc_tmp(core, 16, "test", nullptr, nullptr);
                  kiv_pdc_logg_exit_api(core, 1, "[%d]\n", 1);
              }),
              0);
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(kiv_pdc_tmlist_count(core), 0);
    // Without a format, the exit call adds nothing to the log.
    kiv_pdc_logg_exit_api(core, 0, nullptr);
    EXPECT_EQ(mask_time(log()), "\n[hh:mm:ss] KIV_open_document(\"a.pdf\", 0)\n[1]\n");
}

TEST_F(LogTest, OptionListLogMasksPasswords)
{
    start("optlist=5");
    // The flag in the third field marks the values to be masked, and the entry with a null name
    // ends the table.
    static const pdc_option_def defs[] = {
        {"password", pdc_stringlist, PDC_OPT_PASSWORD, 1, 1, 0, 64, nullptr},
        {"user", pdc_stringlist, 0, 1, 1, 0, 64, nullptr},
        {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
    ASSERT_EQ(raised([&] {
                  kiv_pdc_cleanup_optionlist(
                      core, kiv_pdc_parse_optionlist(core, "user bob password s3cr3t", defs, 1));
              }),
              0);
    // The missing closing brace makes parsing fail, and even then the password must not reach the
    // log.
    EXPECT_EQ(raised([&] { kiv_pdc_parse_optionlist(core, "password {s3cr3t", defs, 1); }), 1470);
    std::string text = log();
    // Searches the output of both calls, the successful one and the failed one.
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_NE(text.find("\tOption list: \"user bob password ***\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tOption \"user\": 1 value found\n\tValue 1: {bob}\n"), std::string::npos);
    EXPECT_NE(text.find("\tValue 1: {***}\n"), std::string::npos);
}

TEST_F(LogTest, Dumps)
{
    start("api=1");
    // 17 bytes fill one row of 16 and start a second, with the label on a line of its own. A dump
    // that fits in one row, as in the next call, follows its label directly.
    kiv_pdc_logg_hexdump(core, "L", "P", "0123456789ABCDEFG", 17);
    kiv_pdc_logg_hexdump(core, "one", "\t", "\x01", 1);
    // Bits are shown with the highest byte first, so the bytes 01 80 read as 0x8001. A missing
    // byte takes nine blank columns, which makes 18 in front of these two.
    const char two[] = {0x01, static_cast<char>(0x80)};
    kiv_pdc_logg_bitarr(core, "L", "P", two, 2);
    // A row holds four bytes and the last row comes first: 5 and 4 as 0x0504, then 3 to 0 as
    // 0x03020100.
    const char six[] = {0, 1, 2, 3, 4, 5};
    kiv_pdc_logg_bitarr(core, "L", "P", six, 6);
    const unsigned short units[] = {0x41, 0x0A, 0x7F, 0x20AC, 0xE9};
    kiv_pdc_logg_unitext(core, units, 5, 1);
    const std::string blank15(45, ' ');
    EXPECT_EQ(log(), "PL:\n"
                     "P30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  0123456789ABCDEF\n"
                     "P47 " +
                         blank15 + " G" + blank15 +
                         "\n"
                         "\tone: 01 '.'\n"
                         "PL: " +
                         std::string(18, ' ') +
                         "|10000000|00000001|  x00008001\n"
                         "PL:\nP" +
                         std::string(18, ' ') +
                         "|00000101|00000100|  x00000504\n"
                         "P|00000011|00000010|00000001|00000000|  x03020100\n"
                         "\"A\\n\\x7F\\u20AC\xE9\"\n");
}

TEST_F(LogTest, PrintableStrings)
{
    // Holds a null in the middle, so the length of 4 is passed along and the text must not end at
    // that null.
    const char bytes[] = {0x41, 0, 0x7F, static_cast<char>(0xE9)};
    struct {
        const char *opts;
        const char *shown;
    } cases[] = {
        {"stringformat readable", "A\\000\\177\xE9"},
        {"stringformat readable0", "A \\177\xE9"},
        {"stringformat hex", "\\x41\\x00\\x7F\\xE9"},
        {"stringformat octal", "\\101\\000\\177\\351"},
        {"stringformat cpp", "A\\000\\177\\u00E9"},
        {"stringformat readable stringlimit 2", "A\\000..."},
    };
    start("api=1");
    for (const auto &c : cases) {
        ASSERT_EQ(set(c.opts), 0);
        EXPECT_STREQ(kiv_pdc_print_loggstring(core, bytes, 4), c.shown) << c.opts;
    }
}

TEST_F(LogTest, DefaultFileInTmp)
{
    const char *dflt = "/tmp/kiv.log";
    struct stat st {
    };
    // lstat looks at a link itself, so a link under this name skips the test instead of being
    // followed. If nothing exists there yet, the test goes on.
    if (lstat(dflt, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != geteuid()))
        GTEST_SKIP() << "/tmp/kiv.log belongs to someone else";
    ASSERT_EQ(set("header=false"), 0);
    // The file is shared between runs and may hold older text, so the test searches for a line
    // made unique by its directory name.
    std::string marker = "marker " + dir + "\n";
    kiv_pdc_logg(core, "%s", marker.c_str());
    EXPECT_NE(read_file(dflt).find(marker), std::string::npos);
}

} // namespace
