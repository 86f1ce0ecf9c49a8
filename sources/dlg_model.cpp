/*
 * Gives the dialogs their way to the session, the service and the XRC resources through one
 * replaceable set of functions. DialogServices hands out that single set, filled with the defaults
 * on first use, and LoadDialogResource takes its parent window from it. The text helpers convert
 * between host text objects and UTF-8 and accept a null property.
 */
#include "dlg_model.h"

#include "helpers.h"
#include "service.h"
#include "session.h"

#include <wx/dialog.h>
#include <wx/xrc/xmlres.h>

namespace kivplugin
{

static_assert(kDialogOK == wxID_OK);

DialogHooks DefaultDialogHooks()
{
    DialogHooks h;
    h.parent = []() { return GetMainFrame(); };
    h.findProperty = []() -> CKivFindModeProperty * {
        // Session is tested at each call, not when the hooks are built, so the set can be created
        // while there is no session.
        return Session != nullptr ? Session->GetFindMode() : nullptr;
    };
    h.findMonitor = []() -> CFindMonitor * {
        return Session != nullptr ? Session->GetFindMonitor() : nullptr;
    };
    h.findNext = [](bool continued) {
        if (Session != nullptr)
            Session->FindNext(FrontAVDoc(), continued);
    };
    h.runModal = [](wxDialog *dialog, const char *name) {
        return Service.InvokeModalDialog(dialog, name);
    };
    return h;
}

DialogHooks &DialogServices()
{
    // Callers get a reference to this one object, so a function replaced in it stays replaced for
    // later callers.
    static DialogHooks hooks = DefaultDialogHooks();
    return hooks;
}

std::string FindText(const CKivFindModeProperty *property)
{
    kh::Text t = property != nullptr ? property->GetASText() : nullptr;
    return t != nullptr ? Service.UTF8FromASText(t) : std::string();
}

void SetFindText(CKivFindModeProperty *property, const std::string &utf8)
{
    if (property == nullptr)
        return;
    ScopedText t(gHost.asx->text_from_utf8(utf8.c_str()));
    property->SetASText(t.get());
}

void SetPassword(CKivPasswordMode *mode, const std::string &utf8)
{
    if (mode != nullptr)
        mode->Password(utf8);
}

bool LoadDialogResource(wxDialog *dialog, const char *resourceName)
{
    return wxXmlResource::Get()->LoadDialog(dialog, DialogServices().parent(),
                                            wxString::FromUTF8(resourceName));
}

} // namespace kivplugin
