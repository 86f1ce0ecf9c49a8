// The modeless find dialog and the session's monitor that owns it.
#ifndef KIVPLUGIN_DLG_FIND_H
#define KIVPLUGIN_DLG_FIND_H

#include "dlg_model.h"

#include <cstdint>
#include <memory>
#include <string>
#include <wx/dialog.h>

namespace kivplugin
{

enum FindDialogMode { kFindDialogNone = 0, kFindDialogBasic = 1 };

// The private handlers are reached through the event table declared at the end of the class, not
// by overriding, so a new control needs both a handler here and a table entry.
class CBasicFindDlg : public wxDialog
{
  public:
    explicit CBasicFindDlg(CKivFindModeProperty *findProperty);
    ~CBasicFindDlg() override;
    void Initialize();
    void UpdateFindMode();
    void EnableCancelBtn(bool enable);

    // False until SetLoaded is called. That setter only raises the flag and has no counterpart to
    // lower it.
    bool Loaded() const { return loaded != 0; }
    void SetLoaded() { loaded = 1; }
    bool Continued() const { return continued != 0; }

  private:
    void OnFind(wxCommandEvent &event);
    void OnHighlightAll(wxCommandEvent &event);
    void OnCancel(wxCommandEvent &event);
    void OnWholeWord(wxCommandEvent &event);
    void OnMatchCase(wxCommandEvent &event);
    void OnFindBackwards(wxCommandEvent &event);
    void OnStartFromPage(wxCommandEvent &event);
    void OnFindText(wxCommandEvent &event);
    void OnFindEnter(wxCommandEvent &event);
    void OnClose(wxCloseEvent &event);
    void SetBit(std::uint32_t bit, bool on);
    void Search(bool highlightAll);

    std::int16_t loaded = 0;
    std::int16_t continued = 0;
    std::string lastText; // the search text at its last change (UTF-8)
    // Has no initialiser, unlike the fields above, so the constructor has to set it.
    CKivFindModeProperty *findProperty;
    wxDECLARE_EVENT_TABLE();
};

class CFindMonitor
{
  public:
    CFindMonitor() = default;
    virtual ~CFindMonitor();
    // The monitor owns its dialog through a plain pointer. A copy would hold the same pointer and
    // leave two owners for one dialog, so copying is ruled out.
    CFindMonitor(const CFindMonitor &) = delete;
    CFindMonitor &operator=(const CFindMonitor &) = delete;

    void StartFindDialog(FindDialogMode mode);
    // 0, or -1 when asked not to create and no dialog is loaded.
    int ShowFindDialog(bool create, bool show);
    void UpdateFindDlg();
    void FindDlgEnableCancelBtn(bool enable);
    bool IsFindDlgActive() const;
    // Null as long as no dialog has been created, so test the result. Ownership stays with the
    // monitor.
    CBasicFindDlg *Dialog() const { return dialog; }

  private:
    FindDialogMode mode = kFindDialogNone;
    CBasicFindDlg *dialog = nullptr; // owned
};

} // namespace kivplugin

#endif
