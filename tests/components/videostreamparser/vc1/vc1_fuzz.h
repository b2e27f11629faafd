// Fuzz entry of the VC-1 advanced-profile parser: arbitrary bytes cut into extra data and
// successive inputs (see fuzzentry.h). Every record must hold a padded picture opened by a
// frame or field start code. Kept here until the shared fuzz target takes the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzzentry.h"
#include "vc1/vc1streamparser.h"

namespace vxr::test {

inline void VxrFuzzVC1(const uint8_t* data, size_t size) {
    VxrFuzzSplitInputs<VC1StreamParser, VXRVC1ParsedData>(data, size, [](const VXRVC1ParsedData* r, size_t) {
        return r->BitstreamSize >= 128 && r->BitstreamSize % 128 == 0 &&
               r->BitstreamSize <= static_cast<int32_t>(VC1_MAX_BITSTREAM_SIZE) &&
               std::memcmp(r->Bitstream, "\x00\x00\x01", 3) == 0 &&
               (r->Bitstream[3] == 0x0D || r->Bitstream[3] == 0x0C);
    });
}

}  // namespace vxr::test
