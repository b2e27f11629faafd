/*
 * Drives the WMV3 parser through the shared parser-engine fixture with hand-built STRUCT_C headers
 * and picture-layer bit strings, and checks the record each frame produces. Each frame goes in as
 * a host buffer and comes out as one record, from which the tests read the sequence block, the
 * picture block and the padded bitstream copy. The parameterised suite parses each layer case once
 * in SetUp and splits its checks into field groups. Other tests cover size limits, null arguments,
 * a failed output allocation, an optional shared sample file and the fuzz entry over truncated
 * inputs.
 */
#include "wmv/wmvparser.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "common/testcontext.h"
#include "support/tracecapture.h"
#include "parserenginetest.h"
#include "vc1/vc1tables.h"
#include "vc1/vc1writer.h"
#include "wmv_fuzz.h"

namespace {

using namespace vxr::test;
using vxr::VXRBuffer;
using vxr::VXRData;
using vxr::VXRInterfacePtr_T;
using vxr::VXRInterfacePtr_TAdapted;

class WMVParserTest : public ParserEngineTest<WMVParser, VXRVC1ParsedData> {
protected:
    void Start(const WMVSequence& s, int32_t width = 1920, int32_t height = 1080) {
        ASSERT_EQ(engine->Init(width, height), VXR_OK);
        // Init must come before the extra data. A failed ASSERT here returns only from Start, so
        // callers go on running after a fatal failure.
        ASSERT_EQ(SetExtraData(WMVSequenceHeader(s)), VXR_OK);
    }
    // One frame through the engine: its record (null when none).
    VXRInterfacePtr_T<VXRData> Frame(const std::vector<uint8_t>& bytes, VXR_RESULT* pResult = nullptr) {
        // The record pointer stays null when ParseBuffer hands out nothing, so callers can test
        // for "no record" directly.
        VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(bytes);
        VXRInterfacePtr_T<VXRData> out;
        const VXR_RESULT result = engine->ParseBuffer(in.GetPtr(), &out);
        if (pResult) *pResult = result;
        return out;
    }
};

// A frame of 16 bytes whose picture layer starts with the given bits.
std::vector<uint8_t> FrameBits(BitWriter& w, size_t size = 16) {
    // Zero bits finish the last byte. Filler is then appended only up to size; a bit string longer
    // than size is never cut.
    w.AlignZero();
    std::vector<uint8_t> bytes = w.Take();
    while (bytes.size() < size) bytes.push_back(static_cast<uint8_t>(0x5A + bytes.size()));
    return bytes;
}

TEST_F(WMVParserTest, SequenceHeaderVariants) {
    // Before Init the width reads -1.
    EXPECT_EQ(engine->GetWidth(), -1);  // before Init
    WMVSequence main;
    main.dquant = 2;
    main.rangeRed = true;
    main.maxBFrames = 2;
    main.quantizer = 3;
    Start(main);
    EXPECT_EQ(engine->GetWidth(), 1920);
    EXPECT_EQ(engine->GetHeight(), 1080);
    auto out = Frame(std::vector<uint8_t>(16, 0x80));
    ASSERT_NE(out.GetPtr(), nullptr);
    const VC1SequenceSimpleMain& s = Record(out)->SequenceBlock.sm;
    EXPECT_EQ(s.PROFILE, 1);
    // Sizes are expected in 16-pixel macroblocks rounded up: 1920 gives 120 and 1080 (67.5) gives
    // 68.
    EXPECT_EQ(s.WMV_WIDTH, 120);
    EXPECT_EQ(s.WMV_HEIGHT, 68);
    EXPECT_EQ(s.FRMRTQ_POSTPROC, 3);
    EXPECT_EQ(s.BITRTQ_POSTPROC, 17);
    EXPECT_EQ(s.WMV_LOOPFILTER, 1);
    EXPECT_EQ(s.WMV_RESERVED4, 1);
    EXPECT_EQ(s.WMV_DQUANT, 2);
    EXPECT_EQ(s.WMV_VSTRANSFORM, 1);
    EXPECT_EQ(s.WMV_RANGE_RED, 1);
    EXPECT_EQ(s.WMV_MAXBFRAMES, 2);
    EXPECT_EQ(s.WMV_QUANTIZER, 3);
    EXPECT_EQ(s.WMV_RESERVED6, 1);

    // The sprite-style tail replaces the pixel size; the macroblock size stays.
    VXRInterfacePtr_T<WMVParser> sprite(new WMVParser(context.GetPtr()));
    // A fresh parser replaces the fixture's engine so the second header starts from a clean state;
    // sprite holds it until the test ends.
    engine = sprite.GetPtr();
    WMVSequence tail;
    tail.resSm = 1;
    tail.spriteWidth = 640;
    tail.spriteHeight = 360;
    Start(tail, 1280, 720);
    EXPECT_EQ(engine->GetWidth(), 640);
    EXPECT_EQ(engine->GetHeight(), 360);
    out = Frame(std::vector<uint8_t>(16, 0x80)).GetPtr();
    // 80 is 1280/16, the Init width, not the 640 sprite width now reported by GetWidth.
    EXPECT_EQ(Record(out)->SequenceBlock.sm.WMV_WIDTH, 80);
    EXPECT_EQ(Record(out)->SequenceBlock.sm.WMV_RESERVED6, 0);

    // Advanced-profile extra data: the advanced layout and picture header.
    VXRInterfacePtr_T<WMVParser> advanced(new WMVParser(context.GetPtr()));
    engine = advanced.GetPtr();
    // Init(0, 0) leaves the size to the advanced sequence header, which carries 704x576 as
    // width/2-1 and height/2-1 in 12 bits each.
    ASSERT_EQ(engine->Init(0, 0), VXR_OK);
    VC1Sequence seq;
    seq.width = 704;
    seq.height = 576;
    VXRInterfacePtr_T<VXRBuffer> extra = context->MakeHostBuffer(SequenceHeaderPayload(seq));
    ASSERT_EQ(engine->ProcessExtraData(extra.GetPtr()), VXR_OK);
    EXPECT_EQ(engine->GetWidth(), 704);
    // Progressive, non-interlaced sequence, so the frame starts with the two-bit code 10 written
    // as 0x2.
    out = Frame(FramePayload(seq, 0x2, 2)).GetPtr();  // B
    EXPECT_EQ(Record(out)->SequenceBlock.adv.PROFILE, 2);
    EXPECT_EQ(Record(out)->SequenceBlock.adv.MAX_CODED_HEIGHT, 576);
    EXPECT_EQ(Record(out)->PictureBlock.PictureType[0], VC1_PT_B);
}

struct LayerCase {
    const char* name;
    WMVSequence seq;
    std::vector<uint8_t> frame;
    int32_t type;
    // Each of these fields is compared only when it is 0 or more.
    int pquant, pqindex, halfqp, bf, bfraction, mvrange, rangeScale, respic;  // -1: not checked
    const wchar_t* trace;
};

// gtest prints the parameter by its name instead of dumping the struct's bytes.
void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

std::vector<LayerCase> LayerCases() {
    std::vector<LayerCase> cases;
    {
        // Eight bytes of all one bits are expected to come out as a skipped frame, with no picture
        // fields checked.
        LayerCase c{"skipped frame",
                    WMVSequence(),
                    std::vector<uint8_t>(8, 0xFF),
                    VC1_PT_SKIPPED,
                    -1,
                    -1,
                    -1,
                    -1,
                    -1,
                    -1,
                    -1,
                    -1,
                    nullptr};
        cases.push_back(c);
    }
    {  // nine bytes are parsed: I frame (PTYPE 0, no B frames), BF, PQINDEX 12 implicit -> 9
        BitWriter w;
        w.Bits(0, 2).Bit(0).Bits(0x55, 7).Bits(12, 5);
        LayerCase c{
            "I, implicit quantiser", WMVSequence(), FrameBits(w, 9), VC1_PT_I, 9, 12, 0, 0x55, -1, -1, 8, -1, nullptr};
        cases.push_back(c);
    }
    {  // PQINDEX 5 reads HALFQP
        BitWriter w;
        // After the two leading bits, a 1 selects P; PQINDEX 5 is followed by the HALFQP bit,
        // which is set here.
        w.Bits(0, 2).Bit(1).Bits(5, 5).Bit(1);
        LayerCase c{"P, half step", WMVSequence(), FrameBits(w), VC1_PT_P, 5, 5, 1, -1, -1, -1, -1, -1, nullptr};
        cases.push_back(c);
    }
    {  // with B frames: 00 is B, B fraction 110 (index 6)
        WMVSequence s;
        s.maxBFrames = 2;
        BitWriter w;
        // The two-bit 00 picks B, then the three-bit fraction code 110. PQINDEX 20 is expected to
        // translate to PQUANT 17.
        w.Bits(0, 2).Bits(0, 2).Bits(6, 3).Bits(20, 5);
        LayerCase c{"B", s, FrameBits(w), VC1_PT_B, 17, 20, 0, -1, 6, -1, -1, -1, nullptr};
        cases.push_back(c);
    }
    {  // 01 is I when B frames are allowed
        WMVSequence s;
        s.maxBFrames = 2;
        BitWriter w;
        w.Bits(0, 2).Bits(1, 2).Bits(0x11, 7).Bits(10, 5);
        LayerCase c{"I with B frames", s, FrameBits(w), VC1_PT_I, 7, 10, 0, 0x11, -1, -1, -1, -1, nullptr};
        cases.push_back(c);
    }
    {  // BFRACTION 1111111: BI, reads BF
        WMVSequence s;
        s.maxBFrames = 1;
        BitWriter w;
        // After 0x7F as the fraction code, seven BF bits (0x22) and PQINDEX 9, expected as PQUANT
        // 6.
        w.Bits(0, 2).Bits(0, 2).Bits(0x7F, 7).Bits(0x22, 7).Bits(9, 5);
        LayerCase c{"BI", s, FrameBits(w), VC1_PT_BI, 6, 9, 0, 0x22, 22, -1, -1, -1, nullptr};
        cases.push_back(c);
    }
    {  // BFRACTION 1111110: reserved, traced, the record still comes out
        WMVSequence s;
        s.maxBFrames = 1;
        BitWriter w;
        // Only the fraction code is written; the rest of the picture header is filler, so no
        // quantiser field is checked.
        w.Bits(0, 2).Bits(0, 2).Bits(0x7E, 7);
        LayerCase c{"reserved B fraction", s, FrameBits(w), VC1_PT_B, -1, -1, -1, -1, 21, -1, -1, -1,
                    L"Invalid BFRACTION"};
        cases.push_back(c);
    }
    {  // PQINDEX 0: traced with its value
        BitWriter w;
        w.Bits(0, 2).Bit(1).Bits(0, 5);
        LayerCase c{"forbidden PQINDEX",
                    WMVSequence(),
                    FrameBits(w),
                    VC1_PT_P,
                    -1,
                    0,
                    -1,
                    -1,
                    -1,
                    -1,
                    -1,
                    -1,
                    L"PQINDEX is reserved or forbidden: 0"};
        cases.push_back(c);
    }
    {  // explicit quantiser reads PQUANTIZER; range reduction, interpolation flag, motion vector range, RESPIC
        WMVSequence s;
        s.quantizer = 1;
        s.rangeRed = true;
        s.finterp = true;
        s.extendedMv = true;
        s.multires = true;
        BitWriter w;
        // Bits in the order the parser reads them for these options. PQINDEX 4 is followed by its
        // PQUANTIZER bit, then 110, expected as MVRANGE 2, then RESPIC 2. The range-reduction bit
        // is set, and both scale entries are expected to be 16.
        w.Bit(0).Bits(0, 2).Bit(1).Bit(1).Bits(4, 5).Bit(1).Bits(6, 3).Bits(2, 2);
        LayerCase c{"explicit, all options", s, FrameBits(w), VC1_PT_P, 4, 4, -1, -1, -1, 2, 16, 2, nullptr};
        cases.push_back(c);
    }
    return cases;
}

// One frame of each case through a fresh engine, parsed once per test; each test checks one
// group of the picture layer's fields.
class WMVPictureLayer : public WMVParserTest, public ::testing::WithParamInterface<LayerCase> {
protected:
    void SetUp() override {
        Start(GetParam().seq);
        // The capture starts after Start, so only traces from parsing this frame are counted.
        trace.reset(new TraceCapture);
        VXR_RESULT result = VXR_FAIL;
        out = Frame(GetParam().frame, &result);
        ASSERT_EQ(result, VXR_OK);
        ASSERT_NE(out.GetPtr(), nullptr);
        // The record is kept for the TEST_P bodies; out holds the data it points into.
        r = Record(out);
    }
    std::unique_ptr<TraceCapture> trace;
    VXRInterfacePtr_T<VXRData> out;
    const VXRVC1ParsedData* r = nullptr;
};

TEST_P(WMVPictureLayer, PictureType) {
    EXPECT_EQ(r->PictureBlock.PictureType[0], GetParam().type);
    EXPECT_EQ(r->PictureBlock.SecondField, 0);
    // WMV3 has no interlace, so every case is expected to be a single progressive frame.
    EXPECT_EQ(r->PictureBlock.FCM, 0);
}

TEST_P(WMVPictureLayer, QuantiserFields) {
    const LayerCase& c = GetParam();
    const VC1PictureBlock& p = r->PictureBlock;
    if (c.pquant >= 0) {
        EXPECT_EQ(p.PQUANT, c.pquant);
    }
    if (c.pqindex >= 0) {
        EXPECT_EQ(p.PQINDEX, c.pqindex);
    }
    if (c.halfqp >= 0) {
        EXPECT_EQ(p.HALFQP, c.halfqp);
    }
}

TEST_P(WMVPictureLayer, BFrameFields) {
    const LayerCase& c = GetParam();
    if (c.bf >= 0) {
        EXPECT_EQ(r->PictureBlock.BF, c.bf);
    }
    if (c.bfraction >= 0) {
        EXPECT_EQ(r->PictureBlock.BFRACTION, c.bfraction);
    }
}

TEST_P(WMVPictureLayer, SequenceOptionFields) {
    const LayerCase& c = GetParam();
    const VC1PictureBlock& p = r->PictureBlock;
    if (c.mvrange >= 0) {
        EXPECT_EQ(p.MVRANGE, c.mvrange);
    }
    if (c.rangeScale >= 0) {
        EXPECT_EQ(p.RangeRedScale[0], c.rangeScale);
        EXPECT_EQ(p.RangeRedScale[1], c.rangeScale);
    }
    if (c.respic >= 0) {
        EXPECT_EQ(r->SequenceBlock.sm.WMV_RESPIC, c.respic);
    }
}

TEST_P(WMVPictureLayer, ReservedValuesAreTracedOnce) {
    if (GetParam().trace) {
        // Cases with no expected trace skip the check; the rest must trace exactly once.
        EXPECT_EQ(trace->Count(GetParam().trace), 1u);
    }
}

// The frame's bytes unchanged, padded to 128.
TEST_P(WMVPictureLayer, FrameBytesKeptAndPadded) {
    // Every case frame is at most 16 bytes, so all round up to one 128-byte unit.
    EXPECT_EQ(r->BitstreamSize, 128);
    EXPECT_EQ(std::memcmp(r->Bitstream, GetParam().frame.data(), GetParam().frame.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WMVPictureLayer, ::testing::ValuesIn(LayerCases()),
                         [](const ::testing::TestParamInfo<LayerCase>& info) {
                             // Test names may hold only letters, digits and underscores, so "I,
                             // implicit quantiser" becomes "I__implicit_quantiser".
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST_F(WMVParserTest, OneRecordPerInputAndOversizedFramesAreRefused) {
    Start(WMVSequence());
    VXR_RESULT result = VXR_FAIL;
    auto out = Frame(std::vector<uint8_t>(1000, 0x80), &result);
    EXPECT_EQ(result, VXR_OK);
    // 1000 bytes round up to the next multiple of 128, 1024, and the added bytes are zero.
    EXPECT_EQ(Record(out)->BitstreamSize, 1024);
    EXPECT_EQ(Record(out)->Bitstream[1000], 0);
    EXPECT_EQ(Record(out)->Bitstream[1023], 0);
    EXPECT_EQ(Record(out)->PictureCount, 0);
    VXRInterfacePtr_T<VXRData> none;
    // A null input with no record pending yields VXR_FAIL and no record.
    EXPECT_EQ(engine->ParseBuffer(nullptr, &none), VXR_FAIL);
    EXPECT_EQ(none.GetPtr(), nullptr);

    TraceCapture trace;
    // One byte over the record's capacity is refused with a trace; exactly the capacity is
    // accepted on the next call without padding.
    out = Frame(std::vector<uint8_t>(VC1_MAX_BITSTREAM_SIZE + 1, 0x80), &result).GetPtr();
    EXPECT_EQ(result, VXR_FAIL);
    EXPECT_EQ(out.GetPtr(), nullptr);
    EXPECT_EQ(trace.Count(L"exceeds the record's room"), 1u);
    out = Frame(std::vector<uint8_t>(VC1_MAX_BITSTREAM_SIZE, 0x80), &result).GetPtr();
    EXPECT_EQ(result, VXR_OK);
    EXPECT_EQ(Record(out)->BitstreamSize, static_cast<int32_t>(VC1_MAX_BITSTREAM_SIZE));
    EXPECT_EQ(Record(out)->PictureCount, 1);

    // A null output pointer is an argument error, unlike a null input buffer, which yields
    // VXR_FAIL.
    EXPECT_EQ(engine->ParseBuffer(nullptr, nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(engine->ProcessExtraData(nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"ProcessExtraData() - Incorrect input data"), 1u);
}

TEST_F(WMVParserTest, QuantiserModeHoldsForEveryPicture) {
    // Implicit quantiser: the translation applies to every picture, the mode is never changed.
    Start(WMVSequence());
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        BitWriter w;
        // P picture with PQINDEX 12. Under the implicit quantiser it translates to 9 on both
        // passes.
        w.Bits(0, 2).Bit(1).Bits(12, 5);
        const auto out = Frame(FrameBits(w));
        ASSERT_NE(out.GetPtr(), nullptr);
        EXPECT_EQ(Record(out)->PictureBlock.PQUANT, 9);
        EXPECT_EQ(Record(out)->SequenceBlock.sm.WMV_QUANTIZER, 0);
    }
    // Explicit quantiser: every picture reads its PQUANTIZER bit before MVRANGE.
    VXRInterfacePtr_T<WMVParser> fresh(new WMVParser(context.GetPtr()));
    engine = fresh.GetPtr();
    WMVSequence s;
    s.quantizer = 1;
    s.extendedMv = true;
    Start(s);
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        BitWriter w;
        // PQINDEX 4, then the PQUANTIZER bit, then 110. PQUANT equals the index and MVRANGE reads
        // 2 only if that extra bit is consumed first.
        w.Bits(0, 2).Bit(1).Bits(4, 5).Bit(1).Bits(6, 3);
        const auto out = Frame(FrameBits(w));
        ASSERT_NE(out.GetPtr(), nullptr);
        EXPECT_EQ(Record(out)->PictureBlock.PQUANT, 4);
        EXPECT_EQ(Record(out)->PictureBlock.MVRANGE, 2);
    }
}

TEST_F(WMVParserTest, EmptyFrameAndFailedAllocation) {
    // A frame of no bytes is a skipped frame with no data.
    WMVStreamParser parser;
    // A stream parser used without SetSize or a sequence header still accepts an empty frame.
    ASSERT_EQ(parser.ParseFrame(nullptr, 0), VXR_OK);
    ASSERT_NE(parser.Record(), nullptr);
    EXPECT_EQ(parser.Record()->BitstreamSize, 0);
    EXPECT_EQ(parser.Record()->PictureBlock.PictureType[0], VC1_PT_SKIPPED);

    // The record whose output could not be allocated is handed out by the next call without input.
    Start(WMVSequence());
    // With allocation failing, the frame is parsed but its output buffer cannot be made, so
    // ParseBuffer returns VXR_OUT_OF_MEMORY and keeps the record.
    context->failAllocations = true;
    TraceCapture trace;
    VXR_RESULT result = VXR_OK;
    EXPECT_EQ(Frame(std::vector<uint8_t>(16, 0x80), &result).GetPtr(), nullptr);
    EXPECT_EQ(result, VXR_OUT_OF_MEMORY);
    EXPECT_EQ(trace.Count(L"ParseBuffer() - Failed to create output buffer"), 1u);
    context->failAllocations = false;
    VXRInterfacePtr_T<VXRData> out;
    // A null input now returns the kept record; a second null call finds nothing left.
    ASSERT_EQ(engine->ParseBuffer(nullptr, &out), VXR_OK);
    ASSERT_NE(out.GetPtr(), nullptr);
    EXPECT_EQ(Record(out)->PictureBlock.PictureType[0], VC1_PT_I);
    out = nullptr;
    EXPECT_EQ(engine->ParseBuffer(nullptr, &out), VXR_FAIL);
    EXPECT_EQ(out.GetPtr(), nullptr);
}

// The shared sample (WMV3 main profile in its container), when present: every frame gives one
// record of the type the reference decoder reports for it.
TEST_F(WMVParserTest, SharedSampleFramesGetTheirTypes) {
    const std::string path = SharedTestDataPath("wmv3-main-720x480-9f.rcv");
    if (!FileExists(path)) {
        GTEST_SKIP() << "shared sample not present";
    }
    const std::vector<uint8_t> file = ReadFileBytes(path);
    ASSERT_GE(file.size(), 36u);
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(file[at]) | (static_cast<uint32_t>(file[at + 1]) << 8) |
               (static_cast<uint32_t>(file[at + 2]) << 16) | (static_cast<uint32_t>(file[at + 3]) << 24);
    };
    // Container layout as read here: the frame count in the low 24 bits at 0, the extra-data size
    // at 4, four header bytes at 8, then height at 12 and width at 16.
    const uint32_t frames = le32(0) & 0xFFFFFF;
    const uint32_t extraSize = le32(4);
    ASSERT_EQ(extraSize, 4u);
    const uint32_t height = le32(12), width = le32(16);
    ASSERT_EQ(engine->Init(static_cast<int32_t>(width), static_cast<int32_t>(height)), VXR_OK);
    VXRInterfacePtr_T<VXRBuffer> extra =
        context->MakeHostBuffer(std::vector<uint8_t>(file.begin() + 8, file.begin() + 12));
    ASSERT_EQ(engine->ProcessExtraData(extra.GetPtr()), VXR_OK);

    // Picture types by frame size, as the reference decoder reports them.
    const std::map<uint32_t, int32_t> types = {{147829, VC1_PT_I}, {31338, VC1_PT_B}, {38038, VC1_PT_P},
                                               {32785, VC1_PT_B},  {40765, VC1_PT_P}, {37629, VC1_PT_B},
                                               {44484, VC1_PT_P},  {31151, VC1_PT_B}, {40862, VC1_PT_P}};
    // Frames begin at offset 36; each has an 8-byte header whose low 24 bits hold the frame size.
    size_t at = 36;
    for (uint32_t k = 0; k < frames; k++) {
        SCOPED_TRACE(k);
        ASSERT_LE(at + 8, file.size());
        const uint32_t size = le32(at) & 0xFFFFFF;
        at += 8;
        ASSERT_LE(at + size, file.size());
        VXR_RESULT result = VXR_FAIL;
        const auto out = Frame(std::vector<uint8_t>(file.begin() + at, file.begin() + at + size), &result);
        at += size;
        ASSERT_EQ(result, VXR_OK);
        const VXRVC1ParsedData* r = Record(out);
        EXPECT_EQ(r->SequenceBlock.sm.PROFILE, 1);
        // 720x480 in 16-pixel macroblocks is 45x30.
        EXPECT_EQ(r->SequenceBlock.sm.WMV_WIDTH, 45);
        EXPECT_EQ(r->SequenceBlock.sm.WMV_HEIGHT, 30);
        // The map is keyed by frame size, so each sample size must be unique and listed.
        ASSERT_EQ(types.count(size), 1u);
        EXPECT_EQ(r->PictureBlock.PictureType[0], types.at(size));
        EXPECT_GE(r->PictureBlock.PQUANT, 1);
    }
}

TEST(WMVFuzzTest, TruncatedFramesAndHeadersGiveOneRecordEach) {
    WMVSequence s;
    s.maxBFrames = 1;
    s.rangeRed = true;
    s.extendedMv = true;
    s.multires = true;
    // The leading 4 is a placeholder; the loop below overwrites it with each mode.
    std::vector<uint8_t> bytes = {4};
    bytes = Cat(bytes, WMVSequenceHeader(s));
    BitWriter w;
    // BI frame bits for this header: the fraction code 0x7F, BF, PQINDEX 9 and three MVRANGE bits,
    // padded to 24 bytes.
    w.Bits(0, 2).Bit(0).Bits(0, 2).Bits(0x7F, 7).Bits(0x22, 7).Bits(9, 5).Bits(6, 3);
    bytes = Cat(bytes, FrameBits(w, 24));
    // Every prefix length from 0 to the full input, including the size-0 path. Modes 0, 3, 4 and 8
    // are taken mod 9 as the extra-data length, so the header comes out missing, short, exact or
    // spilling four bytes into the frame.
    for (size_t n = 0; n <= bytes.size(); n++) {
        for (uint8_t mode : {0, 3, 4, 8}) {
            bytes[0] = mode;
            // The fuzz entry traps unless each call gives exactly one record whose size is a
            // multiple of 128 and at least the frame length.
            VxrFuzzWMV3(bytes.data(), n);
        }
    }
}

}  // namespace
