// The plug-in's settings: the configuration (mode bits, document style, granularity, destination
// folder and file), the four engine option lists, and the ".kivoptions" file they load from and
// are saved to.
#ifndef KIVPLUGIN_CONFIG_H
#define KIVPLUGIN_CONFIG_H

#include "optlist.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivplugin
{

enum KivConfigMode : std::uint32_t {
    kModeUnicodeText = 0x1,
    kModeKIVML = 0x2,
    kModeImages = 0x4,
    kModeAppend = 0x10,
    kModeQuickCopy = 0x20,
    kModeTextEngine = 0x40,
    kModeImageEngine = 0x80,
    kModePageContent = 0x100,
    kModeAllPageContent = 0x200,
    kModeAreaContent = 0x400,
    kModeDocumentXMP = 0x1000,
    kModeClipboard = 0x10000,
    kModeExternalFile = 0x20000,
    kModeImageOnClick = 0x100000,
    kModeTopDownInput = 0x200000,
    kModeTopDownOutput = 0x400000,
};
inline constexpr std::uint32_t kDefaultModes = 0x1101C1;
inline constexpr int kDefaultDocStyle = kDocStyleGeneric;
inline constexpr int kDefaultGranularity = kGranPage;

// The UI strings that show how an output file of each source or format is named.
enum KivNamingString : int {
    kNamingXMP = 92,
    kNamingText = 93,
    kNamingKIVML = 94,
    kNamingImages = 95,
};

// What the settings need from the host and the service object. The defaults go through
// `Service` and the host tables; tests put their own functions in.
struct ConfigHooks {
    std::function<std::string()> defaultConfigurationPath;
    std::function<std::string(const std::string &)> posixPath;
    std::function<std::string()> documentsFolder;
    std::function<std::string(int)> delimiter; // 1 the folder delimiter, 2 the POSIX one
    StringLookup strings;
    // The file name of the front document's PDF file; none without a front document or on a
    // host error.
    std::function<std::optional<std::string>()> frontDocumentFileName;
    // The host's own text of the host path made from a UTF-8 path; none on a host error.
    std::function<std::optional<std::string>(const std::string &)> hostPathString;
    std::function<int()> hostMajorVersion;
    // The session's resource folder path (CMap resources), empty when the host gives none.
    std::function<std::string()> resourcePath;
    std::function<void(const std::string &)> alertNote;
    // The host's save dialog started with a file name: the path chosen, none when cancelled.
    std::function<std::optional<std::string>(const std::string &)> askSaveFile;
};
ConfigHooks &ConfigServices();
ConfigHooks DefaultConfigHooks();

// True when keyword occurs in text with neither a letter, a digit nor an underscore directly
// before or after it.
bool ContainsKeyword(std::string_view text, std::string_view keyword);

class CKivConfiguration
{
  public:
    CKivConfiguration();
    CKivConfiguration(const CKivConfiguration &other) = default;
    CKivConfiguration &operator=(const CKivConfiguration &other) = default;
    void CopyConfiguration(const CKivConfiguration *other);

    void SetDefaultConfiguration();
    void Reset();

    bool HasMode(std::uint32_t bits) const { return (modes_ & bits) == bits; }
    bool HasEnabledMode(std::uint32_t bits) const
    {
        return HasMode(bits) && (enabledModes_ & bits) == bits;
    }
    void AddMode(std::uint32_t bits) { modes_ |= bits; }
    void ExcludeMode(std::uint32_t bits) { modes_ &= ~bits; }
    void AddEnableMode(std::uint32_t bits) { enabledModes_ |= bits; }
    void ResetEnableMode() { enabledModes_ = 0; }
    std::uint32_t Modes() const { return modes_; }
    std::uint32_t EnabledModes() const { return enabledModes_; }

    int SetMode(std::string_view name, std::string_view text, std::uint32_t bit);
    // 1 Source_Data, 2 Format, 3 the page option list, 4 Destination.
    void SetPreference(int preferencesMode, std::string_view text);

    void ExternalFolder(const std::string &folder);
    const std::string &ExternalFolder() const { return externalFolder_; }
    void SetExternalFile();
    // The file an output goes to: in the destination folder, or, without one, the file the
    // user names in the save dialog (AskExternalFile); empty when there is none.
    std::string GetExternalFile();
    // The file the user names in the save dialog, started with the output file's name; asked
    // once for each name (until SetExternalFile), empty when cancelled. For output that has no
    // folder to go to, and for images when the destination is the clipboard.
    std::string AskExternalFile();
    // Whether the destination is a folder the user chose.
    bool FolderChosen() const;
    // The output file's name: the front document's file name and the extension of the format.
    std::optional<std::string> OutputFileName() const;

    void ConfigurationFile(const std::string &path) { configurationFile_ = path; }
    const std::string &ConfigurationFile() const { return configurationFile_; }
    void DocStyleID(int id) { docStyleID_ = id; }
    int DocStyleID() const { return docStyleID_; }
    void GranularityID(int id) { granularityID_ = id; }
    int GranularityID() const { return granularityID_; }

  private:
    std::string externalFolder_, externalFile_, configurationFile_;
    std::string askedFile_, askedPath_; // the save dialog's starting name and its answer
    std::uint32_t modes_ = 0, enabledModes_ = 0;
    int docStyleID_ = kDefaultDocStyle;
    int granularityID_ = kDefaultGranularity;
};

// One named option with its value (UTF-8) and its named sub-options.
struct CKivOption {
    CKivOption(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    CKivOption(const CKivOption &other);
    std::string name;
    std::string value;
    std::map<std::string, std::unique_ptr<CKivOption>> subOptions;
};

class CKivOptionsList
{
  public:
    CKivOptionsList() = default;
    CKivOptionsList(const CKivOptionsList &other);
    CKivOptionsList &operator=(const CKivOptionsList &) = delete;

    void SetOptionList(std::string_view text);
    void AppendOptionList(std::string_view text);
    const std::string &GetOptionList() const { return text_; }
    void SetDefault() { defaultText_ = text_; }
    const std::string &GetDefault() const { return defaultText_; }

    CKivOption *GetOption(const std::string &name) const;
    void AddOption(std::unique_ptr<CKivOption> option);
    void AddOption(const std::string &name, const std::string &text);
    void ClearOptionList() { options_.clear(); }
    void ResetOptions(const CKivOptionsList *other);

  private:
    std::string text_, defaultText_;
    std::map<std::string, std::unique_ptr<CKivOption>> options_;
};

class CKivOptionsCollection
{
  public:
    // Loads the default configuration file; without it the built-in defaults apply.
    CKivOptionsCollection();
    CKivOptionsCollection(const CKivOptionsCollection &other);
    CKivOptionsCollection &operator=(const CKivOptionsCollection &) = delete;
    void ResetOptions(const CKivOptionsCollection *other);

    // 0, or -1 when the file cannot be read or has no KIV section.
    int LoadConfiguration(const std::string &path);
    void Initialize();
    void AddSearchPath(const std::string &folders);
    void AddDefaultResourceSearchPath();
    bool DefaultResourcePathExists() const;
    // False when the file name cannot be held by an option list (nothing is changed then).
    // A "filename" the document options give inside "kivml" is dropped, with a note naming it
    // (once for each name).
    bool ConstructDocumentKIVMLOptions(std::string &optionList, const std::string &elements,
                                       const std::string &filename) const;

    int ActiveList() const { return activeList_; }
    void ActiveList(int n) { activeList_ = n; }
    bool Loaded() const { return loaded_ != 0; }
    CKivOptionsList *GeneralOptionsList() { return general_.get(); }
    CKivOptionsList *DocumentOptionsList() { return document_.get(); }
    CKivOptionsList *PageOptionsList() { return page_.get(); }
    CKivOptionsList *ImageOptionsList() { return image_.get(); }
    CKivConfiguration *Configuration() { return configuration_.get(); }
    const CKivOptionsList *GeneralOptionsList() const { return general_.get(); }
    const CKivOptionsList *DocumentOptionsList() const { return document_.get(); }
    const CKivOptionsList *PageOptionsList() const { return page_.get(); }
    const CKivOptionsList *ImageOptionsList() const { return image_.get(); }
    const CKivConfiguration *Configuration() const { return configuration_.get(); }

  private:
    std::int16_t loaded_ = 0;
    int activeList_ = 0;
    std::unique_ptr<CKivOptionsList> general_, document_, page_, image_;
    std::unique_ptr<CKivConfiguration> configuration_;
    mutable std::string alertedKivmlFile_; // the KIVML file name of the options last noted
};

// A document option list without its "kivml" option: the KIVML of the plug-in's documents is
// written where the plug-in chooses, never by the document the viewer's page shows.
std::string WithoutKivmlOption(std::string list);

// The Preferences texts of a configuration file as the configuration's modes give them:
// source and format keywords joined by ", ", and "Clipboard" or the folder as destination.
struct PreferenceTexts {
    std::string source, format, destination;
};
PreferenceTexts PreferencesFromConfiguration(const CKivConfiguration &configuration);

// The whole configuration file, byte for byte.
std::string ConfigurationFileText(const PreferenceTexts &prefs,
                                  const CKivOptionsCollection &collection);
// Writes the file at a POSIX path; 0, or -1 when it cannot be created or written whole.
int WriteConfigurationFile(const std::string &posixPath, const PreferenceTexts &prefs,
                           const CKivOptionsCollection &collection);
// Writes the file and, when that fails, shows the alert "File %s cannot be opened for writing".
int SaveConfigurationFile(const std::string &posixPath, const PreferenceTexts &prefs,
                          const CKivOptionsCollection &collection);

// The CMap folder inside the host's resource folder, joined with the platform's separator.
std::string CMapResourcePath(const std::string &resourceFolder);

} // namespace kivplugin

#endif
