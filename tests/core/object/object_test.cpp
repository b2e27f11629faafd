// Object model: identifiers, reference counting, interface queries, smart pointers,
// observer lists and the allocator.
#include "vxr/interface.h"

#include <gtest/gtest.h>

#include "support/allocfailure.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace vxr;

namespace {

class ITestValue : public virtual VXRInterface {
public:
    // Differs from ITestOther's identifier only in the last byte, so a comparison that skipped a
    // field would confuse the two.
    VXR_DECLARE_IID(0x11111111, 0x2222, 0x3333, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb)
    virtual int Value() = 0;
};

// Declares no identifier of its own: answers its base's.
class ITestDerived : public virtual ITestValue {};

class ITestOther : public virtual VXRInterface {
public:
    VXR_DECLARE_IID(0x11111111, 0x2222, 0x3333, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbc)
};

// Increments the caller's counter when destroyed, so tests can see exactly when and how often an
// object dies.
class TestValue : public VXRInterfaceImpl<ITestValue> {
public:
    explicit TestValue(int* destroyed, int value = 7) : m_destroyed(destroyed), m_value(value) {}
    ~TestValue() override { ++*m_destroyed; }
    int Value() override { return m_value; }
    // Lets one object keep another alive, as the assignment test needs.
    VXRInterfacePtr_T<TestValue> child;

private:
    int* m_destroyed;
    int m_value;
};

// Answers ITestOther as well, then what its implementation base answers.
class TestBoth : public VXRInterfaceImpl<ITestValue>, public virtual ITestOther {
public:
    int Value() override { return 1; }
    // Answers ITestOther itself, taking a reference as every successful query must; every other
    // identifier goes to the implementation base.
    VXR_RESULT QueryInterface(const VXRGuid& iid, void** pp) override {
        if (iid == ITestOther::IID()) {
            *pp = static_cast<ITestOther*>(this);
            Acquire();
            return VXR_OK;
        }
        return VXRInterfaceImpl<ITestValue>::QueryInterface(iid, pp);
    }
    // Both forward to the implementation base, so one reference count serves both interfaces.
    int32_t Acquire() override { return VXRInterfaceImpl<ITestValue>::Acquire(); }
    int32_t Release() override { return VXRInterfaceImpl<ITestValue>::Release(); }
};

TEST(ObjectGuid, ComparesEveryFieldAndIidIsConstant) {
    const VXRGuid a(0x9d872f34, 0x90dc, 0x4b93, 0xb6, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdb);
    EXPECT_TRUE(a == VXRInterface::IID());
    // Each variant differs from a in one field: the first three in the long and the two words, the
    // last two in the first and last bytes.
    const VXRGuid variants[] = {
        {0x9d872f35, 0x90dc, 0x4b93, 0xb6, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdb},
        {0x9d872f34, 0x90dd, 0x4b93, 0xb6, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdb},
        {0x9d872f34, 0x90dc, 0x4b94, 0xb6, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdb},
        {0x9d872f34, 0x90dc, 0x4b93, 0xb7, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdb},
        {0x9d872f34, 0x90dc, 0x4b93, 0xb6, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdc},
    };
    for (const VXRGuid& v : variants) {
        EXPECT_FALSE(v == a);
        EXPECT_TRUE(v != a);
    }
    // IID returns the same object on every call, not a fresh copy.
    EXPECT_EQ(&VXRInterface::IID(), &VXRInterface::IID());
    EXPECT_TRUE(VXRClonable::IID() ==
                VXRGuid(0xbae69a4d, 0xd445, 0x4851, 0x9b, 0xc1, 0x3f, 0xf7, 0xe1, 0xb5, 0x5f, 0xcb));
    // Without its own identifier declaration, ITestDerived answers its base's identifier.
    EXPECT_TRUE(ITestDerived::IID() == ITestValue::IID());
    EXPECT_TRUE(ITestOther::IID() != ITestValue::IID());
}

TEST(ObjectInterfaceImpl, CountsReferencesAndDestroysOnce) {
    int destroyed = 0;
    TestValue* object = new TestValue(&destroyed);
    // A newly made object starts at 0 references.
    EXPECT_EQ(object->RefCount(), 0);
    EXPECT_EQ(object->Acquire(), 1);
    EXPECT_EQ(object->Acquire(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->Release(), 0);
    // The release that reaches 0 destroys the object, and it does so once.
    EXPECT_EQ(destroyed, 1);
}

TEST(ObjectInterfaceImpl, ConcurrentAcquireAndReleaseKeepTheCount) {
    int destroyed = 0;
    VXRInterfacePtr_T<TestValue> object(new TestValue(&destroyed));
    std::vector<std::thread> threads;
    // 8 threads each make and drop 10 000 copies; if any increment were lost, the count would not
    // end at 1.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                VXRInterfacePtr_T<TestValue> copy(object);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(object->RefCount(), 1);
    object = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(ObjectInterfaceImpl, QueryAnswersItsInterfacesAndLeavesTheOutPointerOtherwise) {
    int destroyed = 0;
    VXRInterfacePtr_T<TestValue> object(new TestValue(&destroyed));
    void* out = nullptr;
    ASSERT_EQ(object->QueryInterface(VXRInterface::IID(), &out), VXR_OK);
    // The out pointer is the VXRInterface part of the object, which can differ from the object's
    // address, hence the casts.
    EXPECT_EQ(out, static_cast<void*>(static_cast<VXRInterface*>(object.GetPtr())));
    EXPECT_EQ(object->RefCount(), 2);
    static_cast<VXRInterface*>(out)->Release();

    ASSERT_EQ(object->QueryInterface(ITestValue::IID(), &out), VXR_OK);
    EXPECT_EQ(static_cast<ITestValue*>(out)->Value(), 7);
    static_cast<ITestValue*>(out)->Release();

    void* sentinel = reinterpret_cast<void*>(0x1234);
    out = sentinel;
    EXPECT_EQ(object->QueryInterface(ITestOther::IID(), &out), VXR_NO_INTERFACE);
    // A failed query leaves the out pointer at the sentinel and takes no reference.
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(object->RefCount(), 1);
    // A null out pointer is refused, and no reference is taken.
    EXPECT_EQ(object->QueryInterface(ITestValue::IID(), nullptr), VXR_INVALID_POINTER);
    EXPECT_EQ(object->RefCount(), 1);
}

TEST(ObjectInterfaceImpl, ReplacedQueryTestsOwnIdentifiersThenTheBase) {
    VXRInterfacePtr_T<TestBoth> both(new TestBoth);
    // Reached through TestBoth's own ITestOther branch; the next adaptation comes back through the
    // base query.
    VXRInterfacePtr_TAdapted<ITestOther> other(both);
    ASSERT_NE(other.GetPtr(), nullptr);
    VXRInterfacePtr_TAdapted<ITestValue> value(other);
    ASSERT_NE(value.GetPtr(), nullptr);
    EXPECT_EQ(value->Value(), 1);
    // 3 = both, other and value, each holding one reference.
    EXPECT_EQ(both->RefCount(), 3);
}

TEST(ObjectInterfacePtr, AssignmentAcquiresNewBeforeReleasingOld) {
    int destroyed = 0;
    VXRInterfacePtr_T<TestValue> p(new TestValue(&destroyed, 1));
    TestValue* raw = p;
    // Assigning the held pointer back leaves the count at 1, because the new reference is taken
    // before the old one is dropped.
    p = raw;  // self-assignment
    EXPECT_EQ(raw->RefCount(), 1);
    VXRInterfacePtr_T<TestValue>& same = p;
    p = same;
    EXPECT_EQ(raw->RefCount(), 1);

    // The new object is only kept alive by the old one.
    p->child = new TestValue(&destroyed, 2);
    // The child's only owner is the parent that p releases. Taking the child first keeps it alive:
    // the parent dies (destroyed 1), drops its child reference, and p's reference remains (count
    // 1).
    p = p->child;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(p->Value(), 2);
    EXPECT_EQ(p->RefCount(), 1);

    VXRInterfacePtr_T<TestValue> copy(p);
    EXPECT_EQ(p->RefCount(), 2);
    EXPECT_TRUE(copy == p);
    EXPECT_TRUE(copy == p.GetPtr());
    // A move hands the reference over: the source becomes null and the count stays at 2.
    VXRInterfacePtr_T<TestValue> moved(std::move(copy));
    EXPECT_EQ(copy.GetPtr(), nullptr);
    EXPECT_EQ(p->RefCount(), 2);
    VXRInterfacePtr_T<TestValue> target;
    target = std::move(moved);  // move assignment hands the reference over
    EXPECT_EQ(moved.GetPtr(), nullptr);
    EXPECT_EQ(p->RefCount(), 2);
    moved = std::move(target);
    moved = nullptr;
    // After moving back and clearing, only p's reference remains.
    EXPECT_EQ(p->RefCount(), 1);
    p = nullptr;
    // The last release destroys the second object, so both are now destroyed.
    EXPECT_EQ(destroyed, 2);
}

TEST(ObjectInterfacePtr, AddressOfReleasesAndServesAsOutParameter) {
    int destroyed = 0;
    VXRInterfacePtr_T<TestValue> p(new TestValue(&destroyed));
    // Taking the address releases the held object so the slot can be written as an out parameter;
    // with its only reference gone, the object is destroyed.
    TestValue** slot = &p;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(*slot, nullptr);
    TestValue* created = new TestValue(&destroyed);
    created->Acquire();  // the reference an out parameter hands over
    *slot = created;
    EXPECT_EQ(p->RefCount(), 1);
    // Detach hands the reference out without releasing it, and Attach takes it back without
    // acquiring, so the count stays 1.
    TestValue* detached = p.Detach();
    EXPECT_EQ(p.GetPtr(), nullptr);
    p.Attach(detached);
    EXPECT_EQ(p->RefCount(), 1);
}

TEST(ObjectInterfacePtrAdapted, NullOrUnansweredSourceGivesNull) {
    int destroyed = 0;
    VXRInterfacePtr_T<TestValue> object(new TestValue(&destroyed));
    {
        // TestValue does not answer ITestOther, so the adapted pointer is null.
        VXRInterfacePtr_TAdapted<ITestOther> other(object.GetPtr());
        EXPECT_EQ(other.GetPtr(), nullptr);
        VXRInterfacePtr_TAdapted<ITestValue> none(static_cast<VXRInterface*>(nullptr));
        EXPECT_EQ(none.GetPtr(), nullptr);
        VXRInterfacePtr_TAdapted<ITestValue> value(static_cast<VXRInterface*>(object.GetPtr()));
        ASSERT_NE(value.GetPtr(), nullptr);
        EXPECT_EQ(object->RefCount(), 2);
        // Assigning a null of another interface releases the held object.
        value = static_cast<ITestOther*>(nullptr);
        EXPECT_EQ(object->RefCount(), 1);
        // Assigning a pointer that answers ITestValue queries again and adds a reference.
        value = object;
        EXPECT_EQ(object->RefCount(), 2);
    }
    // The adapted pointers going out of scope gave back their references.
    EXPECT_EQ(object->RefCount(), 1);
}

// ---- observers ---------------------------------------------------------------------

struct Observer {
    virtual ~Observer() {}
    virtual void OnEvent() { ++calls; }
    virtual void OnValue(const wchar_t* name) { names.push_back(name); }
    int calls = 0;
    std::vector<std::wstring> names;
};

// Makes the protected ClearObservers and NotifyObservers callable from the tests.
class Observable : public VXRObservableImpl<Observer> {
public:
    using VXRObservableImpl<Observer>::ClearObservers;
    using VXRObservableImpl<Observer>::NotifyObservers;
};

TEST(ObjectObservable, DuplicatesAreCalledTwiceAndRemovedTogether) {
    Observable list;
    Observer a, b;
    list.AddObserver(&a);
    list.AddObserver(&b);
    // a is now listed twice, so each walk calls it twice.
    list.AddObserver(&a);
    list.NotifyObservers(&Observer::OnEvent);
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 1);
    // Extra arguments are passed on to each observer's method.
    list.NotifyObservers(&Observer::OnValue, L"Width");
    EXPECT_EQ(a.names, (std::vector<std::wstring>{L"Width", L"Width"}));
    // One removal drops both entries of a.
    list.RemoveObserver(&a);
    Observer never;
    // Removing an observer that was never added changes nothing.
    list.RemoveObserver(&never);
    list.NotifyObservers(&Observer::OnEvent);
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 2);
    list.ClearObservers();
    list.NotifyObservers(&Observer::OnEvent);
    EXPECT_EQ(b.calls, 2);
}

TEST(ObjectObservable, ObserverAddedDuringTheWalkIsCalledInTheSameWalk) {
    Observable list;
    Observer late;
    struct Adder : Observer {
        Observable* list;
        Observer* late;
        void OnEvent() override {
            Observer::OnEvent();
            if (calls == 1) list->AddObserver(late);  // re-enters the list's lock
        }
    } adder;
    adder.list = &list;
    adder.late = &late;
    list.AddObserver(&adder);
    list.NotifyObservers(&Observer::OnEvent);
    // The calls == 1 check keeps adder from adding late twice; late is called in the same walk it
    // was added during.
    EXPECT_EQ(adder.calls, 1);
    EXPECT_EQ(late.calls, 1);
}

TEST(ObjectObservable, ObserverRemovingItselfDuringTheWalkIsSafe) {
    Observable list;
    struct Remover : Observer {
        Observable* list;
        void OnEvent() override {
            Observer::OnEvent();
            list->RemoveObserver(this);
        }
    } first, second;
    first.list = &list;
    second.list = &list;
    list.AddObserver(&first);
    list.AddObserver(&second);
    list.NotifyObservers(&Observer::OnEvent);
    list.NotifyObservers(&Observer::OnEvent);
    // first removed itself during the first walk, so the second walk does not call it.
    EXPECT_EQ(first.calls, 1);
    // The test accepts that second may be skipped in the walk where first removed itself, but not
    // that it is called twice.
    EXPECT_LE(second.calls, 1);
}

// The first few observers need no allocation: a surface handed to an engine that watches it
// is watched even when memory has run out.
TEST(ObjectObservable, TheFirstObserversAreAddedWithoutMemory) {
    Observable list;
    Observer observers[4];
    {
        // While this object lives, allocations fail. All four adds must still take effect, as the
        // calls after the scope show.
        vxr::test::ScopedAllocationFailure noMemory(1000);
        for (Observer& observer : observers) list.AddObserver(&observer);
    }
    list.NotifyObservers(&Observer::OnEvent);
    for (const Observer& observer : observers) EXPECT_EQ(observer.calls, 1);
}

// Removals at either side of the inline entries keep the order of the rest.
TEST(ObjectObservable, OrderHoldsAcrossInlineAndHeapEntries) {
    Observable list;
    struct Recorder : Observer {
        std::vector<int>* order;
        int id;
        void OnEvent() override { order->push_back(id); }
    } recorders[7];
    std::vector<int> order;
    for (int i = 0; i < 7; ++i) {
        recorders[i].order = &order;
        recorders[i].id = i;
        list.AddObserver(&recorders[i]);
    }
    // The order goes 0–6, then 0,2,3,4,5,6, then 0,2,3,4,6, then 0,2,3,4,6,1 after re-adding 1,
    // and finally 2,3,4,6,1.
    list.RemoveObserver(&recorders[1]);
    list.RemoveObserver(&recorders[5]);
    list.AddObserver(&recorders[1]);
    list.RemoveObserver(&recorders[0]);
    list.NotifyObservers(&Observer::OnEvent);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 6, 1}));
}

TEST(ObjectObservable, OtherThreadsWaitWhileObserversRun) {
    Observable list;
    std::atomic<bool> started{false}, added{false};
    struct Slow : Observer {
        std::atomic<bool>* started;
        std::atomic<bool>* added;
        bool sawAdded = true;
        void OnEvent() override {
            *started = true;
            // Keeps the walk running while the main thread tries to add an observer.
            vxr_sleep(40);
            // Read at the end of the walk; it is false only if AddObserver had not yet returned.
            sawAdded = *added;
        }
    } slow;
    slow.started = &started;
    slow.added = &added;
    list.AddObserver(&slow);
    Observer other;
    std::thread notifier([&] { list.NotifyObservers(&Observer::OnEvent); });
    while (!started) vxr_sleep(1);
    list.AddObserver(&other);  // waits for the walk to end
    added = true;
    notifier.join();
    // AddObserver waited for the walk, so the observer never saw added set. other was added after
    // the walk and was never called.
    EXPECT_FALSE(slow.sawAdded);
    EXPECT_EQ(other.calls, 0);
}

TEST(ObjectAllocator, VectorsUseTheFrameworkAllocator) {
    vxr_vector<int> v;
    // 1000 push_backs force several reallocations through the framework allocator.
    for (int i = 0; i < 1000; ++i) v.push_back(i);
    EXPECT_EQ(v[999], 999);
    // All instances compare equal whatever their element type, so memory from one can be freed
    // through another.
    EXPECT_TRUE(vxr_allocator<int>() == vxr_allocator<double>());
    EXPECT_FALSE(vxr_allocator<int>() != vxr_allocator<char>());
}

}  // namespace
