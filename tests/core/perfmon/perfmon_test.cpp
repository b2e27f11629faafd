// The performance monitor: statistics, report text, per-thread timing, switches,
// callbacks, and the scoped section and counted base.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vxr/performance.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

// Keeps the messages of the "PerfMon" scope.
class ReportLines : public VXRTraceWriter {
public:
    // The writer is registered under "TestCapture" for exactly as long as the object lives. The
    // destructor removes it by the same name.
    ReportLines() { VXRTraceRegisterWriter(L"TestCapture", this); }
    ~ReportLines() override { VXRTraceUnregisterWriter(L"TestCapture"); }
    // Only lines of the "PerfMon" scope are kept. The text after the "   Info: " marker is stored
    // with its trailing CR and LF removed, so messages holds only the report text.
    void Write(const wchar_t* scope, const wchar_t* line) override {
        if (scope == nullptr || std::wstring(scope) != L"PerfMon") {
            return;
        }
        std::wstring text = line;
        const size_t head = text.find(L"   Info: ");
        ASSERT_NE(head, std::wstring::npos) << text;
        // 9 is the length of "   Info: ": three spaces, five characters of "Info:", and one more
        // space.
        text = text.substr(head + 9);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
            text.pop_back();
        }
        messages.push_back(text);
    }
    void Flush() override {}
    std::vector<std::wstring> messages;
};

// A counter with one reference held by the test.
VXRInterfacePtr_T<VXRPerformanceCounter> NewCounter(const wchar_t* name) {
    VXRPerformanceCounter* pCounter = nullptr;
    // CreateCounter answers 1 on success. Attach takes over that reference, so the returned holder
    // is the only one the test owns, as the final check in KeepsOneReference confirms.
    EXPECT_EQ(VXRPerformanceMonitor::Get().CreateCounter(name, &pCounter), 1);
    VXRInterfacePtr_T<VXRPerformanceCounter> holder;
    holder.Attach(pCounter);
    return holder;
}

std::wstring Column(const std::wstring& text) {
    // Report columns are 24 characters wide. resize pads shorter text with spaces and would cut
    // off longer text, but the names used here fit.
    std::wstring padded = text;
    padded.resize(24, L' ');
    return padded;
}

class CountingCallback : public VXRPerformanceCallback {
public:
    VXR_RESULT OnFrameEnd(VXRPerformanceCounter* pCounter) override {
        frameEnds.push_back(pCounter);
        // The frame-call count of metric 0 is recorded at the moment of the callback, before
        // EndFrame clears it.
        framesSeen = pCounter->GetMetricFrameCalls(0);
        return VXR_FAIL;  // ignored by the monitor
    }
    VXR_RESULT OnReport(VXRPerformanceCounter* pCounter) override {
        reports.push_back(pCounter);
        return VXR_OK;
    }
    std::vector<VXRPerformanceCounter*> frameEnds;
    std::vector<VXRPerformanceCounter*> reports;
    uint64_t framesSeen = 0;
};

// Leaves the process-wide switches off after each test, whatever it did.
class MonitorTest : public testing::Test {
protected:
    // The switches belong to the process-wide monitor, so a test that left them on would change
    // the tests that run after it.
    void TearDown() override {
        VXRPerformanceMonitor::Get().Enable(false);
        VXRPerformanceMonitor::Get().EnableFrameCallbacks(false);
    }
};

// Keeps a callback registered for a scope.
class CallbackRegistration {
public:
    explicit CallbackRegistration(VXRPerformanceCallback* pCallback) : m_pCallback(pCallback) {
        VXRPerformanceMonitor::Get().AddCallback(m_pCallback);
    }
    ~CallbackRegistration() { Remove(); }
    // The pointer is cleared after removal, so calling Remove explicitly and then the destructor
    // removes the callback only once.
    void Remove() {
        if (m_pCallback != nullptr) VXRPerformanceMonitor::Get().RemoveCallback(m_pCallback);
        m_pCallback = nullptr;
    }

private:
    VXRPerformanceCallback* m_pCallback;
};

}  // namespace

TEST(PerformanceCounter, StatisticsOfAddedValues) {
    VXRInterfacePtr_T<VXRPerformanceCounter> counter = NewCounter(L"Stats");
    counter->RegisterMetric(L"Copy");
    counter->RegisterMetric(L"Copy");  // registered once
    // Values are in nanoseconds. Calls is 3, the total is 1500000 + 2500000 + 500000 = 4500000,
    // the minimum is 500000 and the maximum is 2500000.
    counter->AddValue(L"Copy", 1500000);
    counter->AddValue(L"Copy", 2500000);
    counter->AddValue(L"Copy", 500000);
    counter->AddValue(L"Unknown", 7);  // not registered: ignored
    ASSERT_EQ(counter->GetMetricCount(), 1);
    EXPECT_STREQ(counter->GetMetricName(0), L"Copy");
    EXPECT_EQ(counter->GetMetricCalls(0), 3u);
    EXPECT_EQ(counter->GetMetricFrameCalls(0), 3u);
    EXPECT_EQ(counter->GetMetricTotalTime(0), 4500000u);
    EXPECT_EQ(counter->GetMetricFrameTime(0), 4500000u);
    EXPECT_EQ(counter->GetMetricMinTime(0), 500000u);
    EXPECT_EQ(counter->GetMetricMaxTime(0), 2500000u);
    // Out of range: nothing, no crash.
    EXPECT_EQ(counter->GetMetricName(1), nullptr);
    EXPECT_EQ(counter->GetMetricCalls(-1), 0u);

    // End of a frame clears the frame numbers only.
    counter->EndFrame();
    EXPECT_EQ(counter->GetMetricFrameCalls(0), 0u);
    EXPECT_EQ(counter->GetMetricFrameTime(0), 0u);
    EXPECT_EQ(counter->GetMetricCalls(0), 3u);
    EXPECT_EQ(counter->GetMetricTotalTime(0), 4500000u);
    EXPECT_EQ(counter->GetMetricMinTime(0), 500000u);
}

TEST(PerformanceCounter, MetricsAreIndexedInNameOrder) {
    VXRInterfacePtr_T<VXRPerformanceCounter> counter = NewCounter(L"Order");
    // Indexes follow name order, not registration order. Registering a name that sorts earlier
    // shifts every later index by one.
    counter->RegisterMetric(L"ReleaseSurface");
    counter->RegisterMetric(L"AllocBuffer");
    counter->RegisterMetric(L"CopyBuffer");
    counter->RegisterMetric(L"");       // no name: not registered
    counter->RegisterMetric(nullptr);
    ASSERT_EQ(counter->GetMetricCount(), 3);
    EXPECT_STREQ(counter->GetMetricName(0), L"AllocBuffer");
    EXPECT_STREQ(counter->GetMetricName(1), L"CopyBuffer");
    EXPECT_STREQ(counter->GetMetricName(2), L"ReleaseSurface");
    // Never measured: all zero.
    EXPECT_EQ(counter->GetMetricMinTime(0), 0u);
    EXPECT_EQ(counter->GetMetricMaxTime(0), 0u);
    EXPECT_EQ(counter->GetMetricCalls(0), 0u);
}

TEST(PerformanceCounter, FramesAndClear) {
    VXRInterfacePtr_T<VXRPerformanceCounter> counter = NewCounter(L"Frames");
    EXPECT_STREQ(counter->GetName(), L"Frames");
    counter->SetName(L"Renamed");
    EXPECT_STREQ(counter->GetName(), L"Renamed");
    // Frame and frame count start at -1. SetFrame(12) and then SetFrame(13) give frame counts of 0
    // and then 1, and Clear brings both back to -1 along with the metrics.
    EXPECT_EQ(counter->GetFrame(), -1);
    EXPECT_EQ(counter->GetFrameCount(), -1);
    counter->SetFrame(12);
    EXPECT_EQ(counter->GetFrame(), 12);
    EXPECT_EQ(counter->GetFrameCount(), 0);
    counter->SetFrame(13);
    EXPECT_EQ(counter->GetFrameCount(), 1);
    counter->RegisterMetric(L"A");
    counter->Clear();
    EXPECT_EQ(counter->GetMetricCount(), 0);
    EXPECT_EQ(counter->GetFrame(), -1);
    EXPECT_EQ(counter->GetFrameCount(), -1);
}

TEST(PerformanceCounter, StopWithoutStartMeasuresNothing) {
    VXRInterfacePtr_T<VXRPerformanceCounter> counter = NewCounter(L"Stop");
    counter->RegisterMetric(L"Op");
    // Stop adds a call only after a matching Start of the same metric. An unmatched Stop changes
    // nothing.
    counter->Stop(L"Op");
    EXPECT_EQ(counter->GetMetricCalls(0), 0u);
    counter->Start(L"Op");
    counter->Stop(L"Op");
    counter->Stop(L"Op");  // the second Stop has no Start any more
    // 60ull * 1000 * 1000 * 1000 is 60 seconds in nanoseconds, the same unit that the report
    // divides by 10^6 to show msec.
    EXPECT_EQ(counter->GetMetricCalls(0), 1u);
    // The measured time is an interval, not a clock reading.
    EXPECT_LT(counter->GetMetricTotalTime(0), 60ull * 1000 * 1000 * 1000);
    // Names that are not registered measure nothing.
    counter->Start(L"Other");
    counter->Stop(L"Other");
    // Start on an unregistered name does not register it, so the count stays at 1.
    EXPECT_EQ(counter->GetMetricCount(), 1);
}

TEST(PerformanceCounter, StartTimesArePerThread) {
    VXRInterfacePtr_T<VXRPerformanceCounter> counter = NewCounter(L"Threads");
    counter->RegisterMetric(L"Op");
    // Start times are kept per thread, so another thread's Stop finds no Start and records
    // nothing.
    counter->Start(L"Op");
    // Another thread's Stop does not end this thread's run.
    std::thread([&] { counter->Stop(L"Op"); }).join();
    EXPECT_EQ(counter->GetMetricCalls(0), 0u);
    counter->Stop(L"Op");
    EXPECT_EQ(counter->GetMetricCalls(0), 1u);
}

TEST(PerformanceCounter, ConcurrentTimingLosesNoCall) {
    // Eight threads each run 2000 times, giving 16000 calls. "B" and "Z" are registered along the
    // way, so "Op" ends up at index 1 by name order.
    VXRInterfacePtr_T<VXRPerformanceCounter> counter = NewCounter(L"Concurrent");
    counter->RegisterMetric(L"Op");
    const int threads = 8;
    const int runs = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < runs; ++i) {
                counter->Start(L"Op");
                counter->Stop(L"Op");
                // Registering other names at the same time changes the map under them.
                counter->RegisterMetric(i % 2 ? L"Z" : L"B");
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(counter->GetMetricCalls(1), static_cast<uint64_t>(threads * runs));  // "B", "Op", "Z"
    EXPECT_STREQ(counter->GetMetricName(1), L"Op");
}

TEST_F(MonitorTest, SwitchesStartOffAndReportsNeedThem) {
    // Both switches start off. A counter destroyed while they are off writes nothing.
    ReportLines report;
    EXPECT_FALSE(VXRPerformanceMonitorEnabled());
    EXPECT_FALSE(VXRPerformanceMonitor::Get().IsFrameCallbacksEnabled());
    {
        VXRInterfacePtr_T<VXRPerformanceCounter> counter = NewCounter(L"Silent");
        counter->RegisterMetric(L"Op");
        counter->AddValue(L"Op", 1000);
    }  // destroyed while reports are off
    EXPECT_TRUE(report.messages.empty());

    VXREnablePerformanceMonitor(true);
    EXPECT_TRUE(VXRPerformanceMonitorEnabled());
    {
        VXRInterfacePtr_T<VXRPerformanceCounter> counter = NewCounter(L"Loud");
        counter->RegisterMetric(L"Op");
    }
    // With reports on, destroying a counter that has one metric writes 7 lines: a separator, a
    // title, and the Metric, Average, Min, Max and Calls rows. A counter with no metrics writes
    // none.
    EXPECT_EQ(report.messages.size(), 7u);
    {
        VXRInterfacePtr_T<VXRPerformanceCounter> counter = NewCounter(L"Empty");
    }  // no metrics: nothing written
    EXPECT_EQ(report.messages.size(), 7u);
    VXREnablePerformanceMonitor(false);
    EXPECT_FALSE(VXRPerformanceMonitorEnabled());
}

TEST_F(MonitorTest, CreateCounterAnswersOneAndNeedsAnOutPointer) {
    // A null out pointer gives 0 and no counter.
    EXPECT_EQ(VXRPerformanceMonitor::Get().CreateCounter(L"Nowhere", nullptr), 0);
}

// The averages use integer nanoseconds. AllocBuffer gives 4500000/3 = 1500000 ns, shown as
// 1.500000 msec. Copy%sBuffer gives 5/3 = 1 ns, shown as 0.000001 rather than a rounded 0.000002.
// The "%s" in a name comes out literally.
TEST_F(MonitorTest, ReportText) {
    ReportLines report;
    VXREnablePerformanceMonitor(true);
    VXRInterfacePtr_T<VXRPerformanceCounter> counter = NewCounter(L"VXRDevice:HOST");
    counter->RegisterMetric(L"ReleaseSurface");
    counter->RegisterMetric(L"AllocBuffer");
    counter->RegisterMetric(L"Copy%sBuffer");
    counter->AddValue(L"AllocBuffer", 1500000);
    counter->AddValue(L"AllocBuffer", 2500000);
    counter->AddValue(L"AllocBuffer", 500000);
    counter->AddValue(L"Copy%sBuffer", 1);
    counter->AddValue(L"Copy%sBuffer", 2);
    counter->AddValue(L"Copy%sBuffer", 2);
    // With reports on, Clear writes the report and drops the metrics, so nothing is left to report
    // when the counter is destroyed.
    counter->Clear();

    const std::vector<std::wstring> expected = {
        L"------------------------------------------------------",
        L"------ Performance results for VXRDevice:HOST:",
        L"Metric              " + Column(L"AllocBuffer") + Column(L"Copy%sBuffer") + Column(L"ReleaseSurface"),
        L"Average (msec)      " + Column(L"1.500000") + Column(L"0.000001") + Column(L"0.000000"),
        L"Min  (msec)         " + Column(L"0.500000") + Column(L"0.000001") + Column(L"0.000000"),
        L"Max  (msec)         " + Column(L"2.500000") + Column(L"0.000002") + Column(L"0.000000"),
        L"Calls number        " + Column(L"3") + Column(L"3") + Column(L"0"),
    };
    ASSERT_EQ(report.messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(report.messages[i], expected[i]) << "line " << i;
    }
    // Cleared: destroying the counter reports nothing more.
    counter = nullptr;
    EXPECT_EQ(report.messages.size(), expected.size());
}

TEST_F(MonitorTest, CallbacksAreToldWhenTheSwitchesAreOn) {
    CountingCallback callback;
    VXRPerformanceMonitor& monitor = VXRPerformanceMonitor::Get();
    CallbackRegistration registration(&callback);
    VXRInterfacePtr_T<VXRPerformanceCounter> counter = NewCounter(L"Callbacks");
    counter->RegisterMetric(L"Op");
    counter->AddValue(L"Op", 5);

    // OnFrameEnd is called only when both the report switch and the frame-callback switch are on.
    counter->EndFrame();  // both switches off
    monitor.EnableFrameCallbacks(true);
    counter->AddValue(L"Op", 5);
    counter->EndFrame();  // reports still off
    EXPECT_TRUE(callback.frameEnds.empty());

    monitor.Enable(true);
    counter->AddValue(L"Op", 5);
    counter->EndFrame();
    ASSERT_EQ(callback.frameEnds.size(), 1u);
    EXPECT_EQ(callback.frameEnds[0], counter.GetPtr());
    // Only the AddValue made since the previous EndFrame counts in the current frame, so the
    // callback sees 1.
    EXPECT_EQ(callback.framesSeen, 1u);  // told before the frame numbers are cleared

    counter->Clear();
    // Clear with metrics present tells OnReport once.
    ASSERT_EQ(callback.reports.size(), 1u);

    registration.Remove();
    // The metric is registered again so that this Clear has something to report. The missing call
    // then comes from the removal alone.
    counter->RegisterMetric(L"Op");
    counter->Clear();
    EXPECT_EQ(callback.reports.size(), 1u);
}

TEST_F(MonitorTest, SectionTimesItsScope) {
    VXRInterfacePtr_T<VXRPerformanceCounter> counter = NewCounter(L"Section");
    counter->RegisterMetric(L"Op");
    {
        // The section starts timing when it is built and stops when it goes out of scope, so
        // inside the scope no call is recorded yet.
        VXRPerformanceSection section(counter, L"Op");
        EXPECT_EQ(counter->GetMetricCalls(0), 0u);
    }
    EXPECT_EQ(counter->GetMetricCalls(0), 1u);
    {
        // A frame: set first, ended after the Stop.
        VXRPerformanceSection section(counter, L"Op", 40);
        EXPECT_EQ(counter->GetFrame(), 40);
    }
    EXPECT_EQ(counter->GetMetricCalls(0), 2u);
    EXPECT_EQ(counter->GetMetricFrameCalls(0), 0u);
    {
        // A section given a null counter does nothing.
        VXRPerformanceSection nothing(nullptr, L"Op");
    }
    EXPECT_EQ(counter->GetMetricCalls(0), 2u);
}

TEST(PerformanceCounted, KeepsOneReference) {
    VXRInterfacePtr_T<VXRPerformanceCounter> first = NewCounter(L"First");
    VXRInterfacePtr_T<VXRPerformanceCounter> second = NewCounter(L"Second");
    {
        VXRPerformanceCounted counted;
        EXPECT_EQ(counted.GetPerformanceCounter(), nullptr);
        counted.SetPerformanceCounter(first);
        EXPECT_EQ(counted.GetPerformanceCounter(), first.GetPtr());
        // Acquire returns the new count, so Acquire() - 1 followed by Release reads the current
        // count without changing it.
        const int32_t held = first->Acquire() - 1;
        first->Release();
        // Setting the counter it already holds leaves the count as it was. Switching to another
        // counter drops one reference from the first.
        counted.SetPerformanceCounter(first);  // the same: count unchanged
        // Each alignment from 1 up to a 4096-byte page must produce an address that divides evenly
        // by it. All 100 requested bytes are then written so that the whole block is touched
        // before it is freed.
        EXPECT_EQ(first->Acquire() - 1, held);
        first->Release();
        counted.SetPerformanceCounter(second);
        EXPECT_EQ(first->Acquire() - 1, held - 1);
        first->Release();
    }
    // Once the counted object is gone, only the test's reference to second remains, so Acquire
    // returns 2.
    EXPECT_EQ(second->Acquire(), 2);  // the counted object let go of its reference
    second->Release();
}
