/*
 * Asks for a password in a modal dialog and hands it to a CKivPasswordMode. RunPasswordDialog
 * constructs the dialog, loads its resource, then initialises and runs it; the load has to come
 * first because Initialize looks up the controls. The constructor turns asking off and only OnOk
 * can turn it on again, so a cancelled dialog leaves it off.
 */
#include "dlg_password.h"

#include "secret.h"
#include "service.h"

#include <string>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace kivplugin
{

wxBEGIN_EVENT_TABLE(CSkorrelPasswordDlg, wxDialog) EVT_BUTTON(wxID_OK, CSkorrelPasswordDlg::OnOk)
    wxEND_EVENT_TABLE()

        CSkorrelPasswordDlg::CSkorrelPasswordDlg(CKivPasswordMode *mode)
    : passwordMode(mode)
{
    if (passwordMode != nullptr)
        passwordMode->DoAskPassword(false);
}

// Covers a dialog destroyed without EndModal having run. The field can still be reached here
// because the base class destroys the child windows after this body.
CSkorrelPasswordDlg::~CSkorrelPasswordDlg() { ClearPasswordField(); }

void CSkorrelPasswordDlg::Initialize()
{
    // the field takes the keys when the dialog comes up: the password is typed at once
    if (auto *field = XRCCTRL(*this, "IDC_EDIT_PASSWORD", wxTextCtrl)) {
        field->ChangeValue(wxEmptyString);
        field->SetFocus();
    }
    // and Return there is OK
    if (auto *ok = dynamic_cast<wxButton *>(FindWindow(wxID_OK)))
        ok->SetDefault();
    // Unchecked whatever the ask flag: a checked box would end the asking after one typo.
    if (auto *box = XRCCTRL(*this, "IDC_CHECK_DO_NOT_SHOW_AGAIN", wxCheckBox))
        box->SetValue(false);
}

void CSkorrelPasswordDlg::ClearPasswordField()
{
    if (auto *field = XRCCTRL(*this, "IDC_EDIT_PASSWORD", wxTextCtrl))
        field->ChangeValue(wxEmptyString);
}

void CSkorrelPasswordDlg::EndModal(int retCode)
{
    // Emptied before the base call, which ends the modal loop and lets the caller go on.
    ClearPasswordField();
    wxDialog::EndModal(retCode);
}

void CSkorrelPasswordDlg::OnOk(wxCommandEvent &)
{
    auto *field = XRCCTRL(*this, "IDC_EDIT_PASSWORD", wxTextCtrl);
    auto *box = XRCCTRL(*this, "IDC_CHECK_DO_NOT_SHOW_AGAIN", wxCheckBox);
    if (passwordMode != nullptr) {
        wxString typed = field != nullptr ? field->GetValue() : wxString();
        wxScopedCharBuffer utf8 = typed.utf8_str();
        std::string password(utf8.data(), utf8.length());
        SetPassword(passwordMode, password);
        // The wiping has to follow SetPassword, which reads this string. It then works back
        // through the copies: the string, the UTF-8 buffer, and the text taken from the field.
        WipeString(password);
        WipeBytes(utf8.data(), utf8.length());
        WipeString(typed);
        // Asking goes on unless the box exists and is checked; a missing box counts as unchecked.
        passwordMode->DoAskPassword(box == nullptr || !box->GetValue());
    }
    EndModal(wxID_OK);
}

int RunPasswordDialog(CKivPasswordMode *passwordMode)
{
    CSkorrelPasswordDlg dlg(passwordMode);
    if (!LoadDialogResource(&dlg, "DLG_DIALOG_PASSWORD")) {
        Service.AlertNoteASText("Can't load passwordDialog dialog");
        return 0;
    }
    dlg.Initialize();
    return DialogServices().runModal(&dlg, "DLG_DIALOG_PASSWORD");
}

} // namespace kivplugin
