// Internal hooks of the component factory, for the core's own tests.
#pragma once

#include "vxr/platform.h"

// Makes the factory load plug-in libraries from folder (a path ending without a
// separator) instead of beside the core library; null or empty restores the default.
// The composed file names stay the same. Not thread-safe against running requests.
VXR_C_API void VXRComponentFactorySetFolder(const wchar_t* folder);
