// Checked calls: the one pattern every fallible step of the framework is checked with.
//
// On failure a check builds its message from a fixed head and a tail (its own
// message, else the source text of what was checked), writes it with VXRTraceW at
// VXR_TRACE_ERROR under the given scope with this file and line, breaks into an
// attached debugger when VXRAssertsEnabled() is true, and returns its result (the
// assertions go on instead). Every macro evaluates its expression exactly once and
// costs one test when the check passes. A message that cannot be built for want of
// memory is dropped: a check never throws.
//
//   VXR_CHECK_RETURN(cond, scope, result)            "Assertion failed:"
//   VXR_CHECK_RETURN_MSG(cond, scope, result, fmt, ...)
//   VXR_CHECK_POINTER(ptr, scope)                     "Assertion failed:invalid pointer : ptr",
//                                                     returns VXR_INVALID_POINTER
//   VXR_CHECK_RESULT(call, scope)                     "VXR_ERROR %d : %s: ", returns the result
//   VXR_CHECK_RESULT_MSG(call, scope, fmt, ...)
//   VXR_CHECK_HRESULT(call, scope, result)            "COM failed, HR = %0X:"
//   VXR_CHECK_HRESULT_MSG(call, scope, result, fmt, ...)
//   VXR_CHECK_OPENCL(call, scope)                     "OpenCL failed, error = %d:",
//   VXR_CHECK_OPENCL_MSG(call, scope, fmt, ...)       returns VXR_OPENCL_FAILED
//   (an E_OUTOFMEMORY or CL_OUT_OF_HOST_MEMORY status returns VXR_OUT_OF_MEMORY instead)
//   VXR_ASSERT(cond, scope)                           "Assertion failed:", goes on
//   VXR_ASSERT_MSG(cond, scope, fmt, ...)
//
// Entry points (interface methods, exported functions, plug-in and driver entries) let
// no exception out: a failed allocation anywhere behind one is caught at the boundary by
// a function-try-block, traced as "Out of memory in <function>" and answered:
//
//   VXR_RESULT VXRFoo::Bar(int32_t x) try {
//       ...
//   } VXR_CATCH_OUT_OF_MEMORY(kScope)                  returns VXR_OUT_OF_MEMORY
//   } VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, value)    returns value (void() in a void function)
//
// The catch costs nothing while memory is there.
//
// scope is a wide text (L"VXRContextImpl"), a vxr_wstring or null (the trace then
// takes the source file's name). fmt is a wide printf format ("%s" wide string,
// "%hs" narrow string, "%I64d" 64-bit); a message without arguments is taken
// literally, '%' signs included.
#pragma once

#include <cstdarg>
#include <new>
#include <type_traits>

#include "vxr/os.h"
#include "vxr/result.h"
#include "vxr/strings.h"
#include "vxr/trace.h"

namespace vxr {

inline bool vxr_check_condition(bool condition) { return condition; }
inline bool vxr_check_result(VXR_RESULT result) { return result == VXR_OK; }
// An HRESULT succeeds when it is not negative.
inline bool vxr_check_hresult(int32_t hr) { return hr >= 0; }
// A compute (OpenCL) status succeeds when it is 0.
inline bool vxr_check_opencl(int32_t status) { return status == 0; }

// A platform's out-of-memory answer stays VXR_OUT_OF_MEMORY whatever code a check names for
// the call's other failures.
inline constexpr int32_t kHResultOutOfMemory = static_cast<int32_t>(0x8007000E);  // E_OUTOFMEMORY
inline constexpr int32_t kOpenCLOutOfHostMemory = -6;                             // CL_OUT_OF_HOST_MEMORY
template <class Result>
inline Result vxr_hresult_failure(int32_t hr, Result result) {
    if constexpr (std::is_same_v<Result, VXR_RESULT>) {
        return hr == kHResultOutOfMemory ? VXR_OUT_OF_MEMORY : result;
    } else {
        return result;
    }
}
inline VXR_RESULT vxr_opencl_failure(int32_t status) {
    return status == kOpenCLOutOfHostMemory ? VXR_OUT_OF_MEMORY : VXR_OPENCL_FAILED;
}

inline vxr_wstring vxr_condition_prefix(bool condition) {
    return condition ? vxr_wstring() : vxr_wstring(L"Assertion failed:");
}
inline vxr_wstring vxr_result_prefix(VXR_RESULT result) {
    return vxr_string_format(L"VXR_ERROR %d : %s: ", static_cast<int>(result), VXRGetResultText(result));
}
inline vxr_wstring vxr_hresult_prefix(int32_t hr) {
    return vxr_string_format(L"COM failed, HR = %0X:", static_cast<unsigned int>(hr));
}
inline vxr_wstring vxr_opencl_prefix(int32_t status) {
    return vxr_string_format(L"OpenCL failed, error = %d:", static_cast<int>(status));
}

// The tail of a check's message: with countArgs above 0 the format applied to the
// arguments, otherwise the format text itself, unformatted. A null format falls back
// to the checked expression's text.
inline vxr_wstring vxr_format_message(int32_t countArgs, const wchar_t* expression, const wchar_t* format, ...) {
    if (format == nullptr) {
        return expression != nullptr ? vxr_wstring(expression) : vxr_wstring();
    }
    if (countArgs <= 0) {
        return vxr_wstring(format);
    }
    va_list args;
    va_start(args, format);
    vxr_wstring text = vxr_string_formatVA(format, args);
    va_end(args);
    return text;
}
// Short form for checks without a message of their own: the checked expression's text.
inline vxr_wstring vxr_format_message(int32_t /*countArgs*/, const wchar_t* expression) {
    return expression != nullptr ? vxr_wstring(expression) : vxr_wstring();
}

// Writes a failed check's message and breaks into an attached debugger when asserts
// are enabled. The message is passed with an argument count of 0, so it is verbatim.
inline void vxr_check_failed(const wchar_t* sourcePath, int32_t line, const wchar_t* scope,
                             const vxr_wstring& message) {
    VXRTraceW(sourcePath, line, VXR_TRACE_ERROR, scope, 0, message.c_str());
    if (VXRAssertsEnabled()) {
        vxr_debug_break();
    }
}
inline void vxr_check_failed(const wchar_t* sourcePath, int32_t line, const vxr_wstring& scope,
                             const vxr_wstring& message) {
    vxr_check_failed(sourcePath, line, scope.c_str(), message);
}

// Runs report, which builds a failed check's message and writes it. A message that cannot be
// built for want of memory is dropped, as the trace drops a line it cannot allocate, so that a
// check never throws, not even in a destructor or a release path; the debugger is still broken
// into.
template <class Report>
inline void vxr_check_report(Report&& report) noexcept {
    try {
        report();
    } catch (const std::bad_alloc&) {
        if (VXRAssertsEnabled()) {
            vxr_debug_break();
        }
    }
}

// Traces a failed allocation caught at an entry point. The trace drops a line it cannot
// allocate, so this never throws.
inline void vxr_out_of_memory(const wchar_t* sourcePath, int32_t line, const wchar_t* scope,
                              const char* function) noexcept {
    VXRTraceW(sourcePath, line, VXR_TRACE_ERROR, scope, 1, L"Out of memory in %hs", function);
}
inline void vxr_out_of_memory(const wchar_t* sourcePath, int32_t line, const vxr_wstring& scope,
                              const char* function) noexcept {
    vxr_out_of_memory(sourcePath, line, scope.c_str(), function);
}

}  // namespace vxr

// ---- the check macros -------------------------------------------------------------

// Source texts are stringized in each macro itself, so macros inside them (NULL) stay unexpanded.
// The message is built only inside vxr_check_report, which drops it when memory is out.

#define VXR_CHECK_REPORT_(scope, head, tail) \
    ::vxr::vxr_check_report([&]() { ::vxr::vxr_check_failed(VXR_WFILE, __LINE__, (scope), (head) + (tail)); })

// Tail of the _MSG forms: the format (first variadic argument) with its arguments.
#define VXR_CHECK_MSG_TAIL_(exprText, ...) \
    ::vxr::vxr_format_message(VXR_ARGS_AFTER_FIRST(__VA_ARGS__), (exprText), __VA_ARGS__)

#define VXR_CHECK_RETURN(cond, scope, result)                                           \
    do {                                                                                \
        if (!::vxr::vxr_check_condition((cond) ? true : false)) {                       \
            VXR_CHECK_REPORT_(scope, ::vxr::vxr_condition_prefix(false),                \
                              ::vxr::vxr_format_message(-1, VXR_WIDEN_LITERAL(#cond))); \
            return (result);                                                            \
        }                                                                               \
    } while (0)

#define VXR_CHECK_RETURN_MSG(cond, scope, result, ...)                                     \
    do {                                                                                   \
        if (!::vxr::vxr_check_condition((cond) ? true : false)) {                          \
            VXR_CHECK_REPORT_(scope, ::vxr::vxr_condition_prefix(false),                   \
                              VXR_CHECK_MSG_TAIL_(VXR_WIDEN_LITERAL(#cond), __VA_ARGS__)); \
            return (result);                                                               \
        }                                                                                  \
    } while (0)

#define VXR_CHECK_POINTER(ptr, scope)                                                             \
    do {                                                                                          \
        if (!(ptr)) {                                                                             \
            VXR_CHECK_REPORT_(scope, ::vxr::vxr_condition_prefix(false),                          \
                              ::vxr::vxr_wstring(L"invalid pointer : " VXR_WIDEN_LITERAL(#ptr))); \
            return VXR_INVALID_POINTER;                                                           \
        }                                                                                         \
    } while (0)

#define VXR_CHECK_RESULT(call, scope)                                                   \
    do {                                                                                \
        const VXR_RESULT vxr_check_result_value_ = static_cast<VXR_RESULT>(call);       \
        if (!::vxr::vxr_check_result(vxr_check_result_value_)) {                        \
            VXR_CHECK_REPORT_(scope, ::vxr::vxr_result_prefix(vxr_check_result_value_), \
                              ::vxr::vxr_format_message(-1, VXR_WIDEN_LITERAL(#call))); \
            return vxr_check_result_value_;                                             \
        }                                                                               \
    } while (0)

#define VXR_CHECK_RESULT_MSG(call, scope, ...)                                             \
    do {                                                                                   \
        const VXR_RESULT vxr_check_result_value_ = static_cast<VXR_RESULT>(call);          \
        if (!::vxr::vxr_check_result(vxr_check_result_value_)) {                           \
            VXR_CHECK_REPORT_(scope, ::vxr::vxr_result_prefix(vxr_check_result_value_),    \
                              VXR_CHECK_MSG_TAIL_(VXR_WIDEN_LITERAL(#call), __VA_ARGS__)); \
            return vxr_check_result_value_;                                                \
        }                                                                                  \
    } while (0)

#define VXR_CHECK_HRESULT(call, scope, result)                                            \
    do {                                                                                  \
        const int32_t vxr_check_hresult_value_ = static_cast<int32_t>(call);              \
        if (!::vxr::vxr_check_hresult(vxr_check_hresult_value_)) {                        \
            VXR_CHECK_REPORT_(scope, ::vxr::vxr_hresult_prefix(vxr_check_hresult_value_), \
                              ::vxr::vxr_format_message(-1, VXR_WIDEN_LITERAL(#call)));   \
            return ::vxr::vxr_hresult_failure(vxr_check_hresult_value_, (result));        \
        }                                                                                 \
    } while (0)

#define VXR_CHECK_HRESULT_MSG(call, scope, result, ...)                                    \
    do {                                                                                   \
        const int32_t vxr_check_hresult_value_ = static_cast<int32_t>(call);               \
        if (!::vxr::vxr_check_hresult(vxr_check_hresult_value_)) {                         \
            VXR_CHECK_REPORT_(scope, ::vxr::vxr_hresult_prefix(vxr_check_hresult_value_),  \
                              VXR_CHECK_MSG_TAIL_(VXR_WIDEN_LITERAL(#call), __VA_ARGS__)); \
            return ::vxr::vxr_hresult_failure(vxr_check_hresult_value_, (result));         \
        }                                                                                  \
    } while (0)

#define VXR_CHECK_OPENCL(call, scope)                                                   \
    do {                                                                                \
        const int32_t vxr_check_opencl_value_ = static_cast<int32_t>(call);             \
        if (!::vxr::vxr_check_opencl(vxr_check_opencl_value_)) {                        \
            VXR_CHECK_REPORT_(scope, ::vxr::vxr_opencl_prefix(vxr_check_opencl_value_), \
                              ::vxr::vxr_format_message(-1, VXR_WIDEN_LITERAL(#call))); \
            return ::vxr::vxr_opencl_failure(vxr_check_opencl_value_);                  \
        }                                                                               \
    } while (0)

#define VXR_CHECK_OPENCL_MSG(call, scope, ...)                                             \
    do {                                                                                   \
        const int32_t vxr_check_opencl_value_ = static_cast<int32_t>(call);                \
        if (!::vxr::vxr_check_opencl(vxr_check_opencl_value_)) {                           \
            VXR_CHECK_REPORT_(scope, ::vxr::vxr_opencl_prefix(vxr_check_opencl_value_),    \
                              VXR_CHECK_MSG_TAIL_(VXR_WIDEN_LITERAL(#call), __VA_ARGS__)); \
            return ::vxr::vxr_opencl_failure(vxr_check_opencl_value_);                     \
        }                                                                                  \
    } while (0)

#define VXR_ASSERT(cond, scope)                                                         \
    do {                                                                                \
        if (!::vxr::vxr_check_condition((cond) ? true : false)) {                       \
            VXR_CHECK_REPORT_(scope, ::vxr::vxr_condition_prefix(false),                \
                              ::vxr::vxr_format_message(-1, VXR_WIDEN_LITERAL(#cond))); \
        }                                                                               \
    } while (0)

#define VXR_ASSERT_MSG(cond, scope, ...)                                                   \
    do {                                                                                   \
        if (!::vxr::vxr_check_condition((cond) ? true : false)) {                          \
            VXR_CHECK_REPORT_(scope, ::vxr::vxr_condition_prefix(false),                   \
                              VXR_CHECK_MSG_TAIL_(VXR_WIDEN_LITERAL(#cond), __VA_ARGS__)); \
        }                                                                                  \
    } while (0)

// ---- entry-point boundary --------------------------------------------------------

#define VXR_CATCH_OUT_OF_MEMORY_RETURN(scope, value)                      \
    catch (const std::bad_alloc&) {                                       \
        ::vxr::vxr_out_of_memory(VXR_WFILE, __LINE__, (scope), __func__); \
        return value;                                                     \
    }

#define VXR_CATCH_OUT_OF_MEMORY(scope) VXR_CATCH_OUT_OF_MEMORY_RETURN(scope, VXR_OUT_OF_MEMORY)
