// Every YUV and every RGB triple through the host converters against the colour formulas
// evaluated in double precision.
#include <gtest/gtest.h>

#include <cstring>

#include "converter_test_support.h"
#include "support/cpumask.h"

using namespace vxr::test;
using namespace vxr;

namespace {

// A result may differ from the exact rounding only where the exact value lies this close to
// the rounding boundary (the table's own rounding moves a sum by a few units of 2^-22).
constexpr double kBoundary = 1.0 / 262144.0;  // 2^-18

// With floors, the result changes at each integer, so the boundary is the nearest integer; when
// rounding, it changes at n + 0.5. For example, 100.499999 rounded lies 1e-6 from 100.5, which is
// below 2^-18 (about 3.8e-6), so it counts as near.
bool NearBoundary(double value, bool floors) {
    const double boundary = floors ? std::round(value) : std::floor(value) + 0.5;
    return std::fabs(value - boundary) < kBoundary;
}

// scalar selects the plain rows (all CPU features masked off); otherwise the SSE2 rows.
struct YUVCase {
    int profile;
    bool scalar;
};

class YUVToRGBOracle : public ::testing::TestWithParam<YUVCase> {};

// For one U at a time a YUV420P picture of 64 x 256 blocks: block column j carries the luma
// values 4j .. 4j + 3, block row r carries V = r.
TEST_P(YUVToRGBOracle, EveryTripleMatchesTheFormula) {
    // The SSE2 cases cannot run without SSE2, so they skip rather than fail.
    const YUVCase param = GetParam();
    if (!param.scalar && !ConverterCpu::HasSSE2()) GTEST_SKIP() << "no SSE2 on this processor";
    ScopedCpuFeatureMask mask(param.scalar ? 0u : VXR_CPU_ALL);  // 0: the plain rows
    ConverterCpu_YUV420P_BGRA converter;
    ASSERT_EQ(VXR_OK, converter.BuildTable(VXR_SURFACE_YUV420P, VXR_SURFACE_BGRA, param.profile));

    HostPicture src, dst;
    // Luma is 128 x 512 and each chroma plane is 64 x 256, so one chroma sample covers a 2 x 2
    // luma block.
    src.AddPlane(128, 512, 1);
    src.AddPlane(64, 256, 1);
    src.AddPlane(64, 256, 1);
    dst.AddPlane(128, 512, 4);
    for (int32_t y = 0; y < 512; ++y) {
        // Within the 2 x 2 block at column x / 2, the four pixels get 4j, 4j + 1, 4j + 2 and 4j +
        // 3; for example x = 5, y = 3 gives 4 * 2 + 2 + 1 = 11. The 64 block columns thus cover
        // all 256 luma values.
        for (int32_t x = 0; x < 128; ++x) src.Row(0, y)[x] = static_cast<uint8_t>(4 * (x / 2) + 2 * (y % 2) + x % 2);
    }
    // Each of the 256 V rows carries its own row index, so every V appears once.
    for (int32_t r = 0; r < 256; ++r) std::memset(src.Row(2, r), r, 64);

    int64_t mismatches = 0, nearBoundary = 0;
    for (int u = 0; u < 256; ++u) {
        // The whole U plane is refilled before each of the 256 conversions, so together the passes
        // cover all 256^3 triples.
        std::memset(src.memory[1].data(), u, src.memory[1].size());
        ASSERT_EQ(VXR_OK, converter.ConvertPlanes(src.planes, dst.planes, converter.Table(), VXR_SURFACE_YUV420P,
                                                  VXR_SURFACE_BGRA));
        for (int32_t y = 0; y < 512; ++y) {
            const uint8_t* luma = src.Row(0, y);
            const uint8_t* out = dst.Row(0, y);
            // Chroma rows are half as many as luma rows, so luma row y reads V row y / 2.
            const int v = y / 2;
            for (int32_t x = 0; x < 128; ++x) {
                const int lumaValue = luma[x];
                for (int k = 0; k < 3; ++k) {
                    const double value = YUVToRGBValue(param.profile, k, lumaValue, u, v);
                    // The plain rows are expected to round and the SSE2 rows to floor, and
                    // NearBoundary is asked about the same choice.
                    const int expected = param.scalar ? ClampRound(value) : ClampFloor(value);
                    // k = 0 reads byte 2, the R of BGRA, and k = 2 reads byte 0, the B.
                    const int got = out[4 * x + 2 - k];  // BGRA
                    if (got == expected) continue;
                    // A difference of one is tolerated only near the boundary; it is counted and
                    // reported rather than failed.
                    if (std::abs(got - expected) == 1 && NearBoundary(value, !param.scalar)) {
                        ++nearBoundary;
                        continue;
                    }
                    // Only the first five mismatches are printed, but all of them are counted for
                    // the final check.
                    if (mismatches++ < 5) {
                        ADD_FAILURE() << "Y " << lumaValue << " U " << u << " V " << v << " component " << k << ": got "
                                      << got << ", exact " << value;
                    }
                }
                ASSERT_EQ(255, out[4 * x + 3]);
            }
        }
    }
    EXPECT_EQ(0, mismatches);
    // The count of tolerated near-boundary results appears in the test's recorded properties, not
    // as a failure.
    RecordProperty("near_boundary", static_cast<int>(nearBoundary));
}

INSTANTIATE_TEST_SUITE_P(Paths, YUVToRGBOracle,
                         ::testing::Values(YUVCase{0, true}, YUVCase{1, true}, YUVCase{0, false}, YUVCase{1, false}),
                         [](const ::testing::TestParamInfo<YUVCase>& info) {
                             // Gives names such as ScalarProfile0 and SSE2Profile1.
                             return std::string(info.param.scalar ? "Scalar" : "SSE2") + "Profile" +
                                    std::to_string(info.param.profile);
                         });

class RGBToYUVOracle : public ::testing::TestWithParam<int> {};

// For one R at a time a BGRA picture of 256 x 256 uniform 2 x 2 blocks: block column j has
// G = j, block row i has B = i.
TEST_P(RGBToYUVOracle, EveryTripleAsAUniformBlockMatchesTheFormula) {
    const int profile = GetParam();
    ConverterCpu_BGRA_NV12 converter;
    ASSERT_EQ(VXR_OK, converter.BuildTable(VXR_SURFACE_BGRA, VXR_SURFACE_NV12, profile));
    HostPicture src, dst;
    // The BGRA source is 512 x 512; NV12 has a full-size luma plane and a 256 x 256 plane of
    // interleaved U and V pairs.
    src.AddPlane(512, 512, 4);
    dst.AddPlane(512, 512, 1);
    dst.AddPlane(256, 256, 2);

    int64_t mismatches = 0;
    for (int r = 0; r < 256; ++r) {
        for (int32_t y = 0; y < 512; ++y) {
            uint8_t* row = src.Row(0, y);
            for (int32_t x = 0; x < 512; ++x) {
                // Each 2 x 2 block is uniform: B is y / 2 and G is x / 2, so block row b and block
                // column g carry exactly B = b and G = g.
                row[4 * x + 0] = static_cast<uint8_t>(y / 2);
                row[4 * x + 1] = static_cast<uint8_t>(x / 2);
                row[4 * x + 2] = static_cast<uint8_t>(r);
                row[4 * x + 3] = 0x5A;
            }
        }
        ASSERT_EQ(VXR_OK, converter.ConvertPlanes(src.planes, dst.planes, converter.Table(), VXR_SURFACE_BGRA,
                                                  VXR_SURFACE_NV12));
        for (int b = 0; b < 256; ++b) {
            const uint8_t* luma0 = dst.Row(0, 2 * b);
            const uint8_t* luma1 = dst.Row(0, 2 * b + 1);
            const uint8_t* chroma = dst.Row(1, b);
            for (int g = 0; g < 256; ++g) {
                // Luma comes from the block's top-left pixel; U and V are the interleaved pair at
                // 2g and 2g + 1.
                const uint8_t got[3] = {luma0[2 * g], chroma[2 * g], chroma[2 * g + 1]};
                for (int k = 0; k < 3; ++k) {
                    const double value = RGBToYUVValue(profile, k, r, g, b);
                    // This direction is always expected to round.
                    const int expected = ClampRound(value);
                    if (got[k] == expected) continue;
                    if (std::abs(got[k] - expected) == 1 && NearBoundary(value, false)) continue;
                    if (mismatches++ < 5) {
                        ADD_FAILURE() << "R " << r << " G " << g << " B " << b << " component " << k << ": got "
                                      << int(got[k]) << ", exact " << value;
                    }
                }
                // A uniform block must give four equal luma values; any difference is counted as a
                // mismatch.
                if (luma0[2 * g + 1] != got[0] || luma1[2 * g] != got[0] || luma1[2 * g + 1] != got[0]) {
                    if (mismatches++ < 5) ADD_FAILURE() << "luma differs inside a uniform block at R " << r;
                }
            }
        }
    }
    EXPECT_EQ(0, mismatches);
}

INSTANTIATE_TEST_SUITE_P(Profiles, RGBToYUVOracle, ::testing::Values(0, 1));

}  // namespace
