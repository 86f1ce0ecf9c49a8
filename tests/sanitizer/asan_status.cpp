// Linked into the sanitized programs (kivprobe, kivhost, the test executables): an
// AddressSanitizer report ends the run with the exit status ASAN_OPTIONS names (exitcode=N),
// apart from the leak check's, which LSAN_OPTIONS names. The runtime keeps one exit status for
// both (the leak check's options are read last and set it), so a report marks the run and the
// runtime's last call before it exits takes the status from ASAN_OPTIONS itself.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

namespace
{

volatile sig_atomic_t asan_reported = 0;

// The last exitcode=N of ASAN_OPTIONS; 0 when it names none.
int asan_exitcode()
{
    const char *opts = getenv("ASAN_OPTIONS");
    int code = 0;
    for (const char *p = opts; p != nullptr && (p = strstr(p, "exitcode=")) != nullptr; p += 9)
        if (p == opts || strchr(":, \t", p[-1]) != nullptr)
            code = atoi(p + 9);
    return code;
}

void before_exit()
{
    if (asan_reported == 0)
        return;
    const int code = asan_exitcode();
    if (code > 0 && code < 256)
        _exit(code);
}

struct installer {
    installer() { __sanitizer_set_death_callback(before_exit); }
} install;

} // namespace

// Called by AddressSanitizer as it starts a report (an invalid access, a deadly signal), never by
// the leak check.
extern "C" void __asan_on_error() { asan_reported = 1; }
