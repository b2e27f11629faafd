// Debug event counters and their listing at exit.
#include "debugeventcounters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

using namespace vxr;

namespace {

// Counters are keyed by group and name. Asking for an unknown pair returns 0 but creates the
// entry. A null group yields no counter, and a null name counts nothing. The listing sorts groups,
// then names: G before H, e before never.
TEST(DebugEventsCounter, CountsPerGroupAndName) {
    VXREventsCounter counters;
    EXPECT_EQ(counters.GetCount(L"G", L"never"), 0);
    counters.Hit(L"G", L"e");
    counters.Hit(L"G", L"e");
    counters.Hit(L"H", L"e");
    EXPECT_EQ(counters.GetCount(L"G", L"e"), 2);
    EXPECT_EQ(counters.GetCount(L"H", L"e"), 1);
    EXPECT_EQ(counters.GetCounter(L"G", L"e"), counters.GetCounter(L"G", L"e"));
    EXPECT_EQ(counters.GetCounter(nullptr, L"e"), nullptr);
    counters.Hit(L"G", nullptr);
    EXPECT_EQ(counters.GetCount(nullptr, nullptr), 0);
    // A count that was only asked for is listed with 0.
    EXPECT_EQ(counters.GetListing(),
              L"Events 'G':\nbegin\n    e=2\n    never=0\nend\n\n"
              L"Events 'H':\nbegin\n    e=1\nend\n\n");
}

TEST(DebugEventsCounter, ConcurrentHitsAreAllCounted) {
    VXREventsCounter counters;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Eight threads each hit 5000 times. The odd values of t are 1, 3, 5 and 7, so "odd" must
        // reach 4 * 5000 = 20000 with no lost updates.
        threads.emplace_back([&counters, t] {
            for (int i = 0; i < 5000; ++i) {
                counters.Hit(L"Shared", L"hit");
                counters.Hit(L"PerThread", t % 2 ? L"odd" : L"even");
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counters.GetCount(L"Shared", L"hit"), 8 * 5000);
    EXPECT_EQ(counters.GetCount(L"PerThread", L"odd"), 4 * 5000);
}

TEST(DebugEventsCounter, CountsBeyond32BitsPrintInFull) {
    VXREventsCounter counters;
    *counters.GetCounter(L"Big", L"n") = (1LL << 32) + 5;
    // GetCounter returns a pointer to the stored 64-bit count, so writing through it sets 2^32 + 5
    // directly. One Hit then makes 4294967302.
    counters.Hit(L"Big", L"n");
    EXPECT_EQ(counters.GetCount(L"Big", L"n"), (1LL << 32) + 6);
    // A set with counts writes its listing to stderr when it is destroyed. The inner scope makes
    // that happen before the capture ends.
    testing::internal::CaptureStderr();
    {
        VXREventsCounter listed;
        *listed.GetCounter(L"Big", L"n") = (1LL << 32) + 6;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Events 'Big':\nbegin\n    n=4294967302\nend\n\n");
}

TEST(DebugEventsCounter, NothingCountedWritesNothing) {
    // A set that counted nothing prints nothing when it is destroyed.
    testing::internal::CaptureStderr();
    { VXREventsCounter counters; }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DebugEventsCounterDeathTest, ProcessInstanceListsItsCountsAtExit) {
    // Get returns one instance for the whole process; exit code 3 would mean two different
    // pointers. That instance's listing reaches stderr when the child process exits, and the regex
    // matches the whole output.
    EXPECT_EXIT(
        {
            VXREventsCounter* counters = VXREventsCounter::Get();
            if (counters != VXREventsCounter::Get()) std::exit(3);
            for (int i = 0; i < 3; ++i) counters->Hit(L"VXRDeviceHostImpl", L"Buffer:Created");
            for (int i = 0; i < 2; ++i) counters->Hit(L"VXRDeviceHostImpl", L"Buffer:Released");
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "^Events 'VXRDeviceHostImpl':\nbegin\n    Buffer:Created=3\n    Buffer:Released=2\nend\n\n$");
}

}  // namespace
