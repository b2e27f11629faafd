// A stream handed to the parser in pieces cut anywhere gives the records of the whole stream in
// one input: a NAL unit or start code split between inputs is joined, a picture whose slices
// arrive in several inputs stays one picture, and the last picture comes out at the stream's end.
#include <gtest/gtest.h>

#include <string>

#include "h264testutil.h"
#include "support/annexbpieces.h"

using namespace vxr::test;

namespace {

struct PieceCase {
    const char* name;
    AnnexBCut cut;
    size_t size;
};

const PieceCase kPieces[] = {
    {"Bytes4096", AnnexBCut::Bytes, 4096}, {"Bytes997", AnnexBCut::Bytes, 997},
    {"Bytes61", AnnexBCut::Bytes, 61},     {"Bytes1", AnnexBCut::Bytes, 1},
    {"NalUnits", AnnexBCut::NalUnits, 0},  {"AccessUnits", AnnexBCut::AccessUnits, 0},
};

const char* const kStreams[] = {"aud_slices", "crop1080", "mbaff", "hrd_pic_struct", "bpyramid", "open_gop"};

class H264Pieces : public ::testing::TestWithParam<std::tuple<const char*, PieceCase>> {};

// Parameter sets and one IDR slice, every unit behind a four-byte start code.
Bytes OnePicture() {
    SpsParams sps;
    PpsParams pps;
    SliceParams idr;
    idr.sps = &sps;
    idr.pps = &pps;
    return AnnexB({MakeSps(sps), MakePps(pps), MakeSlice(idr)});
}

}  // namespace

TEST_P(H264Pieces, GiveTheRecordsOfTheWholeStream) {
    const Bytes data = ReadFile(std::string(std::get<0>(GetParam())) + ".264");
    ASSERT_FALSE(data.empty());
    const PieceCase& c = std::get<1>(GetParam());
    Harness whole;
    whole.Feed(data);
    ASSERT_FALSE(whole.pictures.empty());
    Harness pieces;
    for (const Bytes& piece : AnnexBPieces(data, c.cut, c.size)) pieces.FeedPiece(piece);
    pieces.End();
    ASSERT_EQ(whole.pictures.size(), pieces.pictures.size());
    for (size_t i = 0; i < whole.pictures.size(); ++i) {
        const Picture& a = *whole.pictures[i];
        const Picture& b = *pieces.pictures[i];
        EXPECT_EQ(0, std::memcmp(&a.head, &b.head, sizeof(a.head))) << i;
        EXPECT_EQ(a.bitstream, b.bitstream) << i;
        ASSERT_EQ(a.slices.size(), b.slices.size()) << i;
        for (size_t k = 0; k < a.slices.size(); ++k) {
            EXPECT_EQ(0, std::memcmp(&a.slices[k], &b.slices[k], sizeof(a.slices[k]))) << i << " " << k;
        }
    }
    EXPECT_EQ(VXR_OK, pieces.pictures.back()->result);
    EXPECT_EQ(0u, pieces.core.ErrorCount()) << pieces.core.LastError();
}

INSTANTIATE_TEST_SUITE_P(Streams, H264Pieces,
                         ::testing::Combine(::testing::ValuesIn(kStreams), ::testing::ValuesIn(kPieces)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, PieceCase>>& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// Bytes before the first start code are dropped with the one report; zero bytes at an input's end
// may begin the start code the next input completes.
TEST(H264PiecesEdges, LeadingBytesAndStartCodesAcrossInputs) {
    const Bytes stream = OnePicture();
    Harness reference;
    reference.Feed(stream);
    ASSERT_EQ(1u, reference.pictures.size());

    Harness h;
    h.FeedPiece({0x12, 0x34, 0x00});
    EXPECT_EQ(1u, h.core.ErrorCount());
    EXPECT_EQ("Error while getting the NALU in annexb, exit\n", h.core.LastError());
    // 00 | 00 00 01 ... : the zero kept from the first piece joins the start code.
    h.FeedPiece(Bytes{0x00});
    h.FeedPiece(Bytes(stream.begin(), stream.begin() + 2));
    h.FeedPiece(Bytes(stream.begin() + 2, stream.end()));
    EXPECT_TRUE(h.pictures.empty());
    h.End();
    ASSERT_EQ(1u, h.pictures.size());
    EXPECT_EQ(reference.pictures[0]->bitstream, h.pictures[0]->bitstream);
    EXPECT_EQ(1u, h.core.ErrorCount());
    // Nothing is left: ending again gives nothing.
    EXPECT_FALSE(h.core.EndOfStream());
}

// A seek drops the unit kept from the last input and the picture being collected.
TEST(H264PiecesEdges, DropStreamForgetsThePictureInProgress) {
    const Bytes stream = OnePicture();
    Harness h;
    h.FeedPiece(Bytes(stream.begin(), stream.end() - 3));
    h.core.DropStream();
    EXPECT_FALSE(h.core.EndOfStream());
    h.Feed(stream);
    ASSERT_EQ(1u, h.pictures.size());
    EXPECT_EQ(1, h.pictures[0]->head.SliceCount);
}
