// Shared fixture of the compute-memory tests: a fresh temporary folder for the compute
// compiler cache and the application data, the stand-in library's test controls
// (reached by name), a trace writer that keeps every line, and a context whose compute
// device is initialised.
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

namespace kvbmemtest {

using namespace vxr;

// The stand-in library's test controls.
struct KvbControls {
    void (*Reset)();
    void (*FailCall)(const char* name, cl_int status, cl_uint skip, cl_uint count);
    void (*HideEntryPoint)(const char* name);
    cl_uint (*RegisteredMemObjects)();
    cl_uint (*LiveContexts)();
};

// Every line written while it is registered, with its scope.
class TraceLines : public VXRTraceWriter {
public:
    TraceLines() {
        VXRTraceRegisterWriter(L"KvbMemoryCapture", this);
        VXRTraceSetWriterLevel(L"KvbMemoryCapture", VXR_TRACE_TRACE);
        m_previousGlobal = VXRTraceSetGlobalLevel(VXR_TRACE_TRACE);
    }
    ~TraceLines() override {
        VXRTraceSetGlobalLevel(m_previousGlobal);
        VXRTraceUnregisterWriter(L"KvbMemoryCapture");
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
    // Lines at level Error of any scope.
    size_t Errors() const { return With(nullptr, L"Error:").size(); }
    void Clear() { m_lines.clear(); }

private:
    std::vector<std::pair<std::wstring, std::wstring>> m_lines;
    int32_t m_previousGlobal = 0;
};

// Reaches the device's plane bookkeeping for the tests without changing it.
struct PlanePeek : VXRDeviceComputeImpl {
    using VXRDeviceComputeImpl::m_acquiredPlanes;
    using VXRDeviceComputeImpl::m_planeCache;
    using VXRDeviceComputeImpl::PlaneList;
    using VXRDeviceComputeImpl::PlaneSet;
};

class KvbMemoryTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vxr_kvbmemory_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        const std::string pocl = m_folder + "/pocl";
        std::filesystem::create_directories(pocl);
        setenv("POCL_CACHE_DIR", pocl.c_str(), 1);
        const std::string data = m_folder + "/data/";
        std::filesystem::create_directories(data);
        vxr_set_application_data_root(std::wstring(data.begin(), data.end()).c_str());

        m_library = vxr_load_library(L"kvb32m.dll");
        ASSERT_NE(m_library, nullptr);
        Bind(m_kvb.Reset, "kvbTestReset");
        Bind(m_kvb.FailCall, "kvbTestFailCall");
        Bind(m_kvb.HideEntryPoint, "kvbTestHideEntryPoint");
        Bind(m_kvb.RegisteredMemObjects, "kvbTestRegisteredMemObjects");
        Bind(m_kvb.LiveContexts, "kvbTestLiveContexts");
        m_kvb.Reset();

        VXRContext* pContext = nullptr;
        ASSERT_EQ(VXRCreateContext(&pContext), VXR_OK);
        void* pView = nullptr;
        ASSERT_EQ(pContext->QueryInterface(VXRContextEx::IID(), &pView), VXR_OK);
        pContext->Release();
        m_pContext = static_cast<VXRContextEx*>(pView);
        if (InitDX11First()) {
            ASSERT_EQ(m_pContext->InitDX11(nullptr, VXR_DX11_1), VXR_OK);
        }
        ASSERT_EQ(m_pContext->InitKVB(), VXR_OK);
        m_pDevice = dynamic_cast<VXRDeviceComputeImpl*>(m_pContext->GetDevice(VXR_MEMORY_KVB));
        ASSERT_NE(m_pDevice, nullptr);
        m_pTable = m_pDevice->GetCLFunctionTable();
        ASSERT_NE(m_pTable, nullptr);
    }

    void TearDown() override {
        if (m_pDevice != nullptr) {
            SettleQueue();
        }
        if (m_pContext != nullptr) {
            m_pContext->Release();
            m_pContext = nullptr;
        }
        if (m_library != nullptr) {
            // Every image and buffer the device made is gone with it.
            EXPECT_EQ(m_kvb.LiveContexts(), 0u);
            EXPECT_EQ(m_kvb.RegisteredMemObjects(), 0u);
            m_kvb.Reset();
            vxr_free_library(m_library);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    virtual bool InitDX11First() const { return false; }

    // Waits until the compute library has let go of the commands it finished. Its worker
    // threads drop the references a finished command holds (on the queue, and through
    // it on the context) a moment after the waiting call has returned; the stand-in only
    // forgets a context whose last reference is being released, so the device must not
    // be destroyed while they linger. Settled: the queue's count unchanged for 50 ms.
    void SettleQueue() {
        EXPECT_EQ(m_pDevice->FinishQueue(), VXR_OK);
        cl_command_queue queue = static_cast<cl_command_queue>(m_pDevice->GetNativeCommandQueue());
        if (queue == nullptr) return;
        cl_uint previous = 0;
        int unchanged = 0;
        for (int i = 0; i < 5000 && unchanged < 50; ++i) {
            cl_uint refs = 0;
            if (m_pTable->clGetCommandQueueInfo(queue, CL_QUEUE_REFERENCE_COUNT, sizeof(refs), &refs, nullptr) !=
                CL_SUCCESS) {
                return;
            }
            unchanged = refs == previous ? unchanged + 1 : 0;
            previous = refs;
            usleep(1000);
        }
    }

    template <class F>
    void Bind(F& function, const char* name) {
        function = reinterpret_cast<F>(vxr_get_proc_address(m_library, name));
        ASSERT_NE(function, nullptr) << name;
    }

    PlanePeek::PlaneList& Cache() { return m_pDevice->*(&PlanePeek::m_planeCache); }
    PlanePeek::PlaneSet& Acquired() { return m_pDevice->*(&PlanePeek::m_acquiredPlanes); }

    cl_uint RefCount(cl_mem object) {
        cl_uint count = 0;
        EXPECT_EQ(m_pTable->clGetMemObjectInfo(object, CL_MEM_REFERENCE_COUNT, sizeof(count), &count, nullptr),
                  CL_SUCCESS);
        return count;
    }
    cl_image_format ImageFormat(cl_mem image) {
        cl_image_format format = {};
        EXPECT_EQ(m_pTable->clGetImageInfo(image, CL_IMAGE_FORMAT, sizeof(format), &format, nullptr), CL_SUCCESS);
        return format;
    }
    size_t ImageSize(cl_mem image, cl_image_info what) {
        size_t value = 0;
        EXPECT_EQ(m_pTable->clGetImageInfo(image, what, sizeof(value), &value, nullptr), CL_SUCCESS);
        return value;
    }
    // Reads a whole plane image (one byte per channel) into host memory.
    std::vector<uint8_t> ReadImage(cl_mem image) {
        const size_t width = ImageSize(image, CL_IMAGE_WIDTH);
        const size_t height = ImageSize(image, CL_IMAGE_HEIGHT);
        const size_t element = ImageSize(image, CL_IMAGE_ELEMENT_SIZE);
        std::vector<uint8_t> bytes(width * height * element);
        const size_t origin[3] = {0, 0, 0};
        const size_t region[3] = {width, height, 1};
        EXPECT_EQ(m_pDevice->CopyImageToHost(bytes.data(), image, origin, region, width * element, true), VXR_OK);
        return bytes;
    }
    // Fills a whole plane image with bytes that tell each position apart (seeded).
    std::vector<uint8_t> WritePattern(cl_mem image, uint8_t seed) {
        const size_t width = ImageSize(image, CL_IMAGE_WIDTH);
        const size_t height = ImageSize(image, CL_IMAGE_HEIGHT);
        const size_t element = ImageSize(image, CL_IMAGE_ELEMENT_SIZE);
        std::vector<uint8_t> bytes(width * height * element);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
        }
        const size_t origin[3] = {0, 0, 0};
        const size_t region[3] = {width, height, 1};
        EXPECT_EQ(m_pDevice->CopyImageFromHost(image, origin, bytes.data(), region, width * element, true), VXR_OK);
        return bytes;
    }

    static int64_t Events(const wchar_t* name) { return VXRDebugGetEventsCount(L"VXRDeviceComputeImpl", name); }

    std::string m_folder;
    VXR_MODULE m_library = nullptr;
    KvbControls m_kvb = {};
    VXRContextEx* m_pContext = nullptr;
    VXRDeviceComputeImpl* m_pDevice = nullptr;
    const CLFunctionTable* m_pTable = nullptr;
};

}  // namespace kvbmemtest
