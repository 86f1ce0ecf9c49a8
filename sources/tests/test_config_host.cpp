// The settings through the service object against a small host: the default configuration file
// found in the plug-in's folder, the output file named after the front document, the save alert.
#include "config.h"
#include "service.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kivplugin;

namespace
{

struct Host {
    std::string root, docs, front;
    std::vector<std::string> alerts;
    std::deque<std::unique_ptr<std::string>> objects;
};
Host *H = nullptr;

void *mk(const std::string &s)
{
    H->objects.push_back(std::make_unique<std::string>(s));
    return H->objects.back().get();
}
std::string str(const void *t) { return t ? *static_cast<const std::string *>(t) : ""; }
char *dup(const std::string &s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

kh::CoreTable core;
kh::AcroViewTable av;
kh::ASExtraTable asx;
kh::PDModelTable pdmodel;

void install()
{
    core = {};
    core.free = [](void *p) { std::free(p); };
    av = {};
    av.app_front_doc = []() -> kh::AVDoc {
        return H->front.empty() ? nullptr : reinterpret_cast<kh::AVDoc>(H);
    };
    av.doc_pddoc = [](kh::AVDoc) { return reinterpret_cast<kh::PDDoc>(H); };
    av.alert = [](kh::AVDoc, int, kh::Text m, kh::Text, kh::Text, kh::Text, bool) {
        H->alerts.push_back(str(m));
        return 1;
    };
    pdmodel = {};
    pdmodel.doc_path = [](kh::PDDoc) { return static_cast<kh::Path>(mk(H->front)); };
    asx = {};
    asx.text_from_utf8 = [](const char *s) { return static_cast<kh::Text>(mk(s)); };
    asx.text_from_script = [](const char *s, int) { return static_cast<kh::Text>(mk(s)); };
    asx.text_utf8 = [](kh::Text t) { return dup(str(t)); };
    asx.text_destroy = [](kh::Text) {};
    asx.path_from = [](kh::FileSys, const char *, const void *data, kh::Path) {
        return static_cast<kh::Path>(mk(static_cast<const char *>(data)));
    };
    asx.path_display_text = [](kh::FileSys, kh::Path p) {
        return static_cast<kh::Text>(mk(str(p)));
    };
    asx.path_posix = [](kh::FileSys, kh::Path p) { return dup(str(p)); };
    asx.path_release = [](kh::FileSys, kh::Path) {};
    asx.special_folder = [](int category, int kind, bool, kh::FileSys *fs) -> kh::Path {
        *fs = nullptr;
        if (category == 1 && kind == 8)
            return static_cast<kh::Path>(mk(H->root));
        if (category == 0 && kind == 4)
            return static_cast<kh::Path>(mk(H->docs));
        return nullptr;
    };
    gHost = {};
    gHost.core = &core;
    gHost.av = &av;
    gHost.asx = &asx;
    gHost.pdmodel = &pdmodel;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(ConfigThroughService, DefaultFileOutputFileAndSaveAlert)
{
    Host host;
    H = &host;
    std::string dir = ::testing::TempDir() + "kivcfghost" + std::to_string(getpid());
    host.root = dir + "/plug-ins";
    host.docs = dir + "/docs";
    host.front = dir + "/in/report.pdf";
    std::string folder = host.root + "/Zarvek KIV";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    // the shipped file with a folder as destination and line granularity
    std::string text = read_file(KIV_DEFAULT_CONFIG_FILE);
    auto put = [&text](const std::string &from, const std::string &to) {
        std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    put("Clipboard", dir + "/out/");
    put("granularity page", "granularity line");
    {
        std::ofstream f(folder + "/Reflowable text.kivoptions", std::ios::binary);
        f << text;
    }
    install();
    nAdobeMajorVersion = 10;
    ConfigHooks saved = ConfigServices();
    ConfigServices() = DefaultConfigHooks();
    Service.PreloadResourceStrings();

    {
        CKivOptionsCollection c;
        const CKivConfiguration &cf = *c.Configuration();
        EXPECT_EQ(c.PageOptionsList()->GetOptionList(), "granularity line");
        EXPECT_EQ(cf.GranularityID(), 44);
        EXPECT_EQ(cf.ConfigurationFile(), folder + "/Reflowable text.kivoptions");
        EXPECT_TRUE(cf.HasEnabledMode(0x20000));
        EXPECT_FALSE(cf.HasMode(0x10000));
        EXPECT_EQ(cf.ExternalFolder(), dir + "/out");
        EXPECT_EQ(c.Configuration()->GetExternalFile(), dir + "/out/report.pdf.txt");

        std::string bad = dir + "/missing/x.kivoptions";
        EXPECT_EQ(SaveConfigurationFile(bad, PreferencesFromConfiguration(cf), c), -1);
        ASSERT_EQ(host.alerts.size(), 1u);
        EXPECT_EQ(host.alerts[0], "File " + bad + " cannot be opened for writing");
    }
    // without the file: the built-in defaults, and no message
    std::remove((folder + "/Reflowable text.kivoptions").c_str());
    {
        CKivOptionsCollection c;
        EXPECT_EQ(c.PageOptionsList()->GetOptionList(), " granularity word");
        EXPECT_EQ(c.Configuration()->Modes(), 0x1101C1u);
        EXPECT_EQ(host.alerts.size(), 1u);
    }

    ConfigServices() = saved;
    gHost = {};
    H = nullptr;
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
