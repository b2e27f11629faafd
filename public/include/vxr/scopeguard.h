// A dismissable scope guard: runs its action when it goes out of scope unless dismissed, so a
// half-built result is given back on every early exit (a failed check included) and kept once
// the function has succeeded.
#pragma once

#include <utility>

namespace vxr {

template <class F>
class VXRScopeGuard_T {
public:
    explicit VXRScopeGuard_T(F action) : m_action(std::move(action)) {}
    ~VXRScopeGuard_T() {
        if (m_active) m_action();
    }
    VXRScopeGuard_T(const VXRScopeGuard_T&) = delete;
    VXRScopeGuard_T& operator=(const VXRScopeGuard_T&) = delete;

    // Keeps what the guard would give back.
    void Dismiss() { m_active = false; }

private:
    F m_action;
    bool m_active = true;
};

}  // namespace vxr
