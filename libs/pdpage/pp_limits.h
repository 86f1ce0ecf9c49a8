// Named limits of the page-content interpreter. A page's content may draw forms and patterns
// inside each other and again and again; these caps keep the work of one page bounded.
#ifndef KIV_PP_LIMITS_H
#define KIV_PP_LIMITS_H

#include <cstdint>

namespace pdp_limit
{

// Environments of one content page: the page's own content and the forms and patterns open
// inside it.
inline constexpr int environments = 40;
// Forms and patterns entered while one page is read (a form drawn twice by every form it
// draws doubles the work at each level).
inline constexpr int64_t entries = 20'000;
// Instructions handed out from forms and patterns of one page.
inline constexpr int64_t nested_instructions = 20'000'000;
// Graphics states saved with q and not yet restored on one page; a q past it is ignored
// (after one warning) together with the Q that would match it.
inline constexpr int gstate_depth = 16'384;
// Memory budget of one page in the word finder, which keeps every glyph of the page with its
// cell, line, word and zone records: about 400 bytes a glyph in words, 1.3 KB a glyph standing
// alone (kiv_wf_page_bytes counts them). Past it the page fails; a page of 150,000 glyphs in
// words counts about 62 MB. At glyph granularity nothing is kept and no such limit applies.
inline constexpr int64_t page_memory = 88 * 1024 * 1024;
// Glyphs kept at glyph granularity when the page's one pass also lists its images (about 300
// bytes each); a page with more is read twice instead, images first, then glyph by glyph.
inline constexpr int64_t kept_glyphs = 40'000;
// Glyph entries of one shown string or TJ array (a string has at most 65534 bytes).
inline constexpr int glyphs = 1 << 20;
// Damaged spots of one page's content that the repair modes read on after (an unknown operator,
// a stray byte or bracket, an operator passed over for its operands): past it the error ends its
// stream, as in repair mode none. Content with more is taken for something else than content.
inline constexpr int64_t passed_over_errors = 100;
// Damaged spots of one page whose messages are kept for the caller (all are counted).
inline constexpr size_t damage_kept = 16;

// Bytes of an inline image's dictionary text kept for its placement (a longer one is given up).
inline constexpr int64_t inline_image_dict = 64 * 1024;
// Bytes of an inline image's data kept for its placement; longer data is cut there (its whole
// length is still told): the image is placed and the page read on, the consumer decides. Each
// open environment's parser keeps one such buffer, so a page holds at most environments times
// this (inline images are meant to be small; large ones belong in XObjects).
inline constexpr int64_t inline_image_data = 1024 * 1024;

} // namespace pdp_limit

#endif
