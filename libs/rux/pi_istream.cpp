// Input streams: the raw stage, the decode filters, predictors and joined page contents.
#include "pi_istream.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "pc_ctype.h"
#include "pc_damage.h"
#include "pc_logging.h"
#include "pi_ccitt.h"
#include "pi_endstream.h"
#include "pi_errors.h"
#include "pi_limits.h"
#include "pi_names.h"
#include "pi_nav.h"
#include "pi_security.h"

namespace
{

constexpr const char *UNIT = "pi_istream";
constexpr int CHUNK = 512;

enum stage_kind : int {
    k_raw = 0,
    k_asc85 = 1,
    k_aschex = 2,
    k_ccitt = 3,
    k_dct = 4,
    k_flate = 5,
    k_lzw = 6,
    k_runlen = 7,
    k_contents = 8
};

struct decodeparms {
    int64_t bpc = 8;
    int64_t colors = 1;
    int64_t columns = 1;
    int64_t predictor = 1;
    int64_t early_change = 1;
    int64_t color_transform = -1;
    // CCITT parameters, kept for the fax decoder
    int64_t k = 0;
    int end_of_line = 0;
    int encoded_byte_align = 0;
    int64_t fax_columns = 1728;
    int64_t rows = 0;
    int end_of_block = 1;
    int black_is_1 = 0;
    int64_t damaged_rows = 0;
};

} // namespace

struct rux_istream {
    int kind;
    rux_context *rux;
    int id;
    rux_istream *lower;
    int64_t length = 0; // raw stage: the stream's raw length
    int chunk = 0;
    bool owns_lower = false; // set once the stage is fully made
    int64_t produced = 0;    // bytes delivered so far
    // raw stage: its data end before its /Length says; contents: one of its streams did
    bool cut_short = false;
    rux_cut_stream cut;

    rux_istream(int k, rux_context *r, rux_istream *low)
        : kind(k), rux(r), id(low ? low->id : kiv_rux_src_curr_id(r)), lower(low)
    {
    }
    virtual ~rux_istream()
    {
        if (owns_lower)
            kiv_rux_istr_close(lower);
    }
    // Up to count bytes of the stage's output; 0 at its end (-1: a contents boundary).
    virtual int produce(unsigned char *buf, int count) = 0;
    // Work after the stage owns its lower stage (reading a header, say).
    virtual void start() {}

    // produce(), counted against the stage's decoded-size limit: every decoder, nested or not,
    // stops at its own limit, whatever the stages above ask for.
    int read(unsigned char *buf, int count)
    {
        int n = produce(buf, count);
        if (n > 0 && kind != k_raw) {
            produced += n;
            int64_t cap = kind == k_contents ? rux_limit::page_contents : rux_limit::decoded_stream;
            if (produced > cap)
                rux_fail_limit(rux, kind == k_contents ? "page_contents" : "decoded_stream",
                               static_cast<long long>(produced));
        }
        return n;
    }

    // A single byte from the lower stage, -1 at its end.
    int lower_byte()
    {
        if (inpos == inend) {
            int n = lower->read(inbuf, CHUNK);
            if (n <= 0)
                return -1;
            inpos = 0;
            inend = n;
        }
        return inbuf[inpos++];
    }

  private:
    unsigned char inbuf[CHUNK];
    int inpos = 0;
    int inend = 0;
};

namespace
{

template <class T, class... A> T *make_stage(rux_context *rux, A &&...args)
{
    void *mem = kiv_pdc_malloc(rux->core, sizeof(T), "rux_istr_new");
    T *st;
    try {
        st = new (mem) T(std::forward<A>(args)...);
    } catch (...) {
        kiv_pdc_free(rux->core, mem);
        throw;
    }
    st->owns_lower = true;
    return st;
}

// ---- raw stage ----------------------------------------------------------------------------------

struct raw_stage : rux_istream {
    int64_t off = 0;
    int64_t remaining = 0;
    void *crypt = nullptr;
    bool last = false;
    std::vector<unsigned char> block; // decrypted bytes
    size_t bpos = 0;

    raw_stage(rux_context *r) : rux_istream(k_raw, r, nullptr) {}
    ~raw_stage() override { rux_sec_end_decrypt(rux, crypt); }

    void short_read(int64_t at)
    {
        kiv_rux_src_recover(rux);
        kiv_pdc_error(rux->core, 4362, kiv_rux_src_fname(rux),
                      kiv_pdc_errprintf(rux->core, "0x%08llX", static_cast<unsigned long long>(at)),
                      nullptr, nullptr);
        throw pdc_exception{};
    }

    // Reads and decrypts the next block (the whole rest when at most one block remains).
    void next_block()
    {
        int64_t want = std::min<int64_t>(CHUNK, remaining);
        last = remaining <= CHUNK;
        block.resize(static_cast<size_t>(want));
        kiv_rux_src_seek_raw(rux, off);
        if (kiv_rux_src_read_raw(rux, block.data(), want) != want)
            rux_fail_format(rux, UNIT, 1);
        off += want;
        remaining -= want;
        int64_t n = rux_sec_decrypt_block(rux, crypt, block.data(), want, last);
        block.resize(static_cast<size_t>(std::clamp<int64_t>(n, 0, want)));
        bpos = 0;
    }

    int produce(unsigned char *buf, int count) override
    {
        if (count <= 0)
            return 0;
        if (crypt == nullptr) {
            int64_t want = std::min<int64_t>(count, remaining);
            if (want <= 0)
                return 0;
            kiv_rux_src_seek_raw(rux, off);
            int64_t n = kiv_rux_src_read_raw(rux, buf, want);
            if (n != want)
                short_read(kiv_rux_src_tell_raw(rux));
            off += n;
            remaining -= n;
            return static_cast<int>(n);
        }
        int done = 0;
        while (done < count) {
            if (bpos == block.size()) {
                if (last)
                    break;
                next_block();
                continue;
            }
            size_t n = std::min(block.size() - bpos, static_cast<size_t>(count - done));
            memcpy(buf + done, block.data() + bpos, n);
            bpos += n;
            done += static_cast<int>(n);
        }
        return done;
    }
};

// ---- ASCIIHexDecode -----------------------------------------------------------------------------

inline bool pdf_ws(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

struct aschex_stage : rux_istream {
    bool end = false;
    aschex_stage(rux_context *r, rux_istream *low) : rux_istream(k_aschex, r, low) {}

    int produce(unsigned char *buf, int count) override
    {
        int n = 0;
        while (n < count && !end) {
            int hi = -1;
            for (;;) {
                int c = lower_byte();
                if (c < 0 || c == '>') {
                    end = true;
                    if (hi >= 0)
                        buf[n++] = static_cast<unsigned char>(hi << 4);
                    break;
                }
                if (pdf_ws(c))
                    continue;
                int v = kiv_pdc_hexval(c);
                if (v < 0)
                    rux_fail(rux, 4378);
                if (hi < 0) {
                    hi = v;
                    continue;
                }
                buf[n++] = static_cast<unsigned char>(hi << 4 | v);
                break;
            }
        }
        return n;
    }
};

// ---- ASCII85Decode ------------------------------------------------------------------------------

struct asc85_stage : rux_istream {
    bool end = false;
    unsigned char out[4] = {};
    int outpos = 0;
    int outn = 0;
    asc85_stage(rux_context *r, rux_istream *low) : rux_istream(k_asc85, r, low) {}

    void emit(uint64_t value, int nbytes)
    {
        auto v = static_cast<uint32_t>(value); // digits beyond the range of 32 bits wrap
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
        outpos = 0;
        outn = nbytes;
    }

    // Decodes the next group into out; false at the end.
    bool next_group()
    {
        uint64_t value = 0;
        int n = 0;
        for (;;) {
            int c = lower_byte();
            if (c < 0 || c == '~') {
                end = true;
                break;
            }
            if (pdf_ws(c))
                continue;
            if (c == 'z' && n == 0) {
                emit(0, 4);
                return true;
            }
            if (c < '!' || c > 'u')
                rux_fail_format(rux, UNIT, 10);
            value = value * 85 + static_cast<uint64_t>(c - '!');
            if (++n == 5) {
                emit(value, 4);
                return true;
            }
        }
        if (n == 0)
            return false;
        if (n == 1) {
            // a lone digit holds less than a byte: other readers drop it
            if (!rux_src_repairs(rux))
                rux_fail_format(rux, UNIT, 11);
            kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                              "\tstream %d: ASCII85 data ends in a group of one digit, dropped\n",
                              id);
            return false;
        }
        uint64_t scale = 1;
        for (int i = n; i < 5; ++i)
            scale *= 85;
        emit((value + 1) * scale, n - 1);
        return true;
    }

    int produce(unsigned char *buf, int count) override
    {
        int n = 0;
        while (n < count) {
            if (outpos < outn) {
                buf[n++] = out[outpos++];
                continue;
            }
            if (end || !next_group())
                break;
        }
        return n;
    }
};

// ---- RunLengthDecode ----------------------------------------------------------------------------

struct runlen_stage : rux_istream {
    bool end = false;
    int repeat_byte = 0;
    int repeat_left = 0;
    int literal_left = 0;
    runlen_stage(rux_context *r, rux_istream *low) : rux_istream(k_runlen, r, low) {}

    int produce(unsigned char *buf, int count) override
    {
        int n = 0;
        while (n < count) {
            if (repeat_left > 0) {
                int m = std::min(repeat_left, count - n);
                memset(buf + n, repeat_byte, static_cast<size_t>(m));
                n += m;
                repeat_left -= m;
                continue;
            }
            if (literal_left > 0) {
                int c = lower_byte();
                if (c < 0)
                    rux_fail(rux, 4326);
                buf[n++] = static_cast<unsigned char>(c);
                --literal_left;
                continue;
            }
            if (end)
                break;
            int len = lower_byte();
            if (len < 0 || len == 128) {
                end = true;
                break;
            }
            if (len < 128) {
                literal_left = len + 1;
            } else {
                int c = lower_byte();
                if (c < 0)
                    rux_fail(rux, 4326);
                repeat_byte = c;
                repeat_left = 257 - len;
            }
        }
        return n;
    }
};

// ---- predictors ---------------------------------------------------------------------------------

// PNG or TIFF predicted data read through a decoder's raw read. PNG rows are undone in place in
// one row buffer (the row above is overwritten as the new one is decoded; the few bytes of the
// pixel above-left are kept aside), TIFF needs only the pixel to the left.
struct predictor {
    int64_t kind = 1; // 1 none, 2 TIFF, 10..15 PNG
    int64_t bpc = 8;
    int bpp = 1;
    size_t width = 0;               // bytes of one row, without the PNG type byte
    std::vector<unsigned char> row; // PNG: the current row, the row above until decoded
    unsigned char upleft[512]{};    // PNG: old bytes of the pixel above-left (bpp <= 512)
    unsigned char left[256]{};      // TIFF: the pixel to the left (bpp = colors <= 256)
    size_t col = 0;                 // TIFF: position in the current row
    size_t rpos = 0;                // next byte of row to deliver
    size_t rend = 0;                // end of the decoded bytes in row
    bool end = false;
    int stream = 0; // object number, for the log
    bool bad_type_logged = false;

    void init(rux_context *rux, const decodeparms &dp, int id)
    {
        stream = id;
        kind = dp.predictor;
        bpc = dp.bpc;
        if (kind == 1)
            return;
        if (!rux_in_range(dp.colors, 1, rux_limit::predictor_colors) ||
            !rux_in_range(dp.columns, 1, rux_limit::predictor_columns))
            rux_fail_limit(rux, "predictor_columns", static_cast<long long>(dp.columns));
        if (!rux_in_range(dp.bpc, 1, 16))
            rux_fail_format(rux, UNIT, 20);
        int64_t bytes = (dp.columns * dp.colors * dp.bpc + 7) / 8;
        if (bytes > rux_limit::predictor_row)
            rux_fail_limit(rux, "predictor_row", static_cast<long long>(bytes));
        width = static_cast<size_t>(bytes);
        if (kind == 2) {
            bpp = static_cast<int>(dp.colors);
            width = static_cast<size_t>(dp.columns * dp.colors);
            return;
        }
        bpp = static_cast<int>((dp.colors * dp.bpc + 7) / 8);
        row.assign(width, 0);
    }

    // TIFF (8 bits per component): each byte adds the byte one pixel to its left in its row.
    template <class R> int read_tiff(unsigned char *buf, int count, R &&raw)
    {
        int n = raw(buf, count);
        if (n <= 0 || bpc != 8)
            return n;
        const size_t b = static_cast<size_t>(bpp);
        for (int i = 0; i < n; ++i) {
            unsigned char &slot = left[col % b];
            buf[i] = static_cast<unsigned char>(buf[i] + (col < b ? 0 : slot));
            slot = buf[i];
            if (++col == width)
                col = 0;
        }
        return n;
    }

    // Undoes one piece of a PNG row in place, from byte `at` of the row.
    void unfilter(rux_context *rux, int type, const unsigned char *in, size_t at, size_t n)
    {
        const size_t b = static_cast<size_t>(bpp);
        unsigned char *x = row.data();
        for (size_t i = at; i < at + n; ++i) {
            int up = x[i];
            int a = i >= b ? x[i - b] : 0;
            int c = i >= b ? upleft[i % b] : 0;
            upleft[i % b] = static_cast<unsigned char>(up);
            int pred;
            switch (type) {
            case 0:
                pred = 0;
                break;
            case 1:
                pred = a;
                break;
            case 2:
                pred = up;
                break;
            case 3:
                pred = (a + up) / 2;
                break;
            case 4: {
                int p = a + up - c;
                int pa = std::abs(p - a);
                int pb = std::abs(p - up);
                int pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
                break;
            }
            default:
                rux_fail_format(rux, UNIT, 22);
            }
            x[i] = static_cast<unsigned char>(in[i - at] + pred);
        }
    }

    // Decodes the next PNG row; false at the end of the data.
    template <class R> bool next_row(rux_context *rux, R &&raw)
    {
        unsigned char t;
        if (raw(&t, 1) <= 0)
            return false;
        if (t > 4) {
            // no such filter type: other readers take the row as it is (type 0)
            if (!rux_src_repairs(rux))
                rux_fail_format(rux, UNIT, 22);
            if (!bad_type_logged)
                kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                                  "\tstream %d: PNG row type %d read as type 0 (None)\n", stream,
                                  static_cast<int>(t));
            bad_type_logged = true;
            t = 0;
        }
        unsigned char in[CHUNK];
        size_t got = 0;
        while (got < width) {
            int n = raw(in, static_cast<int>(std::min<size_t>(width - got, CHUNK)));
            if (n <= 0)
                break;
            unfilter(rux, t, in, got, static_cast<size_t>(n));
            got += static_cast<size_t>(n);
        }
        if (got == 0)
            return false;
        if (got < width && rux_src_repairs(rux)) {
            // a short last row: the bytes the data lacks are zeros, as other readers fill it
            kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                              "\tstream %d: last PNG row short by %lld bytes, filled with zeros\n",
                              stream, static_cast<long long>(width - got));
            static const unsigned char zeros[CHUNK] = {};
            while (got < width) {
                const size_t n = std::min<size_t>(width - got, CHUNK);
                unfilter(rux, t, zeros, got, n);
                got += n;
            }
        }
        // a short last row leaves old bytes behind it; nothing may read them as the row above
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(got), row.end(), 0);
        rpos = 0;
        rend = got;
        return true;
    }

    template <class R> int read(rux_context *rux, unsigned char *buf, int count, R &&raw)
    {
        if (kind == 2)
            return read_tiff(buf, count, raw);
        int n = 0;
        while (n < count) {
            if (rpos < rend) {
                size_t m = std::min(rend - rpos, static_cast<size_t>(count - n));
                memcpy(buf + n, row.data() + rpos, m);
                rpos += m;
                n += static_cast<int>(m);
                continue;
            }
            if (end || !next_row(rux, raw)) {
                end = true;
                break;
            }
        }
        return n;
    }
};

// ---- FlateDecode --------------------------------------------------------------------------------
//
// Read request by request, the stage hands each request's room to inflate: a content reader asks
// for 512 bytes, so half of every request went through inflate's byte-by-byte loop instead of its
// fast loop, and the zlib check sum was computed for nothing (a wrong one ends the data quietly).
// When the data comes straight from the file (no decryption, wholly inside the file: reading it
// cannot fail) and its two-byte header is one zlib takes without a dictionary, the stage instead
// decodes the deflate data behind the header in large pieces ahead of the requests. The bytes are
// the same. Where the data is broken, the requests must fail where they failed before: a request
// fails when inflate meets the broken part while filling it, and whether the request that ends
// exactly there fails depends on how the input was cut. So a request reaching the broken part
// starts the stream again from its first byte, repeats the requests answered so far one by one
// as before, and that request then succeeds or fails as it always did.

struct flate_stage : rux_istream {
    static constexpr int AHEAD_IN = 4096;    // input piece when decoding ahead
    static constexpr int AHEAD_OUT = 16384;  // output room when decoding ahead
    static constexpr int AHEAD_FIRST = 4096; // the first piece: some readers want only a header
    static constexpr size_t MAX_ANSWERED = 1024;
    enum : int { undecided, by_request, ahead };

    bool end = false;
    bool lower_end = false;
    predictor pred;
    unsigned char in[CHUNK];
    z_stream own{};
    z_stream *z = nullptr;
    int mode = undecided;
    // decoding ahead
    raw_stage *raw = nullptr; // the lower stage, rewound for a replay
    int64_t raw_off = 0;
    int64_t raw_remaining = 0;
    std::vector<unsigned char> buf; // input piece, then decoded bytes
    size_t opos = 0;                // next byte to hand out (offset into the output part)
    size_t oend = 0;                // end of the decoded bytes held
    int fill_size = AHEAD_FIRST;
    bool broken = false; // inflate failed after the bytes held
    // the requests answered so far while decoding ahead: (size, how many in a row)
    std::vector<std::pair<int, int64_t>> answered;

    flate_stage(rux_context *r, rux_istream *low, const decodeparms &dp)
        : rux_istream(k_flate, r, low)
    {
        chunk = CHUNK;
        pred.init(r, dp, id);
        z = kiv_rux_src_get_zs(r, &own);
    }
    ~flate_stage() override { give_back(); }

    void give_back()
    {
        if (z != nullptr) {
            kiv_rux_src_end_zs(rux, z);
            z = nullptr;
        }
    }

    // The next piece of input from the lower stage, or the mark that it has ended.
    void take_input(unsigned char *into, int size)
    {
        int n = lower->read(into, size);
        if (n <= 0) {
            lower_end = true;
            return;
        }
        z->next_in = into;
        z->avail_in = static_cast<uInt>(n);
    }

    // The original request-by-request decoding.
    int read_by_request(unsigned char *out, int count)
    {
        if (end || count <= 0)
            return 0;
        z->next_out = out;
        z->avail_out = static_cast<uInt>(count);
        while (z->avail_out > 0) {
            if (z->avail_in == 0 && !lower_end)
                take_input(in, CHUNK);
            uInt before = z->avail_out;
            int rc = inflate(z, Z_SYNC_FLUSH);
            if (rc == Z_STREAM_END) {
                end = true;
                break;
            }
            if (rc == Z_DATA_ERROR && z->msg != nullptr &&
                strcmp(z->msg, "incorrect data check") == 0) {
                end = true; // complete data with a wrong checksum
                break;
            }
            if (rc == Z_BUF_ERROR || (rc == Z_OK && z->avail_out == before && z->avail_in == 0)) {
                if (lower_end || z->avail_in > 0) {
                    end = true;
                    break;
                }
                continue;
            }
            if (rc != Z_OK)
                fail(rc);
        }
        int n = count - static_cast<int>(z->avail_out);
        if (end)
            give_back();
        return n;
    }

    [[noreturn]] void fail(int rc)
    {
        if (rc == Z_MEM_ERROR) // the allocator failed: that is the error to report
            kiv_pdc_error(rux->core, 1000, "inflate", nullptr, nullptr, nullptr);
        std::string msg = z->msg ? z->msg : "";
        rux_fail(rux, 4204, zError(rc), kiv_pdc_errprintf(rux->core, "%s", msg.c_str()));
    }

    // A two-byte zlib header that inflate takes and that asks for no preset dictionary.
    static bool plain_header(const unsigned char *h)
    {
        return (h[0] & 0x0f) == Z_DEFLATED && (h[0] >> 4) <= 7 && (h[0] << 8 | h[1]) % 31 == 0 &&
               (h[1] & 0x20) == 0;
    }

    // Reads the first input piece and chooses how to decode.
    void decide()
    {
        mode = by_request;
        auto *r = dynamic_cast<raw_stage *>(lower);
        const rux_props *props = kiv_rux_src_get_props(rux);
        const bool safe = r != nullptr && props != nullptr && r->crypt == nullptr && r->off >= 0 &&
                          r->remaining >= 0 && r->remaining <= props->filesize - r->off;
        const int64_t off = safe ? r->off : 0;
        const int64_t remaining = safe ? r->remaining : 0;
        int n = lower->read(in, CHUNK);
        if (n <= 0) {
            lower_end = true;
            return;
        }
        z->next_in = in;
        z->avail_in = static_cast<uInt>(n);
        if (!safe || pred.kind != 1 || n < 2 || !plain_header(in) ||
            inflateReset2(z, -MAX_WBITS) != Z_OK)
            return;
        // kiv_rux_src_end_zs gives the context its header check back
        z->next_in = in + 2;
        z->avail_in = static_cast<uInt>(n - 2);
        raw = r;
        raw_off = off;
        raw_remaining = remaining;
        mode = ahead;
    }

    // Back to the first byte, decoding request by request as before: the requests answered
    // already are decoded again the same way (each ended before any broken part).
    void rewind()
    {
        mode = by_request;
        raw->off = raw_off;
        raw->remaining = raw_remaining;
        if (inflateReset2(z, MAX_WBITS) != Z_OK)
            fail(Z_STREAM_ERROR);
        z->next_in = nullptr;
        z->avail_in = 0;
        lower_end = false;
        end = false;
        broken = false;
        std::vector<unsigned char>().swap(buf);
        opos = oend = 0;
        std::vector<std::pair<int, int64_t>> past;
        past.swap(answered);
        int largest = 0;
        for (const auto &a : past)
            largest = std::max(largest, a.first);
        std::vector<unsigned char> scratch(static_cast<size_t>(largest));
        for (const auto &a : past)
            for (int64_t i = 0; i < a.second; ++i)
                read_by_request(scratch.data(), a.first);
    }

    // Decodes into dst, up to room bytes; the number decoded.
    size_t decode_into(unsigned char *dst, size_t room)
    {
        z->next_out = dst;
        z->avail_out = static_cast<uInt>(room);
        while (z->avail_out > 0) {
            if (z->avail_in == 0 && !lower_end)
                take_input(buf.data(), AHEAD_IN);
            uInt before = z->avail_out;
            int rc = inflate(z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                end = true;
                break;
            }
            if (rc == Z_BUF_ERROR || (rc == Z_OK && z->avail_out == before && z->avail_in == 0)) {
                if (lower_end || z->avail_in > 0) {
                    end = true;
                    break;
                }
                continue;
            }
            if (rc != Z_OK) {
                broken = true;
                break;
            }
        }
        const size_t n = room - z->avail_out;
        if (end)
            give_back();
        return n;
    }

    // Decodes the next piece after the bytes held.
    void fill()
    {
        unsigned char *out = buf.data() + AHEAD_IN;
        if (opos > 0) {
            memmove(out, out + opos, oend - opos);
            oend -= opos;
            opos = 0;
        }
        const size_t room = std::min<size_t>(AHEAD_OUT - oend, static_cast<size_t>(fill_size));
        fill_size = AHEAD_OUT;
        oend += decode_into(out + oend, room);
    }

    // Records an answered request for a replay (none can follow the end of the data).
    void note(int count)
    {
        if (end)
            return;
        if (!answered.empty() && answered.back().first == count)
            ++answered.back().second;
        else
            answered.emplace_back(count, 1);
    }

    int read_ahead(unsigned char *out, int count)
    {
        if (buf.empty())
            buf.resize(AHEAD_IN + AHEAD_OUT);
        // a reader asking in ever other sizes would make the record long: decode as it asks
        if (!end && answered.size() >= MAX_ANSWERED) {
            rewind();
            return read_by_request(out, count);
        }
        const auto want = static_cast<size_t>(count);
        for (;;) {
            const size_t held = oend - opos;
            // A request is answered once the bytes after it are decoded too (or the data ends
            // there): inflate may find a broken part right behind the request, and then the
            // request fails or not as it did before.
            if (held > want || (end && !broken)) {
                const size_t n = std::min(held, want);
                if (n == 0)
                    return 0;
                memcpy(out, buf.data() + AHEAD_IN + opos, n);
                opos += n;
                note(count);
                return static_cast<int>(n);
            }
            if (broken)
                break;
            if (want < AHEAD_OUT) {
                fill();
                continue;
            }
            // more than the room: the rest is decoded straight into the request
            memcpy(out, buf.data() + AHEAD_IN + opos, held);
            opos = oend = 0;
            const size_t n = held + decode_into(out + held, want - held);
            if (!broken && !end)
                fill();
            if (broken && oend == 0)
                break;
            if (n == 0)
                return 0;
            note(count);
            return static_cast<int>(n);
        }
        rewind();
        return read_by_request(out, count);
    }

    int read_raw(unsigned char *out, int count)
    {
        if (count <= 0)
            return 0;
        if (mode == undecided) {
            if (end)
                return 0;
            decide();
        }
        if (mode == ahead)
            return read_ahead(out, count);
        return read_by_request(out, count);
    }

    int produce(unsigned char *out, int count) override
    {
        if (pred.kind == 1)
            return read_raw(out, count);
        return pred.read(rux, out, count,
                         [this](unsigned char *b, int c) { return read_raw(b, c); });
    }
};

// ---- LZWDecode ----------------------------------------------------------------------------------

struct lzw_stage : rux_istream {
    static constexpr int TABLE = 4100;
    static constexpr int STACK = 4096;
    bool end = false;
    predictor pred;
    uint16_t prefix[TABLE];
    uint8_t suffix[TABLE];
    int next = 258;
    int width = 9;
    uint32_t bits = 0;
    int nbits = 0;
    uint8_t stack[STACK];
    int depth = 0;
    int prevcode = 256;
    int first = 0;
    int early;

    lzw_stage(rux_context *r, rux_istream *low, const decodeparms &dp)
        : rux_istream(k_lzw, r, low), early(dp.early_change != 0 ? 1 : 0)
    {
        pred.init(r, dp, id);
    }

    int code()
    {
        while (nbits < width) {
            int c = lower_byte();
            if (c < 0)
                rux_fail_format(rux, UNIT, 30); // the data must end with the end code
            bits = bits << 8 | static_cast<uint32_t>(c);
            nbits += 8;
        }
        nbits -= width;
        return static_cast<int>((bits >> nbits) & ((1u << width) - 1));
    }

    int read_raw(unsigned char *buf, int count)
    {
        int n = 0;
        while (n < count) {
            if (depth > 0) {
                buf[n++] = stack[--depth];
                continue;
            }
            if (end)
                break;
            int c = code();
            if (c == 257) {
                end = true;
                break;
            }
            if (c == 256) {
                width = 9;
                next = 258;
                prevcode = 256;
                continue;
            }
            if (prevcode == 256) {
                if (c > 255)
                    rux_fail_format(rux, UNIT, 31);
                buf[n++] = static_cast<unsigned char>(c);
                first = c;
                prevcode = c;
            } else {
                int cur = c;
                if (c >= next) {
                    stack[depth++] = static_cast<uint8_t>(first);
                    cur = prevcode;
                }
                while (cur > 255) {
                    if (depth >= STACK - 1 || cur >= next)
                        rux_fail_format(rux, UNIT, 32);
                    stack[depth++] = suffix[cur];
                    cur = prefix[cur];
                }
                first = cur;
                stack[depth++] = static_cast<uint8_t>(cur);
                if (next >= TABLE)
                    rux_fail(rux, 4380);
                prefix[next] = static_cast<uint16_t>(prevcode);
                suffix[next] = static_cast<uint8_t>(first);
                ++next;
                prevcode = c;
            }
            if (next == (1 << width) - early && width < 12)
                ++width;
            if (next >= TABLE)
                rux_fail(rux, 4380);
        }
        return n;
    }

    int produce(unsigned char *buf, int count) override
    {
        if (pred.kind == 1)
            return read_raw(buf, count);
        return pred.read(rux, buf, count,
                         [this](unsigned char *b, int c) { return read_raw(b, c); });
    }
};

// ---- CCITTFaxDecode -----------------------------------------------------------------------------

int rux_fill_ccitt_buf(void *arg, unsigned char *area, int size);

struct ccitt_stage : rux_istream {
    pdc_fax_params params;
    int height;
    pdc_fax *fax = nullptr;
    std::vector<unsigned char> row;
    size_t rpos = 0;
    size_t rend = 0;

    ccitt_stage(rux_context *r, rux_istream *low, const pdc_fax_params &p, int h)
        : rux_istream(k_ccitt, r, low), params(p), height(h)
    {
        chunk = CHUNK;
    }
    ~ccitt_stage() override { kiv_pdc_fax_delete(fax); }

    // The decoder reads its first data here, once the stage owns its lower stage.
    void start() override
    {
        fax = kiv_pdc_fax_new(rux->core);
        kiv_pdc_fax_init(fax, &params, height, rux_fill_ccitt_buf, this);
        row.resize(static_cast<size_t>(kiv_pdc_fax_rowbytes(fax)));
    }

    int produce(unsigned char *buf, int count) override
    {
        int n = 0;
        while (n < count) {
            if (rpos < rend) {
                size_t m = std::min(rend - rpos, static_cast<size_t>(count - n));
                memcpy(buf + n, row.data() + rpos, m);
                rpos += m;
                n += static_cast<int>(m);
                continue;
            }
            if (kiv_pdc_fax_decode_row(fax, row.data(), static_cast<int>(row.size())) != 1)
                break;
            rpos = 0;
            rend = row.size();
        }
        return n;
    }
};

int rux_fill_ccitt_buf(void *arg, unsigned char *area, int size)
{
    auto *st = static_cast<ccitt_stage *>(arg);
    int n = st->lower->read(area, std::min(size, st->chunk));
    return std::max(n, 0);
}

// ---- DCTDecode ----------------------------------------------------------------------------------
//
// libjpeg reports fatal errors by longjmp from its error exit. The jump lands in one of the small
// guard functions below, whose frames (and libjpeg's) own nothing that needs destruction; the
// error is raised only after the guard has returned. Reading the lower stage inside the source
// manager catches every engine error there and hands libjpeg an end-of-image marker instead.

struct dct_error {
    jpeg_error_mgr pub;
    jmp_buf jb;
    char msg[JMSG_LENGTH_MAX];
    pdc_core *core;
};

struct dct_source {
    jpeg_source_mgr pub;
    rux_istream *stage;
    bool failed;
    JOCTET buf[CHUNK];
};

void rux_output_message(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<dct_error *>(cinfo->err);
    try {
        if (kiv_pdc_logg_is_enabled(err->core, 2, trc_zolt)) {
            char text[JMSG_LENGTH_MAX];
            (*cinfo->err->format_message)(cinfo, text);
            kiv_pdc_logg(err->core, "\tlibjpeg: %s\n", text);
        }
    } catch (...) {
        // nothing may leave through libjpeg
    }
}

[[noreturn]] void rux_error_exit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<dct_error *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->msg);
    rux_output_message(cinfo);
    longjmp(err->jb, 1);
}

void rux_jinit_source(j_decompress_ptr) {}
void rux_jterm_source(j_decompress_ptr) {}

boolean rux_jfill_inbuf(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<dct_source *>(cinfo->src);
    int n = 0;
    if (!src->failed) {
        try {
            rux_istream *low = src->stage->lower;
            if (kiv_pdc_try(src->stage->rux->core, [&] { n = low->read(src->buf, CHUNK); }))
                src->failed = true;
        } catch (...) {
            src->failed = true;
        }
    }
    if (n <= 0) {
        // the end of the data: an end-of-image marker lets libjpeg finish
        src->buf[0] = 0xFF;
        src->buf[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buf;
    src->pub.bytes_in_buffer = static_cast<size_t>(n);
    return TRUE;
}

void rux_jskip_indata(j_decompress_ptr cinfo, long num)
{
    auto *src = reinterpret_cast<dct_source *>(cinfo->src);
    while (num > 0) {
        if (src->pub.bytes_in_buffer == 0) {
            rux_jfill_inbuf(cinfo);
            if (src->failed)
                return;
        }
        size_t m = std::min(src->pub.bytes_in_buffer, static_cast<size_t>(num));
        src->pub.next_input_byte += m;
        src->pub.bytes_in_buffer -= m;
        num -= static_cast<long>(m);
    }
}

int guard_read_header(jpeg_decompress_struct *ci, dct_error *err)
{
    if (setjmp(err->jb))
        return 0;
    jpeg_read_header(ci, TRUE);
    return 1;
}

int guard_start(jpeg_decompress_struct *ci, dct_error *err)
{
    if (setjmp(err->jb))
        return 0;
    jpeg_start_decompress(ci);
    return 1;
}

int guard_scanline(jpeg_decompress_struct *ci, dct_error *err, JSAMPROW row)
{
    if (setjmp(err->jb))
        return -1;
    return static_cast<int>(jpeg_read_scanlines(ci, &row, 1));
}

struct dct_stage : rux_istream {
    jpeg_decompress_struct ci{};
    dct_error err{};
    dct_source src{};
    bool created = false;
    std::vector<unsigned char> row;
    int64_t rows_left = 0;
    size_t rpos = 0;
    size_t rend = 0;

    dct_stage(rux_context *r, rux_istream *low) : rux_istream(k_dct, r, low) { chunk = CHUNK; }

    void start() override
    {
        ci.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = rux_error_exit;
        err.pub.output_message = rux_output_message;
        err.core = rux->core;
        if (kiv_pdc_logg_is_enabled(rux->core, 2, trc_zolt))
            err.pub.trace_level = 5;
        if (setup_guarded() == 0)
            fail();
        created = true;
        // beyond this libjpeg asks for a backing store, which it does not have: the image is
        // refused
        ci.mem->max_memory_to_use = static_cast<long>(rux_limit::jpeg_memory);
        src.pub.init_source = rux_jinit_source;
        src.pub.fill_input_buffer = rux_jfill_inbuf;
        src.pub.skip_input_data = rux_jskip_indata;
        src.pub.resync_to_restart = jpeg_resync_to_restart;
        src.pub.term_source = rux_jterm_source;
        src.stage = this;
        ci.src = &src.pub;
        if (!guard_read_header(&ci, &err))
            fail();
        check_lower();
        int64_t samples;
        if (kiv_pdc_mul_overflow(static_cast<int64_t>(ci.image_width) * ci.image_height,
                                 ci.num_components, &samples) ||
            samples > rux_limit::jpeg_samples) {
            rux_limit_hit(rux, "jpeg_samples", static_cast<long long>(samples));
            rux_fail(rux, 4392, rux_limit_text(rux, "jpeg_samples"));
        }
        if (!guard_start(&ci, &err))
            fail();
        check_lower();
        row.resize(static_cast<size_t>(ci.output_width) *
                   static_cast<size_t>(ci.output_components));
        rows_left = ci.output_height;
    }

    ~dct_stage() override
    {
        if (created)
            jpeg_destroy_decompress(&ci);
    }

    int setup_guarded()
    {
        if (setjmp(err.jb))
            return 0;
        jpeg_create_decompress(&ci);
        return 1;
    }

    // An engine error met while libjpeg read the lower stage: raise it now.
    void check_lower()
    {
        if (src.failed) {
            kiv_pdc_rethrow(rux->core);
            throw pdc_exception{};
        }
    }

    [[noreturn]] void fail()
    {
        check_lower();
        kiv_pdc_logg_cond(rux->core, 1, trc_zolt, "\tlibjpeg called error_exit routine\n");
        if (err.pub.msg_code == JERR_NO_BACKING_STORE || err.pub.msg_code == JERR_OUT_OF_MEMORY)
            rux_fail_limit(rux, "jpeg_memory", rux_limit::jpeg_memory);
        std::string msg = err.msg;
        rux_fail(rux, 4392, kiv_pdc_errprintf(rux->core, "%s", msg.c_str()));
    }

    int produce(unsigned char *buf, int count) override
    {
        int n = 0;
        while (n < count) {
            if (rpos < rend) {
                size_t m = std::min(rend - rpos, static_cast<size_t>(count - n));
                memcpy(buf + n, row.data() + rpos, m);
                rpos += m;
                n += static_cast<int>(m);
                continue;
            }
            if (rows_left <= 0 || row.empty())
                break;
            int got = guard_scanline(&ci, &err, row.data());
            if (got < 0)
                fail();
            check_lower();
            if (got == 0)
                break;
            --rows_left;
            rpos = 0;
            rend = row.size();
        }
        return n;
    }
};

// ---- joined page contents -----------------------------------------------------------------------

struct contents_stage : rux_istream {
    rux_fileloc next{}; // next element of the /Contents array, kind 0 when none
    int state = 0;      // 0 reading, 1 boundary to report, 2 newline to deliver, 3 finished
    bool separate;

    contents_stage(rux_context *r, bool sep) : rux_istream(k_contents, r, nullptr), separate(sep) {}

    // Opens the stream of the next array element; false when there is none.
    bool open_next()
    {
        if (!kiv_rux_src_loc_valid(&next))
            return false;
        kiv_rux_src_set_loc(rux, &next);
        if (kiv_rux_src_ctok(rux) == rux_tok_arr_close)
            return false;
        rux_fileloc after;
        kiv_rux_src_deref(rux, &after);
        next = after;
        rux_istream *s = kiv_rux_istr_open(rux, 0);
        if (s == nullptr)
            return false;
        lower = s;
        id = s->id;
        kiv_pdc_logg_cond(rux->core, 2, trc_rux, "\treading page contents stream %d\n", id);
        return true;
    }

    int produce(unsigned char *buf, int count) override
    {
        int n = 0;
        while (n < count) {
            if (state == 3)
                break;
            if (state == 1) {
                if (n > 0)
                    return n;
                state = 2;
                return -1;
            }
            if (state == 2) {
                buf[n++] = '\n';
                state = 0;
                continue;
            }
            int m = lower != nullptr ? lower->read(buf + n, count - n) : 0;
            if (m > 0) {
                n += m;
                continue;
            }
            if (lower != nullptr) {
                if (!cut_short)
                    cut_short = kiv_rux_istr_cut(lower, &cut);
                kiv_rux_istr_close(lower);
                lower = nullptr;
                // what this stream gave goes out before the next one is opened, so that a
                // broken next stream cannot take it along
                if (n > 0)
                    return n;
            }
            if (!open_next()) {
                state = 3;
                break;
            }
            state = separate ? 1 : 2;
        }
        return n;
    }
};

// ---- filters and parameters ---------------------------------------------------------------------

bool is_ascii_filter(int id)
{
    return id == rux_n_ASCIIHexDecode || id == rux_n_AHx || id == rux_n_ASCII85Decode ||
           id == rux_n_A85;
}

int check_filter(rux_context *rux, int id, const decodeparms &dp)
{
    switch (id) {
    case rux_n_FlateDecode:
    case rux_n_Fl:
    case rux_n_LZWDecode:
    case rux_n_LZW: {
        int64_t p = dp.predictor;
        if (p == 1 || p == 2 || (p >= 10 && p <= 15))
            return 1;
        kiv_rux_set_errmsg(
            rux, 4310, kiv_pdc_errprintf(rux->core, "%lld", static_cast<long long>(p)), nullptr);
        return 0;
    }
    case rux_n_ASCIIHexDecode:
    case rux_n_AHx:
    case rux_n_ASCII85Decode:
    case rux_n_A85:
    case rux_n_RunLengthDecode:
    case rux_n_RL:
    case rux_n_CCITTFaxDecode:
    case rux_n_CCF:
    case rux_n_DCTDecode:
    case rux_n_DCT:
    case rux_n_Crypt:
        return 1;
    default:
        return 0; // JBIG2, JPX and unknown names
    }
}

// A boolean value, direct or by reference; false without moving when it is something else.
bool get_bool(rux_context *rux, int *value)
{
    int k = kiv_rux_src_ctok(rux);
    if (k == rux_tok_true || k == rux_tok_false) {
        *value = k == rux_tok_true;
        kiv_rux_src_ntok(rux);
        return true;
    }
    if (k != rux_tok_ref)
        return false;
    rux_fileloc ref;
    kiv_rux_src_get_loc(rux, &ref);
    kiv_rux_src_goto_obj(rux, kiv_rux_src_ival(rux));
    k = kiv_rux_src_ctok(rux);
    kiv_rux_src_set_loc(rux, &ref);
    if (k != rux_tok_true && k != rux_tok_false)
        return false;
    *value = k == rux_tok_true;
    kiv_rux_src_ntok(rux);
    return true;
}

// Standing on "<<" of a parameter dictionary; leaves the lexer after its ">>".
void rux_get_dp(rux_context *rux, decodeparms &dp)
{
    kiv_rux_src_ntok(rux);
    while (kiv_rux_src_ctok(rux) != rux_tok_dict_close) {
        if (kiv_rux_src_ctok(rux) != rux_tok_name)
            rux_fail_tokexp(rux, rux_tok_name);
        std::string key = kiv_rux_src_sval(rux);
        kiv_rux_src_ntok(rux);
        int64_t *iv = nullptr;
        int *bv = nullptr;
        if (key == "BitsPerComponent" || key == "BPC")
            iv = &dp.bpc;
        else if (key == "Colors")
            iv = &dp.colors;
        else if (key == "Columns")
            iv = &dp.columns;
        else if (key == "Predictor")
            iv = &dp.predictor;
        else if (key == "EarlyChange")
            iv = &dp.early_change;
        else if (key == "ColorTransform")
            iv = &dp.color_transform;
        else if (key == "K")
            iv = &dp.k;
        else if (key == "Rows")
            iv = &dp.rows;
        else if (key == "DamagedRowsBeforeError")
            iv = &dp.damaged_rows;
        else if (key == "EndOfLine")
            bv = &dp.end_of_line;
        else if (key == "EncodedByteAlign")
            bv = &dp.encoded_byte_align;
        else if (key == "EndOfBlock")
            bv = &dp.end_of_block;
        else if (key == "BlackIs1")
            bv = &dp.black_is_1;
        bool taken = false;
        if (iv != nullptr) {
            int64_t v;
            if ((taken = kiv_rux_src_get_int(rux, &v) != 0)) {
                *iv = v;
                if (iv == &dp.columns)
                    dp.fax_columns = v;
            }
        } else if (bv != nullptr) {
            taken = get_bool(rux, bv);
        }
        if (!taken)
            kiv_rux_src_skip_obj(rux, nullptr);
    }
    int64_t b = dp.bpc;
    if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16)
        rux_fail_format(rux, UNIT, 40);
}

struct chain_info {
    decodeparms dp[rux_limit::filters];
    std::vector<int> ids; // filter name ids (-1 unknown), at most filters + 1 of them
    int main = -1;
    int decodable = 1;
};

// Standing on a stream dictionary: parameters and filters; the lexer is put back on the dictionary.
void get_filterinfo(rux_context *rux, chain_info &ci)
{
    rux_fileloc dict;
    kiv_rux_src_get_loc(rux, &dict);
    bool have = kiv_rux_src_search_dict(rux, "DecodeParms") != 0;
    if (!have) {
        kiv_rux_src_set_loc(rux, &dict);
        have = kiv_rux_src_search_dict(rux, "DP") != 0;
    }
    if (have) {
        int k = kiv_rux_src_ctok(rux);
        if (k == rux_tok_dict_open) {
            rux_get_dp(rux, ci.dp[0]);
        } else if (k == rux_tok_arr_open) {
            kiv_rux_src_ntok(rux);
            for (int i = 0; kiv_rux_src_ctok(rux) != rux_tok_arr_close; ++i) {
                k = kiv_rux_src_ctok(rux);
                if (k == rux_tok_eod)
                    rux_fail(rux, 4362);
                if (i >= rux_limit::filters) {
                    rux_fail_limit(rux, "filters", i + 1);
                }
                if (k == rux_tok_dict_open) {
                    rux_get_dp(rux, ci.dp[i]);
                    kiv_rux_src_ntok(rux);
                } else if (k == rux_tok_ref) {
                    rux_fileloc after;
                    kiv_rux_src_deref(rux, &after);
                    if (kiv_rux_src_ctok(rux) == rux_tok_dict_open)
                        rux_get_dp(rux, ci.dp[i]);
                    kiv_rux_src_set_loc(rux, &after);
                } else {
                    kiv_rux_src_skip_obj(rux, nullptr);
                }
            }
        }
    }

    kiv_rux_src_set_loc(rux, &dict);
    if (kiv_rux_src_search_dict(rux, "Filter")) {
        int k = kiv_rux_src_ctok(rux);
        if (k == rux_tok_name) {
            int id = kiv_rux_src_nameid(rux);
            ci.ids.push_back(id);
            if (!is_ascii_filter(id)) {
                ci.main = 0;
                ci.decodable = check_filter(rux, id, ci.dp[0]);
            }
        } else if (k == rux_tok_arr_open) {
            kiv_rux_src_ntok(rux);
            for (int i = 0; kiv_rux_src_ctok(rux) != rux_tok_arr_close; ++i) {
                if (kiv_rux_src_ctok(rux) == rux_tok_eod)
                    rux_fail(rux, 4362);
                rux_fileloc after;
                kiv_rux_src_deref(rux, &after);
                int id = kiv_rux_src_ctok(rux) == rux_tok_name ? kiv_rux_src_nameid(rux) : -1;
                kiv_rux_src_set_loc(rux, &after);
                if (i >= rux_limit::filters) {
                    // no parameter record left: the chain is not decoded from here on
                    rux_limit_hit(rux, "filters", i + 1);
                    ci.ids.push_back(-1);
                    ci.main = i;
                    ci.decodable = 0;
                    break;
                }
                ci.ids.push_back(id);
                if (is_ascii_filter(id)) {
                    ci.main = -1;
                    continue;
                }
                ci.main = i;
                ci.decodable = check_filter(rux, id, ci.dp[i]);
                if (!ci.decodable)
                    break;
            }
        }
    }
    kiv_rux_src_set_loc(rux, &dict);
}

// ---- opening ------------------------------------------------------------------------------------

// 1 no decryption, 2 the standard crypt filter, 0 unknown.
int crypt_mode(rux_context *rux, const rux_fileloc &dict)
{
    int def = kiv_rux_src_get_props(rux)->stream_method;
    kiv_rux_src_set_loc(rux, &dict);
    if (kiv_rux_src_search_dict(rux, "Type") && kiv_rux_src_ctok(rux) == rux_tok_name) {
        if (kiv_rux_src_nameid(rux) == rux_n_XRef)
            return 1;
        // /EncryptMetadata false leaves the metadata stream in the clear
        if (kiv_rux_src_get_props(rux)->plain_metadata &&
            strcmp(kiv_rux_src_sval(rux), "Metadata") == 0)
            return 1;
    }
    kiv_rux_src_set_loc(rux, &dict);
    if (!kiv_rux_src_search_dict(rux, "Filter"))
        return def;
    int k = kiv_rux_src_ctok(rux);
    if (k == rux_tok_name && kiv_rux_src_nameid(rux) != rux_n_Crypt)
        return def;
    if (k == rux_tok_arr_open) {
        if (!kiv_rux_src_search_arr(rux, 0) || kiv_rux_src_ctok(rux) != rux_tok_name ||
            kiv_rux_src_nameid(rux) != rux_n_Crypt)
            return def;
    } else if (k != rux_tok_name) {
        return def;
    }
    kiv_rux_src_set_loc(rux, &dict);
    bool have = kiv_rux_src_search_dict(rux, "DecodeParms") != 0;
    if (!have) {
        kiv_rux_src_set_loc(rux, &dict);
        have = kiv_rux_src_search_dict(rux, "DP") != 0;
    }
    if (!have)
        return 1;
    k = kiv_rux_src_ctok(rux);
    if (k == rux_tok_arr_open) {
        kiv_rux_src_ntok(rux);
        k = kiv_rux_src_ctok(rux);
        if (k == rux_tok_null || k == rux_tok_arr_close)
            return 1;
        kiv_rux_src_deref(rux, nullptr);
        k = kiv_rux_src_ctok(rux);
    }
    if (k != rux_tok_dict_open)
        rux_fail_unxtok(rux);
    if (!kiv_rux_src_search_dict(rux, "Name"))
        return 1;
    if (kiv_rux_src_ctok(rux) != rux_tok_name)
        return 0;
    int id = kiv_rux_src_nameid(rux);
    return id == rux_n_Identity ? 1 : id == rux_n_StdCF ? 2 : 0;
}

// Raw lengths that the data itself must give, the bytes up to "endstream": the dictionary has
// no /Length, or one that is no number.
constexpr int64_t LENGTH_MISSING = -2;
constexpr int64_t LENGTH_NOT_A_NUMBER = -3;
bool length_to_find(int64_t length)
{
    return length == LENGTH_MISSING || length == LENGTH_NOT_A_NUMBER;
}

// What the dictionary's /Length says beside the length taken: the data are cut short where it
// says more than the length taken and the slack, the bytes a /Length may take past the data
// (the line end and keyword "endstream" after them, a writer's miscount); less the line end
// taken before an "endobj" that ends the data.
struct declared_length {
    int64_t length = -1; // -1: no number
    int64_t slack = 0;
};

// The raw length: measured by a rebuild, else /Length; false when the dictionary has none.
// After a rebuild a /Length that ends inside the end of line before "endstream" is taken: that
// line end is the writer's data, as other readers take it. Where damage is repaired, a missing
// /Length or one that is no number is found in the data, as other readers find it; without
// repair a /Length that is no number, or names an object that is absent or cannot be read,
// raises 4338.
bool raw_length(rux_context *rux, const rux_fileloc &dict, int64_t *length,
                declared_length *declared)
{
    if (rux->stream_lengths) {
        const int num = kiv_rux_src_curr_id(rux);
        auto it = rux->stream_lengths->find(num);
        if (it == rux->stream_lengths->end()) {
            *length = 0;
            return true;
        }
        const int64_t measured = std::max<int32_t>(it->second.length, 0);
        const int64_t eol = std::max<int32_t>(it->second.eol, 0);
        *length = measured;
        pdc_core *core = rux->core;
        if (kiv_pdc_try(core, [&] {
                kiv_rux_src_set_loc(rux, &dict);
                if (kiv_rux_src_search_dict(rux, "Length") && kiv_rux_src_ctok(rux) == rux_tok_int)
                    declared->length = kiv_rux_src_off_t_val(rux);
            })) {
            // a /Length that cannot be read says nothing against the measured one
            kiv_pdc_pass_no_damage(core);
            kiv_pdc_init_errnum(core);
        }
        declared->slack = eol + 9;
        if (declared->length > measured && declared->length <= measured + eol) {
            kiv_pdc_logg_cond(core, 2, trc_rux,
                              "	stream %d: /Length %lld ends at the line end before 'endstream' "
                              "(measured %lld)\n",
                              num, static_cast<long long>(declared->length),
                              static_cast<long long>(measured));
            *length = declared->length;
        }
        return true;
    }
    kiv_rux_src_set_loc(rux, &dict);
    const bool found = kiv_rux_src_search_dict(rux, "Length");
    if (found && kiv_rux_src_ctok(rux) == rux_tok_int) {
        *length = kiv_rux_src_off_t_val(rux);
        declared->length = *length;
        return true;
    }
    if (!rux_src_repairs(rux)) {
        // a /Length naming an object that is absent or cannot be read is damage as much as one
        // that is no number, never an empty stream
        // (the reader reads a reference to an absent object as null)
        if (found || kiv_rux_src_ctok(rux) == rux_tok_null)
            rux_fail(rux, 4338);
        return false;
    }
    *length = found ? LENGTH_NOT_A_NUMBER : LENGTH_MISSING;
    return true;
}

struct empty_stage : rux_istream {
    empty_stage(rux_context *r) : rux_istream(k_raw, r, nullptr) {}
    int produce(unsigned char *, int) override { return 0; }
};

// Which keyword the end search found at offset at.
const char *end_keyword(rux_context *rux, int64_t at)
{
    unsigned char c[4] = {};
    kiv_rux_src_seek_raw(rux, at);
    kiv_rux_src_read_raw(rux, c, 4);
    return c[3] == 's' ? "endstream" : "endobj";
}

// A /Length after which "endstream" does not follow (white space between) is the writer's
// mistake: the data runs up to the keyword instead, or up to "endobj" where "endstream" is
// misspelt, as other readers take it, with a warning. Without either keyword after the data the
// /Length stands. *slack: the bytes of the keyword found, which a miscounted /Length may take.
int64_t checked_length(rux_context *rux, int64_t off, int64_t length, int64_t *slack)
{
    const int64_t filesize = kiv_rux_src_get_props(rux)->filesize;
    int64_t end = 0;
    if (!kiv_pdc_add_overflow(off, length, &end) && end <= filesize) {
        unsigned char tail[64];
        kiv_rux_src_seek_raw(rux, end);
        int64_t n = kiv_rux_src_read_raw(rux, tail, std::min<int64_t>(sizeof tail, filesize - end));
        int64_t i = 0;
        while (i < n && kiv_pdc_iswhite(tail[i]))
            ++i;
        if (n - i >= 9 && memcmp(tail + i, "endstream", 9) == 0)
            return length;
    }
    int64_t at = rux_src_find_endstream(rux, off);
    if (at < 0)
        return length;
    const char *keyword = end_keyword(rux, at);
    kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                      "\tstream %d: /Length %lld does not end at 'endstream', %lld bytes up to "
                      "'%s' taken instead\n",
                      kiv_rux_src_curr_id(rux), static_cast<long long>(length),
                      static_cast<long long>(at - off), keyword);
    if (strcmp(keyword, "endstream") == 0) {
        *slack = 9;
    } else {
        // "endobj" in its place: the object ends there, its data with it; the line end before
        // the keyword is taken but was no data
        unsigned char b[2] = {};
        const int64_t n = std::min<int64_t>(2, at - off);
        kiv_rux_src_seek_raw(rux, at - n);
        const int64_t got = kiv_rux_src_read_raw(rux, b, n);
        const bool lf = got >= 1 && b[got - 1] == '\n';
        const int64_t eol =
            lf ? (got == 2 && b[0] == '\r' ? 2 : 1) : got >= 1 && b[got - 1] == '\r';
        *slack = -eol;
    }
    return at - off;
}

// The bytes up to the first "endstream" after the data's start at off, for a stream whose
// dictionary gives no length (why: LENGTH_MISSING or LENGTH_NOT_A_NUMBER); none without any
// "endstream" after it.
int64_t length_to_endstream(rux_context *rux, int64_t off, int64_t why)
{
    int64_t at = rux_src_find_endstream(rux, off);
    const int64_t length = at < 0 ? 0 : at - off;
    kiv_pdc_logg_cond(rux->core, 1, trc_warning, "\tstream %d: %s, %lld bytes up to '%s' taken\n",
                      kiv_rux_src_curr_id(rux),
                      why == LENGTH_MISSING ? "no /Length" : "/Length is no number",
                      static_cast<long long>(length), at < 0 ? "endstream" : end_keyword(rux, at));
    return length;
}

// The raw stage of the stream at dict; a length to be found in the data is given back.
rux_istream *open_native(rux_context *rux, const rux_fileloc &dict, int64_t &length,
                         declared_length declared)
{
    int mode = crypt_mode(rux, dict);
    if (mode == 0)
        rux_fail(rux, 4372);
    if (length < 0 && !length_to_find(length))
        rux_fail(rux, 4360);
    kiv_rux_src_set_loc(rux, &dict);
    rux_src_skip_here(rux);
    if (kiv_rux_src_ctok(rux) != rux_tok_stream)
        rux_fail_tokexp(rux, rux_tok_stream);
    if (rux_src_input(rux) != rux_in_file)
        rux_fail_format(rux, UNIT, 50); // streams live only in the file
    const int64_t off = kiv_rux_src_tell_raw(rux);
    if (length_to_find(length)) {
        length = length_to_endstream(rux, off, length);
        kiv_rux_src_seek_raw(rux, off);
    } else if (!rux->stream_lengths) {
        // a /Length of 0 is checked too: writers that fill in the length afterwards leave 0
        // in front of the whole data
        length = checked_length(rux, off, length, &declared.slack);
        kiv_rux_src_seek_raw(rux, off);
    }
    // measured data that run to the file's end have no keyword after them
    if (rux->stream_lengths && off + length >= kiv_rux_src_get_props(rux)->filesize)
        declared.slack = 0;
    raw_stage *st = make_stage<raw_stage>(rux, rux);
    st->off = off;
    st->remaining = length;
    st->length = length;
    if (declared.length >= 0 && declared.length - length > declared.slack) {
        st->cut_short = true;
        st->cut = {st->id, declared.length, length};
        kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                          "\tstream %d: its data end after %lld of the %lld bytes its /Length "
                          "says; read as far as they go\n",
                          st->id, static_cast<long long>(length),
                          static_cast<long long>(declared.length));
    }
    if (mode != 2 || length == 0)
        return st;
    const rux_props *pr = kiv_rux_src_get_props(rux);
    if (pr->embedded_files && pr->access < 3) {
        kiv_rux_istr_close(st);
        return nullptr;
    }
    // decryption from the first block on, its leading initialisation vector consumed
    struct guard {
        raw_stage *st;
        ~guard() { kiv_rux_istr_close(st); }
    } g{st};
    int64_t want = std::min<int64_t>(CHUNK, length);
    st->block.resize(static_cast<size_t>(want));
    kiv_rux_src_seek_raw(rux, st->off);
    if (kiv_rux_src_read_raw(rux, st->block.data(), want) != want)
        rux_fail_format(rux, UNIT, 51);
    st->off += want;
    st->remaining -= want;
    st->last = st->remaining == 0;
    int64_t used = 0;
    st->crypt = kiv_rux_src_begin_decrypt(rux, st->block.data(), want, &used);
    if (st->crypt != nullptr) {
        used = std::clamp<int64_t>(used, 0, want);
        // bytes past the last whole cipher block go, from the end of the data
        const int64_t drop = (length - used) - rux_sec_whole_blocks(rux, st->crypt, length - used);
        if (drop > 0) {
            const int64_t from_rest = std::min(drop, st->remaining);
            st->remaining -= from_rest;
            st->block.resize(st->block.size() - static_cast<size_t>(drop - from_rest));
            st->last = st->remaining == 0;
        }
        st->block.erase(st->block.begin(), st->block.begin() + used);
        int64_t n = rux_sec_decrypt_block(rux, st->crypt, st->block.data(),
                                          static_cast<int64_t>(st->block.size()), st->last);
        st->block.resize(
            static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(st->block.size()))));
    } else {
        // no decryption installed: the data is delivered as stored
        st->off -= want;
        st->remaining += want;
        st->block.clear();
    }
    g.st = nullptr;
    return st;
}

// The fax parameters of record dp with the image's /Height, checked before the decoder sizes
// anything; the source is put back on the dictionary.
pdc_fax_params fax_params(rux_context *rux, const rux_fileloc &dict, const decodeparms &dp,
                          int *height)
{
    kiv_rux_src_set_loc(rux, &dict);
    int64_t h = 0;
    bool have = kiv_rux_src_search_dict(rux, "Height") && kiv_rux_src_get_int(rux, &h);
    kiv_rux_src_set_loc(rux, &dict);
    if (!have || (dp.rows == 0 && h < 1))
        rux_fail(rux, 4386);
    if (!rux_in_range(dp.fax_columns, 1, rux_limit::fax_columns)) {
        rux_limit_hit(rux, "fax_columns", static_cast<long long>(dp.fax_columns));
        rux_fail_format(rux, UNIT, 70);
    }
    int64_t rows = dp.rows != 0 ? dp.rows : h;
    if (rows < 1)
        rux_fail_format(rux, UNIT, 71);
    int64_t bytes = 0;
    if (kiv_pdc_mul_overflow(rows, (dp.fax_columns + 7) / 8, &bytes) ||
        bytes > rux_limit::fax_image_bytes) {
        rux_limit_hit(rux, "fax_image_bytes", static_cast<long long>(rows));
        rux_fail_format(rux, UNIT, 72);
    }
    pdc_fax_params p;
    kiv_pdc_fax_filter_defaults(&p);
    p.K = dp.k < 0 ? -1 : dp.k > 0 ? 1 : 0; // only the sign counts
    p.EndOfLine = dp.end_of_line;
    p.EncodedByteAlign = dp.encoded_byte_align;
    p.Columns = static_cast<int>(dp.fax_columns);
    p.Rows = static_cast<int>(rows);
    p.EndOfBlock = dp.end_of_block;
    p.BlackIs1 = dp.black_is_1;
    p.DamagedRowsBeforeError =
        static_cast<int>(std::clamp<int64_t>(dp.damaged_rows, INT32_MIN, INT32_MAX));
    *height = static_cast<int>(rows);
    return p;
}

rux_istream *new_decoder(rux_context *rux, int id, rux_istream *top, const decodeparms &dp,
                         const rux_fileloc &dict)
{
    switch (id) {
    case rux_n_ASCIIHexDecode:
    case rux_n_AHx:
        return make_stage<aschex_stage>(rux, rux, top);
    case rux_n_ASCII85Decode:
    case rux_n_A85:
        return make_stage<asc85_stage>(rux, rux, top);
    case rux_n_RunLengthDecode:
    case rux_n_RL:
        return make_stage<runlen_stage>(rux, rux, top);
    case rux_n_FlateDecode:
    case rux_n_Fl:
        return make_stage<flate_stage>(rux, rux, top, dp);
    case rux_n_LZWDecode:
    case rux_n_LZW:
        return make_stage<lzw_stage>(rux, rux, top, dp);
    case rux_n_DCTDecode:
    case rux_n_DCT:
        return make_stage<dct_stage>(rux, rux, top);
    case rux_n_CCITTFaxDecode:
    case rux_n_CCF: {
        int height = 0;
        pdc_fax_params p = fax_params(rux, dict, dp, &height);
        return make_stage<ccitt_stage>(rux, rux, top, p, height);
    }
    default:
        rux_fail_internal(rux, UNIT, 60);
    }
}

} // namespace

// ---- public interface ---------------------------------------------------------------------------

rux_istream *kiv_rux_istr_native(rux_context *rux)
{
    rux_fileloc dict;
    kiv_rux_src_get_loc(rux, &dict);
    int64_t len = -1;
    declared_length declared;
    raw_length(rux, dict, &len, &declared);
    return open_native(rux, dict, len, declared);
}

rux_istream *kiv_rux_istr_open(rux_context *rux, int flags)
{
    rux_fileloc dict;
    kiv_rux_src_get_loc(rux, &dict);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail_tokexp(rux, rux_tok_dict_open);
    int64_t len = 0;
    declared_length declared;
    if (!raw_length(rux, dict, &len, &declared))
        return make_stage<empty_stage>(rux, rux);
    rux_istream *top = open_native(rux, dict, len, declared);
    if (top == nullptr || len == 0)
        return top;
    struct guard {
        rux_istream *top;
        ~guard() { kiv_rux_istr_close(top); }
    } g{top};
    kiv_rux_src_set_loc(rux, &dict);
    chain_info ci;
    get_filterinfo(rux, ci);
    bool moved = false;
    for (size_t i = 0; i < ci.ids.size(); ++i) {
        if (static_cast<int>(i) == ci.main) {
            if (flags & rux_istr_stopmain)
                break;
            if (!ci.decodable) {
                if (flags & rux_istr_partial)
                    break;
                return nullptr; // the guard closes what was built
            }
        }
        int id = ci.ids[i];
        if (id == rux_n_Crypt)
            continue;
        g.top = new_decoder(rux, id, g.top, ci.dp[i], dict);
        g.top->start();
        moved = moved || id == rux_n_DCTDecode || id == rux_n_DCT || id == rux_n_CCITTFaxDecode ||
                id == rux_n_CCF;
    }
    if (moved)
        kiv_rux_src_set_loc(rux, &dict); // reading the JPEG header or fax data moved the source
    top = g.top;
    g.top = nullptr;
    return top;
}

int kiv_rux_istr_read(rux_istream *is, void *buffer, int count)
{
    if (is == nullptr || count <= 0)
        return 0;
    return is->read(static_cast<unsigned char *>(buffer), count);
}

void kiv_rux_istr_close(rux_istream *is)
{
    if (is == nullptr)
        return;
    pdc_core *core = is->rux->core;
    is->~rux_istream();
    kiv_pdc_free(core, is);
}

int kiv_rux_istr_length(rux_istream *is)
{
    while (is->kind != k_raw && is->lower != nullptr)
        is = is->lower;
    return static_cast<int>(std::min<int64_t>(is->length, INT32_MAX));
}

int kiv_rux_istr_curr_id(rux_istream *is) { return is->id; }

bool kiv_rux_istr_cut(const rux_istream *is, rux_cut_stream *cut)
{
    for (; is != nullptr; is = is->lower) {
        if (is->cut_short) {
            *cut = is->cut;
            return true;
        }
    }
    return false;
}

void kiv_rux_istr_filterinfo(rux_context *rux, rux_filterinfo *info)
{
    chain_info ci;
    get_filterinfo(rux, ci);
    info->main = ci.main;
    info->decodable = ci.decodable;
}

int kiv_rux_istr_supported(rux_context *rux)
{
    chain_info ci;
    get_filterinfo(rux, ci);
    return ci.decodable;
}

rux_istream *kiv_rux_istr_contents(rux_context *rux, const rux_fileloc *loc, int *unsupported,
                                   int flags)
{
    if (unsupported)
        *unsupported = 0;
    if (!kiv_rux_src_loc_valid(loc))
        return nullptr;
    kiv_rux_src_set_loc(rux, loc);
    kiv_rux_src_deref(rux, nullptr);
    int k = kiv_rux_src_ctok(rux);
    if (k == rux_tok_null)
        return nullptr;
    contents_stage *cs = nullptr;
    if (k == rux_tok_dict_open) {
        if (!kiv_rux_istr_supported(rux)) {
            if (unsupported)
                *unsupported = 1;
            return nullptr;
        }
        cs = make_stage<contents_stage>(rux, rux, (flags & rux_istr_separate) != 0);
        struct guard {
            rux_istream *s;
            ~guard() { kiv_rux_istr_close(s); }
        } g{cs};
        cs->lower = kiv_rux_istr_open(rux, 0);
        if (cs->lower == nullptr)
            return nullptr;
        cs->id = cs->lower->id;
        g.s = nullptr;
        return cs;
    }
    if (k != rux_tok_arr_open)
        return nullptr;
    rux_fileloc first;
    kiv_rux_src_ntok(rux);
    kiv_rux_src_get_loc(rux, &first);
    if (kiv_rux_src_ctok(rux) == rux_tok_arr_close)
        return nullptr;
    // every stream must be decodable before any is opened
    rux_fileloc at = first;
    for (;;) {
        kiv_rux_src_set_loc(rux, &at);
        if (kiv_rux_src_ctok(rux) == rux_tok_arr_close)
            break;
        if (kiv_rux_src_ctok(rux) == rux_tok_eod)
            rux_fail(rux, 4362);
        if (kiv_rux_src_ctok(rux) != rux_tok_ref)
            rux_fail(rux, 4348);
        rux_fileloc after;
        kiv_rux_src_deref(rux, &after);
        if (kiv_rux_src_ctok(rux) != rux_tok_dict_open || !kiv_rux_istr_supported(rux)) {
            if (unsupported)
                *unsupported = 1;
            return nullptr;
        }
        at = after;
    }
    cs = make_stage<contents_stage>(rux, rux, (flags & rux_istr_separate) != 0);
    struct guard {
        rux_istream *s;
        ~guard() { kiv_rux_istr_close(s); }
    } g{cs};
    cs->next = first;
    if (!cs->open_next())
        return nullptr;
    g.s = nullptr;
    return cs;
}
