#include "content_fixture.h"
#include "pi_page.h"

#include <climits>
#include <vector>

namespace
{

class Scan : public kivtest::ContentTest
{
  protected:
    // Tokens of text in a compact form; an error ends the list as "!NNNN".
    std::string tokens(const std::string &text)
    {
        scanner(text);
        std::string out;
        int err = raised([&] {
            for (;;) {
                int t = kiv_pdp_scn_ntok(scn);
                if (t == pdp_tok_eod)
                    break;
                pdc_bs *bs = kiv_pdp_scn_sval(scn);
                std::string s(kiv_pdc_bs_get_cptr(bs), kiv_pdc_bs_length(bs));
                char num[64];
                std::string tok;
                switch (t) {
                case pdp_tok_int:
                    tok = "i" + std::to_string(kiv_pdp_scn_ival(scn));
                    break;
                case pdp_tok_real:
                    snprintf(num, sizeof num, "r%g", kiv_pdp_scn_rval(scn));
                    tok = num;
                    break;
                case pdp_tok_string:
                    tok = "(" + s + ")";
                    break;
                case pdp_tok_name:
                    tok = "/" + s;
                    break;
                case pdp_tok_unknown:
                    tok = "?" + s;
                    break;
                case pdp_tok_arr_open:
                    tok = "[";
                    break;
                case pdp_tok_arr_close:
                    tok = "]";
                    break;
                case pdp_tok_dict_open:
                    tok = "<<";
                    break;
                case pdp_tok_dict_close:
                    tok = ">>";
                    break;
                default:
                    tok = std::string("op:") + kiv_pdp_keyword(t);
                    break;
                }
                // a damaged token carries its error
                if (const pdp_token_damage *d = kiv_pdp_scn_damage(scn))
                    tok += "{" + std::to_string(d->errnum) + "}";
                out += (out.empty() ? "" : " ") + tok;
            }
        });
        if (err)
            out += (out.empty() ? "!" : " !") + std::to_string(err);
        return out;
    }
};

TEST_F(Scan, Tokens)
{
    struct row {
        std::string in, out;
    } rows[] = {
        // numbers
        {"5. .5 -.5 +7 -0", "i5 r0.5 r-0.5 i7 i0"},
        {"1.5.3", "r1.5 r0.3"},
        {"-x . +", "?- ?x ?. ?+"},
        {"12.25 -3.5 007", "r12.25 r-3.5 i7"},
        // keywords end at digits and delimiters
        {"d0 T*[ ' \" BDC true false null",
         "op:d i0 op:T* [ op:' op:\" op:BDC op:true op:false op:null"},
        {"Tjx BTfoo", "?Tjx ?BTfoo"},
        // literal strings
        {"(a(b)c)", "(a(b)c)"},
        {"(\\101\\q\\(\\))", "(Aq())"},
        {"(a\\\nb)(c\\\rd)", "(ab) (cd)"},
        {"(x\\\r\ny)", "(x\ny)"},
        {"(\\0053\\n\\t)", std::string("(\x05") + "3\n\t)"},
        {"(\\777)", "(\xff)"},
        {"(line\r\nend)", "(line\r\nend)"},
        // hexadecimal strings
        {"<41 42> <> <4a4B>", "(AB) () (JK)"},
        {"<\n41\t>", "(A)"},
        // names
        {"/A#42 /a/b / /#20x", "/AB /a /b / / x"},
        // brackets and comments
        {"<< /K [1] >> % comment\n q", "<< /K [ i1 ] >> op:q"},
        {"q % at the end", "op:q"},
        {"%only", ""},
        {std::string("\0\t\f q", 5), "op:q"},
    };
    for (const row &r : rows)
        EXPECT_EQ(tokens(r.in), r.out) << r.in;
}

TEST_F(Scan, TokensBeyond32BitsSaturate)
{
    scanner("2147483648 -99999999999 4294967296.5 2147483647");
    ASSERT_EQ(kiv_pdp_scn_ntok(scn), pdp_tok_int);
    EXPECT_EQ(kiv_pdp_scn_ival(scn), INT_MAX);
    EXPECT_DOUBLE_EQ(kiv_pdp_scn_rval(scn), 2147483648.0);
    ASSERT_EQ(kiv_pdp_scn_ntok(scn), pdp_tok_int);
    EXPECT_EQ(kiv_pdp_scn_ival(scn), INT_MIN);
    EXPECT_DOUBLE_EQ(kiv_pdp_scn_rval(scn), -99999999999.0);
    ASSERT_EQ(kiv_pdp_scn_ntok(scn), pdp_tok_real);
    EXPECT_EQ(kiv_pdp_scn_ival(scn), INT_MAX);
    EXPECT_DOUBLE_EQ(kiv_pdp_scn_rval(scn), 4294967296.5);
    ASSERT_EQ(kiv_pdp_scn_ntok(scn), pdp_tok_int);
    EXPECT_EQ(kiv_pdp_scn_ival(scn), INT_MAX);
}

TEST_F(Scan, Errors)
{
    struct row {
        std::string in;
        int err;
    } rows[] = {
        {"> ", 4302}, {")", 6404}, {"{", 6404},    {"}", 6404},    {"\x80", 6404},
        {"\\", 6404}, {"*", 6404}, {"(abc", 6402}, {"(a\\", 6402}, {"\x01", 6404},
    };
    for (const row &r : rows)
        EXPECT_EQ(tokens(r.in), "!" + std::to_string(r.err)) << r.in;
}

// Hexadecimal strings as written: white space anywhere, a last digit alone followed by 0. A
// stray byte in one, or a bad "#" escape in a name, marks the token damaged; the token is read
// to its end all the same and the next one follows.
TEST_F(Scan, HexStringsAndDamagedTokens)
{
    struct row {
        std::string in, out;
    } rows[] = {
        {"<4 1> <41\n42>", "(A) (AB)"},
        {"<414>", "(A@)"},
        {"<4>", "(@)"},
        {"< 4 1 4 >Tj", "(A@) op:Tj"},
        {"<414", "(A)"}, // the data end inside a pair
        {"<4G1> q", "(A){6420} op:q"},
        {"<41 ( 42> Tj", "(AB){6420} op:Tj"},
        {"<4G 1 > <42>", "(A){6420} (B)"},
        {"<G", "(){6420}"},
        {"/A#00 q", "/A{4302} op:q"},
        {"/A#41#00B /C", "/AAB{4302} /C"},
        {"/A#4G q", "/A{4302} op:q"},
        {"/A#4 q", "/A{4302} op:q"},
        {"/A#/B", "/A{4302} /B"},
        {"/A#", "/A{4302}"},
        {"/A#4", "/A{4302}"},
        {"[/A#00 1] 0 d", "[ /A{4302} i1 ] i0 op:d"},
        {"<</P#00 (x)>> BDC", "<< /P{4302} (x) >> op:BDC"},
    };
    for (const row &r : rows)
        EXPECT_EQ(tokens(r.in), r.out) << r.in;
    // the error a damage stands for, where it was met
    struct message {
        std::string in;
        int tokens;
        int errnum;
        const char *text;
    } messages[] = {
        {"q <4 G1>", 2, 6420, "Illegal character 0x47 in hex string (obj -1, offset 6)"},
        {"q\n <41>\n<4\x01>", 3, 6420, "Illegal character 0x1 in hex string (obj -1, offset 11)"},
    };
    for (const message &m : messages) {
        scanner(m.in);
        for (int i = 0; i < m.tokens; ++i)
            kiv_pdp_scn_ntok(scn);
        const pdp_token_damage *d = kiv_pdp_scn_damage(scn);
        ASSERT_NE(d, nullptr) << m.in;
        EXPECT_EQ(raised([&] { kiv_pdp_scn_raise(scn, *d); }), m.errnum) << m.in;
        EXPECT_STREQ(kiv_pdc_get_errmsg(core), m.text) << m.in;
    }
    scanner("/A#00");
    kiv_pdp_scn_ntok(scn);
    ASSERT_NE(kiv_pdp_scn_damage(scn), nullptr);
    EXPECT_EQ(raised([&] { kiv_pdp_scn_raise(scn, *kiv_pdp_scn_damage(scn)); }), 4302);
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("pp_scan 3"), std::string::npos)
        << kiv_pdc_get_errmsg(core);
    // the damage goes with its token
    scanner("/A#00 /B");
    kiv_pdp_scn_ntok(scn);
    kiv_pdp_scn_ntok(scn);
    EXPECT_EQ(kiv_pdp_scn_damage(scn), nullptr);
}

TEST_F(Scan, MessagesNameObjectAndOffset)
{
    EXPECT_EQ(tokens("q q\n  }"), "op:q op:q !6404");
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Illegal character '0x7D' (obj -1, offset 6)");
    EXPECT_EQ(tokens("(abc"), "!6402");
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Unexpected end of stream (obj -1, offset 0)");
}

TEST_F(Scan, PushBackAndCopyTargetMisuse)
{
    scanner("q");
    EXPECT_EQ(raised([&] {
                  scn_ungetc(scn, 'a');
                  scn_ungetc(scn, 'b');
              }),
              4302);
    scanner("[1 2]");
    pdc_bs *a = kiv_pdc_bs_new(core);
    pdc_bs *b = kiv_pdc_bs_new(core);
    EXPECT_EQ(raised([&] {
                  kiv_pdp_scn_setbuf(scn, a);
                  kiv_pdp_scn_setbuf(scn, b);
              }),
              4302);
    // the copy target sees every byte once, pushed back or not
    kiv_pdp_scn_setbuf(scn, nullptr);
    kiv_pdp_scn_ntok(scn); // "["
    kiv_pdc_bs_rewrite(a);
    kiv_pdp_scn_setbuf(scn, a);
    while (kiv_pdp_scn_ntok(scn) != pdp_tok_arr_close) {
    }
    kiv_pdp_scn_setbuf(scn, nullptr);
    EXPECT_EQ(std::string(kiv_pdc_bs_get_cptr(a), kiv_pdc_bs_length(a)), "1 2]");
    kiv_pdc_bs_delete(a);
    kiv_pdc_bs_delete(b);
}

// The copy target may receive its bytes late, but the count of bytes taken is right after every
// token, and a given-up copy gets nothing more.
TEST_F(Scan, CopiedCountFollowsEveryToken)
{
    // numbers and names (each ends by taking the byte after it), strings with escapes
    std::string body;
    for (int i = 0; body.size() < 3000; ++i)
        body += std::to_string(i) + (i % 7 == 0 ? " (a\\\\b) " : " /N ");
    const std::string text = "[" + body + "]";
    scanner(text);
    ASSERT_EQ(kiv_pdp_scn_ntok(scn), pdp_tok_arr_open);
    pdc_bs *copy = kiv_pdc_bs_new(core);
    EXPECT_EQ(kiv_pdp_scn_copied(scn), 0u);
    kiv_pdp_scn_setbuf(scn, copy);
    // per token: where it starts in the text, and the bytes copied after it
    std::vector<std::pair<size_t, size_t>> seen;
    for (;;) {
        const int t = kiv_pdp_scn_ntok(scn);
        ASSERT_NE(t, pdp_tok_eod);
        seen.emplace_back(static_cast<size_t>(kiv_pdp_scn_tokpos(scn)), kiv_pdp_scn_copied(scn));
        if (t == pdp_tok_arr_close)
            break;
    }
    ASSERT_GT(seen.size(), 500u);
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        // the token's first byte is taken (the copy starts after "["), the next token's is not
        EXPECT_GE(seen[i].second, seen[i].first) << i;
        EXPECT_LT(seen[i].second, seen[i + 1].first) << i;
    }
    EXPECT_EQ(seen.back().second, text.size() - 1);
    kiv_pdp_scn_setbuf(scn, nullptr);
    EXPECT_EQ(kiv_pdp_scn_copied(scn), 0u);
    EXPECT_EQ(std::string(kiv_pdc_bs_get_cptr(copy), kiv_pdc_bs_length(copy)), text.substr(1));

    // a given-up copy keeps what it had and receives nothing more
    scanner("[1 2 3]");
    kiv_pdc_bs_rewrite(copy);
    kiv_pdp_scn_ntok(scn);
    kiv_pdp_scn_setbuf(scn, copy);
    kiv_pdp_scn_ntok(scn);
    kiv_pdp_scn_dropbuf(scn);
    EXPECT_EQ(kiv_pdp_scn_copied(scn), 0u);
    while (kiv_pdp_scn_ntok(scn) != pdp_tok_eod) {
    }
    EXPECT_EQ(kiv_pdc_bs_length(copy), 0u);
    kiv_pdc_bs_delete(copy);
}

TEST_F(Scan, ImageDataEnd)
{
    struct row {
        std::string data; // after the byte following ID
        std::string next; // first token after the data, "" at the end
        size_t end;       // where the final end marker starts
        int separator;    // line end or space bytes before it
    } rows[] = {
        {"abc EI\nQ", "op:Q", 4, 1},
        {"ab EI \x01 more EI Q", "op:Q", 13, 1}, // EI, a space, then a binary byte: still data
        {"xEIy EI 5 w", "i5", 5, 1},
        {"EI", "", 0, 0},
        {"12 EI   \t", "", 3, 1},
        {"1 EI /Name", "/Name", 2, 1},
        {"1 EI %x EI q", "op:q", 8, 1},
        {"1 EI EI q", "op:q", 5, 1},       // a second EI takes over
        {"1 EI ab EI Q", "op:Q", 8, 1},    // a two-letter word is data
        {"1 EI xxEI EI Q", "op:Q", 10, 1}, // a word ending in EI is data
        {"1 EI bogus q", "op:q", 5, 1},    // a longer word counts as the end marker
        {"ab\r\nEI Q", "op:Q", 4, 2},
        {"a\rEI", "", 2, 1},
        {"a\tEI", "", 2, 0}, // a tab is no separator
    };
    pdc_bs *copy = kiv_pdc_bs_new(core);
    for (const row &r : rows) {
        scanner(r.data);
        std::string next;
        // the copy keeps 3 bytes; the end is counted over all of them
        kiv_pdc_bs_rewrite(copy);
        kiv_pdp_scn_setbuf_capped(scn, copy, 3);
        pdp_imgdata_end end{};
        int err = raised([&] {
            end = kiv_pdp_scn_skip_imgdata(scn);
            kiv_pdp_scn_setbuf(scn, nullptr);
            int t = kiv_pdp_scn_ntok(scn);
            if (t == pdp_tok_int)
                next = "i" + std::to_string(kiv_pdp_scn_ival(scn));
            else if (t == pdp_tok_name)
                next = std::string("/") + kiv_pdc_bs_get_cptr(kiv_pdp_scn_sval(scn));
            else if (t != pdp_tok_eod)
                next = std::string("op:") + (kiv_pdp_keyword(t) ? kiv_pdp_keyword(t) : "?");
        });
        EXPECT_EQ(err, 0) << r.data;
        EXPECT_EQ(next, r.next) << r.data;
        EXPECT_EQ(end.end, r.end) << r.data;
        EXPECT_EQ(end.separator, r.separator) << r.data;
        EXPECT_EQ(std::string(kiv_pdc_bs_get_cptr(copy), kiv_pdc_bs_length(copy)),
                  r.data.substr(0, std::min<size_t>(3, r.data.size())))
            << r.data;
    }
    kiv_pdc_bs_delete(copy);
    scanner("no end marker E I");
    EXPECT_EQ(raised([&] { kiv_pdp_scn_skip_imgdata(scn); }), 6402);
}

TEST_F(Scan, TokensNeverSpanStreams)
{
    ASSERT_EQ(open_fixture("pages", "content_two_streams.pdf"), 0);
    rux_page *page = nullptr;
    ASSERT_EQ(raised([&] { page = kiv_rux_get_page(rux, 1); }), 0);
    int unsupported = 0;
    rux_istream *is =
        kiv_rux_istr_contents(rux, &page->contents_loc, &unsupported, rux_istr_separate);
    ASSERT_NE(is, nullptr);
    prs = kiv_pdp_prs_new(rux, is, 0);
    std::string out;
    int err = raised([&] {
        for (int op; (op = kiv_pdp_prs_get_instr(prs)) != pdp_tok_eod;)
            out += instr(prs, op) + "|";
    });
    EXPECT_EQ(out, "q|RG 1 0 0|Q|");
    EXPECT_EQ(err, 6404);
    // the second stream's object and the offset inside it, after the line end that the joined
    // contents put between the streams
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Illegal character '0x29' (obj 5, offset 10)");
}

} // namespace

namespace
{

class ScanWords : public kivtest::ContentTest
{
  protected:
    // The code and text of the first token of the input.
    std::pair<int, std::string> first(const std::string &in)
    {
        scanner(in);
        int t = kiv_pdp_scn_ntok(scn);
        pdc_bs *bs = kiv_pdp_scn_sval(scn);
        return {t, std::string(kiv_pdc_bs_get_cptr(bs), kiv_pdc_bs_length(bs))};
    }
};

// Every operator is found with its own code and keeps its spelling as text; words that only
// resemble one are unknown and keep their letters.
TEST_F(ScanWords, EveryOperatorAndTheWordsBesideIt)
{
    int checked = 0;
    for (int code = 0; code < pdp_tok_nops; ++code) {
        const std::string word = kiv_pdp_keyword(code);
        for (const std::string &tail : {std::string(), std::string(" 1"), std::string("[")}) {
            auto [t, text] = first(word + tail);
            EXPECT_EQ(t, code) << word;
            EXPECT_EQ(text, word);
            ++checked;
        }
        // a letter more or a letter less: another word, known or not, never this one
        for (const std::string &other : {word + "x", word + "Q*", "x" + word, word.substr(1)}) {
            // one word only: letters and "*" after the first byte
            if (other.empty() || other[0] == '*' ||
                other.find_first_not_of("*ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                                        1) != std::string::npos)
                continue;
            auto [t, text] = first(other);
            EXPECT_NE(t, code) << other;
            if (t == pdp_tok_unknown) {
                EXPECT_EQ(text, other);
            } else {
                EXPECT_EQ(text, kiv_pdp_keyword(t)) << other;
            }
            ++checked;
        }
    }
    EXPECT_GE(checked, 74 * 6);
    // eight letters still fit the lookup, longer words do not, and the text keeps 255 letters
    struct row {
        std::string in, text;
    } rows[] = {{"BDCBDCBD", "BDCBDCBD"},
                {"truefals", "truefals"},
                {"falsetrue", "falsetrue"},
                {std::string(300, 'q'), std::string(255, 'q')},
                {"Tj*", "Tj*"},
                {"'q", "'q"}};
    for (const row &r : rows) {
        auto [t, text] = first(r.in);
        EXPECT_EQ(t, pdp_tok_unknown) << r.in;
        EXPECT_EQ(text, r.text) << r.in;
    }
}

// Strings handed over to the parser as operands leave the tokenizer a fresh text: the next
// token's text is its own.
TEST_F(ScanWords, OperandTextsStayWithTheirInstruction)
{
    EXPECT_EQ(run("(first) Tj /Name gs 1 2 (x) \" BT ET (a\\(b) Tj"),
              "Tj (first)|gs /Name|\" 1 2 (x)|BT|ET|Tj (a(b)");
    std::string longer(5000, 'w');
    EXPECT_EQ(run("(" + longer + ") Tj (z) Tj"), "Tj (" + longer + ")|Tj (z)");
}

} // namespace
