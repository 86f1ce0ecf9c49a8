/* A program built against an installed KIV: prints the text of page 1 of a PDF at page
 * granularity, a line feed at the end. Exit 1 when the engine reports an error. */
#include <kivlib.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    KIV *kiv = KIV_new();
    volatile int status = 0;
    if (argc != 2 || kiv == NULL)
        return 2;
    KIV_TRY(kiv)
    {
        int doc = KIV_open_document(kiv, argv[1], 0, "wordseparator=U+0020");
        int page = doc < 0 ? -1 : KIV_open_page(kiv, doc, 1, "granularity=page");
        const char *t;
        int len = 0;
        if (page < 0)
            status = 1;
        while (page >= 0 && (t = KIV_get_text(kiv, page, &len)) != NULL)
            fputs(t, stdout);
        putchar('\n');
    }
    KIV_CATCH(kiv) { status = 1; }
    if (KIV_get_errnum(kiv) != 0) {
        fprintf(stderr, "error %d: %s\n", KIV_get_errnum(kiv), KIV_get_errmsg(kiv));
        status = 1;
    }
    KIV_delete(kiv);
    return status;
}
