// The compute library's entry-point table and the compute device's creation,
// initialisation and destruction.
#include <d3d11_standin_test.h>

#include <cstring>
#include <ostream>

#include "kvbdevice_fixture.h"

namespace vxr::test {
namespace {

// ---- entry-point table ----------------------------------------------------------------

TEST_F(KvbDeviceTest, WrapperLoadsCoreEntriesThenExtensionsForThePlatform) {
    // The wrapper is built from the library's file name; Init loads it and fills only the core
    // entries of its table, so the extension entries checked below are still null.
    CLWrapper wrapper(L"kvb32m.dll");
    ASSERT_EQ(wrapper.Init(), VXR_OK);
    CLFunctionTable* table = wrapper.GetFunctionTable();
    EXPECT_NE(table->clGetPlatformIDs, nullptr);
    EXPECT_NE(table->clEnqueueNDRangeKernel, nullptr);
    ASSERT_NE(table->clGetExtensionFunctionAddressForPlatform, nullptr);
    // Extension entries wait for a platform.
    EXPECT_EQ(table->clGetPlaneFromImageZTX, nullptr);
    EXPECT_EQ(table->clCreateThreadTraceZTX, nullptr);
    EXPECT_EQ(table->clCreateFromD3D11Texture2DKHR, nullptr);

    cl_platform_id platform = nullptr;
    // The extension loaders take a platform because clGetExtensionFunctionAddressForPlatform
    // resolves extension entries per platform, so one platform is fetched through the core table
    // first.
    ASSERT_EQ(table->clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    EXPECT_EQ(wrapper.LoadZtxKvbExt(platform), VXR_OK);
    EXPECT_EQ(wrapper.LoadZtxThreadTraceExt(platform), VXR_OK);
    EXPECT_EQ(wrapper.LoadKhrD3D11SharingExt(platform), VXR_OK);
    EXPECT_NE(table->clGetPlaneFromImageZTX, nullptr);
    EXPECT_NE(table->clCreateImageTiledZTX, nullptr);
    EXPECT_NE(table->clCreateThreadTraceZTX, nullptr);
    EXPECT_NE(table->clEnqueueThreadTraceCommandZTX, nullptr);
    EXPECT_NE(table->clGetDeviceIDsFromD3D11KHR, nullptr);
    EXPECT_NE(table->clEnqueueReleaseD3D11ObjectsKHR, nullptr);

    // The Direct3D 9 loader changes nothing.
    const CLFunctionTable before = *table;
    // The whole table is copied beforehand and compared byte for byte, which shows that this
    // loader answers VXR_OK while writing no entry at all.
    EXPECT_EQ(wrapper.LoadKhrDX9MediaSharingExt(platform), VXR_OK);
    EXPECT_EQ(std::memcmp(&before, table, sizeof(before)), 0);

    // A second Init frees and reloads; the table keeps its address and is filled again
    // with the core entries only.
    ASSERT_EQ(wrapper.Init(), VXR_OK);
    // Init hands back the same table pointer, so a pointer held across a reload stays valid, but
    // the extension loaders must be called again after each Init.
    EXPECT_EQ(wrapper.GetFunctionTable(), table);
    EXPECT_NE(table->clGetPlatformIDs, nullptr);
    EXPECT_EQ(table->clGetPlaneFromImageZTX, nullptr);

    // After Release both the table entries and the module handle are null.
    EXPECT_EQ(wrapper.Release(), VXR_OK);
    EXPECT_EQ(table->clGetPlatformIDs, nullptr);
    EXPECT_EQ(wrapper.GetHandle(), nullptr);
}

// A library that does not load makes Init answer VXR_FAIL with one unscoped assertion line and
// leaves the table empty; Release on the unloaded wrapper still answers VXR_OK.
TEST_F(KvbDeviceTest, WrapperReportsMissingLibraryAndUnloadedRelease) {
    TraceLines trace;
    CLWrapper wrapper(L"no_such_compute_library.dll");
    EXPECT_EQ(wrapper.Init(), VXR_FAIL);
    const auto failures = trace.With(nullptr, L"Assertion failed:Init::LoadLibrary no_such_compute_library.dll failed");
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(wrapper.GetFunctionTable()->clGetPlatformIDs, nullptr);

    // Clear drops the Init lines, so the count below sees only the line Release writes.
    trace.Clear();
    EXPECT_EQ(wrapper.Release(), VXR_OK);
    EXPECT_EQ(trace.With(L"CLWrapper", L"Release:: FreeLibrary no_such_compute_library.dll successed").size(), 1u);
}

// Hidden entries make their lookup fail; InitKVB still succeeds, each missing entry is traced once
// under CLWrapper, and an entry that resolved writes no such line.
TEST_F(KvbDeviceTest, HiddenExtensionEntriesStayNullAndAreTracedOnce) {
    m_kvb.HideEntryPoint("clGetPlaneFromImageZTX");
    m_kvb.HideEntryPoint("clEnqueueThreadTraceCommandZTX");
    TraceLines trace;
    ASSERT_EQ(m_pContext->InitKVB(), VXR_OK);
    // The cast reaches the implementation so that its function table can be inspected directly.
    auto* pDevice = dynamic_cast<VXRDeviceComputeImpl*>(m_pContext->GetDevice(VXR_MEMORY_KVB));
    ASSERT_NE(pDevice, nullptr);
    const CLFunctionTable* table = pDevice->GetCLFunctionTable();
    EXPECT_EQ(table->clGetPlaneFromImageZTX, nullptr);
    EXPECT_EQ(table->clEnqueueThreadTraceCommandZTX, nullptr);
    EXPECT_NE(table->clConvertImageZTX, nullptr);
    EXPECT_EQ(trace.With(L"CLWrapper", L"Load function clGetPlaneFromImageZTX failed").size(), 1u);
    EXPECT_EQ(trace.With(L"CLWrapper", L"Load function clEnqueueThreadTraceCommandZTX failed").size(), 1u);
    EXPECT_EQ(trace.With(L"CLWrapper", L"Load function clConvertImageZTX failed").size(), 0u);

    // A device whose library lacks the trace entry says so instead of calling a null entry.
    EXPECT_EQ(pDevice->StartThreadTrace(), VXR_NOT_SUPPORTED);
}

// Without a library there is no table, so Init answers VXR_NOT_INITIALIZED. FinishQueue still
// answers VXR_OK because no queue exists to wait on.
TEST_F(KvbDeviceTest, DeviceWithoutLibraryHasNoTableAndFailsCleanly) {
    // A memory type the device has no library for.
    VXRDeviceComputeImpl* pDevice = NewDevice(VXR_MEMORY_HOST);
    EXPECT_EQ(pDevice->GetCLFunctionTable(), nullptr);
    EXPECT_EQ(pDevice->Init(nullptr), VXR_NOT_INITIALIZED);
    EXPECT_EQ(pDevice->FinishQueue(), VXR_OK);
    // Here the table itself is missing, which gives VXR_NOT_INITIALIZED; a loaded table that lacks
    // only the trace entry gives VXR_NOT_SUPPORTED instead.
    EXPECT_EQ(pDevice->StartThreadTrace(), VXR_NOT_INITIALIZED);
    EXPECT_EQ(pDevice->StopThreadTrace(0), VXR_NOT_INITIALIZED);
    EXPECT_FALSE(pDevice->CanInteropFrom(VXR_MEMORY_DX11));
    pDevice->Release();
}

// ---- creation and initialisation ---------------------------------------------------

TEST_F(KvbDeviceTest, ContextInitialisesDeviceWithContextQueueAndDevice) {
    ASSERT_EQ(m_pContext->InitKVB(), VXR_OK);
    VXRDevice* pBase = m_pContext->GetDevice(VXR_MEMORY_KVB);
    ASSERT_NE(pBase, nullptr);
    EXPECT_EQ(pBase->GetType(), VXR_MEMORY_KVB);
    // The expected value 1024 is asserted as it stands.
    EXPECT_EQ(pBase->GetDeviceValue(), 1024);

    VXRDeviceCompute* pDevice = nullptr;
    // The compute interface is reached through QueryInterface, and the reference it hands out is
    // released at the end of the test.
    ASSERT_EQ(pBase->QueryInterface(VXRDeviceCompute::IID(), reinterpret_cast<void**>(&pDevice)), VXR_OK);
    EXPECT_NE(pDevice->GetNativeContext(), nullptr);
    EXPECT_NE(pDevice->GetNativeCommandQueue(), nullptr);
    EXPECT_NE(pDevice->GetNativeDeviceID(), nullptr);
    // The device uses the context's own compute context rather than creating a second one.
    EXPECT_EQ(pDevice->GetNativeContext(), m_pContext->GetKVBContext());
    EXPECT_EQ(pDevice->FinishQueue(), VXR_OK);
    EXPECT_FALSE(pDevice->CanInteropFrom(VXR_MEMORY_HOST));

    void* pOther = nullptr;
    // A refused interface answers VXR_NO_INTERFACE and still writes null into the output.
    EXPECT_EQ(pDevice->QueryInterface(VXRDeviceDX11::IID(), &pOther), VXR_NO_INTERFACE);
    EXPECT_EQ(pOther, nullptr);
    pDevice->Release();
}

// One case of the failing-step test: which entry fails, how many calls to it succeed first, and
// the text that follows the error prefix in the trace.
struct InitFailure {
    const char* entry;  // the entry point made to fail
    cl_uint skip;       // calls let through first
    const wchar_t* text;
};

// gtest calls this to name each case in its output, for example "clCreateContext+0".
void PrintTo(const InitFailure& failure, std::ostream* os) { *os << failure.entry << "+" << failure.skip; }

class KvbInitFailureTest : public KvbDeviceTest, public testing::WithParamInterface<InitFailure> {};

// Every case makes one native step fail with CL_OUT_OF_RESOURCES. Init must then answer
// VXR_OPENCL_FAILED, write exactly one line and keep neither a context nor a queue.
TEST_P(KvbInitFailureTest, FailingStepEndsInitWithItsTextAndLeaksNothing) {
    const InitFailure& failure = GetParam();
    m_kvb.FailCall(failure.entry, CL_OUT_OF_RESOURCES, failure.skip, 0);
    TraceLines trace;
    VXRDeviceComputeImpl* pDevice = NewDevice();
    EXPECT_EQ(pDevice->Init(nullptr), VXR_OPENCL_FAILED);
    // CL_OUT_OF_RESOURCES is -5, so the clCreateContext case expects "OpenCL failed, error =
    // -5:Init::clCreateContext failed".
    const std::wstring expected = std::wstring(L"OpenCL failed, error = -5:") + failure.text;
    EXPECT_EQ(trace.With(L"VXRDeviceComputeImpl", expected).size(), 1u) << expected;
    EXPECT_EQ(pDevice->GetNativeContext(), nullptr);
    EXPECT_EQ(pDevice->GetNativeCommandQueue(), nullptr);
    pDevice->Release();
    // The context made before a failing queue is not kept.
    EXPECT_EQ(m_kvb.LiveContexts(), 0u);
}

// clGetPlatformIDs skips one call, so the count query goes through and the following call that
// fetches the list fails. Every other entry fails on its first call.
INSTANTIATE_TEST_SUITE_P(Steps, KvbInitFailureTest,
                         testing::Values(InitFailure{"clGetPlatformIDs", 1, L"clGetPlatformIDs() failed"},
                                         InitFailure{"clGetPlatformInfo", 0, L"clGetPlatformInfo() failed"},
                                         InitFailure{"clGetDeviceIDs", 0, L"Init::clGetDeviceIDs failed"},
                                         InitFailure{"clCreateContext", 0, L"Init::clCreateContext failed"},
                                         InitFailure{"clCreateCommandQueue", 0, L"Init::clCreateCommandQueue failed"}));

// When the count query fails, InitKVB answers VXR_OPENCL_FAILED, the device writes no line under
// its scope, and the context keeps no device of this kind.
TEST_F(KvbDeviceTest, NoPlatformFailsWithoutTraceAndContextDiscardsDevice) {
    // The count query fails: no platform is seen at all.
    m_kvb.FailCall("clGetPlatformIDs", CL_OUT_OF_RESOURCES, 0, 1);
    TraceLines trace;
    EXPECT_EQ(m_pContext->InitKVB(), VXR_OPENCL_FAILED);
    EXPECT_TRUE(trace.With(L"VXRDeviceComputeImpl", L"").empty());
    EXPECT_EQ(m_pContext->GetDevice(VXR_MEMORY_KVB), nullptr);
}

// NewDevice makes a VXR_MEMORY_KVB device. That kind refuses a queue from the caller with
// VXR_WRONG_STATE and an assertion line, and keeps no queue; the int only gives Init a non-null
// pointer.
TEST_F(KvbDeviceTest, CallersQueueIsRefusedOnTheMakersDevice) {
    TraceLines trace;
    VXRDeviceComputeImpl* pDevice = NewDevice();
    int queue = 0;
    EXPECT_EQ(pDevice->Init(&queue), VXR_WRONG_STATE);
    EXPECT_EQ(
        trace
            .With(L"VXRDeviceComputeImpl", L"Assertion failed:Only OpenCL compute device can be initialized externally")
            .size(),
        1u);
    EXPECT_EQ(pDevice->GetNativeCommandQueue(), nullptr);
    pDevice->Release();
}

// The compute context shares the Direct3D 11 device only when it reaches 11.1.
struct InteropCase {
    // Whether a Direct3D 11 device is set up before the compute device.
    bool withDX11;
    // The highest feature level the Direct3D 11 device is allowed to reach.
    D3D_FEATURE_LEVEL maxLevel;
    // The expected answer of CanInteropFrom(VXR_MEMORY_DX11).
    bool shared;
};

// Names each case by whether Direct3D 11 is set up and by the level in hexadecimal.
void PrintTo(const InteropCase& c, std::ostream* os) {
    *os << (c.withDX11 ? "dx11-" : "none-") << std::hex << static_cast<int>(c.maxLevel);
}

class KvbInteropTest : public KvbDeviceTest, public testing::WithParamInterface<InteropCase> {};

TEST_P(KvbInteropTest, InteropFollowsTheDirect3D11Device) {
    const InteropCase& c = GetParam();
    // The Direct3D 11 controls are reset so that the level set by an earlier case cannot carry
    // over.
    D3D11StandinReset();
    if (c.withDX11) {
        D3D11StandinSetDriverType(D3D_DRIVER_TYPE_HARDWARE, TRUE, c.maxLevel);
        // InitDX11 is asked for VXR_DX11_0 and succeeds at both levels; only the level the device
        // actually reaches decides whether the context is shared.
        ASSERT_EQ(m_pContext->InitDX11(nullptr, VXR_DX11_0), VXR_OK);
    }
    // InitKVB runs after InitDX11 so that the compute context can be created with the Direct3D 11
    // device.
    ASSERT_EQ(m_pContext->InitKVB(), VXR_OK);
    VXRDeviceCompute* pDevice = nullptr;
    ASSERT_EQ(m_pContext->GetDevice(VXR_MEMORY_KVB)
                  ->QueryInterface(VXRDeviceCompute::IID(), reinterpret_cast<void**>(&pDevice)),
              VXR_OK);
    EXPECT_EQ(pDevice->CanInteropFrom(VXR_MEMORY_DX11), c.shared);
    EXPECT_FALSE(pDevice->CanInteropFrom(VXR_MEMORY_HOST));
    EXPECT_NE(pDevice->GetNativeCommandQueue(), nullptr);
    pDevice->Release();
}

INSTANTIATE_TEST_SUITE_P(Levels, KvbInteropTest,
                         testing::Values(InteropCase{false, D3D_FEATURE_LEVEL_11_1, false},
                                         InteropCase{true, D3D_FEATURE_LEVEL_11_0, false},
                                         InteropCase{true, D3D_FEATURE_LEVEL_11_1, true}));

TEST_F(KvbDeviceTest, CreatorHandsOutOneReferenceAndRefusesNullOutput) {
    // A null output pointer is refused with VXR_INVALID_POINTER before any device is made.
    EXPECT_EQ(VXRCreateDeviceKVB(m_pContext, nullptr), VXR_INVALID_POINTER);
    VXRDeviceCompute* pDevice = nullptr;
    ASSERT_EQ(VXRCreateDeviceKVB(m_pContext, &pDevice), VXR_OK);
    ASSERT_NE(pDevice, nullptr);
    // Not initialised yet.
    EXPECT_EQ(pDevice->GetNativeContext(), nullptr);
    // The table is already loaded at construction, while the native context waits for Init.
    EXPECT_NE(pDevice->GetCLFunctionTable(), nullptr);
    // Release answering 0 shows that the creator handed out exactly one reference.
    EXPECT_EQ(pDevice->Release(), 0);
}

}  // namespace
}  // namespace vxr::test

// ---- a queue handed in by the caller ---------------------------------------------------

namespace vxr::test {
namespace {

// A device of the generic compute kind, run on the stand-in library instead of its own.
class OpenCLDevice : public VXRDeviceComputeImpl {
public:
    // Builds the generic OpenCL kind but points it at the same library the fixture loads, so that
    // it can accept a queue from the caller.
    explicit OpenCLDevice(VXRContextEx* pContext) : VXRDeviceComputeImpl(pContext, VXR_MEMORY_OPENCL) {
        // The wrapper the base constructor set up is dropped before it is replaced.
        ReleaseCLWrapper();
        m_pCLWrapper = new CLWrapper(L"kvb32m.dll");
        // The table is taken only when Init succeeds; SetUp asserts that it is non-null.
        if (m_pCLWrapper->Init() == VXR_OK) {
            m_pCLFunctionTable = m_pCLWrapper->GetFunctionTable();
        }
    }
};

class KvbCallersQueueTest : public KvbDeviceTest {
protected:
    // Direct3D 11 at 11.1 is set up before InitKVB, so the owner's context is shared and the
    // adopted context should report interop too.
    void SetUp() override {
        KvbDeviceTest::SetUp();
        D3D11StandinReset();
        D3D11StandinSetDriverType(D3D_DRIVER_TYPE_HARDWARE, TRUE, D3D_FEATURE_LEVEL_11_1);
        ASSERT_EQ(m_pContext->InitDX11(nullptr, VXR_DX11_0), VXR_OK);
        ASSERT_EQ(m_pContext->InitKVB(), VXR_OK);
        ASSERT_EQ(m_pContext->GetDevice(VXR_MEMORY_KVB)
                      ->QueryInterface(VXRDeviceCompute::IID(), reinterpret_cast<void**>(&m_pOwner)),
                  VXR_OK);
        ASSERT_TRUE(m_pOwner->CanInteropFrom(VXR_MEMORY_DX11));
        m_pDevice = new OpenCLDevice(m_pContext);
        // The test holds its own reference, which TearDown releases.
        m_pDevice->Acquire();
        ASSERT_NE(m_pDevice->GetCLFunctionTable(), nullptr);
    }
    void TearDown() override {
        // Both devices are released before the base TearDown releases the context and unloads the
        // library.
        if (m_pDevice != nullptr) m_pDevice->Release();
        if (m_pOwner != nullptr) m_pOwner->Release();
        KvbDeviceTest::TearDown();
    }

    VXRDeviceCompute* m_pOwner = nullptr;  // the device whose context and queue are handed in
    OpenCLDevice* m_pDevice = nullptr;
};

TEST_F(KvbCallersQueueTest, AdoptsInOrderQueueAndSeesTheSharedDirect3D11Device) {
    void* queue = m_pOwner->GetNativeCommandQueue();
    // The owner's queue is in order, so it is adopted; the device takes its context and device ID
    // from that queue.
    ASSERT_EQ(m_pDevice->Init(queue), VXR_OK);
    EXPECT_EQ(m_pDevice->GetNativeCommandQueue(), queue);
    EXPECT_EQ(m_pDevice->GetNativeContext(), m_pOwner->GetNativeContext());
    EXPECT_EQ(m_pDevice->GetNativeDeviceID(), m_pOwner->GetNativeDeviceID());
    // The property list of the shared context names the Direct3D 11 device.
    EXPECT_TRUE(m_pDevice->CanInteropFrom(VXR_MEMORY_DX11));
    // Both devices hold their own references: releasing the owner first leaves the queue usable.
    m_pOwner->Release();
    // The pointer is cleared so that TearDown does not release the owner a second time.
    m_pOwner = nullptr;
    // clFinish still succeeds on the adopted queue after the owner is gone, which shows that the
    // adopting device holds its own reference.
    EXPECT_EQ(m_pDevice->GetCLFunctionTable()->clFinish(static_cast<cl_command_queue>(queue)), CL_SUCCESS);
}

TEST_F(KvbCallersQueueTest, OutOfOrderQueueIsRefused) {
    const CLFunctionTable* cl = m_pDevice->GetCLFunctionTable();
    cl_int status = CL_SUCCESS;
    // A queue with out-of-order execution is made on the owner's context and device to be handed
    // in.
    cl_command_queue queue = cl->clCreateCommandQueue(static_cast<cl_context>(m_pOwner->GetNativeContext()),
                                                      static_cast<cl_device_id>(m_pOwner->GetNativeDeviceID()),
                                                      CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, &status);
    if (status != CL_SUCCESS) {
        GTEST_SKIP() << "the compute library makes no out-of-order queue";
    }
    TraceLines trace;
    // The queue's properties are checked, and an out-of-order queue ends Init with
    // VXR_OPENCL_FAILED and one line.
    EXPECT_EQ(m_pDevice->Init(queue), VXR_OPENCL_FAILED);
    EXPECT_EQ(trace
                  .With(L"VXRDeviceComputeImpl",
                        L"Passed CL command queue should not have CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE")
                  .size(),
              1u);
    EXPECT_EQ(m_pDevice->GetNativeCommandQueue(), nullptr);
    // The device did not take the queue, so the test releases the reference it created.
    cl->clReleaseCommandQueue(queue);
}

}  // namespace
}  // namespace vxr::test
