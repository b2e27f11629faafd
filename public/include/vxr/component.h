// Components: the interface every processing unit of the plug-ins implements (a
// property storage with a fixed life cycle), the templates a component class is
// assembled from, the application's output allocator, the caps interfaces the
// components expose and the static property table every component class registers.
//
// Header-only: every plug-in compiles against this one copy. The order of the
// operations of every interface here is part of the contract between the core
// library, the plug-ins and applications.
//
//   class MyComponent : public vxr::VXRPropertyStorageExImpl_T<vxr::VXRInterfaceImpl<vxr::VXRComponent>> {
//   public:
//       explicit MyComponent(vxr::VXRContext* pContext) : m_pContext(pContext) {
//           RegisterProperties(Table::Get(&BuildTable), Table::Count());
//       }
//       ...
//   };
#pragma once

#include <atomic>
#include <mutex>
#include <new>

#include "vxr/caps.h"
#include "vxr/context.h"
#include "vxr/data.h"
#include "vxr/interface.h"
#include "vxr/propertyinfo.h"
#include "vxr/propertystorage.h"
#include "vxr/surfaceformat.h"
#include "vxr/trace.h"
#include "vxr/variant.h"

namespace vxr {

// The application's allocator of output data objects. No identifier of its own.
class VXROutputDataCallback : public virtual VXRInterface {
public:
    // A buffer of at least size bytes in memory of type, one reference for the caller.
    virtual VXR_RESULT AllocBuffer(VXR_MEMORY_TYPE type, size_t size, VXRBuffer** ppBuffer) = 0;
    // A surface of the format and picture size whose memory is at least
    // allocWidth x allocHeight, one reference for the caller.
    virtual VXR_RESULT AllocSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                                    int32_t allocWidth, int32_t allocHeight, VXRSurface** ppSurface) = 0;
};

class VXR_CORE_API VXRComponent : public virtual VXRPropertyStorageEx {
public:
    VXR_DECLARE_IID(0x8b51e5e4, 0x455d, 0x4034, 0xa7, 0x46, 0xde, 0x1b, 0xed, 0xc3, 0xc4, 0x06)

    virtual VXR_RESULT Init(VXR_SURFACE_FORMAT format, int32_t width, int32_t height) = 0;
    virtual VXR_RESULT Reinit(int32_t width, int32_t height) = 0;
    virtual VXR_RESULT Terminate() = 0;
    virtual VXR_RESULT Drain() = 0;
    virtual VXR_RESULT Flush() = 0;
    virtual VXR_RESULT SubmitInput(VXRData* pData) = 0;
    // An output carries one reference for the receiver.
    virtual VXR_RESULT QueryOutput(VXRData** ppData) = 0;
    // Lent without a reference.
    virtual VXRContext* GetContext() = 0;
    virtual VXR_RESULT SetOutputDataCallback(VXROutputDataCallback* callback) = 0;
};

// The component base: the core's described-property storage joined to the reference
// count of Base (VXRInterfaceImpl<VXRComponent>). Whichever view a caller holds, the
// object has one count, one storage and one observer list. Queries answer, in this
// order, VXRInterface, VXRComponent, VXRPropertyStorage and VXRPropertyStorageEx; a
// class with more interfaces replaces QueryInterface and starts with Base's.
template <class Base>
class VXRPropertyStorageExImpl_T : public VXRPropertyStorageExImpl, public virtual Base {
public:
    VXRPropertyStorageExImpl_T() {}
    ~VXRPropertyStorageExImpl_T() override {}

    VXR_RESULT QueryInterface(const VXRGuid& interfaceID, void** ppInterface) override {
        if (Base::QueryInterface(interfaceID, ppInterface) == VXR_OK) return VXR_OK;
        if (ppInterface == nullptr) return VXR_INVALID_POINTER;
        if (interfaceID == VXRPropertyStorage::IID()) {
            *ppInterface = static_cast<void*>(static_cast<VXRPropertyStorage*>(this));
        } else if (interfaceID == VXRPropertyStorageEx::IID()) {
            *ppInterface = static_cast<void*>(static_cast<VXRPropertyStorageEx*>(this));
        } else {
            return VXR_NO_INTERFACE;
        }
        this->Acquire();
        return VXR_OK;
    }

    using VXRPropertyStorageExImpl::AddObserver;
    using VXRPropertyStorageExImpl::Clear;
    using VXRPropertyStorageExImpl::GetProperty;
    using VXRPropertyStorageExImpl::RemoveObserver;
    using VXRPropertyStorageExImpl::SetProperty;

private:
    VXRPropertyStorageExImpl_T(const VXRPropertyStorageExImpl_T&) = delete;
    VXRPropertyStorageExImpl_T& operator=(const VXRPropertyStorageExImpl_T&) = delete;
};

// The shorthand every component class derives from first.
typedef VXRPropertyStorageExImpl_T<VXRInterfaceImpl<VXRComponent>> VXRComponentBase;

// The static property table of one component class (Owner): N descriptions built by
// the first call of Get, in the order the build function constructs them, and
// destroyed at process exit. The storage keeps only a pointer to the array, so every
// instance of the class registers the same one. When memory runs out while the table
// is built, Get destroys what was built and answers null (RegisterProperties then
// refuses it); a later call builds it again.
template <class Owner, uint32_t N>
class VXRPropertyTable_T {
public:
    // Constructs all N entries in order with placement new (pEntries[i] is raw memory).
    typedef void (*BuildFunction)(VXRPropertyInfoImpl* pEntries);

    static VXRPropertyInfoImpl* Get(BuildFunction build) {
        static Holder s_holder;
        return s_holder.Entries(build);
    }
    static constexpr uint32_t Count() { return N; }

private:
    class Holder {
    public:
        Holder() {}
        ~Holder() {
            if (m_built.load(std::memory_order_acquire)) Destroy();
        }
        VXRPropertyInfoImpl* Entries(BuildFunction build) {
            if (!m_built.load(std::memory_order_acquire)) {
                std::lock_guard<std::mutex> guard(m_buildLock);
                if (!m_built.load(std::memory_order_relaxed) && !Build(build)) return nullptr;
            }
            return Table();
        }

    private:
        VXRPropertyInfoImpl* Table() { return reinterpret_cast<VXRPropertyInfoImpl*>(m_storage); }
        // A description that could not allocate is left without a name.
        bool Build(BuildFunction build) {
            build(Table());
            for (uint32_t i = 0; i < N; ++i) {
                if (Table()[i].name == nullptr) {
                    Destroy();
                    VXRTraceW(nullptr, 0, VXR_TRACE_ERROR, L"VXRPropertyTable", 0,
                              L"Out of memory while building the property descriptions");
                    return false;
                }
            }
            m_built.store(true, std::memory_order_release);
            return true;
        }
        void Destroy() {
            for (uint32_t i = N; i > 0; --i) Table()[i - 1].~VXRPropertyInfoImpl();
        }

        alignas(VXRPropertyInfoImpl) unsigned char m_storage[N * sizeof(VXRPropertyInfoImpl)];
        std::atomic<bool> m_built{false};
        std::mutex m_buildLock;
    };
};

// ---- caps interfaces -------------------------------------------------------------------
// Implemented by the component objects themselves: a caps view keeps its component
// alive. Each private interface has the one operation the capability manager calls
// before it hands out the public view.

class VXRDecoderCaps : public virtual VXRCaps {
public:
    VXR_DECLARE_IID(0x367247f4, 0x25a0, 0x47d1, 0x9d, 0x5b, 0x90, 0x01, 0x78, 0x97, 0xea, 0xdc)

    virtual VXR_RESULT QueryDecoderCaps() = 0;
};

class VXRDecoderCapsPrivate : public virtual VXRDecoderCaps {
public:
    VXR_DECLARE_IID(0xf2c9f280, 0xa09d, 0x4529, 0xb9, 0x72, 0x1b, 0xca, 0xcc, 0x8f, 0x4e, 0x7e)

    // Gathers the capabilities from the devices of the component's context.
    virtual VXR_RESULT InitCaps() = 0;
};

class VXREncoderCaps : public virtual VXRCaps {
public:
    VXR_DECLARE_IID(0x92ea1672, 0x7311, 0x46e6, 0xa6, 0x02, 0x93, 0xa9, 0xc3, 0x6c, 0x6e, 0x69)

    virtual int32_t GetMaxBitrate() = 0;
};

class VXRH264EncoderCaps : public virtual VXREncoderCaps {
public:
    VXR_DECLARE_IID(0x9e2b640c, 0xf5d6, 0x426e, 0x94, 0x9e, 0x2f, 0xae, 0x7a, 0x58, 0x5e, 0xd5)

    virtual int32_t GetNumOfProfiles() = 0;
    virtual int32_t GetProfileAt(int32_t index) = 0;
    virtual int32_t GetNumOfLevels() = 0;
    virtual int32_t GetLevelAt(int32_t index) = 0;
    virtual int32_t GetNumOfRateControlMethods() = 0;
    virtual int32_t GetRateControlMethodAt(int32_t index) = 0;
    virtual int32_t GetCapsValueA() = 0;
    virtual bool IsBPictureSupported() = 0;
    virtual void GetCapsValuePair(int32_t* pFirst, int32_t* pSecond) = 0;
    virtual bool IsCapsFlagSet() = 0;
    virtual int32_t GetMaxTemporalLayers() = 0;
};

class VXREncoderCapsPrivate : public virtual VXRH264EncoderCaps {
public:
    VXR_DECLARE_IID(0x13edc753, 0x0795, 0x49fc, 0xb0, 0xae, 0x69, 0x4c, 0x33, 0x6c, 0xe3, 0xe5)

    // The counted copy of the context is released when the call returns.
    virtual VXR_RESULT InitCaps(VXRInterfacePtr_T<VXRContext> pContext) = 0;
};

class VXRVideoConverterCaps : public virtual VXRCaps {
public:
    VXR_DECLARE_IID(0xc2cf7c7d, 0x5c9a, 0x4060, 0xbc, 0x67, 0xef, 0xed, 0x10, 0xb1, 0xcb, 0x47)
};

class VXRVideoConverterCapsPrivate : public virtual VXRVideoConverterCaps {
public:
    VXR_DECLARE_IID(0xc71959b4, 0xf025, 0x4c8a, 0xa3, 0x18, 0x32, 0xe5, 0xb9, 0xd6, 0x03, 0xb5)

    virtual VXR_RESULT InitCaps() = 0;
};

// The private caps of a video processor. Its identifier is the value of
// VXRDecoderCaps's; no component of the system implements it.
class VXRVideoProcessorCapsPrivate : public virtual VXRCaps {
public:
    VXR_DECLARE_IID(0x367247f4, 0x25a0, 0x47d1, 0x9d, 0x5b, 0x90, 0x01, 0x78, 0x97, 0xea, 0xdc)

    virtual VXR_RESULT InitCaps(VXRInterfacePtr_T<VXRContext> pContext) = 0;
};

}  // namespace vxr
