// The Direct3D 11 device: creation from the application's device and by its own chain,
// the version answers, identification, the operations it leaves to the base, and the lock.
#include <atomic>
#include <chrono>
#include <thread>

#include "dx11_fixture.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// One scenario in which InitDX11 gets no device from the application and must build its own; each
// row gives the hardware adapter's presence and top level, how many creation calls are refused,
// and the attempts, trace lines and result expected.
struct ChainCase {
    const char* name;
    BOOL hardware;                    // hardware driver type present
    D3D_FEATURE_LEVEL hardwareLevel;  // its highest level
    // The first this many create-device calls, counted from the first, return E_OUTOFMEMORY.
    UINT injectedFailures;            // first creation calls refused
    VXR_RESULT result;
    VXR_DX_VERSION version;                               // the version GetDX11 answers (when created)
    std::vector<std::pair<D3D_DRIVER_TYPE, UINT>> calls;  // driver type and level count of each attempt
    std::vector<std::wstring> lines;                      // device trace lines, in order
};

// Each message is found by substring search within a trace line, so any text that follows it does
// not matter; the failure messages end in a space and are followed by more text.
const std::wstring kHw11_1 = L"InitDX11() created HW DX11.1 device";
const std::wstring kHw11 = L"InitDX11() created HW DX11 device";
const std::wstring kNoHw11_1 = L"InitDX11() failed to create HW DX11.1 device ";
const std::wstring kNoHw11 = L"InitDX11() failed to create HW DX11 device ";
const std::wstring kNoSw11_1 = L"InitDX11() failed to create SW DX11.1 device ";
const std::wstring kNoSw11 = L"InitDX11() failed to create SW DX11 device ";
const std::wstring kNoDevice = L"InitDX11() failed to create DX11 device";

class ChainTest : public Dx11Test, public testing::WithParamInterface<ChainCase> {};

}  // namespace

// Each run asks for 11.1 with a null device, so every attempt seen in the journal is one the
// device made itself.
TEST_P(ChainTest, AttemptsTracesAndOutcome) {
    const ChainCase& c = GetParam();
    D3D11StandinSetDriverType(D3D_DRIVER_TYPE_HARDWARE, c.hardware, c.hardwareLevel);
    if (c.injectedFailures != 0) {
        D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_DEVICE, 0, c.injectedFailures, E_OUTOFMEMORY);
    }
    TraceLines trace;
    EXPECT_EQ(m_pContext->InitDX11(nullptr, VXR_DX11_1), c.result);

    // The sizes are asserted first so that indexing c.calls in the loop stays in range.
    const auto creations = Journal(D3D11_STANDIN_CALL_CREATE_DEVICE);
    ASSERT_EQ(creations.size(), c.calls.size());
    for (size_t i = 0; i < creations.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(creations[i].DriverType, c.calls[i].first);
        EXPECT_EQ(creations[i].FeatureLevelCount, c.calls[i].second);
        // The level count decides the first level asked for: two levels start at 11_1 (then 11_0),
        // one level starts at 11_0.
        EXPECT_EQ(creations[i].FeatureLevels[0],
                  c.calls[i].second == 2 ? D3D_FEATURE_LEVEL_11_1 : D3D_FEATURE_LEVEL_11_0);
        // Every attempt uses SDK version 7, no flags and no software module; for the software
        // driver type that refusal is what makes the NoHardware chain fail.
        EXPECT_EQ(creations[i].SDKVersion, 7u);
        EXPECT_EQ(creations[i].Flags, 0u);
        EXPECT_FALSE(creations[i].HasSoftwareModule);
    }
    // Each trace line is reduced to the first known message it contains; the break keeps one line
    // from counting twice, and lines with none of the messages are ignored, so only the order of
    // the chain's own messages is compared.
    std::vector<std::wstring> seen;
    for (const TraceLine& entry : trace.Lines()) {
        for (const std::wstring& text : {kHw11_1, kHw11, kNoHw11_1, kNoHw11, kNoSw11_1, kNoSw11, kNoDevice}) {
            if (entry.line.find(text) != std::wstring::npos) {
                seen.push_back(text);
                break;
            }
        }
    }
    EXPECT_EQ(seen, c.lines);

    // GetDX11 for 11.1 gives the native device only when the device it made reached 11.1; the
    // AdapterAt11_0 and HardwareAt11_0 rows expect null there.
    if (c.result == VXR_OK) {
        ID3D11Device* pNative = Native();
        ASSERT_NE(pNative, nullptr);
        EXPECT_EQ(m_pContext->GetDX11(VXR_DX11_1), c.version == VXR_DX11_1 ? pNative : nullptr);
        // The device it made itself is protected for use from several threads.
        const auto protect = Journal(D3D11_STANDIN_CALL_SET_MULTITHREAD_PROTECTED);
        ASSERT_EQ(protect.size(), 1u);
        EXPECT_TRUE(protect[0].Protected);
    } else {
        EXPECT_EQ(m_pContext->GetDX11(VXR_DX11_0), nullptr);
        EXPECT_EQ(m_pContext->GetDevice(VXR_MEMORY_DX11), nullptr);
        const auto failed = trace.With(kNoDevice);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_NE(failed[0].find(L"COM failed, HR = "), std::wstring::npos);
        EXPECT_EQ(D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_DEVICE), 0u);
    }
}

// In HardwareAt11_0, two refusals consume both two-level hardware calls, the third call asks for
// 11_0 alone and succeeds, and the trace shows one 11.1 failure then the 11.0 success. A success
// at 11.1 traces both success messages, as FirstAttempt shows. NoHardware makes all five calls:
// three hardware, then two software.
INSTANTIATE_TEST_SUITE_P(
    Dx11, ChainTest,
    testing::Values(ChainCase{"FirstAttempt",
                              TRUE,
                              D3D_FEATURE_LEVEL_11_1,
                              0,
                              VXR_OK,
                              VXR_DX11_1,
                              {{D3D_DRIVER_TYPE_HARDWARE, 2}},
                              {kHw11_1, kHw11}},
                    // An adapter that reaches 11.0 only is taken on the first attempt with that level.
                    ChainCase{"AdapterAt11_0",
                              TRUE,
                              D3D_FEATURE_LEVEL_11_0,
                              0,
                              VXR_OK,
                              VXR_DX11_0,
                              {{D3D_DRIVER_TYPE_HARDWARE, 2}},
                              {kHw11_1, kHw11}},
                    ChainCase{"SecondAttempt",
                              TRUE,
                              D3D_FEATURE_LEVEL_11_1,
                              1,
                              VXR_OK,
                              VXR_DX11_1,
                              {{D3D_DRIVER_TYPE_HARDWARE, 2}, {D3D_DRIVER_TYPE_HARDWARE, 2}},
                              {kHw11_1, kHw11}},
                    ChainCase{
                        "HardwareAt11_0",
                        TRUE,
                        D3D_FEATURE_LEVEL_11_1,
                        2,
                        VXR_OK,
                        VXR_DX11_0,
                        {{D3D_DRIVER_TYPE_HARDWARE, 2}, {D3D_DRIVER_TYPE_HARDWARE, 2}, {D3D_DRIVER_TYPE_HARDWARE, 1}},
                        {kNoHw11_1, kHw11}},
                    // The software attempts name no module, which the interface refuses: the chain ends
                    // in its failure.
                    ChainCase{"NoHardware",
                              FALSE,
                              D3D_FEATURE_LEVEL_11_1,
                              0,
                              VXR_FAIL,
                              VXR_DX11_0,
                              {{D3D_DRIVER_TYPE_HARDWARE, 2},
                               {D3D_DRIVER_TYPE_HARDWARE, 2},
                               {D3D_DRIVER_TYPE_HARDWARE, 1},
                               {D3D_DRIVER_TYPE_SOFTWARE, 2},
                               {D3D_DRIVER_TYPE_SOFTWARE, 1}},
                              {kNoHw11_1, kNoHw11, kNoSw11_1, kNoSw11, kNoDevice}}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

namespace {

// One device handed in by the application: its feature level, the version asked of InitDX11, the
// expected result, and whether GetDX11 for 11.1 should return it.
struct AdoptCase {
    const char* name;
    D3D_FEATURE_LEVEL level;
    VXR_DX_VERSION required;
    VXR_RESULT result;
    bool reaches11_1;
};

class AdoptTest : public Dx11Test, public testing::WithParamInterface<AdoptCase> {};

}  // namespace

// The adapter reaches 12_1, so each single-level request below succeeds at exactly c.level; the
// journal is cleared afterwards so that the application's own creation is not counted by the
// checks at the end.
TEST_P(AdoptTest, VersionDecidesAndTheDeviceIsReferenced) {
    const AdoptCase& c = GetParam();
    D3D11StandinSetDriverType(D3D_DRIVER_TYPE_HARDWARE, TRUE, D3D_FEATURE_LEVEL_12_1);
    ID3D11Device* pApp = nullptr;
    D3D_FEATURE_LEVEL level = c.level;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &pApp,
                                nullptr, nullptr),
              S_OK);
    D3D11StandinClearJournal();

    // The application's pointer is passed in; a level below the requirement gives
    // VXR_NOT_SUPPORTED.
    EXPECT_EQ(m_pContext->InitDX11(pApp, c.required), c.result);
    if (c.result == VXR_OK) {
        EXPECT_EQ(m_pContext->GetDX11(VXR_DX11_0), pApp);
        EXPECT_EQ(m_pContext->GetDX11(VXR_DX11_1), c.reaches11_1 ? pApp : nullptr);
        // One reference of the device's own: the application's release leaves it alive.
        EXPECT_EQ(pApp->AddRef(), 3u);
        pApp->Release();
    } else {
        EXPECT_EQ(m_pContext->GetDX11(VXR_DX11_0), nullptr);
        EXPECT_EQ(pApp->AddRef(), 2u);
        pApp->Release();
    }
    // Neither a creation nor a change of the given device's protection.
    EXPECT_TRUE(Journal(D3D11_STANDIN_CALL_CREATE_DEVICE).empty());
    EXPECT_TRUE(Journal(D3D11_STANDIN_CALL_SET_MULTITHREAD_PROTECTED).empty());
    // This drops the application's last reference: the device stays alive only if the context
    // still holds it.
    pApp->Release();
    EXPECT_EQ(D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_DEVICE), c.result == VXR_OK ? 1u : 0u);
}

// Level10_1For11_0 shows that asking for 11.0 does not reject an adopted device below 11_0, while
// an 11.1 requirement accepts only 11_1.
INSTANTIATE_TEST_SUITE_P(
    Dx11, AdoptTest,
    testing::Values(AdoptCase{"Level11_1For11_1", D3D_FEATURE_LEVEL_11_1, VXR_DX11_1, VXR_OK, true},
                    AdoptCase{"Level11_0For11_1", D3D_FEATURE_LEVEL_11_0, VXR_DX11_1, VXR_NOT_SUPPORTED, false},
                    AdoptCase{"Level11_0For11_0", D3D_FEATURE_LEVEL_11_0, VXR_DX11_0, VXR_OK, false},
                    // Only 11.1 exactly counts as 11.1.
                    AdoptCase{"Level12_0For11_1", D3D_FEATURE_LEVEL_12_0, VXR_DX11_1, VXR_NOT_SUPPORTED, false},
                    AdoptCase{"Level12_0For11_0", D3D_FEATURE_LEVEL_12_0, VXR_DX11_0, VXR_OK, false},
                    AdoptCase{"Level10_1For11_0", D3D_FEATURE_LEVEL_10_1, VXR_DX11_0, VXR_OK, false}),
    [](const testing::TestParamInfo<AdoptCase>& info) { return std::string(info.param.name); });

// A second InitDX11 returns VXR_ALREADY_INITIALIZED and leaves the first device in place;
// Terminate releases every object, after which a new InitDX11 succeeds.
TEST_F(Dx11Test, SecondInitKeepsTheFirstDeviceAndTerminateAllowsANewOne) {
    InitDevice();
    ID3D11Device* pFirst = Native();
    EXPECT_EQ(m_pContext->InitDX11(nullptr, VXR_DX11_0), VXR_ALREADY_INITIALIZED);
    EXPECT_EQ(Native(), pFirst);
    EXPECT_EQ(m_pContext->Terminate(), VXR_OK);
    EXPECT_EQ(D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL), 0u);
    EXPECT_EQ(m_pContext->InitDX11(nullptr, VXR_DX11_0), VXR_OK);
    EXPECT_NE(Native(), nullptr);
}

// The device is built directly rather than through the context; before Init both version queries
// return null, and after Init both give the same pointer.
TEST_F(Dx11Test, VersionQueriesBeforeAndAfterInit) {
    VXRInterfacePtr_T<VXRDeviceDX11Impl> device(new VXRDeviceDX11Impl(m_pContext));
    EXPECT_EQ(device->GetNativeDevice(VXR_DX11_0), nullptr);
    EXPECT_EQ(device->GetNativeDevice(VXR_DX11_1), nullptr);
    ASSERT_EQ(device->Init(nullptr, VXR_DX11_1), VXR_OK);
    EXPECT_NE(device->GetNativeDevice(VXR_DX11_0), nullptr);
    EXPECT_EQ(device->GetNativeDevice(VXR_DX11_1), device->GetNativeDevice(VXR_DX11_0));

    // The trace starts only here, so the one assertion counted is the one raised by the VXR_DX9
    // query, which also returns null.
    TraceLines trace;
    EXPECT_EQ(device->GetNativeDevice(VXR_DX9), nullptr);
    const auto failed = trace.With(L"dxVersionRequired == VXR_DX11_0 || dxVersionRequired == VXR_DX11_1");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find(L"Assertion failed:"), std::wstring::npos);
}

// GetDeviceValue is compared against the literal 4 as it stands.
TEST_F(Dx11Test, IdentityAndOperationsLeftToTheBase) {
    VXRDeviceDX11Impl* pDevice = InitDevice();
    ASSERT_NE(pDevice, nullptr);
    EXPECT_EQ(pDevice->GetType(), VXR_MEMORY_DX11);
    EXPECT_EQ(pDevice->GetDeviceValue(), 4);

    // A successful QueryInterface adds one reference, which is released right away so the count
    // returns to before.
    const int32_t before = pDevice->RefCount();
    void* pView = nullptr;
    ASSERT_EQ(pDevice->QueryInterface(VXRDevice::IID(), &pView), VXR_OK);
    EXPECT_EQ(static_cast<VXRDevice*>(pView), static_cast<VXRDevice*>(pDevice));
    EXPECT_EQ(pDevice->RefCount(), before + 1);
    static_cast<VXRDevice*>(pView)->Release();
    ASSERT_EQ(pDevice->QueryInterface(VXRDeviceDX11::IID(), &pView), VXR_OK);
    static_cast<VXRDeviceDX11*>(pView)->Release();
    // The non-null marker shows that a refused QueryInterface leaves the out pointer unwritten.
    pView = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(pDevice->QueryInterface(VXRDeviceCompute::IID(), &pView), VXR_NO_INTERFACE);
    EXPECT_EQ(pView, reinterpret_cast<void*>(0x1));

    // Every buffer and image operation returns VXR_NOT_SUPPORTED and writes nothing to its out
    // parameters, so handle and pHolder stay null.
    uint8_t bytes[16] = {};
    void* handle = nullptr;
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {1, 1, 1};
    VXRSurfaceData data = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    EXPECT_EQ(pDevice->AllocBuffer(16, &handle), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pDevice->AquireBuffer(bytes, false), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pDevice->ReleaseBuffer(bytes, false), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pDevice->CopyBuffer(bytes, 0, bytes + 8, 0, 8), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pDevice->CopyBufferToHost(bytes, bytes + 8, 0, 8, true), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pDevice->CopyBufferFromHost(bytes, 0, bytes + 8, 8, true), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pDevice->FillBuffer(bytes, 0, 16, bytes, 1), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pDevice->InteropToCompute(&data, &data, &pHolder), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pDevice->CopyImageToHost(bytes, bytes, origin, region, 1, true), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pDevice->CopyImageFromHost(bytes, origin, bytes, region, 1, true), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pDevice->CopyImage(bytes, origin, bytes, origin, region), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pDevice->FillImage(bytes, origin, region, bytes), VXR_NOT_SUPPORTED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(pHolder, nullptr);

    // Buffers cannot live in this memory.
    VXRBuffer* pBuffer = nullptr;
    // Only inequality with VXR_OK is checked, but the out pointer must stay null.
    EXPECT_NE(m_pContext->AllocBuffer(VXR_MEMORY_DX11, 64, &pBuffer), VXR_OK);
    EXPECT_EQ(pBuffer, nullptr);
}

TEST_F(Dx11Test, LockDX11ExcludesOtherThreadsUntilUnlock) {
    // Before Init, LockDX11 returns VXR_NOT_IMPLEMENTED and UnlockDX11 returns
    // VXR_NOT_INITIALIZED.
    EXPECT_EQ(m_pContext->LockDX11(), VXR_NOT_IMPLEMENTED);
    EXPECT_EQ(m_pContext->UnlockDX11(), VXR_NOT_INITIALIZED);
    InitDevice();

    // The lock counts re-entries, so two locks need two unlocks before another thread can enter.
    ASSERT_EQ(m_pContext->LockDX11(), VXR_OK);
    ASSERT_EQ(m_pContext->LockDX11(), VXR_OK);  // the holder may enter again
    std::atomic<bool> entered(false);
    std::thread other([&] {
        // This blocks until the main thread has released both of its entries; AllocSurface then
        // runs on this thread while it holds the lock, which it may enter again.
        m_pContext->LockDX11();
        entered = true;
        // Device operations that take the lock run once the other thread has left it.
        VXRSurface* pSurface = nullptr;
        EXPECT_EQ(m_pContext->AllocSurface(VXR_MEMORY_DX11, VXR_SURFACE_BGRA, 16, 16, &pSurface), VXR_OK);
        if (pSurface != nullptr) pSurface->Release();
        m_pContext->UnlockDX11();
    });
    // The sleeps give the other thread time to run; entered staying false after the first unlock
    // shows that one release of two does not free the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    EXPECT_EQ(m_pContext->UnlockDX11(), VXR_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    // The second unlock frees the lock, so the other thread enters, allocates its surface and
    // unlocks, and join returns with entered true.
    EXPECT_EQ(m_pContext->UnlockDX11(), VXR_OK);
    other.join();
    EXPECT_TRUE(entered.load());
}
