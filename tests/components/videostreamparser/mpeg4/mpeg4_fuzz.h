// Fuzz entry of the MPEG-4 part 2 parser: arbitrary bytes cut into extra data and successive
// inputs (see fuzzentry.h). Every record must describe a VOP of its input. Kept here until the
// shared fuzz target takes the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzzentry.h"
#include "mpeg4/mpeg4streamparser.h"

namespace vxr::test {

inline void VxrFuzzMPEG4(const uint8_t* data, size_t size) {
    VxrFuzzSplitInputs<MPEG4StreamParser, MPEG4ParsedData>(data, size, [](const MPEG4ParsedData* r, size_t n) {
        return r->BitstreamSize >= 4 && static_cast<size_t>(r->BitstreamSize) <= n &&
               std::memcmp(r->Bitstream, "\x00\x00\x01\xB6", 4) == 0;
    });
}

}  // namespace vxr::test
