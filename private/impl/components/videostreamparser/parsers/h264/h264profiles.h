// The H.264 profiles the parser reads, as a table with the properties that change the syntax.
#pragma once

#include <cstdint>

// The profiles read here; the High-profile family carries chroma format, bit depths and scaling
// matrices in its sequence parameter set, the multiview profiles a subset one as well.
struct H264ProfileInfo {
    uint32_t profile_idc;
    bool high;       // chroma_format_idc and what follows it are present
    bool multiview;  // a subset sequence parameter set carries the multiview extension
};
inline constexpr H264ProfileInfo kH264Profiles[] = {
    {66, false, false}, {77, false, false}, {88, false, false}, {100, true, false}, {110, true, false},
    {122, true, false}, {244, true, false}, {44, true, false},  {118, true, true},  {128, true, true},
};

inline const H264ProfileInfo* FindH264Profile(uint32_t profile_idc) {
    for (const H264ProfileInfo& row : kH264Profiles) {
        if (row.profile_idc == profile_idc) return &row;
    }
    return nullptr;
}

inline bool IsSupportedProfile(uint32_t p) { return FindH264Profile(p) != nullptr; }
inline bool IsHighProfile(uint32_t p) { return FindH264Profile(p) != nullptr && FindH264Profile(p)->high; }
inline bool IsMultiviewProfile(uint32_t p) { return FindH264Profile(p) != nullptr && FindH264Profile(p)->multiview; }
