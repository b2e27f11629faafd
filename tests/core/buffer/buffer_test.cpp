// Buffers: allocation and attachment, times, interfaces, duplication and conversion
// routes, fills and copies with their range checks, observers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/testsupport.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// Each test gets a fresh context with a KVB memory device and a DX11 device that cannot hold
// buffers. The helpers write and read buffer bytes through whichever device owns the memory.
class BufferTest : public testing::Test {
protected:
    void SetUp() override {
        m_pContext = new TestContext();
        m_pContext->Acquire();
        m_pCompute = new MemoryDevice(VXR_MEMORY_KVB, m_pContext);
        m_pContext->SetDevice(VXR_MEMORY_KVB, m_pCompute);
        // The DX11 device exists but its AllocBuffer keeps the base answer, VXR_NOT_SUPPORTED.
        // This lets tests reach a device that refuses to allocate.
        m_pContext->SetDevice(VXR_MEMORY_DX11, new BaseOnlyDevice(VXR_MEMORY_DX11, m_pContext));
    }
    void TearDown() override {
        // Any KVB block a test leaks, including temporaries from Duplicate or Convert, shows up
        // here.
        EXPECT_EQ(m_pCompute->liveBlocks, 0);
        m_pContext->Release();
    }

    // A new buffer with memory of type and size, filled with 0, 1, 2, ...
    VXRInterfacePtr_T<VXRBufferImpl> NewBuffer(VXR_MEMORY_TYPE type, size_t size) {
        VXRInterfacePtr_T<VXRBufferImpl> buffer(new VXRBufferImpl(m_pContext));
        // EXPECT rather than ASSERT means a failed Alloc is reported, but the helper still goes on
        // to write.
        EXPECT_EQ(buffer->Alloc(type, size), VXR_OK);
        std::vector<uint8_t> bytes(size);
        // Byte i holds i mod 256, so byte 257 holds 1.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
        if (type == VXR_MEMORY_HOST) {
            std::memcpy(buffer->GetNative(), bytes.data(), size);
        } else {
            // Non-host memory is written through the device registered for its type, at offset 0.
            m_pContext->GetDevice(type)->CopyBufferFromHost(buffer->GetNative(), 0, bytes.data(), size, true);
        }
        return buffer;
    }

    // The bytes of a buffer, read through host memory.
    std::vector<uint8_t> Bytes(VXRBuffer* pBuffer) {
        std::vector<uint8_t> bytes(pBuffer->GetSize());
        if (pBuffer->GetMemoryType() == VXR_MEMORY_HOST) {
            std::memcpy(bytes.data(), pBuffer->GetNative(), bytes.size());
        } else {
            // Device memory is copied out through the device that owns the buffer's memory type.
            m_pContext->GetDevice(pBuffer->GetMemoryType())
                ->CopyBufferToHost(bytes.data(), pBuffer->GetNative(), 0, bytes.size(), true);
        }
        return bytes;
    }

    TestContext* m_pContext = nullptr;
    MemoryDevice* m_pCompute = nullptr;
};

// Each notification records the buffer and its native pointer and size as they are during the
// call. Tests can then check that the memory was still attached when the observer was told. Index
// i in each vector belongs to the i-th notification.
class RecordingObserver : public VXRBufferObserver {
public:
    void OnBufferMemoryRelease(VXRBuffer* pBuffer) override {
        buffers.push_back(pBuffer);
        natives.push_back(pBuffer->GetNative());
        sizes.push_back(pBuffer->GetSize());
    }
    std::vector<VXRBuffer*> buffers;
    std::vector<void*> natives;
    std::vector<size_t> sizes;
};

}  // namespace

TEST_F(BufferTest, NewBufferHasNothing) {
    VXRInterfacePtr_T<VXRBufferImpl> buffer(new VXRBufferImpl(m_pContext));
    EXPECT_EQ(buffer->GetSize(), 0u);
    EXPECT_EQ(buffer->GetNative(), nullptr);
    EXPECT_EQ(buffer->GetMemoryType(), VXR_MEMORY_UNKNOWN);
    EXPECT_EQ(buffer->GetDataType(), VXR_DATA_BUFFER);
    // A buffer with no memory still counts as valid.
    EXPECT_TRUE(buffer->IsValid());
    EXPECT_EQ(buffer->GetPts(), -1);
    EXPECT_EQ(buffer->GetDuration(), -1);
    buffer->SetPts(400000);
    buffer->SetDuration(333667);
    EXPECT_EQ(buffer->GetPts(), 400000);
    EXPECT_EQ(buffer->GetDuration(), 333667);
    // Setting -1 returns the time to its unset value.
    buffer->SetPts(-1);
    EXPECT_EQ(buffer->GetPts(), -1);
}

TEST_F(BufferTest, InterfacesAnsweredInOrder) {
    VXRInterfacePtr_T<VXRBufferImpl> buffer = NewBuffer(VXR_MEMORY_HOST, 8);
    // The raw pointer is used to compute the address each interface base should have.
    VXRBufferImpl* p = buffer.GetPtr();
    struct Case {
        const VXRGuid& iid;
        void* expected;
    };
    // Each expected pointer is p cast to that base. VXRInterface is reached through VXRBufferEx,
    // so the root interface must be answered with that subobject.
    const Case cases[] = {
        {VXRInterface::IID(), static_cast<VXRInterface*>(static_cast<VXRBufferEx*>(p))},
        {VXRBufferEx::IID(), static_cast<VXRBufferEx*>(p)},
        {VXRBuffer::IID(), static_cast<VXRBuffer*>(p)},
        {VXRData::IID(), static_cast<VXRData*>(p)},
        {VXRPropertyStorage::IID(), static_cast<VXRPropertyStorage*>(p)},
    };
    for (const Case& c : cases) {
        void* out = nullptr;
        ASSERT_EQ(p->QueryInterface(c.iid, &out), VXR_OK);
        EXPECT_EQ(out, c.expected);
        // The query added one reference on top of the smart pointer's, and Release gives it back.
        EXPECT_EQ(p->RefCount(), 2);
        p->Release();
    }
    void* out = reinterpret_cast<void*>(0x42);
    EXPECT_EQ(p->QueryInterface(VXRPropertyStorageEx::IID(), &out), VXR_NO_INTERFACE);
    EXPECT_EQ(p->QueryInterface(VXRSurface::IID(), &out), VXR_NO_INTERFACE);
    EXPECT_EQ(p->QueryInterface(VXRAudioBuffer::IID(), &out), VXR_NO_INTERFACE);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x42));
    // Every successful query was balanced, so the count is back to one.
    EXPECT_EQ(p->RefCount(), 1);
    // Any property name is accepted.
    EXPECT_EQ(p->SetProperty(L"AnyName", 5), VXR_OK);
    EXPECT_TRUE(p->HasProperty(L"AnyName"));
}

TEST_F(BufferTest, AllocChecksInOrder) {
    TraceCapture trace;
    VXRInterfacePtr_T<VXRBufferImpl> buffer(new VXRBufferImpl(m_pContext));
    // None of these types has a registered device, including VXR_MEMORY_UNKNOWN, so each is
    // refused before the size is looked at.
    for (VXR_MEMORY_TYPE type : {VXR_MEMORY_DX9, VXR_MEMORY_OPENCL, VXR_MEMORY_UNKNOWN, VXR_MEMORY_GRALLOC}) {
        EXPECT_EQ(buffer->Alloc(type, 16), VXR_NO_DEVICE);
    }
    // There is one trace line per refused type.
    EXPECT_EQ(trace.Count(L"VXRBufferImpl", L"Assertion failed:(pDevice = GetContext()->GetDevice(type)) != NULL"), 4u);
    // Host memory has a device, so the size check is reached. A size of 0 is refused.
    EXPECT_EQ(buffer->Alloc(VXR_MEMORY_HOST, 0), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"VXRBufferImpl", L"Assertion failed:size > 0"), 1u);
    // The Direct3D 11 device cannot hold buffers: its base answer comes back.
    EXPECT_EQ(buffer->Alloc(VXR_MEMORY_DX11, 16), VXR_NOT_SUPPORTED);
    // The trace names the failed result and the device call that gave it.
    EXPECT_EQ(trace.Count(L"VXRBufferImpl", L"VXR_ERROR 10 : VXR_NOT_SUPPORTED: pDevice->AllocBuffer(size, &pMemory)"),
              1u);
    // None of the refusals left memory behind.
    EXPECT_EQ(buffer->GetNative(), nullptr);

    ASSERT_EQ(buffer->Alloc(VXR_MEMORY_HOST, 16), VXR_OK);
    void* first = buffer->GetNative();
    // The m_pMemory == NULL check refuses the second Alloc. The first block, its size and its type
    // stay.
    EXPECT_EQ(buffer->Alloc(VXR_MEMORY_HOST, 32), VXR_ALREADY_INITIALIZED);
    EXPECT_EQ(trace.Count(L"VXRBufferImpl", L"Assertion failed:m_pMemory == NULL"), 1u);
    EXPECT_EQ(buffer->GetNative(), first);
    EXPECT_EQ(buffer->GetSize(), 16u);
    EXPECT_EQ(buffer->GetMemoryType(), VXR_MEMORY_HOST);
    // Attach is refused by the same rule once memory is present.
    EXPECT_EQ(buffer->Attach(VXR_MEMORY_HOST, first, 16), VXR_ALREADY_INITIALIZED);
}

TEST_F(BufferTest, AttachedMemoryStaysTheCallers) {
    std::vector<uint8_t> memory(64, 0xAB);
    RecordingObserver observer;
    {
        VXRInterfacePtr_T<VXRBufferImpl> buffer(new VXRBufferImpl(m_pContext));
        // A null pointer is refused with VXR_INVALID_POINTER and a zero size with VXR_INVALID_ARG.
        // Neither refusal attaches anything.
        EXPECT_EQ(buffer->Attach(VXR_MEMORY_HOST, nullptr, 64), VXR_INVALID_POINTER);
        EXPECT_EQ(buffer->Attach(VXR_MEMORY_HOST, memory.data(), 0), VXR_INVALID_ARG);
        ASSERT_EQ(buffer->Attach(VXR_MEMORY_HOST, memory.data(), 64), VXR_OK);
        EXPECT_EQ(buffer->GetNative(), memory.data());
        EXPECT_EQ(buffer->GetSize(), 64u);
        // The observer is added inside the scope, so the buffer's destruction at the closing brace
        // notifies it.
        buffer->AddObserver(&observer);
    }
    // Told with the caller's memory, which is still there (a free would be caught).
    ASSERT_EQ(observer.natives.size(), 1u);
    EXPECT_EQ(observer.natives[0], memory.data());
    // The caller's bytes are untouched, and the last one still reads 0xAB.
    EXPECT_EQ(memory[63], 0xAB);
}

TEST_F(BufferTest, ObserversToldAtDestruction) {
    RecordingObserver once, twice, removed;
    VXRBuffer* pSeen = nullptr;
    void* native = nullptr;
    {
        VXRInterfacePtr_T<VXRBufferImpl> buffer = NewBuffer(VXR_MEMORY_HOST, 12);
        // The buffer's VXRBuffer pointer is kept to check which pointer the observer receives.
        pSeen = static_cast<VXRBuffer*>(buffer.GetPtr());
        native = buffer->GetNative();
        buffer->AddObserver(&once);
        // Adding the same observer twice keeps two entries, so twice is told twice.
        buffer->AddObserver(&twice);
        buffer->AddObserver(&twice);
        buffer->AddObserver(&removed);
        buffer->AddObserver(&removed);
        buffer->RemoveObserver(&removed);  // both entries
    }
    ASSERT_EQ(once.buffers.size(), 1u);
    EXPECT_EQ(once.buffers[0], pSeen);
    EXPECT_EQ(once.natives[0], native);
    // The size is still the allocated 12 when the observer is told.
    EXPECT_EQ(once.sizes[0], 12u);
    EXPECT_EQ(twice.buffers.size(), 2u);
    EXPECT_TRUE(removed.buffers.empty());
}

TEST_F(BufferTest, DuplicateRoutes) {
    struct Case {
        VXR_MEMORY_TYPE from, to;
        std::vector<std::string> computeCalls;  // transfers on the compute device
    };
    // Each route lists only the calls made on the compute device. Host-to-host copies touch it not
    // at all.
    const Case cases[] = {
        {VXR_MEMORY_HOST, VXR_MEMORY_HOST, {}},
        {VXR_MEMORY_HOST, VXR_MEMORY_KVB, {"AllocBuffer", "CopyBufferFromHost"}},
        {VXR_MEMORY_KVB, VXR_MEMORY_HOST, {"CopyBufferToHost"}},
        // Neither side host: two transfers through a temporary host buffer.
        {VXR_MEMORY_KVB, VXR_MEMORY_KVB, {"CopyBufferToHost", "AllocBuffer", "CopyBufferFromHost"}},
    };
    for (const Case& c : cases) {
        // Failures are labelled with the route being tested.
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        VXRInterfacePtr_T<VXRBufferImpl> source = NewBuffer(c.from, 40);
        source->SetPts(1000);
        source->SetDuration(400);
        source->SetProperty(L"Name", 1);
        // Clearing after NewBuffer keeps the source's own upload out of the comparison.
        m_pCompute->calls.clear();

        VXRData* pData = nullptr;
        ASSERT_EQ(source->Duplicate(c.to, &pData), VXR_OK);
        VXRInterfacePtr_T<VXRData> copy;
        copy.Attach(pData);
        // The device calls must match the route exactly, in order.
        EXPECT_EQ(m_pCompute->calls, c.computeCalls);
        VXRInterfacePtr_TAdapted<VXRBuffer> copyBuffer(copy);
        ASSERT_NE(copyBuffer, nullptr);
        EXPECT_EQ(copy->GetMemoryType(), c.to);
        // The duplicate has memory of its own and does not share the source's.
        EXPECT_NE(copyBuffer->GetNative(), source->GetNative());
        // Both sides are read through host memory, so any pair of memory types can be compared.
        EXPECT_EQ(Bytes(copyBuffer), Bytes(source));
        EXPECT_EQ(copy->GetPts(), 1000);
        EXPECT_EQ(copy->GetDuration(), 400);
        // The times are copied but the property is not.
        EXPECT_EQ(copy->GetPropertyCount(), 0);
        EXPECT_EQ(copyBuffer->Acquire(), 3);  // the holder, the adapted pointer and this call
        copyBuffer->Release();
    }
}

// Every refusal here must leave the output pointer as it was.
TEST_F(BufferTest, DuplicateFailures) {
    VXRInterfacePtr_T<VXRBufferImpl> empty(new VXRBufferImpl(m_pContext));
    VXRData* pData = reinterpret_cast<VXRData*>(0x10);
    EXPECT_EQ(empty->Duplicate(VXR_MEMORY_HOST, &pData), VXR_INVALID_ARG);  // the copy's size would be 0
    EXPECT_EQ(empty->Duplicate(VXR_MEMORY_KVB, &pData), VXR_INVALID_ARG);
    VXRInterfacePtr_T<VXRBufferImpl> buffer = NewBuffer(VXR_MEMORY_HOST, 4);
    // No device is registered for DX9.
    EXPECT_EQ(buffer->Duplicate(VXR_MEMORY_DX9, &pData), VXR_NO_DEVICE);
    // A null output pointer is refused with VXR_INVALID_POINTER.
    EXPECT_EQ(buffer->Duplicate(VXR_MEMORY_HOST, static_cast<VXRData**>(nullptr)), VXR_INVALID_POINTER);
    // The DX11 device refuses to allocate the copy.
    EXPECT_EQ(buffer->Duplicate(VXR_MEMORY_DX11, &pData), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pData, reinterpret_cast<VXRData*>(0x10));
}

// Convert swaps the memory inside the same buffer object. Times, properties and observers stay
// with it, and observers are not told.
TEST_F(BufferTest, ConvertKeepsIdentityAndMovesMemory) {
    TraceCapture trace;
    RecordingObserver observer;
    VXRInterfacePtr_T<VXRBufferImpl> empty(new VXRBufferImpl(m_pContext));
    EXPECT_EQ(empty->Convert(VXR_MEMORY_HOST), VXR_NOT_INITIALIZED);
    // Converting a buffer with no memory fails the m_pMemory != NULL check.
    EXPECT_EQ(trace.Count(L"VXRBufferImpl", L"Assertion failed:m_pMemory != NULL"), 1u);

    // An attached host buffer becomes an owning compute buffer; the caller's bytes stay.
    std::vector<uint8_t> memory(32);
    // Byte i holds 3i mod 256. This differs from NewBuffer's pattern.
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(3 * i);
    // The copy is taken before conversion, so both the new memory and the caller's vector can be
    // compared with it.
    const std::vector<uint8_t> original = memory;
    VXRInterfacePtr_T<VXRBufferImpl> buffer(new VXRBufferImpl(m_pContext));
    ASSERT_EQ(buffer->Attach(VXR_MEMORY_HOST, memory.data(), memory.size()), VXR_OK);
    buffer->SetPts(77);
    buffer->SetProperty(L"Kept", 9);
    buffer->AddObserver(&observer);
    EXPECT_EQ(buffer->Convert(VXR_MEMORY_HOST), VXR_OK);  // its own type: nothing
    EXPECT_EQ(buffer->GetNative(), memory.data());
    // With no OpenCL device, the buffer keeps its attached host memory.
    EXPECT_EQ(buffer->Convert(VXR_MEMORY_OPENCL), VXR_NO_DEVICE);
    ASSERT_EQ(buffer->Convert(VXR_MEMORY_KVB), VXR_OK);
    EXPECT_EQ(buffer->GetMemoryType(), VXR_MEMORY_KVB);
    // The buffer now has its own compute memory and no longer points at the caller's vector.
    EXPECT_NE(buffer->GetNative(), memory.data());
    EXPECT_EQ(buffer->GetSize(), 32u);
    EXPECT_EQ(Bytes(buffer), original);
    EXPECT_EQ(memory, original);
    EXPECT_EQ(buffer->GetPts(), 77);
    EXPECT_TRUE(buffer->HasProperty(L"Kept"));
    EXPECT_TRUE(observer.buffers.empty());  // not told of the move

    // And back to host memory, which the host device now owns.
    ASSERT_EQ(buffer->Convert(VXR_MEMORY_HOST), VXR_OK);
    EXPECT_EQ(Bytes(buffer), original);
    // Converting back to host freed the compute block, so no KVB block is left.
    EXPECT_EQ(m_pCompute->liveBlocks, 0);

    // A failed conversion keeps the old memory.
    void* before = buffer->GetNative();
    // The DX11 device refuses to allocate, and the conversion leaves the host memory and its type
    // as they were.
    EXPECT_EQ(buffer->Convert(VXR_MEMORY_DX11), VXR_NOT_SUPPORTED);
    EXPECT_EQ(buffer->GetNative(), before);
    EXPECT_EQ(buffer->GetMemoryType(), VXR_MEMORY_HOST);
    // The observer is removed, so the buffer's destruction at the end of the test tells nobody.
    buffer->RemoveObserver(&observer);
}

// The range and argument checks give their own codes. A copy between different memory types fails.
TEST_F(BufferTest, FillAndCopyCheckTheirRanges) {
    VXRInterfacePtr_T<VXRBufferImpl> a = NewBuffer(VXR_MEMORY_HOST, 16);
    VXRInterfacePtr_T<VXRBufferImpl> b = NewBuffer(VXR_MEMORY_HOST, 8);
    const uint8_t pattern = 0xFF;
    // The host device has no fill.
    EXPECT_EQ(a->Fill(0, 16, &pattern, 1), VXR_NOT_SUPPORTED);
    // 8 + 9 = 17 runs past the 16 bytes.
    EXPECT_EQ(a->Fill(8, 9, &pattern, 1), VXR_OUT_OF_RANGE);
    // SIZE_MAX + 2 wraps to 1, which is in range. The call must still be refused.
    EXPECT_EQ(a->Fill(SIZE_MAX, 2, &pattern, 1), VXR_OUT_OF_RANGE);
    EXPECT_EQ(a->Fill(0, 4, nullptr, 1), VXR_INVALID_POINTER);
    EXPECT_EQ(a->Fill(0, 4, &pattern, 0), VXR_INVALID_ARG);
    VXRInterfacePtr_T<VXRBufferImpl> empty(new VXRBufferImpl(m_pContext));
    // A buffer without memory fails even for a zero-length fill.
    EXPECT_EQ(empty->Fill(0, 0, &pattern, 1), VXR_FAIL);

    // The arguments are destination offset 2, source offset 10 and 6 bytes. So b's bytes 2 to 7
    // take a's bytes 10 to 15, as the expected vector shows.
    ASSERT_EQ(a->CopyToBuffer(b, 2, 10, 6), VXR_OK);
    const std::vector<uint8_t> expected = {0, 1, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(Bytes(b), expected);
    // 3 + 6 = 9 runs past b's 8 bytes.
    EXPECT_EQ(a->CopyToBuffer(b, 3, 10, 6), VXR_OUT_OF_RANGE);  // past the end of b
    // 12 + 6 = 18 runs past a's 16 bytes.
    EXPECT_EQ(a->CopyToBuffer(b, 0, 12, 6), VXR_OUT_OF_RANGE);  // past the end of a
    // A destination offset of SIZE_MAX wraps when added to the length, and the copy is still
    // refused.
    EXPECT_EQ(a->CopyToBuffer(b, SIZE_MAX, 0, 2), VXR_OUT_OF_RANGE);
    EXPECT_EQ(a->CopyToBuffer(nullptr, 0, 0, 1), VXR_INVALID_POINTER);
    VXRInterfacePtr_T<VXRBufferImpl> c = NewBuffer(VXR_MEMORY_KVB, 8);
    // a is host memory and c is compute memory, so the copy fails with VXR_FAIL.
    EXPECT_EQ(a->CopyToBuffer(c, 0, 0, 4), VXR_FAIL);  // other memory type
    // None of the refused copies changed b.
    EXPECT_EQ(Bytes(b), expected);
}
