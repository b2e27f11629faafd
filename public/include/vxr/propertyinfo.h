// Property descriptions: the declaration of one property (name, description, value
// type, content tag, default, bounds, access bits and, for enumerated integers, a
// list of named values). A component builds a static array of VXRPropertyInfoImpl
// once and registers it with its extended property storage, which converts,
// range-checks and access-checks every value against it.
#pragma once

#include "vxr/platform.h"
#include "vxr/strings.h"
#include "vxr/variant.h"

namespace vxr {

// Access bits. The core tests READ and WRITE; RUNTIME_WRITE is tested by components
// (the property may also be written once the component is initialised).
enum VXR_PROPERTY_ACCESS_TYPE : int32_t {
    VXR_PROPERTY_ACCESS_READ = 1,
    VXR_PROPERTY_ACCESS_WRITE = 2,
    VXR_PROPERTY_ACCESS_READ_WRITE = 3,
    VXR_PROPERTY_ACCESS_RUNTIME_WRITE = 4,
    VXR_PROPERTY_ACCESS_ALL = 255,
};
static_assert(sizeof(VXR_PROPERTY_ACCESS_TYPE) == 4, "access bits are 32-bit");

// Content tags: stored, copied and handed out, never interpreted by the core.
enum VXR_PROPERTY_CONTENT_TYPE : uint32_t {
    VXR_PROPERTY_CONTENT_DEFAULT = 0,
    VXR_PROPERTY_CONTENT_UNKNOWN = 0xFFFFFFFFu,
};

// One row of an enumeration list; a list ends with the first row whose name is null.
struct VXREnumDescriptionEntry {
    int32_t value;
    const wchar_t* name;
};
static_assert(offsetof(VXREnumDescriptionEntry, value) == 0, "value comes first");
static_assert(offsetof(VXREnumDescriptionEntry, name) == sizeof(void*), "the name is pointer-aligned");
static_assert(sizeof(VXREnumDescriptionEntry) == 2 * sizeof(void*), "VXREnumDescriptionEntry layout");

// The description record. Its own constructor zeroes every field but accessType (255).
struct VXR_CORE_API VXRPropertyInfo {
    const wchar_t* name;                              // the key, compared exactly (case-sensitive)
    const wchar_t* desc;                              // human-readable description
    VXR_VARIANT_TYPE type;                            // type of every stored value
    uint32_t contentType;                             // content tag
    VXRVariantStruct defaultValue;                    // reported while no value is stored
    VXRVariantStruct minValue;                        // lower bound; empty: none
    VXRVariantStruct maxValue;                        // upper bound; empty: none
    VXR_PROPERTY_ACCESS_TYPE accessType;              // access bits
    const VXREnumDescriptionEntry* pEnumDescription;  // named values of an enumerated integer, or null

    VXRPropertyInfo()
        : name(nullptr),
          desc(nullptr),
          type(VXR_VARIANT_EMPTY),
          contentType(0),
          defaultValue(),
          minValue(),
          maxValue(),
          accessType(VXR_PROPERTY_ACCESS_ALL),
          pEnumDescription(nullptr) {
        defaultValue.type = VXR_VARIANT_EMPTY;
        minValue.type = VXR_VARIANT_EMPTY;
        maxValue.type = VXR_VARIANT_EMPTY;
    }
    VXRPropertyInfo(const VXRPropertyInfo&) = default;
    VXRPropertyInfo& operator=(const VXRPropertyInfo&) = default;
    virtual ~VXRPropertyInfo() {}
};
// The fields follow the virtual table pointer; pointers are 8 bytes here.
static_assert(sizeof(VXRPropertyInfo) == 12 * sizeof(void*), "VXRPropertyInfo layout");

// A description that owns its texts (name and desc point at its own copies) and its
// three values. The enumeration list is only pointed at and must outlive every
// description and storage that uses it.
class VXR_CORE_API VXRPropertyInfoImpl : public VXRPropertyInfo {
public:
    // The constructors do not throw: a description that runs out of memory has a null name.
    // Empty texts, type empty, content tag 0xFFFFFFFF, access 255.
    VXRPropertyInfoImpl();
    // Converts default, minimum and maximum into the declared type; a value that does
    // not convert is replaced by its fallback (integer without a list: 0 and the
    // signed 32-bit range; double: 0.0 and the same range as doubles; enumerated
    // integer: the first row's value and no bounds; bool: false).
    VXRPropertyInfoImpl(const wchar_t* name, const wchar_t* desc, VXR_VARIANT_TYPE type, uint32_t contentType,
                        VXRVariantStruct defaultValue, VXRVariantStruct minValue, VXRVariantStruct maxValue,
                        VXR_PROPERTY_ACCESS_TYPE accessType, const VXREnumDescriptionEntry* pEnumDescription);
    // The same with a flag: true gives access 255, false gives 3 (read and write).
    VXRPropertyInfoImpl(const wchar_t* name, const wchar_t* desc, VXR_VARIANT_TYPE type, uint32_t contentType,
                        VXRVariantStruct defaultValue, VXRVariantStruct minValue, VXRVariantStruct maxValue,
                        bool accessAll, const VXREnumDescriptionEntry* pEnumDescription);
    // Owns its own texts; the values pass through the conversion once more.
    VXRPropertyInfoImpl(const VXRPropertyInfoImpl& other);
    // Copies texts and values (without converting them again) and the list pointer.
    VXRPropertyInfoImpl& operator=(const VXRPropertyInfoImpl& other);
    ~VXRPropertyInfoImpl() override;

private:
    // A description whose texts or values could not be allocated: no name, no values.
    void MarkOutOfMemory() noexcept;

    void Init(const wchar_t* name, const wchar_t* desc, VXR_VARIANT_TYPE type, uint32_t contentType,
              const VXRVariantStruct& defaultValue, const VXRVariantStruct& minValue, const VXRVariantStruct& maxValue,
              VXR_PROPERTY_ACCESS_TYPE accessType, const VXREnumDescriptionEntry* pEnumDescription);

    vxr_wstring m_name;
    vxr_wstring m_desc;
};

}  // namespace vxr
