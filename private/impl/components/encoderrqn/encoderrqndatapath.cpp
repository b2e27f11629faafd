// The encoder's per-picture work on both sides of the driver: the converter for non-NV12
// input, the size check, the hand-over of a surface to the driver, the queue that remembers
// what each output needs of its input, and the output buffer with its time stamps and
// properties.
#include <d3d11.h>

#include <cstring>
#include <memory>
#include <new>

#include "configexchange.h"
#include "encoderrqnimpl.h"
#include "encoderrqnscope.h"
#include "oztclient.h"
#include "vxr/check.h"
#include "vxr/factory.h"
#include "vxr/trace.h"

namespace vxr {
// Private-data key of the slice index of a texture that is one slice of a texture array.
VXR_CORE_API const GUID& VXRTextureArrayIndexGUID();
}  // namespace vxr

using namespace vxr;

namespace {

// A free-standing storage that carries one input's properties to its output.
class VXRFake : public virtual VXRInterface {};

class MyPropertyStorage : public VXRInterfaceImpl<VXRFake>, public VXRPropertyStorageImpl {
public:
    // The VXRFake base is asked first and the property storage second, so one object answers for
    // both interfaces.
    VXR_RESULT QueryInterface(const VXRGuid& interfaceID, void** ppInterface) override {
        if (VXRInterfaceImpl<VXRFake>::QueryInterface(interfaceID, ppInterface) == VXR_OK) return VXR_OK;
        return VXRPropertyStorageImpl::QueryInterface(interfaceID, ppInterface);
    }
};

// Plane 0 of an NV12 surface; the surface stays alive through the caller's data object.
VXR_RESULT Nv12Plane0(VXRData* pData, VXRPlane** ppPlane) {
    // The adapted pointer is null when the data object is not a surface. That case gives
    // VXR_INVALID_DATA_TYPE.
    VXRInterfacePtr_TAdapted<VXRSurface> pSurface(pData);
    VXR_CHECK_RETURN_MSG(pSurface != NULL, kEncoderRQNScope, VXR_INVALID_DATA_TYPE,
                         L"Could not get surface interface from data object");
    const VXR_SURFACE_FORMAT format = pSurface->GetFormat();
    VXR_CHECK_RETURN_MSG(format == VXR_SURFACE_NV12, kEncoderRQNScope, VXR_SURFACE_FORMAT_NOT_SUPPORTED,
                         L"Surface format does not support. NV12 only surface format supperted");
    VXRPlane* pPlane = pSurface->GetPlaneAt(0);
    VXR_CHECK_RETURN_MSG(pPlane != NULL, kEncoderRQNScope, VXR_NO_INTERFACE, L"Could not get surface plane");
    *ppPlane = pPlane;
    return VXR_OK;
}

}  // namespace

// The name is registered on every call. When the component has no counter, null is returned.
VXRPerformanceCounter* VXREncoderRQNImpl::Section(const wchar_t* pName) {
    VXRPerformanceCounter* pCounter = GetPerformanceCounter();
    if (pCounter != nullptr) pCounter->RegisterMetric(pName);
    return pCounter;
}

// The input format and size are stored even for NV12 input, which returns before any converter is
// created. Otherwise the converter is asked for NV12 output in DX11 memory when the context has a
// DX11 device at VXR_DX11_1, or DX9 memory when it has a DX9 device. With neither, the result is
// VXR_WRONG_STATE.
VXR_RESULT VXREncoderRQNImpl::ConstructConverter(VXR_SURFACE_FORMAT format, int32_t width, int32_t height) {
    m_inputFormat = format;
    m_inputWidth = width;
    m_inputHeight = height;
    if (format == VXR_SURFACE_NV12) return VXR_OK;
    VXR_CHECK_RESULT_MSG(VXRCreateComponent(m_pContext, L"VXRVideoConverter", &m_pConverter), kEncoderRQNScope,
                         L"ConstructConverter() - m_pContext->CreateComponent failed");
    VXR_CHECK_RESULT_MSG(m_pConverter->SetProperty(L"OutputFormat", static_cast<int64_t>(VXR_SURFACE_NV12)),
                         kEncoderRQNScope, L"ConstructConverter() - m_pConverter->SetProperty failed");
    VXR_MEMORY_TYPE memoryType = VXR_MEMORY_UNKNOWN;
    if (m_pContext->GetDX11(VXR_DX11_1) != nullptr) {
        memoryType = VXR_MEMORY_DX11;
    } else if (m_pContext->GetDX9(VXR_DX9) != nullptr) {
        memoryType = VXR_MEMORY_DX9;
    }
    VXR_CHECK_RETURN_MSG(memoryType != VXR_MEMORY_UNKNOWN, kEncoderRQNScope, VXR_WRONG_STATE,
                         L"ConstructConverter() memory type is unsupported");
    VXR_CHECK_RESULT_MSG(m_pConverter->SetProperty(L"MemoryType", static_cast<int64_t>(memoryType)), kEncoderRQNScope,
                         L"ConstructConverter() - m_pConverter->SetProperty failed");
    VXR_CHECK_RESULT(m_pConverter->Init(format, width, height), kEncoderRQNScope);
    return VXR_OK;
}

// Without a converter the result is VXR_OK. Otherwise the pointer is dropped even when Terminate
// fails, and Terminate's result is returned.
VXR_RESULT VXREncoderRQNImpl::ReleaseConverter() {
    if (!m_pConverter) return VXR_OK;
    const VXR_RESULT result = m_pConverter->Terminate();
    m_pConverter = nullptr;
    return result;
}

VXR_RESULT VXREncoderRQNImpl::ConvertInput(VXRData* pInput, VXRInterfacePtr_T<VXRData>* pSurface) {
    // The same input object with a converted surface present reuses that surface without
    // converting again.
    if (pInput != m_pConvertedFrom || !m_pConvertedSurface) {
        VXRPerformanceSection section(Section(L"Convert"), L"Convert");
        // The cache key is cleared before converting. If any step below fails, a later call with
        // the same input therefore converts afresh instead of reusing a partly prepared surface.
        m_pConvertedFrom = nullptr;
        VXR_CHECK_RESULT_MSG(m_pConverter->SubmitInput(pInput), kEncoderRQNScope, L"m_pConverter->SubmitInput Failed");
        const VXR_RESULT converted = m_pConverter->QueryOutput(&m_pConvertedSurface);
        // A failed conversion must not keep the converter holding its input.
        if (converted != VXR_OK) m_pConverter->Flush();
        VXR_CHECK_RESULT_MSG(converted, kEncoderRQNScope, L"m_pConverter->QueryOutput Failed");
        // The converted surface takes its duration and pts from the input, so timing survives
        // conversion.
        m_pConvertedSurface->SetDuration(pInput->GetDuration());
        m_pConvertedSurface->SetPts(pInput->GetPts());
        // Taken for this input only once its properties are there too.
        VXR_CHECK_RESULT(OutOfMemoryOnly(pInput->CopyTo(m_pConvertedSurface, true)), kEncoderRQNScope);
        m_pConvertedFrom = pInput;
    }
    *pSurface = m_pConvertedSurface;
    return VXR_OK;
}

// Plane 0's width and height must equal the configured ones exactly; any difference gives
// VXR_INVALID_RESOLUTION. Non-surface or non-NV12 data returns Nv12Plane0's error instead.
VXR_RESULT VXREncoderRQNImpl::CheckResoultion(VXRData* pData) {
    VXRPerformanceSection section(Section(L"CheckResoultion"), L"CheckResoultion");
    VXRPlane* pPlane = nullptr;
    VXR_RESULT result = Nv12Plane0(pData, &pPlane);
    if (result != VXR_OK) return result;
    if (pPlane->GetWidth() != m_config.width || pPlane->GetHeight() != m_config.height) return VXR_INVALID_RESOLUTION;
    return VXR_OK;
}

VXR_RESULT VXREncoderRQNImpl::AttachVxrBuffer(_OZT_ENCODE_ITEM* out, VXRData* pData) {
    VXRPerformanceSection section(Section(L"AttachVxrBuffer"), L"AttachVxrBuffer");
    // The item is zeroed first, so on any early return its data is null.
    std::memset(out, 0, sizeof(*out));
    // The data is moved into the memory of the engine's API before plane 0 is taken, so the native
    // handle is of that API: DX9 for a DX9 engine, DX11 otherwise.
    if (m_engineType == OZT_DEVICE_DX9) {
        VXR_CHECK_RESULT_MSG(pData->Convert(VXR_MEMORY_DX9), kEncoderRQNScope,
                             L"Could not convert data to DirectX 9 surface");
    } else {
        VXR_CHECK_RESULT_MSG(pData->Convert(VXR_MEMORY_DX11), kEncoderRQNScope,
                             L"Could not convert data to DirectX 11 surface");
    }
    VXRPlane* pPlane = nullptr;
    VXR_RESULT result = Nv12Plane0(pData, &pPlane);
    if (result != VXR_OK) return result;
    VXR_CHECK_RETURN_MSG(pPlane->GetNative() != NULL, kEncoderRQNScope, VXR_FAIL, L"Could not get plane data");
    out->type = OZT_ITEM_SURFACE;
    if (m_engineType == OZT_DEVICE_DX9) {
        out->data = pPlane->GetNative();
        return VXR_OK;
    }
    // For a non-DX9 engine the item owns this heap record. FreeOztBuffer deletes it when the
    // engine type is DX11.
    _OZT_SURFACE_DX11* pDX11 = new (std::nothrow) _OZT_SURFACE_DX11();
    VXR_CHECK_RETURN_MSG(pDX11 != NULL, kEncoderRQNScope, VXR_OUT_OF_MEMORY, L"AttachVxrBuffer() - out of memory");
    ID3D11Texture2D* pTexture = static_cast<ID3D11Texture2D*>(pPlane->GetNative());
    pDX11->texture = pTexture;
    // GetPrivateData takes the size in and writes it back out. When the key is absent the call
    // fails, and the slice falls back to 0.
    UINT size = sizeof(pDX11->arraySlice);
    if (FAILED(pTexture->GetPrivateData(VXRTextureArrayIndexGUID(), &size, &pDX11->arraySlice))) {
        pDX11->arraySlice = 0;  // not a slice of a texture array
    }
    out->data = pDX11;
    return VXR_OK;
}

// Runs after the driver took the picture, so it never throws: when its timing section cannot be
// made, the caller's guard frees the record.
void VXREncoderRQNImpl::FreeOztBuffer(_OZT_ENCODE_ITEM* in) try {
    VXRPerformanceSection section(Section(L"FreeOztBuffer"), L"FreeOztBuffer");
    // Nulling the pointer makes a second call harmless, because deleting null does nothing.
    if (m_engineType == OZT_DEVICE_DX11) delete static_cast<_OZT_SURFACE_DX11*>(in->data);
    in->data = nullptr;
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kEncoderRQNScope, void())

VXR_RESULT VXREncoderRQNImpl::BufferQueue_Prepare(VXRInterfacePtr_T<VXRData> data, BufferQueue::node_type* pItem) {
    VXRPerformanceSection section(Section(L"BufferQueue_Add"), L"BufferQueue_Add");
    // The item is built as a node of a one-entry local queue, where single[0] inserts key 0. Only
    // the extracted node is handed out, so BufferQueue_Add later just re-keys and moves it in
    // without allocating.
    BufferQueue single;
    BufferQueueItem& item = single[0];
    item.pPropertyStorage = new MyPropertyStorage();
    item.pts = data->GetPts();
    item.duration = data->GetDuration();
    item.pSurface = data;
    // The input's properties are copied into the item's own storage, so they reach the output even
    // after the input surface changes.
    VXR_CHECK_RESULT(OutOfMemoryOnly(data->CopyTo(item.pPropertyStorage, true)), kEncoderRQNScope);
    *pItem = single.extract(single.begin());
    return VXR_OK;
}

void VXREncoderRQNImpl::BufferQueue_Add(uint32_t id, BufferQueue::node_type item) {
    item.key() = id;
    // An older entry with the same id is erased first. Otherwise inserting a node with a duplicate
    // key would leave the old entry in place and drop the new one.
    m_BufferQueue.erase(id);
    m_BufferQueue.insert(std::move(item));
}

VXR_RESULT VXREncoderRQNImpl::BufferQueue_Pop(uint32_t id, VXRInterfacePtr_T<VXRData> output) {
    VXRPerformanceSection section(Section(L"BufferQueue_Pop"), L"BufferQueue_Pop");
    // The entry is found but not erased; it stays until BufferQueue_Add replaces that id.
    BufferQueue::iterator it = m_BufferQueue.find(id);
    VXR_CHECK_RETURN_MSG(it != m_BufferQueue.end(), kEncoderRQNScope, VXR_FAIL, L"Could not find buffer");
    const BufferQueueItem& item = it->second;
    if (item.pPropertyStorage) {
        VXR_CHECK_RESULT(OutOfMemoryOnly(item.pPropertyStorage->CopyTo(output, false)), kEncoderRQNScope);
    }
    // A stored -1 leaves the output's pts or duration as CreateOutputBuffer computed it.
    if (item.pts != -1) output->SetPts(item.pts);
    if (item.duration != -1) output->SetDuration(item.duration);
    return VXR_OK;
}

VXR_RESULT VXREncoderRQNImpl::MakeOutput(_OZT_OUTPUT* entry, VXRInterfacePtr_T<VXRData>* out) {
    VXRInterfacePtr_T<VXRData> pBuffer;
    // The buffer is created with computed time stamps first. BufferQueue_Pop then overrides them
    // with the input's own values and copies its properties, and the output data type and
    // long-term reference properties come last.
    VXR_CHECK_RESULT_MSG(CreateOutputBuffer(entry, m_outputCount, std::addressof(pBuffer)), kEncoderRQNScope,
                         L"QueryOutput() Failed to create output buffer");
    VXR_CHECK_RESULT_MSG(BufferQueue_Pop(entry->bufferId, pBuffer), kEncoderRQNScope,
                         L"QueryOutput() Failed to get buffer parameters");
    int32_t outDataType = 0;
    VXR_CHECK_RESULT(SetOutputProperties(pBuffer, &outDataType, m_config.mode, entry), kEncoderRQNScope);
    // ExtraData is attached only while m_outputCount is 0, that is, to the first output. This
    // method does not change the count.
    if (m_outputCount == 0 && m_pExtraData) {
        VXR_CHECK_RESULT(OutOfMemoryOnly(pBuffer->SetProperty(
                             L"ExtraData", VXRVariant(static_cast<VXRInterface*>(m_pExtraData.GetPtr())))),
                         kEncoderRQNScope);
    }
    *out = pBuffer;
    return VXR_OK;
}

VXR_RESULT VXREncoderRQNImpl::CreateOutputBuffer(_OZT_OUTPUT* entry, int64_t index, VXRInterfacePtr_T<VXRData>* out) {
    *out = nullptr;
    VXRInterfacePtr_T<VXRBuffer> pBuffer;
    // The application's callback allocates the buffer when one is set; otherwise the context does.
    VXR_RESULT result = m_pOutputDataCallback
                            ? m_pOutputDataCallback->AllocBuffer(VXR_MEMORY_HOST, entry->length, &pBuffer)
                            : m_pContext->AllocBuffer(VXR_MEMORY_HOST, entry->length, &pBuffer);
    // The bitstream is written straight into the buffer's memory: a buffer from the
    // application's callback must be host memory of at least that length.
    if (result == VXR_OK && (!pBuffer || pBuffer->GetMemoryType() != VXR_MEMORY_HOST ||
                             pBuffer->GetNative() == nullptr || pBuffer->GetSize() < entry->length)) {
        pBuffer.Reset();
        result = VXR_FAIL;
    }
    VXR_CHECK_RESULT_MSG(result, kEncoderRQNScope, L"CreateOutputBuffer() - AllocBuffer Failed");
    // A zero length copies nothing, so entry->data is not read in that case.
    if (entry->length != 0) std::memcpy(pBuffer->GetNative(), entry->data, entry->length);

    // Time stamps come from the output index and the configured rate. At 30/1, index 3 gives
    // 30000000 / 30 = 1000000 and the duration is 333333.
    const double fps = static_cast<double>(m_config.frameRateNum) / static_cast<double>(m_config.frameRateDen);
    const int64_t pts = static_cast<int64_t>(static_cast<double>(index * 10000000) / fps);
    const int64_t duration = static_cast<int64_t>(10000000.0 / fps);
    pBuffer->SetPts(pts);
    pBuffer->SetDuration(duration);
    *out = static_cast<VXRData*>(pBuffer.GetPtr());
    return VXR_OK;
}

int32_t VXREncoderRQNImpl::GetOutputDataType(_OZT_OUTPUT* entry, int32_t mode) {
    // Missing info yields 0xFFFFFFFF, which is outside both accepted ranges. AVC mode with the AVC
    // codec accepts types 0..3, and SVC mode with the SVC codec accepts 0..2. Any other
    // combination traces an error and returns 0.
    const uint32_t type = entry->info != nullptr ? entry->info->pictureType : 0xFFFFFFFFu;
    if (mode == static_cast<int32_t>(OZT_MODE_AVC) && m_codecId == kEncoderCodecAVC && type <= 3) {
        return static_cast<int32_t>(type);
    }
    if (mode == static_cast<int32_t>(OZT_MODE_SVC) && m_codecId == kEncoderCodecSVC && type <= 2) {
        return static_cast<int32_t>(type);
    }
    VXR_TRACE(VXR_TRACE_ERROR, kEncoderRQNScope, L"Incorrect encoder output buffer");
    return 0;
}

VXR_RESULT VXREncoderRQNImpl::SetOutputProperties(VXRInterfacePtr_T<VXRData> output, int32_t* outDataType, int32_t mode,
                                                  _OZT_OUTPUT* entry) {
    *outDataType = GetOutputDataType(entry, mode);
    VXR_CHECK_RESULT(OutOfMemoryOnly(output->SetProperty(L"OutputDataType", static_cast<int64_t>(*outDataType))),
                     kEncoderRQNScope);
    // OutputDataType is always set. The two long-term reference properties are added only for AVC
    // or SVC mode when the driver gave picture info.
    if ((mode == static_cast<int32_t>(OZT_MODE_AVC) || mode == static_cast<int32_t>(OZT_MODE_SVC)) &&
        entry->info != nullptr) {
        VXR_CHECK_RESULT(
            OutOfMemoryOnly(output->SetProperty(L"MarkedLTRIndex", static_cast<int64_t>(entry->info->markedLtrIndex))),
            kEncoderRQNScope);
        VXR_CHECK_RESULT(OutOfMemoryOnly(output->SetProperty(L"ReferencedLTRIndexBitfield",
                                                             static_cast<int64_t>(entry->info->usedLtrBits))),
                         kEncoderRQNScope);
    }
    return VXR_OK;
}

// Also runs from a guard while an exception leaves QueryOutput: it never throws.
VXR_RESULT VXREncoderRQNImpl::ReclaimOutputResource(_OZT_OUTPUT* entry) try {
    // A null entry gives VXR_INVALID_POINTER without a driver call.
    VXR_CHECK_RETURN_MSG(entry != NULL, kEncoderRQNScope, VXR_INVALID_POINTER,
                         L"Could not recalm resources. NULL pointer.");
    // The driver gets back the output resource named by the entry's buffer id.
    _OZT_VALUE_REQUEST request = {sizeof(request), 0, entry->bufferId, 0};
    _OZT_RESPONSE response = {sizeof(response), 0};
    const OZT_STATUS oztStatus = ozt_reclaim_output_resource(m_hOztEncoder, &request, &response);
    VXR_CHECK_RETURN_MSG(oztStatus == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(oztStatus, VXR_FAIL),
                         L"Failed to execute Reclaim()");
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)
