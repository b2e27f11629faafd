// The encoder's input and output capability objects: NV12 in the sizes the component's
// descriptions allow, on the memory types of its context. Each keeps its component alive.
#pragma once

#include "vxr/caps.h"
#include "vxr/component.h"

class EncoderIOCapsBase : public vxr::VXRIOCapsImpl {
public:
    // A component without "Width" and "Height" descriptions leaves the ranges at -1.
    explicit EncoderIOCapsBase(vxr::VXRComponent* pComponent);
    ~EncoderIOCapsBase() override;

private:
    vxr::VXRInterfacePtr_T<vxr::VXRComponent> m_pComponent;
};

class EncoderInputCapsImpl : public EncoderIOCapsBase {
public:
    explicit EncoderInputCapsImpl(vxr::VXRComponent* pComponent) : EncoderIOCapsBase(pComponent) {}
};

class EncoderOutputCapsImpl : public EncoderIOCapsBase {
public:
    explicit EncoderOutputCapsImpl(vxr::VXRComponent* pComponent) : EncoderIOCapsBase(pComponent) {}
};
