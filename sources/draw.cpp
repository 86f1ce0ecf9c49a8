// The page-view drawing registration of the documents.
#include "draw.h"

#include "document.h"
#include "helpers.h"
#include "hostcall.h"
#include "menus.h"
#include "session.h"

namespace kivplugin
{

void CDrawRegistration::Register()
{
    if (g.drawSkorrelProc == nullptr)
        return;
    const bool done = HostBestEffort([this] {
        if (g.bSetDrawProc) {
            CKIVDocument *holder = Session != nullptr ? Session->DrawDocument() : nullptr;
            gHost.av->app_unregister_draw(g.drawSkorrelProc,
                                          holder != nullptr ? holder : document_);
        }
        gHost.av->app_register_draw(g.drawSkorrelProc, document_);
        g.bSetDrawProc = true;
    });
    if (!done)
        return;
    if (Session != nullptr)
        for (const auto &[av, d] : Session->Documents())
            d->Drawing().registered_ = false;
    registered_ = true;
}

void CDrawRegistration::Unregister()
{
    if (!g.bSetDrawProc || !registered_) {
        registered_ = false;
        return;
    }
    // the registration is given up either way: a host that failed to drop it calls a procedure
    // that finds no document holding it and draws nothing
    CKIVDocument *self = document_;
    HostBestEffort([self] { gHost.av->app_unregister_draw(g.drawSkorrelProc, self); });
    g.bSetDrawProc = false;
    registered_ = false;
    // another document of the session keeps the drawing going, the front one first
    if (Session == nullptr)
        return;
    kh::AVDoc front = FrontAVDoc();
    CKIVDocument *next = Session->FindDocument(front);
    if (next == self ||
        (next != nullptr && (next->Engine().GetKIVDoc() < 0 || next->Engine().Disable())))
        next = nullptr;
    for (const auto &[av, d] : Session->Documents())
        if (next == nullptr && d.get() != self && d->Engine().GetKIVDoc() >= 0 &&
            !d->Engine().Disable())
            next = d.get();
    if (next != nullptr)
        next->Drawing().Register();
}

} // namespace kivplugin
