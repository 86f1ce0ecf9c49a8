// Named limits of the font layer. Sizes and counts read from CMaps, ToUnicode streams, code
// lists and font programs are checked against these before anything is allocated for them.
#ifndef KIV_FT_LIMITS_H
#define KIV_FT_LIMITS_H

#include <cstdint>

namespace fnt_limit
{

// Codes one notdefrange or bfrange entry may stand for (a full 2-byte code space).
inline constexpr int64_t cmap_range_codes = 65'536;
// Entries of one code table or Unicode list of one CMap.
inline constexpr int64_t cmap_table_entries = 1 << 21;
// Entries of a CMap and all the CMaps it uses together (every code table and Unicode list).
inline constexpr int64_t cmap_chain_entries = 1 << 21;
// Entries parsed from all the CMaps, ToUnicode CMaps and code lists of one document (its CMap
// stack) together, failed parses included: many fonts with CMaps of their own cannot make the
// document's fonts cost more than a few large CMaps.
inline constexpr int64_t cmap_document_entries = 1 << 22;
// CMaps being loaded inside each other through usecmap, and parents followed by a lookup.
inline constexpr int cmap_usecmap_depth = 8;
// Bytes of one CMap file read into memory.
inline constexpr int64_t cmap_file_bytes = 64 << 20;
// Bytes of one host font file read into memory (large CJK collections stay below this).
inline constexpr int64_t hostfont_file_bytes = 128 << 20;

// Bytes of an sfnt image built from a collection member or a WOFF file.
inline constexpr int64_t sfnt_image_bytes = 256 << 20;
// Members of a collection searched by name.
inline constexpr uint32_t ttc_search_members = 1024;

} // namespace fnt_limit

#endif
