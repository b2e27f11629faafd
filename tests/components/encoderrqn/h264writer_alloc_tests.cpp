// Allocation failures of the parameter-set writer and the extra data. This binary replaces the
// core's allocator (support/allocfailure.h) with one that can fail a chosen call.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "extradata.h"
#include "support/allocfailure.h"
#include "h264nal.h"
#include "vxr/context.h"

namespace {

EncodeConfig Config() {
    EncodeConfig config;
    config.width = 72;
    config.height = 40;
    config.createAvc.profile = 66;
    config.createAvc.level = 30;
    return config;
}

// The allocations the writer makes for one set of parameter sets, counted on the writer alone;
// the extra data makes the same ones, in the same order, before it asks for its host buffer.
int WriterAllocations() {
    vxr_h264_params params;
    FillH264Params(Config(), &params);
    const int before = vxr::test::AllocationCount();
    vxr_h264_sps* sps = alloc_SPS();
    vxr_h264_pps* pps = alloc_PPS();
    vxr_h264_fill_sps(sps, &params);
    vxr_h264_fill_pps(sps, pps, &params);
    vxr_h264_nal* spsNal = vxr_h264_sps_to_nal(sps);
    vxr_h264_nal* ppsNal = vxr_h264_pps_to_nal(sps, pps);
    const int count = vxr::test::AllocationCount() - before;
    free_NAL(spsNal);
    free_NAL(ppsNal);
    free_SPS(sps);
    free_PPS(pps);
    return count;
}

TEST(H264WriterAllocation, EveryFailureGivesOutOfMemoryAndNoBuffer) {
    vxr::VXRContext* context = nullptr;
    ASSERT_EQ(VXR_OK, VXRCreateContext(&context));
    const int allocations = WriterAllocations();
    EXPECT_EQ(10, allocations);  // two records; per set an RBSP buffer, a bit-writer state, a NAL record and payload
    for (int n = 1; n <= allocations; ++n) {
        vxr::VXRBuffer* buffer = reinterpret_cast<vxr::VXRBuffer*>(&n);
        testing::internal::CaptureStdout();
        VXR_RESULT result;
        {
            vxr::test::ScopedAllocationFailure failure(1, n - 1);  // the n-th allocation from now
            result = BuildExtraData(Config(), context, &buffer);
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(VXR_OUT_OF_MEMORY, result) << n;
        EXPECT_EQ(nullptr, buffer) << n;
        EXPECT_NE(std::string::npos, printed.find(" !!! ERROR")) << n;
    }
    vxr::VXRBuffer* buffer = nullptr;
    EXPECT_EQ(VXR_OK, BuildExtraData(Config(), context, &buffer));
    ASSERT_NE(nullptr, buffer);
    buffer->Release();
    context->Terminate();
    context->Release();
}

TEST(H264WriterAllocation, FailuresPrintTheirText) {
    const struct Case {
        std::function<void()> run;
        int failAt;
        const char* text;
    } cases[] = {
        {[] { EXPECT_EQ(nullptr, alloc_SPS()); }, 1, " !!! ERROR !!! memory allocation: alloc_SPS: SPS\n"},
        {[] { EXPECT_EQ(nullptr, alloc_PPS()); }, 1, " !!! ERROR !!! memory allocation: alloc_PPS: PPS\n"},
        {[] { EXPECT_EQ(nullptr, alloc_NAL(100)); }, 1, " !!! ERROR no_mem_exit alloc_NAL\n"},
        {[] { EXPECT_EQ(nullptr, alloc_NAL(100)); }, 2, " !!! ERROR no_mem_exit alloc_NAL\n"},
        {[] {
             vxr_h264_sps sps = {};
             uint8_t rbsp[kH264RbspBytes];
             EXPECT_EQ(0, vxr_h264_write_sps_rbsp(&sps, rbsp));
         },
         1, " !!! ERROR !!! memory allocation: SeqParameterSet:bitstream\n"},
        {[] {
             vxr_h264_pps pps = {};
             uint8_t rbsp[kH264RbspBytes];
             EXPECT_EQ(0, vxr_h264_write_pps_rbsp(nullptr, &pps, rbsp));
         },
         1, " !!! ERROR !!! memory allocation: PicParameterSet:bitstream\n"},
        {[] {
             vxr_h264_sps sps = {};
             EXPECT_EQ(nullptr, vxr_h264_sps_to_nal(&sps));  // the RBSP buffer
         },
         1, " !!! ERROR !!! rbsp is NULL\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        {
            vxr::test::ScopedAllocationFailure failure(1, c.failAt - 1);
            c.run();
        }
        EXPECT_EQ(c.text, testing::internal::GetCapturedStdout());
    }
}

}  // namespace
