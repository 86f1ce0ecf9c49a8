// Runs a shell command for the end-to-end tests and collects its standard output.
#ifndef KIV_TEST_RUN_COMMAND_H
#define KIV_TEST_RUN_COMMAND_H

#include "required_here.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace kivtest
{

struct run_result {
    int status = -1; // exit status, -1 when the command could not run or was killed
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

// Standard output and standard error of a command, apart.
struct apart_result {
    int status = -1;
    std::string out, err;
};

inline apart_result run_apart(const std::string &cmd)
{
    char path[] = "/tmp/kivapart-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    const run_result r = run_command(cmd + " 2>" + path);
    apart_result a{r.status, r.out, {}};
    if (FILE *f = fopen(path, "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            a.err.append(buf, n);
        fclose(f);
    }
    unlink(path);
    return a;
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

// Several kivprobe commands in one process (`kivprobe batch`), each answered as a run of its
// own answers it (status and standard output): a sanitized process costs more to start and end
// than a one-page command. Where the batch fails (a crash, the leak check at its exit, an
// argument holding a tab or a newline, output it does not frame), every command runs on its own,
// so a fault shows as the separate runs show it.
inline std::vector<run_result> run_probe_batch(const std::string &probe,
                                               const std::vector<std::vector<std::string>> &cmds)
{
    std::vector<run_result> parts;
    std::string lines;
    bool plain = true;
    for (const auto &args : cmds) {
        for (size_t i = 0; i < args.size(); ++i) {
            plain = plain && args[i].find_first_of("\t\n") == std::string::npos;
            lines += (i ? "\t" : "") + args[i];
        }
        lines += '\n';
    }
    char path[] = "/tmp/kivbatch-XXXXXX";
    int fd = plain && !cmds.empty() ? mkstemp(path) : -1;
    if (fd >= 0) {
        bool written = write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
        close(fd);
        run_result all = written ? run_command(probe + " batch < " + path) : run_result{};
        unlink(path);
        for (size_t at = 0; all.status == 0 && at < all.out.size();) {
            size_t nl = all.out.find('\n', at);
            int status = 0;
            size_t nout = 0, nerr = 0;
            if (nl == std::string::npos ||
                sscanf(all.out.c_str() + at, "part %d %zu %zu", &status, &nout, &nerr) != 3 ||
                nout > all.out.size() - nl - 1 || nerr > all.out.size() - nl - 1 - nout)
                break;
            parts.push_back(run_result{status, all.out.substr(nl + 1, nout)});
            at = nl + 1 + nout + nerr;
        }
        if (parts.size() == cmds.size())
            return parts;
        parts.clear();
    }
    for (const auto &args : cmds) {
        std::string cmd = probe;
        for (const std::string &a : args)
            cmd += " '" + a + "'";
        parts.push_back(run_command(cmd));
    }
    return parts;
}

// Runs a corpus comparison script, echoing what it prints; its exit status (77: skipped).
// The corpus comparisons run over a sample ("--step N", "--budget S" in their commands); with
// KIV_CORPUS_STEP set (scripts/corpus.sh sets 1) every comparison takes that step and no time
// budget, so the same tests make the full runs.
inline std::string corpus_command(std::string cmd)
{
    const char *env = getenv("KIV_CORPUS_STEP");
    if (env == nullptr || *env == 0)
        return cmd;
    auto set = [&cmd](const std::string &opt, const std::string &value) {
        for (size_t at = cmd.find(opt + " "); at != std::string::npos;
             at = cmd.find(opt + " ", at + 1)) {
            size_t v = at + opt.size() + 1;
            size_t e = cmd.find_first_not_of("0123456789", v);
            cmd.replace(v, (e == std::string::npos ? cmd.size() : e) - v, value);
        }
    };
    set("--step", std::to_string(std::max(1, atoi(env))));
    set("--budget", "1000000");
    return cmd;
}

inline int run_comparison(const std::string &cmd)
{
    run_result r = run_command(corpus_command(cmd));
    fputs(r.out.c_str(), stdout);
    return r.status;
}

// A command run under limits: what it printed (standard output and error, the first
// keep_bytes), how it ended, its wall-clock time and peak resident memory.
struct limited_result {
    bool started = false;
    bool timed_out = false; // killed at kill_after seconds
    int exit_status = -1;   // when it exited
    int signal = 0;         // when a signal ended it
    double seconds = 0;     // wall clock
    double cpu_seconds = 0; // user and system time of the command
    long max_rss_kb = 0;
    std::string out;  // the first keep_bytes
    std::string tail; // the last 4 KiB (where an error message follows any data)
};

struct run_limits {
    double kill_after = 20;        // seconds before the command is killed
    long address_space_mb = 0;     // RLIMIT_AS of the child, 0 none
    std::vector<std::string> env;  // NAME=VALUE set in the child
    std::string stdin_file;        // empty: /dev/null
    size_t keep_bytes = 64 * 1024; // output kept; the rest is read and dropped
};

inline double monotonic_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs argv directly (no shell). Peak memory comes from wait4, so it is the child's own.
inline limited_result run_limited(const std::vector<std::string> &argv, const run_limits &lim)
{
    limited_result r;
    int fds[2];
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0)
        return r;
    double start = monotonic_seconds();
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        int in = open(lim.stdin_file.empty() ? "/dev/null" : lim.stdin_file.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0)
            _exit(126);
        for (const std::string &e : lim.env)
            putenv(const_cast<char *>(e.c_str()));
        if (lim.address_space_mb > 0) {
            rlimit rl{};
            rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(lim.address_space_mb) << 20;
            setrlimit(RLIMIT_AS, &rl);
        }
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    r.started = true;
    char buf[65536];
    for (;;) {
        double left = lim.kill_after - (monotonic_seconds() - start);
        if (left <= 0) {
            kill(pid, SIGKILL);
            r.timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (ready <= 0)
            continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        if (r.out.size() < lim.keep_bytes)
            r.out.append(buf, std::min(static_cast<size_t>(n), lim.keep_bytes - r.out.size()));
        r.tail.append(buf, static_cast<size_t>(n));
        if (r.tail.size() > 4096)
            r.tail.erase(0, r.tail.size() - 4096);
    }
    close(fds[0]);
    int st = 0;
    rusage ru{};
    while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
    }
    r.seconds = monotonic_seconds() - start;
    r.max_rss_kb = ru.ru_maxrss;
    r.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                    static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    if (WIFEXITED(st))
        r.exit_status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.signal = WTERMSIG(st);
    return r;
}

} // namespace kivtest

#endif
