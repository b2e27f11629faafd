// Device creation, reference counting, interface identity and multithread protection
// of the Direct3D 11 stand-in.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "d3d11_test_support.h"

namespace {

// Gives the software-module cases a non-null module handle. The cases check only the returned
// result and the journal's HasSoftwareModule flag, never what the handle points to.
HMODULE FakeModule() { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1000)); }

// The order matters: the device takes the first level in the list that it can reach, so a full
// capability set gives 11.1 for this list (see the warp and hardware_11_1_list cases).
const D3D_FEATURE_LEVEL kLevels111And110[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
const D3D_FEATURE_LEVEL kLevels110[] = {D3D_FEATURE_LEVEL_11_0};
// The first entry is valid, yet the unknown_level case expects E_INVALIDARG, so one bad entry
// refuses the whole list.
const D3D_FEATURE_LEVEL kLevelsBad[] = {D3D_FEATURE_LEVEL_11_0, static_cast<D3D_FEATURE_LEVEL>(0xb200)};

// One row describes one D3D11CreateDevice call and its expected answer. The levels pointer and
// count are kept apart so that rows can pair a list with a count that does not match it, as in
// list_with_zero_count and count_without_list. The level field is read only when expected is a
// success code.
struct CreateCase {
    const char* name;
    D3D_DRIVER_TYPE type;
    bool module;
    UINT flags;
    const D3D_FEATURE_LEVEL* levels;
    UINT count;
    UINT sdk;
    HRESULT expected;
    D3D_FEATURE_LEVEL level;  // reached on success
};

// Test names already say which case; print only the name.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

// Worked example: a null list with count 0 reaches 11_0, while the explicit list {11_1, 11_0}
// reaches 11_1. A module is accepted only with the software type; hardware with a module and
// software without one both give E_INVALIDARG. An SDK version of 7 passes and 6 is refused.
const CreateCase kCreateCases[] = {
    {"hardware_11_1_list", D3D_DRIVER_TYPE_HARDWARE, false, 0, kLevels111And110, 2, 7, S_OK, D3D_FEATURE_LEVEL_11_1},
    {"hardware_11_0_list", D3D_DRIVER_TYPE_HARDWARE, false, 0, kLevels110, 1, 7, S_OK, D3D_FEATURE_LEVEL_11_0},
    {"hardware_default_list", D3D_DRIVER_TYPE_HARDWARE, false, 0, nullptr, 0, 7, S_OK, D3D_FEATURE_LEVEL_11_0},
    {"warp", D3D_DRIVER_TYPE_WARP, false, 0, kLevels111And110, 2, 7, S_OK, D3D_FEATURE_LEVEL_11_1},
    {"software_with_module", D3D_DRIVER_TYPE_SOFTWARE, true, 0, kLevels110, 1, 7, S_OK, D3D_FEATURE_LEVEL_11_0},
    {"software_without_module", D3D_DRIVER_TYPE_SOFTWARE, false, 0, kLevels111And110, 2, 7, E_INVALIDARG,
     D3D_FEATURE_LEVEL_11_1},
    {"hardware_with_module", D3D_DRIVER_TYPE_HARDWARE, true, 0, kLevels110, 1, 7, E_INVALIDARG, D3D_FEATURE_LEVEL_11_0},
    {"reference_absent", D3D_DRIVER_TYPE_REFERENCE, false, 0, kLevels110, 1, 7, DXGI_ERROR_UNSUPPORTED,
     D3D_FEATURE_LEVEL_11_0},
    {"null_absent", D3D_DRIVER_TYPE_NULL, false, 0, kLevels110, 1, 7, DXGI_ERROR_UNSUPPORTED, D3D_FEATURE_LEVEL_11_0},
    {"unknown_without_adapter", D3D_DRIVER_TYPE_UNKNOWN, false, 0, kLevels110, 1, 7, E_INVALIDARG,
     D3D_FEATURE_LEVEL_11_0},
    {"debug_layer_missing", D3D_DRIVER_TYPE_HARDWARE, false, D3D11_CREATE_DEVICE_DEBUG, kLevels110, 1, 7,
     DXGI_ERROR_SDK_COMPONENT_MISSING, D3D_FEATURE_LEVEL_11_0},
    {"bgra_and_video_flags", D3D_DRIVER_TYPE_HARDWARE, false,
     D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT, kLevels110, 1, 7, S_OK,
     D3D_FEATURE_LEVEL_11_0},
    {"unknown_flag", D3D_DRIVER_TYPE_HARDWARE, false, 0x1000000, kLevels110, 1, 7, E_INVALIDARG,
     D3D_FEATURE_LEVEL_11_0},
    {"list_with_zero_count", D3D_DRIVER_TYPE_HARDWARE, false, 0, kLevels110, 0, 7, E_INVALIDARG,
     D3D_FEATURE_LEVEL_11_0},
    {"count_without_list", D3D_DRIVER_TYPE_HARDWARE, false, 0, nullptr, 2, 7, E_INVALIDARG, D3D_FEATURE_LEVEL_11_0},
    {"unknown_level", D3D_DRIVER_TYPE_HARDWARE, false, 0, kLevelsBad, 2, 7, E_INVALIDARG, D3D_FEATURE_LEVEL_11_0},
    {"wrong_sdk_version", D3D_DRIVER_TYPE_HARDWARE, false, 0, kLevels110, 1, 6, E_INVALIDARG, D3D_FEATURE_LEVEL_11_0},
};

class CreateDeviceTest : public D3D11Test, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateDeviceTest, AnswersAndOutputs) {
    const CreateCase& c = GetParam();
    Com<ID3D11Device> device;
    Com<ID3D11DeviceContext> context;
    // Starts as a nonzero value so the failure branch can prove that the call wrote zero into the
    // output rather than leaving it untouched.
    D3D_FEATURE_LEVEL level = static_cast<D3D_FEATURE_LEVEL>(0x1234);
    const HRESULT hr = D3D11CreateDevice(nullptr, c.type, c.module ? FakeModule() : nullptr, c.flags, c.levels, c.count,
                                         c.sdk, device.Put(), &level, context.Put());
    EXPECT_EQ(c.expected, hr);
    // Branching on the expected result rather than on hr means an unexpected failure stops at
    // ASSERT_TRUE before any null device is used.
    if (SUCCEEDED(c.expected)) {
        ASSERT_TRUE(device);
        ASSERT_TRUE(context);
        EXPECT_EQ(c.level, level);
        EXPECT_EQ(c.level, device->GetFeatureLevel());
        // Flags come back exactly as passed, so the bgra_and_video_flags case reads back
        // BGRA_SUPPORT | VIDEO_SUPPORT.
        EXPECT_EQ(c.flags, device->GetCreationFlags());
        // The device and its immediate context share one count: 1 + 1.
        EXPECT_EQ(2u, RefCountOf(device.Get()));
        // Each call returns the same context pointer and adds a reference. That reference is
        // released when `again` leaves scope, so the count is balanced again before TearDown.
        Com<ID3D11DeviceContext> again;
        device->GetImmediateContext(again.Put());
        EXPECT_EQ(context.Get(), again.Get());
        EXPECT_EQ(D3D11_DEVICE_CONTEXT_IMMEDIATE, context->GetType());
    } else {
        // On failure both outputs stay null and the feature level output is set to zero.
        EXPECT_FALSE(device);
        EXPECT_FALSE(context);
        EXPECT_EQ(0, static_cast<int>(level));
    }
    const auto journal = D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_DEVICE);
    ASSERT_EQ(1u, journal.size());
    EXPECT_EQ(hr, journal[0].Result);
    EXPECT_EQ(c.type, journal[0].DriverType);
    EXPECT_EQ(c.flags, journal[0].Flags);
    EXPECT_EQ(c.count, journal[0].FeatureLevelCount);
    // HasSoftwareModule is a BOOL, so the bool from the row is turned into TRUE or FALSE before
    // the comparison.
    EXPECT_EQ(c.module ? TRUE : FALSE, journal[0].HasSoftwareModule);
}

// gtest builds each test name from the row's name, so every name in the table must be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CreateDeviceTest, ::testing::ValuesIn(kCreateCases),
                         [](const ::testing::TestParamInfo<CreateCase>& info) { return info.param.name; });

// Both driver types are refused. The device output is reused across the two calls and stays null
// after both.
TEST_F(D3D11Test, AdapterIsRefusedWhateverTheDriverType) {
    // No adapter object exists in the stand-in; any pointer handed in is refused unread.
    IDXGIAdapter* adapter = reinterpret_cast<IDXGIAdapter*>(static_cast<uintptr_t>(0x10));
    Com<ID3D11Device> device;
    EXPECT_EQ(E_INVALIDARG, D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                                              D3D11_SDK_VERSION, device.Put(), nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                              D3D11_SDK_VERSION, device.Put(), nullptr, nullptr));
    EXPECT_FALSE(device);
}

// The third argument caps the levels on offer. With the cap at 11.0, the list {11_1, 11_0} skips
// 11_1 and lands on 11_0.
TEST_F(D3D11Test, FeatureLevelCapSkipsLevelsAboveIt) {
    D3D11StandinSetDriverType(D3D_DRIVER_TYPE_HARDWARE, TRUE, D3D_FEATURE_LEVEL_11_0);
    D3D_FEATURE_LEVEL level{};
    {
        Com<ID3D11Device> device;
        ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kLevels111And110, 2,
                                          D3D11_SDK_VERSION, device.Put(), &level, nullptr));
        EXPECT_EQ(D3D_FEATURE_LEVEL_11_0, level);
        EXPECT_EQ(D3D_FEATURE_LEVEL_11_0, device->GetFeatureLevel());
    }
    // With the cap at 11.0, a list holding only 11.1 has nothing it can reach, so the call fails
    // with DXGI_ERROR_UNSUPPORTED rather than E_INVALIDARG.
    const D3D_FEATURE_LEVEL only111[] = {D3D_FEATURE_LEVEL_11_1};
    Com<ID3D11Device> device;
    EXPECT_EQ(DXGI_ERROR_UNSUPPORTED, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, only111, 1,
                                                        D3D11_SDK_VERSION, device.Put(), &level, nullptr));
    EXPECT_FALSE(device);

    // Raised above 11.1, a device of another level can be made (12.0 and 10.1 devices).
    D3D11StandinSetDriverType(D3D_DRIVER_TYPE_HARDWARE, TRUE, D3D_FEATURE_LEVEL_12_1);
    // With the cap at 12.1, a list holding only 12.0 succeeds, and so does a list holding only
    // 10.1, which is below the cap.
    const D3D_FEATURE_LEVEL only120[] = {D3D_FEATURE_LEVEL_12_0};
    ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, only120, 1, D3D11_SDK_VERSION,
                                      device.Put(), nullptr, nullptr));
    EXPECT_EQ(D3D_FEATURE_LEVEL_12_0, device->GetFeatureLevel());
    const D3D_FEATURE_LEVEL only101[] = {D3D_FEATURE_LEVEL_10_1};
    ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, only101, 1, D3D11_SDK_VERSION,
                                      device.Put(), nullptr, nullptr));
    EXPECT_EQ(D3D_FEATURE_LEVEL_10_1, device->GetFeatureLevel());
}

TEST_F(D3D11Test, DriverTypesCanBeTakenAwayAndDebugLayerAdded) {
    // FALSE makes the hardware type unavailable, so hardware creation fails with
    // DXGI_ERROR_UNSUPPORTED while WARP still succeeds.
    D3D11StandinSetDriverType(D3D_DRIVER_TYPE_HARDWARE, FALSE, D3D_FEATURE_LEVEL_11_1);
    Com<ID3D11Device> device;
    EXPECT_EQ(DXGI_ERROR_UNSUPPORTED, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                        D3D11_SDK_VERSION, device.Put(), nullptr, nullptr));
    EXPECT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      device.Put(), nullptr, nullptr));
    // By default the reference type is absent (see the reference_absent case); marking it
    // available lets creation succeed.
    D3D11StandinSetDriverType(D3D_DRIVER_TYPE_REFERENCE, TRUE, D3D_FEATURE_LEVEL_11_0);
    EXPECT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_REFERENCE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      device.Put(), nullptr, nullptr));
    // Without this call the debug flag gives DXGI_ERROR_SDK_COMPONENT_MISSING, as the
    // debug_layer_missing case shows. Hardware must also be made available again here because it
    // was switched off earlier in this test.
    D3D11StandinSetDebugLayerAvailable(TRUE);
    D3D11StandinSetDriverType(D3D_DRIVER_TYPE_HARDWARE, TRUE, D3D_FEATURE_LEVEL_11_1);
    EXPECT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_DEBUG, nullptr, 0,
                                      D3D11_SDK_VERSION, device.Put(), nullptr, nullptr));
    EXPECT_EQ(static_cast<UINT>(D3D11_CREATE_DEVICE_DEBUG), device->GetCreationFlags());
}

// The attempt chain a caller runs when hardware creation fails: hardware {11.1, 11.0},
// again without the debug flag, hardware {11.0}, then the software type. Injection fails
// the first three attempts; the software type without a module can never succeed; WARP does.
TEST_F(D3D11Test, InjectedFailuresDriveAFallbackChain) {
    // The arguments are a call kind, the number of calls to let through first, the number of calls
    // to fail, and the result to give. Here nothing is skipped and exactly the next three device
    // creations return E_FAIL.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_DEVICE, 0, 3, E_FAIL));
    Com<ID3D11Device> device;
    D3D_FEATURE_LEVEL level{};
    EXPECT_EQ(E_FAIL, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kLevels111And110, 2,
                                        D3D11_SDK_VERSION, device.Put(), &level, nullptr));
    EXPECT_EQ(E_FAIL, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kLevels111And110, 2,
                                        D3D11_SDK_VERSION, device.Put(), &level, nullptr));
    EXPECT_EQ(E_FAIL, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kLevels110, 1, D3D11_SDK_VERSION,
                                        device.Put(), &level, nullptr));
    // This fourth call gets past the exhausted injection but fails its own validation, because the
    // software type comes with no module.
    EXPECT_EQ(E_INVALIDARG, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_SOFTWARE, nullptr, 0, kLevels111And110, 2,
                                              D3D11_SDK_VERSION, device.Put(), &level, nullptr));
    EXPECT_FALSE(device);
    // The three injected failures are spent, so a plain hardware call with the full list succeeds
    // at 11.1.
    EXPECT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kLevels111And110, 2,
                                      D3D11_SDK_VERSION, device.Put(), &level, nullptr));
    EXPECT_EQ(D3D_FEATURE_LEVEL_11_1, level);

    // All five calls are journaled, failed ones included. Each entry keeps a copy of the requested
    // level list, and a successful entry records the created device in Object.
    const auto journal = D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_DEVICE);
    ASSERT_EQ(5u, journal.size());
    EXPECT_STREQ("injected", journal[0].Reason);
    EXPECT_EQ(D3D_FEATURE_LEVEL_11_1, journal[0].FeatureLevels[0]);
    EXPECT_EQ(D3D_FEATURE_LEVEL_11_0, journal[0].FeatureLevels[1]);
    EXPECT_EQ(1u, journal[2].FeatureLevelCount);
    EXPECT_EQ(D3D_DRIVER_TYPE_SOFTWARE, journal[3].DriverType);
    EXPECT_EQ(device.Get(), journal[4].Object);
    EXPECT_EQ(D3D_FEATURE_LEVEL_11_1, journal[4].FeatureLevel);
}

TEST_F(D3D11Test, InjectionSkipsThenFailsACountedNumberOfCalls) {
    // Skip 1, fail 1: the first call passes, the second returns DXGI_ERROR_DEVICE_REMOVED, and the
    // third passes again because the injected count has run out.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_DEVICE, 1, 1, DXGI_ERROR_DEVICE_REMOVED));
    Com<ID3D11Device> device;
    EXPECT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      device.Put(), nullptr, nullptr));
    EXPECT_EQ(DXGI_ERROR_DEVICE_REMOVED, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                           D3D11_SDK_VERSION, device.Put(), nullptr, nullptr));
    EXPECT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      device.Put(), nullptr, nullptr));
    // Count 0 fails without end; S_OK clears.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_DEVICE, 0, 0, E_OUTOFMEMORY));
    // Three failures in a row show that a count of 0 never runs out.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(E_OUTOFMEMORY, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                   D3D11_SDK_VERSION, device.Put(), nullptr, nullptr));
    }
    // Passing S_OK removes the injection; the call still returns true.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_DEVICE, 0, 0, S_OK));
    EXPECT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      device.Put(), nullptr, nullptr));
    // Calls without a result to answer cannot be injected.
    EXPECT_FALSE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_UNMAP, 0, 1, E_FAIL));
    EXPECT_FALSE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_FLUSH, 0, 1, E_FAIL));
}

TEST_F(D3D11Test, ValidationOnlyCreatesNothing) {
    D3D_FEATURE_LEVEL level{};
    // A null device output turns the call into a check only: it answers S_FALSE, still reports the
    // level it would reach, and leaves no device alive.
    EXPECT_EQ(S_FALSE, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kLevels111And110, 2,
                                         D3D11_SDK_VERSION, nullptr, &level, nullptr));
    EXPECT_EQ(D3D_FEATURE_LEVEL_11_1, level);
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_DEVICE));
}

TEST_F(D3D11Test, ContextAloneKeepsItsDeviceAlive) {
    Com<ID3D11DeviceContext> context;
    // Only the context is requested, yet one device is counted live, because the context shares
    // its count with the device.
    ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      nullptr, nullptr, context.Put()));
    EXPECT_EQ(1u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_DEVICE));
    Com<ID3D11Device> device;
    context->GetDevice(device.Put());
    ASSERT_TRUE(device);
    EXPECT_EQ(D3D_FEATURE_LEVEL_11_0, device->GetFeatureLevel());
    device.Reset();
    // After device.Reset the context holds the last shared reference, so this Release returns 0
    // and destroys the device.
    EXPECT_EQ(0u, context->Release());
    // Detach keeps the holder from releasing a second time. That second release would raise the
    // over-release count and fail TearDown.
    context.Detach();
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_DEVICE));
    const auto destroyed = D3D11StandinJournal(D3D11_STANDIN_CALL_DESTROY_DEVICE);
    EXPECT_EQ(1u, destroyed.size());
}

TEST_F(D3D11Test, ReferenceCountsAndInterfaceIdentity) {
    MakeDevice();
    // MakeDevice leaves the shared count at 2 (device plus context): AddRef makes it 3 and Release
    // brings it back to 2.
    EXPECT_EQ(3u, device_->AddRef());
    EXPECT_EQ(2u, device_->Release());

    // Device interfaces: one identity, one count.
    Com<IUnknown> unknown;
    ASSERT_EQ(S_OK, device_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.Put())));
    EXPECT_EQ(static_cast<IUnknown*>(device_.Get()), unknown.Get());
    Com<ID3D10Multithread> multithread;
    ASSERT_EQ(S_OK, device_->QueryInterface(multithread.Put()));
    // Worked count: 2 from MakeDevice, plus 1 for `unknown`, plus 1 for `multithread`, gives 4.
    // Every interface of the device adds to the same count.
    EXPECT_EQ(4u, RefCountOf(device_.Get()));
    Com<IUnknown> unknownFromMultithread;
    ASSERT_EQ(S_OK, multithread->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknownFromMultithread.Put())));
    EXPECT_EQ(unknown.Get(), unknownFromMultithread.Get());
    Com<ID3D11Device> deviceFromMultithread;
    ASSERT_EQ(S_OK, multithread->QueryInterface(IID_PPV_ARGS(deviceFromMultithread.Put())));
    EXPECT_EQ(device_.Get(), deviceFromMultithread.Get());

    // Refusals leave the output null; a null output is E_POINTER.
    void* out = reinterpret_cast<void*>(1);
    // The output starts non-null so the test can show that a refusal overwrites it with null.
    EXPECT_EQ(E_NOINTERFACE, device_->QueryInterface(IID_ID3D11Texture2D, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, device_->QueryInterface(IID_ID3D11Device, nullptr));
    out = reinterpret_cast<void*>(1);
    // The context does not answer for the device interface; the way to the device from a context
    // is GetDevice.
    EXPECT_EQ(E_NOINTERFACE, context_->QueryInterface(IID_ID3D11Device, &out));
    EXPECT_EQ(nullptr, out);
    Com<ID3D11DeviceChild> child;
    EXPECT_EQ(S_OK, context_->QueryInterface(child.Put()));

    // A hidden identifier is refused until shown again.
    D3D11StandinHideInterface(IID_ID3D10Multithread, TRUE);
    // While hidden, the interface is refused even though the device supports it; showing it again
    // restores S_OK.
    Com<ID3D10Multithread> hidden;
    EXPECT_EQ(E_NOINTERFACE, device_->QueryInterface(hidden.Put()));
    EXPECT_FALSE(hidden);
    D3D11StandinHideInterface(IID_ID3D10Multithread, FALSE);
    EXPECT_EQ(S_OK, device_->QueryInterface(hidden.Put()));
}

TEST_F(D3D11Test, TexturesKeepTheirDeviceWithoutAPublicReference) {
    MakeDevice();
    Com<ID3D11Texture2D> texture = MakeTexture(TexDesc(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM));
    // The texture's hold on its device is internal: the public count stays at the 2 left by
    // MakeDevice.
    EXPECT_EQ(2u, RefCountOf(device_.Get()));  // the texture adds nothing visible
    context_.Reset();
    // Releasing the context brings the count to 1, and this Release brings it to 0. The device
    // still survives, held by the texture, and Detach stops the holder from releasing it a second
    // time.
    EXPECT_EQ(0u, device_->Release());
    device_.Detach();
    EXPECT_EQ(1u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_DEVICE));

    Com<ID3D11Device> owner;
    // GetDevice revives the public count from 0 to 1. When both owner and texture are released,
    // every object is gone.
    texture->GetDevice(owner.Put());
    ASSERT_TRUE(owner);
    EXPECT_EQ(1u, RefCountOf(owner.Get()));
    owner.Reset();
    texture.Reset();
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL));
}

TEST_F(D3D11Test, OverReleaseIsCountedNotFatal) {
    MakeDevice();
    Com<ID3D11Texture2D> texture = MakeTexture(TexDesc(4, 4, DXGI_FORMAT_R8_UNORM));
    Com<ID3D11StandinTextureMemory> memory;
    ASSERT_EQ(S_OK, texture->QueryInterface(memory.Put()));
    // KeepAlive holds the texture alive apart from its public count; ReleaseKeepAlive later drops
    // that hold.
    memory->KeepAlive();
    ID3D11StandinTextureMemory* shared = memory.Detach();
    // QueryInterface raised the texture's shared count from 1 to 2, so this Release gives 1 and
    // the next one gives 0.
    EXPECT_EQ(1u, shared->Release());
    ID3D11Texture2D* raw = texture.Detach();
    EXPECT_EQ(0u, raw->Release());
    // The public count is 0, but the keep-alive still holds the texture, so it stays live.
    EXPECT_EQ(1u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
    const UINT before = D3D11StandinGetOverReleaseCount();
    // A Release past zero returns 0, leaves the object in place and only raises the over-release
    // counter.
    EXPECT_EQ(0u, raw->Release());  // one too many: ignored, counted
    EXPECT_EQ(before + 1, D3D11StandinGetOverReleaseCount());
    EXPECT_EQ(1u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
    shared->ReleaseKeepAlive();
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
    // Tells TearDown to accept the one over-release made on purpose in this test.
    expectedOverReleases_ = 1;
}

TEST_F(D3D11Test, MultithreadProtectionStateAndJournal) {
    MakeDevice();
    Com<ID3D10Multithread> multithread;
    ASSERT_EQ(S_OK, device_->QueryInterface(multithread.Put()));
    EXPECT_EQ(FALSE, multithread->GetMultithreadProtected());
    // SetMultithreadProtected returns the previous state: FALSE the first time, then TRUE on the
    // repeated call.
    EXPECT_EQ(FALSE, multithread->SetMultithreadProtected(TRUE));
    EXPECT_EQ(TRUE, multithread->GetMultithreadProtected());
    EXPECT_EQ(TRUE, multithread->SetMultithreadProtected(TRUE));
    // Both set calls are journaled, including the one that changed nothing. Object records the
    // device itself, not the multithread interface pointer.
    const auto journal = D3D11StandinJournal(D3D11_STANDIN_CALL_SET_MULTITHREAD_PROTECTED);
    ASSERT_EQ(2u, journal.size());
    EXPECT_EQ(device_.Get(), journal[0].Object);
    EXPECT_EQ(TRUE, journal[0].Protected);
}

// A second thread entering the immediate context while another holds it is a race on
// the platform unless protection is on: the stand-in counts it (and serialises anyway).
TEST_F(D3D11Test, UnprotectedConcurrentContextUseIsCounted) {
    MakeDevice();
    Com<ID3D10Multithread> multithread;
    ASSERT_EQ(S_OK, device_->QueryInterface(multithread.Put()));
    const UINT before = D3D11StandinGetThreadingViolationCount();

    // The main thread holds the context, so the other thread's Flush must wait behind it. Because
    // protection is off, that wait is counted as a violation.
    multithread->Enter();
    std::atomic<bool> flushed{false};
    std::thread other([&] {
        context_->Flush();
        flushed = true;
    });
    // Polls in 1 ms steps, for about 2000 ms at most, until the violation appears, instead of
    // relying on one fixed sleep.
    for (int i = 0; i < 2000 && D3D11StandinGetThreadingViolationCount() == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(before + 1, D3D11StandinGetThreadingViolationCount());
    EXPECT_FALSE(flushed.load());  // still serialised behind the holder
    // Leave releases the holder and lets the waiting Flush finish; join makes `flushed` final
    // before it is checked.
    multithread->Leave();
    other.join();
    EXPECT_TRUE(flushed.load());

    // With protection on the same pattern waits without counting.
    multithread->SetMultithreadProtected(TRUE);
    multithread->Enter();
    std::thread protectedCall([&] { context_->Flush(); });
    // Gives the second thread time to reach Flush and wait while the context is held. With
    // protection on, that wait adds no violation.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    multithread->Leave();
    protectedCall.join();
    EXPECT_EQ(before + 1, D3D11StandinGetThreadingViolationCount());
}

// With protection on, threads copying and mapping their own textures on one context run
// serialised: nothing is counted and every copy arrives intact.
TEST_F(D3D11Test, ProtectedContextSerialisesThreads) {
    MakeDevice();
    Com<ID3D10Multithread> multithread;
    ASSERT_EQ(S_OK, device_->QueryInterface(multithread.Put()));
    multithread->SetMultithreadProtected(TRUE);
    const UINT before = D3D11StandinGetThreadingViolationCount();
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // Four threads each make their own source and staging textures, so they share only the
    // context. Every thread and round gets a distinct seed t*50+round, from 0 to 199, which fits
    // in uint8_t.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Com<ID3D11Texture2D> source = MakeTexture(TexDesc(64, 32, DXGI_FORMAT_NV12));
            Com<ID3D11Texture2D> staging = MakeTexture(StagingDesc(64, 32, DXGI_FORMAT_NV12, D3D11_CPU_ACCESS_READ));
            for (int round = 0; round < 50; ++round) {
                // FillTexels writes the source through its memory interface directly, not through
                // the context, so only the copy, Map and Unmap calls go through the context.
                FillTexels(source.Get(), 0, static_cast<uint8_t>(t * 50 + round));
                context_->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, source.Get(), 0, nullptr);
                D3D11_MAPPED_SUBRESOURCE mapped{};
                // A failed Map counts as a mismatch and skips Unmap, since nothing was mapped.
                if (context_->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped) != S_OK) {
                    ++mismatches;
                    continue;
                }
                const uint8_t* bytes = static_cast<const uint8_t*>(mapped.pData);
                // The staging byte is reached through RowPitch, while ReadTexels drops row
                // padding, so its rows are 64 bytes apart here. Row 40 lies past the 32 rows of
                // the first plane. Worked value: for seed 0, the expected byte is 0 + 40*7 + 3*3 +
                // 0 = 289, which wraps to 33.
                if (bytes[mapped.RowPitch * 40 + 3] != ReadTexels(source.Get(), 0)[64 * 40 + 3]) ++mismatches;
                context_->Unmap(staging.Get(), 0);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Zero mismatches over 4 × 50 rounds, with no new violations, shows that the protected context
    // ran the threads one at a time.
    EXPECT_EQ(0, mismatches.load());
    EXPECT_EQ(before, D3D11StandinGetThreadingViolationCount());
}

}  // namespace
