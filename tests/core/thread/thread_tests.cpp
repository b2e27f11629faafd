// Thread objects: the start and stop protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "vxr/thread.h"

using vxr::VXRThread;

namespace {

// Tests VXRThread's start/stop protocol using Worker, a subclass whose overrides count calls to
// Init, Run and Terminate in a shared Record. Tests read those counters to see which stages ran
// and how often. Run either returns at once or polls StopRequested, so tests can stop a thread
// mid-run or race a stop against a run that has already ended. Unstopped uses file-scope globals,
// not object state, to show that destroying a thread waits for its Run to return.
struct Record {
    std::atomic<int> inits{0};
    std::atomic<int> runs{0};
    std::atomic<int> terminates{0};
    std::atomic<bool> sawStop{false};
    std::atomic<bool> running{false};
};

// Run either returns at once or polls StopRequested until a stop is asked for.
class Worker : public VXRThread {
public:
    Worker(Record& record, bool pollForStop, bool initResult = true)
        : m_record(record), m_poll(pollForStop), m_initResult(initResult) {}
    // Stops and waits here so Run has returned before Worker's own part is destroyed.
    ~Worker() override {
        RequestStop();
        WaitForStop();
    }

    // Returning false makes the thread skip Run and Terminate.
    bool Init() override {
        ++m_record.inits;
        return m_initResult;
    }
    void Run() override {
        ++m_record.runs;
        m_record.running = true;
        while (m_poll && !StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // sawStop is true only for a polling worker that left its loop.
        m_record.sawStop = m_poll;
    }
    bool Terminate() override {
        ++m_record.terminates;
        return true;
    }

private:
    Record& m_record;
    bool m_poll;
    bool m_initResult;
};

// Spins until another thread sets the flag.
void WaitUntil(const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(VXRThreadTest, StopRequestedWhileRunEndsRunThenTerminateThenWaitReturns) {
    Record record;
    Worker worker(record, true);
    EXPECT_FALSE(worker.StopRequested());
    ASSERT_TRUE(worker.Start());
    WaitUntil(record.running);
    EXPECT_FALSE(worker.StopRequested());
    EXPECT_TRUE(worker.RequestStop());
    EXPECT_TRUE(worker.WaitForStop());
    EXPECT_TRUE(record.sawStop.load());
    EXPECT_EQ(1, record.terminates.load());  // before WaitForStop returned
    // The stop request is cleared once the stop completes.
    EXPECT_FALSE(worker.StopRequested());
}

TEST(VXRThreadTest, RequestStopBeforeStartChangesNothing) {
    Record record;
    Worker worker(record, false);
    EXPECT_TRUE(worker.RequestStop());
    // Before Start, RequestStop reports success but sets no pending stop.
    EXPECT_FALSE(worker.StopRequested());
    EXPECT_TRUE(worker.WaitForStop());
    EXPECT_EQ(0, record.inits.load());
}

TEST(VXRThreadTest, ARunThatReturnsAtOnceLeavesNoStopPending) {
    Record record;
    Worker worker(record, false);
    ASSERT_TRUE(worker.Start());
    while (record.terminates.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(worker.WaitForStop());
    EXPECT_FALSE(worker.StopRequested());
    EXPECT_EQ(1, record.runs.load());
}

TEST(VXRThreadTest, AFailedInitSkipsRunAndTerminateAndTheStopStillCompletes) {
    Record record;
    Worker worker(record, true, false);
    ASSERT_TRUE(worker.Start());
    worker.RequestStop();
    EXPECT_TRUE(worker.WaitForStop());
    EXPECT_FALSE(worker.StopRequested());
    EXPECT_EQ(1, record.inits.load());
    EXPECT_EQ(0, record.runs.load());
    EXPECT_EQ(0, record.terminates.load());
}

TEST(VXRThreadTest, VeryShortWorkItemsAlwaysCompleteTheStopProtocol) {
    // Two hundred quick runs let a stop request land before, during or after the very short Run.
    for (int i = 0; i < 200; ++i) {
        Record record;
        Worker worker(record, false);
        ASSERT_TRUE(worker.Start());
        worker.RequestStop();
        ASSERT_TRUE(worker.WaitForStop());
        ASSERT_FALSE(worker.StopRequested());
    }
}

TEST(VXRThreadTest, OneWorkItemAtATimeAndARestartAfterTheStop) {
    Record record;
    Worker worker(record, true);
    ASSERT_TRUE(worker.Start());
    WaitUntil(record.running);
    EXPECT_FALSE(worker.Start());  // refused while running
    worker.RequestStop();
    worker.WaitForStop();
    // Clears the flag so the next wait sees the second run start, not the first.
    record.running = false;
    ASSERT_TRUE(worker.Start());
    WaitUntil(record.running);
    worker.RequestStop();
    EXPECT_TRUE(worker.WaitForStop());
    // Each start produced one run and one terminate.
    EXPECT_EQ(2, record.runs.load());
    EXPECT_EQ(2, record.terminates.load());
}

// Run touches only these globals, so it may go on while the object is destroyed.
std::atomic<bool> g_started{false};
// Set by the test thread to let Run return.
std::atomic<bool> g_release{false};
// Set by Run just before it returns; checked after destruction.
std::atomic<bool> g_finished{false};

class Unstopped : public VXRThread {
public:
    void Run() override {
        g_started = true;
        while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_finished = true;
    }
};

TEST(VXRThreadTest, DestructionWaitsForTheWorkItem) {
    g_started = false;
    g_release = false;
    g_finished = false;
    auto thread = std::make_unique<Unstopped>();
    ASSERT_TRUE(thread->Start());
    WaitUntil(g_started);
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        g_release = true;
    });
    thread.reset();  // without RequestStop or WaitForStop
    // Destruction blocked until the releaser set g_release about 30 ms later and Run finished.
    EXPECT_TRUE(g_finished.load());
    releaser.join();
}

// Only checks that the call returns.
TEST(VXRThreadTest, ExitThreadDoesNothing) { vxr::ExitThread(); }

}  // namespace
