// The stage runner: which stage runs when, and on which records.
#include "kiv_wf_run.h"

#include "kiv_wf_tables.h"

namespace
{

// Walks the page analysis after intake along one fixed table of stages. wf_run_stages turns two
// stage codes into table positions and has run_stage do each entry between them. The stages share
// the page state, lines, words and zones of the context, so each builds on what the earlier ones
// left there. wf_run_page_zone stands in for the zone stages and needs the words formed first;
// wf_run_result comes after the words are ordered.
constexpr int stage_order[] = {WF_STAGE_WORDS,     WF_STAGE_ZONES,  WF_STAGE_LAYOUT_GRID,
                               WF_STAGE_COMBINE1,  WF_STAGE_TABLES, WF_STAGE_ZONE_ORDER,
                               WF_STAGE_WORD_ORDER};

// Spans are compared by place in the table, not by the numeric value of the codes; a code outside
// the table gives -1.
int position(int stage)
{
    for (int i = 0; i < static_cast<int>(std::size(stage_order)); ++i)
        if (stage_order[i] == stage)
            return i;
    return -1;
}

// One stage: 0, or -1 when the later stages must not run.
int run_stage(wf_context *ctx, int stage)
{
    wf_page_state *pg = ctx->page();
    wf_line_store *lstore = ctx->line_store();
    wf_line_words *lwords = ctx->line_words();
    wf_word_list *wlist = ctx->word_list();
    wf_zone_state *zstate = ctx->zone_state();
    const uint32_t features = pg->features;
    switch (stage) {
    case WF_STAGE_WORDS: {
        wf_initalize_word_list(pg, lwords, wlist);
        ctx->stage = WF_STAGE_WORDS;
        const wf_strip_steps strips = wf_zone_strip_steps(ctx);
        for (int i = 0; i < lstore->nlines; ++i)
            wf_form_words_in_line(pg, lstore, lwords, wlist, zstate, &strips, i);
        // Runs after the loop because it works on the words of all lines together.
        wf_join_run_in_strips(pg, lstore, wlist, zstate);
        if (lstore->nlines > 0)
            wf_fix_superscript_as_dropcap(pg, wlist);
        return 0;
    }
    case WF_STAGE_ZONES:
        ctx->stage = WF_STAGE_ZONES;
        // The only stage that can stop the run; the others return 0 whatever they find.
        return wf_build_zones_from_strips(pg, wlist, zstate) == -1 ? -1 : 0;
    case WF_STAGE_LAYOUT_GRID:
        // With two zones or fewer the grid is skipped, and ctx->stage keeps the code of the stage
        // before.
        if (pg->set.layoutdetect > 0 && zstate->finder->nzones > 2) {
            ctx->stage = WF_STAGE_LAYOUT_GRID;
            wf_initalize_lb_layout(pg, wlist, zstate);
            if (zstate->finder->layout != nullptr)
                wf_table_construct_frame(pg, wlist, zstate, zstate->finder->layout, 0);
        }
        return 0;
    case WF_STAGE_COMBINE1:
        if (features & WF_FF_MERGE2) {
            ctx->stage = WF_STAGE_COMBINE1;
            wf_combine_zones_phase_1(pg, wlist, zstate);
        }
        return 0;
    case WF_STAGE_TABLES:
        if (features & WF_FF_MERGE2) {
            ctx->stage = WF_STAGE_TABLES;
            wf_combine_zones_tables(pg, wlist, zstate);
        }
        return 0;
    case WF_STAGE_ZONE_ORDER:
        ctx->stage = WF_STAGE_ZONE_ORDER;
        // Multicolumn is tested first, so it wins when both bits are set.
        if (features & WF_FF_MULTICOLUMN)
            wf_sort_zones(pg, wlist, zstate, 0);
        else if (features & WF_FF_SINGLECOLUMN)
            wf_sort_zones(pg, wlist, zstate, 1);
        if ((features & WF_FF_SHADOWDETECT) && !(features & WF_FF_MERGE2))
            wf_check_zones_overlapping(pg, zstate);
        return 0;
    case WF_STAGE_WORD_ORDER:
        ctx->stage = WF_STAGE_WORD_ORDER;
        wf_sort_words(pg, wlist, zstate);
        return 0;
    default:
        return 0;
    }
}

} // namespace

// The hooks capture nothing and get the context back through arg, so the record must not be used
// after the context is gone.
wf_strip_steps wf_zone_strip_steps(wf_context *ctx)
{
    wf_strip_steps s;
    s.arg = ctx;
    s.begin = [](void *c, wf_word *w) {
        auto *x = static_cast<wf_context *>(c);
        return wf_begin_strip(x->page(), x->line_store(), x->zone_state(), w);
    };
    s.end = [](void *c, wf_word *w, int *counter, int split) {
        auto *x = static_cast<wf_context *>(c);
        wf_end_strip(x->page(), x->line_store(), x->word_list(), x->zone_state(), w, counter,
                     split);
    };
    return s;
}

int wf_run_stages(wf_context *ctx, int first, int last)
{
    const int from = position(first), to = position(last);
    // An unknown code runs nothing and returns 0, as does a span whose first stage lies after its
    // last.
    if (from < 0 || to < 0)
        return 0;
    for (int i = from; i <= to; ++i)
        if (run_stage(ctx, stage_order[i]) == -1)
            return -1;
    return 0;
}

void wf_run_page_zone(wf_context *ctx, bool keep_order)
{
    wf_zone z{};
    z.number = 0;
    z.includebox = -1;
    z.firstchain = z.lastchain = -1;
    z.firstword = 0;
    z.flags = keep_order ? 1u : 0u;
    wf_get_box_from_rc(&ctx->pagearea, &z.box);
    wf_add_zone(ctx->page(), ctx->zone_state(), &z);
    // Word slots may be null and are passed over; the others all go to slot 1, a constant not read
    // back from wf_add_zone.
    for (int i = 0; i < ctx->nwords; ++i)
        if (ctx->words[i] != nullptr)
            ctx->words[i]->zoneslot = 1;
}

int wf_run_result(wf_context *ctx)
{
    return wf_build_page_result(ctx->page(), ctx->word_list(), ctx->zone_state(), &ctx->result);
}
