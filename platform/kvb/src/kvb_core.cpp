// kvb32m stand-in: loader access, test controls, platform, devices, contexts, and the entry
// points that go straight through to PoCL.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "kvb/kvb_test_control.h"
#include "kvb_internal.h"

namespace kvb {

namespace {

// Answered both as the platform vendor and as the device vendor.
const char kVendor[] = KVB_PLATFORM_VENDOR;
const char kPlatformName[] = "KVB Compute";
const char kPlatformVersion[] = "OpenCL 1.2 KVB 1.0";
const char kDeviceName[] = "KVB Compute Device";
const char kDeviceVersion[] = "OpenCL 1.2 KVB 1.0";
const char kDriverVersion[] = "1.0";
// The device list answered by clGetDeviceInfo is PoCL's own list plus these same names without
// cl_khr_icd, spelled out there a second time, so the two lists must be kept in step.
const char kExtensions[] = "cl_khr_icd cl_khr_d3d11_sharing cl_ztx_media_ops cl_ztx_image_views cl_ztx_thread_trace";

// OpenCL 2.0 device queries answered for this 1.2 platform.
constexpr cl_device_info kImagePitchAlignment = 0x104A;
// Both alignment queries answer the same kPitchAlignment, although the platform version reports
// 1.2.
constexpr cl_device_info kImageBaseAddressAlignment = 0x104B;
constexpr cl_uint kPitchAlignment = 256;

// Written by Load and read everywhere else through R(), which runs Load first.
Real g_real;
std::once_flag g_loadOnce;
// OpenCL 3.0 entry of the loader, when it has one: tells when PoCL really frees a context.
using SetContextDestructorFn = cl_int(CL_API_CALL*)(cl_context, void(CL_CALLBACK*)(cl_context, void*), void*);
// Stays null when the loader lacks the entry; RememberContext then leaves every context untracked,
// and its entry is erased when the application's references reach zero.
SetContextDestructorFn g_setContextDestructor = nullptr;

// Runs once through R(). The handle is never closed, so the resolved pointers stay usable for the
// life of the process.
void Load() {
    // RTLD_LOCAL: the loader's cl* names stay out of the global scope, where ours are.
    void* h = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    // With no loader every member stays null and `loaded` false, and the entry points that check
    // `loaded` answer as if no platform existed.
    if (!h) return;
// Each name in KVB_CORE_ENTRIES is looked up in the loader and cast to the type of our own
// exported function of the same name; a name the loader lacks leaves its member null.
#define KVB_RESOLVE(name) g_real.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name));
    KVB_CORE_ENTRIES(KVB_RESOLVE)
#undef KVB_RESOLVE
    g_real.loaded = g_real.clGetPlatformIDs != nullptr;
    // Resolved apart from the list above and allowed to be missing.
    g_setContextDestructor = reinterpret_cast<SetContextDestructorFn>(dlsym(h, "clSetContextDestructorCallback"));
}

// One per entry point name; `skip` calls are let through first, then the next `count` calls answer
// `status`.
struct Injection {
    cl_int status;
    cl_uint skip;
    cl_uint count;  // 0: without end
};

// Guards g_injections and g_hidden.
std::mutex g_testMutex;
std::unordered_map<std::string, Injection> g_injections;
std::unordered_set<std::string> g_hidden;
// Set when an injection is added and cleared only by kvbTestReset, so once set it stays true after
// the injections run out and the lock is taken on every call from then on.
std::atomic<bool> g_anyInjection{false};

struct ContextInfo {
    // The properties as the application passed them, the entries PoCL never sees included, ending
    // with the 0 terminator; clGetContextInfo answers these.
    std::vector<cl_context_properties> props;
    void* d3dDevice = nullptr;
    // Once true, erasing is left to PoCL's destructor callback, and the entry waits with appRefs 0
    // until PoCL frees the context.
    bool tracked = false;  // forgotten by PoCL's destructor callback
    // References the application holds (creation, retains, releases through our entry points).
    // PoCL's own references from commands in flight are dropped by its worker threads a moment
    // later, so the live count follows these, not PoCL's reference count.
    cl_uint appRefs = 1;
};
// Guards g_contexts; the destructor callback takes it from whatever thread PoCL frees the context
// on.
std::mutex g_ctxMutex;
std::unordered_map<cl_context, ContextInfo> g_contexts;

}  // namespace

// A failed load is not retried: later calls get the same empty table.
const Real& R() {
    std::call_once(g_loadOnce, Load);
    return g_real;
}

// Answers the status the entry point must return, or CL_SUCCESS to carry on. With skip 1 and count
// 2: the first call passes (skip becomes 0), the second and third fail (count 1, then 0 and
// erased), and the fourth passes again.
cl_int Injected(const char* name) {
    // Relaxed is enough: the mutex below orders every read of the map itself.
    if (!g_anyInjection.load(std::memory_order_relaxed)) return CL_SUCCESS;
    std::lock_guard<std::mutex> lock(g_testMutex);
    // Compared in place, without a temporary string: looking up an entry point never needs memory.
    auto it = std::find_if(g_injections.begin(), g_injections.end(),
                           [name](const auto& injection) { return injection.first == name; });
    if (it == g_injections.end()) return CL_SUCCESS;
    Injection& inj = it->second;
    if (inj.skip > 0) {
        --inj.skip;
        return CL_SUCCESS;
    }
    cl_int status = inj.status;
    // A count of 0 means no end: the && stops before the decrement, so 0 never wraps and the entry
    // is never erased.
    if (inj.count > 0 && --inj.count == 0) g_injections.erase(it);
    return status;
}

// Compares in place like Injected, but always takes the lock, since no flag tells it the set is
// empty.
bool IsHidden(const char* name) {
    std::lock_guard<std::mutex> lock(g_testMutex);
    return std::any_of(g_hidden.begin(), g_hidden.end(), [name](const std::string& hidden) { return hidden == name; });
}

// The first platform the loader lists, worked out once; it stays null for good if the load failed
// or no platform was listed, because call_once does not run again.
cl_platform_id VendorPlatform() {
    static std::once_flag once;
    static cl_platform_id platform = nullptr;
    std::call_once(once, [] {
        if (!R().loaded) return;
        cl_platform_id ids[8];
        cl_uint n = 0;
        // At most 8 ids are asked for, and only the first is used.
        if (R().clGetPlatformIDs(8, ids, &n) == CL_SUCCESS && n > 0) platform = ids[0];
    });
    return platform;
}

bool IsVendorDevice(cl_device_id device) {
    // Null devices, a missing loader and failed queries all count as not ours, so their queries go
    // to PoCL unchanged.
    if (!device || !R().loaded) return false;
    cl_platform_id p = nullptr;
    if (R().clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof(p), &p, nullptr) != CL_SUCCESS) return false;
    // The null check keeps a device with no platform from matching a null VendorPlatform.
    return p != nullptr && p == VendorPlatform();
}

// The usual OpenCL query rule: sizeRet always gets the full size, and out null means a size query.
// With n 12 and size 8, sizeRet becomes 12, nothing is copied, and CL_INVALID_VALUE is answered.
cl_int AnswerBytes(const void* data, size_t n, size_t size, void* out, size_t* sizeRet) {
    if (sizeRet) *sizeRet = n;
    if (out) {
        if (size < n) return CL_INVALID_VALUE;
        std::memcpy(out, data, n);
    }
    return CL_SUCCESS;
}

// The terminating NUL is counted: kDriverVersion answers 4 bytes.
static cl_int AnswerText(const char* text, size_t size, void* out, size_t* sizeRet) {
    return AnswerBytes(text, std::strlen(text) + 1, size, out, sizeRet);
}

// Answers false only when memory runs out, and then nothing is stored. A handle already in the map
// is overwritten with fresh information.
bool RememberContext(cl_context context, const cl_context_properties* props, void* d3dDevice) {
    try {
        ContextInfo info;
        if (props) {
            size_t n = 0;
            while (props[n] != 0) n += 2;
            info.props.assign(props, props + n + 1);
        }
        info.d3dDevice = d3dDevice;
        std::lock_guard<std::mutex> lock(g_ctxMutex);
        // Inside the try because inserting into the map may allocate.
        g_contexts[context] = std::move(info);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Registered after the lock is dropped, since the callback takes g_ctxMutex itself.
    if (g_setContextDestructor) {
        // Without captures the lambda converts to the plain function pointer the C API takes.
        auto forget = [](cl_context c, void*) {
            std::lock_guard<std::mutex> lock(g_ctxMutex);
            g_contexts.erase(c);
        };
        // If registration fails, tracked stays false and ForgetContextIfLast erases the entry
        // itself.
        if (g_setContextDestructor(context, forget, nullptr) == CL_SUCCESS) {
            std::lock_guard<std::mutex> lock(g_ctxMutex);
            // Looked up again because the lock was dropped after the insert.
            auto it = g_contexts.find(context);
            if (it != g_contexts.end()) it->second.tracked = true;
        }
    }
    return true;
}

// Null for contexts not remembered here and for those created without a Direct3D 11 device.
void* ContextD3DDevice(cl_context context) {
    std::lock_guard<std::mutex> lock(g_ctxMutex);
    auto it = g_contexts.find(context);
    return it == g_contexts.end() ? nullptr : it->second.d3dDevice;
}

// False for contexts not remembered here; the copy is made under the lock, so the caller reads no
// shared state afterwards.
bool ContextProperties(cl_context context, std::vector<cl_context_properties>* out) {
    std::lock_guard<std::mutex> lock(g_ctxMutex);
    auto it = g_contexts.find(context);
    if (it == g_contexts.end()) return false;
    *out = it->second.props;
    return true;
}

void NoteContextRetained(cl_context context) {
    std::lock_guard<std::mutex> lock(g_ctxMutex);
    auto it = g_contexts.find(context);
    // Contexts not remembered here are ignored.
    if (it != g_contexts.end()) ++it->second.appRefs;
}

void ForgetContextIfLast(cl_context context) {
    std::lock_guard<std::mutex> lock(g_ctxMutex);
    auto it = g_contexts.find(context);
    // The zero check keeps releases beyond the counted references from wrapping appRefs around.
    if (it == g_contexts.end() || it->second.appRefs == 0) return;
    // A tracked entry stays with appRefs 0 until PoCL's destructor callback erases it.
    if (--it->second.appRefs == 0 && !it->second.tracked) g_contexts.erase(it);
}

// Counts only entries the application still holds, so a tracked context PoCL has not freed yet is
// not live.
cl_uint LiveContexts() {
    std::lock_guard<std::mutex> lock(g_ctxMutex);
    cl_uint live = 0;
    for (const auto& entry : g_contexts) live += entry.second.appRefs > 0 ? 1 : 0;
    return live;
}

// Test-control state that other sources read.
std::atomic<cl_uint> g_ttEngines{2};
// Guards g_ttSizes; the engine count is atomic and needs no lock.
std::mutex g_ttMutex;
// Empty means the default of 256 bytes for every engine.
std::vector<cl_uint> g_ttSizes;

// Calls of the application's clFlush and clFinish since the last reset.
std::atomic<cl_uint> g_flushCalls{0};
std::atomic<cl_uint> g_finishCalls{0};

}  // namespace kvb

using namespace kvb;

// ---------------------------------------------------------------------------------------------
// Test controls.

extern "C" void kvbTestReset(void) {
    {
        // Injections, hidden names and the flag share g_testMutex and are cleared together.
        std::lock_guard<std::mutex> lock(g_testMutex);
        g_injections.clear();
        g_hidden.clear();
        g_anyInjection = false;
    }
    // Back to 2, its initial value.
    g_ttEngines = 2;
    g_flushCalls = 0;
    g_finishCalls = 0;
    // The two mutexes are taken one after the other, never together, so no lock order is needed
    // between them.
    std::lock_guard<std::mutex> lock(g_ttMutex);
    g_ttSizes.clear();
}

// A null name is ignored. A second call for the same name replaces the first, skip and count
// included.
extern "C" void kvbTestFailCall(const char* name, cl_int status, cl_uint skip, cl_uint count) try {
    if (!name) return;
    std::lock_guard<std::mutex> lock(g_testMutex);
    // Building the key string may allocate; a bad_alloc is caught by the macro after the body.
    g_injections[name] = Injection{status, skip, count};
    g_anyInjection = true;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

extern "C" void kvbTestHideEntryPoint(const char* name) try {
    if (!name) return;
    std::lock_guard<std::mutex> lock(g_testMutex);
    // A name hidden twice is kept once by the set.
    g_hidden.insert(name);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

extern "C" void kvbTestSetThreadTraceEngines(cl_uint engines) { g_ttEngines = engines; }

extern "C" void kvbTestSetThreadTraceRecordedSizes(const cl_uint* sizes, cl_uint count) try {
    std::lock_guard<std::mutex> lock(g_ttMutex);
    // A null array is taken as empty whatever `count` says, which brings back the default sizes.
    g_ttSizes.assign(sizes, sizes + (sizes ? count : 0));
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

extern "C" cl_uchar kvbTestThreadTraceByte(cl_uint engine, cl_uint i) {
    // Engine 1, byte 300: 37 + 2100 + 1 = 2138, and 2138 & 0xFF = 90. i * 7 alone repeats every
    // 256 bytes; the i >> 8 term shifts each 256-byte block, so blocks differ.
    return static_cast<cl_uchar>((engine * 37u + i * 7u + (i >> 8)) & 0xFF);
}

extern "C" cl_uint kvbTestRegisteredMemObjects(void) { return RegisteredMems(); }
extern "C" cl_uint kvbTestLiveBlocks(void) { return LiveBlocks(); }
extern "C" cl_uint kvbTestLiveContexts(void) { return LiveContexts(); }
extern "C" cl_uint kvbTestLiveThreadTraces(void) { return LiveThreadTraces(); }
// Atomic loads: concurrent calls of clFlush or clFinish may already have moved the count on.
extern "C" cl_uint kvbTestFlushCalls(void) { return g_flushCalls; }
extern "C" cl_uint kvbTestFinishCalls(void) { return g_finishCalls; }

// ---------------------------------------------------------------------------------------------
// Platform, devices, contexts.

extern "C" CL_API_ENTRY cl_int CL_API_CALL clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms,
                                                            cl_uint* num_platforms) try {
    // A nonzero injected status is answered at once; an injected CL_SUCCESS cannot be told apart
    // from none, so the real call runs.
    if (cl_int injected = Injected("clGetPlatformIDs")) return injected;
    // Without the loader no platform is reported.
    if (!R().loaded) return -1001;  // CL_PLATFORM_NOT_FOUND_KHR
    // The argument rules are checked here: an array with num_entries 0, or neither array nor
    // count, is refused before the loader sees the call.
    if ((num_entries == 0 && platforms) || (!platforms && !num_platforms)) return CL_INVALID_VALUE;
    // The loader lists the vendor platform first; others follow unchanged.
    return R().clGetPlatformIDs(num_entries, platforms, num_platforms);
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform, cl_platform_info name,
                                                             size_t size, void* value, size_t* size_ret) try {
    KVB_INJECT_STATUS(clGetPlatformInfo)
    if (!platform || platform != VendorPlatform()) return R().clGetPlatformInfo(platform, name, size, value, size_ret);
    // Only these five queries are rewritten for the vendor platform; any other query, and every
    // other platform, goes to PoCL.
    switch (name) {
        case CL_PLATFORM_VENDOR:
            return AnswerText(kVendor, size, value, size_ret);
        case CL_PLATFORM_NAME:
            return AnswerText(kPlatformName, size, value, size_ret);
        case CL_PLATFORM_VERSION:
            return AnswerText(kPlatformVersion, size, value, size_ret);
        case CL_PLATFORM_EXTENSIONS:
            return AnswerText(kExtensions, size, value, size_ret);
        case CL_PLATFORM_PROFILE:
            return AnswerText("FULL_PROFILE", size, value, size_ret);
        default:
            return R().clGetPlatformInfo(platform, name, size, value, size_ret);
    }
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform, cl_device_type type,
                                                          cl_uint num_entries, cl_device_id* devices,
                                                          cl_uint* num_devices) try {
    KVB_INJECT_STATUS(clGetDeviceIDs)
    if (!platform || platform != VendorPlatform())
        return R().clGetDeviceIDs(platform, type, num_entries, devices, num_devices);
    // Checked here because the type is widened to CL_DEVICE_TYPE_ALL below, so PoCL never sees the
    // caller's type.
    if ((num_entries == 0 && devices) || (!devices && !num_devices)) return CL_INVALID_VALUE;
    // PoCL's CPU device answers for the GPU type; it is the only kind this platform has.
    const cl_device_type known = CL_DEVICE_TYPE_DEFAULT | CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU |
                                 CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CUSTOM;
    if (type != CL_DEVICE_TYPE_ALL && (type & ~known)) return CL_INVALID_DEVICE_TYPE;
    // CL_DEVICE_TYPE_CPU alone passes the check above but lands here and gets CL_DEVICE_NOT_FOUND,
    // since the device reports itself as a GPU; GPU | CPU contains GPU and is served.
    if (type != CL_DEVICE_TYPE_ALL && !(type & (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT)))
        return CL_DEVICE_NOT_FOUND;
    // Asked with ALL, so PoCL's CPU device is found for a GPU request.
    return R().clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, num_entries, devices, num_devices);
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info name, size_t size,
                                                           void* value, size_t* size_ret) try {
    KVB_INJECT_STATUS(clGetDeviceInfo)
    if (!IsVendorDevice(device)) return R().clGetDeviceInfo(device, name, size, value, size_ret);
    switch (name) {
        case CL_DEVICE_TYPE:
            // Always GPU, matching the type mapping of clGetDeviceIDs and clCreateContextFromType.
            return AnswerInfo<cl_device_type>(CL_DEVICE_TYPE_GPU, size, value, size_ret);
        case CL_DEVICE_NAME:
            return AnswerText(kDeviceName, size, value, size_ret);
        case CL_DEVICE_VENDOR:
            return AnswerText(kVendor, size, value, size_ret);
        case CL_DEVICE_VERSION:
            return AnswerText(kDeviceVersion, size, value, size_ret);
        case CL_DRIVER_VERSION:
            return AnswerText(kDriverVersion, size, value, size_ret);
        case CL_DEVICE_OPENCL_C_VERSION:
            return AnswerText("OpenCL C 1.2 ", size, value, size_ret);
        case kImagePitchAlignment:
        case kImageBaseAddressAlignment:
            // Both queries answer kPitchAlignment as a cl_uint.
            return AnswerInfo<cl_uint>(kPitchAlignment, size, value, size_ret);
        case CL_DEVICE_EXTENSIONS: {
            size_t n = 0;
            // A size query first; the list is then read into a buffer of exactly that size.
            cl_int st = R().clGetDeviceInfo(device, name, 0, nullptr, &n);
            if (st != CL_SUCCESS) return st;
            std::string ext(n, '\0');
            st = R().clGetDeviceInfo(device, name, n, &ext[0], nullptr);
            if (st != CL_SUCCESS) return st;
            // Cut at the first NUL, so the terminator is dropped and text can be appended.
            ext.resize(std::strlen(ext.c_str()));
            // One separating space is added only when PoCL's list is non-empty and does not
            // already end in one.
            if (!ext.empty() && ext.back() != ' ') ext += ' ';
            // Must match kExtensions without cl_khr_icd.
            ext += "cl_khr_d3d11_sharing cl_ztx_media_ops cl_ztx_image_views cl_ztx_thread_trace";
            return AnswerText(ext.c_str(), size, value, size_ret);
        }
        default:
            return R().clGetDeviceInfo(device, name, size, value, size_ret);
    }
}
KVB_CATCH_OUT_OF_MEMORY

namespace {

// Context properties the vendor platform takes and PoCL does not: the Direct3D 11 device and
// the interop user-sync switch. They are remembered and left out of PoCL's list.
cl_int FilterProperties(const cl_context_properties* props, std::vector<cl_context_properties>* out, void** d3dDevice) {
    *d3dDevice = nullptr;
    // On a refusal d3dDevice stays null, but out may already hold the pairs copied before it.
    out->clear();
    // Null properties leave out empty, and the callers then pass nullptr to PoCL.
    if (!props) return CL_SUCCESS;
    for (size_t i = 0; props[i] != 0; i += 2) {
        cl_context_properties key = props[i];
        cl_context_properties val = props[i + 1];
        if (key == KVB_CL_CONTEXT_D3D11_DEVICE_KHR) {
            // A zero value, or one IsD3D11Device does not accept, refuses the whole list; a
            // repeated key keeps the last device.
            if (val == 0 || !IsD3D11Device(reinterpret_cast<void*>(val))) return KVB_CL_INVALID_D3D11_DEVICE_KHR;
            *d3dDevice = reinterpret_cast<void*>(val);
        } else if (key == CL_CONTEXT_INTEROP_USER_SYNC) {
            // The user-sync value must be exactly CL_TRUE or CL_FALSE; it is then accepted and
            // dropped.
            if (val != CL_TRUE && val != CL_FALSE) return CL_INVALID_PROPERTY;
        } else {
            out->push_back(key);
            out->push_back(val);
        }
    }
    // The terminator is added for any non-null list, so {D3D11 device, dev, 0} becomes {0}: an
    // empty list, not nullptr, is passed to PoCL.
    out->push_back(0);
    return CL_SUCCESS;
}

// FilterProperties for a context creation: a refusal is written to errcode_ret, and false answered.
bool FilterForCreation(const cl_context_properties* props, std::vector<cl_context_properties>* out, void** d3dDevice,
                       cl_int* errcode_ret) {
    const cl_int st = FilterProperties(props, out, d3dDevice);
    // errcode_ret is written only on a refusal; on success PoCL's creation writes it later.
    if (st != CL_SUCCESS && errcode_ret) *errcode_ret = st;
    return st == CL_SUCCESS;
}

// A context PoCL made, once it is remembered; one that cannot be remembered for want of memory
// goes again.
cl_context Remembered(cl_context ctx, const cl_context_properties* props, void* d3dDevice, cl_int* errcode_ret) {
    // A null context passes through with PoCL's own error code already written.
    if (!ctx || RememberContext(ctx, props, d3dDevice)) return ctx;
    // Released through the loader directly, not our clReleaseContext, since nothing was remembered
    // for it.
    R().clReleaseContext(ctx);
    return OutOfHostMemory(errcode_ret);
}

}  // namespace

extern "C" CL_API_ENTRY cl_context CL_API_CALL clCreateContext(
    const cl_context_properties* properties, cl_uint num_devices, const cl_device_id* devices,
    void(CL_CALLBACK* pfn_notify)(const char*, const void*, size_t, void*), void* user_data, cl_int* errcode_ret) try {
    KVB_INJECT_OBJECT(clCreateContext)
    std::vector<cl_context_properties> filtered;
    void* d3d = nullptr;
    // A refusal comes before PoCL is asked, so no context exists to release.
    if (!FilterForCreation(properties, &filtered, &d3d, errcode_ret)) return nullptr;
    cl_context ctx = R().clCreateContext(filtered.empty() ? nullptr : filtered.data(), num_devices, devices, pfn_notify,
                                         user_data, errcode_ret);
    // The application's own properties are remembered, not the filtered list, so clGetContextInfo
    // reports what was passed.
    return Remembered(ctx, properties, d3d, errcode_ret);
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

extern "C" CL_API_ENTRY cl_context CL_API_CALL clCreateContextFromType(
    const cl_context_properties* properties, cl_device_type device_type,
    void(CL_CALLBACK* pfn_notify)(const char*, const void*, size_t, void*), void* user_data, cl_int* errcode_ret) try {
    KVB_INJECT_OBJECT(clCreateContextFromType)
    std::vector<cl_context_properties> filtered;
    void* d3d = nullptr;
    if (!FilterForCreation(properties, &filtered, &d3d, errcode_ret)) return nullptr;
    // Any type holding GPU or DEFAULT becomes ALL; every other type except ALL gets
    // CL_DEVICE_NOT_FOUND without asking PoCL.
    if (device_type != CL_DEVICE_TYPE_ALL && (device_type & (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT)))
        device_type = CL_DEVICE_TYPE_ALL;
    else if (device_type != CL_DEVICE_TYPE_ALL) {
        if (errcode_ret) *errcode_ret = CL_DEVICE_NOT_FOUND;
        return nullptr;
    }
    cl_context ctx = R().clCreateContextFromType(filtered.empty() ? nullptr : filtered.data(), device_type, pfn_notify,
                                                 user_data, errcode_ret);
    return Remembered(ctx, properties, d3d, errcode_ret);
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

extern "C" CL_API_ENTRY cl_int CL_API_CALL clReleaseContext(cl_context context) try {
    KVB_INJECT_STATUS(clReleaseContext)
    if (context) ForgetContextIfLast(context);
    return R().clReleaseContext(context);
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clGetContextInfo(cl_context context, cl_context_info name, size_t size,
                                                            void* value, size_t* size_ret) try {
    KVB_INJECT_STATUS(clGetContextInfo)
    std::vector<cl_context_properties> props;
    // Only contexts remembered here are answered from our copy; others, and every other query, go
    // to PoCL.
    if (name == CL_CONTEXT_PROPERTIES && context && ContextProperties(context, &props)) {
        // The byte size is entries times sizeof(cl_context_properties): the list {0} answers 8
        // bytes where that type is 64 bits wide.
        return AnswerBytes(props.data(), props.size() * sizeof(cl_context_properties), size, value, size_ret);
    }
    return R().clGetContextInfo(context, name, size, value, size_ret);
}
KVB_CATCH_OUT_OF_MEMORY

// ---------------------------------------------------------------------------------------------
// Entry points passed through unchanged.

#define KVB_PASS_STATUS(name, params, args)                      \
    extern "C" CL_API_ENTRY cl_int CL_API_CALL name params try { \
        KVB_INJECT_STATUS(name)                                  \
        return R().name args;                                    \
    }                                                            \
    KVB_CATCH_OUT_OF_MEMORY
#define KVB_PASS_OBJECT(type, name, params, args)              \
    extern "C" CL_API_ENTRY type CL_API_CALL name params try { \
        KVB_INJECT_OBJECT(name)                                \
        return R().name args;                                  \
    }                                                          \
    KVB_CATCH_OUT_OF_MEMORY_OBJECT

KVB_PASS_STATUS(clCreateSubDevices,
                (cl_device_id d, const cl_device_partition_property* p, cl_uint n, cl_device_id* o, cl_uint* r),
                (d, p, n, o, r))
KVB_PASS_STATUS(clRetainDevice, (cl_device_id d), (d))
KVB_PASS_STATUS(clReleaseDevice, (cl_device_id d), (d))
extern "C" CL_API_ENTRY cl_int CL_API_CALL clRetainContext(cl_context context) try {
    KVB_INJECT_STATUS(clRetainContext)
    const cl_int status = R().clRetainContext(context);
    // Counted only after PoCL has accepted the retain.
    if (status == CL_SUCCESS) NoteContextRetained(context);
    return status;
}
KVB_CATCH_OUT_OF_MEMORY
KVB_PASS_OBJECT(cl_command_queue, clCreateCommandQueue,
                (cl_context c, cl_device_id d, cl_command_queue_properties p, cl_int* errcode_ret),
                (c, d, p, errcode_ret))
KVB_PASS_STATUS(clRetainCommandQueue, (cl_command_queue q), (q))
KVB_PASS_STATUS(clReleaseCommandQueue, (cl_command_queue q), (q))
KVB_PASS_STATUS(clGetCommandQueueInfo, (cl_command_queue q, cl_command_queue_info n, size_t s, void* v, size_t* r),
                (q, n, s, v, r))
extern "C" CL_API_ENTRY cl_int CL_API_CALL clRetainMemObject(cl_mem m) try {
    KVB_INJECT_STATUS(clRetainMemObject)
    const cl_int status = R().clRetainMemObject(m);
    if (status != CL_SUCCESS) return status;
    // Only objects the registry knows have their caller count raised; others are just retained by
    // PoCL.
    if (MemPtr info = FindMem(m)) ++info->callerRefs;
    return status;
}
KVB_CATCH_OUT_OF_MEMORY
extern "C" CL_API_ENTRY cl_int CL_API_CALL clReleaseMemObject(cl_mem m) try {
    KVB_INJECT_STATUS(clReleaseMemObject)
    // Found before the release, which may destroy the object and forget it.
    MemPtr info = FindMem(m);
    const cl_int status = R().clReleaseMemObject(m);
    // Lowered only for a successful release, and never below zero.
    if (status == CL_SUCCESS && info && info->callerRefs > 0) --info->callerRefs;
    return status;
}
KVB_CATCH_OUT_OF_MEMORY
KVB_PASS_STATUS(clSetMemObjectDestructorCallback, (cl_mem m, void(CL_CALLBACK* f)(cl_mem, void*), void* u), (m, f, u))
KVB_PASS_OBJECT(cl_sampler, clCreateSampler,
                (cl_context c, cl_bool n, cl_addressing_mode a, cl_filter_mode f, cl_int* errcode_ret),
                (c, n, a, f, errcode_ret))
KVB_PASS_STATUS(clRetainSampler, (cl_sampler s), (s))
KVB_PASS_STATUS(clReleaseSampler, (cl_sampler s), (s))
KVB_PASS_STATUS(clGetSamplerInfo, (cl_sampler s, cl_sampler_info n, size_t z, void* v, size_t* r), (s, n, z, v, r))
KVB_PASS_OBJECT(cl_program, clCreateProgramWithBinary,
                (cl_context c, cl_uint n, const cl_device_id* d, const size_t* l, const unsigned char** b, cl_int* st,
                 cl_int* errcode_ret),
                (c, n, d, l, b, st, errcode_ret))
KVB_PASS_OBJECT(cl_program, clCreateProgramWithBuiltInKernels,
                (cl_context c, cl_uint n, const cl_device_id* d, const char* k, cl_int* errcode_ret),
                (c, n, d, k, errcode_ret))
KVB_PASS_STATUS(clRetainProgram, (cl_program p), (p))
KVB_PASS_STATUS(clReleaseProgram, (cl_program p), (p))
KVB_PASS_STATUS(clBuildProgram,
                (cl_program p, cl_uint n, const cl_device_id* d, const char* o, void(CL_CALLBACK* f)(cl_program, void*),
                 void* u),
                (p, n, d, o, f, u))
KVB_PASS_STATUS(clCompileProgram,
                (cl_program p, cl_uint n, const cl_device_id* d, const char* o, cl_uint nh, const cl_program* h,
                 const char** hn, void(CL_CALLBACK* f)(cl_program, void*), void* u),
                (p, n, d, o, nh, h, hn, f, u))
KVB_PASS_OBJECT(cl_program, clLinkProgram,
                (cl_context c, cl_uint n, const cl_device_id* d, const char* o, cl_uint np, const cl_program* ps,
                 void(CL_CALLBACK* f)(cl_program, void*), void* u, cl_int* errcode_ret),
                (c, n, d, o, np, ps, f, u, errcode_ret))
KVB_PASS_STATUS(clUnloadPlatformCompiler, (cl_platform_id p), (p))
KVB_PASS_STATUS(clGetProgramInfo, (cl_program p, cl_program_info n, size_t s, void* v, size_t* r), (p, n, s, v, r))
KVB_PASS_STATUS(clGetProgramBuildInfo,
                (cl_program p, cl_device_id d, cl_program_build_info n, size_t s, void* v, size_t* r),
                (p, d, n, s, v, r))
KVB_PASS_OBJECT(cl_kernel, clCreateKernel, (cl_program p, const char* n, cl_int* errcode_ret), (p, n, errcode_ret))
KVB_PASS_STATUS(clCreateKernelsInProgram, (cl_program p, cl_uint n, cl_kernel* k, cl_uint* r), (p, n, k, r))
KVB_PASS_STATUS(clRetainKernel, (cl_kernel k), (k))
KVB_PASS_STATUS(clGetKernelInfo, (cl_kernel k, cl_kernel_info n, size_t s, void* v, size_t* r), (k, n, s, v, r))
KVB_PASS_STATUS(clGetKernelArgInfo, (cl_kernel k, cl_uint i, cl_kernel_arg_info n, size_t s, void* v, size_t* r),
                (k, i, n, s, v, r))
KVB_PASS_STATUS(clGetKernelWorkGroupInfo,
                (cl_kernel k, cl_device_id d, cl_kernel_work_group_info n, size_t s, void* v, size_t* r),
                (k, d, n, s, v, r))
KVB_PASS_STATUS(clWaitForEvents, (cl_uint n, const cl_event* e), (n, e))
KVB_PASS_STATUS(clGetEventInfo, (cl_event e, cl_event_info n, size_t s, void* v, size_t* r), (e, n, s, v, r))
KVB_PASS_OBJECT(cl_event, clCreateUserEvent, (cl_context c, cl_int* errcode_ret), (c, errcode_ret))
KVB_PASS_STATUS(clRetainEvent, (cl_event e), (e))
KVB_PASS_STATUS(clReleaseEvent, (cl_event e), (e))
KVB_PASS_STATUS(clSetUserEventStatus, (cl_event e, cl_int s), (e, s))
KVB_PASS_STATUS(clSetEventCallback, (cl_event e, cl_int t, void(CL_CALLBACK* f)(cl_event, cl_int, void*), void* u),
                (e, t, f, u))
KVB_PASS_STATUS(clGetEventProfilingInfo, (cl_event e, cl_profiling_info n, size_t s, void* v, size_t* r),
                (e, n, s, v, r))
extern "C" CL_API_ENTRY cl_int CL_API_CALL clFlush(cl_command_queue q) try {
    // Counted before any injection, so an injected failure still counts as a call.
    ++g_flushCalls;
    KVB_INJECT_STATUS(clFlush)
    return R().clFlush(q);
}
KVB_CATCH_OUT_OF_MEMORY
extern "C" CL_API_ENTRY cl_int CL_API_CALL clFinish(cl_command_queue q) try {
    ++g_finishCalls;
    KVB_INJECT_STATUS(clFinish)
    return R().clFinish(q);
}
KVB_CATCH_OUT_OF_MEMORY
KVB_PASS_STATUS(clEnqueueReadBuffer,
                (cl_command_queue q, cl_mem b, cl_bool bl, size_t o, size_t s, void* p, cl_uint n, const cl_event* w,
                 cl_event* e),
                (q, b, bl, o, s, p, n, w, e))
KVB_PASS_STATUS(clEnqueueReadBufferRect,
                (cl_command_queue q, cl_mem b, cl_bool bl, const size_t* bo, const size_t* ho, const size_t* r,
                 size_t brp, size_t bsp, size_t hrp, size_t hsp, void* p, cl_uint n, const cl_event* w, cl_event* e),
                (q, b, bl, bo, ho, r, brp, bsp, hrp, hsp, p, n, w, e))
KVB_PASS_STATUS(clEnqueueWriteBuffer,
                (cl_command_queue q, cl_mem b, cl_bool bl, size_t o, size_t s, const void* p, cl_uint n,
                 const cl_event* w, cl_event* e),
                (q, b, bl, o, s, p, n, w, e))
KVB_PASS_STATUS(clEnqueueWriteBufferRect,
                (cl_command_queue q, cl_mem b, cl_bool bl, const size_t* bo, const size_t* ho, const size_t* r,
                 size_t brp, size_t bsp, size_t hrp, size_t hsp, const void* p, cl_uint n, const cl_event* w,
                 cl_event* e),
                (q, b, bl, bo, ho, r, brp, bsp, hrp, hsp, p, n, w, e))
KVB_PASS_STATUS(clEnqueueFillBuffer,
                (cl_command_queue q, cl_mem b, const void* p, size_t ps, size_t o, size_t s, cl_uint n,
                 const cl_event* w, cl_event* e),
                (q, b, p, ps, o, s, n, w, e))
KVB_PASS_STATUS(clEnqueueCopyBuffer,
                (cl_command_queue q, cl_mem s, cl_mem d, size_t so, size_t dO, size_t z, cl_uint n, const cl_event* w,
                 cl_event* e),
                (q, s, d, so, dO, z, n, w, e))
KVB_PASS_STATUS(clEnqueueCopyBufferRect,
                (cl_command_queue q, cl_mem s, cl_mem d, const size_t* so, const size_t* dO, const size_t* r,
                 size_t srp, size_t ssp, size_t drp, size_t dsp, cl_uint n, const cl_event* w, cl_event* e),
                (q, s, d, so, dO, r, srp, ssp, drp, dsp, n, w, e))
KVB_PASS_OBJECT(void*, clEnqueueMapBuffer,
                (cl_command_queue q, cl_mem b, cl_bool bl, cl_map_flags f, size_t o, size_t s, cl_uint n,
                 const cl_event* w, cl_event* e, cl_int* errcode_ret),
                (q, b, bl, f, o, s, n, w, e, errcode_ret))
KVB_PASS_STATUS(clEnqueueMigrateMemObjects,
                (cl_command_queue q, cl_uint nm, const cl_mem* m, cl_mem_migration_flags f, cl_uint n,
                 const cl_event* w, cl_event* e),
                (q, nm, m, f, n, w, e))
KVB_PASS_STATUS(clEnqueueNativeKernel,
                (cl_command_queue q, void(CL_CALLBACK* f)(void*), void* a, size_t cb, cl_uint nm, const cl_mem* m,
                 const void** l, cl_uint n, const cl_event* w, cl_event* e),
                (q, f, a, cb, nm, m, l, n, w, e))
KVB_PASS_STATUS(clEnqueueMarkerWithWaitList, (cl_command_queue q, cl_uint n, const cl_event* w, cl_event* e),
                (q, n, w, e))
KVB_PASS_STATUS(clEnqueueBarrierWithWaitList, (cl_command_queue q, cl_uint n, const cl_event* w, cl_event* e),
                (q, n, w, e))
KVB_PASS_STATUS(clSetPrintfCallback, (cl_context c, void(CL_CALLBACK* f)(cl_context, cl_uint, char*, void*), void* u),
                (c, f, u))
KVB_PASS_OBJECT(cl_mem, clCreateFromGLTexture,
                (cl_context c, cl_mem_flags f, cl_GLenum t, cl_GLint m, cl_GLuint x, cl_int* errcode_ret),
                (c, f, t, m, x, errcode_ret))
KVB_PASS_STATUS(clEnqueueAcquireGLObjects,
                (cl_command_queue q, cl_uint nm, const cl_mem* m, cl_uint n, const cl_event* w, cl_event* e),
                (q, nm, m, n, w, e))
KVB_PASS_STATUS(clEnqueueReleaseGLObjects,
                (cl_command_queue q, cl_uint nm, const cl_mem* m, cl_uint n, const cl_event* w, cl_event* e),
                (q, nm, m, n, w, e))
