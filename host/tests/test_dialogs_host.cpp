// The plug-in's dialogs as a user meets them in kivhost, in English and in German: the
// configuration dialog changes what the next copy gives, its Save and Load keep the settings,
// and the About box shows the engine's version. The dialogs are the real ones, their controls
// set by name at the modal choke point. Each run must end with status 0 (under the sanitizers:
// no leak either).
#include "run_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using kivtest::Clip;
using kivtest::HostRun;
using kivtest::output_of;
using kivtest::sh;
using kivtest::slurp;
using kivtest::spill;
using kivtest::temp_dir;
using kivtest::words_of;

namespace fs = std::filesystem;

const std::string kColumns = std::string(KIV_FIXTURE_DIR) + "/tool/columns.pdf";
const std::string kThree = std::string(KIV_FIXTURE_DIR) + "/session/three.pdf";

// One kivhost run of a script in a language, with a plug-ins folder of the test's own.
HostRun run_host(const std::string &lang, const std::string &plugins, const std::string &script)
{
    kivtest::HostRunOptions options;
    options.lang = lang;
    options.plugins = plugins;
    return kivtest::run_host(script, options);
}

// A plug-ins folder with the built plug-in and, when given, its configuration file.
std::string plugins_folder(const std::string &configuration = {})
{
    std::string dir = temp_dir("kivdialogs");
    EXPECT_EQ(symlink((std::string(KIV_PLUGIN_DIR) + "/libkivplugin.so").c_str(),
                      (dir + "/libkivplugin.so").c_str()),
              0);
    fs::create_directories(dir + "/Zarvek KIV");
    if (!configuration.empty())
        spill(dir + "/Zarvek KIV/Reflowable text.kivoptions", configuration);
    return dir;
}

// The shipped configuration: current page as Unicode text to the clipboard, page granularity.
std::string shipped_configuration()
{
    return slurp(std::string(KIV_PLUGIN_DIR) + "/Zarvek KIV/Reflowable text.kivoptions");
}

// The words of the Text elements of a KIVML text's page contents, read by Python's XML parser; "!"
// and the parser's message when the text is not well formed XML.
std::vector<std::string> kivml_words(const std::string &kivml)
{
    std::string dir = temp_dir("kivdialogs");
    spill(dir + "/copy.kivml", kivml);
    spill(dir + "/words.py", "import sys, xml.etree.ElementTree as ET\n"
                             "try:\n"
                             "    root = ET.parse(sys.argv[1]).getroot()\n"
                             "except ET.ParseError as e:\n"
                             "    print('!', e); sys.exit(0)\n"
                             "name = lambda e: e.tag.split('}')[-1]\n"
                             "for c in root.iter():\n"
                             "    if name(c) != 'Content': continue\n"
                             "    for t in c.iter():\n"
                             "        if name(t) == 'Text' and t.text: print(t.text)\n");
    std::vector<std::string> words =
        words_of(output_of("/usr/bin/python3 '" + dir + "/words.py' '" + dir + "/copy.kivml'"));
    sh("rm -rf '" + dir + "'");
    return words;
}

// The words kivprobe finds on page 1 of the columns fixture inside a box given as the drag
// rectangle (y down from the top of the 792-point page).
std::vector<std::string> probe_words(int x0, int y0, int x1, int y1)
{
    char box[160];
    std::snprintf(box, sizeof box, "includebox={{%d %d %d %d}}", x0, 792 - y1, x1, 792 - y0);
    return words_of(output_of(std::string("'") + KIV_BUILD_DIR + "/tools/kivprobe' text '" +
                              kColumns + "' --pages 1-1 --granularity word --pageopt '" + box +
                              "'"));
}

struct Language {
    const char *code;
    const char *configurationTitle;
    const char *cannotWrite; // the start of the alert of a file that cannot be written
    const char *loadTitle, *saveTitle, *folderTitle; // of the file dialogs
    const char *noFolder;      // the alert of OK with a folder destination and no folder
    const char *optionsButton; // a label of the configuration dialog
};
const Language kLanguages[] = {
    {"ENU", "KIV Configuration", "File ", "Configuration", "Save Configuration", "Destination",
     "Please choose a valid destination name", "Advanced KIV Options..."},
    {"DEU", "KIV-Konfiguration", "Konnte Datei ", "Konfiguration", "Konfiguration speichern",
     "Ziel", "Bitte geben Sie einen g\u00fcltigen Namen f\u00fcr die Ziel an.",
     "Erweiterte KIV-Optionen..."},
};

const std::string kDrag = "drag 60 72 310 160\n";

// ---- the configuration dialog changes the output ------------------------------------------------

// A drag over the left column, then Copy, three times: with the shipped configuration, after
// the dialog switched to KIVML and was cancelled, and after the same switch with OK.
TEST(DialogsHost, ConfigurationOKChangesTheNextCopyAndCancelDoesNot)
{
    const std::vector<std::string> want = probe_words(60, 72, 310, 160);
    ASSERT_GE(want.size(), 6u);
    for (const Language &lang : kLanguages) {
        SCOPED_TRACE(lang.code);
        std::string plugins = plugins_folder(shipped_configuration());
        const std::string copy = kDrag + "menu Zrvk:KIV_Copy\nclipboard\n";
        HostRun r = run_host(lang.code, plugins,
                             "open " + kColumns + "\nmenu Zrvk:KIV_Tool\n" + copy +
                                 "answer-dialog DLG_DIALOG_CONFIGURATION IDC_RADIO_XML=1 cancel\n"
                                 "menu Zrvk:KIV_Options\n" +
                                 copy +
                                 "answer-dialog DLG_DIALOG_CONFIGURATION IDC_RADIO_XML=1 ok\n"
                                 "menu Zrvk:KIV_Options\n" +
                                 copy + "quit\n");
        sh("rm -rf '" + plugins + "'");
        ASSERT_EQ(r.status, 0) << r.all();
        // the real dialog, titled in the language, answered twice
        std::vector<std::string> shown = r.with_prefix("dialog DLG_DIALOG_CONFIGURATION ");
        ASSERT_EQ(shown.size(), 2u) << r.all();
        // its labels in the language, as shown
        std::vector<std::string> texts =
            r.with_prefix(std::string("window-texts \"") + lang.configurationTitle + "\" ");
        ASSERT_EQ(texts.size(), 2u) << r.all();
        EXPECT_NE(texts[0].find(std::string(" \"") + lang.optionsButton + "\""), std::string::npos)
            << texts[0];
        for (const std::string &l : shown)
            EXPECT_EQ(l.find(std::string("\"") + lang.configurationTitle + "\" -> IDC_RADIO_XML=1"),
                      std::string("dialog DLG_DIALOG_CONFIGURATION ").size())
                << l;
        ASSERT_EQ(r.clips.size(), 3u) << r.all();
        // page text before, and still after Cancel
        for (int i : {0, 1}) {
            EXPECT_EQ(r.clips[i].flavour, "utxt") << i;
            EXPECT_EQ(words_of(r.clips[i].text), want) << i << "\n" << r.all();
        }
        // KIVML after OK: UTF-8 text, well formed, the same words
        const Clip &k = r.clips[2];
        EXPECT_EQ(k.flavour, "TEXT") << r.all();
        EXPECT_EQ(static_cast<long>(k.text.size()), k.bytes) << "no zero byte after the KIVML";
        EXPECT_EQ(k.text.rfind("<?xml", 0), 0u) << k.text.substr(0, 200);
        EXPECT_EQ(kivml_words(k.text), want) << k.text;
    }
}

// OK without a change leaves the configuration as it was: the copy after it is the copy before,
// byte for byte. The shipped file names no document style; a style the dialog wrote on its own
// would move this page's words, as choosing one in the dialog does.
TEST(DialogsHost, ConfigurationOKWithoutChangeKeepsTheCopy)
{
    const std::string pdf = std::string(KIV_FIXTURE_DIR) + "/tables/tex_columns3.pdf";
    const std::string probe = std::string("'") + KIV_BUILD_DIR + "/tools/kivprobe' text '" + pdf;
    ASSERT_NE(output_of(probe + "'"), output_of(probe + "' --pageopt docstyle=generic"))
        << "the fixture no longer tells the document styles apart";
    for (const Language &lang : kLanguages) {
        SCOPED_TRACE(lang.code);
        std::string plugins = plugins_folder(shipped_configuration());
        const std::string copy = "menu Zrvk:KIV_SelectAllDoc_Content\nclipboard\n";
        HostRun r = run_host(lang.code, plugins,
                             "open " + pdf + "\n" + copy +
                                 "answer-dialog DLG_DIALOG_CONFIGURATION ok\n"
                                 "menu Zrvk:KIV_Options\n" +
                                 copy +
                                 "answer-dialog DLG_DIALOG_CONFIGURATION "
                                 "IDC_COMBO_DOCSTYLE=generic ok\nmenu Zrvk:KIV_Options\n" +
                                 copy + "quit\n");
        sh("rm -rf '" + plugins + "'");
        ASSERT_EQ(r.status, 0) << r.all();
        ASSERT_EQ(r.with_prefix("dialog DLG_DIALOG_CONFIGURATION ").size(), 2u) << r.all();
        ASSERT_EQ(r.clips.size(), 3u) << r.all();
        EXPECT_GT(r.clips[0].bytes, 100);
        EXPECT_EQ(r.clips[1].flavour, r.clips[0].flavour);
        EXPECT_EQ(r.clips[1].bytes, r.clips[0].bytes);
        EXPECT_EQ(r.clips[1].text, r.clips[0].text);
        // the style chosen in the dialog is the one the copy is made with
        EXPECT_NE(r.clips[2].text, r.clips[0].text);
    }
}

// A folder destination: OK without a folder is refused with the note and changes nothing; a
// folder chosen with Browse... takes the next copy of all pages as a KIVML file.
TEST(DialogsHost, FolderDestinationChosenThroughBrowse)
{
    const std::string pages = "Page one alpha second line Page two beta Page three gamma";
    for (const Language &lang : kLanguages) {
        SCOPED_TRACE(lang.code);
        const std::string out = temp_dir("kivdialogs");
        const std::string plugins = plugins_folder(shipped_configuration());
        const std::string copyAll = "menu Zrvk:KIV_SelectAllDoc_Content\nclipboard\n";
        HostRun r = run_host(lang.code, plugins,
                             "open " + kThree +
                                 "\nanswer-dialog DLG_DIALOG_CONFIGURATION IDC_RADIO_XML=1 "
                                 "IDC_RADIO_EXT_FILE=1 ok\nmenu Zrvk:KIV_Options\n" +
                                 copyAll +
                                 "answer-dialog DLG_DIALOG_CONFIGURATION IDC_RADIO_XML=1 "
                                 "IDC_RADIO_EXT_FILE=1 IDC_BUTTON_BROWSE_EXT_FILE=click ok\n"
                                 "answer-file " +
                                 out + "\nmenu Zrvk:KIV_Options\n" + copyAll + "quit\n");
        ASSERT_EQ(r.status, 0) << r.all();
        EXPECT_EQ(r.count_prefix(std::string("alert icon=3 \"") + lang.noFolder + "\""), 1)
            << r.all();
        EXPECT_EQ(r.count_prefix(std::string("file-dialog folder \"") + lang.folderTitle + "\""), 1)
            << r.all();
        ASSERT_EQ(r.clips.size(), 2u) << r.all();
        // refused: still page text to the clipboard
        EXPECT_EQ(r.clips[0].flavour, "utxt");
        EXPECT_EQ(words_of(r.clips[0].text), words_of(pages));
        // then KIVML into the folder, the clipboard left alone
        EXPECT_EQ(r.clips[1].text, r.clips[0].text);
        std::vector<std::string> files;
        for (const auto &e : fs::directory_iterator(out))
            files.push_back(e.path().filename().string());
        ASSERT_EQ(files.size(), 1u) << r.all();
        EXPECT_EQ(files[0], "three.pdf.kivml");
        EXPECT_EQ(kivml_words(slurp(out + "/" + files[0])), words_of(pages));
        sh("rm -rf '" + out + "' '" + plugins + "'");
    }
}

// ---- Save and Load
// --------------------------------------------------------------------------------

// The settings the saves below carry: all pages, KIVML, line granularity, the papers style.
const std::string kSettings = "IDC_RADIO_SOURCE_ALL_PAGES=1 IDC_RADIO_XML=1 "
                              "IDC_COMBO_GRANULARITY=line IDC_COMBO_DOCSTYLE=papers ";

// The lines of a text without their leading and trailing blanks.
std::vector<std::string> trimmed_lines(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        std::size_t b = l.find_first_not_of(' '), e = l.find_last_not_of(' ');
        v.push_back(b == std::string::npos ? std::string() : l.substr(b, e - b + 1));
    }
    return v;
}

// The granularity attribute of each page's content in a KIVML text.
std::vector<std::string> granularities(const std::string &kivml)
{
    std::vector<std::string> v;
    const std::string key = "<Content granularity=\"";
    for (std::size_t at = kivml.find(key); at != std::string::npos; at = kivml.find(key, at + 1)) {
        std::size_t start = at + key.size();
        v.push_back(kivml.substr(start, kivml.find('"', start) - start));
    }
    return v;
}

// Save writes the dialog's settings (and Cancel keeps them out of the session); Load in a new
// run's dialog, or the file as the plug-in's own configuration, gives them back: the file
// saved again is the same byte for byte, and the next copy follows the loaded settings.
TEST(DialogsHost, SavedConfigurationLoadsBackToTheSameSettings)
{
    for (const Language &lang : kLanguages) {
        SCOPED_TRACE(lang.code);
        const std::string dir = temp_dir("kivdialogs");
        const std::string saved = dir + "/mine.kivoptions";
        const std::string plugins = plugins_folder(shipped_configuration());
        const std::string copyAll = "menu Zrvk:KIV_SelectAllDoc_Content\nclipboard\n";

        // 1. set the controls, Save, Cancel: the file holds them, the session does not
        HostRun a =
            run_host(lang.code, plugins,
                     "answer-dialog DLG_DIALOG_CONFIGURATION " + kSettings +
                         "IDC_BUTTON_CONFIG_SAVE=click cancel\nanswer-file " + saved + "\nopen " +
                         kThree + "\nmenu Zrvk:KIV_Options\n" + copyAll + "quit\n");
        ASSERT_EQ(a.status, 0) << a.all();
        EXPECT_EQ(a.count_prefix(std::string("file-dialog save \"") + lang.saveTitle + "\""), 1)
            << a.all();
        const std::string text = slurp(saved);
        for (const char *w : {"AllPageContent", "<Format>KIVML</Format>", "granularity line",
                              "docstyle=papers", "<Destination>Clipboard</Destination>"})
            EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
        EXPECT_EQ(sh("xmllint --noout '" + saved + "'"), 0) << text;
        ASSERT_EQ(a.clips.size(), 1u);
        EXPECT_EQ(a.clips[0].flavour, "utxt") << "Cancel kept the shipped configuration";

        // 2. a new run: Load, OK, copy; then Save again
        const std::string again = dir + "/again.kivoptions";
        HostRun b =
            run_host(lang.code, plugins,
                     "answer-dialog DLG_DIALOG_CONFIGURATION IDC_BUTTON_CONFIG_FILE=click ok\n"
                     "answer-file " +
                         saved + "\nopen " + kThree + "\nmenu Zrvk:KIV_Options\n" + copyAll +
                         "answer-dialog DLG_DIALOG_CONFIGURATION IDC_BUTTON_CONFIG_SAVE=click "
                         "cancel\nanswer-file " +
                         again + "\nmenu Zrvk:KIV_Options\nquit\n");
        ASSERT_EQ(b.status, 0) << b.all();
        EXPECT_EQ(b.count_prefix(std::string("file-dialog open \"") + lang.loadTitle + "\""), 1)
            << b.all();
        // the same file but for the blanks around the option lists, which the reader drops
        const std::string againText = slurp(again);
        EXPECT_EQ(trimmed_lines(againText), trimmed_lines(text)) << againText;

        // 3. the file written again as the plug-in's own configuration in a new run: copy, and
        // Save writes it byte for byte
        spill(plugins + "/Zarvek KIV/Reflowable text.kivoptions", againText);
        const std::string third = dir + "/third.kivoptions";
        HostRun c =
            run_host(lang.code, plugins,
                     "open " + kThree + "\n" + copyAll +
                         "answer-dialog DLG_DIALOG_CONFIGURATION IDC_BUTTON_CONFIG_SAVE=click "
                         "cancel\nanswer-file " +
                         third + "\nmenu Zrvk:KIV_Options\nquit\n");
        ASSERT_EQ(c.status, 0) << c.all();
        EXPECT_EQ(slurp(third), againText) << c.all();

        // the copies after loading: KIVML of all three pages at line granularity, alike
        ASSERT_EQ(b.clips.size(), 1u) << b.all();
        ASSERT_EQ(c.clips.size(), 1u) << c.all();
        for (const HostRun *run : {&b, &c}) {
            const Clip &k = run->clips[0];
            EXPECT_EQ(k.flavour, "TEXT") << run->all();
            EXPECT_EQ(granularities(k.text), std::vector<std::string>(3, "line")) << k.text;
            std::vector<std::string> w = kivml_words(k.text);
            EXPECT_EQ(w, words_of("Page one alpha second line Page two beta Page three gamma"))
                << k.text;
        }
        sh("rm -rf '" + dir + "' '" + plugins + "'");
    }
}

// Each kind of setting through Save, then Load and Save, then Load and Save once more: the
// second file is the first but for the blanks around the option lists, the third the second
// byte for byte.
TEST(DialogsHost, EverySettingSurvivesSaveAndLoad)
{
    const std::string dir = temp_dir("kivdialogs");
    const std::string plugins = plugins_folder(shipped_configuration());
    struct Case {
        const char *name;
        std::string controls;
        std::vector<std::string> expected; // texts the first file holds
    } cases[] = {
        {"xmp", "IDC_RADIO_SOURCE_DOC_XMP=1", {"Document_XMP"}},
        {"rectangle, quick copy",
         "IDC_RADIO_SOURCE_RECTANGLE=1 IDC_CHECK_SOURCE_QUICKCOPY=1",
         {"AreaContent, QuickCopy"}},
        {"append", "IDC_CHECK_APPEND=1", {"<Format>Unicode_text, Append</Format>"}},
        {"wordplus",
         "IDC_RADIO_XML=1 IDC_COMBO_GRANULARITY=wordplus",
         {"granularity word kivml={glyphdetails={all}}"}},
        {"image engine off",
         "IDC_CHECK_ENGINE_IMAGE=0 IDC_COMBO_DOCSTYLE=science",
         {"docstyle=science skipengines={image}"}},
        {"text engine off",
         "IDC_CHECK_ENGINE_TEXT=0 IDC_RADIO_IMAGES=1 IDC_RADIO_EXT_FILE=1 "
         "IDC_EDIT_EXT_FILE=" +
             dir + "/out\\sa&b",
         {"skipengines={text }", "<Format>Images</Format>",
          "<Destination>" + dir + "/out a&amp;b</Destination>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = dir + "/1.kivoptions", second = dir + "/2.kivoptions",
                          third = dir + "/3.kivoptions";
        HostRun a = run_host("ENU", plugins,
                             "answer-dialog DLG_DIALOG_CONFIGURATION " + c.controls +
                                 " IDC_BUTTON_CONFIG_SAVE=click cancel\nanswer-file " + first +
                                 "\nmenu Zrvk:KIV_Options\nquit\n");
        ASSERT_EQ(a.status, 0) << a.all();
        const std::string one = slurp(first);
        for (const std::string &w : c.expected)
            EXPECT_NE(one.find(w), std::string::npos) << w << "\n" << one;
        HostRun b = run_host("ENU", plugins,
                             "answer-dialog DLG_DIALOG_CONFIGURATION IDC_BUTTON_CONFIG_FILE=click "
                             "IDC_BUTTON_CONFIG_SAVE=click IDC_BUTTON_CONFIG_FILE=click "
                             "IDC_BUTTON_CONFIG_SAVE=click cancel\nanswer-file " +
                                 first + "\nanswer-file " + second + "\nanswer-file " + second +
                                 "\nanswer-file " + third + "\nmenu Zrvk:KIV_Options\nquit\n");
        ASSERT_EQ(b.status, 0) << b.all();
        EXPECT_EQ(b.count_prefix("file-dialog "), 4) << b.all();
        const std::string two = slurp(second);
        EXPECT_EQ(trimmed_lines(two), trimmed_lines(one)) << two;
        EXPECT_EQ(slurp(third), two);
        std::remove(first.c_str());
        std::remove(second.c_str());
        std::remove(third.c_str());
    }
    sh("rm -rf '" + dir + "' '" + plugins + "'");
}

// Save to a folder that does not exist says so, in the language, and writes nothing.
TEST(DialogsHost, SaveThatCannotWriteIsReported)
{
    for (const Language &lang : kLanguages) {
        SCOPED_TRACE(lang.code);
        const std::string dir = temp_dir("kivdialogs");
        const std::string target = dir + "/missing/mine.kivoptions";
        const std::string plugins = plugins_folder(shipped_configuration());
        HostRun r = run_host(lang.code, plugins,
                             "answer-dialog DLG_DIALOG_CONFIGURATION IDC_BUTTON_CONFIG_SAVE=click "
                             "cancel\nanswer-file " +
                                 target + "\nmenu Zrvk:KIV_Options\nquit\n");
        ASSERT_EQ(r.status, 0) << r.all();
        std::vector<std::string> alerts = r.with_prefix("alert ");
        ASSERT_EQ(alerts.size(), 1u) << r.all();
        EXPECT_EQ(alerts[0].find(std::string("alert icon=3 \"") + lang.cannotWrite + target), 0u)
            << alerts[0];
        EXPECT_FALSE(fs::exists(target));
        sh("rm -rf '" + dir + "' '" + plugins + "'");
    }
}

// A file that does not load (missing, or not XML) changes nothing: the next copy is the
// shipped configuration's, and Save writes the shipped settings.
TEST(DialogsHost, LoadOfAFileThatDoesNotLoadChangesNothing)
{
    const std::string dir = temp_dir("kivdialogs");
    spill(dir + "/notxml.kivoptions", slurp(kThree).substr(0, 300));
    const std::string plugins = plugins_folder(shipped_configuration());
    for (const char *name : {"missing.kivoptions", "notxml.kivoptions"}) {
        SCOPED_TRACE(name);
        const std::string after = dir + "/after.kivoptions";
        HostRun r = run_host(
            "ENU", plugins,
            "answer-dialog DLG_DIALOG_CONFIGURATION IDC_BUTTON_CONFIG_FILE=click ok\nanswer-file " +
                dir + "/" + name + "\nopen " + kThree +
                "\nmenu Zrvk:KIV_Options\nmenu Zrvk:KIV_SelectAllDoc_Content\nclipboard\n"
                "answer-dialog DLG_DIALOG_CONFIGURATION IDC_BUTTON_CONFIG_SAVE=click cancel\n"
                "answer-file " +
                after + "\nmenu Zrvk:KIV_Options\nquit\n");
        ASSERT_EQ(r.status, 0) << r.all();
        EXPECT_EQ(r.count_prefix("file-dialog open "), 1) << r.all();
        ASSERT_EQ(r.clips.size(), 1u) << r.all();
        EXPECT_EQ(r.clips[0].flavour, "utxt");
        EXPECT_EQ(words_of(r.clips[0].text),
                  words_of("Page one alpha second line Page two beta Page three gamma"));
        const std::string text = slurp(after);
        for (const char *w : {"PageContent", "<Format>Unicode_text</Format>", "granularity page",
                              "<Destination>Clipboard</Destination>"})
            EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
    }
    sh("rm -rf '" + dir + "' '" + plugins + "'");
}

// ---- About

// The About item shows the box with the engine's version as the engine itself tells it (zolt's
// "version", asked through kivprobe) and the plug-in's own version, in the language.
TEST(DialogsHost, AboutShowsTheEnginesVersion)
{
    const std::string said = output_of(std::string("'") + KIV_BUILD_DIR +
                                       "/tools/kivprobe' zolt '" + kThree + "' version");
    ASSERT_EQ(said.rfind("string ", 0), 0u) << said;
    std::string version = said.substr(7);
    while (!version.empty() && (version.back() == '\n' || version.back() == ' '))
        version.pop_back();
    ASSERT_FALSE(version.empty());
    const struct {
        const char *code, *title, *based;
    } about[] = {
        {"ENU", "About Zarvek KIV plugin", "Based on Zarvek KIV "},
        {"DEU", "Zarvek KIV", "auf Basis von Zarvek KIV "},
    };
    const std::string plugins = plugins_folder(shipped_configuration());
    for (const auto &lang : about) {
        SCOPED_TRACE(lang.code);
        HostRun r =
            run_host(lang.code, plugins, "answer-dialog ABOUT_BOX ok\nmenu Zrvk:KIV_about\nquit\n");
        ASSERT_EQ(r.status, 0) << r.all();
        EXPECT_EQ(r.count_prefix(std::string("dialog ABOUT_BOX \"") + lang.title + "\" -> ok"), 1)
            << r.all();
        std::vector<std::string> shown =
            r.with_prefix(std::string("window-texts \"") + lang.title + "\" ");
        ASSERT_EQ(shown.size(), 1u) << r.all();
        EXPECT_NE(shown[0].find(" \"" + std::string(lang.based) + version + "\""),
                  std::string::npos)
            << shown[0];
        EXPECT_NE(shown[0].find(" \"Version 4.3\""), std::string::npos) << shown[0];
    }
    sh("rm -rf '" + plugins + "'");
}

} // namespace
