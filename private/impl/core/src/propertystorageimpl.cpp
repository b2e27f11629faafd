// The free-form property storage: any name, any type, deep copies, hook then observers.
#include <new>
#include <utility>

#include "propertystoragecommon.h"
#include "vxr/check.h"
#include "vxr/propertystorage.h"

namespace vxr {

namespace {
constexpr wchar_t kScope[] = L"VXRPropertyStorageImpl";
}

VXRPropertyStorageImpl::VXRPropertyStorageImpl() {}

VXRPropertyStorageImpl::~VXRPropertyStorageImpl() {}

// The trailing macro catches an out-of-memory failure while adding, and the call returns nothing
// either way.
void VXRPropertyStorageImpl::AddObserver(VXRPropertyStorageObserver* pObserver) try {
    VXRObservableImpl<VXRPropertyStorageObserver>::AddObserver(pObserver);
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

void VXRPropertyStorageImpl::RemoveObserver(VXRPropertyStorageObserver* pObserver) {
    VXRObservableImpl<VXRPropertyStorageObserver>::RemoveObserver(pObserver);
}

void VXRPropertyStorageImpl::OnPropertyChanged(const wchar_t* /*pName*/) {}

// Only the VXRPropertyStorage interface is offered. A match hands out this pointer with one
// reference added by Acquire, and any other ID gives VXR_NO_INTERFACE with *ppInterface untouched.
VXR_RESULT VXRPropertyStorageImpl::QueryInterface(const VXRGuid& interfaceID, void** ppInterface) try {
    if (ppInterface == nullptr) return VXR_INVALID_POINTER;
    if (interfaceID == VXRPropertyStorage::IID()) {
        *ppInterface = static_cast<void*>(static_cast<VXRPropertyStorage*>(this));
        this->Acquire();
        return VXR_OK;
    }
    return VXR_NO_INTERFACE;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPropertyStorageImpl::SetProperty(const wchar_t* pName, VXRVariantStruct value) try {
    // Any name and any type is accepted with no validation. The hook runs before the observers,
    // and neither runs if the store fails.
    VXR_CHECK_POINTER(pName, kScope);
    // The new value is built before the old one goes, so a value read from this very
    // storage may be stored again.
    const VXR_RESULT result = property_storage::StoreValue(m_PropertyValues, pName, value);
    if (result != VXR_OK) return result;
    OnPropertyChanged(pName);
    NotifyObservers(&VXRPropertyStorageObserver::OnPropertyChanged, pName);
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPropertyStorageImpl::GetProperty(const wchar_t* pName, VXRVariantStruct* pValue) const try {
    VXR_CHECK_POINTER(pName, kScope);
    VXR_CHECK_POINTER(pValue, kScope);
    const auto it = m_PropertyValues.find(pName);
    // A missing name leaves *pValue untouched.
    if (it == m_PropertyValues.end()) return VXR_NOT_FOUND;
    return VXRVariantCopy(pValue, &it->second);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

bool VXRPropertyStorageImpl::HasProperty(const wchar_t* pName) const try {
    VXR_ASSERT_MSG(pName != nullptr, kScope, L"pName != NULL");
    if (pName == nullptr) return false;
    return m_PropertyValues.find(pName) != m_PropertyValues.end();
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, false)

int32_t VXRPropertyStorageImpl::GetPropertyCount() const { return static_cast<int32_t>(m_PropertyValues.size()); }

// Removes every value without calling the hook or the observers.
VXR_RESULT VXRPropertyStorageImpl::Clear() {
    m_PropertyValues.clear();
    return VXR_OK;
}

VXR_RESULT VXRPropertyStorageImpl::AddTo(VXRPropertyStorage* pDest, bool overwrite, bool deep) const try {
    VXR_CHECK_POINTER(pDest, kScope);
    // The walk works on a snapshot, so a hook or observer that changes this storage
    // (or a copy into this storage itself) never leaves it on a freed entry.
    property_storage::Snapshot snapshot;
    VXR_CHECK_RESULT(property_storage::TakeSnapshot(m_PropertyValues, &snapshot), kScope);
    for (const auto& entry : snapshot) {
        const wchar_t* pName = entry.first.c_str();
        // Skips entries removed from this storage since the snapshot was taken, e.g. by a hook or
        // observer during an earlier copy.
        if (!HasProperty(pName)) continue;
        if (!overwrite && pDest->HasProperty(pName)) continue;
        VXR_RESULT result = VXR_OK;
        bool cloned = false;
        VXR_CHECK_RESULT_MSG(property_storage::CopyOne(pDest, pName, entry.second, deep, &result, &cloned), kScope,
                             L"AddTo() - failed to duplicate buffer=%s", pName);
        // A destination that refuses a name as not writable is skipped, so copying into a storage
        // with read-only properties goes on with the rest.
        if (result == VXR_ACCESS_DENIED) continue;
        VXR_CHECK_RESULT_MSG(result, kScope, L"AddTo() - failed to copy property=%s", pName);
    }
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPropertyStorageImpl::CopyTo(VXRPropertyStorage* pDest, bool deep) const try {
    VXR_CHECK_POINTER(pDest, kScope);
    // Copying into itself does nothing, because otherwise Clear would empty the source first.
    if (pDest == static_cast<const VXRPropertyStorage*>(this)) return VXR_OK;
    pDest->Clear();
    return AddTo(pDest, true, deep);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

}  // namespace vxr
