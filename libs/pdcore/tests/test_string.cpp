// Byte and UTF-16 strings, their pools and the ring of returned strings.
#include "alloc_fixture.h"
#include "core_fixture.h"
#include "pc_string.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using kivtest::CoreTest;

// Built from the length, so zero bytes inside the string take part in the comparisons.
std::string bs_str(pdc_bs *bs) { return std::string(kiv_pdc_bs_get_cptr(bs), bs->len); }

std::u16string us_str(const pdc_us *us)
{
    const uint16_t *p = kiv_pdc_us_get_cptr(us);
    return std::u16string(p, p + us->len);
}

std::vector<uint16_t> units(const std::u16string &s) { return {s.begin(), s.end()}; }

TEST_F(CoreTest, CoreOwnsPoolsAndRing)
{
    ASSERT_NE(core->bs_pool, nullptr);
    ASSERT_NE(core->us_pool, nullptr);
    ASSERT_NE(core->string_ring, nullptr);
    EXPECT_EQ(core->string_ring->n, 10);
}

// Capacity after appending single bytes up to each length.
TEST_F(CoreTest, ByteStringGrowthSteps)
{
    struct step {
        uint32_t len, cap;
    };
    // The capacity includes the terminator, so 15 bytes fit 16 but 16 bytes need 17 and move to
    // 32. It doubles up to 32768 and then grows by 16384: 32768 bytes need 32769 and get 49152.
    // One string runs through the whole table, so the lengths must ascend.
    const step steps[] = {{0, 16},        {15, 16},       {16, 32},       {31, 32},
                          {32, 64},       {16383, 16384}, {16384, 32768}, {32767, 32768},
                          {32768, 49152}, {40000, 49152}, {49151, 49152}, {49152, 65536}};
    pdc_bs *bs = kiv_pdc_bs_new(core);
    std::string expect;
    for (const step &s : steps) {
        while (bs->len < s.len) {
            char c = static_cast<char>('a' + expect.size() % 26);
            kiv_pdc_bs_putc(bs, c);
            expect += c;
        }
        EXPECT_EQ(bs->cap, s.cap) << "length " << s.len;
        // Capacity 16 is the inline buffer; anything larger lives on the heap.
        EXPECT_EQ(bs->heap != nullptr, s.cap > 16) << "length " << s.len;
    }
    EXPECT_EQ(bs_str(bs), expect);
    kiv_pdc_bs_delete(bs);
}

TEST(StringCapacity, NewCapRule)
{
    struct row {
        uint32_t cap, incr;
        size_t needed;
        uint32_t expect;
    };
    // With increment 0 the capacity doubles up to 32768, so a need of 100 goes through 32 and 64
    // to 128, and above that it rises in steps of 16384. A nonzero increment replaces both: 100000
    // plus two steps of 20000 is 140000, which is enough for 140000 but not for 140001.
    const row rows[] = {
        {16, 0, 16, 16},
        {16, 0, 17, 32},
        {16, 0, 100, 128},
        {16, 0, 32768, 32768},
        {16, 0, 32769, 49152},
        {16, 0, 49153, 65536},
        {100000, 20000, 100001, 120000},
        {100000, 20000, 140000, 140000},
        {100000, 20000, 140001, 160000},
    };
    for (const row &r : rows)
        EXPECT_EQ(kiv_pdc_bs_newcap(r.cap, r.incr, r.needed), r.expect)
            << r.cap << " " << r.incr << " " << r.needed;
}

TEST_F(CoreTest, Rewrite2ReservesAndSteps)
{
    // This string lives on the stack, so boot and shutdown take the place of new and delete;
    // shutdown must run at the end to release a heap buffer it may hold.
    pdc_bs bs;
    kiv_pdc_bs_boot(core, &bs);
    // One byte is added for the terminator, which makes 99999 exactly 100000.
    kiv_pdc_bs_rewrite2(&bs, 99999, 20000);
    EXPECT_EQ(bs.cap, 100000u);
    EXPECT_EQ(bs.incr, 20000u);
    std::string chunk(100009, 'x');
    kiv_pdc_bs_write(&bs, chunk.data(), chunk.size()); // needs 100010
    EXPECT_EQ(bs.cap, 120000u);
    EXPECT_EQ(bs_str(&bs), chunk);

    // Emptying a string with an increment returns it to the inline buffer.
    kiv_pdc_bs_rewrite(&bs);
    EXPECT_EQ(bs.heap, nullptr);
    EXPECT_EQ(bs.cap, 16u);
    EXPECT_EQ(bs.incr, 0u);

    // A request too big for the inline buffer gets 16384 even when it is for 100 bytes.
    kiv_pdc_bs_rewrite2(&bs, 100, 0);
    EXPECT_EQ(bs.cap, 16384u);
    ASSERT_NE(bs.heap, nullptr);
    // A big enough buffer is kept; an increment below 16384 is not stored.
    kiv_pdc_bs_rewrite2(&bs, 5000, 100);
    EXPECT_EQ(bs.cap, 16384u);
    EXPECT_EQ(bs.incr, 0u);
    kiv_pdc_bs_puts(&bs, "abc");
    EXPECT_EQ(bs_str(&bs), "abc");
    // Without an increment emptying keeps the heap buffer for reuse.
    kiv_pdc_bs_rewrite(&bs);
    EXPECT_EQ(bs.cap, 16384u);
    // Ten bytes and a terminator fit inline, so here the heap buffer is given up, unlike for the
    // 5000 above.
    kiv_pdc_bs_rewrite2(&bs, 10, 0);
    EXPECT_EQ(bs.heap, nullptr);
    EXPECT_EQ(bs.cap, 16u);
    kiv_pdc_bs_shutdown(&bs);
}

TEST_F(CoreTest, ByteStringAppendsMatchStdString)
{
    pdc_bs *bs = kiv_pdc_bs_new(core);
    pdc_bs *other = kiv_pdc_bs_new(core);
    std::string expect;
    srand(7);
    for (int i = 0; i < 2000; ++i) {
        std::string piece(static_cast<size_t>(rand() % 40), static_cast<char>('A' + i % 26));
        switch (i % 4) {
        case 0:
            kiv_pdc_bs_write(bs, piece.data(), piece.size());
            break;
        case 1:
            kiv_pdc_bs_puts(bs, piece.c_str());
            break;
        case 2:
            kiv_pdc_bs_putc(bs, 0); // embedded zero bytes are contents too
            piece = std::string(1, '\0');
            break;
        default:
            // The copy fills other with the long contents first, so the rewrite after it has to
            // drop them and just the new piece reaches bs.
            kiv_pdc_bs_copy(other, bs);
            kiv_pdc_bs_rewrite(other);
            kiv_pdc_bs_puts(other, piece.c_str());
            kiv_pdc_bs_concat(bs, other);
            break;
        }
        expect += piece;
    }
    EXPECT_EQ(bs_str(bs), expect);
    // A null source appends nothing, even when a length is given.
    kiv_pdc_bs_puts(bs, nullptr);
    kiv_pdc_bs_write(bs, nullptr, 5);
    EXPECT_EQ(bs->len, expect.size());
    kiv_pdc_bs_delete(other);
    kiv_pdc_bs_delete(bs);
}

// Short writes of distinct bytes at every fill, inside the object's own buffer and on the heap,
// and short writes of the string's own bytes (which the string may move while growing).
TEST_F(CoreTest, ShortWritesKeepEveryByteInPlace)
{
    // The 64 values are distinct and nonzero, since 7 and 251 share no factor and i stays below
    // 251. The first write starts at offset 20 and the second covers at most offsets 3 to 19, so
    // the two pieces have no byte in common and a misplaced one shows up.
    std::string source;
    for (int i = 0; i < 64; ++i)
        source += static_cast<char>(1 + i * 7 % 251);
    for (size_t fill = 0; fill < 40; ++fill) {
        for (size_t n = 0; n <= 17; ++n) {
            SCOPED_TRACE("fill " + std::to_string(fill) + " write " + std::to_string(n));
            pdc_bs *bs = kiv_pdc_bs_new(core);
            kiv_pdc_bs_write(bs, source.data() + 20, fill);
            std::string expect = source.substr(20, fill);
            kiv_pdc_bs_write(bs, source.data() + 3, n);
            expect += source.substr(3, n);
            EXPECT_EQ(bs_str(bs), expect);
            // the string's own first bytes, as many as it holds up to n
            const size_t own = std::min(n, expect.size());
            // The source lies in the buffer that this very write may move: 10 bytes held and 10
            // added need 21 with the terminator and leave the 16 inline ones. The count stops at
            // the current length because nothing beyond it is content.
            kiv_pdc_bs_write(bs, kiv_pdc_bs_get_cptr(bs), own);
            expect += expect.substr(0, own);
            EXPECT_EQ(bs_str(bs), expect);
            kiv_pdc_bs_delete(bs);
        }
    }
}

TEST_F(CoreTest, ByteStringConcatWithItselfAcrossGrowth)
{
    // Each length makes the doubled contents leave the current buffer (inline or heap).
    for (size_t len : {8u, 15u, 20u, 31u, 100u}) {
        pdc_bs *bs = kiv_pdc_bs_new(core);
        std::string s;
        for (size_t i = 0; i < len; ++i)
            s += static_cast<char>('a' + i % 26);
        kiv_pdc_bs_puts(bs, s.c_str());
        // Source and destination are one object here. With 20 bytes the buffer holds 32 and the
        // result needs 41, so the contents have to move while they are also the source.
        kiv_pdc_bs_concat(bs, bs);
        EXPECT_EQ(bs_str(bs), s + s) << len;
        kiv_pdc_bs_copy(bs, bs);
        EXPECT_EQ(bs_str(bs), s + s) << len;
        kiv_pdc_bs_delete(bs);
    }
}

TEST_F(CoreTest, CptrOfEmptyIsStaticAndTolower)
{
    pdc_bs *bs = kiv_pdc_bs_new(core);
    const char *p = kiv_pdc_bs_get_cptr(bs);
    EXPECT_STREQ(p, "");
    // An empty string hands out a separate empty text, so a pointer fetched now does not show what
    // is appended later.
    EXPECT_NE(p, bs->buf);
    // The characters @, [ and the grave accent border the letter ranges, and 0xC4 is a letter in
    // Latin-1; just A to Z may change.
    kiv_pdc_bs_puts(bs, "AbZ@[`z\xC4");
    kiv_pdc_bs_tolower(bs);
    EXPECT_STREQ(kiv_pdc_bs_get_cptr(bs), "abz@[`z\xC4");
    kiv_pdc_bs_delete(bs);
}

TEST_F(CoreTest, PoolReusesObjectsAndSingleAllocationWhenDisabled)
{
    pdc_bs *a = kiv_pdc_bs_new(core);
    EXPECT_EQ(a->single, 0);
    kiv_pdc_bs_puts(a, "a string that leaves the inline buffer");
    kiv_pdc_bs_delete(a);
    pdc_bs *b = kiv_pdc_bs_new(core);
    // The object deleted last is handed out first, back in its inline buffer and without the old
    // heap contents.
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->len, 0u);
    EXPECT_EQ(b->heap, nullptr);
    kiv_pdc_bs_delete(b);

    core->disable_pool = 1;
    pdc_bs *c = kiv_pdc_bs_new(core);
    pdc_us *u = kiv_pdc_us_new(core, nullptr, 0);
    EXPECT_EQ(c->single, 1);
    EXPECT_EQ(u->single, 1);
    core->disable_pool = 0;
    // The flag, not the current setting, decides how the object is returned.
    kiv_pdc_bs_delete(c);
    kiv_pdc_us_delete(u);
}

// Writes of every short length, at every filling up to past the inline room and through
// heap growth, also of the string's own units, keep exactly the units written.
TEST_F(CoreTest, Utf16WritesOfAnyLengthAtAnyFilling)
{
    size_t checked = 0;
    for (size_t start = 0; start < 40; ++start) {
        for (size_t n = 0; n <= 12; ++n) {
            pdc_us *us = kiv_pdc_us_new(core, nullptr, 0);
            std::u16string model;
            for (size_t i = 0; i < start; ++i) {
                kiv_pdc_us_putc(us, static_cast<uint16_t>(u'a' + i % 26));
                model.push_back(static_cast<char16_t>(u'a' + i % 26));
            }
            std::vector<uint16_t> w;
            // Each start value has its own block of 13 units, more than the 12 used, so a leftover
            // of an earlier string cannot pass for the right text.
            for (size_t i = 0; i < n; ++i)
                w.push_back(static_cast<uint16_t>(0x4E00 + start * 13 + i));
            // Repeating the round takes the string through several buffers: from 39 units, writes
            // of 12 and 12 give 63, 87 and 111, so the capacity goes from 64 to 128.
            for (int round = 0; round < 3; ++round) {
                kiv_pdc_us_write(us, w.data(), w.size());
                model.append(w.begin(), w.end());
                // the string's own first units after it
                const size_t own = std::min<size_t>(n, us->len);
                kiv_pdc_us_write(us, kiv_pdc_us_get_cptr(us), own);
                model.append(model.substr(0, own));
                ASSERT_EQ(us_str(us), model) << start << " " << n << " " << round;
                EXPECT_LE(us->len, us->cap);
                ++checked;
            }
            kiv_pdc_us_delete(us);
        }
    }
    EXPECT_EQ(checked, 40u * 13u * 3u);
}

TEST_F(CoreTest, Utf16StringBasics)
{
    // Lengths and positions count 16-bit units, not characters: the clef lies beyond U+FFFF and
    // takes two.
    std::u16string text = u"Grüße aus Köln, 𝄞 und mehr Text";
    std::vector<uint16_t> v = units(text);
    pdc_us *us = kiv_pdc_us_new(core, v.data(), v.size());
    EXPECT_EQ(us_str(us), text);
    EXPECT_EQ(us->cap, 32u); // no terminator: 31 units fit 32

    pdc_us *dup = kiv_pdc_us_dup(us);
    EXPECT_EQ(us_str(dup), text);
    kiv_pdc_us_set(dup, 0, u'g');
    kiv_pdc_us_putc(dup, u'!');
    EXPECT_EQ(us_str(dup), u"grüße aus Köln, 𝄞 und mehr Text!");
    EXPECT_EQ(us_str(us), text);

    kiv_pdc_us_substr(dup, us, 6, 3);
    EXPECT_EQ(us_str(dup), u"aus");
    // Appending to itself must read the original three units even though the length is changing.
    kiv_pdc_us_concat(dup, dup);
    EXPECT_EQ(us_str(dup), u"ausaus");
    kiv_pdc_us_shorten(dup, 4);
    EXPECT_EQ(us_str(dup), u"ausa");
    kiv_pdc_us_shorten(dup, 10);
    EXPECT_EQ(us_str(dup), u"ausa");
    kiv_pdc_us_copy(dup, us);
    EXPECT_EQ(us_str(dup), text);
    kiv_pdc_us_rewrite(dup);
    EXPECT_EQ(dup->len, 0u);
    // Readers that look for a terminator of two zero units stop inside the empty string.
    EXPECT_EQ(kiv_pdc_us_get_cptr(dup)[0], 0);
    EXPECT_EQ(kiv_pdc_us_get_cptr(dup)[1], 0);

    kiv_pdc_us_delete(dup);
    kiv_pdc_us_delete(us);
}

// UTF-16 strings keep no terminator: 16 units still fit inline.
TEST_F(CoreTest, Utf16GrowthSteps)
{
    struct step {
        uint32_t len, cap;
    };
    const step steps[] = {{16, 16}, {17, 32}, {32, 32}, {33, 64}, {32768, 32768}, {32769, 49152}};
    pdc_us *us = kiv_pdc_us_new(core, nullptr, 0);
    std::u16string expect;
    for (const step &s : steps) {
        while (us->len < s.len) {
            // Runs from 0xD800 to 0xE7FF, so unpaired surrogates must be stored unchanged, as
            // plain units.
            auto u = static_cast<uint16_t>(0xD800 + expect.size() % 4096);
            kiv_pdc_us_putc(us, u);
            expect += static_cast<char16_t>(u);
        }
        EXPECT_EQ(us->cap, s.cap) << s.len;
        EXPECT_EQ(us->heap != nullptr, s.cap > 16) << s.len;
    }
    EXPECT_EQ(us_str(us), expect);
    kiv_pdc_us_delete(us);
}

// Room made ahead keeps the text and takes the writes up to it without moving the buffer;
// room already there (inline or on the heap) is kept as it is.
TEST_F(CoreTest, Utf16ReserveKeepsTextAndTakesWritesInPlace)
{
    struct reserve_case {
        size_t before, room;
        uint32_t cap; // capacity after the reservation
    };
    // The room is the total number of units, not an addition to those present: with 20 there, a
    // room of 20 stays at 32. The capacity follows the doubling rule, so 1000 gives 1024, and past
    // 32768 the steps of 16384, so 40000 gives 49152.
    const reserve_case cases[] = {{0, 10, 16},      {5, 16, 16},       {5, 17, 32}, {20, 20, 32},
                                  {20, 1000, 1024}, {3, 40000, 49152}, {40, 33, 64}};
    for (const reserve_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " " << c.room);
        pdc_us *us = kiv_pdc_us_new(core, nullptr, 0);
        std::u16string expect;
        // Fills up to a total of n units, so a second call continues where the first stopped.
        auto put = [&](size_t n) {
            while (expect.size() < n) {
                auto u = static_cast<uint16_t>(0x41 + expect.size() % 26);
                kiv_pdc_us_putc(us, u);
                expect += static_cast<char16_t>(u);
            }
        };
        put(c.before);
        const uint32_t capbefore = us->cap;
        kiv_pdc_us_reserve(us, c.room);
        EXPECT_EQ(us->cap, std::max(capbefore, c.cap));
        EXPECT_EQ(us_str(us), expect);
        // the buffer itself (an empty string's contents are a static empty string)
        auto buffer = [us] { return us->heap != nullptr ? us->heap : us->buf; };
        const uint16_t *at = buffer();
        put(std::max(c.room, c.before));
        if (c.room > c.before)
            EXPECT_EQ(buffer(), at);
        EXPECT_EQ(us_str(us), expect);
        kiv_pdc_us_delete(us);
    }
}

TEST_F(CoreTest, Utf16SubstrOfItself)
{
    std::u16string text(40, u'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(0x400 + i);
    std::vector<uint16_t> v = units(text);
    pdc_us *us = kiv_pdc_us_new(core, v.data(), v.size());
    // Units 5 to 34 move down to 0 to 29, so source and target overlap. The units all differ,
    // which exposes a copy that overwrites what it has yet to read.
    kiv_pdc_us_substr(us, us, 5, 30);
    EXPECT_EQ(us_str(us), text.substr(5, 30));
    // Starting right at the end is legal when no units are asked for.
    kiv_pdc_us_substr(us, us, 30, 0);
    EXPECT_EQ(us->len, 0u);
    kiv_pdc_us_delete(us);
}

TEST_F(CoreTest, Utf16RangeErrors)
{
    const uint16_t four[] = {1, 2, 3, 4};
    pdc_us *us = kiv_pdc_us_new(core, four, 4);
    pdc_us *t = kiv_pdc_us_new(core, four, 2);

    // raised gives the error number of the call, or 0 if it went through. Four units have the
    // indices 0 to 3, so 4 is refused: set replaces units and does not append.
    EXPECT_EQ(raised([&] { kiv_pdc_us_set(us, 4, 9); }), 1922);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Illegal array index 4 in function pdc_us_set");
    EXPECT_EQ(raised([&] { kiv_pdc_us_set(us, -1, 9); }), 1922);
    EXPECT_EQ(raised([&] { kiv_pdc_us_set(us, 3, 9); }), 0);

    struct range {
        long pos, n;
        int err;
    };
    // A range is valid if pos lies from 0 to the length 4 and n from 0 to 4 minus pos. The
    // LONG_MAX rows rule out a plain check by pos + n, because that sum would overflow.
    const range ranges[] = {{2, 3, 1924},  {0, 4, 0},     {4, 0, 0},           {5, 0, 1924},
                            {-1, 2, 1924}, {1, -1, 1924}, {1, LONG_MAX, 1924}, {LONG_MAX, 1, 1924}};
    for (const range &r : ranges) {
        EXPECT_EQ(raised([&] { kiv_pdc_us_substr(t, us, r.pos, r.n); }), r.err)
            << r.pos << " " << r.n;
        if (r.err != 0) {
            EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Invalid argument(s) in function pdc_us_substr");
        } else {
            EXPECT_EQ(t->len, static_cast<uint32_t>(r.n));
        }
    }
    EXPECT_EQ(raised([&] { kiv_pdc_us_shorten(us, -1); }), 1924);
    EXPECT_EQ(us->len, 4u);
    kiv_pdc_us_delete(t);
    kiv_pdc_us_delete(us);
}

TEST_F(CoreTest, RingHandsOutStringsInTurn)
{
    pdc_bsrb *ring = kiv_pdc_bsrb_new(core, 10);
    EXPECT_EQ(ring->strings, nullptr); // allocated on first use
    std::vector<pdc_bs *> got;
    for (int i = 0; i < 10; ++i) {
        pdc_bs *bs = kiv_pdc_bsrb_next(ring);
        EXPECT_EQ(bs->len, 0u);
        std::string s = "string number " + std::to_string(i) + " long enough for the heap";
        kiv_pdc_bs_puts(bs, s.c_str());
        got.push_back(bs);
    }
    // All ten stay valid until the ring comes round.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bs_str(got[static_cast<size_t>(i)]),
                  "string number " + std::to_string(i) + " long enough for the heap");
    std::vector<pdc_bs *> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());

    // The eleventh call returns the first object again, emptied, so whoever still holds got[0] now
    // sees the new contents. A caller that needs a string for longer must copy it in time.
    pdc_bs *eleventh = kiv_pdc_bsrb_next(ring);
    EXPECT_EQ(eleventh, got[0]);
    EXPECT_EQ(eleventh->len, 0u);
    EXPECT_EQ(bs_str(got[1]), "string number 1 long enough for the heap");
    EXPECT_EQ(kiv_pdc_bsrb_next(ring), got[1]);
    kiv_pdc_bsrb_delete(ring);

    EXPECT_EQ(raised([&] { kiv_pdc_bsrb_new(core, 0); }), 1924);
}

TEST(StringCore, CreationSurvivesEveryFailedAllocation)
{
    int n = 0;
    // Each turn moves the failure one allocation further, until creation gets through. A failed
    // attempt must have released everything it took, which live shows.
    for (;; ++n) {
        kivtest::failing_alloc fa;
        fa.countdown = n;
        pdc_core *core = fa.new_core();
        if (core != nullptr) {
            fa.countdown = -1;
            EXPECT_NE(core->string_ring, nullptr);
            kiv_pdc_delete_core(core);
            EXPECT_EQ(fa.live, 0);
            break;
        }
        EXPECT_EQ(fa.live, 0) << "failing allocation " << n;
        ASSERT_LT(n, 100);
    }
    // n counts the failed attempts, so this makes sure that creation really was interrupted at
    // several points.
    EXPECT_GE(n, 5); // state, record, try stack, error table, pools and ring
}

} // namespace
