// The rules of the zone combination, in the kinds of zone of kiv_wf_zone_kinds.h; the
// combination (kiv_wf_layout.cpp) runs them before, in and after its merge.
#ifndef KIV_KIV_WF_COMBINE_RULES_H
#define KIV_KIV_WF_COMBINE_RULES_H

#include "kiv_wf_zone_kinds.h"
#include "kiv_wf_zones.h"

// Before the merge: each term of a list whose terms hang at the left of their text joins its
// text's zone.
void wf_list_terms(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate);
// Before the merge: a zone holding rows of a two-column table takes the zones right under it
// that go on with the table; the zones that hold such rows keep one of them (wf_zone::stack).
void wf_table_stacks(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate);
// In the merge: whether line ib, of width wb, wider than the block ia of width wa it is straight
// over or under, would carry the block across a gutter (the merged box U meets another zone).
bool wf_line_carries_across_gutter(const wf_page_state *pg, wf_zone_state *zstate, int ia, int ib,
                                   double wa, double wb, wf_box *U);
// In the merge: whether one of the two zones stands over or under the other's two-column table
// at its edge and is no part of it.
bool wf_apart_from_stack(const wf_zone *a, const wf_zone *b);
// After the merge: in a zone holding rows of the two-column table R, the further lines of its
// wrapped cells join their cells.
void wf_join_wrapped_cells(wf_zone *Z, const wf_stack_row &R);

#endif
