// The compute stand-in's test controls (platform/kvb, kvb_test_control.h), taken from the library
// the core loads by name, so that a test drives the same copy of the stand-in as the core. The
// types are the fixed-width ones the stand-in's cl_int, cl_uint and cl_uchar stand for.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "vxr/os.h"

namespace vxr::test {

struct KvbControls {
    void (*Reset)() = nullptr;
    // The entry point answers status on count calls (0: until the reset) after skip calls.
    void (*FailCall)(const char* name, int32_t status, uint32_t skip, uint32_t count) = nullptr;
    void (*HideEntryPoint)(const char* name) = nullptr;
    void (*SetThreadTraceEngines)(uint32_t engines) = nullptr;
    void (*SetThreadTraceRecordedSizes)(const uint32_t* sizes, uint32_t count) = nullptr;
    uint8_t (*ThreadTraceByte)(uint32_t engine, uint32_t i) = nullptr;
    uint32_t (*RegisteredMemObjects)() = nullptr;
    uint32_t (*LiveContexts)() = nullptr;
    uint32_t (*LiveThreadTraces)() = nullptr;
    uint32_t (*FlushCalls)() = nullptr;
    uint32_t (*FinishCalls)() = nullptr;

    // Binds every control from a loaded library; answers the names it lacks (empty: none).
    std::string Bind(VXR_MODULE library) {
        std::string missing;
        auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                library != nullptr ? vxr_get_proc_address(library, name) : nullptr);
            if (function == nullptr) missing += std::string(missing.empty() ? "" : " ") + name;
        };
        bind(Reset, "kvbTestReset");
        bind(FailCall, "kvbTestFailCall");
        bind(HideEntryPoint, "kvbTestHideEntryPoint");
        bind(SetThreadTraceEngines, "kvbTestSetThreadTraceEngines");
        bind(SetThreadTraceRecordedSizes, "kvbTestSetThreadTraceRecordedSizes");
        bind(ThreadTraceByte, "kvbTestThreadTraceByte");
        bind(RegisteredMemObjects, "kvbTestRegisteredMemObjects");
        bind(LiveContexts, "kvbTestLiveContexts");
        bind(LiveThreadTraces, "kvbTestLiveThreadTraces");
        bind(FlushCalls, "kvbTestFlushCalls");
        bind(FinishCalls, "kvbTestFinishCalls");
        return missing;
    }
};

// The stand-in library, loaded while this lives, with its controls bound.
class KvbStandin : public KvbControls {
public:
    KvbStandin() : m_module(vxr_load_library(L"kvb32m.dll")) { m_missing = Bind(m_module); }
    ~KvbStandin() {
        if (m_module != nullptr) vxr_free_library(m_module);
    }
    KvbStandin(const KvbStandin&) = delete;
    KvbStandin& operator=(const KvbStandin&) = delete;

    bool Ready() const { return m_module != nullptr && m_missing.empty(); }
    // The controls the library lacks.
    const std::string& Missing() const { return m_missing; }
    // The entry point fails with status (by default -5, CL_OUT_OF_RESOURCES) on every call
    // until the reset.
    void Fail(const char* name, int32_t status = -5) { FailCall(name, status, 0, 0); }

private:
    VXR_MODULE m_module;
    std::string m_missing;
};

}  // namespace vxr::test
