// The DXVA2 stand-in when memory runs out: each creation, with any one of its allocations failing,
// answers E_OUTOFMEMORY or succeeds, hands out whole objects or none, and leaks nothing.
#include <dxva2_standin_test.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/allocationsweep.h"
#include "support/com.h"

namespace {

using platform_test::ExpectEachAllocationFailureAnswered;
using vxr::test::Com;

// MAKEFOURCC packs the four characters into one format code, and the same constant is used for the
// surfaces made in SetUp, for the ones made in the tests and for the decoder description, so all
// of them agree on format.
constexpr D3DFORMAT kNV12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));

// The memset zeroes every field not set below, so only size and format differ from zero; 64 by 32
// matches the render targets SetUp creates.
DXVA2_VideoDesc VideoDesc() {
    DXVA2_VideoDesc d;
    std::memset(&d, 0, sizeof(d));
    d.SampleWidth = 64;
    d.SampleHeight = 32;
    d.Format = kNV12;
    return d;
}

class Dxva2OutOfMemoryTest : public ::testing::Test {
protected:
    // Reset runs before anything is created so that counts left from an earlier test cannot carry
    // over. CreateSurface with a back-buffer count of 1 makes two surfaces, which fill both slots
    // of targets_.
    void SetUp() override {
        DXVA2StandinReset();
        ASSERT_EQ(S_OK, DXVA2StandinCreateDevice9(device_.Put()));
        ASSERT_EQ(S_OK, DXVA2CreateVideoService(device_.Get(), IID_IDirectXVideoDecoderService,
                                                reinterpret_cast<void**>(service_.Put())));
        ASSERT_EQ(S_OK, service_->CreateSurface(64, 32, 1, kNV12, D3DPOOL_DEFAULT, 0, DXVA2_VideoDecoderRenderTarget,
                                                targets_, nullptr));
        // The baseline is taken after the device, the service and both targets exist, so every
        // later comparison already counts them and only checks what an attempt added or left
        // behind.
        live_ = DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_ALL);
    }
    void TearDown() override {
        // Surfaces go before the service and the device they came from. The final count must then
        // be zero, which also checks that the Com holders released their references.
        for (IDirect3DSurface9* target : targets_) target->Release();
        service_.Reset();
        device_.Reset();
        EXPECT_EQ(0u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_ALL)) << "objects left alive";
        DXVA2StandinReset();
    }

    // After each run: what a successful call made is given back, and the stand-in holds exactly
    // the objects it held before.
    auto GiveBack(IUnknown** made) {
        // The check captures made by address, so it sees what the call under test wrote there. It
        // releases any object and nulls the pointer, so the next attempt starts from nullptr. A
        // failed attempt that kept a partly built object would leave the count above live_.
        return [this, made](HRESULT hr) {
            EXPECT_EQ(SUCCEEDED(hr), *made != nullptr) << "an object is handed out exactly on success";
            if (*made != nullptr) (*made)->Release();
            *made = nullptr;
            EXPECT_EQ(live_, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_ALL));
        };
    }

    Com<IDirect3DDevice9> device_;
    Com<IDirectXVideoDecoderService> service_;
    // Both entries are filled by SetUp and are passed, two at a time, to CreateVideoDecoder as its
    // render targets.
    IDirect3DSurface9* targets_[2] = {};
    UINT live_ = 0;
};

TEST_F(Dxva2OutOfMemoryTest, CreationsHandOutWholeObjectsOrNone) {
    // One pointer serves all three sweeps; each GiveBack check resets it to nullptr after every
    // attempt.
    IUnknown* made = nullptr;
    ExpectEachAllocationFailureAnswered(
        S_OK, E_OUTOFMEMORY, [&] { return DXVA2StandinCreateDevice9(reinterpret_cast<IDirect3DDevice9**>(&made)); },
        GiveBack(&made));
    ExpectEachAllocationFailureAnswered(
        S_OK, E_OUTOFMEMORY,
        [&] {
            return DXVA2CreateVideoService(device_.Get(), IID_IDirectXVideoDecoderService,
                                           reinterpret_cast<void**>(&made));
        },
        GiveBack(&made));
    const DXVA2_VideoDesc desc = VideoDesc();
    DXVA2_ConfigPictureDecode config{};
    // Takes the configuration listed for DXVA2_ModeH264_E; if no profile matches, config stays
    // zeroed.
    for (const auto& p : dxva_standin::DefaultProfiles()) {
        if (p.Profile == DXVA2_ModeH264_E) config = p.Config;
    }
    ExpectEachAllocationFailureAnswered(
        S_OK, E_OUTOFMEMORY,
        [&] {
            return service_->CreateVideoDecoder(DXVA2_ModeH264_E, &desc, &config, targets_, 2,
                                                reinterpret_cast<IDirectXVideoDecoder**>(&made));
        },
        GiveBack(&made));
}

// Three surfaces at once: a failure at any of them leaves the caller none.
TEST_F(Dxva2OutOfMemoryTest, SurfacesComeAllOrNone) {
    // A back-buffer count of 2 makes three surfaces, so every slot is checked: all set on success
    // and all null on failure.
    IDirect3DSurface9* surfaces[3] = {};
    ExpectEachAllocationFailureAnswered(
        S_OK, E_OUTOFMEMORY,
        [&] {
            return service_->CreateSurface(64, 32, 2, kNV12, D3DPOOL_DEFAULT, 0, DXVA2_VideoDecoderRenderTarget,
                                           surfaces, nullptr);
        },
        [&](HRESULT hr) {
            for (IDirect3DSurface9*& surface : surfaces) {
                EXPECT_EQ(SUCCEEDED(hr), surface != nullptr);
                if (surface != nullptr) surface->Release();
                surface = nullptr;
            }
            EXPECT_EQ(live_, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_ALL));
        });
}

TEST_F(Dxva2OutOfMemoryTest, ConfigurationArrayIsHandedOutOrFreed) {
    const DXVA2_VideoDesc desc = VideoDesc();
    UINT count = 0;
    DXVA2_ConfigPictureDecode* configs = nullptr;
    // count is not checked here. CoTaskMemFree accepts nullptr, so the same cleanup runs after a
    // failed attempt as after a successful one.
    ExpectEachAllocationFailureAnswered(
        S_OK, E_OUTOFMEMORY,
        [&] { return service_->GetDecoderConfigurations(DXVA2_ModeH264_E, &desc, nullptr, &count, &configs); },
        [&](HRESULT hr) {
            EXPECT_EQ(SUCCEEDED(hr), configs != nullptr);
            CoTaskMemFree(configs);
            configs = nullptr;
            EXPECT_EQ(live_, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_ALL));
        });
}

}  // namespace
