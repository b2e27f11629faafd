// Annex B helpers of the encoder's stream tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Annex B data without its sequence and picture parameter sets, with four-byte start codes.
inline std::vector<uint8_t> WithoutParameterSets(const std::vector<uint8_t>& data) {
    std::vector<size_t> starts;  // positions of start codes (00 00 01)
    for (size_t i = 0; i + 3 <= data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i);
    }
    std::vector<uint8_t> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t begin = starts[k];
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : data.size();
        const uint8_t type = begin + 3 < data.size() ? (data[begin + 3] & 0x1F) : 0;
        if (type == 7 || type == 8) continue;
        out.push_back(0);
        out.insert(out.end(), data.begin() + begin, data.begin() + end);
    }
    return out;
}
