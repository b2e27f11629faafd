// The compute device's program-cache stream and its thread trace.
#include <cstring>
#include <fstream>
#include <iterator>

#include "cacheimpl.h"
#include "support/testfiles.h"
#include "kvbdevice_fixture.h"

namespace vxr::test {
namespace {

namespace fs = std::filesystem;

// Files under a folder whose name ends with suffix.
std::vector<fs::path> FilesEndingWith(const std::string& folder, const std::string& suffix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// The program cache is process-wide: it keeps the folder of the data root it first saw, which
// an earlier case of this binary may have removed with its own folder. Cases that write to it
// look there, make the folder again and remove the file they expect.
std::string ProgramCacheFolder() {
    const vxr_wstring& directory = static_cast<VXRCacheImpl&>(VXRCache::Get()).GetDirectory();
    std::string folder(directory.begin(), directory.end());
    std::filesystem::create_directories(folder);
    return folder;
}

// Removes the cache files named name, answering how many there were.
size_t TakeCacheFiles(const std::string& name) {
    const std::vector<fs::path> files = FilesEndingWith(ProgramCacheFolder(), name);
    for (const fs::path& file : files) fs::remove(file);
    return files.size();
}

class KvbInitialisedTest : public KvbDeviceTest {
protected:
    void SetUp() override {
        KvbDeviceTest::SetUp();
        ASSERT_EQ(m_pContext->InitKVB(), VXR_OK);
        m_pDevice = dynamic_cast<VXRDeviceComputeImpl*>(m_pContext->GetDevice(VXR_MEMORY_KVB));
        ASSERT_NE(m_pDevice, nullptr);
    }

    VXRDeviceComputeImpl* m_pDevice = nullptr;  // lent by the context
};

// ---- program-cache stream --------------------------------------------------------------

TEST_F(KvbInitialisedTest, ProgramCacheIsNamedAfterPlatformAndDeviceAndOpenedOnce) {
    ProgramCacheFolder();
    VXRCacheStream* pStream = m_pDevice->GetProgramCache();
    ASSERT_NE(pStream, nullptr);
    EXPECT_EQ(m_pDevice->GetProgramCache(), pStream);
    const uint8_t block[] = {1, 2, 3};
    ASSERT_EQ(pStream->Write(7, block, sizeof(block)), VXR_OK);
    // "OpenCL 1.2 KVB 1.0" and "KVB Compute Device" of the stand-in.
    EXPECT_EQ(TakeCacheFiles("Version 1.2 KVB 1.0.KVB Compute Device.cache"), 1u);
}

// Platform version and device name of a fake library (swapped into the device's table).
std::string g_version;
std::string g_deviceName;
cl_int g_versionStatus = CL_SUCCESS;

cl_int CL_API_CALL FakePlatformInfo(cl_platform_id, cl_platform_info, size_t size, void* value, size_t* sizeRet) {
    if (g_versionStatus != CL_SUCCESS) {
        return g_versionStatus;
    }
    if (sizeRet != nullptr) {
        *sizeRet = g_version.size() + 1;
    }
    if (value != nullptr) {
        if (size < g_version.size() + 1) {
            return CL_INVALID_VALUE;
        }
        std::memcpy(value, g_version.c_str(), g_version.size() + 1);
    }
    return CL_SUCCESS;
}

cl_int CL_API_CALL FakeDeviceInfo(cl_device_id, cl_device_info param, size_t size, void* value, size_t* sizeRet) {
    if (param == CL_DEVICE_PLATFORM) {
        if (value != nullptr) {
            std::memset(value, 0, size);
        }
        return CL_SUCCESS;
    }
    if (sizeRet != nullptr) {
        *sizeRet = g_deviceName.size() + 1;
    }
    if (value == nullptr || size < g_deviceName.size() + 1) {
        return CL_INVALID_VALUE;
    }
    std::memcpy(value, g_deviceName.c_str(), g_deviceName.size() + 1);
    return CL_SUCCESS;
}

// A device whose table answers the fake texts; the real table is back for destruction.
class NamedDevice : public VXRDeviceComputeImpl {
public:
    explicit NamedDevice(VXRContextEx* pContext) : VXRDeviceComputeImpl(pContext, VXR_MEMORY_KVB) {}
    void UseFakeTexts() {
        m_pReal = m_pCLFunctionTable;
        m_fake = *m_pReal;
        m_fake.clGetPlatformInfo = &FakePlatformInfo;
        m_fake.clGetDeviceInfo = &FakeDeviceInfo;
        m_pCLFunctionTable = &m_fake;
    }
    void UseRealTable() { m_pCLFunctionTable = m_pReal; }

private:
    CLFunctionTable m_fake = {};
    const CLFunctionTable* m_pReal = nullptr;
};

struct NameCase {
    const char* version;
    const char* device;
    cl_int versionStatus;
    const char* expected;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.expected << (c.versionStatus != CL_SUCCESS ? " (unread)" : std::strlen(c.version) > 255 ? " (long)" : "");
}

class KvbCacheNameTest : public KvbDeviceTest, public testing::WithParamInterface<NameCase> {};

TEST_P(KvbCacheNameTest, StreamNameReplacesOpenCLAndPathSeparators) {
    const NameCase& c = GetParam();
    g_version = c.version;
    g_deviceName = c.device;
    g_versionStatus = c.versionStatus;
    ProgramCacheFolder();
    NamedDevice* pDevice = new NamedDevice(m_pContext);
    pDevice->Acquire();
    ASSERT_EQ(pDevice->Init(nullptr), VXR_OK);
    pDevice->UseFakeTexts();
    VXRCacheStream* pStream = pDevice->GetProgramCache();
    pDevice->UseRealTable();
    if (pStream != nullptr) {
        const uint8_t block[] = {9};
        EXPECT_EQ(pStream->Write(1, block, sizeof(block)), VXR_OK);
        const auto files = FilesEndingWith(ProgramCacheFolder(), ".cache");
        EXPECT_EQ(files.size(), 1u);
        EXPECT_TRUE(!files.empty() && files[0].filename().string() == c.expected)
            << (files.empty() ? std::string("no file") : files[0].filename().string());
        for (const fs::path& file : files) fs::remove(file);
    }
    EXPECT_NE(pStream, nullptr);
    pDevice->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Names, KvbCacheNameTest,
    testing::Values(
        NameCase{"OpenCL 1.2 ABC", "Dev/X", CL_SUCCESS, "Version 1.2 ABC.Dev_X.cache"},
        NameCase{"OpenCL 1.2 OpenCL", "A\\B/C", CL_SUCCESS, "Version 1.2 Version.A_B_C.cache"},
        // A version that does not fit is left out rather than read past its buffer.
        NameCase{
            "OpenCL 1.2 "
            "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
            "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
            "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
            "Dev", CL_SUCCESS, ".Dev.cache"},
        // A version that cannot be read is empty.
        NameCase{"ignored", "Dev", CL_INVALID_PLATFORM, ".Dev.cache"}));

// ---- thread trace ------------------------------------------------------------------

TEST_F(KvbInitialisedTest, ThreadTraceWritesOneFilePerEngineThatRecorded) {
    m_kvb.SetThreadTraceEngines(3);
    const cl_uint sizes[] = {64, 0, 300};
    m_kvb.SetThreadTraceRecordedSizes(sizes, 3);
    ASSERT_EQ(m_pDevice->StartThreadTrace(), VXR_OK);
    ASSERT_EQ(m_pDevice->StopThreadTrace(7), VXR_OK);

    EXPECT_FALSE(fs::exists("vxr_tt_frm0007_se01.dump"));  // nothing recorded
    for (cl_uint engine : {0u, 2u}) {
        const std::string name = engine == 0 ? "vxr_tt_frm0007_se00.dump" : "vxr_tt_frm0007_se02.dump";
        const std::vector<uint8_t> bytes = ReadFileBytes(name);
        ASSERT_EQ(bytes.size(), sizes[engine]) << name;
        for (cl_uint i = 0; i < bytes.size(); ++i) {
            ASSERT_EQ(bytes[i], m_kvb.ThreadTraceByte(engine, i)) << name << " byte " << i;
        }
    }

    // A later pair reuses the trace object and overwrites the same frame's files.
    const cl_uint fewer[] = {16, 0, 8};
    m_kvb.SetThreadTraceRecordedSizes(fewer, 3);
    ASSERT_EQ(m_pDevice->StartThreadTrace(), VXR_OK);
    ASSERT_EQ(m_pDevice->StopThreadTrace(7), VXR_OK);
    EXPECT_EQ(ReadFileBytes("vxr_tt_frm0007_se00.dump").size(), 16u);
    EXPECT_EQ(ReadFileBytes("vxr_tt_frm0007_se02.dump").size(), 8u);
    EXPECT_EQ(m_kvb.LiveThreadTraces(), 1u);

    // Wide frame indices are printed in full.
    ASSERT_EQ(m_pDevice->StartThreadTrace(), VXR_OK);
    ASSERT_EQ(m_pDevice->StopThreadTrace(12345), VXR_OK);
    EXPECT_TRUE(fs::exists("vxr_tt_frm12345_se02.dump"));
}

TEST_F(KvbInitialisedTest, TooManyEnginesFailsAndIsNotSetUpAgain) {
    m_kvb.SetThreadTraceEngines(16);
    TraceLines trace;
    EXPECT_EQ(m_pDevice->StartThreadTrace(), VXR_FAIL);
    EXPECT_EQ(trace.With(L"VXRDeviceComputeImpl", L"Assertion failed:m_numShaderEngines < MaxShaderEnginesNum").size(),
              1u);
    EXPECT_EQ(m_kvb.LiveThreadTraces(), 1u);
    // The trace object is kept and only BEGIN is tried again (the library refuses it,
    // having no buffers); Stop reads no slot beyond the 16 it has.
    EXPECT_NE(m_pDevice->StartThreadTrace(), VXR_OK);
    EXPECT_EQ(m_kvb.LiveThreadTraces(), 1u);
    EXPECT_NE(m_pDevice->StopThreadTrace(0), VXR_OK);
}

TEST_F(KvbInitialisedTest, ThreadTraceFailuresAnswerOpenCLFailed) {
    TraceLines trace;
    // Stop without Start reaches END with no trace object.
    EXPECT_EQ(m_pDevice->StopThreadTrace(1), VXR_OPENCL_FAILED);
    EXPECT_EQ(trace.With(L"VXRDeviceComputeImpl", L"CL_THREAD_TRACE_END_COMMAND").size(), 1u);

    // A trace object that could not be made is tried again by the next Start.
    m_kvb.FailCall("clCreateThreadTraceZTX", CL_OUT_OF_RESOURCES, 0, 1);
    EXPECT_EQ(m_pDevice->StartThreadTrace(), VXR_OPENCL_FAILED);
    EXPECT_EQ(trace.With(L"VXRDeviceComputeImpl", L"OpenCL failed, error = -5:clCreateThreadTraceZTX failed").size(),
              1u);
    EXPECT_EQ(m_pDevice->StartThreadTrace(), VXR_OK);

    // A failing read ends Stop.
    m_kvb.FailCall("clEnqueueReadBuffer", CL_OUT_OF_RESOURCES, 0, 1);
    EXPECT_EQ(m_pDevice->StopThreadTrace(2), VXR_OPENCL_FAILED);
    EXPECT_FALSE(fs::exists("vxr_tt_frm0002_se00.dump"));
}

TEST_F(KvbInitialisedTest, DumpFileThatCannotBeCreatedIsSkipped) {
    m_kvb.SetThreadTraceEngines(2);
    // A folder in the place of engine 0's file.
    fs::create_directory("vxr_tt_frm0003_se00.dump");
    TraceLines trace;
    ASSERT_EQ(m_pDevice->StartThreadTrace(), VXR_OK);
    EXPECT_EQ(m_pDevice->StopThreadTrace(3), VXR_OK);
    EXPECT_EQ(trace.With(L"VXRDeviceComputeImpl", L"cannot create vxr_tt_frm0003_se00.dump").size(), 1u);
    EXPECT_EQ(ReadFileBytes("vxr_tt_frm0003_se01.dump").size(), 256u);
}

}  // namespace
}  // namespace vxr::test
