// The engine-options dialog: the four engine option lists edited as text.
#ifndef KIVPLUGIN_DLG_OPTIONS_H
#define KIVPLUGIN_DLG_OPTIONS_H

#include "config.h"

#include <wx/dialog.h>

namespace kivplugin
{

// The most characters a list's field takes.
inline constexpr std::size_t kOptionFieldMaxLength = 4096;

class CBasicOptionsDlg : public wxDialog
{
  public:
    explicit CBasicOptionsDlg(CKivOptionsCollection *options);
    void Initialize();

  private:
    void OnResetDefault(wxCommandEvent &event);
    void OnOk(wxCommandEvent &event);

    CKivOptionsCollection *options;
    wxDECLARE_EVENT_TABLE();
};

} // namespace kivplugin

#endif
