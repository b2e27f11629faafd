// The component templates: one reference count across all views, the order of
// interface queries, the property table built once per class, the typed property
// helpers and the variant wrapper.
#include <gtest/gtest.h>

#include <cwchar>

#include "vxr/component.h"

using namespace vxr;

namespace {

// g_builds counts runs of Build and g_live counts SampleComponent objects that are still alive.
// Neither is reset between tests. The table is built once per process, so g_builds is 1 whichever
// test creates the first component.
int g_builds = 0;
int g_live = 0;

class SampleComponent : public VXRComponentBase {
public:
    typedef VXRPropertyTable_T<SampleComponent, 3> Table;

    // Table::Get runs Build only on its first call. Every later instance registers the same shared
    // entries, with the count taken from the table's size of 3.
    SampleComponent() {
        ++g_live;
        RegisterProperties(Table::Get(&Build), Table::Count());
    }
    ~SampleComponent() override { --g_live; }

    // The processing methods are stubs that do nothing, since only properties, queries and
    // reference counting are exercised. QueryOutput always answers end of stream.
    VXR_RESULT Init(VXR_SURFACE_FORMAT, int32_t, int32_t) override { return VXR_OK; }
    VXR_RESULT Reinit(int32_t, int32_t) override { return VXR_OK; }
    VXR_RESULT Terminate() override { return VXR_OK; }
    VXR_RESULT Drain() override { return VXR_OK; }
    VXR_RESULT Flush() override { return VXR_OK; }
    VXR_RESULT SubmitInput(VXRData*) override { return VXR_OK; }
    VXR_RESULT QueryOutput(VXRData**) override { return VXR_EOF; }
    VXRContext* GetContext() override { return nullptr; }
    VXR_RESULT SetOutputDataCallback(VXROutputDataCallback*) override { return VXR_NOT_IMPLEMENTED; }

    // The component's own write of a read-only value.
    VXR_RESULT SetWidth(int64_t width) { return SetPrivateProperty(L"Width", width); }

private:
    // Build constructs each entry in place, in storage the table provides. Width is a read-only
    // int64 from 0 to 4096, EOF is a read-write bool, and Label is a read-write string that
    // defaults to "none" with empty bounds.
    static void Build(VXRPropertyInfoImpl* pEntries) {
        ++g_builds;
        VXRVariant zero(static_cast<int64_t>(0)), max(static_cast<int64_t>(4096));
        VXRVariant no(false), empty;
        VXRVariant name(L"none");
        new (&pEntries[0]) VXRPropertyInfoImpl(L"Width", L"picture width", VXR_VARIANT_INT64, 0, zero, zero, max,
                                               VXR_PROPERTY_ACCESS_READ, nullptr);
        new (&pEntries[1]) VXRPropertyInfoImpl(L"EOF", L"end of stream", VXR_VARIANT_BOOL, 0, no, no, no,
                                               VXR_PROPERTY_ACCESS_READ_WRITE, nullptr);
        new (&pEntries[2]) VXRPropertyInfoImpl(L"Label", L"free text", VXR_VARIANT_WSTRING, 0, name, empty, empty,
                                               VXR_PROPERTY_ACCESS_READ_WRITE, nullptr);
    }
};

// The new object starts with a count of 0, as the later expectation of 1 shows. This Acquire gives
// the caller the one reference it owns.
VXRComponent* NewComponent() {
    SampleComponent* pComponent = new SampleComponent;
    pComponent->Acquire();
    return pComponent;
}

// Each of the four successful queries adds one reference to the single shared count, taking it
// from 1 to 5. Each returned pointer equals the component cast to that base, so the query adjusts
// the pointer for each base class.
TEST(ComponentTemplates, OneCountAcrossEveryView) {
    VXRComponent* pComponent = NewComponent();
    EXPECT_EQ(1, dynamic_cast<SampleComponent*>(pComponent)->RefCount());
    void* pStorage = nullptr;
    ASSERT_EQ(VXR_OK, pComponent->QueryInterface(VXRPropertyStorage::IID(), &pStorage));
    void* pStorageEx = nullptr;
    ASSERT_EQ(VXR_OK, pComponent->QueryInterface(VXRPropertyStorageEx::IID(), &pStorageEx));
    void* pRoot = nullptr;
    ASSERT_EQ(VXR_OK, pComponent->QueryInterface(VXRInterface::IID(), &pRoot));
    void* pSame = nullptr;
    ASSERT_EQ(VXR_OK, pComponent->QueryInterface(VXRComponent::IID(), &pSame));
    EXPECT_EQ(static_cast<void*>(pComponent), pSame);
    EXPECT_EQ(static_cast<void*>(static_cast<VXRPropertyStorage*>(pComponent)), pStorage);
    EXPECT_EQ(static_cast<void*>(static_cast<VXRPropertyStorageEx*>(pComponent)), pStorageEx);
    EXPECT_EQ(static_cast<void*>(static_cast<VXRInterface*>(pComponent)), pRoot);
    EXPECT_EQ(5, dynamic_cast<SampleComponent*>(pComponent)->RefCount());

    // The same storage through every view.
    ASSERT_EQ(VXR_OK, static_cast<VXRPropertyStorage*>(pStorage)->SetProperty(L"EOF", true));
    bool eof = false;
    EXPECT_EQ(VXR_OK, static_cast<VXRPropertyStorageEx*>(pStorageEx)->GetProperty(L"EOF", &eof));
    EXPECT_TRUE(eof);

    // Acquired and released through different views; deleted exactly at 0.
    EXPECT_EQ(4, static_cast<VXRPropertyStorage*>(pStorage)->Release());
    EXPECT_EQ(3, static_cast<VXRInterface*>(pRoot)->Release());
    EXPECT_EQ(2, static_cast<VXRPropertyStorageEx*>(pStorageEx)->Release());
    EXPECT_EQ(1, static_cast<VXRComponent*>(pSame)->Release());
    // Four releases through four different views leave one reference, and the object is still
    // alive; only the last release deletes it.
    EXPECT_EQ(1, g_live);
    EXPECT_EQ(0, pComponent->Release());
    EXPECT_EQ(0, g_live);
}

// Unknown IIDs answer NO_INTERFACE, leave the out pointer as it was, and add no reference, so the
// count stays 1.
TEST(ComponentTemplates, UnknownInterfaceLeavesOutPointer) {
    VXRInterfacePtr_T<VXRComponent> pComponent;
    pComponent.Attach(NewComponent());
    void* pView = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(VXR_NO_INTERFACE, pComponent->QueryInterface(VXRDecoderCaps::IID(), &pView));
    EXPECT_EQ(VXR_NO_INTERFACE, pComponent->QueryInterface(VXRContext::IID(), &pView));
    EXPECT_EQ(reinterpret_cast<void*>(0x1), pView);
    EXPECT_EQ(1, dynamic_cast<SampleComponent*>(pComponent.GetPtr())->RefCount());
}

// Both instances return the same info pointer for Width, because they share one table. A value
// written to one instance does not show in the other.
TEST(ComponentTemplates, PropertyTableIsBuiltOnceAndSharedByEveryInstance) {
    VXRInterfacePtr_T<VXRComponent> pFirst, pSecond;
    pFirst.Attach(NewComponent());
    pSecond.Attach(NewComponent());
    EXPECT_EQ(1, g_builds);
    EXPECT_EQ(3u, pFirst->GetPropertiesInfoCount());
    const VXRPropertyInfo* pInfoFirst = nullptr;
    const VXRPropertyInfo* pInfoSecond = nullptr;
    ASSERT_EQ(VXR_OK, pFirst->GetPropertyInfo(L"Width", &pInfoFirst));
    ASSERT_EQ(VXR_OK, pSecond->GetPropertyInfo(L"Width", &pInfoSecond));
    EXPECT_EQ(pInfoFirst, pInfoSecond);
    // Values stay per instance.
    ASSERT_EQ(VXR_OK, pFirst->SetProperty(L"EOF", true));
    bool eof = true;
    EXPECT_EQ(VXR_OK, pSecond->GetProperty(L"EOF", &eof));
    EXPECT_FALSE(eof);
}

TEST(TypedProperties, ReadsAndWrites) {
    VXRInterfacePtr_T<VXRComponent> pComponent;
    pComponent.Attach(NewComponent());
    // Read-only for the application, writable by the component itself.
    EXPECT_EQ(VXR_ACCESS_DENIED, pComponent->SetProperty(L"Width", 640));
    ASSERT_EQ(VXR_OK, dynamic_cast<SampleComponent*>(pComponent.GetPtr())->SetWidth(640));
    int32_t width32 = 0;
    int64_t width64 = 0;
    double widthDouble = 0;
    EXPECT_EQ(VXR_OK, pComponent->GetProperty(L"Width", &width32));
    EXPECT_EQ(VXR_OK, pComponent->GetProperty(L"Width", &width64));
    EXPECT_EQ(VXR_OK, pComponent->GetProperty(L"Width", &widthDouble));
    EXPECT_EQ(640, width32);
    EXPECT_EQ(640, width64);
    EXPECT_EQ(640.0, widthDouble);
    VXRVariant widthVariant;
    EXPECT_EQ(VXR_OK, pComponent->GetProperty(L"Width", &widthVariant));
    EXPECT_EQ(VXR_VARIANT_INT64, widthVariant.GetType());

    // A text that does not convert reads as 0 with VXR_OK.
    ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"Label", L"not a number"));
    // The 5 is overwritten, so the 0 that comes back is the converted value and not an untouched
    // variable.
    int64_t label = 5;
    EXPECT_EQ(VXR_OK, pComponent->GetProperty(L"Label", &label));
    EXPECT_EQ(0, label);

    // Errors of the storage come back unchanged and leave the value alone.
    bool flag = true;
    // A missing name returns VXR_NOT_FOUND and leaves the caller's variable as it was.
    EXPECT_EQ(VXR_NOT_FOUND, pComponent->GetProperty(L"Missing", &flag));
    EXPECT_TRUE(flag);
}

// The typed setters: an int32 is stored as a 64-bit integer; an interface smart
// pointer is stored with one reference of its own, a null one as a null interface.
TEST(TypedProperties, SettersStoreSixtyFourBitIntegersAndInterfaces) {
    // The context serves as a storage that accepts names no table declares, such as Count and Ref.
    VXRInterfacePtr_T<VXRContext> pStorage;  // a free-form storage
    ASSERT_EQ(VXR_OK, VXRCreateContext(&pStorage));
    ASSERT_EQ(VXR_OK, pStorage->SetProperty(L"Count", int32_t(-7)));
    VXRVariant count;
    ASSERT_EQ(VXR_OK, pStorage->GetProperty(L"Count", &count));
    EXPECT_EQ(VXR_VARIANT_INT64, count.GetType());
    EXPECT_EQ(-7, count.ToInt64());

    VXRInterfacePtr_T<VXRComponent> pComponent;
    pComponent.Attach(NewComponent());
    SampleComponent* pImpl = dynamic_cast<SampleComponent*>(pComponent.GetPtr());
    // Storing the smart pointer adds a reference of the storage's own, so the component's count
    // rises from 1 to 2.
    ASSERT_EQ(VXR_OK, pStorage->SetProperty(L"Ref", pComponent));
    EXPECT_EQ(2, pImpl->RefCount());
    VXRVariant ref;
    ASSERT_EQ(VXR_OK, pStorage->GetProperty(L"Ref", &ref));
    EXPECT_EQ(VXR_VARIANT_INTERFACE, ref.GetType());
    EXPECT_EQ(static_cast<VXRInterface*>(pComponent.GetPtr()), ref.ToInterface());
    // Clear drops the reference that the read put in ref. That leaves only the storage's own
    // reference for the next write to release.
    ref.Clear();

    // Overwriting with a null smart pointer releases the storage's reference, bringing the count
    // back to 1. The stored value keeps the INTERFACE type with a null pointer.
    ASSERT_EQ(VXR_OK, pStorage->SetProperty(L"Ref", VXRInterfacePtr_T<VXRComponent>()));
    EXPECT_EQ(1, pImpl->RefCount());
    ASSERT_EQ(VXR_OK, pStorage->GetProperty(L"Ref", &ref));
    EXPECT_EQ(VXR_VARIANT_INTERFACE, ref.GetType());
    EXPECT_EQ(nullptr, ref.ToInterface());
}

// A plain int literal builds an INT64 variant. Casting to int keeps the low 32 bits, so (1 << 32)
// + 5, which is 4294967301, gives 5. An empty variant reads as false, and "12" converts to 12
// while staying a string.
TEST(VariantWrapper, ConstructionAndConversions) {
    VXRVariant minusOne(-1);
    EXPECT_EQ(VXR_VARIANT_INT64, minusOne.GetType());
    EXPECT_EQ(-1, minusOne.ToInt64());
    VXRVariant big(static_cast<int64_t>((int64_t(1) << 32) + 5));
    EXPECT_EQ(5, static_cast<int>(big));
    VXRVariant empty;
    EXPECT_FALSE(static_cast<bool>(empty));
    VXRVariant text(L"12");
    EXPECT_EQ(12, text.ToInt64());
    EXPECT_EQ(VXR_VARIANT_WSTRING, text.GetType());  // conversions never change the variant
    VXRVariant nullInterface(static_cast<VXRInterface*>(nullptr));
    EXPECT_EQ(VXR_VARIANT_INTERFACE, nullInterface.GetType());
}

// A copy made from the raw struct gets its own text buffer, so clearing the original leaves the
// copy readable. Converting number leaves its type as INT64, and ChangeType writes the converted
// value into target instead.
TEST(VariantWrapper, CopiesAreDeepAndConversionsUseATemporary) {
    VXRVariant text(L"abc");
    VXRVariant copy(static_cast<const VXRVariantStruct&>(text));
    EXPECT_NE(text.wstringValue, copy.wstringValue);
    text.Clear();
    EXPECT_STREQ(L"abc", copy.wstringValue);

    VXRVariant number(42);
    EXPECT_STREQ(L"42", number.ToWString().c_str());
    EXPECT_EQ(42.0, static_cast<double>(number));
    EXPECT_TRUE(static_cast<bool>(number));
    EXPECT_EQ(VXR_VARIANT_INT64, number.GetType());

    VXRVariant target;
    EXPECT_EQ(VXR_OK, target.ChangeType(VXR_VARIANT_DOUBLE, &number));
    EXPECT_EQ(VXR_VARIANT_DOUBLE, target.GetType());
    EXPECT_EQ(42.0, target.doubleValue);

    // A text that does not convert gives the zero values.
    VXRVariant word(L"word");
    EXPECT_EQ(0, static_cast<int>(word));
    EXPECT_EQ(0.0, static_cast<double>(word));
}

// ToWString returns text the WideString owns itself, so it outlives both the reassignment and the
// Clear of value. An empty variant gives a null text.
TEST(VariantWrapper, WideStringOwnsItsText) {
    VXRVariant value(L"hello");
    VXRVariant::WideString text = value.ToWString();
    value = VXRVariant(L"changed");
    value.Clear();
    ASSERT_NE(nullptr, text.c_str());
    EXPECT_STREQ(L"hello", text.c_str());
    EXPECT_EQ(nullptr, VXRVariant().ToWString().c_str());

    // Self-assignment copies before it frees (the sanitizer reports a use after free
    // otherwise).
    VXRVariant::WideString& alias = text;
    // Assigning a WideString to itself through a reference must leave the text intact.
    text = alias;
    EXPECT_STREQ(L"hello", text.c_str());

    VXRVariant::WideString other(L"other");
    // Attach takes over the other string's buffer and leaves that string empty. The copy built
    // afterwards has its own buffer, so it survives Free.
    text.Attach(other);
    EXPECT_STREQ(L"other", text.c_str());
    EXPECT_EQ(nullptr, other.c_str());
    VXRVariant::WideString copy(text);
    text.Free();
    EXPECT_STREQ(L"other", copy.c_str());
}

}  // namespace
