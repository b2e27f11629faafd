// The driver's process-wide state, its defaults and the test controls.
#include <d3d11.h>
#include <win_standin_catch.h>

#include <cstring>
#include <memory>

#include "driver_internal.h"

namespace ztxozt {

namespace {

// Holds the new driver in a unique_ptr while its settings are filled, so a std::bad_alloc from
// ResetSettings frees it before the exception leaves; release hands ownership to the caller only
// once the driver is complete.
Driver* NewDriver() {
    std::unique_ptr<Driver> driver(new Driver);
    ResetSettings(&driver->settings);
    return driver.release();
}

}  // namespace

// Made on first use, by an entry point or test control that answers a failed allocation, never
// while the library is loaded: a first use that fails for want of memory is tried again by the
// next. Lives for the process: entry points may run at exit.
Driver& TheDriver() {
    // If NewDriver throws, this static is left uninitialised and C++ runs the initialiser again on
    // the next call. The driver is kept through a pointer that is never deleted, so no destructor
    // runs at exit.
    static Driver* driver = NewDriver();
    return *driver;
}

namespace {

// Serves both capability record types through their shared field names. The whole record is zeroed
// first, so any field set neither here nor by the caller reads 0, and Size is that type's own
// size.
template <class Caps>
void FillCommonCaps(Caps* caps) {
    std::memset(caps, 0, sizeof(*caps));
    caps->Size = sizeof(*caps);
    caps->MaxWidth = 4096;
    caps->MinWidth = 32;
    caps->MaxHeight = 4096;
    caps->MinHeight = 32;
    caps->MaxBitrate = 100000000;
    const uint32_t profiles[] = {66, 77, 100};
    const uint32_t levels[] = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    const uint32_t methods[] = {0, 3, 4, 6};
    caps->NumProfiles = 3;
    std::memcpy(caps->Profiles, profiles, sizeof(profiles));
    // Derived from the table: 13 levels. The profile and rate-control counts are written out and
    // match their tables of 3 and 4.
    caps->NumLevels = sizeof(levels) / sizeof(levels[0]);
    std::memcpy(caps->Levels, levels, sizeof(levels));
    caps->NumRateControlMethods = 4;
    std::memcpy(caps->RateControlMethods, methods, sizeof(methods));
    caps->BPicturesSupported = 1;
}

}  // namespace

// The AVC default is exactly the common fields.
OZT_CAPS_AVC DefaultCapsAvc() {
    OZT_CAPS_AVC caps;
    FillCommonCaps(&caps);
    return caps;
}

// Starts from the same common fields and adds the layer limits: 2 temporal layers and 1 quality
// layer.
OZT_CAPS_SVC DefaultCapsSvc() {
    OZT_CAPS_SVC caps;
    FillCommonCaps(&caps);
    caps.MaxTemporalLayers = 2;
    caps.MaxQualityLayers = 1;
    return caps;
}

// Builds a full default set in a local, taking the member initialisers for entropy mode 1, POC
// type 0, queue size 16, latency 0 and an empty script and info map, before touching the target.
void ResetSettings(Settings* s) {
    Settings fresh;
    fresh.modes = {OZT_MODE_AVC, OZT_MODE_SVC};
    fresh.capsAvc = DefaultCapsAvc();
    fresh.capsSvc = DefaultCapsSvc();
    // Made whole before it takes the place of the old settings, member by member, which allocates
    // nothing: a reset that runs out of memory changes nothing.
    s->modes.swap(fresh.modes);
    s->capsAvc = fresh.capsAvc;
    s->capsSvc = fresh.capsSvc;
    s->entropyCodingMode = fresh.entropyCodingMode;
    s->picOrderCntType = fresh.picOrderCntType;
    s->queueSize = fresh.queueSize;
    s->latency = fresh.latency;
    // Swapping with the empty fresh containers clears the script and the info map. The old
    // contents are freed when the local goes out of scope.
    s->order.swap(fresh.order);
    s->info.swap(fresh.info);
}

namespace {

// A linear search over the 26 ordinals that accept an injection.
bool KnownOrdinal(uint32_t ordinal) {
    static constexpr uint32_t kOrdinals[] = {6958, 6957, 6956, 6955, 6954, 6933, 6953, 6952, 6951,
                                             6950, 6935, 6949, 6934, 6948, 6947, 6940, 6939, 6938,
                                             6937, 6936, 6946, 6945, 6944, 6943, 6942, 6941};
    for (const uint32_t known : kOrdinals) {
        if (known == ordinal) return true;
    }
    return false;
}

}  // namespace
}  // namespace ztxozt

using namespace ztxozt;

extern "C" {

// Drops every injection, so their seen counters start again at zero when new ones are set. The log
// is emptied and turned back on.
void ztxozt_test_reset(void) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    ResetSettings(&d.settings);
    d.injections.clear();
    d.logEnabled = true;
    d.log.clear();
    d.orphanReads = 0;
    d.picturesCoded = 0;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

void ztxozt_test_set_modes(const uint32_t* modes, uint32_t count) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    // A null pointer gives an empty mode list whatever count is. A count above 16 keeps only the
    // first 16: for example, 20 modes keep modes[0..15].
    d.settings.modes.assign(modes, modes + (modes != nullptr ? std::min<uint32_t>(count, 16) : 0));
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

void ztxozt_test_set_caps_avc(const OZT_CAPS_AVC* caps) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    // Copies the caller's record, so later changes to it have no effect.
    d.settings.capsAvc = caps != nullptr ? *caps : DefaultCapsAvc();
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

void ztxozt_test_set_caps_svc(const OZT_CAPS_SVC* caps) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    d.settings.capsSvc = caps != nullptr ? *caps : DefaultCapsSvc();
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

void ztxozt_test_set_block_defaults(uint32_t entropyCodingMode, uint32_t picOrderCntType) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    d.settings.entropyCodingMode = entropyCodingMode;
    d.settings.picOrderCntType = picOrderCntType;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

void ztxozt_test_set_queue_size(uint32_t pictures) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    // Clamped so that 0 becomes 1, which lets an encoder take at least one picture.
    d.settings.queueSize = std::max<uint32_t>(pictures, 1);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

void ztxozt_test_set_output_latency(uint32_t queries) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    d.settings.latency = queries;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

void ztxozt_test_set_output_order(const uint32_t* bufferIds, uint32_t count) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    // A null pointer, like count 0, leaves the script empty.
    d.settings.order.assign(bufferIds, bufferIds + (bufferIds != nullptr ? count : 0));
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

void ztxozt_test_set_output_info(uint32_t bufferId, uint32_t pictureType, uint32_t markedLtrIndex,
                                 uint32_t usedLtrBitfield) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    // Overwrites any earlier values for the same bufferId. The map holds one entry per id, shared
    // by all encoders.
    d.settings.info[bufferId] = {pictureType, markedLtrIndex, usedLtrBitfield};
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

int ztxozt_test_inject_failure(uint32_t ordinal, OZT_STATUS status, uint32_t skip, uint32_t count) try {
    // Checked before the driver is reached, so an unknown ordinal returns 0 without taking the
    // lock.
    if (!KnownOrdinal(ordinal)) return 0;
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    // Status OK removes the ordinal's injection. Any other status replaces the previous injection
    // and restarts its seen count at 0.
    if (status == OZT_STATUS_OK) {
        d.injections.erase(ordinal);
    } else {
        d.injections[ordinal] = Injection{status, skip, count, 0};
    }
    return 1;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(0)

void ztxozt_test_set_log_enabled(int enabled) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    // Any nonzero value turns the log on.
    d.logEnabled = enabled != 0;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

void ztxozt_test_clear_log(void) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    d.log.clear();
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

uint32_t ztxozt_test_log_size(void) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    return static_cast<uint32_t>(d.log.size());
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(0)

int ztxozt_test_log_entry(uint32_t index, ZTXOZT_LOG_ENTRY* entry) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    // On a null pointer or an index at or past the log size, returns 0 and leaves *entry
    // unchanged.
    if (entry == nullptr || index >= d.log.size()) return 0;
    const LogEntry& e = d.log[index];
    *entry = {e.ordinal, e.handle, e.status, static_cast<uint32_t>(e.records.size())};
    return 1;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(0)

int ztxozt_test_log_record(uint32_t index, uint32_t record, ZTXOZT_LOG_RECORD* out) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    if (out == nullptr || index >= d.log.size() || record >= d.log[index].records.size()) return 0;
    const LogRecord& r = d.log[index].records[record];
    *out = {r.role.c_str(), r.address, static_cast<uint32_t>(r.bytes.size()), r.bytes.data()};
    return 1;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(0)

uint32_t ztxozt_test_count(ZTXOZT_COUNT kind) try {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    switch (kind) {
        case ZTXOZT_COUNT_SERVICES:
            return static_cast<uint32_t>(d.services.size());
        case ZTXOZT_COUNT_ENCODERS:
            return static_cast<uint32_t>(d.encoders.size());
        case ZTXOZT_COUNT_UNRECLAIMED: {
            size_t n = 0;
            // Adds the ready queue and the handed-out map of every live encoder. For example, two
            // encoders each with 3 ready outputs and 1 handed-out output give 8.
            for (const Encoder* e : d.encoders) n += e->ready.size() + e->handedOut.size();
            return static_cast<uint32_t>(n);
        }
        case ZTXOZT_COUNT_KEEP_ALIVES:
            return d.keepAlives;
        case ZTXOZT_COUNT_ORPHAN_READS:
            return d.orphanReads;
        case ZTXOZT_COUNT_PICTURES_CODED:
            return d.picturesCoded;
        // Any kind outside the listed ones, ZTXOZT_COUNT_KINDS included, answers 0.
        default:
            return 0;
    }
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(0)

}  // extern "C"
