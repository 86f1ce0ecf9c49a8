// Named limits of the PDF reader and checked integer helpers. Every size, count or number read
// from a file is checked against one of these before anything is allocated or indexed with it.
#ifndef KIV_PI_LIMITS_H
#define KIV_PI_LIMITS_H

#include "pc_limits.h"

#include <cstdint>

namespace rux_limit
{

// Object numbers lie below this; the rebuild skips anything above objects - 1.
inline constexpr int64_t objects = 33'554'429;
// Cross-reference sections read along one /Prev chain.
inline constexpr int xref_sections = 4'096;
// Bytes of one field of a cross-reference stream entry (/W).
inline constexpr int xs_field_width = 5;
// Units of a literal string body (one byte or one escape sequence each).
inline constexpr int literal_units = 65'534;
// Bytes of a name or hexadecimal string token.
inline constexpr int64_t token_text = 16 << 20;
// Letters kept of a keyword run (the longest keyword has nine).
inline constexpr int keyword_text = 32;
// Arrays and dictionaries open inside each other while one object is skipped.
inline constexpr int nesting = 10'000;
// Trailer dictionaries remembered by the rebuild.
inline constexpr int trailers = 100'000;
// Bytes of one stream decoded into memory (object streams, cross-reference streams).
inline constexpr int64_t decoded_stream = 256 << 20;
// Bytes of all decoded object streams kept in the cache of one document.
inline constexpr int64_t objstm_cache = 1LL << 30;
// Objects of one object stream (/N).
inline constexpr int64_t objstm_objects = 1'000'000;
// Object streams being loaded at once (an object stream whose dictionary refers into another).
inline constexpr int objstm_load_depth = 4;
// Filters of one stream that get parameter records.
inline constexpr int filters = 10;
// /Colors and /Columns of a predictor, and the bytes of one predictor row.
inline constexpr int64_t predictor_colors = 256;
inline constexpr int64_t predictor_columns = 1 << 24;
inline constexpr int64_t predictor_row = 64 << 20;
// Samples of one JPEG image (width x height x components).
inline constexpr int64_t jpeg_samples = 1LL << 30;
// Depth of a walk over references unless the walk names its own cap (pi_guard.h).
inline constexpr int walk_depth = 256;

} // namespace rux_limit

// Checked arithmetic is the core's (pc_limits.h): kiv_pdc_add_overflow and its kin answer true on
// overflow.
inline bool rux_in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

#endif
