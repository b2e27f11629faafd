// NAL-unit scanning, emulation prevention and the syntax-element readers.
#include <gtest/gtest.h>

#include "h264testutil.h"

using vxr::test::Bytes;
using vxr::test::TestCore;

namespace {

// Loads the whole input into the core and collects units until GetNextNalUnit returns zero or
// less. Each copy spans len bytes from buf, so the start code is never part of it. Once the loop
// stops, later units in the input are not collected.
std::vector<Bytes> NalUnits(TestCore& core, const Bytes& data) {
    core.SetData(data);
    std::vector<Bytes> units;
    while (core.GetNextNalUnit(core.m_pNalu.get()) > 0) {
        units.emplace_back(core.m_pNalu->buf, core.m_pNalu->buf + core.m_pNalu->len);
    }
    return units;
}

// The partition is allocated on the first call and reused by every later call. Each call reloads
// stream 0, so a pointer returned earlier now reads the new bytes. The static object's destructor
// releases the partition at program exit.
Bitstream* Stream(const Bytes& bytes) {
    static PartitionSet set = AllocPartition(1);
    static struct Free {
        ~Free() { ReleasePartition(set, set.count); }
    } freeAtExit;
    LoadRawBytes(set.streams[0], bytes.data(), static_cast<int32_t>(bytes.size()));
    return set.streams[0];
}

}  // namespace

TEST(H264NalUnits, SplitsAtThreeAndFourByteStartCodes) {
    TestCore core;
    // Two junk bytes come before the first start code and two zeros end the input. The error count
    // of zero shows that leading bytes are dropped without a report once a start code exists.
    const Bytes data = {0xAA, 0xBB, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4, 5, 0, 0};
    const std::vector<Bytes> units = NalUnits(core, data);
    ASSERT_EQ(3u, units.size());
    EXPECT_EQ((Bytes{0x67, 1, 2}), units[0]);  // the leading zero of 00 00 00 01 is not part of it
    EXPECT_EQ((Bytes{0x68, 3}), units[1]);
    EXPECT_EQ((Bytes{0x65, 4, 5}), units[2]);  // trailing zero bytes dropped
    EXPECT_EQ(0u, core.ErrorCount());
}

TEST(H264NalUnits, DataWithoutStartCodeReportsAndYieldsNothing) {
    TestCore core;
    EXPECT_TRUE(NalUnits(core, {1, 2, 3, 0, 0, 2}).empty());
    EXPECT_EQ(1u, core.ErrorCount());
    EXPECT_EQ("Error while getting the NALU in annexb, exit\n", core.LastError());
    EXPECT_TRUE(NalUnits(core, {}).empty());
    EXPECT_EQ(1u, core.ErrorCount());  // an empty input is simply the end
}

TEST(H264NalUnits, EmulationPreventionRemovedAndStreamCopyKept) {
    TestCore core;
    // The 00 00 03 01 in the middle loses its 03. The 00 00 03 at the very end has nothing after
    // it and stays.
    const Bytes data = {0, 0, 1, 0x65, 0x11, 0, 0, 3, 1, 0x22, 0, 0, 3};
    core.SetData(data);
    ASSERT_GT(core.GetNextNalUnit(core.m_pNalu.get()), 0);
    EXPECT_EQ((Bytes{0x65, 0x11, 0, 0, 1, 0x22, 0, 0, 3}),
              Bytes(core.m_pNalu->buf, core.m_pNalu->buf + core.m_pNalu->len));
    EXPECT_EQ(1, core.m_pNalu->escapes_removed);  // a final 03 is kept
    EXPECT_EQ((Bytes{0x65, 0x11, 0, 0, 3, 1, 0x22, 0, 0, 3}),
              Bytes(core.m_pNaluCopy->buf, core.m_pNaluCopy->buf + core.m_pNaluCopy->len));
}

TEST(H264NalUnits, InvalidEmulationSequenceDropsTheUnit) {
    TestCore core;
    // A byte of 07 after 00 00 03 is not a valid continuation, so the SEI unit is discarded.
    // Scanning still goes on to the 0x68 unit behind the next start code.
    const std::vector<Bytes> units = NalUnits(core, {0, 0, 1, 0x06, 0, 0, 3, 7, 0x80, 0, 0, 1, 0x68, 0x11});
    ASSERT_EQ(1u, units.size());
    EXPECT_EQ(0x68, units[0][0]);
    EXPECT_EQ("Invalid startcode emulation prevention found.", core.LastError());
}

TEST(H264NalUnits, EmptyUnitsBetweenStartCodesAreSkipped) {
    TestCore core;
    // The 00 00 01 00 00 01 pair encloses no bytes, and the final start code has nothing after it;
    // neither one yields a unit.
    const std::vector<Bytes> units = NalUnits(core, {0, 0, 1, 0, 0, 1, 0x09, 0xF0, 0, 0, 1});
    ASSERT_EQ(1u, units.size());
    EXPECT_EQ(0x09, units[0][0]);
}

TEST(H264Syntax, ExpGolombAndFixedLengthReaders) {
    // 00111 -> ue 6 / se -3; then 1110 as i(4) -> -2; then u(3) 101.
    vxr::test::BitWriter bits;
    // ue 00111 has two leading zeros and suffix 11, so it reads 2^2 - 1 + 3 = 6 over 5 bits. As
    // se, code 6 is even and maps to -(6/2) = -3. The bits 1110 as i(4) are -2 in two's
    // complement.
    bits.Bits(0x07, 5).Bits(0x0E, 4).Bits(5, 3).AlignZero();
    Bitstream* s = Stream(bits.Take());
    EXPECT_EQ(6u, ReadUe("", s));
    EXPECT_EQ(5, s->bit_offset);
    s->bit_offset = 0;
    EXPECT_EQ(-3, ReadSe("", s));
    EXPECT_EQ(-2, ReadSignedBits(4, "", s));
    EXPECT_EQ(5u, ReadBits(3, "", s));
    // ue values across the code lengths, written by the test writer.
    vxr::test::BitWriter w;
    // 0xFFFFFFFE is the largest value here; value + 1 needs 32 bits, so its code has 31 leading
    // zeros. The se value 2147483647 maps to code 2*v - 1.
    const uint32_t values[] = {0, 1, 2, 7, 254, 65535, 0xFFFFFFFEu};
    for (uint32_t v : values) w.UE(v);
    w.SE(-100000).SE(2147483647).Bit(1).AlignZero();
    s = Stream(w.Take());
    for (uint32_t v : values) EXPECT_EQ(v, ReadUe("", s));
    EXPECT_EQ(-100000, ReadSe("", s));
    EXPECT_EQ(2147483647, ReadSe("", s));
    EXPECT_FALSE(s->bad_code);
}

// With byte_count 1, a 9-bit read would need a second byte. It yields 0, and bit_offset stays at
// 8.
TEST(H264Syntax, ReadsPastTheEndYieldZeroAndDoNotMove) {
    Bitstream* s = Stream({0xFF});
    s->byte_count = 1;
    EXPECT_EQ(0xFFu, ReadBits(8, "", s));
    EXPECT_EQ(0u, ReadBits(9, "", s));  // would need a second byte beyond the count + 7 bits
    EXPECT_EQ(8, s->bit_offset);
    EXPECT_EQ(0u, ReadUe("", s));
    EXPECT_EQ(8, s->bit_offset);
}

TEST(H264Syntax, CodesWithThirtyTwoLeadingZerosAreRejected) {
    // Four zero bytes and then 0x80 make 32 leading zeros. The read sets bad_code, returns 0 and
    // leaves bit_offset at 0.
    Bitstream* s = Stream({0, 0, 0, 0, 0x80, 0xFF});
    EXPECT_EQ(0u, ReadUe("", s));
    EXPECT_TRUE(s->bad_code);
    EXPECT_EQ(0, s->bit_offset);
}

TEST(H264Syntax, RbspHelpers) {
    // The result is 2 here: the trailing zero bytes are excluded, and the count runs through the
    // byte 0x80 that holds the stop bit. An all-zero buffer gives 0.
    const uint8_t stop[] = {0x12, 0x80, 0x00, 0x00};
    EXPECT_EQ(2, FindRbspStopBit(stop, 4));
    const uint8_t none[] = {0, 0};
    EXPECT_EQ(0, FindRbspStopBit(none, 2));
    // more_rbsp_data: the last 1 bit of the last byte is the stop bit.
    const uint8_t data[] = {0xFF, 0x50};  // 0101 0000: the stop bit is bit 3
    // 0x50 puts its bits at offsets 8 to 15, with 1s at offsets 9 and 11. Offset 11 is the stop
    // bit, so data remains only before it.
    EXPECT_TRUE(MoreRbspData(data, 0, 2));
    EXPECT_TRUE(MoreRbspData(data, 8, 2));    // next bit 0
    EXPECT_TRUE(MoreRbspData(data, 9, 2));    // a 1, and another 1 follows
    EXPECT_FALSE(MoreRbspData(data, 11, 2));  // the stop bit itself
    EXPECT_FALSE(MoreRbspData(data, 16, 2));
    // Log2Ceil rounds up, so 5 gives 3. Log2Round takes 3 to 2 and 2 to 1.
    EXPECT_EQ(0, Log2Ceil(1));
    EXPECT_EQ(1, Log2Ceil(2));
    EXPECT_EQ(2, Log2Ceil(4));
    EXPECT_EQ(3, Log2Ceil(5));
    EXPECT_EQ(1, Log2Round(2));
    EXPECT_EQ(2, Log2Round(3));
}
