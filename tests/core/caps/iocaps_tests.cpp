// Input/output caps: defaults, the filling operations, indexed reads and queries.
#include <gtest/gtest.h>

#include "vxr/caps.h"

using namespace vxr;

namespace {

// A caps class as a plug-in derives it, with the protected fillers opened for tests.
class TestCaps : public VXRIOCapsImpl {
public:
    // Width, height and alignment start at -1, interlacing is off, and both lists are empty.
    TestCaps() {}
    // The arguments are the resolution, alignment and interlacing. Then come count-and-array pairs
    // for native formats, other formats, native memory types and other memory types.
    TestCaps(int32_t minWidth, int32_t maxWidth, int32_t minHeight, int32_t maxHeight, int32_t vertAlign,
             bool interlaced, int32_t numNative, const VXR_SURFACE_FORMAT* pNative, int32_t numOther,
             const VXR_SURFACE_FORMAT* pOther, int32_t numNativeMemory, const VXR_MEMORY_TYPE* pNativeMemory,
             int32_t numOtherMemory, const VXR_MEMORY_TYPE* pOtherMemory)
        : VXRIOCapsImpl(minWidth, maxWidth, minHeight, maxHeight, vertAlign, interlaced, numNative, pNative,
                        numOther, pOther, numNativeMemory, pNativeMemory, numOtherMemory, pOtherMemory) {}
    using VXRIOCapsImpl::PopulateMemoryTypes;
    using VXRIOCapsImpl::PopulateSurfaceFormats;
    using VXRIOCapsImpl::SetInterlacedSupport;
    using VXRIOCapsImpl::SetResolution;
    using VXRIOCapsImpl::SetVertAlign;
};

// A caps object with nothing filled in reports -1 for every range and the alignment, and empty
// lists.
TEST(IOCaps, DefaultsAreUnsetAndEmpty) {
    VXRInterfacePtr_T<TestCaps> caps(new TestCaps());
    int32_t minimum = 0;
    int32_t maximum = 0;
    // Both outputs were set to 0 first, so the -1 values must come from the call.
    caps->GetWidthRange(&minimum, &maximum);
    EXPECT_EQ(-1, minimum);
    EXPECT_EQ(-1, maximum);
    minimum = maximum = 0;
    caps->GetHeightRange(&minimum, &maximum);
    EXPECT_EQ(-1, minimum);
    EXPECT_EQ(-1, maximum);
    caps->GetWidthRange(nullptr, nullptr);  // null outputs are skipped
    EXPECT_EQ(-1, caps->GetVertAlign());
    EXPECT_FALSE(caps->IsInterlacedSupported());
    EXPECT_EQ(0, caps->GetNumOfFormats());
    EXPECT_EQ(0, caps->GetNumOfMemoryTypes());
}

// The native arrays are listed before the others, and an entry that is in both arrays is kept
// twice.
TEST(IOCaps, FullConstructorPutsNativeEntriesFirst) {
    const VXR_SURFACE_FORMAT native[] = {VXR_SURFACE_NV12};
    const VXR_SURFACE_FORMAT other[] = {VXR_SURFACE_BGRA, VXR_SURFACE_NV12};
    const VXR_MEMORY_TYPE nativeMemory[] = {VXR_MEMORY_DX11, VXR_MEMORY_KVB};
    const VXR_MEMORY_TYPE otherMemory[] = {VXR_MEMORY_HOST};
    VXRInterfacePtr_T<TestCaps> caps(
        new TestCaps(64, 4096, 32, 2160, 16, true, 1, native, 2, other, 2, nativeMemory, 1, otherMemory));
    int32_t minimum = 0;
    int32_t maximum = 0;
    caps->GetWidthRange(&minimum, &maximum);
    EXPECT_EQ(64, minimum);
    EXPECT_EQ(4096, maximum);
    // Only the minimum is asked for here, and the null maximum is skipped.
    caps->GetHeightRange(&minimum, nullptr);
    EXPECT_EQ(32, minimum);
    EXPECT_EQ(16, caps->GetVertAlign());
    EXPECT_TRUE(caps->IsInterlacedSupported());

    const struct {
        VXR_SURFACE_FORMAT format;
        bool native;
    } formats[] = {{VXR_SURFACE_NV12, true}, {VXR_SURFACE_BGRA, false}, {VXR_SURFACE_NV12, false}};
    ASSERT_EQ(3, caps->GetNumOfFormats());
    for (int32_t i = 0; i < 3; ++i) {
        VXR_SURFACE_FORMAT format = VXR_SURFACE_UNKNOWN;
        // The flag is preset to the opposite of the expected value, so the check sees a value the
        // call wrote.
        bool isNative = !formats[i].native;
        ASSERT_EQ(VXR_OK, caps->GetFormatAt(i, &format, &isNative));
        EXPECT_EQ(formats[i].format, format);
        EXPECT_EQ(formats[i].native, isNative);
    }
    const struct {
        VXR_MEMORY_TYPE memory;
        bool native;
    } memories[] = {{VXR_MEMORY_DX11, true}, {VXR_MEMORY_KVB, true}, {VXR_MEMORY_HOST, false}};
    ASSERT_EQ(3, caps->GetNumOfMemoryTypes());
    for (int32_t i = 0; i < 3; ++i) {
        VXR_MEMORY_TYPE memory = VXR_MEMORY_UNKNOWN;
        bool isNative = !memories[i].native;
        ASSERT_EQ(VXR_OK, caps->GetMemoryTypeAt(i, &memory, &isNative));
        EXPECT_EQ(memories[i].memory, memory);
        EXPECT_EQ(memories[i].native, isNative);
    }
}

// Indices below 0 or at or past the count are refused, and the outputs are not written.
TEST(IOCaps, IndexedReadsRefuseIndicesOutOfRange) {
    const VXR_SURFACE_FORMAT formats[] = {VXR_SURFACE_YUV420P};
    const VXR_MEMORY_TYPE memories[] = {VXR_MEMORY_HOST};
    VXRInterfacePtr_T<TestCaps> caps(new TestCaps());
    // There is one native format and one non-native memory type, so 0 is the only valid index.
    caps->PopulateSurfaceFormats(1, formats, true);
    caps->PopulateMemoryTypes(1, memories, false);
    // The cases are -1, one past the last entry, and far beyond it.
    for (int32_t index : {-1, 1, 1000}) {
        VXR_SURFACE_FORMAT format = VXR_SURFACE_GRAY8;
        VXR_MEMORY_TYPE memory = VXR_MEMORY_DX9;
        bool isNative = true;
        EXPECT_EQ(VXR_INVALID_ARG, caps->GetFormatAt(index, &format, &isNative));
        EXPECT_EQ(VXR_INVALID_ARG, caps->GetMemoryTypeAt(index, &memory, &isNative));
        EXPECT_EQ(VXR_SURFACE_GRAY8, format);
        EXPECT_EQ(VXR_MEMORY_DX9, memory);
        EXPECT_TRUE(isNative);
    }
    // A valid index with null outputs succeeds without writing anything.
    EXPECT_EQ(VXR_OK, caps->GetFormatAt(0, nullptr, nullptr));
    EXPECT_EQ(VXR_OK, caps->GetMemoryTypeAt(0, nullptr, nullptr));
}

// Each filler call appends to its list. Null arrays and counts of zero or below add nothing.
TEST(IOCaps, FillersAppendInCallOrder) {
    const VXR_MEMORY_TYPE first[] = {VXR_MEMORY_HOST, VXR_MEMORY_DX11};
    const VXR_MEMORY_TYPE second[] = {VXR_MEMORY_HOST};
    const VXR_SURFACE_FORMAT formats[] = {VXR_SURFACE_RGBA, VXR_SURFACE_BGRA};
    VXRInterfacePtr_T<TestCaps> caps(new TestCaps());
    caps->PopulateMemoryTypes(2, first, true);
    caps->PopulateMemoryTypes(1, second, false);  // duplicates are kept
    caps->PopulateSurfaceFormats(5, nullptr, true);
    caps->PopulateSurfaceFormats(0, formats, true);
    caps->PopulateSurfaceFormats(-3, formats, true);
    caps->PopulateSurfaceFormats(1, formats, false);  // only the first entry
    ASSERT_EQ(3, caps->GetNumOfMemoryTypes());
    VXR_MEMORY_TYPE memory = VXR_MEMORY_UNKNOWN;
    bool isNative = true;
    // Index 2 is the second call's HOST, so it is not native.
    ASSERT_EQ(VXR_OK, caps->GetMemoryTypeAt(2, &memory, &isNative));
    EXPECT_EQ(VXR_MEMORY_HOST, memory);
    EXPECT_FALSE(isNative);
    // Index 1 is DX11 from the first call, so it is native.
    ASSERT_EQ(VXR_OK, caps->GetMemoryTypeAt(1, &memory, &isNative));
    EXPECT_EQ(VXR_MEMORY_DX11, memory);
    EXPECT_TRUE(isNative);
    ASSERT_EQ(1, caps->GetNumOfFormats());

    // The arguments are minimum width, maximum width, minimum height and maximum height, so the
    // heights read 4 and 5.
    caps->SetResolution(2, 3, 4, 5);
    caps->SetVertAlign(32);
    caps->SetInterlacedSupport(true);
    int32_t minimum = 0;
    int32_t maximum = 0;
    caps->GetHeightRange(&minimum, &maximum);
    EXPECT_EQ(4, minimum);
    EXPECT_EQ(5, maximum);
    EXPECT_EQ(32, caps->GetVertAlign());
    EXPECT_TRUE(caps->IsInterlacedSupported());
}

// The object is created with new and counted by hand here, with no smart pointer.
TEST(IOCaps, AnswersOnlyTheInterfaceIdentifierAndIsCounted) {
    TestCaps* caps = new TestCaps();
    // The first Acquire returns 1, so a new caps object starts with a count of 0.
    EXPECT_EQ(1, caps->Acquire());
    void* out = nullptr;
    ASSERT_EQ(VXR_OK, caps->QueryInterface(VXRInterface::IID(), &out));
    // The query hands back the root interface pointer and adds a second reference.
    EXPECT_EQ(static_cast<VXRInterface*>(caps), out);
    EXPECT_EQ(2, caps->RefCount());
    // VXRIOCaps::IID() returns the very same identifier object as VXRInterface::IID(). So the caps
    // object has no identifier of its own to answer.
    EXPECT_EQ(&VXRIOCaps::IID(), &VXRInterface::IID());
    out = nullptr;
    // This identifier is one the caps object does not answer.
    const VXRGuid unknown(0x9d872f34, 0x90dc, 0x4b93, 0xb6, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdc);
    EXPECT_EQ(VXR_NO_INTERFACE, caps->QueryInterface(unknown, &out));
    // A refused query here sets the output to null.
    EXPECT_EQ(nullptr, out);
    // The two Releases undo the query and the Acquire, bringing the count to 1 and then 0.
    EXPECT_EQ(1, caps->Release());
    EXPECT_EQ(0, caps->Release());
}

}  // namespace
