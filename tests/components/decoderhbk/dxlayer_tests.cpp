// The DirectX layer beyond the stream tests: set-up, VC-1 and WMV3 parameters, MPEG-4 in both
// layouts, inputs of ready-made buffers, the multiview extension, the host-transform ids, and
// the refusal of inputs whose sizes and counts do not fit.
#include <gtest/gtest.h>

#include <dxva.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "support/tracecapture.h"
#include "h264/h264records.h"
#include "mjpeg/mjpegparseddata.h"
#include "mpeg2/mpeg2parseddata.h"
#include "mpeg4/mpeg4parseddata.h"
#include "testengine.h"
#include "vc1/vc1parseddata.h"

using namespace vxr::test;

namespace {

// Trace scope in which each refusal test expects exactly one error per refused call.
constexpr wchar_t kScopeDX[] = L"VXRDecodeEngineImplDX";

// A buffer-mode-1 input: the 516-byte header with the lengths, then that many bytes per buffer.
std::vector<uint8_t> ModeOneInput(const std::vector<uint32_t>& lengths, size_t extra = 0) {
    // Slot k of the header, at byte 4 * (k + 1), takes lengths[k]; bytes 0 to 3 stay zero, and
    // bytes 4 to 515 leave room for 128 lengths. For {44, 32, 64} the input is 516 + 140 = 656
    // bytes, with the buffers starting at 516, 560 and 592.
    size_t total = 516 + extra;
    for (uint32_t l : lengths) total += l;
    std::vector<uint8_t> in(total, 0);
    for (size_t k = 0; k < lengths.size(); ++k) std::memcpy(in.data() + 4 * (k + 1), &lengths[k], 4);
    // The filler i * 7, truncated to a byte, differs from each neighbour by 7, so a copy taken
    // from the wrong offset fails the byte comparisons. Any extra bytes after the buffers get
    // filler too.
    for (size_t i = 516; i < total; ++i) in[i] = static_cast<uint8_t>(i * 7);
    return in;
}

}  // namespace

// ---- set-up -------------------------------------------------------------------------------

TEST(DecodeEngineDXSetup, AllocationHeightRounding) {
    struct Case {
        int32_t height, allocHeight, expected;
        VXR_RESULT result;
    };
    // The expected heights fit rounding the larger of height and allocHeight up to a multiple of
    // 32: 1080 gives 1088, an asked 1090 gives 1120 (35 × 32), and 1088 stays. Sizes near
    // INT32_MAX are refused.
    const Case cases[] = {{1080, 0, 1088, VXR_OK},
                          {1080, 1090, 1120, VXR_OK},
                          {1088, 0, 1088, VXR_OK},
                          {64, INT32_MAX - 10, 0, VXR_INVALID_RESOLUTION},
                          {INT32_MAX, 0, 0, VXR_INVALID_RESOLUTION}};
    for (const Case& c : cases) {
        // A fresh trace and engine for each case, so the error count and the warning check see
        // only this case.
        vxr::test::TraceCapture trace;
        EnginePtr e(new TestEngine);
        EXPECT_EQ(c.result, e->InitDecoder(1, 64, c.height, 0, c.allocHeight, 4)) << c.height << "/" << c.allocHeight;
        if (c.result == VXR_OK) {
            EXPECT_EQ(c.expected, e->AllocHeight());
        } else {
            // The refusal traces exactly one error.
            EXPECT_EQ(1u, trace.Errors(kScopeDX));
            // Nothing was set up: a later call initialises.
            EXPECT_EQ(VXR_OK, e->InitDecoder(1, 64, 48, 0, 0, 4));
            EXPECT_EQ(0u, trace.Count(L"Already Initialized"));
        }
    }
}

TEST(DecodeEngineDXSetup, SecondInitWarnsAndReinitNeedsInit) {
    vxr::test::TraceCapture trace;
    EnginePtr e(new TestEngine);
    // Reinit before Init is expected to report success and only trace that nothing is initialised.
    EXPECT_EQ(VXR_OK, e->ReinitDecoder(64, 48));
    EXPECT_EQ(1u, trace.Count(L"ReinitDecoder() Not Initialized"));
    EXPECT_EQ(VXR_OK, e->InitDecoder(1, 64, 48, 0, 0, 4));
    // The second Init, with another height and count, changes nothing beyond the warning, as the
    // allocation height checked below shows.
    EXPECT_EQ(VXR_OK, e->InitDecoder(1, 64, 1080, 0, 0, 8));
    EXPECT_EQ(1u, trace.Count(L"Init() - WARRNING: Already Initialized"));
    EXPECT_EQ(64, e->AllocHeight());  // the first call's 48 rows, rounded up
}

// ---- H.264 odds and ends ---------------------------------------------------------------------

TEST(DecodeEngineDXH264, ProfileAndLevelByte) {
    struct Case {
        uint32_t profile, level;
        int expected;
    };
    // Each expected byte equals a two-bit profile code times 64 plus level_idc: 0xA9 = 2 × 64 +
    // 41, 0x1E = 30, 0x73 = 64 + 51, 0xE8 = 3 × 64 + 40.
    const Case cases[] = {{100, 41, 0xA9}, {66, 30, 0x1E}, {77, 51, 0x73}, {118, 40, 0xE8}};
    // One engine and one record serve all cases; only the two SPS fields change between them.
    EnginePtr e = MakeEngine(5, 4);
    std::unique_ptr<H264ParsedData> r = NewRecord<H264ParsedData>();
    // Set in every H.264 record here; the BadRecord cases show that 0, a value that is not a power
    // of two, or 131072 is refused.
    r->MaxFrameNum = 16;
    for (const Case& c : cases) {
        r->Sps.profile_idc = c.profile;
        r->Sps.level_idc = c.level;
        // PrepareParsedData alone fills the block, so no decode is needed to read Reserved8BitsA.
        ASSERT_EQ(VXR_OK, e->PrepareParsedData(5, r.get(), sizeof(H264ParsedData), 0));
        EXPECT_EQ(c.expected, e->BlockAt<DXVA_PicParams_H264>(vxrblock::kH264PicParams).Reserved8BitsA) << c.profile;
    }
}

// Pictures beyond 8-bit 4:2:0 with a transform cannot be described by the picture parameters: the
// record is refused with the reason and nothing is loaded; 4:0:0 and 8-bit 4:2:0 pass.
TEST(DecodeEngineDXH264, PicturesTheParametersCannotDescribeAreRefused) {
    struct Case {
        uint32_t lumaMinus8, chromaMinus8, chromaFormat;
        int32_t losslessSlice;  // the slice whose set has the lossless flag, -1 none
        const wchar_t* message;
    };
    // The first two cases pass. Each message names the failing value, with the bit depth being 8
    // plus the deeper of the two: 2 gives 10, and a chroma-only 1 gives 9.
    const Case cases[] = {
        {0, 0, 1, -1, nullptr},
        {0, 0, 0, -1, nullptr},
        {2, 2, 1, -1, L"bit depth 10: only 8-bit pictures are decoded"},
        {0, 1, 1, -1, L"bit depth 9: only 8-bit pictures are decoded"},
        {0, 0, 2, -1, L"chroma_format_idc 2: only 4:2:0 and 4:0:0 are decoded"},
        {0, 0, 3, -1, L"chroma_format_idc 3: only 4:2:0 and 4:0:0 are decoded"},
        {0, 0, 1, 1, L"qpprime_y_zero_transform_bypass_flag 1: lossless pictures are not decoded"},
    };
    std::unique_ptr<H264ParsedData> r = NewRecord<H264ParsedData>();
    r->MaxFrameNum = 16;
    // Two slices of 100 and 156 bytes cover the 256-byte bitstream exactly.
    r->BitstreamSize = 256;
    r->SliceCount = 2;
    r->Slices[0].Size = 100;
    r->Slices[1].Offset = 100;
    r->Slices[1].Size = 156;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.lumaMinus8 << "/" << c.chromaMinus8 << " " << c.chromaFormat << " " << c.losslessSlice);
        r->Sps.bit_depth_luma_minus8 = c.lumaMinus8;
        r->Sps.bit_depth_chroma_minus8 = c.chromaMinus8;
        r->Sps.chroma_format_idc = c.chromaFormat;
        // Only the slice named by losslessSlice gets the flag, so the last case shows that a
        // lossless second slice alone refuses the picture.
        for (int32_t s = 0; s < 2; ++s) r->Slices[s].qpprime_y_zero_transform_bypass_flag = s == c.losslessSlice;
        // A fresh engine and trace for each case, as a refused record must leave no loads behind.
        EnginePtr e = MakeEngine(5, 4);
        vxr::test::TraceCapture trace;
        if (c.message == nullptr) {
            EXPECT_GE(e->Decode(5, r.get(), sizeof(H264ParsedData)), 0);
            // Four loads: picture parameters, inverse quantisation, slice control and bitstream,
            // in the order the messages in FailedLoadNamesItsBuffer name them.
            EXPECT_EQ(4u, e->loads.size());
            EXPECT_EQ(0u, trace.Errors(kScopeDX));
        } else {
            EXPECT_EQ(VXR_NOT_SUPPORTED, e->PrepareParsedData(5, r.get(), sizeof(H264ParsedData), 0));
            EXPECT_TRUE(trace.Contains(c.message));
            // Decode of a refused record is expected to return -1 instead of a surface index.
            EXPECT_EQ(-1, e->Decode(5, r.get(), sizeof(H264ParsedData)));
            EXPECT_TRUE(e->loads.empty());
        }
    }
}

TEST(DecodeEngineDXH264, ThreeSlicesAndNoAddressInTheBlock) {
    EnginePtr e = MakeEngine(5, 4);
    std::unique_ptr<H264ParsedData> r = NewRecord<H264ParsedData>();
    r->MaxFrameNum = 16;
    r->BitstreamSize = 300;
    r->SliceCount = 3;
    // The offsets and sizes tile the 300-byte bitstream: 0 + 100, 100 + 120, 220 + 80.
    const int32_t spans[3][2] = {{0, 100}, {100, 120}, {220, 80}};
    for (int s = 0; s < 3; ++s) {
        r->Slices[s].Offset = spans[s][0];
        r->Slices[s].Size = spans[s][1];
    }
    r->pic_struct_present_flag = 1;
    r->pic_struct = 4;
    ASSERT_GE(e->Decode(5, r.get(), sizeof(H264ParsedData)), 0);
    // 30 bytes: three short slice-control records of 10 bytes each.
    EXPECT_EQ(30u, e->BlockWord(vxrblock::kH264SliceLength));
    // The address word stays 0, while the bitstream pointer is checked at the end.
    EXPECT_EQ(0u, e->BlockWord(vxrblock::kBitstreamAddress));
    // With pic_struct present, both fields pass into their block words.
    EXPECT_EQ(1u, e->BlockWord(vxrblock::kH264PicStructPresent));
    EXPECT_EQ(4u, e->BlockWord(vxrblock::kH264PicStruct));
    ASSERT_EQ(4u, e->loads.size());
    // loads[2] is the slice control and loads[3] the 300-byte bitstream.
    ASSERT_EQ(30u, e->loads[2].bytes.size());
    const DXVA_Slice_H264_Short* sc = reinterpret_cast<const DXVA_Slice_H264_Short*>(e->loads[2].bytes.data());
    for (int s = 0; s < 3; ++s) {
        // Unary plus reads each struct member as a plain value before it reaches EXPECT_EQ, which
        // takes its arguments by reference.
        EXPECT_EQ(static_cast<UINT>(spans[s][0]), +sc[s].BSNALunitDataLocation);
        EXPECT_EQ(static_cast<UINT>(spans[s][1]), +sc[s].SliceBytesInBuffer);
    }
    EXPECT_EQ(300u, e->loads[3].bytes.size());
    // Pointer equality: the engine must refer to the record's own bitstream, not to a copy.
    EXPECT_EQ(r->Bitstream, e->Bitstream());
}

// A picture of more slices than the record's table holds: the table's last entry spans the later
// slices, each behind its 4-byte start code, and every slice gets a slice-control record of its
// own as far as the block's slice area has room; beyond that the picture is refused. A later
// picture's block keeps nothing of the records.
TEST(DecodeEngineDXH264, SlicesBeyondTheTableEachGetARecord) {
    struct Case {
        size_t slices;
        VXR_RESULT result;
    };
    // The slice area from byte 1,277 to 121,889 holds 12,061 records of 10 bytes.
    const Case cases[] = {{138, VXR_OK}, {139, VXR_OK}, {510, VXR_OK}, {12061, VXR_OK}, {12062, VXR_NOT_SUPPORTED}};
    // A small one-slice record, prepared after each case on both the used engine and a fresh one
    // so their blocks can be compared.
    std::unique_ptr<H264ParsedData> one = NewRecord<H264ParsedData>();
    one->MaxFrameNum = 16;
    one->BitstreamSize = 256;
    one->SliceCount = 1;
    one->Slices[0].Size = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slices);
        std::unique_ptr<H264ParsedData> r = NewRecord<H264ParsedData>();
        r->MaxFrameNum = 16;
        // Each slice: its start code, a header byte, a payload with an emulation-prevention
        // byte and a single zero in it.
        std::vector<DXVA_Slice_H264_Short> expected;
        size_t length = 0;
        for (size_t k = 0; k < c.slices; ++k) {
            // The last byte, k | 1, is odd and so never zero; no zero byte stands right before the
            // next slice's start code.
            const std::vector<uint8_t> slice = {
                0, 0, 0, 1, 0x41, 0x9A, 0, 0, 3, 0, 0x80, 0, static_cast<uint8_t>(k | 1)};
            const size_t code = k == 0 ? 1 : 0;  // the first slice has a 3-byte start code
            // Every slice but the first copies all 13 bytes, and the first skips the leading zero:
            // 12 + 13 × (slices − 1) bytes in all, which is 1,793 for 138 slices.
            std::memcpy(r->Bitstream + length, slice.data() + code, slice.size() - code);
            expected.push_back(
                DXVA_Slice_H264_Short{static_cast<UINT>(length), static_cast<UINT>(slice.size() - code), 0});
            length += slice.size() - code;
        }
        // Rounds up to the next multiple of 256 strictly above the length: 1,793 gives 2,048, and
        // an exact 256 would give 512. The padding counts in the last slice's size.
        const size_t padded = (length / 256 + 1) * 256;
        expected.back().SliceBytesInBuffer += static_cast<UINT>(padded - length);
        r->BitstreamSize = static_cast<int32_t>(padded);
        // The table gets at most H264_MAX_SLICES entries, copied from the expected records.
        r->SliceCount = static_cast<int32_t>(std::min<size_t>(c.slices, H264_MAX_SLICES));
        for (int32_t s = 0; s < r->SliceCount; ++s) {
            r->Slices[s].Offset = static_cast<int32_t>(expected[static_cast<size_t>(s)].BSNALunitDataLocation);
            r->Slices[s].Size = static_cast<int32_t>(expected[static_cast<size_t>(s)].SliceBytesInBuffer);
        }
        // The last table entry is stretched to the end of the bitstream. When the slices outnumber
        // the table, it spans every later slice, while expected still holds one record per slice.
        r->Slices[r->SliceCount - 1].Size = r->BitstreamSize - r->Slices[r->SliceCount - 1].Offset;

        vxr::test::TraceCapture trace;
        EnginePtr e = MakeEngine(5, 4);
        ASSERT_EQ(c.result, e->PrepareParsedData(5, r.get(), sizeof(H264ParsedData), 0));
        if (c.result == VXR_OK) {
            ASSERT_EQ(VXR_OK, e->PrepareH264DecodeBuffers());
            ASSERT_EQ(4u, e->loads.size());
            // One 10-byte record per slice, the later ones recovered from the last table entry,
            // byte for byte as in expected.
            ASSERT_EQ(expected.size() * sizeof(DXVA_Slice_H264_Short), e->loads[2].bytes.size());
            EXPECT_EQ(0, std::memcmp(expected.data(), e->loads[2].bytes.data(), e->loads[2].bytes.size()));
        } else {
            // A count past the room fails with one error, and the buffers are never prepared.
            EXPECT_EQ(1u, trace.Errors(kScopeDX));
        }
        EnginePtr fresh = MakeEngine(5, 4);
        // This runs on e even after a refusal: the small record's block must match a fresh
        // engine's, so neither the many slice records nor a failed attempt linger.
        ASSERT_EQ(VXR_OK, e->PrepareParsedData(5, one.get(), sizeof(H264ParsedData), 0));
        ASSERT_EQ(VXR_OK, fresh->PrepareParsedData(5, one.get(), sizeof(H264ParsedData), 0));
        EXPECT_EQ(0, std::memcmp(fresh->Block(), e->Block(), vxrblock::kSize));
    }
}

// Multiview: the extension (the view block's first 140 bytes) goes as a fifth buffer unless the
// profile fell back; a failed extension upload fails the picture.
TEST(DecodeEngineDXH264, MultiviewExtension) {
    // A zeroed record large enough for the H.264 record followed by the view block.
    std::unique_ptr<uint8_t[]> record(new uint8_t[H264_MVC_RECORD_BYTES]());
    H264ParsedData* r = reinterpret_cast<H264ParsedData*>(record.get());
    r->MaxFrameNum = 16;
    r->Sps.num_ref_frames = 3;
    uint8_t* views = record.get() + sizeof(H264ParsedData);
    // Bytes 1 to 140 make every extension byte distinct before the base view id is cleared; the
    // fifth buffer is compared with these bytes after that write.
    for (int i = 0; i < 140; ++i) views[i] = static_cast<uint8_t>(i + 1);
    reinterpret_cast<H264MVCViewData*>(views)->Views[0].ViewId = 0;  // the base view: prepared after a fallback too
    struct Case {
        bool fallback;
        int failLoad;
        VXR_RESULT result;
        size_t loads;
        int32_t submitted;
    };
    // Without fallback, the extension is the fifth load and the picture is submitted. With
    // fallback, only the usual four loads happen. A failure at load index 4, the extension, fails
    // the picture before submission.
    const Case cases[] = {{false, -1, VXR_OK, 5, 1}, {true, -1, VXR_OK, 4, 1}, {false, 4, VXR_FAIL, 4, 0}};
    for (const Case& c : cases) {
        vxr::test::TraceCapture trace;
        // Codec 6 takes the multiview record, as the size switch in DecodeEngineDXBadRecord shows.
        EnginePtr e = MakeEngine(6, 4);
        e->SetFallback(c.fallback);
        e->failLoad = c.failLoad;
        ASSERT_EQ(VXR_OK, e->PrepareParsedData(6, record.get(), H264_MVC_RECORD_BYTES, 0));
        // For codec 6, the word at kH264PicStruct is expected to hold 140, the extension's size,
        // with the present flag 0.
        EXPECT_EQ(140u, e->BlockWord(vxrblock::kH264PicStruct));
        EXPECT_EQ(0u, e->BlockWord(vxrblock::kH264PicStructPresent));
        EXPECT_EQ(c.result, e->PrepareH264MVCDecodeBuffers());
        EXPECT_EQ(c.loads, e->loads.size());
        EXPECT_EQ(c.submitted, e->SubmitCount());
        if (c.loads == 5) {
            // The extension is loaded as type 1.
            EXPECT_EQ(1, e->loads[4].type);
            EXPECT_EQ(std::vector<uint8_t>(views, views + 140), e->loads[4].bytes);
        }
        if (c.result != VXR_OK) {
            EXPECT_EQ(1u, trace.Errors(kScopeDX));
        }
    }
}

TEST(DecodeEngineDXH264, FailedLoadNamesItsBuffer) {
    // Indexed by failLoad: a failure of the k-th load must produce the k-th message.
    const wchar_t* messages[4] = {
        L"ERROR: Could not load picture parameters buffer", L"ERROR: Could not load inverse quantization buffer",
        L"ERROR: Could not load slice control buffer", L"ERROR: Could not load bitstream buffer"};
    std::unique_ptr<H264ParsedData> r = NewRecord<H264ParsedData>();
    r->MaxFrameNum = 16;
    for (int k = 0; k < 4; ++k) {
        vxr::test::TraceCapture trace;
        EnginePtr e = MakeEngine(5, 4);
        // The load at this index fails, and every earlier load succeeds.
        e->failLoad = k;
        ASSERT_EQ(VXR_OK, e->PrepareParsedData(5, r.get(), sizeof(H264ParsedData), 0));
        EXPECT_EQ(VXR_FAIL, e->PrepareH264DecodeBuffers());
        EXPECT_EQ(1u, trace.Count(messages[k]));
        EXPECT_EQ(0, e->SubmitCount());
        // The descriptors of the buffers loaded before stay.
        for (int d = 0; d < k; ++d)
            EXPECT_EQ(static_cast<uint32_t>(e->loads[static_cast<size_t>(d)].type), e->descs[d].BufferType);
        // The failing buffer's descriptor stays empty: as unsigned values, BufferType and DataSize
        // can sum to 0 only if both are 0.
        EXPECT_EQ(0u, e->descs[k].BufferType + e->descs[k].DataSize);
    }
}

// ---- VC-1 and WMV3 ------------------------------------------------------------------------

TEST(DecodeEngineDXVC1, AdvancedProfileFieldPair) {
    // One record, decoded twice on one engine, first as the first field and then as the second.
    std::unique_ptr<VXRVC1ParsedData> r = NewRecord<VXRVC1ParsedData>();
    r->SliceCount = 1;
    r->BitstreamSize = 256;
    VC1SequenceAdvanced& s = r->SequenceBlock.adv;
    s.PROFILE = 2;
    s.MAX_CODED_WIDTH = 1920;
    s.MAX_CODED_HEIGHT = 1088;
    s.POSTPROCFLAG = 1;
    s.PULLDOWN = 1;
    s.INTERLACE = 1;
    s.FINTERPFLAG = 1;
    s.SEQ_RESERVED = 1;  // record byte 24
    s.PANSCAN_FLAG = 1;
    s.LOOPFILTER = 1;
    s.FASTUVMC = 1;
    s.DQUANT = 2;
    s.VSTRANSFORM = 1;
    s.OVERLAP = 1;
    s.QUANTIZER = 3;
    s.EXTENDED_DMV = 1;
    r->PictureBlock.FCM = 2;
    // With TFF 1, bPicStructure is expected to be 1 for the first field and 2 for the second.
    r->PictureBlock.TFF = 1;
    r->PictureBlock.PictureType[0] = 0;
    r->PictureBlock.PictureType[1] = 3;  // BI: as B
    // Codec 4 uses the advanced sequence block here, and codec 3 uses the simple/main block in the
    // WMV3 test.
    EnginePtr e = MakeEngine(4, 9);
    for (int32_t field = 0; field < 2; ++field) {
        r->PictureBlock.SecondField = field;
        e->loads.clear();
        const int32_t index = e->Decode(4, r.get(), sizeof(*r));
        ASSERT_GE(index, 0);
        ASSERT_EQ(3u, e->loads.size());
        EXPECT_EQ(22u, e->loads[1].bytes.size());
        EXPECT_EQ(256u, e->loads[2].bytes.size());
        const DXVA_PictureParameters& pp = *reinterpret_cast<const DXVA_PictureParameters*>(e->loads[0].bytes.data());
        // Both fields decode into surface 0, and neither reference index is set (0xFFFF).
        EXPECT_EQ(0, pp.wDecodedPictureIndex);
        EXPECT_EQ(0xFFFF, pp.wForwardRefPictureIndex);
        EXPECT_EQ(0xFFFF, pp.wBackwardRefPictureIndex);
        // Macroblocks minus one: 1920 / 16 − 1 = 119 and 1088 / 16 − 1 = 67.
        EXPECT_EQ(119, pp.wPicWidthInMBminus1);
        EXPECT_EQ(67, pp.wPicHeightInMBminus1);
        EXPECT_EQ(field == 0 ? 1 : 2, pp.bPicStructure);
        EXPECT_EQ(field, pp.bSecondField);
        // Picture type 0 makes field 0 intra; type 3 in field 1 turns on backward prediction
        // instead.
        EXPECT_EQ(field == 0 ? 1 : 0, pp.bPicIntra);
        EXPECT_EQ(field == 0 ? 0 : 1, pp.bPicBackwardPrediction);
        EXPECT_EQ(0x88, pp.bBidirectionalAveragingMode);
        EXPECT_EQ(1, pp.bChromaFormat);
        EXPECT_EQ(128 + 32 + 16 + 4 + 1, pp.bPicSpatialResid8);
        EXPECT_EQ(192, pp.bPicOverflowBlocks);
        EXPECT_EQ(64 + 4 + 2, pp.bPicDeblocked);
        EXPECT_EQ(128 + 64 + 32 + 8 + 4 + 1, pp.bPicDeblockConfined);
        EXPECT_EQ(32, pp.wBitstreamFcodes);
        // The slice size is in bits: 256 bytes × 8 = 2,048.
        EXPECT_EQ(static_cast<DWORD>(256 * 8),
                  reinterpret_cast<const DXVA_SliceInfo*>(e->loads[1].bytes.data())->dwSliceBitsInBuffer);
        if (field == 1) {
            // The surface becomes ready only after the second field, as the pair shares one entry.
            EXPECT_EQ(VXR_DECODE_SURFACE_READY, e->Entry(index).status);
        }
    }
}

// Range mapping: a nibble per component in bPicOBMC, flag in bit 3 and the value below it (luma
// in the high nibble).
TEST(DecodeEngineDXVC1, RangeMappingFlagsAndValues) {
    // Worked example: {1, 5, 1, 3} gives luma 8 | 5 = 0xD and chroma 8 | 3 = 0xB, so 0xDB. A flag
    // with value 0 still sets bit 3, as 0x80 and 0xF8 show.
    const struct {
        uint8_t yFlag, y, uvFlag, uv;
        int expected;
    } cases[] = {
        {0, 0, 0, 0, 0x00}, {1, 5, 1, 3, 0xDB}, {1, 0, 0, 0, 0x80}, {0, 0, 1, 7, 0x0F}, {1, 7, 1, 0, 0xF8},
    };
    std::unique_ptr<VXRVC1ParsedData> r = NewRecord<VXRVC1ParsedData>();
    r->SliceCount = 1;
    r->BitstreamSize = 128;
    r->SequenceBlock.adv.PROFILE = 2;
    r->SequenceBlock.adv.MAX_CODED_WIDTH = 64;
    r->SequenceBlock.adv.MAX_CODED_HEIGHT = 48;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.yFlag) << " " << int(c.y) << " " << int(c.uvFlag) << " " << int(c.uv));
        VC1SequenceAdvanced& s = r->SequenceBlock.adv;
        s.RANGE_MAPY_FLAG = c.yFlag;
        s.RANGE_MAPY = c.y;
        s.RANGE_MAPUV_FLAG = c.uvFlag;
        s.RANGE_MAPUV = c.uv;
        // A fresh engine for each case; only bPicOBMC of the first load is read.
        EnginePtr e = MakeEngine(4, 9);
        ASSERT_GE(e->Decode(4, r.get(), sizeof(*r)), 0);
        ASSERT_FALSE(e->loads.empty());
        EXPECT_EQ(c.expected, reinterpret_cast<const DXVA_PictureParameters*>(e->loads[0].bytes.data())->bPicOBMC);
    }
}

TEST(DecodeEngineDXVC1, Wmv3ForwardReferenceIsThePreviousPicture) {
    std::unique_ptr<VXRVC1ParsedData> r = NewRecord<VXRVC1ParsedData>();
    r->SliceCount = 1;
    r->BitstreamSize = 128;
    // Width and height are in macroblocks, 20 × 15, hence the expected 19, 14 and the 300
    // macroblocks in the slice.
    VC1SequenceSimpleMain& s = r->SequenceBlock.sm;
    s.PROFILE = 1;
    s.WMV_LOOPFILTER = 1;
    s.WMV_EXTENDED_MV = 1;
    s.WMV_DQUANT = 1;
    s.WMV_VSTRANSFORM = 1;
    s.WMV_OVERLAP = 1;
    s.WMV_RANGE_RED = 1;
    s.WMV_FINTERPFLAG = 1;
    s.WMV_WIDTH = 20;
    s.WMV_HEIGHT = 15;
    reinterpret_cast<uint8_t*>(r.get())[186] = 2;
    r->PictureBlock.PQUANT = 7;
    EnginePtr e = MakeEngine(3, 9);
    // Holds the surface of the previous picture, so each P picture's forward reference can be
    // checked against it.
    int32_t previous = -1;
    // One intra picture (type 0), then two P pictures (type 1): the first has no forward
    // reference, and each later one points at the picture just before it.
    for (int32_t type : {0, 1, 1}) {
        r->PictureBlock.PictureType[0] = type;
        e->loads.clear();
        const int32_t index = e->Decode(3, r.get(), sizeof(*r));
        ASSERT_GE(index, 0);
        const DXVA_PictureParameters& pp = *reinterpret_cast<const DXVA_PictureParameters*>(e->loads[0].bytes.data());
        // The decoded and deblocked pictures share the surface index that Decode returned.
        EXPECT_EQ(index, pp.wDecodedPictureIndex);
        EXPECT_EQ(index, pp.wDeblockedPictureIndex);
        EXPECT_EQ(type == 0 ? 0xFFFF : previous, pp.wForwardRefPictureIndex);
        EXPECT_EQ(0xFFFF, pp.wBackwardRefPictureIndex);
        EXPECT_EQ(19, pp.wPicWidthInMBminus1);
        EXPECT_EQ(14, pp.wPicHeightInMBminus1);
        EXPECT_EQ(3, pp.bPicStructure);
        EXPECT_EQ(0x80, pp.bBidirectionalAveragingMode);
        EXPECT_EQ(0x0D, pp.bMVprecisionAndChromaRelation);
        EXPECT_EQ(1, pp.bPicScanMethod);
        EXPECT_EQ(1, pp.bRcontrol);
        EXPECT_EQ(32 + 8 + 2 + 1, pp.bPicSpatialResid8);
        EXPECT_EQ(128, pp.bPicOverflowBlocks);
        EXPECT_EQ(1, pp.bPicExtrapolation);
        EXPECT_EQ(64 + 32 + 2, pp.bPicDeblocked);
        EXPECT_EQ(8 + 4, pp.bPicDeblockConfined);
        EXPECT_EQ(5, pp.bReservedBits);
        const DXVA_SliceInfo& slice = *reinterpret_cast<const DXVA_SliceInfo*>(e->loads[1].bytes.data());
        EXPECT_EQ(300, slice.wNumberMBsInSlice);
        // PQUANT passes through unchanged as the quantiser scale code.
        EXPECT_EQ(7, slice.wQuantizerScaleCode);
        previous = index;
    }
}

// ---- MPEG-4 part 2 -------------------------------------------------------------------------

TEST(DecodeEngineDXMPEG4, RecordLayout) {
    // Each field gets a value whose bytes can be told apart in the 256-byte parameter load.
    std::unique_ptr<MPEG4ParsedData> r = NewRecord<MPEG4ParsedData>();
    MPEG4VolHeader& v = r->VolHeader;
    v.video_object_layer_verid = 2;
    v.video_object_layer_shape = 0;
    v.video_object_layer_width = 0x1234;
    v.video_object_layer_height = 0x0567;
    v.vop_time_increment_resolution = 30000;
    v.interlaced = 1;
    v.quarter_sample = 1;
    v.fixed_vop_rate = 3;  // only the low bit counts
    v.quant_type = 1;
    v.load_intra_quant_mat = 1;
    // The intra matrix runs from 1 to 64 and the non-intra matrix from 100 to 163. Byte 97 holds
    // intra entry 63 (64) and byte 98 holds non-intra entry 0 (100), so one matrix ends where the
    // other starts.
    for (int i = 0; i < 64; ++i) {
        v.intra_quant_mat[i] = static_cast<uint8_t>(i + 1);
        v.nonintra_quant_mat[i] = static_cast<uint8_t>(100 + i);
    }
    v.sprite_width = 0x0102;  // sprite_enable 0: a record with sprites is refused, below
    v.no_of_sprite_warping_points = 3;
    r->VopHeader.vop_coding_type = 2;
    r->BitstreamSize = 40;
    EnginePtr e = MakeEngine(2, 9);
    const int32_t index = e->Decode(2, r.get(), sizeof(*r));
    ASSERT_GE(index, 0);
    ASSERT_EQ(2u, e->loads.size());
    const std::vector<uint8_t>& p = e->loads[0].bytes;
    ASSERT_EQ(256u, p.size());
    // Little-endian: 0x1234 lands as 0x34, 0x12 at bytes 23 and 24, 0x0567 as 0x67, 0x05 at 25 and
    // 26, and 30,000 = 0x7530 as 0x30, 0x75 at 27 and 28.
    EXPECT_EQ(2, p[21]);
    EXPECT_EQ(0x34, p[23]);
    EXPECT_EQ(0x12, p[24]);
    EXPECT_EQ(0x67, p[25]);
    EXPECT_EQ(0x05, p[26]);
    EXPECT_EQ(30000 & 0xFF, p[27]);
    EXPECT_EQ(30000 >> 8, p[28]);
    uint32_t flags;
    std::memcpy(&flags, p.data() + 29, 4);
    // Four flag bits come from the set fields; bit 2 is the interlaced bit, the same one
    // ReadyMadeBuffers writes at byte 29.
    EXPECT_EQ((1u << 2) | (1u << 3) | (1u << 5) | (1u << 14), flags);
    EXPECT_EQ(1, p[33]);
    EXPECT_EQ(1, p[34]);
    EXPECT_EQ(64, p[97]);
    EXPECT_EQ(100, p[98]);
    EXPECT_EQ(0, p[162]);
    EXPECT_EQ(0x02, p[163]);
    EXPECT_EQ(3, p[171]);
    // Every byte from 175 to the end of the 256 must be zero.
    for (size_t i = 175; i < 256; ++i) EXPECT_EQ(0, p[i]) << i;
    // The second load is the 40-byte bitstream, of type 6.
    EXPECT_EQ(6, e->loads[1].type);
    EXPECT_EQ(40u, e->loads[1].bytes.size());
    // vop_coding_type 2 becomes entry type 3, and the entry is a TFF frame.
    EXPECT_EQ(3, e->Entry(index).pictureType);
    EXPECT_EQ(VXR_STRUCTURE_FRAME_TFF, e->Entry(index).structure);

    // On the engine that just decoded: coding type 3 is refused as not implemented, while a
    // sprite_enable of 1 or 2 is refused as not supported.
    r->VopHeader.vop_coding_type = 3;
    EXPECT_EQ(VXR_NOT_IMPLEMENTED, e->PrepareParsedData(2, r.get(), sizeof(*r), 0));
    // Sprites and GMC are decoded by neither profile.
    for (int32_t sprites : {1, 2}) {
        v.sprite_enable = sprites;
        EXPECT_EQ(VXR_NOT_SUPPORTED, e->PrepareParsedData(2, r.get(), sizeof(*r), 0));
    }
}

// Ready-made buffers: the picture type comes from the first VOP behind a four-byte start code.
TEST(DecodeEngineDXMPEG4, ReadyMadeBuffers) {
    // The third argument 1 selects buffer mode 1, the input that ModeOneInput builds.
    EnginePtr e = MakeEngine(2, 9, 1);
    // After the four-byte start code and 0xB6, the top two bits of 0x80 give vop_coding_type 2
    // (0x80 >> 6), which maps to entry type 3 as in RecordLayout.
    const uint8_t vop[] = {0, 0, 0, 1, 0xB6, 0x80, 0x12};
    std::vector<uint8_t> in = ModeOneInput({256, sizeof(vop)});
    std::memcpy(in.data() + 516 + 256, vop, sizeof(vop));
    const uint32_t interlaced = 1u << 2;
    // Byte 29 of the 256-byte parameters carries the flags, with bit 2 as the interlaced bit, as
    // RecordLayout reads them.
    std::memcpy(in.data() + 516 + 29, &interlaced, 4);
    const int32_t index = e->Decode(2, in.data(), in.size());
    ASSERT_GE(index, 0);
    EXPECT_EQ(3, e->Entry(index).pictureType);
    EXPECT_EQ(VXR_STRUCTURE_FRAME_TFF, e->Entry(index).structure);
    ASSERT_EQ(2u, e->loads.size());
    // Both buffers are loaded exactly as handed over.
    EXPECT_EQ(std::vector<uint8_t>(in.begin() + 516, in.begin() + 516 + 256), e->loads[0].bytes);
    EXPECT_EQ(std::vector<uint8_t>(vop, vop + sizeof(vop)), e->loads[1].bytes);
}

// ---- buffer mode 1 --------------------------------------------------------------------------

TEST(DecodeEngineDXModeOne, H264LayoutOfThePartExample) {
    EnginePtr e = MakeEngine(5, 9, 1);
    // Offsets traced: parameters at 516, matrices at 516 + 1,040 = 1,556, slice control at 1,556 +
    // 224 = 1,780, and the bitstream at 1,780 + 20 = 1,800.
    std::vector<uint8_t> in = ModeOneInput({1040, 224, 20, 5000});
    ASSERT_EQ(VXR_OK, e->PrepareParsedData(5, in.data(), in.size(), 0));
    // The bitstream pointer points into the input itself, its length goes into the block, and its
    // address word stays 0.
    EXPECT_EQ(in.data() + 1800, e->Bitstream());
    EXPECT_EQ(5000u, e->BlockWord(vxrblock::kBitstreamLength));
    EXPECT_EQ(0u, e->BlockWord(vxrblock::kBitstreamAddress));
    EXPECT_EQ(20u, e->BlockWord(vxrblock::kH264SliceLength));
    EXPECT_EQ(0, std::memcmp(e->Block() + vxrblock::kH264PicParams, in.data() + 516, 1040));
    EXPECT_EQ(0, std::memcmp(e->Block() + vxrblock::kH264Qmatrix, in.data() + 1556, 224));
    EXPECT_EQ(0, std::memcmp(e->Block() + vxrblock::kH264ShortSlices, in.data() + 1780, 20));
}

// The block of a picture holds nothing of the one before: a long slice control, then a short one,
// then a failed input, each leaves the same block as on a fresh engine.
TEST(DecodeEngineDXModeOne, BlockKeepsNothingOfThePreviousPicture) {
    EnginePtr fresh = MakeEngine(5, 9, 1);
    EnginePtr e = MakeEngine(5, 9, 1);
    // 120,612 bytes of slice control fill the slice area exactly. The damaged input is cut one
    // byte short of what its lengths say.
    std::vector<uint8_t> longer = ModeOneInput({1040, 224, 120612, 100});
    std::vector<uint8_t> shorter = ModeOneInput({1040, 224, 20, 100});
    std::vector<uint8_t> damaged = ModeOneInput({1040, 224, 30, 100});
    damaged.resize(damaged.size() - 1);
    ASSERT_EQ(VXR_OK, e->PrepareParsedData(5, longer.data(), longer.size(), 0));
    ASSERT_EQ(VXR_OK, e->PrepareParsedData(5, shorter.data(), shorter.size(), 0));
    ASSERT_EQ(VXR_OK, fresh->PrepareParsedData(5, shorter.data(), shorter.size(), 0));
    // After a long input and then a short one, the block must match that of a fresh engine which
    // saw only the short one.
    EXPECT_EQ(0, std::memcmp(fresh->Block(), e->Block(), vxrblock::kSize));
    vxr::test::TraceCapture trace;
    ASSERT_EQ(VXR_OK, e->PrepareParsedData(5, longer.data(), longer.size(), 0));
    // A refused input after a full one leaves an all-zero block, except for codec id 5 at kCodec.
    ASSERT_EQ(VXR_INVALID_ARG, e->PrepareParsedData(5, damaged.data(), damaged.size(), 0));
    EXPECT_EQ(1u, trace.Errors(kScopeDX));
    std::vector<uint8_t> expected(vxrblock::kSize, 0);
    const uint32_t codec = 5;
    std::memcpy(expected.data() + vxrblock::kCodec, &codec, 4);
    EXPECT_EQ(0, std::memcmp(expected.data(), e->Block(), vxrblock::kSize));
}

// Lengths that do not fit the block's room or the input are refused before anything is copied.
struct Oversize {
    // Used as the suffix of the test name.
    const char* name;
    int32_t codec;
    // Buffer lengths for ModeOneInput, in that codec's order.
    std::vector<uint32_t> lengths;
    int shortBy;  // the input is this many bytes shorter than the lengths say
};

class DecodeEngineDXOversize : public ::testing::TestWithParam<Oversize> {};

// Each case must fail with exactly one error and leave no bitstream pointer into the refused
// input.
TEST_P(DecodeEngineDXOversize, Refused) {
    const Oversize& c = GetParam();
    vxr::test::TraceCapture trace;
    EnginePtr e = MakeEngine(c.codec, 9, 1);
    std::vector<uint8_t> in = ModeOneInput(c.lengths);
    in.resize(in.size() - static_cast<size_t>(c.shortBy));
    EXPECT_EQ(VXR_INVALID_ARG, e->PrepareParsedData(c.codec, in.data(), in.size(), 0));
    EXPECT_EQ(1u, trace.Errors(kScopeDX));
    EXPECT_EQ(nullptr, e->Bitstream());
}

// Most lengths are one past a length accepted in this file: 1,041 against 1,040, 225 against 224,
// 120,613 against the 120,612-byte slice area, 45 and 517 against MPEG-2's 44 and 516, and 257
// against MPEG-4's 256-byte parameters. NoHeader cuts the 516-byte header to 515 bytes, and
// H265RecordCut hands over nothing but the header.
INSTANTIATE_TEST_SUITE_P(Lengths, DecodeEngineDXOversize,
                         ::testing::Values(Oversize{"H264PictureParameters", 5, {1041, 224, 20, 100}, 0},
                                           Oversize{"H264Matrices", 5, {1040, 225, 20, 100}, 0},
                                           Oversize{"H264SliceControl", 5, {1040, 224, 120613, 100}, 0},
                                           Oversize{"H264BitstreamPastInput", 5, {1040, 224, 20, 100}, 1},
                                           Oversize{"MultiviewExtensionPastInput", 6, {1040, 224, 20, 100, 140}, 1},
                                           Oversize{"Mpeg2PictureParameters", 1, {45, 516, 22, 10}, 0},
                                           Oversize{"Mpeg2Matrices", 1, {44, 517, 22, 10}, 0},
                                           Oversize{"Mpeg2SliceControl", 1, {44, 516, 3853, 10}, 0},
                                           Oversize{"Vc1SliceControl", 4, {44, 221, 10}, 0},
                                           Oversize{"Wmv3BitstreamPastInput", 3, {44, 22, 10}, 1},
                                           Oversize{"Mpeg4PictureParameters", 2, {257, 10}, 0},
                                           Oversize{"IdctResidualPastInput", 1003, {44, 32, 64}, 1},
                                           Oversize{"NoHeader", 5, {}, 1}, Oversize{"H265RecordCut", 1002, {}, 0}),
                         [](const ::testing::TestParamInfo<Oversize>& i) { return std::string(i.param.name); });

// ---- parsed-picture records that do not fit ------------------------------------------------------

struct BadRecord {
    const char* name;
    int32_t codec;
    size_t size;  // bytes handed over (0: the record's own size)
    // Makes the otherwise valid record invalid; when null, a valid record of the wrong size is
    // handed over.
    std::function<void(uint8_t*)> spoil;
};

class DecodeEngineDXBadRecord : public ::testing::TestWithParam<BadRecord> {};

TEST_P(DecodeEngineDXBadRecord, Refused) {
    const BadRecord& c = GetParam();
    size_t full = 0;
    // The bytes each codec's record takes; the default, 8,001,236, is the size of the H.265 record
    // built in ThreeBuffersAndTheOrderInTheParameters.
    switch (c.codec) {
        case 1:
            full = sizeof(MPEG2ParsedData);
            break;
        case 2:
            full = sizeof(MPEG4ParsedData);
            break;
        case 3:
        case 4:
            full = sizeof(VXRVC1ParsedData);
            break;
        case 5:
            full = sizeof(H264ParsedData);
            break;
        case 6:
            full = H264_MVC_RECORD_BYTES;
            break;
        case 7:
            full = sizeof(MJPEGParsedData);
            break;
        default:
            full = 8001236;
            break;
    }
    std::unique_ptr<uint8_t[]> record(new uint8_t[full]());
    // These defaults make the untouched record valid, so only the spoil or the size is wrong.
    if (c.codec == 5 || c.codec == 6) reinterpret_cast<H264ParsedData*>(record.get())->MaxFrameNum = 16;
    if (c.codec == 1) reinterpret_cast<MPEG2ParsedData*>(record.get())->PictureStructure = 3;
    if (c.spoil) c.spoil(record.get());
    vxr::test::TraceCapture trace;
    EnginePtr e = MakeEngine(c.codec, 9);
    EXPECT_EQ(VXR_INVALID_ARG, e->PrepareParsedData(c.codec, record.get(), c.size ? c.size : full, 0));
    EXPECT_EQ(1u, trace.Errors(kScopeDX));
    // A refused record must not change the reference frames.
    EXPECT_TRUE(e->RefFrames().empty());
}

// Shorthand for the spoil lambdas below.
H264ParsedData* H(uint8_t* p) { return reinterpret_cast<H264ParsedData*>(p); }

// Each spoil is one step past a limit: 139 slices, a negative count, 8,000,001 bitstream bytes, a
// MaxFrameNum of 0, 48 (not a power of two) or 131,072 (2^17), and a frame_num of 16, equal to
// MaxFrameNum.
INSTANTIATE_TEST_SUITE_P(
    Records, DecodeEngineDXBadRecord,
    ::testing::Values(
        BadRecord{"H264Short", 5, sizeof(H264ParsedData) - 1, nullptr},
        BadRecord{"MultiviewWithoutViews", 6, sizeof(H264ParsedData), nullptr},
        BadRecord{"H264SliceCount", 5, 0, [](uint8_t* p) { H(p)->SliceCount = 139; }},
        BadRecord{"H264NegativeSliceCount", 5, 0, [](uint8_t* p) { H(p)->SliceCount = -1; }},
        BadRecord{"H264BitstreamSize", 5, 0, [](uint8_t* p) { H(p)->BitstreamSize = 8000001; }},
        BadRecord{"H264SlicePastBitstream", 5, 0,
                  [](uint8_t* p) {
                      H(p)->BitstreamSize = 100;
                      H(p)->SliceCount = 1;
                      // The slice ends at 60 + 41 = 101, one byte past the 100-byte bitstream.
                      H(p)->Slices[0].Offset = 60;
                      H(p)->Slices[0].Size = 41;
                  }},
        BadRecord{"H264MaxFrameNumZero", 5, 0, [](uint8_t* p) { H(p)->MaxFrameNum = 0; }},
        BadRecord{"H264MaxFrameNumNotPowerOfTwo", 5, 0, [](uint8_t* p) { H(p)->MaxFrameNum = 48; }},
        BadRecord{"H264MaxFrameNumTooLarge", 5, 0, [](uint8_t* p) { H(p)->MaxFrameNum = 131072; }},
        BadRecord{"H264FrameNumNotBelowMax", 5, 0, [](uint8_t* p) { H(p)->frame_num = 16; }},
        BadRecord{"Mpeg2BitstreamSize", 1, 0,
                  [](uint8_t* p) { reinterpret_cast<MPEG2ParsedData*>(p)->BitstreamSize = 0x200001; }},
        BadRecord{"Mpeg2Structure", 1, 0,
                  [](uint8_t* p) { reinterpret_cast<MPEG2ParsedData*>(p)->PictureStructure = 0; }},
        BadRecord{"Mpeg4Short", 2, 100, nullptr}, BadRecord{"MjpegShort", 7, sizeof(MJPEGParsedData) - 1, nullptr},
        BadRecord{"Vc1SliceCount", 4, 0, [](uint8_t* p) { reinterpret_cast<VXRVC1ParsedData*>(p)->SliceCount = 11; }},
        BadRecord{"Vc1FieldIndex", 4, 0,
                  [](uint8_t* p) { reinterpret_cast<VXRVC1ParsedData*>(p)->PictureBlock.SecondField = 2; }},
        BadRecord{"Wmv3BitstreamSize", 3, 0,
                  [](uint8_t* p) { reinterpret_cast<VXRVC1ParsedData*>(p)->BitstreamSize = 0x100001; }},
        BadRecord{"H265Length", 1002, 0,
                  [](uint8_t* p) {
                      // The length word at byte 8,000,000 sits just past the bitstream area and
                      // claims one byte more than it holds.
                      const uint32_t length = 8000001;
                      std::memcpy(p + 8000000, &length, 4);
                  }}),
    [](const ::testing::TestParamInfo<BadRecord>& i) { return std::string(i.param.name); });

// ---- host-transform ids and H.265 ------------------------------------------------------------

TEST(DecodeEngineDXIdct, BuffersWithoutAddressesAreNotLoaded) {
    struct Case {
        int32_t codec;
        int32_t bufferMode;
    };
    // Host-transform ids: setup accepts the input, but buffer preparation fails at the very first
    // load, for 1003 in mode 0 and for 1004 in both modes.
    for (const Case& c : {Case{1003, 0}, Case{1004, 0}, Case{1004, 1}}) {
        vxr::test::TraceCapture trace;
        EnginePtr e = MakeEngine(c.codec, 4, c.bufferMode);
        std::vector<uint8_t> in = ModeOneInput({44, 32, 64});
        ASSERT_EQ(VXR_OK, e->PrepareParsedData(c.codec, in.data(), in.size(), 0));
        EXPECT_EQ(VXR_FAIL, e->PrepareBuffers(c.codec)) << c.codec;
        EXPECT_EQ(1u, trace.Count(L"ERROR: Could not load picture parameters buffer"));
        // Nothing is loaded at all, not even part of the set.
        EXPECT_TRUE(e->loads.empty());
    }
}

TEST(DecodeEngineDXIdct, Mpeg2HostTransformFromReadyMadeBuffers) {
    EnginePtr e = MakeEngine(1003, 4, 1);
    // Parameters are 44 bytes from 516 to 560, macroblock control 64 bytes up to 624, and
    // residuals 96 bytes up to the end at 720.
    std::vector<uint8_t> in = ModeOneInput({44, 64, 96});
    in[516 + 19] = 1;  // bPicIntra
    ASSERT_EQ(VXR_OK, e->PrepareParsedData(1003, in.data(), in.size(), 0));
    ASSERT_EQ(VXR_OK, e->PrepareMPEG2IDCTDecodeBuffers());
    ASSERT_EQ(3u, e->loads.size());
    EXPECT_EQ(std::vector<uint8_t>(in.begin() + 516, in.begin() + 560), e->loads[0].bytes);
    EXPECT_EQ(std::vector<uint8_t>(in.begin() + 560, in.begin() + 624), e->loads[1].bytes);
    EXPECT_EQ(std::vector<uint8_t>(in.begin() + 624, in.end()), e->loads[2].bytes);
    // The 64-byte macroblock buffer is expected to count 4 macroblocks.
    EXPECT_EQ(4u, e->descs[1].NumMBsInBuffer);
    EXPECT_EQ(64u, e->BlockWord(vxrblock::kIDCTMacroblockLength));
    // The lengths go into the block, while the address words stay 0.
    EXPECT_EQ(0u, e->BlockWord(vxrblock::kIDCTAddresses));
    EXPECT_EQ(1, e->SubmitCount());
}

TEST(DecodeEngineDXH265, ThreeBuffersAndTheOrderInTheParameters) {
    // The test writes an 8,000,000-byte bitstream area, its length word at 8,000,000, and the
    // parameters from 8,000,004; the expected loads of 240 + 992 bytes end exactly at 8,000,004 +
    // 1,232 = 8,001,236.
    std::unique_ptr<uint8_t[]> record(new uint8_t[8001236]());
    const uint32_t length = 64;
    std::memcpy(record.get() + 8000000, &length, 4);
    const int32_t poc = 37;
    std::memcpy(record.get() + 8000004 + 116, &poc, 4);
    // Bit 17 at parameter offset 24 is expected to make the picture intra and a key picture.
    const uint32_t intra = 1u << 17;
    std::memcpy(record.get() + 8000004 + 24, &intra, 4);
    EnginePtr e = MakeEngine(1002, 9);
    const int32_t index = e->Decode(1002, record.get(), 8001236);
    ASSERT_GE(index, 0);
    ASSERT_EQ(3u, e->loads.size());
    EXPECT_EQ(240u, e->loads[0].bytes.size());
    EXPECT_EQ(992u, e->loads[1].bytes.size());
    EXPECT_EQ(64u, e->loads[2].bytes.size());
    uint32_t last;
    // The value written at parameter offset 116 must come out in the last four bytes, 236 to 239,
    // of the 240-byte first load.
    std::memcpy(&last, e->loads[0].bytes.data() + 236, 4);
    EXPECT_EQ(37u, last);
    EXPECT_EQ(1, e->Entry(index).pictureType);
    EXPECT_EQ(1, e->Entry(index).keyPicture);
}

// ---- display order of ready-made buffers ------------------------------------------------------

// MPEG-2 fields name their parity in bPicStructure: the pair fills one entry.
TEST(DecodeEngineDXModeOne, Mpeg2FieldPairFromPictureStructure) {
    EnginePtr e = MakeEngine(1, 9, 1);
    std::vector<int32_t> entries;
    // The top field (structure 1) and then the bottom field (structure 2, the second field) on one
    // engine, each of them intra.
    for (uint8_t structure : {1, 2}) {
        std::vector<uint8_t> in = ModeOneInput({44, 516, 22, 16});
        DXVA_PictureParameters pp = {};
        pp.bPicStructure = structure;
        pp.bSecondField = structure == 2 ? 1 : 0;
        pp.bPicIntra = 1;
        // The structure is also written into bits 12 and up of the element word.
        pp.wBitstreamPCEelements = static_cast<WORD>(structure << 12);  // top_field_first 0
        std::memcpy(in.data() + 516, &pp, sizeof(pp));
        entries.push_back(e->Decode(1, in.data(), in.size()));
        ASSERT_GE(entries.back(), 0);
    }
    // Both fields return the same entry, which is ready and a TFF frame after the second field.
    EXPECT_EQ(entries[0], entries[1]);
    EXPECT_EQ(VXR_DECODE_SURFACE_READY, e->Entry(entries[1]).status);
    EXPECT_EQ(VXR_STRUCTURE_FRAME_TFF, e->Entry(entries[1]).structure);
}

TEST(DecodeEngineDXModeOne, H264TypeOrderAndStructure) {
    struct Case {
        int intra, ref, field, bottom;
        int32_t type, structure;
        int64_t order;
    };
    // Expected: intra gives type 1, reference type 2, neither type 3. A frame is structure 3, a
    // top field 1, a bottom field 2. The order is 4 from CurrFieldOrderCnt[0], except for a bottom
    // field, which takes 5 from [1].
    const Case cases[] = {{1, 1, 0, 0, 1, 3, 4}, {0, 1, 0, 0, 2, 3, 4}, {0, 0, 1, 1, 3, 2, 5}, {0, 1, 1, 0, 2, 1, 4}};
    for (const Case& c : cases) {
        EnginePtr e = MakeEngine(5, 9, 1);
        std::vector<uint8_t> in = ModeOneInput({1040, 224, 10, 64});
        // The picture parameters are written straight into the input's first buffer.
        DXVA_PicParams_H264& pp = *reinterpret_cast<DXVA_PicParams_H264*>(in.data() + 516);
        std::memset(&pp, 0, sizeof(pp));
        // Masked with 1 to fit the one-bit fields.
        pp.IntraPicFlag = c.intra & 1;
        pp.RefPicFlag = c.ref & 1;
        pp.field_pic_flag = c.field & 1;
        pp.CurrPic.AssociatedFlag = c.bottom & 1;
        pp.CurrFieldOrderCnt[0] = 4;
        pp.CurrFieldOrderCnt[1] = 5;
        pp.num_ref_frames = 2;
        ASSERT_EQ(VXR_OK, e->PrepareParsedData(5, in.data(), in.size(), 0));
        // The same input serves as the rendering parameters, then the entry of surface 0 is
        // updated.
        ASSERT_EQ(VXR_OK, e->SetRenderingParameters(5, in.data(), 0));
        ASSERT_EQ(VXR_OK, e->UpdateSurfaceInfo(0));
        EXPECT_EQ(c.type, e->Entry(0).pictureType);
        EXPECT_EQ(c.structure, e->Entry(0).structure);
        EXPECT_EQ(c.order, e->Entry(0).pictureOrder);
        // reorderDepth is expected to equal num_ref_frames, 2.
        EXPECT_EQ(2, e->Entry(0).reorderDepth);
    }
}

TEST(DecodeEngineDXModeOne, Vc1SecondFieldFollowsTheFirst) {
    EnginePtr e = MakeEngine(4, 9, 1);
    std::vector<int64_t> orders;
    for (uint8_t second : {0, 1}) {
        std::vector<uint8_t> in = ModeOneInput({44, 22, 32});
        DXVA_PictureParameters pp = {};
        pp.bPicStructure = second ? 2 : 1;
        pp.bSecondField = second;
        pp.bPicIntra = 1;
        std::memcpy(in.data() + 516, &pp, sizeof(pp));
        const int32_t index = e->Decode(4, in.data(), in.size());
        ASSERT_GE(index, 0);
        orders.push_back(e->Entry(index).pictureOrder);
    }
    // The first field takes the anchor step as its order, and the second field takes one more
    // instead of a new step.
    const int64_t step = VXRDecodeEngineImpl::kAnchorOrderStep;
    EXPECT_EQ((std::vector<int64_t>{step, step + 1}), orders);
}
