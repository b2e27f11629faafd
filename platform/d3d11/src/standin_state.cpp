// Process-wide controls of the stand-in: switches, failure injection, the call journal
// and the counters behind the test interface.
#include "decode_engine.h"
#include "standin_internal.h"

#include <dxva_standin_control.h>
#include <win_standin_catch.h>

#include <atomic>
#include <cstring>
#include <set>

namespace d3d11_standin {
namespace {

// A zero level goes with every driver type marked unavailable, both in the defaults and for
// out-of-range types.
constexpr D3D_FEATURE_LEVEL kNoLevel = static_cast<D3D_FEATURE_LEVEL>(0);

using dxva_standin::Injection;

// Orders GUIDs by their raw bytes, which gives the set a strict, consistent order without reading
// the GUID fields.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// All switches the test interface sets, kept behind one mutex; the three atomics below mirror
// parts of it for lock-free checks.
struct State {
    std::mutex mutex;
    // Only formats switched off are stored, so a known format counts as supported until it is
    // inserted here.
    std::set<DXGI_FORMAT> disabledFormats;
    // Indexed directly by D3D_DRIVER_TYPE, UNKNOWN through WARP; callers bound the index before
    // reading or writing.
    DriverTypeSetting driverTypes[6];
    bool debugLayer = false;
    UINT pitchAlignment = 256;
    // One slot per call kind, indexed by the D3D11_STANDIN_CALL value.
    Injection injections[D3D11_STANDIN_CALL_COUNT];
    std::set<GUID, GuidLess> hidden;
    dxva_standin::Journal<D3D11_STANDIN_JOURNAL_ENTRY> journal;
    // Written under the mutex, read without it: the usual run (journal off, nothing injected,
    // nothing hidden) then passes the calls without taking the lock.
    std::atomic<bool> journalOn{true};
    std::atomic<bool> injectionArmed{false};
    std::atomic<bool> anyHidden{false};

    // Construction and reset share one routine, so a fresh state and a reset state cannot differ.
    State() { ResetLocked(); }

    // Caller must hold mutex, except in the constructor where no other thread can see the object
    // yet. The atomics are stored too, so the lock-free fast paths see the reset.
    void ResetLocked() {
        disabledFormats.clear();
        driverTypes[D3D_DRIVER_TYPE_UNKNOWN] = {false, kNoLevel};
        driverTypes[D3D_DRIVER_TYPE_HARDWARE] = {true, D3D_FEATURE_LEVEL_11_1};
        driverTypes[D3D_DRIVER_TYPE_REFERENCE] = {false, kNoLevel};
        driverTypes[D3D_DRIVER_TYPE_NULL] = {false, kNoLevel};
        driverTypes[D3D_DRIVER_TYPE_SOFTWARE] = {true, D3D_FEATURE_LEVEL_11_1};
        driverTypes[D3D_DRIVER_TYPE_WARP] = {true, D3D_FEATURE_LEVEL_11_1};
        debugLayer = false;
        pitchAlignment = 256;
        for (Injection& injection : injections) injection = Injection{};
        hidden.clear();
        journal.Reset();
        journalOn.store(true, std::memory_order_release);
        injectionArmed.store(false, std::memory_order_release);
        anyHidden.store(false, std::memory_order_release);
    }
};

// The function-local static makes the first caller build the state, and later callers all get the
// same instance.
State& GetState() {
    // Never destroyed: objects released from static destructors still reach it.
    static State* state = new State;
    return *state;
}

std::atomic<UINT> g_liveDevices{0};
std::atomic<UINT> g_liveTextures{0};
std::atomic<UINT> g_liveDecoders{0};
std::atomic<UINT> g_liveViews{0};
std::atomic<UINT> g_threadingViolations{0};
std::atomic<UINT> g_overReleases{0};

// Only these kinds take failures; TakeInjectedFailure answers S_OK for the rest and the injection
// call refuses to arm them.
bool Injectable(D3D11_STANDIN_CALL call) {
    switch (call) {
        case D3D11_STANDIN_CALL_CREATE_DEVICE:
        case D3D11_STANDIN_CALL_CREATE_TEXTURE2D:
        case D3D11_STANDIN_CALL_CHECK_FORMAT_SUPPORT:
        case D3D11_STANDIN_CALL_MAP:
        case D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION:
        case D3D11_STANDIN_CALL_COPY_RESOURCE:
        case D3D11_STANDIN_CALL_UPDATE_SUBRESOURCE:
        case D3D11_STANDIN_CALL_GET_PRIVATE_DATA:
        case D3D11_STANDIN_CALL_SET_PRIVATE_DATA:
        case D3D11_STANDIN_CALL_CHECK_VIDEO_DECODER_FORMAT:
        case D3D11_STANDIN_CALL_GET_VIDEO_DECODER_CONFIG_COUNT:
        case D3D11_STANDIN_CALL_GET_VIDEO_DECODER_CONFIG:
        case D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER:
        case D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER_OUTPUT_VIEW:
        case D3D11_STANDIN_CALL_GET_DECODER_BUFFER:
        case D3D11_STANDIN_CALL_RELEASE_DECODER_BUFFER:
        case D3D11_STANDIN_CALL_DECODER_BEGIN_FRAME:
        case D3D11_STANDIN_CALL_SUBMIT_DECODER_BUFFERS:
        case D3D11_STANDIN_CALL_DECODER_END_FRAME:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Types above WARP fall outside the array and come back unavailable instead of indexing past it.
DriverTypeSetting GetDriverType(D3D_DRIVER_TYPE type) {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (static_cast<UINT>(type) > D3D_DRIVER_TYPE_WARP) return {false, kNoLevel};
    return s.driverTypes[type];
}

bool DebugLayerAvailable() {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.debugLayer;
}

UINT RowPitchAlignment() {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.pitchAlignment;
}

// Unknown formats are rejected before the lock, so the disabled set only decides between known
// formats.
bool IsFormatSupported(DXGI_FORMAT format) {
    if (FindFormat(format) == nullptr) return false;
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.disabledFormats.count(format) == 0;
}

bool InterfaceHidden(REFIID iid) {
    State& s = GetState();
    // anyHidden is recomputed from the set on every hide or unhide, so false here means the set is
    // empty and the lock can be skipped.
    if (!s.anyHidden.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.hidden.count(iid) != 0;
}

HRESULT TakeInjectedFailure(D3D11_STANDIN_CALL call) {
    // Non-injectable kinds return before touching the state, so they never count against an
    // injection.
    if (!Injectable(call)) return S_OK;
    State& s = GetState();
    // The armed flag is cleared only by reset in this code, so once any failure is armed every
    // injectable call takes the lock until the next reset.
    if (!s.injectionArmed.load(std::memory_order_acquire)) return S_OK;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.injections[call].Take();
}

D3D11_STANDIN_JOURNAL_ENTRY NewEntry(D3D11_STANDIN_CALL call) {
    D3D11_STANDIN_JOURNAL_ENTRY entry;
    // Zeroing first leaves every field not filled by the caller at zero, and Reason is then given
    // a literal so it is never null.
    std::memset(&entry, 0, sizeof(entry));
    entry.Call = call;
    entry.Reason = "";
    return entry;
}

void Record(const D3D11_STANDIN_JOURNAL_ENTRY& entry) {
    State& s = GetState();
    // The flag is read without the lock, so a disabled journal costs callers no locking;
    // SetJournalEnabled updates the flag and the journal together.
    if (!s.journalOn.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.Add(entry);
}

dxva_standin::DecoderDriver& VideoDriver() {
    // Heap-allocated and never freed, like the state, so decoder objects torn down late can still
    // reach it.
    static auto* driver = new dxva_standin::DecoderDriver(DXGI_FORMAT_NV12, DXGI_FORMAT_YUY2);
    return *driver;
}

void CountLive(D3D11_STANDIN_OBJECT kind, int delta) {
    // Any kind other than device, decoder or output view, including texture, is counted as a
    // texture.
    std::atomic<UINT>& counter = kind == D3D11_STANDIN_OBJECT_DEVICE                ? g_liveDevices
                                 : kind == D3D11_STANDIN_OBJECT_VIDEO_DECODER       ? g_liveDecoders
                                 : kind == D3D11_STANDIN_OBJECT_DECODER_OUTPUT_VIEW ? g_liveViews
                                                                                    : g_liveTextures;
    if (delta > 0) {
        counter.fetch_add(static_cast<UINT>(delta));
    } else {
        // A negative delta is negated before conversion, so delta -1 subtracts 1 rather than a
        // wrapped huge value.
        counter.fetch_sub(static_cast<UINT>(-delta));
    }
}

void CountThreadingViolation() { g_threadingViolations.fetch_add(1); }
void CountOverRelease() { g_overReleases.fetch_add(1); }

}  // namespace d3d11_standin

using namespace d3d11_standin;

extern "C" {

// Everything is reset while the state mutex is held, so no call sees switches half reset alongside
// a fresh journal.
D3D11_STANDIN_API void D3D11StandinReset() try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ResetLocked();
    VideoDriver().Reset();
    ResetDecodeControls();
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

D3D11_STANDIN_API void D3D11StandinSetDecoding(BOOL enabled) { SetDecoding(enabled != FALSE); }

D3D11_STANDIN_API void D3D11StandinSetDecodeFailuresReported(BOOL reported) {
    SetDecodeFailuresReported(reported != FALSE);
}

D3D11_STANDIN_API void D3D11StandinSetBufferMutation(UINT type, UINT offset, BYTE xorValue) {
    SetBufferMutation(type, offset, xorValue);
}

D3D11_STANDIN_API void D3D11StandinSetDecoderProfile(REFGUID profile, UINT maxWidth, UINT maxHeight,
                                                     const DXGI_FORMAT* formats, UINT formatCount,
                                                     const D3D11_VIDEO_DECODER_CONFIG* configs, UINT configCount) try {
    // Null arrays give empty lists whatever their counts, since each loop also tests the pointer.
    dxva_standin::DecoderDriver::Profile p{profile, maxWidth, maxHeight, {}, {}};
    for (UINT i = 0; formats != nullptr && i < formatCount; ++i) p.Formats.push_back(static_cast<UINT>(formats[i]));
    for (UINT i = 0; configs != nullptr && i < configCount; ++i) {
        DXVA2_ConfigPictureDecode c;
        // Each config is copied byte for byte into the driver's config type, sizeof the
        // destination.
        std::memcpy(&c, &configs[i], sizeof(c));
        p.Configs.push_back(c);
    }
    VideoDriver().SetProfile(p);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

D3D11_STANDIN_API void D3D11StandinSetDecoderBufferSize(UINT type, UINT bytes) try {
    VideoDriver().SetBufferSize(type, bytes);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

D3D11_STANDIN_API void D3D11StandinSetFrameLog(BOOL enabled, UINT limit) try {
    VideoDriver().SetFrameLog(enabled != FALSE, limit);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

D3D11_STANDIN_API void D3D11StandinClearFrames() try { VideoDriver().ClearFrames(); }
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

D3D11_STANDIN_API void D3D11StandinSetFormatSupported(DXGI_FORMAT format, BOOL supported) try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (supported) {
        s.disabledFormats.erase(format);
    } else {
        s.disabledFormats.insert(format);
    }
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

D3D11_STANDIN_API void D3D11StandinSetDriverType(D3D_DRIVER_TYPE type, BOOL available, D3D_FEATURE_LEVEL maxLevel) try {
    // UNKNOWN is refused as well as out-of-range types, so it stays unavailable in every state.
    if (static_cast<UINT>(type) > D3D_DRIVER_TYPE_WARP || type == D3D_DRIVER_TYPE_UNKNOWN) return;
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.driverTypes[type] = {available != FALSE, maxLevel};
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

D3D11_STANDIN_API void D3D11StandinSetDebugLayerAvailable(BOOL available) try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.debugLayer = available != FALSE;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

D3D11_STANDIN_API BOOL D3D11StandinSetRowPitchAlignment(UINT alignment) try {
    // Only powers of two from 1 to 4096 are accepted: 256 passes, while 384 fails because 384 &
    // 383 is 256, not zero.
    if (alignment == 0 || alignment > 4096 || (alignment & (alignment - 1)) != 0) return FALSE;
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pitchAlignment = alignment;
    return TRUE;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(FALSE)

D3D11_STANDIN_API BOOL D3D11StandinInjectFailure(D3D11_STANDIN_CALL call, UINT skip, UINT count, HRESULT hr) try {
    // The range check comes first so that the array index below stays in bounds.
    if (static_cast<UINT>(call) >= D3D11_STANDIN_CALL_COUNT || !Injectable(call)) return FALSE;
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.injections[call] = Injection::Armed(skip, count, hr);
    // The armed flag is only raised here, never lowered, so re-arming a kind with an inactive
    // injection leaves other armed kinds working.
    if (s.injections[call].active) s.injectionArmed.store(true, std::memory_order_release);
    return TRUE;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(FALSE)

D3D11_STANDIN_API void D3D11StandinHideInterface(REFIID iid, BOOL hidden) try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (hidden) {
        s.hidden.insert(iid);
    } else {
        s.hidden.erase(iid);
    }
    // Kept equal to whether the set is non-empty, which lets InterfaceHidden skip the lock when
    // nothing is hidden.
    s.anyHidden.store(!s.hidden.empty(), std::memory_order_release);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

D3D11_STANDIN_API void D3D11StandinSetJournalEnabled(BOOL enabled) try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The journal's own switch and the lock-free flag change together under the lock, so Record
    // and the journal agree.
    s.journal.SetEnabled(enabled != FALSE);
    s.journalOn.store(enabled != FALSE, std::memory_order_release);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

D3D11_STANDIN_API void D3D11StandinClearJournal() try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.Clear();
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

D3D11_STANDIN_API UINT D3D11StandinGetJournalSize() try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.journal.Size();
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(0)

D3D11_STANDIN_API BOOL D3D11StandinGetJournalEntry(UINT index, D3D11_STANDIN_JOURNAL_ENTRY* pEntry) try {
    if (pEntry == nullptr) return FALSE;
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A bad index answers FALSE through the journal's Get; the null check above keeps pEntry from
    // being written through null.
    return s.journal.Get(index, pEntry) ? TRUE : FALSE;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(FALSE)

D3D11_STANDIN_API UINT D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT kind) {
    switch (kind) {
        case D3D11_STANDIN_OBJECT_DEVICE:
            return g_liveDevices.load();
        case D3D11_STANDIN_OBJECT_TEXTURE2D:
            return g_liveTextures.load();
        case D3D11_STANDIN_OBJECT_VIDEO_DECODER:
            return g_liveDecoders.load();
        case D3D11_STANDIN_OBJECT_DECODER_OUTPUT_VIEW:
            return g_liveViews.load();
        case D3D11_STANDIN_OBJECT_ALL:
            // The total is the sum of four separate loads, so it may mix counts from slightly
            // different moments.
            return g_liveDevices.load() + g_liveTextures.load() + g_liveDecoders.load() + g_liveViews.load();
    }
    return 0;
}

// These counters are incremented and read atomically without the state mutex.
D3D11_STANDIN_API UINT D3D11StandinGetThreadingViolationCount() { return g_threadingViolations.load(); }
D3D11_STANDIN_API UINT D3D11StandinGetOverReleaseCount() { return g_overReleases.load(); }

}  // extern "C"

// Declared outside the extern "C" block because it returns a C++ vector, a copy of the driver's
// frame log.
D3D11_STANDIN_API std::vector<DxvaStandinFrame> D3D11StandinGetFrames() try { return VideoDriver().Frames(); }
WIN_STANDIN_CATCH_OUT_OF_MEMORY(std::vector<DxvaStandinFrame>())
