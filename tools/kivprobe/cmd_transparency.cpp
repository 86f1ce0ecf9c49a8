// kivprobe transparency FILE N [PASSWORD]: what the search for transparency finds on page N
// (from 1): "page: K" for the page's own resources and "annots: K" with its annotations as well,
// K being 0 (none) or the kind found first (1 soft mask, 2 fill alpha, 3 stroke alpha, 4 blend
// mode, 5 soft mask in the image data).
#include "pc_core.h"
#include "pi_page.h"
#include "pi_transparency.h"
#include "probe.h"
#include "probe_pdf.h"

#include <cstdio>
#include <string>

namespace
{

using job = probe::page_job;

int body(pdc_core *core, void *ctx)
{
    auto *j = static_cast<job *>(ctx);
    probe::pdf_reader r(core, j->file, j->password);
    if (kiv_rux_get_page(r.rux, j->page) == nullptr)
        return probe::no_page(r.rux, j->page);
    zolt_scope zs(core, r.rux);
    printf("page: %d\n", kiv_rux_pg_has_transparency(r.rux, zs.z, j->page - 1, 0));
    printf("annots: %d\n", kiv_rux_pg_has_transparency(r.rux, zs.z, j->page - 1, 1));
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    return probe::run_page_command("transparency", args, body);
}

probe::registrar reg({"transparency", "FILE N [PASSWORD]", run});

} // namespace
