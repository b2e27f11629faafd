// Encoder behaviour through the entry points: the queue, output latency and scripting,
// injected failures, held pictures and the end of the stream, picture types, long-term
// reference echo, keep-alives and clean-up.
#include "ztxozt_fixture.h"

namespace {

// Every submitted frame starts from this record with PictureStructure 1; tests change single
// fields on a copy.
OZT_PICTURE Picture() {
    auto picture = Rec<OZT_PICTURE>();
    picture.PictureStructure = 1;
    return picture;
}

// Keeps query order, so expectations compare both which outputs came back and in what order.
std::vector<uint32_t> Ids(const std::vector<CodedOutput>& outputs) {
    std::vector<uint32_t> ids;
    for (const CodedOutput& out : outputs) ids.push_back(out.id);
    return ids;
}

std::vector<uint32_t> Types(const std::vector<CodedOutput>& outputs) {
    std::vector<uint32_t> types;
    for (const CodedOutput& out : outputs) types.push_back(out.info.PictureType);
    return types;
}

// Each test starts with an open encoder and a 72x40 texture of 4 array slices. The second Encode
// argument picks the slice, so 0 to 3 are valid and 4 is refused.
class EncodeTest : public ZtxoztTest {
protected:
    void SetUp() override {
        ZtxoztTest::SetUp();
        Open();
        texture_ = MakeTexture(72, 40, 4);
    }

    // Read-modify-write keeps every other picture-control field as the encoder has it. An ASSERT
    // here only returns from the helper, so a failed send does not stop the calling test.
    void SetPictureControl(uint32_t bPictures, uint32_t idrPeriod) {
        OZT_CONFIG_PICTURE_CONTROL pc = ReadPictureControl();
        pc.NumBPictures = bPictures;
        pc.IdrPeriod = idrPeriod;
        ASSERT_EQ(OZT_STATUS_OK, SendPictureControl(pc));
    }

    ID3D11Texture2D* texture_ = nullptr;
};

TEST_F(EncodeTest, QueueFullUntilAnOutputIsHandedOut) {
    ztxozt_test_set_queue_size(3);
    uint32_t id = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, i, Picture(), &id));
        // Ids start at 1 and rise by one for each accepted picture.
        EXPECT_EQ(i + 1, id);
    }
    // The refused fourth picture takes no keep-alive.
    EXPECT_EQ(OZT_STATUS_QUEUE_FULL, Encode(texture_, 3, Picture()));
    EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_KEEP_ALIVES));
    CodedOutput out;
    ASSERT_TRUE(Query(&out, false));
    // A handed-out output no longer takes room, reclaimed or not.
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 3, Picture(), &id));
    EXPECT_EQ(4u, id);
    // Four unreclaimed outputs: the handed-out output 1 plus outputs 2, 3 and 4, still queued.
    EXPECT_EQ(4u, ztxozt_test_count(ZTXOZT_COUNT_UNRECLAIMED));
    auto request = Rec<OZT_VALUE_REQUEST>();
    request.Value = out.id;
    auto response = Rec<OZT_EMPTY_RESPONSE>();
    // Ordinal 6942 takes back output 1 by its id; QueryAll then finds the three queued outputs.
    EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6942(encoder_, &request, &response));
    EXPECT_EQ(3u, QueryAll().size());
}

// Held pictures count against the queue, and leave room for the anchor that releases them.
TEST_F(EncodeTest, HeldPicturesLeaveRoomForTheirAnchor) {
    ztxozt_test_set_queue_size(3);
    SetPictureControl(5, 0);
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, i, Picture()));  // IDR, 2 held
    // Output 1 and the two held pictures fill all three places, so the fourth is refused even
    // though only one output exists.
    EXPECT_EQ(OZT_STATUS_QUEUE_FULL, Encode(texture_, 3, Picture()));
    // Taking output 1 frees the place the anchor needs.
    EXPECT_EQ((std::vector<uint32_t>{1}), Ids(QueryAll()));
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 3, Picture()));  // the anchor
    EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_KEEP_ALIVES));
    // The anchor 4 is coded first, then the held pictures 2 and 3 it releases, and no keep-alive
    // remains.
    EXPECT_EQ((std::vector<uint32_t>{4, 2, 3}), Ids(QueryAll()));
}

TEST_F(EncodeTest, OutputsWaitTheirLatency) {
    ztxozt_test_set_output_latency(2);
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 0, Picture()));
    CodedOutput out;
    // No further encode happens in between, so the two empty answers come from the latency of 2
    // alone.
    EXPECT_FALSE(Query(&out));
    EXPECT_FALSE(Query(&out));
    ASSERT_TRUE(Query(&out));
    EXPECT_EQ(1u, out.id);
}

TEST_F(EncodeTest, ScriptedOrderAndInformation) {
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, i, Picture()));
    const uint32_t order[] = {3, 5, 1};
    // The script names output 5 before any picture 5 exists, and output 2 not at all.
    ztxozt_test_set_output_order(order, 3);
    ztxozt_test_set_output_info(3, OZT_OUTPUT_TYPE_P, 7, 0xFFFFFFFFu);
    CodedOutput out;
    ASSERT_TRUE(Query(&out));
    EXPECT_EQ(3u, out.id);
    EXPECT_EQ(OZT_OUTPUT_TYPE_P, out.info.PictureType);
    EXPECT_EQ(7u, out.info.MarkedLtrIndex);
    EXPECT_EQ(0xFFFFFFFFu, out.info.UsedLtrBitfield);
    // Output 1 is ready, but the script blocks everything behind the uncoded 5.
    EXPECT_FALSE(Query(&out));  // 5 is not coded yet
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 3, Picture()));
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 0, Picture()));
    // Once the script is used up, the unscripted outputs 2 and 4 follow in id order.
    EXPECT_EQ((std::vector<uint32_t>{5, 1, 2, 4}), Ids(QueryAll()));
}

TEST_F(EncodeTest, InjectedFailuresAnswerAndTakeNothing) {
    // With these counts the first Encode passes, the second answers the injected status, and the
    // third passes again.
    ASSERT_TRUE(ztxozt_test_inject_failure(6945, 0x80001234u, 1, 1));
    // An ordinal with no entry point is refused.
    EXPECT_FALSE(ztxozt_test_inject_failure(1234, 0x80001234u, 0, 0));
    // Clearing here leaves just the three encodes below in the log for 6945.
    ztxozt_test_clear_log();
    uint32_t id = 0;
    EXPECT_EQ(OZT_STATUS_OK, Encode(texture_, 0, Picture(), &id));
    EXPECT_EQ(0x80001234u, Encode(texture_, 1, Picture()));
    EXPECT_EQ(OZT_STATUS_OK, Encode(texture_, 2, Picture(), &id));
    EXPECT_EQ(2u, id);  // the refused picture took no id
    const std::vector<ZTXOZT_LOG_ENTRY> log = ZtxoztLog(6945);
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(0x80001234u, log[1].Status);
    EXPECT_EQ(OZT_STATUS_OK, log[2].Status);

    // Every later call when the count is 0; status 0 clears.
    ASSERT_TRUE(ztxozt_test_inject_failure(6943, ZTXOZT_STATUS_INVALID_STATE, 0, 0));
    auto entry = Rec<OZT_OUTPUT>();
    auto request = Rec<OZT_VALUE_REQUEST>();
    request.Value = 1;
    auto response = Rec<OZT_LIST_RESPONSE>();
    response.Array = &entry;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ZTXOZT_STATUS_INVALID_STATE, ztxozt_ordinal_6943(encoder_, &request, &response));
    ASSERT_TRUE(ztxozt_test_inject_failure(6943, OZT_STATUS_OK, 0, 0));
    // The three refused queries took nothing, so outputs 1 and 2 are both still there.
    EXPECT_EQ(2u, QueryAll().size());
}

// Held pictures follow the next anchor as pictures nothing refers to; the end of the stream
// codes what is held, ends the sequence in the last output and makes the next picture IDR.
TEST_F(EncodeTest, EndOfStreamFlushesHeldPictures) {
    SetPictureControl(2, 0);
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, i, Picture()));
    // Picture 1 is coded at once; pictures 2 and 3 are held, each keeping its texture alive.
    EXPECT_EQ(2u, ztxozt_test_count(ZTXOZT_COUNT_KEEP_ALIVES));
    ASSERT_EQ(1u, QueryAll().size());
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 3, Picture()));
    std::vector<CodedOutput> outputs = QueryAll();
    EXPECT_EQ((std::vector<uint32_t>{4, 2, 3}), Ids(outputs));
    EXPECT_EQ((std::vector<uint32_t>{OZT_OUTPUT_TYPE_I, OZT_OUTPUT_TYPE_B, OZT_OUTPUT_TYPE_B}), Types(outputs));

    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 0, Picture()));
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 1, Picture()));
    // Pictures 5 and 6 are held with no anchor after them, so nothing is ready.
    EXPECT_TRUE(QueryAll().empty());
    ASSERT_EQ(OZT_STATUS_OK, EndOfStream());
    EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_KEEP_ALIVES));
    outputs = QueryAll();
    ASSERT_EQ((std::vector<uint32_t>{5, 6}), Ids(outputs));
    // Two 4-byte start codes with NAL types 10 (end of sequence) and 11 (end of stream) in H.264
    // numbering; these ten bytes must end output 6.
    const std::vector<uint8_t> endings = {0, 0, 0, 1, 0x0A, 0, 0, 0, 1, 0x0B};
    const std::vector<uint8_t>& last = outputs.back().bytes;
    ASSERT_GE(last.size(), endings.size());
    EXPECT_TRUE(std::equal(endings.begin(), endings.end(), last.end() - endings.size()));

    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 2, Picture()));
    outputs = QueryAll();
    ASSERT_EQ(1u, outputs.size());
    EXPECT_EQ(OZT_OUTPUT_TYPE_IDR, outputs[0].info.PictureType);
    // An end of stream with nothing held adds no output.
    ASSERT_EQ(OZT_STATUS_OK, EndOfStream());
    EXPECT_TRUE(QueryAll().empty());
}

TEST_F(EncodeTest, IdrPeriodAndForcedIdrClosePendingPictures) {
    SetPictureControl(2, 3);
    auto idr = Picture();
    idr.ForcedPictureType = OZT_PICTURE_TYPE_IDR;
    const OZT_PICTURE pictures[] = {Picture(), Picture(), Picture(), Picture(), Picture(), idr};
    // Six pictures on four slices, so i % 4 reuses slices 0 and 1.
    for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, i % 4, pictures[i]));
    const std::vector<CodedOutput> outputs = QueryAll();
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6}), Ids(outputs));
    // Pictures 4 and 6 get the same type as the first picture. Unlike the anchor ordering above,
    // the held pictures before each come out ahead of it: 2 and 3 before 4, and 5 before 6.
    EXPECT_EQ((std::vector<uint32_t>{0, 3, 3, 0, 3, 0}), Types(outputs));
}

TEST_F(EncodeTest, LongTermRequestsEchoed) {
    auto marked = Picture();
    marked.Flags = OZT_PICTURE_FLAG_LTR_CONTROL;
    marked.MarkLtr = 1;
    marked.MarkLtrIndex = 2;
    marked.ForceLtrGiven = 1;
    marked.ForceLtrBitfield = 5;
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 0, marked));
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 1, Picture()));
    const std::vector<CodedOutput> outputs = QueryAll();
    ASSERT_EQ(2u, outputs.size());
    EXPECT_EQ(2u, outputs[0].info.MarkedLtrIndex);
    EXPECT_EQ(5u, outputs[0].info.UsedLtrBitfield);
    // A picture without LTR control reports index 0xFFFFFFFF and an empty bitfield.
    EXPECT_EQ(0xFFFFFFFFu, outputs[1].info.MarkedLtrIndex);
    EXPECT_EQ(0u, outputs[1].info.UsedLtrBitfield);
}

TEST_F(EncodeTest, ReclaimRefusesUnknownIds) {
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 0, Picture()));
    auto request = Rec<OZT_VALUE_REQUEST>();
    auto response = Rec<OZT_EMPTY_RESPONSE>();
    request.Value = 1;
    // Output 1 exists but has not been handed out, so it cannot be reclaimed yet.
    EXPECT_EQ(ZTXOZT_STATUS_UNKNOWN_BUFFER_ID, ztxozt_ordinal_6942(encoder_, &request, &response));  // not out yet
    CodedOutput out;
    ASSERT_TRUE(Query(&out));
    // Query without false reclaims the output itself, so this second reclaim of id 1 is refused.
    EXPECT_EQ(ZTXOZT_STATUS_UNKNOWN_BUFFER_ID, ztxozt_ordinal_6942(encoder_, &request, &response));  // twice
    request.Value = 0;
    // Id 0 is never issued, since ids start at 1.
    EXPECT_EQ(ZTXOZT_STATUS_UNKNOWN_BUFFER_ID, ztxozt_ordinal_6942(encoder_, &request, &response));
}

TEST_F(EncodeTest, SurfacesAndStatesRefused) {
    ID3D11Texture2D* small = MakeTexture(64, 32);
    // A 64x32 texture is smaller than the 72x40 pictures the encoder was opened for.
    EXPECT_EQ(ZTXOZT_STATUS_INVALID_SURFACE, Encode(small, 0, Picture()));
    EXPECT_EQ(ZTXOZT_STATUS_INVALID_SURFACE, Encode(texture_, 4, Picture()));  // no such array slice
    EXPECT_EQ(ZTXOZT_STATUS_INVALID_SURFACE, Encode(nullptr, 0, Picture()));
    auto request = Rec<OZT_VALUE_REQUEST>();
    request.Value = OZT_ENCODER_STATE_STOPPED;
    auto response = Rec<OZT_EMPTY_RESPONSE>();
    ASSERT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6951(encoder_, &request, &response));
    EXPECT_EQ(ZTXOZT_STATUS_INVALID_STATE, Encode(texture_, 0, Picture()));
    // None of the refused pictures, surface or state, kept a texture alive.
    EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_KEEP_ALIVES));
}

// A texture released by the application while its picture waits stays alive until coded,
// and the read is counted.
TEST_F(EncodeTest, KeepAliveHoldsReleasedTextures) {
    // One B picture means the second picture is held until the third arrives as its anchor.
    SetPictureControl(1, 0);
    ID3D11Texture2D* own = MakeTexture(72, 40);
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 0, Picture()));
    ASSERT_EQ(OZT_STATUS_OK, Encode(own, 0, Picture()));  // held
    // Takes own out of textures_, because the test releases it itself below.
    textures_.pop_back();
    const uint32_t live = D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D);
    own->Release();
    // The live count is unchanged because the encoder's keep-alive still holds the texture.
    EXPECT_EQ(live, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 1, Picture()));
    EXPECT_EQ(1u, ztxozt_test_count(ZTXOZT_COUNT_ORPHAN_READS));
    // Coding the held picture read the released texture, counted as an orphan read, and then let
    // it go.
    EXPECT_EQ(live - 1, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
    // Outputs: the first picture, the anchor and the held picture.
    EXPECT_EQ(3u, QueryAll().size());
}

// Destroying an encoder, or releasing its service, frees held pictures and every output.
TEST_F(EncodeTest, DestroyAndReleaseLeaveNothing) {
    SetPictureControl(2, 0);
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, i, Picture()));
    CodedOutput out;
    ASSERT_TRUE(Query(&out, false));
    EXPECT_EQ(1u, ztxozt_test_count(ZTXOZT_COUNT_UNRECLAIMED));
    // Output 1 is handed out but not reclaimed, and pictures 2 and 3 are held.
    EXPECT_EQ(2u, ztxozt_test_count(ZTXOZT_COUNT_KEEP_ALIVES));
    OZT_HANDLE second = CreateEncoder(service_, EncoderSetup());
    EXPECT_EQ(2u, ztxozt_test_count(ZTXOZT_COUNT_ENCODERS));
    DestroyEncoder(service_, encoder_);
    encoder_ = nullptr;
    // Destroying the first encoder dropped its handed-out output and both held pictures.
    EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_UNRECLAIMED));
    EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_KEEP_ALIVES));
    ReleaseService(service_);  // takes the second encoder with it
    service_ = nullptr;
    EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_ENCODERS));
    auto request = Rec<OZT_VALUE_REQUEST>();
    request.Value = 1;
    auto response = Rec<OZT_EMPTY_RESPONSE>();
    // The second encoder's handle no longer resolves once its service is gone.
    EXPECT_EQ(ZTXOZT_STATUS_UNKNOWN_HANDLE, ztxozt_ordinal_6951(second, &request, &response));
}

// The call log keeps its first 65,536 calls and no more; the driver goes on working, and a
// cleared log records again.
TEST_F(EncodeTest, CallLogStaysBounded) {
    constexpr uint32_t kLogLimit = 65536;
    auto request = Rec<OZT_VALUE_REQUEST>();
    request.Value = OZT_ENCODER_STATE_RUNNING;
    auto response = Rec<OZT_EMPTY_RESPONSE>();
    ztxozt_test_clear_log();
    for (uint32_t i = 0; i < kLogLimit + 100; ++i) {
        // Setting the running state adds one log entry per call without changing anything else.
        ASSERT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6951(encoder_, &request, &response));
    }
    EXPECT_EQ(kLogLimit, ztxozt_test_log_size());
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture_, 0, Picture()));
    EXPECT_EQ(1u, QueryAll().size());
    // The encode and queries still work, and they add nothing to the full log.
    EXPECT_EQ(kLogLimit, ztxozt_test_log_size());
    ztxozt_test_clear_log();
    ASSERT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6951(encoder_, &request, &response));
    EXPECT_EQ(1u, ztxozt_test_log_size());
}

}  // namespace
