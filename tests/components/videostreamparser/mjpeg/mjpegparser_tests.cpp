/*
 * Tests the MJPEG parsing engine through host buffers built from committed files, or from the
 * Image helper, which assembles a minimal image byte by byte. Each input yields one record, or a
 * field pair: two images in one input return VXR_REPEAT with the first record, and the second
 * comes out on a following ParseBuffer call with a null input. Records are checked for their span
 * into the input, size, interlacing, field type and frame coding. Failing inputs must leave no
 * output and no pending field. The engine's size answers, the VXRMJPEGFrame scan accessors and the
 * fuzz entry run over truncated streams are covered as well.
 */
#include "mjpeg/mjpegparser.h"
#include "mjpeg/mjpegexpected.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/testcontext.h"
#include "support/tracecapture.h"
#include "parserenginetest.h"
#include "mjpeg_fuzz.h"

namespace {

using namespace vxr::test;
using vxr::VXRBuffer;
using vxr::VXRData;
using vxr::VXRInterfacePtr_T;
using vxr::VXRInterfacePtr_TAdapted;

// A frame-header component: identifier and sampling factors (H << 4 | V).
struct Component {
    // The sampling byte holds the horizontal factor in the high nibble and the vertical factor in
    // the low nibble, so 0x21 is 2 by 1.
    uint8_t id, hv;
};

// A minimal image: start marker, a quantisation table segment, a frame header (by default
// baseline, 8-bit, one component) with the size, a scan header, entropy-coded bytes (with a
// stuffed FF 00 and a restart marker) and the end marker.
std::vector<uint8_t> Image(uint16_t width, uint16_t height, uint8_t marker = 0xC0, uint8_t precision = 8,
                           const std::vector<Component>& components = {{1, 0x11}}) {
    // Start marker, then a quantisation table segment whose length field 0x0004 counts its own two
    // bytes and two payload bytes, so a walk by length lands exactly on the frame header.
    std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01};
    // Frame header length is 8 bytes of fixed fields plus 3 per component: one component gives 11,
    // three give 17.
    const size_t length = 8 + 3 * components.size();
    // The 16-bit fields are big-endian and height is written before width; the marker argument
    // selects the frame header type that the coding tests vary.
    const std::vector<uint8_t> sof = {0xFF,
                                      marker,
                                      static_cast<uint8_t>(length >> 8),
                                      static_cast<uint8_t>(length),
                                      precision,
                                      static_cast<uint8_t>(height >> 8),
                                      static_cast<uint8_t>(height),
                                      static_cast<uint8_t>(width >> 8),
                                      static_cast<uint8_t>(width),
                                      static_cast<uint8_t>(components.size())};
    b.insert(b.end(), sof.begin(), sof.end());
    for (const Component& c : components) b.insert(b.end(), {c.id, c.hv, 0x00});
    // Scan header of length 8, then entropy-coded bytes holding a stuffed FF 00 and a restart
    // marker FF D0 that must not be taken for segment markers, then the end marker. With one
    // component the whole image is 8 + 13 + 19 = 40 bytes.
    const std::vector<uint8_t> sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,
                                      0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD9};
    b.insert(b.end(), sos.begin(), sos.end());
    return b;
}

// Bytes inserted before the first occurrence of a marker.
std::vector<uint8_t> InsertBefore(std::vector<uint8_t> b, uint8_t marker, const std::vector<uint8_t>& bytes) {
    // Searches for FF followed by the marker and inserts at the FF, so the new bytes precede the
    // marker. Only the first match is used, and the copy comes back unchanged when there is no
    // match; the i + 1 bound keeps b[i + 1] in range.
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == marker) {
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(i), bytes.begin(), bytes.end());
            break;
        }
    }
    return b;
}

// Appends b to a copy of a; the tests use it to build field pairs, padded inputs and multi-image
// cases.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parsed input is kept as a member so that records can be compared with its native address,
// and so that the buffer outlives each ParseBuffer call.
class MJPEGParserTest : public ParserEngineTest<VXRMJPEGParser, MJPEGParsedData> {
protected:
    VXRInterfacePtr_T<VXRBuffer> input;

    VXR_RESULT Parse(const std::vector<uint8_t>& bytes, VXRInterfacePtr_T<VXRData>& out) {
        input = context->MakeHostBuffer(bytes).GetPtr();  // (no move assignment: see report)
        return engine->ParseBuffer(input.GetPtr(), &out);
    }
};

TEST_F(MJPEGParserTest, EncodedFrameGivesOneRecordSpanningTheInput) {
    const std::vector<uint8_t> bytes = ReadFileBytes(TestDataPath("mjpeg/frame.jpg"));
    const std::vector<ExpectedImage> expected = ReadExpectedImages(TestDataPath("mjpeg/frame.expected"));
    ASSERT_EQ(expected.size(), 1u);
    // The committed frame is a single image with nothing around it, so its length must equal the
    // file size.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(expected[0].length));

    VXRInterfacePtr_T<VXRData> out;
    ASSERT_EQ(Parse(bytes, out), VXR_OK);
    ASSERT_NE(out.GetPtr(), nullptr);
    const MJPEGParsedData* r = Record(out);
    // Offsets in the record are relative to the input's native memory, which the record names by
    // address.
    EXPECT_EQ(r->InputAddress, input->GetNative());
    EXPECT_EQ(r->Offset, 0);
    EXPECT_EQ(r->Length, expected[0].length);
    EXPECT_EQ(r->Width, expected[0].width);
    EXPECT_EQ(r->Height, expected[0].height);
    // A single image is not a field: Interlaced is 0 and FrameType is 0.
    EXPECT_EQ(r->Interlaced, 0);
    EXPECT_EQ(r->FrameType, 0);

    // Nothing is pending after a single image.
    VXRInterfacePtr_T<VXRData> none;
    // A null input asks for a pending second field; with none pending, the engine answers VXR_OK
    // and leaves the output empty.
    EXPECT_EQ(engine->ParseBuffer(nullptr, &none), VXR_OK);
    EXPECT_EQ(none.GetPtr(), nullptr);
}

TEST_F(MJPEGParserTest, FieldPairGivesTwoRecordsEachWithItsOwnSpan) {
    const std::vector<uint8_t> bytes = ReadFileBytes(TestDataPath("mjpeg/fields.jpg"));
    const std::vector<ExpectedImage> expected = ReadExpectedImages(TestDataPath("mjpeg/fields.expected"));
    ASSERT_EQ(expected.size(), 2u);

    VXRInterfacePtr_T<VXRData> first;
    // Two images in one input form a field pair, and the first call returns VXR_REPEAT with the
    // first field only.
    ASSERT_EQ(Parse(bytes, first), VXR_REPEAT);
    ASSERT_NE(first.GetPtr(), nullptr);
    // The record keeps its input alive.
    vxr::VXRVariant reference;
    ASSERT_EQ(first->GetProperty(L"MJPEG Output Buffer Reference", &reference), VXR_OK);
    EXPECT_EQ(reference.ToInterface(), static_cast<vxr::VXRInterface*>(input.GetPtr()));

    VXRInterfacePtr_T<VXRData> second;
    input = nullptr;  // the engine keeps the pending input itself
    // A null input hands out the pending second field with VXR_OK, which completes the pair.
    ASSERT_EQ(engine->ParseBuffer(nullptr, &second), VXR_OK);
    ASSERT_NE(second.GetPtr(), nullptr);

    const MJPEGParsedData* records[2] = {Record(first), Record(second)};
    // Expected FrameType for each field in output order; both fields share the input address and
    // are marked interlaced.
    const int32_t types[2] = {0x0A000000, 0x06000000};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i]->InputAddress, records[0]->InputAddress);
        EXPECT_EQ(records[i]->Offset, expected[i].offset);
        EXPECT_EQ(records[i]->Length, expected[i].length);
        // Each span must lie inside the input: offset plus length is at most the file size.
        EXPECT_LE(static_cast<size_t>(records[i]->Offset + records[i]->Length), bytes.size());
        EXPECT_EQ(records[i]->Width, expected[i].width);
        EXPECT_EQ(records[i]->Height, expected[i].height);
        EXPECT_EQ(records[i]->Interlaced, 1);
        EXPECT_EQ(records[i]->FrameType, types[i]);
    }

    // The pair is complete: nothing more is pending.
    VXRInterfacePtr_T<VXRData> none;
    EXPECT_EQ(engine->ParseBuffer(nullptr, &none), VXR_OK);
    EXPECT_EQ(none.GetPtr(), nullptr);
}

TEST_F(MJPEGParserTest, MalformedInputsFailWithoutOutputAndDropThePendingField) {
    const std::vector<uint8_t> image = Image(640, 480);
    std::vector<uint8_t> noEnd = image;
    // Dropping the last two bytes removes the end marker FF D9 and leaves the image open.
    noEnd.resize(noEnd.size() - 2);
    // A segment whose length field claims 256 bytes while only two bytes follow.
    std::vector<uint8_t> longSegment = {0xFF, 0xD8, 0xFF, 0xE0, 0x01, 0x00, 0x00, 0xFF, 0xD9};
    // After a complete empty image, a frame header claiming 17 bytes stops after two of its
    // fields.
    const std::vector<uint8_t> cutSof = {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01};
    // A segment marker whose two-byte length field has only its first byte.
    const std::vector<uint8_t> cutLength = {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xDB, 0x00};
    // An end marker comes before any start marker, even though a valid image follows it.
    const std::vector<uint8_t> strayEnd = {0x00, 0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD9};
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no image", {0x00, 0x11, 0x22, 0x33}},
        {"sizes differ", Concat(Image(640, 240), Image(320, 240))},
        {"three images", Concat(Concat(Image(64, 24), Image(64, 24)), Image(64, 24))},
        {"end marker missing", noEnd},
        {"FF as last byte of an open image", Concat(noEnd, {0xFF})},
        {"segment past the end", longSegment},
        {"frame header cut off", cutSof},
        {"segment length cut off", cutLength},
        {"end without start", strayEnd},
        {"image inside an open image", Concat(Concat({0xFF, 0xD8}, Image(64, 24)), {0xFF, 0xD9})},
        {"two images inside an open image",
         Concat(Concat({0xFF, 0xD8, 0xFF, 0xD8}, Image(64, 24)), {0xFF, 0xD9, 0xFF, 0xD9})},
        {"baseline header after two images",
         Concat(Concat(Image(64, 24), Image(64, 24)), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0, 1, 0, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A pending field pair first: a failing input drops it.
        VXRInterfacePtr_T<VXRData> first;
        // Each case starts with a field pair pending, so the failing parse must also discard that
        // second field; the null-input call after it returns VXR_OK with no output.
        ASSERT_EQ(Parse(Concat(Image(64, 24), Image(64, 24)), first), VXR_REPEAT);

        VXRInterfacePtr_T<VXRData> out;
        EXPECT_EQ(Parse(c.bytes, out), VXR_FAIL);
        EXPECT_EQ(out.GetPtr(), nullptr);
        EXPECT_EQ(engine->ParseBuffer(nullptr, &out), VXR_OK);
        EXPECT_EQ(out.GetPtr(), nullptr);
        // The fuzz entry then runs the same bytes on a fresh engine and traps if any record points
        // outside them.
        VxrFuzzMJPEG(c.bytes.data(), c.bytes.size());
    }
}

TEST_F(MJPEGParserTest, SyntheticImagesGiveSizeAndSpan) {
    const std::vector<uint8_t> image = Image(640, 480);
    VXRInterfacePtr_T<VXRData> out;
    ASSERT_EQ(Parse(image, out), VXR_OK);
    const MJPEGParsedData* r = Record(out);
    EXPECT_EQ(r->Width, 640);
    EXPECT_EQ(r->Height, 480);
    // Image(640, 480) is 40 bytes long, and an unpadded image spans all of them.
    EXPECT_EQ(r->Length, static_cast<int32_t>(image.size()));

    // Leading bytes before the image: the span starts at the image, not at the input.
    std::vector<uint8_t> padded = Concat({0x00, 0x00, 0x00}, Image(64, 24));
    padded = Concat(padded, Image(64, 24));
    VXRInterfacePtr_T<VXRData> first, second;
    ASSERT_EQ(Parse(padded, first), VXR_REPEAT);
    ASSERT_EQ(engine->ParseBuffer(nullptr, &second), VXR_OK);
    // Offset 3 skips the three zero bytes, and the length is one 40-byte image. The second field
    // ends at 3 + 40 + 40 = 83, which is the input's end.
    EXPECT_EQ(Record(first)->Offset, 3);
    EXPECT_EQ(Record(first)->Length, static_cast<int32_t>(Image(64, 24).size()));
    EXPECT_EQ(Record(second)->Offset + Record(second)->Length, static_cast<int32_t>(padded.size()));
}

// Segments are walked by their length fields and fill bytes one at a time: a restart interval
// whose bytes read FF D8, fill bytes before a marker, a 0xFF after the end marker and a frame
// header of another process leave one whole image of its own size.
TEST_F(MJPEGParserTest, MarkerWalkFollowsSegmentLengthsAndFillBytes) {
    const std::vector<uint8_t> image = Image(640, 480);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"restart interval 65496", InsertBefore(image, 0xDA, {0xFF, 0xDD, 0x00, 0x04, 0xFF, 0xD8})},
        {"fill byte before the end marker", InsertBefore(image, 0xD9, {0xFF})},
        {"fill bytes before the frame header", InsertBefore(image, 0xC0, {0xFF, 0xFF})},
        {"0xFF after the end marker", Concat(image, {0xFF})},
        {"extended frame header", Image(640, 480, 0xC1)},
        {"progressive frame header", Image(640, 480, 0xC2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VXRInterfacePtr_T<VXRData> out;
        ASSERT_EQ(Parse(c.bytes, out), VXR_OK);
        const MJPEGParsedData* r = Record(out);
        EXPECT_EQ(r->Offset, 0);
        // In every case the span is the whole input, including fill bytes inside it and the 0xFF
        // left after the end marker.
        EXPECT_EQ(r->Length, static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(r->Width, 640);
        EXPECT_EQ(r->Height, 480);
    }
}

// The record carries the frame header's marker, precision and component sampling.
TEST_F(MJPEGParserTest, RecordCarriesTheFrameCoding) {
    // The y components are 2 by 2, 2 by 1, 1 by 2, 4 by 1 and 1 by 1; the chroma components cb and
    // cr are 1 by 1.
    const Component y22{1, 0x22}, y21{1, 0x21}, y12{1, 0x12}, y41{1, 0x41}, y11{1, 0x11}, cb{2, 0x11}, cr{3, 0x11};
    const struct {
        const char* name;
        uint8_t marker, precision;
        std::vector<Component> components;
        uint8_t sampling;
    } cases[] = {
        {"4:2:0 baseline", 0xC0, 8, {y22, cb, cr}, MJPEG_SAMPLING_420},
        {"4:2:0 progressive", 0xC2, 8, {y22, cb, cr}, MJPEG_SAMPLING_420},
        {"4:2:0 arithmetic 12-bit", 0xC9, 12, {y22, cb, cr}, MJPEG_SAMPLING_420},
        {"4:2:2", 0xC0, 8, {y21, cb, cr}, MJPEG_SAMPLING_422},
        {"4:4:4", 0xC0, 8, {y11, cb, cr}, MJPEG_SAMPLING_444},
        {"4:4:0", 0xC0, 8, {y12, cb, cr}, MJPEG_SAMPLING_440},
        {"4:1:1", 0xC0, 8, {y41, cb, cr}, MJPEG_SAMPLING_411},
        {"grey", 0xC0, 8, {y11}, MJPEG_SAMPLING_GREY},
        {"RGB", 0xC0, 8, {{'R', 0x11}, {'G', 0x11}, {'B', 0x11}}, MJPEG_SAMPLING_RGB},
        {"CMYK", 0xC0, 8, {y11, cb, cr, {4, 0x11}}, MJPEG_SAMPLING_FOUR},
        {"chroma sampled unlike", 0xC0, 8, {y22, {2, 0x11}, {3, 0x21}}, MJPEG_SAMPLING_OTHER},
        {"two components", 0xC0, 8, {y11, cb}, MJPEG_SAMPLING_OTHER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VXRInterfacePtr_T<VXRData> out;
        // Each case builds a 64 by 48 image with the given marker, precision and components. The
        // record must echo the marker and precision and classify the sampling.
        ASSERT_EQ(Parse(Image(64, 48, c.marker, c.precision, c.components), out), VXR_OK);
        const MJPEGParsedData* r = Record(out);
        EXPECT_EQ(r->Coding.Marker, c.marker);
        EXPECT_EQ(r->Coding.Precision, c.precision);
        EXPECT_EQ(r->Coding.Sampling, c.sampling);
    }
    // An image without a frame header says nothing.
    VXRInterfacePtr_T<VXRData> out;
    ASSERT_EQ(Parse({0xFF, 0xD8, 0xFF, 0xD9}, out), VXR_OK);
    EXPECT_EQ(Record(out)->Coding.Marker, 0);
    EXPECT_EQ(Record(out)->Coding.Sampling, MJPEG_SAMPLING_NONE);
}

// The engine answers its Init size until a picture with a frame header is parsed, then that
// picture's size (a field pair: the frame's), so that a size change reaches the decoder.
TEST_F(MJPEGParserTest, EngineAnswersThePictureSize) {
    // Init sets only the size that is answered before any picture with a frame header.
    ASSERT_EQ(engine->Init(1280, 720), VXR_OK);
    EXPECT_EQ(engine->GetWidth(), 1280);
    EXPECT_EQ(engine->GetHeight(), 720);
    VXRInterfacePtr_T<VXRData> out;
    ASSERT_EQ(Parse(Image(640, 480), out), VXR_OK);
    EXPECT_EQ(engine->GetWidth(), 640);
    EXPECT_EQ(engine->GetHeight(), 480);
    ASSERT_EQ(Parse(Concat(Image(64, 24), Image(64, 24)), out), VXR_REPEAT);
    EXPECT_EQ(engine->GetWidth(), 64);
    // Two 64 by 24 fields are answered as one 64 by 48 frame: the field height doubled.
    EXPECT_EQ(engine->GetHeight(), 48);
    ASSERT_EQ(Parse({0xFF, 0xD8, 0xFF, 0xD9}, out), VXR_OK);  // no frame header: the size stays
    EXPECT_EQ(engine->GetWidth(), 64);
    EXPECT_EQ(engine->GetHeight(), 48);
    // A failing input leaves the last picture's size in place.
    EXPECT_EQ(Parse({0x00}, out), VXR_FAIL);
    EXPECT_EQ(engine->GetWidth(), 64);
    EXPECT_EQ(engine->GetDPBSize(), 0);
    EXPECT_EQ(engine->ProcessExtraData(nullptr), VXR_OK);
    // A null output pointer is refused with VXR_INVALID_ARG.
    EXPECT_EQ(engine->ParseBuffer(input.GetPtr(), nullptr), VXR_INVALID_ARG);
}

TEST_F(MJPEGParserTest, FailedAllocationIsAnsweredOutOfMemoryAndLosesThePair) {
    // The test context now fails host buffer allocations, so the engine cannot create its output
    // record.
    context->failAllocations = true;
    VXRInterfacePtr_T<VXRData> out;
    TraceCapture trace;
    EXPECT_EQ(Parse(Concat(Image(64, 24), Image(64, 24)), out), VXR_OUT_OF_MEMORY);
    EXPECT_EQ(out.GetPtr(), nullptr);
    EXPECT_EQ(trace.Count(L"ParseBuffer() - Failed to create output buffer"), 1u);
    context->failAllocations = false;
    // No second field of the lost pair is left to hand out; the next input parses.
    EXPECT_EQ(engine->ParseBuffer(nullptr, &out), VXR_OK);
    EXPECT_EQ(out.GetPtr(), nullptr);
    EXPECT_EQ(Parse(Concat(Image(64, 24), Image(64, 24)), out), VXR_REPEAT);
    ASSERT_NE(out.GetPtr(), nullptr);
    // Once allocations succeed again, a fresh pair starts with its first field.
    EXPECT_EQ(Record(out)->FrameType, MJPEG_FRAME_FIRST_FIELD);
}

TEST(MJPEGFrameTest, ScanAccessorsRefuseBeforeAValidScan) {
    VXRMJPEGFrame frame;
    VXRMJPEGFrame::Image image;
    bool interlaced = false;
    EXPECT_EQ(frame.GetImage(0, &image), VXR_FAIL);
    EXPECT_EQ(frame.IsInterlaced(&interlaced), VXR_OUT_OF_RANGE);
    const std::vector<uint8_t> pair = Concat(Image(64, 24), Image(64, 24));
    // Scan returns 0 on a valid field pair. Afterwards images 0 and 1 exist, so index 2 is out of
    // range, and null result pointers are refused.
    ASSERT_EQ(frame.Scan(pair.data(), pair.size()), 0);
    EXPECT_EQ(frame.GetImage(2, &image), VXR_OUT_OF_RANGE);
    EXPECT_EQ(frame.GetImage(0, nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(frame.IsInterlaced(nullptr), VXR_INVALID_ARG);
    ASSERT_EQ(frame.IsInterlaced(&interlaced), VXR_OK);
    EXPECT_TRUE(interlaced);
}

// Every prefix of the committed streams: the scan never reads beyond the input, and every
// record it gives describes bytes of its input.
TEST(MJPEGFuzzTest, TruncatedStreamsStayInsideTheirInput) {
    for (const char* name : {"/mjpeg/frame.jpg", "/mjpeg/fields.jpg"}) {
        const std::vector<uint8_t> bytes = ReadFileBytes(TestDataPath(name));
        ASSERT_FALSE(bytes.empty());
        // The loop steps one byte through the first and last 64 prefixes and seven bytes in
        // between. n also reaches the full size, because the step is 1 near the end.
        for (size_t n = 0; n <= bytes.size(); n += (n < 64 || bytes.size() - n < 64) ? 1 : 7) {
            VxrFuzzMJPEG(bytes.data(), n);
        }
    }
}

}  // namespace
