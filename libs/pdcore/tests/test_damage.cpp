// Findings of damage read past, as the user is told them, and what passes a catch of damage.
#include "core_fixture.h"
#include "pc_damage.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

using kivtest::CoreTest;

// Every error number with and without a spent budget, asked with and without internal errors:
// out of memory always passes, every error passes once the budget is spent, an internal error
// passes where asked, damage (a bad file name here) passes nowhere else.
TEST_F(CoreTest, WhatPassesACatchOfDamage)
{
    struct pass_case {
        int errnum;
        bool spent;
        pdc_passes passes;
        bool no_damage;
    };
    const pass_case cases[] = {
        {1000, false, pdc_passes::out_of_memory, true},
        {1000, false, pdc_passes::internal_too, true},
        {1926, false, pdc_passes::out_of_memory, false},
        {1926, false, pdc_passes::internal_too, true},
        {1008, false, pdc_passes::out_of_memory, false},
        {1008, false, pdc_passes::internal_too, false},
        {1000, true, pdc_passes::out_of_memory, true},
        {1926, true, pdc_passes::out_of_memory, true},
        {1008, true, pdc_passes::out_of_memory, true},
        {1008, true, pdc_passes::internal_too, true},
    };
    int checked = 0;
    for (const pass_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.errnum) + (c.spent ? " spent" : ""));
        kiv_pdc_set_budget_spent(core, c.spent);
        EXPECT_EQ(kiv_pdc_budget_spent(core), c.spent);
        ASSERT_EQ(raised([&] { kiv_pdc_error(core, c.errnum, "x", "1", nullptr, nullptr); }),
                  c.errnum);
        EXPECT_EQ(kiv_pdc_no_damage(core, c.passes), c.no_damage);
        // the raise again is what passing means; a catch of damage goes on otherwise
        const int again = raised([&] {
            kiv_pdc_pass_no_damage(core, c.passes);
            kiv_pdc_init_errnum(core);
        });
        EXPECT_EQ(again, c.no_damage ? c.errnum : 0);
        kiv_pdc_init_errnum(core);
        ++checked;
    }
    EXPECT_EQ(checked, 10);
    kiv_pdc_set_budget_spent(core, false);
}

// Each thing done is told in its words; a finding without an error by its message alone.
TEST_F(CoreTest, DamageFindingsAsTold)
{
    struct told_case {
        pdc_done done;
        const char *subject;
        const char *told; // after "warning 7000: M; "
    };
    const told_case cases[] = {
        {pdc_done::passed_over, "", "passed over"},
        {pdc_done::operands_cut, "", "the first operands dropped"},
        {pdc_done::rest_not_read, "", "the rest of the stream is not read"},
        {pdc_done::read_as_missing, "the font", "the font is read as a missing one"},
        {pdc_done::read_as_absent, "its encoding", "its encoding is read as absent"},
        {pdc_done::cut_short, "its ToUnicode stream",
         "its ToUnicode stream is cut short; read as far as it goes"},
        {pdc_done::read_in_part, "", "read as far as it is sound"},
        {pdc_done::kept_as_written, "", "kept as written"},
        {pdc_done::repaired, "", "repaired"},
    };
    int told = 0;
    for (const told_case &c : cases) {
        pdc_damage d;
        d.errnum = 7000;
        d.message = "M";
        d.done = c.done;
        d.subject = c.subject;
        d.objnum = 12;
        d.part = "W";
        d.offset = 40;
        EXPECT_EQ(kiv_pdc_damage_text(d), std::string("warning 7000: M; ") + c.told);
        d.errnum = 0;
        EXPECT_EQ(kiv_pdc_damage_text(d), "M");
        ++told;
    }
    EXPECT_EQ(told, static_cast<int>(pdc_done::repaired) + 1);
    // a finding of the error the core holds
    ASSERT_EQ(raised([&] { kiv_pdc_error(core, 1008, "a/b", nullptr, nullptr, nullptr); }), 1008);
    const pdc_damage met = kiv_pdc_damage_met(core, pdc_done::cut_short);
    EXPECT_EQ(met.errnum, 1008);
    EXPECT_EQ(met.message, kiv_pdc_get_errmsg(core));
    EXPECT_EQ(met.done, pdc_done::cut_short);
    EXPECT_EQ(met.objnum, -1);
    EXPECT_EQ(met.offset, -1);
}

} // namespace
