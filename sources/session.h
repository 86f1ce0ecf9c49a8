// The session of documents: one CSession per host session (global `Session`) holding the
// documents open in the host (document.h), the options and find's state they share.
#ifndef KIVPLUGIN_SESSION_H
#define KIVPLUGIN_SESSION_H

#include "host.h"

#include <map>
#include <string>

namespace kivplugin
{

class CKivOptionsCollection;
class CKivFindModeProperty;
class CFindMonitor;
class CKIVDocument;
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

    CKivOptionsCollection *GetOptionsCollection() { return options_; }
    CKivFindModeProperty *GetFindMode() { return findProperty_; }
    CFindMonitor *GetFindMonitor() { return findMonitor_; }
    std::string GetDefaultResourcePath() const { return resourcePath_; }
    void StartFindDialog();
    void ShowFindDialog(bool flag);
    void UpdateFindDialog();

    CKIVDocument *FindDocument(kh::AVDoc avDoc) const;
    void AddDocument(CKIVDocument *document);
    CKIVDocument *NewDocument(kh::AVDoc avDoc);
    int EnsureOpenKIVDocument(kh::AVDoc avDoc, CKIVDocument *document);
    void RemoveDocument(kh::AVDoc avDoc);
    void ClearDocCollection();
    void ResetCollection();
    int OptionsDialog();
    void FindNext(kh::AVDoc avDoc, bool flag);

    const std::map<kh::AVDoc, CKIVDocument *> &Documents() const { return documents_; }
    // The document that holds the page-view drawing registration's client data now, or none.
    CKIVDocument *DrawDocument() const;

  private:
    std::string resourcePath_;
    CKivFindModeProperty *findProperty_ = nullptr;
    CFindMonitor *findMonitor_ = nullptr;
    CKivOptionsCollection *options_ = nullptr;
    std::map<kh::AVDoc, CKIVDocument *> documents_;
};

} // namespace kivplugin

#endif
