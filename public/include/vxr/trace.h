// Trace, debug and test-event entry points of the core library.
//
// One process-wide trace service writes lines of the form
//   <time> <thread id> <indentation>[<scope>] <level>: <source(line):><message>
// to its registered writers: "DebugOutput" (standard error on this system),
// "Console" (standard output, UTF-8) and "File" (a UTF-16LE log file, written only
// after VXRTraceSetPath). Levels filter lines globally, per writer and per writer and
// scope. Every function here may be called from any thread.
#pragma once

#include <cstdarg>

#include "vxr/platform.h"
#include "vxr/result.h"

// Trace levels; a lower value is more severe. Any other value is accepted too.
enum VXR_TRACE_LEVEL : int32_t {
    VXR_TRACE_ERROR = 0,
    VXR_TRACE_WARNING = 1,
    VXR_TRACE_INFO = 2,
    VXR_TRACE_DEBUG = 3,
    VXR_TRACE_TRACE = 4,
};

// Identifiers of the standard writers.
#define VXR_TRACE_WRITER_DEBUG_OUTPUT L"DebugOutput"
#define VXR_TRACE_WRITER_FILE L"File"
#define VXR_TRACE_WRITER_CONSOLE L"Console"

// A trace writer implemented by applications and registered under an identifier.
// The trace service does not own it. Writers are called under the service's writer
// lock, never concurrently with one another; the line is complete with its "\r\n".
class VXRTraceWriter {
public:
    virtual ~VXRTraceWriter() {}
    virtual void Write(const wchar_t* scope, const wchar_t* line) = 0;
    virtual void Flush() = 0;
};

// An observer of test events, implemented by applications. OnEvent receives the two
// values of VXRTestEvent and an argument list positioned at its further arguments.
class VXRTestEventObserver {
public:
    virtual ~VXRTestEventObserver() {}
    virtual void OnEvent(int32_t value1, int32_t value2, va_list args) = 0;
};

// ---- trace --------------------------------------------------------------------

// Traces one line. sourcePath and scope may be null (the scope is then the name part
// of sourcePath). countArgs is the number of arguments after format: when it is 0 or
// negative the format is taken verbatim (it may contain '%'); otherwise it is a wide
// printf format ("%s" wide string, "%hs" narrow string, "%I64d" 64-bit).
VXR_C_API void VXRTraceW(const wchar_t* sourcePath, int32_t line, int32_t level, const wchar_t* scope,
                         int32_t countArgs, const wchar_t* format, ...);

// Opens (truncating) the log file of the "File" writer; null reopens the current path.
VXR_C_API VXR_RESULT VXRTraceSetPath(const wchar_t* path);
// size: in, the capacity of buffer in characters; out, the length of the path plus
// one. The path is copied only when it fits; the result is VXR_OK either way.
VXR_C_API VXR_RESULT VXRTraceGetPath(wchar_t* buffer, int32_t* size);

// Answers whether the writer was enabled before the call.
VXR_C_API bool VXRTraceEnableWriter(const wchar_t* writerId, bool enable);
VXR_C_API bool VXRTraceWriterEnabled(const wchar_t* writerId);

// Reference-counted asynchronous mode: each enabling is matched by one disabling.
VXR_C_API VXR_RESULT VXRTraceEnableAsync(bool enable);
// Writes out every line queued before the call and flushes the writers.
VXR_C_API VXR_RESULT VXRTraceFlush();

// The setters answer the previous limit (pair, else writer, else global level).
VXR_C_API int32_t VXRTraceSetGlobalLevel(int32_t level);
VXR_C_API int32_t VXRTraceGetGlobalLevel();
VXR_C_API int32_t VXRTraceSetWriterLevel(const wchar_t* writerId, int32_t level);
VXR_C_API int32_t VXRTraceGetWriterLevel(const wchar_t* writerId);
VXR_C_API int32_t VXRTraceSetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope, int32_t level);
VXR_C_API int32_t VXRTraceGetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope);

// An identifier already registered keeps its first writer; either way it is enabled.
VXR_C_API void VXRTraceRegisterWriter(const wchar_t* writerId, VXRTraceWriter* writer);
VXR_C_API void VXRTraceUnregisterWriter(const wchar_t* writerId);

// Indentation of the calling thread's lines (two blanks per open scope).
VXR_C_API void VXRTraceEnterScope();
VXR_C_API void VXRTraceExitScope();

// ---- asserts and debug event counters --------------------------------------------

// Whether failed checks break into an attached debugger (true until switched off).
VXR_C_API void VXRAssertsEnable(bool enable);
VXR_C_API bool VXRAssertsEnabled();

VXR_C_API void VXRDebugHitEvent(const wchar_t* group, const wchar_t* name);
VXR_C_API int64_t VXRDebugGetEventsCount(const wchar_t* group, const wchar_t* name);

// ---- test events ------------------------------------------------------------------

// Calls OnEvent of every registered observer, in ascending pointer order.
VXR_C_API void VXRTestEvent(int32_t value1, int32_t value2, ...);
VXR_C_API void VXRTestEventRegisterObserver(VXRTestEventObserver* observer);
VXR_C_API void VXRTestEventUnregisterObserver(VXRTestEventObserver* observer);

// ---- the trace macro ----------------------------------------------------------------

// Number of arguments after the first one (0 to 31).
#define VXR_ARGS_AFTER_FIRST_N(_0, _1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, \
                               _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, N, \
                               ...)                                                                          \
    N
#define VXR_ARGS_AFTER_FIRST(...)                                                                            \
    VXR_ARGS_AFTER_FIRST_N(__VA_ARGS__, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, \
                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, unused)

#define VXR_WIDEN_LITERAL_(text) L##text
#define VXR_WIDEN_LITERAL(text) VXR_WIDEN_LITERAL_(text)
// The source file as a wide literal.
#define VXR_WFILE VXR_WIDEN_LITERAL(__FILE__)

// VXR_TRACE(level, scope, format, ...): one trace line with this file and line; a
// format without arguments is written verbatim.
#define VXR_TRACE(level, scope, ...) \
    VXRTraceW(VXR_WFILE, __LINE__, (level), (scope), VXR_ARGS_AFTER_FIRST(__VA_ARGS__), __VA_ARGS__)
