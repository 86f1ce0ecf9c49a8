/*
 * Runs the modeless find dialog and the monitor that creates, shows and hides it. The monitor owns
 * one dialog, loads its resource on first use and then keeps it hidden between showings. The check
 * boxes write their flags straight into the shared find property, while the search text is copied
 * there when a search starts. The search itself is the findNext service, which is told through the
 * continued flag whether it repeats the previous search.
 */
#include "dlg_find.h"

#include "find.h"
#include "service.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace kivplugin
{

wxBEGIN_EVENT_TABLE(CBasicFindDlg, wxDialog) EVT_BUTTON(XRCID("IDC_BUTTON_FIND"),
                                                        CBasicFindDlg::OnFind)
    EVT_BUTTON(XRCID("IDC_BUTTON_HIGHLIGHT_ALL"), CBasicFindDlg::OnHighlightAll)
        EVT_BUTTON(XRCID("IDC_BUTTON_CANCEL"), CBasicFindDlg::OnCancel)
            EVT_CHECKBOX(XRCID("IDC_CHECK_MATCH_WHOLE_WORD"), CBasicFindDlg::OnWholeWord)
                EVT_CHECKBOX(XRCID("IDC_CHECK_MATCH_CASE"), CBasicFindDlg::OnMatchCase)
                    EVT_CHECKBOX(XRCID("IDC_CHECK_FIND_BACKWARDS"), CBasicFindDlg::OnFindBackwards)
                        EVT_CHECKBOX(XRCID("IDC_CHECK_START_FROM_PAGE"),
                                     CBasicFindDlg::OnStartFromPage)
                            EVT_TEXT(XRCID("IDC_EDIT_FIND"), CBasicFindDlg::OnFindText)
                                EVT_TEXT_ENTER(XRCID("IDC_EDIT_FIND"), CBasicFindDlg::OnFindEnter)
                                    EVT_CLOSE(CBasicFindDlg::OnClose) wxEND_EVENT_TABLE()

                                        CBasicFindDlg::CBasicFindDlg(CKivFindModeProperty *property)
    : findProperty(property)
{
}

CBasicFindDlg::~CBasicFindDlg() = default;

// Needs the resource to be loaded, since it looks the controls up by name. ChangeValue sends no
// text event, so OnFindText does not run and the last text and the button states have to be set
// here as well.
void CBasicFindDlg::Initialize()
{
    wxString text =
        findProperty != nullptr ? wxString::FromUTF8(FindText(findProperty)) : wxString();
    if (auto *field = XRCCTRL(*this, "IDC_EDIT_FIND", wxTextCtrl))
        field->ChangeValue(text);
    lastText = std::string(text.utf8_str());
    const struct {
        const char *name;
        std::uint32_t bit;
    } boxes[] = {{"IDC_CHECK_MATCH_WHOLE_WORD", kFindWholeWord},
                 {"IDC_CHECK_MATCH_CASE", kFindMatchCase},
                 {"IDC_CHECK_FIND_BACKWARDS", kFindBackwards},
                 {"IDC_CHECK_START_FROM_PAGE", kFindRestart}};
    for (const auto &b : boxes)
        if (auto *box = dynamic_cast<wxCheckBox *>(FindWindow(XRCID(b.name))))
            box->SetValue(findProperty != nullptr && findProperty->HasMode(b.bit));
    for (const char *name : {"IDC_BUTTON_FIND", "IDC_BUTTON_HIGHLIGHT_ALL"})
        if (wxWindow *button = FindWindow(XRCID(name)))
            button->Enable(!text.empty());
    // Escape presses Cancel (the toolkit looks for a standard Cancel button, which this dialog
    // does not have)
    SetEscapeId(XRCID("IDC_BUTTON_CANCEL"));
    loaded = 1;
}

// The searches clear the restart flag in the property themselves, so this box can fall behind it.
// SetValue sends no check box event and therefore writes nothing back.
void CBasicFindDlg::UpdateFindMode()
{
    if (auto *box = XRCCTRL(*this, "IDC_CHECK_START_FROM_PAGE", wxCheckBox))
        box->SetValue(findProperty != nullptr && findProperty->HasMode(kFindRestart));
}

void CBasicFindDlg::EnableCancelBtn(bool enable)
{
    if (wxWindow *button = FindWindow(XRCID("IDC_BUTTON_CANCEL")))
        button->Enable(enable);
}

void CBasicFindDlg::OnFindText(wxCommandEvent &)
{
    auto *field = XRCCTRL(*this, "IDC_EDIT_FIND", wxTextCtrl);
    std::string text = field != nullptr ? std::string(field->GetValue().utf8_str()) : std::string();
    for (const char *name : {"IDC_BUTTON_FIND", "IDC_BUTTON_HIGHLIGHT_ALL"})
        if (wxWindow *button = FindWindow(XRCID(name)))
            button->Enable(!text.empty());
    // Only a real change of text ends the running search. After finding "cat", typing "cats"
    // clears the flag and the button reads Find; going back to "cat" leaves it cleared, so the
    // next press starts a new search.
    if (text != lastText) {
        continued = 0;
        lastText = text;
    }
    if (auto *find = XRCCTRL(*this, "IDC_BUTTON_FIND", wxButton))
        find->SetLabel(Service.GetwxStringByID(continued != 0 ? kUiFindAgain : kUiFind));
}

// The first-hit and all-hits modes exclude each other, so each branch removes one before adding
// the other. Highlighting also forces a restart. Text and modes must be in the property before
// findNext runs.
void CBasicFindDlg::Search(bool highlightAll)
{
    if (findProperty == nullptr)
        return;
    auto *field = XRCCTRL(*this, "IDC_EDIT_FIND", wxTextCtrl);
    SetFindText(findProperty, field != nullptr ? std::string(field->GetValue().utf8_str()) : "");
    if (highlightAll) {
        findProperty->ExcludeMode(kFindFirstHit);
        findProperty->AddMode(kFindAllHits | kFindRestart);
    } else {
        findProperty->ExcludeMode(kFindAllHits);
        findProperty->AddMode(kFindFirstHit);
    }
    if (DialogServices().findNext)
        DialogServices().findNext(continued != 0);
}

// The order matters: Search must still see the old continued value and the restart flag. The first
// press thus passes false and the next one true, and a requested restart counts for one search
// only.
void CBasicFindDlg::OnFind(wxCommandEvent &)
{
    Search(false);
    continued = 1;
    if (findProperty != nullptr)
        findProperty->ExcludeMode(kFindRestart);
    if (auto *box = XRCCTRL(*this, "IDC_CHECK_START_FROM_PAGE", wxCheckBox))
        box->SetValue(false);
    if (auto *find = XRCCTRL(*this, "IDC_BUTTON_FIND", wxButton))
        find->SetLabel(Service.GetwxStringByID(kUiFindAgain));
}

// Return in the field is the Find button, while it is enabled.
void CBasicFindDlg::OnFindEnter(wxCommandEvent &e)
{
    wxWindow *button = FindWindow(XRCID("IDC_BUTTON_FIND"));
    if (button != nullptr && button->IsEnabled())
        OnFind(e);
}

void CBasicFindDlg::OnHighlightAll(wxCommandEvent &)
{
    Search(true);
    // the box shows the restart off from now on, and so does the search: Find Again goes on
    // from the current hit
    if (findProperty != nullptr)
        findProperty->ExcludeMode(kFindRestart);
    if (auto *box = XRCCTRL(*this, "IDC_CHECK_START_FROM_PAGE", wxCheckBox))
        box->SetValue(false);
}

// Writes the flag at the moment of the click, which is why Search does not read the check boxes.
void CBasicFindDlg::SetBit(std::uint32_t bit, bool on)
{
    if (findProperty == nullptr)
        return;
    if (on)
        findProperty->AddMode(bit);
    else
        findProperty->ExcludeMode(bit);
}

void CBasicFindDlg::OnWholeWord(wxCommandEvent &e) { SetBit(kFindWholeWord, e.IsChecked()); }
void CBasicFindDlg::OnMatchCase(wxCommandEvent &e) { SetBit(kFindMatchCase, e.IsChecked()); }
void CBasicFindDlg::OnFindBackwards(wxCommandEvent &e) { SetBit(kFindBackwards, e.IsChecked()); }
void CBasicFindDlg::OnStartFromPage(wxCommandEvent &e) { SetBit(kFindRestart, e.IsChecked()); }

// Hides the dialog without destroying it, through the monitor when there is one.
void CBasicFindDlg::OnCancel(wxCommandEvent &)
{
    CFindMonitor *monitor = DialogServices().findMonitor ? DialogServices().findMonitor() : nullptr;
    if (monitor != nullptr)
        monitor->ShowFindDialog(true, false);
    else
        Hide();
}

void CBasicFindDlg::OnClose(wxCloseEvent &)
{
    // the close box only hides: the dialog keeps its text and flags for the next showing
    CFindMonitor *monitor = DialogServices().findMonitor ? DialogServices().findMonitor() : nullptr;
    if (monitor != nullptr)
        monitor->ShowFindDialog(true, false);
    else
        Hide();
}

// ---- monitor ----------------------------------------------------------------------------------

CFindMonitor::~CFindMonitor() { delete dialog; }

// The mode has to be stored first, because ShowFindDialog does nothing in other modes.
void CFindMonitor::StartFindDialog(FindDialogMode m)
{
    mode = m;
    ShowFindDialog(true, true);
}

// Answers -1 only when creation is not allowed and no loaded dialog exists. A 0 does not prove
// that the dialog is visible: it also stands for another mode, a failed load and a cancelling
// host.
int CFindMonitor::ShowFindDialog(bool create, bool show)
{
    if (mode != kFindDialogBasic)
        return 0;
    if (!create && (dialog == nullptr || !dialog->Loaded()))
        return -1;
    if (dialog == nullptr) {
        // The property is fetched once, when the dialog is built, and used for the dialog's whole
        // life, so it must outlive the dialog.
        CKivFindModeProperty *property =
            DialogServices().findProperty ? DialogServices().findProperty() : nullptr;
        dialog = new CBasicFindDlg(property);
    }
    if (!dialog->Loaded()) {
        // A failed load keeps the dialog object, so a later call with create set tries the load
        // again on it.
        if (!LoadDialogResource(dialog, "DLG_DIALOG_FIND_BASIC")) {
            Service.AlertNoteASText("Can't load Find dialog");
            return 0;
        }
        dialog->Initialize();
        dialog->CentreOnScreen(wxBOTH);
    }
    // floating: above the document windows while shown
    dialog->SetWindowStyleFlag(dialog->GetWindowStyleFlag() | wxSTAY_ON_TOP);
    if (show) {
        // The host may answer for the user, as for the modal dialogs: the controls are used
        // before the dialog shows, and "cancel" leaves it hidden.
        std::string title(dialog->GetTitle().utf8_str());
        const char *answer = gHost.av->dialog_shown("DLG_DIALOG_FIND_BASIC", title.c_str());
        // A null answer means the host leaves the dialog to the user, and it is shown as usual.
        if (answer != nullptr && !ApplyDialogAnswer(dialog, answer)) {
            // Close runs OnClose, which may come back into this method with show false; that call
            // only hides the dialog, so the nesting ends there.
            dialog->Close();
            return 0;
        }
        dialog->Show(true);
        dialog->Raise();
    } else {
        dialog->Show(false);
    }
    dialog->UpdateFindMode();
    return 0;
}

// The null and loaded checks come before IsActive, so this can be asked before the first showing.
bool CFindMonitor::IsFindDlgActive() const
{
    return mode == kFindDialogBasic && dialog != nullptr && dialog->Loaded() && dialog->IsActive();
}

void CFindMonitor::UpdateFindDlg()
{
    if (IsFindDlgActive())
        dialog->UpdateFindMode();
}

// Whether or not the dialog has the focus: the search's alert takes it, and a Cancel left
// disabled then would keep the dialog from being cancelled.
void CFindMonitor::FindDlgEnableCancelBtn(bool enable)
{
    if (mode == kFindDialogBasic && dialog != nullptr && dialog->Loaded())
        dialog->EnableCancelBtn(enable);
}

} // namespace kivplugin
