// Fuzz entry of the H.264 parser (codec ids 5 and 6): successive inputs parsed with the
// multiview engine or without. vxrFuzzH264 cuts arbitrary bytes into inputs (the first byte
// chooses the number of pieces, and its bit 4 whether the first piece goes in as codec extra
// data); vxrFuzzH264Buffers takes inputs already cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

int vxrFuzzH264(const uint8_t* data, size_t size, bool multiview);
void vxrFuzzH264Buffers(const std::vector<std::vector<uint8_t>>& buffers, bool multiview, bool firstIsExtraData);
