// The DirectX layer of the decode engines: fills the per-picture DXVA parameter block from the
// stream parser's parsed-picture records (buffer mode 0) or from inputs that already hold the
// DXVA buffers (buffer mode 1), and hands its pieces to the back end's decoder one compressed
// buffer at a time. The Direct3D 11 and DXVA2 back ends derive from it.
//
// The block keeps its exported layout ("DXVAParsedData", 121,904 bytes). Its address words
// (the bitstream, the multiview extension, the host-transform buffers) hold 0: an address does
// not fit 32 bits here, and one exported would point into a record already released. The
// addresses live in pointer-sized members instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../decodeengine.h"

// The fields of a compressed-buffer descriptor both back ends share (the prefix of the DXVA2 and
// of the Direct3D 11 descriptor, 48 bytes on a 64-bit machine).
struct VXRDecodeBufferDesc {
    uint32_t BufferType;
    uint32_t BufferIndex;
    uint32_t DataOffset;
    uint32_t DataSize;
    uint32_t FirstMBaddress;
    uint32_t NumMBsInBuffer;
    uint32_t Width;
    uint32_t Height;
    uint32_t Stride;
    uint32_t ReservedBits;
    void* pPrivate;
};
static_assert(sizeof(VXRDecodeBufferDesc) == 40 + sizeof(void*), "descriptor prefix layout");
static_assert(offsetof(VXRDecodeBufferDesc, DataSize) == 12, "descriptor prefix layout");
static_assert(offsetof(VXRDecodeBufferDesc, NumMBsInBuffer) == 20, "descriptor prefix layout");

// The parameter block and its offsets.
namespace vxrblock {
constexpr size_t kSize = 121904;
constexpr size_t kCodec = 0;
constexpr size_t kBitstreamLength = 4;
constexpr size_t kBitstreamAddress = 8;
// H.264 and multiview
constexpr size_t kH264PicParams = 12;
constexpr size_t kH264Qmatrix = 1052;
constexpr size_t kH264SliceFormat = 1276;
constexpr size_t kH264ShortSlices = 1277;
constexpr size_t kH264LongSlices = 2657;
constexpr size_t kH264SliceAreaEnd = 121889;
constexpr size_t kH264SliceLength = 121892;
constexpr size_t kH264PicStructPresent = 121896;  // multiview: extension address (0 here)
constexpr size_t kH264PicStruct = 121900;         // multiview: extension length
// MPEG-2
constexpr size_t kMPEG2PicParams = 12;
constexpr size_t kMPEG2Qmatrix = 56;
constexpr size_t kMPEG2Slices = 572;
constexpr size_t kMPEG2SliceLength = 4424;
// MPEG-2 with the inverse transform on the host
constexpr size_t kIDCTAddresses = 12;
constexpr size_t kIDCTMacroblockLength = 24;
constexpr size_t kIDCTResidualLength = 28;
// MPEG-4 part 2
constexpr size_t kMPEG4PicParams = 12;
constexpr size_t kMPEG4PicParamsSize = 256;
// VC-1 and WMV3
constexpr size_t kVC1PicParams = 12;
constexpr size_t kVC1Slices = 56;
constexpr size_t kVC1SliceLength = 276;
constexpr int32_t kVC1MaxSlices = 10;
// H.265
constexpr size_t kH265PicParams = 12;
constexpr size_t kH265PicParamsSize = 240;
constexpr size_t kH265Qmatrix = 252;
constexpr size_t kH265QmatrixSize = 992;
}  // namespace vxrblock

// The H.265 record the engine reads (in both buffer modes): bitstream, its length, picture
// parameters, matrices.
constexpr size_t kH265RecordBytes = 8001236;

// Bytes of the multiview extension sent with each multiview picture.
constexpr uint32_t kMVCExtensionBytes = 140;

// The display-driver version of the adapter maker's driver: 0 when the query ran (all four 0
// when no driver of the maker was found), 1 when the display-device list cannot be opened.
int32_t QueryDisplayDriverVersion(int* pMajor, int* pMinor, int* pBuild, int* pRevision);

class VXRDecodeEngineImplDX : public VXRDecodeEngineImpl {
public:
    explicit VXRDecodeEngineImplDX(vxr::VXRContext* pContext);
    ~VXRDecodeEngineImplDX() override;

    VXR_RESULT InitDecoder(int32_t codec, int32_t width, int32_t height, int32_t allocWidth, int32_t allocHeight,
                           int32_t poolSize) override;
    VXR_RESULT ReinitDecoder(int32_t width, int32_t height) override;
    VXR_RESULT PrepareParsedData(int32_t codec, void* pPicture, size_t size, int32_t index) override;
    VXR_RESULT PrepareH264DecodeBuffers() override;
    VXR_RESULT PrepareH265DecodeBuffers() override;
    VXR_RESULT PrepareVC1DecodeBuffers() override;
    VXR_RESULT PrepareMPEG2DecodeBuffers() override;
    VXR_RESULT PrepareMPEG2IDCTDecodeBuffers() override;
    VXR_RESULT PrepareMPEG4DecodeBuffers() override;
    VXR_RESULT PrepareWMV9IDCTDecodeBuffers() override;
    VXR_RESULT PrepareH264MVCDecodeBuffers() override;

    // The parameter block of the current picture.
    virtual const void* GetParameterBlock() { return m_block; }
    // Copies the block into a host buffer set as "DXVAParsedData" on the output of entry index.
    virtual VXR_RESULT Process(int32_t index) = 0;
    // Copies size bytes into the decoder's compressed buffer of DXVA buffer type type for the
    // picture being decoded; false when the buffer cannot be had, is too small or given back.
    virtual bool LoadCompressedBufferFromMemory(const void* pData, uint32_t size, int32_t type) = 0;

protected:
    // Terminates the engine when it leaves scope unless marked done: a back end's set-up that fails
    // (also for want of memory) takes down what it set up, so that the next set-up starts again
    // instead of finding a half-made pool already initialised.
    struct SetUpGuard {
        VXRDecodeEngineImplDX* engine;
        bool done;
        ~SetUpGuard() {
            if (!done) engine->Terminate();
        }
    };
    // The picture-order state and the reference list start afresh (set-up and new picture size).
    void ResetPictureOrder();
    // Loads one buffer; on success the next descriptor gets its type and size.
    bool LoadBuffer(const void* pData, uint32_t size, int32_t type);
    // The answer for a buffer LoadBuffer could not load: VXR_OUT_OF_MEMORY when the platform ran
    // out of memory for it, else VXR_FAIL.
    VXR_RESULT LoadFailure() const { return m_loadOutOfMemory ? VXR_OUT_OF_MEMORY : VXR_FAIL; }
    // Set by LoadCompressedBufferFromMemory when the platform answered out of memory.
    bool m_loadOutOfMemory = false;
    void ClearDescriptors();
    VXR_RESULT LoadH264Buffers();

    VXR_RESULT CheckModeOneInput(int32_t codec, const uint8_t* pInput, size_t size);
    VXR_RESULT PrepareModeOne(int32_t codec, const uint8_t* pInput);
    VXR_RESULT PrepareH264(int32_t codec, void* pPicture, size_t size, int32_t index);
    VXR_RESULT PrepareMPEG2(const void* pPicture, size_t size, int32_t index);
    VXR_RESULT PrepareMPEG4(const void* pPicture, size_t size);
    VXR_RESULT PrepareVC1(int32_t codec, const void* pPicture, size_t size, int32_t index);
    VXR_RESULT PrepareH265(const void* pPicture, size_t size);
    VXR_RESULT PrepareMJPEG(const void* pPicture, size_t size);

    // Zeroes the block for the next picture, writing only where the last one can have written.
    void ClearBlock();
    void PutWord(size_t offset, uint32_t value);
    uint32_t Word(size_t offset) const;
    uint8_t* At(size_t offset) { return m_block + offset; }

    bool m_initialized = false;
    VXRDecodeBufferDesc* m_pBufferDescs[10] = {};
    int32_t m_bufferCount = 10;
    bool m_bLongSliceFormat = false;
    alignas(8) uint8_t m_block[vxrblock::kSize];

    // Addresses the block cannot hold.
    const uint8_t* m_pBitstream = nullptr;
    const uint8_t* m_pMVCExtension = nullptr;
    const uint8_t* m_pIDCTBuffers[4] = {};  // picture parameters, macroblock control, residual, deblocking
    uint32_t m_IDCTLengths[4] = {};

private:
    VXRDecodeEngineImplDX(const VXRDecodeEngineImplDX&) = delete;
    VXRDecodeEngineImplDX& operator=(const VXRDecodeEngineImplDX&) = delete;
};
