// Runs a shell command for the end-to-end tests and collects its standard output.
#ifndef KIV_TEST_RUN_COMMAND_H
#define KIV_TEST_RUN_COMMAND_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kivtest {

struct run_result {
    int status = -1;  // exit status, -1 when the command could not run or was killed
    std::string out;
};

inline run_result run_command(const std::string &cmd)
{
    run_result r;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The older calling form: output returned, status through the pointer.
inline std::string run(const std::string &cmd, int *status)
{
    run_result r = run_command(cmd);
    *status = r.status;
    return r.out;
}

// The build's corpus folder, or the one named by the environment variable KIV_CORPUS_DIR.
inline std::string corpus_dir()
{
    const char *env = getenv("KIV_CORPUS_DIR");
    return env != nullptr && *env != 0 ? env : KIV_CORPUS_DIR;
}

// Runs a corpus comparison script, echoing what it prints; its exit status (77: skipped).
inline int run_comparison(const std::string &cmd)
{
    run_result r = run_command(cmd);
    fputs(r.out.c_str(), stdout);
    return r.status;
}

}  // namespace kivtest

#endif
