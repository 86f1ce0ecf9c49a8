// Glyph names and character references as they come from fonts and text: resolution, classes,
// the private registry and reference parsing. Every outcome is 1..8 values or an error.
#include "fuzz_common.h"
#include "pc_chartabs.h"
#include "pc_encoding.h"
#include "pc_unicode.h"

#include <cstdlib>
#include <string>

namespace
{
// An empty name reads its terminator here and gives 0.
int name_proc(void *, const char *name) { return name[0] == 'z' ? 0x263A : 0; }
int code_proc(void *, int code) { return code == 0x41 ? 0x263A : 0; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 1024)
        return 0;
    // Nine flag bits: data[0] supplies the low eight and bit 0 of data[1] the ninth. The other
    // bits of data[1] choose the rest: 0x0D sets flag 0x100, picks policies[2], which is
    // PDC_POLICY_REPLACE, and makes charlen 2.
    int flags = data[0] | ((data[1] & 1) << 8);
    static const int policies[] = {0, PDC_POLICY_ERROR, PDC_POLICY_REPLACE, PDC_POLICY_SKIP};
    int policy = policies[(data[1] >> 1) & 3];
    int charlen = (data[1] & 8) ? 2 : 1;
    // a private copy ending exactly where the input ends, and a terminated one
    size_t n = size - 2;
    // The block has exactly n bytes, so a sanitizer sees a read one past the input, which the
    // terminator of a std::string would hide.
    char *bytes = static_cast<char *>(malloc(n > 0 ? n : 1));
    if (n > 0)
        memcpy(bytes, data + 2, n);
    // The input may contain zero bytes: callees given name.c_str() stop at the first, while those
    // given bytes with a length get them all.
    std::string name(reinterpret_cast<const char *>(data + 2), n);

    fuzz::core_owner own;
    pdc_core *core = own.core;
    if (core != nullptr) {
        uint16_t out[PDC_MAX_UVLIST];
        int classes[PDC_MAX_UVLIST];
        auto check = [](int count) {
            if (count < 0 || count > PDC_MAX_UVLIST)
                abort();
        };
        // Each group of calls has its own try, so an error raised in one does not skip the groups
        // after it.
        kiv_pdc_try(core, [&] {
            check(kiv_pdc_resolve_glyphname(core, name.c_str(), flags, nullptr, 0, out, classes));
        });
        kiv_pdc_try(core, [&] { (void)kiv_pdc_classify_glyphname(core, name.c_str(), classes); });
        kiv_pdc_try(core, [&] {
            (void)kiv_pdc_resolve_unicodename(name.c_str());
            (void)pdc_get_unicode_namescheme(bytes, static_cast<int>(n));
            check(kiv_pdc_glyphname2unicodelist(core, name.c_str(), out));
            (void)kiv_pdc_register_glyphname(core, name.c_str(), 0, flags & 1);
            (void)kiv_pdc_glyphname2utf16(core, name.c_str(), out);
        });
        kiv_pdc_try(core, [&] {
            pdc_char_callback cb;
            kiv_pdc_init_char_callback(&cb);
            cb.policy = policy;
            cb.replchar = 0xFFFD;
            cb.glyphname2unicode = name_proc;
            cb.code2unicode = code_proc;
            // length 0 means terminated text: then the terminated copy (two zero bytes)
            int len = static_cast<int>(n / static_cast<size_t>(charlen)) * charlen;
            // len is cut to whole characters: 5 bytes at charlen 2 give 4, and a single byte gives
            // 0. In that last case the two added zeros and the string's own terminator still form
            // a full two-byte zero after the padded character. The string is declared outside the
            // calls because text may point into it.
            std::string terminated = name + std::string(2, '\0');
            const char *text = len > 0 ? bytes : terminated.c_str();
            (void)kiv_pdc_charref2unicodelist(core, text, len, charlen, 0, &cb, out, 1,
                                              data[1] & 0x10);
            (void)kiv_pdc_charref2unicodelist(core, text, len, charlen, 0, &cb, out, 0,
                                              data[1] & 0x10);
        });
        kiv_pdc_try(core, [&] {
            (void)kiv_pdc_string2unicode(core, name.c_str(), data[1] & 0x20, nullptr, nullptr,
                                         data[1] & 0x10);
        });
    }
    // This lies outside the core's branch, so the copy is released even when no core could be
    // made.
    free(bytes);
    return 0;
}
