// Test controls of the ztxozt32 driver stand-in: defaults of what it reports, its queue and
// output scripting, failure injection per ordinal, the call log and live-object counts.
// Process-wide; every setting holds until ztxozt_test_reset. For tests only.
#pragma once

#include <ztxozt/ztxozt_driver.h>

#ifdef __cplusplus
#include <cstring>
#include <vector>
#endif

typedef enum ZTXOZT_COUNT {
    ZTXOZT_COUNT_SERVICES = 0,    // live services
    ZTXOZT_COUNT_ENCODERS,        // live encoders
    ZTXOZT_COUNT_UNRECLAIMED,     // outputs handed out or waiting, not yet reclaimed
    ZTXOZT_COUNT_KEEP_ALIVES,     // textures held for pictures not yet coded
    ZTXOZT_COUNT_ORPHAN_READS,    // pictures whose texture had no public reference left when read
    ZTXOZT_COUNT_PICTURES_CODED,  // pictures coded since the last reset
    ZTXOZT_COUNT_KINDS
} ZTXOZT_COUNT;

// One record reached by a logged call, copied when the call returned.
typedef struct ZTXOZT_LOG_RECORD {
    const char* Role;  // "request", "response", "client_version", "driver_version", "modes", "caps",
                       // "create", "reinit", "entries", "block", "layer", "items", "surface",
                       // "picture", "type6", "outputs", "output", "info", "input", "result"
    const void* Address;
    uint32_t Size;         // bytes copied
    const uint8_t* Bytes;  // the copy, valid until the log is cleared
} ZTXOZT_LOG_RECORD;

typedef struct ZTXOZT_LOG_ENTRY {
    uint32_t Ordinal;
    OZT_HANDLE Handle;  // the handle argument; create/release service: the service handle in the records
    OZT_STATUS Status;
    uint32_t RecordCount;
} ZTXOZT_LOG_ENTRY;

#ifdef __cplusplus
extern "C" {
#endif

// Back to the defaults: modes {1, 3}; default caps records; entropy selector 1 and POC type 0
// in the picture-control block; queue size 16; no output latency, script or information;
// no injected failures; the log empty and on; counters of coded and orphan pictures zero.
// Live services, encoders and outputs are not touched.
ZTXOZT_API void ztxozt_test_reset(void);

// Modes the device reports (at most 16 kept).
ZTXOZT_API void ztxozt_test_set_modes(const uint32_t* modes, uint32_t count);
// Capability records reported from now on; a null record restores the default.
ZTXOZT_API void ztxozt_test_set_caps_avc(const OZT_CAPS_AVC* caps);
ZTXOZT_API void ztxozt_test_set_caps_svc(const OZT_CAPS_SVC* caps);
// Picture-control defaults of encoders created from now on.
ZTXOZT_API void ztxozt_test_set_block_defaults(uint32_t entropyCodingMode, uint32_t picOrderCntType);

// Pictures an encoder takes before encode answers OZT_STATUS_QUEUE_FULL: held and coded
// pictures whose output has not been handed out yet (at least 1).
ZTXOZT_API void ztxozt_test_set_queue_size(uint32_t pictures);
// Each output waits this many query calls (answering no entry) before it is handed out.
ZTXOZT_API void ztxozt_test_set_output_latency(uint32_t queries);
// Outputs are handed out in this order of buffer ids: a query whose next scripted id is not
// coded yet answers no entry. After the script, the coding order. count 0 clears it.
ZTXOZT_API void ztxozt_test_set_output_order(const uint32_t* bufferIds, uint32_t count);
// The information record of the output of bufferId (of every encoder) takes these values.
ZTXOZT_API void ztxozt_test_set_output_info(uint32_t bufferId, uint32_t pictureType, uint32_t markedLtrIndex,
                                            uint32_t usedLtrBitfield);

// Of the calls of `ordinal` made from now on, the first `skip` run normally and the next
// `count` (every later one when 0) answer `status` without doing anything. Status 0 clears.
// Returns 0 for an ordinal that is not one of the 26.
ZTXOZT_API int ztxozt_test_inject_failure(uint32_t ordinal, OZT_STATUS status, uint32_t skip, uint32_t count);

// The call log: every call that reached an entry point, refused ones included; it keeps the
// first 65,536 calls after a reset or clear.
ZTXOZT_API void ztxozt_test_set_log_enabled(int enabled);
ZTXOZT_API void ztxozt_test_clear_log(void);
ZTXOZT_API uint32_t ztxozt_test_log_size(void);
ZTXOZT_API int ztxozt_test_log_entry(uint32_t index, ZTXOZT_LOG_ENTRY* entry);
ZTXOZT_API int ztxozt_test_log_record(uint32_t index, uint32_t record, ZTXOZT_LOG_RECORD* out);

ZTXOZT_API uint32_t ztxozt_test_count(ZTXOZT_COUNT kind);

#ifdef __cplusplus
}

// The log as a vector, optionally only the calls of one ordinal.
inline std::vector<ZTXOZT_LOG_ENTRY> ZtxoztLog(uint32_t ordinal = 0) {
    std::vector<ZTXOZT_LOG_ENTRY> entries;
    const uint32_t size = ztxozt_test_log_size();
    for (uint32_t i = 0; i < size; ++i) {
        ZTXOZT_LOG_ENTRY entry;
        if (ztxozt_test_log_entry(i, &entry) && (ordinal == 0 || entry.Ordinal == ordinal)) entries.push_back(entry);
    }
    return entries;
}

// The first record of `role` of log entry `index` as a T (zeroed when absent).
template <class T>
inline T ZtxoztLogRecord(uint32_t index, const char* role) {
    T value;
    std::memset(&value, 0, sizeof(value));
    ZTXOZT_LOG_ENTRY entry;
    if (!ztxozt_test_log_entry(index, &entry)) return value;
    for (uint32_t r = 0; r < entry.RecordCount; ++r) {
        ZTXOZT_LOG_RECORD record;
        if (ztxozt_test_log_record(index, r, &record) && std::strcmp(record.Role, role) == 0) {
            std::memcpy(&value, record.Bytes, record.Size < sizeof(T) ? record.Size : sizeof(T));
            break;
        }
    }
    return value;
}
#endif
