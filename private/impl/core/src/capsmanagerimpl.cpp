// The capability manager: creates a component for its own context, lets it gather its
// capabilities and hands out the component's public caps view.
#include <new>

#include "vxr/check.h"
#include "vxr/component.h"
#include "vxr/factory.h"

namespace vxr {

namespace {
// Scope name handed to the check and out-of-memory macros, so that their traces name this class.
constexpr wchar_t kScope[] = L"VXRCapabilityManagerImpl";

// Calls InitCaps with or without the context, as the private interface takes it.
template <class Private>
VXR_RESULT CallInitCaps(Private* pPrivate, const VXRInterfacePtr_T<VXRContext>&) {
    // The general overload covers every private caps interface whose InitCaps takes no context;
    // the context argument is ignored. For the encoder and video processor interfaces, overload
    // resolution prefers the two exact non-template overloads below, which pass the context on.
    return pPrivate->InitCaps();
}
inline VXR_RESULT CallInitCaps(VXREncoderCapsPrivate* pPrivate, const VXRInterfacePtr_T<VXRContext>& pContext) {
    return pPrivate->InitCaps(pContext);
}
inline VXR_RESULT CallInitCaps(VXRVideoProcessorCapsPrivate* pPrivate, const VXRInterfacePtr_T<VXRContext>& pContext) {
    return pPrivate->InitCaps(pContext);
}
}  // namespace

class VXRCapabilityManagerImpl : public VXRInterfaceImpl<VXRCapabilityManager> {
public:
    // The context is made here, once per manager. If it comes back null, HasContext reports that
    // and VXRCreateCapsManager releases the manager with VXR_OUT_OF_MEMORY.
    VXRCapabilityManagerImpl() : m_initialised(false) { VXRCreateContext(&m_pContext); }
    ~VXRCapabilityManagerImpl() override {}

    VXR_RESULT InitDX9(void*) override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT InitDX11(void* pDX11Device, VXR_DX_VERSION dxVersionRequired) override try {
        // m_initialised is set only by a successful InitDX11 and cleared by Terminate. A second
        // InitDX11 after success answers VXR_ALREADY_INITIALIZED, while one after a failure may
        // try again.
        if (m_initialised) return VXR_ALREADY_INITIALIZED;
        if (m_pContext == nullptr) return VXR_NOT_INITIALIZED;
        const VXR_RESULT result = m_pContext->InitDX11(pDX11Device, dxVersionRequired);
        m_initialised = result == VXR_OK;
        return result;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)
    VXR_RESULT InitOpenCL(void*) override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT InitXV(void*) override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT Terminate() override try {
        // Terminate is refused before a successful InitDX11. The context's own Terminate result is
        // not passed on, and the call always answers VXR_OK past this check.
        if (!m_initialised || m_pContext == nullptr) return VXR_NOT_INITIALIZED;
        m_pContext->Terminate();
        m_initialised = false;
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT GetDecoderCaps(const wchar_t* componentId, VXRDecoderCaps** ppCaps) override try {
        return GetCaps<VXRDecoderCapsPrivate, VXRDecoderCaps>(componentId, ppCaps);
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)
    VXR_RESULT GetEncoderCaps(const wchar_t* componentId, VXREncoderCaps** ppCaps) override try {
        return GetCaps<VXREncoderCapsPrivate, VXREncoderCaps>(componentId, ppCaps);
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)
    VXR_RESULT GetConverterCaps(VXRVideoConverterCaps** ppCaps) override try {
        return GetCaps<VXRVideoConverterCapsPrivate, VXRVideoConverterCaps>(L"VXRVideoConverter", ppCaps);
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    int32_t RefCount() override { return VXRInterfaceImpl<VXRCapabilityManager>::RefCount(); }
    // False when the manager's context could not be made (memory ran out).
    bool HasContext() const { return m_pContext != nullptr; }
    virtual VXR_RESULT GetVideoProcessorCaps(VXRCaps** ppCaps) {
        return GetCaps<VXRVideoProcessorCapsPrivate, VXRCaps>(L"VXRVideoProcessor", ppCaps);
    }

private:
    // Creates a component for this manager's context, queries its private caps interface, lets it
    // gather its capabilities and hands back the same object cast to the public view. pComponent
    // drops its reference on return, so the caps object outlives the call only through the
    // reference given to the caller.
    template <class Private, class Public>
    VXR_RESULT GetCaps(const wchar_t* componentId, Public** ppCaps) {
        // Nothing may be written through a null out pointer.
        VXR_CHECK_POINTER(ppCaps, kScope);
        if (m_pContext == nullptr) return VXR_NOT_INITIALIZED;

        VXRInterfacePtr_T<VXRComponent> pComponent;
        const VXR_RESULT created = VXRCreateComponent(m_pContext, componentId, &pComponent);
        if (created != VXR_OK) return created;
        if (pComponent == nullptr) return VXR_FAIL;

        VXRInterfacePtr_T<Private> pPrivate;
        void* pView = nullptr;
        // The query adds a reference to the view; Attach below takes that reference over without
        // adding another.
        const VXR_RESULT queried = pComponent->QueryInterface(Private::IID(), &pView);
        if (queried != VXR_OK || pView == nullptr) {
            *ppCaps = nullptr;
            return queried != VXR_OK ? queried : VXR_NO_INTERFACE;
        }
        pPrivate.Attach(static_cast<Private*>(pView));

        // Overload resolution on Private picks whether InitCaps receives the context.
        const VXR_RESULT initialised = CallInitCaps(pPrivate.GetPtr(), m_pContext);
        if (initialised != VXR_OK) {
            *ppCaps = nullptr;
            return initialised;
        }
        // The caller's own reference, needed because pPrivate releases the one it holds when
        // GetCaps returns.
        pPrivate->Acquire();
        *ppCaps = static_cast<Public*>(pPrivate.GetPtr());
        return VXR_OK;
    }

    VXRInterfacePtr_T<VXRContext> m_pContext;
    bool m_initialised;
};

}  // namespace vxr

VXR_RESULT VXRCreateCapsManager(vxr::VXRCapabilityManager** ppManager) try {
    // A null out pointer is answered with VXR_FAIL, and nothing is written.
    if (ppManager == nullptr) return VXR_FAIL;
    // Nothrow allocation, so a failure returns a result code instead of throwing.
    vxr::VXRCapabilityManagerImpl* pManager = new (std::nothrow) vxr::VXRCapabilityManagerImpl;
    if (pManager == nullptr) return VXR_OUT_OF_MEMORY;
    // The first reference is taken before the context check, so the Release below can drop it
    // again when the context is missing.
    pManager->Acquire();
    if (!pManager->HasContext()) {
        pManager->Release();
        return VXR_OUT_OF_MEMORY;
    }
    *ppManager = pManager;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(vxr::kScope)
