// Synchronisation objects and the scoped lock.
#include "vxr/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace vxr;

namespace {

// A lockable that records how it is driven.
class RecordingSync : public VXRSyncBase {
public:
    explicit RecordingSync(bool lockResult) : m_lockResult(lockResult) {}
    bool Lock(uint32_t timeout) override {
        ++locks;
        lastTimeout = timeout;
        return m_lockResult;
    }
    bool Unlock() override {
        ++unlocks;
        return true;
    }
    int locks = 0, unlocks = 0;
    uint32_t lastTimeout = 0;

private:
    bool m_lockResult;
};

TEST(SyncCriticalSection, ReentrantAndBlocksOtherThreadsWhateverTheTimeout) {
    VXRCriticalSection cs;
    // Taking the lock twice on one thread succeeds, so the section counts its holds per thread.
    ASSERT_TRUE(cs.Lock(0));
    ASSERT_TRUE(cs.Lock(0));
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EXPECT_TRUE(cs.Lock(0));  // the timeout is not honoured: it waits
        entered = true;
        cs.Unlock();
    });
    vxr_sleep(30);
    EXPECT_FALSE(entered);
    // The first unlock leaves one hold in place, so the other thread stays blocked.
    EXPECT_TRUE(cs.Unlock());
    vxr_sleep(20);
    EXPECT_FALSE(entered);
    // The second unlock releases the last hold and lets the waiting thread in.
    EXPECT_TRUE(cs.Unlock());
    other.join();
    EXPECT_TRUE(entered);
}

TEST(SyncEvent, AutoResetReleasesOneWaitAndManualResetStays) {
    // The first argument is the starting signalled state and the second selects manual reset. This
    // one starts signalled and auto-resets, so only one wait succeeds.
    VXREvent autoEvent(true, false);
    EXPECT_TRUE(autoEvent.Lock(0));
    EXPECT_FALSE(autoEvent.Lock(0));

    // A manual-reset event stays signalled through any number of waits until ResetEvent.
    VXREvent manual(true, true);
    EXPECT_TRUE(manual.Lock(0));
    EXPECT_TRUE(manual.Lock(0));
    EXPECT_TRUE(manual.ResetEvent());
    EXPECT_FALSE(manual.Lock(0));
}

TEST(SyncEvent, UnlockNeitherSignalsNorResets) {
    VXREvent reset(false, true);
    EXPECT_TRUE(reset.Unlock());
    EXPECT_FALSE(reset.Lock(0));
    VXREvent set(true, true);
    EXPECT_TRUE(set.Unlock());
    EXPECT_TRUE(set.Lock(0));
}

TEST(SyncEvent, TimeoutsAndWakeUp) {
    // A default-constructed event starts unsignalled.
    VXREvent event;
    EXPECT_FALSE(event.Lock(20));         // the time runs out
    EXPECT_TRUE(event.LockTimeout(20));   // a timeout is not a failure
    EXPECT_TRUE(event.LockTimeout(0));
    std::thread setter([&] {
        vxr_sleep(20);
        event.SetEvent();
    });
    EXPECT_TRUE(event.Lock(VXR_INFINITE));
    setter.join();
    EXPECT_FALSE(event.Lock(0));  // consumed by the wait
}

TEST(SyncEvent, AutoResetWakesExactlyOneOfTwoWaiters) {
    VXREvent event(false, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            // The 300 ms limit bounds the wait of the thread that is not woken, so both threads
            // can be joined.
            if (event.Lock(300)) ++woken;
        });
    }
    vxr_sleep(30);
    event.SetEvent();
    for (auto& t : waiters) t.join();
    // One SetEvent on an auto-reset event wakes exactly one of the two waiters.
    EXPECT_EQ(woken, 1);
}

TEST(SyncMutex, OwnershipAndReentrancy) {
    // The owner takes the named mutex twice. The other thread opens the same name and must fail
    // both to lock and to unlock it.
    VXRMutex mutex(false, L"vxr-sync-test-mutex");
    ASSERT_TRUE(mutex.IsValid());
    ASSERT_TRUE(mutex.Lock(0));
    ASSERT_TRUE(mutex.Lock(0));
    bool otherLock = true, otherUnlock = true;
    std::thread([&] {
        VXRMutex opened(false, L"vxr-sync-test-mutex", true);
        EXPECT_TRUE(opened.IsValid());
        otherLock = opened.Lock(10);
        otherUnlock = opened.Unlock();
    }).join();
    EXPECT_FALSE(otherLock);
    EXPECT_FALSE(otherUnlock);
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.Unlock());
    // Both holds are already released, so a third unlock fails.
    EXPECT_FALSE(mutex.Unlock());
    std::thread([&] {
        // Once released, the mutex can be taken and given back by another thread.
        otherLock = mutex.Lock(0);
        otherUnlock = mutex.Unlock();
    }).join();
    EXPECT_TRUE(otherLock);
    EXPECT_TRUE(otherUnlock);
}

TEST(SyncMutex, OpeningANameNoMutexHasGivesAnInvalidMutex) {
    // With the third argument true the name is only opened. No mutex has this name, so the object
    // is invalid and every operation fails.
    VXRMutex mutex(true, L"vxr-sync-no-such-mutex", true);
    EXPECT_FALSE(mutex.IsValid());
    EXPECT_FALSE(mutex.Lock(0));
    EXPECT_FALSE(mutex.Unlock());
}

TEST(SyncSemaphore, MaximumIsEnforced) {
    // Starts with two of a maximum of two units.
    VXRSemaphore semaphore(2, 2);
    EXPECT_TRUE(semaphore.Lock(0));
    EXPECT_TRUE(semaphore.Lock(0));
    EXPECT_FALSE(semaphore.Lock(10));
    EXPECT_TRUE(semaphore.Unlock());
    EXPECT_TRUE(semaphore.Unlock());
    EXPECT_FALSE(semaphore.Unlock());  // would pass the maximum
}

TEST(SyncSemaphore, WithoutMaximumItNeverBlocks) {
    // A maximum of 0 creates no semaphore, so every lock succeeds.
    VXRSemaphore semaphore(0, 0, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(semaphore.Lock(VXR_INFINITE));
    EXPECT_TRUE(semaphore.Unlock());
}

TEST(SyncSemaphore, CreateReplacesAndReportsFailure) {
    // Starts with zero units, so an immediate lock fails.
    VXRSemaphore semaphore(0, 3);
    EXPECT_FALSE(semaphore.Lock(0));
    // Create replaces the semaphore with one that has a single unit.
    EXPECT_TRUE(semaphore.Create(1, 1, nullptr));
    EXPECT_TRUE(semaphore.Lock(0));
    EXPECT_FALSE(semaphore.Lock(0));
    EXPECT_TRUE(semaphore.Create(0, 0, nullptr));  // none asked for
    EXPECT_FALSE(semaphore.Create(5, 2, nullptr));  // could not be made
    EXPECT_FALSE(semaphore.Create(0, -1, nullptr));
    EXPECT_TRUE(semaphore.Lock(0));  // without a semaphore it never blocks
}

TEST(SyncLock, LocksOnConstructionAndUnlocksOnlyWhatItHolds) {
    RecordingSync held(true);
    {
        VXRLock lock(&held);
        EXPECT_TRUE(lock.IsLocked());
        // Without a timeout argument, VXRLock passes VXR_INFINITE.
        EXPECT_EQ(held.lastTimeout, VXR_INFINITE);
    }
    EXPECT_EQ(held.unlocks, 1);

    RecordingSync refused(false);
    {
        VXRLock lock(&refused, 10);
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_EQ(refused.lastTimeout, 10u);
    }
    // The lock was refused, so the destructor does not unlock.
    EXPECT_EQ(refused.unlocks, 0);

    RecordingSync explicitUnlock(true);
    {
        VXRLock lock(&explicitUnlock);
        EXPECT_TRUE(lock.Unlock());
        EXPECT_FALSE(lock.IsLocked());
    }
    // After an explicit Unlock, the destructor does not unlock again, so the count stays at 1.
    EXPECT_EQ(explicitUnlock.unlocks, 1);
}

TEST(SyncLock, OnAnEventThatIsNeverSignalledItTimesOut) {
    VXREvent event;
    VXRLock lock(&event, 10);
    EXPECT_FALSE(lock.IsLocked());
}

TEST(SyncLock, NullSyncHoldsNothing) {
    VXRLock lock(nullptr);
    EXPECT_FALSE(lock.IsLocked());
    // With no sync object, every operation reports failure.
    EXPECT_FALSE(lock.Lock(0));
    EXPECT_FALSE(lock.Unlock());
}

}  // namespace
