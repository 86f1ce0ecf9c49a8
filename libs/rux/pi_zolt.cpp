// zolt: context, simple pseudo objects, zolt ids, path evaluation and the getters.
#include "pc_damage.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_unicode.h"
#include "pi_errors.h"
#include "pi_istream.h"
#include "pi_limits.h"
#include "pi_nav.h"
#include "pi_page.h"
#include "pi_standards.h"
#include "pi_transparency.h"
#include "pi_xref.h"
#include "pi_zolt_int.h"

#include <climits>
#include <cstring>
#include <new>
#include <string_view>

namespace
{

// Indexed by zolt type number from 0 to 8, in kiv_rux_zolt_type_name and for the "type:" prefix,
// so the order has to follow those numbers. zolt_count and zolt_contents have no row and are
// mapped to "number" and "stream" before the lookup.
const char *const type_names[] = {"null",  "boolean", "number", "name",   "string",
                                  "array", "dict",    "stream", "fstream"};

// Indexed by the algorithm number plus one, which leaves row 0 for -1 and for numbers outside the
// table. A new row also needs the upper bound of 12 in get_simple_pso raised.
const char *const algonames[] = {"Unknown encryption",
                                 "No encryption",
                                 "40-bit RC4 (Acrobat 2-4)",
                                 "128-bit RC4 (Acrobat 5)",
                                 "128-bit RC4 (Acrobat 6)",
                                 "128-bit AES (Acrobat 7)",
                                 "Public key on top of 128-bit RC4 (Acrobat 5)",
                                 "Public key on top of 128-bit AES (Acrobat 7)",
                                 "Adobe Policy Server (Acrobat 7)",
                                 "Adobe Digital Editions (EBX)",
                                 "256-bit AES (Acrobat 9)",
                                 "Public key on top of 256-bit AES (Acrobat 9)",
                                 "256-bit AES (Acrobat X)"};

// Indexed directly by the conformance code; standard() checks the range 0 to 8 before it reads a
// row.
const char *const pdfa_names[] = {"none",     "PDF/A-1a:2005", "PDF/A-1b:2005",
                                  "PDF/A-2a", "PDF/A-2b",      "PDF/A-2u",
                                  "PDF/A-3a", "PDF/A-3b",      "PDF/A-3u"};

// put() refuses text that would bring the path to this length, so the longest path has 9999 bytes.
// The same number stands as text in the error raised there, and both must change together.
constexpr int path_max = 10000;
constexpr int read_piece = 10240;

const pdc_keylist convert_keys[] = {{"none", 0}, {"unicode", 1}, {nullptr, 0}};
const pdc_option_def zolt_getstream_options[] = {
    {"keepfilter", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"convert", pdc_keywordlist, 0, 1, 1, 0, 0, convert_keys},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// These values also index the kinds[] names in the mismatch error of zolt_get_obj, so their order
// is fixed by that array.
enum : int { req_number = 0, req_string = 1, req_stream = 2 };
// Bits passed down to zolt_get_obj. sf_raw comes from kiv_rux_zolt_readstream and wins over
// sf_keepfilter, because the raw stream is opened by another call that takes no filter flag.
enum : int { sf_keepfilter = 2, sf_convert = 4, sf_raw = 8 };

const char *mode_name(int mode) { return mode == zolt_mode_full ? "full" : "minimum"; }

// The answer of a row of the simple pseudo objects.
struct simple_row {
    const char *path;
    int type;
    // In minimum mode such a row counts as not found, and dispatch then raises 4520 for it as for
    // the composite objects.
    bool full_only;
};

// Answers 1 when a permission is withheld. Bits are counted from 1: for bit 3 the mask is 1 << 2 =
// 4, so permissions of -4 (low bits 100) give 0 and -8 (low bits 000) give 1. The cast keeps the
// test well defined for negative values.
double bit_clear(const rux_props *p, int bit)
{
    return (static_cast<uint32_t>(p->permissions) & (1u << (bit - 1))) == 0 ? 1 : 0;
}

// Only embedded files encrypted: streams and strings use Identity, /EFF the standard filter.
bool only_attachments(const rux_props *p)
{
    return p->embedded_files != 0 && p->stream_method == 1 && p->string_method == 1;
}

// The standards objects: an error while the conformance is determined leaves "none".
const char *standard(zolt_context *z, const char *which)
{
    const char *answer = "none";
    rux_context *rux = z->rux;
    int code = 0;
    const char *text = nullptr;
    // Determining a standard can raise on a damaged file. The try keeps such an error from failing
    // the whole request, and the answer becomes "none" instead.
    int err = kiv_pdc_try(z->core, [&] {
        if (strcmp(which, "pdfa") == 0) {
            kiv_rux_src_get_pdfa(rux, &code, 1);
            // Guards the index into pdfa_names. It is raised as an internal fault, so the
            // passing-on after the try lets it through instead of turning it into "none".
            if (code < 0 || code > 8)
                rux_fail_internal(rux, ZOLT_UNIT, 1);
            answer = pdfa_names[code];
        } else if (strcmp(which, "pdfe") == 0) {
            kiv_rux_src_get_pdfe(rux, &code, 1);
            answer = code == 1 ? "PDF/E-1" : code == 2 ? "PDF/E-2" : "none";
        } else if (strcmp(which, "pdfua") == 0) {
            kiv_rux_src_get_pdfua(rux, &code, 1);
            answer = code == 1 ? "PDF/UA-1" : "none";
        } else if (strcmp(which, "pdfvt") == 0) {
            kiv_rux_src_get_pdfvt(rux, &code, 1);
            answer = code == 1 ? "PDF/VT-1" : code == 2 ? "PDF/VT-2" : "none";
        } else {
            kiv_rux_src_get_pdfx(rux, &text, 1);
            if (text != nullptr)
                answer = text;
        }
    });
    if (err != 0) {
        // running out of memory, or a fault of the program, is never answered "none"
        kiv_pdc_pass_no_damage(z->core, pdc_passes::internal_too);
        answer = "none";
    }
    return answer;
}

// get_simple_pso: the type of the answer, or -1 when the path names no simple pseudo object.
int get_simple_pso(zolt_context *z, zolt_answer *ans, const char *path)
{
    // Each path here needs its branch in the chain below: a row without one would be answered with
    // the number 0 and no text. The path has to match in full, so "encrypt/length/x" finds
    // nothing.
    static const simple_row rows[] = {
        {"filename", zolt_string, false},
        {"filesize", zolt_number, false},
        {"linearized", zolt_boolean, false},
        {"pdfversion", zolt_number, false},
        {"extensionlevel", zolt_number, false},
        {"fullpdfversion", zolt_number, false},
        {"pdfversionstring", zolt_string, false},
        {"zoltinterface", zolt_number, false},
        {"zoltmode", zolt_number, false},
        {"zoltmodename", zolt_string, false},
        {"tagged", zolt_boolean, true},
        {"encrypt", zolt_dict, false},
        {"encrypt/algorithm", zolt_number, false},
        {"encrypt/attachment", zolt_boolean, false},
        {"encrypt/description", zolt_string, false},
        {"encrypt/length", zolt_number, false},
        {"encrypt/master", zolt_boolean, false},
        {"encrypt/noaccessible", zolt_boolean, false},
        {"encrypt/noannots", zolt_boolean, false},
        {"encrypt/noassemble", zolt_boolean, false},
        {"encrypt/nocopy", zolt_boolean, false},
        {"encrypt/noforms", zolt_boolean, false},
        {"encrypt/nohiresprint", zolt_boolean, false},
        {"encrypt/nomodify", zolt_boolean, false},
        {"encrypt/noprint", zolt_boolean, false},
        {"encrypt/plainmetadata", zolt_boolean, false},
        {"encrypt/user", zolt_boolean, false},
        {"pdfa", zolt_string, true},
        {"pdfe", zolt_string, true},
        {"pdfua", zolt_string, true},
        {"pdfvt", zolt_string, true},
        {"pdfx", zolt_string, true},
        {"major", zolt_number, false},
        {"minor", zolt_number, false},
        {"revision", zolt_number, false},
        {"version", zolt_string, false},
    };
    const rux_props *p = z->props;
    for (const simple_row &r : rows) {
        if (path[0] != r.path[0] || strcmp(path, r.path) != 0)
            continue;
        if (r.full_only && z->mode != zolt_mode_full)
            return -1;
        const std::string_view k = r.path;
        // A branch sets either str or num, and str decides afterwards which of them is the answer.
        // The version number carries its extension level in the last decimal digit: 173 gives
        // pdfversion 17, extensionlevel 3 and fullpdfversion 173.
        double num = 0;
        const char *str = nullptr;
        if (k == "filename")
            str = p->filename != nullptr ? p->filename : "";
        else if (k == "filesize")
            num = static_cast<double>(p->filesize);
        else if (k == "linearized")
            num = p->linearized != 0;
        else if (k == "pdfversion")
            num = p->version / 10;
        else if (k == "extensionlevel")
            num = p->version - 10 * (p->version / 10);
        else if (k == "fullpdfversion")
            num = p->version;
        else if (k == "pdfversionstring") {
            str = kiv_pdc_get_keyword(p->version, pdc_compatibility_keylist);
            if (str == nullptr)
                str = "Unknown PDF version";
        } else if (k == "zoltinterface")
            num = 8;
        else if (k == "zoltmode")
            num = z->mode;
        else if (k == "zoltmodename")
            str = mode_name(z->mode);
        else if (k == "tagged")
            num = p->tagged != 0;
        else if (k == "encrypt")
            num = 0;
        else if (k == "encrypt/algorithm")
            num = p->algorithm;
        else if (k == "encrypt/attachment")
            num = only_attachments(p);
        else if (k == "encrypt/description") {
            // Algorithm 4 gives row 5, "128-bit AES (Acrobat 7)"; -1 gives row 0. Values that fall
            // outside 0 to 12 after the shift also end at row 0.
            int a = p->algorithm + 1;
            str = a < 0 || a > 12 ? algonames[0] : algonames[a];
        } else if (k == "encrypt/length")
            num = p->keylength;
        else if (k == "encrypt/master")
            num = p->empty_owner != 0 || only_attachments(p) ? 0 : 1;
        else if (k == "encrypt/noaccessible")
            num = bit_clear(p, 10);
        else if (k == "encrypt/noannots")
            num = bit_clear(p, 6);
        else if (k == "encrypt/noassemble")
            num = bit_clear(p, 11);
        else if (k == "encrypt/nocopy")
            num = bit_clear(p, 5);
        else if (k == "encrypt/noforms")
            num = bit_clear(p, 9);
        else if (k == "encrypt/nohiresprint")
            num = bit_clear(p, 12);
        else if (k == "encrypt/nomodify")
            num = bit_clear(p, 4);
        else if (k == "encrypt/noprint")
            num = bit_clear(p, 3);
        else if (k == "encrypt/plainmetadata")
            num = p->plain_metadata != 0;
        else if (k == "encrypt/user")
            num = p->empty_user != 0 || only_attachments(p) ? 0 : 1;
        else if (k == "pdfa" || k == "pdfe" || k == "pdfua" || k == "pdfvt" || k == "pdfx")
            str = standard(z, r.path);
        else if (k == "major")
            num = 4;
        else if (k == "minor")
            num = 1;
        else if (k == "revision")
            num = 0;
        else if (k == "version")
            str = "4.1";
        // Marks the answer as complete in itself: zolt_get_obj then takes str and num from it and
        // does not look at the token the source stands on.
        ans->pseudo = 1;
        ans->type = r.type;
        if (str != nullptr) {
            ans->str = str;
            // For a text answer the number is its length in bytes, as for names and strings read
            // from the file.
            ans->num = static_cast<double>(strlen(str));
        } else {
            ans->num = num;
        }
        return r.type;
    }
    return -1;
}

// ---- formatting --------------------------------------------------------------------------------

void put(zolt_context *z, std::string &out, const char *text, size_t n)
{
    // Checked before the append, so a very long %s argument is refused without being copied first.
    if (out.size() + n >= static_cast<size_t>(path_max))
        zolt_fail(z, 4530, "10000");
    out.append(text, n);
}

// Expands a small subset of printf: %d and %s. Any other character after "%" stands for itself and
// takes no argument, so "%%" gives "%". With 3 and "Type", "objects[%d]/%s" becomes
// "objects[3]/Type". A null format gives an empty path, which zolt_get_obj refuses with 4500.
std::string format_path(zolt_context *z, const char *fmt, va_list ap)
{
    std::string out;
    if (fmt == nullptr)
        return out;
    const char *f = fmt;
    // A UTF-8 byte order mark would keep the path from matching a prefix or an object name, so it
    // is dropped here and in front of each %s argument.
    if (strncmp(f, "\xEF\xBB\xBF", 3) == 0)
        f += 3;
    for (; *f != 0; ++f) {
        if (*f != '%') {
            put(z, out, f, 1);
            continue;
        }
        ++f;
        // A lone "%" at the end is kept as text. Leaving the loop here matters, as the ++f of the
        // loop would otherwise step over the closing zero.
        if (*f == 0) {
            put(z, out, "%", 1);
            break;
        }
        if (*f == 'd') {
            // Room for the longest 32-bit value, "-2147483648": 11 characters and the closing
            // zero.
            char num[16];
            int n = snprintf(num, sizeof num, "%d", va_arg(ap, int));
            put(z, out, num, static_cast<size_t>(n));
        } else if (*f == 's') {
            const char *s = va_arg(ap, const char *);
            // A null argument adds nothing to the path, but it has been taken from the list, so
            // the arguments after it still line up.
            if (s != nullptr) {
                if (strncmp(s, "\xEF\xBB\xBF", 3) == 0)
                    s += 3;
                put(z, out, s, strlen(s));
            }
        } else {
            put(z, out, f, 1);
        }
    }
    return out;
}

// ---- ids and element cursors -------------------------------------------------------------------

bool is_pseudo_id(zolt_context *z, int id)
{
    // Pseudo ids follow directly on the object numbers: with first_pseudo 100 and three remembered
    // locations they are 100, 101 and 102. The difference is taken in 64 bits so that it cannot
    // overflow.
    return id >= z->first_pseudo &&
           id - static_cast<int64_t>(z->first_pseudo) < static_cast<int64_t>(z->ids.size());
}

// The cursor of object id at the head of the list, or none.
zolt_cursor *find_cursor(zolt_context *z, int id)
{
    // The four cursors form a ring through their prev and next indexes. Read along next from
    // cursor_head they run from the most to the least recently used, so the head's prev is the one
    // to reuse. A hit is moved to the head.
    for (int i = 0; i < 4; ++i) {
        zolt_cursor &c = z->cursors[i];
        if (c.id != id)
            continue;
        if (i != z->cursor_head) {
            // unlink and put before the old head
            z->cursors[c.prev].next = c.next;
            // With the ring 0,1,2,3, head 0 and a hit on 2, the unlinking leaves 0,1,3 and the
            // relinking gives 2,0,1,3. head.prev must be read after this step: when the hit is the
            // last cursor, head.prev names the hit itself until now.
            z->cursors[c.next].prev = c.prev;
            zolt_cursor &head = z->cursors[z->cursor_head];
            c.next = z->cursor_head;
            c.prev = head.prev;
            z->cursors[head.prev].next = i;
            head.prev = i;
            z->cursor_head = i;
        }
        return &c;
    }
    return nullptr;
}

// Id -1 matches no object number. Moving the head on to the next cursor makes the freed one the
// last of the ring, so it is the first to be reused.
void free_cursor(zolt_context *z, zolt_cursor *c)
{
    c->id = -1;
    if (c == &z->cursors[z->cursor_head])
        z->cursor_head = c->next;
}

// objects[id][m]...: element m of an array object, or entry m of a dictionary object, through
// the cursors, so that rising indexes read each element once.
int element(zolt_context *z, int id, int m, const char *after)
{
    rux_context *rux = z->rux;
    // A hit skips the whole search for the object. On a miss nothing is taken from the ring until
    // the object has proved to be an array or dictionary with something in it.
    zolt_cursor *c = find_cursor(z, id);
    int kind = rux_tok_null;
    if (c == nullptr) {
        if (go_object(z, "", id) == rux_tok_null)
            return rux_tok_null;
        kind = kiv_rux_src_ctok(rux);
        if (kind != rux_tok_arr_open && kind != rux_tok_dict_open) {
            // Other objects have no elements to keep a cursor for. The index is put back in front
            // of the rest, for example "[2]/Type", and left to the general path walk.
            std::string rest = "[";
            rest.append(std::to_string(m)).append("]").append(after);
            return kiv_rux_src_goto_path(rux, rest.c_str()) ? kiv_rux_src_ctok(rux) : rux_tok_null;
        }
        kiv_rux_src_ntok(rux);
        int t = kiv_rux_src_ctok(rux);
        // An empty container is answered before a cursor is taken, so it does not push out one
        // that is still of use.
        if (t == rux_tok_arr_close || (kind == rux_tok_dict_open && kiv_rux_src_end_dict(rux)))
            return rux_tok_null;
        // the least recently used cursor becomes the head
        int lru = z->cursors[z->cursor_head].prev;
        // Because the cursors form a ring, stepping the head back by one makes the last cursor the
        // first, with no link changed: 0,1,2,3 becomes 3,0,1,2.
        z->cursor_head = lru;
        c = &z->cursors[lru];
        c->id = id;
        c->index = 0;
        c->dict = kind == rux_tok_dict_open;
        kiv_rux_src_get_loc(rux, &c->loc);
    }
    // A cursor only runs forward. Standing at 7, a request for 9 skips two elements, while a
    // request for 3 starts again at the object's first element.
    if (c->index > m) {
        go_object(z, "", id);
        kiv_rux_src_ntok(rux);
        c->index = 0;
        kiv_rux_src_get_loc(rux, &c->loc);
    } else {
        kiv_rux_src_set_loc(rux, &c->loc);
    }
    // Taken from the cursor, not from kind: kind is only set when the cursor is new and is still
    // rux_tok_null after a hit.
    const bool dict = c->dict;
    while (true) {
        // a stray token in a key's place is no entry: the entries after it stay
        if (dict)
            rux_src_to_key(rux);
        int t = kiv_rux_src_ctok(rux);
        bool end = dict ? t != rux_tok_name : kiv_rux_src_end_arr(rux) != 0;
        if (end) {
            // A token that is neither a key nor the end of the dictionary is an error, not a
            // missing entry. Only a proper end is answered with null.
            if (dict && !kiv_rux_src_end_dict(rux))
                rux_fail_tokexp(rux, rux_tok_name);
            // The cursor would now stand at the closing token, where no further element can be
            // reached, so it is given back. The next request starts from the object again.
            free_cursor(z, c);
            return rux_tok_null;
        }
        if (c->index == m)
            break;
        if (dict)
            kiv_rux_src_skip_entry(rux);
        else
            rux_src_skip_here(rux);
        ++c->index;
    }
    // Saved before the suffix and the rest of the path move the source away, so the next call
    // resumes at element m itself. For a dictionary this is the place of the key.
    kiv_rux_src_get_loc(rux, &c->loc);
    const char *p = after;
    if (dict) {
        // The source still stands on the key name, which is the answer. A name has no parts, so
        // any text after ".key" gives null.
        if (strncmp(p, ".key", 4) == 0)
            return p[4] == 0 ? rux_tok_name : rux_tok_null;
        if (strncmp(p, ".val", 4) == 0)
            p += 4;
        // From the key to its value. ".val" and no suffix mean the same.
        kiv_rux_src_ntok(rux);
    }
    if (*p == 0) {
        kiv_rux_src_deref(rux, nullptr);
        return kiv_rux_src_ctok(rux);
    }
    if (*p != '/' && *p != '[')
        return rux_tok_null;
    // The element may be a reference, and a path can only be followed inside the object it leads
    // to.
    kiv_rux_src_deref(rux, nullptr);
    if (*p == '/')
        ++p;
    return kiv_rux_src_goto_path(rux, p) ? kiv_rux_src_ctok(rux) : rux_tok_null;
}

// ---- the composite pseudo objects --------------------------------------------------------------

bool starts(const char *p, const char *word, const char **after)
{
    // Tests a prefix, not a whole word: "objectsX" passes as well and is refused later by
    // kiv_zolt_get_idx, which wants "[" there. When the prefix does not fit, *after keeps its
    // value.
    size_t n = strlen(word);
    if (strncmp(p, word, n) != 0)
        return false;
    *after = p + n;
    return true;
}

void objects(zolt_context *z, zolt_answer *ans, const char *p)
{
    if (*p == 0)
        return zolt_composite_alone(z, ans, zolt_array, z->props->n_objects);
    // A second index directly after the first goes through the cursors: "objects[12][3]/Type" is
    // element 3 of object 12 with "/Type" left over. With any other rest, as in
    // "objects[12]/Kids[3]", go_object follows the path and may use its own memo.
    int n = 0;
    p = kiv_zolt_get_idx(z, p, &n, ans->path);
    if (*p == '[') {
        int m = 0;
        p = kiv_zolt_get_idx(z, p, &m, ans->path);
        ans->tok = element(z, n, m, p);
        return;
    }
    ans->tok = go_object(z, p, n);
}

void name_tree(zolt_context *z, zolt_answer *ans, int slot, const char *p)
{
    // Comes before any look at the slot: the count and root used below are read from it after this
    // call.
    zolt_nt_count(z, slot);
    zolt_nt_slot &s = z->trees[slot];
    if (*p == 0)
        return zolt_composite_alone(z, ans, zolt_dict, s.count);
    if (s.count <= 0)
        return;
    rux_context *rux = z->rux;
    const char *rest = nullptr;
    // By key, as in "names/Dests/Intro". The key ends at the next "/" or "[", so an entry whose
    // key holds one of these can only be reached by its index. The copy gives the search a
    // zero-terminated string.
    if (*p == '/') {
        int len = 0;
        const char *end = kiv_zolt_skip_name(p + 1, &len);
        std::string key(p + 1, static_cast<size_t>(len));
        // The search starts where the source stands, so it has to be put on the tree's root, with
        // a reference resolved, first.
        kiv_rux_src_set_loc(rux, &s.root);
        kiv_rux_src_deref(rux, nullptr);
        if (!zolt_nt_search(z, key.c_str()))
            return;
        rest = end;
    } else {
        int i = 0;
        p = kiv_zolt_get_idx(z, p, &i, ans->path);
        if (i >= s.count)
            return;
        // Leaves the source on the key of entry i; get_suffix then either stays there for ".key"
        // or steps on to the value.
        zolt_nt_goto(z, slot, i);
        rest = get_suffix(z, p, ans->path);
        // rest differs from p only when a suffix was written, so this is an explicit ".key". The
        // string is the whole answer, and more path after it leaves the answer as it was.
        if (rest != p && strncmp(p, ".key", 4) == 0 && kiv_rux_src_ctok(rux) == rux_tok_string) {
            // the key string itself
            if (*rest == 0)
                ans->tok = rux_tok_string;
            return;
        }
    }
    int tok = rux_tok_null;
    // Common end of both ways, by key and by index: the source now stands on the entry's value.
    const char *key = kiv_zolt_get_restpath(z, rest, &tok);
    ans->tok = tok;
    if (key != nullptr) {
        ans->tok = rux_tok_null;
        // "destpage" is computed for the Dests tree alone; for every other tree, and for other
        // lower-case names, the null set above stays the answer.
        if (strcmp(nt_psos[slot].name, "names/Dests") == 0 && strcmp(key, "destpage") == 0) {
            kiv_zolt_set_pso_props(ans, zolt_number, get_dest_page2(z));
        }
    }
}

void bookmarks(zolt_context *z, zolt_answer *ans, const char *p)
{
    zolt_bm_count(z);
    if (*p == 0)
        return zolt_composite_alone(z, ans, zolt_array, z->bm_count);
    int i = 0;
    p = kiv_zolt_get_idx(z, p, &i, ans->path);
    if (i >= z->bm_count)
        return;
    // Must come before bm_current and bm_level are used, since they describe the bookmark it has
    // gone to.
    zolt_bm_goto(z, i);
    kiv_rux_src_goto_obj(z->rux, z->bm_current);
    int tok = rux_tok_null;
    const char *key = kiv_zolt_get_restpath(z, p, &tok);
    ans->tok = tok;
    if (key == nullptr)
        return;
    // A lower-case name is a computed property, not a key of the file. The known ones are set
    // below and the others stay null.
    ans->tok = rux_tok_null;
    if (strcmp(key, "level") == 0)
        kiv_zolt_set_pso_props(ans, zolt_number, z->bm_level);
    else if (strcmp(key, "destpage") == 0)
        kiv_zolt_set_pso_props(ans, zolt_number, get_dest_page(z));
}

void fields(zolt_context *z, zolt_answer *ans, const char *p)
{
    // Comes before the list is used: the count, the range check and the entry taken below all read
    // z->fields.
    zolt_ff_make(z);
    if (*p == 0)
        return zolt_composite_alone(z, ans, zolt_array, static_cast<double>(z->fields.size()));
    int i = 0;
    p = kiv_zolt_get_idx(z, p, &i, ans->path);
    if (i >= static_cast<int>(z->fields.size()))
        return;
    const zolt_field &f = z->fields[static_cast<size_t>(i)];
    rux_context *rux = z->rux;
    // "fields[2]" alone, or with a further index, means the field's own object. A "/" leads to the
    // properties below.
    if (*p != '/') {
        kiv_rux_src_goto_obj(rux, f.id);
        int tok = rux_tok_null;
        kiv_zolt_get_restpath(z, p, &tok);
        ans->tok = tok;
        return;
    }
    int len = 0;
    const char *end = kiv_zolt_skip_name(p + 1, &len);
    const char *k = p + 1;
    static const char *const ftnames[] = {"Btn", "Ch", "Sig", "Tx"};
    // For values whose place is recorded in the field entry: the source jumps there instead of
    // looking the key up in the field's own dictionary. An invalid place leaves the answer
    // untouched. What follows the name is walked from the value, so "fields[0]/Opt[1]" gives the
    // second option.
    auto moved = [&](const rux_fileloc &loc) {
        if (!kiv_rux_src_loc_valid(&loc))
            return;
        kiv_rux_src_set_loc(rux, &loc);
        kiv_rux_src_deref(rux, nullptr);
        int tok = rux_tok_null;
        if (kiv_zolt_get_restpath(z, end, &tok) == nullptr)
            ans->tok = tok;
    };
    if (kiv_zolt_check_name(k, len, "FT")) {
        // A negative type means there is none and would be a bad index into ftnames. A name has no
        // parts, so a longer path is not answered either.
        if (f.type >= 0 && *end == 0) {
            ans->pseudo = 1;
            ans->type = zolt_name;
            ans->str = ftnames[f.type];
            ans->num = static_cast<double>(strlen(ans->str));
        }
    } else if (kiv_zolt_check_name(k, len, "Ff")) {
        kiv_zolt_set_pso_props(ans, zolt_number, f.ff);
    } else if (kiv_zolt_check_name(k, len, "Q")) {
        kiv_zolt_set_pso_props(ans, zolt_number, f.q);
    } else if (kiv_zolt_check_name(k, len, "MaxLen")) {
        kiv_zolt_set_pso_props(ans, zolt_number, f.maxlen);
    } else if (kiv_zolt_check_name(k, len, "V")) {
        moved(f.v);
    } else if (kiv_zolt_check_name(k, len, "DV")) {
        moved(f.dv);
    } else if (kiv_zolt_check_name(k, len, "DA")) {
        moved(f.da);
    } else if (kiv_zolt_check_name(k, len, "Opt")) {
        moved(f.opt);
    } else if (kiv_zolt_check_name(k, len, "level")) {
        kiv_zolt_set_pso_props(ans, zolt_number, f.level);
    } else if (kiv_zolt_check_name(k, len, "fullname")) {
        ans->pseudo = 1;
        ans->type = zolt_string;
        // The text is handed out through the ring so that it outlives this call; zolt_get_obj
        // returns the pointer to the caller.
        ans->str = zolt_ring_string(z, zolt_ff_fullname(z, i));
        ans->num = static_cast<double>(strlen(ans->str));
    } else if (*k >= 'a' && *k <= 'z') {
        // Must stand after the two lower-case names that are known, "level" and "fullname", and
        // before the lookup in the file, which is meant for real keys.
        return;
    } else {
        // Any other key is read from the field's own dictionary. k is already past the slash, so
        // the walk starts at the object and not at the trailer.
        kiv_rux_src_goto_obj(rux, f.id);
        ans->tok = zolt_walk(z, k) ? kiv_rux_src_ctok(rux) : rux_tok_null;
    }
}

void articles(zolt_context *z, zolt_answer *ans, const char *p)
{
    zolt_at_make(z);
    if (*p == 0)
        return zolt_composite_alone(z, ans, zolt_array, static_cast<double>(z->articles.size()));
    int i = 0;
    p = kiv_zolt_get_idx(z, p, &i, ans->path);
    if (i >= static_cast<int>(z->articles.size()))
        return;
    const zolt_article &a = z->articles[static_cast<size_t>(i)];
    rux_context *rux = z->rux;
    const char *b = nullptr;
    // "/beads" has to end there or go on with "[". Something like "/beadsX" is treated as an
    // ordinary path into the article's own object.
    if (!starts(p, "/beads", &b) || (*b != 0 && *b != '[')) {
        kiv_rux_src_goto_obj(rux, a.id);
        int tok = rux_tok_null;
        if (kiv_zolt_get_restpath(z, p, &tok) == nullptr)
            ans->tok = tok;
        return;
    }
    if (*b == 0)
        return zolt_composite_alone(z, ans, zolt_array, static_cast<double>(a.beads.size()));
    int j = 0;
    b = kiv_zolt_get_idx(z, b, &j, ans->path);
    if (j >= static_cast<int>(a.beads.size()))
        return;
    const zolt_bead &bead = a.beads[static_cast<size_t>(j)];
    // The source is put on the bead's object so that "articles[0]/beads[2]/R" reads from the file,
    // while ".../destpage" is answered from the page number kept with the bead.
    kiv_rux_src_goto_obj(rux, bead.id);
    int tok = rux_tok_null;
    const char *key = kiv_zolt_get_restpath(z, b, &tok);
    ans->tok = tok;
    if (key != nullptr) {
        ans->tok = rux_tok_null;
        if (strcmp(key, "destpage") == 0)
            kiv_zolt_set_pso_props(ans, zolt_number, bead.page);
    }
}

void dispatch(zolt_context *z, zolt_answer *ans, const char *p)
{
    // The simple objects are tried first because they match whole paths and most of them are
    // allowed in both modes. What is left needs full mode. A path that nothing below knows leaves
    // the answer as zolt_get_obj made it.
    if (get_simple_pso(z, ans, p) >= 0)
        return;
    if (z->mode != zolt_mode_full)
        zolt_fail(z, 4520, ans->path);
    const char *rest = nullptr;
    if (starts(p, "objects", &rest))
        return objects(z, ans, rest);
    if (starts(p, "pages", &rest))
        return zolt_pages(z, ans, rest);
    // No name in nt_psos is the beginning of another, so the order of the tries does not matter.
    // The bare "names" is compared after them, as a whole word.
    for (int i = 0; i < zolt_n_trees; ++i)
        if (starts(p, nt_psos[i].name, &rest))
            return name_tree(z, ans, i, rest);
    if (strcmp(p, "names") == 0)
        return zolt_composite_alone(z, ans, zolt_dict, 0);
    if (starts(p, "bookmarks", &rest))
        return bookmarks(z, ans, rest);
    if (starts(p, "fields", &rest))
        return fields(z, ans, rest);
    if (starts(p, "articles", &rest))
        return articles(z, ans, rest);
    const int kind = kiv_zolt_res_lookup(p);
    if (kind >= 0)
        return kiv_zolt_get_hlres(z, ans, p + strlen(kiv_zolt_res_name(kind)), kind);
    // An ordinary path such as "/Root/Pages/Count". It keeps its leading slash here, which makes
    // the walk start from the trailer.
    if (*p == '/')
        ans->tok = kiv_rux_src_goto_path(z->rux, p) ? kiv_rux_src_ctok(z->rux) : rux_tok_null;
}

// The type of the object the source stands on.
int type_of_token(zolt_context *z)
{
    rux_context *rux = z->rux;
    switch (kiv_rux_src_ctok(rux)) {
    case rux_tok_int:
    case rux_tok_real:
        return zolt_number;
    case rux_tok_string:
        return zolt_string;
    case rux_tok_name:
        return zolt_name;
    case rux_tok_arr_open:
        return zolt_array;
    case rux_tok_false:
    case rux_tok_true:
        return zolt_boolean;
    case rux_tok_null:
        return zolt_null;
    case rux_tok_dict_open: {
        // Telling a dictionary from a stream means reading to its end, so the result is kept by
        // object number. A direct dictionary has no number and is read anew each time.
        const int id = kiv_rux_src_curr_id2(rux);
        if (id >= 0) {
            auto it = z->dict_types.find(id);
            if (it != z->dict_types.end())
                return it->second;
        }
        // The place of the opening token, to which the source must return: callers go on reading
        // the dictionary from there.
        rux_fileloc here;
        kiv_rux_src_get_loc(rux, &here);
        {
            // where damage is repaired, an unreadable token inside is passed over, as a key
            // lookup in the dictionary passes it over
            const bool repairs = rux_src_repairs(rux);
            // Its members are set in order: the call switches leniency to what repair allows and
            // returns the old setting, which the destructor restores even when the skipping
            // raises.
            struct lenient {
                rux_context *rux;
                bool was;
                ~lenient() { rux_src_set_lenient(rux, was); }
            } scope{rux, rux_src_set_lenient(rux, repairs)};
            // The call above may have switched leniency off. A caller that had already switched it
            // on keeps it.
            if (scope.was)
                rux_src_set_lenient(rux, true);
            rux_src_skip_here(rux);
        }
        int t = zolt_dict;
        // After the skip the source stands on the token behind the dictionary, and the stream
        // keyword there is what makes it a stream.
        if (kiv_rux_src_ctok(rux) == rux_tok_stream) {
            // The question whether its filters can be decoded is put with the source back on the
            // dictionary. The answer separates zolt_stream from zolt_fstream.
            kiv_rux_src_set_loc(rux, &here);
            t = kiv_rux_istr_supported(rux) ? zolt_stream : zolt_fstream;
        }
        kiv_rux_src_set_loc(rux, &here);
        if (id >= 0)
            z->dict_types.emplace(id, t);
        return t;
    }
    default:
        // Closing brackets and other tokens that begin no object end here. The call does not
        // return.
        rux_fail_unxtok(rux);
    }
}

// Expects the source on the opening token. [1 2 (a)] counts 3, and << /A 1 /B 2 >> counts 2, as a
// key and its value are one entry. For a stream it is the dictionary that is counted, not the
// data.
int64_t count_entries(zolt_context *z)
{
    rux_context *rux = z->rux;
    int64_t n = 0;
    if (kiv_rux_src_ctok(rux) == rux_tok_arr_open) {
        kiv_rux_src_ntok(rux);
        while (!kiv_rux_src_end_arr(rux)) {
            rux_src_skip_here(rux);
            ++n;
        }
    } else {
        kiv_rux_src_ntok(rux);
        // rux_src_to_key runs before the first entry and after each one, so stray tokens in a
        // key's place are passed over and not counted.
        for (rux_src_to_key(rux); !kiv_rux_src_end_dict(rux); rux_src_to_key(rux)) {
            if (kiv_rux_src_ctok(rux) != rux_tok_name)
                rux_fail_tokexp(rux, rux_tok_name);
            kiv_rux_src_skip_entry(rux);
            ++n;
        }
    }
    return n;
}

// Hands bytes to the reader of kiv_rux_zolt_readstream, up to its maximum; false once past it.
bool reader_put(zolt_context *z, const char *data, int64_t n)
{
    zolt_context::stream_reader &r = z->reader;
    // With a maximum of 100 and 90 bytes handed over, a piece of 20 gives the reader 10 more, sets
    // over and returns false. A piece of exactly 10 fits: over means that there is at least one
    // byte beyond the maximum.
    const int64_t room = r.max - r.got;
    if (n > room) {
        if (room > 0)
            r.put(r.user, data, static_cast<size_t>(room));
        r.got = r.max;
        r.over = true;
        return false;
    }
    if (n > 0)
        r.put(r.user, data, static_cast<size_t>(n));
    r.got += n;
    return true;
}

// Reads an open stream into the context's stream string, within the named limit, or to the
// reader of kiv_rux_zolt_readstream when one is set (then nothing past its maximum is read).
void read_all(zolt_context *z, rux_istream *is, int64_t reserve)
{
    // read_all owns the stream from here on. It is closed on every way out, including the early
    // return of the reader and the raised limit.
    struct closer {
        rux_istream *is;
        ~closer() { kiv_rux_istr_close(is); }
    } c{is};
    z->stream.clear();
    // Noted before the first read, also when a reader takes the data, so that
    // kiv_rux_zolt_read_cut can report on this stream later.
    z->read_cut = kiv_rux_istr_cut(is, &z->cut);
    char buf[read_piece];
    if (z->reader.put != nullptr) {
        // Tells kiv_rux_zolt_readstream that the data has already gone to the reader. Without it
        // an answer could be handed over twice.
        z->reader.read = true;
        // Zero ends the stream, while a negative result is passed over and reading goes on.
        for (int n; (n = kiv_rux_istr_read(is, buf, read_piece)) != 0;)
            if (n > 0 && !reader_put(z, buf, n))
                return;
        return;
    }
    // The length is only a hint taken before decoding. It is held to the limit, so that a huge
    // value cannot cause an allocation the check below would not allow.
    if (reserve > 0)
        z->stream.reserve(static_cast<size_t>(std::min(reserve, rux_limit::zolt_stream)));
    for (int n; (n = kiv_rux_istr_read(is, buf, read_piece)) != 0;) {
        if (n < 0)
            continue;
        // Checked before the append, so the string never grows past the limit.
        if (static_cast<int64_t>(z->stream.size()) + n > rux_limit::zolt_stream) {
            // Computed before the string is emptied, as the error message needs the size that was
            // reached. The memory is then released before the error is raised.
            const long long size = static_cast<long long>(z->stream.size()) + n;
            z->stream.clear();
            z->stream.shrink_to_fit();
            rux_fail_limit(z->rux, "zolt_stream", size);
        }
        z->stream.append(buf, static_cast<size_t>(n));
    }
}

// Behind all getters. The path is expanded and its prefix cut off; dispatch then either fills in a
// pseudo answer or leaves the source standing on the object. From this the type is found, and
// either the prefix is answered or the type is checked against the request and the value fetched.
// Errors leave by exception, so a normal return means an answer.
void zolt_get_obj(zolt_context *z, int request, double *num, const char **str, int64_t *len,
                  int flags, const char *fmt, va_list ap)
{
    std::string path = format_path(z, fmt, ap);
    kiv_pdc_logg_cond(z->core, 2, trc_zolt, "(\"%s\")\n", path.c_str());
    if (path.empty())
        zolt_fail(z, 4500);
    zolt_answer ans;
    // The position plus one becomes ans.prefix, so the order must follow the zp_ values, with
    // zp_none for no match. One prefix is cut off at most.
    static const char *const prefixes[] = {"length:", "objectid:", "zoltid:", "type:"};
    const char *p = path.c_str();
    for (int i = 0; i < 4; ++i) {
        size_t n = strlen(prefixes[i]);
        if (strncmp(p, prefixes[i], n) == 0) {
            ans.prefix = i + 1;
            p += n;
            break;
        }
    }
    if (ans.prefix != zp_none) {
        if (request == req_stream)
            zolt_fail(z, 4516, path.c_str());
        if (*p == 0)
            zolt_fail(z, 4502, path.c_str());
    }
    // Points into the local string behind the prefix. Error texts are cut from it and
    // kiv_zolt_get_idx subtracts pointers against it, so it has to be the same buffer as p and
    // must not be kept after this call.
    ans.path = p;
    dispatch(z, &ans, p);
    rux_context *rux = z->rux;

    int type = ans.type;
    // No type from dispatch means the answer is an object of the file, and the source stands on it
    // unless the token is null.
    if (type < 0) {
        if (ans.tok == rux_tok_null)
            type = zolt_null;
        else
            type = type_of_token(z);
        // Null is an error only for a plain request. With a prefix it has an answer: -1 for
        // "objectid:" and "zoltid:", 0 for "length:" and "null" for "type:". That lets a caller
        // test whether a path exists.
        if (type == zolt_null && ans.prefix == zp_none)
            zolt_fail(z, 4506, p);
    }
    *num = 0;
    *str = nullptr;
    *len = 0;
    switch (ans.prefix) {
    case zp_length:
        if (request == req_string)
            zolt_fail(z, 4512, "number", path.c_str(), "string");
        // Among pseudo objects only a bare composite has a length: zolt_composite_alone has turned
        // its type into zolt_count. "length:fields" gives the number of fields, "length:filename"
        // gives 0.
        if (ans.pseudo)
            *num = type == zolt_count ? ans.num : 0;
        else if (type == zolt_array || type == zolt_dict || type == zolt_stream ||
                 type == zolt_fstream)
            *num = static_cast<double>(count_entries(z));
        return;
    case zp_objectid:
        if (request == req_string)
            zolt_fail(z, 4512, "number", path.c_str(), "string");
        if (ans.pseudo)
            zolt_fail(z, 4526, "objectid:", p);
        *num = type == zolt_null ? -1 : kiv_rux_src_curr_id(rux);
        return;
    case zp_zoltid:
        if (request == req_string)
            zolt_fail(z, 4512, "number", path.c_str(), "string");
        if (ans.pseudo)
            zolt_fail(z, 4526, "zoltid:", p);
        if (type == zolt_null) {
            *num = -1;
            return;
        }
        // Relies on array, dict, stream and fstream being numbered one after the other. Simple
        // values get no id.
        if (type < zolt_array || type > zolt_fstream)
            zolt_fail(z, 4528, p);
        *num = kiv_rux_zolt_getid(z);
        return;
    case zp_type: {
        // The two inner types are shown as the public ones they behave like. Number and name are
        // both filled in, so "type:" can be asked for through either getter.
        int t = type == zolt_contents ? zolt_stream : type == zolt_count ? zolt_number : type;
        *num = t;
        *str = type_names[t];
        return;
    }
    default:
        break;
    }

    // What each request accepts: booleans serve as number and as string, strings as string and as
    // stream, names as string only. Nothing is converted beyond that; a number asked for as a
    // string raises 4512.
    const bool ok =
        request == req_number ? (type == zolt_boolean || type == zolt_number || type == zolt_count)
        : request == req_string ? (type == zolt_boolean || type == zolt_name || type == zolt_string)
                                : (type == zolt_string || type == zolt_stream ||
                                   type == zolt_fstream || type == zolt_contents);
    if (!ok) {
        static const char *const kinds[] = {"number", "string", "stream"};
        zolt_fail(z, 4512, kiv_rux_zolt_type_name(type), p, kinds[request]);
    }

    if (ans.pseudo) {
        if (type == zolt_contents) {
            // The answer carries the page counted from 0, while the page lookup counts from 1.
            const rux_page *pg = kiv_rux_get_page(rux, static_cast<int>(ans.num) + 1);
            int unsupported = 0;
            rux_istream *is = pg != nullptr
                                  ? kiv_rux_istr_contents(rux, &pg->contents_loc, &unsupported, 0)
                                  : nullptr;
            // Emptied here as well because a page without contents never reaches read_all. Its
            // answer is then length 0 and no data, not what an earlier request left.
            z->stream.clear();
            if (is != nullptr)
                read_all(z, is, 0);
            *len = static_cast<int64_t>(z->stream.size());
            *num = static_cast<double>(*len);
            *str = *len > 0 ? z->stream.data() : nullptr;
            return;
        }
        *num = ans.num;
        *str = ans.str;
        if (type == zolt_boolean)
            *str = ans.num == 0 ? "false" : "true";
        *len = ans.str != nullptr ? static_cast<int64_t>(strlen(ans.str)) : 0;
        return;
    }

    switch (type) {
    case zolt_number:
        *num = kiv_rux_src_ctok(rux) == rux_tok_int
                   ? static_cast<double>(kiv_rux_src_off_t_val(rux))
                   : kiv_rux_src_rval(rux);
        return;
    case zolt_boolean:
        *num = kiv_rux_src_ctok(rux) == rux_tok_true ? 1 : 0;
        *str = *num == 0 ? "false" : "true";
        return;
    case zolt_name:
    case zolt_string: {
        // A stream request gets the string's bytes as they stand in the token, so the length must
        // be used and not the first zero byte. A string request, or one with convert, goes through
        // the native text and the ring below.
        if (request == req_stream && !(flags & sf_convert)) {
            // the token's own bytes, zero bytes included
            z->stream.assign(kiv_rux_src_sval(rux), static_cast<size_t>(rux_src_text_len(rux)));
            *str = z->stream.c_str();
            *len = static_cast<int64_t>(z->stream.size());
            *num = static_cast<double>(*len);
            return;
        }
        int n = 0;
        const char *text = kiv_rux_src_sval_native(rux, &n);
        *str = zolt_ring_string(z, std::string_view(text, static_cast<size_t>(n)));
        *len = n;
        *num = n;
        return;
    }
    case zolt_stream:
    case zolt_fstream: {
        // Emptied first, since the open may give no stream and the length is taken from this
        // string in any case.
        z->stream.clear();
        if (kiv_pdc_logg_is_enabled(z->core, 2, trc_rux))
            kiv_pdc_logg(z->core, "\tzolt reading stream %d\n", kiv_rux_src_curr_id(rux));
        // Partial opening leaves filters that cannot be decoded on the data, which is how a
        // zolt_fstream is still readable.
        rux_istream *is =
            (flags & sf_raw) != 0
                ? kiv_rux_istr_native(rux)
                : kiv_rux_istr_open(rux, rux_istr_partial | ((flags & sf_keepfilter) ? 4 : 0));
        if (is != nullptr) {
            int raw = kiv_rux_istr_length(is);
            read_all(z, is, raw > 0 ? raw : 0);
        }
        // The converted text replaces the data in the context's string, so the result has the same
        // owner and lifetime with or without conversion. The closing zero is part of the reported
        // length: five bytes of text give 6.
        if (flags & sf_convert) {
            int n = 0;
            char *u = kiv_pdc_get_pdfstring(z->core, z->stream.data(),
                                            static_cast<int>(z->stream.size()), pdc_utf8, 0, &n);
            // Frees the converted text even when the assignment below runs out of memory.
            struct owner {
                pdc_core *core;
                char *p;
                ~owner() { kiv_pdc_free(core, p); }
            } o{z->core, u};
            z->stream.assign(u != nullptr ? u : "", static_cast<size_t>(u != nullptr ? n : 0));
            z->stream.push_back('\0');
        }
        *len = static_cast<int64_t>(z->stream.size());
        *num = static_cast<double>(*len);
        *str = *len > 0 ? z->stream.data() : nullptr;
        return;
    }
    default:
        return;
    }
}

} // namespace

// The position of a row is also its slot in z->trees, so the order must not change apart from that
// array. The first text is what dispatch matches, the second is the tree's path in the file.
const zolt_nt_pso nt_psos[zolt_n_trees] = {
    {"names/AP", "/Root/Names/AP"},
    {"names/AlternatePresentations", "/Root/Names/AlternatePresentations"},
    {"names/Dests", "/Root/Names/Dests"},
    {"names/EmbeddedFiles", "/Root/Names/EmbeddedFiles"},
    {"names/IDS", "/Root/Names/IDS"},
    {"names/JavaScript", "/Root/Names/JavaScript"},
    {"names/Pages", "/Root/Names/Pages"},
    {"names/Renditions", "/Root/Names/Renditions"},
    {"names/Templates", "/Root/Names/Templates"},
    {"names/URLS", "/Root/Names/URLS"},
};

// Does not return. Callers depend on it: get_suffix ends with this call, and the cases in
// zolt_composite_alone have no break after it.
void zolt_fail(zolt_context *z, int errnum, const char *p1, const char *p2, const char *p3)
{
    kiv_pdc_error(z->core, errnum, p1, p2, p3, nullptr);
    throw pdc_exception{};
}

// For a composite named without an index. It has no value of its own, so "fields" raises 4508,
// while "length:fields" gives the count and "type:fields" gives array. It has no object behind it
// either, so "objectid:" and "zoltid:" raise 4526.
void zolt_composite_alone(zolt_context *z, zolt_answer *ans, int type, double count)
{
    kiv_zolt_set_pso_props(ans, type, count);
    switch (ans->prefix) {
    case zp_none:
        zolt_fail(z, 4508, ans->path);
    case zp_length:
        ans->type = zolt_count;
        return;
    case zp_objectid:
        zolt_fail(z, 4526, "objectid:", ans->path);
    case zp_zoltid:
        zolt_fail(z, 4526, "zoltid:", ans->path);
    default:
        return;
    }
}

void kiv_zolt_set_pso_props(zolt_answer *ans, int type, double num)
{
    ans->pseudo = 1;
    ans->type = type;
    ans->num = num;
}

// The returned pointer belongs to a buffer of the context's ring. The caller must not free it, and
// later requests may write into the same buffer, so text needed for longer has to be copied.
const char *zolt_ring_string(zolt_context *z, std::string_view text)
{
    pdc_bs *bs = kiv_pdc_bsrb_next(z->ring);
    kiv_pdc_bs_write(bs, text.data(), text.size());
    return kiv_pdc_bs_get_cptr(bs);
}

const char *kiv_rux_zolt_type_name(int type)
{
    if (type == zolt_contents)
        return "stream";
    if (type == zolt_count)
        return "number";
    return type >= 0 && type <= 8 ? type_names[type] : "null";
}

// ---- path pieces -------------------------------------------------------------------------------

const char *kiv_zolt_get_idx(zolt_context *z, const char *p, int *index, const char *path)
{
    // path must be the string p points into: the difference gives the part read so far, which the
    // error names. For "fields/x" that is "fields".
    if (*p != '[') {
        std::string upto(path, static_cast<size_t>(p - path));
        zolt_fail(z, 4508, upto.c_str());
    }
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    const char *digits = p;
    int64_t n = 0;
    bool overflow = false;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p++ - '0');
        // Held at INT_MAX so that further digits cannot overflow n either. The digits are still
        // read to their end, and the flag makes the index fail: 2147483647 is accepted, 2147483648
        // raises 4504.
        if (n > INT_MAX) {
            overflow = true;
            n = INT_MAX;
        }
    }
    if (p == digits || *p != ']' || overflow)
        zolt_fail(z, 4504, path);
    // Reached only by a well-formed index, so "[-x]" raises 4504 and "[-2]" raises 4532. The sign
    // decides, not the value: "[-0]" is refused too.
    if (negative) {
        std::string num = "-" + std::string(digits, static_cast<size_t>(p - digits));
        zolt_fail(z, 4532, num.c_str(), path);
    }
    *index = static_cast<int>(n);
    return p + 1;
}

// A "." does not end the name, so a suffix like ".key" would be part of it. The length is
// optional, the returned pointer stands on the "/", the "[" or the closing zero.
const char *kiv_zolt_skip_name(const char *p, int *length)
{
    const char *e = p;
    while (*e != 0 && *e != '/' && *e != '[')
        ++e;
    if (length != nullptr)
        *length = static_cast<int>(e - p);
    return e;
}

// The name lies inside a longer path and is not zero-terminated. Comparing the length first keeps
// "F" or "FTx" from passing for "FT".
bool kiv_zolt_check_name(const char *p, int length, const char *name)
{
    return static_cast<size_t>(length) == strlen(name) &&
           strncmp(p, name, static_cast<size_t>(length)) == 0;
}

bool zolt_walk(zolt_context *z, const char *keypath)
{
    // a leading "/" would start from the trailer
    if (*keypath == '/')
        ++keypath;
    return kiv_rux_src_goto_path(z->rux, keypath) != 0;
}

// Has two kinds of result. A returned pointer names a lower-case property such as "destpage",
// which the caller must answer itself; the source has not moved and *tok is null. A null return
// means the path was followed in the file and *tok holds what was found there.
const char *kiv_zolt_get_restpath(zolt_context *z, const char *p, int *tok)
{
    rux_context *rux = z->rux;
    *tok = rux_tok_null;
    if (*p == 0) {
        kiv_rux_src_deref(rux, nullptr);
        *tok = kiv_rux_src_ctok(rux);
        return nullptr;
    }
    // Only the step directly at p is looked at. A lower-case name deeper in the path is walked
    // like any other key.
    if (*p == '/' && p[1] >= 'a' && p[1] <= 'z')
        return p + 1;
    if (*p != '/' && *p != '[')
        return nullptr;
    kiv_rux_src_deref(rux, nullptr);
    if (zolt_walk(z, p))
        *tok = kiv_rux_src_ctok(rux);
    return nullptr;
}

// Expects the source on the key of a tree entry. Without a suffix it moves to the value, as for
// ".val", but returns p unchanged, by which name_tree knows that none was written. Any other text
// after a "." raises 4514.
const char *get_suffix(zolt_context *z, const char *p, const char *path)
{
    rux_context *rux = z->rux;
    if (*p != '.') {
        kiv_rux_src_ntok(rux);
        kiv_rux_src_deref(rux, nullptr);
        return p;
    }
    if (strncmp(p, ".val", 4) == 0) {
        kiv_rux_src_ntok(rux);
        kiv_rux_src_deref(rux, nullptr);
        return p + 4;
    }
    if (strncmp(p, ".key", 4) == 0) {
        kiv_rux_src_deref(rux, nullptr);
        return p + 4;
    }
    zolt_fail(z, 4514, path);
}

bool zolt_search_dict_n(zolt_context *z, int n)
{
    return kiv_rux_src_dict_entry(z->rux, n, true) != 0;
}

namespace
{

// The array part of a path whose last step is an index into it ("/W[5]": "W", rest "[5]"):
// empty when there is none, or when the path takes a turn that depends on more than where the
// array stands (a signature's Contents, a dictionary entry by number).
std::string_view array_part(const char *path, const char **index)
{
    // Only the last index is split off: "Kids[2]/W[5]" gives "Kids[2]/W" and "[5]". A path that is
    // nothing but one index, such as "[5]", has no array part, and neither has one that goes on
    // after the index.
    const char *open = strrchr(path, '[');
    if (open == nullptr || open == path)
        return {};
    const char *q = open + 1;
    while (*q >= '0' && *q <= '9')
        ++q;
    if (q == open + 1 || *q != ']' || q[1] != 0)
        return {};
    std::string_view part(path, static_cast<size_t>(open - path));
    if (part.find('.') != std::string_view::npos || part.find("Contents") != std::string_view::npos)
        return {};
    *index = open;
    return part;
}

} // namespace

int go_object(zolt_context *z, const char *rest, int id)
{
    rux_context *rux = z->rux;
    rux_xref *x = rux->xref;
    const char *index = nullptr;
    std::string_view part;
    // An array's place is remembered only once the table is complete, because places found before
    // that may still change. Pseudo ids already are places and need no memo. The leading slash is
    // dropped, so that the walk starts at the object.
    if (rux_xref_final(rux) && !is_pseudo_id(z, id) && (*rest == '/' || *rest == '['))
        part = array_part(*rest == '/' ? rest + 1 : rest, &index);
    if (!part.empty()) {
        rux_nav_memos::path_memo *memo = nullptr;
        for (rux_nav_memos::path_memo &m : x->nav.path_pos)
            if (m.id == id && m.path == part)
                memo = &m;
        if (memo == nullptr) {
            if (!kiv_rux_src_goto_obj(rux, id))
                return rux_tok_null;
            if (!kiv_rux_src_goto_path(rux, std::string(part).c_str()))
                return rux_tok_null;
            // An index into a dictionary is followed directly and not remembered, since the memo
            // stands for the opening token of an array.
            if (kiv_rux_src_ctok(rux) != rux_tok_arr_open) // a dictionary's entry by number
                return kiv_rux_src_goto_path(rux, index) ? kiv_rux_src_ctok(rux) : rux_tok_null;
            // The least recently used memo is overwritten, and only after the array has been
            // found. A path that leads nowhere costs no memo.
            memo = &rux_least_recent(x->nav.path_pos);
            memo->id = id;
            memo->path.assign(part);
            kiv_rux_src_get_loc(rux, &memo->array);
        } else {
            kiv_rux_src_set_loc(rux, &memo->array);
        }
        // Stamped on a hit as well as on a new memo, so arrays in steady use are kept when a slot
        // is needed.
        memo->used = ++x->nav.path_clock;
        // The source stands on the array's opening token in both cases, so only the index is left
        // to follow.
        if (!kiv_rux_src_goto_path(rux, index))
            return rux_tok_null;
        return kiv_rux_src_ctok(rux);
    }
    if (is_pseudo_id(z, id)) {
        kiv_rux_src_set_loc(rux, &z->ids[static_cast<size_t>(id - z->first_pseudo)]);
    } else if (!kiv_rux_src_goto_obj(rux, id)) {
        return rux_tok_null;
    }
    if (*rest != 0) {
        // A path inside an object begins with "/", which is dropped, or with "[", which is kept.
        // Anything else directly after the id gives null.
        if (*rest == '/')
            ++rest;
        else if (*rest != '[')
            return rux_tok_null;
        if (!kiv_rux_src_goto_path(rux, rest))
            return rux_tok_null;
    }
    return kiv_rux_src_ctok(rux);
}

// ---- context -----------------------------------------------------------------------------------

zolt_context *kiv_rux_zolt_new(pdc_core *core)
{
    if (core == nullptr)
        return nullptr;
    // The memory comes from the core's allocator and the object is built in place, so it must go
    // through kiv_rux_zolt_delete, which calls the destructor by hand and frees the memory there.
    // A plain delete would not fit.
    void *mem = kiv_pdc_malloc(core, sizeof(zolt_context), "rux_zolt_new");
    auto *z = new (mem) zolt_context{};
    z->core = core;
    // Deletes the half-made context when making the ring raises. It is disarmed by the null
    // pointer just before the return.
    struct undo {
        zolt_context *z;
        ~undo()
        {
            if (z != nullptr)
                kiv_rux_zolt_delete(z);
        }
    } u{z};
    z->ring = kiv_pdc_bsrb_new(core, 10);
    for (int i = 0; i < 4; ++i) {
        // Closes the ring over the four cursors: for cursor 0, prev is 3 and next is 1.
        // find_cursor and element rely on there being no open end.
        z->cursors[i].prev = (i + 3) % 4;
        z->cursors[i].next = (i + 1) % 4;
    }
    u.z = nullptr;
    return z;
}

// Must run before any getter, as paths need the source, the properties and the mode. Pseudo ids
// start at the object count: with 100 objects the first one is 100. Without access to the
// document's content only minimum mode is left.
void kiv_rux_zolt_openrux(zolt_context *z, rux_context *rux)
{
    z->rux = rux;
    z->props = kiv_rux_src_get_props(rux);
    z->first_pseudo = z->props->n_objects;
    z->mode = z->props->access == rux_access_none ? zolt_mode_minimum : zolt_mode_full;
}

void kiv_rux_zolt_delete(zolt_context *z)
{
    if (z == nullptr)
        return;
    // Read before the destructor runs, since it is needed to free the memory the context lies in.
    pdc_core *core = z->core;
    kiv_zolt_rctx_delete(z);
    kiv_pdc_bsrb_delete(z->ring);
    z->~zolt_context();
    kiv_pdc_free(core, z);
}

rux_context *kiv_rux_zolt_rux(zolt_context *z) { return z->rux; }

bool zolt_id_location(const zolt_context *z, int id, rux_fileloc *loc)
{
    if (!is_pseudo_id(const_cast<zolt_context *>(z), id))
        return false;
    *loc = z->ids[static_cast<size_t>(id - z->first_pseudo)];
    return true;
}

zolt_rctx *kiv_zolt_get_rctx(zolt_context *z) { return z->rctx; }

// An indirect object answers with its own number. A direct one has none, so its place is
// remembered under a new pseudo id, which go_object later turns back into that place. Places are
// not compared: asking twice for the same direct object gives two ids.
int kiv_rux_zolt_getid(zolt_context *z)
{
    int id = kiv_rux_src_curr_id2(z->rux);
    if (id != -1)
        return id;
    // Keeps every id within int, as ids are passed around and compared as int.
    if (static_cast<int64_t>(z->first_pseudo) + static_cast<int64_t>(z->ids.size()) >= INT_MAX)
        rux_fail_format(z->rux, ZOLT_UNIT, 3);
    if (z->ids.size() == z->ids.capacity())
        z->ids.reserve(z->ids.size() + 256);
    rux_fileloc loc;
    kiv_rux_src_get_loc(z->rux, &loc);
    z->ids.push_back(loc);
    return z->first_pseudo + static_cast<int>(z->ids.size() - 1);
}

// ---- getters -----------------------------------------------------------------------------------

double kiv_rux_zolt_vgetnum(zolt_context *z, const char *fmt, va_list ap)
{
    kiv_pdc_logg_cond(z->core, 2, trc_zolt, "\tzolt_getnum");
    double num = 0;
    const char *str = nullptr;
    int64_t len = 0;
    zolt_get_obj(z, req_number, &num, &str, &len, 0, fmt, ap);
    kiv_pdc_logg_cond(z->core, 2, trc_zolt, "\t= %g\n", num);
    return num;
}

double kiv_rux_zolt_getnum(zolt_context *z, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Ends the argument list when the getter raises, too. The other variadic getters use the same
    // guard.
    struct end {
        va_list *ap;
        ~end() { va_end(*ap); }
    } e{&ap};
    return kiv_rux_zolt_vgetnum(z, fmt, ap);
}

const char *kiv_rux_zolt_vgetstr(zolt_context *z, const char *fmt, va_list ap)
{
    kiv_pdc_logg_cond(z->core, 2, trc_zolt, "\tzolt_getstr");
    double num = 0;
    const char *str = nullptr;
    int64_t len = 0;
    zolt_get_obj(z, req_string, &num, &str, &len, 0, fmt, ap);
    kiv_pdc_logg_cond(z->core, 2, trc_zolt, "\t= \"%s\"\n", str != nullptr ? str : "");
    return str;
}

const char *kiv_rux_zolt_getstr(zolt_context *z, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    struct end {
        va_list *ap;
        ~end() { va_end(*ap); }
    } e{&ap};
    return kiv_rux_zolt_vgetstr(z, fmt, ap);
}

const char *kiv_rux_zolt_vgetstream(zolt_context *z, int64_t *length, const char *optlist,
                                    const char *fmt, va_list ap)
{
    kiv_pdc_logg_cond(z->core, 2, trc_zolt, "\tzolt_getstream");
    int flags = 0;
    {
        // Parsed before the path is looked at, so a wrong option raises first. The guard releases
        // the list at the end of this block, ahead of the reading.
        pdc_optionlist *list =
            kiv_pdc_parse_optionlist(z->core, optlist, zolt_getstream_options, 1);
        pdc_optionlist_guard g{z->core, list};
        int keep = 0, convert = 0;
        if (kiv_pdc_get_optvalues("keepfilter", list, &keep, nullptr) && keep)
            flags |= sf_keepfilter;
        if (kiv_pdc_get_optvalues("convert", list, &convert, nullptr) && convert == 1)
            flags |= sf_convert;
    }
    double num = 0;
    const char *str = nullptr;
    int64_t len = 0;
    zolt_get_obj(z, req_stream, &num, &str, &len, flags, fmt, ap);
    kiv_pdc_logg_cond(z->core, 2, trc_zolt, "\tlen = %lld\n", static_cast<long long>(len));
    if (length != nullptr)
        *length = len;
    // Empty data is returned as null with length 0, so null does not mean an error. Stream data
    // lies in the context's string and is gone with the next stream request.
    return len > 0 ? str : nullptr;
}

const char *kiv_rux_zolt_getstream(zolt_context *z, int64_t *length, const char *optlist,
                                   const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    struct end {
        va_list *ap;
        ~end() { va_end(*ap); }
    } e{&ap};
    return kiv_rux_zolt_vgetstream(z, length, optlist, fmt, ap);
}

bool kiv_rux_zolt_read_cut(zolt_context *z, rux_cut_stream *cut)
{
    if (!z->read_cut)
        return false;
    *cut = z->cut;
    return true;
}

int64_t kiv_rux_zolt_readstream(zolt_context *z, int64_t max, zolt_read how, zolt_put put,
                                void *user, const char *fmt, ...)
{
    kiv_pdc_logg_cond(z->core, 2, trc_zolt, "\tzolt_readstream (at most %lld bytes)",
                      static_cast<long long>(max));
    va_list ap;
    va_start(ap, fmt);
    // The reader must be taken out again on every way out, also when the request raises: read_all
    // would otherwise send the data of a later kiv_rux_zolt_getstream to this put function.
    struct end {
        zolt_context *z;
        va_list *ap;
        ~end()
        {
            va_end(*ap);
            z->reader = zolt_context::stream_reader{};
        }
    } e{z, &ap};
    z->reader.put = put;
    z->reader.user = user;
    // A negative maximum counts as 0. Then nothing is handed over, and any data at all makes the
    // result -1.
    z->reader.max = std::max<int64_t>(max, 0);
    // Cleared here because a string token never gets to read_all, which is where it is set.
    z->read_cut = false;
    double num = 0;
    const char *str = nullptr;
    int64_t len = 0;
    const int flags = how == zolt_read_raw ? sf_raw : how == zolt_read_stored ? sf_keepfilter : 0;
    zolt_get_obj(z, req_stream, &num, &str, &len, flags, fmt, ap);
    // answers that are not read from a stream (string tokens, page contents come through
    // read_all) are short: handed over as they are
    if (!z->reader.read && str != nullptr && len > 0)
        reader_put(z, str, len);
    // Drops what a string answer left in the context's string; the reader has its own bytes by
    // now.
    z->stream.clear();
    const int64_t got = z->reader.got;
    kiv_pdc_logg_cond(z->core, 2, trc_zolt, "\tlen = %lld%s\n", static_cast<long long>(got),
                      z->reader.over ? " (more not read)" : "");
    // -1 says that there is more data than max, not that nothing came: the first max bytes have
    // been handed over by then. The value is formed before the guard resets the reader.
    return z->reader.over ? -1 : got;
}
