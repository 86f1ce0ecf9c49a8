// kivprobe glyph NAME: the Unicode values the glyph-name resolver gives a name (with the flags
// of the font layer) on line 1, the class words of the values on line 2.
#include "pc_chartabs.h"
#include "pc_core.h"
#include "probe.h"

#include <cstdio>
#include <string>

namespace
{

// What the font layer asks for: ligature names, Unicode names and expansion.
constexpr int FONT_FLAGS = PDC_GLF_LIGATURES | PDC_GLF_UNINAMES | PDC_GLF_EXPAND;

struct class_word {
    int bit;
    const char *word;
};

constexpr class_word class_words[] = {
    {PDC_GLC_UNKNOWN, "unknown"},
    {PDC_GLC_AGL, "agl"},
    {PDC_GLC_AGL2, "agl2"},
    {PDC_GLC_ZADB, "zadb"},
    {PDC_GLC_UNINAME, "uniname"},
    {PDC_GLC_ALTVALUE, "altvalue"},
    {PDC_GLC_SUFFIX, "suffix"},
    {PDC_GLC_LIGNAME, "ligname"},
    {PDC_GLC_CUS, "cus"},
    {PDC_GLC_LIGATURE, "ligature"},
    {PDC_GLC_SURROGATE, "surrogate"},
    {PDC_GLC_MISNAMED, "misnamed"},
    {PDC_GLC_MAPPING, "mapping"},
};

int body(pdc_core *core, void *ctx)
{
    const char *name = static_cast<const char *>(ctx);
    uint16_t out[PDC_MAX_UVLIST];
    int classes[PDC_MAX_UVLIST] = {};
    int n = kiv_pdc_resolve_glyphname(core, name, FONT_FLAGS, nullptr, 0, out, classes);
    int all = 0;
    std::string line;
    for (int i = 0; i < n; ++i) {
        char buf[16];
        snprintf(buf, sizeof buf, "%sU+%04X", i ? " " : "", out[i]);
        line += buf;
        all |= classes[i];
    }
    printf("%s\n", line.c_str());
    line.clear();
    for (const class_word &cw : class_words) {
        if (all & cw.bit) {
            if (!line.empty())
                line += ' ';
            line += cw.word;
        }
    }
    printf("%s\n", line.c_str());
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return probe::usage_error("glyph", "NAME");
    return probe::run_with_core(body, const_cast<char *>(args[0].c_str()));
}

probe::registrar reg({"glyph", "NAME", run});

} // namespace
