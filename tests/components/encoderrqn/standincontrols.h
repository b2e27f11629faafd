// The driver stand-in's test controls, behind plain functions: its own header declares records
// of the same names as the client's, so only standincontrols.cpp includes it.
#pragma once

#include <cstdint>
#include <vector>

namespace standin {

// Defaults back, log cleared.
void Reset();
// Ordinals of the calls that reached the stand-in since the last reset.
std::vector<uint32_t> LoggedOrdinals();
// The statuses those calls answered.
std::vector<uint32_t> LoggedStatuses();
// Services, encoders, unreclaimed outputs and kept textures still alive.
std::vector<uint32_t> LiveCounts();
uint32_t PicturesCoded();
// Modes the device reports.
void SetModes(const std::vector<uint32_t>& modes);
// Capability records in the driver's layout (676 and 692 bytes); null restores the default.
void SetCapsAvc(const void* record);
void SetCapsSvc(const void* record);
// Of the calls of `ordinal` from now on, `skip` run normally and the next `count` (all when 0)
// answer `status`.
void InjectFailure(uint32_t ordinal, uint32_t status, uint32_t skip = 0, uint32_t count = 0);
// The first record of `role` of the first logged call of `ordinal`, as bytes (empty: none).
std::vector<uint8_t> FirstRecord(uint32_t ordinal, const char* role);

}  // namespace standin
