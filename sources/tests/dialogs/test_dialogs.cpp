// The dialogs on a display with a window manager, in the language --lang=ENU|DEU (or
// KIV_TEST_LANG) names: every
// dialog loads from its resources with every named control; the modal choke point fills them
// by name, sends their events and ends them through OK or Cancel; the find dialog is driven
// between event pumps; a few real clicks and keys; a screenshot of each dialog into the folder
// --snapshots=DIR (or KIV_SNAPSHOT_DIR) names.
#include "../fake_host.h"
#include "../required_here.h"
#include "config.h"
#include "dlg_about.h"
#include "dlg_config.h"
#include "dlg_files.h"
#include "dlg_find.h"
#include "dlg_model.h"
#include "dlg_options.h"
#include "dlg_password.h"
#include "service.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <kivlib.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

using namespace kivplugin;

namespace
{

// ---- the host ------------------------------------------------------------------------------

// made by main, for the whole run
kivtest::FakeHost *H = nullptr;

// the file dialogs shown: "KIND|TITLE|INITIAL|FILTER"
std::vector<std::string> file_dialogs() { return H->Calls("file-dialog"); }

// Read from the host on each call rather than stored, so it follows the language main takes from
// KIV_TEST_LANG or --lang. A value other than exactly "DEU" counts as English here.
bool german() { return H->language == "DEU"; }
// Picks the expected text when it is called. Tables that hold L(...) are therefore built inside
// the tests, once main has set the language; a table built at namespace scope would run while H is
// still null.
const char *L(const char *english, const char *germanText)
{
    return german() ? germanText : english;
}

// ---- the display ---------------------------------------------------------------------------

wxFrame *gFrame = nullptr;

// Lets the GUI work while a test waits, since there is no running main loop between the steps of a
// test. Each round handles the waiting window events, then the calls queued with CallAfter, then
// sleeps 10 ms so the wait does not burn the processor. It returns after at least ms milliseconds,
// later when a handler takes long.
void pump(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        // Whichever loop is active gets the events: the modal dialog's own while one is open, else
        // the one main activated. With no active loop only the pending events are processed.
        if (wxEventLoopBase *loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_ALL);
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// pumps until the window is the active one (the window manager gave it the focus)
bool wait_active(wxTopLevelWindow *w)
{
    // The window manager grants activation asynchronously, so this polls: at most 200 rounds of 10
    // ms or more, about two seconds, and it stops at the first round that finds the window active.
    for (int i = 0; i < 200 && !w->IsActive(); ++i)
        pump(10);
    // This settling time is spent even when the window was active at once, and the state is read
    // again afterwards. A window that lost the focus in the meantime therefore counts as not
    // active.
    pump(100);
    return w->IsActive();
}

// Where the screenshots go unless told otherwise; main replaces it from KIV_SNAPSHOT_DIR first and
// from --snapshots= second, so the argument wins.
std::string gSnapshotDir = "/tmp";

std::string snapshot_dir() { return gSnapshotDir; }

// The window with its frame, as the screen shows it, into a PNG file.
void snap(wxTopLevelWindow *w, const std::string &name)
{
    // The result is not looked at, so a window that never becomes active is still photographed.
    // The ASSERT macros below need a void function, and they leave only snap: the calling test
    // goes on and still reaches its EndModal.
    wait_active(w);
    // Refresh only marks the window dirty and Update paints it; the pump gives the display time to
    // show the result. The pixels are read from the screen, so a capture taken earlier could hold
    // an unfinished dialog.
    w->Refresh();
    w->Update();
    pump(150);
    GdkWindow *gw = gtk_widget_get_window(w->GetHandle());
    ASSERT_NE(gw, nullptr);
    GdkRectangle r;
    // The extents include the title bar and borders the window manager adds, in screen
    // coordinates. Those lie outside the window's own drawing area, which is why the pixels are
    // taken from the root window.
    gdk_window_get_frame_extents(gw, &r);
    // Copies that rectangle of the screen, so a window lying on top would be in the picture too.
    // The pixbuf returned belongs to the caller and is released at the end of snap.
    GdkPixbuf *pb =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.x, r.y, r.width, r.height);
    ASSERT_NE(pb, nullptr);
    // The result is ignored because the folder usually exists already. Only the last path level is
    // created; if its parent is absent, the save below fails and names the path.
    mkdir(snapshot_dir().c_str(), 0755);
    // The language is part of the name, so an English and a German run can share a folder: "find"
    // becomes find_ENU.png in one and find_DEU.png in the other.
    std::string path = snapshot_dir() + "/" + name + "_" + H->language + ".png";
    GError *err = nullptr;
    // EXPECT rather than ASSERT, so that a failed save still reaches the two releases below.
    EXPECT_TRUE(gdk_pixbuf_save(pb, path.c_str(), "png", &err, NULL)) << path;
    if (err != nullptr)
        g_error_free(err);
    g_object_unref(pb);
}

// Looks a control up by its resource name among all descendants of the dialog. The result is null
// when no window has the id or when it is of another class than T. Stock names such as wxID_OK
// work as well, since GetXRCID maps them to the stock ids.
template <class T> T *ctl(wxWindow *dlg, const char *name)
{
    return dynamic_cast<T *>(dlg->FindWindow(wxXmlResource::GetXRCID(name)));
}

// A real click in the middle of a control.
void click(wxWindow *w)
{
    // The simulator moves the real pointer in screen coordinates, so the control must be on screen
    // and uncovered. The pump after the move delivers the motion before the button goes down; the
    // one after the click lets the handlers finish, so a caller can check their effects at once.
    wxUIActionSimulator sim;
    wxRect r = w->GetScreenRect();
    sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
    pump(50);
    sim.MouseClick();
    pump(150);
}

// ---- fixtures ------------------------------------------------------------------------------

class Dialogs : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // One fake host serves the whole run, so alerts, recorded calls and unused answers of an
        // earlier test would otherwise leak into this one. Its language and folders are left
        // alone, as main sets them once.
        H->alerts.clear();
        H->events.clear();
        H->dialogAnswers.clear();
        H->fileAnswers.clear();
        // The find tests install hooks that capture their local variables by reference. Going back
        // to the defaults drops them before another test can call them.
        DialogServices() = DefaultDialogHooks();
        // Reads gFrame when a dialog asks for its parent, not when the hook is installed.
        DialogServices().parent = []() -> wxWindow * { return gFrame; };
    }
};

// Every control the dialogs are known by, with its kind.
struct Named {
    // The kind is the wx class name as the class info reports it, compared as text with the loaded
    // control's own.
    const char *name, *kind;
};

// Each resource is loaded into a plain wxDialog instead of the plug-in's dialog class, so the test
// covers the resource alone: the title in the current language, the control names and their
// classes. No dialog is shown and no handler runs.
TEST_F(Dialogs, EveryDialogLoadsWithItsControls)
{
    const struct {
        const char *dialog;
        std::vector<Named> controls;
        const char *title;
    } dialogs[] = {
        {"DLG_DIALOG_CONFIGURATION",
         {{"IDC_RADIO_SOURCE_DOC_XMP", "wxRadioButton"},
          {"IDC_RADIO_SOURCE_PAGE", "wxRadioButton"},
          {"IDC_RADIO_SOURCE_ALL_PAGES", "wxRadioButton"},
          {"IDC_RADIO_SOURCE_RECTANGLE", "wxRadioButton"},
          {"IDC_CHECK_SOURCE_QUICKCOPY", "wxCheckBox"},
          {"IDC_CHECK_ENGINE_TEXT", "wxCheckBox"},
          {"IDC_CHECK_ENGINE_IMAGE", "wxCheckBox"},
          {"IDC_RADIO_XML", "wxRadioButton"},
          {"IDC_RADIO_IMAGES", "wxRadioButton"},
          {"IDC_RADIO_UNICODE", "wxRadioButton"},
          {"IDC_CHECK_APPEND", "wxCheckBox"},
          {"IDC_STATIC_DOCSTYLE", "wxStaticText"},
          {"IDC_COMBO_DOCSTYLE", "wxChoice"},
          {"IDC_STATIC_GRANULARITY", "wxStaticText"},
          {"IDC_COMBO_GRANULARITY", "wxChoice"},
          {"IDC_BUTTON_CONFIG_FILE", "wxButton"},
          {"IDC_BUTTON_CONFIG_SAVE", "wxButton"},
          {"IDC_EDIT_CONFIG_FILE", "wxTextCtrl"},
          {"IDC_BUTTON_KIV_OPTIONS", "wxButton"},
          {"IDC_RADIO_CLIPBOARD", "wxRadioButton"},
          {"IDC_RADIO_EXT_FILE", "wxRadioButton"},
          {"IDC_BUTTON_BROWSE_EXT_FILE", "wxButton"},
          {"IDC_EDIT_EXT_FILE", "wxTextCtrl"},
          {"IDC_STATIC_EXT_FILE", "wxStaticText"},
          {"wxID_OK", "wxButton"},
          {"wxID_CANCEL", "wxButton"}},
         L("KIV Configuration", "KIV-Konfiguration")},
        {"DLG_DIALOG_FIND_BASIC",
         {{"IDC_EDIT_FIND", "wxTextCtrl"},
          {"IDC_CHECK_MATCH_WHOLE_WORD", "wxCheckBox"},
          {"IDC_CHECK_MATCH_CASE", "wxCheckBox"},
          {"IDC_CHECK_FIND_BACKWARDS", "wxCheckBox"},
          {"IDC_CHECK_START_FROM_PAGE", "wxCheckBox"},
          {"IDC_BUTTON_FIND", "wxButton"},
          {"IDC_BUTTON_HIGHLIGHT_ALL", "wxButton"},
          {"IDC_BUTTON_CANCEL", "wxButton"}},
         L("KIV Find", "KIV Suchen")},
        {"DLG_DIALOG_OPTIONS",
         {{"option_pages", "wxNotebook"},
          {"1", "wxPanel"},
          {"2", "wxPanel"},
          {"3", "wxPanel"},
          {"4", "wxPanel"},
          {"IDC_EDIT_GEN_OPTIONS", "wxTextCtrl"},
          {"IDC_EDIT_DOC_OPTIONS", "wxTextCtrl"},
          {"IDC_EDIT_PAGE_OPTIONS", "wxTextCtrl"},
          {"IDC_EDIT_IMAGE_OPTIONS", "wxTextCtrl"},
          {"IDC_CHECK_SET_DEFAULT", "wxCheckBox"},
          {"wxID_OK", "wxButton"},
          {"wxID_CANCEL", "wxButton"},
          {"IDC_BUTTON_DEFAULT_OPTIONS", "wxButton"}},
         L("Advanced KIV Options", "Erweiterte KIV-Optionen")},
        {"DLG_DIALOG_PASSWORD",
         {{"IDC_EDIT_PASSWORD", "wxTextCtrl"},
          {"IDC_CHECK_DO_NOT_SHOW_AGAIN", "wxCheckBox"},
          {"wxID_OK", "wxButton"},
          {"wxID_CANCEL", "wxButton"}},
         L("Password", "Kennwort")},
    };
    int found = 0;
    for (const auto &d : dialogs) {
        SCOPED_TRACE(d.dialog);
        wxDialog dlg;
        ASSERT_TRUE(LoadDialogResource(&dlg, d.dialog));
        EXPECT_EQ(std::string(dlg.GetTitle().utf8_str()), d.title);
        for (const Named &c : d.controls) {
            wxWindow *w = dlg.FindWindow(wxXmlResource::GetXRCID(c.name));
            // Fatal, because the next check dereferences the window.
            ASSERT_NE(w, nullptr) << c.name;
            EXPECT_EQ(std::string(wxString(w->GetClassInfo()->GetClassName()).utf8_str()), c.kind)
                << c.name;
            ++found;
        }
    }
    // The terms are the rows of the four tables in their order: configuration, find, options,
    // password, together 51. A missing control has already ended the test above, so this catches a
    // row dropped from a table; adding a control means changing its term as well.
    EXPECT_EQ(found, 26 + 8 + 13 + 4);
    // the password field hides what is typed
    wxDialog dlg;
    ASSERT_TRUE(LoadDialogResource(&dlg, "DLG_DIALOG_PASSWORD"));
    EXPECT_TRUE(ctl<wxTextCtrl>(&dlg, "IDC_EDIT_PASSWORD")->HasFlag(wxTE_PASSWORD));
}

// ---- configuration dialog ------------------------------------------------------------------

std::uint32_t run_config(CKivOptionsCollection &copy, const std::string &answer, int &result)
{
    // The answer has to be queued before the dialog runs, because the call below returns only once
    // the dialog has ended. An answer is a series of lines, each a control name with a value or
    // "click", applied in order; the last one is "ok" or "cancel". The modes come back after a
    // cancel too, so callers must look at result first.
    H->dialogAnswers["DLG_DIALOG_CONFIGURATION"].push_back(answer);
    result = RunConfigurationDialog(&copy);
    return copy.Configuration()->Modes();
}

// Initialize is called directly after loading, so the controls can be checked before the dialog is
// ever shown. The second half changes two of them for the picture and runs the dialog modally with
// no queued answer, leaving it to the callback to end it.
TEST_F(Dialogs, ConfigurationShotAndInitialState)
{
    CKivOptionsCollection copy;
    SkorrelConfigurationDlg dlg(&copy);
    ASSERT_TRUE(LoadDialogResource(&dlg, "DLG_DIALOG_CONFIGURATION"));
    dlg.Initialize();
    // shown with the defaults: current page as Unicode text to the clipboard
    EXPECT_TRUE(ctl<wxRadioButton>(&dlg, "IDC_RADIO_SOURCE_PAGE")->GetValue());
    EXPECT_TRUE(ctl<wxRadioButton>(&dlg, "IDC_RADIO_UNICODE")->GetValue());
    EXPECT_TRUE(ctl<wxRadioButton>(&dlg, "IDC_RADIO_CLIPBOARD")->GetValue());
    // Quick Copy goes with the rectangle source and the default source is the page, hence
    // disabled. The external file field is disabled for a similar reason: the destination is the
    // clipboard.
    EXPECT_FALSE(ctl<wxCheckBox>(&dlg, "IDC_CHECK_SOURCE_QUICKCOPY")->IsEnabled());
    EXPECT_TRUE(ctl<wxCheckBox>(&dlg, "IDC_CHECK_APPEND")->IsEnabled());
    EXPECT_FALSE(ctl<wxTextCtrl>(&dlg, "IDC_EDIT_EXT_FILE")->IsEnabled());
    auto *styles = ctl<wxChoice>(&dlg, "IDC_COMBO_DOCSTYLE");
    // The eleven entries include "none", which stands first.
    ASSERT_EQ(styles->GetCount(), 11u);
    EXPECT_EQ(styles->GetString(0), wxT("none"));
    // the shipped file names no style: the engine's own, none, is in force
    EXPECT_EQ(styles->GetStringSelection(), wxT("none"));
    auto *gran = ctl<wxChoice>(&dlg, "IDC_COMBO_GRANULARITY");
    EXPECT_EQ(gran->GetCount(), 5u);                    // no wordplus without KIVML
    EXPECT_EQ(gran->GetStringSelection(), wxT("page")); // as the shipped file says
    EXPECT_EQ(ctl<wxTextCtrl>(&dlg, "IDC_EDIT_CONFIG_FILE")->GetValue(),
              wxT("Reflowable text.kivoptions"));
    // the shot shows the naming text under the folder too
    ctl<wxRadioButton>(&dlg, "IDC_RADIO_IMAGES")->SetValue(true);
    // SetValue changes the button without sending an event, so the handler is called with a
    // hand-made one carrying the same id. ProcessEvent runs it before returning, so the
    // destination has moved to the folder before the path is filled in.
    wxCommandEvent e(wxEVT_RADIOBUTTON, XRCID("IDC_RADIO_IMAGES"));
    dlg.GetEventHandler()->ProcessEvent(e);
    ctl<wxTextCtrl>(&dlg, "IDC_EDIT_EXT_FILE")->ChangeValue(wxT("/home/me/extracted"));
    // The callback waits in the queue until the modal loop runs, which is when the dialog is on
    // screen and EndModal is allowed. Without that EndModal the call below would not return.
    dlg.CallAfter([&dlg]() {
        snap(&dlg, "configuration");
        dlg.EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(Service.InvokeModalDialog(&dlg, "DLG_DIALOG_CONFIGURATION"), wxID_CANCEL);
}

TEST_F(Dialogs, ConfigurationAnsweredByName)
{
    // The bits are 0x100000, 0x10000, 0x100, 0x80, 0x40 and 0x1. The rows show how choices move
    // them: KIVML swaps 0x1 for 0x2, all pages swaps 0x100 for 0x200, and image files swap 0x1 for
    // 0x4 and 0x10000 for 0x20000.
    const std::uint32_t kDefaults = 0x1101C1;
    struct Row {
        const char *answer;
        int result;
        // Bits that must be on and bits that must be off after OK; a bit in neither mask is not
        // checked. Row three, for example, needs 0x200 on and both 0x100 and 0x80 off, since 0x180
        // is the two together.
        std::uint32_t set, cleared;
        int alerts;
    } rows[] = {
        {"IDC_RADIO_XML=1\nok", wxID_OK, 0x2, 0x1, 0},
        {"IDC_RADIO_XML=1\ncancel", wxID_CANCEL, 0, 0, 0}, // the copy keeps what the handlers set
        {"IDC_RADIO_SOURCE_ALL_PAGES=1\nIDC_CHECK_ENGINE_IMAGE=0\nok", wxID_OK, 0x200, 0x180, 0},
        {"IDC_RADIO_SOURCE_RECTANGLE=1\nIDC_CHECK_SOURCE_QUICKCOPY=1\nok", wxID_OK, 0x420, 0x100,
         0},
        // Quick Copy stays checked off the rectangle but its bit is cleared
        {"IDC_RADIO_SOURCE_RECTANGLE=1\nIDC_CHECK_SOURCE_QUICKCOPY=1\nIDC_RADIO_SOURCE_PAGE=1\nok",
         wxID_OK, 0x100, 0x420, 0},
        {"IDC_RADIO_IMAGES=1\nIDC_EDIT_EXT_FILE=/tmp/out\nok", wxID_OK, 0x20004, 0x10001, 0},
        // a folder destination without a folder: the note, and the dialog stays open
        {"IDC_RADIO_EXT_FILE=1\nIDC_EDIT_EXT_FILE=\nok", wxID_CANCEL, 0, 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.answer);
        H->alerts.clear();
        CKivOptionsCollection copy;
        // The masks mean something only from this starting point: a bit expected to be cleared
        // must have been on before. Each row has its own collection, so no row sees the changes of
        // another.
        ASSERT_EQ(copy.Configuration()->Modes(), kDefaults);
        int result = 0;
        std::uint32_t m = run_config(copy, r.answer, result);
        EXPECT_EQ(result, r.result);
        // After a cancel the bits are not compared, because the handlers may already have changed
        // the copy. The row with the empty destination also lands here: its "ok" is refused and
        // the call gives wxID_CANCEL.
        if (r.result == wxID_OK) {
            EXPECT_EQ(m & r.set, r.set);
            EXPECT_EQ(m & r.cleared, 0u);
        }
        // Fatal, because the first alert is read next. Since the list is emptied for each row, the
        // count is that of this row alone.
        ASSERT_EQ(static_cast<int>(H->alerts.size()), r.alerts);
        if (r.alerts > 0) {
            EXPECT_EQ(H->alerts[0], L("Please choose a valid destination name",
                                      "Bitte geben Sie einen gültigen Namen für die Ziel an."));
        }
    }
}

// One dialog object is run five times, and each run starts from the controls as the last one left
// them. Ending with "cancel" keeps what the click handlers did to the controls, so the steps build
// on each other and cannot be reordered.
TEST_F(Dialogs, ConfigurationRulesFollowTheClicks)
{
    CKivOptionsCollection copy;
    SkorrelConfigurationDlg dlg(&copy);
    ASSERT_TRUE(LoadDialogResource(&dlg, "DLG_DIALOG_CONFIGURATION"));
    dlg.Initialize();
    // XMP: engines, formats and style off, clipboard on
    H->dialogAnswers["DLG_DIALOG_CONFIGURATION"].push_back("IDC_RADIO_SOURCE_DOC_XMP=1\ncancel");
    Service.InvokeModalDialog(&dlg, "DLG_DIALOG_CONFIGURATION");
    for (const char *off : {"IDC_CHECK_ENGINE_TEXT", "IDC_CHECK_ENGINE_IMAGE", "IDC_RADIO_XML",
                            "IDC_RADIO_IMAGES", "IDC_RADIO_UNICODE", "IDC_COMBO_DOCSTYLE",
                            "IDC_COMBO_GRANULARITY", "IDC_STATIC_DOCSTYLE"})
        EXPECT_FALSE(dlg.FindWindow(XRCID(off))->IsEnabled()) << off;
    EXPECT_TRUE(ctl<wxRadioButton>(&dlg, "IDC_RADIO_CLIPBOARD")->IsEnabled());
    // back to pages and KIVML: wordplus is offered and kept while KIVML stays
    H->dialogAnswers["DLG_DIALOG_CONFIGURATION"].push_back(
        "IDC_RADIO_SOURCE_PAGE=1\nIDC_RADIO_XML=1\nIDC_COMBO_GRANULARITY=wordplus\ncancel");
    Service.InvokeModalDialog(&dlg, "DLG_DIALOG_CONFIGURATION");
    auto *gran = ctl<wxChoice>(&dlg, "IDC_COMBO_GRANULARITY");
    // The five granularities of the other outputs plus wordplus, which KIVML adds. The selection
    // below works only because the answer picks KIVML first and wordplus after it.
    EXPECT_EQ(gran->GetCount(), 6u);
    EXPECT_EQ(gran->GetStringSelection(), wxT("wordplus"));
    EXPECT_FALSE(ctl<wxCheckBox>(&dlg, "IDC_CHECK_APPEND")->IsEnabled());
    // to Unicode text: wordplus becomes word
    H->dialogAnswers["DLG_DIALOG_CONFIGURATION"].push_back("IDC_RADIO_UNICODE=1\ncancel");
    Service.InvokeModalDialog(&dlg, "DLG_DIALOG_CONFIGURATION");
    // The list loses its sixth entry although that entry was selected, so the selection has to
    // move: it falls back to "word" rather than to nothing.
    EXPECT_EQ(gran->GetCount(), 5u);
    EXPECT_EQ(gran->GetStringSelection(), wxT("word"));
    EXPECT_TRUE(ctl<wxCheckBox>(&dlg, "IDC_CHECK_APPEND")->IsEnabled());
    // image files: the destination moves to the folder, the naming is shown
    H->dialogAnswers["DLG_DIALOG_CONFIGURATION"].push_back("IDC_RADIO_IMAGES=1\ncancel");
    Service.InvokeModalDialog(&dlg, "DLG_DIALOG_CONFIGURATION");
    // The clipboard was the destination until now; choosing image files both selects the external
    // one and disables the clipboard button, so no impossible pair is left standing.
    EXPECT_TRUE(ctl<wxRadioButton>(&dlg, "IDC_RADIO_EXT_FILE")->GetValue());
    EXPECT_FALSE(ctl<wxRadioButton>(&dlg, "IDC_RADIO_CLIPBOARD")->IsEnabled());
    auto *naming = ctl<wxStaticText>(&dlg, "IDC_STATIC_EXT_FILE");
    EXPECT_TRUE(naming->IsShown());
    EXPECT_EQ(std::string(naming->GetLabel().utf8_str()),
              L("<filename>_p#_img#_id#.tif/.jpg/.jpx", "<Dateiname>_p#_img#_id#.tif/.jpg/.jpx"));
    EXPECT_TRUE(ctl<wxButton>(&dlg, "IDC_BUTTON_BROWSE_EXT_FILE")->IsEnabled());
    // a browsed folder stays in its field across a source switch
    H->fileAnswers.push_back("/srv/chosen");
    // The browse click comes first and uses up the queued file answer; the source switch follows
    // and runs the rules again. Those rules may enable or disable the path field but must not
    // empty it.
    H->dialogAnswers["DLG_DIALOG_CONFIGURATION"].push_back(
        "IDC_BUTTON_BROWSE_EXT_FILE=click\nIDC_RADIO_SOURCE_ALL_PAGES=1\ncancel");
    Service.InvokeModalDialog(&dlg, "DLG_DIALOG_CONFIGURATION");
    EXPECT_EQ(ctl<wxTextCtrl>(&dlg, "IDC_EDIT_EXT_FILE")->GetValue(), wxT("/srv/chosen"));
    ASSERT_FALSE(file_dialogs().empty());
    // The first field of a recorded file dialog is its kind: 2 here for choosing a folder, against
    // 1 for saving and 0 for opening in the save and load test.
    EXPECT_EQ(file_dialogs().back().substr(0, 2), "2|");
}

// The folder is made on the first call and the same path is returned from then on. mkdtemp writes
// the unique letters over the X's in place, which is why the template is a local array and not a
// literal. main removes the folder after the tests.
std::string temp_dir()
{
    static std::string dir = [] {
        char t[] = "/tmp/kivdialogs-XXXXXX";
        return std::string(mkdtemp(t));
    }();
    return dir;
}

TEST_F(Dialogs, ConfigurationSavedAndLoadedBack)
{
    const std::string file = temp_dir() + "/mine.kivoptions";
    // Matters when the test is repeated within one process, as the scratch folder then still holds
    // the file; otherwise there is nothing to remove and the failure is ignored.
    std::remove(file.c_str());
    std::uint32_t savedModes = 0;
    {
        // This collection lives only in the inner block. It is gone before the file is loaded, so
        // what the second half finds can have come only from the file.
        CKivOptionsCollection copy;
        H->fileAnswers.push_back(file);
        int result = 0;
        // The lines are applied in order, so the save click must stand after the choices it is to
        // write and before the final ok.
        run_config(copy,
                   "IDC_RADIO_SOURCE_ALL_PAGES=1\nIDC_RADIO_XML=1\nIDC_COMBO_GRANULARITY=line\n"
                   "IDC_COMBO_DOCSTYLE=papers\nIDC_CHECK_ENGINE_IMAGE=0\n"
                   "IDC_BUTTON_CONFIG_SAVE=click\nok",
                   result);
        ASSERT_EQ(result, wxID_OK);
        savedModes = copy.Configuration()->Modes();
        ASSERT_EQ(file_dialogs().size(), 1u);
        // save dialog, with both filters
        EXPECT_EQ(file_dialogs()[0].substr(0, 2), "1|");
        EXPECT_NE(file_dialogs()[0].find(L("KIV Configuration files|kivoptions\nAll files|",
                                           "KIV-Konfigurationsdateien|kivoptions\nAlle Dateien|")),
                  std::string::npos)
            << file_dialogs()[0];
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The file is searched for fragments, so other content may change freely. The two spellings
    // differ for a reason: the shipped options already hold "granularity page", whose value is
    // replaced with the blank kept, while docstyle is new and is appended with an equals sign.
    EXPECT_NE(text.str().find("AllPageContent"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("<Format>KIVML</Format>"), std::string::npos);
    EXPECT_NE(text.str().find("granularity line"), std::string::npos);
    EXPECT_NE(text.str().find("docstyle=papers"), std::string::npos);

    // a fresh collection loads it through Load...
    CKivOptionsCollection fresh;
    SkorrelConfigurationDlg dlg(&fresh);
    ASSERT_TRUE(LoadDialogResource(&dlg, "DLG_DIALOG_CONFIGURATION"));
    dlg.Initialize();
    H->fileAnswers.push_back(file);
    H->dialogAnswers["DLG_DIALOG_CONFIGURATION"].push_back("IDC_BUTTON_CONFIG_FILE=click\nok");
    EXPECT_EQ(Service.InvokeModalDialog(&dlg, "DLG_DIALOG_CONFIGURATION"), wxID_OK);
    // Together 0x317F7. Both sides are masked with it, so a bit outside, such as the 0x100000 of
    // the defaults, may differ after loading without failing the test.
    const std::uint32_t kControls = 0x1000 | 0x100 | 0x200 | 0x400 | 0x20 | 0x40 | 0x80 | 0x2 |
                                    0x4 | 0x1 | 0x10 | 0x10000 | 0x20000;
    EXPECT_EQ(fresh.Configuration()->Modes() & kControls, savedModes & kControls);
    // 44 is the ID for "line" and 87, below, the one for "papers"; the table in
    // AdvancedOptionsFromTheConfiguration pairs the same names and numbers.
    EXPECT_EQ(fresh.Configuration()->GranularityID(), 44);
    EXPECT_EQ(fresh.Configuration()->DocStyleID(), 87);
    EXPECT_TRUE(ctl<wxRadioButton>(&dlg, "IDC_RADIO_SOURCE_ALL_PAGES")->GetValue());
    EXPECT_TRUE(ctl<wxRadioButton>(&dlg, "IDC_RADIO_XML")->GetValue());
    EXPECT_FALSE(ctl<wxCheckBox>(&dlg, "IDC_CHECK_ENGINE_IMAGE")->GetValue());
    // The field shows the bare file name, although the file was chosen with its full path.
    EXPECT_EQ(ctl<wxTextCtrl>(&dlg, "IDC_EDIT_CONFIG_FILE")->GetValue(), wxT("mine.kivoptions"));
    EXPECT_EQ(file_dialogs().back().substr(0, 2), "0|");
}

// Three cases in a row: a save that cannot create its file, a load of a file that does not exist,
// and both buttons with the file dialog cancelled. After the last two, the field must still show
// the file that was in force.
TEST_F(Dialogs, ConfigurationFileFailures)
{
    CKivOptionsCollection copy;
    // a file that cannot be created is reported with its name
    H->fileAnswers.push_back("/nonexistent-dir/x.kivoptions");
    int result = 0;
    run_config(copy, "IDC_BUTTON_CONFIG_SAVE=click\ncancel", result);
    // Fatal, because the alert's text is read next; exactly one is expected for one failed save.
    ASSERT_EQ(H->alerts.size(), 1u);
    EXPECT_EQ(H->alerts[0],
              L("File /nonexistent-dir/x.kivoptions cannot be opened for writing",
                "Konnte Datei /nonexistent-dir/x.kivoptions nicht zum Schreiben öffnen"));
    // a file that does not load is not taken as the configuration's file
    const std::string before = copy.Configuration()->ConfigurationFile();
    // The folder exists and the file does not, so it is the loading that fails. Both the stored
    // name and the text field are checked afterwards, since the dialog could update one without
    // the other.
    H->fileAnswers.push_back(temp_dir() + "/missing.kivoptions");
    SkorrelConfigurationDlg dlg(&copy);
    ASSERT_TRUE(LoadDialogResource(&dlg, "DLG_DIALOG_CONFIGURATION"));
    dlg.Initialize();
    H->dialogAnswers["DLG_DIALOG_CONFIGURATION"].push_back("IDC_BUTTON_CONFIG_FILE=click\ncancel");
    Service.InvokeModalDialog(&dlg, "DLG_DIALOG_CONFIGURATION");
    EXPECT_EQ(copy.Configuration()->ConfigurationFile(), before);
    EXPECT_EQ(ctl<wxTextCtrl>(&dlg, "IDC_EDIT_CONFIG_FILE")->GetValue(),
              wxT("Reflowable text.kivoptions"));
    // cancelled file dialogs change nothing
    H->dialogAnswers["DLG_DIALOG_CONFIGURATION"].push_back(
        "IDC_BUTTON_CONFIG_FILE=click\nIDC_BUTTON_CONFIG_SAVE=click\ncancel");
    // Both file answers were used up above, and with none queued the fake file dialogs count as
    // cancelled.
    Service.InvokeModalDialog(&dlg, "DLG_DIALOG_CONFIGURATION");
    EXPECT_EQ(ctl<wxTextCtrl>(&dlg, "IDC_EDIT_CONFIG_FILE")->GetValue(),
              wxT("Reflowable text.kivoptions"));
}

// Two dialogs are nested here. Answers are kept by dialog name, so the one for the options dialog
// is queued first and waits until the click in the configuration dialog opens it.
TEST_F(Dialogs, AdvancedOptionsFromTheConfiguration)
{
    struct Row {
        const char *before, *page;
        // IDs taken from the options after OK: 42 is word, 43 word with glyph details, 44 line, 87
        // papers and 91 no style. -1 marks a value that is present but not known, which differs
        // from an option that is absent: row two has no granularity and gets 42, row three has a
        // misspelt one and gets -1.
        int granularity, docstyle;
        bool text, image;
    } rows[] = {
        {"", "granularity line docstyle=papers skipengines={image}", 44, 87, true, false},
        // no granularity: the engine's word; an unknown style: none is in force
        {"", "docstyle=unknownstyle", 42, -1, true, true},
        {"", "granularity=seite", -1, 91, true, true},
        // word with glyph details, as the options say whatever the output
        {"IDC_RADIO_XML=1\n", "granularity word kivml={glyphdetails={all}}", 43, 91, true, true},
        {"", "granularity word kivml={glyphdetails={all}} skipengines={text}", 43, 91, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.page);
        CKivOptionsCollection copy;
        H->dialogAnswers["DLG_DIALOG_OPTIONS"].push_back(std::string("IDC_EDIT_PAGE_OPTIONS=") +
                                                         r.page + "\nok");
        int result = 0;
        // The row's own lines run before the options button is clicked, so for the fourth row
        // KIVML is already chosen when the page options are taken over.
        run_config(copy, std::string(r.before) + "IDC_BUTTON_KIV_OPTIONS=click\nok", result);
        EXPECT_EQ(result, wxID_OK);
        EXPECT_EQ(copy.Configuration()->GranularityID(), r.granularity);
        EXPECT_EQ(copy.Configuration()->DocStyleID(), r.docstyle);
        // The two engine bits follow skipengines in the typed text: skipengines={image} turns 0x80
        // off and leaves 0x40 on, and skipengines={text} does the reverse.
        EXPECT_EQ(copy.Configuration()->HasMode(0x40), r.text);
        EXPECT_EQ(copy.Configuration()->HasMode(0x80), r.image);
    }
    // cancelled: nothing taken over
    CKivOptionsCollection copy;
    const int before = copy.Configuration()->GranularityID();
    // Makes the comparison below meaningful: if the granularity had been zone from the start, an
    // unchanged ID would not show that the cancelled text was dropped.
    ASSERT_NE(before, 45);
    H->dialogAnswers["DLG_DIALOG_OPTIONS"].push_back(
        "IDC_EDIT_PAGE_OPTIONS=granularity zone\ncancel");
    int result = 0;
    // The inner dialog is cancelled but the outer one is accepted, so this also shows that OK in
    // the configuration dialog does not bring the discarded text back.
    run_config(copy, "IDC_BUTTON_KIV_OPTIONS=click\nok", result);
    EXPECT_EQ(copy.Configuration()->GranularityID(), before);
    EXPECT_EQ(copy.PageOptionsList()->GetOptionList().find("zone"), std::string::npos);
}

// OK without a change leaves the options as they were, whatever the page options hold: the
// lists show the values in force and write nothing they did not change.
TEST_F(Dialogs, ConfigurationOkWithoutChangeKeepsTheOptions)
{
    struct Row {
        const char *format;                 // the output, as a configuration file names it
        const char *page;                   // the page options
        const char *docstyle, *granularity; // what the lists show ("" nothing selected)
    } rows[] = {
        {"Unicode_text", "granularity page", "none", "page"}, // the shipped file
        {"Unicode_text", "", "none", "word"},
        {"Unicode_text", " granularity word", "none", "word"}, // the built-in default
        {"Unicode_text", "granularity=seite", "none", ""},
        {"Unicode_text", "docstyle=unknownstyle granularity line", "", "line"},
        {"Unicode_text", "granularity=zone docstyle=papers skipengines={image}", "papers", "zone"},
        {"Unicode_text", "granularity word kivml={glyphdetails={all}}", "none", "word"},
        {"KIVML", "granularity word kivml={glyphdetails={all}}", "none", "wordplus"},
        {"Unicode_text", "docstyle=generic layouteffort=high", "generic", "word"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.page);
        CKivOptionsCollection copy;
        // The page options are set in two places, the option list and preference 3, and the output
        // format is preference 2. All of it must be in place before Initialize, which the lists
        // are checked after.
        copy.PageOptionsList()->SetOptionList(r.page);
        copy.Configuration()->SetPreference(2, r.format);
        copy.Configuration()->SetPreference(3, r.page);
        SkorrelConfigurationDlg dlg(&copy);
        ASSERT_TRUE(LoadDialogResource(&dlg, "DLG_DIALOG_CONFIGURATION"));
        dlg.Initialize();
        EXPECT_EQ(std::string(ctl<wxChoice>(&dlg, "IDC_COMBO_DOCSTYLE")->GetStringSelection()),
                  r.docstyle);
        // The two rows with the same glyphdetails text show that the output decides the entry:
        // "word" for Unicode text, where wordplus is not offered, and "wordplus" for KIVML. An
        // empty expectation means no entry is selected.
        EXPECT_EQ(std::string(ctl<wxChoice>(&dlg, "IDC_COMBO_GRANULARITY")->GetStringSelection()),
                  r.granularity);
        H->dialogAnswers["DLG_DIALOG_CONFIGURATION"].push_back("ok");
        EXPECT_EQ(Service.InvokeModalDialog(&dlg, "DLG_DIALOG_CONFIGURATION"), wxID_OK);
        // An exact comparison, so even the leading blank of " granularity word" and the misspelt
        // values must survive OK.
        EXPECT_EQ(copy.PageOptionsList()->GetOptionList(), r.page);
    }
}

// What the user changes is written, and only that; after a page option typed in Advanced, the
// lists show what it puts in force (nothing for a value the engine does not know).
TEST_F(Dialogs, ConfigurationListsAndOptionTextAgree)
{
    struct Row {
        const char *page, *answer, *after;
    } rows[] = {
        {"granularity page", "IDC_COMBO_DOCSTYLE=papers\n", "granularity page docstyle=papers"},
        {"granularity page", "IDC_COMBO_GRANULARITY=line\n", "granularity line"},
        {"granularity=seite", "IDC_COMBO_GRANULARITY=zone\n", "granularity=zone"},
        {"granularity page", "IDC_CHECK_ENGINE_IMAGE=0\n", "granularity page skipengines={image}"},
        // chosen and chosen back: no change
        {"granularity page", "IDC_COMBO_GRANULARITY=line\nIDC_COMBO_GRANULARITY=page\n",
         "granularity page"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.answer);
        CKivOptionsCollection copy;
        copy.PageOptionsList()->SetOptionList(r.page);
        copy.Configuration()->SetPreference(3, r.page);
        int result = 0;
        run_config(copy, std::string(r.answer) + "ok", result);
        EXPECT_EQ(result, wxID_OK);
        // The separator the text already had is kept: "granularity page" becomes "granularity
        // line", while "granularity=seite" becomes "granularity=zone". An option that was absent
        // is appended with an equals sign.
        EXPECT_EQ(copy.PageOptionsList()->GetOptionList(), r.after);
    }

    // typed into Advanced > Page options: the granularity list claims nothing for a misspelt
    // value, and OK keeps the text as typed
    CKivOptionsCollection copy;
    copy.PageOptionsList()->SetOptionList("granularity page");
    SkorrelConfigurationDlg dlg(&copy);
    ASSERT_TRUE(LoadDialogResource(&dlg, "DLG_DIALOG_CONFIGURATION"));
    dlg.Initialize();
    auto *gran = ctl<wxChoice>(&dlg, "IDC_COMBO_GRANULARITY");
    auto *styles = ctl<wxChoice>(&dlg, "IDC_COMBO_DOCSTYLE");
    EXPECT_EQ(gran->GetStringSelection(), wxT("page"));
    H->dialogAnswers["DLG_DIALOG_OPTIONS"].push_back("IDC_EDIT_PAGE_OPTIONS=granularity=seite\nok");
    H->dialogAnswers["DLG_DIALOG_CONFIGURATION"].push_back("IDC_BUTTON_KIV_OPTIONS=click\ncancel");
    Service.InvokeModalDialog(&dlg, "DLG_DIALOG_CONFIGURATION");
    // A misspelt value must leave the list without a selection. Showing "word" or the former
    // "page" would claim something the option text does not say.
    EXPECT_EQ(gran->GetSelection(), wxNOT_FOUND) << gran->GetStringSelection();
    EXPECT_EQ(styles->GetStringSelection(), wxT("none"));
    H->dialogAnswers["DLG_DIALOG_OPTIONS"].push_back(
        "IDC_EDIT_PAGE_OPTIONS=granularity=line docstyle=science\nok");
    // Second run of the same dialog, this time accepted. The lists were blank or at "none" after
    // the first run and must now follow the new text, and OK must store that text exactly as typed
    // although the lists changed with it.
    H->dialogAnswers["DLG_DIALOG_CONFIGURATION"].push_back("IDC_BUTTON_KIV_OPTIONS=click\nok");
    EXPECT_EQ(Service.InvokeModalDialog(&dlg, "DLG_DIALOG_CONFIGURATION"), wxID_OK);
    EXPECT_EQ(gran->GetStringSelection(), wxT("line"));
    EXPECT_EQ(styles->GetStringSelection(), wxT("science"));
    EXPECT_EQ(copy.PageOptionsList()->GetOptionList(), "granularity=line docstyle=science");
}

// ---- engine options ------------------------------------------------------------------------

TEST_F(Dialogs, EngineOptions)
{
    CKivOptionsCollection options;
    // Counted from zero, so the dialog opens on the third page of the notebook.
    options.ActiveList(2);
    options.GeneralOptionsList()->SetOptionList("general");
    // Makes "general" the default of this list. The second dialog has to replace it, so the check
    // of GetDefault cannot pass by accident.
    options.GeneralOptionsList()->SetDefault();
    {
        CBasicOptionsDlg dlg(&options);
        ASSERT_TRUE(LoadDialogResource(&dlg, "DLG_DIALOG_OPTIONS"));
        dlg.Initialize();
        EXPECT_EQ(ctl<wxNotebook>(&dlg, "option_pages")->GetSelection(), 2);
        // Runs once the modal loop is up, takes the picture and ends the dialog with Cancel. No
        // answer is queued for this run.
        dlg.CallAfter([&dlg]() {
            snap(&dlg, "options");
            dlg.EndModal(wxID_CANCEL);
        });
        Service.InvokeModalDialog(&dlg, "DLG_DIALOG_OPTIONS");
    }
    // the field limit holds at OK; lines become blanks; "Set as default" makes Reset restore
    std::string longText(5000, 'x');
    CBasicOptionsDlg dlg(&options);
    ASSERT_TRUE(LoadDialogResource(&dlg, "DLG_DIALOG_OPTIONS"));
    dlg.Initialize();
    // The general options hold an equals sign of their own, so only the first one of the line may
    // split name from value. The escape is a plain backslash followed by u00e4, not a letter, and
    // has to come through unchanged. The image options are 5000 characters long, to be cut at OK.
    H->dialogAnswers["DLG_DIALOG_OPTIONS"].push_back(
        "IDC_EDIT_IMAGE_OPTIONS=" + longText + "\nIDC_EDIT_GEN_OPTIONS=a=1 b\\u00e4" +
        "\nIDC_CHECK_SET_DEFAULT=1\noption_pages=3\nok");
    EXPECT_EQ(Service.InvokeModalDialog(&dlg, "DLG_DIALOG_OPTIONS"), wxID_OK);
    EXPECT_EQ(options.ImageOptionsList()->GetOptionList().size(), kOptionFieldMaxLength);
    EXPECT_EQ(options.GeneralOptionsList()->GetDefault(), "a=1 b\\u00e4");
    EXPECT_EQ(options.ActiveList(), 3);
    CBasicOptionsDlg again(&options);
    ASSERT_TRUE(LoadDialogResource(&again, "DLG_DIALOG_OPTIONS"));
    again.Initialize();
    // The field is changed first, so the reset click has something to undo. The run is cancelled,
    // and the check reads the control itself to see that the default stored by the earlier dialog
    // was put back.
    H->dialogAnswers["DLG_DIALOG_OPTIONS"].push_back(
        "IDC_EDIT_GEN_OPTIONS=changed\nIDC_BUTTON_DEFAULT_OPTIONS=click\ncancel");
    Service.InvokeModalDialog(&again, "DLG_DIALOG_OPTIONS");
    EXPECT_EQ(ctl<wxTextCtrl>(&again, "IDC_EDIT_GEN_OPTIONS")->GetValue(), wxT("a=1 b\\u00e4"));
}

// ---- password ------------------------------------------------------------------------------

TEST_F(Dialogs, PasswordAnswered)
{
    struct Row {
        const char *answer;
        int result;
        // Whether the next document would ask again. Plain OK keeps the asking on, ticking the box
        // ends it, and so does Cancel, which also leaves the password empty although one was
        // typed.
        bool ask;
        const char *password;
    } rows[] = {
        {"IDC_EDIT_PASSWORD=a b}c=d\nok", wxID_OK, true, "a b}c=d"}, // asked again if wrong
        {"IDC_EDIT_PASSWORD=x\nIDC_CHECK_DO_NOT_SHOW_AGAIN=1\nok", wxID_OK, false, "x"},
        {"IDC_EDIT_PASSWORD=typed\ncancel", wxID_CANCEL, false, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.answer);
        CKivPasswordMode mode;
        H->dialogAnswers["DLG_DIALOG_PASSWORD"].push_back(r.answer);
        EXPECT_EQ(RunPasswordDialog(&mode), r.result);
        EXPECT_EQ(mode.DoAskPassword(), r.ask);
        EXPECT_EQ(mode.Password(), r.password);
    }
}

// Goes through real mouse and keyboard input, unlike the test above, so it also covers the focus
// and the OK button. The input is sent from inside the modal loop.
TEST_F(Dialogs, PasswordTypedAndCleared)
{
    CKivPasswordMode mode;
    CSkorrelPasswordDlg dlg(&mode);
    ASSERT_TRUE(LoadDialogResource(&dlg, "DLG_DIALOG_PASSWORD"));
    dlg.Initialize();
    auto *box = ctl<wxCheckBox>(&dlg, "IDC_CHECK_DO_NOT_SHOW_AGAIN");
    auto *field = ctl<wxTextCtrl>(&dlg, "IDC_EDIT_PASSWORD");
    EXPECT_FALSE(box->GetValue()); // one typo must not end the asking
    dlg.CallAfter([&]() {
        snap(&dlg, "password");
        click(field);
        wxUIActionSimulator sim;
        sim.Text("geheim");
        // Simulated keys arrive through the display server, so the field holds the text only after
        // the events have been pumped.
        pump(200);
        EXPECT_EQ(field->GetValue(), wxT("geheim"));
        click(ctl<wxButton>(&dlg, "wxID_OK"));
        pump(100);
        // If the click on OK did not end the dialog, this does, so that the test fails on its
        // result instead of waiting for ever in the modal loop.
        if (dlg.IsModal())
            dlg.EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(Service.InvokeModalDialog(&dlg, "DLG_DIALOG_PASSWORD"), wxID_OK);
    EXPECT_EQ(mode.Password(), "geheim");
    EXPECT_TRUE(mode.DoAskPassword());
    EXPECT_TRUE(field->GetValue().empty()); // not left in the dialog
}

// ---- about box -----------------------------------------------------------------------------

TEST_F(Dialogs, AboutShowsTheEngineVersion)
{
    // Asks the engine for its version with an object of its own, so the expected text does not
    // depend on the code being tested. The version is copied into a string, which is why the
    // object can be deleted before the comparisons.
    KIV *kiv = KIV_new();
    ASSERT_NE(kiv, nullptr);
    std::string version;
    // The guard gives a result other than 0 when the call raised an error; without a version there
    // is nothing to compare, hence the fatal check.
    ASSERT_EQ(KIV_guard(kiv, [&] { version = KIV_zolt_get_string(kiv, -1, "version"); }), 0);
    KIV_delete(kiv);
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(std::string(CAboutDlg::GetKIVVersion().utf8_str()),
              std::string(L("Based on Zarvek KIV ", "auf Basis von Zarvek KIV ")) + version);
    CAboutDlg about(gFrame);
    EXPECT_EQ(std::string(about.GetTitle().utf8_str()), L("About Zarvek KIV plugin", "Zarvek KIV"));
    std::vector<std::string> texts;
    // Only the direct children are visited, in the order they were created, so the indexes below
    // depend on the order in which the box makes its texts.
    for (wxWindow *w : about.GetChildren())
        if (auto *t = dynamic_cast<wxStaticText *>(w))
            texts.push_back(std::string(t->GetLabel().utf8_str()));
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find(version), std::string::npos);
    EXPECT_EQ(texts[1], L("This plugin works with Acrobat 8-10",
                          "Dieses Plugin funktioniert mit Acrobat 8-10"));
    EXPECT_EQ(texts[2], "Version 4.3");
    // Escape ends it as OK does
    about.CallAfter([&about]() {
        snap(&about, "about");
        wxUIActionSimulator sim;
        sim.Char(WXK_ESCAPE);
        pump(200);
        // Keeps the test from hanging when Escape has no effect. It ends with wxID_CANCEL, which
        // the check below then reports, as Escape is expected to give wxID_OK.
        if (about.IsModal())
            about.EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(Service.InvokeModalDialog(&about, "ABOUT_BOX"), wxID_OK);
}

// ---- find ----------------------------------------------------------------------------------

TEST_F(Dialogs, FindBetweenEventPumps)
{
    // The find dialog is modeless, so the test itself pumps events between its steps instead of
    // running a modal loop. The hooks hand the dialog this test's property and monitor, and
    // findNext records each search instead of doing one: false for a new search, true for one that
    // goes on.
    CKivFindModeProperty property;
    SetFindText(&property, "old");
    CFindMonitor monitor;
    std::vector<bool> searches;
    std::vector<std::string> texts;
    DialogServices().findProperty = [&]() { return &property; };
    DialogServices().findMonitor = [&]() { return &monitor; };
    DialogServices().findNext = [&](bool continued) {
        searches.push_back(continued);
        // Read during the call, so it shows that the dialog had stored the typed text in the
        // property before it started the search.
        texts.push_back(FindText(&property));
    };
    H->dialogAnswers["DLG_DIALOG_FIND_BASIC"].push_back("ok"); // shown, left to the user
    monitor.StartFindDialog(kFindDialogBasic);
    CBasicFindDlg *dlg = monitor.Dialog();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(wait_active(dlg));
    EXPECT_TRUE(monitor.IsFindDlgActive());
    auto *field = ctl<wxTextCtrl>(dlg, "IDC_EDIT_FIND");
    auto *find = ctl<wxButton>(dlg, "IDC_BUTTON_FIND");
    EXPECT_EQ(field->GetValue(), wxT("old"));
    EXPECT_TRUE(ctl<wxCheckBox>(dlg, "IDC_CHECK_START_FROM_PAGE")->GetValue()); // 0x1001
    snap(dlg, "find");

    // an empty field disables Find and Highlight all
    field->SetValue(wxEmptyString);
    // Unlike ChangeValue, SetValue sends a text event; it is that event's handler that switches
    // the buttons.
    pump(50);
    EXPECT_FALSE(find->IsEnabled());
    EXPECT_FALSE(ctl<wxButton>(dlg, "IDC_BUTTON_HIGHLIGHT_ALL")->IsEnabled());

    // typed for real, found, found again
    click(field);
    wxUIActionSimulator sim;
    sim.Text("word");
    pump(200);
    EXPECT_EQ(field->GetValue(), wxT("word"));
    EXPECT_TRUE(find->IsEnabled());
    click(ctl<wxCheckBox>(dlg, "IDC_CHECK_MATCH_WHOLE_WORD"));
    EXPECT_TRUE(property.HasMode(0x100));
    click(find);
    click(find);
    // The first click starts a search and the second continues it. Fatal, because the texts are
    // indexed next.
    ASSERT_EQ(searches, (std::vector<bool>{false, true}));
    EXPECT_EQ(texts[0], "word");
    EXPECT_EQ(std::string(find->GetLabel().utf8_str()), L("Find Again", "Weitersuchen"));
    // After an ordinary search 0x1 is on and 0x2 off; Highlight all, further down, turns the two
    // round. 0x1000, set at the start together with the "start from page" box, is used up by the
    // first search, or Find Again would begin at the page once more.
    EXPECT_TRUE(property.HasMode(0x1));
    EXPECT_FALSE(property.HasMode(0x2));
    EXPECT_FALSE(property.HasMode(0x1000));

    // a changed text starts anew
    field->SetValue(wxT("other"));
    pump(50);
    EXPECT_EQ(std::string(find->GetLabel().utf8_str()), L("Find", "Suchen"));
    H->dialogAnswers["DLG_DIALOG_FIND_BASIC"].clear();

    // highlight all: the restart bit goes with its box, so that Find Again goes on from the hit
    click(ctl<wxButton>(dlg, "IDC_BUTTON_HIGHLIGHT_ALL"));
    ASSERT_EQ(searches.size(), 3u);
    // The text was changed since the last search, so this one counts as new.
    EXPECT_FALSE(searches[2]);
    EXPECT_TRUE(property.HasMode(0x2));
    EXPECT_FALSE(property.HasMode(0x1000));
    EXPECT_FALSE(property.HasMode(0x1));
    EXPECT_FALSE(ctl<wxCheckBox>(dlg, "IDC_CHECK_START_FROM_PAGE")->GetValue());

    // the close box hides; starting again shows the same dialog with its text
    dlg->Close();
    pump(100);
    EXPECT_FALSE(dlg->IsShown());
    // The monitor is asked while its dialog is hidden; the call reports 0 and the dialog object
    // stays, as the next start shows.
    EXPECT_EQ(monitor.ShowFindDialog(false, false), 0);
    pump(100);
    H->dialogAnswers["DLG_DIALOG_FIND_BASIC"].push_back("ok");
    monitor.StartFindDialog(kFindDialogBasic);
    pump(100);
    // The same object comes back, so the pointers to it and to its controls taken at the start of
    // the test stay valid across hiding and showing.
    EXPECT_EQ(monitor.Dialog(), dlg);
    EXPECT_TRUE(dlg->IsShown());
    EXPECT_EQ(field->GetValue(), wxT("other"));
    // Cancel hides too; the host's answer can press it
    H->dialogAnswers["DLG_DIALOG_FIND_BASIC"].push_back(
        "IDC_EDIT_FIND=host\nIDC_BUTTON_FIND=click\ncancel");
    monitor.StartFindDialog(kFindDialogBasic);
    pump(100);
    EXPECT_FALSE(dlg->IsShown());
    // The queued answer ran completely: it set the text, pressed Find and only then Cancel, so the
    // hidden dialog has still started a search for "host".
    EXPECT_EQ(texts.back(), "host");
}

// A search ends with the focus elsewhere (its alert had it): Cancel, off during the search, is on
// again, and Escape presses it once the dialog has the keys.
TEST_F(Dialogs, FindCancelAfterTheAlert)
{
    CKivFindModeProperty property;
    SetFindText(&property, "cat");
    CFindMonitor monitor;
    bool offDuringSearch = false;
    DialogServices().findProperty = [&]() { return &property; };
    DialogServices().findMonitor = [&]() { return &monitor; };
    DialogServices().findNext = [&](bool) {
        // as the session searches: Cancel off while it runs, the alert takes the focus
        monitor.FindDlgEnableCancelBtn(false);
        // Looked at from within the search, the only time the button is off; by the time the click
        // returns it is on again.
        offDuringSearch = !ctl<wxButton>(monitor.Dialog(), "IDC_BUTTON_CANCEL")->IsEnabled();
        wxFrame alert(nullptr, wxID_ANY, wxT("alert"));
        alert.Show();
        wait_active(&alert);
        // Cancel is enabled while the alert still has the focus, and the alert goes only
        // afterwards. This order is the point of the test: the button is switched on in a window
        // that is not active.
        monitor.FindDlgEnableCancelBtn(true);
        alert.Hide();
    };
    H->dialogAnswers["DLG_DIALOG_FIND_BASIC"].push_back("ok");
    monitor.StartFindDialog(kFindDialogBasic);
    CBasicFindDlg *dlg = monitor.Dialog();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(wait_active(dlg));
    click(ctl<wxButton>(dlg, "IDC_BUTTON_FIND"));
    EXPECT_TRUE(offDuringSearch);
    auto *cancel = ctl<wxButton>(dlg, "IDC_BUTTON_CANCEL");
    EXPECT_TRUE(cancel->IsEnabled());
    // the person comes back to the dialog and presses Escape
    dlg->Raise();
    ASSERT_TRUE(wait_active(dlg));
    wxUIActionSimulator sim;
    sim.Char(WXK_ESCAPE);
    // Waits for the effect instead of a fixed time: up to 100 rounds of 20 ms, about two seconds,
    // ending as soon as the dialog is hidden.
    for (int i = 0; i < 100 && dlg->IsShown(); ++i)
        pump(20);
    EXPECT_FALSE(dlg->IsShown());
    // shown again, a click on Cancel hides it too
    H->dialogAnswers["DLG_DIALOG_FIND_BASIC"].push_back("ok");
    monitor.StartFindDialog(kFindDialogBasic);
    // A simulated click goes to whatever lies at that place on the screen, so the dialog must be
    // up and active again first.
    ASSERT_TRUE(wait_active(dlg));
    click(cancel);
    EXPECT_FALSE(dlg->IsShown());
}

// The monitor exists before any dialog does. The last two calls have no expectation of their own;
// the test passes when they return without touching a dialog that is not there.
TEST_F(Dialogs, FindMonitorWithoutDialog)
{
    CFindMonitor monitor;
    EXPECT_EQ(monitor.ShowFindDialog(true, true), 0); // mode none: nothing
    EXPECT_EQ(monitor.Dialog(), nullptr);
    EXPECT_FALSE(monitor.IsFindDlgActive());
    monitor.UpdateFindDlg();
    monitor.FindDlgEnableCancelBtn(false);
}

// ---- host file dialogs ---------------------------------------------------------------------

TEST_F(Dialogs, FileFilters)
{
    std::vector<std::string> list;
    // The blank after the comma is dropped, and the list is refilled on each call: the next one
    // leaves a single entry, not three.
    EXPECT_EQ(CFileOpenSaveDialog::ParseFilterExtensions("txt, text", list), 2);
    EXPECT_EQ(list, (std::vector<std::string>{"txt", "text"}));
    EXPECT_EQ(CFileOpenSaveDialog::ParseFilterExtensions("", list), 1);
    EXPECT_EQ(list, (std::vector<std::string>{""}));
    // An empty text gives one empty extension, but a trailing comma adds none, so "a," counts one.
    EXPECT_EQ(CFileOpenSaveDialog::ParseFilterExtensions("a,", list), 1);
    CFileOpenSaveDialog files("Title");
    files.AddFilter("Text", "txt, text");
    files.AddFilter("All", "");
    files.AddFilter("Long", std::string(40, 'e'));
    ASSERT_EQ(files.Filters().size(), 3u);
    EXPECT_EQ(files.Filters()[0]->numFileDescs, 2);
    EXPECT_STREQ(files.Filters()[0]->fileDescs[1].extension, "text");
    EXPECT_EQ(files.Filters()[1]->numFileDescs, 1);
    EXPECT_STREQ(files.Filters()[1]->fileDescs[0].extension, "");
    EXPECT_EQ(std::strlen(files.Filters()[2]->fileDescs[0].extension), 31u); // bounded copy
    // Built from the stored extensions, so the blank after the comma is gone and the 40 letters
    // appear as the 31 that were kept.
    EXPECT_EQ(files.FilterText(), "Text|txt,text\nAll|\nLong|" + std::string(31, 'e'));
    // Filled beforehand so that the check can tell an emptied result from an untouched one: with
    // no file answer queued the dialog counts as cancelled, returns false and clears the string.
    std::string result = "stale";
    EXPECT_FALSE(files.ActivateOpenDialog("/a/b", result));
    EXPECT_EQ(result, "");
    H->fileAnswers.push_back("/chosen/file");
    EXPECT_TRUE(files.ActivateSaveDialog("/a/b", result));
    EXPECT_EQ(result, "/chosen/file");
    // Twelve characters cover the kind, the title and the initial path; the filter text after them
    // is left out.
    EXPECT_EQ(file_dialogs().back().substr(0, 12), "1|Title|/a/b");
}

} // namespace

// Order matters here: options first, then the checks that can end the run early, then the scratch
// folders, and only then wxWidgets, the resources and the tests. The return values are 2 for a bad
// argument or a failed wxWidgets start, 77 for a skip, 1 for a missing display where the tests are
// required, else the result of the tests.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Lives on main's stack for the whole run; H must point at it before any helper reads the
    // language or the recorded calls.
    kivtest::FakeHost host;
    H = &host;
    // the listing needs no display
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (const char *lang = std::getenv("KIV_TEST_LANG"))
        H->language = lang;
    if (const char *d = std::getenv("KIV_SNAPSHOT_DIR"))
        gSnapshotDir = d;
    // InitGoogleTest has already taken its own arguments out of argv, so what is left must be one
    // of these two. They are read after the environment and therefore override it.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A search backwards from position 0 can match only at the start, so this tests for a
        // prefix. The 7 and, below, the 12 are the lengths of the two prefixes.
        if (a.rfind("--lang=", 0) == 0) {
            H->language = a.substr(7);
        } else if (a.rfind("--snapshots=", 0) == 0) {
            gSnapshotDir = a.substr(12);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (std::getenv("DISPLAY") == nullptr) {
        // 77: ctest's skip (SKIP_RETURN_CODE)
        std::fprintf(stderr, "no display: the dialog tests %s\n",
                     kivtest::required_here() ? "must run here" : "are skipped");
        // Leaves before the scratch folder is made, as temp_dir has not been called yet, so
        // nothing needs removing on this path.
        return kivtest::required_here() ? 1 : 77;
    }
    // the plug-ins folder with the plug-in's own folder holding the default configuration
    host.pluginsFolder = temp_dir() + "/plugins";
    host.documentsFolder = host.pluginsFolder + "/docs";
    // mkdir makes one level at a time, so the parent has to come before the two folders inside it.
    mkdir(host.pluginsFolder.c_str(), 0755);
    mkdir(host.documentsFolder.c_str(), 0755);
    mkdir((host.pluginsFolder + "/Zarvek KIV").c_str(), 0755);
    {
        // Copied under the file name the configuration tests expect to see in their dialog. The
        // inner block closes both streams, so the copy is completely written before anything loads
        // it.
        std::ifstream in(KIV_DEFAULT_CONFIG_FILE, std::ios::binary);
        std::ofstream out(host.pluginsFolder + "/Zarvek KIV/Reflowable text.kivoptions",
                          std::ios::binary);
        out << in.rdbuf();
    }
    nAdobeMajorVersion = 10;
    if (!wxEntryStart(argc, argv))
        return 2;
    int rc = 1;
    {
        // Never run as a loop; it is made active so that pump has one to take events from when no
        // modal dialog is open.
        wxEventLoop loop;
        wxEventLoopBase::SetActive(&loop);
        // The host's language must be settled by now, as the strings preloaded in the next step
        // and the tests' expected texts both depend on it.
        Service.CatchLanguage();
        Service.PreloadResourceStrings();
        // Serves as parent of the dialogs and is never shown; its position lies far off the
        // screen.
        gFrame = new wxFrame(nullptr, wxID_ANY, wxEmptyString, wxPoint(-5000, -5000));
        rc = RUN_ALL_TESTS();
        // Destroying a top-level window is put off until pending events are handled, so the pump
        // follows while the loop is still active.
        gFrame->Destroy();
        pump(50);
        // The loop ends with this block, so wxWidgets must stop pointing at it first.
        wxEventLoopBase::SetActive(nullptr);
    }
    wxXmlResource::Get()->ClearHandlers();
    // The resources of both languages are unloaded, whichever one the run used, and before
    // wxWidgets itself is shut down.
    wxXmlResource::Get()->Unload(wxT("memory:XRC_resource/_kivplugin_engl_utf8.xrc"));
    wxXmlResource::Get()->Unload(wxT("memory:XRC_resource/_kivplugin_deu_utf8.xrc"));
    wxEntryCleanup();
    // one run a case: the scratch folder goes with it
    std::error_code ec;
    // This form reports through ec instead of throwing, so a folder that cannot be removed does
    // not change the result of the tests.
    std::filesystem::remove_all(temp_dir(), ec);
    return rc;
}
