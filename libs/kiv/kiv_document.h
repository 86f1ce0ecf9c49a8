// Documents of the engine object: opening from a file or memory into a slot of the document
// table, the handle check, what the pages of a document share, closing. The document layer
// knows nothing of pages being open or of the KIVML writer: the layers above close a
// document's pages first and start and finish its writer around it (kiv_xml.h).
#ifndef KIV_KIV_DOCUMENT_H
#define KIV_KIV_DOCUMENT_H

#include "kiv_engine.h"

#include <string>
#include <vector>

struct fnt_pagefonts;

// What an open hands back beside the handle: the option "kivml", the KIVML writer's own list,
// which the caller starts the writer with.
struct kiv_document_extras {
    bool kivml_given = false;
    std::string kivml;
};

// Open a document into a free slot: its handle, or -1 with the error readable (the slot stays
// free). Each raises only for a bad option list; everything after it is caught.
int kiv__open_document(KIV *kiv, const char *filename, int len, const char *optlist,
                       kiv_document_extras *extras);
int kiv__open_document_mem(KIV *kiv, const void *data, size_t size, const char *optlist,
                           kiv_document_extras *extras);
// Logs the fonts of a document just opened (at api level 1); what fails here is only a warning.
void kiv_logg_document_fonts(KIV *kiv, int doc);
// Releases a document and frees its slot; its pages must be closed already. Raises 8100 for a
// handle that names no open document.
void kiv__close_document(KIV *kiv, int doc);

// The slot of a handle; raises 8100 for a handle that names no open document.
kiv_document *kiv_check_document(KIV *kiv, int doc);
// The fonts the pages of a document share, made by the first page that asks; owned by the
// document, whose close releases them.
fnt_pagefonts *kiv_document_fonts(KIV *kiv, kiv_document *d);
// The image state of a document, made when first asked for; owned by the document.
kiv_ip_doc *kiv_doc_images(KIV *kiv, kiv_document *d);

// Option tables of the two opens (masking of secrets in logged lists uses them).
// Warnings about a document as a whole (what the open repaired, parts read as absent,
// dictionaries read up to a cut): each said once, in the order said, logged (class warning) when
// said. Every output reads the same list: kivprobe on standard error, the KIVML writer as
// comments.
struct kiv_doc_warnings {
    std::vector<std::string> said;
    size_t notes_taken = 0; // the reader's notes of damage read past in the list
};
// Adds a warning to the document's list unless the same text is there already; may raise (out
// of memory).
void kiv_document_warn(KIV *kiv, kiv_document &d, const std::string &text);
// The document's warnings, with the cut dictionaries the reader met since the last call;
// empty for a document that has none, or no document. Never raises (a note that cannot be kept
// stays unsaid).
const std::vector<std::string> &kiv_document_warnings(KIV *kiv, int doc);
// The glyphs without a Unicode value the document's pages handed out so far (value one of the
// unknown characters: a control, private-use or unassigned character, or U+FFFD).
int64_t kiv_document_unknown_glyphs(KIV *kiv, int doc);

extern const pdc_option_def kiv_document_options[];
extern const pdc_option_def kiv_document_mem_options[];

#endif
