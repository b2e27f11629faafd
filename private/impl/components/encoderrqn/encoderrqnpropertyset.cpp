// The encoder's property sets: descriptions, per-usage records, caps narrowing, picture-size
// limits, the combination rules and the frame set's exchange with an input.
#include "encoderrqnpropertyset.h"

#include <cstring>
#include <new>
#include <string_view>

#include "encoderrqnimpl.h"
#include "encoderrqnpropertytables.h"

using namespace vxr;

namespace {

// A description that could not allocate its texts has no name: the set cannot be built.
void CheckNamed(const VXRPropertyInfoImpl& info) {
    if (info.name == nullptr) throw std::bad_alloc();
}

// Usage columns of a row: the shared record, the four usages and the feature-missing record.
constexpr int32_t kUsageColumns[] = {
    VXR_VIDEO_ENCODER_USAGE_ALL,         VXR_VIDEO_ENCODER_USAGE_TRANSCODING, VXR_VIDEO_ENCODER_USAGE_ULTRA_LOW_LATENCY,
    VXR_VIDEO_ENCODER_USAGE_LOW_LATENCY, VXR_VIDEO_ENCODER_USAGE_WEBCAM,      VXR_VIDEO_ENCODER_USAGE_FEATURE_MISSING};

// Cells use -1 as their access so that AddRows skips the column and the property gets no record
// for that usage. GetUsageRecord then falls back to the shared record. For example, Width has no
// Transcoding record, so Transcoding reads the shared C(7, 1920), while ultra-low-latency keeps
// its own 1280.
constexpr EncoderPropertyCell kNone = {-1, 0};
// Builds one cell from an access value and a default value; the access is later cast to
// VXR_PROPERTY_ACCESS_TYPE by SetUsage.
#define C(a, v) \
    EncoderPropertyCell { a, v }
#define N kNone
// clang-format off
// name, description, kind, list, range, min, max, group; cells -1, 0, 1, 2, 3, -2
const EncoderPropertyRow kCommonRows[] = {
    {L"EngineType", L"EngineType", kEnum, kEngineTypeEnum, kFixed, 0, 0, PROPERTY_GROUP_NONE, {C(3, 0), N, N, N, N, N}},
    {L"Usage", L"Usage", kEnum, kUsageEnum, kFixed, 0, 0, PROPERTY_GROUP_NONE, {N, C(3, 0), C(3, 1), C(3, 2), C(3, 3), N}},
    {L"Width", L"Width", kInt, nullptr, kWidthRange, 0, 0, PROPERTY_GROUP_CREATE, {C(7, 1920), N, C(7, 1280), N, N, N}},
    {L"Height", L"Height", kInt, nullptr, kHeightRange, 0, 0, PROPERTY_GROUP_CREATE, {C(7, 1080), N, C(7, 720), N, N, N}},
    {L"Profile", L"Profile", kEnumProfiles, nullptr, kFixed, 0, 0, PROPERTY_GROUP_CREATE, {C(3, 77), N, N, N, N, N}},
    {L"ProfileLevel", L"Profile-Level", kEnumLevels, nullptr, kFixed, 0, 0, PROPERTY_GROUP_CREATE, {C(3, 42), N, N, N, N, N}},
    {L"QualityEnhancementMode", L"Quality Enhancement Mode", kEnum, kQualityEnhancementModeEnum, kFixed, 0, 0, PROPERTY_GROUP_CREATE, {C(0, 0), N, N, N, C(0, 0), N}},
    {L"MaxOfLTRFrames", L"Max Of LTR", kInt, nullptr, kFixed, 0, 2, PROPERTY_GROUP_CREATE, {C(3, 0), N, N, N, N, N}},
    {L"TargetBitrate", L"Bitrate", kInt, nullptr, kBitrateRange, 10000, 0, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 20000000), C(7, 6000000), C(7, 10000000), C(7, 10000000), N}},
    {L"PeakBitrate", L"Peak Bitrate", kInt, nullptr, kBitrateRange, 10000, 0, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 20000000), C(0, 6000000), C(7, 10000000), C(7, 10000000), N}},
    {L"RateControlMethod", L"Rate Control Method", kEnumRateControl, nullptr, kFixed, 0, 0, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 2), C(0, 3), C(7, 2), C(7, 2), N}},
    {L"RateControlSkipFrameEnable", L"Rate Control Based Frame Skip", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 0), C(0, 0), C(7, 1), C(7, 1), N}},
    {L"MinQP", L"Min QP", kInt, nullptr, kFixed, 0, 51, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 18), C(7, 22), C(7, 22), C(7, 22), N}},
    {L"MaxQP", L"Max QP", kInt, nullptr, kFixed, 0, 51, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 51), C(7, 51), C(7, 51), C(7, 51), N}},
    {L"QPI", L"QP I", kInt, nullptr, kFixed, 0, 51, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 22), C(7, 22), C(7, 22), C(7, 22), N}},
    {L"QPP", L"QP P", kInt, nullptr, kFixed, 0, 51, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 22), C(7, 22), C(7, 22), C(7, 22), N}},
    {L"QPB", L"QP B", kInt, nullptr, kFixed, 0, 51, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 22), C(0, 22), C(0, 22), C(0, 22), N}},
    {L"GOPSize", L"GOP Size", kInt, nullptr, kFixed, 0, 1000, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 60), C(0, 60), C(7, 60), C(7, 60), N}},
    {L"FrameRate", L"Frame Rate", kInt, nullptr, kFixed, 1, 120, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 30), C(7, 60), C(7, 60), C(7, 30), N}},
    {L"FrameRateDen", L"FrameRateDen", kInt, nullptr, kFixed, 1, 2147483647, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 1), C(7, 1), C(7, 1), C(7, 1), N}},
    {L"VBVBufferSize", L"VBV Buffer Size", kInt, nullptr, kFixed, 1000, 100000000, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 20000000), C(7, 110000), C(7, 1000000), C(7, 1000000), N}},
    {L"InitialVBVBufferFullness", L"Initial VBV Buffer Fullness", kInt, nullptr, kFixed, 0, 64, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 64), C(0, 64), C(7, 64), C(7, 64), N}},
    {L"EnforceHRD", L"Enforce HRD", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 0), C(7, 1), C(7, 1), C(7, 1), N}},
    {L"MaxAUSize", L"Max AU Size", kInt, nullptr, kFixed, 0, 100000000, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 0), C(0, 0), C(7, 0), C(7, 0), N}},
    {L"FillerDataEnable", L"Filler Data Enable", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 0), C(0, 0), C(7, 0), C(7, 0), N}},
    {L"BPicturesDeltaQP", L"B-picture Delta", kInt, nullptr, kFixed, -10, 10, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 4), C(0, 0), C(0, 4), C(0, 4), C(0, 0)}},
    {L"ReferenceBPicturesDeltaQP", L"Reference B-picture Delta", kInt, nullptr, kFixed, -10, 10, PROPERTY_GROUP_RATE_CONTROL, {N, C(7, 2), C(0, 0), C(0, 2), C(0, 2), C(0, 0)}},
    {L"HeaderInsertionSpacing", L"Header Insertion Spacing", kInt, nullptr, kFixed, 0, 1000, PROPERTY_GROUP_PICTURE_CONTROL, {C(7, 0), N, N, N, N, N}},
    {L"IDRPeriod", L"IDR Period", kInt, nullptr, kFixed, 0, 1000, PROPERTY_GROUP_PICTURE_CONTROL, {N, C(7, 30), C(7, 300), C(7, 300), C(7, 30), N}},
    {L"DeBlockingFilter", L"De-blocking Filter", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_PICTURE_CONTROL, {N, C(7, 1), C(0, 0), C(0, 0), C(7, 0), N}},
    {L"IntraRefreshMBsNumberPerSlot", L"Intra Refresh MBs Number Per Slot", kInt, nullptr, kFixed, 0, 2147483647, PROPERTY_GROUP_PICTURE_CONTROL, {N, C(7, 0), C(7, 225), C(7, 225), C(0, 0), C(0, 0)}},
    {L"SlicesPerFrame", L"Slices Per Frame", kInt, nullptr, kFixed, 1, 2147483647, PROPERTY_GROUP_PICTURE_CONTROL, {C(7, 1), N, N, N, N, N}},
    {L"BPicturesPattern", L"B-picture Pattern", kInt, nullptr, kFixed, 0, 3, PROPERTY_GROUP_PICTURE_CONTROL, {N, C(7, 3), C(0, 0), C(0, 0), C(0, 0), C(0, 0)}},
    {L"BReferenceEnable", L"Enable B Refrence", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_PICTURE_CONTROL, {C(0, 1), C(7, 1), C(0, 0), N, N, C(0, 0)}},
    {L"ScanType", L"Scan Type", kEnum, kScanTypeEnum, kFixed, 0, 0, PROPERTY_GROUP_CREATE, {C(7, 0), N, N, N, C(0, 0), N}},
    {L"QualityPreset", L"Quality Preset", kEnum, kQualityPresetEnum, kFixed, 0, 0, PROPERTY_GROUP_CREATE, {C(7, 1), C(7, 0), N, N, N, N}},
    {L"HalfPixel", L"Half Pixel", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_MOTION_ESTIMATION, {C(7, 1), N, N, N, N, N}},
    {L"QuarterPixel", L"Quarter Pixel", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_MOTION_ESTIMATION, {C(7, 1), N, N, N, N, N}},
    {L"ExtraData", L"ExtraData", kInterface, nullptr, kFixed, 0, 0, PROPERTY_GROUP_CREATE, {C(1, 0), N, N, N, N, N}},
};

// Rows of the frame set: one shared record, access 7.
const EncoderPropertyRow kFrameRows[] = {
    {L"InsertSPS", L"Insert SPS", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_FRAME, {C(7, 0), N, N, N, N, N}},
    {L"InsertPPS", L"Insert PPS", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_FRAME, {C(7, 0), N, N, N, N, N}},
    {L"PictureStructure", L"Picture Structure", kInt, nullptr, kFixed, 0, 3, PROPERTY_GROUP_FRAME, {C(7, 0), N, N, N, N, N}},
    {L"ForcePictureType", L"Force Picture Type", kInt, nullptr, kFixed, 0, 5, PROPERTY_GROUP_FRAME, {C(7, 0), N, N, N, N, N}},
    {L"InsertAUD", L"Insert AUD", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_FRAME, {C(7, 0), N, N, N, N, N}},
    {L"EndOfSequence", L"End of Sequence", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_FRAME, {C(7, 0), N, N, N, N, N}},
    {L"EndOfStream", L"End of Stream", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_FRAME, {C(7, 0), N, N, N, N, N}},
    {L"MarkCurrentWithLTRIndex", L"Mark With LTR Index", kInt, nullptr, kFixed, -1, 1, PROPERTY_GROUP_FRAME, {C(7, -1), N, N, N, N, N}},
    {L"ForceLTRReferenceBitfield", L"Force LTR Reference Bitfield", kInt, nullptr, kFixed, 0, 65535, PROPERTY_GROUP_FRAME, {C(7, 0), N, N, N, N, N}},
};

// Rows of the scalable set after the layer copies; the two layer counts take their maxima from
// the caps record.
const EncoderPropertyRow kScalableRows[] = {
    {L"NumOfTemporalEnhancmentLayers", L"Num Of Temporal Enhancment Layers", kInt, nullptr, kFixed, 0, 0, PROPERTY_GROUP_SVC, {C(0, 0), N, N, N, C(7, 0), N}},
    {L"NumOfQualityLayers", L"Num Of Quality Layers", kInt, nullptr, kFixed, 0, 0, PROPERTY_GROUP_SVC, {C(0, 0), N, N, N, C(0, 0), N}},
    {L"MGSVectorMode", L"MGS Vector Mode", kBool, nullptr, kFixed, 0, 0, PROPERTY_GROUP_SVC, {C(0, 0), N, N, N, C(0, 0), N}},
    {L"MGSVector0", L"MGS Vector 0", kInt, nullptr, kFixed, 0, 16, PROPERTY_GROUP_SVC, {C(0, 0), N, N, N, C(0, 0), N}},
    {L"MGSVector1", L"MGS Vector 1", kInt, nullptr, kFixed, 0, 16, PROPERTY_GROUP_SVC, {C(0, 0), N, N, N, C(0, 0), N}},
    {L"MGSVector2", L"MGS Vector 2", kInt, nullptr, kFixed, 0, 16, PROPERTY_GROUP_SVC, {C(0, 0), N, N, N, C(0, 0), N}},
    {L"MGSVector3", L"MGS Vector 3", kInt, nullptr, kFixed, 0, 16, PROPERTY_GROUP_SVC, {C(0, 0), N, N, N, C(0, 0), N}},
    {L"MGSKeyPicturePeriod", L"MGS Key Picture Period", kInt, nullptr, kFixed, 0, 1000, PROPERTY_GROUP_SVC, {C(0, 0), N, N, N, C(0, 0), N}},
};
// clang-format on
#undef C
#undef N

// The rows whose usages 0 to 2 (and Webcam on a device without B-pictures) lose B-pictures.
const wchar_t* const kBPictureRows[] = {L"BPicturesPattern", L"BPicturesDeltaQP", L"BReferenceEnable",
                                        L"ReferenceBPicturesDeltaQP"};
// The rows a scalable device without quality layers hides in the Webcam usage.
const wchar_t* const kQualityLayerRows[] = {
    L"QualityEnhancementMode", L"MGSVector0", L"MGSVector1", L"MGSVector2", L"MGSVector3", L"MGSKeyPicturePeriod"};

// The fixed-table entries of the caps values, in caps order, then the terminator.
void BuildEnumList(const std::vector<int32_t>& values, const VXREnumDescriptionEntry* pTable,
                   std::vector<VXREnumDescriptionEntry>* pList) {
    // Clearing first makes a second caps read replace the list instead of appending to it.
    pList->clear();
    for (int32_t value : values) {
        // Caps values with no entry in the fixed table are skipped, so the list can be shorter
        // than the caps list. For example, caps {77, v} with v absent from the table gives [entry
        // 77, terminator].
        const VXREnumDescriptionEntry* pEntry = FindEnumEntry(pTable, value);
        if (pEntry != nullptr) pList->push_back(*pEntry);
    }
    // The zero/null entry ends the list for whoever walks the description; it is appended even
    // when no value matched, so an empty caps list still yields a one-entry list.
    pList->push_back(VXREnumDescriptionEntry{0, nullptr});
}

// A caps list of count entries (clamped to the record's capacity), translated when a map is
// given; untranslatable entries are dropped.
template <size_t Capacity>
std::vector<int32_t> ReadCapsList(int32_t count, const int32_t (&entries)[Capacity], const DriverValueRow* pMap,
                                  int32_t mapRows) {
    std::vector<int32_t> list;
    // Clamps the driver count into 0..Capacity. A count of -3 reads nothing, and a count of 20
    // against a 16-entry record reads only 16.
    const int32_t n = count < 0 ? 0 : (static_cast<size_t>(count) > Capacity ? static_cast<int32_t>(Capacity) : count);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t value = pMap != nullptr ? MapFromDriverValue(pMap, entries[i], mapRows) : entries[i];
        // With a map, entries that translate to -1 are dropped; without a map every raw entry is
        // kept, including a literal -1.
        if (value != -1 || pMap == nullptr) list.push_back(value);
    }
    return list;
}

}  // namespace

// ---- EncoderProperty ----

EncoderRQNPropertySet::EncoderProperty& EncoderRQNPropertySet::EncoderProperty::SetUsage(int32_t usage,
                                                                                         int32_t access) {
    // operator[] creates the record when the usage has none, so this both adds and overwrites. The
    // access is replaced and the default emptied; the typed overloads then fill the default in.
    PropertyUsage& record = usages[usage];
    record.access = static_cast<VXR_PROPERTY_ACCESS_TYPE>(access);
    record.defaultValue.Clear();
    return *this;
}

// Used for kBool rows: AddRows passes cell.value != 0, so any nonzero table value becomes true.
EncoderRQNPropertySet::EncoderProperty& EncoderRQNPropertySet::EncoderProperty::SetUsage(int32_t usage, int32_t access,
                                                                                         bool value) {
    SetUsage(usage, access);
    usages[usage].defaultValue = VXRVariant(value);
    return *this;
}

// Widened to long long to match the VXRVariant constructor used for int64 defaults.
EncoderRQNPropertySet::EncoderProperty& EncoderRQNPropertySet::EncoderProperty::SetUsage(int32_t usage, int32_t access,
                                                                                         int64_t value) {
    SetUsage(usage, access);
    usages[usage].defaultValue = VXRVariant(static_cast<long long>(value));
    return *this;
}

const EncoderRQNPropertySet::PropertyUsage* EncoderRQNPropertySet::EncoderProperty::GetUsageRecord(
    int32_t usage) const {
    // A usage without its own record borrows the shared USAGE_ALL record; nullptr comes back only
    // when neither exists, and callers skip the property in that case.
    auto it = usages.find(usage);
    if (it == usages.end()) it = usages.find(VXR_VIDEO_ENCODER_USAGE_ALL);
    return it == usages.end() ? nullptr : &it->second;
}

// Replaces the usage's record, both access and default, with the feature-missing record, or with
// the shared record when the row has no feature-missing cell. If neither exists, the usage is left
// as it was.
void EncoderRQNPropertySet::EncoderProperty::ApplyFeatureMissing(int32_t usage) {
    auto source = usages.find(VXR_VIDEO_ENCODER_USAGE_FEATURE_MISSING);
    if (source == usages.end()) source = usages.find(VXR_VIDEO_ENCODER_USAGE_ALL);
    if (source == usages.end()) return;
    // The replacement is copied out whole before operator[] touches the target key, so the target
    // ends up with an independent copy of the source.
    const PropertyUsage replacement = source->second;
    usages[usage] = replacement;
}

// ---- the set ----

EncoderRQNPropertySet::EncoderRQNPropertySet(VXREncoderRQNImpl* pEncoder, EncodeConfig* pConfig,
                                             const OztDeviceCaps* pDeviceCaps)
    : m_usage(VXR_VIDEO_ENCODER_USAGE_TRANSCODING),
      m_pEncoder(pEncoder),
      m_pConfig(pConfig),
      m_pDeviceCaps(pDeviceCaps) {}

// The set owns none of the three pointers it was given; the empty destructor releases nothing.
EncoderRQNPropertySet::~EncoderRQNPropertySet() {}

// The order matters: CreatePropertyInfos reads the caps and builds the rows, and ApplyCaps then
// narrows those rows using m_caps. Running ApplyCaps first would find no properties and no valid
// caps.
void EncoderRQNPropertySet::Initialize() {
    CreatePropertyInfos();
    ApplyCaps();
}

EncoderRQNPropertySet::EncoderProperty& EncoderRQNPropertySet::AddProperty(const VXRPropertyInfoImpl& info,
                                                                           int32_t group) {
    // The description's texts must exist before it is copied into the vector.
    CheckNamed(info);
    // The old buffer address tells whether push_back reallocated; a reallocation means every
    // description was copied, not just the new one.
    const VXRPropertyInfoImpl* pBefore = m_propertyInfos.data();
    m_propertyInfos.push_back(info);
    // Growing copies every entry, and a copy that could not allocate has lost its name.
    const bool grown = m_propertyInfos.data() != pBefore;
    // After growth every entry is checked, otherwise only the new last one. Any copy without a
    // name drops the new entry and fails with bad_alloc.
    for (size_t i = grown ? 0 : m_propertyInfos.size() - 1; i < m_propertyInfos.size(); ++i) {
        if (m_propertyInfos[i].name == nullptr) {
            m_propertyInfos.pop_back();
            throw std::bad_alloc();
        }
    }
    // The map is keyed by name. Adding a name twice reuses the entry, pointing it at the newer
    // description and clearing its usages, while the older description stays in m_propertyInfos.
    EncoderProperty& property = m_properties[info.name];
    property.group = group;
    // The index is the description's position in m_propertyInfos; GetPropertyInfoByName and
    // IsRuntimeWritable look the description up through it.
    property.index = static_cast<int32_t>(m_propertyInfos.size() - 1);
    property.info = info;
    property.usages.clear();
    return property;
}

EncoderRQNPropertySet::EncoderProperty& EncoderRQNPropertySet::AddBoolProperty(const wchar_t* pName,
                                                                               const wchar_t* pDesc, int32_t group) {
    const VXRVariant none;
    // Bool descriptions carry no minimum or maximum.
    return AddProperty(VXRPropertyInfoImpl(pName, pDesc, VXR_VARIANT_BOOL, 0, none, none, none, false, nullptr), group);
}

EncoderRQNPropertySet::EncoderProperty& EncoderRQNPropertySet::AddEnumProperty(const wchar_t* pName,
                                                                               const wchar_t* pDesc,
                                                                               const VXREnumDescriptionEntry* pEnum,
                                                                               int32_t group) {
    const VXRVariant none;
    // Enum properties are int64-typed and carry their value list; the list is what limits them,
    // since no bounds are passed.
    return AddProperty(VXRPropertyInfoImpl(pName, pDesc, VXR_VARIANT_INT64, 0, none, none, none, false, pEnum), group);
}

EncoderRQNPropertySet::EncoderProperty& EncoderRQNPropertySet::AddInt64Property(const wchar_t* pName,
                                                                                const wchar_t* pDesc, int64_t minimum,
                                                                                int64_t maximum, int32_t group) {
    const VXRVariant none;
    const VXRVariant low(static_cast<long long>(minimum));
    const VXRVariant high(static_cast<long long>(maximum));
    // The only builder that gives the description real int64 bounds, so only these properties
    // respond to SetBound.
    return AddProperty(VXRPropertyInfoImpl(pName, pDesc, VXR_VARIANT_INT64, 0, none, low, high, false, nullptr), group);
}

EncoderRQNPropertySet::EncoderProperty& EncoderRQNPropertySet::AddInterfaceProperty(const wchar_t* pName,
                                                                                    const wchar_t* pDesc,
                                                                                    int32_t group) {
    const VXRVariant none;
    // Interface descriptions carry neither bounds nor a list; AddRows gives their usage records no
    // default value.
    return AddProperty(VXRPropertyInfoImpl(pName, pDesc, VXR_VARIANT_INTERFACE, 0, none, none, none, false, nullptr),
                       group);
}

void EncoderRQNPropertySet::AddRows(const EncoderPropertyRow* pRows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const EncoderPropertyRow& row = pRows[i];
        int64_t minimum = row.minimum;
        int64_t maximum = row.maximum;
        // The range kind decides where the bounds come from. Fixed rows keep the table's minimum
        // and maximum; width and height take both bounds from the caps; bitrate keeps the table
        // minimum (10000) and takes only the maximum from the caps.
        switch (row.range) {
            case kWidthRange:
                minimum = m_caps.minWidth;
                maximum = m_caps.maxWidth;
                break;
            case kHeightRange:
                minimum = m_caps.minHeight;
                maximum = m_caps.maxHeight;
                break;
            case kBitrateRange:
                // The caps maximum is read as unsigned 32-bit before widening, so it lands in
                // 0..4294967295.
                maximum = static_cast<uint32_t>(m_caps.maxBitrate);
                break;
            case kFixed:
                break;
        }
        EncoderProperty* pProperty = nullptr;
        switch (row.kind) {
            case kBool:
                pProperty = &AddBoolProperty(row.name, row.desc, row.group);
                break;
            case kInt:
                pProperty = &AddInt64Property(row.name, row.desc, minimum, maximum, row.group);
                break;
            case kEnum:
                pProperty = &AddEnumProperty(row.name, row.desc, row.pEnum, row.group);
                break;
            case kEnumProfiles:
                // The profile, level and rate-control lists come from the caps that ReadCaps
                // built. AddRows passes their data() pointer, so ReadCaps has to fill those
                // vectors before the rows are added.
                pProperty = &AddEnumProperty(row.name, row.desc, m_enumDescr_Profiles.data(), row.group);
                break;
            case kEnumLevels:
                pProperty = &AddEnumProperty(row.name, row.desc, m_enumDescr_ProfileLevels.data(), row.group);
                break;
            case kEnumRateControl:
                pProperty = &AddEnumProperty(row.name, row.desc, m_enumDescr_RateControlMethods.data(), row.group);
                break;
            case kInterface:
                pProperty = &AddInterfaceProperty(row.name, row.desc, row.group);
                break;
        }
        // Cells follow kUsageColumns: shared, the four usages, then feature-missing. Each cell
        // with non-negative access becomes one usage record.
        for (size_t c = 0; c < sizeof(kUsageColumns) / sizeof(kUsageColumns[0]); ++c) {
            const EncoderPropertyCell& cell = row.cells[c];
            if (cell.access < 0) continue;
            if (row.kind == kInterface) {
                // Interface rows get access only; their default stays empty.
                pProperty->SetUsage(kUsageColumns[c], cell.access);
            } else if (row.kind == kBool) {
                pProperty->SetUsage(kUsageColumns[c], cell.access, cell.value != 0);
            } else {
                pProperty->SetUsage(kUsageColumns[c], cell.access, cell.value);
            }
        }
    }
}

// An unreported caps record leaves m_caps untouched and returns false. The codec sets then add no
// properties at all.
bool EncoderRQNPropertySet::ReadCaps(bool valid, const CapsFields& fields) {
    if (!valid) return false;
    // Resetting first ensures no field from an earlier read survives into the new summary.
    m_caps = EncoderCapsSummary();
    m_caps.valid = true;
    m_caps.maxWidth = fields.maxWidth;
    m_caps.minWidth = fields.minWidth;
    m_caps.maxHeight = fields.maxHeight;
    m_caps.minHeight = fields.minHeight;
    m_caps.maxBitrate = fields.maxBitrate;
    m_caps.bPicturesSupported = fields.bPictures != 0;
    m_caps.capsValuePairFirst = fields.pairFirst;
    m_caps.capsValuePairSecond = fields.pairSecond;
    m_caps.capsValueA = fields.capsValueA;
    m_caps.maxTemporalLayers = fields.maxTemporalLayers;
    m_caps.profiles = fields.profiles;
    m_caps.levels = fields.levels;
    m_caps.rateControlMethods = fields.rateControlMethods;
    // The three descriptor lists follow the caps order and are filtered through the fixed tables;
    // AddRows later points the enum rows at them.
    BuildEnumList(m_caps.profiles, kProfileEnum, &m_enumDescr_Profiles);
    BuildEnumList(m_caps.rateControlMethods, kRateControlEnum, &m_enumDescr_RateControlMethods);
    BuildEnumList(m_caps.levels, kLevelEnum, &m_enumDescr_ProfileLevels);
    return true;
}

template <class Record>
EncoderRQNPropertySet::CapsFields EncoderRQNPropertySet::FieldsOf(const Record& record, int32_t maxTemporalLayers) {
    CapsFields fields;
    fields.maxWidth = record.maxWidth;
    fields.minWidth = record.minWidth;
    fields.maxHeight = record.maxHeight;
    fields.minHeight = record.minHeight;
    fields.maxBitrate = record.maxBitRate;
    fields.bPictures = record.bPicturesSupported;
    fields.pairFirst = record.pairFirst;
    fields.pairSecond = record.pairSecond;
    fields.capsValueA = record.capsValueA;
    fields.maxTemporalLayers = maxTemporalLayers;
    // Profiles and rate-control methods are translated from driver values through their maps, and
    // untranslatable ones are dropped. Levels are read as stored.
    fields.profiles = ReadCapsList(record.numProfiles, record.profiles, kProfileMap, kProfileMapRows);
    fields.levels = ReadCapsList(record.numLevels, record.levels, nullptr, 0);
    fields.rateControlMethods =
        ReadCapsList(record.numRateControlMethods, record.rateControlMethods, kRateControlMap, kRateControlMapRows);
    return fields;
}

void EncoderRQNPropertySet::CreateCommonRows() { AddRows(kCommonRows, sizeof(kCommonRows) / sizeof(kCommonRows[0])); }

// Does nothing for an unknown name or for a bound that is not int64, such as the empty bounds of
// bool, enum and interface descriptions.
void EncoderRQNPropertySet::SetBound(const wchar_t* pName, bool maximum, int64_t value) {
    VXRPropertyInfoImpl* pInfo = GetPropertyInfoByName(pName);
    if (pInfo == nullptr) return;
    VXRVariantStruct& bound = maximum ? pInfo->maxValue : pInfo->minValue;
    // Only the description in m_propertyInfos changes. The copy in m_properties' info keeps its
    // old bound unless it is refreshed.
    if (bound.type == VXR_VARIANT_INT64) bound.int64Value = value;
}

// Names that the set does not hold are skipped, so one list can serve sets that lack some of its
// rows.
void EncoderRQNPropertySet::ApplyFeatureMissing(const wchar_t* const* pNames, size_t count, int32_t usage) {
    for (size_t i = 0; i < count; ++i) {
        const auto it = m_properties.find(pNames[i]);
        if (it != m_properties.end()) it->second.ApplyFeatureMissing(usage);
    }
}

void EncoderRQNPropertySet::ApplyCommonCaps() {
    // Without valid caps the table bounds stay as AddRows left them.
    if (!m_caps.valid) return;
    // Each caps value passes through uint32_t and is then widened to int64, so the stored bounds
    // are non-negative.
    SetBound(L"Width", true, static_cast<uint32_t>(m_caps.maxWidth));
    SetBound(L"Width", false, static_cast<uint32_t>(m_caps.minWidth));
    SetBound(L"Height", true, static_cast<uint32_t>(m_caps.maxHeight));
    SetBound(L"Height", false, static_cast<uint32_t>(m_caps.minHeight));
    SetBound(L"TargetBitrate", true, static_cast<uint32_t>(m_caps.maxBitrate));
}

void EncoderRQNPropertySet::ApplyPictureSizeLimits() {
    // 64-bit arithmetic: the shifts and the product cannot overflow whatever the stored size.
    const int64_t mbsW = (static_cast<int64_t>(m_pConfig->width) + 15) >> 4;
    const int64_t mbsH = (static_cast<int64_t>(m_pConfig->height) + 15) >> 4;
    const int64_t mbs = mbsW * mbsH;
    // A slice count of 0 (nothing configured yet) counts as one slice.
    const uint32_t slices = m_pConfig->pictureControl.slicesPerFrame == 0
                                ? 1u
                                : static_cast<uint32_t>(m_pConfig->pictureControl.slicesPerFrame);
    // Macroblocks are split evenly over the slices, rounding down; 8160 over 3 slices gives 2720
    // per slice.
    m_pConfig->mbsPerSlice = static_cast<uint32_t>(mbs) / slices;
    // A frame can have at most one slice per macroblock, and an intra-refresh slot can cover at
    // most the whole frame, so both maxima become the macroblock count (8160 in the example).
    SetBound(L"SlicesPerFrame", true, mbs);
    SetBound(L"IntraRefreshMBsNumberPerSlot", true, mbs);
    // With intra refresh on and the property present, the encoder is given one macroblock row's
    // height per slot; for 1080 lines that is 68.
    if (m_pEncoder != nullptr && m_pConfig->pictureControl.intraRefreshMode != 0 &&
        HasEncoderProperty(L"IntraRefreshMBsNumberPerSlot")) {
        // This goes through the encoder rather than the config, so it follows the encoder's own
        // property path.
        m_pEncoder->SetPrivateProperty(L"IntraRefreshMBsNumberPerSlot", VXRVariant(static_cast<long long>(mbsH)));
    }
}

// Returns false for a null or unknown name. Otherwise it writes the name the driver expects into
// pResolved.
bool EncoderRQNPropertySet::ResolvePropertyName(const wchar_t* pName, vxr_wstring* pResolved) const {
    if (pName == nullptr) return false;
    const auto it = m_properties.find(pName);
    if (it == m_properties.end()) return false;
    // In SVC mode rate-control names are addressed on the base layer, so TargetBitrate resolves to
    // TL0.QL0.TargetBitrate; all other groups and modes keep the plain name.
    if (it->second.group == PROPERTY_GROUP_RATE_CONTROL && m_pConfig->mode == static_cast<int32_t>(OZT_MODE_SVC)) {
        *pResolved = vxr_wstring(L"TL0.QL0.") + pName;
    } else {
        *pResolved = pName;
    }
    return true;
}

// The codec sets have no per-frame inputs; only the frame set overrides this.
VXR_RESULT EncoderRQNPropertySet::ReadFrameProperties(VXRData* /*pData*/) { return VXR_NOT_IMPLEMENTED; }

// A no-op for the same reason; the frame set overrides it.
void EncoderRQNPropertySet::ResetFrameProperties(VXRData* /*pData*/) {}

// m_usage is stored first, because the frame set's reads and resets look up records through it.
void EncoderRQNPropertySet::ApplyUsage(int32_t usage) {
    m_usage = usage;
    // First pass: each description takes the default and access of its usage record, falling back
    // to the shared one. Descriptions with no record at all keep their current values.
    for (VXRPropertyInfoImpl& info : m_propertyInfos) {
        const auto it = m_properties.find(info.name);
        if (it == m_properties.end()) continue;
        const PropertyUsage* pRecord = it->second.GetUsageRecord(usage);
        if (pRecord == nullptr) continue;
        VXRVariantCopy(&info.defaultValue, &pRecord->defaultValue);
        info.accessType = pRecord->access;
    }
    // Second pass: every default is pushed into the config with the batch flag. This runs only
    // after all descriptions are updated, so the config sees one consistent set of defaults.
    for (size_t i = 0; i < m_propertyInfos.size(); ++i) {
        const VXRVariant value(m_propertyInfos[i].defaultValue);
        ApplyToConfig(m_propertyInfos[i].name, value, true);
    }
    // Must follow the second pass: it reads width, height and slice count from the config that the
    // defaults just filled.
    ApplyPictureSizeLimits();
    // The batch leaves the ranges alone: they follow the denominators the usage stored.
    UpdateFrameRateRanges();
}

// Returns false when a value clashes with the current config; a null name or any other name is
// always accepted.
bool EncoderRQNPropertySet::CheckPropertyCombination(const wchar_t* pName, const VXRVariantStruct& value) const {
    if (pName == nullptr) return true;
    // The rules read the config as it stands now, so the result depends on which properties were
    // applied earlier.
    const int32_t number = VariantToInt32(value);
    const bool intra = m_pConfig->pictureControl.intraRefreshMbs != 0;
    const bool bpat = m_pConfig->pictureControl.numBPictures != 0;
    const bool interlaced = m_pConfig->scanType == 1;
    const std::wstring_view name(pName);
    // A nonzero intra-refresh count is refused on interlaced scan (scan type 1) or while
    // B-pictures are configured.
    if (name == L"IntraRefreshMBsNumberPerSlot") return !(number != 0 && (interlaced || bpat));
    // Interlaced scan is refused while intra refresh is active.
    if (name == L"ScanType") return !(intra && number == 1);
    // Any B-picture pattern is refused while intra refresh is active.
    if (name == L"BPicturesPattern") return !(intra && number != 0);
    if (name == L"ForcePictureType") {
        // Values outside 0..5 are treated as 0 and are therefore accepted. Only 5 is refused, when
        // intra refresh is active or the device supports B-pictures.
        const int32_t forced = number >= 0 && number <= 5 ? number : 0;
        return !(forced == 5 && (intra || BPicturesSupported()));
    }
    if (name == L"PictureStructure") {
        // Values outside 0..3 count as 0. Structures 2 and 3 are refused only while intra refresh
        // is active.
        const int32_t structure = number >= 0 && number <= 3 ? number : 0;
        return !(intra && (structure == 2 || structure == 3));
    }
    return true;
}

bool EncoderRQNPropertySet::HasEncoderProperty(const wchar_t* pName) const {
    return pName != nullptr && m_properties.find(pName) != m_properties.end();
}

bool EncoderRQNPropertySet::IsRuntimeWritable(const wchar_t* pName) const {
    const auto it = pName != nullptr ? m_properties.find(pName) : m_properties.end();
    if (it == m_properties.end()) return false;
    // Reads the description's access, which ApplyUsage set from the current usage, not the raw
    // usage record.
    return (m_propertyInfos[it->second.index].accessType & VXR_PROPERTY_ACCESS_RUNTIME_WRITE) != 0;
}

VXRPropertyInfoImpl* EncoderRQNPropertySet::GetPropertyInfoByName(const wchar_t* pName) {
    const auto it = pName != nullptr ? m_properties.find(pName) : m_properties.end();
    // The pointer aims into m_propertyInfos, so a later AddProperty that grows the vector leaves
    // it dangling.
    return it == m_properties.end() ? nullptr : &m_propertyInfos[it->second.index];
}

// ---- codec sets ----

void EncoderRQNAVCPropertySet::CreatePropertyInfos() {
    // AVC takes one temporal layer as its maximum. Without a reported AVC record the set stays
    // empty.
    if (!ReadCaps(m_pDeviceCaps->avcReported, FieldsOf(m_pDeviceCaps->avc, 1))) return;
    CreateCommonRows();
}

void EncoderRQNAVCPropertySet::ApplyCaps() {
    ApplyCommonCaps();
    // Runs only with valid caps lacking B-pictures. For example, BPicturesPattern in Transcoding
    // drops from C(7, 3) to its feature-missing C(0, 0).
    if (m_caps.valid && !m_caps.bPicturesSupported) {
        // Usages 0 to 2 are the three non-Webcam columns; Webcam keeps its B-picture records on
        // AVC.
        for (int32_t usage = 0; usage <= 2; ++usage) ApplyFeatureMissing(kBPictureRows, 4, usage);
    }
}

void EncoderRQNSVCPropertySet::CreatePropertyInfos() {
    const _OZT_CAPS_SVC& record = m_pDeviceCaps->svc;
    // The SVC record supplies its own temporal-layer maximum.
    if (!ReadCaps(m_pDeviceCaps->svcReported, FieldsOf(record, record.maxTemporalLayers))) return;
    CreateCommonRows();

    // Layer copies of the rate-control rows, base name by base name in key order, then t, q.
    // The walk sees the copies it inserts and passes over them (group 6).
    const int64_t maxT = m_caps.maxTemporalLayers;
    const int64_t maxQ = record.maxQualityLayers;
    for (auto it = m_properties.begin(); it != m_properties.end(); ++it) {
        if (it->second.group != PROPERTY_GROUP_RATE_CONTROL) continue;
        const EncoderProperty& base = it->second;
        // Every copy inherits the base row's Webcam record, or its shared record when Webcam has
        // none.
        const PropertyUsage* pWebcam = base.GetUsageRecord(VXR_VIDEO_ENCODER_USAGE_WEBCAM);
        // The description is copied before adding, and the copy must keep its name; it stays fixed
        // while the copies are added.
        const VXRPropertyInfoImpl baseInfo(base.info);
        CheckNamed(baseInfo);
        for (int64_t t = 0; t <= maxT; ++t) {
            for (int64_t q = 0; q <= maxQ; ++q) {
                wchar_t name[128];
                wchar_t desc[128];
                FormatLayerName(name, static_cast<uint32_t>(t), static_cast<uint32_t>(q), baseInfo.name, false);
                FormatLayerName(desc, static_cast<uint32_t>(t), static_cast<uint32_t>(q), baseInfo.desc, true);
                // Both formatted texts are kept in the set as well as being handed to the new
                // description.
                m_layerNames.push_back(name);
                m_layerNames.push_back(desc);
                const VXRVariant none;
                EncoderProperty& copy =
                    AddProperty(VXRPropertyInfoImpl(name, desc, baseInfo.type, 0, none, baseInfo.minValue,
                                                    baseInfo.maxValue, false, baseInfo.pEnumDescription),
                                PROPERTY_GROUP_LAYER_RATE_CONTROL);
                // The shared record of a copy has access 0, so usages other than Webcam get access
                // 0 from it.
                PropertyUsage shared;
                shared.access = static_cast<VXR_PROPERTY_ACCESS_TYPE>(0);
                shared.defaultValue = pWebcam->defaultValue;
                PropertyUsage webcam = shared;
                // Only the copies on quality layer 0 keep Webcam's access; the higher quality
                // layers get access 0.
                webcam.access = q == 0 ? pWebcam->access : static_cast<VXR_PROPERTY_ACCESS_TYPE>(0);
                copy.usages[VXR_VIDEO_ENCODER_USAGE_ALL] = shared;
                copy.usages[VXR_VIDEO_ENCODER_USAGE_WEBCAM] = webcam;
            }
        }
    }

    AddRows(kScalableRows, sizeof(kScalableRows) / sizeof(kScalableRows[0]));
    // The temporal count's maximum is capped at 2 here; a record reporting 4 layers gives 2, and
    // one reporting 1 gives 1.
    const uint32_t temporalLimit =
        static_cast<uint32_t>(m_caps.maxTemporalLayers) < 2u ? static_cast<uint32_t>(m_caps.maxTemporalLayers) : 2u;
    SetBound(L"NumOfTemporalEnhancmentLayers", true, temporalLimit);
    SetBound(L"NumOfQualityLayers", true, static_cast<uint32_t>(record.maxQualityLayers));
    // SetBound changed only m_propertyInfos, so these lines refresh the map's copies to carry the
    // new maxima.
    m_properties[L"NumOfTemporalEnhancmentLayers"].info = *GetPropertyInfoByName(L"NumOfTemporalEnhancmentLayers");
    m_properties[L"NumOfQualityLayers"].info = *GetPropertyInfoByName(L"NumOfQualityLayers");
}

void EncoderRQNSVCPropertySet::ApplyCaps() {
    // Unlike AVC, the whole narrowing is skipped without valid caps, including the feature-missing
    // steps.
    if (!m_caps.valid) return;
    ApplyCommonCaps();
    const _OZT_CAPS_SVC& record = m_pDeviceCaps->svc;
    // Usages 0 to 2 lose B-pictures on every SVC device, whatever the caps report.
    for (int32_t usage = 0; usage <= 2; ++usage) ApplyFeatureMissing(kBPictureRows, 4, usage);
    // Webcam loses them only when the SVC record reports no B-pictures.
    if (record.bPicturesSupported == 0) ApplyFeatureMissing(kBPictureRows, 4, VXR_VIDEO_ENCODER_USAGE_WEBCAM);
    // QualityEnhancementMode has no feature-missing cell, so it takes its shared C(0, 0) record.
    if (record.maxQualityLayers == 0) ApplyFeatureMissing(kQualityLayerRows, 6, VXR_VIDEO_ENCODER_USAGE_WEBCAM);
    // This replaces the 2-capped maximum from CreatePropertyInfos with the record's full count in
    // the description; the map's copy keeps the capped value.
    SetBound(L"NumOfTemporalEnhancmentLayers", true, static_cast<uint32_t>(record.maxTemporalLayers));
}

// ---- frame set ----

EncoderRQNFramePropertySet::EncoderRQNFramePropertySet(VXREncoderRQNImpl* pEncoder, EncodeConfig* pConfig,
                                                       const OztDeviceCaps* pDeviceCaps,
                                                       const EncoderRQNPropertySet* pCodecSet)
    : EncoderRQNPropertySet(pEncoder, pConfig, pDeviceCaps), m_pCodecSet(pCodecSet) {}

// The frame set reads no caps; its rows are all fixed-range with a single shared record.
void EncoderRQNFramePropertySet::CreatePropertyInfos() {
    AddRows(kFrameRows, sizeof(kFrameRows) / sizeof(kFrameRows[0]));
}

VXR_RESULT EncoderRQNFramePropertySet::ReadFrameProperties(VXRData* pData) {
    if (pData == nullptr) return VXR_INVALID_POINTER;
    // Only frame-group properties are exchanged; they are processed in the map's order and the
    // walk stops at the first failure. Properties handled before the failure stay applied to the
    // config.
    for (const auto& entry : m_properties) {
        if (entry.second.group != PROPERTY_GROUP_FRAME) continue;
        const wchar_t* pName = entry.first.c_str();
        const PropertyUsage* pRecord = entry.second.GetUsageRecord(m_usage);
        VXRVariant value;
        // A missing value is filled in; any other failure of the read is returned as is.
        const VXR_RESULT result = pData->GetProperty(pName, &value);
        if (result == VXR_NOT_FOUND) {
            // With no record the variant stays empty. For example, a missing InsertSPS takes false
            // from its shared record, is written back into the input, and is then checked and
            // applied.
            if (pRecord != nullptr) value = pRecord->defaultValue;
            // An input that cannot take its default for want of memory is not encoded without it.
            const VXR_RESULT stored = OutOfMemoryOnly(pData->SetProperty(pName, value));
            if (stored != VXR_OK) return stored;
        } else if (result != VXR_OK) {
            return result;
        }
        // An input value that clashes with the config aborts the read with VXR_INVALID_ARG before
        // it reaches the config.
        if (!CheckPropertyCombination(pName, value)) return VXR_INVALID_ARG;
        // The false flag marks a single per-frame apply, as opposed to the batch applies of
        // ApplyUsage and ResetFrameProperties.
        ApplyToConfig(pName, value, false);
    }
    return VXR_OK;
}

// Puts every frame property back to its usage default, in the config and, when an input is given,
// on that input too. Failures of SetProperty are ignored here.
void EncoderRQNFramePropertySet::ResetFrameProperties(VXRData* pData) {
    for (const auto& entry : m_properties) {
        if (entry.second.group != PROPERTY_GROUP_FRAME) continue;
        const wchar_t* pName = entry.first.c_str();
        const PropertyUsage* pRecord = entry.second.GetUsageRecord(m_usage);
        // A property with no record resets to an empty variant.
        const VXRVariant value = pRecord != nullptr ? VXRVariant(pRecord->defaultValue) : VXRVariant();
        ApplyToConfig(pName, value, true);
        if (pData != nullptr) pData->SetProperty(pName, value);
    }
}

bool EncoderRQNFramePropertySet::BPicturesSupported() const {
    // B-picture support comes from the codec set's caps summary; without a codec set it counts as
    // unsupported, which lets ForcePictureType 5 pass unless intra refresh is on.
    return m_pCodecSet != nullptr && m_pCodecSet->GetCapsSummary().bPicturesSupported;
}
