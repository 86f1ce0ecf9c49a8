// The plug-in's small services: UI strings, language, host paths, option-list text, alerts,
// menus, modal dialogs, clipboard, matrices, find-text escapes; and the progress bar.
#ifndef KIVPLUGIN_SERVICE_H
#define KIVPLUGIN_SERVICE_H

#include "geom.h"
#include "host.h"
#include "optlist.h"
#include "ui_strings.h"

#include <cstdint>
#include <map>
#include <string>

class wxDialog;
class wxWindow;
class wxString;

namespace kivplugin
{

// Printf-style formatting into a string of the needed length.
std::string FormatText(const char *format, ...) __attribute__((format(printf, 1, 2)));

class CService
{
  public:
    CService();
    ~CService();
    CService(const CService &) = delete;
    CService &operator=(const CService &) = delete;

    // strings and language
    const char *GetStringByID(int id);
    wxString GetwxStringByID(int id);
    std::string GetUTF8StringByID(int id);
    void PreloadResourceStrings();
    bool StringsPreloaded() const { return preloaded_; }
    // The string table of the host's language, without the dialog resources.
    void ChooseLanguage();
    void CatchLanguage();
    const UIString *ChosenTable() const { return table_; }
    const std::string &LanguageCode() const { return language_; }
    int LanguageOffset() const { return languageOffset_; }
    const char *GetGranularityName(int g, bool singular);
    static bool IsSingular(int n) { return n == 1; }
    std::string GetRequiredAcrobatVersionMessage();

    // alerts
    void AlertNoteASText(const std::string &text);
    bool AlertConfirmASText(const std::string &text);
    bool ExceptionAlert(const char *tag, const kh::HostError &error);

    // menus
    kh::Menu MenuNew(const char *title, const char *name, kh::ExtensionID ext);
    kh::MenuItem MenuItemNew(const char *title, const char *name, kh::Menu submenu, bool flag,
                             char shortcut, int flags, const void *icon, kh::ExtensionID ext);

    void CleanClipboard();

    // dialogs: the one place where modal dialogs run
    int InvokeModalDialog(wxDialog *dialog, const char *resourceName);
    void SetDialogIcon(wxDialog *) {}

    // paths
    std::string GetPluginRootPath();
    std::string GetPluginPath();
    std::string GetMyDocFolderPath()
    {
        GetPluginRootPath();
        return docPath_;
    }
    kh::FileSys GetDefFileSys() const { return fileSys_; }
    std::string GetDefaultConfiguratuionPath();
    std::string GetTempFilePath(const std::string &name);
    std::string GetASPathString(kh::Path path);
    std::string GetDocumentPath(kh::AVDoc doc);
    kh::Path ASPathFromUTF8(const std::string &text);
    std::string GetPOSIXPath(kh::Path path);
    std::string GetPOSIXPath(const std::string &text);
    void SplitPath(const std::string &path, std::string &folder, std::string &file);
    std::string GetDelimeter(int kind);
    static std::string ReplaceDelimeters(std::string text, char from, char to);
    int CopyFile(const std::string &source, const std::string &destination);

    // option lists
    int GetGranularityFromOptionList(const std::string &l)
    {
        return kivplugin::GetGranularityFromOptionList(l);
    }
    void AddGranularityToOptionList(int g, std::string &l)
    {
        kivplugin::AddGranularityToOptionList(g, l);
    }
    int GetDocStyleFromOptionList(const std::string &l);
    int DocStyleInForce(const std::string &l);
    void AddDocStyleToOptionList(KivDocstyle d, std::string &l);

    // geometry
    static void SetRGBColorRec(kh::Color *rec, double r, double g, double b)
    {
        if (rec != nullptr)
            *rec = {1, {r, g, b, 0}};
    }

    // find text
    std::size_t KIVCharFromASText(kh::Text text, void **out, int format);
    std::string UTF8FromASText(kh::Text text);

  private:
    kh::FileSys fileSys_ = nullptr;
    kh::Path pluginsFolder_ = nullptr;
    kh::Path docsFolder_ = nullptr;
    std::string rootPath_, pluginPath_, docPath_;
    int languageOffset_ = 0;
    std::string folderDelimiter_, posixDelimiter_;
    std::map<std::int32_t, std::string> cache_;
    const UIString *table_ = englResources;
    std::string language_ = "ENU";
    bool preloaded_ = false;
};

extern CService Service;

class CProgressBar
{
  public:
    CProgressBar();
    ~CProgressBar();
    void BeginOperation(const char *text, int script);
    void SetInfo(const char *text, int script);
    void Duration(std::int32_t n);
    void CurrValue(std::int32_t n);
    void EndOperation();
    bool IsActive() const { return active_; }

  private:
    bool active_ = false;
    void *clientData_ = nullptr;
    const kh::ProgressMonitor *monitor_ = nullptr;
    std::string text_;
};
extern CProgressBar *pProgressBar;

// The progress bar of one pass, begun with the scope and ended with it. While it runs it is
// pProgressBar, the bar that an exception alert's Cancel ends; an ended bar stops the pass.
class CProgressPass
{
  public:
    CProgressPass(const char *title, int duration);
    ~CProgressPass();
    CProgressPass(const CProgressPass &) = delete;
    CProgressPass &operator=(const CProgressPass &) = delete;

    // The step's text and value; a host error there goes to the exception alert.
    void Step(const std::string &info, int value);
    // The person cancelled, or ended the pass from an exception alert.
    bool Stopped();

  private:
    // the bar before, put back last whatever happens while the pass begins
    struct Current {
        CProgressBar *outer = pProgressBar;
        explicit Current(CProgressBar *bar) { pProgressBar = bar; }
        ~Current() { pProgressBar = outer; }
        Current(const Current &) = delete;
        Current &operator=(const Current &) = delete;
    };
    CProgressBar bar_;
    Current current_{&bar_};
};

// Fills a dialog as the host's answer says: "CONTROL=VALUE" lines set controls by name and send
// their events ("click" presses a button); true when the last line is "ok".
bool ApplyDialogAnswer(wxDialog *dialog, const std::string &answer);

// The hidden frame, parent of every dialog; none before the toolkit started.
wxWindow *GetMainFrame();

// Loads the dialog resources of a language code ("ENU", "JPN" English, "DEU" German).
void InitXmlResource(const std::string &code);

} // namespace kivplugin

#endif
