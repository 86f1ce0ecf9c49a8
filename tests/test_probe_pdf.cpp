// kivprobe pdf and stream on encrypted and linearized files against qpdf.
#include "required_here.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace
{

// Captures standard output only, unless the command itself redirects standard error. The status is
// -1 when the pipe cannot be opened or the command did not exit normally, so it cannot be mistaken
// for an exit code.
std::string run(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    // The byte count from fread decides how much is appended, so zero bytes in stream data survive
    // and the comparisons with qpdf cover the whole stream.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string fixture(const std::string &name) { return std::string(KIV_FIXTURE_DIR) + "/" + name; }

// Wraps without escaping: a string that holds a single quote would break the command.
std::string quoted(const std::string &s) { return "'" + s + "'"; }

// The value of a "name: value" line of kivprobe pdf.
std::string field(const std::string &out, const std::string &name)
{
    // The newline before and the colon after the name make it match a whole name at a line start.
    // The first line has no newline before it, so the next statement tests for it separately.
    size_t p = out.find("\n" + name + ": ");
    size_t start = p == std::string::npos ? (out.rfind(name + ": ", 0) == 0 ? 0 : p) : p + 1;
    if (start == std::string::npos)
        return "?";
    // Skips the name, the colon and the space. For "pages" in "access: 1\npages: 2\n" the newline
    // is at 9, start is 10 and becomes 17, where the "2" stands.
    start += name.size() + 2;
    return out.substr(start, out.find('\n', start) - start);
}

// The check for qpdf runs before each test of the fixture, also before those that do not call qpdf
// themselves.
class ProbePdf : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        int st = 0;
        run("qpdf --version", &st);
        if (st != 0)
            KIV_SKIP_UNLESS_REQUIRED() << "qpdf not installed";
    }
};

TEST_F(ProbePdf, EncryptedFilesAgreeWithQpdf)
{
    // In these rows an access of 1 goes with the user password or none, and 2 with the owner
    // password. The object number is text because it is pasted into both command lines.
    struct row {
        const char *file;
        const char *password;
        const char *access;
        const char *contents; // object number of the page's content stream
    } rows[] = {
        {"crypt/rc4_40.pdf", "user", "1", "4"},
        {"crypt/rc4_128.pdf", "owner", "2", "4"},
        {"crypt/aes_128.pdf", "user", "1", "4"},
        {"crypt/aes_128_plainmeta.pdf", "owner", "2", "4"},
        {"crypt/aes_256.pdf", "user", "1", "4"},
        {"crypt/aes_256_r5.pdf", "owner", "2", "4"},
        {"crypt/aes_256_empty_user.pdf", "", "1", "4"},
        {"crypt/aes_256_utf8.pdf", "p\xc3\xa4ssw\xc3\xb6rd", "1", "4"},
        {"docopen/aes_objstm.pdf", "owner", "2", "6"},
        {"docopen/linearized_aes.pdf", "", "1", "8"},
    };
    for (const row &r : rows) {
        const std::string f = quoted(fixture(r.file));
        // For an empty password the argument is left out altogether, so these rows also check that
        // the file opens without one.
        const std::string pw = *r.password ? " " + quoted(r.password) : "";
        const std::string qpw = *r.password ? " --password=" + quoted(r.password) : "";
        int st = 0;
        std::string props = run(KIVPROBE " pdf " + f + pw, &st);
        ASSERT_EQ(st, 0) << r.file << ": " << props;
        EXPECT_EQ(field(props, "access"), r.access) << r.file;
        std::string pages = run("qpdf" + qpw + " --show-npages " + f, &st);
        EXPECT_EQ(field(props, "pages") + "\n", pages) << r.file;
        const std::string obj = std::string(" ") + r.contents;
        std::string want = run(
            "qpdf" + qpw + " --show-object=" + r.contents + " --filtered-stream-data " + f, &st);
        ASSERT_EQ(st, 0) << r.file;
        std::string got = run(KIVPROBE " stream " + f + obj + pw, &st);
        EXPECT_EQ(st, 0) << r.file;
        EXPECT_EQ(got, want) << r.file;
        // raw: decrypted, not decoded, as qpdf's raw data
        want = run("qpdf" + qpw + " --show-object=" + r.contents + " --raw-stream-data " + f, &st);
        got = run(KIVPROBE " stream " + f + obj + pw + " --raw", &st);
        EXPECT_EQ(st, 0) << r.file;
        EXPECT_EQ(got, want) << r.file;
    }
}

TEST_F(ProbePdf, WrongPasswordAndUnsupportedEncryption)
{
    int st = 0;
    std::string out = run(KIVPROBE " pdf " + quoted(fixture("crypt/aes_128.pdf")) + " secret", &st);
    // A wrong password does not make the pdf command fail: it still reports properties, with
    // access 0. The stream command needs the decrypted data and exits with 1.
    EXPECT_EQ(st, 0);
    EXPECT_EQ(field(out, "access"), "0");
    EXPECT_EQ(field(out, "algorithm"), "4");
    out = run(KIVPROBE " stream " + quoted(fixture("crypt/aes_128.pdf")) + " 4 secret 2>&1", &st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(out.rfind("error 4536: ", 0), 0u) << out;
    EXPECT_EQ(out.find("secret"), std::string::npos); // the password never reaches a message
    out = run(KIVPROBE " pdf " + quoted(fixture("docopen/enc_pubsec.pdf")) + " 2>&1", &st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(out.rfind("error 4388: ", 0), 0u) << out;
}

TEST_F(ProbePdf, LinearizedAsQpdfSays)
{
    for (const char *name :
         {"docopen/linearized.pdf", "docopen/linearized_grown.pdf", "docopen/plain.pdf"}) {
        const std::string f = quoted(fixture(name));
        int st = 0;
        std::string q = run("qpdf --check-linearization " + f + " 2>&1", &st);
        // Both the exit status and the phrase are required of qpdf. On the kivprobe side any value
        // of the field other than "0" counts as linearized.
        bool qpdf_says = st == 0 && q.find("no linearization errors") != std::string::npos;
        std::string out = run(KIVPROBE " pdf " + f, &st);
        ASSERT_EQ(st, 0) << name;
        EXPECT_EQ(field(out, "linearized") != "0", qpdf_says) << name << "\n" << q;
    }
}

TEST_F(ProbePdf, PropertiesInOrder)
{
    int st = 0;
    std::string out = run(KIVPROBE " pdf " + quoted(fixture("docopen/xmp_all.pdf")), &st);
    ASSERT_EQ(st, 0);
    const char *names[] = {"access",  "filename",  "filesize",  "objects",     "pages",
                           "version", "startxref", "tagged",    "linearized",  "metadata",
                           "catalog", "algorithm", "keylength", "permissions", "pdfa",
                           "pdfx",    "pdfe",      "pdfua",     "pdfvt"};
    std::string expect;
    size_t pos = 0;
    for (const char *n : names) {
        size_t at = out.find(std::string(n) + ": ", pos);
        // Each name must begin exactly where the line before it ended, so a missing, extra or
        // swapped line fails at the first place that differs.
        ASSERT_EQ(at, pos) << n << "\n" << out;
        pos = out.find('\n', at) + 1;
    }
    // Nothing may follow the last property. If its newline were missing, find would give npos, pos
    // would wrap to 0 and this would fail as well.
    EXPECT_EQ(pos, out.size());
    EXPECT_EQ(field(out, "pdfa"), "PDF/A-3u");
    EXPECT_EQ(field(out, "pdfx"), "PDF/X-4");
    EXPECT_EQ(field(out, "pdfvt"), "PDF/VT-2");
    EXPECT_EQ(field(out, "filename"), fixture("docopen/xmp_all.pdf"));
}

} // namespace
