// The test back end of the decoder component tests: the factory the component asks for its
// engines and capability probes. The engine is a DirectX-layer engine on host memory: each
// decoded picture gets its submission serial, and each output is a host NV12 surface whose first
// luma byte is serial % 256 and whose pts the engine keeps; a released output frees its entry.
// The probe answers from a size limit per codec.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "decodeenginedx.h"
#include "decodeenginefactory.h"

namespace vxr::test {

class HostEngine;

struct BackEnd {
    // The engine the last VXRCreateDecodeEngine made (not held), and how many were made.
    static HostEngine* lastEngine;
    static int enginesMade;
    // When false, VXRCreateDecodeEngine answers null.
    static bool enginesAvailable;
    // Support answer of the probe: (codec, width, height) -> state; empty: -1 for everything.
    static std::function<int32_t(int32_t, int32_t, int32_t)> support;
    // When false, engines keep no pictureBuffers (a long fuzzing run would fill memory).
    static bool keepPictureBuffers;
    // When true, engines decode multiview streams as a decoder without multiview support does.
    static bool mvcFallback;
    static void Reset();
};

class HostEngine : public VXRDecodeEngineImplDX {
public:
    explicit HostEngine(vxr::VXRContext* pContext);
    ~HostEngine() override;

    bool LoadCompressedBufferFromMemory(const void* pData, uint32_t size, int32_t type) override;
    VXR_RESULT Process(int32_t index) override;
    VXR_RESULT Terminate() override;
    VXR_RESULT PrepareMJPEGDecodeBuffers() override;
    VXR_RESULT BeginDecodeFrame(int32_t index) override;
    VXR_RESULT DecodeFrame() override;
    VXR_RESULT EndDecodeFrame() override;
    VXR_RESULT GetSurfaceToRender(int32_t index, vxr::VXRData** ppData, bool copy) override;
    VXR_RESULT ClearSurface(int32_t index) override;
    void OnSurfaceMemoryRelease(void* pNative) override;

    // What the tests look at.
    int32_t PoolSize() const { return static_cast<int32_t>(m_surfaces.size()); }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t AllocWidth() const { return m_allocWidth; }
    size_t RefFrameCount() const { return m_refFrames.size(); }
    int32_t initCalls = 0;
    int32_t reinitCalls = 0;
    int32_t terminateCalls = 0;
    int32_t lastPoolSize = 0;
    int32_t serials = 0;
    // Bytes of the compressed buffers of each decoded picture, in decode order.
    std::vector<std::vector<uint8_t>> pictureBuffers;

    VXR_RESULT InitDecoder(int32_t codec, int32_t width, int32_t height, int32_t allocWidth, int32_t allocHeight,
                           int32_t poolSize) override;
    VXR_RESULT ReinitDecoder(int32_t width, int32_t height) override;

private:
    VXRDecodeBufferDesc m_descs[10] = {};
    std::vector<int32_t> m_serial;   // per entry
    std::vector<bool> m_processed;   // per entry: "DXVAParsedData" asked for
    std::vector<void*> m_native;     // per entry: plane 0 of the output handed out
    std::vector<uint8_t> m_current;  // buffers of the picture being decoded
};

}  // namespace vxr::test
