// The component factory against the small test libraries in <build>/testplugins/,
// which carry the composed file names in folders of their own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "../../../private/impl/components/componentsfactoryimpl.h"
#include "device/testsupport.h"
#include "vxr/factory.h"

using namespace vxr;

namespace {

// <build>/testplugins/<folder>, found from the core library's own place (<build>/bin).
std::string TestPluginFolder(const char* folder) {
    // dladdr on the address of VXRCreateContext gives the file of the library that defines it. If
    // that lookup fails, the answer is an empty path.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&VXRCreateContext), &info) == 0 || info.dli_fname == nullptr) return "";
    std::string path = info.dli_fname;
    // Two cuts of the last path component remove the library file and then the bin folder, leaving
    // the build root.
    path = path.substr(0, path.rfind('/'));  // <build>/bin
    path = path.substr(0, path.rfind('/'));  // <build>
    return path + "/testplugins/" + folder;
}

// Each char becomes one wchar_t, which keeps ASCII paths unchanged.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VXR_OK, VXRCreateContext(&m_pContext)); }
    // Resetting the folder after every case keeps one case's plugin folder from reaching the next.
    void TearDown() override { VXRComponentFactorySetFolder(nullptr); }

    void UseFolder(const char* folder) {
        m_folder = TestPluginFolder(folder);
        VXRComponentFactorySetFolder(Widen(m_folder).c_str());
    }
    // A function of the test library that is loaded from the current folder.
    template <class F>
    F LibraryFunction(const char* shortName, const char* name) {
        const std::string file = m_folder + "/vxr-component-" + shortName + "-linux.so";
        // RTLD_NOLOAD opens the library only if it is already loaded, so a null handle means the
        // library was never loaded under this composed name from this folder.
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return nullptr;
        F function = reinterpret_cast<F>(dlsym(handle, name));
        dlclose(handle);  // drops only the reference RTLD_NOLOAD took
        return function;
    }

    VXRInterfacePtr_T<VXRContext> m_pContext;
    std::string m_folder;
};

// The value starts at -100, so a GetProperty that writes nothing shows up as a wrong value as well
// as through the status check.
int64_t Property(VXRComponent* pComponent, const wchar_t* name) {
    int64_t value = -100;
    EXPECT_EQ(VXR_OK, pComponent->GetProperty(name, &value)) << name;
    return value;
}

TEST_F(FactoryTest, EveryIdentifierReachesItsLibraryWithItsCodecId) {
    UseFolder("good");
    struct Row {
        const wchar_t* id;
        const char* shortName;
        int64_t kind;  // what the test library of that short name builds
        int64_t codecId;
    };
    // Each identifier maps to a short library name, the kind that library builds and the codec id
    // passed to it. Several identifiers share the rqn and hbk libraries with different ids.
    const Row rows[] = {
        {L"VXRVideoEncoderRQN_AVC", "rqn", 2, 5},      {L"VXRVideoEncoderRQN_SVC", "rqn", 2, 8},
        {L"VXRVideoEncoderHW_AVC", "rqn", 2, 0},       {L"VXRVideoDecoderHBK_MPEG2", "hbk", 1, 1},
        {L"VXRVideoDecoderHBK_MPEG4", "hbk", 1, 2},    {L"VXRVideoDecoderHBK_WMV3", "hbk", 1, 3},
        {L"VXRVideoDecoderHBK_VC1", "hbk", 1, 4},      {L"VXRVideoDecoderHBK_H264_AVC", "hbk", 1, 5},
        {L"VXRVideoDecoderHBK_H264_MVC", "hbk", 1, 6}, {L"VXRVideoDecoderHBK_H264_SVC", "hbk", 1, 8},
        {L"VXRVideoDecoderHBK_MJPEG", "hbk", 1, 7},    {L"VXRVideoDecoderHW_HBK", "hbk", 1, 0},
        {L"VXRVideoConverter", "vc", 3, 1000},         {L"VXRVideoProcessor", "vp", 0, 1000},
        {L"VXRVideoStreamParser", "hbk", 1, 0},
    };
    // Acquire answers the new count, so one less is the count before the probe; the Release undoes
    // the probe.
    const int32_t contextRefs = m_pContext->Acquire() - 1;
    m_pContext->Release();
    for (const Row& row : rows) {
        VXRComponent* pComponent = nullptr;
        ASSERT_EQ(VXR_OK, VXRCreateComponent(m_pContext, row.id, &pComponent)) << row.id;
        ASSERT_NE(nullptr, pComponent);
        EXPECT_EQ(row.codecId, Property(pComponent, L"CodecId")) << row.id;
        EXPECT_EQ(row.kind, Property(pComponent, L"Kind")) << row.id;
        EXPECT_EQ(m_pContext.GetPtr(), pComponent->GetContext());
        // Loaded under the composed name, and the caller's context reference untouched.
        EXPECT_NE(nullptr, (LibraryFunction<int (*)()>(row.shortName, "TestPluginLiveComponents"))) << row.id;
        // An unchanged count while the component is alive shows that the component holds no extra
        // reference to the caller's context.
        EXPECT_EQ(contextRefs + 1, m_pContext->Acquire());
        m_pContext->Release();
        // Release answering 0 shows that the factory kept no reference to the component.
        EXPECT_EQ(0, pComponent->Release()) << row.id;
    }
}

// Matching is exact and case sensitive. Other casing, a trailing space, a truncated name, the
// empty string and an unknown codec all answer VXR_NOT_SUPPORTED, leave the out pointer as it was
// and write no trace line.
TEST_F(FactoryTest, UnknownIdentifiersAreNotSupportedWithoutALine) {
    UseFolder("good");
    vxr::test::TraceCapture trace;
    for (const wchar_t* id : {L"vxrvideoconverter", L"VXRVIDEOCONVERTER", L"VXRVideoConverter ", L"VXRVideoConvert",
                              L"", L"VXRVideoDecoderHBK_H265"}) {
        // A nonnull sentinel shows whether the factory writes the out pointer when it refuses.
        VXRComponent* pComponent = reinterpret_cast<VXRComponent*>(0x1);
        EXPECT_EQ(VXR_NOT_SUPPORTED, VXRCreateComponent(m_pContext, id, &pComponent)) << id;
        EXPECT_EQ(reinterpret_cast<VXRComponent*>(0x1), pComponent);
    }
    EXPECT_TRUE(trace.Lines().empty());
}

// No folder is set here, and a null identifier or a null out pointer is still answered with
// VXR_INVALID_POINTER.
TEST_F(FactoryTest, NullArgumentsAreRefused) {
    VXRComponent* pComponent = nullptr;
    EXPECT_EQ(VXR_INVALID_POINTER, VXRCreateComponent(m_pContext, nullptr, &pComponent));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRCreateComponent(m_pContext, L"VXRVideoConverter", nullptr));
    EXPECT_EQ(nullptr, pComponent);
}

TEST_F(FactoryTest, TwoRequestsGiveTwoIndependentComponents) {
    UseFolder("good");
    VXRInterfacePtr_T<VXRComponent> pFirst, pSecond;
    ASSERT_EQ(VXR_OK, VXRCreateComponent(m_pContext, L"VXRVideoConverter", &pFirst));
    ASSERT_EQ(VXR_OK, VXRCreateComponent(m_pContext, L"VXRVideoConverter", &pSecond));
    EXPECT_NE(pFirst.GetPtr(), pSecond.GetPtr());
    // TestPluginLiveComponents counts the vc library's live components, so each Reset must lower
    // it by one.
    auto live = LibraryFunction<int (*)()>("vc", "TestPluginLiveComponents");
    ASSERT_NE(nullptr, live);
    EXPECT_EQ(2, live());
    pFirst.Reset();
    EXPECT_EQ(1, live());
    EXPECT_EQ(1000, Property(pSecond, L"CodecId"));
    pSecond.Reset();
    EXPECT_EQ(0, live());
}

// The status from the failing library's entry point reaches the caller unchanged, and the out
// pointer is set to null.
TEST_F(FactoryTest, EntryPointFailureIsPassedThrough) {
    UseFolder("failing");
    VXRComponent* pComponent = reinterpret_cast<VXRComponent*>(0x1);
    EXPECT_EQ(VXR_OUT_OF_MEMORY, VXRCreateComponent(m_pContext, L"VXRVideoConverter", &pComponent));
    EXPECT_EQ(nullptr, pComponent);
}

// A library that loads but lacks the entry point answers VXR_FAIL, leaves the out pointer
// unwritten and writes one trace line naming VXRCreateComponentInt.
TEST_F(FactoryTest, LibraryWithoutEntryPointFailsWithoutACall) {
    UseFolder("noentry");
    vxr::test::TraceCapture trace;
    VXRComponent* pComponent = reinterpret_cast<VXRComponent*>(0x1);
    EXPECT_EQ(VXR_FAIL, VXRCreateComponent(m_pContext, L"VXRVideoConverter", &pComponent));
    EXPECT_EQ(reinterpret_cast<VXRComponent*>(0x1), pComponent);
    EXPECT_EQ(1u, trace.Count(L"", L"VXRCreateComponentInt"));
}

// No "vp" library is delivered: the Error line names the short name.
TEST_F(FactoryTest, MissingLibraryFailsWithTheErrorLine) {
    vxr::test::TraceCapture trace;
    VXRComponent* pComponent = reinterpret_cast<VXRComponent*>(0x1);
    EXPECT_EQ(VXR_FAIL, VXRCreateComponent(m_pContext, L"VXRVideoProcessor", &pComponent));
    EXPECT_EQ(reinterpret_cast<VXRComponent*>(0x1), pComponent);
    // The whole failure writes a single line, and its assertion text names the short name vp
    // rather than the identifier.
    ASSERT_EQ(1u, trace.Lines().size());
    EXPECT_NE(std::wstring::npos, trace.Lines()[0].line.find(L"Error"));
    EXPECT_NE(std::wstring::npos, trace.Lines()[0].line.find(L"Assertion failed:Cannot load vp component"));
}

}  // namespace
