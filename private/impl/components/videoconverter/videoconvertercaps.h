// The converter's input and output capability objects: fixed descriptions that keep their
// component alive while they exist.
#pragma once

#include "vxr/caps.h"
#include "vxr/component.h"

class VXRVideoConverterIOCapsBase : public vxr::VXRIOCapsImpl {
public:
    // Widths and heights 256 to 4096, vertical alignment 32, the memory types (Direct3D 11 and
    // Direct3D 9 only when the component's context has such a device) and the nine formats.
    explicit VXRVideoConverterIOCapsBase(vxr::VXRComponent* pComponent);
    ~VXRVideoConverterIOCapsBase() override;

private:
    vxr::VXRInterfacePtr_T<vxr::VXRComponent> m_pComponent;
};

class VXRVideoConverterInputCapsImpl : public VXRVideoConverterIOCapsBase {
public:
    explicit VXRVideoConverterInputCapsImpl(vxr::VXRComponent* pComponent) : VXRVideoConverterIOCapsBase(pComponent) {}
};

class VXRVideoConverterOutputCapsImpl : public VXRVideoConverterIOCapsBase {
public:
    explicit VXRVideoConverterOutputCapsImpl(vxr::VXRComponent* pComponent) : VXRVideoConverterIOCapsBase(pComponent) {}
};
