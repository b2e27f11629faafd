// kvb32m stand-in: memory the stand-in owns (blocks, buffers, images, shadow images), the
// registry of what each handle is, image transfers and kernel launches that keep shadows in step.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "kvb_internal.h"

namespace kvb {

namespace {

// Alignment of every block and shadow allocation; std::aligned_alloc also needs the size to be a
// multiple of it, which AlignedAlloc rounds to.
constexpr size_t kBlockAlign = 4096;

// Live Block objects: raised by NewBlock and WrapBlock once a block has its memory, lowered in
// ~Block; LiveBlocks reports it.
std::atomic<cl_uint> g_blocks{0};

// Guards g_mems; held only for lookups and edits, never across a loader call.
std::mutex g_memMutex;
// Maps each loader handle this library made to its record. Entries stay until the loader's
// destructor callback erases them, and the shared pointers let a lookup keep using a record after
// that.
std::unordered_map<cl_mem, MemPtr> g_mems;

std::mutex g_kernelMutex;
// Per kernel, the registered memory objects last set at each argument index; read by ShadowArgs at
// launch and dropped when the kernel's last reference goes.
std::unordered_map<cl_kernel, std::map<cl_uint, cl_mem>> g_kernelArgs;

std::mutex g_mapMutex;
// Counts open host maps per (image, pointer) pair, so mapping the same region twice needs two
// unmaps before the pair is forgotten.
std::map<std::pair<cl_mem, void*>, int> g_hostMaps;  // emulated maps of shadowed images

// Guards the format cache below, including the loader queries that fill it, so two first callers
// do not fill it at once.
std::mutex g_fmtMutex;
bool g_fmtKnown = false;
// Read-write 2D formats of the first context whose query succeeded; every later context is
// answered from this list.
std::vector<cl_image_format> g_poclFormats;

// Rounds n up to whole 4096-byte units and zero-fills all of them: n = 5000 gives 8192 bytes, and
// n = 0 gives 4096, so even an empty request gets a real pointer. Null when allocation fails.
uint8_t* AlignedAlloc(size_t n) {
    size_t rounded = (n + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    if (rounded == 0) rounded = kBlockAlign;
    void* p = std::aligned_alloc(kBlockAlign, rounded);
    if (p) std::memset(p, 0, rounded);
    return static_cast<uint8_t*>(p);
}

// Called on PoCL's threads: nothing may leave it.
void CL_CALLBACK OnMemDestroyed(cl_mem m, void*) try {
    MemPtr gone;
    {
        std::lock_guard<std::mutex> lock(g_memMutex);
        auto it = g_mems.find(m);
        // Handles that were never registered, such as objects made directly by the loader, are
        // ignored.
        if (it == g_mems.end()) return;
        gone = std::move(it->second);
        g_mems.erase(it);
    }
    // The block (and what it keeps alive) goes when its last holder does, outside the lock.
    if (gone->fromBuffer) R().clReleaseMemObject(gone->fromBuffer);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

// Channel letters of an order in memory order: 0 R, 1 G, 2 B, 3 A. Zero count: not shadowable.
size_t TrueChannels(cl_channel_order order, int letters[4]) {
    struct OrderLetters {
        cl_channel_order order;
        size_t count;
        int letters[4];
    };
    // For memory channel i, each entry lists the RGBA slot it holds: for CL_BGRA, memory channel 0
    // is B (2) and channel 2 is R (0).
    static const OrderLetters kOrders[] = {
        {CL_R, 1, {0}},
        {CL_A, 1, {3}},
        {CL_RG, 2, {0, 1}},
        {CL_RA, 2, {0, 3}},
        {CL_RGBA, 4, {0, 1, 2, 3}},
        {CL_BGRA, 4, {2, 1, 0, 3}},
        {CL_ARGB, 4, {3, 0, 1, 2}},
    };
    // Orders outside the table, such as CL_RGB, CL_INTENSITY or the x orders, give 0 and leave
    // letters unwritten.
    for (const OrderLetters& entry : kOrders) {
        if (entry.order != order) continue;
        for (size_t i = 0; i < entry.count; ++i) letters[i] = entry.letters[i];
        return entry.count;
    }
    return 0;
}

// The bytes of 1 (or 1.0) in a channel of the type: what a missing alpha reads as.
void OneBits(cl_channel_type type, uint8_t out[4]) {
    // Normalized types take their largest positive code, which reads as 1.0. Half and float take
    // their encodings of 1.0. Integer types and anything unknown take the integer 1.
    uint32_t v = 0;
    switch (type) {
        case CL_UNORM_INT8:
            v = 0xFF;
            break;
        case CL_SNORM_INT8:
            v = 0x7F;
            break;
        case CL_UNORM_INT16:
            v = 0xFFFF;
            break;
        case CL_SNORM_INT16:
            v = 0x7FFF;
            break;
        case CL_HALF_FLOAT:
            v = 0x3C00;
            break;
        case CL_FLOAT:
            v = 0x3F800000;
            break;
        default:
            v = 1;
            break;
    }
    std::memcpy(out, &v, 4);  // little-endian: the low bytes hold the narrower values
}

// Accepts only 2D regions (depth 1 at z 0) that are non-empty and lie inside the image. The
// comparisons subtract instead of adding, so huge values cannot wrap: width 10, origin 8, region 3
// fails because 3 > 10 - 8.
bool RegionOk(const MemInfo& m, const size_t* origin, const size_t* region) {
    if (!origin || !region) return false;
    if (region[0] == 0 || region[1] == 0 || region[2] != 1 || origin[2] != 0) return false;
    return origin[0] < m.width && region[0] <= m.width - origin[0] && origin[1] < m.height &&
           region[1] <= m.height - origin[1];
}

// Address of texel (x, y) in the caller-visible bytes, never the shadow. There is no bounds check,
// so callers validate with RegionOk first.
uint8_t* TexelAt(const MemInfo& m, size_t x, size_t y) { return m.Bytes() + y * m.rowPitch + x * m.elemSize; }

// Null both for unregistered handles and for registered objects without a shadow; the entry points
// then pass such objects to the loader unchanged.
MemPtr ShadowOf(cl_mem m) {
    MemPtr info = FindMem(m);
    return (info && info->shadow) ? info : nullptr;
}

}  // namespace

// Runs onFree, which frees NewBlock memory or gives back memory a creator handed over; a null
// onFree leaves the bytes alone.
Block::~Block() {
    if (onFree) onFree();
    --g_blocks;
}

// Shadow memory comes from AlignedAlloc, so std::free releases it; a shadow whose allocation
// failed holds null, which std::free ignores.
Shadow::~Shadow() { std::free(data); }

// The block records the requested size, not the rounded one, and its data starts zeroed.
std::shared_ptr<Block> NewBlock(size_t size) {
    auto b = std::make_shared<Block>();
    uint8_t* p = AlignedAlloc(size);
    if (!p) return nullptr;
    ++g_blocks;
    b->data = p;
    b->size = size;
    b->onFree = [p] { std::free(p); };
    return b;
}

// If the Block itself cannot be allocated, onFree runs before the exception goes on, so memory
// handed over is not lost. clCreateBuffer and clCreateImage pass no onFree, which leaves the
// caller's memory with the caller.
std::shared_ptr<Block> WrapBlock(void* data, size_t size, std::function<void()> onFree) {
    std::shared_ptr<Block> b;
    try {
        b = std::make_shared<Block>();
    } catch (const std::bad_alloc&) {
        if (onFree) onFree();
        throw;
    }
    ++g_blocks;
    b->data = static_cast<uint8_t*>(data);
    b->size = size;
    b->onFree = std::move(onFree);
    return b;
}

cl_uint LiveBlocks() { return g_blocks.load(); }

cl_uint RegisteredMems() {
    std::lock_guard<std::mutex> lock(g_memMutex);
    cl_uint held = 0;
    for (const auto& entry : g_mems)
        if (entry.second->callerRefs > 0) ++held;
    return held;
}

// A null handle returns at once without locking. The shared pointer copy keeps the record alive
// even if the destructor callback erases it meanwhile.
MemPtr FindMem(cl_mem m) {
    if (!m) return nullptr;
    std::lock_guard<std::mutex> lock(g_memMutex);
    auto it = g_mems.find(m);
    return it == g_mems.end() ? nullptr : it->second;
}

// The record is in g_mems before the destructor callback is armed, so OnMemDestroyed can find it
// as soon as the callback can fire. Storing the same handle again replaces the old record.
bool RegisterMem(const MemPtr& info) {
    try {
        std::lock_guard<std::mutex> lock(g_memMutex);
        g_mems[info->handle] = info;
    } catch (const std::bad_alloc&) {
        return false;
    }
    R().clSetMemObjectDestructorCallback(info->handle, OnMemDestroyed, nullptr);
    return true;
}

// Padded orders count their padding: CL_Rx is 2, CL_RGx is 3 and CL_RGBx is 4. Unknown orders give
// 0, which ElementSize turns into a size of 0.
size_t ChannelCount(cl_channel_order order) {
    switch (order) {
        case CL_R:
        case CL_A:
        case CL_INTENSITY:
        case CL_LUMINANCE:
            return 1;
        case CL_RG:
        case CL_RA:
        case CL_Rx:
            return 2;
        case CL_RGB:
        case CL_RGx:
            return 3;
        case CL_RGBA:
        case CL_BGRA:
        case CL_ARGB:
        case CL_RGBx:
            return 4;
        default:
            return 0;
    }
}

size_t ChannelSize(cl_channel_type type) {
    switch (type) {
        case CL_SNORM_INT8:
        case CL_UNORM_INT8:
        case CL_SIGNED_INT8:
        case CL_UNSIGNED_INT8:
            return 1;
        case CL_SNORM_INT16:
        case CL_UNORM_INT16:
        case CL_SIGNED_INT16:
        case CL_UNSIGNED_INT16:
        case CL_HALF_FLOAT:
            return 2;
        case CL_SIGNED_INT32:
        case CL_UNSIGNED_INT32:
        case CL_FLOAT:
            return 4;
        default:
            return 0;
    }
}

// Packed types have a fixed size whatever the order; all others multiply. CL_RGBA with
// CL_UNORM_INT16 gives 4 * 2 = 8 bytes, and an unknown order or type gives 0.
size_t ElementSize(const cl_image_format& f) {
    switch (f.image_channel_data_type) {
        case CL_UNORM_SHORT_565:
        case CL_UNORM_SHORT_555:
            return 2;
        case CL_UNORM_INT_101010:
            return 4;
        default:
            return ChannelCount(f.image_channel_order) * ChannelSize(f.image_channel_data_type);
    }
}

// The list is fetched once. If either query fails, the answer is false and g_fmtKnown stays false,
// so the next call asks again. The query is for read-write formats, whatever flags the caller will
// use.
bool PoclSupports(cl_context context, const cl_image_format& f) {
    std::lock_guard<std::mutex> lock(g_fmtMutex);
    if (!g_fmtKnown) {
        cl_uint n = 0;
        if (R().clGetSupportedImageFormats(context, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &n) !=
            CL_SUCCESS)
            return false;
        g_poclFormats.resize(n);
        if (n && R().clGetSupportedImageFormats(context, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, n,
                                                g_poclFormats.data(), nullptr) != CL_SUCCESS)
            return false;
        g_fmtKnown = true;
    }
    for (const auto& p : g_poclFormats)
        if (p.image_channel_order == f.image_channel_order && p.image_channel_data_type == f.image_channel_data_type)
            return true;
    return false;
}

// Needs a per-channel type, an order in the TrueChannels table, and PoCL support for CL_RGBA of
// the same type. For example, CL_BGRA with CL_SIGNED_INT8 is shadowable when CL_RGBA with
// CL_SIGNED_INT8 is supported.
bool Shadowable(cl_context context, const cl_image_format& f) {
    int letters[4];
    if (ChannelSize(f.image_channel_data_type) == 0 || TrueChannels(f.image_channel_order, letters) == 0) return false;
    return PoclSupports(context, cl_image_format{CL_RGBA, f.image_channel_data_type});
}

cl_mem MakeBuffer(cl_context context, cl_mem_flags flags, const std::shared_ptr<Block>& block, size_t offset,
                  size_t size, cl_int* err, MemPtr* out) {
    // Only the access bits reach the loader, and they default to read-write. The host pointer
    // flags are replaced by CL_MEM_USE_HOST_PTR over the block's bytes, so the loader buffer and
    // the block share memory. info->flags still keeps what the caller asked, for CL_MEM_FLAGS.
    cl_mem_flags access = flags & (CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY);
    if (!access) access = CL_MEM_READ_WRITE;
    auto info = std::make_shared<MemInfo>();
    cl_int st = CL_SUCCESS;
    cl_mem real = R().clCreateBuffer(context, access | CL_MEM_USE_HOST_PTR, size, block->data + offset, &st);
    if (err) *err = st;
    // On a loader failure, err already holds the loader's status.
    if (!real) return nullptr;
    info->handle = real;
    info->context = context;
    info->kind = MemKind::Buffer;
    info->flags = flags;
    info->block = block;
    info->offset = offset;
    info->size = size;
    // If registering fails, the loader object is released, so no object is left that the registry
    // does not know.
    if (!RegisterMem(info)) {
        R().clReleaseMemObject(real);
        return OutOfHostMemory(err);
    }
    if (out) *out = info;
    return real;
}

cl_mem MakeImage(cl_context context, cl_mem_flags flags, const cl_image_format& format, size_t width, size_t height,
                 size_t pitch, const std::shared_ptr<Block>& block, size_t offset, MemKind kind, cl_int* err,
                 MemPtr* out) {
    auto fail = [err](cl_int st) -> cl_mem {
        if (err) *err = st;
        return nullptr;
    };
    const size_t elem = ElementSize(format);
    if (elem == 0) return fail(CL_IMAGE_FORMAT_NOT_SUPPORTED);
    if (width == 0 || height == 0) return fail(CL_INVALID_IMAGE_SIZE);
    // Rows must hold width texels. The bounds test lets the last row end after width * elem bytes
    // rather than a full pitch: width 3, elem 4, pitch 16 and height 2 need 1 * 16 + 12 = 28 bytes
    // after offset.
    if (pitch < width * elem) return fail(CL_INVALID_IMAGE_DESCRIPTOR);
    // The image must lie inside its block, wherever it starts.
    if (offset > block->size || (height - 1) * pitch + width * elem > block->size - offset)
        return fail(CL_INVALID_IMAGE_SIZE);

    cl_mem_flags access = flags & (CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY);
    if (!access) access = CL_MEM_READ_WRITE;
    auto info = std::make_shared<MemInfo>();
    info->context = context;
    info->kind = kind;
    info->flags = flags;
    info->block = block;
    info->offset = offset;
    // CL_MEM_SIZE reports pitch * height, 32 bytes in the example above, even though only 28 bytes
    // had to fit in the block.
    info->size = pitch * height;
    info->format = format;
    info->width = width;
    info->height = height;
    info->rowPitch = pitch;
    info->elemSize = elem;

    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = width;
    desc.image_height = height;
    // This stays the answer when neither branch applies, that is, when the format is neither
    // direct nor shadowable.
    cl_int st = CL_IMAGE_FORMAT_NOT_SUPPORTED;
    cl_mem real = nullptr;
    // PoCL takes host rows only at a pitch that is a whole number of pixels; any other layout
    // goes through a shadow image as well.
    if (PoclSupports(context, format) && pitch % elem == 0) {
        // Direct case: the loader image is made over the caller-visible bytes at the caller's
        // pitch, so no shadow syncing is involved.
        desc.image_row_pitch = pitch;
        real = R().clCreateImage(context, access | CL_MEM_USE_HOST_PTR, &format, &desc, info->Bytes(), &st);
    } else if (Shadowable(context, format)) {
        // Shadow case: the loader image gets its own tightly packed RGBA rows of the same channel
        // type, while the caller's bytes keep the true layout.
        auto shadow = std::make_unique<Shadow>();
        const size_t cs = ChannelSize(format.image_channel_data_type);
        // Four channels per texel and no padding: width 3 of a 16-bit type gives 3 * 4 * 2 = 24
        // bytes a row.
        shadow->pitch = width * 4 * cs;
        shadow->data = AlignedAlloc(shadow->pitch * height);
        // The unique_ptr still owns the shadow here, so returning frees it.
        if (!shadow->data) return fail(CL_OUT_OF_HOST_MEMORY);
        int letters[4];
        size_t n = TrueChannels(format.image_channel_order, letters);
        // Each shadow slot starts as zero (-1), alpha as one (-2), and then takes the memory
        // channel holding that letter. CL_BGRA, with letters {2,1,0,3}, maps to {2,1,0,3}. CL_RA,
        // with letters {0,3}, maps to {0,-1,-1,1}. CL_A maps to {-1,-1,-1,0}.
        for (int c = 0; c < 4; ++c) {
            shadow->fromTrue[c] = c == 3 ? -2 : -1;
            for (size_t i = 0; i < n; ++i)
                if (letters[i] == c) shadow->fromTrue[c] = static_cast<int>(i);
        }
        cl_image_format sf{CL_RGBA, format.image_channel_data_type};
        desc.image_row_pitch = shadow->pitch;
        // The loader image's storage is the shadow, not the block, so kernels see only what SyncIn
        // last copied there.
        real = R().clCreateImage(context, access | CL_MEM_USE_HOST_PTR, &sf, &desc, shadow->data, &st);
        // The shadow moves into the record even if creation failed; the record is then dropped on
        // return and frees the shadow with it.
        info->shadow = std::move(shadow);
    }
    if (!real) return fail(st);
    info->handle = real;
    if (!RegisterMem(info)) {
        R().clReleaseMemObject(real);
        return fail(CL_OUT_OF_HOST_MEMORY);
    }
    if (out) *out = info;
    if (err) *err = CL_SUCCESS;
    return real;
}

// Rebuilds the whole shadow from the caller-visible bytes, texel by texel, whatever region a
// command touches, then keeps a copy for SyncOut to compare against. Callers in this file hold the
// shadow's sync and have already finished the queue, so no command uses the shadow meanwhile.
void SyncIn(MemInfo& m) {
    Shadow& s = *m.shadow;
    const size_t cs = ChannelSize(m.format.image_channel_data_type);
    uint8_t one[4];
    OneBits(m.format.image_channel_data_type, one);
    for (size_t y = 0; y < m.height; ++y) {
        uint8_t* dst = s.data + y * s.pitch;
        for (size_t x = 0; x < m.width; ++x) {
            const uint8_t* src = TexelAt(m, x, y);
            // dst moves cs bytes per shadow channel and 4 * cs per texel, which matches the shadow
            // pitch of width * 4 * cs with no row padding.
            for (int c = 0; c < 4; ++c, dst += cs) {
                int k = s.fromTrue[c];
                if (k >= 0)
                    std::memcpy(dst, src + k * cs, cs);
                else if (k == -2)
                    std::memcpy(dst, one, cs);
                else
                    std::memset(dst, 0, cs);
            }
        }
    }
    s.snapshot.assign(s.data, s.data + s.pitch * m.height);
}

void SyncOut(MemInfo& m) {
    Shadow& s = *m.shadow;
    // If no snapshot of the full shadow size exists, as before any SyncIn, nothing is written
    // back.
    if (s.snapshot.size() != s.pitch * m.height) return;
    const size_t cs = ChannelSize(m.format.image_channel_data_type);
    const size_t texel = 4 * cs;
    for (size_t y = 0; y < m.height; ++y) {
        for (size_t x = 0; x < m.width; ++x) {
            const size_t at = y * s.pitch + x * texel;
            const uint8_t* now = s.data + at;
            // Only texels the command changed go back, so that writes made through other views of
            // the same bytes survive.
            if (std::memcmp(now, s.snapshot.data() + at, texel) == 0) continue;
            uint8_t* dst = TexelAt(m, x, y);
            // Only channels that exist in the true format go back; slots that only read as 0 or 1
            // are dropped. For CL_RA, a texel written as (5, 9, 0, 7) stores 5 in channel 0 and 7
            // in channel 1.
            for (int c = 0; c < 4; ++c)
                if (s.fromTrue[c] >= 0) std::memcpy(dst + s.fromTrue[c] * cs, now + c * cs, cs);
            // The snapshot takes the new texel, so a later SyncOut without a SyncIn writes back
            // only changes made after this one.
            std::memcpy(s.snapshot.data() + at, now, texel);
        }
    }
}

// Rejects a count without a list and a list without a count. clFinish drains everything queued
// before, then the wait list events are waited on, so host work that follows sees their results. A
// failure of either call is returned as is.
cl_int HostOpBegin(cl_command_queue queue, cl_uint numEvents, const cl_event* waitList) {
    if (!queue) return CL_INVALID_COMMAND_QUEUE;
    if ((numEvents > 0) != (waitList != nullptr)) return CL_INVALID_EVENT_WAIT_LIST;
    cl_int st = R().clFinish(queue);
    if (st == CL_SUCCESS && numEvents > 0) st = R().clWaitForEvents(numEvents, waitList);
    return st;
}

// Checks a transfer between a shadowed image's region and host rows of row_pitch bytes (0: a
// row's bytes) and waits for the queue; *pitch and *rowBytes get the host pitch and the bytes of
// a row.
cl_int BeginHostTransfer(cl_command_queue queue, const MemInfo& info, const void* ptr, const size_t* origin,
                         const size_t* region, size_t row_pitch, cl_uint n, const cl_event* wait, size_t* pitch,
                         size_t* rowBytes) {
    // A row_pitch of 0 means tightly packed rows: a region 5 texels wide of 4-byte elements gives
    // rowBytes 20, and a row_pitch of 16 is rejected as too short.
    if (!ptr || !RegionOk(info, origin, region)) return CL_INVALID_VALUE;
    *rowBytes = region[0] * info.elemSize;
    *pitch = row_pitch ? row_pitch : *rowBytes;
    if (*pitch < *rowBytes) return CL_INVALID_VALUE;
    return HostOpBegin(queue, n, wait);
}

// Checks a copy between a shadowed image's region and a buffer's packed rows from offset and
// waits for the queue; *rowBytes gets the bytes of a row.
cl_int BeginBufferTransfer(cl_command_queue queue, const MemInfo& image, const size_t* origin, const size_t* region,
                           const MemInfo* buffer, size_t offset, cl_uint n, const cl_event* wait, size_t* rowBytes) {
    // The buffer must be registered here; a buffer only the loader knows is rejected as an invalid
    // memory object.
    if (!buffer || buffer->kind != MemKind::Buffer) return CL_INVALID_MEM_OBJECT;
    if (!RegionOk(image, origin, region)) return CL_INVALID_VALUE;
    *rowBytes = region[0] * image.elemSize;
    // Dividing instead of multiplying avoids overflow: a 100-byte buffer with offset 20 and
    // rowBytes 16 holds at most 80 / 16 = 5 rows.
    if (offset > buffer->size || region[1] > (buffer->size - offset) / *rowBytes) return CL_INVALID_VALUE;
    return HostOpBegin(queue, n, wait);
}

// The work is already done on the host, so the caller's event is a user event of the queue's
// context, set to complete at once. When no event is asked for, none is made.
cl_int HostOpEnd(cl_command_queue queue, cl_event* event) {
    if (!event) return CL_SUCCESS;
    cl_context ctx = nullptr;
    cl_int st = R().clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof(ctx), &ctx, nullptr);
    if (st != CL_SUCCESS) return st;
    cl_event ev = R().clCreateUserEvent(ctx, &st);
    if (!ev) return st;
    R().clSetUserEventStatus(ev, CL_COMPLETE);
    *event = ev;
    return CL_SUCCESS;
}

}  // namespace kvb

using namespace kvb;

namespace {

// Validates the host pointer flags of a creation call.
cl_int CheckHostFlags(cl_mem_flags flags, const void* host_ptr) {
    // A host pointer is required exactly when CL_MEM_USE_HOST_PTR or CL_MEM_COPY_HOST_PTR is set,
    // and CL_MEM_USE_HOST_PTR excludes both other host flags. CL_MEM_COPY_HOST_PTR with
    // CL_MEM_ALLOC_HOST_PTR passes.
    const bool use = flags & CL_MEM_USE_HOST_PTR;
    const bool copy = flags & CL_MEM_COPY_HOST_PTR;
    if ((use || copy) != (host_ptr != nullptr)) return CL_INVALID_HOST_PTR;
    if (use && (copy || (flags & CL_MEM_ALLOC_HOST_PTR))) return CL_INVALID_VALUE;
    return CL_SUCCESS;
}

// Sets errcode_ret, then returns a typed null for whichever handle or pointer type the entry point
// returns.
template <typename T>
T* Fail(cl_int* errcode_ret, cl_int st) {
    if (errcode_ret) *errcode_ret = st;
    return nullptr;
}

// memmove copes with source and destination rows that overlap, as when a copy stays inside one
// image.
void CopyRows(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch, size_t rowBytes, size_t rows) {
    for (size_t y = 0; y < rows; ++y) std::memmove(dst + y * dstPitch, src + y * srcPitch, rowBytes);
}

}  // namespace

// Every buffer made here lives in a block: the caller's own memory when CL_MEM_USE_HOST_PTR is
// set, otherwise a fresh zeroed block that CL_MEM_COPY_HOST_PTR then fills. A null context or zero
// size goes to the loader, which reports the error.
extern "C" CL_API_ENTRY cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size,
                                                          void* host_ptr, cl_int* errcode_ret) try {
    KVB_INJECT_OBJECT(clCreateBuffer)
    if (!context || size == 0) return R().clCreateBuffer(context, flags, size, host_ptr, errcode_ret);
    if (cl_int st = CheckHostFlags(flags, host_ptr)) return Fail<_cl_mem>(errcode_ret, st);
    const bool use = flags & CL_MEM_USE_HOST_PTR;
    // Wrapped caller memory gets no onFree, so releasing the buffer leaves those bytes to the
    // caller.
    auto block = use ? WrapBlock(host_ptr, size, nullptr) : NewBlock(size);
    if (!block) return Fail<_cl_mem>(errcode_ret, CL_OUT_OF_HOST_MEMORY);
    if (flags & CL_MEM_COPY_HOST_PTR) std::memcpy(block->data, host_ptr, size);
    MemPtr info;
    cl_mem m = MakeBuffer(context, flags, block, 0, size, errcode_ret, &info);
    // CL_MEM_HOST_PTR reports the caller's pointer only for CL_MEM_USE_HOST_PTR buffers.
    if (m && use) info->userHostPtr = host_ptr;
    return m;
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

extern "C" CL_API_ENTRY cl_mem CL_API_CALL clCreateSubBuffer(cl_mem buffer, cl_mem_flags flags,
                                                             cl_buffer_create_type type, const void* create_info,
                                                             cl_int* errcode_ret) try {
    // The sub-buffer is registered only when its parent is registered and the type is a region;
    // otherwise the loader's answer is returned as is.
    KVB_INJECT_OBJECT(clCreateSubBuffer)
    MemPtr parent = FindMem(buffer);
    // Made before the sub-buffer, so that a failed allocation leaves nothing behind.
    auto info = parent && type == CL_BUFFER_CREATE_TYPE_REGION ? std::make_shared<MemInfo>() : nullptr;
    cl_int st = CL_SUCCESS;
    cl_mem m = R().clCreateSubBuffer(buffer, flags, type, create_info, &st);
    if (errcode_ret) *errcode_ret = st;
    if (m && info) {
        const auto* region = static_cast<const cl_buffer_region*>(create_info);
        info->handle = m;
        info->context = parent->context;
        info->kind = MemKind::Buffer;
        // Zero flags take the parent's flags.
        info->flags = flags ? flags : parent->flags;
        info->block = parent->block;
        // The sub-buffer shares the parent's block at the parent's offset plus the region origin:
        // parent offset 0, origin 64 and size 32 give offset 64 and size 32.
        info->offset = parent->offset + region->origin;
        info->size = region->size;
        if (!RegisterMem(info)) {
            R().clReleaseMemObject(m);
            return OutOfHostMemory(errcode_ret);
        }
    }
    return m;
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

extern "C" CL_API_ENTRY cl_mem CL_API_CALL clCreateImage(cl_context context, cl_mem_flags flags,
                                                         const cl_image_format* format, const cl_image_desc* desc,
                                                         void* host_ptr, cl_int* errcode_ret) try {
    // Only 2D images whose type has a per-channel size and whose order is known are handled here.
    // Packed types, other image types and null arguments go to the loader.
    KVB_INJECT_OBJECT(clCreateImage)
    if (!context || !format || !desc || desc->image_type != CL_MEM_OBJECT_IMAGE2D ||
        ChannelSize(format->image_channel_data_type) == 0 || ElementSize(*format) == 0)
        return R().clCreateImage(context, flags, format, desc, host_ptr, errcode_ret);
    // A format is refused only when PoCL lacks it and it cannot be shadowed either.
    if (!PoclSupports(context, *format) && !Shadowable(context, *format))
        return Fail<_cl_mem>(errcode_ret, CL_IMAGE_FORMAT_NOT_SUPPORTED);
    const size_t w = desc->image_width, h = desc->image_height, elem = ElementSize(*format);
    if (w == 0 || h == 0) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_SIZE);
    if (desc->num_mip_levels != 0 || desc->num_samples != 0)
        return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_DESCRIPTOR);

    // The image and the buffer share one block, so writes through either view land in the same
    // bytes; kernel writes to a shadowed image reach them through SyncOut.
    if (desc->buffer) {
        // An image over a buffer's bytes, which PoCL cannot make itself.
        MemPtr buf = FindMem(desc->buffer);
        if (!buf || buf->kind != MemKind::Buffer) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_DESCRIPTOR);
        if (host_ptr || (flags & (CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR | CL_MEM_ALLOC_HOST_PTR)))
            return Fail<_cl_mem>(errcode_ret, CL_INVALID_VALUE);
        // A zero pitch means packed rows, and any pitch must hold a whole number of elements.
        const size_t pitch = desc->image_row_pitch ? desc->image_row_pitch : w * elem;
        if (pitch < w * elem || pitch % elem != 0) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_DESCRIPTOR);
        // The rows must fit the buffer's size: a 1000-byte buffer at pitch 64 holds at most 15
        // rows.
        if (h > buf->size / pitch) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_SIZE);
        MemPtr info;
        // Zero flags take the buffer's flags.
        cl_mem m = MakeImage(context, flags ? flags : buf->flags, *format, w, h, pitch, buf->block, buf->offset,
                             MemKind::Image, errcode_ret, &info);
        // The retain is dropped in OnMemDestroyed when the image goes.
        if (m) {
            // The image keeps its buffer, so that the handle it answers for CL_IMAGE_BUFFER stays valid.
            R().clRetainMemObject(desc->buffer);
            info->fromBuffer = desc->buffer;
        }
        return m;
    }

    if (cl_int st = CheckHostFlags(flags, host_ptr)) return Fail<_cl_mem>(errcode_ret, st);
    // A row pitch describes caller memory, so one given without a host pointer is an error.
    if (!host_ptr && desc->image_row_pitch != 0) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_DESCRIPTOR);
    const size_t hostPitch = desc->image_row_pitch ? desc->image_row_pitch : w * elem;
    if (hostPitch < w * elem) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_DESCRIPTOR);
    const bool use = flags & CL_MEM_USE_HOST_PTR;
    std::shared_ptr<Block> block;
    size_t pitch = w * elem;
    // With CL_MEM_USE_HOST_PTR, the image keeps the caller's pitch and wraps exactly the bytes up
    // to the end of the last row: w 3, 4-byte elements, pitch 16 and h 2 wrap 16 + 12 = 28 bytes.
    if (use) {
        pitch = hostPitch;
        block = WrapBlock(host_ptr, hostPitch * (h - 1) + w * elem, nullptr);
    } else {
        // Otherwise, rows are packed at w * elem in a new zeroed block, and CL_MEM_COPY_HOST_PTR
        // repacks them from the caller's pitch: rows at pitch 16 holding 12 bytes become 12-byte
        // rows.
        block = NewBlock(pitch * h);
        if (!block) return Fail<_cl_mem>(errcode_ret, CL_OUT_OF_HOST_MEMORY);
        if (flags & CL_MEM_COPY_HOST_PTR)
            CopyRows(block->data, pitch, static_cast<const uint8_t*>(host_ptr), hostPitch, w * elem, h);
    }
    MemPtr info;
    cl_mem m = MakeImage(context, flags, *format, w, h, pitch, block, 0, MemKind::Image, errcode_ret, &info);
    // Only CL_MEM_USE_HOST_PTR images report their host pointer.
    if (m && use) info->userHostPtr = host_ptr;
    return m;
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

extern "C" CL_API_ENTRY cl_int CL_API_CALL clGetSupportedImageFormats(cl_context context, cl_mem_flags flags,
                                                                      cl_mem_object_type type, cl_uint num_entries,
                                                                      cl_image_format* formats,
                                                                      cl_uint* num_formats) try {
    // Non-2D types and a null context go to the loader. For 2D, the answer is the loader's list
    // followed by the shadowable formats it lacks.
    KVB_INJECT_STATUS(clGetSupportedImageFormats)
    if (type != CL_MEM_OBJECT_IMAGE2D || !context)
        return R().clGetSupportedImageFormats(context, flags, type, num_entries, formats, num_formats);
    if (num_entries == 0 && formats) return CL_INVALID_VALUE;
    cl_uint n = 0;
    cl_int st = R().clGetSupportedImageFormats(context, flags, type, 0, nullptr, &n);
    if (st != CL_SUCCESS) return st;
    std::vector<cl_image_format> all(n);
    if (n) st = R().clGetSupportedImageFormats(context, flags, type, n, all.data(), nullptr);
    if (st != CL_SUCCESS) return st;
    // The formats kept in shadow images.
    const cl_channel_order orders[] = {CL_R, CL_A, CL_RG, CL_RA, CL_RGBA, CL_BGRA, CL_ARGB};
    const cl_channel_type types[] = {CL_SNORM_INT8,     CL_SNORM_INT16,    CL_UNORM_INT8,   CL_UNORM_INT16,
                                     CL_SIGNED_INT8,    CL_SIGNED_INT16,   CL_SIGNED_INT32, CL_UNSIGNED_INT8,
                                     CL_UNSIGNED_INT16, CL_UNSIGNED_INT32, CL_HALF_FLOAT,   CL_FLOAT};
    // All 84 order and type pairs from the two tables are tried; a pair is added only when PoCL
    // lacks it and it can be shadowed.
    for (cl_channel_order o : orders)
        for (cl_channel_type t : types) {
            cl_image_format f{o, t};
            if (!PoclSupports(context, f) && Shadowable(context, f)) all.push_back(f);
        }
    // The count covers the whole list even when num_entries is smaller; only num_entries formats
    // are written.
    if (num_formats) *num_formats = static_cast<cl_uint>(all.size());
    if (formats)
        for (cl_uint i = 0; i < num_entries && i < all.size(); ++i) formats[i] = all[i];
    return CL_SUCCESS;
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clGetMemObjectInfo(cl_mem memobj, cl_mem_info name, size_t size, void* value,
                                                              size_t* size_ret) try {
    // Registered objects answer type, flags, size and host pointer from their record, because the
    // loader object was made with CL_MEM_USE_HOST_PTR over the block or shadow and would report
    // that instead. Other names go to the loader.
    KVB_INJECT_STATUS(clGetMemObjectInfo)
    MemPtr info = FindMem(memobj);
    if (!info) {
        // An unregistered non-null handle has no Direct3D 11 resource here, whatever the loader
        // would say.
        if (name == KVB_CL_MEM_D3D11_RESOURCE_KHR && memobj) return KVB_CL_INVALID_D3D11_RESOURCE_KHR;
        return R().clGetMemObjectInfo(memobj, name, size, value, size_ret);
    }
    switch (name) {
        case CL_MEM_TYPE:
            // Two-plane images report CL_MEM_OBJECT_IMAGE2D like other images.
            return AnswerInfo<cl_mem_object_type>(
                info->kind == MemKind::Buffer ? CL_MEM_OBJECT_BUFFER : CL_MEM_OBJECT_IMAGE2D, size, value, size_ret);
        case CL_MEM_FLAGS:
            return AnswerInfo<cl_mem_flags>(info->flags, size, value, size_ret);
        case CL_MEM_SIZE:
            return AnswerInfo<size_t>(info->size, size, value, size_ret);
        case CL_MEM_HOST_PTR:
            return AnswerInfo<void*>(info->userHostPtr, size, value, size_ret);
        case KVB_CL_MEM_D3D11_RESOURCE_KHR:
            if (!info->d3dResource) return KVB_CL_INVALID_D3D11_RESOURCE_KHR;
            return AnswerInfo<void*>(info->d3dResource, size, value, size_ret);
        default:
            return R().clGetMemObjectInfo(memobj, name, size, value, size_ret);
    }
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clGetImageInfo(cl_mem image, cl_image_info name, size_t size, void* value,
                                                          size_t* size_ret) try {
    // Registered images answer in the caller's terms: the true format and pitch rather than the
    // RGBA shadow's, and zero for depth, array size, slice pitch, mip levels and samples.
    KVB_INJECT_STATUS(clGetImageInfo)
    MemPtr info = FindMem(image);
    if (!info || info->kind == MemKind::Buffer) {
        if (name == KVB_CL_IMAGE_D3D11_SUBRESOURCE_KHR && image) return KVB_CL_INVALID_D3D11_RESOURCE_KHR;
        return R().clGetImageInfo(image, name, size, value, size_ret);
    }
    switch (name) {
        case CL_IMAGE_FORMAT:
            return AnswerInfo<cl_image_format>(info->format, size, value, size_ret);
        case CL_IMAGE_ELEMENT_SIZE:
            return AnswerInfo<size_t>(info->elemSize, size, value, size_ret);
        case CL_IMAGE_ROW_PITCH:
            return AnswerInfo<size_t>(info->rowPitch, size, value, size_ret);
        case CL_IMAGE_SLICE_PITCH:
            return AnswerInfo<size_t>(0, size, value, size_ret);
        case CL_IMAGE_WIDTH:
            return AnswerInfo<size_t>(info->width, size, value, size_ret);
        case CL_IMAGE_HEIGHT:
            return AnswerInfo<size_t>(info->height, size, value, size_ret);
        case CL_IMAGE_DEPTH:
            return AnswerInfo<size_t>(0, size, value, size_ret);
        case CL_IMAGE_ARRAY_SIZE:
            return AnswerInfo<size_t>(0, size, value, size_ret);
        case CL_IMAGE_BUFFER:
            // Null for images not made over a buffer.
            return AnswerInfo<cl_mem>(info->fromBuffer, size, value, size_ret);
        case CL_IMAGE_NUM_MIP_LEVELS:
            return AnswerInfo<cl_uint>(0, size, value, size_ret);
        case CL_IMAGE_NUM_SAMPLES:
            return AnswerInfo<cl_uint>(0, size, value, size_ret);
        case KVB_CL_IMAGE_D3D11_SUBRESOURCE_KHR:
            if (!info->d3dResource) return KVB_CL_INVALID_D3D11_RESOURCE_KHR;
            return AnswerInfo<cl_uint>(info->subresource, size, value, size_ret);
        default:
            return R().clGetImageInfo(image, name, size, value, size_ret);
    }
}
KVB_CATCH_OUT_OF_MEMORY

// ---------------------------------------------------------------------------------------------
// Kernels: memory arguments are remembered so that a launch can fill and write back shadows.

extern "C" CL_API_ENTRY cl_int CL_API_CALL clSetKernelArg(cl_kernel kernel, cl_uint index, size_t size,
                                                          const void* value) try {
    // The loader sees the argument first, and the record changes only when the loader accepts it.
    // A value of pointer size is read as a handle and kept only if it names a registered object.
    // Any other value at that index clears the index, so a launch does not sync an image that is
    // no longer an argument.
    KVB_INJECT_STATUS(clSetKernelArg)
    cl_int st = R().clSetKernelArg(kernel, index, size, value);
    if (st != CL_SUCCESS) return st;
    cl_mem mem = nullptr;
    if (size == sizeof(cl_mem) && value) std::memcpy(&mem, value, sizeof(mem));
    const bool known = mem && FindMem(mem) != nullptr;
    std::lock_guard<std::mutex> lock(g_kernelMutex);
    if (known)
        g_kernelArgs[kernel][index] = mem;
    else {
        auto it = g_kernelArgs.find(kernel);
        if (it != g_kernelArgs.end()) it->second.erase(index);
    }
    return st;
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel) try {
    // The reference count is read before releasing. At 1, this release is the last, so the
    // kernel's argument record goes with it; if the query fails, the record stays.
    KVB_INJECT_STATUS(clReleaseKernel)
    cl_uint refs = 0;
    if (kernel && R().clGetKernelInfo(kernel, CL_KERNEL_REFERENCE_COUNT, sizeof(refs), &refs, nullptr) == CL_SUCCESS &&
        refs == 1) {
        std::lock_guard<std::mutex> lock(g_kernelMutex);
        g_kernelArgs.erase(kernel);
    }
    return R().clReleaseKernel(kernel);
}
KVB_CATCH_OUT_OF_MEMORY

namespace {

// Handles are copied under the kernel lock and looked up after it is released, so this function
// never holds g_kernelMutex and g_memMutex together. An image set at two indexes appears once,
// since locking its std::mutex twice on one thread would deadlock.
std::vector<MemPtr> ShadowArgs(cl_kernel kernel) {
    std::vector<cl_mem> mems;
    {
        std::lock_guard<std::mutex> lock(g_kernelMutex);
        auto it = g_kernelArgs.find(kernel);
        if (it != g_kernelArgs.end())
            for (const auto& kv : it->second) mems.push_back(kv.second);
    }
    std::vector<MemPtr> out;
    for (cl_mem m : mems) {
        MemPtr info = ShadowOf(m);
        if (!info) continue;
        bool seen = false;
        for (const auto& o : out) seen = seen || o == info;
        if (!seen) out.push_back(info);
    }
    return out;
}

// Without shadowed arguments, the launch goes straight to the loader with the caller's wait list
// and event. Otherwise every shadow is locked, the queue is finished and the wait list waited on,
// and the shadows are filled. The kernel is then launched with no wait list, since it is already
// met, and finished, and changed texels are written back before the locks are released on return.
template <typename Launch>
cl_int LaunchWithShadows(cl_command_queue queue, cl_kernel kernel, cl_uint n, const cl_event* wait, cl_event* event,
                         Launch launch) {
    std::vector<MemPtr> shadows = ShadowArgs(kernel);
    if (shadows.empty()) return launch(n, wait, event);
    // Launches on other threads that share a shadow wait; locks are taken in one order.
    std::sort(shadows.begin(), shadows.end());
    std::vector<std::unique_lock<std::mutex>> locks;
    for (auto& s : shadows) locks.emplace_back(s->shadow->sync);
    cl_int st = HostOpBegin(queue, n, wait);
    if (st != CL_SUCCESS) return st;
    for (auto& s : shadows) SyncIn(*s);
    st = launch(0, nullptr, event);
    if (st != CL_SUCCESS) return st;
    R().clFinish(queue);
    for (auto& s : shadows) SyncOut(*s);
    return CL_SUCCESS;
}

}  // namespace

// The lambda lets LaunchWithShadows choose the wait list: the caller's when no shadow is involved,
// and none once it has already waited.
extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dim,
                                                                  const size_t* offset, const size_t* global,
                                                                  const size_t* local, cl_uint n, const cl_event* wait,
                                                                  cl_event* event) try {
    KVB_INJECT_STATUS(clEnqueueNDRangeKernel)
    return LaunchWithShadows(queue, kernel, n, wait, event, [&](cl_uint n2, const cl_event* w2, cl_event* e2) {
        return R().clEnqueueNDRangeKernel(queue, kernel, dim, offset, global, local, n2, w2, e2);
    });
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueTask(cl_command_queue queue, cl_kernel kernel, cl_uint n,
                                                         const cl_event* wait, cl_event* event) try {
    // Works as clEnqueueNDRangeKernel does, for a single work-item launch.
    KVB_INJECT_STATUS(clEnqueueTask)
    return LaunchWithShadows(queue, kernel, n, wait, event, [&](cl_uint n2, const cl_event* w2, cl_event* e2) {
        return R().clEnqueueTask(queue, kernel, n2, w2, e2);
    });
}
KVB_CATCH_OUT_OF_MEMORY

// ---------------------------------------------------------------------------------------------
// Image transfers. Images kept in shadows are read and written in their own bytes, on the host,
// once the queue has run everything before.

extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadImage(cl_command_queue queue, cl_mem image, cl_bool blocking,
                                                              const size_t* origin, const size_t* region,
                                                              size_t row_pitch, size_t slice_pitch, void* ptr,
                                                              cl_uint n, const cl_event* wait, cl_event* event) try {
    // Shadowed images are read from their caller-visible bytes, which SyncOut keeps current after
    // each launch, so the copy happens now whether or not blocking is set. A region 4 wide of
    // 2-byte elements with row_pitch 0 copies 8-byte rows.
    KVB_INJECT_STATUS(clEnqueueReadImage)
    MemPtr info = ShadowOf(image);
    if (!info)
        return R().clEnqueueReadImage(queue, image, blocking, origin, region, row_pitch, slice_pitch, ptr, n, wait,
                                      event);
    size_t pitch = 0, rowBytes = 0;
    const cl_int st = BeginHostTransfer(queue, *info, ptr, origin, region, row_pitch, n, wait, &pitch, &rowBytes);
    if (st != CL_SUCCESS) return st;
    CopyRows(static_cast<uint8_t*>(ptr), pitch, TexelAt(*info, origin[0], origin[1]), info->rowPitch, rowBytes,
             region[1]);
    return HostOpEnd(queue, event);
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueWriteImage(cl_command_queue queue, cl_mem image, cl_bool blocking,
                                                               const size_t* origin, const size_t* region,
                                                               size_t row_pitch, size_t slice_pitch, const void* ptr,
                                                               cl_uint n, const cl_event* wait, cl_event* event) try {
    // Writes go into the caller-visible bytes; the next launch or fill picks them up through
    // SyncIn.
    KVB_INJECT_STATUS(clEnqueueWriteImage)
    MemPtr info = ShadowOf(image);
    if (!info)
        return R().clEnqueueWriteImage(queue, image, blocking, origin, region, row_pitch, slice_pitch, ptr, n, wait,
                                       event);
    size_t pitch = 0, rowBytes = 0;
    const cl_int st = BeginHostTransfer(queue, *info, ptr, origin, region, row_pitch, n, wait, &pitch, &rowBytes);
    if (st != CL_SUCCESS) return st;
    CopyRows(TexelAt(*info, origin[0], origin[1]), info->rowPitch, static_cast<const uint8_t*>(ptr), pitch, rowBytes,
             region[1]);
    return HostOpEnd(queue, event);
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueFillImage(cl_command_queue queue, cl_mem image, const void* color,
                                                              const size_t* origin, const size_t* region, cl_uint n,
                                                              const cl_event* wait, cl_event* event) try {
    // Shadowed fills run on the loader's shadow image under the shadow's lock, between SyncIn and
    // SyncOut, so the colour reaches the true layout through the changed-texel write-back. The
    // loader's own event is not kept; the caller gets HostOpEnd's completed event.
    KVB_INJECT_STATUS(clEnqueueFillImage)
    MemPtr info = ShadowOf(image);
    if (!info) return R().clEnqueueFillImage(queue, image, color, origin, region, n, wait, event);
    if (!color || !RegionOk(*info, origin, region)) return CL_INVALID_VALUE;
    std::lock_guard<std::mutex> lock(info->shadow->sync);
    cl_int st = HostOpBegin(queue, n, wait);
    if (st != CL_SUCCESS) return st;
    // The shadow holds the channels as RGBA of the same type, the order the fill colour is given in.
    SyncIn(*info);
    st = R().clEnqueueFillImage(queue, image, color, origin, region, 0, nullptr, nullptr);
    if (st != CL_SUCCESS) return st;
    R().clFinish(queue);
    SyncOut(*info);
    return HostOpEnd(queue, event);
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueCopyImage(cl_command_queue queue, cl_mem src, cl_mem dst,
                                                              const size_t* src_origin, const size_t* dst_origin,
                                                              const size_t* region, cl_uint n, const cl_event* wait,
                                                              cl_event* event) try {
    // This path applies when either image is shadowed. Both must be registered images of identical
    // format, and the texels are copied row by row between their caller-visible bytes.
    KVB_INJECT_STATUS(clEnqueueCopyImage)
    if (!ShadowOf(src) && !ShadowOf(dst))
        return R().clEnqueueCopyImage(queue, src, dst, src_origin, dst_origin, region, n, wait, event);
    MemPtr s = FindMem(src), d = FindMem(dst);
    if (!s || !d || s->kind == MemKind::Buffer || d->kind == MemKind::Buffer) return CL_INVALID_MEM_OBJECT;
    if (s->format.image_channel_order != d->format.image_channel_order ||
        s->format.image_channel_data_type != d->format.image_channel_data_type)
        return CL_IMAGE_FORMAT_MISMATCH;
    if (!RegionOk(*s, src_origin, region) || !RegionOk(*d, dst_origin, region)) return CL_INVALID_VALUE;
    cl_int st = HostOpBegin(queue, n, wait);
    if (st != CL_SUCCESS) return st;
    CopyRows(TexelAt(*d, dst_origin[0], dst_origin[1]), d->rowPitch, TexelAt(*s, src_origin[0], src_origin[1]),
             s->rowPitch, region[0] * s->elemSize, region[1]);
    return HostOpEnd(queue, event);
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueCopyImageToBuffer(cl_command_queue queue, cl_mem src, cl_mem dst,
                                                                      const size_t* src_origin, const size_t* region,
                                                                      size_t dst_offset, cl_uint n,
                                                                      const cl_event* wait, cl_event* event) try {
    // A shadowed source is copied from its caller-visible bytes into the buffer's bytes at
    // dst_offset, as packed rows of rowBytes.
    KVB_INJECT_STATUS(clEnqueueCopyImageToBuffer)
    MemPtr s = ShadowOf(src);
    if (!s) return R().clEnqueueCopyImageToBuffer(queue, src, dst, src_origin, region, dst_offset, n, wait, event);
    MemPtr d = FindMem(dst);
    size_t rowBytes = 0;
    const cl_int st = BeginBufferTransfer(queue, *s, src_origin, region, d.get(), dst_offset, n, wait, &rowBytes);
    if (st != CL_SUCCESS) return st;
    CopyRows(d->Bytes() + dst_offset, rowBytes, TexelAt(*s, src_origin[0], src_origin[1]), s->rowPitch, rowBytes,
             region[1]);
    return HostOpEnd(queue, event);
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueCopyBufferToImage(cl_command_queue queue, cl_mem src, cl_mem dst,
                                                                      size_t src_offset, const size_t* dst_origin,
                                                                      const size_t* region, cl_uint n,
                                                                      const cl_event* wait, cl_event* event) try {
    // In the other direction, packed rows from src_offset in the buffer's bytes go into the
    // shadowed image's caller-visible bytes.
    KVB_INJECT_STATUS(clEnqueueCopyBufferToImage)
    MemPtr d = ShadowOf(dst);
    if (!d) return R().clEnqueueCopyBufferToImage(queue, src, dst, src_offset, dst_origin, region, n, wait, event);
    MemPtr s = FindMem(src);
    size_t rowBytes = 0;
    const cl_int st = BeginBufferTransfer(queue, *d, dst_origin, region, s.get(), src_offset, n, wait, &rowBytes);
    if (st != CL_SUCCESS) return st;
    CopyRows(TexelAt(*d, dst_origin[0], dst_origin[1]), d->rowPitch, s->Bytes() + src_offset, rowBytes, rowBytes,
             region[1]);
    return HostOpEnd(queue, event);
}
KVB_CATCH_OUT_OF_MEMORY

extern "C" CL_API_ENTRY void* CL_API_CALL clEnqueueMapImage(cl_command_queue queue, cl_mem image, cl_bool blocking,
                                                            cl_map_flags flags, const size_t* origin,
                                                            const size_t* region, size_t* row_pitch,
                                                            size_t* slice_pitch, cl_uint n, const cl_event* wait,
                                                            cl_event* event, cl_int* errcode_ret) try {
    // A shadowed image maps to a pointer into its caller-visible bytes at the image's own pitch.
    // No copy is made, and blocking and the map flags change nothing. Each map is counted so that
    // clEnqueueUnmapMemObject can tell it from loader maps.
    KVB_INJECT_OBJECT(clEnqueueMapImage)
    MemPtr info = ShadowOf(image);
    if (!info)
        return R().clEnqueueMapImage(queue, image, blocking, flags, origin, region, row_pitch, slice_pitch, n, wait,
                                     event, errcode_ret);
    if (!row_pitch || !RegionOk(*info, origin, region)) return Fail<void>(errcode_ret, CL_INVALID_VALUE);
    cl_int st = HostOpBegin(queue, n, wait);
    if (st != CL_SUCCESS) return Fail<void>(errcode_ret, st);
    // The image's own bytes are host memory: the mapping points straight at them.
    void* p = TexelAt(*info, origin[0], origin[1]);
    *row_pitch = info->rowPitch;
    if (slice_pitch) *slice_pitch = 0;
    {
        std::lock_guard<std::mutex> lock(g_mapMutex);
        ++g_hostMaps[{image, p}];
    }
    st = HostOpEnd(queue, event);
    if (errcode_ret) *errcode_ret = st;
    return p;
}
KVB_CATCH_OUT_OF_MEMORY_OBJECT

extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueUnmapMemObject(cl_command_queue queue, cl_mem mem, void* ptr,
                                                                   cl_uint n, const cl_event* wait,
                                                                   cl_event* event) try {
    // An unmap is emulated only if it matches a counted (memory object, pointer) pair exactly;
    // other unmaps go to the loader. An emulated unmap only waits for the queue and gives a
    // completed event.
    KVB_INJECT_STATUS(clEnqueueUnmapMemObject)
    bool emulated = false;
    {
        std::lock_guard<std::mutex> lock(g_mapMutex);
        auto it = g_hostMaps.find({mem, ptr});
        if (it != g_hostMaps.end()) {
            emulated = true;
            if (--it->second == 0) g_hostMaps.erase(it);
        }
    }
    if (!emulated) return R().clEnqueueUnmapMemObject(queue, mem, ptr, n, wait, event);
    cl_int st = HostOpBegin(queue, n, wait);
    if (st != CL_SUCCESS) return st;
    return HostOpEnd(queue, event);
}
KVB_CATCH_OUT_OF_MEMORY
