// The page cache owns every storage of a document: which storages it keeps, which one is active,
// and that each storage is deleted exactly once, when its observers (the active storage, find's
// position) forget it. Storages here log their deletion; the sanitizers catch a double delete or
// a leak.
#include "config.h"
#include "find.h"
#include "page_cache.h"
#include "storage.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace kivplugin;

namespace
{

kh::PDDoc const kPD = reinterpret_cast<kh::PDDoc>(0x2000);

kh::CosObj PageObj(int page) { return kh::CosObj{kPD, page + 10, 0}; }

// A storage of one page object that writes its page into a log when it is deleted.
class Logged : public CKIVStorage
{
  public:
    Logged(int page, std::vector<int> &log, std::string recipe = "")
        : CKIVStorage(nullptr, -1, page + 1, kGranWord), log_(log)
    {
        pageObject_ = PageObj(page);
        page_ = page;
        Recipe(std::move(recipe));
    }
    bool Reusable() const override { return reusable_; }
    bool reusable_ = true;
    ~Logged() override { log_.push_back(page_); }

  private:
    std::vector<int> &log_;
    int page_ = 0;
};

class PageCache : public ::testing::Test
{
  protected:
    void SetUp() override { cache_.Position(&position_); }
    void TearDown() override { cache_.Position(nullptr); }

    CKIVStorage *Put(int page)
    {
        return cache_.Put(PageObj(page), std::make_unique<Logged>(page, log_));
    }
    std::vector<int> Pages() const
    {
        std::vector<int> pages;
        for (CKIVStorage *s : cache_.Storages())
            pages.push_back(s->StoredPageNumber() - 1);
        return pages;
    }

    std::vector<int> log_;
    CKIVDocFindMonitor position_{nullptr};
    CPageCache cache_;
};

TEST_F(PageCache, PutFindsAndReplacesInPlace)
{
    CKIVStorage *a = Put(0);
    CKIVStorage *b = Put(1);
    Put(2);
    EXPECT_EQ(cache_.Find(PageObj(0), ""), a);
    EXPECT_EQ(cache_.Find(PageObj(1), ""), b);
    EXPECT_EQ(cache_.Find(PageObj(7), ""), nullptr);
    cache_.Activate(b);
    position_.Storage(b);
    // a new storage of page 1 takes the old one's place; the old one goes and is forgotten
    CKIVStorage *b2 = Put(1);
    EXPECT_EQ(log_, std::vector<int>({1}));
    EXPECT_EQ(cache_.Find(PageObj(1), ""), b2);
    EXPECT_EQ(Pages(), std::vector<int>({0, 1, 2}));
    EXPECT_EQ(cache_.Active(), nullptr);
    EXPECT_EQ(position_.Storage(), nullptr);
}

// A page keeps one storage for each recipe: a storage serves only a lookup with its own recipe,
// and a new one replaces only the storage of the same page and recipe.
TEST_F(PageCache, OneStorageAPageForEachRecipe)
{
    CKIVStorage *words = cache_.Put(PageObj(0), std::make_unique<Logged>(0, log_, "word"));
    CKIVStorage *page = cache_.Put(PageObj(0), std::make_unique<Logged>(0, log_, "page"));
    Put(1);
    EXPECT_EQ(cache_.Size(), 3u);
    EXPECT_EQ(cache_.Find(PageObj(0), "word"), words);
    EXPECT_EQ(cache_.Find(PageObj(0), "page"), page);
    EXPECT_EQ(cache_.Find(PageObj(0), "line"), nullptr);
    EXPECT_EQ(cache_.Find(PageObj(1), "word"), nullptr);
    CKIVStorage *words2 = cache_.Put(PageObj(0), std::make_unique<Logged>(0, log_, "word"));
    EXPECT_EQ(log_, std::vector<int>({0}));
    EXPECT_EQ(cache_.Find(PageObj(0), "word"), words2);
    EXPECT_EQ(cache_.Find(PageObj(0), "page"), page);
    EXPECT_EQ(Pages(), std::vector<int>({0, 0, 1}));
    // a storage that cannot serve as it is serves nobody, and its successor takes its place
    static_cast<Logged *>(page)->reusable_ = false;
    EXPECT_EQ(cache_.Find(PageObj(0), "page"), nullptr);
    cache_.Put(PageObj(0), std::make_unique<Logged>(0, log_, "page"));
    EXPECT_EQ(log_, std::vector<int>({0, 0}));
    EXPECT_EQ(cache_.Size(), 3u);
}

TEST_F(PageCache, TheActiveStorageOfItsOwnGoesWhenAnotherBecomesActive)
{
    CKIVStorage *a = Put(0);
    CKIVStorage *area = cache_.Activate(std::make_unique<Logged>(5, log_));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(cache_.Active(), area);
    EXPECT_FALSE(cache_.Contains(area));
    position_.Storage(area);
    EXPECT_EQ(cache_.Activate(a), a);
    EXPECT_EQ(log_, std::vector<int>({5}));
    EXPECT_EQ(position_.Storage(), nullptr);
    // a cached storage only stops being active
    cache_.Deactivate();
    EXPECT_EQ(cache_.Active(), nullptr);
    EXPECT_EQ(cache_.Find(PageObj(0), ""), a);
    EXPECT_EQ(log_, std::vector<int>({5}));
    cache_.Activate(std::make_unique<Logged>(6, log_));
    cache_.Deactivate();
    EXPECT_EQ(log_, std::vector<int>({5, 6}));
}

TEST_F(PageCache, UncachedNewestLivesOnlyAsTheActiveStorage)
{
    CKIVStorage *a = Put(0);
    CKIVStorage *b = Put(1);
    // neither an inactive newest nor an active older storage leaves the cache
    EXPECT_FALSE(cache_.UncacheNewest(b));
    cache_.Activate(a);
    EXPECT_FALSE(cache_.UncacheNewest(a));
    EXPECT_EQ(cache_.Size(), 2u);

    cache_.Activate(b);
    position_.Storage(b);
    EXPECT_TRUE(cache_.UncacheNewest(b));
    EXPECT_EQ(cache_.Active(), b);
    EXPECT_EQ(position_.Storage(), b);
    EXPECT_EQ(cache_.Find(PageObj(1), ""), nullptr);
    EXPECT_EQ(Pages(), std::vector<int>({0}));
    EXPECT_TRUE(log_.empty());
    cache_.Activate(a);
    EXPECT_EQ(log_, std::vector<int>({1}));
    EXPECT_EQ(position_.Storage(), nullptr);
}

TEST_F(PageCache, TrimKeepsTheActiveFindsAndTheNewStorage)
{
    const int budget = static_cast<int>(CPageCache::kCachedStorageBudget);
    CKIVStorage *first = Put(0);
    CKIVStorage *second = Put(1);
    cache_.Activate(first);
    position_.Storage(second);
    for (int p = 2; p < budget + 3; ++p)
        Put(p);
    EXPECT_EQ(cache_.Size(), CPageCache::kCachedStorageBudget);
    // the oldest went first, the active storage and find's stayed
    EXPECT_EQ(log_, std::vector<int>({2, 3, 4}));
    const std::vector<int> pages = Pages();
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[0], 0);
    EXPECT_EQ(pages[1], 1);
    EXPECT_EQ(pages[2], 5);
    EXPECT_EQ(pages.back(), budget + 2);
    EXPECT_EQ(cache_.Active(), first);
    EXPECT_EQ(position_.Storage(), second);
}

TEST_F(PageCache, ClearDeletesEachStorageOnce)
{
    CKIVStorage *a = Put(0);
    Put(1);
    cache_.Activate(std::make_unique<Logged>(9, log_));
    position_.Storage(a);
    cache_.ClearPages();
    EXPECT_EQ(log_, std::vector<int>({0, 1}));
    EXPECT_EQ(position_.Storage(), nullptr);
    EXPECT_NE(cache_.Active(), nullptr) << "the storage of its own is not a cached page";
    cache_.Clear();
    EXPECT_EQ(log_, std::vector<int>({0, 1, 9}));
    EXPECT_EQ(cache_.Active(), nullptr);
    {
        CPageCache other;
        other.Put(PageObj(3), std::make_unique<Logged>(3, log_));
        other.Activate(std::make_unique<Logged>(4, log_));
    }
    EXPECT_EQ(log_, std::vector<int>({0, 1, 9, 4, 3}));
}

} // namespace
