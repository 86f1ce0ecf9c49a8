// zolt: the pages pseudo object (page keys with the inherited ones, blocks, contents, isempty,
// labels, sizes, annotations, transparency).
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_istream.h"
#include "pi_limits.h"
#include "pi_nav.h"
#include "pi_page.h"
#include "pi_transparency.h"
#include "pi_zolt_int.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

namespace
{

// Answers the part of a path after "pages": the page count, one page, its entries by index or by
// name, and values computed for it. zolt_pages reads the page index, fetches the page record and
// hands the rest of the path to a helper chosen by key. An answer is either a pseudo answer
// written into the record, or a token kind in ans->tok with the source left standing on the value.
// A helper that returns without writing either leaves the initial null token, which is how absent
// entries are answered. All helpers move the same source position, so one needed again is saved
// first.
const char *const units[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
// Entry 0 of each table is empty, so a zero digit adds nothing to the numeral.
const char *const tens[] = {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"};
const char *const hundreds[] = {"", "C", "CC", "CCC", "CD", "D", "DC", "DCC", "DCCC", "CM"};

// t must be 0 to 99, as it indexes both tables directly: 47 gives "XL" + "VII".
std::string tens_units(int64_t t) { return std::string(tens[t / 10]) + units[t % 10]; }

// The inherited keys of a page in their order, then its own.
constexpr int inheritable[] = {rux_pg_CropBox, rux_pg_MediaBox, rux_pg_Resources, rux_pg_Rotate};
// Parallel to inheritable: page_key uses one index for both, so they must keep the same order.
const char *const inheritable_names[] = {"CropBox", "MediaBox", "Resources", "Rotate"};

void number(zolt_answer *ans, double v) { kiv_zolt_set_pso_props(ans, zolt_number, v); }

// The value of an inheritable key from the page record, then the rest walked from it.
void record_value(zolt_context *z, zolt_answer *ans, const rux_page *pg, int key, const char *rest)
{
    rux_context *rux = z->rux;
    if (key == rux_pg_Rotate) {
        // Rotate is a plain number with nothing below it; a longer path stays null.
        if (*rest == 0)
            number(ans, kiv_rux_pg_get_Rotate(pg));
        return;
    }
    const rux_fileloc *loc = key == rux_pg_CropBox    ? &pg->cropbox_loc
                             : key == rux_pg_MediaBox ? &pg->mediabox_loc
                                                      : &pg->resources_loc;
    // The location means something only when the page has the key, so the presence bit is tested
    // before the source moves there.
    if (!(pg->keys & rux_pg_present(key)) || !kiv_rux_src_loc_valid(loc))
        return;
    kiv_rux_src_set_loc(rux, loc);
    kiv_rux_src_deref(rux, nullptr);
    if (kiv_rux_src_ctok(rux) == rux_tok_null)
        return;
    int tok = rux_tok_null;
    // A returned pseudo key has no meaning below these values, so the answer then stays null.
    if (kiv_zolt_get_restpath(z, rest, &tok) == nullptr)
        ans->tok = tok;
}

// pages[n][m]
void page_key(zolt_context *z, zolt_answer *ans, const rux_page *pg, int m, const char *p)
{
    rux_context *rux = z->rux;
    // k counts the inherited keys passed so far. They take the first indices, and the page's own
    // dictionary follows. With CropBox and Resources inherited, m = 0 is CropBox, m = 1 is
    // Resources and m = 2 is the first own key.
    int k = 0;
    for (size_t ki = 0; ki < std::size(inheritable); ++ki) {
        const int key = inheritable[ki];
        if (!(pg->keys & rux_pg_inherited(key)))
            continue;
        if (k++ != m)
            continue;
        // An inherited key is not in the page's own dictionary, so its name comes from the table
        // instead of from a token in the source.
        if (strncmp(p, ".key", 4) == 0) {
            if (p[4] == 0) {
                ans->pseudo = 1;
                ans->type = zolt_name;
                ans->str = inheritable_names[ki];
                // For a string answer num carries the length.
                ans->num = static_cast<double>(strlen(ans->str));
            }
            return;
        }
        if (strncmp(p, ".val", 4) == 0)
            p += 4;
        record_value(z, ans, pg, key, p);
        return;
    }
    kiv_rux_src_goto_obj(rux, pg->id);
    // Here k is the number of inherited keys and m is at least k, since a smaller m would have
    // returned in the loop; the index into the own keys is therefore never negative.
    if (!zolt_search_dict_n(z, m - k))
        return;
    const char *rest = get_suffix(z, p, ans->path);
    // The source still stands on the key itself, so the name token is the answer; anything after
    // ".key" gives null.
    if (rest != p && strncmp(p, ".key", 4) == 0) {
        if (*rest == 0)
            ans->tok = rux_tok_name;
        return;
    }
    int tok = rux_tok_null;
    if (kiv_zolt_get_restpath(z, rest, &tok) == nullptr)
        ans->tok = tok;
}

// Whether the joined contents hold only white space and comments.
double isempty(zolt_context *z, const rux_page *pg)
{
    int unsupported = 0;
    rux_istream *is = kiv_rux_istr_contents(z->rux, &pg->contents_loc, &unsupported, 0);
    // No stream means an empty page, unless the reason is unsupported contents: those can't be
    // inspected and so don't count as empty.
    if (is == nullptr)
        return unsupported ? 0 : 1;
    // Closes the stream on the early return at the first visible byte as well as at the end.
    struct closer {
        rux_istream *is;
        ~closer() { kiv_rux_istr_close(is); }
    } c{is};
    char buf[10240];
    // Kept outside the read loop because a comment may run across the end of one buffer into the
    // next.
    bool comment = false;
    int64_t total = 0;
    for (int n; (n = kiv_rux_istr_read(is, buf, sizeof buf)) != 0;) {
        if (n < 0)
            continue;
        total += n;
        // The limit counts decoded bytes, so a small stream that expands enormously raises instead
        // of being scanned to its end.
        if (total > rux_limit::zolt_stream)
            rux_fail_limit(z->rux, "zolt_stream", static_cast<long long>(total));
        for (int i = 0; i < n; ++i) {
            unsigned char ch = static_cast<unsigned char>(buf[i]);
            if (comment) {
                // Either line end character closes the comment; it is white space itself, so
                // nothing more needs testing.
                comment = ch != '\n' && ch != '\r';
                continue;
            }
            if (ch == '%')
                comment = true;
            else if (!(ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' ||
                       ch == 0))
                return 0;
        }
    }
    return 1;
}

// The block rectangle's coordinate i on the visible page; false when /Rect is not four numbers.
bool block_rect(zolt_context *z, const rux_page *pg, const rux_fileloc &block, double out[4])
{
    rux_context *rux = z->rux;
    kiv_rux_src_set_loc(rux, &block);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open || !kiv_rux_src_search_dict(rux, "Rect") ||
        kiv_rux_src_ctok(rux) != rux_tok_arr_open)
        return false;
    double r[4];
    // Steps from the opening bracket to the first element. Elements after the fourth are not
    // looked at.
    kiv_rux_src_ntok(rux);
    for (double &v : r) {
        int t = kiv_rux_src_ctok(rux);
        if (t == rux_tok_int)
            v = static_cast<double>(kiv_rux_src_off_t_val(rux));
        else if (t == rux_tok_real)
            v = kiv_rux_src_rval(rux);
        else
            return false;
        kiv_rux_src_ntok(rux);
    }
    double m[6];
    kiv_rux_pg_matrix(rux, m, pg, pg->cropbox ? rux_box_crop : rux_box_media);
    auto map = [&](double x, double y, double *ox, double *oy) {
        *ox = m[0] * x + m[2] * y + m[4];
        *oy = m[1] * x + m[3] * y + m[5];
    };
    double x0, y0, x1, y1;
    map(r[0], r[1], &x0, &y0);
    map(r[2], r[3], &x1, &y1);
    // A rotated page can swap which corner is lower or further left, so the corners are sorted
    // after mapping. With the matrix 0 -1 1 0 0 600, the rectangle 10 20 110 70 maps to (20, 590)
    // and (70, 490), giving 20 490 70 590.
    out[0] = std::min(x0, x1);
    out[1] = std::min(y0, y1);
    out[2] = std::max(x0, x1);
    out[3] = std::max(y0, y1);
    return true;
}

void blocks(zolt_context *z, zolt_answer *ans, const rux_page *pg, const char *p)
{
    rux_context *rux = z->rux;
    kiv_rux_src_goto_obj(rux, pg->id);
    if (!kiv_rux_src_goto_path(rux, "PieceInfo/Zarvek/Private/Blocks") ||
        kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        return;
    if (*p == 0) {
        ans->tok = rux_tok_dict_open;
        return;
    }
    const char *rest = nullptr;
    if (*p == '/') {
        int len = 0;
        const char *end = kiv_zolt_skip_name(p + 1, &len);
        // Copied because the path runs on after the key, while the dictionary search takes a
        // terminated string.
        std::string key(p + 1, static_cast<size_t>(len));
        if (!kiv_rux_src_search_dict(rux, key.c_str()))
            return;
        rest = end;
    } else {
        int i = 0;
        p = kiv_zolt_get_idx(z, p, &i, ans->path);
        if (!zolt_search_dict_n(z, i))
            return;
        rest = get_suffix(z, p, ans->path);
        if (rest != p && strncmp(p, ".key", 4) == 0) {
            if (*rest == 0)
                ans->tok = rux_tok_name;
            return;
        }
    }
    // Saved because block_rect moves the source into the block, and both ways below that walk the
    // block must start from its beginning.
    rux_fileloc block;
    kiv_rux_src_get_loc(rux, &block);
    const char *after = nullptr;
    // The test of the next character keeps longer keys that merely begin with "rect" out of this
    // branch.
    if (strncmp(rest, "/rect", 5) == 0 && (rest[5] == 0 || rest[5] == '[')) {
        double r[4];
        if (block_rect(z, pg, block, r)) {
            after = rest + 5;
            if (*after == 0)
                return zolt_composite_alone(z, ans, zolt_array, 4);
            int i = 0;
            after = kiv_zolt_get_idx(z, after, &i, ans->path);
            // An index above 3 or further text after the index leaves the answer null.
            if (i < 4 && *after == 0)
                number(ans, r[i]);
            return;
        }
        // not four numbers: "rect" is an ordinary key
        kiv_rux_src_set_loc(rux, &block);
        ans->tok = zolt_walk(z, rest) ? kiv_rux_src_ctok(rux) : rux_tok_null;
        return;
    }
    kiv_rux_src_set_loc(rux, &block);
    if (*rest == '/') {
        ans->tok = zolt_walk(z, rest) ? kiv_rux_src_ctok(rux) : rux_tok_null;
        return;
    }
    int tok = rux_tok_null;
    kiv_zolt_get_restpath(z, rest, &tok);
    ans->tok = tok;
}

void annots(zolt_context *z, zolt_answer *ans, const rux_page *pg, const char *p)
{
    rux_context *rux = z->rux;
    kiv_rux_src_goto_obj(rux, pg->id);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open || !kiv_rux_src_search_dict(rux, "Annots"))
        return;
    if (*p != '[') {
        int tok = rux_tok_null;
        if (kiv_zolt_get_restpath(z, p, &tok) == nullptr)
            ans->tok = tok;
        return;
    }
    int i = 0;
    p = kiv_zolt_get_idx(z, p, &i, ans->path);
    if (kiv_rux_src_ctok(rux) != rux_tok_arr_open || !kiv_rux_src_search_arr(rux, i))
        return;
    int tok = rux_tok_null;
    const char *key = kiv_zolt_get_restpath(z, p, &tok);
    ans->tok = tok;
    if (key != nullptr) {
        // The token belongs to the annotation, not to the pseudo key, so it is cleared; a key
        // other than "destpage" is then null. A destination that can't be found gives the number
        // -1.
        ans->tok = rux_tok_null;
        if (strcmp(key, "destpage") == 0)
            number(ans, get_dest_page(z));
    }
}

// The resource kind named by the key, or -1.
int resource_kind(const char *k, int len)
{
    const int kind = kiv_zolt_res_lookup(k);
    // The lookup only compares the beginning of the text, so the whole key is checked too;
    // otherwise a longer key starting with a kind word would be taken for a resource.
    return kind >= 0 && kiv_zolt_check_name(k, len, kiv_zolt_res_name(kind)) ? kind : -1;
}

} // namespace

// Thousands become a run of M, and the remainder takes the shortened subtractive forms where one
// applies: 1999 gives "MIM", 1497 gives "MVDII", 949 gives "CMIL". v must not be negative, because
// the run length is converted to an unsigned size; 0 gives an empty string.
std::string zolt_roman(int64_t v)
{
    std::string out(static_cast<size_t>(v / 1000), 'M');
    // The tests from 950 up rely on running from the highest down, while those around 500 need
    // upper bounds because 500 to 949 also reach them.
    const int64_t r = v % 1000;
    if (r == 999)
        out += "IM";
    else if (r >= 995)
        out += std::string("VM") + units[r - 995];
    else if (r >= 990)
        out += std::string("XM") + units[r - 990];
    else if (r >= 950)
        out += "LM" + tens_units(r - 950);
    else if (r == 499)
        out += "ID";
    else if (r >= 495 && r <= 498)
        out += std::string("VD") + units[r - 495];
    else if (r >= 490 && r <= 494)
        out += std::string("XD") + units[r - 490];
    else if (r >= 450 && r <= 489)
        out += "LD" + tens_units(r - 450);
    else {
        out += hundreds[r / 100];
        const int64_t t = r % 100;
        if (t == 99)
            out += "IC";
        else if (t >= 95)
            out += std::string("VC") + units[t - 95];
        else if (t == 49)
            out += "IL";
        else if (t >= 45 && t <= 48)
            out += std::string("VL") + units[t - 45];
        else
            out += tens_units(t);
    }
    return out;
}

const char *zolt_page_label(zolt_context *z, int n)
{
    rux_context *rux = z->rux;
    if (!z->labels_made) {
        zolt_labels_make(z);
        // The binary search below needs ascending starts. The sort is stable, so of ranges with
        // the same start the one listed last is used.
        std::stable_sort(
            z->labels.begin(), z->labels.end(),
            [](const zolt_label &a, const zolt_label &b) { return a.start < b.start; });
    }
    const std::string plain = std::to_string(static_cast<int64_t>(n) + 1);
    // Without a range starting at page index 0 the labels are ignored as a whole and pages get
    // their plain number. This also ensures that the search below finds a range at or before n, so
    // it - 1 is valid.
    if (z->labels.empty() || z->labels.front().start != 0)
        return zolt_ring_string(z, plain);
    auto it = std::upper_bound(z->labels.begin(), z->labels.end(), static_cast<int64_t>(n),
                               [](int64_t v, const zolt_label &l) { return v < l.start; });
    const zolt_label &range = *(it - 1);
    kiv_rux_src_set_loc(rux, &range.value);
    kiv_rux_src_deref(rux, nullptr);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail_tokexp(rux, rux_tok_dict_open);
    std::string style, prefix;
    bool has_style = false;
    int64_t st = 1;
    kiv_rux_src_ntok(rux);
    while (kiv_rux_src_ctok(rux) == rux_tok_name) {
        const std::string key = kiv_rux_src_sval(rux);
        kiv_rux_src_ntok(rux);
        rux_fileloc next;
        // next holds the place to resume after the value, so the loop can return to this
        // dictionary even when the value is an indirect object elsewhere.
        kiv_rux_src_deref(rux, &next);
        const int t = kiv_rux_src_ctok(rux);
        if (key == "S") {
            if (t != rux_tok_name)
                return zolt_ring_string(z, plain);
            style = kiv_rux_src_sval(rux);
            has_style = true;
        } else if (key == "St") {
            // With St at least 1 and n not below the range start, v is at least 1, which the
            // letter arithmetic relies on.
            if (t != rux_tok_int || kiv_rux_src_off_t_val(rux) < 1)
                return zolt_ring_string(z, plain);
            st = kiv_rux_src_off_t_val(rux);
        } else if (key == "P") {
            if (t != rux_tok_string)
                return zolt_ring_string(z, plain);
            int len = 0;
            const char *text = kiv_rux_src_sval_native(rux, &len);
            prefix.assign(text, static_cast<size_t>(len));
        }
        kiv_rux_src_set_loc(rux, &next);
    }
    int64_t v = 0;
    // St comes from the document and may be close to the largest 64-bit value. Normally, page
    // index 5 in a range starting at 4 with St 10 gives 5 - 4 + 10 = 11.
    if (kiv_pdc_add_overflow(static_cast<int64_t>(n) - range.start, st, &v))
        return zolt_ring_string(z, plain);
    // A range without a style labels its pages with the prefix alone, which may be empty.
    if (!has_style)
        return zolt_ring_string(z, prefix);
    if (style == "D")
        return zolt_ring_string(z, prefix + std::to_string(v));
    const bool roman = style == "R" || style == "r";
    const bool letters = style == "A" || style == "a";
    if (!roman && !letters)
        return zolt_ring_string(z, plain);
    // Roman and letter labels grow in length with the value, one M per 1000 or one letter per 26,
    // so the value is capped before the string is built. Decimal labels have returned already and
    // need no cap.
    if (v > rux_limit::zolt_label_value) {
        rux_limit_hit(rux, "zolt_label_value", static_cast<long long>(v));
        v = rux_limit::zolt_label_value;
    }
    if (roman) {
        z->roman = zolt_roman(v);
        if (style == "r")
            for (char &c : z->roman)
                c = static_cast<char>(c - 'A' + 'a');
        return zolt_ring_string(z, prefix + z->roman);
    }
    // Letters repeat after 26: v = 28 gives 27 % 26 = 1, the letter B, and 27 / 26 + 1 = 2 copies,
    // so "BB".
    const char letter = static_cast<char>((style == "A" ? 'A' : 'a') + (v - 1) % 26);
    return zolt_ring_string(z, prefix + std::string(static_cast<size_t>((v - 1) / 26 + 1), letter));
}

void zolt_pages(zolt_context *z, zolt_answer *ans, const char *p)
{
    rux_context *rux = z->rux;
    if (*p == 0)
        return zolt_composite_alone(z, ans, zolt_array, z->props->page_count);
    int n = 0;
    p = kiv_zolt_get_idx(z, p, &n, ans->path);
    // Paths count pages from 0 and kiv_rux_get_page from 1; the test keeps n + 1 from overflowing.
    const rux_page *pg = n < INT_MAX ? kiv_rux_get_page(rux, n + 1) : nullptr;
    if (pg == nullptr)
        return;
    if (*p == 0) {
        kiv_rux_src_goto_obj(rux, pg->id);
        ans->tok = kiv_rux_src_ctok(rux);
        return;
    }
    if (*p == '[') {
        int m = 0;
        p = kiv_zolt_get_idx(z, p, &m, ans->path);
        return page_key(z, ans, pg, m, p);
    }
    if (*p != '/')
        return;
    int len = 0;
    const char *k = p + 1;
    const char *rest = kiv_zolt_skip_name(k, &len);
    // These four go through the page record, not the page dictionary, so a value inherited from a
    // parent node is found too.
    if (kiv_zolt_check_name(k, len, "CropBox"))
        return record_value(z, ans, pg, rux_pg_CropBox, rest);
    if (kiv_zolt_check_name(k, len, "MediaBox"))
        return record_value(z, ans, pg, rux_pg_MediaBox, rest);
    if (kiv_zolt_check_name(k, len, "Resources"))
        return record_value(z, ans, pg, rux_pg_Resources, rest);
    if (kiv_zolt_check_name(k, len, "Rotate"))
        return record_value(z, ans, pg, rux_pg_Rotate, rest);
    if (kiv_zolt_check_name(k, len, "blocks"))
        return blocks(z, ans, pg, rest);
    if (kiv_zolt_check_name(k, len, "annots"))
        return annots(z, ans, pg, rest);
    if (const int kind = resource_kind(k, len); kind >= 0)
        return kiv_zolt_get_pg_hlres(z, ans, rest, kind, n);
    // The computed keys apply only when the path ends here; with more text after them they are
    // walked as ordinary dictionary keys below.
    if (*rest == 0) {
        // Only the page index is recorded, as the number of an internal contents type; no data is
        // read here.
        if (kiv_zolt_check_name(k, len, "contents"))
            return kiv_zolt_set_pso_props(ans, zolt_contents, n);
        if (kiv_zolt_check_name(k, len, "isempty"))
            return kiv_zolt_set_pso_props(ans, zolt_boolean, isempty(z, pg));
        if (kiv_zolt_check_name(k, len, "width"))
            return number(ans, pg->width);
        if (kiv_zolt_check_name(k, len, "height"))
            return number(ans, pg->height);
        if (kiv_zolt_check_name(k, len, "usespagetransparency"))
            return number(ans, get_page_transparency(z, n, 0));
        if (kiv_zolt_check_name(k, len, "usesanytransparency"))
            return number(ans, get_page_transparency(z, n, 1));
        if (kiv_zolt_check_name(k, len, "label")) {
            // The text lives in the ring of strings, so the answer stays valid only until ten more
            // have been built.
            const char *label = zolt_page_label(z, n);
            ans->pseudo = 1;
            ans->type = zolt_string;
            ans->str = label;
            ans->num = static_cast<double>(strlen(label));
            return;
        }
    }
    // Any other key is walked from the page's own dictionary, with p still at the leading "/".
    kiv_rux_src_goto_obj(rux, pg->id);
    ans->tok = zolt_walk(z, p) ? kiv_rux_src_ctok(rux) : rux_tok_null;
}
