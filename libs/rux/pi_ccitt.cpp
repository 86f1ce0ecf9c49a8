// CCITT fax decoder: table-driven decoding of T.4 and T.6 rows into run arrays, the runs then
// written into the row as bits (1 for black until the final inversion).
//
// The code tables are those of ITU-T T.4 (terminating and make-up codes of both colours, the
// extended make-up codes, the two-dimensional mode codes); the lookup tables indexed by the
// next 12 (white), 13 (black) or 7 (mode) bits are built from them at compile time.
#include "pi_ccitt.h"

#include "pc_logging.h"
#include "pi_limits.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{

constexpr const char *UNIT = "pi_ccitt";
constexpr int AREA = 512;
// Run slots kept free at the end of a run array for the clean-up of a row, the padding and the
// imaginary change of a reference row.
constexpr int RUN_MARGIN = 8;

enum fax_state : uint8_t {
    s_null, // no code: a bad code word
    s_pass,
    s_horiz,
    s_v0,
    s_vr,
    s_vl,
    s_ext, // uncompressed-mode extension
    s_termw,
    s_termb,
    s_makeupw,
    s_makeupb,
    s_makeup, // extended make-up code, either colour
    s_eol
};

struct tabent {
    uint8_t state = s_null;
    uint8_t width = 0; // bits of the code
    uint16_t param = 0;
};

struct code {
    const char *bits;
    uint16_t value;
};

// ITU-T T.4 Table 2: terminating codes, run lengths 0 to 63.
constexpr code white_term[] = {
    {"00110101", 0},  {"000111", 1},    {"0111", 2},      {"1000", 3},      {"1011", 4},
    {"1100", 5},      {"1110", 6},      {"1111", 7},      {"10011", 8},     {"10100", 9},
    {"00111", 10},    {"01000", 11},    {"001000", 12},   {"000011", 13},   {"110100", 14},
    {"110101", 15},   {"101010", 16},   {"101011", 17},   {"0100111", 18},  {"0001100", 19},
    {"0001000", 20},  {"0010111", 21},  {"0000011", 22},  {"0000100", 23},  {"0101000", 24},
    {"0101011", 25},  {"0010011", 26},  {"0100100", 27},  {"0011000", 28},  {"00000010", 29},
    {"00000011", 30}, {"00011010", 31}, {"00011011", 32}, {"00010010", 33}, {"00010011", 34},
    {"00010100", 35}, {"00010101", 36}, {"00010110", 37}, {"00010111", 38}, {"00101000", 39},
    {"00101001", 40}, {"00101010", 41}, {"00101011", 42}, {"00101100", 43}, {"00101101", 44},
    {"00000100", 45}, {"00000101", 46}, {"00001010", 47}, {"00001011", 48}, {"01010010", 49},
    {"01010011", 50}, {"01010100", 51}, {"01010101", 52}, {"00100100", 53}, {"00100101", 54},
    {"01011000", 55}, {"01011001", 56}, {"01011010", 57}, {"01011011", 58}, {"01001010", 59},
    {"01001011", 60}, {"00110010", 61}, {"00110011", 62}, {"00110100", 63},
};

constexpr code black_term[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
};

// ITU-T T.4 Table 3a: make-up codes, run lengths 64 to 1728.
constexpr code white_makeup[] = {
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

constexpr code black_makeup[] = {
    {"0000001111", 64},      {"000011001000", 128},   {"000011001001", 192},
    {"000001011011", 256},   {"000000110011", 320},   {"000000110100", 384},
    {"000000110101", 448},   {"0000001101100", 512},  {"0000001101101", 576},
    {"0000001001010", 640},  {"0000001001011", 704},  {"0000001001100", 768},
    {"0000001001101", 832},  {"0000001110010", 896},  {"0000001110011", 960},
    {"0000001110100", 1024}, {"0000001110101", 1088}, {"0000001110110", 1152},
    {"0000001110111", 1216}, {"0000001010010", 1280}, {"0000001010011", 1344},
    {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// ITU-T T.4 Table 3b: extended make-up codes, run lengths 1792 to 2560, both colours.
constexpr code ext_makeup[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// The zeros of an EOL code (000000000001) inside a run: the row ends there and the final 1 is
// left for the synchronisation of the next row.
constexpr const char *eol_zeros_1d = "00000000000";

template <int W> struct table {
    std::array<tabent, 1u << W> e{};
    bool clash = false; // two codes share a prefix: a typing error in the lists above
};

template <int W> constexpr void put(table<W> &t, const char *bits, uint8_t state, uint16_t param)
{
    int len = 0;
    unsigned v = 0;
    for (; bits[len] != 0; ++len)
        v = v << 1 | (bits[len] == '1' ? 1u : 0u);
    unsigned first = v << (W - len);
    for (unsigned i = 0; i < 1u << (W - len); ++i) {
        tabent &x = t.e[first + i];
        if (x.state != s_null)
            t.clash = true;
        x = tabent{state, static_cast<uint8_t>(len), param};
    }
}

template <int W, size_t N> constexpr void put_all(table<W> &t, const code (&list)[N], uint8_t state)
{
    for (const code &c : list)
        put(t, c.bits, state, c.value);
}

constexpr table<12> make_white()
{
    table<12> t;
    put_all(t, white_term, s_termw);
    put_all(t, white_makeup, s_makeupw);
    put_all(t, ext_makeup, s_makeup);
    put(t, eol_zeros_1d, s_eol, 0);
    return t;
}

constexpr table<13> make_black()
{
    table<13> t;
    put_all(t, black_term, s_termb);
    put_all(t, black_makeup, s_makeupb);
    put_all(t, ext_makeup, s_makeup);
    put(t, eol_zeros_1d, s_eol, 0);
    return t;
}

// ITU-T T.4 Table 4: the two-dimensional mode codes; 0000001 begins an extension code and
// seven zeros begin an EOL.
constexpr table<7> make_main()
{
    table<7> t;
    put(t, "0001", s_pass, 0);
    put(t, "001", s_horiz, 0);
    put(t, "1", s_v0, 0);
    put(t, "011", s_vr, 1);
    put(t, "000011", s_vr, 2);
    put(t, "0000011", s_vr, 3);
    put(t, "010", s_vl, 1);
    put(t, "000010", s_vl, 2);
    put(t, "0000010", s_vl, 3);
    put(t, "0000001", s_ext, 0);
    put(t, "0000000", s_eol, 0);
    return t;
}

constexpr table<12> white_table = make_white();
constexpr table<13> black_table = make_black();
constexpr table<7> main_table = make_main();
static_assert(!white_table.clash && !black_table.clash && !main_table.clash);

enum fax_proc : int { p_1d, p_2d, p_g4, p_rle };

const char *const proc_names[] = {"Fax3Decode1D", "Fax3Decode2D", "Fax4Decode", "Fax3DecodeRLE"};

// Mode word bits; only the byte alignment changes the decoding.
enum : int { mode_nortc = 1, mode_noeol = 2, mode_bytealign = 4 };

} // namespace

struct pdc_fax {
    pdc_core *core;
    pdc_fax_params p; // Rows replaced by the height when 0

    int mode;
    int rowbytes;
    int lastx; // Columns
    fax_proc proc;

    uint32_t acc; // the low `avail` bits are unread, most significant first
    int avail;
    int eolcnt;

    int32_t *runs; // one allocation for the current and the reference row
    int cap;       // run slots of each row
    int32_t *cur;
    int32_t *ref;
    int nref; // valid runs of the reference row, the imaginary change included

    // state of the row being decoded
    int a0;
    int run_length; // pixels of the current run before a0 not yet stored
    int n;          // runs stored
    int b1;
    int pb; // next reference run

    unsigned char area[AREA];
    int pos;
    int left;
    bool end;
    pdc_fax_refill refill;
    void *arg;

    int rows; // delivered so far
    unsigned char *prev;
};

namespace
{

[[noreturn]] void internal_error(pdc_fax *f, int check)
{
    kiv_pdc_error(f->core, 1926, UNIT, kiv_pdc_errprintf(f->core, "%d", check), nullptr, nullptr);
    throw pdc_exception{};
}

// ---- messages -------------------------------------------------------------------------------

const char *proc_name(const pdc_fax *f) { return proc_names[f->proc]; }

void unexpected(pdc_fax *f, const char *table)
{
    kiv_pdc_logg_cond(f->core, 1, trc_warning, "%s: Bad code word at scanline %d (x %d), %s\n",
                      proc_name(f), f->rows, f->a0, table);
}

void extension(pdc_fax *f)
{
    kiv_pdc_logg_cond(f->core, 1, trc_warning,
                      "%s: Uncompressed data (not supported) at scanline %d (x %d)\n", proc_name(f),
                      f->rows, f->a0);
}

void bad_length(pdc_fax *f)
{
    kiv_pdc_logg_cond(f->core, 1, trc_warning, "%s: %s at scanline %d (got %d, expected %d)\n",
                      proc_name(f), f->a0 < f->lastx ? "Premature EOL" : "Line length mismatch",
                      f->rows, f->a0, f->lastx);
}

void premature_eof(pdc_fax *f, const char *proc, int x)
{
    kiv_pdc_logg_cond(f->core, 1, trc_warning, "%s: Premature EOF at scanline %d (x %d)\n", proc,
                      f->rows, x);
}

void too_many_runs(pdc_fax *f)
{
    kiv_pdc_logg_cond(f->core, 1, trc_warning, "%s: Too many runs at scanline %d (x %d)\n",
                      proc_name(f), f->rows, f->a0);
}

// ---- coded data -----------------------------------------------------------------------------

// Fills the input area from the caller; false at the end of the data (and from then on).
bool fill_buffer(pdc_fax *f)
{
    if (f->end)
        return false;
    int got = f->refill(f->arg, f->area, AREA);
    if (got <= 0) {
        f->end = true;
        return false;
    }
    f->pos = 0;
    f->left = std::min(got, AREA);
    return true;
}

// Makes nbits available. At the end of the data the missing bits read as 0 as long as at least
// one bit was left; false when none was.
bool need(pdc_fax *f, int nbits)
{
    while (f->avail < nbits) {
        if (f->pos == f->left && !fill_buffer(f)) {
            if (f->avail == 0)
                return false;
            f->acc <<= nbits - f->avail;
            f->avail = nbits;
            return true;
        }
        f->acc = f->acc << 8 | f->area[f->pos++];
        f->avail += 8;
    }
    return true;
}

uint32_t peek(const pdc_fax *f, int nbits)
{
    return (f->acc >> (f->avail - nbits)) & ((1u << nbits) - 1);
}

void clear(pdc_fax *f, int nbits) { f->avail = nbits > f->avail ? 0 : f->avail - nbits; }

// Skips to the next byte boundary of the coded data.
void align_byte(pdc_fax *f) { clear(f, f->avail % 8); }

// ---- runs -----------------------------------------------------------------------------------

// Positions may run far past the row inside one damaged row; a bound keeps the arithmetic safe.
// Every position past the row is cut back by the clean-up, so the bound changes no result.
int32_t bounded(const pdc_fax *f, int64_t v)
{
    const int64_t hi = static_cast<int64_t>(f->lastx) + (1 << 24);
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi));
}

// Ends the current run x pixels after a0.
void set_value(pdc_fax *f, int64_t x)
{
    int32_t a1 = bounded(f, static_cast<int64_t>(f->a0) + x);
    if (a1 < f->a0)
        a1 = f->a0;
    f->cur[f->n++] = f->run_length + (a1 - f->a0);
    f->a0 = a1;
    f->run_length = 0;
}

// A make-up code: the run goes on.
void add_makeup(pdc_fax *f, int len)
{
    int32_t a1 = bounded(f, static_cast<int64_t>(f->a0) + len);
    f->run_length += a1 - f->a0;
    f->a0 = a1;
}

bool runs_full(const pdc_fax *f) { return f->n > f->cap - RUN_MARGIN; }

// A row whose runs do not add up to Columns: the runs past the row are dropped and the row is
// padded with white.
void cleanup_runs(pdc_fax *f)
{
    if (f->run_length != 0)
        set_value(f, 0);
    if (f->a0 == f->lastx)
        return;
    bad_length(f);
    while (f->a0 > f->lastx && f->n > 0)
        f->a0 -= f->cur[--f->n];
    if (f->a0 < f->lastx) {
        if (f->n & 1)
            set_value(f, 0);
        set_value(f, f->lastx - f->a0);
    }
}

int32_t ref_at(const pdc_fax *f, int i) { return i >= 0 && i < f->nref ? f->ref[i] : 0; }

// Moves b1 to the first changing element of the reference row past a0 of the colour opposite
// to a0's.
void check_b1(pdc_fax *f)
{
    if (f->n == 0)
        return;
    while (f->b1 <= f->a0 && f->b1 < f->lastx && f->pb < f->nref) {
        f->b1 += ref_at(f, f->pb) + ref_at(f, f->pb + 1);
        f->pb += 2;
    }
}

void set_bits(unsigned char *row, int64_t x, int64_t len)
{
    while (len > 0 && (x & 7) != 0) {
        row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
        ++x;
        --len;
    }
    if (len >= 8) {
        memset(row + (x >> 3), 0xFF, static_cast<size_t>(len >> 3));
        x += len & ~int64_t{7};
        len &= 7;
    }
    for (; len > 0; ++x, --len)
        row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
}

// Writes the runs into the row, white runs as 0 bits and black runs as 1 bits, each run clipped
// to the row (and so kept for the reference row).
void fill_runs(pdc_fax *f, unsigned char *row)
{
    int count = f->n;
    if (count & 1)
        f->cur[count++] = 0;
    memset(row, 0, static_cast<size_t>(f->rowbytes));
    int64_t x = 0;
    for (int i = 0; i < count; ++i) {
        int64_t run = f->cur[i];
        if (x + run > f->lastx) {
            run = f->lastx - x;
            f->cur[i] = static_cast<int32_t>(run);
        }
        if (i & 1)
            set_bits(row, x, run);
        x += run;
    }
    if (x != f->lastx)
        internal_error(f, 1);
}

// The decoded row becomes the reference row, with an imaginary change at its end.
void keep_reference(pdc_fax *f)
{
    set_value(f, 0);
    std::swap(f->cur, f->ref);
    f->nref = f->n;
}

void start_row(pdc_fax *f)
{
    f->a0 = 0;
    f->run_length = 0;
    f->n = 0;
    f->pb = 1;
    f->b1 = ref_at(f, 0);
}

// ---- expansion ------------------------------------------------------------------------------

enum class got { run, eol, bad, eof };

// One run of a colour: make-up codes, then a terminating code, which stores the run.
got read_run(pdc_fax *f, bool black)
{
    const int width = black ? 13 : 12;
    for (;;) {
        if (!need(f, width))
            return got::eof;
        const tabent &e = black ? black_table.e[peek(f, width)] : white_table.e[peek(f, width)];
        clear(f, e.width);
        switch (e.state) {
        case s_termw:
        case s_termb:
            set_value(f, e.param);
            return got::run;
        case s_makeupw:
        case s_makeupb:
        case s_makeup:
            add_makeup(f, e.param);
            break;
        case s_eol:
            return got::eol;
        default:
            return got::bad;
        }
    }
}

// Alternating white and black runs until the row is full; false at the end of the data.
bool expand_1d(pdc_fax *f)
{
    for (;;) {
        for (bool black : {false, true}) {
            switch (read_run(f, black)) {
            case got::eof:
                premature_eof(f, proc_name(f), f->a0);
                cleanup_runs(f);
                return false;
            case got::eol:
                f->eolcnt = 1;
                cleanup_runs(f);
                return true;
            case got::bad:
                unexpected(f, black ? "BlackTable" : "WhiteTable");
                cleanup_runs(f);
                return true;
            case got::run:
                break;
            }
            if (f->a0 >= f->lastx) {
                cleanup_runs(f);
                return true;
            }
        }
        // a white and a black run of length 0 say nothing
        if (f->cur[f->n - 1] == 0 && f->cur[f->n - 2] == 0)
            f->n -= 2;
        if (runs_full(f)) {
            too_many_runs(f);
            cleanup_runs(f);
            return true;
        }
    }
}

// A row coded against the reference row; false at the end of the data.
bool expand_2d(pdc_fax *f)
{
    while (f->a0 < f->lastx) {
        if (runs_full(f)) {
            too_many_runs(f);
            cleanup_runs(f);
            return true;
        }
        if (!need(f, 7)) {
            premature_eof(f, proc_name(f), f->a0);
            cleanup_runs(f);
            return false;
        }
        const tabent &e = main_table.e[peek(f, 7)];
        clear(f, e.width);
        switch (e.state) {
        case s_pass:
            check_b1(f);
            f->b1 += ref_at(f, f->pb++);
            f->run_length += f->b1 - f->a0;
            f->a0 = f->b1;
            f->b1 += ref_at(f, f->pb++);
            break;
        case s_horiz: {
            bool black = (f->n & 1) != 0;
            for (int i = 0; i < 2; ++i, black = !black) {
                got g = read_run(f, black);
                if (g == got::eof) {
                    premature_eof(f, proc_name(f), f->a0);
                    cleanup_runs(f);
                    return false;
                }
                if (g != got::run) {
                    unexpected(f, black ? "BlackTable" : "WhiteTable");
                    cleanup_runs(f);
                    return true;
                }
            }
            check_b1(f);
            break;
        }
        case s_v0:
            check_b1(f);
            set_value(f, f->b1 - f->a0);
            f->b1 += ref_at(f, f->pb++);
            break;
        case s_vr:
            check_b1(f);
            set_value(f, static_cast<int64_t>(f->b1) - f->a0 + e.param);
            f->b1 += ref_at(f, f->pb++);
            break;
        case s_vl:
            check_b1(f);
            if (f->b1 < f->a0 + e.param) { // a1 would lie before a0
                unexpected(f, "MainTable");
                cleanup_runs(f);
                return true;
            }
            set_value(f, f->b1 - f->a0 - e.param);
            f->b1 -= ref_at(f, --f->pb);
            break;
        case s_ext:
            // the current colour runs to the end of the row
            f->cur[f->n++] = f->lastx - f->a0;
            extension(f);
            cleanup_runs(f);
            return true;
        case s_eol:
            f->cur[f->n++] = f->lastx - f->a0;
            if (!need(f, 4)) {
                premature_eof(f, proc_name(f), f->a0);
                cleanup_runs(f);
                return false;
            }
            if (peek(f, 4) != 0)
                unexpected(f, "EOL");
            clear(f, 4);
            f->eolcnt = 1;
            cleanup_runs(f);
            return true;
        default:
            unexpected(f, "MainTable");
            cleanup_runs(f);
            return true;
        }
    }
    if (f->run_length != 0)
        set_value(f, 0);
    cleanup_runs(f);
    return true;
}

// Skips to the end of the next EOL code; false at the end of the data.
bool sync_eol(pdc_fax *f)
{
    if (f->eolcnt == 0) {
        for (;;) {
            if (!need(f, 11))
                return false;
            if (peek(f, 11) == 0)
                break;
            clear(f, 1);
        }
    }
    for (;;) {
        if (!need(f, 8))
            return false;
        if (peek(f, 8) != 0)
            break;
        clear(f, 8);
    }
    while (peek(f, 1) == 0)
        clear(f, 1);
    clear(f, 1);
    f->eolcnt = 0;
    return true;
}

// ---- decode procedures: 1 with a row, -1 for a damaged row ----------------------------------

int decode_1d(pdc_fax *f, unsigned char *row)
{
    start_row(f);
    if (!sync_eol(f)) {
        cleanup_runs(f);
        return -1;
    }
    if (!expand_1d(f))
        return -1;
    fill_runs(f, row);
    return 1;
}

int decode_2d(pdc_fax *f, unsigned char *row)
{
    start_row(f);
    if (!sync_eol(f) || !need(f, 1)) {
        cleanup_runs(f);
        return -1;
    }
    bool one_d = peek(f, 1) != 0; // the tag bit after the EOL
    clear(f, 1);
    if (!(one_d ? expand_1d(f) : expand_2d(f)))
        return -1;
    fill_runs(f, row);
    keep_reference(f);
    return 1;
}

int decode_g4(pdc_fax *f, unsigned char *row)
{
    start_row(f);
    if (!expand_2d(f) || f->eolcnt != 0) {
        // end of the data, or the end-of-facsimile block: skip the rest of its two EOLs
        need(f, 13);
        clear(f, 13);
        return -1;
    }
    fill_runs(f, row);
    keep_reference(f);
    if (f->mode & mode_bytealign)
        align_byte(f);
    return 1;
}

int decode_rle(pdc_fax *f, unsigned char *row)
{
    start_row(f);
    if (!expand_1d(f))
        return -1;
    fill_runs(f, row);
    if (f->mode & mode_bytealign)
        align_byte(f);
    return 1;
}

} // namespace

void kiv_pdc_fax_filter_defaults(pdc_fax_params *params)
{
    params->K = 0;
    params->EndOfLine = 0;
    params->EncodedByteAlign = 0;
    params->Columns = 1728;
    params->Rows = 0;
    params->EndOfBlock = 1;
    params->BlackIs1 = 0;
    params->DamagedRowsBeforeError = 0;
}

pdc_fax *kiv_pdc_fax_new(pdc_core *core)
{
    auto *f = static_cast<pdc_fax *>(kiv_pdc_calloc(core, sizeof(pdc_fax), "pdc_fax_new"));
    f->core = core;
    return f;
}

void kiv_pdc_fax_init(pdc_fax *f, const pdc_fax_params *params, int height, pdc_fax_refill refill,
                      void *arg)
{
    if (f->runs != nullptr || !rux_in_range(params->Columns, 1, rux_limit::fax_columns) ||
        params->Rows < 0 || refill == nullptr)
        internal_error(f, 2);
    f->p = *params;
    if (f->p.Rows == 0)
        f->p.Rows = height;
    f->rows = 0;
    f->pos = f->left = 0;
    f->end = false;
    f->refill = refill;
    f->arg = arg;

    f->mode = 0;
    if (!f->p.EndOfLine)
        f->mode |= mode_noeol;
    if (f->p.EncodedByteAlign)
        f->mode |= mode_bytealign;
    if (!f->p.EndOfBlock)
        f->mode |= mode_nortc;

    // the first piece of data; K = 0 needs two bytes to tell EOL-prefixed rows from plain ones
    fill_buffer(f);
    while (f->left < 2 && !f->end) {
        int got = refill(arg, f->area + f->left, AREA - f->left);
        if (got <= 0)
            f->end = true;
        else
            f->left += std::min(got, AREA - f->left);
    }

    if (f->p.K < 0) {
        f->proc = p_g4;
        f->mode = f->p.EncodedByteAlign ? mode_nortc | mode_bytealign : mode_nortc;
    } else if (f->p.K > 0) {
        f->proc = p_2d;
    } else {
        if (f->left < 2)
            premature_eof(f, "pdc_fax_init", 0);
        // at least 11 zero bits: the data begins with an EOL code (bytes not there read as 0)
        f->proc = f->area[0] == 0 && f->area[1] < 0x20 ? p_1d : p_rle;
    }

    f->lastx = f->p.Columns;
    f->rowbytes = (f->p.Columns + 7) / 8;
    // room for 2 x (Columns rounded up to 32) runs and 3 more; every stored run but the first
    // of a pair covers a pixel, or the row ends through the margin check
    f->cap = 2 * ((f->p.Columns + 31) / 32 * 32) + 3;
    f->runs = static_cast<int32_t *>(
        kiv_pdc_calloc(f->core, static_cast<long>(sizeof(int32_t)) * 2 * f->cap, "Fax3SetupState"));
    f->cur = f->runs;
    f->ref = f->runs + f->cap;
    f->ref[0] = f->p.Columns; // one white run
    f->nref = 2;
    f->prev = static_cast<unsigned char *>(kiv_pdc_calloc(f->core, f->rowbytes, "pdc_fax_init"));
}

int kiv_pdc_fax_rowbytes(const pdc_fax *f) { return f->rowbytes; }

int kiv_pdc_fax_decode_row(pdc_fax *f, unsigned char *row, int rowsize)
{
    if (f->runs == nullptr || rowsize == 0 || rowsize != f->rowbytes || f->p.Rows < 1)
        internal_error(f, 3);
    if (f->rows >= f->p.Rows)
        return 0;
    row[rowsize - 1] = 0;
    int r;
    switch (f->proc) {
    case p_1d:
        r = decode_1d(f, row);
        break;
    case p_2d:
        r = decode_2d(f, row);
        break;
    case p_g4:
        r = decode_g4(f, row);
        break;
    default:
        r = decode_rle(f, row);
        break;
    }
    ++f->rows;
    // a damaged row repeats the last good one (white before the first)
    if (r < 0)
        memcpy(row, f->prev, static_cast<size_t>(rowsize));
    else
        memcpy(f->prev, row, static_cast<size_t>(rowsize));
    if (!f->p.BlackIs1)
        for (int i = 0; i < rowsize; ++i)
            row[i] = static_cast<unsigned char>(~row[i]);
    return 1;
}

void kiv_pdc_fax_delete(pdc_fax *f)
{
    if (f == nullptr)
        return;
    pdc_core *core = f->core;
    kiv_pdc_free(core, f->runs);
    kiv_pdc_free(core, f->prev);
    kiv_pdc_free(core, f);
}
