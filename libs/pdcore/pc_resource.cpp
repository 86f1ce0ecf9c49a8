// Virtual files, resource categories, the resource file and the file search.
#include "pc_resource.h"

#include "pc_ctype.h"
#include "pc_format.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_unicode.h"
#include "pc_util.h"
#include "resdir/pc_resource_dir.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Holds a core's in-memory files and its categorised name/value resources, and opens files through
// both. Adding, finding and opening share one list hung on the core; while that list is marked
// pending, such a call first reads the resource file, which adds default directories and then its
// own entries through the same adding function. The mark is cleared before the reading starts,
// since the nested calls would otherwise start it again without end. The file search tries a
// virtual file, then the disk, then the SearchPath entries from newest to oldest.
struct pdc_res {
    char *name;  // owned
    char *value; // owned, "" without a value
    pdc_res *prev;
    pdc_res *next;
};

// Entries hang here in the order they were added, oldest first, and the file search depends on
// that order. A category that has been emptied stays in the list with a null first entry.
struct pdc_category {
    int category;
    pdc_res *first;
    pdc_category *next;
};

struct pdc_reslist {
    pdc_category *first;
    // Nonzero while the resource file still has to be read; the next add, find or search reads it.
    int filepending;
    char *filename; // owned, may be NULL
    // Data the engine needed and could not find ("CMap 'UniJIS-UCS2-H'"), each once, owned.
    char *missing[PDC_MISSING_DATA_MAX];
    // Slots below this count are non-null, because a failed copy does not raise it.
    int nmissing;
};

namespace
{

// How the parts of an entry are converted.
enum conv { conv_none, conv_name, conv_file };

struct category_row {
    const char *word;
    int code;
    conv name;
    conv value;
};

// The last two columns say how an entry's name and value are converted. conv_none for the value
// means that the category takes no value: the whole entry text is then the name, so a SearchPath
// entry "/a=b" is one directory and is not split at the "=".
constexpr category_row CATEGORIES[] = {
    {"FontOutline", pdc_FontOutline, conv_name, conv_file},
    {"FontAFM", pdc_FontAFM, conv_name, conv_file},
    {"FontPFM", pdc_FontPFM, conv_name, conv_file},
    {"FontnameAlias", pdc_FontnameAlias, conv_name, conv_name},
    {"HostFont", pdc_HostFont, conv_name, conv_name},
    {"Encoding", pdc_Encoding, conv_name, conv_file},
    {"ICCProfile", pdc_ICCProfile, conv_name, conv_file},
    {"StandardOutputIntent", pdc_StandardOutputIntent, conv_name, conv_none},
    {"SearchPath", pdc_SearchPath, conv_file, conv_none},
    {"CMap", pdc_CMap, conv_name, conv_file},
    {"GlyphList", pdc_GlyphList, conv_name, conv_file},
    {"CodeList", pdc_CodeList, conv_name, conv_file},
    {"GlyphMapping", pdc_GlyphMapping, conv_name, conv_none},
};

// The "%s" root stands for the home directory and is filled in, or skipped, by
// add_default_searchpaths.
constexpr const char *DEFAULT_ROOTS[] = {"/usr/local", "%s"};
// Each format gets root, product and version in this order; the shorter ones leave the surplus
// arguments unused.
constexpr const char *DEFAULT_SEARCHPATHS[] = {
    "%s/Zarvek",
    "%s/Zarvek/%s",
    "%s/Zarvek/%s/%s",
    "%s/Zarvek/%s/%s/resource/cmap",
    "%s/Zarvek/%s/%s/resource/codelist",
    "%s/Zarvek/%s/%s/resource/fonts",
    "%s/Zarvek/%s/%s/resource/glyphlst",
    "%s/Zarvek/%s/%s/resource/icc",
};

constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";

// Category words match in any ASCII case; callers then use the row's own spelling for logs and
// messages.
const category_row *find_row(const char *word)
{
    if (word == nullptr)
        return nullptr;
    for (const category_row &r : CATEGORIES)
        if (kiv_pdc_stricmp(r.word, word) == 0)
            return &r;
    return nullptr;
}

const category_row *find_row(int code)
{
    for (const category_row &r : CATEGORIES)
        if (r.code == code)
            return &r;
    return nullptr;
}

std::string trimmed(const std::string &s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && kiv_pdc_isspace(s[b]))
        ++b;
    while (e > b && kiv_pdc_isspace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// A resource name as UTF-8 (plain bytes when ASCII); unmarked 8-bit text is in the host's
// default encoding unless the entry came as UTF-8.
std::string convert_name(pdc_core *core, const char *s, bool utf8, bool mark_result)
{
    // Temporary memory is enough for the conversion, because the result is copied into a
    // std::string at once. A null result becomes an empty string, which the caller reports as a
    // missing name or value.
    int flags = (utf8 ? PDC_CONV_ISUTF8 : 0) | (mark_result ? PDC_CONV_WITHBOM : 0);
    char *name = kiv_pdc_convert_name_ext(core, s, 0, -1, 0, flags | PDC_CONV_TMPALLOC);
    return name != nullptr ? std::string(name) : std::string();
}

// File names go through the file-name conversion with the given encoding and code page; anything
// else is converted as a name, and then those two arguments have no effect. An empty file name is
// answered without a conversion, and an encoding below -9 is raised to -9.
std::string convert_part(pdc_core *core, conv how, const char *s, bool utf8, bool mark_result,
                         int encoding, int codepage)
{
    if (how == conv_file) {
        if (*s == 0)
            return {};
        const char *r = kiv_pdc_convert_filename_ext(
            core, s, 0, "resource", encoding < -9 ? -9 : encoding, codepage, utf8 ? 0x2004 : 0x4);
        return r != nullptr ? std::string(r) : std::string();
    }
    return convert_name(core, s, utf8, mark_result);
}

pdc_category *find_category(pdc_reslist *rl, int code)
{
    for (pdc_category *c = rl->first; c != nullptr; c = c->next)
        if (c->category == code)
            return c;
    return nullptr;
}

// A plain name: what a document may ask the search for.
bool is_plain_name(const char *name)
{
    // A leading UTF-8 mark is not part of the name: a mark followed by nothing counts as empty,
    // and a mark followed by ".." is refused like "..".
    if (strncmp(name, UTF8_BOM, 3) == 0)
        name += 3;
    if (*name == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    // Both kinds of slash are refused on any platform, so an accepted name cannot lead out of the
    // directory it is appended to.
    for (const char *p = name; *p; ++p)
        if (*p == '/' || *p == '\\')
            return false;
    return true;
}

} // namespace

int kiv_pdc_get_rescategory(const char *name)
{
    const category_row *r = find_row(name);
    return r != nullptr ? r->code : 0;
}

const char *kiv_pdc_get_rescategory_name(int category)
{
    const category_row *r = find_row(category);
    return r != nullptr ? r->word : nullptr;
}

// ---- virtual files -----------------------------------------------------------------------------

namespace
{

const pdc_option_def pdc_create_pvf_options[] = {
    {"deletedata", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"copy", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// An option that is not given leaves its argument as the caller set it, so the defaults live with
// the caller. A faulty list raises here, before any record has been allocated.
void parse_pvf_options(pdc_core *core, const char *optlist, bool &deletedata, bool &copy)
{
    pdc_optionlist *list = kiv_pdc_parse_optionlist(core, optlist, pdc_create_pvf_options, 1);
    pdc_optionlist_guard guard{core, list};
    int v = 0;
    if (kiv_pdc_get_optvalues("deletedata", list, &v, nullptr) > 0)
        deletedata = v != 0;
    if (kiv_pdc_get_optvalues("copy", list, &v, nullptr) > 0)
        copy = v != 0;
}

} // namespace

void kiv_pdc__create_pvf(pdc_core *core, const char *filename, const void *data, size_t size,
                         const char *optlist)
{
    if (size == 0) {
        kiv_pdc_error(core, 1260, "size = 0", nullptr, nullptr, nullptr);
        return;
    }
    if (data == nullptr) {
        kiv_pdc_error(core, 1260, "data = NULL", nullptr, nullptr, nullptr);
        return;
    }
    // The allocator takes its size as a long, so a larger size could not be passed on unchanged.
    if (size > static_cast<size_t>(LONG_MAX)) {
        kiv_pdc_error(core, 1000, "pdc__create_pvf", nullptr, nullptr, nullptr);
        return;
    }
    bool deletedata = false;
    bool copy = false;
    parse_pvf_options(core, optlist, deletedata, copy);
    if (filename == nullptr)
        filename = "";
    pdc_pvf *last = nullptr;
    // Names are unique: a second file of the same name raises 1060 and the first one stays as it
    // is.
    if (pdc_find_pvf(core, filename, &last) != nullptr) {
        kiv_pdc_error(core, 1060, filename, nullptr, nullptr, nullptr);
        return;
    }

    auto *v = static_cast<pdc_pvf *>(kiv_pdc_calloc(core, sizeof(pdc_pvf), "pdc__create_pvf"));
    if (v == nullptr)
        return;
    // Until the record is in the list this guard owns it and its name, also when an allocation
    // raises. It does not free the data, so nothing that can raise may be put between storing a
    // private copy and releasing the guard.
    struct guard {
        pdc_core *core;
        pdc_pvf *v;
        ~guard()
        {
            if (v == nullptr)
                return;
            if (v->name != nullptr)
                kiv_pdc_free(core, v->name);
            kiv_pdc_free(core, v);
        }
    } g{core, v};
    v->name = kiv_pdc_strndup_ext(core, filename, strlen(filename), 0, "pdc__create_pvf");
    if (copy) {
        void *own = kiv_pdc_malloc(core, static_cast<long>(size), "pdc__create_pvf");
        if (own == nullptr)
            return;
        memcpy(own, data, size);
        v->data = own;
    } else {
        // Without a copy the record only points at the caller's bytes, which must stay valid as
        // long as the virtual file exists. With deletedata the core later frees them with
        // kiv_pdc_free, so they must come from the core's allocator.
        v->data = data;
    }
    v->size = size;
    v->deletedata = deletedata;
    v->copy = copy;
    // From here on the list owns the record; the guard must let go before the record can be
    // reached through the core.
    g.v = nullptr;

    // append in creation order
    pdc_pvf **link = reinterpret_cast<pdc_pvf **>(&core->virtual_files);
    while (*link != nullptr)
        link = &(*link)->next;
    *link = v;
    kiv_pdc_logg_cond(core, 1, trc_filesearch, "\n\tVirtual file \"%s\" created\n", filename);
}

// Names are compared byte for byte, so filename must not be null. On a hit lastvfile receives the
// record before the match, or null if the match is the head; on a miss it receives the last
// record, or null for an empty list.
pdc_pvf *pdc_find_pvf(pdc_core *core, const char *filename, pdc_pvf **lastvfile)
{
    if (lastvfile != nullptr)
        *lastvfile = nullptr;
    pdc_pvf *prev = nullptr;
    for (auto *v = static_cast<pdc_pvf *>(core->virtual_files); v != nullptr; v = v->next) {
        if (strcmp(v->name, filename) == 0) {
            if (lastvfile != nullptr)
                *lastvfile = prev;
            kiv_pdc_logg_cond(core, 1, trc_filesearch, "\n\tVirtual file \"%s\" found\n", filename);
            return v;
        }
        prev = v;
    }
    if (lastvfile != nullptr)
        *lastvfile = prev;
    return nullptr;
}

// Locks are counted, so each lock needs its own unlock. A name without a virtual file is ignored,
// which lets callers lock a name before they know whether it is virtual.
void kiv_pdc_lock_pvf(pdc_core *core, const char *filename)
{
    pdc_pvf *v = pdc_find_pvf(core, filename, nullptr);
    if (v == nullptr)
        return;
    ++v->lockcount;
    kiv_pdc_logg_cond(core, 1, trc_filesearch, "\tVirtual file \"%s\" locked\n", filename);
}

void kiv_pdc_unlock_pvf(pdc_core *core, const char *filename)
{
    pdc_pvf *v = pdc_find_pvf(core, filename, nullptr);
    // A surplus unlock is ignored, so the count cannot fall below zero.
    if (v == nullptr || v->lockcount == 0)
        return;
    --v->lockcount;
    kiv_pdc_logg_cond(core, 1, trc_filesearch, "\tVirtual file \"%s\" unlocked\n", filename);
}

// Frees the records whatever their lock count. Data is freed only if the core copied it or was
// given it with deletedata; otherwise it remains the caller's.
void kiv_pdc_delete_filesystem(pdc_core *core)
{
    auto *v = static_cast<pdc_pvf *>(core->virtual_files);
    // The head is cleared before the walk, so the core never points at records that are being
    // freed.
    core->virtual_files = nullptr;
    while (v != nullptr) {
        pdc_pvf *next = v->next;
        if (v->deletedata || v->copy)
            kiv_pdc_free(core, const_cast<void *>(v->data));
        kiv_pdc_free(core, v->name);
        kiv_pdc_free(core, v);
        v = next;
    }
}

// ---- resource list -----------------------------------------------------------------------------

pdc_reslist *kiv_pdc_new_reslist(pdc_core *core)
{
    // Zero-filled memory makes the category list, the file name and the missing-data count start
    // out empty; only the pending mark has to be set.
    auto *rl =
        static_cast<pdc_reslist *>(kiv_pdc_calloc(core, sizeof(pdc_reslist), "pdc_new_reslist"));
    if (rl == nullptr)
        return nullptr;
    rl->filepending = 1;
    core->resources = rl;
    return rl;
}

// Creates the list on first use. Null means that the allocation failed without raising, which is
// why callers check for it.
pdc_reslist *pdc_get_reslist(pdc_core *core)
{
    if (core->resources == nullptr)
        return kiv_pdc_new_reslist(core);
    return static_cast<pdc_reslist *>(core->resources);
}

// Frees the entries of a category and, unless keep is set, also unlinks and frees the category
// itself. prev is the category before cat, or null if cat is the head; it is used only for the
// unlinking, so it does not matter when keep is set.
void pdc_delete_rescategory(pdc_core *core, pdc_category *prev, pdc_category *cat, bool keep)
{
    pdc_res *r = cat->first;
    cat->first = nullptr;
    while (r != nullptr) {
        pdc_res *next = r->next;
        kiv_pdc_free(core, r->name);
        kiv_pdc_free(core, r->value);
        kiv_pdc_free(core, r);
        r = next;
    }
    if (keep)
        return;
    auto *rl = static_cast<pdc_reslist *>(core->resources);
    if (prev != nullptr)
        prev->next = cat->next;
    else if (rl != nullptr && rl->first == cat)
        rl->first = cat->next;
    kiv_pdc_free(core, cat);
}

void kiv_pdc_delete_reslist(pdc_core *core)
{
    auto *rl = static_cast<pdc_reslist *>(core->resources);
    if (rl == nullptr)
        return;
    // Each call unlinks the head, which ends the loop. The unlinking finds the list through
    // core->resources, so that pointer may be cleared only after the loop; cleared earlier,
    // rl->first would go on pointing at a freed category.
    while (rl->first != nullptr)
        pdc_delete_rescategory(core, nullptr, rl->first, false);
    if (rl->filename != nullptr)
        kiv_pdc_free(core, rl->filename);
    for (int i = 0; i < rl->nmissing; ++i)
        kiv_pdc_free(core, rl->missing[i]);
    kiv_pdc_free(core, rl);
    core->resources = nullptr;
}

// Each call writes the log line, but the list keeps an entry only once and at most
// PDC_MISSING_DATA_MAX of them; later ones are dropped silently.
void kiv_pdc_note_missing_data(pdc_core *core, const char *kind, const char *name)
{
    kiv_pdc_logg_cond(core, 1, trc_warning,
                      "\t%s \"%s\" not found: the resource file leads to no "
                      "such file\n",
                      kind, name);
    pdc_reslist *rl = pdc_get_reslist(core);
    if (rl == nullptr)
        return;
    char entry[PDC_FILENAMELEN];
    // The name is cut to 256 bytes, and the comparison below uses the cut text, so two names that
    // differ only after that point count as one.
    kiv_pdc_snprintf(core, entry, sizeof entry, "%s '%.256s'", kind, name);
    for (int i = 0; i < rl->nmissing; ++i)
        if (strcmp(rl->missing[i], entry) == 0)
            return;
    if (rl->nmissing >= PDC_MISSING_DATA_MAX)
        return;
    rl->missing[rl->nmissing] =
        kiv_pdc_strndup_ext(core, entry, strlen(entry), 0, "pdc_note_missing_data");
    if (rl->missing[rl->nmissing] != nullptr)
        ++rl->nmissing;
}

// Entries are numbered from 0 and null marks the end, so a caller can count up until it gets null.
// The list is read directly from the core, so merely asking does not create one.
const char *kiv_pdc_get_missing_data(pdc_core *core, int n)
{
    auto *rl = static_cast<pdc_reslist *>(core->resources);
    if (rl == nullptr || n < 0 || n >= rl->nmissing)
        return nullptr;
    return rl->missing[n];
}

void kiv_pdc_set_resourcefile(pdc_core *core, const char *filename)
{
    if (filename == nullptr || *filename == 0)
        return;
    pdc_reslist *rl = pdc_get_reslist(core);
    if (rl == nullptr)
        return;
    char *copy = kiv_pdc_strndup_ext(core, filename, strlen(filename), 0, "pdc_set_resourcefile");
    // The copy is made before the old name is freed, so a failed allocation leaves the previous
    // setting in force.
    if (copy == nullptr)
        return;
    if (rl->filename != nullptr)
        kiv_pdc_free(core, rl->filename);
    rl->filename = copy;
    // Marks the file as unread again, so the next use of the resources reads the new file even if
    // another one was read before. Entries that already exist stay.
    rl->filepending = 1;
}

namespace
{

// "4.1" stays, "4.12.3" becomes "4.12".
std::string short_version(const char *full)
{
    std::string v = full != nullptr ? full : "";
    size_t dot = v.find('.');
    // Text without a point, or with nothing after it, is returned whole. In "4.12.3" the point is
    // at 1, so keep starts at 3; the character at 3 is the digit "2", which makes it 4 and gives
    // "4.12". A third digit is cut: "5.123" gives "5.12".
    if (dot == std::string::npos || dot + 1 >= v.size())
        return v;
    size_t keep = dot + 2;
    if (dot + 2 < v.size() && v[dot + 2] >= '0' && v[dot + 2] <= '9')
        keep = dot + 3;
    return v.substr(0, keep);
}

void add_default_searchpaths(pdc_core *core, const std::string &version)
{
    kiv_pdc_logg_cond(core, 1, trc_resource, "\tSet UNIX default SearchPath entries\n");
    // The folder of the resource file this build made (or installed), oldest entry so that it is
    // searched after every other directory: the engine finds its CMaps and glyph lists from any
    // working directory, and a user's own kiv.upr still wins.
    const char *own = kiv_pdc_default_resource_dir();
    if (own != nullptr && *own != 0 && access(own, X_OK) == 0)
        kiv_pdc_add_resource(core, "SearchPath", own, nullptr);
    const char *prod = core->product_name != nullptr ? core->product_name : "";
    // The search runs from the newest entry to the oldest, so this order ranks the home directory
    // before /usr/local, and within a root the deeper folders before the general one.
    for (const char *rootfmt : DEFAULT_ROOTS) {
        const char *home = kiv_pdc_getenv_filename(core, "HOME");
        char root[PDC_FILENAMELEN];
        kiv_pdc_snprintf(core, root, sizeof root, "%s", rootfmt);
        if (strcmp(rootfmt, "%s") == 0) {
            // The margin of 100 bytes leaves room for the folders that the formats append to the
            // root.
            if (home == nullptr || *home == 0 || strlen(home) > PDC_FILENAMELEN - 100)
                continue; // the literal text "%s", which does not exist
            kiv_pdc_snprintf(core, root, sizeof root, "%s", home);
        }
        // Only the root is checked. The folders below it are added whether or not they exist; a
        // missing one merely costs a failed open during a search.
        if (access(root, X_OK) != 0)
            continue;
        for (const char *fmt : DEFAULT_SEARCHPATHS) {
            char dir[PDC_FILENAMELEN];
            kiv_pdc_snprintf(core, dir, sizeof dir, fmt, root, prod, version.c_str());
            kiv_pdc_add_resource(core, "SearchPath", dir, nullptr);
        }
    }
}

// Applies the sections of a resource file's lines.
void apply_resource_lines(pdc_core *core, char **lines, int n)
{
    int i = 0;
    while (i < n && strcmp(lines[i], ".") != 0)
        ++i; // preamble
    while (i < n) {
        ++i; // the "." line
        if (i >= n)
            break;
        const char *catname = lines[i++];
        const category_row *row = find_row(catname);
        // An unknown category does not stop the reading: each of its entries gives a warning and
        // the next section is applied as usual.
        for (; i < n && strcmp(lines[i], ".") != 0; ++i) {
            if (row == nullptr)
                kiv_pdc_warning(core, 1217, catname, nullptr, nullptr, nullptr);
            else
                kiv_pdc_add_resource(core, row->word, lines[i], nullptr);
        }
    }
}

} // namespace

// Reads the file once per pending mark and does nothing otherwise. The name comes from the
// argument, else from kiv_pdc_set_resourcefile, else from the environment, else it is built from
// the product name.
void kiv_pdc_read_resourcefile(pdc_core *core, const char *filename)
{
    pdc_reslist *rl = pdc_get_reslist(core);
    if (rl == nullptr || !rl->filepending)
        return;
    // Must come before the calls below: adding a resource and searching for a file both call this
    // function while the mark is set, so clearing it later would recurse without end.
    rl->filepending = 0;

    kiv_pdc_logg_cond(core, 1, trc_resource, "\n\tSearching for resource file...\n");
    std::string version = short_version(core->full_version);
    kiv_pdc_logg_cond(core, 1, trc_resource,
                      "\tProduct release: %s%s, version: %s, long version: %s\n",
                      core->product_name != nullptr ? core->product_name : "", "", version.c_str(),
                      core->full_version != nullptr ? core->full_version : "");
    // Added before the file is opened, because the resource file itself is looked for in these
    // directories. Entries from the file come later and so are searched first.
    add_default_searchpaths(core, version);

    std::string prod = core->product_name != nullptr ? core->product_name : "";
    std::string name;
    bool named = true;
    if (filename != nullptr && *filename != 0) {
        name = filename;
    } else if (rl->filename != nullptr && *rl->filename != 0) {
        name = rl->filename;
    } else {
        // A product name "Abc" gives the variable "ABCRESOURCEFILE" and, if that is unset or
        // empty, the file name "abc.upr".
        std::string env;
        for (char c : prod)
            env += static_cast<char>(kiv_pdc_toupper(static_cast<unsigned char>(c)));
        env += "RESOURCEFILE";
        const char *v = kiv_pdc_getenv(core, env.c_str());
        if (v != nullptr && *v != 0) {
            name = v;
        } else {
            for (char c : prod)
                name += static_cast<char>(kiv_pdc_tolower(static_cast<unsigned char>(c)));
            name += ".upr";
            named = false;
        }
    }

    char fullname[PDC_FILENAMELEN];
    pdc_file *f = kiv_pdc_fsearch_fopen(core, name.c_str(), fullname, "UPR ", PDC_FILE_READ);
    if (f == nullptr) {
        // A file that somebody named must exist, so its search error is passed on. The built
        // default name is only a guess, and its absence is not reported as an error.
        if (named)
            kiv_pdc_rethrow(core);
        return;
    }
    // Closes the file if a later step returns early or raises. After the regular close the pointer
    // is cleared, so the closed file is not handed over a second time.
    struct closer {
        pdc_file *f;
        ~closer() { kiv_pdc_fclose(f); }
    } fc{f};

    kiv_pdc_logg_cond(core, 1, trc_resource, "\tRead resource file \"%s\":\n", name.c_str());
    // Remembers the name that was actually used. If it is already stored, the copy is skipped.
    if (rl->filename == nullptr || strcmp(rl->filename, name.c_str()) != 0) {
        char *copy =
            kiv_pdc_strndup_ext(core, name.c_str(), name.size(), 0, "pdc_read_resourcefile");
        if (copy == nullptr)
            return;
        if (rl->filename != nullptr)
            kiv_pdc_free(core, rl->filename);
        rl->filename = copy;
    }
    // With resource logging on, the line above has already reported the file; otherwise one line
    // in the API class does.
    if (!kiv_pdc_logg_is_enabled(core, 1, trc_resource))
        kiv_pdc_logg_cond(core, 1, trc_api, "[Read resource file \"%s\"]\n", fullname);

    char **lines = nullptr;
    int n = kiv_pdc_read_textfile(core, f, 0, &lines);
    kiv_pdc_fclose(f);
    fc.f = nullptr;
    pdc_stringlist_guard guard{core, lines};
    apply_resource_lines(core, lines, n);
}

void kiv_pdc_add_resource(pdc_core *core, const char *category, const char *resname,
                          const char *resvalue)
{
    kiv_pdc_add_resource_ext(core, category, resname, resvalue, -9, 0);
}

// Adds one entry, replaces the value of an entry with the same name, or empties the category when
// both name and value are empty. For a category with values, a null resvalue means that resname
// holds "name=value"; a non-null one is taken as it is, without splitting.
void kiv_pdc_add_resource_ext(pdc_core *core, const char *category, const char *resname,
                              const char *resvalue, int encoding, int codepage)
{
    if (resname == nullptr)
        resname = "";
    const category_row *row = find_row(category);
    const char *catname = row != nullptr ? row->word : (category != nullptr ? category : "");
    if (resvalue == nullptr || *resvalue == 0)
        kiv_pdc_logg_cond(core, 1, trc_resource, "\tAdd \"%s\" to resource category \"%s\"\n",
                          resname, catname);
    else
        kiv_pdc_logg_cond(core, 1, trc_resource, "\tAdd \"%s=%s\" to resource category \"%s\"\n",
                          resname, resvalue, catname);

    pdc_reslist *rl = pdc_get_reslist(core);
    if (rl == nullptr)
        return;
    // Must come before the category is looked up: reading adds categories and entries. It also
    // puts the file's entries ahead of this one in the list, so a directory added by the caller is
    // searched before those from the file.
    if (rl->filepending)
        kiv_pdc_read_resourcefile(core, nullptr);
    if (row == nullptr) {
        kiv_pdc_warning(core, 1217, catname, nullptr, nullptr, nullptr);
        return;
    }

    pdc_category *prev = nullptr;
    pdc_category *cat = rl->first;
    while (cat != nullptr && cat->category != row->code) {
        prev = cat;
        cat = cat->next;
    }
    // The entries go but the category record stays, so its place in the list needs no repair.
    if (*resname == 0 && (resvalue == nullptr || *resvalue == 0)) {
        if (cat != nullptr)
            pdc_delete_rescategory(core, prev, cat, true);
        kiv_pdc_logg_cond(core, 1, trc_resource, "\tResource entries of category \"%s\" removed\n",
                          catname);
        return;
    }
    if (cat == nullptr) {
        cat = static_cast<pdc_category *>(
            kiv_pdc_calloc(core, sizeof(pdc_category), "pdc_add_resource"));
        if (cat == nullptr)
            return;
        cat->category = row->code;
        if (prev != nullptr)
            prev->next = cat;
        else
            rl->first = cat;
    }

    bool has_value = row->value != conv_none;
    std::string rawname = resname;
    std::string rawvalue;
    bool value_passed = resvalue != nullptr;
    bool utf8 = false;
    if (has_value) {
        if (resvalue == nullptr) {
            // "name=value" in one string
            const char *text = resname;
            // A UTF-8 mark at the start applies to the whole "name=value" text. It is removed
            // before the split, and the flag carries the information to the conversion of both
            // parts.
            if (strncmp(text, UTF8_BOM, 3) == 0) {
                utf8 = true;
                text += 3;
            }
            char **list = nullptr;
            int nparts = kiv_pdc_split_stringlist(core, text, "=", 0, &list);
            pdc_stringlist_guard guard{core, list};
            // The parts are copied into strings because the guard frees the split list at the end
            // of this block, while name and value are needed after it.
            std::vector<std::string> parts(list, list + std::max(nparts, 0));
            // For "name=" the missing second part is added as an empty value. The entry then fails
            // below with 1219, which reports name and value, and not with 1218 as an entry without
            // any "=" does.
            if (parts.size() == 1 && strchr(text, '=') != nullptr) {
                // "name=" with nothing after it: an empty value
                parts.emplace_back();
                value_passed = true;
            }
            if (parts.size() != 2) {
                kiv_pdc_error(core, 1218, resname, catname, nullptr, nullptr);
                return;
            }
            rawname = parts[0];
            rawvalue = parts[1];
            value_passed = true;
        } else {
            rawvalue = resvalue;
        }
    }

    // Trimming comes after the conversion, so a name of nothing but white space ends up empty and
    // is refused below. Only GlyphMapping names ask for a marked result.
    std::string name = trimmed(convert_part(core, row->name, rawname.c_str(), utf8,
                                            row->code == pdc_GlyphMapping, encoding, codepage));
    std::string value;
    if (has_value)
        value = trimmed(
            convert_part(core, row->value, rawvalue.c_str(), utf8, false, encoding, codepage));
    // Nothing has been stored under this name yet, so a refused entry leaves existing entries
    // unchanged. At most an empty category remains, which lookups treat like an absent one.
    if (name.empty()) {
        if (value_passed && has_value)
            kiv_pdc_error(core, 1219, rawname.c_str(), rawvalue.c_str(), catname, nullptr);
        else
            kiv_pdc_error(core, 1218, resname, catname, nullptr, nullptr);
        return;
    }
    if (has_value && value.empty()) {
        kiv_pdc_error(core, 1219, rawname.c_str(), rawvalue.c_str(), catname, nullptr);
        return;
    }

    pdc_res *last = nullptr;
    pdc_res *res = cat->first;
    // On a hit the entry keeps its place, so adding a directory to SearchPath again does not move
    // it forward in the search. On a miss last is the tail that the new entry is linked to.
    for (; res != nullptr; res = res->next) {
        if (strcmp(res->name, name.c_str()) == 0)
            break;
        last = res;
    }
    // Made before the old value is freed, so a failed allocation leaves the entry intact.
    char *newvalue = kiv_pdc_strndup_ext(core, value.c_str(), value.size(), 0, "pdc_add_resource");
    if (newvalue == nullptr)
        return;
    // Replacing the value frees the old text, so a pointer obtained earlier from
    // kiv_pdc_find_resource for this entry is no longer valid.
    if (res != nullptr) {
        kiv_pdc_free(core, res->value);
        res->value = newvalue;
    } else {
        // Two guards hold the new strings until the record exists: if the allocation of the name
        // or of the record fails, what was already made is freed. Both are released together once
        // the record can take over the strings.
        struct guard {
            pdc_core *core;
            char *p;
            ~guard()
            {
                if (p != nullptr)
                    kiv_pdc_free(core, p);
            }
        } g{core, newvalue}, gname{core, nullptr};
        char *newname = kiv_pdc_strndup_ext(core, name.c_str(), name.size(), 0, "pdc_add_resource");
        if (newname == nullptr)
            return;
        gname.p = newname; // also when the record's allocation raises
        res = static_cast<pdc_res *>(kiv_pdc_calloc(core, sizeof(pdc_res), "pdc_add_resource"));
        if (res == nullptr)
            return;
        g.p = nullptr;
        gname.p = nullptr;
        res->name = newname;
        res->value = newvalue;
        res->prev = last;
        if (last != nullptr)
            last->next = res;
        else
            cat->first = res;
    }

    // The entry is logged in either case: as an indented line in the resource class if that is on,
    // else as a bracketed line in the API class. An entry without a value leaves out the "=" part.
    bool logg = kiv_pdc_logg_is_enabled(core, 1, trc_resource);
    int lclass = logg ? trc_resource : trc_api;
    const char *fmt = value.empty() ? (logg ? "\tNew category:resource \"%s:%s\"\n"
                                            : "[New category:resource \"%s:%s\"]\n")
                                    : (logg ? "\tNew category:resource \"%s:%s = %s\"\n"
                                            : "[New category:resource \"%s:%s = %s\"]\n");
    kiv_pdc_logg_cond(core, 1, lclass, fmt, catname, res->name, res->value);
}

// The category matches in any ASCII case, the entry name only byte for byte. The result is the
// list's own text, "" for an entry without a value, and stays valid until the entry is replaced or
// removed; null means not found.
const char *kiv_pdc_find_resource(pdc_core *core, const char *category, const char *resname)
{
    pdc_reslist *rl = pdc_get_reslist(core);
    if (rl == nullptr || resname == nullptr)
        return nullptr;
    if (rl->filepending)
        kiv_pdc_read_resourcefile(core, nullptr);
    const category_row *row = find_row(category);
    const char *catname = row != nullptr ? row->word : (category != nullptr ? category : "");
    kiv_pdc_logg_cond(core, 1, trc_resource, "\n\tSearching for resource \"%s.%s\"\n", catname,
                      resname);
    pdc_category *cat = row != nullptr ? find_category(rl, row->code) : nullptr;
    for (pdc_res *r = cat != nullptr ? cat->first : nullptr; r != nullptr; r = r->next) {
        if (strcmp(r->name, resname) == 0) {
            kiv_pdc_logg_cond(core, 1, trc_resource, "\tFound category.resource: \"%s.%s%s%s\"\n",
                              catname, r->name, *r->value ? " = " : "", r->value);
            return r->value;
        }
    }
    kiv_pdc_logg_cond(core, 1, trc_resource, "\tNot found\n");
    return nullptr;
}

// Entries are numbered from 1 in the order they were added. A number below 1 or past the end, like
// an unknown category, gives "" and not null, so a caller can count up until the text is empty.
const char *kiv_pdc_find_resource_nr(pdc_core *core, const char *category, int nr)
{
    pdc_reslist *rl = pdc_get_reslist(core);
    if (rl == nullptr)
        return "";
    if (rl->filepending)
        kiv_pdc_read_resourcefile(core, nullptr);
    const category_row *row = find_row(category);
    pdc_category *cat = row != nullptr ? find_category(rl, row->code) : nullptr;
    int i = 0;
    for (pdc_res *r = cat != nullptr ? cat->first : nullptr; r != nullptr; r = r->next) {
        if (++i != nr)
            continue;
        // row is not null here: without a row there is no category, and the loop body is not
        // reached.
        kiv_pdc_logg_cond(core, 1, trc_resource, "\tFound %d. category.resource: \"%s.%s%s%s\"\n",
                          nr, row->word, r->name, *r->value ? " = " : "", r->value);
        return *r->value ? kiv_pdc_errprintf(core, "%s=%s", r->name, r->value)
                         : kiv_pdc_errprintf(core, "%s", r->name);
    }
    return "";
}

// ---- file search -------------------------------------------------------------------------------

pdc_file *kiv_pdc_fsearch_fopen(pdc_core *core, const char *filename, char *fullname,
                                const char *qualifier, int flags)
{
    // The document-name bit only steers this search and is kept out of the flags for opening.
    int oflags = flags & ~PDC_FILE_DOCNAME;
    fullname[0] = 0;
    if (filename == nullptr)
        filename = "";
    if (strlen(filename) >= PDC_FILENAMELEN) {
        kiv_pdc_snprintf(core, fullname, PDC_FILENAMELEN, "%.1000s", filename);
        kiv_pdc_set_errmsg(core, 1008, fullname, nullptr, nullptr, nullptr);
        return nullptr;
    }
    kiv_pdc_snprintf(core, fullname, PDC_FILENAMELEN, "%s", filename);
    // Names that cannot mean a file are refused before any search. With PDC_FILE_DOCNAME a name
    // containing a slash is refused too, so a document cannot choose the directory.
    if (*filename == 0 || strcmp(filename, ".") == 0 || strcmp(filename, "..") == 0 ||
        ((flags & PDC_FILE_DOCNAME) && !is_plain_name(filename))) {
        if (flags & PDC_FILE_DOCNAME)
            kiv_pdc_logg_cond(core, 1, trc_filesearch,
                              "\tRefused file name \"%s\": not a plain name\n", filename);
        kiv_pdc_set_errmsg(core, 1008, filename, nullptr, nullptr, nullptr);
        return nullptr;
    }

    pdc_reslist *rl = pdc_get_reslist(core);
    // Has to happen before the SearchPath category is looked up further down, since reading the
    // resource file is what fills it with the defaults.
    if (rl != nullptr && rl->filepending)
        kiv_pdc_read_resourcefile(core, nullptr);
    kiv_pdc_logg_cond(core, 1, trc_filesearch, "\n\tSearching for file \"%s\":\n", filename);

    pdc_file *f = nullptr;
    bool isvirtual = false;
    // The first error worth reporting, or 0. A missing file is not kept here, as that is normal
    // while several directories are tried.
    int retained = 0;

    // Matches the whole name exactly and opens the data in memory, for reading whatever flags say.
    auto open_virtual = [&](const char *name) {
        pdc_pvf *v = pdc_find_pvf(core, name, nullptr);
        if (v == nullptr)
            return false;
        f = kiv_pdc_fopen(core, name, qualifier, static_cast<const unsigned char *>(v->data),
                          v->size, PDC_FILE_READ);
        if (f != nullptr) {
            kiv_pdc_snprintf(core, fullname, PDC_FILENAMELEN, "%s", name);
            isvirtual = true;
        }
        return f != nullptr;
    };
    // A plain open first tells whether the file can be reached at all; only then is it opened
    // through kiv_pdc_fopen. If the probe fails, errno decides between "not here" and a real
    // error, so nothing that changes errno may be put between the two.
    auto open_disk = [&](const char *name) {
        FILE *probe = kiv_pdc_fopen_logg(core, name, "rb");
        if (probe != nullptr) {
            kiv_pdc_fclose_logg(core, probe);
            f = kiv_pdc_fopen(core, name, qualifier, nullptr, 0, oflags);
            if (f != nullptr) {
                kiv_pdc_snprintf(core, fullname, PDC_FILENAMELEN, "%s", name);
                return true;
            }
            // Error 1016 is not kept, so on its own it leads to the ordinary not-found message at
            // the end.
            if (retained == 0 && kiv_pdc_get_errnum(core) != 1016)
                retained = kiv_pdc_get_errnum(core);
            return false;
        }
        if (errno != ENOENT && retained == 0) {
            kiv_pdc_set_fopen_errmsg(core, PDC_E_IO_RDOPEN, qualifier, name);
            retained = kiv_pdc_get_errnum(core);
        }
        return false;
    };

    // The name as given is tried first, and a virtual file wins over one on disk. A document's
    // name is not opened on disk as given, only under the SearchPath directories.
    if (!open_virtual(filename) && !(flags & PDC_FILE_DOCNAME))
        open_disk(filename);

    // Error 1024 ends the search at once, here and in the loop below. Other errors are remembered,
    // but the remaining directories are still tried, and a later hit succeeds despite them.
    if (f == nullptr && retained != 1024 && rl != nullptr) {
        kiv_pdc_logg_cond(core, 1, trc_filesearch,
                          "\tSearching for file \"%s\" in paths of SearchPath:\n", filename);
        pdc_category *cat = find_category(rl, pdc_SearchPath);
        pdc_res *last = cat != nullptr ? cat->first : nullptr;
        // Goes to the newest entry, from which the loop follows prev back to the oldest: the
        // directory added last wins.
        while (last != nullptr && last->next != nullptr)
            last = last->next;
        size_t nlen = strlen(filename);
        for (pdc_res *r = last; r != nullptr && f == nullptr; r = r->prev) {
            // The 1 counts the slash, and the comparison with >= keeps a byte for the terminator,
            // so path cannot overflow or be cut to the name of a different file.
            if (strlen(r->name) + nlen + 1 >= PDC_FILENAMELEN)
                continue; // cannot name a file
            char path[PDC_FILENAMELEN];
            // A virtual file may have been created under a full path, so the joined name is looked
            // up in memory before the directory on disk is tried.
            if (core->virtual_files != nullptr) {
                kiv_pdc_snprintf(core, path, sizeof path, "%s/%s", r->name, filename);
                kiv_pdc_logg_cond(core, 1, trc_filesearch, "\tas virtual file \"%s\"\n", path);
                if (open_virtual(path))
                    break;
            }
            kiv_pdc_file_fullname(core, r->name, filename, path);
            kiv_pdc_logg_cond(core, 1, trc_filesearch, "\tin directory \"%s\": \"%s\"\n", r->name,
                              path);
            if (open_disk(path) || retained == 1024)
                break;
        }
    }

    if (f == nullptr) {
        if (retained == 0) {
            // Calls made during the search may have changed errno, so it is set again for the
            // message about a missing file. If an error was retained, the recorded message is left
            // alone.
            errno = ENOENT;
            kiv_pdc_set_fopen_errmsg(core, PDC_E_IO_RDOPEN, qualifier, filename);
        }
        kiv_pdc_logg_cond(core, 1, trc_filesearch, "\tFile \"%s\" not found\n", filename);
        return nullptr;
    }
    if (kiv_pdc_logg_is_enabled(core, 1, trc_filesearch)) {
        kiv_pdc_logg(core, "\tFile \"%s\" found", fullname);
        if (kiv_pdc_logg_is_enabled(core, 3, trc_filesearch)) {
            long size = static_cast<long>(kiv_pdc_file_size(f));
            // Adding 512 rounds to the nearest kB: 1500 bytes give 2012 / 1024 = 1, 1600 bytes
            // give 2112 / 1024 = 2.
            kiv_pdc_logg(core, " (%s file, size=%ld Byte, %ld kB)", isvirtual ? "virtual" : "disk",
                         size, (size + 512) / 1024);
        }
        kiv_pdc_logg(core, "\n");
    }
    return f;
}
