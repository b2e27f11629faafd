// The fuzz entry for codec ids 5 and 6 over the test streams, cut and damaged.
#include <gtest/gtest.h>

#include <random>

#include "h264_fuzz_entry.h"
#include "h264testutil.h"

using namespace vxr::test;

// Each stream gets a random leading byte, which the entry reads as its cutting choice, then round
// % 8 bit flips. On rounds 4, 9, 14 and so on it is also cut to a random shorter length. The fixed
// seed makes every run the same, and both engine kinds see each variant.
TEST(H264Fuzz, StreamsCutAndDamagedParseSafely) {
    std::mt19937 rng(1234);
    const char* const streams[] = {"aud_slices.264", "mbaff.264", "hrd_pic_struct.264", "cqm.264",
                                   "lp_source_lp1.avcc"};
    for (const char* name : streams) {
        const Bytes original = ReadFile(name);
        ASSERT_FALSE(original.empty()) << name;
        for (int round = 0; round < 40; ++round) {
            Bytes data = original;
            data.insert(data.begin(), static_cast<uint8_t>(rng()));
            const int flips = round % 8;
            for (int i = 0; i < flips; ++i) data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            if (round % 5 == 4) data.resize(rng() % data.size());
            for (bool mvc : {false, true}) EXPECT_EQ(0, vxrFuzzH264(data.data(), data.size(), mvc));
        }
    }
    EXPECT_EQ(0, vxrFuzzH264(nullptr, 0, false));
}

TEST(H264Fuzz, DamagedMultiviewStreamsParseSafely) {
    // Base view, subset set and non-base-view slices: the paths no encoder stream here reaches.
    SpsParams sps;
    SpsParams subset = sps;
    subset.profile = 128;
    PpsParams pps;
    PpsParams pps1 = pps;
    pps1.id = 1;
    SliceParams base;
    base.sps = &sps;
    base.pps = &pps;
    // The non-base-view slices use NAL type 20 and refer to pps1 by id 1, while base2 and view2
    // are the next picture of each view.
    SliceParams view1 = base;
    view1.nalType = 20;
    view1.ppsId = 1;
    view1.nonIdr = false;
    SliceParams base2 = base;
    base2.nalType = 1;
    base2.sliceType = 5;
    base2.frameNum = 1;
    base2.pocLsb = 2;
    SliceParams view2 = view1;
    view2.nonIdr = true;
    view2.sliceType = 5;
    view2.frameNum = 1;
    view2.pocLsb = 2;
    const Bytes original = AnnexB({MakeSps(sps), MakeSps(subset, 15), MakePps(pps), MakePps(pps1), MakeSlice(base),
                                   MakeSlice(view1), MakeSlice(base2), MakeSlice(view2)});
    std::mt19937 rng(99);
    for (int round = 0; round < 60; ++round) {
        Bytes data = original;
        for (int i = 0; i < round % 6; ++i) data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        if (round % 4 == 3) data.resize(rng() % data.size());
        // The same bytes go in twice as two inputs without extra data, so the second parse starts
        // from whatever state the first left.
        for (bool mvc : {false, true}) vxrFuzzH264Buffers({data, data}, mvc, false);
    }
}
