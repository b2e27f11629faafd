// The decoder's input and output capability objects: snapshots made at each request that keep
// their component alive while they exist.
#pragma once

#include "vxr/caps.h"
#include "vxr/component.h"

class DecoderIOCapsBase : public vxr::VXRIOCapsImpl {
public:
    DecoderIOCapsBase(vxr::VXRComponent* pComponent, int32_t maxWidth, int32_t maxHeight);
    ~DecoderIOCapsBase() override;

protected:
    vxr::VXRInterfacePtr_T<vxr::VXRComponent> m_pComponent;
};

// Compressed data in host buffers.
class DecoderInputCapsImpl : public DecoderIOCapsBase {
public:
    DecoderInputCapsImpl(vxr::VXRComponent* pComponent, int32_t codec, int32_t maxWidth, int32_t maxHeight);
};

// NV12 (and YUY2 for MJPEG) in the memory of the context's devices.
class DecoderOutputCapsImpl : public DecoderIOCapsBase {
public:
    DecoderOutputCapsImpl(vxr::VXRComponent* pComponent, int32_t codec, int32_t maxWidth, int32_t maxHeight);
};
