// Helpers the two property storages share: storing a value without reading freed
// memory, snapshots for the copy walks, and copying one value (cloning it on request).
// Internal to the core library.
#pragma once

#include <new>
#include <utility>

#include "vxr/interface.h"
#include "vxr/propertystorage.h"
#include "vxr/strings.h"
#include "vxr/variant.h"

namespace vxr {
namespace property_storage {

typedef vxr_vector<std::pair<vxr_wstring, VXRVariant>> Snapshot;

// Stores a deep copy of value under the name (inserting or replacing). The copy is
// complete before the old value is released. VXR_OUT_OF_MEMORY changes nothing.
inline VXR_RESULT StoreValue(VXRPropertyValueMap& values, const wchar_t* pName, const VXRVariantStruct& value) {
    VXRVariant copy;
    const VXR_RESULT result = VXRVariantCopy(&copy, &value);
    if (result != VXR_OK) return result;
    try {
        auto it = values.find(pName);
        if (it == values.end()) {
            it = values.emplace(vxr_wstring(pName), VXRVariant()).first;
        }
        std::swap(static_cast<VXRVariantStruct&>(it->second), static_cast<VXRVariantStruct&>(copy));
    } catch (const std::bad_alloc&) {
        return VXR_OUT_OF_MEMORY;
    }
    return VXR_OK;
}

// Deep copies of every stored name and value, in name order.
inline VXR_RESULT TakeSnapshot(const VXRPropertyValueMap& values, Snapshot* pSnapshot) {
    try {
        pSnapshot->reserve(values.size());
        for (const auto& entry : values) {
            pSnapshot->emplace_back(entry.first, VXRVariant());
            const VXR_RESULT result = VXRVariantCopy(&pSnapshot->back().second, &entry.second);
            if (result != VXR_OK) return result;
        }
    } catch (const std::bad_alloc&) {
        return VXR_OUT_OF_MEMORY;
    }
    return VXR_OK;
}

// Sets one value on pDest and leaves the destination's answer in *pSetResult. With
// deep set and an interface that answers VXRClonable, a clone is set instead
// (*pCloned true); a failed clone is the function's own result.
inline VXR_RESULT CopyOne(VXRPropertyStorage* pDest, const wchar_t* pName, const VXRVariantStruct& value, bool deep,
                          VXR_RESULT* pSetResult, bool* pCloned) {
    *pCloned = false;
    if (deep && value.type == VXR_VARIANT_INTERFACE && value.interfaceValue != nullptr) {
        void* pQueried = nullptr;
        if (value.interfaceValue->QueryInterface(VXRClonable::IID(), &pQueried) == VXR_OK && pQueried != nullptr) {
            VXRClonable* pClonable = static_cast<VXRClonable*>(pQueried);
            VXRClonable* pClone = nullptr;
            const VXR_RESULT cloneResult = pClonable->Clone(&pClone);
            pClonable->Release();
            if (cloneResult != VXR_OK) return cloneResult;
            if (pClone == nullptr) return VXR_FAIL;
            VXRVariant cloned(static_cast<VXRInterface*>(pClone));
            pClone->Release();
            *pCloned = true;
            *pSetResult = pDest->SetProperty(pName, static_cast<const VXRVariantStruct&>(cloned));
            return VXR_OK;
        }
    }
    *pSetResult = pDest->SetProperty(pName, value);
    return VXR_OK;
}

}  // namespace property_storage
}  // namespace vxr
