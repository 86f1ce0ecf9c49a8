// The general text conversion over every pair of formats, with flags, policy and encodings picked
// from the first bytes: every outcome is a terminated result of the stated length or an error.
#include "fuzz_common.h"
#include "pc_chartabs.h"
#include "pc_encoding.h"
#include "pc_unicode.h"

#include <cstdlib>

namespace
{

// Latin-1 with a hole at 0x81..0x9F and the euro sign at 0x80, owned by the core's stack.
pdc_encodingvector *holey_latin1(pdc_core *core)
{
    pdc_encodingvector *ev = kiv_pdc_new_encoding(core, "holey");
    // Slot 0 is left as kiv_pdc_new_encoding set it. The loop maps 0x80 to itself, so the euro
    // sign has to be stored after it.
    for (int c = 1; c < 256; ++c)
        ev->codes[c] = static_cast<uint16_t>(c > 0x80 && c < 0xA0 ? 0 : c);
    ev->codes[0x80] = 0x20AC;
    kiv_pdc_insert_encoding_vector(core, ev, nullptr);
    return ev;
}

// The three callbacks ignore their first argument and return fixed results, with 0 for part of
// their input so that both branches occur: code 0x41 gives 0x141 but 0x1F gives 0, glyph 4 gives
// 0x4E04 but glyph 3 gives 0.
int name_proc(void *, const char *name) { return name[0] == 'z' ? 0x263A : 0; }
int code_proc(void *, int code) { return code < 0x20 ? 0 : code + 0x100; }
int gid_proc(void *, int gid) { return gid % 3 == 0 ? 0 : 0x4E00 + gid; }

const int formats[] = {pdc_undef, pdc_auto,  pdc_auto2,   pdc_bytes,   pdc_bytes2,
                       pdc_utf8,  pdc_utf16, pdc_utf16be, pdc_utf16le, pdc_utf32};
constexpr int NFORMATS = sizeof formats / sizeof formats[0];

// The position in this array is the input bit that selects the flag, so reordering entries changes
// what an existing input tests.
const int flag_bits[] = {PDC_CONV_TRY7BYTES, PDC_CONV_TRYBYTES, PDC_CONV_WITHBOM,
                         PDC_CONV_NOBOM,     PDC_CONV_KEEPBOM,  PDC_CONV_TMPALLOC,
                         PDC_CONV_HTMLCHAR,  PDC_CONV_NEWALLOC, PDC_CONV_INFLATE,
                         PDC_CONV_ESCSEQU,   PDC_CONV_BSSEQU,   PDC_CONV_ILLUTF16,
                         PDC_CONV_NOPDFDOC,  PDC_CONV_GLYPHIDS, PDC_CONV_SWAPUTF16};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 8192)
        return 0;
    // The first byte holds two base-10 digits, the low one for the input format. 37 gives index 7,
    // pdc_utf16be, and then index 3, pdc_bytes.
    int informat = formats[data[0] % NFORMATS];
    int outformat = formats[(data[0] / NFORMATS) % NFORMATS];
    int flags = 0;
    // Two bytes, low one first, give 16 bits for the 15 flags; the top bit has no effect. A second
    // byte of 0x21 picks PDC_CONV_TRY7BYTES and PDC_CONV_TMPALLOC.
    unsigned bits = data[1] | (data[2] << 8);
    for (size_t i = 0; i < sizeof flag_bits / sizeof flag_bits[0]; ++i)
        if (bits & (1u << i))
            flags |= flag_bits[i];
    bool verbose = (data[3] & 1) != 0;
    bool with_cb = (data[3] & 2) != 0;
    static const int policies[] = {0, PDC_POLICY_ERROR, PDC_POLICY_REPLACE, PDC_POLICY_SKIP};
    pdc_char_callback cb;
    kiv_pdc_init_char_callback(&cb);
    // Bits 2 and 3 are the index: a fourth byte of 0x08 gives 2, PDC_POLICY_REPLACE.
    cb.policy = policies[(data[3] >> 2) & 3];
    cb.replchar = 0xFFFD;
    cb.glyphname2unicode = name_proc;
    cb.code2unicode = code_proc;
    cb.glyphid2unicode = gid_proc;
    cb.bytemapping = (data[3] >> 4) & 1;
    // a private copy, so reading past the end is seen by the sanitizer
    size_t n = size - 4;
    // At least one byte is requested because malloc(0) may return null.
    char *text = static_cast<char *>(malloc(n > 0 ? n : 1));
    if (n > 0)
        memcpy(text, data + 4, n);

    fuzz::core_owner own;
    pdc_core *core = own.core;
    if (core != nullptr) {
        kiv_pdc_try(core, [&] {
            pdc_encodingvector *holey = holey_latin1(core);
            pdc_encodingvector *inev = (data[3] & 0x20) ? holey : nullptr;
            pdc_encodingvector *outev = (data[3] & 0x40) ? holey : nullptr;
            // Passed by address, so the call can change it; the terminator check therefore reads
            // this variable and not outformat.
            int oututf = outformat;
            char *out = nullptr;
            int outlen = 0;
            int rc = kiv_pdc_convert_string(core, informat, 0, inev, with_cb ? &cb : nullptr, text,
                                            static_cast<int>(n), &oututf, outev, &out, &outlen,
                                            flags, verbose);
            if (rc == 0 && out != nullptr) {
                // the result is terminated beyond its length
                int term = oututf == pdc_utf32 ? 4 : 2;
                // With outlen 5 and any format but pdc_utf32, bytes 5 and 6 must be zero.
                for (int i = 0; i < term; ++i)
                    if (out[outlen + i] != 0)
                        abort();
                // The flag decides which allocator owns the result, and the release has to match
                // it.
                if (flags & PDC_CONV_TMPALLOC)
                    kiv_pdc_free_tmp(core, out);
                else
                    kiv_pdc_free(core, out);
            } else if (out != nullptr || outlen != 0) {
                // A failed call must leave both outputs untouched, and a null result with code 0
                // must have length 0.
                abort();
            }
        });
    }
    // Stands outside the try block, so the copy is released after a raised error too.
    free(text);
    return 0;
}
