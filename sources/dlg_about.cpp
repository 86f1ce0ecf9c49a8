/*
 * Builds and runs a modal about box: a logo beside three lines of version text, with an OK button
 * below them. RunAboutBox creates the dialog and hands it to the modal runner; the constructor
 * lays out the window and, on the way, has GetKIVVersion create an engine object just long enough
 * to ask for its version. The button and the Escape key end the dialog with the same result, and
 * nothing is returned to the caller.
 */
#include "dlg_about.h"

#include "dlg_model.h"
#include "service.h"

#include <kivlib.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace kivplugin
{

namespace
{

// 48 x 48: a K on a rounded blue page with two text lines.
const char *const kLogoXpm[] = {
    "48 48 5 1",
    "  c None",
    "+ c #14386B",
    "X c #1F4E8C",
    ". c #FFFFFF",
    "o c #9FC3F0",
    "       ++++++++++++++++++++++++++++++++++       ",
    "    ++++++++++++++++++++++++++++++++++++++++    ",
    "   XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX   ",
    "  XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX  ",
    " +XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX+ ",
    " +XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX+ ",
    " +XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX+ ",
    "++XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX.XXXXXXXXXXXX++",
    "++XXXXXXXXXXXXXXXXXXXXXXXXXXXXX.....XXXXXXXXXX++",
    "++XXXXXXXXX......XXXXXXXXXXXXX......XXXXXXXXXX++",
    "++XXXXXXXXX......XXXXXXXXXXXX........XXXXXXXXX++",
    "++XXXXXXXXX......XXXXXXXXXXX........XXXXXXXXXX++",
    "++XXXXXXXXX......XXXXXXXXXX.........XXXXXXXXXX++",
    "++XXXXXXXXX......XXXXXXXXX.........XXXXXXXXXXX++",
    "++XXXXXXXXX......XXXXXXX.........XXXXXXXXXXXXX++",
    "++XXXXXXXXX......XXXXXX.........XXXXXXXXXXXXXX++",
    "++XXXXXXXXX......XXXXX.........XXXXXXXXXXXXXXX++",
    "++XXXXXXXXX......XXXX.........XXXXXXXXXXXXXXXX++",
    "++XXXXXXXXX......XXX.........XXXXXXXXXXXXXXXXX++",
    "++XXXXXXXXX......XX.........XXXXXXXXXXXXXXXXXX++",
    "++XXXXXXXXX......X.........XXXXXXXXXXXXXXXXXXX++",
    "++XXXXXXXXX..............XXXXXXXXXXXXXXXXXXXXX++",
    "++XXXXXXXXX..............XXXXXXXXXXXXXXXXXXXXX++",
    "++XXXXXXXXX...............XXXXXXXXXXXXXXXXXXXX++",
    "++XXXXXXXXX................XXXXXXXXXXXXXXXXXXX++",
    "++XXXXXXXXX.................XXXXXXXXXXXXXXXXXX++",
    "++XXXXXXXXX..................XXXXXXXXXXXXXXXXX++",
    "++XXXXXXXXX.......XXX.........XXXXXXXXXXXXXXXX++",
    "++XXXXXXXXX......XXXXX.........XXXXXXXXXXXXXXX++",
    "++XXXXXXXXX......XXXXXX.........XXXXXXXXXXXXXX++",
    "++XXXXXXXXX......XXXXXXX.........XXXXXXXXXXXXX++",
    "++XXXXXXXXX......XXXXXXXX.........XXXXXXXXXXXX++",
    "++XXXXXXXXX......XXXXXXXXX.........XXXXXXXXXXX++",
    "++XXXXXXXXX......XXXXXXXXXX.........XXXXXXXXXX++",
    "++XXXXXXXXX......XXXXXXXXXXX.........XXXXXXXXX++",
    "++XXXXXXXXX......XXXXXXXXXXXX.........XXXXXXXX++",
    "++XXXXXXXXX......XXXXXXXXXXXXX........XXXXXXXX++",
    "++XXXXXXXXX......XXXXXXXXXXXXXX........XXXXXXX++",
    "++XXXXXXXXX......XXXXXXXXXXXXXXX......XXXXXXXX++",
    "++XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX.....XXXXXXXX++",
    "++XXXXXXXXXoooooooooooooooooooooooo.oXXXXXXXXX++",
    " +XXXXXXXXXooooooooooooooooooooooooooXXXXXXXXX+ ",
    " +XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX+ ",
    " +XXXXXXXXXooooooooooooooooooXXXXXXXXXXXXXXXXX+ ",
    "  XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX  ",
    "   XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX   ",
    "    ++++++++++++++++++++++++++++++++++++++++    ",
    "       ++++++++++++++++++++++++++++++++++       ",
};

} // namespace

// The char hook sees a key before the focused control does, so Escape arrives here even while the
// button has the focus.
wxBEGIN_EVENT_TABLE(CAboutDlg, wxDialog) EVT_BUTTON(wxID_OK, CAboutDlg::OnOk)
    EVT_CHAR_HOOK(CAboutDlg::OnCharHook) wxEND_EVENT_TABLE()

        CAboutDlg::CAboutDlg(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, Service.GetwxStringByID(kUiAboutTitle), wxDefaultPosition,
               wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    // None of these is deleted here: a sizer added to another belongs to that one, and topSizer
    // passes to the window in SetSizerAndFit.
    topSizer = new wxBoxSizer(wxVERTICAL);
    rowSizer = new wxBoxSizer(wxHORIZONTAL);
    logoSizer = new wxBoxSizer(wxVERTICAL);
    textSizer = new wxBoxSizer(wxVERTICAL);
    buttonSizer = new wxBoxSizer(wxHORIZONTAL);

    logo = new wxStaticBitmap(this, wxID_ANY, wxBitmap(kLogoXpm));
    logoSizer->Add(logo, 0, wxLEFT | wxTOP, 20);

    // An empty engine version leaves this line blank; the other two lines do not depend on the
    // engine.
    engineVersion = new wxStaticText(this, wxID_ANY, GetKIVVersion());
    hostVersions = new wxStaticText(this, wxID_ANY,
                                    wxString::FromUTF8(Service.GetRequiredAcrobatVersionMessage()));
    pluginVersion = new wxStaticText(
        this, wxID_ANY,
        wxString::FromUTF8(FormatText(Service.GetStringByID(kUiVersion), kPluginVersion)));
    // The order in this list is the order on the screen: engine, host versions, plug-in.
    for (wxStaticText *t : {engineVersion, hostVersions, pluginVersion})
        textSizer->Add(t, 0, wxEXPAND | wxALL, 2);

    rowSizer->Add(logoSizer, 0);
    // Proportion 1 gives the text column the width the logo leaves.
    rowSizer->Add(textSizer, 1, wxALL, 15);

    // 100 wide; as high as the toolkit's button needs (24 pixels clip its text under GTK)
    okButton = new wxButton(this, wxID_OK, wxT("OK"), wxDefaultPosition, wxSize(100, -1));
    buttonSizer->Add(okButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    topSizer->Add(rowSizer, 0);
    topSizer->Add(buttonSizer, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    // Has to come last: it computes the window's size from what the sizers hold at this moment.
    SetSizerAndFit(topSizer);
}

// Formats the engine's version into the UI string with a short-lived engine object. The result is
// empty when no object can be created or when the guarded call reports an error.
wxString CAboutDlg::GetKIVVersion()
{
    KIV *kiv = KIV_new();
    if (kiv == nullptr)
        return {};
    // Lives outside the lambda so that the text outlasts the guarded call; snprintf cuts longer
    // text to 511 bytes and a terminator.
    char buffer[512] = {};
    const char *format = Service.GetStringByID(kUiBasedOnVersion);
    int err = KIV_guard(kiv, [&] {
        const char *version = KIV_zolt_get_string(kiv, -1, "version");
        std::snprintf(buffer, sizeof buffer, format, version != nullptr ? version : "");
    });
    // Reached with and without an engine error; what is returned comes from buffer and err, not
    // from the deleted object.
    KIV_delete(kiv);
    return err == 0 ? wxString::FromUTF8(buffer) : wxString();
}

void CAboutDlg::OnOk(wxCommandEvent &) { EndModal(wxID_OK); }

// Keys other than Escape must be skipped, or the hook would swallow them and Tab or Enter would no
// longer reach the button.
void CAboutDlg::OnCharHook(wxKeyEvent &event)
{
    if (event.GetKeyCode() == WXK_ESCAPE)
        EndModal(wxID_OK); // Escape closes the box like its button
    else
        event.Skip();
}

void RunAboutBox()
{
    // The dialog lives on the stack, so runModal must not return before the box has ended.
    CAboutDlg about(DialogServices().parent());
    DialogServices().runModal(&about, "ABOUT_BOX");
}

} // namespace kivplugin
