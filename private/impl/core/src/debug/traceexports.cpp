// Exported trace, assert, debug-counter and test-event entry points.
//
// Calls made after a service was destroyed at process exit do nothing (and answer
// the defaults), so destructors of other services may still trace.
#include <atomic>

#include "debug/testeventimpl.h"
#include "debug/traceimpl.h"
#include "debugeventcounters.h"
#include "vxr/check.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

// Scope name given to every check failure raised here and to the out-of-memory catch macros that
// end the exported functions.
constexpr wchar_t kScope[] = L"TraceImpl";

// Starts enabled. It is read and written with relaxed ordering because no other data is published
// along with the flag.
std::atomic<bool> g_assertsEnabled{true};

// Identifiers and scopes must not be null: a null one is reported and ignored.
bool TextArgumentValid(const wchar_t* text, const wchar_t* name, int32_t line) {
    if (text != nullptr) {
        return true;
    }
    // The report names the parameter and carries the caller's line, so it points at the exported
    // function that got the null rather than at this helper.
    vxr_check_failed(VXR_WFILE, line, kScope, vxr_condition_prefix(false) + L"invalid pointer : " + name);
    return false;
}

// The trace for a call on a writer's level; null when there is none to ask or the writer is
// missing, with the level to answer instead in *pLevel (the default level, or the global one).
VXRTraceImpl* TraceForWriterLevel(const wchar_t* writerId, int32_t* pLevel) {
    VXRTraceImpl* trace = VXRTraceImpl::Get();
    // Get answers null once the service was destroyed at exit. The default level is then answered,
    // the same value the setters' exit path gives.
    if (trace == nullptr) {
        *pLevel = VXR_TRACE_DEBUG;
        return nullptr;
    }
    // A null writer id answers the global level, which is also what GetWriterLevel gives for a
    // writer with no level of its own.
    if (!TextArgumentValid(writerId, L"writerId", __LINE__)) {
        *pLevel = trace->GetGlobalLevel();
        return nullptr;
    }
    return trace;
}

// The same for a writer's level in a scope; a missing scope answers the writer's own level.
VXRTraceImpl* TraceForScopeLevel(const wchar_t* writerId, const wchar_t* scope, int32_t* pLevel) {
    VXRTraceImpl* trace = TraceForWriterLevel(writerId, pLevel);
    // The scope is checked only when a trace exists and the writer id was valid. Otherwise *pLevel
    // was already set by TraceForWriterLevel and is kept. Every null return leaves *pLevel set.
    if (trace != nullptr && !TextArgumentValid(scope, L"scope", __LINE__)) {
        *pLevel = trace->GetWriterLevel(writerId);
        return nullptr;
    }
    return trace;
}

// The level answered when a writer's level cannot be looked up for want of memory.
int32_t GlobalLevel() noexcept {
    VXRTraceImpl* trace = nullptr;
    // Building the static service on the first call may throw bad_alloc. This helper is noexcept
    // because the catch macros call it while handling that same failure.
    try {
        trace = VXRTraceImpl::Get();
    } catch (const std::bad_alloc&) {
    }
    return trace != nullptr ? trace->GetGlobalLevel() : VXR_TRACE_DEBUG;
}

}  // namespace

extern "C" {

void VXRTraceW(const wchar_t* sourcePath, int32_t line, int32_t level, const wchar_t* scope, int32_t countArgs,
               const wchar_t* format, ...) {
    VXRTraceImpl* trace = nullptr;
    // Trace itself is noexcept, so only building the service can throw here. The failure is
    // counted like any other dropped line.
    try {
        trace = VXRTraceImpl::Get();
    } catch (const std::bad_alloc&) {
        // The service could not be built yet: the line is dropped.
        VXRTraceImpl::DropLine();
    }
    if (trace == nullptr) {
        return;
    }
    // The variadic list is started only when there are arguments to format. With countArgs 0 the
    // format is passed with null args and is written as literal text, so a "%" in it is not
    // interpreted.
    if (countArgs > 0 && format != nullptr) {
        va_list args;
        va_start(args, format);
        // The list goes by pointer so that Trace can tell "no arguments" (null) from an empty
        // list.
        trace->Trace(sourcePath, line, level, scope, format, &args);
        va_end(args);
    } else {
        trace->Trace(sourcePath, line, level, scope, format, nullptr);
    }
}

VXR_RESULT VXRTraceSetPath(const wchar_t* path) try {
    VXRTraceImpl* trace = VXRTraceImpl::Get();
    return trace != nullptr ? trace->SetPath(path) : VXR_NOT_INITIALIZED;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRTraceGetPath(wchar_t* buffer, int32_t* size) try {
    VXRTraceImpl* trace = VXRTraceImpl::Get();
    return trace != nullptr ? trace->GetPath(buffer, size) : VXR_NOT_INITIALIZED;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

bool VXRTraceEnableWriter(const wchar_t* writerId, bool enable) try {
    VXRTraceImpl* trace = VXRTraceImpl::Get();
    if (trace == nullptr || !TextArgumentValid(writerId, L"writerId", __LINE__)) {
        return false;
    }
    return trace->EnableWriter(writerId, enable);
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, false)

bool VXRTraceWriterEnabled(const wchar_t* writerId) try {
    VXRTraceImpl* trace = VXRTraceImpl::Get();
    if (trace == nullptr || !TextArgumentValid(writerId, L"writerId", __LINE__)) {
        return false;
    }
    return trace->WriterEnabled(writerId);
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, false)

VXR_RESULT VXRTraceEnableAsync(bool enable) try {
    VXRTraceImpl* trace = VXRTraceImpl::Get();
    // With no service left there is no worker to start or stop, so success is answered.
    return trace != nullptr ? trace->EnableAsync(enable) : VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRTraceFlush() try {
    VXRTraceImpl* trace = VXRTraceImpl::Get();
    return trace != nullptr ? trace->Flush() : VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

int32_t VXRTraceSetGlobalLevel(int32_t level) try {
    VXRTraceImpl* trace = VXRTraceImpl::Get();
    // Answers the previous global level. After destruction it answers the default level.
    return trace != nullptr ? trace->SetGlobalLevel(level) : VXR_TRACE_DEBUG;
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, VXR_TRACE_DEBUG)

int32_t VXRTraceGetGlobalLevel() { return GlobalLevel(); }

int32_t VXRTraceSetWriterLevel(const wchar_t* writerId, int32_t level) try {
    // Never returned as 0: every null return from the helpers has written the level to answer into
    // this variable first.
    int32_t answer = 0;
    VXRTraceImpl* trace = TraceForWriterLevel(writerId, &answer);
    return trace != nullptr ? trace->SetWriterLevel(writerId, level) : answer;
}
// Out of memory answers the global level through the noexcept helper, so the handler cannot throw
// a second time.
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, GlobalLevel())

int32_t VXRTraceGetWriterLevel(const wchar_t* writerId) try {
    int32_t answer = 0;
    VXRTraceImpl* trace = TraceForWriterLevel(writerId, &answer);
    return trace != nullptr ? trace->GetWriterLevel(writerId) : answer;
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, GlobalLevel())

int32_t VXRTraceSetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope, int32_t level) try {
    int32_t answer = 0;
    VXRTraceImpl* trace = TraceForScopeLevel(writerId, scope, &answer);
    return trace != nullptr ? trace->SetWriterLevelForScope(writerId, scope, level) : answer;
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, GlobalLevel())

int32_t VXRTraceGetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope) try {
    int32_t answer = 0;
    VXRTraceImpl* trace = TraceForScopeLevel(writerId, scope, &answer);
    return trace != nullptr ? trace->GetWriterLevelForScope(writerId, scope) : answer;
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, GlobalLevel())

void VXRTraceRegisterWriter(const wchar_t* writerId, VXRTraceWriter* writer) try {
    VXRTraceImpl* trace = VXRTraceImpl::Get();
    if (trace == nullptr || !TextArgumentValid(writerId, L"writerId", __LINE__)) {
        return;
    }
    // A null writer is reported separately, so the message names which argument was null.
    if (writer == nullptr) {
        vxr_check_failed(VXR_WFILE, __LINE__, kScope, vxr_condition_prefix(false) + L"invalid pointer : writer");
        return;
    }
    trace->RegisterWriter(writerId, writer);
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

void VXRTraceUnregisterWriter(const wchar_t* writerId) try {
    VXRTraceImpl* trace = VXRTraceImpl::Get();
    if (trace == nullptr || !TextArgumentValid(writerId, L"writerId", __LINE__)) {
        return;
    }
    trace->UnregisterWriter(writerId);
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

// A thread whose indentation cannot be recorded keeps tracing without it.
void VXRTraceEnterScope() try {
    VXRTraceImpl* trace = VXRTraceImpl::Get();
    if (trace != nullptr) {
        // The first Indent on a thread creates that thread's entry, which can throw bad_alloc. The
        // handler below swallows it, and the thread's indentation stays unrecorded.
        trace->Indent(1);
    }
} catch (const std::bad_alloc&) {
}

void VXRTraceExitScope() try {
    VXRTraceImpl* trace = VXRTraceImpl::Get();
    if (trace != nullptr) {
        trace->Indent(-1);
    }
} catch (const std::bad_alloc&) {
}

void VXRAssertsEnable(bool enable) { g_assertsEnabled.store(enable, std::memory_order_relaxed); }

bool VXRAssertsEnabled() { return g_assertsEnabled.load(std::memory_order_relaxed); }

void VXRDebugHitEvent(const wchar_t* group, const wchar_t* name) try {
    // Null once the counters service was destroyed, and then the hit is ignored.
    VXREventsCounter* counters = VXREventsCounter::Get();
    if (counters != nullptr) {
        counters->Hit(group, name);
    }
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

int64_t VXRDebugGetEventsCount(const wchar_t* group, const wchar_t* name) try {
    VXREventsCounter* counters = VXREventsCounter::Get();
    // A destroyed counters service answers 0 for every event.
    return counters != nullptr ? counters->GetCount(group, name) : 0;
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, 0)

void VXRTestEvent(int32_t value1, int32_t value2, ...) {
    VXRTestEventImpl* service = VXRTestEventImpl::Get();
    if (service == nullptr) {
        return;
    }
    va_list args;
    // value2 is the last named parameter. Raise hands each observer its own copy of this list.
    va_start(args, value2);
    service->Raise(value1, value2, args);
    va_end(args);
}

void VXRTestEventRegisterObserver(VXRTestEventObserver* observer) try {
    VXRTestEventImpl* service = VXRTestEventImpl::Get();
    if (service == nullptr) {
        return;
    }
    // The service is looked up first, so after destruction even a null observer is ignored without
    // a report.
    if (observer == nullptr) {
        vxr_check_failed(VXR_WFILE, __LINE__, kScope, vxr_condition_prefix(false) + L"invalid pointer : observer");
        return;
    }
    service->RegisterObserver(observer);
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

void VXRTestEventUnregisterObserver(VXRTestEventObserver* observer) {
    VXRTestEventImpl* service = VXRTestEventImpl::Get();
    if (service != nullptr) {
        // Unregistering a pointer that is not in the set leaves the set unchanged.
        service->UnregisterObserver(observer);
    }
}

}  // extern "C"
