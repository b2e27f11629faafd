// Notices of the process-wide services' destruction at unload, so that the exit order
// can be observed from outside the library (internal hook for the tests).
#pragma once

#include "vxr/platform.h"

// Called with a service's name right after the service is marked destroyed (its
// accessor no longer hands it out). The observer must not throw; null removes it.
typedef void (*VXRServiceDestroyedObserver)(const char* name);
VXR_C_API void VXRDebugSetServiceDestroyedObserver(VXRServiceDestroyedObserver observer);

namespace vxr {

void VXRNoteServiceDestroyed(const char* name);

}  // namespace vxr
