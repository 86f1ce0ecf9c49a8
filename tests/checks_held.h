// A case of a test counted only when its checks held: a counter of the cases that counts the
// loop passes whatever the checks inside it said.
//   const kivtest::case_checks checks;  ...EXPECT_...;  held += checks.held();
#ifndef KIV_TEST_CHECKS_HELD_H
#define KIV_TEST_CHECKS_HELD_H

#include <gtest/gtest.h>

namespace kivtest
{

// The failed checks of the running test so far.
inline int failed_checks()
{
    const ::testing::TestResult *r =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < r->total_part_count(); ++i)
        failed += r->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

// Made where a case starts: held() is whether no check failed since.
class case_checks
{
  public:
    bool held() const { return failed_checks() == before; }

  private:
    int before = failed_checks();
};

} // namespace kivtest

#endif
