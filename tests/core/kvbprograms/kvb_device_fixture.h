// A context with an initialised compute device, the stand-in library's test controls
// and helpers to register programs and fetch kernels.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "devicecomputeimpl.h"
#include "devicetestsupport/device_fixture_support.h"
#include "kernelcomputeimpl.h"
#include "kvbprograms_support.h"
#include "programscomputeimpl.h"
#include "vxr/compute.h"
#include "vxr/context.h"
#include "vxr/os.h"

namespace vxr::test {

using namespace vxr;

// Gives each test a fresh context whose KVB compute device is initialised, the device's OpenCL
// function table, and the count of registered memory objects at the start.
class KvbDeviceTest : public ::testing::Test {
protected:
    // Order matters: the controls must be ready, and any failure left by an earlier test is
    // cleared before the context is built. The device pointer and the function table are fetched
    // only after InitKVB.
    void SetUp() override {
        ASSERT_TRUE(m_controls.Ready()) << m_controls.Missing();
        m_controls.Reset();
        ASSERT_NO_FATAL_FAILURE(vxr::test::CreateContextEx(&m_pContext));
        ASSERT_EQ(m_pContext->InitKVB(), VXR_OK);
        // dynamic_cast gives null if the KVB device is not the compute implementation; the assert
        // stops the test then.
        m_pDevice = dynamic_cast<VXRDeviceComputeImpl*>(m_pContext->GetDevice(VXR_MEMORY_KVB));
        ASSERT_NE(m_pDevice, nullptr);
        m_cl = m_pDevice->GetCLFunctionTable();
        ASSERT_NE(m_cl, nullptr);
        // Taken after the context exists, so objects the device makes for itself do not count
        // against the test.
        m_baseMemObjects = m_controls.RegisteredMemObjects();
    }
    // Resets the injected failures first, so that releasing the context runs normally. The count
    // is checked only when SetUp got as far as making a context.
    void TearDown() override {
        m_controls.Reset();
        if (m_pContext != nullptr) {
            // Every argument object a test made is given back by then.
            EXPECT_EQ(m_controls.RegisteredMemObjects(), m_baseMemObjects);
            m_pContext->Release();
        }
        m_pContext = nullptr;
    }

    cl_context Context() { return static_cast<cl_context>(m_pDevice->GetNativeContext()); }
    cl_command_queue Queue() { return static_cast<cl_command_queue>(m_pDevice->GetNativeCommandQueue()); }

    // Registers OpenCL C text made unique to the test, so that builds of other tests of
    // the process are not reused.
    VXR_KERNEL_ID RegisterText(const std::string& text, const char* kernel, const char* options = nullptr) {
        // The test name goes in a leading comment line. The text is kept in a member, so its bytes
        // outlive the registration call.
        m_lastText = "// " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "\n" + text;
        // Stays 0 when registration fails; the EXPECT records the failure, and the caller gets the
        // id anyway.
        VXR_KERNEL_ID id = 0;
        EXPECT_EQ(VXRProgramsCompute::Get().RegisterKernelSource(
                      &id, kernel, m_lastText.size(), reinterpret_cast<const uint8_t*>(m_lastText.data()), options),
                  VXR_OK);
        return id;
    }
    // Returns an empty pointer when GetKernel fails; the tests assert on that right away.
    VXRInterfacePtr_T<VXRKernelCompute> Fetch(VXR_KERNEL_ID id) {
        VXRInterfacePtr_T<VXRKernelCompute> kernel;
        EXPECT_EQ(m_pDevice->GetKernel(id, &kernel), VXR_OK);
        return kernel;
    }
    // A read-write buffer without host memory. The caller releases it; on failure the EXPECT
    // records the status and null may come back.
    cl_mem MakeBuffer(size_t size) {
        cl_int status = CL_SUCCESS;
        cl_mem buffer = m_cl->clCreateBuffer(Context(), CL_MEM_READ_WRITE, size, nullptr, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        return buffer;
    }
    // The default unsigned RGBA8 format is four bytes a pixel, matching WriteFirstPixel and
    // FakePlane's pixel size.
    cl_mem MakeImage(size_t width, size_t height, cl_channel_order order = CL_RGBA,
                     cl_channel_type type = CL_UNSIGNED_INT8) {
        const cl_image_format format = {order, type};
        // Zero-initialised, so the depth, pitches, array size and mip fields are all 0.
        cl_image_desc desc = {};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = width;
        desc.image_height = height;
        cl_int status = CL_SUCCESS;
        cl_mem image = m_cl->clCreateImage(Context(), CL_MEM_READ_WRITE, &format, &desc, nullptr, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        return image;
    }

    // Injects failures into named calls (Fail, Reset) and counts the memory objects still
    // registered.
    KvbStandin m_controls;
    VXRContextEx* m_pContext = nullptr;
    VXRDeviceComputeImpl* m_pDevice = nullptr;
    const CLFunctionTable* m_cl = nullptr;
    // The registered-object count after SetUp, which TearDown expects to find again.
    cl_uint m_baseMemObjects = 0;
    // Holds the last registered text; each RegisterText call replaces it.
    std::string m_lastText;
};

// A plane over a compute image the test owns.
class FakePlane : public VXRInterfaceImpl<VXRPlane> {
public:
    // Neither retains nor releases the image, so tests drop the plane and then release the image
    // themselves.
    explicit FakePlane(cl_mem image) : m_image(image) {}
    VXR_PLANE_TYPE GetType() override { return VXR_PLANE_PACKED; }
    // The native handle is the cl_mem itself, which the kernel's plane setters take.
    void* GetNative() override { return m_image; }
    int32_t GetPixelSizeInBytes() override { return 4; }
    int32_t GetOffsetX() override { return 0; }
    int32_t GetOffsetY() override { return 0; }
    // Geometry is reported as zeros; only the packed type, the pixel size and the native handle
    // carry meaning.
    int32_t GetWidth() override { return 0; }
    int32_t GetHeight() override { return 0; }
    int32_t GetHPitch() override { return 0; }
    int32_t GetVPitch() override { return 0; }

private:
    cl_mem m_image;
};

}  // namespace vxr::test
