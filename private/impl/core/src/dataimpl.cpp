// The data-object base.
#include "dataimpl.h"

#include "vxr/context.h"

using namespace vxr;

// pts and duration start at -1, which the getters return until a setter runs; the context may be
// null.
VXRDataImpl::VXRDataImpl(VXRContextEx* pContext) : m_pts(-1), m_duration(-1), m_pContext(pContext) {}

VXRDataImpl::~VXRDataImpl() {}

VXR_RESULT VXRDataImpl::QueryInterface(const VXRGuid& interfaceID, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VXR_INVALID_POINTER;
    }
    // Only the VXRData ID is answered here, with one added reference the caller must release;
    // every other ID falls through to the property-storage base.
    if (interfaceID == VXRData::IID()) {
        *ppInterface = static_cast<VXRData*>(this);
        Acquire();
        return VXR_OK;
    }
    return VXRPropertyStorageImpl::QueryInterface(interfaceID, ppInterface);
}

bool VXRDataImpl::IsValid() {
    return true;
}

void VXRDataImpl::SetPts(int64_t pts) {
    m_pts = pts;
}

int64_t VXRDataImpl::GetPts() {
    return m_pts;
}

void VXRDataImpl::SetDuration(int64_t duration) {
    m_duration = duration;
}

int64_t VXRDataImpl::GetDuration() {
    return m_duration;
}

// Without a context there is no device to find, so null is returned for every type.
VXRDevice* VXRDataImpl::GetDeviceOfType(VXR_MEMORY_TYPE type) {
    return m_pContext != nullptr ? m_pContext->GetDevice(type) : nullptr;
}
