// The driver client over the driver stand-in, loaded by name beside the core library: refused
// calls never reach it, accepted ones reach it once and answer its status unchanged.
#include <d3d11.h>
#include <gtest/gtest.h>

#include "oztclientprivate.h"
#include "standincontrols.h"
#include "vxr/context.h"
#include "wrappercases.h"

using vxr::test::DriverStandin;

namespace {

using namespace vxr::test;

class OztClientOverStandin : public ::testing::TestWithParam<Wrapper> {
protected:
    void SetUp() override {
        ozt_set_loader(nullptr);  // the core's loader
        DriverStandin::Reset();
        ASSERT_EQ(VXR_OK, VXRCreateContext(&m_context));
        ASSERT_EQ(VXR_OK, m_context->InitDX11(nullptr, vxr::VXR_DX11_0));
        _OZT_CREATE_SERVICE_REQUEST q = {sizeof(q), 0, OZT_DEVICE_DX11, m_context->GetDX11(vxr::VXR_DX11_0), 0};
        _OZT_CREATE_SERVICE_RESPONSE r = {sizeof(r), 0, nullptr, 0};
        ASSERT_EQ(OZT_STATUS_OK, ozt_create_service(&q, &r));
        m_service = r.service;
        // The second reset clears whatever context and service creation logged, so each test sees
        // only the call it makes itself.
        DriverStandin::Reset();
    }
    void TearDown() override {
        if (m_service != nullptr) {
            _OZT_HANDLE_REQUEST q = {sizeof(q), 0, m_service, 0};
            _OZT_RESPONSE r = {sizeof(r), 0};
            EXPECT_EQ(OZT_STATUS_OK, ozt_release_service(&q, &r));
        }
        if (m_context != nullptr) {
            m_context->Terminate();
            m_context->Release();
        }
        EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), DriverStandin::LiveCounts());
        DriverStandin::Reset();
    }

    vxr::VXRContext* m_context = nullptr;
    OZT_HANDLE m_service = nullptr;
};

TEST_P(OztClientOverStandin, RefusedCallsNeverReachTheDriver) {
    Nested nested;
    for (Mutation m : {kNullRequest, kNullResponse, kRequestSize, kResponseSize}) {
        EXPECT_NE(OZT_STATUS_OK, GetParam().run(nested, m)) << m;
    }
    EXPECT_TRUE(DriverStandin::LoggedOrdinals().empty());
}

TEST_P(OztClientOverStandin, AcceptedCallsAnswerTheDriversStatus) {
    Nested nested;
    const OZT_STATUS status = GetParam().run(nested, kValid);  // an unknown handle, mostly
    // Exactly one call was logged, and it carries this wrapper's ordinal.
    ASSERT_EQ((std::vector<uint32_t>{static_cast<uint32_t>(GetParam().ordinal)}), DriverStandin::LoggedOrdinals());
    EXPECT_EQ(DriverStandin::LoggedStatuses(), std::vector<uint32_t>{status});
}

INSTANTIATE_TEST_SUITE_P(All, OztClientOverStandin, ::testing::ValuesIn(Wrappers()),
                         [](const ::testing::TestParamInfo<Wrapper>& info) { return info.param.name; });

}  // namespace
