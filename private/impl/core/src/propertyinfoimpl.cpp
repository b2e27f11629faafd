// Property descriptions: owned texts and values brought into the declared type.
#include <cstdint>
#include <new>

#include "propertycast.h"
#include "vxr/propertyinfo.h"

namespace vxr {

namespace {

// Stands in for a null name or description, so m_name and m_desc always get a valid string.
const wchar_t kEmptyText[] = L"";

// Converts a given value into the description's value; a value that does not
// convert (an empty one included) is replaced by the fallback, when there is one.
VXR_RESULT CastOrEmpty(VXRVariantStruct* pDest, const VXRVariantStruct& given, const VXRPropertyInfo& info) {
    // Has no fallback; its result is returned so Init can tell running out of memory from other
    // failures.
    return CastVariantToVXRProperty(pDest, &given, info.type, info.contentType, info.pEnumDescription);
}

void CastOrInt64(VXRVariantStruct* pDest, const VXRVariantStruct& given, const VXRPropertyInfo& info,
                 int64_t fallback) {
    // Any failed cast, running out of memory included, gives the fallback.
    if (CastVariantToVXRProperty(pDest, &given, info.type, info.contentType, info.pEnumDescription) != VXR_OK) {
        VXRVariantAssignInt64(pDest, fallback);
    }
}

void CastOrDouble(VXRVariantStruct* pDest, const VXRVariantStruct& given, const VXRPropertyInfo& info,
                  double fallback) {
    if (CastVariantToVXRProperty(pDest, &given, info.type, info.contentType, info.pEnumDescription) != VXR_OK) {
        VXRVariantAssignDouble(pDest, fallback);
    }
}

}  // namespace

// An empty type matches no case in Init, so all three values stay empty.
VXRPropertyInfoImpl::VXRPropertyInfoImpl() : VXRPropertyInfo() {
    VXRVariantStruct empty;
    VXRVariantInit(&empty);
    Init(nullptr, nullptr, VXR_VARIANT_EMPTY, VXR_PROPERTY_CONTENT_UNKNOWN, empty, empty, empty,
         VXR_PROPERTY_ACCESS_ALL, nullptr);
}

VXRPropertyInfoImpl::VXRPropertyInfoImpl(const wchar_t* pName, const wchar_t* pDesc, VXR_VARIANT_TYPE eType,
                                         uint32_t uContentType, VXRVariantStruct defaultVal, VXRVariantStruct minVal,
                                         VXRVariantStruct maxVal, VXR_PROPERTY_ACCESS_TYPE eAccessType,
                                         const VXREnumDescriptionEntry* pEnum)
    : VXRPropertyInfo() {
    Init(pName, pDesc, eType, uContentType, defaultVal, minVal, maxVal, eAccessType, pEnum);
}

// False means read-write access, true all access.
VXRPropertyInfoImpl::VXRPropertyInfoImpl(const wchar_t* pName, const wchar_t* pDesc, VXR_VARIANT_TYPE eType,
                                         uint32_t uContentType, VXRVariantStruct defaultVal, VXRVariantStruct minVal,
                                         VXRVariantStruct maxVal, bool accessAll, const VXREnumDescriptionEntry* pEnum)
    : VXRPropertyInfo() {
    Init(pName, pDesc, eType, uContentType, defaultVal, minVal, maxVal,
         accessAll ? VXR_PROPERTY_ACCESS_ALL : VXR_PROPERTY_ACCESS_READ_WRITE, pEnum);
}

// Goes through Init, so the other's values are cast to the type again and its texts copied into
// this object's own strings.
VXRPropertyInfoImpl::VXRPropertyInfoImpl(const VXRPropertyInfoImpl& other) : VXRPropertyInfo() {
    Init(other.name, other.desc, other.type, other.contentType, other.defaultValue, other.minValue, other.maxValue,
         other.accessType, other.pEnumDescription);
}

VXRPropertyInfoImpl& VXRPropertyInfoImpl::operator=(const VXRPropertyInfoImpl& other) {
    if (this == &other) return *this;
    // The fields are what the other description shows (its owner may have rewritten them).
    m_name = other.name != nullptr ? other.name : kEmptyText;
    m_desc = other.desc != nullptr ? other.desc : kEmptyText;
    name = m_name.c_str();
    desc = m_desc.c_str();
    type = other.type;
    contentType = other.contentType;
    accessType = other.accessType;
    VXRVariantCopy(&defaultValue, &other.defaultValue);
    VXRVariantCopy(&minValue, &other.minValue);
    VXRVariantCopy(&maxValue, &other.maxValue);
    pEnumDescription = other.pEnumDescription;
    return *this;
}

// Only the three values need clearing; the strings free themselves.
VXRPropertyInfoImpl::~VXRPropertyInfoImpl() {
    VXRVariantClear(&defaultValue);
    VXRVariantClear(&minValue);
    VXRVariantClear(&maxValue);
}

void VXRPropertyInfoImpl::Init(const wchar_t* pName, const wchar_t* pDesc, VXR_VARIANT_TYPE eType,
                               uint32_t uContentType, const VXRVariantStruct& defaultVal,
                               const VXRVariantStruct& minVal, const VXRVariantStruct& maxVal,
                               VXR_PROPERTY_ACCESS_TYPE eAccessType, const VXREnumDescriptionEntry* pEnum) try {
    // Values are initialised before anything that can throw, so MarkOutOfMemory only ever clears
    // initialised values.
    VXRVariantInit(&defaultValue);
    VXRVariantInit(&minValue);
    VXRVariantInit(&maxValue);
    m_name = pName != nullptr ? pName : kEmptyText;
    m_desc = pDesc != nullptr ? pDesc : kEmptyText;
    name = m_name.c_str();
    desc = m_desc.c_str();
    type = eType;
    contentType = uContentType;
    accessType = eAccessType;
    pEnumDescription = pEnum;

    // The type decides which values are cast and which fallbacks apply; min and max are set only
    // for numbers that are not enumerations.
    switch (type) {
        case VXR_VARIANT_BOOL:
            if (CastVariantToVXRProperty(&defaultValue, &defaultVal, type, contentType, pEnumDescription) != VXR_OK) {
                VXRVariantAssignBool(&defaultValue, false);
            }
            break;
        case VXR_VARIANT_INT64:
            // A non-null table must have at least one row, since its first row is read whenever
            // this branch runs.
            if (pEnumDescription != nullptr) {
                // An enumeration has no bounds; its fallback default is the first row's value.
                CastOrInt64(&defaultValue, defaultVal, *this, pEnumDescription[0].value);
            } else {
                CastOrInt64(&defaultValue, defaultVal, *this, 0);
                // A missing bound becomes the 32-bit range: an empty min becomes -2147483648 even
                // though the type holds 64 bits.
                CastOrInt64(&minValue, minVal, *this, INT32_MIN);
                CastOrInt64(&maxValue, maxVal, *this, INT32_MAX);
            }
            break;
        case VXR_VARIANT_DOUBLE:
            CastOrDouble(&defaultValue, defaultVal, *this, 0.0);
            CastOrDouble(&minValue, minVal, *this, static_cast<double>(INT32_MIN));
            CastOrDouble(&maxValue, maxVal, *this, static_cast<double>(INT32_MAX));
            break;
        case VXR_VARIANT_STRING:
        case VXR_VARIANT_WSTRING:
        case VXR_VARIANT_INTERFACE:
            // Only running out of memory is acted on; another failed cast is not.
            if (CastOrEmpty(&defaultValue, defaultVal, *this) == VXR_OUT_OF_MEMORY) {
                MarkOutOfMemory();
            }
            break;
        default:
            break;
    }
} catch (const std::bad_alloc&) {
    // A string copy or a cast that throws lands here.
    MarkOutOfMemory();
}

// Nulls name and desc while m_name and m_desc keep what they held; it is noexcept because it runs
// inside a catch.
void VXRPropertyInfoImpl::MarkOutOfMemory() noexcept {
    VXRVariantClear(&defaultValue);
    VXRVariantClear(&minValue);
    VXRVariantClear(&maxValue);
    name = nullptr;
    desc = nullptr;
}

}  // namespace vxr
