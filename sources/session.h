// The session of documents: one CSession per host session (global `Session`) holding the
// documents open in the host (document.h), the options and find's state they share.
#ifndef KIVPLUGIN_SESSION_H
#define KIVPLUGIN_SESSION_H

#include "host.h"

#include <map>
#include <memory>
#include <string>

namespace kivplugin
{

class CKivOptionsCollection;
class CKivFindModeProperty;
class CFindMonitor;
class CKIVDocument;
class CKivPasswordMode;
class CSession;

extern CSession *Session;

class CSession
{
  public:
    CSession();
    ~CSession();
    CSession(const CSession &) = delete;
    CSession &operator=(const CSession &) = delete;

    void FindResourceSearchPath();
    void StartSession();
    void AddDefaultResourceSearchPath();
    void AddSearchPath(const std::string &text);
    void StopSession();

    CKivOptionsCollection *GetOptionsCollection() { return options_.get(); }
    CKivFindModeProperty *GetFindMode() { return findProperty_.get(); }
    CFindMonitor *GetFindMonitor() { return findMonitor_.get(); }
    std::string GetDefaultResourcePath() const { return resourcePath_; }
    void StartFindDialog();
    void ShowFindDialog(bool flag);
    void UpdateFindDialog();

    CKIVDocument *FindDocument(kh::AVDoc avDoc) const;
    // The document of a host document, made and opened when there is none yet; null when no
    // engine object could be made for it. The session owns it.
    CKIVDocument *NewDocument(kh::AVDoc avDoc);
    int EnsureOpenKIVDocument(kh::AVDoc avDoc, CKIVDocument *document);
    void RemoveDocument(kh::AVDoc avDoc);
    // Drops the password kept for a host document whose document object went (its file is
    // read anew: closed or saved).
    void ForgetPassword(kh::AVDoc avDoc);
    void ClearDocCollection();
    void ResetCollection();
    int OptionsDialog();
    void FindNext(kh::AVDoc avDoc, bool flag);

    const std::map<kh::AVDoc, std::unique_ptr<CKIVDocument>> &Documents() const
    {
        return documents_;
    }
    // The document that holds the page-view drawing registration's client data now, or none.
    CKIVDocument *DrawDocument() const;

  private:
    // Takes a document out of the collection before it goes, so that what its destruction asks
    // of the session no longer finds it.
    void DeleteDocument(std::map<kh::AVDoc, std::unique_ptr<CKIVDocument>>::iterator it);

    std::string resourcePath_;
    std::unique_ptr<CKivFindModeProperty> findProperty_;
    std::unique_ptr<CFindMonitor> findMonitor_;
    std::unique_ptr<CKivOptionsCollection> options_;
    std::map<kh::AVDoc, std::unique_ptr<CKIVDocument>> documents_;
    // Passwords that opened documents whose objects a configuration change replaced: the next
    // object of the same host document opens with them, without asking.
    std::map<kh::AVDoc, std::unique_ptr<CKivPasswordMode>> keptPasswords_;
};

} // namespace kivplugin

#endif
