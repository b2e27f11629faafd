// Private data of devices and textures: byte blocks or interface references under a GUID.
#include "standin_internal.h"

#include <win_standin_catch.h>

#include <cstring>
#include <utility>

namespace d3d11_standin {

bool PrivateDataStore::GuidLess::operator()(const GUID& a, const GUID& b) const {
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

PrivateDataStore::~PrivateDataStore() {
    for (auto& item : entries_) Clear(item.second);
}

void PrivateDataStore::Clear(Entry& entry) {
    if (entry.object != nullptr) entry.object->Release();
    entry.object = nullptr;
    entry.bytes.clear();
}

HRESULT PrivateDataStore::Get(const void* owner, REFGUID guid, UINT* pDataSize, void* pData) {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_GET_PRIVATE_DATA);
    record.Object = owner;
    record.Guid = guid;
    HRESULT hr = TakeInjectedFailure(D3D11_STANDIN_CALL_GET_PRIVATE_DATA);
    if (FAILED(hr)) {
        record.Reason = "injected";
    } else if (pDataSize == nullptr) {
        hr = E_INVALIDARG;
        record.Reason = "null size pointer";
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(guid);
        if (it == entries_.end()) {
            *pDataSize = 0;
            hr = DXGI_ERROR_NOT_FOUND;
            record.Reason = "no data under this GUID";
        } else {
            const Entry& entry = it->second;
            const UINT size =
                entry.object != nullptr ? static_cast<UINT>(sizeof(IUnknown*)) : static_cast<UINT>(entry.bytes.size());
            if (pData == nullptr) {
                hr = S_OK;
            } else if (*pDataSize < size) {
                hr = DXGI_ERROR_MORE_DATA;
                record.Reason = "buffer too small";
            } else if (entry.object != nullptr) {
                // An interface comes out with one more reference for the caller.
                entry.object->AddRef();
                std::memcpy(pData, &entry.object, sizeof(IUnknown*));
                hr = S_OK;
            } else {
                if (size != 0) std::memcpy(pData, entry.bytes.data(), size);
                hr = S_OK;
            }
            *pDataSize = size;
        }
        record.DataSize = *pDataSize;
    }
    record.Result = hr;
    Record(record);
    return hr;
}

HRESULT PrivateDataStore::Set(const void* owner, REFGUID guid, UINT dataSize, const void* pData) try {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_SET_PRIVATE_DATA);
    record.Object = owner;
    record.Guid = guid;
    record.DataSize = dataSize;
    HRESULT hr = TakeInjectedFailure(D3D11_STANDIN_CALL_SET_PRIVATE_DATA);
    if (FAILED(hr)) {
        record.Reason = "injected";
    } else if (pData == nullptr && dataSize != 0) {
        hr = E_INVALIDARG;
        record.Reason = "null data with a size";
    } else {
        // The new bytes and the entry's place are made before the old data goes, so that a failed
        // allocation leaves the data as it was.
        std::vector<uint8_t> bytes;
        if (pData != nullptr) {
            bytes.assign(static_cast<const uint8_t*>(pData), static_cast<const uint8_t*>(pData) + dataSize);
        }
        Entry old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(guid);
            if (it == entries_.end() && pData != nullptr) it = entries_.try_emplace(guid).first;
            if (it != entries_.end()) {
                old = std::exchange(it->second, Entry{});
                // Null data with size 0 only removes the entry.
                if (pData != nullptr) {
                    it->second.bytes = std::move(bytes);
                } else {
                    entries_.erase(it);
                }
            }
        }
        Clear(old);
        hr = S_OK;
    }
    record.Result = hr;
    Record(record);
    return hr;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT PrivateDataStore::SetInterface(const void* owner, REFGUID guid, const IUnknown* pData) try {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_SET_PRIVATE_DATA);
    record.Object = owner;
    record.Guid = guid;
    record.DataSize = static_cast<UINT>(sizeof(IUnknown*));
    HRESULT hr = TakeInjectedFailure(D3D11_STANDIN_CALL_SET_PRIVATE_DATA);
    if (FAILED(hr)) {
        record.Reason = "injected";
    } else {
        IUnknown* object = const_cast<IUnknown*>(pData);
        Entry old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(guid);
            // The entry's place is made before any reference is taken, so that a failed allocation
            // leaves the data as it was.
            if (it == entries_.end() && object != nullptr) it = entries_.try_emplace(guid).first;
            // Take the new reference before dropping the old one: the two may be the same object.
            if (object != nullptr) object->AddRef();
            if (it != entries_.end()) {
                old = std::exchange(it->second, Entry{});
                if (object != nullptr) {
                    it->second.object = object;
                } else {
                    entries_.erase(it);
                }
            }
        }
        // Released outside the lock: the old object's death may come back to this store.
        Clear(old);
        hr = S_OK;
    }
    record.Result = hr;
    Record(record);
    return hr;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

}  // namespace d3d11_standin
