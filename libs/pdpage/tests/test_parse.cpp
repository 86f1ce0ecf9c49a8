#include "content_fixture.h"

#include <string>

namespace
{

class Parse : public kivtest::ContentTest
{
};

TEST_F(Parse, Instructions)
{
    struct row {
        std::string in, out;
    } rows[] = {
        // illegal states are only logged
        {"1 0 0 1 72 700 Tm", "Tm 1 0 0 1 72 700"},
        {"BT /F1 12 Tf 1 0 0 1 72 700 Tm (Hi) Tj [(A) -20 (B)] TJ ET",
         "BT|Tf /F1 12|Tm 1 0 0 1 72 700|Tj (Hi)|TJ [(A) -20 (B)]|ET"},
        {"1 2 (s) \" (t) '", "\" 1 2 (s)|' (t)"},
        {"[1 2] 0 d", "d [1 2] 0"},
        {"[ [1] [2 [3]] ] 0 d", "d [ [1] [2 [3]] ] 0"},
        {"/Span <</ActualText (x) /D <</E 1>>>> BDC EMC",
         "BDC /Span <</ActualText (x) /D <</E 1>>>>|EMC"},
        {"(tag) /Props DP /P MP (s) BMC", "DP (tag) /Props|MP /P|BMC (s)"},
        {"0 0 m 10 10 l 1 2 3 4 5 6 c h W n", "m 0 0|l 10 10|c 1 2 3 4 5 6|h|W|n"},
        {"/CS0 cs 1 2 3 4 5 /P0 scn 1 SC", "cs /CS0|scn 1 2 3 4 5 /P0|SC 1"},
        {"true false null ID EI", "true|false|null|ID|EI"},
        {"0.5 .5 -3 w", "!6500"},
        // compatibility sections skip unknown operators with their operands
        {"BX 1 2 foo 3 w EX", "BX|w 3|EX"},
        {"BX BX EX bar EX", "BX|BX|EX|EX"},
        {"BX EX foo", "BX|EX|!6400"},
        {"1 2 q", "!6500"},
        {"5 % comment\nw", "w 5"},
    };
    for (const row &r : rows)
        EXPECT_EQ(run(r.in), r.out) << r.in;
}

TEST_F(Parse, OperandChecks)
{
    struct row {
        std::string in;
        int err;
    } rows[] = {
        {"(a) (b) Tj", 6500},
        {"(F1) 12 Tf", 4302},
        {"/F1 (x) Tf", 6502},
        {"1 2 /N re", 6500},
        {"1 2 3 /N re", 6502},
        {"/N Tj", 4302},
        {"(x) Do", 4302},
        {"1 Do", 4302},
        {"/N /M Do", 6500},
        {"[1] /N d", 6502},
        {"1 2 d", 4302},
        {"(x) TJ", 4302},
        {"1 (a) (b) \"", 6502},
        {"1 2 /a \"", 4302},
        {"1 BMC", 4302},
        {"/P 1 BDC", 4302},
        {"1 /P BDC", 4302},
        {"/P [1] BDC", 4302},
        {"/N q", 6500},
        {"1 2 3 4 5 cm", 6500},
        {"1 2 3 4 5 (6) cm", 6502},
        {"foo", 6400},
        {"]", 4302},
        {">>", 4302},
        {"[1 2", 6402},
        {"<< /A [1] ", 6402},
        {"1 true", 6500},
    };
    for (const row &r : rows)
        EXPECT_EQ(run(r.in), "!" + std::to_string(r.err)) << r.in;
    EXPECT_EQ(run("1 2 /N re"), "!6500");
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Illegal number of arguments for operator 're' (obj -1, offset 7)");
    EXPECT_EQ(run("q foo"), "q|!6400");
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Illegal token 'foo' (obj -1, offset 2)");
    EXPECT_EQ(run("(x) 1 '"), "!6500");
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Illegal number of arguments for operator '_quot1' (obj -1, offset 6)");
}

TEST_F(Parse, TwentyOperandsAtMost)
{
    std::string twenty, extra;
    for (int i = 0; i < 20; ++i)
        twenty += std::to_string(i) + " ";
    parser(twenty + "SC");
    EXPECT_EQ(kiv_pdp_prs_get_instr(prs), 26);
    ASSERT_EQ(kiv_pdp_prs_argc(prs), 20);
    EXPECT_EQ(kiv_pdp_prs_rval(prs, 19), 19);
    EXPECT_EQ(run(twenty + "20 SC"), "!4302");
    EXPECT_EQ(run(twenty + "20 w"), "!4302");
}

TEST_F(Parse, ContentStateAndColourFlags)
{
    parser("BT ET 0 0 m W n 0 0 10 10 re f");
    const int states[] = {pdp_state_T, pdp_state_B, pdp_state_P, pdp_state_C,
                          pdp_state_B, pdp_state_P, pdp_state_B};
    for (int want : states) {
        ASSERT_NE(kiv_pdp_prs_get_instr(prs), pdp_tok_eod);
        EXPECT_EQ(kiv_pdp_prs_state(prs), want);
    }
    EXPECT_EQ(kiv_pdp_prs_get_instr(prs), pdp_tok_eod);
    EXPECT_EQ(kiv_pdp_prs_output_wo_explicit_cs(prs), 1); // f before any colour
    EXPECT_EQ(kiv_pdp_prs_explicit_cs(prs), 0);

    parser("0 g BT (a) Tj ET 0 0 1 1 re f");
    while (kiv_pdp_prs_get_instr(prs) != pdp_tok_eod) {
    }
    EXPECT_EQ(kiv_pdp_prs_explicit_cs(prs), 1);
    EXPECT_EQ(kiv_pdp_prs_output_wo_explicit_cs(prs), 0);
    kiv_pdp_prs_propagate_output_wo_explicit_cs(prs, 0);
    EXPECT_EQ(kiv_pdp_prs_output_wo_explicit_cs(prs), 0);
    kiv_pdp_prs_propagate_output_wo_explicit_cs(prs, 1);
    EXPECT_EQ(kiv_pdp_prs_output_wo_explicit_cs(prs), 1);

    parser("BX BX EX");
    for (int i = 0; i < 3; ++i)
        kiv_pdp_prs_get_instr(prs);
    EXPECT_EQ(kiv_pdp_prs_compat_depth(prs), 1);
}

// Which errors are damage of the token syntax confined to the instruction being read: after
// those the next call reads on.
TEST_F(Parse, ErrorsConfinedToTheirInstruction)
{
    std::string many;
    for (int i = 0; i < 21; ++i)
        many += std::to_string(i) + " ";
    struct row {
        std::string in;
        int err;
        bool confined;
        std::string next; // the instruction read after the error
    } rows[] = {
        {"1 foo 2 w", 6400, true, "w 2"},
        {") 2 w", 6404, true, "w 2"},
        {"} 2 w", 6404, true, "w 2"},
        {"] 2 w", 4302, true, "w 2"},
        {">> 2 w", 4302, true, "w 2"},
        {">/A MP", 4302, true, "MP /A"},
        {"1 2 /N re 2 w", 6500, false, ""},
        {"/N w 2 w", 6502, false, ""},
        {"1 Tj 2 w", 4302, false, ""},
        {"(a) (b) Tj 2 w", 6500, false, ""},
        {"<4G> 2 w", 6420, false, ""},
        {"(abc", 6402, false, ""},
        {"[1 2", 6402, false, ""},
        {many + "w", 4302, false, ""},
        {"BI /W (x) ID x EI 2 w", 4302, false, ""},
        {"BI /W 1 ) ID x EI 2 w", 6404, false, ""},
        {"/A#00 MP", 4302, false, ""},
    };
    for (const row &r : rows) {
        parser(r.in);
        int err = raised([&] { kiv_pdp_prs_get_instr(prs); });
        EXPECT_EQ(err, r.err) << r.in;
        EXPECT_EQ(kiv_pdp_prs_confined(prs), r.confined) << r.in;
        if (!r.confined)
            continue;
        int op = -1;
        EXPECT_EQ(raised([&] { op = kiv_pdp_prs_get_instr(prs); }), 0) << r.in;
        EXPECT_EQ(instr(prs, op), r.next) << r.in;
        EXPECT_FALSE(kiv_pdp_prs_confined(prs)) << r.in;
    }
}

// Reading on, one bad token or operand costs the instruction it belongs to: the operator
// whose operands are damaged or do not fit it is passed over (but Tf), and so is an inline
// image whose dictionary is damaged, read to the end of its data; the next call reads on.
TEST_F(Parse, ReadingOnPassesOverTheInstruction)
{
    struct row {
        std::string in;
        int err;
        bool confined;
        int misfit;       // the operator passed over for its operands, -1 none
        std::string next; // the instruction read after it
    } rows[] = {
        {"Tj 2 w", 6500, true, pdp_tok_Tj, "w 2"},
        {"1 2 /N re 2 w", 6500, true, 63, "w 2"},
        {"/N w 2 w", 6502, true, 72, "w 2"},
        {"(x) w 2 w", 6502, true, 72, "w 2"},
        {"5 gs 2 w", 4302, true, pdp_tok_gs, "w 2"},
        {"1 Tj 2 w", 4302, true, pdp_tok_Tj, "w 2"},
        {"(x) 1 Tj 2 w", 4302, true, pdp_tok_Tj, "w 2"},
        {"1 (x) 2 Td 2 w", 6502, true, pdp_tok_Td, "w 2"},
        {"/P [1] BDC 2 w", 4302, true, pdp_tok_BDC, "w 2"},
        {"[1] [2] d 2 w", 6502, true, 48, "w 2"},
        {"1 2 /a \" 2 w", 4302, true, pdp_tok_quot2, "w 2"},
        // damaged tokens: the instruction they are operands of
        {"<4G> Tj 2 w", 6420, true, -1, "w 2"},
        {"[(a) <4G> (b)] TJ 2 w", 6420, true, -1, "w 2"},
        {"/A#00 MP 2 w", 4302, true, -1, "w 2"},
        {"/A#00 gs 2 w", 4302, true, -1, "w 2"},
        {"/P <</MCID 0 /A#00 1>> BDC 2 w", 4302, true, -1, "w 2"},
        {"/P#4G <<>> BDC 2 w", 4302, true, -1, "w 2"},
        {"/N#00 1 2 3 4 5 /P0 scn 2 w", 4302, true, -1, "w 2"},
        // inline images whose dictionary is damaged: read to the "EI" after their data
        {"BI /W (x) ID x EI 2 w", 4302, true, -1, "w 2"},
        {"BI /CS 5 /W 1 ID x EI 2 w", 4302, true, -1, "w 2"},
        {"BI /CS [5 /RGB] /W 1 ID x EI 2 w", 4302, true, -1, "w 2"},
        {"BI /IM 1 ID x EI 2 w", 4302, true, -1, "w 2"},
        {"BI 5 /W 1 ID x EI 2 w", 4302, true, -1, "w 2"},
        {"BI /W 4 /H 1 /BPC 8 /CS /G /A#00 1 ID xEIx EI 2 w", 4302, true, -1, "w 2"},
        {"BI /D <4G> /W 1 ID x EI 2 w", 6420, true, -1, "w 2"},
        // Tf is never passed over: what follows would have no font
        {"/F1 (x) Tf 2 w", 6502, false, -1, ""},
        {"(F1) 12 Tf 2 w", 4302, false, -1, ""},
        {"11 Tf 2 w", 6500, false, -1, ""},
        {"/F#001 12 Tf 2 w", 4302, false, -1, ""},
        // what the data end in, or a stray byte inside an inline image, ends the stream
        {"BI /W (x) ID x", 6402, false, -1, ""},
        {"BI /W 1", 4302, false, -1, ""},
        {"BI /W 1 ) ID x EI 2 w", 6404, false, -1, ""},
        {"(abc", 6402, false, -1, ""},
    };
    for (const row &r : rows) {
        parser(r.in);
        kiv_pdp_prs_set_read_on(prs, true);
        EXPECT_EQ(raised([&] { kiv_pdp_prs_get_instr(prs); }), r.err) << r.in;
        EXPECT_EQ(kiv_pdp_prs_confined(prs), r.confined) << r.in;
        EXPECT_EQ(kiv_pdp_prs_misfit(prs), r.misfit) << r.in;
        if (!r.confined)
            continue;
        // nothing of the instruction passed over is left: the state and flags are as before
        EXPECT_EQ(kiv_pdp_prs_state(prs), pdp_state_B) << r.in;
        int op = -1;
        EXPECT_EQ(raised([&] { op = kiv_pdp_prs_get_instr(prs); }), 0) << r.in;
        EXPECT_EQ(instr(prs, op), r.next) << r.in;
        EXPECT_EQ(kiv_pdp_prs_misfit(prs), -1) << r.in;
        // without reading on, the same raises (a surplus is an error of its own) and is no
        // instruction's alone
        parser(r.in);
        EXPECT_NE(raised([&] { kiv_pdp_prs_get_instr(prs); }), 0) << r.in;
        EXPECT_FALSE(kiv_pdp_prs_confined(prs)) << r.in;
    }
    // a damaged token among the operands an operator drops is no damage of it
    parser("<4G> (b) Tj");
    kiv_pdp_prs_set_read_on(prs, true);
    int op = -1;
    ASSERT_EQ(raised([&] { op = kiv_pdp_prs_get_instr(prs); }), 0);
    EXPECT_EQ(instr(prs, op), "Tj (b)");
    EXPECT_EQ(kiv_pdp_prs_surplus(prs), 1);
    // the message names the damage and where it was met
    parser("q <4G> Tj");
    kiv_pdp_prs_set_read_on(prs, true);
    kiv_pdp_prs_get_instr(prs);
    EXPECT_EQ(raised([&] { kiv_pdp_prs_get_instr(prs); }), 6420);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Illegal character 0x47 in hex string (obj -1, offset 5)");
    EXPECT_EQ(kiv_pdp_prs_get_instr(prs), pdp_tok_eod);
    // a colour operator passed over sets no colour space
    parser("/CS0 (x) cs (a) Tj");
    kiv_pdp_prs_set_read_on(prs, true);
    EXPECT_NE(raised([&] { kiv_pdp_prs_get_instr(prs); }), 0);
    EXPECT_EQ(kiv_pdp_prs_explicit_cs(prs), 0);
}

// Reading on, an operator given more operands than it takes uses the last ones, told by the
// surplus and the message of 6500; off, the same raises 6500.
TEST_F(Parse, SurplusOperandsWhenReadingOn)
{
    struct row {
        std::string in, out;
        int surplus;
    } rows[] = {
        {"24 BT", "BT", 1},
        {"(a) (b) Tj", "Tj (b)", 1},
        {"1 2 3 4 5 6 7 8 cm", "cm 3 4 5 6 7 8", 2},
        {"/A [1] 2 d", "d [1] 2", 1},
        {"1 0 Td", "Td 1 0", 0},
    };
    for (const row &r : rows) {
        parser(r.in);
        kiv_pdp_prs_set_read_on(prs, true);
        int op = -1;
        ASSERT_EQ(raised([&] { op = kiv_pdp_prs_get_instr(prs); }), 0) << r.in;
        EXPECT_EQ(instr(prs, op), r.out) << r.in;
        EXPECT_EQ(kiv_pdp_prs_surplus(prs), r.surplus) << r.in;
        if (r.surplus > 0) {
            EXPECT_EQ(kiv_pdc_get_errnum(core), 6500) << r.in;
            EXPECT_EQ(run(r.in), "!6500") << r.in;
        }
    }
    parser("(a) (b) Tj");
    kiv_pdp_prs_set_read_on(prs, true);
    kiv_pdp_prs_get_instr(prs);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Illegal number of arguments for operator 'Tj' (obj -1, offset 8)");
    // the surplus is per instruction; one that still does not fit raises, and is passed over
    EXPECT_EQ(kiv_pdp_prs_get_instr(prs), pdp_tok_eod);
    EXPECT_EQ(kiv_pdp_prs_surplus(prs), 0);
    parser("(a) 1 Tj");
    kiv_pdp_prs_set_read_on(prs, true);
    EXPECT_EQ(raised([&] { kiv_pdp_prs_get_instr(prs); }), 4302);
    EXPECT_TRUE(kiv_pdp_prs_confined(prs));
    EXPECT_EQ(kiv_pdp_prs_misfit(prs), pdp_tok_Tj);
}

// Inline images: the dictionary decides how many data bytes are dropped before the search for
// EI. The data starts with "EI Q", which ends the image only when nothing is dropped; a
// control byte after it then stops the parser.
TEST_F(Parse, InlineImageAbbreviations)
{
    struct row {
        const char *dict;
        int dropped; // 0: nothing is dropped
    } rows[] = {
        {"/W 4 /H 2 /BPC 8 /CS /G", 8},
        {"/Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", 8},
        {"/W 2 /H 2 /BPC 8 /CS /RGB", 12},
        {"/W 2 /H 2 /BPC 8 /CS /DeviceRGB", 12},
        {"/W 2 /H 2 /BPC 8 /CS /CMYK", 16},
        {"/W 2 /H 2 /BPC 8 /CS /DeviceCMYK", 16},
        {"/W 16 /H 2 /BPC 1 /IM true", 4},
        {"/W 16 /H 4 /BPC 1 /ImageMask true /D [1 0]", 8},
        {"/W 16 /H 4 /BPC 1 /IM true /Decode [1 0] /IM false", 8},
        {"/W 8 /H 1 /BPC 8 /CS [/I /RGB 1 <000000ffffff>]", 8},
        {"/W 8 /H 1 /BPC 8 /CS [/Indexed /DeviceRGB 1 (abc)] /Intent /Perceptual", 8},
        {"/W 8 /H 1 /BPC 8 /CS /G /DP << /K -1 /Columns [8] >> /DecodeParms null /Foo [1]", 8},
        {"/W 2.5 /H 4 /BPC 8 /CS /G", 8},
        {"/W 4 /H 2 /BPC 8 /CS /G /F /AHx", 0},
        {"/W 4 /H 2 /BPC 8 /CS /G /Filter [/A85 /Fl]", 0},
        {"/W 4 /H 2 /BPC 8 /CS /G /F /DCT", 0},
        {"/W 4 /H 2 /BPC 8 /CS /CS0", 0},
        {"/W 4 /H 2 /BPC 8", 0},
        {"/W 4 /H 2 /CS /G", 0},
        {"/W 8 /H 1 /BPC 8 /CS [/ICCBased 5 0 R]", 0},
        {"/W -4 /H -2 /BPC 8 /CS /G", 0},
        // sizes whose product does not fit in 64 bits drop nothing
        {"/W 2147483647 /H 2147483647 /BPC 2147483647 /CS /CMYK", 0},
    };
    for (const row &r : rows) {
        std::string data = "EI Q";
        if (r.dropped > 0)
            data += std::string(static_cast<size_t>(r.dropped) - 4, 'x') + "EI Q";
        else
            data += "\x01 EI Q";
        std::string in = std::string("q BI ") + r.dict + " ID " + data + " w";
        std::string want = r.dropped > 0 ? "q|BI|Q|!6500" : "q|BI|Q|!6404";
        EXPECT_EQ(run(in), want) << r.dict;
    }
}

TEST_F(Parse, InlineImageReturnsBIAlone)
{
    std::string in = std::string("q BI /W 4 /H 2 /BPC 8 /CS /G ID ") + std::string("\0\xff", 2) +
                     "EI Q\x01\x02" + "EI\nQ";
    EXPECT_EQ(run(in), "q|BI|Q");
    EXPECT_EQ(run("BI /F /AHx ID 41 EI /P0 Do"), "BI|Do /P0");
    EXPECT_EQ(run("5 BI /F /AHx ID 41 EI"), "!6500");
}

TEST_F(Parse, InlineImagePropertiesText)
{
    struct row {
        const char *dict, *props;
    } rows[] = {
        {"/W 4 /H 2 /BPC 8 /CS /G", " image inline.Bpc=8.DeviceGray.Raw"},
        {"/Width 1 /BitsPerComponent 1 /ImageMask true /Decode [1 0]",
         " image inline.Bpc=1.ImageMask.Decode.Raw"},
        {"/IM false /CS [/Indexed /RGB 1 <00ff>] /BPC 4 /F /AHx", " image inline.Indexed.Bpc=4"},
        {"/CS /CMYK /DP << /K -1 >> /F [/Fl] /D [0 1 0 1 0 1 0 1]",
         " image inline.DeviceCMYK.DParms.Decode"},
        {"/CS /DeviceRGB /Intent /Perceptual", " image inline.DeviceRGB.Raw"},
        {"/CS /CS0 /BPC 16", " image inline.Bpc=16.Raw"},
    };
    for (const row &r : rows) {
        core->propsbuf = kiv_pdc_bs_new(core);
        std::string in = std::string("BI ") + r.dict + " ID \x01 EI Q";
        run(in);
        EXPECT_EQ(std::string(kiv_pdc_bs_get_cptr(core->propsbuf)), r.props) << r.dict;
        kiv_pdc_bs_delete(core->propsbuf);
        core->propsbuf = nullptr;
    }
    // without a buffer nothing is collected
    EXPECT_EQ(run("BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI Q"), "BI|Q");
}

TEST_F(Parse, MalformedInlineImages)
{
    struct row {
        const char *in;
        int err;
    } rows[] = {
        {"BI /W /X ID x EI", 4302},    {"BI 5 ID x EI", 4302},        {"BI /CS 5 ID x EI", 4302},
        {"BI /CS [5] ID x EI", 4302},  {"BI /IM 1 ID x EI", 4302},    {"BI /W 1", 4302},
        {"BI /CS [/I /RGB", 4302},     {"BI /D [1 0", 6402},          {"BI /F /AHx ID 4142", 6402},
        {"BI /BPC (8) ID x EI", 4302}, {"BI /H << >> ID x EI", 4302},
    };
    for (const row &r : rows)
        EXPECT_EQ(run(r.in), "!" + std::to_string(r.err)) << r.in;
}

// An array's numbers and strings are kept as they are read: a TJ array is shown from them.
// "~" marks an array that held elements of another kind, which are left out with all they hold.
TEST_F(Parse, ArrayElementsAsRead)
{
    struct row {
        std::string in, out;
    } rows[] = {
        {"[(A) -20 (B)] TJ", "TJ [s:A n:-20 s:B]"},
        {"[] TJ", "TJ []"},
        {"[(a\\)b\\101) 1.5 <41 42 40> .25] TJ", "TJ [s:a)bA n:1.5 s:AB@ n:0.25]"},
        {"[(x) /N (y)] TJ", "TJ [s:x s:y ~]"},
        {"[(x) [1] (y)] TJ", "TJ [s:x s:y ~]"},
        {"[(x) true] TJ", "TJ [s:x ~]"},
        {"[/N] TJ", "TJ [ ~]"},
        {"[(a) [[(n) 1] 2] -5 (b)] TJ", "TJ [s:a n:-5 s:b ~]"},
        {"[(a) << /K (no) /L [3] >> 2 (b)] TJ", "TJ [s:a n:2 s:b ~]"},
        {"[(a) Tj 1 (b)] TJ", "TJ [s:a n:1 s:b ~]"},
        {"[1 2] 0 d", "d [n:1 n:2] -"},
        // two arrays of one instruction, and the next instruction starts afresh
        {"[(a) 1] [2 (bc)] sc [(d)] TJ", "sc [s:a n:1] [n:2 s:bc]|TJ [s:d]"},
        {"/Span <</ActualText (x)>> BDC", "BDC - -"},
    };
    for (const row &r : rows) {
        parser(r.in);
        std::string out;
        int err = raised([&] {
            for (int op; (op = kiv_pdp_prs_get_instr(prs)) != pdp_tok_eod;) {
                out += (out.empty() ? "" : "|") + std::string(kiv_pdp_keyword(op));
                for (int i = 0; i < kiv_pdp_prs_argc(prs); ++i) {
                    if (kiv_pdp_prs_type(prs, i) != pdp_tok_arr_open) {
                        EXPECT_TRUE(kiv_pdp_prs_elements(prs, i).items.empty());
                        out += " -";
                        continue;
                    }
                    pdp_elements a = kiv_pdp_prs_elements(prs, i);
                    std::string items;
                    for (const pdp_element &e : a.items) {
                        char num[32];
                        snprintf(num, sizeof num, "%g", e.rval);
                        items += items.empty() ? "" : " ";
                        items += e.kind == pdp_tok_string
                                     ? "s:" + std::string(a.bytes + e.offset, e.length)
                                     : std::string("n:") + num;
                    }
                    out += " [" + items + (a.complete ? "" : " ~") + "]";
                }
            }
        });
        EXPECT_EQ(err, 0) << r.in;
        EXPECT_EQ(out, r.out) << r.in;
    }
}

} // namespace
