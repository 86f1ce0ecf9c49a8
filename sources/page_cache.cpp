/*
 * Owns one document's storages and clears the observers, active_ and find's position, before a
 * storage is destroyed. Put adds a page at the back of pages_ and lets Trim evict from the front,
 * while own_ holds the active storage that is not in the list. Forget compares addresses, so it
 * has to run before the deletion, while the address still belongs to the old storage.
 */
#include "page_cache.h"

#include "find.h"
#include "storage.h"

#include <algorithm>

namespace kivplugin
{
namespace
{

bool same_page(const kh::CosObj &a, const kh::CosObj &b)
{
    return a.doc == b.doc && a.number == b.number && a.generation == b.generation;
}

} // namespace

CPageCache::CPageCache() = default;

// Clear reaches position_ through Forget, so a monitor that was set must outlive the storages or
// be unset with Position(nullptr) first.
CPageCache::~CPageCache() { Clear(); }

void CPageCache::Forget(const CKIVStorage *storage)
{
    if (storage == nullptr)
        return;
    // a later storage may take the same address: the next search must not take it for the one
    // its position belongs to
    if (position_ != nullptr && position_->Storage() == storage)
        position_->Storage(nullptr);
    if (active_ == storage)
        active_ = nullptr;
}

CKIVStorage *CPageCache::Find(const kh::CosObj &page, const std::string &recipe) const
{
    CKIVStorage *found = nullptr;
    // A match that is not reusable counts as a miss; Put does not ask Reusable, so it then
    // replaces that same entry.
    for (const auto &s : pages_)
        if (same_page(s->GetPageCosObj(), page) && s->Recipe() == recipe && s->Reusable())
            found = s.get();
    return found;
}

CKIVStorage *CPageCache::Put(const kh::CosObj &page, std::unique_ptr<CKIVStorage> storage)
{
    CKIVStorage *kept = storage.get();
    if (kept == nullptr)
        return nullptr;
    for (auto &s : pages_) {
        if (!same_page(s->GetPageCosObj(), page) || s->Recipe() != kept->Recipe())
            continue;
        // Forget comes before the move, which deletes the old storage. The new one inherits the
        // slot and with it the old place in the eviction order.
        Forget(s.get());
        s = std::move(storage);
        return kept;
    }
    pages_.push_back(std::move(storage));
    Trim(kept);
    return kept;
}

void CPageCache::Trim(const CKIVStorage *keep)
{
    long glyphs = CachedGlyphs();
    // the oldest go first; the storage just added, the active one and find's stay
    const CKIVStorage *found = position_ != nullptr ? position_->Storage() : nullptr;
    // After an erase the next storage slides into index i, so only a skipped one advances it. If
    // just protected storages remain, the loop ends over budget.
    for (std::size_t i = 0; i < pages_.size() && (glyphs > kCachedGlyphBudget ||
                                                  pages_.size() > kCachedStorageBudget);) {
        CKIVStorage *s = pages_[i].get();
        if (s == keep || s == active_ || s == found) {
            ++i;
            continue;
        }
        glyphs -= s->GetTotalNumOfGlyphs();
        Forget(s);
        pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

CKIVStorage *CPageCache::Activate(CKIVStorage *cached)
{
    // Passing the storage that own_ already holds must not delete it.
    if (own_ != nullptr && own_.get() != cached) {
        Forget(own_.get());
        own_.reset(); // virtual: a KIVML storage removes its temporary file
    }
    active_ = cached;
    return active_;
}

CKIVStorage *CPageCache::Activate(std::unique_ptr<CKIVStorage> own)
{
    Deactivate();
    own_ = std::move(own);
    active_ = own_.get();
    return active_;
}

bool CPageCache::UncacheNewest(const CKIVStorage *storage)
{
    if (storage == nullptr || storage != active_ || pages_.empty() ||
        pages_.back().get() != storage)
        return false;
    // the active storage is a cached page: there is no storage of its own to replace
    Forget(own_.get());
    // Moving the unique_ptr leaves the storage at its address, so find's position stays valid and
    // needs no Forget.
    own_ = std::move(pages_.back());
    pages_.pop_back();
    active_ = own_.get();
    return true;
}

void CPageCache::ClearPages()
{
    for (const auto &s : pages_)
        Forget(s.get());
    pages_.clear();
}

void CPageCache::Clear()
{
    Deactivate();
    ClearPages();
}

bool CPageCache::Contains(const CKIVStorage *storage) const
{
    return std::any_of(pages_.begin(), pages_.end(),
                       [storage](const auto &s) { return s.get() == storage; });
}

std::vector<CKIVStorage *> CPageCache::Storages() const
{
    std::vector<CKIVStorage *> out;
    out.reserve(pages_.size());
    for (const auto &s : pages_)
        out.push_back(s.get());
    return out;
}

long CPageCache::CachedGlyphs() const
{
    long glyphs = 0;
    for (const auto &s : pages_)
        glyphs += s->GetTotalNumOfGlyphs();
    return glyphs;
}

} // namespace kivplugin
