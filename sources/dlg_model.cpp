#include "dlg_model.h"

#include "service.h"

#include <wx/dialog.h>
#include <wx/xrc/xmlres.h>

namespace kivplugin {

DialogHooks DefaultDialogHooks()
{
    DialogHooks h;
    h.parent = []() { return GetMainFrame(); };
    // seam: the session reaches the dialogs once the document model lands
    h.findProperty = []() -> CKivFindModeProperty * { return nullptr; };
    h.findMonitor = []() -> CFindMonitor * { return nullptr; };
    h.findNext = [](bool) {};
    h.runModal = [](wxDialog *dialog, const char *name) {
        return Service.InvokeModalDialog(dialog, name);
    };
    return h;
}

DialogHooks &DialogServices()
{
    static DialogHooks hooks = DefaultDialogHooks();
    return hooks;
}

#ifndef KIVPLUGIN_HAVE_FIND_MODEL
std::string FindText(const CKivFindModeProperty *property) { return property->text; }
void SetFindText(CKivFindModeProperty *property, const std::string &utf8) { property->text = utf8; }
#endif

#ifndef KIVPLUGIN_HAVE_DOCUMENT_MODEL
void SetPassword(CKivPasswordMode *mode, const std::string &utf8) { mode->Password(utf8); }
#endif

bool LoadDialogResource(wxDialog *dialog, const char *resourceName)
{
    return wxXmlResource::Get()->LoadDialog(dialog, DialogServices().parent(),
                                            wxString::FromUTF8(resourceName));
}

} // namespace kivplugin
