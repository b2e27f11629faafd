// Set-up shared by the fixtures of the device tests: a context seen through its extended interface, a fresh folder for
// the compute compiler cache and the application data, and the compute stand-in's test controls with the check that
// nothing it made is still alive.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "devicecomputeimpl.h"
#include "vxr/context.h"
#include "vxr/directories.h"
#include "vxr/os.h"
#include "support/kvbcontrols.h"
#include "support/tracecapture.h"
#include "vxr/trace.h"

namespace vxr::test {

// A new context seen through its extended interface (one reference for the caller).
inline void CreateContextEx(vxr::VXRContextEx** ppContext) {
    vxr::VXRContext* pContext = nullptr;
    ASSERT_EQ(VXRCreateContext(&pContext), VXR_OK);
    void* pView = nullptr;
    ASSERT_EQ(pContext->QueryInterface(vxr::VXRContextEx::IID(), &pView), VXR_OK);
    pContext->Release();
    *ppContext = static_cast<vxr::VXRContextEx*>(pView);
}

// Makes a fresh folder from a mkdtemp pattern, with the compute compiler cache (POCL_CACHE_DIR)
// in "pocl" and the application data in "data" below it.
inline void MakeComputeFolder(const char* pattern, std::string* pFolder) {
    std::string name = pattern;
    ASSERT_NE(mkdtemp(&name[0]), nullptr);
    *pFolder = name;
    const std::string pocl = name + "/pocl";
    std::filesystem::create_directories(pocl);
    setenv("POCL_CACHE_DIR", pocl.c_str(), 1);
    const std::string data = name + "/data/";
    std::filesystem::create_directories(data);
    vxr_set_application_data_root(std::wstring(data.begin(), data.end()).c_str());
}

// Loads the stand-in library (as the core reaches it, by name), takes its test controls and
// resets it.
inline void LoadKvbStandin(VXR_MODULE* pLibrary, KvbControls* pKvb) {
    *pLibrary = vxr_load_library(L"kvb32m.dll");
    ASSERT_NE(*pLibrary, nullptr);
    const std::string missing = pKvb->Bind(*pLibrary);
    ASSERT_TRUE(missing.empty()) << "the stand-in lacks " << missing;
    pKvb->Reset();
}

// Checks that everything the devices made is gone with them, resets the stand-in and
// unloads it (when it was loaded).
inline void UnloadKvbStandin(VXR_MODULE* pLibrary, KvbControls* pKvb) {
    if (*pLibrary == nullptr) return;
    if (pKvb->LiveContexts != nullptr) {
        EXPECT_EQ(pKvb->LiveContexts(), 0u);
    }
    if (pKvb->LiveThreadTraces != nullptr) {
        EXPECT_EQ(pKvb->LiveThreadTraces(), 0u);
    }
    if (pKvb->RegisteredMemObjects != nullptr) {
        EXPECT_EQ(pKvb->RegisteredMemObjects(), 0u);
    }
    if (pKvb->Reset != nullptr) pKvb->Reset();
    vxr_free_library(*pLibrary);
    *pLibrary = nullptr;
}

}  // namespace vxr::test
