// Property values into the driver configuration: one writer per property group, the layer
// names of the scalable set and the per-layer defaults taken from the driver.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string_view>

#include "encoderrqnimpl.h"
#include "encoderrqnpropertyset.h"
#include "encoderrqnpropertytables.h"

using namespace vxr;

namespace {

// Says how a table entry's int32 is stored and read back: kPlain and kSigned are copied as they
// are, kFlag is reduced to 0 or 1, and kMethod goes through kRateControlMap both ways. On
// read-back, kPlain comes out as unsigned and kSigned keeps its sign.
enum RateValue { kPlain, kFlag, kMethod, kSigned };

// How a rate-control property reaches its field, and what the driver reads back as a default.
struct RateControlField {
    // Matched exactly, with case, against the whole property name, or against the base part of a
    // layer name such as "TL1.QL0.TargetBitrate".
    const wchar_t* name;
    // A member pointer, so one entry can write the plain rate-control block or any layer's copy of
    // that block.
    int32_t _OZT_CONFIG_RATE_CONTROL::*field;
    // Zero means no bit. A nonzero value is ORed into the block's given mask on every write and is
    // never cleared here.
    uint32_t givenBit;
    RateValue kind;
    bool seeded;  // the driver's value becomes the layer copies' Webcam default
};

// clang-format off
const RateControlField kRateControlFields[] = {
    {L"TargetBitrate", &_OZT_CONFIG_RATE_CONTROL::targetBitRate, 0, kPlain, true},
    {L"PeakBitrate", &_OZT_CONFIG_RATE_CONTROL::peakBitRate, 0, kPlain, true},
    {L"RateControlMethod", &_OZT_CONFIG_RATE_CONTROL::method, 0, kMethod, true},
    {L"RateControlSkipFrameEnable", &_OZT_CONFIG_RATE_CONTROL::frameSkipping, 0x10, kFlag, true},
    {L"MinQP", &_OZT_CONFIG_RATE_CONTROL::minQp, 0x4, kPlain, true},
    {L"MaxQP", &_OZT_CONFIG_RATE_CONTROL::maxQp, 0x8, kPlain, true},
    {L"QPI", &_OZT_CONFIG_RATE_CONTROL::qpI, 0, kPlain, false},
    {L"QPP", &_OZT_CONFIG_RATE_CONTROL::qpP, 0, kPlain, false},
    {L"QPB", &_OZT_CONFIG_RATE_CONTROL::qpB, 0, kPlain, false},
    {L"GOPSize", &_OZT_CONFIG_RATE_CONTROL::gopSize, 0, kPlain, true},
    {L"FrameRate", &_OZT_CONFIG_RATE_CONTROL::frameRateNum, 0, kPlain, true},
    {L"FrameRateDen", &_OZT_CONFIG_RATE_CONTROL::frameRateDen, 0, kPlain, true},
    {L"VBVBufferSize", &_OZT_CONFIG_RATE_CONTROL::vbvBufferSize, 0, kPlain, true},
    {L"InitialVBVBufferFullness", &_OZT_CONFIG_RATE_CONTROL::initialVbvFullness, 0x2, kPlain, true},
    {L"EnforceHRD", &_OZT_CONFIG_RATE_CONTROL::enforceHrd, 0x40, kFlag, true},
    {L"MaxAUSize", &_OZT_CONFIG_RATE_CONTROL::maxAuSize, 0x1, kPlain, true},
    {L"FillerDataEnable", &_OZT_CONFIG_RATE_CONTROL::fillerData, 0x20, kFlag, true},
    {L"BPicturesDeltaQP", &_OZT_CONFIG_RATE_CONTROL::bQpDelta, 0x80, kSigned, true},
    {L"ReferenceBPicturesDeltaQP", &_OZT_CONFIG_RATE_CONTROL::refBQpDelta, 0, kSigned, true},
};
// clang-format on

const RateControlField* FindRateControlField(std::wstring_view name) {
    // A linear scan that returns the first entry whose name matches.
    for (const RateControlField& entry : kRateControlFields) {
        if (name == entry.name) return &entry;
    }
    // Callers treat nullptr as an unknown name: the write or the read is skipped.
    return nullptr;
}

// Sets or clears a flag bit.
void SetBit(uint32_t* pBits, uint32_t bit, bool on) { *pBits = on ? (*pBits | bit) : (*pBits & ~bit); }

// Reads one "<tag><number>" segment of a layer name: the tag and the number as "%i" reads it.
// False for a number of more than 15 characters or without a leading number.
bool ReadSegment(std::wstring_view segment, std::wstring_view* pTag, uint32_t* pNumber) {
    // The first two characters are the tag and the rest is the number. ParseLayerName only passes
    // segments of three or more characters, so substr(2) is never out of range.
    constexpr size_t kMaxDigits = 15;
    const std::wstring_view digits = segment.substr(2);
    // Longer numbers are rejected so that the digits plus the terminator fit in the 16-character
    // stack buffer.
    if (digits.size() > kMaxDigits) return false;
    wchar_t buffer[kMaxDigits + 1];
    digits.copy(buffer, digits.size());
    buffer[digits.size()] = L'\0';
    wchar_t* pEnd = nullptr;
    // Base 0 means "0x10" is read as hexadecimal 16 and a leading 0 as octal. Characters after the
    // number are ignored, so "TL3abc" gives 3.
    const long long number = std::wcstoll(buffer, &pEnd, 0);
    // pEnd stays at the buffer start only when no number could be read at all, as with "TLx".
    if (pEnd == buffer) return false;
    *pTag = segment.substr(0, 2);
    *pNumber = static_cast<uint32_t>(number);
    return true;
}

}  // namespace

// Builds the name that ParseLayerName reads back. For example, temporal 1, quality 0 and base
// "FrameRate" give "TL1.QL0.FrameRate", or "TL1.QL0 FrameRate" when description is set.
void FormatLayerName(wchar_t (&buffer)[128], uint32_t temporal, uint32_t quality, const wchar_t* pBase,
                     bool description) {
    std::swprintf(buffer, 128, description ? L"TL%u.QL%u %ls" : L"TL%u.QL%u.%ls", temporal, quality, pBase);
}

// Null or unregistered names are ignored. The variant is converted to int32 once. After the
// group's writer runs, the group's change flag is set even if the writer did not recognize the
// name. Frame properties set no flag.
void EncoderRQNPropertySet::ApplyToConfig(const wchar_t* pName, const VXRVariantStruct& value, bool batch) {
    if (pName == nullptr) return;
    const auto it = m_properties.find(pName);
    if (it == m_properties.end()) return;
    const int32_t number = VariantToInt32(value);
    switch (it->second.group) {
        case PROPERTY_GROUP_CREATE:
            ApplyCreateProperty(pName, number, batch);
            // Create-group values live in the create and reinit records, so any change asks for an
            // encoder reinit.
            m_pConfig->reinitPending = true;
            break;
        case PROPERTY_GROUP_RATE_CONTROL:
        // Layer rate-control names share the writer, which tells them apart by parsing the name.
        case PROPERTY_GROUP_LAYER_RATE_CONTROL:
            ApplyRateControlProperty(pName, number, batch);
            m_pConfig->rateControlChanged = true;
            break;
        case PROPERTY_GROUP_PICTURE_CONTROL:
            ApplyPictureControlProperty(pName, number, batch);
            m_pConfig->pictureControlChanged = true;
            break;
        case PROPERTY_GROUP_MOTION_ESTIMATION:
            ApplyMotionEstimationProperty(pName, number);
            m_pConfig->motionEstimationChanged = true;
            break;
        case PROPERTY_GROUP_SVC:
            ApplyLayerStructureProperty(pName, number);
            m_pConfig->pictureControlChanged = true;
            break;
        case PROPERTY_GROUP_FRAME:
            ApplyFrameProperty(pName, number);
            break;
        default:
            break;
    }
}

// Each value is copied into every record that carries it: the top-level config and the AVC and SVC
// create and reinit records. Whichever mode is used then sees the same value.
void EncoderRQNPropertySet::ApplyCreateProperty(const wchar_t* pName, int32_t value, bool batch) {
    EncodeConfig& c = *m_pConfig;
    const std::wstring_view name(pName);
    if (name == L"Width") {
        c.width = c.createAvc.width = c.reinitAvc.width = c.createSvc.width = c.reinitSvc.width = value;
        // Size limits depend on width and height; with batch set, the recomputation is skipped
        // here.
        if (!batch) ApplyPictureSizeLimits();
    } else if (name == L"Height") {
        c.height = c.createAvc.height = c.reinitAvc.height = c.createSvc.height = c.reinitSvc.height = value;
        if (!batch) ApplyPictureSizeLimits();
    } else if (name == L"Profile") {
        c.createAvc.profile = c.reinitAvc.profile = c.createSvc.profile = c.reinitSvc.profile = value;
        // Only the SVC records have the second profile and level fields, and they get the same
        // value.
        c.createSvc.profile2 = c.reinitSvc.profile2 = value;
    } else if (name == L"ProfileLevel") {
        c.createAvc.level = c.reinitAvc.level = c.createSvc.level = c.reinitSvc.level = value;
        c.createSvc.level2 = c.reinitSvc.level2 = value;
    } else if (name == L"ScanType") {
        // The property value is translated through kScanTypeMap. The given bit is set only on the
        // AVC create record.
        const int32_t scan = MapToDriverValue(kScanTypeMap, value, RowCount(kScanTypeMap));
        c.createAvc.scanType = c.reinitAvc.scanType = c.createSvc.scanType = c.reinitSvc.scanType = scan;
        c.scanType = scan;
        c.createAvc.given |= OZT_CREATE_AVC_SCAN_TYPE_GIVEN;
    } else if (name == L"QualityPreset") {
        const int32_t preset = MapToDriverValue(kQualityPresetMap, value, RowCount(kQualityPresetMap));
        c.createAvc.qualityPreset = c.reinitAvc.qualityPreset = preset;
        c.createSvc.qualityPreset = c.reinitSvc.qualityPreset = preset;
    } else if (name == L"QualityEnhancementMode") {
        const int32_t mode = MapToDriverValue(kQualityEnhancementModeMap, value, RowCount(kQualityEnhancementModeMap));
        c.createSvc.qualityEnhancementMode = c.reinitSvc.qualityEnhancementMode = mode;
    } else if (name == L"MaxOfLTRFrames") {
        c.createAvc.maxLtrFrames = c.reinitAvc.maxLtrFrames = value;
        c.createSvc.maxLtrFrames = c.reinitSvc.maxLtrFrames = value;
        c.createAvc.given |= OZT_CREATE_AVC_LTR_GIVEN;
        c.reinitAvc.given |= OZT_REINIT_AVC_LTR_GIVEN;
        c.createSvc.given |= OZT_SVC_LTR_GIVEN;
        c.reinitSvc.given |= OZT_SVC_LTR_GIVEN;
    }
}

// Names HasEncoderProperty rejects are dropped before any parsing or writing.
void EncoderRQNPropertySet::ApplyRateControlProperty(const wchar_t* pName, int32_t value, bool batch) {
    if (!HasEncoderProperty(pName)) return;
    EncodeConfig& c = *m_pConfig;
    uint32_t t = 0;
    uint32_t q = 0;
    vxr_wstring base;
    // For "TL1.QL0.TargetBitrate" this gives t=1, q=0 and base "TargetBitrate". The write then
    // goes to that layer's block, and the layer is marked changed.
    const bool isLayer = ParseLayerName(pName, &t, &q, &base);
    _OZT_CONFIG_RATE_CONTROL* pBlock = &c.rateControl;
    std::wstring_view name(pName);
    if (isLayer) {
        pBlock = c.GetLayerRateControl(t, q);
        c.layers[{t, q}].changed = true;
        // name now views base, which stays alive until the function returns.
        name = base;
    }
    const RateControlField* pField = FindRateControlField(name);
    // An unknown base name writes nothing, but ApplyToConfig still sets rateControlChanged.
    if (pField == nullptr) return;
    switch (pField->kind) {
        case kMethod:
            // The property value is translated through kRateControlMap before it is stored.
            pBlock->*(pField->field) = MapToDriverValue(kRateControlMap, value, RowCount(kRateControlMap));
            break;
        case kFlag:
            pBlock->*(pField->field) = value != 0 ? 1 : 0;
            break;
        case kPlain:
        case kSigned:
            pBlock->*(pField->field) = value;
            break;
    }
    // Only entries with a nonzero bit touch the given mask.
    if (pField->givenBit != 0) pBlock->given |= pField->givenBit;

    // The sequence timing (records, VUI, extra data and output stamps) follows the frame rate of
    // the plain stream or of the base layer; the other layers' rates stay in their blocks.
    const bool sequenceRate = (c.mode == static_cast<int32_t>(OZT_MODE_AVC) && !isLayer) ||
                              (c.mode == static_cast<int32_t>(OZT_MODE_SVC) && isLayer && t == 0 && q == 0);
    // Only the sequence rate is copied outside the block: the plain rate in AVC mode, or the
    // TL0.QL0 layer in SVC mode.
    if (name == L"FrameRate") {
        if (sequenceRate) {
            c.frameRateNum = value;
            c.createAvc.frameRateNum = c.reinitAvc.frameRateNum = value;
            c.createSvc.frameRateNum = c.reinitSvc.frameRateNum = value;
            c.reinitPending = true;
            // H.264 VUI timing uses time_scale / (2 * num_units_in_tick). A rate of 30 gives
            // time_scale 60, and with a denominator of 1 that is 30 frames per second. The
            // doubling is done in uint32 before the cast.
            c.vui.time_scale = static_cast<int32_t>(2u * static_cast<uint32_t>(value));
            c.vuiChanged = true;
        }
    } else if (name == L"FrameRateDen") {
        if (sequenceRate) {
            c.frameRateDen = value;
            c.createAvc.frameRateDen = c.reinitAvc.frameRateDen = value;
            c.createSvc.frameRateDen = c.reinitSvc.frameRateDen = value;
            c.reinitPending = true;
            c.vui.num_units_in_tick = value;
            c.vuiChanged = true;
        }
        // Range bounds are refreshed for any layer, not just the sequence rate, but only when the
        // denominator changes.
        if (!batch) UpdateFrameRateRange(isLayer, t, q);
    }
}

// Limits the FrameRate numerator to between den and 120*den. A denominator of 1001 allows 1001 to
// 120120. The limits are set on the plain name or on the matching layer name.
void EncoderRQNPropertySet::UpdateFrameRateRange(bool isLayer, uint32_t temporal, uint32_t quality) {
    wchar_t layerName[128];
    // layerName is filled only for layers; for the plain stream it is never read.
    if (isLayer) FormatLayerName(layerName, temporal, quality, L"FrameRate", false);
    // The denominator last written for the same name: the layer's block, else the plain block.
    const EncodeConfig::LayerMap::const_iterator layer = m_pConfig->layers.find({temporal, quality});
    // A layer with no entry in the map gets no bounds.
    if (isLayer && layer == m_pConfig->layers.end()) return;
    // The denominator is widened to int64, so 120*den cannot overflow for any int32 value.
    const int64_t den = isLayer ? layer->second.block.frameRateDen : m_pConfig->rateControl.frameRateDen;
    SetBound(isLayer ? layerName : L"FrameRate", false, den);
    SetBound(isLayer ? layerName : L"FrameRate", true, 120 * den);
}

// Refreshes the plain bounds first, then every layer held in the map.
void EncoderRQNPropertySet::UpdateFrameRateRanges() {
    UpdateFrameRateRange(false, 0, 0);
    for (const EncodeConfig::LayerMap::value_type& layer : m_pConfig->layers) {
        UpdateFrameRateRange(true, layer.first.first, layer.first.second);
    }
}

// Writes picture-control fields; unknown names change nothing.
void EncoderRQNPropertySet::ApplyPictureControlProperty(const wchar_t* pName, int32_t value, bool batch) {
    _OZT_CONFIG_PICTURE_CONTROL& pc = m_pConfig->pictureControl;
    const std::wstring_view name(pName);
    if (name == L"HeaderInsertionSpacing") {
        pc.headerSpacing = value;
    } else if (name == L"IDRPeriod") {
        pc.idrPeriod = value;
    } else if (name == L"DeBlockingFilter") {
        // The property enables deblocking and the driver field disables it, so the sense is
        // inverted: 0 becomes 1.
        pc.deblockingDisabled = value == 0 ? 1 : 0;
    } else if (name == L"IntraRefreshMBsNumberPerSlot") {
        pc.intraRefreshMbs = value;
        // A nonzero count sets the mode to 6 and the given bit. Zero clears both.
        pc.intraRefreshMode = value != 0 ? 6 : 0;
        SetBit(&pc.given, OZT_PICTURE_CONTROL_INTRA_REFRESH_GIVEN, value != 0);
    } else if (name == L"SlicesPerFrame") {
        pc.slicesPerFrame = value;
        // The slice count feeds the picture size limits, so they are recomputed unless batch is
        // set.
        if (!batch) ApplyPictureSizeLimits();
    } else if (name == L"BPicturesPattern") {
        pc.numBPictures = value;
    } else if (name == L"BReferenceEnable") {
        // This is inverted too: disabling B references sets bNotReference, and the given bit stays
        // set afterwards.
        pc.bNotReference = value == 0 ? 1 : 0;
        pc.given |= OZT_PICTURE_CONTROL_B_REFERENCE_GIVEN;
    }
}

// Both fields are reduced to 0 or 1.
void EncoderRQNPropertySet::ApplyMotionEstimationProperty(const wchar_t* pName, int32_t value) {
    const std::wstring_view name(pName);
    if (name == L"HalfPixel") {
        m_pConfig->motionEstimation.halfPixel = value != 0 ? 1 : 0;
    } else if (name == L"QuarterPixel") {
        m_pConfig->motionEstimation.quarterPixel = value != 0 ? 1 : 0;
    }
}

// Writes the SVC layer structure into pictureControlSvc.
void EncoderRQNPropertySet::ApplyLayerStructureProperty(const wchar_t* pName, int32_t value) {
    _OZT_CONFIG_PICTURE_CONTROL_SVC& svc = m_pConfig->pictureControlSvc;
    const std::wstring_view name(pName);
    if (name == L"NumOfTemporalEnhancmentLayers") {
        if (value > 0) {
            // A count is stored as the highest layer index, so 3 enhancement layers give 2. A
            // count of zero or less stores 0 but leaves the given markers as they were.
            svc.highestTemporalLayer = static_cast<uint32_t>(value - 1);
            svc.temporalLayersGiven = 1;
            svc.given |= 0x1;
        } else {
            svc.highestTemporalLayer = 0;
        }
    } else if (name == L"NumOfQualityLayers") {
        svc.numQualityLayers = static_cast<uint32_t>(value);
    } else if (name == L"MGSVectorMode") {
        svc.mgsVectorMode = value != 0 ? 1 : 0;
    } else if (name.size() == 10 && name.substr(0, 9) == L"MGSVector" && name[9] >= L'0' && name[9] <= L'3') {
        // Only the low byte is kept, so 0x1FF stores 0xFF.
        svc.mgsVector[name[9] - L'0'] = static_cast<uint8_t>(value & 0xFF);
    } else if (name == L"MGSKeyPicturePeriod") {
        svc.mgsKeyPicturePeriod = value;
    }
}

// Writes per-frame picture fields; ApplyToConfig raises no change flag for them.
void EncoderRQNPropertySet::ApplyFrameProperty(const wchar_t* pName, int32_t value) {
    _OZT_PICTURE& picture = m_pConfig->picture;
    const std::wstring_view name(pName);
    if (name == L"InsertSPS") {
        picture.insertSps = value;
    } else if (name == L"InsertPPS") {
        picture.insertPps = value;
        // InsertPPS, InsertAUD and the end markers also switch a flag bit; InsertSPS sets only its
        // field.
        SetBit(&picture.flags, OZT_PICTURE_FLAG_INSERT_PPS, value != 0);
    } else if (name == L"PictureStructure") {
        picture.pictureStructure = MapToDriverValue(kPictureStructureMap, value, RowCount(kPictureStructureMap));
    } else if (name == L"ForcePictureType") {
        picture.forcedPictureType = MapToDriverValue(kForcePictureTypeMap, value, RowCount(kForcePictureTypeMap));
    } else if (name == L"InsertAUD") {
        picture.insertAud = value;
        SetBit(&picture.flags, OZT_PICTURE_FLAG_INSERT_AUD, value != 0);
    } else if (name == L"EndOfSequence") {
        picture.endOfSequence = value;
        SetBit(&picture.flags, OZT_PICTURE_FLAG_END_OF_SEQUENCE, value != 0);
    } else if (name == L"EndOfStream") {
        picture.endOfStream = value;
        SetBit(&picture.flags, OZT_PICTURE_FLAG_END_OF_STREAM, value != 0);
    } else if (name == L"MarkCurrentWithLTRIndex" || name == L"ForceLTRReferenceBitfield") {
        if (name == L"MarkCurrentWithLTRIndex") {
            // -1 means "do not mark" and stores index 0. Any other value marks the current picture
            // with that index.
            picture.markLtr = value == -1 ? 0 : 1;
            picture.markLtrIndex = value == -1 ? 0 : value;
        } else {
            picture.ltrBits = static_cast<uint32_t>(value);
            picture.ltrBitsGiven = value != 0 ? 1 : 0;
        }
        // The LTR control bit is recomputed from both states, so clearing one property keeps the
        // bit while the other is still active.
        SetBit(&picture.flags, OZT_PICTURE_FLAG_LTR_CONTROL, picture.ltrBitsGiven == 1 || picture.markLtr == 1);
    }
}

// Accepts either tag order, so "QL2.TL1.MaxQP" gives t=1, q=2 and base "MaxQP". The base is
// everything after the second dot. Outputs are written as parsing goes, so a false result can
// leave pBase or pTemporal already changed.
bool EncoderRQNPropertySet::ParseLayerName(const wchar_t* pName, uint32_t* pTemporal, uint32_t* pQuality,
                                           vxr_wstring* pBase) {
    if (pName == nullptr) return false;
    const std::wstring_view name(pName);
    const size_t firstDot = name.find(L'.');
    if (firstDot == std::wstring_view::npos) return false;
    const size_t secondDot = name.find(L'.', firstDot + 1);
    if (secondDot == std::wstring_view::npos) return false;
    const std::wstring_view first = name.substr(0, firstDot);
    const std::wstring_view second = name.substr(firstDot + 1, secondDot - firstDot - 1);
    // Each segment needs a two-character tag plus at least one digit, which ReadSegment relies on.
    if (first.size() < 3 || second.size() < 3) return false;
    const std::wstring_view base = name.substr(secondDot + 1);
    pBase->assign(base.data(), base.size());

    std::wstring_view firstTag, secondTag;
    uint32_t firstNumber = 0, secondNumber = 0;
    if (!ReadSegment(first, &firstTag, &firstNumber) || !ReadSegment(second, &secondTag, &secondNumber)) return false;
    // Exactly one TL and one QL are needed. "TL1.TL2.X" sets the temporal value from the first
    // segment, then fails on quality.
    if (firstTag == L"TL") {
        *pTemporal = firstNumber;
    } else if (secondTag == L"TL") {
        *pTemporal = secondNumber;
    } else {
        return false;
    }
    if (secondTag == L"QL") {
        *pQuality = secondNumber;
    } else if (firstTag == L"QL") {
        *pQuality = firstNumber;
    } else {
        return false;
    }
    return true;
}

// Converts one field of a layer block into a property value. Unknown or unseeded names (QPI, QPP,
// QPB) leave *pValue unchanged.
void EncoderRQNPropertySet::GetRateControlValue(const wchar_t* pBase, VXRVariant* pValue,
                                                const _OZT_CONFIG_RATE_CONTROL& block) {
    const RateControlField* pField = FindRateControlField(pBase);
    if (pField == nullptr || !pField->seeded) return;
    const int32_t field = block.*(pField->field);
    switch (pField->kind) {
        case kPlain:
            *pValue = VXRVariant(static_cast<long long>(static_cast<uint32_t>(field)));
            break;
        case kMethod:
            *pValue = VXRVariant(static_cast<long long>(
                static_cast<uint32_t>(MapFromDriverValue(kRateControlMap, field, RowCount(kRateControlMap)))));
            break;
        case kFlag:
            *pValue = VXRVariant(field != 0);
            break;
        case kSigned:
            *pValue = VXRVariant(static_cast<long long>(field));
            break;
    }
}

// For every registered layer property whose layer is present in config, the Webcam default is
// replaced by the value in that layer's block.
void EncoderRQNPropertySet::SeedLayerDefaults(const EncodeConfig& config) {
    for (auto& entry : m_properties) {
        uint32_t t = 0;
        uint32_t q = 0;
        vxr_wstring base;
        if (!ParseLayerName(entry.first.c_str(), &t, &q, &base) || !config.HasLayer(t, q)) continue;
        // HasLayer is checked first, and the iterator is then used without its own end check.
        const auto layer = config.layers.find({t, q});
        // Only the Webcam usage is seeded; other usages keep their defaults.
        PropertyUsage& webcam = entry.second.usages[VXR_VIDEO_ENCODER_USAGE_WEBCAM];
        // The old default is copied first, so fields GetRateControlValue skips keep their existing
        // default.
        VXRVariant value(webcam.defaultValue);
        GetRateControlValue(base.c_str(), &value, layer->second.block);
        webcam.defaultValue = value;
    }
}
