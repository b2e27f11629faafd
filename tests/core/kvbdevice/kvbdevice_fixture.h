// Shared fixture of the compute device tests: a fresh temporary folder for the compute
// compiler cache, the application data and the current directory; the stand-in
// library's test controls (reached by name, as the core reaches the library); a trace
// writer that keeps every line; and a context.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devicecomputeimpl.h"
#include "vxr/context.h"
#include "vxr/directories.h"
#include "vxr/os.h"
#include "vxr/trace.h"

namespace kvbtest {

using namespace vxr;

// The stand-in library's test controls.
struct KvbControls {
    void (*Reset)();
    void (*FailCall)(const char* name, cl_int status, cl_uint skip, cl_uint count);
    void (*HideEntryPoint)(const char* name);
    void (*SetThreadTraceEngines)(cl_uint engines);
    void (*SetThreadTraceRecordedSizes)(const cl_uint* sizes, cl_uint count);
    cl_uchar (*ThreadTraceByte)(cl_uint engine, cl_uint i);
    cl_uint (*RegisteredMemObjects)();
    cl_uint (*LiveContexts)();
    cl_uint (*LiveThreadTraces)();
};

// Every line written while it is registered, with its scope.
class TraceLines : public VXRTraceWriter {
public:
    TraceLines() {
        VXRTraceRegisterWriter(L"KvbDeviceCapture", this);
        VXRTraceSetWriterLevel(L"KvbDeviceCapture", VXR_TRACE_TRACE);
        m_previousGlobal = VXRTraceSetGlobalLevel(VXR_TRACE_TRACE);
    }
    ~TraceLines() override {
        VXRTraceSetGlobalLevel(m_previousGlobal);
        VXRTraceUnregisterWriter(L"KvbDeviceCapture");
    }
    void Write(const wchar_t* scope, const wchar_t* line) override {
        m_lines.push_back({scope != nullptr ? scope : L"", line != nullptr ? line : L""});
    }
    void Flush() override {}

    // Lines of a scope (any scope when null) that contain text.
    std::vector<std::wstring> With(const wchar_t* scope, const std::wstring& text) const {
        std::vector<std::wstring> found;
        for (const auto& entry : m_lines) {
            if ((scope == nullptr || entry.first == scope) && entry.second.find(text) != std::wstring::npos) {
                found.push_back(entry.second);
            }
        }
        return found;
    }
    void Clear() { m_lines.clear(); }

private:
    std::vector<std::pair<std::wstring, std::wstring>> m_lines;
    int32_t m_previousGlobal = 0;
};

class KvbDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vxr_kvbdevice_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        const std::string pocl = m_folder + "/pocl";
        std::filesystem::create_directories(pocl);
        setenv("POCL_CACHE_DIR", pocl.c_str(), 1);
        const std::string data = m_folder + "/data/";
        std::filesystem::create_directories(data);
        vxr_set_application_data_root(std::wstring(data.begin(), data.end()).c_str());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_previousDirectory = cwd;
        m_work = m_folder + "/work";
        std::filesystem::create_directories(m_work);
        ASSERT_EQ(chdir(m_work.c_str()), 0);

        m_library = vxr_load_library(L"kvb32m.dll");
        ASSERT_NE(m_library, nullptr);
        Bind(m_kvb.Reset, "kvbTestReset");
        Bind(m_kvb.FailCall, "kvbTestFailCall");
        Bind(m_kvb.HideEntryPoint, "kvbTestHideEntryPoint");
        Bind(m_kvb.SetThreadTraceEngines, "kvbTestSetThreadTraceEngines");
        Bind(m_kvb.SetThreadTraceRecordedSizes, "kvbTestSetThreadTraceRecordedSizes");
        Bind(m_kvb.ThreadTraceByte, "kvbTestThreadTraceByte");
        Bind(m_kvb.RegisteredMemObjects, "kvbTestRegisteredMemObjects");
        Bind(m_kvb.LiveContexts, "kvbTestLiveContexts");
        Bind(m_kvb.LiveThreadTraces, "kvbTestLiveThreadTraces");
        m_kvb.Reset();

        VXRContext* pContext = nullptr;
        ASSERT_EQ(VXRCreateContext(&pContext), VXR_OK);
        void* pView = nullptr;
        ASSERT_EQ(pContext->QueryInterface(VXRContextEx::IID(), &pView), VXR_OK);
        pContext->Release();
        m_pContext = static_cast<VXRContextEx*>(pView);
    }

    void TearDown() override {
        if (m_pContext != nullptr) {
            m_pContext->Release();
            m_pContext = nullptr;
        }
        if (m_library != nullptr) {
            // Everything the devices made is gone with them.
            EXPECT_EQ(m_kvb.LiveContexts(), 0u);
            EXPECT_EQ(m_kvb.LiveThreadTraces(), 0u);
            EXPECT_EQ(m_kvb.RegisteredMemObjects(), 0u);
            m_kvb.Reset();
            vxr_free_library(m_library);
        }
        if (!m_previousDirectory.empty()) {
            EXPECT_EQ(chdir(m_previousDirectory.c_str()), 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    template <class F>
    void Bind(F& function, const char* name) {
        function = reinterpret_cast<F>(vxr_get_proc_address(m_library, name));
        ASSERT_NE(function, nullptr) << name;
    }

    // A device of the context's own kind, constructed but not initialised (one reference).
    VXRDeviceComputeImpl* NewDevice(VXR_MEMORY_TYPE type = VXR_MEMORY_KVB) {
        VXRDeviceComputeImpl* pDevice = new VXRDeviceComputeImpl(m_pContext, type);
        pDevice->Acquire();
        return pDevice;
    }

    std::string m_folder;
    std::string m_work;
    std::string m_previousDirectory;
    VXR_MODULE m_library = nullptr;
    KvbControls m_kvb = {};
    VXRContextEx* m_pContext = nullptr;
};

}  // namespace kvbtest
