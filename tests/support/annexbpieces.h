// An H.264 Annex B stream cut into the inputs a caller may hand a decoder: fixed byte counts that
// split NAL units and start codes, one NAL unit per input, or one access unit per input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxr::test {

enum class AnnexBCut {
    Bytes,        // every `size` bytes
    NalUnits,     // before every start code (a four-byte one from its leading zero)
    AccessUnits,  // before the first NAL unit of every access unit
};

inline std::vector<std::vector<uint8_t>> AnnexBPieces(const std::vector<uint8_t>& data, AnnexBCut cut,
                                                      size_t size = 0) {
    std::vector<size_t> cuts{0};
    if (cut == AnnexBCut::Bytes) {
        for (size_t pos = size; size > 0 && pos < data.size(); pos += size) cuts.push_back(pos);
    } else {
        bool sliceSeen = false;  // the current access unit has a slice
        for (size_t i = 0; i + 3 < data.size(); ++i) {
            if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
            const size_t start = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
            const int type = data[i + 3] & 0x1F;
            const bool slice = type == 1 || type == 5;
            // A slice with first_mb_in_slice 0 (its ue(v) is the single bit 1) starts a picture,
            // and so do delimiters, SEI and parameter sets after a slice.
            const bool firstSlice = slice && i + 4 < data.size() && (data[i + 4] & 0x80) != 0;
            const bool newUnit = cut == AnnexBCut::NalUnits || (sliceSeen && (firstSlice || (type >= 6 && type <= 9)));
            if (newUnit && start > cuts.back()) {
                cuts.push_back(start);
                sliceSeen = false;
            }
            sliceSeen = sliceSeen || slice;
            i += 2;
        }
    }
    cuts.push_back(data.size());
    std::vector<std::vector<uint8_t>> pieces;
    for (size_t k = 0; k + 1 < cuts.size(); ++k)
        pieces.emplace_back(data.begin() + cuts[k], data.begin() + cuts[k + 1]);
    return pieces;
}

}  // namespace vxr::test
