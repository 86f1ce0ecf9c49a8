// The word finder's driver on its services alone: a core, an ICU bidi object and the fixture's
// own spare storage, no engine object. The page rotation and the storage kept between pages
// come from the record.
#include "kiv_wf.h"
#include "kiv_wf_main.h"
#include "kiv_wf_options.h"
#include "pc_core.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <unicode/ubidi.h>
#include <vector>

namespace
{

struct driver_run {
    std::vector<unsigned> rotated; // per stored snippet
    bool spare_kept = false;
    int errnum = 0;
};

// Glyphs along y 500 (horizontal) and up x 300 (turned) through a word finder started with the
// rotation; the snippets' rotation flags after the intake.
driver_run run(double rotation, int horizontal, int turned, bool with_spare)
{
    driver_run out;
    pdc_core *core =
        kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
    UBiDi *bidi = ubidi_open();
    wf_spare_blocks *spare = nullptr;
    wf_services services;
    services.core = core;
    services.bidi = bidi;
    services.spare = with_spare ? &spare : nullptr;
    services.rotation = rotation;
    services.area = {0, 0, 792, 612};
    kiv_wf_options opt{};
    kiv_wf_default_settings(&opt.s);
    wf_context *ctx = nullptr;
    out.errnum = kiv_pdc_try(core, [&] {
        ctx = kiv_wf_start_word_finder(services, 1, &opt);
        for (int i = 0; i < horizontal + turned; ++i) {
            const bool across = i >= horizontal;
            const double a = across ? std::numbers::pi / 2 : 0;
            const double x = across ? 300 : 100 + 7.0 * i, y = across ? 100 + 7.0 * i : 500;
            kiv_glyph g{};
            g.alpha = a;
            g.beta = a + std::numbers::pi / 2;
            g.tm = {std::cos(a), std::sin(a), -std::sin(a), std::cos(a), x, y};
            g.rotm = g.tm;
            g.end = {x + 6 * std::cos(a), y + 6 * std::sin(a)};
            g.next = g.end;
            g.width = 6;
            g.size = {-12 * std::sin(a), 12 * std::cos(a)};
            g.layout_size = g.size;
            g.fontsize = g.layout_fontsize = 12;
            g.spacewidth = 3;
            const auto letter = static_cast<uint16_t>('a' + i % 26);
            kiv_glyph_text_set(g.text, &letter, 1);
            kiv_wf_register_snip(ctx, &g);
        }
        kiv_wf_finalize_text_accumulation(ctx);
        for (int l = 0; l < ctx->nlines; ++l)
            for (int k = 0; k < ctx->lines[l].count; ++k)
                out.rotated.push_back(ctx->lines[l].snips[k]->rotated);
    });
    kiv_wf_stop_word_finder(ctx);
    out.spare_kept = spare != nullptr;
    kiv_wf_free_spare(core, &spare);
    ubidi_close(bidi);
    kiv_pdc_delete_core(core);
    return out;
}

TEST(WfServices, RotationComesFromTheRecord)
{
    struct {
        double rotation;
        int horizontal, turned;
        unsigned expected; // rotation flag of every snippet
    } const cases[] = {{90, 2, 4, 1}, {90, 4, 2, 0}, {0, 2, 4, 0}, {270, 1, 3, 1}};
    int checked = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rotation) + " " + std::to_string(c.horizontal) + "/" +
                     std::to_string(c.turned));
        driver_run r = run(c.rotation, c.horizontal, c.turned, true);
        ASSERT_EQ(r.errnum, 0);
        ASSERT_EQ(r.rotated.size(), static_cast<size_t>(c.horizontal + c.turned));
        for (unsigned f : r.rotated) {
            EXPECT_EQ(f & 1, c.expected);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 22);
}

TEST(WfServices, SpareStorageOnlyWhereTheRecordKeepsIt)
{
    EXPECT_TRUE(run(0, 30, 0, true).spare_kept);
    EXPECT_FALSE(run(0, 30, 0, false).spare_kept);
}

} // namespace
