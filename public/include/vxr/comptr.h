// An owning pointer for platform interfaces counted with AddRef/Release (Direct3D 11, DXVA2 and
// the like): it holds one reference and gives it back when it goes, so a function can leave at
// any checked call without releasing by hand.
#pragma once

#include <utility>

namespace vxr {

template <class T>
class VXRComPtr_T {
public:
    VXRComPtr_T() = default;
    // Takes over one reference the caller already holds.
    explicit VXRComPtr_T(T* p) : m_p(p) {}
    VXRComPtr_T(const VXRComPtr_T& other) : m_p(other.m_p) {
        if (m_p != nullptr) m_p->AddRef();
    }
    VXRComPtr_T(VXRComPtr_T&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~VXRComPtr_T() { Reset(); }

    VXRComPtr_T& operator=(VXRComPtr_T other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }

    // A new reference of p (AddRef), for pointers the caller does not own.
    static VXRComPtr_T Share(T* p) {
        if (p != nullptr) p->AddRef();
        return VXRComPtr_T(p);
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Gives back the reference held and answers the slot for an out-parameter.
    T** Put() {
        Reset();
        return &m_p;
    }
    // Hands the reference to the caller.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Reset() {
        T* p = m_p;
        m_p = nullptr;
        if (p != nullptr) p->Release();
    }

private:
    T* m_p = nullptr;
};

}  // namespace vxr
