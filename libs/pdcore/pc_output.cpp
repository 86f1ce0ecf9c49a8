// PDF version numbers.
#include "pc_output.h"

#include "pc_optparse.h"

// Packs and unpacks the decimal full version by plain arithmetic: the text's ASCII digits are
// weighted 100 and 10, and the keyword table turns the number back into text.
int kiv_pdc_set_fullversion(const char *text, int level)
{
    return (text[0] - '0') * 100 + (text[2] - '0') * 10 + level;
}

int kiv_pdc_get_pdf_version(int fullversion) { return fullversion / 10; }

int kiv_pdc_get_pdf_extensionlevel(int fullversion)
{
    return fullversion - 10 * (fullversion / 10);
}

const char *kiv_pdc_get_pdf_fullversion(int fullversion)
{
    const char *word = kiv_pdc_get_keyword(fullversion, pdc_compatibility_keylist);
    return word != nullptr ? word : "Unknown PDF version";
}
