/*
 * Builds and raises the errors of the PDF reading code: a table of message texts, and functions
 * that fill in their parameters. Calls for a fault in a file go through kiv_rux_error, which
 * supplies the file name and offset as the first two parameters and passes the caller's details as
 * the third and fourth. The kiv_rux_ functions that raise can return to their caller if
 * kiv_pdc_error returns. The rux_fail functions wrap them or kiv_pdc_error and end in unwind, so
 * control never comes back from them. Before raising, an open source is first put through
 * kiv_rux_src_recover.
 */
#include "pi_errors.h"

#include "pc_logging.h"

#include <cstring>
#include <string>

// Each row starts with the number of parameters its text uses, which equals the highest $n in it,
// then the error number, in ascending order. Where $1 is the file and $2 the offset, kiv_rux_error
// fills both, so callers supply only $3 and $4. Texts that give $1 and $2 another meaning, such as
// 4324 with its stream object, must not go through kiv_rux_error, or the file name would land in
// the wrong place.
const pdc_error_info kiv_rux_errors[] = {
    {2, 4100, "Bad page number $1 in PDF file '$2'", nullptr},
    {1, 4102, "PDF file '$1' has no suitable output intent", nullptr},
    {1, 4200, "PDF file '$1' is empty", nullptr},
    {2, 4202, "Xref table not found in file '$1' at offset $2", nullptr},
    {4, 4204, "Decompression error in file '$1' near offset $2 ('$3: $4')", nullptr},
    {1, 4206, "Xref table not found in file '$1'", nullptr},
    {0, 4208, "During Xref rebuild: ", nullptr},
    {1, 4210, "No trailer found in file '$1'", nullptr},
    {3, 4214, "COS id $2 in XRef entry for object $3 is itself in COS (file '$1')", nullptr},
    {3, 4216,
     "COS id $2 in XRef entry for object $3 does not refer to an object stream (file '$1')",
     nullptr},
    {2, 4300, "PDF format error in file '$1' at offset $2", nullptr},
    {4, 4302, "PDF format error in file '$1' at offset $2 ($3 $4)", nullptr},
    {3, 4304, "Illegal token '$3' in file '$1' at offset $2", nullptr},
    {3, 4306, "Unsupported filter '$3' in file '$1' at offset $2", nullptr},
    {3, 4310, "Illegal /Predictor $3 in file '$1' at offset $2", nullptr},
    {2, 4312, "PDF format error: 'endstream' keyword missing in file '$1' at offset $2", nullptr},
    {2, 4314, "PDF format error: Unbalanced '(' in string (file '$1' at offset $2)", nullptr},
    {3, 4316, "Unsupported /W value $3 in xref stream (file '$1' at offset $2)", nullptr},
    {3, 4318, "Unsupported /DecodeParams '$3' in xref stream (file '$1' at offset $2)", nullptr},
    {3, 4320, "Unsupported /Predictor $3 in xref stream (file '$1' at offset $2)", nullptr},
    {3, 4322, "Unsupported /Metadata filter '$3' (file '$1' at offset $2)", nullptr},
    {1, 4324, "Stream object $1 has incorrect /Length", nullptr},
    {2, 4326, "Unexpected end of stream (file '$1' at offset $2)", nullptr},
    {2, 4328, "Stream object $1 contains illegal /Predictor $2", nullptr},
    {3, 4330, "Illegal combination of $1 bpc, $2 colors in stream object $3", nullptr},
    {2, 4332, "Illegal colorspace syntax (file '$1' at offset $2)", nullptr},
    {3, 4334, "Unknown colorspace '$3' (file '$1' at offset $2)", nullptr},
    {2, 4336, "Colorspace /Pattern illegal in this context (file '$1' at offset $2)", nullptr},
    {2, 4338, "Integer value expected (file '$1' at offset $2)", nullptr},
    {2, 4340, "Boolean value expected (file '$1' at offset $2)", nullptr},
    {2, 4342, "Name object expected (file '$1' at offset $2)", nullptr},
    {2, 4344, "String object expected (file '$1' at offset $2)", nullptr},
    {2, 4346, "Token 'stream' expected (file '$1' at offset $2)", nullptr},
    {2, 4348, "Indirect object reference expected (file '$1' at offset $2)", nullptr},
    {2, 4350, "Token '[' expected (file '$1' at offset $2)", nullptr},
    {2, 4352, "Token ']' expected (file '$1' at offset $2)", nullptr},
    {2, 4354, "Token '<<' expected (file '$1' at offset $2)", nullptr},
    {2, 4356, "Token '>>' expected (file '$1' at offset $2)", nullptr},
    {2, 4358, "Token 'obj' expected (file '$1' at offset $2)", nullptr},
    {2, 4360, "Missing or negative /Length entry in stream dict (file '$1' at offset $2)", nullptr},
    {2, 4362, "Unexpected end of data in file '$1' at offset $2", nullptr},
    {3, 4364, "Unexpected token '$3' (file '$1' at offset $2)", nullptr},
    {4, 4366, "Missing entry /$3 in $4 dict (file '$1' at offset $2)", nullptr},
    {1, 4368, "PDF file '$1' has no pages", nullptr},
    {2, 4370, "Unknown number of color components in output profile (file '$1' at offset $2)",
     nullptr},
    {2, 4372, "Unknown crypt filter in stream object (file '$1' at offset $2)", nullptr},
    {2, 4374, "Illegal non-space character after 'stream' (file '$1' at offset $2)", nullptr},
    {2, 4376, "Illegal null character in name object (file '$1' at offset $2)", nullptr},
    {2, 4378, "Illegal character in ASCIIHexDecode stream (file '$1' at offset $2)", nullptr},
    {2, 4380, "LZW filter table overflow (file '$1' at offset $2)", nullptr},
    {0, 4384, "Import of documents with encryption not supported in this configuration", nullptr},
    {2, 4386, "Missing or invalid /Height in image dict (file '$1' at offset $2)", nullptr},
    {3, 4388, "Document '$1' is encrypted with an unsupported algorithm (/V $2, /R $3)", nullptr},
    {2, 4390, "Unknown filter in xref stream (file '$1' at offset $2)", nullptr},
    {3, 4392, "Corrupt JPEG stream: '$3' (file '$1' at offset $2)", nullptr},
    {3, 4394,
     "Unknown color space signature '$3' in output profile reference (file '$1' at offset $2)",
     nullptr},
    {0, 4500, "Empty path", nullptr},
    {1, 4502, "Empty path after prefix '$1'", nullptr},
    {1, 4504, "Illegal index syntax in path '$1'", nullptr},
    {1, 4506, "Object '$1' does not exist", nullptr},
    {1, 4508, "Array object '$1' requires index", nullptr},
    {3, 4512, "Illegal attempt to get $1 object '$2' as a $3", nullptr},
    {1, 4514, "Illegal index suffix in path '$1'", nullptr},
    {1, 4516, "Illegal attempt to get path '$1' as a stream", nullptr},
    {1, 4518, "Unexpected ']' in path '$1'", nullptr},
    {1, 4520, "Can't retrieve object '$1' in minimum mode", nullptr},
    {2, 4526, "Illegal prefix '$1' for pseudo object '$2'", nullptr},
    {1, 4528, "Can't get zoltid for non-composite object '$1'", nullptr},
    {1, 4530, "Path length exceeds $1", nullptr},
    {2, 4532, "Illegal index $1 in path '$2' (must be >= 0)", nullptr},
    {1, 4536, "Wrong or missing password for document '$1'", nullptr},
    {1, 4538, "Document '$1' is encrypted with an unsupported algorithm", nullptr},
    {1, 4542, "Wrong attachment password for document '$1'", nullptr},
};

// Derived from the array, so a row added above is counted without a second edit.
const int kiv_rux_errors_count = sizeof kiv_rux_errors / sizeof kiv_rux_errors[0];

namespace
{

// Throws after a raise that returned: used only where no error can be on its way.
[[noreturn]] void unwind() { throw pdc_exception{}; }

} // namespace

// Raises errnum with the file name as $1 and the offset as $2. p3 and p4 may be null when the text
// has no $3 or $4.
void kiv_rux_error(rux_context *rux, int errnum, const char *p3, const char *p4)
{
    // Without a source there is neither name nor position, so fixed placeholders keep $1 and $2
    // filled.
    if (rux->src == nullptr) {
        kiv_pdc_error(rux->core, errnum, "???", "0", p3, p4);
        return;
    }
    // Runs before the name and offset are fetched, so both describe the source as recovery leaves
    // it. Strings the caller took from the source, such as the token text in kiv_rux_tokexp, must
    // stay valid across this call.
    kiv_rux_src_recover(rux);
    // At least eight hex digits, more for large offsets: 6699 gives 0x00001A2B.
    const char *off =
        kiv_pdc_errprintf(rux->core, "0x%08llX", static_cast<long long>(kiv_rux_src_cpos(rux)));
    kiv_pdc_error(rux->core, errnum, kiv_rux_src_fname(rux), off, p3, p4);
}

// Takes the same parameters as kiv_rux_error but hands them to kiv_pdc_set_errmsg, and does not
// run recovery on the source first.
void kiv_rux_set_errmsg(rux_context *rux, int errnum, const char *p3, const char *p4)
{
    if (rux->src == nullptr) {
        kiv_pdc_set_errmsg(rux->core, errnum, "???", "0", p3, p4);
        return;
    }
    // The mask keeps the low 32 bits, which fit unsigned long even where that type has only 32, so
    // the text always has eight digits: 0x123456789 appears as 0x23456789.
    const char *off = kiv_pdc_errprintf(
        rux->core, "0x%08lX", static_cast<unsigned long>(kiv_rux_src_cpos(rux) & 0xFFFFFFFF));
    kiv_pdc_set_errmsg(rux->core, errnum, kiv_rux_src_fname(rux), off, p3, p4);
}

// Reports that a token of the given kind was expected, choosing the message by kind.
void kiv_rux_tokexp(rux_context *rux, int kind)
{
    // An illegal current token is reported as itself, with its text, whatever kind was expected:
    // that names the cause more closely than "Name object expected" would.
    if (rux->src != nullptr && kiv_rux_src_ctok(rux) == rux_tok_illegal) {
        kiv_rux_error(rux, 4304, kiv_rux_src_sval(rux), nullptr);
        return;
    }
    int errnum = 0;
    switch (kind) {
    case rux_tok_int:
        errnum = 4338;
        break;
    case rux_tok_string:
        errnum = 4344;
        break;
    case rux_tok_name:
        errnum = 4342;
        break;
    case rux_tok_arr_open:
        errnum = 4350;
        break;
    case rux_tok_arr_close:
        errnum = 4352;
        break;
    case rux_tok_dict_open:
        errnum = 4354;
        break;
    case rux_tok_dict_close:
        errnum = 4356;
        break;
    case rux_tok_obj:
        errnum = 4358;
        break;
    case rux_tok_ref:
        errnum = 4348;
        break;
    case rux_tok_stream:
        errnum = 4346;
        break;
    // A kind without a message of its own is a mistake in the calling code, not in the file, so it
    // becomes internal error 1926 carrying the kind's number.
    default:
        kiv_pdc_error(rux->core, 1926, "pi_errors", kiv_pdc_errprintf(rux->core, "%d", kind),
                      nullptr, nullptr);
        return;
    }
    kiv_rux_error(rux, errnum, nullptr, nullptr);
}

// Reports the current token as out of place. Needs an open source, since the token is read without
// a null check.
void kiv_rux_unxtok(rux_context *rux)
{
    // At the end of the data there is no token text worth quoting, so 4362 replaces the message
    // that would show it.
    if (kiv_rux_src_ctok(rux) == rux_tok_eod)
        kiv_rux_error(rux, 4362, nullptr, nullptr);
    else
        kiv_rux_error(rux, 4364, kiv_rux_src_sval(rux), nullptr);
}

// Logs one location as type, id and hex offset; kind 1, id 12, offset 255 gives "fl_type 1 fl_id
// 12 fl_offs 0xFF". Null prefix or suffix counts as empty, but loc must not be null. No line end
// is added, so the caller puts it in suffix.
void kiv_rux_logg_loc(rux_context *rux, const rux_fileloc *loc, const char *prefix,
                      const char *suffix)
{
    kiv_pdc_logg(rux->core, "%sfl_type %d fl_id %d fl_offs 0x%llX%s", prefix ? prefix : "",
                 loc->kind, loc->id, static_cast<unsigned long long>(loc->offset),
                 suffix ? suffix : "");
}

void rux_fail(rux_context *rux, int errnum, const char *p3, const char *p4)
{
    kiv_rux_error(rux, errnum, p3, p4);
    unwind();
}

// unit and check fill the parentheses of message 4302: "parser" and 3 end it with "(parser 3)".
void rux_fail_format(rux_context *rux, const char *unit, int check)
{
    rux_fail(rux, 4302, unit, kiv_pdc_errprintf(rux->core, "%d", check));
}

void rux_fail_tokexp(rux_context *rux, int kind)
{
    kiv_rux_tokexp(rux, kind);
    unwind();
}

void rux_fail_unxtok(rux_context *rux)
{
    kiv_rux_unxtok(rux);
    unwind();
}

// Reports a broken assumption in the code itself, so unit and check replace file name and offset.
void rux_fail_internal(rux_context *rux, const char *unit, int check)
{
    // kiv_pdc_error is called directly here, bypassing the recovery in kiv_rux_error, so it has to
    // be done first.
    if (rux->src != nullptr)
        kiv_rux_src_recover(rux);
    kiv_pdc_error(rux->core, 1926, unit, kiv_pdc_errprintf(rux->core, "%d", check), nullptr,
                  nullptr);
    unwind();
}

// For messages whose $1 and $2 are not file and offset, such as 4328 with its stream object and
// predictor. Only two parameters can be passed, so texts with a $3 do not fit.
void rux_fail_core(rux_context *rux, int errnum, const char *p1, const char *p2)
{
    if (rux->src != nullptr)
        kiv_rux_src_recover(rux);
    kiv_pdc_error(rux->core, errnum, p1, p2, nullptr, nullptr);
    unwind();
}

// Only logs and then returns, so a caller can note the limit and carry on; rux_fail_limit is the
// variant that stops.
void rux_limit_hit(rux_context *rux, const char *limit, long long value)
{
    kiv_pdc_logg_cond(rux->core, 1, trc_rux, "\tlimit '%s' exceeded by value %lld\n", limit, value);
}

const char *rux_limit_text(rux_context *rux, const char *limit)
{
    return kiv_pdc_errprintf(rux->core, "limit '%s' exceeded", limit);
}

// For a limit named "depth" and value 70 the message ends "(limit 'depth' exceeded by 70)": the
// value itself is shown, not the excess.
void rux_fail_limit(rux_context *rux, const char *limit, long long value)
{
    // Logged first because rux_fail does not return.
    rux_limit_hit(rux, limit, value);
    // Two kiv_pdc_errprintf results are alive here when kiv_rux_error makes a third for the
    // offset, so this relies on a later call leaving earlier results intact.
    rux_fail(rux, 4302, rux_limit_text(rux, limit), kiv_pdc_errprintf(rux->core, "by %lld", value));
}
