// Catching damage: what a catch of damage lets pass.
//
// A catch of damage (what the input holds and cannot be read is dropped, left out, answered by a
// default or remembered as broken) lets pass the errors that are no damage of the input. Out of
// memory (1000) passes every such catch. Where the catch answers in the input's name (zolt's
// answers: "none", a resource left out with a warning, every transparency key), an internal
// error (1926: a check of the program failed, or the C++ runtime threw) passes too, so that a
// fault of the program is never answered as a property of the document; elsewhere the reader's
// internal checks meet what a damaged file gave, and the object is dropped as damaged.
#ifndef KIV_PC_DAMAGE_H
#define KIV_PC_DAMAGE_H

#include "pc_core.h"

enum class pdc_passes { out_of_memory, internal_too };

// Whether the error caught last (kiv_pdc_try returned non-zero) is no damage of the input.
inline bool kiv_pdc_no_damage(pdc_core *core, pdc_passes passes = pdc_passes::out_of_memory)
{
    const int err = kiv_pdc_get_errnum(core);
    return err == 1000 || (passes == pdc_passes::internal_too && err == 1926);
}

// Raises the error caught last again when it is no damage of the input; returns otherwise.
inline void kiv_pdc_pass_no_damage(pdc_core *core, pdc_passes passes = pdc_passes::out_of_memory)
{
    if (kiv_pdc_no_damage(core, passes))
        kiv_pdc_rethrow(core);
}

#endif
