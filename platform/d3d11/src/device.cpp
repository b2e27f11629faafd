// The device, its multithread protection and the reference-count side of its
// immediate context.
#include <win_standin_catch.h>

#include "objects.h"

namespace d3d11_standin {

// The immediate context and the video context are members holding this pointer, so they live
// exactly as long as the device. The live count raised here is lowered in the destructor.
Device::Device(D3D_DRIVER_TYPE driverType, D3D_FEATURE_LEVEL level, UINT flags)
    : driverType_(driverType), level_(level), flags_(flags), context_(this), video_(this) {
    CountLive(D3D11_STANDIN_OBJECT_DEVICE, +1);
}

// Reached only through the delete in Release or ReleaseInternal, since the destructor is private.
// The destroy entry is journalled while the driver type and feature level are still readable,
// before the live count drops.
Device::~Device() {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_DESTROY_DEVICE);
    record.Object = AsDevice();
    record.DriverType = driverType_;
    record.FeatureLevel = level_;
    Record(record);
    CountLive(D3D11_STANDIN_OBJECT_DEVICE, -1);
}

// The output is cleared before any failure, so callers see null on every failing path except a
// null pointer. InterfaceHidden is checked first, so a hidden interface fails even when it is
// listed below.
HRESULT Device::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (InterfaceHidden(riid)) return E_NOINTERFACE;
    // IUnknown and ID3D11Device give the same pointer, so identity comparisons through IUnknown
    // hold across all three interfaces.
    if (riid == IID_IUnknown || riid == IID_ID3D11Device) {
        *ppvObject = AsDevice();
    } else if (riid == IID_ID3D10Multithread) {
        *ppvObject = static_cast<ID3D10Multithread*>(this);
    } else if (riid == IID_ID3D11VideoDevice) {
        *ppvObject = AsVideoDevice();
    } else {
        return E_NOINTERFACE;
    }
    // Every interface shares the device's single count, so each successful query adds exactly one
    // reference to it.
    AddRef();
    return S_OK;
}

ULONG Device::AddRef() { return refs_.AddPublic(); }

// The count is read before the delete, so nothing touches members after the object is gone.
ULONG Device::Release() {
    bool destroy = false;
    const ULONG count = refs_.ReleasePublic(&destroy);
    if (destroy) delete this;
    return count;
}

void Device::ReleaseInternal() {
    if (refs_.ReleaseInternal()) delete this;
}

// Function-try-block: an exception from anywhere in the body is handled by the macro after the
// closing brace.
HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                ID3D11Texture2D** ppTexture2D) try {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_CREATE_TEXTURE2D);
    record.Object = AsDevice();
    record.HasInitialData = pInitialData != nullptr;
    if (pDesc != nullptr) record.Desc = *pDesc;
    if (ppTexture2D != nullptr) *ppTexture2D = nullptr;

    // An injected failure wins over every other check, even a null description, and it is
    // journalled with its own reason.
    HRESULT hr = TakeInjectedFailure(D3D11_STANDIN_CALL_CREATE_TEXTURE2D);
    if (FAILED(hr)) {
        record.Reason = "injected";
    } else if (pDesc == nullptr) {
        hr = E_INVALIDARG;
        record.Reason = "null description";
    } else {
        // With a null output Create only validates, so hr can be S_FALSE here.
        hr = Texture2D::Create(this, *pDesc, pInitialData, ppTexture2D, &record.Reason);
        // The output was cleared above, so this records null unless Create wrote a texture.
        if (ppTexture2D != nullptr) record.Source = *ppTexture2D;
    }
    record.Result = hr;
    Record(record);
    return hr;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT Device::CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_CHECK_FORMAT_SUPPORT);
    record.Object = AsDevice();
    record.Format = Format;
    HRESULT hr = TakeInjectedFailure(D3D11_STANDIN_CALL_CHECK_FORMAT_SUPPORT);
    UINT bits = 0;
    if (FAILED(hr)) {
        record.Reason = "injected";
    } else if (pFormatSupport == nullptr) {
        hr = E_INVALIDARG;
        record.Reason = "null output";
    } else if (!IsFormatSupported(Format)) {
        hr = E_FAIL;
        record.Reason = "format not supported";
    } else {
        // FindFormat is dereferenced unchecked, so this branch relies on IsFormatSupported
        // accepting only formats present in the table.
        bits = FormatSupportBits(*FindFormat(Format));
        hr = S_OK;
    }
    // The output is written on every path with a non-null pointer, and it is zero whenever hr is a
    // failure.
    if (pFormatSupport != nullptr) *pFormatSupport = bits;
    record.FormatSupport = bits;
    record.Result = hr;
    Record(record);
    return hr;
}

// This check is not journalled. An unsupported format, or any sample count other than 1 (4, say),
// gives 0 levels and still returns S_OK.
HRESULT Device::CheckMultisampleQualityLevels(DXGI_FORMAT Format, UINT SampleCount, UINT* pNumQualityLevels) {
    if (pNumQualityLevels == nullptr) return E_INVALIDARG;
    // Textures are single-sampled only.
    *pNumQualityLevels = (IsFormatSupported(Format) && SampleCount == 1) ? 1 : 0;
    return S_OK;
}

void Device::GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) {
    if (ppImmediateContext == nullptr) return;
    // The context shares the device's count, so handing it out adds a device reference. A null
    // output adds none.
    AddRef();
    *ppImmediateContext = &context_;
}

BOOL Device::SetMultithreadProtected(BOOL bMTProtect) {
    // exchange returns the old setting atomically, so concurrent callers each get a consistent
    // previous value.
    const bool previous = protected_.exchange(bMTProtect != FALSE);
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_SET_MULTITHREAD_PROTECTED);
    record.Object = AsDevice();
    record.Protected = bMTProtect != FALSE ? TRUE : FALSE;
    record.Result = S_OK;
    Record(record);
    return previous ? TRUE : FALSE;
}

// The mutex is recursive, so a thread already inside (or between Enter and Leave) succeeds at
// try_lock and is never counted as a violation.
Device::ContextLock::ContextLock(Device* device) : device_(device) {
    if (device->protected_.load()) {
        device->contextMutex_.lock();
    } else if (!device->contextMutex_.try_lock()) {
        // Another thread is inside the immediate context and nothing asked for protection:
        // on the platform this is a data race. Count it, then serialise anyway.
        CountThreadingViolation();
        device->contextMutex_.lock();
    }
}

// ---------------------------------------------------------------------------
// Immediate context: identity, count and private data
// ---------------------------------------------------------------------------
HRESULT ImmediateContext::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (InterfaceHidden(riid)) return E_NOINTERFACE;
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11DeviceContext) {
        *ppvObject = static_cast<ID3D11DeviceContext*>(this);
        AddRef();
        return S_OK;
    }
    // The video context is reached through the immediate context. AddRef goes to the device, which
    // owns both.
    if (riid == IID_ID3D11VideoContext) {
        *ppvObject = static_cast<ID3D11VideoContext*>(device_->Video());
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG ImmediateContext::AddRef() { return device_->AddRef(); }
ULONG ImmediateContext::Release() { return device_->Release(); }

void ImmediateContext::GetDevice(ID3D11Device** ppDevice) {
    if (ppDevice == nullptr) return;
    device_->AddRef();
    *ppDevice = device_->AsDevice();
}

}  // namespace d3d11_standin
