/*
 * Tests MPEG2StreamParser directly. ParseInput reads one input's start codes, keeps sequence,
 * extension and matrix state across inputs, and queues one MPEG2ParsedData record per picture;
 * FrontRecord reads the front record and PopRecordTo removes it. Inputs come from committed
 * streams with expected trace values, or from BitWriter helpers that write each header. The tests
 * check record values and which bytes form each picture's bitstream. They also check that headers
 * between pictures serve only the pictures after them, that a picture header waits across inputs
 * for its slices, and that pictures which cannot go out are dropped alone. Every input is copied
 * into memory of exactly its size, so any read past the end is caught.
 */
#include "mpeg2/mpeg2streamparser.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/bitwriter.h"
#include "support/tracecapture.h"
#include "mpeg2streams.h"

namespace {

using namespace vxr::test;

// The default intra matrix in zigzag scan order, the order every matrix reaches the record in.
const uint8_t kDefaultIntraZigzag[64] = {8,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27,
                                         27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29,
                                         29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34,
                                         35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};

// Gives 64 values counting up from first by step, modulo 50, so they stay within first to first +
// 49. Matrix(8, 3) starts 8, 11, 14 and wraps at i = 17 to 8 + 51 % 50 = 9.
std::vector<uint8_t> Matrix(uint8_t first, uint8_t step) {
    std::vector<uint8_t> m(64);
    for (int i = 0; i < 64; i++) m[i] = static_cast<uint8_t>(first + (i * step) % 50);
    return m;
}

// Parses one buffer held in memory of exactly its size, so that the sanitizer catches any read
// beyond it.
VXR_RESULT Parse(MPEG2StreamParser& parser, const std::vector<uint8_t>& bytes) {
    // An empty input still gets a one-byte allocation, so ParseInput sees a non-null pointer with
    // size 0; null pointers are tested separately.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    return parser.ParseInput(exact.get(), bytes.size());
}

// The bytes [from, to) of a buffer.
std::vector<uint8_t> Range(const std::vector<uint8_t>& b, size_t from, size_t to) {
    // The iterator offsets are signed; from and to must not exceed the buffer's size.
    return std::vector<uint8_t>(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// Copies the used part of the record's bitstream, so that records can be compared by value with
// expected byte ranges.
std::vector<uint8_t> BitstreamOf(const MPEG2ParsedData& r) {
    return std::vector<uint8_t>(r.Bitstream, r.Bitstream + r.BitstreamSize);
}

// Builds a field picture's coding extension: structure 1 for the top field or 2 for the bottom,
// with one shared value in every f_code slot so FCodes differs per field.
CodingExtension Field(uint32_t structure, uint32_t fcode, uint32_t intraVlc) {
    CodingExtension e;
    e.picture_structure = structure;
    for (uint32_t& f : e.fcode) f = fcode;
    e.intra_vlc_format = intraVlc;
    e.top_field_first = 0;
    return e;
}

// Offset of the first slice start code in the bytes, or the size.
size_t FirstSlice(const std::vector<uint8_t>& b) {
    // A slice start code is 00 00 01 followed by a byte from 01 to AF. The i + 4 bound keeps all
    // four bytes inside b, and returning the size means none was found, which
    // ExpectBitstreamIsTail turns into a failure.
    for (size_t i = 0; i + 4 <= b.size(); i++) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] >= 1 && b[i + 3] <= 0xAF) return i;
    }
    return b.size();
}

// Used for inputs holding one picture: the record's bitstream must be exactly the input from its
// first slice start code to the end.
void ExpectBitstreamIsTail(const MPEG2ParsedData& r, const std::vector<uint8_t>& input) {
    const size_t from = FirstSlice(input);
    ASSERT_LT(from, input.size());
    ASSERT_EQ(static_cast<size_t>(r.BitstreamSize), input.size() - from);
    EXPECT_EQ(std::memcmp(r.Bitstream, input.data() + from, input.size() - from), 0);
}

// A complete MPEG-2 picture: sequence header, sequence extension, GOP, picture header, picture
// coding extension and two slices.
std::vector<uint8_t> Mpeg2Picture(const CodingExtension& pce, uint32_t type = 2, uint32_t width = 720,
                                  uint32_t height = 576) {
    BitWriter w;
    SequenceValues s;
    s.width = width;
    s.height = height;
    PutSequenceHeader(w, s);
    PutSequenceExtension(w, width, height, 0);
    PutGop(w);
    PutPictureHeader(w, type);
    PutCodingExtension(w, pce);
    PutSlices(w, 2);
    return w.Take();
}

// ---- committed streams ---------------------------------------------------------------

class CommittedStream : public ::testing::TestWithParam<const char*> {};

// Each committed packet holds one picture. One parser serves the whole stream, so kept headers and
// the picture count carry over between packets.
TEST_P(CommittedStream, RecordsMatchTheTraceValues) {
    const std::vector<ExpectedPicture> pictures = LoadExpectedStream(TestDataPath("mpeg2"), GetParam());
    ASSERT_FALSE(pictures.empty()) << "missing or inconsistent test stream " << GetParam();
    MPEG2StreamParser parser;
    for (const ExpectedPicture& p : pictures) {
        SCOPED_TRACE("picture " + p.values.at("count"));
        ASSERT_EQ(Parse(parser, p.packet), VXR_OK);
        const MPEG2ParsedData* r = parser.FrontRecord();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->PictureCount, p.Int("count"));
        EXPECT_EQ(r->Width, p.Int("width"));
        EXPECT_EQ(r->Height, p.Int("height"));
        EXPECT_EQ(r->PictureStructure, p.Int("structure"));
        EXPECT_EQ(r->PictureCodingType, p.Int("type"));
        EXPECT_EQ(r->FCodes, p.Int("fcodes"));
        EXPECT_EQ(r->PCEElements, p.Int("pce"));
        EXPECT_EQ(r->MPEG2Flag, p.Int("mpeg2"));
        // load holds one digit per matrix, '0' or '1', matching the four LoadQuantMatrix flags;
        // qm0 to qm3 hold the expected matrices.
        const std::string load = p.values.at("load");
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(r->LoadQuantMatrix[k], load[k] - '0') << "matrix " << k;
            const std::vector<uint8_t> m = p.Hex("qm" + std::to_string(k));
            ASSERT_EQ(m.size(), 64u);
            EXPECT_EQ(std::memcmp(r->QuantMatrix[k], m.data(), 64), 0) << "matrix " << k;
        }
        EXPECT_EQ(r->Bitstream[3], 0x01);  // the first slice of every picture is row 1
        ExpectBitstreamIsTail(*r, p.packet);
        EXPECT_EQ(parser.GetWidth(), p.Int("width"));
        EXPECT_EQ(parser.GetHeight(), p.Int("height"));
    }
}

INSTANTIATE_TEST_SUITE_P(Mpeg12, CommittedStream,
                         ::testing::Values("mpeg1_ipb", "mpeg1_matrices", "mpeg2_ipb", "mpeg2_interlaced",
                                           "mpeg2_matrices", "mpeg2_422", "mpeg2_wide"));

// The first picture of mpeg2_ipb loads no matrices. The two intra matrices, 0 and 2, therefore
// hold the default, and the non-intra matrix 1 holds 16 everywhere.
TEST(MPEG2StreamParser, DefaultIntraMatrixIsInZigzagOrder) {
    const std::vector<ExpectedPicture> pictures = LoadExpectedStream(TestDataPath("mpeg2"), "mpeg2_ipb");
    ASSERT_FALSE(pictures.empty());
    MPEG2StreamParser parser;
    ASSERT_EQ(Parse(parser, pictures[0].packet), VXR_OK);
    EXPECT_EQ(std::memcmp(parser.FrontRecord()->QuantMatrix[0], kDefaultIntraZigzag, 64), 0);
    EXPECT_EQ(std::memcmp(parser.FrontRecord()->QuantMatrix[2], kDefaultIntraZigzag, 64), 0);
    for (int i = 0; i < 64; i++) EXPECT_EQ(parser.FrontRecord()->QuantMatrix[1][i], 16);
}

// ---- synthetic pictures ----------------------------------------------------------------

TEST(MPEG2StreamParser, FullMpeg2PictureFieldByField) {
    CodingExtension pce;
    const std::vector<uint8_t> input = Mpeg2Picture(pce, 3, 720, 576);
    MPEG2StreamParser parser;
    ASSERT_EQ(Parse(parser, input), VXR_OK);
    const MPEG2ParsedData& r = *parser.FrontRecord();
    EXPECT_EQ(r.PictureCount, 0);
    EXPECT_EQ(r.Width, 720);
    EXPECT_EQ(r.Height, 576);
    EXPECT_EQ(r.PictureStructure, 3);
    EXPECT_EQ(r.PictureCodingType, 3);
    // These packed values come from the default CodingExtension's f_codes and coding flags.
    EXPECT_EQ(r.FCodes, 0x1234);
    EXPECT_EQ(r.PCEElements, pce.PCE());
    EXPECT_EQ(r.PCEElements, 0xBB50);
    EXPECT_EQ(r.MPEG2Flag, 1);
    EXPECT_EQ(std::memcmp(r.Bitstream, "\x00\x00\x01\x01", 4), 0);
    ExpectBitstreamIsTail(r, input);
    // This stream loads no matrices, so all four flags are zero.
    EXPECT_EQ(std::memcmp(r.LoadQuantMatrix, "\0\0\0\0", 4), 0);

    // Copying the record takes the used part and the trailer.
    std::unique_ptr<MPEG2ParsedData> copy(new MPEG2ParsedData);
    // Filling with 0xCC first shows which bytes PopRecordTo writes. Everything up to the end of
    // the used bitstream must match, and the fields checked one by one below must be written as
    // well.
    std::memset(copy.get(), 0xCC, sizeof(MPEG2ParsedData));
    parser.PopRecordTo(copy.get());
    EXPECT_EQ(std::memcmp(copy.get(), &r, offsetof(MPEG2ParsedData, Bitstream) + r.BitstreamSize), 0);
    EXPECT_EQ(copy->BitstreamSize, r.BitstreamSize);
    EXPECT_EQ(copy->MPEG2Flag, 1);
    EXPECT_EQ(copy->ChromaFormat, 1);
    // PopRecordTo also removes the record from the queue.
    EXPECT_EQ(parser.RecordCount(), 0u);

    // The second record counts on.
    ASSERT_EQ(Parse(parser, Mpeg2Picture(pce, 1)), VXR_OK);
    // The next picture on the same parser is counted 1.
    EXPECT_EQ(parser.FrontRecord()->PictureCount, 1);
    EXPECT_EQ(parser.FrontRecord()->PictureCodingType, 1);
}

// The record names the sequence's chroma format, which the decoder needs to refuse what it
// cannot describe.
TEST(MPEG2StreamParser, RecordCarriesTheChromaFormat) {
    // Chroma formats 1, 2 and 3, written in the sequence extension, must reach ChromaFormat
    // unchanged.
    for (uint32_t chroma : {1u, 2u, 3u}) {
        BitWriter w;
        PutSequenceHeader(w, SequenceValues());
        PutSequenceExtension(w, 64, 48, 1, chroma);
        PutPictureHeader(w, 1);
        PutCodingExtension(w, CodingExtension());
        PutSlices(w, 1);
        MPEG2StreamParser parser;
        ASSERT_EQ(Parse(parser, w.Take()), VXR_OK);
        EXPECT_EQ(parser.FrontRecord()->ChromaFormat, chroma);
        EXPECT_EQ(parser.FrontRecord()->MPEG2Flag, 1);
    }
}

TEST(MPEG2StreamParser, CompositeDisplayFieldsAndExtraInformationAreSkipped) {
    BitWriter w;
    PutSequence(w, 64, 48);
    PutPictureHeader(w, 2, 7, 7, 3);
    CodingExtension pce;
    pce.composite = true;
    PutCodingExtension(w, pce);
    w.StartCode(0xB2).Bytes({'u', 's', 'e', 'r'});  // user data between headers and slices
    PutSlices(w, 1);
    const std::vector<uint8_t> input = w.Take();
    MPEG2StreamParser parser;
    ASSERT_EQ(Parse(parser, input), VXR_OK);
    EXPECT_EQ(parser.FrontRecord()->PCEElements, pce.PCE());
    EXPECT_EQ(parser.FrontRecord()->PictureCodingType, 2);
    // Composite display fields and user data do not shift where the bitstream starts, which is
    // still the first slice.
    ExpectBitstreamIsTail(*parser.FrontRecord(), input);
}

TEST(MPEG2StreamParser, Mpeg1PictureImpliesFrameValues) {
    struct Case {
        uint32_t type, forward, backward;
        uint16_t fcodes;
    } cases[] = {{1, 0, 0, 0x0000}, {2, 3, 0, 0x3300}, {3, 2, 5, 0x2255}};
    MPEG2StreamParser parser;
    for (const Case& c : cases) {
        BitWriter w;
        PutSequenceHeader(w, SequenceValues());
        PutPictureHeader(w, c.type, c.forward, c.backward);
        PutSlices(w, 3);
        ASSERT_EQ(Parse(parser, w.Take()), VXR_OK);
        const MPEG2ParsedData& r = *parser.FrontRecord();
        // Without a sequence extension the picture is MPEG-1. The record gets flag 0, chroma
        // format 1, frame structure 3 and a fixed PCEElements value.
        EXPECT_EQ(r.MPEG2Flag, 0);
        EXPECT_EQ(r.ChromaFormat, 1);
        EXPECT_EQ(r.PictureStructure, 3);
        EXPECT_EQ(r.PictureCodingType, static_cast<int32_t>(c.type));
        EXPECT_EQ(r.FCodes, c.fcodes) << "type " << c.type;
        EXPECT_EQ(r.PCEElements, 0x3000 | 0x400 | 0x8);
    }
}

TEST(MPEG2StreamParser, FieldPicturesAndRepeatFirstField) {
    MPEG2StreamParser parser;
    for (uint32_t structure : {1u, 2u}) {
        BitWriter w;
        // Only the first input carries sequence headers; the bottom field's input relies on the
        // ones the parser kept.
        if (structure == 1) {
            PutSequenceHeader(w, SequenceValues());
            PutSequenceExtension(w, 64, 48, 0);
        }
        PutPictureHeader(w, 1);
        CodingExtension pce;
        pce.picture_structure = structure;
        pce.repeat_first_field = 1;
        PutCodingExtension(w, pce);
        PutSlices(w, 2);
        ASSERT_EQ(Parse(parser, w.Take()), VXR_OK);
        EXPECT_EQ(parser.FrontRecord()->PictureStructure, static_cast<int32_t>(structure));
        EXPECT_EQ(parser.FrontRecord()->PictureCount, static_cast<int32_t>(structure - 1));  // odd: second field
        EXPECT_EQ(parser.FrontRecord()->PCEElements, pce.PCE());
        EXPECT_EQ(parser.FrontRecord()->PCEElements & 0x20, 0x20);
    }
}

TEST(MPEG2StreamParser, QuantiserMatrixLoadFlagsPersist) {
    const std::vector<uint8_t> intra = Matrix(8, 3);
    const std::vector<uint8_t> nonIntra = Matrix(16, 7);
    const std::vector<uint8_t> chroma = Matrix(20, 11);
    MPEG2StreamParser parser;

    // A sequence header with an intra matrix.
    BitWriter w;
    SequenceValues s;
    s.intra = intra.data();
    PutSequenceHeader(w, s);
    PutSequenceExtension(w);
    PutPictureHeader(w, 1);
    PutCodingExtension(w, CodingExtension());
    PutSlices(w, 1);
    ASSERT_EQ(Parse(parser, w.Take()), VXR_OK);
    // Only the intra flag is set, and the chroma intra matrix 2 follows the loaded intra matrix.
    EXPECT_EQ(std::memcmp(parser.FrontRecord()->LoadQuantMatrix, "\1\0\0\0", 4), 0);
    EXPECT_EQ(std::memcmp(parser.FrontRecord()->QuantMatrix[0], intra.data(), 64), 0);
    EXPECT_EQ(std::memcmp(parser.FrontRecord()->QuantMatrix[2], intra.data(), 64), 0);

    // Later pictures keep the flags and matrices.
    PutPictureHeader(w, 2);
    PutCodingExtension(w, CodingExtension());
    PutSlices(w, 1);
    ASSERT_EQ(Parse(parser, w.Take()), VXR_OK);
    // A picture with no new headers keeps the flags of the last load as well as its matrices.
    EXPECT_EQ(std::memcmp(parser.FrontRecord()->LoadQuantMatrix, "\1\0\0\0", 4), 0);
    EXPECT_EQ(std::memcmp(parser.FrontRecord()->QuantMatrix[0], intra.data(), 64), 0);

    // A quant_matrix_extension loads the non-intra and chroma intra matrices.
    PutPictureHeader(w, 2);
    PutCodingExtension(w, CodingExtension());
    PutQuantMatrixExtension(w, nullptr, nonIntra.data(), chroma.data(), nullptr);
    PutSlices(w, 1);
    ASSERT_EQ(Parse(parser, w.Take()), VXR_OK);
    const MPEG2ParsedData& r = *parser.FrontRecord();
    // The extension replaces the whole flag set: intra now reads 0 although its matrix is kept,
    // while non-intra and chroma intra read 1.
    EXPECT_EQ(std::memcmp(r.LoadQuantMatrix, "\0\1\1\0", 4), 0);
    EXPECT_EQ(std::memcmp(r.QuantMatrix[0], intra.data(), 64), 0);  // kept
    EXPECT_EQ(std::memcmp(r.QuantMatrix[1], nonIntra.data(), 64), 0);
    EXPECT_EQ(std::memcmp(r.QuantMatrix[2], chroma.data(), 64), 0);
    EXPECT_EQ(std::memcmp(r.QuantMatrix[3], nonIntra.data(), 64), 0);  // copy of the loaded non-intra

    // A chroma matrix loaded in the same extension wins over the copy of the luma one.
    PutPictureHeader(w, 1);
    PutCodingExtension(w, CodingExtension());
    PutQuantMatrixExtension(w, nonIntra.data(), nullptr, chroma.data(), nullptr);
    PutSlices(w, 1);
    ASSERT_EQ(Parse(parser, w.Take()), VXR_OK);
    // Matrix 0 takes this extension's luma intra matrix, and matrix 2 the chroma matrix loaded
    // beside it.
    EXPECT_EQ(std::memcmp(parser.FrontRecord()->LoadQuantMatrix, "\1\0\1\0", 4), 0);
    EXPECT_EQ(std::memcmp(parser.FrontRecord()->QuantMatrix[0], nonIntra.data(), 64), 0);
    EXPECT_EQ(std::memcmp(parser.FrontRecord()->QuantMatrix[2], chroma.data(), 64), 0);

    // A new sequence header without matrices restores the defaults.
    PutSequence(w, 64, 48);
    PutPictureHeader(w, 1);
    PutCodingExtension(w, CodingExtension());
    PutSlices(w, 1);
    ASSERT_EQ(Parse(parser, w.Take()), VXR_OK);
    // The new sequence header resets all four flags, and matrix 0 returns to the default in zigzag
    // order.
    EXPECT_EQ(std::memcmp(parser.FrontRecord()->LoadQuantMatrix, "\0\0\0\0", 4), 0);
    EXPECT_EQ(std::memcmp(parser.FrontRecord()->QuantMatrix[0], kDefaultIntraZigzag, 64), 0);
}

// ---- several pictures in one input ---------------------------------------------------

// A field pair in one input, as demuxers hand it over: a record per field, in order, each with
// its own values and only its own slices; the second field's bitstream runs to the input's end.
TEST(MPEG2StreamParser, FieldPairInOneInputGivesARecordPerField) {
    BitWriter w;
    PutSequence(w, 720, 576, 0);
    PutGop(w);
    PutPictureHeader(w, 1);
    const CodingExtension top = Field(1, 15, 0);
    PutCodingExtension(w, top);
    // Byte offsets taken between writes mark where each field's slices and headers start, so the
    // expected bitstreams can be cut from the input.
    const size_t topSlices = w.Size();
    PutSlices(w, 2);
    const size_t bottomHeader = w.Size();
    PutPictureHeader(w, 2, 3);
    CodingExtension bottom = Field(2, 3, 1);
    bottom.q_scale_type = 0;
    PutCodingExtension(w, bottom);
    const size_t bottomSlices = w.Size();
    PutSlices(w, 3, 9);
    const std::vector<uint8_t> input = w.Take();

    MPEG2StreamParser parser;
    ASSERT_EQ(Parse(parser, input), VXR_OK);
    ASSERT_EQ(parser.RecordCount(), 2u);
    const struct {
        int32_t type;
        CodingExtension pce;
        std::vector<uint8_t> bitstream;
    } expected[] = {{1, top, Range(input, topSlices, bottomHeader)},
                    {2, bottom, Range(input, bottomSlices, input.size())}};
    // Records come out in stream order. Each one is checked and then popped, so FrontRecord moves
    // on to the next.
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        const MPEG2ParsedData* r = parser.FrontRecord();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->PictureCount, k);
        EXPECT_EQ(r->Width, 720);
        EXPECT_EQ(r->PictureStructure, static_cast<int32_t>(expected[k].pce.picture_structure));
        EXPECT_EQ(r->PictureCodingType, expected[k].type);
        EXPECT_EQ(r->FCodes, expected[k].pce.FCodes());
        EXPECT_EQ(r->PCEElements, expected[k].pce.PCE());
        EXPECT_EQ(r->MPEG2Flag, 1);
        // The top field's bitstream stops where the bottom field's picture header starts; the
        // bottom one runs to the input's end.
        EXPECT_EQ(BitstreamOf(*r), expected[k].bitstream);
        parser.PopRecordTo(nullptr);
    }
    EXPECT_EQ(parser.RecordCount(), 0u);
    EXPECT_EQ(parser.FrontRecord(), nullptr);
}

// Headers between two pictures of an input serve the pictures after them only: a frame
// picture, then a new sequence (another size, an intra matrix) with a field pair whose second
// field loads matrices of its own.
TEST(MPEG2StreamParser, HeadersBetweenPicturesServeThePicturesAfterThem) {
    const std::vector<uint8_t> intra = Matrix(8, 3);
    const std::vector<uint8_t> nonIntra = Matrix(16, 7);
    const std::vector<uint8_t> chroma = Matrix(20, 11);
    BitWriter w;
    PutSequence(w, 720, 576, 0);
    PutPictureHeader(w, 1);
    PutCodingExtension(w, CodingExtension());
    const size_t frameSlices = w.Size();
    PutSlices(w, 2);
    const size_t secondSequence = w.Size();
    SequenceValues second;
    second.width = 352;
    second.height = 288;
    second.intra = intra.data();
    PutSequenceHeader(w, second);
    PutSequenceExtension(w, 352, 288, 0);
    PutGop(w);
    PutPictureHeader(w, 1);
    PutCodingExtension(w, Field(1, 15, 0));
    const size_t topSlices = w.Size();
    PutSlices(w, 1);
    const size_t bottomHeader = w.Size();
    PutPictureHeader(w, 2);
    PutCodingExtension(w, Field(2, 5, 0));
    PutQuantMatrixExtension(w, nullptr, nonIntra.data(), chroma.data(), nullptr);
    const size_t bottomSlices = w.Size();
    PutSlices(w, 1);
    const std::vector<uint8_t> input = w.Take();

    MPEG2StreamParser parser;
    ASSERT_EQ(Parse(parser, input), VXR_OK);
    // Three pictures: the frame picture and the two fields of the new sequence.
    ASSERT_EQ(parser.RecordCount(), 3u);
    const std::vector<uint8_t> sixteen(64, 16);
    // Expected matrix sets: defaults before any load; the sequence intra matrix with a default
    // non-intra matrix; and the extension's non-intra and chroma matrices with the sequence intra
    // matrix kept.
    const uint8_t* const defaults[4] = {kDefaultIntraZigzag, sixteen.data(), kDefaultIntraZigzag, sixteen.data()};
    const uint8_t* const sequenceIntra[4] = {intra.data(), sixteen.data(), intra.data(), sixteen.data()};
    const uint8_t* const extension[4] = {intra.data(), nonIntra.data(), chroma.data(), nonIntra.data()};
    const struct {
        int32_t width;
        int32_t structure;
        const char* load;
        const uint8_t* const* matrices;
        std::vector<uint8_t> bitstream;
    } expected[] = {
        {720, 3, "\0\0\0\0", defaults, Range(input, frameSlices, secondSequence)},
        {352, 1, "\1\0\0\0", sequenceIntra, Range(input, topSlices, bottomHeader)},
        {352, 2, "\0\1\1\0", extension, Range(input, bottomSlices, input.size())},
    };
    // The first picture keeps the old size and the default matrices, because the second sequence
    // header serves only later pictures; its bitstream ends where that header begins.
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        const MPEG2ParsedData* r = parser.FrontRecord();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->PictureCount, k);
        EXPECT_EQ(r->Width, expected[k].width);
        EXPECT_EQ(r->PictureStructure, expected[k].structure);
        EXPECT_EQ(std::memcmp(r->LoadQuantMatrix, expected[k].load, 4), 0);
        for (int m = 0; m < 4; m++) EXPECT_EQ(std::memcmp(r->QuantMatrix[m], expected[k].matrices[m], 64), 0) << m;
        EXPECT_EQ(BitstreamOf(*r), expected[k].bitstream);
        parser.PopRecordTo(nullptr);
    }
}

// A picture header at the end of an input after a complete picture: the picture goes out with
// its own slices only, the header waits for its slices in the next input.
TEST(MPEG2StreamParser, PictureHeaderAtTheEndAfterAPictureWaitsForItsSlices) {
    BitWriter w;
    PutSequence(w, 64, 48);
    PutPictureHeader(w, 1);
    PutCodingExtension(w, CodingExtension());
    const size_t slices = w.Size();
    PutSlices(w, 2);
    const size_t next = w.Size();
    PutPictureHeader(w, 3);
    PutCodingExtension(w, CodingExtension());
    const std::vector<uint8_t> input = w.Take();
    MPEG2StreamParser parser;
    ASSERT_EQ(Parse(parser, input), VXR_OK);
    ASSERT_EQ(parser.RecordCount(), 1u);
    EXPECT_EQ(parser.FrontRecord()->PictureCodingType, 1);
    // The first picture's bitstream stops at the next picture header.
    EXPECT_EQ(BitstreamOf(*parser.FrontRecord()), Range(input, slices, next));
    // The trailing header and extension stay held as a pending picture.
    EXPECT_TRUE(parser.IsPicturePending());

    PutSlices(w, 1);
    const std::vector<uint8_t> rest = w.Take();
    ASSERT_EQ(Parse(parser, rest), VXR_OK);
    ASSERT_EQ(parser.RecordCount(), 1u);
    EXPECT_EQ(parser.FrontRecord()->PictureCodingType, 3);
    EXPECT_EQ(parser.FrontRecord()->PictureCount, 1);
    // The next input starts with slices, so all of its bytes form the pending picture's bitstream,
    // counted 1.
    EXPECT_EQ(BitstreamOf(*parser.FrontRecord()), rest);
}

// A picture that cannot go out (larger than the record's room, or without slices) is dropped
// with its trace; the other pictures of the input still go out.
TEST(MPEG2StreamParser, APictureThatCannotGoOutIsDroppedAlone) {
    TraceCapture trace;
    BitWriter w;
    PutSequence(w, 64, 48);
    PutPictureHeader(w, 1);
    PutCodingExtension(w, CodingExtension());
    PutSlices(w, 1);
    PutPictureHeader(w, 2);  // too large
    PutCodingExtension(w, CodingExtension());
    // A slice start code, followed further down by MPEG2_MAX_BITSTREAM_SIZE fill bytes, makes this
    // picture's bitstream 4 bytes over the room.
    w.StartCode(0x01);
    std::vector<uint8_t> input = w.Take();
    input.resize(input.size() + MPEG2_MAX_BITSTREAM_SIZE, 0x55);
    PutPictureHeader(w, 2);  // without slices
    PutCodingExtension(w, CodingExtension());
    // A sequence end right after this picture's headers leaves it without slices.
    w.StartCode(0xB7);
    PutPictureHeader(w, 3);
    PutCodingExtension(w, CodingExtension());
    const size_t slices = w.Size();
    PutSlices(w, 2);
    const std::vector<uint8_t> tail = w.Take();
    const size_t tailAt = input.size();
    input.insert(input.end(), tail.begin(), tail.end());

    MPEG2StreamParser parser;
    ASSERT_EQ(Parse(parser, input), VXR_OK);
    // Only the two good pictures are queued. The dropped ones take no count, so the last picture
    // is counted 1.
    ASSERT_EQ(parser.RecordCount(), 2u);
    EXPECT_EQ(parser.FrontRecord()->PictureCodingType, 1);
    EXPECT_EQ(parser.FrontRecord()->PictureCount, 0);
    parser.PopRecordTo(nullptr);
    EXPECT_EQ(parser.FrontRecord()->PictureCodingType, 3);
    EXPECT_EQ(parser.FrontRecord()->PictureCount, 1);
    EXPECT_EQ(BitstreamOf(*parser.FrontRecord()), Range(input, tailAt + slices, input.size()));
    // One error for each dropped picture.
    EXPECT_EQ(trace.Errors(L"MPEG2Parser"), 2u);
    EXPECT_EQ(trace.Count(L"exceed the record's room"), 1u);
    EXPECT_EQ(trace.Count(L"picture without slice data dropped"), 1u);
}

// A damaged input may hold thousands of tiny pictures: each gets its record, with its own bytes.
TEST(MPEG2StreamParser, ThousandsOfTinyPicturesInOneInput) {
    const int kPictures = 3000;
    BitWriter w;
    PutSequenceHeader(w, SequenceValues());
    PutSequenceExtension(w, 64, 48, 0);
    for (int k = 0; k < kPictures; k++) {
        PutPictureHeader(w, 1 + k % 3);
        // The coding type cycles through 1 to 3, the structure alternates between 1 and 2, the
        // f_code cycles through 1 to 15, and the slice payload runs from 0 to 4 bytes.
        PutCodingExtension(w, Field(1 + k % 2, 1 + k % 15, 0));
        PutSlices(w, 1, k % 5);
    }
    const std::vector<uint8_t> input = w.Take();
    MPEG2StreamParser parser;
    ASSERT_EQ(Parse(parser, input), VXR_OK);
    ASSERT_EQ(parser.RecordCount(), static_cast<size_t>(kPictures));
    for (int k = 0; k < kPictures; k++) {
        const MPEG2ParsedData* r = parser.FrontRecord();
        ASSERT_EQ(r->PictureCount, k);
        ASSERT_EQ(r->PictureCodingType, 1 + k % 3);
        ASSERT_EQ(r->PictureStructure, 1 + k % 2);
        // FCodes depends only on the f_code value, so a top-field extension gives the expected
        // number for every k.
        ASSERT_EQ(r->FCodes, Field(1, 1 + k % 15, 0).FCodes());
        // For k = 7 this is 4 + 1 + 2 = 7 bytes.
        ASSERT_EQ(r->BitstreamSize, 4 + 1 + k % 5);  // the slice start code, the quantiser byte, the payload
        parser.PopRecordTo(nullptr);
    }
}

TEST(MPEG2StreamParser, SequenceOnlyInputUpdatesTheSize) {
    BitWriter w;
    SequenceValues s;
    // The sequence header holds only the low 12 bits of the width, so 4112 & 0xFFF is 16; the
    // extension supplies the rest, giving 4112.
    s.width = 4112 & 0xFFF;
    s.height = 2160;
    PutSequenceHeader(w, s);
    PutSequenceExtension(w, 4112, 2160);
    MPEG2StreamParser parser;
    EXPECT_EQ(parser.GetWidth(), 0);
    // There is no picture, hence VXR_FAIL, but the size is still taken.
    EXPECT_EQ(Parse(parser, w.Take()), VXR_FAIL);
    EXPECT_EQ(parser.FrontRecord(), nullptr);
    EXPECT_EQ(parser.GetWidth(), 4112);
    EXPECT_EQ(parser.GetHeight(), 2160);

    // A following sequence header alone drops the extension bits until the next extension.
    PutSequenceHeader(w, s);
    EXPECT_EQ(Parse(parser, w.Take()), VXR_FAIL);
    // With no extension following, the width is the header's 16.
    EXPECT_EQ(parser.GetWidth(), 16);
}

TEST(MPEG2StreamParser, PictureHeaderWithoutSlicesWaitsForThem) {
    TraceCapture trace;
    MPEG2StreamParser parser;
    BitWriter w;
    PutSequence(w, 64, 48);
    PutPictureHeader(w, 1);
    PutCodingExtension(w, CodingExtension());
    // Headers without slices give VXR_FAIL and keep the picture pending.
    EXPECT_EQ(Parse(parser, w.Take()), VXR_FAIL);
    EXPECT_EQ(parser.FrontRecord(), nullptr);
    EXPECT_TRUE(parser.IsPicturePending());

    // The slices arrive in the next input and complete the picture.
    PutSlices(w, 2);
    const std::vector<uint8_t> slices = w.Take();
    ASSERT_EQ(Parse(parser, slices), VXR_OK);
    EXPECT_EQ(parser.FrontRecord()->PictureCodingType, 1);
    EXPECT_EQ(parser.FrontRecord()->PictureCount, 0);
    // The slice-only input completes the picture, and its whole bytes are the bitstream.
    ExpectBitstreamIsTail(*parser.FrontRecord(), slices);
    EXPECT_FALSE(parser.IsPicturePending());

    // Slices with no picture header before them give nothing.
    EXPECT_EQ(Parse(parser, slices), VXR_FAIL);

    // A pending picture followed by a new picture is dropped, and the new picture is parsed.
    PutPictureHeader(w, 2);
    PutCodingExtension(w, CodingExtension());
    // The header waits again. The next input's new sequence drops it, which is the one error
    // counted after the trace is cleared; the new picture is counted 1, since the dropped one took
    // no count.
    EXPECT_EQ(Parse(parser, w.Take()), VXR_FAIL);
    trace.Clear();
    const std::vector<uint8_t> next = Mpeg2Picture(CodingExtension(), 3);
    ASSERT_EQ(Parse(parser, next), VXR_OK);
    EXPECT_EQ(parser.FrontRecord()->PictureCodingType, 3);
    EXPECT_EQ(parser.FrontRecord()->PictureCount, 1);
    EXPECT_EQ(trace.Errors(L"MPEG2Parser"), 1u);
}

TEST(MPEG2StreamParser, PictureFollowedByAnotherHeaderIsDropped) {
    TraceCapture trace;
    BitWriter w;
    PutSequenceHeader(w, SequenceValues());
    PutPictureHeader(w, 1);
    w.StartCode(0xB7);
    w.Bytes({1, 2, 3, 4, 5});
    MPEG2StreamParser parser;
    EXPECT_EQ(Parse(parser, w.Take()), VXR_FAIL);
    EXPECT_EQ(parser.FrontRecord(), nullptr);
    // A picture header followed by a sequence end instead of slices is dropped outright: nothing
    // stays pending, and one error is traced.
    EXPECT_FALSE(parser.IsPicturePending());
    EXPECT_EQ(trace.Errors(L"MPEG2Parser"), 1u);
}

TEST(MPEG2StreamParser, SequenceEndBeforeANewSequence) {
    BitWriter w;
    // A sequence end before the first sequence header is passed over.
    w.StartCode(0xB7);
    const std::vector<uint8_t> picture = Mpeg2Picture(CodingExtension(), 1, 352, 288);
    w.Append(picture);
    MPEG2StreamParser parser;
    ASSERT_EQ(Parse(parser, w.Take()), VXR_OK);
    EXPECT_EQ(parser.FrontRecord()->Width, 352);
    ExpectBitstreamIsTail(*parser.FrontRecord(), picture);

    // A sequence end after the slices stays part of the picture data.
    std::vector<uint8_t> withEnd = picture;
    // Appending 00 00 01 B7 after the slices keeps those bytes inside the bitstream, which still
    // runs to the input's end.
    withEnd.insert(withEnd.end(), {0, 0, 1, 0xB7});
    ASSERT_EQ(Parse(parser, withEnd), VXR_OK);
    ExpectBitstreamIsTail(*parser.FrontRecord(), withEnd);
}

TEST(MPEG2StreamParser, UnsupportedAndReservedExtensionsAreSkipped) {
    TraceCapture trace;
    BitWriter w;
    PutSequence(w, 64, 48);
    w.StartCode(0xB5).Bits(2, 4).Bits(0x123456, 24);  // sequence_display_extension
    PutPictureHeader(w, 1);
    PutCodingExtension(w, CodingExtension());
    w.StartCode(0xB5).Bits(6, 4).Bits(0, 4);        // reserved identifier
    w.StartCode(0xB5).Bits(10, 4).Bits(0, 4);       // picture_temporal_scalable_extension
    w.StartCode(0xB5).Bits(7, 4).Bits(0xFFFF, 16);  // picture_display_extension
    PutSlices(w, 1);
    const std::vector<uint8_t> input = w.Take();
    MPEG2StreamParser parser;
    ::testing::internal::CaptureStderr();
    const VXR_RESULT result = Parse(parser, input);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, VXR_OK);
    EXPECT_NE(err.find("RESERVED_MPEG2 extension start code ID 6\n"), std::string::npos);
    EXPECT_EQ(trace.Errors(L"MPEG2Parser"), 1u);
    ExpectBitstreamIsTail(*parser.FrontRecord(), input);
}

TEST(MPEG2StreamParser, EmptyAndShortInputs) {
    TraceCapture trace;
    MPEG2StreamParser parser;
    // An empty input fails with a BitParser error; a null pointer with a nonzero size is refused
    // as a bad argument.
    EXPECT_EQ(parser.ParseInput(nullptr, 0), VXR_FAIL);
    EXPECT_EQ(trace.Errors(L"BitParser"), 1u);
    EXPECT_EQ(parser.ParseInput(nullptr, 5), VXR_INVALID_ARG);
    // These inputs are too short to hold a start code followed by a header, so each fails and
    // leaves no record.
    for (const std::vector<uint8_t>& in : {std::vector<uint8_t>{0}, std::vector<uint8_t>{0, 0, 1},
                                           std::vector<uint8_t>{0, 0, 1, 0}, std::vector<uint8_t>{0, 0, 1, 0xB3}}) {
        EXPECT_EQ(Parse(parser, in), VXR_FAIL);
        EXPECT_EQ(parser.FrontRecord(), nullptr);
    }
}

// Every prefix of a picture is parsed without reading past it; a record comes only once
// the first slice start code is whole, and never from a cut header.
TEST(MPEG2StreamParser, EveryTruncationIsSafe) {
    const std::vector<uint8_t> full = Mpeg2Picture(CodingExtension(), 3);
    const size_t slice = FirstSlice(full);
    for (size_t len = 0; len <= full.size(); len++) {
        TraceCapture trace;
        MPEG2StreamParser parser;
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(len));
        const VXR_RESULT result = Parse(parser, cut);
        // A record appears once all four bytes of the first slice start code are in; any shorter
        // prefix ends inside the headers and fails. The bitstream then runs from that start code
        // to the cut.
        if (len >= slice + 4) {
            ASSERT_EQ(result, VXR_OK) << len;
            EXPECT_EQ(parser.FrontRecord()->PictureCodingType, 3);
            EXPECT_EQ(parser.FrontRecord()->Width, 720);
            ExpectBitstreamIsTail(*parser.FrontRecord(), cut);
        } else {
            EXPECT_EQ(result, VXR_FAIL) << len;
            EXPECT_EQ(parser.FrontRecord(), nullptr);
        }
    }
}

TEST(MPEG2StreamParser, TruncatedSequenceHeaderIsIgnored) {
    TraceCapture trace;
    MPEG2StreamParser parser;
    BitWriter w;
    SequenceValues s;
    s.width = 352;
    PutSequenceHeader(w, s);
    // A complete header without matrices sets the width to 352, though no picture follows.
    ASSERT_EQ(Parse(parser, w.Take()), VXR_FAIL);
    ASSERT_EQ(parser.GetWidth(), 352);

    const std::vector<uint8_t> intra = Matrix(9, 5);
    s.width = 176;
    s.intra = intra.data();
    PutSequenceHeader(w, s);
    std::vector<uint8_t> cut = w.Take();
    // Cutting 20 bytes ends the input inside the 64-byte intra matrix. The header is ignored, so
    // the width stays 352, and a trace names the cut.
    cut.resize(cut.size() - 20);  // inside the intra matrix
    EXPECT_EQ(Parse(parser, cut), VXR_FAIL);
    EXPECT_EQ(parser.GetWidth(), 352);
    EXPECT_EQ(trace.Count(L"sequence_header ends with the input"), 1u);
}

TEST(MPEG2StreamParser, PictureTooLargeForTheRecordIsRefused) {
    TraceCapture trace;
    BitWriter w;
    PutSequence(w, 64, 48);
    PutPictureHeader(w, 1);
    PutCodingExtension(w, CodingExtension());
    w.StartCode(0x01);
    std::vector<uint8_t> input = w.Take();
    // from is the offset of the slice start code just written. Resizing to from +
    // MPEG2_MAX_BITSTREAM_SIZE makes the bitstream fill the record's room exactly.
    const size_t from = input.size() - 4;
    input.resize(from + MPEG2_MAX_BITSTREAM_SIZE, 0x55);  // exactly the room: accepted
    MPEG2StreamParser parser;
    ASSERT_EQ(Parse(parser, input), VXR_OK);
    EXPECT_EQ(static_cast<uint32_t>(parser.FrontRecord()->BitstreamSize), MPEG2_MAX_BITSTREAM_SIZE);
    EXPECT_EQ(parser.FrontRecord()->Bitstream[MPEG2_MAX_BITSTREAM_SIZE - 1], 0x55);

    input.push_back(0x55);  // one byte more: refused, not cut
    EXPECT_EQ(Parse(parser, input), VXR_OUT_OF_RANGE);
    EXPECT_EQ(parser.FrontRecord(), nullptr);
    // One error is traced for the refused picture.
    EXPECT_EQ(trace.Errors(L"MPEG2Parser"), 1u);
}

}  // namespace
