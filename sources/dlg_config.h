// The configuration dialog: source, engines, output, destination, document style and
// granularity, configuration files and the engine options, on a copy of the session's options.
#ifndef KIVPLUGIN_DLG_CONFIG_H
#define KIVPLUGIN_DLG_CONFIG_H

#include "config.h"
#include "dlg_rules.h"

#include <memory>
#include <string>
#include <wx/dialog.h>

class wxChoice;

namespace kivplugin
{

class SkorrelConfigurationDlg;

// A choice control whose entries carry UI string ids.
class CConfigListCtrl
{
  public:
    CConfigListCtrl(wxChoice *choice, SkorrelConfigurationDlg *dialog)
        : choice(choice), dialog(dialog)
    {
    }
    virtual ~CConfigListCtrl() = default;
    virtual void FillList(int selectedId);
    // The id of the selected entry, -1 when none is selected.
    int GetSelID() const;
    void Clear();

  protected:
    // Appends the entries of ids in order and selects selectedId (the current selection, when
    // there is one, wins over it).
    void Fill(const int *ids, int count, int selectedId);
    wxChoice *choice;
    SkorrelConfigurationDlg *dialog;
};

class CDocStyleListCtrl : public CConfigListCtrl
{
  public:
    using CConfigListCtrl::CConfigListCtrl;
    ~CDocStyleListCtrl() override;
    void FillList(int selectedId) override;
};

class CGranularityListCtrl : public CConfigListCtrl
{
  public:
    using CConfigListCtrl::CConfigListCtrl;
    void FillList(int selectedId) override;
};

class SkorrelConfigurationDlg : public wxDialog
{
  public:
    explicit SkorrelConfigurationDlg(CKivOptionsCollection *options);
    ~SkorrelConfigurationDlg() override;
    void Initialize();

    CKivConfiguration *Configuration() const { return configuration; }

  private:
    void OnRadioClipboard(wxCommandEvent &event);
    void OnRadioExtFile(wxCommandEvent &event);
    void OnRadioXML(wxCommandEvent &event);
    void OnRadioImages(wxCommandEvent &event);
    void OnRadioUnicode(wxCommandEvent &event);
    void OnRadioMetadata(wxCommandEvent &event);
    void OnRadioCurrentPage(wxCommandEvent &event);
    void OnRadioAllPages(wxCommandEvent &event);
    void OnRadioRectangle(wxCommandEvent &event);
    void OnCheckEngineText(wxCommandEvent &event);
    void OnCheckEngineImage(wxCommandEvent &event);
    void SetOptions(wxCommandEvent &event);
    void BrowseDestinationFile(wxCommandEvent &event);
    void BrowseConfigFile(wxCommandEvent &event);
    void SaveConfigFile(wxCommandEvent &event);
    void OnOk(wxCommandEvent &event);

    void SetControls(bool fill);
    void SetSourceControls(const ConfigControlState &s);
    void SetEnginesControls(const ConfigControlState &s);
    void SetOutputControls(const ConfigControlState &s);
    void SetConfigurationControls();
    void SetDestinationControls(const ConfigControlState &s, bool showFolder);
    // Fills the configuration from the controls and shows what follows from it.
    void Switch();
    void ShowDestinationFile(bool show);
    wxString OutputNamingConvention() const;
    void FillConfiguration();
    void UpdateConfigurationOptions(CKivOptionsCollection *collection);
    static void SetCheckBooleanPreference(std::string &text, const char *keyword, bool checked);
    static void SetRadioBooleanPreference(std::string &text, const char *keyword, bool checked);
    static std::string GetConfigFileName(const std::string &path);
    static std::string SetConfigFile(const std::string &name);
    void ClearLists();

    wxWindow *Control(const char *name) const;
    bool IsChecked(std::uint32_t bit) const;
    wxString FieldText(const char *name) const;

    std::unique_ptr<CDocStyleListCtrl> docStyleList;
    std::unique_ptr<CGranularityListCtrl> granularityList;
    // What the lists showed when they were last filled from the page options (-1: nothing
    // selected): a choice still equal to it is no change, and leaves the options as they are.
    int shownDocStyle = -1;
    int shownGranularity = -1;
    CKivConfiguration *configuration;
    CKivOptionsCollection *options;
    wxDECLARE_EVENT_TABLE();
};

// Runs "DLG_DIALOG_CONFIGURATION" over a copy of the options; on OK the copy holds the
// dialog's settings. The end code, or 0 when the resource cannot be loaded (the alert
// "Can't load ConfigurationDialog dialog" shown).
int RunConfigurationDialog(CKivOptionsCollection *copy);

} // namespace kivplugin

#endif
