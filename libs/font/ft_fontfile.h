// Font files and the mappings built from font programs: loading a TrueType, OpenType, collection
// or WOFF file through the search path, reading an sfnt or bare CFF program into the font
// record (glyph count, Unicode value of every glyph, Unicode-to-GID maps, CID maps), its font
// values and its built-in encoding.
//
// Ownership. The loader leaves the program in font->image (owned by the record, FNT_OWN_IMAGE;
// with font->fontfile when the image is the open file's buffer). A reader from kiv_fnt_new_tt()
// reads that image in place and must be freed with kiv_fnt_delete_tt() before the image goes.
// Everything the readers put into the font record (arrays, names, ranges) belongs to the record.
//
// Failures. The loader and kiv_fnt_uncompress_woff() report by result with the message set;
// kiv_fnt_read_tt() and kiv_fnt_read_CFF() catch every error raised while reading (corrupt
// font, memory) and return 0 with the message kept. The other functions raise only on memory.
#ifndef KIV_FT_FONTFILE_H
#define KIV_FT_FONTFILE_H

#include "ft_sfnt.h"

// Finds filename through the search path (as a plain name when it came from a document:
// PDC_FILE_DOCNAME in flags) and loads it as font->image. fontname (may be NULL) chooses a
// collection member by ":n" or, without ':', by font->lookupname. 1 loaded, 0 error with the
// message set, -1 not found or not a font when not required.
int kiv_fnt_check_tt_font(pdc_core *core, const char *filename, const char *fontname,
                          fnt_font *font, int required, int flags);

// Replaces font->image (a collection file) by the sfnt image of member index: 1, or 0 with the
// message set (7074 for a member that is not there).
int kiv_fnt_read_ttc_font(fnt_font *font, const char *filename, uint32_t index);
// Replaces font->image (a WOFF file) by the sfnt image it encodes: 1, or 0 with the message set.
int kiv_fnt_uncompress_woff(pdc_core *core, const char *filename, fnt_font *font);

// A reader over font->image; freed by kiv_fnt_delete_tt() (NULL is ignored).
tt_file *kiv_fnt_new_tt(pdc_core *core, fnt_font *font);
void kiv_fnt_delete_tt(tt_file *tt);

// Reads an sfnt program (directory, maxp, head, SING, CFF, cmap, post, OS/2) and builds the
// mappings: 1, or 0 with the message kept.
int kiv_fnt_read_tt(tt_file *tt);
// Reads a bare CFF program and builds the mappings: 1, or 0 with the message kept.
int kiv_fnt_read_CFF(tt_file *tt);
// Metrics from the tables read, scaled to 1000 units per em.
void kiv_fnt_set_tt_fontvalues(tt_file *tt);
// The program's built-in encoding into code2uni/code2name; the number of codes filled.
int kiv_fnt_create_builtin_encoding(tt_file *tt);

// The mapping builder (called by the two readers) and its cmap recorder.
int tt_prepare_font_mappings(tt_file *tt);
void tt_set_mapping(fnt_font *font, int gid, int uv, int *count);

#endif
