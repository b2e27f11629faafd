// Variants: the tagged value every property of the framework holds.
//
// VXRVariantStruct is the plain 16-byte structure that crosses interfaces (property
// values travel by value; the receiver copies what it keeps). Only the exported
// functions below allocate, free, acquire or release what a variant holds: texts are
// owned zero-terminated copies from vxr_alloc, an interface value holds one
// reference. A variant must be initialised with VXRVariantInit before any other
// function sees it. VXRVariant wraps the structure for code that wants a destructor.
#pragma once

#include <cstddef>

#include "vxr/interface.h"
#include "vxr/platform.h"
#include "vxr/result.h"

namespace vxr {

// 32-bit tag; any other value is invalid (and answered with VXR_INVALID_ARG).
enum VXR_VARIANT_TYPE : int32_t {
    VXR_VARIANT_EMPTY = 0,
    VXR_VARIANT_BOOL = 1,
    VXR_VARIANT_INT64 = 2,
    VXR_VARIANT_DOUBLE = 3,
    VXR_VARIANT_STRING = 4,   // narrow text
    VXR_VARIANT_WSTRING = 5,  // wide text
    VXR_VARIANT_INTERFACE = 6,
};

struct VXRVariantStruct {
    VXR_VARIANT_TYPE type;
    union {
        bool boolValue;
        int64_t int64Value;
        double doubleValue;
        char* stringValue;
        wchar_t* wstringValue;
        VXRInterface* interfaceValue;
    };
};
static_assert(sizeof(VXR_VARIANT_TYPE) == 4, "the variant tag is 32-bit");
static_assert(sizeof(VXRVariantStruct) == 16, "VXRVariantStruct is a 16-byte tagged value");
static_assert(offsetof(VXRVariantStruct, int64Value) == 8, "the value follows the tag at offset 8");

// ---- exported functions -------------------------------------------------------------
// Null pointers answer VXR_INVALID_POINTER (with an Error trace line), invalid tags
// VXR_INVALID_ARG; a text that cannot be copied answers VXR_OUT_OF_MEMORY and leaves
// the destination as it was. Every assignment builds the new value before it clears
// the old one, so a variant may be assigned its own text or interface.

// Sets the tag to empty; frees nothing.
VXR_CORE_API VXR_RESULT VXRVariantInit(VXRVariantStruct* pVariant);
// Frees the text or releases the interface, then sets the tag to empty.
VXR_CORE_API VXR_RESULT VXRVariantClear(VXRVariantStruct* pVariant);
// Deep copy (text copied, interface acquired); copying a variant onto itself does nothing.
VXR_CORE_API VXR_RESULT VXRVariantCopy(VXRVariantStruct* pDest, const VXRVariantStruct* pSrc);
// equal: same type and same value (texts exact, doubles as floating point,
// interfaces by pointer).
VXR_CORE_API VXR_RESULT VXRVariantCompare(const VXRVariantStruct* pFirst, const VXRVariantStruct* pSecond,
                                          bool& equal);
// Converts pSrc (pDest itself when pSrc is null) into pDest with the new type.
// Conversions that do not apply and texts that do not scan answer VXR_INVALID_ARG
// with pDest unchanged. Converting to VXR_VARIANT_EMPTY answers VXR_OK and leaves
// pDest as it was.
VXR_CORE_API VXR_RESULT VXRVariantChangeType(VXRVariantStruct* pDest, const VXRVariantStruct* pSrc,
                                             VXR_VARIANT_TYPE newType);

VXR_CORE_API VXR_RESULT VXRVariantAssignBool(VXRVariantStruct* pDest, bool value);
VXR_CORE_API VXR_RESULT VXRVariantAssignInt64(VXRVariantStruct* pDest, int64_t value);
VXR_CORE_API VXR_RESULT VXRVariantAssignDouble(VXRVariantStruct* pDest, double value);
VXR_CORE_API VXR_RESULT VXRVariantAssignString(VXRVariantStruct* pDest, const char* pValue);
VXR_CORE_API VXR_RESULT VXRVariantAssignWString(VXRVariantStruct* pDest, const wchar_t* pValue);
// Stores the pointer and acquires it when not null.
VXR_CORE_API VXR_RESULT VXRVariantAssignInterface(VXRVariantStruct* pDest, VXRInterface* pValue);

// Copies on the C heap (malloc), independent of any variant; null for null or when
// no memory is left. Give them back with the matching free function only.
VXR_CORE_API char* VXRVariantDuplicateString(const char* pValue);
VXR_CORE_API wchar_t* VXRVariantDuplicateWString(const wchar_t* pValue);
VXR_CORE_API void VXRVariantFreeString(char* pValue);
VXR_CORE_API void VXRVariantFreeWString(wchar_t* pValue);

// ---- inline readers (no conversion) ---------------------------------------------------

inline VXR_VARIANT_TYPE VXRVariantGetType(const VXRVariantStruct* pVariant) { return pVariant->type; }
inline bool VXRVariantGetBool(const VXRVariantStruct* pVariant) { return pVariant->boolValue; }
inline int64_t VXRVariantGetInt64(const VXRVariantStruct* pVariant) { return pVariant->int64Value; }
inline double VXRVariantGetDouble(const VXRVariantStruct* pVariant) { return pVariant->doubleValue; }
inline const char* VXRVariantGetString(const VXRVariantStruct* pVariant) { return pVariant->stringValue; }
inline const wchar_t* VXRVariantGetWString(const VXRVariantStruct* pVariant) { return pVariant->wstringValue; }
inline VXRInterface* VXRVariantGetInterface(const VXRVariantStruct* pVariant) { return pVariant->interfaceValue; }

// ---- the wrapper class ----------------------------------------------------------------

// Exactly one VXRVariantStruct: a VXRVariant can be passed wherever a
// VXRVariantStruct is expected. Every change of content goes through the exported
// functions; conversions work on a temporary copy and never change the variant.
class VXRVariant : public VXRVariantStruct {
public:
    // A heap copy of a wide text (VXRVariantDuplicateWString), freed on destruction.
    class WideString {
    public:
        WideString() : m_pText(nullptr) {}
        explicit WideString(const wchar_t* pText) : m_pText(VXRVariantDuplicateWString(pText)) {}
        WideString(const WideString& other) : m_pText(VXRVariantDuplicateWString(other.m_pText)) {}
        ~WideString() { Free(); }
        WideString& operator=(const WideString& other) {
            if (this != &other) {
                wchar_t* pCopy = VXRVariantDuplicateWString(other.m_pText);
                Free();
                m_pText = pCopy;
            }
            return *this;
        }
        // Takes the other's text; the other becomes null.
        void Attach(WideString& other) {
            if (this != &other) {
                Free();
                m_pText = other.m_pText;
                other.m_pText = nullptr;
            }
        }
        void Free() {
            if (m_pText != nullptr) {
                VXRVariantFreeWString(m_pText);
                m_pText = nullptr;
            }
        }
        const wchar_t* c_str() const { return m_pText; }
        operator const wchar_t*() const { return m_pText; }
        bool IsNull() const { return m_pText == nullptr; }

    private:
        wchar_t* m_pText;
    };

    VXRVariant() { VXRVariantInit(this); }
    VXRVariant(const VXRVariant& other) : VXRVariantStruct() {
        VXRVariantInit(this);
        VXRVariantCopy(this, &other);
    }
    VXRVariant(const VXRVariantStruct& other) : VXRVariantStruct() {
        VXRVariantInit(this);
        VXRVariantCopy(this, &other);
    }
    VXRVariant(bool value) {
        VXRVariantInit(this);
        VXRVariantAssignBool(this, value);
    }
    VXRVariant(int value) {
        VXRVariantInit(this);
        VXRVariantAssignInt64(this, value);
    }
    VXRVariant(unsigned int value) {
        VXRVariantInit(this);
        VXRVariantAssignInt64(this, static_cast<int64_t>(value));
    }
    VXRVariant(long value) {
        VXRVariantInit(this);
        VXRVariantAssignInt64(this, static_cast<int64_t>(value));
    }
    VXRVariant(long long value) {
        VXRVariantInit(this);
        VXRVariantAssignInt64(this, static_cast<int64_t>(value));
    }
    VXRVariant(double value) {
        VXRVariantInit(this);
        VXRVariantAssignDouble(this, value);
    }
    VXRVariant(const char* pValue) {
        VXRVariantInit(this);
        VXRVariantAssignString(this, pValue);
    }
    VXRVariant(const wchar_t* pValue) {
        VXRVariantInit(this);
        VXRVariantAssignWString(this, pValue);
    }
    // A null pointer gives an interface variant holding null.
    VXRVariant(VXRInterface* pValue) {
        VXRVariantInit(this);
        VXRVariantAssignInterface(this, pValue);
    }
    template <class T>
    VXRVariant(const VXRInterfacePtr_T<T>& pValue) {
        VXRVariantInit(this);
        VXRVariantAssignInterface(this, static_cast<VXRInterface*>(pValue.GetPtr()));
    }
    ~VXRVariant() { VXRVariantClear(this); }

    VXRVariant& operator=(const VXRVariant& other) {
        VXRVariantCopy(this, &other);
        return *this;
    }
    VXRVariant& operator=(const VXRVariantStruct& other) {
        VXRVariantCopy(this, &other);
        return *this;
    }

    // VXRVariantChangeType(this, pSource, newType); a null source converts in place.
    VXR_RESULT ChangeType(VXR_VARIANT_TYPE newType, const VXRVariantStruct* pSource = nullptr) {
        return VXRVariantChangeType(this, pSource, newType);
    }
    VXR_RESULT Clear() { return VXRVariantClear(this); }

    VXR_VARIANT_TYPE GetType() const { return type; }
    bool Empty() const { return type == VXR_VARIANT_EMPTY; }

    // Typed reads: the value itself when the variant has the type, else a converted
    // temporary; a value that does not convert gives 0, 0.0, false or a null text.
    int64_t ToInt64() const {
        if (type == VXR_VARIANT_INT64) return int64Value;
        VXRVariant converted;
        if (VXRVariantChangeType(&converted, this, VXR_VARIANT_INT64) == VXR_OK &&
            converted.type == VXR_VARIANT_INT64) {
            return converted.int64Value;
        }
        return 0;
    }
    double ToDouble() const {
        if (type == VXR_VARIANT_DOUBLE) return doubleValue;
        VXRVariant converted;
        if (VXRVariantChangeType(&converted, this, VXR_VARIANT_DOUBLE) == VXR_OK &&
            converted.type == VXR_VARIANT_DOUBLE) {
            return converted.doubleValue;
        }
        return 0.0;
    }
    // False for an empty variant without trying a conversion.
    bool ToBool() const {
        if (type == VXR_VARIANT_EMPTY) return false;
        if (type == VXR_VARIANT_BOOL) return boolValue;
        VXRVariant converted;
        if (VXRVariantChangeType(&converted, this, VXR_VARIANT_BOOL) == VXR_OK &&
            converted.type == VXR_VARIANT_BOOL) {
            return converted.boolValue;
        }
        return false;
    }
    // A holder of the value as a wide text, the holder's own copy.
    WideString ToWString() const {
        if (type == VXR_VARIANT_WSTRING) return WideString(wstringValue);
        VXRVariant converted;
        if (VXRVariantChangeType(&converted, this, VXR_VARIANT_WSTRING) == VXR_OK &&
            converted.type == VXR_VARIANT_WSTRING) {
            return WideString(converted.wstringValue);
        }
        return WideString();
    }
    // The interface held (not acquired), or null.
    VXRInterface* ToInterface() const { return type == VXR_VARIANT_INTERFACE ? interfaceValue : nullptr; }

    // The 64-bit conversion's low 32 bits.
    operator int() const { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(ToInt64()))); }
    operator int64_t() const { return ToInt64(); }
    operator double() const { return ToDouble(); }
    operator bool() const { return ToBool(); }
};
static_assert(sizeof(VXRVariant) == sizeof(VXRVariantStruct), "VXRVariant adds no data");

}  // namespace vxr
