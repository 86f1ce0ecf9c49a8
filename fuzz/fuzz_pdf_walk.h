// Reading a whole document as a caller does: open it from memory, walk every object, decode
// every stream, visit every page and parse its content. Every step that may raise runs in its
// own try level so one bad object does not hide the rest; budgets keep each input short.
#ifndef KIV_FUZZ_PDF_WALK_H
#define KIV_FUZZ_PDF_WALK_H

#include "fuzz_common.h"
#include "pc_string.h"
#include "pi_errors.h"
#include "pi_istream.h"
#include "pi_nav.h"
#include "pi_page.h"
#include "pi_source.h"
#include "pi_transparency.h"
#include "pp_errors.h"
#include "pp_parse.h"
#include "pp_scan.h"

#include <vector>

namespace fuzz
{

struct walk_budget {
    int objects = 4000;             // objects visited
    int64_t stream_bytes = 4 << 20; // decoded bytes read of one stream
    int64_t total_bytes = 32 << 20; // decoded bytes of the whole document
    int pages = 200;                // pages visited
    long instructions = 200000;     // content instructions of the whole document
};

struct rux_owner {
    rux_context *rux;
    ~rux_owner() { kiv_rux_delete(rux); }
};
struct istream_owner {
    rux_istream *is;
    ~istream_owner() { kiv_rux_istr_close(is); }
};
struct parser_owner {
    pdp_prs *prs;
    ~parser_owner() { kiv_pdp_prs_delete(prs); }
};

// Opens the document; raises what opening raises.
inline rux_context *open_pdf(pdc_core *core, mem_file &mem, const char *password)
{
    rux_owner own{kiv_rux_new(core)};
    mem.pos = 0;
    kiv_rux_src_make_callback(own.rux, &mem, static_cast<int64_t>(mem.size), mem_file::read,
                              mem_file::seek, nullptr, password, rux_repair_auto);
    rux_context *rux = own.rux;
    own.rux = nullptr;
    return rux;
}

// Every stream object decoded as far as its filters allow.
inline void walk_objects(pdc_core *core, rux_context *rux, walk_budget &b)
{
    std::vector<char> buf(65536);
    int n = kiv_rux_src_get_props(rux)->n_objects;
    for (int num = 1; num < n && b.objects > 0 && b.total_bytes > 0; ++num, --b.objects) {
        kiv_pdc_try(core, [&] {
            if (!kiv_rux_src_goto_obj(rux, num) || kiv_rux_src_ctok(rux) != rux_tok_dict_open)
                return;
            rux_fileloc dict;
            kiv_rux_src_get_loc(rux, &dict);
            rux_src_skip_here(rux);
            if (kiv_rux_src_ctok(rux) != rux_tok_stream)
                return;
            kiv_rux_src_set_loc(rux, &dict);
            istream_owner is{kiv_rux_istr_open(rux, rux_istr_partial)};
            int64_t total = 0;
            for (int got; is.is != nullptr && total < b.stream_bytes &&
                          (got = kiv_rux_istr_read(is.is, buf.data(), 65536)) > 0;)
                total += got;
            b.total_bytes -= total;
        });
    }
}

// Every instruction of one page's content.
inline void parse_content(rux_context *rux, const rux_page *page, walk_budget &b)
{
    if (!kiv_rux_src_loc_valid(&page->contents_loc))
        return;
    int unsupported = 0;
    rux_istream *is =
        kiv_rux_istr_contents(rux, &page->contents_loc, &unsupported, rux_istr_separate);
    if (is == nullptr)
        return;
    // the parser takes the stream over, also when its creation fails
    parser_owner prs{kiv_pdp_prs_new(rux, is, 0)};
    for (int op; b.instructions > 0 && (op = kiv_pdp_prs_get_instr(prs.prs)) != pdp_tok_eod;
         --b.instructions) {
        for (int i = 0; i < kiv_pdp_prs_argc(prs.prs); ++i)
            (void)kiv_pdp_prs_sval(prs.prs, i);
    }
}

// Every page record with its boxes, rotation and matrix, and its content.
inline void walk_pages(pdc_core *core, rux_context *rux, walk_budget &b)
{
    int count = kiv_rux_src_get_props(rux)->page_count;
    for (int n = 1; n <= count && b.pages > 0; ++n, --b.pages) {
        if (kiv_pdc_try(core,
                        [&] {
                            rux_page *page = kiv_rux_get_page(rux, n);
                            if (page == nullptr)
                                return;
                            rux_box box;
                            for (int kind : {rux_box_media, rux_box_crop, rux_box_bleed,
                                             rux_box_trim, rux_box_art})
                                kiv_rux_pg_getbox(rux, &box, page, kind);
                            (void)kiv_rux_pg_get_Rotate(page);
                            double m[6];
                            kiv_rux_pg_matrix(rux, m, page, rux_box_visible);
                            parse_content(rux, page, b);
                            zolt_scope zs(core, rux);
                            (void)kiv_rux_pg_has_transparency(rux, zs.z, n - 1, 1);
                        }) &&
            kiv_pdc_get_errnum(core) == 1000)
            return; // out of memory ends the document
    }
}

} // namespace fuzz

#endif
