// PDF version numbers. A document's version is kept as one integer, the full version:
// major x 100 + minor x 10 + extension level (1.4 is 140, 1.7 with extension level 3 is 173,
// 2.0 is 200). None of these functions raises.
#ifndef KIV_PC_OUTPUT_H
#define KIV_PC_OUTPUT_H

// The full version of a version text such as "1.4" and an extension level. Only the first and
// third characters are read: the caller passes the digits around the point of a valid header.
int kiv_pdc_set_fullversion(const char *text, int level);
// 173 gives 17.
int kiv_pdc_get_pdf_version(int fullversion);
// 173 gives 3.
int kiv_pdc_get_pdf_extensionlevel(int fullversion);
// The keyword of the full version ("1.7ext3"), else "Unknown PDF version"; a constant text.
const char *kiv_pdc_get_pdf_fullversion(int fullversion);

#endif
