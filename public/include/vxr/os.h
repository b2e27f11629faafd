// Operating-system layer: memory, atomics, clocks, thread identity, sleep, debugger
// output, critical sections, events, mutexes, semaphores, libraries and files.
//
// These are plain C functions so that every library and application binds them by
// their plain names. No function traces, asserts or throws: failures are reported
// through the result only (a null handle or pointer, or false).
//
// Handles are opaque pointers owned by the caller and given back through the
// matching delete or free function; null means that creation failed.
//   VXR_CRITICAL_SECTION  a re-entrant lock allocated by the layer
//   VXR_HANDLE            an event, a mutex or a semaphore
//   VXR_MODULE            a loaded shared library
// Timeouts are unsigned 32-bit milliseconds; VXR_INFINITE waits for ever.
#pragma once

#include <cstdio>

#include "vxr/platform.h"

typedef void* VXR_HANDLE;
typedef void* VXR_CRITICAL_SECTION;
typedef void* VXR_MODULE;

#define VXR_INFINITE 0xFFFFFFFFu

// ---- memory and atomics ---------------------------------------------------------

// malloc/free; everything the framework keeps in containers, strings, variants and
// host buffers comes from vxr_alloc and goes back through vxr_free.
VXR_C_API void* vxr_alloc(size_t size);
VXR_C_API void vxr_free(void* p);
// A separate pair: memory from one pair must never be given to the other.
// alignment must be a power of two (null otherwise).
VXR_C_API void* vxr_aligned_alloc(size_t size, size_t alignment);
VXR_C_API void vxr_aligned_free(void* p);

// Interlocked increment/decrement of a 32-bit count; return the new value.
VXR_C_API int32_t vxr_atomic_inc(int32_t* value);
VXR_C_API int32_t vxr_atomic_dec(int32_t* value);

// ---- clocks, thread and debugger -------------------------------------------------

// Seconds since system start (monotonic clock, millisecond resolution).
VXR_C_API double vxr_clock();
// Time in 100-nanosecond units from an arbitrary origin; never decreases.
VXR_C_API int64_t vxr_high_precision_clock();
// Seconds since 1970-01-01 00:00 UTC.
VXR_C_API int64_t vxr_get_current_utc_time();
// (seconds since 1970 << 32) + milliseconds (0..999).
VXR_C_API uint64_t get_time_in_seconds_with_fraction();
// Identifier of the calling thread (the kernel thread id).
VXR_C_API uint32_t get_current_thread_id();
// Blocks the calling thread; 0 yields.
VXR_C_API void vxr_sleep(uint32_t milliseconds);
// The debugger output: standard error on this system. Null is ignored.
VXR_C_API void vxr_debug_trace(const wchar_t* text);
// True when a debugger is attached to the process.
VXR_C_API bool vxr_debugger_attached();
// Breaks into the debugger when one is attached; does nothing otherwise.
VXR_C_API void vxr_debug_break();

// ---- critical sections (re-entrant for their owner, no timeout) -----------------

VXR_C_API VXR_CRITICAL_SECTION vxr_create_critical_section();
VXR_C_API bool vxr_delete_critical_section(VXR_CRITICAL_SECTION section);
VXR_C_API bool vxr_enter_critical_section(VXR_CRITICAL_SECTION section);
VXR_C_API bool vxr_leave_critical_section(VXR_CRITICAL_SECTION section);

// ---- events, mutexes, semaphores ----------------------------------------------
// A name (may be null) makes the object shared by name inside this process.

VXR_C_API VXR_HANDLE vxr_create_event(bool initiallySignalled, bool manualReset, const wchar_t* name);
VXR_C_API bool vxr_delete_event(VXR_HANDLE event);
VXR_C_API bool vxr_set_event(VXR_HANDLE event);
VXR_C_API bool vxr_reset_event(VXR_HANDLE event);
// True only when the event was signalled in time (an auto-reset event is reset).
VXR_C_API bool vxr_wait_for_event(VXR_HANDLE event, uint32_t timeout);
// True when signalled or when the time ran out; false only when the wait failed.
VXR_C_API bool vxr_wait_for_event_timeout(VXR_HANDLE event, uint32_t timeout);

// Mutexes are re-entrant and owned: only the owning thread may release them.
VXR_C_API VXR_HANDLE vxr_create_mutex(bool initiallyOwned, const wchar_t* name);
// Opens an existing named mutex; null when there is none.
VXR_C_API VXR_HANDLE vxr_open_mutex(const wchar_t* name);
VXR_C_API bool vxr_delete_mutex(VXR_HANDLE mutex);
VXR_C_API bool vxr_wait_for_mutex(VXR_HANDLE mutex, uint32_t timeout);
VXR_C_API bool vxr_release_mutex(VXR_HANDLE mutex);

// Null without creating anything when maximumCount is 0 (or the counts are invalid:
// negative, or initialCount above maximumCount). The three functions below treat a
// null handle as a semaphore that never blocks.
VXR_C_API VXR_HANDLE vxr_create_semaphore(int32_t initialCount, int32_t maximumCount, const wchar_t* name);
VXR_C_API bool vxr_delete_semaphore(VXR_HANDLE semaphore);
VXR_C_API bool vxr_wait_for_semaphore(VXR_HANDLE semaphore, uint32_t timeout);
// Fails (changing nothing) when count is not positive or would pass the maximum.
VXR_C_API bool vxr_release_semaphore(VXR_HANDLE semaphore, int32_t count, int32_t* previousCount);

// ---- libraries and files ------------------------------------------------------

// Loads a shared library: first from the folder of the core library itself, then
// through the normal search. A name ending in ".dll" is looked for as ".so".
VXR_C_API VXR_MODULE vxr_load_library(const wchar_t* fileName);
VXR_C_API void* vxr_get_proc_address(VXR_MODULE module, const char* name);
// False for a null module.
VXR_C_API bool vxr_free_library(VXR_MODULE module);
// fopen with wide path and mode ("rb", "w+", ...); null on failure.
VXR_C_API FILE* vxr_file_open(const wchar_t* path, const wchar_t* mode);
