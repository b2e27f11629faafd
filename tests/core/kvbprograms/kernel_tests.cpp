// Kernel objects: memory arguments held until the next launch, plane views, buffers over
// planes, launches and the compile-time work-group size.
#include <gtest/gtest.h>

#include "kvb_device_fixture.h"

using namespace vxr;
using namespace vxr::test;

namespace {

class Kernel : public KvbDeviceTest {
protected:
    // dynamic_cast yields null when the kernel is another implementation; the tests use it only on
    // kernels fetched from the KVB device, to read GetHeldCount.
    VXRKernelComputeImpl* Impl(VXRKernelCompute* pKernel) { return dynamic_cast<VXRKernelComputeImpl*>(pKernel); }
    // A static one-element global size, so every launch runs a single work item and the pointer
    // stays valid after the call returns.
    const size_t* One() {
        static const size_t s_one[1] = {1};
        return s_one;
    }
    // Writes the first pixel of an image of four bytes a pixel, and waits for it.
    void WriteFirstPixel(cl_mem image, const uint8_t (&pixel)[4]) {
        // A 1×1×1 region at the origin covers exactly the first pixel; a 2D image takes depth 1 in
        // the region and 0 in the origin.
        const size_t origin[3] = {0, 0, 0};
        const size_t region[3] = {1, 1, 1};
        // The write blocks (CL_TRUE), so the bytes are in the image before the kernel runs. Row
        // and slice pitch 0 let OpenCL derive them from the region. The ASSERT here only leaves
        // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(m_cl->clEnqueueWriteImage(Queue(), image, CL_TRUE, origin, region, 0, 0, pixel, 0, nullptr, nullptr),
                  CL_SUCCESS);
    }
};

// Reads channel x of pixel (0,0) as an unsigned integer into out[0]. Only work item 0 writes, so
// any global size gives the same result.
const char* const kImageKernel =
    "kernel void img(read_only image2d_t a, global uint* out) {\n"
    "  if (get_global_id(0) == 0) out[0] = read_imageui(a, (int2)(0, 0)).x;\n"
    "}\n";

}  // namespace

// Memory objects passed as planes get the kernel's own reference. It lives through a failed launch
// and is dropped by the next successful one.
TEST_F(Kernel, PlaneArgumentsAreHeldUntilTheNextSuccessfulLaunch) {
    VXRInterfacePtr_T<VXRKernelCompute> kernel = Fetch(RegisterText(kImageKernel, "img"));
    ASSERT_NE(kernel, nullptr);
    cl_mem image = MakeImage(4, 4);
    cl_mem out = MakeBuffer(4);
    // Taken after image and out exist, so base counts both of them.
    const cl_uint base = m_controls.RegisteredMemObjects();
    {
        // The plane lives only in this scope, so the count below shows the kernel holds the image
        // and not the FakePlane.
        VXRInterfacePtr_T<VXRPlane> plane(new FakePlane(image));
        ASSERT_EQ(kernel->SetArgPlane(0, plane), VXR_OK);
        // The same object set twice is held once.
        ASSERT_EQ(kernel->SetArgPlane(0, plane), VXR_OK);
    }
    // One entry, although SetArgPlane ran twice with the same plane.
    EXPECT_EQ(Impl(kernel)->GetHeldCount(), 1u);
    // The buffer handle is passed as raw bytes; only the plane argument is counted as held.
    ASSERT_EQ(kernel->SetArgBlob(1, sizeof(out), &out), VXR_OK);
    // The caller lets its image go: the kernel still holds it.
    m_cl->clReleaseMemObject(image);
    // Still base: the caller's release did not free the image, because the kernel's reference
    // keeps it registered.
    EXPECT_EQ(m_controls.RegisteredMemObjects(), base);

    // A refused launch keeps what is held; the next one releases it.
    m_controls.Fail("clEnqueueNDRangeKernel");
    // Made before the launch so that it captures the failure message.
    TraceLines trace;
    // One dimension, no offset, global size 1 and no local size.
    EXPECT_EQ(kernel->Enqueue(1, nullptr, One(), nullptr), VXR_OPENCL_FAILED);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"Execute - clEnqueueNDRangeKernel Failed"), 1u);
    EXPECT_EQ(Impl(kernel)->GetHeldCount(), 1u);
    // Clears the injected failure so the next launch reaches the device.
    m_controls.Reset();
    ASSERT_EQ(kernel->Enqueue(1, nullptr, One(), nullptr), VXR_OK);
    EXPECT_EQ(Impl(kernel)->GetHeldCount(), 0u);
    // base − 1: the image's last reference went with the launch. The out buffer stays registered
    // until the release below.
    EXPECT_EQ(m_controls.RegisteredMemObjects(), base - 1);
    m_cl->clReleaseMemObject(out);
}

TEST_F(Kernel, PlaneViewsAreMadeInTheirOwnFormatAndHeld) {
    VXRInterfacePtr_T<VXRKernelCompute> kernel = Fetch(RegisterText(kImageKernel, "img"));
    ASSERT_NE(kernel, nullptr);
    // BGRA with normalised channels, while the kernel reads an unsigned-int image, so a result can
    // only come from a view made in another format.
    cl_mem image = MakeImage(4, 4, CL_BGRA, CL_UNORM_INT8);
    const uint8_t pixel[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_NO_FATAL_FAILURE(WriteFirstPixel(image, pixel));
    cl_mem out = MakeBuffer(4);
    VXRInterfacePtr_T<VXRPlane> plane(new FakePlane(image));
    // Taken after the image, the buffer and the plane exist, so only objects made by the setter
    // change it.
    const cl_uint base = m_controls.RegisteredMemObjects();

    ASSERT_EQ(kernel->SetArgPlaneRGBA(0, plane), VXR_OK);
    ASSERT_EQ(kernel->SetArgBlob(1, sizeof(out), &out), VXR_OK);
    EXPECT_EQ(Impl(kernel)->GetHeldCount(), 1u);
    // base + 1: the view is a new memory object, and the kernel holds it.
    EXPECT_EQ(m_controls.RegisteredMemObjects(), base + 1);
    ASSERT_EQ(kernel->Enqueue(1, nullptr, One(), nullptr), VXR_OK);
    // Back to base: the launch dropped the view.
    EXPECT_EQ(m_controls.RegisteredMemObjects(), base);
    // The view reads the bytes as RGBA uint8: channel x is the first byte in memory.
    cl_uint first = 0;
    ASSERT_EQ(m_cl->clEnqueueReadBuffer(Queue(), out, CL_TRUE, 0, 4, &first, 0, nullptr, nullptr), CL_SUCCESS);
    // read_imageui returns the raw byte, not a normalised value, so 0x11 comes back unchanged.
    EXPECT_EQ(first, 0x11u);

    // Each view setter asks for its own layout; a failed view is reported by its message.
    typedef VXR_RESULT (VXRKernelCompute::*Setter)(size_t, VXRPlane*);
    struct Case {
        Setter setter;
        const wchar_t* message;
    };
    // SetArgPlaneRGBA4 reports its failure through an assertion message and not through a message
    // of its own name.
    const Case cases[] = {
        {&VXRKernelCompute::SetArgPlaneRGBA, L"SetArgPlaneRGBA::ConvertPlane failed"},
        {&VXRKernelCompute::SetArgPlaneBGRA, L"SetArgPlaneBGRA::ConvertPlane failed"},
        {&VXRKernelCompute::SetArgPlaneRGBA4, L"Assertion failed:err == VXR_OK"},
        {&VXRKernelCompute::SetArgPlaneY, L"SetArgPlaneY::ConvertPlane failed"},
        {&VXRKernelCompute::SetArgPlaneUV, L"SetArgPlaneUV::ConvertPlane failed"},
        {&VXRKernelCompute::SetArgPlaneUV2SignedNorm, L"SetArgPlaneUV2SignedNorm::ConvertPlane failed"},
    };
    // Every conversion now fails with this code until Reset; TearDown resets it if the test stops
    // early.
    m_controls.Fail("clConvertImageZTX", CL_IMAGE_FORMAT_NOT_SUPPORTED);
    for (const Case& c : cases) {
        // A fresh capture for each case, so each count covers only that setter's messages.
        TraceLines trace;
        // ->* needs the raw object, so the call goes through GetPtr.
        EXPECT_EQ((kernel.GetPtr()->*c.setter)(0, plane), VXR_INVALID_ARG);
        EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"ToPlane() clConvertImageZTX() failed"), 1u);
        EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", c.message), 1u) << c.message;
        // A null plane is refused too; this case only checks the result.
        EXPECT_EQ((kernel.GetPtr()->*c.setter)(0, nullptr), VXR_INVALID_ARG);
    }
    // Failed views leave nothing held.
    EXPECT_EQ(Impl(kernel)->GetHeldCount(), 0u);
    // Drops the plane before the image is released, so the fixture's count check in TearDown sees
    // every object given back.
    plane.Reset();
    m_cl->clReleaseMemObject(image);
    m_cl->clReleaseMemObject(out);
}

TEST_F(Kernel, PlaneAsBufferPassesABufferOverTheImage) {
    VXRInterfacePtr_T<VXRKernelCompute> kernel =
        Fetch(RegisterText("kernel void raw(global uchar* p, global uchar* out) { out[0] = p[1]; }\n", "raw"));
    ASSERT_NE(kernel, nullptr);
    cl_mem image = MakeImage(4, 4);
    const uint8_t pixel[4] = {7, 8, 9, 10};
    ASSERT_NO_FATAL_FAILURE(WriteFirstPixel(image, pixel));
    cl_mem out = MakeBuffer(1);
    VXRInterfacePtr_T<VXRPlane> plane(new FakePlane(image));
    const cl_uint base = m_controls.RegisteredMemObjects();
    ASSERT_EQ(kernel->SetArgPlaneAsBuffer(0, plane), VXR_OK);
    ASSERT_EQ(kernel->SetArgBlob(1, sizeof(out), &out), VXR_OK);
    // base + 1: the buffer made over the image.
    EXPECT_EQ(m_controls.RegisteredMemObjects(), base + 1);
    ASSERT_EQ(kernel->Enqueue(1, nullptr, One(), nullptr), VXR_OK);
    EXPECT_EQ(m_controls.RegisteredMemObjects(), base);
    uint8_t value = 0;
    ASSERT_EQ(m_cl->clEnqueueReadBuffer(Queue(), out, CL_TRUE, 0, 1, &value, 0, nullptr, nullptr), CL_SUCCESS);
    // Pixel {7, 8, 9, 10} gives p[1] = 8, so the buffer starts at the image's first byte.
    EXPECT_EQ(value, 8);

    TraceLines trace;
    // A null plane is reported with the message of the buffer step.
    EXPECT_EQ(kernel->SetArgPlaneAsBuffer(0, nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"AsBuffer() invalid param: buffer==NULL"), 1u);
    m_controls.Fail("clCreateBufferFromImageZTX");
    // A failed buffer creation gives VXR_OPENCL_FAILED, while a failed view conversion above gives
    // VXR_INVALID_ARG.
    EXPECT_EQ(kernel->SetArgPlaneAsBuffer(0, plane), VXR_OPENCL_FAILED);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"ToBuffer() clCreateBufferFromImageZTX() failed"), 1u);
    plane.Reset();
    m_cl->clReleaseMemObject(image);
    m_cl->clReleaseMemObject(out);
}

TEST_F(Kernel, NullObjectsAndRefusedArgumentsAreReported) {
    VXRInterfacePtr_T<VXRKernelCompute> kernel = Fetch(RegisterText(kImageKernel, "img"));
    ASSERT_NE(kernel, nullptr);
    TraceLines trace;
    // A null plane is refused before anything is held. Its message carries the assertion prefix.
    EXPECT_EQ(kernel->SetArgPlane(0, nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(
        trace.Count(L"VXRKernelComputeImpl", L"Assertion failed:SetArgPlane(index=0) invalid param: pPlane==NULL"), 1u);
    // The null check comes before any index check: index 2 does not exist in the two-argument
    // kernel, yet the message names the null buffer.
    EXPECT_EQ(kernel->SetArgBuffer(2, nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"SetArgBuffer(index=2) invalid param: buffer==NULL"), 1u);

    // A memory object at an index the kernel lacks: refused, yet held until the next launch.
    cl_mem image = MakeImage(2, 2);
    VXRInterfacePtr_T<VXRPlane> plane(new FakePlane(image));
    // Index 5 is beyond the kernel's two arguments. SetArgBlob refuses it, but the reference taken
    // on the image stays, as the count below shows.
    EXPECT_EQ(kernel->SetArgPlane(5, plane), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"SetArgPlane(index=5) SetArgBlob() failed"), 1u);
    EXPECT_EQ(Impl(kernel)->GetHeldCount(), 1u);
    // Gives back the test's own references; the kernel's reference remains until the kernel is
    // destroyed.
    plane.Reset();
    m_cl->clReleaseMemObject(image);
    // Destroying the kernel gives held objects back (checked by the fixture's count).
}

TEST_F(Kernel, CompileWorkgroupSizeAndLaunchWithoutWaiting) {
    VXRInterfacePtr_T<VXRKernelCompute> fixed = Fetch(RegisterText(
        "__attribute__((reqd_work_group_size(4, 2, 1))) kernel void wg(global int* p) { p[0] = 1; }\n", "wg"));
    ASSERT_NE(fixed, nullptr);
    // Filled with 9s, so the checks prove that each of the three entries is written.
    size_t size[3] = {9, 9, 9};
    ASSERT_EQ(fixed->GetCompileWorkgroupSize(size), VXR_OK);
    EXPECT_EQ(size[0], 4u);
    EXPECT_EQ(size[1], 2u);
    EXPECT_EQ(size[2], 1u);

    // With the work-group query failing, the size can't be read, and the call reports
    // VXR_OPENCL_FAILED.
    m_controls.Fail("clGetKernelWorkGroupInfo");
    EXPECT_EQ(fixed->GetCompileWorkgroupSize(size), VXR_OPENCL_FAILED);
    // Lets the launch below run normally.
    m_controls.Reset();

    cl_mem out = MakeBuffer(4);
    ASSERT_EQ(fixed->SetArgBlob(0, sizeof(out), &out), VXR_OK);
    const size_t global[2] = {4, 2};
    // The local size equals the required (4, 2), and the global size is a multiple of it. Any
    // other local size would be refused by OpenCL.
    const size_t local[2] = {4, 2};
    // The launch is not flushed. FinishQueue below waits until it has completed before the buffer
    // is read.
    ASSERT_EQ(fixed->EnqueueNoFlush(2, nullptr, global, local), VXR_OK);
    ASSERT_EQ(m_pDevice->FinishQueue(), VXR_OK);
    int32_t value = 0;
    ASSERT_EQ(m_cl->clEnqueueReadBuffer(Queue(), out, CL_TRUE, 0, 4, &value, 0, nullptr, nullptr), CL_SUCCESS);
    // Every work item writes 1 to p[0], so the value is 1 whichever item writes last.
    EXPECT_EQ(value, 1);
    m_cl->clReleaseMemObject(out);
}

TEST_F(Kernel, AnswersItsInterfaces) {
    VXRInterfacePtr_T<VXRKernelCompute> kernel = Fetch(RegisterText(kImageKernel, "img"));
    ASSERT_NE(kernel, nullptr);
    void* pView = nullptr;
    // A successful query adds a reference; it is released through the returned pointer so the
    // counts stay balanced.
    ASSERT_EQ(kernel->QueryInterface(VXRKernelCompute::IID(), &pView), VXR_OK);
    static_cast<VXRKernelCompute*>(pView)->Release();
    // The kernel does not answer the plane interface.
    EXPECT_EQ(kernel->QueryInterface(VXRPlane::IID(), &pView), VXR_NO_INTERFACE);
}
