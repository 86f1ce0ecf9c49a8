// The public interface: entry checks, refusals, the caller's try frame, global options, option
// history, documents opened from files and memory, and the log lines.
#include "kiv_engine.h"
#include "kivlib.h"
#include "pc_resource.h"
#include "pc_string.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string fixture(const std::string &name) { return std::string(KIV_FIXTURE_DIR) + "/" + name; }

// A name in /tmp that no file holds, for a log of a test's own; empty when none could be had.
std::string free_log_name()
{
    char tmpl[] = "/tmp/kivlogXXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0)
        return "";
    close(fd);
    unlink(tmpl);
    return tmpl;
}

// A PDF of n empty pages with a classic cross-reference table.
std::string pages_pdf(int n)
{
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < n; ++i) {
        kids += std::to_string(3 + i) + " 0 R ";
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offs;
    for (size_t i = 0; i < objs.size(); ++i) {
        offs.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t x = out.size();
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offs) {
        char line[32];
        snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(x) + "\n%%EOF\n";
    return out;
}

class KivTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        kiv = KIV_new();
        ASSERT_NE(kiv, nullptr);
    }
    void TearDown() override { KIV_delete(kiv); }

    // Runs calls inside the caller's try frame; returns the error number that reached it, 0
    // when none did. The body must own nothing with a destructor.
    int in_frame(const std::function<void()> &body) { return KIV_guard(kiv, body); }

    void enter_error_state()
    {
        ASSERT_NE(in_frame([&] { KIV_set_option(kiv, "nosuchoption=1"); }), 0);
    }

    KIV *kiv = nullptr;
    std::string pdf2 = pages_pdf(2);
};

TEST_F(KivTest, NewObjectHasTablesAndDefaults)
{
    EXPECT_EQ(kiv->doc_capacity, KIV_INITIAL_DOCUMENTS);
    EXPECT_EQ(kiv->page_capacity, KIV_INITIAL_PAGES);
    EXPECT_EQ(kiv->textformat, KIV_TEXT_UTF8);
    EXPECT_NE(kiv->bidi, nullptr);
    EXPECT_EQ(KIV_get_errnum(kiv), 0);
    EXPECT_STREQ(KIV_get_errmsg(kiv), "");
}

// Every function but the three simple ones is refused in the error state, with its refusal
// value, and the error of the failing call stays readable.
TEST_F(KivTest, ErrorStateRefusesEveryFullEntry)
{
    int doc = -1;
    ASSERT_EQ(in_frame([&] { doc = KIV_open_document_mem(kiv, pdf2.data(), pdf2.size(), ""); }), 0);
    ASSERT_EQ(doc, 0);
    enter_error_state();
    const int err = KIV_get_errnum(kiv);
    ASSERT_NE(err, 0);
    const std::string msg = KIV_get_errmsg(kiv);

    struct row {
        const char *name;
        std::function<bool()> refused;
    };
    int len = 7, size = 9;
    std::vector<row> rows = {
        {"set_option",
         [&] {
             KIV_set_option(kiv, "outputformat=utf16");
             return kiv->textformat == KIV_TEXT_UTF8;
         }},
        {"open_document", [&] { return KIV_open_document(kiv, "x.pdf", 0, "") == -1; }},
        {"open_document_mem",
         [&] { return KIV_open_document_mem(kiv, pdf2.data(), pdf2.size(), "") == -1; }},
        {"close_document",
         [&] {
             KIV_close_document(kiv, doc);
             return kiv->documents[doc].reader != nullptr;
         }},
        {"open_page", [&] { return KIV_open_page(kiv, doc, 1, "") == -1; }},
        {"close_page",
         [&] {
             KIV_close_page(kiv, 0);
             return true;
         }},
        {"get_text", [&] { return KIV_get_text(kiv, 0, &len) == nullptr && len == 0; }},
        {"get_char_info", [&] { return KIV_get_char_info(kiv, 0) == nullptr; }},
        {"get_image_info", [&] { return KIV_get_image_info(kiv, 0) == nullptr; }},
        {"write_image_file", [&] { return KIV_write_image_file(kiv, doc, 1, "filename=x") == -1; }},
        {"process_page",
         [&] { return KIV_process_page(kiv, doc, 1, "") == -1; }}, // refused: nothing written
        {"get_number", [&] { return KIV_zolt_get_number(kiv, doc, "major") == 0.0; }},
        {"get_string", [&] { return std::string(KIV_zolt_get_string(kiv, doc, "major")).empty(); }},
        {"get_stream",
         [&] {
             int l = 5;
             const unsigned char *s = KIV_zolt_get_stream(kiv, doc, &l, "", "objects[1]");
             return s != nullptr && s[0] == 0 && l == 5;
         }},
        {"utf8_to_utf16",
         [&] {
             return std::string(KIV_utf8_to_utf16(kiv, "abc", "", &size)).empty() && size == 9;
         }},
    };
    for (const row &r : rows) {
        EXPECT_TRUE(r.refused()) << r.name;
        EXPECT_EQ(KIV_get_errnum(kiv), err) << r.name;
        EXPECT_EQ(KIV_get_errmsg(kiv), msg) << r.name;
    }
    // the version path is answered before the entry check
    EXPECT_STREQ(KIV_zolt_get_string(kiv, -1, "version"), "4.1");
    // a null size pointer does not dereference it in the error state either
    EXPECT_STREQ(KIV_utf8_to_utf16(kiv, "abc", "utf16le", nullptr), "");
}

TEST_F(KivTest, NullObjectIsReportedAndRefused)
{
    testing::internal::CaptureStderr();
    int len = 3;
    KIV_delete(nullptr);
    KIV_set_option(nullptr, "");
    EXPECT_EQ(KIV_open_document(nullptr, "a.pdf", 0, ""), -1);
    EXPECT_EQ(KIV_open_page(nullptr, 0, 1, ""), -1);
    EXPECT_EQ(KIV_get_text(nullptr, 0, &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(KIV_process_page(nullptr, 0, 1, ""), -1);
    EXPECT_EQ(KIV_get_errnum(nullptr), 0);
    EXPECT_STREQ(KIV_get_errmsg(nullptr), "");
    EXPECT_EQ(kiv_jbuf(nullptr), nullptr);
    EXPECT_EQ(kiv_catch(nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t p = 0; (p = err.find("*** Library context pointer", p)) != std::string::npos; ++p)
        ++count;
    EXPECT_EQ(count, 10u) << err;
}

TEST_F(KivTest, VersionAnswers)
{
    struct row {
        const char *fmt;
        const char *arg;
        double number;
    };
    // any handle: these are answered without looking at the document
    const row rows[] = {{"major", nullptr, 4.0},
                        {"minor", nullptr, 1.0},
                        {"revision", nullptr, 0.0},
                        {"%s", "major", 4.0},
                        {"%s", "minor", 1.0}};
    for (const row &r : rows) {
        double v = -1;
        EXPECT_EQ(in_frame([&] { v = KIV_zolt_get_number(kiv, 42, r.fmt, r.arg); }), 0) << r.fmt;
        EXPECT_EQ(v, r.number) << r.fmt << " " << (r.arg ? r.arg : "");
    }
    const char *s = nullptr;
    EXPECT_EQ(in_frame([&] { s = KIV_zolt_get_string(kiv, 42, "%s", "version"); }), 0);
    EXPECT_STREQ(s, "4.1");
    // "version" as a number asks the document, here a handle that names none
    EXPECT_EQ(in_frame([&] { KIV_zolt_get_number(kiv, 42, "version"); }), 8100);
    EXPECT_STREQ(KIV_get_errmsg(kiv), "Invalid document handle 42");
}

TEST(KivExit, ErrorWithoutCallerFrameEndsProcessWith99)
{
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        KIV *k = KIV_new();
        if (k == nullptr)
            _exit(3);
        int saved = dup(2);
        freopen("/dev/null", "w", stderr);
        KIV_set_option(k, "nosuchoption=1");
        dup2(saved, 2);
        _exit(0); // not reached when the error ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 99);
}

TEST_F(KivTest, OptionHistoryKeepsNonEmptyListsInOrder)
{
    EXPECT_EQ(in_frame([&] {
                  KIV_set_option(kiv, "objorient=false");
                  KIV_set_option(kiv, "");
                  KIV_set_option(kiv, nullptr);
                  KIV_set_option(kiv, "ptfrun=true");
              }),
              0);
    std::string h(kiv_pdc_bs_get_cptr(kiv->history), kiv_pdc_bs_length(kiv->history));
    EXPECT_EQ(h, std::string("objorient=false\x04ptfrun=true"));
    EXPECT_EQ(kiv->core->ptfrun, 1);
}

TEST_F(KivTest, UnknownOptionReachesFrameAndLaterCallsDoNothing)
{
    int err = in_frame([&] { KIV_set_option(kiv, "bogus=1"); });
    EXPECT_NE(err, 0);
    if (KIV_guard(kiv, [&] { KIV_set_option(kiv, "ptfrun=true"); }) != 0)
        ADD_FAILURE() << "a refused call raised";
    EXPECT_EQ(kiv->core->ptfrun, 0);
    EXPECT_EQ(KIV_get_errnum(kiv), err);
}

TEST_F(KivTest, OutputFormatAndUnicodeCapableLanguages)
{
    struct row {
        const char *lists[3];
        int errnum;
        int textformat;
    };
    const row rows[] = {
        {{"outputformat=utf32", nullptr, nullptr}, 0, KIV_TEXT_UTF32},
        {{"outputformat=utf16", nullptr, nullptr}, 0, KIV_TEXT_UTF16},
        {{"unicaplang=true", nullptr, nullptr}, 0, KIV_TEXT_UTF16},
        {{"unicaplang=true", "outputformat=utf8", nullptr}, 8000, KIV_TEXT_UTF8},
        {{"binding={C++}", "unicaplang=true", "outputformat=utf32"}, 0, KIV_TEXT_UTF32},
        {{"binding=Java unicaplang=true", nullptr, nullptr}, 0, KIV_TEXT_UTF16},
    };
    for (const row &r : rows) {
        KIV *k = KIV_new();
        ASSERT_NE(k, nullptr);
        int err = 0;
        if (KIV_guard(k, [&] {
                for (const char *l : r.lists)
                    if (l != nullptr)
                        KIV_set_option(k, l);
            }) != 0) {
            err = KIV_get_errnum(k);
        }
        EXPECT_EQ(err, r.errnum) << r.lists[0];
        if (r.errnum == 8000) {
            EXPECT_STREQ(KIV_get_errmsg(k),
                         "Option 'outputformat' not supported in Unicode-capable languages");
        }
        EXPECT_EQ(k->textformat, r.textformat) << r.lists[0];
        KIV_delete(k);
    }
}

TEST_F(KivTest, GlobalOptionsReachTheCore)
{
    ASSERT_EQ(in_frame([&] {
                  KIV_set_option(kiv, "searchpath={/nonexistent/a /nonexistent/b} "
                                      "glyphlist={mylist /nonexistent/x.gl} mmiolimit=7 "
                                      "shutdownstrategy=1 disablepool=true objorient=true");
              }),
              0);
    EXPECT_EQ(kiv->core->mmiolimit, 7L * 1048576);
    EXPECT_EQ(kiv->core->objorient, 1);
    EXPECT_EQ(kiv->core->disable_pool, 1);
    EXPECT_EQ(kiv->core->shutdownstrategy, 1);
    EXPECT_STREQ(kiv_pdc_find_resource(kiv->core, "GlyphList", "mylist"), "/nonexistent/x.gl");
    // out of range values are refused by the parser
    KIV *k = KIV_new();
    int err = 0;
    err = KIV_guard(k, [&] { KIV_set_option(k, "mmiolimit=5000"); });
    EXPECT_NE(err, 0);
    KIV_delete(k);
}

TEST_F(KivTest, DocumentSlotsOpenCloseAndGrow)
{
    std::vector<int> handles;
    ASSERT_EQ(in_frame([&] {
                  for (int i = 0; i < 12; ++i)
                      handles.push_back(KIV_open_document_mem(kiv, pdf2.data(), pdf2.size(), ""));
              }),
              0);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(handles[static_cast<size_t>(i)], i);
    EXPECT_EQ(kiv->doc_capacity, 20);
    int again = -1;
    ASSERT_EQ(in_frame([&] {
                  KIV_close_document(kiv, 3);
                  again = KIV_open_document_mem(kiv, pdf2.data(), pdf2.size(), "copy=true");
              }),
              0);
    EXPECT_EQ(again, 3);
    // a closed handle is an invalid one
    EXPECT_EQ(in_frame([&] { KIV_close_document(kiv, 20); }), 8100);
}

TEST_F(KivTest, DocumentOpenFailuresAreCaught)
{
    struct row {
        std::string file;
        const char *optlist;
        int errnum; // 0: opens
    };
    const row rows[] = {
        {"/nonexistent/none.pdf", "", 1016},
        {fixture("crypt/aes_128.pdf"), "", 8104},
        {fixture("crypt/aes_128.pdf"), "password=wrong", 8104},
        {fixture("crypt/aes_128.pdf"), "password=user", 0},
        {fixture("crypt/aes_128.pdf"), "password=owner inmemory=true", 0},
        {fixture("crypt/aes_128.pdf"), "infomode=true", 0},
        {fixture("pdf/classic.pdf"), "repair=none", 0},
        {fixture("pdf/truncated.pdf"), "repair=none", -1},
    };
    for (const row &r : rows) {
        int doc = -2;
        ASSERT_EQ(in_frame([&] { doc = KIV_open_document(kiv, r.file.c_str(), 0, r.optlist); }), 0)
            << r.file;
        if (r.errnum == 0) {
            EXPECT_GE(doc, 0) << r.file << " " << KIV_get_errmsg(kiv);
            KIV_close_document(kiv, doc);
        } else {
            EXPECT_EQ(doc, -1) << r.file;
            if (r.errnum > 0) {
                EXPECT_EQ(KIV_get_errnum(kiv), r.errnum) << r.file << " " << KIV_get_errmsg(kiv);
            }
            EXPECT_NE(std::string(KIV_get_errmsg(kiv)), "");
        }
    }
    // an option list that does not parse reaches the caller's frame
    EXPECT_NE(in_frame([&] { KIV_open_document(kiv, "x.pdf", 0, "password"); }), 0);
}

// An encryption the reader cannot handle: without info mode the open fails with the reader's
// own reason; in info mode the document opens, answers object-path queries and refuses pages.
TEST_F(KivTest, UnsupportedEncryptionOpensInInfoMode)
{
    const char *files[] = {"docopen/enc_pubsec.pdf", "docopen/enc_ppklite_v4.pdf",
                           "docopen/enc_unknown_handler.pdf", "docopen/enc_v4_badcfm.pdf"};
    int checked = 0;
    for (const char *name : files) {
        const std::string file = fixture(name);
        int doc = -2;
        ASSERT_EQ(in_frame([&] { doc = KIV_open_document(kiv, file.c_str(), 0, ""); }), 0) << name;
        EXPECT_EQ(doc, -1) << name;
        EXPECT_EQ(KIV_get_errnum(kiv), 4388) << name << " " << KIV_get_errmsg(kiv);
        EXPECT_NE(std::string(KIV_get_errmsg(kiv)).find("encrypted with an unsupported algorithm"),
                  std::string::npos)
            << KIV_get_errmsg(kiv);

        ASSERT_EQ(in_frame([&] { doc = KIV_open_document(kiv, file.c_str(), 0, "infomode=true"); }),
                  0)
            << name << " " << KIV_get_errmsg(kiv);
        ASSERT_GE(doc, 0) << name << " " << KIV_get_errmsg(kiv);
        double version = -1; // the files say %PDF-1.4
        EXPECT_EQ(in_frame([&] { version = KIV_zolt_get_number(kiv, doc, "pdfversion"); }), 0)
            << name << " " << KIV_get_errmsg(kiv);
        EXPECT_EQ(version, 14) << name;
        EXPECT_EQ(in_frame([&] { KIV_open_page(kiv, doc, 1, ""); }), 8204) << name;
        KIV_close_document(kiv, doc);
        KIV_delete(kiv);
        kiv = KIV_new();
        ++checked;
    }
    EXPECT_EQ(checked, 4);
}

TEST_F(KivTest, PagesOfADocument)
{
    int doc = -1, info = -1;
    ASSERT_EQ(in_frame([&] {
                  doc = KIV_open_document_mem(kiv, pdf2.data(), pdf2.size(), "");
                  info = KIV_open_document(kiv, fixture("crypt/aes_128.pdf").c_str(), 0,
                                           "infomode=true");
              }),
              0);
    struct row {
        int doc;
        int page;
        int errnum;
        const char *msg;
    };
    const row rows[] = {{doc, 0, 8206, "Invalid page number 0"},
                        {doc, 3, 8206, "Invalid page number 3"},
                        {7, 1, 8100, "Invalid document handle 7"},
                        {info, 1, 8204, "Can't open page in info mode"}};
    for (const row &r : rows) {
        KIV *k = kiv;
        EXPECT_EQ(in_frame([&] { KIV_open_page(k, r.doc, r.page, ""); }), r.errnum) << r.page;
        EXPECT_STREQ(KIV_get_errmsg(kiv), r.msg);
        KIV_delete(kiv);
        kiv = KIV_new();
        ASSERT_EQ(in_frame([&] {
                      doc = KIV_open_document_mem(kiv, pdf2.data(), pdf2.size(), "");
                      info = KIV_open_document(kiv, fixture("crypt/aes_128.pdf").c_str(), 0,
                                               "infomode=true");
                  }),
                  0);
    }
    // page handles that name no open page
    for (int h : {-1, 0, 99, 100, 1 << 30}) {
        int len = 4;
        EXPECT_EQ(in_frame([&] { KIV_get_text(kiv, h, &len); }), 8200) << h;
        EXPECT_EQ(len, 0);
        KIV_delete(kiv);
        kiv = KIV_new();
    }
}

TEST_F(KivTest, WriteImageFileCatchesEverything)
{
    int open = -1;
    ASSERT_EQ(in_frame([&] { open = KIV_open_document_mem(kiv, pdf2.data(), pdf2.size(), ""); }),
              0);
    ASSERT_GE(open, 0);
    struct row {
        int doc; // -2: the open document
        const char *optlist;
        int errnum;
    };
    // the handle is checked before the option list is read
    const row rows[] = {{99, "bogus=1", 8100},
                        {-2, "bogus=1", 1400},
                        {5, "filename=x", 8100},
                        {-1, "typeonly=true", 8100},
                        {-2, "format=tiff", 8302}};
    for (const row &r : rows) {
        const int doc = r.doc == -2 ? open : r.doc;
        int result = 0;
        EXPECT_EQ(in_frame([&] { result = KIV_write_image_file(kiv, doc, 1, r.optlist); }), 0);
        EXPECT_EQ(result, -1) << r.doc << " " << r.optlist;
        EXPECT_EQ(KIV_get_errnum(kiv), r.errnum) << r.doc << " " << r.optlist;
    }
}

TEST_F(KivTest, Utf8ToUtf16)
{
    struct row {
        const char *ordering;
        std::string bytes;
    };
    // an explicit byte order comes with its byte-order mark
    const row rows[] = {{"utf16le", std::string("\xFF\xFE"
                                                "A\0\xAC\x20",
                                                6)},
                        {"utf16be", std::string("\xFE\xFF\0A\x20\xAC", 6)},
                        {"", std::string(reinterpret_cast<const char *>(u"A\u20AC"), 4)}};
    for (const row &r : rows) {
        int size = -1;
        const char *s = nullptr;
        ASSERT_EQ(in_frame([&] { s = KIV_utf8_to_utf16(kiv, "A\xE2\x82\xAC", r.ordering, &size); }),
                  0);
        ASSERT_EQ(static_cast<size_t>(size), r.bytes.size()) << r.ordering;
        EXPECT_EQ(std::string(s, r.bytes.size()), r.bytes) << r.ordering;
    }
    EXPECT_EQ(in_frame([&] { KIV_utf8_to_utf16(kiv, "abc", "utf16", nullptr); }), 1100);
    EXPECT_STREQ(KIV_get_errmsg(kiv), "Parameter 'size' is empty");
}

// The log line of an open shows the option list with its password masked.
TEST_F(KivTest, PasswordNeverReachesTheLog)
{
    const std::string tmpl = free_log_name();
    ASSERT_FALSE(tmpl.empty());
    std::string opts = std::string("logging={filename={") + tmpl + "} classes={api=1}}";
    std::string file = fixture("crypt/aes_128.pdf");
    int doc = -1;
    ASSERT_EQ(in_frame([&] {
                  KIV_set_option(kiv, opts.c_str());
                  doc = KIV_open_document(kiv, file.c_str(), 0, "password=user repair=auto");
              }),
              0);
    EXPECT_GE(doc, 0);
    KIV_delete(kiv);
    kiv = KIV_new();
    std::string log = read_file(tmpl);
    unlink(tmpl.c_str());
    EXPECT_EQ(log.find("password=user"), std::string::npos) << log;
    EXPECT_NE(log.find("KIV_open_document(kiv_"), std::string::npos) << log;
    EXPECT_NE(log.find("repair=auto"), std::string::npos) << log;
    EXPECT_NE(log.find("[0]"), std::string::npos) << log;
}

// A password given by mistake in a list that has no such option is masked in the log as the
// document's is: in the call's own line and in the parser's line of the list, for every list
// the public calls take. A failed call leaves its engine object in the error state, so each
// call gets an object of its own, logging into the same file.
TEST_F(KivTest, PasswordInAnyListNeverReachesTheLog)
{
    const std::string tmpl = free_log_name();
    ASSERT_FALSE(tmpl.empty());
    const std::string opts =
        std::string("logging={filename={") + tmpl + "} classes={api=1 optlist=1}}";
    const std::string file = fixture("crypt/aes_128.pdf");
    struct call {
        const char *secret, *name;
        std::function<void(int doc)> run;
    };
    const std::vector<call> calls = {
        {"s3cretA", "KIV_set_option", [&](int) { KIV_set_option(kiv, "password={s3cretA}"); }},
        {"s3cretB", "KIV_open_page",
         [&](int doc) { KIV_open_page(kiv, doc, 1, "granularity=word password={s3cretB}"); }},
        {"s3cretC", "KIV_open_page",
         [&](int doc) { KIV_open_page(kiv, doc, 1, "PASSWORD=s3cretC"); }},
        {"s3cretD", "KIV_write_image_file",
         [&](int doc) {
             KIV_write_image_file(kiv, doc, 0, "password={s3cretD} filename=/nonexistent/x");
         }},
        {"s3cretE", "KIV_process_page",
         [&](int doc) { KIV_process_page(kiv, doc, 1, "password={s3cretE}"); }},
    };
    for (const call &c : calls) {
        int doc = -1;
        ASSERT_EQ(in_frame([&] {
                      KIV_set_option(kiv, opts.c_str());
                      doc = KIV_open_document(kiv, file.c_str(), 0, "password=user");
                  }),
                  0);
        ASSERT_GE(doc, 0);
        in_frame([&] { c.run(doc); }); // each fails: the lists hold no such option
        KIV_delete(kiv);
        kiv = KIV_new();
    }
    const std::string log = read_file(tmpl);
    unlink(tmpl.c_str());
    for (const call &c : calls) {
        EXPECT_EQ(log.find(c.secret), std::string::npos) << c.secret << "\n" << log;
        EXPECT_NE(log.find(std::string(c.name) + "(kiv_"), std::string::npos) << c.name;
    }
    // each open's line and its list's, then each call's line and (but for the process_page
    // refused for a document without a writer) its list's parser line
    size_t masked = 0;
    for (size_t p = 0; (p = log.find(" ***", p)) != std::string::npos; ++p)
        ++masked;
    EXPECT_GE(masked, 2 * calls.size() + 2 * calls.size() - 1) << log;
}

// The engine's own log lines: the open and the close of a document, its font list, the text a
// shown string had before its ActualText, the character records at api level 3 and the bytes
// of a stream.
TEST_F(KivTest, DocumentLogLines)
{
    const std::string tmpl = free_log_name();
    ASSERT_FALSE(tmpl.empty());
    std::string opts =
        std::string("logging={filename={") + tmpl + "} classes={api=3 zolt=1 text=2}}";
    std::string file = fixture("engine/actualtext.pdf");
    int doc = -1, chars = 0, len = -1;
    std::string stream;
    ASSERT_EQ(in_frame([&] {
                  KIV_set_option(kiv, opts.c_str());
                  doc = KIV_open_document(kiv, file.c_str(), 0, "");
                  int page = KIV_open_page(kiv, doc, 1, "granularity=glyph");
                  while (KIV_get_text(kiv, page, nullptr) != nullptr)
                      while (KIV_get_char_info(kiv, page) != nullptr)
                          ++chars;
                  KIV_close_page(kiv, page);
                  const unsigned char *s =
                      KIV_zolt_get_stream(kiv, doc, &len, "", "objects[%d]", 12);
                  stream.assign(reinterpret_cast<const char *>(s), static_cast<size_t>(len));
                  KIV_close_document(kiv, doc);
              }),
              0);
    EXPECT_EQ(chars, 6);
    ASSERT_GT(len, 20);
    KIV_delete(kiv);
    kiv = KIV_new();
    std::string log = read_file(tmpl);
    unlink(tmpl.c_str());
    const char *lines[] = {
        "\n[Open document]\n",
        "\n[1 font in document:]\n[Font 0: \"Helvetica\"]\n",
        "\t\toriginal text: \"AB\"\n\t\tactual text will be taken\n",
        "\t\toriginal text: \"CD\"\n\t\tno replacing because of different lengths (3 vs 2)\n",
        "[uv=U+0066 'f' x=72.00 y=700.00 width=8.00 fontid=0 fontsize=12.00]\n[0x",
        "[Close document]\n\n",
    };
    for (const char *line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n---\n" << log;
    // the stream's bytes as they are, and their count
    EXPECT_NE(log.find("[\"" + stream.substr(0, 16)), std::string::npos) << log;
    EXPECT_NE(log.find("len=" + std::to_string(len) + "]\n"), std::string::npos) << log;
}

TEST_F(KivTest, RethrowReachesTheOuterFrame)
{
    int outer = 0, inner = 0;
    KIV_TRY(kiv)
    {
        KIV_TRY(kiv) { KIV_set_option(kiv, "bogus"); }
        KIV_CATCH(kiv)
        {
            inner = KIV_get_errnum(kiv);
            KIV_RETHROW(kiv);
        }
    }
    KIV_CATCH(kiv) { outer = KIV_get_errnum(kiv); }
    EXPECT_NE(inner, 0);
    EXPECT_EQ(outer, inner);
}

// The C++ guard: the outcome of the block as a value, the frame closed either way, what the
// caller owns untouched by the jump.
TEST(KivGuard, OutcomeAsValueAndFramesBalanced)
{
    EXPECT_EQ(KIV_guard(nullptr, [] { ADD_FAILURE() << "ran without an object"; }), -1);
    // the block raises at once, or after a call that failed without raising
    struct row {
        const char *docopt;
        const char *file;
    } rows[] = {{"", "/nonexistent/kivguard.pdf"}, {"", nullptr}};
    int checked = 0;
    for (const row &r : rows) {
        KIV *kiv = KIV_new();
        ASSERT_NE(kiv, nullptr);
        std::vector<std::string> owned{"kept"}; // outside the body
        // many guarded blocks that run through leave no frame open behind them
        int ran = 0;
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(KIV_guard(kiv, [&] { ++ran; }), 0);
        EXPECT_EQ(ran, 1000);
        int reached = 0;
        const int err = KIV_guard(kiv, [&] {
            if (r.file != nullptr)
                KIV_open_document(kiv, r.file, 0, r.docopt);
            KIV_set_option(kiv, "nosuchoption=1");
            ++reached;
        });
        EXPECT_NE(err, 0) << r.docopt;
        EXPECT_EQ(err, KIV_get_errnum(kiv)) << r.docopt;
        EXPECT_EQ(reached, 0) << r.docopt;
        EXPECT_EQ(owned, std::vector<std::string>{"kept"});
        KIV_delete(kiv);
        ++checked;
    }
    EXPECT_EQ(checked, 2);
}

} // namespace
