// The performance monitor, its counters and the built-in report callback.
#include <atomic>
#include <map>
#include <new>

#include "debug/exitnotes.h"
#include "vxr/check.h"
#include "vxr/os.h"
#include "vxr/performance.h"
#include "vxr/strings.h"
#include "vxr/sync.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

constexpr wchar_t kReportScope[] = L"PerfMon";
constexpr wchar_t kScope[] = L"VXRPerformanceMonitor";

// The time of the calling thread's clock in nanoseconds.
uint64_t NowInNanoseconds() { return static_cast<uint64_t>(vxr_high_precision_clock()) * 100u; }

}  // namespace

class VXRPerformanceMonitorImpl;

// A named set of metrics. The metric map and the per-thread start times are shared
// by every thread that times an operation on the counter, so they are guarded by
// the counter's own lock; callbacks are called outside it.
class VXRPerformanceCounterImpl : public VXRInterfaceImpl<VXRPerformanceCounter> {
public:
    struct Counter {
        typedef std::map<uint32_t, uint64_t, std::less<uint32_t>, vxr_allocator<std::pair<const uint32_t, uint64_t>>>
            StartTimes;

        static const uint64_t kNotStarted = ~static_cast<uint64_t>(0);

        uint64_t frameCalls = 0;
        uint64_t calls = 0;
        uint64_t frameTime = 0;
        uint64_t totalTime = 0;
        uint64_t minimum = ~static_cast<uint64_t>(0);  // all bits: no value yet
        uint64_t maximum = 0;
        StartTimes startTimes;
    };

    VXRPerformanceCounterImpl(const wchar_t* name, VXRPerformanceMonitorImpl* pMonitor)
        : m_name(name != nullptr ? name : L""), m_pMonitor(pMonitor), m_frame(-1), m_frameCount(-1) {}

    ~VXRPerformanceCounterImpl() override { Clear(); }

    void Clear() override;

    // False once the monitor was destroyed at unload: a counter released after it
    // (by a device the application still holds) must not call into freed memory.
    bool MonitorAlive() const;

    const wchar_t* GetName() override {
        VXRLock lock(&m_lock);
        return m_name.c_str();
    }

    void SetName(const wchar_t* name) override try {
        VXRLock lock(&m_lock);
        m_name = name != nullptr ? name : L"";
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

    void RegisterMetric(const wchar_t* name) override try {
        if (name == nullptr || name[0] == L'\0') {
            return;  // a metric without a name could never be reached by index
        }
        VXRLock lock(&m_lock);
        if (m_metrics.find(name) == m_metrics.end()) {
            m_metrics.emplace(vxr_wstring(name), Counter());
        }
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

    int32_t GetMetricCount() override {
        VXRLock lock(&m_lock);
        return static_cast<int32_t>(m_metrics.size());
    }

    const wchar_t* GetMetricName(int32_t index) override {
        VXRLock lock(&m_lock);
        MetricMap::iterator it = FindIndex(index);
        return it != m_metrics.end() ? it->first.c_str() : nullptr;
    }

    uint64_t GetMetricFrameTime(int32_t index) override { return Read(index, &Counter::frameTime); }
    uint64_t GetMetricTotalTime(int32_t index) override { return Read(index, &Counter::totalTime); }
    uint64_t GetMetricFrameCalls(int32_t index) override { return Read(index, &Counter::frameCalls); }
    uint64_t GetMetricCalls(int32_t index) override { return Read(index, &Counter::calls); }
    uint64_t GetMetricMinTime(int32_t index) override {
        const uint64_t minimum = Read(index, &Counter::minimum);
        return minimum == ~static_cast<uint64_t>(0) ? 0 : minimum;
    }
    uint64_t GetMetricMaxTime(int32_t index) override { return Read(index, &Counter::maximum); }

    void AddValue(const wchar_t* name, uint64_t value) override try {
        if (name == nullptr) {
            return;
        }
        VXRLock lock(&m_lock);
        MetricMap::iterator it = m_metrics.find(name);
        if (it == m_metrics.end()) {
            return;
        }
        AddLocked(it->second, value);
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

    void Start(const wchar_t* name) override try {
        if (name == nullptr) {
            return;
        }
        VXRLock lock(&m_lock);
        MetricMap::iterator it = m_metrics.find(name);
        if (it == m_metrics.end()) {
            return;
        }
        // The clock is read last, so the bookkeeping is not measured.
        uint64_t& start = it->second.startTimes[get_current_thread_id()];
        start = NowInNanoseconds();
        if (start == Counter::kNotStarted) {
            start = 0;
        }
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

    void Stop(const wchar_t* name) override try {
        // The clock is read first, so the lookup is not measured.
        const uint64_t now = NowInNanoseconds();
        if (name == nullptr) {
            return;
        }
        VXRLock lock(&m_lock);
        MetricMap::iterator it = m_metrics.find(name);
        if (it == m_metrics.end()) {
            return;
        }
        Counter::StartTimes& startTimes = it->second.startTimes;
        Counter::StartTimes::iterator start = startTimes.find(get_current_thread_id());
        if (start == startTimes.end() || start->second == Counter::kNotStarted) {
            return;  // no Start on this thread: nothing to measure
        }
        const uint64_t elapsed = now - start->second;
        // The entry stays for the thread's next run (no allocation per run).
        start->second = Counter::kNotStarted;
        // Added under the same lock as the lookup: one lock and one search per run.
        AddLocked(it->second, elapsed);
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

    int64_t GetFrame() override {
        VXRLock lock(&m_lock);
        return m_frame;
    }

    int64_t GetFrameCount() override {
        VXRLock lock(&m_lock);
        return m_frameCount;
    }

    void SetFrame(int64_t frame) override {
        VXRLock lock(&m_lock);
        m_frame = frame;
        m_frameCount += 1;
    }

    void EndFrame() override;

    void RemoveMetric(const wchar_t* name) {
        if (name == nullptr) {
            return;
        }
        VXRLock lock(&m_lock);
        MetricMap::iterator it = m_metrics.find(name);
        if (it != m_metrics.end()) {
            m_metrics.erase(it);
        }
    }

private:
    // Ordered by wide-character code value.
    typedef std::map<vxr_wstring, Counter, std::less<>, vxr_allocator<std::pair<const vxr_wstring, Counter>>> MetricMap;

    // The entry of an index (ascending name order); end() when out of range. Called
    // with the lock held.
    MetricMap::iterator FindIndex(int32_t index) {
        if (index < 0) {
            return m_metrics.end();
        }
        MetricMap::iterator it = m_metrics.begin();
        for (int32_t i = 0; it != m_metrics.end(); ++it) {
            if (it->first.empty()) {
                continue;
            }
            if (i == index) {
                return it;
            }
            ++i;
        }
        return it;
    }

    static void AddLocked(Counter& counter, uint64_t value) {
        counter.totalTime += value;
        if (value < counter.minimum) {
            counter.minimum = value;
        }
        if (value > counter.maximum) {
            counter.maximum = value;
        }
        counter.frameTime += value;
        counter.frameCalls += 1;
        counter.calls += 1;
    }

    uint64_t Read(int32_t index, uint64_t Counter::*field) {
        VXRLock lock(&m_lock);
        MetricMap::iterator it = FindIndex(index);
        return it != m_metrics.end() ? it->second.*field : 0;
    }

    VXRCriticalSection m_lock;
    vxr_wstring m_name;
    VXRPerformanceMonitorImpl* m_pMonitor;
    MetricMap m_metrics;
    int64_t m_frame;
    int64_t m_frameCount;
};

// The built-in callback: writes the report table through the trace.
class VXRPerformanceCallbackImpl : public VXRPerformanceCallback {
public:
    VXR_RESULT OnFrameEnd(VXRPerformanceCounter*) override { return VXR_OK; }

    VXR_RESULT OnReport(VXRPerformanceCounter* pCounter) override try {
        if (pCounter == nullptr) {
            return VXR_OK;
        }
        const int32_t count = pCounter->GetMetricCount();
        if (count == 0) {
            return VXR_OK;
        }
        VXR_TRACE(VXR_TRACE_INFO, kReportScope, L"------------------------------------------------------");
        VXR_TRACE(VXR_TRACE_INFO, kReportScope, L"------ Performance results for %s:", pCounter->GetName());

        vxr_wstring names = L"Metric              ";
        vxr_wstring averages = L"Average (msec)      ";
        vxr_wstring minimums = L"Min  (msec)         ";
        vxr_wstring maximums = L"Max  (msec)         ";
        vxr_wstring calls = L"Calls number        ";
        for (int32_t i = 0; i < count; ++i) {
            const wchar_t* name = pCounter->GetMetricName(i);
            const uint64_t callCount = pCounter->GetMetricCalls(i);
            const uint64_t average = pCounter->GetMetricTotalTime(i) / (callCount != 0 ? callCount : 1);
            names += vxr_string_format(L"%-24s", name != nullptr ? name : L"");
            averages += vxr_string_format(L"%-24.6f", static_cast<double>(average) / 1000000.0);
            minimums += vxr_string_format(L"%-24.6f", static_cast<double>(pCounter->GetMetricMinTime(i)) / 1000000.0);
            maximums += vxr_string_format(L"%-24.6f", static_cast<double>(pCounter->GetMetricMaxTime(i)) / 1000000.0);
            calls += vxr_string_format(L"%-24I64u", callCount);
        }
        // Finished texts with no arguments: a '%' in a metric name is printed as it is.
        VXRTraceW(VXR_WFILE, __LINE__, VXR_TRACE_INFO, kReportScope, 0, names.c_str());
        VXRTraceW(VXR_WFILE, __LINE__, VXR_TRACE_INFO, kReportScope, 0, averages.c_str());
        VXRTraceW(VXR_WFILE, __LINE__, VXR_TRACE_INFO, kReportScope, 0, minimums.c_str());
        VXRTraceW(VXR_WFILE, __LINE__, VXR_TRACE_INFO, kReportScope, 0, maximums.c_str());
        VXRTraceW(VXR_WFILE, __LINE__, VXR_TRACE_INFO, kReportScope, 0, calls.c_str());
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)
};

class VXRPerformanceMonitorImpl : public VXRPerformanceMonitor {
public:
    VXRPerformanceMonitorImpl() : m_bEnabled(false), m_bFrameCallbacksEnabled(false) {
        m_callbacks.push_back(&m_builtInCallback);
    }
    ~VXRPerformanceMonitorImpl() override {}

    void AddCallback(VXRPerformanceCallback* pCallback) override try {
        VXRLock lock(&m_lock);
        m_callbacks.push_back(pCallback);
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

    void RemoveCallback(VXRPerformanceCallback* pCallback) override {
        VXRLock lock(&m_lock);
        for (CallbackList::iterator it = m_callbacks.begin(); it != m_callbacks.end(); ++it) {
            if (*it == pCallback) {
                m_callbacks.erase(it);
                return;
            }
        }
    }

    int32_t CreateCounter(const wchar_t* name, VXRPerformanceCounter** ppCounter) override try {
        if (ppCounter == nullptr) {
            return 0;
        }
        VXRPerformanceCounterImpl* pCounter = new VXRPerformanceCounterImpl(name, this);
        *ppCounter = pCounter;
        return pCounter->Acquire();
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, 0)

    void Enable(bool enable) override { m_bEnabled = enable; }
    bool IsEnabled() override { return m_bEnabled; }
    void EnableFrameCallbacks(bool enable) override { m_bFrameCallbacksEnabled = enable; }
    bool IsFrameCallbacksEnabled() override { return m_bFrameCallbacksEnabled; }

    void NotifyReport(VXRPerformanceCounter* pCounter) {
        VXRLock lock(&m_lock);
        if (!IsEnabled()) {
            return;
        }
        for (size_t i = 0; i < m_callbacks.size(); ++i) {
            m_callbacks[i]->OnReport(pCounter);
        }
    }

    void NotifyFrameEnd(VXRPerformanceCounter* pCounter) {
        VXRLock lock(&m_lock);
        if (!IsEnabled() || !IsFrameCallbacksEnabled()) {
            return;
        }
        for (size_t i = 0; i < m_callbacks.size(); ++i) {
            m_callbacks[i]->OnFrameEnd(pCounter);
        }
    }

private:
    typedef vxr_vector<VXRPerformanceCallback*> CallbackList;

    VXRPerformanceCallbackImpl m_builtInCallback;
    CallbackList m_callbacks;
    volatile bool m_bEnabled;
    volatile bool m_bFrameCallbacksEnabled;
    VXRCriticalSection m_lock;
};

void VXRPerformanceCounterImpl::Clear() try {
    // The report reads the counter through its getters, each under the lock.
    if (MonitorAlive()) {
        m_pMonitor->NotifyReport(this);
    }
    VXRLock lock(&m_lock);
    m_metrics.clear();
    m_frame = -1;
    m_frameCount = -1;
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

void VXRPerformanceCounterImpl::EndFrame() try {
    if (MonitorAlive()) {
        m_pMonitor->NotifyFrameEnd(this);
    }
    VXRLock lock(&m_lock);
    for (MetricMap::iterator it = m_metrics.begin(); it != m_metrics.end(); ++it) {
        it->second.frameTime = 0;
        it->second.frameCalls = 0;
    }
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

namespace {

// 0: not built yet, 1: alive, 2: destroyed at unload. A plain atomic needs no
// destruction, so counters released late (a device the application still holds)
// can still read it.
std::atomic<int> g_monitorState{0};

struct MonitorHolder {
    MonitorHolder() { g_monitorState.store(1, std::memory_order_release); }
    ~MonitorHolder() {
        g_monitorState.store(2, std::memory_order_release);
        VXRNoteServiceDestroyed("PerformanceMonitor");
    }
    VXRPerformanceMonitorImpl monitor;
};

// What the accessor hands out once the monitor is gone: switched off, keeps no
// callbacks, and its counters report to nobody.
class VXRPerformanceMonitorGone : public VXRPerformanceMonitor {
public:
    void AddCallback(VXRPerformanceCallback*) override {}
    void RemoveCallback(VXRPerformanceCallback*) override {}
    int32_t CreateCounter(const wchar_t* name, VXRPerformanceCounter** ppCounter) override try {
        if (ppCounter == nullptr) {
            return 0;
        }
        VXRPerformanceCounterImpl* pCounter = new VXRPerformanceCounterImpl(name, nullptr);
        *ppCounter = pCounter;
        return pCounter->Acquire();
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, 0)
    void Enable(bool) override {}
    bool IsEnabled() override { return false; }
    void EnableFrameCallbacks(bool) override {}
    bool IsFrameCallbacksEnabled() override { return false; }
};

}  // namespace

bool VXRPerformanceCounterImpl::MonitorAlive() const {
    return m_pMonitor != nullptr && g_monitorState.load(std::memory_order_acquire) == 1;
}

VXRPerformanceMonitor& VXRPerformanceMonitor::Get() {
    if (g_monitorState.load(std::memory_order_acquire) == 2) {
        // Built in storage that is never destroyed, so it outlives every late caller.
        alignas(VXRPerformanceMonitorGone) static unsigned char s_goneStorage[sizeof(VXRPerformanceMonitorGone)];
        static VXRPerformanceMonitorGone* const s_gone = new (s_goneStorage) VXRPerformanceMonitorGone();
        return *s_gone;
    }
    static MonitorHolder s_holder;
    return s_holder.monitor;
}

// The monitor is built on first use: a monitor that cannot be built is not enabled.
void VXREnablePerformanceMonitor(bool enable) try { VXRPerformanceMonitor::Get().Enable(enable); }
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

bool VXRPerformanceMonitorEnabled() try { return VXRPerformanceMonitor::Get().IsEnabled(); }
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, false)
