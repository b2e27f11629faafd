// The object model: interface identifiers, the reference-counted root interface, its
// implementation template, smart pointers, observer lists and the allocator every
// container of the framework uses.
//
// Every interface inherits VXRInterface virtually (directly or through the interfaces
// it extends), so an object has one reference count and one destructor whatever the
// number of interfaces it implements. Each interface declares its identifier with
// VXR_DECLARE_IID inside its class.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "vxr/os.h"
#include "vxr/platform.h"
#include "vxr/result.h"
#include "vxr/sync.h"

namespace vxr {

// ---- identifiers ---------------------------------------------------------------

// 16 bytes: one 32-bit part, two 16-bit parts, eight bytes. Equality only; there is
// no ordering and no text form.
struct VXRGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    // The all-zero identifier, which no interface has.
    constexpr VXRGuid() : data1(0), data2(0), data3(0), data4{0, 0, 0, 0, 0, 0, 0, 0} {}
    constexpr VXRGuid(uint32_t l, uint16_t w1, uint16_t w2, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5,
                      uint8_t b6, uint8_t b7, uint8_t b8)
        : data1(l), data2(w1), data3(w2), data4{b1, b2, b3, b4, b5, b6, b7, b8} {}

    constexpr bool operator==(const VXRGuid& other) const {
        if (data1 != other.data1 || data2 != other.data2 || data3 != other.data3) return false;
        for (int i = 0; i < 8; ++i) {
            if (data4[i] != other.data4[i]) return false;
        }
        return true;
    }
    constexpr bool operator!=(const VXRGuid& other) const { return !(*this == other); }
};
static_assert(sizeof(VXRGuid) == 16, "VXRGuid is 16 bytes");
static_assert(offsetof(VXRGuid, data2) == 4 && offsetof(VXRGuid, data3) == 6 && offsetof(VXRGuid, data4) == 8,
              "VXRGuid layout");

}  // namespace vxr

// Declares the static IID() of an interface class from the 11 parts of its identifier:
//   class MyInterface : public virtual vxr::VXRInterface {
//   public:
//       VXR_DECLARE_IID(0x9d872f34, 0x90dc, 0x4b93, 0xb6, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdb)
//       ...
// IID() returns the same constant on every call and allocates nothing.
#define VXR_DECLARE_IID(l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                              \
    static const ::vxr::VXRGuid& IID() {                                                                        \
        static constexpr ::vxr::VXRGuid s_iid((l), (w1), (w2), (b1), (b2), (b3), (b4), (b5), (b6), (b7), (b8)); \
        return s_iid;                                                                                           \
    }

namespace vxr {

// ---- root classes ---------------------------------------------------------------

class VXR_CORE_API VXRObject {
public:
    virtual ~VXRObject() {}
};

class VXR_CORE_API VXRInterface : public VXRObject {
public:
    VXR_DECLARE_IID(0x9d872f34, 0x90dc, 0x4b93, 0xb6, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdb)

    // Adds one reference; returns the new count.
    virtual int32_t Acquire() = 0;
    // Drops one reference; the call that brings the count to 0 destroys the object
    // and returns 0.
    virtual int32_t Release() = 0;
    // Answers the interface asked for, acquired once, or VXR_NO_INTERFACE leaving
    // *ppInterface as it was.
    virtual VXR_RESULT QueryInterface(const VXRGuid& interfaceID, void** ppInterface) = 0;
};

// Asked for when a property storage copies an interface value deeply.
class VXR_CORE_API VXRClonable : public virtual VXRInterface {
public:
    VXR_DECLARE_IID(0xbae69a4d, 0xd445, 0x4851, 0x9b, 0xc1, 0x3f, 0xf7, 0xe1, 0xb5, 0x5f, 0xcb)

    // Makes an independent copy of the object with one reference for the caller.
    virtual VXR_RESULT Clone(VXRClonable** ppCloned) = 0;
};

// ---- implementation template ----------------------------------------------------

// Implements the reference count and QueryInterface for VXRInterface and T.
// Classes with further interfaces replace QueryInterface: they test their own
// identifiers, then call VXRInterfaceImpl<T>::QueryInterface, then their other
// implementation bases.
template <class T>
class VXRInterfaceImpl : public T {
public:
    VXRInterfaceImpl() : m_refCount(0) {}
    ~VXRInterfaceImpl() override {}

    int32_t Acquire() override { return vxr_atomic_inc(&m_refCount); }

    int32_t Release() override {
        const int32_t count = vxr_atomic_dec(&m_refCount);
        if (count == 0) {
            delete static_cast<VXRInterface*>(this);
        }
        return count;
    }

    VXR_RESULT QueryInterface(const VXRGuid& interfaceID, void** ppInterface) override {
        if (ppInterface == nullptr) return VXR_INVALID_POINTER;
        if (interfaceID == VXRInterface::IID()) {
            *ppInterface = static_cast<void*>(static_cast<VXRInterface*>(this));
        } else if (interfaceID == T::IID()) {
            *ppInterface = static_cast<void*>(static_cast<T*>(this));
        } else {
            return VXR_NO_INTERFACE;
        }
        this->Acquire();
        return VXR_OK;
    }

    // The current count, read without synchronisation.
    virtual int32_t RefCount() { return m_refCount; }

private:
    VXRInterfaceImpl(const VXRInterfaceImpl&) = delete;
    VXRInterfaceImpl& operator=(const VXRInterfaceImpl&) = delete;
    int32_t m_refCount;
};

// ---- smart pointers ---------------------------------------------------------------

// Holds one T*, null or carrying one reference that belongs to the holder.
template <class T>
class VXRInterfacePtr_T {
public:
    VXRInterfacePtr_T() : m_p(nullptr) {}
    VXRInterfacePtr_T(T* p) : m_p(p) {
        if (m_p) m_p->Acquire();
    }
    VXRInterfacePtr_T(const VXRInterfacePtr_T& other) : m_p(other.m_p) {
        if (m_p) m_p->Acquire();
    }
    template <class U>
    VXRInterfacePtr_T(const VXRInterfacePtr_T<U>& other) : m_p(other.GetPtr()) {
        if (m_p) m_p->Acquire();
    }
    VXRInterfacePtr_T(VXRInterfacePtr_T&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~VXRInterfacePtr_T() {
        if (m_p) m_p->Release();
    }

    // Assigning the pointer already held changes nothing; otherwise the new pointer
    // is acquired before the old one is released.
    VXRInterfacePtr_T& operator=(T* p) {
        if (p != m_p) {
            T* old = m_p;
            m_p = p;
            if (m_p) m_p->Acquire();
            if (old) old->Release();
        }
        return *this;
    }
    VXRInterfacePtr_T& operator=(const VXRInterfacePtr_T& other) { return *this = other.m_p; }
    template <class U>
    VXRInterfacePtr_T& operator=(const VXRInterfacePtr_T<U>& other) {
        return *this = static_cast<T*>(other.GetPtr());
    }
    VXRInterfacePtr_T& operator=(VXRInterfacePtr_T&& other) noexcept {
        if (this != std::addressof(other)) {
            T* old = m_p;
            m_p = other.m_p;
            other.m_p = nullptr;
            if (old) old->Release();
        }
        return *this;
    }

    // For use as an out parameter: releases what is held and hands out the address
    // of the (now null) internal pointer.
    T** operator&() {
        Reset();
        return &m_p;
    }

    T* operator->() const { return m_p; }
    operator T*() const { return m_p; }
    T* GetPtr() const { return m_p; }
    bool operator==(T* p) const { return m_p == p; }
    bool operator!=(T* p) const { return m_p != p; }
    bool operator==(const VXRInterfacePtr_T& other) const { return m_p == other.m_p; }
    bool operator!=(const VXRInterfacePtr_T& other) const { return m_p != other.m_p; }

    // Releases what is held and becomes null.
    void Reset() {
        if (m_p) {
            T* old = m_p;
            m_p = nullptr;
            old->Release();
        }
    }
    // Takes over a reference the caller owns (no Acquire).
    void Attach(T* p) {
        Reset();
        m_p = p;
    }
    // Hands the held reference to the caller and becomes null.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

protected:
    T* m_p;
};

// A smart pointer filled by asking another interface for T (QueryInterface of
// T::IID()); null when the source is null or does not answer T.
template <class T>
class VXRInterfacePtr_TAdapted : public VXRInterfacePtr_T<T> {
public:
    VXRInterfacePtr_TAdapted() {}
    template <class U>
    VXRInterfacePtr_TAdapted(U* source) {
        Adapt(source);
    }
    template <class U>
    VXRInterfacePtr_TAdapted(const VXRInterfacePtr_T<U>& source) {
        Adapt(source.GetPtr());
    }
    VXRInterfacePtr_TAdapted(const VXRInterfacePtr_TAdapted& other) : VXRInterfacePtr_T<T>(other) {}

    template <class U>
    VXRInterfacePtr_TAdapted& operator=(U* source) {
        Adapt(source);
        return *this;
    }
    template <class U>
    VXRInterfacePtr_TAdapted& operator=(const VXRInterfacePtr_T<U>& source) {
        Adapt(source.GetPtr());
        return *this;
    }
    VXRInterfacePtr_TAdapted& operator=(const VXRInterfacePtr_TAdapted& other) {
        VXRInterfacePtr_T<T>::operator=(other);
        return *this;
    }

private:
    template <class U>
    void Adapt(U* source) {
        T* adapted = nullptr;
        if (source != nullptr) {
            void* out = nullptr;
            if (source->QueryInterface(T::IID(), &out) == VXR_OK) adapted = static_cast<T*>(out);
        }
        this->Attach(adapted);
    }
};

// ---- allocator and vector -----------------------------------------------------------

// Stateless allocator over vxr_alloc/vxr_free; every container of the framework uses it.
template <class T>
struct vxr_allocator {
    typedef T value_type;
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef T& reference;
    typedef const T& const_reference;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;
    template <class U>
    struct rebind {
        typedef vxr_allocator<U> other;
    };

    vxr_allocator() noexcept {}
    template <class U>
    vxr_allocator(const vxr_allocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        void* p = vxr_alloc(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { vxr_free(p); }
    size_t max_size() const noexcept { return std::numeric_limits<size_t>::max() / sizeof(T); }
};

template <class T, class U>
inline bool operator==(const vxr_allocator<T>&, const vxr_allocator<U>&) noexcept {
    return true;
}
template <class T, class U>
inline bool operator!=(const vxr_allocator<T>&, const vxr_allocator<U>&) noexcept {
    return false;
}

template <class T>
using vxr_vector = std::vector<T, vxr_allocator<T>>;

// ---- observer lists -------------------------------------------------------------------

// An ordered list of observers (insertion order, duplicates allowed, not owned)
// guarded by a re-entrant critical section. Observers run with the lock held, so an
// observer may add observers to the list that is calling it; those are called in
// the same notification. The first kInlineObservers entries live in the object itself,
// so adding that many observers never allocates and cannot fail for want of memory.
template <class Observer>
class VXRObservableImpl {
public:
    VXRObservableImpl() {}

    virtual void AddObserver(Observer* pObserver) {
        VXRLock lock(&m_sect, VXR_INFINITE);
        if (m_observers.empty() && m_inlineCount < kInlineObservers) {
            m_inline[m_inlineCount++] = pObserver;
        } else {
            m_observers.push_back(pObserver);
        }
    }

    // Removes every entry equal to pObserver; an absent pointer changes nothing.
    virtual void RemoveObserver(Observer* pObserver) {
        VXRLock lock(&m_sect, VXR_INFINITE);
        for (size_t i = 0; i < ObserverCount();) {
            if (ObserverAt(i) == pObserver) {
                EraseObserver(i);
            } else {
                ++i;
            }
        }
    }

protected:
    ~VXRObservableImpl() {}

    void ClearObservers() {
        VXRLock lock(&m_sect, VXR_INFINITE);
        m_inlineCount = 0;
        m_observers.clear();
    }

    // Calls method on each observer in list order. The end of the list is read again
    // before each step; entries are addressed by position, so an observer that
    // changes the list from its callback never leaves the walk on freed memory.
    template <class R>
    void NotifyObservers(R (Observer::*method)()) {
        VXRLock lock(&m_sect, VXR_INFINITE);
        for (size_t i = 0; i < ObserverCount(); ++i) {
            Observer* observer = ObserverAt(i);
            (observer->*method)();
        }
    }
    template <class R, class P, class A>
    void NotifyObservers(R (Observer::*method)(P), A&& argument) {
        VXRLock lock(&m_sect, VXR_INFINITE);
        for (size_t i = 0; i < ObserverCount(); ++i) {
            Observer* observer = ObserverAt(i);
            (observer->*method)(argument);
        }
    }

private:
    static constexpr size_t kInlineObservers = 4;

    VXRObservableImpl(const VXRObservableImpl&) = delete;
    VXRObservableImpl& operator=(const VXRObservableImpl&) = delete;

    // The list is the inline entries followed by the heap ones; the heap holds entries
    // only while the inline ones are full.
    size_t ObserverCount() const { return m_inlineCount + m_observers.size(); }
    Observer* ObserverAt(size_t i) const { return i < m_inlineCount ? m_inline[i] : m_observers[i - m_inlineCount]; }
    void EraseObserver(size_t i) {
        if (i >= m_inlineCount) {
            m_observers.erase(m_observers.begin() + static_cast<ptrdiff_t>(i - m_inlineCount));
            return;
        }
        for (size_t j = i + 1; j < m_inlineCount; ++j) {
            m_inline[j - 1] = m_inline[j];
        }
        --m_inlineCount;
        // The first heap entry moves inline, so the order stays and the heap stays the tail.
        if (!m_observers.empty()) {
            m_inline[m_inlineCount++] = m_observers.front();
            m_observers.erase(m_observers.begin());
        }
    }

    Observer* m_inline[kInlineObservers] = {};
    size_t m_inlineCount = 0;
    vxr_vector<Observer*> m_observers;
    VXRCriticalSection m_sect;
};

}  // namespace vxr
