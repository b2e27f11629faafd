// The DirectX layer for MPEG-2, MPEG-4 part 2, VC-1, WMV3, H.265 and the host-transform ids:
// the parameter block filled from each codec's parsed-picture record, and the buffer loading.
#include <dxva.h>

#include <cstring>

#include "decodeenginedx.h"
#include "mjpeg/mjpegparseddata.h"
#include "mpeg2/mpeg2parseddata.h"
#include "mpeg4/mpeg4parseddata.h"
#include "vc1/vc1parseddata.h"
#include "vxr/check.h"

using namespace vxr;

namespace {

// Scope name passed to every VXR_CHECK_RETURN_MSG in this file, so each refusal or load failure is
// reported under the engine's class name.
constexpr wchar_t kScope[] = L"VXRDecodeEngineImplDX";

// The H.265 record: bitstream, its length, picture parameters and matrices.
constexpr size_t kH265LengthOffset = 8000000;
// Byte offsets inside the H.265 record: the bitstream area fills bytes 0 to 7,999,999, then comes
// its 4-byte length, then the 240-byte picture parameters (8,000,004 to 8,000,243), then the
// 992-byte matrices, which end exactly at kH265RecordBytes, 8,001,236.
constexpr size_t kH265ParamsOffset = 8000004;
constexpr size_t kH265QmatrixOffset = 8000244;
// Upper bound for the record's length word; a larger value would describe bytes past the bitstream
// area.
constexpr uint32_t kH265BitstreamBytes = 8000000;

// Writes the low 16 bits of v in host byte order through memcpy, so the target needs no alignment;
// higher bits are dropped, e.g. 70000 is written as 4464.
void Put16(uint8_t* p, int32_t v) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
}

// A byte of a VC-1 record by its offset from the record's start.
uint8_t RecordByte(const VXRVC1ParsedData* r, size_t offset) { return reinterpret_cast<const uint8_t*>(r)[offset]; }

}  // namespace

// ---- MPEG-2 -------------------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineImplDX::PrepareMPEG2(const void* pPicture, size_t size, int32_t index) {
    (void)index;
    // The size is checked before the cast below, so no field of a shorter record is ever read.
    VXR_CHECK_RETURN_MSG(size >= sizeof(MPEG2ParsedData), kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - MPEG-2 record of %I64u bytes", static_cast<unsigned long long>(size));
    const MPEG2ParsedData* r = static_cast<const MPEG2ParsedData*>(pPicture);
    // A negative or oversized length is refused here, before it is stored as an unsigned word and
    // later multiplied by 8 for the slice.
    VXR_CHECK_RETURN_MSG(r->BitstreamSize >= 0 && static_cast<uint32_t>(r->BitstreamSize) <= MPEG2_MAX_BITSTREAM_SIZE,
                         kScope, VXR_INVALID_ARG, L"PrepareParsedData() - BitstreamSize %d out of range",
                         r->BitstreamSize);
    // Only 1, 2 and 3 are accepted; 3 is taken as a frame picture below, 1 and 2 as the two field
    // structures.
    VXR_CHECK_RETURN_MSG(r->PictureStructure >= 1 && r->PictureStructure <= 3, kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - picture_structure %d out of range", r->PictureStructure);
    // The picture parameters carry neither the chroma format nor an MPEG-1 flag: a driver
    // would decode such a picture as 4:2:0 MPEG-2, wrongly, so a record that says so is refused.
    VXR_CHECK_RETURN_MSG(r->ChromaFormat <= 1, kScope, VXR_NOT_SUPPORTED,
                         L"PrepareParsedData() - chroma_format %d: only 4:2:0 is decoded", r->ChromaFormat);
    // When the chroma check above leaves chroma_format at 1, the record must also carry the MPEG-2
    // flag; a chroma_format of 0 passes without this test.
    VXR_CHECK_RETURN_MSG(r->ChromaFormat == 0 || r->MPEG2Flag != 0, kScope, VXR_NOT_SUPPORTED,
                         L"PrepareParsedData() - MPEG-1 picture: only MPEG-2 is decoded");
    // The bitstream address stays in a member, because the block's address word holds 0;
    // PrepareMPEG2DecodeBuffers loads from m_pBitstream with the length stored in the next line.
    m_pBitstream = r->Bitstream;
    PutWord(vxrblock::kBitstreamLength, static_cast<uint32_t>(r->BitstreamSize));

    const bool frame = r->PictureStructure == 3;
    DXVA_PictureParameters* pp = reinterpret_cast<DXVA_PictureParameters*>(At(vxrblock::kMPEG2PicParams));
    // Width is rounded up to whole 16-pixel macroblocks, e.g. 720 gives (735 >> 4) - 1 = 44.
    pp->wPicWidthInMBminus1 = static_cast<WORD>(((r->Width + 15) >> 4) - 1);
    // A field holds half the rows, so its height is rounded up to 32 pixels: a height of 480 gives
    // 29 as a frame ((495 >> 4) - 1) and 14 as a field ((511 >> 5) - 1).
    pp->wPicHeightInMBminus1 = static_cast<WORD>(frame ? ((r->Height + 15) >> 4) - 1 : ((r->Height + 31) >> 5) - 1);
    pp->bMacroblockWidthMinus1 = 15;
    pp->bMacroblockHeightMinus1 = 15;
    pp->bBlockWidthMinus1 = 7;
    pp->bBlockHeightMinus1 = 7;
    pp->bBPPminus1 = 7;
    pp->bPicStructure = static_cast<BYTE>(r->PictureStructure);
    // The second field of a pair: its view already holds one field of the picture.
    const ViewRecord& view = CurrentView();
    // Frames never set the flag; a field sets it when exactly one of the two field structures has
    // been seen in the current view.
    pp->bSecondField = (!frame && view.seen[VXR_STRUCTURE_TOP_FIELD] != view.seen[VXR_STRUCTURE_BOTTOM_FIELD]) ? 1 : 0;
    // Coding type 1 marks an intra picture and 3 one with backward prediction; any other value
    // leaves both flags 0.
    pp->bPicIntra = r->PictureCodingType == 1 ? 1 : 0;
    pp->bPicBackwardPrediction = r->PictureCodingType == 3 ? 1 : 0;
    pp->wBitstreamFcodes = r->FCodes;
    pp->wBitstreamPCEelements = r->PCEElements;

    DXVA_SliceInfo* slice = reinterpret_cast<DXVA_SliceInfo*>(At(vxrblock::kMPEG2Slices));
    // One slice entry covers the whole bitstream, counted in bits, e.g. 10,000 bytes give 80,000.
    slice->dwSliceBitsInBuffer = static_cast<DWORD>(r->BitstreamSize) * 8;
    // The slice-control length records exactly one DXVA_SliceInfo, the size
    // PrepareMPEG2DecodeBuffers later loads.
    PutWord(vxrblock::kMPEG2SliceLength, sizeof(DXVA_SliceInfo));

    // The intra and non-intra matrices go with every picture: a driver told nothing new keeps
    // the matrices it has, also after a sequence header went back to the defaults.
    DXVA_QmatrixData* qm = reinterpret_cast<DXVA_QmatrixData*>(At(vxrblock::kMPEG2Qmatrix));
    // Matrices 0 and 1 are always sent; 2 and 3 only when the record's LoadQuantMatrix flag is
    // set, otherwise their bNewQmatrix entry is not written here.
    for (int k = 0; k < 4; ++k) {
        if (k >= 2 && !r->LoadQuantMatrix[k]) continue;
        qm->bNewQmatrix[k] = 1;
        for (int i = 0; i < 64; ++i) qm->Qmatrix[k][i] = r->QuantMatrix[k][i];
    }
    return VXR_OK;
}

// Loads the four MPEG-2 buffers in a fixed order (picture parameters, inverse quantisation, slice
// control, bitstream); the first load that fails returns LoadFailure() and skips the rest.
VXR_RESULT VXRDecodeEngineImplDX::PrepareMPEG2DecodeBuffers() {
    // The descriptors are cleared first so that no entry left from the previous picture is
    // submitted with this one.
    ClearDescriptors();
    VXR_CHECK_RETURN_MSG(
        LoadBuffer(At(vxrblock::kMPEG2PicParams), sizeof(DXVA_PictureParameters), DXVA2_PictureParametersBufferType),
        kScope, LoadFailure(), L"ERROR: Could not load picture parameters buffer");
    // The submission count goes up as soon as the picture parameters are loaded, so a later buffer
    // that fails still leaves the picture counted.
    m_submitCount++;
    VXR_CHECK_RETURN_MSG(
        LoadBuffer(At(vxrblock::kMPEG2Qmatrix), sizeof(DXVA_QmatrixData), DXVA2_InverseQuantizationMatrixBufferType),
        kScope, LoadFailure(), L"ERROR: Could not load inverse quantization buffer");
    VXR_CHECK_RETURN_MSG(
        LoadBuffer(At(vxrblock::kMPEG2Slices), Word(vxrblock::kMPEG2SliceLength), DXVA2_SliceControlBufferType), kScope,
        LoadFailure(), L"ERROR: Could not load slice control buffer");
    // The bitstream comes from m_pBitstream, not from the block, with the byte length stored at
    // kBitstreamLength.
    VXR_CHECK_RETURN_MSG(LoadBuffer(m_pBitstream, Word(vxrblock::kBitstreamLength), DXVA2_BitStreamDateBufferType),
                         kScope, LoadFailure(), L"ERROR: Could not load bitstream buffer");
    return VXR_OK;
}

// Host-transform MPEG-2: picture parameters, macroblock control and residual data from the input.
VXR_RESULT VXRDecodeEngineImplDX::PrepareMPEG2IDCTDecodeBuffers() {
    // Clears the descriptors before any load, as every Prepare*DecodeBuffers here does.
    ClearDescriptors();
    // Only a buffer-mode-1 input names the buffers; without them there is nothing to load.
    VXR_CHECK_RETURN_MSG(m_pIDCTBuffers[0] != nullptr && LoadBuffer(m_pIDCTBuffers[0], sizeof(DXVA_PictureParameters),
                                                                    DXVA2_PictureParametersBufferType),
                         kScope, LoadFailure(), L"ERROR: Could not load picture parameters buffer");
    // The intra flag is read from the caller's picture parameters buffer, which the check above
    // has proved non-null and loaded.
    const DXVA_PictureParameters* pp = reinterpret_cast<const DXVA_PictureParameters*>(m_pIDCTBuffers[0]);
    // The code takes a macroblock's control entry as 16 bytes in an intra picture and 32
    // otherwise; this sets the divisor for the count below.
    const uint32_t perMacroblock = pp->bPicIntra ? 16 : 32;
    VXR_CHECK_RETURN_MSG(LoadBuffer(m_pIDCTBuffers[1], m_IDCTLengths[1], DXVA2_MacroBlockControlBufferType), kScope,
                         LoadFailure(), L"ERROR: Could not load macroblock control buffer");
    // The macroblock count goes into the descriptor at index m_bufferCount - 1, only when that
    // slot holds one, e.g. 21,600 control bytes of an intra picture give 1350 macroblocks.
    if (m_pBufferDescs[m_bufferCount - 1] != nullptr) {
        m_pBufferDescs[m_bufferCount - 1]->NumMBsInBuffer = m_IDCTLengths[1] / perMacroblock;
    }
    // Residual data follows the macroblock control; the descriptor count written above is not
    // changed by this load.
    VXR_CHECK_RETURN_MSG(LoadBuffer(m_pIDCTBuffers[2], m_IDCTLengths[2], DXVA2_ResidualDifferenceBufferType), kScope,
                         LoadFailure(), L"ERROR: Could not load residual difference buffer");
    // Here the count is raised only after all three buffers loaded.
    m_submitCount++;
    return VXR_OK;
}

// Host-transform WMV9: no input layout fills its four buffers, so the picture parameters are
// missing and nothing is loaded.
VXR_RESULT VXRDecodeEngineImplDX::PrepareWMV9IDCTDecodeBuffers() {
    // Same pattern as the MPEG-2 host-transform path, but the picture parameters are loaded with
    // m_IDCTLengths[0] rather than a fixed size.
    ClearDescriptors();
    VXR_CHECK_RETURN_MSG(m_pIDCTBuffers[0] != nullptr &&
                             LoadBuffer(m_pIDCTBuffers[0], m_IDCTLengths[0], DXVA2_PictureParametersBufferType),
                         kScope, LoadFailure(), L"ERROR: Could not load picture parameters buffer");
    // Read only after the null check and load above succeed, since the short-circuit returns first
    // on a null buffer.
    const DXVA_PictureParameters* pp = reinterpret_cast<const DXVA_PictureParameters*>(m_pIDCTBuffers[0]);
    const uint32_t perMacroblock = pp->bPicIntra ? 16 : 32;
    // types[k - 1] pairs input buffers 1 to 3 with macroblock control, residual difference and
    // deblocking control.
    const int32_t types[3] = {DXVA2_MacroBlockControlBufferType, DXVA2_ResidualDifferenceBufferType,
                              DXVA2_DeblockingControlBufferType};
    for (int k = 1; k < 4; ++k) {
        VXR_CHECK_RETURN_MSG(LoadBuffer(m_pIDCTBuffers[k], m_IDCTLengths[k], types[k - 1]), kScope, LoadFailure(),
                             L"ERROR: Could not load bitstream buffer");
        // The macroblock count is set only after buffer 1, the macroblock control, has loaded.
        if (k == 1 && m_pBufferDescs[m_bufferCount - 1] != nullptr) {
            m_pBufferDescs[m_bufferCount - 1]->NumMBsInBuffer = m_IDCTLengths[1] / perMacroblock;
        }
    }
    // Counted once, after all four buffers loaded.
    m_submitCount++;
    return VXR_OK;
}

// ---- MJPEG ------------------------------------------------------------------------------------

namespace {

// The coding process of each start-of-frame marker, 0xC0 to 0xCF (C4, C8 and CC are no frames).
constexpr const wchar_t* kJPEGProcesses[16] = {L"baseline",
                                               L"extended Huffman",
                                               L"progressive Huffman",
                                               L"lossless Huffman",
                                               L"",
                                               L"differential sequential",
                                               L"differential progressive",
                                               L"differential lossless",
                                               L"",
                                               L"extended arithmetic",
                                               L"progressive arithmetic",
                                               L"lossless arithmetic",
                                               L"",
                                               L"differential arithmetic sequential",
                                               L"differential arithmetic progressive",
                                               L"differential arithmetic lossless"};

}  // namespace

// Writes nothing into the block; the call only accepts or refuses the record, returning VXR_OK
// when the frame passes the check below.
VXR_RESULT VXRDecodeEngineImplDX::PrepareMJPEG(const void* pPicture, size_t size) {
    // The block keeps only its codec word; the record is read for the display order.
    VXR_CHECK_RETURN_MSG(size >= sizeof(MJPEGParsedData), kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - MJPEG record of %I64u bytes", static_cast<unsigned long long>(size));
    const MJPEGParsedData* r = static_cast<const MJPEGParsedData*>(pPicture);
    // The picture parameters carry only the size; the driver reads the rest from the whole
    // image it is handed and decodes 8-bit Huffman-coded sequential 4:2:0 and 4:2:2 images into
    // NV12. Any other is refused rather than decoded wrongly.
    const MJPEGFrameCoding& c = r->Coding;
    // Gates the table lookup in the message: kJPEGProcesses is indexed by c.Marker - 0xC0 only for
    // markers 0xC0 to 0xCF, which keeps the index within 0 to 15.
    const bool frame = c.Marker >= 0xC0 && c.Marker <= 0xCF;
    // Likewise guards the index into kMJPEGSamplingNames, so an unknown sampling value prints a
    // fixed text instead of reading past the array.
    const bool sampled = c.Sampling < sizeof(kMJPEGSamplingNames) / sizeof(kMJPEGSamplingNames[0]);
    // Only markers 0xC0 and 0xC1, 8-bit precision, one of the two named samplings and a positive
    // size pass; width or height 0 is refused as unsupported.
    VXR_CHECK_RETURN_MSG((c.Marker == 0xC0 || c.Marker == 0xC1) && c.Precision == 8 &&
                             (c.Sampling == MJPEG_SAMPLING_420 || c.Sampling == MJPEG_SAMPLING_422) && r->Width > 0 &&
                             r->Height > 0,
                         kScope, VXR_NOT_SUPPORTED,
                         L"PrepareParsedData() - MJPEG %s frame (marker 0x%02X), %d-bit, %s, %dx%d: only 8-bit "
                         L"baseline or extended 4:2:0 or 4:2:2 is decoded",
                         frame ? kJPEGProcesses[c.Marker - 0xC0] : L"no", c.Marker, c.Precision,
                         sampled ? kMJPEGSamplingNames[c.Sampling] : L"unknown sampling", r->Width, r->Height);
    return VXR_OK;
}

// ---- MPEG-4 part 2 --------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineImplDX::PrepareMPEG4(const void* pPicture, size_t size) {
    // As for MPEG-2, the record size is checked before any field is read.
    VXR_CHECK_RETURN_MSG(size >= sizeof(MPEG4ParsedData), kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - MPEG-4 record of %I64u bytes", static_cast<unsigned long long>(size));
    const MPEG4ParsedData* r = static_cast<const MPEG4ParsedData*>(pPicture);
    // Bounds the length that PutWord stores below and that the bitstream load later uses.
    VXR_CHECK_RETURN_MSG(r->BitstreamSize >= 0 && static_cast<uint32_t>(r->BitstreamSize) <= MPEG4_MAX_BITSTREAM_SIZE,
                         kScope, VXR_INVALID_ARG, L"PrepareParsedData() - BitstreamSize %d out of range",
                         r->BitstreamSize);
    // The picture parameters are built from the VOL header; the VOP header is used only for the
    // picture type at the end.
    const MPEG4VolHeader& vol = r->VolHeader;
    // Neither decoder profile decodes sprites or global motion compensation: without them an
    // S-VOP and every picture predicted from it would come out wrong.
    VXR_CHECK_RETURN_MSG(vol.sprite_enable == 0, kScope, VXR_NOT_SUPPORTED,
                         L"PrepareParsedData() - sprite_enable %d (%s): sprites and global motion compensation are "
                         L"not decoded",
                         vol.sprite_enable, vol.sprite_enable == 2 ? L"GMC" : L"static sprite");
    // p is the 256-byte picture-parameter area at block offset 12; the writes below use fixed byte
    // offsets in it and leave bytes 0 to 20 as they are.
    uint8_t* p = At(vxrblock::kMPEG4PicParams);
    // Single-byte fields are truncated to their low 8 bits by the casts.
    p[21] = static_cast<uint8_t>(vol.video_object_layer_verid);
    p[22] = static_cast<uint8_t>(vol.video_object_layer_shape);
    Put16(p + 23, vol.video_object_layer_width);
    Put16(p + 25, vol.video_object_layer_height);
    Put16(p + 27, vol.vop_time_increment_resolution);
    int32_t layerWord;
    // The 32-bit word at byte 24 of the record is copied out with memcpy, so alignment does not
    // matter; only its low bit is used, as flag 13.
    std::memcpy(&layerWord, reinterpret_cast<const uint8_t*>(r) + 24, sizeof(layerWord));
    // Each entry's position is its bit number in the flags word; entry 0 is a constant 0, so bit 0
    // is never set.
    const int32_t flagSources[16] = {0,
                                     vol.obmc_disable,
                                     vol.interlaced,
                                     vol.load_intra_quant_mat,
                                     vol.load_nonintra_quant_mat,
                                     vol.quarter_sample,
                                     vol.complexity_estimation_disable,
                                     vol.resync_marker_disable,
                                     vol.data_partitioned,
                                     vol.reversible_vlc,
                                     vol.newpred_enable,
                                     vol.reduced_resolution_vop_enable,
                                     vol.scalability,
                                     layerWord,
                                     vol.fixed_vop_rate,
                                     vol.newpred_segment_type};
    uint32_t flags = 0;
    // Only bit 0 of each source counts, e.g. interlaced 1 and quarter_sample 1 set bits 2 and 5,
    // giving 0x24.
    for (int bit = 0; bit < 16; ++bit) flags |= static_cast<uint32_t>(flagSources[bit] & 1) << bit;
    // The 32-bit flags go to bytes 29 to 32 by memcpy, since p + 29 is unaligned.
    std::memcpy(p + 29, &flags, 4);
    p[33] = static_cast<uint8_t>(vol.quant_type);
    // Both 64-byte matrices are copied only for a nonzero quant_type; with 0, bytes 34 to 161 are
    // not written here.
    if (p[33] != 0) {
        std::memcpy(p + 34, vol.intra_quant_mat, 64);
        std::memcpy(p + 98, vol.nonintra_quant_mat, 64);
    }
    // The check above has already refused any nonzero sprite_enable, so this byte is always 0
    // here.
    p[162] = static_cast<uint8_t>(vol.sprite_enable);
    Put16(p + 163, vol.sprite_width);
    Put16(p + 165, vol.sprite_height);
    Put16(p + 167, vol.sprite_left_coordinate);
    Put16(p + 169, vol.sprite_top_coordinate);
    p[171] = static_cast<uint8_t>(vol.no_of_sprite_warping_points);
    p[172] = static_cast<uint8_t>(vol.sprite_warping_accuracy);
    p[173] = static_cast<uint8_t>(vol.sprite_brightness_change);
    p[174] = static_cast<uint8_t>(vol.low_latency_sprite_enable);

    // Pointer and length are stored for PrepareMPEG4DecodeBuffers, as for the other codecs.
    m_pBitstream = r->Bitstream;
    PutWord(vxrblock::kBitstreamLength, static_cast<uint32_t>(r->BitstreamSize));
    const int32_t type = r->VopHeader.vop_coding_type;
    // A coding type outside 0 to 2 returns VXR_NOT_IMPLEMENTED, after the block and bitstream have
    // already been filled.
    if (type < 0 || type > 2) return VXR_NOT_IMPLEMENTED;
    // Types 0, 1 and 2 become picture types 1, 2 and 3.
    m_pictureType = type + 1;
    return VXR_OK;
}

// Two buffers only: the 256-byte picture parameters, which carry the matrices themselves, then the
// bitstream.
VXR_RESULT VXRDecodeEngineImplDX::PrepareMPEG4DecodeBuffers() {
    ClearDescriptors();
    VXR_CHECK_RETURN_MSG(
        LoadBuffer(At(vxrblock::kMPEG4PicParams), vxrblock::kMPEG4PicParamsSize, DXVA2_PictureParametersBufferType),
        kScope, LoadFailure(), L"ERROR: Could not load picture parameters buffer");
    VXR_CHECK_RETURN_MSG(LoadBuffer(m_pBitstream, Word(vxrblock::kBitstreamLength), DXVA2_BitStreamDateBufferType),
                         kScope, LoadFailure(), L"ERROR: Could not load bitstream buffer");
    m_submitCount++;
    return VXR_OK;
}

// ---- VC-1 and WMV3 --------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineImplDX::PrepareVC1(int32_t codec, const void* pPicture, size_t size, int32_t index) {
    // Checks the record size before reading any VC-1 field.
    VXR_CHECK_RETURN_MSG(size >= sizeof(VXRVC1ParsedData), kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - VC-1 record of %I64u bytes", static_cast<unsigned long long>(size));
    const VXRVC1ParsedData* r = static_cast<const VXRVC1ParsedData*>(pPicture);
    // Caps the slice loop below at kVC1MaxSlices entries; a negative count is refused.
    VXR_CHECK_RETURN_MSG(r->SliceCount >= 0 && r->SliceCount <= vxrblock::kVC1MaxSlices, kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - SliceCount %d out of range", r->SliceCount);
    VXR_CHECK_RETURN_MSG(r->BitstreamSize >= 0 && static_cast<uint32_t>(r->BitstreamSize) <= VC1_MAX_BITSTREAM_SIZE,
                         kScope, VXR_INVALID_ARG, L"PrepareParsedData() - BitstreamSize %d out of range",
                         r->BitstreamSize);
    const VC1PictureBlock& pic = r->PictureBlock;
    // SecondField indexes the two-entry PictureType array below, so only 0 and 1 pass.
    VXR_CHECK_RETURN_MSG(pic.SecondField == 0 || pic.SecondField == 1, kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - field index %d out of range", pic.SecondField);
    const bool wmv3 = codec == VXR_CODEC_WMV3;
    m_pBitstream = r->Bitstream;
    PutWord(vxrblock::kBitstreamLength, static_cast<uint32_t>(r->BitstreamSize));

    // The type of the field being decoded is chosen by SecondField.
    int32_t type = pic.PictureType[pic.SecondField];
    // With BI mapped to 2, such a picture later gets bPicBackwardPrediction set and bPicIntra
    // cleared.
    if (type == 3) type = 2;  // BI as B
    const VC1SequenceSimpleMain& sm = r->SequenceBlock.sm;
    const VC1SequenceAdvanced& adv = r->SequenceBlock.adv;
    // Byte 245 of the record is read raw; both overlap bits below are set only when it differs
    // from 1.
    const uint8_t pictureByte = RecordByte(r, 245);

    DXVA_SliceInfo* slices = reinterpret_cast<DXVA_SliceInfo*>(At(vxrblock::kVC1Slices));
    // Every slice entry gets the whole bitstream's bit count; with SliceCount 0 no entry is
    // written and the slice length stored below is 0.
    for (int32_t s = 0; s < r->SliceCount; ++s) {
        slices[s].dwSliceBitsInBuffer = static_cast<DWORD>(r->BitstreamSize) * 8;
        if (wmv3) {
            // WMV_WIDTH and WMV_HEIGHT are used as macroblock counts (see the minus-1 sizes
            // below), so a slice spans the whole picture, e.g. 45 by 30 gives 1350.
            slices[s].wNumberMBsInSlice = static_cast<WORD>(sm.WMV_WIDTH * sm.WMV_HEIGHT);
            slices[s].wQuantizerScaleCode = pic.PQUANT;
        }
    }
    // The slice-control length is SliceCount entries, the size PrepareVC1DecodeBuffers loads.
    PutWord(vxrblock::kVC1SliceLength, static_cast<uint32_t>(r->SliceCount) * sizeof(DXVA_SliceInfo));

    DXVA_PictureParameters* pp = reinterpret_cast<DXVA_PictureParameters*>(At(vxrblock::kVC1PicParams));
    // 0xFFFF is written as the index where a reference is absent; here for the backward reference
    // in both profiles.
    pp->wBackwardRefPictureIndex = 0xFFFF;
    pp->bMacroblockWidthMinus1 = 15;
    pp->bMacroblockHeightMinus1 = 15;
    pp->bBlockWidthMinus1 = 7;
    pp->bBlockHeightMinus1 = 7;
    pp->bBPPminus1 = 7;
    // FCM 0 and 1 are frames (structure 3); other values are fields, whose structure depends on
    // field order.
    if (pic.FCM == 0 || pic.FCM == 1) {
        pp->bPicStructure = 3;
    } else {
        const bool tff = (pic.TFF & 1) != 0;
        // Top field (1) for the first field of a top-field-first pair or the second of a
        // bottom-first pair, else bottom (2); e.g. TFF 1 with SecondField 1 gives 2.
        pp->bPicStructure = ((tff && pic.SecondField == 0) || (!tff && pic.SecondField == 1)) ? 1 : 2;
    }
    pp->bSecondField = static_cast<BYTE>(pic.SecondField);
    pp->bPicIntra = type == 0 ? 1 : 0;
    pp->bPicBackwardPrediction = type == 2 ? 1 : 0;
    pp->bChromaFormat = 1;
    pp->wBitstreamFcodes = 32;
    if (wmv3) {
        // The surface index passed in is used as both the decoded and deblocked picture.
        pp->wDecodedPictureIndex = static_cast<WORD>(index);
        pp->wDeblockedPictureIndex = static_cast<WORD>(index);
        // The previous picture is the forward reference.
        pp->wForwardRefPictureIndex = type == 0 ? 0xFFFF : static_cast<WORD>(m_currentSurface);
        pp->wPicWidthInMBminus1 = static_cast<WORD>(sm.WMV_WIDTH - 1);
        pp->wPicHeightInMBminus1 = static_cast<WORD>(sm.WMV_HEIGHT - 1);
        pp->bBidirectionalAveragingMode = 0x80;
        pp->bMVprecisionAndChromaRelation = 0x0D;
        pp->bPicScanMethod = 1;
        pp->bRcontrol = 1;
        // Bit packing: loop filter bit 5, fast UV motion bit 4, extended MV bit 3, DQUANT bits 1
        // and 2, variable transform bit 0; e.g. loop filter 1 and DQUANT 2 give 36.
        pp->bPicSpatialResid8 =
            static_cast<BYTE>((sm.WMV_LOOPFILTER & 1) * 32 + (sm.WMV_FASTUVMC & 1) * 16 + (sm.WMV_EXTENDED_MV & 1) * 8 +
                              (sm.WMV_DQUANT & 3) * 2 + (sm.WMV_VSTRANSFORM & 1));
        // The low two bits of record byte 186 go into the top two bits.
        pp->bPicOverflowBlocks = static_cast<BYTE>((RecordByte(r, 186) & 3) * 64);
        pp->bPicExtrapolation = 1;
        // Overlap (64) depends on the byte read at 245, range reduction (32) is left out for
        // PROFILE 2, and the loop filter adds 2.
        pp->bPicDeblocked =
            static_cast<BYTE>(((sm.WMV_OVERLAP & 1) && pictureByte != 1 ? 64 : 0) +
                              (sm.PROFILE != 2 && (sm.WMV_RANGE_RED & 1) ? 32 : 0) + (sm.WMV_LOOPFILTER & 1) * 2);
        // Bit 2 is set for every picture type except 2, which includes BI after its mapping.
        pp->bPicDeblockConfined = static_cast<BYTE>((sm.WMV_FINTERPFLAG & 1) * 8 + (type != 2 ? 4 : 0));
        pp->bReservedBits = 5;
    } else {
        pp->wForwardRefPictureIndex = 0xFFFF;
        // The record holds the largest coded size in pixels; the decoder counts macroblocks.
        pp->wPicWidthInMBminus1 = static_cast<WORD>((adv.MAX_CODED_WIDTH + 15) / 16 - 1);
        pp->wPicHeightInMBminus1 = static_cast<WORD>((adv.MAX_CODED_HEIGHT + 15) / 16 - 1);
        pp->bBidirectionalAveragingMode = 0x88;
        pp->bPicSpatialResid8 = static_cast<BYTE>(
            (adv.PANSCAN_FLAG & 1) * 128 + (adv.REFDIST_FLAG & 1) * 64 + (adv.LOOPFILTER & 1) * 32 +
            (adv.FASTUVMC & 1) * 16 + (adv.EXTENDED_MV & 1) * 8 + (adv.DQUANT & 3) * 2 + (adv.VSTRANSFORM & 1));
        // The two QUANTIZER bits go into the top two bits, as record byte 186 does for WMV3.
        pp->bPicOverflowBlocks = static_cast<BYTE>((adv.QUANTIZER & 3) * 64);
        pp->bPicDeblocked =
            static_cast<BYTE>(((adv.OVERLAP & 1) && pictureByte != 1 ? 64 : 0) + 4 + (adv.LOOPFILTER & 1) * 2);
        // Record bytes 24 and 25 are read raw and supply bits 2 and 1; the remaining bits come
        // from named sequence fields.
        pp->bPicDeblockConfined =
            static_cast<BYTE>((adv.POSTPROCFLAG & 1) * 128 + (adv.PULLDOWN & 1) * 64 + (adv.INTERLACE & 1) * 32 +
                              (adv.TFCNTRFLAG & 1) * 16 + (adv.FINTERPFLAG & 1) * 8 + (RecordByte(r, 24) & 1) * 4 +
                              (RecordByte(r, 25) & 1) * 2 + (adv.EXTENDED_DMV & 1));
        // Range mapping, a nibble per component: its flag (bit 3) and its 3-bit value, which the
        // record keeps in bytes of their own.
        const auto rangeMap = [](uint8_t flag, uint8_t value) { return (flag & 1) ? 8 + (value & 7) : 0; };
        // Luma range map in the high nibble, chroma in the low: luma flag 1 with value 5 gives 13,
        // chroma off gives 0, so 0xD0.
        pp->bPicOBMC = static_cast<BYTE>(rangeMap(adv.RANGE_MAPY_FLAG, adv.RANGE_MAPY) * 16 +
                                         rangeMap(adv.RANGE_MAPUV_FLAG, adv.RANGE_MAPUV));
    }
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDX::PrepareVC1DecodeBuffers() {
    ClearDescriptors();
    VXR_CHECK_RETURN_MSG(
        LoadBuffer(At(vxrblock::kVC1PicParams), sizeof(DXVA_PictureParameters), DXVA2_PictureParametersBufferType),
        kScope, LoadFailure(), L"ERROR: Could not load picture parameters buffer");
    VXR_CHECK_RETURN_MSG(
        LoadBuffer(At(vxrblock::kVC1Slices), Word(vxrblock::kVC1SliceLength), DXVA2_SliceControlBufferType), kScope,
        LoadFailure(), L"ERROR: Could not load slice control buffer");
    VXR_CHECK_RETURN_MSG(LoadBuffer(m_pBitstream, Word(vxrblock::kBitstreamLength), DXVA2_BitStreamDateBufferType),
                         kScope, LoadFailure(), L"ERROR: Could not load bitstream buffer");
    m_submitCount++;
    return VXR_OK;
}

// ---- H.265 -------------------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineImplDX::PrepareH265(const void* pPicture, size_t size) {
    // The whole fixed-layout record must be present, since the reads below go up to its last byte.
    VXR_CHECK_RETURN_MSG(size >= kH265RecordBytes, kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - H.265 record of %I64u bytes", static_cast<unsigned long long>(size));
    const uint8_t* r = static_cast<const uint8_t*>(pPicture);
    uint32_t length;
    // memcpy reads the length without alignment needs.
    std::memcpy(&length, r + kH265LengthOffset, 4);
    VXR_CHECK_RETURN_MSG(length <= kH265BitstreamBytes, kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - bitstream length %u out of range", length);
    // m_pBitstream keeps the record's start, which is where the bitstream area begins;
    // PrepareH265DecodeBuffers loads the bitstream from there.
    m_pBitstream = r;
    PutWord(vxrblock::kBitstreamLength, length);
    // Parameters and matrices are copied whole into the block, so the record's copies are not read
    // again.
    std::memcpy(At(vxrblock::kH265PicParams), r + kH265ParamsOffset, vxrblock::kH265PicParamsSize);
    std::memcpy(At(vxrblock::kH265Qmatrix), r + kH265QmatrixOffset, vxrblock::kH265QmatrixSize);
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDX::PrepareH265DecodeBuffers() {
    ClearDescriptors();
    // Just before loading, the picture-order value overwrites the last 4 bytes of the 240-byte
    // parameters (block offset 248), replacing what was copied from the record.
    PutWord(vxrblock::kH265PicParams + vxrblock::kH265PicParamsSize - 4, static_cast<uint32_t>(m_pictureOrder));
    VXR_CHECK_RETURN_MSG(
        LoadBuffer(At(vxrblock::kH265PicParams), vxrblock::kH265PicParamsSize, DXVA2_PictureParametersBufferType),
        kScope, LoadFailure(), L"ERROR: Could not load picture parameters buffer");
    // The matrix buffer is loaded with its full 992 bytes for every picture.
    VXR_CHECK_RETURN_MSG(
        LoadBuffer(At(vxrblock::kH265Qmatrix), vxrblock::kH265QmatrixSize, DXVA2_InverseQuantizationMatrixBufferType),
        kScope, LoadFailure(), L"ERROR: Could not load inverse quantization buffer");
    VXR_CHECK_RETURN_MSG(LoadBuffer(m_pBitstream, Word(vxrblock::kBitstreamLength), DXVA2_BitStreamDateBufferType),
                         kScope, LoadFailure(), L"ERROR: Could not load bitstream buffer");
    // Counted only after all three buffers loaded.
    m_submitCount++;
    return VXR_OK;
}
