// The encoder's property sets: each builds the descriptions of its properties, keeps the access
// and default of every property for every usage preset, narrows ranges to what the device
// reports and writes accepted values into the driver configuration.
//
// The codec set (plain or scalable H.264) is registered with the component's property storage;
// its description list never changes size after that, and the enumeration lists its
// descriptions point into live as long as the set. The frame set's properties are read from
// each input.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "vxr/data.h"
#include "vxr/propertyinfo.h"
#include "vxr/variant.h"

#include "devicecaps.h"
#include "encodeconfig.h"

class VXREncoderRQNImpl;
struct EncoderPropertyRow;

enum EncoderUsage : int32_t {
    VXR_VIDEO_ENCODER_USAGE_FEATURE_MISSING = -2,
    VXR_VIDEO_ENCODER_USAGE_ALL = -1,
    VXR_VIDEO_ENCODER_USAGE_TRANSCODING = 0,
    VXR_VIDEO_ENCODER_USAGE_ULTRA_LOW_LATENCY = 1,
    VXR_VIDEO_ENCODER_USAGE_LOW_LATENCY = 2,
    VXR_VIDEO_ENCODER_USAGE_WEBCAM = 3,
};

// What ApplyToConfig does with a property's value.
enum EncoderPropertyGroup : int32_t {
    PROPERTY_GROUP_NONE = 0,
    PROPERTY_GROUP_CREATE = 1,
    PROPERTY_GROUP_RATE_CONTROL = 2,
    PROPERTY_GROUP_PICTURE_CONTROL = 3,
    PROPERTY_GROUP_MOTION_ESTIMATION = 4,
    PROPERTY_GROUP_SVC = 5,
    PROPERTY_GROUP_LAYER_RATE_CONTROL = 6,
    PROPERTY_GROUP_FRAME = 7,
};

// A codec set's digest of its mode's caps record; not valid, lists empty, when the device
// does not report the mode.
struct EncoderCapsSummary {
    bool valid = false;
    int32_t maxWidth = 0;
    int32_t minWidth = 0;
    int32_t maxHeight = 0;
    int32_t minHeight = 0;
    int32_t maxBitrate = 0;  // unsigned in the record
    bool bPicturesSupported = false;
    int32_t capsValuePairFirst = 0;
    int32_t capsValuePairSecond = 0;
    int32_t capsValueA = 0;
    int32_t maxTemporalLayers = 0;
    std::vector<int32_t> profiles;
    std::vector<int32_t> levels;
    std::vector<int32_t> rateControlMethods;
};

class EncoderRQNPropertySet {
public:
    // One usage's access and default.
    struct PropertyUsage {
        vxr::VXR_PROPERTY_ACCESS_TYPE access = vxr::VXR_PROPERTY_ACCESS_READ_WRITE;
        vxr::VXRVariant defaultValue;
    };

    struct EncoderProperty {
        int32_t group = PROPERTY_GROUP_NONE;
        int32_t index = 0;              // position in the description list
        vxr::VXRPropertyInfoImpl info;  // the description as created
        std::map<int32_t, PropertyUsage> usages;

        // A later call for the same usage replaces its record.
        EncoderProperty& SetUsage(int32_t usage, int32_t access);
        EncoderProperty& SetUsage(int32_t usage, int32_t access, bool value);
        EncoderProperty& SetUsage(int32_t usage, int32_t access, int64_t value);
        // The usage's own record, else the shared one (-1); null when neither exists.
        const PropertyUsage* GetUsageRecord(int32_t usage) const;
        // The usage takes the feature-missing record (else the shared one).
        void ApplyFeatureMissing(int32_t usage);
    };

    EncoderRQNPropertySet(VXREncoderRQNImpl* pEncoder, EncodeConfig* pConfig, const OztDeviceCaps* pDeviceCaps);
    virtual void CreatePropertyInfos() = 0;
    virtual void ApplyCaps() = 0;
    // Slice and intra-refresh maxima from the configured picture size.
    virtual void ApplyPictureSizeLimits();
    virtual ~EncoderRQNPropertySet();
    // CreatePropertyInfos, then ApplyCaps.
    virtual void Initialize();
    // The storage name of a property of the set; false when the set has no such property.
    virtual bool ResolvePropertyName(const wchar_t* pName, vxr::vxr_wstring* pResolved) const;
    // The frame set's exchange with one input.
    virtual VXR_RESULT ReadFrameProperties(vxr::VXRData* pData);
    virtual void ResetFrameProperties(vxr::VXRData* pData);

    // Makes the usage current: descriptions, configuration and size limits follow it.
    void ApplyUsage(int32_t usage);
    int32_t GetUsage() const { return m_usage; }
    // False when the value conflicts with the current configuration.
    bool CheckPropertyCombination(const wchar_t* pName, const vxr::VXRVariantStruct& value) const;
    bool HasEncoderProperty(const wchar_t* pName) const;
    // The current usage allows writing while initialised.
    bool IsRuntimeWritable(const wchar_t* pName) const;
    // The description of a property of the set; null for another name.
    vxr::VXRPropertyInfoImpl* GetPropertyInfoByName(const wchar_t* pName);
    vxr::VXRPropertyInfoImpl* GetPropertyInfos() { return m_propertyInfos.empty() ? nullptr : &m_propertyInfos[0]; }
    uint32_t GetPropertyInfoCount() const { return static_cast<uint32_t>(m_propertyInfos.size()); }
    const EncoderCapsSummary& GetCapsSummary() const { return m_caps; }
    const std::map<vxr::vxr_wstring, EncoderProperty, std::less<>>& GetProperties() const { return m_properties; }

    // Writes one value into the configuration by the property's group and marks the group
    // changed; outside a batch a size or slice change also renews the size limits.
    void ApplyToConfig(const wchar_t* pName, const vxr::VXRVariantStruct& value, bool batch);
    // The driver's per-layer rate control becomes the Webcam default of the layer copies.
    void SeedLayerDefaults(const EncodeConfig& config);

    // Splits "TL<t>.QL<q>.<base>" (tags in either order) into its layer and base name; the
    // base name is given back once both segments are long enough, layer name or not. A
    // number longer than 15 characters makes no layer name.
    static bool ParseLayerName(const wchar_t* pName, uint32_t* pTemporal, uint32_t* pQuality, vxr::vxr_wstring* pBase);
    // A rate-control field of the block as the property's value; other names leave it as it is.
    static void GetRateControlValue(const wchar_t* pBase, vxr::VXRVariant* pValue,
                                    const _OZT_CONFIG_RATE_CONTROL& block);

protected:
    EncoderProperty& AddBoolProperty(const wchar_t* pName, const wchar_t* pDesc, int32_t group);
    EncoderProperty& AddEnumProperty(const wchar_t* pName, const wchar_t* pDesc,
                                     const vxr::VXREnumDescriptionEntry* pEnum, int32_t group);
    EncoderProperty& AddInt64Property(const wchar_t* pName, const wchar_t* pDesc, int64_t minimum, int64_t maximum,
                                      int32_t group);
    EncoderProperty& AddInterfaceProperty(const wchar_t* pName, const wchar_t* pDesc, int32_t group);
    EncoderProperty& AddProperty(const vxr::VXRPropertyInfoImpl& info, int32_t group);

    // The scalar fields and translated lists of a caps record.
    struct CapsFields {
        int32_t maxWidth = 0, minWidth = 0, maxHeight = 0, minHeight = 0, maxBitrate = 0;
        int32_t bPictures = 0, pairFirst = 0, pairSecond = 0, capsValueA = 0, maxTemporalLayers = 0;
        std::vector<int32_t> profiles, levels, rateControlMethods;
    };
    template <class Record>
    static CapsFields FieldsOf(const Record& record, int32_t maxTemporalLayers);
    // Fills m_caps and the three enumeration lists; false (nothing filled) when the device does
    // not report the set's mode.
    bool ReadCaps(bool valid, const CapsFields& fields);
    // Adds table rows with their usage records.
    void AddRows(const EncoderPropertyRow* pRows, size_t count);
    // The rows both codec sets share.
    void CreateCommonRows();
    // The value half of a description's bound; nothing for a name the set lacks.
    void SetBound(const wchar_t* pName, bool maximum, int64_t value);
    // The usage of each named property the set has takes its feature-missing record.
    void ApplyFeatureMissing(const wchar_t* const* pNames, size_t count, int32_t usage);
    // Size and bit-rate limits of the caps record.
    void ApplyCommonCaps();

    // The writers of the groups.
    void ApplyCreateProperty(const wchar_t* pName, int32_t value, bool batch);
    void ApplyRateControlProperty(const wchar_t* pName, int32_t value, bool batch);
    void ApplyPictureControlProperty(const wchar_t* pName, int32_t value, bool batch);
    void ApplyMotionEstimationProperty(const wchar_t* pName, int32_t value);
    void ApplyLayerStructureProperty(const wchar_t* pName, int32_t value);
    void ApplyFrameProperty(const wchar_t* pName, int32_t value);
    // "FrameRate" (or the layer's copy) ranges from the denominator to 120 times it.
    void UpdateFrameRateRange(bool isLayer, uint32_t temporal, uint32_t quality);
    // Every "FrameRate" range (plain and layer copies) from the denominators now configured.
    void UpdateFrameRateRanges();

    // The B-picture support the forced-picture-type rule looks at.
    virtual bool BPicturesSupported() const { return m_caps.bPicturesSupported; }

    int32_t m_usage;
    VXREncoderRQNImpl* m_pEncoder;
    EncodeConfig* m_pConfig;
    const OztDeviceCaps* m_pDeviceCaps;
    std::vector<vxr::vxr_wstring> m_layerNames;
    std::vector<vxr::VXRPropertyInfoImpl> m_propertyInfos;
    std::map<vxr::vxr_wstring, EncoderProperty, std::less<>> m_properties;
    EncoderCapsSummary m_caps;
    std::vector<vxr::VXREnumDescriptionEntry> m_enumDescr_Profiles;
    std::vector<vxr::VXREnumDescriptionEntry> m_enumDescr_RateControlMethods;
    std::vector<vxr::VXREnumDescriptionEntry> m_enumDescr_ProfileLevels;

private:
    EncoderRQNPropertySet(const EncoderRQNPropertySet&) = delete;
    EncoderRQNPropertySet& operator=(const EncoderRQNPropertySet&) = delete;
};

class EncoderRQNAVCPropertySet : public EncoderRQNPropertySet {
public:
    using EncoderRQNPropertySet::EncoderRQNPropertySet;
    void CreatePropertyInfos() override;
    void ApplyCaps() override;
};

class EncoderRQNSVCPropertySet : public EncoderRQNPropertySet {
public:
    using EncoderRQNPropertySet::EncoderRQNPropertySet;
    void CreatePropertyInfos() override;
    void ApplyCaps() override;
};

class EncoderRQNFramePropertySet : public EncoderRQNPropertySet {
public:
    // The B-picture support of the codec set decides the forced-B-picture rule.
    EncoderRQNFramePropertySet(VXREncoderRQNImpl* pEncoder, EncodeConfig* pConfig, const OztDeviceCaps* pDeviceCaps,
                               const EncoderRQNPropertySet* pCodecSet);
    void CreatePropertyInfos() override;
    void ApplyCaps() override {}
    void ApplyPictureSizeLimits() override {}
    // Every frame property of the input (added with the usage default where missing) is
    // checked and written into the configuration. The input's read failure or
    // VXR_INVALID_ARG for a refused combination; what was applied before stays.
    VXR_RESULT ReadFrameProperties(vxr::VXRData* pData) override;
    // The usage defaults back into the configuration and onto the input.
    void ResetFrameProperties(vxr::VXRData* pData) override;

protected:
    bool BPicturesSupported() const override;

private:
    const EncoderRQNPropertySet* m_pCodecSet;
};
