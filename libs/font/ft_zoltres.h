// The content pages and the font parser as zolt's resource walk needs them: a zolt context
// attached here can answer its resource pseudo objects ("fonts[0]/fullname",
// "pages[2]/colorspaces[1]/name", ...).
#ifndef KIV_FT_ZOLTRES_H
#define KIV_FT_ZOLTRES_H

#include "pi_zoltres.h"
#include "pp_page.h"

// Gives the context the walk over content pages and the font properties parser (the context
// owns them; they go with it).
void kiv_fnt_zolt_attach(zolt_context *z);

// Feeding by the engine: the instruction code just read from the content page of page pageno
// (from 1). Answers 1 once the page's resources are complete (see pi_zoltres.h).
int kiv_zolt_eval_instr(zolt_context *z, pdp_page *page, int pageno, int code);

// The walk's instruction (zolt_op) of a content instruction code.
int kiv_fnt_zolt_op(int code);

#endif
