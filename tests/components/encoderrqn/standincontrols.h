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

}  // namespace standin
