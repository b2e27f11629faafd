/*
 * Tests the VC-1 parser engine, its stream parser and its tables. Streams are built from
 * start-code units with the vc1writer.h helpers, and ParseAll drains every record an input yields.
 * The checks cover advanced-profile header fields, one record per field, slices joined to their
 * picture, padding to multiples of 128, and extra data for frames without start codes. Others
 * cover headers that persist across inputs, the fill limit, argument errors, variable-length
 * codes, the implicit quantiser, emulation-prevention removal, and prefixes of a stream through
 * VxrFuzzVC1.
 */
#include "vc1/vc1parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/testcontext.h"
#include "support/tracecapture.h"
#include "parserenginetest.h"
#include "vc1/vc1headers.h"
#include "vc1/vc1tables.h"
#include "vc1_fuzz.h"
#include "vc1writer.h"

namespace {

using namespace vxr::test;
using vxr::VXRBuffer;
using vxr::VXRData;
using vxr::VXRInterfacePtr_T;
using vxr::VXRInterfacePtr_TAdapted;

class VC1ParserTest : public ParserEngineTest<VXRVC1Parser, VXRVC1ParsedData> {
protected:
    // Parses one input and collects every record through the repeat protocol.
    std::vector<VXRInterfacePtr_T<VXRData>> ParseAll(const std::vector<uint8_t>& bytes, VXR_RESULT* pFirst = nullptr) {
        std::vector<VXRInterfacePtr_T<VXRData>> records;
        VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(bytes);
        VXRInterfacePtr_T<VXRData> out;
        VXR_RESULT result = engine->ParseBuffer(in.GetPtr(), &out);
        if (pFirst) *pFirst = result;
        while (out.GetPtr() != nullptr) {
            records.push_back(out);
            if (result != VXR_REPEAT) break;
            out = nullptr;
            result = engine->ParseBuffer(nullptr, &out);
        }
        return records;
    }
};

// Sequence header unit (0x0F) followed by an entry point unit (0x0E); an entry point without a
// preceding sequence header in the same input is not parsed, as a later test shows.
std::vector<uint8_t> Headers(const VC1Sequence& s, const VC1EntryPoint& e = VC1EntryPoint()) {
    return Cat(Unit(0x0F, SequenceHeaderPayload(s)), Unit(0x0E, EntryPointPayload(e)));
}

TEST_F(VC1ParserTest, ProgressiveFrameGivesOneRecordWithTheHeaders) {
    VC1Sequence s;
    s.displayExt = true;
    s.dispWidth = 351;
    s.dispHeight = 287;
    s.aspectRatio = 15;
    s.aspectH = 16;
    s.aspectV = 9;
    s.frameRateInd = 0;
    s.frameRateNr = 2;
    s.frameRateDr = 1;
    s.buckets = 2;
    s.pulldown = true;
    VC1EntryPoint e;
    e.buckets = 2;
    e.rangeMapY = 5;
    // The frame unit is kept so its bytes can be compared with the record.
    const std::vector<uint8_t> frame = Unit(0x0D, FramePayload(s, 0x6, 3));  // I
    VXR_RESULT first = VXR_FAIL;
    const auto records = ParseAll(Cat(Headers(s, e), frame), &first);
    ASSERT_EQ(records.size(), 1u);
    // One frame gives one record, so the first call already returns VXR_OK.
    EXPECT_EQ(first, VXR_OK);
    const VXRVC1ParsedData* r = Record(records[0]);
    const VC1SequenceAdvanced& a = r->SequenceBlock.adv;
    EXPECT_EQ(r->SliceCount, 1);
    EXPECT_EQ(r->PictureCount, 0);
    EXPECT_EQ(a.PROFILE, 2);
    EXPECT_EQ(a.LEVEL, 2);
    EXPECT_EQ(a.MAX_CODED_WIDTH, 352);
    EXPECT_EQ(a.MAX_CODED_HEIGHT, 288);
    EXPECT_EQ(a.PULLDOWN, 1);
    EXPECT_EQ(a.SEQ_RESERVED, 1);
    EXPECT_EQ(a.DISP_HORIZ_SIZE, 351);
    EXPECT_EQ(a.ASPECT_RATIO, 15);
    EXPECT_EQ(a.ASPECT_HORIZ_SIZE, 16);
    EXPECT_EQ(a.ASPECT_VERT_SIZE, 9);
    // With frameRateInd 0 the parser packs the numerator code in the low 8 bits and the
    // denominator code above them: 2 | (1 << 8) = 258.
    EXPECT_EQ(a.FRAMERATEEXP, 2 | (1 << 8));
    EXPECT_EQ(a.HRD_NUM_LEAKY_BUCKETS, 2);
    // Per-bucket HRD values follow 0x1000 + index, 0x2000 + index and 0x40 + index, so bucket 1
    // gives 0x1001, 0x2001 and 0x41.
    EXPECT_EQ(a.HRD_RATE[1], 0x1001);
    EXPECT_EQ(a.HRD_BUFFER[1], 0x2001);
    EXPECT_EQ(a.HRD_FULLNESS[1], 0x41);
    EXPECT_EQ(a.LOOPFILTER, 1);
    EXPECT_EQ(a.DQUANT, 1);
    EXPECT_EQ(a.QUANTIZER, 2);
    EXPECT_EQ(a.OVERLAP, 1);
    EXPECT_EQ(a.CODED_WIDTH, 352);
    EXPECT_EQ(a.RANGE_MAPY_FLAG, 1);
    EXPECT_EQ(a.RANGE_MAPY, 5);
    EXPECT_EQ(a.RANGE_MAPUV, 0);
    // A progressive frame puts the same type in both entries.
    EXPECT_EQ(r->PictureBlock.PictureType[0], VC1_PT_I);
    EXPECT_EQ(r->PictureBlock.PictureType[1], VC1_PT_I);
    EXPECT_EQ(r->PictureBlock.FCM, 0);
    EXPECT_EQ(r->PictureBlock.RPTFRM, 2);
    EXPECT_EQ(r->PictureBlock.SecondField, 0);
    // The picture's section as it stood, padded to 128 bytes.
    ASSERT_EQ(r->BitstreamSize, 128);
    EXPECT_EQ(std::memcmp(r->Bitstream, frame.data(), frame.size()), 0);
    EXPECT_EQ(r->Bitstream[frame.size()], 0);
    EXPECT_EQ(engine->GetWidth(), 352);
    EXPECT_EQ(engine->GetHeight(), 288);
    EXPECT_EQ(engine->GetDPBSize(), 4);

    // Headers persist: a frame alone in the next input, with the exponent frame rate form.
    const auto next = ParseAll(Unit(0x0D, FramePayload(s, 0x0, 1)));  // P
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(Record(next[0])->PictureCount, 1);
    EXPECT_EQ(Record(next[0])->PictureBlock.PictureType[0], VC1_PT_P);
    EXPECT_EQ(Record(next[0])->SequenceBlock.adv.MAX_CODED_WIDTH, 352);
}

TEST_F(VC1ParserTest, FieldPairsGiveOneRecordPerField) {
    VC1Sequence s;
    s.interlace = true;
    s.pulldown = true;
    const std::vector<uint8_t> pair =
        Cat(Unit(0x0D, FramePayload(s, 0, 0, 2, 2 /* P/I */, false, true)), Unit(0x0C, Filler(40)));
    VXR_RESULT first = VXR_FAIL;
    auto records = ParseAll(Cat(Headers(s), pair), &first);
    // Two records from one input, so the first call returns VXR_REPEAT.
    EXPECT_EQ(first, VXR_REPEAT);
    ASSERT_EQ(records.size(), 2u);
    for (int i = 0; i < 2; i++) {
        const VXRVC1ParsedData* r = Record(records[i]);
        EXPECT_EQ(r->PictureBlock.SecondField, i);
        EXPECT_EQ(r->PictureBlock.FCM, 2);
        // Both field records carry the pair's two types and the same field-order flags; only
        // SecondField and the start code at byte 3 differ.
        EXPECT_EQ(r->PictureBlock.PictureType[0], VC1_PT_P);
        EXPECT_EQ(r->PictureBlock.PictureType[1], VC1_PT_I);
        EXPECT_EQ(r->PictureBlock.TFF, 0);
        EXPECT_EQ(r->PictureBlock.RFF, 1);
        EXPECT_EQ(r->Bitstream[3], i == 0 ? 0x0D : 0x0C);
    }

    // Two field pairs in one input.
    records = ParseAll(Cat(pair, pair));
    // Two pairs in one input give four records with SecondField alternating 0, 1, 0, 1.
    ASSERT_EQ(records.size(), 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(Record(records[i])->PictureBlock.SecondField, i % 2) << i;
    }
    // Every field-pair code, with TFCNTR skipped before the field-order flags.
    const int32_t pairs[8][2] = {{VC1_PT_I, VC1_PT_I},  {VC1_PT_I, VC1_PT_P},  {VC1_PT_P, VC1_PT_I},
                                 {VC1_PT_P, VC1_PT_P},  {VC1_PT_B, VC1_PT_B},  {VC1_PT_B, VC1_PT_BI},
                                 {VC1_PT_BI, VC1_PT_B}, {VC1_PT_BI, VC1_PT_BI}};
    VC1Sequence counted = s;
    counted.tfcntr = true;
    // A full input sets the headers with tfcntr; the bare frames below reuse them because headers
    // persist across inputs.
    ASSERT_EQ(ParseAll(Cat(Headers(counted), Unit(0x0D, FramePayload(counted, 0x6, 3)))).size(), 1u);
    // Each of the eight codes is checked against its row in pairs.
    for (uint32_t fptype = 0; fptype < 8; fptype++) {
        SCOPED_TRACE(fptype);
        records = ParseAll(Unit(0x0D, FramePayload(counted, 0, 0, 2, fptype, false, true)));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(Record(records[0])->PictureBlock.PictureType[0], pairs[fptype][0]);
        EXPECT_EQ(Record(records[0])->PictureBlock.PictureType[1], pairs[fptype][1]);
        EXPECT_EQ(Record(records[0])->PictureBlock.TFF, 0);
        EXPECT_EQ(Record(records[0])->PictureBlock.RFF, 1);
    }
    // A second field start code with no first field pending is collected alone: no record.
    EXPECT_TRUE(ParseAll(Unit(0x0C, Filler(40))).empty());

    // The frame-interlaced form keeps one type for both entries.
    records = ParseAll(Unit(0x0D, FramePayload(s, 0x2, 2, 1)));  // B
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Record(records[0])->PictureBlock.FCM, 1);
    EXPECT_EQ(Record(records[0])->PictureBlock.PictureType[0], VC1_PT_B);
    EXPECT_EQ(Record(records[0])->PictureBlock.PictureType[1], VC1_PT_B);
}

TEST_F(VC1ParserTest, SlicesJoinTheirPictureAndPaddingIsZero) {
    VC1Sequence s;
    // The trailing arguments give a frame payload sized so that frame plus slices fall between 896
    // and 1024 bytes.
    const std::vector<uint8_t> frame = Unit(0x0D, FramePayload(s, 0x6, 3, 0, 0, true, false, 900));
    const std::vector<uint8_t> slice1 = Unit(0x0B, Filler(30));
    const std::vector<uint8_t> slice2 = Unit(0x0B, Filler(40, 0x10));
    const std::vector<uint8_t> picture = Cat(Cat(frame, slice1), slice2);
    // With 896 = 7 * 128 < size < 1024 = 8 * 128, padding must round up to 1024.
    ASSERT_LT(picture.size(), 1024u);
    ASSERT_GT(picture.size(), 896u);
    const auto records = ParseAll(Cat(Headers(s), picture));
    ASSERT_EQ(records.size(), 1u);
    const VXRVC1ParsedData* r = Record(records[0]);
    ASSERT_EQ(r->BitstreamSize, 1024);
    EXPECT_EQ(std::memcmp(r->Bitstream, picture.data(), picture.size()), 0);
    // Every padding byte must be zero.
    for (size_t i = picture.size(); i < 1024; i++) {
        ASSERT_EQ(r->Bitstream[i], 0) << i;
    }

    // A coded length already a multiple of 128 gets no padding.
    const std::vector<uint8_t> exact = Unit(0x0D, Cat(FramePayload(s, 0x6, 3, 0, 0, true, false, 0), Filler(1024 - 5)));
    // The unit is built to exactly 1024 bytes, so rounding adds nothing.
    ASSERT_EQ(exact.size(), 1024u);
    const auto exactRecords = ParseAll(exact);
    ASSERT_EQ(exactRecords.size(), 1u);
    EXPECT_EQ(Record(exactRecords[0])->BitstreamSize, 1024);
}

TEST_F(VC1ParserTest, EntryPointOpeningAnInputIsNotParsed) {
    VC1Sequence s;
    VC1EntryPoint large;
    large.codedSize = true;
    large.codedWidth = 720;
    large.codedHeight = 576;
    const std::vector<uint8_t> frame = Unit(0x0D, FramePayload(s, 0x6, 3));
    // The first input sets a 352-wide sequence.
    ASSERT_EQ(ParseAll(Cat(Unit(0x0F, SequenceHeaderPayload(s)), frame)).size(), 1u);
    // The entry point opens this input, so its 720x576 coded size is skipped and the width stays
    // 352.
    ASSERT_EQ(ParseAll(Cat(Unit(0x0E, EntryPointPayload(large)), frame)).size(), 1u);
    EXPECT_EQ(engine->GetWidth(), 352);
    // After a sequence header the same entry point raises the coded size.
    const auto records = ParseAll(Cat(Headers(s, large), frame));
    ASSERT_EQ(records.size(), 1u);
    // After a sequence header in the same input, the entry point's coded size is applied to the
    // engine and the record.
    EXPECT_EQ(engine->GetWidth(), 720);
    EXPECT_EQ(engine->GetHeight(), 576);
    EXPECT_EQ(Record(records[0])->SequenceBlock.adv.MAX_CODED_WIDTH, 720);
    EXPECT_EQ(Record(records[0])->SequenceBlock.adv.CODED_HEIGHT, 576);
}

TEST_F(VC1ParserTest, FramesWithoutStartCodesGetTheExtraDataOnce) {
    VC1Sequence s;
    s.width = 640;
    s.height = 480;
    ASSERT_EQ(SetExtraData(Headers(s)), VXR_OK);
    // Escape applies emulation prevention to the payload, and the input carries no start code.
    const std::vector<uint8_t> raw = Escape(FramePayload(s, 0x6, 3));
    auto records = ParseAll(raw);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(engine->GetWidth(), 640);
    // The parser puts a frame start code in front of the bare frame and copies the escaped bytes
    // after it.
    EXPECT_EQ(std::memcmp(Record(records[0])->Bitstream, "\x00\x00\x01\x0D", 4), 0);
    EXPECT_EQ(std::memcmp(Record(records[0])->Bitstream + 4, raw.data(), raw.size()), 0);
    // A second bare frame still parses, on the headers already taken from the extra data.
    records = ParseAll(Escape(FramePayload(s, 0x0, 1)));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Record(records[0])->PictureBlock.PictureType[0], VC1_PT_P);

    // Input with its own start codes drops the kept extra data: a later bare frame gets only
    // the frame start code, and the larger size of the dropped headers is never seen.
    VC1Sequence large = s;
    large.width = 1280;
    large.height = 720;
    ASSERT_EQ(SetExtraData(Headers(large)), VXR_OK);
    // This input brings its own start codes, so the kept 1280x720 extra data is dropped.
    ASSERT_EQ(ParseAll(Unit(0x0D, FramePayload(s, 0x6, 3))).size(), 1u);
    records = ParseAll(raw);
    ASSERT_EQ(records.size(), 1u);
    // The width stays 640, from the headers of the earlier extra data.
    EXPECT_EQ(engine->GetWidth(), 640);
    EXPECT_EQ(std::memcmp(Record(records[0])->Bitstream + 4, raw.data(), raw.size()), 0);

    // Three bytes carry no start code and are parsed as they are: no picture.
    VXR_RESULT result = VXR_OK;
    // Three bytes with no start code yield no picture, and the first call returns VXR_FAIL.
    EXPECT_TRUE(ParseAll({0x12, 0x34, 0x56}, &result).empty());
    EXPECT_EQ(result, VXR_FAIL);
}

TEST_F(VC1ParserTest, HeadersAreReadWithoutEmulationPrevention) {
    // A width of 2 * (0x000 + 1) and a height whose fields put 00 00 01 in the raw payload.
    VC1Sequence s;
    s.level = 0;
    s.width = 2;
    s.height = 2;
    s.displayExt = true;
    s.dispWidth = 0;
    s.dispHeight = 0;
    s.frameRateInd = 1;
    s.frameRateExp = 0x0102;
    const std::vector<uint8_t> payload = SequenceHeaderPayload(s);
    const std::vector<uint8_t> escaped = Escape(payload);
    ASSERT_GT(escaped.size(), payload.size());  // the writer had to escape it
    // The payload goes in unescaped, and the test expects its fields and the entry point after it
    // to be read.
    const auto records = ParseAll(Cat(Cat(Unit(0x0F, payload), Unit(0x0E, EntryPointPayload(VC1EntryPoint()))),
                                      Unit(0x0D, FramePayload(s, 0x6, 3))));
    ASSERT_EQ(records.size(), 1u);
    const VC1SequenceAdvanced& a = Record(records[0])->SequenceBlock.adv;
    EXPECT_EQ(a.MAX_CODED_WIDTH, 2);
    EXPECT_EQ(a.MAX_CODED_HEIGHT, 2);
    EXPECT_EQ(a.DISPLAY_EXT, 1);
    EXPECT_EQ(a.FRAMERATEIND, 1);
    // In the exponent form the stored value is (0x0102 + 8) >> 3 = 266 >> 3 = 33.
    EXPECT_EQ(a.FRAMERATEEXP, (0x0102 + 8) >> 3);
    EXPECT_EQ(a.LOOPFILTER, 1);  // the entry point after it is found and read
}

// A sequence header with the display extension and 31 leaky buckets runs past 128 bytes; its
// last fields, and those of the entry point after it, are still read.
TEST_F(VC1ParserTest, LongHeadersAreReadWhole) {
    VC1Sequence s;
    s.displayExt = true;
    s.aspectRatio = 15;
    s.frameRateInd = 1;
    s.frameRateExp = 0x0FFF;
    s.colorFormat = true;
    s.buckets = 31;
    VC1EntryPoint e;
    e.buckets = 31;
    e.extendedMv = true;
    e.codedSize = true;
    e.codedWidth = 176;
    e.codedHeight = 144;
    e.rangeMapUV = 6;
    const std::vector<uint8_t> header = Unit(0x0F, SequenceHeaderPayload(s));
    // The unit is longer than 132 bytes.
    ASSERT_GT(header.size(), 132u);
    const auto records =
        ParseAll(Cat(Cat(header, Unit(0x0E, EntryPointPayload(e))), Unit(0x0D, FramePayload(s, 0x6, 3))));
    ASSERT_EQ(records.size(), 1u);
    const VC1SequenceAdvanced& a = Record(records[0])->SequenceBlock.adv;
    EXPECT_EQ(a.COLOR_PRIM, 1);
    EXPECT_EQ(a.MATRIX_COEF, 1);
    EXPECT_EQ(a.BIT_RATE_EXPONENT, 3);
    EXPECT_EQ(a.BUFFER_SIZE_EXPONENT, 4);
    // Bucket 30 is the last of 31, so these values come from the end of the header.
    EXPECT_EQ(a.HRD_RATE[30], 0x1000 + 30);
    EXPECT_EQ(a.HRD_BUFFER[30], 0x2000 + 30);
    EXPECT_EQ(a.HRD_FULLNESS[30], 0x40 + 30);
    EXPECT_EQ(a.CODED_SIZE_FLAG, 1);
    EXPECT_EQ(a.CODED_WIDTH, 176);
    EXPECT_EQ(a.CODED_HEIGHT, 144);
    // The coded size from the entry point sets CODED_WIDTH and CODED_HEIGHT, but the maximum and
    // the engine width keep the sequence's 352.
    EXPECT_EQ(a.MAX_CODED_WIDTH, 352);  // a smaller coded size does not lower the maximum
    EXPECT_EQ(a.EXTENDED_MV, 1);
    EXPECT_EQ(a.EXTENDED_DMV, 1);
    EXPECT_EQ(a.RANGE_MAPY_FLAG, 0);
    EXPECT_EQ(a.RANGE_MAPUV_FLAG, 1);
    EXPECT_EQ(a.RANGE_MAPUV, 6);
    EXPECT_EQ(engine->GetWidth(), 352);
}

TEST_F(VC1ParserTest, OverflowingPictureIsRefusedWithAnErrorTrace) {
    // A simple/main sequence header in a sequence section: its words set a fill limit of 308.
    BitWriter w;
    // Bits are written low byte first, so each word is read back little-endian.
    w.Bits(1, 2).Bits(0, 30);  // PROFILE 1 and the fields up to WMV_RESERVED6
    const uint32_t words[8] = {240, 320, 0, 0, 0, 0, 300, 0};
    for (uint32_t v : words) w.Bits(v & 0xFF, 8).Bits((v >> 8) & 0xFF, 8).Bits((v >> 16) & 0xFF, 8).Bits(v >> 24, 8);
    const std::vector<uint8_t> header = Unit(0x0F, w.Take());
    TraceCapture trace;
    VXR_RESULT result = VXR_OK;
    // Filler(400) is larger than the fill limit, so the picture is refused with one trace line and
    // no record.
    EXPECT_TRUE(ParseAll(Cat(header, Unit(0x0D, Filler(400))), &result).empty());
    EXPECT_EQ(result, VXR_FAIL);
    EXPECT_EQ(trace.Count(L"exceeds the record's room"), 1u);
    // The first word gives the height and the second the width, as the engine reports 320x240.
    EXPECT_EQ(engine->GetWidth(), 320);
    EXPECT_EQ(engine->GetHeight(), 240);
    // A picture that fits still comes out.
    EXPECT_EQ(ParseAll(Unit(0x0D, Filler(200))).size(), 1u);
    // So does one whose slices would pass the limit: refused.
    EXPECT_TRUE(ParseAll(Cat(Unit(0x0D, Filler(200)), Unit(0x0B, Filler(200)))).empty());
}

// Each word is written FF FF FF 00, which reads little-endian as 0x00FFFFFF; such values must
// still clamp the fill limit to VC1_MAX_BITSTREAM_SIZE.
TEST(VC1StreamParserTest, FillLimitNeverExceedsTheRecord) {
    BitWriter w;
    w.Bits(0, 2).Bits(0, 30);
    for (int i = 0; i < 8; i++) w.Bits(0xFF, 8).Bits(0xFF, 8).Bits(0xFF, 8).Bits(0x00, 8);
    const std::vector<uint8_t> bytes = Cat(Unit(0x0F, w.Take()), Unit(0x0D, Filler(16)));
    VC1StreamParser parser;
    ASSERT_EQ(parser.ParseInput(bytes.data(), bytes.size()), VXR_OK);
    EXPECT_EQ(parser.FillLimit(), VC1_MAX_BITSTREAM_SIZE);
    EXPECT_EQ(parser.Sequence().sm.PROFILE, 0);
    // The 16-byte frame still yields a record under the clamped limit.
    EXPECT_EQ(parser.RecordCount(), 1u);
}

TEST_F(VC1ParserTest, StartCodeSearchAndSkippedSections) {
    VC1Sequence s;
    // 00 00 00 01 is a start code; 0xFF bytes inside user data do not end the input.
    std::vector<uint8_t> bytes = Cat(Headers(s), Unit(0x1F, {0xFF, 0xFF, 0xFF, 0x00, 0xFF}));
    // The extra 0x00 puts four bytes 00 00 00 01 in front of the frame's start code.
    bytes = Cat(Cat(bytes, {0x00}), Unit(0x0D, FramePayload(s, 0x6, 3)));
    // The end-of-sequence unit after the frame does not add a record.
    bytes = Cat(bytes, Unit(0x0A, {}));  // end of sequence
    const auto records = ParseAll(bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Record(records[0])->PictureBlock.PictureType[0], VC1_PT_I);
}

TEST_F(VC1ParserTest, ArgumentsAndEmptyQueue) {
    TraceCapture trace;
    VXRInterfacePtr_T<VXRData> out;
    // With no input and nothing queued this engine returns VXR_FAIL.
    EXPECT_EQ(engine->ParseBuffer(nullptr, &out), VXR_FAIL);
    EXPECT_EQ(engine->ParseBuffer(nullptr, nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"ParseBuffer() - Incorrect output data"), 1u);
    EXPECT_EQ(engine->ProcessExtraData(nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"ProcessExtraData() - Incorrect input data"), 1u);

    VC1Sequence s;
    context->failAllocations = true;
    VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(Cat(Headers(s), Unit(0x0D, FramePayload(s, 0x6, 3))));
    // The record is parsed, but no output buffer can be made.
    EXPECT_EQ(engine->ParseBuffer(in.GetPtr(), &out), VXR_OUT_OF_MEMORY);
    EXPECT_EQ(trace.Count(L"Failed to create output buffer"), 1u);
    // The record stayed queued.
    context->failAllocations = false;
    // With allocation restored, a call without input takes the queued record.
    EXPECT_EQ(engine->ParseBuffer(nullptr, &out), VXR_OK);
    EXPECT_NE(out.GetPtr(), nullptr);
}

TEST(VC1TablesTest, VariableLengthCodes) {
    const struct {
        const VC1VlcRow* table;
        std::vector<uint8_t> bytes;
        int32_t value;
        uint32_t consumed;
    } cases[] = {
        {PTypeCodes, {0xE0}, VC1_PT_BI, 4}, {PTypeCodes, {0x7F}, VC1_PT_P, 1},
        {PTypeCodes, {0xC0}, VC1_PT_I, 3},  {PTypeCodes, {0xF0}, VC1_PT_SKIPPED, 4},
        {BFractionCodes, {0xFC}, 21, 7},    {BFractionCodes, {0xFE}, 22, 7},
        {BFractionCodes, {0xC0}, 6, 3},     {BFractionCodes, {0xE0}, 7, 7},
        {MVRangeCodes, {0xC0}, 2, 3},       {MVRangeCodes, {0xE0}, 3, 3},
    };
    for (const auto& c : cases) {
        BitParser r;
        // DecodeVLC reads bits from the start of the byte, and GetPosition(true) reports how many
        // bits the code used.
        r.Init(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(DecodeVLC(r, c.table), c.value);
        EXPECT_EQ(r.GetPosition(true), c.consumed) << c.value;
    }
    EXPECT_EQ(BFractionTable[6].numerator, 2);
    EXPECT_EQ(BFractionTable[6].denominator, 5);
    EXPECT_EQ(BFractionTable[6].scale, 102);
}

TEST(VC1TablesTest, ImplicitQuantiser) {
    const struct {
        uint32_t pqindex, mode;
        uint8_t pquant;
    } cases[] = {{9, 0, 6}, {12, 0, 9}, {28, 0, 25}, {29, 0, 27}, {31, 0, 31},
                 {8, 0, 8}, {9, 2, 9},  {9, 3, 9},   {20, 1, 20}};
    for (const auto& c : cases) {
        EXPECT_EQ(TranslateQuantizer(c.pqindex, c.mode), c.pquant) << c.pqindex << " mode " << c.mode;
    }
}

TEST(VC1TablesTest, EmulationPreventionRemoval) {
    // 00 00 03 before 01 loses its 03, before 04 the 03 stays, and a trailing 00 00 03 loses its
    // 03: 11 bytes become 9.
    const std::vector<uint8_t> escaped = {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0x03};
    uint8_t out[16];
    const size_t n = VC1RemoveEmulationPrevention(escaped.data(), escaped.size(), out, sizeof(out));
    const std::vector<uint8_t> expected = {0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x04, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), expected);
}

TEST(VC1FuzzTest, TruncatedAndCutStreamsKeepRecordsWellFormed) {
    VC1Sequence s;
    s.interlace = true;
    s.buckets = 1;
    VC1EntryPoint e;
    e.buckets = 1;
    // The stream holds a field pair, a slice, and a frame-interlaced frame after the headers, one
    // unit per start code.
    std::vector<uint8_t> stream = Cat(Headers(s, e), Unit(0x0D, FramePayload(s, 0, 0, 2, 3)));
    stream = Cat(stream, Unit(0x0C, Filler(20)));
    stream = Cat(stream, Unit(0x0B, Filler(20)));
    stream = Cat(stream, Unit(0x0D, FramePayload(s, 0x6, 3, 1)));
    stream.insert(stream.begin(), 0);
    // Every prefix is run with each of the three leading values; the check accepts only records
    // padded to 128 within VC1_MAX_BITSTREAM_SIZE that open with a frame or field start code.
    for (size_t n = 0; n <= stream.size(); n++) {
        for (uint8_t mode : {0x00, 0x02, 0x13}) {
            stream[0] = mode;
            VxrFuzzVC1(stream.data(), n);
        }
    }
}

}  // namespace
