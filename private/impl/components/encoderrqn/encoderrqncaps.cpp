/*
 * Builds the encoder's input and output capability objects and answers the component's capability
 * queries. The caps constructor takes the size ranges from the component's "Width" and "Height"
 * property descriptions, offers NV12 as the only format, and lists memory types according to the
 * devices the context holds. The remaining getters read the property set's capability summary, and
 * index lookups into its lists go through ListAt's range check.
 */
#include "encoderrqncaps.h"

#include "encoderrqnimpl.h"
#include "encoderrqnpropertyset.h"
#include "encoderrqnscope.h"
#include "vxr/check.h"

using namespace vxr;

namespace {

const VXR_SURFACE_FORMAT kFormats[] = {VXR_SURFACE_NV12};
const VXR_MEMORY_TYPE kDX11Memory[] = {VXR_MEMORY_DX11};
const VXR_MEMORY_TYPE kDX9Memory[] = {VXR_MEMORY_DX9};
const VXR_MEMORY_TYPE kOtherMemory[] = {VXR_MEMORY_OPENCL, VXR_MEMORY_OPENGL, VXR_MEMORY_HOST};

// The array's element count as a compile-time int32.
template <class T, int N>
constexpr int32_t Count(const T (&)[N]) {
    return N;
}

// The low 32 bits of an int64 bound; 0 for any other variant.
int32_t Bound(const VXRVariantStruct& value) {
    // Only the low 32 bits are kept: 4096 stays 4096, while 4294967301 (2^32 + 5) becomes 5.
    return value.type == VXR_VARIANT_INT64 ? static_cast<int32_t>(static_cast<uint32_t>(value.int64Value)) : 0;
}

}  // namespace

EncoderIOCapsBase::EncoderIOCapsBase(VXRComponent* pComponent) : m_pComponent(pComponent) {
    const VXRPropertyInfo* pWidth = nullptr;
    const VXRPropertyInfo* pHeight = nullptr;
    // The ranges are set only when both descriptions exist.
    if (pComponent->GetPropertyInfo(L"Width", &pWidth) == VXR_OK &&
        pComponent->GetPropertyInfo(L"Height", &pHeight) == VXR_OK) {
        SetResolution(Bound(pWidth->minValue), Bound(pWidth->maxValue), Bound(pHeight->minValue),
                      Bound(pHeight->maxValue));
    }
    SetVertAlign(32);
    PopulateSurfaceFormats(Count(kFormats), kFormats, true);
    VXRContext* pContext = pComponent->GetContext();
    // DX11 and DX9 memory are each listed with the flag true, and only when the context holds that
    // device, so both can appear. The other types are always listed with the flag false.
    if (pContext != nullptr && pContext->GetDX11(VXR_DX11_0) != nullptr) {
        PopulateMemoryTypes(Count(kDX11Memory), kDX11Memory, true);
    }
    if (pContext != nullptr && pContext->GetDX9(VXR_DX9) != nullptr) {
        PopulateMemoryTypes(Count(kDX9Memory), kDX9Memory, true);
    }
    PopulateMemoryTypes(Count(kOtherMemory), kOtherMemory, false);
}

EncoderIOCapsBase::~EncoderIOCapsBase() {}

// ---- the component's caps faces: answers from the codec set's caps summary ----

namespace {

// The list entry at the index; 0 with an Error trace outside the list.
int32_t ListAt(const std::vector<int32_t>& list, int32_t index, const wchar_t* pOperation) {
    // A negative index or one at or past the end gives 0. With three profiles, index 3 returns 0
    // and the trace names the range 0..2; an empty list reports 0..-1.
    VXR_CHECK_RETURN_MSG(index >= 0 && static_cast<size_t>(index) < list.size(), kEncoderRQNScope, 0,
                         L"%ls - index %d out of range 0..%d", pOperation, index,
                         static_cast<int32_t>(list.size()) - 1);
    return list[static_cast<size_t>(index)];
}

template <class Caps>
VXR_RESULT NewIOCaps(VXRComponent* pComponent, VXRIOCaps** ppCaps, const wchar_t* pOperation) {
    VXR_CHECK_RETURN_MSG(ppCaps != NULL, kEncoderRQNScope, VXR_INVALID_ARG, L"%ls - invalid param", pOperation);
    // The object is built with nothrow new and handed to the caller. Acquire then adds the
    // caller's reference. The caps object also keeps the component alive through m_pComponent.
    Caps* pCaps = new (std::nothrow) Caps(pComponent);
    VXR_CHECK_RETURN_MSG(pCaps != NULL, kEncoderRQNScope, VXR_OUT_OF_MEMORY, L"%ls - out of memory", pOperation);
    *ppCaps = pCaps;
    pCaps->Acquire();
    return VXR_OK;
}

}  // namespace

// The support state is 0 when the summary is valid and -1 otherwise.
int32_t VXREncoderRQNImpl::GetSupportState() { return m_pPropertySet->GetCapsSummary().valid ? 0 : -1; }

// The function-try block lets VXR_CATCH_OUT_OF_MEMORY turn an exception from building the caps
// into a result.
VXR_RESULT VXREncoderRQNImpl::GetInputCaps(VXRIOCaps** ppCaps) try {
    return NewIOCaps<EncoderInputCapsImpl>(this, ppCaps, L"GetInputCaps()");
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

VXR_RESULT VXREncoderRQNImpl::GetOutputCaps(VXRIOCaps** ppCaps) try {
    return NewIOCaps<EncoderOutputCapsImpl>(this, ppCaps, L"GetOutputCaps()");
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

int32_t VXREncoderRQNImpl::GetMaxBitrate() { return m_pPropertySet->GetCapsSummary().maxBitrate; }

int32_t VXREncoderRQNImpl::GetNumOfProfiles() {
    return static_cast<int32_t>(m_pPropertySet->GetCapsSummary().profiles.size());
}

int32_t VXREncoderRQNImpl::GetProfileAt(int32_t index) {
    return ListAt(m_pPropertySet->GetCapsSummary().profiles, index, L"GetProfileAt()");
}

int32_t VXREncoderRQNImpl::GetNumOfLevels() {
    return static_cast<int32_t>(m_pPropertySet->GetCapsSummary().levels.size());
}

int32_t VXREncoderRQNImpl::GetLevelAt(int32_t index) {
    return ListAt(m_pPropertySet->GetCapsSummary().levels, index, L"GetLevelAt()");
}

int32_t VXREncoderRQNImpl::GetNumOfRateControlMethods() {
    return static_cast<int32_t>(m_pPropertySet->GetCapsSummary().rateControlMethods.size());
}

int32_t VXREncoderRQNImpl::GetRateControlMethodAt(int32_t index) {
    return ListAt(m_pPropertySet->GetCapsSummary().rateControlMethods, index, L"GetRateControlMethodAt()");
}

int32_t VXREncoderRQNImpl::GetCapsValueA() { return m_pPropertySet->GetCapsSummary().capsValueA; }

bool VXREncoderRQNImpl::IsBPictureSupported() { return m_pPropertySet->GetCapsSummary().bPicturesSupported; }

// Each output is written only when its pointer is non-null.
void VXREncoderRQNImpl::GetCapsValuePair(int32_t* pFirst, int32_t* pSecond) {
    if (pFirst != nullptr) *pFirst = m_pPropertySet->GetCapsSummary().capsValuePairFirst;
    if (pSecond != nullptr) *pSecond = m_pPropertySet->GetCapsSummary().capsValuePairSecond;
}

// This always returns false and does not consult the summary.
bool VXREncoderRQNImpl::IsCapsFlagSet() { return false; }

int32_t VXREncoderRQNImpl::GetMaxTemporalLayers() { return m_pPropertySet->GetCapsSummary().maxTemporalLayers; }

// The context is ignored and the call always succeeds.
VXR_RESULT VXREncoderRQNImpl::InitCaps(VXRInterfacePtr_T<VXRContext> /*pContext*/) { return VXR_OK; }
