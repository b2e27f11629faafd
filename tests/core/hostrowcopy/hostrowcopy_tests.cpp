// The host device's row copies: every SIMD row against the C row, and the choice of row per
// plane under a lowered processor-feature mask.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "hostrowcopy.h"
#include "support/cpumask.h"
#include "vxr/cpufeatures.h"

using namespace vxr;

namespace {

struct RowPath {
    const char* name;
    VXRCopyRowFn row;
    uint32_t needs;  // processor features the row uses
};

std::vector<RowPath> Paths() {
    std::vector<RowPath> paths = {{"C", CopyRow_C, 0}};
#if defined(VXR_HOST_COPY_SSE2)
    paths.push_back({"SSE2", CopyRow_SSE2, VXR_CPU_SSE2});
    paths.push_back({"Stream_SSE2", CopyRow_Stream_SSE2, VXR_CPU_SSE2});
#endif
#if defined(VXR_HOST_COPY_AVX2)
    paths.push_back({"Stream_AVX2", CopyRow_Stream_AVX2, VXR_CPU_AVX2});
#endif
    return paths;
}

// Odd and block-edge widths, copied between unaligned addresses: each row must give the C row's
// bytes and leave the bytes around the row untouched.
TEST(HostRowCopy, EveryPathMatchesTheCRow) {
    const size_t widths[] = {0, 1, 3, 15, 16, 17, 31, 33, 63, 64, 65, 127, 128, 129, 191, 255, 257, 1000, 4099};
    const size_t offsets[] = {0, 1, 7, 13, 31};
    const size_t kGuard = 48;
    std::mt19937 random(1234);
    for (const RowPath& path : Paths()) {
        if ((VXRCpuFeatures() & path.needs) != path.needs) {
            std::printf("row %s not run: the processor lacks its features\n", path.name);
            continue;
        }
        for (size_t width : widths) {
            for (size_t dstOffset : offsets) {
                for (size_t srcOffset : {size_t{0}, size_t{5}, size_t{16}}) {
                    SCOPED_TRACE(testing::Message()
                                 << path.name << " width " << width << " dst+" << dstOffset << " src+" << srcOffset);
                    std::vector<uint8_t> src(srcOffset + width + 1);
                    for (uint8_t& b : src) b = static_cast<uint8_t>(random());
                    std::vector<uint8_t> expected(dstOffset + width + kGuard, 0xA5);
                    std::vector<uint8_t> actual(expected);
                    CopyRow_C(expected.data() + dstOffset, src.data() + srcOffset, width);
                    path.row(actual.data() + dstOffset, src.data() + srcOffset, width);
                    ASSERT_EQ(actual, expected);
                }
            }
        }
    }
}

// The row chosen per plane follows the plane's size, overlap and the feature mask: with the mask
// lowered to nothing every plane takes the C row.
TEST(HostRowCopy, PlaneChoiceFollowsTheFeatureMask) {
    const uint32_t have = VXRCpuFeatures();
    struct Case {
        uint32_t mask;
        size_t rowBytes, rows;
        bool overlap;
        VXRCopyRowFn expected;
        bool streaming;
        uint32_t needs;
    };
    const Case cases[] = {
        {0, 4096, 4096, false, CopyRow_C, false, 0},
        {VXR_CPU_ALL, 63, 100000, false, CopyRow_C, false, 0},
        {VXR_CPU_ALL, 4096, 4096, true, CopyRow_C, false, 0},
#if defined(VXR_HOST_COPY_SSE2)
        {VXR_CPU_SSE2, 64, 16, false, CopyRow_SSE2, false, VXR_CPU_SSE2},
        {VXR_CPU_SSE2, 4096, 1024, false, CopyRow_Stream_SSE2, true, VXR_CPU_SSE2},
        {VXR_CPU_ALL, 4096, 1023, false, CopyRow_SSE2, false, VXR_CPU_SSE2},
#endif
#if defined(VXR_HOST_COPY_AVX2)
        {VXR_CPU_AVX2, 4096, 1024, false, CopyRow_C, false, 0},  // the streaming rows stand on SSE2
        {VXR_CPU_SSE2 | VXR_CPU_AVX2, 4096, 1024, false, CopyRow_Stream_AVX2, true, VXR_CPU_SSE2 | VXR_CPU_AVX2},
#endif
    };
    for (const Case& c : cases) {
        if ((have & c.needs) != c.needs) continue;
        vxr::test::ScopedCpuFeatureMask mask(c.mask);
        const VXRRowCopy copy = SelectCopyRow(c.rowBytes, c.rows, c.overlap);
        EXPECT_EQ(copy.row, c.expected) << "mask " << c.mask << " row " << c.rowBytes << " x " << c.rows;
        EXPECT_EQ(copy.streaming, c.streaming);
    }
    EXPECT_EQ(VXRCpuFeatures(), have);  // restored
}

}  // namespace
