// Encoding files, double-byte code-page files and glyph-list files found through the resource
// search, then used: every outcome is a usable table or an error.
#include "fuzz_common.h"
#include "pc_encoding.h"
#include "pc_resource.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

// One directory per process for the data files, removed at exit.
const std::string &data_dir()
{
    // The initializer runs on the first call only, so every later input in the process gets the
    // same directory.
    static std::string dir = [] {
        char tmpl[] = "/tmp/kivfuzz-XXXXXX";
        const char *d = mkdtemp(tmpl);
        if (d == nullptr)
            abort();
        std::string s = d;
        // The exit handler captures nothing, so it can use only a static. It cannot use dir, which
        // is complete only after this lambda returns and is therefore destroyed before the handler
        // runs. keep is constructed before atexit is called and so outlives the handler.
        static std::string keep = s;
        atexit([] {
            // rmdir removes only an empty directory, so each name in files[] of the entry point
            // must be listed here too.
            for (const char *f : {"/fz.enc", "/cp9001.txt", "/fz.gl"})
                unlink((keep + f).c_str());
            rmdir(keep.c_str());
        });
        return s;
    }();
    return dir;
}

void put(const std::string &name, const uint8_t *data, size_t size)
{
    // Mode "wb" truncates, so nothing of a longer earlier input stays behind the new bytes.
    FILE *fp = fopen((data_dir() + "/" + name).c_str(), "wb");
    if (fp == nullptr)
        abort();
    if (size > 0)
        fwrite(data, 1, size, fp);
    fclose(fp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    // The first byte picks the file kind, and its bit 3 is passed on as a flag below: 10 gives
    // kind 1 with the flag set, 3 gives kind 0 without it.
    int kind = data[0] % 3;
    static const char *const files[] = {"fz.enc", "cp9001.txt", "fz.gl"};
    put(files[kind], data + 1, size - 1);

    fuzz::core_owner own;
    pdc_core *core = own.core;
    if (core == nullptr)
        return 0;
    kiv_pdc_try(core, [&] {
        kiv_pdc_add_resource(core, "SearchPath", data_dir().c_str(), nullptr);
        kiv_pdc_add_resource(core, "Encoding", "fz", "fz.enc");
        if (kind == 0) {
            int enc = kiv_pdc_get_encoding(core, "fz", nullptr, data[0] & 8);
            pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, enc);
            if (ev != nullptr)
                for (int v : {0x41, 0x20AC, 0xC5, PDC_PUA_FIRST})
                    (void)kiv_pdc_get_encoding_bytecode(core, ev, static_cast<uint16_t>(v));
        } else if (kind == 1) {
            int cp = 0;
            (void)kiv_pdc_get_encoding(core, "cp9001", &cp, data[0] & 8);
            if (pdc_mbencoding *mb = kiv_pdc_get_mb_encoding(core, 9001)) {
                // The bytes that made up the code-page file serve again as the text to decode, at
                // most 256 of them.
                const uint8_t *text = data + 1;
                int len = static_cast<int>(std::min<size_t>(size - 1, 256));
                for (int i = 0; i < len;) {
                    int before = i;
                    (void)kiv_pdc_get_mb_next_unicode(mb, text, &i, len);
                    // A call that leaves i where it was would repeat forever; the forced step
                    // bounds the loop at len rounds.
                    if (i <= before)
                        ++i;
                }
            }
        } else {
            pdc_gliststack *stack = kiv_pdc_new_gliststack(core);
            struct stack_owner {
                pdc_gliststack *s;
                ~stack_owner() { kiv_pdc_delete_gliststack(s); }
            } so{stack};
            pdc_glyph_mapping_parms parms{"fz", pdc_gl_allglyphs, nullptr, nullptr, 0, 0, 0};
            pdc_glyph_mapping *m = kiv_pdc_new_glyph_mapping(core, stack, &parms, data[0] & 8);
            struct mapping_owner {
                pdc_core *core;
                pdc_glyph_mapping *m;
                ~mapping_owner() { kiv_pdc_delete_glyph_mapping(core, m); }
            } mo{core, m};
            // The owners above are destroyed in reverse order, so the mapping goes before the
            // stack it was made with.
            uint16_t out[PDC_MAX_UVLIST];
            for (const char *name : {"A", "B", "c_t", "uni0041", "zz"}) {
                int got = kiv_pdc_search_name_in_glyphlist(core, name, m, out);
                if (got < 0 || got > PDC_MAX_UVLIST)
                    abort();
                (void)kiv_pdc_execute_glyph_mapping(core, 0, name, m, out);
            }
        }
    });
    return 0;
}
