// CFF font programs: the CFF table of an OpenType font or a bare CFF program (FontFile3 of
// subtype Type1C or CIDFontType0C), read far enough for the glyph count, the glyph names of a
// name-keyed font, the CID-to-glyph table and character collection of a CID-keyed font, the
// program's own encoding and the metrics of the Top DICT.
//
// Ownership. The CFF record belongs to its reader (tt_file::cff) and is freed with it by
// kiv_tt_delete_CFF_(). Custom strings handed to glyphs as names leave the record (the slot is
// nulled), so a name is owned by exactly one place.
//
// Failures. kiv_tt_read_CFF_() returns 0 with the font error set for a program it does not take
// (7081, 7083, 7071, 7082, 7085); reading outside the data raises the corrupt-font error of
// ft_sfnt.h, memory errors raise too: callers run it inside a try level.
#ifndef KIV_FT_CFF_H
#define KIV_FT_CFF_H

#include "ft_sfnt.h"

#include <cstdint>
#include <vector>

struct tt_tab_CFF_ {
    uint32_t offset = 0; // of the CFF data in the image
    uint32_t length = 0;
    uint32_t charstrings = 0;
    std::vector<char *> strings; // custom strings, SID 391 + index; core memory, nulled when taken
    // Glyph ids indexed by SID (name-keyed) or CID (CID-keyed); size is the largest SID or CID
    // seen plus 1 (0 for a predefined charset).
    std::vector<uint16_t> glyphtab;
    int glyphtab_size = 0;
    bool cidkeyed = false;
    bool has_encoding = false; // a custom encoding: encoding[] holds glyph ids by code
    uint16_t encoding[256] = {};
    int16_t fontbbox[4] = {0, 0, 0, 0};
    double italicangle = 0;
    int isfixedpitch = 0;
    int16_t underlinepos = -100;
    int16_t underlinethick = 50;
};

// With a "CFF " table: reads it and returns the result of kiv_tt_read_CFF_(); without one 1
// (TrueType outlines).
int kiv_tt_get_tab_CFF_(tt_file *tt);
// Reads the CFF data of length bytes at offset of the reader's image into a new record tt->cff.
int kiv_tt_read_CFF_(tt_file *tt, uint32_t offset, uint32_t length);
void kiv_tt_delete_CFF_(tt_file *tt);

// One DICT: operand values by operator (one byte, or 256 + x for 12 x). A real operand counts
// as 0. Returns 1 when the data ends right after an operator, 0 when operands are left over.
struct tt_cff_dict {
    struct entry {
        int op;
        std::vector<int32_t> operands;
    };
    std::vector<entry> entries;
    const entry *find(int op) const;
};
int tt_parse_dictdata(pdc_core *core, const uint8_t *data, size_t length, tt_cff_dict *dict);

#endif
