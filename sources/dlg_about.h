// The about box: the engine's and the plug-in's versions and the supported host versions.
#ifndef KIVPLUGIN_DLG_ABOUT_H
#define KIVPLUGIN_DLG_ABOUT_H

#include <string>
#include <wx/dialog.h>

class wxBoxSizer;
class wxButton;
class wxStaticBitmap;
class wxStaticText;

namespace kivplugin
{

// The plug-in's own version.
inline constexpr const char kPluginVersion[] = "4.3";

class CAboutDlg : public wxDialog
{
  public:
    explicit CAboutDlg(wxWindow *parent);
    // "Based on Zarvek KIV <version>" from a new engine object; empty after an engine error.
    static wxString GetKIVVersion();

  private:
    void OnOk(wxCommandEvent &event);
    void OnCharHook(wxKeyEvent &event);

    wxBoxSizer *topSizer, *rowSizer, *logoSizer, *textSizer, *buttonSizer;
    wxStaticText *pluginVersion, *engineVersion, *hostVersions;
    wxStaticBitmap *logo;
    wxButton *okButton;
    wxDECLARE_EVENT_TABLE();
};

// The about box with the hidden frame as parent, run at the modal choke point.
void RunAboutBox();

} // namespace kivplugin

#endif
