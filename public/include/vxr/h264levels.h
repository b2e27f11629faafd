// H.264 level limits (ITU-T H.264 Table A-1), shared by the stream parser and the encoder.
// Levels 6 to 6.2 are not listed: a stream that names them is treated as of an unknown level.
#pragma once

#include <cstdint>

namespace vxr {

struct VXRH264LevelLimits {
    int32_t level_idc;
    bool level1b;       // level 1b written as level_idc 11 with constraint_set3_flag
    int32_t maxMBPS;    // macroblocks per second
    int32_t maxFS;      // macroblocks per frame
    int32_t maxDpbMbs;  // macroblocks the decoded picture buffer holds
    int32_t maxBR;      // 1000 bits/s (1200 for the High profile and above)
    int32_t maxCPB;     // 1000 bits (1200 for the High profile and above)
};

// clang-format off
inline constexpr VXRH264LevelLimits kVXRH264Levels[] = {
    // level_idc  1b     MaxMBPS  MaxFS  MaxDpbMbs  MaxBR   MaxCPB
    {  9,         false,    1485,    99,      396,     128,     350 },  // 1b as its own level_idc
    { 10,         false,    1485,    99,      396,      64,     175 },
    { 11,         true,     1485,    99,      396,     128,     350 },  // 1b
    { 11,         false,    3000,   396,      900,     192,     500 },
    { 12,         false,    6000,   396,     2376,     384,    1000 },
    { 13,         false,   11880,   396,     2376,     768,    2000 },
    { 20,         false,   11880,   396,     2376,    2000,    2000 },
    { 21,         false,   19800,   792,     4752,    4000,    4000 },
    { 22,         false,   20250,  1620,     8100,    4000,    4000 },
    { 30,         false,   40500,  1620,     8100,   10000,   10000 },
    { 31,         false,  108000,  3600,    18000,   14000,   14000 },
    { 32,         false,  216000,  5120,    20480,   20000,   20000 },
    { 40,         false,  245760,  8192,    32768,   20000,   25000 },
    { 41,         false,  245760,  8192,    32768,   50000,   62500 },
    { 42,         false,  522240,  8704,    34816,   50000,   62500 },
    { 50,         false,  589824, 22080,   110400,  135000,  135000 },
    { 51,         false,  983040, 36864,   184320,  240000,  240000 },
    { 52,         false, 2073600, 36864,   184320,  240000,  240000 },
};
// clang-format on

// The limits of a level_idc, or null for a level the table does not list. level1b selects the
// level 1b row for level_idc 11 (constraint_set3_flag in the Baseline, Main and Extended profiles).
inline const VXRH264LevelLimits* VXRFindH264Level(int32_t level_idc, bool level1b) {
    for (const VXRH264LevelLimits& row : kVXRH264Levels) {
        if (row.level_idc == level_idc && row.level1b == (level1b && level_idc == 11)) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace vxr
