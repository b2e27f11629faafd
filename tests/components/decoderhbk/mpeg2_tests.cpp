// MPEG-2 DXVA buffers: the committed streams against their trace values, a field pair after a
// frame picture, and the matrices of every picture.
#include <gtest/gtest.h>

#include <dxva.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/bitwriter.h"
#include "support/tracecapture.h"
#include "mpeg2/mpeg2streamparser.h"
#include "mpeg2/mpeg2streams.h"
#include "testengine.h"

using namespace vxr::test;
using namespace vxr::test;

namespace {

// A parser that hands each picture's record to the engine.
struct Mpeg2Source {
    MPEG2StreamParser parser;
    std::unique_ptr<MPEG2ParsedData> record = NewRecord<MPEG2ParsedData>();
    MPEG2ParsedData* Parse(const std::vector<uint8_t>& bytes) {
        if (parser.ParseInput(bytes.data(), bytes.size()) != VXR_OK || parser.FrontRecord() == nullptr) return nullptr;
        parser.PopRecordTo(record.get());
        return record.get();
    }
};

std::vector<uint8_t> Picture(uint32_t type, uint32_t structure, bool withSequence, const uint8_t* intra = nullptr,
                             const uint8_t* nonIntra = nullptr) {
    BitWriter w;
    if (withSequence) {
        SequenceValues s;
        s.intra = intra;
        s.nonIntra = nonIntra;
        PutSequenceHeader(w, s);
        PutSequenceExtension(w, 64, 48, 0);
        PutGop(w);
    }
    PutPictureHeader(w, type);
    CodingExtension pce;
    pce.picture_structure = structure;
    pce.top_field_first = structure == 3 ? 1 : 0;  // always 0 in field pictures
    PutCodingExtension(w, pce);
    PutSlices(w, 2);
    return w.Take();
}

}  // namespace

class Mpeg2Stream : public ::testing::TestWithParam<const char*> {};

TEST_P(Mpeg2Stream, BuffersMatchTraceValues) {
    const std::vector<ExpectedPicture> pictures = LoadExpectedStream(TestDataPath("mpeg2"), GetParam());
    ASSERT_FALSE(pictures.empty());
    EnginePtr e = MakeEngine(1, 9);
    Mpeg2Source source;
    for (const ExpectedPicture& p : pictures) {
        SCOPED_TRACE("picture " + p.values.at("count"));
        MPEG2ParsedData* r = source.Parse(p.packet);
        ASSERT_NE(nullptr, r);
        e->loads.clear();
        ASSERT_GE(e->Decode(1, r, sizeof(*r)), 0);
        ASSERT_EQ(4u, e->loads.size());
        const int32_t types[4] = {0, 4, 5, 6};
        const size_t sizes[4] = {44, 516, 22, static_cast<size_t>(r->BitstreamSize)};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(types[k], e->loads[k].type);
            EXPECT_EQ(sizes[k], e->loads[k].bytes.size());
        }
        const DXVA_PictureParameters& pp = *reinterpret_cast<const DXVA_PictureParameters*>(e->loads[0].bytes.data());
        EXPECT_EQ((p.Int("width") + 15) / 16 - 1, pp.wPicWidthInMBminus1);
        EXPECT_EQ((p.Int("height") + 15) / 16 - 1, pp.wPicHeightInMBminus1);
        EXPECT_EQ(0, pp.wDecodedPictureIndex);
        EXPECT_EQ(0, pp.wForwardRefPictureIndex);
        EXPECT_EQ(0, pp.wBackwardRefPictureIndex);
        EXPECT_EQ(15, pp.bMacroblockWidthMinus1);
        EXPECT_EQ(15, pp.bMacroblockHeightMinus1);
        EXPECT_EQ(7, pp.bBlockWidthMinus1);
        EXPECT_EQ(7, pp.bBlockHeightMinus1);
        EXPECT_EQ(7, pp.bBPPminus1);
        EXPECT_EQ(p.Int("structure"), pp.bPicStructure);
        EXPECT_EQ(0, pp.bSecondField);
        EXPECT_EQ(p.Int("type") == 1 ? 1 : 0, pp.bPicIntra);
        EXPECT_EQ(p.Int("type") == 3 ? 1 : 0, pp.bPicBackwardPrediction);
        EXPECT_EQ(p.Int("fcodes"), pp.wBitstreamFcodes);
        EXPECT_EQ(p.Int("pce"), pp.wBitstreamPCEelements);

        const DXVA_SliceInfo& slice = *reinterpret_cast<const DXVA_SliceInfo*>(e->loads[2].bytes.data());
        EXPECT_EQ(static_cast<DWORD>(r->BitstreamSize) * 8, slice.dwSliceBitsInBuffer);
        EXPECT_EQ(0, std::memcmp(e->loads[3].bytes.data(), r->Bitstream, e->loads[3].bytes.size()));

        // Intra and non-intra matrices with every picture, chroma ones when loaded.
        const DXVA_QmatrixData& qm = *reinterpret_cast<const DXVA_QmatrixData*>(e->loads[1].bytes.data());
        const std::string load = p.values.at("load");
        for (int k = 0; k < 4; ++k) {
            const bool sent = k < 2 || load[static_cast<size_t>(k)] == '1';
            EXPECT_EQ(sent ? 1 : 0, qm.bNewQmatrix[k]) << k;
            const std::vector<uint8_t> m = p.Hex("qm" + std::to_string(k));
            for (int i = 0; sent && i < 64; ++i)
                EXPECT_EQ(m[static_cast<size_t>(i)], qm.Qmatrix[k][i]) << k << "," << i;
        }
        while (e->Output(false) >= 0) {
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg2Stream,
                         ::testing::Values("mpeg2_ipb", "mpeg2_interlaced", "mpeg2_matrices", "mpeg2_wide"));

// The picture parameters cannot say 4:2:2 or MPEG-1, so a driver would decode such pictures as
// 4:2:0 MPEG-2: every picture of those streams is refused, with the reason, and nothing loaded;
// a record that does not name its chroma format is taken as the 4:2:0 MPEG-2 it describes.
TEST(Mpeg2Refused, ChromaFormatsAndMpeg1TheParametersCannotDescribe) {
    const struct {
        const char* stream;
        const wchar_t* message;
    } cases[] = {
        {"mpeg2_422", L"chroma_format 2: only 4:2:0 is decoded"},
        {"mpeg1_ipb", L"MPEG-1 picture: only MPEG-2 is decoded"},
        {"mpeg1_matrices", L"MPEG-1 picture: only MPEG-2 is decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        const std::vector<ExpectedPicture> pictures = LoadExpectedStream(TestDataPath("mpeg2"), c.stream);
        ASSERT_FALSE(pictures.empty());
        EnginePtr e = MakeEngine(1, 9);
        Mpeg2Source source;
        for (const ExpectedPicture& p : pictures) {
            MPEG2ParsedData* r = source.Parse(p.packet);
            ASSERT_NE(nullptr, r);
            vxr::test::TraceCapture trace;
            e->loads.clear();
            EXPECT_EQ(VXR_NOT_SUPPORTED, e->PrepareParsedData(1, r, sizeof(*r), 0));
            EXPECT_TRUE(trace.Contains(c.message));
            EXPECT_TRUE(e->loads.empty());
            // Without the chroma format the record says nothing of either.
            r->ChromaFormat = 0;
            EXPECT_EQ(VXR_OK, e->PrepareParsedData(1, r, sizeof(*r), 0));
        }
    }
}

// A frame picture, then a field pair: the fields take their parity from picture_structure, the
// second is marked second whatever the parser's picture count, and the pair fills one entry.
TEST(Mpeg2Fields, FramePictureThenFieldPair) {
    EnginePtr e = MakeEngine(1, 9);
    Mpeg2Source source;
    struct Step {
        uint32_t type, structure;
        bool sequence;
        int32_t pictureStructure, secondField, height;
    };
    const Step steps[] = {{1, 3, true, 3, 0, 2}, {1, 1, false, 1, 0, 1}, {2, 2, false, 2, 1, 1}};
    std::vector<int32_t> entries;
    for (const Step& s : steps) {
        MPEG2ParsedData* r = source.Parse(Picture(s.type, s.structure, s.sequence));
        ASSERT_NE(nullptr, r);
        e->loads.clear();
        const int32_t index = e->Decode(1, r, sizeof(*r));
        ASSERT_GE(index, 0);
        entries.push_back(index);
        const DXVA_PictureParameters& pp = *reinterpret_cast<const DXVA_PictureParameters*>(e->loads[0].bytes.data());
        EXPECT_EQ(s.pictureStructure, pp.bPicStructure);
        EXPECT_EQ(s.secondField, pp.bSecondField);
        EXPECT_EQ(s.height, pp.wPicHeightInMBminus1);  // 48 rows: 3 macroblock rows, 2 per field (rounded up)
    }
    EXPECT_NE(entries[0], entries[1]);
    EXPECT_EQ(entries[1], entries[2]);
    EXPECT_EQ(VXR_DECODE_SURFACE_READY, e->Entry(entries[2]).status);
    EXPECT_EQ(VXR_STRUCTURE_FRAME_TFF, e->Entry(entries[2]).structure);
    int ready = 0;
    for (int32_t i = 0; i < 9; ++i) ready += e->Entry(i).status == VXR_DECODE_SURFACE_READY;
    EXPECT_EQ(2, ready);
}

// Custom matrices in one sequence header, the defaults in the next: both pictures send both
// matrices, the second the defaults.
TEST(Mpeg2Matrices, DefaultsAfterCustomAreSent) {
    uint8_t intra[64], nonIntra[64];
    for (int i = 0; i < 64; ++i) {
        intra[i] = static_cast<uint8_t>(8 + i);
        nonIntra[i] = static_cast<uint8_t>(20 + i);
    }
    // The defaults in scan order: the intra matrix of the standard, and 16 everywhere.
    const uint8_t defaultIntra[64] = {8,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27,
                                      27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29,
                                      29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34,
                                      35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};
    EnginePtr e = MakeEngine(1, 9);
    Mpeg2Source source;
    for (int k = 0; k < 2; ++k) {
        MPEG2ParsedData* r = source.Parse(Picture(1, 3, true, k == 0 ? intra : nullptr, k == 0 ? nonIntra : nullptr));
        ASSERT_NE(nullptr, r);
        e->loads.clear();
        ASSERT_GE(e->Decode(1, r, sizeof(*r)), 0);
        const DXVA_QmatrixData& qm = *reinterpret_cast<const DXVA_QmatrixData*>(e->loads[1].bytes.data());
        EXPECT_EQ(1, qm.bNewQmatrix[0]);
        EXPECT_EQ(1, qm.bNewQmatrix[1]);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(k == 0 ? intra[i] : defaultIntra[i], qm.Qmatrix[0][i]) << k << "," << i;
            EXPECT_EQ(k == 0 ? nonIntra[i] : 16, qm.Qmatrix[1][i]) << k << "," << i;
        }
    }
}
