// The SSE2 rows of the host converters against their C references, on random bytes, widths
// around the SSE2 group size and rows starting at odd offsets from an allocation. Each row ends
// where its allocation ends, so that a read or write past the row shows under ASan.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "host/convertercpu_rows.h"

namespace {

#if defined(__SSE2__)

struct SwapRowCase {
    int32_t pixels;
    int32_t srcOffset, dstOffset;  // bytes past the start of the allocation
};

class SwapRBRowTest : public ::testing::TestWithParam<SwapRowCase> {};

TEST_P(SwapRBRowTest, SSE2EqualsC) {
    const SwapRowCase param = GetParam();
    const size_t bytes = 4 * static_cast<size_t>(param.pixels);
    std::mt19937 random(static_cast<uint32_t>(param.pixels * 31 + param.srcOffset));
    std::unique_ptr<uint8_t[]> src(new uint8_t[param.srcOffset + bytes]);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[param.dstOffset + bytes]);
    std::memset(dst.get(), 0xEE, param.dstOffset + bytes);
    uint8_t* s = src.get() + param.srcOffset;
    for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<uint8_t>(random());

    std::vector<uint8_t> expected(bytes);
    SwapRBRow_C(s, expected.data(), param.pixels);
    SwapRBRow_SSE2(s, dst.get() + param.dstOffset, param.pixels);
    EXPECT_EQ(expected, std::vector<uint8_t>(dst.get() + param.dstOffset, dst.get() + param.dstOffset + bytes));
    for (int32_t i = 0; i < param.dstOffset; ++i) EXPECT_EQ(0xEE, dst[i]) << "byte " << i << " before the row";
    if (param.pixels > 0) {
        EXPECT_EQ(s[2], expected[0]);
        EXPECT_EQ(s[0], expected[2]);
    }
}

std::vector<SwapRowCase> SwapRowCases() {
    std::vector<SwapRowCase> cases;
    for (int32_t pixels : {0, 1, 3, kSwapRBGroup - 1, kSwapRBGroup, kSwapRBGroup + 1, 3 * kSwapRBGroup + 5, 641}) {
        for (int32_t offset : {0, 1, 3, 7, 13}) cases.push_back({pixels, offset, (offset * 5 + 2) % 16});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(WidthsAndOffsets, SwapRBRowTest, ::testing::ValuesIn(SwapRowCases()),
                         [](const ::testing::TestParamInfo<SwapRowCase>& info) {
                             return std::to_string(info.param.pixels) + "px_src" +
                                    std::to_string(info.param.srcOffset) + "_dst" +
                                    std::to_string(info.param.dstOffset);
                         });

#endif

}  // namespace
