// Capability objects of the two decoding interfaces: whether the driver lists a decoder
// configuration for a codec's profile at a size and output format. Plain objects, deleted by
// their owner through the virtual destructor.
#pragma once

#include <cstdint>

#include "comptr.h"
#include "vxr/context.h"
#include "vxr/surfaceformat.h"

class IDirectXVideoDecoderService;

class VXRDecodeEngineCaps {
public:
    VXRDecodeEngineCaps() = default;
    virtual ~VXRDecodeEngineCaps() = default;
    virtual VXR_RESULT SetContext(vxr::VXRInterfacePtr_T<vxr::VXRContext> context);
    // On VXR_OK *pState is 0 when a configuration is listed and -1 when none is.
    virtual VXR_RESULT GetCodecSupport(int32_t codec, int32_t width, int32_t height, vxr::VXR_SURFACE_FORMAT format,
                                       int32_t* pState) = 0;

protected:
    vxr::VXRInterfacePtr_T<vxr::VXRContext> m_pContext;

private:
    VXRDecodeEngineCaps(const VXRDecodeEngineCaps&) = delete;
    VXRDecodeEngineCaps& operator=(const VXRDecodeEngineCaps&) = delete;
};

class VXRDecodeEngineCapsDX11 : public VXRDecodeEngineCaps {
public:
    VXR_RESULT GetCodecSupport(int32_t codec, int32_t width, int32_t height, vxr::VXR_SURFACE_FORMAT format,
                               int32_t* pState) override;
};

class VXRDecodeEngineCapsDXVA2 : public VXRDecodeEngineCaps {
public:
    ~VXRDecodeEngineCapsDXVA2() override;
    VXR_RESULT SetContext(vxr::VXRInterfacePtr_T<vxr::VXRContext> context) override;
    VXR_RESULT GetCodecSupport(int32_t codec, int32_t width, int32_t height, vxr::VXR_SURFACE_FORMAT format,
                               int32_t* pState) override;

private:
    IDirectXVideoDecoderService* m_pDecoderService = nullptr;
};
