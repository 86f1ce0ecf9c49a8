/*
 * Holds the PDF reader's error table, turns error numbers into raised or stored core errors, and
 * reads which PDF standards a document claims. The raising functions end in the core's
 * kiv_pdc_error; the rux_fail_* forms add a throw after it, so control never comes back to their
 * caller. The identification functions share one XMP packet, kept by the source and parsed again
 * when another check level is asked for. Apart from running out of memory, errors met while
 * reading metadata or the information dictionary are cleared, and the document then counts as
 * making no claim.
 */
#include "pi_utils.h"

#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_xmp.h"
#include "pi_istream.h"
#include "pi_xref.h"

#include <cstring>
#include <string>

// Each entry starts with its parameter count, which equals the highest $n in its text, then the
// number and the message; numbers ascend. kiv_rux_error puts the file name in $1 and the offset in
// $2, so only messages worded that way suit it. Texts such as 4324, where $1 is an object, or
// 4100, where $1 is a page number, need a call that passes its own parameters. Keep count and text
// in step when editing an entry.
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

// The table has no end mark, so its length must come from here. The extern declarations in the
// header give both constants external linkage, which a const at namespace scope would otherwise
// lack.
const int kiv_rux_errors_count = sizeof kiv_rux_errors / sizeof kiv_rux_errors[0];

namespace
{

// Throws after a raise that returned: used only where no error can be on its way.
[[noreturn]] void unwind() { throw pdc_exception{}; }

} // namespace

// The caller supplies only $3 and $4, since $1 and $2 are filled in here. Like kiv_pdc_error it
// can return, so code after a call must cope with that or use rux_fail.
void kiv_rux_error(rux_context *rux, int errnum, const char *p3, const char *p4)
{
    // Without a source there is neither name nor position, so the placeholders keep $1 and $2
    // filled and p3 and p4 in their places.
    if (rux->src == nullptr) {
        kiv_pdc_error(rux->core, errnum, "???", "0", p3, p4);
        return;
    }
    // Recovery comes first because the position and the file name are read from the source just
    // after it.
    kiv_rux_src_recover(rux);
    const char *off =
        kiv_pdc_errprintf(rux->core, "0x%08llX", static_cast<long long>(kiv_rux_src_cpos(rux)));
    kiv_pdc_error(rux->core, errnum, kiv_rux_src_fname(rux), off, p3, p4);
}

void kiv_rux_set_errmsg(rux_context *rux, int errnum, const char *p3, const char *p4)
{
    // Unlike kiv_rux_error, this path leaves the source as it is: no recovery is run before the
    // name and position are read.
    if (rux->src == nullptr) {
        kiv_pdc_set_errmsg(rux->core, errnum, "???", "0", p3, p4);
        return;
    }
    // The mask makes the cast to unsigned long give the same text whether that type has 32 or 64
    // bits. An offset of 0x100000010 is stored as 0x00000010.
    const char *off = kiv_pdc_errprintf(
        rux->core, "0x%08lX", static_cast<unsigned long>(kiv_rux_src_cpos(rux) & 0xFFFFFFFF));
    kiv_pdc_set_errmsg(rux->core, errnum, kiv_rux_src_fname(rux), off, p3, p4);
}

void kiv_rux_tokexp(rux_context *rux, int kind)
{
    // An illegal token takes precedence over the expected kind, because its text says more than
    // the name of what was missing. The source is tested first, as the current token can only be
    // asked of an open one.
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
    // A kind without a message of its own is a mistake in the calling code, not in the PDF, so it
    // becomes internal error 1926 carrying the kind's number. A new kind passed to this function
    // needs its own case above.
    default:
        kiv_pdc_error(rux->core, 1926, "pi_utils", kiv_pdc_errprintf(rux->core, "%d", kind),
                      nullptr, nullptr);
        return;
    }
    kiv_rux_error(rux, errnum, nullptr, nullptr);
}

void kiv_rux_unxtok(rux_context *rux)
{
    if (kiv_rux_src_ctok(rux) == rux_tok_eod)
        kiv_rux_error(rux, 4362, nullptr, nullptr);
    else
        kiv_rux_error(rux, 4364, kiv_rux_src_sval(rux), nullptr);
}

// No line end is added, so a caller that wants one puts it in suffix. prefix and suffix may be
// null, but loc is dereferenced at once and must not be.
void kiv_rux_logg_loc(rux_context *rux, const rux_fileloc *loc, const char *prefix,
                      const char *suffix)
{
    kiv_pdc_logg(rux->core, "%sfl_type %d fl_id %d fl_offs 0x%llX%s", prefix ? prefix : "",
                 loc->kind, loc->id, static_cast<unsigned long long>(loc->offset),
                 suffix ? suffix : "");
}

// kiv_rux_error may return, so the throw after it is what keeps the [[noreturn]] promise. The
// other rux_fail_* functions that raise directly follow the same pattern.
void rux_fail(rux_context *rux, int errnum, const char *p3, const char *p4)
{
    kiv_rux_error(rux, errnum, p3, p4);
    unwind();
}

// With unit "xref" and check 7 the message ends in "(xref 7)", so the two together should identify
// one place in the reader.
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

// Error 1926 takes unit and check as its first two parameters, where kiv_rux_error would put file
// name and offset. It therefore goes straight to the core, and the source recovery done there has
// to be repeated here.
void rux_fail_internal(rux_context *rux, const char *unit, int check)
{
    if (rux->src != nullptr)
        kiv_rux_src_recover(rux);
    kiv_pdc_error(rux->core, 1926, unit, kiv_pdc_errprintf(rux->core, "%d", check), nullptr,
                  nullptr);
    unwind();
}

void rux_fail_core(rux_context *rux, int errnum, const char *p1, const char *p2)
{
    if (rux->src != nullptr)
        kiv_rux_src_recover(rux);
    kiv_pdc_error(rux->core, errnum, p1, p2, nullptr, nullptr);
    unwind();
}

// Only logs, and only if the trc_rux class is enabled at level 1; control returns to the caller.
void rux_limit_hit(rux_context *rux, const char *limit, long long value)
{
    kiv_pdc_logg_cond(rux->core, 1, trc_rux, "\tlimit '%s' exceeded by value %lld\n", limit, value);
}

// Limit "depth" with value 65 is raised as 4302 ending in "(limit depth=65)".
void rux_fail_limit(rux_context *rux, const char *limit, long long value)
{
    rux_limit_hit(rux, limit, value);
    rux_fail(rux, 4302, "limit", kiv_pdc_errprintf(rux->core, "%s=%lld", limit, value));
}

// ---- standards identification ------------------------------------------------------------------

namespace
{

// These lists end in null for rux_check_value, whose index also serves to hand the matching
// constant back to the caller. The returned text thus stays valid after the packet or token it was
// compared with is gone.
const char *const valid_pdfx45_ids[] = {"PDF/X-4",  "PDF/X-4p",  "PDF/X-5g",
                                        "PDF/X-5n", "PDF/X-5pg", nullptr};
// Matched against /GTS_PDFXConformance, while the next list is matched against /GTS_PDFXVersion.
// The two keys allow different values, so the lists must not be merged.
const char *const valid_conformance_ids[] = {"PDF/X-1:2001", "PDF/X-1a:2001", nullptr};
const char *const valid_pdfxversion_ids[] = {"PDF/X-1:2001", "PDF/X-1a:2003", "PDF/X-2:2003",
                                             "PDF/X-3:2002", "PDF/X-3:2003",  nullptr};
// Codes start at 1 because 0 is the answer for an absent or unknown identifier.
const pdc_keylist pdfe_ids[] = {{"PDF/E-1", 1}, {"PDF/E-2", 2}, {nullptr, 0}};
const pdc_keylist pdfvt_ids[] = {{"PDF/VT-1", 1}, {"PDF/VT-2", 2}, {nullptr, 0}};

constexpr const char *NS_PDFXID = "http://www.npes.org/pdfx/ns/id/";
constexpr const char *NS_PDFE = "http://www.aiim.org/pdfe/ns/id/";
constexpr const char *NS_PDFUAID = "http://www.aiim.org/pdfua/ns/id/";
constexpr const char *NS_PDFVTID = "http://www.npes.org/pdfvt/ns/id/";

// Callback through which the XMP code pulls its data; opaque is the rux_istream given along with
// it. A negative result is passed on as 0 bytes, so the XMP code never sees a negative count.
int read_istream(void *opaque, char *buffer, int size)
{
    int n = kiv_rux_istr_read(static_cast<rux_istream *>(opaque), buffer, size);
    return n < 0 ? 0 : n;
}

// The document's packet, parsed once per check level and kept by the source.
pdc_xmp_packet *document_packet(rux_context *rux, int flag)
{
    // The cache owns the packet, so callers must not delete it. A call with another flag deletes
    // it, which ends the life of pointers obtained earlier.
    rux_xmp_cache &c = rux_src_xmp_cache(rux);
    // The test is on read, not on the packet, so a document without usable metadata is remembered
    // as a null packet and not searched again.
    if (c.read && c.flag == flag)
        return c.packet;
    // The cache is emptied before the new packet is fetched. If the fetch throws, for instance
    // when memory runs out, no deleted packet is left in it and the next call starts afresh.
    kiv_pdc_xmp_delete_packet(c.packet);
    c.packet = nullptr;
    c.read = false;
    c.packet = rux_get_document_xmp_packet(rux, flag);
    c.read = true;
    c.flag = flag;
    return c.packet;
}

// One property of the document's packet as a copy, empty when absent.
template <class F> bool xmp_value(rux_context *rux, int flag, F &&lookup, std::string *out)
{
    pdc_xmp_packet *packet = document_packet(rux, flag);
    if (packet == nullptr)
        return false;
    const char *v = lookup(packet);
    // Absent gives false and leaves out untouched, while a property that is present but empty
    // gives true. Callers report this difference in their return value.
    if (v == nullptr)
        return false;
    out->assign(v);
    return true;
}

// A keyword table lookup that answers 0 for a word not in it.
int keycode_or_zero(const std::string &word, const pdc_keylist *list)
{
    int code = kiv_pdc_get_keycode(word.c_str(), list);
    return code == PDC_KEY_NOTFOUND ? 0 : code;
}

} // namespace

// packet and is live outside the guarded block so that whatever was created before an error can
// still be released after it. A missing /Root/Metadata or a stream that does not open leaves the
// block early with packet still null, which is no error.
pdc_xmp_packet *rux_get_document_xmp_packet(rux_context *rux, int flag)
{
    pdc_core *core = rux->core;
    pdc_xmp_packet *packet = nullptr;
    rux_istream *is = nullptr;
    if (kiv_pdc_try(core, [&] {
            if (!kiv_rux_src_goto_path(rux, "/Root/Metadata"))
                return;
            is = kiv_rux_istr_open(rux, 0);
            if (is == nullptr)
                return;
            packet = kiv_pdc_xmp_create_packet(core, 0, 3, flag, 0, 1);
            kiv_pdc_xmp_add_xmlstream_to_packet(packet, 0x20002, read_istream, is,
                                                "rux_get_document_xmp_packet");
        })) {
        // A packet filled only in part is dropped, so callers get either a completely read one or
        // null.
        kiv_pdc_xmp_delete_packet(packet);
        packet = nullptr;
        if (kiv_pdc_get_errnum(core) == 1000) {
            // unreadable metadata counts as none, but running out of memory goes on
            kiv_rux_istr_close(is);
            kiv_pdc_rethrow(core);
            return nullptr;
        }
        // Clears the stored error, so that later code does not take the ignored failure for one of
        // its own.
        kiv_pdc_init_errnum(core);
    }
    kiv_rux_istr_close(is);
    return packet;
}

int rux_check_value(const char *value, const char *const *list)
{
    if (value == nullptr)
        return -1;
    for (int i = 0; list[i] != nullptr; ++i)
        if (strcmp(value, list[i]) == 0)
            return i;
    return -1;
}

// The result is kept apart from the packet and without its flag, so flag has an effect only in the
// call that fills the cache. Only the first character of part and of conformance is examined.
void kiv_rux_src_get_pdfa(rux_context *rux, int *code, int flag)
{
    int &cache = rux_src_pdfa_cache(rux);
    // A negative value means not yet determined. It becomes 0 before any work, so each early or
    // unmatched outcome below counts as no PDF/A.
    if (cache < 0) {
        cache = 0;
        pdc_xmp_packet *packet = document_packet(rux, flag);
        const char *part =
            packet ? kiv_pdc_xmp_get_entry_value(packet, "part", "pdfaid") : nullptr;
        const char *conf =
            packet ? kiv_pdc_xmp_get_entry_value(packet, "conformance", "pdfaid") : nullptr;
        // Both properties are required; a part without a conformance leaves the code at 0.
        if (part != nullptr && conf != nullptr) {
            // Capitals are folded to small letters by adding 32, so "B" and "b" are treated alike.
            int c = conf[0] >= 'A' && conf[0] <= 'Z' ? conf[0] + 32 : conf[0];
            if (part[0] == '1')
                cache = c == 'a' ? 1 : c == 'b' ? 2 : 0;
            else if (part[0] == '2' || part[0] == '3') {
                // Parts 2 and 3 take three codes each, starting at 3 and 6. Part "3" with
                // conformance "U" gives 6 + 2 = 8, PDF/A-3u. Part 1 has no level u, so that pair
                // gives 0 above.
                int base = part[0] == '2' ? 3 : 6;
                cache = c == 'a' ? base : c == 'b' ? base + 1 : c == 'u' ? base + 2 : 0;
            }
        }
    }
    *code = cache;
}

// The XMP property is tried first and settles the matter only if its value is in the PDF/X-4 and
// X-5 list. Any other value falls through to the information dictionary.
void kiv_rux_src_get_pdfx(rux_context *rux, const char **text, int flag)
{
    std::string v;
    if (xmp_value(
            rux, flag,
            [](pdc_xmp_packet *p) {
                return kiv_pdc_xmp_get_uniq_node_value(p, nullptr, "GTS_PDFXVersion", NS_PDFXID);
            },
            &v)) {
        int i = rux_check_value(v.c_str(), valid_pdfx45_ids);
        if (i >= 0) {
            *text = valid_pdfx45_ids[i];
            return;
        }
    }
    // the information dictionary of older PDF/X documents
    static const struct {
        const char *path;
        const char *const *ids;
    } info_keys[] = {{"/Info/GTS_PDFXConformance", valid_conformance_ids},
                     {"/Info/GTS_PDFXVersion", valid_pdfxversion_ids}};
    // Order matters: the conformance key is the more specific one. A file with version
    // "PDF/X-1:2001" and conformance "PDF/X-1a:2001" is reported as the latter.
    for (const auto &k : info_keys) {
        int i = -1;
        // Each key has its own guard, so an error while reading the first does not keep the second
        // from being tried. Going to the path moves the source's current token.
        if (kiv_pdc_try(rux->core, [&] {
                if (kiv_rux_src_goto_path(rux, k.path) && kiv_rux_src_ctok(rux) == rux_tok_string) {
                    int len = 0;
                    i = rux_check_value(kiv_rux_src_sval_native(rux, &len), k.ids);
                }
            })) {
            // Running out of memory is passed on, as in rux_get_document_xmp_packet; other errors
            // are cleared and count as no match.
            if (kiv_pdc_get_errnum(rux->core) == 1000)
                kiv_pdc_rethrow(rux->core);
            kiv_pdc_init_errnum(rux->core);
        }
        if (i >= 0) {
            *text = k.ids[i];
            return;
        }
    }
    *text = "none";
}

// The return value tells whether the property exists, number whether its value is known. "PDF/E-2"
// gives 1 with number 2, an unlisted value 1 with number 0, and a missing property 0 with number
// 0.
int kiv_rux_src_get_pdfe(rux_context *rux, int *number, int flag)
{
    std::string v;
    bool present = xmp_value(
        rux, flag,
        [](pdc_xmp_packet *p) {
            return kiv_pdc_xmp_get_uniq_node_value(p, nullptr, "ISO_PDFEVersion", NS_PDFE);
        },
        &v);
    *number = present ? keycode_or_zero(v, pdfe_ids) : 0;
    return present;
}

// The value must be exactly "1"; a part of "2" returns 1 but sets number to 0.
int kiv_rux_src_get_pdfua(rux_context *rux, int *number, int flag)
{
    std::string v;
    bool present = xmp_value(
        rux, flag,
        [](pdc_xmp_packet *p) {
            return kiv_pdc_xmp_get_uniq_node_value(p, nullptr, "part", NS_PDFUAID);
        },
        &v);
    *number = present && v == "1" ? 1 : 0;
    return present;
}

// Works as kiv_rux_src_get_pdfe does, with its own property and table: "PDF/VT-1" gives number 1,
// and an unlisted value still counts as present.
int kiv_rux_src_get_pdfvt(rux_context *rux, int *number, int flag)
{
    std::string v;
    bool present = xmp_value(
        rux, flag,
        [](pdc_xmp_packet *p) {
            return kiv_pdc_xmp_get_uniq_node_value(p, nullptr, "GTS_PDFVTVersion", NS_PDFVTID);
        },
        &v);
    *number = present ? keycode_or_zero(v, pdfvt_ids) : 0;
    return present;
}
