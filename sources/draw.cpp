// The page-view drawing registration of the documents.
#include "hostcall.h"
#include "menus.h"
#include "session.h"

namespace kivplugin
{

// One registration for the plug-in, whose client data is one document. A document that goes
// away hands the registration on to another document that still wants drawing.

void CKIVDocument::RegisterDrawProc()
{
    if (g.drawSkorrelProc == nullptr)
        return;
    try {
        if (g.bSetDrawProc) {
            CKIVDocument *holder = Session != nullptr ? Session->DrawDocument() : nullptr;
            gHost.av->app_unregister_draw(g.drawSkorrelProc, holder != nullptr ? holder : this);
        }
        gHost.av->app_register_draw(g.drawSkorrelProc, this);
        g.bSetDrawProc = true;
    } catch (const kh::HostError &) {
        return;
    }
    if (Session != nullptr)
        for (const auto &[av, d] : Session->Documents())
            d->drawRegistered_ = false;
    drawRegistered_ = true;
}

void CKIVDocument::UnRegisterDrawProc()
{
    if (!g.bSetDrawProc || !drawRegistered_) {
        drawRegistered_ = false;
        return;
    }
    // the registration is given up either way: a host that failed to drop it calls a procedure
    // that finds no document holding it and draws nothing
    HostBestEffort([this] { gHost.av->app_unregister_draw(g.drawSkorrelProc, this); });
    g.bSetDrawProc = false;
    drawRegistered_ = false;
    // another document of the session keeps the drawing going, the front one first
    if (Session == nullptr)
        return;
    kh::AVDoc front = HostCallOr<kh::AVDoc>(nullptr, [] { return gHost.av->app_front_doc(); });
    CKIVDocument *next = Session->FindDocument(front);
    if (next == this || (next != nullptr && (next->kivDoc_ < 0 || next->Disable())))
        next = nullptr;
    for (const auto &[av, d] : Session->Documents())
        if (next == nullptr && d != this && d->kivDoc_ >= 0 && !d->Disable())
            next = d;
    if (next != nullptr)
        next->RegisterDrawProc();
}

} // namespace kivplugin
