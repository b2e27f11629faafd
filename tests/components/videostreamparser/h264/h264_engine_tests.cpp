// The engine as the stream parser component drives it: data objects in, one host buffer per
// picture out, allocated through the context.
#include <gtest/gtest.h>

#include "../../../../private/impl/core/include/audiobufferimpl.h"
#include "common/testcontext.h"
#include "support/tracecapture.h"
#include "h264/h264parser.h"
#include "h264testutil.h"

using namespace vxr::test;
using vxr::VXRBuffer;
using vxr::VXRData;
using vxr::VXRInterfacePtr_T;

namespace {

// Two access units in Annex B form: a delimiter, SPS, PPS and IDR slice, then a second delimiter
// that opens the unit holding one non-IDR slice with frame_num 1 and POC lsb 2.
Bytes TwoAccessUnits() {
    SpsParams sps;
    PpsParams pps;
    SliceParams idr;
    idr.sps = &sps;
    idr.pps = &pps;
    // Copying the IDR parameters keeps the same SPS and PPS pointers, so only the fields set below
    // differ.
    SliceParams p = idr;
    p.nalType = 1;
    p.sliceType = 5;
    p.frameNum = 1;
    p.pocLsb = 2;
    return AnnexB({Aud(), MakeSps(sps), MakePps(pps), MakeSlice(idr), Aud(), MakeSlice(p)});
}

// The parameter is the multiview flag given to the engine's constructor, and the suite runs every
// test with it off and on.
class H264Engine : public ::testing::TestWithParam<bool> {
protected:
    VXRInterfacePtr_T<vxr::test::TestContext> context = vxr::test::TestContext::Create();
    VXRInterfacePtr_T<VXRh264Parser> engine{new VXRh264Parser(context.GetPtr(), GetParam())};

    VXRInterfacePtr_T<VXRBuffer> Input(const Bytes& bytes) { return context->MakeHostBuffer(bytes); }
    // The record is the output buffer's native bytes read as H264ParsedData; output that does not
    // adapt to a buffer gives null.
    static const H264ParsedData* RecordOf(VXRData* out) {
        vxr::VXRInterfacePtr_TAdapted<VXRBuffer> b(out);
        return b ? static_cast<const H264ParsedData*>(b->GetNative()) : nullptr;
    }
};

}  // namespace

// Input holding two pictures gives the first with VXR_REPEAT, then the second with VXR_OK on a
// call with no input, then VXR_EOF with no output; the size comes from the SPS, and a later
// Init(1, 1) does not replace it.
TEST_P(H264Engine, AccessUnitsComeOutWithRepeatProtocol) {
    VXRInterfacePtr_T<VXRBuffer> in = Input(TwoAccessUnits());
    VXRInterfacePtr_T<VXRData> out;
    ASSERT_EQ(VXR_REPEAT, engine->ParseBuffer(in.GetPtr(), &out));
    ASSERT_NE(nullptr, out.GetPtr());
    vxr::VXRInterfacePtr_TAdapted<VXRBuffer> buffer(out.GetPtr());
    EXPECT_EQ(GetParam() ? H264_MVC_RECORD_BYTES : H264_RECORD_BYTES, buffer->GetSize());
    EXPECT_EQ(vxr::VXR_MEMORY_HOST, buffer->GetMemoryType());
    EXPECT_EQ(1, RecordOf(out.GetPtr())->IdrFlag);
    EXPECT_EQ(0, RecordOf(out.GetPtr())->PictureNumber);
    VXRInterfacePtr_T<VXRData> second;
    ASSERT_EQ(VXR_OK, engine->ParseBuffer(nullptr, &second));
    ASSERT_NE(nullptr, second.GetPtr());
    EXPECT_EQ(1, RecordOf(second.GetPtr())->PictureNumber);
    VXRInterfacePtr_T<VXRData> none;
    EXPECT_EQ(VXR_EOF, engine->ParseBuffer(nullptr, &none));
    EXPECT_EQ(nullptr, none.GetPtr());
    EXPECT_EQ(64, engine->GetWidth());
    EXPECT_EQ(48, engine->GetHeight());
    EXPECT_EQ(VXR_OK, engine->Init(1, 1));
    EXPECT_EQ(64, engine->GetWidth());
}

TEST_P(H264Engine, BadArgumentsAreRefusedWithTrace) {
    vxr::test::TraceCapture trace;
    VXRInterfacePtr_T<VXRBuffer> in = Input(TwoAccessUnits());
    EXPECT_EQ(VXR_INVALID_ARG, engine->ParseBuffer(in.GetPtr(), nullptr));
    EXPECT_EQ(1u, trace.Count(L"ParseBuffer() - Incorrect output data"));
    // No allocation took place: a missing output pointer is refused before any buffer is made.
    EXPECT_EQ(0, context->allocations);

    VXRInterfacePtr_T<VXRh264Parser> noContext(new VXRh264Parser(nullptr, GetParam()));
    VXRInterfacePtr_T<VXRData> out;
    EXPECT_EQ(VXR_INVALID_ARG, noContext->ParseBuffer(in.GetPtr(), &out));
    EXPECT_EQ(1u, trace.Count(L"ParseBuffer() - VXRContext is not set"));

    VXRInterfacePtr_T<VXRAudioBufferImpl> audio(new VXRAudioBufferImpl(context.GetPtr()));
    // An audio buffer is data without the buffer interface, so both entry points answer
    // VXR_NO_INTERFACE.
    EXPECT_EQ(VXR_NO_INTERFACE, engine->ParseBuffer(static_cast<vxr::VXRAudioBuffer*>(audio.GetPtr()), &out));
    EXPECT_EQ(VXR_INVALID_ARG, engine->ProcessExtraData(nullptr));
    EXPECT_EQ(VXR_NO_INTERFACE, engine->ProcessExtraData(static_cast<vxr::VXRAudioBuffer*>(audio.GetPtr())));

    context->failAllocations = true;
    EXPECT_EQ(VXR_OUT_OF_MEMORY, engine->ParseBuffer(in.GetPtr(), &out));
    EXPECT_EQ(nullptr, out.GetPtr());
    EXPECT_EQ(1u, trace.Count(L"ParseBuffer() - Failed to allocate ouput buffer"));
    // The six refusals above each traced an error from the parser, hence at least six.
    EXPECT_GE(trace.Errors(L"H264Parser"), 6u);
}

// Parameter sets without a slice give no picture: VXR_EOF, no output, and the width still reads 0;
// an empty buffer gives VXR_EOF too.
TEST_P(H264Engine, NoPictureGivesEofAndReleasesTheBuffer) {
    SpsParams sps;
    VXRInterfacePtr_T<VXRBuffer> in = Input(AnnexB({MakeSps(sps), MakePps(PpsParams())}));
    VXRInterfacePtr_T<VXRData> out;
    EXPECT_EQ(VXR_EOF, engine->ParseBuffer(in.GetPtr(), &out));
    EXPECT_EQ(nullptr, out.GetPtr());
    EXPECT_EQ(0, engine->GetWidth());
    VXRInterfacePtr_T<VXRBuffer> empty = Input(Bytes());
    EXPECT_EQ(VXR_EOF, engine->ParseBuffer(empty.GetPtr(), &out));
}

// A configuration record as extra data sets the size and DPB before any picture; the pictures then
// come from a file of units each led by a 4-byte length, each input drained before the next.
TEST_P(H264Engine, ConfigurationRecordThenLengthPrefixedInput) {
    VXRInterfacePtr_T<VXRBuffer> extra = Input(ReadFile("lp_source_lp2.avcc"));
    ASSERT_EQ(VXR_OK, engine->ProcessExtraData(extra.GetPtr()));
    EXPECT_EQ(32, engine->GetWidth());
    EXPECT_GE(engine->GetDPBSize(), 1);
    const Bytes lp = ReadFile("lp_source_lp2.lp");
    int pictures = 0;
    for (size_t pos = 0; pos + 4 <= lp.size();) {
        // The length is little-endian, so bytes 10 00 00 00 give 16; the top byte is widened
        // before its shift so it cannot reach the sign bit of an int.
        const uint32_t n = lp[pos] | (lp[pos + 1] << 8) | (lp[pos + 2] << 16) | (uint32_t(lp[pos + 3]) << 24);
        VXRInterfacePtr_T<VXRBuffer> in = Input(Bytes(lp.begin() + pos + 4, lp.begin() + pos + 4 + n));
        VXRInterfacePtr_T<VXRData> out;
        VXR_RESULT r = engine->ParseBuffer(in.GetPtr(), &out);
        // VXR_OK hands over the last picture of this input; VXR_REPEAT means more are waiting,
        // fetched with no input; any other answer leaves the loop without counting a picture.
        while (r == VXR_OK || r == VXR_REPEAT) {
            ASSERT_NE(nullptr, out.GetPtr());
            EXPECT_EQ(pictures, RecordOf(out.GetPtr())->PictureNumber);
            ++pictures;
            if (r == VXR_OK) break;
            r = engine->ParseBuffer(nullptr, &out);
        }
        pos += 4 + n;
    }
    EXPECT_EQ(4, pictures);
}

TEST_P(H264Engine, AnswersOnlyItsOwnInterface) {
    void* p = nullptr;
    const int32_t before = engine->RefCount();
    // A query for the base interface adds one reference, which the next line gives back; the
    // context's id is refused.
    EXPECT_EQ(VXR_OK, engine->QueryInterface(vxr::VXRInterface::IID(), &p));
    EXPECT_EQ(before + 1, engine->RefCount());
    static_cast<vxr::VXRInterface*>(p)->Release();
    EXPECT_EQ(VXR_NO_INTERFACE, engine->QueryInterface(vxr::VXRContext::IID(), &p));
}

INSTANTIATE_TEST_SUITE_P(Multiview, H264Engine, ::testing::Bool());
