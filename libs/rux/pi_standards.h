// Standards identification: which PDF standards (PDF/A, PDF/X, PDF/E, PDF/UA, PDF/VT) a document
// claims through its XMP metadata and information dictionary.
#ifndef KIV_PI_STANDARDS_H
#define KIV_PI_STANDARDS_H

#include "pi_source.h"

struct pdc_xmp_packet;

// The document's XMP packet from /Root/Metadata, or null when there is none or it cannot be
// read (the error is dropped). flag is the packet's check level. The caller deletes the packet.
pdc_xmp_packet *rux_get_document_xmp_packet(rux_context *rux, int flag);

// Index of value in a null-ended list (exact, byte-wise), -1 when absent or value is null.
int rux_check_value(const char *value, const char *const *list);

// PDF/A: 0 none, 1 PDF/A-1a, 2 -1b, 3 -2a, 4 -2b, 5 -2u, 6 -3a, 7 -3b, 8 -3u; cached.
void kiv_rux_src_get_pdfa(rux_context *rux, int *code, int flag);
// PDF/X: an identifier of the tables below or "none" (a constant text).
void kiv_rux_src_get_pdfx(rux_context *rux, const char **text, int flag);
// PDF/E 0, 1 or 2; PDF/UA 0 or 1; PDF/VT 0, 1 or 2. Each returns 1 when its XMP property was
// present. None of the five fails for a missing or broken packet.
int kiv_rux_src_get_pdfe(rux_context *rux, int *number, int flag);
int kiv_rux_src_get_pdfua(rux_context *rux, int *number, int flag);
int kiv_rux_src_get_pdfvt(rux_context *rux, int *number, int flag);

#endif
