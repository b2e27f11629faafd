// Operating-system layer: memory, atomics, clocks, handles, libraries and files.
#include "vxr/os.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(OsMemory, AlignedAllocHonoursAlignmentAndRejectsNonPowersOfTwo) {
    for (size_t alignment : {1u, 8u, 16u, 64u, 4096u}) {
        void* p = vxr_aligned_alloc(100, alignment);
        ASSERT_NE(p, nullptr) << alignment;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        memset(p, 0xAB, 100);
        vxr_aligned_free(p);
    }
    // Zero and 24 are not powers of two, so they give null rather than being rounded to a usable
    // alignment.
    EXPECT_EQ(vxr_aligned_alloc(100, 0), nullptr);
    EXPECT_EQ(vxr_aligned_alloc(100, 24), nullptr);
    void* p = vxr_alloc(32);
    ASSERT_NE(p, nullptr);
    vxr_free(p);
    // Both free functions are expected to accept null without crashing.
    vxr_free(nullptr);
    vxr_aligned_free(nullptr);
}

TEST(OsAtomics, ConcurrentIncrementsAndDecrementsAreNotLost) {
    int32_t value = 0;
    // The atomics return the new value, not the old one: 0 goes to 1, back to 0, then to -1. The
    // counter may also go below zero.
    EXPECT_EQ(vxr_atomic_inc(&value), 1);
    EXPECT_EQ(vxr_atomic_dec(&value), 0);
    EXPECT_EQ(vxr_atomic_dec(&value), -1);
    value = 0;
    std::vector<std::thread> threads;
    // Four even threads each add 2 per round and four odd threads each subtract 1. After 20000
    // rounds the net is 4*2*20000 - 4*20000 = 80000, which is 4*20000. Any lost update moves the
    // final value away from that.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&value, t] {
            for (int i = 0; i < 20000; ++i) {
                if (t % 2 == 0) {
                    vxr_atomic_inc(&value);
                    vxr_atomic_inc(&value);
                } else {
                    vxr_atomic_dec(&value);
                }
            }
        });
    }
    // Every thread is joined before value is read, so the check sees the finished count and does
    // not race the workers.
    for (auto& t : threads) t.join();
    EXPECT_EQ(value, 4 * 20000);
}

TEST(OsClock, ClocksAreConsistent) {
    // Over 10000 back-to-back reads the high-precision clock may repeat a value but must never go
    // backwards.
    int64_t previous = vxr_high_precision_clock();
    for (int i = 0; i < 10000; ++i) {
        const int64_t now = vxr_high_precision_clock();
        ASSERT_GE(now, previous);
        previous = now;
    }
    // vxr_clock is read in seconds as a double. A 20 ms sleep must move it by at least 0.019,
    // which leaves 1 ms of slack.
    const double c0 = vxr_clock();
    vxr_sleep(20);
    const double c1 = vxr_clock();
    EXPECT_GE(c1 - c0, 0.019);

    // The UTC time is in whole seconds on the same scale as time(nullptr), and the two must agree
    // within 2 seconds.
    const int64_t utc = vxr_get_current_utc_time();
    EXPECT_LE(std::llabs(utc - static_cast<int64_t>(time(nullptr))), 2);

    for (int i = 0; i < 100; ++i) {
        // The upper 32 bits hold whole seconds, and the lower 32 bits hold a sub-second part that
        // is checked to stay below 1000. For example, a value with 5 in the upper half and 999 in
        // the lower half passes.
        const uint64_t t = get_time_in_seconds_with_fraction();
        EXPECT_LT(t & 0xFFFFFFFFu, 1000u);
        // Only the low 32 bits of time(nullptr) are compared, because the packed seconds field is
        // itself only 32 bits wide.
        EXPECT_LE(std::llabs(static_cast<int64_t>(t >> 32) - static_cast<int64_t>(static_cast<uint32_t>(time(nullptr)))), 2);
    }
}

TEST(OsThread, ThreadIdsDifferAndSleepZeroReturns) {
    // The id is stable within one thread, non-zero in another thread, and different from this
    // thread's id.
    const uint32_t mine = get_current_thread_id();
    EXPECT_EQ(mine, get_current_thread_id());
    uint32_t other = 0;
    // The joined thread writes other, and join makes that write visible before the checks below
    // read it.
    std::thread([&other] { other = get_current_thread_id(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
    vxr_sleep(0);
}

TEST(OsDebug, DebugTraceWritesUtf8ToStandardError) {
    testing::internal::CaptureStderr();
    // The wide text is written to stderr as UTF-8. é becomes two bytes and € becomes three, and
    // the null call adds nothing.
    vxr_debug_trace(L"caf\u00e9 \u20ac\n");
    vxr_debug_trace(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caf\xC3\xA9 \xE2\x82\xAC\n");
    if (!vxr_debugger_attached()) vxr_debug_break();  // no debugger: returns, nothing happens
}

// ---- critical sections ------------------------------------------------------------

TEST(OsCriticalSection, ReentrantForOwnerAndBlocksOthers) {
    // The owner enters twice, so it has to leave twice before the other thread can get in.
    VXR_CRITICAL_SECTION cs = vxr_create_critical_section();
    ASSERT_NE(cs, nullptr);
    EXPECT_TRUE(vxr_enter_critical_section(cs));
    EXPECT_TRUE(vxr_enter_critical_section(cs));
    std::atomic<bool> entered{false};
    std::thread other([&] {
        vxr_enter_critical_section(cs);
        entered = true;
        vxr_leave_critical_section(cs);
    });
    // The 30 ms sleeps give the other thread time to reach its blocking enter. entered stays false
    // after the first leave, which shows that entries are counted and the first leave does not
    // release the section.
    vxr_sleep(30);
    EXPECT_FALSE(entered);
    EXPECT_TRUE(vxr_leave_critical_section(cs));
    vxr_sleep(30);
    EXPECT_FALSE(entered);  // still held once
    // This second leave is the one that lets the waiting thread in. join then waits for it to
    // finish, so entered must be true afterwards.
    EXPECT_TRUE(vxr_leave_critical_section(cs));
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_TRUE(vxr_delete_critical_section(cs));
    // A null section is refused, and both enter and delete return false.
    EXPECT_FALSE(vxr_enter_critical_section(nullptr));
    EXPECT_FALSE(vxr_delete_critical_section(nullptr));
}

// ---- events -----------------------------------------------------------------------------

TEST(OsEvent, WaitKindsOnAResetEvent) {
    // With both flags false, the event starts unsignalled and resets itself after one successful
    // wait.
    VXR_HANDLE event = vxr_create_event(false, false, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(vxr_wait_for_event(event, 0));
    // The two wait calls report opposite things: vxr_wait_for_event is true when the event was
    // signalled, while the _timeout variant is true when the wait timed out.
    EXPECT_TRUE(vxr_wait_for_event_timeout(event, 0));
    EXPECT_TRUE(vxr_set_event(event));
    EXPECT_TRUE(vxr_wait_for_event(event, 0));
    EXPECT_FALSE(vxr_wait_for_event(event, 0));  // auto reset
    EXPECT_TRUE(vxr_delete_event(event));

    // On a null handle every call returns false, including the _timeout variant, so a false from
    // that variant does not mean the event was signalled.
    EXPECT_FALSE(vxr_wait_for_event(nullptr, 0));
    EXPECT_FALSE(vxr_wait_for_event_timeout(nullptr, 0));
    EXPECT_FALSE(vxr_set_event(nullptr));
    EXPECT_FALSE(vxr_reset_event(nullptr));
    EXPECT_FALSE(vxr_delete_event(nullptr));
}

TEST(OsEvent, NamedEventIsSharedAndWrongKindIsRefused) {
    // A second create with the same name returns the existing handle and ignores its own flags.
    // The event keeps the manual-reset behaviour and unsignalled state it was first created with.
    VXR_HANDLE first = vxr_create_event(false, true, L"vxr-test-event");
    VXR_HANDLE second = vxr_create_event(true, false, L"vxr-test-event");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first, second);  // the existing one, its state unchanged
    EXPECT_FALSE(vxr_wait_for_event(second, 0));
    EXPECT_TRUE(vxr_set_event(first));
    EXPECT_TRUE(vxr_wait_for_event(second, 0));
    EXPECT_TRUE(vxr_wait_for_event(second, 0));  // manual reset
    // The name already belongs to an event, so creating a mutex under it fails. A mutex wait on
    // the event handle is also refused.
    EXPECT_EQ(vxr_create_mutex(false, L"vxr-test-event"), nullptr);
    EXPECT_FALSE(vxr_wait_for_mutex(first, 0));  // an event is not a mutex
    // Each of the two creations is deleted separately, and both deletes report true even though
    // they returned the same handle.
    EXPECT_TRUE(vxr_delete_event(first));
    EXPECT_TRUE(vxr_delete_event(second));
}

// ---- mutexes ----------------------------------------------------------------------------

TEST(OsMutex, OwnedByOneThreadAndOpenedByName) {
    // Passing true makes the creating thread the owner at once. The wait then adds a second level
    // of ownership, which is why two releases succeed and a third fails.
    VXR_HANDLE mutex = vxr_create_mutex(true, L"vxr-test-mutex");
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(vxr_wait_for_mutex(mutex, 0));  // re-entrant for its owner
    bool otherWait = true, otherRelease = true;
    // While the main thread owns the mutex, a thread that opens it by name cannot take it within
    // 10 ms, and it cannot release a mutex it does not own.
    std::thread([&] {
        VXR_HANDLE opened = vxr_open_mutex(L"vxr-test-mutex");
        otherWait = vxr_wait_for_mutex(opened, 10);
        otherRelease = vxr_release_mutex(opened);
        vxr_delete_mutex(opened);
    }).join();
    EXPECT_FALSE(otherWait);
    EXPECT_FALSE(otherRelease);
    EXPECT_TRUE(vxr_release_mutex(mutex));
    EXPECT_TRUE(vxr_release_mutex(mutex));
    EXPECT_FALSE(vxr_release_mutex(mutex));  // not owned any more
    // Once fully released, the mutex can be taken by another thread with a zero timeout and
    // released again by that thread.
    std::thread([&] {
        otherWait = vxr_wait_for_mutex(mutex, 0);
        otherRelease = vxr_release_mutex(mutex);
    }).join();
    EXPECT_TRUE(otherWait);
    EXPECT_TRUE(otherRelease);
    EXPECT_TRUE(vxr_delete_mutex(mutex));
    EXPECT_EQ(vxr_open_mutex(L"vxr-test-mutex"), nullptr);  // gone with its last handle
    // A null name opens nothing.
    EXPECT_EQ(vxr_open_mutex(nullptr), nullptr);
}

// ---- semaphores ---------------------------------------------------------------------------

TEST(OsSemaphore, MaximumZeroGivesANullHandleThatNeverBlocks) {
    VXR_HANDLE semaphore = vxr_create_semaphore(0, 0, L"vxr-test-semaphore");
    EXPECT_EQ(semaphore, nullptr);
    // A null semaphore never blocks, even with VXR_INFINITE. Releases and deletes on it also
    // report success.
    EXPECT_TRUE(vxr_wait_for_semaphore(nullptr, VXR_INFINITE));
    EXPECT_TRUE(vxr_release_semaphore(nullptr, 1, nullptr));
    EXPECT_TRUE(vxr_delete_semaphore(nullptr));
}

TEST(OsSemaphore, CountsStayWithinTheMaximum) {
    // Creation needs a maximum of at least 1 and an initial count between 0 and that maximum. This
    // is why 3/2, -1/2 and 0/-1 give null.
    struct Case {
        int32_t initial, maximum;
        bool created;
    } cases[] = {{0, 1, true}, {2, 2, true}, {3, 2, false}, {-1, 2, false}, {0, -1, false}};
    for (const Case& c : cases) {
        VXR_HANDLE s = vxr_create_semaphore(c.initial, c.maximum, nullptr);
        EXPECT_EQ(s != nullptr, c.created) << c.initial << "/" << c.maximum;
        if (s) vxr_delete_semaphore(s);
    }
    VXR_HANDLE s = vxr_create_semaphore(1, 2, nullptr);
    int32_t previous = -1;
    // The release reports the count before it through the out pointer, here 1, and leaves 2. One
    // more would pass the maximum of 2, and a release of 0 is refused as well.
    EXPECT_TRUE(vxr_release_semaphore(s, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(vxr_release_semaphore(s, 1, &previous));  // beyond the maximum
    EXPECT_FALSE(vxr_release_semaphore(s, 0, nullptr));
    // Two zero-timeout waits bring the count from 2 to 0, so the third fails instead of blocking.
    EXPECT_TRUE(vxr_wait_for_semaphore(s, 0));
    EXPECT_TRUE(vxr_wait_for_semaphore(s, 0));
    EXPECT_FALSE(vxr_wait_for_semaphore(s, 0));
    // The releaser adds one after 20 ms, which is what lets the infinite wait in the main thread
    // return true.
    std::thread releaser([s] {
        vxr_sleep(20);
        vxr_release_semaphore(s, 1, nullptr);
    });
    EXPECT_TRUE(vxr_wait_for_semaphore(s, VXR_INFINITE));
    releaser.join();
    EXPECT_TRUE(vxr_delete_semaphore(s));
}

// ---- libraries and files -------------------------------------------------------------------

TEST(OsLibrary, LoadsBesideTheCoreLibraryAndMapsDllNames) {
    // Null arguments and unknown names give null or false rather than failing hard.
    EXPECT_FALSE(vxr_free_library(nullptr));
    EXPECT_EQ(vxr_load_library(nullptr), nullptr);
    EXPECT_EQ(vxr_load_library(L"vxr-no-such-library.dll"), nullptr);
    EXPECT_EQ(vxr_get_proc_address(nullptr, "vxr_alloc"), nullptr);
    // The core library is found in its own folder, by its Windows-style name as well.
    for (const wchar_t* name : {L"vxr-core-linux.so", L"vxr-core-linux.dll", L"VXR-CORE-LINUX.DLL"}) {
        VXR_MODULE module = vxr_load_library(name);
        // Only the uppercase name starts with L'V', so this check picks it out for the expected
        // failure.
        if (name[0] == L'V') {
            EXPECT_EQ(module, nullptr);  // file names are case-sensitive here
            continue;
        }
        ASSERT_NE(module, nullptr);
        // The address found through the module equals the vxr_alloc this test links against, which
        // shows it is the same library image.
        EXPECT_EQ(vxr_get_proc_address(module, "vxr_alloc"), reinterpret_cast<void*>(&vxr_alloc));
        EXPECT_EQ(vxr_get_proc_address(module, "vxr_no_such_symbol"), nullptr);
        EXPECT_EQ(vxr_get_proc_address(module, nullptr), nullptr);
        // Each successful load is paired with a free, and the free reports true.
        EXPECT_TRUE(vxr_free_library(module));
    }
}

// Each test gets a fresh directory under /tmp, and TearDown removes it with everything in it.
class OsFile : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vxr-os-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern holds the real directory path
        // afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string m_dir;
};

TEST_F(OsFile, OpensWithEitherSeparator) {
    // The wide path is made by widening each char, which is exact only for ASCII. The mkdtemp name
    // under /tmp is ASCII.
    std::wstring wideDir(m_dir.begin(), m_dir.end());
    // The file is written through a backslash path and read back through a forward-slash path.
    // Both must name the same file.
    FILE* f = vxr_file_open((wideDir + L"\\data.bin").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fputs("abc", f);
    fclose(f);
    f = vxr_file_open((wideDir + L"/data.bin").c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    char buffer[8] = {};
    // The buffer starts zeroed and only 3 bytes are read into it, so a terminator remains for
    // EXPECT_STREQ.
    EXPECT_EQ(fread(buffer, 1, sizeof(buffer), f), 3u);
    EXPECT_STREQ(buffer, "abc");
    fclose(f);
    // A missing file, a null path and a null mode each give null.
    EXPECT_EQ(vxr_file_open((wideDir + L"/missing.bin").c_str(), L"rb"), nullptr);
    EXPECT_EQ(vxr_file_open(nullptr, L"rb"), nullptr);
    EXPECT_EQ(vxr_file_open((wideDir + L"/data.bin").c_str(), nullptr), nullptr);
}

}  // namespace
