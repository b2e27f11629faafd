// Variants: conversion and comparison tables, ownership (texts copied, interfaces
// counted), self-assignment, invalid tags, null arguments and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <ostream>
#include <string>

#include "support/allocfailure.h"
#include "support/counted.h"
#include "support/tracecapture.h"
#include "vxr/variant.h"

using namespace vxr;
using vxr::test::CountedObject;
using vxr::test::ScopedAllocationFailure;
using vxr::test::TraceCapture;

namespace {

// A value description for the tables; built into a fresh variant on demand.
struct Value {
    // The tag that tells Build which one of the fields below to use; VXR_VARIANT_EMPTY, or any tag
    // Build does not list, clears the variant instead.
    VXR_VARIANT_TYPE type;
    bool b;
    int64_t i;
    double d;
    const char* s;
    const wchar_t* w;
    // Borrowed pointer: Value itself takes no reference; only a variant built from it does.
    VXRInterface* p;
};

// Each helper sets the tag and one field and zeroes the rest; text pointers are borrowed literals,
// and the variant copies them when Build assigns them.
Value Empty() { return Value{VXR_VARIANT_EMPTY, false, 0, 0.0, nullptr, nullptr, nullptr}; }
Value Bool(bool b) { return Value{VXR_VARIANT_BOOL, b, 0, 0.0, nullptr, nullptr, nullptr}; }
Value Int(int64_t i) { return Value{VXR_VARIANT_INT64, false, i, 0.0, nullptr, nullptr, nullptr}; }
Value Dbl(double d) { return Value{VXR_VARIANT_DOUBLE, false, 0, d, nullptr, nullptr, nullptr}; }
Value Str(const char* s) { return Value{VXR_VARIANT_STRING, false, 0, 0.0, s, nullptr, nullptr}; }
Value WStr(const wchar_t* w) { return Value{VXR_VARIANT_WSTRING, false, 0, 0.0, nullptr, w, nullptr}; }
Value Iface(VXRInterface* p) { return Value{VXR_VARIANT_INTERFACE, false, 0, 0.0, nullptr, nullptr, p}; }

// Goes through the exported assign functions, so every table row also exercises them. A failed
// ASSERT here returns only from Build, and the calling test goes on.
void Build(const Value& value, VXRVariantStruct* pVariant) {
    switch (value.type) {
        case VXR_VARIANT_BOOL:
            ASSERT_EQ(VXR_OK, VXRVariantAssignBool(pVariant, value.b));
            break;
        case VXR_VARIANT_INT64:
            ASSERT_EQ(VXR_OK, VXRVariantAssignInt64(pVariant, value.i));
            break;
        case VXR_VARIANT_DOUBLE:
            ASSERT_EQ(VXR_OK, VXRVariantAssignDouble(pVariant, value.d));
            break;
        case VXR_VARIANT_STRING:
            ASSERT_EQ(VXR_OK, VXRVariantAssignString(pVariant, value.s));
            break;
        case VXR_VARIANT_WSTRING:
            ASSERT_EQ(VXR_OK, VXRVariantAssignWString(pVariant, value.w));
            break;
        case VXR_VARIANT_INTERFACE:
            ASSERT_EQ(VXR_OK, VXRVariantAssignInterface(pVariant, value.p));
            break;
        default:
            ASSERT_EQ(VXR_OK, VXRVariantClear(pVariant));
            break;
    }
}

// Used only in failure messages: narrow text is shown in full, wide text by its length, and any
// tag not listed as its number.
std::string Describe(const VXRVariantStruct& v) {
    switch (v.type) {
        case VXR_VARIANT_EMPTY:
            return "empty";
        case VXR_VARIANT_BOOL:
            return v.boolValue ? "bool true" : "bool false";
        case VXR_VARIANT_INT64:
            return "int " + std::to_string(v.int64Value);
        case VXR_VARIANT_DOUBLE:
            return "double " + std::to_string(v.doubleValue);
        case VXR_VARIANT_STRING:
            return std::string("string \"") + v.stringValue + "\"";
        case VXR_VARIANT_WSTRING:
            return "wstring (" + std::to_string(std::wcslen(v.wstringValue)) + " chars)";
        default:
            return "type " + std::to_string(static_cast<int>(v.type));
    }
}

// A test name from a case label: letters and digits, the rest as '_'.
std::string CaseName(const char* label) {
    // Maps each character outside a-z, A-Z and 0-9 to '_', since gtest parameter names allow only
    // letters, digits and '_'. For example, 'int -3 to bool' becomes 'int__3_to_bool'.
    std::string name;
    for (const char* p = label; *p != 0; ++p) {
        const char c = *p;
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += alnum ? c : '_';
    }
    return name;
}

// The fixture's object, held by interface values of the tables.
CountedObject* SharedObject() {
    // Created and acquired once, on first use, which may be during static initialisation of the
    // tables. Nothing in this file releases that first reference, so the count stays above zero
    // however many variants take and drop it.
    static CountedObject* s_object = [] {
        CountedObject* object = new CountedObject();
        object->Acquire();
        return object;
    }();
    return s_object;
}

// One conversion: the source value, the target tag, the result code expected, and the value the
// destination must then hold.
struct ChangeTypeCase {
    const char* label;
    Value source;
    VXR_VARIANT_TYPE target;
    VXR_RESULT result;
    Value expected;  // ignored when result is not VXR_OK
};

// Lets gtest print a failing row by its label instead of its raw bytes.
void PrintTo(const ChangeTypeCase& c, std::ostream* os) { *os << c.label; }

class VariantChangeTypeTable : public ::testing::TestWithParam<ChangeTypeCase> {};

// Each case converts a fresh source into a fresh destination and in place; failures
// leave the destination as it was.
TEST_P(VariantChangeTypeTable, ConvertsIntoDestinationAndInPlace) {
    const ChangeTypeCase& c = GetParam();
    SCOPED_TRACE(c.label);
    VXRVariant source;
    Build(c.source, &source);
    VXRVariant dest;
    // 777 is the marker a failed conversion must leave in the destination; the comparison below
    // checks for it.
    ASSERT_EQ(VXR_OK, VXRVariantAssignInt64(&dest, 777));  // a sentinel that failures keep

    // Converts from a separate source into the prepared destination.
    ASSERT_EQ(c.result, VXRVariantChangeType(&dest, &source, c.target));
    VXRVariant expected;
    if (c.result == VXR_OK) {
        Build(c.expected, &expected);
    } else {
        ASSERT_EQ(VXR_OK, VXRVariantAssignInt64(&expected, 777));
    }
    bool equal = false;
    // Compare writes its answer into the flag passed by reference.
    ASSERT_EQ(VXR_OK, VXRVariantCompare(&dest, &expected, equal));
    EXPECT_TRUE(equal) << "got " << Describe(dest) << ", expected " << Describe(expected);

    // In place (null source): the source is read completely before it is replaced.
    VXRVariant inPlace;
    Build(c.source, &inPlace);
    // A null source makes the destination its own source, converted in place.
    ASSERT_EQ(c.result, VXRVariantChangeType(&inPlace, nullptr, c.target));
    VXRVariant expectedInPlace;
    // In place, a target of EMPTY leaves the source value unchanged, just as the separate
    // destination kept 777. A failed conversion leaves it unchanged too. For example, Int(5) to
    // EMPTY stays Int(5).
    Build(c.result == VXR_OK && c.target != VXR_VARIANT_EMPTY ? c.expected : c.source, &expectedInPlace);
    // Only the failed 'double NaN to int' row leaves a NaN here, and Compare would call two NaN
    // variants unequal, so the type and NaN-ness are checked directly.
    if (inPlace.type == VXR_VARIANT_DOUBLE && std::isnan(inPlace.doubleValue)) {
        EXPECT_EQ(VXR_VARIANT_DOUBLE, expectedInPlace.type);
        EXPECT_TRUE(std::isnan(expectedInPlace.doubleValue));  // NaN is unequal to itself
    } else {
        ASSERT_EQ(VXR_OK, VXRVariantCompare(&inPlace, &expectedInPlace, equal));
        EXPECT_TRUE(equal) << "in place got " << Describe(inPlace);
    }
}

// In the tables NaN converts to bool true, fails to convert to int, and compares unequal to
// another NaN.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Text to int skips leading blanks and stops at the first non-digit ('12abc' gives 12). It reads
// '0x' as hex but not '0X' ('0X1F' gives 0), and '0xffffffffffffffff' wraps to -1. Doubles
// truncate toward zero and saturate at the int64 limits. Text to bool takes true or false in
// lower, capitalised or upper case, or any number. Empty text gives 0 or false, but an empty
// variant fails. Numbers print with six decimals, and wide and narrow text convert through UTF-8.
const ChangeTypeCase kChangeTypeCases[] = {
    // to bool
    {"int 0 to bool", Int(0), VXR_VARIANT_BOOL, VXR_OK, Bool(false)},
    {"int -3 to bool", Int(-3), VXR_VARIANT_BOOL, VXR_OK, Bool(true)},
    {"double 0 to bool", Dbl(0.0), VXR_VARIANT_BOOL, VXR_OK, Bool(false)},
    {"double -0 to bool", Dbl(-0.0), VXR_VARIANT_BOOL, VXR_OK, Bool(false)},
    {"double 0.1 to bool", Dbl(0.1), VXR_VARIANT_BOOL, VXR_OK, Bool(true)},
    {"double NaN to bool", Dbl(kNaN), VXR_VARIANT_BOOL, VXR_OK, Bool(true)},
    {"text true to bool", Str("true"), VXR_VARIANT_BOOL, VXR_OK, Bool(true)},
    {"text True to bool", Str("True"), VXR_VARIANT_BOOL, VXR_OK, Bool(true)},
    {"text TRUE to bool", Str("TRUE"), VXR_VARIANT_BOOL, VXR_OK, Bool(true)},
    {"text 1 to bool", Str("1"), VXR_VARIANT_BOOL, VXR_OK, Bool(true)},
    {"text false to bool", Str("false"), VXR_VARIANT_BOOL, VXR_OK, Bool(false)},
    {"text False to bool", Str("False"), VXR_VARIANT_BOOL, VXR_OK, Bool(false)},
    {"text FALSE to bool", Str("FALSE"), VXR_VARIANT_BOOL, VXR_OK, Bool(false)},
    {"text 0 to bool", Str("0"), VXR_VARIANT_BOOL, VXR_OK, Bool(false)},
    {"text 2 to bool", Str("2"), VXR_VARIANT_BOOL, VXR_OK, Bool(true)},
    {"empty text to bool", Str(""), VXR_VARIANT_BOOL, VXR_OK, Bool(false)},
    {"text yes to bool", Str("yes"), VXR_VARIANT_BOOL, VXR_INVALID_ARG, Empty()},
    {"text tRUE to bool", Str("tRUE"), VXR_VARIANT_BOOL, VXR_INVALID_ARG, Empty()},
    {"wide True to bool", WStr(L"True"), VXR_VARIANT_BOOL, VXR_OK, Bool(true)},
    {"wide FALSE to bool", WStr(L"FALSE"), VXR_VARIANT_BOOL, VXR_OK, Bool(false)},
    {"wide 0x10 to bool", WStr(L"0x10"), VXR_VARIANT_BOOL, VXR_OK, Bool(true)},
    {"wide no to bool", WStr(L"no"), VXR_VARIANT_BOOL, VXR_INVALID_ARG, Empty()},
    {"empty to bool", Empty(), VXR_VARIANT_BOOL, VXR_INVALID_ARG, Empty()},
    {"interface to bool", Iface(SharedObject()), VXR_VARIANT_BOOL, VXR_INVALID_ARG, Empty()},
    // to int64
    {"bool true to int", Bool(true), VXR_VARIANT_INT64, VXR_OK, Int(1)},
    {"bool false to int", Bool(false), VXR_VARIANT_INT64, VXR_OK, Int(0)},
    {"double 2.9 to int", Dbl(2.9), VXR_VARIANT_INT64, VXR_OK, Int(2)},
    {"double -2.9 to int", Dbl(-2.9), VXR_VARIANT_INT64, VXR_OK, Int(-2)},
    {"double 1e30 saturates", Dbl(1e30), VXR_VARIANT_INT64, VXR_OK, Int(INT64_MAX)},
    {"double -1e30 saturates", Dbl(-1e30), VXR_VARIANT_INT64, VXR_OK, Int(INT64_MIN)},
    {"double NaN to int", Dbl(kNaN), VXR_VARIANT_INT64, VXR_INVALID_ARG, Empty()},
    {"text 0x1F to int", Str("0x1F"), VXR_VARIANT_INT64, VXR_OK, Int(31)},
    {"text 0X1F to int", Str("0X1F"), VXR_VARIANT_INT64, VXR_OK, Int(0)},
    {"text 12abc to int", Str("12abc"), VXR_VARIANT_INT64, VXR_OK, Int(12)},
    {"text abc to int", Str("abc"), VXR_VARIANT_INT64, VXR_INVALID_ARG, Empty()},
    {"empty text to int", Str(""), VXR_VARIANT_INT64, VXR_OK, Int(0)},
    {"blank text to int", Str("   "), VXR_VARIANT_INT64, VXR_OK, Int(0)},
    {"text  -42 to int", Str("  -42"), VXR_VARIANT_INT64, VXR_OK, Int(-42)},
    {"text 64-bit to int", Str("9223372036854775807"), VXR_VARIANT_INT64, VXR_OK, Int(INT64_MAX)},
    {"text 0xffffffffffffffff to int", Str("0xffffffffffffffff"), VXR_VARIANT_INT64, VXR_OK, Int(-1)},
    {"text 0xZZ to int", Str("0xZZ"), VXR_VARIANT_INT64, VXR_INVALID_ARG, Empty()},
    {"wide 0x1F to int", WStr(L"0x1F"), VXR_VARIANT_INT64, VXR_OK, Int(31)},
    {"wide -7 to int", WStr(L"-7"), VXR_VARIANT_INT64, VXR_OK, Int(-7)},
    {"wide abc to int", WStr(L"abc"), VXR_VARIANT_INT64, VXR_INVALID_ARG, Empty()},
    {"empty wide to int", WStr(L""), VXR_VARIANT_INT64, VXR_OK, Int(0)},
    {"empty to int", Empty(), VXR_VARIANT_INT64, VXR_INVALID_ARG, Empty()},
    {"interface to int", Iface(SharedObject()), VXR_VARIANT_INT64, VXR_INVALID_ARG, Empty()},
    // to double
    {"bool true to double", Bool(true), VXR_VARIANT_DOUBLE, VXR_OK, Dbl(1.0)},
    {"int -3 to double", Int(-3), VXR_VARIANT_DOUBLE, VXR_OK, Dbl(-3.0)},
    {"text 2.5 to double", Str("2.5"), VXR_VARIANT_DOUBLE, VXR_OK, Dbl(2.5)},
    {"text 1e3x to double", Str("1e3x"), VXR_VARIANT_DOUBLE, VXR_OK, Dbl(1000.0)},
    {"empty text to double", Str(""), VXR_VARIANT_DOUBLE, VXR_OK, Dbl(0.0)},
    {"text x to double", Str("x"), VXR_VARIANT_DOUBLE, VXR_INVALID_ARG, Empty()},
    {"wide -1.25 to double", WStr(L"-1.25"), VXR_VARIANT_DOUBLE, VXR_OK, Dbl(-1.25)},
    {"wide x to double", WStr(L"x"), VXR_VARIANT_DOUBLE, VXR_INVALID_ARG, Empty()},
    {"interface to double", Iface(SharedObject()), VXR_VARIANT_DOUBLE, VXR_INVALID_ARG, Empty()},
    // to narrow text
    {"bool true to text", Bool(true), VXR_VARIANT_STRING, VXR_OK, Str("true")},
    {"bool false to text", Bool(false), VXR_VARIANT_STRING, VXR_OK, Str("false")},
    {"int min to text", Int(INT64_MIN), VXR_VARIANT_STRING, VXR_OK, Str("-9223372036854775808")},
    {"double 1.5 to text", Dbl(1.5), VXR_VARIANT_STRING, VXR_OK, Str("1.500000")},
    {"double 1e300 to text", Dbl(1e300), VXR_VARIANT_STRING, VXR_OK,
     Str("1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864"
         "0437044438328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689"
         "53234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160."
         "000000")},
    {"wide to text is UTF-8", WStr(L"h\u00e9\u20ac"), VXR_VARIANT_STRING, VXR_OK, Str("h\xc3\xa9\xe2\x82\xac")},
    {"empty to text", Empty(), VXR_VARIANT_STRING, VXR_INVALID_ARG, Empty()},
    {"interface to text", Iface(SharedObject()), VXR_VARIANT_STRING, VXR_INVALID_ARG, Empty()},
    // to wide text
    {"bool false to wide", Bool(false), VXR_VARIANT_WSTRING, VXR_OK, WStr(L"false")},
    {"int 123 to wide", Int(123), VXR_VARIANT_WSTRING, VXR_OK, WStr(L"123")},
    {"double -0.5 to wide", Dbl(-0.5), VXR_VARIANT_WSTRING, VXR_OK, WStr(L"-0.500000")},
    {"UTF-8 text to wide", Str("h\xc3\xa9"), VXR_VARIANT_WSTRING, VXR_OK, WStr(L"h\u00e9")},
    {"interface to wide", Iface(SharedObject()), VXR_VARIANT_WSTRING, VXR_INVALID_ARG, Empty()},
    // to interface, to empty, to an invalid type, to the same type
    {"int to interface", Int(1), VXR_VARIANT_INTERFACE, VXR_INVALID_ARG, Empty()},
    {"text to interface", Str("x"), VXR_VARIANT_INTERFACE, VXR_INVALID_ARG, Empty()},
    {"int to empty keeps the destination", Int(5), VXR_VARIANT_EMPTY, VXR_OK, Int(777)},
    {"int to type 7", Int(5), static_cast<VXR_VARIANT_TYPE>(7), VXR_INVALID_ARG, Empty()},
    {"int to type -1", Int(5), static_cast<VXR_VARIANT_TYPE>(-1), VXR_INVALID_ARG, Empty()},
    {"text to text copies", Str("abc"), VXR_VARIANT_STRING, VXR_OK, Str("abc")},
    {"interface to interface copies", Iface(SharedObject()), VXR_VARIANT_INTERFACE, VXR_OK, Iface(SharedObject())},
};

// Test names come from the row labels through CaseName, so two labels that map to the same name
// would collide.
INSTANTIATE_TEST_SUITE_P(AllTypes, VariantChangeTypeTable, ::testing::ValuesIn(kChangeTypeCases),
                         [](const ::testing::TestParamInfo<ChangeTypeCase>& info) {
                             return CaseName(info.param.label);
                         });

// Two values and whether Compare must call them equal, checked in both orders.
struct CompareCase {
    const char* label;
    Value first;
    Value second;
    bool equal;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.label; }

class VariantCompareTable : public ::testing::TestWithParam<CompareCase> {};

// The flag is preset to the wrong answer before each call, so a row passes only if Compare writes
// the flag both ways round.
TEST_P(VariantCompareTable, TellsSameTypeAndValue) {
    const CompareCase& c = GetParam();
    SCOPED_TRACE(c.label);
    VXRVariant first;
    VXRVariant second;
    Build(c.first, &first);
    Build(c.second, &second);
    bool equal = !c.equal;
    ASSERT_EQ(VXR_OK, VXRVariantCompare(&first, &second, equal));
    EXPECT_EQ(c.equal, equal);
    equal = !c.equal;
    ASSERT_EQ(VXR_OK, VXRVariantCompare(&second, &first, equal));
    EXPECT_EQ(c.equal, equal);
}

// A second object, kept alive the same way as SharedObject, so that two interface values of the
// same type can still differ by pointer.
CountedObject* OtherObject() {
    static CountedObject* s_object = [] {
        CountedObject* object = new CountedObject();
        object->Acquire();
        return object;
    }();
    return s_object;
}

// Equal needs the same tag and the same value. Int 1 and double 1.0 differ, as do narrow and wide
// text with the same characters. Text comparison is exact and case-sensitive, 0.0 equals -0.0, NaN
// never equals NaN, and interfaces compare by pointer, with two nulls equal.
const CompareCase kCompareCases[] = {
    {"empty and empty", Empty(), Empty(), true},
    {"empty and int 0", Empty(), Int(0), false},
    {"bool true and true", Bool(true), Bool(true), true},
    {"bool true and false", Bool(true), Bool(false), false},
    {"bool true and int 1", Bool(true), Int(1), false},
    {"int 5 and 5", Int(5), Int(5), true},
    {"int 5 and 6", Int(5), Int(6), false},
    {"int 1 and double 1.0", Int(1), Dbl(1.0), false},
    {"double 0.0 and -0.0", Dbl(0.0), Dbl(-0.0), true},
    {"double NaN and NaN", Dbl(kNaN), Dbl(kNaN), false},
    {"double 1.5 and 1.5", Dbl(1.5), Dbl(1.5), true},
    {"text same content", Str("abc"), Str("abc"), true},
    {"text differs in case", Str("abc"), Str("ABC"), false},
    {"text prefix", Str("ab"), Str("abc"), false},
    {"text and wide text", Str("abc"), WStr(L"abc"), false},
    {"wide same content", WStr(L"\u00e9t\u00e9"), WStr(L"\u00e9t\u00e9"), true},
    {"wide differs in case", WStr(L"Abc"), WStr(L"abc"), false},
    {"interface same pointer", Iface(SharedObject()), Iface(SharedObject()), true},
    {"interface other pointer", Iface(SharedObject()), Iface(OtherObject()), false},
    {"interface null and null", Iface(nullptr), Iface(nullptr), true},
    {"interface and int", Iface(nullptr), Int(0), false},
};

INSTANTIATE_TEST_SUITE_P(AllTypes, VariantCompareTable, ::testing::ValuesIn(kCompareCases),
                         [](const ::testing::TestParamInfo<CompareCase>& info) { return CaseName(info.param.label); });

TEST(VariantCompare, SamePointerIsEqualAndInvalidTagsAreRefused) {
    VXRVariant value(2.0);
    // The field is written directly to put a NaN into a double variant.
    value.doubleValue = kNaN;
    bool equal = false;
    // The same variant passed twice is reported equal, even though two different NaN variants
    // compare unequal.
    ASSERT_EQ(VXR_OK, VXRVariantCompare(&value, &value, equal));
    EXPECT_TRUE(equal);  // the same variant twice, even a NaN

    VXRVariantStruct invalid;
    // Tag 9 is outside every variant type; Compare refuses it with VXR_INVALID_ARG.
    invalid.type = static_cast<VXR_VARIANT_TYPE>(9);
    invalid.int64Value = 0;
    equal = true;
    EXPECT_EQ(VXR_INVALID_ARG, VXRVariantCompare(&value, &invalid, equal));
    EXPECT_TRUE(equal);  // flag unwritten
}

TEST(VariantOwnership, CopiesOfTextsAreIndependent) {
    VXRVariantStruct source;
    VXRVariantInit(&source);
    ASSERT_EQ(VXR_OK, VXRVariantAssignString(&source, "hello"));
    VXRVariantStruct copy;
    VXRVariantInit(&copy);
    // VXRVariantCopy gives the copy its own buffer, so writing into the source or clearing it
    // leaves the copy's 'hello'.
    ASSERT_EQ(VXR_OK, VXRVariantCopy(&copy, &source));
    EXPECT_NE(source.stringValue, copy.stringValue);
    // Changes only the source's buffer, which the copy must not see.
    source.stringValue[0] = 'J';
    ASSERT_EQ(VXR_OK, VXRVariantClear(&source));
    EXPECT_STREQ("hello", copy.stringValue);
    EXPECT_EQ(VXR_VARIANT_EMPTY, source.type);

    const char text[] = "caller's text";
    // Assigning a caller's array stores a copy of the characters, not the array's address.
    ASSERT_EQ(VXR_OK, VXRVariantAssignString(&copy, text));
    EXPECT_NE(text, copy.stringValue);
    // A wide text assigned over narrow text replaces it in the same variant.
    ASSERT_EQ(VXR_OK, VXRVariantAssignWString(&copy, L"wide"));
    EXPECT_STREQ(L"wide", copy.wstringValue);
    VXRVariantClear(&copy);
}

// Counting: the test's own Acquire makes 1, each variant holding the object adds 1, and replacing
// a held value or leaving scope takes 1 off.
TEST(VariantOwnership, InterfaceReferencesAreCounted) {
    bool destroyed = false;
    CountedObject* object = new CountedObject(&destroyed);
    object->Acquire();
    {
        // Constructing a variant from the pointer acquires it, so the count goes from 1 to 2.
        VXRVariant first(static_cast<VXRInterface*>(object));
        EXPECT_EQ(2, object->RefCount());
        VXRVariant second;
        ASSERT_EQ(VXR_OK, VXRVariantCopy(&second, &first));
        EXPECT_EQ(3, object->RefCount());
        // Overwriting an interface value with an int releases the reference it held.
        ASSERT_EQ(VXR_OK, VXRVariantAssignInt64(&second, 1));  // replacing releases
        EXPECT_EQ(2, object->RefCount());
        VXRVariant converted;
        // Converting interface to interface copies the pointer and acquires again, giving 3.
        EXPECT_EQ(VXR_OK, VXRVariantChangeType(&converted, &first, VXR_VARIANT_INTERFACE));
        EXPECT_EQ(3, object->RefCount());
    }
    // All three variants have left scope and released, leaving only the test's own reference.
    EXPECT_EQ(1, object->RefCount());
    EXPECT_FALSE(destroyed);

    // A variant holding the only reference keeps the object alive and destroys it on clear.
    VXRVariant last(static_cast<VXRInterface*>(object));
    // After this, the variant's reference is the only one (count 1), so only the Clear below may
    // destroy the object.
    object->Release();
    EXPECT_FALSE(destroyed);
    ASSERT_EQ(VXR_OK, VXRVariantClear(&last));
    EXPECT_TRUE(destroyed);

    // A null interface still carries the INTERFACE tag, not EMPTY.
    VXRVariant nullInterface(static_cast<VXRInterface*>(nullptr));
    EXPECT_EQ(VXR_VARIANT_INTERFACE, nullInterface.type);
    EXPECT_EQ(nullptr, nullInterface.interfaceValue);
}

// Assigning a variant what it holds itself must read the value before the old
// content goes (the sanitizers catch a read of freed memory).
TEST(VariantOwnership, SelfAssignmentKeepsTheValue) {
    VXRVariant text("self");
    // Passes the variant's own buffer as the new text, so the value must be read before the old
    // buffer is freed.
    ASSERT_EQ(VXR_OK, VXRVariantAssignString(&text, text.stringValue));
    EXPECT_STREQ("self", text.stringValue);
    // Copying a variant onto itself must keep the text too.
    ASSERT_EQ(VXR_OK, VXRVariantCopy(&text, &text));
    EXPECT_STREQ("self", text.stringValue);

    VXRVariant wide(L"wide self");
    ASSERT_EQ(VXR_OK, VXRVariantAssignWString(&wide, wide.wstringValue));
    EXPECT_STREQ(L"wide self", wide.wstringValue);

    bool destroyed = false;
    CountedObject* object = new CountedObject(&destroyed);
    VXRVariant holder(static_cast<VXRInterface*>(object));  // the only reference
    // Re-assigns the object's only reference: the count must end at 1 with the object alive.
    ASSERT_EQ(VXR_OK, VXRVariantAssignInterface(&holder, holder.interfaceValue));
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(1, object->RefCount());

    VXRVariant copy;
    // Copy-assignment acquires, making the count 2, and the self-assignment that follows must
    // leave it at 2.
    copy = holder;
    copy = static_cast<const VXRVariantStruct&>(copy);
    EXPECT_EQ(2, object->RefCount());
}

// A variant with an out-of-range tag is refused by Clear, Assign and Copy, and each leaves both
// variants as they were; Init is what makes it usable again.
TEST(VariantTags, InvalidTagsAreRefusedAndInitRecovers) {
    VXRVariantStruct variant;
    // The tag is set by hand to a value outside the variant types.
    variant.type = static_cast<VXR_VARIANT_TYPE>(7);
    variant.int64Value = 0;
    EXPECT_EQ(VXR_INVALID_ARG, VXRVariantClear(&variant));
    EXPECT_EQ(7, static_cast<int>(variant.type));
    EXPECT_EQ(VXR_INVALID_ARG, VXRVariantAssignInt64(&variant, 1));
    EXPECT_EQ(7, static_cast<int>(variant.type));

    VXRVariant copy(5);
    // A refused copy leaves the destination's 5 in place.
    EXPECT_EQ(VXR_INVALID_ARG, VXRVariantCopy(&copy, &variant));
    EXPECT_EQ(5, copy.int64Value);  // untouched

    // Negative tags are refused the same way.
    variant.type = static_cast<VXR_VARIANT_TYPE>(-2);
    EXPECT_EQ(VXR_INVALID_ARG, VXRVariantClear(&variant));

    ASSERT_EQ(VXR_OK, VXRVariantInit(&variant));
    EXPECT_EQ(VXR_VARIANT_EMPTY, variant.type);
    ASSERT_EQ(VXR_OK, VXRVariantAssignString(&variant, "usable"));
    EXPECT_EQ(VXR_OK, VXRVariantClear(&variant));
}

// A conversion that succeeds cannot be reported as success when the destination
// could not take the value.
TEST(VariantTags, ChangeTypeIntoAnInvalidDestinationFails) {
    VXRVariant source(42);
    VXRVariantStruct dest;
    // The destination's tag 12 is invalid. Converting 42 to wide text would succeed, but the call
    // must still answer VXR_INVALID_ARG and keep the tag.
    dest.type = static_cast<VXR_VARIANT_TYPE>(12);
    dest.int64Value = 0;
    EXPECT_EQ(VXR_INVALID_ARG, VXRVariantChangeType(&dest, &source, VXR_VARIANT_WSTRING));
    EXPECT_EQ(12, static_cast<int>(dest.type));
}

// Each null pointer argument returns VXR_INVALID_POINTER and writes a trace line naming the
// parameter, for example 'pValue' for the text of an assign.
TEST(VariantArguments, NullPointersAreRefusedWithATraceLine) {
    TraceCapture trace;
    VXRVariant value("kept");
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantAssignString(&value, nullptr));
    // A refused assignment keeps the old text and its tag.
    EXPECT_STREQ("kept", value.stringValue);
    EXPECT_TRUE(trace.Contains(L"Assertion failed:invalid pointer : pValue"));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantAssignWString(&value, nullptr));
    EXPECT_EQ(VXR_VARIANT_STRING, value.type);

    // Emptied so that the following Contains checks see only lines from the calls after this
    // point.
    trace.Clear();
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantCopy(nullptr, &value));
    EXPECT_TRUE(trace.Contains(L"Assertion failed:invalid pointer : pDest"));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantCopy(&value, nullptr));
    EXPECT_TRUE(trace.Contains(L"invalid pointer : pSrc"));

    bool equal = false;
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantCompare(nullptr, &value, equal));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantCompare(&value, nullptr, equal));
    EXPECT_TRUE(trace.Contains(L"invalid pointer : pSecond"));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantInit(nullptr));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantClear(nullptr));
    EXPECT_TRUE(trace.Contains(L"invalid pointer : pVariant"));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantChangeType(nullptr, &value, VXR_VARIANT_INT64));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantAssignBool(nullptr, true));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantAssignInt64(nullptr, 1));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantAssignDouble(nullptr, 1.0));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRVariantAssignInterface(nullptr, nullptr));
}

// Out of memory while copying a text answers VXR_OUT_OF_MEMORY, never VXR_OK with a
// null text, and the destination keeps its value.
TEST(VariantAllocationFailure, TextAssignmentAndConversionReportOutOfMemory) {
    // While a ScopedAllocationFailure is alive, the allocation for the text fails, and the INT64 7
    // must survive each failed call.
    VXRVariant value(7);
    {
        ScopedAllocationFailure failure;
        EXPECT_EQ(VXR_OUT_OF_MEMORY, VXRVariantAssignString(&value, "text"));
    }
    EXPECT_EQ(VXR_VARIANT_INT64, value.type);
    EXPECT_EQ(7, value.int64Value);
    {
        ScopedAllocationFailure failure;
        // Converting 7 to wide text in place needs an allocation; when it fails, the value stays
        // 7.
        EXPECT_EQ(VXR_OUT_OF_MEMORY, VXRVariantChangeType(&value, nullptr, VXR_VARIANT_WSTRING));
    }
    EXPECT_EQ(7, value.int64Value);
    VXRVariant source(L"wide");
    {
        ScopedAllocationFailure failure;
        EXPECT_EQ(VXR_OUT_OF_MEMORY, VXRVariantCopy(&value, &source));
    }
    EXPECT_EQ(VXR_VARIANT_INT64, value.type);
    // Outside the failure scope the same copy succeeds.
    ASSERT_EQ(VXR_OK, VXRVariantCopy(&value, &source));
    EXPECT_STREQ(L"wide", value.wstringValue);
}

TEST(VariantDuplicate, CopiesLiveOnTheCHeap) {
    // Null in gives null out.
    EXPECT_EQ(nullptr, VXRVariantDuplicateString(nullptr));
    EXPECT_EQ(nullptr, VXRVariantDuplicateWString(nullptr));
    const char text[] = "dup";
    // The duplicate is a fresh buffer, released with the matching VXRVariantFree function.
    char* copy = VXRVariantDuplicateString(text);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(text, copy);
    EXPECT_STREQ("dup", copy);
    VXRVariantFreeString(copy);
    // Even an empty wide text gives a non-null buffer holding only the terminator.
    wchar_t* wide = VXRVariantDuplicateWString(L"");
    ASSERT_NE(nullptr, wide);
    EXPECT_STREQ(L"", wide);
    VXRVariantFreeWString(wide);
}

// The wrapper class: typed construction and reads through the exported functions.
TEST(VariantWrapper, ConstructsAndReadsTypedValues) {
    VXRVariant fromInt(-1);
    EXPECT_EQ(VXR_VARIANT_INT64, fromInt.GetType());
    EXPECT_EQ(-1, fromInt.int64Value);
    VXRVariant big(static_cast<int64_t>((1LL << 32) + 5));
    // The int conversion yields 5, the low 32 bits of 2^32 + 5, while the int64 conversion keeps
    // the whole value.
    EXPECT_EQ(5, static_cast<int>(big));
    EXPECT_EQ((1LL << 32) + 5, static_cast<int64_t>(big));

    VXRVariant empty;
    EXPECT_TRUE(empty.Empty());
    // An empty variant converts to false.
    EXPECT_FALSE(static_cast<bool>(empty));

    VXRVariant text("0x10");
    // ToInt64 reads '0x10' as hex and gives 16, without changing the stored string.
    EXPECT_EQ(16, text.ToInt64());
    EXPECT_EQ(VXR_VARIANT_STRING, text.GetType());  // conversions never change the variant
    VXRVariant notNumber(L"abc");
    // A text that is not a number gives 0, 0.0 and false from the To functions, not an error.
    EXPECT_EQ(0, notNumber.ToInt64());
    EXPECT_EQ(0.0, notNumber.ToDouble());
    EXPECT_FALSE(notNumber.ToBool());

    VXRVariant::WideString wide = VXRVariant(2.5).ToWString();
    // 2.5 prints with six decimals as '2.500000'.
    EXPECT_STREQ(L"2.500000", wide.c_str());
    VXRVariant source(L"owned");
    // The returned WideString holds its own text, which stays valid after the source is cleared.
    VXRVariant::WideString held = source.ToWString();
    source.Clear();
    EXPECT_STREQ(L"owned", held.c_str());
    // Where no text can be made, as for a null interface, ToWString gives a null string rather
    // than an empty one.
    EXPECT_TRUE(VXRVariant(static_cast<VXRInterface*>(nullptr)).ToWString().IsNull());

    VXRVariant assigned;
    assigned = fromInt;
    EXPECT_EQ(-1, assigned.int64Value);
    // ChangeType on the wrapper converts the variant in place, here -1 to -1.0.
    EXPECT_EQ(VXR_OK, assigned.ChangeType(VXR_VARIANT_DOUBLE));
    EXPECT_EQ(-1.0, assigned.doubleValue);
}

}  // namespace
