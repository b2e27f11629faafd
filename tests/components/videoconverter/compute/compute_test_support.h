// The compute device of the converter tests: one context with the core's compute device on
// the compute stand-in for the whole process, PoCL's kernel cache in a temporary folder shared
// by the binary's processes (so that each program is compiled once per run, not once per
// test), the stand-in's test controls, and comparisons of planes with a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devicecreators.h"
#include "scalertestutil.h"
#include "support/kvbcontrols.h"
#include "vxr/context.h"
#include "vxr/data.h"
#include "vxr/directories.h"
#include "vxr/os.h"

namespace vxr::test {

using namespace vxr;

// The stand-in's test controls, from the library the core loads.
inline KvbStandin& Kvb() {
    static KvbStandin s_standin;
    return s_standin;
}

// PoCL's cache and the application data (the core's program-binary cache) in a temporary
// folder of this binary, set before any compute device exists.
inline void PrepareFolders() {
    static const bool s_done = [] {
        const std::filesystem::path root =
            std::filesystem::temp_directory_path() / ("vxr-converter-compute-" + std::to_string(getuid()));
        std::filesystem::create_directories(root / "pocl");
        std::filesystem::create_directories(root / "data");
        setenv("POCL_CACHE_DIR", (root / "pocl").c_str(), 1);
        const std::string data = (root / "data").string() + "/";
        vxr_set_application_data_root(std::wstring(data.begin(), data.end()).c_str());
        return true;
    }();
    (void)s_done;
}

// A new context with the compute device initialised (null when that fails).
inline VXRInterfacePtr_T<VXRContextEx> MakeComputeContext() {
    PrepareFolders();
    VXRContextSetDeviceCreators(nullptr, nullptr);
    VXRInterfacePtr_T<VXRContext> pContext;
    if (VXRCreateContext(&pContext) != VXR_OK) return VXRInterfacePtr_T<VXRContextEx>();
    VXRInterfacePtr_TAdapted<VXRContextEx> pEx(pContext);
    if (pEx == nullptr || pEx->InitKVB() != VXR_OK) return VXRInterfacePtr_T<VXRContextEx>();
    return pEx;
}

// The process's compute context, made on first use and kept to the end.
inline VXRContextEx* SharedContext() {
    static VXRInterfacePtr_T<VXRContextEx> s_context = MakeComputeContext();
    return s_context.GetPtr();
}

// How a compute plane may differ from the host's.
enum Tolerance {
    kExact,
    kWithin1,
    kTruncated,  // equal, or one lower (the programs truncate where the host rounds)
};

// Compares two planes' rectangles byte by byte; on failure names the first differing byte.
inline void ExpectPlanesMatch(VXRPlane* pCompute, VXRPlane* pHost, Tolerance tolerance, const char* what) {
    ASSERT_NE(pCompute, nullptr) << what;
    ASSERT_NE(pHost, nullptr) << what;
    const std::vector<uint8_t> got = vxr::test::RectBytes(pCompute);
    const std::vector<uint8_t> want = vxr::test::RectBytes(pHost);
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        const int diff = int(got[i]) - int(want[i]);
        const bool ok = tolerance == kExact     ? diff == 0
                        : tolerance == kWithin1 ? diff >= -1 && diff <= 1
                                                : diff == 0 || diff == -1;
        if (!ok) {
            ADD_FAILURE() << what << ": byte " << i << " (row "
                          << i / (pHost->GetWidth() * pHost->GetPixelSizeInBytes()) << ") compute " << int(got[i])
                          << " host " << int(want[i]);
            return;
        }
    }
}

// Largest and mean absolute difference of two planes' rectangles.
inline void PlaneDifference(VXRPlane* pA, VXRPlane* pB, int* pMax, double* pMean) {
    const std::vector<uint8_t> a = vxr::test::RectBytes(pA);
    const std::vector<uint8_t> b = vxr::test::RectBytes(pB);
    *pMax = 0;
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        *pMax = std::max(*pMax, d);
        sum += d;
    }
    *pMean = a.empty() ? 0 : sum / static_cast<double>(a.size());
}

}  // namespace vxr::test
