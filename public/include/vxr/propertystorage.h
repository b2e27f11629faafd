// Property storages: named values (wide, case-sensitive names) holding variants.
//
// VXRPropertyStorage is the interface of every object that carries named values;
// VXRPropertyStorageImpl the free-form implementation (any name, any type) that the
// context and the data objects mix in. VXRPropertyStorageEx adds registered property
// descriptions and validation; VXRPropertyStorageExImpl, the storage of every
// component, lets only described properties in, converted and range-checked.
//
// Every stored change is announced first to the storage's own OnPropertyChanged hook,
// then to the observers in the order they were added, on the setting thread and
// under the observer list's lock. The value maps have no lock: calls on one storage
// must not overlap.
#pragma once

#include <map>

#include "vxr/interface.h"
#include "vxr/platform.h"
#include "vxr/propertyinfo.h"
#include "vxr/result.h"
#include "vxr/strings.h"
#include "vxr/variant.h"

namespace vxr {

// Told of every stored change, after the storage's own hook.
class VXRPropertyStorageObserver {
public:
    virtual void OnPropertyChanged(const wchar_t* pName) = 0;

protected:
    ~VXRPropertyStorageObserver() {}
};

class VXR_CORE_API VXRPropertyStorage : public virtual VXRInterface {
public:
    VXR_DECLARE_IID(0xc7cec05b, 0xcfb9, 0x48af, 0xac, 0xe3, 0xf6, 0x8d, 0xf8, 0x39, 0x5f, 0xe3)

    // The value is copied; the caller keeps what it passed.
    virtual VXR_RESULT SetProperty(const wchar_t* pName, VXRVariantStruct value) = 0;
    // *pValue must be an initialised variant; it receives a copy the caller clears.
    virtual VXR_RESULT GetProperty(const wchar_t* pName, VXRVariantStruct* pValue) const = 0;
    virtual bool HasProperty(const wchar_t* pName) const = 0;
    virtual int32_t GetPropertyCount() const = 0;
    virtual VXR_RESULT Clear() = 0;
    // Copies the stored values into pDest; names pDest already has are skipped unless
    // overwrite is set. deep clones interface values that answer VXRClonable.
    virtual VXR_RESULT AddTo(VXRPropertyStorage* pDest, bool overwrite, bool deep) const = 0;
    // Replaces pDest's values with copies of this storage's; onto itself: nothing.
    virtual VXR_RESULT CopyTo(VXRPropertyStorage* pDest, bool deep) const = 0;
    virtual void AddObserver(VXRPropertyStorageObserver* pObserver) = 0;
    virtual void RemoveObserver(VXRPropertyStorageObserver* pObserver) = 0;

    // Typed helpers around a temporary VXRVariant.
    // Reads into *pValue (int32, int64, double, bool or VXRVariant) only on VXR_OK; a
    // value that does not convert gives 0 / false. Answers the storage's result.
    template <class T>
    VXR_RESULT GetProperty(const wchar_t* pName, T* pValue) const {
        VXRVariant value;
        const VXR_RESULT result = GetProperty(pName, static_cast<VXRVariantStruct*>(&value));
        if (result == VXR_OK && pValue != nullptr) {
            AssignTyped(value, pValue);
        }
        return result;
    }
    // Stores a value given as int32, int64, bool, double, text or an interface smart
    // pointer; a text that cannot be copied answers VXR_OUT_OF_MEMORY.
    template <class T>
    VXR_RESULT SetProperty(const wchar_t* pName, const T& value) {
        VXRVariant temporary(value);
        if (temporary.Empty()) return VXR_OUT_OF_MEMORY;  // only a failed copy leaves it empty
        const VXRVariantStruct& plain = temporary;
        return SetProperty(pName, plain);
    }
    VXR_RESULT SetProperty(const wchar_t* pName, const VXRVariant& value) {
        const VXRVariantStruct& plain = value;
        return SetProperty(pName, plain);
    }

protected:
    VXRPropertyStorage() {}
    ~VXRPropertyStorage() override {}

private:
    static void AssignTyped(const VXRVariant& value, int32_t* pValue) { *pValue = static_cast<int>(value); }
    static void AssignTyped(const VXRVariant& value, int64_t* pValue) { *pValue = value.ToInt64(); }
    static void AssignTyped(const VXRVariant& value, long long* pValue) { *pValue = value.ToInt64(); }
    static void AssignTyped(const VXRVariant& value, double* pValue) { *pValue = value.ToDouble(); }
    static void AssignTyped(const VXRVariant& value, bool* pValue) { *pValue = value.ToBool(); }
    static void AssignTyped(const VXRVariant& value, VXRVariant* pValue) { *pValue = value; }
};

class VXR_CORE_API VXRPropertyStorageEx : public virtual VXRPropertyStorage {
public:
    VXR_DECLARE_IID(0x16b8958d, 0xe943, 0x4a33, 0xa3, 0x5a, 0x88, 0x5a, 0xd8, 0x28, 0xf2, 0x67)

    virtual uint32_t GetPropertiesInfoCount() const = 0;
    // The first registered description of that name (pointing into the registered
    // array), or VXR_NOT_FOUND.
    virtual VXR_RESULT GetPropertyInfo(const wchar_t* pName, const VXRPropertyInfo** ppParamInfo) const = 0;
    // The element index of the registered array; VXR_OUT_OF_RANGE (and null) beyond it.
    virtual VXR_RESULT GetPropertyInfo(uint32_t index, const VXRPropertyInfo** ppParamInfo) const = 0;
    // Converts value to the described type into *pOutValidated (an initialised
    // variant) and checks its range: VXR_NOT_FOUND, VXR_INVALID_ARG, VXR_OUT_OF_RANGE.
    virtual VXR_RESULT ValidateProperty(const wchar_t* pName, VXRVariantStruct value,
                                        VXRVariantStruct* pOutValidated) const = 0;

    using VXRPropertyStorage::GetProperty;
    using VXRPropertyStorage::SetProperty;

protected:
    VXRPropertyStorageEx();
    ~VXRPropertyStorageEx() override;
};

typedef std::map<vxr_wstring, VXRVariant, std::less<>, vxr_allocator<std::pair<const vxr_wstring, VXRVariant>>>
    VXRPropertyValueMap;

// The free-form storage: every name may hold a value of any type. The class that
// mixes it in supplies Acquire and Release.
class VXR_CORE_API VXRPropertyStorageImpl : public VXRObservableImpl<VXRPropertyStorageObserver>,
                                            public virtual VXRPropertyStorage {
public:
    VXRPropertyStorageImpl();
    ~VXRPropertyStorageImpl() override;

    void AddObserver(VXRPropertyStorageObserver* pObserver) override;
    void RemoveObserver(VXRPropertyStorageObserver* pObserver) override;
    // The hook, called after every stored change before the observers; empty here.
    virtual void OnPropertyChanged(const wchar_t* pName);

    // Answers VXRPropertyStorage only.
    VXR_RESULT QueryInterface(const VXRGuid& interfaceID, void** ppInterface) override;

    VXR_RESULT SetProperty(const wchar_t* pName, VXRVariantStruct value) override;
    VXR_RESULT GetProperty(const wchar_t* pName, VXRVariantStruct* pValue) const override;
    bool HasProperty(const wchar_t* pName) const override;
    int32_t GetPropertyCount() const override;
    VXR_RESULT Clear() override;
    VXR_RESULT AddTo(VXRPropertyStorage* pDest, bool overwrite, bool deep) const override;
    VXR_RESULT CopyTo(VXRPropertyStorage* pDest, bool deep) const override;

    using VXRPropertyStorage::GetProperty;
    using VXRPropertyStorage::SetProperty;

private:
    VXRPropertyStorageImpl(const VXRPropertyStorageImpl&) = delete;
    VXRPropertyStorageImpl& operator=(const VXRPropertyStorageImpl&) = delete;

    VXRPropertyValueMap m_PropertyValues;
};

// The storage of every component: only described properties, converted to the
// described type and checked against its range or enumeration; a property never set
// reads as its default. Outside reads and writes honour the access bits; the
// component's own private ones ignore them. The deriving class supplies Acquire,
// Release and QueryInterface.
class VXR_CORE_API VXRPropertyStorageExImpl : public VXRObservableImpl<VXRPropertyStorageObserver>,
                                              public virtual VXRPropertyStorageEx {
public:
    VXRPropertyStorageExImpl();
    ~VXRPropertyStorageExImpl() override;

    void AddObserver(VXRPropertyStorageObserver* pObserver) override;
    void RemoveObserver(VXRPropertyStorageObserver* pObserver) override;
    // Keeps the array (not owned, not copied) and its count; a later call replaces both.
    virtual VXR_RESULT RegisterProperties(VXRPropertyInfoImpl* pPropertiesInfo, uint32_t count);
    // The hook, called after every stored change before the observers; empty here.
    virtual void OnPropertyChanged(const wchar_t* pName);

    VXR_RESULT SetProperty(const wchar_t* pName, VXRVariantStruct value) override;
    VXR_RESULT GetProperty(const wchar_t* pName, VXRVariantStruct* pValue) const override;
    // True when a description of the name is registered, stored value or not.
    bool HasProperty(const wchar_t* pName) const override;
    int32_t GetPropertyCount() const override;
    VXR_RESULT Clear() override;
    VXR_RESULT AddTo(VXRPropertyStorage* pDest, bool overwrite, bool deep) const override;
    VXR_RESULT CopyTo(VXRPropertyStorage* pDest, bool deep) const override;

    uint32_t GetPropertiesInfoCount() const override;
    VXR_RESULT GetPropertyInfo(const wchar_t* pName, const VXRPropertyInfo** ppParamInfo) const override;
    VXR_RESULT GetPropertyInfo(uint32_t index, const VXRPropertyInfo** ppParamInfo) const override;
    VXR_RESULT ValidateProperty(const wchar_t* pName, VXRVariantStruct value,
                                VXRVariantStruct* pOutValidated) const override;

    using VXRPropertyStorage::GetProperty;
    using VXRPropertyStorage::SetProperty;

protected:
    // The component's own write and read: validation and storage, or the stored value
    // else the default, without the access test.
    VXR_RESULT SetPrivateProperty(const wchar_t* pName, VXRVariantStruct value);
    VXR_RESULT GetPrivateProperty(const wchar_t* pName, VXRVariantStruct* pValue) const;
    // A value is stored under the name.
    bool HasPrivateProperty(const wchar_t* pName) const;
    // A plain write into the stored values: no validation, no hook, no observers.
    VXR_RESULT StorePrivateValue(const wchar_t* pName, VXRVariantStruct value);
    // Rewrites the access bits of a described property in the registered array (every
    // storage that registered the same array sees it).
    VXR_RESULT SetAccessType(const wchar_t* pName, VXR_PROPERTY_ACCESS_TYPE accessType);

    template <class T>
    VXR_RESULT SetPrivateProperty(const wchar_t* pName, const T& value) {
        VXRVariant temporary(value);
        if (temporary.Empty()) return VXR_OUT_OF_MEMORY;  // only a failed copy leaves it empty
        const VXRVariantStruct& plain = temporary;
        return SetPrivateProperty(pName, plain);
    }
    VXR_RESULT SetPrivateProperty(const wchar_t* pName, const VXRVariant& value) {
        const VXRVariantStruct& plain = value;
        return SetPrivateProperty(pName, plain);
    }

private:
    VXRPropertyStorageExImpl(const VXRPropertyStorageExImpl&) = delete;
    VXRPropertyStorageExImpl& operator=(const VXRPropertyStorageExImpl&) = delete;

    VXRPropertyInfoImpl* m_pPropertiesInfo;
    uint32_t m_PropertiesInfoCount;
    VXRPropertyValueMap m_PropertyValues;
};

}  // namespace vxr
