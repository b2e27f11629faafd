// Shared fixture of the compute device tests: a fresh temporary folder for the compute
// compiler cache, the application data and the current directory; the stand-in
// library's test controls (reached by name, as the core reaches the library); a trace
// writer that keeps every line; and a context.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "devicecomputeimpl.h"
#include "devicetestsupport/device_fixture_support.h"
#include "vxr/context.h"

namespace vxr::test {

using namespace vxr;

// Every line written while it is registered, with its scope.
class TraceLines : public TraceCapture {
public:
    TraceLines() : TraceCapture(nullptr, VXR_TRACE_TRACE) {}
};

class KvbDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(vxr::test::MakeComputeFolder("/tmp/vxr_kvbdevice_XXXXXX", &m_folder));
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_previousDirectory = cwd;
        m_work = m_folder + "/work";
        std::filesystem::create_directories(m_work);
        ASSERT_EQ(chdir(m_work.c_str()), 0);

        ASSERT_NO_FATAL_FAILURE(vxr::test::LoadKvbStandin(&m_library, &m_kvb));
        ASSERT_NO_FATAL_FAILURE(vxr::test::CreateContextEx(&m_pContext));
    }

    void TearDown() override {
        if (m_pContext != nullptr) {
            m_pContext->Release();
            m_pContext = nullptr;
        }
        // Everything the devices made is gone with them.
        vxr::test::UnloadKvbStandin(&m_library, &m_kvb);
        if (!m_previousDirectory.empty()) {
            EXPECT_EQ(chdir(m_previousDirectory.c_str()), 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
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

}  // namespace vxr::test
