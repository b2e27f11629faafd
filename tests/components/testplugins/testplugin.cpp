// A small component library for the factory and capability-manager tests. One source,
// built several times under the file names the factory composes:
//   TESTPLUGIN_KIND 0  a plain component          1  decoder caps (InitCaps needs a
//   Direct3D device)   2  encoder caps             3  converter caps
//   TESTPLUGIN_ENTRY 0 no entry point, 1 a working one, 2 one that fails
// Every component records the codec id it was made with in "CodecId" and its
// library's kind in "Kind"; the library counts its table builds and live components.
#include <atomic>

#include "vxr/component.h"
#include "vxr/factory.h"

using namespace vxr;

namespace {

// Read through the two exported functions below, so a test can see how often the property table
// was built and whether every component made by this library has been destroyed.
std::atomic<int> g_tableBuilds{0};
std::atomic<int> g_liveComponents{0};

// The second base is chosen at compile time from TESTPLUGIN_KIND; kind 0 gets no caps face and
// answers only what VXRComponentBase answers.
class TestComponent : public VXRComponentBase
#if TESTPLUGIN_KIND == 1
    , public VXRDecoderCapsPrivate
#elif TESTPLUGIN_KIND == 2
    , public VXREncoderCapsPrivate
#elif TESTPLUGIN_KIND == 3
    , public VXRVideoConverterCapsPrivate
#endif
{
public:
    // Two entries, one for each placement that BuildTable makes.
    typedef VXRPropertyTable_T<TestComponent, 2> Table;

    // The live count rises first and falls in the destructor; the two SetPrivateProperty names
    // must match entries of the table registered just before.
    TestComponent(VXRContext* pContext, VXR_CODEC_ID codecId) : m_pContext(pContext) {
        ++g_liveComponents;
        RegisterProperties(Table::Get(&BuildTable), Table::Count());
        SetPrivateProperty(L"CodecId", static_cast<int64_t>(codecId));
        SetPrivateProperty(L"Kind", static_cast<int64_t>(TESTPLUGIN_KIND));
    }
    ~TestComponent() override { --g_liveComponents; }

    // The base gets the first chance; after it, only the interfaces of this build's kind are
    // answered, and kind 2 hands out the same VXRH264EncoderCaps view for both the generic and the
    // H.264 encoder caps.
    VXR_RESULT QueryInterface(const VXRGuid& iid, void** ppInterface) override {
        if (VXRComponentBase::QueryInterface(iid, ppInterface) == VXR_OK) return VXR_OK;
#if TESTPLUGIN_KIND == 1
        if (iid == VXRDecoderCaps::IID()) return Answer(static_cast<VXRDecoderCaps*>(this), ppInterface);
        if (iid == VXRDecoderCapsPrivate::IID()) return Answer(static_cast<VXRDecoderCapsPrivate*>(this), ppInterface);
#elif TESTPLUGIN_KIND == 2
        if (iid == VXREncoderCaps::IID() || iid == VXRH264EncoderCaps::IID())
            return Answer(static_cast<VXRH264EncoderCaps*>(this), ppInterface);
        if (iid == VXREncoderCapsPrivate::IID()) return Answer(static_cast<VXREncoderCapsPrivate*>(this), ppInterface);
#elif TESTPLUGIN_KIND == 3
        if (iid == VXRVideoConverterCaps::IID()) return Answer(static_cast<VXRVideoConverterCaps*>(this), ppInterface);
        if (iid == VXRVideoConverterCapsPrivate::IID())
            return Answer(static_cast<VXRVideoConverterCapsPrivate*>(this), ppInterface);
#endif
        return VXR_NO_INTERFACE;
    }

    // The life-cycle calls succeed without doing anything, while the data path answers
    // VXR_NOT_IMPLEMENTED, so tests that use these components never move data.
    VXR_RESULT Init(VXR_SURFACE_FORMAT, int32_t, int32_t) override { return VXR_OK; }
    VXR_RESULT Reinit(int32_t, int32_t) override { return VXR_OK; }
    VXR_RESULT Terminate() override { return VXR_OK; }
    VXR_RESULT Drain() override { return VXR_OK; }
    VXR_RESULT Flush() override { return VXR_OK; }
    VXR_RESULT SubmitInput(VXRData*) override { return VXR_NOT_IMPLEMENTED; }
    VXR_RESULT QueryOutput(VXRData**) override { return VXR_NOT_IMPLEMENTED; }
    VXRContext* GetContext() override { return m_pContext; }
    VXR_RESULT SetOutputDataCallback(VXROutputDataCallback*) override { return VXR_NOT_IMPLEMENTED; }

#if TESTPLUGIN_KIND != 0
    // The same fixed support state and unimplemented IO caps for each of the three caps kinds.
    int32_t GetSupportState() override { return 0; }
    VXR_RESULT GetInputCaps(VXRIOCaps**) override { return VXR_NOT_IMPLEMENTED; }
    VXR_RESULT GetOutputCaps(VXRIOCaps**) override { return VXR_NOT_IMPLEMENTED; }
#endif
#if TESTPLUGIN_KIND == 1
    VXR_RESULT QueryDecoderCaps() override { return VXR_OK; }
    // Like the decoder: nothing to ask without a Direct3D device.
    VXR_RESULT InitCaps() override {
        // A null context is an invalid argument; otherwise the call succeeds only when the context
        // has a Direct3D 11 device at VXR_DX11_0 or a DX9 device.
        if (m_pContext == nullptr) return VXR_INVALID_ARG;
        return m_pContext->GetDX11(VXR_DX11_0) == nullptr && m_pContext->GetDX9(VXR_DX9) == nullptr ? VXR_FAIL
                                                                                                  : VXR_OK;
    }
#elif TESTPLUGIN_KIND == 2
    // Fixed answers; the maximum bitrate of 1000 and the single temporal layer are the only
    // non-zero values.
    int32_t GetMaxBitrate() override { return 1000; }
    int32_t GetNumOfProfiles() override { return 0; }
    int32_t GetProfileAt(int32_t) override { return 0; }
    int32_t GetNumOfLevels() override { return 0; }
    int32_t GetLevelAt(int32_t) override { return 0; }
    int32_t GetNumOfRateControlMethods() override { return 0; }
    int32_t GetRateControlMethodAt(int32_t) override { return 0; }
    int32_t GetCapsValueA() override { return 0; }
    bool IsBPictureSupported() override { return false; }
    void GetCapsValuePair(int32_t*, int32_t*) override {}
    bool IsCapsFlagSet() override { return false; }
    int32_t GetMaxTemporalLayers() override { return 1; }
    // The context handed over must be the one the component was made for.
    VXR_RESULT InitCaps(VXRInterfacePtr_T<VXRContext> pContext) override {
        // Compares raw pointers, so a null interface or any context other than the one given at
        // construction gives VXR_INVALID_ARG.
        return pContext != nullptr && pContext.GetPtr() == m_pContext ? VXR_OK : VXR_INVALID_ARG;
    }
#elif TESTPLUGIN_KIND == 3
    VXR_RESULT InitCaps() override { return VXR_OK; }
#endif

private:
    // Answers VXR_INVALID_POINTER for a null out pointer; otherwise it hands out the view and
    // acquires a reference that the caller must release.
    template <class View>
    VXR_RESULT Answer(View* pView, void** ppInterface) {
        if (ppInterface == nullptr) return VXR_INVALID_POINTER;
        *ppInterface = static_cast<void*>(pView);
        Acquire();
        return VXR_OK;
    }

    // Builds the entries in place in storage that the table supplies, and counts each build; both
    // properties are read-only INT64 values with default 0 and range -1 to 100000.
    static void BuildTable(VXRPropertyInfoImpl* pEntries) {
        ++g_tableBuilds;
        VXRVariant zero(static_cast<int64_t>(0)), low(static_cast<int64_t>(-1)), high(static_cast<int64_t>(100000));
        new (&pEntries[0]) VXRPropertyInfoImpl(L"CodecId", L"codec id handed over", VXR_VARIANT_INT64, 0, zero, low,
                                               high, VXR_PROPERTY_ACCESS_READ, nullptr);
        new (&pEntries[1]) VXRPropertyInfoImpl(L"Kind", L"kind of the library", VXR_VARIANT_INT64, 0, zero, low,
                                               high, VXR_PROPERTY_ACCESS_READ, nullptr);
    }

    // A plain pointer: the component takes no reference on its context here.
    VXRContext* m_pContext;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int TestPluginTableBuilds() { return g_tableBuilds.load(); }
extern "C" __attribute__((visibility("default"))) int TestPluginLiveComponents() { return g_liveComponents.load(); }

#if TESTPLUGIN_ENTRY == 1
// Acquire gives the caller the component's reference; a null out pointer is refused before
// anything is allocated, so it leaves the live count unchanged.
VXR_PLUGIN_API VXR_RESULT VXRCreateComponentInt(VXRContext* pContext, VXR_CODEC_ID codecId,
                                                VXRComponent** ppComponent) {
    if (ppComponent == nullptr) return VXR_INVALID_POINTER;
    TestComponent* pComponent = new TestComponent(pContext, codecId);
    pComponent->Acquire();
    *ppComponent = static_cast<VXRComponent*>(pComponent);
    return VXR_OK;
}
#elif TESTPLUGIN_ENTRY == 2
// Clears the out pointer and reports out of memory, so the factory's handling of a failing entry
// point is exercised.
VXR_PLUGIN_API VXR_RESULT VXRCreateComponentInt(VXRContext*, VXR_CODEC_ID, VXRComponent** ppComponent) {
    if (ppComponent != nullptr) *ppComponent = nullptr;
    return VXR_OUT_OF_MEMORY;
}
#endif
