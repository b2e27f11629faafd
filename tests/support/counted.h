// A counted interface object for ownership tests: it reports its destruction.
#pragma once

#include "vxr/interface.h"

namespace vxr::test {

class CountedObject : public vxr::VXRInterfaceImpl<vxr::VXRInterface> {
public:
    explicit CountedObject(bool* pDestroyed = nullptr) : m_pDestroyed(pDestroyed) {}
    ~CountedObject() override {
        if (m_pDestroyed != nullptr) *m_pDestroyed = true;
    }

private:
    bool* m_pDestroyed;
};

}  // namespace vxr::test
