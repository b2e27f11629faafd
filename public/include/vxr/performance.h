// Performance monitor: named counters of timing metrics, measured per calling thread
// in nanoseconds, and callbacks told when a counter ends a frame or is reported.
//
// Measuring never looks at the monitor's switches; they only decide whether reports
// (a table written through the trace at level Info under the scope "PerfMon") and
// end-of-frame notices go out. Both switches are off until an application calls
// VXREnablePerformanceMonitor(true).
#pragma once

#include <new>

#include "vxr/interface.h"
#include "vxr/strings.h"

namespace vxr {

// A named, reference-counted set of metrics. Names are wide strings, times are
// nanoseconds. Every operation may be called from any thread.
class VXR_CORE_API VXRPerformanceCounter : public virtual VXRInterface {
public:
    VXR_DECLARE_IID(0xea3a0524, 0x3c47, 0x4777, 0x86, 0x09, 0x42, 0xdc, 0xd2, 0xde, 0x02, 0xe3)

    // Reports the counter (when reports are on), then removes every metric and sets
    // the frame number and the frame count to -1.
    virtual void Clear() = 0;
    // The name; valid until the next SetName.
    virtual const wchar_t* GetName() = 0;
    virtual void SetName(const wchar_t* name) = 0;
    // Adds a metric; nothing when it exists already or the name is null or empty.
    virtual void RegisterMetric(const wchar_t* name) = 0;
    virtual int32_t GetMetricCount() = 0;
    // Index order is ascending name order. The name is valid while the metric exists;
    // an index out of range answers null (the numbers answer 0).
    virtual const wchar_t* GetMetricName(int32_t index) = 0;
    virtual uint64_t GetMetricFrameTime(int32_t index) = 0;
    virtual uint64_t GetMetricTotalTime(int32_t index) = 0;
    virtual uint64_t GetMetricFrameCalls(int32_t index) = 0;
    virtual uint64_t GetMetricCalls(int32_t index) = 0;
    // 0 while the metric has no value.
    virtual uint64_t GetMetricMinTime(int32_t index) = 0;
    virtual uint64_t GetMetricMaxTime(int32_t index) = 0;
    // Adds one measurement to a registered metric; other names are ignored.
    virtual void AddValue(const wchar_t* name, uint64_t value) = 0;
    // Times one run of a registered metric on the calling thread. A Stop without a
    // Start on the same thread measures nothing.
    virtual void Start(const wchar_t* name) = 0;
    virtual void Stop(const wchar_t* name) = 0;
    virtual int64_t GetFrame() = 0;
    virtual int64_t GetFrameCount() = 0;
    virtual void SetFrame(int64_t frame) = 0;
    // Tells the callbacks (when reports and frame callbacks are on), then zeroes
    // every metric's frame time and frame calls.
    virtual void EndFrame() = 0;
};

// Told when a counter ends a frame or is reported. The monitor ignores the results.
class VXRPerformanceCallback {
public:
    virtual VXR_RESULT OnFrameEnd(VXRPerformanceCounter* pCounter) = 0;
    virtual VXR_RESULT OnReport(VXRPerformanceCounter* pCounter) = 0;
    virtual ~VXRPerformanceCallback() {}
};

// The process-wide monitor: creates counters and keeps the callbacks (not owned).
// Callbacks run under the monitor's lock and must not add or remove callbacks.
class VXR_CORE_API VXRPerformanceMonitor {
public:
    // Built on the first call, destroyed at process exit: every counter must be
    // released before then.
    static VXRPerformanceMonitor& Get();

    virtual void AddCallback(VXRPerformanceCallback* pCallback) = 0;
    // Removes the first entry equal to pCallback.
    virtual void RemoveCallback(VXRPerformanceCallback* pCallback) = 0;
    // A new counter with one reference for the caller; answers its reference count.
    virtual int32_t CreateCounter(const wchar_t* name, VXRPerformanceCounter** ppCounter) = 0;
    // The reports switch.
    virtual void Enable(bool enable) = 0;
    virtual bool IsEnabled() = 0;
    // The end-of-frame switch (notices go out only when both switches are on).
    virtual void EnableFrameCallbacks(bool enable) = 0;
    virtual bool IsFrameCallbacksEnabled() = 0;
    virtual ~VXRPerformanceMonitor() {}
};

// Scoped timer of one named section: Start on construction, Stop on destruction.
// A null counter makes both ends do nothing. A frame other than -1 is set on the
// counter first and ended after the Stop.
class VXRPerformanceSection {
public:
    VXRPerformanceSection(VXRPerformanceCounter* pCounter, const wchar_t* name, int64_t frame = -1)
        : m_pCounter(pCounter), m_bFrame(false) {
        if (m_pCounter != nullptr) {
            // A section whose name cannot be copied for want of memory measures nothing.
            try {
                m_name = name != nullptr ? name : L"";
            } catch (const std::bad_alloc&) {
                m_pCounter = nullptr;
                return;
            }
            if (frame != -1) {
                m_bFrame = true;
                m_pCounter->SetFrame(frame);
            }
            m_pCounter->Start(m_name.c_str());
        }
    }
    ~VXRPerformanceSection() {
        if (m_pCounter != nullptr) {
            m_pCounter->Stop(m_name.c_str());
            if (m_bFrame) {
                m_pCounter->EndFrame();
            }
        }
    }

private:
    VXRPerformanceSection(const VXRPerformanceSection&) = delete;
    VXRPerformanceSection& operator=(const VXRPerformanceSection&) = delete;
    VXRInterfacePtr_T<VXRPerformanceCounter> m_pCounter;
    vxr_wstring m_name;
    bool m_bFrame;
};

// Base of objects that carry a performance counter.
class VXRPerformanceCounted {
public:
    VXRPerformanceCounted() {}
    virtual ~VXRPerformanceCounted() {}
    // Setting the counter already held does nothing; otherwise the new one is
    // acquired before the old one is released.
    virtual void SetPerformanceCounter(VXRPerformanceCounter* pCounter) { m_pPerformanceCounter = pCounter; }
    // The held counter, not acquired.
    virtual VXRPerformanceCounter* GetPerformanceCounter() { return m_pPerformanceCounter; }

private:
    VXRInterfacePtr_T<VXRPerformanceCounter> m_pPerformanceCounter;
};

}  // namespace vxr

// Switches the reports of the process-wide monitor on or off.
VXR_C_API void VXREnablePerformanceMonitor(bool enable);
VXR_C_API bool VXRPerformanceMonitorEnabled();
