// Audio buffers: every sample format, sizes, names, interfaces, duplication and
// conversion, and refusal of sizes that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/testsupport.h"

using namespace vxr;
using namespace vxr::test;

namespace {

class AudioTest : public testing::Test {
protected:
    void SetUp() override {
        m_pContext = new TestContext();
        m_pContext->Acquire();
        m_pCompute = new MemoryDevice(VXR_MEMORY_KVB, m_pContext);
        m_pContext->SetDevice(VXR_MEMORY_KVB, m_pCompute);
    }
    void TearDown() override {
        EXPECT_EQ(m_pCompute->liveBlocks, 0);
        m_pContext->Release();
    }

    TestContext* m_pContext = nullptr;
    MemoryDevice* m_pCompute = nullptr;
};

}  // namespace

// Each case pairs a format with the byte size of one sample and the name the library reports for
// it.
TEST_F(AudioTest, EveryFormatItsSizeAndName) {
    struct Case {
        VXR_AUDIO_FORMAT format;
        int32_t sampleSize;
        const wchar_t* name;
    };
    const Case cases[] = {
        {VXRAF_U8, 1, L"U8"},   {VXRAF_S16, 2, L"S16"}, {VXRAF_S32, 4, L"S32"},
        {VXRAF_FLT, 4, L"FLT"}, {VXRAF_DBL, 8, L"DBL"},
    };
    // Each iteration allocates a new buffer, so every format starts from the unallocated state.
    for (const Case& c : cases) {
        VXRInterfacePtr_T<VXRAudioBufferImpl> audio(new VXRAudioBufferImpl(m_pContext));
        // The arguments are 1000 samples per channel at 48000 Hz with 3 channels in host memory.
        // The format name is streamed so a failure shows which case broke.
        ASSERT_EQ(audio->Alloc(VXR_MEMORY_HOST, c.format, 1000, 48000, 3), VXR_OK) << c.name;
        EXPECT_EQ(audio->GetSampleFormat(), c.format);
        EXPECT_EQ(audio->GetSampleSize(), c.sampleSize);
        // The size is samples × sample size × channels. For S16 that is 1000 × 2 × 3 = 6000 bytes,
        // and for DBL it is 1000 × 8 × 3 = 24000.
        EXPECT_EQ(audio->GetSize(), 1000 * c.sampleSize * 3);
        EXPECT_EQ(audio->GetSampleCount(), 1000);
        EXPECT_EQ(audio->GetSampleRate(), 48000);
        EXPECT_EQ(audio->GetChannelCount(), 3);
        // Alloc takes no channel mask, so the mask stays 0.
        EXPECT_EQ(audio->GetChannelMask(), 0u);
        EXPECT_EQ(audio->GetMemoryType(), VXR_MEMORY_HOST);
        EXPECT_EQ(audio->GetDataType(), VXR_DATA_BUFFER);
        ASSERT_NE(audio->GetNative(), nullptr);
        // The whole size is writable.
        std::memset(audio->GetNative(), 0x5A, static_cast<size_t>(audio->GetSize()));
        EXPECT_STREQ(vxr_get_sample_format_name(c.format), c.name);
    }
    // Values outside the named formats, such as 9 and -2, get the same "UNKNOWN" name as
    // VXRAF_UNKNOWN.
    EXPECT_STREQ(vxr_get_sample_format_name(VXRAF_UNKNOWN), L"UNKNOWN");
    EXPECT_STREQ(vxr_get_sample_format_name(static_cast<VXR_AUDIO_FORMAT>(9)), L"UNKNOWN");
    EXPECT_STREQ(vxr_get_sample_format_name(static_cast<VXR_AUDIO_FORMAT>(-2)), L"UNKNOWN");

    // The exported list: six rows, ended by {-1, null}.
    const VXREnumDescriptionEntry* entry = VXR_SAMPLE_FORMAT_ENUM_DESCRIPTION;
    // The rows carry the values -1 to 4 in order, so six checks leave entry on the terminating
    // row.
    for (int32_t value = -1; value <= 4; ++value, ++entry) {
        EXPECT_EQ(entry->value, value);
        ASSERT_NE(entry->name, nullptr);
    }
    EXPECT_EQ(entry->value, -1);
    EXPECT_EQ(entry->name, nullptr);

    // A second pair of sizes checks the product with other channel counts: 1000 × 2 × 2 and 1000 ×
    // 8 × 6.
    VXRInterfacePtr_T<VXRAudioBufferImpl> s16(new VXRAudioBufferImpl(m_pContext));
    ASSERT_EQ(s16->Alloc(VXR_MEMORY_HOST, VXRAF_S16, 1000, 44100, 2), VXR_OK);
    EXPECT_EQ(s16->GetSize(), 4000);
    VXRInterfacePtr_T<VXRAudioBufferImpl> dbl(new VXRAudioBufferImpl(m_pContext));
    ASSERT_EQ(dbl->Alloc(VXR_MEMORY_HOST, VXRAF_DBL, 1000, 44100, 6), VXR_OK);
    EXPECT_EQ(dbl->GetSize(), 48000);
}

// A buffer that was never allocated reports no format, no size and no memory type. Yet it answers
// its interfaces.
TEST_F(AudioTest, NewBufferAndInterfaces) {
    VXRInterfacePtr_T<VXRAudioBufferImpl> audio(new VXRAudioBufferImpl(m_pContext));
    EXPECT_EQ(audio->GetSampleFormat(), VXRAF_UNKNOWN);
    EXPECT_EQ(audio->GetSampleSize(), 0);
    EXPECT_EQ(audio->GetSize(), 0);
    EXPECT_EQ(audio->GetMemoryType(), VXR_MEMORY_UNKNOWN);
    // -1 stands for a presentation time that was never set.
    EXPECT_EQ(audio->GetPts(), -1);
    void* p = nullptr;
    // Each successful query adds a reference. The Release right after it gives it back, so the
    // count stays at 1.
    for (const VXRGuid* iid :
         {&VXRInterface::IID(), &VXRAudioBuffer::IID(), &VXRData::IID(), &VXRPropertyStorage::IID()}) {
        ASSERT_EQ(audio->QueryInterface(*iid, &p), VXR_OK);
        audio->Release();
    }
    p = reinterpret_cast<void*>(0x3);
    // An audio buffer does not answer the plain or extended buffer interfaces, nor the extended
    // property storage.
    EXPECT_EQ(audio->QueryInterface(VXRBuffer::IID(), &p), VXR_NO_INTERFACE);
    EXPECT_EQ(audio->QueryInterface(VXRBufferEx::IID(), &p), VXR_NO_INTERFACE);
    EXPECT_EQ(audio->QueryInterface(VXRPropertyStorageEx::IID(), &p), VXR_NO_INTERFACE);
    EXPECT_EQ(p, reinterpret_cast<void*>(0x3));
    // Only the smart pointer's own reference is left.
    EXPECT_EQ(audio->RefCount(), 1);
}

// Every case sets exactly one argument out of range. The case then expects its result code and one
// trace line that names the failed check.
TEST_F(AudioTest, AllocRefusals) {
    // The capture collects trace output while it is alive, so each refusal can be matched to its
    // message.
    TraceCapture trace;
    struct Case {
        VXR_MEMORY_TYPE type;
        int32_t format, samples, rate, channels;
        VXR_RESULT expected;
        const wchar_t* message;
    };
    // The fixture registers no device for DX9, which gives VXR_NO_DEVICE. The last two products
    // are 2^28 × 4 × 2 = 2^31 and 2^30 × 1 × 8 = 2^33 bytes.
    const Case cases[] = {
        {VXR_MEMORY_DX9, 1, 10, 10, 1, VXR_NO_DEVICE, L"(pDevice = GetContext()->GetDevice(type)) != NULL"},
        {VXR_MEMORY_HOST, 5, 10, 10, 1, VXR_INVALID_ARG, L"format >= VXRAF_FIRST && format <= VXRAF_LAST"},
        {VXR_MEMORY_HOST, -1, 10, 10, 1, VXR_INVALID_ARG, L"format >= VXRAF_FIRST && format <= VXRAF_LAST"},
        {VXR_MEMORY_HOST, 1, 0, 10, 1, VXR_INVALID_ARG, L"sampleCount > 0"},
        {VXR_MEMORY_HOST, 1, 10, -1, 1, VXR_INVALID_ARG, L"sampleRate > 0"},
        {VXR_MEMORY_HOST, 1, 10, 10, 0, VXR_INVALID_ARG, L"channelCount > 0"},
        // Products beyond 32 bits (they would wrap to a small block).
        {VXR_MEMORY_HOST, 4, 0x10000000, 48000, 2, VXR_INVALID_ARG, L"are too large"},
        {VXR_MEMORY_HOST, 1, 0x40000000, 48000, 8, VXR_INVALID_ARG, L"are too large"},
    };
    for (const Case& c : cases) {
        // Clearing first means each Count sees only this case's trace.
        trace.Clear();
        VXRInterfacePtr_T<VXRAudioBufferImpl> audio(new VXRAudioBufferImpl(m_pContext));
        EXPECT_EQ(audio->Alloc(c.type, static_cast<VXR_AUDIO_FORMAT>(c.format), c.samples, c.rate, c.channels),
                  c.expected)
            << c.message;
        EXPECT_EQ(trace.Count(L"VXRAudioBufferImpl", c.message), 1u) << c.message;
        // A refused Alloc leaves the buffer as unallocated as a new one.
        EXPECT_EQ(audio->GetNative(), nullptr);
        EXPECT_EQ(audio->GetSampleFormat(), VXRAF_UNKNOWN);
        EXPECT_EQ(audio->GetSampleCount(), 0);
    }
    VXRInterfacePtr_T<VXRAudioBufferImpl> audio(new VXRAudioBufferImpl(m_pContext));
    ASSERT_EQ(audio->Alloc(VXR_MEMORY_HOST, VXRAF_U8, 8, 8000, 1), VXR_OK);
    // A second Alloc on an allocated buffer is refused, and the first allocation and its format
    // are kept.
    EXPECT_EQ(audio->Alloc(VXR_MEMORY_HOST, VXRAF_S16, 16, 8000, 1), VXR_ALREADY_INITIALIZED);
    EXPECT_EQ(audio->GetSampleFormat(), VXRAF_U8);
}

// The copies carry sample layout, bytes and times but not properties. A compute-to-compute
// duplicate goes through host memory.
TEST_F(AudioTest, DuplicateAndConvert) {
    VXRInterfacePtr_T<VXRAudioBufferImpl> audio(new VXRAudioBufferImpl(m_pContext));
    ASSERT_EQ(audio->Alloc(VXR_MEMORY_HOST, VXRAF_S16, 100, 8000, 2), VXR_OK);
    // Byte i holds i mod 256 over all 100 × 2 × 2 = 400 bytes, so copies can be compared byte for
    // byte.
    for (int32_t i = 0; i < audio->GetSize(); ++i) {
        static_cast<uint8_t*>(audio->GetNative())[i] = static_cast<uint8_t>(i);
    }
    audio->SetPts(11);
    audio->SetDuration(22);
    // The property is set so the test can show that duplicates leave it behind.
    audio->SetProperty(L"Lang", 1);

    for (VXR_MEMORY_TYPE type : {VXR_MEMORY_HOST, VXR_MEMORY_KVB}) {
        VXRData* pData = nullptr;
        ASSERT_EQ(audio->Duplicate(type, &pData), VXR_OK);
        VXRInterfacePtr_T<VXRData> holder;
        // Attach takes over the reference Duplicate returned without adding one, so the copy is
        // freed when holder goes out of scope.
        holder.Attach(pData);
        // The adapted pointer queries VXRAudioBuffer. If it is null, the duplicate is not an audio
        // buffer.
        VXRInterfacePtr_TAdapted<VXRAudioBuffer> copy(holder);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetMemoryType(), type);
        EXPECT_EQ(copy->GetSampleFormat(), VXRAF_S16);
        EXPECT_EQ(copy->GetSampleCount(), 100);
        EXPECT_EQ(copy->GetSampleRate(), 8000);
        EXPECT_EQ(copy->GetChannelCount(), 2);
        EXPECT_EQ(copy->GetPts(), 11);
        EXPECT_EQ(copy->GetDuration(), 22);
        // Properties are not copied, but the times are.
        EXPECT_EQ(copy->GetPropertyCount(), 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(copy->GetSize()));
        if (type == VXR_MEMORY_HOST) {
            std::memcpy(bytes.data(), copy->GetNative(), bytes.size());
        } else {
            // Compute memory cannot be read through a host pointer, so it is copied to host
            // through the device.
            m_pCompute->CopyBufferToHost(bytes.data(), copy->GetNative(), 0, bytes.size(), true);
        }
        EXPECT_EQ(std::memcmp(bytes.data(), audio->GetNative(), bytes.size()), 0);
    }

    // Compute to compute goes through host memory.
    ASSERT_EQ(audio->Convert(VXR_MEMORY_KVB), VXR_OK);
    EXPECT_EQ(audio->GetMemoryType(), VXR_MEMORY_KVB);
    EXPECT_TRUE(audio->HasProperty(L"Lang"));
    // Clearing the call log leaves only the device calls made by this one Duplicate.
    m_pCompute->calls.clear();
    VXRData* pData = nullptr;
    ASSERT_EQ(audio->Duplicate(VXR_MEMORY_KVB, &pData), VXR_OK);
    pData->Release();
    // The bytes are read to a temporary host block, a new compute block is allocated, and the
    // bytes are uploaded. ReleaseBuffer comes from pData->Release() freeing the copy's block.
    EXPECT_EQ(m_pCompute->calls,
              (std::vector<std::string>{"CopyBufferToHost", "AllocBuffer", "CopyBufferFromHost", "ReleaseBuffer"}));
    ASSERT_EQ(audio->Convert(VXR_MEMORY_HOST), VXR_OK);
    // After the round trip to compute memory and back, byte 7 still holds the 7 written by the
    // index fill.
    EXPECT_EQ(static_cast<uint8_t*>(audio->GetNative())[7], 7);
    // Converting to the type the buffer already has succeeds.
    EXPECT_EQ(audio->Convert(VXR_MEMORY_HOST), VXR_OK);
    // This fixture registers no DX11 device.
    EXPECT_EQ(audio->Convert(VXR_MEMORY_DX11), VXR_NO_DEVICE);

    VXRInterfacePtr_T<VXRAudioBufferImpl> empty(new VXRAudioBufferImpl(m_pContext));
    EXPECT_EQ(empty->Duplicate(VXR_MEMORY_HOST, &pData), VXR_INVALID_ARG);  // its format is still unknown
    // Convert reports that there is no memory, where Duplicate reports the unknown format.
    EXPECT_EQ(empty->Convert(VXR_MEMORY_HOST), VXR_NOT_INITIALIZED);
}
