// The settings through the service object against a small host: the default configuration file
// found in the plug-in's folder, the output file named after the front document, the save alert.
#include "config.h"
#include "fake_host.h"
#include "service.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace kivplugin;
using kivtest::FakeHost;

namespace
{

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(ConfigThroughService, DefaultFileOutputFileAndSaveAlert)
{
    FakeHost host;
    // The process id keeps concurrent test processes from sharing, and at the end deleting, the
    // same tree.
    std::string dir = ::testing::TempDir() + "kivcfghost" + std::to_string(getpid());
    host.pluginsFolder = dir + "/plug-ins";
    host.documentsFolder = dir + "/docs";
    host.documentPath = dir + "/in/report.pdf";
    std::string folder = host.pluginsFolder + "/Zarvek KIV";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    // the shipped file with a folder as destination and line granularity
    std::string text = read_file(KIV_DEFAULT_CONFIG_FILE);
    // Replaces only the first match. ASSERT_NE returns from the lambda, so replace never runs with
    // npos when the shipped file lacks the expected text.
    auto put = [&text](const std::string &from, const std::string &to) {
        std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    put("Clipboard", dir + "/out/");
    put("granularity page", "granularity line");
    {
        // The inner scope closes the stream, so the text is flushed to disk before a collection
        // looks for the file.
        std::ofstream f(folder + "/Reflowable text.kivoptions", std::ios::binary);
        f << text;
    }
    nAdobeMajorVersion = 10;
    // ConfigServices() hands out shared hooks by reference, so a copy is kept here and put back at
    // the end for other tests.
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
        // The destination was written as "/out/" but is reported without its trailing slash. The
        // output name then adds the document's file name and ".txt": "/in/report.pdf" gives
        // "/out/report.pdf.txt".
        EXPECT_EQ(cf.ExternalFolder(), dir + "/out");
        EXPECT_EQ(c.Configuration()->GetExternalFile(), dir + "/out/report.pdf.txt");

        // The "missing" folder is never created, so opening the file for writing must fail.
        std::string bad = dir + "/missing/x.kivoptions";
        EXPECT_EQ(SaveConfigurationFile(bad, PreferencesFromConfiguration(cf), c), -1);
        // Exactly one alert also shows that loading the file raised none; the assert guards the
        // index below.
        ASSERT_EQ(host.alerts.size(), 1u);
        EXPECT_EQ(host.alerts[0], "File " + bad + " cannot be opened for writing");
    }
    // without the file: the built-in defaults, and no message
    std::remove((folder + "/Reflowable text.kivoptions").c_str());
    {
        CKivOptionsCollection c;
        EXPECT_EQ(c.PageOptionsList()->GetOptionList(), " granularity word");
        // 0x1101C1 contains 0x10000 but not 0x20000, the reverse of the folder case above.
        EXPECT_EQ(c.Configuration()->Modes(), 0x1101C1u);
        // Still the one alert from the failed save.
        EXPECT_EQ(host.alerts.size(), 1u);
    }

    ConfigServices() = saved;
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
