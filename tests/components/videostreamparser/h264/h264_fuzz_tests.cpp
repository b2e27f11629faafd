// The fuzz entry for codec ids 5 and 6 over the test streams, cut and damaged.
#include <gtest/gtest.h>

#include <random>

#include "h264_fuzz_entry.h"
#include "h264testutil.h"

using namespace h264test;

TEST(H264Fuzz, StreamsCutAndDamagedParseSafely) {
    std::mt19937 rng(1234);
    const char* const streams[] = {"aud_slices.264", "mbaff.264", "hrd_pic_struct.264", "cqm.264", "lp_source_lp1.avcc"};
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
