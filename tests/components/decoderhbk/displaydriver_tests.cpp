// The display-driver query through the device-installation stand-in, and what the driver's
// version changes in the H.264 parameters.
#include <gtest/gtest.h>

#include <dxva.h>
#include <setupapi_standin_test.h>

#include <memory>

#include "h264/h264records.h"
#include "testengine.h"

using namespace vxr::test;

namespace {

class DisplayDriver : public ::testing::Test {
protected:
    void SetUp() override { SetupStandinReset(); }
    void TearDown() override {
        // Every device information list the driver query opened must have been destroyed by the
        // end of the test; a count above zero means a list was left open.
        EXPECT_EQ(0u, SetupStandinGetOpenListCount());
        SetupStandinReset();
    }
    // Replaces all adapters with one adapter holding a single driver of the given provider and
    // version, so the query has exactly one candidate. ASSERT_TRUE in a void helper returns only
    // from the helper, not from the calling test.
    static void OnlyDriver(const wchar_t* provider, WORD major, WORD minor, WORD build = 0, WORD revision = 0) {
        SetupStandinClearAdapters();
        const UINT adapter = SetupStandinAddAdapter(L"adapter");
        ASSERT_TRUE(SetupStandinAddDriver(adapter, provider, major, minor, build, revision));
    }
};

}  // namespace

TEST_F(DisplayDriver, VersionOfTheMakersDriver) {
    SetupStandinClearAdapters();
    SetupStandinAddAdapter(L"no drivers");
    const UINT adapter = SetupStandinAddAdapter(L"two drivers");
    SetupStandinAddDriver(adapter, L"Other, Inc.", 30, 1, 2, 3);
    SetupStandinAddDriver(adapter, L"Zeltrox, Inc.", 14, 300, 1, 2);
    int v[4] = {-1, -1, -1, -1};
    EXPECT_EQ(0, QueryDisplayDriverVersion(&v[0], &v[1], &v[2], &v[3]));
    EXPECT_EQ(14, v[0]);
    EXPECT_EQ(300, v[1]);
    EXPECT_EQ(1, v[2]);
    EXPECT_EQ(2, v[3]);
}

TEST_F(DisplayDriver, ListThatCannotBeOpened) {
    // A failing class-device call leaves no list to walk: the query returns 1, writes 0 to all
    // four outputs and never enumerates devices.
    SetupStandinInjectFailure(SETUP_STANDIN_CALL_GET_CLASS_DEVS, 0, 0, TRUE);
    int v[4] = {-1, -1, -1, -1};
    EXPECT_EQ(1, QueryDisplayDriverVersion(&v[0], &v[1], &v[2], &v[3]));
    for (int x : v) EXPECT_EQ(0, x);
    EXPECT_EQ(0u, SetupStandinGetCallCount(SETUP_STANDIN_CALL_ENUM_DEVICE_INFO));
    // With no driver version known, an engine that is set up treats the driver as not new.
    EnginePtr e(new TestEngine);
    ASSERT_EQ(VXR_OK, e->InitDecoder(5, 64, 48, 0, 0, 4));
    EXPECT_FALSE(e->NewDriver());
}

TEST_F(DisplayDriver, NewEnoughFromVersion14Point300) {
    struct Case {
        const wchar_t* provider;
        WORD major, minor;
        bool newDriver;
    };
    // The provider must match exactly, case and trailing space included; 14.300 and any later
    // major version count as new, 14.299 and 13.999 do not.
    const Case cases[] = {{L"Zeltrox, Inc.", 14, 300, true},  {L"Zeltrox, Inc.", 14, 299, false},
                          {L"Zeltrox, Inc.", 13, 999, false}, {L"Zeltrox, Inc.", 15, 0, true},
                          {L"zeltrox, inc.", 15, 0, false},   {L"Zeltrox, Inc. ", 15, 0, false}};
    for (const Case& c : cases) {
        OnlyDriver(c.provider, c.major, c.minor);
        EnginePtr e(new TestEngine);
        ASSERT_EQ(VXR_OK, e->InitDecoder(5, 64, 48, 0, 0, 4));
        EXPECT_EQ(c.newDriver, e->NewDriver()) << c.major << "." << c.minor;
    }
}

// Reserved8BitsB: 0x80, gaps allowed (bit 0), IDR (bit 1) with a new driver; 0 with an older one.
TEST_F(DisplayDriver, ReservedByteOfTheH264Parameters) {
    struct Case {
        WORD minor;
        int32_t idr, gaps;
        int expected;
    };
    const Case cases[] = {{300, 1, 1, 0x83}, {300, 0, 0, 0x80}, {300, 1, 0, 0x82}, {299, 1, 1, 0}};
    // One record serves every case; only the IDR flag and the gaps flag change between them.
    std::unique_ptr<H264ParsedData> r = NewRecord<H264ParsedData>();
    r->MaxFrameNum = 16;
    r->nal_ref_idc = 1;  // a reference picture: an older driver's list keeps it
    for (const Case& c : cases) {
        // Minor 300 with IDR 1 and gaps 1 gives 0x80 | 0x02 | 0x01 = 0x83; with minor 299 the
        // whole byte stays 0 whatever the flags.
        OnlyDriver(L"Zeltrox, Inc.", 14, c.minor);
        EnginePtr e = MakeEngine(5, 4);
        r->IdrFlag = c.idr;
        r->Sps.gaps_in_frame_num_value_allowed_flag = static_cast<uint32_t>(c.gaps);
        ASSERT_EQ(VXR_OK, e->PrepareParsedData(5, r.get(), sizeof(H264ParsedData), 0));
        EXPECT_EQ(c.expected, e->BlockAt<DXVA_PicParams_H264>(vxrblock::kH264PicParams).Reserved8BitsB) << c.minor;
        // A driver that manages references itself: the engine keeps no list.
        EXPECT_EQ(c.minor >= 300, e->RefFrames().empty());
    }
}
