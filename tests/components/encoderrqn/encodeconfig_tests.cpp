// The encode configuration and its exchange with the driver: cropping before a send, the
// blocks read and the order of the per-layer reads, the send list, and the device caps.
#include <gtest/gtest.h>

#include <vector>

#include "configexchange.h"
#include "fakedriver.h"
#include "support/tracecapture.h"

using vxr::test::FakeDriver;

namespace {

// Reset sets the frame rate to 30/1 and clears the sizes, the picture-control mark, the block
// contents and the layer map. The mode and the scan type set before it survive. The block written
// through a layer is dropped with the layer map.
TEST(EncodeConfig, ResetSetsSizesAndKeepsModeAndScanType) {
    EncodeConfig config(OZT_MODE_SVC);
    config.scanType = 1;
    config.width = 640;
    config.pictureControlChanged = true;
    config.pictureControl.idrPeriod = 30;
    config.GetLayerRateControl(1, 0)->targetBitRate = 5;
    config.Reset();
    EXPECT_EQ(static_cast<int32_t>(OZT_MODE_SVC), config.mode);
    EXPECT_EQ(1, config.scanType);
    EXPECT_EQ(0, config.width);
    EXPECT_EQ(30, config.frameRateNum);
    EXPECT_EQ(1, config.frameRateDen);
    EXPECT_FALSE(config.pictureControlChanged);
    EXPECT_EQ(0, config.pictureControl.idrPeriod);
    EXPECT_TRUE(config.layers.empty());
    // The size field of each block, in the order of the expected list, as Reset leaves it.
    const uint32_t sizes[] = {
        config.createAvc.size,         config.reinitAvc.size,   config.createSvc.size,        config.reinitSvc.size,
        config.pictureControl.size,    config.rateControl.size, config.motionEstimation.size, config.vui.size,
        config.pictureControlSvc.size, config.picture.size};
    EXPECT_EQ((std::vector<uint32_t>{64, 56, 76, 68, 120, 84, 88, 544, 56, 52}),
              std::vector<uint32_t>(std::begin(sizes), std::end(sizes)));
}

// GetLayerRateControl creates a missing layer on first use, zeroed apart from its size field and
// not marked changed. Later calls return the same block, so a value written through the pointer
// stays.
TEST(EncodeConfig, LayersAreAddedZeroedAndClearDirtyClearsEveryMark) {
    EncodeConfig config(OZT_MODE_SVC);
    EXPECT_FALSE(config.HasLayer(2, 1));
    _OZT_CONFIG_RATE_CONTROL* block = config.GetLayerRateControl(2, 1);
    EXPECT_TRUE(config.HasLayer(2, 1));
    EXPECT_EQ(84u, block->size);
    EXPECT_EQ(0, block->targetBitRate);
    EXPECT_FALSE(config.layers.begin()->second.changed);
    block->targetBitRate = 7;
    EXPECT_EQ(block, config.GetLayerRateControl(2, 1));  // the same entry again
    config.layers.begin()->second.changed = true;
    config.reinitPending = config.rateControlChanged = config.pictureControlChanged = true;
    config.motionEstimationChanged = config.vuiChanged = true;
    // ClearDirty drops the reinit mark, every block mark and every layer's mark, but leaves the
    // block contents alone.
    config.ClearDirty();
    EXPECT_FALSE(config.reinitPending || config.rateControlChanged || config.pictureControlChanged ||
                 config.motionEstimationChanged || config.vuiChanged);
    EXPECT_FALSE(config.layers.begin()->second.changed);
    EXPECT_EQ(7, config.GetLayerRateControl(2, 1)->targetBitRate);
}

// UpdateLtrEnable sets ltrEnabled only in the create record of the config's own mode. It is 1 when
// maxLtrFrames is above zero and 0 otherwise, so the SVC record here stays 0 although its
// maxLtrFrames is 2.
TEST(EncodeConfig, UpdateLtrEnableFollowsTheModesRecord) {
    EncodeConfig avc(OZT_MODE_AVC);
    avc.createAvc.maxLtrFrames = 2;
    avc.createSvc.maxLtrFrames = 2;
    avc.UpdateLtrEnable();
    EXPECT_EQ(1, avc.createAvc.ltrEnabled);
    EXPECT_EQ(0, avc.createSvc.ltrEnabled);
    avc.createAvc.maxLtrFrames = 0;
    avc.UpdateLtrEnable();
    EXPECT_EQ(0, avc.createAvc.ltrEnabled);
    EncodeConfig svc(OZT_MODE_SVC);
    svc.createSvc.maxLtrFrames = 1;
    svc.UpdateLtrEnable();
    EXPECT_EQ(1, svc.createSvc.ltrEnabled);
}

// The cases show each crop as half the padding: the width is padded to a multiple of 16 and the
// height to 16, or to 32 when scanType is 1. For example 1918 pads to 1920, giving cropRight
// (1920-1918)/2 = 1. With fields, 40 pads to 64, giving cropBottom (64-40)/2 = 12. Left and top
// always end as 0, whatever the driver gave.
TEST(EncodeConfig, PrepareSendCropsThePadding) {
    const struct Case {
        int32_t width, height, scanType;
        int32_t driverCrop[4];  // left right top bottom as the driver gave them
        int32_t expected[4];
    } cases[] = {
        {1918, 1080, 0, {0, 0, 0, 0}, {0, 1, 0, 4}},
        {1920, 1080, 0, {3, 5, 0, 0}, {0, 0, 0, 4}},  // aligned width: nothing cropped
        {1920, 1088, 0, {2, 2, 6, 7}, {0, 0, 0, 0}},  // offsets left by an earlier size go
        {1912, 1080, 0, {9, 9, 9, 9}, {0, 4, 0, 4}},  // padding replaces what the driver gave
        {72, 40, 0, {0, 0, 0, 0}, {0, 4, 0, 4}},
        {72, 40, 1, {0, 0, 0, 0}, {0, 4, 0, 12}},  // fields: padded to 32 rows
        {1920, 1080, 1, {0, 0, 0, 0}, {0, 0, 0, 4}},
        {1920, 1088, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {1920, 1072, 1, {0, 0, 0, 0}, {0, 0, 0, 8}},
        {1920, 1072, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {1920, 1056, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    // A default-constructed config is used, and the scan type is read from the AVC create record,
    // not from config.scanType.
    for (const Case& c : cases) {
        EncodeConfig config;
        config.width = c.width;
        config.height = c.height;
        config.createAvc.scanType = c.scanType;
        _OZT_CONFIG_PICTURE_CONTROL& pc = config.pictureControl;
        pc.cropLeft = c.driverCrop[0];
        pc.cropRight = c.driverCrop[1];
        pc.cropTop = c.driverCrop[2];
        pc.cropBottom = c.driverCrop[3];
        config.PrepareSend();
        EXPECT_EQ((std::vector<int32_t>(c.expected, c.expected + 4)),
                  (std::vector<int32_t>{pc.cropLeft, pc.cropRight, pc.cropTop, pc.cropBottom}))
            << c.width << "x" << c.height << " scan " << c.scanType;
        // PrepareSend also turns on the VUI timing and fixed-frame-rate flags in every case.
        EXPECT_EQ(1, config.vui.timing_info_present_flag);
        EXPECT_EQ(1, config.vui.fixed_frame_rate_flag);
    }
}

// Each test starts with a fresh fake that is already bound, so only the calls the test makes are
// logged.
class DriverConfig : public ::testing::Test {
protected:
    void SetUp() override {
        FakeDriver::Install();
        FakeDriver::Bind();
    }
    // Clearing the loader keeps later tests in the process from reaching this fake. The trace
    // member collects the messages the client logs during the test.
    void TearDown() override { ozt_set_loader(nullptr); }
    OZT_HANDLE Encoder() const { return FakeDriver::EncoderHandle(); }
    vxr::test::TraceCapture trace;
};

// The expected ordinal lists give the order of the reads. With these caps, SVC mode reads six
// layer blocks between the SVC picture-control read and the motion-estimation read.
TEST_F(DriverConfig, GetEncodeConfigReadsTheBlocksOfTheCodec) {
    const struct Case {
        int32_t mode;
        int64_t codec;
        std::vector<int> ordinals;
    } cases[] = {
        {OZT_MODE_AVC, 5, {6950, 6949, 6948, 6940}},
        {OZT_MODE_AVC, 8, {6950, 6948, 6940}},  // mode and codec do not pair: no rate control
        {OZT_MODE_SVC, 8, {6950, 6935, 6934, 6934, 6934, 6934, 6934, 6934, 6948, 6940}},
    };
    // Both caps here lead to the six layer reads in the SVC case.
    OztDeviceCaps caps;
    caps.svc.maxTemporalLayers = 2;
    caps.svc.maxQualityLayers = 1;
    for (const Case& c : cases) {
        // One config is made per case, but the call log is shared by the process and must be
        // cleared for each case.
        FakeDriver::S().calls.clear();
        EncodeConfig config(c.mode);
        EXPECT_EQ(VXR_OK, GetEncodeConfig(Encoder(), &config, c.codec, caps));
        EXPECT_EQ(c.ordinals, FakeDriver::Ordinals()) << c.mode << " " << c.codec;
        for (const FakeDriver::Call& call : FakeDriver::S().calls) EXPECT_EQ(Encoder(), call.handle);
        // Each block holds what the driver wrote, the marks untouched.
        EXPECT_EQ(6950, config.pictureControl.idrPeriod);
        EXPECT_EQ(6948, config.motionEstimation.halfPixel);
        EXPECT_EQ(6940, config.vui.max_dec_frame_buffering);
        EXPECT_FALSE(config.pictureControlChanged || config.vuiChanged);
    }
}

// The hook records the layer indices of each layer read in the order the driver receives them.
TEST_F(DriverConfig, SvcLayersAreReadByTemporalThenQualityLayer) {
    OztDeviceCaps caps;
    caps.svc.maxTemporalLayers = 5;  // at most three temporal layers are read
    caps.svc.maxQualityLayers = 1;
    std::vector<std::pair<uint32_t, uint32_t>> order;
    FakeDriver::S().hooks[6934] = [&order](OZT_HANDLE, void* request, void*) {
        const _OZT_LAYER_REQUEST* q = static_cast<_OZT_LAYER_REQUEST*>(request);
        order.emplace_back(q->temporalLayer, q->qualityLayer);
    };
    EncodeConfig config(OZT_MODE_SVC);
    ASSERT_EQ(VXR_OK, GetEncodeConfig(Encoder(), &config, 8, caps));
    // The temporal layer is the outer loop and the quality layer the inner one. Quality index 1 is
    // read although the cap is 1.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
    EXPECT_EQ(expected, order);
    ASSERT_EQ(6u, config.layers.size());
    for (const EncodeConfig::LayerMap::value_type& layer : config.layers) {
        // The layer blocks are created by the reads themselves and filled through their map
        // entries, not copied in afterwards.
        EXPECT_EQ(6934, layer.second.block.targetBitRate);  // filled in place
        EXPECT_FALSE(layer.second.changed);
    }
}

// A refused read ends GetEncodeConfig with VXR_FAIL at once. It logs the driver status and makes
// no further calls.
TEST_F(DriverConfig, GetEncodeConfigStopsAtTheFirstRefusal) {
    FakeDriver::S().status[6949] = 0x80001234u;
    EncodeConfig config;
    EXPECT_EQ(VXR_FAIL, GetEncodeConfig(Encoder(), &config, 5, OztDeviceCaps()));
    EXPECT_EQ((std::vector<int>{6950, 6949}), FakeDriver::Ordinals());
    EXPECT_EQ(1u, trace.Count(L"Failed to execute GetRateControlConfig(). OZT error = 0x80001234"));
    EXPECT_EQ(6950, config.pictureControl.idrPeriod);  // read before the failure, kept

    FakeDriver::S().calls.clear();
    // A null handle or a null config is rejected before any driver call, and each logs one
    // message.
    EXPECT_EQ(VXR_INVALID_POINTER, GetEncodeConfig(nullptr, &config, 5, OztDeviceCaps()));
    EXPECT_EQ(VXR_INVALID_POINTER, GetEncodeConfig(Encoder(), nullptr, 5, OztDeviceCaps()));
    EXPECT_EQ(2u, trace.Count(L"GetEncodeConfig() invalid param"));
    EXPECT_TRUE(FakeDriver::S().calls.empty());
}

// Entries are listed as type numbers; a layer entry also carries its temporal and quality index.
// The order comes from the client's send list.
TEST_F(DriverConfig, SendConfigListsTheChangedBlocks) {
    typedef std::vector<std::vector<uint32_t>> List;
    const struct Case {
        const char* name;
        int32_t mode;
        int64_t codec;
        bool picture, rate, motion, vui;
        List expected;
    } cases[] = {
        {"AvcAll", OZT_MODE_AVC, 5, true, true, true, true, {{1}, {2}, {3}, {5}}},
        {"AvcVuiOnly", OZT_MODE_AVC, 5, false, false, false, true, {{5}}},
        {"AvcWithSvcCodec", OZT_MODE_AVC, 8, true, true, false, false, {{1}}},
        // Changed layers within the layer structure, in map order; (1,1) unchanged, (2,0) and
        // (0,2) beyond the structure.
        {"SvcAll", OZT_MODE_SVC, 8, true, true, true, true, {{1}, {10}, {11, 0, 0}, {11, 0, 1}, {11, 1, 0}, {3}, {5}}},
        {"SvcRateOnly", OZT_MODE_SVC, 8, false, true, false, false, {{11, 0, 0}, {11, 0, 1}, {11, 1, 0}}},
    };
    for (const Case& c : cases) {
        FakeDriver::S().sent.clear();
        EncodeConfig config(c.mode);
        config.width = 1920;
        config.height = 1080;
        config.pictureControlChanged = c.picture;
        config.rateControlChanged = c.rate;
        config.motionEstimationChanged = c.motion;
        config.vuiChanged = c.vui;
        // The structure allows temporal layers up to 1 and quality layers up to 1, so (0,1) and
        // (1,0) qualify but (0,2) and (2,0) do not.
        config.pictureControlSvc.highestTemporalLayer = 1;
        config.pictureControlSvc.numQualityLayers = 1;
        // Six layers are created; all of them but (1,1) are marked changed.
        for (auto layer : {std::make_pair(0u, 0u), {0u, 1u}, {0u, 2u}, {1u, 0u}, {1u, 1u}, {2u, 0u}}) {
            config.GetLayerRateControl(layer.first, layer.second);
            config.layers[layer].changed = !(layer.first == 1 && layer.second == 1);
        }
        EXPECT_EQ(VXR_OK, SendConfig(Encoder(), &config, c.codec)) << c.name;
        ASSERT_EQ(1u, FakeDriver::S().sent.size()) << c.name;
        EXPECT_EQ(c.expected, FakeDriver::S().sent[0]) << c.name;
        // A height of 1080 pads to 1088, so a cropBottom of 4 shows PrepareSend ran before the
        // list was built.
        EXPECT_EQ(4, config.pictureControl.cropBottom);                                  // prepared before sending
        EXPECT_TRUE(config.vuiChanged == c.vui && config.rateControlChanged == c.rate);  // no mark cleared
    }
}

// Layer entries are sent only when the rate-control mark is set. A changed layer with every block
// mark clear produces no driver call at all.
TEST_F(DriverConfig, SendConfigWithNothingChangedMakesNoCall) {
    EncodeConfig config(OZT_MODE_SVC);
    config.GetLayerRateControl(0, 0);
    config.layers.begin()->second.changed = true;  // a changed layer alone is not a change of rate control
    EXPECT_EQ(VXR_OK, SendConfig(Encoder(), &config, 8));
    EXPECT_TRUE(FakeDriver::S().calls.empty());
}

// When the driver refuses the send, VXR_FAIL is returned, the status is logged and the VUI mark
// stays set for a later retry.
TEST_F(DriverConfig, SendConfigFailures) {
    EncodeConfig config;
    config.vuiChanged = true;
    FakeDriver::S().status[6946] = 0x80000077u;
    EXPECT_EQ(VXR_FAIL, SendConfig(Encoder(), &config, 5));
    EXPECT_EQ(1u, trace.Count(L"Failed to execute SendConfig(). OZT error = 0x80000077"));
    EXPECT_TRUE(config.vuiChanged);
    FakeDriver::S().calls.clear();
    EXPECT_EQ(VXR_INVALID_POINTER, SendConfig(nullptr, &config, 5));
    EXPECT_EQ(VXR_INVALID_POINTER, SendConfig(Encoder(), nullptr, 5));
    EXPECT_EQ(2u, trace.Count(L"Invalid param"));
    EXPECT_TRUE(FakeDriver::S().calls.empty());
}

// Of the modes 3, 2 and 1, only two caps reads follow the mode-list read, one for each mode
// reported as a record. The mode-list request passes 10 as the capacity the client can take.
TEST_F(DriverConfig, DeviceCapsReadModesOneAndThree) {
    FakeDriver::S().modes = {3, 2, 1};
    OztDeviceCaps caps;
    ASSERT_EQ(VXR_OK, caps.QueryDeviceCaps(FakeDriver::ServiceHandle()));
    EXPECT_TRUE(caps.avcReported);
    EXPECT_TRUE(caps.svcReported);
    EXPECT_EQ(2, caps.svc.maxTemporalLayers);
    // FillBlock's ordinal lands in the AVC fields, while the SVC layer counts come from the fake's
    // script (2 by default).
    EXPECT_EQ(6954, caps.avc.maxWidth);
    EXPECT_EQ(676u, caps.avc.size);
    EXPECT_EQ(692u, caps.svc.size);
    EXPECT_EQ((std::vector<int>{6955, 6954, 6954}), FakeDriver::Ordinals());
    EXPECT_EQ(FakeDriver::ServiceHandle(), FakeDriver::S().calls[0].handle);
    EXPECT_EQ(10u, FakeDriver::Request<_OZT_VALUE_REQUEST>(0).value);
}

// When the device lists neither mode, no caps read is made and both records stay zeroed except for
// their size fields.
TEST_F(DriverConfig, DeviceWithOnlyMode2LeavesBothRecordsEmpty) {
    FakeDriver::S().modes = {2};
    OztDeviceCaps caps;
    ASSERT_EQ(VXR_OK, caps.QueryDeviceCaps(FakeDriver::ServiceHandle()));
    EXPECT_FALSE(caps.avcReported || caps.svcReported);
    _OZT_CAPS_AVC emptyAvc = {};
    emptyAvc.size = sizeof(emptyAvc);
    _OZT_CAPS_SVC emptySvc = {};
    emptySvc.size = sizeof(emptySvc);
    EXPECT_EQ(0, std::memcmp(&emptyAvc, &caps.avc, sizeof(emptyAvc)));
    EXPECT_EQ(0, std::memcmp(&emptySvc, &caps.svc, sizeof(emptySvc)));
    EXPECT_EQ((std::vector<int>{6955}), FakeDriver::Ordinals());
}

// The fake reports the full count but writes only as many modes as the requested capacity, so the
// client sees 12 and reads 10.
TEST_F(DriverConfig, MoreThanTenModesReadsTheFirstTenWithAWarning) {
    // The driver counts twelve but can write only ten; the eleventh (mode 3) is not read.
    FakeDriver::S().modes = {2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 3};
    OztDeviceCaps caps;
    ASSERT_EQ(VXR_OK, caps.QueryDeviceCaps(FakeDriver::ServiceHandle()));
    EXPECT_TRUE(caps.avcReported);
    EXPECT_FALSE(caps.svcReported);
    EXPECT_EQ((std::vector<int>{6955, 6954}), FakeDriver::Ordinals());
    EXPECT_EQ(1u, trace.Count(L"The driver reported 12 encoder modes; only the first 10 are read"));
}

TEST_F(DriverConfig, DeviceCapsFailures) {
    // When the mode-list read fails, the query stops there with VXR_FAIL.
    FakeDriver::S().status[6955] = 0x80000009u;
    OztDeviceCaps caps;
    EXPECT_EQ(VXR_FAIL, caps.QueryDeviceCaps(FakeDriver::ServiceHandle()));
    EXPECT_EQ(1u, trace.Count(L"Get device caps failed. Could not get num of modes. OZT error = 0x80000009"));
    FakeDriver::S().status.clear();
    FakeDriver::S().modes = {1, 3};
    // The hook runs before the status lookup in Entry, so the status it sets answers the same
    // call. Only the mode-3 read fails; the mode-1 read before it succeeds.
    FakeDriver::S().hooks[6954] = [](OZT_HANDLE, void* request, void*) {
        if (static_cast<_OZT_VALUE_REQUEST*>(request)->value == 3) FakeDriver::S().status[6954] = 0x8000000Au;
    };
    EXPECT_EQ(VXR_FAIL, caps.QueryDeviceCaps(FakeDriver::ServiceHandle()));
    EXPECT_EQ(1u, trace.Count(L"Failed to get OZT encoder capabilities. OZT error = 0x8000000A"));
    EXPECT_EQ(6954, caps.avc.maxWidth);  // the record read before the failure stays filled
}

}  // namespace
