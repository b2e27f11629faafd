// The encoder plug-in through the component factory over the driver stand-in: creation and its
// failures, the property table per usage, caps narrowing, property access, the scalable layer
// copies and the capability interfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <win_version.h>

#include "oztrecords.h"
#include "standincontrols.h"
#include "support/tracecapture.h"
#include "vxr/component.h"
#include "vxr/context.h"
#include "vxr/factory.h"

using vxr::test::DriverStandin;

using namespace vxr;

namespace {

// Trace scope handed to TraceCapture when the tests count the component's warnings and errors, as
// in the layer-cap and Init checks below.
constexpr wchar_t kScope[] = L"VXREncoderRQN";
constexpr int64_t kMaxBitrate = 3000000000LL;  // above the signed 32-bit range: widened unsigned

// Works for both record types because the AVC and SVC records share these field names; the
// SVC-only layer counts are set afterwards by Records.
template <class Record>
void FillRecord(Record* pRecord) {
    // Zeroing the whole record first leaves every field not written below at zero, including the
    // SVC layer counts until Records sets them. The size field then carries the full record size.
    std::memset(pRecord, 0, sizeof(*pRecord));
    pRecord->size = sizeof(*pRecord);
    pRecord->maxWidth = 4096;
    pRecord->minWidth = 64;
    pRecord->maxHeight = 2304;
    pRecord->minHeight = 48;
    // 3000000000 does not fit in int32, so its low 32 bits land in the field as -1294967296. The
    // table tests expect the component to read this back as 3000000000, and the caps manager test
    // expects the raw int32 pattern.
    pRecord->maxBitRate = static_cast<int32_t>(static_cast<uint32_t>(kMaxBitrate));
    const int32_t profiles[] = {66, 77, 100};
    const int32_t levels[] = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    const int32_t methods[] = {0, 3, 4, 6};
    // Each count matches the length of the array copied after it: 3 profiles, 13 levels and 4
    // rate-control methods. CapabilitiesThroughTheManager reads these back, for example level 42
    // at index 12.
    pRecord->numProfiles = 3;
    std::memcpy(pRecord->profiles, profiles, sizeof(profiles));
    pRecord->numLevels = 13;
    std::memcpy(pRecord->levels, levels, sizeof(levels));
    pRecord->numRateControlMethods = 4;
    std::memcpy(pRecord->rateControlMethods, methods, sizeof(methods));
    pRecord->bPicturesSupported = 1;
    pRecord->capsValueA = 7;
    pRecord->pairFirst = 11;
    pRecord->pairSecond = 12;
}

// The default driver records used by every test unless a test edits a copy and passes it to
// Script. The AVC and SVC records start from the same fill.
struct Records {
    _OZT_CAPS_AVC avc;
    _OZT_CAPS_SVC svc;
    Records() {
        FillRecord(&avc);
        FillRecord(&svc);
        // One temporal and one quality layer give two by two layer copies of each rate-control
        // row. That is the 19 × 4 = 76 rows ScalableLayerCopies counts.
        svc.maxTemporalLayers = 1;
        svc.maxQualityLayers = 1;
    }
};

// Casting to long long picks the variant's 64-bit integer constructor, so every integer the tests
// store arrives as an INT64 variant.
VXRVariant Int(int64_t value) { return VXRVariant(static_cast<long long>(value)); }

// The object's view of T, acquired once and held by the pointer; null when not answered.
template <class T>
VXRInterfacePtr_T<T> Query(VXRInterface* pObject) {
    // Starts null, so a null object or a refused interface returns an empty pointer that tests can
    // check with ASSERT_TRUE or EXPECT_TRUE.
    VXRInterfacePtr_T<T> pView;
    void* p = nullptr;
    if (pObject != nullptr && pObject->QueryInterface(T::IID(), &p) == VXR_OK) {
        pView = static_cast<T*>(p);
        // Gives back the reference QueryInterface handed out; the reference that remains is the
        // one the smart pointer holds.
        pView->Release();
    }
    return pView;
}

class EncoderComponentTest : public ::testing::Test {
protected:
    // DriverStandin and the Windows version are reset before the context exists, so the context
    // and any component start from default driver state. Script runs last, so records are
    // installed before any test creates a component.
    void SetUp() override {
        DriverStandin::Reset();
        WinStandinResetVersion();
        ASSERT_EQ(VXR_OK, VXRCreateContext(&m_pContext));
        ASSERT_EQ(VXR_OK, m_pContext->InitDX11(nullptr, VXR_DX11_0));
        Script(Records());
    }
    void TearDown() override {
        // The component goes before the context it was created on. Only then can the live-count
        // check see every driver object given back.
        m_pComponent.Reset();
        if (m_pContext != nullptr) m_pContext->Release();
        // Four zero counts mean no driver object counted by DriverStandin outlived the test.
        EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), DriverStandin::LiveCounts());
        DriverStandin::Reset();
        WinStandinResetVersion();
    }

    // DriverStandin receives addresses inside the fixture's own copy. That copy lives as long as
    // the test, unlike the caller's argument, which may be a temporary such as Records().
    void Script(const Records& records) {
        m_records = records;
        DriverStandin::SetCapsAvc(&m_records.avc);
        DriverStandin::SetCapsSvc(&m_records.svc);
    }

    // The previous component is dropped first, so its driver objects are gone before the factory
    // prepares a new one. On failure m_pComponent ends up null and the factory's result is still
    // returned.
    VXR_RESULT Create(const wchar_t* id) {
        m_pComponent.Reset();
        VXRComponent* pComponent = nullptr;
        const VXR_RESULT result = VXRCreateComponent(m_pContext, id, &pComponent);
        m_pComponent = pComponent;
        if (pComponent != nullptr) pComponent->Release();
        return result;
    }

    // The result code is ignored: an unknown name leaves pInfo at nullptr.
    // CodecZeroIsCreatedWithThePlainSet relies on that null to show a row is absent.
    const VXRPropertyInfo* Info(const wchar_t* name) {
        const VXRPropertyInfo* pInfo = nullptr;
        m_pComponent->GetPropertyInfo(name, &pInfo);
        return pInfo;
    }

    // The enumeration names of a description.
    std::vector<std::wstring> EnumNames(const wchar_t* name) {
        std::vector<std::wstring> names;
        const VXRPropertyInfo* pInfo = Info(name);
        // Walks the entry array up to the entry whose name is null. A row without a description
        // yields an empty list, which EmptyCapsListsKeepTheTableDefaults expects.
        for (const VXREnumDescriptionEntry* p = pInfo->pEnumDescription; p != nullptr && p->name != nullptr; ++p) {
            names.push_back(p->name);
        }
        return names;
    }

    template <class Caps>
    VXRInterfacePtr_T<Caps> CapsView() {
        // Views the current component through one of its capability interfaces; the result is null
        // when the component does not answer that interface.
        return Query<Caps>(m_pComponent.GetPtr());
    }

    VXRContext* m_pContext = nullptr;
    VXRInterfacePtr_T<VXRComponent> m_pComponent;
    Records m_records;
};

// ---- creation ----

TEST_F(EncoderComponentTest, CreatedComponentHoldsNoDriverObjectsAndAnswersItsInterfaces) {
    ASSERT_EQ(VXR_OK, Create(VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC));
    // Creation alone leaves no driver object alive; whatever preparation opened has already been
    // given back.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), DriverStandin::LiveCounts());
    EXPECT_EQ(m_pContext, m_pComponent->GetContext());

    void* pView = nullptr;
    EXPECT_EQ(VXR_NO_INTERFACE, m_pComponent->QueryInterface(VXRPropertyStorage::IID(), &pView));
    void* pEncoderCaps = nullptr;
    void* pH264Caps = nullptr;
    ASSERT_EQ(VXR_OK, m_pComponent->QueryInterface(VXREncoderCaps::IID(), &pEncoderCaps));
    ASSERT_EQ(VXR_OK, m_pComponent->QueryInterface(VXRH264EncoderCaps::IID(), &pH264Caps));
    // Both capability IIDs yield the same pointer, so the H.264 caps object is also the generic
    // encoder caps object.
    EXPECT_EQ(pEncoderCaps, pH264Caps);
    // Each successful QueryInterface returned its own reference, so the same pointer is released
    // twice.
    static_cast<VXRH264EncoderCaps*>(pEncoderCaps)->Release();
    static_cast<VXRH264EncoderCaps*>(pH264Caps)->Release();
    EXPECT_TRUE(Query<VXREncoderCapsPrivate>(m_pComponent.GetPtr()));
    EXPECT_TRUE(Query<VXRPropertyStorageEx>(m_pComponent.GetPtr()));
}

TEST_F(EncoderComponentTest, CodecZeroIsCreatedWithThePlainSet) {
    ASSERT_EQ(VXR_OK, Create(VXR_COMPONENT_VIDEO_ENCODER_HW_AVC));
    // Support state 0 is what a device that offers the mode reports.
    // DeviceWithoutTheModeGivesAComponentWithoutProperties shows -1 for the opposite case.
    EXPECT_EQ(0, CapsView<VXREncoderCaps>()->GetSupportState());
    EXPECT_NE(nullptr, Info(L"TargetBitrate"));
    // The HW id gets the plain property set, so this row of the scalable set is absent.
    EXPECT_EQ(nullptr, Info(L"NumOfQualityLayers"));
}

TEST_F(EncoderComponentTest, DriverFailuresDuringPreparationGiveTheirMessageAndNoComponent) {
    const struct {
        const wchar_t* id;
        uint32_t ordinal;
        VXR_RESULT result;
        const wchar_t* message;
    } cases[] = {
        {VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, 6958, VXR_ENCODER_NOT_PRESENT,
         L"Prepare() - Failed to init the OZT service"},
        {VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, 6955, VXR_FAIL, L"Prepare() - Failed to get OZT encoder capabilities"},
        {VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, 6954, VXR_FAIL, L"Prepare() - Failed to get OZT encoder capabilities"},
        {VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC, 6953, VXR_ENCODER_NOT_PRESENT,
         L"Prepare() - Failed to create the OZT encoder"},
        {VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC, 6934, VXR_FAIL, L"Prepare() - Failed to get the default encode config"},
        {VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, 6957, VXR_FAIL, L"Prepare() - Failed to release OZT service"},
    };
    // Each case makes exactly one driver entry point fail during preparation, then checks the
    // factory result, the single trace message and the cleanup.
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::Message() << "ordinal " << test.ordinal);
        DriverStandin::Reset();
        // Records are reinstalled after each DriverStandin::Reset from the fixture's copy, so
        // every case sees the same default caps.
        Script(m_records);
        DriverStandin::InjectFailure(test.ordinal, 0x80001000u, 0, 1);
        vxr::test::TraceCapture trace;
        // Seeds a non-null pointer so that the null check below proves the factory itself wrote
        // null on failure.
        VXRComponent* pComponent = reinterpret_cast<VXRComponent*>(1);
        EXPECT_EQ(test.result, VXRCreateComponent(m_pContext, test.id, &pComponent));
        EXPECT_EQ(nullptr, pComponent);
        // Exactly one copy of the failure message shows no retry and no second report from the
        // same step.
        EXPECT_EQ(1u, trace.Count(test.message));
        // Destroying a component whose preparation failed reports nothing more.
        EXPECT_EQ(0u, trace.Errors(L"VXRPropertyStorageExImpl"));
        // The destructor gave back what the failed preparation had created (a failed release
        // keeps its service; the stand-in lets the next release through).
        if (test.ordinal == 6957) continue;
        EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), DriverStandin::LiveCounts());
    }
    DriverStandin::Reset();
}

TEST_F(EncoderComponentTest, OldSystemWithoutDirect3D11DeviceNeedsDirect3D9) {
    // This context never gets InitDX11, so the component must obtain a device on its own.
    VXRContext* pBare = nullptr;
    ASSERT_EQ(VXR_OK, VXRCreateContext(&pBare));
    // The 6.1 version makes the component pick Direct3D 9, which a bare context cannot provide, so
    // preparation fails with not initialised.
    WinStandinSetVersion(6, 1, 7601);
    vxr::test::TraceCapture trace;
    VXRComponent* pComponent = nullptr;
    EXPECT_EQ(VXR_NOT_INITIALIZED, VXRCreateComponent(pBare, VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, &pComponent));
    EXPECT_EQ(nullptr, pComponent);
    EXPECT_EQ(1u, trace.Count(L"InitOztService() Failed to get the Direct3D9 device!"));
    EXPECT_EQ(1u, trace.Count(L"Prepare() - Failed to init the OZT service"));

    // 6.2 and later choose Direct3D 11, which the context creates on demand.
    WinStandinSetVersion(6, 2, 9200);
    ASSERT_EQ(VXR_OK, VXRCreateComponent(pBare, VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, &pComponent));
    // Reads the first request recorded for that ordinal; the device type sits in bytes 8 to 11 of
    // that request.
    const std::vector<uint8_t> request = DriverStandin::FirstRecord(6958, "request");
    ASSERT_GE(request.size(), 12u);
    uint32_t deviceType = 0;
    // memcpy reads the four bytes without assuming the vector's data is aligned for uint32_t.
    std::memcpy(&deviceType, request.data() + 8, 4);
    EXPECT_EQ(2u, deviceType);
    pComponent->Release();
    pBare->Release();
}

// ---- the property table per usage ----

enum Kind { B, I, E, F };         // bool, integer, enumerated, interface
// Negative sentinels cannot clash with any real maximum in kRows, all of which are positive.
// CheckRows swaps this one for kMaxBitrate.
constexpr int64_t kCaps = -1000;  // range bound taken from the device
// CheckRows swaps this for the macroblock count of the usage's default size: 80 × 45 = 3600 for
// 1280×720, and 120 × 68 = 8160 for 1920×1080, with 1080 / 16 rounded up.
constexpr int64_t kMbs = -2000;   // range bound: macroblocks of the usage's size

// One usage column of a row: the access bits the description reports and the default value the row
// holds. CheckRows treats bit 1 as readable.
struct Cell {
    int32_t access;
    int64_t value;
};

// The expected description of one property. minimum and maximum are checked only for integer rows,
// and usage holds one cell per usage 0 to 3, indexed by the Usage value.
struct RowCase {
    const wchar_t* name;
    const wchar_t* desc;
    Kind kind;
    int64_t minimum, maximum;
    Cell usage[4];
};

// clang-format off
const RowCase kRows[] = {
    {L"EngineType", L"EngineType", E, 0, 0, {{3, 0}, {3, 0}, {3, 0}, {3, 0}}},
    {L"Usage", L"Usage", E, 0, 0, {{3, 0}, {3, 1}, {3, 2}, {3, 3}}},
    {L"Width", L"Width", I, 64, 4096, {{7, 1920}, {7, 1280}, {7, 1920}, {7, 1920}}},
    {L"Height", L"Height", I, 48, 2304, {{7, 1080}, {7, 720}, {7, 1080}, {7, 1080}}},
    {L"Profile", L"Profile", E, 0, 0, {{3, 77}, {3, 77}, {3, 77}, {3, 77}}},
    {L"ProfileLevel", L"Profile-Level", E, 0, 0, {{3, 42}, {3, 42}, {3, 42}, {3, 42}}},
    {L"QualityEnhancementMode", L"Quality Enhancement Mode", E, 0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {L"MaxOfLTRFrames", L"Max Of LTR", I, 0, 2, {{3, 0}, {3, 0}, {3, 0}, {3, 0}}},
    {L"TargetBitrate", L"Bitrate", I, 10000, kCaps, {{7, 20000000}, {7, 6000000}, {7, 10000000}, {7, 10000000}}},
    {L"PeakBitrate", L"Peak Bitrate", I, 10000, kCaps, {{7, 20000000}, {0, 6000000}, {7, 10000000}, {7, 10000000}}},
    {L"RateControlMethod", L"Rate Control Method", E, 0, 0, {{7, 2}, {0, 3}, {7, 2}, {7, 2}}},
    {L"RateControlSkipFrameEnable", L"Rate Control Based Frame Skip", B, 0, 0, {{7, 0}, {0, 0}, {7, 1}, {7, 1}}},
    {L"MinQP", L"Min QP", I, 0, 51, {{7, 18}, {7, 22}, {7, 22}, {7, 22}}},
    {L"MaxQP", L"Max QP", I, 0, 51, {{7, 51}, {7, 51}, {7, 51}, {7, 51}}},
    {L"QPI", L"QP I", I, 0, 51, {{7, 22}, {7, 22}, {7, 22}, {7, 22}}},
    {L"QPP", L"QP P", I, 0, 51, {{7, 22}, {7, 22}, {7, 22}, {7, 22}}},
    {L"QPB", L"QP B", I, 0, 51, {{7, 22}, {0, 22}, {0, 22}, {0, 22}}},
    {L"GOPSize", L"GOP Size", I, 0, 1000, {{7, 60}, {0, 60}, {7, 60}, {7, 60}}},
    {L"FrameRate", L"Frame Rate", I, 1, 120, {{7, 30}, {7, 60}, {7, 60}, {7, 30}}},
    {L"FrameRateDen", L"FrameRateDen", I, 1, 2147483647, {{7, 1}, {7, 1}, {7, 1}, {7, 1}}},
    {L"VBVBufferSize", L"VBV Buffer Size", I, 1000, 100000000, {{7, 20000000}, {7, 110000}, {7, 1000000}, {7, 1000000}}},
    {L"InitialVBVBufferFullness", L"Initial VBV Buffer Fullness", I, 0, 64, {{7, 64}, {0, 64}, {7, 64}, {7, 64}}},
    {L"EnforceHRD", L"Enforce HRD", B, 0, 0, {{7, 0}, {7, 1}, {7, 1}, {7, 1}}},
    {L"MaxAUSize", L"Max AU Size", I, 0, 100000000, {{7, 0}, {0, 0}, {7, 0}, {7, 0}}},
    {L"FillerDataEnable", L"Filler Data Enable", B, 0, 0, {{7, 0}, {0, 0}, {7, 0}, {7, 0}}},
    {L"BPicturesDeltaQP", L"B-picture Delta", I, -10, 10, {{7, 4}, {0, 0}, {0, 4}, {0, 4}}},
    {L"ReferenceBPicturesDeltaQP", L"Reference B-picture Delta", I, -10, 10, {{7, 2}, {0, 0}, {0, 2}, {0, 2}}},
    {L"HeaderInsertionSpacing", L"Header Insertion Spacing", I, 0, 1000, {{7, 0}, {7, 0}, {7, 0}, {7, 0}}},
    {L"IDRPeriod", L"IDR Period", I, 0, 1000, {{7, 30}, {7, 300}, {7, 300}, {7, 30}}},
    {L"DeBlockingFilter", L"De-blocking Filter", B, 0, 0, {{7, 1}, {0, 0}, {0, 0}, {7, 0}}},
    {L"IntraRefreshMBsNumberPerSlot", L"Intra Refresh MBs Number Per Slot", I, 0, kMbs, {{7, 0}, {7, 225}, {7, 225}, {0, 0}}},
    {L"SlicesPerFrame", L"Slices Per Frame", I, 1, kMbs, {{7, 1}, {7, 1}, {7, 1}, {7, 1}}},
    {L"BPicturesPattern", L"B-picture Pattern", I, 0, 3, {{7, 3}, {0, 0}, {0, 0}, {0, 0}}},
    {L"BReferenceEnable", L"Enable B Refrence", B, 0, 0, {{7, 1}, {0, 0}, {0, 1}, {0, 1}}},
    {L"ScanType", L"Scan Type", E, 0, 0, {{7, 0}, {7, 0}, {7, 0}, {0, 0}}},
    {L"QualityPreset", L"Quality Preset", E, 0, 0, {{7, 0}, {7, 1}, {7, 1}, {7, 1}}},
    {L"HalfPixel", L"Half Pixel", B, 0, 0, {{7, 1}, {7, 1}, {7, 1}, {7, 1}}},
    {L"QuarterPixel", L"Quarter Pixel", B, 0, 0, {{7, 1}, {7, 1}, {7, 1}, {7, 1}}},
    {L"ExtraData", L"ExtraData", F, 0, 0, {{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
};
// clang-format on

bool IsRateControlRow(const RowCase& row) {
    // These 19 names are the rows the scalable set copies per layer, matching the 19 × layers term
    // in the layer-count tests.
    const std::wstring name(row.name);
    for (const wchar_t* rc : {L"TargetBitrate", L"PeakBitrate", L"RateControlMethod", L"RateControlSkipFrameEnable",
                              L"MinQP", L"MaxQP", L"QPI", L"QPP", L"QPB", L"GOPSize", L"FrameRate", L"FrameRateDen",
                              L"VBVBufferSize", L"InitialVBVBufferFullness", L"EnforceHRD", L"MaxAUSize",
                              L"FillerDataEnable", L"BPicturesDeltaQP", L"ReferenceBPicturesDeltaQP"}) {
        // A plain linear scan over the list is enough for a table of 39 rows.
        if (name == rc) return true;
    }
    return false;
}

// Two of these four names are also rate-control rows, so in the scalable set both rules in
// CheckRows apply to them.
bool IsBPictureRow(const RowCase& row) {
    const std::wstring name(row.name);
    return name == L"BPicturesPattern" || name == L"BPicturesDeltaQP" || name == L"BReferenceEnable" ||
           name == L"ReferenceBPicturesDeltaQP";
}

// What a device row and usage give: the scalable set hides the B rows in usages 0 to 2 with
// the feature-missing record, and reads its rate control through the base layer's copy.
void CheckRows(VXRComponent* pComponent, bool scalable) {
    // The Usage store comes first because it rewrites every row's access and default before the
    // rows of that usage are checked.
    for (int32_t usage = 0; usage <= 3; ++usage) {
        ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"Usage", Int(usage)));
        // The macroblock bound follows the usage's default size from the Width and Height rows:
        // usage 1 defaults to 1280×720, the others to 1920×1080.
        const int64_t mbs = usage == 1 ? 80 * 45 : 120 * 68;
        for (const RowCase& row : kRows) {
            SCOPED_TRACE(::testing::Message() << "usage " << usage << " " << std::wstring(row.name).c_str());
            Cell expected = row.usage[usage];
            // In the scalable set the B rows report the feature-missing cell, access 0 with value
            // 0, in usages 0 to 2, whatever the table says for that usage.
            if (scalable && usage < 3 && IsBPictureRow(row)) expected = Cell{0, 0};
            const VXRPropertyInfo* pInfo = nullptr;
            ASSERT_EQ(VXR_OK, pComponent->GetPropertyInfo(row.name, &pInfo));
            EXPECT_EQ(std::wstring(row.desc), std::wstring(pInfo->desc));
            EXPECT_EQ(expected.access, static_cast<int32_t>(pInfo->accessType));
            // Enumerated rows are stored as INT64 like integers; only bool and interface rows have
            // their own variant types.
            const VXR_VARIANT_TYPE type = row.kind == B   ? VXR_VARIANT_BOOL
                                          : row.kind == F ? VXR_VARIANT_INTERFACE
                                                          : VXR_VARIANT_INT64;
            EXPECT_EQ(type, pInfo->type);
            // Only enumerated rows carry an enumeration description; every other kind must report
            // none.
            EXPECT_EQ(row.kind == E, pInfo->pEnumDescription != nullptr);
            if (row.kind == I) {
                // Resolves the sentinels: kCaps becomes the widened record bitrate of 3000000000,
                // and kMbs becomes the count computed above.
                const int64_t maximum = row.maximum == kCaps ? kMaxBitrate : row.maximum == kMbs ? mbs : row.maximum;
                EXPECT_EQ(row.minimum, pInfo->minValue.int64Value);
                EXPECT_EQ(maximum, pInfo->maxValue.int64Value);
            }
            VXRVariant value;
            const VXR_RESULT read = pComponent->GetProperty(row.name, &value);
            Cell readable = expected;
            // Reading the base name of a scalable rate-control row goes through the base layer's
            // copy, so the description's cell does not decide readability.
            if (scalable && IsRateControlRow(row)) {
                // The base layer's copy: hidden but in the Webcam usage, where it has the row's
                // Webcam access and default.
                readable = usage == 3 ? row.usage[3] : Cell{0, 0};
            }
            // A row without the readable bit must refuse the read, and the value is then not
            // checked.
            if ((readable.access & 1) == 0) {
                EXPECT_EQ(VXR_ACCESS_DENIED, read);
                continue;
            }
            ASSERT_EQ(VXR_OK, read);
            if (row.kind == F) {
                // The ExtraData row holds no interface until encoding produces one, so the read
                // returns null.
                EXPECT_TRUE(value.ToInterface() == nullptr);
            } else if (row.kind == B) {
                ASSERT_EQ(VXR_VARIANT_BOOL, value.type);
                EXPECT_EQ(readable.value != 0, value.boolValue);
            } else {
                ASSERT_EQ(VXR_VARIANT_INT64, value.type);
                EXPECT_EQ(readable.value, value.int64Value);
            }
        }
    }
}

TEST_F(EncoderComponentTest, PlainSetRowsPerUsage) {
    ASSERT_EQ(VXR_OK, Create(VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC));
    // 39 is the number of rows in kRows, so the plain set has exactly the table's rows and no
    // layer copies.
    EXPECT_EQ(39u, m_pComponent->GetPropertiesInfoCount());
    CheckRows(m_pComponent, false);
}

TEST_F(EncoderComponentTest, ScalableSetRowsPerUsage) {
    ASSERT_EQ(VXR_OK, Create(VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC));
    CheckRows(m_pComponent, true);
}

TEST_F(EncoderComponentTest, UsageSwitchRewritesStoredValues) {
    ASSERT_EQ(VXR_OK, Create(VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC));
    // A plain store and read-back first, so the value seen after the usage switch can only come
    // from the switch.
    ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"TargetBitrate", Int(5000000)));
    int64_t value = 0;
    ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(L"TargetBitrate", &value));
    EXPECT_EQ(5000000, value);
    ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"Usage", Int(1)));
    ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(L"TargetBitrate", &value));
    // 6000000 is the TargetBitrate default in usage 1's column; the switch overwrote the stored
    // 5000000.
    EXPECT_EQ(6000000, value);
    ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(L"Usage", &value));
    EXPECT_EQ(1, value);
    // The switch rewrites values in place and adds no rows: the count stays at the table's 39.
    EXPECT_EQ(39, m_pComponent->GetPropertyCount());
}

// A usage switch stores the new defaults without telling anyone (the intra-refresh value the
// picture-size limits store is a store of its own); a plain store still tells the observers.
TEST_F(EncoderComponentTest, UsageSwitchNotifiesNoObserver) {
    struct Names : VXRPropertyStorageObserver {
        // Records every notified name in order, so the test can check both which names were
        // notified and how many times.
        void OnPropertyChanged(const wchar_t* pName) override { names.push_back(pName); }
        std::vector<std::wstring> names;
    };
    for (const wchar_t* id : {VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(id)));
        ASSERT_EQ(VXR_OK, Create(id));
        Names observer;
        m_pComponent->AddObserver(&observer);
        // The order 1, 2, 3, 0 makes each store a real change from the previous usage, starting
        // from the default usage 0.
        for (int64_t usage : {1, 2, 3, 0}) {
            observer.names.clear();
            ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"Usage", Int(usage)));
            size_t intraRefresh = 0;
            for (const std::wstring& name : observer.names) intraRefresh += name == L"IntraRefreshMBsNumberPerSlot";
            EXPECT_EQ(intraRefresh, observer.names.size()) << usage;
            EXPECT_GE(1u, intraRefresh) << usage;
        }
        observer.names.clear();
        // A plain store after the switches must still reach the observer, and the first notified
        // name must be the one stored.
        ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"Width", Int(1280)));
        ASSERT_FALSE(observer.names.empty());
        EXPECT_EQ(L"Width", observer.names.front());
        m_pComponent->RemoveObserver(&observer);
    }
}

// The frame-rate range follows the denominator a usage switch stores.
TEST_F(EncoderComponentTest, FrameRateRangeFollowsTheUsageSwitch) {
    const struct Switch {
        const wchar_t* id;
        int64_t from, to;  // usages with the frame rate writable
    } switches[] = {{VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, 0, 1}, {VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC, 3, 3}};
    for (const Switch& s : switches) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(s.id)));
        ASSERT_EQ(VXR_OK, Create(s.id));
        // With the denominator at 1001, a frame rate of 60 falls outside the range that follows
        // it, although 60 lies inside the table's 1 to 120.
        ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"Usage", Int(s.from)));
        ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"FrameRateDen", Int(1001)));
        EXPECT_EQ(VXR_OUT_OF_RANGE, m_pComponent->SetProperty(L"FrameRate", Int(60)));
        // For the SVC id the target usage is the same as the source. The store still rewrites
        // FrameRateDen back to its default of 1.
        ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"Usage", Int(s.to)));
        int64_t den = 0;
        ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(L"FrameRateDen", &den));
        EXPECT_EQ(1, den);
        EXPECT_EQ(VXR_OK, m_pComponent->SetProperty(L"FrameRate", Int(60)));
        // With the denominator back at 1, the table's maximum of 120 applies again, so 121 is
        // refused.
        EXPECT_EQ(VXR_OUT_OF_RANGE, m_pComponent->SetProperty(L"FrameRate", Int(121)));
    }
}

// ---- caps narrowing ----

TEST_F(EncoderComponentTest, CapsNarrowTheDescriptions) {
    Records records;
    records.avc.bPicturesSupported = 0;
    // 33 is not a profile the component describes, so only 100 and 77 reach the enumeration, in
    // the record's order.
    const int32_t profiles[] = {100, 77, 33};
    records.avc.numProfiles = 3;
    std::memcpy(records.avc.profiles, profiles, sizeof(profiles));
    // The record lists 41 and 51, but only 4.1 appears in the enumeration; the caps interface
    // still reports both levels.
    records.avc.numLevels = 2;
    records.avc.levels[0] = 41;
    records.avc.levels[1] = 51;
    records.avc.numRateControlMethods = 3;
    const int32_t methods[] = {0, 3, 6};
    std::memcpy(records.avc.rateControlMethods, methods, sizeof(methods));
    Script(records);
    ASSERT_EQ(VXR_OK, Create(VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC));

    EXPECT_EQ((std::vector<std::wstring>{L"High", L"Main"}), EnumNames(L"Profile"));
    EXPECT_EQ((std::vector<std::wstring>{L"4.1"}), EnumNames(L"ProfileLevel"));
    EXPECT_EQ((std::vector<std::wstring>{L"Constrained QP", L"CBR", L"Latency constrained VBR"}),
              EnumNames(L"RateControlMethod"));
    VXRInterfacePtr_T<VXRH264EncoderCaps> pCaps = CapsView<VXRH264EncoderCaps>();
    EXPECT_EQ(2, pCaps->GetNumOfProfiles());
    EXPECT_EQ(100, pCaps->GetProfileAt(0));
    EXPECT_EQ(77, pCaps->GetProfileAt(1));
    EXPECT_EQ(2, pCaps->GetNumOfLevels());
    EXPECT_EQ(51, pCaps->GetLevelAt(1));
    ASSERT_EQ(3, pCaps->GetNumOfRateControlMethods());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 3}),
              (std::vector<int32_t>{pCaps->GetRateControlMethodAt(0), pCaps->GetRateControlMethodAt(1),
                                    pCaps->GetRateControlMethodAt(2)}));
    EXPECT_FALSE(pCaps->IsBPictureSupported());

    // Without B-pictures the B rows are hidden in usages 0 to 2; the Webcam column stays.
    for (int32_t usage = 0; usage <= 3; ++usage) {
        ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"Usage", Int(usage)));
        for (const wchar_t* name :
             {L"BPicturesPattern", L"BPicturesDeltaQP", L"BReferenceEnable", L"ReferenceBPicturesDeltaQP"}) {
            SCOPED_TRACE(::testing::Message() << usage << " " << std::wstring(name).c_str());
            const VXRPropertyInfo* pInfo = Info(name);
            // Without B-picture support the B rows are hidden in every usage. Only their defaults
            // differ: the Webcam column keeps the table's 4, 2 and 1, and every other usage
            // reports 0.
            EXPECT_EQ(0, static_cast<int32_t>(pInfo->accessType));
            const bool webcam = usage == 3;
            const int64_t expected = webcam && std::wstring(name) == L"BPicturesDeltaQP"            ? 4
                                     : webcam && std::wstring(name) == L"ReferenceBPicturesDeltaQP" ? 2
                                     : webcam && std::wstring(name) == L"BReferenceEnable"          ? 1
                                                                                                    : 0;
            EXPECT_EQ(expected, VXRVariant(pInfo->defaultValue).ToInt64());
        }
    }

    // Only reported values are accepted; an enumeration takes a value or an entry name.
    ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"Usage", Int(0)));
    // Method 2 is not among the narrowed methods, so storing it is refused. Method 3, the CBR
    // entry, is accepted.
    EXPECT_EQ(VXR_INVALID_ARG, m_pComponent->SetProperty(L"RateControlMethod", Int(2)));
    EXPECT_EQ(VXR_OK, m_pComponent->SetProperty(L"RateControlMethod", Int(3)));
    // A string variant selects the enumeration entry by name; the stored value is the entry's
    // number, 41.
    EXPECT_EQ(VXR_OK, m_pComponent->SetProperty(L"ProfileLevel", VXRVariant(L"4.1")));
    int64_t level = 0;
    ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(L"ProfileLevel", &level));
    EXPECT_EQ(41, level);
    EXPECT_EQ(VXR_INVALID_ARG, m_pComponent->SetProperty(L"ProfileLevel", VXRVariant(L"4.2")));
}

TEST_F(EncoderComponentTest, EmptyCapsListsKeepTheTableDefaults) {
    Records records;
    // All three lists are empty, so the enumerations come out empty while the stored values keep
    // the table's defaults.
    records.avc.numProfiles = records.avc.numLevels = records.avc.numRateControlMethods = 0;
    Script(records);
    ASSERT_EQ(VXR_OK, Create(VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC));
    EXPECT_TRUE(EnumNames(L"Profile").empty());
    EXPECT_TRUE(EnumNames(L"ProfileLevel").empty());
    EXPECT_TRUE(EnumNames(L"RateControlMethod").empty());
    for (const auto& expected : {std::make_pair(L"Profile", 77), std::make_pair(L"ProfileLevel", 42),
                                 std::make_pair(L"RateControlMethod", 2)}) {
        int64_t value = 0;
        ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(expected.first, &value));
        EXPECT_EQ(expected.second, value);
    }
    VXRInterfacePtr_T<VXRH264EncoderCaps> pCaps = CapsView<VXRH264EncoderCaps>();
    EXPECT_EQ(0, pCaps->GetNumOfProfiles());
    EXPECT_EQ(0, pCaps->GetNumOfLevels());
    EXPECT_EQ(0, pCaps->GetNumOfRateControlMethods());
}

TEST_F(EncoderComponentTest, DeviceWithoutTheModeGivesAComponentWithoutProperties) {
    // The device offers only mode 2, so the encoder's mode is missing: the component is still
    // created but gets no properties.
    DriverStandin::SetModes({2});
    for (const wchar_t* id : {VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC}) {
        SCOPED_TRACE(::testing::Message() << std::wstring(id).c_str());
        ASSERT_EQ(VXR_OK, Create(id));
        EXPECT_EQ(0u, m_pComponent->GetPropertiesInfoCount());
        VXRInterfacePtr_T<VXRH264EncoderCaps> pCaps = CapsView<VXRH264EncoderCaps>();
        // A support state of -1, no profiles and a maximum bitrate of 0 describe a device that
        // lacks the mode.
        EXPECT_EQ(-1, pCaps->GetSupportState());
        EXPECT_EQ(0, pCaps->GetNumOfProfiles());
        EXPECT_EQ(0, pCaps->GetMaxBitrate());
        // Width is not a property of this component, so the store is refused as an invalid
        // argument rather than as out of range.
        EXPECT_EQ(VXR_INVALID_ARG, m_pComponent->SetProperty(L"Width", Int(640)));
        // The input caps keep the core's open ranges.
        VXRIOCaps* pIO = nullptr;
        ASSERT_EQ(VXR_OK, pCaps->GetInputCaps(&pIO));
        int32_t minimum = 0, maximum = 0;
        pIO->GetWidthRange(&minimum, &maximum);
        EXPECT_EQ(-1, minimum);
        EXPECT_EQ(-1, maximum);
        pIO->Release();
        // The driver refuses an encoder of a mode it does not offer.
        vxr::test::TraceCapture trace;
        // 72×40 is below the table's 64 and 48 minimums, but no range check runs here because the
        // component has no properties. Init reaches the driver, which refuses the encoder.
        EXPECT_EQ(VXR_ENCODER_NOT_PRESENT, m_pComponent->Init(VXR_SURFACE_NV12, 72, 40));
        EXPECT_EQ(1u, trace.Count(L"Init() - Failed to create the OZT encoder"));
        // The refused Init leaves no driver object alive.
        EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), DriverStandin::LiveCounts());
    }
}

// ---- property access ----

TEST_F(EncoderComponentTest, PropertyAccessResults) {
    ASSERT_EQ(VXR_OK, Create(VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC));
    const struct {
        int32_t usage;
        const wchar_t* name;
        VXRVariant value;
        VXR_RESULT set;
        VXR_RESULT get;
    } cases[] = {
        {0, L"NoSuchProperty", Int(1), VXR_INVALID_ARG, VXR_INVALID_ARG},
        {0, L"InsertSPS", VXRVariant(true), VXR_INVALID_ARG, VXR_INVALID_ARG},
        {0, L"TL0.QL0.TargetBitrate", Int(1), VXR_INVALID_ARG, VXR_INVALID_ARG},
        {0, L"Usage", VXRVariant(1.0), VXR_INVALID_ARG, VXR_OK},
        {0, L"Usage", Int(4), VXR_OUT_OF_RANGE, VXR_OK},
        {0, L"Usage", Int(-1), VXR_OUT_OF_RANGE, VXR_OK},
        {0, L"IntraRefreshMBsNumberPerSlot", Int(5), VXR_ACCESS_DENIED, VXR_OK},  // B-picture pattern 3
        {1, L"ScanType", Int(1), VXR_ACCESS_DENIED, VXR_OK},                      // intra refresh on
        {1, L"PeakBitrate", Int(6000000), VXR_ACCESS_DENIED, VXR_ACCESS_DENIED},
        {0, L"ExtraData", VXRVariant(static_cast<VXRInterface*>(nullptr)), VXR_ACCESS_DENIED, VXR_OK},
        {0, L"MinQP", Int(52), VXR_OUT_OF_RANGE, VXR_OK},
        {0, L"Width", Int(4097), VXR_OUT_OF_RANGE, VXR_OK},
        {0, L"Width", Int(63), VXR_OUT_OF_RANGE, VXR_OK},
        {0, L"TargetBitrate", Int(kMaxBitrate), VXR_OK, VXR_OK},
        {0, L"Profile", VXRVariant(L"High"), VXR_OK, VXR_OK},
        {0, L"Profile", Int(33), VXR_INVALID_ARG, VXR_OK},
        {0, L"ScanType", Int(1), VXR_OK, VXR_OK},
    };
    // Each case stores its usage first, because access and defaults depend on the usage, and the
    // cases run in order on one component.
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.usage << " " << std::wstring(test.name).c_str());
        ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"Usage", Int(test.usage)));
        VXRVariant before;
        // The value before the store is kept so that a refused store can be shown to leave the row
        // unchanged.
        m_pComponent->GetProperty(test.name, &before);
        EXPECT_EQ(test.set, m_pComponent->SetProperty(test.name, test.value));
        VXRVariant after;
        EXPECT_EQ(test.get, m_pComponent->GetProperty(test.name, &after));
        // Every refused store must leave the read value equal to the one read before. Read
        // failures give two equal empty variants.
        if (test.set != VXR_OK) {
            bool equal = false;
            VXRVariantCompare(&before, &after, equal);
            EXPECT_TRUE(equal);
        }
    }
    // -5 is not a valid usage, so a read that wrote nothing would fail the check. The last case
    // stored usage 0.
    int64_t usage = -5;
    ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(L"Usage", &usage));
    EXPECT_EQ(0, usage);
}

// While initialised a store reaches the core only with access 7; access 3 answers "already
// initialised", hidden and read-only rows "access denied". After Terminate everything
// writable is writable again.
TEST_F(EncoderComponentTest, RuntimeAccessPerUsageWhileInitialised) {
    // A fresh component per usage, initialised at the 64×48 minimum size, so the access checks
    // start from that usage's column alone.
    for (int32_t usage = 0; usage <= 3; ++usage) {
        ASSERT_EQ(VXR_OK, Create(VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC));
        ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"Usage", Int(usage)));
        ASSERT_EQ(VXR_OK, m_pComponent->Init(VXR_SURFACE_NV12, 64, 48));
        for (const RowCase& row : kRows) {
            SCOPED_TRACE(::testing::Message() << "usage " << usage << " " << std::wstring(row.name).c_str());
            const int32_t access = row.usage[usage].access;
            // The value it holds (the table's default when hidden): only the access decides.
            VXRVariant value = row.kind == B   ? VXRVariant(row.usage[usage].value != 0)
                               : row.kind == F ? VXRVariant(static_cast<VXRInterface*>(nullptr))
                                               : Int(row.usage[usage].value);
            // Storing back the value the row already holds makes the access the only thing that
            // decides the result. ExtraData is not read and is stored as a null interface.
            if (row.kind != F) m_pComponent->GetProperty(row.name, &value);
            // Usage answers already initialised whatever its access cell says.
            const VXR_RESULT expected = std::wstring(row.name) == L"Usage" ? VXR_ALREADY_INITIALIZED
                                        : access == 7                      ? VXR_OK
                                        : access == 3                      ? VXR_ALREADY_INITIALIZED
                                                                           : VXR_ACCESS_DENIED;
            EXPECT_EQ(expected, m_pComponent->SetProperty(row.name, value));
        }
        ASSERT_EQ(VXR_OK, m_pComponent->Terminate());
        // After Terminate, rows with access 3 (Profile, EngineType, Usage) accept stores again.
        // (usage + 1) % 4 makes the last store a real change of usage.
        EXPECT_EQ(VXR_OK, m_pComponent->SetProperty(L"Profile", Int(100)));
        EXPECT_EQ(VXR_OK, m_pComponent->SetProperty(L"EngineType", Int(0)));
        EXPECT_EQ(VXR_OK, m_pComponent->SetProperty(L"Usage", Int((usage + 1) % 4)));
    }
}

// ---- scalable layers ----

TEST_F(EncoderComponentTest, ScalableLayerCopies) {
    ASSERT_EQ(VXR_OK, Create(VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC));
    // 39 common rows, 19 rate-control rows times 4 layers, 8 scalable rows.
    ASSERT_EQ(39u + 76u + 8u, m_pComponent->GetPropertiesInfoCount());
    const VXRPropertyInfo* pFirst = nullptr;
    // Index 39 is the first row after the 39 common rows, which is where the layer copies begin.
    ASSERT_EQ(VXR_OK, m_pComponent->GetPropertyInfo(39u, &pFirst));
    // Base name by base name in name order ("BPicturesDeltaQP" first), then t, then q.
    const wchar_t* const firstNames[] = {L"TL0.QL0.BPicturesDeltaQP", L"TL0.QL1.BPicturesDeltaQP",
                                         L"TL1.QL0.BPicturesDeltaQP", L"TL1.QL1.BPicturesDeltaQP",
                                         L"TL0.QL0.EnforceHRD"};
    for (uint32_t i = 0; i < 5; ++i) {
        const VXRPropertyInfo* pInfo = nullptr;
        ASSERT_EQ(VXR_OK, m_pComponent->GetPropertyInfo(39u + i, &pInfo));
        EXPECT_EQ(std::wstring(firstNames[i]), std::wstring(pInfo->name));
    }
    const VXRPropertyInfo* pLast = nullptr;
    // 39 + 75 is the last of the 76 layer copies; the 8 scalable rows follow it.
    ASSERT_EQ(VXR_OK, m_pComponent->GetPropertyInfo(39u + 75u, &pLast));
    EXPECT_EQ(std::wstring(L"TL1.QL1.VBVBufferSize"), std::wstring(pLast->name));
    // A copy's description prefixes the layer to the base description, and its maximum keeps the
    // widened record bitrate.
    EXPECT_EQ(std::wstring(L"TL1.QL0 Bitrate"), std::wstring(Info(L"TL1.QL0.TargetBitrate")->desc));
    EXPECT_EQ(kMaxBitrate, Info(L"TL1.QL0.TargetBitrate")->maxValue.int64Value);

    // Webcam: QL0 copies take the base row's Webcam access, QL1 copies are hidden.
    ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"Usage", Int(3)));
    // In Webcam, the TL1.QL0 copy of MinQP takes the base row's Webcam access of 7, the QL1 copy
    // is hidden, and QPB is hidden because its Webcam cell has access 0.
    EXPECT_EQ(7, static_cast<int32_t>(Info(L"TL1.QL0.MinQP")->accessType));
    EXPECT_EQ(0, static_cast<int32_t>(Info(L"TL1.QL1.MinQP")->accessType));
    EXPECT_EQ(0, static_cast<int32_t>(Info(L"TL1.QL0.QPB")->accessType));

    // Defaults seeded from the driver's layer blocks; the base layer keeps the table's.
    int64_t value = 0;
    ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(L"TL1.QL0.PeakBitrate", &value));
    // 9000000, 30 and method 1 do not appear in the table, so they come from the driver's layer
    // blocks. QPI keeps the table's 22.
    EXPECT_EQ(9000000, value);
    ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(L"TL1.QL0.GOPSize", &value));
    EXPECT_EQ(30, value);
    ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(L"TL1.QL0.RateControlMethod", &value));
    EXPECT_EQ(1, value);  // driver method 3
    ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(L"TL1.QL0.QPI", &value));
    EXPECT_EQ(22, value);  // not seeded
    ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(L"PeakBitrate", &value));
    // The base name reads the base layer copy, which keeps the table's default of 10000000.
    EXPECT_EQ(10000000, value);

    // The base name stores the base layer's copy; the base description stays registered.
    ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"TargetBitrate", Int(5000000)));
    ASSERT_EQ(VXR_OK, m_pComponent->GetProperty(L"TL0.QL0.TargetBitrate", &value));
    EXPECT_EQ(5000000, value);
    EXPECT_TRUE(m_pComponent->HasProperty(L"TargetBitrate"));
    VXRInterfacePtr_T<VXRH264EncoderCaps> pCaps = CapsView<VXRH264EncoderCaps>();
    // One temporal and one quality layer in the default SVC record give a maximum of 1 for both
    // counts.
    EXPECT_EQ(1, pCaps->GetMaxTemporalLayers());
    EXPECT_EQ(1, static_cast<int32_t>(Info(L"NumOfTemporalEnhancmentLayers")->maxValue.int64Value));
    EXPECT_EQ(1, static_cast<int32_t>(Info(L"NumOfQualityLayers")->maxValue.int64Value));
}

// Layer counts beyond what the records describe are capped, with a warning: the copies, the
// layer reads and the ranges follow the capped counts.
TEST_F(EncoderComponentTest, LayerCountsAreCappedAtWhatTheRecordsHold) {
    const struct Counts {
        int32_t temporal, quality;
        uint32_t layers;  // layer copies of each rate-control row
        int64_t maxTemporal, maxQuality;
    } counts[] = {
        {7, 4, 8 * 5, 7, 4},
        {9, 9, 8 * 5, 7, 4},
        {1000000, 1, 8 * 2, 7, 1},
        {1, -1, 2 * 5, 1, 4},  // read unsigned: far beyond the records
    };
    for (const Counts& c : counts) {
        SCOPED_TRACE(testing::Message() << c.temporal << " " << c.quality);
        Records records;
        records.svc.maxTemporalLayers = c.temporal;
        records.svc.maxQualityLayers = c.quality;
        Script(records);
        vxr::test::TraceCapture trace;
        ASSERT_EQ(VXR_OK, Create(VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC));
        // One warning is expected only when at least one count was capped.
        const bool capped = c.temporal != c.maxTemporal || c.quality != c.maxQuality;
        EXPECT_EQ(capped ? 1u : 0u, trace.Count(kScope, L"Warning")) << "capped: " << capped;
        // 39 common rows, 19 rate-control rows per layer copy, and 8 scalable rows.
        EXPECT_EQ(39u + 19u * c.layers + 8u, m_pComponent->GetPropertiesInfoCount());
        EXPECT_EQ(c.maxTemporal, Info(L"NumOfTemporalEnhancmentLayers")->maxValue.int64Value);
        EXPECT_EQ(c.maxQuality, Info(L"NumOfQualityLayers")->maxValue.int64Value);
        EXPECT_EQ(c.maxTemporal, CapsView<VXRH264EncoderCaps>()->GetMaxTemporalLayers());
        // The component goes before the next case installs its records, so each case is prepared
        // against its own records.
        m_pComponent.Reset();
    }
}

// Baseline streams are frame pictures only: "ScanType" 1 with such a profile is refused at Init.
TEST_F(EncoderComponentTest, FrameOnlyProfileWithFieldsIsRefusedAtInit) {
    const struct Combination {
        int64_t profile, scanType;
        VXR_RESULT init;
    } combinations[] = {
        {66, 1, VXR_INVALID_ARG},
        {66, 0, VXR_OK},
        {77, 1, VXR_OK},
        {100, 1, VXR_OK},
    };
    for (const wchar_t* id : {VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC}) {
        for (const Combination& c : combinations) {
            SCOPED_TRACE(testing::Message() << c.profile << " " << c.scanType);
            // A fresh component per combination. Usage 0 is the default, and ScanType is writable
            // in that usage.
            ASSERT_EQ(VXR_OK, Create(id));
            ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"Profile", Int(c.profile)));
            ASSERT_EQ(VXR_OK, m_pComponent->SetProperty(L"ScanType", Int(c.scanType)));
            vxr::test::TraceCapture trace;
            EXPECT_EQ(c.init, m_pComponent->Init(VXR_SURFACE_NV12, 64, 48));
            const std::vector<std::wstring> errors = trace.With(kScope, L"Error");
            if (c.init == VXR_OK) {
                EXPECT_TRUE(errors.empty());
            } else {
                // The refusal gives exactly one error naming both rows, and the failed Init leaves
                // no driver object alive.
                ASSERT_EQ(1u, errors.size());
                EXPECT_NE(std::wstring::npos, errors[0].find(L"Profile"));
                EXPECT_NE(std::wstring::npos, errors[0].find(L"ScanType"));
                EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), DriverStandin::LiveCounts());
            }
            m_pComponent.Reset();
        }
    }
}

// ---- capabilities ----

TEST_F(EncoderComponentTest, CapabilitiesThroughTheManager) {
    VXRCapabilityManager* pManager = nullptr;
    ASSERT_EQ(VXR_OK, VXRCreateCapsManager(&pManager));
    // The manager is given its own Direct3D 11 device, independent of the fixture's context.
    ASSERT_EQ(VXR_OK, pManager->InitDX11(nullptr, VXR_DX11_0));
    VXREncoderCaps* pEncoderCaps = nullptr;
    ASSERT_EQ(VXR_OK, pManager->GetEncoderCaps(VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, &pEncoderCaps));
    // The smart pointer takes over the view, and the Release gives back the reference
    // GetEncoderCaps handed out.
    VXRInterfacePtr_T<VXREncoderCaps> pCaps(pEncoderCaps);
    pEncoderCaps->Release();
    EXPECT_EQ(0, pCaps->GetSupportState());
    // The manager reports the record's raw int32 bit pattern, -1294967296, not the widened value
    // the property table uses.
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(kMaxBitrate)), pCaps->GetMaxBitrate());
    VXRInterfacePtr_T<VXRH264EncoderCaps> pH264 = Query<VXRH264EncoderCaps>(pCaps.GetPtr());
    ASSERT_TRUE(pH264);
    EXPECT_EQ(3, pH264->GetNumOfProfiles());
    EXPECT_EQ(66, pH264->GetProfileAt(0));
    EXPECT_EQ(13, pH264->GetNumOfLevels());
    EXPECT_EQ(42, pH264->GetLevelAt(12));
    EXPECT_EQ(7, pH264->GetCapsValueA());
    EXPECT_TRUE(pH264->IsBPictureSupported());
    int32_t first = 0, second = 0;
    pH264->GetCapsValuePair(&first, &second);
    EXPECT_EQ(11, first);
    EXPECT_EQ(12, second);
    EXPECT_FALSE(pH264->IsCapsFlagSet());
    EXPECT_EQ(1, pH264->GetMaxTemporalLayers());

    {
        vxr::test::TraceCapture trace;
        // Each out-of-range index, above the count or negative, returns 0 and logs one error,
        // which makes the four errors counted below.
        EXPECT_EQ(0, pH264->GetProfileAt(3));
        EXPECT_EQ(0, pH264->GetProfileAt(-1));
        EXPECT_EQ(0, pH264->GetLevelAt(13));
        EXPECT_EQ(0, pH264->GetRateControlMethodAt(4));
        EXPECT_EQ(4u, trace.Errors(kScope));
    }

    VXRIOCaps* pInput = nullptr;
    VXRIOCaps* pOutput = nullptr;
    VXRIOCaps* pInput2 = nullptr;
    ASSERT_EQ(VXR_OK, pCaps->GetInputCaps(&pInput));
    ASSERT_EQ(VXR_OK, pCaps->GetOutputCaps(&pOutput));
    ASSERT_EQ(VXR_OK, pCaps->GetInputCaps(&pInput2));
    // Each GetInputCaps call hands out a separate object, and each must be released.
    EXPECT_NE(pInput, pInput2);
    // A null output pointer is refused.
    EXPECT_EQ(VXR_INVALID_ARG, pCaps->GetInputCaps(nullptr));
    for (VXRIOCaps* pIO : {pInput, pOutput}) {
        int32_t minimum = 0, maximum = 0;
        pIO->GetWidthRange(&minimum, &maximum);
        // Both input and output ranges follow the record's 64 to 4096 width and 48 to 2304 height.
        EXPECT_EQ(64, minimum);
        EXPECT_EQ(4096, maximum);
        pIO->GetHeightRange(&minimum, &maximum);
        EXPECT_EQ(48, minimum);
        EXPECT_EQ(2304, maximum);
        EXPECT_EQ(32, pIO->GetVertAlign());
        ASSERT_EQ(1, pIO->GetNumOfFormats());
        VXR_SURFACE_FORMAT format = VXR_SURFACE_UNKNOWN;
        bool native = false;
        ASSERT_EQ(VXR_OK, pIO->GetFormatAt(0, &format, &native));
        EXPECT_EQ(VXR_SURFACE_NV12, format);
        EXPECT_TRUE(native);
        std::vector<std::pair<VXR_MEMORY_TYPE, bool>> memory;
        for (int32_t i = 0; i < pIO->GetNumOfMemoryTypes(); ++i) {
            VXR_MEMORY_TYPE type = VXR_MEMORY_UNKNOWN;
            ASSERT_EQ(VXR_OK, pIO->GetMemoryTypeAt(i, &type, &native));
            memory.push_back({type, native});
        }
        // DX11 is the only native memory type; the other three are listed but not native.
        EXPECT_EQ((std::vector<std::pair<VXR_MEMORY_TYPE, bool>>{{VXR_MEMORY_DX11, true},
                                                                 {VXR_MEMORY_OPENCL, false},
                                                                 {VXR_MEMORY_OPENGL, false},
                                                                 {VXR_MEMORY_HOST, false}}),
                  memory);
        pIO->Release();
    }
    pInput2->Release();
    // Both caps pointers are released before the manager that produced them.
    pCaps.Reset();
    pH264.Reset();
    pManager->Release();
}

}  // namespace
