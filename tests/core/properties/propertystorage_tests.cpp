// The free-form property storage: copies, names, the hook before the observers,
// AddTo and CopyTo with their overwrite and deep rules, and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "properties/storagefixtures.h"
#include "support/allocfailure.h"
#include "support/counted.h"
#include "support/tracecapture.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// Each test gets a fresh storage that holds one reference, taken right after new and given back in
// the destructor; log collects the storage's own hook: events along with those of any
// RecordingObserver attached to it.
class PropertyStorage : public ::testing::Test {
protected:
    PropertyStorage() : storage(new PlainStorage(&log)) { storage->Acquire(); }
    ~PropertyStorage() override { storage->Release(); }

    EventLog log;
    PlainStorage* storage;
};

// SetProperty and GetProperty copy the text, so neither the caller's variant nor a returned one
// shares a buffer with the stored value.
TEST_F(PropertyStorage, StoresIndependentCopies) {
    VXRVariant text("value");
    ASSERT_EQ(VXR_OK, storage->SetProperty(L"Name", text));
    // Changing the caller's buffer after the store must not reach the stored text.
    text.stringValue[0] = 'X';
    VXRVariant answer;
    ASSERT_EQ(VXR_OK, storage->GetProperty(L"Name", &answer));
    EXPECT_STREQ("value", answer.stringValue);
    // Changing and then clearing the returned copy leaves the stored value untouched, which the
    // second read confirms.
    answer.stringValue[0] = 'Y';
    answer.Clear();
    VXRVariant again;
    ASSERT_EQ(VXR_OK, storage->GetProperty(L"Name", &again));
    EXPECT_STREQ("value", again.stringValue);

    // A new type replaces the old value under the same name; names are case-sensitive.
    ASSERT_EQ(VXR_OK, storage->SetProperty(L"Width", VXRVariant(640)));
    ASSERT_EQ(VXR_OK, storage->SetProperty(L"Width", VXRVariant(L"wide")));
    // Still 2 (Name and Width): the int 640 was replaced by the wide text.
    EXPECT_EQ(2, storage->GetPropertyCount());
    ASSERT_EQ(VXR_OK, storage->SetProperty(L"width", VXRVariant(1)));
    // Width and width are two separate entries, so the count rises to 3.
    EXPECT_EQ(3, storage->GetPropertyCount());
    VXRVariant width;
    ASSERT_EQ(VXR_OK, storage->GetProperty(L"Width", &width));
    EXPECT_STREQ(L"wide", width.wstringValue);
    EXPECT_TRUE(storage->HasProperty(L"width"));
    EXPECT_FALSE(storage->HasProperty(L"WIDTH"));
}

// A missing name is a normal answer: the output keeps its 5 and no trace line is written.
TEST_F(PropertyStorage, UnknownNameIsNotFoundWithoutTrace) {
    TraceCapture trace;
    VXRVariant value(5);
    EXPECT_EQ(VXR_NOT_FOUND, storage->GetProperty(L"Missing", &value));
    EXPECT_EQ(5, value.int64Value);
    EXPECT_EQ(0u, trace.Count());
}

// The storage's hook runs first, then the observers in the order they were added, once per
// SetProperty even when the value does not change.
TEST_F(PropertyStorage, HookRunsBeforeObserversOnEveryChange) {
    RecordingObserver first(&log, "first");
    RecordingObserver second(&log, "second");
    storage->AddObserver(&first);
    storage->AddObserver(&second);
    ASSERT_EQ(VXR_OK, storage->SetProperty(L"A", VXRVariant(1)));
    ASSERT_EQ(VXR_OK, storage->SetProperty(L"A", VXRVariant(1)));  // an equal value is announced too
    EXPECT_EQ((std::vector<std::string>{"hook:A", "first:A", "second:A", "hook:A", "first:A", "second:A"}), log.events);

    log.events.clear();
    // The second registration of the same observer is appended after second, so first is called
    // once more at the end.
    storage->AddObserver(&first);  // twice: called twice
    ASSERT_EQ(VXR_OK, storage->SetProperty(L"B", VXRVariant(2)));
    EXPECT_EQ((std::vector<std::string>{"hook:B", "first:B", "second:B", "first:B"}), log.events);

    log.events.clear();
    // Clear announces nothing, so afterwards the log holds only the events for C.
    storage->RemoveObserver(&first);  // removes both entries
    ASSERT_EQ(VXR_OK, storage->Clear());
    EXPECT_EQ(0, storage->GetPropertyCount());
    ASSERT_EQ(VXR_OK, storage->SetProperty(L"C", VXRVariant(3)));
    EXPECT_EQ((std::vector<std::string>{"hook:C", "second:C"}), log.events);
    // The observers are locals, so both are detached before the test body ends while the storage
    // lives on in the fixture.
    storage->RemoveObserver(&second);
}

TEST_F(PropertyStorage, AddToHonoursTheOverwriteFlag) {
    // dest starts with B=20 and C=30, while the source holds A=1 and B=2.
    storage->SetProperty(L"A", VXRVariant(1));
    storage->SetProperty(L"B", VXRVariant(2));
    EventLog destLog;
    VXRInterfacePtr_T<PlainStorage> dest(new PlainStorage(&destLog));
    dest->SetProperty(L"B", VXRVariant(20));
    dest->SetProperty(L"C", VXRVariant(30));

    // Without overwrite only missing names are added: A arrives, B keeps 20, and the count becomes
    // 3.
    ASSERT_EQ(VXR_OK, storage->AddTo(dest, false, false));
    EXPECT_EQ(3, dest->GetPropertyCount());
    EXPECT_EQ(1, ReadInt(dest, L"A"));
    EXPECT_EQ(20, ReadInt(dest, L"B"));

    // With overwrite B takes the source's 2; C is absent from the source and is left alone.
    ASSERT_EQ(VXR_OK, storage->AddTo(dest, true, false));
    EXPECT_EQ(2, ReadInt(dest, L"B"));
    EXPECT_EQ(30, ReadInt(dest, L"C"));
}

// A denied name is skipped and the walk goes on; any other failure ends AddTo with that result.
TEST_F(PropertyStorage, AddToSkipsDeniedNamesAndStopsAtOtherFailures) {
    storage->SetProperty(L"A", VXRVariant(1));
    storage->SetProperty(L"B", VXRVariant(2));
    storage->SetProperty(L"C", VXRVariant(3));
    EventLog destLog;
    VXRInterfacePtr_T<PlainStorage> dest(new PlainStorage(&destLog));
    dest->Refuse(L"B", VXR_ACCESS_DENIED);
    // A and C are copied and B is skipped, yet the call still returns VXR_OK.
    ASSERT_EQ(VXR_OK, storage->AddTo(dest, true, false));
    EXPECT_EQ(2, dest->GetPropertyCount());
    EXPECT_FALSE(dest->HasProperty(L"B"));

    VXRInterfacePtr_T<PlainStorage> failing(new PlainStorage(&destLog));
    failing->Refuse(L"B", VXR_OUT_OF_RANGE);
    TraceCapture trace;
    // The failure is returned unchanged and traced with the property's name; names go in order A,
    // B, C, so C is never reached.
    EXPECT_EQ(VXR_OUT_OF_RANGE, storage->AddTo(failing, true, false));
    EXPECT_EQ(1, failing->GetPropertyCount());  // A was copied before B failed
    EXPECT_TRUE(trace.Contains(L"AddTo() - failed to copy property=B"));
}

// With deep set, an object that can be cloned is cloned, and any other interface is shared by
// taking one more reference.
TEST_F(PropertyStorage, DeepAddToClonesOnlyClonableInterfaces) {
    bool destroyed = false;
    VXRInterfacePtr_T<CountedObject> plain(new CountedObject(&destroyed));
    VXRInterfacePtr_T<ClonableObject> clonable(new ClonableObject());
    storage->SetProperty(L"Plain", plain);
    storage->SetProperty(L"Clonable", clonable);
    // Two references: the test's pointer and the stored copy.
    EXPECT_EQ(2, plain->RefCount());

    EventLog destLog;
    VXRInterfacePtr_T<PlainStorage> dest(new PlainStorage(&destLog));
    ASSERT_EQ(VXR_OK, storage->AddTo(dest, true, true));
    EXPECT_EQ(3, plain->RefCount());  // shared, acquired once more
    EXPECT_EQ(plain.GetPtr(), ReadInterface(dest, L"Plain"));
    VXRInterface* copied = ReadInterface(dest, L"Clonable");
    // The destination holds a new object, and the clone counter shows that exactly one clone was
    // made.
    EXPECT_NE(static_cast<VXRInterface*>(clonable.GetPtr()), copied);
    EXPECT_EQ(1, clonable->Clones());

    // Without the deep flag a clonable object is shared.
    VXRInterfacePtr_T<PlainStorage> shallow(new PlainStorage(&destLog));
    ASSERT_EQ(VXR_OK, storage->AddTo(shallow, true, false));
    EXPECT_EQ(static_cast<VXRInterface*>(clonable.GetPtr()), ReadInterface(shallow, L"Clonable"));

    // Once cloning fails, a deep AddTo returns the clone's error and traces the property name.
    clonable->FailClones(VXR_OUT_OF_MEMORY);
    TraceCapture trace;
    VXRInterfacePtr_T<PlainStorage> failed(new PlainStorage(&destLog));
    EXPECT_EQ(VXR_OUT_OF_MEMORY, storage->AddTo(failed, true, true));
    EXPECT_TRUE(trace.Contains(L"AddTo() - failed to duplicate buffer=Clonable"));
}

TEST_F(PropertyStorage, CopyToReplacesAndOntoItselfChangesNothing) {
    storage->SetProperty(L"A", VXRVariant("a"));
    storage->SetProperty(L"B", VXRVariant(2));
    log.events.clear();
    // CopyTo onto itself keeps both names and sends no event, not even to the hook.
    ASSERT_EQ(VXR_OK, storage->CopyTo(storage, false));
    EXPECT_EQ(2, storage->GetPropertyCount());
    EXPECT_TRUE(log.events.empty());

    // Adding a storage into itself reads each value before it is replaced.
    ASSERT_EQ(VXR_OK, storage->AddTo(storage, true, true));
    // Both values survive being read and written back within the same storage.
    EXPECT_EQ(2, ReadInt(storage, L"B"));
    VXRVariant a;
    ASSERT_EQ(VXR_OK, storage->GetProperty(L"A", &a));
    EXPECT_STREQ("a", a.stringValue);

    EventLog destLog;
    VXRInterfacePtr_T<PlainStorage> dest(new PlainStorage(&destLog));
    dest->SetProperty(L"Old", VXRVariant(1));
    // CopyTo first drops what the destination held, so Old is gone and only A and B remain.
    ASSERT_EQ(VXR_OK, storage->CopyTo(dest, false));
    EXPECT_EQ(2, dest->GetPropertyCount());
    EXPECT_FALSE(dest->HasProperty(L"Old"));
}

// Each null pointer is refused with VXR_INVALID_POINTER and an assertion trace naming the
// parameter; HasProperty has no error code and answers false.
TEST_F(PropertyStorage, NullArgumentsAndQueries) {
    TraceCapture trace;
    EXPECT_EQ(VXR_INVALID_POINTER, storage->SetProperty(nullptr, VXRVariant(1)));
    EXPECT_TRUE(trace.Contains(L"Assertion failed:invalid pointer : pName"));
    EXPECT_EQ(VXR_INVALID_POINTER, storage->GetProperty(L"A", static_cast<VXRVariantStruct*>(nullptr)));
    EXPECT_TRUE(trace.Contains(L"invalid pointer : pValue"));
    EXPECT_EQ(VXR_INVALID_POINTER, storage->AddTo(nullptr, true, false));
    EXPECT_EQ(VXR_INVALID_POINTER, storage->CopyTo(nullptr, false));
    EXPECT_TRUE(trace.Contains(L"invalid pointer : pDest"));
    EXPECT_FALSE(storage->HasProperty(nullptr));
    EXPECT_TRUE(trace.Contains(L"Assertion failed:pName != NULL"));

    void* out = nullptr;
    // A qualified call to the VXRPropertyStorageImpl version; a successful query answers with the
    // storage seen as VXRPropertyStorage, and the Release below balances it.
    ASSERT_EQ(VXR_OK, storage->VXRPropertyStorageImpl::QueryInterface(VXRPropertyStorage::IID(), &out));
    EXPECT_EQ(static_cast<VXRPropertyStorage*>(storage), out);
    storage->Release();
    // out is pointed at itself so the test can see that a failed query leaves it unchanged.
    out = &out;
    // This implementation refuses the base interface ID, and out keeps its value.
    EXPECT_EQ(VXR_NO_INTERFACE, storage->VXRPropertyStorageImpl::QueryInterface(VXRInterface::IID(), &out));
    EXPECT_EQ(static_cast<void*>(&out), out);
}

// A refused store must neither change the old value nor reach the hook or any observer.
TEST_F(PropertyStorage, OutOfMemoryStoresNothingAndTellsNobody) {
    RecordingObserver observer(&log, "observer");
    storage->AddObserver(&observer);
    ASSERT_EQ(VXR_OK, storage->SetProperty(L"Name", VXRVariant("old")));
    log.events.clear();
    VXRVariant replacement("new");
    {
        ScopedAllocationFailure failure;
        // Inside each scope the store fails with VXR_OUT_OF_MEMORY, both for a variant and for the
        // narrow-text overload.
        EXPECT_EQ(VXR_OUT_OF_MEMORY, storage->SetProperty(L"Name", replacement));
    }
    {
        ScopedAllocationFailure failure;
        EXPECT_EQ(VXR_OUT_OF_MEMORY, storage->SetProperty(L"Name", "typed"));
    }
    // A value with an invalid tag cannot be copied either: refused, not announced.
    VXRVariantStruct invalid;
    invalid.type = static_cast<VXR_VARIANT_TYPE>(7);
    // Only the tag is wrong; the payload is set so the struct is fully written.
    invalid.int64Value = 0;
    EXPECT_EQ(VXR_INVALID_ARG, storage->SetProperty(L"Name", invalid));
    // A new name is refused the same way, and no entry is created for it.
    EXPECT_EQ(VXR_INVALID_ARG, storage->SetProperty(L"Other", invalid));
    EXPECT_FALSE(storage->HasProperty(L"Other"));
    // Empty: no refused store reached the hook or the observer.
    EXPECT_TRUE(log.events.empty());
    VXRVariant value;
    ASSERT_EQ(VXR_OK, storage->GetProperty(L"Name", &value));
    EXPECT_STREQ("old", value.stringValue);
    storage->RemoveObserver(&observer);
}

// A description that could not keep its name for want of memory is refused at registration,
// and the storage keeps the table it had.
TEST(PropertyStorageExOutOfMemory, ADescriptionWithoutItsNameIsNotRegistered) {
    EventLog log;
    VXRPropertyInfoImpl kept[] = {
        {L"QueueDepth", L"", VXR_VARIANT_INT64, 0, VXRVariant(3), VXRVariant(), VXRVariant(), true, nullptr},
    };
    // Registered before allocations start failing, so this one-row table is intact.
    VXRInterfacePtr_T<ExStorage> storage(new ExStorage(&log, kept, 1));
    ScopedAllocationFailure failure(1000);
    VXRPropertyInfoImpl starved(L"RepeatLastPicture", L"", VXR_VARIANT_BOOL, 0, VXRVariant(false), VXRVariant(),
                                VXRVariant(), true, nullptr);
    // Built while allocation fails, this description has no name; RegisterProperties then refuses
    // the whole table, and the storage keeps its one-row table.
    ASSERT_EQ(nullptr, starved.name);
    EXPECT_EQ(VXR_OUT_OF_MEMORY, storage->RegisterProperties(&starved, 1));
    EXPECT_EQ(1u, storage->GetPropertiesInfoCount());
    EXPECT_TRUE(storage->HasProperty(L"QueueDepth"));
    EXPECT_FALSE(storage->HasProperty(L"RepeatLastPicture"));
}

// Typed overloads: an int is stored as INT64, reads go into int64_t, bool or int32_t, a missing
// name leaves the output as it was, and reading a wide text into int32_t still returns VXR_OK.
TEST_F(PropertyStorage, TypedHelpers) {
    ASSERT_EQ(VXR_OK, storage->SetProperty(L"Count", 7));
    ASSERT_EQ(VXR_OK, storage->SetProperty(L"Flag", true));
    int64_t count = 0;
    ASSERT_EQ(VXR_OK, storage->GetProperty(L"Count", &count));
    EXPECT_EQ(7, count);
    VXRVariant asVariant;
    ASSERT_EQ(VXR_OK, storage->GetProperty(L"Count", &asVariant));
    EXPECT_EQ(VXR_VARIANT_INT64, asVariant.type);
    bool flag = false;
    ASSERT_EQ(VXR_OK, storage->GetProperty(L"Flag", &flag));
    EXPECT_TRUE(flag);
    bool untouched = true;
    EXPECT_EQ(VXR_NOT_FOUND, storage->GetProperty(L"Missing", &untouched));
    EXPECT_TRUE(untouched);
    ASSERT_EQ(VXR_OK, storage->SetProperty(L"Text", VXRVariant(L"abc")));
    int32_t number = 5;
    ASSERT_EQ(VXR_OK, storage->GetProperty(L"Text", &number));
    EXPECT_EQ(0, number);  // a value that does not convert reads as 0
}

}  // namespace
