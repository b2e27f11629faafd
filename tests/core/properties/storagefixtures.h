// Storages, observers and interface objects for the property-storage tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/counted.h"
#include "support/tracecapture.h"
#include "vxr/propertystorage.h"

namespace vxr::test {

// Hook and observer calls in the order they happened, as "who:name".
struct EventLog {
    // Entries stay in call order, so a test can compare the whole sequence of hook and observer
    // calls at once.
    std::vector<std::string> events;
    void Add(const char* who, const wchar_t* name) {
        std::string text(who);
        text += ':';
        // Each wide character is narrowed with a plain cast, so a change to L"Size" seen by the
        // storage's own hook is logged as "hook:Size".
        for (const wchar_t* p = name; *p != 0; ++p) text += static_cast<char>(*p);
        events.push_back(text);
    }
};

class RecordingObserver : public vxr::VXRPropertyStorageObserver {
public:
    RecordingObserver(EventLog* pLog, const char* who) : m_pLog(pLog), m_who(who) {}
    // Entries carry the tag given at construction, so several observers on one storage can be told
    // apart from each other and from the storage's "hook" entries.
    void OnPropertyChanged(const wchar_t* pName) override { m_pLog->Add(m_who, pName); }

private:
    // Not owned: the log must outlive the observer.
    EventLog* m_pLog;
    const char* m_who;
};

class IPlainStorage : public virtual vxr::VXRPropertyStorage {};

// A free-form storage whose hook logs, and which can refuse names with a given result.
class PlainStorage : public vxr::VXRInterfaceImpl<IPlainStorage>, public vxr::VXRPropertyStorageImpl {
public:
    explicit PlainStorage(EventLog* pLog) : m_pLog(pLog) {}

    // The interface side is asked first; only if it does not answer VXR_OK is the property-storage
    // side asked, so a query for either side succeeds.
    VXR_RESULT QueryInterface(const vxr::VXRGuid& interfaceID, void** ppInterface) override {
        if (vxr::VXRInterfaceImpl<IPlainStorage>::QueryInterface(interfaceID, ppInterface) == VXR_OK) return VXR_OK;
        return vxr::VXRPropertyStorageImpl::QueryInterface(interfaceID, ppInterface);
    }
    void OnPropertyChanged(const wchar_t* pName) override { m_pLog->Add("hook", pName); }

    // A refused name returns its stored result without calling the base SetProperty.
    VXR_RESULT SetProperty(const wchar_t* pName, vxr::VXRVariantStruct value) override {
        // A null name skips the lookup, because building a std::wstring key from null is
        // undefined, and goes straight to the base, which decides the result.
        if (pName != nullptr) {
            const auto it = m_refused.find(pName);
            if (it != m_refused.end()) return it->second;
        }
        return vxr::VXRPropertyStorageImpl::SetProperty(pName, value);
    }
    using vxr::VXRPropertyStorageImpl::GetProperty;
    using vxr::VXRPropertyStorageImpl::SetProperty;

    // Calling again for the same name replaces the earlier result.
    void Refuse(const wchar_t* pName, VXR_RESULT result) { m_refused[pName] = result; }

private:
    EventLog* m_pLog;
    // Keys are copied into std::wstring, so the caller's name pointer need not stay alive.
    std::map<std::wstring, VXR_RESULT> m_refused;
};

class IExStorage : public virtual vxr::VXRPropertyStorageEx {};

// An extended storage with its protected operations opened for the tests.
class ExStorage : public vxr::VXRInterfaceImpl<IExStorage>, public vxr::VXRPropertyStorageExImpl {
public:
    // A null table registers nothing, and count is then ignored.
    ExStorage(EventLog* pLog, vxr::VXRPropertyInfoImpl* pTable, uint32_t count) : m_pLog(pLog) {
        if (pTable != nullptr) RegisterProperties(pTable, count);
    }
    void OnPropertyChanged(const wchar_t* pName) override { m_pLog->Add("hook", pName); }

    using vxr::VXRPropertyStorageExImpl::GetPrivateProperty;
    using vxr::VXRPropertyStorageExImpl::GetProperty;
    using vxr::VXRPropertyStorageExImpl::HasPrivateProperty;
    using vxr::VXRPropertyStorageExImpl::SetAccessType;
    using vxr::VXRPropertyStorageExImpl::SetPrivateProperty;
    using vxr::VXRPropertyStorageExImpl::SetProperty;

private:
    EventLog* m_pLog;
};

// An object that can be cloned (or made to fail its clones).
class ClonableObject : public vxr::VXRInterfaceImpl<vxr::VXRClonable> {
public:
    ClonableObject() : m_clones(0), m_failure(VXR_OK) {}
    VXR_RESULT Clone(vxr::VXRClonable** ppCloned) override {
        // A set failure is returned before counting, so Clones counts only successful clones, and
        // ppCloned is left unwritten.
        if (m_failure != VXR_OK) return m_failure;
        ++m_clones;
        // The new clone starts with no clones and no failure; the Acquire gives the caller its
        // reference.
        ClonableObject* pClone = new ClonableObject();
        pClone->Acquire();
        *ppCloned = pClone;
        return VXR_OK;
    }
    int Clones() const { return m_clones; }
    void FailClones(VXR_RESULT failure) { m_failure = failure; }

private:
    int m_clones;
    VXR_RESULT m_failure;
};

// A failed read answers -999 and a value of another type answers -998, so a test can tell a
// missing property from one of the wrong type.
inline int64_t ReadInt(vxr::VXRPropertyStorage* pStorage, const wchar_t* pName) {
    vxr::VXRVariant value;
    if (pStorage->GetProperty(pName, static_cast<vxr::VXRVariantStruct*>(&value)) != VXR_OK) return -999;
    return value.type == vxr::VXR_VARIANT_INT64 ? value.int64Value : -998;
}

// The interface stored under the name (the storage keeps its reference).
inline vxr::VXRInterface* ReadInterface(vxr::VXRPropertyStorage* pStorage, const wchar_t* pName) {
    vxr::VXRVariant value;
    // Missing and non-interface values both give nullptr, and no reference is added for the
    // caller.
    if (pStorage->GetProperty(pName, static_cast<vxr::VXRVariantStruct*>(&value)) != VXR_OK) return nullptr;
    return value.type == vxr::VXR_VARIANT_INTERFACE ? value.interfaceValue : nullptr;
}

}  // namespace vxr::test
