// kivprobe cmap NAME HEXBYTES: loads the predefined CMap NAME and reads the bytes code by code as
// the text layer does. One line per code: "<HEX> cid=N unicode=U+XXXX ..." with the Unicode
// values of the CID from the collection's CID->Unicode CMap (none when there is none).
#include "ft_cid.h"
#include "ft_font.h"
#include "pc_core.h"
#include "probe.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

struct request {
    std::string name;
    std::vector<uint8_t> bytes;
};

int run_cmap(pdc_core *core, void *ctx)
{
    const request *rq = static_cast<const request *>(ctx);
    kiv_fnt_register_errtab(core);
    fnt_cmapstack *stack = kiv_fnt_new_cmapstack(core);
    struct stack_owner {
        fnt_cmapstack *s;
        ~stack_owner() { kiv_fnt_delete_cmapstack(s); }
    } owner{stack};

    int handle = kiv_fnt_load_cmap(stack, rq->name.c_str(), cmap_code2cid);
    if (handle < 0) {
        kiv_pdc_error(core, -1, nullptr, nullptr, nullptr, nullptr);
        return probe::EXIT_ENGINE_ERROR;
    }
    const fnt_cmap *cmap = kiv_fnt_get_cmap(stack, handle);
    const uint8_t *b = rq->bytes.data();
    int n = static_cast<int>(rq->bytes.size());
    int pos = 0;
    while (pos < n) {
        int start = pos;
        int cid = kiv_fnt_get_cmap_cid(stack, cmap, b, &pos, n);
        if (pos == start)
            pos = start + 1; // an unmapped code costs one byte
        std::string line = "<";
        for (int i = start; i < pos; ++i) {
            char hex[4];
            snprintf(hex, sizeof hex, "%02X", b[i]);
            line += hex;
        }
        line += "> cid=" + std::to_string(cid) + " unicode=";
        uint16_t uv[PDC_MAX_UVLIST];
        int nuv =
            cid >= 0 && cmap->charcoll != 6 ? kiv_fnt_get_cmap_unicodelist(core, cmap, cid, uv) : 0;
        for (int i = 0; i < nuv; ++i) {
            char u[12];
            snprintf(u, sizeof u, "%sU+%04X", i ? " " : "", uv[i]);
            line += u;
        }
        printf("%s\n", line.c_str());
    }
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    const char *usage = "NAME HEXBYTES";
    if (args.size() != 2 || args[1].size() % 2 != 0)
        return probe::usage_error("cmap", usage);
    request rq{args[0], {}};
    for (char c : args[1])
        if (!isxdigit(static_cast<unsigned char>(c)))
            return probe::usage_error("cmap", usage);
    for (size_t i = 0; i < args[1].size(); i += 2)
        rq.bytes.push_back(static_cast<uint8_t>(std::stoi(args[1].substr(i, 2), nullptr, 16)));
    return probe::run_with_core(run_cmap, &rq);
}

probe::registrar reg({"cmap", "NAME HEXBYTES", run});

} // namespace
