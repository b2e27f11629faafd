// The allocation sweep of the stand-in tests: one call run again and again with the Nth allocation
// of the project's code failing, N = 1, 2, ... until a run in which none failed. A binary that
// sweeps adds ../allocationhook.cpp to its sources.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace platform_test {

// Runs run() with the Nth allocation of the project's code failing; whether that allocation came.
bool RunWithNthAllocationFailing(int64_t n, const std::function<void()>& run);

// More allocations than any swept call makes.
inline constexpr int64_t kMaxSweptAllocations = 500;

// Runs call() under the failure of each allocation in turn, and after each run, with nothing
// failing, undo(answer), which gives back what the call made and checks that a refused call left
// nothing behind. A run whose allocation failed answers ok or outOfMemory; the run in which none
// failed answers ok. At least one allocation must have been failed.
template <class Answer, class Call, class Undo>
void ExpectEachAllocationFailureAnswered(Answer ok, Answer outOfMemory, Call call, Undo undo) {
    for (int64_t n = 1; n <= kMaxSweptAllocations; ++n) {
        Answer answer{};
        const bool failed = RunWithNthAllocationFailing(n, [&] { answer = call(); });
        undo(answer);
        if (!failed) {
            EXPECT_GT(n, 1) << "the call made no allocation to fail";
            EXPECT_EQ(ok, answer) << "with no allocation failing";
            return;
        }
        EXPECT_TRUE(answer == ok || answer == outOfMemory) << "allocation " << n << " failed, answer " << answer;
        if (::testing::Test::HasFailure()) return;
    }
    ADD_FAILURE() << "the call still allocated after " << kMaxSweptAllocations << " failed allocations";
}

}  // namespace platform_test
