// The dialog that asks for a document's open password.
#ifndef KIVPLUGIN_DLG_PASSWORD_H
#define KIVPLUGIN_DLG_PASSWORD_H

#include "dlg_model.h"

#include <wx/dialog.h>

namespace kivplugin
{

class CSkorrelPasswordDlg : public wxDialog
{
  public:
    explicit CSkorrelPasswordDlg(CKivPasswordMode *passwordMode);
    ~CSkorrelPasswordDlg() override;
    void Initialize();
    // The typed text leaves the field whichever way the dialog ends.
    void EndModal(int retCode) override;

  private:
    void OnOk(wxCommandEvent &event);
    void ClearPasswordField();

    CKivPasswordMode *passwordMode;
    wxDECLARE_EVENT_TABLE();
};

// Loads "DLG_DIALOG_PASSWORD" over the password state and runs it: the end code (kDialogOK for OK),
// or 0 when the resource cannot be loaded (the alert "Can't load passwordDialog dialog" shown).
int RunPasswordDialog(CKivPasswordMode *passwordMode);

} // namespace kivplugin

#endif
