/*
 * Turns a PDF font dictionary, addressed by path strings such as objects[5]/FontDescriptor, into a
 * filled fnt_font with name, type, metrics, program, encoding, Unicode mapping and widths.
 * kiv_fnt_parse_pdffont() builds a parser for one font, and parser::run() calls its steps in a
 * fixed order, because later steps rely on what earlier ones left in the font record and in the
 * parser's members. The parser reads through part_query, which wraps the caller's query and, where
 * damage is repaired, makes an unreadable part look absent. fnt_zoltquery answers such queries
 * from a zolt context and remembers the last type it looked up.
 */
#include "ft_pdfparse.h"

#include "ft_cid.h"
#include "ft_corefont.h"
#include "ft_fontfile.h"
#include "ft_hostfont.h"
#include "ft_type1.h"
#include "pc_ctype.h"
#include "pc_damage.h"
#include "pc_encoding.h"
#include "pc_format.h"
#include "pc_logging.h"
#include "pc_resource.h"
#include "pc_unicode.h"
#include "pc_util.h"
#include "pi_istream.h"
#include "pi_limits.h"
#include "pi_source.h"
#include "pi_zolt.h"
#include "pi_zoltres.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using pq = fnt_dictquery;

// The highest CID a two-byte code can give. Arrays indexed by CID hold at most max_cid + 1 = 65536
// entries, and fnt_grow_widths(), cid_widths(), cidtogidmap() and space_char() clamp to that.
constexpr int64_t max_cid = 65535;
// This is 65536; both readers of a Differences array take the smaller of this and its length, and
// pass over later entries without a message.
constexpr int max_differences = 1 << 16; // entries of a Differences array looked at

char *dup(pdc_core *core, const std::string &s)
{
    return kiv_pdc_strdup2(core, s.data(), s.size());
}

void set_string(pdc_core *core, char **field, const std::string &s)
{
    // The field is null while the copy is made, so an allocation that raises does not leave the
    // record pointing at freed memory. s has its own storage, so it may hold text taken from the
    // old field.
    if (*field != nullptr)
        kiv_pdc_free(core, *field);
    *field = nullptr;
    *field = dup(core, s);
}

// The prefix "Font 'name': " of every message while a parse runs; gone however it ends.
struct prefix_guard {
    pdc_core *core;
    ~prefix_guard() { kiv_pdc_pop_errmsg(core); }
};

// Fonts with one byte per code, whose widths come from /Widths. fnt_OpenType belongs here and
// fnt_OpenTypeC to is_cid(). A type in neither group, such as an unknown one, gets no widths from
// run().
bool is_simple(int type)
{
    return type == fnt_Type1 || type == fnt_MMType1 || type == fnt_TrueType || type == fnt_Type1C ||
           type == fnt_OpenType || type == fnt_Type3;
}

// fnt_Type0 is not listed because name_and_type() has by then replaced it with the subtype of the
// descendant font.
bool is_cid(int type)
{
    return type == fnt_CIDFontType2 || type == fnt_CIDFontType0 || type == fnt_CIDFontType0C ||
           type == fnt_OpenTypeC;
}

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    // For an empty or all-blank string a is npos, and substr() from there would throw
    // std::out_of_range.
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// compare() clips the range to the end of s, so an s shorter than p simply compares unequal.
bool begins(const std::string &s, const char *p) { return s.compare(0, strlen(p), p) == 0; }

// Whether the name has the shape of the made-up labels: after the rule's prefix one or two
// characters, each a digit or a capital letter (/B9, /BT); or letters followed by a decimal
// number (/cid65, /glyph12), which producers number their glyphs with.
bool madeup_shape(const pdc_glyph_mapping *m, const std::string &name)
{
    // A name no longer than the prefix has nothing after it to judge; the test also keeps begin()
    // + prefixlen inside the name. The prefix characters themselves are not compared here, just
    // their number.
    if (m->prefix == nullptr || name.size() <= size_t(m->prefixlen))
        return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // With a one-character prefix, "BT" has the rest "T", a capital, and matches. "C2c" is short
    // enough too, but its rest "2c" has a small letter, so it goes on to the second form and fails
    // there, since "2c" is not decimal.
    if (name.size() <= size_t(m->prefixlen) + 2 &&
        std::all_of(name.begin() + m->prefixlen, name.end(),
                    [&](char c) { return digit(c) || (c >= 'A' && c <= 'Z'); }))
        return true;
    // The second form needs at least one letter and one digit: "cid65" splits into "cid" and "65"
    // and matches, while "cid" alone and "65" alone do not.
    const auto number = std::find_if(name.begin(), name.end(), digit);
    return number != name.begin() && number != name.end() &&
           std::all_of(name.begin(), number, letter) && std::all_of(number, name.end(), digit);
}

// Whether a numeric glyph rule whose format is learned reads the name as a number; a name the
// rule's prefix does not cover counts as read.
bool reads_number(const pdc_glyph_mapping *m, const std::string &name)
{
    // Without a prefix or a learned format, or with nothing after the prefix, the name cannot
    // contradict the rule, and true is the answer that leaves the rule on.
    if (m->prefix == nullptr || m->numformat == pdc_nb_none || name.size() <= size_t(m->prefixlen))
        return true;
    // The prefix "?" covers a name whatever its first character, unless that is a digit. So
    // "cid65" is covered and leaves the rest "id65", which is no number in either format.
    const bool any = m->prefixlen == 1 && m->prefix[0] == '?';
    if (any ? kiv_pdc_isdigit(static_cast<unsigned char>(name[0]))
            : name.compare(0, size_t(m->prefixlen), m->prefix) != 0)
        return true;
    std::string_view rest(name);
    rest.remove_prefix(size_t(m->prefixlen));
    const bool hex = m->numformat == pdc_nb_hex;
    // In a rule that is not hexadecimal, "g0x1F" still reads as a number by its 0x mark. At least
    // one character must follow the mark; a bare "0x" falls to the decimal test below and fails at
    // the x.
    if (!hex && rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        return std::all_of(rest.begin() + 2, rest.end(),
                           [](char c) { return kiv_pdc_isxdigit(static_cast<unsigned char>(c)); });
    return std::all_of(rest.begin(), rest.end(), [hex](char c) {
        const int u = static_cast<unsigned char>(c);
        return hex ? kiv_pdc_isxdigit(u) : kiv_pdc_isdigit(u);
    });
}

// Bytes in a block of the core's memory, grown as they come; freed unless released.
struct core_block {
    pdc_core *core;
    uint8_t *data = nullptr;
    size_t size = 0, capacity = 0;
    ~core_block()
    {
        if (data != nullptr)
            kiv_pdc_free(core, data);
    }
    // A zolt_put callback that takes the block as its user pointer. The block at least doubles
    // when full, from a floor of 64 KB: with 65536 bytes used and 10 more coming, the new capacity
    // is 131072. A long stream is thus copied few times while it grows.
    static void put(void *user, const char *bytes, size_t n)
    {
        auto *b = static_cast<core_block *>(user);
        if (b->size + n > b->capacity) {
            size_t want = std::max<size_t>({b->capacity * 2, b->size + n, 64 * 1024});
            b->data = static_cast<uint8_t *>(kiv_pdc_realloc(
                b->core, b->data, static_cast<long>(want), "kiv_fnt_parse_pdffont"));
            b->capacity = want;
        }
        memcpy(b->data + b->size, bytes, n);
        b->size += n;
    }
    // The block, cut to its bytes; the caller frees it.
    uint8_t *release()
    {
        // Call this with size above zero, as descriptor() does after testing it. data is nulled
        // afterwards because the destructor would otherwise free the block that the caller now
        // owns.
        uint8_t *p = static_cast<uint8_t *>(
            kiv_pdc_realloc(core, data, static_cast<long>(size), "kiv_fnt_parse_pdffont"));
        data = nullptr;
        return p;
    }
};

// The answers of a query, but for the parts of the font that cannot be read whole: those read
// as absent, whatever lies below them. Where damage is repaired, a query that meets damage (a
// part cut off, one in an object stream whose data end before it) loses the shortest part of
// its path that cannot be read; the first part lost, with its error, goes to *lost.
class part_query final : public fnt_dictquery
{
  public:
    // query and core are borrowed and must outlive this object. lost may be null, in which case
    // losses are still logged and remembered but not recorded for the caller. objnum serves that
    // record alone.
    part_query(fnt_dictquery *query, pdc_core *core, int objnum, pdc_damage *lost)
        : query_(query), core_(core), objnum_(objnum), lost_(lost)
    {
    }
    // The font's dictionary is at path; from set_font on a part of it that meets damage is read
    // as absent, errors named by the font shown (the message prefix).
    void set_path(const std::string &path) { font_ = path; }
    // name_and_type() calls this last, after it has pushed the message prefix. Until then active_
    // is false and guarded() lets errors pass through to the caller.
    void set_font(const std::string &path, const std::string &shown)
    {
        font_ = path;
        shown_ = shown;
        active_ = true;
    }
    // The part at path is read as absent: the error met (the core's current one) is logged as
    // a warning, kept if it is the first, and no longer pending.
    void lose(const std::string &path)
    {
        // The number and text of the error must be read before kiv_pdc_init_errnum() resets them,
        // so the reset comes last.
        kiv_pdc_warning(core_, -1, nullptr, nullptr, nullptr, nullptr);
        keep(path, kiv_pdc_get_errnum(core_), kiv_pdc_get_errmsg(core_));
        kiv_pdc_init_errnum(core_);
    }
    // A query that has no zolt context counts as one without repair, so its errors are not turned
    // into absent parts.
    bool repairs()
    {
        zolt_context *z = query_->zolt();
        return z != nullptr && rux_src_repairs(kiv_rux_zolt_rux(z));
    }
    // The overrides down to read_stream() each name the answer for an absent part: t_null, zero,
    // an empty string or no_stream. fnt_zoltquery gives the same answers for a value of the wrong
    // type, so the parser needs no separate case for damage.
    int type(const std::string &path) override
    {
        return guarded(path, int{t_null}, [&] { return query_->type(path); });
    }
    int length(const std::string &path) override
    {
        return guarded(path, 0, [&] { return query_->length(path); });
    }
    double number(const std::string &path) override
    {
        return guarded(path, 0.0, [&] { return query_->number(path); });
    }
    std::string string(const std::string &path) override
    {
        return guarded(path, std::string(), [&] { return query_->string(path); });
    }
    read_result read_stream(const std::string &path, int64_t max, zolt_put put, void *user) override
    {
        // say_cut() follows the read at once because kiv_rux_zolt_read_cut() takes no path and can
        // thus be asked only about a read just made. When an error turns the answer into
        // no_stream, put may already have received bytes, so callers must look at the result
        // before they use what was collected.
        return guarded(path, no_stream, [&] {
            const read_result r = query_->read_stream(path, max, put, user);
            say_cut(path);
            return r;
        });
    }
    zolt_context *zolt() override { return query_->zolt(); }
    void font_data(int index, const fnt_font *font) override { query_->font_data(index, font); }

  private:
    // A path lies below a lost part only if the part ends at its end, at a '/' or at a '['. Losing
    // objects[5]/W therefore covers objects[5]/W[3] but not objects[5]/Widths.
    bool lost(const std::string &path) const
    {
        for (const std::string &part : lost_parts_)
            if (path.compare(0, part.size(), part) == 0 &&
                (path.size() == part.size() || path[part.size()] == '/' ||
                 path[part.size()] == '['))
                return true;
        return false;
    }
    template <class R, class F> R guarded(const std::string &path, R absent, F &&read)
    {
        // A lost part is not read again: it stays absent for the rest of the parse, and its error
        // is logged once instead of at each query below it.
        if (lost(path))
            return absent;
        // Without repair, or before the font is named, the read runs unprotected and its error
        // reaches the caller of the parse.
        if (!active_ || !repairs())
            return read();
        // kiv_pdc_try() returns true when an error was raised, so the early return below is the
        // ordinary path.
        R r = absent;
        if (!kiv_pdc_try(core_, [&] { r = read(); }))
            return r;
        kiv_pdc_pass_no_damage(core_);
        kiv_pdc_warning(core_, -1, nullptr, nullptr, nullptr, nullptr);
        // Number and text are copied now because failing_part() makes trial reads that raise and
        // reset errors of their own, while keep() has to record the error met here.
        const int errnum = kiv_pdc_get_errnum(core_);
        const std::string message = kiv_pdc_get_errmsg(core_);
        kiv_pdc_init_errnum(core_);
        keep(failing_part(path), errnum, message);
        // raising took the prefix
        kiv_pdc_push_errmsg(core_, 7001, shown_.c_str(), nullptr, nullptr, nullptr);
        return absent;
    }
    // The shortest part of path below the font that cannot be read whole, path itself when each
    // part above it reads; the errors met on the way are dropped.
    std::string failing_part(const std::string &path);
    // Loses part, keeping its error if it is the first; a part cut short is kept the same
    // way but read on.
    void keep(const std::string &part, int errnum, const std::string &message, bool cut = false);
    // A stream of the font whose data end before its /Length says, read as far as they go, is
    // said as a part read as absent is, in every repair mode.
    void say_cut(const std::string &path);

    fnt_dictquery *query_;
    pdc_core *core_;
    int objnum_;
    pdc_damage *lost_;
    std::string font_; // the path of the font's own dictionary
    std::string shown_;
    bool active_ = false; // whether damage met loses a part yet
    // Paths answered as absent, searched by lost() on each query. Parts that were merely cut short
    // are not in it.
    std::vector<std::string> lost_parts_;
};

// Tries the prefixes of path from the top down, each ending before a '/' or '['. With font_
// objects[5] and path objects[5]/FontDescriptor/Flags, the scan starts behind "objects[5]/" and
// tries objects[5]/FontDescriptor. If that reads, the whole path is the answer, so the rest of the
// descriptor stays usable.
std::string part_query::failing_part(const std::string &path)
{
    for (size_t at = font_.size() + 1; at < path.size(); ++at) {
        if (path[at] != '/' && path[at] != '[')
            continue;
        const std::string p = path.substr(0, at);
        // The wrapped query_ is asked directly; going through this object's own type() would enter
        // guarded() and from there failing_part() again.
        if (kiv_pdc_try(core_, [&] {
                const int t = query_->type(p);
                if (t == t_array || t == t_dict)
                    query_->length(p); // reads every entry
            })) {
            kiv_pdc_pass_no_damage(core_);
            kiv_pdc_init_errnum(core_);
            return p;
        }
    }
    return path;
}

void part_query::keep(const std::string &part, int errnum, const std::string &message, bool cut)
{
    // An errnum of 0 in the record means that nothing was lost yet, so later losses do not
    // overwrite the first. They still go into lost_parts_ below.
    if (lost_ != nullptr && lost_->errnum == 0) {
        lost_->errnum = errnum;
        lost_->message = message;
        lost_->objnum = objnum_;
        // The part is recorded relative to the font: objects[5]/FontDescriptor/Flags becomes
        // FontDescriptor/Flags, where the + 1 skips the slash. A path outside the font's
        // dictionary is kept as it is.
        lost_->part = part.compare(0, font_.size(), font_) == 0 && part.size() > font_.size()
                          ? part.substr(font_.size() + 1)
                          : part;
        lost_->done = cut ? pdc_done::cut_short : pdc_done::read_as_absent;
    }
    if (!cut)
        lost_parts_.push_back(part);
}

void part_query::say_cut(const std::string &path)
{
    zolt_context *z = query_->zolt();
    rux_cut_stream cut;
    // Before set_font() there is no font name to show, so nothing is said. Unlike guarded(), this
    // does not ask repairs().
    if (!active_ || z == nullptr || !kiv_rux_zolt_read_cut(z, &cut))
        return;
    kiv_pdc_set_errmsg(core_, 4324, kiv_pdc_errprintf(core_, "%d", cut.num), nullptr, nullptr,
                       nullptr);
    kiv_pdc_warning(core_, -1, nullptr, nullptr, nullptr, nullptr);
    keep(path, kiv_pdc_get_errnum(core_), kiv_pdc_get_errmsg(core_), true);
    kiv_pdc_init_errnum(core_);
}

// Fills one fnt_font from one dictionary and is meant for a single run(). T_ is the path of the
// font dictionary itself, where /Encoding and /ToUnicode are read. C_ is the path of the
// dictionary with the descriptor and widths: the same as T_ for a simple font, DescendantFonts[0]
// for a Type 0 font.
class parser
{
  public:
    // q_ points at the member parts_, so a copied parser would query through the original;
    // construct it in place. parts_ is declared before q_ and so exists when its address is taken.
    parser(fnt_pdffont *ctx, pq *q, int index, int objnum, fnt_font *font, int raise,
           pdc_damage *lost)
        : ctx_(ctx), core_(ctx->core), parts_(q, ctx->core, objnum, lost), q_(&parts_),
          index_(index), font_(font), raise_(raise)
    {
        T_ = "objects[" + std::to_string(objnum) + "]";
        C_ = T_;
        parts_.set_path(T_);
    }

    int run();

  private:
    int type(const std::string &p) { return q_->type(p); }
    double num(const std::string &p) { return q_->number(p); }
    std::string str(const std::string &p) { return q_->string(p); }
    bool has_number(const std::string &p) { return type(p) == pq::t_number; }

    // A problem of the font: raised with the raise flag, else a warning.
    void report(int errnum, const char *p1 = nullptr)
    {
        kiv_pdc_set_errmsg(core_, errnum, p1, nullptr, nullptr, nullptr);
        report_current();
    }
    // Takes the error that a failed call left in the core, where report() sets one first. With
    // raise_ set the parse ends here; otherwise execution goes on, so the code after a call must
    // cope with the part being missing.
    void report_current()
    {
        if (raise_)
            kiv_pdc_rethrow(core_);
        else
            kiv_pdc_warning(core_, -1, nullptr, nullptr, nullptr, nullptr);
    }

    // A stream of the font that holds more than its limit allows is not read further: logged
    // as a warning naming the limit.
    void over_limit(const std::string &path, const char *limit, int64_t max)
    {
        // This logs and does not raise, even with raise_ set. For a font program, descriptor()
        // then reports the missing program as well.
        kiv_pdc_logg_cond(core_, 1, trc_warning,
                          "\tFont \"%s\": %s holds more than %lld bytes: not read (limit '%s' "
                          "exceeded)\n",
                          font_->name != nullptr ? font_->name : "", path.c_str(),
                          static_cast<long long>(max), limit);
    }
    // The data of a CMap stream (ToUnicode, an embedded CMap or the CMap it uses): false when
    // the value is no stream or holds more than a CMap stream may.
    bool cmap_stream(const std::string &path, std::string *data)
    {
        const pq::read_result r = q_->stream(path, rux_limit::cmap_stream, data);
        if (r == pq::too_long) {
            over_limit(path, "cmap_stream", rux_limit::cmap_stream);
            // Part of the stream may have been collected before the limit was met; it is dropped
            // and its memory given back, since half a CMap is not to be parsed.
            data->clear();
            data->shrink_to_fit();
        }
        return r == pq::read_whole;
    }

    // The fallback when neither the dictionary nor the program supplies an encoding. Setting
    // textenc to pdc_custom makes unicode_available() and space_char() go by the table of values
    // per code.
    void standard_encoding()
    {
        kiv_fnt_generate_corefont_encoding(font_);
        font_->textenc = pdc_custom;
    }
    // Replaces whatever an earlier step had set. enc must be 0 or above, which the callers test
    // first, because negative values stand for no usable encoding. font_->encoding is also where
    // program_widths() later looks for glyph names.
    void enforce_encoding(int enc)
    {
        font_->encoding = enc;
        kiv_fnt_prepare_encoding(font_);
        kiv_fnt_create_encoding(font_);
        font_->textenc = pdc_custom;
    }

    bool lose_unreadable(const std::string &path, const std::string &shown);
    void name_and_type();
    void type3_geometry();
    void descriptor();
    void tounicode();
    void collection();
    void host_font();
    void zolt_encoding();
    void check_glyphlists();
    void cidtogidmap();
    void program();
    void encoding();
    void encoding_name(const std::string &name);
    void encoding_dict(const std::string &B);
    void differences(const std::string &D);
    bool means_nothing(const char *name, int flags, bool with_mappings);
    void encoding_stream(const std::string &B);
    void textenc();
    bool unicode_available();
    void repair_name();
    void simple_widths();
    void program_widths();
    void cid_widths();
    void space_char();

    fnt_pdffont *ctx_;
    pdc_core *core_;
    part_query parts_;
    pq *q_;
    int index_;
    fnt_font *font_;
    int raise_;
    std::string T_, C_;
    // Set by type3_geometry() and left at these values for other font types, so that multiplying
    // by xscale_ changes nothing for them.
    double xscale_ = 1, yscale_ = 1, boxw_ = 0, boxh_ = 0;
    bool symbolic_ = false;
    bool generated_ = false;
    bool legal_utf8_ = true;
    // Filled by kiv_fnt_match_glfhints(). In zOLT mode that call is left out and these starting
    // values stay.
    fnt_glfhint_match match_{pdc_invalidenc, pdc_invalidenc, pdc_invalidenc, 0, 0};
    // Tells that a ToUnicode stream is present, even one that is ignored or fails to load, whereas
    // has_uni_ tells that a mapping was gained.
    bool has_tu_ = false;
    bool has_uni_ = false;
    bool want_host_ = false;
    // The fallback for the width of the space and also its upper bound, see space_char().
    int defspace_ = 0;
    std::vector<double> program_widths_; // per code, from the program (empty: none read)
};

// Where damage is repaired, a part of the font read before the font is named (its descendant)
// that cannot be read whole is read as absent as any other part, its error named by the font
// shown (the message prefix).
bool parser::lose_unreadable(const std::string &path, const std::string &shown)
{
    if (!parts_.repairs())
        return false;
    // parts_ knows no name yet, so the prefix is pushed by hand for this one error. For the same
    // reason guarded() lets the error through, and the try below is what catches it.
    if (!shown.empty())
        kiv_pdc_push_errmsg(core_, 7001, shown.c_str(), nullptr, nullptr, nullptr);
    // the type of a dictionary is known when the whole of it was read
    if (!kiv_pdc_try(core_, [&] { type(path); }))
        return false;
    kiv_pdc_pass_no_damage(core_);
    parts_.lose(path);
    return true;
}

// Settles C_, the font type and the name in that order. It has to run first, since the later steps
// build their paths on C_ and their messages on the name. An empty /BaseFont counts as missing,
// then /Name is tried, then a name is made up.
void parser::name_and_type()
{
    int ft = kiv_fnt_get_pdf_fonttype_code(str(T_ + "/Subtype").c_str());
    if (ft == fnt_Type0) {
        C_ = T_ + "/DescendantFonts[0]";
        // named by the Type 0 font's own name: the descendant's is not to be had
        lose_unreadable(C_, str(T_ + "/BaseFont"));
        ft = kiv_fnt_get_pdf_fonttype_code(str(C_ + "/Subtype").c_str());
    }
    font_->metrics.type = ft;

    std::string name;
    const char *source = "/BaseFont";
    int t = type(C_ + "/BaseFont");
    // The work is done in the condition, which assigns name as it tests it; that is why the branch
    // is empty.
    if ((t == pq::t_name || t == pq::t_string) && !(name = str(C_ + "/BaseFont")).empty()) {
    } else if (type(C_ + "/Name") == pq::t_name && !(name = str(C_ + "/Name")).empty()) {
        source = "/Name";
    } else {
        // The counter lives in the core, so generated names differ from font to font within it.
        // generated_ lets descriptor() replace such a name by /FontName.
        name = "font_" + std::to_string(++core_->unique_number);
        source = "KIV";
        generated_ = true;
    }
    set_string(core_, &font_->name, name);
    legal_utf8_ = kiv_pdc_islegal_utf8string(core_, name.c_str(), static_cast<int>(name.size()));
    const char *purpose = (ctx_->flagsword & FNT_PDF_ZOLTMODE) ? "Font properties for zOLT:"
                          : (ctx_->flagsword & FNT_PDF_CHECKGLYPHLISTS)
                              ? "Font properties for glyphlist check 'allfonts':"
                              : "Font properties for page content text:";
    kiv_pdc_logg_cond(core_, 1, trc_font,
                      "\n\t%s\n\tFont ID: %d\n\tFont name (%s): \"%s\" %s\n\tFont type: \"%s\"\n",
                      purpose, index_, source, name.c_str(), legal_utf8_ ? "" : "(illegal UTF-8)",
                      kiv_fnt_get_pdf_fonttype_name(ft));
    // Messages show a name that is not valid UTF-8 as hex digits, while font_->name keeps the raw
    // bytes until repair_name() converts them.
    std::string shown = name;
    if (!legal_utf8_) {
        char *hex = kiv_pdc_str2hexstr(core_, name.data(), static_cast<long>(name.size()), nullptr,
                                       0, "kiv_fnt_parse_pdffont");
        shown = hex != nullptr ? hex : "";
        kiv_pdc_free(core_, hex);
    }
    kiv_pdc_push_errmsg(core_, 7001, shown.c_str(), nullptr, nullptr, nullptr);
    parts_.set_font(T_, shown);
}

// Must run before descriptor() and simple_widths(), which scale widths by xscale_ and, for the
// size, use yscale_ and the box.
void parser::type3_geometry()
{
    if (type(C_ + "/FontBBox") == pq::t_array) {
        double v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = num(C_ + "/FontBBox[" + std::to_string(i) + "]");
        font_->t3bbox = {v[0], v[1], v[2], v[3]};
        boxw_ = std::fabs(v[2] - v[0]);
        boxh_ = std::fabs(v[3] - v[1]);
        kiv_pdc_logg_cond(core_, 2, trc_font, "\t\tFontBBox: %g %g %g %g, width=%g, height=%g\n",
                          v[0], v[1], v[2], v[3], boxw_, boxh_);
    }
    if (type(C_ + "/FontMatrix") == pq::t_array) {
        double m[6];
        for (int i = 0; i < 6; ++i)
            m[i] = num(C_ + "/FontMatrix[" + std::to_string(i) + "]");
        font_->matrix = {m[0], m[1], m[2], m[3], m[4], m[5]};
        // Brings glyph space to thousandths, rounded to one decimal: 0.001 gives 10.5, truncated
        // to 10, then 1; 0.01 gives 100.5, then 100, then 10. yscale_ stays the plain value, 0.001
        // in the first case.
        xscale_ = std::trunc(std::fabs(m[0]) * 10000 + 0.5) / 10;
        yscale_ = std::fabs(m[3]);
        // An infinite or NaN entry would otherwise spread into each width computed from the scale.
        if (!std::isfinite(xscale_))
            xscale_ = 1;
        if (!std::isfinite(yscale_))
            yscale_ = 1;
        kiv_pdc_logg_cond(core_, 2, trc_font,
                          "\t\tFontMatrix: %g %g %g %g %g %g, xscale=%g, yscale=%g\n", m[0], m[1],
                          m[2], m[3], m[4], m[5], xscale_, yscale_);
    }
    // The glyphs of a Type 3 font are procedures in its own dictionary, so it counts as embedded
    // although it has no font file.
    font_->isembedded = 1;
}

void parser::descriptor()
{
    const std::string D = C_ + "/FontDescriptor";
    // hasdescriptor then stays unset, and run() looks for the metrics of a standard or CJK font by
    // name instead.
    if (type(D) == pq::t_null)
        return;
    font_->hasdescriptor = 1;
    fnt_metrics &m = font_->metrics;
    if (type(D + "/FontName") == pq::t_name) {
        std::string ps = str(D + "/FontName");
        set_string(core_, &m.psname, ps);
        if (generated_) {
            kiv_pdc_logg_cond(core_, 1, trc_font,
                              "\tFont name \"%s\" replaced by PostScript name: \"%s\"\n",
                              font_->name, ps.c_str());
            set_string(core_, &font_->name, ps);
            legal_utf8_ =
                kiv_pdc_islegal_utf8string(core_, ps.c_str(), static_cast<int>(ps.size()));
        }
    }
    if (has_number(D + "/Flags")) {
        double f = num(D + "/Flags");
        // Written as !(f > 0) so that NaN gives 0 like a negative number does. Values from
        // 4294967295 up saturate, because converting a double that does not fit into uint32_t is
        // undefined.
        m.flags = !(f > 0) ? 0u : f >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(f);
    } else {
        m.flags |= FNT_NONSYMBOL;
        kiv_pdc_logg_cond(core_, 1, trc_font, "\tFont descriptor flags not found\n");
    }
    symbolic_ = (m.flags & FNT_SYMBOL) != 0;
    if (type(D + "/FontBBox") == pq::t_array) {
        double *box[4] = {&m.llx, &m.lly, &m.urx, &m.ury};
        for (int i = 0; i < 4; ++i)
            *box[i] = num(D + "/FontBBox[" + std::to_string(i) + "]");
    }
    if (has_number(D + "/FontWeight"))
        font_->weight = fnt_trunc_int(num(D + "/FontWeight"));
    if (has_number(D + "/ItalicAngle"))
        m.italicangle = num(D + "/ItalicAngle");
    struct {
        const char *key;
        int *field;
    } ints[] = {{"Ascent", &m.ascender}, {"Descent", &m.descender}, {"CapHeight", &m.capheight},
                {"XHeight", &m.xheight}, {"StemV", &m.stemv},       {"StemH", &m.stemh}};
    for (auto &e : ints)
        if (has_number(D + "/" + e.key))
            *e.field = fnt_trunc_int(num(D + "/" + e.key));
    if (has_number(D + "/MissingWidth")) {
        // Type 3 widths are in glyph space, hence the scale from type3_geometry(). A width of 500
        // at scale 1 gives 500.5 and truncates to 500. A result below 1 leaves the default width
        // alone.
        double w = num(D + "/MissingWidth") * xscale_;
        if (w >= 1.0)
            m.defwidth = fnt_trunc_int(w + 0.5);
    }

    int ft = m.type;
    // C_ differs from T_ for a Type 0 font, whose descendant must not be taken for a simple font.
    // If both program entries are streams, FontFile wins.
    if (ft == fnt_unknownType && C_ == T_) {
        // a simple font whose /Subtype is gone (a dictionary cut short): its program says it
        const bool type1 = type(D + "/FontFile") == pq::t_stream;
        if (type1 || type(D + "/FontFile2") == pq::t_stream) {
            ft = m.type = type1 ? fnt_Type1 : fnt_TrueType;
            kiv_pdc_logg_cond(core_, 1, trc_font, "\tFont type taken from the font program: %s\n",
                              kiv_fnt_get_pdf_fonttype_name(ft));
        }
    }
    std::string entry;
    // A FontFile entry that is there but is no stream still hides FontFile3, because the stream
    // test below then fails and the font stays without a program. Types outside these two groups
    // leave entry empty.
    if (ft == fnt_Type1 || ft == fnt_MMType1 || ft == fnt_CIDFontType0)
        entry = type(D + "/FontFile") != pq::t_null ? "FontFile" : "FontFile3";
    else if (ft == fnt_TrueType || ft == fnt_CIDFontType2)
        entry = "FontFile2";
    if (entry.empty() || type(D + "/" + entry) != pq::t_stream)
        return;
    const std::string F = D + "/" + entry;
    // Set as soon as the stream exists, so it stays 1 even if the data cannot be loaded below.
    font_->isembedded = 1;
    // In these two modes run() returns before program(), so loading the data would serve nothing.
    if (!(ctx_->flagsword & (FNT_PDF_ZOLTMODE | FNT_PDF_CHECKGLYPHLISTS))) {
        // read straight into the block the font keeps: the program is held once
        core_block block{core_};
        const pq::read_result r =
            q_->read_stream(F, rux_limit::font_program, core_block::put, &block);
        if (r == pq::too_long)
            over_limit(F, "font_program", rux_limit::font_program);
        if (r != pq::read_whole || block.size == 0) {
            report(7201);
        } else {
            // An image without FNT_OWN_IMAGE is not the record's to free; it is merely replaced.
            // The flag is set once the new block belongs to the font.
            if (font_->image != nullptr && (font_->allocmask & FNT_OWN_IMAGE))
                kiv_pdc_free(core_, font_->image);
            font_->imagelen = static_cast<int>(block.size);
            font_->image = block.release();
            font_->allocmask |= FNT_OWN_IMAGE;
        }
    }
    if (type(F + "/Subtype") == pq::t_name) {
        std::string sub = str(F + "/Subtype");
        int code = kiv_fnt_get_pdf_fonttype_code(sub.c_str());
        // In a CID font the name OpenType has to become fnt_OpenTypeC: with fnt_OpenType, is_cid()
        // would be false, and run() would read /Widths instead of /W.
        if (sub == "OpenType" && (ft == fnt_CIDFontType2 || ft == fnt_CIDFontType0))
            code = fnt_OpenTypeC;
        if (code != fnt_unknownType)
            m.type = code;
        kiv_pdc_logg_cond(core_, 1, trc_font, "\tEmbedded font subtype: \"%s\"\n", sub.c_str());
    }
}

void parser::tounicode()
{
    if (type(T_ + "/ToUnicode") == pq::t_stream) {
        // Noted even when the stream is ignored or does not load, and collection() then does not
        // turn to host fonts.
        has_tu_ = true;
        if (!match_.ignoretu) {
            std::string data;
            if (cmap_stream(T_ + "/ToUnicode", &data)) {
                kiv_pdc_logg_cond(core_, 1, trc_font, "\tToUnicode CMap found\n");
                // The counter keeps the name distinct among the CMaps on the shared stack, also
                // when two fonts have the same name.
                std::string name = "cmap_" + std::string(font_->name) + "_" +
                                   std::to_string(++core_->unique_number);
                // damage that other readers pass over is passed over unless repairs are off
                zolt_context *z = q_->zolt();
                const bool lenient = z != nullptr && rux_src_repairs(kiv_rux_zolt_rux(z));
                fnt_cmap *cmap = kiv_fnt_load_tounicode_cmap(ctx_->cmapstack, name.c_str(),
                                                             data.data(), data.size(), lenient);
                if (cmap != nullptr) {
                    font_->tounicode = cmap;
                    if (kiv_pdc_logg_is_enabled(core_, 2, trc_font))
                        kiv_fnt_logg_tucmap(core_, cmap);
                    has_uni_ = true;
                }
            }
        }
    }
    if (font_->ruletounicode != nullptr)
        has_uni_ = true;
}

// Comes after descriptor() and tounicode(), because the choice of a host font depends on whether a
// program or a ToUnicode stream was found.
void parser::collection()
{
    const int ft = font_->metrics.type;
    // A host font is considered only when the PDF gave no program, no ToUnicode stream and no rule
    // to take its place.
    const bool host_fonts = (ctx_->flagsword & FNT_PDF_USEHOSTFONTS) != 0 &&
                            font_->image == nullptr && !has_tu_ && font_->ruletounicode == nullptr;
    if (ft == fnt_TrueType || ft == fnt_Type1C || ft == fnt_OpenType)
        want_host_ = host_fonts && !font_->isstandard && type(T_ + "/Encoding") == pq::t_null;
    if (!is_cid(ft))
        return;
    std::string reg = str(C_ + "/CIDSystemInfo/Registry");
    kiv_pdc_logg_cond(core_, 1, trc_font, "\tCIDSystemInfo:\n\t\tRegistry: \"%s\"%s\n", reg.c_str(),
                      reg == "Adobe" ? "" : " (unknown)");
    std::string ord = trim(str(C_ + "/CIDSystemInfo/Ordering"));
    int cc = kiv_fnt_get_charcoll(ord.c_str());
    font_->metrics.charcoll = cc;
    kiv_pdc_logg_cond(core_, 1, trc_font, "\t\tOrdering: \"%s\"%s\n", ord.c_str(),
                      cc == cc_unknown ? " (unknown)" : "");
    kiv_pdc_logg_cond(core_, 1, trc_font, "\t\tSupplement: %d\n",
                      fnt_trunc_int(num(C_ + "/CIDSystemInfo/Supplement")));
    // A known character collection needs no host program for its text, since encoding_name() can
    // map its CIDs to Unicode through the CMap of that collection.
    want_host_ = host_fonts && (cc == cc_identity || cc == cc_unknown);
}

// The program of a font without one from a font file the resource file names for it, or from
// the host's fonts; a font that is not found stays as it is.
void parser::host_font()
{
    if (!want_host_)
        return;
    // The 0 asks for the name without a subset tag, so "ABCDEF+Name" is looked up as "Name".
    const char *plain = kiv_fnt_get_fontname(font_, 0);
    std::string lookup = plain != nullptr ? plain : "";
    if (lookup.empty())
        return;
    const int type = font_->metrics.type;
    int result;
    // A FontOutline resource, which names a file, wins over a HostFont resource, which gives
    // another name to look up. With neither, the name from the PDF is looked up among the host's
    // fonts.
    const char *file = kiv_pdc_find_resource(core_, "FontOutline", lookup.c_str());
    if (file != nullptr && *file != 0) {
        result = kiv_fnt_check_tt_font(core_, file, lookup.c_str(), font_, 1, 0);
    } else {
        const char *alias = kiv_pdc_find_resource(core_, "HostFont", lookup.c_str());
        if (alias != nullptr && *alias != 0)
            lookup = alias;
        result = kiv_fnt_get_hostfont(font_, lookup.c_str(), 0);
        // The type read from the PDF is put back after the look-up, since the choice of reader in
        // program() and of the width format in run() goes by it.
        font_->metrics.type = type;
    }
    if (result == 0) {
        kiv_fnt_cleanup_fontimg(font_);
        font_->ishostfont = 0;
        report_current();
    }
}

void parser::zolt_encoding()
{
    if (!(ctx_->flagsword & FNT_PDF_ZOLTMODE) || type(T_ + "/Encoding") != pq::t_name)
        return;
    std::string name = str(T_ + "/Encoding");
    kiv_pdc_logg_cond(core_, 1, trc_font, "\tEncoding: \"%s\"\n", name.c_str());
    fnt_cmap_info row{};
    if (!kiv_fnt_get_predefined_cmap_info(name.c_str(), &row))
        return;
    font_->isvertical = row.vertical ? 1 : 0;
    // No CMap is loaded for identity, where codes are CIDs already, nor for names starting with
    // "Adobe" or "Uni". The writing direction above is taken in each case.
    if (row.charcoll != cc_identity && !begins(name, "Adobe") && !begins(name, "Uni"))
        font_->cmap = kiv_fnt_load_cmap(ctx_->cmapstack, name.c_str(), cmap_code2cid);
}

void parser::check_glyphlists()
{
    const std::string D = T_ + "/Encoding/Differences";
    if (type(T_ + "/Encoding") != pq::t_dict || type(D) != pq::t_array)
        return;
    const int n = std::min(q_->length(D), max_differences);
    // The names are collected once, so that checking several lists does not query the dictionary
    // anew for each.
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        const std::string e = D + "[" + std::to_string(i) + "]";
        if (type(e) == pq::t_name)
            names.push_back(str(e));
    }
    // a list that fails one name of one font is switched off for the whole document
    for (int m = font_->nglyphmappings - 1; m >= 0; --m) {
        pdc_glyph_mapping *mapping = font_->glyphmappings[m];
        // A list that an earlier font switched off no longer has the condition pdc_gl_allfonts and
        // is passed over here.
        if (mapping == nullptr || kiv_pdc_get_mapp_glcondition(mapping) != pdc_gl_allfonts)
            continue;
        kiv_pdc_logg_cond(core_, 1, trc_font, "\t%2d: Glyph list \"%s\" will be checked\n", m,
                          kiv_pdc_get_mapp_listname(mapping));
        uint16_t out[PDC_MAX_UVLIST];
        for (const std::string &name : names) {
            if (kiv_pdc_search_name_in_glyphlist(core_, name.c_str(), mapping, out) > 0)
                continue;
            kiv_pdc_set_mapp_glcondition(mapping, pdc_gl_disabled);
            kiv_pdc_logg_cond(core_, 3, trc_font,
                              "\t\tGlyph mapping %d: Name \"%s\" cannot be mapped by glyph list\n",
                              m, name.c_str());
            break;
        }
    }
}

void parser::cidtogidmap()
{
    if (font_->metrics.type != fnt_CIDFontType2 || type(C_ + "/CIDToGIDMap") != pq::t_stream)
        return;
    // two bytes for each CID there can be: the rest of a longer map is never looked up
    std::string data;
    // A map that is too long is no failure: what was collected is used. The limit is 2 * 65536 =
    // 131072 bytes.
    if (q_->stream(C_ + "/CIDToGIDMap", 2 * (int64_t{max_cid} + 1), &data) == pq::no_stream)
        return;
    // The division drops an odd last byte.
    int64_t n = std::min<int64_t>(static_cast<int64_t>(data.size() / 2), max_cid + 1);
    // Set before the arrays are allocated, because kiv_fnt_alloc_arrays() is given no count of its
    // own.
    font_->numcids = static_cast<int>(n);
    kiv_fnt_alloc_arrays(font_, FNT_CID2GID);
    // Glyph numbers are stored high byte first: 0x01 0x2C gives 0x012C = 300. The casts to uint8_t
    // keep a byte of 0x80 or more from being extended with its sign where char is signed.
    for (int64_t c = 0; c < n; ++c)
        font_->cid2gid[c] = static_cast<uint16_t>(static_cast<uint8_t>(data[2 * c]) << 8 |
                                                  static_cast<uint8_t>(data[2 * c + 1]));
    font_->hascidmap = 1;
    kiv_pdc_logg_cond(core_, 1, trc_font, "\tCID to GID map for %d CIDs found\n\n", font_->numcids);
}

// Runs after host_font(), which may have supplied the image, and before encoding(), which keeps,
// replaces or amends the built-in encoding found here.
void parser::program()
{
    if (font_->imagelen <= 1 || font_->image == nullptr)
        return;
    const int ft = font_->metrics.type;
    if (ft == fnt_TrueType || ft == fnt_CIDFontType2 || ft == fnt_Type1C ||
        ft == fnt_CIDFontType0C || ft == fnt_OpenType || ft == fnt_OpenTypeC) {
        tt_file *tt = kiv_fnt_new_tt(core_, font_);
        // Deletes tt on each way out, including the unwinding when report_current() raises.
        struct owner {
            tt_file *tt;
            ~owner() { kiv_fnt_delete_tt(tt); }
        } own{tt};
        // These two types are bare CFF data. OpenType programs go to kiv_fnt_read_tt() even if
        // their outlines are CFF, as they come wrapped in font tables.
        bool cff = ft == fnt_Type1C || ft == fnt_CIDFontType0C;
        int ok = cff ? kiv_fnt_read_CFF(tt) : kiv_fnt_read_tt(tt);
        if (!ok) {
            report_current();
            return;
        }
        if (!cff)
            kiv_fnt_set_tt_fontvalues(tt);
        if (ft == fnt_TrueType || ft == fnt_Type1C || ft == fnt_OpenType) {
            if (kiv_fnt_create_builtin_encoding(tt) > 0) {
                // For a font recognised as a symbol font, the encoding from the glyph hints goes
                // before the default one of the context. The default also asks for the symbolic
                // flag of the descriptor and a missing /Encoding.
                if (font_->issymbolfont && match_.ttsymbolenc >= 0) {
                    kiv_pdc_logg_cond(core_, 1, trc_font,
                                      "\tEncoding \"%s\" for symbol font will be enforced\n",
                                      kiv_pdc_get_pdf_encoding_name(match_.ttsymbolenc));
                    enforce_encoding(match_.ttsymbolenc);
                } else if (ft != fnt_Type1C && symbolic_ && type(T_ + "/Encoding") == pq::t_null &&
                           font_->issymbolfont && ctx_->defencoding >= 0) {
                    // a CFF program's own encoding names its glyphs: one symbol name among
                    // them must not trade every letter for its code
                    kiv_pdc_logg_cond(core_, 1, trc_font, ", encoding \"%s\" will be enforced\n",
                                      kiv_pdc_get_pdf_encoding_name(ctx_->defencoding));
                    enforce_encoding(ctx_->defencoding);
                }
                // From here on the built-in encoding is the base: encoding() and encoding_dict()
                // assume the standard encoding only while textenc is still pdc_invalidenc.
                font_->textenc = pdc_custom;
            }
        }
    } else if (ft == fnt_Type1 || ft == fnt_MMType1) {
        if (kiv_fnt_get_type1_encoding(font_, 0x107))
            font_->textenc = pdc_custom;
        else
            report_current();
    }
    if (kiv_pdc_logg_is_enabled(core_, 2, trc_font))
        kiv_fnt_logg_font_mappings(font_);
}

void parser::encoding()
{
    const std::string B = T_ + "/Encoding";
    switch (type(B)) {
    case pq::t_name:
        encoding_name(str(B));
        break;
    case pq::t_null:
        kiv_pdc_logg_cond(core_, 1, trc_font, "\tEncoding key not found");
        // A font with a character collection is a CID font, for which a one-byte standard encoding
        // makes no sense; textenc() decides for it later.
        if (font_->metrics.charcoll != cc_none)
            break;
        // If program() found a built-in encoding and no hint forces another, neither branch is
        // taken and the built-in one stands.
        if (match_.forcedenc < 0 && font_->textenc == pdc_invalidenc) {
            kiv_pdc_logg_cond(core_, 1, trc_font, ", standard encoding assumed\n");
            standard_encoding();
        } else if (match_.forcedenc >= 0) {
            kiv_pdc_logg_cond(core_, 1, trc_font, ", encoding \"%s\" will be enforced\n",
                              kiv_pdc_get_pdf_encoding_name(match_.forcedenc));
            enforce_encoding(match_.forcedenc);
        }
        break;
    case pq::t_dict:
        encoding_dict(B);
        break;
    case pq::t_stream:
        encoding_stream(B);
        break;
    default:
        break;
    }
}

void parser::encoding_name(const std::string &name)
{
    kiv_pdc_logg_cond(core_, 1, trc_font, "\tEncoding: \"%s\"\n", name.c_str());
    int enc = kiv_pdc_get_pdf_encoding_code(core_, name.c_str());
    fnt_cmap_info row{};
    bool predefined = kiv_fnt_get_predefined_cmap_info(name.c_str(), &row) != 0;
    const int ft = font_->metrics.type;
    // The name is that of a one-byte encoding and not of a predefined CMap, which would be handled
    // further down.
    if (enc != pdc_invalidenc && !predefined) {
        int R = match_.replacedenc;
        // The forced encoding applies if no encoding to replace was named, if that is -2, or if it
        // is the one the font has. If the hint names a different one, the font keeps its own.
        if (match_.forcedenc != pdc_invalidenc && (R == pdc_invalidenc || R == -2 || R == enc))
            enc = match_.forcedenc;
        // Other negative codes leave the encoding from the program in place.
        if (enc >= 0)
            enforce_encoding(enc);
        return;
    }
    if (!predefined) {
        report(7207, name.c_str());
        if (font_->textenc == pdc_invalidenc)
            standard_encoding();
        return;
    }
    if (ft == fnt_Type1 || ft == fnt_MMType1 || ft == fnt_Type3) {
        kiv_pdc_logg_cond(core_, 1, trc_font, "\t\tEncoding will be ignored");
        if (font_->textenc == pdc_invalidenc)
            standard_encoding();
        return;
    }
    std::string cmapname = name;
    int coll = row.charcoll;
    int handle = -1;
    bool load = true;
    // With an identity CMap codes are CIDs. If the font has no known collection there is nothing
    // to load; otherwise the CID to Unicode CMap of that collection is loaded, so that text can
    // still be mapped, and its name replaces the identity name.
    if (row.charcoll == cc_identity) {
        int fc = font_->metrics.charcoll;
        if (fc == cc_none || fc == cc_identity || fc == cc_unknown) {
            coll = cc_identity;
            if (match_.forcedenc == pdc_unicode)
                font_->codesareunicode = 1;
            load = false;
        } else {
            coll = fc;
            cmapname = kiv_fnt_get_ucs2cmap_name(fc);
            handle = kiv_fnt_load_cmap(ctx_->cmapstack, cmapname.c_str(), cmap_cid2unicode);
        }
    } else {
        handle = kiv_fnt_load_cmap(ctx_->cmapstack, cmapname.c_str(), cmap_code2cid);
    }
    if (load) {
        font_->cmap = handle;
        if (handle < 0)
            report_current();
    }
    font_->metrics.charcoll = coll;
    // Stored even when loading failed, because textenc() classifies the font by how this name
    // begins.
    set_string(core_, &font_->cmapname, cmapname);
    font_->isvertical = row.vertical ? 1 : 0;
}

void parser::encoding_dict(const std::string &B)
{
    // With replacedenc at -2 the forced encoding takes the place of the whole dictionary, and
    // neither BaseEncoding nor Differences is looked at.
    if (match_.forcedenc >= 0 && match_.replacedenc == -2) {
        enforce_encoding(match_.forcedenc);
        return;
    }
    // BaseEncoding overrides the built-in encoding that program() may have found. Without the key
    // the built-in one stays as the base, and the standard encoding is used if there is none.
    if (type(B + "/BaseEncoding") == pq::t_name) {
        std::string base = str(B + "/BaseEncoding");
        kiv_pdc_logg_cond(core_, 1, trc_font, "\tBaseEncoding: \"%s\"\n", base.c_str());
        int enc = kiv_pdc_get_pdf_encoding_code(core_, base.c_str());
        if (enc < 0) {
            kiv_pdc_logg_cond(core_, 1, trc_font,
                              "\tBaseEncoding unknown, standard encoding assumed\n");
            standard_encoding();
        } else {
            enforce_encoding(enc);
        }
    } else if (font_->textenc == pdc_invalidenc) {
        kiv_pdc_logg_cond(core_, 1, trc_font,
                          "\tBaseEncoding key not found, standard encoding assumed\n");
        standard_encoding();
    }
    // Comes last, since Differences changes single codes of a base that must already be in place.
    if (type(B + "/Differences") == pq::t_array && font_->textenc != pdc_invalidenc)
        differences(B + "/Differences");
}

void parser::differences(const std::string &D)
{
    kiv_pdc_logg_cond(core_, 1, trc_font, "\tDifferences key found\n");
    if (font_->code2uni == nullptr)
        kiv_fnt_alloc_arrays(font_, FNT_CODE2UNI);
    int flags = font_->metrics.type == fnt_Type3 ? 0x187 : 0x107;
    // the names with their codes, read once for the number-format learning and the mapping
    struct entry {
        int64_t code;
        std::string name;
    };
    std::vector<entry> names;
    int n = std::min(q_->length(D), max_differences);
    int64_t code = 0;
    // A number sets the code and each name after it takes the next one: [65 /A /B 200 /C] gives A
    // at 65, B at 66 and C at 200. Names before the first number start at 0. Other kinds of
    // entries are passed over and do not advance the code.
    for (int i = 0; i < n; ++i) {
        const std::string e = D + "[" + std::to_string(i) + "]";
        int t = type(e);
        if (t == pq::t_number) {
            code = fnt_trunc_int(num(e));
            continue;
        }
        if (t != pq::t_name)
            continue;
        names.push_back({code, str(e)});
        if (code < INT_MAX)
            ++code;
    }

    // mappings with an automatic number format learn it from the names ('C2c' is hexadecimal,
    // 'g65' at code 65 decimal); the mappings are shared by every font of the document, so
    // their formats are put back afterwards, also when an error unwinds
    struct restore {
        fnt_font *font;
        ~restore()
        {
            for (int i = 0; i < font->nglyphmappings; ++i)
                if (font->glyphmappings[i] != nullptr)
                    kiv_pdc_restore_mapp_numformat(font->glyphmappings[i]);
        }
    } restorer{font_};
    bool madeup = false;
    for (int m = font_->nglyphmappings - 1; m >= 0; --m) {
        pdc_glyph_mapping *mapping = font_->glyphmappings[m];
        if (!kiv_pdc_is_mapp_auto_numformat(mapping))
            continue;
        // Names are offered until the detector returns 0 or they run out; the last argument tells
        // it which name is the final one.
        for (size_t i = 0; i < names.size(); ++i) {
            int c = static_cast<int>(std::clamp<int64_t>(names[i].code, INT_MIN, INT_MAX));
            if (kiv_pdc_detect_mapp_numformat(names[i].name.c_str(), mapping, c,
                                              i + 1 == names.size()) == 0)
                break;
        }
        kiv_pdc_logg_cond(core_, 2, trc_encoding, "\t\tnumber format for glyph mapping %d: %s\n", m,
                          kiv_pdc_get_mapp_numformat(mapping));
        // Type 3 producers also write made-up names of two hex-like characters (/B9 /BT /D5) or
        // of letters and a number (/cid65): a format learned from them that another such name
        // contradicts (/BT is no number, "id65" after the one-letter prefix neither) was not the
        // font's; the rule stays off for it, and codes whose names mean nothing keep their base
        // encoding's value
        if (font_->metrics.type != fnt_Type3)
            continue;
        for (const entry &e : names) {
            // Only a name that the standard rules cannot resolve may switch the mapping off, so a
            // real glyph name of the same shape does no harm. With the prefix "B", "B9" reads as a
            // number, but "BT" leaves "T", which is none, and ends the search.
            if (!madeup_shape(mapping, e.name) || !means_nothing(e.name.c_str(), flags, false))
                continue;
            if (!reads_number(mapping, e.name)) {
                kiv_pdc_logg_cond(core_, 2, trc_encoding,
                                  "\t\tglyph mapping %d off: name \"%s\" is no number\n", m,
                                  e.name.c_str());
                mapping->numformat = pdc_nb_none;
                madeup = true;
                break;
            }
        }
    }

    for (const entry &e : names) {
        // The codes of these fonts are single bytes, and code2uni is filled for 0 to 255; larger
        // and negative codes from a damaged array are logged and dropped.
        if (e.code >= 0 && e.code <= 255) {
            // Here the mappings take part, those switched off above having no format any more, so
            // a name that another mapping can resolve is still used.
            if (madeup && means_nothing(e.name.c_str(), flags, true))
                continue;
            int value = 0;
            // a name of more values than a code may carry (1510), or of a value past Unicode
            // (1505, "U00110000"), is passed over with a warning: its code keeps the base
            // encoding's value and the other names still count, where raising would drop the
            // whole Differences array
            if (kiv_pdc_try(core_, [&] {
                    value = kiv_fnt_analyze_font_glyphname(
                        font_, e.name.c_str(), flags, font_->glyphmappings, font_->nglyphmappings);
                })) {
                const int err = kiv_pdc_get_errnum(core_);
                if (err != 1510 && err != 1505)
                    kiv_pdc_rethrow(core_);
                report_current();
                continue;
            }
            font_->code2uni[e.code] = value;
        } else {
            kiv_pdc_logg_cond(core_, 2, trc_font, "[wrong code point %lld - skipped] ",
                              static_cast<long long>(e.code));
        }
    }
}

// Whether the name resolves to no value, through the standard rules alone or, with the font's
// glyph mappings too, to no value or a control character; a name that cannot be resolved (too
// many values) counts as meaning something.
bool parser::means_nothing(const char *name, int flags, bool with_mappings)
{
    // Only a single result can mean nothing; a name with several values is taken as text. A value
    // such as 0x0D is below 0x20 and counts as nothing when the mappings are included, but as
    // something under the standard rules alone.
    uint16_t vals[PDC_MAX_UVLIST] = {};
    int classes[PDC_MAX_UVLIST] = {};
    int n = 0;
    if (kiv_pdc_try(core_, [&] {
            n = kiv_pdc_resolve_glyphname(core_, name, flags,
                                          with_mappings ? font_->glyphmappings : nullptr,
                                          with_mappings ? font_->nglyphmappings : 0, vals, classes);
        })) {
        kiv_pdc_pass_no_damage(core_);
        kiv_pdc_init_errnum(core_);
        return false;
    }
    // a control character (/CR of the TeX names) is no text either
    return n == 1 && ((classes[0] & PDC_GLC_UNKNOWN) != 0 || (with_mappings && vals[0] < 0x20));
}

void parser::encoding_stream(const std::string &B)
{
    const int ft = font_->metrics.type;
    if (ft == fnt_Type1 || ft == fnt_MMType1 || ft == fnt_Type3) {
        // one byte per code and no character collection: a CMap cannot encode these fonts, as
        // for a CMap given by name (a stream here is mostly a broken reference)
        kiv_pdc_logg_cond(core_, 1, trc_font, "		Encoding will be ignored");
        if (font_->textenc == pdc_invalidenc)
            standard_encoding();
        return;
    }
    // The font's name stands in when the stream has no CMapName; in that case UseCMap is not
    // looked at either.
    std::string name = font_->name;
    std::string usename, usedata;
    bool has_parent = false;
    if (type(B + "/CMapName") == pq::t_name) {
        name = str(B + "/CMapName");
        kiv_pdc_logg_cond(core_, 1, trc_font, "\tEmbedded CMap: \"%s\"\n", name.c_str());
        // The parent CMap is given by name or as a stream. For a stream its bytes are passed along
        // under a derived name; if they cannot be read, usename stays empty and the CMap is loaded
        // without a parent.
        int ut = type(B + "/UseCMap");
        if (ut == pq::t_name) {
            usename = str(B + "/UseCMap");
            kiv_pdc_logg_cond(core_, 1, trc_font, "\tName of UseCMap: \"%s\"\n", usename.c_str());
        } else if (ut == pq::t_stream && cmap_stream(B + "/UseCMap", &usedata)) {
            usename = "UseCMap_for_" + name;
            has_parent = true;
        }
    }
    std::string data;
    // An empty or unreadable stream changes nothing, and textenc() later decides from the
    // collection alone.
    if (cmap_stream(B, &data) && !data.empty()) {
        int handle = kiv_fnt_load_embedded_cmap(
            ctx_->cmapstack, name.c_str(), data.data(), data.size(),
            usename.empty() ? nullptr : usename.c_str(), has_parent ? usedata.data() : nullptr,
            has_parent ? usedata.size() : 0);
        font_->cmap = handle;
        if (handle < 0) {
            report_current();
        } else if (kiv_pdc_logg_is_enabled(core_, 2, trc_font)) {
            kiv_fnt_logg_map(core_, kiv_fnt_get_cmap(ctx_->cmapstack, handle));
        }
        // The ordering given by the CMap replaces the one collection() read from the font, if it
        // is not blank.
        std::string ord = trim(str(B + "/CIDSystemInfo/Ordering"));
        if (!ord.empty())
            font_->metrics.charcoll = kiv_fnt_get_charcoll(ord.c_str());
        set_string(core_, &font_->cmapname, name);
        // Set even if the CMap did not load; unicode_available() and space_char() fetch it again
        // and test for null.
        font_->textenc = pdc_cid;
        font_->isvertical = has_number(B + "/WMode") && num(B + "/WMode") == 1 ? 1 : 0;
    }
}

void parser::textenc()
{
    if (font_->isvertical)
        kiv_pdc_logg_cond(core_, 1, trc_font, "\tVertical writing mode\n");
    if (font_->textenc == pdc_invalidenc) {
        int cc = font_->metrics.charcoll;
        std::string cmap = font_->cmapname != nullptr ? font_->cmapname : "";
        // Works only for fonts whose encoding is still open. No collection means a simple font
        // with its built-in codes. Names starting with "Adobe" are treated like identity, so codes
        // count as CIDs; "Uni" marks CMaps whose codes are Unicode; for the rest the CMap turns
        // codes into CIDs.
        if (cc == cc_none)
            font_->textenc = pdc_builtin;
        else if (cc == cc_identity || begins(cmap, "Adobe"))
            font_->textenc = pdc_glyphid;
        else if (begins(cmap, "Uni"))
            font_->textenc = pdc_unicode;
        else
            font_->textenc = pdc_cid;
    }
    kiv_pdc_logg_cond(core_, 1, trc_font, "\tFont encoding: \"%s\"\n",
                      kiv_pdc_get_user_encoding(core_, font_->textenc, 0));
}

bool parser::unicode_available()
{
    int te = font_->textenc;
    bool cmap = kiv_fnt_get_cmap(ctx_->cmapstack, font_->cmap) != nullptr;
    // pdc_custom suffices by itself, as the values are in the table per code. pdc_builtin does not
    // count without a ToUnicode CMap or a rule, and a cid2uni table needs more than one real
    // value.
    bool ok = font_->tounicode != nullptr || font_->ruletounicode != nullptr || te == pdc_unicode ||
              te == pdc_custom || (te == pdc_cid && cmap) ||
              (te == pdc_glyphid && (cmap || (font_->cid2uni != nullptr && font_->numrealuni > 1)));
    if (!ok)
        kiv_pdc_logg_cond(core_, 1, trc_font, "\tUnicode mapping is not available\n");
    return ok;
}

// Run late in both branches of run(), because the conversion is given font_->cmap, which the
// encoding steps set. A failed conversion leaves an empty name.
void parser::repair_name()
{
    if (legal_utf8_ || font_->name == nullptr)
        return;
    kiv_pdc_logg_cond(core_, 1, trc_font, "\n\tInvalid UTF-8 font name \"%s\"\n", font_->name);
    int n = 0;
    char *u = kiv_fnt_convert_illegal_utf8string(ctx_->cmapstack, font_->cmap, font_->name, 0, &n);
    std::string fixed(u != nullptr ? u : "", u != nullptr ? static_cast<size_t>(n) : 0);
    if (u != nullptr)
        kiv_pdc_free_tmp(core_, u);
    kiv_pdc_logg_cond(core_, 1, trc_font, "\tGet UTF-8 font name: \"%s\"\n", fixed.c_str());
    set_string(core_, &font_->name, fixed);
    set_string(core_, &font_->metrics.psname, fixed);
    legal_utf8_ = true;
    kiv_pdc_push_errmsg(core_, 7001, fixed.c_str(), nullptr, nullptr, nullptr);
}

void parser::simple_widths()
{
    int first = has_number(C_ + "/FirstChar") ? fnt_trunc_int(num(C_ + "/FirstChar")) : 0;
    int last = has_number(C_ + "/LastChar") ? fnt_trunc_int(num(C_ + "/LastChar")) : 255;
    const std::string W = C_ + "/Widths";
    if (type(W) == pq::t_array) {
        int L = q_->length(W);
        int defw = font_->metrics.defwidth;
        kiv_pdc_logg_cond(core_, 1, trc_font, "\tWidths array found, default width: %d\n", defw);
        // Zeroed so that fnt_grow_widths() does not return early but sets the count to exactly
        // 256, whatever was there before.
        font_->numwidths = 0;
        fnt_grow_widths(font_, 256);
        double M = 0;
        bool mono = true;
        double firstpos = -1;
        for (int c = 0; c < 256; ++c) {
            // With FirstChar 32, code 65 reads entry 33. The subtraction is done in 64 bits
            // because FirstChar can be as low as INT_MIN. Codes outside the range or past the end
            // of the array get the default width.
            int64_t k = static_cast<int64_t>(c) - first;
            if (c < first || c > last || k >= L) {
                font_->widths[c] = defw;
                continue;
            }
            double w = num(W + "[" + std::to_string(k) + "]");
            font_->widths[c] = fnt_trunc_int(w * xscale_ + 0.5);
            if (w > 0) {
                // Zero widths are ignored here, so a font whose other widths are equal still
                // counts as monospaced.
                if (firstpos < 0)
                    firstpos = w;
                else if (w != firstpos)
                    mono = false;
                M = std::max(M, w);
            }
        }
        if (font_->metrics.type == fnt_Type3) {
            // Without a usable box, that is one with no height or narrower than the widest glyph,
            // the size comes from that glyph. With yscale_ 0.001 and M 600 a monospaced font gets
            // 0.001 * 600 * 1.66666666, about 1. With a box 1000 high the result is 0.001 * 1000 =
            // 1.
            if (boxh_ < 1e-6 || M - 1e-6 > boxw_)
                font_->sizescale = yscale_ * M * (mono ? 1.66666666 : 1.0);
            else
                font_->sizescale = yscale_ * boxh_;
            kiv_pdc_logg_cond(core_, 2, trc_font,
                              "\t\tFonts size scaling: %g\n\t\tMonospaced: %s\n", font_->sizescale,
                              mono ? "true" : "false");
        }
    } else {
        if (font_->isstandard)
            kiv_fnt_generate_corefont_widths(font_);
        // The widths from the font program are used only if neither /Widths nor the standard font
        // supplied any. The vector then has 256 entries, and -1 marks a code without a glyph.
        if (font_->widths == nullptr && !program_widths_.empty()) {
            font_->numwidths = 0;
            fnt_grow_widths(font_, 256);
            for (int c = 0; c < 256; ++c) {
                const double w = program_widths_[static_cast<size_t>(c)];
                font_->widths[c] =
                    w < 0 ? font_->metrics.defwidth : fnt_trunc_int(w * xscale_ + 0.5);
            }
        }
        if (font_->widths == nullptr)
            report(7203);
    }
}

// The widths of a font without /Widths (absent, or a part that could not be read) from its Type 1
// program, read while the encoding's glyph names are there: each code's glyph by the name the
// encoding gives it (-1 for a code without one).
void parser::program_widths()
{
    const int ft = font_->metrics.type;
    // The type of W is asked twice below because the length query in between may lose the array,
    // and the second answer is then null.
    const std::string W = C_ + "/Widths";
    if ((ft != fnt_Type1 && ft != fnt_MMType1) || font_->image == nullptr)
        return;
    // an array that cannot be read whole is lost here, and read as absent
    if (type(W) == pq::t_array && (q_->length(W), type(W) == pq::t_array))
        return;
    const pdc_encodingvector *ev = nullptr;
    // Names stored with the font go first; otherwise those of the encoding set by
    // enforce_encoding() are used.
    if (font_->code2name == nullptr && font_->encoding >= 0) {
        kiv_pdc_set_encoding_glyphnames(core_, font_->encoding);
        ev = kiv_pdc_get_encoding_vector(core_, font_->encoding);
    }
    auto name_of = [&](int c) -> const char * {
        return font_->code2name != nullptr ? font_->code2name[c]
               : ev != nullptr             ? ev->chars[c]
                                           : nullptr;
    };
    // the codes of each glyph name, looked up once a glyph
    std::vector<std::pair<std::string_view, int>> codes;
    for (int c = 0; c < 256; ++c)
        if (const char *n = name_of(c); n != nullptr && *n != 0)
            codes.emplace_back(n, c);
    if (codes.empty())
        return;
    std::sort(codes.begin(), codes.end());
    std::vector<double> width(256, -1);
    const int glyphs = kiv_fnt_each_type1_width(font_, [&](std::string_view name, double w) {
        // The pairs are sorted by name and then code, so searching for (name, 0) lands on the
        // first code with that name. The loop then serves each code that shares it, such as space
        // at both 32 and 160. The test for a negative value keeps the first width when the program
        // repeats a glyph.
        auto it = std::lower_bound(codes.begin(), codes.end(), std::make_pair(name, 0));
        for (; it != codes.end() && it->first == name; ++it)
            if (width[static_cast<size_t>(it->second)] < 0)
                width[static_cast<size_t>(it->second)] = w;
    });
    if (glyphs == 0)
        return;
    kiv_pdc_logg_cond(core_, 1, trc_font, "\tWidths of %d glyphs read from the font program\n",
                      glyphs);
    program_widths_ = std::move(width);
}

void parser::cid_widths()
{
    // An embedded font keeps the value that run() set from the default width, unless /DW changes
    // it below.
    if (!font_->isembedded)
        defspace_ = 250;
    // Settled before fnt_grow_widths() is called, because that fills new entries with the default
    // width. 1000 is what PDF prescribes when /DW is missing.
    font_->metrics.defwidth = 1000;
    if (has_number(C_ + "/DW")) {
        double dw = num(C_ + "/DW");
        if (dw >= 1.0) {
            font_->metrics.defwidth = fnt_trunc_int(dw);
            // The smaller of the default width and 250: a /DW of 500 gives 250, one of 200 gives
            // 200.
            defspace_ = font_->metrics.defwidth < 251 ? font_->metrics.defwidth : 250;
        }
    }
    const std::string W = C_ + "/W";
    if (type(W) != pq::t_array) {
        kiv_pdc_logg_cond(core_, 1, trc_font, "\tW array not found, default width: %d\n",
                          font_->metrics.defwidth);
        fnt_grow_widths(font_, 1000);
    } else {
        kiv_pdc_logg_cond(core_, 1, trc_font, "\tW array found, default width: %d\n",
                          font_->metrics.defwidth);
        int n = q_->length(W);
        auto elem = [&](int i) { return W + "[" + std::to_string(i) + "]"; };
        // Two forms are mixed in /W. In [10 [500 600] 20 25 300] the first pair sets CID 10 to 500
        // and 11 to 600 and advances by 2; the triple sets 20 to 25 to 300 and advances by 3. An
        // element that is no number where a start is due is skipped alone, so reading can fall
        // into step again.
        for (int i = 0; i < n;) {
            if (type(elem(i)) != pq::t_number) {
                ++i;
                continue;
            }
            int64_t c = std::max<int64_t>(fnt_trunc_int(num(elem(i))), 0);
            if (i + 1 >= n)
                break;
            int t = type(elem(i + 1));
            if (t == pq::t_number && i + 2 < n) {
                // The end is clamped to 65535 and a negative start to 0 above, so a wild range
                // cannot write outside the array. A range whose start lies behind its end sets
                // nothing.
                int64_t c2 = std::min<int64_t>(fnt_trunc_int(num(elem(i + 1))), max_cid);
                int w = fnt_trunc_int(num(elem(i + 2)));
                if (c <= c2) {
                    fnt_grow_widths(font_, c2 + 1);
                    for (int64_t k = c; k <= c2; ++k)
                        font_->widths[k] = w;
                }
                i += 3;
            } else if (t == pq::t_array) {
                const std::string A = elem(i + 1);
                // The list is cut at the last CID: starting at 65534 with five entries, min(5, 2)
                // leaves two. A start beyond 65535 leaves none.
                int64_t k = std::min<int64_t>(q_->length(A), std::max<int64_t>(max_cid + 1 - c, 0));
                if (k > 0) {
                    fnt_grow_widths(font_, c + k);
                    for (int64_t j = 0; j < k; ++j)
                        font_->widths[c + j] =
                            fnt_trunc_int(num(A + "[" + std::to_string(j) + "]"));
                }
                i += 2;
            } else {
                i += 2;
            }
        }
    }
    if (font_->widths != nullptr && font_->widths_capacity > font_->numwidths &&
        font_->numwidths > 0) {
        // fnt_grow_widths() reserves ahead, so the unused tail is given back once the last entry
        // is known.
        font_->widths_capacity = font_->numwidths;
        kiv_fnt_realloc_arrays(font_, FNT_WIDTHS);
    }
    // The vertical metrics are not read; a font that has them is reported instead.
    if (type(C_ + "/DW2") != pq::t_null || type(C_ + "/W2") != pq::t_null)
        report(7204);
}

void parser::space_char()
{
    // The ordinary space is tried first and the no-break space only if no code was found for it.
    for (int ch : {0x20, 0xA0}) {
        int code = -1;
        switch (font_->textenc) {
        case pdc_glyphid: {
            fnt_cmap *cmap = kiv_fnt_get_cmap(ctx_->cmapstack, font_->cmap);
            // Without a known number of CIDs the limit is 0 and no code is found. The three
            // sources are tried in the order ToUnicode, CMap, cid2uni.
            int limit = std::min(font_->numcids, static_cast<int>(max_cid + 1));
            if (font_->tounicode == nullptr && cmap == nullptr && font_->cid2uni == nullptr)
                break;
            for (int cid = 0; cid < limit && code < 0; ++cid) {
                uint16_t uv[PDC_MAX_UVLIST];
                int nv = 0;
                if (font_->tounicode != nullptr)
                    nv = kiv_fnt_get_cmap_unicodelist(core_, font_->tounicode, cid, uv);
                else if (cmap != nullptr)
                    nv = kiv_fnt_get_cmap_unicodelist(core_, cmap, cid, uv);
                else if (font_->cid2uni[cid] > 0)
                    nv = (uv[0] = static_cast<uint16_t>(font_->cid2uni[cid]),
                          font_->cid2uni[cid] < 0x10000);
                if (nv == 1 && uv[0] == ch)
                    code = cid;
            }
            break;
        }
        case pdc_unicode:
        case pdc_cid: {
            fnt_cmap *cmap = kiv_fnt_get_cmap(ctx_->cmapstack, font_->cmap);
            if (cmap == nullptr) {
                code = 1;
            } else {
                // For 0x20 the bytes are 0x00 0x20. A Unicode CMap reads both from position 0; for
                // other CMaps reading starts at position 1, so the code is the single byte 0x20.
                uint8_t b[2] = {static_cast<uint8_t>(ch >> 8), static_cast<uint8_t>(ch)};
                int pos = font_->textenc == pdc_unicode ? 0 : 1;
                int cid = kiv_fnt_get_cmap_cid(ctx_->cmapstack, cmap, b, &pos, 2);
                if (cid >= 0)
                    code = cid;
            }
            break;
        }
        case pdc_custom:
            for (int c = 0; c < 256 && font_->code2uni != nullptr; ++c)
                if (font_->code2uni[c] == ch) {
                    code = c;
                    break;
                }
            break;
        default:
            break;
        }
        if (code < 0)
            continue;
        font_->spacechar = code;
        // The width is capped by the default space width, so an unusually wide space does not
        // count in full.
        if (code < font_->numwidths && font_->widths != nullptr)
            font_->spacewidth = std::min(font_->widths[code], defspace_);
        break;
    }
    // A width of 0 counts as unknown. The default width replaces it when a space code was found or
    // the encoding is per code; otherwise 250 is used.
    if (font_->spacewidth == 0)
        font_->spacewidth = font_->spacechar > 0 || font_->textenc == pdc_custom ? defspace_ : 250;
    kiv_pdc_logg_cond(core_, 2, trc_font,
                      "\t\tSpace character: 0x%04X (%d)\n\t\tSpace width: %d\n\t\tDefault space "
                      "width: %d\n",
                      font_->spacechar, font_->spacechar, font_->spacewidth, defspace_);
}

// Runs the steps in the order they depend on each other. The result has bit 1 for a Unicode
// mapping and bit 2 for widths, so 3 means both; zOLT mode and the glyph list check stop early and
// return 0.
int parser::run()
{
    // Created before name_and_type() pushes the first prefix, so that the prefix is also removed
    // when a later step raises.
    prefix_guard pg{core_};
    const int flags = ctx_->flagsword;
    const bool zolt = flags & FNT_PDF_ZOLTMODE;
    const bool check = flags & FNT_PDF_CHECKGLYPHLISTS;

    name_and_type();
    if (font_->metrics.type == fnt_Type3)
        type3_geometry();
    descriptor();
    int ft = font_->metrics.type;
    // A Type 3 font draws its own glyphs, so a name that happens to match a standard font says
    // nothing about its metrics.
    if (ft != fnt_Type3)
        font_->isstandard =
            kiv_fnt_is_standard_font(font_->name) || kiv_fnt_is_alt_standard_font(font_->name);
    if (font_->metrics.psname == nullptr)
        font_->metrics.psname = kiv_pdc_strdup(core_, font_->name);
    if (!font_->hasdescriptor) {
        // the block of the standard or CJK font, keeping the record's own names and type
        const fnt_metrics keep = font_->metrics;
        bool filled =
            font_->isstandard
                ? kiv_fnt_fill_core_font_metrics(font_, kiv_fnt_get_standard_font(font_->name))
                : kiv_fnt_fill_cidfont_metrics(font_, font_->name);
        if (filled) {
            set_string(core_, &font_->metrics.psname, font_->name);
            font_->metrics.type = keep.type;
            if (font_->isstandard)
                font_->metrics.defwidth = keep.defwidth;
        }
    }
    if (zolt) {
        // Done here for zOLT mode because it returns before the second call below.
        int faked = 0;
        kiv_fnt_fake_font_metrics(font_, &faked);
    }
    font_->issymbolic = symbolic_ ? 1 : 0;
    kiv_pdc_logg_cond(core_, 1, trc_font,
                      "\tPostScript font name: \"%s\"\n\t%sembedded, %sstandard, %ssymbol\n",
                      font_->metrics.psname, font_->isembedded ? "" : "not ",
                      font_->isstandard ? "" : "not ", font_->issymbolic ? "" : "not ");
    // Must come before tounicode() and program(), which read ignoretu and ttsymbolenc from match_.
    if (!zolt)
        kiv_fnt_match_glfhints(ctx_, font_, ft, &match_);
    if (!zolt && !check)
        tounicode();
    collection();
    if (zolt || check) {
        zolt_encoding();
        if (check)
            check_glyphlists();
        repair_name();
        return 0;
    }
    cidtogidmap();
    // collection() has set want_host_ by now, and an image found here is what program() reads
    // next.
    host_font();
    program();
    int faked = 0;
    kiv_fnt_fake_font_metrics(font_, &faked);
    // Called after the missing metrics were faked, so the values handed on can be faked ones.
    q_->font_data(index_, font_);
    encoding();
    textenc();
    // Has to come before the font's arrays are reduced, while the glyph names of the codes are
    // still there. simple_widths() uses the result later.
    program_widths();
    kiv_fnt_reduce_font_arrays(font_);
    has_uni_ = unicode_available() || has_uni_;
    repair_name();
    defspace_ = font_->metrics.defwidth;
    ft = font_->metrics.type;
    if (is_simple(ft))
        simple_widths();
    else if (is_cid(ft))
        cid_widths();
    space_char();
    int result = 0;
    // The option wins over a mapping that was found: the encoding is cleared and bit 1 stays
    // unset, while widths are still reported.
    if (match_.remove) {
        font_->textenc = pdc_invalidenc;
        kiv_pdc_logg_cond(core_, 2, trc_font,
                          "\tUnicode mapping removed due to glyphmapping option\n");
    } else if (has_uni_) {
        result |= 1;
    }
    if (font_->widths != nullptr && font_->numwidths > 0)
        result |= 2;
    return result;
}

} // namespace

// Numbers from a PDF can be any double, and converting one that does not fit into an int is
// undefined. NaN gives 0, values out of range stop at INT_MAX or INT_MIN, and fractions are cut
// toward zero: -2.7 gives -2.
int fnt_trunc_int(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

// Raises the number of valid widths to count and does not lower it; a count beyond 65536 is cut.
// For a font without widths, 256 reserves max(256, 0 + 1000) = 1000 entries and sets numwidths to
// 256. The reserve of at least 1000 keeps the many small steps of a /W array from reallocating
// each time.
void fnt_grow_widths(fnt_font *font, int64_t count)
{
    count = std::clamp<int64_t>(count, 0, max_cid + 1);
    if (font->numwidths >= count)
        return;
    if (font->widths == nullptr || count > font->widths_capacity) {
        int old = font->widths != nullptr ? font->widths_capacity : 0;
        int64_t cap = std::max<int64_t>(count, static_cast<int64_t>(old) + 1000);
        cap = std::min<int64_t>(cap, max_cid + 1);
        // Set before the call below, which is given no size of its own and so depends on the
        // record.
        font->widths_capacity = static_cast<int>(cap);
        font->numwidths = std::min(font->numwidths, old);
        kiv_fnt_realloc_arrays(font, FNT_WIDTHS);
        // The whole reserve is filled, not just up to count, so a later call that fits into it
        // needs to raise numwidths and nothing else.
        for (int64_t i = old; i < cap; ++i)
            font->widths[i] = font->metrics.defwidth;
    }
    font->numwidths = static_cast<int>(count);
}

// The result points into font->name, or past its subset tag, and becomes invalid when that name is
// replaced. A nonzero full returns the name with its tag; a null name comes back as null.
const char *kiv_fnt_get_fontname(const fnt_font *font, int full)
{
    const char *name = font->name;
    if (name == nullptr || full)
        return name;
    // "ABCDEF+Times" gives "Times". The length of at least 8 means that something follows the plus
    // sign, and a character other than A to Z among the first six makes the name count as
    // untagged.
    if (strlen(name) >= 8 && name[6] == '+') {
        for (int i = 0; i < 6; ++i)
            if (name[i] < 'A' || name[i] > 'Z')
                return name;
        return name + 7;
    }
    return name;
}

bool kiv_fnt_object_unreadable(zolt_context *z, int objnum)
{
    // Where repairs are off the object is not even tried, so false then does not mean that it can
    // be read. An error met in the trial is logged as a warning and not passed on as this object's
    // failure.
    rux_context *rux = kiv_rux_zolt_rux(z);
    pdc_core *core = rux->core;
    if (!rux_src_repairs(rux) ||
        !kiv_pdc_try(core, [&] { kiv_rux_zolt_getnum(z, "type:objects[%d]", objnum); }))
        return false;
    kiv_pdc_pass_no_damage(core);
    kiv_pdc_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
    return true;
}

int kiv_fnt_parse_pdffont(fnt_pdffont *ctx, fnt_dictquery *query, int index, int objnum,
                          fnt_font *font, int raise, pdc_damage *lost)
{
    // The parser lives for this call only and does not free font. If an error leaves the call,
    // font may be partly filled.
    parser p(ctx, query, index, objnum, font, raise, lost);
    return p.run();
}

void fnt_zoltquery::font_data(int index, const fnt_font *font)
{
    if (index < 0 || !kiv_rux_zolt_has_hooks(z_))
        return;
    zolt_font_props p;
    p.ascender = font->metrics.ascender;
    p.capheight = font->metrics.capheight;
    p.descender = font->metrics.descender;
    p.xheight = font->metrics.xheight;
    p.weight = font->weight;
    p.italicangle = font->metrics.italicangle;
    kiv_rux_zolt_set_font_data(z_, index, &p);
}

int fnt_zoltquery::type(const std::string &path)
{
    // Cleared first, so that an error in the look-up leaves no old answer for type_again(). A type
    // code outside the known range reads as t_null.
    typed_ = -1;
    int t = static_cast<int>(kiv_rux_zolt_getnum(z_, "type:%s", path.c_str()));
    // a stream whose filters cannot be decoded is still a stream
    t = t == zolt_fstream ? t_stream : t >= t_null && t <= t_stream ? t : t_null;
    typed_path_ = path;
    typed_ = t;
    return t;
}

// The parser mostly asks for a type and then reads the same path, and this saves the second
// look-up. The remembered answer is used once and then dropped, so a further read asks again.
int fnt_zoltquery::type_again(const std::string &path)
{
    const int t = typed_ >= 0 && path == typed_path_ ? typed_ : type(path);
    typed_ = -1;
    return t;
}

int fnt_zoltquery::length(const std::string &path)
{
    int t = type_again(path);
    // For other types the answer is 0, which lets callers loop over the length without testing the
    // type first.
    if (t != t_array && t != t_dict)
        return 0;
    return fnt_trunc_int(kiv_rux_zolt_getnum(z_, "length:%s", path.c_str()));
}

double fnt_zoltquery::number(const std::string &path)
{
    if (type_again(path) != t_number)
        return 0;
    // The path is passed as an argument and not as the format, since a percent sign in a key would
    // otherwise be taken as a conversion.
    return kiv_rux_zolt_getnum(z_, "%s", path.c_str());
}

std::string fnt_zoltquery::string(const std::string &path)
{
    int t = type_again(path);
    if (t != t_name && t != t_string)
        return std::string();
    // The result ends at the first zero byte, as it is built from a C string; a null pointer
    // becomes an empty string.
    const char *s = kiv_rux_zolt_getstr(z_, "%s", path.c_str());
    return s != nullptr ? s : "";
}

fnt_dictquery::read_result fnt_zoltquery::read_stream(const std::string &path, int64_t max,
                                                      zolt_put put, void *user)
{
    // The type is asked directly because type() also reports a stream with undecodable filters as
    // t_stream. Such a stream cannot be delivered decoded, so it is no_stream here, and a type of
    // t_stream does not promise a successful read.
    typed_ = -1;
    if (static_cast<int>(kiv_rux_zolt_getnum(z_, "type:%s", path.c_str())) != zolt_stream)
        return no_stream;
    return kiv_rux_zolt_readstream(z_, max, zolt_read_decoded, put, user, "%s", path.c_str()) < 0
               ? too_long
               : read_whole;
}

fnt_dictquery::read_result fnt_dictquery::stream(const std::string &path, int64_t max,
                                                 std::string *data)
{
    // Cleared so that the result holds this stream alone. Unless the answer is read_whole, data
    // may hold a part of the stream. The lambda captures nothing, which lets it convert to the
    // plain function pointer that read_stream() takes.
    data->clear();
    auto put = [](void *user, const char *bytes, size_t n) {
        static_cast<std::string *>(user)->append(bytes, n);
    };
    return read_stream(path, max, put, data);
}
