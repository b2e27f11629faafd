/*
 * Tests the MPEG-4 part 2 parser engine and its stream parser. Committed encoder streams are cut
 * into per-VOP packets and checked against .expected decoder logs. Small streams built bit by bit
 * with PutVol and PutVop exercise single header fields, matrices, extra data, packed VOPs and
 * refused inputs. Most tests go through MPEG4ParserTest::Parse, where VXR_REPEAT means more
 * records are queued; those are taken with ParseBuffer(nullptr, ...) until VXR_OK. One test drives
 * MPEG4StreamParser directly, and the last feeds prefixes of the committed streams through
 * VxrFuzzMPEG4.
 */
#include "mpeg4/mpeg4parser.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/bitwriter.h"
#include "common/testcontext.h"
#include "support/tracecapture.h"
#include "parserenginetest.h"
#include "mpeg4_fuzz.h"

namespace {

using namespace vxr::test;
using vxr::VXRBuffer;
using vxr::VXRData;
using vxr::VXRInterfacePtr_T;
using vxr::VXRInterfacePtr_TAdapted;

// Read only by the matrix test, which computes the expected loaded entry at bitstream position i
// from kZigzag[i].
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Test streams and their logs live under the mpeg4 subfolder of the test data.
std::vector<uint8_t> ReadFile(const std::string& name) { return ReadFileBytes(TestDataPath("mpeg4/" + name)); }

// One map of key=value per line of NAME.expected ("vol ..." first, then one "vop ..." per VOP).
std::vector<std::map<std::string, std::string>> ReadExpected(const std::string& name) {
    // Element 0 is the vol line and element k + 1 belongs to the VOP of packet k, as the tests
    // index it.
    std::vector<std::map<std::string, std::string>> lines;
    std::ifstream f(TestDataPath("mpeg4/" + name));
    std::string line;
    // Each line becomes one map, so an empty line still yields an entry whose "kind" is empty.
    while (std::getline(f, line)) {
        std::istringstream words(line);
        std::map<std::string, std::string> m;
        std::string word;
        // The first word is stored under "kind" rather than split at '='.
        words >> m["kind"];
        while (words >> word) {
            const size_t eq = word.find('=');
            // A word without '=' gets find() == npos, and npos + 1 wraps to 0, so key and value
            // are both the whole word.
            m[word.substr(0, eq)] = word.substr(eq + 1);
        }
        lines.push_back(m);
    }
    return lines;
}

// std::stoi throws on a non-numeric value, and at() throws on a missing key, so a log without a
// field fails the test.
int Int(const std::map<std::string, std::string>& m, const char* key) { return std::stoi(m.at(key)); }

// Returns the offset of each 00 00 01 B6 (VOP start code) in order; i + 3 < size keeps all four
// bytes inside the buffer.
std::vector<size_t> VopStarts(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); i++) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6) starts.push_back(i);
    }
    return starts;
}

// The stream cut as a demuxer delivers it: each packet one VOP, the first one with the
// configuration headers in front.
std::vector<std::vector<uint8_t>> Packets(const std::vector<uint8_t>& s) {
    const std::vector<size_t> starts = VopStarts(s);
    std::vector<std::vector<uint8_t>> packets;
    for (size_t k = 0; k < starts.size(); k++) {
        // The first packet starts at 0, so the headers before the first VOP travel with it.
        // Example: starts {20, 50, 90} in 120 bytes give [0,50), [50,90), [90,120).
        const size_t from = k == 0 ? 0 : starts[k];
        // The last packet runs to the end of the stream, so anything after the last VOP start code
        // stays in it.
        const size_t to = k + 1 < starts.size() ? starts[k + 1] : s.size();
        packets.emplace_back(s.begin() + from, s.begin() + to);
    }
    return packets;
}

// Defaults give a 64x48 progressive version-1 layer at resolution 30000 with no sprites and
// default matrices; each test changes only the fields it checks.
struct VolOptions {
    uint32_t verid = 1;
    uint32_t aspect = 1;
    uint32_t parWidth = 0, parHeight = 0;
    uint32_t resolution = 30000;
    uint32_t width = 64, height = 48;
    bool interlaced = false;
    uint32_t spriteEnable = 0;
    uint32_t warpingPoints = 0;
    std::vector<uint32_t> intraList;  // with quant_type 1 when not empty (0 ends it)
};

// Writes a rectangular video_object_layer header in MPEG-4 Visual syntax order. Fields a test
// never varies are fixed, for example vol_control_parameters 0 and fixed_vop_rate 0.
void PutVol(BitWriter& w, const VolOptions& o) {
    w.StartCode(0x20).Bit(0).Bits(1, 8);
    // With verid other than 1, is_object_layer_identifier is set and the verid and a 3-bit
    // priority follow; the later verid-dependent fields must match this choice.
    if (o.verid != 1) {
        w.Bit(1).Bits(o.verid, 4).Bits(1, 3);
    } else {
        w.Bit(0);
    }
    w.Bits(o.aspect, 4);
    // par_width and par_height are present only for the extended aspect code 15.
    if (o.aspect == 15) w.Bits(o.parWidth, 8).Bits(o.parHeight, 8);
    w.Bit(0).Bits(0, 2).Bit(1).Bits(o.resolution, 16).Bit(1).Bit(0);
    w.Bit(1).Bits(o.width, 13).Bit(1).Bits(o.height, 13).Bit(1);
    w.Flag(o.interlaced).Bit(1);  // obmc_disable
    // sprite_enable takes one bit in a version-1 layer and two bits otherwise, so GMC (2) needs
    // verid 2.
    w.Bits(o.spriteEnable, o.verid == 1 ? 1 : 2);
    // For GMC, the warping point count is followed by a 2-bit accuracy of 0 and
    // sprite_brightness_change 0.
    if (o.spriteEnable == 2) w.Bits(o.warpingPoints, 6).Bits(0, 2).Bit(0);
    w.Bit(0);  // not_8_bit
    w.Flag(!o.intraList.empty());
    if (!o.intraList.empty()) {
        w.Bit(1);
        for (uint32_t v : o.intraList) w.Bits(v, 8);
        w.Bit(0);  // load_nonintra_quant_mat
    }
    if (o.verid != 1) w.Bit(0);  // quarter_sample
    w.Bit(1).Bit(1).Bit(0);      // complexity_estimation_disable, resync_marker_disable, data_partitioned
    // Version-2 layers carry newpred_enable and reduced_resolution_vop_enable, both written 0.
    if (o.verid != 1) w.Bit(0).Bit(0);
    w.Bit(0);  // scalability
}

// Width of vop_time_increment: the smallest bit count whose power of two reaches the resolution,
// at least 1. Example: 30000 gives 15 (2^14 = 16384 < 30000 <= 32768), 2 gives 1, and 0 or 1 give
// 1.
uint32_t IncrementBits(uint32_t resolution) {
    uint32_t bits = 1;
    while ((1u << bits) < resolution) bits++;
    return resolution <= 1 ? 1 : bits;
}

// A VOP of type (0 I, 1 P, 2 B, 3 S) with payload bytes after its header.
void PutVop(BitWriter& w, uint32_t type, uint32_t seconds, uint32_t increment, uint32_t resolution, bool coded = true,
            bool interlaced = false, size_t payload = 8) {
    // Bits in order: vop_coding_type, one 1 per whole second of modulo_time_base ended by 0,
    // marker, the increment, marker, then vop_coded.
    w.StartCode(0xB6).Bits(type, 2);
    for (uint32_t i = 0; i < seconds; i++) w.Bit(1);
    w.Bit(0).Bit(1).Bits(increment, IncrementBits(resolution)).Bit(1).Flag(coded);
    if (coded) {
        // Only a P-VOP carries vop_rounding_type, written 1.
        if (type == 1) w.Bit(1);
        w.Bits(0, 3);
        // For an interlaced layer: top_field_first 1, alternate_vertical_scan_flag 0.
        if (interlaced) w.Bit(1).Bit(0);
        // vop_quant is 7 in five bits, then vop_fcode_forward 2 for non-I and vop_fcode_backward 3
        // for B.
        w.Bits(7, 5);
        if (type != 0) w.Bits(2, 3);
        if (type == 2) w.Bits(3, 3);
        // The payload bytes are 0x5A, so they contain no 00 00 01 prefix that could be taken for a
        // start code.
        for (size_t i = 0; i < payload; i++) w.Bits(0x5A, 8);
    }
    w.AlignZero();
}

// Parse wraps the bytes in a host buffer; EXPECT_NE only reports a missing buffer, and ParseBuffer
// is still called.
class MPEG4ParserTest : public ParserEngineTest<VXRMPEG4Parser, MPEG4ParsedData> {
protected:
    VXR_RESULT Parse(const std::vector<uint8_t>& bytes, VXRInterfacePtr_T<VXRData>& out) {
        VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(bytes);
        EXPECT_NE(in.GetPtr(), nullptr);
        return engine->ParseBuffer(in.GetPtr(), &out);
    }
};

// The committed encoder streams, one VOP per input: every record's header fields and temporal
// distances against the decoder log.
TEST_F(MPEG4ParserTest, EncodedStreamsMatchTheDecoderLog) {
    for (const char* name : {"ipb", "matrices_qpel", "interlaced_partitioned"}) {
        SCOPED_TRACE(name);
        // A new engine per stream, so PictureCount and the reference times start again from zero
        // for each file.
        VXRInterfacePtr_T<VXRMPEG4Parser> fresh(new VXRMPEG4Parser(context.GetPtr()));
        engine = fresh.GetPtr();
        const std::vector<uint8_t> stream = ReadFile(std::string(name) + ".m4v");
        const auto expected = ReadExpected(std::string(name) + ".expected");
        const auto packets = Packets(stream);
        // The log has one vol line plus one line per VOP, so it holds one line more than there are
        // packets.
        ASSERT_EQ(packets.size() + 1, expected.size());
        const bool interlaced = std::string(name) == "interlaced_partitioned";

        for (size_t k = 0; k < packets.size(); k++) {
            SCOPED_TRACE(k);
            const auto& e = expected[k + 1];
            VXRInterfacePtr_T<VXRData> out;
            ASSERT_EQ(Parse(packets[k], out), VXR_OK);
            const MPEG4ParsedData* r = Record(out);
            const MPEG4VolHeader& vol = r->VolHeader;
            const MPEG4VopHeader& vop = r->VopHeader;
            EXPECT_EQ(r->PictureCount, static_cast<int32_t>(k));
            EXPECT_EQ(vol.vop_time_increment_resolution, Int(expected[0], "resolution"));
            EXPECT_EQ(vol.low_delay, Int(expected[0], "low_delay"));
            EXPECT_EQ(vol.video_object_layer_width, 64);
            EXPECT_EQ(vol.video_object_layer_height, interlaced ? 64 : 48);
            EXPECT_EQ(vol.interlaced, interlaced ? 1 : 0);
            EXPECT_EQ(vol.quarter_sample, Int(e, "qpel"));
            EXPECT_EQ(vol.data_partitioned, Int(e, "part"));
            const std::string type = e.at("type");
            // find() turns the logged letter into its index in "IPBS": I 0, P 1, B 2, S 3.
            EXPECT_EQ(vop.vop_coding_type, std::string("IPBS").find(type));
            EXPECT_EQ(vop.vop_quant, Int(e, "qp"));
            EXPECT_EQ(vop.vop_time_increment, Int(e, "tincr"));
            // Each field is compared only for the VOP types that code it: forward fcode for non-I,
            // backward fcode for B, rounding for P.
            if (type != "I") {
                EXPECT_EQ(vop.vop_fcode_forward, Int(e, "fcf"));
            }
            if (type == "B") {
                EXPECT_EQ(vop.vop_fcode_backward, Int(e, "fcb"));
            }
            if (type == "P") {
                EXPECT_EQ(vop.vop_rounding_type, Int(e, "rounding"));
            }
            if (interlaced) {
                EXPECT_EQ(vop.top_field_first, Int(e, "top"));
                EXPECT_EQ(vop.alternate_vertical_scan_flag, Int(e, "alt"));
            }
            // Index 0 holds the distances in time-increment ticks, index 1 in field periods; the
            // logs give both as trb/trd and trbf/trdf.
            EXPECT_EQ(r->Trb[0], Int(e, "trb"));
            EXPECT_EQ(r->Trd[0], Int(e, "trd"));
            EXPECT_EQ(r->Trb[1], Int(e, "trbf"));
            EXPECT_EQ(r->Trd[1], Int(e, "trdf"));
            // The record carries the VOP from its start code to the end of the packet.
            const std::vector<size_t> starts = VopStarts(packets[k]);
            // Each packet holds exactly one VOP start code; the first packet's headers lie before
            // it and are not part of the record.
            ASSERT_EQ(starts.size(), 1u);
            ASSERT_EQ(r->BitstreamSize, static_cast<int32_t>(packets[k].size() - starts[0]));
            EXPECT_EQ(std::memcmp(r->Bitstream, packets[k].data() + starts[0], r->BitstreamSize), 0);
        }
        // Width and DPB size are checked once after the whole stream, from the engine's last
        // state.
        EXPECT_EQ(engine->GetWidth(), 64);
        EXPECT_EQ(engine->GetDPBSize(), 4);
    }
}

TEST_F(MPEG4ParserTest, LoadedAndDefaultMatricesShareTheBitstreamOrder) {
    // Encoder stream: both matrices loaded (given to the encoder row by row).
    const auto packets = Packets(ReadFile("matrices_qpel.m4v"));
    VXRInterfacePtr_T<VXRData> out;
    ASSERT_EQ(Parse(packets[0], out), VXR_OK);
    const MPEG4VolHeader& vol = Record(out)->VolHeader;
    // matrices_qpel loads both matrices, so quant_type and both load flags are 1.
    EXPECT_EQ(vol.quant_type, 1);
    EXPECT_EQ(vol.load_intra_quant_mat, 1);
    EXPECT_EQ(vol.load_nonintra_quant_mat, 1);
    for (int i = 0; i < 64; i++) {
        // Expected values follow the formulas the encoder was given, looked up through kZigzag[i]
        // at bitstream position i.
        EXPECT_EQ(vol.intra_quant_mat[i], 8 + (kZigzag[i] * 3) % 41) << i;
        EXPECT_EQ(vol.nonintra_quant_mat[i], 16 + (kZigzag[i] * 7) % 41) << i;
    }
    // The chroma matrices are checked to equal the luma ones.
    EXPECT_EQ(std::memcmp(vol.chroma_intra_quant_mat, vol.intra_quant_mat, 64), 0);
    EXPECT_EQ(std::memcmp(vol.chroma_nonintra_quant_mat, vol.nonintra_quant_mat, 64), 0);

    // A short intra list repeats its last value; the default non-intra matrix comes in zigzag
    // order like a loaded one (row by row it would start 16, 17, 18, 19).
    BitWriter w;
    VolOptions o;
    // The list 3, 4, 5 ends at 0, so positions 0 to 2 get 3, 4, 5 and positions 3 to 63 repeat 5.
    o.intraList = {3, 4, 5, 0};
    PutVol(w, o);
    PutVop(w, 0, 0, 0, o.resolution);
    VXRInterfacePtr_T<VXRData> synthetic;
    ASSERT_EQ(Parse(w.Take(), synthetic), VXR_OK);
    const MPEG4VolHeader& v = Record(synthetic)->VolHeader;
    EXPECT_EQ(v.intra_quant_mat[0], 3);
    EXPECT_EQ(v.intra_quant_mat[2], 5);
    EXPECT_EQ(v.intra_quant_mat[63], 5);
    EXPECT_EQ(v.chroma_intra_quant_mat[63], 5);
    // Only the intra matrix is loaded, so the non-intra matrix is the default one.
    EXPECT_EQ(v.load_nonintra_quant_mat, 0);
    const uint8_t nonIntraStart[6] = {16, 17, 17, 18, 18, 18};
    EXPECT_EQ(std::memcmp(v.nonintra_quant_mat, nonIntraStart, 6), 0);
    EXPECT_EQ(v.nonintra_quant_mat[63], 33);
}

TEST_F(MPEG4ParserTest, PackedVopsComeOutOnePerCall) {
    const auto packets = Packets(ReadFile("ipb.m4v"));
    VXRInterfacePtr_T<VXRData> out;
    // The first two packets set up the headers and the references before the packed B-VOP arrives.
    ASSERT_EQ(Parse(packets[0], out), VXR_OK);
    ASSERT_EQ(Parse(packets[1], out), VXR_OK);
    // A B-VOP and the next reference in one buffer, as packed streams carry them.
    std::vector<uint8_t> packed = packets[2];
    packed.insert(packed.end(), packets[3].begin(), packets[3].end());
    VXRInterfacePtr_T<VXRData> first, second, none;
    // Two VOPs in one buffer give two records: the first call returns VXR_REPEAT with the B-VOP,
    // and the next record waits in the queue.
    ASSERT_EQ(Parse(packed, first), VXR_REPEAT);
    // A null input takes the queued record; VXR_OK says nothing more is queued.
    ASSERT_EQ(engine->ParseBuffer(nullptr, &second), VXR_OK);
    EXPECT_EQ(Record(first)->BitstreamSize, static_cast<int32_t>(packets[2].size()));
    EXPECT_EQ(Record(second)->BitstreamSize, static_cast<int32_t>(packets[3].size()));
    EXPECT_EQ(std::memcmp(Record(second)->Bitstream, packets[3].data(), packets[3].size()), 0);
    EXPECT_EQ(Record(first)->VopHeader.vop_coding_type, 2);
    // The two records of one buffer still count as successive pictures.
    EXPECT_EQ(Record(second)->PictureCount, Record(first)->PictureCount + 1);
    // The queue is empty again: a call without input is refused.
    EXPECT_EQ(engine->ParseBuffer(nullptr, &none), VXR_INVALID_ARG);
}

// Every coded VOP of an input gets a record, also past a VOP that is not coded and past the
// headers a stream repeats before its groups (a whole stream in one input): a VOP's bytes end at
// the next VOP or the headers before it; the last VOP's run to the end of the input.
TEST_F(MPEG4ParserTest, EveryCodedVopOfAnInputGetsARecord) {
    BitWriter w;
    PutVol(w, VolOptions());
    // Offsets taken before each element mark where that element starts in the final byte vector.
    const size_t first = w.Size();
    PutVop(w, 0, 0, 0, 30000);
    const size_t userData = w.Size();
    w.StartCode(0xB2).Bytes({'x', 'v', 'x'});
    const size_t second = w.Size();
    PutVop(w, 1, 0, 1001, 30000);
    const size_t notCoded = w.Size();
    PutVop(w, 1, 0, 2002, 30000, false);
    PutVol(w, VolOptions());
    const size_t third = w.Size();
    PutVop(w, 0, 0, 3003, 30000);
    // This end code is written after the last VOP, so the third record's bytes include it.
    w.StartCode(0xB1);  // visual_object_sequence_end_code
    const std::vector<uint8_t> bytes = w.Take();

    // The first VOP ends where the user data starts, the second where the uncoded VOP starts; the
    // uncoded VOP and the repeated VOL yield no record.
    const struct {
        size_t from, to;
        int32_t type;
    } expected[] = {{first, userData, 0}, {second, notCoded, 1}, {third, bytes.size(), 0}};
    VXRInterfacePtr_T<VXRData> out;
    // Three records from one input: the first two calls return VXR_REPEAT and the last returns
    // VXR_OK.
    ASSERT_EQ(Parse(bytes, out), VXR_REPEAT);
    for (size_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        if (k > 0) {
            // The previous record is released before ParseBuffer fills out with the next one.
            out.Reset();
            ASSERT_EQ(engine->ParseBuffer(nullptr, &out), k < 2 ? VXR_REPEAT : VXR_OK);
        }
        const MPEG4ParsedData* r = Record(out);
        EXPECT_EQ(r->VopHeader.vop_coding_type, expected[k].type);
        ASSERT_EQ(r->BitstreamSize, static_cast<int32_t>(expected[k].to - expected[k].from));
        EXPECT_EQ(std::memcmp(r->Bitstream, bytes.data() + expected[k].from, r->BitstreamSize), 0);
    }
}

TEST_F(MPEG4ParserTest, ExtraDataIsReadAgainBeforeEveryInput) {
    const std::vector<uint8_t> stream = ReadFile("ipb.m4v");
    const std::vector<size_t> starts = VopStarts(stream);
    // Global headers: everything before the first VOP (the GOV header included).
    ASSERT_EQ(SetExtraData(std::vector<uint8_t>(stream.begin(), stream.begin() + starts[0])), VXR_OK);
    EXPECT_EQ(engine->GetWidth(), 0);  // nothing parsed yet
    for (size_t k = 0; k < 3; k++) {
        const size_t to = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        VXRInterfacePtr_T<VXRData> out;
        ASSERT_EQ(Parse(std::vector<uint8_t>(stream.begin() + starts[k], stream.begin() + to), out), VXR_OK) << k;
        EXPECT_EQ(Record(out)->VolHeader.vop_time_increment_resolution, 30000);
        EXPECT_EQ(Record(out)->VolHeader.video_object_layer_width, 64);
        // The profile comes only from the extra data, since each input begins at a VOP start code.
        EXPECT_EQ(Record(out)->ProfileIndication, 15);  // advanced simple profile
    }
    // Height is read from the engine once, after the three inputs.
    EXPECT_EQ(engine->GetHeight(), 48);

    // A VOL inside an input governs that input only: the next one reads the extra data again.
    BitWriter w;
    VolOptions small;
    small.width = 32;
    small.height = 16;
    // This input brings its own 32x16 VOL in front of its VOP.
    PutVol(w, small);
    PutVop(w, 0, 0, 0, small.resolution);
    VXRInterfacePtr_T<VXRData> own, again;
    ASSERT_EQ(Parse(w.Take(), own), VXR_OK);
    EXPECT_EQ(Record(own)->VolHeader.video_object_layer_width, 32);
    const std::vector<uint8_t> vop(stream.begin() + starts[1], stream.begin() + starts[2]);
    // A bare VOP after that input gets the 64x48 extra-data VOL again, not the 32x16 one.
    ASSERT_EQ(Parse(vop, again), VXR_OK);
    EXPECT_EQ(Record(again)->VolHeader.video_object_layer_width, 64);
    EXPECT_EQ(Record(again)->VolHeader.video_object_layer_height, 48);

    TraceCapture trace;
    // A null input is refused with one trace line.
    EXPECT_EQ(engine->ProcessExtraData(nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"ProcessExtraData() - Incorrect input data"), 1u);
    // A surface is refused and the kept copy stays in force.
    VXRInterfacePtr_T<vxr::VXRSurface> surface;
    ASSERT_EQ(context->AllocSurface(vxr::VXR_MEMORY_HOST, vxr::VXR_SURFACE_NV12, 16, 16, &surface), VXR_OK);
    EXPECT_EQ(engine->ProcessExtraData(surface.GetPtr()), VXR_NO_INTERFACE);
    EXPECT_EQ(trace.Count(L"ProcessExtraData() - No VXRBuffer interface in input data"), 1u);
    VXRInterfacePtr_T<VXRData> kept;
    // After both refused calls, the next bare VOP still gets the earlier extra data.
    ASSERT_EQ(Parse(vop, kept), VXR_OK);
    EXPECT_EQ(Record(kept)->VolHeader.video_object_layer_width, 64);
}

// A GMC layer is reported at the VOL, and every VOP, S-VOPs included, goes out with the layer's
// sprite_enable for the decoder to refuse: none vanishes.
TEST_F(MPEG4ParserTest, SpriteVopsGoOutWithTheLayersSpriteEnable) {
    // Only the first packet carries the VOL, so the sprite_enable error is traced once for the
    // whole stream.
    const auto packets = Packets(ReadFile("xvid_gmc.m4v"));
    const auto expected = ReadExpected("xvid_gmc.expected");
    TraceCapture trace;
    bool sawSprite = false;
    for (size_t k = 0; k < packets.size(); k++) {
        SCOPED_TRACE(k);
        VXRInterfacePtr_T<VXRData> out;
        ASSERT_EQ(Parse(packets[k], out), VXR_OK);
        EXPECT_EQ(Record(out)->VolHeader.sprite_enable, 2);
        // The logged quantiser is compared only for non-S VOPs.
        if (expected[k + 1].at("type") == "S") {
            sawSprite = true;
            EXPECT_EQ(Record(out)->VopHeader.vop_coding_type, 3);
        } else {
            EXPECT_EQ(Record(out)->VopHeader.vop_quant, Int(expected[k + 1], "qp"));
        }
    }
    EXPECT_TRUE(sawSprite);
    EXPECT_EQ(trace.Count(L"Error: sprite_enable 2: sprites and global motion compensation are not decoded"), 1u);
}

TEST_F(MPEG4ParserTest, SyntheticHeaderFields) {
    BitWriter w;
    // visual_object_sequence start code with profile_and_level_indication 0x08.
    w.StartCode(0xB0).Bits(0x08, 8);  // simple profile, level 0
    VolOptions o;
    // verid 2 exercises the two-bit sprite_enable and the version-2 flags in PutVol.
    o.verid = 2;
    o.aspect = 15;
    o.parWidth = 64;
    o.parHeight = 45;
    // With resolution 2, IncrementBits gives one bit, so increments 0 and 1 are the only ones that
    // fit.
    o.resolution = 2;  // one-bit increments
    PutVol(w, o);
    PutVop(w, 0, 0, 1, 2);
    PutVop(w, 1, 1, 0, 2);  // one second later
    VXRInterfacePtr_T<VXRData> first, second;
    // Two VOPs in one input, so the first call reports a second record queued.
    ASSERT_EQ(Parse(w.Take(), first), VXR_REPEAT);
    ASSERT_EQ(engine->ParseBuffer(nullptr, &second), VXR_OK);
    const MPEG4ParsedData* r = Record(first);
    EXPECT_EQ(r->VolHeader.video_object_layer_verid, 2);
    EXPECT_EQ(r->VolHeader.par_width, 64);
    EXPECT_EQ(r->VolHeader.par_height, 45);
    EXPECT_EQ(r->ProfileIndication, 0);
    EXPECT_EQ(r->LevelIndication, 0);
    EXPECT_EQ(r->VopHeader.vop_time_increment, 1);
    EXPECT_EQ(r->VopHeader.vop_quant, 7);
    const MPEG4ParsedData* p = Record(second);
    EXPECT_EQ(p->VopHeader.modulo_time_base, 1);
    EXPECT_EQ(p->VopHeader.vop_fcode_forward, 2);
    EXPECT_EQ(p->Trd[0], 1);  // t = 1 * 2 + 0 after t = 1
}

TEST_F(MPEG4ParserTest, InputsWithoutACodedVopFail) {
    BitWriter uncoded;
    PutVol(uncoded, VolOptions());
    // A not-coded VOP yields no record, so an input holding only this fails.
    PutVop(uncoded, 1, 0, 5, 30000, false);
    BitWriter gov;
    // group_of_vop start code followed by 20 header bits, with no VOP after it.
    gov.StartCode(0xB3).Bits(0x1234, 20);
    BitWriter refusedVol;
    VolOptions zero;
    // A VOL with vop_time_increment_resolution 0 is refused, and the VOP after it fails with it.
    zero.resolution = 0;
    PutVol(refusedVol, zero);
    PutVop(refusedVol, 0, 0, 0, 30000);
    BitWriter warping;
    VolOptions gmc;
    gmc.verid = 2;
    gmc.spriteEnable = 2;
    // A GMC layer declaring four warping points is refused.
    gmc.warpingPoints = 4;
    PutVol(warping, gmc);
    PutVop(warping, 0, 0, 0, 30000);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"uncoded VOP", uncoded.Take()},
        {"GOV only", gov.Take()},
        {"no start code", {0x12, 0x34, 0x56, 0x78, 0x9A}},
        {"resolution 0", refusedVol.Take()},
        {"four warping points", warping.Take()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VXRInterfacePtr_T<VXRData> out;
        EXPECT_EQ(Parse(c.bytes, out), VXR_FAIL);
        // A failed parse leaves out empty.
        EXPECT_EQ(out.GetPtr(), nullptr);
    }

    TraceCapture trace;
    VXRInterfacePtr_T<VXRData> out;
    // The queue is empty after the failures, so a call without input is refused and traced once.
    EXPECT_EQ(engine->ParseBuffer(nullptr, &out), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"ParseBuffer() - Incorrect input data"), 1u);
    // A buffer holding only a VOP start code and one byte, used for the argument and allocation
    // checks.
    VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer({0, 0, 1, 0xB6, 0});
    // A null output pointer is refused.
    EXPECT_EQ(engine->ParseBuffer(in.GetPtr(), nullptr), VXR_INVALID_ARG);
    // failAllocations makes the test context fail buffer creation, so the output buffer cannot be
    // made.
    context->failAllocations = true;
    EXPECT_EQ(engine->ParseBuffer(in.GetPtr(), &out), VXR_OUT_OF_MEMORY);
    EXPECT_EQ(trace.Count(L"Failed to create output buffer"), 1u);
}

TEST_F(MPEG4ParserTest, VopLargerThanTheRecordIsRefusedNotCut) {
    BitWriter w;
    PutVol(w, VolOptions());
    // The payload alone is MPEG4_MAX_BITSTREAM_SIZE bytes, so start code and header push the VOP
    // past the record.
    PutVop(w, 0, 0, 0, 30000, true, false, MPEG4_MAX_BITSTREAM_SIZE);
    TraceCapture trace;
    VXRInterfacePtr_T<VXRData> out;
    // The whole VOP is refused with one trace line rather than cut down to fit, and no record
    // comes out.
    EXPECT_EQ(Parse(w.Take(), out), VXR_FAIL);
    EXPECT_EQ(out.GetPtr(), nullptr);
    EXPECT_EQ(trace.Count(L"exceeds the record's room"), 1u);
}

TEST_F(MPEG4ParserTest, InterlacedBVopAtItsReferenceTimeDoesNotDivideByZero) {
    BitWriter w;
    VolOptions o;
    o.interlaced = true;
    PutVol(w, o);
    PutVop(w, 0, 0, 0, 30000, true, true);
    PutVop(w, 1, 0, 3000, 30000, true, true);
    // The next B at 1000 follows the one at 0, so the parse continues past the zero-period case.
    PutVop(w, 2, 0, 0, 30000, true, true);  // same time as the older reference: frame period 0
    PutVop(w, 2, 0, 1000, 30000, true, true);
    const std::vector<uint8_t> bytes = w.Take();
    VXRInterfacePtr_T<VXRData> out;
    // Records are counted through the repeat protocol until a call returns something other than
    // VXR_REPEAT or no record.
    VXR_RESULT result = Parse(bytes, out);
    int records = 0;
    while (out.GetPtr() != nullptr) {
        records++;
        if (result != VXR_REPEAT) break;
        out = nullptr;
        result = engine->ParseBuffer(nullptr, &out);
    }
    // All four VOPs, the zero-period B included, yield a record.
    EXPECT_EQ(records, 4);
}

TEST(MPEG4HeaderTest, InterlacedTemporalDistancesInFieldPeriods) {
    // Coded I at 0, coded P at 3000, B at 1000: frame period 1000, TRB 1000 (2 fields),
    // TRD 3000 (6 fields).
    BitWriter w;
    VolOptions o;
    o.interlaced = true;
    PutVol(w, o);
    PutVop(w, 0, 0, 0, 30000, true, true);
    PutVop(w, 1, 0, 3000, 30000, true, true);
    PutVop(w, 2, 0, 1000, 30000, true, true);
    const std::vector<uint8_t> bytes = w.Take();
    // The stream parser is used without an engine, so records are read straight from its queue.
    MPEG4StreamParser parser;
    ASSERT_EQ(parser.ParseInput(bytes.data(), bytes.size()), VXR_OK);
    ASSERT_EQ(parser.RecordCount(), 3u);
    parser.PopRecordTo(nullptr);
    parser.PopRecordTo(nullptr);
    const MPEG4ParsedData* b = parser.FrontRecord();
    EXPECT_EQ(b->Trb[0], 1000);
    EXPECT_EQ(b->Trb[1], 2);
    EXPECT_EQ(b->Trd[0], 3000);
    EXPECT_EQ(b->Trd[1], 6);
}

// Every prefix and some cuts of the committed streams, through the fuzz entry.
TEST(MPEG4FuzzTest, TruncatedAndCutStreamsStayInsideTheirInput) {
    for (const char* name : {"ipb.m4v", "matrices_qpel.m4v", "interlaced_partitioned.m4v", "xvid_gmc.m4v"}) {
        std::vector<uint8_t> bytes = ReadFile(name);
        ASSERT_FALSE(bytes.empty());
        // A leading byte is prepended so the three values below can be put in front of each prefix
        // before it goes to the fuzz entry.
        bytes.insert(bytes.begin(), 0);
        // Every prefix up to 199 bytes is run, then every 53rd from 200 on: 200, 253, 306 and so
        // on, while n stays within the buffer.
        for (size_t n = 0; n <= bytes.size(); n += (n < 200) ? 1 : 53) {
            for (uint8_t mode : {0x00, 0x03, 0x11}) {
                bytes[0] = mode;
                // The fuzz entry checks each record against its own rule (at least 4 bytes, within
                // n, opening with a VOP start code).
                VxrFuzzMPEG4(bytes.data(), n);
            }
        }
    }
}

}  // namespace
