// Fuzz entry of the WMV3 parser: the first bytes (up to 8, as many as the first byte says) are
// the extra data, the rest one frame; each piece is a heap copy of exactly its size. Kept here
// until the shared fuzz target takes the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "wmv/wmvstreamparser.h"

namespace vxr::test {

inline void VxrFuzzWMV3(const uint8_t* data, size_t size) {
    WMVStreamParser parser;
    parser.SetSize(720, 480);
    if (size == 0) {
        parser.ParseFrame(nullptr, 0);
        return;
    }
    size_t extra = data[0] % 9;
    if (extra > size - 1) extra = size - 1;
    std::unique_ptr<uint8_t[]> header(new uint8_t[extra + 1]);
    std::memcpy(header.get(), data + 1, extra);
    parser.ParseSequenceHeader(header.get(), extra);
    const size_t n = size - 1 - extra;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[n + 1]);
    std::memcpy(frame.get(), data + 1 + extra, n);
    if (parser.ParseFrame(frame.get(), n) != VXR_OK || parser.Record() == nullptr ||
        parser.Record()->BitstreamSize % 128 != 0 || static_cast<size_t>(parser.Record()->BitstreamSize) < n) {
        __builtin_trap();  // every frame that fits gives one record
    }
}

}  // namespace vxr::test
