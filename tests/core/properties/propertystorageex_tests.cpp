// The extended property storage: registration, defaults, conversion to the described
// type, enumerations, ranges, access bits, private access, AddTo and CopyTo.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "properties/storagefixtures.h"
#include "support/counted.h"
#include "support/tracecapture.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// Same layout as the other enumeration tables, plus 42 named "7up": a listed name that starts with
// digits, which must match as a name and not be scanned as 7.
const VXREnumDescriptionEntry kFormats[] = {{0, L"UNKNOWN"}, {1, L"NV12"}, {3, L"BGRA"}, {42, L"7up"}, {0, nullptr}};

// A component's table: built once per test and registered by every storage of the test.
struct Table {
    // Row 9 repeats Width: lookups by name find row 0 with default 640, while index 9 still
    // reaches the second row. Format's default is a name that converts to 1. Enabled has no
    // default and reads as false. Count gives no bounds and gets the 32-bit range. Name passes
    // access false. RuntimeOnly has the read bit and the runtime-write bit but no write bit.
    VXRPropertyInfoImpl rows[10] = {
        {L"Width", L"picture width", VXR_VARIANT_INT64, 0, VXRVariant(640), VXRVariant(16), VXRVariant(4096), true,
         nullptr},
        {L"Format", L"surface format", VXR_VARIANT_INT64, 0, VXRVariant(L"NV12"), VXRVariant(), VXRVariant(), true,
         kFormats},
        {L"Scale", L"scale factor", VXR_VARIANT_DOUBLE, 0, VXRVariant(1.0), VXRVariant(0.5), VXRVariant(4.0), true,
         nullptr},
        {L"Enabled", L"", VXR_VARIANT_BOOL, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
        {L"Name", L"", VXR_VARIANT_WSTRING, 0, VXRVariant(L"none"), VXRVariant(), VXRVariant(), false, nullptr},
        {L"Count", L"no bounds given", VXR_VARIANT_INT64, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
        {L"ReadOnly", L"", VXR_VARIANT_INT64, 0, VXRVariant(5), VXRVariant(), VXRVariant(), VXR_PROPERTY_ACCESS_READ,
         nullptr},
        {L"WriteOnly", L"", VXR_VARIANT_INT64, 0, VXRVariant(6), VXRVariant(), VXRVariant(), VXR_PROPERTY_ACCESS_WRITE,
         nullptr},
        {L"RuntimeOnly", L"", VXR_VARIANT_INT64, 0, VXRVariant(7), VXRVariant(), VXRVariant(),
         static_cast<VXR_PROPERTY_ACCESS_TYPE>(VXR_PROPERTY_ACCESS_READ | VXR_PROPERTY_ACCESS_RUNTIME_WRITE), nullptr},
        {L"Width", L"a second description of Width", VXR_VARIANT_INT64, 0, VXRVariant(1), VXRVariant(), VXRVariant(),
         true, nullptr},
    };
};

// The storage registers table.rows by pointer: GetPropertyInfo returns those rows and
// SetAccessType writes into them, so the table must outlive the storage.
class PropertyStorageEx : public ::testing::Test {
protected:
    // storage is declared after table and log, so both are already built when MakeStorage runs in
    // this initialiser.
    PropertyStorageEx() : storage(MakeStorage()) {}
    // The destructor body runs before the members are destroyed, so the storage lets go while the
    // table still exists.
    ~PropertyStorageEx() override { storage->Release(); }

    // Returns a storage holding one reference of its own; callers that also wrap it in
    // VXRInterfacePtr_T release that reference once.
    ExStorage* MakeStorage() {
        ExStorage* pStorage = new ExStorage(&log, table.rows, 10);
        pStorage->Acquire();
        return pStorage;
    }
    // A failed read marks the test failed but still returns the variant, which stays empty unless
    // the call wrote it.
    VXRVariant Get(const wchar_t* pName) {
        VXRVariant value;
        EXPECT_EQ(VXR_OK, storage->GetProperty(pName, &value)) << "reading a property";
        return value;
    }

    Table table;
    EventLog log;
    ExStorage* storage;
};

::testing::AssertionResult Holds(const VXRVariantStruct& actual, const VXRVariant& expected) {
    // Same check as in the description tests: a comparison call that fails counts as a difference.
    bool equal = false;
    if (VXRVariantCompare(&actual, &expected, equal) != VXR_OK || !equal) {
        return ::testing::AssertionFailure()
               << "type " << actual.type << " (expected " << expected.type << ") or value differs";
    }
    return ::testing::AssertionSuccess();
}

// Without a table nothing is described: HasProperty is false, and both SetProperty and GetProperty
// answer VXR_NOT_FOUND.
TEST(PropertyStorageExUnregistered, KnowsNoProperty) {
    EventLog log;
    VXRInterfacePtr_T<ExStorage> storage(new ExStorage(&log, nullptr, 0));
    EXPECT_EQ(0u, storage->GetPropertiesInfoCount());
    EXPECT_FALSE(storage->HasProperty(L"Width"));
    EXPECT_EQ(VXR_NOT_FOUND, storage->SetProperty(L"Width", VXRVariant(1)));
    VXRVariant value;
    EXPECT_EQ(VXR_NOT_FOUND, storage->GetProperty(L"Width", &value));
    // pInfo starts as a non-null pointer so the check below shows that the failing call clears it.
    const VXRPropertyInfo* pInfo = reinterpret_cast<const VXRPropertyInfo*>(&value);
    EXPECT_EQ(VXR_OUT_OF_RANGE, storage->GetPropertyInfo(0u, &pInfo));
    EXPECT_EQ(nullptr, pInfo);
    // A null table is what a table that could not be built for want of memory answers.
    EXPECT_EQ(VXR_OUT_OF_MEMORY, storage->RegisterProperties(nullptr, 3));
}

// Described names read as their defaults while nothing is stored, and a stored entry exists only
// after SetProperty; Clear returns every name to its default.
TEST_F(PropertyStorageEx, DescribedPropertiesReadAsDefaultsUntilSet) {
    EXPECT_EQ(10u, storage->GetPropertiesInfoCount());
    EXPECT_TRUE(storage->HasProperty(L"Scale"));
    EXPECT_FALSE(storage->HasPrivateProperty(L"Scale"));
    EXPECT_FALSE(storage->HasProperty(L"scale"));
    EXPECT_TRUE(Holds(Get(L"Width"), VXRVariant(640)));  // the first of two descriptions
    EXPECT_TRUE(Holds(Get(L"Format"), VXRVariant(1)));
    EXPECT_TRUE(Holds(Get(L"Enabled"), VXRVariant(false)));
    EXPECT_TRUE(Holds(Get(L"Name"), VXRVariant(L"none")));
    EXPECT_EQ(0, storage->GetPropertyCount());

    ASSERT_EQ(VXR_OK, storage->SetProperty(L"Width", VXRVariant("1920")));  // converted to the described type
    EXPECT_TRUE(Holds(Get(L"Width"), VXRVariant(1920)));
    // The set value is held as a private entry, and that entry counts in GetPropertyCount.
    EXPECT_TRUE(storage->HasPrivateProperty(L"Width"));
    EXPECT_EQ(1, storage->GetPropertyCount());
    ASSERT_EQ(VXR_OK, storage->Clear());
    EXPECT_EQ(0, storage->GetPropertyCount());
    EXPECT_TRUE(Holds(Get(L"Width"), VXRVariant(640)));

    const VXRPropertyInfo* pInfo = nullptr;
    ASSERT_EQ(VXR_OK, storage->GetPropertyInfo(L"Width", &pInfo));
    // GetPropertyInfo hands back the registered row itself, not a copy; index 9 reaches the
    // duplicate Width that a lookup by name never finds.
    EXPECT_EQ(&table.rows[0], pInfo);
    ASSERT_EQ(VXR_OK, storage->GetPropertyInfo(9u, &pInfo));
    EXPECT_EQ(&table.rows[9], pInfo);
    // Ten rows mean indices 0 to 9, so 10 is out of range and clears the output.
    EXPECT_EQ(VXR_OUT_OF_RANGE, storage->GetPropertyInfo(10u, &pInfo));
    EXPECT_EQ(nullptr, pInfo);
    EXPECT_EQ(VXR_NOT_FOUND, storage->GetPropertyInfo(L"Height", &pInfo));
}

// One SetProperty call: the value given, the expected result and what GetProperty returns
// afterwards; an empty stored value skips the read.
struct SetCase {
    const char* label;
    const wchar_t* name;
    VXRVariant value;
    VXR_RESULT result;
    VXRVariant stored;  // what reads back afterwards
};

TEST_F(PropertyStorageEx, ValuesAreConvertedAndChecked) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked rows: "0x100" scans to 256; 4096 is accepted because the maximum is inclusive;
    // 2147483648 is one above Count's 32-bit default maximum; "0.25" converts but falls below
    // Scale's 0.5; NaN is accepted because no comparison with it is true.
    const SetCase cases[] = {
        {"enumeration by name", L"Format", VXRVariant(L"BGRA"), VXR_OK, VXRVariant(3)},
        {"enumeration by narrow name", L"Format", VXRVariant("NV12"), VXR_OK, VXRVariant(1)},
        {"enumeration by decimal text", L"Format", VXRVariant(L"3"), VXR_OK, VXRVariant(3)},
        {"enumeration by double", L"Format", VXRVariant(1.0), VXR_OK, VXRVariant(1)},
        {"enumeration by a name starting with digits", L"Format", VXRVariant(L"7up"), VXR_OK, VXRVariant(42)},
        {"enumeration name in other case", L"Format", VXRVariant(L"nv12"), VXR_INVALID_ARG, VXRVariant(1)},
        {"unlisted enumeration value", L"Format", VXRVariant(2), VXR_INVALID_ARG, VXRVariant(1)},
        {"integer below its minimum", L"Width", VXRVariant(8), VXR_OUT_OF_RANGE, VXRVariant(640)},
        {"integer at its maximum", L"Width", VXRVariant(4096), VXR_OK, VXRVariant(4096)},
        {"integer above its maximum", L"Width", VXRVariant(4097), VXR_OUT_OF_RANGE, VXRVariant(640)},
        {"integer from hex text", L"Width", VXRVariant("0x100"), VXR_OK, VXRVariant(256)},
        {"integer from other text", L"Width", VXRVariant("wide"), VXR_INVALID_ARG, VXRVariant(640)},
        {"default bounds: the 32-bit range", L"Count", VXRVariant(static_cast<int64_t>(2147483648LL)), VXR_OUT_OF_RANGE,
         VXRVariant(0)},
        {"default bounds: lowest", L"Count", VXRVariant(INT32_MIN), VXR_OK, VXRVariant(INT32_MIN)},
        {"double inside", L"Scale", VXRVariant(2), VXR_OK, VXRVariant(2.0)},
        {"double above", L"Scale", VXRVariant(4.5), VXR_OUT_OF_RANGE, VXRVariant(1.0)},
        {"double below", L"Scale", VXRVariant("0.25"), VXR_OUT_OF_RANGE, VXRVariant(1.0)},
        {"double NaN passes", L"Scale", VXRVariant(nan), VXR_OK, VXRVariant()},
        {"bool from text", L"Enabled", VXRVariant(L"True"), VXR_OK, VXRVariant(true)},
        {"bool from other text", L"Enabled", VXRVariant(L"maybe"), VXR_INVALID_ARG, VXRVariant(false)},
        {"wide text from integer", L"Name", VXRVariant(12), VXR_OK, VXRVariant(L"12")},
        {"interface into an integer", L"Count", VXRVariant(static_cast<VXRInterface*>(nullptr)), VXR_INVALID_ARG,
         VXRVariant(0)},
        {"undescribed name", L"Height", VXRVariant(1), VXR_NOT_FOUND, VXRVariant()},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row starts from defaults, so a refused value reads back as the default, 640 for
        // Width or 1 for Format.
        storage->Clear();
        log.events.clear();
        EXPECT_EQ(c.result, storage->SetProperty(c.name, c.value));
        // No observer is attached, so a stored change yields exactly the hook's event and a
        // refused one yields none.
        EXPECT_EQ(c.result == VXR_OK ? 1u : 0u, log.events.size());  // only stored changes are announced
        // The read-back is skipped for two rows: NaN never compares equal, and Height is not
        // described.
        if (c.stored.type == VXR_VARIANT_EMPTY) continue;
        EXPECT_TRUE(Holds(Get(c.name), c.stored));
    }
}

// ValidateProperty converts and checks without storing, and it leaves in the output whatever its
// last conversion produced, even when the result is an error.
TEST_F(PropertyStorageEx, ValidateLeavesTheConvertedValue) {
    VXRVariant validated;
    EXPECT_EQ(VXR_OUT_OF_RANGE, storage->ValidateProperty(L"Width", VXRVariant("5000"), &validated));
    // "5000" converted to the integer 5000, which is above Width's 4096.
    EXPECT_TRUE(Holds(validated, VXRVariant(5000)));
    EXPECT_EQ(0, storage->GetPropertyCount());
    EXPECT_EQ(VXR_INVALID_ARG, storage->ValidateProperty(L"Format", VXRVariant(L"YUY2"), &validated));
    EXPECT_TRUE(Holds(validated, VXRVariant(L"YUY2")));  // the last conversion, the text

    // A value validated into the variant it came from is read before it is replaced.
    VXRVariant same(L"BGRA");
    ASSERT_EQ(VXR_OK, storage->ValidateProperty(L"Format", same, &same));
    // The wide name BGRA came back as its value 3.
    EXPECT_TRUE(Holds(same, VXRVariant(3)));

    TraceCapture trace;
    EXPECT_EQ(VXR_NOT_FOUND, storage->ValidateProperty(L"Height", VXRVariant(1), &validated));
    // An undescribed name fails in the description lookup, and the trace names that call.
    EXPECT_TRUE(trace.Contains(L"VXR_ERROR 11 : VXR_NOT_FOUND: GetPropertyInfo(name, &pParamInfo)"));
    EXPECT_EQ(VXR_INVALID_POINTER, storage->ValidateProperty(L"Width", VXRVariant(1), nullptr));
    EXPECT_TRUE(trace.Contains(L"invalid pointer : pOutValidated"));
}

// Access bits limit only SetProperty and GetProperty; the private calls reach every described name
// and still notify the hook and the observers.
TEST_F(PropertyStorageEx, AccessBitsGuardOutsideCallsOnly) {
    RecordingObserver observer(&log, "observer");
    storage->AddObserver(&observer);

    // Denied on a read-only name: the default 5 stays and no event is sent.
    EXPECT_EQ(VXR_ACCESS_DENIED, storage->SetProperty(L"ReadOnly", VXRVariant(9)));
    EXPECT_TRUE(Holds(Get(L"ReadOnly"), VXRVariant(5)));
    EXPECT_TRUE(log.events.empty());
    // The private write skips the access check and is announced like any other change.
    ASSERT_EQ(VXR_OK, storage->SetPrivateProperty(L"ReadOnly", VXRVariant(9)));
    EXPECT_EQ((std::vector<std::string>{"hook:ReadOnly", "observer:ReadOnly"}), log.events);
    EXPECT_TRUE(Holds(Get(L"ReadOnly"), VXRVariant(9)));

    VXRVariant value;
    // A write-only name cannot be read from outside, though it can be written, and it can be read
    // privately.
    EXPECT_EQ(VXR_ACCESS_DENIED, storage->GetProperty(L"WriteOnly", &value));
    EXPECT_EQ(VXR_OK, storage->SetProperty(L"WriteOnly", VXRVariant(8)));
    ASSERT_EQ(VXR_OK, storage->GetPrivateProperty(L"WriteOnly", &value));
    EXPECT_TRUE(Holds(value, VXRVariant(8)));

    // The bit for writes after initialisation is the components' business, not a write bit.
    EXPECT_EQ(VXR_ACCESS_DENIED, storage->SetProperty(L"RuntimeOnly", VXRVariant(1)));
    // The private calls still need a described name.
    EXPECT_EQ(VXR_NOT_FOUND, storage->GetPrivateProperty(L"Height", &value));
    storage->RemoveObserver(&observer);
}

// A second storage registered with the same table shows that SetAccessType changes the shared row
// and not a copy held by one storage.
TEST_F(PropertyStorageEx, SetAccessTypeChangesTheSharedTable) {
    VXRInterfacePtr_T<ExStorage> other(MakeStorage());
    other->Release();  // MakeStorage's own reference
    log.events.clear();
    ASSERT_EQ(VXR_OK, storage->SetAccessType(L"Width", VXR_PROPERTY_ACCESS_READ));
    // The change is announced to the hook under the property's name.
    EXPECT_EQ((std::vector<std::string>{"hook:Width"}), log.events);
    EXPECT_EQ(VXR_ACCESS_DENIED, other->SetProperty(L"Width", VXRVariant(800)));
    // Row 0 of the table itself now holds read-only access.
    EXPECT_EQ(VXR_PROPERTY_ACCESS_READ, table.rows[0].accessType);
    // An undescribed name is refused with VXR_NOT_FOUND.
    EXPECT_EQ(VXR_NOT_FOUND, storage->SetAccessType(L"Height", VXR_PROPERTY_ACCESS_ALL));
}

TEST_F(PropertyStorageEx, AddToStopsAtUndescribedNamesAndSkipsUnconvertible) {
    // Names in order: Count, Enabled, Format, Name, Scale.
    storage->SetProperty(L"Count", VXRVariant(3));
    storage->SetProperty(L"Enabled", VXRVariant(true));
    storage->SetProperty(L"Format", VXRVariant(3));
    storage->SetProperty(L"Name", VXRVariant(L"x"));
    storage->SetProperty(L"Scale", VXRVariant(2.0));

    // dest describes Format as an interface, so the stored 3 does not convert and is skipped; Name
    // is not described there, which ends the walk with VXR_NOT_FOUND before Scale.
    VXRPropertyInfoImpl destRows[] = {
        {L"Count", L"", VXR_VARIANT_INT64, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
        {L"Enabled", L"", VXR_VARIANT_BOOL, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
        {L"Format", L"", VXR_VARIANT_INTERFACE, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
        {L"Scale", L"", VXR_VARIANT_DOUBLE, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
    };
    EventLog destLog;
    VXRInterfacePtr_T<ExStorage> dest(new ExStorage(&destLog, destRows, 4));
    TraceCapture trace;
    EXPECT_EQ(VXR_NOT_FOUND, storage->AddTo(dest, true, false));
    EXPECT_TRUE(trace.Contains(L"AddTo() - failed to copy property=Name"));
    EXPECT_EQ(2, dest->GetPropertyCount());  // Count, Enabled; Format did not convert; stopped at Name
    EXPECT_TRUE(dest->HasPrivateProperty(L"Enabled"));
    // Scale comes after Name, so it is never copied.
    EXPECT_FALSE(dest->HasPrivateProperty(L"Scale"));

    // Without overwrite described names are skipped, stored or not: an extended
    // destination has each of them. The undescribed Name still stops the walk.
    VXRInterfacePtr_T<ExStorage> fresh(new ExStorage(&destLog, destRows, 4));
    // Nothing is stored in fresh, yet the walk still ends at the undescribed Name.
    EXPECT_EQ(VXR_NOT_FOUND, storage->AddTo(fresh, false, false));
    EXPECT_EQ(0, fresh->GetPropertyCount());
    VXRPropertyInfoImpl allRows[] = {
        {L"Name", L"", VXR_VARIANT_WSTRING, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
        {L"Count", L"", VXR_VARIANT_INT64, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
        {L"Enabled", L"", VXR_VARIANT_BOOL, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
        {L"Format", L"", VXR_VARIANT_INT64, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
        {L"Scale", L"", VXR_VARIANT_DOUBLE, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
    };
    // Registering a table that also describes Name replaces fresh's table, so the walk now
    // completes.
    fresh->RegisterProperties(allRows, 5);
    ASSERT_EQ(VXR_OK, storage->AddTo(fresh, false, false));
    // Still nothing is stored: every name, Name included, already exists through a default.
    EXPECT_EQ(0, fresh->GetPropertyCount());

    // Into a free-form storage only the stored values travel, never defaults.
    VXRInterfacePtr_T<PlainStorage> plain(new PlainStorage(&destLog));
    // The five stored values arrive; Width was never set, has only a default, and is not sent.
    ASSERT_EQ(VXR_OK, storage->CopyTo(plain, true));
    EXPECT_EQ(5, plain->GetPropertyCount());
    EXPECT_FALSE(plain->HasProperty(L"Width"));
}

// CopyTo and AddTo onto the same storage must leave its stored values as they were, and CopyTo
// must send no event.
TEST_F(PropertyStorageEx, CopyToOntoItselfKeepsEveryValue) {
    storage->SetProperty(L"Name", VXRVariant(L"kept"));
    storage->SetProperty(L"Width", VXRVariant(800));
    log.events.clear();
    ASSERT_EQ(VXR_OK, storage->CopyTo(storage, false));
    EXPECT_EQ(2, storage->GetPropertyCount());
    EXPECT_TRUE(log.events.empty());
    ASSERT_EQ(VXR_OK, storage->AddTo(storage, true, false));
    EXPECT_TRUE(Holds(Get(L"Name"), VXRVariant(L"kept")));

    VXRInterfacePtr_T<ExStorage> other(MakeStorage());
    other->Release();
    other->SetProperty(L"Count", VXRVariant(1));
    // CopyTo removes other's own stored Count before copying Name and Width, even though Count is
    // described there.
    ASSERT_EQ(VXR_OK, storage->CopyTo(other, false));
    EXPECT_EQ(2, other->GetPropertyCount());
    EXPECT_FALSE(other->HasPrivateProperty(L"Count"));
}

TEST_F(PropertyStorageEx, DeepAddToSharesObjectsThatCannotBeCloned) {
    // source and dest register the same one-row table, which describes Buffer as an interface with
    // no default.
    VXRPropertyInfoImpl rows[] = {
        {L"Buffer", L"", VXR_VARIANT_INTERFACE, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
    };
    EventLog destLog;
    VXRInterfacePtr_T<ExStorage> source(new ExStorage(&destLog, rows, 1));
    VXRInterfacePtr_T<ExStorage> dest(new ExStorage(&destLog, rows, 1));
    VXRInterfacePtr_T<CountedObject> buffer(new CountedObject());
    ASSERT_EQ(VXR_OK, source->SetProperty(L"Buffer", buffer));
    // Storing a value leaves the description's default untouched.
    EXPECT_EQ(VXR_VARIANT_EMPTY, rows[0].defaultValue.type);
    // CountedObject has no clone, so even a deep AddTo shares it.
    ASSERT_EQ(VXR_OK, source->AddTo(dest, true, true));
    // Three references: the test's pointer, source's value and dest's value.
    EXPECT_EQ(3, buffer->RefCount());
}

// RegisterProperties replaces the table but keeps the stored values; a stored name that is no
// longer described is hidden from GetProperty yet still held privately.
TEST_F(PropertyStorageEx, ReRegistrationKeepsStoredValues) {
    storage->SetProperty(L"Name", VXRVariant(L"stays"));
    VXRPropertyInfoImpl other[] = {
        {L"Other", L"", VXR_VARIANT_INT64, 0, VXRVariant(), VXRVariant(), VXRVariant(), true, nullptr},
    };
    ASSERT_EQ(VXR_OK, storage->RegisterProperties(other, 1));
    EXPECT_EQ(1u, storage->GetPropertiesInfoCount());
    EXPECT_EQ(1, storage->GetPropertyCount());
    VXRVariant value;
    EXPECT_EQ(VXR_NOT_FOUND, storage->GetProperty(L"Name", &value));
    EXPECT_TRUE(storage->HasPrivateProperty(L"Name"));
}

// Each null argument is refused: pointer arguments with VXR_INVALID_POINTER and a trace naming the
// parameter, and the two Has queries by answering false.
TEST_F(PropertyStorageEx, NullArguments) {
    TraceCapture trace;
    EXPECT_EQ(VXR_INVALID_POINTER, storage->SetProperty(nullptr, VXRVariant(1)));
    EXPECT_TRUE(trace.Contains(L"invalid pointer : name"));
    EXPECT_EQ(VXR_INVALID_POINTER, storage->GetProperty(L"Width", static_cast<VXRVariantStruct*>(nullptr)));
    EXPECT_EQ(VXR_INVALID_POINTER, storage->GetPropertyInfo(L"Width", nullptr));
    EXPECT_TRUE(trace.Contains(L"invalid pointer : ppParamInfo"));
    EXPECT_EQ(VXR_INVALID_POINTER, storage->AddTo(nullptr, true, false));
    EXPECT_EQ(VXR_INVALID_POINTER, storage->CopyTo(nullptr, true));
    EXPECT_FALSE(storage->HasProperty(nullptr));
    EXPECT_FALSE(storage->HasPrivateProperty(nullptr));
}

}  // namespace
