// kvb32m stand-in: the maker's image extensions, the thread-trace fake, Direct3D 11 sharing over
// the Direct3D 11 stand-in's textures, the media-ops program prelude and the extension query.
#include <d3d11_sharing.h>

#include <atomic>
#include <cstring>
#include <unordered_set>

#include "kvb/kvb_test_control.h"
#include "kvb_internal.h"

namespace kvb {
// Each trace copies this engine count when it is created (see CreateThreadTrace), so changing it
// later affects only traces created afterwards.
extern std::atomic<cl_uint> g_ttEngines;
// Guards g_ttSizes; the END command copies the list under this lock, so a concurrent change never
// tears the copy one END uses.
extern std::mutex g_ttMutex;
// Per-engine byte counts that the END command writes, indexed by engine number; an empty list
// means 256 bytes for every engine.
extern std::vector<cl_uint> g_ttSizes;
}  // namespace kvb

using namespace kvb;

// The entry point's name is turned into a string, so the argument must spell the exact name that
// kvb::Injected is asked about; a nonzero result is returned before any argument is checked.
#define KVB_INJECT_EXT_STATUS(name) \
    if (cl_int injected_ = kvb::Injected(#name)) return injected_;
// Object-returning form: the injected status goes to errcode_ret when it is given, and the call
// returns null.
#define KVB_INJECT_EXT_OBJECT(name)                \
    if (cl_int injected_ = kvb::Injected(#name)) { \
        if (errcode_ret) *errcode_ret = injected_; \
        return nullptr;                            \
    }

namespace {

// Lets each object-returning entry point fail in one expression: the status is stored only when
// the caller passed an out pointer, and a typed null comes back.
template <typename T>
T* Fail(cl_int* errcode_ret, cl_int st) {
    if (errcode_ret) *errcode_ret = st;
    return nullptr;
}

// Keeps only the three access bits, so a view gets the parent's access mode and nothing else; for
// example, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR becomes CL_MEM_READ_ONLY.
cl_mem_flags AccessOf(cl_mem_flags flags) { return flags & (CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY); }

// Views keep the parent's Direct3D 11 identity, so that they can be acquired like it.
void InheritD3D(const MemPtr& from, const MemPtr& to) {
    // info stays empty when the create call failed; the errcode that MakeImage set then passes
    // through unchanged.
    if (!from || !to) return;
    to->d3dResource = from->d3dResource;
    to->subresource = from->subresource;
}

// ---------------------------------------------------------------------------------------------
// Image views.

cl_mem CL_API_CALL GetPlaneFromImage(cl_context context, cl_mem image, cl_uint plane, cl_int* errcode_ret) try {
    KVB_INJECT_EXT_OBJECT(clGetPlaneFromImageZTX)
    if (!context) return Fail<_cl_mem>(errcode_ret, CL_INVALID_CONTEXT);
    MemPtr src = FindMem(image);
    // Planes exist only on two-plane objects, which CreateFromD3D11Texture2D makes from NV12
    // textures.
    if (!src || src->kind != MemKind::TwoPlane) return Fail<_cl_mem>(errcode_ret, CL_INVALID_MEM_OBJECT);
    // Plane 0 is the one-byte full-size plane and plane 1 the two-byte interleaved plane, so any
    // plane number above 1 is refused.
    if (plane > 1) return Fail<_cl_mem>(errcode_ret, CL_INVALID_VALUE);
    MemPtr info;
    cl_mem m;
    if (plane == 0) {
        // Plane 0 uses the parent's width and height; the parent's height was already cut to the
        // first plane's rows. It shares the same block, pitch and offset, so writes land in the
        // texture's bytes.
        m = MakeImage(context, AccessOf(src->flags), cl_image_format{CL_R, CL_UNORM_INT8}, src->width, src->height,
                      src->rowPitch, src->block, src->offset, MemKind::Image, errcode_ret, &info);
    } else {
        // Plane 1 starts planeOffset bytes after the parent's offset. For example, offset 0 with
        // planeOffset 2048 puts the view at byte 2048, sized by the chroma width and rows as RG
        // byte pairs.
        m = MakeImage(context, AccessOf(src->flags), cl_image_format{CL_RG, CL_UNORM_INT8}, src->chromaWidth,
                      src->chromaRows, src->rowPitch, src->block, src->offset + src->planeOffset, MemKind::Image,
                      errcode_ret, &info);
    }
    InheritD3D(src, info);
    return m;
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

cl_mem CL_API_CALL ConvertImage(cl_context context, cl_mem image, const cl_image_format* format,
                                cl_int* errcode_ret) try {
    KVB_INJECT_EXT_OBJECT(clConvertImageZTX)
    if (!context) return Fail<_cl_mem>(errcode_ret, CL_INVALID_CONTEXT);
    // A null format is rejected before the image is looked up, so it wins over a bad image handle.
    if (!format) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR);
    MemPtr src = FindMem(image);
    // Only plain images can be converted; a two-plane object must first be split with
    // GetPlaneFromImage.
    if (!src || src->kind != MemKind::Image) return Fail<_cl_mem>(errcode_ret, CL_INVALID_MEM_OBJECT);
    // A zero element size rejects an unknown channel order, and a zero channel size rejects an
    // unknown data type.
    const size_t elem = ElementSize(*format);
    if (elem == 0 || ChannelSize(format->image_channel_data_type) == 0)
        return Fail<_cl_mem>(errcode_ret, CL_IMAGE_FORMAT_NOT_SUPPORTED);
    // The view covers the same row bytes: its width scales with the pixel size. A row that does
    // not divide evenly takes the last partial pixel when the row pitch leaves room for it.
    const size_t rowBytes = src->width * src->elemSize;
    // Worked case: a 10-pixel R8 row is 10 bytes, and RGBA8 pixels are 4 bytes, so 10 / 4 gives 2
    // with 2 bytes left; with a row pitch of 12 or more the width becomes 3, otherwise it stays 2.
    size_t width = rowBytes / elem;
    if (rowBytes % elem != 0 && (width + 1) * elem <= src->rowPitch) ++width;
    // Zero happens when a row is shorter than one pixel of the new format and the pitch has no
    // room to round up.
    if (width == 0) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_SIZE);
    MemPtr info;
    // Height, pitch, block and offset are unchanged: the view reads the same bytes in a new
    // format.
    cl_mem m = MakeImage(context, AccessOf(src->flags), *format, width, src->height, src->rowPitch, src->block,
                         src->offset, MemKind::Image, errcode_ret, &info);
    InheritD3D(src, info);
    return m;
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

cl_mem CL_API_CALL CreateBufferFromImage(cl_context context, cl_mem image, cl_int* errcode_ret) try {
    KVB_INJECT_EXT_OBJECT(clCreateBufferFromImageZTX)
    if (!context) return Fail<_cl_mem>(errcode_ret, CL_INVALID_CONTEXT);
    MemPtr src = FindMem(image);
    // Any image kind, two-plane included, may be turned into a buffer; only buffers are refused.
    if (!src || src->kind == MemKind::Buffer) return Fail<_cl_mem>(errcode_ret, CL_INVALID_MEM_OBJECT);
    size_t size = src->size;
    // When the full size would run past the block's end, the buffer ends at the last pixel of the
    // last row instead. For example, 4 rows at pitch 256 with 60 RGBA8 pixels give 768 + 240 =
    // 1008 bytes, not 1024.
    if (src->offset + size > src->block->size) size = src->rowPitch * (src->height - 1) + src->width * src->elemSize;
    MemPtr info;
    // The buffer shares the image's block at the same offset, so the two alias the same bytes.
    cl_mem m = MakeBuffer(context, AccessOf(src->flags), src->block, src->offset, size, errcode_ret, &info);
    InheritD3D(src, info);
    return m;
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

cl_int CL_API_CALL SetImageFormat(cl_mem image, const cl_image_format* format) try {
    // A null image or format is reported as CL_INVALID_VALUE before the operation is refused.
    KVB_INJECT_EXT_STATUS(clSetImageFormatZTX)
    if (!image || !format) return CL_INVALID_VALUE;
    // Images here change format through views only.
    return CL_INVALID_OPERATION;
}
KVB_CATCH_OUT_OF_MEMORY

cl_mem CL_API_CALL CreateImageTiled(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                                    const cl_image_desc* desc, void* host_ptr, cl_int* errcode_ret) try {
    // After the injection check, this gives the same validation and result as a plain
    // clCreateImage call with the same arguments.
    KVB_INJECT_EXT_OBJECT(clCreateImageTiledZTX)
    // Tiling is a layout of the maker's hardware; the stand-in's images are linear.
    return clCreateImage(context, flags, format, desc, host_ptr, errcode_ret);
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

// ---------------------------------------------------------------------------------------------
// Thread trace: a fake with a configurable number of engines that "records" known bytes.

}  // namespace

// Reference-counted trace handle; refs starts at 1 for the creator. The engine count is fixed at
// creation, and buffers and recorded each hold one entry per engine once they are set.
struct _cl_threadtrace_ztx {
    std::atomic<int> refs{1};
    cl_device_id device = nullptr;
    cl_uint engines = 0;
    // Indexed by the param value; SetThreadTraceParam writes these slots.
    cl_uint params[8] = {};
    // Each entry holds a reference taken in SetThreadTraceBuffers, which DropBuffers gives back.
    std::vector<cl_mem> buffers;
    // Upper bound on the bytes the END command writes into each engine's buffer.
    cl_uint bufferSize = 0;
    // BEGIN sets this and END clears it; END without a prior BEGIN fails.
    bool recording = false;
    // Bytes written per engine by the last END. BEGIN and creation reset the entries to zeros, and
    // the BUFFERS_SIZE query returns them.
    std::vector<cl_uint> recorded;
};

namespace {

std::mutex g_traceMutex;
// Registry of live handles: each entry point looks a handle up here before using it, so a handle
// that was fully released is refused, not used.
std::unordered_set<cl_threadtrace_ztx> g_traces;

bool TraceAlive(cl_threadtrace_ztx t) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    // A null handle is refused without a lookup; the lock is held only for the membership test.
    return t && g_traces.count(t) != 0;
}

void DropBuffers(cl_threadtrace_ztx t) {
    // Gives back the references taken in SetThreadTraceBuffers; runs when buffers are replaced and
    // on the final release.
    for (cl_mem b : t->buffers) R().clReleaseMemObject(b);
    t->buffers.clear();
}

cl_threadtrace_ztx CL_API_CALL CreateThreadTrace(cl_device_id device, cl_int* errcode_ret) try {
    KVB_INJECT_EXT_OBJECT(clCreateThreadTraceZTX)
    if (!IsVendorDevice(device)) return Fail<_cl_threadtrace_ztx>(errcode_ret, CL_INVALID_DEVICE);
    auto t = std::make_unique<_cl_threadtrace_ztx>();
    t->device = device;
    t->engines = g_ttEngines.load();
    // One zero per engine, so an info query before any trace returns engines zero counts.
    t->recorded.assign(t->engines, 0);
    {
        std::lock_guard<std::mutex> lock(g_traceMutex);
        // Registration happens while the unique_ptr still owns the object, so if insert throws,
        // the object is deleted and no handle escapes.
        g_traces.insert(t.get());
    }
    if (errcode_ret) *errcode_ret = CL_SUCCESS;
    // Ownership passes to the caller with the single initial reference.
    return t.release();
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

cl_int CL_API_CALL RetainThreadTrace(cl_threadtrace_ztx t) try {
    KVB_INJECT_EXT_STATUS(clRetainThreadTraceZTX)
    if (!TraceAlive(t)) return CL_INVALID_VALUE;
    ++t->refs;
    return CL_SUCCESS;
}
KVB_CATCH_OUT_OF_MEMORY

cl_int CL_API_CALL ReleaseThreadTrace(cl_threadtrace_ztx t) try {
    KVB_INJECT_EXT_STATUS(clReleaseThreadTraceZTX)
    if (!TraceAlive(t)) return CL_INVALID_VALUE;
    // Only the call that brings the count to zero goes on to unregister and delete.
    if (--t->refs > 0) return CL_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(g_traceMutex);
        // Unregistering before delete makes any later call with this handle fail the liveness
        // check.
        g_traces.erase(t);
    }
    DropBuffers(t);
    delete t;
    return CL_SUCCESS;
}
KVB_CATCH_OUT_OF_MEMORY

cl_int CL_API_CALL SetThreadTraceParam(cl_threadtrace_ztx t, cl_threadtrace_param_ztx param, cl_uint value) try {
    KVB_INJECT_EXT_STATUS(clSetThreadTraceParamZTX)
    if (!TraceAlive(t)) return CL_INVALID_VALUE;
    // Matches the eight-slot params array: values 0 to 7 are stored and 8 or more are refused.
    if (param >= 8) return CL_INVALID_VALUE;
    t->params[param] = value;
    return CL_SUCCESS;
}
KVB_CATCH_OUT_OF_MEMORY

cl_int CL_API_CALL GetThreadTraceInfo(cl_threadtrace_ztx t, cl_threadtrace_info_ztx query, size_t size, void* value,
                                      size_t* size_ret) try {
    KVB_INJECT_EXT_STATUS(clGetThreadTraceInfoZTX)
    if (!TraceAlive(t)) return CL_INVALID_VALUE;
    switch (query) {
        case CL_THREAD_TRACE_SE:
            // Reports the engine count captured when the trace was created.
            return AnswerInfo<cl_uint>(t->engines, size, value, size_ret);
        case CL_THREAD_TRACE_BUFFERS_SIZE:
            // Returns one cl_uint per engine; for example, 4 engines give a 16-byte answer.
            return AnswerBytes(t->recorded.data(), t->recorded.size() * sizeof(cl_uint), size, value, size_ret);
        default:
            return CL_INVALID_VALUE;
    }
}
KVB_CATCH_OUT_OF_MEMORY

cl_int CL_API_CALL SetThreadTraceBuffers(cl_threadtrace_ztx t, cl_uint count, cl_mem* buffers, cl_uint sizeEach) try {
    KVB_INJECT_EXT_STATUS(clSetThreadTraceBuffersZTX)
    if (!TraceAlive(t)) return CL_INVALID_VALUE;
    // Exactly one buffer per engine; with 4 engines, a count of 3 or 5 is refused.
    if (count != t->engines || count == 0 || !buffers || sizeEach == 0) return CL_INVALID_VALUE;
    for (cl_uint i = 0; i < count; ++i) {
        size_t size = 0;
        // The size comes from the underlying runtime's query, and each buffer must hold at least
        // sizeEach bytes.
        if (!buffers[i] || R().clGetMemObjectInfo(buffers[i], CL_MEM_SIZE, sizeof(size), &size, nullptr) != CL_SUCCESS)
            return CL_INVALID_MEM_OBJECT;
        if (size < sizeEach) return CL_INVALID_BUFFER_SIZE;
    }
    // Room for the new list before the old one goes, so that a failed allocation changes nothing.
    t->buffers.reserve(count);
    // The old buffers go only after every new one has passed the checks, so a rejected call leaves
    // the previous list in place.
    DropBuffers(t);
    for (cl_uint i = 0; i < count; ++i) {
        // Retaining each buffer keeps it valid after the caller releases its own reference.
        R().clRetainMemObject(buffers[i]);
        t->buffers.push_back(buffers[i]);
    }
    t->bufferSize = sizeEach;
    return CL_SUCCESS;
}
KVB_CATCH_OUT_OF_MEMORY

cl_int CL_API_CALL EnqueueThreadTraceCommand(cl_command_queue queue, cl_threadtrace_ztx t,
                                             cl_threadtrace_command_ztx command, cl_uint n, const cl_event* wait,
                                             cl_event* event) try {
    KVB_INJECT_EXT_STATUS(clEnqueueThreadTraceCommandZTX)
    if (!queue) return CL_INVALID_COMMAND_QUEUE;
    if (!TraceAlive(t)) return CL_INVALID_VALUE;
    // The wait count and the list pointer must be both present or both absent.
    if ((n > 0) != (wait != nullptr)) return CL_INVALID_EVENT_WAIT_LIST;
    if (command == CL_THREAD_TRACE_BEGIN_COMMAND) {
        // A buffer list of the right length exists only after a successful SetThreadTraceBuffers,
        // since that call stores exactly engines entries.
        if (t->buffers.size() != t->engines) return CL_INVALID_OPERATION;
        t->recording = true;
        // BEGIN clears the previous counts; a second BEGIN while recording just starts over.
        t->recorded.assign(t->engines, 0);
        // BEGIN does no work on the queue beyond a marker that carries the wait list and the
        // caller's event.
        return R().clEnqueueMarkerWithWaitList(queue, n, wait, event);
    }
    if (command != CL_THREAD_TRACE_END_COMMAND) return CL_INVALID_VALUE;
    if (!t->recording) return CL_INVALID_OPERATION;
    t->recording = false;
    std::vector<cl_uint> sizes;
    {
        std::lock_guard<std::mutex> lock(g_ttMutex);
        // A copy taken under the lock, so the rest of this END runs unlocked.
        sizes = g_ttSizes;
    }
    for (cl_uint e = 0; e < t->engines; ++e) {
        // Sizes {100} with 3 engines give 100, 0 and 0; an empty list gives 256 for each engine.
        cl_uint bytes = e < sizes.size() ? sizes[e] : (sizes.empty() ? 256u : 0u);
        // Capped to the buffer size set for the trace; 256 with a bufferSize of 128 writes 128.
        if (bytes > t->bufferSize) bytes = t->bufferSize;
        if (bytes > 0) {
            std::vector<uint8_t> data(bytes);
            // Each byte comes from the test hook for the engine and offset, so a reader can check
            // the content.
            for (cl_uint i = 0; i < bytes; ++i) data[i] = kvbTestThreadTraceByte(e, i);
            cl_int st =
                R().clEnqueueWriteBuffer(queue, t->buffers[e], CL_TRUE, 0, bytes, data.data(), n, wait, nullptr);
            // On failure the trace is already out of recording, and engines before this one keep
            // their new counts.
            if (st != CL_SUCCESS) return st;
        }
        // An engine that wrote nothing records 0.
        t->recorded[e] = bytes;
    }
    // The closing marker gives the caller its event after the writes.
    return R().clEnqueueMarkerWithWaitList(queue, n, wait, event);
}
KVB_CATCH_OUT_OF_MEMORY

// ---------------------------------------------------------------------------------------------
// Direct3D 11 sharing.

std::mutex g_d3dMutex;

bool IsD3DDevice(void* object) {
    if (!object) return false;
    ID3D11Device* dev = nullptr;
    // A successful QueryInterface adds a reference to the device, which is released at once; only
    // the yes-or-no answer is kept.
    if (FAILED(
            static_cast<IUnknown*>(object)->QueryInterface(__uuidof(ID3D11Device), reinterpret_cast<void**>(&dev))) ||
        !dev)
        return false;
    dev->Release();
    return true;
}

cl_int CL_API_CALL GetDeviceIDsFromD3D11(cl_platform_id platform, cl_uint source, void* object, cl_uint set,
                                         cl_uint num_entries, cl_device_id* devices, cl_uint* num_devices) try {
    KVB_INJECT_EXT_STATUS(clGetDeviceIDsFromD3D11KHR)
    if (!platform || platform != VendorPlatform()) return CL_INVALID_PLATFORM;
    if (source != KVB_CL_D3D11_DEVICE_KHR && source != KVB_CL_D3D11_DXGI_ADAPTER_KHR) return CL_INVALID_VALUE;
    if (set != KVB_CL_PREFERRED_DEVICES_FOR_D3D11_KHR && set != KVB_CL_ALL_DEVICES_FOR_D3D11_KHR)
        return CL_INVALID_VALUE;
    // Following the OpenCL list-query rules: an array with zero entries is invalid, and so is a
    // call with neither an array nor a count.
    if ((num_entries == 0 && devices) || (!devices && !num_devices)) return CL_INVALID_VALUE;
    if (!object) return CL_INVALID_VALUE;
    // A DXGI adapter source is checked only for being non-null.
    if (source == KVB_CL_D3D11_DEVICE_KHR && !IsD3DDevice(object)) return CL_INVALID_VALUE;
    // Every device of the platform is returned, whatever set and object were given.
    return R().clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, num_entries, devices, num_devices);
}
KVB_CATCH_OUT_OF_MEMORY

cl_mem CL_API_CALL CreateFromD3D11Buffer(cl_context context, cl_mem_flags, void*, cl_int* errcode_ret) try {
    KVB_INJECT_EXT_OBJECT(clCreateFromD3D11BufferKHR)
    if (!context || !ContextD3DDevice(context)) return Fail<_cl_mem>(errcode_ret, CL_INVALID_CONTEXT);
    // The Direct3D 11 stand-in has textures only.
    return Fail<_cl_mem>(errcode_ret, KVB_CL_INVALID_D3D11_RESOURCE_KHR);
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

cl_mem CL_API_CALL CreateFromD3D11Texture3D(cl_context context, cl_mem_flags, void*, cl_uint, cl_int* errcode_ret) try {
    KVB_INJECT_EXT_OBJECT(clCreateFromD3D11Texture3DKHR)
    if (!context || !ContextD3DDevice(context)) return Fail<_cl_mem>(errcode_ret, CL_INVALID_CONTEXT);
    // Once the context is valid, every 3D texture is refused as a resource.
    return Fail<_cl_mem>(errcode_ret, KVB_CL_INVALID_D3D11_RESOURCE_KHR);
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

cl_mem CL_API_CALL CreateFromD3D11Texture2D(cl_context context, cl_mem_flags flags, void* resource, cl_uint subresource,
                                            cl_int* errcode_ret) try {
    KVB_INJECT_EXT_OBJECT(clCreateFromD3D11Texture2DKHR)
    void* ctxDevice = context ? ContextD3DDevice(context) : nullptr;
    if (!ctxDevice) return Fail<_cl_mem>(errcode_ret, CL_INVALID_CONTEXT);
    // Only access flags may be given; any other bit is refused.
    if (flags & ~(CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY))
        return Fail<_cl_mem>(errcode_ret, CL_INVALID_VALUE);
    if (!resource) return Fail<_cl_mem>(errcode_ret, KVB_CL_INVALID_D3D11_RESOURCE_KHR);
    auto* texture = static_cast<ID3D11Texture2D*>(resource);
    ID3D11StandinTextureMemory* memory = nullptr;
    // A texture that cannot give its memory through ID3D11StandinTextureMemory is refused.
    if (FAILED(texture->QueryInterface(IID_ID3D11StandinTextureMemory, reinterpret_cast<void**>(&memory))) || !memory)
        return Fail<_cl_mem>(errcode_ret, KVB_CL_INVALID_D3D11_RESOURCE_KHR);
    // Only textures of the device the context shares.
    ID3D11Device* owner = nullptr;
    // GetDevice adds a reference, released on the next lines after the comparison.
    texture->GetDevice(&owner);
    const bool sameDevice = owner == ctxDevice;
    if (owner) owner->Release();
    D3D11_STANDIN_SUBRESOURCE_MEMORY sm{};
    // Fails for a texture of another device, a bad subresource index, or memory with no data
    // pointer.
    if (!sameDevice || FAILED(memory->GetSubresourceMemory(subresource, &sm)) || !sm.pData) {
        memory->Release();
        return Fail<_cl_mem>(errcode_ret, KVB_CL_INVALID_D3D11_RESOURCE_KHR);
    }
    cl_image_format format{};
    bool twoPlane = false;
    // Each supported DXGI format maps to one OpenCL format; NV12 is read as one-byte R texels
    // spanning both planes.
    switch (sm.Format) {
        case DXGI_FORMAT_B8G8R8A8_UNORM:
            format = {CL_BGRA, CL_UNORM_INT8};
            break;
        case DXGI_FORMAT_R8G8B8A8_UNORM:
            format = {CL_RGBA, CL_UNORM_INT8};
            break;
        case DXGI_FORMAT_R8_UNORM:
            format = {CL_R, CL_UNORM_INT8};
            break;
        case DXGI_FORMAT_R8_UINT:
            format = {CL_R, CL_UNSIGNED_INT8};
            break;
        case DXGI_FORMAT_R8G8_UNORM:
            format = {CL_RG, CL_UNORM_INT8};
            break;
        case DXGI_FORMAT_NV12:
            // NV12 memory that does not report two planes leaves the format empty, and the check
            // below rejects it.
            if (sm.PlaneCount != 2) break;
            format = {CL_R, CL_UNORM_INT8};
            twoPlane = true;
            break;
        default:
            break;
    }
    // A zero channel order means no case matched.
    if (format.image_channel_order == 0) {
        memory->Release();
        return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR);
    }
    // The image keeps the texture alive (without showing in its public count) while it or any
    // view over its bytes lives.
    memory->KeepAlive();
    // The query's reference is dropped; from here on the keep-alive holds the texture.
    memory->Release();
    // The deleter runs when the last holder of the block goes, whether that is this image or a
    // view made from it. Until then the keep-alive keeps the captured pointer valid.
    auto block = WrapBlock(sm.pData, sm.Size, [memory] { memory->ReleaseKeepAlive(); });
    MemPtr info;
    cl_mem m = nullptr;
    if (twoPlane) {
        // Both planes' rows, as one-byte texels: the object the planes are taken from.
        m = MakeImage(context, flags, format, sm.Width, sm.Rows, sm.RowPitch, block, 0, MemKind::TwoPlane, errcode_ret,
                      &info);
        if (m) {
            info->height = sm.PlaneRows[0];
            info->planeOffset = sm.PlaneOffset[1];
            info->chromaWidth = sm.PlaneWidth[1];
            info->chromaRows = sm.PlaneRows[1];
        }
    } else {
        m = MakeImage(context, flags, format, sm.Width, sm.Height, sm.RowPitch, block, 0, MemKind::Image, errcode_ret,
                      &info);
    }
    if (m) {
        // Records the Direct3D 11 identity that acquire and release check; views copy it through
        // InheritD3D.
        info->d3dResource = resource;
        info->subresource = subresource;
    }
    return m;
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

cl_int EnqueueD3D11Objects(cl_command_queue queue, cl_uint num, const cl_mem* objects, cl_uint n, const cl_event* wait,
                           cl_event* event, bool acquire) {
    if (!queue) return CL_INVALID_COMMAND_QUEUE;
    // The object count and the array must be both present or both absent.
    if ((num > 0) != (objects != nullptr)) return CL_INVALID_VALUE;
    if ((n > 0) != (wait != nullptr)) return CL_INVALID_EVENT_WAIT_LIST;
    std::vector<MemPtr> infos;
    for (cl_uint i = 0; i < num; ++i) {
        MemPtr info = FindMem(objects[i]);
        // Only images and buffers created from a texture, or taken as views of one, can be
        // acquired or released.
        if (!info || !info->d3dResource) return CL_INVALID_MEM_OBJECT;
        infos.push_back(info);
    }
    {
        // Every object is checked before any is changed, so a mixed list changes nothing:
        // acquiring [a, b] with b already acquired fails and leaves a unacquired.
        std::lock_guard<std::mutex> lock(g_d3dMutex);
        for (const auto& info : infos) {
            if (acquire && info->acquired) return KVB_CL_D3D11_RESOURCE_ALREADY_ACQUIRED_KHR;
            if (!acquire && !info->acquired) return KVB_CL_D3D11_RESOURCE_NOT_ACQUIRED_KHR;
        }
        for (const auto& info : infos) info->acquired = acquire;
    }
    // Images share the texture's bytes: acquire and release are points in the queue's order.
    // Release also waits, so that Direct3D 11 sees what the queue wrote.
    cl_int st = R().clEnqueueMarkerWithWaitList(queue, n, wait, event);
    // Only release waits for the queue; acquire returns as soon as the marker is queued.
    if (st == CL_SUCCESS && !acquire) st = R().clFinish(queue);
    return st;
}

cl_int CL_API_CALL EnqueueAcquireD3D11(cl_command_queue queue, cl_uint num, const cl_mem* objects, cl_uint n,
                                       const cl_event* wait, cl_event* event) try {
    KVB_INJECT_EXT_STATUS(clEnqueueAcquireD3D11ObjectsKHR)
    return EnqueueD3D11Objects(queue, num, objects, n, wait, event, true);
}
KVB_CATCH_OUT_OF_MEMORY

cl_int CL_API_CALL EnqueueReleaseD3D11(cl_command_queue queue, cl_uint num, const cl_mem* objects, cl_uint n,
                                       const cl_event* wait, cl_event* event) try {
    KVB_INJECT_EXT_STATUS(clEnqueueReleaseD3D11ObjectsKHR)
    return EnqueueD3D11Objects(queue, num, objects, n, wait, event, false);
}
KVB_CATCH_OUT_OF_MEMORY

// OpenGL sharing query: there is no OpenGL here, so no context of it can be named and no
// device shares one.
cl_int CL_API_CALL GetGLContextInfo(const cl_context_properties* properties, cl_gl_context_info name, size_t, void*,
                                    size_t* size_ret) try {
    KVB_INJECT_EXT_STATUS(clGetGLContextInfoKHR)
    if (size_ret) *size_ret = 0;
    if (name != CL_CURRENT_DEVICE_FOR_GL_CONTEXT_KHR && name != CL_DEVICES_FOR_GL_CONTEXT_KHR) return CL_INVALID_VALUE;
    // Properties are key/value pairs ended by a 0 key; any key outside the known set is refused.
    for (size_t i = 0; properties && properties[i] != 0; i += 2) {
        switch (properties[i]) {
            case CL_GL_CONTEXT_KHR:
            case CL_EGL_DISPLAY_KHR:
            case CL_GLX_DISPLAY_KHR:
            case CL_WGL_HDC_KHR:
            case CL_CGL_SHAREGROUP_KHR:
            case CL_CONTEXT_PLATFORM:
                break;
            default:
                return CL_INVALID_VALUE;
        }
    }
    // Each valid query ends here, because no OpenGL context can be matched.
    return CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR;
}
KVB_CATCH_OUT_OF_MEMORY

struct ExtEntry {
    const char* name;
    void* address;
};

// Maps exported names to this file's entry points; a name must match exactly to be found.
const ExtEntry kExtensions[] = {
    {"clGetPlaneFromImageZTX", reinterpret_cast<void*>(&GetPlaneFromImage)},
    {"clConvertImageZTX", reinterpret_cast<void*>(&ConvertImage)},
    {"clCreateBufferFromImageZTX", reinterpret_cast<void*>(&CreateBufferFromImage)},
    {"clSetImageFormatZTX", reinterpret_cast<void*>(&SetImageFormat)},
    {"clCreateImageTiledZTX", reinterpret_cast<void*>(&CreateImageTiled)},
    {"clCreateThreadTraceZTX", reinterpret_cast<void*>(&CreateThreadTrace)},
    {"clRetainThreadTraceZTX", reinterpret_cast<void*>(&RetainThreadTrace)},
    {"clReleaseThreadTraceZTX", reinterpret_cast<void*>(&ReleaseThreadTrace)},
    {"clSetThreadTraceParamZTX", reinterpret_cast<void*>(&SetThreadTraceParam)},
    {"clGetThreadTraceInfoZTX", reinterpret_cast<void*>(&GetThreadTraceInfo)},
    {"clSetThreadTraceBuffersZTX", reinterpret_cast<void*>(&SetThreadTraceBuffers)},
    {"clEnqueueThreadTraceCommandZTX", reinterpret_cast<void*>(&EnqueueThreadTraceCommand)},
    {"clGetDeviceIDsFromD3D11KHR", reinterpret_cast<void*>(&GetDeviceIDsFromD3D11)},
    {"clCreateFromD3D11BufferKHR", reinterpret_cast<void*>(&CreateFromD3D11Buffer)},
    {"clCreateFromD3D11Texture2DKHR", reinterpret_cast<void*>(&CreateFromD3D11Texture2D)},
    {"clCreateFromD3D11Texture3DKHR", reinterpret_cast<void*>(&CreateFromD3D11Texture3D)},
    {"clEnqueueAcquireD3D11ObjectsKHR", reinterpret_cast<void*>(&EnqueueAcquireD3D11)},
    {"clEnqueueReleaseD3D11ObjectsKHR", reinterpret_cast<void*>(&EnqueueReleaseD3D11)},
    {"clGetGLContextInfoKHR", reinterpret_cast<void*>(&GetGLContextInfo)},
};

}  // namespace

namespace kvb {

// Linear scan with exact comparison; an unknown name gives null. name must not be null, and the
// caller checks that first.
void* ExtensionAddress(const char* name) {
    for (const auto& e : kExtensions)
        if (std::strcmp(e.name, name) == 0) return e.address;
    return nullptr;
}

// Number of trace handles created and not yet fully released.
cl_uint LiveThreadTraces() {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    return static_cast<cl_uint>(g_traces.size());
}

// Gives callers outside this file the same Direct3D 11 device check used by the device query.
bool IsD3D11Device(void* object) { return IsD3DDevice(object); }

}  // namespace kvb

extern "C" CL_API_ENTRY void* CL_API_CALL clGetExtensionFunctionAddressForPlatform(cl_platform_id platform,
                                                                                   const char* name) try {
    // An injected failure makes every lookup return null.
    if (kvb::Injected("clGetExtensionFunctionAddressForPlatform")) return nullptr;
    if (!R().clGetExtensionFunctionAddressForPlatform || !name) return nullptr;
    // Null or other platforms go straight to the underlying runtime.
    if (!platform || platform != VendorPlatform()) return R().clGetExtensionFunctionAddressForPlatform(platform, name);
    // A hidden name gives null even when the table holds it.
    if (IsHidden(name)) return nullptr;
    // The vendor platform answers its own entry points and the sharing ones only.
    return ExtensionAddress(name);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(nullptr)

extern "C" CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithSource(cl_context context, cl_uint count,
                                                                         const char** strings, const size_t* lengths,
                                                                         cl_int* errcode_ret) try {
    KVB_INJECT_OBJECT(clCreateProgramWithSource)
    if (count == 0 || !strings) return R().clCreateProgramWithSource(context, count, strings, lengths, errcode_ret);
    // A null string is refused before the prelude is added.
    for (cl_uint i = 0; i < count; ++i)
        if (!strings[i]) return Fail<_cl_program>(errcode_ret, CL_INVALID_VALUE);
    // The media-ops built-ins go first; the program's own text keeps its line numbers.
    std::vector<const char*> all{MediaOpsSource()};
    // The prelude always gets an explicit length, taken from its terminating NUL.
    std::vector<size_t> sizes{std::strlen(MediaOpsSource())};
    for (cl_uint i = 0; i < count; ++i) {
        all.push_back(strings[i]);
        // A missing array or a zero length means the string is NUL-terminated; otherwise the given
        // length is passed on.
        sizes.push_back(lengths && lengths[i] ? lengths[i] : std::strlen(strings[i]));
    }
    // The count grows by one for the prelude.
    return R().clCreateProgramWithSource(context, static_cast<cl_uint>(all.size()), all.data(), sizes.data(),
                                         errcode_ret);
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT
