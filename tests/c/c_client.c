/* A C caller of the public interface: an error reaches its try frame, the object is then in the
 * error state and refuses further calls, and the version is answered anyway. Exit 0 on success. */
#define _POSIX_C_SOURCE 200809L
#include "kivlib.h"

#include <stdio.h>
#include <string.h>

int main(void)
{
    KIV *kiv = KIV_new();
    volatile int caught = 0;
    if (kiv == NULL)
        return 2;
    KIV_TRY(kiv) { KIV_set_option(kiv, "nosuchoption=1"); }
    KIV_CATCH(kiv) { caught = KIV_get_errnum(kiv); }
    if (caught == 0 || KIV_open_document_mem(kiv, "%PDF", 4, "") != -1 ||
        strcmp(KIV_zolt_get_string(kiv, -1, "version"), "4.1") != 0) {
        KIV_delete(kiv);
        return 1;
    }
    printf("caught %d: %s\n", caught, KIV_get_errmsg(kiv));
    KIV_delete(kiv);
    return 0;
}
