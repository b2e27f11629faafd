// Property descriptions: constructors, the fallbacks of default, minimum and maximum,
// and the copy operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "vxr/propertyinfo.h"

using namespace vxr;

namespace {

// Enumeration rows pair a value with a name and the table ends with a row whose name is null; 0, 1
// and 3 are listed, so the 7 and the lower-case name used below match nothing.
const VXREnumDescriptionEntry kFormats[] = {{0, L"UNKNOWN"}, {1, L"NV12"}, {3, L"BGRA"}, {0, nullptr}};

// Compares a described value with an expected variant (type and value).
::testing::AssertionResult Holds(const VXRVariantStruct& actual, const VXRVariant& expected) {
    // equal starts false and the call's result is checked as well, so a comparison call that fails
    // is reported as a mismatch instead of passing.
    bool equal = false;
    if (VXRVariantCompare(&actual, &expected, equal) != VXR_OK || !equal) {
        // The message names both type tags, since two values that print alike can still differ in
        // type, such as the integer 12 and the text "12".
        return ::testing::AssertionFailure() << "type " << actual.type << " differs from expected type "
                                             << expected.type << " or its value";
    }
    return ::testing::AssertionSuccess();
}

// A bare VXRPropertyInfo and a default VXRPropertyInfoImpl start differently: the first has a null
// name, content type 0 and full access, the second has empty texts, an empty type, content type
// all ones and access 255.
TEST(PropertyInfo, ConstructorsSetAccessAndDefaults) {
    VXRPropertyInfo plain;
    EXPECT_EQ(nullptr, plain.name);
    EXPECT_EQ(0u, plain.contentType);
    EXPECT_EQ(VXR_PROPERTY_ACCESS_ALL, plain.accessType);

    VXRPropertyInfoImpl empty;
    EXPECT_STREQ(L"", empty.name);
    EXPECT_STREQ(L"", empty.desc);
    EXPECT_EQ(VXR_VARIANT_EMPTY, empty.type);
    EXPECT_EQ(0xFFFFFFFFu, empty.contentType);
    EXPECT_EQ(255, empty.accessType);
    EXPECT_EQ(VXR_VARIANT_EMPTY, empty.defaultValue.type);
    EXPECT_EQ(nullptr, empty.pEnumDescription);

    // The access argument takes a bool or an access value: true reads back as 255 and false as 3,
    // while VXR_PROPERTY_ACCESS_READ is kept as 1, so true is not treated as the integer 1.
    VXRPropertyInfoImpl all(L"A", L"a", VXR_VARIANT_INT64, 0, VXRVariant(), VXRVariant(), VXRVariant(), true,
                            nullptr);
    VXRPropertyInfoImpl readWrite(L"B", L"b", VXR_VARIANT_INT64, 7, VXRVariant(), VXRVariant(), VXRVariant(),
                                  false, nullptr);
    VXRPropertyInfoImpl readOnly(L"C", L"c", VXR_VARIANT_INT64, 0, VXRVariant(), VXRVariant(), VXRVariant(),
                                 VXR_PROPERTY_ACCESS_READ, nullptr);
    EXPECT_EQ(255, all.accessType);
    EXPECT_EQ(3, readWrite.accessType);
    // The content type argument is stored as given, here 7.
    EXPECT_EQ(7u, readWrite.contentType);
    EXPECT_EQ(1, readOnly.accessType);
}

// One constructor call and what it must yield; an empty expected value means the description
// leaves that slot empty.
struct FallbackCase {
    const char* label;
    VXR_VARIANT_TYPE type;
    const VXREnumDescriptionEntry* pEnum;
    VXRVariant given[3];     // default, minimum, maximum
    VXRVariant expected[3];  // default, minimum, maximum as described
};

// Values that convert are kept in the declared type; the others fall back.
TEST(PropertyInfo, InitConvertsOrFallsBack) {
    // Worked rows: "0x20" scans as hex to 32 and -5.7 truncates to -5, while texts that do not
    // scan fall back as if absent, to 0 and the 32-bit limits. Minimum and maximum survive only in
    // the int64 rows without a table and in the double rows; enumeration, bool, text, interface
    // and empty types drop them even when given. An enumeration default is kept only when it names
    // a listed entry in exact case or equals a listed value, otherwise it becomes 0.
    const FallbackCase cases[] = {
        {"int64 without values", VXR_VARIANT_INT64, nullptr, {VXRVariant(), VXRVariant(), VXRVariant()},
         {VXRVariant(0), VXRVariant(INT32_MIN), VXRVariant(INT32_MAX)}},
        {"int64 from texts and doubles", VXR_VARIANT_INT64, nullptr, {VXRVariant("0x20"), VXRVariant(-5.7), VXRVariant(L"99")},
         {VXRVariant(32), VXRVariant(-5), VXRVariant(99)}},
        {"int64 with texts that do not scan", VXR_VARIANT_INT64, nullptr, {VXRVariant("x"), VXRVariant("y"), VXRVariant(L"z")},
         {VXRVariant(0), VXRVariant(INT32_MIN), VXRVariant(INT32_MAX)}},
        {"double without values", VXR_VARIANT_DOUBLE, nullptr, {VXRVariant(), VXRVariant(), VXRVariant()},
         {VXRVariant(0.0), VXRVariant(-2147483648.0), VXRVariant(2147483647.0)}},
        {"double from integers", VXR_VARIANT_DOUBLE, nullptr, {VXRVariant(2), VXRVariant(true), VXRVariant("8.5")},
         {VXRVariant(2.0), VXRVariant(1.0), VXRVariant(8.5)}},
        {"enumeration by name", VXR_VARIANT_INT64, kFormats, {VXRVariant(L"NV12"), VXRVariant(0), VXRVariant(9)},
         {VXRVariant(1), VXRVariant(), VXRVariant()}},
        {"enumeration by value", VXR_VARIANT_INT64, kFormats, {VXRVariant(3), VXRVariant(), VXRVariant()},
         {VXRVariant(3), VXRVariant(), VXRVariant()}},
        {"enumeration with an unlisted value", VXR_VARIANT_INT64, kFormats, {VXRVariant(7), VXRVariant(), VXRVariant()},
         {VXRVariant(0), VXRVariant(), VXRVariant()}},
        {"enumeration with a name in other case", VXR_VARIANT_INT64, kFormats, {VXRVariant(L"nv12"), VXRVariant(), VXRVariant()},
         {VXRVariant(0), VXRVariant(), VXRVariant()}},
        {"bool with a text that does not convert", VXR_VARIANT_BOOL, nullptr, {VXRVariant("yes"), VXRVariant(0), VXRVariant(1)},
         {VXRVariant(false), VXRVariant(), VXRVariant()}},
        {"bool from a text", VXR_VARIANT_BOOL, nullptr, {VXRVariant(L"TRUE"), VXRVariant(), VXRVariant()},
         {VXRVariant(true), VXRVariant(), VXRVariant()}},
        {"wide text from an integer", VXR_VARIANT_WSTRING, nullptr, {VXRVariant(5), VXRVariant(1), VXRVariant(9)},
         {VXRVariant(L"5"), VXRVariant(), VXRVariant()}},
        {"narrow text without a default", VXR_VARIANT_STRING, nullptr, {VXRVariant(), VXRVariant(), VXRVariant()},
         {VXRVariant(), VXRVariant(), VXRVariant()}},
        {"interface without a default", VXR_VARIANT_INTERFACE, nullptr, {VXRVariant(), VXRVariant(1), VXRVariant(2)},
         {VXRVariant(), VXRVariant(), VXRVariant()}},
        {"empty type", VXR_VARIANT_EMPTY, nullptr, {VXRVariant(1), VXRVariant(1), VXRVariant(1)},
         {VXRVariant(), VXRVariant(), VXRVariant()}},
    };
    for (const FallbackCase& c : cases) {
        // Tags every failure with the row's label, because the same four checks run for each row.
        SCOPED_TRACE(c.label);
        // Name, description, content type 0 and access true are fixed, so only the type, the three
        // values and the table vary.
        VXRPropertyInfoImpl info(L"P", L"p", c.type, 0, c.given[0], c.given[1], c.given[2], true, c.pEnum);
        // The declared type is kept even when every value falls back or is dropped.
        EXPECT_EQ(c.type, info.type);
        EXPECT_TRUE(Holds(info.defaultValue, c.expected[0]));
        EXPECT_TRUE(Holds(info.minValue, c.expected[1]));
        EXPECT_TRUE(Holds(info.maxValue, c.expected[2]));
    }
}

TEST(PropertyInfo, CopiesOwnTheirTextsAndValues) {
    std::wstring name = L"Width";
    std::wstring desc = L"picture width";
    // Built on the heap so it can be destroyed before the copies are checked; its narrow default
    // "default" is converted to the declared wide type.
    auto source = std::make_unique<VXRPropertyInfoImpl>(name.c_str(), desc.c_str(), VXR_VARIANT_WSTRING, 0,
                                                        VXRVariant("default"), VXRVariant(), VXRVariant(),
                                                        VXR_PROPERTY_ACCESS_READ, kFormats);
    name.assign(L"changed");  // the description keeps its own copy
    EXPECT_STREQ(L"Width", source->name);

    // The copy constructor and assignment are checked against the same source.
    VXRPropertyInfoImpl copy(*source);
    VXRPropertyInfoImpl assigned;
    assigned = *source;
    // Destroying the source shows that the copies hold their own texts and values and do not point
    // into it.
    source.reset();
    for (const VXRPropertyInfoImpl* info : {&copy, &assigned}) {
        EXPECT_STREQ(L"Width", info->name);
        EXPECT_STREQ(L"picture width", info->desc);
        EXPECT_EQ(VXR_PROPERTY_ACCESS_READ, info->accessType);
        // The enumeration table is shared by pointer and not duplicated, so it has to outlive
        // every copy.
        EXPECT_EQ(kFormats, info->pEnumDescription);
        EXPECT_TRUE(Holds(info->defaultValue, VXRVariant(L"default")));
    }
    VXRPropertyInfoImpl& alias = assigned;
    assigned = alias;  // assigning a description to itself changes nothing
    EXPECT_STREQ(L"Width", assigned.name);
}

// The copy constructor converts the values once more; assignment copies them as they are.
TEST(PropertyInfo, CopyConstructionConvertsAssignmentDoesNot) {
    // Declared int64 with default 4; the rewrite below puts a narrow text into a field that the
    // constructor would have converted.
    VXRPropertyInfoImpl source(L"Count", L"", VXR_VARIANT_INT64, 0, VXRVariant(4), VXRVariant(), VXRVariant(), true,
                               nullptr);
    // The owner of a description may rewrite its fields in place.
    ASSERT_EQ(VXR_OK, VXRVariantAssignString(&source.defaultValue, "12"));

    // The copy constructor converts the default again to the declared type, so the text "12"
    // becomes the integer 12.
    VXRPropertyInfoImpl copy(source);
    EXPECT_TRUE(Holds(copy.defaultValue, VXRVariant(12)));
    VXRPropertyInfoImpl assigned;
    assigned = source;
    // Assignment keeps the rewritten narrow text "12" as it is, so the two copy paths disagree
    // once a field holds a value of another type.
    EXPECT_TRUE(Holds(assigned.defaultValue, VXRVariant("12")));
}

}  // namespace
