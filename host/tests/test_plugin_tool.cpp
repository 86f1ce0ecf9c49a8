// The plug-in's text tool, commands and notifications, driven through kivhost scripts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ScriptRun {
    int status = -1;
    std::string out;
    std::vector<std::string> log;
    bool has(const std::string &line) const
    {
        for (const auto &l : log)
            if (l == line)
                return true;
        return false;
    }
    int count(const std::string &prefix) const
    {
        int n = 0;
        for (const auto &l : log)
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string all() const
    {
        std::string s;
        for (const auto &l : log)
            s += l + "\n";
        return s + "--- stdout\n" + out;
    }
};

std::string TempName(const char *suffix)
{
    char tmpl[] = "/tmp/kivtool-test-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    std::string s = std::string(tmpl) + suffix;
    std::rename(tmpl, s.c_str());
    return s;
}

ScriptRun Host(const std::string &script, const std::string &options = "--lang ENU")
{
    std::string scriptFile = TempName(".txt"), logFile = TempName(".log");
    std::ofstream(scriptFile) << script;
    std::string cmd = KIVHOST " --plugins " KIV_PLUGIN_DIR " " + options + " --script " +
                      scriptFile + " --log " + logFile + " 2>/dev/null";
    ScriptRun r;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            r.out.append(buf, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::ifstream in(logFile);
    for (std::string line; std::getline(in, line);)
        r.log.push_back(line);
    std::remove(scriptFile.c_str());
    std::remove(logFile.c_str());
    return r;
}

std::string Command(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

const std::string kColumns = KIV_FIXTURE_DIR "/tool/columns.pdf";
const std::string kManualFolder = KIV_PLUGIN_DIR "/Zarvek KIV/";

} // namespace

// The Help items hand the host the manuals that the build made beside the plug-in; both are
// PDF files an outside reader opens and finds the manual's text in.
TEST(PluginHelp, ManualsAreMadeAndOpened)
{
    ScriptRun r = Host("menu Zrvk:KIVplugin_help\nmenu Zrvk:KIV_help\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(r.has("doc-open " + kManualFolder + "KIV-Plugin-manual-E.pdf")) << r.all();
    EXPECT_TRUE(r.has("doc-open " + kManualFolder + "KIV-manual.pdf")) << r.all();
    struct Manual {
        const char *file, *text;
    } manuals[] = {{"KIV-Plugin-manual-E.pdf", "The KIV tool"},
                   {"KIV-manual.pdf", "KIV_open_document"}};
    for (const Manual &m : manuals) {
        std::string path = kManualFolder + m.file;
        std::string info = Command("pdfinfo '" + path + "' 2>&1");
        EXPECT_NE(info.find("Pages:"), std::string::npos) << info;
        std::string text = Command("pdftotext '" + path + "' - 2>&1");
        EXPECT_NE(text.find(m.text), std::string::npos) << m.file;
    }
}

// Switching the tool on and off, by menu and by button, never empties the clipboard; the
// right-click item does.
TEST(PluginTool, SwitchingTheToolKeepsTheClipboard)
{
    ScriptRun r = Host("open " + kColumns + "\nmenu Zrvk:KIV_Tool\nmenu Zrvk:KIV_Tool\n"
                 "button Zrvk:KIVTool\ntool hand\nmenu Zrvk:KIV_Tool\nrightclick 100 100\n"
                 "popup-choose Zrvk:KIV_RC_EmptyClipboard\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_GE(r.count("tool-active KIV"), 3) << r.all();
    EXPECT_EQ(r.count("clipboard-clear"), 1) << r.all();
    // the one clear comes from the right-click item
    bool seenChoose = false;
    for (const auto &l : r.log) {
        if (l == "popup-choose Zrvk:KIV_RC_EmptyClipboard execute")
            seenChoose = true;
        if (l == "clipboard-clear")
            EXPECT_TRUE(seenChoose);
    }
}
