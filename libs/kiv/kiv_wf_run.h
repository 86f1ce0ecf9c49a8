// The stage runner: the page analysis after intake, stage by stage, in the one order the driver
// runs it. A caller that holds a whole word finder (the driver, the fuzz target, the stage tests)
// runs a span of the stages and may look at the records in between.
#ifndef KIV_KIV_WF_RUN_H
#define KIV_KIV_WF_RUN_H

#include "kiv_wf.h"

// Runs the stages from first to last (WF_STAGE_* codes, in pipeline order: words, zones, layout
// grid, first combination, tables, zone order, word order), each only when the settings ask for
// it: 0, or -1 when the zones could not be built (the later stages are not run then).
int wf_run_stages(wf_context *ctx, int first, int last);
// The zone of the whole page, in place of the zone stages. keep_order: its words stay in
// word-formation order when word order runs on it.
void wf_run_page_zone(wf_context *ctx, bool keep_order);
// Builds the page result from the ordered words (0, or -1 when it could not be built).
int wf_run_result(wf_context *ctx);

// Word formation's strip hooks bound to the zone stage's strip steps of the word finder.
wf_strip_steps wf_zone_strip_steps(wf_context *ctx);

#endif
