// The exported variant functions: the only code that allocates, frees, acquires or
// releases what a variant holds.
#include "vxr/variant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "vxr/check.h"
#include "vxr/os.h"
#include "vxr/strings.h"

namespace vxr {

namespace {

// The variant functions trace without a scope; the trace takes the file's name.
const wchar_t* const kNoScope = nullptr;

// The tags from VXR_VARIANT_EMPTY through VXR_VARIANT_INTERFACE are taken as one contiguous range.
// Every store and VXRVariantClear refuse a tag outside it, so content of an unknown kind is never
// freed or released.
bool IsValidType(VXR_VARIANT_TYPE type) { return type >= VXR_VARIANT_EMPTY && type <= VXR_VARIANT_INTERFACE; }

// Texts left null (by code that wrote a variant by hand) read as empty.
const char* TextOf(const VXRVariantStruct* pVariant) {
    return pVariant->stringValue != nullptr ? pVariant->stringValue : "";
}
const wchar_t* WTextOf(const VXRVariantStruct* pVariant) {
    return pVariant->wstringValue != nullptr ? pVariant->wstringValue : L"";
}

// The stored byte of a bool, read without assuming it is 0 or 1.
unsigned char BoolByte(const VXRVariantStruct* pVariant) {
    unsigned char byte = 0;
    // Copying the byte avoids loading a bool whose value may be neither 0 nor 1. A stored 2 comes
    // back as 2, which callers test with != 0 and so read as true.
    std::memcpy(&byte, &pVariant->boolValue, 1);
    return byte;
}

char* CopyText(const char* pValue) {
    const size_t length = std::strlen(pValue);
    // The extra byte holds the terminator. A null result goes back to the caller, which reports it
    // as VXR_OUT_OF_MEMORY.
    char* pCopy = static_cast<char*>(vxr_alloc(length + 1));
    if (pCopy != nullptr) std::memcpy(pCopy, pValue, length + 1);
    return pCopy;
}

wchar_t* CopyWText(const wchar_t* pValue) {
    const size_t length = std::wcslen(pValue);
    // Guards the size computation: (length + 1) * sizeof(wchar_t) would wrap around, and the null
    // result is reported as out of memory.
    if (length >= SIZE_MAX / sizeof(wchar_t)) return nullptr;
    wchar_t* pCopy = static_cast<wchar_t*>(vxr_alloc((length + 1) * sizeof(wchar_t)));
    if (pCopy != nullptr) std::memcpy(pCopy, pValue, (length + 1) * sizeof(wchar_t));
    return pCopy;
}

// Frees or releases the content. The caller has checked the tag.
void ReleaseContent(VXRVariantStruct* pVariant) {
    switch (pVariant->type) {
        case VXR_VARIANT_STRING:
            // Content is allocated by vxr_alloc in CopyText and CopyWText, so it is freed with
            // vxr_free.
            vxr_free(pVariant->stringValue);
            pVariant->stringValue = nullptr;
            break;
        case VXR_VARIANT_WSTRING:
            vxr_free(pVariant->wstringValue);
            pVariant->wstringValue = nullptr;
            break;
        case VXR_VARIANT_INTERFACE:
            if (pVariant->interfaceValue != nullptr) {
                VXRInterface* pInterface = pVariant->interfaceValue;
                // The field is cleared before Release is called, so code reached from Release
                // never finds this variant still holding the interface.
                pVariant->interfaceValue = nullptr;
                pInterface->Release();
            }
            break;
        default:
            break;
    }
    // Every kind ends as EMPTY, so the variant stays consistent even if the caller writes nothing
    // afterwards.
    pVariant->type = VXR_VARIANT_EMPTY;
}

// The typed assignments without the argument checks. The new value is complete
// before the old content goes, so a variant may be assigned what it holds itself.
VXR_RESULT StoreText(VXRVariantStruct* pDest, const char* pValue) {
    if (!IsValidType(pDest->type)) return VXR_INVALID_ARG;
    char* pCopy = CopyText(pValue);
    // On failure pDest keeps its old type and content.
    if (pCopy == nullptr) return VXR_OUT_OF_MEMORY;
    ReleaseContent(pDest);
    pDest->type = VXR_VARIANT_STRING;
    pDest->stringValue = pCopy;
    return VXR_OK;
}

VXR_RESULT StoreWText(VXRVariantStruct* pDest, const wchar_t* pValue) {
    if (!IsValidType(pDest->type)) return VXR_INVALID_ARG;
    wchar_t* pCopy = CopyWText(pValue);
    if (pCopy == nullptr) return VXR_OUT_OF_MEMORY;
    ReleaseContent(pDest);
    pDest->type = VXR_VARIANT_WSTRING;
    pDest->wstringValue = pCopy;
    return VXR_OK;
}

VXR_RESULT StoreInterface(VXRVariantStruct* pDest, VXRInterface* pValue) {
    if (!IsValidType(pDest->type)) return VXR_INVALID_ARG;
    // Acquiring before releasing the old content matters when pValue is the interface already
    // held: releasing first could drop its last reference.
    if (pValue != nullptr) pValue->Acquire();
    ReleaseContent(pDest);
    pDest->type = VXR_VARIANT_INTERFACE;
    pDest->interfaceValue = pValue;
    return VXR_OK;
}

VXR_RESULT StoreBool(VXRVariantStruct* pDest, bool value) {
    if (!IsValidType(pDest->type)) return VXR_INVALID_ARG;
    ReleaseContent(pDest);
    pDest->type = VXR_VARIANT_BOOL;
    pDest->int64Value = 0;
    pDest->boolValue = value;
    return VXR_OK;
}

VXR_RESULT StoreInt64(VXRVariantStruct* pDest, int64_t value) {
    if (!IsValidType(pDest->type)) return VXR_INVALID_ARG;
    ReleaseContent(pDest);
    pDest->type = VXR_VARIANT_INT64;
    pDest->int64Value = value;
    return VXR_OK;
}

VXR_RESULT StoreDouble(VXRVariantStruct* pDest, double value) {
    if (!IsValidType(pDest->type)) return VXR_INVALID_ARG;
    ReleaseContent(pDest);
    pDest->type = VXR_VARIANT_DOUBLE;
    pDest->doubleValue = value;
    return VXR_OK;
}

// ---- scanning texts --------------------------------------------------------------
// A scan fails only when nothing was converted; a text that ends before any
// conversion (empty, or white space only) counts as 0.

bool ScanInt64(const char* pText, int64_t* pValue) {
    long long value = 0;
    int count;
    // Only a literal lowercase "0x" at the very start is read as hex. "0X1F" and " 0x10" go to the
    // decimal scan, which stops after the 0 and yields 0.
    if (pText[0] == '0' && pText[1] == 'x') {
        unsigned long long hex = 0;
        count = std::sscanf(pText, "0x%llx", &hex);
        // The hex digits are read unsigned and then cast, so "0xFFFFFFFFFFFFFFFF" becomes -1.
        value = static_cast<long long>(hex);
    } else {
        count = std::sscanf(pText, "%lld", &value);
    }
    // Count 0 means the first character after white space could not start a number, e.g. "abc".
    // Trailing text is ignored, so "12abc" yields 12.
    if (count == 0) return false;
    *pValue = count == EOF ? 0 : static_cast<int64_t>(value);
    return true;
}

bool ScanInt64(const wchar_t* pText, int64_t* pValue) {
    long long value = 0;
    int count;
    if (pText[0] == L'0' && pText[1] == L'x') {
        unsigned long long hex = 0;
        count = std::swscanf(pText, L"0x%llx", &hex);
        value = static_cast<long long>(hex);
    } else {
        count = std::swscanf(pText, L"%lld", &value);
    }
    if (count == 0) return false;
    *pValue = count == EOF ? 0 : static_cast<int64_t>(value);
    return true;
}

bool ScanDouble(const char* pText, double* pValue) {
    double value = 0.0;
    // "1e3" yields 1000, and text such as "inf" or "nan" is taken as the scanf family accepts it.
    const int count = std::sscanf(pText, "%lf", &value);
    if (count == 0) return false;
    *pValue = count == EOF ? 0.0 : value;
    return true;
}

bool ScanDouble(const wchar_t* pText, double* pValue) {
    double value = 0.0;
    const int count = std::swscanf(pText, L"%lf", &value);
    if (count == 0) return false;
    *pValue = count == EOF ? 0.0 : value;
    return true;
}

// "true", "True", "TRUE", "1" / "false", "False", "FALSE", "0"; any other text goes
// through the integer scan.
bool TextToBool(const char* pText, bool* pValue) {
    // The comparisons are exact, so "tRue" or " true" fall through to the integer scan, and "
    // true" then fails there.
    static const char* const kTrue[] = {"true", "True", "TRUE", "1"};
    static const char* const kFalse[] = {"false", "False", "FALSE", "0"};
    for (const char* word : kTrue) {
        if (std::strcmp(pText, word) == 0) {
            *pValue = true;
            return true;
        }
    }
    for (const char* word : kFalse) {
        if (std::strcmp(pText, word) == 0) {
            *pValue = false;
            return true;
        }
    }
    int64_t number = 0;
    if (!ScanInt64(pText, &number)) return false;
    *pValue = number != 0;
    return true;
}

bool TextToBool(const wchar_t* pText, bool* pValue) {
    static const wchar_t* const kTrue[] = {L"true", L"True", L"TRUE", L"1"};
    static const wchar_t* const kFalse[] = {L"false", L"False", L"FALSE", L"0"};
    for (const wchar_t* word : kTrue) {
        if (std::wcscmp(pText, word) == 0) {
            *pValue = true;
            return true;
        }
    }
    for (const wchar_t* word : kFalse) {
        if (std::wcscmp(pText, word) == 0) {
            *pValue = false;
            return true;
        }
    }
    int64_t number = 0;
    if (!ScanInt64(pText, &number)) return false;
    *pValue = number != 0;
    return true;
}

// Truncation toward zero. Values beyond the 64-bit range saturate; NaN has no
// integer value.
bool DoubleToInt64(double value, int64_t* pValue) {
    if (std::isnan(value)) return false;
    // 9223372036854775808.0 is 2^63, which a double holds exactly, while INT64_MAX rounds up to
    // it. Every double that would overflow the cast is therefore caught here, e.g. 1e19 gives
    // INT64_MAX, and infinities saturate too.
    if (value >= 9223372036854775808.0) {
        *pValue = INT64_MAX;
    } else if (value < -9223372036854775808.0) {
        *pValue = INT64_MIN;
    } else {
        *pValue = static_cast<int64_t>(value);
    }
    return true;
}

// ---- conversion by target type ------------------------------------------------------
// Each reads the source completely before it writes pDest, so in-place conversion is
// safe. VXR_INVALID_ARG leaves pDest untouched.

VXR_RESULT ToBool(VXRVariantStruct* pDest, const VXRVariantStruct* pSrc) {
    bool value = false;
    switch (pSrc->type) {
        case VXR_VARIANT_INT64:
            value = pSrc->int64Value != 0;
            break;
        case VXR_VARIANT_DOUBLE:
            // Written as !(x == 0.0) so that NaN counts as true while both 0.0 and -0.0 count as
            // false.
            value = !(pSrc->doubleValue == 0.0);
            break;
        case VXR_VARIANT_STRING:
            if (!TextToBool(TextOf(pSrc), &value)) return VXR_INVALID_ARG;
            break;
        case VXR_VARIANT_WSTRING:
            if (!TextToBool(WTextOf(pSrc), &value)) return VXR_INVALID_ARG;
            break;
        // EMPTY, INTERFACE and invalid tags have no truth value. A BOOL source never gets here
        // because VXRVariantChangeType copies same-type sources.
        default:
            return VXR_INVALID_ARG;
    }
    return StoreBool(pDest, value);
}

VXR_RESULT ToInt64(VXRVariantStruct* pDest, const VXRVariantStruct* pSrc) {
    int64_t value = 0;
    switch (pSrc->type) {
        case VXR_VARIANT_BOOL:
            value = BoolByte(pSrc) != 0 ? 1 : 0;
            break;
        case VXR_VARIANT_DOUBLE:
            if (!DoubleToInt64(pSrc->doubleValue, &value)) return VXR_INVALID_ARG;
            break;
        case VXR_VARIANT_STRING:
            if (!ScanInt64(TextOf(pSrc), &value)) return VXR_INVALID_ARG;
            break;
        case VXR_VARIANT_WSTRING:
            if (!ScanInt64(WTextOf(pSrc), &value)) return VXR_INVALID_ARG;
            break;
        default:
            return VXR_INVALID_ARG;
    }
    return StoreInt64(pDest, value);
}

VXR_RESULT ToDouble(VXRVariantStruct* pDest, const VXRVariantStruct* pSrc) {
    double value = 0.0;
    switch (pSrc->type) {
        case VXR_VARIANT_BOOL:
            value = BoolByte(pSrc) != 0 ? 1.0 : 0.0;
            break;
        case VXR_VARIANT_INT64:
            // Values beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
            value = static_cast<double>(pSrc->int64Value);
            break;
        case VXR_VARIANT_STRING:
            if (!ScanDouble(TextOf(pSrc), &value)) return VXR_INVALID_ARG;
            break;
        case VXR_VARIANT_WSTRING:
            if (!ScanDouble(WTextOf(pSrc), &value)) return VXR_INVALID_ARG;
            break;
        default:
            return VXR_INVALID_ARG;
    }
    return StoreDouble(pDest, value);
}

// Large enough for the fixed notation of any double ("%lf" of 1.8e308 is 317 characters).
const size_t kNumberTextLength = 400;

VXR_RESULT ToString(VXRVariantStruct* pDest, const VXRVariantStruct* pSrc) {
    char buffer[kNumberTextLength];
    switch (pSrc->type) {
        case VXR_VARIANT_BOOL:
            return StoreText(pDest, BoolByte(pSrc) != 0 ? "true" : "false");
        case VXR_VARIANT_INT64:
            std::snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(pSrc->int64Value));
            return StoreText(pDest, buffer);
        case VXR_VARIANT_DOUBLE:
            // "%lf" prints six fixed decimals, so 0.1 becomes "0.100000" and 1e-7 becomes
            // "0.000000".
            std::snprintf(buffer, sizeof(buffer), "%lf", pSrc->doubleValue);
            return StoreText(pDest, buffer);
        case VXR_VARIANT_WSTRING: {
            vxr_string text;
            try {
                // Only allocation failure inside the conversion is turned into VXR_OUT_OF_MEMORY
                // here.
                text = vxr_from_unicode_to_utf8(vxr_wstring(WTextOf(pSrc)));
            } catch (const std::bad_alloc&) {
                return VXR_OUT_OF_MEMORY;
            }
            return StoreText(pDest, text.c_str());
        }
        default:
            return VXR_INVALID_ARG;
    }
}

VXR_RESULT ToWString(VXRVariantStruct* pDest, const VXRVariantStruct* pSrc) {
    wchar_t buffer[kNumberTextLength];
    switch (pSrc->type) {
        case VXR_VARIANT_BOOL:
            return StoreWText(pDest, BoolByte(pSrc) != 0 ? L"true" : L"false");
        case VXR_VARIANT_INT64:
            // swprintf takes its limit in wide characters, not bytes, hence kNumberTextLength
            // rather than sizeof(buffer).
            std::swprintf(buffer, kNumberTextLength, L"%lld", static_cast<long long>(pSrc->int64Value));
            return StoreWText(pDest, buffer);
        case VXR_VARIANT_DOUBLE:
            std::swprintf(buffer, kNumberTextLength, L"%lf", pSrc->doubleValue);
            return StoreWText(pDest, buffer);
        case VXR_VARIANT_STRING: {
            vxr_wstring text;
            try {
                text = vxr_from_utf8_to_unicode(vxr_string(TextOf(pSrc)));
            } catch (const std::bad_alloc&) {
                return VXR_OUT_OF_MEMORY;
            }
            return StoreWText(pDest, text.c_str());
        }
        default:
            return VXR_INVALID_ARG;
    }
}

}  // namespace

// Only the tag is written and nothing held is freed, so this is for fresh storage. A variant that
// may hold content goes through VXRVariantClear.
VXR_RESULT VXRVariantInit(VXRVariantStruct* pVariant) {
    VXR_CHECK_POINTER(pVariant, kNoScope);
    pVariant->type = VXR_VARIANT_EMPTY;
    return VXR_OK;
}

VXR_RESULT VXRVariantClear(VXRVariantStruct* pVariant) try {
    VXR_CHECK_POINTER(pVariant, kNoScope);
    // A variant with an unknown tag is refused rather than guessed at, and it keeps whatever it
    // holds.
    if (!IsValidType(pVariant->type)) return VXR_INVALID_ARG;
    ReleaseContent(pVariant);
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kNoScope)

VXR_RESULT VXRVariantCopy(VXRVariantStruct* pDest, const VXRVariantStruct* pSrc) try {
    VXR_CHECK_POINTER(pDest, kNoScope);
    VXR_CHECK_POINTER(pSrc, kNoScope);
    // Copying a variant onto itself is a no-op, which saves duplicating its own text.
    if (pDest == pSrc) return VXR_OK;
    switch (pSrc->type) {
        case VXR_VARIANT_EMPTY:
            // An empty source empties the destination, freeing or releasing what it held.
            return VXRVariantClear(pDest);
        case VXR_VARIANT_BOOL:
            return StoreBool(pDest, BoolByte(pSrc) != 0);
        case VXR_VARIANT_INT64:
            return StoreInt64(pDest, pSrc->int64Value);
        case VXR_VARIANT_DOUBLE:
            return StoreDouble(pDest, pSrc->doubleValue);
        case VXR_VARIANT_STRING:
            return StoreText(pDest, TextOf(pSrc));
        case VXR_VARIANT_WSTRING:
            return StoreWText(pDest, WTextOf(pSrc));
        case VXR_VARIANT_INTERFACE:
            // Both variants then share the interface, with one more reference acquired for the
            // copy.
            return StoreInterface(pDest, pSrc->interfaceValue);
        default:
            return VXR_INVALID_ARG;
    }
}
VXR_CATCH_OUT_OF_MEMORY(kNoScope)

VXR_RESULT VXRVariantCompare(const VXRVariantStruct* pFirst, const VXRVariantStruct* pSecond, bool& equal) try {
    VXR_CHECK_POINTER(pFirst, kNoScope);
    VXR_CHECK_POINTER(pSecond, kNoScope);
    // The same variant is equal to itself; this returns before its tag is checked.
    if (pFirst == pSecond) {
        equal = true;
        return VXR_OK;
    }
    if (!IsValidType(pFirst->type) || !IsValidType(pSecond->type)) return VXR_INVALID_ARG;
    // Values are never compared across tags, so INT64 1 and DOUBLE 1.0 are unequal.
    if (pFirst->type != pSecond->type) {
        equal = false;
        return VXR_OK;
    }
    switch (pFirst->type) {
        case VXR_VARIANT_EMPTY:
            equal = true;
            break;
        case VXR_VARIANT_BOOL:
            equal = BoolByte(pFirst) == BoolByte(pSecond);
            break;
        case VXR_VARIANT_INT64:
            equal = pFirst->int64Value == pSecond->int64Value;
            break;
        case VXR_VARIANT_DOUBLE:
            // Plain double equality: 0.0 equals -0.0, and NaN is never equal, even to the same NaN
            // in another variant.
            equal = pFirst->doubleValue == pSecond->doubleValue;
            break;
        case VXR_VARIANT_STRING:
            // A null text reads as empty, so a STRING variant with a null pointer equals one
            // holding "".
            equal = std::strcmp(TextOf(pFirst), TextOf(pSecond)) == 0;
            break;
        case VXR_VARIANT_WSTRING:
            equal = std::wcscmp(WTextOf(pFirst), WTextOf(pSecond)) == 0;
            break;
        default:  // VXR_VARIANT_INTERFACE
            // Interfaces are equal only when both variants point to the same object.
            equal = pFirst->interfaceValue == pSecond->interfaceValue;
            break;
    }
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kNoScope)

VXR_RESULT VXRVariantChangeType(VXRVariantStruct* pDest, const VXRVariantStruct* pSrc, VXR_VARIANT_TYPE newType) try {
    VXR_CHECK_POINTER(pDest, kNoScope);
    // A null source means converting pDest in place.
    if (pSrc == nullptr) pSrc = pDest;
    if (newType == pSrc->type) {
        // For the same type, a separate source is copied and an in-place call changes nothing.
        return pSrc == pDest ? VXR_OK : VXRVariantCopy(pDest, pSrc);
    }
    switch (newType) {
        case VXR_VARIANT_EMPTY:
            return VXR_OK;
        case VXR_VARIANT_BOOL:
            return ToBool(pDest, pSrc);
        case VXR_VARIANT_INT64:
            return ToInt64(pDest, pSrc);
        case VXR_VARIANT_DOUBLE:
            return ToDouble(pDest, pSrc);
        case VXR_VARIANT_STRING:
            return ToString(pDest, pSrc);
        case VXR_VARIANT_WSTRING:
            return ToWString(pDest, pSrc);
        // No value converts to an interface.
        default:  // VXR_VARIANT_INTERFACE and invalid types
            return VXR_INVALID_ARG;
    }
}
VXR_CATCH_OUT_OF_MEMORY(kNoScope)

VXR_RESULT VXRVariantAssignBool(VXRVariantStruct* pDest, bool value) {
    VXR_CHECK_POINTER(pDest, kNoScope);
    return StoreBool(pDest, value);
}

VXR_RESULT VXRVariantAssignInt64(VXRVariantStruct* pDest, int64_t value) {
    VXR_CHECK_POINTER(pDest, kNoScope);
    return StoreInt64(pDest, value);
}

VXR_RESULT VXRVariantAssignDouble(VXRVariantStruct* pDest, double value) {
    VXR_CHECK_POINTER(pDest, kNoScope);
    return StoreDouble(pDest, value);
}

VXR_RESULT VXRVariantAssignString(VXRVariantStruct* pDest, const char* pValue) try {
    VXR_CHECK_POINTER(pDest, kNoScope);
    VXR_CHECK_POINTER(pValue, kNoScope);
    return StoreText(pDest, pValue);
}
VXR_CATCH_OUT_OF_MEMORY(kNoScope)

VXR_RESULT VXRVariantAssignWString(VXRVariantStruct* pDest, const wchar_t* pValue) try {
    VXR_CHECK_POINTER(pDest, kNoScope);
    VXR_CHECK_POINTER(pValue, kNoScope);
    return StoreWText(pDest, pValue);
}
VXR_CATCH_OUT_OF_MEMORY(kNoScope)

VXR_RESULT VXRVariantAssignInterface(VXRVariantStruct* pDest, VXRInterface* pValue) try {
    VXR_CHECK_POINTER(pDest, kNoScope);
    // Unlike the text assignments, a null interface is accepted and stored as an INTERFACE variant
    // holding null.
    return StoreInterface(pDest, pValue);
}
VXR_CATCH_OUT_OF_MEMORY(kNoScope)

char* VXRVariantDuplicateString(const char* pValue) {
    if (pValue == nullptr) return nullptr;
    const size_t length = std::strlen(pValue);
    // These copies come from std::malloc, unlike variant content from vxr_alloc, and pair with
    // VXRVariantFreeString.
    char* pCopy = static_cast<char*>(std::malloc(length + 1));
    if (pCopy != nullptr) std::memcpy(pCopy, pValue, length + 1);
    return pCopy;
}

wchar_t* VXRVariantDuplicateWString(const wchar_t* pValue) {
    if (pValue == nullptr) return nullptr;
    const size_t length = std::wcslen(pValue);
    wchar_t* pCopy = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (pCopy != nullptr) std::memcpy(pCopy, pValue, (length + 1) * sizeof(wchar_t));
    return pCopy;
}

// Releases strings from VXRVariantDuplicateString; std::free accepts null.
void VXRVariantFreeString(char* pValue) { std::free(pValue); }

void VXRVariantFreeWString(wchar_t* pValue) { std::free(pValue); }

}  // namespace vxr
