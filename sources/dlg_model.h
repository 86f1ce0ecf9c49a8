// What the dialogs need from the rest of the plug-in: the parent window, the session's find
// state and the document's password state. The defaults reach the session; tests put their own
// functions in.
#ifndef KIVPLUGIN_DLG_MODEL_H
#define KIVPLUGIN_DLG_MODEL_H

#include "engine_document.h"
#include "find.h"

#include <functional>
#include <string>

class wxDialog;
class wxWindow;

namespace kivplugin
{

class CFindMonitor;

// The end code of a dialog closed with its OK button (the toolkit's wxID_OK).
inline constexpr int kDialogOK = 5100;

struct DialogHooks {
    std::function<wxWindow *()> parent;                   // the hidden frame
    std::function<CKivFindModeProperty *()> findProperty; // the session's
    std::function<CFindMonitor *()> findMonitor;          // the session's
    std::function<void(bool continued)> findNext;         // find in the front document
    // a modal run: the service's choke point
    std::function<int(wxDialog *, const char *resourceName)> runModal;
};
DialogHooks &DialogServices();
DialogHooks DefaultDialogHooks();

// The find property's search text and the password as the dialogs read and set them (UTF-8).
std::string FindText(const CKivFindModeProperty *property);
void SetFindText(CKivFindModeProperty *property, const std::string &utf8);
void SetPassword(CKivPasswordMode *mode, const std::string &utf8);

// Loads a named dialog resource into a dialog with the hidden frame as parent.
bool LoadDialogResource(wxDialog *dialog, const char *resourceName);

} // namespace kivplugin

#endif
