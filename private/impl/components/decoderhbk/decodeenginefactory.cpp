/*
 * Creates decode engines and capability probes for a requested back end. Which engine classes
 * exist is decided at compile time by the VXR_HAVE_D3D11 and VXR_HAVE_DXVA2 flags. Each engine is
 * handed back holding one reference for the caller. Each probe wraps a capability object that it
 * owns and forwards its calls to.
 */
#include "decodeenginefactory.h"

#include <memory>
#include <new>

#include "decodeenginecaps.h"
#if defined(VXR_HAVE_D3D11)
#include "directx11/decodeenginedx11.h"
#endif
#if defined(VXR_HAVE_DXVA2)
#include "directx9/decodeenginedxva2.h"
#endif

namespace {

// The probe over an engine capability object.
class EngineCapsProbe : public VXRDecodeCapsProbe {
public:
    explicit EngineCapsProbe(VXRDecodeEngineCaps* pCaps) : m_pCaps(pCaps) {}
    VXR_RESULT SetContext(vxr::VXRContext* pContext) override {
        return m_pCaps->SetContext(vxr::VXRInterfacePtr_T<vxr::VXRContext>(pContext));
    }
    VXR_RESULT GetCodecSupport(int32_t codec, int32_t width, int32_t height, vxr::VXR_SURFACE_FORMAT format,
                               int32_t* pState) override {
        return m_pCaps->GetCodecSupport(codec, width, height, format, pState);
    }

private:
    // Deleted together with the probe, which its creator deletes through the virtual destructor.
    std::unique_ptr<VXRDecodeEngineCaps> m_pCaps;
};

// A failed allocation throws, so that the caller's boundary answers out of memory and not "no engine".
template <class Engine>
VXRDecodeEngine* NewEngine(vxr::VXRContext* pContext) {
    Engine* pEngine = new Engine(pContext);
    // Takes the one reference the caller must later give back.
    pEngine->Acquire();
    return pEngine;
}

}  // namespace

VXRDecodeEngine* VXRCreateDecodeEngine(VXRDecodeBackEnd backEnd, vxr::VXRContext* pContext) {
    switch (backEnd) {
#if defined(VXR_HAVE_D3D11)
        case VXRDecodeBackEnd::DX11:
            return NewEngine<VXRDecodeEngineImplDX11>(pContext);
#endif
#if defined(VXR_HAVE_DXVA2)
        case VXRDecodeBackEnd::DXVA2:
            return NewEngine<VXRDecodeEngineImplDXVA2>(pContext);
#endif
        // A back end whose case is not compiled in lands here and yields null.
        default:
            return nullptr;
    }
}

VXRDecodeCapsProbe* VXRCreateDecodeCapsProbe(VXRDecodeBackEnd backEnd) {
    // As the engines: a failed allocation throws to the caller's boundary.
    std::unique_ptr<VXRDecodeEngineCaps> pCaps;
    // Every value other than DX11 takes the DXVA2 branch.
    if (backEnd == VXRDecodeBackEnd::DX11) {
        pCaps.reset(new VXRDecodeEngineCapsDX11());
    } else {
        pCaps.reset(new VXRDecodeEngineCapsDXVA2());
    }
    // The probe takes over the capability object, so deleting the probe also deletes it.
    return new EngineCapsProbe(pCaps.release());
}
