#include "pc_damage.h"

pdc_damage kiv_pdc_damage_met(pdc_core *core, pdc_done done)
{
    pdc_damage d;
    d.errnum = kiv_pdc_get_errnum(core);
    d.message = kiv_pdc_get_errmsg(core);
    d.done = done;
    return d;
}

std::string kiv_pdc_damage_text(const pdc_damage &d)
{
    if (d.errnum == 0)
        return d.message;
    std::string what;
    switch (d.done) {
    case pdc_done::passed_over:
        what = "passed over";
        break;
    case pdc_done::operands_cut:
        what = "the first operands dropped";
        break;
    case pdc_done::read_as_missing:
        what = d.subject + " is read as a missing one";
        break;
    case pdc_done::read_as_absent:
        what = d.subject + " is read as absent";
        break;
    case pdc_done::cut_short:
        what = d.subject + " is cut short; read as far as it goes";
        break;
    case pdc_done::rest_not_read:
        what = "the rest of the stream is not read";
        break;
    case pdc_done::read_in_part:
        what = "read as far as it is sound";
        break;
    case pdc_done::kept_as_written:
        what = "kept as written";
        break;
    case pdc_done::repaired:
        what = "repaired";
        break;
    }
    return "warning " + std::to_string(d.errnum) + ": " + d.message + "; " + what;
}
