// The encoder's fixed tables: enumeration lists, the value maps between property values and
// driver values, and the row layout the property sets are built from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vxr/propertyinfo.h"

// One usage cell of a row: access and default; access -1 is an empty cell.
struct EncoderPropertyCell {
    int32_t access;
    int64_t value;
};

enum EncoderRowKind { kBool, kInt, kEnum, kEnumProfiles, kEnumLevels, kEnumRateControl, kInterface };
// Where an integer row's bounds come from.
enum EncoderRowRange { kFixed, kWidthRange, kHeightRange, kBitrateRange };

struct EncoderPropertyRow {
    const wchar_t* name;
    const wchar_t* desc;
    EncoderRowKind kind;
    const vxr::VXREnumDescriptionEntry* pEnum;  // kEnum rows
    EncoderRowRange range;
    int64_t minimum;
    int64_t maximum;
    int32_t group;
    EncoderPropertyCell cells[6];  // usages -1, 0, 1, 2, 3, -2
};

// value, name; each list ends with {0, null}.
inline constexpr vxr::VXREnumDescriptionEntry kEngineTypeEnum[] = {
    {0, L"Auto"}, {1, L"DX9"}, {2, L"DX11"}, {3, L"PLWQ"}, {0, nullptr}};
inline constexpr vxr::VXREnumDescriptionEntry kUsageEnum[] = {
    {0, L"Transcoding"}, {1, L"Ultra Low Latency"}, {2, L"Low Latency"}, {3, L"Webcam"}, {0, nullptr}};
inline constexpr vxr::VXREnumDescriptionEntry kProfileEnum[] = {
    {77, L"Main"}, {66, L"Baseline"}, {100, L"High"}, {0, nullptr}};
inline constexpr vxr::VXREnumDescriptionEntry kLevelEnum[] = {
    {10, L"1"}, {11, L"1.1"}, {12, L"1.2"}, {13, L"1.3"}, {20, L"2"},   {21, L"2.1"}, {22, L"2.2"},
    {30, L"3"}, {31, L"3.1"}, {32, L"3.2"}, {40, L"4"},   {41, L"4.1"}, {42, L"4.2"}, {0, nullptr}};
inline constexpr vxr::VXREnumDescriptionEntry kRateControlEnum[] = {
    {0, L"Constrained QP"}, {1, L"CBR"}, {2, L"Peak constrained VBR"}, {3, L"Latency constrained VBR"}, {0, nullptr}};
inline constexpr vxr::VXREnumDescriptionEntry kQualityEnhancementModeEnum[] = {
    {0, L"Disable"}, {1, L"CGS"}, {2, L"CGS Rewrite"}, {3, L"MGS"}, {0, nullptr}};
inline constexpr vxr::VXREnumDescriptionEntry kScanTypeEnum[] = {{0, L"Progressive"}, {1, L"Interlaced"}, {0, nullptr}};
inline constexpr vxr::VXREnumDescriptionEntry kQualityPresetEnum[] = {
    {0, L"Balanced"}, {1, L"Speed"}, {2, L"Quality"}, {0, nullptr}};

// H.264 profiles whose streams hold frame pictures only (frame_mbs_only_flag 1): Baseline,
// Constrained Baseline, Constrained High.
inline constexpr int32_t kFrameOnlyProfiles[] = {66, 256, 257};

// property value, driver value
struct DriverValueRow {
    int32_t property;
    int32_t driver;
};
inline constexpr DriverValueRow kScanTypeMap[] = {{0, 0}, {1, 1}};
inline constexpr DriverValueRow kQualityPresetMap[] = {{1, 0}, {0, 5}, {2, 10}};
inline constexpr DriverValueRow kQualityEnhancementModeMap[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
inline constexpr DriverValueRow kRateControlMap[] = {{0, 0}, {1, 3}, {2, 4}, {3, 6}};
inline constexpr DriverValueRow kPictureStructureMap[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
inline constexpr DriverValueRow kForcePictureTypeMap[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
inline constexpr DriverValueRow kProfileMap[] = {{66, 66}, {77, 77}, {100, 100}};
inline constexpr int32_t kRateControlMapRows = 4;
inline constexpr int32_t kProfileMapRows = 3;

template <size_t N>
constexpr int32_t RowCount(const DriverValueRow (&)[N]) {
    return static_cast<int32_t>(N);
}

// The driver value of the first row with the property value; the first row's when none has it.
inline int32_t MapToDriverValue(const DriverValueRow* pTable, int32_t value, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (pTable[i].property == value) return pTable[i].driver;
    }
    return pTable[0].driver;
}

// The property value of the first row with the driver value; -1 when none has it.
inline int32_t MapFromDriverValue(const DriverValueRow* pTable, int32_t driverValue, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (pTable[i].driver == driverValue) return pTable[i].property;
    }
    return -1;
}

// The list entry with the value, null when absent; the scan stops at the terminator.
inline const vxr::VXREnumDescriptionEntry* FindEnumEntry(const vxr::VXREnumDescriptionEntry* pTable, int32_t value) {
    for (; pTable != nullptr && pTable->name != nullptr; ++pTable) {
        if (pTable->value == value) return pTable;
    }
    return nullptr;
}

// A property value as the configuration takes it: the 64-bit conversion's low 32 bits (bool 0
// or 1; a value that does not convert 0).
inline int32_t VariantToInt32(const vxr::VXRVariantStruct& value) {
    const vxr::VXRVariant copy(value);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(copy.ToInt64())));
}

// "TL<t>.QL<q>.<base>" as a name, "TL<t>.QL<q> <base>" as a description, into 128 characters.
void FormatLayerName(wchar_t (&buffer)[128], uint32_t temporal, uint32_t quality, const wchar_t* pBase,
                     bool description);
