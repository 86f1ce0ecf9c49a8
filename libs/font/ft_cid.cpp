// CMaps and ToUnicode maps: loading, parsing, lookups and string conversion.
#include "ft_cid.h"

#include "ft_limits.h"
#include "pc_file.h"
#include "pc_format.h"
#include "pc_logging.h"
#include "pc_md5.h"
#include "pc_optparse.h"
#include "pc_resource.h"
#include "pc_scan.h"
#include "pc_unicode.h"
#include "pc_utf16.h"
#include "pc_util.h"
#include "pi_guard.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Loads CMaps, ToUnicode streams and code lists into fnt_cmap records and uses them to turn codes
// into CIDs and codes or CIDs into Unicode. A loader gets the data, enters a load_scope, runs
// cmap_parser, which gathers entries in vectors and sorts them into the record's arrays, and
// appends the record to the stack; its index is the handle. A usecmap loads the parent during the
// child's parse, so lookups walk from a child to lower handles. Nested loads share the stack's
// flags and entry count. Unicode lists may be lent between records, and only the lender frees
// them.
struct fnt_cmapstack {
    pdc_core *core;
    fnt_cmap *cmaps;
    int capacity;
    int number;
    // Names of file CMaps whose parse is under way, and the nesting of all loads, to stop
    // usecmap chains that lead back to themselves or go too deep.
    rux_walk_guard_of<std::string> loading{fnt_limit::cmap_usecmap_depth};
    // Entries parsed on this stack so far, against cmap_document_entries.
    int64_t entries = 0;
    // A usecmap chain was refused (a cycle, a limit): the CMaps on it fail, not read without it.
    bool chain_refused = false;
    // A ToUnicode CMap being parsed skips malformed entries and blocks of the wrong family
    // with a warning instead of failing (repair modes force and auto).
    bool lenient = false;
    // ToUnicode streams parsed before, by the MD5 of their data: fonts that share a stream
    // borrow the lists of its one parse, which the stack owns.
    std::unordered_map<std::string, fnt_cmap> tounicode;
    // ToUnicode streams whose parse failed, by the MD5 of their data and the leniency it had: a
    // failure is not parsed again for the next font (the document's entries only grow).
    std::unordered_set<std::string> tounicode_failed;
};

namespace
{

// Records are added in steps of four; a step may move the array, which is why handles are passed
// around instead of pointers.
constexpr int CMAP_STACK_INCR = 4;

// Character collection codes (fnt_charcoll).
constexpr int cc_japanese = 1;
constexpr int cc_simplified_chinese = 2;
constexpr int cc_traditional_chinese = 3;
constexpr int cc_korean = 4;
constexpr int cc_identity = 5;
constexpr int cc_unknown = 6;
// Most Unicode values one code may have. Buffers filled by kiv_fnt_get_cmap_unicodelist() must
// have this size.
constexpr int MAX_UV = PDC_MAX_UVLIST;
constexpr uint16_t SOFT_HYPHEN = 0x00AD;
// Ligature and corporate-use expansion of destination values.
constexpr int EXPAND_FLAGS = 31;

// Scanner keywords; codes continue after the scanner's own token kinds.
enum ps_token {
    ps_array = 14,
    ps_begin,
    ps_beginbfchar,
    ps_beginbfrange,
    ps_begincidchar,
    ps_begincidrange,
    ps_begincmap,
    ps_begincodespacerange,
    ps_beginnotdefchar,
    ps_beginnotdefrange,
    ps_beginrearrangedfont,
    ps_beginusematrix,
    ps_currentdict,
    ps_def,
    ps_defineresource,
    ps_dict,
    ps_dup,
    ps_eexec,
    ps_end,
    ps_endbfchar,
    ps_endbfrange,
    ps_endcidchar,
    ps_endcidrange,
    ps_endcmap,
    ps_endcodespacerange,
    ps_endnotdefchar,
    ps_endnotdefrange,
    ps_endrearrangedfont,
    ps_endusematrix,
    ps_exch,
    ps_findresource,
    ps_for,
    ps_get,
    ps_getinterval,
    ps_index,
    ps_pop,
    ps_put,
    ps_putinterval,
    ps_readonly,
    ps_usecmap,
    ps_usefont
};

// Passed on together with ps_keyword_count and therefore without the null row that ends the other
// lists below.
constexpr pdc_keylist ps_keyword_list[] = {
    {"array", ps_array},
    {"begin", ps_begin},
    {"beginbfchar", ps_beginbfchar},
    {"beginbfrange", ps_beginbfrange},
    {"begincidchar", ps_begincidchar},
    {"begincidrange", ps_begincidrange},
    {"begincmap", ps_begincmap},
    {"begincodespacerange", ps_begincodespacerange},
    {"beginnotdefchar", ps_beginnotdefchar},
    {"beginnotdefrange", ps_beginnotdefrange},
    {"beginrearrangedfont", ps_beginrearrangedfont},
    {"beginusematrix", ps_beginusematrix},
    {"currentdict", ps_currentdict},
    {"def", ps_def},
    {"defineresource", ps_defineresource},
    {"dict", ps_dict},
    {"dup", ps_dup},
    {"eexec", ps_eexec},
    {"end", ps_end},
    {"endbfchar", ps_endbfchar},
    {"endbfrange", ps_endbfrange},
    {"endcidchar", ps_endcidchar},
    {"endcidrange", ps_endcidrange},
    {"endcmap", ps_endcmap},
    {"endcodespacerange", ps_endcodespacerange},
    {"endnotdefchar", ps_endnotdefchar},
    {"endnotdefrange", ps_endnotdefrange},
    {"endrearrangedfont", ps_endrearrangedfont},
    {"endusematrix", ps_endusematrix},
    {"exch", ps_exch},
    {"findresource", ps_findresource},
    {"for", ps_for},
    {"get", ps_get},
    {"getinterval", ps_getinterval},
    {"index", ps_index},
    {"pop", ps_pop},
    {"put", ps_put},
    {"putinterval", ps_putinterval},
    {"readonly", ps_readonly},
    {"usecmap", ps_usecmap},
    {"usefont", ps_usefont},
};
constexpr int ps_keyword_count = sizeof ps_keyword_list / sizeof ps_keyword_list[0];

// Turns a token back into its word for the messages of block(); an unknown code gives an empty
// string, never null.
const char *ps_word(int code)
{
    for (const pdc_keylist &k : ps_keyword_list)
        if (k.code == code)
            return k.word;
    return "";
}

constexpr pdc_keylist fnt_cmaptype_keylist[] = {{"Code->CID", cmap_code2cid},
                                                {"CID->Unicode", cmap_cid2unicode},
                                                {"Code->Unicode", cmap_code2unicode},
                                                {nullptr, 0}};

// Searched in both directions: the ordering of a font gives a code, and a code gives the ordering.
constexpr pdc_keylist charcoll_names[] = {{"Japan1", cc_japanese},
                                          {"GB1", cc_simplified_chinese},
                                          {"CNS1", cc_traditional_chinese},
                                          {"Korea1", cc_korean},
                                          {"Identity", cc_identity},
                                          {"Unknown", cc_unknown},
                                          {nullptr, 0}};

// For the /Ordering of a Code->CID CMap. There is no row for Identity, so that ordering becomes
// cc_unknown and the CMap gets no Unicode lists.
constexpr pdc_keylist fnt_charcoll_asciikeylist[] = {{"Japan1", cc_japanese},
                                                     {"GB1", cc_simplified_chinese},
                                                     {"CNS1", cc_traditional_chinese},
                                                     {"Korea1", cc_korean},
                                                     {nullptr, 0}};

// Spelled with underscores, as the /Ordering inside these CMaps has it; fnt_ucs2cmap_keylist below
// has the same CMaps under their names with hyphens.
constexpr pdc_keylist fnt_ucs2cmap_asciikeylist[] = {{"Adobe_Japan1_UCS2", cc_japanese},
                                                     {"Adobe_GB1_UCS2", cc_simplified_chinese},
                                                     {"Adobe_CNS1_UCS2", cc_traditional_chinese},
                                                     {"Adobe_Korea1_UCS2", cc_korean},
                                                     {nullptr, 0}};

// An /Ordering of UCS gives a ToUnicode CMap the collection 0. Another ordering gives cc_unknown,
// for which kiv_fnt_get_cmap_utf32() returns -1.
constexpr pdc_keylist fnt_tounicode_asciikeylist[] = {{"UCS", 0}, {nullptr, 0}};

constexpr pdc_keylist fnt_ucs2cmap_keylist[] = {{"Adobe-Japan1-UCS2", cc_japanese},
                                                {"Adobe-GB1-UCS2", cc_simplified_chinese},
                                                {"Adobe-CNS1-UCS2", cc_traditional_chinese},
                                                {"Adobe-Korea1-UCS2", cc_korean},
                                                {nullptr, 0}};

// Names that kiv_fnt_read_cmapfile() reports as missing data rather than as an unknown CMap when
// no file is found.
constexpr const char *fnt_adobe_cmaps[] = {
    "Adobe-CNS1-3",   "Adobe-CNS1-UCS2",   "Adobe-GB1-4",    "Adobe-GB1-UCS2",
    "Adobe-Japan1-4", "Adobe-Japan1-UCS2", "Adobe-Korea1-2", "Adobe-Korea1-UCS2"};

constexpr pdc_keylist fnt_cphcmap_keylist[] = {{"90ms-RKSJ-H", 932},
                                               {"GB-EUC-H", 936},
                                               {"ETen-B5-H", 950},
                                               {"KSCms-UHC-H", 949},
                                               {nullptr, 0}};
constexpr pdc_keylist fnt_cpvcmap_keylist[] = {{"90ms-RKSJ-V", 932},
                                               {"GB-EUC-V", 936},
                                               {"ETen-B5-V", 950},
                                               {"KSCms-UHC-V", 949},
                                               {nullptr, 0}};

// Tried in this order by kiv_fnt_convert_unknown_cmapstring(); the first one that can decode the
// whole string decides the result.
constexpr const char *codepages[] = {"cp932", "cp936", "cp950", "cp949"};

int keycode(const char *word, const pdc_keylist *list)
{
    return word != nullptr ? kiv_pdc_get_keycode(word, list) : PDC_KEY_NOTFOUND;
}

const char *keyword_of(int code, const pdc_keylist *list)
{
    return kiv_pdc_get_keyword(code, list);
}

char *strdup_core(pdc_core *core, const char *s, const char *caller)
{
    return kiv_pdc_strndup_ext(core, s, strlen(s), 0, caller);
}

void init_cmap(fnt_cmap *cmap)
{
    // A record must stay plain data: it is cleared with memset, copied by assignment and moved by
    // realloc.
    memset(cmap, 0, sizeof *cmap);
    // Zero is a valid handle, so having no parent needs a value of its own.
    cmap->usecmap = -1;
}

// Frees a record on unwinding or on a failed parse unless released.
struct cmap_guard {
    pdc_core *core;
    fnt_cmap *cmap;
    ~cmap_guard()
    {
        if (cmap != nullptr)
            kiv_fnt_cleanup_cmap(core, cmap);
    }
};

// Scoped entry into a CMap load: counts the nesting and remembers the file CMap's name (an
// embedded CMap only counts). The usecmap check refuses a cycle or excess depth beforehand.
class load_scope : public rux_guard_scope_of<std::string>
{
  public:
    load_scope(fnt_cmapstack *s, const char *name)
        : rux_guard_scope_of(s->loading, name ? name : "", name != nullptr)
    {
    }
};

// ---- parsing -------------------------------------------------------------------------------

struct uv_entry {
    uint16_t code;
    uint16_t value;
    uint32_t def; // entry of the text that gave it: a later entry for a code replaces earlier ones
};

struct scn_deleter {
    void operator()(pdc_scn *s) const { kiv_pdc_scn_delete(s); }
};

// Moves a finished table into core memory, with no spare room, so capacity and count are equal. An
// empty table becomes a null pointer with count 0, and the lookups then search nothing.
template <class T> T *adapt_table(pdc_core *core, const std::vector<T> &v, int *cap, int *n)
{
    *cap = *n = static_cast<int>(v.size());
    if (v.empty())
        return nullptr;
    T *out = static_cast<T *>(
        kiv_pdc_malloc(core, static_cast<long>(v.size() * sizeof(T)), "fnt_adapt_cmap_tables"));
    std::copy(v.begin(), v.end(), out);
    return out;
}

// Sorted by code; of several entries for one code the last one of the text stays.
template <class T> void sort_codes(std::vector<T> &v)
{
    // The sort has to be stable: equal codes must stay in text order for the loop to find the last
    // one. From 5->10, 3->7, 5->12 it leaves 3->7, 5->12.
    std::stable_sort(v.begin(), v.end(), [](const T &a, const T &b) { return a.code < b.code; });
    size_t out = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i + 1 < v.size() && v[i + 1].code == v[i].code)
            continue;
        v[out++] = v[i];
    }
    v.resize(out);
}

template <class T> void sort_ranges(std::vector<T> &v)
{
    // Ranges are ordered but not merged. Of two with the same low the later one of the text comes
    // last, and that is the one own_cid() looks at.
    std::stable_sort(v.begin(), v.end(), [](const T &a, const T &b) { return a.low < b.low; });
}

// Sorted by code; only the values of the last entry for a code stay, in their order.
pdc_code_map *adapt_uvlist(pdc_core *core, std::vector<uv_entry> &v, int *cap, int *n)
{
    const auto by_code = [](const uv_entry &a, const uv_entry &b) { return a.code < b.code; };
    // entries usually come in code order already (a range adds its codes in turn)
    if (!std::is_sorted(v.begin(), v.end(), by_code))
        std::stable_sort(v.begin(), v.end(), by_code);
    std::vector<pdc_code_map> kept;
    kept.reserve(v.size());
    size_t i = 0;
    while (i < v.size()) {
        // Handles one group of equal codes. Its highest def belongs to the last entry of the text:
        // if code 5 was given two values by entry 1 and one value by entry 4, only the one of
        // entry 4 is kept.
        size_t j = i;
        uint32_t last = 0;
        for (; j < v.size() && v[j].code == v[i].code; ++j)
            last = std::max(last, v[j].def);
        for (size_t k = i; k < j; ++k)
            if (v[k].def == last)
                kept.push_back({v[k].code, v[k].value});
        i = j;
    }
    return adapt_table(core, kept, cap, n);
}

// Parses one CMap into one record and is not reused. A stream goes through run(), while a code
// list calls insert_bfchar() per line and then finish() itself. Methods that return false have
// left an error message behind; whether that ends the parse is for lenient() to say.
class cmap_parser
{
  public:
    cmap_parser(pdc_core *core, fnt_cmapstack *stack, fnt_cmap *cmap, int type)
        : core_(core), stack_(stack), cmap_(cmap), type_(type)
    {
    }

    // True when parsed; false with the error message set.
    bool run(const char *data, size_t length)
    {
        // Checked before the scanner is made, so that an oversized stream costs nothing.
        if (static_cast<int64_t>(length) > fnt_limit::cmap_file_bytes)
            return limit_hit("cmap_file_bytes", fnt_limit::cmap_file_bytes);
        if (kiv_pdc_logg_is_enabled(core_, 5, trc_encoding))
            kiv_pdc_logg_hexdump(core_, "CMap", "\t\t", data, static_cast<int>(length));
        scn_.reset(kiv_pdc_scn_new(core_, data, static_cast<long>(length), ps_keyword_list,
                                   ps_keyword_count));
        // Reacts to a few operators only. Everything else, such as dictionary set-up or codespace
        // ranges, falls through to the default and has no effect on the record.
        for (;;) {
            int tok = next();
            switch (tok) {
            case PDC_SCN_INTEGER:
                // The number before a begin operator is its entry count, as in 2 beginbfchar, so
                // the latest integer is kept for block().
                lastint_ = kiv_pdc_scn_ival(scn_.get());
                break;
            case PDC_SCN_NAME:
                if (!name_token())
                    return false;
                // The data ended behind a /Registry, /Ordering or /Supplement: what was read so
                // far is kept, as with any missing endcmap.
                if (ended_)
                    return finish();
                break;
            case ps_begincidchar:
            case ps_begincidrange:
            case ps_beginnotdefchar:
            case ps_beginnotdefrange:
            case ps_beginbfchar:
            case ps_beginbfrange:
                if (!block(tok))
                    return false;
                break;
            case ps_usecmap:
                if (!usecmap())
                    return false;
                break;
            // A CMap without endcmap is accepted: the end of the data closes it just as well.
            case ps_endcmap:
            case PDC_SCN_END:
                return finish();
            case PDC_SCN_ERROR:
                syntax();
                if (!lenient())
                    return false;
                // The bad token is consumed by now, so the loop goes on behind it.
                skipped();
                break;
            default:
                break;
            }
        }
    }

  private:
    // The one place where tokens are read. Keeping the token in last_ lets block() see which one
    // broke an entry after the entry's method has returned.
    int next()
    {
        int tok = kiv_pdc_scn_ntok(scn_.get());
        if (kiv_pdc_logg_is_enabled(core_, 5, trc_encoding))
            kiv_pdc_logg(core_, "\t\t\ttoken %d at %ld\n", tok, kiv_pdc_scn_cpos(scn_.get()));
        last_ = tok;
        return tok;
    }
    const char *offset()
    {
        // A code list is parsed without a scanner, and its offset is then given as 0.
        return kiv_pdc_errprintf(core_, "%ld", scn_ ? kiv_pdc_scn_cpos(scn_.get()) : 0L);
    }
    const char *name() { return kiv_pdc_errprintf(core_, "%.256s", cmap_->name); }

    // Returns false in all cases, so that a caller can set the message and fail in one statement.
    bool syntax()
    {
        kiv_pdc_set_errmsg(core_, 7104, name(), offset(), nullptr, nullptr);
        return false;
    }
    // The syntax error, its offset followed by the limit's name and value.
    bool limit_hit(const char *limit, int64_t value)
    {
        kiv_pdc_logg_cond(core_, 1, trc_warning, "\tCMap \"%s\": limit %s (%lld) exceeded\n",
                          cmap_->name, limit, static_cast<long long>(value));
        const char *where = kiv_pdc_errprintf(core_, "%s (limit '%s' exceeded by %lld)", offset(),
                                              limit, static_cast<long long>(value));
        kiv_pdc_set_errmsg(core_, 7104, name(), where, nullptr, nullptr);
        // Ends leniency for this parser; otherwise a damaged stream could go on hitting the same
        // limit entry by entry.
        limited_ = true;
        // Tells a usecmap further up that its parent was refused, not merely unreadable, so that
        // CMap fails as well.
        stack_->chain_refused = true;
        return false;
    }

    // A damaged part of a ToUnicode CMap that is passed over: its error becomes a warning.
    bool lenient() const { return stack_->lenient && type_ == cmap_code2unicode && !limited_; }
    // Call it right after an error was set: it takes over the pending message.
    void skipped() { kiv_pdc_warning(core_, -1, nullptr, nullptr, nullptr, nullptr); }

    // Consumes the value after /Registry, /Ordering and /Supplement.
    bool name_token()
    {
        // Copied because usecmap comes after its operand: in /Parent usecmap the scanner has moved
        // on when the name is needed.
        lastname_ = kiv_pdc_scn_sval(scn_.get());
        havename_ = true;
        bool reg = lastname_ == "Registry", ord = lastname_ == "Ordering",
             sup = lastname_ == "Supplement";
        if (!reg && !ord && !sup)
            return true;
        int tok = next();
        // A damaged token fails here, but a value of an unexpected kind is just consumed and
        // changes nothing.
        if (tok == PDC_SCN_ERROR)
            return syntax();
        if (tok == PDC_SCN_END) {
            ended_ = true;
            return true;
        }
        if (reg && tok == PDC_SCN_STRING) {
            kiv_pdc_logg_cond(core_, 2, trc_encoding, "\t\tRegistry: \"%s\"\n",
                              kiv_pdc_scn_sval(scn_.get()));
        } else if (ord && tok == PDC_SCN_STRING) {
            const char *ordering = kiv_pdc_scn_sval(scn_.get());
            // The same key means different things by type: Japan1 is looked up for a Code->CID
            // CMap, Adobe_Japan1_UCS2 for a CID->Unicode one and UCS for ToUnicode.
            const pdc_keylist *table = type_ == cmap_code2cid      ? fnt_charcoll_asciikeylist
                                       : type_ == cmap_cid2unicode ? fnt_ucs2cmap_asciikeylist
                                                                   : fnt_tounicode_asciikeylist;
            int cc = keycode(ordering, table);
            // Set only when an /Ordering with a string is met; without one the collection remains
            // 0.
            cmap_->charcoll = cc < 0 ? cc_unknown : cc;
            kiv_pdc_logg_cond(core_, 2, trc_encoding, "\t\tOrdering: \"%s\"\n", ordering);
        } else if (sup && tok == PDC_SCN_INTEGER) {
            cmap_->supplement = kiv_pdc_scn_ival(scn_.get());
            kiv_pdc_logg_cond(core_, 2, trc_encoding, "\t\tSupplement: %d\n", cmap_->supplement);
        }
        return true;
    }

    // Only called with one of the six block tokens, so the default stands for beginbfrange.
    static int closing(int tok)
    {
        switch (tok) {
        case ps_begincidchar:
            return ps_endcidchar;
        case ps_begincidrange:
            return ps_endcidrange;
        case ps_beginnotdefchar:
            return ps_endnotdefchar;
        case ps_beginnotdefrange:
            return ps_endnotdefrange;
        case ps_beginbfchar:
            return ps_endbfchar;
        default:
            return ps_endbfrange;
        }
    }

    // Reads the entries of one block up to its closing operator. Called with the begin token just
    // read; returns true when the parse may go on, even if entries were skipped.
    bool block(int tok)
    {
        bool cidfamily = tok == ps_begincidchar || tok == ps_begincidrange ||
                         tok == ps_beginnotdefchar || tok == ps_beginnotdefrange;
        // CID blocks belong to Code->CID CMaps and bf blocks to the two Unicode types; a record
        // never mixes tables parsed from both.
        if (cidfamily != (type_ == cmap_code2cid)) {
            kiv_pdc_set_errmsg(core_, 7102, name(), offset(), ps_word(tok), nullptr);
            if (!lenient())
                return false;
            // the block's entries are passed over like any other tokens
            skipped();
            return true;
        }
        // The initial -1 means that no count came before the operator. The block is then not read
        // here and its tokens pass through run() unused.
        int n = lastint_;
        if (n < 0)
            return true;
        int end = closing(tok);
        for (int i = 0; i < n; ++i) {
            int t = next();
            // Fewer entries than announced are fine: the closing operator ends the block early.
            if (t == end)
                return true;
            if (entry(tok, t))
                continue;
            if (!lenient())
                return false;
            skipped();
            // the token that broke the entry may end the block or the data
            if (last_ == end || last_ == PDC_SCN_END)
                return true;
        }
        // After the announced entries the closing operator is due. With 2 beginbfchar and three
        // entries, t is now the first string of the third one.
        int t = next();
        if (t == end)
            return true;
        kiv_pdc_set_errmsg(core_, 7103, name(), offset(), ps_word(end), nullptr);
        if (!lenient())
            return false;
        skipped();
        // more entries than counted: read on up to the closing operator
        for (; t != end && t != PDC_SCN_END; t = next()) {
            if (!entry(tok, t)) {
                // A limit ends the parse even here, where broken entries are otherwise passed
                // over.
                if (limited_)
                    return false;
                if (last_ == end || last_ == PDC_SCN_END)
                    return true;
            }
        }
        return true;
    }

    // Text of the string token read last, with slen() as its length; it may contain zero bytes.
    // Take what is needed from it before calling next() again.
    const uint8_t *sbytes()
    {
        return reinterpret_cast<const uint8_t *>(kiv_pdc_scn_sval(scn_.get()));
    }
    int slen() { return kiv_pdc_scn_ival(scn_.get()); }

    // At most four bytes fit; callers check the length first. The bytes 82 A0 give 0x82A0.
    static uint32_t big_endian(const uint8_t *b, int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | b[i];
        return v;
    }

    // The entry's first token comes in as an argument because block() had to read it to test for
    // the closing operator. The rest of the entry is read by the method called.
    bool entry(int block, int tok)
    {
        switch (block) {
        case ps_begincidchar:
        case ps_beginnotdefchar:
            return cidchar(tok);
        case ps_begincidrange:
        case ps_beginnotdefrange:
            return cidrange(tok, block == ps_beginnotdefrange);
        case ps_beginbfchar:
            return bfchar(tok);
        default:
            return bfrange(tok);
        }
    }

    // Asked before entries are added, so that a refused CMap has not grown past the limits. have
    // is the size of the table in question and more the largest number of entries that may follow.
    bool room(size_t have, int64_t more)
    {
        if (static_cast<int64_t>(have) + more > fnt_limit::cmap_table_entries)
            return limit_hit("cmap_table_entries", fnt_limit::cmap_table_entries);
        if (chain_entries() + more > fnt_limit::cmap_chain_entries)
            return limit_hit("cmap_chain_entries", fnt_limit::cmap_chain_entries);
        // stack_->entries holds the parses that are over; this parser's own entries are added to
        // it by fnt_parse_cmap() at the end and so have to be counted here separately.
        if (stack_->entries + own_entries() + more > fnt_limit::cmap_document_entries)
            return limit_hit("cmap_document_entries", fnt_limit::cmap_document_entries);
        return true;
    }

  public:
    // Entries of this CMap alone (as parsed, once the tables went to the record).
    int64_t own_entries() const
    {
        return finished_ >= 0 ? finished_ : chain_entries() - parent_entries_;
    }

  private:
    // Entries of this CMap and of the parents it uses.
    int64_t chain_entries() const
    {
        size_t own = code1_.size() + code2_.size() + code4_.size() + range1_.size() +
                     range2_.size() + range4_.size() + bfchar_.size() + bfrange_.size();
        // parent_entries_ already covers the parent's own parents, so a chain of any depth adds up
        // from one number.
        return parent_entries_ + static_cast<int64_t>(own);
    }

    // Puts a code into the table for its byte length. The same number with another length is a
    // different code: <41> and <0041> go to separate tables.
    bool add_code(int len, uint32_t code, uint16_t cid)
    {
        switch (len) {
        case 1:
            if (!room(code1_.size(), 1))
                return false;
            code1_.push_back({static_cast<uint8_t>(code), cid});
            break;
        case 2:
            if (!room(code2_.size(), 1))
                return false;
            code2_.push_back({static_cast<uint16_t>(code), cid});
            break;
        case 4:
            if (!room(code4_.size(), 1))
                return false;
            code4_.push_back({code, cid});
            break;
        default:
            break; // code lengths without a table are accepted and dropped
        }
        return true;
    }

    bool read_cid(uint16_t *cid)
    {
        // Negative numbers are refused; of larger ones the low 16 bits are kept, so 65537 becomes
        // 1.
        if (next() != PDC_SCN_INTEGER || kiv_pdc_scn_ival(scn_.get()) < 0)
            return false;
        *cid = static_cast<uint16_t>(kiv_pdc_scn_ival(scn_.get()) & 0xFFFF);
        return true;
    }

    bool cidchar(int tok)
    {
        if (tok != PDC_SCN_STRING)
            return syntax();
        int len = slen();
        // Taken before read_cid(), which moves the scanner to the next token. A string of more
        // than four bytes gets 0 here and is dropped later by its length.
        uint32_t code = len <= 4 ? big_endian(sbytes(), len) : 0;
        uint16_t cid;
        if (!read_cid(&cid))
            return syntax();
        return add_code(len, code, cid);
    }

    bool cidrange(int tok, bool notdef)
    {
        if (tok != PDC_SCN_STRING)
            return syntax();
        int len = slen();
        uint32_t low = len <= 4 ? big_endian(sbytes(), len) : 0;
        // Both ends must have the same byte length, since one table per length takes the range.
        if (next() != PDC_SCN_STRING || slen() != len)
            return syntax();
        uint32_t high = len <= 4 ? big_endian(sbytes(), len) : 0;
        uint16_t cid;
        if (!read_cid(&cid))
            return syntax();
        // Tested only after the CID was read, so the whole entry is consumed and the next one
        // starts at the right token.
        if (len != 1 && len != 2 && len != 4)
            return true;
        if (high < low)
            return true; // matches no code
        // A notdef range gives the same CID to all of its codes, while the range tables count the
        // CID up. It is therefore spread out into single codes: <00> <1F> 1 adds 32 codes with CID
        // 1.
        if (notdef) {
            int64_t count = static_cast<int64_t>(high) - low + 1;
            if (count > fnt_limit::cmap_range_codes) {
                kiv_pdc_logg_cond(core_, 1, trc_warning,
                                  "\tCMap \"%s\": notdefrange of %lld codes skipped (limit "
                                  "cmap_range_codes %lld)\n",
                                  cmap_->name, static_cast<long long>(count),
                                  static_cast<long long>(fnt_limit::cmap_range_codes));
                return true;
            }
            // Ends by comparing with high after the work is done: with c <= high a range up to
            // FFFFFFFF would wrap to 0 and not end.
            for (uint32_t c = low;; ++c) {
                if (!add_code(len, c, cid))
                    return false;
                if (c == high)
                    break;
            }
            return true;
        }
        // Only the ends and the first CID are stored, so a range costs one entry whatever its
        // size; own_cid() adds the distance from low.
        if (len == 1) {
            if (!room(range1_.size(), 1))
                return false;
            range1_.push_back({static_cast<uint8_t>(low), static_cast<uint8_t>(high), cid});
        } else if (len == 2) {
            if (!room(range2_.size(), 1))
                return false;
            range2_.push_back({static_cast<uint16_t>(low), static_cast<uint16_t>(high), cid});
        } else {
            if (!room(range4_.size(), 1))
                return false;
            range4_.push_back({low, high, cid});
        }
        return true;
    }

    // Source code of a bf entry: the byte of a 1-byte string, else the first two bytes.
    bool source_code(int tok, uint16_t *code)
    {
        if (tok != PDC_SCN_STRING || slen() < 1)
            return false;
        *code = static_cast<uint16_t>(slen() == 1 ? sbytes()[0] : big_endian(sbytes(), 2));
        return true;
    }

    // UTF-16 values of a destination string (an odd last byte is ignored). A destination of one
    // byte, as some producers write for Latin letters, is that byte's value, as other readers
    // take it.
    int dest_values(std::vector<uint16_t> &out)
    {
        const uint8_t *b = sbytes();
        // Callers have refused empty strings, so at least one value comes out: one byte gives
        // itself, two or more give a value per pair. <D83DDE00> gives the two units D83D and DE00.
        if (slen() == 1) {
            out.assign(1, b[0]);
            return 1;
        }
        int n = slen() / 2;
        out.resize(n);
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
        return n;
    }

    void cut_sequence(std::vector<uint16_t> &v)
    {
        // A sequence that is too long is shortened with a warning instead of failing the CMap.
        if (v.size() > MAX_UV) {
            kiv_pdc_warning(core_, 7107, name(), "8", nullptr, nullptr);
            v.resize(MAX_UV);
        }
    }

    bool bfchar(int tok)
    {
        uint16_t code;
        if (!source_code(tok, &code))
            return syntax();
        // An odd length is a syntax error here, except for the single byte that dest_values()
        // knows how to take.
        if (next() != PDC_SCN_STRING || slen() == 0 || (slen() % 2 != 0 && slen() != 1))
            return syntax();
        std::vector<uint16_t> values;
        dest_values(values);
        return insert_bfchar(code, values);
    }

  public:
    // Values of one code: cut to 8, trailing soft hyphens dropped, ligatures expanded.
    bool insert_bfchar(uint16_t code, std::vector<uint16_t> &values)
    {
        cut_sequence(values);
        // Stops at one value, so that a code standing for a soft hyphen alone keeps it.
        while (values.size() > 1 && values.back() == SOFT_HYPHEN)
            values.pop_back();
        // Asks for the full eight entries before knowing how many the expansion yields.
        if (!room(bfchar_.size(), MAX_UV))
            return false;
        // All values of this call share one number, and later calls get higher ones;
        // adapt_uvlist() uses it to let the last definition of a code replace the earlier ones as
        // a whole.
        uint32_t def = ++ndefs_;
        int stored = 0;
        for (uint16_t v : values) {
            uint16_t buf[MAX_UV];
            int n = kiv_pdc_resolve_ligatures(core_, v, EXPAND_FLAGS, buf, nullptr);
            // One value may expand into several, so the limit of eight is counted over the whole
            // sequence, not per value.
            for (int k = 0; k < n && stored < MAX_UV; ++k, ++stored)
                bfchar_.push_back({code, buf[k], def});
        }
        return true;
    }

  private:
    // Takes both forms: a bracketed list with one destination per code, and a single destination
    // that is counted up. Codes are stored one by one in either case, so lookups need no range
    // search here.
    bool bfrange(int tok)
    {
        uint16_t low, high;
        if (!source_code(tok, &low))
            return syntax();
        if (!source_code(next(), &high))
            return syntax();
        int t = next();
        std::vector<uint16_t> values;
        if (t == PDC_SCN_LBRACKET) {
            // An int counter, as a 16-bit one would never get past a high of FFFF. Too few strings
            // in the list are a syntax error.
            for (int c = low; c <= high; ++c) {
                if (next() != PDC_SCN_STRING || slen() < 1)
                    return syntax();
                dest_values(values);
                if (!insert_bfchar(static_cast<uint16_t>(c), values))
                    return false;
            }
            if (next() != PDC_SCN_RBRACKET)
                return syntax();
            return true;
        }
        if (t != PDC_SCN_STRING || slen() < 1)
            return syntax();
        // Tested after the destination was read: the entry is complete, so the block can go on
        // with the next one.
        if (low > high) {
            kiv_pdc_warning(core_, 7108, name(), kiv_pdc_errprintf(core_, "%d", low),
                            kiv_pdc_errprintf(core_, "%d", high), nullptr);
            return true;
        }
        dest_values(values);
        cut_sequence(values);
        int count = high - low + 1;
        // Reserves eight entries per code, the worst case: the 256 codes of <00> <FF> are checked
        // as 2048 entries.
        if (!room(bfrange_.size(), static_cast<int64_t>(count) * MAX_UV))
            return false;
        uint32_t def = ++ndefs_;
        // room for a pair per code at least, grown as push_back would grow it
        const size_t need = bfrange_.size() + size_t(count) * (values.size() > 1 ? 2 : 1);
        // Doubling matters for a CMap with many small ranges: reserving the exact size each time
        // would copy the whole table for each of them.
        if (need > bfrange_.capacity())
            bfrange_.reserve(std::max(need, 2 * bfrange_.capacity()));
        if (values.size() == 1) {
            for (int i = 0; i < count; ++i) {
                uint16_t code = static_cast<uint16_t>(low + i);
                uint16_t buf[MAX_UV];
                // Each counted-up value is expanded for itself, since a ligature may lie anywhere
                // in the range.
                int n = kiv_pdc_resolve_ligatures(core_, static_cast<uint16_t>(values[0] + i),
                                                  EXPAND_FLAGS, buf, nullptr);
                for (int k = 0; k < n; ++k)
                    bfrange_.push_back({code, buf[k], def});
            }
            return true;
        }
        while (values.size() > 1 && values.back() == SOFT_HYPHEN)
            values.pop_back();
        for (int i = 0; i < count; ++i) {
            uint16_t code = static_cast<uint16_t>(low + i);
            // Dropping soft hyphens can leave one value of a longer destination; it is then
            // counted up without expansion.
            if (values.size() == 1) {
                bfrange_.push_back({code, static_cast<uint16_t>(values[0] + i), def});
            } else {
                // The first value stays and the second is counted up. For <01> <03> <D83DDE00> the
                // codes get D83D DE00, D83D DE01 and D83D DE02, which are three consecutive
                // characters beyond the 16-bit range.
                bfrange_.push_back({code, values[0], def});
                bfrange_.push_back({code, static_cast<uint16_t>(values[1] + i), def});
            }
        }
        return true;
    }

    // Loads the parent CMap and links it by handle. Nested loads may move stack_->cmaps, but cmap_
    // is not affected: it is the loader's local record and gets to the stack only after the parse.
    bool usecmap()
    {
        if (!havename_)
            return syntax();
        const char *parent = lastname_.c_str();
        kiv_pdc_logg_cond(core_, 1, trc_encoding, "\tUse CMap \"%s\"\n", parent);
        // The names under way are those of file CMaps, entered by load_scope. If A uses B and B
        // uses A, the parse of B finds A here and stops before a third load.
        bool cycle = stack_->loading.seen(lastname_);
        if (cycle) {
            kiv_pdc_logg_cond(core_, 1, trc_warning, "\tCMap \"%s\": usecmap cycle at \"%s\"\n",
                              cmap_->name, parent);
            stack_->chain_refused = true;
            return syntax();
        }
        // Tested before the load, so the scope of the nested parse is never entered at full depth.
        if (stack_->loading.depth() >= stack_->loading.max_depth())
            return limit_hit("cmap_usecmap_depth", fnt_limit::cmap_usecmap_depth);
        int handle;
        // Cleared so that, after the load, the flag speaks about this parent only.
        stack_->chain_refused = false;
        if (cmap_->usecmap_data == nullptr) {
            handle = kiv_fnt_load_cmap_internal(stack_, parent, type_);
            if (handle >= 0) {
                // The copy is made before the old name is freed; if the allocation raises an
                // error, the record still owns a valid name.
                char *copy = strdup_core(core_, parent, "fnt_parse_cmap");
                kiv_pdc_free(core_, cmap_->usecmap_name);
                cmap_->usecmap_name = copy;
            }
        } else if (cmap_->usecmap >= 0) {
            return true; // the handed-in parent is parsed once
        } else {
            // A parent handed in as data is used instead of a file, whatever name the stream
            // gives. It gets no parent data of its own, so its usecmap goes by name.
            handle = kiv_fnt_load_embedded_cmap(stack_, cmap_->usecmap_name, cmap_->usecmap_data,
                                                cmap_->usecmap_len, nullptr, nullptr, 0);
        }
        // a chain refused (a cycle, a limit), a parent named by a path (or by escapes that may
        // spell one) and out of memory fail the CMap as before
        if (handle < 0 && (stack_->chain_refused || kiv_pdc_get_errnum(core_) == 1000 ||
                           strpbrk(parent, "/\\#") != nullptr || strcmp(parent, "..") == 0 ||
                           strcmp(parent, ".") == 0))
            return false;
        if (handle < 0) {
            // the CMap's own mappings hold without a parent that cannot be read (cut, absent,
            // no CMap at all), as other readers read them: the parent only adds codes the CMap
            // itself does not map
            kiv_pdc_warning(core_, -1, nullptr, nullptr, nullptr, nullptr);
            kiv_pdc_logg_cond(core_, 1, trc_warning,
                              "\tCMap \"%s\": its parent \"%s\" cannot be read: read without it\n",
                              cmap_->name, parent);
            // The failure is settled as a warning; a leftover error number would make a later
            // check take it for a new error.
            kiv_pdc_init_errnum(core_);
            return true;
        }
        cmap_->usecmap = handle;
        // The pointer is used at once and not kept, as the next insertion may move the records.
        if (const fnt_cmap *parent = kiv_fnt_get_cmap(stack_, handle))
            parent_entries_ = parent->chain_entries;
        // Parent and child may each be within the limit and their sum beyond it, so the chain is
        // tested as soon as the parent's size is known.
        if (chain_entries() > fnt_limit::cmap_chain_entries)
            return limit_hit("cmap_chain_entries", fnt_limit::cmap_chain_entries);
        return true;
    }

  public:
    // Turns the collected entries into the sorted arrays that lookups search. If an allocation
    // raises an error midway, the arrays already stored hang on the record and its guard frees
    // them.
    bool finish()
    {
        sort_codes(code1_);
        sort_codes(code2_);
        sort_codes(code4_);
        sort_ranges(range1_);
        sort_ranges(range2_);
        sort_ranges(range4_);
        // Taken after the sorting, which drops repeated codes from the code tables; children of
        // this CMap add the number to their own chain.
        cmap_->chain_entries = chain_entries();
        finished_ = chain_entries() - parent_entries_;
        cmap_->code1 = adapt_table(core_, code1_, &cmap_->code1_capacity, &cmap_->ncode1);
        cmap_->code2 = adapt_table(core_, code2_, &cmap_->code2_capacity, &cmap_->ncode2);
        cmap_->code4 = adapt_table(core_, code4_, &cmap_->code4_capacity, &cmap_->ncode4);
        cmap_->range1 = adapt_table(core_, range1_, &cmap_->range1_capacity, &cmap_->nrange1);
        cmap_->range2 = adapt_table(core_, range2_, &cmap_->range2_capacity, &cmap_->nrange2);
        cmap_->range4 = adapt_table(core_, range4_, &cmap_->range4_capacity, &cmap_->nrange4);
        cmap_->bfchar = adapt_uvlist(core_, bfchar_, &cmap_->bfchar_capacity, &cmap_->nbfchar);
        cmap_->bfrange = adapt_uvlist(core_, bfrange_, &cmap_->bfrange_capacity, &cmap_->nbfrange);
        if (kiv_pdc_logg_is_enabled(core_, 5, trc_encoding))
            kiv_fnt_logg_map(core_, cmap_);
        return true;
    }

  private:
    pdc_core *core_;
    fnt_cmapstack *stack_;
    fnt_cmap *cmap_;
    int type_;
    std::unique_ptr<pdc_scn, scn_deleter> scn_;
    // Entry count for the next block, -1 before the first integer.
    int lastint_ = -1;
    // The name read last; usecmap() takes it as its operand when havename_ is set.
    std::string lastname_;
    bool havename_ = false;
    bool ended_ = false;
    // Number of bf definitions so far, the source of uv_entry::def.
    uint32_t ndefs_ = 0;
    int64_t parent_entries_ = 0; // entries of the usecmap chain above this CMap
    int64_t finished_ = -1;      // own entries when the parse finished
    int last_ = 0;               // the token read last
    bool limited_ = false;       // a limit was hit: no leniency
    std::vector<fnt_cmap_code1> code1_;
    std::vector<fnt_cmap_code2> code2_;
    std::vector<fnt_cmap_code4> code4_;
    std::vector<fnt_cmap_range1> range1_;
    std::vector<fnt_cmap_range2> range2_;
    std::vector<fnt_cmap_range4> range4_;
    std::vector<uv_entry> bfchar_;
    std::vector<uv_entry> bfrange_;
};

// Parses into cmap; on failure frees what the record holds and leaves the message set.
bool fnt_parse_cmap(pdc_core *core, fnt_cmapstack *stack, const char *data, size_t length,
                    int cmaptype, fnt_cmap *cmap)
{
    // The caller guards the same record. That is no double free: cleaning up resets the pointers,
    // so the second guard finds nothing left.
    cmap_guard guard{core, cmap};
    cmap_parser parser(core, stack, cmap, cmaptype);
    const bool ok = parser.run(data, length);
    // A failed parse counts as well, so that many broken CMaps in one document also use up the
    // limit.
    stack->entries += parser.own_entries();
    if (!ok)
        return false;
    guard.cmap = nullptr;
    return true;
}

// Appends a parsed record (moved in) to the stack; returns its handle.
int fnt_insert_cmap(fnt_cmapstack *stack, fnt_cmap *cmap)
{
    pdc_core *core = stack->core;
    if (stack->number == stack->capacity) {
        int cap = stack->capacity + CMAP_STACK_INCR;
        auto *grown = static_cast<fnt_cmap *>(kiv_pdc_realloc(
            core, stack->cmaps, static_cast<long>(cap * sizeof(fnt_cmap)), "fnt_insert_cmap"));
        if (grown == nullptr) // an error is on its way: the old block stays owned
            kiv_pdc_rethrow(core);
        // From here on old pointers into the array are invalid, including those from
        // kiv_fnt_get_cmap(); handles stay right.
        stack->cmaps = grown;
        stack->capacity = cap;
    }
    stack->cmaps[stack->number] = *cmap;
    // Empties the caller's copy, so its guard does not free the arrays that now belong to the
    // stack.
    init_cmap(cmap);
    return stack->number++;
}

// Lends the collection's CID->Unicode lists to a Code->CID CMap.
int fnt_load_cid2unicode_cmap(fnt_cmapstack *stack, int handle)
{
    // Collections without a UCS2 CMap, such as Identity or unknown, keep the record as it is.
    const char *ucs2 = kiv_fnt_get_ucs2cmap_name(stack->cmaps[handle].charcoll);
    if (ucs2 == nullptr)
        return handle;
    int uh = kiv_fnt_load_cmap_internal(stack, ucs2, cmap_cid2unicode);
    if (uh < 0)
        return -1;
    // Both pointers are taken after the load, which may have moved the array.
    fnt_cmap *cmap = &stack->cmaps[handle];
    const fnt_cmap *uni = &stack->cmaps[uh];
    cmap->bfchar = uni->bfchar;
    cmap->bfchar_capacity = uni->bfchar_capacity;
    cmap->nbfchar = uni->nbfchar;
    cmap->bfrange = uni->bfrange;
    cmap->bfrange_capacity = uni->bfrange_capacity;
    cmap->nbfrange = uni->nbfrange;
    // Makes cleanup leave these lists to the UCS2 CMap. Both records sit on the same stack and go
    // together, so the lists last as long as they are used. A Code->CID CMap has no lists of its
    // own that could be overwritten.
    cmap->borrowed = 1;
    kiv_pdc_logg_cond(stack->core, 1, trc_encoding, "\tMerging CMap \"%s\" to \"%s\"\n", ucs2,
                      cmap->name);
    return handle;
}

struct file_closer {
    pdc_file *f;
    ~file_closer() { kiv_pdc_fclose(f); }
};

struct mem_free {
    pdc_core *core;
    void *mem;
    ~mem_free()
    {
        if (mem != nullptr)
            kiv_pdc_free(core, mem);
    }
};

// The CID of the code at p in one CMap's own tables, or -1; *len gets the code's length.
int own_cid(const fnt_cmap *cmap, const uint8_t *b, int p, int e, int *len)
{
    // Binary search, so the table must be sorted with no code twice, as sort_codes() leaves it.
    auto find = [](const auto *tab, int n, uint32_t code) -> int {
        const auto *end = tab + n;
        const auto *it =
            std::lower_bound(tab, end, code, [](const auto &x, uint32_t c) { return x.code < c; });
        return it != end && it->code == code ? it->cid : -1;
    };
    // Finds the last range starting at or below the code. With 10 to 20 and 30 to 40 (CID 100),
    // code 35 gives 100 + 5 = 105; code 25 lands on 10 to 20, lies above its high and gives -1.
    auto range = [](const auto *tab, int n, uint32_t code) -> int {
        const auto *end = tab + n;
        const auto *it =
            std::upper_bound(tab, end, code, [](uint32_t c, const auto &x) { return c < x.low; });
        if (it == tab)
            return -1;
        --it;
        if (code > it->high)
            return -1;
        return static_cast<uint16_t>(it->cid + (code - it->low));
    };
    uint32_t c1 = b[p];
    // Longer codes are formed only if their bytes lie before the end e; the conditions below
    // repeat the test, as 0 is a valid code too.
    uint32_t c2 = p + 2 <= e ? (c1 << 8 | b[p + 1]) : 0;
    uint32_t c4 = p + 4 <= e ? (c2 << 16 | static_cast<uint32_t>(b[p + 2]) << 8 | b[p + 3]) : 0;
    int cid;
    // Single codes come before ranges, and shorter ones before longer ones in each group. A code
    // entered singly thus overrides a range that contains it, for instance when a CMap redefines
    // one character of a block.
    if ((cid = find(cmap->code1, cmap->ncode1, c1)) >= 0) {
        *len = 1;
    } else if (p + 2 <= e && (cid = find(cmap->code2, cmap->ncode2, c2)) >= 0) {
        *len = 2;
    } else if (p + 4 <= e && (cid = find(cmap->code4, cmap->ncode4, c4)) >= 0) {
        *len = 4;
    } else if ((cid = range(cmap->range1, cmap->nrange1, c1)) >= 0) {
        *len = 1;
    } else if (p + 2 > e) {
        // One byte is left and both 1-byte tables had no match, so no longer code can fit either.
        return -1;
    } else if ((cid = range(cmap->range2, cmap->nrange2, c2)) >= 0) {
        *len = 2;
    } else if (p + 4 <= e && (cid = range(cmap->range4, cmap->nrange4, c4)) >= 0) {
        *len = 4;
    }
    return cid;
}

// ---- UTF helpers ---------------------------------------------------------------------------

char *tmp_string(pdc_core *core, const char *s, size_t n)
{
    char *out = static_cast<char *>(
        kiv_pdc_malloc_tmp(core, static_cast<long>(n + 2), "fnt_convert_string", nullptr, nullptr));
    memcpy(out, s, n);
    // Two zero bytes, so the copy is terminated for readers of 8-bit and of 16-bit text.
    out[n] = out[n + 1] = 0;
    return out;
}

// Names the file and the first 256 characters of the offending line; raise decides between raising
// the error and leaving the message for the caller's return value.
void set_codelist_error(pdc_core *core, const char *file, const char *line, int raise)
{
    if (raise)
        kiv_pdc_error(core, 1572, file, kiv_pdc_errprintf(core, "%.256s", line), nullptr, nullptr);
    else
        kiv_pdc_set_errmsg(core, 1572, file, kiv_pdc_errprintf(core, "%.256s", line), nullptr,
                           nullptr);
}

} // namespace

// ---- predefined CMaps ----------------------------------------------------------------------

#define J1(n, v)                                                                                   \
    {                                                                                              \
        n, 1, 0, 130, 1, 1, 1, 1, v                                                                \
    }
#define J2(n, v)                                                                                   \
    {                                                                                              \
        n, 1, 0, 130, 2, 2, 2, 2, v                                                                \
    }
// Searched from the top until the row with the null name, which has to stay last. Values are
// assigned by position, so a new row needs all nine of them in the same order.
const fnt_cmap_info fnt_predefined_cmaps[] = {
    J1("83pv-RKSJ-H", 0),
    J2("90ms-RKSJ-H", 0),
    J2("90ms-RKSJ-V", 1),
    J2("90msp-RKSJ-H", 0),
    J2("90msp-RKSJ-V", 1),
    J1("90pv-RKSJ-H", 0),
    J1("Add-RKSJ-H", 0),
    J1("Add-RKSJ-V", 1),
    J1("EUC-H", 0),
    J1("EUC-V", 1),
    J2("Ext-RKSJ-H", 0),
    J2("Ext-RKSJ-V", 1),
    J1("H", 0),
    J1("V", 1),
    {"UniJIS-UCS2-H", 1, 2, 130, 2, 4, 4, 6, 0},
    {"UniJIS-UCS2-V", 1, 2, 130, 2, 4, 4, 6, 1},
    {"UniJIS-UCS2-HW-H", 1, -2, 130, 2, 4, 4, 6, 0},
    {"UniJIS-UCS2-HW-V", 1, -2, 130, 2, 4, 4, 6, 1},
    {"UniJIS-UTF16-H", 1, 2, 150, 0, 0, 5, 6, 0},
    {"UniJIS-UTF16-V", 1, 2, 150, 0, 0, 5, 6, 1},
    {"GB-EUC-H", 2, 0, 130, 0, 0, 0, 0, 0},
    {"GB-EUC-V", 2, 0, 130, 0, 0, 0, 0, 1},
    {"GBpc-EUC-H", 2, 0, 130, 0, 0, 0, 0, 0},
    {"GBpc-EUC-V", 2, 0, 130, 0, 0, 0, 0, 1},
    {"GBK-EUC-H", 2, 0, 130, 2, 2, 2, 2, 0},
    {"GBK-EUC-V", 2, 0, 130, 2, 2, 2, 2, 1},
    {"GBKp-EUC-H", 2, 0, 140, 0, 2, 2, 2, 0},
    {"GBKp-EUC-V", 2, 0, 140, 0, 2, 2, 2, 1},
    {"GBK2K-H", 2, 0, 140, 0, 4, 4, 5, 0},
    {"GBK2K-V", 2, 0, 140, 0, 4, 4, 5, 1},
    {"UniGB-UCS2-H", 2, 2, 130, 2, 4, 4, 4, 0},
    {"UniGB-UCS2-V", 2, 2, 130, 2, 4, 4, 4, 1},
    {"UniGB-UTF16-H", 2, 2, 150, 0, 0, 4, 5, 0},
    {"UniGB-UTF16-V", 2, 2, 150, 0, 0, 4, 5, 1},
    {"B5pc-H", 3, 0, 130, 0, 0, 0, 0, 0},
    {"B5pc-V", 3, 0, 130, 0, 0, 0, 0, 1},
    {"HKscs-B5-H", 3, 0, 140, 0, 3, 3, 5, 0},
    {"HKscs-B5-V", 3, 0, 140, 0, 3, 3, 5, 1},
    {"ETen-B5-H", 3, 0, 130, 0, 0, 0, 0, 0},
    {"ETen-B5-V", 3, 0, 130, 0, 0, 0, 0, 1},
    {"ETenms-B5-H", 3, 0, 130, 0, 0, 0, 0, 0},
    {"ETenms-B5-V", 3, 0, 130, 0, 0, 0, 0, 1},
    {"CNS-EUC-H", 3, 0, 130, 0, 0, 0, 0, 0},
    {"CNS-EUC-V", 3, 0, 130, 0, 0, 0, 0, 1},
    {"UniCNS-UCS2-H", 3, 2, 130, 0, 3, 3, 3, 0},
    {"UniCNS-UCS2-V", 3, 2, 130, 0, 3, 3, 3, 1},
    {"UniCNS-UTF16-H", 3, 2, 150, 0, 0, 4, 4, 0},
    {"UniCNS-UTF16-V", 3, 2, 150, 0, 0, 4, 4, 1},
    {"KSC-EUC-H", 4, 0, 130, 0, 0, 0, 0, 0},
    {"KSC-EUC-V", 4, 0, 130, 0, 0, 0, 0, 1},
    {"KSCms-UHC-H", 4, 0, 130, 1, 1, 1, 1, 0},
    {"KSCms-UHC-V", 4, 0, 130, 1, 1, 1, 1, 1},
    {"KSCms-UHC-HW-H", 4, 0, 130, 1, 1, 1, 1, 0},
    {"KSCms-UHC-HW-V", 4, 0, 130, 1, 1, 1, 1, 1},
    {"KSCpc-EUC-H", 4, 0, 130, 0, 0, 0, 0, 0},
    {"UniKS-UCS2-H", 4, 2, 130, 1, 1, 1, 1, 0},
    {"UniKS-UCS2-V", 4, 2, 130, 1, 1, 1, 1, 1},
    {"UniKS-UTF16-H", 4, 2, 150, 0, 0, 2, 2, 0},
    {"UniKS-UTF16-V", 4, 2, 150, 0, 0, 2, 2, 1},
    {"Identity-H", 5, 0, 130, 0, 0, 0, 0, 0},
    {"Identity-V", 5, 0, 130, 0, 0, 0, 0, 1},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};
#undef J1
#undef J2

int fnt_get_predefined_cmap_slot(const char *name)
{
    if (name == nullptr)
        return -1;
    // Names are compared exactly, with upper and lower case distinguished; the slot is the row
    // number.
    for (int i = 0; fnt_predefined_cmaps[i].name != nullptr; ++i)
        if (strcmp(fnt_predefined_cmaps[i].name, name) == 0)
            return i;
    return -1;
}

// Returns the collection code, or 0 for a name that is not predefined; that is unambiguous because
// the codes in the table start at 1. On 0 the row is left untouched.
int kiv_fnt_get_predefined_cmap_info(const char *name, fnt_cmap_info *row)
{
    int slot = fnt_get_predefined_cmap_slot(name);
    if (slot < 0)
        return 0;
    if (row != nullptr)
        *row = fnt_predefined_cmaps[slot];
    return fnt_predefined_cmaps[slot].charcoll;
}

const char *kiv_fnt_codepage_to_cmapname(const char *name, int vertical)
{
    // Only names of the form cp plus three digits are converted: cp932 becomes 90ms-RKSJ-H or
    // 90ms-RKSJ-V. cp1252 is too long and cp437 is in no list, so both come back unchanged.
    if (name == nullptr || strlen(name) != 5 || strncmp(name, "cp", 2) != 0)
        return name;
    int cp = 0;
    for (int i = 2; i < 5; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return name;
        cp = cp * 10 + (name[i] - '0');
    }
    const char *cmap = keyword_of(cp, vertical ? fnt_cpvcmap_keylist : fnt_cphcmap_keylist);
    return cmap != nullptr ? cmap : name;
}

const char *kiv_fnt_get_ucs2cmap_name(int charcoll)
{
    return keyword_of(charcoll, fnt_ucs2cmap_keylist);
}

// Goes by the prefix alone, without asking whether such a CMap exists.
bool kiv_fnt_is_cmap_uni2cid(const char *name)
{
    return name != nullptr && strncmp(name, "Uni", 3) == 0;
}

bool kiv_fnt_is_cmap_cid2uni(const char *name)
{
    return name != nullptr && strncmp(name, "Adobe", 5) == 0;
}

// Accepts V itself and names ending in -V. The writing mode of all loaded records is set by this
// test on the name; the CMap's content is not asked.
bool kiv_fnt_is_cmap_vertical(const char *name)
{
    if (name == nullptr)
        return false;
    size_t n = strlen(name);
    return strcmp(name, "V") == 0 || (n >= 2 && strcmp(name + n - 2, "-V") == 0);
}

// A null or unlisted ordering gives cc_unknown, never a negative code, so the result can be stored
// directly.
int kiv_fnt_get_charcoll(const char *ordering)
{
    int cc = keycode(ordering, charcoll_names);
    return cc < 0 ? cc_unknown : cc;
}

const char *kiv_fnt_get_ordering_cid(int charcoll) { return keyword_of(charcoll, charcoll_names); }

const pdc_keylist *kiv_fnt_ps_keywords(int *count)
{
    *count = ps_keyword_count;
    return ps_keyword_list;
}

const char *kiv_fnt_get_cmaptype_name(int cmaptype)
{
    const char *n = keyword_of(cmaptype, fnt_cmaptype_keylist);
    return n != nullptr ? n : "";
}

// ---- stack and records ---------------------------------------------------------------------

fnt_cmapstack *kiv_fnt_new_cmapstack(pdc_core *core)
{
    void *mem = kiv_pdc_malloc(core, sizeof(fnt_cmapstack), "fnt_new_cmapstack");
    // Built in place in core memory, because the record has members with constructors (the guard,
    // the map and the set) that zeroed memory would not set up.
    fnt_cmapstack *stack = new (mem) fnt_cmapstack{};
    stack->core = core;
    return stack;
}

void kiv_fnt_delete_cmapstack(fnt_cmapstack *stack)
{
    if (stack == nullptr)
        return;
    pdc_core *core = stack->core;
    // Records that borrowed their lists leave them alone, so the order of the two loops does not
    // matter: the lenders free them once.
    for (int i = 0; i < stack->number; ++i)
        kiv_fnt_cleanup_cmap(core, &stack->cmaps[i]);
    for (auto &shared : stack->tounicode)
        kiv_fnt_cleanup_cmap(core, &shared.second);
    if (stack->cmaps != nullptr)
        kiv_pdc_free(core, stack->cmaps);
    // Counterpart of the placement new: the members release their own memory here, then the block
    // goes back to the core.
    stack->~fnt_cmapstack();
    kiv_pdc_free(core, stack);
}

void kiv_fnt_cleanup_cmap(pdc_core *core, fnt_cmap *cmap)
{
    if (cmap == nullptr)
        return;
    // usecmap_data is not in this list, as the record only points to the caller's data.
    void *owned[] = {cmap->name,  cmap->usecmap_name, cmap->code1,  cmap->code2,
                     cmap->code4, cmap->range1,       cmap->range2, cmap->range4};
    for (void *p : owned)
        if (p != nullptr)
            kiv_pdc_free(core, p);
    if (!cmap->borrowed) {
        if (cmap->bfchar != nullptr)
            kiv_pdc_free(core, cmap->bfchar);
        if (cmap->bfrange != nullptr)
            kiv_pdc_free(core, cmap->bfrange);
    }
    // The origin outlives the reset; everything else returns to the state of an empty record,
    // which makes a second cleanup harmless.
    int origin = cmap->origin;
    init_cmap(cmap);
    cmap->origin = origin;
}

// Valid until the next CMap is inserted, as the array may then move. Keep the handle and ask again
// after a load.
fnt_cmap *kiv_fnt_get_cmap(fnt_cmapstack *stack, int handle)
{
    if (stack == nullptr || handle < 0 || handle >= stack->number)
        return nullptr;
    return &stack->cmaps[handle];
}

const char *kiv_fnt_get_cmapname(fnt_cmapstack *stack, int handle)
{
    fnt_cmap *cmap = kiv_fnt_get_cmap(stack, handle);
    return cmap != nullptr ? cmap->name : nullptr;
}

int kiv_fnt_get_cmapcount(const fnt_cmapstack *stack)
{
    return stack != nullptr ? stack->number : 0;
}

// ---- loading -------------------------------------------------------------------------------

char *kiv_fnt_read_cmapfile(pdc_core *core, const char *name, size_t *length)
{
    *length = 0;
    // A resource entry may map the CMap's name to a file; without one, or with an empty one, the
    // name itself is looked for.
    const char *resval = kiv_pdc_find_resource(core, "CMap", name);
    bool byname = resval == nullptr || *resval == 0;
    // A name as it stands comes from a document or a rule: never a path.
    int flags = PDC_FILE_READ | PDC_FILE_BINARY | (byname ? PDC_FILE_DOCNAME : 0);
    char fullname[PDC_FILENAMELEN];
    pdc_file *f = kiv_pdc_fsearch_fopen(core, byname ? name : resval, fullname, "CMap ", flags);
    if (f == nullptr) {
        bool adobe = false;
        for (const char *a : fnt_adobe_cmaps)
            adobe = adobe || strcmp(a, name) == 0;
        // An unknown name is an error of the input. A predefined or Adobe CMap that is not found
        // means instead that the program's data files are missing, which is reported differently.
        // The result is null either way.
        if (byname && fnt_get_predefined_cmap_slot(name) < 0 && !adobe)
            kiv_pdc_set_errmsg(core, 7106, kiv_pdc_errprintf(core, "%.256s", name), nullptr,
                               nullptr, nullptr);
        else
            kiv_pdc_note_missing_data(core, "CMap", name); // the engine's own data is missing
        return nullptr;
    }
    file_closer closer{f};
    // The size is tested before reading, so an oversized file is never brought into memory.
    if (kiv_pdc_file_size(f) > fnt_limit::cmap_file_bytes) {
        kiv_pdc_logg_cond(core, 1, trc_warning,
                          "\tCMap file \"%s\": limit cmap_file_bytes (%lld) exceeded\n", fullname,
                          static_cast<long long>(fnt_limit::cmap_file_bytes));
        kiv_pdc_set_errmsg(core, 7104, kiv_pdc_errprintf(core, "%.256s", name), "0", nullptr,
                           nullptr);
        return nullptr;
    }
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tRead CMap file \"%s\"\n", fullname);
    return reinterpret_cast<char *>(kiv_pdc_freadall_copy(f, length));
}

int kiv_fnt_load_cmap(fnt_cmapstack *stack, const char *name, int cmaptype)
{
    return kiv_fnt_load_cmap_internal(stack, name, cmaptype);
}

// Loads a CMap by name once and returns its handle, or -1 with a message set. Also called by
// usecmap() during another parse, and by fnt_load_cid2unicode_cmap() for the Unicode lists.
int kiv_fnt_load_cmap_internal(fnt_cmapstack *stack, const char *name, int cmaptype)
{
    pdc_core *core = stack->core;
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tSearching for CMap \"%s\"\n\tCMap type: %s\n", name,
                      kiv_fnt_get_cmaptype_name(cmaptype));
    for (int i = 0; i < stack->number; ++i) {
        const fnt_cmap *c = &stack->cmaps[i];
        // Only file CMaps are shared by name. An embedded one may carry the same name with other
        // content and is passed over.
        if (c->origin == cmap_from_file && strcmp(c->name, name) == 0) {
            kiv_pdc_logg_cond(core, 1, trc_encoding, "\tCMap handle: %d\n", i);
            return i;
        }
    }

    size_t length;
    mem_free data{core, kiv_fnt_read_cmapfile(core, name, &length)};
    if (data.mem == nullptr)
        return -1;

    // Built locally and inserted only when complete: a failed parse takes no slot, and nested
    // loads cannot move it.
    fnt_cmap cmap;
    init_cmap(&cmap);
    cmap_guard guard{core, &cmap};
    cmap.name = strdup_core(core, name, "fnt_load_cmap");
    cmap.vertical = kiv_fnt_is_cmap_vertical(name) ? 1 : 0;
    cmap.origin = cmap_from_file;
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tParsing CMap file \"%s\"\n", name);
    bool ok;
    {
        // Covers the parse alone, so the name is registered exactly while a usecmap could lead
        // back to it.
        load_scope scope(stack, name);
        ok = fnt_parse_cmap(core, stack, static_cast<const char *>(data.mem), length, cmaptype,
                            &cmap);
    }
    if (!ok)
        return -1;
    int handle = fnt_insert_cmap(stack, &cmap);
    if (cmaptype == cmap_code2cid)
        handle = fnt_load_cid2unicode_cmap(stack, handle);
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tCMap handle: %d\n", handle);
    return handle;
}

// Parses a CMap given as data, with an optional parent given as data too. There is no search for
// an earlier load, so each call that succeeds yields a new handle.
int kiv_fnt_load_embedded_cmap(fnt_cmapstack *stack, const char *name, const char *data,
                               size_t length, const char *usecmap_name, const char *usecmap_data,
                               size_t usecmap_len)
{
    pdc_core *core = stack->core;
    if (name == nullptr)
        name = "";
    fnt_cmap cmap;
    init_cmap(&cmap);
    cmap_guard guard{core, &cmap};
    cmap.name = strdup_core(core, name, "fnt_load_embedded_cmap");
    cmap.vertical = kiv_fnt_is_cmap_vertical(name) ? 1 : 0;
    cmap.origin = cmap_embedded;
    if (usecmap_data != nullptr && usecmap_len != 0) {
        // Not copied: the parent's data must stay valid during the parse, because usecmap() reads
        // them from there.
        cmap.usecmap_data = usecmap_data;
        cmap.usecmap_len = usecmap_len;
        cmap.usecmap_name = strdup_core(core, usecmap_name != nullptr ? usecmap_name : "",
                                        "fnt_load_embedded_cmap");
    }
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tParsing embedded CMap \"%s\"\n", name);
    bool ok;
    {
        // No name is registered, since an embedded CMap cannot be reached by a usecmap name; the
        // nesting is still counted.
        load_scope scope(stack, nullptr);
        ok = fnt_parse_cmap(core, stack, data, data != nullptr ? length : 0, cmap_code2cid, &cmap);
    }
    if (!ok)
        return -1;
    int handle = fnt_load_cid2unicode_cmap(stack, fnt_insert_cmap(stack, &cmap));
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tCMap handle: %d\n", handle);
    return handle;
}

// Returns a separate record in core memory for the caller, not a handle on the stack; null means
// failure. Fonts with the same stream each get their own record and name, but share the lists,
// which live as long as the stack.
fnt_cmap *kiv_fnt_load_tounicode_cmap(fnt_cmapstack *stack, const char *fontname, const char *data,
                                      size_t length, bool lenient)
{
    pdc_core *core = stack->core;
    if (fontname == nullptr)
        fontname = "";
    if (data == nullptr)
        length = 0;
    // The digest's raw bytes serve as the key; they may contain zeros, which a std::string of
    // fixed length can hold.
    std::string key(PDC_MD5_DIGEST_LENGTH, '\0');
    {
        pdc_MD5_CTX md5;
        kiv_pdc_MD5_Init(&md5);
        kiv_pdc_MD5_Update(&md5, reinterpret_cast<const unsigned char *>(data), length);
        kiv_pdc_MD5_Final(reinterpret_cast<unsigned char *>(key.data()), &md5);
    }
    fnt_cmap cmap;
    init_cmap(&cmap);
    cmap_guard guard{core, &cmap};
    cmap.name = strdup_core(core, fontname, "fnt_load_tounicode_cmap");
    cmap.vertical = kiv_fnt_is_cmap_vertical(fontname) ? 1 : 0;
    cmap.origin = cmap_embedded;
    // Leniency is part of the key, because a stream that fails a strict parse may pass a lenient
    // one.
    const std::string failed_key = key + (lenient ? '1' : '0');
    if (stack->tounicode_failed.count(failed_key) != 0) {
        kiv_pdc_logg_cond(core, 1, trc_encoding,
                          "\tToUnicode CMap for font \"%s\" failed before for another font\n",
                          fontname);
        return nullptr;
    }
    auto known = stack->tounicode.find(key);
    if (known == stack->tounicode.end()) {
        kiv_pdc_logg_cond(core, 1, trc_encoding, "\tParsing ToUnicode CMap for font \"%s\"\n",
                          fontname);
        bool ok;
        {
            load_scope scope(stack, nullptr);
            struct lenient_scope {
                fnt_cmapstack *stack;
                // Runs on unwinding as well, so an error raised in the parse cannot leave the next
                // CMap lenient.
                ~lenient_scope() { stack->lenient = false; }
            } keep{stack};
            stack->lenient = lenient;
            ok = fnt_parse_cmap(core, stack, data, length, cmap_code2unicode, &cmap);
        }
        if (!ok) {
            try {
                stack->tounicode_failed.insert(failed_key);
            } catch (const std::bad_alloc &) {
            }
            return nullptr;
        }
        // a ToUnicode CMap holds Unicode lists only; the stack keeps them for the next font
        // that brings the same stream
        if (cmap.ncode1 == 0 && cmap.ncode2 == 0 && cmap.ncode4 == 0 && cmap.nrange1 == 0 &&
            cmap.nrange2 == 0 && cmap.nrange4 == 0 && cmap.usecmap < 0) {
            // The stack's copy has no name and no code tables, so cleaning it up frees the two
            // lists and nothing else.
            fnt_cmap master;
            init_cmap(&master);
            master.bfchar = cmap.bfchar;
            master.bfchar_capacity = cmap.bfchar_capacity;
            master.nbfchar = cmap.nbfchar;
            master.bfrange = cmap.bfrange;
            master.bfrange_capacity = cmap.bfrange_capacity;
            master.nbfrange = cmap.nbfrange;
            master.charcoll = cmap.charcoll;
            master.supplement = cmap.supplement;
            master.chain_entries = cmap.chain_entries;
            try {
                stack->tounicode.emplace(key, master);
                // Set only after the map has taken the lists. If emplace() throws, cmap is still
                // their single owner and keeps them.
                cmap.borrowed = 1;
            } catch (const std::bad_alloc &) {
            }
        }
    } else {
        const fnt_cmap &master = known->second;
        kiv_pdc_logg_cond(core, 1, trc_encoding,
                          "\tToUnicode CMap for font \"%s\" parsed before for another font\n",
                          fontname);
        // A parsed stream is reused by copying pointers and counts. No entries are added, so
        // further fonts do not count against the document's limit.
        cmap.bfchar = master.bfchar;
        cmap.bfchar_capacity = master.bfchar_capacity;
        cmap.nbfchar = master.nbfchar;
        cmap.bfrange = master.bfrange;
        cmap.bfrange_capacity = master.bfrange_capacity;
        cmap.nbfrange = master.nbfrange;
        cmap.charcoll = master.charcoll;
        cmap.supplement = master.supplement;
        cmap.chain_entries = master.chain_entries;
        cmap.borrowed = 1;
    }
    fnt_cmap *copy =
        static_cast<fnt_cmap *>(kiv_pdc_malloc(core, sizeof(fnt_cmap), "fnt_load_tounicode_cmap"));
    *copy = cmap;
    // Released only now: had the allocation raised an error, the guard would still have freed the
    // name and any lists not lent.
    guard.cmap = nullptr;
    if (kiv_pdc_logg_is_enabled(core, 2, trc_encoding))
        kiv_fnt_logg_tucmap(core, copy);
    return copy;
}

// Loads a text file in which each line gives a code and its Unicode values, and returns a handle
// as for a CMap. raise chooses between raising errors and returning -1. A list already loaded
// under the name is used again.
int kiv_fnt_load_tounicode_codelist(fnt_cmapstack *stack, const char *name, int raise)
{
    pdc_core *core = stack->core;
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tSearching for code list \"%s\"\n", name);
    for (int i = 0; i < stack->number; ++i) {
        const fnt_cmap *c = &stack->cmaps[i];
        if (c->origin == cmap_codelist && strcmp(c->name, name) == 0) {
            kiv_pdc_logg_cond(core, 1, trc_encoding, "\tCodelist handle: %d\n", i);
            return i;
        }
    }
    const char *resval = kiv_pdc_find_resource(core, "CodeList", name);
    // Without a resource entry the file name is derived from the list's: mylist is looked for as
    // mylist.cl.
    std::string filename = resval != nullptr && *resval ? resval : std::string(name) + ".cl";
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tReading code list file \"%s\"\n", filename.c_str());
    char fullname[PDC_FILENAMELEN];
    pdc_file *f =
        kiv_pdc_fsearch_fopen(core, filename.c_str(), fullname, "code list ", PDC_FILE_READ);
    if (f == nullptr) {
        if (raise)
            kiv_pdc_rethrow(core);
        return -1;
    }
    file_closer closer{f};
    char **lines = nullptr;
    int nlines = kiv_pdc_read_textfile(core, f, 0, &lines);
    struct lines_free {
        pdc_core *core;
        char ***lines;
        // The first line's pointer is freed for the text of all lines, then the array of pointers.
        ~lines_free()
        {
            if (*lines != nullptr) {
                kiv_pdc_free(core, (*lines)[0]);
                kiv_pdc_free(core, *lines);
            }
        }
    } lf{core, &lines};
    if (nlines <= 0)
        return -1;

    fnt_cmap cmap;
    init_cmap(&cmap);
    cmap_guard guard{core, &cmap};
    cmap.name = strdup_core(core, name, "fnt_load_tounicode_codelist");
    cmap.vertical = kiv_fnt_is_cmap_vertical(name) ? 1 : 0;
    cmap.origin = cmap_codelist;
    // Used without run(), just to collect entries under the same rules and limits as a ToUnicode
    // CMap.
    cmap_parser parser(core, stack, &cmap, cmap_code2unicode);
    for (int i = 0; i < nlines; ++i) {
        char **fields = nullptr;
        int nf = kiv_pdc_split_stringlist(core, lines[i], nullptr, 0, &fields);
        struct fields_free {
            pdc_core *core;
            char **f;
            // Destroyed at the end of each pass, so the fields of a line are also freed on
            // continue and on the error returns.
            ~fields_free() { kiv_pdc_cleanup_stringlist(core, f); }
        } ff{core, fields};
        // Lines without fields are skipped.
        if (nf == 0)
            continue;
        // A code and one to eight values.
        bool ok = nf >= 2 && nf <= 9;
        uint16_t code = 0;
        std::vector<uint16_t> values;
        ok = ok && kiv_pdc_str2integer(fields[0],
                                       PDC_INT_UNSIGNED | PDC_INT_SHORT | PDC_INT_HEXADEC, &code);
        for (int k = 1; ok && k < nf; ++k) {
            unsigned int v = 0;
            // Counts stored 16-bit units, not fields. The test allows a ninth unit when a pair
            // follows seven single ones; insert_bfchar() then cuts it off.
            ok = values.size() <= 7 &&
                 kiv_pdc_str2integer(fields[k], PDC_INT_UNSIGNED | PDC_INT_HEXADEC, &v) &&
                 v <= 0x10FFFF;
            if (!ok)
                break;
            uint16_t units[2];
            // A value above FFFF becomes two units: 1F600 is stored as D83D DE00.
            values.insert(values.end(), units, units + pdc_utf16_encode(v, units));
        }
        if (!ok) {
            // The first bad line rejects the whole list: the guard frees what was gathered and no
            // handle is given out.
            set_codelist_error(core, filename.c_str(), lines[i], raise);
            return -1;
        }
        if (!parser.insert_bfchar(code, values)) {
            if (raise)
                kiv_pdc_rethrow(core);
            return -1;
        }
    }
    parser.finish();
    int handle = fnt_insert_cmap(stack, &cmap);
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tCodelist handle: %d\n", handle);
    return handle;
}

// ---- lookups -------------------------------------------------------------------------------

int kiv_fnt_get_cmap_cid(fnt_cmapstack *stack, const fnt_cmap *cmap, const uint8_t *bytes,
                         int *position, int end)
{
    int p = *position;
    // Fails without touching *position; a caller can therefore report the place where the unknown
    // code starts.
    if (cmap == nullptr || bytes == nullptr || p < 0 || p >= end)
        return -1;
    // The CMap's own tables win over its parents'; the first CMap up the chain that knows the
    // code gives it. The walk is bounded although parents always precede their children.
    for (int depth = 0; cmap != nullptr && depth <= fnt_limit::cmap_usecmap_depth; ++depth) {
        // own_cid() sets len whenever it returns a CID, so a hit moves the position by 1, 2 or 4
        // bytes.
        int len = 0;
        int cid = own_cid(cmap, bytes, p, end, &len);
        if (cid >= 0) {
            *position = p + len;
            return cid;
        }
        cmap = cmap->usecmap >= 0 ? kiv_fnt_get_cmap(stack, cmap->usecmap) : nullptr;
    }
    return -1;
}

// Returns how many values were written to out, which needs room for MAX_UV; 0 means none are
// known. The code is a CID for a Code->CID or CID->Unicode record and a character code for a
// ToUnicode one.
int kiv_fnt_get_cmap_unicodelist(pdc_core *core, const fnt_cmap *cmap, int code, uint16_t *out)
{
    if (cmap == nullptr || code < 0 || code > 0xFFFF)
        return 0;
    uint16_t c = static_cast<uint16_t>(code);
    int n = 0;
    if (cmap->nbfchar > 0)
        n = kiv_pdc_code2codelist(core, c, cmap->bfchar, cmap->nbfchar, out, -MAX_UV);
    // Ranges are asked only when no bfchar entry exists, so a single mapping overrides a range.
    if (n == 0 && cmap->nbfrange > 0)
        n = kiv_pdc_code2codelist(core, c, cmap->bfrange, cmap->nbfrange, out, -MAX_UV);
    return n;
}

// For callers that need exactly one character: one unit or a pair of units is converted, and
// longer sequences, unmapped codes and records of an unknown collection give -1.
int kiv_fnt_get_cmap_utf32(pdc_core *core, const fnt_cmap *cmap, int code)
{
    if (cmap == nullptr || cmap->charcoll == cc_unknown)
        return -1;
    uint16_t uv[MAX_UV];
    int n = kiv_fnt_get_cmap_unicodelist(core, cmap, code, uv);
    if (n < 1 || n > 2)
        return -1;
    int ic = 0;
    return kiv_pdc_char16_to_char32(core, uv, &ic, n, false);
}

// ---- string conversion ---------------------------------------------------------------------

void kiv_fnt_set_cmap_errmsg(pdc_core *core, const fnt_cmap *cmap, const uint8_t *bytes,
                             int position, int length)
{
    std::string seq;
    int i = position;
    // Shows up to eight bytes from the failing position, followed by dots if there are more: at
    // position 3 of 20 these are bytes 3 to 10. With length 0 no byte is read, so bytes may be
    // null.
    for (; i < length && i < position + 8; ++i) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\x%02x", bytes[i]);
        seq += buf;
    }
    if (i < length)
        seq += "...";
    kiv_pdc_set_errmsg(core, 7105, kiv_pdc_errprintf(core, "%s", seq.c_str()),
                       kiv_pdc_errprintf(core, "%d", position),
                       kiv_pdc_errprintf(core, "%.256s", cmap != nullptr ? cmap->name : ""),
                       nullptr);
}

// Decodes a whole string by a Code->CID CMap: bytes to CID, CID to Unicode. The result is
// temporary core memory ending in a zero unit. One undecodable code fails the whole string, which
// lets kiv_fnt_convert_unknown_cmapstring() try the next CMap.
uint16_t *kiv_fnt_convert_cmapstring(fnt_cmapstack *stack, int handle, const uint8_t *bytes,
                                     int length, int *outlength)
{
    pdc_core *core = stack->core;
    *outlength = 0;
    const fnt_cmap *cmap = kiv_fnt_get_cmap(stack, handle);
    if (cmap == nullptr || length < 0 || (bytes == nullptr && length > 0)) {
        kiv_fnt_set_cmap_errmsg(core, cmap, bytes, 0, 0);
        return nullptr;
    }
    // A code may stand for up to 8 values: the result grows as needed.
    std::vector<uint16_t> out;
    out.reserve(static_cast<size_t>(length));
    int pos = 0;
    while (pos < length) {
        int start = pos;
        int cid = kiv_fnt_get_cmap_cid(stack, cmap, bytes, &pos, length);
        // The second test guarantees progress, without which the loop would not end.
        if (cid < 0 || pos <= start) {
            kiv_fnt_set_cmap_errmsg(core, cmap, bytes, start, length);
            return nullptr;
        }
        // A control character that is a code of one byte stays what it is, such as a line feed;
        // its CID is used only to learn the length.
        if (pos - start == 1 && bytes[start] < 0x20) {
            out.push_back(bytes[start]);
            continue;
        }
        uint16_t uv[MAX_UV];
        int n = kiv_fnt_get_cmap_unicodelist(core, cmap, cid, uv);
        // In vertical writing a character may have a form of its own. Only a single value is
        // exchanged, not the parts of a sequence. A CID without Unicode values has n = 0 and adds
        // nothing to the result.
        if (n == 1 && cmap->vertical)
            uv[0] = static_cast<uint16_t>(kiv_pdc_get_vertical_variant(core, uv[0]));
        out.insert(out.end(), uv, uv + n);
    }
    // One unit more than needed, zeroed by the allocation, ends the string; *outlength counts
    // bytes without it, so three units give 6.
    uint16_t *result = static_cast<uint16_t *>(
        kiv_pdc_calloc_tmp(core, static_cast<long>((out.size() + 1) * sizeof(uint16_t)),
                           "fnt_convert_cmapstring", nullptr, nullptr));
    std::copy(out.begin(), out.end(), result);
    *outlength = static_cast<int>(out.size() * 2);
    return result;
}

// Tries the given CMap first, then one per code page, and returns the first complete conversion or
// null. A negative handle skips the first attempt. CMaps loaded on the way stay on the stack for
// the next string.
uint16_t *kiv_fnt_convert_unknown_cmapstring(fnt_cmapstack *stack, int handle, const uint8_t *bytes,
                                             int length, int *outlength)
{
    pdc_core *core = stack->core;
    *outlength = 0;
    for (int attempt = -1; attempt < static_cast<int>(std::size(codepages)); ++attempt) {
        int h = handle;
        if (attempt < 0) {
            if (handle < 0)
                continue;
        } else {
            const char *name = kiv_fnt_codepage_to_cmapname(codepages[attempt], 0);
            kiv_pdc_logg_cond(core, 2, trc_encoding, "\tTry to convert by means of CMap \"%s\"\n",
                              name);
            h = kiv_fnt_load_cmap(stack, name, cmap_code2cid);
        }
        if (attempt < 0)
            kiv_pdc_logg_cond(core, 2, trc_encoding, "\tTry to convert by means of CMap \"%s\"\n",
                              kiv_fnt_get_cmapname(stack, h));
        if (h >= 0) {
            uint16_t *result = kiv_fnt_convert_cmapstring(stack, h, bytes, length, outlength);
            if (result != nullptr)
                return result;
        }
        // Turns the attempt's error into a warning, so that the next one starts without a pending
        // message.
        kiv_pdc_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
    }
    return nullptr;
}

// Makes readable text of bytes that should be UTF-8. Legal strings are copied, others are
// converted by CMaps, and if that fails too, the result is the bytes in hexadecimal.
char *kiv_fnt_convert_illegal_utf8string(fnt_cmapstack *stack, int handle, const char *string,
                                         int length, int *outlength)
{
    pdc_core *core = stack->core;
    if (string == nullptr)
        string = "";
    // A length of 0 or less means that the string is zero-terminated.
    size_t n = length > 0 ? static_cast<size_t>(length) : strlen(string);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(string);
    if (n == 0 || kiv_pdc_islegal_utf8string(core, string, static_cast<int>(n)))
        return tmp_string(core, string, n);

    char *result = nullptr;
    // Errors raised inside end here and leave result null, so the hexadecimal form below is still
    // produced.
    kiv_pdc_try(core, [&] {
        int u16len = 0;
        uint16_t *u16 =
            kiv_fnt_convert_unknown_cmapstring(stack, handle, bytes, static_cast<int>(n), &u16len);
        if (u16 == nullptr)
            return;
        int size = 0;
        char *utf8 = kiv_pdc_utf16_to_utf8(core, reinterpret_cast<const char *>(u16), u16len,
                                           PDC_CONV_TMPALLOC, &size);
        kiv_pdc_free_tmp(core, u16);
        result = utf8;
        if (outlength != nullptr)
            *outlength = size;
    });
    if (result != nullptr)
        return result;
    // The hexadecimal form covers the bytes before the first zero only; a string starting with
    // zero gives an empty result.
    size_t upto = strnlen(string, n);
    if (upto == 0)
        return tmp_string(core, "", 0);
    char *hex = kiv_pdc_str2hexstr(core, string, static_cast<long>(upto), "", 0x20,
                                   "fnt_convert_illegal_utf8string");
    for (char *p = hex; p != nullptr && *p != 0; ++p)
        if (*p >= 'A' && *p <= 'F')
            *p = static_cast<char>(*p + 32);
    return hex;
}

// ---- logging -------------------------------------------------------------------------------

void kiv_fnt_logg_map(pdc_core *core, const fnt_cmap *cmap)
{
    if (cmap == nullptr)
        return;
    kiv_pdc_logg(core, "\t\tCMap \"%s\":\n", cmap->name);
    if (cmap->ncode1 > 0)
        kiv_pdc_logg(core, "\t\tSingle byte code:\n");
    for (int i = 0; i < cmap->ncode1; ++i)
        kiv_pdc_logg(core, "\t\t\t<%02x> %d\n", cmap->code1[i].code, cmap->code1[i].cid);
    if (cmap->ncode2 > 0)
        kiv_pdc_logg(core, "\t\tDouble byte code:\n");
    for (int i = 0; i < cmap->ncode2; ++i)
        kiv_pdc_logg(core, "\t\t\t<%04x> %d\n", cmap->code2[i].code, cmap->code2[i].cid);
    if (cmap->ncode4 > 0)
        kiv_pdc_logg(core, "\t\tFour byte code:\n");
    for (int i = 0; i < cmap->ncode4; ++i)
        kiv_pdc_logg(core, "\t\t\t<%08x> %d\n", cmap->code4[i].code, cmap->code4[i].cid);
    if (cmap->nrange1 > 0)
        kiv_pdc_logg(core, "\t\tSingle byte code range:\n");
    for (int i = 0; i < cmap->nrange1; ++i)
        kiv_pdc_logg(core, "\t\t\t<%02x> <%02x> %d\n", cmap->range1[i].low, cmap->range1[i].high,
                     cmap->range1[i].cid);
    if (cmap->nrange2 > 0)
        kiv_pdc_logg(core, "\t\tDouble byte code range:\n");
    for (int i = 0; i < cmap->nrange2; ++i)
        kiv_pdc_logg(core, "\t\t\t<%04x> <%04x> %d\n", cmap->range2[i].low, cmap->range2[i].high,
                     cmap->range2[i].cid);
    if (cmap->nrange4 > 0)
        kiv_pdc_logg(core, "\t\tFour byte code range:\n");
    for (int i = 0; i < cmap->nrange4; ++i)
        kiv_pdc_logg(core, "\t\t\t<%08x> <%08x> %d\n", cmap->range4[i].low, cmap->range4[i].high,
                     cmap->range4[i].cid);
    if (cmap->nbfchar > 0)
        kiv_pdc_logg(core, "\t\tnbfchar CID code:\n");
    for (int i = 0; i < cmap->nbfchar; ++i)
        kiv_pdc_logg(core, "\t\t\t<%04X> <%04X>\n", cmap->bfchar[i].src, cmap->bfchar[i].dst);
    if (cmap->nbfrange > 0)
        kiv_pdc_logg(core, "\t\tnbfrange CID code:\n");
    for (int i = 0; i < cmap->nbfrange; ++i)
        kiv_pdc_logg(core, "\t\t\t<%04X> <%04X>\n", cmap->bfrange[i].src, cmap->bfrange[i].dst);
}

// A code with several values takes one line per value, and a bf range one line per code, since
// ranges were spread out by the parser.
void kiv_fnt_logg_tucmap(pdc_core *core, const fnt_cmap *cmap)
{
    if (cmap == nullptr)
        return;
    kiv_pdc_logg(core, "\t\tCode     Unicode:\n");
    for (int i = 0; i < cmap->nbfchar; ++i)
        kiv_pdc_logg(core, "\t\tx%04X    U+%04X\n", cmap->bfchar[i].src, cmap->bfchar[i].dst);
    for (int i = 0; i < cmap->nbfrange; ++i)
        kiv_pdc_logg(core, "\t\tx%04X  U+%04X\n", cmap->bfrange[i].src, cmap->bfrange[i].dst);
}
