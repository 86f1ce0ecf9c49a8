// Encodings: the built-in 8-bit tables and the names served from them, the per-core encoding
// stack, encoding and double-byte code-page files, the private glyph-name registry and the
// conversions between glyph names and Unicode values.
#include "pc_encoding.h"

#include "pc_file.h"
#include "pc_logging.h"
#include "pc_resource.h"
#include "pc_utf16.h"
#include "pc_util.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

// One stack entry: a byte encoding in ev or a double-byte code page in mb, the other one null.
// Both null marks a fixed encoding that kiv_pdc_get_encoding_vector has not built yet.
struct enc_element {
    pdc_encodingvector *ev;
    pdc_mbencoding *mb;
};

// Per-core state: the stack of encodings (numbers are indices).
struct enc_state {
    // Entries are appended and stay where they are until the whole stack is deleted, because the
    // index is the encoding number handed to callers. Removing or moving one would make numbers
    // already given out point to another encoding.
    std::vector<enc_element> elements;
};

// One registered glyph name and its 16-bit value. The name is a copy owned by the registry, and
// the same pointer stands in both sorted lists.
struct pglyph_row {
    uint16_t code;
    char *name;
};

// The same rows kept in two orders, byname by strcmp and bycode by value, so that lookups in both
// directions are binary searches. A row must go into both lists or into neither.
struct pglyph_tab {
    std::vector<pglyph_row> byname;
    std::vector<pglyph_row> bycode;
    // The next private value to hand out. It only grows, so the counter does not give the same
    // value twice.
    int nextcode = PDC_PUA_FIRST;
};

struct keyrow {
    const char *word;
    int code;
};

// Read in both directions, name to number and number to name. Numbers from 0 up are also stack
// positions, so winansi is entry 0 and winansi_pdf entry 9; the negative ones have no vector, and
// kiv_pdc_get_encoding_vector answers null for them.
constexpr keyrow encoding_keys[] = {
    {"legacy", -11}, {"honorlang", -10}, {"invalid", -9},       {"cjkcode", -6},
    {"custom", -5},  {"glyphid", -4},    {"unicode", -3},       {"builtin", -2},
    {"cid", -1},     {"winansi", 0},     {"macroman", 1},       {"macroman_apple", 2},
    {"ebcdic", 3},   {"ebcdic_37", 4},   {"ebcdic_winansi", 5}, {"pdfdoc", 6},
    {"stdenc", 7},   {"macexpert", 8},   {"winansi_pdf", 9},
};

constexpr keyrow pdfencoding_keys[] = {
    {"WinAnsiEncoding", 9},  {"MacRomanEncoding", 1},  {"PDFDocEncoding", 6},
    {"StandardEncoding", 7}, {"MacExpertEncoding", 8},
};

// Lies outside the codes of the tables, where small negative numbers such as -3 for "unicode" are
// valid results; a plain -1 would be taken for "cid".
constexpr int PDC_KEY_MISSING = -1234567890;

template <size_t N> int keycode(const keyrow (&tab)[N], const char *word)
{
    for (const keyrow &k : tab)
        if (strcmp(k.word, word) == 0)
            return k.code;
    return PDC_KEY_MISSING;
}

// Maps aliases to the names the tables know: "host" and "auto" become iso8859-1, "cp1252" becomes
// winansi. kiv_pdc_find_encoding and kiv_pdc_insert_encoding apply it before they compare
// anything, so an alias and its target end in the same encoding.
const char *substitute(const char *name)
{
    if (strcmp(name, "host") == 0 || strcmp(name, "auto") == 0)
        return "iso8859-1";
    if (strcmp(name, "cp1252") == 0)
        return "winansi";
    return name;
}

// Creates the stack on first use. The first pdc_firstvarenc entries are set aside empty for the
// fixed encodings, so their numbers hold before one of them is built, and encodings added later
// start behind them.
enc_state *state(pdc_core *core)
{
    if (core->encoding_stack == nullptr) {
        auto *st = new enc_state;
        st->elements.reserve(16);
        st->elements.resize(pdc_firstvarenc, enc_element{nullptr, nullptr});
        core->encoding_stack = st;
    }
    return static_cast<enc_state *>(core->encoding_stack);
}

// A copy of a byte string, also terminated as UTF-16.
char *dupstr(pdc_core *core, const char *s, const char *caller)
{
    return kiv_pdc_strndup_ext(core, s, strlen(s), 0, caller);
}

// Pages that were not filled have null values, so a code page given up halfway through reading is
// freed by the same path as a complete one.
void free_mb(pdc_core *core, pdc_mbencoding *mb)
{
    if (mb == nullptr)
        return;
    for (pdc_follpage &p : mb->pages)
        if (p.values != nullptr)
            kiv_pdc_free(core, p.values);
    if (mb->name != nullptr)
        kiv_pdc_free(core, mb->name);
    kiv_pdc_free(core, mb);
}

// Owns an encoding vector until it is handed to the stack.
struct ev_owner {
    pdc_core *core;
    pdc_encodingvector *ev;
    ~ev_owner()
    {
        if (ev != nullptr)
            kiv_pdc_cleanup_encoding(core, ev);
    }
    // Empties the owner and returns the vector, so that the destructor frees nothing and the
    // receiver becomes responsible for it.
    pdc_encodingvector *release() { return std::exchange(ev, nullptr); }
};

// The same guard for a code page: an error return in read_mb_file frees the pages read up to then.
struct mb_owner {
    pdc_core *core;
    pdc_mbencoding *mb;
    ~mb_owner() { free_mb(core, mb); }
    pdc_mbencoding *release() { return std::exchange(mb, nullptr); }
};

// Reads up to eight hexadecimal digits with an optional "0x"; "0x20AC" and "20AC" both give 8364.
// On failure out is left as it was, so a caller may try another form with the same variable.
bool parse_hex(std::string_view s, unsigned long max, unsigned long *out)
{
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    // Eight digits fill 32 bits at most, so the sum below cannot overflow an unsigned long. A lone
    // "0x" is empty by now and fails.
    if (s.empty() || s.size() > 8)
        return false;
    unsigned long v = 0;
    for (char c : s) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
        v = v * 16 + static_cast<unsigned long>(isdigit(static_cast<unsigned char>(c))
                                                    ? c - '0'
                                                    : (tolower(c) - 'a' + 10));
    }
    if (v > max)
        return false;
    *out = v;
    return true;
}

// Decimal, or hexadecimal with "0x".
bool parse_decimal_or_0x(std::string_view s, unsigned long max, unsigned long *out)
{
    // Without the prefix the digits are read as decimal: "10" is 10, "0x10" is 16, and "A4" fails,
    // which lets a caller fall back on parse_hex.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return parse_hex(s, max, out);
    if (s.empty() || s.size() > 10)
        return false;
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > max)
        return false;
    *out = v;
    return true;
}

// Splits at white space and yields views into line, without copies, so the text must outlive the
// result. A blank line gives an empty vector, which the file readers skip.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> f;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i])))
            ++i;
        size_t start = i;
        while (i < line.size() && !isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i > start)
            f.push_back(line.substr(start, i - start));
    }
    return f;
}

// The logical lines of a data file and the name it was opened under.
struct datafile {
    explicit datafile(pdc_core *core_) : core(core_) {}
    // Not copyable, because the destructor frees the lines and a second copy would free them
    // again.
    datafile(const datafile &) = delete;
    datafile &operator=(const datafile &) = delete;
    pdc_core *core;
    std::string fullname;
    char **lines = nullptr;
    int nlines = 0;
    ~datafile() { kiv_pdc_cleanup_stringlist(core, lines); }
};

// Opens a data file through the resource search and reads its lines (flags of
// kiv_pdc_read_textfile). False with the message set, nothing raised, when it cannot be opened
// or read.
bool read_datafile(pdc_core *core, pdc_file *f, const char *fullname, int readflags, datafile &df)
{
    df.fullname = fullname;
    int failed = kiv_pdc_try(
        core, [&] { df.nlines = kiv_pdc_read_textfile(core, f, readflags, &df.lines); });
    // Closed whether or not the read failed, so f belongs to this function and the caller must not
    // close it again.
    kiv_pdc_fclose(f);
    return failed == 0;
}

bool read_datafile(pdc_core *core, const char *filename, const char *description, int searchflags,
                   int readflags, datafile &df)
{
    char full[PDC_FILENAMELEN] = "";
    pdc_file *f = kiv_pdc_fsearch_fopen(core, filename, full, description, searchflags);
    if (f == nullptr)
        return false;
    // When the search leaves full empty, the name asked for is the one shown in messages.
    return read_datafile(core, f, full[0] != 0 ? full : filename, readflags, df);
}

// $2 is the line's text, cut to 256 characters.
void syntax_error(pdc_core *core, int errnum, const std::string &file, const std::string &line,
                  const char *parm3 = nullptr)
{
    std::string shown = line.substr(0, 256);
    kiv_pdc_set_errmsg(core, errnum, file.c_str(), shown.c_str(), parm3, nullptr);
}

} // namespace

// ---- encoding vectors ------------------------------------------------------------------------

void kiv_pdc_init_encoding(pdc_core *core, pdc_encodingvector *ev, const char *name)
{
    // Clears the vector without freeing anything, so it is for memory that holds no vector yet.
    // One already in use goes through kiv_pdc_refresh_encoding, which releases its parts first.
    memset(ev, 0, sizeof *ev);
    if (name != nullptr)
        ev->apiname = dupstr(core, name, "pdc_init_encoding");
}

// Allocates an empty vector; name may be null and is copied otherwise. The caller owns the result
// until it is inserted into the stack or released with kiv_pdc_cleanup_encoding.
pdc_encodingvector *kiv_pdc_new_encoding(pdc_core *core, const char *name)
{
    auto *ev = static_cast<pdc_encodingvector *>(
        kiv_pdc_malloc(core, sizeof(pdc_encodingvector), "pdc_new_encoding"));
    if (ev == nullptr)
        return nullptr;
    memset(ev, 0, sizeof *ev);
    ev_owner own{core, ev};
    if (name != nullptr)
        ev->apiname = dupstr(core, name, "pdc_new_encoding");
    return own.release();
}

// Frees what the vector owns and leaves it empty under a new name, at the same address. Pointers
// to the vector stay valid, those to its own names and slots do not. The name passed must not be
// the vector's own apiname, which is freed before the copy is made.
void kiv_pdc_refresh_encoding(pdc_core *core, pdc_encodingvector *ev, const char *name)
{
    if (ev->apiname != nullptr)
        kiv_pdc_free(core, ev->apiname);
    ev->apiname = nullptr;
    // Names are freed only when the vector made its own copies. Otherwise they are borrowed from
    // the built-in lists or the private registry, and freeing them here would break every other
    // user of those strings.
    if (ev->flags & PDC_ENC_ALLOCCHARS) {
        for (const char *&c : ev->chars)
            if (c != nullptr)
                kiv_pdc_free(core, const_cast<char *>(c));
    }
    if (ev->sortedslots != nullptr)
        kiv_pdc_free(core, ev->sortedslots);
    memset(ev, 0, sizeof *ev);
    if (name != nullptr)
        ev->apiname = dupstr(core, name, "pdc_refresh_encoding");
}

// The counterpart of kiv_pdc_new_encoding. Null is accepted, which the deletion of the stack
// relies on for entries without a vector.
void kiv_pdc_cleanup_encoding(pdc_core *core, pdc_encodingvector *ev)
{
    if (ev == nullptr)
        return;
    kiv_pdc_refresh_encoding(core, ev, nullptr);
    kiv_pdc_free(core, ev);
}

// Builds a vector from a built-in table by name, or returns null when no table fits. Some names
// have no table of their own: they start from a related one and the codes that differ are patched
// afterwards. "basicebcdic", for example, is ebcdic with the values above 0x7F cleared. The result
// is not on the stack yet; the caller puts it there.
pdc_encodingvector *pdc_copy_core_encoding(pdc_core *core, const char *name)
{
    const char *base = name;
    if (strcmp(name, "iso8859-1") == 0 || strcmp(name, "ascii") == 0 ||
        strcmp(name, "winansi_pdf") == 0)
        base = "winansi";
    else if (strcmp(name, "macroman_euro") == 0)
        base = "macroman_apple";
    else if (strcmp(name, "basicebcdic") == 0)
        base = "ebcdic";
    else if (strcmp(name, "basicebcdic_37") == 0)
        base = "ebcdic_37";
    const pdc_core_encoding *rec = nullptr;
    for (int i = 0; i < pdc_enc_numbuiltin; ++i)
        if (strcmp(pdc_core_encodings[i].name, base) == 0)
            rec = &pdc_core_encodings[i];
    if (rec == nullptr)
        return nullptr;

    pdc_encodingvector *ev = kiv_pdc_new_encoding(core, name);
    if (ev == nullptr)
        return nullptr;
    // Copied, since the patches below must not reach the shared table.
    memcpy(ev->codes, rec->codes, sizeof ev->codes);
    bool ascii = strcmp(name, "ascii") == 0;
    if (strcmp(name, "iso8859-1") == 0) {
        // ISO 8859-1 has control characters at 0x80 to 0x9F where the Windows table has mostly
        // printable ones, so these codes get their own number as value.
        for (int c = 0x80; c <= 0x9F; ++c)
            ev->codes[c] = static_cast<uint16_t>(c);
    } else if (ascii) {
        for (int c = 0x80; c <= 0xFF; ++c)
            ev->codes[c] = 0;
    } else if (strcmp(name, "winansi_pdf") == 0) {
        // These six codes all stand for the bullet, U+2022. The reverse lookup keeps only the
        // lowest code of a value, so 129, for example, is not returned for it.
        for (int c : {127, 129, 141, 143, 144, 157})
            ev->codes[c] = 0x2022;
    } else if (strncmp(name, "basicebcdic", 11) == 0) {
        // The eleven characters compared cover basicebcdic_37 as well.
        for (uint16_t &v : ev->codes)
            if (v > 0x7F)
                v = 0;
    }
    // The names are borrowed from the built-in list, so PDC_ENC_ALLOCCHARS stays unset in the
    // flags below. For ascii the cleared upper half gets the notdef name directly.
    for (int c = 0; c < 256; ++c)
        ev->chars[c] = (ascii && c >= 0x80) ? kiv_pdc_get_notdef_glyphname()
                                            : kiv_pdc_unicode2adobe(ev->codes[c]);
    ev->flags = PDC_ENC_BUILTIN | PDC_ENC_SETNAMES | (rec->isstdlatin ? PDC_ENC_STDNAMES : 0);
    return ev;
}

// Finds the code that stands for a Unicode value, or -1. A value below 256 that sits at its own
// code is answered at once; others go through a binary search over the codes sorted by value.
// Value 0 marks an unassigned code and is not searched for.
int kiv_pdc_get_encoding_bytecode(pdc_core *core, pdc_encodingvector *ev, uint16_t value)
{
    if (ev == nullptr || value == 0)
        return -1;
    if (value < 256 && ev->codes[value] == value)
        return value;
    // The sorted index is built at the first search and kept in the vector. Later changes to codes
    // do not reach it until kiv_pdc_refresh_encoding drops it, so the codes should be complete
    // before the first lookup.
    if (ev->sortedslots == nullptr) {
        uint8_t slots[256];
        int n = 0;
        // Code 0 is left out, so this function never returns 0 and kiv_pdc_transform_bytecode can
        // use 0 for a miss.
        for (int c = 1; c < 256; ++c) {
            if (ev->codes[c] == 0)
                continue;
            bool dup = false; // keep only the lowest code of a value
            for (int k = 0; k < n && !dup; ++k)
                dup = ev->codes[slots[k]] == ev->codes[c];
            if (!dup)
                slots[n++] = static_cast<uint8_t>(c);
        }
        std::stable_sort(slots, slots + n,
                         [ev](uint8_t a, uint8_t b) { return ev->codes[a] < ev->codes[b]; });
        // At least one byte is asked for, so that an encoding without values still gets a pointer
        // and is not indexed again at each call.
        auto *mem = static_cast<uint8_t *>(
            kiv_pdc_malloc(core, n > 0 ? n : 1, "pdc_get_encoding_bytecode"));
        if (mem == nullptr)
            return -1;
        memcpy(mem, slots, static_cast<size_t>(n));
        ev->sortedslots = mem;
        ev->nslots = n;
    }
    // With slots for 0x41, 0xE9 and 0x20AC, a search for 0x20AC looks at the middle one, moves lo
    // to 2 and returns the third slot.
    int lo = 0, hi = ev->nslots - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        uint16_t v = ev->codes[ev->sortedslots[mid]];
        if (v == value)
            return ev->sortedslots[mid];
        if (v < value)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Translates a byte from one encoding to another by way of its Unicode value. The result is 0 both
// for a source code without a value and for a value the target does not have.
uint8_t kiv_pdc_transform_bytecode(pdc_core *core, pdc_encodingvector *evto,
                                   pdc_encodingvector *evfrom, uint8_t code)
{
    int c = kiv_pdc_get_encoding_bytecode(core, evto, evfrom->codes[code]);
    return c < 0 ? 0 : static_cast<uint8_t>(c);
}

// Fills only the null names, so names that are already there stay. The ones put in are borrowed: a
// vector that owns its names must carry PDC_ENC_SETNAMES beforehand, or kiv_pdc_refresh_encoding
// would free strings that are not its own.
void kiv_pdc_set_encoding_glyphnames(pdc_core *core, int enc)
{
    pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, enc);
    if (ev == nullptr || (ev->flags & PDC_ENC_SETNAMES))
        return;
    for (int c = 0; c < 256; ++c)
        if (ev->chars[c] == nullptr)
            ev->chars[c] = kiv_pdc_unicode2glyphname(core, ev->codes[c]);
    ev->flags |= PDC_ENC_SETNAMES;
}

// Tells whether the names all belong to the standard set. Built-in vectors count as standard
// without a check. For others the names are completed first and a yes is stored in the flags,
// while a no is worked out again at each call.
int kiv_pdc_get_encoding_isstdflag(pdc_core *core, int enc)
{
    pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, enc);
    if (ev == nullptr)
        return 0;
    if (ev->flags & (PDC_ENC_BUILTIN | PDC_ENC_STDNAMES))
        return 1;
    if (!(ev->flags & PDC_ENC_SETNAMES))
        kiv_pdc_set_encoding_glyphnames(core, enc);
    for (const char *name : ev->chars)
        if (name != nullptr && !kiv_pdc_is_std_charname(name))
            return 0;
    ev->flags |= PDC_ENC_STDNAMES;
    return 1;
}

void kiv_pdc_encoding_logg_protocol(pdc_core *core, pdc_encodingvector *ev)
{
    if (ev == nullptr)
        return;
    // The names are completed before the logging level is asked for, so the vector ends in the
    // same state with logging on or off.
    if (!(ev->flags & PDC_ENC_SETNAMES)) {
        for (int c = 0; c < 256; ++c)
            if (ev->chars[c] == nullptr)
                ev->chars[c] = kiv_pdc_unicode2glyphname(core, ev->codes[c]);
        ev->flags |= PDC_ENC_SETNAMES;
    }
    if (!kiv_pdc_logg_is_enabled(core, 2, trc_encoding))
        return;
    kiv_pdc_logg(core, "\n\t\tEncoding name: \"%s\"\n\t\tCode  Unicode  Name\n",
                 ev->apiname ? ev->apiname : "");
    for (int c = 0; c < 256; ++c) {
        if (ev->codes[c] == 0)
            continue;
        kiv_pdc_logg(core, "\t\t%4d   U+%04X  \"%s\"", c, ev->codes[c],
                     ev->chars[c] ? ev->chars[c] : "");
        kiv_pdc_logg(core, "\n");
    }
}

// ---- the stack -------------------------------------------------------------------------------

int kiv_pdc_insert_encoding_vector(pdc_core *core, pdc_encodingvector *ev, pdc_mbencoding *mb)
{
    // The stack owns ev or mb from here on and frees it when it is deleted.
    enc_state *st = state(core);
    if (ev != nullptr && !(ev->flags & (PDC_ENC_BUILTIN | PDC_ENC_STDNAMES))) {
        bool std = true;
        for (const char *name : ev->chars)
            if (name != nullptr && !kiv_pdc_is_std_charname(name))
                std = false;
        // Null names are passed over in the loop, so a vector whose names are not filled in yet
        // would count as standard; the flag is therefore set only when the names are complete.
        if (std && (ev->flags & PDC_ENC_SETNAMES))
            ev->flags |= PDC_ENC_STDNAMES;
    }
    st->elements.push_back(enc_element{ev, mb});
    return static_cast<int>(st->elements.size()) - 1;
}

// Answers null for negative numbers, for numbers beyond the stack and for entries that hold a code
// page. A fixed encoding is built at its first request and kept, so later calls return the same
// pointer.
pdc_encodingvector *kiv_pdc_get_encoding_vector(pdc_core *core, int enc)
{
    if (enc < 0)
        return nullptr;
    enc_state *st = state(core);
    if (enc >= static_cast<int>(st->elements.size()))
        return nullptr;
    enc_element &el = st->elements[static_cast<size_t>(enc)];
    if (enc < pdc_firstvarenc && el.ev == nullptr)
        el.ev = pdc_copy_core_encoding(core, kiv_pdc_get_fixed_encoding_name(enc));
    return el.ev;
}

// Looks among the code pages already loaded and reads no file; null means that none was loaded
// under this number.
pdc_mbencoding *kiv_pdc_get_mb_encoding(pdc_core *core, int codepage)
{
    enc_state *st = state(core);
    for (enc_element &el : st->elements)
        if (el.mb != nullptr && el.mb->codepage == codepage)
            return el.mb;
    return nullptr;
}

// An unknown number gives "" rather than null, so the result can be printed or compared directly.
const char *kiv_pdc_get_fixed_encoding_name(int enc)
{
    for (const keyrow &k : encoding_keys)
        if (k.code == enc)
            return k.word;
    return "";
}

// Returns the encoding's name as a PDF file writes it, or null when the table has none.
// pdc_winansi is first turned into pdc_winansi_pdf, since the table lists WinAnsiEncoding once
// only.
const char *kiv_pdc_get_pdf_encoding_name(int enc)
{
    if (enc == pdc_winansi)
        enc = pdc_winansi_pdf;
    for (const keyrow &k : pdfencoding_keys)
        if (k.code == enc)
            return k.word;
    return nullptr;
}

// Finds the name to show for an encoding. A positive codepage takes precedence over enc. The
// result may belong to the stack, be a constant or lie in the core's temporary memory, so the
// caller must neither free nor change it.
const char *kiv_pdc_get_user_encoding(pdc_core *core, int enc, int codepage)
{
    if (codepage > 0) {
        pdc_mbencoding *mb = kiv_pdc_get_mb_encoding(core, codepage);
        if (mb != nullptr)
            return mb->name;
        char *tmp = static_cast<char *>(
            kiv_pdc_malloc_tmp(core, 16, "pdc_get_user_encoding", nullptr, nullptr));
        if (tmp == nullptr)
            return "";
        // Sixteen bytes suffice: "cp", at most ten digits and the closing zero make thirteen.
        snprintf(tmp, 16, "cp%d", codepage);
        return tmp;
    }
    enc_state *st = state(core);
    if (enc >= 0 && enc < static_cast<int>(st->elements.size())) {
        pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, enc);
        if (ev != nullptr)
            return ev->apiname ? ev->apiname : "(unknown)";
        if (st->elements[static_cast<size_t>(enc)].mb != nullptr)
            return st->elements[static_cast<size_t>(enc)].mb->name;
    }
    return kiv_pdc_get_fixed_encoding_name(enc);
}

// Looks for an encoding without reading files: first the fixed names, then the entries already
// added, then the built-in tables that have no fixed number. iso8859-1 is of the last kind; its
// first request inserts it and later ones find it on the stack. codepage is written only when a
// loaded code page matches, so the caller should set it beforehand.
int kiv_pdc_find_encoding(pdc_core *core, const char *name, int *codepage)
{
    if (name == nullptr)
        return pdc_invalidenc;
    name = substitute(name);
    int code = keycode(encoding_keys, name);
    if (code != PDC_KEY_MISSING) {
        if (code >= 0)
            kiv_pdc_get_encoding_vector(core, code);
        return code;
    }
    enc_state *st = state(core);
    // Starts behind the fixed entries, whose names the keyword table has already covered.
    for (size_t i = pdc_firstvarenc; i < st->elements.size(); ++i) {
        const enc_element &el = st->elements[i];
        if (el.ev != nullptr && el.ev->apiname != nullptr && strcmp(el.ev->apiname, name) == 0)
            return static_cast<int>(i);
        if (el.mb != nullptr && strcmp(el.mb->name, name) == 0) {
            if (codepage != nullptr)
                *codepage = el.mb->codepage;
            // A code page is reported as pdc_unicode and not by its stack index; its number in
            // codepage is what kiv_pdc_get_mb_encoding needs to find it.
            return pdc_unicode;
        }
    }
    pdc_encodingvector *ev = pdc_copy_core_encoding(core, name);
    if (ev == nullptr)
        return pdc_invalidenc;
    return kiv_pdc_insert_encoding_vector(core, ev, nullptr);
}

namespace
{

// Reads an encoding file into a new vector; null with the message set when it does not read.
pdc_encodingvector *read_encoding_file(pdc_core *core, const char *name, const char *filename)
{
    datafile df{core};
    if (!read_datafile(core, filename, "encoding ", 0, 1, df))
        return nullptr;
    const std::string &full = df.fullname;
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tRead encoding file \"%s\"\n", full.c_str());
    ev_owner own{core, kiv_pdc_new_encoding(core, name)};
    if (own.ev == nullptr)
        return nullptr;
    pdc_encodingvector *ev = own.ev;
    bool bynames = false;
    for (int i = 0; i < df.nlines; ++i) {
        std::string_view line(df.lines[i]);
        std::vector<std::string_view> f = fields(line);
        if (f.empty())
            continue;
        // The first line settles the form of the whole file. "0x20AC 128" puts U+20AC at code 128;
        // "Euro 128" or "Euro 128 0x20AC" gives a glyph name, its code and, if present, its value.
        if (i == 0)
            bynames = !(f[0].size() >= 2 && f[0][0] == '0' && (f[0][1] == 'x' || f[0][1] == 'X'));
        // Set before the first name is stored, so that an error on a later line still frees the
        // copies made so far.
        if (i == 0 && bynames)
            ev->flags |= PDC_ENC_ALLOCCHARS;
        unsigned long code = 0, value = 0;
        bool ok = f.size() >= 2;
        if (ok && !bynames)
            ok = parse_hex(f[0], 0xFFFF, &value);
        // Decimal is tried first, so "80" is code 80 and "0x80" is 128. Only a text that fails
        // there, such as "A4", is read as hexadecimal without a prefix and gives 164.
        if (ok)
            ok = parse_decimal_or_0x(f[1], 0xFF, &code) || parse_hex(f[1], 0xFF, &code);
        if (ok && bynames && f.size() >= 3)
            ok = parse_hex(f[2], 0xFFFF, &value);
        if (!ok) {
            syntax_error(core, 1551, full, std::string(line));
            return nullptr;
        }
        if (bynames) {
            std::string gname(f[0]);
            if (f.size() < 3) {
                // Without a value the name is looked up, and an unknown one is registered. A name
                // that stands for several values gives 0, which leaves the code without a value
                // though it keeps its name.
                int v = kiv_pdc_insert_glyphname(core, gname.c_str());
                value = v > 0 ? static_cast<unsigned long>(v) : 0;
            }
            char *copy = dupstr(core, gname.c_str(), "pdc_read_encoding");
            if (copy == nullptr)
                return nullptr;
            // When a code is given twice the last line counts; the earlier copy is freed before
            // its pointer is overwritten.
            if (ev->chars[code] != nullptr)
                kiv_pdc_free(core, const_cast<char *>(ev->chars[code]));
            ev->chars[code] = copy;
            ev->codes[code] = static_cast<uint16_t>(value);
        } else {
            ev->codes[code] = static_cast<uint16_t>(value);
            // This name is borrowed from the lists or the registry, which agrees with
            // PDC_ENC_ALLOCCHARS being unset for this form of file.
            ev->chars[code] = kiv_pdc_insert_unicode(core, static_cast<uint16_t>(value));
        }
    }
    // Codes the file does not mention keep a null name. The flag stops
    // kiv_pdc_set_encoding_glyphnames from filling them with borrowed names, which a vector that
    // owns its names would later free.
    ev->flags |= PDC_ENC_SETNAMES;
    return own.release();
}

// "U+0400" or "U+0000 U+0400": a range encoding; null when the name is not of this kind.
pdc_encodingvector *unicode_range_encoding(pdc_core *core, const char *name)
{
    if (strncmp(name, "U+", 2) != 0)
        return nullptr;
    std::vector<unsigned long> nums;
    std::string_view s(name);
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i == s.size())
            break;
        if (s.compare(i, 2, "U+") != 0)
            return nullptr;
        i += 2;
        size_t start = i;
        // The next "U" ends a number too, so "U+0000U+0400" is read like the form with a space.
        while (i < s.size() && s[i] != ' ' && s[i] != 'U')
            ++i;
        unsigned long v;
        if (!parse_hex(s.substr(start, i - start), 0xFFFF, &v))
            return nullptr;
        nums.push_back(v);
    }
    if (nums.empty() || nums.size() > 2)
        return nullptr;
    // Keeps the last value within 16 bits: a single start may go up to 0xFF00, as 0xFF00 + 255 is
    // 0xFFFF, and each of two starts up to 0xFF80, as 0xFF80 + 127 is 0xFFFF.
    if (nums.size() == 2 ? (nums[0] > 0xFF80 || nums[1] > 0xFF80) : nums[0] > 0xFF00)
        return nullptr;
    pdc_encodingvector *ev = kiv_pdc_new_encoding(core, name);
    if (ev == nullptr)
        return nullptr;
    for (int c = 0; c < 256; ++c) {
        // With two starts, codes 0 to 127 count up from the first and 128 to 255 from the second:
        // for "U+0000 U+0400", code 65 is U+0041 and code 144 is U+0410.
        unsigned long v =
            nums.size() == 2 ? (c < 128 ? nums[0] + c : nums[1] + (c - 128)) : nums[0] + c;
        ev->codes[c] = static_cast<uint16_t>(v);
        ev->chars[c] = kiv_pdc_insert_unicode(core, ev->codes[c]);
    }
    ev->flags |= PDC_ENC_SETNAMES;
    return ev;
}

// Reads a double-byte code page file. Null with the message set on failure.
pdc_mbencoding *read_mb_file(pdc_core *core, const char *name, int codepage, datafile &df)
{
    const std::string &full = df.fullname;
    // The memory must start out zeroed: null pages and zero values mean that nothing was given,
    // and free_mb tells filled pages by it.
    auto *mb = static_cast<pdc_mbencoding *>(
        kiv_pdc_calloc(core, sizeof(pdc_mbencoding), "pdc_read_mb_encoding"));
    if (mb == nullptr)
        return nullptr;
    mb_owner own{core, mb};
    mb->codepage = codepage;
    mb->name = dupstr(core, name, "pdc_read_mb_encoding");
    bool log = kiv_pdc_logg_is_enabled(core, 3, trc_encoding);
    for (int lineno = 1; lineno <= df.nlines; ++lineno) {
        std::string_view line(df.lines[lineno - 1]);
        std::vector<std::string_view> f = fields(line);
        if (f.empty())
            continue;
        unsigned long code = 0, value = 0;
        // A line holds a code and its value, or a code alone, which then maps to 0.
        bool ok = (f.size() == 1 || f.size() == 2) && parse_hex(f[0], 0xFFFF, &code) &&
                  (f.size() == 1 || parse_hex(f[1], 0xFFFF, &value));
        if (ok && code > 0xFF) {
            int lead = static_cast<int>(code >> 8), trail = static_cast<int>(code & 0xFF);
            pdc_follpage &page = mb->pages[lead];
            if (page.values == nullptr) {
                // The first line for a lead byte fixes where its page starts. If 8140 comes first,
                // the page covers the trail bytes 0x40 to 0xFF in 192 values, and a later 8130 is
                // a syntax error.
                page.first = trail;
                page.values = static_cast<uint16_t *>(
                    kiv_pdc_calloc(core, static_cast<long>((256 - trail) * sizeof(uint16_t)),
                                   "pdc_read_mb_encoding"));
                if (page.values == nullptr)
                    return nullptr;
                // The mark makes kiv_pdc_get_mb_next_unicode take two bytes here. It replaces a
                // single-byte value given for the same byte on an earlier line.
                mb->single[lead] = PDC_MB_LEADBYTE;
            }
            // a page starts at the first trail byte given for its lead byte
            ok = trail >= page.first;
            if (ok)
                page.values[trail - page.first] = static_cast<uint16_t>(value);
        } else if (ok) {
            // A byte already in use as a lead byte is left alone, as storing a value would erase
            // its mark.
            if (mb->pages[code].values == nullptr)
                mb->single[code] = static_cast<uint16_t>(value);
        }
        if (!ok) {
            syntax_error(core, 1551, full, std::string(line));
            return nullptr;
        }
        if (log)
            kiv_pdc_logg(core, "\t\tline %03d: code=%04X -> U+%04X\n", lineno,
                         static_cast<unsigned>(code), static_cast<unsigned>(value));
    }
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tRead multibyte-encoding file \"%s\"\n",
                      full.c_str());
    return own.release();
}

} // namespace

// Tries the sources in turn: a file named by the resources, a Unicode range, the temporary empty
// encoding, a code page file. The first that applies decides, so a resource file that does not
// read ends the search instead of falling through. It does not check whether the name is on the
// stack already; kiv_pdc_get_encoding does that first.
int kiv_pdc_insert_encoding(pdc_core *core, const char *name, int *codepage, int verbose)
{
    if (codepage != nullptr)
        *codepage = 0;
    if (name == nullptr)
        return pdc_invalidenc;
    name = substitute(name);
    // Error 1552 is set only when the core holds no other, so that a more exact message from a
    // reader survives. With verbose the error is raised; otherwise it stays in the core and
    // pdc_invalidenc is returned.
    auto fail = [&](bool set1552) {
        if (set1552 && kiv_pdc_get_errnum(core) == 0)
            kiv_pdc_set_errmsg(core, 1552, name, nullptr, nullptr, nullptr);
        if (verbose)
            kiv_pdc_rethrow(core);
        return static_cast<int>(pdc_invalidenc);
    };
    // 1. an encoding file named by the resource category "Encoding" (the lookup may leave the
    // message of a default resource file that does not exist)
    const char *encfile = kiv_pdc_find_resource(core, "Encoding", name);
    // A message left standing here would keep fail from setting 1552 further down.
    kiv_pdc_init_errnum(core);
    if (encfile != nullptr && encfile[0] != 0) {
        pdc_encodingvector *ev = read_encoding_file(core, name, encfile);
        if (ev == nullptr)
            return fail(false);
        int enc = kiv_pdc_insert_encoding_vector(core, ev, nullptr);
        kiv_pdc_encoding_logg_protocol(core, ev);
        return enc;
    }
    // 3. a Unicode range
    if (pdc_encodingvector *ev = unicode_range_encoding(core, name))
        return kiv_pdc_insert_encoding_vector(core, ev, nullptr);
    // 4. the temporary empty encoding
    if (strcmp(name, "__temp__enc__") == 0) {
        pdc_encodingvector *ev = kiv_pdc_new_encoding(core, name);
        return ev ? kiv_pdc_insert_encoding_vector(core, ev, nullptr) : fail(false);
    }
    // 5. a double-byte code page
    unsigned long cp = 0;
    // The number is read from the third character on: "cp932" gives 932 and asks for the file
    // "cp932.txt".
    if (strlen(name) >= 3 && parse_decimal_or_0x(name + 2, 0x7FFFFFFF, &cp)) {
        // the name may come from a document: searched as a plain name only
        std::string file = std::string(name) + ".txt";
        datafile df{core};
        if (read_datafile(core, file.c_str(), "double-byte encoding ", PDC_FILE_DOCNAME, 0, df)) {
            pdc_mbencoding *mb = read_mb_file(core, name, static_cast<int>(cp), df);
            if (mb == nullptr)
                return fail(false);
            // The index is dropped on purpose of the return convention: the caller gets
            // pdc_unicode and finds the code page by its number.
            kiv_pdc_insert_encoding_vector(core, nullptr, mb);
            if (codepage != nullptr)
                *codepage = static_cast<int>(cp);
            return pdc_unicode;
        }
        // a missing or refused file only means that there is no such code page
        int err = kiv_pdc_get_errnum(core);
        if (err != 1016 && err != 1008)
            return fail(false);
        kiv_pdc_init_errnum(core);
    }
    return fail(true);
}

// Reads a file only for a name that is not known yet, so a second request for the same name gives
// the same encoding without reading again. A name that failed is not remembered and is searched
// for anew each time.
int kiv_pdc_get_encoding(pdc_core *core, const char *name, int *codepage, int verbose)
{
    int enc = kiv_pdc_find_encoding(core, name, codepage);
    if (enc == pdc_invalidenc)
        enc = kiv_pdc_insert_encoding(core, name, codepage, verbose);
    return enc;
}

// Decodes the character at index. For a double-byte character index is moved to the trail byte,
// not past it, so a loop that steps by one reaches the next character in both cases. A lead byte
// at the end of the data gives 0 and leaves index alone.
int kiv_pdc_get_mb_next_unicode(const pdc_mbencoding *mb, const uint8_t *bytes, int *index, int len)
{
    int i = *index;
    if (i < 0 || i >= len)
        return 0;
    uint8_t b = bytes[i];
    if (mb->single[b] != PDC_MB_LEADBYTE)
        return mb->single[b];
    if (i + 1 >= len)
        return 0;
    *index = i + 1;
    const pdc_follpage &page = mb->pages[b];
    int trail = bytes[i + 1];
    // A page that starts at trail byte 0x40 holds the value for 0x41 at position 1; a trail byte
    // below the start has no place and gives 0.
    if (page.values == nullptr || trail < page.first)
        return 0;
    return page.values[trail - page.first];
}

// Turns an encoding name of a PDF file into a number. Predefined names come from the table.
// Otherwise four digits after the first three characters are taken as a code page, so "abc1251"
// asks for "cp1251"; a failed search is not raised but returned as pdc_invalidenc.
int kiv_pdc_get_pdf_encoding_code(pdc_core *core, const char *name)
{
    if (name == nullptr)
        return pdc_invalidenc;
    int code = keycode(pdfencoding_keys, name);
    if (code != PDC_KEY_MISSING)
        return code;
    if (strlen(name) >= 7 && isdigit(static_cast<unsigned char>(name[3])) &&
        isdigit(static_cast<unsigned char>(name[4])) &&
        isdigit(static_cast<unsigned char>(name[5])) &&
        isdigit(static_cast<unsigned char>(name[6]))) {
        std::string cp = "cp" + std::string(name + 3, 4);
        return kiv_pdc_get_encoding(core, cp.c_str(), nullptr, 0);
    }
    return pdc_invalidenc;
}

// Derives the file name encoding from the locale. The locale in force is asked first, then the
// environment; the first value that is neither empty nor "C" counts. When the encoding it names
// cannot be had, error 1560 is raised with the name of the variable it came from.
int kiv_pdc_find_lang_encoding(pdc_core *core)
{
    const char *text = nullptr;
    const char *var = nullptr;
    const char *last = nullptr;
    bool log = kiv_pdc_logg_is_enabled(core, 3, trc_filesearch);
    // A null second argument only asks for the locale and does not change it.
    const char *loc = setlocale(LC_CTYPE, nullptr);
    struct {
        const char *name;
        const char *value;
    } tries[] = {{"LC_CTYPE", loc},
                 {"LC_ALL", getenv("LC_ALL")},
                 {"LC_CTYPE", getenv("LC_CTYPE")},
                 {"LANG", getenv("LANG")}};
    for (auto &t : tries) {
        if (t.value == nullptr)
            continue;
        if (log)
            kiv_pdc_logg(core, "\t\t%s=%s\n", t.name, t.value);
        // Kept for skipped values as well, so that "C" can be told from an empty setting after the
        // loop.
        last = t.value;
        if (strcmp(t.value, "C") != 0 && t.value[0] != 0) {
            text = t.value;
            var = t.name;
            break;
        }
    }
    std::string codeset;
    if (text == nullptr) {
        // A last value of "C" means plain ascii. Otherwise "auto" is asked for, which substitute
        // turns into iso8859-1.
        codeset = (last != nullptr && strcmp(last, "C") == 0) ? "ascii" : "auto";
        var = "LANG";
    } else if (strchr(text, '.') == nullptr) {
        codeset = "iso8859-1";
    } else {
        codeset = strchr(text, '.') + 1;
        // Cuts off a modifier: "de_DE.ISO-8859-15@euro" gives "ISO-8859-15", which the steps below
        // turn into "iso8859-15".
        codeset = codeset.substr(0, codeset.find_first_of("@."));
        if (log)
            kiv_pdc_logg(core, "\t\t\tcodeset=%s\n", codeset.c_str());
        std::string lower = codeset;
        for (char &c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (lower == "utf8" || lower == "utf-8") {
            codeset = "unicode";
        } else if (lower.compare(0, 3, "iso") == 0) {
            // Both hyphens are optional in the input, so "ISO8859-1", "iso-8859-1" and "iso88591"
            // all become "iso8859-1", the spelling pdc_copy_core_encoding compares with. Another
            // ISO name keeps the spelling of the locale.
            size_t p = 3;
            if (p < lower.size() && lower[p] == '-')
                ++p;
            if (lower.compare(p, 4, "8859") == 0) {
                p += 4;
                if (p < lower.size() && lower[p] == '-')
                    ++p;
                codeset = "iso8859-" + lower.substr(p);
            }
        } else {
            codeset = lower;
        }
        if (log)
            kiv_pdc_logg(core, "\t\t\tnormalized codeset=%s\n", codeset.c_str());
    }
    int enc = kiv_pdc_get_encoding(core, codeset.c_str(), nullptr, 0);
    if (enc == pdc_invalidenc)
        kiv_pdc_error(core, 1560, codeset.c_str(), var, nullptr, nullptr);
    if (log)
        kiv_pdc_logg(core, "\t\tfile name encoding \"%s\"\n", codeset.c_str());
    return enc;
}

// Frees vectors and code pages alike; an entry has at most one of them, and both cleanup functions
// accept null. Encoding numbers and borrowed names from this stack are void afterwards. The
// pointer is reset, so a later use starts a fresh stack.
void kiv_pdc_delete_encodingstack(pdc_core *core)
{
    auto *st = static_cast<enc_state *>(core->encoding_stack);
    if (st == nullptr)
        return;
    for (enc_element &el : st->elements) {
        kiv_pdc_cleanup_encoding(core, el.ev);
        free_mb(core, el.mb);
    }
    delete st;
    core->encoding_stack = nullptr;
}

// ---- the private glyph-name registry ---------------------------------------------------------

namespace
{

// Lookups and the deletion pass false for create, so they get null when nothing was registered
// instead of making an empty registry.
pglyph_tab *pglyphs(pdc_core *core, bool create)
{
    if (core->private_glyphs == nullptr && create) {
        auto *t = new pglyph_tab;
        t->byname.reserve(256);
        t->bycode.reserve(256);
        core->private_glyphs = t;
    }
    return static_cast<pglyph_tab *>(core->private_glyphs);
}

void warn_pua_exhausted(pdc_core *core)
{
    kiv_pdc_warning(core, 1558, "F200", "F5FF", nullptr, nullptr);
}

} // namespace

// Adds a row to the registry and returns its value, 0 on failure. A null name is made from the
// value, so 0x0416 becomes "uni0416". A value of 0 asks for one: what the name resolves to, or a
// private value when it does not resolve or forcepua is set. Whether the name is registered
// already is not checked; kiv_pdc_insert_glyphname looks first.
int kiv_pdc_register_glyphname(pdc_core *core, const char *name, int value, int forcepua)
{
    pglyph_tab *t = pglyphs(core, true);
    auto next_private = [&]() -> int {
        // the range ends at U+F5FF: afterwards nothing more is handed out
        if (t->nextcode > PDC_PUA_LAST) {
            warn_pua_exhausted(core);
            return 0;
        }
        int v = t->nextcode++;
        // The last value is still handed out, together with the warning; later requests warn again
        // and get 0.
        if (v == PDC_PUA_LAST)
            warn_pua_exhausted(core);
        return v;
    };
    char buf[16];
    if (name == nullptr) {
        if (value == 0)
            value = next_private();
        if (value == 0)
            return 0;
        snprintf(buf, sizeof buf, "uni%04X", static_cast<unsigned>(value & 0xFFFF));
        name = buf;
    } else if (value == 0) {
        int uv = forcepua ? -1 : kiv_pdc_resolve_unicodename(name);
        // A row stores 16 bits, so a name that resolves beyond U+FFFF gets a private value, just
        // like one that does not resolve.
        value = (uv >= 1 && uv <= 0xFFFF) ? uv : next_private();
        if (value == 0)
            return 0;
    }
    if (value < 0 || value > 0xFFFF)
        return 0;
    char *copy = dupstr(core, name, "pdc_register_glyphname");
    if (copy == nullptr)
        return 0;
    pglyph_row row{static_cast<uint16_t>(value), copy};
    // upper_bound puts a repeated name or value behind the earlier ones, while the lookups use
    // lower_bound, so the first registration keeps winning.
    auto pn = std::upper_bound(
        t->byname.begin(), t->byname.end(), row,
        [](const pglyph_row &a, const pglyph_row &b) { return strcmp(a.name, b.name) < 0; });
    t->byname.insert(pn, row);
    auto pc =
        std::upper_bound(t->bycode.begin(), t->bycode.end(), row,
                         [](const pglyph_row &a, const pglyph_row &b) { return a.code < b.code; });
    t->bycode.insert(pc, row);
    return value;
}

// Asks the registry only; -1 means that the name is not registered, whatever the built-in lists
// know about it.
int kiv_pdc_privglyphname2unicode(pdc_core *core, const char *name)
{
    pglyph_tab *t = pglyphs(core, false);
    if (t == nullptr || name == nullptr)
        return -1;
    auto it =
        std::lower_bound(t->byname.begin(), t->byname.end(), name,
                         [](const pglyph_row &a, const char *n) { return strcmp(a.name, n) < 0; });
    return (it != t->byname.end() && strcmp(it->name, name) == 0) ? it->code : -1;
}

namespace
{

// The name returned belongs to the registry and is valid until kiv_pdc_delete_pglyphtab. Of
// several names for one value, the one registered first is found.
const char *privunicode2glyphname(pdc_core *core, uint16_t value)
{
    pglyph_tab *t = pglyphs(core, false);
    if (t == nullptr)
        return nullptr;
    auto it = std::lower_bound(t->bycode.begin(), t->bycode.end(), value,
                               [](const pglyph_row &a, uint16_t v) { return a.code < v; });
    return (it != t->bycode.end() && it->code == value) ? it->name : nullptr;
}

} // namespace

void kiv_pdc_delete_pglyphtab(pdc_core *core)
{
    pglyph_tab *t = pglyphs(core, false);
    if (t == nullptr)
        return;
    // Both lists share each name, so it is freed through one of them only.
    for (pglyph_row &r : t->byname)
        kiv_pdc_free(core, r.name);
    delete t;
    core->private_glyphs = nullptr;
}

// Resolves a glyph name to its 16-bit units and returns their number, 0 when the name is unknown.
// The first source that knows the name wins, and the private registry comes before the built-in
// lists, so a registered name overrides them. ".notdef" counts as known, with the single value 0.
// The callers here give out room for PDC_MAX_UVLIST units.
int kiv_pdc_glyphname2unicodelist(pdc_core *core, const char *name, uint16_t *out)
{
    if (name == nullptr)
        return 0;
    int v = kiv_pdc_privglyphname2unicode(core, name);
    if (v >= 0) {
        out[0] = static_cast<uint16_t>(v);
        return 1;
    }
    if (strcmp(name, ".notdef") == 0) {
        out[0] = 0;
        return 1;
    }
    v = kiv_pdc_adobe2unicode(name);
    if (v >= 0) {
        out[0] = static_cast<uint16_t>(v);
        return 1;
    }
    int n = kiv_pdc_newadobe2unicodelist(name, out);
    if (n > 0)
        return n;
    v = kiv_pdc_zadb2unicode(name);
    if (v >= 0) {
        out[0] = static_cast<uint16_t>(v);
        return 1;
    }
    return kiv_pdc_misnamed2unicodelist(name, out);
}

// Has three kinds of result: -1 for an unknown name, the value when there is just one, and 0 when
// the name stands for several. So 0 must not be read as unknown.
int kiv_pdc_glyphname2unicode(pdc_core *core, const char *name)
{
    uint16_t list[PDC_MAX_UVLIST];
    int n = kiv_pdc_glyphname2unicodelist(core, name, list);
    if (n == 0)
        return -1;
    return n == 1 ? list[0] : 0;
}

// Only an unknown name is registered. One that stands for several values is known, so it returns 0
// and gets no private value.
int kiv_pdc_insert_glyphname(pdc_core *core, const char *name)
{
    int v = kiv_pdc_glyphname2unicode(core, name);
    if (v < 0)
        v = kiv_pdc_register_glyphname(core, name, 0, 0);
    return v;
}

// When the lists fail, the name itself is resolved to a value, and one beyond U+FFFF is written as
// two units. Surrogates are refused, since alone they are no character. On failure out holds a
// single 0 and the count returned is 0.
int kiv_pdc_glyphname2utf16(pdc_core *core, const char *name, uint16_t *out)
{
    int n = kiv_pdc_glyphname2unicodelist(core, name, out);
    if (n > 0)
        return n;
    int uv = kiv_pdc_resolve_unicodename(name);
    if (uv >= 0 && uv <= 0x10FFFF && !pdc_is_surrogate(static_cast<uint32_t>(uv)))
        return pdc_utf16_encode(static_cast<uint32_t>(uv), out);
    out[0] = 0;
    return 0;
}

// Gives one number for a name, or -1. Two units count only when they form a surrogate pair: D83D
// DE00 gives 0x1F600, while a name for two separate letters gives -1.
int kiv_pdc_glyphname2utf32(pdc_core *core, const char *name)
{
    uint16_t list[PDC_MAX_UVLIST];
    int n = kiv_pdc_glyphname2unicodelist(core, name, list);
    if (n == 1)
        return list[0];
    if (n == 2 && pdc_utf16_pair_of(list) >= 0)
        return pdc_utf16_pair_of(list);
    if (n == 0) {
        int uv = kiv_pdc_resolve_unicodename(name);
        if (uv >= 0 && uv <= 0x10FFFF)
            return uv;
    }
    return -1;
}

// The reverse of kiv_pdc_glyphname2unicodelist, asking the registry and the lists in the same
// order. The string is borrowed and must not be freed; null means that no source has a name for
// the value.
const char *kiv_pdc_unicode2glyphname(pdc_core *core, uint16_t value)
{
    const char *name = privunicode2glyphname(core, value);
    if (name == nullptr)
        name = kiv_pdc_unicode2adobe(value);
    if (name == nullptr)
        name = kiv_pdc_unicode2newadobe(value);
    if (name == nullptr)
        name = kiv_pdc_unicode2zadb(value);
    if (name == nullptr)
        name = kiv_pdc_unicode2misnamed(value);
    return name;
}

// Registers a "uniXXXX" name for a value that has none, then reads it back so that the caller gets
// the registry's own string. Null is still possible when the registration fails.
const char *kiv_pdc_insert_unicode(pdc_core *core, uint16_t value)
{
    const char *name = kiv_pdc_unicode2glyphname(core, value);
    if (name != nullptr)
        return name;
    kiv_pdc_register_glyphname(core, nullptr, value, 0);
    return privunicode2glyphname(core, value);
}

// ---- glyph lists and glyph-name mappings -----------------------------------------------------

struct pdc_glyphlist {
    std::string name;
    std::string filename;
    // A name with several units takes as many neighbouring entries, all pointing to one string.
    std::vector<pdc_glyph_tab> entries; // sorted by name; names owned by `names`
    std::vector<char *> names;
};

// Glyph mappings remember a list by its position here, so lists are appended and not moved or
// removed singly. The core is kept so that the deletion can free the names without being given it.
struct pdc_gliststack {
    pdc_core *core;
    std::vector<pdc_glyphlist *> lists;
};

namespace
{

constexpr keyrow condition_keys[] = {
    {"disabled", 0}, {"singleglyph", 1}, {"allglyphs", 2}, {"allfonts", 3}};
constexpr keyrow numbase_keys[] = {{"none", 0}, {"auto", 1}, {"dec", 2}, {"hex", 3}, {"ascii", 4}};

// The reverse of keycode, used for log lines and for the number format's name; an unknown code
// gives "".
template <size_t N> const char *keyword(const keyrow (&tab)[N], int code)
{
    for (const keyrow &k : tab)
        if (k.code == code)
            return k.word;
    return "";
}

void cleanup_glyphlist(pdc_core *core, pdc_glyphlist *gl)
{
    for (char *n : gl->names)
        kiv_pdc_free(core, n);
    delete gl;
}

// The open file of a glyph list: the resource category "GlyphList" names it, else it is the
// list name with ".gl"; full (PDC_FILENAMELEN bytes) gets the name opened. Null with the
// message set (raised with verbose) when it cannot be found.
pdc_file *find_glyphlist_file(pdc_core *core, const char *listname, int verbose, char *full)
{
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\n\tSearching for glyph list \"%s\"\n", listname);
    const char *file = kiv_pdc_find_resource(core, "GlyphList", listname);
    std::string name = file != nullptr && file[0] != 0 ? file : std::string(listname) + ".gl";
    full[0] = 0;
    pdc_file *f = kiv_pdc_fsearch_fopen(core, name.c_str(), full, "glyph list ", 0);
    if (f == nullptr) {
        if (verbose)
            kiv_pdc_rethrow(core);
        return nullptr;
    }
    // When the search reports no path, the name asked for is used in messages.
    if (full[0] == 0)
        snprintf(full, PDC_FILENAMELEN, "%s", name.c_str());
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tOpening glyph list file \"%s\"\n", full);
    return f;
}

// Reads a glyph list; null on failure (raised with verbose).
pdc_glyphlist *read_glyphlist(pdc_core *core, const char *listname, int verbose)
{
    auto fail = [&]() -> pdc_glyphlist * {
        if (verbose)
            kiv_pdc_rethrow(core);
        return nullptr;
    };
    char fullname[PDC_FILENAMELEN];
    pdc_file *f = find_glyphlist_file(core, listname, verbose, fullname);
    if (f == nullptr)
        return nullptr;
    datafile df{core};
    if (!read_datafile(core, f, fullname, 1, df))
        return fail();
    const std::string &full = df.fullname;
    kiv_pdc_logg_cond(core, 1, trc_encoding, "\tReading glyph list file \"%s\"\n", full.c_str());
    // An empty file is logged but not treated as an error: null is returned without raising, even
    // with verbose.
    if (df.nlines == 0) {
        kiv_pdc_logg_cond(core, 1, trc_encoding, "\tGlyph list file \"%s\" is empty\n",
                          full.c_str());
        return nullptr;
    }
    auto *gl = new pdc_glyphlist;
    gl->name = listname;
    gl->filename = full;
    struct owner {
        pdc_core *core;
        pdc_glyphlist *gl;
        ~owner()
        {
            if (gl)
                cleanup_glyphlist(core, gl);
        }
    } own{core, gl};
    // rows are collected and sorted once: inserting each line at its place would be quadratic
    struct pending {
        std::string name;
        std::vector<uint16_t> units;
        // Line number and text are kept because the file order is gone once the rows are sorted,
        // and the message about a duplicate needs both.
        int lineno;
        std::string text;
    };
    std::vector<pending> rows;
    for (int lineno = 1; lineno <= df.nlines; ++lineno) {
        std::string line(df.lines[lineno - 1]);
        std::vector<std::string_view> f = fields(line);
        if (f.empty())
            continue;
        pending p{std::string(f[0]), {}, lineno, line};
        bool ok = f.size() >= 2 && f.size() <= 1 + PDC_MAX_UVLIST;
        for (size_t i = 1; ok && i < f.size(); ++i) {
            // "x0621" as well as "0x0621" and "0621": built-in lists use all three
            std::string_view value = f[i];
            // Drops the "x" of "x0621". "0x0621" starts with a zero, passes unchanged and loses
            // its prefix in parse_hex.
            if (value.size() > 1 && (value[0] == 'x' || value[0] == 'X'))
                value.remove_prefix(1);
            unsigned long v;
            ok = parse_hex(value, 0x10FFFF, &v) && !pdc_is_surrogate(static_cast<uint32_t>(v));
            if (ok) {
                uint16_t units[2];
                p.units.insert(p.units.end(), units,
                               units + pdc_utf16_encode(static_cast<uint32_t>(v), units));
            }
            // Counted again in units: a value beyond U+FFFF takes two, so a line with few enough
            // fields can still be too long.
            ok = ok && p.units.size() <= static_cast<size_t>(PDC_MAX_UVLIST);
        }
        if (!ok) {
            syntax_error(core, 1570, full, line);
            return fail();
        }
        rows.push_back(std::move(p));
    }
    // Sorting also brings equal names together, so the check for duplicates below needs to compare
    // neighbours only.
    std::stable_sort(rows.begin(), rows.end(), [](const pending &a, const pending &b) {
        return strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].name == rows[i - 1].name) {
            // The message shows the later of the two lines, the one that repeats the name.
            const pending &dup = rows[i].lineno > rows[i - 1].lineno ? rows[i] : rows[i - 1];
            syntax_error(core, 1571, full, dup.text, dup.name.c_str());
            return fail();
        }
    }
    for (const pending &p : rows) {
        char *n = dupstr(core, p.name.c_str(), "pdc_read_glyphlist");
        if (n == nullptr)
            return fail();
        gl->names.push_back(n);
        // A name with the values 0066 0069 becomes two neighbouring entries in this order, sharing
        // one copy of the name.
        for (uint16_t u : p.units)
            gl->entries.push_back({u, n});
    }
    kiv_pdc_logg_cond(core, 3, trc_encoding, "\t\t%d lines read\n", df.nlines);
    return std::exchange(own.gl, nullptr);
}

// The stack shared by the mappings marked global. It is made at first use, held by the core and
// freed by kiv_pdc_delete_global_gliststack.
pdc_gliststack *global_stack(pdc_core *core)
{
    if (core->glyphlist_stack == nullptr)
        core->glyphlist_stack = kiv_pdc_new_gliststack(core);
    return static_cast<pdc_gliststack *>(core->glyphlist_stack);
}

// Searches from the list added last to the first and returns the position, or -1 when no list has
// this name.
int find_list(pdc_gliststack *stack, const char *name)
{
    for (int i = static_cast<int>(stack->lists.size()) - 1; i >= 0; --i)
        if (stack->lists[static_cast<size_t>(i)]->name == name)
            return i;
    return -1;
}

} // namespace

pdc_gliststack *kiv_pdc_new_gliststack(pdc_core *core)
{
    auto *s = new pdc_gliststack;
    s->core = core;
    s->lists.reserve(4);
    return s;
}

// Mappings made with this stack keep a plain pointer to it, so they must not be used for a search
// afterwards.
void kiv_pdc_delete_gliststack(pdc_gliststack *stack)
{
    if (stack == nullptr)
        return;
    for (pdc_glyphlist *gl : stack->lists)
        cleanup_glyphlist(stack->core, gl);
    delete stack;
}

int kiv_pdc_gliststack_count(const pdc_gliststack *stack)
{
    return stack ? static_cast<int>(stack->lists.size()) : 0;
}

void kiv_pdc_delete_global_gliststack(pdc_core *core)
{
    kiv_pdc_delete_gliststack(static_cast<pdc_gliststack *>(core->glyphlist_stack));
    // Reset so that a later use makes a new stack instead of reaching the freed one.
    core->glyphlist_stack = nullptr;
}

// Builds one rule for glyph names from the options given. It can hold a glyph list, a numeric rule
// made of prefix, number format and encoding, or both; kiv_pdc_execute_glyph_mapping tries the
// list first. The strings are copied, but stack is only pointed to and must outlive the mapping.
// The caller releases the result with kiv_pdc_delete_glyph_mapping.
pdc_glyph_mapping *kiv_pdc_new_glyph_mapping(pdc_core *core, pdc_gliststack *stack,
                                             const pdc_glyph_mapping_parms *parms, int verbose)
{
    auto *m = static_cast<pdc_glyph_mapping *>(
        kiv_pdc_calloc(core, sizeof(pdc_glyph_mapping), "pdc_new_glyph_mapping"));
    if (m == nullptr)
        return nullptr;
    struct owner {
        pdc_core *core;
        pdc_glyph_mapping *m;
        ~owner()
        {
            if (m)
                kiv_pdc_delete_glyph_mapping(core, m);
        }
    } own{core, m};
    m->stage = parms->afterstd ? 1 : 0;
    m->stack = stack;
    m->condition = parms->condition;
    m->listindex = -1;
    m->encoding = pdc_invalidenc;
    // numformat may be changed by the detection; confformat keeps the configured value so that
    // kiv_pdc_restore_mapp_numformat can go back to it.
    m->numformat = m->confformat = parms->numbase;
    if (parms->listname != nullptr && parms->listname[0] != 0) {
        m->global = parms->global;
        pdc_gliststack *s = m->global ? global_stack(core) : stack;
        int idx = s ? find_list(s, parms->listname) : -1;
        bool have = idx >= 0;
        if (have) {
            m->listindex = idx;
        } else {
            // The file is opened only to see that it can be found. Its lines are read at the first
            // search, so a list that is never needed is never parsed.
            char full[PDC_FILENAMELEN];
            pdc_file *f = find_glyphlist_file(core, parms->listname, verbose, full);
            have = f != nullptr;
            kiv_pdc_fclose(f);
        }
        if (have) {
            m->listname = dupstr(core, parms->listname, "pdc_new_glyph_mapping");
            kiv_pdc_logg_cond(core, 1, trc_encoding,
                              "\t%s glyph list \"%s\" (condition: %s) found\n",
                              m->global ? "Global" : "Specific", parms->listname,
                              keyword(condition_keys, m->condition));
        } else {
            // Without a file listname stays null, which switches the list part off; a numeric rule
            // set below still works.
            m->global = 0;
            m->condition = pdc_gl_singleglyph;
        }
    }
    if (parms->encoding != nullptr && parms->encoding[0] != 0) {
        m->encoding = kiv_pdc_get_encoding(core, parms->encoding, nullptr, verbose);
        // A null prefix leaves the numeric rule off, while an empty one is valid and means that
        // the number starts at the first character.
        if (parms->prefix != nullptr) {
            m->prefix = dupstr(core, parms->prefix, "pdc_new_glyph_mapping");
            m->prefixlen = static_cast<int>(strlen(parms->prefix));
        }
        kiv_pdc_logg_cond(core, 1, trc_encoding, "\tGlyph name mapping inserted\n");
        kiv_pdc_logg_cond(core, 2, trc_encoding,
                          "\t\tEncoding name: \"%s\"\n\t\tGlyph name prefix: \"%s\"\n"
                          "\t\tNumber format: %s\n",
                          parms->encoding, m->prefix ? m->prefix : "",
                          keyword(numbase_keys, m->numformat));
        if (m->stage == 1)
            kiv_pdc_logg_cond(core, 2, trc_encoding, "\t\tWill be applied after standard rules\n");
    }
    return std::exchange(own.m, nullptr);
}

void kiv_pdc_delete_glyph_mapping(pdc_core *core, pdc_glyph_mapping *mapping)
{
    if (mapping == nullptr)
        return;
    if (mapping->listname)
        kiv_pdc_free(core, mapping->listname);
    if (mapping->prefix)
        kiv_pdc_free(core, mapping->prefix);
    kiv_pdc_free(core, mapping);
}

// Looks a name up in the mapping's list and returns the number of units, 0 when it is not there.
// The list is read at the first search, and the position found is stored in the mapping for later
// ones. A list that does not read raises its error here, even if the mapping was made without
// verbose.
int kiv_pdc_search_name_in_glyphlist(pdc_core *core, const char *name, pdc_glyph_mapping *mapping,
                                     uint16_t *out)
{
    if (mapping == nullptr || mapping->listname == nullptr || name == nullptr)
        return 0;
    pdc_gliststack *s = mapping->global ? global_stack(core) : mapping->stack;
    if (s == nullptr)
        return 0;
    if (mapping->listindex < 0) {
        // Another mapping may have loaded the same list since this one was made, so the stack is
        // searched before the file is read.
        int idx = find_list(s, mapping->listname);
        if (idx < 0) {
            pdc_glyphlist *gl = read_glyphlist(core, mapping->listname, 1);
            if (gl == nullptr)
                return 0;
            s->lists.push_back(gl);
            idx = static_cast<int>(s->lists.size()) - 1;
        }
        mapping->listindex = idx;
    }
    if (mapping->listindex >= static_cast<int>(s->lists.size()))
        return 0;
    const pdc_glyphlist *gl = s->lists[static_cast<size_t>(mapping->listindex)];
    return kiv_pdc_glyphname2codelist(name, gl->entries.data(),
                                      static_cast<int>(gl->entries.size()), out);
}

namespace
{

bool prefix_matches(const pdc_glyph_mapping *m, const char *name)
{
    // A prefix of just "?" stands for one leading character that is not a digit: it fits "a65" but
    // not "165". Other prefixes are compared literally.
    if (m->prefixlen == 1 && m->prefix[0] == '?')
        return name[0] != 0 && !isdigit(static_cast<unsigned char>(name[0]));
    return strncmp(name, m->prefix, static_cast<size_t>(m->prefixlen)) == 0;
}

} // namespace

// Applies one rule to a glyph name and returns the number of units, 0 when it does not fit. A hit
// in the list ends the work; otherwise the prefix is cut off and the rest read as a number. With
// prefix "G", hexadecimal format and a byte encoding, "G41" is code 65 and gives that code's value
// in the encoding.
int kiv_pdc_execute_glyph_mapping(pdc_core *core, int stage, const char *name,
                                  pdc_glyph_mapping *mapping, uint16_t *out)
{
    if (mapping == nullptr || name == nullptr || mapping->stage != stage)
        return 0;
    if (mapping->listname != nullptr && mapping->condition != pdc_gl_disabled) {
        int n = kiv_pdc_search_name_in_glyphlist(core, name, mapping, out);
        if (n > 0)
            return n;
    }
    if (mapping->encoding == pdc_invalidenc || mapping->prefix == nullptr ||
        mapping->numformat == pdc_nb_none)
        return 0;
    int len = static_cast<int>(strlen(name));
    if (len <= mapping->prefixlen && mapping->numformat != pdc_nb_ascii)
        return 0;
    // In this format the single character is the code itself, so a prefix is not allowed, and the
    // result does not go through the encoding.
    if (mapping->numformat == pdc_nb_ascii) {
        if (len != 1 || mapping->prefixlen != 0)
            return 0;
        out[0] = static_cast<unsigned char>(name[0]);
        return 1;
    }
    if (!prefix_matches(mapping, name))
        return 0;
    std::string_view rest(name + mapping->prefixlen);
    unsigned long v;
    // A byte encoding has 256 codes, so larger numbers are refused before they are used as an
    // index below.
    unsigned long max = mapping->encoding >= 0 ? 0xFF : 0xFFFF;
    bool ok = mapping->numformat == pdc_nb_hex ? parse_hex(rest, max, &v)
                                               : parse_decimal_or_0x(rest, max, &v);
    if (!ok)
        return 0;
    if (mapping->encoding >= 0) {
        pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, mapping->encoding);
        // A code without a value counts as no match, so that the caller does not take 0 for a
        // character.
        if (ev == nullptr || ev->codes[v] == 0)
            return 0;
        out[0] = ev->codes[v];
        return 1;
    }
    if (mapping->encoding == pdc_unicode) {
        out[0] = static_cast<uint16_t>(v);
        return 1;
    }
    return 0;
}

// Works out from sample names whether their numbers are decimal or hexadecimal. It returns 1 while
// more names are needed and 0 when the matter is settled; final makes it settle with a default.
// code is the glyph's position, used to tell the two readings apart.
int kiv_pdc_detect_mapp_numformat(const char *name, pdc_glyph_mapping *m, int code, int final)
{
    int len = static_cast<int>(strlen(name));
    bool decided = false;
    if (m->prefix != nullptr && len > m->prefixlen &&
        (m->prefixlen == 1 && m->prefix[0] == '?'
             ? isdigit(static_cast<unsigned char>(name[0])) == 0 && name[0] != 0
             : prefix_matches(m, name))) {
        std::string_view rest(name + m->prefixlen);
        if (rest.size() > 2) {
            if (std::any_of(rest.begin(), rest.end(),
                            [](char c) { return isdigit(static_cast<unsigned char>(c)); })) {
                m->numformat = pdc_nb_dec;
                decided = true;
            }
        } else {
            // One or two characters with a letter from A to F among them, such as "4F", settle for
            // hexadecimal at once.
            if (std::any_of(rest.begin(), rest.end(), [](char c) {
                    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                })) {
                m->numformat = pdc_nb_hex;
                decided = true;
            } else if (code >= 11 && m->numformat == pdc_nb_auto) {
                // Two digits alone fit both formats, so the reading that equals the glyph's code
                // decides: "12" at code 12 is decimal, at code 18 it is hexadecimal.
                unsigned long v;
                if (parse_decimal_or_0x(rest, 0xFF, &v) && static_cast<int>(v) == code) {
                    m->numformat = pdc_nb_dec;
                    decided = true;
                } else if (parse_hex(rest, 0xFF, &v) && static_cast<int>(v) == code) {
                    m->numformat = pdc_nb_hex;
                    decided = true;
                }
            }
        }
    }
    if (decided)
        return 0;
    if (!final)
        return 1;
    // No name gave a clue: numbers for Unicode default to hexadecimal, those for other encodings
    // to decimal. A format set explicitly is left as it is.
    if (m->numformat == pdc_nb_auto)
        m->numformat = m->encoding == pdc_unicode ? pdc_nb_hex : pdc_nb_dec;
    return 0;
}

// True when the number format still has to be found by kiv_pdc_detect_mapp_numformat. It turns
// false once a format is settled and true again after kiv_pdc_restore_mapp_numformat if "auto" was
// configured.
bool kiv_pdc_is_mapp_auto_numformat(const pdc_glyph_mapping *m)
{
    return m != nullptr && m->prefix != nullptr && m->numformat == pdc_nb_auto &&
           m->encoding != pdc_invalidenc;
}

const char *kiv_pdc_get_mapp_listname(const pdc_glyph_mapping *m)
{
    return (m && m->listname) ? m->listname : "";
}
int kiv_pdc_get_mapp_glcondition(const pdc_glyph_mapping *m) { return m->condition; }
void kiv_pdc_set_mapp_glcondition(pdc_glyph_mapping *m, int condition) { m->condition = condition; }
const char *kiv_pdc_get_mapp_numformat(const pdc_glyph_mapping *m)
{
    return keyword(numbase_keys, m->numformat);
}
// Undoes a detection, so that the same mapping can be tried afresh on other glyph names.
void kiv_pdc_restore_mapp_numformat(pdc_glyph_mapping *m) { m->numformat = m->confformat; }
