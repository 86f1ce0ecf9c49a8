// The object-path getters through the public interface, against pypdf (numbers, strings, types,
// lengths) and qpdf (stream bytes decoded and as stored) on the zolt fixture.
#include "kivlib.h"
#include "run_command.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// All tests here open this one file. The first hands the same path to the outside tools; the
// others compare with literals such as "Zolt fixture" and 4.0, so a change to the fixture's values
// has to be carried into them.
const std::string doc_pdf = std::string(KIV_FIXTURE_DIR) + "/zolt/doc.pdf";

// An empty field between two tabs is kept, one after the last tab is not: "a\t\tb" gives three
// fields, "a\t" gives one, and an empty line gives none.
std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, '\t'))
        f.push_back(item);
    return f;
}

// Two digits a byte, high half first, so the byte 0x4A becomes "4a". The result is compared as
// text, which makes the lower case matter. With n zero or negative nothing is read from p.
std::string hex(const unsigned char *p, int n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Each test starts with an object and an open document of its own. A test may delete kiv and put a
// new one in its place, since TearDown deletes whichever is current; it must then open the
// document again, because doc belonged to the old object.
class ZoltApi : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        kiv = KIV_new();
        ASSERT_NE(kiv, nullptr);
        // The open runs inside the guard so that an engine error comes back as a number that the
        // assertion can show.
        ASSERT_EQ(in_frame([&] { doc = KIV_open_document(kiv, doc_pdf.c_str(), 0, ""); }), 0);
        ASSERT_GE(doc, 0) << KIV_get_errmsg(kiv);
    }
    void TearDown() override { KIV_delete(kiv); }

    // The error number that reached the caller's frame, 0 when none did.
    int in_frame(const std::function<void()> &body) { return KIV_guard(kiv, body); }

    KIV *kiv = nullptr;
    int doc = -1;
};

// Every path the outside tools answer, answered the same way by the engine.
TEST_F(ZoltApi, AgreesWithPypdfAndQpdf)
{
    const char *paths[] = {"/Root/Num",
                           "/Root/Neg",
                           "/Root/Flag",
                           "/Root/Pages/Count",
                           "length:/Root/Arr",
                           "/Root/Arr[0]",
                           "/Root/Arr[3][0]",
                           "/Root/Lang",
                           "/Root/Type",
                           "/Root/Arr[1]",
                           "/Root/Arr[2]",
                           "/Info/Title",
                           "/Info/Author",
                           "/Info/Producer",
                           "type:/Root/Flag",
                           "type:/Root/Nul",
                           "type:/Root/Missing",
                           "type:/Root/Meta",
                           "type:/Root/Pages",
                           "type:/Root/Arr",
                           "type:/Root/Lang",
                           "type:/Root/Type",
                           "type:/Root/Num",
                           "length:/Root/Pages/Kids",
                           "/Root/Pages/Kids[1]/MediaBox[3]",
                           "/Root/Meta",
                           "/Root/Text",
                           "/Root/Pages/Kids[0]/Contents",
                           "/Root/Missing",
                           "/Root/Arr[9]"};
    std::string cmd = "/usr/bin/python3 '" + std::string(KIV_SOURCE_DIR) +
                      "/tests/zolt_oracle.py' '" + doc_pdf + "'";
    // The quotes keep the shell from treating the brackets of paths such as /Root/Arr[0] as a file
    // name pattern.
    for (const char *p : paths)
        cmd += std::string(" '") + p + "'";
    kivtest::run_result oracle = kivtest::run_command(cmd);
    ASSERT_EQ(oracle.status, 0) << oracle.out;

    int compared = 0, streams = 0, missing = 0;
    std::stringstream lines(oracle.out);
    std::string line;
    // Each answer is a line of tab-separated fields: the kind, the path, then what was found. The
    // kind decides which getter is asked and which fields hold the expected value.
    while (std::getline(lines, line)) {
        std::vector<std::string> f = split_tabs(line);
        ASSERT_GE(f.size(), 2u) << line;
        const char *path = f[1].c_str();
        SCOPED_TRACE(line);
        if (f[0] == "number") {
            double v = -12345;
            // The path goes in as an argument of "%s" because the getter treats its own path
            // parameter as a format; a percent sign in the path would otherwise start a
            // conversion.
            EXPECT_EQ(in_frame([&] { v = KIV_zolt_get_number(kiv, doc, "%s", path); }), 0)
                << KIV_get_errmsg(kiv);
            EXPECT_DOUBLE_EQ(v, std::stod(f[2]));
        } else if (f[0] == "string") {
            std::string v = "?";
            EXPECT_EQ(in_frame([&] { v = KIV_zolt_get_string(kiv, doc, "%s", path); }), 0)
                << KIV_get_errmsg(kiv);
            EXPECT_EQ(v, f[2]);
        } else if (f[0] == "stream") {
            ASSERT_EQ(f.size(), 5u);
            // The same stream is fetched twice: with no options it must equal the decoded bytes in
            // f[3], with keepfilter the stored bytes in f[4]. The want members are references into
            // f, which outlives them.
            const struct {
                const char *options;
                const std::string &want;
            } modes[] = {{"", f[3]}, {"keepfilter true", f[4]}};
            for (const auto &m : modes) {
                int len = -1;
                std::string got;
                EXPECT_EQ(in_frame([&] {
                              const unsigned char *s =
                                  KIV_zolt_get_stream(kiv, doc, &len, m.options, "%s", path);
                              // Turned into a string of its own while still inside the body,
                              // because the next stream query ends the life of the returned bytes.
                              got = hex(s, len);
                          }),
                          0)
                    << KIV_get_errmsg(kiv);
                // The expected text has two digits a byte, so 10 bytes need 20 digits.
                EXPECT_EQ(len * 2, static_cast<int>(m.want.size())) << m.options;
                EXPECT_EQ(got, m.want) << m.options;
            }
            ++streams;
        } else if (f[0] == "missing") {
            // no object: a string query raises the reader's 4506, a type query answers 0
            EXPECT_EQ(in_frame([&] { KIV_zolt_get_string(kiv, doc, "%s", path); }), 4506);
            EXPECT_NE(std::strstr(KIV_get_errmsg(kiv), path), nullptr) << KIV_get_errmsg(kiv);
            // The error just raised leaves the object refusing further getters, and a refused
            // number query gives 0. That is also the right type of a missing object, so without a
            // new object the check below would pass without testing anything.
            KIV_delete(kiv);
            kiv = KIV_new();
            ASSERT_EQ(in_frame([&] { doc = KIV_open_document(kiv, doc_pdf.c_str(), 0, ""); }), 0);
            double t = -1;
            EXPECT_EQ(in_frame([&] { t = KIV_zolt_get_number(kiv, doc, "type:%s", path); }), 0);
            EXPECT_EQ(t, 0.0);
            ++missing;
        } else {
            ADD_FAILURE() << "unexpected oracle answer";
        }
        ++compared;
    }
    // An oracle that printed too few lines would otherwise pass, as the loop checks only the lines
    // it gets. A path added to the list changes the two counts below as well if it names a stream
    // or a missing object.
    EXPECT_EQ(compared, static_cast<int>(std::size(paths)));
    EXPECT_EQ(streams, 3);
    EXPECT_EQ(missing, 2);
}

// The path is formatted printf-style with the caller's arguments.
TEST_F(ZoltApi, PathArgumentsAreFormatted)
{
    double n = 0;
    const char *s = nullptr;
    int len = 0;
    ASSERT_EQ(in_frame([&] {
                  // The arguments 3 and 0 make the path /Root/Arr[3][0].
                  n = KIV_zolt_get_number(kiv, doc, "/Root/Arr[%d][%d]", 3, 0);
                  s = KIV_zolt_get_string(kiv, doc, "/%s/%s", "Root", "Lang");
              }),
              0)
        << KIV_get_errmsg(kiv);
    EXPECT_EQ(n, 4.0);
    EXPECT_STREQ(s, "en-GB");
    const unsigned char *data = nullptr;
    ASSERT_EQ(in_frame([&] { data = KIV_zolt_get_stream(kiv, doc, &len, "", "/Root/%s", "Meta"); }),
              0);
    // The string is built from the returned length, so the check covers the length and does not
    // depend on a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(len)),
              "hello zolt");
}

// Bad handles reach the caller's frame with 8100; afterwards the object refuses every getter
// with its refusal value and keeps the error readable.
TEST_F(ZoltApi, BadHandlesAndTheErrorState)
{
    int closed = -1;
    ASSERT_EQ(in_frame([&] {
                  // Opened while doc is still open, so the closed handle has a different number
                  // from doc's.
                  closed = KIV_open_document(kiv, doc_pdf.c_str(), 0, "");
                  KIV_close_document(kiv, closed);
              }),
              0);
    struct getter {
        const char *name;
        std::function<void(int)> call;
    };
    int len = 0;
    // The lambdas reach kiv through the captured this when they are called, so they use the object
    // made anew in each round below, not the one that existed when the table was built.
    const getter getters[] = {
        {"number", [&](int h) { KIV_zolt_get_number(kiv, h, "/Root/Num"); }},
        {"string", [&](int h) { KIV_zolt_get_string(kiv, h, "/Root/Lang"); }},
        {"stream", [&](int h) { KIV_zolt_get_stream(kiv, h, &len, "", "/Root/Meta"); }},
    };
    const int handles[] = {-1, closed, 1000};
    int checked = 0;
    for (const getter &g : getters) {
        for (int h : handles) {
            // Each pair needs a new object: the last round left the old one in its error state,
            // where getters return refusal values and raise nothing, so 8100 would not come again.
            KIV_delete(kiv);
            kiv = KIV_new();
            ASSERT_EQ(in_frame([&] { doc = KIV_open_document(kiv, doc_pdf.c_str(), 0, ""); }), 0);
            EXPECT_EQ(in_frame([&] { g.call(h); }), 8100) << g.name << " " << h;
            EXPECT_EQ(KIV_get_errmsg(kiv), "Invalid document handle " + std::to_string(h));
            // the error state: the good handle is refused too, the error stays
            double n = 1;
            // These start out different from the refusal values, so the checks below can only pass
            // if the getters really returned something.
            const char *s = nullptr;
            const unsigned char *b = nullptr;
            len = 5;
            EXPECT_EQ(in_frame([&] {
                          n = KIV_zolt_get_number(kiv, doc, "/Root/Num");
                          s = KIV_zolt_get_string(kiv, doc, "/Root/Lang");
                          b = KIV_zolt_get_stream(kiv, doc, &len, "", "/Root/Meta");
                      }),
                      0);
            EXPECT_EQ(n, 0.0);
            EXPECT_STREQ(s, "");
            // A refused stream query gives a pointer to a zero byte, not null, so the caller may
            // read the first byte.
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b[0], 0);
            // The refused calls have neither cleared nor replaced the first error.
            EXPECT_EQ(KIV_get_errnum(kiv), 8100);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 9);
}

// A stream result stays readable until the next stream query; a string result survives nine
// further string results.
TEST_F(ZoltApi, ResultLifetimes)
{
    const char *first = nullptr;
    std::vector<std::string> later;
    ASSERT_EQ(in_frame([&] {
                  first = KIV_zolt_get_string(kiv, doc, "/Info/Title");
                  // The index alternates between 1 and 2: i = 0 reads Arr[1], "two", and i = 1
                  // reads Arr[2], "Three". The results are copied into later, so first is the one
                  // pointer whose lifetime is put to the test.
                  for (int i = 0; i < 9; ++i)
                      later.push_back(KIV_zolt_get_string(kiv, doc, "/Root/Arr[%d]", 1 + i % 2));
              }),
              0);
    EXPECT_STREQ(first, "Zolt fixture");
    EXPECT_EQ(later[0], "two");
    EXPECT_EQ(later[1], "Three");
}

} // namespace
