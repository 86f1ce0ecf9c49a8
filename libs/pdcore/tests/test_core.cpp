// Core context, memory, error tables, try levels and messages.
#include "core_fixture.h"
#include "pc_core.h"
#include "pc_logging.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using kivtest::CoreTest;

// Error handler that records instead of ending the process (used only where the handler returns,
// i.e. panics and stack underflows).
struct handler_log {
    int calls = 0;
    int kind = 0;
    std::string msg;
};

void recording_handler(void *opaque, int kind, const char *msg)
{
    auto *log = static_cast<handler_log *>(opaque);
    ++log->calls;
    log->kind = kind;
    log->msg = msg;
}

pdc_core *recording_core(handler_log *log)
{
    return kiv_pdc_new_core(recording_handler, nullptr, nullptr, nullptr, log, "KIV", "4", "4.1");
}

TEST_F(CoreTest, CreationDefaults)
{
    EXPECT_EQ(core->rand_seed, 1);
    EXPECT_STREQ(core->product_name, "KIV");
    EXPECT_EQ(core->compatibility, 200);
    EXPECT_EQ(core->filenamehandling, -3);
    EXPECT_EQ(core->mmiolimit, 52428800);
    EXPECT_EQ(kiv_pdc_try_level(core), -1);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 0);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "");
    EXPECT_FALSE(kiv_pdc_in_error(core));
}

TEST(CoreTables, CoreTableHasAllRows)
{
    EXPECT_EQ(kiv_pdc_core_errors_count, 246);
    EXPECT_EQ(kiv_pdc_core_errors[0].errnum, 1000);
    EXPECT_EQ(kiv_pdc_core_errors[kiv_pdc_core_errors_count - 1].errnum, 1978);
    for (int i = 1; i < kiv_pdc_core_errors_count; ++i)
        EXPECT_LT(kiv_pdc_core_errors[i - 1].errnum, kiv_pdc_core_errors[i].errnum);
}

TEST_F(CoreTest, RaiseBuildsMessageAndCatchReports)
{
    int caught = kiv_pdc_try(core, [&] {
        kiv_pdc_error(core, 1009, "log ", "a.pdf", "2", "No such file");
        ADD_FAILURE() << "raise returned";
    });
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1009);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Couldn't open log file 'a.pdf' for reading (system error code 2: No such file)");
    EXPECT_FALSE(kiv_pdc_in_error(core));
    EXPECT_EQ(kiv_pdc_try_level(core), -1);
}

struct msg_case {
    int errnum;
    std::vector<const char *> parms;
    std::string expected;
};

class MessageBuilding : public CoreTest, public ::testing::WithParamInterface<msg_case>
{
};

TEST_P(MessageBuilding, Expands)
{
    const msg_case &c = GetParam();
    const char *p[4] = {nullptr, nullptr, nullptr, nullptr};
    for (size_t i = 0; i < c.parms.size(); ++i)
        p[i] = c.parms[i];
    kiv_pdc_set_errmsg(core, c.errnum, p[0], p[1], p[2], p[3]);
    EXPECT_EQ(kiv_pdc_get_errnum(core), c.errnum);
    EXPECT_EQ(std::string(kiv_pdc_get_errmsg(core)), c.expected);
}

const std::string long300(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, MessageBuilding,
    ::testing::Values(
        msg_case{1000, {"pdc_bs_write"}, "Out of memory in function pdc_bs_write"},
        msg_case{1000, {}, "Out of memory in function ?"},
        msg_case{1010, {nullptr, "f.pdf"}, "Couldn't open ?file 'f.pdf' for reading"},
        msg_case{1416, {"size", "0", "1"}, "Value 0 for option 'size' is too small (minimum 1)"},
        msg_case{1417, {"pct", "-5"}, "Value -5% for option 'pct' is too small (minimum 0%)"},
        msg_case{1202, {long300.c_str()}, "Unknown key '" + std::string(256, 'x') + "'"},
        msg_case{1309, {}, "Password: "}));

TEST_F(CoreTest, SetErrmsgZeroClearsNumber)
{
    kiv_pdc_set_errmsg(core, 1000, "f", nullptr, nullptr, nullptr);
    kiv_pdc_set_errmsg(core, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 0);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "");
}

TEST(ErrTab, DollarHandlingInTemplates)
{
    static const pdc_error_info table[] = {
        {0, 8000, "costs $$5", nullptr},
        {1, 8001, "value $1", nullptr},
        {0, 8002, "trailing $", nullptr},
        {0, 8003, "alt ignored", "alternative text"},
    };
    handler_log log;
    pdc_core *c = recording_core(&log);
    kiv_pdc_register_errtab(c, 6, table, 4);
    // A trailing "$" is refused at registration (panic) but the table stays usable.
    EXPECT_EQ(log.calls, 1);
    EXPECT_NE(log.msg.find("illegal '$' in error message 8002"), std::string::npos);
    kiv_pdc_set_errmsg(c, 8000, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(kiv_pdc_get_errmsg(c), "costs $5");
    kiv_pdc_set_errmsg(c, 8002, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(kiv_pdc_get_errmsg(c), "trailing ");
    kiv_pdc_set_errmsg(c, 8003, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(kiv_pdc_get_errmsg(c), "alternative text");
    kiv_pdc_delete_core(c);
}

struct reg_case {
    const char *name;
    std::vector<pdc_error_info> rows;
    const char *panic; // expected panic text, or nullptr
};

class Registration : public ::testing::TestWithParam<reg_case>
{
};

TEST_P(Registration, Panics)
{
    const reg_case &c = GetParam();
    handler_log log;
    pdc_core *core = recording_core(&log);
    kiv_pdc_register_errtab(core, 5, c.rows.data(), static_cast<int>(c.rows.size()));
    if (c.panic == nullptr) {
        EXPECT_EQ(log.calls, 0) << log.msg;
    } else {
        EXPECT_GE(log.calls, 1);
        EXPECT_EQ(log.kind, PDC_ERROR_KIND);
        EXPECT_EQ(log.msg, c.panic);
    }
    kiv_pdc_delete_core(core);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Registration,
    ::testing::Values(
        reg_case{"ok", {{1, 7000, "a $1", nullptr}, {4, 7001, "$1$2$3$4 $$", nullptr}}, nullptr},
        reg_case{
            "param5", {{4, 7000, "a $5", nullptr}}, "illegal parameter '$5' in error message 7000"},
        reg_case{"param_above_nparms",
                 {{1, 7000, "a $2", nullptr}},
                 "illegal parameter '$2' in error message 7000"},
        reg_case{
            "dollar_letter", {{1, 7000, "a $x", nullptr}}, "illegal '$' in error message 7000"},
        reg_case{"descending",
                 {{0, 7002, "a", nullptr}, {0, 7001, "b", nullptr}},
                 "duplicate or misplaced error number 7001"},
        reg_case{"duplicate",
                 {{0, 7002, "a", nullptr}, {0, 7002, "b", nullptr}},
                 "duplicate or misplaced error number 7002"}),
    [](const auto &info) { return info.param.name; });

TEST(ErrTab, SecondRegistrationInSlotIgnored)
{
    static const pdc_error_info first[] = {{0, 7000, "first", nullptr}};
    static const pdc_error_info second[] = {{0, 7000, "second", nullptr}, {0, 7001, "x", nullptr}};
    handler_log log;
    pdc_core *core = recording_core(&log);
    kiv_pdc_register_errtab(core, 5, first, 1);
    kiv_pdc_register_errtab(core, 5, second, 2);
    kiv_pdc_set_errmsg(core, 7000, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "first");
    EXPECT_FALSE(kiv_pdc_errnum_known(core, 7001));
    kiv_pdc_delete_core(core);
}

TEST(ErrTab, TableSpanningThousandsSplitsIntoBlocks)
{
    static const pdc_error_info table[] = {
        {0, 4100, "a", nullptr}, {0, 4542, "b", nullptr}, {0, 5001, "c", nullptr}};
    handler_log log;
    pdc_core *core = recording_core(&log);
    kiv_pdc_register_errtab(core, 2, table, 3);
    EXPECT_TRUE(kiv_pdc_errnum_known(core, 4542));
    EXPECT_TRUE(kiv_pdc_errnum_known(core, 5001));
    EXPECT_FALSE(kiv_pdc_errnum_known(core, 4543));
    kiv_pdc_set_errmsg(core, 5001, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "c");
    EXPECT_EQ(log.calls, 0);
    kiv_pdc_delete_core(core);
}

TEST(ErrTab, PtfrunDetectsClashingBlocks)
{
    static const pdc_error_info table[] = {{0, 1999, "clash", nullptr}};
    handler_log log;
    pdc_core *core = recording_core(&log);
    core->ptfrun = 1;
    kiv_pdc_register_errtab(core, 3, table, 1);
    EXPECT_EQ(log.msg,
              "message block starting with number 1000 appears both in error table 3 and 0");
    kiv_pdc_delete_core(core);
}

TEST(ErrTab, UnknownNumberPanics)
{
    handler_log log;
    pdc_core *core = recording_core(&log);
    kiv_pdc_set_errmsg(core, 1001, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(log.msg, "Internal error: unknown error number 1001");
    kiv_pdc_delete_core(core);
}

TEST_F(CoreTest, PrefixUsedOnceByRaiseKeptBySetErrmsg)
{
    kiv_pdc_push_errmsg(core, 1309, nullptr, nullptr, nullptr, nullptr);
    kiv_pdc_set_errmsg(core, 1314, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Password: Invalid password (contains characters prohibited by SASLprep profile)");
    ASSERT_TRUE(
        kiv_pdc_try(core, [&] { kiv_pdc_error(core, 1302, nullptr, nullptr, nullptr, nullptr); }));
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Password: Empty master password not allowed");
    ASSERT_TRUE(
        kiv_pdc_try(core, [&] { kiv_pdc_error(core, 1302, nullptr, nullptr, nullptr, nullptr); }));
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Empty master password not allowed");
}

TEST_F(CoreTest, PopDropsPrefix)
{
    kiv_pdc_push_errmsg(core, 1309, nullptr, nullptr, nullptr, nullptr);
    kiv_pdc_pop_errmsg(core);
    kiv_pdc_set_errmsg(core, 1302, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Empty master password not allowed");
}

TEST_F(CoreTest, UnicaplangRemovesByteOrderMarks)
{
    core->unicaplang = 1;
    kiv_pdc_set_errmsg(core, 1202, "\xEF\xBB\xBFkey\xEF\xBB\xBF", nullptr, nullptr, nullptr);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Unknown key 'key'");
}

TEST_F(CoreTest, WarningLeavesErrorStateAlone)
{
    kiv_pdc_set_errmsg(core, 1302, nullptr, nullptr, nullptr, nullptr);
    kiv_pdc_warning(core, 1000, "x", nullptr, nullptr, nullptr);
    kiv_pdc_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1302);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Empty master password not allowed");
    EXPECT_FALSE(kiv_pdc_in_error(core));
}

TEST_F(CoreTest, NestedLevelsAndRethrow)
{
    std::vector<std::string> trace;
    int outer = kiv_pdc_try(core, [&] {
        int inner = kiv_pdc_try(core, [&] {
            EXPECT_EQ(kiv_pdc_try_level(core), 1);
            kiv_pdc_error(core, 1918, nullptr, nullptr, nullptr, nullptr);
        });
        trace.push_back("inner caught " + std::to_string(inner));
        EXPECT_EQ(kiv_pdc_try_level(core), 0);
        kiv_pdc_rethrow(core);
        trace.push_back("not reached");
    });
    trace.push_back("outer caught " + std::to_string(outer));
    EXPECT_EQ(trace, (std::vector<std::string>{"inner caught 1", "outer caught 1"}));
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1918);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Illegal call to free_tmp()");
}

TEST_F(CoreTest, RaiseWhilePendingReturns)
{
    std::vector<int> order;
    struct cleanup {
        pdc_core *core;
        std::vector<int> &order;
        ~cleanup()
        {
            // a destructor on the unwinding path may call raising functions
            kiv_pdc_error(core, 1000, "second", nullptr, nullptr, nullptr);
            order.push_back(2);
        }
    };
    int caught = kiv_pdc_try(core, [&] {
        cleanup c{core, order};
        order.push_back(1);
        kiv_pdc_error(core, 1918, nullptr, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1918);
    // after the catch the core is quiet again and a new raise works
    EXPECT_TRUE(
        kiv_pdc_try(core, [&] { kiv_pdc_error(core, 1000, "x", nullptr, nullptr, nullptr); }));
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1000);
}

TEST_F(CoreTest, TryStackGrowsBeyondTenLevels)
{
    int depth = 0;
    std::function<void()> nest = [&] {
        if (++depth < 11) {
            kiv_pdc_try(core, nest);
            return;
        }
        EXPECT_EQ(kiv_pdc_try_level(core), 10);
        kiv_pdc_error(core, 1918, nullptr, nullptr, nullptr, nullptr);
    };
    EXPECT_TRUE(kiv_pdc_try(core, nest) == 0); // caught by the innermost level
    EXPECT_EQ(kiv_pdc_try_level(core), -1);
}

TEST(CoreErrors, UnderflowReports1902)
{
    handler_log log;
    pdc_core *core = recording_core(&log);
    kiv_pdc_exit_try(core);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.msg, "Exception stack underflow");
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1902);
    EXPECT_EQ(kiv_pdc_catch_intern(core), 0);
    EXPECT_EQ(kiv_pdc_catch_extern(core), 0);
    EXPECT_EQ(log.calls, 3);
    kiv_pdc_delete_core(core);
}

TEST(CoreDeath, RaiseWithoutTryLevelEndsProcessWith99)
{
    EXPECT_EXIT(
        {
            pdc_core *core =
                kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
            kiv_pdc_enter_api(core, "\nKIV_open_page");
            kiv_pdc_error(core, 1000, "pdc_x", nullptr, nullptr, nullptr);
        },
        ::testing::ExitedWithCode(99),
        "fatal exception: \\[1000\\] KIV_open_page: Out of memory in function pdc_x");
}

TEST(CoreDeath, RaiseWithoutApiNameShowsMessageAlone)
{
    EXPECT_EXIT(
        {
            pdc_core *core =
                kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
            kiv_pdc_error(core, 1918, nullptr, nullptr, nullptr, nullptr);
        },
        ::testing::ExitedWithCode(99), "fatal exception: Illegal call to free_tmp\\(\\)");
}

// ---- the public-interface bridge --------------------------------------------------------------

// A public function as the engine layer writes it.
int public_call(pdc_core *core, bool fail, int *destroyed)
{
    if (!kiv_pdc_enter_api(core, "\nKIV_demo"))
        return -1;
    return kiv_pdc_api_boundary(core, [&] {
        struct owner {
            int *d;
            ~owner() { ++*d; }
        } o{destroyed};
        if (fail)
            kiv_pdc_error(core, 1916, "demo", nullptr, nullptr, nullptr);
        return 7;
    });
}

TEST_F(CoreTest, ExternLevelReceivesErrorAfterFramesAreDestroyed)
{
    int destroyed = 0;
    volatile int result = 0;
    volatile int jumped = 0;
    sigjmp_buf *jb = kiv_pdc_jbuf(core, 1);
    if (sigsetjmp(*jb, 1) == 0) {
        result = public_call(core, false, &destroyed);
        result = public_call(core, true, &destroyed);
        ADD_FAILURE() << "error did not reach the caller";
    } else {
        jumped = 1;
    }
    EXPECT_EQ(kiv_pdc_catch_extern(core), jumped);
    EXPECT_EQ(jumped, 1);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1916);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Illegal call to realloc_tmp() in function demo");
    // error state: the next public call is refused, reading the error still works
    EXPECT_TRUE(kiv_pdc_in_error(core));
    EXPECT_EQ(public_call(core, false, &destroyed), -1);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1916);
    // a raise during deletion returns at once
    kiv_pdc_error(core, 1000, "delete", nullptr, nullptr, nullptr);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1916);
}

TEST_F(CoreTest, ApiNames)
{
    kiv_pdc_enter_api(core, "\nKIV_open_page");
    EXPECT_STREQ(kiv_pdc_get_apiname(core), "KIV_open_page");
    core->objorient = 1;
    kiv_pdc_set_apiname(core, "\nKIV_open_page");
    EXPECT_STREQ(kiv_pdc_get_apiname(core), "open_page");
    core->objorient = 0;
    kiv_pdc_set_apiname(core, std::string(40, 'a').c_str());
    EXPECT_EQ(strlen(kiv_pdc_get_apiname(core)), 31u);
}

TEST_F(CoreTest, EnterApiClearsErrorNumber)
{
    kiv_pdc_set_errmsg(core, 1302, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(kiv_pdc_enter_api(core, "KIV_x"), 1);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 0);
}

// ---- memory ------------------------------------------------------------------------------

TEST_F(CoreTest, ZeroSizeRaises1910NamingCaller)
{
    EXPECT_TRUE(kiv_pdc_try(core, [&] { kiv_pdc_malloc(core, 0, "pdc_test_caller"); }));
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1910);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Tried to allocate 0 or negative number of bytes in function pdc_test_caller");
}

TEST_F(CoreTest, CallocZeroesAndReallocNullAllocates)
{
    auto *p = static_cast<unsigned char *>(kiv_pdc_calloc(core, 64, "t"));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(p[i], 0);
    void *q = kiv_pdc_realloc(core, nullptr, 16, "t");
    ASSERT_NE(q, nullptr);
    q = kiv_pdc_realloc(core, q, 4096, "t");
    kiv_pdc_free(core, q);
    kiv_pdc_free(core, p);
    kiv_pdc_free(core, nullptr);
}

struct failing_alloc {
    int fail_at = -1;
    int count = 0;
};

void *counting_malloc(void *opaque, size_t size, const char *)
{
    auto *f = static_cast<failing_alloc *>(opaque);
    if (f->count++ == f->fail_at)
        return nullptr;
    return malloc(size);
}
void *counting_realloc(void *opaque, void *mem, size_t size, const char *)
{
    auto *f = static_cast<failing_alloc *>(opaque);
    if (f->count++ == f->fail_at)
        return nullptr;
    return realloc(mem, size);
}
void counting_free(void *, void *mem) { free(mem); }

TEST(CoreMemory, FailedProcedureRaises1000AndCreationFailsCleanly)
{
    // every allocation of creation failing in turn gives null, without leaks (LeakSanitizer)
    for (int n = 0; n < 4; ++n) {
        failing_alloc f{n, 0};
        pdc_core *core = kiv_pdc_new_core(nullptr, counting_malloc, counting_realloc, counting_free,
                                          &f, "KIV", "4", "4.1");
        if (core != nullptr)
            kiv_pdc_delete_core(core);
    }
    failing_alloc f;
    pdc_core *core = kiv_pdc_new_core(nullptr, counting_malloc, counting_realloc, counting_free, &f,
                                      "KIV", "4", "4.1");
    ASSERT_NE(core, nullptr);
    f.fail_at = f.count;
    EXPECT_TRUE(kiv_pdc_try(core, [&] { kiv_pdc_malloc(core, 10, "pdc_wanted"); }));
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Out of memory in function pdc_wanted");
    kiv_pdc_delete_core(core);
}

struct destr_log {
    std::vector<std::string> events;
};

void record_destr(void *opaque, void *mem)
{
    auto *log = static_cast<destr_log *>(opaque);
    log->events.push_back(static_cast<const char *>(mem));
}

TEST_F(CoreTest, TemporaryMemoryGrowsAndKeepsOrder)
{
    destr_log log;
    std::vector<char *> mems;
    for (int i = 0; i < 21; ++i) {
        auto *m = static_cast<char *>(kiv_pdc_malloc_tmp(core, 8, "t", &log, record_destr));
        snprintf(m, 8, "m%d", i);
        mems.push_back(m);
    }
    EXPECT_EQ(kiv_pdc_tmlist_capacity(core), 40);
    EXPECT_EQ(kiv_pdc_tmlist_count(core), 21);
    kiv_pdc_free_tmp(core, mems[9]);
    EXPECT_EQ(log.events, std::vector<std::string>{"m9"});
    log.events.clear();
    kiv_pdc_tmlist_cleanup(core);
    std::vector<std::string> expected;
    for (int i = 0; i < 21; ++i)
        if (i != 9)
            expected.push_back("m" + std::to_string(i));
    EXPECT_EQ(log.events, expected);
    EXPECT_EQ(kiv_pdc_tmlist_count(core), 0);
    EXPECT_EQ(kiv_pdc_tmlist_capacity(core), 40);
}

TEST_F(CoreTest, UnlistedTemporaryMemory)
{
    void *listed = kiv_pdc_malloc_tmp(core, 4, "t", nullptr, nullptr);
    void *plain = kiv_pdc_malloc(core, 4, "t");
    EXPECT_TRUE(kiv_pdc_try(core, [&] { kiv_pdc_free_tmp(core, plain); }));
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1918);
    EXPECT_EQ(kiv_pdc_tmlist_count(core), 1);
    EXPECT_TRUE(kiv_pdc_try(core, [&] { kiv_pdc_realloc_tmp(core, plain, 8, "pdc_rt"); }));
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Illegal call to realloc_tmp() in function pdc_rt");
    void *grown = kiv_pdc_realloc_tmp(core, listed, 4096, "t");
    kiv_pdc_free_tmp(core, grown);
    EXPECT_EQ(kiv_pdc_tmlist_count(core), 0);
    kiv_pdc_free(core, plain);
}

TEST(CoreMemory, TemporaryMemoryReleasedWithCore)
{
    destr_log log;
    pdc_core *core =
        kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
    auto *m = static_cast<char *>(kiv_pdc_calloc_tmp(core, 8, "t", &log, record_destr));
    strcpy(m, "left");
    kiv_pdc_delete_core(core);
    EXPECT_EQ(log.events, std::vector<std::string>{"left"});
}

TEST(CoreIcu, TwoCoresShareInitialisation)
{
    // each core logs its init-once steps: ICU is initialised once for both, and a core asks
    // only once
    char tmpl[] = "/tmp/kiv_icu_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string logs[2] = {std::string(tmpl) + "/a", std::string(tmpl) + "/b"};
    pdc_core *cores[2];
    for (int i = 0; i < 2; ++i) {
        cores[i] = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
        ASSERT_EQ(
            kiv_pdc_try(cores[i],
                        [&] {
                            kiv_pdc_set_logg_options(
                                cores[i],
                                ("header=false classes {mt=1} filename {" + logs[i] + "}").c_str());
                        }),
            0);
    }
    kiv_pdc_init_icu(cores[0]);
    kiv_pdc_init_icu(cores[0]);
    kiv_pdc_init_icu(cores[1]);
    kiv_pdc_delete_core(cores[0]);
    kiv_pdc_delete_core(cores[1]);
    auto count = [](const std::string &path, const std::string &what) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    const std::string entered = "entered pdc_mt_init_once()";
    const std::string calling = "pdc_mt_init_once(): calling init function";
    EXPECT_EQ(count(logs[0], entered), 1); // the second call of the same core asks nothing
    EXPECT_EQ(count(logs[1], entered), 1);
    EXPECT_LE(count(logs[0], calling), 1);
    EXPECT_EQ(count(logs[1], calling), 0); // the second core finds ICU ready
    for (const std::string &l : logs)
        remove(l.c_str());
    rmdir(tmpl);
}

TEST_F(CoreTest, ErrprintfRotatesFourBuffers)
{
    const char *a = kiv_pdc_errprintf(core, "%d", 1);
    const char *b = kiv_pdc_errprintf(core, "%d", 2);
    const char *c = kiv_pdc_errprintf(core, "%d", 3);
    const char *d = kiv_pdc_errprintf(core, "%d", 4);
    kiv_pdc_set_errmsg(core, 1009, a, b, c, d);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Couldn't open 1file '2' for reading (system error code 3: 4)");
}

} // namespace

// ---- standard-library exceptions at the barriers ------------------------------------------------

struct std_case {
    const char *name;
    void (*raise)();
    int errnum;
};

const std_case std_cases[] = {
    {"bad_alloc", [] { throw std::bad_alloc(); }, 1000},
    {"vector growth", [] { std::vector<char>().reserve(SIZE_MAX); }, 1926}, // length_error
    {"runtime_error", [] { throw std::runtime_error("broken"); }, 1926},
};

TEST_F(CoreTest, InternalLevelTurnsStandardExceptionsIntoErrors)
{
    for (const std_case &c : std_cases) {
        SCOPED_TRACE(c.name);
        int destroyed = 0;
        int level = kiv_pdc_try_level(core);
        int caught = kiv_pdc_try(core, [&] {
            struct owner {
                int *d;
                ~owner() { ++*d; }
            } o{&destroyed};
            c.raise();
        });
        EXPECT_EQ(caught, 1);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(kiv_pdc_get_errnum(core), c.errnum);
        EXPECT_EQ(kiv_pdc_try_level(core), level);
        EXPECT_FALSE(kiv_pdc_in_error(core));
    }
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Internal error: assertion failed in file 'C++ runtime', line broken");
}

TEST_F(CoreTest, NestedLevelsPassStandardExceptionsOnAsErrors)
{
    int inner_level = -2;
    int caught = kiv_pdc_try(core, [&] {
        if (kiv_pdc_try(core, [&] {
                inner_level = kiv_pdc_try_level(core);
                throw std::bad_alloc();
            }))
            kiv_pdc_rethrow(core);
    });
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(inner_level, 1);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1000);
    EXPECT_EQ(kiv_pdc_try_level(core), -1);
}

TEST_F(CoreTest, ForeignExceptionLeavesTheLevelClosed)
{
    int level = kiv_pdc_try_level(core);
    EXPECT_THROW(kiv_pdc_try(core, [] { throw 7; }), int);
    EXPECT_EQ(kiv_pdc_try_level(core), level);
}

int public_call_std(pdc_core *core, const std_case &c)
{
    if (!kiv_pdc_enter_api(core, "\nKIV_demo"))
        return -1;
    return kiv_pdc_api_boundary(core, [&] {
        c.raise();
        return 7;
    });
}

TEST(CoreBoundary, PublicCallTurnsStandardExceptionsIntoErrors)
{
    for (const std_case &c : std_cases) {
        SCOPED_TRACE(c.name);
        pdc_core *core =
            kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
        ASSERT_NE(core, nullptr);
        volatile int jumped = 0;
        sigjmp_buf *jb = kiv_pdc_jbuf(core, 1);
        if (sigsetjmp(*jb, 1) == 0)
            public_call_std(core, c);
        else
            jumped = 1;
        EXPECT_EQ(kiv_pdc_catch_extern(core), 1);
        EXPECT_EQ(jumped, 1);
        EXPECT_EQ(kiv_pdc_get_errnum(core), c.errnum);
        EXPECT_EQ(kiv_pdc_try_level(core), -1);
        kiv_pdc_delete_core(core);
    }
}
