// The encoder component: creation, preparation, the interface query, termination and the
// driver service and encoder it opens and closes.
#include "encoderrqnimpl.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include <win_version.h>

#include "encoderrqnpropertyset.h"
#include "configexchange.h"
#include "encoderrqnscope.h"
#include "oztclient.h"
#include "vxr/check.h"

using namespace vxr;

namespace {

// Writes the view's address to the out-pointer and takes one reference for the caller, always
// answering VXR_OK. The caller's static_cast picks the base subobject, so each interface is handed
// out at its own address.
template <class View>
VXR_RESULT Answer(View* pView, void** ppInterface) {
    *ppInterface = static_cast<void*>(pView);
    pView->Acquire();
    return VXR_OK;
}

}  // namespace

// Members are initialised in declaration order, not in this list's order, so m_BufferQueue comes
// first. m_config starts in the scalable mode only for kEncoderCodecSVC and in the plain mode for
// any other codec.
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
      m_pConvertedFrom(nullptr),
      m_heldOutput(),
      m_heldOutputInfo(),
      m_bOutputHeld(false) {
    // Held until both sets exist: a frame set that cannot be made must not leak the codec set.
    std::unique_ptr<EncoderRQNPropertySet> pPropertySet;
    // The codec set depends on the codec: the scalable set for kEncoderCodecSVC, the plain set
    // otherwise. Both keep pointers to m_config and m_deviceCaps, which are members and live as
    // long as the component.
    if (codecId == kEncoderCodecSVC) {
        pPropertySet.reset(new EncoderRQNSVCPropertySet(this, &m_config, &m_deviceCaps));
    } else {
        pPropertySet.reset(new EncoderRQNAVCPropertySet(this, &m_config, &m_deviceCaps));
    }
    // The frame set keeps a pointer to the codec set, so the codec set moves to m_pPropertySet
    // only after the frame set exists. If this new throws, the unique_ptr deletes the codec set.
    m_pFramePropertySet = new EncoderRQNFramePropertySet(this, &m_config, &m_deviceCaps, pPropertySet.get());
    m_pPropertySet = pPropertySet.release();
}

// Terminate runs first because it reads m_pPropertySet for the "ExtraData" test; the two sets are
// deleted only afterwards.
VXREncoderRQNImpl::~VXREncoderRQNImpl() {
    Terminate();
    delete m_pPropertySet;
    delete m_pFramePropertySet;
    m_pOutputDataCallback.Reset();
    m_pExtraData.Reset();
    m_pConvertedSurface.Reset();
    m_pConverter.Reset();
}

// Runs once from the entry point, before the component is handed out. An early return leaves the
// driver service open; Terminate closes it, run by the destructor when the entry point's reference
// is released.
VXR_RESULT VXREncoderRQNImpl::Prepare() {
    // The caps need an open service. The sets are initialised only after the caps are filled,
    // because both sets hold a pointer to m_deviceCaps.
    VXR_CHECK_RESULT_MSG(InitOztService(), kEncoderRQNScope, L"Prepare() - Failed to init the OZT service");
    VXR_CHECK_RESULT_MSG(m_deviceCaps.QueryDeviceCaps(m_hOztService), kEncoderRQNScope,
                         L"Prepare() - Failed to get OZT encoder capabilities");
    m_pPropertySet->Initialize();
    m_pFramePropertySet->Initialize();
    // A device without the mode gives a set without properties: nothing to register.
    if (m_pPropertySet->GetPropertyInfoCount() != 0) {
        // A registration that fails for any reason is reported as VXR_OUT_OF_MEMORY.
        VXR_CHECK_RETURN_MSG(
            RegisterProperties(m_pPropertySet->GetPropertyInfos(), m_pPropertySet->GetPropertyInfoCount()) == VXR_OK,
            kEncoderRQNScope, VXR_OUT_OF_MEMORY, L"Prepare() - out of memory registering the properties");
    }

    // driverDefaults is a separate config, so the driver values read into it below leave m_config
    // untouched.
    EncodeConfig driverDefaults(m_config.mode);
    if (m_codecId == kEncoderCodecSVC && m_pPropertySet->GetCapsSummary().valid) {
        // The driver's own per-layer values become the Webcam defaults of the layer copies
        // (a device without the scalable mode has neither copies nor such an encoder).
        VXR_CHECK_RESULT(ApplyUsage(VXR_VIDEO_ENCODER_USAGE_WEBCAM), kEncoderRQNScope);
        // The Webcam defaults and a 1280x720 size are stored before CreateEncoder, so the encoder
        // is built from them. Only running out of memory stops Prepare at these stores.
        VXR_CHECK_RESULT(OutOfMemoryOnly(SetProperty(L"Width", VXRVariant(static_cast<long long>(1280)))),
                         kEncoderRQNScope);
        VXR_CHECK_RESULT(OutOfMemoryOnly(SetProperty(L"Height", VXRVariant(static_cast<long long>(720)))),
                         kEncoderRQNScope);
        VXR_CHECK_RESULT_MSG(CreateEncoder(), kEncoderRQNScope, L"Prepare() - Failed to create the OZT encoder");
        driverDefaults.mode = OZT_MODE_SVC;
        // Fills driverDefaults from the encoder just created, in the scalable mode set on the line
        // above.
        VXR_CHECK_RESULT_MSG(GetEncodeConfig(m_hOztEncoder, &driverDefaults, m_codecId, m_deviceCaps), kEncoderRQNScope,
                             L"Prepare() - Failed to get the default encode config");
        // The entry keyed {0, 0} is removed before the remaining per-layer values seed the layer
        // defaults.
        driverDefaults.layers.erase({0u, 0u});
        m_pPropertySet->SeedLayerDefaults(driverDefaults);
    }
    // Reset drops whatever the Webcam pass left in m_config. The Transcoding usage then becomes
    // the starting usage and supplies the stored values.
    m_config.Reset();
    VXR_CHECK_RESULT(ApplyUsage(VXR_VIDEO_ENCODER_USAGE_TRANSCODING), kEncoderRQNScope);
    // The encoder and service opened here are closed again, and Init opens its own. DestroyEncoder
    // answers VXR_OK when no encoder was created.
    VXR_CHECK_RESULT_MSG(DestroyEncoder(), kEncoderRQNScope, L"Prepare() - Failed to OZT encoder service");
    VXR_CHECK_RESULT_MSG(ReleaseOztService(), kEncoderRQNScope, L"Prepare() - Failed to release OZT service");
    return VXR_OK;
}

VXR_RESULT VXREncoderRQNImpl::QueryInterface(const VXRGuid& interfaceID, void** ppInterface) try {
    // A null out-pointer is refused before any lookup. An exception for lack of memory is answered
    // by the catch below.
    if (ppInterface == nullptr) return VXR_INVALID_POINTER;
    // Both the base interface and VXRComponent answer with the VXRComponent view.
    if (interfaceID == VXRInterface::IID()) return Answer(static_cast<VXRComponent*>(this), ppInterface);
    if (interfaceID == VXRComponent::IID()) return Answer(static_cast<VXRComponent*>(this), ppInterface);
    // Both caps IDs answer with the same H.264 caps view.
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
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

VXR_RESULT VXREncoderRQNImpl::Terminate() try {
    // Detaches the performance counter that Init attached.
    SetPerformanceCounter(nullptr);
    // Closes in reverse order of opening: the converter, then the driver encoder, then the service
    // the encoder was made on. None of their results are checked.
    if (m_pConverter) ReleaseConverter();
    if (m_hOztEncoder != nullptr) DestroyEncoder();
    if (m_hOztService != nullptr) ReleaseOztService();
    // Clearing the queue releases every held input surface and property copy; the driver that
    // could read them is already closed.
    m_BufferQueue.clear();
    // A picture held for the next query went with the driver encoder.
    m_bOutputHeld = false;
    // With both counts at zero, QueryOutput's end-of-stream test and CheckAndUpdateConfig's waits
    // start afresh for the next Init.
    m_submittedCount = 0;
    m_outputCount = 0;
    // A wait for outputs belongs to the stream that ends here.
    m_bWaitingForOutputs = false;
    m_pExtraData.Reset();
    // Cleared before the store: "ExtraData" is not writable while initialised, and the
    // component's own store would be refused.
    m_isInitialized = false;
    m_bEof = false;
    // Last: a store that runs out of memory leaves nothing else undone.
    if (m_pPropertySet->HasEncoderProperty(L"ExtraData") && GetPropertiesInfoCount() != 0) {
        // A null interface value clears the stored extra data. Its result is not checked, and a
        // throw is answered by the catch below as VXR_OUT_OF_MEMORY.
        SetPrivateProperty(L"ExtraData", VXRVariant(static_cast<VXRInterface*>(nullptr)));
    }
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

VXRContext* VXREncoderRQNImpl::GetContext() { return m_pContext; }

VXR_RESULT VXREncoderRQNImpl::SetOutputDataCallback(VXROutputDataCallback* callback) {
    m_pOutputDataCallback = callback;
    return VXR_OK;
}

// ---- property access ----

VXR_RESULT VXREncoderRQNImpl::SetProperty(const wchar_t* pName, VXRVariantStruct value) try {
    // This is the same lock SubmitInput and QueryOutput take, so a store never interleaves with
    // their locked phases.
    VXRLock lock(&m_sync, 0xFFFFFFFF);
    vxr_wstring resolved;
    // Names are resolved through the codec set first. A name the set does not know is
    // VXR_INVALID_ARG before the storage is asked.
    if (!m_pPropertySet->ResolvePropertyName(pName, &resolved)) return VXR_INVALID_ARG;
    // Usage is not stored as a value. It is allowed only before Init, must be a 64-bit integer
    // among the four usages, and replaces every stored value with that usage's defaults.
    if (resolved == L"Usage") {
        if (m_isInitialized) return VXR_ALREADY_INITIALIZED;
        if (value.type != VXR_VARIANT_INT64) return VXR_INVALID_ARG;
        // Only the four usages have records for every property.
        VXR_CHECK_RETURN_MSG(value.int64Value >= VXR_VIDEO_ENCODER_USAGE_TRANSCODING &&
                                 value.int64Value <= VXR_VIDEO_ENCODER_USAGE_WEBCAM,
                             kEncoderRQNScope, VXR_OUT_OF_RANGE, L"SetProperty() - Usage %lld out of range",
                             static_cast<long long>(value.int64Value));
        return ApplyUsage(static_cast<int32_t>(value.int64Value));
    }
    // A value the codec set rejects in combination with the other settings is VXR_ACCESS_DENIED,
    // before the storage's own checks.
    if (!m_pPropertySet->CheckPropertyCombination(resolved.c_str(), value)) return VXR_ACCESS_DENIED;
    return VXRComponentBase::SetProperty(resolved.c_str(), value);
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

VXR_RESULT VXREncoderRQNImpl::GetProperty(const wchar_t* pName, VXRVariantStruct* pValue) const try {
    VXRLock lock(&m_sync, 0xFFFFFFFF);
    vxr_wstring resolved;
    // Reads go through the same name resolution as SetProperty, so a name reaches the value stored
    // under its resolved name.
    if (!m_pPropertySet->ResolvePropertyName(pName, &resolved)) return VXR_INVALID_ARG;
    return VXRComponentBase::GetProperty(resolved.c_str(), pValue);
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

VXR_RESULT VXREncoderRQNImpl::ValidateProperty(const wchar_t* pName, VXRVariantStruct value,
                                               VXRVariantStruct* pOutValidated) const try {
    // After Init, an encoder property that the set does not mark runtime-writable is refused.
    // Names outside the codec set, and runtime-writable ones, go on to the storage's own checks.
    if (m_pPropertySet->HasEncoderProperty(pName) && m_isInitialized && !m_pPropertySet->IsRuntimeWritable(pName)) {
        return VXR_ALREADY_INITIALIZED;
    }
    return VXRComponentBase::ValidateProperty(pName, value, pOutValidated);
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

void VXREncoderRQNImpl::OnPropertyChanged(const wchar_t* pName) {
    // Read by the storage's own GetProperty, which allocates nothing for the encoder's values: the
    // name is already resolved, and a read that ran out of memory would leave the configuration
    // behind the stored value.
    VXRVariant value;
    // A failed read leaves m_config as it was.
    if (VXRComponentBase::GetProperty(pName, static_cast<VXRVariantStruct*>(&value)) != VXR_OK) return;
    m_pPropertySet->ApplyToConfig(pName, value, false);
}

// Both sets switch usage before any value is stored, so the defaults read below belong to the new
// usage.
VXR_RESULT VXREncoderRQNImpl::ApplyUsage(int32_t usage) {
    m_pPropertySet->ApplyUsage(usage);
    m_pFramePropertySet->ApplyUsage(usage);
    // The new defaults become the stored values as they are: no validation, no hook, no
    // observers.
    const VXRPropertyInfoImpl* pInfos = m_pPropertySet->GetPropertyInfos();
    // Each registered property gets its default in turn. A store that runs out of memory stops the
    // loop and leaves the earlier values written; other store failures are ignored.
    for (uint32_t i = 0; i < m_pPropertySet->GetPropertyInfoCount(); ++i) {
        VXR_CHECK_RESULT(OutOfMemoryOnly(StorePrivateValue(pInfos[i].name, pInfos[i].defaultValue)), kEncoderRQNScope);
    }
    return VXR_OK;
}

// ---- driver service and encoder ----

int32_t VXREncoderRQNImpl::ChooseEngine() {
    // Zero stands for no choice when "EngineType" cannot be read.
    int32_t engineType = 0;
    VXRVariant value;
    if (GetProperty(L"EngineType", &value) == VXR_OK) engineType = static_cast<int>(value);
    // An explicit Direct3D 9 or 11 choice wins. Any other value falls through to the context's
    // devices, Direct3D 11.1 first, then Direct3D 9.
    if (engineType == OZT_DEVICE_DX9 || engineType == OZT_DEVICE_DX11) return engineType;
    if (m_pContext != nullptr && m_pContext->GetDX11(VXR_DX11_1) != nullptr) return OZT_DEVICE_DX11;
    if (m_pContext != nullptr && m_pContext->GetDX9(VXR_DX9) != nullptr) return OZT_DEVICE_DX9;
    // Direct3D 11 encoding needs Windows 8 (6.2) or later.
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionExW(&version);
    // Example: version 6.1 gives Direct3D 9, while 6.2 and 10.0 give Direct3D 11.
    const bool before62 = version.dwMajorVersion < 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion < 2);
    return before62 ? OZT_DEVICE_DX9 : OZT_DEVICE_DX11;
}

VXR_RESULT VXREncoderRQNImpl::InitOztService() {
    // A second call while the service is open is refused, not reopened.
    VXR_CHECK_RETURN_MSG(m_hOztService == NULL, kEncoderRQNScope, VXR_ALREADY_INITIALIZED,
                         L"InitOztService() - OZT already initialized");
    // The engine is chosen afresh each time the service opens, so a changed "EngineType" takes
    // effect at the next Init.
    m_engineType = ChooseEngine();
    void* pDevice = nullptr;
    if (m_engineType == OZT_DEVICE_DX9) {
        void* pDirect3D9Device = m_pContext != nullptr ? m_pContext->GetDX9(VXR_DX9) : nullptr;
        // Without a device, the context is asked to create one. Only running out of memory fails
        // here; any other failure shows up as the null device below.
        if (pDirect3D9Device == nullptr && m_pContext != nullptr) {
            VXR_CHECK_RESULT(OutOfMemoryOnly(m_pContext->InitDX9(nullptr)), kEncoderRQNScope);
            pDirect3D9Device = m_pContext->GetDX9(VXR_DX9);
        }
        // A null context reaches this test with no device and answers VXR_NOT_INITIALIZED.
        VXR_CHECK_RETURN_MSG(pDirect3D9Device != NULL, kEncoderRQNScope, VXR_NOT_INITIALIZED,
                             L"InitOztService() Failed to get the Direct3D9 device!");
        pDevice = pDirect3D9Device;
    } else {
        void* pDirect3D11Device = m_pContext != nullptr ? m_pContext->GetDX11(VXR_DX11_0) : nullptr;
        if (pDirect3D11Device == nullptr && m_pContext != nullptr) {
            VXR_CHECK_RESULT(OutOfMemoryOnly(m_pContext->InitDX11(nullptr, VXR_DX11_0)), kEncoderRQNScope);
            pDirect3D11Device = m_pContext->GetDX11(VXR_DX11_0);
        }
        VXR_CHECK_RETURN_MSG(pDirect3D11Device != NULL, kEncoderRQNScope, VXR_NOT_INITIALIZED,
                             L"InitOztService() Failed to get the Direct3D11Device!");
        pDevice = pDirect3D11Device;
    }
    // The service is created for the chosen engine kind and the context's device of that kind.
    _OZT_CREATE_SERVICE_REQUEST request = {sizeof(request), 0, static_cast<uint32_t>(m_engineType), pDevice, 0};
    _OZT_CREATE_SERVICE_RESPONSE response = {sizeof(response), 0, nullptr, 0};
    const OZT_STATUS status = ozt_create_service(&request, &response);
    if (status != OZT_STATUS_OK) ReleaseOztService();
    VXR_CHECK_RETURN_MSG(status == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(status, VXR_ENCODER_NOT_PRESENT),
                         L"InitOztService() Failed to create OZT Service. OZT error = 0x%08X", status);
    // The result is not checked; CheckOztInterfaceVersion accepts every version.
    CheckOztInterfaceVersion(response.version);
    // The handle is stored only on success, so a null m_hOztService still means no open service.
    m_hOztService = response.service;
    return VXR_OK;
}

VXR_RESULT VXREncoderRQNImpl::CheckOztInterfaceVersion(uint32_t /*version*/) { return VXR_OK; }

VXR_RESULT VXREncoderRQNImpl::CreateEncoder() {
    VXR_CHECK_RETURN_MSG(m_hOztEncoder == NULL, kEncoderRQNScope, VXR_ALREADY_INITIALIZED,
                         L"CreateEncoder() - OZT encoder was already initialized");
    void* pRecord = nullptr;
    // The create record must match both the configured mode and the component's codec. A scalable
    // mode on the plain codec, or the reverse, is VXR_INVALID_ARG with nothing created.
    if (m_config.mode == static_cast<int32_t>(OZT_MODE_AVC) && m_codecId == kEncoderCodecAVC) {
        pRecord = &m_config.createAvc;
    } else if (m_config.mode == static_cast<int32_t>(OZT_MODE_SVC) && m_codecId == kEncoderCodecSVC) {
        pRecord = &m_config.createSvc;
    } else {
        return VXR_INVALID_ARG;
    }
    // Updated right before the record goes to the driver, as ReinitOztEncoder also does.
    m_config.UpdateLtrEnable();
    _OZT_LIST_REQUEST request = {sizeof(request), 0, static_cast<uint32_t>(m_config.mode), pRecord, 0};
    _OZT_CREATE_ENCODER_RESPONSE response = {sizeof(response), 0, nullptr};
    const OZT_STATUS status = ozt_create_encoder(m_hOztService, &request, &response);
    VXR_CHECK_RETURN_MSG(status == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(status, VXR_ENCODER_NOT_PRESENT),
                         L"CreateEncoder() - Failed to create the OZT encoder. OZT error = 0x%08X", status);
    m_hOztEncoder = response.encoder;
    return VXR_OK;
}

VXR_RESULT VXREncoderRQNImpl::DestroyEncoder() {
    // Without an encoder this does nothing and returns VXR_OK, so Terminate and Prepare can call
    // it unconditionally.
    if (m_hOztEncoder == nullptr) return VXR_OK;
    _OZT_HANDLE_REQUEST request = {sizeof(request), 0, m_hOztEncoder, 0};
    _OZT_RESPONSE response = {sizeof(response), 0};
    const OZT_STATUS status = ozt_destroy_encoder(m_hOztService, &request, &response);
    // On a driver failure the handle is kept, so the encoder still counts as open.
    VXR_CHECK_RETURN_MSG(status == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(status, VXR_FAIL),
                         L"DestroyEncoder() failed to destroy the encoder!");
    m_hOztEncoder = nullptr;
    return VXR_OK;
}

VXR_RESULT VXREncoderRQNImpl::ReleaseOztService() {
    // The service is released in the same way: a no-op without a handle, and the handle is kept
    // when the driver refuses.
    if (m_hOztService == nullptr) return VXR_OK;
    _OZT_HANDLE_REQUEST request = {sizeof(request), 0, m_hOztService, 0};
    _OZT_RESPONSE response = {sizeof(response), 0};
    const OZT_STATUS status = ozt_release_service(&request, &response);
    VXR_CHECK_RETURN(status == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(status, VXR_FAIL));
    m_hOztService = nullptr;
    return VXR_OK;
}

VXR_RESULT VXREncoderRQNImpl::PushPropertiesToConfig() {
    // Every registered property holds a stored value once a usage was applied; the storage
    // hands them out in name order.
    const VXRPropertyInfoImpl* pInfos = m_pPropertySet->GetPropertyInfos();
    // Only properties with a stored value are applied. The names point into the set's own
    // descriptions and are not copied.
    std::vector<const wchar_t*> names;
    for (uint32_t i = 0; i < m_pPropertySet->GetPropertyInfoCount(); ++i) {
        if (HasPrivateProperty(pInfos[i].name)) names.push_back(pInfos[i].name);
    }
    // Sorting with wcscmp applies, for example, "Height" before "Width", the name order in which
    // the storage hands them out.
    std::sort(names.begin(), names.end(), [](const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b) < 0; });
    for (const wchar_t* pName : names) {
        VXRVariant value;
        // A value that cannot be read is skipped while the rest are still applied, so the result
        // is VXR_OK.
        if (GetPrivateProperty(pName, &value) == VXR_OK) m_pPropertySet->ApplyToConfig(pName, value, false);
    }
    return VXR_OK;
}
