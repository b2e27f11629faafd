// The encoder's property sets.
#include "encoderrqnpropertyset.h"

#include "encoderrqnimpl.h"

using namespace vxr;

EncoderRQNPropertySet::EncoderRQNPropertySet(VXREncoderRQNImpl* pEncoder, EncodeConfig* pConfig,
                                             const OztDeviceCaps* pDeviceCaps)
    : m_usage(VXR_VIDEO_ENCODER_USAGE_TRANSCODING),
      m_pEncoder(pEncoder),
      m_pConfig(pConfig),
      m_pDeviceCaps(pDeviceCaps) {}

EncoderRQNPropertySet::~EncoderRQNPropertySet() {}

void EncoderRQNPropertySet::Initialize() {
    CreatePropertyInfos();
    ApplyCaps();
}

void EncoderRQNPropertySet::ApplyPictureSizeLimits() {}

bool EncoderRQNPropertySet::ResolvePropertyName(const wchar_t* /*pName*/, vxr_wstring* /*pResolved*/) const {
    return false;
}

VXR_RESULT EncoderRQNPropertySet::ReadFrameProperties(VXRData* /*pData*/) { return VXR_NOT_IMPLEMENTED; }

void EncoderRQNPropertySet::ResetFrameProperties(VXRData* /*pData*/) {}

void EncoderRQNPropertySet::ApplyUsage(int32_t usage) { m_usage = usage; }

void EncoderRQNAVCPropertySet::CreatePropertyInfos() {}
void EncoderRQNAVCPropertySet::ApplyCaps() {}
void EncoderRQNSVCPropertySet::CreatePropertyInfos() {}
void EncoderRQNSVCPropertySet::ApplyCaps() {}

EncoderRQNFramePropertySet::EncoderRQNFramePropertySet(VXREncoderRQNImpl* pEncoder, EncodeConfig* pConfig,
                                                       const OztDeviceCaps* pDeviceCaps,
                                                       const EncoderRQNPropertySet* pCodecSet)
    : EncoderRQNPropertySet(pEncoder, pConfig, pDeviceCaps), m_pCodecSet(pCodecSet) {}

void EncoderRQNFramePropertySet::CreatePropertyInfos() {}

VXR_RESULT EncoderRQNFramePropertySet::ReadFrameProperties(VXRData* /*pData*/) { return VXR_NOT_IMPLEMENTED; }

void EncoderRQNFramePropertySet::ResetFrameProperties(VXRData* /*pData*/) {}

bool EncoderRQNFramePropertySet::BPicturesSupported() const { return m_pCodecSet->GetCapsSummary().bPicturesSupported; }
