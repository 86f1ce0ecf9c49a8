// Process-wide init-once table. A slot keeps the first functions it is given for the life of the
// process, so every scenario runs in a process of its own.
#include "pc_core.h"
#include "pc_logging.h"
#include "pc_mt.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Shared by the init and shutdown functions below. They are atomic because threads() reaches them
// from eight threads at once. Their starting zeros hold for a scenario only because it has the
// process to itself.
std::atomic<int> inits{0};
std::atomic<int> shutdowns{0};
// 1 between an init and the shutdown that follows it. An init that finds it at 1, or a shutdown
// that finds it at 0, is counted in overlaps.
std::atomic<int> up{0};
std::atomic<int> overlaps{0};
// Makes the next count_init() raise, once. A plain bool is enough, since only the single-threaded
// failing_init() sets it.
bool fail_next_init = false;

int count_init(pdc_core *core)
{
    // The flag is cleared before the raise, because the raise leaves the function: no counter
    // moves, and the next attempt succeeds.
    if (fail_next_init) {
        fail_next_init = false;
        kiv_pdc_error(core, 1968, "7", nullptr, nullptr, nullptr);
    }
    // The exchange sets the new state and reads the old one in a single step, so two threads
    // inside init together cannot both see 0.
    if (up.exchange(1) != 0)
        ++overlaps;
    ++inits;
    return 1;
}

int count_shutdown(pdc_core *)
{
    if (up.exchange(0) != 1)
        ++overlaps;
    ++shutdowns;
    return 1;
}

// These do no work. They serve as functions that differ from the ones the slot already holds.
int other_init(pdc_core *) { return 1; }
int other_shutdown(pdc_core *) { return 1; }

int throwing_shutdown(pdc_core *core)
{
    kiv_pdc_error(core, 1968, "9", nullptr, nullptr, nullptr);
    return 1;
}

pdc_core *new_core()
{
    return kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
}

// Runs body inside a try level; returns the error number raised, 0 for none.
template <class F> int raised(pdc_core *core, F &&body)
{
    // The error number is read only when the try reports a raise, so an older number left in the
    // core is not mistaken for a new one.
    return kiv_pdc_try(core, std::forward<F>(body)) ? kiv_pdc_get_errnum(core) : 0;
}

// Each scenario returns 0 when it holds, else the number of the first check that failed.
int counting()
{
    // Two cores share slot 0, so the count goes to 2 while count_init() runs once.
    pdc_core *a = new_core(), *b = new_core();
    if (kiv_pdc_mt_init_once(a, 0, count_init) != 1 || kiv_pdc_mt_init_once(b, 0, count_init) != 1)
        return 1;
    if (inits != 1)
        return 2;
    // The first shutdown lowers the count from 2 to 1. It reports success without calling the
    // function; the one from b reaches 0 and calls it.
    if (kiv_pdc_mt_shutdown_once(a, 0, count_shutdown) != 1 || shutdowns != 0)
        return 3;
    if (kiv_pdc_mt_shutdown_once(b, 0, count_shutdown) != 1 || shutdowns != 1)
        return 4;
    // count is back at 0: the next user starts the library again, one more shutdown is refused
    if (kiv_pdc_mt_init_once(a, 0, count_init) != 1 || inits != 2)
        return 5;
    if (kiv_pdc_mt_shutdown_once(a, 0, count_shutdown) != 1 || shutdowns != 2)
        return 6;
    // The count is already 0 here, so this call has no init to match and returns 0.
    if (kiv_pdc_mt_shutdown_once(a, 0, count_shutdown) != 0)
        return 7;
    // that put the slot into the error state: nothing is called any more
    if (kiv_pdc_mt_init_once(b, 0, count_init) != 0 || inits != 2)
        return 8;
    kiv_pdc_delete_core(a);
    kiv_pdc_delete_core(b);
    return 0;
}

int keep_for_process()
{
    pdc_core *a = new_core(), *b = new_core();
    // With strategy 1 on both cores, each shutdown reports success but leaves the library running.
    a->shutdownstrategy = b->shutdownstrategy = 1;
    kiv_pdc_mt_init_once(a, 0, count_init);
    kiv_pdc_mt_init_once(b, 0, count_init);
    if (kiv_pdc_mt_shutdown_once(a, 0, count_shutdown) != 1 ||
        kiv_pdc_mt_shutdown_once(b, 0, count_shutdown) != 1)
        return 1;
    if (inits != 1 || shutdowns != 0)
        return 2;
    // the count was held at 1: a counting user now is the last one
    b->shutdownstrategy = 0;
    // Back on strategy 0, the same core takes the held count from 1 to 0, and count_shutdown()
    // runs for the first time.
    if (kiv_pdc_mt_shutdown_once(b, 0, count_shutdown) != 1 || shutdowns != 1)
        return 3;
    kiv_pdc_delete_core(a);
    kiv_pdc_delete_core(b);
    return 0;
}

int bad_slot()
{
    pdc_core *a = new_core();
    // Init raises for a slot number outside the table, while shutdown with the same number returns
    // 0 without raising.
    if (raised(a, [&] { kiv_pdc_mt_init_once(a, 1, count_init); }) != 1926)
        return 1;
    // The line number is part of the expected text, so it has to match the message exactly.
    if (strcmp(kiv_pdc_get_errmsg(a), "Internal error: assertion failed in file 'pc_mt', line 835"))
        return 2;
    if (kiv_pdc_mt_shutdown_once(a, 1, count_shutdown) != 0)
        return 3;
    // slot 0 is untouched
    if (kiv_pdc_mt_init_once(a, 0, count_init) != 1 || inits != 1)
        return 4;
    kiv_pdc_delete_core(a);
    return 0;
}

int failing_init()
{
    pdc_core *a = new_core(), *b = new_core();
    fail_next_init = true;
    // The raise comes from inside count_init() and passes out through the init call to this try
    // level.
    if (raised(a, [&] { kiv_pdc_mt_init_once(a, 0, count_init); }) != 1968)
        return 1;
    // the count stayed at 0 and the slot usable: the next core tries again
    if (kiv_pdc_mt_init_once(b, 0, count_init) != 1 || inits != 1)
        return 2;
    if (kiv_pdc_mt_shutdown_once(b, 0, count_shutdown) != 1 || shutdowns != 1)
        return 3;
    kiv_pdc_delete_core(a);
    kiv_pdc_delete_core(b);
    return 0;
}

int second_init_function()
{
    pdc_core *a = new_core();
    kiv_pdc_mt_init_once(a, 0, count_init);
    // Slot 0 already holds count_init, so a different function raises 1926. The slot is then in
    // its error state: even the right init function gets 0, and the shutdown below returns 0
    // without being called.
    if (raised(a, [&] { kiv_pdc_mt_init_once(a, 0, other_init); }) != 1926)
        return 1;
    if (strcmp(kiv_pdc_get_errmsg(a), "Internal error: assertion failed in file 'pc_mt', line 879"))
        return 2;
    if (kiv_pdc_mt_init_once(a, 0, count_init) != 0)
        return 3;
    if (kiv_pdc_mt_shutdown_once(a, 0, count_shutdown) != 0 || shutdowns != 0)
        return 4;
    kiv_pdc_delete_core(a);
    return 0;
}

int second_shutdown_function()
{
    pdc_core *a = new_core();
    kiv_pdc_mt_init_once(a, 0, count_init);
    // The count goes by calls and not by cores: the same core raises it to 2.
    kiv_pdc_mt_init_once(a, 0, count_init);
    // This only lowers the count from 2 to 1, yet it already fixes count_shutdown as the function
    // of the slot. The next call therefore fails with other_shutdown, by returning 0 and not by
    // raising.
    if (kiv_pdc_mt_shutdown_once(a, 0, count_shutdown) != 1)
        return 1;
    if (kiv_pdc_mt_shutdown_once(a, 0, other_shutdown) != 0)
        return 2;
    if (kiv_pdc_mt_init_once(a, 0, count_init) != 0)
        return 3;
    kiv_pdc_delete_core(a);
    return 0;
}

int throwing_shutdown_function()
{
    pdc_core *a = new_core();
    kiv_pdc_mt_init_once(a, 0, count_init);
    // Starts at -1 so that a 0 afterwards proves the shutdown call returned normally, with the
    // error caught inside it.
    int r = -1;
    if (raised(a, [&] { r = kiv_pdc_mt_shutdown_once(a, 0, throwing_shutdown); }) != 0 || r != 0)
        return 1;
    if (kiv_pdc_mt_init_once(a, 0, count_init) != 0)
        return 2;
    kiv_pdc_delete_core(a);
    return 0;
}

int threads()
{
    // Each thread runs its 200 pairs on a core of its own, 1600 pairs in all, so the slot is the
    // only thing they compete for.
    constexpr int THREADS = 8, ROUNDS = 200;
    std::vector<std::thread> ts;
    std::atomic<int> failures{0};
    for (int t = 0; t < THREADS; ++t)
        ts.emplace_back([&] {
            pdc_core *c = new_core();
            for (int i = 0; i < ROUNDS; ++i) {
                if (kiv_pdc_mt_init_once(c, 0, count_init) != 1 ||
                    kiv_pdc_mt_shutdown_once(c, 0, count_shutdown) != 1)
                    ++failures;
            }
            kiv_pdc_delete_core(c);
        });
    for (auto &t : ts)
        t.join();
    if (failures != 0 || overlaps != 0)
        return 1;
    // How often the count falls to 0 depends on timing, so inits can be anything from 1 to 1600.
    // What must hold is that each start has its shutdown and that nothing is left up.
    if (inits != shutdowns || inits < 1 || up != 0)
        return 2;
    return 0;
}

int log_lines()
{
    // An array and not a pointer to a literal, because mkdtemp() writes the chosen name over the X
    // characters.
    char tmpl[] = "/tmp/kivmttestXXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    std::string path = std::string(tmpl) + "/log";
    pdc_core *a = new_core();
    if (raised(a, [&] {
            kiv_pdc_set_logg_options(
                a, ("header=false classes {mt=1} filename {" + path + "}").c_str());
        }))
        return 2;
    kiv_pdc_mt_init_once(a, 0, count_init);
    // The illegal slot number is deliberate: it produces the last expected line.
    kiv_pdc_mt_shutdown_once(a, 1, count_shutdown);
    // The core is deleted before the file is read, so nothing is still writing to the log.
    kiv_pdc_delete_core(a);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    const char *expected[] = {
        "Mutex 'ICU': entered pdc_mt_init_once(), shutdown strategy 0\n",
        "Mutex 'ICU': pdc_mt_init_once(): reference count 0\n",
        "Mutex 'ICU': pdc_mt_init_once(): calling init function\n",
        "Mutex 'ICU': pdc_mt_init_once(): reference count 1, result 1\n",
        ": pdc_mt_shutdown_once(): Internal error: Illegal mutex id 1 detected\n"};
    // Each search starts where the last match began, so the texts must appear in this order, with
    // other output allowed in between.
    size_t at = 0;
    for (const char *e : expected) {
        at = text.find(e, at);
        if (at == std::string::npos)
            return 3;
    }
    // The first test is a "starts with". The tab and "Process " take 9 characters, so finding ":
    // Thread " at 17 means the process number fills 8.
    if (text.rfind("\tProcess ", 0) != 0 || text.find(": Thread ") != 17)
        return 4;
    std::remove(path.c_str());
    rmdir(tmpl);
    return 0;
}

class InitOnce : public ::testing::Test
{
  protected:
    // In this style the child process runs the test binary afresh instead of carrying on from a
    // fork, so it starts with an unused table.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(InitOnce, FirstInitsLastShutsDown)
{
    // The result of the scenario becomes the exit code, so a failure report gives the number of
    // the check that broke.
    EXPECT_EXIT(exit(counting()), testing::ExitedWithCode(0), "");
}

TEST_F(InitOnce, StrategyOneKeepsLibrary)
{
    EXPECT_EXIT(exit(keep_for_process()), testing::ExitedWithCode(0), "");
}

TEST_F(InitOnce, BadSlot) { EXPECT_EXIT(exit(bad_slot()), testing::ExitedWithCode(0), ""); }

TEST_F(InitOnce, FailingInitLeavesSlotUsable)
{
    EXPECT_EXIT(exit(failing_init()), testing::ExitedWithCode(0), "");
}

TEST_F(InitOnce, SecondInitFunctionIsAnError)
{
    EXPECT_EXIT(exit(second_init_function()), testing::ExitedWithCode(0), "");
}

TEST_F(InitOnce, SecondShutdownFunctionIsAnError)
{
    EXPECT_EXIT(exit(second_shutdown_function()), testing::ExitedWithCode(0), "");
}

TEST_F(InitOnce, ThrowingShutdownIsCaught)
{
    EXPECT_EXIT(exit(throwing_shutdown_function()), testing::ExitedWithCode(0), "");
}

TEST_F(InitOnce, LogLines) { EXPECT_EXIT(exit(log_lines()), testing::ExitedWithCode(0), ""); }

TEST_F(InitOnce, ConcurrentCoresNeverOverlap)
{
    EXPECT_EXIT(exit(threads()), testing::ExitedWithCode(0), "");
}

} // namespace
