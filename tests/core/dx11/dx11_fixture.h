// Shared fixture of the Direct3D 11 device tests: a context with the stand-in reset,
// a trace writer that keeps every line, journal helpers, and the check that every
// stand-in object is gone once the context has been released.
#pragma once

#include <gtest/gtest.h>

#include <d3d11_standin_test.h>

#include <string>
#include <vector>

#include "devicedx11impl.h"
#include "vxr/context.h"
#include "vxr/data.h"
#include "vxr/trace.h"

namespace dx11test {

using namespace vxr;

class TraceLines : public VXRTraceWriter {
public:
    TraceLines() {
        VXRTraceRegisterWriter(L"Dx11TestCapture", this);
        VXRTraceSetWriterLevel(L"Dx11TestCapture", VXR_TRACE_TRACE);
        m_previousGlobal = VXRTraceSetGlobalLevel(VXR_TRACE_TRACE);
    }
    ~TraceLines() override {
        VXRTraceSetGlobalLevel(m_previousGlobal);
        VXRTraceUnregisterWriter(L"Dx11TestCapture");
    }
    void Write(const wchar_t* scope, const wchar_t* line) override {
        if (scope != nullptr && std::wstring(scope) == L"VXRDeviceDX11Impl") m_lines.push_back(line);
    }
    void Flush() override {}
    // Lines of the device's scope that contain text, in order.
    std::vector<std::wstring> With(const std::wstring& text) const {
        std::vector<std::wstring> found;
        for (const std::wstring& line : m_lines)
            if (line.find(text) != std::wstring::npos) found.push_back(line);
        return found;
    }
    std::vector<std::wstring> m_lines;

private:
    int32_t m_previousGlobal = 0;
};

class Dx11Test : public testing::Test {
protected:
    void SetUp() override {
        D3D11StandinReset();
        VXRContext* pContext = nullptr;
        ASSERT_EQ(VXRCreateContext(&pContext), VXR_OK);
        void* pView = nullptr;
        ASSERT_EQ(pContext->QueryInterface(VXRContextEx::IID(), &pView), VXR_OK);
        pContext->Release();
        m_pContext = static_cast<VXRContextEx*>(pView);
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
        D3D11_TEXTURE2D_DESC desc = {};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = arraySize;
        desc.Format = format;
        desc.SampleDesc.Count = 1;
        desc.Usage = usage;
        desc.CPUAccessFlags = cpu;
        desc.BindFlags = bind;
        ID3D11Texture2D* pTexture = nullptr;
        EXPECT_EQ(Native()->CreateTexture2D(&desc, nullptr, &pTexture), S_OK);
        return pTexture;
    }

    static int64_t Events(const wchar_t* name) { return VXRDebugGetEventsCount(L"VXRDeviceDX11Impl", name); }

    VXRContextEx* m_pContext = nullptr;
};

inline std::vector<D3D11_STANDIN_JOURNAL_ENTRY> Journal(D3D11_STANDIN_CALL only) { return D3D11StandinJournal(only); }

}  // namespace dx11test
