// kivprobe page FILE N [PASSWORD]: the page record of page N (from 1): the five boxes, the
// rotation, the user unit and the page matrix.
#include "pc_core.h"
#include "pi_nav.h"
#include "pi_page.h"
#include "probe.h"
#include "probe_pdf.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

using job = probe::page_job;

// /UserUnit of the page dictionary, 1 when absent or not a positive number.
double user_unit(rux_context *rux, const rux_page *page)
{
    // Moves the source to the page's own object, so a caller must not count on the source position
    // afterwards.
    kiv_rux_src_goto_obj(rux, page->id);
    // The opening token is read first, because the search works on the dictionary the source has
    // just entered. An object that is no dictionary and one without the key both give 1.
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open || !kiv_rux_src_search_dict(rux, "UserUnit"))
        return 1;
    int k = kiv_rux_src_ctok(rux);
    // Integers and reals are fetched by different getters, so the token kind decides which is
    // asked; a token of another kind counts as 1. The sign is checked after that: 2 stays 2, 0 and
    // -1 become 1.
    double v = k == rux_tok_int    ? static_cast<double>(kiv_rux_src_off_t_val(rux))
               : k == rux_tok_real ? kiv_rux_src_rval(rux)
                                   : 1;
    return v > 0 ? v : 1;
}

int body(pdc_core *core, void *ctx)
{
    auto *j = static_cast<job *>(ctx);
    probe::pdf_reader r(core, j->file, j->password);
    rux_context *rux = r.rux;
    rux_page *page = kiv_rux_get_page(rux, j->page);
    // The page must be known to exist before the box, rotation and matrix calls use it; the result
    // of no_page becomes the command's.
    if (page == nullptr)
        return probe::no_page(rux, j->page);
    // The order of the rows is the order of the output lines.
    static const struct {
        const char *name;
        int kind;
    } boxes[] = {{"MediaBox", rux_box_media},
                 {"CropBox", rux_box_crop},
                 {"BleedBox", rux_box_bleed},
                 {"TrimBox", rux_box_trim},
                 {"ArtBox", rux_box_art}};
    for (const auto &b : boxes) {
        rux_box box;
        kiv_rux_pg_getbox(rux, &box, page, b.kind);
        printf("%s: %s %s %s %s\n", b.name, probe::num(box.llx).c_str(),
               probe::num(box.lly).c_str(), probe::num(box.urx).c_str(),
               probe::num(box.ury).c_str());
    }
    printf("rotate: %d\n", kiv_rux_pg_get_Rotate(page));
    printf("userunit: %s\n", probe::num(user_unit(rux, page)).c_str());
    double m[6];
    // The matrix is taken for rux_box_visible, a kind the table above does not print, so it need
    // not match one of the five boxes shown.
    kiv_rux_pg_matrix(rux, m, page, rux_box_visible);
    printf("matrix:");
    for (double v : m)
        printf(" %s", probe::num(v).c_str());
    printf("\n");
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    return probe::run_page_command("page", args, body);
}

probe::registrar reg({"page", "FILE N [PASSWORD]", run});

} // namespace
