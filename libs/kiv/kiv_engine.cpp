// The engine object: creation, deletion, global options and the engine's error table.
#include "kiv_engine.h"

#include "ft_font.h"
#include "kiv_builtin_lists.h"
#include "kiv_version.h"
#include "pc_encoding.h"
#include "pc_file.h"
#include "pc_logging.h"
#include "pc_mt.h"
#include "pc_optparse.h"
#include "pc_resource.h"
#include "pc_string.h"
#include "pc_util.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <unicode/ubidi.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace
{

// The first field is the number of $ placeholders in the text, 4 for 8600 with $1 to $4 and 0 for
// a fixed text, so change both together. The rows stand in ascending order of their numbers; put a
// new one where its number belongs.
const pdc_error_info kiv_errors[] = {
    {1, 8000, "Option '$1' not supported in Unicode-capable languages", nullptr},
    {1, 8100, "Invalid document handle $1", nullptr},
    {1, 8102, "Tried to use document handle $1 after document level error", nullptr},
    {1, 8104, "Wrong or missing password for document '$1'", nullptr},
    {1, 8106,
     "No password can be checked for document '$1': the trailer's /ID, which the keys are made "
     "with, is lost (an empty /ID was tried)",
     nullptr},
    {1, 8108, "Document '$1' is encrypted with an unsupported algorithm", nullptr},
    {1, 8200, "Invalid page handle $1", nullptr},
    {1, 8202, "Tried to use page handle $1 after page level error", nullptr},
    {0, 8204, "Can't open page in info mode", nullptr},
    {1, 8206, "Invalid page number $1", nullptr},
    {0, 8208, "XObject contains unsupported filter", nullptr},
    {0, 8210, "Page contains text, but no font has been set", nullptr},
    {1, 8300, "Parameter '$1' not found", nullptr},
    {0, 8302, "Option 'filename' is required unless option 'typeonly' is true", nullptr},
    {0, 8400, "Internal problem: couldn't initialize TIFF library", nullptr},
    {0, 8402, "Internal problem: couldn't write TIFF data", nullptr},
    {1, 8410, "Decode array has illegal length $1", nullptr},
    {1, 8412, "Illegal value $1 for BitsPerComponent", nullptr},
    {1, 8414, "Palette for Indexed colorspace has illegal object type $1", nullptr},
    {1, 8416, "Illegal ICCBased colorspace with $1 channels", nullptr},
    {1, 8418, "Illegal colorspace $1", nullptr},
    {1, 8450, "Filter $1 not supported for merged images", nullptr},
    {1, 8452, "Indexed $1 colorspace not supported", nullptr},
    {1, 8454, "Unsupported filter $1 in .jpx", nullptr},
    {1, 8456, "Invalid JPEG data in $1 stream", nullptr},
    {1, 8458, "$1 filter not supported", nullptr},
    {0, 8460, "LZW filter with EarlyChange=0 not supported", nullptr},
    {4, 8600, "Page $1: $2 ($3(), errnum $4)", nullptr},
    {1, 8602, "Trailer already retrieved for document '$1'; no more pages can be processed",
     nullptr},
    {0, 8604, "Trailer must be retrieved before closing the document", nullptr},
    {0, 8606, "Resource in PDF document is damaged", nullptr},
    {2, 8608, "KIVML limit '$1' exceeded ($2)", nullptr},
    {2, 8700, "Invalid Unicode set '$1' (error code $2)", nullptr},
    {1, 8702, "Invalid fold expression '$1'", nullptr},
    {1, 8704, "Normalization of text failed (error code $1)", nullptr},
    {2, 8706, "ICU bidi function $1 failed (error code $2)", nullptr},
    {3, 8900, "Error in KIV $1 wrapper function $2 ($3)", nullptr},
};

// Shared by the options "apitextformat" and "outputformat". The codes are stored as they are in
// the core and the engine object, so they must stay the KIV_TEXT_ constants.
const pdc_keylist kiv_textformat_keylist[] = {
    {"utf8", KIV_TEXT_UTF8}, {"utf16", KIV_TEXT_UTF16}, {"utf32", KIV_TEXT_UTF32}, {nullptr, 0}};

// Resource options, in the order their pairs are added.
const char *const kiv_resource_options[][2] = {
    {"cmap", "CMap"},         {"encoding", "Encoding"},   {"fontoutline", "FontOutline"},
    {"hostfont", "HostFont"}, {"glyphlist", "GlyphList"}, {"codelist", "CodeList"}};

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
// A fresh heap page costs a page fault on its first touch, which is dear in a virtual machine.
// Where a block ends beyond the pages of the main heap made present so far, the pages up to its
// end are made present with one call instead (the block is about to be written; nothing beyond
// it is). Blocks of other arenas and mapped blocks are left alone.
std::atomic<uintptr_t> heap_present{0};

// Moves the shared mark heap_present upward and populates only the stretch it moved over. With the
// mark at 0x10000, a block at 0xFF00 of 0x3000 bytes ends at 0x12F00, rounded up to 0x13000, so
// the three pages from 0x10000 on are populated and the mark becomes 0x13000. The next block
// ending below 0x13000 costs no call.
void make_present(void *mem, size_t size)
{
    constexpr uintptr_t page = 4096;
    const auto start = reinterpret_cast<uintptr_t>(mem);
    // A failed allocation arrives here as null and passes through. Blocks below 64 bytes or above
    // 1 GiB are not worth or not suited to the call and take their page faults as usual.
    if (mem == nullptr || size < 64 || size > (uintptr_t(1) << 30))
        return;
    // Rounds up to a page boundary, since the mark must stay page-aligned: it is the start address
    // of the next madvise, which refuses an unaligned one.
    const auto end = (start + size + page - 1) & ~(page - 1);
    // The current end of the main heap. A block that ends above it was not carved from that heap.
    const auto top = reinterpret_cast<uintptr_t>(sbrk(0));
    // Relaxed order is enough here and below: the mark guards no other data, and a stale value
    // costs at most a skipped or needless call.
    uintptr_t from = heap_present.load(std::memory_order_relaxed);
    if (from == 0) {
        // the first block sets the mark: what lies below it is in use already
        heap_present.compare_exchange_strong(from, start & ~(page - 1), std::memory_order_relaxed);
        return;
    }
    // Three cases leave the mark alone: the block ends at or below it, the block starts more than
    // 64 MiB below it, or it ends beyond the top of the main heap. Without the last test, one
    // mapped block at a high address would lift the mark for good and switch the mechanism off.
    if (end <= from || start < from - (uintptr_t(64) << 20) || end > top)
        return;
    // Of several threads that read the same mark only one moves it, and that one alone populates
    // the range. A loser returns at once; its pages then come in by ordinary faults.
    if (!heap_present.compare_exchange_strong(from, end, std::memory_order_relaxed))
        return;
    // The result is ignored on purpose of the design: populating changes no contents, and if the
    // kernel refuses the advice the pages are faulted in at first touch instead.
    madvise(reinterpret_cast<void *>(from), end - from, MADV_POPULATE_WRITE);
}
#else
// Without the advice value the allocators below work unchanged, just without populating.
void make_present(void *, size_t) {}
#endif

// The allocator callbacks handed to the core in kiv__new. They ignore their first argument, and
// kiv__delete depends on that, because it frees the engine object before the core. A failed malloc
// goes back to the core as null.
void *sys_alloc(void *, size_t size, const char *)
{
    void *mem = malloc(size);
    make_present(mem, size);
    return mem;
}
void *sys_realloc(void *, void *mem, size_t size, const char *)
{
    // When realloc fails, the old block stays valid and still belongs to the caller; only null is
    // returned. A block that grew in place or moved counts by its new end address, so only pages
    // above the mark are populated.
    void *moved = realloc(mem, size);
    make_present(moved, size);
    return moved;
}
void sys_free(void *, void *mem) { free(mem); }

// Is the caller a language whose strings are UTF-16 (unicaplang without the C++ binding)?
bool unicode_capable_caller(pdc_core *core)
{
    // A missing binding counts as capable. With unicaplang set, no binding gives true and the
    // binding "C++" gives false; with unicaplang unset the answer is false whatever the binding.
    return core->unicaplang && (core->binding == nullptr || strcmp(core->binding, "C++") != 0);
}

// Runs inside the try block of kiv__new, since a failed allocation or ubidi_open raises. Each
// capacity is set only after its table exists, so a raise in between never leaves a capacity
// without a table.
void make_tables(KIV *kiv)
{
    pdc_core *core = kiv->core;
    // The zeroing matters: a null reader marks a free document slot, and state 0 in the page table
    // below is KIV_PAGE_FREE, so every slot starts out free.
    kiv->documents = static_cast<kiv_document *>(kiv_pdc_calloc(
        core, KIV_INITIAL_DOCUMENTS * static_cast<long>(sizeof(kiv_document)), "kiv__new"));
    kiv->doc_capacity = KIV_INITIAL_DOCUMENTS;
    kiv->pages = static_cast<kiv_page *>(
        kiv_pdc_calloc(core, KIV_INITIAL_PAGES * static_cast<long>(sizeof(kiv_page)), "kiv__new"));
    kiv->page_capacity = KIV_INITIAL_PAGES;
    kiv->history = kiv_pdc_bs_new(core);
    kiv_pdc_init_icu(core);
    // ubidi_open reports no error code, only null when memory runs out. That is why the message
    // below is given U_MEMORY_ALLOCATION_ERROR as a fixed code.
    kiv->bidi = ubidi_open();
    if (kiv->bidi == nullptr)
        kiv_pdc_error(core, 8706, "ubidi_open",
                      kiv_pdc_errprintf(core, "%d", U_MEMORY_ALLOCATION_ERROR), nullptr, nullptr);
}

} // namespace

// The order of the rows has no effect on how options are applied; kiv__set_option asks for them by
// name in its own order. A name added here is accepted by the parser but does nothing until some
// code reads it.
const pdc_option_def kiv_options[] = {
    {"apitextformat", pdc_keywordlist, 0, 1, 1, 0, 0, kiv_textformat_keylist},
    {"binding", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"cmap", pdc_stringlist, 0, 1, 128, 0, 1024, nullptr},
    {"encoding", pdc_stringlist, 0, 1, 128, 0, 1024, nullptr},
    {"fontoutline", pdc_stringlist, 0, 1, 128, 0, 1024, nullptr},
    {"hostfont", pdc_stringlist, 0, 1, 128, 0, 1024, nullptr},
    {"glyphlist", pdc_stringlist, 0, 1, 128, 0, 1024, nullptr},
    {"codelist", pdc_stringlist, 0, 1, 128, 0, 1024, nullptr},
    {"filenamehandling", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"logging", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"userlog", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"objorient", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"outputformat", pdc_keywordlist, 0, 1, 1, 0, 0, kiv_textformat_keylist},
    {"ptfrun", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"disablepool", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"resourcefile", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"searchpath", pdc_stringlist, 0, 1, 128, 0, 1024, nullptr},
    {"unicaplang", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"shutdownstrategy", pdc_integerlist, 0, 1, 1, 0, 1, nullptr},
    {"mmiolimit", pdc_integerlist, 0, 1, 1, 0, 4096, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

void kiv_register_errtab(pdc_core *core)
{
    kiv_pdc_register_errtab(core, KIV_ERRTAB_SLOT, kiv_errors,
                            static_cast<int>(sizeof kiv_errors / sizeof kiv_errors[0]));
}

// Builds the object in stages: zeroed memory, the core, the error table, then in one try block all
// that may raise. The caller gets either a complete object or null, never a partly made one.
KIV *kiv__new(pdc_error_fp errorhandler, void *opaque)
{
    // Zeroed memory lets kiv__delete take down an object whose creation stopped halfway: whatever
    // was not made yet is null.
    auto *kiv = static_cast<KIV *>(calloc(1, sizeof(KIV)));
    if (kiv == nullptr)
        return nullptr;
    // the core's opaque is the object itself
    kiv->core = kiv_pdc_new_core(errorhandler, sys_alloc, sys_realloc, sys_free, kiv,
                                 KIV_PRODUCT_NAME, KIV_MAJOR_VERSION, KIV_FULL_VERSION);
    // Plain free, not kiv__delete, which reads the core and would work on a null pointer here.
    if (kiv->core == nullptr) {
        free(kiv);
        return nullptr;
    }
    pdc_core *core = kiv->core;
    // Must precede the try block: make_tables can raise 8706, whose text is in this table.
    kiv_register_errtab(core);
    kiv->opaque = opaque;
    kiv->textformat = KIV_TEXT_UTF8;
    // Eight bits fits the UTF-8 format set just above.
    kiv->logg_width = 8;

    // no caller frame exists yet: every failure of creation is caught here
    int failed = kiv_pdc_try(core, [&] {
        kiv_fnt_register_errtab(core);
        kiv_fnt_init_pdffont(core, &kiv->glyphmapping);
        make_tables(kiv);
        // Has to be done before any document builds its rule stack, because the strict built-in
        // rules raise when a list they name cannot be read.
        kiv_register_builtin_glyphlists(core);
    });
    // The error has been caught and is dropped together with the core; the caller learns of the
    // failure only by the null.
    if (failed) {
        kiv__delete(kiv);
        return nullptr;
    }
    return kiv;
}

// The core goes last because the tables and other parts are released through it or were made with
// it. The object must not be used after this call, and its documents and pages must have been
// closed before.
void kiv__delete(KIV *kiv)
{
    pdc_core *core = kiv->core;
    kiv->deleting = 1;
    kiv_pdc_free(core, kiv->documents);
    kiv->documents = nullptr;
    kiv_pdc_free(core, kiv->pages);
    kiv->pages = nullptr;
    kiv_fnt_cleanup_pdffont(&kiv->glyphmapping, 0);
    kiv_pdc_bs_delete(kiv->history);
    kiv->history = nullptr;
    // Null when creation failed before or in ubidi_open.
    if (kiv->bidi != nullptr)
        ubidi_close(kiv->bidi);
    // the core is read after the object is gone, so keep it first
    free(kiv);
    // The core was created with the object as its opaque pointer, which now points to freed
    // memory. Nothing called from here may follow it; the allocator callbacks do not.
    kiv_pdc_delete_core(core);
}

// Applies the options in a fixed order, whatever their order in the list: logging first, then what
// describes the caller, then file names and resources, and the history last. If one of them
// raises, those applied before it stay in force and the list is not added to the history.
void kiv__set_option(KIV *kiv, const char *optlist)
{
    // Nothing to apply, and no empty entry gets into the history either.
    if (optlist == nullptr || *optlist == 0)
        return;
    pdc_core *core = kiv->core;
    // The guard releases the parsed list on every way out, a raise included. The last argument
    // makes the parse strict, so an unknown option name raises before anything is applied.
    pdc_optionlist_guard parsed{core, kiv_pdc_parse_optionlist(core, optlist, kiv_options, 1)};

    char **strings = nullptr;
    if (kiv_pdc_get_optvalues("logging", parsed.list, nullptr,
                              reinterpret_cast<void **>(&strings))) {
        // strings[0] belongs to the parsed list, so it has to be used before the cleanup below.
        kiv_pdc_set_logg_options(core, strings[0]);
        // parse again so that the parse itself is logged under the new settings
        kiv_pdc_cleanup_optionlist(core, parsed.list);
        // Cleared between the cleanup and the second parse: if that parse raises, the guard must
        // not find the list already released and release it again.
        parsed.list = nullptr;
        parsed.list = kiv_pdc_parse_optionlist(core, optlist, kiv_options, 1);
    }
    // Taken only now, because the second parse may have replaced the list; a copy taken earlier
    // would dangle.
    pdc_optionlist *list = parsed.list;

    // Comes after "logging", so that a list with both options writes the user's line under the new
    // settings.
    if (kiv_pdc_get_optvalues("userlog", list, nullptr, reinterpret_cast<void **>(&strings)))
        kiv_pdc_logg_cond(core, 1, trc_user, "%s", strings[0]);
    if (kiv_pdc_get_optvalues("binding", list, nullptr, nullptr)) {
        // The call names no option: it takes the one asked for last, so no other query may come
        // between it and the line above. The string is taken out of the list for the core to own,
        // and the core's previous binding is freed.
        char *binding = static_cast<char *>(kiv_pdc_save_lastopt(list, PDC_COPY_FIRSTSTRING));
        kiv_pdc_free(core, core->binding);
        core->binding = binding;
    }
    int flag = 0;
    if (kiv_pdc_get_optvalues("objorient", list, &flag, nullptr))
        core->objorient = flag;
    if (kiv_pdc_get_optvalues("unicaplang", list, &flag, nullptr))
        core->unicaplang = flag;
    if (kiv_pdc_get_optvalues("ptfrun", list, &flag, nullptr))
        core->ptfrun = flag;
    if (kiv_pdc_get_optvalues("disablepool", list, &flag, nullptr))
        core->disable_pool = flag;
    int code = 0;
    if (kiv_pdc_get_optvalues("apitextformat", list, &code, nullptr))
        core->apitextformat = code;
    // Must follow "binding" and "unicaplang", on which the answer depends. It is decided on each
    // call with a non-empty list, also when neither option is in it: unicaplang true without a
    // binding gives UTF-16, while with the binding "C++" the format stays as it was.
    if (unicode_capable_caller(core))
        kiv->textformat = KIV_TEXT_UTF16;

    if (kiv_pdc_get_optvalues("filenamehandling", list, nullptr,
                              reinterpret_cast<void **>(&strings)))
        kiv_pdc_set_filename_handling(core, strings[0]);
    if (kiv_pdc_get_optvalues("resourcefile", list, nullptr, reinterpret_cast<void **>(&strings)))
        kiv_pdc_set_resourcefile(core, strings[0]);

    // The values come in pairs of name and value. Four strings add two resources, from i = 0 and i
    // = 2; with three strings the last has no partner and is skipped by the test i + 1 < n.
    for (const auto &row : kiv_resource_options) {
        int n = kiv_pdc_get_optvalues(row[0], list, nullptr, reinterpret_cast<void **>(&strings));
        for (int i = 0; i + 1 < n; i += 2)
            kiv_pdc_add_resource(core, row[1], strings[i], strings[i + 1]);
    }

    // Refused with 8000 for callers whose strings are UTF-16. Since "binding" and "unicaplang"
    // have been applied by now, the refusal also holds when they come in the same list.
    if (kiv_pdc_get_optvalues("outputformat", list, &code, nullptr)) {
        kiv->textformat = code;
        if (unicode_capable_caller(core))
            kiv_pdc_error(core, 8000, "outputformat", nullptr, nullptr, nullptr);
    }
    // Unlike the resource options above these are single values, not pairs: each directory becomes
    // an entry of its own with an empty second part, added in the order given.
    int n = kiv_pdc_get_optvalues("searchpath", list, nullptr, reinterpret_cast<void **>(&strings));
    for (int i = 0; i < n; ++i)
        kiv_pdc_add_resource(core, "SearchPath", strings[i], "");

    kiv_pdc_set_mt_opts(core, list);
    kiv_pdc_set_mmio_opts(core, list);

    // The byte 0x04 separates the lists and none stands before the first: after two calls the
    // history holds the first list, 0x04, the second list.
    if (kiv_pdc_bs_length(kiv->history) > 0)
        kiv_pdc_bs_putc(kiv->history, 0x04);
    kiv_pdc_bs_puts(kiv->history, optlist);
}

// ---- glyph-mapping rules ----------------------------------------------------------------------

namespace
{

// Font types a user rule may name, in keyword order.
const char *const kiv_fonttype_names[] = {
    "Type1", "TrueType", "CIDFontType2", "CIDFontType0", "OpenType", "Type3", "*"};
// The codes are indexes into kiv_fonttype_names, so both tables must keep the same order: "Type3"
// parses to 5, and entry 5 of the names is "Type3" again.
const pdc_keylist kiv_fonttype_keylist[] = {
    {"Type1", 0}, {"TrueType", 1}, {"CIDFontType2", 2}, {"CIDFontType0", 3}, {"OpenType", 4},
    {"Type3", 5}, {"*", 6},        {nullptr, 0}};
const pdc_keylist kiv_condition_keylist[] = {{"disabled", pdc_gl_disabled},
                                             {"singleglyph", pdc_gl_singleglyph},
                                             {"allglyphs", pdc_gl_allglyphs},
                                             {"allfonts", pdc_gl_allfonts},
                                             {nullptr, 0}};
const pdc_keylist kiv_numbase_keylist[] = {{"none", pdc_nb_none},   {"auto", pdc_nb_auto},
                                           {"dec", pdc_nb_dec},     {"hex", pdc_nb_hex},
                                           {"ascii", pdc_nb_ascii}, {nullptr, 0}};

// Options inside the value of "glyphrule", which push_user_rule parses a second time as a list of
// its own.
const pdc_option_def kiv_glyphrule_options[] = {
    {"prefix", pdc_stringlist, 0, 1, 1, 0, 80, nullptr},
    {"base", pdc_keywordlist, 0, 1, 1, 0, 0, kiv_numbase_keylist},
    {"encoding", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// The options of one rule text, used both for the rules given with a document and for the
// GlyphMapping resources.
const pdc_option_def kiv_glyphmapping_options[] = {
    {"fontname", pdc_stringlist, 0, 1, 1, 0, 80, nullptr},
    {"fonttype", pdc_keywordlist, 0, 1, 1, 0, 0, kiv_fonttype_keylist},
    {"codelist", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"forceencoding", pdc_stringlist, 0, 1, 2, 0, 1024, nullptr},
    {"forcettsymbolencoding", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"glyphlist", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"condition", pdc_keywordlist, 0, 1, 1, 0, 0, kiv_condition_keylist},
    {"glyphrule", pdc_stringlist, 0, 1, 1, 0, 128, nullptr},
    {"tounicodecmap", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"ignoretounicodecmap", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"ignoreactualtext", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"globalglyphlist", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"overwrite", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"remove", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// The code lists the engine defines itself; the glyph lists come from data/glyphlists.
const char kiv_wingdings_byte_cl[] = "0x6C 0x2022\n0x6E 0x2022\n0x77 0x2022\n0x9E 0x2022\n"
                                     "0x9F 0x2022\n0xA0 0x2022\n0xA7 0x2022\n0xD8 0x2023\n"
                                     "0xA1 0x25E6\n";
// Used by the built-in rule for CIDFontType2, while the TrueType rule uses the byte list above.
// Both have nine entries and the same three target values, 0x2022, 0x2023 and 0x25E6, so an
// addition to one probably has a counterpart in the other.
const char kiv_wingdings_gid_cl[] = "0x0078 0x2022\n0x0079 0x2022\n0x007A 0x2022\n0x0082 0x2022\n"
                                    "0x0083 0x2022\n0x0084 0x2022\n0x008A 0x2022\n0x00BE 0x2023\n"
                                    "0x007B 0x25E6\n";

// A string option's value, or null.
const char *string_value(pdc_optionlist *list, const char *name, int index = 0)
{
    // The string returned belongs to the option list and is gone once that is released. With fewer
    // values than index + 1, and so also when the option is absent, the result is null.
    char **strings = nullptr;
    int n = kiv_pdc_get_optvalues(name, list, nullptr, reinterpret_cast<void **>(&strings));
    return n > index ? strings[index] : nullptr;
}

// Pushes one rule written as an option list; strict: unknown names raise.
void push_user_rule(fnt_glfhintstack *stack, const char *hint, const char *text)
{
    pdc_core *core = stack->core;
    // This guard has to live until the rule is created at the end: most strings put into data
    // point into its list.
    pdc_optionlist_guard parsed{core,
                                kiv_pdc_parse_optionlist(core, text, kiv_glyphmapping_options, 1)};
    pdc_optionlist *list = parsed.list;
    fnt_glfhint_data data;
    // Sets the defaults first; the queries below leave a field as it is when their option was not
    // given.
    kiv_fnt_init_glfhint_data(&data);
    if (const char *s = string_value(list, "fontname"))
        data.fontname = s;
    int code = 0;
    if (kiv_pdc_get_optvalues("fonttype", list, &code, nullptr))
        data.fonttype = kiv_fonttype_names[code];
    // Declared outside the block that fills it, because prefix and ruleencoding point into this
    // second list and are still read when the rule is created.
    pdc_optionlist_guard rule{core, nullptr};
    if (const char *s = string_value(list, "glyphrule")) {
        rule.list = kiv_pdc_parse_optionlist(core, s, kiv_glyphrule_options, 1);
        data.prefix = string_value(rule.list, "prefix");
        kiv_pdc_get_optvalues("base", rule.list, &data.base, nullptr);
        data.ruleencoding = string_value(rule.list, "encoding");
    }
    data.glyphlist = string_value(list, "glyphlist");
    kiv_pdc_get_optvalues("condition", list, &data.condition, nullptr);
    char **strings = nullptr;
    int n =
        kiv_pdc_get_optvalues("forceencoding", list, nullptr, reinterpret_cast<void **>(&strings));
    // One value is the encoding to force. With two, the first is the encoding to be replaced and
    // the second the one to put in its place, so "winansi macroman" sets replaceencoding to
    // winansi and forceencoding to macroman.
    if (n == 1) {
        data.forceencoding = strings[0];
    } else if (n == 2) {
        data.replaceencoding = strings[0];
        data.forceencoding = strings[1];
    }
    data.forcettsymbolencoding = string_value(list, "forcettsymbolencoding");
    data.tounicodecmap = string_value(list, "tounicodecmap");
    data.codelist = string_value(list, "codelist");
    kiv_pdc_get_optvalues("ignoretounicodecmap", list, &data.ignoretounicodecmap, nullptr);
    kiv_pdc_get_optvalues("ignoreactualtext", list, &data.ignoreactualtext, nullptr);
    kiv_pdc_get_optvalues("globalglyphlist", list, &data.globalglyphlist, nullptr);
    // A rule that says nothing about "overwrite" gets stage 0.
    int overwrite = 1;
    kiv_pdc_get_optvalues("overwrite", list, &overwrite, nullptr);
    data.stage = overwrite ? 0 : 1; // without overwrite the font's own glyph names come first
    kiv_pdc_get_optvalues("remove", list, &data.remove, nullptr);
    // Both option lists are released when this function returns, so the stack may not keep
    // pointers into them.
    kiv_fnt_create_glfhint(stack, hint, &data, 1);
}

// The built-in rules in their order.
void push_builtin_rules(fnt_glfhintstack *stack, const char *hint, bool checkglyphlists)
{
    // One row of the table below. A null text leaves that part of the rule unset; overwrite
    // selects stage 0 instead of 1, strict is passed on when the rule is created, and ignoretu
    // sets ignoretounicodecmap.
    struct builtin {
        const char *fontname;
        const char *fonttype;
        const char *prefix; // glyph rule when not null
        int base;
        const char *encoding; // null: the hint
        const char *glyphlist;
        const char *codelist;
        const char *ttsymbol;
        bool overwrite;
        bool strict;
        bool ignoretu;
    };
    // The rows are pushed from top to bottom, and the last one must stay last, since the loop
    // recognises it by position. "Type1C" is a font type only these rows can name; it is not among
    // the keywords of a user rule.
    static const builtin rules[] = {
        {"*", "Type3", "?", pdc_nb_auto, "winansi", nullptr, nullptr, nullptr, false, false, false},
        {"*", "Type3", "", pdc_nb_auto, "winansi", nullptr, nullptr, nullptr, false, false, false},
        {"*", "Type3", "", pdc_nb_ascii, "winansi", nullptr, nullptr, nullptr, false, false, false},
        {"*", "TrueType", nullptr, 0, nullptr, nullptr, nullptr, "auto", true, false, false},
        {"Wingdings*", "TrueType", nullptr, 0, nullptr, nullptr, nullptr, nullptr, true, false,
         false},
        {"Webdings*", "TrueType", nullptr, 0, nullptr, nullptr, nullptr, nullptr, true, false,
         false},
        {"Wingdings*", "TrueType", nullptr, 0, nullptr, nullptr, "__wingdings_byte__builtin__",
         nullptr, true, false, false},
        {"Wingdings*", "CIDFontType2", nullptr, 0, nullptr, nullptr, "__wingdings_gid__builtin__",
         nullptr, true, false, false},
        {"*", "*", nullptr, 0, nullptr, "__amstex__builtin__", nullptr, nullptr, false, true,
         false},
        {"*", "*", nullptr, 0, nullptr, "__wolfram__builtin__", nullptr, nullptr, false, true,
         false},
        {"*", "*", nullptr, 0, nullptr, "__ibmgcgid__builtin__", nullptr, nullptr, false, true,
         false},
        {"*", "*", nullptr, 0, nullptr, "__cyrillic__builtin__", nullptr, nullptr, false, true,
         false},
        {"*", "*", nullptr, 0, nullptr, "__afii1__builtin__", nullptr, nullptr, false, true, false},
        {"*", "*", nullptr, 0, nullptr, "__afii2__builtin__", nullptr, nullptr, false, true, false},
        {"AXT*", "Type1C", nullptr, 0, nullptr, "__arabicxt__builtin__", nullptr, nullptr, true,
         true, true},
        {"AXt*", "Type1C", nullptr, 0, nullptr, "__arabicxt__builtin__", nullptr, nullptr, true,
         true, true},
        {"*", "Type1C", "G", pdc_nb_dec, nullptr, nullptr, nullptr, nullptr, true, false, false},
        {"Gen.*", "*", "MT", pdc_nb_dec, nullptr, nullptr, nullptr, nullptr, true, false, false},
        {"Gen_*", "*", "MT", pdc_nb_dec, nullptr, nullptr, nullptr, nullptr, true, false, false},
        {"MSTT31*", "*", "G", pdc_nb_hex, nullptr, nullptr, nullptr, nullptr, true, false, false},
        {"Adv*", "*", "C", pdc_nb_dec, nullptr, nullptr, nullptr, nullptr, true, false, false},
        {"T*", "Type3", nullptr, 0, nullptr, "__tex__builtin__", nullptr, nullptr, true, false,
         false},
    };
    // Ties the table to the constant in the header, which the loop also uses to find the last row:
    // adding a row without raising the constant does not compile.
    static_assert(std::size(rules) == KIV_BUILTIN_RULES);
    for (const builtin &b : rules) {
        fnt_glfhint_data data;
        kiv_fnt_init_glfhint_data(&data);
        data.fontname = b.fontname;
        data.fonttype = b.fonttype;
        // An empty prefix is not the same as null: "" still makes a glyph rule. Where the row
        // names no encoding the hint is used, so the "G" rule for Type1C fonts gets "winansi"
        // under the default hint.
        if (b.prefix != nullptr) {
            data.prefix = b.prefix;
            data.base = b.base;
            data.ruleencoding = b.encoding != nullptr ? b.encoding : hint;
        }
        if (b.glyphlist != nullptr) {
            data.glyphlist = b.glyphlist;
            data.globalglyphlist = 1;
        }
        // Compares addresses, which works only because the loop takes the rows by reference. When
        // checkglyphlists is false the rule is still pushed, but disabled, so the number of rules
        // stays the same.
        if (&b == &rules[KIV_BUILTIN_RULES - 1])
            data.condition = checkglyphlists ? pdc_gl_allfonts : pdc_gl_disabled;
        data.codelist = b.codelist;
        data.forcettsymbolencoding = b.ttsymbol;
        data.ignoretounicodecmap = b.ignoretu;
        data.stage = b.overwrite ? 0 : 1;
        kiv_fnt_create_glfhint(stack, hint, &data, b.strict);
    }
}

} // namespace

void kiv_fill_pdffont(pdc_core *core, fnt_pdffont *state, const char *hint, char **rules, int count,
                      bool checkglyphlists)
{
    // Stored in the state before any rule is pushed, so that the stack can still be reached
    // through its owner when a later step raises.
    state->rules = kiv_fnt_new_glfhintstack(core);
    // The comparison ignores case. With "none" the default encoding is left as the caller set it
    // and only the user's rules and the resources are pushed.
    if (kiv_pdc_stricmp(hint, "none") != 0) {
        // Looked up before the built-in rules are pushed, so an unknown hint raises while the
        // stack is still empty.
        state->defencoding = kiv_pdc_get_encoding(core, hint, nullptr, 1);
        push_builtin_rules(state->rules, hint, checkglyphlists);
    }
    for (int i = 0; i < count; ++i)
        push_user_rule(state->rules, hint, rules[i]);
    // Resources are numbered from 1 and the first empty answer ends the loop.
    for (int nr = 1;; ++nr) {
        // the answer lives in the core's message buffer, which the rule's parse reuses
        std::string text = kiv_pdc_find_resource_nr(core, "GlyphMapping", nr);
        if (text.empty())
            break;
        push_user_rule(state->rules, hint, text.c_str());
    }
}

void kiv_register_builtin_glyphlists(pdc_core *core)
{
    // These become virtual files, so the rules can name a built-in list in the same way as a list
    // on disk.
    for (const kiv_builtin_list &l : std::span(kiv_builtin_glyphlists, kiv_builtin_glyphlist_count))
        kiv_pdc__create_pvf(core, l.name, l.text, l.size, "");
    // The rule names this list without the suffix ".cl". The text is a static array and so
    // outlives every core it is registered with.
    kiv_pdc__create_pvf(core, "__wingdings_byte__builtin__.cl", kiv_wingdings_byte_cl,
                        sizeof kiv_wingdings_byte_cl, "");
    kiv_pdc__create_pvf(core, "__wingdings_gid__builtin__.cl", kiv_wingdings_gid_cl,
                        sizeof kiv_wingdings_gid_cl, "");
}
