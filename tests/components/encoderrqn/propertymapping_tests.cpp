// The property sets on their own, over a configuration: where each property's value lands in the
// driver records (field, given bit, value map, changed mark), the layer names, the frame-rate
// range, the picture-size limits and a set built for a device that lacks its mode.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "encoderrqnpropertyset.h"
#include "vxr/context.h"

using namespace vxr;

namespace {

// Fills the limits both caps records share: sizes from 64x48 to 4096x2304, three profiles, two
// levels, four rate-control methods and B-picture support. The mapping table below expects driver
// values that appear in these lists, such as rate-control methods 4 and 6.
template <class Record>
void FillRecord(Record* pRecord) {
    pRecord->maxWidth = 4096;
    pRecord->minWidth = 64;
    pRecord->maxHeight = 2304;
    pRecord->minHeight = 48;
    pRecord->maxBitRate = 100000000;
    pRecord->numProfiles = 3;
    pRecord->profiles[0] = 66;
    pRecord->profiles[1] = 77;
    pRecord->profiles[2] = 100;
    pRecord->numLevels = 2;
    pRecord->levels[0] = 41;
    pRecord->levels[1] = 42;
    pRecord->numRateControlMethods = 4;
    const int32_t methods[] = {0, 3, 4, 6};
    for (int i = 0; i < 4; ++i) pRecord->rateControlMethods[i] = methods[i];
    pRecord->bPicturesSupported = 1;
}

// Caps records as a device with every feature reports them.
OztDeviceCaps FullCaps() {
    OztDeviceCaps caps;
    FillRecord(&caps.avc);
    FillRecord(&caps.svc);
    // The scalable record allows one temporal and one quality layer. Both records are flagged as
    // reported; with nothing reported, as in MissingModeTest, a set ends up with no properties.
    caps.svc.maxTemporalLayers = 1;
    caps.svc.maxQualityLayers = 1;
    caps.avcReported = caps.svcReported = true;
    return caps;
}

// Names the changed mark a property is expected to raise; kNoMark expects that none is raised.
enum Mark { kNoMark, kReinit, kRateControl, kPictureControl, kMotionEstimation };

// Tells whether the given mark is raised. For kNoMark every mark must be clear, including the VUI
// mark, which has no enum value of its own, so a property expected to change nothing fails if it
// touches any block.
bool MarkSet(const EncodeConfig& c, Mark mark) {
    switch (mark) {
        case kReinit:
            return c.reinitPending;
        case kRateControl:
            return c.rateControlChanged;
        case kPictureControl:
            return c.pictureControlChanged;
        case kMotionEstimation:
            return c.motionEstimationChanged;
        case kNoMark:
            return !c.reinitPending && !c.rateControlChanged && !c.pictureControlChanged &&
                   !c.motionEstimationChanged && !c.vuiChanged;
    }
    // Reached only for a value outside the enum.
    return false;
}

// One row of the mapping table: the property and value to apply, the mark expected afterwards and
// a predicate over the resulting configuration.
struct MappingCase {
    const wchar_t* name;
    VXRVariant value;
    Mark mark;
    std::function<bool(const EncodeConfig&)> check;
};

// Both codec sets over one configuration each, set up as the component does before use.
class MappingTest : public ::testing::Test {
protected:
    // Each set has held a pointer to m_caps since construction, so the caps are filled before any
    // Initialize runs. ClearDirty then drops the marks raised during set-up, so every test starts
    // with no marks.
    void SetUp() override {
        m_caps = FullCaps();
        m_avc.Initialize();
        m_svc.Initialize();
        m_frame.Initialize();
        m_avcConfig.ClearDirty();
        m_svcConfig.ClearDirty();
    }

    // Clears the marks first, so the marks checked afterwards come from this one call alone. The
    // batch flag is passed on; FrameRateRangeFollowsTheDenominator shows that a batched call
    // leaves dependent ranges as they were.
    void Apply(EncoderRQNPropertySet& set, EncodeConfig& config, const wchar_t* name, const VXRVariant& value,
               bool batch = false) {
        config.ClearDirty();
        set.ApplyToConfig(name, value, batch);
    }

    // Members are built in declaration order, so the caps and both configurations exist before the
    // sets below take their addresses.
    OztDeviceCaps m_caps;
    EncodeConfig m_avcConfig{OZT_MODE_AVC};
    EncodeConfig m_svcConfig{OZT_MODE_SVC};
    EncoderRQNAVCPropertySet m_avc{nullptr, &m_avcConfig, &m_caps};
    EncoderRQNSVCPropertySet m_svc{nullptr, &m_svcConfig, &m_caps};
    // The frame set writes into the AVC configuration and is given the AVC set as its codec set.
    EncoderRQNFramePropertySet m_frame{nullptr, &m_avcConfig, &m_caps, &m_avc};
};

// A width must reach the sequence value and all four create and reinit records of both codecs.
bool AllWidths(const EncodeConfig& c, int32_t w) {
    return c.width == w && c.createAvc.width == w && c.reinitAvc.width == w && c.createSvc.width == w &&
           c.reinitSvc.width == w;
}

TEST_F(MappingTest, EachCodecPropertyLandsInItsFieldWithItsBitAndMark) {
    // Each row is applied on its own to the AVC set. Several values are translated rather than
    // copied, for example QualityPreset 0, 1 and 2 become 5, 0 and 10. ExtraData with an empty
    // variant still raises the reinit mark.
    const MappingCase cases[] = {
        {L"Width", VXRVariant(1918LL), kReinit, [](const EncodeConfig& c) { return AllWidths(c, 1918); }},
        {L"Height", VXRVariant(1080LL), kReinit,
         [](const EncodeConfig& c) {
             // Checks only a sample of the records a height reaches.
             return c.height == 1080 && c.createAvc.height == 1080 && c.reinitSvc.height == 1080;
         }},
        {L"Profile", VXRVariant(100LL), kReinit,
         [](const EncodeConfig& c) {
             // The scalable records carry the profile twice, in profile and in profile2.
             return c.createAvc.profile == 100 && c.reinitAvc.profile == 100 && c.createSvc.profile == 100 &&
                    c.reinitSvc.profile == 100 && c.createSvc.profile2 == 100 && c.reinitSvc.profile2 == 100;
         }},
        {L"ProfileLevel", VXRVariant(41LL), kReinit,
         [](const EncodeConfig& c) {
             // The scalable records take the level only in level2.
             return c.createAvc.level == 41 && c.reinitAvc.level == 41 && c.createSvc.level2 == 41 &&
                    c.reinitSvc.level2 == 41;
         }},
        {L"ScanType", VXRVariant(1LL), kReinit,
         [](const EncodeConfig& c) {
             // The scan type also sets bit 0x1 in the AVC create record's given mask.
             return c.createAvc.scanType == 1 && c.reinitAvc.scanType == 1 && c.createSvc.scanType == 1 &&
                    c.reinitSvc.scanType == 1 && c.scanType == 1 && (c.createAvc.given & 0x1) != 0;
         }},
        {L"QualityPreset", VXRVariant(0LL), kReinit,
         [](const EncodeConfig& c) { return c.createAvc.qualityPreset == 5 && c.reinitSvc.qualityPreset == 5; }},
        {L"QualityPreset", VXRVariant(1LL), kReinit,
         [](const EncodeConfig& c) { return c.createAvc.qualityPreset == 0 && c.reinitAvc.qualityPreset == 0; }},
        {L"QualityPreset", VXRVariant(2LL), kReinit,
         [](const EncodeConfig& c) { return c.createSvc.qualityPreset == 10 && c.reinitAvc.qualityPreset == 10; }},
        {L"QualityEnhancementMode", VXRVariant(2LL), kReinit,
         [](const EncodeConfig& c) {
             return c.createSvc.qualityEnhancementMode == 2 && c.reinitSvc.qualityEnhancementMode == 2;
         }},
        {L"MaxOfLTRFrames", VXRVariant(2LL), kReinit,
         [](const EncodeConfig& c) {
             // The given bit differs per record: 0x4 in three of them, but 0x2 in the AVC reinit
             // record.
             return c.createAvc.maxLtrFrames == 2 && c.reinitAvc.maxLtrFrames == 2 && c.createSvc.maxLtrFrames == 2 &&
                    c.reinitSvc.maxLtrFrames == 2 && (c.createAvc.given & 0x4) && (c.reinitAvc.given & 0x2) &&
                    (c.createSvc.given & 0x4) && (c.reinitSvc.given & 0x4);
         }},
        {L"ExtraData", VXRVariant(), kReinit, [](const EncodeConfig&) { return true; }},
        {L"TargetBitrate", VXRVariant(4000000LL), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.targetBitRate == 4000000 && c.rateControl.given == 0; }},
        {L"PeakBitrate", VXRVariant(5000000LL), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.peakBitRate == 5000000; }},
        {L"RateControlMethod", VXRVariant(2LL), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.method == 4; }},
        {L"RateControlMethod", VXRVariant(3LL), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.method == 6; }},
        {L"RateControlSkipFrameEnable", VXRVariant(true), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.frameSkipping == 1 && c.rateControl.given == 0x10; }},
        {L"MinQP", VXRVariant(10LL), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.minQp == 10 && c.rateControl.given == 0x4; }},
        {L"MaxQP", VXRVariant(40LL), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.maxQp == 40 && c.rateControl.given == 0x8; }},
        {L"QPB", VXRVariant(30LL), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.qpB == 30 && c.rateControl.given == 0; }},
        {L"GOPSize", VXRVariant(90LL), kRateControl, [](const EncodeConfig& c) { return c.rateControl.gopSize == 90; }},
        {L"VBVBufferSize", VXRVariant(123456LL), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.vbvBufferSize == 123456; }},
        {L"InitialVBVBufferFullness", VXRVariant(32LL), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.initialVbvFullness == 32 && c.rateControl.given == 0x2; }},
        {L"EnforceHRD", VXRVariant(true), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.enforceHrd == 1 && c.rateControl.given == 0x40; }},
        {L"MaxAUSize", VXRVariant(777LL), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.maxAuSize == 777 && c.rateControl.given == 0x1; }},
        {L"FillerDataEnable", VXRVariant(true), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.fillerData == 1 && c.rateControl.given == 0x20; }},
        {L"BPicturesDeltaQP", VXRVariant(-3LL), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.bQpDelta == -3 && c.rateControl.given == 0x80; }},
        {L"ReferenceBPicturesDeltaQP", VXRVariant(-2LL), kRateControl,
         [](const EncodeConfig& c) { return c.rateControl.refBQpDelta == -2 && c.rateControl.given == 0; }},
        {L"FrameRate", VXRVariant(50LL), kReinit,
         [](const EncodeConfig& c) {
             // A frame rate of 50 gives a VUI time_scale of 100, twice the numerator. It raises
             // the VUI and rate-control marks as well as reinit.
             return c.rateControl.frameRateNum == 50 && c.frameRateNum == 50 && c.createAvc.frameRateNum == 50 &&
                    c.reinitAvc.frameRateNum == 50 && c.createSvc.frameRateNum == 50 &&
                    c.reinitSvc.frameRateNum == 50 && c.vui.time_scale == 100 && c.vuiChanged && c.rateControlChanged;
         }},
        {L"FrameRateDen", VXRVariant(1001LL), kReinit,
         [](const EncodeConfig& c) {
             // The denominator goes unchanged into the VUI num_units_in_tick.
             return c.rateControl.frameRateDen == 1001 && c.frameRateDen == 1001 && c.createAvc.frameRateDen == 1001 &&
                    c.reinitSvc.frameRateDen == 1001 && c.vui.num_units_in_tick == 1001 && c.vuiChanged;
         }},
        {L"HeaderInsertionSpacing", VXRVariant(5LL), kPictureControl,
         [](const EncodeConfig& c) { return c.pictureControl.headerSpacing == 5; }},
        {L"IDRPeriod", VXRVariant(120LL), kPictureControl,
         [](const EncodeConfig& c) { return c.pictureControl.idrPeriod == 120; }},
        {L"DeBlockingFilter", VXRVariant(false), kPictureControl,
         [](const EncodeConfig& c) { return c.pictureControl.deblockingDisabled == 1; }},
        {L"DeBlockingFilter", VXRVariant(true), kPictureControl,
         [](const EncodeConfig& c) { return c.pictureControl.deblockingDisabled == 0; }},
        {L"IntraRefreshMBsNumberPerSlot", VXRVariant(5LL), kPictureControl,
         [](const EncodeConfig& c) {
             // A nonzero count selects intra-refresh mode 6 and sets given bit 0x40; the zero row
             // below clears both.
             return c.pictureControl.intraRefreshMbs == 5 && c.pictureControl.intraRefreshMode == 6 &&
                    (c.pictureControl.given & 0x40) != 0;
         }},
        {L"IntraRefreshMBsNumberPerSlot", VXRVariant(0LL), kPictureControl,
         [](const EncodeConfig& c) {
             return c.pictureControl.intraRefreshMbs == 0 && c.pictureControl.intraRefreshMode == 0 &&
                    (c.pictureControl.given & 0x40) == 0;
         }},
        {L"SlicesPerFrame", VXRVariant(4LL), kPictureControl,
         [](const EncodeConfig& c) { return c.pictureControl.slicesPerFrame == 4; }},
        {L"BPicturesPattern", VXRVariant(2LL), kPictureControl,
         [](const EncodeConfig& c) { return c.pictureControl.numBPictures == 2; }},
        {L"BReferenceEnable", VXRVariant(false), kPictureControl,
         [](const EncodeConfig& c) {
             // BReferenceEnable false is stored inverted, as bNotReference 1, with given bit 0x80.
             return c.pictureControl.bNotReference == 1 && (c.pictureControl.given & 0x80) != 0;
         }},
        {L"HalfPixel", VXRVariant(false), kMotionEstimation,
         [](const EncodeConfig& c) { return c.motionEstimation.halfPixel == 0; }},
        {L"QuarterPixel", VXRVariant(true), kMotionEstimation,
         [](const EncodeConfig& c) { return c.motionEstimation.quarterPixel == 1; }},
        {L"EngineType", VXRVariant(2LL), kNoMark, [](const EncodeConfig&) { return true; }},
        {L"Usage", VXRVariant(1LL), kNoMark, [](const EncodeConfig&) { return true; }},
        {L"NoSuchProperty", VXRVariant(1LL), kNoMark, [](const EncodeConfig&) { return true; }},
    };
    for (const MappingCase& test : cases) {
        // Tags any failure with the row's property name; gtest's Message accepts a wide string.
        SCOPED_TRACE(::testing::Message() << std::wstring(test.name).c_str());
        // Rows in one loop would otherwise leave their rate-control given bits behind, and the
        // rate-control checks compare the whole mask for equality.
        m_avcConfig.rateControl.given = 0;
        Apply(m_avc, m_avcConfig, test.name, test.value);
        EXPECT_TRUE(MarkSet(m_avcConfig, test.mark));
        EXPECT_TRUE(test.check(m_avcConfig));
    }
}

TEST_F(MappingTest, ScalableLayerStructureAndLayerCopies) {
    // A count of 2 gives highest layer index 1, and a count of 0 gives 0 rather than wrapping. In
    // both cases the layers-given field and bit 0x1 are set.
    Apply(m_svc, m_svcConfig, L"NumOfTemporalEnhancmentLayers", VXRVariant(2LL));
    EXPECT_EQ(1u, m_svcConfig.pictureControlSvc.highestTemporalLayer);
    EXPECT_EQ(1, m_svcConfig.pictureControlSvc.temporalLayersGiven);
    EXPECT_EQ(0x1u, m_svcConfig.pictureControlSvc.given & 0x1);
    EXPECT_TRUE(m_svcConfig.pictureControlChanged);
    Apply(m_svc, m_svcConfig, L"NumOfTemporalEnhancmentLayers", VXRVariant(0LL));
    EXPECT_EQ(0u, m_svcConfig.pictureControlSvc.highestTemporalLayer);
    EXPECT_EQ(1, m_svcConfig.pictureControlSvc.temporalLayersGiven);
    EXPECT_EQ(0x1u, m_svcConfig.pictureControlSvc.given & 0x1);

    Apply(m_svc, m_svcConfig, L"MGSVector2", VXRVariant(300LL));
    // Only the low eight bits are kept: 300 & 0xFF is 44.
    EXPECT_EQ(300 & 0xFF, m_svcConfig.pictureControlSvc.mgsVector[2]);
    Apply(m_svc, m_svcConfig, L"NumOfQualityLayers", VXRVariant(1LL));
    EXPECT_EQ(1u, m_svcConfig.pictureControlSvc.numQualityLayers);
    Apply(m_svc, m_svcConfig, L"MGSKeyPicturePeriod", VXRVariant(7LL));
    EXPECT_EQ(7, m_svcConfig.pictureControlSvc.mgsKeyPicturePeriod);

    // A layer copy writes its layer's block, marks it and leaves the plain block alone.
    m_svcConfig.rateControl.minQp = 0;
    Apply(m_svc, m_svcConfig, L"TL1.QL0.MinQP", VXRVariant(9LL));
    // The first write to a layer name creates that layer's entry.
    ASSERT_TRUE(m_svcConfig.HasLayer(1, 0));
    EXPECT_EQ(9, (m_svcConfig.layers[{1u, 0u}].block.minQp));
    EXPECT_EQ(0x4u, (m_svcConfig.layers[{1u, 0u}].block.given));
    EXPECT_TRUE((m_svcConfig.layers[{1u, 0u}].changed));
    EXPECT_TRUE(m_svcConfig.rateControlChanged);
    // Raising the shared rate-control mark does not copy the layer value into the plain block.
    EXPECT_EQ(0, m_svcConfig.rateControl.minQp);

    // Only the base layer's frame rate reaches the sequence.
    Apply(m_svc, m_svcConfig, L"TL1.QL0.FrameRate", VXRVariant(15LL));
    // A non-base layer's frame rate raises no reinit and leaves the create record at 0.
    EXPECT_FALSE(m_svcConfig.reinitPending);
    EXPECT_EQ(0, m_svcConfig.createSvc.frameRateNum);
    Apply(m_svc, m_svcConfig, L"TL0.QL0.FrameRate", VXRVariant(25LL));
    EXPECT_TRUE(m_svcConfig.reinitPending);
    EXPECT_EQ(25, m_svcConfig.createSvc.frameRateNum);
    // The VUI time_scale again doubles the rate: 25 gives 50.
    EXPECT_EQ(50, m_svcConfig.vui.time_scale);
    // In the scalable mode the base row is no layer: it feeds neither the sequence.
    Apply(m_svc, m_svcConfig, L"FrameRate", VXRVariant(60LL));
    EXPECT_FALSE(m_svcConfig.reinitPending);
    // The plain name still lands in the rate-control block.
    EXPECT_EQ(60, m_svcConfig.rateControl.frameRateNum);
}

TEST_F(MappingTest, FramePropertiesAndTheLongTermReferenceFlag) {
    // Held by reference, so each step reads the flags as the previous step left them.
    _OZT_PICTURE& p = m_avcConfig.picture;
    // The bits accumulate: InsertPPS 0x1, InsertAUD 0x2, EndOfSequence 0x4 and EndOfStream 0x8,
    // and a 0 clears only its own bit (0xF becomes 0xE). The LTR flag 0x10 stays while either a
    // mark index or a nonzero bitfield is in effect.
    const struct {
        const wchar_t* name;
        int64_t value;
        uint32_t flags;  // expected flags afterwards
    } steps[] = {
        {L"InsertPPS", 1, 0x1},
        {L"InsertAUD", 1, 0x3},
        {L"EndOfSequence", 1, 0x7},
        {L"EndOfStream", 1, 0xF},
        {L"InsertPPS", 0, 0xE},
        {L"MarkCurrentWithLTRIndex", 1, 0x1E},
        {L"ForceLTRReferenceBitfield", 0, 0x1E},  // the mark alone keeps the flag
        {L"MarkCurrentWithLTRIndex", -1, 0xE},
        {L"ForceLTRReferenceBitfield", 5, 0x1E},
        {L"ForceLTRReferenceBitfield", 0, 0xE},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << std::wstring(step.name).c_str() << " " << step.value);
        Apply(m_frame, m_avcConfig, step.name, VXRVariant(static_cast<long long>(step.value)));
        EXPECT_EQ(step.flags, p.flags);
        // Frame properties raise none of the configuration's marks.
        EXPECT_TRUE(MarkSet(m_avcConfig, kNoMark));
    }
    // After mark index -1 and bitfield 0, every LTR field is back to zero.
    EXPECT_EQ(0, p.markLtr);
    EXPECT_EQ(0, p.markLtrIndex);
    EXPECT_EQ(0, p.ltrBitsGiven);

    // A mark index of 1 sets both the mark and the index.
    Apply(m_frame, m_avcConfig, L"MarkCurrentWithLTRIndex", VXRVariant(1LL));
    EXPECT_EQ(1, p.markLtr);
    EXPECT_EQ(1, p.markLtrIndex);
    Apply(m_frame, m_avcConfig, L"ForceLTRReferenceBitfield", VXRVariant(3LL));
    EXPECT_EQ(3u, p.ltrBits);
    // A nonzero bitfield stores the bits and records that they were given.
    EXPECT_EQ(1, p.ltrBitsGiven);
    Apply(m_frame, m_avcConfig, L"InsertSPS", VXRVariant(true));
    EXPECT_EQ(1, p.insertSps);
    Apply(m_frame, m_avcConfig, L"PictureStructure", VXRVariant(2LL));
    EXPECT_EQ(2, p.pictureStructure);
    Apply(m_frame, m_avcConfig, L"ForcePictureType", VXRVariant(4LL));
    EXPECT_EQ(4, p.forcedPictureType);
    // A value outside a map takes the map's first driver value.
    Apply(m_frame, m_avcConfig, L"PictureStructure", VXRVariant(9LL));
    EXPECT_EQ(0, p.pictureStructure);
}

TEST_F(MappingTest, FrameRateRangeFollowsTheDenominator) {
    // A denominator of 2 gives a FrameRate range from 2 to 240, that is, from the denominator up
    // to 120 times it.
    Apply(m_avc, m_avcConfig, L"FrameRateDen", VXRVariant(2LL));
    const VXRPropertyInfoImpl* pRate = m_avc.GetPropertyInfoByName(L"FrameRate");
    ASSERT_NE(nullptr, pRate);
    EXPECT_EQ(2, pRate->minValue.int64Value);
    EXPECT_EQ(240, pRate->maxValue.int64Value);
    // A batch leaves the range.
    Apply(m_avc, m_avcConfig, L"FrameRateDen", VXRVariant(3LL), true);
    // The range stays at 240 rather than the 360 a denominator of 3 would give.
    EXPECT_EQ(240, pRate->maxValue.int64Value);

    // A layer's denominator moves only that layer's range, 4 giving 480, while the plain FrameRate
    // keeps its maximum of 120.
    Apply(m_svc, m_svcConfig, L"TL1.QL1.FrameRateDen", VXRVariant(4LL));
    EXPECT_EQ(480, m_svc.GetPropertyInfoByName(L"TL1.QL1.FrameRate")->maxValue.int64Value);
    EXPECT_EQ(120, m_svc.GetPropertyInfoByName(L"FrameRate")->maxValue.int64Value);
}

// The two tags may come in either order. The numbers read like a C base-0 conversion, and a name
// that fails as a layer may still give back its base.
TEST(LayerNameTest, SplitsTagsNumbersAndBase) {
    const struct {
        const wchar_t* name;
        bool layer;
        uint32_t t, q;
        const wchar_t* base;  // null: no base given back
    } cases[] = {
        {L"TL1.QL0.TargetBitrate", true, 1, 0, L"TargetBitrate"},
        {L"QL1.TL0.TargetBitrate", true, 0, 1, L"TargetBitrate"},
        {L"TL0.QL0X.MinQP", true, 0, 0, L"MinQP"},
        {L"TL0x10.QL010.MinQP", true, 16, 8, L"MinQP"},
        {L"TL000000000000003.QL1.MinQP", true, 3, 1, L"MinQP"},    // a number of 15 characters
        {L"TL0000000000000003.QL1.MinQP", false, 0, 0, L"MinQP"},  // 16 characters: no layer name
        {L"T0.QL0.TargetBitrate", false, 0, 0, nullptr},
        {L"TL0.XX1.MinQP", false, 0, 0, L"MinQP"},
        {L"TLx.QL1.MinQP", false, 0, 0, L"MinQP"},
        {L"TargetBitrate", false, 0, 0, nullptr},
        {L"TL1.QL0", false, 0, 0, nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::Message() << std::wstring(test.name).c_str());
        // The sentinels show which outputs the parser writes. t and q are checked only when a
        // layer is found.
        uint32_t t = 99, q = 99;
        vxr_wstring base = L"untouched";
        EXPECT_EQ(test.layer, EncoderRQNPropertySet::ParseLayerName(test.name, &t, &q, &base));
        if (test.layer) {
            EXPECT_EQ(test.t, t);
            EXPECT_EQ(test.q, q);
        }
        EXPECT_EQ(vxr_wstring(test.base != nullptr ? test.base : L"untouched"), base);
    }
}

TEST_F(MappingTest, PictureSizeLimitsFollowSizeAndSlices) {
    // The first two calls are batched, so only the unbatched height call recomputes. 1920x1080 is
    // 120 by 68 blocks of 16 pixels, rounding up, which is 8160 macroblocks for one slice.
    Apply(m_avc, m_avcConfig, L"SlicesPerFrame", VXRVariant(1LL), true);
    Apply(m_avc, m_avcConfig, L"Width", VXRVariant(1920LL), true);
    Apply(m_avc, m_avcConfig, L"Height", VXRVariant(1080LL));
    EXPECT_EQ(8160, m_avc.GetPropertyInfoByName(L"SlicesPerFrame")->maxValue.int64Value);
    EXPECT_EQ(8160, m_avc.GetPropertyInfoByName(L"IntraRefreshMBsNumberPerSlot")->maxValue.int64Value);
    EXPECT_EQ(8160u, m_avcConfig.mbsPerSlice);
    Apply(m_avc, m_avcConfig, L"SlicesPerFrame", VXRVariant(3LL));
    // Three slices share the 8160 macroblocks: 2720 each.
    EXPECT_EQ(2720u, m_avcConfig.mbsPerSlice);
    // No slice count configured yet counts as one slice.
    m_avcConfig.pictureControl.slicesPerFrame = 0;
    Apply(m_avc, m_avcConfig, L"Width", VXRVariant(1280LL));
    // 1280 by 1080 is 80 by 68 blocks, all in the single slice that a count of 0 stands for.
    EXPECT_EQ(80u * 68u, m_avcConfig.mbsPerSlice);
}

TEST_F(MappingTest, ResolvesRateControlNamesToTheBaseLayerInTheScalableSet) {
    vxr_wstring resolved;
    // The scalable set maps a plain rate-control name to its base-layer form. Layer names and
    // other names come back as given.
    ASSERT_TRUE(m_svc.ResolvePropertyName(L"TargetBitrate", &resolved));
    EXPECT_EQ(vxr_wstring(L"TL0.QL0.TargetBitrate"), resolved);
    ASSERT_TRUE(m_svc.ResolvePropertyName(L"TL1.QL0.MinQP", &resolved));
    EXPECT_EQ(vxr_wstring(L"TL1.QL0.MinQP"), resolved);
    ASSERT_TRUE(m_svc.ResolvePropertyName(L"Width", &resolved));
    EXPECT_EQ(vxr_wstring(L"Width"), resolved);
    // The AVC set resolves a name to itself. Lookup is case-sensitive, and the frame property
    // InsertSPS is unknown to the codec set.
    ASSERT_TRUE(m_avc.ResolvePropertyName(L"TargetBitrate", &resolved));
    EXPECT_EQ(vxr_wstring(L"TargetBitrate"), resolved);
    EXPECT_FALSE(m_avc.ResolvePropertyName(L"targetbitrate", &resolved));
    EXPECT_FALSE(m_avc.ResolvePropertyName(L"InsertSPS", &resolved));
}

// Each row sets the intra-refresh count, the B-picture pattern and the scan type in the
// configuration, then asks whether the value may be applied on top of them.
TEST_F(MappingTest, CombinationRules) {
    const struct {
        const wchar_t* name;
        int64_t value;
        int32_t intra, bpat, scan;  // configuration state
        bool allowed;
    } cases[] = {
        {L"IntraRefreshMBsNumberPerSlot", 5, 0, 1, 0, false},
        {L"IntraRefreshMBsNumberPerSlot", 5, 0, 0, 1, false},
        {L"IntraRefreshMBsNumberPerSlot", 0, 0, 1, 1, true},
        {L"IntraRefreshMBsNumberPerSlot", 5, 0, 0, 0, true},
        {L"ScanType", 1, 5, 0, 0, false},
        {L"ScanType", 2, 5, 0, 0, true},
        {L"BPicturesPattern", 1, 5, 0, 0, false},
        {L"BPicturesPattern", 0, 5, 0, 0, true},
        {L"PictureStructure", 2, 5, 0, 0, false},
        {L"PictureStructure", 1, 5, 0, 0, true},
        {L"PictureStructure", 7, 5, 0, 0, true},
        {L"ForcePictureType", 5, 5, 0, 0, false},
        {L"ForcePictureType", 4, 5, 0, 0, true},
        {L"Width", 99, 5, 1, 1, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::Message() << std::wstring(test.name).c_str() << " " << test.value);
        m_avcConfig.pictureControl.intraRefreshMbs = test.intra;
        m_avcConfig.pictureControl.numBPictures = test.bpat;
        m_avcConfig.scanType = test.scan;
        // The device reports no B-picture support for every row.
        m_caps.avc.bPicturesSupported = 0;
        EXPECT_EQ(test.allowed,
                  m_avc.CheckPropertyCombination(test.name, VXRVariant(static_cast<long long>(test.value))));
    }
}

// The frame set takes the B-picture term of the forced type from the codec set's device caps.
TEST_F(MappingTest, ForcedBPictureRuleOfTheFrameSetLooksAtTheCodecSet) {
    m_avcConfig.pictureControl.intraRefreshMbs = 0;
    // With the full caps, which report B-pictures, a forced type 5 is refused even without intra
    // refresh.
    EXPECT_FALSE(m_frame.CheckPropertyCombination(L"ForcePictureType", VXRVariant(5LL)));
    OztDeviceCaps noB = FullCaps();
    noB.avc.bPicturesSupported = 0;
    // A separate configuration and caps, so the fixture's sets stay untouched.
    EncodeConfig config;
    EncoderRQNAVCPropertySet codec(nullptr, &config, &noB);
    codec.Initialize();
    EncoderRQNFramePropertySet frame(nullptr, &config, &noB, &codec);
    frame.Initialize();
    // With a codec set whose device lacks B-pictures, the same forced type is allowed.
    EXPECT_TRUE(frame.CheckPropertyCombination(L"ForcePictureType", VXRVariant(5LL)));
}

// The frame set's exchange with one input: missing properties are added with their default,
// present ones are checked and reach the picture record, and a reset puts the defaults back.
TEST_F(MappingTest, FramePropertiesReadFromAnInput) {
    VXRContext* pContext = nullptr;
    // A real context and buffer serve as the input whose properties are read and written.
    ASSERT_EQ(VXR_OK, VXRCreateContext(&pContext));
    VXRBuffer* pInput = nullptr;
    ASSERT_EQ(VXR_OK, pContext->AllocBuffer(VXR_MEMORY_HOST, 16, &pInput));
    m_frame.ApplyUsage(0);

    ASSERT_EQ(VXR_OK, pInput->SetProperty(L"InsertAUD", VXRVariant(true)));
    ASSERT_EQ(VXR_OK, pInput->SetProperty(L"MarkCurrentWithLTRIndex", VXRVariant(1LL)));
    // InsertSPS was never set on the input, so after the read the input holds it as a bool false.
    EXPECT_EQ(VXR_OK, m_frame.ReadFrameProperties(pInput));
    VXRVariant value;
    ASSERT_EQ(VXR_OK, pInput->GetProperty(L"InsertSPS", &value));
    EXPECT_EQ(VXR_VARIANT_BOOL, value.type);
    EXPECT_FALSE(value.boolValue);
    ASSERT_EQ(VXR_OK, pInput->GetProperty(L"MarkCurrentWithLTRIndex", &value));
    EXPECT_EQ(1, value.int64Value);
    // The AUD request and the LTR mark both reach the picture flags.
    EXPECT_EQ(OZT_PICTURE_FLAG_INSERT_AUD | OZT_PICTURE_FLAG_LTR_CONTROL, m_avcConfig.picture.flags);
    EXPECT_EQ(1, m_avcConfig.picture.markLtr);

    // The reset clears the picture flags and writes the defaults back onto the input, as the false
    // InsertAUD read below shows.
    m_frame.ResetFrameProperties(pInput);
    EXPECT_EQ(0u, m_avcConfig.picture.flags);
    ASSERT_EQ(VXR_OK, pInput->GetProperty(L"InsertAUD", &value));
    EXPECT_FALSE(value.boolValue);

    // A forced B-picture while intra refresh is configured is refused.
    m_avcConfig.pictureControl.intraRefreshMbs = 10;
    ASSERT_EQ(VXR_OK, pInput->SetProperty(L"ForcePictureType", VXRVariant(5LL)));
    // The read reports the refused combination as VXR_INVALID_ARG.
    EXPECT_EQ(VXR_INVALID_ARG, m_frame.ReadFrameProperties(pInput));
    // The buffer is released before the context that allocated it.
    pInput->Release();
    pContext->Release();
}

// A device without the set's mode: no properties, and nothing that looks for them fails.
TEST(MissingModeTest, SetWithoutItsModeHasNoPropertiesAndStaysUsable) {
    // Default-constructed caps report neither mode.
    OztDeviceCaps caps;  // nothing reported
    EncodeConfig config;
    // A slice count of 0 counts as one slice, so 1920x1080 gives all 8160 macroblocks to it.
    config.pictureControl.slicesPerFrame = 0;
    EncoderRQNAVCPropertySet avc(nullptr, &config, &caps);
    EncoderRQNSVCPropertySet svc(nullptr, &config, &caps);
    for (EncoderRQNPropertySet* pSet :
         {static_cast<EncoderRQNPropertySet*>(&avc), static_cast<EncoderRQNPropertySet*>(&svc)}) {
        pSet->Initialize();
        EXPECT_EQ(0u, pSet->GetPropertyInfoCount());
        EXPECT_FALSE(pSet->GetCapsSummary().valid);
        // Every usage from 0 to 3 is applied, so a set with no properties must accept each of
        // them.
        for (int32_t usage = 0; usage <= 3; ++usage) pSet->ApplyUsage(usage);
        config.width = 1920;
        config.height = 1080;
        // The picture-size limits are still computed for a set with no properties.
        pSet->ApplyPictureSizeLimits();
        EXPECT_EQ(8160u, config.mbsPerSlice);
    }
}

}  // namespace
