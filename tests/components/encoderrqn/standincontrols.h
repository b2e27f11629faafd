// The driver stand-in's test controls, behind static functions: its own header declares records
// of the same names as the client's, so only standincontrols.cpp includes it.
#pragma once

#include <cstdint>
#include <vector>

namespace vxr::test {

struct DriverStandin {
    // Defaults back, log cleared.
    static void Reset();
    // Ordinals of the calls that reached the stand-in since the last reset.
    static std::vector<uint32_t> LoggedOrdinals();
    // The statuses those calls answered.
    static std::vector<uint32_t> LoggedStatuses();
    // Services, encoders, unreclaimed outputs and kept textures still alive.
    static std::vector<uint32_t> LiveCounts();
    static uint32_t PicturesCoded();
    // Modes the device reports.
    static void SetModes(const std::vector<uint32_t>& modes);
    // Capability records in the driver's layout (676 and 692 bytes); null restores the default.
    static void SetCapsAvc(const void* record);
    static void SetCapsSvc(const void* record);
    // Of the calls of `ordinal` from now on, `skip` run normally and the next `count` (all when 0)
    // answer `status`.
    static void InjectFailure(uint32_t ordinal, uint32_t status, uint32_t skip = 0, uint32_t count = 0);
    // The first record of `role` of the first logged call of `ordinal`, as bytes (empty: none).
    static std::vector<uint8_t> FirstRecord(uint32_t ordinal, const char* role);

    // Pictures the driver takes before answering queue full; queries each output waits; the order
    // of buffer ids in which outputs come; an output's information record.
    static void SetQueueSize(uint32_t pictures);
    static void SetOutputLatency(uint32_t queries);
    static void SetOutputOrder(const std::vector<uint32_t>& bufferIds);
    static void SetOutputInfo(uint32_t bufferId, uint32_t pictureType, uint32_t markedLtrIndex,
                              uint32_t usedLtrBitfield);
    // Pictures whose texture had no public reference left when the driver read it.
    static uint32_t OrphanReads();
};

}  // namespace vxr::test
