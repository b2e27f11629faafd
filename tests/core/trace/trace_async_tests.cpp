// Asynchronous trace: queueing, the worker, flushing, enabling and disabling.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/tracecapture.h"
#include "support/testfiles.h"
#include "vxr/os.h"
#include "trace/tracetempdir.h"

using vxr::test::TraceCaptureTest;

namespace {

// Asynchronous mode on for the test, balanced afterwards.
class TraceAsyncTest : public TraceCaptureTest {
protected:
    // Tests asynchronous trace mode, where lines are queued and a worker thread writes them.
    // Flushing waits for lines queued earlier, and enabling is counted, so only the disabling that
    // balances it back to zero returns to direct writes. TraceAsyncTest enables the mode in SetUp.
    // Its m_asyncOn flag tells TearDown whether the test has already made the balancing call.
    // Captured lines record the writing thread, which lets tests tell worker writes from direct
    // ones. A death test checks that a child process exiting with lines still queued gets them
    // into its log file.
    void SetUp() override {
        TraceCaptureTest::SetUp();
        EXPECT_EQ(VXR_OK, VXRTraceEnableAsync(true));
    }
    // Disables only if the test did not, so the enable count returns to where it started.
    void TearDown() override {
        if (m_asyncOn) VXRTraceEnableAsync(false);
        TraceCaptureTest::TearDown();
    }
    bool m_asyncOn = true;
};

// Waits until the clock has moved on, so the next queued line gets a later stamp.
void LeaveTheCurrentClockTick() {
    // Busy-waits without sleeping until the clock value changes.
    const int64_t now = vxr_high_precision_clock();
    while (vxr_high_precision_clock() == now) {
    }
}

TEST_F(TraceAsyncTest, LinesOfTwoThreadsAreMergedInCallOrder) {
    const int kPerThread = 40;
    std::atomic<int> turn{0};
    // turn sequences the two threads: the even thread traces 0, 2, 4… and the odd one 1, 3, 5….
    // Each waits until turn equals its number, so the calls alternate strictly from 0 to 79.
    auto body = [&turn](int parity) {
        for (int i = 0; i < kPerThread; ++i) {
            const int mine = 2 * i + parity;
            while (turn.load() != mine) std::this_thread::yield();
            VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 1, L"%d", mine);
            // Moving to a new clock tick before passing the turn gives each line a later stamp
            // than the one before it.
            LeaveTheCurrentClockTick();
            turn.store(mine + 1);
        }
    };
    std::thread even(body, 0);
    std::thread odd(body, 1);
    even.join();
    odd.join();
    ASSERT_EQ(VXR_OK, VXRTraceFlush());

    const auto lines = m_capture.Lines();
    ASSERT_EQ(static_cast<size_t>(2 * kPerThread), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // Position i must hold message i, so the merged output keeps call order across the two
        // threads.
        EXPECT_EQ(std::to_wstring(i), vxr::test::MessageOf(lines[i].line)) << "position " << i;
        // Written by a thread other than the test thread, so it came from the worker.
        EXPECT_NE(get_current_thread_id(), lines[i].writerThread);  // written by the worker
    }
}

TEST_F(TraceAsyncTest, FlushWaitsForLinesQueuedBeforeIt) {
    // Let the worker finish a few idle passes first: a flush must not return on the
    // signal of a pass that ended before it was called.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    for (int round = 0; round < 5; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([] {
                for (int i = 0; i < 25; ++i) VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"queued");
            });
        }
        for (auto& t : threads) t.join();
        ASSERT_EQ(VXR_OK, VXRTraceFlush());
        // Four threads trace 25 lines each, so the total grows by 100 each round.
        EXPECT_EQ(static_cast<size_t>(100 * (round + 1)), m_capture.Count());
    }
}

TEST_F(TraceAsyncTest, TheLastDisablingWritesEverythingStillQueued) {
    for (int i = 0; i < 300; ++i) VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 1, L"%d", i);
    m_asyncOn = false;
    // This brings the count to zero, which writes all 300 queued lines in order before returning.
    ASSERT_EQ(VXR_OK, VXRTraceEnableAsync(false));
    const auto lines = m_capture.Lines();
    ASSERT_EQ(300u, lines.size());
    EXPECT_EQ(L"0", vxr::test::MessageOf(lines.front().line));
    EXPECT_EQ(L"299", vxr::test::MessageOf(lines.back().line));
}

TEST_F(TraceAsyncTest, EnablingIsCountedAndTheLastDisablingResetsIndentation) {
    EXPECT_EQ(VXR_OK, VXRTraceEnableAsync(true));   // count 2
    EXPECT_EQ(VXR_OK, VXRTraceEnableAsync(false));  // count 1: still asynchronous
    VXRTraceEnterScope();
    VXRTraceEnterScope();
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"queued");
    ASSERT_EQ(VXR_OK, VXRTraceFlush());

    m_asyncOn = false;
    EXPECT_EQ(VXR_OK, VXRTraceEnableAsync(false));  // count 0: synchronous
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"direct");

    const auto lines = m_capture.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(get_current_thread_id(), lines[0].writerThread);
    // The queued line keeps the leading indentation from the two entered scopes. The direct line
    // written after the last disabling has none.
    EXPECT_EQ(L"    [S]    Info: queued\r\n", vxr::test::AfterThread(lines[0].line));
    EXPECT_EQ(get_current_thread_id(), lines[1].writerThread);
    EXPECT_EQ(L"[S]    Info: direct\r\n", vxr::test::AfterThread(lines[1].line));
}

TEST_F(TraceAsyncTest, ALineNoWriterAcceptedAtTheCallIsNeverQueued) {
    VXRTraceW(nullptr, 1, VXR_TRACE_TRACE, L"S", 0, L"filtered");  // level 4 > global 3
    // Raising the level after the call does not let the line through: filtering happens when the
    // call is made, and nothing was queued.
    VXRTraceSetGlobalLevel(VXR_TRACE_TRACE);
    ASSERT_EQ(VXR_OK, VXRTraceFlush());
    EXPECT_EQ(0u, m_capture.Count());
    // Leaves the global level at DEBUG afterwards.
    VXRTraceSetGlobalLevel(VXR_TRACE_DEBUG);
}

class FlushingWriter : public vxr::test::TraceRecorder {
public:
    void Write(const wchar_t* scope, const wchar_t* line) override {
        TraceRecorder::Write(scope, line);
        VXRTraceFlush();  // on the worker: must not wait for itself
    }
};

TEST_F(TraceAsyncTest, AWriterOnTheWorkerMayFlush) {
    FlushingWriter flusher;
    // Registered alongside the capture writer, so the worker calls it for every line.
    VXRTraceRegisterWriter(L"Flusher", &flusher);
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"line");
    ASSERT_EQ(VXR_OK, VXRTraceFlush());
    EXPECT_EQ(1u, flusher.Count());
    m_asyncOn = false;
    // Disabling writes anything still queued while the flusher is registered. It is then
    // unregistered before it goes out of scope.
    VXRTraceEnableAsync(false);
    VXRTraceUnregisterWriter(L"Flusher");
}

TEST_F(TraceCaptureTest, UnbalancedDisablingKeepsSynchronousModeUntilBalanced) {
    EXPECT_EQ(VXR_OK, VXRTraceEnableAsync(false));  // count -1
    EXPECT_EQ(VXR_OK, VXRTraceEnableAsync(true));   // count 0: still synchronous
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"sync");
    EXPECT_EQ(VXR_OK, VXRTraceEnableAsync(true));  // count 1: the worker starts
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"async");
    EXPECT_EQ(VXR_OK, VXRTraceFlush());
    EXPECT_EQ(VXR_OK, VXRTraceEnableAsync(false));

    const auto lines = m_capture.Lines();
    ASSERT_EQ(2u, lines.size());
    // The first line was written by the calling thread and the second by the worker.
    EXPECT_EQ(get_current_thread_id(), lines[0].writerThread);
    EXPECT_NE(get_current_thread_id(), lines[1].writerThread);
}

TEST_F(TraceCaptureTest, TracingWhileTheModeChangesLosesNothing) {
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // Three threads trace without pause and count each call, while the main thread switches
        // the mode on and off 30 times.
        threads.emplace_back([&] {
            while (!stop.load()) {
                VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"x");
                written.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 30; ++i) {
        VXRTraceEnableAsync(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        VXRTraceEnableAsync(false);
    }
    stop = true;
    for (auto& t : threads) t.join();
    // Every call made during the switching is captured exactly once.
    EXPECT_EQ(static_cast<size_t>(written.load()), m_capture.Count());
}

// A worker still running when the process ends is stopped by the service's
// destruction, and the lines it had queued reach the log file.
TEST(TraceAsyncDeathTest, QueuedLinesAreWrittenWhenTheProcessEnds) {
    // The "fast" style forks: the child shares this temporary folder.
    vxr::test::TempDir dir;
    // The child writes here, and the parent reads the file after the child exits.
    const std::string file = dir.Path() + "/exit.log";
    const std::wstring wfile(file.begin(), file.end());
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, false);
            VXRTraceEnableWriter(VXR_TRACE_WRITER_DEBUG_OUTPUT, false);
            VXRTraceEnableWriter(VXR_TRACE_WRITER_FILE, true);
            if (VXRTraceSetPath(wfile.c_str()) != VXR_OK) std::_Exit(2);
            VXRTraceEnableAsync(true);
            for (int i = 0; i < 50; ++i) VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 1, L"exit line %d", i);
            std::exit(0);  // no disabling, no flush
        },
        ::testing::ExitedWithCode(0), "");
    // The file holds UTF-16LE text, so the last line is searched for in that encoding.
    const auto bytes = vxr::test::ReadFileBytes(file);
    const auto last = vxr::test::Utf16LE(L"exit line 49\r\n");
    EXPECT_NE(bytes.end(), std::search(bytes.begin(), bytes.end(), last.begin(), last.end()));
    size_t lines = 0;
    // Counts line feeds as 0x0A 0x00 pairs at even offsets: one per line, 50 in all.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) lines += bytes[i] == 0x0A && bytes[i + 1] == 0;
    EXPECT_EQ(50u, lines);
}

}  // namespace

// Traces one more line from inside its first Write, that is on the worker while it writes.
class EchoingWriter : public vxr::test::TraceRecorder {
public:
    void Write(const wchar_t* scope, const wchar_t* line) override {
        TraceRecorder::Write(scope, line);
        // exchange lets only the first Write echo, so the echo line does not itself echo.
        if (!m_echoed.exchange(true)) VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"echo");
    }

private:
    std::atomic<bool> m_echoed{false};
};

TEST_F(TraceAsyncTest, ALineQueuedWhileACycleIsWrittenIsWrittenInTheSamePass) {
    EchoingWriter echo;
    VXRTraceRegisterWriter(L"Echo", &echo);
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"first");
    // The flush covers the echo as well, because a line queued during a pass is written in that
    // same pass.
    EXPECT_EQ(VXR_OK, VXRTraceFlush());
    const auto lines = echo.Lines();
    const size_t captured = m_capture.Count();
    m_asyncOn = false;
    VXRTraceEnableAsync(false);
    VXRTraceUnregisterWriter(L"Echo");
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(L"first", vxr::test::MessageOf(lines[0].line));
    EXPECT_EQ(L"echo", vxr::test::MessageOf(lines[1].line));
    // The capture writer received both lines too.
    EXPECT_EQ(2u, captured);
}
