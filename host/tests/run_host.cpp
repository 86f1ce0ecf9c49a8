// One kivhost run for the tests (run_host.h).
#include "run_host.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs kivhost as a child process on a script and gathers what it leaves behind into a HostRun.
// run_host lays out a scratch folder and builds the arguments and environment; start forks the
// child with its output streams going to files there, so no pipe can fill up and stall it. finish
// polls until the child ends or the hang guard passes. Only then are the files read and split into
// log lines and clipboard blocks, and the folder removed, so the HostRun queries work on memory
// alone.
extern char **environ;

namespace kivtest
{
namespace
{

// A run under the sanitizers on a busy machine takes seconds; one that is still going after
// this is hung.
constexpr std::chrono::seconds kHangGuard{300};

// The environment of the run: the test's, with the options' variables set and taken away.
std::vector<std::string> run_environment(const HostRunOptions &o)
{
    // The '=' check makes the whole name match: "KIV" does not match the entry "KIV_X=1". The size
    // test keeps entry[name.size()] inside the entry.
    auto named = [](const std::string &entry, const std::string &name) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
               entry[name.size()] == '=';
    };
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool keep = true;
        for (const std::string &name : o.unsetEnv)
            keep = keep && !named(entry, name);
        // Inherited entries that o.env sets are dropped too, so the new value does not sit beside
        // the old one. A name in both unsetEnv and env ends up set, since env is appended last.
        for (const auto &[name, value] : o.env)
            keep = keep && !named(entry, name);
        if (keep)
            env.push_back(entry);
    }
    for (const auto &[name, value] : o.env)
        env.push_back(name + "=" + value);
    return env;
}

// The pointers lead into the strings of v, which must stay alive and unchanged while they are
// used. execve finds the end of the list by the closing null.
std::vector<char *> pointers(std::vector<std::string> &v)
{
    std::vector<char *> p;
    for (std::string &s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Starts kivhost with standard input from /dev/null and its output into files; answers the
// process, or -1.
pid_t start(std::vector<std::string> &args, std::vector<std::string> &env,
            const std::string &workDir, const std::string &outFile, const std::string &errFile)
{
    // Built before the fork, so the child allocates no memory between fork and execve.
    std::vector<char *> argv = pointers(args), envp = pointers(env);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // the child: its own process group, so that the guard ends whatever it started
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 126 means the child's setup failed, 127 below that execve did. _exit leaves without
    // flushing the stream buffers copied from the test process.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(126);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0)
        _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// Waits for the process; kills its group once the guard has passed. Answers the wait status,
// or -1 when it could not be waited for.
int finish(pid_t pid, bool &hung)
{
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    int st = 0;
    for (;;) {
        // WNOHANG gives 0 while the child still runs; the loop then checks the deadline and sleeps
        // 20 ms.
        const pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
            return st;
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            hung = true;
            // The negative number addresses the whole process group. The second kill reaches the
            // child even if it has not yet got to its setpgid; the blocking waitpid then reaps it.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            return waitpid(pid, &st, 0) == pid ? st : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

std::vector<Clip> clipboard_blocks(const std::string &stdoutText)
{
    std::vector<Clip> clips;
    std::istringstream out(stdoutText);
    std::string line;
    while (std::getline(out, line)) {
        if (line.rfind("--- clipboard ", 0) != 0)
            continue;
        Clip c;
        // 14 is the length of "--- clipboard ", so flavour and byte count remain.
        std::istringstream h(line.substr(14));
        h >> c.flavour >> c.bytes;
        while (std::getline(out, line) && line != "--- end") {
            // The line count, not an empty text, decides on the separator: the lines "" and "a"
            // give "\na". A block without its end line runs to the end of the output and is still
            // kept.
            c.text += (c.lines == 0 ? "" : "\n") + line;
            ++c.lines;
        }
        clips.push_back(c);
    }
    return clips;
}

bool HostRun::has(const std::string &line) const
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

int HostRun::count_prefix(const std::string &prefix) const
{
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string &l) {
        return l.compare(0, prefix.size(), prefix) == 0;
    }));
}

std::vector<std::string> HostRun::with_prefix(const std::string &prefix) const
{
    std::vector<std::string> v;
    for (const auto &l : log)
        if (l.compare(0, prefix.size(), prefix) == 0)
            v.push_back(l);
    return v;
}

// Passing the last result plus one finds the next match, but after a -1 that restarts at the top.
int HostRun::index_of(const std::string &prefix, int from) const
{
    for (std::size_t k = static_cast<std::size_t>(std::max(from, 0)); k < log.size(); ++k)
        if (log[k].compare(0, prefix.size(), prefix) == 0)
            return static_cast<int>(k);
    return -1;
}

std::string HostRun::clipboard(const std::string &flavour) const
{
    // A block with no lines gives "", one with a single empty line gives "\n".
    for (const Clip &c : clips)
        if (c.flavour == flavour)
            return c.lines == 0 ? std::string() : c.text + "\n";
    return {};
}

std::string HostRun::log_text() const
{
    std::string s;
    for (const auto &l : log)
        s += l + "\n";
    return s;
}

std::string HostRun::all() const
{
    return log_text() + "--- stderr\n" + err + "--- stdout\n" + out;
}

HostRun run_host(const std::string &script, const HostRunOptions &options)
{
    HostRun r;
    const std::string dir = temp_dir("kivhost-run");
    if (dir.empty()) {
        r.err = "no scratch folder for the run\n";
        return r;
    }
    spill(dir + "/script.txt", script);
    std::vector<std::string> args = {KIVHOST};
    if (!options.lang.empty())
        args.insert(args.end(), {"--lang", options.lang});
    args.insert(args.end(), {"--plugins", options.plugins});
    args.insert(args.end(), options.args.begin(), options.args.end());
    args.insert(args.end(), {"--script", dir + "/script.txt", "--log", dir + "/events.log"});
    std::vector<std::string> env = run_environment(options);
    const pid_t pid = start(args, env, options.workDir, dir + "/out.txt", dir + "/err.txt");
    int st = -1;
    if (pid > 0)
        st = finish(pid, r.hung);
    // A wait status of 768 is exit status 3; one of 9, ended by SIGKILL, gives -1.
    r.status = st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.log = lines_of(slurp(dir + "/events.log"));
    r.out = slurp(dir + "/out.txt");
    r.err = slurp(dir + "/err.txt");
    r.clips = clipboard_blocks(r.out);
    // The notes are added after err.txt is read, as that assignment would overwrite them.
    if (pid <= 0)
        r.err += "kivhost could not be started\n";
    if (r.hung)
        r.err += "kivhost was still running after " + std::to_string(kHangGuard.count()) +
                 " s: killed\n";
    if (r.status != 0)
        std::cerr << "kivhost ended with status " << r.status << ":\n" << r.err;
    // With the error code, a failed removal does not throw and the result is still returned.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return r;
}

} // namespace kivtest
