// The encoder component's life cycle and data path through the factory over the driver
// stand-in: streams that decode with ffmpeg to exactly the input pictures, time stamps and
// properties carried from each input to its own output, the state machine against the
// driver's call log, and the faults of the output path.
#include <d3d11.h>
#include <d3d11_sharing.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "annexbfilter.h"
#include "d3d11_standin_test.h"
#include "support/ffmpeg_framemd5.h"
#include "support/ffmpeg_trace.h"
#include "support/testfiles.h"
#include "oztrecords.h"
#include "standincontrols.h"
#include "support/tracecapture.h"
#include "vxr/component.h"
#include "vxr/context.h"
#include "vxr/factory.h"
#include "vxr/interface.h"

using vxr::test::DriverStandin;

namespace vxr {
// Exported by the core library; its GUID is the private-data key under which the texture-array
// test stores, on the texture itself, the index of the slice that holds the picture.
VXR_CORE_API const GUID& VXRTextureArrayIndexGUID();
}  // namespace vxr

using namespace vxr;

namespace {

// Raw byte strings: NV12 pictures, encoded output buffers, "ExtraData" and the concatenated
// streams handed to ffmpeg.
typedef std::vector<uint8_t> Bytes;

// Ordinal compared against DriverStandin::LoggedOrdinals(). Both SubmitInput and Drain appear
// under it: the drain tests log exactly one or a hundred of it.
constexpr uint32_t kEncode = 6945;
// Ordinal whose injected failure makes QueryOutput trace "ReclaimOutputResource" while still
// handing the output out.
constexpr uint32_t kReclaim = 6942;
// Ordinal logged just before kEncode when runtime settings change. Byte 8 of its first recorded
// request holds the number of blocks sent: 1 after a bitrate change, 3 after a re-initialisation.
constexpr uint32_t kSendConfig = 6946;
// Ordinal logged first in the sequence kReinit, kSendConfig, kEncode once a size or scan-type
// change takes effect.
constexpr uint32_t kReinit = 6941;

// One test clip: its size, its raw pictures and, per picture, the ffmpeg framemd5 line that
// decoding an encoded stream must reproduce.
struct Clip {
    int32_t width = 0;
    int32_t height = 0;
    // Each entry is one packed picture of width * height * 3 / 2 bytes: luma, then interleaved
    // chroma at half height.
    std::vector<Bytes> pictures;  // NV12
    // One entry per picture, in picture order; compared as a whole with DecodeFrameMd5's result.
    std::vector<std::string> hashes;
};

// Builds the data name from the size. For 72x40 it reads "clip72x40.nv12" cut into 4320-byte
// pictures, and "clip72x40.framemd5", from the "ztxozt" test data folder.
Clip LoadClip(int32_t width, int32_t height) {
    Clip clip;
    clip.width = width;
    clip.height = height;
    const std::string name = "clip" + std::to_string(width) + "x" + std::to_string(height);
    const std::string base = vxr::test::TestDataPath("ztxozt/" + name);
    // The width is cast to size_t before multiplying, so the picture size is computed in size_t
    // and not in int32_t.
    clip.pictures = vxr::test::ReadPictures(base + ".nv12", static_cast<size_t>(width) * height * 3 / 2);
    clip.hashes = vxr::test::ReadFrameMd5(base + ".framemd5");
    return clip;
}

// NAL units of a type in Annex B data.
size_t CountNals(const Bytes& data, uint8_t type) {
    // Scans for the three-byte start code 00 00 01 and masks the next byte to its low five bits,
    // the H.264 nal_unit_type. A four-byte start code 00 00 00 01 is found through its last three
    // bytes. The bound i + 3 < size keeps data[i + 3] inside the buffer.
    size_t n = 0;
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == type) ++n;
    }
    return n;
}

// The cast makes VXRVariant's long long constructor take the value, so every integer property is
// stored as a 64-bit integer.
VXRVariant Int(int64_t value) { return VXRVariant(static_cast<long long>(value)); }

int64_t IntProperty(VXRPropertyStorage* pStorage, const wchar_t* name) {
    // The result of GetProperty is ignored. When the property is missing or unreadable the caller
    // sees -12345, which no test expects as a real value.
    int64_t value = -12345;
    pStorage->GetProperty(name, &value);
    return value;
}

Bytes BufferBytes(VXRData* pData) {
    // Adapts the data to VXRBuffer. A surface or other non-buffer output yields an empty vector,
    // not a crash.
    VXRInterfacePtr_TAdapted<VXRBuffer> pBuffer(pData);
    if (!pBuffer) return {};
    const uint8_t* p = static_cast<const uint8_t*>(pBuffer->GetNative());
    // Copies GetSize() bytes from the native pointer, so the result outlives the buffer it came
    // from.
    return Bytes(p, p + pBuffer->GetSize());
}

// The output's "ExtraData" bytes, empty when it has none.
Bytes ExtraData(VXRPropertyStorage* pStorage) {
    VXRVariant value;
    // A failed read (no such property) yields empty.
    if (pStorage->GetProperty(L"ExtraData", &value) != VXR_OK) return {};
    VXRInterface* pInterface = value.ToInterface();
    // After Terminate the property is stored as an interface variant holding null; that also
    // yields empty here.
    if (pInterface == nullptr) return {};
    VXRInterfacePtr_TAdapted<VXRBuffer> pBuffer(pInterface);
    // An interface that is not a buffer also yields empty.
    if (!pBuffer) return {};
    const uint8_t* p = static_cast<const uint8_t*>(pBuffer->GetNative());
    return Bytes(p, p + pBuffer->GetSize());
}

// An output allocator whose buffers are a fixed number of bytes short, or in another memory.
class ShortBuffers : public VXRInterfaceImpl<VXROutputDataCallback> {
public:
    ShortBuffers(VXRContext* pContext, size_t shortBy) : m_pContext(pContext), m_shortBy(shortBy) {}
    // Counts each call, then asks the context for size - m_shortBy bytes, or 1 byte when the
    // request is not larger than m_shortBy, so the size never reaches zero. With m_shortBy 1, a
    // 500-byte request gets 499.
    VXR_RESULT AllocBuffer(VXR_MEMORY_TYPE type, size_t size, VXRBuffer** ppBuffer) override {
        ++calls;
        return m_pContext->AllocBuffer(type, size > m_shortBy ? size - m_shortBy : 1, ppBuffer);
    }
    // Only buffer allocation is served; surface requests are answered VXR_NOT_IMPLEMENTED.
    VXR_RESULT AllocSurface(VXR_MEMORY_TYPE, VXR_SURFACE_FORMAT, int32_t, int32_t, int32_t, int32_t,
                            VXRSurface**) override {
        return VXR_NOT_IMPLEMENTED;
    }
    // Public so the test can check how many buffers the encoder asked this allocator for.
    int calls = 0;

private:
    // A plain pointer with no reference taken, so the context must outlive this object; in the
    // tests the fixture's context does.
    VXRContext* m_pContext;
    size_t m_shortBy;
};

// Each test gets a reset DriverStandin and a fresh context with Direct3D 11 initialised. TearDown
// releases the encoder, then the context, and then requires all four DriverStandin live counts to
// be zero, so any driver object left alive fails the test.
class EncoderLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset before the context exists, so the counts and logs of an earlier test cannot reach
        // this one.
        DriverStandin::Reset();
        ASSERT_EQ(VXR_OK, VXRCreateContext(&m_pContext));
        // Direct3D 11 is needed by the DX11 input cases, the texture-array test and the converter
        // tests, all of which use the context's device or memory.
        ASSERT_EQ(VXR_OK, m_pContext->InitDX11(nullptr, VXR_DX11_0));
    }
    void TearDown() override {
        // The encoder goes first, so it releases its driver objects while its context is still
        // alive; only then can the live counts read zero.
        m_pEncoder.Reset();
        if (m_pContext != nullptr) {
            m_pContext->Terminate();
            m_pContext->Release();
        }
        // All four counters must be zero: nothing the driver created during the test is still
        // alive.
        EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), DriverStandin::LiveCounts());
        DriverStandin::Reset();
    }

    // Attach takes over the reference VXRCreateComponent returned without adding another. Tests
    // that loop call Reset before each new Create.
    void Create(const wchar_t* id = L"VXRVideoEncoderRQN_AVC") {
        VXRComponent* pComponent = nullptr;
        ASSERT_EQ(VXR_OK, VXRCreateComponent(m_pContext, id, &pComponent));
        m_pEncoder.Attach(pComponent);
    }

    // A host NV12 surface holding the picture, with the time stamps given.
    VXRInterfacePtr_T<VXRSurface> Surface(const Clip& clip, size_t index, int64_t pts = -1, int64_t duration = -1) {
        VXRInterfacePtr_T<VXRSurface> pSurface;
        EXPECT_EQ(VXR_OK,
                  m_pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, clip.width, clip.height, &pSurface));
        // Copies plane by plane and row by row, because the surface's pitch (GetHPitch) can exceed
        // the width while the clip's rows are packed. For 72x40: 40 luma rows, then 20 chroma rows
        // of 72 bytes starting at byte 2880.
        const Bytes& nv12 = clip.pictures[index];
        for (uint32_t p = 0; p < 2; ++p) {
            VXRPlane* pPlane = pSurface->GetPlaneAt(p);
            uint8_t* dst = static_cast<uint8_t*>(pPlane->GetNative());
            const int32_t rows = p == 0 ? clip.height : clip.height / 2;
            const uint8_t* src = nv12.data() + (p == 0 ? 0 : static_cast<size_t>(clip.width) * clip.height);
            for (int32_t row = 0; row < rows; ++row) {
                std::memcpy(dst + static_cast<size_t>(row) * pPlane->GetHPitch(), src + row * clip.width, clip.width);
            }
        }
        // The default -1 marks an input without a time stamp; the frame-rate test relies on this
        // to see the encoder stamp the outputs itself.
        pSurface->SetPts(pts);
        pSurface->SetDuration(duration);
        return pSurface;
    }

    // Queries until the encoder answers something other than an output.
    VXR_RESULT Collect(std::vector<VXRInterfacePtr_T<VXRData>>* outputs) {
        // Never returns on VXR_OK. It returns the first other answer: VXR_REPEAT when nothing is
        // ready yet, VXR_EOF once a drain has finished, or an error. Each output is attached, so
        // the vector owns the reference QueryOutput gave.
        for (;;) {
            VXRData* pData = nullptr;
            const VXR_RESULT result = m_pEncoder->QueryOutput(&pData);
            if (result != VXR_OK) return result;
            VXRInterfacePtr_T<VXRData> pOutput;
            pOutput.Attach(pData);
            outputs->push_back(pOutput);
        }
    }

    // Submits pictures [first, last) of the clip, fetching outputs while the encoder is full.
    void SubmitPictures(const Clip& clip, size_t first, size_t last, std::vector<VXRInterfacePtr_T<VXRData>>* outputs) {
        for (size_t i = first; i < last; ++i) {
            VXRInterfacePtr_T<VXRSurface> pSurface = Surface(clip, i);
            VXR_RESULT result;
            while ((result = m_pEncoder->SubmitInput(pSurface)) == VXR_INPUT_FULL) Collect(outputs);
            EXPECT_EQ(VXR_OK, result) << i;
        }
    }

    // Submits every picture (fetching outputs when the driver is full), drains, and collects
    // everything until the end of stream.
    // Optionally the inputs are Direct3D 11 surfaces, and odd pictures ask for an access unit
    // delimiter.
    std::vector<VXRInterfacePtr_T<VXRData>> EncodeAll(const Clip& clip, bool dx11 = false, bool audOnOdd = false) {
        std::vector<VXRInterfacePtr_T<VXRData>> outputs;
        // The surface is released at the end of each iteration, so the encoder must hold its own
        // reference to any picture still in flight.
        for (size_t i = 0; i < clip.pictures.size(); ++i) {
            VXRInterfacePtr_T<VXRSurface> pSurface = Surface(clip, i);
            if (dx11) {
                // Moves the picture into Direct3D 11 memory before submitting, so the encoder
                // takes the DX11 input path.
                EXPECT_EQ(VXR_OK, pSurface->Convert(VXR_MEMORY_DX11));
            }
            if (audOnOdd && i % 2 == 1) {
                // With 8 pictures the odd indices 1, 3, 5 and 7 ask for a delimiter, which is why
                // the stream test expects 4 NAL units of type 9.
                EXPECT_EQ(VXR_OK, pSurface->SetProperty(L"InsertAUD", true));
            }
            VXR_RESULT result;
            while ((result = m_pEncoder->SubmitInput(pSurface)) == VXR_INPUT_FULL) Collect(&outputs);
            EXPECT_EQ(VXR_OK, result);
            // Fetches outputs after every submit, so outputs do not pile up waiting for the end.
            Collect(&outputs);
        }
        EXPECT_EQ(VXR_OK, m_pEncoder->Drain());
        // VXR_EOF here means the drain finished and every output was handed out.
        EXPECT_EQ(VXR_EOF, Collect(&outputs));
        return outputs;
    }

    // "ExtraData" of the first output, then every output without in-band parameter sets.
    static Bytes Stream(const std::vector<VXRInterfacePtr_T<VXRData>>& outputs, bool keepInBand = false) {
        // Concatenates every output buffer in order. Unless keepInBand is set,
        // WithoutParameterSets removes the in-band parameter sets, so the decode depends on the
        // first output's "ExtraData" alone. Tests that change size or scan type keep them, because
        // the later pictures need their own.
        Bytes all;
        for (const VXRInterfacePtr_T<VXRData>& pOutput : outputs) {
            const Bytes data = BufferBytes(pOutput);
            all.insert(all.end(), data.begin(), data.end());
        }
        Bytes stream = outputs.empty() ? Bytes() : ExtraData(outputs.front());
        const Bytes pictures = keepInBand ? all : WithoutParameterSets(all);
        stream.insert(stream.end(), pictures.begin(), pictures.end());
        return stream;
    }

    // Owned by the fixture and released in TearDown after Terminate.
    VXRContext* m_pContext = nullptr;
    VXRInterfacePtr_T<VXRComponent> m_pEncoder;
};

// ---- end to end ----

struct StreamCase {
    // Used both as the test's name suffix and as the label passed to DecodeFrameMd5.
    const char* name;
    int32_t width;
    int32_t height;
    // Always set, unlike the zero-means-default fields below it.
    int64_t usage;
    int64_t profile;  // 0: the usage's
    // 0 leaves the property unset.
    int64_t scanType;
    int64_t slices;     // 0: the usage's
    int64_t idrPeriod;  // 0: the usage's
    bool dx11;          // inputs in Direct3D 11 memory
    bool aud;           // odd inputs ask for an access unit delimiter
};

// Runs the EncoderLifecycle fixture once for each StreamCase.
class EncoderStream : public EncoderLifecycle, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(EncoderStream, ExtraDataAndOutputsDecodeToTheInput) {
    // Every check ends in an ffmpeg decode, so the test cannot run without ffmpeg.
    if (!vxr::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const StreamCase& c = GetParam();
    const Clip clip = LoadClip(c.width, c.height);
    // The delimiter count of 4 expected below relies on these 8 pictures.
    ASSERT_EQ(8u, clip.pictures.size());
    Create();
    // Only the non-zero fields of the case are applied, so each case tests the usage's own
    // defaults for the rest.
    ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"Usage", Int(c.usage)));
    if (c.profile != 0) {
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"Profile", Int(c.profile)));
    }
    if (c.scanType != 0) {
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"ScanType", Int(c.scanType)));
    }
    if (c.slices != 0) {
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"SlicesPerFrame", Int(c.slices)));
    }
    if (c.idrPeriod != 0) {
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"IDRPeriod", Int(c.idrPeriod)));
    }
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, c.width, c.height));

    const std::vector<VXRInterfacePtr_T<VXRData>> outputs = EncodeAll(clip, c.dx11, c.aud);
    // Exactly one output per input, with no extra or dropped outputs across the drain.
    ASSERT_EQ(8u, outputs.size());
    ASSERT_FALSE(ExtraData(outputs.front()).empty());
    // Only the first output carries "ExtraData"; every later output has none.
    for (size_t i = 1; i < outputs.size(); ++i) EXPECT_TRUE(ExtraData(outputs[i]).empty()) << i;
    const Bytes stream = Stream(outputs);
    // Type 9 is the H.264 access unit delimiter. Delimiters appear only when asked for, and only
    // on the pictures that asked.
    EXPECT_EQ(c.aud ? 4u : 0u, CountNals(stream, 9));
    EXPECT_EQ(clip.hashes, vxr::test::DecodeFrameMd5(stream, c.name));
}

// Profiles 66, 77 and 100 are the H.264 profile_idc values of Baseline, Main and High, matching
// the case names.
const StreamCase kStreamCases[] = {
    // name, width, height, usage, profile, scan type, slices, IDR period, Direct3D 11, AUD
    {"Usage0", 72, 40, 0, 0, 0, 0, 0, false, false},        {"Usage1BaselineDX11", 72, 40, 1, 66, 0, 0, 0, true, false},
    {"Usage2MainAud", 64, 48, 2, 77, 0, 0, 0, false, true}, {"Usage3HighDX11Aud", 64, 48, 3, 100, 0, 0, 0, true, true},
    {"Interlaced", 72, 40, 0, 77, 1, 0, 0, false, false},   {"ThreeSlicesIdr4", 64, 48, 1, 77, 0, 3, 4, false, false},
};

// gtest requires each generated name to be unique and made of letters, digits or underscores,
// which the case names are.
INSTANTIATE_TEST_SUITE_P(Cases, EncoderStream, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// ---- time stamps and properties ----

// Each input is the whole texture array wrapped as a surface, its private data naming the slice
// that holds the picture: the driver reads that slice.
TEST_F(EncoderLifecycle, TextureArraySliceReachesTheDriver) {
    if (!vxr::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const Clip clip = LoadClip(72, 40);
    // The device the context was initialised with in SetUp; the texture must belong to it to be
    // attached.
    ID3D11Device* pDevice = static_cast<ID3D11Device*>(m_pContext->GetDX11(VXR_DX11_0));
    ASSERT_NE(nullptr, pDevice);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = 72;
    desc.Height = 40;
    desc.MipLevels = 1;
    // One array slice per picture: 8 slices for this clip.
    desc.ArraySize = static_cast<UINT>(clip.pictures.size());
    desc.Format = DXGI_FORMAT_NV12;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* pTexture = nullptr;
    ASSERT_EQ(S_OK, pDevice->CreateTexture2D(&desc, nullptr, &pTexture));
    std::unique_ptr<ID3D11Texture2D, void (*)(ID3D11Texture2D*)> holder(pTexture,
                                                                        [](ID3D11Texture2D* p) { p->Release(); });
    ID3D11StandinTextureMemory* pMemory = nullptr;
    // The driver's texture interface exposes each subresource's memory directly, so the pictures
    // are written in place without any upload through the device context.
    ASSERT_EQ(S_OK, pTexture->QueryInterface(IID_ID3D11StandinTextureMemory, reinterpret_cast<void**>(&pMemory)));
    for (UINT slice = 0; slice < desc.ArraySize; ++slice) {
        D3D11_STANDIN_SUBRESOURCE_MEMORY m{};
        ASSERT_EQ(S_OK, pMemory->GetSubresourceMemory(slice, &m));
        uint8_t* base = static_cast<uint8_t*>(m.pData);
        const uint8_t* nv12 = clip.pictures[slice].data();
        // Source rows below the height go to plane 0, the rest to plane 1, both at RowPitch. For
        // 72x40, row 45 lands at PlaneOffset[1] + 5 * RowPitch and is read from byte 45 * 72 of
        // the picture.
        for (int32_t row = 0; row < clip.height * 3 / 2; ++row) {
            const size_t offset = row < clip.height
                                      ? m.PlaneOffset[0] + static_cast<size_t>(row) * m.RowPitch
                                      : m.PlaneOffset[1] + static_cast<size_t>(row - clip.height) * m.RowPitch;
            std::memcpy(base + offset, nv12 + row * clip.width, clip.width);
        }
    }
    // Releases the QueryInterface reference; the holder keeps the texture itself alive until the
    // test ends.
    pMemory->Release();

    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"Usage", Int(1)));
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    // CreateAttachedSurface lives on the VXRContextEx interface, not on VXRContext.
    VXRInterfacePtr_TAdapted<VXRContextEx> pContextEx(m_pContext);
    ASSERT_TRUE(pContextEx);
    std::vector<VXRInterfacePtr_T<VXRData>> outputs;
    // Slices in reverse order: the decode order of the pictures tells which slice was read.
    for (size_t k = 0; k < clip.pictures.size(); ++k) {
        // k = 0 names slice 7 and k = 7 names slice 0. Only a driver that reads the named slice
        // produces the pictures in reverse order.
        const uint32_t slice = static_cast<uint32_t>(clip.pictures.size() - 1 - k);
        // The same texture is used for every input, with its slice index rewritten before each
        // wrap.
        ASSERT_EQ(S_OK, pTexture->SetPrivateData(VXRTextureArrayIndexGUID(), sizeof(slice), &slice));
        VXRInterfacePtr_T<VXRSurface> pSurface;
        ASSERT_EQ(VXR_OK, pContextEx->CreateAttachedSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, 0, 0, 72, 40, 72, 40,
                                                            pTexture, &pSurface));
        // No VXR_INPUT_FULL handling: the default queue is expected to take each picture, with
        // outputs fetched in between.
        ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(pSurface));
        Collect(&outputs);
    }
    ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
    ASSERT_EQ(VXR_EOF, Collect(&outputs));
    m_pEncoder->Terminate();
    // Expected hashes in reverse, matching the reversed slice order.
    const std::vector<std::string> expected(clip.hashes.rbegin(), clip.hashes.rend());
    EXPECT_EQ(expected, vxr::test::DecodeFrameMd5(Stream(outputs), "slices"));
}

TEST_F(EncoderLifecycle, OutputsOutOfInputOrderCarryTheirOwnInputsStampsAndProperties) {
    const Clip clip = LoadClip(72, 40);
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"Usage", Int(1)));
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    // The driver hands out the outputs of inputs 2, 0, 1, 3 in this order (its buffer ids
    // count from 1).
    DriverStandin::SetOutputOrder({3, 1, 2, 4});
    // The values set for buffer id 3 must come back as properties on outputs[0], since that buffer
    // is handed out first: data type 1, marked index 4294967295, bitfield 5.
    DriverStandin::SetOutputInfo(3, 1, 0xFFFFFFFFu, 0x5);
    for (size_t i = 0; i < 4; ++i) {
        // Every input gets distinct stamps, e.g. input 2 gets pts 7000 and duration 400002, so an
        // output paired with the wrong input shows up as a mismatch.
        VXRInterfacePtr_T<VXRSurface> pSurface = Surface(clip, i, 5000 + 1000 * static_cast<int64_t>(i), 400000 + i);
        ASSERT_EQ(VXR_OK, pSurface->SetProperty(L"Tag", Int(static_cast<int64_t>(i))));
        ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(pSurface));
    }
    ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
    std::vector<VXRInterfacePtr_T<VXRData>> outputs;
    ASSERT_EQ(VXR_EOF, Collect(&outputs));
    ASSERT_EQ(4u, outputs.size());
    // Buffer ids minus one: ids 3, 1, 2, 4 are inputs 2, 0, 1, 3.
    const int64_t order[] = {2, 0, 1, 3};
    for (size_t k = 0; k < 4; ++k) {
        const int64_t i = order[k];
        EXPECT_EQ(i, IntProperty(outputs[k], L"Tag")) << k;
        EXPECT_EQ(5000 + 1000 * i, outputs[k]->GetPts()) << k;
        EXPECT_EQ(400000 + i, outputs[k]->GetDuration()) << k;
    }
    EXPECT_EQ(1, IntProperty(outputs[0], L"OutputDataType"));
    // The 32-bit all-ones value arrives zero-extended as 4294967295, not as -1.
    EXPECT_EQ(4294967295LL, IntProperty(outputs[0], L"MarkedLTRIndex"));
    EXPECT_EQ(5, IntProperty(outputs[0], L"ReferencedLTRIndexBitfield"));
}

TEST_F(EncoderLifecycle, InputsWithoutStampsGetStampsFromTheFrameRate) {
    const Clip clip = LoadClip(72, 40);
    struct Rate {
        int64_t num, den, duration;
        int64_t pts[4];
    };
    // The values are in units of 10^7 per second. Each pts is index * 10^7 * den / num, truncated,
    // not a sum of truncated durations. At 30000/1001 the duration is 333666, and pts 3 is 1001000
    // rather than 3 * 333666 = 1000998; at 30/1, pts 3 is 1000000, not 999999.
    const Rate rates[] = {{30, 1, 333333, {0, 333333, 666666, 1000000}},
                          {30000, 1001, 333666, {0, 333666, 667333, 1001000}}};
    for (const Rate& rate : rates) {
        Create();
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"Usage", Int(1)));
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"FrameRateDen", Int(rate.den)));
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"FrameRate", Int(rate.num)));
        ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
        std::vector<VXRInterfacePtr_T<VXRData>> outputs;
        // The surfaces carry pts and duration -1, so every stamp checked below comes from the
        // frame rate.
        for (size_t i = 0; i < 4; ++i) ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, i)));
        ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
        ASSERT_EQ(VXR_EOF, Collect(&outputs));
        ASSERT_EQ(4u, outputs.size());
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(rate.pts[i], outputs[i]->GetPts()) << rate.den << " " << i;
            EXPECT_EQ(rate.duration, outputs[i]->GetDuration()) << rate.den << " " << i;
        }
        // The encoder is released before the next rate's encoder is created.
        m_pEncoder.Reset();
    }
}

// Both encoders time their stream by their own "FrameRate": the parameter sets of "ExtraData"
// and of the stream itself, and the output stamps.
TEST_F(EncoderLifecycle, StreamTimingFollowsTheEncodersFrameRate) {
    if (!vxr::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const Clip clip = LoadClip(64, 48);
    // The same checks run for the AVC and the scalable encoder.
    for (const wchar_t* id : {VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(id)));
        Create(id);
        // FrameRate is set to 60 here, so the expected duration below is 10^7 / 60 = 166666,
        // truncated.
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"Usage", Int(3)));
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"FrameRate", Int(60)));
        ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, clip.width, clip.height));
        std::vector<VXRInterfacePtr_T<VXRData>> outputs;
        SubmitPictures(clip, 0, 4, &outputs);
        ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
        ASSERT_EQ(VXR_EOF, Collect(&outputs));
        ASSERT_EQ(4u, outputs.size());
        for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(166666, outputs[i]->GetDuration()) << i;
        // Two ticks a frame: time_scale is twice the frame rate.
        EXPECT_EQ(120, vxr::test::TraceValue(vxr::test::TraceHeaders(Stream(outputs), "timing_extra"), "time_scale"));
        // The raw outputs without "ExtraData"; this second trace reads the parameter sets carried
        // in the stream itself.
        Bytes inBand;
        for (const VXRInterfacePtr_T<VXRData>& pOutput : outputs) {
            const Bytes data = BufferBytes(pOutput);
            inBand.insert(inBand.end(), data.begin(), data.end());
        }
        EXPECT_EQ(120, vxr::test::TraceValue(vxr::test::TraceHeaders(inBand, "timing_inband"), "time_scale"));
        m_pEncoder.Reset();
    }
}

TEST_F(EncoderLifecycle, ExtraDataOnTheFirstOutputAgainAfterFlushEmptyAfterTerminate) {
    const Clip clip = LoadClip(72, 40);
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    // After Init the component exposes the same "ExtraData" that the first output of each stream
    // must carry.
    const Bytes componentExtra = ExtraData(m_pEncoder);
    ASSERT_FALSE(componentExtra.empty());
    for (int round = 0; round < 2; ++round) {
        std::vector<VXRInterfacePtr_T<VXRData>> outputs;
        for (size_t i = 0; i < 2; ++i) ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, i)));
        ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
        ASSERT_EQ(VXR_EOF, Collect(&outputs));
        ASSERT_EQ(2u, outputs.size());
        EXPECT_EQ(componentExtra, ExtraData(outputs[0])) << round;
        EXPECT_TRUE(ExtraData(outputs[1]).empty()) << round;
        // Once a drain has ended the stream, inputs are refused with VXR_EOF until Flush; the
        // second round checks that the stream restarts, with "ExtraData" on its first output
        // again.
        EXPECT_EQ(VXR_EOF, m_pEncoder->SubmitInput(Surface(clip, 0)));
        ASSERT_EQ(VXR_OK, m_pEncoder->Flush());
    }
    ASSERT_EQ(VXR_OK, m_pEncoder->Terminate());
    // Stored, not refused: an empty interface value, not the old parameter sets.
    VXRVariant value;
    ASSERT_EQ(VXR_OK, m_pEncoder->GetProperty(L"ExtraData", &value));
    EXPECT_EQ(VXR_VARIANT_INTERFACE, value.type);
    EXPECT_EQ(nullptr, value.ToInterface());
    // And it comes back with the next Init.
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    EXPECT_EQ(componentExtra, ExtraData(m_pEncoder));
}

// The scalable encoder codes its base layer: its "ExtraData" and outputs decode to the input.
TEST_F(EncoderLifecycle, ScalableStreamDecodesToTheInput) {
    if (!vxr::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const Clip clip = LoadClip(64, 48);
    for (int64_t usage : {0, 3}) {
        SCOPED_TRACE(usage);
        Create(VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC);
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"Usage", Int(usage)));
        // Reset after the properties are set and before Init, so FirstRecord finds this Init's own
        // creation request.
        DriverStandin::Reset();
        ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, clip.width, clip.height));
        const Bytes create = DriverStandin::FirstRecord(6953, "request");
        // Long enough to read byte 8.
        ASSERT_GE(create.size(), 12u);
        EXPECT_EQ(3u, create[8]);  // the driver encoder is a scalable one
        const std::vector<VXRInterfacePtr_T<VXRData>> outputs = EncodeAll(clip);
        ASSERT_EQ(clip.pictures.size(), outputs.size());
        ASSERT_FALSE(ExtraData(outputs.front()).empty());
        EXPECT_EQ(clip.hashes, vxr::test::DecodeFrameMd5(Stream(outputs), "Scalable"));
        m_pEncoder.Reset();
    }
}

// ---- state machine ----

TEST_F(EncoderLifecycle, DrainWithNothingSubmittedSendsOneEndOfStreamAndEnds) {
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    // Clears the calls made by Init, so the log holds only what the drains send.
    DriverStandin::Reset();
    ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
    // The second drain sends nothing more: the log holds exactly one ordinal.
    ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
    EXPECT_EQ((std::vector<uint32_t>{kEncode}), DriverStandin::LoggedOrdinals());
    VXRData* pData = nullptr;
    // After the end of stream, QueryOutput answers VXR_EOF and leaves pData untouched at null.
    EXPECT_EQ(VXR_EOF, m_pEncoder->QueryOutput(&pData));
    EXPECT_EQ(nullptr, pData);
}

TEST_F(EncoderLifecycle, DrainBeforeInitAnswersNotInitializedAndChangesNothing) {
    const Clip clip = LoadClip(72, 40);
    Create();
    vxr::test::TraceCapture trace;
    DriverStandin::Reset();
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_pEncoder->Drain());
    // The refused drain reached no driver call.
    EXPECT_TRUE(DriverStandin::LoggedOrdinals().empty());
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    // The refused drain left no ended stream behind: after Init the first input is taken, not
    // answered VXR_EOF.
    EXPECT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, 0)));
}

TEST_F(EncoderLifecycle, DrainGivesUpAfterAHundredQueueFullTries) {
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    DriverStandin::Reset();
    // Injected for the encode ordinal; the log below shows every one of the drain's tries refused.
    DriverStandin::InjectFailure(kEncode, OZT_STATUS_QUEUE_FULL);
    EXPECT_EQ(VXR_INPUT_FULL, m_pEncoder->Drain());
    // Exactly 100 tries, each logged, before the drain reports VXR_INPUT_FULL.
    EXPECT_EQ(std::vector<uint32_t>(100, kEncode), DriverStandin::LoggedOrdinals());
}

TEST_F(EncoderLifecycle, InitFailuresTerminateAndLeakNothing) {
    struct Failure {
        uint32_t ordinal;
        VXR_RESULT result;
        const wchar_t* message;
    };
    // Each row pairs a failing ordinal with the result Init must give and the trace message it
    // must write.
    const Failure failures[] = {
        {6958, VXR_ENCODER_NOT_PRESENT, L"Init() - Failed to init the OZT service"},
        {6953, VXR_ENCODER_NOT_PRESENT, L"Init() - Failed to create the OZT encoder"},
        {6951, VXR_FAIL, L"Init() - Could not change encoder state"},
        {6950, VXR_FAIL, L"Init() - Failed to get the default encode config"},
        {kSendConfig, VXR_FAIL, L"Init() - Failed to set the new encode config"},
    };
    // The driver's own out-of-memory status is answered VXR_OUT_OF_MEMORY whatever the step.
    for (const uint32_t status : {0x80001234u, OZT_STATUS_OUT_OF_MEMORY}) {
        for (const Failure& f : failures) {
            SCOPED_TRACE(testing::Message() << "ordinal " << f.ordinal << " status " << std::hex << status);
            Create();
            vxr::test::TraceCapture trace;
            DriverStandin::InjectFailure(f.ordinal, status);
            EXPECT_EQ(status == OZT_STATUS_OUT_OF_MEMORY ? VXR_OUT_OF_MEMORY : f.result,
                      m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
            // Each failure traces its message exactly once.
            EXPECT_EQ(1u, trace.Count(f.message));
            // A failed Init has already released every driver object it created.
            EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), DriverStandin::LiveCounts());
            // The injection is replaced with status 0 before the retry below.
            DriverStandin::InjectFailure(f.ordinal, 0);
            // Terminated: a later Init starts from the beginning.
            EXPECT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
            m_pEncoder.Reset();
        }
    }
}

// The driver running out of memory in the data path is answered VXR_OUT_OF_MEMORY, and the
// stream goes on: the refused picture can be submitted again, the refused query asked again.
TEST_F(EncoderLifecycle, DriverOutOfMemoryInTheDataPathIsAnsweredOutOfMemory) {
    constexpr uint32_t kQueryOutputs = 6943;
    const Clip clip = LoadClip(72, 40);
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    // Affects one call only here: the next submit of the same picture succeeds.
    DriverStandin::InjectFailure(kEncode, OZT_STATUS_OUT_OF_MEMORY, 0, 1);
    EXPECT_EQ(VXR_OUT_OF_MEMORY, m_pEncoder->SubmitInput(Surface(clip, 0)));
    // The refused submit queued nothing, so only this picture is in the encoder.
    EXPECT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, 0)));
    DriverStandin::InjectFailure(kQueryOutputs, OZT_STATUS_OUT_OF_MEMORY, 0, 1);
    VXRData* pData = nullptr;
    EXPECT_EQ(VXR_OUT_OF_MEMORY, m_pEncoder->QueryOutput(&pData));
    // A refused query hands out no output.
    EXPECT_EQ(nullptr, pData);
    DriverStandin::InjectFailure(kEncode, OZT_STATUS_OUT_OF_MEMORY, 0, 1);
    EXPECT_EQ(VXR_OUT_OF_MEMORY, m_pEncoder->Drain());
    // The drain refused once is accepted when asked again.
    ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
    std::vector<VXRInterfacePtr_T<VXRData>> outputs;
    EXPECT_EQ(VXR_EOF, Collect(&outputs));
    // Exactly one output: the picture refused for lack of memory was never encoded twice.
    EXPECT_EQ(1u, outputs.size());
}

TEST_F(EncoderLifecycle, RuntimeRulesAfterInit) {
    const Clip clip = LoadClip(72, 40);
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    EXPECT_EQ(VXR_ALREADY_INITIALIZED, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    // Profile is refused once initialised, while TargetBitrate is accepted at run time.
    EXPECT_EQ(VXR_ALREADY_INITIALIZED, m_pEncoder->SetProperty(L"Profile", Int(66)));
    ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"TargetBitrate", Int(1000000)));
    DriverStandin::Reset();
    ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, 0)));
    // The bitrate change is sent lazily with the next submit, just before its encode call.
    EXPECT_EQ((std::vector<uint32_t>{kSendConfig, kEncode}), DriverStandin::LoggedOrdinals());
    const Bytes list = DriverStandin::FirstRecord(kSendConfig, "request");
    ASSERT_GE(list.size(), 12u);
    EXPECT_EQ(1u, list[8]);  // one block: rate control
}

TEST_F(EncoderLifecycle, ReinitWaitsForTheLastOutputThenReinitialisesAndSendsTheBlocks) {
    if (!vxr::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const Clip big = LoadClip(64, 48);
    const Clip small = LoadClip(48, 32);
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"Usage", Int(1)));
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 64, 48));
    // The driver holds outputs back, so pictures remain in flight when Reinit is called.
    DriverStandin::SetOutputLatency(1);
    std::vector<VXRInterfacePtr_T<VXRData>> outputs;
    for (size_t i = 0; i < 2; ++i) ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(big, i)));
    // Reinit is accepted at once; the change waits for the outputs of the pictures before it.
    ASSERT_EQ(VXR_OK, m_pEncoder->Reinit(48, 32));
    VXRInterfacePtr_T<VXRSurface> pNext = Surface(small, 0);
    DriverStandin::Reset();
    // The first submit after Reinit ends the old stream with one encode-ordinal call and is
    // refused, because the old outputs have not been collected yet.
    EXPECT_EQ(VXR_INPUT_FULL, m_pEncoder->SubmitInput(pNext));
    EXPECT_EQ((std::vector<uint32_t>{kEncode}), DriverStandin::LoggedOrdinals());  // end of the stream so far
    // Still refused while the old outputs wait.
    EXPECT_EQ(VXR_INPUT_FULL, m_pEncoder->SubmitInput(pNext));
    Collect(&outputs);
    // Together the two collections must hand out both pictures submitted before the change.
    Collect(&outputs);
    ASSERT_EQ(2u, outputs.size());
    DriverStandin::Reset();
    // Once the old outputs are gone, the same refused surface is taken, triggering
    // re-initialisation, the settings and then the encode.
    EXPECT_EQ(VXR_OK, m_pEncoder->SubmitInput(pNext));
    EXPECT_EQ((std::vector<uint32_t>{kReinit, kSendConfig, kEncode}), DriverStandin::LoggedOrdinals());
    const Bytes list = DriverStandin::FirstRecord(kSendConfig, "request");
    ASSERT_GE(list.size(), 12u);
    EXPECT_EQ(3u, list[8]);  // picture control, rate control, motion estimation
    for (size_t i = 1; i < small.pictures.size(); ++i) {
        VXR_RESULT result;
        while ((result = m_pEncoder->SubmitInput(Surface(small, i))) == VXR_INPUT_FULL) Collect(&outputs);
        ASSERT_EQ(VXR_OK, result);
    }
    ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
    ASSERT_EQ(VXR_EOF, Collect(&outputs));
    // Both old pictures plus every new one, with nothing lost across the change.
    ASSERT_EQ(2 + small.pictures.size(), outputs.size());
    std::vector<std::string> expected(big.hashes.begin(), big.hashes.begin() + 2);
    expected.insert(expected.end(), small.hashes.begin(), small.hashes.end());
    // In-band parameter sets are kept: "ExtraData" describes only the first size, and the pictures
    // after the change need their own.
    EXPECT_EQ(expected, vxr::test::DecodeFrameMd5(Stream(outputs, true), "reinit"));
}

TEST_F(EncoderLifecycle, ScanTypeChangeInFlightWaitsForTheLastOutputThenReinitialises) {
    const Clip clip = LoadClip(72, 40);
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    for (size_t i = 0; i < 2; ++i) ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, i)));
    // A scan-type change at run time takes the same wait-then-re-initialise path as Reinit.
    ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"ScanType", Int(1)));
    VXRInterfacePtr_T<VXRSurface> pNext = Surface(clip, 2);
    DriverStandin::Reset();
    EXPECT_EQ(VXR_INPUT_FULL, m_pEncoder->SubmitInput(pNext));
    EXPECT_EQ((std::vector<uint32_t>{kEncode}), DriverStandin::LoggedOrdinals());
    std::vector<VXRInterfacePtr_T<VXRData>> outputs;
    // Ends on VXR_REPEAT, not VXR_EOF: the old stream's end is internal and the stream goes on.
    EXPECT_EQ(VXR_REPEAT, Collect(&outputs));
    EXPECT_EQ(2u, outputs.size());
    DriverStandin::Reset();
    // Only after the old outputs are collected is the waiting surface taken, with
    // re-initialisation first.
    EXPECT_EQ(VXR_OK, m_pEncoder->SubmitInput(pNext));
    EXPECT_EQ((std::vector<uint32_t>{kReinit, kSendConfig, kEncode}), DriverStandin::LoggedOrdinals());
}

// After a size or scan-type change the stream's cropping describes the new picture: every
// picture decodes at its own size to the input.
struct SizeChangeCase {
    const char* name;
    int32_t fromWidth, fromHeight, fromScan;
    int32_t toWidth, toHeight, toScan;
};

class EncoderSizeChange : public EncoderLifecycle, public ::testing::WithParamInterface<SizeChangeCase> {};

// Reinit is called only when the size changes and ScanType only when the scan type changes, so
// each case exercises only its own change.
TEST_P(EncoderSizeChange, PicturesAfterTheChangeDecodeAtTheirOwnSize) {
    if (!vxr::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const SizeChangeCase& c = GetParam();
    const Clip before = LoadClip(c.fromWidth, c.fromHeight);
    const Clip after = LoadClip(c.toWidth, c.toHeight);
    Create();
    if (c.fromScan != 0) {
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"ScanType", Int(c.fromScan)));
    }
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, c.fromWidth, c.fromHeight));
    std::vector<VXRInterfacePtr_T<VXRData>> outputs;
    for (size_t i = 0; i < 2; ++i) ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(before, i)));
    if (c.toWidth != c.fromWidth || c.toHeight != c.fromHeight) {
        ASSERT_EQ(VXR_OK, m_pEncoder->Reinit(c.toWidth, c.toHeight));
    }
    if (c.toScan != c.fromScan) {
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"ScanType", Int(c.toScan)));
    }
    SubmitPictures(after, 0, after.pictures.size(), &outputs);
    ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
    ASSERT_EQ(VXR_EOF, Collect(&outputs));
    std::vector<std::string> expected(before.hashes.begin(), before.hashes.begin() + 2);
    expected.insert(expected.end(), after.hashes.begin(), after.hashes.end());
    // In-band parameter sets are kept, so each part of the stream carries the cropping of its own
    // size.
    EXPECT_EQ(expected, vxr::test::DecodeFrameMd5(Stream(outputs, true), c.name));
}

const SizeChangeCase kSizeChangeCases[] = {
    // name, from width, height, scan type, to width, height, scan type
    {"PaddedToAligned", 72, 40, 0, 64, 48, 0},
    {"FieldsToFrames", 64, 48, 1, 64, 48, 0},
    {"AlignedToSmaller", 64, 48, 0, 48, 32, 0},
    {"AlignedToPadded", 64, 48, 0, 72, 40, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, EncoderSizeChange, ::testing::ValuesIn(kSizeChangeCases),
                         [](const ::testing::TestParamInfo<SizeChangeCase>& info) { return info.param.name; });

// A wait for the outputs before a re-initialisation ends with the stream it belonged to: right
// after Flush, or Terminate and Init, an input is taken.
TEST_F(EncoderLifecycle, RestartEndsAPendingReinitialisationWait) {
    const Clip clip = LoadClip(72, 40);
    const struct Restart {
        const char* name;
        bool flush;
    } restarts[] = {{"Flush", true}, {"TerminateInit", false}};
    for (const Restart& restart : restarts) {
        SCOPED_TRACE(restart.name);
        Create();
        ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
        for (size_t i = 0; i < 2; ++i) ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, i)));
        ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"ScanType", Int(1)));
        // VXR_INPUT_FULL shows the encoder is waiting for the old outputs before re-initialising.
        ASSERT_EQ(VXR_INPUT_FULL, m_pEncoder->SubmitInput(Surface(clip, 2)));
        if (restart.flush) {
            ASSERT_EQ(VXR_OK, m_pEncoder->Flush());
        } else {
            ASSERT_EQ(VXR_OK, m_pEncoder->Terminate());
            ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
        }
        // Either restart drops the wait: the next input is taken at once.
        EXPECT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, 3)));
        m_pEncoder.Reset();
    }
}

// A size the properties refuse is refused by Init and Reinit, and neither dimension changes.
TEST_F(EncoderLifecycle, RefusedSizesAreRefusedWithNothingChanged) {
    const Clip clip = LoadClip(72, 40);
    Create();
    {
        vxr::test::TraceCapture trace;
        // Both a size too small in both dimensions and one with only the height too small are
        // refused; each refusal traces one error.
        EXPECT_EQ(VXR_OUT_OF_RANGE, m_pEncoder->Init(VXR_SURFACE_NV12, 16, 16));
        EXPECT_EQ(VXR_OUT_OF_RANGE, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 16));
        EXPECT_EQ(2u, trace.Errors(L"VXREncoderRQN"));
    }
    int64_t width = 0, height = 0;
    ASSERT_EQ(VXR_OK, m_pEncoder->GetProperty(L"Width", &width));
    ASSERT_EQ(VXR_OK, m_pEncoder->GetProperty(L"Height", &height));
    // The properties keep their defaults, 1920x1080: the refused Init stored neither dimension.
    EXPECT_EQ(1920, width);
    EXPECT_EQ(1080, height);
    // A refused size reaches no driver object.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), DriverStandin::LiveCounts());

    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    // Refused whether both dimensions are too small, only the height, or only the width.
    for (const auto& size : {std::make_pair(8, 8), std::make_pair(64, 8), std::make_pair(8, 48)}) {
        EXPECT_EQ(VXR_OUT_OF_RANGE, m_pEncoder->Reinit(size.first, size.second)) << size.first << "x" << size.second;
    }
    ASSERT_EQ(VXR_OK, m_pEncoder->GetProperty(L"Width", &width));
    ASSERT_EQ(VXR_OK, m_pEncoder->GetProperty(L"Height", &height));
    EXPECT_EQ(72, width);
    EXPECT_EQ(40, height);
    DriverStandin::Reset();
    EXPECT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, 0)));
    // Only the encode call is logged: the refused Reinit calls left nothing pending.
    EXPECT_EQ((std::vector<uint32_t>{kEncode}), DriverStandin::LoggedOrdinals());  // no re-initialisation
}

TEST_F(EncoderLifecycle, WrongInputsAreRefusedAndNothingIsQueued) {
    const Clip clip = LoadClip(72, 40);
    const Clip other = LoadClip(64, 48);
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    vxr::test::TraceCapture trace;
    VXRInterfacePtr_T<VXRBuffer> pBuffer;
    ASSERT_EQ(VXR_OK, m_pContext->AllocBuffer(VXR_MEMORY_HOST, 16, &pBuffer));
    VXRInterfacePtr_T<VXRSurface> pBgra;
    ASSERT_EQ(VXR_OK, m_pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, 72, 40, &pBgra));
    DriverStandin::Reset();
    // The checks run in this order: a null input, a buffer instead of a surface, a BGRA surface
    // for an NV12 encoder, then a picture whose size differs from the Init size.
    EXPECT_EQ(VXR_INVALID_ARG, m_pEncoder->SubmitInput(nullptr));
    EXPECT_EQ(VXR_INVALID_DATA_TYPE, m_pEncoder->SubmitInput(pBuffer));
    EXPECT_EQ(VXR_SURFACE_FORMAT_NOT_SUPPORTED, m_pEncoder->SubmitInput(pBgra));
    EXPECT_EQ(VXR_INVALID_RESOLUTION, m_pEncoder->SubmitInput(Surface(other, 0)));
    // Every refusal happens before any driver call.
    EXPECT_TRUE(DriverStandin::LoggedOrdinals().empty());
    ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
    std::vector<VXRInterfacePtr_T<VXRData>> outputs;
    EXPECT_EQ(VXR_EOF, Collect(&outputs));
    // The drain finds nothing queued from the refused inputs and ends with no output.
    EXPECT_TRUE(outputs.empty());
}

// ---- faults of the output path ----

TEST_F(EncoderLifecycle, ShortOrFailedOutputBufferGivesTheOutputBackAndTheDrainEnds) {
    const Clip clip = LoadClip(72, 40);
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    // Every output buffer is one byte smaller than the encoder asks for.
    VXRInterfacePtr_T<ShortBuffers> pShort(new ShortBuffers(m_pContext, 1));
    ASSERT_EQ(VXR_OK, m_pEncoder->SetOutputDataCallback(pShort));
    vxr::test::TraceCapture trace;
    ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, 0)));
    ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, 1)));
    ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
    VXRData* pData = nullptr;
    // The first output cannot be stored and its query fails, handing out nothing.
    EXPECT_EQ(VXR_FAIL, m_pEncoder->QueryOutput(&pData));
    EXPECT_EQ(nullptr, pData);
    EXPECT_EQ(1u, trace.Count(L"CreateOutputBuffer() - AllocBuffer Failed"));
    EXPECT_EQ(1u, DriverStandin::LiveCounts()[2]);  // the failed output went back, the other waits
    // A fitting allocator takes the next output; then the drain ends.
    ASSERT_EQ(VXR_OK, m_pEncoder->SetOutputDataCallback(nullptr));
    std::vector<VXRInterfacePtr_T<VXRData>> outputs;
    EXPECT_EQ(VXR_EOF, Collect(&outputs));
    // Only the second picture comes out: the failed one was given back to the driver, not retried.
    EXPECT_EQ(1u, outputs.size());
    // ShortBuffers was asked only once, for the failed output.
    EXPECT_EQ(1, pShort->calls);
}

TEST_F(EncoderLifecycle, FailedReclaimStillHandsTheOutputOutAsSuccess) {
    const Clip clip = LoadClip(72, 40);
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, 0)));
    vxr::test::TraceCapture trace;
    // One reclaim failure with an arbitrary status, set before the query that triggers it.
    DriverStandin::InjectFailure(kReclaim, 0x80001234u, 0, 1);
    VXRData* pData = nullptr;
    // The failed reclaim is traced but not reported: the output arrives with its data.
    EXPECT_EQ(VXR_OK, m_pEncoder->QueryOutput(&pData));
    ASSERT_NE(nullptr, pData);
    EXPECT_FALSE(BufferBytes(pData).empty());
    pData->Release();
    EXPECT_EQ(1u, trace.Count(L"QueryOutput() Failed to execute ReclaimOutputResource"));
}

// Usage 0's B-pictures make the driver hold pictures and read them later; the application
// releases each surface right after submitting it, and later surfaces are allocated meanwhile.
TEST_F(EncoderLifecycle, SurfaceReleasedRightAfterSubmitIsStillThereWhenTheDriverReadsIt) {
    if (!vxr::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const Clip clip = LoadClip(72, 40);
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    // The driver holds three pictures before it reads them, so surfaces are read after the test
    // has released them.
    DriverStandin::SetOutputLatency(3);
    std::vector<VXRInterfacePtr_T<VXRData>> outputs;
    for (size_t i = 0; i < clip.pictures.size(); ++i) {
        // The temporary surface is released as soon as this statement ends; only the encoder's own
        // reference keeps it alive.
        ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, i)));  // released at once
    }
    ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
    VXR_RESULT result;
    // Outputs may still be pending after the drain, so collection repeats until the answer is no
    // longer VXR_REPEAT.
    while ((result = Collect(&outputs)) == VXR_REPEAT) {
    }
    EXPECT_EQ(VXR_EOF, result);
    // DriverStandin counted no read of a surface that had already been freed.
    EXPECT_EQ(0u, DriverStandin::OrphanReads());
    EXPECT_EQ(clip.hashes, vxr::test::DecodeFrameMd5(Stream(outputs), "released"));
}

TEST_F(EncoderLifecycle, QueueFullKeepsTheInputForTheRetry) {
    const Clip clip = LoadClip(72, 40);
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    // A queue of one: the second submit must wait for the first output.
    DriverStandin::SetQueueSize(1);
    ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(Surface(clip, 0)));
    // pts 777 identifies this input among the outputs.
    VXRInterfacePtr_T<VXRSurface> pSecond = Surface(clip, 1, 777);
    EXPECT_EQ(VXR_INPUT_FULL, m_pEncoder->SubmitInput(pSecond));
    std::vector<VXRInterfacePtr_T<VXRData>> outputs;
    Collect(&outputs);
    // The very surface refused before is taken now.
    ASSERT_EQ(VXR_OK, m_pEncoder->SubmitInput(pSecond));
    ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
    ASSERT_EQ(VXR_EOF, Collect(&outputs));
    ASSERT_EQ(2u, outputs.size());
    // The second output carries the retried surface's stamp, so the refused attempt neither
    // dropped the input nor stamped it twice.
    EXPECT_EQ(777, outputs[1]->GetPts());
}

// ---- threads ----

TEST_F(EncoderLifecycle, OneThreadSubmitsAnotherQueriesNothingLostOrDoubled) {
    const Clip clip = LoadClip(72, 40);
    Create();
    ASSERT_EQ(VXR_OK, m_pEncoder->SetProperty(L"Usage", Int(1)));
    ASSERT_EQ(VXR_OK, m_pEncoder->Init(VXR_SURFACE_NV12, 72, 40));
    // A small queue forces the submitting thread to meet VXR_INPUT_FULL often while the querier
    // runs.
    DriverStandin::SetQueueSize(4);
    constexpr int kPictures = 60;
    std::atomic<bool> failed(false);
    // Written only by the querier thread; the main thread reads it only after join, which orders
    // the two.
    std::vector<int64_t> pts;
    std::thread querier([&] {
        for (;;) {
            VXRData* pData = nullptr;
            const VXR_RESULT result = m_pEncoder->QueryOutput(&pData);
            // Ends only after the main thread's Drain has finished the stream.
            if (result == VXR_EOF) return;
            if (result == VXR_REPEAT) {
                std::this_thread::yield();
                continue;
            }
            if (result != VXR_OK) {
                // Any other answer stops both threads: the submitting loop checks failed on each
                // iteration.
                failed = true;
                return;
            }
            pts.push_back(pData->GetPts());
            pData->Release();
        }
    });
    for (int i = 0; i < kPictures && !failed; ++i) {
        // The pts is the loop index and the pictures cycle through the clip, so 60 inputs carry
        // pts 0 to 59.
        VXRInterfacePtr_T<VXRSurface> pSurface = Surface(clip, i % clip.pictures.size(), i);
        VXR_RESULT result;
        while ((result = m_pEncoder->SubmitInput(pSurface)) == VXR_INPUT_FULL) std::this_thread::yield();
        if (result != VXR_OK) failed = true;
    }
    // Drain is called even after a failure, so the querier still reaches VXR_EOF and join cannot
    // hang on it.
    EXPECT_EQ(VXR_OK, m_pEncoder->Drain());
    querier.join();
    EXPECT_FALSE(failed);
    std::vector<int64_t> expected;
    for (int i = 0; i < kPictures; ++i) expected.push_back(i);
    // The pts must come out as 0 to 59 exactly in order, so no picture is lost, doubled or
    // reordered.
    EXPECT_EQ(expected, pts);
}

}  // namespace

namespace {

// ---- converter ----

// A BGRA host surface of the clip's size holding a colour pattern that differs per picture.
VXRInterfacePtr_T<VXRSurface> BgraSurface(VXRContext* pContext, int32_t width, int32_t height, int seed) {
    // Bytes are written in B, G, R, A order at GetHPitch row pitch. Each channel moves differently
    // with seed, and the casts wrap at 256. For seed 1, pixel (2, 3) gets B 23, G 44, R 8, A 255.
    VXRInterfacePtr_T<VXRSurface> pSurface;
    EXPECT_EQ(VXR_OK, pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, width, height, &pSurface));
    VXRPlane* pPlane = pSurface->GetPlaneAt(0);
    uint8_t* base = static_cast<uint8_t*>(pPlane->GetNative());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* px = base + static_cast<size_t>(y) * pPlane->GetHPitch() + 4 * x;
            px[0] = static_cast<uint8_t>(x * 3 + seed * 17);
            px[1] = static_cast<uint8_t>(y * 5 + seed * 29);
            px[2] = static_cast<uint8_t>((x ^ y) * 7 + seed);
            px[3] = 255;
        }
    }
    return pSurface;
}

// The encoder converts BGRA with its own converter into the context's Direct3D 11 memory; the
// stream decodes to what a converter with the same settings makes of the same pictures, and
// each output carries its input's time stamps and properties.
TEST_F(EncoderLifecycle, BgraInputDecodesToTheConvertersOwnOutput) {
    if (!vxr::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    constexpr int32_t kW = 64;
    constexpr int32_t kH = 48;
    constexpr int kPictures = 4;
    Create();
    // Initialising with BGRA makes the encoder convert each input with its own converter before
    // encoding.
    const VXR_RESULT init = m_pEncoder->Init(VXR_SURFACE_BGRA, kW, kH);
    // The converter needs a compute device for Direct3D 11 output; without one the test cannot
    // run.
    if (init == VXR_NO_DEVICE) GTEST_SKIP() << "the converter has no compute device for Direct3D 11 output here";
    ASSERT_EQ(VXR_OK, init);

    VXRComponent* pRaw = nullptr;
    ASSERT_EQ(VXR_OK, VXRCreateComponent(m_pContext, L"VXRVideoConverter", &pRaw));
    VXRInterfacePtr_T<VXRComponent> pReference;
    pReference.Attach(pRaw);
    // The reference converter gets the settings the encoder's converter uses: NV12 in Direct3D 11
    // memory.
    ASSERT_EQ(VXR_OK, pReference->SetProperty(L"OutputFormat", Int(VXR_SURFACE_NV12)));
    ASSERT_EQ(VXR_OK, pReference->SetProperty(L"MemoryType", Int(VXR_MEMORY_DX11)));
    ASSERT_EQ(VXR_OK, pReference->Init(VXR_SURFACE_BGRA, kW, kH));
    Bytes converted;
    for (int i = 0; i < kPictures; ++i) {
        ASSERT_EQ(VXR_OK, pReference->SubmitInput(BgraSurface(m_pContext, kW, kH, i)));
        VXRData* pData = nullptr;
        ASSERT_EQ(VXR_OK, pReference->QueryOutput(&pData));
        VXRInterfacePtr_T<VXRData> pOut;
        pOut.Attach(pData);
        // Brings the converted picture into host memory so its planes can be read.
        ASSERT_EQ(VXR_OK, pOut->Convert(VXR_MEMORY_HOST));
        VXRInterfacePtr_TAdapted<VXRSurface> pSurface(pOut);
        for (uint32_t p = 0; p < 2; ++p) {
            VXRPlane* pPlane = pSurface->GetPlaneAt(p);
            const uint8_t* src = static_cast<const uint8_t*>(pPlane->GetNative());
            // Packs each plane row by row, dropping pitch padding, so converted holds four
            // 4608-byte NV12 pictures back to back.
            for (int32_t row = 0; row < (p == 0 ? kH : kH / 2); ++row) {
                const uint8_t* line = src + static_cast<size_t>(row) * pPlane->GetHPitch();
                converted.insert(converted.end(), line, line + kW);
            }
        }
    }
    pReference->Terminate();

    std::vector<VXRInterfacePtr_T<VXRData>> outputs;
    for (int i = 0; i < kPictures; ++i) {
        VXRInterfacePtr_T<VXRSurface> pInput = BgraSurface(m_pContext, kW, kH, i);
        // pts 100 + i and the tag i let each output be matched to its own input.
        pInput->SetPts(100 + i);
        pInput->SetDuration(50);
        ASSERT_EQ(VXR_OK, pInput->SetProperty(L"Tag", Int(i)));
        VXR_RESULT result;
        while ((result = m_pEncoder->SubmitInput(pInput)) == VXR_INPUT_FULL) Collect(&outputs);
        ASSERT_EQ(VXR_OK, result);
    }
    ASSERT_EQ(VXR_OK, m_pEncoder->Drain());
    ASSERT_EQ(VXR_EOF, Collect(&outputs));
    ASSERT_EQ(static_cast<size_t>(kPictures), outputs.size());
    // Outputs are checked against their own tag, not their position; a set of size 4 shows that
    // each input came out once.
    std::set<int64_t> tags;
    for (const VXRInterfacePtr_T<VXRData>& pOutput : outputs) {
        const int64_t tag = IntProperty(pOutput, L"Tag");
        tags.insert(tag);
        EXPECT_EQ(100 + tag, pOutput->GetPts());
        EXPECT_EQ(50, pOutput->GetDuration());
    }
    EXPECT_EQ(static_cast<size_t>(kPictures), tags.size());
    // The reference pictures are hashed through ffmpeg's rawvideo reader at 64x48 and must equal
    // the decoded encoder stream.
    EXPECT_EQ(vxr::test::DecodeFrameMd5(converted, "converted.nv12", "rawvideo", "-pix_fmt nv12 -s 64x48"),
              vxr::test::DecodeFrameMd5(Stream(outputs), "bgra"));
}

// A conversion that fails gives its failure back and leaves the converter free for the next
// input.
TEST_F(EncoderLifecycle, FailedConversionDoesNotBlockTheNextInput) {
    Create();
    const VXR_RESULT init = m_pEncoder->Init(VXR_SURFACE_BGRA, 64, 48);
    if (init == VXR_NO_DEVICE) GTEST_SKIP() << "the converter has no compute device for Direct3D 11 output here";
    ASSERT_EQ(VXR_OK, init);
    // The converter's output surface cannot be made.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_TEXTURE2D, 0, 1, E_OUTOFMEMORY));
    const VXR_RESULT failed = m_pEncoder->SubmitInput(BgraSurface(m_pContext, 64, 48, 0));
    EXPECT_NE(VXR_OK, failed);
    // The failure is returned as an error, not as VXR_INPUT_FULL, which would ask for the same
    // input again.
    EXPECT_NE(VXR_INPUT_FULL, failed);
    // The converter is free again: the next input is taken.
    EXPECT_EQ(VXR_OK, m_pEncoder->SubmitInput(BgraSurface(m_pContext, 64, 48, 1)));
}

}  // namespace
