/*
 * Exercises the pdc_file layer on memory buffers and disk files: opening, seeking, reading,
 * writing, line splitting, file name conversion and clean-up after failed allocations. A null name
 * in kiv_pdc_fopen gives a memory file over the bytes passed in, while a real name gives a disk
 * stream or, with PDC_FILE_MMAP, a whole-file image. Writes leave the position behind the new
 * bytes, so the tests seek back to 0 before reading the content. Calls expected to raise go
 * through raised(), which gives the error number, or 0 when nothing was raised; a failed open
 * instead returns null and leaves its number in the core.
 */
#include "alloc_fixture.h"
#include "file_fixture.h"
#include "pc_file.h"
#include "pc_optparse.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using kivtest::FileTest;

namespace
{

// Reads from the current position, not from the start, until a read delivers 0 bytes. Callers that
// have just written must seek to 0 first or they get an empty string.
std::string read_all(pdc_file *f)
{
    std::string out;
    char buf[7]; // odd size: several short reads
    size_t n;
    while ((n = kiv_pdc_fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

// Reads the file with the standard library rather than with pdc_file, so an error made in the same
// way by both writing and reading cannot cancel itself out. A file that cannot be opened gives an
// empty string.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST_F(FileTest, MemoryWriteGrowsAndKeepsEveryByte)
{
    // The 4 that goes with the null data adds nothing to the content: the size checked below is
    // exactly that of the pieces written. These come to 13890 bytes (10 numbers of 2 bytes with
    // the comma, 90 of 3, 900 of 4 and 2000 of 5), so the buffer has to grow far beyond a small
    // start.
    pdc_file *f = kiv_pdc_fopen(core, nullptr, nullptr, nullptr, 4, PDC_FILE_WRITE);
    ASSERT_NE(f, nullptr);
    std::string expect;
    for (int i = 0; i < 3000; ++i) {
        std::string piece = std::to_string(i) + ",";
        kiv_pdc_fwrite_direct(f, piece.data(), piece.size());
        expect += piece;
    }
    EXPECT_EQ(kiv_pdc_file_size(f), static_cast<pdc_off_t>(expect.size()));
    EXPECT_TRUE(kiv_pdc_file_isvirtual(f));
    ASSERT_EQ(kiv_pdc_fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(read_all(f), expect);

    // A reset drops the content and also the position: the next write starts at 0, so only "xy"
    // may come back, with no rest of the earlier bytes.
    kiv_pdc_freset(f, 16);
    EXPECT_EQ(kiv_pdc_file_size(f), 0);
    kiv_pdc_fwrite_direct(f, "xy", 2);
    ASSERT_EQ(kiv_pdc_fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(read_all(f), "xy");
    kiv_pdc_fclose(f);
}

TEST_F(FileTest, MemoryModesOnWrite)
{
    const unsigned char text[] = "abc";
    pdc_file *r = kiv_pdc_fopen(core, nullptr, nullptr, text, 3, PDC_FILE_READ);
    ASSERT_NE(r, nullptr);
    // A memory file opened for reading refuses the write by raising, not by returning a short
    // count.
    EXPECT_EQ(raised([&] { kiv_pdc_fwrite(text, 1, 1, r); }), 1952);
    kiv_pdc_fclose(r);

    // append always writes at the end, whatever the position
    pdc_file *a = kiv_pdc_fopen(core, nullptr, nullptr, text, 3, PDC_FILE_APPEND);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(kiv_pdc_fseek(a, 0, SEEK_SET), 0);
    kiv_pdc_fwrite_direct(a, "de", 2);
    ASSERT_EQ(kiv_pdc_fseek(a, 0, SEEK_SET), 0);
    EXPECT_EQ(read_all(a), "abcde");
    kiv_pdc_fclose(a);

    // update writes in place, but never into the caller's buffer
    unsigned char mine[] = {'1', '2', '3'};
    pdc_file *u = kiv_pdc_fopen(core, nullptr, nullptr, mine, 3, PDC_FILE_UPDATE);
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(kiv_pdc_fseek(u, 1, SEEK_SET), 0);
    // Starting at 1, three bytes replace "23" and run one byte past the old end, so the size goes
    // from 3 to 4 and the content becomes "1XYZ". The array mine has no room for that fourth byte,
    // hence the check that it still holds "123".
    kiv_pdc_fwrite_direct(u, "XYZ", 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mine), 3), "123");
    ASSERT_EQ(kiv_pdc_fseek(u, 0, SEEK_SET), 0);
    EXPECT_EQ(read_all(u), "1XYZ");
    kiv_pdc_fclose(u);
}

// Each row opens a fresh file over the same four bytes and makes one seek from position 0. A
// refused seek returns -1 and leaves position and size as they were. Only the write and append
// modes may go past the end, and they grow the file by doing so.
TEST_F(FileTest, MemorySeek)
{
    const unsigned char text[] = "abcd";
    struct row {
        int flags;
        pdc_off_t offset;
        int whence;
        int rc;
        pdc_off_t pos;  // position after the call
        pdc_off_t size; // size after the call
    };
    const row rows[] = {
        {PDC_FILE_READ, 4, SEEK_SET, 0, 4, 4},
        {PDC_FILE_READ, 5, SEEK_SET, -1, 0, 4},  // one past the end
        {PDC_FILE_READ, -1, SEEK_SET, -1, 0, 4}, // before the start
        {PDC_FILE_READ, 2, SEEK_CUR, 0, 2, 4},
        {PDC_FILE_READ, -3, SEEK_END, 0, 4, 4}, // the offset of SEEK_END is not used
        {PDC_FILE_READ, LLONG_MAX, SEEK_CUR, -1, 0, 4},
        {PDC_FILE_UPDATE, 6, SEEK_SET, -1, 0, 4},
        {PDC_FILE_WRITE, 6, SEEK_SET, 0, 6, 6}, // fills the gap with zero bytes
        {PDC_FILE_APPEND, 5, SEEK_SET, 0, 5, 5},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << r.flags << " offset " << r.offset);
        pdc_file *f = kiv_pdc_fopen(core, nullptr, nullptr, text, 4, r.flags);
        ASSERT_NE(f, nullptr);
        // Brings the writing modes to position 0 too, so the expected positions do not depend on
        // where a mode starts.
        if (r.flags != PDC_FILE_READ && r.flags != PDC_FILE_UPDATE) {
            ASSERT_EQ(kiv_pdc_fseek(f, 0, SEEK_SET), 0);
        }
        EXPECT_EQ(kiv_pdc_fseek(f, r.offset, r.whence), r.rc);
        EXPECT_EQ(kiv_pdc_ftell(f), r.pos);
        EXPECT_EQ(kiv_pdc_file_size(f), r.size);
        // The gap must read as zero bytes: seeking to 6 in "abcd" adds two of them, seeking to 5
        // adds one.
        if (r.size > 4) {
            ASSERT_EQ(kiv_pdc_fseek(f, 0, SEEK_SET), 0);
            std::string all = read_all(f);
            EXPECT_EQ(all, std::string("abcd") + std::string(r.size - 4, '\0'));
        }
        kiv_pdc_fclose(f);
    }
}

TEST_F(FileTest, DiskWriteReadAndWholeFile)
{
    std::string name = path("out.bin");
    std::string payload(3 * 1048576 + 17, '\0');
    // i * 7 alone repeats every 256 bytes, so a block taken from the wrong place could go
    // unnoticed. The i / 251 term shifts the pattern: bytes 1048576 apart differ by 81 or 82
    // modulo 256.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 + i / 251);
    pdc_file *w = kiv_pdc_fopen(core, name.c_str(), nullptr, nullptr, 0, PDC_FILE_WRITE);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(kiv_pdc_file_isvirtual(w));
    EXPECT_EQ(kiv_pdc_fwrite(payload.data(), 1, payload.size(), w), payload.size());
    // Closing comes before slurp, since bytes still held in a buffer need not be on disk until
    // then.
    kiv_pdc_fclose(w);
    EXPECT_EQ(slurp(name), payload);

    pdc_file *r =
        kiv_pdc_fopen(core, name.c_str(), nullptr, nullptr, 0, PDC_FILE_READ | PDC_FILE_BINARY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kiv_pdc_file_size(r), static_cast<pdc_off_t>(payload.size()));
    EXPECT_EQ(kiv_pdc_ftell(r), 0); // measuring keeps the position
    ASSERT_EQ(kiv_pdc_fseek(r, 1048576, SEEK_SET), 0);
    // The cast matters where char is signed: fgetc gives a byte as 0 to 255, and a payload byte
    // above 127 would otherwise compare as negative. This read moves the position to 1048577, the
    // value expected again after the copy below.
    EXPECT_EQ(kiv_pdc_fgetc(r), static_cast<unsigned char>(payload[1048576]));

    size_t clen = 0;
    unsigned char *copy = kiv_pdc_freadall_copy(r, &clen);
    ASSERT_EQ(clen, payload.size());
    EXPECT_EQ(memcmp(copy, payload.data(), clen), 0);
    EXPECT_EQ(kiv_pdc_ftell(r), 1048577); // the copy leaves the file as it was
    // The copy belongs to the caller and goes back through the core's own free.
    kiv_pdc_free(core, copy);

    size_t len = 0;
    // Unlike the copy, this pointer is not freed here, and it is compared before the file is
    // closed. The position left at 1048577 does not matter, as the whole content comes back from
    // byte 0.
    const unsigned char *all = kiv_pdc_freadall(r, &len);
    ASSERT_EQ(len, payload.size());
    EXPECT_EQ(memcmp(all, payload.data(), len), 0);
    EXPECT_TRUE(kiv_pdc_file_isvirtual(r)); // now a memory file
    kiv_pdc_fclose(r);
}

TEST_F(FileTest, ShortDiskWriteRaises)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    // /dev/full can be opened for writing, but writes to it fail with "no space left". The error
    // therefore comes from the write itself and not from the open.
    pdc_file *w = kiv_pdc_fopen(core, "/dev/full", nullptr, nullptr, 0, PDC_FILE_WRITE);
    ASSERT_NE(w, nullptr);
    // Two megabytes are more than a stream buffer normally holds, so the failure shows during
    // fwrite and not just at the close.
    std::string big(2 * 1048576, 'x');
    EXPECT_EQ(raised([&] { kiv_pdc_fwrite(big.data(), 1, big.size(), w); }), 1057);
    EXPECT_NE(strstr(kiv_pdc_get_errmsg(core), "/dev/full"), nullptr);
    kiv_pdc_fclose(w);
}

// A failed open returns null and leaves the number in the core, which is why the table reads
// kiv_pdc_get_errnum instead of using raised(). The number depends on both the cause and the
// direction: the same directory gives 1028 for reading and 1030 for writing.
TEST_F(FileTest, OpenMessages)
{
    mkdir(path("sub").c_str(), 0700);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    struct row {
        std::string name;
        int flags;
        int errnum;
    };
    // The last name has 300 bytes, above the 255 that common file systems allow for one path
    // component, so the system itself rejects it.
    const row rows[] = {
        {path("missing"), PDC_FILE_READ, 1016},
        {path("sub"), PDC_FILE_READ, 1028},
        {path("sub"), PDC_FILE_READ | PDC_FILE_MMAP, 1028},
        {path("sub"), PDC_FILE_WRITE, 1030},
        {path("nodir/x"), PDC_FILE_WRITE, 1018},
        {path("fifo"), PDC_FILE_READ, 1017}, // must not block waiting for a writer
        {path("fifo"), PDC_FILE_READ | PDC_FILE_MMAP, 1017},
        {path("fifo"), PDC_FILE_UPDATE, 1019}, // update reports as writing
        {"/dev/zero", PDC_FILE_READ, 1017},
        {path(std::string(300, 'n')), PDC_FILE_READ, 1034},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(kiv_pdc_fopen(core, r.name.c_str(), "XML ", nullptr, 0, r.flags), nullptr);
        EXPECT_EQ(kiv_pdc_get_errnum(core), r.errnum);
    }
    // The qualifier "XML " carries its own trailing space, because the message puts it directly
    // before the word "file".
    kiv_pdc_fopen(core, path("missing").c_str(), "XML ", nullptr, 0, PDC_FILE_READ);
    EXPECT_STREQ(
        kiv_pdc_get_errmsg(core),
        ("Couldn't open XML file '" + path("missing") + "' for reading (file not found)").c_str());
    EXPECT_EQ(kiv_pdc_check_fopen_errmsg(core, false), -1);
    EXPECT_EQ(kiv_pdc_check_fopen_errmsg(core, true), 0);

    // errno is set right before the call because any library call in between could change it. EIO
    // is 5 on Linux, which is the code the message must show.
    errno = EIO;
    kiv_pdc_set_fopen_errmsg(core, PDC_E_IO_RDOPEN, nullptr, "f");
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1009);
    EXPECT_NE(strstr(kiv_pdc_get_errmsg(core), "system error code 5: "), nullptr);
}

// With PDC_FILE_MMAP the content is available as a memory image, so the file counts as virtual
// although it was opened by name. Where no image is made, the open still succeeds and reads go to
// the disk stream.
TEST_F(FileTest, WholeFileImage)
{
    std::string name = put("img.bin", "0123456789");
    pdc_file *f =
        kiv_pdc_fopen(core, name.c_str(), nullptr, nullptr, 0, PDC_FILE_READ | PDC_FILE_MMAP);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(kiv_pdc_file_isvirtual(f));
    // the file shrinking under an open image does not fault
    ASSERT_EQ(truncate(name.c_str(), 0), 0);
    EXPECT_EQ(read_all(f), "0123456789");
    kiv_pdc_fclose(f);

    // empty and oversized files fall back to the disk stream
    std::string empty = put("empty", "");
    f = kiv_pdc_fopen(core, empty.c_str(), nullptr, nullptr, 0, PDC_FILE_READ | PDC_FILE_MMAP);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(kiv_pdc_file_isvirtual(f));
    kiv_pdc_fclose(f);
    // The limit is held in bytes, so the eight bytes of "big" exceed it. It is set on the core,
    // and so applies to the opens that follow.
    core->mmiolimit = 4;
    std::string big = put("big", "abcdefgh");
    f = kiv_pdc_fopen(core, big.c_str(), nullptr, nullptr, 0, PDC_FILE_READ | PDC_FILE_MMAP);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(kiv_pdc_file_isvirtual(f));
    EXPECT_EQ(read_all(f), "abcdefgh");
    kiv_pdc_fclose(f);

    // Combining the image flag with writing is treated as misuse by the caller: it raises 1926
    // rather than returning null like a failed open.
    EXPECT_EQ(raised([&] {
                  kiv_pdc_fopen(core, big.c_str(), nullptr, nullptr, 0,
                                PDC_FILE_WRITE | PDC_FILE_MMAP);
              }),
              1926);
}

// The size passed to kiv_pdc_fgetline includes the terminator: with 4, "abcdef" comes back as
// "abc" and "def". CR, LF and CR LF each end one line and are not part of the result. An empty
// line gives an empty string, while null means the end of the data, so an empty file has no lines
// at all.
TEST_F(FileTest, GetLine)
{
    struct row {
        std::string text;
        int size;
        std::vector<std::string> lines;
    };
    const row rows[] = {
        {"abcdef", 4, {"abc", "def"}},
        {"a\r\nb\n", 16, {"a", "b"}},
        {"a\rx", 16, {"a", "x"}},
        {"a\n\nb", 16, {"a", "", "b"}},
        {"abc\r\nd", 4, {"abc", "d"}}, // the line end is not split by a full buffer
        {"", 16, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        std::string disk = put("lines", r.text);
        // Memory and disk files must split the same text in the same way, so each row runs on
        // both.
        for (bool memory : {true, false}) {
            pdc_file *f =
                memory ? kiv_pdc_fopen(core, nullptr, nullptr,
                                       reinterpret_cast<const unsigned char *>(r.text.data()),
                                       r.text.size(), PDC_FILE_READ)
                       : kiv_pdc_fopen(core, disk.c_str(), nullptr, nullptr, 0, PDC_FILE_READ);
            ASSERT_NE(f, nullptr);
            std::vector<std::string> got;
            // Must be at least as large as the biggest size in the rows, because r.size is what
            // the call is told it may fill.
            char buf[16];
            while (kiv_pdc_fgetline(buf, r.size, f) != nullptr)
                got.emplace_back(buf);
            EXPECT_EQ(got, r.lines) << (memory ? "memory" : "disk");
            kiv_pdc_fclose(f);
        }
    }
}

TEST_F(FileTest, TextFileLines)
{
    struct row {
        std::string text;
        int flags;
        std::vector<std::string> lines;
    };
    // Blanks around a line are dropped, as in "  x  ", but a blank before a comment stays: the
    // first row ends in "a%b " with its space. Lines that are empty or hold just a comment are
    // left out. Flag 1 resolves escapes, and flag 2 keeps the line feed where a continuation joins
    // two lines. The long row shows the limit of 1023 characters per piece: 1500 is split into
    // 1023 and 477. In the escape row \101 is octal for A and \x42 hexadecimal for B.
    const row rows[] = {
        {"a\\%b %comment\n", 0, {"a%b "}},
        {"a\\\\%comment\n", 0, {"a\\\\"}}, // even: the % starts a comment
        {"a\\\\\\%b\n", 0, {"a\\%b"}},     // three: one backslash and % stay
        {"  x  \n% skipped\n\n\ty\r\n", 0, {"x", "y"}},
        {"a\\\n  b\n", 0, {"a  b"}}, // continuation keeps leading space
        {"a\\\nb\n", 2, {"a\nb"}},
        {"a\\\\\\\nb\n", 0, {"a\\b"}},     // three trailing: one kept, joined
        {"a\\\\\nb\n", 0, {"a\\\\", "b"}}, // two trailing: no continuation
        {"a\\\n%c\nb\n", 0, {"a", "b"}},   // a comment line ends the continuation
        {"a\\", 0, {"a"}},
        {"", 0, {}},
        {"% only\n   \n", 0, {}},
        {std::string(1500, 'z'), 0, {std::string(1023, 'z'), std::string(477, 'z')}},
        // escapes resolved with flag 1, after comments and continuations
        {"a\\tb \\101\\x42\\\\ %c\n", 1, {"a\tb AB\\ "}},
        {"a\\n\\\nb\n", 1, {"a\nb"}},
        {"a\\tb\n", 0, {"a\\tb"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        pdc_file *f = kiv_pdc_fopen(core, nullptr, nullptr,
                                    reinterpret_cast<const unsigned char *>(r.text.data()),
                                    r.text.size(), PDC_FILE_READ);
        ASSERT_NE(f, nullptr);
        char **lines = nullptr;
        int n = kiv_pdc_read_textfile(core, f, r.flags, &lines);
        // The file is closed before the lines are looked at, so they must not point into it.
        kiv_pdc_fclose(f);
        std::vector<std::string> got;
        for (int i = 0; i < n; ++i)
            got.emplace_back(lines[i]);
        EXPECT_EQ(got, r.lines);
        // With no lines the pointer stays null and there is nothing to free, so lines[0] must not
        // be touched.
        if (n == 0) {
            EXPECT_EQ(lines, nullptr);
        } else {
            // The strings share one block that starts at lines[0]: freeing that and the pointer
            // array releases everything. Freeing the other entries one by one would be wrong.
            kiv_pdc_free(core, lines[0]);
            kiv_pdc_free(core, lines);
        }
    }
}

// Without flag 1 a backslash sequence is kept as it stands; with it, the unknown \q raises. The
// good first line does not lead to a partial result: lines stays null and the caller has just the
// file left to close.
TEST_F(FileTest, TextFileBadEscapeRaises)
{
    const std::string text = "ok\n\\q\n";
    pdc_file *f =
        kiv_pdc_fopen(core, nullptr, nullptr, reinterpret_cast<const unsigned char *>(text.data()),
                      text.size(), PDC_FILE_READ);
    ASSERT_NE(f, nullptr);
    char **lines = nullptr;
    EXPECT_EQ(raised([&] { kiv_pdc_read_textfile(core, f, 1, &lines); }), 1574);
    EXPECT_EQ(lines, nullptr);
    kiv_pdc_fclose(f);
}

TEST_F(FileTest, MmioLimitOption)
{
    // The range starts at -10 so that -1 gets through the option parser, and the 1924 below comes
    // from kiv_pdc_set_mmio_opts itself.
    static const pdc_option_def defs[] = {
        {"mmiolimit", pdc_integerlist, 0, 1, 1, -10, 1e6, nullptr},
        {"other", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
        {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
    auto apply = [&](const char *text) {
        return raised([&] {
            pdc_optionlist *list = kiv_pdc_parse_optionlist(core, text, defs, 1);
            kiv_pdc_set_mmio_opts(core, list);
            kiv_pdc_cleanup_optionlist(core, list);
        });
    };
    // The default is 50 MiB (50 * 1048576). The option counts in MiB and the field in bytes, so 3
    // is stored as 3 << 20 = 3145728.
    EXPECT_EQ(core->mmiolimit, 52428800);
    EXPECT_EQ(apply("mmiolimit 3"), 0);
    EXPECT_EQ(core->mmiolimit, 3L << 20);
    EXPECT_EQ(apply("other"), 0); // not given: unchanged
    EXPECT_EQ(core->mmiolimit, 3L << 20);
    EXPECT_EQ(apply("mmiolimit 0"), 0);
    EXPECT_EQ(core->mmiolimit, 0);
    // A refused value must leave the field alone: it still holds the 0 set just before.
    EXPECT_EQ(apply("mmiolimit -1"), 1924);
    EXPECT_EQ(core->mmiolimit, 0);
}

TEST_F(FileTest, FullNames)
{
    char buf[PDC_FILENAMELEN];
    kiv_pdc_file_fullname(core, "/a/b", "c.txt", buf);
    EXPECT_STREQ(buf, "/a/b/c.txt");
    kiv_pdc_file_fullname(core, "", "c.txt", buf);
    EXPECT_STREQ(buf, "c.txt");
    // The byte-order mark has to stay at the very start, so it moves in front of the directory
    // instead of ending up in the middle of the joined name.
    kiv_pdc_file_fullname(core, "/d", "\xEF\xBB\xBF\xC3\xA9", buf);
    EXPECT_STREQ(buf, "\xEF\xBB\xBF/d/\xC3\xA9");

    std::string dir(600, 'd');
    std::string name(423, 'n'); // 600 + 1 + 423 = 1024 bytes: one too many
    EXPECT_EQ(raised([&] { kiv_pdc_file_fullname(core, dir.c_str(), name.c_str(), buf); }), 1068);
    // One byte less gives 600 + 1 + 422 = 1023, which together with the terminator just fills the
    // 1024 bytes of buf.
    name.pop_back();
    EXPECT_EQ(raised([&] { kiv_pdc_file_fullname(core, dir.c_str(), name.c_str(), buf); }), 0);
    EXPECT_EQ(strlen(buf), 1023u);

    // The slash is added between directory and base, while the extension is appended as given,
    // with its own dot. Both this and kiv_pdc_file_fullname_mem return memory that the caller
    // frees, and a null directory gives the bare name.
    char *c = kiv_pdc_file_concat(core, "dir", "base", ".upr");
    EXPECT_STREQ(c, "dir/base.upr");
    kiv_pdc_free(core, c);
    char *m = kiv_pdc_file_fullname_mem(core, nullptr, "x");
    EXPECT_STREQ(m, "x");
    kiv_pdc_free(core, m);

    // A writable array and not a literal, because the separators are replaced in place.
    char win[] = "a\\b\\c";
    kiv_pdc_get_unix_pathname(win);
    EXPECT_STREQ(win, "a/b/c");
    char *p = kiv_pdc_prepare_filename(core, "\xEF\xBB\xBFname");
    EXPECT_STREQ(p, "name");
    kiv_pdc_free(core, p);
}

TEST_F(FileTest, FileNameHandling)
{
    EXPECT_EQ(core->filenamehandling, -3);
    const char *s = nullptr;
    EXPECT_EQ(raised([&] {
                  s = kiv_pdc_convert_filename(core, "\xEF\xBB\xBF\xC3\xA9.pdf", 0, "filename",
                                               0x4);
              }),
              0);
    EXPECT_STREQ(s, "\xC3\xA9.pdf");
    EXPECT_EQ(raised([&] { kiv_pdc_convert_filename(core, nullptr, 0, "filename", 0); }), 1100);
    EXPECT_EQ(raised([&] { kiv_pdc_convert_filename(core, "", 0, "filename", 0); }), 1100);
    // Two UTF-16 units, so the length is given as 4 bytes. It cannot be found by searching for a
    // terminator, since each of these characters has a zero byte in it.
    const char16_t utf16[] = u"\u00E9x";
    EXPECT_EQ(raised([&] {
                  s = kiv_pdc_convert_filename(core, reinterpret_cast<const char *>(utf16), 4,
                                               "filename", 0x4);
              }),
              0);
    EXPECT_STREQ(s, "\xC3\xA9x");

    // An unknown handling raises 1047; the next call shows that the core can still take a valid
    // one afterwards.
    EXPECT_EQ(raised([&] { kiv_pdc_set_filename_handling(core, "klingon"); }), 1047);
    EXPECT_EQ(raised([&] { kiv_pdc_set_filename_handling(core, "iso8859-1"); }), 0);
    EXPECT_EQ(
        raised([&] { s = kiv_pdc_convert_filename(core, "\xEF\xBB\xBF\xC3\xA9", 0, "f", 0x4); }),
        0);
    EXPECT_STREQ(s, "\xE9");
    // E2 82 AC is U+20AC, the euro sign, which ISO 8859-1 does not have. The name is refused with
    // 1051 instead of being passed on with a replacement character.
    EXPECT_EQ(
        raised([&] { kiv_pdc_convert_filename(core, "\xEF\xBB\xBF\xE2\x82\xAC", 0, "f", 0x4); }),
        1051);
    // an unmarked 8-bit name is already in the handling's encoding
    EXPECT_EQ(raised([&] { s = kiv_pdc_convert_filename(core, "\xE9t\xE9", 0, "f", 0x4); }), 0);
    EXPECT_STREQ(s, "\xE9t\xE9");
}

// 8-bit handlings go through the real encodings (bytes from Python's codecs): names are reduced
// from UTF-8 into the handling's encoding, and unmarked names are read in it.
TEST_F(FileTest, FileNameHandlingThroughEncodings)
{
    struct {
        const char *handling;
        const char *utf8;
        const char *bytes;
    } cases[] = {
        {"cp1250", "\xC5\x82.pdf", "\xB3.pdf"},   // U+0142
        {"macroman", "\xC3\xA9.pdf", "\x8E.pdf"}, // U+00E9
        {"iso8859-15", "\xE2\x82\xAC", "\xA4"},   // U+20AC
    };
    for (const auto &c : cases) {
        ASSERT_EQ(raised([&] { kiv_pdc_set_filename_handling(core, c.handling); }), 0);
        std::string marked = std::string("\xEF\xBB\xBF") + c.utf8;
        const char *s = nullptr;
        EXPECT_EQ(raised([&] { s = kiv_pdc_convert_filename(core, marked.c_str(), 0, "f", 0x4); }),
                  0)
            << c.handling;
        EXPECT_STREQ(s, c.bytes) << c.handling;
        // an unmarked name is already in that encoding and comes back unchanged
        EXPECT_EQ(raised([&] { s = kiv_pdc_convert_filename(core, c.bytes, 0, "f", 0x4); }), 0);
        EXPECT_STREQ(s, c.bytes) << c.handling;
    }
    // a character the encoding lacks
    EXPECT_EQ(raised([&] { kiv_pdc_convert_filename(core, "\xEF\xBB\xBF\xC5\x82", 0, "f", 0x4); }),
              1051);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "File name '\\u0142' contains illegal characters "
                                           "according to filenamehandling='iso8859-15'");

    // honorlang takes the encoding of the locale environment
    const char *old = getenv("LC_ALL");
    // The value is copied because setenv may invalidate the string that getenv returned. After
    // that, old serves just to tell an unset variable from one that was set, so that the
    // environment is put back exactly.
    std::string saved = old != nullptr ? old : "";
    // Must come before the handling is set, which is when the environment is expected to be read.
    // The part after the dot names the encoding, and in ISO 8859-2 the byte for U+0142 is B3.
    setenv("LC_ALL", "de_DE.ISO-8859-2", 1);
    ASSERT_EQ(raised([&] { kiv_pdc_set_filename_handling(core, "honorlang"); }), 0);
    const char *s = nullptr;
    EXPECT_EQ(
        raised([&] { s = kiv_pdc_convert_filename(core, "\xEF\xBB\xBF\xC5\x82", 0, "f", 0x4); }),
        0);
    EXPECT_STREQ(s, "\xB3");
    if (old != nullptr)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
    EXPECT_EQ(raised([&] { kiv_pdc_set_filename_handling(core, "pdfdoc_nosuch"); }), 1047);
}

// The file is created under the plain name and opened under the marked one, so the open succeeds
// only if the mark is removed before the system sees the name.
TEST_F(FileTest, BomNameReachesSystemWithoutMark)
{
    std::string name = put("bom.txt", "hi");
    std::string marked = "\xEF\xBB\xBF" + name;
    pdc_file *f = kiv_pdc_fopen(core, marked.c_str(), nullptr, nullptr, 0, PDC_FILE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "hi");
    kiv_pdc_fclose(f);
}

// Uses its own core on a counting allocator instead of the fixture's. Each scenario is repeated
// with allocations made to fail, and leaked_at stays -1 if no run left a block behind.
TEST(FileMemory, FailedAllocationsLeaveNothingBehind)
{
    kivtest::failing_alloc fa;
    pdc_core *core = fa.new_core();
    ASSERT_NE(core, nullptr);
    std::string text;
    // Each round ends in a continuation that the following comment line cuts off, so 700 rounds
    // give exactly 700 lines while both paths of the reader are used.
    for (int i = 0; i < 700; ++i)
        text += "line " + std::to_string(i) + " \\\n% note\n";
    long leaked_at = 0;
    int lines = 0;
    int failures = kivtest::fail_each_allocation(
        fa, core,
        [&] {
            pdc_file *f = kiv_pdc_fopen(core, "t", nullptr,
                                        reinterpret_cast<const unsigned char *>(text.data()),
                                        text.size(), PDC_FILE_READ);
            // The destructor closes the file also when a failed allocation leaves the lambda
            // early; without it the open file itself would count as a leak. If the open fails, no
            // closer exists yet and there is nothing to close.
            struct closer {
                pdc_file *f;
                ~closer() { kiv_pdc_fclose(f); }
            } c{f};
            char **list = nullptr;
            lines = kiv_pdc_read_textfile(core, f, 0, &list);
            kiv_pdc_free(core, list[0]);
            kiv_pdc_free(core, list);
        },
        leaked_at);
    EXPECT_GE(failures, 4); // object, name, buffer, line arrays
    EXPECT_EQ(leaked_at, -1);
    EXPECT_EQ(lines, 700);

    failures = kivtest::fail_each_allocation(
        fa, core,
        [&] {
            pdc_file *f = kiv_pdc_fopen(core, "w", nullptr, nullptr, 8, PDC_FILE_WRITE);
            struct closer {
                pdc_file *f;
                ~closer() { kiv_pdc_fclose(f); }
            } c{f};
            // 100 writes of 100 bytes make 10000, so a file started with 8 must enlarge its buffer
            // repeatedly. Each enlargement is a further allocation that can fail.
            for (int i = 0; i < 100; ++i)
                kiv_pdc_fwrite_direct(f, text.data(), 100);
        },
        leaked_at);
    EXPECT_GE(failures, 5);
    EXPECT_EQ(leaked_at, -1);
    kiv_pdc_delete_core(core);
    // Checked after the core is deleted, since its own blocks come from the same allocator and
    // count as live until then.
    EXPECT_EQ(fa.live, 0);
}

// Names shorter than a byte-order mark, each in a block of its own size so that a read past the
// terminator is seen by the address checker.
TEST_F(FileTest, ShortFileNamesReadNoFurtherThanTheirEnd)
{
    // The last two names are the first one and two bytes of the mark. An incomplete mark is not a
    // mark, so each name must come back unchanged.
    for (const char *name : {"a", "\xEF", "\xEF\xBB"}) {
        // Exactly the name and its terminator, with no spare bytes: for "a" the block has 2 bytes,
        // so looking at a third one already leaves it.
        size_t n = strlen(name) + 1;
        std::unique_ptr<char[]> copy(new char[n]);
        memcpy(copy.get(), name, n);
        const char *s = nullptr;
        EXPECT_EQ(raised([&] { s = kiv_pdc_convert_filename(core, copy.get(), 0, "filename", 0); }),
                  0);
        EXPECT_STREQ(s, name);
    }
}
