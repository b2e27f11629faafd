// The capability manager against the test libraries in <build>/testplugins/good:
// "hbk" answers decoder caps (InitCaps needs a Direct3D device), "rqn" encoder caps,
// "vc" converter caps, "vp" none.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "../../../private/impl/components/componentsfactoryimpl.h"
#include "context/fakedevices.h"
#include "vxr/factory.h"

using namespace vxr;

namespace {

// Builds the plugin folder from the path of the shared library that holds VXRCreateContext: it
// drops the file name, then one more directory, then appends testplugins/good. For example,
// /b/lib/libvxr.so becomes /b/lib, then /b, then /b/testplugins/good. Each byte is widened on its
// own, so the path is handled as single-byte text.
std::wstring GoodFolder() {
    Dl_info info;
    // dladdr answers 0 when the address lies in no loaded object; the empty result then points the
    // factory at no folder.
    if (dladdr(reinterpret_cast<void*>(&VXRCreateContext), &info) == 0 || info.dli_fname == nullptr) return L"";
    std::string path = info.dli_fname;
    // Without a '/' rfind gives npos, and substr(0, npos) keeps the whole string unchanged.
    path = path.substr(0, path.rfind('/'));
    path = path.substr(0, path.rfind('/')) + "/testplugins/good";
    return std::wstring(path.begin(), path.end());
}

// Answers the live-component count that a loaded test plugin exports, or -1 when the plugin is not
// loaded or has no such export.
int LiveComponents(const char* shortName) {
    std::wstring folder = GoodFolder();
    const std::string file = std::string(folder.begin(), folder.end()) + "/vxr-component-" + shortName + "-linux.so";
    // RTLD_NOLOAD makes dlopen only find a library that is already mapped, so this helper never
    // loads the plugin itself. A -1 therefore means the factory has not loaded it yet.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return -1;
    auto live = reinterpret_cast<int (*)()>(dlsym(handle, "TestPluginLiveComponents"));
    // dlclose drops only the reference this dlopen added. The call through live afterwards depends
    // on the factory still holding its own handle, which keeps the library mapped.
    dlclose(handle);
    return live != nullptr ? live() : -1;
}

class CapsManagerTest : public ::testing::Test {
protected:
    // The fake devices are reset and installed before the folder is set and the manager is
    // created, so each test starts the manager against fresh fake-device logs.
    void SetUp() override {
        vxr::test::Reset();
        vxr::test::Install();
        VXRComponentFactorySetFolder(GoodFolder().c_str());
        ASSERT_EQ(VXR_OK, VXRCreateCapsManager(&m_pManager));
    }
    // Clearing the folder keeps later suites from loading components from testplugins/good. The
    // manager pointer is released afterwards, when the fixture itself is destroyed.
    void TearDown() override { VXRComponentFactorySetFolder(nullptr); }
    VXRInterfacePtr_T<VXRCapabilityManager> m_pManager;
};

// A null out pointer fails. A query for the manager's own IID adds a reference that must be
// released. A query for a foreign IID must leave the out pointer as it was, which the 0x1 sentinel
// checks.
TEST_F(CapsManagerTest, CreateAndQuery) {
    EXPECT_EQ(VXR_FAIL, VXRCreateCapsManager(nullptr));
    void* pView = nullptr;
    ASSERT_EQ(VXR_OK, m_pManager->QueryInterface(VXRCapabilityManager::IID(), &pView));
    static_cast<VXRCapabilityManager*>(pView)->Release();
    pView = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(VXR_NO_INTERFACE, m_pManager->QueryInterface(VXRContext::IID(), &pView));
    EXPECT_EQ(reinterpret_cast<void*>(0x1), pView);
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pManager->InitDX9(nullptr));
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pManager->InitOpenCL(nullptr));
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pManager->InitXV(nullptr));
}

TEST_F(CapsManagerTest, InitialisationStates) {
    vxr::test::Log& log = vxr::test::DX11();
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_pManager->Terminate());

    // A failed initialisation passes the context's answer on and may be retried.
    log.initResult = VXR_OUT_OF_MEMORY;
    // The fake DX11 context answers out of memory, and the manager hands that code back unchanged.
    // It stays uninitialised, which the following Terminate confirms.
    EXPECT_EQ(VXR_OUT_OF_MEMORY, m_pManager->InitDX11(nullptr, VXR_DX11_0));
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_pManager->Terminate());
    log.initResult = VXR_OK;
    void* const pNative = reinterpret_cast<void*>(0x55);
    // The retry succeeds, and the native pointer and version reach the context untouched.
    ASSERT_EQ(VXR_OK, m_pManager->InitDX11(pNative, VXR_DX11_1));
    EXPECT_EQ(pNative, log.initArgument);
    EXPECT_EQ(VXR_DX11_1, log.initVersion);

    // Already initialised: the context is not asked again.
    EXPECT_EQ(VXR_ALREADY_INITIALIZED, m_pManager->InitDX11(nullptr, VXR_DX11_0));
    // The failed and the successful attempt are the only two calls; the ALREADY_INITIALIZED call
    // never reached the context.
    EXPECT_EQ(2, log.inits);

    EXPECT_EQ(VXR_OK, m_pManager->Terminate());
    // Terminate lets the device go, so none is live. A second Terminate then reports not
    // initialised, and initialisation works again afterwards.
    EXPECT_EQ(0, log.live);
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_pManager->Terminate());
    ASSERT_EQ(VXR_OK, m_pManager->InitDX11(nullptr, VXR_DX11_0));
    EXPECT_EQ(1, log.live);

    // The last release of the manager lets its context go, and with it the device.
    m_pManager.Reset();
    // Dropping the smart pointer's reference destroys the manager, and the device goes with it
    // without any Terminate.
    EXPECT_EQ(0, log.live);
}

// The hbk decoder needs a device for its caps, so InitDX11 comes first. Each caps view holds the
// only reference to its component, so each Release answers 0 and destroys it.
TEST_F(CapsManagerTest, DecoderCapsAfterInitDX11) {
    ASSERT_EQ(VXR_OK, m_pManager->InitDX11(nullptr, VXR_DX11_0));
    VXRDecoderCaps* pCaps = nullptr;
    ASSERT_EQ(VXR_OK, m_pManager->GetDecoderCaps(L"VXRVideoDecoderHBK_H264_AVC", &pCaps));
    ASSERT_NE(nullptr, pCaps);
    EXPECT_EQ(VXR_OK, pCaps->QueryDecoderCaps());
    EXPECT_EQ(1, LiveComponents("hbk"));
    // Every request makes a fresh component.
    VXRDecoderCaps* pSecond = nullptr;
    ASSERT_EQ(VXR_OK, m_pManager->GetDecoderCaps(L"VXRVideoDecoderHBK_H264_AVC", &pSecond));
    EXPECT_NE(pCaps, pSecond);
    EXPECT_EQ(2, LiveComponents("hbk"));
    EXPECT_EQ(0, pSecond->Release());
    EXPECT_EQ(0, pCaps->Release());
    EXPECT_EQ(0, LiveComponents("hbk"));
}

// The converter caps need no initialisation. Releasing the single view destroys the component at
// once, which the plugin's live count shows.
TEST_F(CapsManagerTest, CapsViewKeepsTheComponentWithOneReference) {
    VXRVideoConverterCaps* pCaps = nullptr;
    ASSERT_EQ(VXR_OK, m_pManager->GetConverterCaps(&pCaps));
    ASSERT_NE(nullptr, pCaps);
    EXPECT_EQ(0, pCaps->GetSupportState());
    EXPECT_EQ(1, LiveComponents("vc"));
    EXPECT_EQ(0, pCaps->Release());
    EXPECT_EQ(0, LiveComponents("vc"));

    VXREncoderCaps* pEncoderCaps = nullptr;
    ASSERT_EQ(VXR_OK, m_pManager->GetEncoderCaps(L"VXRVideoEncoderRQN_SVC", &pEncoderCaps));
    EXPECT_EQ(1000, pEncoderCaps->GetMaxBitrate());
    EXPECT_EQ(0, pEncoderCaps->Release());
}

TEST_F(CapsManagerTest, FailureCodes) {
    struct Case {
        const wchar_t* id;
        bool decoder;  // else encoder
        VXR_RESULT expected;
        bool written;  // *ppCaps set to null
    };
    // An unknown id answers NOT_SUPPORTED and leaves the out pointer alone. An id of the wrong
    // kind creates the component, answers NO_INTERFACE and nulls the out pointer. Wrong-kind cases
    // are an encoder id asked as a decoder, a decoder id asked as an encoder, and the converter
    // asked as an encoder.
    for (const Case& c : {Case{L"VXRVideoUnknown", true, VXR_NOT_SUPPORTED, false},
                          Case{L"VXRVideoEncoderRQN_AVC", true, VXR_NO_INTERFACE, true},
                          Case{L"VXRVideoDecoderHBK_H264_AVC", false, VXR_NO_INTERFACE, true},
                          Case{L"VXRVideoConverter", false, VXR_NO_INTERFACE, true}}) {
        if (c.decoder) {
            // The 0x1 sentinel tells an untouched out pointer from one that was set to null.
            VXRDecoderCaps* pCaps = reinterpret_cast<VXRDecoderCaps*>(0x1);
            EXPECT_EQ(c.expected, m_pManager->GetDecoderCaps(c.id, &pCaps)) << c.id;
            EXPECT_EQ(c.written ? nullptr : reinterpret_cast<VXRDecoderCaps*>(0x1), pCaps) << c.id;
        } else {
            VXREncoderCaps* pCaps = reinterpret_cast<VXREncoderCaps*>(0x1);
            EXPECT_EQ(c.expected, m_pManager->GetEncoderCaps(c.id, &pCaps)) << c.id;
            EXPECT_EQ(c.written ? nullptr : reinterpret_cast<VXREncoderCaps*>(0x1), pCaps) << c.id;
        }
    }
    // The rejected components were destroyed.
    EXPECT_EQ(0, LiveComponents("hbk"));
    // A count of 0 rather than -1 shows that the plugins were loaded and that each rejected
    // component was destroyed.
    EXPECT_EQ(0, LiveComponents("rqn"));
    EXPECT_EQ(VXR_INVALID_POINTER, m_pManager->GetConverterCaps(nullptr));
}

// Without a Direct3D device the decoder's InitCaps fails: its code, a null view and
// the component destroyed.
TEST_F(CapsManagerTest, DecoderInitCapsFailureWithoutDevice) {
    // This time there is no InitDX11, so the hbk component has no Direct3D device when its caps
    // are initialised.
    VXRDecoderCaps* pCaps = reinterpret_cast<VXRDecoderCaps*>(0x1);
    EXPECT_EQ(VXR_FAIL, m_pManager->GetDecoderCaps(L"VXRVideoDecoderHBK_H264_AVC", &pCaps));
    EXPECT_EQ(nullptr, pCaps);
    EXPECT_EQ(0, LiveComponents("hbk"));
}

}  // namespace
