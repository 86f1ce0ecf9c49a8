/*
 * Runs the settings dialog, which shows and edits the mode bits of a configuration and the page
 * option text of the same collection. A click on a source, engine or format control goes through
 * Switch: the controls are read into the modes, ConfigControlsForModes turns the modes into
 * checked and enabled states, and the Set methods write those back to the controls. Document style
 * and granularity live in the page option text instead, and UpdateConfigurationOptions writes them
 * there when the user changed them. The dialog's resource has to be loaded before Initialize,
 * because controls are looked up by name.
 */
#include "dlg_config.h"

#include "dlg_files.h"
#include "dlg_model.h"
#include "dlg_options.h"
#include "service.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace kivplugin
{

namespace
{

// Takes a single mode bit. A combination such as 0x300, page content with all page content,
// matches no case and gives the empty name.
const char *control_name(std::uint32_t bit)
{
    switch (bit) {
    case kModeDocumentXMP:
        return "IDC_RADIO_SOURCE_DOC_XMP";
    case kModePageContent:
        return "IDC_RADIO_SOURCE_PAGE";
    case kModeAllPageContent:
        return "IDC_RADIO_SOURCE_ALL_PAGES";
    case kModeAreaContent:
        return "IDC_RADIO_SOURCE_RECTANGLE";
    case kModeQuickCopy:
        return "IDC_CHECK_SOURCE_QUICKCOPY";
    case kModeTextEngine:
        return "IDC_CHECK_ENGINE_TEXT";
    case kModeImageEngine:
        return "IDC_CHECK_ENGINE_IMAGE";
    case kModeKIVML:
        return "IDC_RADIO_XML";
    case kModeImages:
        return "IDC_RADIO_IMAGES";
    case kModeUnicodeText:
        return "IDC_RADIO_UNICODE";
    case kModeAppend:
        return "IDC_CHECK_APPEND";
    case kModeClipboard:
        return "IDC_RADIO_CLIPBOARD";
    case kModeExternalFile:
        return "IDC_RADIO_EXT_FILE";
    default:
        return "";
    }
}

// the choices in the order the lists show them
constexpr int kDocStyleIds[] = {kDocStyleNone,         kDocStyleBook,     kDocStyleBusiness,
                                kDocStyleFancy,        kDocStyleForms,    kDocStyleGeneric,
                                kDocStyleMagazines,    kDocStylePapers,   kDocStyleScience,
                                kDocStyleSearchengine, kDocStyleSpacegrid};
// CGranularityListCtrl::FillList copies these into an array of fixed size, so a new entry here
// needs a longer array there.
constexpr int kGranularityIds[] = {kGranGlyph, kGranWord, kGranWordPlus,
                                   kGranLine,  kGranZone, kGranPage};

} // namespace

// ---- choice lists -----------------------------------------------------------------------------

void CConfigListCtrl::FillList(int) {}

// Returns the id stored with the selected entry, not its position: with wordplus left out,
// position 2 of the granularity list is kGranLine. A missing control and an empty selection both
// give -1.
int CConfigListCtrl::GetSelID() const
{
    if (choice == nullptr)
        return -1;
    int sel = choice->GetSelection();
    if (sel == wxNOT_FOUND)
        return -1;
    return static_cast<int>(reinterpret_cast<std::intptr_t>(choice->GetClientData(sel)));
}

void CConfigListCtrl::Clear()
{
    if (choice == nullptr)
        return;
    // Deleting from the end keeps the remaining positions valid.
    for (unsigned n = choice->GetCount(); n > 0; --n)
        choice->Delete(n - 1);
}

// Replaces the entries. A selection already in the list wins over selectedId, which counts when
// the list is empty or has nothing selected. An id that is not among ids leaves the new list
// without a selection.
void CConfigListCtrl::Fill(const int *ids, int count, int selectedId)
{
    if (choice == nullptr)
        return;
    if (choice->GetCount() > 0) {
        // Must be read before Clear, which removes the selection with the entries.
        int current = GetSelID();
        if (current != -1)
            selectedId = current;
        Clear();
    }
    for (int i = 0; i < count; ++i) {
        // The id itself travels in the client data pointer; it points to no object, so nothing has
        // to be freed when an entry goes.
        int n = choice->Append(Service.GetwxStringByID(ids[i]),
                               reinterpret_cast<void *>(static_cast<std::intptr_t>(ids[i])));
        // Uses the position Append returned rather than i, since the control decides where an
        // entry lands.
        if (ids[i] == selectedId)
            choice->SetSelection(n);
    }
}

// Touches the wxChoice, so the control must still exist when this object is destroyed.
CDocStyleListCtrl::~CDocStyleListCtrl() { Clear(); }

void CDocStyleListCtrl::FillList(int selectedId)
{
    Fill(kDocStyleIds, static_cast<int>(std::size(kDocStyleIds)), selectedId);
}

// Offers five granularities, or six when the configuration has the KIVML mode. The mode is read
// from the dialog's configuration, so that has to be up to date before the call.
void CGranularityListCtrl::FillList(int selectedId)
{
    // word with glyph details comes out only in KIVML
    const bool kivml = dialog != nullptr && dialog->Configuration() != nullptr &&
                       dialog->Configuration()->HasMode(kModeKIVML);
    // The selection is dropped first because Fill prefers a current selection to its argument:
    // wordplus would be carried over, match no entry and leave the list blank. With it cleared,
    // word is selected instead.
    if (!kivml && choice != nullptr && choice->GetCount() > 0 && GetSelID() == kGranWordPlus) {
        choice->SetSelection(wxNOT_FOUND);
        selectedId = kGranWord;
    }
    // The page options can name wordplus too, even when the list is new and has no selection yet.
    if (!kivml && selectedId == kGranWordPlus)
        selectedId = kGranWord;
    // Room for every entry of kGranularityIds, which is what KIVML needs.
    int ids[6];
    int n = 0;
    for (int id : kGranularityIds)
        if (id != kGranWordPlus || kivml)
            ids[n++] = id;
    Fill(ids, n, selectedId);
}

// ---- dialog -----------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(SkorrelConfigurationDlg, wxDialog) EVT_RADIOBUTTON(
    XRCID("IDC_RADIO_CLIPBOARD"),
    SkorrelConfigurationDlg::OnRadioClipboard) EVT_RADIOBUTTON(XRCID("IDC_RADIO_EXT_FILE"),
                                                               SkorrelConfigurationDlg::
                                                                   OnRadioExtFile)
    EVT_RADIOBUTTON(XRCID("IDC_RADIO_XML"), SkorrelConfigurationDlg::OnRadioXML) EVT_RADIOBUTTON(
        XRCID("IDC_RADIO_IMAGES"), SkorrelConfigurationDlg::OnRadioImages)
        EVT_RADIOBUTTON(XRCID("IDC_RADIO_UNICODE"), SkorrelConfigurationDlg::OnRadioUnicode)
            EVT_RADIOBUTTON(XRCID("IDC_RADIO_SOURCE_DOC_XMP"),
                            SkorrelConfigurationDlg::OnRadioMetadata)
                EVT_RADIOBUTTON(XRCID("IDC_RADIO_SOURCE_PAGE"),
                                SkorrelConfigurationDlg::OnRadioCurrentPage)
                    EVT_RADIOBUTTON(XRCID("IDC_RADIO_SOURCE_ALL_PAGES"),
                                    SkorrelConfigurationDlg::OnRadioAllPages)
                        EVT_RADIOBUTTON(XRCID("IDC_RADIO_SOURCE_RECTANGLE"),
                                        SkorrelConfigurationDlg::OnRadioRectangle)
                            EVT_CHECKBOX(XRCID("IDC_CHECK_ENGINE_TEXT"),
                                         SkorrelConfigurationDlg::OnCheckEngineText)
                                EVT_CHECKBOX(XRCID("IDC_CHECK_ENGINE_IMAGE"),
                                             SkorrelConfigurationDlg::OnCheckEngineImage)
                                    EVT_BUTTON(XRCID("IDC_BUTTON_KIV_OPTIONS"),
                                               SkorrelConfigurationDlg::SetOptions)
                                        EVT_BUTTON(XRCID("IDC_BUTTON_BROWSE_EXT_FILE"),
                                                   SkorrelConfigurationDlg::BrowseDestinationFile)
                                            EVT_BUTTON(XRCID("IDC_BUTTON_CONFIG_FILE"),
                                                       SkorrelConfigurationDlg::BrowseConfigFile)
                                                EVT_BUTTON(XRCID("IDC_BUTTON_CONFIG_SAVE"),
                                                           SkorrelConfigurationDlg::SaveConfigFile)
                                                    EVT_BUTTON(wxID_OK,
                                                               SkorrelConfigurationDlg::OnOk)
                                                        wxEND_EVENT_TABLE()

                                                            SkorrelConfigurationDlg::
                                                                SkorrelConfigurationDlg(
                                                                    CKivOptionsCollection *o)
    : configuration(o != nullptr ? o->Configuration() : nullptr), options(o)
{
}

// the lists leave the choices before the choices go
SkorrelConfigurationDlg::~SkorrelConfigurationDlg() { ClearLists(); }

// Empties both controls and drops the list objects. The next SetConfigurationControls then builds
// new lists, which take their selection from the page options instead of from an earlier choice,
// and records the new shown values.
void SkorrelConfigurationDlg::ClearLists()
{
    docStyleList.reset();
    if (granularityList != nullptr)
        granularityList->Clear();
    granularityList.reset();
}

// Passes false because the controls do not show the configuration yet; reading them now would
// replace its modes with the resource's initial states.
void SkorrelConfigurationDlg::Initialize() { SetControls(false); }

// Gives null when the dialog has no window of that name; the callers allow for this through
// dynamic_cast or a null check.
wxWindow *SkorrelConfigurationDlg::Control(const char *name) const
{
    return FindWindow(wxXmlResource::GetXRCID(name));
}

// A control that is missing or neither a radio button nor a check box counts as not checked.
bool SkorrelConfigurationDlg::IsChecked(std::uint32_t bit) const
{
    wxWindow *w = Control(control_name(bit));
    if (auto *r = dynamic_cast<wxRadioButton *>(w))
        return r->GetValue();
    if (auto *c = dynamic_cast<wxCheckBox *>(w))
        return c->GetValue();
    return false;
}

wxString SkorrelConfigurationDlg::FieldText(const char *name) const
{
    auto *t = dynamic_cast<wxTextCtrl *>(Control(name));
    return t != nullptr ? t->GetValue() : wxString();
}

namespace
{

// Setting a value from code sends no click event, so filling the controls does not start Switch
// again.
void show_check(wxWindow *w, bool checked)
{
    if (auto *r = dynamic_cast<wxRadioButton *>(w)) {
        if (checked)
            r->SetValue(true); // a radio button is cleared by its group's next one
    } else if (auto *c = dynamic_cast<wxCheckBox *>(w)) {
        c->SetValue(checked);
    }
}

void enable(wxWindow *w, bool on)
{
    if (w != nullptr)
        w->Enable(on);
}

} // namespace

// With fill, the controls are first read into the configuration; without it, the configuration's
// present modes decide what the controls show. The state is computed once, after that step, and
// handed to the setters so that they agree with each other.
void SkorrelConfigurationDlg::SetControls(bool fill)
{
    if (configuration == nullptr)
        return;
    if (fill)
        FillConfiguration();
    ConfigControlState s = ConfigControlsForModes(configuration->Modes());
    SetSourceControls(s);
    SetEnginesControls(s);
    SetOutputControls(s);
    SetConfigurationControls();
    SetDestinationControls(s, true);
    Refresh();
}

// The four source buttons are checked but not enabled or disabled here; quick copy gets both, as
// the rules can rule it out for a source.
void SkorrelConfigurationDlg::SetSourceControls(const ConfigControlState &s)
{
    for (std::uint32_t b :
         {kModeDocumentXMP, kModePageContent, kModeAllPageContent, kModeAreaContent})
        show_check(Control(control_name(b)), (s.checked & b) != 0);
    show_check(Control(control_name(kModeQuickCopy)), (s.checked & kModeQuickCopy) != 0);
    enable(Control(control_name(kModeQuickCopy)), (s.enabled & kModeQuickCopy) != 0);
}

void SkorrelConfigurationDlg::SetEnginesControls(const ConfigControlState &s)
{
    for (std::uint32_t b : {kModeTextEngine, kModeImageEngine}) {
        show_check(Control(control_name(b)), (s.checked & b) != 0);
        enable(Control(control_name(b)), (s.enabled & b) != 0);
    }
}

void SkorrelConfigurationDlg::SetOutputControls(const ConfigControlState &s)
{
    for (std::uint32_t b : {kModeKIVML, kModeImages, kModeUnicodeText, kModeAppend}) {
        show_check(Control(control_name(b)), (s.checked & b) != 0);
        enable(Control(control_name(b)), (s.enabled & b) != 0);
    }
    // the folder typed so far becomes the configuration's
    wxString folder = FieldText("IDC_EDIT_EXT_FILE");
    // An empty field is skipped, so a configured folder is not wiped before it has been shown.
    if (!folder.empty()) {
        configuration->ExternalFolder(std::string(folder.utf8_str()));
        configuration->SetExternalFile();
    }
}

void SkorrelConfigurationDlg::SetConfigurationControls()
{
    // Both settings concern text taken from pages. With the default modes 0x1101C1, bit 0x1000
    // (XMP) is clear and 0x40 (text engine) is set, so the four controls are enabled.
    const bool on =
        !configuration->HasMode(kModeDocumentXMP) && configuration->HasMode(kModeTextEngine);
    for (const char *name : {"IDC_STATIC_DOCSTYLE", "IDC_COMBO_DOCSTYLE", "IDC_STATIC_GRANULARITY",
                             "IDC_COMBO_GRANULARITY"})
        enable(Control(name), on);
    // New lists show the values the page options put in force; lists that exist keep what the
    // user chose (the granularity list loses wordplus outside KIVML).
    const bool fresh = docStyleList == nullptr || granularityList == nullptr;
    if (docStyleList == nullptr)
        docStyleList = std::make_unique<CDocStyleListCtrl>(
            dynamic_cast<wxChoice *>(Control("IDC_COMBO_DOCSTYLE")), this);
    if (granularityList == nullptr)
        granularityList = std::make_unique<CGranularityListCtrl>(
            dynamic_cast<wxChoice *>(Control("IDC_COMBO_GRANULARITY")), this);
    // The values in force are passed each time, but a list that already has a selection keeps it;
    // see Fill.
    const std::string &page = options->PageOptionsList()->GetOptionList();
    docStyleList->FillList(Service.DocStyleInForce(page));
    granularityList->FillList(GranularityInForce(page));
    // These are the baseline UpdateConfigurationOptions compares with. Recording them for existing
    // lists as well would make a user's choice look unchanged, and it would never be written to
    // the options.
    if (fresh) {
        shownDocStyle = docStyleList->GetSelID();
        shownGranularity = granularityList->GetSelID();
    }
    // Shows the file name alone; the full path stays in the configuration. ChangeValue, unlike
    // SetValue, sends no text event.
    if (auto *t = dynamic_cast<wxTextCtrl *>(Control("IDC_EDIT_CONFIG_FILE")))
        t->ChangeValue(wxString::FromUTF8(GetConfigFileName(configuration->ConfigurationFile())));
}

void SkorrelConfigurationDlg::SetDestinationControls(const ConfigControlState &s, bool showFolder)
{
    // images go to files: the rules moved the destination
    if ((s.modes & kModeExternalFile) != 0 && !configuration->HasMode(kModeExternalFile)) {
        // Both bits change together, so that clipboard and file are not set side by side.
        configuration->AddMode(kModeExternalFile);
        configuration->ExcludeMode(kModeClipboard);
    }
    show_check(Control(control_name(kModeClipboard)), (s.checked & kModeClipboard) != 0);
    enable(Control(control_name(kModeClipboard)), (s.enabled & kModeClipboard) != 0);
    show_check(Control(control_name(kModeExternalFile)), (s.checked & kModeExternalFile) != 0);
    ShowDestinationFile(s.destinationFile);
    // Only a fill from the configuration sets the folder field: a switch keeps what the user
    // typed or browsed there.
    if (showFolder)
        if (auto *t = dynamic_cast<wxTextCtrl *>(Control("IDC_EDIT_EXT_FILE")))
            t->ChangeValue(wxString::FromUTF8(configuration->ExternalFolder()));
}

// Enables or greys the folder field and its button, and shows or hides the line on how output
// files are named. It changes no mode bits.
void SkorrelConfigurationDlg::ShowDestinationFile(bool show)
{
    if (configuration == nullptr)
        return;
    enable(Control("IDC_EDIT_EXT_FILE"), show);
    enable(Control("IDC_BUTTON_BROWSE_EXT_FILE"), show);
    if (auto *naming = dynamic_cast<wxStaticText *>(Control("IDC_STATIC_EXT_FILE"))) {
        // The text depends on the current modes, so it is set again each time the line is shown.
        if (show)
            naming->SetLabel(OutputNamingConvention());
        naming->Show(show);
    }
    // A new label or a hidden line changes the room needed, which the sizers do not notice by
    // themselves.
    Layout();
}

wxString SkorrelConfigurationDlg::OutputNamingConvention() const
{
    // An id of 0 means that the modes have no naming text, and the label becomes empty.
    int id = OutputNamingStringId(configuration->Modes());
    return id != 0 ? Service.GetwxStringByID(id) : wxString();
}

// Reads the controls into the configuration. Checked and enabled are collected apart because a
// greyed control can still be checked; FillModesFromControls weighs both against the previous
// modes.
void SkorrelConfigurationDlg::FillConfiguration()
{
    std::uint32_t checked = 0, enabled = 0;
    for (std::uint32_t b : kConfigControlBits) {
        if (IsChecked(b))
            checked |= b;
        wxWindow *w = Control(control_name(b));
        if (w != nullptr && w->IsEnabled())
            enabled |= b;
    }
    FilledModes f = FillModesFromControls(configuration->Modes(), checked, enabled);
    // Together these two calls make the modes exactly f.modes. From 0x141 to 0x142, excluding
    // ~0x142 leaves 0x140, and adding 0x142 gives 0x142.
    configuration->ExcludeMode(~f.modes);
    configuration->AddMode(f.modes);
    // AddEnableMode can just add bits, so the old ones have to be cleared first.
    configuration->ResetEnableMode();
    configuration->AddEnableMode(f.enabled);
}

// The common answer to a click on a source, engine or format control. The controls must be read
// first, since the new states are computed from the modes. The source buttons are not written
// back: the click has already set them.
void SkorrelConfigurationDlg::Switch()
{
    if (configuration == nullptr)
        return;
    FillConfiguration();
    ConfigControlState s = ConfigControlsForModes(configuration->Modes());
    enable(Control(control_name(kModeQuickCopy)), (s.enabled & kModeQuickCopy) != 0);
    SetEnginesControls(s);
    SetOutputControls(s);
    SetConfigurationControls();
    SetDestinationControls(s, false);
}

void SkorrelConfigurationDlg::OnRadioMetadata(wxCommandEvent &) { Switch(); }
void SkorrelConfigurationDlg::OnRadioCurrentPage(wxCommandEvent &) { Switch(); }
void SkorrelConfigurationDlg::OnRadioAllPages(wxCommandEvent &) { Switch(); }
void SkorrelConfigurationDlg::OnRadioRectangle(wxCommandEvent &) { Switch(); }
void SkorrelConfigurationDlg::OnCheckEngineText(wxCommandEvent &) { Switch(); }
void SkorrelConfigurationDlg::OnCheckEngineImage(wxCommandEvent &) { Switch(); }
void SkorrelConfigurationDlg::OnRadioXML(wxCommandEvent &) { Switch(); }
void SkorrelConfigurationDlg::OnRadioImages(wxCommandEvent &) { Switch(); }
void SkorrelConfigurationDlg::OnRadioUnicode(wxCommandEvent &) { Switch(); }
// The two destination buttons bypass Switch: they change what is shown at once, while the modes
// follow when the controls are next read.
void SkorrelConfigurationDlg::OnRadioExtFile(wxCommandEvent &) { ShowDestinationFile(true); }
void SkorrelConfigurationDlg::OnRadioClipboard(wxCommandEvent &) { ShowDestinationFile(false); }

// Carries the list choices and engine switches into the page options of the given collection,
// which is the dialog's own or the copy made for the options dialog. All edits go to a local text
// that is stored at the end. It takes the engine switches from the configuration's modes, not from
// the check boxes, so these must have been read before.
void SkorrelConfigurationDlg::UpdateConfigurationOptions(CKivOptionsCollection *collection)
{
    if (collection == nullptr)
        return;
    // Only what the user changed is written: a list still showing what the options put in
    // force, and engine switches the options already say, leave the text as it is.
    std::string text = collection->PageOptionsList()->GetOptionList();
    // -1, for no list or nothing selected, writes nothing and leaves the text's own value alone.
    const int granularity = granularityList != nullptr ? granularityList->GetSelID() : -1;
    if (granularity != -1 && granularity != shownGranularity)
        Service.AddGranularityToOptionList(granularity, text);
    const int docStyle = docStyleList != nullptr ? docStyleList->GetSelID() : -1;
    if (docStyle != -1 && docStyle != shownDocStyle)
        Service.AddDocStyleToOptionList(docStyle, text);
    bool textSkipped = false, imageSkipped = false;
    GetSkipEnginesToOptionList(textSkipped, imageSkipped, text);
    const bool textOn = configuration->HasMode(kModeTextEngine);
    const bool imageOn = configuration->HasMode(kModeImageEngine);
    // Skipped and on are opposites, so equal values mean that text and modes disagree: skipped
    // true with on true, or both false. If either engine disagrees, both switches are written.
    if (textSkipped == textOn || imageSkipped == imageOn)
        AddSkipEnginesToOptionList(textOn, imageOn, text);
    // Read back from the finished text rather than from the lists, so the ids follow what the
    // options put in force even when a list has no selection.
    configuration->GranularityID(GranularityInForce(text));
    configuration->DocStyleID(Service.DocStyleInForce(text));
    if (text != collection->PageOptionsList()->GetOptionList())
        collection->PageOptionsList()->SetOptionList(text);
    // the dialog's own options now say what the lists show
    if (collection == options) {
        // Not done for a copy: if the options dialog is then cancelled, the user's choice still
        // differs from the baseline and is written on the next update.
        shownGranularity = granularity;
        shownDocStyle = docStyle;
    }
}

// Appends the keyword when checked, with ", " between entries: PageContent followed by QuickCopy
// gives "PageContent, QuickCopy". The order of the calls is the order in the file.
void SkorrelConfigurationDlg::SetCheckBooleanPreference(std::string &text, const char *keyword,
                                                        bool checked)
{
    if (!checked)
        return;
    if (!text.empty())
        text += ", ";
    text += keyword;
}

void SkorrelConfigurationDlg::SetRadioBooleanPreference(std::string &text, const char *keyword,
                                                        bool checked)
{
    SetCheckBooleanPreference(text, keyword, checked);
}

std::string SkorrelConfigurationDlg::GetConfigFileName(const std::string &path)
{
    std::string folder, file;
    Service.SplitPath(path, folder, file);
    return file;
}

// Gives the host's text for a file in the plug-in's folder, or the plain joined path when the host
// makes no path of it. No separator is added, so the folder text has to end with one.
std::string SkorrelConfigurationDlg::SetConfigFile(const std::string &name)
{
    std::string joined = Service.GetPluginPath() + name;
    kh::Path p = Service.ASPathFromUTF8(joined);
    if (p == nullptr)
        return joined;
    std::string text = Service.GetASPathString(p);
    // The path is released here once its text has been copied into a string; the early return
    // above has no path to release.
    gHost.asx->path_release(Service.GetDefFileSys(), p);
    return text;
}

// The dialog starts at the folder in the field, and a cancel changes nothing. The chosen folder
// goes to the field alone; the configuration takes it over on a later switch or on OK.
void SkorrelConfigurationDlg::BrowseDestinationFile(wxCommandEvent &)
{
    CFileOpenSaveDialog files(Service.GetUTF8StringByID(kUiDestination));
    std::string chosen;
    if (!files.ActivateChooseFolderDialog(std::string(FieldText("IDC_EDIT_EXT_FILE").utf8_str()),
                                          chosen))
        return;
    if (auto *t = dynamic_cast<wxTextCtrl *>(Control("IDC_EDIT_EXT_FILE")))
        t->ChangeValue(wxString::FromUTF8(chosen));
    ShowDestinationFile(true);
}

namespace
{

void add_configuration_filters(CFileOpenSaveDialog &files)
{
    files.AddFilter(Service.GetStringByID(kUiConfigurationFiles), "kivoptions");
    files.AddFilter(Service.GetStringByID(kUiAllFiles), "");
}

} // namespace

void SkorrelConfigurationDlg::BrowseConfigFile(wxCommandEvent &)
{
    if (configuration == nullptr)
        return;
    CFileOpenSaveDialog files(Service.GetUTF8StringByID(kUiConfiguration));
    add_configuration_filters(files);
    std::string path;
    // Cancelling returns before anything is loaded, so the current settings stay as they are.
    if (!files.ActivateOpenDialog(
            SetConfigFile(std::string(FieldText("IDC_EDIT_CONFIG_FILE").utf8_str())), path))
        return;
    int loaded = options->LoadConfiguration(path);
    options->AddDefaultResourceSearchPath();
    // a file that did not load is not named as the configuration's file, and the person is
    // told that the settings did not come from it
    if (loaded == 0)
        configuration->ConfigurationFile(path);
    else
        Service.AlertNoteASText(
            FormatText(Service.GetStringByID(kUiConfigurationNotLoaded), path.c_str()));
    // Without this the lists would keep their old selections over the page options just loaded.
    // The controls still show the earlier settings too, so the call below must not read them into
    // the modes.
    ClearLists();
    SetControls(false);
}

// Builds the preference texts from what the controls show at this moment, while the option lists
// come from the collection.
void SkorrelConfigurationDlg::SaveConfigFile(wxCommandEvent &)
{
    if (configuration == nullptr)
        return;
    CFileOpenSaveDialog files(Service.GetUTF8StringByID(kUiSaveConfiguration));
    add_configuration_filters(files);
    std::string path;
    if (!files.ActivateSaveDialog(
            SetConfigFile(std::string(FieldText("IDC_EDIT_CONFIG_FILE").utf8_str())), path))
        return;
    if (auto *t = dynamic_cast<wxTextCtrl *>(Control("IDC_EDIT_CONFIG_FILE")))
        t->ChangeValue(wxString::FromUTF8(GetConfigFileName(path)));
    PreferenceTexts prefs;
    SetRadioBooleanPreference(prefs.source, "Document_XMP", IsChecked(kModeDocumentXMP));
    SetRadioBooleanPreference(prefs.source, "AllPageContent", IsChecked(kModeAllPageContent));
    SetRadioBooleanPreference(prefs.source, "PageContent", IsChecked(kModePageContent));
    SetRadioBooleanPreference(prefs.source, "AreaContent", IsChecked(kModeAreaContent));
    SetCheckBooleanPreference(prefs.source, "QuickCopy", IsChecked(kModeQuickCopy));
    SetRadioBooleanPreference(prefs.format, "KIVML", IsChecked(kModeKIVML));
    SetRadioBooleanPreference(prefs.format, "Images", IsChecked(kModeImages));
    SetRadioBooleanPreference(prefs.format, "Unicode_text", IsChecked(kModeUnicodeText));
    SetCheckBooleanPreference(prefs.format, "Append", IsChecked(kModeAppend));
    // Clipboard comes first; for a file, the destination is the folder text itself. With neither
    // button checked it stays empty.
    if (IsChecked(kModeClipboard))
        prefs.destination = "Clipboard";
    else if (IsChecked(kModeExternalFile))
        prefs.destination = std::string(FieldText("IDC_EDIT_EXT_FILE").utf8_str());
    // Has to run before the save, which takes the option lists from the collection; otherwise a
    // style or granularity just chosen would be missing from the file.
    UpdateConfigurationOptions(options);
    // a file that cannot be created is reported
    SaveConfigurationFile(Service.GetPOSIXPath(path), prefs, *options);
}

// Lets the user edit the option lists in a second dialog. It works on a copy that already contains
// the choices made here, so the second dialog shows them, and a cancel there leaves this dialog's
// option lists untouched.
void SkorrelConfigurationDlg::SetOptions(wxCommandEvent &)
{
    if (configuration == nullptr)
        return;
    CKivOptionsCollection copy(*options);
    UpdateConfigurationOptions(&copy);
    CBasicOptionsDlg dlg(&copy);
    if (!LoadDialogResource(&dlg, "DLG_DIALOG_OPTIONS")) {
        Service.AlertNoteASText("Can't load Option dialog");
        return;
    }
    dlg.Initialize();
    if (DialogServices().runModal(&dlg, "DLG_DIALOG_OPTIONS") != wxID_OK)
        return;
    options->ResetOptions(&copy);
    // The lists show what the new page options put in force: nothing selected for a value the
    // engine does not know (the text and the lists say one thing).
    const std::string &page = options->PageOptionsList()->GetOptionList();
    bool textSkipped = false, imageSkipped = false;
    GetSkipEnginesToOptionList(textSkipped, imageSkipped, page);
    configuration->GranularityID(GranularityInForce(page));
    configuration->DocStyleID(Service.DocStyleInForce(page));
    // The option text now decides the engine modes: if it skips the text engine, 0x1101C1 becomes
    // 0x110181.
    textSkipped ? configuration->ExcludeMode(kModeTextEngine)
                : configuration->AddMode(kModeTextEngine);
    imageSkipped ? configuration->ExcludeMode(kModeImageEngine)
                 : configuration->AddMode(kModeImageEngine);
    // The old selections would otherwise win over the new page options when the lists are filled
    // again.
    ClearLists();
    // The engine switches the lists name show in their check boxes too: the next fill reads
    // them back into the configuration.
    ConfigControlState s = ConfigControlsForModes(configuration->Modes());
    // FillConfiguration is deliberately not called before this: the check boxes still show the old
    // engine states and would undo the modes just set.
    SetEnginesControls(s);
    SetOutputControls(s);
    SetConfigurationControls();
    SetDestinationControls(s, false);
    Refresh();
}

// Takes over everything the dialog shows and closes it. If files are the destination but no folder
// is given, it shows a note and stays open, with the changes made so far kept in the collection.
void SkorrelConfigurationDlg::OnOk(wxCommandEvent &)
{
    if (configuration == nullptr)
        return;
    // Comes before the option update, which compares the engine modes with the option text.
    FillConfiguration();
    UpdateConfigurationOptions(options);
    std::string folder(FieldText("IDC_EDIT_EXT_FILE").utf8_str());
    // Unlike a switch, this stores an empty field as well, so a folder the user deleted is gone
    // from the configuration.
    configuration->ExternalFolder(folder);
    configuration->SetExternalFile();
    if (IsChecked(kModeExternalFile)) {
        configuration->AddMode(kModeExternalFile);
        if (folder.empty()) {
            Service.AlertNoteASText(Service.GetStringByID(kUiChooseDestination));
            return;
        }
    } else {
        configuration->ExcludeMode(kModeExternalFile);
    }
    configuration->ConfigurationFile(
        SetConfigFile(std::string(FieldText("IDC_EDIT_CONFIG_FILE").utf8_str())));
    EndModal(wxID_OK);
}

// Returns the modal result, or 0, which is not wxID_OK, when the resource cannot be loaded. The
// dialog edits the given collection directly, and loading a file changes it even if the user
// cancels afterwards, so the caller should pass a copy and adopt it on wxID_OK.
int RunConfigurationDialog(CKivOptionsCollection *copy)
{
    SkorrelConfigurationDlg dlg(copy);
    if (!LoadDialogResource(&dlg, "DLG_DIALOG_CONFIGURATION")) {
        Service.AlertNoteASText("Can't load ConfigurationDialog dialog");
        return 0;
    }
    // Needs the controls the resource has just created, and has to fill them before the dialog is
    // shown.
    dlg.Initialize();
    return DialogServices().runModal(&dlg, "DLG_DIALOG_CONFIGURATION");
}

} // namespace kivplugin
