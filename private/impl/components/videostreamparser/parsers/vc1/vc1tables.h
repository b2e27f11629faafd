// The VC-1 picture-layer code tables (picture type, field-pair type, B fraction, motion vector
// range, implicit quantiser) and the variable-length code reader, shared by the VC-1
// advanced-profile and WMV3 engines. Header-only, so either engine builds on its own.
#pragma once

#include <cstdint>

#include "common/bitparser.h"

// One row of a variable-length code table. Row 0 is the header: Bits 0, Length = number of
// code rows, Value = the longest code's length.
struct VC1VlcRow {
    uint32_t Bits;   // code word, right-aligned
    uint8_t Length;  // its length in bits
    uint32_t Value;  // decoded value
};

// Picture type values: 0 I, 1 P, 2 B, 3 BI, 4 skipped.
enum VC1PictureType : int32_t { VC1_PT_I = 0, VC1_PT_P = 1, VC1_PT_B = 2, VC1_PT_BI = 3, VC1_PT_SKIPPED = 4 };

inline constexpr VC1VlcRow PTypeCodes[] = {
    {0, 5, 4}, {0x0, 1, VC1_PT_P}, {0x2, 2, VC1_PT_B}, {0x6, 3, VC1_PT_I}, {0xE, 4, VC1_PT_BI}, {0xF, 4, VC1_PT_SKIPPED},
};

inline constexpr VC1VlcRow BFractionCodes[] = {
    {0, 23, 7},
    {0x0, 3, 0},   {0x1, 3, 1},   {0x2, 3, 2},   {0x3, 3, 3},   {0x4, 3, 4},   {0x5, 3, 5},   {0x6, 3, 6},
    {0x70, 7, 7},  {0x71, 7, 8},  {0x72, 7, 9},  {0x73, 7, 10}, {0x74, 7, 11}, {0x75, 7, 12}, {0x76, 7, 13},
    {0x77, 7, 14}, {0x78, 7, 15}, {0x79, 7, 16}, {0x7A, 7, 17}, {0x7B, 7, 18}, {0x7C, 7, 19}, {0x7D, 7, 20},
    {0x7E, 7, 21}, {0x7F, 7, 22},
};

inline constexpr VC1VlcRow MVRangeCodes[] = {
    {0, 4, 3}, {0x0, 1, 0}, {0x2, 2, 1}, {0x6, 3, 2}, {0x7, 3, 3},
};

// First and second field types by the 3-bit FPTYPE.
inline constexpr int32_t FieldPairTypes[8][2] = {
    {VC1_PT_I, VC1_PT_I},  {VC1_PT_I, VC1_PT_P},  {VC1_PT_P, VC1_PT_I},   {VC1_PT_P, VC1_PT_P},
    {VC1_PT_B, VC1_PT_B},  {VC1_PT_B, VC1_PT_BI}, {VC1_PT_BI, VC1_PT_B},  {VC1_PT_BI, VC1_PT_BI},
};

// B fractions by code value: numerator, denominator, scale factor. A denominator of 0 marks
// the reserved code (numerator 1) and the BI picture (numerator 2).
struct VC1BFraction {
    uint8_t numerator;
    uint8_t denominator;
    uint8_t scale;
};
inline constexpr VC1BFraction BFractionTable[23] = {
    {1, 2, 128}, {1, 3, 85},  {2, 3, 170}, {1, 4, 64},  {3, 4, 192}, {1, 5, 51},  {2, 5, 102}, {3, 5, 153},
    {4, 5, 204}, {1, 6, 43},  {5, 6, 215}, {1, 7, 37},  {2, 7, 74},  {3, 7, 111}, {4, 7, 148}, {5, 7, 185},
    {6, 7, 222}, {1, 8, 32},  {3, 8, 96},  {5, 8, 160}, {7, 8, 224}, {1, 0, 0},   {2, 0, 0},
};

// PQUANT of the implicit quantiser by PQINDEX (entries 0 to 8 unused).
inline constexpr uint8_t ImplicitPQuantTable[32] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  6,  7,  8,  9,  10, 11, 12,
                                                    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 29, 31};

// Decodes one code of the table: its value, consuming exactly its length; -1 and nothing
// consumed when no row matches.
inline int32_t DecodeVLC(BitParser& reader, const VC1VlcRow* pTable) {
    const uint32_t rows = pTable[0].Length;
    const uint32_t maxLength = pTable[0].Value;
    const uint32_t bits = reader.PeekBits(maxLength);
    for (uint32_t i = 1; i <= rows; i++) {
        if ((bits >> (maxLength - pTable[i].Length)) == pTable[i].Bits) {
            reader.GetBits(pTable[i].Length);
            return static_cast<int32_t>(pTable[i].Value);
        }
    }
    return -1;
}

// PQUANT from PQINDEX and the sequence's QUANTIZER mode (0 implicit, 1 explicit, 2 and 3
// non-uniform / uniform).
inline uint8_t TranslateQuantizer(uint32_t pqindex, uint32_t mode) {
    if (mode == 0 && pqindex >= 9 && pqindex < 32) {
        return ImplicitPQuantTable[pqindex];
    }
    return static_cast<uint8_t>(pqindex);
}
