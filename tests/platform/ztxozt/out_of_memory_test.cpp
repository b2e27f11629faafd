// The driver stand-in when memory runs out: each entry point, with any one of its allocations
// failing, answers ZTXOZT_STATUS_OUT_OF_MEMORY or succeeds, and what it held stays consistent: no
// service, encoder or keep-alive left behind, no coded output lost, no texture released twice.
#include "platform/allocationsweep.h"
#include "ztxozt_fixture.h"

namespace {

using platform_test::ExpectEachAllocationFailureAnswered;
using platform_test::RunWithNthAllocationFailing;

constexpr OZT_STATUS kOutOfMemory = ZTXOZT_STATUS_OUT_OF_MEMORY;

OZT_PICTURE Picture() {
    auto picture = Rec<OZT_PICTURE>();
    picture.PictureStructure = 1;
    return picture;
}

class ZtxoztOutOfMemoryTest : public ZtxoztTest {
protected:
    void SetUp() override {
        ZtxoztTest::SetUp();
        overReleases_ = D3D11StandinGetOverReleaseCount();
    }
    void TearDown() override {
        ZtxoztTest::TearDown();
        EXPECT_EQ(overReleases_, D3D11StandinGetOverReleaseCount()) << "a texture released twice";
    }

    UINT overReleases_ = 0;
};

TEST_F(ZtxoztOutOfMemoryTest, ServicesAndEncodersAreMadeWholeOrNotAtAll) {
    auto request = Rec<OZT_CREATE_SERVICE_REQUEST>();
    request.DeviceType = OZT_DEVICE_DX11;
    request.Device = device_;
    auto response = Rec<OZT_CREATE_SERVICE_RESPONSE>();
    ExpectEachAllocationFailureAnswered(
        OZT_STATUS_OK, kOutOfMemory,
        [&] {
            response.Service = nullptr;
            OZT_VERSION client{12, 0, OZT_INTERFACE_VERSION}, driver{12, 0, 0};
            return ztxozt_ordinal_6958(&request, &client, &response, &driver);
        },
        [&](OZT_STATUS status) {
            if (status == OZT_STATUS_OK) ReleaseService(response.Service);
            EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_SERVICES));
        });

    service_ = CreateService();
    auto avc = Rec<OZT_CREATE_AVC>();
    avc.Width = 72, avc.Height = 40, avc.Profile = 77, avc.Level = 41, avc.FrameRateNum = 25, avc.FrameRateDen = 1;
    auto create = Rec<OZT_LIST_REQUEST>();
    create.Value = OZT_MODE_AVC;
    create.Records = &avc;
    auto created = Rec<OZT_CREATE_ENCODER_RESPONSE>();
    ExpectEachAllocationFailureAnswered(
        OZT_STATUS_OK, kOutOfMemory, [&] { return ztxozt_ordinal_6953(service_, &create, &created); },
        [&](OZT_STATUS status) {
            if (status == OZT_STATUS_OK) DestroyEncoder(service_, created.Encoder);
            EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_ENCODERS));
        });
}

// Pictures held for B coding, anchors that release them and IDR pictures that flush them: a failed
// allocation anywhere gives each picture's keep-alive back exactly once.
TEST_F(ZtxoztOutOfMemoryTest, EncodingKeepsEveryKeepAliveOnce) {
    Open();
    OZT_CONFIG_PICTURE_CONTROL pc = ReadPictureControl();
    pc.NumBPictures = 2;
    ASSERT_EQ(OZT_STATUS_OK, SendPictureControl(pc));
    ID3D11Texture2D* texture = MakeTexture(72, 40, 4);
    ExpectEachAllocationFailureAnswered(
        OZT_STATUS_OK, kOutOfMemory,
        [&] {
            OZT_STATUS status = OZT_STATUS_OK;
            for (uint32_t slice = 0; slice < 4 && status == OZT_STATUS_OK; ++slice) {
                status = Encode(texture, slice, Picture());
            }
            return status;
        },
        [&](OZT_STATUS) {
            ASSERT_EQ(OZT_STATUS_OK, EndOfStream());
            QueryAll();
            EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_KEEP_ALIVES));
            EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_UNRECLAIMED));
        });
}

// A query that fails for want of memory leaves its output ready for the next one.
TEST_F(ZtxoztOutOfMemoryTest, RefusedQueryLosesNoOutput) {
    Open();
    ID3D11Texture2D* texture = MakeTexture(72, 40);
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture, 0, Picture()));
    auto entry = Rec<OZT_OUTPUT>();
    auto request = Rec<OZT_VALUE_REQUEST>();
    request.Value = 1;
    auto response = Rec<OZT_LIST_RESPONSE>();
    response.Array = &entry;
    ExpectEachAllocationFailureAnswered(
        OZT_STATUS_OK, kOutOfMemory,
        [&] {
            response.Count = 0;
            return ztxozt_ordinal_6943(encoder_, &request, &response);
        },
        [&](OZT_STATUS status) {
            ASSERT_EQ(1u, ztxozt_test_count(ZTXOZT_COUNT_UNRECLAIMED)) << "the output is ready or handed out";
            if (status != OZT_STATUS_OK) return;
            ASSERT_EQ(1u, response.Count);
            auto reclaim = Rec<OZT_VALUE_REQUEST>();
            reclaim.Value = entry.BufferId;
            auto reclaimed = Rec<OZT_EMPTY_RESPONSE>();
            ASSERT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6942(encoder_, &reclaim, &reclaimed));
            ASSERT_EQ(OZT_STATUS_OK, Encode(texture, 0, Picture()));
        });
    QueryAll();
}

// A picture whose coding fails for want of memory leaves no trace: submitted again, it and the
// pictures after it come out exactly as in a run in which nothing failed. The failing picture is an
// IDR picture by the IDR period, alone or after held pictures that it closes: a failed IDR leaves
// the next picture the IDR, with the same picture order and buffer id.
class ZtxoztFailedPictureTest : public ZtxoztOutOfMemoryTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    static constexpr uint32_t kPictures = 6;
    static constexpr uint32_t kFailing = 3;  // the IDR picture of a period of 3

    // Opens an encoder, codes the pictures with the Nth allocation failing while the failing one
    // is submitted (submitted again when refused), ends the stream and takes every output.
    std::vector<CodedOutput> Run(int64_t n, bool* pFailed) {
        Open();
        OZT_CONFIG_PICTURE_CONTROL pc = ReadPictureControl();
        pc.IdrPeriod = 3;
        pc.NumBPictures = GetParam();
        EXPECT_EQ(OZT_STATUS_OK, SendPictureControl(pc));
        for (uint32_t i = 0; i < kPictures; ++i) {
            OZT_STATUS status = OZT_STATUS_OK;
            if (i == kFailing) {
                *pFailed = RunWithNthAllocationFailing(n, [&] { status = Encode(texture_, i, Picture()); });
                EXPECT_TRUE(status == OZT_STATUS_OK || status == kOutOfMemory) << status;
            }
            if (i != kFailing || status != OZT_STATUS_OK) {
                EXPECT_EQ(OZT_STATUS_OK, Encode(texture_, i, Picture()));
            }
        }
        EXPECT_EQ(OZT_STATUS_OK, EndOfStream());
        std::vector<CodedOutput> outputs = QueryAll();
        Close();
        EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_KEEP_ALIVES));
        return outputs;
    }

    void SetUp() override {
        ZtxoztOutOfMemoryTest::SetUp();
        texture_ = MakeTexture(72, 40, kPictures);
        std::vector<uint8_t> nv12(72 * 40 * 3 / 2);
        for (uint32_t i = 0; i < kPictures; ++i) {
            for (size_t k = 0; k < nv12.size(); ++k) nv12[k] = static_cast<uint8_t>(k * 7 + i * 31);
            Upload(texture_, i, nv12.data(), 72, 40);
        }
    }

    ID3D11Texture2D* texture_ = nullptr;
};

TEST_P(ZtxoztFailedPictureTest, LeavesNoTrace) {
    bool failed = false;
    const std::vector<CodedOutput> reference = Run(0, &failed);
    ASSERT_EQ(kPictures, reference.size());
    ASSERT_EQ(static_cast<uint32_t>(OZT_OUTPUT_TYPE_IDR), reference[kFailing].info.PictureType);
    for (int64_t n = 1; n <= platform_test::kMaxSweptAllocations; ++n) {
        const std::vector<CodedOutput> outputs = Run(n, &failed);
        ASSERT_EQ(reference.size(), outputs.size()) << "allocation " << n;
        for (size_t i = 0; i < outputs.size(); ++i) {
            EXPECT_EQ(reference[i].id, outputs[i].id) << "allocation " << n << ", output " << i;
            EXPECT_EQ(reference[i].info.PictureType, outputs[i].info.PictureType)
                << "allocation " << n << ", output " << i;
            EXPECT_TRUE(reference[i].bytes == outputs[i].bytes) << "allocation " << n << ", output " << i;
        }
        if (!failed || HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(HeldPictures, ZtxoztFailedPictureTest, ::testing::Values(0u, 2u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 0 ? std::string("None") : std::string("Two");
                         });

}  // namespace
