// Text conversions: UTF forms against Python's codecs, marks, policies, escapes, references,
// PDF text strings and names.
#include "../../../tests/required_here.h"
#include "alloc_fixture.h"
#include "core_fixture.h"
#include "pc_encoding.h"
#include "pc_unicode.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr bool host_le = std::endian::native == std::endian::little;

// Reads the hex fields of the Python tables. "-" stands for the empty string there, because an
// empty field would vanish when the row is split at white space. A last odd digit is ignored,
// since the loop needs two digits for a byte.
std::string unhex(const std::string &hex)
{
    std::string out;
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The loop variable has to be unsigned: as a negative char, 0xE9 would be printed as "ffffffe9"
// and cut to "fff" by the four-byte buffer. Unlike unhex, this gives "" for empty input and not
// "-".
std::string tohex(const std::string &s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// Host-order UTF-16 units as bytes.
std::string u16(std::initializer_list<uint16_t> units)
{
    // The bytes are taken from memory as they lie, so the result follows the order of the machine.
    // Zero bytes are kept, because append is given the count 2; 'A' always yields two bytes.
    std::string s;
    for (uint16_t u : units)
        s.append(reinterpret_cast<const char *>(&u), 2);
    return s;
}

// Base of the tests that need a core. SetUp registers an encoding named 'testenc' with known gaps,
// convert() runs one conversion and checks what holds for any result, and own() guards strings
// that the caller has to free.
class UnicodeTest : public kivtest::CoreTest
{
  protected:
    // Latin-1 except 0x80 = U+20AC and 0x81..0x9F without a value; owned by the core's stack.
    void SetUp() override
    {
        // The base part goes first, because the encoding calls below work on its core.
        CoreTest::SetUp();
        host_encoding = kiv_pdc_new_encoding(core, "testenc");
        ASSERT_NE(host_encoding, nullptr);
        // A 0 in codes means that the byte has no Unicode value, which the tests of unmapped and
        // missing codes use through 0x81. Byte 0x80 falls into the zeroed range too, so its euro
        // value must be set after this loop.
        for (int c = 1; c < 256; ++c)
            host_encoding->codes[c] = static_cast<uint16_t>(c >= 0x80 && c < 0xA0 ? 0 : c);
        host_encoding->codes[0x80] = 0x20AC;
        kiv_pdc_insert_encoding_vector(core, host_encoding, nullptr);
    }

    // Only borrowed by the tests. Given to convert() as inev it maps bytes to Unicode, as outev it
    // maps Unicode back to bytes; null leaves the conversion without an encoding.
    pdc_encodingvector *host_encoding = nullptr;

    // Copy of one conversion's outcome. rc is 0 on success, otherwise an error number or, for bad
    // escapes and references, -1. text stays empty on failure and msg stays empty on success, so
    // tables can compare text without looking at rc first.
    struct result {
        int rc = 0;
        int format = 0;
        std::string text;
        std::string msg;
    };

    // Quiet conversion; the result is copied out and freed.
    result convert(int informat, const std::string &in, int outformat, int flags,
                   pdc_char_callback *cb = nullptr, pdc_encodingvector *inev = nullptr,
                   pdc_encodingvector *outev = nullptr)
    {
        result r;
        // The format goes in as the wanted one and comes back as the one produced. The two can
        // differ: bytes wanted for U+20AC without an encoding come back as pdc_utf16.
        r.format = outformat;
        char *out = nullptr;
        // Starts at -1 so that the check for 0 after a failure proves that the conversion itself
        // set the length.
        int outlen = -1;
        r.rc = kiv_pdc_convert_string(core, informat, 0, inev, cb, in.data(),
                                      static_cast<int>(in.size()), &r.format, outev, &out, &outlen,
                                      flags, false);
        if (r.rc == 0) {
            // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and so
            // cannot stand in a function that returns a result.
            EXPECT_NE(out, nullptr);
            r.text.assign(out, static_cast<size_t>(outlen));
            // The produced format decides, not the wanted one. UTF-32 ends in four zero bytes; the
            // other forms end in two, even UTF-8 and plain bytes, so that a reader of 16-bit units
            // finds an end as well.
            int term = r.format == pdc_utf32 ? 4 : 2;
            for (int i = 0; i < term; ++i)
                EXPECT_EQ(out[outlen + i], 0) << "terminator";
            // Freed only after the text and its terminator have been read, and with the flags of
            // the conversion, since they decide how the string is released.
            kiv_pdc_free_converted(core, out, flags);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(outlen, 0);
            r.msg = kiv_pdc_get_errmsg(core);
        }
        return r;
    }

    // Freeing needs the core, so the deleter carries it along. A unique_ptr does not call its
    // deleter for null, so a null result may be wrapped as well.
    struct freer {
        pdc_core *core;
        void operator()(char *p) const { kiv_pdc_free(core, p); }
    };
    using owned = std::unique_ptr<char, freer>;
    // For results the caller must free. Ring strings must not be passed here, because they stay
    // with the core. Assigning a new own() to the same variable frees the string it held before.
    owned own(char *p) { return owned(p, freer{core}); }
};

// ---- every format pair against Python's codecs ---------------------------------------------

const char *oracle_script = R"PY(
import sys
o = 'le' if sys.byteorder == 'little' else 'be'
codec = {'utf8': 'utf-8', 'utf16': 'utf-16-' + o, 'utf16be': 'utf-16-be',
         'utf16le': 'utf-16-le', 'utf32': 'utf-32-' + o, 'bytes': 'latin-1'}
samples = ['', 'A', 'Hello, world', 'caf\u00e9 \u00ff', '\u20ac\u65e5\u672c\u8a9e',
           '\U0001F600 x\U0010FFFD', 'a\u0000b', 'x\ufeffinner']
fmts = ['utf8', 'utf16', 'utf16be', 'utf16le', 'utf32', 'bytes']
for s in samples:
    for fi in fmts:
        for fo in fmts:
            for bom in (False, True):
                if bom and fi == 'bytes':
                    continue
                for flags in (0x8, 0x4, 0x0, 0x18):
                    try:
                        src = (('\ufeff' if bom else '') + s).encode(codec[fi])
                    except UnicodeEncodeError:
                        continue
                    if fo == 'bytes':
                        try:
                            exp = s.encode('latin-1')
                        except UnicodeEncodeError:
                            continue
                    else:
                        has = bom
                        if flags & 0x10 and has:
                            pass
                        elif flags & 0x4:
                            has = True
                        elif flags & 0x8:
                            has = False
                        exp = (('\ufeff' if has else '') + s).encode(codec[fo])
                    print(fi, fo, flags, src.hex() or '-', exp.hex() or '-')
)PY";

// Returns what the script prints, or an empty string if it could not be run. Error output is
// thrown away and the exit status is not looked at, so callers have to treat an empty table as the
// sign of failure.
std::string run_python(const char *script)
{
    // Tests run as parallel processes: each gets its own script file.
    std::string path = testing::TempDir() + "unicode_oracle_" + std::to_string(getpid()) + ".py";
    // The stream is a temporary that is closed at the end of this statement, so the whole script
    // is on disk before Python starts.
    std::ofstream(path) << script;
    std::string out;
    FILE *p = popen(("/usr/bin/python3 " + path + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    // Reads up to the end of the pipe. Closing it earlier could stop a script that is still
    // printing and cut the table short.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // Waits for Python to end, which is why the script file is removed only afterwards.
    pclose(p);
    remove(path.c_str());
    return out;
}

// The script prints rows of input format, output format, flags, input bytes and expected bytes. By
// its rules 0x4 writes a mark, 0x8 drops it, 0 leaves things as they were, and 0x18 keeps a mark
// that is present but adds none. So "A" with a mark, under 0x18 to utf16be, must give FE FF 00 41.
TEST_F(UnicodeTest, EveryFormatPairMatchesPythonCodecs)
{
    std::string table = run_python(oracle_script);
    // Looked at before the table is judged: without the interpreter the table is empty too, and
    // that must not count as a failed oracle. With the interpreter present, an empty table is a
    // real failure.
    if (access("/usr/bin/python3", X_OK) != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "/usr/bin/python3 not available";
    ASSERT_FALSE(table.empty()) << "the Python oracle failed";
    std::istringstream lines(table);
    std::string fi, fo, hexin, hexout;
    int flags, cases = 0;
    while (lines >> fi >> fo >> flags >> hexin >> hexout) {
        ++cases;
        int in = kiv_pdc_get_textformat(fi.c_str());
        int out = kiv_pdc_get_textformat(fo.c_str());
        result r = convert(in, unhex(hexin), out, flags);
        SCOPED_TRACE(fi + " -> " + fo + " flags " + std::to_string(flags) + " input " + hexin);
        // Stops the test at the first refused conversion, with its message; the checks below would
        // only compare an empty text.
        ASSERT_EQ(r.rc, 0) << r.msg;
        EXPECT_EQ(tohex(r.text), hexout == "-" ? "" : hexout);
        // Bytes must come back as bytes here. The script leaves out rows whose text does not fit
        // Latin-1, so no reduction is abandoned.
        EXPECT_EQ(r.format, out);
    }
    // Guards against a table that was cut short. The full one has 1920 rows: 1200 from the five
    // Latin-1 samples in the five Unicode forms, 600 from the other three samples, which have no
    // byte output, and 120 from byte input.
    EXPECT_GT(cases, 1000);
}

// Invalid UTF-8 is refused exactly where Python's strict decoder refuses it, at the same index.
TEST_F(UnicodeTest, InvalidUtf8AgreesWithPython)
{
    // Prints the sequence with -1 if it is valid, otherwise with the index where the bad sequence
    // begins. For 41c3 that is 1, for e28241 it is 0, because the index names the first byte of
    // the broken sequence and not the byte that breaks it. The surrogate eda080 counts as invalid.
    const char *script = R"PY(
seqs = ['41c3', 'c341', 'e282', 'e28241', 'eda080', 'f4908080', 'f0808080', 'c0af', 'ff',
        '80', '41e282ac42', 'f09f9880', 'efbfbf', 'ed9fbf', 'f48fbfbf', 'e0a080', 'e09f80',
        '4142c2', 'c2a9c3']
for h in seqs:
    try:
        bytes.fromhex(h).decode('utf-8')
        print(h, -1)
    except UnicodeDecodeError as e:
        print(h, e.start)
)PY";
    std::string table = run_python(script);
    if (access("/usr/bin/python3", X_OK) != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "/usr/bin/python3 not available";
    ASSERT_FALSE(table.empty()) << "the Python oracle failed";
    std::istringstream lines(table);
    std::string hex;
    int start, cases = 0;
    while (lines >> hex >> start) {
        ++cases;
        SCOPED_TRACE(hex);
        result r = convert(pdc_utf8, unhex(hex), pdc_utf16, PDC_CONV_NOBOM);
        if (start < 0) {
            EXPECT_EQ(r.rc, 0);
        } else {
            EXPECT_EQ(r.rc, 1507);
            EXPECT_NE(r.msg.find("at byte index " + std::to_string(start)), std::string::npos)
                << r.msg;
        }
    }
    // The number of sequences in the script, to be changed together with it. It shows that no row
    // was lost on the way.
    EXPECT_EQ(cases, 19);
}

// ---- marks and reductions ------------------------------------------------------------------

// A converted string is released by the flags it was made with: with PDC_CONV_TMPALLOC it
// leaves the core's temporary list (no second free when the list is cleaned up).
TEST_F(UnicodeTest, ConvertedStringReleasedUnderEitherAllocationFlag)
{
    for (int flags : {0, PDC_CONV_TMPALLOC, PDC_CONV_TMPALLOC | PDC_CONV_NOBOM}) {
        int before = kiv_pdc_tmlist_count(core);
        int format = pdc_utf16be;
        char *out = nullptr;
        int outlen = 0;
        ASSERT_EQ(kiv_pdc_convert_string(core, pdc_utf8, 0, nullptr, nullptr, "ab", 2, &format,
                                         nullptr, &out, &outlen, flags, false),
                  0);
        ASSERT_NE(out, nullptr);
        // Only the result may have joined the list; a working buffer left on it by the conversion
        // would raise the count by more than one.
        EXPECT_EQ(kiv_pdc_tmlist_count(core), before + ((flags & PDC_CONV_TMPALLOC) ? 1 : 0));
        kiv_pdc_free_converted(core, out, flags);
        EXPECT_EQ(kiv_pdc_tmlist_count(core), before) << flags;
        kiv_pdc_tmlist_cleanup(core);
    }
}

TEST_F(UnicodeTest, MarksOnUtf16Results)
{
    // The literal is split because a hex escape takes in all hex digits that follow: "\xBFA" would
    // be read as one escape. Other literals in these tests are split for the same reason.
    std::string in = "\xEF\xBB\xBF"
                     "A";
    // The mark in the input is never copied as text. It is dropped here, and in the next check it
    // is written once and not doubled.
    EXPECT_EQ(convert(pdc_utf8, in, pdc_utf16, PDC_CONV_NOBOM).text, u16({0x41}));
    EXPECT_EQ(convert(pdc_utf8, in, pdc_utf16, PDC_CONV_WITHBOM).text, u16({0xFEFF, 0x41}));
    EXPECT_EQ(convert(pdc_utf8, in, pdc_utf16be, PDC_CONV_WITHBOM).text,
              std::string("\xFE\xFF\x00\x41", 4));
    // The input has no mark, so the flag adds one, in the byte order of the result.
    EXPECT_EQ(convert(pdc_utf8, "A", pdc_utf16le, PDC_CONV_WITHBOM).text,
              std::string("\xFF\xFE\x41\x00", 4));
    // A mark in the opposite order counts as a mark and is written the right way round.
    EXPECT_EQ(convert(pdc_utf16, u16({0xFFFE, 0x4100}), pdc_utf16be, PDC_CONV_WITHBOM).text,
              std::string("\xFE\xFF\x00\x41", 4));
}

TEST_F(UnicodeTest, ReductionToBytes)
{
    // C3 A9 is U+00E9 (3 * 64 + 0x29 = 0xE9), which fits into one byte without an encoding.
    result r = convert(pdc_utf8, "\xC3\xA9", pdc_bytes, 0);
    EXPECT_EQ(r.text, "\xE9");
    EXPECT_EQ(r.format, pdc_bytes);

    // A character above U+00FF abandons the reduction.
    r = convert(pdc_utf8, "\xE2\x82\xAC", pdc_bytes, 0);
    // The conversion still succeeds and falls back to host-order UTF-16, so a caller must look at
    // the returned format before reading the text.
    EXPECT_EQ(r.format, pdc_utf16);
    EXPECT_EQ(r.text, u16({0x20AC}));

    // With an output encoding the euro has a byte.
    r = convert(pdc_utf8, "\xE2\x82\xAC!", pdc_bytes, 0, nullptr, nullptr, host_encoding);
    // The encoding is searched by Unicode value: U+20AC stands at code 0x80, and '!' at its own
    // code.
    EXPECT_EQ(r.format, pdc_bytes);
    EXPECT_EQ(r.text, "\x80!");

    // 0x2 reduces even when UTF-16 is wanted; without it UTF-16 stays.
    r = convert(pdc_utf16be, std::string("\x00\x41", 2), pdc_utf16be, PDC_CONV_TRYBYTES);
    EXPECT_EQ(r.format, pdc_bytes);
    EXPECT_EQ(r.text, "A");
    r = convert(pdc_utf16be, std::string("\x00\x41", 2), pdc_utf16be, 0);
    EXPECT_EQ(r.format, pdc_utf16be);
    EXPECT_EQ(r.text, std::string("\x00\x41", 2));
}

TEST_F(UnicodeTest, AsciiUtf8BecomesBytes)
{
    // The limit is seven bits, not eight. "caf\xC3\xA9" would fit Latin-1, but its last character
    // lies above 0x7F, so the text stays UTF-8. Where the text does become bytes, its mark is
    // dropped without a flag asking for it.
    struct {
        const char *in;
        int format;
        const char *out;
    } cases[] = {
        {"\xEF\xBB\xBFplain", pdc_bytes, "plain"},
        {"plain", pdc_bytes, "plain"},
        {"caf\xC3\xA9", pdc_utf8, "caf\xC3\xA9"},
    };
    for (const auto &c : cases) {
        result r = convert(pdc_utf8, c.in, pdc_utf8, PDC_CONV_TRY7BYTES);
        EXPECT_EQ(r.format, c.format) << c.in;
        EXPECT_EQ(r.text, c.out);
    }
}

TEST_F(UnicodeTest, AutoAndPickedLowBytes)
{
    // "auto" without mark or encoding is host-order UTF-16; with an encoding it is 8-bit text.
    EXPECT_EQ(convert(pdc_auto, u16({0x41, 0x42}), pdc_utf8, 0).text, "AB");
    EXPECT_EQ(convert(pdc_auto, "\x80", pdc_utf8, 0, nullptr, host_encoding).text, "\xE2\x82\xAC");
    // With no encoding given, the mark picks the form: FE FF selects big-endian UTF-16, and EF BB
    // BF in the next check selects UTF-8.
    EXPECT_EQ(convert(pdc_auto, std::string("\xFE\xFF\x00\x41", 4), pdc_utf8, PDC_CONV_NOBOM).text,
              "A");
    EXPECT_EQ(convert(pdc_auto, "\xEF\xBB\xBF\xC3\xA9", pdc_utf8, PDC_CONV_NOBOM).text, "\xC3\xA9");
    // "bytes2": low bytes of UTF-16 units, through the encoding.
    EXPECT_EQ(convert(pdc_bytes2, u16({0x80, 0x41}), pdc_utf8, 0, nullptr, host_encoding).text,
              "\xE2\x82\xAC"
              "A");
    // A unit above 0xFF is no byte code, so it passes through as the character it is. The "abc"
    // below fails because three bytes do not make whole units.
    EXPECT_EQ(convert(pdc_bytes2, u16({0x20AC}), pdc_utf8, 0).text, "\xE2\x82\xAC");
    EXPECT_EQ(convert(pdc_bytes2, "abc", pdc_utf8, 0).rc, 1500);
}

// ---- invalid input under each policy -------------------------------------------------------

TEST_F(UnicodeTest, InvalidLengthsAndForms)
{
    // An odd last byte is forgiven if it is zero, as half of a terminator would be. In the next
    // case the spare byte is 0x42, so text would be lost and the string is refused.
    EXPECT_EQ(convert(pdc_utf16le, std::string("\x41\x00\x00", 3), pdc_utf8, 0).text, "A");
    result r = convert(pdc_utf16le, std::string("\x41\x00\x42", 3), pdc_utf8, 0);
    EXPECT_EQ(r.rc, 1500);
    EXPECT_EQ(r.msg, "Invalid UTF-16 string (odd byte count)");
    // Five bytes are no multiple of four, and UTF-32 has its own error number for that.
    EXPECT_EQ(convert(pdc_utf32, "abcde", pdc_utf8, 0).rc, 1503);
    r = convert(pdc_utf16, u16({0x41, 0xDC00}), pdc_utf8, 0);
    EXPECT_EQ(r.rc, 1504);
    EXPECT_EQ(r.msg, "Invalid UTF-16 string");
    // A high surrogate at the very end is refused too, not copied into the UTF-8.
    EXPECT_EQ(convert(pdc_utf16, u16({0x41, 0xD800}), pdc_utf8, 0).rc, 1504);
    uint32_t sur = 0xD800;
    r = convert(pdc_utf32, std::string(reinterpret_cast<const char *>(&sur), 4), pdc_utf16, 0);
    EXPECT_EQ(r.msg, "Invalid UTF-32 string");
    // UTF-32 in the opposite order is recognised by its mark.
    uint32_t swapped[2] = {0xFFFE0000u, 0x41000000u};
    // 0xFFFE0000 is the mark U+FEFF with its four bytes reversed, and 0x41000000 is 0x41 reversed.
    // The mark has done its work once the order is known, and PDC_CONV_NOBOM keeps it out of the
    // result.
    EXPECT_EQ(convert(pdc_utf32, std::string(reinterpret_cast<const char *>(swapped), 8), pdc_utf8,
                      PDC_CONV_NOBOM)
                  .text,
              "A");
    // Both ends of the conversion need a usable format. pdc_auto is fine for input, where the text
    // can settle the form, but it is no form to write.
    EXPECT_EQ(convert(pdc_undef, "x", pdc_utf8, 0).rc, 1566);
    EXPECT_EQ(convert(pdc_utf8, "x", pdc_auto, 0).rc, 1566);
}

TEST_F(UnicodeTest, InvalidUtf8MessageAndInflate)
{
    result r = convert(pdc_utf8, "A\xC3", pdc_utf16, 0);
    EXPECT_EQ(r.rc, 1507);
    // The message shows the bytes from the bad index on, first as hex and then raw in parentheses.
    // Here only one byte is left. The six-byte input below shows the limit of four, with "..." for
    // the rest.
    EXPECT_EQ(r.msg, "Invalid UTF-8 sequence \\xC3 (\xC3) at byte index 1");
    r = convert(pdc_utf8, "\xFF\x41\x42\x43\x44\x45", pdc_utf16, 0);
    EXPECT_EQ(r.msg, "Invalid UTF-8 sequence \\xFF\\x41\\x42\\x43... (\xFF"
                     "ABC...) at byte index 0");
    // With PDC_CONV_INFLATE invalid UTF-8 is no error: the bytes are widened one by one, so 41 C3
    // becomes U+0041 U+00C3. The result is the same text in UTF-16 and in UTF-32.
    r = convert(pdc_utf8, "A\xC3", pdc_utf16, PDC_CONV_INFLATE);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, u16({0x41, 0xC3}));
    r = convert(pdc_utf8, "A\xC3", pdc_utf32, PDC_CONV_INFLATE);
    uint32_t want[2] = {0x41, 0xC3};
    EXPECT_EQ(r.text, std::string(reinterpret_cast<const char *>(want), 8));
}

TEST_F(UnicodeTest, IllegalUtf16UnderEachPolicy)
{
    // lone low surrogate, a control character, U+0000, a noncharacter pair, a legal pair
    std::string in = u16({0x41, 0xDC00, 0x01, 0x00, 0xD83F, 0xDFFF, 0xD83D, 0xDE00});
    // D83F DFFF is U+1FFFF and takes a single '?', so the text gets shorter. Four illegal items
    // leave three '?'; ReplaceIllegalUtf16NeverGrows also ends up one short, and U+0000 is the
    // item both inputs share. Skipping gives the same text as replacing here, while unmapped codes
    // are really dropped by it.
    struct {
        int policy;
        int rc;
        std::string out;
        const char *msg;
    } cases[] = {
        {PDC_POLICY_ERROR, 1501, "", "Invalid UTF-16 surrogate pair <U+DC00,U+0001>"},
        {PDC_POLICY_REPLACE, 0, u16({0x41, '?', '?', '?', 0xD83D, 0xDE00}), ""},
        {PDC_POLICY_SKIP, 0, u16({0x41, '?', '?', '?', 0xD83D, 0xDE00}), ""},
    };
    for (const auto &c : cases) {
        pdc_char_callback cb{};
        cb.policy = c.policy;
        cb.replchar = '?';
        // The check of legal UTF-16 runs because of PDC_CONV_ILLUTF16, even though input and
        // output have the same format.
        result r = convert(pdc_utf16, in, pdc_utf16, PDC_CONV_ILLUTF16, &cb);
        EXPECT_EQ(r.rc, c.rc) << c.policy;
        EXPECT_EQ(r.text, c.out);
        if (c.rc) {
            EXPECT_EQ(r.msg, c.msg);
        }
    }
    pdc_char_callback cb{};
    cb.policy = PDC_POLICY_ERROR;
    EXPECT_EQ(convert(pdc_utf16, u16({0x7F}), pdc_utf8, PDC_CONV_ILLUTF16, &cb).msg,
              "Illegal UTF-16 character U+007F");
    // DBFF DFFE is 0x10000 + 0x3FF * 0x400 + 0x3FE = U+10FFFE. It is a proper pair but names a
    // noncharacter, so the message speaks of a character and not of a broken pair.
    EXPECT_EQ(convert(pdc_utf16, u16({0xDBFF, 0xDFFE}), pdc_utf8, PDC_CONV_ILLUTF16, &cb).msg,
              "Invalid UTF-32 character U+10FFFE");
    // Without the flag the same text converts (the pair is legal UTF-16).
    EXPECT_EQ(convert(pdc_utf16, u16({0x01, 0xDBFF, 0xDFFE}), pdc_utf8, 0).text,
              "\x01\xF4\x8F\xBF\xBE");
}

TEST_F(UnicodeTest, UnmappedCodesUnderEachPolicy)
{
    // Byte 0x81 has no value in the encoding. An error policy stops, replacing writes U+FFFD,
    // skipping removes the code, and policy 0 keeps it as U+0000. That last row needs an explicit
    // length, since its text has a zero byte inside.
    struct {
        int policy;
        int rc;
        std::string out;
        int failures;
    } cases[] = {
        {PDC_POLICY_ERROR, 1556, "", 0},
        {PDC_POLICY_REPLACE, 0,
         "A\xEF\xBF\xBD"
         "B",
         1},
        {PDC_POLICY_SKIP, 0, "AB", 0},
        {0, 0, std::string("A\0B", 3), 0},
    };
    for (const auto &c : cases) {
        pdc_char_callback cb{};
        cb.policy = c.policy;
        cb.replchar = 0xFFFD;
        result r = convert(pdc_bytes,
                           "A\x81"
                           "B",
                           pdc_utf8, 0, &cb, host_encoding);
        EXPECT_EQ(r.rc, c.rc) << c.policy;
        EXPECT_EQ(r.text, c.out) << c.policy;
        // Only replacements are counted; a skipped code or a kept zero leaves nfailures at 0.
        EXPECT_EQ(cb.nfailures, c.failures);
        if (c.rc) {
            EXPECT_EQ(r.msg, "Code x81 has no Unicode value in encoding 'testenc'");
        }
    }
    // The code procedure maps bytes when the record asks for it.
    pdc_char_callback cb{};
    cb.bytemapping = 1;
    // Returns a value above U+FFFF for 'a', so one input byte turns into the two units D83D DE00.
    // The lambda captures nothing, which lets it convert to a plain function pointer.
    cb.code2unicode = [](void *, int code) { return code == 'a' ? 0x1F600 : code; };
    EXPECT_EQ(convert(pdc_bytes, "ab", pdc_utf16, 0, &cb).text, u16({0xD83D, 0xDE00, 'b'}));
}

TEST_F(UnicodeTest, MissingOutputCodesUnderEachPolicy)
{
    // U+0081 would fit a byte by its value, but the output encoding decides, and it has no code
    // for it. Policy 0 writes a zero byte.
    struct {
        int policy;
        int rc;
        std::string out;
    } cases[] = {
        {PDC_POLICY_ERROR, 1554, ""},
        {PDC_POLICY_REPLACE, 0, "a?b"},
        {PDC_POLICY_SKIP, 0, "ab"},
        {0, 0, std::string("a\0b", 3)},
    };
    for (const auto &c : cases) {
        pdc_char_callback cb{};
        cb.policy = c.policy;
        cb.replchar = '?';
        result r = convert(pdc_utf8,
                           "a\xC2\x81"
                           "b",
                           pdc_bytes, 0, &cb, nullptr, host_encoding);
        EXPECT_EQ(r.rc, c.rc) << c.policy;
        EXPECT_EQ(r.text, c.out) << c.policy;
        if (c.rc) {
            EXPECT_EQ(r.msg, "Unicode U+0081 not defined in encoding 'testenc'");
        } else {
            // Given an output encoding and a callback record, a missing code does not turn the
            // result into UTF-16, unlike the reduction without an encoding.
            EXPECT_EQ(r.format, pdc_bytes);
        }
    }
}

// Glyph ids that become surrogate pairs make the text longer than its input.
TEST_F(UnicodeTest, GlyphIdsUnderEachPolicy)
{
    // Glyph 0 has no value, shown by the 0 it returns. The others map above U+FFFF: glyph 1 gives
    // U+1F601, which is D83D DE01. So the 50 units of the first input become 100.
    auto gid2uv = [](void *, int gid) { return gid == 0 ? 0 : 0x1F600 + gid; };
    std::string in;
    std::string want;
    for (int i = 1; i <= 50; ++i) {
        in += u16({static_cast<uint16_t>(i)});
        want += u16({0xD83D, static_cast<uint16_t>(0xDE00 + i)});
    }
    // The policy stays 0 for the first conversion. It has no say there, because glyph 0 does not
    // occur in that input.
    pdc_char_callback cb{};
    cb.glyphid2unicode = gid2uv;
    EXPECT_EQ(convert(pdc_utf16, in, pdc_utf16, PDC_CONV_GLYPHIDS, &cb).text, want);

    struct {
        int policy;
        int rc;
        std::string out;
    } cases[] = {
        {PDC_POLICY_ERROR, 1564, ""},
        {PDC_POLICY_REPLACE, 0, u16({'?', 0xD83D, 0xDE01})},
        {PDC_POLICY_SKIP, 0, u16({0xD83D, 0xDE01})},
        {0, 0, u16({0, 0xD83D, 0xDE01})},
    };
    // The same record is used again: only policy and replacement character change, and the glyph
    // procedure set above stays in place.
    for (const auto &c : cases) {
        cb.policy = c.policy;
        cb.replchar = '?';
        result r = convert(pdc_utf16, u16({0, 1}), pdc_utf16, PDC_CONV_GLYPHIDS, &cb);
        EXPECT_EQ(r.rc, c.rc) << c.policy;
        EXPECT_EQ(r.text, c.out) << c.policy;
        if (c.rc) {
            EXPECT_EQ(r.msg, "Invalid glyph ID 0");
        }
    }
}

// ---- escapes and references ----------------------------------------------------------------

TEST_F(UnicodeTest, BackslashEscapes)
{
    // Octal \477 is 4 * 64 + 7 * 8 + 7 = 319 = 0x13F. It is too large for a byte and is refused in
    // byte text, but it fits one UTF-16 unit. \101 is 65, the letter A. Bad escapes are reported
    // with rc -1 and not with an error number.
    struct {
        int informat;
        std::string in;
        int rc;
        std::string out;
        const char *msg;
    } cases[] = {
        {pdc_bytes, "a\\x41\\101\\n", 0, u16({'a', 'A', 'A', '\n'}), ""},
        {pdc_utf8, "\\\\\\t\\e", 0, u16({'\\', '\t', 27}), ""},
        {pdc_bytes, "a\\q", -1, "", "Illegal escape sequence '\\q'"},
        {pdc_bytes, "a\\", -1, "", "Illegal escape sequence '\\'"},
        {pdc_bytes, "\\x4g", -1, "", "Illegal escape sequence '\\x4g'"},
        {pdc_bytes, "\\477", -1, "", "Illegal escape sequence '\\477'"},
        {pdc_utf16, u16({'\\', '4', '7', '7'}), 0, u16({0x13F}), ""},
        {pdc_utf16, u16({'\\', 0x20AC}), -1, "",
         "Illegal UTF-16 escape sequence (character U+20AC > U+00FF)"},
        // In "auto" text the escapes are resolved before the mark is looked for.
        {pdc_auto, "\\376\\377\\000A", 0, u16({'A'}), ""},
    };
    for (const auto &c : cases) {
        // PDC_CONV_NOBOM matters for the "auto" row: its escapes yield FE FF 00 41, the first two
        // bytes are taken as a mark, and the expected text is 'A' alone.
        result r = convert(c.informat, c.in, pdc_utf16, PDC_CONV_BSSEQU | PDC_CONV_NOBOM);
        EXPECT_EQ(r.rc, c.rc) << c.in;
        EXPECT_EQ(r.text, c.out) << c.in;
        if (c.rc) {
            EXPECT_EQ(r.msg, c.msg);
        }
    }
}

TEST_F(UnicodeTest, LanguageEscapesRemoved)
{
    EXPECT_EQ(convert(pdc_utf16, u16({0x1B, 'e', 'n', 0x1B, 'A'}), pdc_utf8, PDC_CONV_ESCSEQU).text,
              "A");
    // an escape never closed is dropped alone: the text after it stays
    EXPECT_EQ(convert(pdc_utf16, u16({'A', 0x1B, 'd', 'e'}), pdc_utf8, PDC_CONV_ESCSEQU).text,
              "Ade");
    // The escapes are found in big-endian text kept in its order as well.
    EXPECT_EQ(convert(pdc_utf16be, std::string("\x00\x1B\x00x\x00\x1B\x00\x42", 8), pdc_utf16be,
                      PDC_CONV_ESCSEQU)
                  .text,
              std::string("\x00\x42", 2));
}

// A language mark is ESC, a code of one or two units (or its letters one a unit), ESC: a mark
// removed whole; an ESC that no mark closes is dropped alone, the text after it kept.
TEST_F(UnicodeTest, LanguageMarksAndEscapesNeverClosed)
{
    constexpr uint16_t E = 0x1B;
    struct mark_case {
        std::string in;
        const char *out;
    };
    // 0x656E packs "en" into one unit and 0x5553 packs "US"; spelled out, a mark may hold up to
    // four letters. With five letters between the two ESC units there is no mark, so both are
    // dropped and "abcde" stays. An unclosed 0x656E is kept as the character it is, E6 95 AE in
    // UTF-8. The quoted 'E' is a letter, not the constant E.
    const std::vector<mark_case> cases = {
        {u16({'A', E, 0x656E, E, 'B'}), "AB"},
        {u16({'A', E, 0x656E, 0x5553, E, 'B'}), "AB"},
        {u16({'A', E, 'e', 'n', 'U', 'S', E, 'B'}), "AB"},
        {u16({E, E, 'A'}), "A"},
        {u16({E, 'x', E, E, 'y', E, 'Z'}), "Z"},
        {u16({'A', E, 0x656E, 'B', 'C', 'D', 'E', 'F'}), "A\xE6\x95\xAE"
                                                         "BCDEF"},
        {u16({'A', E, 'a', 'b', 'c', 'd', 'e', E, 'B'}), "AabcdeB"},
        {u16({'A', E, 'e', 'n', E, 'B', E, 'x'}), "ABx"},
        {u16({'A', 'B', E}), "AB"},
        {u16({E}), ""},
    };
    for (const mark_case &c : cases) {
        SCOPED_TRACE(tohex(c.in));
        EXPECT_EQ(convert(pdc_utf16, c.in, pdc_utf8, PDC_CONV_ESCSEQU).text, c.out);
        // the text-string reader, in both byte orders
        for (bool be : {true, false}) {
            std::string marked = be ? "\xFE\xFF" : "\xFF\xFE";
            // Writes the host-order units again in the order the mark announces, high byte first
            // for big-endian. memcpy reads the unit because the bytes of a string need not be
            // aligned for it.
            for (size_t i = 0; i + 1 < c.in.size(); i += 2) {
                uint16_t u = 0;
                memcpy(&u, c.in.data() + i, 2);
                marked += static_cast<char>(be ? u >> 8 : u & 0xFF);
                marked += static_cast<char>(be ? u & 0xFF : u >> 8);
            }
            int len = -1;
            // No flag is passed: the reader of text strings removes language marks by itself,
            // while convert_string above does it for PDC_CONV_ESCSEQU.
            auto out = own(kiv_pdc_get_pdfstring(
                core, marked.data(), static_cast<int>(marked.size()), pdc_utf8, 0, &len));
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::string(out.get(), static_cast<size_t>(len)), c.out);
        }
    }
    // a hostile run of escapes costs one step each
    std::vector<uint16_t> many(100000, E);
    many.push_back('Z');
    std::string text(reinterpret_cast<const char *>(many.data()), 2 * many.size());
    EXPECT_EQ(convert(pdc_utf16, text, pdc_utf8, PDC_CONV_ESCSEQU).text, "Z");
}

TEST_F(UnicodeTest, CharacterReferences)
{
    // Many references that grow into surrogate pairs: the rewrite must not overrun its input.
    std::string refs, want16;
    // One reference has nine characters and becomes two units, a surrogate pair.
    for (int i = 0; i < 40; ++i) {
        refs += "&#x1F600;";
        want16 += u16({0xD83D, 0xDE00});
    }
    // Both forms have one byte a character here, but the output is in 16-bit units, so the rewrite
    // works with units of a different width from the input.
    for (int informat : {pdc_bytes, pdc_utf8}) {
        result r = convert(informat, "x" + refs, pdc_utf16, PDC_CONV_HTMLCHAR);
        EXPECT_EQ(r.text, u16({'x'}) + want16) << informat;
    }
    std::string in16;
    for (char ch : refs)
        in16 += u16({static_cast<uint16_t>(ch)});
    EXPECT_EQ(convert(pdc_utf16, in16, pdc_utf16, PDC_CONV_HTMLCHAR).text, want16);

    // 233 is 0xE9, which is C3 A9 in UTF-8.
    EXPECT_EQ(convert(pdc_utf8, "a&amp;b&lt;&#233;", pdc_utf8, PDC_CONV_HTMLCHAR).text,
              "a&b<\xC3\xA9");
    // Without the flag references are text.
    EXPECT_EQ(convert(pdc_utf8, "&amp;", pdc_utf8, 0).text, "&amp;");

    pdc_char_callback cb{};
    cb.policy = PDC_POLICY_ERROR;
    // An unknown name is an error only because of the policy in the record. As with escapes, rc is
    // -1 and the cause is in the message.
    result r = convert(pdc_utf8, "x&bogus;", pdc_utf8, PDC_CONV_HTMLCHAR, &cb);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.msg, "Illegal HTML character entity '&bogus;' (illegal character name)");
    r = convert(pdc_bytes, "a & b", pdc_utf8, PDC_CONV_HTMLCHAR, &cb);
    EXPECT_EQ(r.msg, "Illegal character reference '& b' (delimiter ';' missing)");
    r = convert(pdc_utf16, u16({'&', 'a'}), pdc_utf8, PDC_CONV_HTMLCHAR, &cb);
    EXPECT_EQ(r.msg, "Illegal character reference '\\u0026\\u0061' (delimiter ';' missing)");
    // Other policies keep an unclosed '&' as text; replacement counts a bad reference.
    cb.policy = PDC_POLICY_REPLACE;
    cb.replchar = '?';
    EXPECT_EQ(convert(pdc_utf8, "a & b&bogus;", pdc_utf8, PDC_CONV_HTMLCHAR, &cb).text, "a & b?");
    // The '&' kept as text is not counted, and the errors of the three conversions made before
    // with the same record do not show up either.
    EXPECT_EQ(cb.nfailures, 1);
    // Skipping drops bad references (an unknown entity, a glyph name no table knows); known
    // glyph names resolve through the glyph tables.
    cb.policy = PDC_POLICY_SKIP;
    EXPECT_EQ(
        convert(pdc_bytes, "a&bogus;b&.Aacute;&.f_f_i;", pdc_utf8, PDC_CONV_HTMLCHAR, &cb).text,
        "ab\xC3\x81");
    cb.policy = PDC_POLICY_REPLACE;
    // An overlong run is handed over (and refused) rather than rescanned from every '&'.
    std::string amps(5000, '&');
    // 5000 = 75 * 66 + 50. Runs of 66 characters are refused with one '?' each, which gives 75,
    // and the last 50 are too few and stay as '&', so the result has 125 bytes.
    EXPECT_EQ(convert(pdc_utf8, amps, pdc_utf8, PDC_CONV_HTMLCHAR, &cb).text.size(),
              5000u / 66 + 5000u % 66);
}

// ---- PDF text strings and names --------------------------------------------------------------

TEST_F(UnicodeTest, PdfTextStrings)
{
    // The form is picked from the mark, and text without one is PDFDocEncoding. In the first row
    // the language mark goes too, without a flag. PDC_CONV_NOPDFDOC turns the fallback off, so C3
    // A9 comes through as it is and is not read as two separate characters.
    struct {
        std::string in;
        int flags;
        std::string out;
    } cases[] = {
        {std::string("\xFE\xFF\x00\x41\x00\x1B\x00x\x00\x1B\x20\xAC", 12), 0, "A\xE2\x82\xAC"},
        {std::string("\xFF\xFE\x41\x00", 4), 0, "A"},
        {"\xEF\xBB\xBF\xC3\xA9", 0, "\xC3\xA9"},
        // PDFDocEncoding (bullet, euro, breve); the unknown codes 0x9F and 0x7F are replaced
        {"\x80\xA0\x18\x9F\x7Fx", 0, "\xE2\x80\xA2\xE2\x82\xAC\xCB\x98\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"\xC3\xA9", PDC_CONV_NOPDFDOC, "\xC3\xA9"},
    };
    for (const auto &c : cases) {
        int len = -1;
        auto out = own(kiv_pdc_get_pdfstring(core, c.in.data(), static_cast<int>(c.in.size()),
                                             pdc_utf8, c.flags, &len));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out.get(), static_cast<size_t>(len)), c.out) << tohex(c.in);
    }
    // Invalid UTF-8 in a marked string raises when it is converted.
    EXPECT_EQ(raised([&] {
                  // own() frees the string should the call return after all, so a failing test
                  // does not leak.
                  own(kiv_pdc_get_pdfstring(core, "\xEF\xBB\xBF\xFF", 4, pdc_utf16, 0, nullptr));
              }),
              1507);
}

TEST_F(UnicodeTest, ValidPdfTextStrings)
{
    // Refused are a lone surrogate, a control character (U+0007), a zero byte inside unmarked text
    // and a cut UTF-8 sequence. An empty string is valid. The length is passed along, so the zero
    // byte is seen and does not end the text.
    struct {
        std::string in;
        bool valid;
    } cases[] = {
        {std::string("\xFE\xFF\xD8\x00", 4), false},
        {std::string("\xFE\xFF\x00\x41", 4), true},
        {std::string("\xFE\xFF\x00\x07", 4), false},
        {"AB", true},
        {std::string("A\0B", 3), false},
        {"\xEF\xBB\xBF\xC3\xA9", true},
        {"\xEF\xBB\xBF\xC3", false},
        {"", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kiv_pdc_is_valid_pdftextstring(core, c.in.data(), static_cast<int>(c.in.size())),
                  c.valid)
            << tohex(c.in);
    // Asking about a string that is not valid must not leave the core in its error state.
    EXPECT_EQ(kiv_pdc_get_errnum(core) == 0 || !kiv_pdc_in_error(core), true);
}

TEST_F(UnicodeTest, Names)
{
    struct {
        std::string in;
        // In bytes. 0 means the name ends at its terminator; a length above 0 says that the name
        // is UTF-16, so 4 stands for the two units 'a' and 'b'.
        int len;
        // -1 selects the host default encoding. With pdc_unicode the name is read as units up to a
        // zero unit, even when the length is 0.
        int encoding;
        int flags;
        std::string out;
    } cases[] = {
        {"plain", 0, -1, 0, "plain"},
        {"\xEF\xBB\xBF\xC3\xA9", 0, -1, 0, "\xC3\xA9"},
        {"\xEF\xBB\xBF\xC3\xA9", 0, -1, PDC_CONV_WITHBOM, "\xEF\xBB\xBF\xC3\xA9"},
        {"\xC3\xA9", 0, -1, PDC_CONV_ISUTF8, "\xC3\xA9"},
        {"\x80", 0, -1, 0, "\xC2\x80"}, // host default encoding "auto": ISO 8859-1
        {"\x80", 0, -1, PDC_CONV_WITHBOM, "\xEF\xBB\xBF\xC2\x80"},
        {"\x80", 0, pdc_winansi, 0, "\xE2\x82\xAC"},
        {"\x80", 0, pdc_macroman, 0, "\xC3\x84"},
        {"\xE9", 0, 1000, 0, "\xC3\xA9"}, // unknown encoding: Latin-1
        {u16({0xE9, 0}), 0, pdc_unicode, 0, "\xC3\xA9"},
        {u16({'a', 'b'}), 4, -1, 0, "ab"},
    };
    for (const auto &c : cases) {
        auto out = own(kiv_pdc_convert_name_ext(core, c.in.c_str(), c.len, c.encoding, 0, c.flags));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out.get()), c.out) << tohex(c.in);
    }
    EXPECT_EQ(kiv_pdc_convert_name(core, nullptr, 0, 0), nullptr);
    // The length 2 makes this UTF-16, and its only unit is half a surrogate pair.
    EXPECT_EQ(raised([&] { own(kiv_pdc_convert_name(core, u16({0xD800}).c_str(), 2, 0)); }), 1504);
}

// ---- public converters ----------------------------------------------------------------------

TEST_F(UnicodeTest, PublicConverters)
{
    int size = -1;
    // A format that names its byte order gets a mark, here FF FE. Plain "utf16", which is also
    // what null stands for, is written in host order without one. The size counts the mark but not
    // the terminator.
    auto out = own(kiv_pdc_utf8_to_utf16(core, "A\xC3\xA9", "utf16le", 0, &size));
    EXPECT_EQ(std::string(out.get(), static_cast<size_t>(size)),
              std::string("\xFF\xFE\x41\x00\xE9\x00", 6));
    // "inflate" alone leaves the format at its default, host-order UTF-16, and widens the invalid
    // C3 to U+00C3.
    out = own(kiv_pdc_utf8_to_utf16(core, "A\xC3", "inflate", 0, &size));
    EXPECT_EQ(std::string(out.get(), static_cast<size_t>(size)), u16({'A', 0xC3}));
    // Words in the format string may be in upper case and have blanks around them.
    out = own(kiv_pdc_utf8_to_utf16(core, "A", " UTF16BE  inflate ", 0, &size));
    EXPECT_EQ(std::string(out.get(), static_cast<size_t>(size)),
              std::string("\xFE\xFF\x00\x41", 4));
    out = own(kiv_pdc_utf8_to_utf16(core, "A", nullptr, 0, &size));
    EXPECT_EQ(std::string(out.get(), static_cast<size_t>(size)), u16({'A'}));

    out = own(kiv_pdc_utf8_to_utf32(core, "\xF0\x9F\x98\x80", "", 0, &size));
    uint32_t smile = 0x1F600;
    EXPECT_EQ(std::string(out.get(), static_cast<size_t>(size)),
              std::string(reinterpret_cast<const char *>(&smile), 4));
    std::string s16 = u16({0xD83D, 0xDE00});
    // The length is in bytes: 4 for the two units of one pair. The result is a single UTF-32
    // value, 0x1F600.
    out = own(kiv_pdc_utf16_to_utf32(core, s16.data(), 4, nullptr, 0, &size));
    EXPECT_EQ(std::string(out.get(), static_cast<size_t>(size)),
              std::string(reinterpret_cast<const char *>(&smile), 4));
    out = own(kiv_pdc_utf16_to_utf8(core, s16.data(), 4, 0, &size));
    EXPECT_EQ(std::string(out.get(), static_cast<size_t>(size)), "\xF0\x9F\x98\x80");
    out = own(kiv_pdc_utf32_to_utf8(core, reinterpret_cast<const char *>(&smile), 4, 0, &size));
    EXPECT_EQ(std::string(out.get(), static_cast<size_t>(size)), "\xF0\x9F\x98\x80");

    // The converters take only names of the form they produce: utf8_to_utf16 refuses "utf32", and
    // utf8_to_utf32 refuses "utf16" with the same number.
    EXPECT_EQ(raised([&] { kiv_pdc_utf8_to_utf16(core, "A", "utf32", 0, nullptr); }), 1110);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "String parameter 'format' has bad value 'utf32'");
    EXPECT_EQ(raised([&] { kiv_pdc_utf8_to_utf32(core, "A", "utf16", 0, nullptr); }), 1110);
    // A null string is refused even with a length above 0, and the message names the parameter of
    // the function that was called.
    EXPECT_EQ(raised([&] { kiv_pdc_utf16_to_utf8(core, nullptr, 2, 0, nullptr); }), 1100);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Parameter 'utf16string' is empty");
    EXPECT_EQ(raised([&] { kiv_pdc_utf8_to_utf16(core, "\xC3", "utf16", 0, nullptr); }), 1507);
}

TEST_F(UnicodeTest, RingResultsStayValidForTenMoreRingStrings)
{
    int size = 0;
    // Ring strings belong to the core and are not freed by the caller. They are reused after a
    // while, so the pointer is good only for a limited number of further ring strings.
    const char *first =
        kiv_pdc_utf8_to_utf16(core, "\xC3\xA9", "utf16", PDC_CONV_RINGSTRING, &size);
    EXPECT_EQ(size, 2);
    for (int i = 0; i < 9; ++i)
        kiv_pdc_utf8_to_utf32(core, "x", "", PDC_CONV_RINGSTRING, nullptr);
    // Read after nine more ring strings, ten with the first. The four bytes are the unit U+00E9
    // and its two-byte terminator.
    EXPECT_EQ(std::string(first, 4), u16({0xE9, 0}));
    // A UTF-32 ring string keeps its four zero bytes.
    const char *w = kiv_pdc_utf8_to_utf32(core, "", "", PDC_CONV_RINGSTRING, &size);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(std::string(w, 4), std::string(4, '\0'));
}

TEST(UnicodeMemory, FailedAllocationsLeaveNothingBehind)
{
    kivtest::failing_alloc fa;
    pdc_core *core = fa.new_core();
    ASSERT_NE(core, nullptr);
    std::string text(100, 'x');
    // Starts at 0 and not at -1, so the checks for -1 below prove that the helper has set it.
    long leaked_at = 0;
    // The ring sets itself up on first use and keeps that; take it out of the count.
    const char *ring = kiv_pdc_utf8_to_utf16(core, "warm", "utf16", PDC_CONV_RINGSTRING, nullptr);
    int failures = kivtest::fail_each_allocation(
        fa, core,
        [&] {
            ring =
                kiv_pdc_utf8_to_utf16(core, text.c_str(), "utf16be", PDC_CONV_RINGSTRING, nullptr);
        },
        leaked_at);
    EXPECT_GE(failures, 2); // the result, the ring string's buffer
    EXPECT_EQ(leaked_at, -1);
    // The last pass, in which no allocation fails, leaves its result in ring. The first four bytes
    // are the mark and the first 'x' in big-endian order.
    EXPECT_EQ(std::string(ring, 4), std::string("\xFE\xFF\x00x", 4));

    char *heap = nullptr;
    failures = kivtest::fail_each_allocation(
        fa, core,
        [&] {
            // The successful pass leaves a string in heap that the test has to free. This must
            // come before the core is deleted, because freeing needs the core.
            heap = kiv_pdc_get_pdfstring(core,
                                         "\xFE\xFF\x00"
                                         "A",
                                         4, pdc_utf8, 0, nullptr);
        },
        leaked_at);
    EXPECT_GE(failures, 1);
    EXPECT_EQ(leaked_at, -1);
    EXPECT_STREQ(heap, "A");
    kiv_pdc_free(core, heap);
    kiv_pdc_delete_core(core);
}

TEST_F(UnicodeTest, ExitStringApiFollowsTheApiTextFormat)
{
    const char *text = "A\xC3\xA9";
    // Compares pointers, not contents: under the default text format the text is handed back as it
    // is, without a copy.
    EXPECT_EQ(kiv_pdc_exit_string_api(core, text), text);
    core->apitextformat = pdc_utf16;
    const char *r = kiv_pdc_exit_string_api(core, text);
    // Six bytes take in the two-byte terminator. No mark is written in front.
    EXPECT_EQ(std::string(r, 6), u16({'A', 0xE9, 0}));
    core->apitextformat = pdc_utf32;
    r = kiv_pdc_exit_string_api(core, "\xC3"); // invalid UTF-8 is widened
    uint32_t want[2] = {0xC3, 0};
    EXPECT_EQ(std::string(r, 8), std::string(reinterpret_cast<const char *>(want), 8));
}

TEST_F(UnicodeTest, StrdupExt)
{
    // Adding a mark to a text that already has one leaves one, not two. PDC_CONV_MAXSTRLEN cuts
    // 300 characters to 256. The last row starts with a UTF-16 mark, so its end is a zero unit;
    // the zero byte that belongs to 'A' must not end the copy.
    struct {
        std::string in;
        int flags;
        std::string out; // including the terminating zero bytes
    } cases[] = {
        {"abc", 0, std::string("abc\0\0", 5)},
        {"\xEF\xBB\xBF"
         "abc",
         PDC_CONV_NOBOM, std::string("abc\0\0", 5)},
        {"abc", PDC_CONV_WITHBOM,
         std::string("\xEF\xBB\xBF"
                     "abc\0\0",
                     8)},
        {"\xEF\xBB\xBF"
         "a",
         PDC_CONV_WITHBOM,
         std::string("\xEF\xBB\xBF"
                     "a\0\0",
                     6)},
        {std::string(300, 'x'), PDC_CONV_MAXSTRLEN, std::string(256, 'x') + std::string(1, '\0')},
        {u16({0xFEFF, 'A', 0}), 0, u16({0xFEFF, 'A', 0})},
    };
    for (const auto &c : cases) {
        auto out = own(kiv_pdc_strdup_ext(core, c.in.c_str(), c.flags, "test"));
        EXPECT_EQ(std::string(out.get(), c.out.size()), c.out) << tohex(c.in);
    }
    EXPECT_EQ(kiv_pdc_strdup_ext(core, nullptr, 0, "test"), nullptr);
}

// A byte string that only looks like UTF-16 (FE FF, odd length, one terminator) in a buffer of
// exactly its size: copies and name conversions with the length known never read past it.
TEST_F(UnicodeTest, MarkedByteStringsAreNotReadPastTheirEnd)
{
    for (const char *bytes : {"\xFE\xFF\x41", "\xFF\xFE\x41", "\xFE\xFF\x41\x42\x43"}) {
        size_t n = strlen(bytes);
        // The buffer has room for the bytes and one zero only. A search for a two-byte terminator
        // would run past it, and a memory checker can report that on the heap.
        std::unique_ptr<char[]> buf(new char[n + 1]);
        memcpy(buf.get(), bytes, n + 1);

        auto copy = own(kiv_pdc_strndup_ext(core, buf.get(), n, PDC_CONV_WITHBOM, "test"));
        // n + 5 is the three-byte UTF-8 mark, the n bytes and two zero bytes. The bytes that look
        // like a UTF-16 mark are copied as plain content.
        EXPECT_EQ(std::string(copy.get(), n + 5),
                  "\xEF\xBB\xBF" + std::string(bytes) + std::string(2, '\0'));
        copy = own(kiv_pdc_strdup2(core, buf.get(), n));
        EXPECT_EQ(std::string(copy.get(), n + 2), std::string(bytes) + std::string(2, '\0'));

        // a name flagged as UTF-8 is copied as the bytes it is
        auto name = own(kiv_pdc_convert_name_ext(core, buf.get(), 0, -1, 0, PDC_CONV_ISUTF8));
        EXPECT_EQ(std::string(name.get()), bytes);
    }
}

// ---- single characters and primitives --------------------------------------------------------

TEST_F(UnicodeTest, SingleCharacters)
{
    uint16_t out[2];
    // Returns the number of units written. 0x1F600 - 0x10000 is 0xF600; its upper bits 0x3D give
    // D83D and its lower ten bits 0x200 give DE00.
    EXPECT_EQ(kiv_pdc_char32_to_char16(core, 0x1F600, out, false), 2);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
    EXPECT_EQ(kiv_pdc_char32_to_char16(core, 0x41, out, false), 1);
    // The last argument picks how failure is told: with false the call returns 0 and leaves a
    // message, with true it raises the error.
    EXPECT_EQ(kiv_pdc_char32_to_char16(core, 0x110000, out, false), 0);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Invalid UTF-32 character U+110000");
    EXPECT_EQ(raised([&] { kiv_pdc_char32_to_char16(core, 0x110000, out, true); }), 1505);

    const uint16_t text[] = {0x41, 0xD83D, 0xDE00, 0xDC00, 0xD800};
    int ic = 1;
    EXPECT_EQ(kiv_pdc_char16_to_char32(core, text, &ic, 5, false), 0x1F600);
    // The index is left on the low surrogate, not behind it, so a loop that adds one after each
    // call goes on with the next character.
    EXPECT_EQ(ic, 2);
    ic = 3;
    EXPECT_EQ(kiv_pdc_char16_to_char32(core, text, &ic, 5, false), -1);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Invalid UTF-16 surrogate pair <U+DC00,U+D800>");
    ic = 4;
    EXPECT_EQ(kiv_pdc_char16_to_char32(core, text, &ic, 5, false), -1);
    // Index 4 is the last of five units, so the pair has no second half and the message shows
    // U+0000 in its place.
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Invalid UTF-16 surrogate pair <U+D800,U+0000>");
}

TEST(UnicodePrimitives, LegalUtf8Sequences)
{
    // The shortest form is required: C1 BF, E0 9F BF and F0 8F BF BF are overlong. F4 90 80 80
    // lies above U+10FFFF. The length must match the first byte exactly, so C3 A9 A9 fails.
    // Surrogates such as ED A0 80 pass this check, although the string conversion refuses them.
    struct {
        std::string seq;
        bool legal;
    } cases[] = {
        {"A", true},
        {"\xC2\x80", true},
        {"\xC1\xBF", false},
        {"\xE0\xA0\x80", true},
        {"\xE0\x9F\xBF", false},
        {"\xED\xA0\x80", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},
        {"\xC3", false},
        {"\xC3\xA9\xA9", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pdc_islegalUTF8(reinterpret_cast<const uint8_t *>(c.seq.data()),
                                  static_cast<int>(c.seq.size())),
                  c.legal)
            << tohex(c.seq);
    EXPECT_TRUE(kiv_pdc_islegal_utf8string(nullptr, "a\xC3\xA9\xF0\x9F\x98\x80", 0));
    EXPECT_FALSE(kiv_pdc_islegal_utf8string(nullptr, "a\xC3", 0));
    // The length 2 cuts between C3 and A9, which leaves a broken sequence. In the two calls above,
    // 0 means up to the terminator.
    EXPECT_FALSE(kiv_pdc_islegal_utf8string(nullptr, "a\xC3\xA9", 2));
}

TEST(UnicodePrimitives, Utf32ToUtf16Modes)
{
    const uint32_t in[] = {0x41, 0x110000, 0x1F600};
    uint16_t out[8];
    // The converters move both pointers as they go, so these have to be set back before each
    // further call.
    const uint32_t *src = in;
    uint16_t *dst = out;
    EXPECT_EQ(pdc_convertUTF32toUTF16(&src, in + 3, &dst, out + 8, strictConversion),
              sourceIllegal);
    EXPECT_EQ(dst - out, 3); // the large value is left out, the rest converted
    src = in;
    dst = out;
    EXPECT_EQ(pdc_convertUTF32toUTF16(&src, in + 3, &dst, out + 8, lenientConversion),
              conversionOK);
    // Lenient conversion puts U+FFFD in place of the value that is too large and reports success.
    EXPECT_EQ(out[1], 0xFFFD);
    src = in;
    dst = out;
    // Room for two units holds 'A' and U+FFFD. The pair for U+1F600 would need two more, and it is
    // not written in half.
    EXPECT_EQ(pdc_convertUTF32toUTF16(&src, in + 3, &dst, out + 2, lenientConversion),
              targetExhausted);
    EXPECT_EQ(src, in + 2); // stands on the pair that did not fit

    const uint16_t sur[] = {0x41, 0xDC00, 0x42};
    const uint16_t *s16 = sur;
    uint8_t u8[16];
    uint8_t *d8 = u8;
    EXPECT_EQ(pdc_convertUTF16toUTF8(&s16, sur + 3, &d8, u8 + 16, strictConversion), sourceIllegal);
    // Strict conversion from UTF-16 stops at the illegal unit and leaves the source on it, while
    // the strict UTF-32 conversion above goes on to the end.
    EXPECT_EQ(s16, sur + 1);
    s16 = sur;
    d8 = u8;
    EXPECT_EQ(pdc_convertUTF16toUTF8(&s16, sur + 3, &d8, u8 + 16, lenientConversion), conversionOK);
    // 1 + 3 + 1 bytes: the lone surrogate is written as a three-byte sequence of its own.
    EXPECT_EQ(d8 - u8, 5);
}

TEST_F(UnicodeTest, ReplaceIllegalUtf16NeverGrows)
{
    const uint16_t in[] = {0xDBFF, 0xDFFF, 0x00, 0xD800, 'A'};
    uint16_t out[5];
    pdc_char_callback cb{};
    cb.policy = PDC_POLICY_REPLACE;
    cb.replchar = '?';
    // Returns the number of units written. The output has as many units as the input, which is
    // enough because a pair is replaced by a single unit.
    ASSERT_EQ(pdc_replace_illegal_utf16(core, in, 5, out, &cb), 3);
    EXPECT_EQ(out[0], '?');
    EXPECT_EQ(out[1], '?');
    EXPECT_EQ(out[2], 'A');
}

} // namespace
