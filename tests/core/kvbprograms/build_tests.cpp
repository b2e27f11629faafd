// Programs built for the compute device: kernel fetch, the kept binaries, the on-disk
// binary cache, source files that change, and build failures.
#include <gtest/gtest.h>

#include <cstring>

#include "cacheimpl.h"
#include "kvb_device_fixture.h"

using namespace vxr;
using namespace vxr::test;

namespace {

const char* const kArgsKernel =
    "kernel void args(global uchar* out, long a, float b, int c) {\n"
    "  if (get_global_id(0) == 0) {\n"
    "    *(global long*)out = a; *(global float*)(out + 8) = b; *(global int*)(out + 12) = c;\n"
    "  }\n"
    "}\n";

class ProgramBuild : public KvbDeviceTest {};

}  // namespace

TEST_F(ProgramBuild, FetchedKernelRunsWithScalarArguments) {
    const VXR_KERNEL_ID id = RegisterText(kArgsKernel, "args");
    VXRInterfacePtr_T<VXRKernelCompute> kernel = Fetch(id);
    ASSERT_NE(kernel, nullptr);
    ASSERT_NE(kernel->GetNative(), nullptr);

    cl_mem out = MakeBuffer(16);
    ASSERT_EQ(kernel->SetArgBlob(0, sizeof(out), &out), VXR_OK);
    ASSERT_EQ(kernel->SetArgInt64(1, -1), VXR_OK);
    ASSERT_EQ(kernel->SetArgFloat(2, 0.5f), VXR_OK);
    ASSERT_EQ(kernel->SetArgInt32(3, 0x01020304), VXR_OK);
    const size_t global[1] = {1};
    ASSERT_EQ(kernel->Enqueue(1, nullptr, global, nullptr), VXR_OK);

    uint8_t bytes[16] = {0};
    ASSERT_EQ(m_cl->clEnqueueReadBuffer(Queue(), out, CL_TRUE, 0, sizeof(bytes), bytes, 0, nullptr, nullptr),
              CL_SUCCESS);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
    float half = 0;
    memcpy(&half, bytes + 8, 4);
    EXPECT_EQ(half, 0.5f);
    int32_t c = 0;
    memcpy(&c, bytes + 12, 4);
    EXPECT_EQ(c, 0x01020304);
    m_cl->clReleaseMemObject(out);

    // An argument the kernel does not have is refused by the library and reported.
    TraceLines trace;
    const int32_t value = 0;
    EXPECT_EQ(kernel->SetArgBlob(9, sizeof(value), &value), VXR_OPENCL_FAILED);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"clSetKernelArg(index=9) clSetKernelArg() failed"), 1u);
}

TEST_F(ProgramBuild, BuiltBinaryIsStoredInTheDeviceCacheUnderTheContentKey) {
    const VXR_KERNEL_ID id = RegisterText(kArgsKernel, "args", "-DUNUSED=1");
    ASSERT_NE(Fetch(id), nullptr);
    VXRCacheStream* pCache = m_pDevice->GetProgramCache();
    ASSERT_NE(pCache, nullptr);
    vxr_vector<uint8_t> binary;
    pCache->Read(VXRProgramContentKey(m_lastText.data(), m_lastText.size(), "-DUNUSED=1"), &binary);
    EXPECT_FALSE(binary.empty());
    vxr_vector<uint8_t> none;
    pCache->Read(VXRProgramContentKey(m_lastText.data(), m_lastText.size(), nullptr), &none);
    EXPECT_TRUE(none.empty());
}

TEST_F(ProgramBuild, SameContentFromAFileIsCreatedFromTheCachedBinary) {
    const VXR_KERNEL_ID fromText = RegisterText(kArgsKernel, "args");
    ASSERT_NE(Fetch(fromText), nullptr);

    TempDir dir;
    WriteText(dir.File("args.cl"), m_lastText);
    VXR_KERNEL_ID fromFile = 0;
    const vxr_wstring path = TempDir::Wide(dir.File("args.cl"));
    ASSERT_EQ(VXRProgramsCompute::Get().RegisterKernelSourceFile(&fromFile, "args", path.c_str(), nullptr), VXR_OK);
    ASSERT_NE(fromFile, fromText);
    // Compiling from source is impossible now: only the cached binary can serve.
    m_controls.Fail("clCreateProgramWithSource");
    ASSERT_NE(Fetch(fromFile), nullptr);
    uint64_t hash = 0;
    ASSERT_EQ(VXRProgramsCompute::Get().GetProgramHash(fromFile, &hash), VXR_OK);
    EXPECT_EQ(hash, VXRProgramContentKey(m_lastText.data(), m_lastText.size(), nullptr));
}

TEST_F(ProgramBuild, SecondFetchWhileTheDeviceHoldsTheProgramBuildsNothing) {
    const VXR_KERNEL_ID id = RegisterText(kArgsKernel, "args");
    VXRInterfacePtr_T<VXRKernelCompute> first = Fetch(id);
    ASSERT_NE(first, nullptr);
    for (const char* name : {"clCreateProgramWithSource", "clCreateProgramWithBinary", "clBuildProgram"})
        m_controls.Fail(name);
    VXRInterfacePtr_T<VXRKernelCompute> second = Fetch(id);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.GetPtr(), second.GetPtr());
    EXPECT_NE(first->GetNative(), second->GetNative());
}

TEST_F(ProgramBuild, AnotherDeviceOfTheSameKindBuildsFromTheKeptBinary) {
    const VXR_KERNEL_ID id = RegisterText(kArgsKernel, "args");
    ASSERT_NE(Fetch(id), nullptr);

    VXRContext* pOther = nullptr;
    ASSERT_EQ(VXRCreateContext(&pOther), VXR_OK);
    void* pView = nullptr;
    ASSERT_EQ(pOther->QueryInterface(VXRContextEx::IID(), &pView), VXR_OK);
    pOther->Release();
    VXRContextEx* pOtherEx = static_cast<VXRContextEx*>(pView);
    ASSERT_EQ(pOtherEx->InitKVB(), VXR_OK);
    VXRDeviceCompute* pOtherDevice = dynamic_cast<VXRDeviceCompute*>(pOtherEx->GetDevice(VXR_MEMORY_KVB));
    ASSERT_NE(pOtherDevice, nullptr);
    m_controls.Fail("clCreateProgramWithSource");
    VXRInterfacePtr_T<VXRKernelCompute> kernel;
    EXPECT_EQ(pOtherDevice->GetKernel(id, &kernel), VXR_OK);
    kernel.Reset();
    pOtherEx->Release();
}

TEST_F(ProgramBuild, EditedSourceFileIsRebuiltAndAnUnreadableOneFails) {
    TempDir dir;
    const std::string file = dir.File("edit.cl");
    const std::string first = std::string("// edit one\n") + kArgsKernel;
    const std::string second = std::string("// edit two\n") + kArgsKernel;
    WriteText(file, first);
    VXR_KERNEL_ID id = 0;
    const vxr_wstring path = TempDir::Wide(file);
    ASSERT_EQ(VXRProgramsCompute::Get().RegisterKernelSourceFile(&id, "args", path.c_str(), nullptr), VXR_OK);
    VXRProgramsCompute& registry = VXRProgramsCompute::Get();

    ASSERT_NE(Fetch(id), nullptr);
    uint64_t hash = 0;
    registry.GetProgramHash(id, &hash);
    EXPECT_EQ(hash, VXRProgramContentKey(first.data(), first.size(), nullptr));

    WriteText(file, second);
    ASSERT_NE(Fetch(id), nullptr);
    registry.GetProgramHash(id, &hash);
    EXPECT_EQ(hash, VXRProgramContentKey(second.data(), second.size(), nullptr));

    TraceLines trace;
    ASSERT_EQ(unlink(file.c_str()), 0);
    VXRInterfacePtr_T<VXRKernelCompute> none;
    EXPECT_NE(m_pDevice->GetKernel(id, &none), VXR_OK);
    EXPECT_EQ(none, nullptr);
    registry.GetProgramHash(id, &hash);
    EXPECT_EQ(hash, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_GE(trace.Count(L"VXRKernelComputeImpl", L"VXROpenDataStream() failed with error"), 1u);

    // The old text comes back: its binary is in the disk cache, nothing is compiled.
    WriteText(file, first);
    m_controls.Fail("clCreateProgramWithSource");
    ASSERT_NE(Fetch(id), nullptr);
    registry.GetProgramHash(id, &hash);
    EXPECT_EQ(hash, VXRProgramContentKey(first.data(), first.size(), nullptr));
}

TEST_F(ProgramBuild, FetchFailures) {
    TraceLines trace;
    // A program that does not compile: the build log is traced.
    const VXR_KERNEL_ID broken = RegisterText("kernel void broken( { }\n", "broken");
    VXRInterfacePtr_T<VXRKernelCompute> kernel;
    EXPECT_EQ(m_pDevice->GetKernel(broken, &kernel), VXR_OPENCL_FAILED);
    EXPECT_EQ(kernel, nullptr);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"clBuildProgram() failed ("), 1u);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"LoadProgram() - failed"), 1u);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"GetKernel.CreateProgram failed"), 1u);
    EXPECT_EQ(
        trace.Count(L"VXRDeviceComputeImpl",
                    vxr_string_format(L"GetKernel(%d) clCreateKernel() failed", static_cast<int>(broken)).c_str()),
        1u);

    // An identifier never handed out, a kernel name the program lacks, no output.
    EXPECT_EQ(m_pDevice->GetKernel(0x7FFFFFFFFFull, &kernel), VXR_OPENCL_FAILED);
    EXPECT_EQ(m_pDevice->GetKernel(RegisterText(kArgsKernel, "missing"), &kernel), VXR_OPENCL_FAILED);
    EXPECT_EQ(kernel, nullptr);
    EXPECT_EQ(m_pDevice->GetKernel(RegisterText(kArgsKernel, "args"), nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"VXRDeviceComputeImpl", L"GetKernel() invalid param: kernel==NULL"), 1u);

    // A failing compute call on the way is reported with its message.
    m_controls.Fail("clGetDeviceInfo");
    EXPECT_EQ(m_pDevice->GetKernel(RegisterText(std::string("// other\n") + kArgsKernel, "args"), &kernel),
              VXR_OPENCL_FAILED);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"clGetDeviceInfo(device_id, CL_DEVICE_NAME...) failed"), 1u);
}

TEST_F(ProgramBuild, CachedBinaryTheLibraryRejectsFailsTheBuild) {
    const VXR_KERNEL_ID id = RegisterText(kArgsKernel, "args");
    const uint64_t key = VXRProgramContentKey(m_lastText.data(), m_lastText.size(), nullptr);
    const uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', ' ', 'b', 'i', 'n', 'a', 'r', 'y'};
    ASSERT_EQ(m_pDevice->GetProgramCache()->Write(key, garbage, sizeof(garbage)), VXR_OK);
    TraceLines trace;
    VXRInterfacePtr_T<VXRKernelCompute> kernel;
    EXPECT_EQ(m_pDevice->GetKernel(id, &kernel), VXR_OPENCL_FAILED);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"clCreateProgramWithSource"), 0u);
}
