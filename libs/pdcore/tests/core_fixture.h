// A fresh core per test, created as the engine object creates it.
#ifndef KIV_TEST_CORE_FIXTURE_H
#define KIV_TEST_CORE_FIXTURE_H

#include "pc_core.h"

#include <gtest/gtest.h>

namespace kivtest
{

class CoreTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
        ASSERT_NE(core, nullptr);
    }
    void TearDown() override { kiv_pdc_delete_core(core); }

    // Runs body in a try level; returns the error number it raised, 0 for none.
    template <class F> int raised(F &&body)
    {
        return kiv_pdc_try(core, std::forward<F>(body)) ? kiv_pdc_get_errnum(core) : 0;
    }

    pdc_core *core = nullptr;
};

} // namespace kivtest

#endif
