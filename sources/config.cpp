// The plug-in's settings and their configuration file.
#include "config.h"

#include "dlg_files.h"
#include "helpers.h"
#include "host.h"
#include "hostcall.h"
#include "service.h"
#include "session.h"
#include "xmltree.h"

#include <cstdio>
#include <utility>

namespace kivplugin
{

// ---- host and service hooks ---------------------------------------------------------------------

ConfigHooks DefaultConfigHooks()
{
    ConfigHooks h;
    // Without a host this answers an empty path, which LoadConfiguration() turns into -1, so a new
    // collection falls back to Initialize().
    h.defaultConfigurationPath = []() {
        return gHost.asx != nullptr ? Service.GetDefaultConfiguratuionPath() : std::string();
    };
    // With no host to convert it, the path goes back unchanged, so callers can use the result
    // either way.
    h.posixPath = [](const std::string &p) {
        return gHost.asx != nullptr ? Service.GetPOSIXPath(p) : p;
    };
    h.documentsFolder = []() {
        return gHost.asx != nullptr ? Service.GetMyDocFolderPath() : std::string();
    };
    h.delimiter = [](int kind) { return Service.GetDelimeter(kind); };
    h.strings = [](int id) { return Service.GetStringByID(id); };
    // No host, no front document, a document without a path and a path without a file part all end
    // as nullopt. OutputFileName() passes that on, and then no output file is named or asked for.
    h.frontDocumentFileName = []() -> std::optional<std::string> {
        if (gHost.av == nullptr)
            return std::nullopt;
        // splitting the path asks the host too
        return HostCallOr<std::optional<std::string>>(
            std::nullopt, []() -> std::optional<std::string> {
                kh::AVDoc doc = FrontAVDoc();
                if (doc == nullptr)
                    return std::nullopt;
                std::string path = Service.GetDocumentPath(doc);
                if (path.empty())
                    return std::nullopt;
                std::string folder, file;
                Service.SplitPath(path, folder, file);
                if (file.empty())
                    return std::nullopt;
                return file;
            });
    };
    // Round trip through the host's path object: UTF-8 in, the host's own spelling out. The string
    // has to be taken before path_release(), since the path object is gone afterwards. A path the
    // host cannot form gives nullopt, and SetExternalFile() then leaves its result empty.
    h.hostPathString = [](const std::string &path) -> std::optional<std::string> {
        if (gHost.asx == nullptr)
            return std::nullopt;
        return HostCallOr<std::optional<std::string>>(
            std::nullopt, [&]() -> std::optional<std::string> {
                kh::Path p = Service.ASPathFromUTF8(path);
                if (p == nullptr)
                    return std::nullopt;
                std::string s = Service.GetASPathString(p);
                gHost.asx->path_release(Service.GetDefFileSys(), p);
                return s;
            });
    };
    h.hostMajorVersion = []() { return static_cast<int>(nAdobeMajorVersion); };
    // the session sets its resource folder when it starts
    h.resourcePath = []() {
        // Looked up at call time, not when the hooks are built, because the session may not exist
        // yet at that point. An empty answer makes AddDefaultResourceSearchPath() do nothing.
        return Session != nullptr ? Session->GetDefaultResourcePath() : std::string();
    };
    h.alertNote = [](const std::string &text) {
        if (gHost.av != nullptr)
            Service.AlertNoteASText(text);
    };
    // nullopt stands for both "no host" and "dialog not confirmed"; AskExternalFile() treats the
    // two alike and keeps no path.
    h.askSaveFile = [](const std::string &initial) -> std::optional<std::string> {
        if (gHost.av == nullptr)
            return std::nullopt;
        CFileOpenSaveDialog files(Service.GetUTF8StringByID(kUiDestination));
        std::string chosen;
        if (!files.ActivateSaveDialog(initial, chosen))
            return std::nullopt;
        return chosen;
    };
    return h;
}

// The table is built on the first call, so constructors that run early can use it. It is handed
// out by reference: a hook replaced by a caller is replaced for the whole program.
ConfigHooks &ConfigServices()
{
    static ConfigHooks hooks = DefaultConfigHooks();
    return hooks;
}

// Finds the keyword as a whole word, with case respected and letters, digits and underscore of
// ASCII counting as word characters. "PageContent" in "AllPageContent" is found at 3, but the
// character before it is "l", so it is rejected and the search goes on from 4. In "PageContent,
// QuickCopy" both words match, as the comma and the blank end a word.
bool ContainsKeyword(std::string_view text, std::string_view keyword)
{
    // find() reports an empty keyword at position 0, which would count as a match in an empty
    // text.
    if (keyword.empty())
        return false;
    auto word = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    for (std::size_t at = text.find(keyword); at != std::string_view::npos;
         at = text.find(keyword, at + 1)) {
        std::size_t after = at + keyword.size();
        if ((at == 0 || !word(text[at - 1])) && (after == text.size() || !word(text[after])))
            return true;
    }
    return false;
}

// ---- configuration ------------------------------------------------------------------------------

CKivConfiguration::CKivConfiguration() { SetDefaultConfiguration(); }

// Takes over every field at once, including the file names already built or asked for. Null and
// the object itself are ignored.
void CKivConfiguration::CopyConfiguration(const CKivConfiguration *other)
{
    if (other != nullptr && other != this)
        *this = *other;
}

void CKivConfiguration::SetDefaultConfiguration()
{
    // The default bits are added to what is there, not assigned, so bits set earlier stay on.
    // Clearing a group of bits is left to SetPreference().
    modes_ |= kDefaultModes;
    configurationFile_ = ConfigServices().defaultConfigurationPath();
    docStyleID_ = kDefaultDocStyle;
    granularityID_ = kDefaultGranularity;
}

// Restores the defaults and then drops all enabled bits; modes_ itself is not cleared, for the
// reason given in SetDefaultConfiguration(). The folder and the file names stay as they are.
void CKivConfiguration::Reset()
{
    SetDefaultConfiguration();
    enabledModes_ = 0;
}

// Sets the bit as present and as enabled when the word occurs in the text, and returns 1 so that
// the caller can count matches. A missing word clears nothing; SetPreference() has to exclude the
// group's bits beforehand.
int CKivConfiguration::SetMode(std::string_view name, std::string_view text, std::uint32_t bit)
{
    if (!ContainsKeyword(text, name))
        return 0;
    modes_ |= bit;
    enabledModes_ |= bit;
    return 1;
}

// Turns one section of the configuration file into mode bits: 1 is the source, 2 the format, 3 the
// page options, 4 the destination; other numbers change nothing. Groups 1, 2 and 4 first drop
// their own bits, so the text replaces the former choice instead of adding to it.
void CKivConfiguration::SetPreference(int preferencesMode, std::string_view text)
{
    struct Keyword {
        const char *name;
        std::uint32_t bit;
    };
    // Only the words of the group count for the fall-back: QuickCopy alone still means the
    // current page, while Append alone is taken as the format text.
    auto apply = [&](std::uint32_t clear, std::initializer_list<Keyword> words,
                     std::uint32_t fallback, std::uint32_t notCounted) {
        ExcludeMode(clear);
        int found = 0;
        // SetMode() stands first in the condition so that a word that is not counted still gets
        // its bit. With "QuickCopy" in group 1, the bit is set, found stays 0 and the page content
        // fall-back is added to it.
        for (const auto &w : words)
            if (SetMode(w.name, text, w.bit) != 0 && w.bit != notCounted)
                ++found;
        if (found == 0) {
            AddMode(fallback);
            AddEnableMode(fallback);
        }
    };
    switch (preferencesMode) {
    case 1:
        apply(kModeQuickCopy | kModePageContent | kModeAllPageContent | kModeAreaContent |
                  kModeDocumentXMP,
              {{"Document_XMP", kModeDocumentXMP},
               {"AllPageContent", kModeAllPageContent},
               {"PageContent", kModePageContent},
               {"AreaContent", kModeAreaContent},
               {"QuickCopy", kModeQuickCopy}},
              kModePageContent, kModeQuickCopy);
        break;
    case 2:
        // Passing 0 as the uncounted bit makes every word of this group count, so "Append" gives
        // found = 1 and no Unicode text bit is added.
        apply(kModeUnicodeText | kModeKIVML | kModeImages | kModeAppend,
              {{"KIVML", kModeKIVML},
               {"Images", kModeImages},
               {"Unicode_text", kModeUnicodeText},
               {"Append", kModeAppend}},
              kModeUnicodeText, 0);
        break;
    case 3: {
        // Granularity and docstyle are read only when the text names them; otherwise the current
        // values stay. Word granularity together with glyphdetails becomes kGranWordPlus, while
        // glyphdetails next to another granularity has no effect here.
        if (text.find("granularity") != std::string_view::npos) {
            int g = GetGranularityFromOptionList(text);
            if (g == kGranWord && text.find("glyphdetails") != std::string_view::npos)
                g = kGranWordPlus;
            granularityID_ = g;
        }
        if (text.find("docstyle") != std::string_view::npos)
            docStyleID_ = GetDocStyleFromOptionList(text, ConfigServices().strings);
        bool textSkipped = false, imageSkipped = false;
        GetSkipEnginesToOptionList(textSkipped, imageSkipped, text);
        // cleared too, so that a saved switch survives the defaults that loading sets first
        textSkipped ? ExcludeMode(kModeTextEngine) : AddMode(kModeTextEngine);
        imageSkipped ? ExcludeMode(kModeImageEngine) : AddMode(kModeImageEngine);
        break;
    }
    case 4:
        ExcludeMode(kModeClipboard | kModeExternalFile);
        // Whatever is not the word "Clipboard" is taken as a folder, so the text is used as it
        // stands and not searched for further keywords.
        if (SetMode("Clipboard", text, kModeClipboard) == 0) {
            AddMode(kModeExternalFile);
            AddEnableMode(kModeExternalFile);
            // an empty destination is no folder: the file is asked for when it is written
            if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
                externalFolder_.clear();
                externalFile_.clear();
            }
            ExternalFolder(std::string(text));
        }
        break;
    default:
        break;
    }
}

// Stores the output folder without its trailing delimiter. An empty argument keeps the folder and
// drops just the file name built from it. If delimiter(2) is "/", "/out/" is stored as "/out",
// while "/" stays because it is no longer than the delimiter. One delimiter at most is removed,
// and delimiter(1) is tried first.
void CKivConfiguration::ExternalFolder(const std::string &folder)
{
    if (folder.empty()) {
        externalFile_.clear(); // built again on next use
        return;
    }
    externalFolder_ = folder;
    const std::string d1 = ConfigServices().delimiter(1), d2 = ConfigServices().delimiter(2);
    auto endsWith = [this](const std::string &d) {
        return !d.empty() && externalFolder_.size() >= d.size() &&
               externalFolder_.compare(externalFolder_.size() - d.size(), d.size(), d) == 0;
    };
    // a trailing delimiter goes, except the one that is the whole folder (the root "/")
    if (endsWith(d1) && externalFolder_.size() > d1.size())
        externalFolder_.resize(externalFolder_.size() - d1.size());
    else if (endsWith(d2) && externalFolder_.size() > d2.size())
        externalFolder_.resize(externalFolder_.size() - d2.size());
}

// Derives the output name from the front document's name by appending, not replacing, a suffix.
// The order of the tests decides when several modes are set: XMP wins over KIVML, and KIVML over
// text. "a.pdf" with Unicode text alone becomes "a.pdf.txt"; as soon as images are included, and
// neither XMP nor KIVML is set, the name gets no suffix.
std::optional<std::string> CKivConfiguration::OutputFileName() const
{
    std::optional<std::string> name = ConfigServices().frontDocumentFileName();
    if (!name)
        return std::nullopt;
    std::string file = *name;
    if (HasMode(kModeDocumentXMP))
        file += ".xmp";
    else if (HasMode(kModeKIVML))
        file += ".kivml";
    else if (HasMode(kModeUnicodeText) && !HasMode(kModeImages))
        file += ".txt";
    return file;
}

// Builds the full output path from the folder and OutputFileName(). The old names, the asked one
// included, are dropped first, so each early return leaves externalFile_ empty and the next
// GetExternalFile() tries again.
void CKivConfiguration::SetExternalFile()
{
    ConfigHooks &h = ConfigServices();
    externalFile_.clear();
    askedFile_.clear();
    askedPath_.clear();
    // without a folder the file is asked for when it is needed (GetExternalFile)
    if (!FolderChosen())
        return;
    std::optional<std::string> name = OutputFileName();
    if (!name)
        return;
    const std::string &file = *name;
    // A folder in POSIX form is joined with a slash: a colon there would become part of the name.
    const std::string delimiter =
        externalFolder_.find('/') != std::string::npos ? h.delimiter(2) : h.delimiter(1);
    // The delimiter is added only if the folder does not end with it: "/out" and "a.pdf.txt" give
    // "/out/a.pdf.txt", and the root "/" gets no second slash.
    std::string path = externalFolder_;
    if (path.size() < delimiter.size() ||
        path.compare(path.size() - delimiter.size(), delimiter.size(), delimiter) != 0)
        path += delimiter;
    path += file;
    // For host versions above 9 the path is converted twice: before it is given to the host, and
    // again afterwards because hostPathString() answers in the host's own spelling.
    const bool posix = h.hostMajorVersion() > 9;
    if (posix)
        path = h.posixPath(path);
    std::optional<std::string> hostPath = h.hostPathString(path);
    if (!hostPath)
        return;
    externalFile_ = *hostPath;
    if (posix)
        externalFile_ = h.posixPath(externalFile_);
}

bool CKivConfiguration::FolderChosen() const { return !externalFolder_.empty(); }

// With a folder chosen, the name is built on first need and then returned as long as it is not
// empty, without another look at the front document; SetExternalFile() is what rebuilds it.
// Without a folder the user is asked. An empty result means that there is no file to write to.
std::string CKivConfiguration::GetExternalFile()
{
    if (FolderChosen()) {
        if (externalFile_.empty())
            SetExternalFile();
        return externalFile_;
    }
    return AskExternalFile();
}

// Asks for a file and remembers the answer together with the output name it was given for. After
// "a.pdf.txt" was answered, a second call with that name returns the path without a dialog; a
// change of format to KIVML makes the name "a.pdf.kivml" and asks anew. A cancelled dialog leaves
// askedPath_ empty, so the next call asks again.
std::string CKivConfiguration::AskExternalFile()
{
    // the user names the file, once for each output file name
    std::optional<std::string> name = OutputFileName();
    if (!name)
        return std::string();
    if (!askedPath_.empty() && askedFile_ == *name)
        return askedPath_;
    askedPath_.clear();
    askedFile_ = *name;
    ConfigHooks &h = ConfigServices();
    // The hook may be unset; the result is then empty, as after a cancelled dialog.
    if (h.askSaveFile) {
        std::optional<std::string> chosen = h.askSaveFile(*name);
        if (chosen)
            askedPath_ = *chosen;
    }
    return askedPath_;
}

// ---- option lists -------------------------------------------------------------------------------

CKivOption::CKivOption(const CKivOption &other) : name(other.name), value(other.value)
{
    // The map owns its sub-options through unique_ptr and cannot be copied as a whole, so each one
    // is cloned. make_unique calls this constructor again, which carries the copy down through all
    // levels.
    for (const auto &[k, v] : other.subOptions)
        subOptions.emplace(k, std::make_unique<CKivOption>(*v));
}

namespace
{

// Line breaks typed into a multi-line field reach the engine as blanks.
std::string blank_controls(std::string_view text)
{
    std::string s(text);
    // The cast matters where char is signed: the bytes of UTF-8 characters outside ASCII would be
    // negative there, count as below 0x20 and be blanked. Each control character becomes one
    // blank, so the length does not change.
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return s;
}

} // namespace

// A deep copy: the new list owns its own option objects, and changing a value in one list does not
// show in the other.
CKivOptionsList::CKivOptionsList(const CKivOptionsList &other)
    : text_(other.text_), defaultText_(other.defaultText_)
{
    for (const auto &[k, v] : other.options_)
        options_.emplace(k, std::make_unique<CKivOption>(*v));
}

// Replaces the current text and nothing else; the default text and the option objects are not
// touched.
void CKivOptionsList::SetOptionList(std::string_view text) { text_ = blank_controls(text); }

// The blank keeps the last option of the old text apart from the first new one: "a" followed by
// "b", a line break and "c" gives "a b c". It is added even to an empty text.
void CKivOptionsList::AppendOptionList(std::string_view text)
{
    text_ += ' ';
    text_ += blank_controls(text);
}

// The list keeps ownership. The pointer is null for an unknown name and must not be kept across an
// AddOption() of the same name, which destroys the old object.
CKivOption *CKivOptionsList::GetOption(const std::string &name) const
{
    auto it = options_.find(name);
    return it == options_.end() ? nullptr : it->second.get();
}

// Takes ownership of the option and files it under its own name; an option already there under
// that name is destroyed and replaced. Null is ignored, so every entry added here can be
// dereferenced without a check.
void CKivOptionsList::AddOption(std::unique_ptr<CKivOption> option)
{
    if (option == nullptr)
        return;
    std::string name = option->name;
    options_[name] = std::move(option);
}

void CKivOptionsList::AddOption(const std::string &name, const std::string &text)
{
    AddOption(std::make_unique<CKivOption>(name, text));
}

// Brings values over from another list without changing which options exist here. Options missing
// in the other list keep their value, options found only there are not added, and sub-options are
// left alone. Both texts are taken over whole.
void CKivOptionsList::ResetOptions(const CKivOptionsList *other)
{
    if (other == nullptr || other == this)
        return;
    for (auto &[k, v] : options_)
        if (const CKivOption *o = other->GetOption(k))
            v->value = o->value;
    text_ = other->text_;
    defaultText_ = other->defaultText_;
}

// ---- collection ---------------------------------------------------------------------------------

CKivOptionsCollection::CKivOptionsCollection()
    : general_(std::make_unique<CKivOptionsList>()), document_(std::make_unique<CKivOptionsList>()),
      page_(std::make_unique<CKivOptionsList>()), image_(std::make_unique<CKivOptionsList>()),
      configuration_(std::make_unique<CKivConfiguration>())
{
    // Any non-zero result, be it an empty path, a file that cannot be parsed or a missing KIV
    // section, leads to the built-in defaults. Preferences read before a late failure stay in
    // force, as Initialize() sets only the page options.
    if (LoadConfiguration(ConfigServices().defaultConfigurationPath()) != 0)
        Initialize();
}

// Clones the four lists and the configuration, so the copy can be edited, for instance, and later
// be given back through ResetOptions() or thrown away.
CKivOptionsCollection::CKivOptionsCollection(const CKivOptionsCollection &other)
    : loaded_(other.loaded_), activeList_(other.activeList_),
      general_(std::make_unique<CKivOptionsList>(*other.general_)),
      document_(std::make_unique<CKivOptionsList>(*other.document_)),
      page_(std::make_unique<CKivOptionsList>(*other.page_)),
      image_(std::make_unique<CKivOptionsList>(*other.image_)),
      configuration_(std::make_unique<CKivConfiguration>(*other.configuration_))
{
}

// Copies into the existing lists and configuration instead of replacing the objects, so pointers
// to them stay valid. loaded_ is not taken over.
void CKivOptionsCollection::ResetOptions(const CKivOptionsCollection *other)
{
    if (other == nullptr || other == this)
        return;
    activeList_ = other->activeList_;
    general_->ResetOptions(other->general_.get());
    document_->ResetOptions(other->document_.get());
    page_->ResetOptions(other->page_.get());
    image_->ResetOptions(other->image_.get());
    configuration_->CopyConfiguration(other->configuration_.get());
}

// Sets the fall-back page options once. After a successful load or an earlier call loaded_ is 1
// and nothing happens, so loaded options are not overwritten.
void CKivOptionsCollection::Initialize()
{
    if (loaded_ != 0)
        return;
    loaded_ = 1;
    page_->SetOptionList(" granularity word");
    page_->SetDefault();
}

// Reads the configuration file into the preferences and the option lists; 0 means success, -1 an
// empty path, no reader or no KIV section, and other values come from the parser. The reader keeps
// a current position that found() moves, so the order of the lookups has to follow the nesting
// that ConfigurationFileText() writes.
int CKivOptionsCollection::LoadConfiguration(const std::string &path)
{
    if (path.empty())
        return -1;
    // The deleter frees the reader on each of the returns below.
    std::unique_ptr<expat_parser_s, void (*)(expat_parser_s *)> reader(PRS_new(), PRS_delete);
    if (reader == nullptr)
        return -1;
    ConfigHooks &h = ConfigServices();
    int r = PRS_parse_XML_file(reader.get(), h.posixPath(path));
    if (r != 0)
        return r;
    expat_parser_s *p = reader.get();
    auto found = [p](std::string_view tags) { return !PRS_goto_tag(p, tags).empty(); };

    found("<TOP>");
    if (found("<KIV_Plugin><Configuration><Preferences>")) {
        // The defaults come first, so a section the file lacks leaves its group at them. Without a
        // Preferences section the configuration is not reset at all.
        configuration_->Reset();
        if (found("<Source_Data>"))
            configuration_->SetPreference(1, PRS_get_tag_optionlist(p));
        if (found("<PARENT><Output><Format>"))
            configuration_->SetPreference(2, PRS_get_tag_optionlist(p));
        // Destination is a sibling of Format inside Output, hence the step to the parent. If it is
        // missing, the documents folder is set, but the mode bits for the destination are left
        // alone.
        if (found("<PARENT><Destination>"))
            configuration_->SetPreference(4, PRS_get_tag_optionlist(p));
        else
            configuration_->ExternalFolder(h.documentsFolder());
    }
    // The preferences lookups have left the position deep in the file, so it goes back to the top.
    // Preferences are optional, but the KIV section is required; loaded_ is set only once it has
    // been found.
    found("<TOP>");
    if (!found("<KIV_Plugin><Configuration><KIV>"))
        return -1;
    loaded_ = 1;
    auto take = [p](CKivOptionsList &list) {
        list.ClearOptionList();
        list.SetOptionList(PRS_get_tag_optionlist(p));
        list.SetDefault();
    };
    // The other three sections are reached from this one through its parent, so they are read only
    // if KIV_Options is present.
    if (found("<KIV_Options>")) {
        take(*general_);
        if (found("<PARENT><Doc_Options>"))
            take(*document_);
        if (found("<PARENT><Page_Options>")) {
            take(*page_);
            // Granularity, docstyle and the engine switches have no section of their own in the
            // preferences; they are derived from the page options.
            configuration_->SetPreference(3, page_->GetOptionList());
        }
        if (found("<PARENT><Image_Options>"))
            take(*image_);
    }
    return 0;
}

// Adds folders to the search path of the general options, without touching other options. A text
// that already contains them stays as it is. An unclosed brace group is left alone too, but the
// current text becomes the default in each case.
void CKivOptionsCollection::AddSearchPath(const std::string &folders)
{
    std::string text = general_->GetOptionList();
    bool changed = false;
    if (text.find(folders) == std::string::npos) {
        // Two spellings are accepted, and the earlier one is used. npos is the largest value, so a
        // spelling that is missing loses the comparison, and key is npos only if both are missing.
        std::size_t a = text.find("SearchPath"), b = text.find("searchpath");
        std::size_t key = a < b ? a : b;
        if (key == std::string::npos) {
            // The append already changes the list itself, so changed stays false and the text is
            // not set a second time.
            general_->AppendOptionList("SearchPath = {" + folders + "}");
            text = general_->GetOptionList();
        } else if (std::size_t open = text.find('{', key); open != std::string::npos) {
            // Counts braces to find the one that closes the group. opens tells afterwards whether
            // the value was a single folder (1) or already a list of braced ones (more).
            int depth = 0, opens = 0;
            std::size_t close = std::string::npos;
            for (std::size_t i = open; i < text.size(); ++i) {
                if (text[i] == '{') {
                    ++depth;
                    ++opens;
                } else if (text[i] == '}' && --depth == 0) {
                    close = i;
                    break;
                }
            }
            if (close != std::string::npos) {
                std::string old = text.substr(open + 1, close - open - 1);
                // A single folder needs braces of its own before a second can follow. Adding
                // "{/b}" to "{/a}" gives "{{/a} {/b}}"; adding "{/c}" to that gives "{{/a} {/b}
                // {/c}}".
                std::string value = opens == 1 ? "{" + old + "} " + folders : old + " " + folders;
                text.replace(open + 1, close - open - 1, value);
                changed = true;
            }
        }
    }
    if (changed)
        general_->SetOptionList(text);
    general_->SetDefault();
}

// A plain substring search in the option text. An empty resource path would be found in any text,
// which is why AddDefaultResourceSearchPath() tests for it first.
bool CKivOptionsCollection::DefaultResourcePathExists() const
{
    return general_->GetOptionList().find(ConfigServices().resourcePath()) != std::string::npos;
}

void CKivOptionsCollection::AddDefaultResourceSearchPath()
{
    std::string path = ConfigServices().resourcePath();
    if (path.empty() || DefaultResourcePathExists())
        return;
    // A path for which there is no quoted form is not added, since it would spoil the option list
    // around it.
    if (std::optional<std::string> quoted = QuoteOptionValue(path))
        AddSearchPath(*quoted);
}

// Loops because the option may occur more than once. The list is taken by value, so the caller's
// text stays unchanged; blanks around a removed option remain.
std::string WithoutKivmlOption(std::string list)
{
    while (std::optional<OptionSpan> s = FindOption(list, "kivml"))
        list.erase(s->key, s->end - s->key);
    return list;
}

// Makes the kivml group of the option list write to the given file. If the file name or the
// elements cannot be quoted, it returns false before the list is touched. Otherwise an existing
// braced group is completed, or a new one is appended. With F as the quoted name, no elements and
// the clipboard enabled, the appended text is " kivml={ filename=F encodingname=_none}".
bool CKivOptionsCollection::ConstructDocumentKIVMLOptions(std::string &optionList,
                                                          const std::string &elements,
                                                          const std::string &filename) const
{
    std::optional<std::string> file = QuoteOptionValue(filename);
    std::optional<std::string> elems = QuoteOptionValue(elements);
    if (!file || !elems)
        return false;
    const bool clipboard = configuration_->HasEnabledMode(kModeClipboard);
    std::optional<OptionSpan> group = FindOption(optionList, "kivml");
    // The group must exist before its offsets are read, so that test comes first. A list without
    // any brace gives npos, which is not below the group's end, and so counts as a group without
    // braces.
    if (!group || optionList.find('{', group->key) >= group->end ||
        optionList[group->end - 1] != '}') {
        optionList += " kivml={";
        if (!elements.empty())
            optionList += "elements=" + *elems;
        optionList += " filename=" + *file;
        if (clipboard)
            optionList += " encodingname=_none";
        optionList += "}";
        return true;
    }
    const std::size_t open = optionList.find('{', group->key);
    std::size_t end = group->end;
    // the plug-in chooses where KIVML goes: a file name of the document options is dropped,
    // and said once
    if (std::optional<OptionSpan> f = FindOption(optionList, "filename", open + 1, end - 1)) {
        const std::string given = optionList.substr(f->value, f->end - f->value);
        optionList.erase(f->key, f->end - f->key);
        // The offsets in f were taken before the erase and still give the removed length. In
        // "kivml={filename=x}" the end is 18 and the option covers 7 to 17; after the erase the
        // end is 8 and the closing brace is at 7.
        end -= f->end - f->key;
        // Only the last reported value is remembered, so a different file name is reported again.
        if (given != alertedKivmlFile_) {
            alertedKivmlFile_ = given;
            std::string text = ConfigServices().strings(kUiKivmlFileOption);
            std::size_t p = text.find("%s");
            if (p != std::string::npos)
                text.replace(p, 2, given);
            if (ConfigServices().alertNote)
                ConfigServices().alertNote(text);
        }
    }
    // Taken after the erase above, which may have moved the brace. Both searches stop at it, so
    // options of the same name outside the group do not count. Elements and encodingname that the
    // user wrote in the group take precedence over those of the plug-in.
    std::size_t at = end - 1; // the group's closing brace
    const bool hasElements = FindOption(optionList, "elements", open + 1, at).has_value();
    const bool hasEncoding = FindOption(optionList, "encodingname", open + 1, at).has_value();
    std::string add;
    if (clipboard && !hasEncoding)
        add += " encodingname=_none";
    add += " filename=" + *file;
    if (!elements.empty() && !hasElements)
        add += " elements=" + *elems;
    optionList.insert(at, add);
    return true;
}

// ---- configuration file -------------------------------------------------------------------------

PreferenceTexts PreferencesFromConfiguration(const CKivConfiguration &c)
{
    PreferenceTexts t;
    auto join = [](std::string &text, const char *word) {
        if (!text.empty())
            text += ", ";
        text += word;
    };
    // One source word is written even if several bits are set, and the first match wins. QuickCopy
    // is added separately: page content with it gives "PageContent, QuickCopy", which
    // SetPreference(1) reads back as two whole words.
    if (c.HasMode(kModeDocumentXMP))
        join(t.source, "Document_XMP");
    else if (c.HasMode(kModeAllPageContent))
        join(t.source, "AllPageContent");
    else if (c.HasMode(kModePageContent))
        join(t.source, "PageContent");
    else if (c.HasMode(kModeAreaContent))
        join(t.source, "AreaContent");
    if (c.HasMode(kModeQuickCopy))
        join(t.source, "QuickCopy");
    if (c.HasMode(kModeKIVML))
        join(t.format, "KIVML");
    else if (c.HasMode(kModeImages))
        join(t.format, "Images");
    else if (c.HasMode(kModeUnicodeText))
        join(t.format, "Unicode_text");
    if (c.HasMode(kModeAppend))
        join(t.format, "Append");
    // The destination is either the word or the folder itself, the two forms SetPreference(4)
    // tells apart.
    if (c.HasMode(kModeClipboard))
        t.destination = "Clipboard";
    else if (c.HasMode(kModeExternalFile))
        t.destination = c.ExternalFolder();
    return t;
}

namespace
{

// Covers the characters that matter in element content. Quotes are not replaced, so the result is
// not meant for an attribute value. Going character by character keeps the ampersands it inserts
// from being replaced again.
std::string escaped(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

void line(std::string &out, int indent, std::string_view text)
{
    out.append(static_cast<std::size_t>(indent), ' ');
    out += text;
    out += '\n';
}

} // namespace

// Produces the text that LoadConfiguration() reads, so tag names and nesting must be changed in
// both places together. Empty preferences are left out, and the loader then keeps its defaults for
// source and format.
std::string ConfigurationFileText(const PreferenceTexts &prefs,
                                  const CKivOptionsCollection &collection)
{
    std::string o;
    line(o, 0, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
    line(o, 0, "<KIV_Plugin version=\"3.0\">");
    line(o, 3, "<!-- Configuration Section -->");
    line(o, 3, "<Configuration>");
    line(o, 6, "<Preferences>");
    if (!prefs.source.empty()) {
        line(o, 9, "<Source_Data>");
        line(o, 12, escaped(prefs.source));
        line(o, 9, "</Source_Data>");
    }
    line(o, 9, "<Output>");
    if (!prefs.format.empty())
        line(o, 13, "<Format>" + escaped(prefs.format) + "</Format>");
    // Kept on one line with its tags, unlike the source: SetPreference(4) uses the text as the
    // folder, so line breaks and indentation do not belong in it.
    if (!prefs.destination.empty())
        line(o, 13, "<Destination>" + escaped(prefs.destination) + "</Destination>");
    line(o, 9, "</Output>");
    line(o, 6, "</Preferences>");
    line(o, 6, "<KIV>");
    const struct {
        const char *tag;
        const CKivOptionsList *list;
    } lists[] = {{"KIV_Options", collection.GeneralOptionsList()},
                 {"Doc_Options", collection.DocumentOptionsList()},
                 {"Page_Options", collection.PageOptionsList()},
                 {"Image_Options", collection.ImageOptionsList()}};
    // All four sections are written even when empty, because the loader reaches the last three by
    // way of the first.
    for (const auto &l : lists) {
        line(o, 9, std::string("<") + l.tag + ">");
        line(o, 12, escaped(l.list->GetOptionList()));
        line(o, 9, std::string("</") + l.tag + ">");
    }
    line(o, 6, "</KIV>");
    line(o, 3, "</Configuration>");
    line(o, 0, "</KIV_Plugin>");
    return o;
}

int WriteConfigurationFile(const std::string &posixPath, const PreferenceTexts &prefs,
                           const CKivOptionsCollection &collection)
{
    if (posixPath.empty())
        return -1;
    std::string text = ConfigurationFileText(prefs, collection);
    // Binary mode keeps the line breaks as they were composed, and the byte count compared below
    // equal to what is written.
    std::FILE *f = std::fopen(posixPath.c_str(), "wb");
    if (f == nullptr)
        return -1;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose() stands before the && so that the file is closed after a short write as well. Its
    // result counts because buffered data may fail to reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : -1;
}

// Writes the file and tells the user if that fails; the result is handed on unchanged, so the
// caller need not show a note of its own. If the message text is missing, the bare path is shown.
int SaveConfigurationFile(const std::string &posixPath, const PreferenceTexts &prefs,
                          const CKivOptionsCollection &collection)
{
    int r = WriteConfigurationFile(posixPath, prefs, collection);
    if (r != 0) {
        ConfigHooks &h = ConfigServices();
        const char *format = h.strings(kUiCannotWriteFile);
        h.alertNote(FormatText(format != nullptr ? format : "%s", posixPath.c_str()));
    }
    return r;
}

// Accepts the folder with or without a trailing separator: with "/" as delimiter(2), "/res" and
// "/res/" both give "/res/Cmap". An empty folder gives an empty path, not one that starts at the
// root.
std::string CMapResourcePath(const std::string &resourceFolder)
{
    if (resourceFolder.empty())
        return {};
    const std::string sep = ConfigServices().delimiter(2);
    std::string path = resourceFolder;
    if (!sep.empty() && path.size() > sep.size() &&
        path.compare(path.size() - sep.size(), sep.size(), sep) == 0)
        path.resize(path.size() - sep.size());
    return path + sep + "Cmap";
}

} // namespace kivplugin
