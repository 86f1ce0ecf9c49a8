// Damage of the input: the one record of a finding read past, and what a catch of damage lets
// pass.
//
// A catch of damage (what the input holds and cannot be read is dropped, left out, answered by a
// default or remembered as broken) lets pass the errors that are no damage of the input. Out of
// memory (1000) passes every such catch, and so does every error once a document-wide budget is
// spent (the reader's bytes decoded from object streams): every later read that needs it fails
// the same way, so the work ends there instead of reading each part as absent. Where the catch
// answers in the input's name (zolt's answers: "none", a resource left out with a warning, every
// transparency key), an internal error (1926: a check of the program failed, or the C++ runtime
// threw) passes too, so that a fault of the program is never answered as a property of the
// document; elsewhere the reader's internal checks meet what a damaged file gave, and the object
// is dropped as damaged.
#ifndef KIV_PC_DAMAGE_H
#define KIV_PC_DAMAGE_H

#include "pc_core.h"

#include <cstdint>
#include <string>

// What was done with damage read past.
enum class pdc_done : int {
    passed_over,     // the instruction or value passed over, read on after it
    operands_cut,    // the operator took the last of its operands, the first ones dropped
    rest_not_read,   // the rest of its stream was not read
    read_as_missing, // an object (a font) stands for a missing one
    read_as_absent,  // a part of an object or of the resources read as absent
    cut_short,       // data that end before they say, read as far as they go
    read_in_part,    // a value read as far as it is sound, the rest passed over
    kept_as_written, // a value no reader knows kept as written, so that it matches nothing
    repaired         // read as a repair found it (a rebuilt table, a trailer taken, ...)
};

// One finding of damage read past: what (the error met and its message), where (an object
// number, a part path below it such as "DescendantFonts[0]/W", a byte offset; each where known)
// and what was done. A finding the reader notes for the document as a whole raises no error
// (errnum 0) and its message says all of it.
struct pdc_damage {
    int errnum = 0;
    std::string message;
    int objnum = -1;     // -1: not known
    std::string part;    // below objnum; empty: the object itself or none
    int64_t offset = -1; // in the file or the content read; -1: not known
    pdc_done done = pdc_done::passed_over;
    // how what was damaged is named to the user ("its encoding", "resource /Font /F1", "the
    // content of Fm1"), for what is read as absent, missing or cut short
    std::string subject;
};

// A finding of the error the core holds (its number and message), done as said; where is left
// to the caller.
pdc_damage kiv_pdc_damage_met(pdc_core *core, pdc_done done);

// How a finding is told to the user. With an error: "warning NNNN: message; passed over" (or
// "; the first operands dropped", "; the rest of the stream is not read", "; <subject> is read
// as a missing one", "; <subject> is read as absent", "; <subject> is cut short; read as far as
// it goes"); without one, its message.
std::string kiv_pdc_damage_text(const pdc_damage &d);

// Marks whether the document-wide budget of the document being read is spent; the reader marks
// it each time it goes to an object or changes its table, and when the budget runs out. Never
// raises.
void kiv_pdc_set_budget_spent(pdc_core *core, bool spent);
bool kiv_pdc_budget_spent(pdc_core *core);

enum class pdc_passes { out_of_memory, internal_too };

// Whether the error caught last (kiv_pdc_try returned non-zero) is no damage of the input: out
// of memory, any error once a budget is spent, and with internal_too an internal error.
bool kiv_pdc_no_damage(pdc_core *core, pdc_passes passes = pdc_passes::out_of_memory);

// Raises the error caught last again when it is no damage of the input; returns otherwise.
inline void kiv_pdc_pass_no_damage(pdc_core *core, pdc_passes passes = pdc_passes::out_of_memory)
{
    if (kiv_pdc_no_damage(core, passes))
        kiv_pdc_rethrow(core);
}

#endif
