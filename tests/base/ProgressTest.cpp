/*
 * Checks that a progress meter reports to the innermost scope of its own thread, in rising steps
 * from 0 to 1, and far less often than it is advanced.
 */
#include "platform/base/Progress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Progress, InnermostScopeOfTheThreadReceivesThousandthSteps)
{
    std::vector<double> outer;
    std::vector<double> inner;
    KCBaseProgressScope outerScope([&](double f) { outer.push_back(f); });
    {
        KCBaseProgressScope innerScope([&](double f) { inner.push_back(f); });
        Base::KCBaseProgressMeter meter(1000000);
        for (std::uint64_t done = 0; done <= 1000000; done += 10)
            meter.Advance(done);
        meter.Finish();
        // A repeated Finish must not report 1.0 twice; the strict comparison below would fail.
        meter.Finish();
        std::thread([] { EXPECT_FALSE(KCBaseProgressScope::IsActive()); }).join();
    }
    EXPECT_TRUE(outer.empty());
    ASSERT_GE(inner.size(), 900u);
    EXPECT_LE(inner.size(), 1002u);
    EXPECT_EQ(inner.front(), 0.0);
    EXPECT_EQ(inner.back(), 1.0);
    for (size_t i = 1; i < inner.size(); ++i)
        EXPECT_LT(inner[i - 1], inner[i]);

    // The inner scope has ended, so the outer one receives reports again.
    Base::KCBaseProgressMeter(5).Finish();
    EXPECT_EQ(outer, (std::vector<double>{0.0, 1.0}));
}
