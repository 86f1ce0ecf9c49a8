// kivprobe fontfile [--names] FILE[:N]: reads a font file as the engine reads a font program
// found on the search path (member N of a collection, the first without N) and prints
//   glyphs: N
//   unitsperem: N
//   format: TTF|OTF|CFF|TTC|WOFF
// then one line "U+XXXX gid" per Unicode value of the Unicode-to-GID maps, in rising order; with
// --names one line "gid name" per glyph that has a name instead (CID-keyed CFF glyphs are named
// "cidNNNNN" by their CID).
#include "ft_cff.h"
#include "ft_cid.h"
#include "ft_fontfile.h"
#include "pc_core.h"
#include "pc_file.h"
#include "probe.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

struct request {
    std::string file;
    std::string member; // ":N", ":" or empty
    bool names = false;
};

const char *kind_name(const uint8_t *p, int len)
{
    if (len >= 4 && std::memcmp(p, "ttcf", 4) == 0)
        return "TTC";
    if (len >= 4 && std::memcmp(p, "wOFF", 4) == 0)
        return "WOFF";
    return nullptr;
}

int body(pdc_core *core, void *ctx)
{
    const request *rq = static_cast<const request *>(ctx);
    kiv_fnt_register_errtab(core);
    fnt_cmapstack *stack = kiv_fnt_new_cmapstack(core);
    fnt_font font;
    kiv_fnt_init_font(core, &font);
    tt_file *tt = nullptr;
    struct owner {
        fnt_cmapstack *s;
        fnt_font *f;
        tt_file **t;
        ~owner()
        {
            kiv_fnt_delete_tt(*t);
            kiv_fnt_cleanup_font(f);
            kiv_fnt_delete_cmapstack(s);
        }
    } own{stack, &font, &tt};

    // the file's first bytes name its kind before the loader replaces the image
    const char *kind = nullptr;
    {
        uint8_t head[4] = {};
        pdc_file *fp = kiv_pdc_fopen(core, rq->file.c_str(), "font ", nullptr, 0, PDC_FILE_BINARY);
        if (fp != nullptr) {
            int n = int(kiv_pdc_fread(head, 1, 4, fp));
            kiv_pdc_fclose(fp);
            kind = kind_name(head, n);
        }
    }
    const std::string fontname = rq->member.empty() ? ":" : rq->member;
    int r = kiv_fnt_check_tt_font(core, rq->file.c_str(), fontname.c_str(), &font, 0, 0);
    bool bare = false;
    if (r == -1) {
        // no sfnt signature: a bare CFF program (major version 1)
        pdc_file *fp = kiv_pdc_fopen(core, rq->file.c_str(), "font ", nullptr, 0, PDC_FILE_BINARY);
        if (fp == nullptr) {
            kiv_pdc_error(core, -1, nullptr, nullptr, nullptr, nullptr);
            return probe::EXIT_ENGINE_ERROR;
        }
        size_t len = 0;
        const unsigned char *data = kiv_pdc_freadall(fp, &len);
        if (data == nullptr || len < 4 || data[0] != 1) {
            kiv_pdc_fclose(fp);
            kiv_pdc_error(core, 7062, rq->file.c_str(), nullptr, nullptr, nullptr);
            return probe::EXIT_ENGINE_ERROR;
        }
        font.image = const_cast<uint8_t *>(data);
        font.imagelen = int(len);
        font.fontfile = fp;
        font.allocmask |= FNT_OWN_IMAGE;
        bare = true;
    } else if (r != 1) {
        kiv_pdc_error(core, -1, nullptr, nullptr, nullptr, nullptr);
        return probe::EXIT_ENGINE_ERROR;
    }
    tt = kiv_fnt_new_tt(core, &font);
    tt->cmapstack = stack;
    int ok = bare ? kiv_fnt_read_CFF(tt) : kiv_fnt_read_tt(tt);
    if (!ok) {
        kiv_pdc_error(core, -1, nullptr, nullptr, nullptr, nullptr);
        return probe::EXIT_ENGINE_ERROR;
    }
    if (bare)
        kind = "CFF";
    else if (kind == nullptr)
        kind = font.filetype;
    printf("glyphs: %d\nunitsperem: %d\nformat: %s\n", font.numglyphs, tt->unitsperem, kind);
    if (rq->names) {
        const bool cid = tt->cff != nullptr && tt->cff->cidkeyed;
        for (int g = 0; g < font.numglyphs; ++g) {
            if (cid && g == 0) {
                printf("0 .notdef\n");
            } else if (cid) {
                int c = font.gid2cid != nullptr ? font.gid2cid[g] : g;
                printf("%d cid%05d\n", g, c);
            } else if (font.gid2name != nullptr && font.gid2name[g] != nullptr) {
                printf("%d %s\n", g, font.gid2name[g]);
            }
        }
        return probe::EXIT_OK;
    }
    if (font.uni2gid != nullptr)
        for (int u = 0; u < FNT_UNI2GID_SIZE; ++u)
            if (font.uni2gid[u] != 0)
                printf("U+%04X %d\n", u, font.uni2gid[u]);
    for (int i = 0; i < font.unirange_count; ++i) {
        const fnt_unirange &rg = font.unirange[i];
        for (int64_t u = rg.first; u <= rg.last; ++u)
            if (u >= FNT_UNI2GID_SIZE || font.uni2gid == nullptr)
                printf("U+%04X %d\n", int(u), int(rg.gid + (u - rg.first)));
    }
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    const char *usage = "[--names] FILE[:N]";
    request rq;
    std::vector<std::string> rest;
    for (const std::string &a : args) {
        if (a == "--names")
            rq.names = true;
        else
            rest.push_back(a);
    }
    if (rest.size() != 1)
        return probe::usage_error("fontfile", usage);
    rq.file = rest[0];
    size_t colon = rq.file.rfind(':');
    if (colon != std::string::npos &&
        rq.file.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        rq.member = rq.file.substr(colon);
        rq.file.resize(colon);
    }
    return probe::run_with_core(body, &rq);
}

probe::registrar reg({"fontfile", "[--names] FILE[:N]", run});

} // namespace
