// Generated tables of the font-program readers (ft_fontprog_data.cpp, made by
// tools/gen_fontprog_tables.py): constant, never freed.
#ifndef KIV_FT_FONTPROG_TABLES_H
#define KIV_FT_FONTPROG_TABLES_H

#include <cstdint>

constexpr int numMacGlyphs = 258;
// The standard Macintosh glyph order of the post table and the Unicode value of each name
// (0 for .notdef and .null).
extern const char *const tt_macglyph_names[258];
extern const uint16_t tt_macglyph_to_unicode[258];
// Glyph-to-SID lists of the predefined CFF charsets Expert and ExpertSubset.
extern const uint16_t tt_expert_gid2sid[166];
extern const uint16_t tt_expertsubset_gid2sid[87];

#endif
