// Helpers shared by the kivhost test files: whole-file reading and writing, scratch directories,
// running shell commands and a plug-ins folder of a test's own (kivhost itself: run_host.h).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kivtest
{

// The whole content of a file, binary; empty when it cannot be read.
inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces a file's content with text, binary.
inline void spill(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A fresh directory /tmp/PREFIX-XXXXXX; empty when it cannot be made.
inline std::string temp_dir(const std::string &prefix)
{
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    const char *d = mkdtemp(tmpl.data());
    return d != nullptr ? std::string(d) : std::string();
}

// A fresh file name /tmp/PREFIX-XXXXXX followed by suffix.
inline std::string temp_name(const std::string &prefix, const char *suffix)
{
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    int fd = mkstemp(tmpl.data());
    close(fd);
    std::string s = tmpl + suffix;
    std::rename(tmpl.c_str(), s.c_str());
    return s;
}

// Exit status of a shell command, -1 when it did not exit normally.
inline int sh(const std::string &cmd)
{
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Standard output of a shell command.
inline std::string output_of(const std::string &cmd)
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

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// The words of a text, split at white space.
inline std::vector<std::string> words_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        v.push_back(w);
    return v;
}

// A plug-ins folder holding the built plug-in and a configuration of its own (a scratch folder
// /tmp/PREFIX-XXXXXX the caller removes).
inline std::string plugins_with(const std::string &config, const std::string &prefix)
{
    std::string dir = temp_dir(prefix);
    std::string so = std::string(KIV_PLUGIN_DIR) + "/libkivplugin.so";
    EXPECT_EQ(symlink(so.c_str(), (dir + "/libkivplugin.so").c_str()), 0);
    mkdir((dir + "/Zarvek KIV").c_str(), 0700);
    spill(dir + "/Zarvek KIV/Reflowable text.kivoptions", config);
    return dir;
}

} // namespace kivtest
