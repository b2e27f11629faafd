// An owning pointer to a platform (COM-style) interface: one reference, released on drop.
#pragma once

template <class T>
class VXRComPtr {
public:
    VXRComPtr() = default;
    VXRComPtr(const VXRComPtr& other) : m_p(other.m_p) {
        if (m_p != nullptr) m_p->AddRef();
    }
    VXRComPtr& operator=(const VXRComPtr& other) {
        if (other.m_p != nullptr) other.m_p->AddRef();
        Reset();
        m_p = other.m_p;
        return *this;
    }
    ~VXRComPtr() { Reset(); }

    // Takes a new reference to p.
    void Set(T* p) {
        if (p != nullptr) p->AddRef();
        Reset();
        m_p = p;
    }
    void Reset() {
        T* old = m_p;
        m_p = nullptr;
        if (old != nullptr) old->Release();
    }
    // For out parameters: releases what is held first.
    T** Put() {
        Reset();
        return &m_p;
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
