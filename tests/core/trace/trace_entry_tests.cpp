// Entry points beside the trace itself: test events, the asserts flag, debug event
// counters, and calls made after the services were destroyed at process exit.
#include <cstdlib>
#include <string>
#include <vector>

#include "support/tracecapture.h"

namespace {

// Reads the variadic arguments that follow the two fixed integers, an int and then a wide string.
// These reads must match the types the caller passed to VXRTestEvent exactly.
class RecordingObserver : public VXRTestEventObserver {
public:
    void OnEvent(int32_t value1, int32_t value2, va_list args) override {
        const int extra = va_arg(args, int);
        const wchar_t* text = va_arg(args, const wchar_t*);
        events.push_back(std::to_wstring(value1) + L"," + std::to_wstring(value2) + L"," + std::to_wstring(extra) +
                         L"," + text);
    }
    std::vector<std::wstring> events;
};

// Registering the same observer twice leaves one entry, so each registered observer sees each
// event once with identical arguments.
TEST(TraceTestEvents, ObserversAreCalledOnceEachWithTheSameArguments) {
    RecordingObserver first;
    RecordingObserver second;
    VXRTestEventRegisterObserver(&first);
    VXRTestEventRegisterObserver(&first);  // stays once
    VXRTestEventRegisterObserver(&second);
    VXRTestEvent(7, -1, 42, L"hello");
    ASSERT_EQ(1u, first.events.size());
    EXPECT_EQ(L"7,-1,42,hello", first.events[0]);
    ASSERT_EQ(1u, second.events.size());
    EXPECT_EQ(L"7,-1,42,hello", second.events[0]);

    VXRTestEventUnregisterObserver(&first);
    // Removing an observer that is not registered is tolerated.
    VXRTestEventUnregisterObserver(&first);  // absent: no error
    VXRTestEvent(1, 2, 3, L"again");
    EXPECT_EQ(1u, first.events.size());
    EXPECT_EQ(2u, second.events.size());
    VXRTestEventUnregisterObserver(&second);
    // With no observers left, the event reaches nobody and the earlier records stay unchanged.
    VXRTestEvent(1, 2, 3, L"nobody");
    EXPECT_EQ(2u, second.events.size());
}

class OrderObserver : public VXRTestEventObserver {
public:
    // Records only its own address, so the vector shows the call order.
    void OnEvent(int32_t, int32_t, va_list) override { order->push_back(this); }
    std::vector<const VXRTestEventObserver*>* order = nullptr;
};

// Observers are called in ascending address order, not registration order. Elements of one array
// have ascending addresses, so the expected order is index order.
TEST(TraceTestEvents, ObserversAreCalledInAscendingAddressOrder) {
    std::vector<const VXRTestEventObserver*> order;
    OrderObserver observers[3];
    // Registering in descending order rules out insertion order as the cause of the observed
    // order.
    for (int i = 2; i >= 0; --i) {  // registered in descending order
        observers[i].order = &order;
        VXRTestEventRegisterObserver(&observers[i]);
    }
    VXRTestEvent(0, 0);
    // The observers are locals, so each is removed before the array is destroyed.
    for (auto& observer : observers) VXRTestEventUnregisterObserver(&observer);
    EXPECT_EQ((std::vector<const VXRTestEventObserver*>{&observers[0], &observers[1], &observers[2]}), order);
}

class SelfRemovingObserver : public VXRTestEventObserver {
public:
    // Removes itself and its partner while the notification loop is running, which the dispatch
    // has to tolerate without skipping into a removed observer.
    void OnEvent(int32_t, int32_t, va_list) override {
        ++calls;
        VXRTestEventUnregisterObserver(this);
        if (partner != nullptr) VXRTestEventUnregisterObserver(partner);
    }
    int calls = 0;
    VXRTestEventObserver* partner = nullptr;
};

TEST(TraceTestEvents, AnObserverMayUnregisterObserversFromOnEvent) {
    SelfRemovingObserver observers[2];
    observers[0].partner = &observers[1];
    observers[1].partner = &observers[0];
    VXRTestEventRegisterObserver(&observers[0]);
    VXRTestEventRegisterObserver(&observers[1]);
    VXRTestEvent(0, 0);
    // whichever ran first removed both: exactly one call in all
    EXPECT_EQ(1, observers[0].calls + observers[1].calls);
    // Both were removed during the first event, so the second reaches neither.
    VXRTestEvent(0, 0);
    EXPECT_EQ(1, observers[0].calls + observers[1].calls);
}

// Asserts are on until VXRAssertsEnable(false) is called.
TEST(TraceAsserts, EnabledUntilSwitchedOff) {
    EXPECT_TRUE(VXRAssertsEnabled());
    VXRAssertsEnable(false);
    EXPECT_FALSE(VXRAssertsEnabled());
    VXRAssertsEnable(true);
    EXPECT_TRUE(VXRAssertsEnabled());
}

// Counters are keyed by the pair of group and name; a pair never hit reads as zero.
TEST(TraceDebugEvents, HitsAreCountedPerGroupAndName) {
    EXPECT_EQ(0, VXRDebugGetEventsCount(L"F2Group", L"Buffer:Created"));
    VXRDebugHitEvent(L"F2Group", L"Buffer:Created");
    VXRDebugHitEvent(L"F2Group", L"Buffer:Created");
    VXRDebugHitEvent(L"F2Other", L"Buffer:Created");
    EXPECT_EQ(2, VXRDebugGetEventsCount(L"F2Group", L"Buffer:Created"));
    EXPECT_EQ(1, VXRDebugGetEventsCount(L"F2Other", L"Buffer:Created"));
}

// Runs after the trace and test-event services are destroyed at exit: it was
// registered before their first use.
void CallEverythingLate() {
    // Exercises formatting with a "%d" argument after the trace has been destroyed.
    VXRTraceW(L"late.cpp", 1, VXR_TRACE_ERROR, L"Late", 1, L"%d", 1);
    VXRTraceEnterScope();
    VXRTraceExitScope();
    VXRTraceSetGlobalLevel(4);
    VXRTraceEnableWriter(L"Console", true);
    VXRTraceRegisterWriter(L"Late", nullptr);
    VXRTraceEnableAsync(true);
    VXRTraceEnableAsync(false);
    VXRTraceFlush();
    // Real storage is passed so that only the destroyed state, not a bad argument, is being
    // exercised.
    wchar_t buffer[16];
    int32_t size = 16;
    VXRTraceGetPath(buffer, &size);
    VXRTestEvent(1, 2);
    VXRDebugHitEvent(L"Late", L"Hit");
}

// Runs in a child process because it ends the process on purpose.
TEST(TraceExitDeathTest, CallsAfterTheServicesWereDestroyedAreHarmless) {
    // The threadsafe style re-executes the test binary for the child rather than forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The std::atexit call happens before the first trace or test-event use. Handlers registered
    // before a static object's construction completes run after its destructor, so
    // CallEverythingLate runs after the services are gone. Console and debug output are turned
    // off, async tracing is left running, and exit code 0 means no late call crashed.
    EXPECT_EXIT(
        {
            std::atexit(CallEverythingLate);
            VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, false);
            VXRTraceEnableWriter(VXR_TRACE_WRITER_DEBUG_OUTPUT, false);
            VXRTraceEnableAsync(true);  // left running: destruction stops it
            VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"first use");
            VXRTestEvent(0, 0);
            VXRDebugHitEvent(L"Early", L"Hit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
