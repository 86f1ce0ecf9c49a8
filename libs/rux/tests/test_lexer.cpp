/*
 * Checks the tokenizer by feeding it short in-memory inputs and comparing what comes out, then
 * checks two static tables, the known PDF names and the error list. The lexer tests share one
 * pattern: lex() puts the input behind rux, a scanner call moves to the next token, and the
 * accessors describe that current token, so nothing can be asked before the first read. raised()
 * turns an error into its number, with 0 for none. Repair mode and leniency belong to the source
 * behind rux, so they are set after lex() and before the first token.
 */
#include "pi_errors.h"
#include "pi_names.h"
#include "rux_fixture.h"

#include <cmath>
#include <vector>

using kivtest::RuxTest;

namespace
{

// One expected token. The kind is compared each time, the other two only when given, so a row such
// as {rux_tok_string, ""} checks the kind alone.
struct tok {
    int kind;
    std::string text = {}; // compared when not empty
    // NAN marks "not given" because 0 is a real expectation, as for the "0" in "12 0 obj".
    double value = NAN;    // integer or real value, compared when given
};

// The tokens must cover the whole input, since the test expects the end of data right after the
// last one.
struct lex_case {
    const char *input;
    std::vector<tok> tokens;
};

class LexerTest : public RuxTest
{
};

TEST_F(LexerTest, TokenSequences)
{
    // Some rows pin rules that are easy to miss. "5." is an integer, "+7" loses its sign in the
    // text while "-0" keeps it. An odd count of hex digits is padded with 0, so <901FA> gives 90
    // 1F A0. An octal escape takes at most three digits, so \0053 is byte 5 followed by '3'. A
    // backslash before a line end removes both, with CR LF counting as one line end. "#4" is no
    // complete escape and stays as written.
    const std::vector<lex_case> cases = {
        {"12 0 obj", {{rux_tok_int, "12", 12}, {rux_tok_int, "0", 0}, {rux_tok_obj, "obj"}}},
        {"12 5.5", {{rux_tok_int, "12", 12}, {rux_tok_real, "5.5", 5.5}}},
        {"12 -", {{rux_tok_int, "12", 12}, {rux_tok_illegal, ""}}},
        {"5. .5 -.5",
         {{rux_tok_int, "5.", 5}, {rux_tok_real, ".5", 0.5}, {rux_tok_real, "-.5", -0.5}}},
        {"- .", {{rux_tok_illegal, ""}, {rux_tok_illegal, ""}}},
        {"1.2.3", {{rux_tok_real, "1.2", 1.2}, {rux_tok_real, ".3", 0.3}}},
        {"+7 -0", {{rux_tok_int, "7", 7}, {rux_tok_int, "-0", 0}}},
        {"<48 65 6C6C 6F>", {{rux_tok_string, "Hello"}}},
        {"<901FA>", {{rux_tok_string, "\x90\x1f\xa0"}}},
        {"<> <4G", {{rux_tok_string, ""}, {rux_tok_illegal, ""}}},
        {"(a(b)c) (\\101\\12x)", {{rux_tok_string, "a(b)c"}, {rux_tok_string, "A\nx"}}},
        {"(a\\\r\nb\\\nc\\zd\\0053)", {{rux_tok_string, "abczd\0053"}}},
        {"/A#42 /A#4 /#x /",
         {{rux_tok_name, "AB"}, {rux_tok_name, "A#4"}, {rux_tok_name, "#x"}, {rux_tok_name, ""}}},
        {"/Name/Other[", {{rux_tok_name, "Name"}, {rux_tok_name, "Other"}, {rux_tok_arr_open}}},
        {"[ ] << >> >x",
         {{rux_tok_arr_open},
          {rux_tok_arr_close},
          {rux_tok_dict_open},
          {rux_tok_dict_close},
          {rux_tok_illegal},
          {rux_tok_illegal}}},
        {"true false null endobj trailer xref startxref f n",
         {{rux_tok_true},
          {rux_tok_false},
          {rux_tok_null},
          {rux_tok_endobj},
          {rux_tok_trailer},
          {rux_tok_xref},
          {rux_tok_startxref},
          {rux_tok_f},
          {rux_tok_n}}},
        {"nul True ) { }",
         {{rux_tok_illegal},
          {rux_tok_illegal},
          {rux_tok_illegal},
          {rux_tok_illegal},
          {rux_tok_illegal}}},
        {"% comment\r1 %x\n2", {{rux_tok_int, "1", 1}, {rux_tok_int, "2", 2}}},
        // without a cross-reference table references are not checked
        {"12 0 R/Name", {{rux_tok_ref, "", 12}, {rux_tok_name, "Name"}}},
        {"12 0 %c\n R 3", {{rux_tok_ref, "", 12}, {rux_tok_int, "3", 3}}},
        {"12 0 Rx", {{rux_tok_illegal}}},
        {"[1 2 0 R]",
         {{rux_tok_arr_open}, {rux_tok_int, "1", 1}, {rux_tok_ref, "", 2}, {rux_tok_arr_close}}},
        {"99999999999999999999", {{rux_tok_int}}}, // wraps without undefined behaviour
        {"-3.5", {{rux_tok_real, "-3.5", -3.5}}},
    };
    for (const lex_case &c : cases) {
        SCOPED_TRACE(c.input);
        lex(c.input);
        for (const tok &t : c.tokens) {
            // These two are ASSERTs because after a failed read or a wrong kind the remaining
            // expectations would be compared with the wrong tokens.
            ASSERT_EQ(raised([&] { kiv_rux_src_ntok(rux); }), 0) << kiv_pdc_get_errmsg(core);
            ASSERT_EQ(kiv_rux_src_ctok(rux), t.kind);
            if (!t.text.empty()) {
                // Strings and names carry their length in ival. A string may hold zero bytes,
                // where strlen would stop early, so strlen serves only for the other kinds.
                size_t len = t.kind == rux_tok_string || t.kind == rux_tok_name
                                 ? static_cast<size_t>(kiv_rux_src_ival(rux))
                                 : strlen(kiv_rux_src_sval(rux));
                EXPECT_EQ(std::string(kiv_rux_src_sval(rux), len), t.text);
            }
            if (!std::isnan(t.value)) {
                // Tokens other than reals are compared as 64-bit integers. For a reference this is
                // the object number: "12 0 R" gives 12.
                if (t.kind == rux_tok_real)
                    EXPECT_DOUBLE_EQ(kiv_rux_src_rval(rux), t.value);
                else
                    EXPECT_EQ(kiv_rux_src_off_t_val(rux), static_cast<int64_t>(t.value));
            }
        }
        // One read past the list must give the end of data, which catches an input that splits
        // into more tokens than expected.
        EXPECT_EQ(raised([&] { kiv_rux_src_ntok(rux); }), 0);
        EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_eod);
        kiv_rux_delete(rux);
        rux = nullptr;
    }
}

TEST_F(LexerTest, RealKeepsTruncatedIntegerAndReferenceItsGeneration)
{
    // The integer value of a real is cut toward zero, so -3.5 gives -3 and not -4. For the
    // reference, ival holds the object number 7 and ival1 the generation 3.
    lex("-3.5 7 3 R");
    kiv_rux_src_ntok(rux);
    EXPECT_EQ(kiv_rux_src_off_t_val(rux), -3);
    kiv_rux_src_ntok(rux);
    EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_ref);
    EXPECT_EQ(kiv_rux_src_ival(rux), 7);
    EXPECT_EQ(kiv_rux_src_ival1(rux), 3);
}

TEST_F(LexerTest, RaisedLexicalErrors)
{
    struct err_case {
        std::string input;
        int errnum;
    };
    // The two string rows sit on either side of the limit. With 65,535 bytes and no closing
    // parenthesis the scan raises 4314; with 65,534 it reaches the end of data first and raises
    // nothing.
    const std::vector<err_case> cases = {
        {"/A#00", 4376},
        {"stream<<", 4374},
        {"stream x", 4374},
        {"(" + std::string(65535, 'a'), 4314},
        {"(" + std::string(65534, 'a'), 0}, // ends at the end of data: an illegal token
    };
    for (const err_case &c : cases) {
        // The trace shows only the start of the input, as some rows are over 65,000 characters
        // long.
        SCOPED_TRACE(c.input.substr(0, 12));
        lex(c.input);
        // The first row needs this as well: with repairs on, "/A#00" reads as a name and 4376 is
        // not raised.
        kiv_rux_src_get_props(rux)->repair = rux_repair_none; // "stream x" is repaired otherwise
        EXPECT_EQ(raised([&] { kiv_rux_src_ntok(rux); }), c.errnum);
        kiv_rux_delete(rux);
        rux = nullptr;
    }
    // The same 65,534 bytes with a closing parenthesis are a complete string, so the limit itself
    // is still allowed.
    lex("(" + std::string(65534, 'a') + ")");
    kiv_rux_src_ntok(rux);
    EXPECT_EQ(kiv_rux_src_ival(rux), 65534);
}

// Where damage is repaired, "stream" without an end of line is the keyword and the data starts
// at the first byte after it that is no white space; at the end of data it stays an error.
TEST_F(LexerTest, StreamWithoutLineEndIsRepaired)
{
    struct repair_case {
        std::string input;
        int next; // the first byte of the data, -1: 4374 raised
    };
    // The bytes after the keyword are data and no longer tokens: in "stream \t%c" the space and
    // tab are passed over and '%' is the first data byte, not the start of a comment. In "stream
    // \r\nab" the line end is passed over too, leaving 'a'.
    const std::vector<repair_case> cases = {{"stream<<", '<'},    {"stream x", 'x'},
                                            {"stream \t%c", '%'}, {"stream \r\nab", 'a'},
                                            {"stream", -1},       {"stream  ", -1}};
    for (int mode : {rux_repair_force, rux_repair_auto}) {
        for (const repair_case &c : cases) {
            SCOPED_TRACE(c.input + " mode " + std::to_string(mode));
            lex(c.input);
            kiv_rux_src_get_props(rux)->repair = mode;
            int tok = -1;
            const int err = raised([&] { tok = kiv_rux_src_ntok(rux); });
            if (c.next < 0) {
                EXPECT_EQ(err, 4374);
            } else {
                ASSERT_EQ(err, 0);
                EXPECT_EQ(tok, rux_tok_stream);
                unsigned char b = 0;
                // A raw read continues where the token ended, so its first byte shows where the
                // lexer placed the start of the data.
                EXPECT_EQ(kiv_rux_src_read_raw(rux, &b, 1), 1);
                EXPECT_EQ(b, c.next);
            }
            kiv_rux_delete(rux);
            rux = nullptr;
        }
    }
}

// Where damage is skipped, the errors the tokenizer raises give one illegal token each and the
// lexer goes on after it: a name with "#00" is illegal as a whole.
TEST_F(LexerTest, LexicalErrorsAreIllegalTokensWhileLenient)
{
    struct lenient_case {
        std::string input;
        std::string next; // the name read after the illegal token
    };
    // An empty next means that what follows is not checked. In the first row "ething" must not
    // come back as a token of its own: the read after the illegal token has to give "Next".
    const std::vector<lenient_case> cases = {
        {"/Som#00ething /Next", "Next"},
        {"/#00/Next", "Next"},
        {"stream x /Next", ""},
        {"(" + std::string(65535, 'a') + " /Next", ""}, // over the limit and never closed
    };
    for (const lenient_case &c : cases) {
        SCOPED_TRACE(c.input.substr(0, 16));
        lex(c.input);
        kiv_rux_src_get_props(rux)->repair = rux_repair_none; // "stream x" is repaired otherwise
        // The call returns the previous setting: false here, and true when leniency is switched
        // off again below.
        EXPECT_FALSE(rux_src_set_lenient(rux, true));
        EXPECT_EQ(raised([&] { EXPECT_EQ(kiv_rux_src_ntok(rux), rux_tok_illegal); }), 0);
        if (!c.next.empty()) {
            EXPECT_EQ(raised([&] { kiv_rux_src_ntok(rux); }), 0);
            EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_name);
            EXPECT_EQ(kiv_rux_src_sval(rux), c.next);
        }
        EXPECT_TRUE(rux_src_set_lenient(rux, false));
        kiv_rux_delete(rux);
        rux = nullptr;
    }
    // the fast scanner reads such a name as one token too
    lex("/Som#00ething /Next");
    kiv_rux_src_get_props(rux)->repair = rux_repair_none;
    rux_src_set_lenient(rux, true);
    EXPECT_EQ(rux_src_ntok2(rux), rux_tok_illegal);
    EXPECT_EQ(rux_src_ntok2(rux), rux_tok_name);
    // "/Som#00ething" takes bytes 0 to 12 and the space byte 13, so the second name starts at 14.
    // The position shows that the whole broken name was consumed.
    EXPECT_EQ(kiv_rux_src_cpos(rux), 14);
}

// Where damage is repaired a name holding #00 is a name with the "#00" kept as written (it
// matches no key or value looked for), said once; both scanners read it so, lenient or not.
// Without repairs it stays error 4376.
TEST_F(LexerTest, NamesHoldingNulKeepTheEscapeWhereDamageIsRepaired)
{
    struct nul_case {
        const char *input;
        const char *name;
    };
    // Only the #00 stays escaped. In "/A#00#41" the second escape is still decoded to 'A', giving
    // "A#00A", while the incomplete "#4" in the last row is kept as it stands.
    const std::vector<nul_case> cases = {
        {"/A#00", "A#00"},     {"/#00", "#00"},         {"/A#00B#00C", "A#00B#00C"},
        {"/A#00#41", "A#00A"}, {"/Ty#00pe", "Ty#00pe"}, {"/A#00#4", "A#00#4"},
    };
    for (const nul_case &c : cases) {
        for (int mode : {rux_repair_force, rux_repair_auto, rux_repair_none}) {
            for (bool lenient : {false, true}) {
                for (bool fast : {false, true}) {
                    SCOPED_TRACE(std::string(c.input) + " mode " + std::to_string(mode) +
                                 (lenient ? " lenient" : "") + (fast ? " fast" : ""));
                    // The second name is there to show that the scanner stands in the right place
                    // after the first.
                    lex(std::string(c.input) + " /Next");
                    kiv_rux_src_get_props(rux)->repair = mode;
                    rux_src_set_lenient(rux, lenient);
                    // If the scanner raises, the assignment never happens and tok stays -1, which
                    // is what the strict case without repairs expects below.
                    int tok = -1;
                    const int err =
                        raised([&] { tok = fast ? rux_src_ntok2(rux) : kiv_rux_src_ntok(rux); });
                    size_t taken = 0;
                    const std::vector<pdc_damage> notes = rux_src_take_damage_notes(rux, &taken);
                    if (mode == rux_repair_none) {
                        EXPECT_EQ(err, lenient ? 0 : 4376);
                        EXPECT_EQ(tok, lenient ? rux_tok_illegal : -1);
                        EXPECT_TRUE(notes.empty());
                    } else {
                        ASSERT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
                        EXPECT_EQ(tok, rux_tok_name);
                        // The text is compared only for the full scanner; for the fast one the
                        // test relies on the kind, the note and the token that follows.
                        if (!fast) {
                            EXPECT_EQ(std::string(kiv_rux_src_sval(rux)), c.name);
                            // strlen is right here because the kept "#00" is three printable
                            // characters, not a zero byte: "A#00B#00C" has length 9.
                            EXPECT_EQ(kiv_rux_src_ival(rux), static_cast<int>(strlen(c.name)));
                        }
                        ASSERT_EQ(notes.size(), 1u);
                        const std::string &said = notes[0].message;
                        EXPECT_NE(said.find(std::string("the name /") + c.name), std::string::npos)
                            << said;
                        EXPECT_NE(said.find("holds #00"), std::string::npos) << said;
                        EXPECT_EQ(kiv_pdc_damage_text(notes[0]), said);
                        EXPECT_EQ(notes[0].offset, 0);
                        EXPECT_EQ(notes[0].done, pdc_done::kept_as_written);
                    }
                    if (err == 0) {
                        EXPECT_EQ(kiv_rux_src_ntok(rux), rux_tok_name);
                        EXPECT_STREQ(kiv_rux_src_sval(rux), "Next");
                    }
                    kiv_rux_delete(rux);
                    rux = nullptr;
                }
            }
        }
    }
    // said once however often the name is read
    lex("/A#00 1");
    // Seeking back to 0 makes the lexer read the same name three times, yet only one note may
    // result.
    for (int round = 0; round < 3; ++round) {
        kiv_rux_src_seek_raw(rux, 0);
        kiv_rux_src_ntok(rux);
    }
    size_t taken = 0;
    EXPECT_EQ(rux_src_take_damage_notes(rux, &taken).size(), 1u);
}

// A literal string past the limit of 65,534 bytes holds its first 65,534 and is read to its own
// end, in every repair mode and by both scanners, with one note saying so; the tokens after it
// read. Past the limit and never closed, the '(' is unbalanced (4314).
TEST_F(LexerTest, StringsOverTheLimitAreReadUpToIt)
{
    struct long_case {
        std::string body; // between the parentheses
        int64_t bytes;    // of the whole value
    };
    // Balanced parentheses inside a string are part of its value, so this piece adds 70,002 bytes:
    // 70,000 letters and its own pair.
    const std::string nested = "(" + std::string(70000, 'n') + ")";
    // The bytes count the decoded value, not the source text. In the row with escapes, \101, \)
    // and \( give one byte each and the backslash with its line end gives none: 65530 + 3 + 70002
    // + 10 = 135545. The limit falls on the opening parenthesis of the nested part, so nesting
    // must still be tracked while bytes are dropped. In the last row the escaped parentheses lie
    // past the limit and must not close the string.
    const std::vector<long_case> cases = {
        {std::string(65533, 'a'), 65533},
        {std::string(65534, 'a'), 65534},
        {std::string(65535, 'a'), 65535},
        {std::string(65536, 'a'), 65536},
        {std::string(200000, 'a'), 200000},
        {std::string(65530, 'a') + "\\101\\)\\(" + nested + "\\\n" + std::string(10, 'z'),
         65530 + 3 + 70002 + 10},
        {std::string(65534, 'a') + "\\)\\)", 65536},
    };
    for (const long_case &c : cases) {
        for (int mode : {rux_repair_force, rux_repair_auto, rux_repair_none}) {
            for (bool fast : {false, true}) {
                SCOPED_TRACE(std::to_string(c.body.size()) + " bytes, mode " +
                             std::to_string(mode) + (fast ? " fast" : ""));
                lex("(" + c.body + ") /Next");
                kiv_rux_src_get_props(rux)->repair = mode;
                int tok = -1;
                ASSERT_EQ(raised([&] { tok = fast ? rux_src_ntok2(rux) : kiv_rux_src_ntok(rux); }),
                          0)
                    << kiv_pdc_get_errmsg(core);
                EXPECT_EQ(tok, rux_tok_string);
                // 65,533 bytes are kept whole, while 200,000 are cut to 65,534.
                const int64_t kept = std::min<int64_t>(c.bytes, 65534);
                if (!fast) {
                    EXPECT_EQ(kiv_rux_src_ival(rux), kept);
                    // Each body starts with at least 65,530 plain letters, so its first ten source
                    // characters equal the first ten decoded bytes.
                    EXPECT_EQ(std::string(kiv_rux_src_sval(rux), 10), c.body.substr(0, 10));
                }
                size_t taken = 0;
                const std::vector<pdc_damage> notes = rux_src_take_damage_notes(rux, &taken);
                if (c.bytes <= 65534) {
                    EXPECT_TRUE(notes.empty());
                } else {
                    ASSERT_EQ(notes.size(), 1u);
                    const std::string &said = notes[0].message;
                    EXPECT_NE(said.find("holds " + std::to_string(c.bytes) +
                                        " bytes, over the limit of 65534: its first 65534 bytes "
                                        "read"),
                              std::string::npos)
                        << said;
                    EXPECT_EQ(kiv_pdc_damage_text(notes[0]), said);
                    EXPECT_EQ(notes[0].offset, 0);
                    EXPECT_EQ(notes[0].done, pdc_done::read_in_part);
                }
                // Reading /Next proves that the scan went on to the real closing parenthesis and
                // did not resume in the middle of the dropped bytes.
                EXPECT_EQ(kiv_rux_src_ntok(rux), rux_tok_name);
                EXPECT_STREQ(kiv_rux_src_sval(rux), "Next");
                kiv_rux_delete(rux);
                rux = nullptr;
            }
        }
    }
    // In the second input both inner pairs are closed and only the outer parenthesis is open, so
    // the error must come from the nesting count and not from a lack of closing parentheses.
    for (const std::string &open : {"(" + std::string(65535, 'a'), "(" + nested + nested}) {
        lex(open);
        EXPECT_EQ(raised([&] { kiv_rux_src_ntok(rux); }), 4314);
        kiv_rux_delete(rux);
        rux = nullptr;
    }
}

// A key without a value before ">>": skipping the entry stands on the end of the dictionary.
TEST_F(LexerTest, SkippingAnEntryStopsAtTheDictionaryEnd)
{
    // The skip starts with the key as the current token and ends on the token after its value.
    // Here there is no value, so ">>" at offset 3 must stay current for the caller to see the
    // dictionary end.
    lex("/A >> /B 1");
    kiv_rux_src_ntok(rux);
    kiv_rux_src_skip_entry(rux);
    EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_dict_close);
    EXPECT_EQ(kiv_rux_src_cpos(rux), 3);
    kiv_rux_delete(rux);
    // This ">>" stands inside an array that is itself the value, so it does not end the
    // dictionary. The skip runs past "]" and stops on /B.
    lex("/A [1 >>] /B 1");
    kiv_rux_src_ntok(rux);
    kiv_rux_src_skip_entry(rux);
    EXPECT_STREQ(kiv_rux_src_sval(rux), "B");
}

TEST_F(LexerTest, EndOfLineAfterStream)
{
    // CR LF is one line end: if only the CR were taken, the raw read would give a line feed and
    // "DAT". A lone CR counts as well, and blanks before the line end are passed over.
    for (const char *eol : {"\r\n", "\n", "\r", "  \t\r\n"}) {
        lex(std::string("stream") + eol + "DATA");
        kiv_rux_src_ntok(rux);
        EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_stream);
        char buf[4];
        EXPECT_EQ(kiv_rux_src_read_raw(rux, buf, 4), 4);
        EXPECT_EQ(std::string(buf, 4), "DATA");
        kiv_rux_delete(rux);
        rux = nullptr;
    }
}

TEST_F(LexerTest, TokenOffsetsAndPreviousTextStaysValid)
{
    // The tokens start at 2, 9 and 18. An offset names the first character of the token, the slash
    // or parenthesis included, not the white space before it.
    lex("  /First (second) 3");
    kiv_rux_src_ntok(rux);
    EXPECT_EQ(kiv_rux_src_cpos(rux), 2);
    // This pointer is used again after exactly one further read. The test vouches for the previous
    // token's text only, so copy the text if it must last longer.
    const char *first = kiv_rux_src_sval(rux);
    kiv_rux_src_ntok(rux);
    EXPECT_STREQ(first, "First");
    EXPECT_EQ(kiv_rux_src_cpos(rux), 9);
    kiv_rux_src_ntok(rux);
    EXPECT_EQ(kiv_rux_src_cpos(rux), 18);
}

TEST_F(LexerTest, SkippingNestedObjects)
{
    // The brackets in the strings (]) and (>>) must not count as nesting, or the skip would end
    // too early.
    lex("[1 [2 <</A [3]>>] (])] /Next << /K [ << >> ] /V (>>) >> /Last");
    kiv_rux_src_ntok(rux);
    // The skip starts on the opening token, which must already be current, and leaves the token
    // after the object current. The location is optional; where it is given, it receives the start
    // of the skipped object, 29 for the "<<" below.
    kiv_rux_src_skip_obj(rux, nullptr);
    EXPECT_STREQ(kiv_rux_src_sval(rux), "Next");
    kiv_rux_src_ntok(rux);
    rux_fileloc loc;
    kiv_rux_src_skip_obj(rux, &loc);
    EXPECT_EQ(loc.offset, 29);
    EXPECT_STREQ(kiv_rux_src_sval(rux), "Last");
}

TEST_F(LexerTest, SkippingErrors)
{
    // An array cut off by the end of data raises 4362, while a stray token inside one raises 4304.
    lex("[1 2");
    kiv_rux_src_ntok(rux);
    EXPECT_EQ(raised([&] { kiv_rux_src_skip_obj(rux, nullptr); }), 4362);
    kiv_rux_delete(rux);
    lex("[1 ) 2]");
    kiv_rux_src_ntok(rux);
    EXPECT_EQ(raised([&] { kiv_rux_src_skip_obj(rux, nullptr); }), 4304);
    kiv_rux_delete(rux);
    // nesting beyond the cap is refused instead of counted forever
    lex(std::string(20000, '[') + std::string(20000, ']'));
    kiv_rux_src_ntok(rux);
    EXPECT_EQ(raised([&] { kiv_rux_src_skip_obj(rux, nullptr); }), 4302);
}

TEST_F(LexerTest, ErrorMessagesCarryFileAndOffset)
{
    lex("   ) ");
    kiv_rux_src_ntok(rux);
    // kiv_rux_tokexp checks the current token against a wanted kind. The parenthesis follows three
    // blanks, hence offset 3 in the message, and an illegal token has no text, hence the empty
    // quotes.
    EXPECT_EQ(raised([&] { kiv_rux_tokexp(rux, rux_tok_dict_open); }), 4304);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Illegal token '' in file 'mem' at offset 0x00000003");
    kiv_rux_src_ntok(rux);
    EXPECT_EQ(raised([&] { kiv_rux_unxtok(rux); }), 4362);
    // The data is used up by now, so the error depends on the kind asked for: a missing name has
    // its own number, while asking for the keyword true gives 1926.
    EXPECT_EQ(raised([&] { kiv_rux_tokexp(rux, rux_tok_name); }), 4342);
    EXPECT_EQ(raised([&] { kiv_rux_tokexp(rux, rux_tok_true); }), 1926);
}

TEST_F(LexerTest, BuffersKeepTheMostRecentRegions)
{
    // This must match the number of buffers the source really keeps; if that changes, the read
    // counts below no longer fit.
    constexpr int kept = 8; // read buffers a source keeps
    // Labels lie 12,288 bytes apart, at 10, 12298, 24586 and so on. The distance must be large
    // enough that a buffer filled for one region does not hold the next.
    constexpr int64_t step = 3 * 4096;
    std::string text((kept + 2) * step, ' ');
    auto region = [&](int i) { return i * step + 10; };
    // Numbering from 100 keeps each label at four characters, so with the slash it replaces
    // exactly five blanks and no later offset moves.
    auto label = [](int i) { return "R" + std::to_string(100 + i); };
    for (int i = 0; i <= kept; ++i)
        text.replace(static_cast<size_t>(region(i)), 5, "/" + label(i));
    lex(text);
    auto name_at = [&](int64_t off) {
        kiv_rux_src_seek_raw(rux, off);
        kiv_rux_src_ntok(rux);
        return std::string(kiv_rux_src_sval(rux));
    };
    // The first pass fills the buffers in the order 0 to 7, which leaves region 0 as the least
    // recently used.
    for (int i = 0; i < kept; ++i)
        EXPECT_EQ(name_at(region(i)), label(i));
    int reads = mem.reads;
    // Reading backwards without a new read turns the order of use around. This separates
    // replacement by use from replacement by age: the next miss must drop region 7, where the
    // oldest buffer would be that of region 0.
    for (int i = kept - 1; i >= 0; --i) // the last region is now the least recently used
        EXPECT_EQ(name_at(region(i)), label(i));
    EXPECT_EQ(mem.reads, reads); // every region still buffered
    EXPECT_EQ(name_at(region(kept)), label(kept));
    EXPECT_GT(mem.reads, reads);
    reads = mem.reads;
    for (int i = 0; i < kept - 1; ++i) // the more recent regions stayed
        EXPECT_EQ(name_at(region(i)), label(i));
    EXPECT_EQ(name_at(region(kept)), label(kept));
    EXPECT_EQ(mem.reads, reads);
    // This check has to come last, because bringing region 7 back needs a buffer and pushes
    // another region out.
    EXPECT_EQ(name_at(region(kept - 1)), label(kept - 1)); // the least recent one was replaced
    EXPECT_GT(mem.reads, reads);
}

TEST(PdfNames, SortedTableIds)
{
    // The ids run from 0 to 354, and the lookups of "A" and "r" below match the two ends of the
    // table. A change to the table can shift the fixed numbers here.
    EXPECT_EQ(kiv_rux_pdf_names_count, 355);
    // The order is strict by byte value, so a duplicate fails too and capitals come before small
    // letters.
    for (int i = 1; i < kiv_rux_pdf_names_count; ++i)
        EXPECT_LT(strcmp(kiv_rux_pdf_names[i - 1], kiv_rux_pdf_names[i]), 0);
    EXPECT_EQ(kiv_rux_str2nameid("RGB "), 263);
    EXPECT_EQ(kiv_rux_str2nameid("XRef"), rux_n_XRef);
    EXPECT_EQ(kiv_rux_str2nameid("FlateDecode"), rux_n_FlateDecode);
    // 0 is a valid id, so an unknown name has to be recognised by -1 and not by a zero result.
    EXPECT_EQ(kiv_rux_str2nameid("A"), 0);
    EXPECT_EQ(kiv_rux_str2nameid("r"), 354);
    EXPECT_EQ(kiv_rux_str2nameid("Nope"), -1);
}

TEST(RuxErrors, TableRegisteredAndOrdered)
{
    EXPECT_EQ(kiv_rux_errors_count, 73);
    // Strictly rising numbers also rule out two entries with the same number.
    for (int i = 1; i < kiv_rux_errors_count; ++i)
        EXPECT_LT(kiv_rux_errors[i - 1].errnum, kiv_rux_errors[i].errnum);
    pdc_core *core =
        kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
    rux_context *rux = kiv_rux_new(core);
    EXPECT_TRUE(kiv_pdc_errnum_known(core, 4542));
    // kiv_pdc_try returns 1 when the function raised. The null argument shows up in the message as
    // question marks, which are written with backslashes so that no compiler reads them as a
    // trigraph.
    EXPECT_EQ(kiv_pdc_try(core, [&] { kiv_rux_error(rux, 4200, nullptr, nullptr); }), 1);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "PDF file '?\?\?' is empty");
    // The context was created on the core, so it is deleted first.
    kiv_rux_delete(rux);
    kiv_pdc_delete_core(core);
}

} // namespace
