/*
 * Edits the four lists of a CKivOptionsCollection as text, one field for each list. Initialize
 * copies the lists into the fields and the default button refills only the fields. The lists
 * change in OnOk alone, so leaving the dialog another way keeps them as they were. An index from 0
 * to 3 ties a field name to its list. Initialize looks controls up by name, so the resource has to
 * be loaded before it runs.
 */
#include "dlg_options.h"

#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace kivplugin
{

namespace
{

const char *const kFields[4] = {"IDC_EDIT_GEN_OPTIONS", "IDC_EDIT_DOC_OPTIONS",
                                "IDC_EDIT_PAGE_OPTIONS", "IDC_EDIT_IMAGE_OPTIONS"};

CKivOptionsList *list_of(CKivOptionsCollection *c, int i)
{
    // The cases follow the order of kFields. If one is reordered without the other, a field shows
    // and overwrites the wrong list.
    switch (i) {
    case 0:
        return c->GeneralOptionsList();
    case 1:
        return c->DocumentOptionsList();
    case 2:
        return c->PageOptionsList();
    default:
        return c->ImageOptionsList();
    }
}

wxTextCtrl *field(wxWindow *dlg, int i)
{
    // Null when the dialog has no such control or it is not a text control. The callers then skip
    // that list and go on with the others.
    return dynamic_cast<wxTextCtrl *>(dlg->FindWindow(wxXmlResource::GetXRCID(kFields[i])));
}

// The first `max` characters of the text: multi-line fields of this toolkit take no maximum
// length while the user types.
wxString bounded(const wxString &text, std::size_t max)
{
    // Counts characters, not bytes: 5000 characters with a max of 4096 keep the first 4096, whose
    // UTF-8 form may still be longer than 4096 bytes.
    return text.length() > max ? text.Left(max) : text;
}

} // namespace

wxBEGIN_EVENT_TABLE(CBasicOptionsDlg, wxDialog)
    EVT_BUTTON(XRCID("IDC_BUTTON_DEFAULT_OPTIONS"), CBasicOptionsDlg::OnResetDefault)
        EVT_BUTTON(wxID_OK, CBasicOptionsDlg::OnOk) wxEND_EVENT_TABLE()

            CBasicOptionsDlg::CBasicOptionsDlg(CKivOptionsCollection *o)
    : options(o)
{
}

void CBasicOptionsDlg::Initialize()
{
    if (options == nullptr)
        return;
    auto *pages = XRCCTRL(*this, "option_pages", wxNotebook);
    int active = options->ActiveList();
    // The stored index may not fit the notebook. With four pages, -1 and 4 are both ignored and
    // the selection stays as it is.
    if (pages != nullptr && active >= 0 && static_cast<std::size_t>(active) < pages->GetPageCount())
        pages->SetSelection(static_cast<std::size_t>(active));
    for (int i = 0; i < 4; ++i)
        if (wxTextCtrl *t = field(this, i)) // the length is bounded at OK
            t->ChangeValue(wxString::FromUTF8(list_of(options, i)->GetOptionList()));
    Refresh();
}

void CBasicOptionsDlg::OnResetDefault(wxCommandEvent &)
{
    if (options == nullptr)
        return;
    for (int i = 0; i < 4; ++i)
        if (wxTextCtrl *t = field(this, i))
            t->ChangeValue(wxString::FromUTF8(list_of(options, i)->GetDefault()));
}

void CBasicOptionsDlg::OnOk(wxCommandEvent &)
{
    if (options != nullptr) {
        if (auto *pages = XRCCTRL(*this, "option_pages", wxNotebook))
            options->ActiveList(pages->GetSelection());
        auto *setDefault = XRCCTRL(*this, "IDC_CHECK_SET_DEFAULT", wxCheckBox);
        for (int i = 0; i < 4; ++i) {
            wxTextCtrl *t = field(this, i);
            if (t == nullptr)
                continue;
            CKivOptionsList *l = list_of(options, i);
            l->SetOptionList(std::string(bounded(t->GetValue(), kOptionFieldMaxLength).utf8_str()));
            // Comes after SetOptionList, so the list already holds the new text when it is made
            // the default.
            if (setDefault != nullptr && setDefault->GetValue())
                l->SetDefault();
        }
    }
    // Reached even without a collection, so that OK still closes the dialog.
    EndModal(wxID_OK);
}

} // namespace kivplugin
