// The content pages and the font parser as zolt's resource walk needs them: a zolt context
// attached here can answer its resource pseudo objects ("fonts[0]/fullname",
// "pages[2]/colorspaces[1]/name", ...).
#ifndef KIV_FT_ZOLTRES_H
#define KIV_FT_ZOLTRES_H

#include "pi_zoltres.h"
#include "pp_page.h"
#include "pp_walk.h"

// Gives the context the walk over content pages and the font properties parser (the context
// owns them; they go with it).
void kiv_fnt_zolt_attach(zolt_context *z);

// Feeding by the engine: the instruction code just read from the content page of page pageno
// (from 1). Answers 1 once the page's resources are complete (see pi_zoltres.h).
int kiv_zolt_eval_instr(zolt_context *z, pdp_page *page, int pageno, int code);

// The engine's feeding as part of a page walk's consumer: each instruction goes to zolt until
// it answers 1 (the page's resources are known); a form entered then counts up, and leaving the
// outermost such form feeds again.
class fnt_zolt_feed
{
  public:
    explicit fnt_zolt_feed(zolt_context *zolt) : zolt_(zolt) {}
    bool instruction(pdp_walk *walk, int op);
    void entered(pdp_walk *walk);

  private:
    zolt_context *zolt_;
    int count_ = 0;
};

// The walk's instruction (zolt_op) of a content instruction code.
int kiv_fnt_zolt_op(int code);

#endif
