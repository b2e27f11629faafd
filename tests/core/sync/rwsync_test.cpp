// The read/write lock: ten readers share it, an eleventh waits, a writer runs alone.
#include "vxr/rwsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace vxr;

namespace {

// Tests VXRReadWriteSync through a fixture that parks ten reader threads inside the read guard
// until a shared flag releases them. m_holding counts the readers currently inside.
// StartTenReaders returns only once all ten have entered, so each test begins with the read side
// full. ReleaseReaders sets the flag and joins the threads. TearDown calls it if a test did not,
// so no joinable thread is destroyed.
class SyncReadWriteLock : public testing::Test {
protected:
    // Starts ten readers that hold the read guard until released.
    void StartTenReaders() {
        for (int i = 0; i < 10; ++i) {
            m_readers.emplace_back([this] {
                // Each reader blocks without limit for the read side, then spins holding it until
                // m_releaseReaders turns true.
                VXRLock lock(m_rw.GetReadSync(), VXR_INFINITE);
                ++m_holding;
                while (!m_releaseReaders) vxr_sleep(1);
                --m_holding;
            });
        }
        while (m_holding < 10) vxr_sleep(1);
    }
    void ReleaseReaders() {
        m_releaseReaders = true;
        for (auto& t : m_readers) t.join();
        m_readers.clear();
    }
    // A std::thread still joinable at destruction ends the process, so leftover readers are joined
    // here.
    void TearDown() override {
        if (!m_readers.empty()) ReleaseReaders();
    }

    VXRReadWriteSync m_rw;
    std::vector<std::thread> m_readers;
    std::atomic<int> m_holding{0};
    std::atomic<bool> m_releaseReaders{false};
};

TEST_F(SyncReadWriteLock, TenReadersShareAndAnEleventhWaits) {
    StartTenReaders();
    EXPECT_EQ(m_holding, 10);
    // With ten readers inside, an immediate read attempt from the test thread fails.
    EXPECT_FALSE(m_rw.GetReadSync()->Lock(0));
    std::atomic<bool> eleventh{false};
    std::thread late([&] {
        VXRLock lock(m_rw.GetReadSync(), VXR_INFINITE);
        eleventh = true;
    });
    // Gives the late reader time to block, so the next check shows it waiting rather than not yet
    // started.
    vxr_sleep(30);
    EXPECT_FALSE(eleventh);
    ReleaseReaders();
    late.join();
    EXPECT_TRUE(eleventh);
}

TEST_F(SyncReadWriteLock, WriterWaitsForEveryReaderAndThenRunsAlone) {
    StartTenReaders();
    std::atomic<bool> writing{false};
    std::atomic<bool> releaseWriter{false};
    std::thread writer([&] {
        VXRLock lock(m_rw.GetWriteSync(), 0);  // the timeout is not honoured
        EXPECT_TRUE(lock.IsLocked());
        writing = true;
        while (!releaseWriter) vxr_sleep(1);
        writing = false;
    });
    vxr_sleep(30);
    EXPECT_FALSE(writing);
    ReleaseReaders();
    while (!writing) vxr_sleep(1);
    // The writer got in only after every reader had left.
    EXPECT_EQ(m_holding, 0);
    // While the writer holds its guard, a read attempt fails even with a 10 ms wait.
    EXPECT_FALSE(m_rw.GetReadSync()->Lock(10));  // readers are kept out
    std::atomic<bool> secondWriter{false};
    std::thread other([&] {
        VXRLock lock(m_rw.GetWriteSync(), VXR_INFINITE);
        secondWriter = true;
    });
    vxr_sleep(30);
    EXPECT_FALSE(secondWriter);  // and other writers too
    releaseWriter = true;
    writer.join();
    other.join();
    EXPECT_TRUE(secondWriter);
    // Everything was given back.
    VXRLock read(m_rw.GetReadSync(), 0);
    EXPECT_TRUE(read.IsLocked());
}

}  // namespace
