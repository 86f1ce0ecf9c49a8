/*
 * Turns the error the core holds into a finding, and a finding into one line for the user whose
 * ending is looked up by the number of its done value.
 */
#include "pc_damage.h"

#include <iterator>

pdc_damage kiv_pdc_damage_met(pdc_core *core, pdc_done done)
{
    pdc_damage d;
    d.errnum = kiv_pdc_get_errnum(core);
    d.message = kiv_pdc_get_errmsg(core);
    d.done = done;
    return d;
}

namespace
{

// What was done, in the order of pdc_done; some follow the subject's name.
struct done_words {
    const char *words;
    // Rows with true start with a space, as nothing is put between the subject and the words.
    bool after_subject;
};
constexpr done_words told[] = {
    {"passed over", false},
    {"the first operands dropped", false},
    {"the rest of the stream is not read", false},
    {" is read as a missing one", true},
    {" is read as absent", true},
    {" is cut short; read as far as it goes", true},
    {"read as far as it is sound", false},
    {"kept as written", false},
    {"repaired", false},
};
// Checks the count only: two rows swapped would still compile and give each other's words.
static_assert(std::size(told) == static_cast<size_t>(pdc_done::repaired) + 1);

} // namespace

std::string kiv_pdc_damage_text(const pdc_damage &d)
{
    if (d.errnum == 0)
        return d.message;
    const done_words &w = told[static_cast<size_t>(d.done)];
    return "warning " + std::to_string(d.errnum) + ": " + d.message + "; " +
           (w.after_subject ? d.subject : std::string()) + w.words;
}
