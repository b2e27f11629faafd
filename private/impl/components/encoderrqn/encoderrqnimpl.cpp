// The encoder component: creation, preparation, the interface query, termination and the
// driver service and encoder it opens and closes.
#include "encoderrqnimpl.h"

#include <new>

#include "encoderrqnpropertyset.h"
#include "configexchange.h"
#include "encoderrqnscope.h"
#include "vxr/check.h"

using namespace vxr;

namespace {

template <class View>
VXR_RESULT Answer(View* pView, void** ppInterface) {
    *ppInterface = static_cast<void*>(pView);
    pView->Acquire();
    return VXR_OK;
}

}  // namespace

VXREncoderRQNImpl::VXREncoderRQNImpl(VXRContext* pContext, int32_t codecId)
    : m_pContext(pContext),
      m_codecId(codecId),
      m_isInitialized(false),
      m_hOztService(nullptr),
      m_hOztEncoder(nullptr),
      m_engineType(1),
      m_bInterlaced(false),
      m_bInterlacedApplied(false),
      m_bWaitingForOutputs(false),
      m_pPropertySet(nullptr),
      m_pFramePropertySet(nullptr),
      m_config(codecId == kEncoderCodecSVC ? OZT_MODE_SVC : OZT_MODE_AVC),
      m_bEof(false),
      m_submittedCount(0),
      m_outputCount(0),
      m_inputFormat(VXR_SURFACE_UNKNOWN),
      m_inputWidth(0),
      m_inputHeight(0),
      m_pConvertedFrom(nullptr) {
    if (codecId == kEncoderCodecSVC) {
        m_pPropertySet = new EncoderRQNSVCPropertySet(this, &m_config, &m_deviceCaps);
    } else {
        m_pPropertySet = new EncoderRQNAVCPropertySet(this, &m_config, &m_deviceCaps);
    }
    m_pFramePropertySet = new EncoderRQNFramePropertySet(this, &m_config, &m_deviceCaps, m_pPropertySet);
}

VXREncoderRQNImpl::~VXREncoderRQNImpl() {
    Terminate();
    delete m_pPropertySet;
    delete m_pFramePropertySet;
    m_pOutputDataCallback.Reset();
    m_pExtraData.Reset();
    m_pConvertedSurface.Reset();
    m_pConverter.Reset();
}

VXR_RESULT VXREncoderRQNImpl::Prepare() { return VXR_OK; }

VXR_RESULT VXREncoderRQNImpl::QueryInterface(const VXRGuid& interfaceID, void** ppInterface) {
    if (ppInterface == nullptr) return VXR_INVALID_POINTER;
    if (interfaceID == VXRInterface::IID()) return Answer(static_cast<VXRComponent*>(this), ppInterface);
    if (interfaceID == VXRComponent::IID()) return Answer(static_cast<VXRComponent*>(this), ppInterface);
    if (interfaceID == VXREncoderCaps::IID() || interfaceID == VXRH264EncoderCaps::IID()) {
        return Answer(static_cast<VXRH264EncoderCaps*>(this), ppInterface);
    }
    if (interfaceID == VXREncoderCapsPrivate::IID()) {
        return Answer(static_cast<VXREncoderCapsPrivate*>(this), ppInterface);
    }
    if (interfaceID == VXRPropertyStorageEx::IID()) {
        return Answer(static_cast<VXRPropertyStorageEx*>(this), ppInterface);
    }
    return VXR_NO_INTERFACE;
}

VXR_RESULT VXREncoderRQNImpl::Terminate() {
    SetPerformanceCounter(nullptr);
    if (m_pConverter) ReleaseConverter();
    if (m_hOztEncoder != nullptr) DestroyEncoder();
    if (m_hOztService != nullptr) ReleaseOztService();
    m_BufferQueue.clear();
    m_submittedCount = 0;
    m_outputCount = 0;
    m_pExtraData.Reset();
    SetPrivateProperty(L"ExtraData", VXRVariant(static_cast<VXRInterface*>(nullptr)));
    m_bEof = false;
    m_isInitialized = false;
    return VXR_OK;
}

VXRContext* VXREncoderRQNImpl::GetContext() { return m_pContext; }

VXR_RESULT VXREncoderRQNImpl::SetOutputDataCallback(VXROutputDataCallback* callback) {
    m_pOutputDataCallback = callback;
    return VXR_OK;
}

// ---- property access ----

VXR_RESULT VXREncoderRQNImpl::SetProperty(const wchar_t* pName, VXRVariantStruct value) {
    return VXRComponentBase::SetProperty(pName, value);
}

VXR_RESULT VXREncoderRQNImpl::GetProperty(const wchar_t* pName, VXRVariantStruct* pValue) const {
    return VXRComponentBase::GetProperty(pName, pValue);
}

VXR_RESULT VXREncoderRQNImpl::ValidateProperty(const wchar_t* pName, VXRVariantStruct value,
                                               VXRVariantStruct* pOutValidated) const {
    return VXRComponentBase::ValidateProperty(pName, value, pOutValidated);
}

void VXREncoderRQNImpl::OnPropertyChanged(const wchar_t* pName) { VXRComponentBase::OnPropertyChanged(pName); }

void VXREncoderRQNImpl::ApplyUsage(int32_t usage) {
    m_pPropertySet->ApplyUsage(usage);
    m_pFramePropertySet->ApplyUsage(usage);
}

// ---- caps ----

int32_t VXREncoderRQNImpl::GetSupportState() { return -1; }
VXR_RESULT VXREncoderRQNImpl::GetInputCaps(VXRIOCaps** /*ppCaps*/) { return VXR_NOT_IMPLEMENTED; }
VXR_RESULT VXREncoderRQNImpl::GetOutputCaps(VXRIOCaps** /*ppCaps*/) { return VXR_NOT_IMPLEMENTED; }
int32_t VXREncoderRQNImpl::GetMaxBitrate() { return 0; }
int32_t VXREncoderRQNImpl::GetNumOfProfiles() { return 0; }
int32_t VXREncoderRQNImpl::GetProfileAt(int32_t /*index*/) { return 0; }
int32_t VXREncoderRQNImpl::GetNumOfLevels() { return 0; }
int32_t VXREncoderRQNImpl::GetLevelAt(int32_t /*index*/) { return 0; }
int32_t VXREncoderRQNImpl::GetNumOfRateControlMethods() { return 0; }
int32_t VXREncoderRQNImpl::GetRateControlMethodAt(int32_t /*index*/) { return 0; }
int32_t VXREncoderRQNImpl::GetCapsValueA() { return 0; }
bool VXREncoderRQNImpl::IsBPictureSupported() { return false; }
void VXREncoderRQNImpl::GetCapsValuePair(int32_t* /*pFirst*/, int32_t* /*pSecond*/) {}
bool VXREncoderRQNImpl::IsCapsFlagSet() { return false; }
int32_t VXREncoderRQNImpl::GetMaxTemporalLayers() { return 0; }
VXR_RESULT VXREncoderRQNImpl::InitCaps(VXRInterfacePtr_T<VXRContext> /*pContext*/) { return VXR_OK; }

// ---- driver service and encoder ----

int32_t VXREncoderRQNImpl::ChooseEngine() { return 1; }
VXR_RESULT VXREncoderRQNImpl::InitOztService() { return VXR_NOT_IMPLEMENTED; }
VXR_RESULT VXREncoderRQNImpl::CheckOztInterfaceVersion() { return VXR_NOT_IMPLEMENTED; }
VXR_RESULT VXREncoderRQNImpl::CreateEncoder() { return VXR_NOT_IMPLEMENTED; }
VXR_RESULT VXREncoderRQNImpl::DestroyEncoder() { return VXR_OK; }
VXR_RESULT VXREncoderRQNImpl::ReleaseOztService() { return VXR_OK; }
VXR_RESULT VXREncoderRQNImpl::PushPropertiesToConfig() { return VXR_NOT_IMPLEMENTED; }
