// A sanitized program with one fault of each kind the sanitizers report, chosen by its argument:
// the exit status of each report under CI's options is checked by check_status.sh.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    const char *kind = argc > 1 ? argv[1] : "";
    if (strcmp(kind, "freed") == 0) { // AddressSanitizer: a read of a freed block
        char *volatile p = static_cast<char *>(malloc(8));
        p[0] = 1;
        free(p);
        printf("%d\n", p[argc - 2]);
    } else if (strcmp(kind, "undefined") == 0) { // UndefinedBehaviorSanitizer: signed overflow
        volatile int x = INT_MAX - 2 + argc;
        printf("%d\n", x + 1);
    } else if (strcmp(kind, "leak") == 0) { // the leak check at exit
        void *volatile p = malloc(100);
        memset(p, 1, 100);
        p = nullptr;
    } else if (strcmp(kind, "none") != 0) {
        fprintf(stderr, "usage: faults freed|undefined|leak|none\n");
        return 2;
    }
    return 0;
}
