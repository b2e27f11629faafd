// Video decoding of the Direct3D 11 stand-in: creation rules, configuration listing,
// buffer and frame rules, the frame log, scripted results and the output stamp.
#include <dxva.h>

#include <cstring>
#include <string>

#include "d3d11_test_support.h"

namespace {

// Copies sizeof(D3D11_VIDEO_DECODER_CONFIG) bytes from the DXVA2 record, so the two records must
// match byte for byte; later checks compare them with memcmp.
D3D11_VIDEO_DECODER_CONFIG AsD3D11(const DXVA2_ConfigPictureDecode& c) {
    D3D11_VIDEO_DECODER_CONFIG config;
    std::memcpy(&config, &c, sizeof(config));
    return config;
}

// Returns the default record of the profile. If no record matches, it adds a non-fatal failure and
// returns a zero-filled config, so the test goes on and its later checks fail with it.
D3D11_VIDEO_DECODER_CONFIG RecordOf(const GUID& profile) {
    for (const auto& p : dxva_standin::DefaultProfiles()) {
        if (p.Profile == profile) return AsD3D11(p.Config);
    }
    ADD_FAILURE() << "no default record";
    return {};
}

D3D11_VIDEO_DECODER_DESC DecoderDesc(const GUID& profile, UINT width, UINT height,
                                     DXGI_FORMAT format = DXGI_FORMAT_NV12) {
    D3D11_VIDEO_DECODER_DESC d{};
    d.Guid = profile;
    d.SampleWidth = width;
    d.SampleHeight = height;
    d.OutputFormat = format;
    return d;
}

D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC ViewDesc(const GUID& profile, UINT slice = 0) {
    D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC d{};
    d.DecodeProfile = profile;
    d.ViewDimension = D3D11_VDOV_DIMENSION_TEXTURE2D;
    d.Texture2D.ArraySlice = slice;
    return d;
}

D3D11_VIDEO_DECODER_BUFFER_DESC BufferDesc(D3D11_VIDEO_DECODER_BUFFER_TYPE type, UINT offset, UINT size) {
    D3D11_VIDEO_DECODER_BUFFER_DESC d{};
    d.BufferType = type;
    d.DataOffset = offset;
    d.DataSize = size;
    return d;
}

// Reads the newest journal entry of the call. The "<no entry>" text keeps a missing entry apart
// from an entry whose reason is empty, which is what a successful call leaves.
std::string LastReason(D3D11_STANDIN_CALL call) {
    const auto entries = D3D11StandinJournal(call);
    return entries.empty() ? std::string("<no entry>") : std::string(entries.back().Reason);
}

class VideoTest : public D3D11Test {
protected:
    void SetUp() override {
        D3D11Test::SetUp();
        // Decoding is switched off before the device is made, so every frame in these tests writes
        // only the serial stamp instead of running the decoder.
        D3D11StandinSetDecoding(FALSE);  // the frame mechanics are checked through the stamp
        MakeDevice();
        // Both video interfaces are queried from the base fixture's device and immediate context;
        // a failed query stops SetUp before any test body runs.
        ASSERT_EQ(S_OK, device_->QueryInterface(video_.Put()));
        ASSERT_EQ(S_OK, context_->QueryInterface(videoContext_.Put()));
    }
    void TearDown() override {
        // The video interfaces are dropped before the base TearDown runs, so they are gone by the
        // time it does its own cleanup.
        videoContext_.Reset();
        video_.Reset();
        D3D11Test::TearDown();
    }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function; on
    // failure the returned holder is empty.
    Com<ID3D11VideoDecoder> MakeDecoder(const GUID& profile, UINT width, UINT height) {
        const D3D11_VIDEO_DECODER_DESC desc = DecoderDesc(profile, width, height);
        const D3D11_VIDEO_DECODER_CONFIG config = RecordOf(profile);
        Com<ID3D11VideoDecoder> decoder;
        EXPECT_EQ(S_OK, video_->CreateVideoDecoder(&desc, &config, decoder.Put()));
        return decoder;
    }
    Com<ID3D11Texture2D> MakeOutput(UINT width, UINT height, UINT slices = 1) {
        return MakeTexture(
            TexDesc(width, height, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_DECODER, 0, slices));
    }
    Com<ID3D11VideoDecoderOutputView> MakeView(ID3D11Texture2D* texture, const GUID& profile, UINT slice = 0) {
        const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC desc = ViewDesc(profile, slice);
        Com<ID3D11VideoDecoderOutputView> view;
        EXPECT_EQ(S_OK, video_->CreateVideoDecoderOutputView(texture, &desc, view.Put()));
        return view;
    }
    // Gets a buffer of the type, writes bytes at offset and gives it back.
    void Fill(ID3D11VideoDecoder* decoder, D3D11_VIDEO_DECODER_BUFFER_TYPE type, UINT offset,
              const std::vector<uint8_t>& bytes) {
        UINT size = 0;
        void* memory = nullptr;
        ASSERT_EQ(S_OK, videoContext_->GetDecoderBuffer(decoder, type, &size, &memory));
        // The bytes must fit inside the buffer from the offset onward, or the memcpy would write
        // past the memory the driver handed out.
        ASSERT_LE(offset + bytes.size(), size);
        std::memcpy(static_cast<uint8_t*>(memory) + offset, bytes.data(), bytes.size());
        // The buffer is released before any frame begins, because a buffer that is still held when
        // it is submitted is refused.
        ASSERT_EQ(S_OK, videoContext_->ReleaseDecoderBuffer(decoder, type));
    }

    Com<ID3D11VideoDevice> video_;
    Com<ID3D11VideoContext> videoContext_;
};

TEST_F(VideoTest, DecoderCreationRefusesWhatTheDriverDoesNotList) {
    D3D11_VIDEO_DECODER_CONFIG otherConfig = RecordOf(DXVA2_ModeH264_E);
    otherConfig.ConfigDecoderSpecific = 1;  // one byte differs
    const GUID unknown = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    struct Case {
        const char* name;
        D3D11_VIDEO_DECODER_DESC desc;
        D3D11_VIDEO_DECODER_CONFIG config;
        HRESULT expected;
        const char* reason;
    };
    const Case cases[] = {
        {"listed", DecoderDesc(DXVA2_ModeH264_E, 1920, 1088), RecordOf(DXVA2_ModeH264_E), S_OK, ""},
        {"largest size", DecoderDesc(DXVA2_ModeH264_E, 4096, 4096), RecordOf(DXVA2_ModeH264_E), S_OK, ""},
        {"unknown profile", DecoderDesc(unknown, 1920, 1088), RecordOf(DXVA2_ModeH264_E), E_INVALIDARG,
         "decoder profile not listed"},
        {"too wide", DecoderDesc(DXVA2_ModeH264_E, 4097, 1088), RecordOf(DXVA2_ModeH264_E), E_INVALIDARG,
         "decoder size outside the profile's range"},
        {"no height", DecoderDesc(DXVA2_ModeH264_E, 1920, 0), RecordOf(DXVA2_ModeH264_E), E_INVALIDARG,
         "decoder size outside the profile's range"},
        {"format", DecoderDesc(DXVA2_ModeH264_E, 1920, 1088, DXGI_FORMAT_YUY2), RecordOf(DXVA2_ModeH264_E),
         E_INVALIDARG, "output format not listed for the profile"},
        {"configuration", DecoderDesc(DXVA2_ModeH264_E, 1920, 1088), otherConfig, E_INVALIDARG,
         "configuration not listed for the profile"},
        {"another profile's record", DecoderDesc(DXVA2_ModeH264_E, 1920, 1088), RecordOf(DXVA2_ModeVC1_D), E_INVALIDARG,
         "configuration not listed for the profile"},
        {"MJPEG into YUY2", DecoderDesc(DXVA_ModeMJPEG_VLD_ZTX, 640, 480, DXGI_FORMAT_YUY2),
         RecordOf(DXVA_ModeMJPEG_VLD_ZTX), S_OK, ""},
    };
    // Each case checks the result, that a decoder comes back only on S_OK, and the journal reason,
    // which is empty on success. Accepted decoders must also report back exactly the desc and
    // config they were made from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Com<ID3D11VideoDecoder> decoder;
        EXPECT_EQ(c.expected, video_->CreateVideoDecoder(&c.desc, &c.config, decoder.Put()));
        EXPECT_EQ(c.expected == S_OK, static_cast<bool>(decoder));
        EXPECT_EQ(std::string(c.reason), LastReason(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER));
        if (decoder) {
            D3D11_VIDEO_DECODER_DESC desc{};
            D3D11_VIDEO_DECODER_CONFIG config{};
            ASSERT_EQ(S_OK, decoder->GetCreationParameters(&desc, &config));
            EXPECT_EQ(0, std::memcmp(&desc, &c.desc, sizeof(desc)));
            EXPECT_EQ(0, std::memcmp(&config, &c.config, sizeof(config)));
        }
    }
    // A null desc with a null output pointer is answered with E_POINTER, not E_INVALIDARG.
    EXPECT_EQ(E_POINTER, video_->CreateVideoDecoder(nullptr, &cases[0].config, nullptr));
}

TEST_F(VideoTest, OutputViewsNeedADecodingNV12TextureAndAListedProfile) {
    Com<ID3D11Texture2D> output = MakeOutput(1920, 1088, 2);
    Com<ID3D11Texture2D> notBound = MakeTexture(TexDesc(1920, 1088, DXGI_FORMAT_NV12));
    Com<ID3D11Texture2D> rgb = MakeTexture(TexDesc(64, 64, DXGI_FORMAT_B8G8R8A8_UNORM));
    const GUID unknown = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC noDimension = ViewDesc(DXVA2_ModeH264_E);
    noDimension.ViewDimension = D3D11_VDOV_DIMENSION_UNKNOWN;
    struct Case {
        const char* name;
        ID3D11Resource* resource;
        D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC desc;
        HRESULT expected;
        const char* reason;
    };
    const Case cases[] = {
        {"slice 1", output.Get(), ViewDesc(DXVA2_ModeH264_E, 1), S_OK, ""},
        {"slice out of range", output.Get(), ViewDesc(DXVA2_ModeH264_E, 2), E_INVALIDARG, "array slice out of range"},
        {"not bound for decoding", notBound.Get(), ViewDesc(DXVA2_ModeH264_E), E_INVALIDARG,
         "texture not bound for decoding"},
        {"not NV12", rgb.Get(), ViewDesc(DXVA2_ModeH264_E), E_INVALIDARG, "texture format is not NV12"},
        {"profile not listed", output.Get(), ViewDesc(unknown), E_INVALIDARG, "decoder profile not listed"},
        {"dimension", output.Get(), noDimension, E_INVALIDARG, "view dimension is not TEXTURE2D"},
        {"foreign resource", reinterpret_cast<ID3D11Resource*>(context_.Get()), ViewDesc(DXVA2_ModeH264_E),
         E_INVALIDARG, "resource is not a texture of the stand-in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Com<ID3D11VideoDecoderOutputView> view;
        EXPECT_EQ(c.expected, video_->CreateVideoDecoderOutputView(c.resource, &c.desc, view.Put()));
        EXPECT_EQ(c.expected == S_OK, static_cast<bool>(view));
        EXPECT_EQ(std::string(c.reason), LastReason(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER_OUTPUT_VIEW));
        if (view) {
            Com<ID3D11Resource> resource;
            view->GetResource(resource.Put());
            // Only the "slice 1" case succeeds, so any view that comes back must point to the
            // two-slice output texture.
            EXPECT_EQ(static_cast<ID3D11Resource*>(output.Get()), resource.Get());
        }
    }
}

TEST_F(VideoTest, ConfigurationsAreListedPerProfileSizeAndFormat) {
    // A driver that lists three configurations for H.264 up to 1920 x 1088.
    D3D11_VIDEO_DECODER_CONFIG configs[3] = {RecordOf(DXVA2_ModeH264_E), RecordOf(DXVA2_ModeH264_E),
                                             RecordOf(DXVA2_ModeH264_E)};
    configs[1].ConfigBitstreamRaw = 1;
    configs[2].ConfigMinRenderTargetBuffCount = 7;
    const DXGI_FORMAT nv12 = DXGI_FORMAT_NV12;
    // Replaces the listing of H.264 with three configs, sizes up to 1920 x 1088 and NV12 as the
    // only format. The other profiles keep their default listing until the reset below.
    D3D11StandinSetDecoderProfile(DXVA2_ModeH264_E, 1920, 1088, &nv12, 1, configs, 3);

    // 99 is a sentinel: the check expects 3, so the count must really have been written.
    UINT count = 99;
    D3D11_VIDEO_DECODER_DESC desc = DecoderDesc(DXVA2_ModeH264_E, 1920, 1088);
    ASSERT_EQ(S_OK, video_->GetVideoDecoderConfigCount(&desc, &count));
    ASSERT_EQ(3u, count);
    for (UINT i = 0; i < count; ++i) {
        D3D11_VIDEO_DECODER_CONFIG config{};
        ASSERT_EQ(S_OK, video_->GetVideoDecoderConfig(&desc, i, &config));
        EXPECT_EQ(0, std::memcmp(&configs[i], &config, sizeof(config))) << i;
    }
    D3D11_VIDEO_DECODER_CONFIG config{};
    // Indexes run from 0 to count - 1, so index 3 of three configs is refused.
    EXPECT_EQ(E_INVALIDARG, video_->GetVideoDecoderConfig(&desc, 3, &config));

    // Listed profile, size or format not supported: none listed, but the query succeeds.
    struct Case {
        D3D11_VIDEO_DECODER_DESC desc;
        HRESULT expected;
        UINT count;
    };
    const GUID unknown = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // One row past the size limit, an oversized picture and an unlisted format each give S_OK with
    // a count of 0. Only an unknown profile fails. Since count is set back to 99 before each call
    // and 0 is expected, even the failing call must write 0. VC1 at 4096 x 2304 still lists its
    // one default config.
    const Case cases[] = {
        {DecoderDesc(DXVA2_ModeH264_E, 1920, 1089), S_OK, 0},
        {DecoderDesc(DXVA2_ModeH264_E, 65535, 65535), S_OK, 0},
        {DecoderDesc(DXVA2_ModeH264_E, 1280, 720, DXGI_FORMAT_YUY2), S_OK, 0},
        {DecoderDesc(DXVA2_ModeVC1_D, 4096, 2304), S_OK, 1},
        {DecoderDesc(DXVA_ModeMJPEG_VLD_ZTX, 640, 480, DXGI_FORMAT_YUY2), S_OK, 1},
        {DecoderDesc(unknown, 640, 480), E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        count = 99;
        EXPECT_EQ(c.expected, video_->GetVideoDecoderConfigCount(&c.desc, &count));
        EXPECT_EQ(c.count, count);
    }

    // supported starts as TRUE, so the FALSE answer for YUY2 shows that the call wrote it.
    BOOL supported = TRUE;
    EXPECT_EQ(S_OK, video_->CheckVideoDecoderFormat(&DXVA2_ModeMPEG2_VLD, DXGI_FORMAT_YUY2, &supported));
    EXPECT_FALSE(supported);
    EXPECT_EQ(S_OK, video_->CheckVideoDecoderFormat(&DXVA2_ModeMPEG2_VLD, DXGI_FORMAT_NV12, &supported));
    EXPECT_TRUE(supported);

    // Every profile of the table is listed by default with its own record.
    D3D11StandinReset();
    for (const auto& p : dxva_standin::DefaultProfiles()) {
        desc = DecoderDesc(p.Profile, 1920, 1088);
        ASSERT_EQ(S_OK, video_->GetVideoDecoderConfigCount(&desc, &count));
        ASSERT_EQ(1u, count);
        ASSERT_EQ(S_OK, video_->GetVideoDecoderConfig(&desc, 0, &config));
        EXPECT_EQ(0, std::memcmp(&p.Config, &config, sizeof(config)));
    }
}

TEST_F(VideoTest, BufferSizesAreFixedWhenTheDecoderIsCreated) {
    // The slice-control size is read when a decoder is created. The first decoder keeps 1000 even
    // after the setting changes to 2000, and only the decoder made afterwards gets 2000.
    D3D11StandinSetDecoderBufferSize(D3D11_VIDEO_DECODER_BUFFER_SLICE_CONTROL, 1000);
    Com<ID3D11VideoDecoder> decoder = MakeDecoder(DXVA2_ModeH264_E, 1920, 1088);
    D3D11StandinSetDecoderBufferSize(D3D11_VIDEO_DECODER_BUFFER_SLICE_CONTROL, 2000);  // later decoders only
    Com<ID3D11VideoDecoder> small = MakeDecoder(DXVA2_ModeH264_E, 320, 240);
    struct Case {
        ID3D11VideoDecoder* decoder;
        D3D11_VIDEO_DECODER_BUFFER_TYPE type;
        UINT size;
    };
    // The expected bitstream size is width * height * 2 for 1920 x 1088 (4,177,920 bytes), but 1
    // MiB for 320 x 240, where that product would be only 153,600. Picture parameters and the
    // quantization matrix get 4096 bytes, and macroblock and deblocking control get 2 MiB.
    const Case cases[] = {
        {decoder.Get(), D3D11_VIDEO_DECODER_BUFFER_PICTURE_PARAMETERS, 4096},
        {decoder.Get(), D3D11_VIDEO_DECODER_BUFFER_INVERSE_QUANTIZATION_MATRIX, 4096},
        {decoder.Get(), D3D11_VIDEO_DECODER_BUFFER_SLICE_CONTROL, 1000},
        {decoder.Get(), D3D11_VIDEO_DECODER_BUFFER_MACROBLOCK_CONTROL, 2u << 20},
        {decoder.Get(), D3D11_VIDEO_DECODER_BUFFER_DEBLOCKING_CONTROL, 2u << 20},
        {decoder.Get(), D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, 1920u * 1088 * 2},
        {small.Get(), D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, 1u << 20},
        {small.Get(), D3D11_VIDEO_DECODER_BUFFER_SLICE_CONTROL, 2000},
    };
    for (const Case& c : cases) {
        UINT size = 0;
        void* memory = nullptr;
        ASSERT_EQ(S_OK, videoContext_->GetDecoderBuffer(c.decoder, c.type, &size, &memory));
        EXPECT_EQ(c.size, size) << c.type;
        EXPECT_NE(nullptr, memory);
        // Each buffer is released at once, because asking again for a type that is still held is
        // refused.
        ASSERT_EQ(S_OK, videoContext_->ReleaseDecoderBuffer(c.decoder, c.type));
    }
}

// The rules of buffers and frames, each from a fresh decoder with one listed view.
TEST_F(VideoTest, BufferAndFrameRulesAnswerInvalidArgWithAReason) {
    // run performs the call that should fail and returns its HRESULT. Steps it needs first are
    // checked with EXPECT inside it. Lambdas that capture nothing convert to this plain function
    // pointer.
    struct Case {
        const char* name;
        HRESULT (*run)(ID3D11VideoContext*, ID3D11VideoDecoder*, ID3D11VideoDecoderOutputView*);
        D3D11_STANDIN_CALL call;
        const char* reason;
    };
    using Ctx = ID3D11VideoContext;
    using Dec = ID3D11VideoDecoder;
    using View = ID3D11VideoDecoderOutputView;
    const Case cases[] = {
        {"second open frame",
         [](Ctx* c, Dec* d, View* v) {
             EXPECT_EQ(S_OK, c->DecoderBeginFrame(d, v, 0, nullptr));
             return c->DecoderBeginFrame(d, v, 0, nullptr);
         },
         D3D11_STANDIN_CALL_DECODER_BEGIN_FRAME, "a frame is already open on this decoder"},
        {"buffer type held twice",
         [](Ctx* c, Dec* d, View*) {
             UINT size;
             void* p;
             EXPECT_EQ(S_OK, c->GetDecoderBuffer(d, D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, &size, &p));
             return c->GetDecoderBuffer(d, D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, &size, &p);
         },
         D3D11_STANDIN_CALL_GET_DECODER_BUFFER, "buffer type already held"},
        {"release of a buffer not held",
         [](Ctx* c, Dec* d, View*) { return c->ReleaseDecoderBuffer(d, D3D11_VIDEO_DECODER_BUFFER_SLICE_CONTROL); },
         D3D11_STANDIN_CALL_RELEASE_DECODER_BUFFER, "buffer type not held"},
        {"unknown buffer type",
         [](Ctx* c, Dec* d, View*) {
             UINT size;
             void* p;
             return c->GetDecoderBuffer(d, static_cast<D3D11_VIDEO_DECODER_BUFFER_TYPE>(9), &size, &p);
         },
         D3D11_STANDIN_CALL_GET_DECODER_BUFFER, "unknown buffer type"},
        {"submit outside a frame",
         [](Ctx* c, Dec* d, View*) {
             const auto desc = BufferDesc(D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, 0, 16);
             return c->SubmitDecoderBuffers(d, 1, &desc);
         },
         D3D11_STANDIN_CALL_SUBMIT_DECODER_BUFFERS, "no frame is open on this decoder"},
        {"range past the buffer's end",
         [](Ctx* c, Dec* d, View* v) {
             EXPECT_EQ(S_OK, c->DecoderBeginFrame(d, v, 0, nullptr));
             // The picture-parameter buffer holds 4096 bytes, and 4000 + 97 = 4097 ends one byte
             // past it.
             const auto desc = BufferDesc(D3D11_VIDEO_DECODER_BUFFER_PICTURE_PARAMETERS, 4000, 97);
             return c->SubmitDecoderBuffers(d, 1, &desc);
         },
         D3D11_STANDIN_CALL_SUBMIT_DECODER_BUFFERS, "submitted range outside its buffer"},
        {"range whose end wraps around",
         [](Ctx* c, Dec* d, View* v) {
             EXPECT_EQ(S_OK, c->DecoderBeginFrame(d, v, 0, nullptr));
             // 16 + 0xFFFFFFF8 wraps in 32 bits to 8, which would pass a check that only compares
             // the sum with the size. The expected reason shows the range is still refused.
             const auto desc = BufferDesc(D3D11_VIDEO_DECODER_BUFFER_PICTURE_PARAMETERS, 16, 0xFFFFFFF8u);
             return c->SubmitDecoderBuffers(d, 1, &desc);
         },
         D3D11_STANDIN_CALL_SUBMIT_DECODER_BUFFERS, "submitted range outside its buffer"},
        {"buffer not released",
         [](Ctx* c, Dec* d, View* v) {
             UINT size;
             void* p;
             // The bitstream buffer is still held when it is submitted, because it is never
             // released.
             EXPECT_EQ(S_OK, c->GetDecoderBuffer(d, D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, &size, &p));
             EXPECT_EQ(S_OK, c->DecoderBeginFrame(d, v, 0, nullptr));
             const auto desc = BufferDesc(D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, 0, 16);
             return c->SubmitDecoderBuffers(d, 1, &desc);
         },
         D3D11_STANDIN_CALL_SUBMIT_DECODER_BUFFERS, "buffer submitted before it was released"},
        {"end without a frame", [](Ctx* c, Dec* d, View*) { return c->DecoderEndFrame(d); },
         D3D11_STANDIN_CALL_DECODER_END_FRAME, "no frame is open on this decoder"},
        {"a view where a decoder belongs",
         [](Ctx* c, Dec*, View* v) { return c->DecoderEndFrame(reinterpret_cast<Dec*>(v)); },
         D3D11_STANDIN_CALL_DECODER_END_FRAME, "not a decoder of this device"},
        {"a decoder where a view belongs",
         [](Ctx* c, Dec* d, View*) { return c->DecoderBeginFrame(d, reinterpret_cast<View*>(d), 0, nullptr); },
         D3D11_STANDIN_CALL_DECODER_BEGIN_FRAME, "not an output view of this device"},
    };
    // All cases share one view, but each gets its own decoder, so an open frame or a held buffer
    // from one case cannot affect the next. A 1080-row decoder fits the 1088-row texture.
    Com<ID3D11Texture2D> output = MakeOutput(1920, 1088);
    Com<ID3D11VideoDecoderOutputView> view = MakeView(output.Get(), DXVA2_ModeH264_E);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Com<ID3D11VideoDecoder> decoder = MakeDecoder(DXVA2_ModeH264_E, 1920, 1080);
        EXPECT_EQ(E_INVALIDARG, c.run(videoContext_.Get(), decoder.Get(), view.Get()));
        EXPECT_EQ(std::string(c.reason), LastReason(c.call));
    }
}

TEST_F(VideoTest, BeginFrameRefusesAViewThatDoesNotFitTheDecoder) {
    // The decoder needs 1088 rows but the small texture has 1080. The VC1 view is accepted when it
    // is created, because VC1 is listed, and is refused only when it is paired with an H.264
    // decoder.
    Com<ID3D11VideoDecoder> decoder = MakeDecoder(DXVA2_ModeH264_E, 1920, 1088);
    Com<ID3D11Texture2D> small = MakeOutput(1920, 1080);
    Com<ID3D11Texture2D> large = MakeOutput(1920, 1088);
    Com<ID3D11VideoDecoderOutputView> smallView = MakeView(small.Get(), DXVA2_ModeH264_E);
    Com<ID3D11VideoDecoderOutputView> otherProfile = MakeView(large.Get(), DXVA2_ModeVC1_D);
    EXPECT_EQ(E_INVALIDARG, videoContext_->DecoderBeginFrame(decoder.Get(), smallView.Get(), 0, nullptr));
    EXPECT_EQ("output texture smaller than the decoder's pictures", LastReason(D3D11_STANDIN_CALL_DECODER_BEGIN_FRAME));
    EXPECT_EQ(E_INVALIDARG, videoContext_->DecoderBeginFrame(decoder.Get(), otherProfile.Get(), 0, nullptr));
    EXPECT_EQ("view profile differs from the decoder's", LastReason(D3D11_STANDIN_CALL_DECODER_BEGIN_FRAME));
    // Refused begins open no frame, so the log stays empty.
    EXPECT_TRUE(D3D11StandinGetFrames().empty());
}

TEST_F(VideoTest, FrameLogHoldsExactlyTheSubmittedBytes) {
    Com<ID3D11VideoDecoder> decoder = MakeDecoder(DXVA2_ModeH264_E, 1920, 1088);
    Com<ID3D11Texture2D> output = MakeOutput(1920, 1088, 3);
    // The texture has three slices and the view selects slice 2, which the log must report as the
    // frame's slice.
    Com<ID3D11VideoDecoderOutputView> view = MakeView(output.Get(), DXVA2_ModeH264_E, 2);

    // Buffers are filled before the frame begins, as the decoder does.
    std::vector<uint8_t> params(1040), bitstream(5000);
    // Patterns that change from byte to byte make any shift of offset or length visible in the
    // logged copy.
    for (size_t i = 0; i < params.size(); ++i) params[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < bitstream.size(); ++i) bitstream[i] = static_cast<uint8_t>(i * 13 + 5);
    Fill(decoder.Get(), D3D11_VIDEO_DECODER_BUFFER_PICTURE_PARAMETERS, 0, params);
    Fill(decoder.Get(), D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, 100, bitstream);

    ASSERT_EQ(S_OK, videoContext_->DecoderBeginFrame(decoder.Get(), view.Get(), 0, nullptr));
    D3D11_VIDEO_DECODER_BUFFER_DESC descs[2] = {BufferDesc(D3D11_VIDEO_DECODER_BUFFER_PICTURE_PARAMETERS, 0, 1040),
                                                BufferDesc(D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, 100, 5000)};
    // 8160 is 1920 / 16 * 1088 / 16 = 120 * 68 macroblocks. The log must keep this field as it was
    // submitted.
    descs[1].NumMBsInBuffer = 8160;
    ASSERT_EQ(S_OK, videoContext_->SubmitDecoderBuffers(decoder.Get(), 2, descs));
    ASSERT_EQ(S_OK, videoContext_->DecoderEndFrame(decoder.Get()));

    const auto frames = D3D11StandinGetFrames();
    ASSERT_EQ(1u, frames.size());
    const DxvaStandinFrame& f = frames[0];
    EXPECT_EQ(1u, f.Serial);
    EXPECT_EQ(static_cast<const void*>(decoder.Get()), f.Decoder);
    EXPECT_EQ(DXVA2_ModeH264_E, f.Profile);
    EXPECT_EQ(1920u, f.Width);
    EXPECT_EQ(1088u, f.Height);
    EXPECT_EQ(static_cast<UINT>(DXGI_FORMAT_NV12), f.Format);
    const D3D11_VIDEO_DECODER_CONFIG record = RecordOf(DXVA2_ModeH264_E);
    EXPECT_EQ(0, std::memcmp(&record, &f.Config, sizeof(record)));
    EXPECT_EQ(static_cast<const void*>(output.Get()), f.Output);
    EXPECT_EQ(2u, f.Slice);
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, f.BeginResults);
    ASSERT_EQ(1u, f.Submissions.size());
    EXPECT_EQ(S_OK, f.Submissions[0].Result);
    ASSERT_EQ(2u, f.Submissions[0].Buffers.size());
    // 0 and 6 are the enum values of PICTURE_PARAMETERS and BITSTREAM, which the log stores as
    // plain numbers.
    EXPECT_EQ(0u, f.Submissions[0].Buffers[0].BufferType);
    // Logged bytes are exactly DataSize bytes taken from DataOffset: all 1040 parameter bytes and
    // the 5000 bitstream bytes from offset 100, not whole buffers.
    EXPECT_EQ(params, f.Submissions[0].Buffers[0].Bytes);
    EXPECT_EQ(6u, f.Submissions[0].Buffers[1].BufferType);
    EXPECT_EQ(100u, f.Submissions[0].Buffers[1].DataOffset);
    EXPECT_EQ(8160u, f.Submissions[0].Buffers[1].NumMBsInBuffer);
    EXPECT_EQ(bitstream, f.Submissions[0].Buffers[1].Bytes);
    EXPECT_TRUE(f.Ended);
    EXPECT_EQ(S_OK, f.EndResult);
    EXPECT_TRUE(f.Stamped);

    // A write into the driver's buffer after the submission does not change the log.
    Fill(decoder.Get(), D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, 100, std::vector<uint8_t>(5000, 0xEE));
    // The log keeps its own copy, so overwriting the driver buffer with 0xEE leaves the record
    // unchanged.
    EXPECT_EQ(bitstream, D3D11StandinGetFrames()[0].Submissions[0].Buffers[1].Bytes);
}

TEST_F(VideoTest, FrameLogKeepsTheLastFramesAndSerialsCount) {
    // The log keeps at most two frames. Three frames are run, so serial 1 is dropped while serials
    // go on counting to 3.
    D3D11StandinSetFrameLog(TRUE, 2);
    Com<ID3D11VideoDecoder> decoder = MakeDecoder(DXVA2_ModeH264_E, 64, 64);
    Com<ID3D11Texture2D> output = MakeOutput(64, 64);
    Com<ID3D11VideoDecoderOutputView> view = MakeView(output.Get(), DXVA2_ModeH264_E);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(S_OK, videoContext_->DecoderBeginFrame(decoder.Get(), view.Get(), 0, nullptr));
        ASSERT_EQ(S_OK, videoContext_->DecoderEndFrame(decoder.Get()));
    }
    const auto frames = D3D11StandinGetFrames();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(2u, frames[0].Serial);
    EXPECT_EQ(3u, frames[1].Serial);
}

TEST_F(VideoTest, PendingBeginIsAnsweredUntilTheScriptRunsOut) {
    Com<ID3D11VideoDecoder> decoder = MakeDecoder(DXVA2_ModeH264_E, 64, 64);
    Com<ID3D11Texture2D> output = MakeOutput(64, 64);
    Com<ID3D11VideoDecoderOutputView> view = MakeView(output.Get(), DXVA2_ModeH264_E);
    // The script answers the next four begins with E_PENDING, after which the real call runs.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_DECODER_BEGIN_FRAME, 0, 4, E_PENDING));
    int calls = 0;
    HRESULT hr;
    // The cap of 10 keeps the loop finite if the script never runs out.
    while ((hr = videoContext_->DecoderBeginFrame(decoder.Get(), view.Get(), 0, nullptr)) == E_PENDING && calls < 10)
        ++calls;
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(4, calls);
    ASSERT_EQ(S_OK, videoContext_->DecoderEndFrame(decoder.Get()));
    const auto frames = D3D11StandinGetFrames();
    ASSERT_EQ(1u, frames.size());
    // Pending attempts do not open separate frames: all five begin results are recorded on the
    // single frame that finally opened.
    EXPECT_EQ((std::vector<HRESULT>{E_PENDING, E_PENDING, E_PENDING, E_PENDING, S_OK}), frames[0].BeginResults);
}

TEST_F(VideoTest, SuccessCodesAtTheEndStillCloseTheFrameAndFailuresDropIt) {
    Com<ID3D11VideoDecoder> decoder = MakeDecoder(DXVA2_ModeH264_E, 64, 64);
    Com<ID3D11Texture2D> output = MakeOutput(64, 64);
    Com<ID3D11VideoDecoderOutputView> view = MakeView(output.Get(), DXVA2_ModeH264_E);

    // S_FALSE is a success code, so the frame is closed and stamped with serial 1, and luma reads
    // 1.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_DECODER_END_FRAME, 0, 1, S_FALSE));
    ASSERT_EQ(S_OK, videoContext_->DecoderBeginFrame(decoder.Get(), view.Get(), 0, nullptr));
    EXPECT_EQ(S_FALSE, videoContext_->DecoderEndFrame(decoder.Get()));
    EXPECT_EQ(1u, ReadTexels(output.Get(), 0)[0]);  // stamped: the work was done

    // E_FAIL also closes the frame but leaves the texture as it was, so it still reads 1 although
    // this frame used serial 2.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_DECODER_END_FRAME, 0, 1, E_FAIL));
    ASSERT_EQ(S_OK, videoContext_->DecoderBeginFrame(decoder.Get(), view.Get(), 0, nullptr));
    EXPECT_EQ(E_FAIL, videoContext_->DecoderEndFrame(decoder.Get()));
    EXPECT_EQ(1u, ReadTexels(output.Get(), 0)[0]);  // not stamped

    ASSERT_EQ(S_OK, videoContext_->DecoderBeginFrame(decoder.Get(), view.Get(), 0, nullptr));
    EXPECT_EQ(S_OK, videoContext_->DecoderEndFrame(decoder.Get()));

    const auto frames = D3D11StandinGetFrames();
    ASSERT_EQ(3u, frames.size());
    EXPECT_TRUE(frames[0].Ended && frames[0].Stamped);
    EXPECT_EQ(S_FALSE, frames[0].EndResult);
    EXPECT_TRUE(frames[1].Ended && !frames[1].Stamped);
    EXPECT_EQ(E_FAIL, frames[1].EndResult);
    // The third frame is serial 3, which shows that the failed frame still used up a serial.
    EXPECT_EQ(3u, ReadTexels(output.Get(), 0)[0]);
}

// With decoding on, a frame the engine cannot decode (here: no buffers at all) fails at its end
// with the reason in the journal and the status in the log, and its output is left as it was;
// with failures not reported it answers S_OK, until the reset reports them again.
TEST_F(VideoTest, AFrameThatWasNotDecodedFailsUnlessFailuresAreNotReported) {
    D3D11StandinSetDecoding(TRUE);
    Com<ID3D11VideoDecoder> decoder = MakeDecoder(DXVA2_ModeH264_E, 64, 64);
    Com<ID3D11Texture2D> output = MakeOutput(64, 64);
    Com<ID3D11VideoDecoderOutputView> view = MakeView(output.Get(), DXVA2_ModeH264_E);
    const HRESULT expected[] = {E_FAIL, S_OK, E_FAIL};
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        if (step == 1) D3D11StandinSetDecodeFailuresReported(FALSE);
        if (step == 2) {
            D3D11StandinReset();
            D3D11StandinSetDecoding(TRUE);
        }
        ASSERT_EQ(S_OK, videoContext_->DecoderBeginFrame(decoder.Get(), view.Get(), 0, nullptr));
        EXPECT_EQ(expected[step], videoContext_->DecoderEndFrame(decoder.Get()));
        EXPECT_EQ(expected[step] == S_OK ? "" : "the frame was not decoded",
                  LastReason(D3D11_STANDIN_CALL_DECODER_END_FRAME));
        const auto frames = D3D11StandinGetFrames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(expected[step], frames.back().EndResult);
        // Whatever the end result, the frame was neither decoded nor stamped, and its decode
        // status gives the cause.
        EXPECT_FALSE(frames.back().Decoded);
        EXPECT_FALSE(frames.back().Stamped);
        EXPECT_EQ("malformed buffers: picture parameters missing or short", frames.back().DecodeStatus);
        // 64 * 96 bytes are the 64 luma rows plus 32 chroma rows of the 64-wide NV12 slice, all
        // still zero.
        EXPECT_EQ(std::vector<uint8_t>(64 * 96, 0), ReadTexels(output.Get(), 0));
    }
}

TEST_F(VideoTest, OutOfMemoryAtSubmitIsLoggedWithoutBuffers) {
    Com<ID3D11VideoDecoder> decoder = MakeDecoder(DXVA2_ModeH264_E, 64, 64);
    Com<ID3D11Texture2D> output = MakeOutput(64, 64);
    Com<ID3D11VideoDecoderOutputView> view = MakeView(output.Get(), DXVA2_ModeH264_E);
    Fill(decoder.Get(), D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, 0, {1, 2, 3});
    // Only the next submission fails. The frame stays open, so the retry succeeds and is logged as
    // a second submission.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_SUBMIT_DECODER_BUFFERS, 0, 1, E_OUTOFMEMORY));
    ASSERT_EQ(S_OK, videoContext_->DecoderBeginFrame(decoder.Get(), view.Get(), 0, nullptr));
    const auto desc = BufferDesc(D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, 0, 3);
    EXPECT_EQ(E_OUTOFMEMORY, videoContext_->SubmitDecoderBuffers(decoder.Get(), 1, &desc));
    EXPECT_EQ(S_OK, videoContext_->SubmitDecoderBuffers(decoder.Get(), 1, &desc));
    ASSERT_EQ(S_OK, videoContext_->DecoderEndFrame(decoder.Get()));
    const auto frames = D3D11StandinGetFrames();
    ASSERT_EQ(1u, frames.size());
    ASSERT_EQ(2u, frames[0].Submissions.size());
    EXPECT_EQ(E_OUTOFMEMORY, frames[0].Submissions[0].Result);
    // The failed submission is logged with its result but without any buffer copy.
    EXPECT_TRUE(frames[0].Submissions[0].Buffers.empty());
    ASSERT_EQ(1u, frames[0].Submissions[1].Buffers.size());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), frames[0].Submissions[1].Buffers[0].Bytes);
}

TEST_F(VideoTest, StampCoversTheDecoderRegionOfTheViewedSlice) {
    Com<ID3D11VideoDecoder> decoder = MakeDecoder(DXVA2_ModeH264_E, 32, 16);
    // The texture has two slices of 48 x 32 and the view selects slice 1, so the 32 x 16 stamp
    // must land only there.
    Com<ID3D11Texture2D> output = MakeOutput(48, 32, 2);
    Com<ID3D11VideoDecoderOutputView> view = MakeView(output.Get(), DXVA2_ModeH264_E, 1);
    D3D11StandinSetFrameLog(FALSE, 0);  // serials count on without the log
    // 258 = 256 + 2 gives luma 2 and chroma 1.
    for (int i = 0; i < 258; ++i) {
        ASSERT_EQ(S_OK, videoContext_->DecoderBeginFrame(decoder.Get(), view.Get(), 0, nullptr));
        ASSERT_EQ(S_OK, videoContext_->DecoderEndFrame(decoder.Get()));
    }
    // Serial 258: luma 2, chroma 1, inside 32 x 16 of slice 1 only.
    const std::vector<uint8_t> slice1 = ReadTexels(output.Get(), 1);
    const std::vector<uint8_t> slice0 = ReadTexels(output.Get(), 0);
    // ReadTexels is read as 48-byte rows: 32 luma rows, then 16 interleaved chroma rows. Chroma
    // covers half the picture's rows (8) but the same 32 bytes of width, since each pair of bytes
    // serves two pixels.
    for (UINT y = 0; y < 32 + 16; ++y) {
        for (UINT x = 0; x < 48; ++x) {
            const bool chroma = y >= 32;
            const UINT row = chroma ? y - 32 : y;
            const bool inside = x < 32 && row < (chroma ? 8u : 16u);
            const uint8_t expected = inside ? (chroma ? 1 : 2) : 0;
            ASSERT_EQ(expected, slice1[y * 48 + x]) << x << "," << y;
            ASSERT_EQ(0, slice0[y * 48 + x]) << x << "," << y;
        }
    }
}

// Stamps of a smaller region over a larger one, read only afterwards, and a stamp read through
// memory handed out before it.
TEST_F(VideoTest, EveryStampReachesTheMemoryWhenItIsRead) {
    Com<ID3D11VideoDecoder> large = MakeDecoder(DXVA2_ModeH264_E, 32, 16);
    Com<ID3D11VideoDecoder> small = MakeDecoder(DXVA2_ModeH264_E, 16, 8);
    Com<ID3D11Texture2D> output = MakeOutput(48, 32);
    Com<ID3D11VideoDecoderOutputView> view = MakeView(output.Get(), DXVA2_ModeH264_E);
    // The 32 x 16 decoder stamps serial 1, then the 16 x 8 decoder stamps serial 2 over its
    // top-left corner. Both stamps are read only after both frames.
    for (ID3D11VideoDecoder* decoder : {large.Get(), small.Get()}) {  // serials 1 and 2
        ASSERT_EQ(S_OK, videoContext_->DecoderBeginFrame(decoder, view.Get(), 0, nullptr));
        ASSERT_EQ(S_OK, videoContext_->DecoderEndFrame(decoder));
    }
    const std::vector<uint8_t> luma = ReadTexels(output.Get(), 0);
    for (UINT y = 0; y < 32; ++y) {
        for (UINT x = 0; x < 48; ++x) {
            const uint8_t expected = x < 16 && y < 8 ? 2 : x < 32 && y < 16 ? 1 : 0;
            ASSERT_EQ(expected, luma[y * 48 + x]) << x << "," << y;
        }
    }
    // The memory is taken before the third frame, so stamp 3 must show through this earlier
    // pointer. It is checked at the first texel and at the last luma texel of the 32 x 16 region,
    // (31, 15), using the held row pitch.
    const D3D11_STANDIN_SUBRESOURCE_MEMORY held = MemoryOf(output.Get(), 0);
    ASSERT_EQ(S_OK, videoContext_->DecoderBeginFrame(large.Get(), view.Get(), 0, nullptr));
    ASSERT_EQ(S_OK, videoContext_->DecoderEndFrame(large.Get()));
    EXPECT_EQ(3, static_cast<const uint8_t*>(held.pData)[0]);
    EXPECT_EQ(3, static_cast<const uint8_t*>(held.pData)[15 * held.RowPitch + 31]);
}

TEST_F(VideoTest, HiddenVideoInterfacesAreNotHandedOut) {
    // The video context is hidden first, and the video device is hidden next; each hidden
    // interface is refused, and the holder is left empty.
    D3D11StandinHideInterface(IID_ID3D11VideoContext, TRUE);
    Com<ID3D11VideoContext> videoContext;
    EXPECT_EQ(E_NOINTERFACE, context_->QueryInterface(videoContext.Put()));
    D3D11StandinHideInterface(IID_ID3D11VideoDevice, TRUE);
    Com<ID3D11VideoDevice> video;
    EXPECT_EQ(E_NOINTERFACE, device_->QueryInterface(video.Put()));
    EXPECT_FALSE(video);
}

TEST_F(VideoTest, ObjectsLiveUntilTheirLastReferenceAndAnOpenFrameDiesWithItsDecoder) {
    Com<ID3D11Texture2D> output = MakeOutput(64, 64);
    Com<ID3D11VideoDecoderOutputView> view = MakeView(output.Get(), DXVA2_ModeH264_E);
    Com<ID3D11VideoDecoder> decoder = MakeDecoder(DXVA2_ModeH264_E, 64, 64);
    EXPECT_EQ(1u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_VIDEO_DECODER));
    EXPECT_EQ(1u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_DECODER_OUTPUT_VIEW));
    // The open frame holds the view and the view holds its texture, so dropping the test's
    // references below leaves both alive.
    ASSERT_EQ(S_OK, videoContext_->DecoderBeginFrame(decoder.Get(), view.Get(), 0, nullptr));
    view.Reset();
    output.Reset();  // the open frame keeps the view, the view its texture
    EXPECT_EQ(1u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_DECODER_OUTPUT_VIEW));
    EXPECT_EQ(1u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
    // Releasing the decoder ends its open frame without a stamp, which frees the view and then the
    // texture, so all three counts drop to zero.
    decoder.Reset();
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_VIDEO_DECODER));
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_DECODER_OUTPUT_VIEW));
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
    const auto frames = D3D11StandinGetFrames();
    ASSERT_EQ(1u, frames.size());
    EXPECT_TRUE(frames[0].Ended);
    EXPECT_FALSE(frames[0].Stamped);
}

}  // namespace
