// The test back end of the decode-engine tests: a DirectX-layer engine whose decoder takes every
// compressed buffer into a list (type and bytes) and answers every frame call VXR_OK. A load can
// be made to fail by its position. Records handed to the engine live in zeroed heap blocks.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decodeenginedx.h"
#include "vxr/interface.h"

namespace vxr::test {

class TestEngine : public VXRDecodeEngineImplDX {
public:
    struct Load {
        int32_t type;
        std::vector<uint8_t> bytes;
    };

    TestEngine() : VXRDecodeEngineImplDX(nullptr) {
        for (int i = 0; i < 10; ++i) m_pBufferDescs[i] = &descs[i];
    }

    std::vector<Load> loads;
    int failLoad = -1;  // position (from 0) of the load call that fails
    int loadCalls = 0;
    VXRDecodeBufferDesc descs[10] = {};

    bool LoadCompressedBufferFromMemory(const void* pData, uint32_t size, int32_t type) override {
        if (loadCalls++ == failLoad) return false;
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        loads.push_back(Load{type, p != nullptr ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>()});
        return true;
    }
    VXR_RESULT Process(int32_t) override { return VXR_OK; }
    VXR_RESULT Terminate() override { return VXR_OK; }
    VXR_RESULT PrepareMJPEGDecodeBuffers() override { return VXR_OK; }
    VXR_RESULT BeginDecodeFrame(int32_t) override { return VXR_OK; }
    VXR_RESULT DecodeFrame() override { return VXR_OK; }
    VXR_RESULT EndDecodeFrame() override {
        m_decodeCount++;
        return VXR_OK;
    }
    VXR_RESULT GetSurfaceToRender(int32_t, vxr::VXRData**, bool) override { return VXR_OK; }
    VXR_RESULT ClearSurface(int32_t) override { return VXR_OK; }
    void OnSurfaceMemoryRelease(void*) override {}

    // ---- what the tests look at ----
    const _VXRDecodeSurface& Entry(int32_t i) const { return m_surfaces[static_cast<size_t>(i)]; }
    const uint8_t* Block() const { return m_block; }
    template <class T>
    const T& BlockAt(size_t offset) const {
        return *reinterpret_cast<const T*>(m_block + offset);
    }
    uint32_t BlockWord(size_t offset) const { return Word(offset); }
    const uint8_t* Bitstream() const { return m_pBitstream; }
    const uint8_t* MVCExtension() const { return m_pMVCExtension; }
    const std::vector<RefFrame, vxr::vxr_allocator<RefFrame>>& RefFrames() const { return m_refFrames; }
    int32_t SubmitCount() const { return m_submitCount; }
    int32_t AllocHeight() const { return m_allocHeight; }
    bool NewDriver() const { return m_newDriver; }
    void SetNewDriver(bool v) { m_newDriver = v; }
    void SetFallback(bool v) { m_mvcFallback = v; }
    int64_t OrderBase() const { return m_orderBase; }
    // The application releases the output of entry index.
    void ReleaseOutput(int32_t index) { ReleaseEntry(index); }

    // The codec's buffer-preparation slot.
    VXR_RESULT PrepareBuffers(int32_t codec) {
        switch (codec) {
            case 1:
                return PrepareMPEG2DecodeBuffers();
            case 2:
                return PrepareMPEG4DecodeBuffers();
            case 3:
            case 4:
                return PrepareVC1DecodeBuffers();
            case 5:
                return PrepareH264DecodeBuffers();
            case 6:
                return PrepareH264MVCDecodeBuffers();
            case 1002:
                return PrepareH265DecodeBuffers();
            case 1003:
                return PrepareMPEG2IDCTDecodeBuffers();
            case 1004:
                return PrepareWMV9IDCTDecodeBuffers();
            default:
                return VXR_FAIL;
        }
    }

    // One picture in the decoder's order of calls, up to the decoding status; the pool index, or
    // -1 when no entry is free or a step failed.
    int32_t Decode(int32_t codec, void* pRecord, size_t size) {
        const int32_t index = GetFreeSurface();
        if (index < 0) return -1;
        if (PrepareParsedData(codec, pRecord, size, index) != VXR_OK) return -1;
        if (SetRenderingParameters(codec, pRecord, index) != VXR_OK) return -1;
        if (PrepareBuffers(codec) != VXR_OK) return -1;
        UpdateSurfaceInfo(index);
        EndDecodeFrame();
        if (SetSurfaceStatus(index, VXR_DECODE_SURFACE_DECODING) != VXR_OK) return -1;
        return index;
    }
    // Outputs the next ready entry and frees it at once; its picture order, or -1 when nothing
    // was output. *pResult gets GetNextReadySurface's answer.
    int64_t Output(bool draining, VXR_RESULT* pResult = nullptr) {
        int32_t index = -1;
        const VXR_RESULT r = GetNextReadySurface(draining, &index);
        if (pResult) *pResult = r;
        if (index < 0) return -1;
        const int64_t order = Entry(index).pictureOrder;
        SetSurfaceStatus(index, VXR_DECODE_SURFACE_FREE);
        return order;
    }
    // Outputs the next ready entry and releases it as the application does; its picture order,
    // or -1 when nothing was output.
    int64_t OutputAndRelease(bool draining) {
        int32_t index = -1;
        GetNextReadySurface(draining, &index);
        if (index < 0) return -1;
        const int64_t order = Entry(index).pictureOrder;
        ReleaseOutput(index);
        return order;
    }
};

typedef vxr::VXRInterfacePtr_T<TestEngine> EnginePtr;

inline EnginePtr MakeEngine(int32_t codec, int32_t poolSize, int32_t bufferMode = 0) {
    EnginePtr e(new TestEngine);
    e->SetBufferMode(bufferMode);
    e->InitDecoder(codec, 64, 48, 0, 0, poolSize);
    e->ResetSurfaces();
    return e;
}

// A zeroed record of type T on the heap.
template <class T>
std::unique_ptr<T> NewRecord() {
    return std::unique_ptr<T>(new T());
}

}  // namespace vxr::test
