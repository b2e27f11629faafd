#include "ztxozt_fixture.h"

#include "support/d3d11texture.h"

void ZtxoztTest::SetUp() {
    // Both resets come before the baseline is read, so the baseline starts from the reset state.
    D3D11StandinReset();
    ztxozt_test_reset();
    // Read before the device is created, so the device counts against the baseline and TearDown
    // must release it.
    liveBefore_ = D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL);
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    // On failure ASSERT_EQ only returns from SetUp, and device_ stays null, which TearDown checks
    // before releasing it.
    ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                      &device_, nullptr, nullptr));
}

void ZtxoztTest::TearDown() {
    // Close runs first so the encoder and service go away while the textures and device they were
    // given are still alive.
    Close();
    for (ID3D11Texture2D* texture : textures_) texture->Release();
    textures_.clear();
    if (device_ != nullptr) device_->Release();
    // Runs after everything is released, so any service, encoder, unreclaimed output or keep-alive
    // still counted fails the test.
    for (const ZTXOZT_COUNT kind :
         {ZTXOZT_COUNT_SERVICES, ZTXOZT_COUNT_ENCODERS, ZTXOZT_COUNT_UNRECLAIMED, ZTXOZT_COUNT_KEEP_ALIVES}) {
        EXPECT_EQ(0u, ztxozt_test_count(kind)) << "count " << kind;
    }
    // The count matches only if every texture, the device and anything the driver made were
    // released.
    EXPECT_EQ(liveBefore_, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL)) << "Direct3D objects left";
    ztxozt_test_reset();
}

OZT_HANDLE ZtxoztTest::CreateService() {
    auto request = Rec<OZT_CREATE_SERVICE_REQUEST>();
    request.DeviceType = OZT_DEVICE_DX11;
    request.Device = device_;
    auto response = Rec<OZT_CREATE_SERVICE_RESPONSE>();
    OZT_VERSION client{12, 0, OZT_INTERFACE_VERSION}, driver{12, 0, 0};
    EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6958(&request, &client, &response, &driver));
    // Rec zeroes the response, so if the call fails the caller gets whatever Service holds, which
    // is null unless the call set it.
    return response.Service;
}

void ZtxoztTest::ReleaseService(OZT_HANDLE service) {
    auto request = Rec<OZT_HANDLE_REQUEST>();
    request.Handle = service;
    auto response = Rec<OZT_EMPTY_RESPONSE>();
    EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6957(&request, &response));
}

OZT_HANDLE ZtxoztTest::CreateEncoder(OZT_HANDLE service, const EncoderSetup& s) {
    auto avc = Rec<OZT_CREATE_AVC>();
    auto svc = Rec<OZT_CREATE_SVC>();
    // avc and svc are declared outside the branch so that the pointer stored in Records stays
    // valid through the call.
    auto request = Rec<OZT_LIST_REQUEST>();
    request.Value = s.mode;
    if (s.mode == OZT_MODE_AVC) {
        avc.Width = s.width, avc.Height = s.height, avc.Profile = s.profile, avc.Level = s.level;
        // The frame rate is fixed at 25/1 for every encoder.
        avc.ScanType = s.scanType, avc.FrameRateNum = 25, avc.FrameRateDen = 1;
        request.Records = &avc;
    } else {
        svc.Width = s.width, svc.Height = s.height, svc.Profile = s.profile, svc.Level = s.level;
        svc.ScanType = s.scanType, svc.FrameRateNum = 25, svc.FrameRateDen = 1;
        request.Records = &svc;
    }
    auto response = Rec<OZT_CREATE_ENCODER_RESPONSE>();
    EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6953(service, &request, &response));
    // As in CreateService, a failed call yields the zeroed Encoder unless the call set it.
    return response.Encoder;
}

void ZtxoztTest::DestroyEncoder(OZT_HANDLE service, OZT_HANDLE encoder) {
    auto request = Rec<OZT_HANDLE_REQUEST>();
    request.Handle = encoder;
    auto response = Rec<OZT_EMPTY_RESPONSE>();
    EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6952(service, &request, &response));
}

void ZtxoztTest::Open(const EncoderSetup& setup) {
    service_ = CreateService();
    encoder_ = CreateEncoder(service_, setup);
    auto request = Rec<OZT_VALUE_REQUEST>();
    request.Value = OZT_ENCODER_STATE_RUNNING;
    auto response = Rec<OZT_EMPTY_RESPONSE>();
    EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6951(encoder_, &request, &response));
}

void ZtxoztTest::Close() {
    // Each handle is skipped when null, so Close works after a partial Open. The encoder is
    // destroyed before its service.
    if (encoder_ != nullptr) DestroyEncoder(service_, encoder_);
    if (service_ != nullptr) ReleaseService(service_);
    // Clearing both handles makes a second Close, for example the one in TearDown, do nothing.
    encoder_ = nullptr;
    service_ = nullptr;
}

OZT_CONFIG_PICTURE_CONTROL ZtxoztTest::ReadPictureControl() {
    auto block = Rec<OZT_CONFIG_PICTURE_CONTROL>();
    auto request = Rec<OZT_SMALL_RECORD>();
    auto response = Rec<OZT_POINTER_RESPONSE>();
    // The call fills the local block through this pointer, and the block is returned by value.
    response.Record = &block;
    EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6950(encoder_, &request, &response));
    return block;
}

OZT_STATUS ZtxoztTest::SendPictureControl(const OZT_CONFIG_PICTURE_CONTROL& pc) {
    OZT_CONFIG_PICTURE_CONTROL copy = pc;
    // entry points at a local copy of pc, and request.Value 1 is the number of entries in Records.
    OZT_CONFIG entry{OZT_BLOCK_PICTURE_CONTROL, 0, &copy};
    auto request = Rec<OZT_LIST_REQUEST>();
    request.Value = 1;
    request.Records = &entry;
    auto response = Rec<OZT_EMPTY_RESPONSE>();
    // The status is returned unchecked so tests can expect a rejection.
    return ztxozt_ordinal_6946(encoder_, &request, &response);
}

ID3D11Texture2D* ZtxoztTest::MakeTexture(uint32_t width, uint32_t height, uint32_t slices) {
    ID3D11Texture2D* texture = vxr::test::MakeNativeTexture(device_, width, height, DXGI_FORMAT_NV12, slices,
                                                            D3D11_USAGE_DEFAULT, 0, D3D11_BIND_SHADER_RESOURCE);
    // Only textures that were created are kept, and TearDown releases each one once.
    if (texture != nullptr) textures_.push_back(texture);
    return texture;
}

void ZtxoztTest::Upload(ID3D11Texture2D* texture, uint32_t slice, const uint8_t* nv12, uint32_t width,
                        uint32_t height) {
    ID3D11StandinTextureMemory* memory = nullptr;
    ASSERT_EQ(S_OK, texture->QueryInterface(IID_ID3D11StandinTextureMemory, reinterpret_cast<void**>(&memory)));
    D3D11_STANDIN_SUBRESOURCE_MEMORY m{};
    ASSERT_EQ(S_OK, memory->GetSubresourceMemory(slice, &m));
    uint8_t* base = static_cast<uint8_t*>(m.pData);
    for (uint32_t row = 0; row < height; ++row) {
        // Rows are copied one at a time because RowPitch can be wider than width. For 72x40, 40
        // luma rows of 72 bytes go to PlaneOffset[0] + row * RowPitch.
        std::memcpy(base + m.PlaneOffset[0] + static_cast<size_t>(row) * m.RowPitch, nv12 + row * width, width);
    }
    // Chroma starts after width * height luma bytes and has height / 2 rows of width bytes. For
    // 72x40 it starts at byte 2880 and has 20 rows.
    const uint8_t* chroma = nv12 + static_cast<size_t>(width) * height;
    for (uint32_t row = 0; row < height / 2; ++row) {
        std::memcpy(base + m.PlaneOffset[1] + static_cast<size_t>(row) * m.RowPitch, chroma + row * width, width);
    }
    memory->Release();
}

OZT_STATUS ZtxoztTest::Encode(ID3D11Texture2D* texture, uint32_t slice, const OZT_PICTURE& picture, uint32_t* id) {
    OZT_SURFACE_DX11 surface{texture, slice, 0};
    OZT_PICTURE copy = picture;
    // The surface item comes before the picture item, and request.Value 2 is the item count.
    OZT_ENCODE_ITEM items[2] = {{OZT_ITEM_SURFACE, 0, &surface}, {OZT_ITEM_PICTURE, 0, &copy}};
    auto request = Rec<OZT_LIST_REQUEST>();
    request.Value = 2;
    request.Records = items;
    auto response = Rec<OZT_ENCODE_RESPONSE>();
    const OZT_STATUS status = ztxozt_ordinal_6945(encoder_, &request, &response);
    // id is written even when the call fails, and then holds whatever BufferId has, zero unless
    // the call set it.
    if (id != nullptr) *id = response.BufferId;
    return status;
}

OZT_STATUS ZtxoztTest::EndOfStream(uint32_t flags) {
    auto picture = Rec<OZT_PICTURE>();
    picture.Flags = flags;
    picture.PictureStructure = 1;
    // Both fields follow the flag bits, so the default flags set both.
    picture.EndOfSequence = (flags & OZT_PICTURE_FLAG_END_OF_SEQUENCE) != 0;
    picture.EndOfStream = (flags & OZT_PICTURE_FLAG_END_OF_STREAM) != 0;
    // Only a picture item is sent, with no surface.
    OZT_ENCODE_ITEM item{OZT_ITEM_PICTURE, 0, &picture};
    auto request = Rec<OZT_LIST_REQUEST>();
    request.Value = 1;
    request.Records = &item;
    auto response = Rec<OZT_ENCODE_RESPONSE>();
    return ztxozt_ordinal_6945(encoder_, &request, &response);
}

bool ZtxoztTest::Query(CodedOutput* out, bool reclaim) {
    auto info = Rec<OZT_OUTPUT_INFO>();
    auto entry = Rec<OZT_OUTPUT>();
    entry.Flags = OZT_OUTPUT_FLAG_HAS_INFO;
    entry.Info = &info;
    auto request = Rec<OZT_VALUE_REQUEST>();
    request.Value = 1;
    auto response = Rec<OZT_LIST_RESPONSE>();
    // Capacity is one: request.Value 1 and a single entry whose Info pointer is set to receive the
    // info record.
    response.Array = &entry;
    EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6943(encoder_, &request, &response));
    // When Count is zero nothing is ready and out is left unchanged.
    if (response.Count == 0) return false;
    out->id = entry.BufferId;
    // The bytes are copied into out before the reclaim call.
    out->bytes.assign(entry.Bytes, entry.Bytes + entry.Length);
    out->info = info;
    if (reclaim) {
        auto reclaimRequest = Rec<OZT_VALUE_REQUEST>();
        // Reclaiming passes the BufferId of the entry just read.
        reclaimRequest.Value = entry.BufferId;
        auto reclaimResponse = Rec<OZT_EMPTY_RESPONSE>();
        EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6942(encoder_, &reclaimRequest, &reclaimResponse));
    }
    return true;
}

std::vector<CodedOutput> ZtxoztTest::QueryAll() {
    std::vector<CodedOutput> outputs;
    CodedOutput out;
    while (Query(&out)) outputs.push_back(out);
    return outputs;
}
