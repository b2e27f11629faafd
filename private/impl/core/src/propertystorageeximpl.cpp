// The extended property storage: described properties only, converted to the
// described type, range-checked, read as their default while not set.
#include <cwchar>
#include <new>

#include "propertycast.h"
#include "propertystoragecommon.h"
#include "vxr/check.h"
#include "vxr/propertystorage.h"

namespace vxr {

namespace {
// Scope tag passed to the check and catch macros below, so failures in this file are reported
// under this class name.
constexpr wchar_t kScope[] = L"VXRPropertyStorageExImpl";

// Exact, case-sensitive match, and a null on either side never matches, so a description without a
// name can never be found by name.
bool SameName(const wchar_t* pLeft, const wchar_t* pRight) {
    return pLeft != nullptr && pRight != nullptr && std::wcscmp(pLeft, pRight) == 0;
}
}  // namespace

// Converts pSrc to a property's described type in pDest. Bool, double, string, wide string and
// interface go straight through VXRVariantChangeType, and any type other than these and INT64 is
// VXR_INVALID_ARG. contentType is not used.
VXR_RESULT CastVariantToVXRProperty(VXRVariantStruct* pDest, const VXRVariantStruct* pSrc, VXR_VARIANT_TYPE type,
                                    uint32_t /*contentType*/, const VXREnumDescriptionEntry* pEnumDescription) {
    VXR_CHECK_POINTER(pDest, kScope);
    VXR_CHECK_POINTER(pSrc, kScope);
    switch (type) {
        case VXR_VARIANT_BOOL:
        case VXR_VARIANT_DOUBLE:
        case VXR_VARIANT_STRING:
        case VXR_VARIANT_WSTRING:
        case VXR_VARIANT_INTERFACE:
            return VXRVariantChangeType(pDest, pSrc, type);
        case VXR_VARIANT_INT64:
            break;
        default:
            return VXR_INVALID_ARG;
    }
    // A plain INT64 property with no enumeration table takes the ordinary conversion.
    if (pEnumDescription == nullptr) return VXRVariantChangeType(pDest, pSrc, type);

    // Enumeration: a listed value (as a number or as text of a number), else the exact
    // name of a row. The conversions go to temporaries, so pSrc stays readable even
    // when it shares its content with *pDest.
    VXRVariant number;
    // The first pass matches by number, and the table ends at the first row whose name is null.
    // E.g. with rows {Low,1} and {High,2}, a source of 2 stores 2 at once.
    if (VXRVariantChangeType(&number, pSrc, VXR_VARIANT_INT64) == VXR_OK) {
        for (const VXREnumDescriptionEntry* pRow = pEnumDescription; pRow->name != nullptr; ++pRow) {
            if (static_cast<int64_t>(pRow->value) == number.int64Value) {
                return VXRVariantAssignInt64(pDest, pRow->value);
            }
        }
    }
    // The second pass runs when the source is not a number or its number is not listed. The text
    // must equal a row name exactly, so L"High" gives 2 but L"high" matches nothing.
    VXRVariant text;
    const VXR_RESULT result = VXRVariantChangeType(&text, pSrc, VXR_VARIANT_WSTRING);
    if (result != VXR_OK) return result;
    for (const VXREnumDescriptionEntry* pRow = pEnumDescription; pRow->name != nullptr; ++pRow) {
        if (SameName(pRow->name, text.wstringValue)) {
            return VXRVariantAssignInt64(pDest, pRow->value);
        }
    }
    // With no match, pDest is left holding the text form and the call reports VXR_INVALID_ARG.
    VXRVariantCopy(pDest, &text);
    return VXR_INVALID_ARG;
}

VXRPropertyStorageEx::VXRPropertyStorageEx() {}

VXRPropertyStorageEx::~VXRPropertyStorageEx() {}

// There are no descriptions until RegisterProperties runs, so until then every public read or
// write of a name ends in VXR_NOT_FOUND.
VXRPropertyStorageExImpl::VXRPropertyStorageExImpl() : m_pPropertiesInfo(nullptr), m_PropertiesInfoCount(0) {}

VXRPropertyStorageExImpl::~VXRPropertyStorageExImpl() {}

// The trailing catch macro handles an out-of-memory failure, and the call returns nothing either
// way, so the caller cannot tell whether the observer was added.
void VXRPropertyStorageExImpl::AddObserver(VXRPropertyStorageObserver* pObserver) try {
    VXRObservableImpl<VXRPropertyStorageObserver>::AddObserver(pObserver);
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

void VXRPropertyStorageExImpl::RemoveObserver(VXRPropertyStorageObserver* pObserver) {
    VXRObservableImpl<VXRPropertyStorageObserver>::RemoveObserver(pObserver);
}

// Keeps the caller's table by pointer, not as a copy, so the table must outlive this storage, and
// SetAccessType writes into it. Stored values are not touched. The members change only after every
// check passes, so a rejected table leaves the previous one in place.
VXR_RESULT VXRPropertyStorageExImpl::RegisterProperties(VXRPropertyInfoImpl* pPropertiesInfo, uint32_t count) try {
    // A table or a description that could not be built for want of memory comes as a null
    // table or a description without a name; neither is registered.
    VXR_CHECK_RETURN_MSG(pPropertiesInfo != nullptr, kScope, VXR_OUT_OF_MEMORY,
                         L"RegisterProperties() - no property descriptions");
    // Each of the count descriptions must carry a name, and a single missing name rejects the
    // whole table.
    for (uint32_t i = 0; i < count; ++i) {
        VXR_CHECK_RETURN_MSG(pPropertiesInfo[i].name != nullptr, kScope, VXR_OUT_OF_MEMORY,
                             L"RegisterProperties() - property description %u has no name", i);
    }
    m_pPropertiesInfo = pPropertiesInfo;
    m_PropertiesInfoCount = count;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

void VXRPropertyStorageExImpl::OnPropertyChanged(const wchar_t* /*pName*/) {}

// A public write needs a described name with the write bit set. SetPrivateProperty then converts,
// range-checks, stores and notifies. An undescribed name gives VXR_NOT_FOUND and a read-only one
// gives VXR_ACCESS_DENIED.
VXR_RESULT VXRPropertyStorageExImpl::SetProperty(const wchar_t* name, VXRVariantStruct value) try {
    VXR_CHECK_POINTER(name, kScope);
    const VXRPropertyInfo* pParamInfo = nullptr;
    const VXR_RESULT result = GetPropertyInfo(name, &pParamInfo);
    if (result != VXR_OK) return result;
    if ((pParamInfo->accessType & VXR_PROPERTY_ACCESS_WRITE) == 0) return VXR_ACCESS_DENIED;
    return SetPrivateProperty(name, value);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPropertyStorageExImpl::GetProperty(const wchar_t* name, VXRVariantStruct* pValue) const try {
    // A public read needs the read bit. A property never set reads as its described default
    // through GetPrivateProperty.
    VXR_CHECK_POINTER(name, kScope);
    VXR_CHECK_POINTER(pValue, kScope);
    const VXRPropertyInfo* pParamInfo = nullptr;
    const VXR_RESULT result = GetPropertyInfo(name, &pParamInfo);
    if (result != VXR_OK) return result;
    if ((pParamInfo->accessType & VXR_PROPERTY_ACCESS_READ) == 0) return VXR_ACCESS_DENIED;
    return GetPrivateProperty(name, pValue);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

bool VXRPropertyStorageExImpl::HasProperty(const wchar_t* name) const try {
    // True for any described name, set or not, so it can be true for a property that
    // GetPropertyCount does not count. A null name is reported by the assert and then answered
    // false.
    VXR_ASSERT_MSG(name != nullptr, kScope, L"name != NULL");
    if (name == nullptr) return false;
    const VXRPropertyInfo* pParamInfo = nullptr;
    return GetPropertyInfo(name, &pParamInfo) == VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, false)

int32_t VXRPropertyStorageExImpl::GetPropertyCount() const { return static_cast<int32_t>(m_PropertyValues.size()); }

// Drops every stored value but keeps the descriptions, so later reads return defaults and
// GetPropertyCount falls to zero.
VXR_RESULT VXRPropertyStorageExImpl::Clear() {
    m_PropertyValues.clear();
    return VXR_OK;
}

// Copies only values actually set, so described properties still at their default are not carried
// over.
VXR_RESULT VXRPropertyStorageExImpl::AddTo(VXRPropertyStorage* pDest, bool overwrite, bool deep) const try {
    VXR_CHECK_POINTER(pDest, kScope);
    // The walk works on a snapshot, so a hook or observer that changes this storage
    // (or a copy into this storage itself) never leaves it on a freed entry.
    property_storage::Snapshot snapshot;
    // If the snapshot cannot be taken, the call fails before anything is copied.
    VXR_CHECK_RESULT(property_storage::TakeSnapshot(m_PropertyValues, &snapshot), kScope);
    for (const auto& entry : snapshot) {
        const wchar_t* pName = entry.first.c_str();
        // With overwrite false, a name the destination already has is left alone.
        if (!overwrite && pDest->HasProperty(pName)) continue;
        VXR_RESULT result = VXR_OK;
        bool cloned = false;
        VXR_CHECK_RESULT_MSG(property_storage::CopyOne(pDest, pName, entry.second, deep, &result, &cloned), kScope,
                             L"AddTo() - failed to duplicate buffer=%s", pName);
        // A value the destination cannot convert is skipped; a clone must be taken.
        if (!cloned && result == VXR_INVALID_ARG) continue;
        // Any other failure stops the walk, and entries already copied stay in pDest.
        VXR_CHECK_RESULT_MSG(result, kScope, L"AddTo() - failed to copy property=%s", pName);
    }
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPropertyStorageExImpl::CopyTo(VXRPropertyStorage* pDest, bool deep) const try {
    VXR_CHECK_POINTER(pDest, kScope);
    // Copying into itself does nothing, because otherwise Clear would empty the source before
    // AddTo read it.
    if (pDest == static_cast<const VXRPropertyStorage*>(this)) return VXR_OK;
    // The destination is emptied first, and AddTo then runs with overwrite forced on, so the
    // destination ends with exactly what was copied.
    pDest->Clear();
    return AddTo(pDest, true, deep);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

uint32_t VXRPropertyStorageExImpl::GetPropertiesInfoCount() const { return m_PropertiesInfoCount; }

// Linear search by exact name, where the first description wins when names repeat. When nothing
// matches, *ppParamInfo is left unchanged.
VXR_RESULT VXRPropertyStorageExImpl::GetPropertyInfo(const wchar_t* name, const VXRPropertyInfo** ppParamInfo) const
    try {
    VXR_CHECK_POINTER(name, kScope);
    VXR_CHECK_POINTER(ppParamInfo, kScope);
    if (m_pPropertiesInfo != nullptr) {
        for (uint32_t i = 0; i < m_PropertiesInfoCount; ++i) {
            if (SameName(m_pPropertiesInfo[i].name, name)) {
                *ppParamInfo = &m_pPropertiesInfo[i];
                return VXR_OK;
            }
        }
    }
    return VXR_NOT_FOUND;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPropertyStorageExImpl::GetPropertyInfo(uint32_t index, const VXRPropertyInfo** ppParamInfo) const try {
    // Valid indexes run from 0 to GetPropertiesInfoCount()-1. Out of range, or with no table, the
    // out pointer is set to null and VXR_OUT_OF_RANGE is returned.
    VXR_CHECK_POINTER(ppParamInfo, kScope);
    if (m_pPropertiesInfo == nullptr || index >= m_PropertiesInfoCount) {
        *ppParamInfo = nullptr;
        return VXR_OUT_OF_RANGE;
    }
    *ppParamInfo = &m_pPropertiesInfo[index];
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPropertyStorageExImpl::ValidateProperty(const wchar_t* name, VXRVariantStruct value,
                                                      VXRVariantStruct* pOutValidated) const try {
    // Converts value to the described type in pOutValidated, then checks bounds for INT64 and
    // DOUBLE only. A bound applies only when its variant has the property's own type, and both
    // bounds are inclusive. E.g. an INT64 with min 0 and max 10 turns L"12" into 12 and rejects
    // it, while 10 passes.
    VXR_CHECK_POINTER(name, kScope);
    VXR_CHECK_POINTER(pOutValidated, kScope);
    const VXRPropertyInfo* pParamInfo = nullptr;
    VXR_CHECK_RESULT(GetPropertyInfo(name, &pParamInfo), kScope);
    VXR_CHECK_RESULT(CastVariantToVXRProperty(pOutValidated, &value, pParamInfo->type, pParamInfo->contentType,
                                              pParamInfo->pEnumDescription),
                     kScope);
    switch (pParamInfo->type) {
        // An enumeration is range-checked after CastVariantToVXRProperty has mapped a row name to
        // its number.
        case VXR_VARIANT_INT64: {
            const int64_t number = pOutValidated->int64Value;
            if (pParamInfo->minValue.type == VXR_VARIANT_INT64 && number < pParamInfo->minValue.int64Value) {
                // On a range failure pOutValidated still holds the converted value.
                return VXR_OUT_OF_RANGE;
            }
            if (pParamInfo->maxValue.type == VXR_VARIANT_INT64 && number > pParamInfo->maxValue.int64Value) {
                return VXR_OUT_OF_RANGE;
            }
            break;
        }
        case VXR_VARIANT_DOUBLE: {
            const double number = pOutValidated->doubleValue;
            if (pParamInfo->minValue.type == VXR_VARIANT_DOUBLE && pParamInfo->minValue.doubleValue > number) {
                return VXR_OUT_OF_RANGE;
            }
            if (pParamInfo->maxValue.type == VXR_VARIANT_DOUBLE && number > pParamInfo->maxValue.doubleValue) {
                return VXR_OUT_OF_RANGE;
            }
            break;
        }
        default:
            break;
    }
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPropertyStorageExImpl::SetPrivateProperty(const wchar_t* name, VXRVariantStruct value) {
    // The internal write skips the access check but still validates. Storing comes before
    // notifying, so the hook and observers read the new value, and a failed validation or store
    // notifies no one.
    VXR_CHECK_POINTER(name, kScope);
    VXRVariant validated;
    const VXR_RESULT result = ValidateProperty(name, value, &validated);
    if (result != VXR_OK) return result;
    VXR_CHECK_RESULT(property_storage::StoreValue(m_PropertyValues, name, validated), kScope);
    OnPropertyChanged(name);
    NotifyObservers(&VXRPropertyStorageObserver::OnPropertyChanged, name);
    return VXR_OK;
}

// Raw store with no description, conversion, range check or notification. Any name and type can be
// placed here, and GetPrivateProperty returns it ahead of any default.
VXR_RESULT VXRPropertyStorageExImpl::StorePrivateValue(const wchar_t* name, VXRVariantStruct value) {
    VXR_CHECK_POINTER(name, kScope);
    VXR_CHECK_RESULT(property_storage::StoreValue(m_PropertyValues, name, value), kScope);
    return VXR_OK;
}

// No access check. A stored value wins, then the described default, and otherwise the result is
// VXR_NOT_FOUND.
VXR_RESULT VXRPropertyStorageExImpl::GetPrivateProperty(const wchar_t* name, VXRVariantStruct* pValue) const {
    VXR_CHECK_POINTER(name, kScope);
    VXR_CHECK_POINTER(pValue, kScope);
    const auto it = m_PropertyValues.find(name);
    if (it != m_PropertyValues.end()) return VXRVariantCopy(pValue, &it->second);
    const VXRPropertyInfo* pParamInfo = nullptr;
    if (GetPropertyInfo(name, &pParamInfo) != VXR_OK) return VXR_NOT_FOUND;
    return VXRVariantCopy(pValue, &pParamInfo->defaultValue);
}

// Only stored values count, so a described property still at its default gives false here, unlike
// HasProperty.
bool VXRPropertyStorageExImpl::HasPrivateProperty(const wchar_t* name) const {
    VXR_ASSERT_MSG(name != nullptr, kScope, L"name != NULL");
    if (name == nullptr) return false;
    return m_PropertyValues.find(name) != m_PropertyValues.end();
}

// Edits the registered table in place, in the caller's memory, and reports it to the hook and
// observers as a change of that property although its value is unchanged. An unknown name gives
// VXR_NOT_FOUND and no notification.
VXR_RESULT VXRPropertyStorageExImpl::SetAccessType(const wchar_t* name, VXR_PROPERTY_ACCESS_TYPE accessType) {
    VXR_CHECK_POINTER(name, kScope);
    if (m_pPropertiesInfo != nullptr) {
        for (uint32_t i = 0; i < m_PropertiesInfoCount; ++i) {
            if (SameName(m_pPropertiesInfo[i].name, name)) {
                m_pPropertiesInfo[i].accessType = accessType;
                OnPropertyChanged(name);
                NotifyObservers(&VXRPropertyStorageObserver::OnPropertyChanged, name);
                return VXR_OK;
            }
        }
    }
    return VXR_NOT_FOUND;
}

}  // namespace vxr
