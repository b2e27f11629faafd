#include "testbackend.h"

#include <cstring>
#include <new>

using namespace vxr;

namespace vxr::test {

// Null whenever no live engine exists, because the destructor clears it.
HostEngine* BackEnd::lastEngine = nullptr;
int BackEnd::enginesMade = 0;
bool BackEnd::enginesAvailable = true;
bool BackEnd::keepPictureBuffers = true;
bool BackEnd::mvcFallback = false;
// Left empty after Reset, so TestProbe reports -1 for every query.
std::function<int32_t(int32_t, int32_t, int32_t)> BackEnd::support;

void BackEnd::Reset() {
    lastEngine = nullptr;
    enginesMade = 0;
    enginesAvailable = true;
    support = nullptr;
    mvcFallback = false;
}

HostEngine::HostEngine(VXRContext* pContext) : VXRDecodeEngineImplDX(pContext) {
    // Points each of the ten descriptor pointers at storage owned by the engine itself.
    for (int i = 0; i < 10; ++i) m_pBufferDescs[i] = &m_descs[i];
}

HostEngine::~HostEngine() {
    // Clears the pointer only when it still names this engine, so tests never reach a destroyed
    // engine.
    if (BackEnd::lastEngine == this) BackEnd::lastEngine = nullptr;
}

VXR_RESULT HostEngine::InitDecoder(int32_t codec, int32_t width, int32_t height, int32_t allocWidth,
                                   int32_t allocHeight, int32_t poolSize) {
    initCalls++;
    lastPoolSize = poolSize;
    const VXR_RESULT result =
        VXRDecodeEngineImplDX::InitDecoder(codec, width, height, allocWidth, allocHeight, poolSize);
    m_mvcFallback = BackEnd::mvcFallback;
    // One slot per pool surface, with -1 meaning no serial yet; a pool size of zero or less gives
    // empty arrays, and ValidIndex then governs the slot accesses below.
    m_serial.assign(static_cast<size_t>(poolSize > 0 ? poolSize : 0), -1);
    m_processed.assign(m_serial.size(), false);
    m_native.assign(m_serial.size(), nullptr);
    return result;
}

VXR_RESULT HostEngine::ReinitDecoder(int32_t width, int32_t height) {
    reinitCalls++;
    return VXRDecodeEngineImplDX::ReinitDecoder(width, height);
}

bool HostEngine::LoadCompressedBufferFromMemory(const void* pData, uint32_t size, int32_t type) {
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    // Each call appends a type byte and then the payload: a type of 2 with bytes 7 and 8 adds 2,
    // 7, 8, and a null pointer adds only the type byte.
    m_current.push_back(static_cast<uint8_t>(type));
    if (p != nullptr) m_current.insert(m_current.end(), p, p + size);
    return true;
}

VXR_RESULT HostEngine::Process(int32_t index) {
    if (!ValidIndex(index)) return VXR_INVALID_ARG;
    // Marks the slot so that its next GetSurfaceToRender attaches the parameter block once.
    m_processed[static_cast<size_t>(index)] = true;
    return VXR_OK;
}

VXR_RESULT HostEngine::Terminate() {
    terminateCalls++;
    return VXR_OK;
}

VXR_RESULT HostEngine::PrepareMJPEGDecodeBuffers() { return VXR_OK; }

VXR_RESULT HostEngine::BeginDecodeFrame(int32_t index) {
    if (!ValidIndex(index)) return VXR_INVALID_ARG;
    // A second field goes into the entry of its first: it keeps the first field's serial.
    if (m_serial[static_cast<size_t>(index)] < 0 || m_surfaces[static_cast<size_t>(index)].status == 0) {
        m_serial[static_cast<size_t>(index)] = serials;
    }
    // The counter advances on every begin, including second fields, so it also counts the decodes
    // that began.
    serials++;
    // Starts the byte collection for this picture, which EndDecodeFrame files.
    m_current.clear();
    return VXR_OK;
}

VXR_RESULT HostEngine::DecodeFrame() { return VXR_OK; }

VXR_RESULT HostEngine::EndDecodeFrame() {
    m_decodeCount++;
    if (BackEnd::keepPictureBuffers) pictureBuffers.push_back(m_current);
    return VXR_OK;
}

VXR_RESULT HostEngine::GetSurfaceToRender(int32_t index, VXRData** ppData, bool /*copy*/) {
    if (!ValidIndex(index) || ppData == nullptr) return VXR_INVALID_ARG;
    VXRSurface* pSurface = nullptr;
    const VXR_RESULT result = m_pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, m_width, m_height, &pSurface);
    if (result != VXR_OK) return result;
    uint8_t* pLuma = static_cast<uint8_t*>(pSurface->GetPlaneAt(0)->GetNative());
    pLuma[0] = static_cast<uint8_t>(m_serial[static_cast<size_t>(index)] % 256);
    // Serial 300 is written as 44 and 1, which Serial in the tests reads back as 300.
    pLuma[1] = static_cast<uint8_t>(m_serial[static_cast<size_t>(index)] / 256 % 256);
    pSurface->SetFrameType(GetSurfaceFrameType(index));
    if (m_processed[static_cast<size_t>(index)]) {
        VXRInterfacePtr_T<VXRBuffer> pBlock;
        if (m_pContext->AllocBuffer(VXR_MEMORY_HOST, vxrblock::kSize, &pBlock) == VXR_OK) {
            std::memcpy(pBlock->GetNative(), m_block, vxrblock::kSize);
            pSurface->SetProperty(L"DXVAParsedData", VXRVariant(static_cast<VXRInterface*>(pBlock.GetPtr())));
        }
        // Resetting the flag keeps the block off later outputs of the same slot until Process runs
        // again.
        m_processed[static_cast<size_t>(index)] = false;
    }
    {
        // The same lock OnSurfaceMemoryRelease takes guards m_native.
        VXRLock lock(&m_sect, VXR_INFINITE);
        m_native[static_cast<size_t>(index)] = pSurface->GetPlaneAt(0)->GetNative();
    }
    // Watching the surface lets its release reach OnSurfaceMemoryRelease and free the slot.
    pSurface->AddObserver(this);
    *ppData = pSurface;
    return VXR_OK;
}

VXR_RESULT HostEngine::ClearSurface(int32_t) { return VXR_OK; }

void HostEngine::OnSurfaceMemoryRelease(void* pNative) {
    VXRLock lock(&m_sect, VXR_INFINITE);
    // Matches the released memory to its slot by native pointer; a pointer that matches no slot is
    // ignored.
    for (size_t i = 0; i < m_native.size(); ++i) {
        if (m_native[i] == pNative) {
            m_native[i] = nullptr;
            SetSurfaceStatus(static_cast<int32_t>(i), VXR_DECODE_SURFACE_FREE);
            return;
        }
    }
}

namespace {

class TestProbe : public VXRDecodeCapsProbe {
public:
    VXR_RESULT SetContext(VXRContext*) override { return VXR_OK; }
    VXR_RESULT GetCodecSupport(int32_t codec, int32_t width, int32_t height, VXR_SURFACE_FORMAT,
                               int32_t* pState) override {
        if (pState == nullptr) return VXR_INVALID_ARG;
        *pState = BackEnd::support ? BackEnd::support(codec, width, height) : -1;
        return VXR_OK;
    }
};

}  // namespace

}  // namespace vxr::test

VXRDecodeEngine* VXRCreateDecodeEngine(VXRDecodeBackEnd, VXRContext* pContext) {
    if (!vxr::test::BackEnd::enginesAvailable) return nullptr;
    vxr::test::HostEngine* pEngine = new vxr::test::HostEngine(pContext);
    // The engine is handed out with a reference already acquired.
    pEngine->Acquire();
    vxr::test::BackEnd::lastEngine = pEngine;
    vxr::test::BackEnd::enginesMade++;
    return pEngine;
}

// Each call returns a new probe that answers through BackEnd::support.
VXRDecodeCapsProbe* VXRCreateDecodeCapsProbe(VXRDecodeBackEnd) { return new vxr::test::TestProbe; }
