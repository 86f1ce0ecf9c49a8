// SEAM (tool): the document model's interface as the commands and the tool call it, until the
// session's and storages' code lands in main (its headers have). The stand-ins live in their own
// namespace so that they never meet the real classes; no session object is ever made through
// this header (`seam::Session` stays null), so every caller takes its "no session" branch and the
// bodies below only make the calls link. Remove this file and include session.h, storage.h,
// find.h and pageimages.h once their code is in main.
#ifndef KIVPLUGIN_TOOL_SEAM_H
#define KIVPLUGIN_TOOL_SEAM_H

#include "config.h"
#include "geom.h"
#include "host.h"

#include <string>

namespace kivplugin {

// the work mode is the session's own
extern int kivWorkMode;

namespace seam {

class CKIVStorage;
class CKIVDocument;

class CKivFindModeProperty {
public:
    bool HasMode(std::uint32_t) const { return false; }
    void AddMode(std::uint32_t) {}
    void ExcludeMode(std::uint32_t) {}
};

class CKIVImageStatistic {
public:
    explicit CKIVImageStatistic(CKIVDocument *) {}
    int GetBadNum() const { return 0; }
    void Report() {}
};

class CKIVStorage {
public:
    int AcquireContent(const KivRect *) { return -1; }
    int Copy(int) { return 0; }
    int WriteToFile(int) { return 0; }
    int AppendToFile(int) { return 0; }
    void Select(bool) {}
    int GetNumOfWords() const { return 0; }
    int GetNumOfInAreaImages() const { return 0; }
    int GetNumOfSelectedImages() const { return 0; }
    int WriteImages(CKIVImageStatistic *) { return 0; }
    void ReportImageProperties() {}
    void ImageOnClick(bool) {}
    bool ImageOnClick() const { return false; }
    int GetPageNum() { return -1; }
    int DrawSelection(kh::PageView) { return 0; }
};

class CKIVDocument {
public:
    bool Disable() const { return false; }
    void Disable(bool) {}
    bool IsPasswordResolved() const { return false; }
    bool DoAskPassword() const { return false; }
    CKIVStorage *GetKIVStorage() const { return nullptr; }
    int GetKIVDoc() const { return -1; }
    void CloseActiveStorage() {}
    CKIVStorage *OpenKIVStorage(std::string, const KivRect *) { return nullptr; }
    CKIVStorage *AcquireCurrentPageStorage(const std::string &) { return nullptr; }
    CKIVStorage *SetActiveCurrentPageStorage() { return nullptr; }
    void RegisterDrawProc() {}
    void UnRegisterDrawProc() {}
    int GetNumOfBookmarks() const { return 0; }
    bool BookmarkChanged() const { return false; }
    void BookmarkChanged(bool) {}
    int CopyAll(bool) { return 0; }
    int SaveAll(bool) { return 0; }
    int CopyXMP() { return 0; }
    int SaveXMP() { return 0; }
    int CopyBookmarks() { return 0; }
    kh::AVDoc avDoc() const { return nullptr; }
};

class CSession {
public:
    CKIVDocument *FindDocument(kh::AVDoc) { return nullptr; }
    CKIVDocument *NewDocument(kh::AVDoc) { return nullptr; }
    int EnsureOpenKIVDocument(kh::AVDoc, CKIVDocument *) { return -1; }
    void RemoveDocument(kh::AVDoc) {}
    void ResetCollection() {}
    int OptionsDialog() { return 0; }
    void StartFindDialog() {}
    void ShowFindDialog(bool) {}
    void UpdateFindDialog() {}
    void StopSession() {}
    CKivFindModeProperty *GetFindMode() { return nullptr; }
    CKivOptionsCollection *GetOptionsCollection() { return nullptr; }
};

inline CSession *Session = nullptr;
enum : int { kWorkNone = 0, kWorkSelection = 1, kWorkWholeDocument = 2, kWorkFind = 3 };

} // namespace seam
} // namespace kivplugin

#endif
