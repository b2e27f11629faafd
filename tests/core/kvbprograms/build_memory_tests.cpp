// A program build with one allocation failing: what the program keeps of a build that failed is
// whole, so that the next device of the same kind still builds it.
#include <new>
#include <string>

#include "kvb_device_fixture.h"

using namespace vxr;
using namespace vxr::test;

namespace {

const char* const kFillKernel = "kernel void fill(global uchar* out) { out[get_global_id(0)] = 7; }\n";
// The build keeps its binary at its end: its last allocations are the ones tried.
constexpr int64_t kLastAllocations = 8;

class ProgramBuildOutOfMemory : public KvbDeviceTest {
protected:
    // A program of its own for each build, so that each keeps its binary anew; after the first
    // it is built from the on-disk cache.
    static VXRInterfacePtr_T<VXRCProgram> NewProgram() {
        static const std::string text = std::string("// kept whole\n") + kFillKernel;
        return VXRInterfacePtr_T<VXRCProgram>(
            new VXRCProgramSource(0, text.size(), reinterpret_cast<const uint8_t*>(text.data()), nullptr, L"kept"));
    }
    // Builds the program for the device; a failed allocation is caught as the registry does.
    void Build(VXRCProgram* pProgram, VXRDeviceCompute* pDevice) {
        cl_program built = nullptr;
        uint64_t hash = 0;
        try {
            pProgram->CreateProgram(&built, &hash, pDevice);
        } catch (const std::bad_alloc&) {
        }
        if (built != nullptr) m_cl->clReleaseProgram(built);
    }
};

TEST_F(ProgramBuildOutOfMemory, AFailedBuildLeavesTheNextDeviceAWholeBinaryOrNone) {
    // A second device of the same kind, which builds from the binary the first build kept.
    VXRInterfacePtr_T<VXRContext> pOther;
    ASSERT_EQ(VXRCreateContext(&pOther), VXR_OK);
    VXRInterfacePtr_TAdapted<VXRContextEx> pOtherEx(pOther);
    ASSERT_NE(pOtherEx, nullptr);
    ASSERT_EQ(pOtherEx->InitKVB(), VXR_OK);
    VXRDeviceCompute* pOtherDevice = dynamic_cast<VXRDeviceCompute*>(pOtherEx->GetDevice(VXR_MEMORY_KVB));
    ASSERT_NE(pOtherDevice, nullptr);

    Build(NewProgram(), m_pDevice);  // fills the on-disk cache
    int64_t count = 0;
    VXRInterfacePtr_T<VXRCProgram> pCounted = NewProgram();
    RunWithNthAllocationFailing(
        0, [&] { Build(pCounted, m_pDevice); }, &count);
    ASSERT_GT(count, kLastAllocations);
    for (int64_t n = count - kLastAllocations + 1; n <= count; ++n) {
        SCOPED_TRACE(n);
        VXRInterfacePtr_T<VXRCProgram> pProgram = NewProgram();
        EXPECT_TRUE(RunWithNthAllocationFailing(n, [&] { Build(pProgram, m_pDevice); }));
        cl_program other = nullptr;
        uint64_t hash = 0;
        EXPECT_EQ(pProgram->CreateProgram(&other, &hash, pOtherDevice), VXR_OK);
        if (other != nullptr) m_cl->clReleaseProgram(other);
    }
    pOther->Terminate();
}

}  // namespace
