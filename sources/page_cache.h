// The storages of one document. The cache owns every storage the document made: the pages
// extracted so far, newest last, each page once for each recipe it was extracted with, and at most
// one storage of the active selection that is not a cached page (an area, or a page that find
// passed in vain). The active storage and find's position only observe; a storage that goes is
// forgotten by both.
#ifndef KIVPLUGIN_PAGE_CACHE_H
#define KIVPLUGIN_PAGE_CACHE_H

#include "host.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kivplugin
{

class CKIVStorage;
class CKIVDocFindMonitor;

class CPageCache
{
  public:
    CPageCache();
    ~CPageCache();
    CPageCache(const CPageCache &) = delete;
    CPageCache &operator=(const CPageCache &) = delete;

    // What the cache keeps at most, in glyph boxes (each with its engine record, about 140
    // bytes) and in storages: a pass over a long document keeps the pages it met last, so that
    // its memory does not grow with the page count.
    static constexpr long kCachedGlyphBudget = 250000;
    static constexpr std::size_t kCachedStorageBudget = 512;

    // Find's position of the document, which must forget a storage that goes (none: no find).
    void Position(CKIVDocFindMonitor *position) { position_ = position; }

    // The cached storage of the host page object made with the recipe (CKIVStorage::Recipe)
    // that can serve as it is, or none: a page may have several, one a recipe.
    CKIVStorage *Find(const kh::CosObj &page, const std::string &recipe) const;
    // Keeps a storage for the host page object: in place of the one the page had with the same
    // recipe, or as the newest, the cache then trimmed to its budget (never dropping `storage`).
    // Answers it.
    CKIVStorage *Put(const kh::CosObj &page, std::unique_ptr<CKIVStorage> storage);
    // Deletes the oldest cached storages (never `keep`, the active one or find's) while the
    // cache holds more than its budget.
    void Trim(const CKIVStorage *keep);

    // The storage of the active selection, or none.
    CKIVStorage *Active() const { return active_; }
    // A cached storage (or none) becomes the active one; the active storage of its own goes.
    CKIVStorage *Activate(CKIVStorage *cached);
    // A storage that is not a cached page becomes the active one, owned here until another
    // storage becomes active.
    CKIVStorage *Activate(std::unique_ptr<CKIVStorage> own);
    // No storage is active any more; the active storage of its own goes.
    void Deactivate() { Activate(nullptr); }
    // The active storage, when it is the newest cached one, stops being cached and lives on
    // only as the active storage. False (nothing changed) otherwise.
    bool UncacheNewest(const CKIVStorage *storage);

    // Deletes the cached pages (not the active storage of its own).
    void ClearPages();
    // Deletes every storage.
    void Clear();

    std::size_t Size() const { return pages_.size(); }
    bool Contains(const CKIVStorage *storage) const;
    // The cached storages, oldest first.
    std::vector<CKIVStorage *> Storages() const;
    long CachedGlyphs() const;

  private:
    // Neither active nor find's position any more: the storage is about to go.
    void Forget(const CKIVStorage *storage);

    std::vector<std::unique_ptr<CKIVStorage>> pages_;
    std::unique_ptr<CKIVStorage> own_;
    CKIVStorage *active_ = nullptr;
    CKIVDocFindMonitor *position_ = nullptr;
};

} // namespace kivplugin

#endif
