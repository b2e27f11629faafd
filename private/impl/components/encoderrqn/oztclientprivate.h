// The driver client's loading step, replaceable so that tests can stage an absent library or
// missing entry points.
#pragma once

#include "vxr/os.h"

struct OztLoader {
    // Library file name to module; null when it cannot be loaded.
    VXR_MODULE (*loadLibrary)(const wchar_t* fileName);
    // Exported name ("ztxozt_ordinal_<N>") to address; null when missing.
    void* (*getProcAddress)(VXR_MODULE module, const char* name);
};

// Installs a loader (null restores the core's) and empties the entry-point table, so that the
// next ozt_create_service call binds afresh through it.
void ozt_set_loader(const OztLoader* loader);
