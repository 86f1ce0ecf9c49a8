// What the dialogs need from the rest of the plug-in: the parent window, the session's find
// state and the document's password state. The defaults reach the session; tests put their own
// functions in.
#ifndef KIVPLUGIN_DLG_MODEL_H
#define KIVPLUGIN_DLG_MODEL_H

#include <cstdint>
#include <functional>
#include <string>

// seam: until the document model lands, the find property and the password state are the
// minimal ones below; find.h and document.h replace them.
#if __has_include("find.h")
#include "find.h"
#define KIVPLUGIN_HAVE_FIND_MODEL 1
#endif
#if __has_include("document.h")
#include "document.h"
#define KIVPLUGIN_HAVE_DOCUMENT_MODEL 1
#endif

class wxDialog;
class wxWindow;

namespace kivplugin {

class CFindMonitor;

// ---- seam
#ifndef KIVPLUGIN_HAVE_FIND_MODEL
class CKivFindModeProperty {
public:
    bool HasMode(std::uint32_t bits) const { return (bits_ & bits) == bits; }
    void AddMode(std::uint32_t bits) { bits_ |= bits; }
    void ExcludeMode(std::uint32_t bits) { bits_ &= ~bits; }
    std::string text; // UTF-8
private:
    std::uint32_t bits_ = 0x1001;
};
#endif
#ifndef KIVPLUGIN_HAVE_DOCUMENT_MODEL
class CKivPasswordMode {
public:
    bool DoAskPassword() const { return ask_; }
    void DoAskPassword(bool flag) { ask_ = flag; }
    void Password(const std::string &text) { password_ = text; }
    const std::string &Password() const { return password_; }

private:
    bool ask_ = true;
    std::string password_;
};
#endif
// ---- end of seam

struct DialogHooks {
    std::function<wxWindow *()> parent;                    // the hidden frame
    std::function<CKivFindModeProperty *()> findProperty;  // the session's
    std::function<CFindMonitor *()> findMonitor;           // the session's
    std::function<void(bool continued)> findNext;          // find in the front document
    // a modal run: the service's choke point
    std::function<int(wxDialog *, const char *resourceName)> runModal;
};
DialogHooks &DialogServices();
DialogHooks DefaultDialogHooks();

// The find property and the password state as the dialogs read and change them.
std::string FindText(const CKivFindModeProperty *property);
void SetFindText(CKivFindModeProperty *property, const std::string &utf8);
void SetPassword(CKivPasswordMode *mode, const std::string &utf8);

// Loads a named dialog resource into a dialog with the hidden frame as parent.
bool LoadDialogResource(wxDialog *dialog, const char *resourceName);

} // namespace kivplugin

#endif
