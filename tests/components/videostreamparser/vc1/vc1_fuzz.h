// Fuzz entry of the VC-1 advanced-profile parser: the first byte chooses how the rest is cut
// into extra data and successive inputs; each piece is a heap copy of exactly its size, so that
// the sanitizers catch any read beyond it. Every record must hold a padded picture opened by a
// frame or field start code. Kept here until the shared fuzz target takes the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "vc1/vc1streamparser.h"

namespace vxrtest {

inline void VxrFuzzVC1(const uint8_t* data, size_t size) {
    VC1StreamParser parser;
    if (size == 0) {
        parser.ParseInput(nullptr, 0);
        return;
    }
    const size_t count = 1 + data[0] % 4;
    const bool extra = (data[0] & 0x10) != 0;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    std::unique_ptr<uint8_t[]> record(new uint8_t[sizeof(VXRVC1ParsedData)]);
    size_t from = 0;
    for (size_t i = 0; i < count; i++) {
        const size_t to = (i + 1 == count) ? restSize : restSize * (i + 1) / count;
        const size_t n = to - from;
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n + (n == 0 ? 1 : 0)]);
        if (n) std::memcpy(exact.get(), rest + from, n);
        if (extra && i == 0) {
            parser.SetExtraData(exact.get(), n);
        } else {
            parser.ParseInput(exact.get(), n);
            while (parser.RecordCount() > 0) {
                const VXRVC1ParsedData* r = parser.FrontRecord();
                if (r->BitstreamSize < 128 || r->BitstreamSize % 128 != 0 ||
                    r->BitstreamSize > static_cast<int32_t>(VC1_MAX_BITSTREAM_SIZE) ||
                    std::memcmp(r->Bitstream, "\x00\x00\x01", 3) != 0 ||
                    (r->Bitstream[3] != 0x0D && r->Bitstream[3] != 0x0C)) {
                    __builtin_trap();
                }
                parser.PopRecordTo(record.get());
            }
        }
        from = to;
    }
}

}  // namespace vxrtest
