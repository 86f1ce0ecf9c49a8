// The life of documents and engine objects with their KIVML writers: opening a document starts
// its writer, closing it finishes and frees the writer around the reader, and deleting an engine
// object closes everything in it. The public calls (kivlib.cpp) and the child engine objects of
// attached documents (the writer's Attachments section) go through these. Private to the engine.
//
// Ownership: what these close and free belongs to the engine object (kiv_engine.h); the writer
// of a document lives from its open to its close (kiv_xml.h).
#ifndef KIV_KIV_LIFECYCLE_H
#define KIV_KIV_LIFECYCLE_H

#include "kiv_xml.h"

// A new engine object (kiv__new), whose option lists written or logged mask the secrets of the
// document options in every list (a password given as a page option by mistake).
KIV *kiv_lifecycle_new(pdc_error_fp errorhandler, void *opaque);
// After a document's open (doc, or -1 when it failed): starts the document's writer when the
// open handed back a "kivml" list, then logs the document's fonts. doc, or -1 after closing the
// document again when the writer could not start (its error stays readable). optlist is the
// document's whole option list, defs its option table (for masking secrets).
int kiv_lifecycle_opened(KIV *kiv, int doc, const kiv_document_extras &extras, const char *optlist,
                         const pdc_option_def *defs);
// Closes a document: its pages, then its writer's output while the document can still be read,
// then the document. A failure of the writer is raised once the document is gone; 8604 (unless
// the object is being deleted) when the trailer was never asked for.
void kiv_lifecycle_close(KIV *kiv, int doc);
// Deletes an engine object with everything in it: every open document closed as above (a
// failure is dropped), the writers left, the child objects, the page stores, then the object.
void kiv_lifecycle_delete(KIV *kiv);
// Deletes a chain of child engine objects, deepest first, kiv last.
void kiv_lifecycle_delete_chain(KIV *kiv);

#endif
