// Shared fixture of the compute-memory tests: a fresh temporary folder for the compute
// compiler cache and the application data, the stand-in library's test controls
// (reached by name), a trace writer that keeps every line, and a context whose compute
// device is initialised.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devicecomputeimpl.h"
#include "devicetestsupport/device_fixture_support.h"
#include "vxr/context.h"

namespace vxr::test {

using namespace vxr;

// Every line written while it is registered, with its scope.
class TraceLines : public TraceCapture {
public:
    TraceLines() : TraceCapture(nullptr, VXR_TRACE_TRACE) {}
    // Lines at level Error of any scope.
    size_t Errors() const { return With(nullptr, L"Error:").size(); }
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
        ASSERT_NO_FATAL_FAILURE(vxr::test::MakeComputeFolder("/tmp/vxr_kvbmemory_XXXXXX", &m_folder));
        ASSERT_NO_FATAL_FAILURE(vxr::test::LoadKvbStandin(&m_library, &m_kvb));
        ASSERT_NO_FATAL_FAILURE(vxr::test::CreateContextEx(&m_pContext));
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
        // Every image and buffer the device made is gone with it.
        vxr::test::UnloadKvbStandin(&m_library, &m_kvb);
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

}  // namespace vxr::test
