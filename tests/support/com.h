// The owning pointer the stand-in tests hold platform interfaces with: the core's own
// AddRef/Release pointer.
#pragma once

#include "vxr/comptr.h"

namespace vxr::test {

template <class T>
using Com = vxr::VXRComPtr_T<T>;

}  // namespace vxr::test
