// Option-list text against a table with every value type and the logging options: every outcome
// is a parsed list whose values can all be fetched, or an error.
#include "fuzz_common.h"
#include "pc_logging.h"
#include "pc_optparse.h"

#include <string>

namespace
{

// The entry with the null name ends each keyword list, so new keywords go before it.
const pdc_keylist gran_keys[] = {{"word", 1}, {"line", 2}, {"page", 3}, {nullptr, 0}};
// 5000 lies within the 0 to BIG range of fontsizerange and firstkey but above keyonly's upper
// value of 10, so one keyword is tried on both sides of a limit.
const pdc_keylist size_keys[] = {{"unlimited", 5000}, {nullptr, 0}};
// Each keyword has its own bit, so values joined by or stay distinguishable: a with c gives 1 | 4
// = 5, which no single keyword yields.
const pdc_keylist bit_keys[] = {{"a", 1}, {"b", 2}, {"c", 4}, {nullptr, 0}};
const pdc_keylist char_keys[] = {{"bullet", 0x2022}, {nullptr, 0}};

constexpr double BIG = 1e9;

// The row with the null name must stay last, because fetch_all walks the rows until it meets it.
const pdc_option_def defs[] = {
    {"foo", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"filename", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"searchpath", pdc_stringlist, 0, 1, 128, 0, 1024, nullptr},
    {"granularity", pdc_keywordlist, 0, 1, 1, 0, 0, gran_keys},
    {"count", pdc_integerlist, 0, 1, 1, -10, 1000, nullptr},
    {"ucount", pdc_integerlist, 0, 1, 1, 0, 4294967295.0, nullptr},
    {"ratio", pdc_doublelist, PDC_OPT_PERCENT | PDC_OPT_PERCRANGE, 1, 1, -1, 1, nullptr},
    {"scale", pdc_scalarlist, PDC_OPT_NOZERO | PDC_OPT_RELATIVE, 1, 1, -100, 100, nullptr},
    {"fontsizerange", pdc_floatlist, 0, 2, 2, 0, BIG, size_keys},
    {"keyonly", pdc_integerlist, PDC_OPT_INTLIST, 1, 1, 0, 10, size_keys},
    {"firstkey", pdc_integerlist, PDC_OPT_KEYLIST1, 1, 2, 0, BIG, size_keys},
    {"char", pdc_unicharlist, 0, 1, 4, 0, 0x10FFFF, char_keys},
    {"includebox", pdc_polylinelist, PDC_OPT_ISBOX, 1, 10, -BIG, BIG, nullptr},
    {"path", pdc_polylinelist, PDC_OPT_CLOSEPOLY, 1, 1, -BIG, BIG, nullptr},
    {"curve", pdc_polylinelist, PDC_OPT_BEZIER, 1, 1, -BIG, BIG, nullptr},
    {"circle", pdc_polylinelist, PDC_OPT_ISCIRCLE, 1, 1, -BIG, BIG, nullptr},
    {"pairs", pdc_stringlist, PDC_OPT_ODDNUM | PDC_OPT_EQUALSIGN, 1, 6, 1, 64, nullptr},
    {"odd", pdc_integerlist, PDC_OPT_EVENNUM, 1, 6, 0, 100, nullptr},
    {"bits", pdc_keywordlist, PDC_OPT_BUILDOR, 1, 3, 0, 0, bit_keys},
    {"word", pdc_stringlist, PDC_OPT_NOSPACES, 1, 1, 2, 5, nullptr},
    {"name", pdc_stringlist, PDC_OPT_CONVUTF8, 1, 2, 0, 64, nullptr},
    {"newer", pdc_booleanlist, PDC_OPT_PDC_2_0, 1, 1, 0, 0, nullptr},
    {"unsupp", pdc_booleanlist, PDC_OPT_UNSUPP, 1, 1, 0, 0, nullptr},
    {"raw", pdc_stringlist, PDC_OPT_SAVEORIG, 1, 4, 0, 100, nullptr},
    {"password", pdc_stringlist, PDC_OPT_PASSWORD, 1, 1, 0, 128, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// Goes by the table, not by the text, so options the input never mentions are asked for as well.
// The list must not be null and should come from a parse against this same table.
void fetch_all(pdc_core *core, const pdc_option_def *table, pdc_optionlist *list)
{
    for (const pdc_option_def *d = table; d->name != nullptr; ++d) {
        void *values = nullptr;
        // The lastopt calls below take no option name, so they rely on this fetch being the latest
        // one made on the list.
        int n = kiv_pdc_get_optvalues(d->name, list, nullptr, &values);
        // Skipping an option without values also keeps n - 1 from becoming a negative index.
        if (n <= 0)
            continue;
        (void)kiv_pdc_is_lastopt_percent(list, n - 1);
        (void)kiv_pdc_is_lastopt_relative(list, 0);
        if (d->type == pdc_stringlist) {
            (void)kiv_pdc_is_lastopt_utf8(list);
            // The saved value is owned by the caller from here on, so it is released through the
            // same core.
            if (void *orig = kiv_pdc_save_lastopt(list, PDC_COPY_FIRSTSTRING))
                kiv_pdc_free(core, orig);
            (void)kiv_pdc_get_opt_filename(d->name, list);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    // first byte: which table, raise or record
    const pdc_option_def *table = (data[0] & 1) ? pdc_logg_options : defs;
    // Bit 1 is independent of the table bit: a first byte of 2 gives defs with raise set, 3 gives
    // pdc_logg_options with raise set.
    int raise = (data[0] >> 1) & 1;
    // The string supplies the terminator the parser's C string needs. A zero byte in the input
    // ends the option text early, and a one-byte input gives an empty text.
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    fuzz::core_owner own;
    pdc_core *core = own.core;
    if (core == nullptr)
        return 0;
    kiv_pdc_try(core, [&] {
        if (char *masked = kiv_pdc_mask_optlist(core, text.c_str(), table))
            kiv_pdc_free_tmp(core, masked);
        pdc_optionlist *list = kiv_pdc_parse_optionlist(core, text.c_str(), table, raise);
        if (list == nullptr)
            return;
        // Fetching reads from the list, so it has to come before the cleanup.
        fetch_all(core, table, list);
        kiv_pdc_cleanup_optionlist(core, list);
    });
    return 0;
}
