// Bit positions of the packed DXVA flag words: sizes and offsets are pinned at compile time,
// but where a compiler places a bit field is only visible at run time.
#include <dxva.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DxvaLayout, H264FlagWordBitsSitWhereTheDriverReadsThem) {
    struct Case {
        void (*set)(DXVA_PicParams_H264&);
        USHORT word;
    };
    const Case cases[] = {
        {[](DXVA_PicParams_H264& p) { p.field_pic_flag = 1; }, 0x0001},
        {[](DXVA_PicParams_H264& p) { p.MbaffFrameFlag = 1; }, 0x0002},
        {[](DXVA_PicParams_H264& p) { p.chroma_format_idc = 3; }, 0x0030},
        {[](DXVA_PicParams_H264& p) { p.RefPicFlag = 1; }, 0x0040},
        {[](DXVA_PicParams_H264& p) { p.weighted_bipred_idc = 2; }, 0x0400},
        {[](DXVA_PicParams_H264& p) { p.frame_mbs_only_flag = 1; }, 0x1000},
        {[](DXVA_PicParams_H264& p) { p.IntraPicFlag = 1; }, 0x8000},
    };
    for (const Case& c : cases) {
        DXVA_PicParams_H264 p;
        std::memset(&p, 0, sizeof(p));
        c.set(p);
        const USHORT word = p.wBitFields;
        EXPECT_EQ(c.word, word);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&p);
        EXPECT_EQ(c.word & 0xFF, bytes[6]);  // little-endian at offset 6
        EXPECT_EQ(c.word >> 8, bytes[7]);
    }
}

TEST(DxvaLayout, PictureEntryKeepsIndexLowAndFlagHigh) {
    DXVA_PicEntry_H264 e;
    e.bPicEntry = 0;
    e.Index7Bits = 0x7F;
    EXPECT_EQ(0x7F, e.bPicEntry);
    e.AssociatedFlag = 1;
    EXPECT_EQ(0xFF, e.bPicEntry);
}

TEST(DxvaLayout, Mpeg4FlagWordsFollowTheirBitNumbers) {
    DXVA_PicParams_MPEG4_PART2 p;
    std::memset(&p, 0, sizeof(p));
    p.interlaced = 1;                             // bit 2
    p.intra_dc_vlc_thr = 5;                       // bits 11-13
    p.alternate_vertical_scan_flag = 1;           // bit 15
    const unsigned flags = p.wPicFlagsBitfields;  // packed field: read by value, never by reference
    EXPECT_EQ(0x0004u | (5u << 11) | 0x8000u, flags);
    p.vop_fcode_forward = 3;
    p.vop_fcode_backward = 5;
    const unsigned fcodes = p.bVopFcodeBitfields;
    EXPECT_EQ(3u | (5u << 3), fcodes);
}

}  // namespace
