// Audio buffers and the names of sample formats.
#include "audiobufferimpl.h"

#include "bufferimpl.h"

#include "vxr/check.h"
#include "vxr/context.h"

using namespace vxr;

namespace {

// Scope name given to every check and catch macro in this file, so their messages and caught
// out-of-memory errors carry it.
constexpr wchar_t kScope[] = L"VXRAudioBufferImpl";

}  // namespace

namespace vxr {

// Value-to-name table for sample formats; the row with a null name ends it, so lookups stop at
// that row rather than at a fixed count.
const VXREnumDescriptionEntry VXR_SAMPLE_FORMAT_ENUM_DESCRIPTION[] = {
    {VXRAF_UNKNOWN, L"UNKNOWN"}, {VXRAF_U8, L"U8"},   {VXRAF_S16, L"S16"}, {VXRAF_S32, L"S32"},
    {VXRAF_FLT, L"FLT"},         {VXRAF_DBL, L"DBL"}, {-1, nullptr},
};

const wchar_t* vxr_get_sample_format_name(VXR_AUDIO_FORMAT format) {
    // Linear search up to the ending row: VXRAF_S16 yields L"S16", and a value with no row falls
    // through to L"UNKNOWN", the same text the VXRAF_UNKNOWN row gives.
    for (const VXREnumDescriptionEntry* entry = VXR_SAMPLE_FORMAT_ENUM_DESCRIPTION; entry->name != nullptr; ++entry) {
        if (entry->value == format) {
            return entry->name;
        }
    }
    return L"UNKNOWN";
}

}  // namespace vxr

// Bytes of one sample of one channel. Formats without a case, VXRAF_UNKNOWN among them, give 0,
// and the catch macro also returns 0.
int32_t VXRAudioBufferImpl::GetSampleSize(VXR_AUDIO_FORMAT format) try {
    switch (format) {
        case VXRAF_U8:
            return 1;
        case VXRAF_S16:
            return 2;
        case VXRAF_S32:
        case VXRAF_FLT:
            return 4;
        case VXRAF_DBL:
            return 8;
        default:
            return 0;
    }
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, 0)

VXRAudioBufferImpl::VXRAudioBufferImpl(VXRContextEx* pContext)
    : VXRDataImpl(pContext),
      m_pDevice(nullptr),
      m_pMemory(nullptr),
      m_sampleCount(0),
      m_sampleRate(0),
      m_channelCount(0),
      m_format(VXRAF_UNKNOWN),
      m_channelMask(0) {}

VXRAudioBufferImpl::~VXRAudioBufferImpl() {
    // Memory is released only when Alloc or Convert has set both pointers. The flag is always
    // false here because these buffers only get memory from Alloc.
    if (m_pMemory != nullptr && m_pDevice != nullptr) {
        m_pDevice->ReleaseBuffer(m_pMemory, false);
    }
}

VXR_RESULT VXRAudioBufferImpl::QueryInterface(const VXRGuid& interfaceID, void** ppInterface) try {
    if (ppInterface == nullptr) {
        return VXR_INVALID_POINTER;
    }
    // The audio-buffer interface is tried first; any other identifier is answered by the data base
    // class, whose result is returned unchanged.
    if (VXRInterfaceImpl<VXRAudioBuffer>::QueryInterface(interfaceID, ppInterface) == VXR_OK) {
        return VXR_OK;
    }
    return VXRDataImpl::QueryInterface(interfaceID, ppInterface);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_MEMORY_TYPE VXRAudioBufferImpl::GetMemoryType() {
    // Follows the device, so it is VXR_MEMORY_UNKNOWN before Alloc and changes when Convert moves
    // the memory.
    return m_pDevice != nullptr ? m_pDevice->GetType() : VXR_MEMORY_UNKNOWN;
}

VXR_DATA_TYPE VXRAudioBufferImpl::GetDataType() { return VXR_DATA_BUFFER; }

int32_t VXRAudioBufferImpl::GetSampleCount() { return m_sampleCount; }

int32_t VXRAudioBufferImpl::GetSampleRate() { return m_sampleRate; }

int32_t VXRAudioBufferImpl::GetChannelCount() { return m_channelCount; }

VXR_AUDIO_FORMAT VXRAudioBufferImpl::GetSampleFormat() { return m_format; }

int32_t VXRAudioBufferImpl::GetSampleSize() { return GetSampleSize(m_format); }

uint32_t VXRAudioBufferImpl::GetChannelMask() { return m_channelMask; }

void* VXRAudioBufferImpl::GetNative() { return m_pMemory; }

// Bytes of the whole buffer: 48000 samples of VXRAF_S16 on 2 channels give 48000 × 2 × 2 = 192000.
int32_t VXRAudioBufferImpl::GetSize() {
    // Alloc refuses parameters whose product does not fit.
    return static_cast<int32_t>(static_cast<int64_t>(GetSampleCount()) * GetSampleSize() * GetChannelCount());
}

// Checks run in the order device, no memory yet, format range, then positive counts, so a second
// Alloc fails with VXR_ALREADY_INITIALIZED even when its arguments are also bad.
VXR_RESULT VXRAudioBufferImpl::Alloc(VXR_MEMORY_TYPE type, VXR_AUDIO_FORMAT format, int32_t sampleCount,
                                     int32_t sampleRate, int32_t channelCount) try {
    VXRDevice* pDevice = nullptr;
    VXR_CHECK_RETURN_MSG((pDevice = GetDeviceOfType(type)) != nullptr, kScope, NoDeviceResult(type),
                         L"(pDevice = GetContext()->GetDevice(type)) != NULL");
    VXR_CHECK_RETURN_MSG(m_pMemory == nullptr, kScope, VXR_ALREADY_INITIALIZED, L"m_pMemory == NULL");
    VXR_CHECK_RETURN_MSG(format >= VXRAF_FIRST && format <= VXRAF_LAST, kScope, VXR_INVALID_ARG,
                         L"format >= VXRAF_FIRST && format <= VXRAF_LAST");
    VXR_CHECK_RETURN_MSG(sampleCount > 0, kScope, VXR_INVALID_ARG, L"sampleCount > 0");
    VXR_CHECK_RETURN_MSG(sampleRate > 0, kScope, VXR_INVALID_ARG, L"sampleRate > 0");
    VXR_CHECK_RETURN_MSG(channelCount > 0, kScope, VXR_INVALID_ARG, L"channelCount > 0");
    // The size is reported as a 32-bit count of bytes: a product beyond it is refused.
    const int64_t size = static_cast<int64_t>(sampleCount) * GetSampleSize(format) * channelCount;
    // For example, 300000000 samples of 4 bytes on 2 channels make 2400000000, above INT32_MAX,
    // and are refused before anything is allocated.
    VXR_CHECK_RETURN_MSG(size <= INT32_MAX, kScope, VXR_INVALID_ARG,
                         L"Alloc() - %d samples of %d bytes on %d channels are too large", sampleCount,
                         GetSampleSize(format), channelCount);
    void* pMemory = nullptr;
    VXR_CHECK_RESULT_MSG(pDevice->AllocBuffer(static_cast<size_t>(size), &pMemory), kScope,
                         L"pDevice->AllocBuffer(size, &pMemory)");
    // State is written only after AllocBuffer succeeded, so a failed Alloc leaves the buffer empty
    // and Alloc may be called again. The channel mask is not set here.
    m_sampleCount = sampleCount;
    m_sampleRate = sampleRate;
    m_channelCount = channelCount;
    m_format = format;
    m_pDevice = pDevice;
    m_pMemory = pMemory;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRAudioBufferImpl::Duplicate(VXR_MEMORY_TYPE type, VXRData** ppData) try {
    VXRAudioBufferImpl* pAudioBuffer = nullptr;
    // A null ppData is passed on as null so the typed overload reports it; *ppData is written only
    // after that overload succeeded.
    VXR_CHECK_RESULT_MSG(Duplicate(type, ppData != nullptr ? &pAudioBuffer : nullptr), kScope,
                         L"Duplicate(type, &pAudioBuffer)");
    *ppData = static_cast<VXRData*>(pAudioBuffer);
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRAudioBufferImpl::Duplicate(VXR_MEMORY_TYPE type, VXRAudioBufferImpl** ppAudioBuffer) try {
    // Allocates the copy with this buffer's format, sample count, rate and channel count on memory
    // of the target type; VXRDuplicateDataMemory runs it as its allocation step.
    const auto allocate = [this, type](VXRAudioBufferImpl* pAudioBuffer) -> VXR_RESULT {
        VXR_CHECK_RESULT_MSG(
            pAudioBuffer->Alloc(type, GetSampleFormat(), GetSampleCount(), GetSampleRate(), GetChannelCount()), kScope,
            L"pAudioBuffer->Alloc(type, GetSampleFormat(), GetSampleCount(), GetSampleRate(), GetChannelCount())");
        return VXR_OK;
    };
    return VXRDuplicateDataMemory(this, type, ppAudioBuffer, allocate, kScope);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRAudioBufferImpl::Convert(VXR_MEMORY_TYPE type) try {
    VXR_CHECK_RETURN_MSG(GetDeviceOfType(type) != nullptr, kScope, NoDeviceResult(type),
                         L"GetContext()->GetDevice(type) != NULL");
    VXR_CHECK_RETURN_MSG(m_pMemory != nullptr, kScope, VXR_NOT_INITIALIZED, L"m_pMemory != NULL");
    // Converting to the current type does nothing, but only after the device and memory checks
    // above.
    if (type == GetMemoryType()) {
        return VXR_OK;
    }
    VXRInterfacePtr_T<VXRAudioBufferImpl> pTmpAudioBuffer;
    // The new memory comes from a duplicate made first; if that fails, this buffer keeps its old
    // memory untouched.
    VXR_CHECK_RESULT_MSG(Duplicate(type, &pTmpAudioBuffer), kScope, L"Duplicate(type, &pTmpAudioBuffer)");

    m_pDevice->ReleaseBuffer(m_pMemory, false);
    // The temporary's pointers are cleared once its memory is taken, so its destructor releases
    // nothing when pTmpAudioBuffer goes out of scope.
    m_pMemory = pTmpAudioBuffer->m_pMemory;
    pTmpAudioBuffer->m_pMemory = nullptr;
    pTmpAudioBuffer->m_pDevice = nullptr;
    m_pDevice = GetDeviceOfType(type);
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
