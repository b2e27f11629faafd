#include "job.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "support/md5.h"
#include "vxr/vxr.h"

using namespace vxr;

namespace {

using Clock = std::chrono::steady_clock;

// Time and pictures of one stage.
struct Stage {
    const char* name;
    int pictures = 0;
    Clock::duration time{};
};

class Timed {
public:
    explicit Timed(Stage* pStage) : m_pStage(pStage), m_start(Clock::now()) {}
    ~Timed() { m_pStage->time += Clock::now() - m_start; }

private:
    Stage* m_pStage;
    Clock::time_point m_start;
};

// framemd5 of planar 4:2:0 pictures: Y, then U and V de-interleaved from NV12.
class FrameMd5 {
public:
    FrameMd5(FILE* pFile, int width, int height) : m_pFile(pFile) {
        std::fprintf(m_pFile,
                     "#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: 1/25\n#media_type 0: video\n"
                     "#codec_id 0: rawvideo\n#dimensions 0: %dx%d\n#sar 0: 1/1\n"
                     "#stream#, dts,        pts, duration,     size, hash\n",
                     width, height);
    }
    // The surface is host NV12.
    void Add(VXRSurface* pSurface) {
        VXRPlane* pY = pSurface->GetPlaneAt(0);
        VXRPlane* pUV = pSurface->GetPlaneAt(1);
        const int32_t width = pY->GetWidth();
        const int32_t height = pY->GetHeight();
        vxr::test::Md5 md5;
        const uint8_t* pLuma = static_cast<const uint8_t*>(pY->GetNative()) +
                               static_cast<size_t>(pY->GetOffsetY()) * pY->GetHPitch() + pY->GetOffsetX();
        for (int32_t row = 0; row < height; ++row) {
            md5.Update(pLuma + static_cast<size_t>(row) * pY->GetHPitch(), static_cast<size_t>(width));
        }
        const uint8_t* pChroma = static_cast<const uint8_t*>(pUV->GetNative()) +
                                 static_cast<size_t>(pUV->GetOffsetY()) * pUV->GetHPitch() +
                                 static_cast<size_t>(pUV->GetOffsetX()) * 2;
        std::vector<uint8_t> row(static_cast<size_t>(width / 2));
        for (int component = 0; component < 2; ++component) {
            for (int32_t y = 0; y < height / 2; ++y) {
                const uint8_t* pRow = pChroma + static_cast<size_t>(y) * pUV->GetHPitch();
                for (int32_t x = 0; x < width / 2; ++x) row[static_cast<size_t>(x)] = pRow[2 * x + component];
                md5.Update(row.data(), row.size());
            }
        }
        const int size = width * height * 3 / 2;
        std::fprintf(m_pFile, "0, %10d, %10d, %8d, %8d, %s\n", m_count, m_count, 1, size, md5.HexDigest().c_str());
        ++m_count;
    }

private:
    FILE* m_pFile;
    int m_count = 0;
};

class Job {
public:
    explicit Job(const JobOptions& options) : m_options(options) {}
    ~Job() {
        if (m_pEncoderMd5File != nullptr) std::fclose(m_pEncoderMd5File);
    }

    int Run();

private:
    bool Fail(const char* pWhat, VXR_RESULT result) {
        std::printf("%s: %ls\n", pWhat, VXRGetResultText(result));
        return false;
    }
    bool Setup();
    bool Decode(const std::vector<uint8_t>& stream);
    bool CollectDecoded(bool draining);
    bool Handle(VXRData* pDecoded);
    bool Encode(VXRSurface* pSurface);
    bool CollectEncoded();
    void Terminate();

    const JobOptions& m_options;
    VXRInterfacePtr_T<VXRContext> m_pContext;
    VXRInterfacePtr_T<VXRComponent> m_pDecoder;
    VXRInterfacePtr_T<VXRComponent> m_pToBGRA;
    VXRInterfacePtr_T<VXRComponent> m_pToNV12;
    VXRInterfacePtr_T<VXRComponent> m_pEncoder;
    int32_t m_decodedWidth = 0;
    int32_t m_decodedHeight = 0;
    Stage m_decode{"decode"};
    Stage m_convert{"convert"};
    Stage m_encode{"encode"};
    std::unique_ptr<FrameMd5> m_pDecodedMd5;
    FILE* m_pEncoderMd5File = nullptr;
    std::unique_ptr<FrameMd5> m_pEncoderMd5;
    std::vector<uint8_t> m_stream;  // "ExtraData", then every output
    bool m_haveExtraData = false;
};

bool Job::Setup() {
    VXR_RESULT result = VXRCreateContext(&m_pContext);
    if (result != VXR_OK) return Fail("VXRCreateContext", result);
    // The decoder and the encoder driver work on Direct3D 11 textures.
    result = m_pContext->InitDX11(nullptr, VXR_DX11_0);
    if (result != VXR_OK) return Fail("InitDX11", result);

    result = VXRCreateComponent(m_pContext, VXR_COMPONENT_VIDEO_DECODER_HBK_H264_AVC, &m_pDecoder);
    if (result != VXR_OK) return Fail("decoder", result);
    result = m_pDecoder->Init(VXR_SURFACE_NV12, 0, 0);
    if (result != VXR_OK) return Fail("decoder Init", result);

    result = VXRCreateComponent(m_pContext, VXR_COMPONENT_VIDEO_CONVERTER, &m_pToBGRA);
    if (result == VXR_OK) result = VXRCreateComponent(m_pContext, VXR_COMPONENT_VIDEO_CONVERTER, &m_pToNV12);
    if (result != VXR_OK) return Fail("converter", result);

    result = VXRCreateComponent(m_pContext, VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, &m_pEncoder);
    if (result != VXR_OK) return Fail("encoder", result);
    result = m_pEncoder->Init(VXR_SURFACE_NV12, m_options.width, m_options.height);
    if (result != VXR_OK) return Fail("encoder Init", result);

    if (!m_options.encoderInputMd5.empty()) {
        m_pEncoderMd5File = std::fopen(m_options.encoderInputMd5.c_str(), "w");
        if (m_pEncoderMd5File == nullptr) {
            std::printf("cannot write %s\n", m_options.encoderInputMd5.c_str());
            return false;
        }
        m_pEncoderMd5.reset(new FrameMd5(m_pEncoderMd5File, m_options.width, m_options.height));
    }
    return true;
}

// The converters start on the first picture, whose size they take.
bool Job::Handle(VXRData* pDecoded) {
    VXRInterfacePtr_TAdapted<VXRSurface> pSurface(pDecoded);
    if (pSurface == nullptr) return Fail("decoder output", VXR_INVALID_DATA_TYPE);
    VXR_RESULT result = pSurface->Convert(VXR_MEMORY_HOST);
    if (result != VXR_OK) return Fail("decoded picture to host", result);
    const int32_t width = pSurface->GetPlaneAt(0)->GetWidth();
    const int32_t height = pSurface->GetPlaneAt(0)->GetHeight();
    if (m_pDecodedMd5 == nullptr) {
        m_decodedWidth = width;
        m_decodedHeight = height;
        m_pDecodedMd5.reset(new FrameMd5(stdout, width, height));
        Timed timed(&m_convert);
        m_pToBGRA->SetProperty(L"MemoryType", L"CPU");
        m_pToBGRA->SetProperty(L"OutputFormat", L"BGRA");
        m_pToBGRA->SetProperty(L"ColorProfile", L"709");
        result = m_pToBGRA->Init(VXR_SURFACE_NV12, width, height);
        if (result != VXR_OK) return Fail("converter to BGRA Init", result);
        m_pToNV12->SetProperty(L"MemoryType", L"CPU");
        m_pToNV12->SetProperty(L"OutputFormat", L"NV12");
        m_pToNV12->SetProperty(L"ColorProfile", L"709");
        m_pToNV12->SetProperty(L"OutputWidth", static_cast<int64_t>(m_options.width));
        m_pToNV12->SetProperty(L"OutputHeight", static_cast<int64_t>(m_options.height));
        result = m_pToNV12->Init(VXR_SURFACE_BGRA, width, height);
        if (result != VXR_OK) return Fail("converter to NV12 Init", result);
    } else if (width != m_decodedWidth || height != m_decodedHeight) {
        std::printf("the stream changes its size to %dx%d: not handled\n", width, height);
        return false;
    }
    m_pDecodedMd5->Add(pSurface);

    VXRInterfacePtr_T<VXRData> pScaled;
    {
        Timed timed(&m_convert);
        result = m_pToBGRA->SubmitInput(pSurface);
        VXRInterfacePtr_T<VXRData> pBGRA;
        if (result == VXR_OK) result = m_pToBGRA->QueryOutput(&pBGRA);
        if (result != VXR_OK) return Fail("convert to BGRA", result);
        result = m_pToNV12->SubmitInput(pBGRA);
        if (result == VXR_OK) result = m_pToNV12->QueryOutput(&pScaled);
        if (result != VXR_OK) return Fail("convert to NV12", result);
        ++m_convert.pictures;
    }
    VXRInterfacePtr_TAdapted<VXRSurface> pNV12(pScaled);
    if (pNV12 == nullptr) return Fail("converter output", VXR_INVALID_DATA_TYPE);
    if (m_pEncoderMd5 != nullptr) m_pEncoderMd5->Add(pNV12);
    return Encode(pNV12);
}

bool Job::Encode(VXRSurface* pSurface) {
    Timed timed(&m_encode);
    VXR_RESULT result;
    while ((result = m_pEncoder->SubmitInput(pSurface)) == VXR_INPUT_FULL) {
        if (!CollectEncoded()) return false;
    }
    if (result != VXR_OK) return Fail("encoder SubmitInput", result);
    return CollectEncoded();
}

// Takes every output the encoder has; true unless it fails.
bool Job::CollectEncoded() {
    for (;;) {
        VXRInterfacePtr_T<VXRData> pData;
        const VXR_RESULT result = m_pEncoder->QueryOutput(&pData);
        if (result == VXR_REPEAT || result == VXR_EOF) return true;
        if (result != VXR_OK) return Fail("encoder QueryOutput", result);
        if (pData == nullptr) return true;
        if (!m_haveExtraData) {
            VXRVariant value;
            if (pData->GetProperty(L"ExtraData", &value) == VXR_OK) {
                VXRInterfacePtr_TAdapted<VXRBuffer> pExtra(value.ToInterface());
                if (pExtra != nullptr) {
                    const uint8_t* p = static_cast<const uint8_t*>(pExtra->GetNative());
                    m_stream.insert(m_stream.end(), p, p + pExtra->GetSize());
                }
            }
            m_haveExtraData = true;
        }
        VXRInterfacePtr_TAdapted<VXRBuffer> pBuffer(pData);
        if (pBuffer == nullptr) return Fail("encoder output", VXR_INVALID_DATA_TYPE);
        const uint8_t* p = static_cast<const uint8_t*>(pBuffer->GetNative());
        m_stream.insert(m_stream.end(), p, p + pBuffer->GetSize());
        ++m_encode.pictures;
    }
}

// Takes every picture the decoder has ready; when draining, until its end of stream.
bool Job::CollectDecoded(bool draining) {
    for (;;) {
        VXRInterfacePtr_T<VXRData> pData;
        VXR_RESULT result;
        {
            Timed timed(&m_decode);
            result = m_pDecoder->QueryOutput(&pData);
        }
        if (result == VXR_EOF) return true;
        if (result != VXR_OK && result != VXR_REPEAT) return Fail("decoder QueryOutput", result);
        if (pData == nullptr) {
            if (!draining || result != VXR_REPEAT) return true;
            continue;
        }
        ++m_decode.pictures;
        if (!Handle(pData)) return false;
    }
}

// The bytes from offset to the start code after at least kMinChunk bytes (or to the end):
// the parser takes whole NAL units per buffer.
size_t ChunkSize(const std::vector<uint8_t>& stream, size_t offset) {
    const size_t kMinChunk = 64 * 1024;
    size_t end = std::min(stream.size(), offset + kMinChunk);
    for (; end + 3 <= stream.size(); ++end) {
        if (stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] == 1) {
            // A four-byte start code begins one zero earlier; the search goes on from the
            // three-byte code, so a start code at the chunk's own beginning is passed over.
            const size_t start = end > offset && stream[end - 1] == 0 ? end - 1 : end;
            if (start > offset) return start - offset;
        }
    }
    return stream.size() - offset;
}

bool Job::Decode(const std::vector<uint8_t>& stream) {
    for (size_t offset = 0, size = 0; offset < stream.size(); offset += size) {
        size = ChunkSize(stream, offset);
        VXRInterfacePtr_T<VXRBuffer> pBuffer;
        VXR_RESULT result = m_pContext->AllocBuffer(VXR_MEMORY_HOST, size, &pBuffer);
        if (result != VXR_OK) return Fail("AllocBuffer", result);
        std::memcpy(pBuffer->GetNative(), stream.data() + offset, size);
        for (;;) {
            {
                Timed timed(&m_decode);
                result = m_pDecoder->SubmitInput(pBuffer);
            }
            if (!CollectDecoded(false)) return false;
            if (result != VXR_DECODER_NO_FREE_SURFACES) break;
        }
        if (result != VXR_OK) return Fail("decoder SubmitInput", result);
    }
    VXR_RESULT result;
    {
        Timed timed(&m_decode);
        result = m_pDecoder->Drain();
    }
    if (result != VXR_OK) return Fail("decoder Drain", result);
    return CollectDecoded(true);
}

void Job::Terminate() {
    if (m_pEncoder != nullptr) m_pEncoder->Terminate();
    if (m_pToNV12 != nullptr) m_pToNV12->Terminate();
    if (m_pToBGRA != nullptr) m_pToBGRA->Terminate();
    if (m_pDecoder != nullptr) m_pDecoder->Terminate();
    m_pEncoder.Reset();
    m_pToNV12.Reset();
    m_pToBGRA.Reset();
    m_pDecoder.Reset();
    if (m_pContext != nullptr) m_pContext->Terminate();
    m_pContext.Reset();
}

int Job::Run() {
    std::ifstream in(m_options.input, std::ios::binary);
    if (!in) {
        std::printf("cannot read %s\n", m_options.input.c_str());
        return 1;
    }
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("job: %s -> %dx%d -> %s\n", m_options.input.c_str(), m_options.width, m_options.height,
                m_options.output.c_str());

    bool ok = Setup() && Decode(stream);
    if (ok) {
        Timed timed(&m_encode);
        const VXR_RESULT result = m_pEncoder->Drain();
        ok = result == VXR_OK ? CollectEncoded() : Fail("encoder Drain", result);
    }
    Terminate();
    if (!ok) return 1;

    FILE* pOut = std::fopen(m_options.output.c_str(), "wb");
    if (pOut == nullptr || std::fwrite(m_stream.data(), 1, m_stream.size(), pOut) != m_stream.size()) {
        std::printf("cannot write %s\n", m_options.output.c_str());
        if (pOut != nullptr) std::fclose(pOut);
        return 1;
    }
    std::fclose(pOut);
    if (m_pEncoderMd5File != nullptr) {
        std::fclose(m_pEncoderMd5File);
        m_pEncoderMd5File = nullptr;
    }
    for (const Stage* pStage : {&m_decode, &m_convert, &m_encode}) {
        const double ms = std::chrono::duration<double, std::milli>(pStage->time).count();
        std::printf("%-8s %5d pictures, %8.3f ms per picture\n", pStage->name, pStage->pictures,
                    pStage->pictures > 0 ? ms / pStage->pictures : 0.0);
    }
    std::printf("wrote %zu bytes to %s\n", m_stream.size(), m_options.output.c_str());
    return 0;
}

}  // namespace

int RunJob(const JobOptions& options) {
    Job job(options);
    return job.Run();
}
