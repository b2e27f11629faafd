// The converter component through the factory: properties, Init per memory type, the life
// cycle with its results and trace texts, the outputs, the interfaces and the caps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../core/context/fakedevices.h"
#include "converter_test_support.h"
#include "support/tracecapture.h"
#include "vxr/vxr.h"

using namespace vxr;

namespace {

// The scope that the Error traces of the converter carry, used when counting captured lines.
const wchar_t* const kScope = L"VXRVideoConverterImpl";

class ConverterComponentTest : public ::testing::Test {
protected:
    // The fake devices are reset and installed before the context is created; TearDown releases
    // the component before terminating its context and clears the device creators, so the next
    // test starts without them.
    void SetUp() override {
        vxr::test::Reset();
        vxr::test::Install();
        ASSERT_EQ(VXR_OK, VXRCreateContext(&m_pContext));
        ASSERT_EQ(VXR_OK, VXRCreateComponent(m_pContext, VXR_COMPONENT_VIDEO_CONVERTER, &m_pComponent));
    }
    void TearDown() override {
        m_pComponent.Reset();
        m_pContext->Terminate();
        m_pContext.Reset();
        VXRContextSetDeviceCreators(nullptr, nullptr);
    }

    // Sets the output properties and initialises for NV12 input.
    VXR_RESULT InitWith(int64_t memoryType, int64_t outputFormat = VXR_SURFACE_BGRA,
                        VXR_SURFACE_FORMAT input = VXR_SURFACE_NV12) {
        // Property failures are reported but do not stop the call, so the test still sees what
        // Init answers.
        EXPECT_EQ(VXR_OK, m_pComponent->SetProperty(L"MemoryType", memoryType));
        EXPECT_EQ(VXR_OK, m_pComponent->SetProperty(L"OutputFormat", outputFormat));
        return m_pComponent->Init(input, 64, 32);
    }
    VXRInterfacePtr_T<VXRSurface> Surface(VXR_SURFACE_FORMAT format, int32_t width = 64, int32_t height = 32) {
        return vxr::test::AllocHost(m_pContext, format, width, height);
    }

    VXRInterfacePtr_T<VXRContext> m_pContext;
    VXRInterfacePtr_T<VXRComponent> m_pComponent;
};

// Every property must read 0 right after creation, and its min and max are checked only where the
// row gives a non-zero maximum.
TEST_F(ConverterComponentTest, PropertyDescriptions) {
    struct Row {
        const wchar_t* name;
        const wchar_t* desc;
        int64_t minValue, maxValue;  // both 0: no range
        int32_t access;
        std::vector<std::pair<int32_t, std::wstring>> values;
    };
    const Row rows[] = {
        {L"OutputFormat",
         L"Output Format",
         0,
         0,
         3,
         {{0, L"DEFAULT"}, {3, L"BGRA"}, {5, L"RGBA"}, {1, L"NV12"}, {7, L"YUV420P"}}},
        {L"OutputWidth", L"Output Width", 0, 8192, 255, {}},
        {L"OutputHeight", L"Output Height", 0, 8192, 255, {}},
        {L"ScaleType", L"Scaler", 0, 0, 255, {{0, L"BILINEAR"}, {1, L"BICUBIC"}}},
        {L"ColorProfile", L"Color Profile", 0, 0, 255, {{0, L"601"}, {1, L"709"}}},
        {L"MemoryType",
         L"Output Memory Type",
         0,
         0,
         3,
         {{3, L"DX11"}, {2, L"DX9"}, {5, L"OpenGL"}, {4, L"OpenCL"}, {101, L"KVB"}, {1, L"CPU"}}},
    };
    ASSERT_EQ(6u, m_pComponent->GetPropertiesInfoCount());
    for (uint32_t i = 0; i < 6; ++i) {
        const Row& row = rows[i];
        const VXRPropertyInfo* pInfo = nullptr;
        ASSERT_EQ(VXR_OK, m_pComponent->GetPropertyInfo(i, &pInfo));
        EXPECT_STREQ(row.name, pInfo->name);
        EXPECT_STREQ(row.desc, pInfo->desc);
        EXPECT_EQ(VXR_VARIANT_INT64, pInfo->type);
        EXPECT_EQ(0u, pInfo->contentType) << row.name;
        EXPECT_EQ(row.access, static_cast<int32_t>(pInfo->accessType)) << row.name;
        int64_t value = -1;
        EXPECT_EQ(VXR_OK, m_pComponent->GetProperty(row.name, &value));
        EXPECT_EQ(0, value) << row.name;
        if (row.maxValue != 0) {
            EXPECT_EQ(row.minValue, VXRVariant(pInfo->minValue).ToInt64()) << row.name;
            EXPECT_EQ(row.maxValue, VXRVariant(pInfo->maxValue).ToInt64()) << row.name;
        }
        size_t n = 0;
        // The enum list ends at the first entry with a null name; the ASSERT_LT stops the loop
        // from reading past the row's expected values.
        for (const VXREnumDescriptionEntry* p = pInfo->pEnumDescription; p != nullptr && p->name != nullptr; ++p, ++n) {
            ASSERT_LT(n, row.values.size()) << row.name;
            EXPECT_EQ(row.values[n].first, p->value) << row.name;
            EXPECT_EQ(row.values[n].second, p->name) << row.name;
        }
        EXPECT_EQ(row.values.size(), n) << row.name;
    }
}

// Values outside the enum list give VXR_INVALID_ARG and values outside a range give
// VXR_OUT_OF_RANGE; 8192 is accepted and 8193 refused; MemoryType 0 is refused even though
// PropertyDescriptions reads 0 as its default.
TEST_F(ConverterComponentTest, PropertyValuesOutsideTheDescriptionsAreRefused) {
    struct Row {
        const wchar_t* name;
        int64_t value;
        VXR_RESULT expected;
    };
    const Row rows[] = {
        {L"OutputFormat", VXR_SURFACE_YV12, VXR_INVALID_ARG},
        {L"OutputFormat", VXR_SURFACE_YUV420P, VXR_OK},
        {L"OutputWidth", 8193, VXR_OUT_OF_RANGE},
        {L"OutputWidth", -1, VXR_OUT_OF_RANGE},
        {L"OutputHeight", 8192, VXR_OK},
        {L"ScaleType", 2, VXR_INVALID_ARG},
        {L"ColorProfile", 2, VXR_INVALID_ARG},
        {L"ColorProfile", -1, VXR_INVALID_ARG},
        {L"MemoryType", 0, VXR_INVALID_ARG},
        {L"MemoryType", VXR_MEMORY_GRALLOC, VXR_INVALID_ARG},
        {L"MemoryType", VXR_MEMORY_KVB, VXR_OK},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, m_pComponent->SetProperty(row.name, row.value)) << row.name << " " << row.value;
    }
    // An entry's name stands for its value.
    EXPECT_EQ(VXR_OK, m_pComponent->SetProperty(L"MemoryType", L"CPU"));
    int64_t value = 0;
    EXPECT_EQ(VXR_OK, m_pComponent->GetProperty(L"MemoryType", &value));
    EXPECT_EQ(VXR_MEMORY_HOST, value);
}

// What Init answers for each "MemoryType" with the context's devices: none, a Direct3D 11
// device at 11.0 or at 11.1, and a compute device whose initialisation fails (out of memory is
// no reason to fall back to another device).
TEST_F(ConverterComponentTest, InitPerMemoryType) {
    // Each row builds its own fake devices, context and component, so the rows do not touch the
    // fixture's context.
    enum Devices { kNone, kDX11_0, kDX11_1, kDX11_1FailingKVB, kDX11_1KVBOutOfMemory };
    struct Row {
        Devices devices;
        int64_t memoryType;  // -1: left at its default
        VXR_RESULT expected;
    };
    const Row rows[] = {
        {kNone, -1, VXR_NOT_SUPPORTED},
        {kNone, VXR_MEMORY_HOST, VXR_OK},
        {kNone, VXR_MEMORY_DX9, VXR_NO_DEVICE},
        {kNone, VXR_MEMORY_DX11, VXR_NO_DEVICE},
        {kNone, VXR_MEMORY_OPENCL, VXR_NO_DEVICE},  // no OpenCL device in this system
        {kNone, VXR_MEMORY_OPENGL, VXR_NO_DEVICE},
        {kNone, VXR_MEMORY_KVB, VXR_OK},            // InitKVB makes the compute device
        {kDX11_0, VXR_MEMORY_DX11, VXR_NO_DEVICE},  // below 11.1: kernel memory OpenCL, which has no device
        {kDX11_1, VXR_MEMORY_DX11, VXR_OK},
        {kDX11_1FailingKVB, VXR_MEMORY_DX11, VXR_NO_DEVICE},
        {kDX11_1KVBOutOfMemory, VXR_MEMORY_DX11, VXR_OUT_OF_MEMORY},
        {kDX11_1, VXR_MEMORY_HOST, VXR_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "devices " << row.devices << " memory " << row.memoryType);
        vxr::test::Reset();
        // InitDX11 always asks for 11.0; the fake device reaches 11.1 in every row except kDX11_0,
        // and in the kNone rows no device is made at all.
        vxr::test::DX11().reaches = row.devices == kDX11_0 ? VXR_DX11_0 : VXR_DX11_1;
        if (row.devices == kDX11_1FailingKVB) vxr::test::KVB().initResult = VXR_FAIL;
        if (row.devices == kDX11_1KVBOutOfMemory) vxr::test::KVB().initResult = VXR_OUT_OF_MEMORY;
        VXRInterfacePtr_T<VXRContext> pContext;
        ASSERT_EQ(VXR_OK, VXRCreateContext(&pContext));
        if (row.devices != kNone) {
            ASSERT_EQ(VXR_OK, pContext->InitDX11(nullptr, VXR_DX11_0));
        }
        VXRInterfacePtr_T<VXRComponent> pComponent;
        ASSERT_EQ(VXR_OK, VXRCreateComponent(pContext, VXR_COMPONENT_VIDEO_CONVERTER, &pComponent));
        if (row.memoryType != -1) {
            ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"MemoryType", row.memoryType));
        }
        EXPECT_EQ(row.expected, pComponent->Init(VXR_SURFACE_NV12, 64, 32));
        // The compute device should be initialised once when KVB memory is chosen or a device at
        // 11.1 is present, and not at all for host memory. For example, kDX11_1 with HOST memory
        // expects 0, and kNone with KVB memory expects 1.
        const bool askedKVB = row.memoryType == VXR_MEMORY_KVB || row.devices == kDX11_1 ||
                              row.devices == kDX11_1FailingKVB || row.devices == kDX11_1KVBOutOfMemory;
        EXPECT_EQ(askedKVB && row.memoryType != VXR_MEMORY_HOST ? 1 : 0, vxr::test::KVB().inits);
        pComponent.Reset();
        pContext->Terminate();
    }
}

TEST_F(ConverterComponentTest, UnlistedFormatPairFailsInit) {
    EXPECT_EQ(VXR_NOT_SUPPORTED, InitWith(VXR_MEMORY_HOST, VXR_SURFACE_NV12, VXR_SURFACE_GRAY8));
    EXPECT_EQ(VXR_NOT_SUPPORTED, InitWith(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, VXR_SURFACE_YV12));
    // An UNKNOWN output format is accepted with RGBA input, unlike the unlisted pairs above.
    EXPECT_EQ(VXR_OK, InitWith(VXR_MEMORY_HOST, VXR_SURFACE_UNKNOWN, VXR_SURFACE_RGBA));
}

// A failed Init holds no kernel, also when an earlier Init made one: the held input is not
// converted with a kernel made for another format.
TEST_F(ConverterComponentTest, FailedInitHoldsNoKernel) {
    // Collects the Error lines that the calls below trace, counted at the end.
    vxr::test::QuietTraceCapture errors;
    ASSERT_EQ(VXR_OK, InitWith(VXR_MEMORY_HOST));
    ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"MemoryType", static_cast<int64_t>(VXR_MEMORY_DX9)));
    // The first Init made a kernel for NV12; this Init fails, yet SubmitInput still takes the
    // YUV420P picture while QueryOutput refuses to convert it.
    EXPECT_EQ(VXR_NO_DEVICE, m_pComponent->Init(VXR_SURFACE_YUV420P, 64, 32));
    ASSERT_EQ(VXR_OK, m_pComponent->SubmitInput(Surface(VXR_SURFACE_YUV420P)));
    VXRData* pOut = nullptr;
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_pComponent->QueryOutput(&pOut));
    EXPECT_EQ(nullptr, pOut);

    // Terminate leaves none either; nor does a failure in the kernel factory.
    ASSERT_EQ(VXR_OK, InitWith(VXR_MEMORY_HOST));
    EXPECT_EQ(VXR_OK, m_pComponent->Terminate());
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_pComponent->QueryOutput(&pOut));
    EXPECT_EQ(VXR_NOT_SUPPORTED, InitWith(VXR_MEMORY_HOST, VXR_SURFACE_NV12, VXR_SURFACE_GRAY8));
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_pComponent->QueryOutput(&pOut));
    // Three "no kernel" lines, one for each QueryOutput with a valid pointer since the failed
    // Init; the null-pointer call comes after the count.
    EXPECT_EQ(3u, errors.Count(kScope, L"QueryOutput() - no kernel"));
    EXPECT_EQ(VXR_INVALID_POINTER, m_pComponent->QueryOutput(nullptr));
}

// The data path as a table of calls with their results and the Error lines they trace.
TEST_F(ConverterComponentTest, SubmitQueryDrainFlush) {
    ASSERT_EQ(VXR_OK, InitWith(VXR_MEMORY_HOST));
    VXRInterfacePtr_T<VXRSurface> pNV12 = Surface(VXR_SURFACE_NV12);
    VXRInterfacePtr_T<VXRSurface> pBGRA = Surface(VXR_SURFACE_BGRA);
    VXRInterfacePtr_T<VXRBuffer> pBuffer;
    ASSERT_EQ(VXR_OK, m_pContext->AllocBuffer(VXR_MEMORY_HOST, 16, &pBuffer));

    enum Call { kSubmit, kSubmitNull, kSubmitBuffer, kSubmitWrongFormat, kQuery, kDrain, kFlush, kInit };
    struct Step {
        Call call;
        VXR_RESULT expected;
        const wchar_t* trace;  // the Error line's text, or null for none
        bool output;           // QueryOutput hands out a surface
    };
    // The component holds one input: a second submit is VXR_INPUT_FULL; Flush drops the held
    // input; after Drain, submits give VXR_EOF until Init starts over, even across a Flush.
    const Step steps[] = {
        {kQuery, VXR_REPEAT, nullptr, false},
        {kSubmitNull, VXR_INVALID_POINTER, L"Assertion failed:pData != NULL", false},
        {kSubmitBuffer, VXR_INVALID_DATA_TYPE, L"Assertion failed:Invalid Input Data, VXRSurface expected", false},
        {kSubmitWrongFormat, VXR_INVALID_ARG, L"Assertion failed:Invalid Input Surface Format", false},
        {kSubmit, VXR_OK, nullptr, false},
        {kSubmit, VXR_INPUT_FULL, nullptr, false},
        {kQuery, VXR_OK, nullptr, true},
        {kQuery, VXR_REPEAT, nullptr, false},
        {kSubmit, VXR_OK, nullptr, false},
        {kFlush, VXR_OK, nullptr, false},
        {kQuery, VXR_REPEAT, nullptr, false},
        {kSubmit, VXR_OK, nullptr, false},
        {kDrain, VXR_OK, nullptr, false},
        {kSubmit, VXR_EOF, nullptr, false},
        {kQuery, VXR_OK, nullptr, true},  // an input held before Drain is still delivered, once
        {kQuery, VXR_EOF, nullptr, false},
        {kFlush, VXR_OK, nullptr, false},
        {kSubmit, VXR_EOF, nullptr, false},  // Flush does not end the drain
        {kInit, VXR_OK, nullptr, false},
        {kSubmit, VXR_OK, nullptr, false},
        {kQuery, VXR_OK, nullptr, true},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        // A fresh capture for each step, so each step's trace expectation covers only that step.
        vxr::test::QuietTraceCapture errors;
        VXRData* pOut = nullptr;
        VXR_RESULT result = VXR_FAIL;
        switch (step.call) {
            case kSubmit:
                result = m_pComponent->SubmitInput(pNV12);
                break;
            case kSubmitNull:
                result = m_pComponent->SubmitInput(nullptr);
                break;
            case kSubmitBuffer:
                result = m_pComponent->SubmitInput(pBuffer);
                break;
            case kSubmitWrongFormat:
                result = m_pComponent->SubmitInput(pBGRA);
                break;
            case kQuery:
                result = m_pComponent->QueryOutput(&pOut);
                break;
            case kDrain:
                result = m_pComponent->Drain();
                break;
            case kFlush:
                result = m_pComponent->Flush();
                break;
            case kInit:
                result = m_pComponent->Init(VXR_SURFACE_NV12, 64, 32);
                break;
        }
        EXPECT_EQ(step.expected, result);
        EXPECT_EQ(step.output, pOut != nullptr);
        // QueryOutput hands out a reference, which is released here.
        if (pOut != nullptr) pOut->Release();
        if (step.trace != nullptr) {
            EXPECT_EQ(1u, errors.Count(kScope, step.trace));
        } else {
            EXPECT_EQ(0u, errors.Count());
        }
    }
}

TEST_F(ConverterComponentTest, OutputCarriesTheInputsTimesAndFrameType) {
    ASSERT_EQ(VXR_OK, InitWith(VXR_MEMORY_HOST, VXR_SURFACE_RGBA));
    VXRInterfacePtr_T<VXRSurface> pIn = Surface(VXR_SURFACE_NV12);
    VXRPlane* pY = pIn->GetPlaneAt(0);
    VXRPlane* pUV = pIn->GetPlaneAt(1);
    // Rows are filled up to their width in bytes, row by row through the pitch; the interleaved UV
    // plane's width counts pairs, so each row fills 2 * width bytes.
    for (int32_t y = 0; y < pY->GetHeight(); ++y)
        std::memset(static_cast<uint8_t*>(pY->GetNative()) + y * pY->GetHPitch(), 235, pY->GetWidth());
    for (int32_t y = 0; y < pUV->GetHeight(); ++y)
        std::memset(static_cast<uint8_t*>(pUV->GetNative()) + y * pUV->GetHPitch(), 128, 2 * pUV->GetWidth());
    pIn->SetPts(12345);
    pIn->SetDuration(400);
    pIn->SetFrameType(VXR_FRAME_TOP_FIELD);
    ASSERT_EQ(VXR_OK, pIn->SetProperty(L"Tag", static_cast<int64_t>(7)));
    ASSERT_EQ(VXR_OK, m_pComponent->SubmitInput(pIn));
    VXRData* pData = nullptr;
    ASSERT_EQ(VXR_OK, m_pComponent->QueryOutput(&pData));
    VXRInterfacePtr_T<VXRData> pOutData;
    // Attach takes over the reference QueryOutput handed out, without acquiring another.
    pOutData.Attach(pData);
    VXRInterfacePtr_TAdapted<VXRSurface> pOut(pOutData);
    ASSERT_NE(nullptr, pOut.GetPtr());
    EXPECT_NE(pIn.GetPtr(), pOut.GetPtr());
    EXPECT_EQ(12345, pOut->GetPts());
    EXPECT_EQ(400, pOut->GetDuration());
    EXPECT_EQ(VXR_FRAME_TOP_FIELD, pOut->GetFrameType());
    // Times and frame type are carried over to the output, but the input's own properties are not.
    EXPECT_FALSE(pOut->HasProperty(L"Tag"));
    EXPECT_EQ(VXR_MEMORY_HOST, pOut->GetMemoryType());
    EXPECT_EQ(VXR_SURFACE_RGBA, pOut->GetFormat());
    EXPECT_EQ(64, pOut->GetPlaneAt(0)->GetWidth());
    EXPECT_EQ(32, pOut->GetPlaneAt(0)->GetHeight());
    // Profile 0 maps Y 235 to 219 on both paths.
    const uint8_t* pPixel = static_cast<const uint8_t*>(pOut->GetPlaneAt(0)->GetNative());
    EXPECT_EQ(219, pPixel[0]);
    // The alpha byte is always 255.
    EXPECT_EQ(255, pPixel[3]);
}

// The private caps view is obtained first so the rows can compare against it; each successful
// query takes a reference, released right after through the component, and pPrivate's own
// reference is released after the loop.
TEST_F(ConverterComponentTest, QueryInterfaceAnswersItsFiveInterfaces) {
    VXRComponent* pComponent = m_pComponent.GetPtr();
    VXRVideoConverterCapsPrivate* pPrivate = nullptr;
    {
        void* p = nullptr;
        ASSERT_EQ(VXR_OK, pComponent->QueryInterface(VXRVideoConverterCapsPrivate::IID(), &p));
        pPrivate = static_cast<VXRVideoConverterCapsPrivate*>(p);
    }
    const struct {
        const VXRGuid& iid;
        void* view;
    } rows[] = {
        {VXRInterface::IID(), static_cast<VXRInterface*>(pComponent)},
        {VXRComponent::IID(), pComponent},
        {VXRVideoConverterCaps::IID(), static_cast<VXRVideoConverterCaps*>(pPrivate)},
        {VXRVideoConverterCapsPrivate::IID(), pPrivate},
        {VXRPropertyStorageEx::IID(), static_cast<VXRPropertyStorageEx*>(pComponent)},
    };
    for (const auto& row : rows) {
        void* p = nullptr;
        ASSERT_EQ(VXR_OK, pComponent->QueryInterface(row.iid, &p));
        EXPECT_EQ(row.view, p);
        static_cast<VXRInterface*>(pComponent)->Release();
    }
    pPrivate->Release();
    // A refused interface must leave the out pointer as it was, which the 0x1 marker shows.
    for (const VXRGuid* iid : {&VXRPropertyStorage::IID(), &VXRData::IID(), &VXRDecoderCaps::IID()}) {
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(VXR_NO_INTERFACE, pComponent->QueryInterface(*iid, &p));
        EXPECT_EQ(reinterpret_cast<void*>(0x1), p);
    }
    EXPECT_EQ(VXR_NOT_IMPLEMENTED, pComponent->SetOutputDataCallback(nullptr));
}

// The width and height ranges, alignment and formats are the same for input and output; formats 1
// through 9 are all native, and the memory types must appear in exactly the given order.
void ExpectCaps(VXRIOCaps* pCaps, const std::vector<std::pair<VXR_MEMORY_TYPE, bool>>& memory) {
    int32_t minValue = 0, maxValue = 0;
    pCaps->GetWidthRange(&minValue, &maxValue);
    EXPECT_EQ(256, minValue);
    EXPECT_EQ(4096, maxValue);
    pCaps->GetHeightRange(&minValue, &maxValue);
    EXPECT_EQ(256, minValue);
    EXPECT_EQ(4096, maxValue);
    EXPECT_EQ(32, pCaps->GetVertAlign());
    EXPECT_FALSE(pCaps->IsInterlacedSupported());
    ASSERT_EQ(9, pCaps->GetNumOfFormats());
    for (int32_t i = 0; i < 9; ++i) {
        VXR_SURFACE_FORMAT format = VXR_SURFACE_UNKNOWN;
        bool native = false;
        ASSERT_EQ(VXR_OK, pCaps->GetFormatAt(i, &format, &native));
        EXPECT_EQ(i + 1, static_cast<int32_t>(format));
        EXPECT_TRUE(native);
    }
    ASSERT_EQ(static_cast<int32_t>(memory.size()), pCaps->GetNumOfMemoryTypes());
    for (size_t i = 0; i < memory.size(); ++i) {
        VXR_MEMORY_TYPE type = VXR_MEMORY_UNKNOWN;
        bool native = false;
        ASSERT_EQ(VXR_OK, pCaps->GetMemoryTypeAt(static_cast<int32_t>(i), &type, &native));
        EXPECT_EQ(memory[i].first, type);
        EXPECT_EQ(memory[i].second, native);
    }
}

TEST_F(ConverterComponentTest, CapsDescribeTheFormatsAndTheContextsMemory) {
    VXRInterfacePtr_TAdapted<VXRVideoConverterCaps> pCaps(m_pComponent);
    ASSERT_NE(nullptr, pCaps.GetPtr());
    // Null out pointers give VXR_INVALID_ARG, not VXR_INVALID_POINTER.
    EXPECT_EQ(-1, pCaps->GetSupportState());
    EXPECT_EQ(VXR_INVALID_ARG, pCaps->GetInputCaps(nullptr));
    EXPECT_EQ(VXR_INVALID_ARG, pCaps->GetOutputCaps(nullptr));
    const std::vector<std::pair<VXR_MEMORY_TYPE, bool>> noDirect3D = {
        {VXR_MEMORY_OPENCL, true}, {VXR_MEMORY_OPENGL, true}, {VXR_MEMORY_HOST, false}};
    for (bool output : {false, true}) {
        VXRInterfacePtr_T<VXRIOCaps> pIO;
        ASSERT_EQ(VXR_OK, output ? pCaps->GetOutputCaps(&pIO) : pCaps->GetInputCaps(&pIO));
        ExpectCaps(pIO, noDirect3D);
    }
    // Built anew on every request: a Direct3D 11 device of the context comes first.
    ASSERT_EQ(VXR_OK, m_pContext->InitDX11(nullptr, VXR_DX11_0));
    VXRInterfacePtr_T<VXRIOCaps> pIO;
    ASSERT_EQ(VXR_OK, pCaps->GetInputCaps(&pIO));
    ExpectCaps(
        pIO, {{VXR_MEMORY_DX11, true}, {VXR_MEMORY_OPENCL, true}, {VXR_MEMORY_OPENGL, true}, {VXR_MEMORY_HOST, false}});
}

// An IO caps object keeps its component: the component answers after every other reference
// is gone (a freed one would be caught by the address sanitizer) and goes with the caps.
TEST_F(ConverterComponentTest, CapsKeepTheComponentAlive) {
    // After both of the test's own references are released, only the IO caps keep the component
    // alive; releasing pIO then frees it.
    VXRInterfacePtr_TAdapted<VXRVideoConverterCaps> pCaps(m_pComponent);
    VXRIOCaps* pIO = nullptr;
    ASSERT_EQ(VXR_OK, pCaps->GetOutputCaps(&pIO));
    VXRComponent* pComponent = m_pComponent.GetPtr();
    pCaps.Reset();
    m_pComponent.Reset();
    EXPECT_EQ(m_pContext.GetPtr(), pComponent->GetContext());
    // Three memory types, because this context still has no Direct3D device.
    EXPECT_EQ(3, pIO->GetNumOfMemoryTypes());
    pIO->Release();

    // Through the capability manager: InitCaps answers VXR_OK and the public face comes back.
    VXRInterfacePtr_T<VXRCapabilityManager> pManager;
    // A converter caps object obtained from the capability manager must answer like the
    // component's own: a support state of -1.
    ASSERT_EQ(VXR_OK, VXRCreateCapsManager(&pManager));
    VXRVideoConverterCaps* pConverterCaps = nullptr;
    ASSERT_EQ(VXR_OK, pManager->GetConverterCaps(&pConverterCaps));
    EXPECT_EQ(-1, pConverterCaps->GetSupportState());
    pConverterCaps->Release();
}

}  // namespace
