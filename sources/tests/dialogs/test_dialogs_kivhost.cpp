// The dialogs through kivhost: scripts answer them by name at the choke point, in both
// languages. Every run must end with status 0 (no leak after the plug-in was unloaded).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Outcome of one kivhost run: the exit status, which stays -1 unless the command exited normally,
// and the log lines in order without their newlines.
struct HostRun {
    int status = -1;
    std::vector<std::string> log;
    // Compares whole lines, so a log line with extra text before or after does not count as a
    // match.
    bool has(const std::string &line) const
    {
        for (const auto &l : log)
            if (l == line)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string s;
        for (const auto &l : log)
            s += l + "\n";
        return s;
    }
};

// mkstemp reserves a unique name by creating the file, and the rename adds the suffix. The empty
// file stays on disk until the caller removes it.
std::string temp_name(const char *suffix)
{
    char tmpl[] = "/tmp/kivdialogs-host-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    std::string s = std::string(tmpl) + suffix;
    std::rename(tmpl, s.c_str());
    return s;
}

HostRun kivhost(const std::string &lang, const std::string &script)
{
    std::string scriptFile = temp_name(".txt"), logFile = temp_name(".log");
    std::ofstream(scriptFile) << script;
    std::string cmd = std::string(KIVHOST) + " --plugins " KIV_PLUGIN_DIR " --lang " + lang +
                      " --script " + scriptFile + " --log " + logFile + " >/dev/null 2>&1";
    HostRun r;
    int st = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code: exit code 3 arrives as 768 on Linux
    // and is decoded to 3 here.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(logFile);
    for (std::string line; std::getline(in, line);)
        r.log.push_back(line);
    std::remove(scriptFile.c_str());
    std::remove(logFile.c_str());
    return r;
}

TEST(DialogsInKivhost, AboutBoxInEachLanguage)
{
    const struct {
        const char *lang, *title;
    } langs[] = {{"ENU", "About Zarvek KIV plugin"}, {"DEU", "Zarvek KIV"}};
    for (const auto &L : langs) {
        SCOPED_TRACE(L.lang);
        // One answer is queued for two openings of the box, so the first run of the menu item
        // takes "ok" and the second falls to the default.
        HostRun r = kivhost(L.lang, "answer-dialog ABOUT_BOX ok\nmenu Zrvk:KIV_about\n"
                                    "menu Zrvk:KIV_about\nquit\n");
        EXPECT_EQ(r.status, 0) << r.all();
        EXPECT_TRUE(r.has(std::string("dialog ABOUT_BOX \"") + L.title + "\" -> ok (answered)"))
            << r.all();
        // unanswered, the host's default ends it as Cancel
        EXPECT_TRUE(r.has(std::string("dialog ABOUT_BOX \"") + L.title + "\" -> cancel (default)"))
            << r.all();
    }
}

} // namespace
