// Length-prefixed (MP4-style) input and its configuration record turned into Annex B.
#include <gtest/gtest.h>

#include "h264/h264mp4toannexb.h"
#include "h264testutil.h"

using vxr::test::Bytes;

namespace {

// Short SPS and PPS units, copied verbatim into the expected start-code block.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xAB};
const Bytes kPps = {0x68, 0xCE, 0x38, 0x80};

// An AVC configuration record: version 1, three profile and level bytes, then the length byte,
// whose low two bits are the length size minus one (0xFC gives 1, 0xFD gives 2). Next come the SPS
// count under 0xE0 and each SPS, then a count and each PPS, every entry led by a 2-byte big-endian
// size.
Bytes Record(uint8_t lengthByte, const std::vector<Bytes>& sps, const std::vector<Bytes>& pps) {
    Bytes r = {1, 0x42, 0xC0, 0x1E, lengthByte, static_cast<uint8_t>(0xE0 | sps.size())};
    for (const Bytes& s : sps) {
        r.push_back(static_cast<uint8_t>(s.size() >> 8));
        r.push_back(static_cast<uint8_t>(s.size()));
        r.insert(r.end(), s.begin(), s.end());
    }
    r.push_back(static_cast<uint8_t>(pps.size()));
    for (const Bytes& p : pps) {
        r.push_back(static_cast<uint8_t>(p.size() >> 8));
        r.push_back(static_cast<uint8_t>(p.size()));
        r.insert(r.end(), p.begin(), p.end());
    }
    return r;
}

// The block a record becomes: each parameter set behind a 4-byte start code.
Bytes Block() {
    Bytes b = {0, 0, 0, 1};
    b.insert(b.end(), kSps.begin(), kSps.end());
    b.insert(b.end(), {0, 0, 0, 1});
    b.insert(b.end(), kPps.begin(), kPps.end());
    return b;
}

// Big-endian length fields of lengthSize bytes: a 5-byte unit with lengthSize 2 is led by 00 05.
Bytes Prefixed(int lengthSize, const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& u : units) {
        for (int i = lengthSize - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(u.size() >> (8 * i)));
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// A null output from Convert becomes an empty vector; otherwise the output bytes are copied.
Bytes Convert(H264Mp4ToAnnexB& c, const Bytes& in, int* result) {
    uint8_t* out = nullptr;
    uint32_t size = 0;
    *result = c.Convert(&out, &size, in.data(), static_cast<uint32_t>(in.size()));
    return out ? Bytes(out, out + size) : Bytes();
}

}  // namespace

TEST(H264Mp4ToAnnexB, RecordBecomesStartCodeBlockWithPadding) {
    H264Mp4ToAnnexB c;
    const Bytes rec = Record(0xFC, {kSps}, {kPps});
    ASSERT_EQ(0, c.ProcessExtradata(rec.data(), static_cast<uint32_t>(rec.size())));
    EXPECT_EQ(1, c.GetNalLengthSize());
    const Bytes block(c.GetExtraData(), c.GetExtraData() + c.GetExtraDataSize());
    EXPECT_EQ(Block(), block);
    // Eight zero bytes of padding follow the block beyond its reported size.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(0, c.GetExtraData()[c.GetExtraDataSize() + i]);
}

TEST(H264Mp4ToAnnexB, BlockGoesBeforeFirstPictureUnitOnce) {
    const Bytes sei = {0x06, 0x05, 0x01, 0xAA, 0x80};
    const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50};
    for (int lengthSize : {1, 2, 4}) {
        SCOPED_TRACE(lengthSize);
        H264Mp4ToAnnexB c;
        const Bytes rec = Record(static_cast<uint8_t>(0xFC | (lengthSize - 1)), {kSps}, {kPps});
        ASSERT_EQ(0, c.ProcessExtradata(rec.data(), static_cast<uint32_t>(rec.size())));
        int result = 0;
        // Result 1 means new output was built: the block opens it, the first unit after it gets a
        // 4-byte start code and the next unit a 3-byte one.
        Bytes out = Convert(c, Prefixed(lengthSize, {sei, idr}), &result);
        Bytes expected = Block();
        expected.insert(expected.end(), {0, 0, 0, 1});
        expected.insert(expected.end(), sei.begin(), sei.end());
        expected.insert(expected.end(), {0, 0, 1});
        expected.insert(expected.end(), idr.begin(), idr.end());
        EXPECT_EQ(1, result);
        EXPECT_EQ(expected, out);
        // A later buffer gets no block.
        out = Convert(c, Prefixed(lengthSize, {idr}), &result);
        expected = {0, 0, 0, 1};
        expected.insert(expected.end(), idr.begin(), idr.end());
        EXPECT_EQ(expected, out);
    }
}

// A leading delimiter stays first and the block follows it, so only the slice gets a 3-byte start
// code.
TEST(H264Mp4ToAnnexB, DelimiterBeforeBlockKeepsFourByteStartCode) {
    H264Mp4ToAnnexB c;
    const Bytes rec = Record(0xFF, {kSps}, {kPps});
    ASSERT_EQ(0, c.ProcessExtradata(rec.data(), static_cast<uint32_t>(rec.size())));
    const Bytes aud = {0x09, 0xF0};
    const Bytes slice = {0x41, 0x9A, 0x02};
    int result = 0;
    const Bytes out = Convert(c, Prefixed(4, {aud, slice}), &result);
    Bytes expected = {0, 0, 0, 1, 0x09, 0xF0};
    const Bytes block = Block();
    expected.insert(expected.end(), block.begin(), block.end());
    expected.insert(expected.end(), {0, 0, 1, 0x41, 0x9A, 0x02});
    EXPECT_EQ(expected, out);
}

TEST(H264Mp4ToAnnexB, RejectedRecordsLeaveConverterUnchanged) {
    H264Mp4ToAnnexB c;
    const Bytes good = Record(0xFD, {kSps}, {kPps});
    // The rejected records are a length byte giving size 3, a cut after nine bytes that falls
    // inside the SPS entry, a record ending before its PPS count, and one of only three bytes.
    Bytes lengthThree = good;
    lengthThree[4] = 0xFE;
    Bytes truncatedEntry = good;
    truncatedEntry.resize(9);
    Bytes missingPpsCount = Record(0xFD, {kSps}, {});
    missingPpsCount.pop_back();
    const Bytes tooShort = {1, 2, 3};
    for (const Bytes* bad : std::vector<const Bytes*>{&lengthThree, &truncatedEntry, &missingPpsCount, &tooShort}) {
        // A rejection answers 1 and leaves conversion off, so a later good record is still taken.
        EXPECT_EQ(1, c.ProcessExtradata(bad->data(), static_cast<uint32_t>(bad->size())));
        EXPECT_EQ(0, c.GetNalLengthSize());
        EXPECT_EQ(nullptr, c.GetExtraData());
    }
    ASSERT_EQ(0, c.ProcessExtradata(good.data(), static_cast<uint32_t>(good.size())));
    EXPECT_EQ(2, c.GetNalLengthSize());
}

// A record with no parameter sets is accepted but yields an empty block, and input is then handed
// back untouched with result 0.
TEST(H264Mp4ToAnnexB, EmptyRecordWarnsAndLeavesConversionOff) {
    H264Mp4ToAnnexB c;
    const Bytes rec = Record(0xFF, {}, {});
    ASSERT_EQ(0, c.ProcessExtradata(rec.data(), static_cast<uint32_t>(rec.size())));
    EXPECT_EQ(0u, c.GetExtraDataSize());
    const Bytes in = Prefixed(4, {{0x65, 1, 2}});
    int result = 0;
    uint8_t* out = nullptr;
    uint32_t size = 0;
    result = c.Convert(&out, &size, in.data(), static_cast<uint32_t>(in.size()));
    EXPECT_EQ(0, result);
    EXPECT_EQ(in.data(), out);  // passed through
    EXPECT_EQ(in.size(), size);
}

TEST(H264Mp4ToAnnexB, AnnexBInputAndAnnexBExtraDataPassThrough) {
    H264Mp4ToAnnexB c;
    const Bytes annexBExtra = Block();
    // Extra data already in start-code form is taken without turning conversion on, and Annex B
    // input passes through as the same pointer.
    ASSERT_EQ(0, c.ProcessExtradata(annexBExtra.data(), static_cast<uint32_t>(annexBExtra.size())));
    EXPECT_EQ(0, c.GetNalLengthSize());  // conversion stays off
    const Bytes in = {0, 0, 0, 1, 0x65, 0x88};
    uint8_t* out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(0, c.Convert(&out, &size, in.data(), static_cast<uint32_t>(in.size())));
    EXPECT_EQ(in.data(), out);
}

TEST(H264Mp4ToAnnexB, MalformedLengthsFailWithoutReadingPastInput) {
    H264Mp4ToAnnexB c;
    const Bytes rec = Record(0xFF, {kSps}, {kPps});
    ASSERT_EQ(0, c.ProcessExtradata(rec.data(), static_cast<uint32_t>(rec.size())));
    struct Case {
        const char* name;
        Bytes input;
        int result;
        size_t outSize;
    };
    // With 4-byte lengths, 00 00 01 65 reads as 357, far beyond the five-byte input, and a length
    // with its top bit set fails. After the first 2-byte unit, only two bytes of the next length
    // field remain.
    const Case cases[] = {
        {"length beyond input", {0, 0, 0, 9, 0x65, 1, 2}, 0, 0},
        {"negative length", {0x80, 0, 0, 1, 0x65}, 0, 0},
        {"partial length field", {0, 0, 0, 2, 0x41, 0x9A, 0, 0}, 0, 0},
        // The last unit's length claims a byte the input does not have: its type byte is
        // never read.
        {"type byte missing", {0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 1}, 0, 0},
        {"three-byte start code is not Annex B", {0, 0, 1, 0x65, 0x88}, 0, 0},
        {"type 0 stops the walk", {0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 1, 0x00, 0, 0, 0, 7}, 1, 0},
        {"empty units are skipped", {0, 0, 0, 0, 0, 0, 0, 2, 0x41, 0x9A}, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Exact-size heap copy: the sanitizer sees every read beyond the input.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[k.input.size()]);
        std::memcpy(exact.get(), k.input.data(), k.input.size());
        // Sentinels show that a failure overwrites both out and size.
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        uint32_t size = 77;
        const int r = c.Convert(&out, &size, exact.get(), static_cast<uint32_t>(k.input.size()));
        EXPECT_EQ(k.result, r);
        if (k.result == 0) {
            EXPECT_EQ(nullptr, out);
            EXPECT_EQ(0u, size);
        }
    }
    // The walk that stopped at type 0 kept the unit before it (after the block).
    uint8_t* out = nullptr;
    uint32_t size = 0;
    const Bytes in = {0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 1, 0x00, 0, 0, 0, 7};
    H264Mp4ToAnnexB fresh;
    ASSERT_EQ(0, fresh.ProcessExtradata(rec.data(), static_cast<uint32_t>(rec.size())));
    EXPECT_EQ(1, fresh.Convert(&out, &size, in.data(), static_cast<uint32_t>(in.size())));
    Bytes expected = Block();
    expected.insert(expected.end(), {0, 0, 0, 1, 0x41, 0x9A});  // the block opens the output
    EXPECT_EQ(expected, Bytes(out, out + size));
}
