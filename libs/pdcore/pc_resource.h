// Virtual files, the resource list with its categories, the resource file and the file search.
//
// Ownership: virtual files and the resource list belong to the core and live until
// kiv_pdc_delete_core(). Strings returned by the find functions stay valid until the entry
// changes (kiv_pdc_find_resource) or until four more message buffers are taken
// (kiv_pdc_find_resource_nr).
#ifndef KIV_PC_RESOURCE_H
#define KIV_PC_RESOURCE_H

#include "pc_core.h"
#include "pc_file.h"

#include <cstddef>

// Resource categories.
enum pdc_rescategory {
    pdc_FontOutline = 1,
    pdc_FontAFM = 2,
    pdc_FontPFM = 4,
    pdc_FontnameAlias = 8,
    pdc_HostFont = 16,
    pdc_Encoding = 32,
    pdc_ICCProfile = 64,
    pdc_StandardOutputIntent = 128,
    pdc_SearchPath = 256,
    pdc_CMap = 512,
    pdc_GlyphList = 1024,
    pdc_CodeList = 2048,
    pdc_GlyphMapping = 4096
};

// Category code of a name (any case), 0 when there is none.
int kiv_pdc_get_rescategory(const char *name);
// Spelling of a category code, NULL for none.
const char *kiv_pdc_get_rescategory_name(int category);

// ---- virtual files -------------------------------------------------------------------------
struct pdc_pvf {
    char *name; // owned
    const void *data;
    size_t size;
    bool deletedata; // the core frees data
    bool copy;       // data is the core's own copy
    int lockcount;   // read-mode files open on it
    pdc_pvf *next;
};

// Raises 1260 for no data, 1060 for a name that exists already. Options: "deletedata" (the core
// frees data with kiv_pdc_free when the file goes) and "copy" (the core keeps its own copy).
void kiv_pdc__create_pvf(pdc_core *core, const char *filename, const void *data, size_t size,
                         const char *optlist);
// The virtual file of exactly that name, or NULL; *lastvfile gets its predecessor.
pdc_pvf *pdc_find_pvf(pdc_core *core, const char *filename, pdc_pvf **lastvfile);
void kiv_pdc_lock_pvf(pdc_core *core, const char *filename);
void kiv_pdc_unlock_pvf(pdc_core *core, const char *filename);
void kiv_pdc_delete_filesystem(pdc_core *core);

// ---- resource list -------------------------------------------------------------------------
struct pdc_reslist;
struct pdc_category;

// Data files the engine needs for a document (CMaps) and cannot find: noted once each, so that
// a caller can say what is missing instead of leaving only replacement characters.
constexpr int PDC_MISSING_DATA_MAX = 16;
void kiv_pdc_note_missing_data(pdc_core *core, const char *kind, const char *name);
// The n-th note (from 0), "kind 'name'"; NULL past the last.
const char *kiv_pdc_get_missing_data(pdc_core *core, int n);

pdc_reslist *kiv_pdc_new_reslist(pdc_core *core);
pdc_reslist *pdc_get_reslist(pdc_core *core); // created when missing
void kiv_pdc_delete_reslist(pdc_core *core);
// Frees the entries of cat; without keep also the category record (unlinked after prev).
void pdc_delete_rescategory(pdc_core *core, pdc_category *prev, pdc_category *cat, bool keep);

// A non-empty name replaces the resource file name; the file is read at the next access.
void kiv_pdc_set_resourcefile(pdc_core *core, const char *filename);
// Reads the resource file (and sets the default search directories) when one is pending.
// A named file that cannot be opened raises its open message.
void kiv_pdc_read_resourcefile(pdc_core *core, const char *filename);

// Raises 1218 / 1219 for bad entries; an unknown category is warning 1217.
void kiv_pdc_add_resource(pdc_core *core, const char *category, const char *resname,
                          const char *resvalue);
void kiv_pdc_add_resource_ext(pdc_core *core, const char *category, const char *resname,
                              const char *resvalue, int encoding, int codepage);
// Value of the entry ("" for entries without one), or NULL.
const char *kiv_pdc_find_resource(pdc_core *core, const char *category, const char *resname);
// The n-th entry (from 1) as "name=value" or "name"; "" when there is none.
const char *kiv_pdc_find_resource_nr(pdc_core *core, const char *category, int nr);

// ---- file search ---------------------------------------------------------------------------
// Opens a file for reading through the virtual files, the name as passed and the SearchPath
// (newest entry first). fullname (PDC_FILENAMELEN bytes) receives the name that was opened.
// A failed search does not raise: NULL with the open message set (1008 for a bad or refused
// name). Only reading a pending resource file on the way may raise.
// Every name that came from a document must be searched with PDC_FILE_DOCNAME in flags.
pdc_file *kiv_pdc_fsearch_fopen(pdc_core *core, const char *filename, char *fullname,
                                const char *qualifier, int flags);

#endif
