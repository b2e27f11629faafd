// Shared fixture of the Direct3D 11 device tests: a context with the stand-in reset,
// a trace writer that keeps every line, journal helpers, and the check that every
// stand-in object is gone once the context has been released.
#pragma once

#include <gtest/gtest.h>

#include <d3d11_standin_test.h>

#include <string>
#include <vector>

#include "devicedx11impl.h"
#include "support/d3d11texture.h"
#include "devicetestsupport/device_fixture_support.h"
#include "vxr/context.h"
#include "vxr/data.h"
#include "vxr/trace.h"

namespace vxr::test {

using namespace vxr;

// Every line of the device's scope written while it is registered.
class TraceLines : public TraceCapture {
public:
    TraceLines() : TraceCapture(L"VXRDeviceDX11Impl", VXR_TRACE_TRACE) {}
    // Lines that contain text, in order.
    std::vector<std::wstring> With(const std::wstring& text) const { return TraceCapture::With(nullptr, text); }
};

class Dx11Test : public testing::Test {
protected:
    void SetUp() override {
        D3D11StandinReset();
        ASSERT_NO_FATAL_FAILURE(vxr::test::CreateContextEx(&m_pContext));
    }
    void TearDown() override {
        if (m_pContext != nullptr) m_pContext->Release();
        m_pContext = nullptr;
        // Everything the device made or adopted is gone with the context.
        EXPECT_EQ(D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL), 0u);
        EXPECT_EQ(D3D11StandinGetOverReleaseCount(), 0u);
    }

    // Initialises the context's device and answers its implementation (lent).
    VXRDeviceDX11Impl* InitDevice(void* pNative = nullptr, VXR_DX_VERSION required = VXR_DX11_0) {
        EXPECT_EQ(m_pContext->InitDX11(pNative, required), VXR_OK);
        return Device();
    }
    VXRDeviceDX11Impl* Device() { return dynamic_cast<VXRDeviceDX11Impl*>(m_pContext->GetDevice(VXR_MEMORY_DX11)); }
    ID3D11Device* Native() { return static_cast<ID3D11Device*>(m_pContext->GetDX11(VXR_DX11_0)); }

    // A texture made directly on the native device (one reference for the caller).
    ID3D11Texture2D* MakeTexture(UINT width, UINT height, DXGI_FORMAT format, UINT arraySize = 1,
                                 D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0, UINT bind = 0) {
        return vxr::test::MakeNativeTexture(Native(), width, height, format, arraySize, usage, cpu, bind);
    }

    static int64_t Events(const wchar_t* name) { return VXRDebugGetEventsCount(L"VXRDeviceDX11Impl", name); }

    VXRContextEx* m_pContext = nullptr;
};

inline std::vector<D3D11_STANDIN_JOURNAL_ENTRY> Journal(D3D11_STANDIN_CALL only) { return D3D11StandinJournal(only); }

}  // namespace vxr::test
