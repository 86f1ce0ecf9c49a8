// Files. No pdc_file can be opened yet, so nothing is ever written.
#include "pc_file.h"

size_t kiv_pdc_fwrite(const void *data, size_t size, size_t nmemb, pdc_file *fp)
{
    (void)data;
    (void)size;
    (void)nmemb;
    (void)fp;
    return 0;
}
