/*
 * Works out which PDF standards a document claims by looking up identification properties in its
 * XMP packet and matching them against fixed tables. The five getters share one parsed packet,
 * which the source keeps and document_packet() makes on first use or when the check level changes.
 * PDF/X also falls back to the information dictionary, which moves the reader's position. Damage
 * met on the way counts as no claim, while errors that are not damage are passed on to the caller.
 */
#include "pi_standards.h"

#include "pc_damage.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_xmp.h"
#include "pi_errors.h"
#include "pi_istream.h"
#include "pi_nav.h"

#include <cstring>
#include <string>

namespace
{

// The null at the end is what stops rux_check_value(), so additions go before it.
const char *const valid_pdfx45_ids[] = {"PDF/X-4",  "PDF/X-4p",  "PDF/X-5g",
                                        "PDF/X-5n", "PDF/X-5pg", nullptr};
const char *const valid_conformance_ids[] = {"PDF/X-1:2001", "PDF/X-1a:2001", nullptr};
const char *const valid_pdfxversion_ids[] = {"PDF/X-1:2001", "PDF/X-1a:2003", "PDF/X-2:2003",
                                             "PDF/X-3:2002", "PDF/X-3:2003",  nullptr};
// Codes start at 1 because 0 is the answer for a word not in the table.
const pdc_keylist pdfe_ids[] = {{"PDF/E-1", 1}, {"PDF/E-2", 2}, {nullptr, 0}};
const pdc_keylist pdfvt_ids[] = {{"PDF/VT-1", 1}, {"PDF/VT-2", 2}, {nullptr, 0}};

constexpr const char *NS_PDFXID = "http://www.npes.org/pdfx/ns/id/";
constexpr const char *NS_PDFE = "http://www.aiim.org/pdfe/ns/id/";
constexpr const char *NS_PDFUAID = "http://www.aiim.org/pdfua/ns/id/";
constexpr const char *NS_PDFVTID = "http://www.npes.org/pdfvt/ns/id/";

// The XMP parser's read procedure: a negative result from the stream is handed on as 0 bytes.
int read_istream(void *opaque, char *buffer, int size)
{
    int n = kiv_rux_istr_read(static_cast<rux_istream *>(opaque), buffer, size);
    return n < 0 ? 0 : n;
}

// The document's packet, parsed once per check level and kept by the source.
pdc_xmp_packet *document_packet(rux_context *rux, int flag)
{
    rux_xmp_cache &c = rux_src_xmp_cache(rux);
    // A null packet is a valid cached answer too: a document without readable metadata is not
    // parsed again at the same check level.
    if (c.read && c.flag == flag)
        return c.packet;
    // Asking with another check level deletes the earlier packet, so pointers into it must not be
    // kept across calls. The cache is emptied before parsing because the parse can raise, and it
    // would otherwise still hold the deleted packet.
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
    if (v == nullptr)
        return false;
    // Copied so that the value does not depend on the packet, which a later call with another flag
    // deletes.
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

pdc_xmp_packet *rux_get_document_xmp_packet(rux_context *rux, int flag)
{
    pdc_core *core = rux->core;
    // Both are declared outside the guarded block so that the cleanup below can reach whatever was
    // made before an error.
    pdc_xmp_packet *packet = nullptr;
    rux_istream *is = nullptr;
    if (kiv_pdc_try(core, [&] {
            if (!kiv_rux_src_goto_path(rux, "/Root/Metadata"))
                return;
            is = kiv_rux_istr_open(rux, 0);
            if (is == nullptr)
                return;
            kiv_pdc_logg_cond(core, 2, trc_rux, "\tparsing document XMP\n");
            packet = kiv_pdc_xmp_create_packet(core, 0, 3, flag, 0, 1);
            kiv_pdc_xmp_add_xmlstream_to_packet(packet, 0x20002, read_istream, is,
                                                "rux_get_document_xmp_packet");
        })) {
        // The error may have come halfway through parsing, so a partly filled packet is dropped
        // before the error is either rethrown or cleared.
        kiv_pdc_xmp_delete_packet(packet);
        packet = nullptr;
        if (kiv_pdc_no_damage(core)) {
            // unreadable metadata counts as none, but running out of memory goes on
            kiv_rux_istr_close(is);
            kiv_pdc_rethrow(core);
            return nullptr;
        }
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

void kiv_rux_src_get_pdfa(rux_context *rux, int *code, int flag)
{
    int &cache = rux_src_pdfa_cache(rux);
    // Only a negative cache leads to a lookup, so a result of 0 is kept as well, and flag has no
    // effect once a code is cached.
    if (cache < 0) {
        cache = 0;
        pdc_xmp_packet *packet = document_packet(rux, flag);
        const char *part = packet ? kiv_pdc_xmp_get_entry_value(packet, "part", "pdfaid") : nullptr;
        const char *conf =
            packet ? kiv_pdc_xmp_get_entry_value(packet, "conformance", "pdfaid") : nullptr;
        if (part != nullptr && conf != nullptr) {
            // Only the first character of each value counts, and the conformance letter may be in
            // either case: 'B' (66) becomes 'b' (98).
            int c = conf[0] >= 'A' && conf[0] <= 'Z' ? conf[0] + 32 : conf[0];
            if (part[0] == '1')
                cache = c == 'a' ? 1 : c == 'b' ? 2 : 0;
            else if (part[0] == '2' || part[0] == '3') {
                // Parts 2 and 3 take three codes each, in the order a, b, u: part 2 with "U" gives
                // 3 + 2 = 5, part 3 with "B" gives 6 + 1 = 7. Another letter gives 0.
                int base = part[0] == '2' ? 3 : 6;
                cache = c == 'a' ? base : c == 'b' ? base + 1 : c == 'u' ? base + 2 : 0;
            }
        }
    }
    *code = cache;
}

void kiv_rux_src_get_pdfx(rux_context *rux, const char **text, int flag)
{
    std::string v;
    if (xmp_value(
            rux, flag,
            [](pdc_xmp_packet *p) {
                return kiv_pdc_xmp_get_uniq_node_value(p, nullptr, "GTS_PDFXVersion", NS_PDFXID);
            },
            &v)) {
        // The answer points into the static table, since v ends with this call. An XMP value
        // outside this table does not end the search; the information dictionary is asked next.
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
    // Order matters: with a conformance of "PDF/X-1a:2001" and a version of "PDF/X-1:2001", the
    // conformance is reported.
    for (const auto &k : info_keys) {
        int i = -1;
        if (kiv_pdc_try(rux->core, [&] {
                if (kiv_rux_src_goto_path(rux, k.path) && kiv_rux_src_ctok(rux) == rux_tok_string) {
                    int len = 0;
                    i = rux_check_value(kiv_rux_src_sval_native(rux, &len), k.ids);
                }
            })) {
            // Passes on an error that is not damage; after damage the pending error is cleared and
            // the next key is still tried.
            kiv_pdc_pass_no_damage(rux->core);
            kiv_pdc_init_errnum(rux->core);
        }
        if (i >= 0) {
            *text = k.ids[i];
            return;
        }
    }
    *text = "none";
}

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
    // The result tells an unknown version from a missing one: a word outside the table gives
    // number 0 but still returns 1.
    return present;
}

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
    // Only the exact text "1" is recognised; a part of "2" gives number 0 and returns 1.
    return present;
}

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
