// The standard security handler: the Encrypt dictionary, authentication, and the decryption of
// strings and streams installed into the source.
#include "pi_security.h"

#include "pc_crypt.h"
#include "pc_damage.h"
#include "pc_logging.h"
#include "pi_limits.h"
#include "pi_names.h"
#include "pi_nav.h"
#include "pi_source_impl.h"
#include "pi_xref.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{

constexpr const char *UNIT = "pi_security";

} // namespace

void rux_sec_decrypt_string_token(rux_context *rux)
{
    rux_source *s = rux->src;
    if (kiv_rux_xref_get_type(rux, s->curr_id, -1) != 1)
        rux_fail_format(rux, UNIT, 3);
    std::string &t = s->text();
    if (t.empty())
        return;
    int gen = kiv_rux_xref_get_gen(rux, s->curr_id);
    int64_t n = s->crypt.decrypt_string(s->crypt.opaque, s->curr_id, gen,
                                        reinterpret_cast<unsigned char *>(t.data()),
                                        static_cast<int64_t>(t.size()));
    t.resize(static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(t.size()))));
    s->ival = static_cast<int64_t>(t.size());
}

// Strings of object streams were decrypted with their stream; those of the Encrypt dictionary
// and of cross-reference stream dictionaries are never encrypted.
bool rux_sec_strings_decrypted(rux_context *rux)
{
    const rux_source *s = rux->src;
    if (!s->has_crypt || s->nodecrypt || s->crypt.decrypt_string == nullptr ||
        s->input != rux_in_file || s->props.string_method != 2 || s->curr_id == 0 ||
        s->curr_id == s->encrypt_id)
        return false;
    const rux_xref *x = rux->xref;
    return x == nullptr ||
           std::find(x->xs_ids.begin(), x->xs_ids.end(), s->curr_id) == x->xs_ids.end();
}

namespace
{

// Decryption through the standard security handler, installed as the source's crypt hook.
int64_t hook_decrypt_string(void *opaque, int id, int gen, unsigned char *data, int64_t len)
{
    auto *s = static_cast<rux_source *>(opaque);
    if (s->str_ctx == nullptr || s->crypt_in == nullptr || len <= 0)
        return len;
    long used = kiv_pdc_begin_decrypt(s->str_ctx, s->crypt_in, id, gen, data, len);
    if (used <= 0)
        return kiv_pdc_decrypt(s->str_ctx, len, data, data, 1);
    // AES: the initialisation vector leads; the cipher refuses partly overlapping buffers
    std::vector<unsigned char> in(data + std::min<int64_t>(used, len), data + len);
    return kiv_pdc_decrypt(s->str_ctx, static_cast<long>(in.size()), in.data(), data, 1);
}

// A stream's state: a crypt context of its own (streams of forms and contents nest) and what
// its last block needs.
struct stream_state {
    pdc_cryptctx *ctx;
    rux_context *rux;
    int id;
    bool aes;
};

void stream_state_delete(pdc_core *core, stream_state *st)
{
    if (st == nullptr)
        return;
    kiv_pdc_cryptctx_delete(st->ctx);
    kiv_pdc_free(core, st);
}

void *hook_stream_begin(void *opaque, int id, int gen, const unsigned char *first, int64_t len,
                        int64_t *used)
{
    auto *s = static_cast<rux_source *>(opaque);
    pdc_core *core = s->rux->core;
    struct owner {
        pdc_core *core;
        stream_state *st;
        ~owner() { stream_state_delete(core, st); }
    } o{core, static_cast<stream_state *>(
                  kiv_pdc_calloc(core, sizeof(stream_state), "pi_security stream"))};
    if (o.st == nullptr) { // an error is pending already
        *used = 0;
        return nullptr;
    }
    o.st->rux = s->rux;
    o.st->id = id;
    o.st->aes = s->crypt_in->aes != 0;
    o.st->ctx = kiv_pdc_cryptctx_new(core);
    *used = kiv_pdc_begin_decrypt(o.st->ctx, s->crypt_in, id, gen, first, len);
    stream_state *st = o.st;
    o.st = nullptr;
    return st;
}

// The last AES block ends in its padding count (1 to 16). Where damage is repaired a last byte
// outside that range (a writer that left the padding out) keeps every byte that was decrypted,
// with a warning, instead of refusing the stream.
int64_t hook_stream_block(void *state, unsigned char *data, int64_t len, int last)
{
    auto *st = static_cast<stream_state *>(state);
    if (!last || !st->aes || !rux_src_repairs(st->rux))
        return kiv_pdc_decrypt(st->ctx, len, data, data, last);
    const int64_t n = kiv_pdc_decrypt(st->ctx, len, data, data, 0);
    if (n <= 0)
        return n;
    const int pad = data[n - 1];
    if (pad >= 1 && pad <= 16)
        return n - pad;
    kiv_pdc_warning(st->rux->core, 1324, "illegal value for padding", nullptr, nullptr, nullptr);
    kiv_pdc_logg_cond(st->rux->core, 1, trc_warning,
                      "\tobject %d: last AES block without padding count, its %lld bytes kept\n",
                      st->id, static_cast<long long>(n));
    return n;
}

void hook_stream_end(void *state)
{
    auto *st = static_cast<stream_state *>(state);
    stream_state_delete(st->rux->core, st);
}

// Security handlers named by /Filter.
enum handler : int { h_none, h_standard, h_ppklite, h_aps, h_ebx, h_pubsec, h_unknown };

// The values of an Encrypt dictionary as read; byte arrays padded with zeros.
struct encrypt_values {
    int handler = h_none;
    int64_t length = -1;
    bool has_V = false, has_R = false, has_P = false, has_O = false, has_U = false;
    int64_t V = 0, R = 0, P = 0;
    unsigned char O[PDC_CRYPT_MAX_PW]{}, U[PDC_CRYPT_MAX_PW]{};
    unsigned char OE[PDC_CRYPT_UOE_LEN]{}, UE[PDC_CRYPT_UOE_LEN]{};
    unsigned char perms[PDC_CRYPT_PERMS_LEN]{};
    int olen = 0, ulen = 0, oelen = 0, uelen = 0, permslen = 0;
    bool oe_taken = false, ue_taken = false, perms_taken = false;
};

// The current string token: its bytes and length.
std::string_view string_value(rux_context *rux)
{
    if (kiv_rux_src_ctok(rux) != rux_tok_string)
        rux_fail_tokexp(rux, rux_tok_string);
    return {kiv_rux_src_sval(rux), static_cast<size_t>(kiv_rux_src_off_t_val(rux))};
}

int64_t int_value(rux_context *rux)
{
    if (kiv_rux_src_ctok(rux) != rux_tok_int)
        rux_fail_tokexp(rux, rux_tok_int);
    return kiv_rux_src_off_t_val(rux);
}

// Reads the Encrypt dictionary, object num, or the trailer's direct one when num is 0; values
// must be direct.
void read_encrypt_dict(rux_context *rux, int num, encrypt_values &ev, rux_props &pr)
{
    if (num == 0) {
        kiv_rux_src_go_trailer(rux);
        kiv_rux_src_search_dict_raw(rux, "Encrypt");
    } else {
        kiv_rux_src_goto_obj(rux, num);
    }
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail_tokexp(rux, rux_tok_dict_open);
    kiv_rux_src_ntok(rux);
    for (;;) {
        int k = kiv_rux_src_ctok(rux);
        if (k == rux_tok_dict_close)
            break;
        if (k != rux_tok_name)
            rux_fail_tokexp(rux, rux_tok_dict_close);
        const std::string key = kiv_rux_src_sval(rux);
        kiv_rux_src_ntok(rux);
        if (key == "Filter") {
            if (kiv_rux_src_ctok(rux) != rux_tok_name)
                rux_fail_tokexp(rux, rux_tok_name);
            static const struct {
                const char *name;
                int handler;
            } names[] = {{"Standard", h_standard},
                         {"Adobe.PPKLite", h_ppklite},
                         {"Adobe.APS", h_aps},
                         {"EBX_HANDLER", h_ebx},
                         {"Adobe.PubSec", h_pubsec}};
            ev.handler = h_unknown;
            for (const auto &n : names)
                if (strcmp(kiv_rux_src_sval(rux), n.name) == 0)
                    ev.handler = n.handler;
        } else if (key == "Length") {
            ev.length = int_value(rux);
        } else if (key == "O") {
            std::string_view v = string_value(rux);
            ev.has_O = true;
            if (v.size() == 32) {
                memcpy(ev.O, v.data(), 32);
                ev.olen = 32;
            } else if (v.size() >= PDC_CRYPT_MAX_PW) {
                memcpy(ev.O, v.data(), PDC_CRYPT_MAX_PW);
                ev.olen = PDC_CRYPT_MAX_PW;
            } else {
                ev.olen = static_cast<int>(v.size());
            }
        } else if (key == "U") {
            std::string_view v = string_value(rux);
            ev.has_U = true;
            ev.ulen = static_cast<int>(std::min<size_t>(v.size(), PDC_CRYPT_MAX_PW));
            memcpy(ev.U, v.data(), static_cast<size_t>(ev.ulen));
        } else if (key == "OE" || key == "UE") {
            std::string_view v = string_value(rux);
            bool oe = key == "OE";
            (oe ? ev.oelen : ev.uelen) = static_cast<int>(std::min<size_t>(v.size(), 1 << 20));
            if (v.size() == PDC_CRYPT_UOE_LEN) {
                memcpy(oe ? ev.OE : ev.UE, v.data(), PDC_CRYPT_UOE_LEN);
                (oe ? ev.oe_taken : ev.ue_taken) = true;
            }
        } else if (key == "Perms") {
            std::string_view v = string_value(rux);
            ev.permslen = static_cast<int>(std::min<size_t>(v.size(), 1 << 20));
            if (v.size() == PDC_CRYPT_PERMS_LEN) {
                memcpy(ev.perms, v.data(), PDC_CRYPT_PERMS_LEN);
                ev.perms_taken = true;
            }
        } else if (key == "V") {
            ev.V = int_value(rux);
            ev.has_V = true;
        } else if (key == "R") {
            ev.R = int_value(rux);
            ev.has_R = true;
        } else if (key == "P") {
            ev.P = int_value(rux);
            ev.has_P = true;
        } else if (key == "EFF") {
            if (kiv_rux_src_ctok(rux) == rux_tok_name && kiv_rux_src_nameid(rux) == rux_n_StdCF)
                pr.embedded_files = 1;
        } else if (key == "EncryptMetadata") {
            int t = kiv_rux_src_ctok(rux);
            if (t == rux_tok_false)
                pr.plain_metadata = 1;
            else if (t != rux_tok_true)
                rux_fail_format(rux, UNIT, 2);
        } else {
            rux_src_skip_here(rux);
            continue;
        }
        kiv_rux_src_ntok(rux);
    }
}

// A value of /V or /R as an int; values beyond int range match no combination.
int small_int(int64_t v) { return rux_in_range(v, -1000, 1000) ? static_cast<int>(v) : -1; }

// Goes to the entry at path (keys without a leading "/") in the Encrypt dictionary num, or
// the trailer's direct one when num is 0; the rebuild may have found the dictionary without the
// trailer naming it.
int goto_encrypt_path(rux_context *rux, int num, const char *path)
{
    if (num == 0) {
        kiv_rux_src_go_trailer(rux);
        if (!kiv_rux_src_search_dict_raw(rux, "Encrypt"))
            return 0;
    } else {
        kiv_rux_src_goto_obj(rux, num);
    }
    return kiv_rux_src_goto_path(rux, path);
}

// The crypt filter decides: algorithm and methods for V 4 and V 5.
int crypt_filter_algorithm(rux_context *rux, int encrypt_id, int R, rux_props &pr)
{
    if (!goto_encrypt_path(rux, encrypt_id, "CF/StdCF/CFM")) {
        pr.stream_method = pr.string_method = 2;
        return rux_algo_rc4_128_cf;
    }
    if (kiv_rux_src_ctok(rux) != rux_tok_name)
        return rux_algo_unsupported;
    // each method belongs to its revisions: the handler derives keys by the revision
    const char *cfm = kiv_rux_src_sval(rux);
    int algo = rux_algo_unsupported;
    if (strcmp(cfm, "V2") == 0)
        algo = rux_algo_rc4_128_cf;
    else if (strcmp(cfm, "AESV2") == 0 && R == 4)
        algo = rux_algo_aes_128;
    else if (strcmp(cfm, "AESV3") == 0 && R == 5)
        algo = rux_algo_aes_256_r5;
    else if (strcmp(cfm, "AESV3") == 0 && R == 6)
        algo = rux_algo_aes_256_r6;
    static const struct {
        const char *path;
        int rux_props::*method;
    } filters[] = {{"StmF", &rux_props::stream_method}, {"StrF", &rux_props::string_method}};
    for (const auto &f : filters) {
        const char *path = f.path;
        int &method = pr.*f.method;
        if (!goto_encrypt_path(rux, encrypt_id, path))
            continue;
        int id = kiv_rux_src_ctok(rux) == rux_tok_name ? kiv_rux_src_nameid(rux) : -1;
        if (id == rux_n_Identity)
            method = 1;
        else if (id == rux_n_StdCF)
            method = 2;
        else
            algo = rux_algo_unsupported;
    }
    return algo;
}

// The first string of /ID of the trailer at loc, empty when it has none.
std::string id_at(rux_context *rux, const rux_fileloc &loc)
{
    kiv_rux_src_set_loc(rux, &loc);
    if (!kiv_rux_src_search_dict_raw(rux, "ID") || kiv_rux_src_ctok(rux) != rux_tok_arr_open ||
        !kiv_rux_src_search_arr(rux, 0))
        return {};
    kiv_rux_src_deref(rux, nullptr);
    if (kiv_rux_src_ctok(rux) != rux_tok_string)
        return {};
    return {kiv_rux_src_sval(rux), static_cast<size_t>(kiv_rux_src_off_t_val(rux))};
}

// After a rebuild whose trailer has no /ID: the /ID of the nearest other trailer the scan found
// (earlier ones first, an update's base), and that trailer's offset; empty when none has one.
std::string other_trailer_id(rux_context *rux, int64_t *offset)
{
    const rux_xref *x = rux->xref;
    const rux_fileloc chosen = rux->src->props.trailer;
    if (x == nullptr || x->state != rux_table_state::rebuilt)
        return {};
    const auto &tr = x->trailers;
    auto at = std::find_if(tr.begin(), tr.end(), [&](const rux_trailer &t) {
        return t.trailer_loc.offset == chosen.offset && t.trailer_loc.kind == chosen.kind;
    });
    if (at == tr.end())
        return {};
    std::vector<const rux_trailer *> order;
    for (auto it = at; it != tr.begin();)
        order.push_back(&*--it);
    for (auto it = at + 1; it != tr.end(); ++it)
        order.push_back(&*it);
    for (const rux_trailer *t : order) {
        std::string id;
        if (kiv_pdc_try(rux->core, [&] { id = id_at(rux, t->trailer_loc); })) {
            // a damaged trailer only gives no /ID; running out of memory ends the open
            if (kiv_pdc_no_damage(rux->core)) {
                kiv_pdc_rethrow(rux->core);
                throw pdc_exception{};
            }
            kiv_pdc_init_errnum(rux->core);
        }
        if (!id.empty()) {
            *offset = t->trailer_loc.offset;
            return id;
        }
    }
    return {};
}

void store_unsupported(rux_context *rux, const encrypt_values &ev)
{
    pdc_core *core = rux->core;
    kiv_pdc_set_errmsg(core, 4388, kiv_rux_src_fname(rux),
                       kiv_pdc_errprintf(core, "%lld", static_cast<long long>(ev.V)),
                       kiv_pdc_errprintf(core, "%lld", static_cast<long long>(ev.R)), nullptr);
}

} // namespace

// Steps of the Encrypt dictionary: returns false when the encryption is unsupported (4388 is
// then pending) and the open sequence ends.
bool rux_sec_open(rux_context *rux, int encrypt_id, const char *password)
{
    rux_source *s = rux->src;
    rux_props &pr = s->props;
    pdc_core *core = rux->core;
    pr.access = rux_access_none;
    pr.algorithm = rux_algo_unsupported;
    pr.keylength = 40;
    pr.permissions = 0;
    pr.empty_owner = 0;
    pr.empty_user = 0;
    pr.plain_metadata = 0;

    encrypt_values ev;
    read_encrypt_dict(rux, encrypt_id, ev, pr);
    const int V = small_int(ev.V);
    const int R = small_int(ev.R);

    switch (ev.handler) {
    case h_ppklite:
        if (V == 2 || V == 4 || V == 5) {
            pr.unsupported = 1;
            pr.algorithm = V == 2   ? rux_algo_ppklite_v2
                           : V == 4 ? rux_algo_ppklite_v4
                                    : rux_algo_pubsec_v5;
            if (V == 5)
                pr.keylength = 256;
        }
        break;
    case h_pubsec:
        if (V == 5) {
            pr.unsupported = 1;
            pr.algorithm = rux_algo_pubsec_v5;
            pr.keylength = 256;
        }
        break;
    case h_aps:
        pr.unsupported = 1;
        pr.algorithm = rux_algo_aps;
        break;
    case h_ebx:
        pr.unsupported = 1;
        pr.algorithm = rux_algo_ebx;
        break;
    default:
        break;
    }
    if (ev.handler != h_standard || pr.unsupported) {
        store_unsupported(rux, ev);
        return false;
    }
    if (!ev.has_R || !ev.has_O || !ev.has_U || !ev.has_P)
        rux_fail_format(rux, UNIT, 4);

    const bool r56 = V == 5 && (R == 5 || R == 6);
    // revision 2 keys have 40 bits whatever /Length says (writers leave other values there)
    int64_t bits = V == 4 && R == 4   ? 128
                   : r56              ? 256
                   : V == 1 || R == 2 ? 40
                   : ev.length >= 0   ? ev.length
                                      : 40;
    if (bits % 8 != 0)
        rux_fail_format(rux, UNIT, 1);
    bool valid = rux_in_range(bits, 40, 256);
    // revision 6 is held to the sizes of revision 5: the handler reads that many bytes
    if (r56)
        valid = valid && ev.olen == PDC_CRYPT_MAX_PW && ev.ulen == PDC_CRYPT_MAX_PW &&
                ev.oe_taken && ev.ue_taken;
    else
        valid = valid && ev.olen == 32;
    pr.keylength = static_cast<int>(std::clamp<int64_t>(bits, INT32_MIN, INT32_MAX));
    // /P is a 32-bit field; writers that print it unsigned are read alike
    pr.permissions = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(ev.P)));

    int algo = rux_algo_unsupported;
    if (valid) {
        if ((V == 1 && (R == 2 || R == 3)) || (bits == 40 && V == 2 && R == 2))
            algo = rux_algo_rc4_40;
        else if (V == 2 && R == 3)
            algo = rux_algo_rc4_128;
        if (algo != rux_algo_unsupported)
            pr.stream_method = pr.string_method = 2;
        else if ((V == 4 && R == 4) || r56)
            algo = crypt_filter_algorithm(rux, encrypt_id, R, pr);
    }
    pr.algorithm = algo;
    if (algo == rux_algo_unsupported) {
        store_unsupported(rux, ev);
        return false;
    }

    const int n = static_cast<int>(bits / 8);
    const unsigned char *UE = ev.ue_taken ? ev.UE : nullptr;
    const unsigned char *OE = ev.oe_taken ? ev.OE : nullptr;
    const int aes =
        algo == rux_algo_aes_128 || algo == rux_algo_aes_256_r5 || algo == rux_algo_aes_256_r6;
    auto authenticate = [&] {
        const auto *id = reinterpret_cast<const unsigned char *>(s->doc_id.data());
        const int idlen = static_cast<int>(s->doc_id.size());
        pr.empty_owner = kiv_pdc_empty_owner(core, R, n, ev.U, UE, ev.O, OE, pr.permissions, id,
                                             idlen, pr.plain_metadata);
        pr.empty_user = kiv_pdc_empty_user(core, R, n, ev.U, UE, ev.O, pr.permissions, id, idlen,
                                           pr.plain_metadata);
        return kiv_pdc_init_decrypt(
            core, password, R, n, ev.U, UE, ev.O, OE, ev.perms_taken ? ev.perms : nullptr,
            ev.permslen, pr.permissions, id, idlen, pr.plain_metadata, pr.embedded_files, aes);
    };
    pdc_crypt_input *in = authenticate();
    // an update's trailer may leave out the /ID the encryption was made with: after a rebuild
    // that chose such a trailer, the /ID of another trailer is tried (revisions 2 to 4 use it)
    int64_t id_offset = 0;
    if (in == nullptr && R <= 4 && s->doc_id.empty()) {
        s->doc_id = other_trailer_id(rux, &id_offset);
        if (!s->doc_id.empty()) {
            const int empty_owner = pr.empty_owner, empty_user = pr.empty_user;
            in = authenticate();
            if (in != nullptr) {
                kiv_pdc_logg_cond(core, 1, trc_warning,
                                  "\trebuilt trailer has no /ID: the /ID of the trailer at offset "
                                  "0x%08llX taken\n",
                                  static_cast<unsigned long long>(id_offset));
            } else {
                s->doc_id.clear();
                pr.empty_owner = empty_owner;
                pr.empty_user = empty_user;
            }
        } else if (rux->xref != nullptr && rux->xref->state == rux_table_state::rebuilt) {
            pr.id_lost = 1;
            kiv_pdc_logg_cond(
                core, 1, trc_warning,
                "\tthe file's /ID is lost with its trailer: revision %d keys are made "
                "with it, no password can be checked\n",
                R);
        }
    }
    if (in == nullptr) {
        if (!pr.embedded_files)
            return true; // no valid password: only the unencrypted parts can be read
        if (password != nullptr && *password != 0)
            rux_fail_core(rux, 4542, kiv_rux_src_fname(rux), nullptr);
        pr.access = rux_access_master;
        return true;
    }
    s->crypt_in = in;
    if (pr.embedded_files) {
        pr.access = rux_access_attachment;
    } else {
        s->str_ctx = kiv_pdc_cryptctx_new(core);
        pr.access = kiv_pdc_master_access(in) ? rux_access_master : rux_access_user;
    }
    rux_crypt_hook hook{s, hook_decrypt_string, hook_stream_begin, hook_stream_block,
                        hook_stream_end};
    kiv_rux_src_set_crypt(rux, &hook, encrypt_id);
    return true;
}

void *kiv_rux_src_begin_decrypt(rux_context *rux, const unsigned char *data, int64_t len,
                                int64_t *used)
{
    rux_source *s = rux->src;
    *used = 0;
    if (!s->has_crypt || s->crypt.stream_begin == nullptr)
        return nullptr;
    if (s->curr_id == 0 || kiv_rux_xref_get_type(rux, s->curr_id, -1) != 1)
        rux_fail_format(rux, UNIT, 5);
    int gen = kiv_rux_xref_get_gen(rux, s->curr_id);
    return s->crypt.stream_begin(s->crypt.opaque, s->curr_id, gen, data, len, used);
}

int64_t rux_sec_decrypt_block(rux_context *rux, void *state, unsigned char *data, int64_t len,
                              int last)
{
    return rux->src->crypt.stream_block(state, data, len, last);
}

int64_t rux_sec_whole_blocks(rux_context *rux, void *state, int64_t len)
{
    constexpr int64_t block = 16;
    auto *st = static_cast<stream_state *>(state);
    if (st == nullptr || rux->src->crypt.stream_begin != hook_stream_begin || !st->aes ||
        len % block == 0 || !rux_src_repairs(rux))
        return len;
    kiv_pdc_warning(rux->core, 1324, "length of data is not a multiple of the AES block size",
                    nullptr, nullptr, nullptr);
    kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                      "\tobject %d: the %lld bytes after its last whole AES block dropped\n",
                      st->id, static_cast<long long>(len % block));
    return len - len % block;
}

void rux_sec_end_decrypt(rux_context *rux, void *state)
{
    if (state != nullptr && rux->src->crypt.stream_end != nullptr)
        rux->src->crypt.stream_end(state);
}
