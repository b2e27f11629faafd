/*
 * Tests the MPEG-2 parsing engine through host buffers built from BitWriter streams or committed
 * packets. Each picture of an input becomes a host buffer record holding an MPEG2ParsedData. When
 * one input holds several pictures, the first call returns VXR_REPEAT and the rest come out
 * through calls with a null input. The tests also cover refused arguments and their traces,
 * allocation failure, the fixed interface answers, and DropPendingInput discarding queued
 * pictures.
 */
#include "mpeg2/mpeg2parser.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../../../private/impl/core/include/audiobufferimpl.h"
#include "support/bitwriter.h"
#include "common/testcontext.h"
#include "support/tracecapture.h"
#include "mpeg2streams.h"

namespace {

using namespace vxr::test;
using vxr::VXRBuffer;
using vxr::VXRData;
using vxr::VXRInterfacePtr_T;

// Builds a picture of the given coding type with two slices. withSequence prepends a 352 by 288
// sequence header, extension and GOP; without it the picture relies on headers the engine has
// kept.
std::vector<uint8_t> Picture(uint32_t type, bool withSequence) {
    BitWriter w;
    if (withSequence) {
        SequenceValues s;
        s.width = 352;
        s.height = 288;
        PutSequenceHeader(w, s);
        PutSequenceExtension(w, 352, 288);
        PutGop(w);
    }
    PutPictureHeader(w, type);
    PutCodingExtension(w, CodingExtension());
    PutSlices(w, 2);
    return w.Take();
}

// A field pair (I top field, P bottom field) after the sequence headers, in one input.
std::vector<uint8_t> FieldPair() {
    BitWriter w;
    PutSequence(w, 352, 288, 0);
    for (uint32_t structure : {1u, 2u}) {
        PutPictureHeader(w, structure);
        CodingExtension pce;
        pce.picture_structure = structure;
        PutCodingExtension(w, pce);
        PutSlices(w, 2);
    }
    return w.Take();
}

// Returns null when the output does not adapt to a buffer; otherwise returns the record held in
// the buffer's native memory.
const MPEG2ParsedData* RecordOf(VXRData* out) {
    vxr::VXRInterfacePtr_TAdapted<VXRBuffer> buffer(out);
    return buffer != nullptr ? static_cast<const MPEG2ParsedData*>(buffer->GetNative()) : nullptr;
}

class MPEG2ParserEngine : public ::testing::Test {
protected:
    VXRInterfacePtr_T<TestContext> context = TestContext::Create();
    VXRInterfacePtr_T<VXRMPEG2Parser> engine{new VXRMPEG2Parser(context.GetPtr())};

    // Parses bytes through a host buffer; the output (if any) lands in out.
    VXR_RESULT Parse(const std::vector<uint8_t>& bytes, VXRInterfacePtr_T<VXRData>& out) {
        VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(bytes);
        // EXPECT is used rather than ASSERT because the helper returns a value; ParseBuffer
        // refuses a null input on its own.
        EXPECT_NE(in.GetPtr(), nullptr);
        return engine->ParseBuffer(in.GetPtr(), &out);
    }
};

TEST_F(MPEG2ParserEngine, PictureBecomesOneHostBufferRecord) {
    const std::vector<uint8_t> input = Picture(1, true);
    VXRInterfacePtr_T<VXRData> out;
    ASSERT_EQ(Parse(input, out), VXR_OK);
    ASSERT_NE(out.GetPtr(), nullptr);
    vxr::VXRInterfacePtr_TAdapted<VXRBuffer> record(out.GetPtr());
    ASSERT_NE(record.GetPtr(), nullptr);
    ASSERT_EQ(record->GetSize(), sizeof(MPEG2ParsedData));
    EXPECT_EQ(record->GetMemoryType(), vxr::VXR_MEMORY_HOST);
    const MPEG2ParsedData* r = static_cast<const MPEG2ParsedData*>(record->GetNative());
    // PictureCount starts at 0 for the engine's first picture and rises by one with each picture
    // output.
    EXPECT_EQ(r->PictureCount, 0);
    EXPECT_EQ(r->Width, 352);
    EXPECT_EQ(r->Height, 288);
    EXPECT_EQ(r->PictureCodingType, 1);
    EXPECT_EQ(r->FCodes, CodingExtension().FCodes());
    EXPECT_EQ(r->PCEElements, CodingExtension().PCE());
    EXPECT_EQ(r->MPEG2Flag, 1);
    // With no non-intra matrix loaded, matrix 1 holds 64 values of 16.
    EXPECT_EQ(std::memcmp(r->QuantMatrix[1], std::vector<uint8_t>(64, 16).data(), 64), 0);
    ASSERT_GT(r->BitstreamSize, 4);
    // The bitstream begins at the first slice start code and runs to the input's end, so it equals
    // the tail of the input.
    EXPECT_EQ(std::memcmp(r->Bitstream, "\x00\x00\x01\x01", 4), 0);
    EXPECT_EQ(std::memcmp(r->Bitstream, input.data() + input.size() - r->BitstreamSize, r->BitstreamSize), 0);
    EXPECT_EQ(engine->GetWidth(), 352);
    EXPECT_EQ(engine->GetHeight(), 288);

    // Headers persist: a picture without them still gets the size.
    VXRInterfacePtr_T<VXRData> second;
    ASSERT_EQ(Parse(Picture(2, false), second), VXR_OK);
    const MPEG2ParsedData* r2 =
        static_cast<const MPEG2ParsedData*>(vxr::VXRInterfacePtr_TAdapted<VXRBuffer>(second.GetPtr())->GetNative());
    EXPECT_EQ(r2->PictureCount, 1);
    EXPECT_EQ(r2->Width, 352);
    EXPECT_EQ(r2->PictureCodingType, 2);
}

TEST_F(MPEG2ParserEngine, NoPictureGivesFailAndNoOutput) {
    BitWriter w;
    PutSequence(w, 720, 480);
    VXRInterfacePtr_T<VXRData> out;
    EXPECT_EQ(Parse(w.Take(), out), VXR_FAIL);
    EXPECT_EQ(out.GetPtr(), nullptr);
    EXPECT_EQ(context->allocations, 1);  // allocated before parsing, given back (no leak)
    // A parse that fails for lack of a picture still takes the sequence size of 720 by 480.
    EXPECT_EQ(engine->GetWidth(), 720);
    EXPECT_EQ(engine->GetHeight(), 480);
}

TEST_F(MPEG2ParserEngine, BadArgumentsAreRefused) {
    TraceCapture trace;
    VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(Picture(1, true));
    VXRData* out = nullptr;
    // A null input with nothing queued and a null output are each refused with VXR_INVALID_ARG and
    // their own trace.
    EXPECT_EQ(engine->ParseBuffer(nullptr, &out), VXR_INVALID_ARG);
    EXPECT_EQ(engine->ParseBuffer(in.GetPtr(), nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"ParseBuffer() - Incorrect input data"), 1u);
    EXPECT_EQ(trace.Count(L"ParseBuffer() - Incorrect output data"), 1u);

    // An engine built without a context refuses to parse.
    VXRInterfacePtr_T<VXRMPEG2Parser> noContext(new VXRMPEG2Parser(nullptr));
    EXPECT_EQ(noContext->ParseBuffer(in.GetPtr(), &out), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"ParseBuffer() - VXRContext is not set"), 1u);

    // An audio buffer is a buffer by data type but holds no stream bytes.
    VXRInterfacePtr_T<VXRAudioBufferImpl> audio(new VXRAudioBufferImpl(context.GetPtr()));
    ASSERT_EQ(audio->Alloc(vxr::VXR_MEMORY_HOST, vxr::VXRAF_S16, 64, 48000, 2), VXR_OK);
    EXPECT_EQ(engine->ParseBuffer(static_cast<vxr::VXRAudioBuffer*>(audio.GetPtr()), &out), VXR_NO_INTERFACE);
    EXPECT_EQ(out, nullptr);
    // Four errors in all: null input, null output, missing context and the audio buffer.
    EXPECT_EQ(trace.Errors(L"MPEG2Parser"), 4u);
    EXPECT_EQ(context->allocations, 0);
}

TEST_F(MPEG2ParserEngine, AllocationFailureLeavesTheEngineUnchanged) {
    TraceCapture trace;
    context->failAllocations = true;
    VXRInterfacePtr_T<VXRData> out;
    EXPECT_EQ(Parse(Picture(1, true), out), VXR_OUT_OF_MEMORY);
    EXPECT_EQ(out.GetPtr(), nullptr);
    // The width stays 0, so the sequence header of the failed input was not taken.
    EXPECT_EQ(engine->GetWidth(), 0);
    EXPECT_EQ(trace.Count(L"ParseBuffer() - Failed to create output buffer"), 1u);

    context->failAllocations = false;
    ASSERT_EQ(Parse(Picture(1, true), out), VXR_OK);
    const MPEG2ParsedData* r =
        static_cast<const MPEG2ParsedData*>(vxr::VXRInterfacePtr_TAdapted<VXRBuffer>(out.GetPtr())->GetNative());
    // The retry is counted as the engine's first picture.
    EXPECT_EQ(r->PictureCount, 0);
}

TEST_F(MPEG2ParserEngine, InterfaceAndFixedAnswers) {
    EXPECT_EQ(engine->Init(1920, 1080), VXR_OK);
    // Init does not set the answered size: the width stays 0 until a sequence header is parsed,
    // and ProcessExtraData leaves it unchanged.
    EXPECT_EQ(engine->GetWidth(), 0);
    EXPECT_EQ(engine->GetDPBSize(), 3);
    EXPECT_EQ(engine->ProcessExtraData(nullptr), VXR_NOT_IMPLEMENTED);
    VXRInterfacePtr_T<VXRBuffer> extra = context->MakeHostBuffer(Picture(1, true));
    EXPECT_EQ(engine->ProcessExtraData(extra.GetPtr()), VXR_NOT_IMPLEMENTED);
    EXPECT_EQ(engine->GetWidth(), 0);

    const int32_t count = engine->RefCount();
    void* p = nullptr;
    // A granted QueryInterface adds one reference, released just below; a refused one leaves p
    // null and the count as it was.
    EXPECT_EQ(engine->QueryInterface(vxr::VXRInterface::IID(), &p), VXR_OK);
    EXPECT_EQ(engine->RefCount(), count + 1);
    static_cast<vxr::VXRInterface*>(p)->Release();
    p = nullptr;
    EXPECT_EQ(engine->QueryInterface(vxr::VXRContext::IID(), &p), VXR_NO_INTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(engine->RefCount(), count);
}

TEST_F(MPEG2ParserEngine, CommittedStreamPicturesInOrder) {
    // Each expected picture carries its own packet and trace values; the packets go in one per
    // call, in stream order.
    const std::vector<ExpectedPicture> pictures = LoadExpectedStream(TestDataPath("mpeg2"), "mpeg2_interlaced");
    ASSERT_FALSE(pictures.empty());
    for (const ExpectedPicture& p : pictures) {
        VXRInterfacePtr_T<VXRData> out;
        ASSERT_EQ(Parse(p.packet, out), VXR_OK);
        const MPEG2ParsedData* r =
            static_cast<const MPEG2ParsedData*>(vxr::VXRInterfacePtr_TAdapted<VXRBuffer>(out.GetPtr())->GetNative());
        EXPECT_EQ(r->PictureCount, p.Int("count"));
        EXPECT_EQ(r->PictureCodingType, p.Int("type"));
        EXPECT_EQ(r->PCEElements, p.Int("pce"));
        EXPECT_EQ(r->FCodes, p.Int("fcodes"));
    }
}

// The pictures of one input come out one per call: VXR_REPEAT while more are queued, the rest
// through calls without input; a call without input when nothing is queued keeps its answer.
TEST_F(MPEG2ParserEngine, PicturesOfOneInputComeOutThroughRepeatCalls) {
    VXRInterfacePtr_T<VXRData> first;
    ASSERT_EQ(Parse(FieldPair(), first), VXR_REPEAT);
    ASSERT_NE(RecordOf(first.GetPtr()), nullptr);
    EXPECT_EQ(RecordOf(first.GetPtr())->PictureStructure, 1);
    // The top field is the first picture, with count 0. The bottom field from the null-input call
    // is count 1 with coding type 2.
    EXPECT_EQ(RecordOf(first.GetPtr())->PictureCount, 0);

    VXRInterfacePtr_T<VXRData> second;
    ASSERT_EQ(engine->ParseBuffer(nullptr, &second), VXR_OK);
    ASSERT_NE(RecordOf(second.GetPtr()), nullptr);
    EXPECT_EQ(RecordOf(second.GetPtr())->PictureStructure, 2);
    EXPECT_EQ(RecordOf(second.GetPtr())->PictureCodingType, 2);
    EXPECT_EQ(RecordOf(second.GetPtr())->PictureCount, 1);

    TraceCapture trace;
    VXRData* none = nullptr;
    // Once the queue is empty, a null-input call is refused with VXR_INVALID_ARG and the
    // incorrect-input trace.
    EXPECT_EQ(engine->ParseBuffer(nullptr, &none), VXR_INVALID_ARG);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(trace.Count(L"ParseBuffer() - Incorrect input data"), 1u);
}

// The component's Flush lets go of what an input left queued.
TEST_F(MPEG2ParserEngine, DropPendingInputDropsTheQueuedPictures) {
    VXRInterfacePtr_T<VXRData> first;
    ASSERT_EQ(Parse(FieldPair(), first), VXR_REPEAT);
    // Drops the queued bottom field, so the following null-input call finds nothing.
    engine->DropPendingInput();
    TraceCapture trace;
    VXRData* none = nullptr;
    EXPECT_EQ(engine->ParseBuffer(nullptr, &none), VXR_INVALID_ARG);
    EXPECT_EQ(none, nullptr);

    VXRInterfacePtr_T<VXRData> next;
    // A picture without headers still parses, using the sequence kept from the dropped input.
    ASSERT_EQ(Parse(Picture(3, false), next), VXR_OK);
    EXPECT_EQ(RecordOf(next.GetPtr())->PictureCodingType, 3);
}

}  // namespace
