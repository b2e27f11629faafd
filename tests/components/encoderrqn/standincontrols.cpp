#include "standincontrols.h"

#include <ztxozt/ztxozt_test_control.h>

#include <cstring>

namespace vxr::test {

void DriverStandin::Reset() { ztxozt_test_reset(); }

// One ordinal per log entry, in log order; LoggedStatuses below lines up with it index by index.
std::vector<uint32_t> DriverStandin::LoggedOrdinals() {
    std::vector<uint32_t> ordinals;
    for (const ZTXOZT_LOG_ENTRY& entry : ZtxoztLog()) ordinals.push_back(entry.Ordinal);
    return ordinals;
}

std::vector<uint32_t> DriverStandin::LoggedStatuses() {
    std::vector<uint32_t> statuses;
    for (const ZTXOZT_LOG_ENTRY& entry : ZtxoztLog()) statuses.push_back(entry.Status);
    return statuses;
}

// Callers index the result by position: services, encoders, unreclaimed and keep-alives, in that
// order.
std::vector<uint32_t> DriverStandin::LiveCounts() {
    return {ztxozt_test_count(ZTXOZT_COUNT_SERVICES), ztxozt_test_count(ZTXOZT_COUNT_ENCODERS),
            ztxozt_test_count(ZTXOZT_COUNT_UNRECLAIMED), ztxozt_test_count(ZTXOZT_COUNT_KEEP_ALIVES)};
}

uint32_t DriverStandin::PicturesCoded() { return ztxozt_test_count(ZTXOZT_COUNT_PICTURES_CODED); }

void DriverStandin::SetModes(const std::vector<uint32_t>& modes) {
    ztxozt_test_set_modes(modes.data(), static_cast<uint32_t>(modes.size()));
}

void DriverStandin::SetCapsAvc(const void* record) {
    if (record == nullptr) return ztxozt_test_set_caps_avc(nullptr);
    OZT_CAPS_AVC caps;
    std::memcpy(&caps, record, sizeof(caps));
    ztxozt_test_set_caps_avc(&caps);
}

// Same rule as SetCapsAvc, sized for OZT_CAPS_SVC.
void DriverStandin::SetCapsSvc(const void* record) {
    if (record == nullptr) return ztxozt_test_set_caps_svc(nullptr);
    OZT_CAPS_SVC caps;
    std::memcpy(&caps, record, sizeof(caps));
    ztxozt_test_set_caps_svc(&caps);
}

void DriverStandin::InjectFailure(uint32_t ordinal, uint32_t status, uint32_t skip, uint32_t count) {
    ztxozt_test_inject_failure(ordinal, status, skip, count);
}

// Only the first log entry with the ordinal is searched. If it has no record with the role, the
// break stops the search there rather than trying later entries, and the result is empty, as it is
// when no entry matches.
std::vector<uint8_t> DriverStandin::FirstRecord(uint32_t ordinal, const char* role) {
    const uint32_t size = ztxozt_test_log_size();
    for (uint32_t i = 0; i < size; ++i) {
        ZTXOZT_LOG_ENTRY entry;
        if (!ztxozt_test_log_entry(i, &entry) || entry.Ordinal != ordinal) continue;
        for (uint32_t r = 0; r < entry.RecordCount; ++r) {
            ZTXOZT_LOG_RECORD record;
            if (ztxozt_test_log_record(i, r, &record) && std::strcmp(record.Role, role) == 0) {
                return std::vector<uint8_t>(record.Bytes, record.Bytes + record.Size);
            }
        }
        break;
    }
    return {};
}

void DriverStandin::SetQueueSize(uint32_t pictures) { ztxozt_test_set_queue_size(pictures); }

void DriverStandin::SetOutputLatency(uint32_t queries) { ztxozt_test_set_output_latency(queries); }

void DriverStandin::SetOutputOrder(const std::vector<uint32_t>& bufferIds) {
    ztxozt_test_set_output_order(bufferIds.data(), static_cast<uint32_t>(bufferIds.size()));
}

void DriverStandin::SetOutputInfo(uint32_t bufferId, uint32_t pictureType, uint32_t markedLtrIndex,
                                  uint32_t usedLtrBitfield) {
    ztxozt_test_set_output_info(bufferId, pictureType, markedLtrIndex, usedLtrBitfield);
}

uint32_t DriverStandin::OrphanReads() { return ztxozt_test_count(ZTXOZT_COUNT_ORPHAN_READS); }

}  // namespace vxr::test
