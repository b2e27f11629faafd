// The decoder component on the test back end: its property table, engine choice and pool sizes,
// the life cycle, the data path with the committed streams (display order, draining, a full pool,
// size changes), the time stamps and the capability answers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/testfiles.h"
#include "common/testcontext.h"
#include "support/tracecapture.h"
#include "decoderhbkimpl.h"
#include "h264/h264records.h"
#include "mpeg2/mpeg2streams.h"
#include "testbackend.h"
#include "videostreamparserimpl.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// The packets of a committed MPEG-2 stream, one picture each.
std::vector<std::vector<uint8_t>> Packets(const char* name) {
    // Copies only the packet bytes of each entry LoadExpectedStream returns for the named stream
    // under the mpeg2 test data directory, keeping the stream's decode order.
    std::vector<std::vector<uint8_t>> packets;
    for (const auto& p : vxr::test::LoadExpectedStream(vxr::test::TestDataPath("mpeg2"), name))
        packets.push_back(p.packet);
    return packets;
}

class Decoder : public ::testing::Test {
protected:
    // BackEnd keeps its engine pointer, engine count, availability flag, multiview flag and
    // support function in statics, so they are reset at both ends of every test to keep one test's
    // settings out of the next.
    void SetUp() override { BackEnd::Reset(); }
    void TearDown() override { BackEnd::Reset(); }

    // Each call builds a fresh decoder on the shared context, so every loop case starts from
    // default property values.
    void Make(int32_t codec) { decoder = VXRInterfacePtr_T<VXRDecoderHBKImpl>(new VXRDecoderHBKImpl(context, codec)); }
    // A pts of -1 is the default and is how the tests below submit an input with no time stamp.
    VXRInterfacePtr_T<VXRBuffer> Buffer(const std::vector<uint8_t>& bytes, int64_t pts = -1) {
        VXRInterfacePtr_T<VXRBuffer> b = context->MakeHostBuffer(bytes);
        b->SetPts(pts);
        return b;
    }
    int64_t Int(const wchar_t* name) {
        // -99 is returned only if GetProperty fails, and in that case the EXPECT already reports
        // the property name.
        int64_t v = -99;
        EXPECT_EQ(decoder->GetProperty(name, &v), VXR_OK) << name;
        return v;
    }
    // Serial stamped into an output.
    static int Serial(VXRData* pData) {
        VXRInterfacePtr_TAdapted<VXRSurface> s(pData);
        const uint8_t* p = static_cast<const uint8_t*>(s->GetPlaneAt(0)->GetNative());
        // Reads back the two bytes HostEngine::GetSurfaceToRender writes, low byte first: serial
        // 300 is stored as 44 and 1, giving 44 + 256 * 1 = 300.
        return p[0] + 256 * p[1];
    }
    // Takes every output now ready; keeps them when hold is set.
    std::vector<int> Collect(std::vector<VXRInterfacePtr_T<VXRData>>* pHeld = nullptr) {
        std::vector<int> serials;
        // Stops on the first call that hands out no output, whatever its result code; outputs not
        // kept in pHeld are released when out goes out of scope.
        for (;;) {
            VXRData* raw = nullptr;
            const VXR_RESULT r = decoder->QueryOutput(&raw);
            if (raw == nullptr) break;
            VXRInterfacePtr_T<VXRData> out;
            out.Attach(raw);
            serials.push_back(Serial(raw));
            if (pHeld) pHeld->push_back(out);
            // After a drain the last output comes with a result other than OK or REPEAT (EOF), so
            // the loop ends without another query.
            if (r != VXR_OK && r != VXR_REPEAT) break;
        }
        return serials;
    }

    VXRInterfacePtr_T<vxr::test::TestContext> context = vxr::test::TestContext::Create();
    VXRInterfacePtr_T<VXRDecoderHBKImpl> decoder;
    // Captures the trace messages that the tests count with Count and Errors.
    vxr::test::TraceCapture trace;
};

// ---- properties ----

struct PropertyRow {
    const wchar_t* name;
    VXR_VARIANT_TYPE type;
    double def;
    bool hasRange;
    double min;
    double max;
    // The tests treat this as a bitmask: the five names that can still be set after Init carry
    // 255, the ones refused after Init carry 3, and the read-only DPBSize carries 1.
    int32_t access;
    // The number of entries before the terminating entry with a null name; 0 for properties
    // without an enum list.
    int enumCount;
};

TEST_F(Decoder, TheTwentyPropertyDescriptions) {
    const PropertyRow rows[] = {
        {L"EngineType", VXR_VARIANT_INT64, 0, false, 0, 0, 3, 3},
        {L"CodecId", VXR_VARIANT_INT64, 0, false, 0, 0, 3, 9},
        {L"MVCType", VXR_VARIANT_INT64, 0, false, 0, 0, 255, 3},
        {L"MPEG4Type", VXR_VARIANT_INT64, 1, false, 0, 0, 255, 2},
        {L"TimestampMode", VXR_VARIANT_INT64, 0, false, 0, 0, 255, 3},
        {L"DataSlot", VXR_VARIANT_INT64, 0, false, 0, 0, 255, 2},
        {L"Enable_Decode_Data", VXR_VARIANT_BOOL, 0, false, 0, 0, 255, 0},
        {L"SurfaceCopy", VXR_VARIANT_BOOL, 0, false, 0, 0, 3, 0},
        {L"SurfacePoolSize", VXR_VARIANT_INT64, 0, true, 0, 100, 3, 0},
        {L"ReorderMode", VXR_VARIANT_INT64, 0, false, 0, 0, 3, 3},
        {L"AdaptiveResolutionChange", VXR_VARIANT_BOOL, 0, false, 0, 0, 3, 0},
        {L"AllocWidth", VXR_VARIANT_INT64, 1920, true, 0, 2147483647.0, 3, 0},
        {L"AllocHeight", VXR_VARIANT_INT64, 1088, true, 0, 2147483647.0, 3, 0},
        {L"CurrentWidth", VXR_VARIANT_INT64, 0, true, 0, 2147483647.0, 3, 0},
        {L"CurrentHeight", VXR_VARIANT_INT64, 0, true, 0, 2147483647.0, 3, 0},
        {L"DPBSize", VXR_VARIANT_INT64, 1, true, 0, 32, 1, 0},
        {L"FrameRate", VXR_VARIANT_DOUBLE, 0, true, 0, 100000.0, 3, 0},
        {L"DecodeAvgTime", VXR_VARIANT_INT64, 0, true, 0, 2147483647.0, 255, 0},
        {L"DecodeMinTime", VXR_VARIANT_INT64, 0, true, 0, 2147483647.0, 255, 0},
        {L"DecodeMaxTime", VXR_VARIANT_INT64, 0, true, 0, 2147483647.0, 255, 0},
    };
    Make(1);
    // The descriptors are read by index, so the table must match the component's order as well as
    // its count.
    ASSERT_EQ(decoder->GetPropertiesInfoCount(), 20u);
    for (uint32_t i = 0; i < 20; ++i) {
        const PropertyRow& row = rows[i];
        const VXRPropertyInfo* info = nullptr;
        ASSERT_EQ(decoder->GetPropertyInfo(i, &info), VXR_OK);
        EXPECT_STREQ(info->name, row.name);
        EXPECT_EQ(info->type, row.type) << row.name;
        EXPECT_EQ(static_cast<int32_t>(info->accessType), row.access) << row.name;
        EXPECT_DOUBLE_EQ(VXRVariant(info->defaultValue).ToDouble(), row.def) << row.name;
        // A range counts as present only when minValue is not empty; maxValue is compared only in
        // that case.
        EXPECT_EQ(info->minValue.type != VXR_VARIANT_EMPTY, row.hasRange) << row.name;
        if (row.hasRange) {
            EXPECT_DOUBLE_EQ(VXRVariant(info->minValue).ToDouble(), row.min) << row.name;
            EXPECT_DOUBLE_EQ(VXRVariant(info->maxValue).ToDouble(), row.max) << row.name;
        }
        int entries = 0;
        // A null pEnumDescription and an empty list both give 0, because the loop stops on a null
        // pointer or a null name.
        for (const VXREnumDescriptionEntry* e = info->pEnumDescription; e && e->name; ++e) entries++;
        EXPECT_EQ(entries, row.enumCount) << row.name;
    }
    // An enum property accepts an entry's name as a string and stores the entry's number, here 1
    // for Compliant.
    EXPECT_EQ(decoder->SetProperty(L"ReorderMode", VXRVariant(L"Compliant")), VXR_OK);
    EXPECT_EQ(Int(L"ReorderMode"), 1);
}

TEST_F(Decoder, DPBSizeIsReadOnlyButFollowsTheCodecAndExtraDataAndEOFAreNotStored) {
    for (int32_t codec : {1, 5, 7, 1002}) {
        Make(codec);
        EXPECT_EQ(Int(L"CodecId"), codec);
        // DPBSize follows the codec: 4 for codec 1, 1 for codec 7, and 16 for codecs 5 and 1002.
        EXPECT_EQ(Int(L"DPBSize"), codec == 1 ? 4 : codec == 7 ? 1 : 16) << codec;
    }
    EXPECT_EQ(decoder->SetProperty(L"DPBSize", static_cast<int64_t>(3)), VXR_ACCESS_DENIED);
    // Switching from 1002 back to 1 recomputes DPBSize from 16 to 4, even though DPBSize itself
    // cannot be written.
    EXPECT_EQ(decoder->SetProperty(L"CodecId", static_cast<int64_t>(1)), VXR_OK);
    EXPECT_EQ(Int(L"DPBSize"), 4);

    VXRInterfacePtr_T<VXRBuffer> extra = Buffer({1, 2, 3});
    EXPECT_EQ(decoder->SetProperty(L"ExtraData", VXRVariant(static_cast<VXRInterface*>(extra.GetPtr()))), VXR_OK);
    EXPECT_EQ(decoder->SetProperty(L"EOF", VXRVariant(true)), VXR_OK);
    VXRVariant v;
    // ExtraData and EOF are accepted as commands but never become readable properties.
    EXPECT_NE(decoder->GetProperty(L"ExtraData", &v), VXR_OK);
    EXPECT_NE(decoder->GetProperty(L"EOF", &v), VXR_OK);
    // No frame has been decoded yet, so the decode-time statistics still hold their zero default.
    EXPECT_EQ(Int(L"DecodeAvgTime"), 0);
}

// After Init only the properties with the runtime-write bit take a value; Terminate lifts that.
TEST_F(Decoder, PropertiesWithoutTheRuntimeWriteBitAreRefusedAfterInit) {
    const wchar_t* const fixed[] = {
        L"EngineType", L"CodecId",     L"SurfaceCopy",  L"SurfacePoolSize", L"ReorderMode", L"AdaptiveResolutionChange",
        L"AllocWidth", L"AllocHeight", L"CurrentWidth", L"CurrentHeight",   L"FrameRate"};
    const wchar_t* const runtime[] = {L"MVCType", L"MPEG4Type", L"TimestampMode", L"DataSlot", L"Enable_Decode_Data"};
    Make(1);
    ASSERT_EQ(decoder->Init(VXR_SURFACE_NV12, 64, 48), VXR_OK);
    for (const wchar_t* name : fixed) {
        VXRVariant value;
        ASSERT_EQ(decoder->GetProperty(name, &value), VXR_OK) << name;
        // The refusal does not depend on the value, because each name is given back exactly the
        // value it already has.
        EXPECT_EQ(decoder->SetProperty(name, value), VXR_ALREADY_INITIALIZED) << name;
    }
    // Each refused set logs exactly one error under the component's name, so the count equals the
    // eleven fixed names.
    EXPECT_EQ(trace.Errors(L"VXRDecoderHBKImpl"), sizeof(fixed) / sizeof(fixed[0]));
    for (const wchar_t* name : runtime) {
        VXRVariant value;
        ASSERT_EQ(decoder->GetProperty(name, &value), VXR_OK) << name;
        EXPECT_EQ(decoder->SetProperty(name, value), VXR_OK) << name;
    }
    // The read-only check wins over the initialised check: DPBSize gets ACCESS_DENIED, not
    // ALREADY_INITIALIZED.
    EXPECT_EQ(decoder->SetProperty(L"DPBSize", static_cast<int64_t>(3)), VXR_ACCESS_DENIED);
    EXPECT_EQ(decoder->SetProperty(L"CodecId", static_cast<int64_t>(7)), VXR_ALREADY_INITIALIZED);
    EXPECT_EQ(Int(L"CodecId"), 1);
    // The refused CodecId leaves both the codec and the DPBSize derived from it unchanged.
    EXPECT_EQ(Int(L"DPBSize"), 4);

    ASSERT_EQ(decoder->Terminate(), VXR_OK);
    EXPECT_EQ(decoder->SetProperty(L"CodecId", static_cast<int64_t>(7)), VXR_OK);
    // After Terminate, CodecId can be written again and DPBSize follows it to 1.
    EXPECT_EQ(Int(L"DPBSize"), 1);
}

// ---- engine choice, pools and life cycle ----

TEST_F(Decoder, PoolSizesFromTheCodecAndAPoolSizeSetBeforeInit) {
    struct Case {
        int32_t codec;
        int64_t preset;
        int32_t pool;
    } cases[] = {{5, 0, 21}, {1, 0, 9}, {2, 0, 9}, {4, 0, 9}, {7, 0, 6}, {5, 10, 10}};
    for (const Case& c : cases) {
        Make(c.codec);
        // A preset of 0 means the property is left alone, so the size derived from the codec
        // applies.
        if (c.preset) {
            ASSERT_EQ(decoder->SetProperty(L"SurfacePoolSize", c.preset), VXR_OK);
        }
        ASSERT_EQ(decoder->Init(VXR_SURFACE_NV12, 64, 48), VXR_OK) << c.codec;
        ASSERT_NE(BackEnd::lastEngine, nullptr);
        // The engine receives the same pool size that the property reports after Init.
        EXPECT_EQ(BackEnd::lastEngine->lastPoolSize, c.pool) << c.codec;
        EXPECT_EQ(Int(L"SurfacePoolSize"), c.pool) << c.codec;
        EXPECT_EQ(Int(L"CurrentWidth"), 64);
    }
}

TEST_F(Decoder, InitFailuresAndCallsBeforeInit) {
    Make(5);
    // Before Init, SubmitInput answers EOF, while QueryOutput and Reinit answer NOT_INITIALIZED.
    EXPECT_EQ(decoder->SubmitInput(Buffer({0, 0, 1}).GetPtr()), VXR_EOF);
    VXRData* out = nullptr;
    EXPECT_EQ(decoder->QueryOutput(&out), VXR_NOT_INITIALIZED);
    EXPECT_EQ(decoder->Reinit(64, 48), VXR_NOT_INITIALIZED);

    // 5 is not one of the three EngineType enum entries, so the set is refused.
    EXPECT_EQ(decoder->SetProperty(L"EngineType", static_cast<int64_t>(5)), VXR_INVALID_ARG);  // not listed
    // An engine type outside the list can still be reached through the stored value's owner.
    BackEnd::enginesAvailable = false;
    // With enginesAvailable false, VXRCreateDecodeEngine returns null, so Init fails and logs the
    // missing-engine message once.
    EXPECT_EQ(decoder->Init(VXR_SURFACE_NV12, 64, 48), VXR_FAIL);
    EXPECT_EQ(trace.Count(L"Init() - No HW Engine is found"), 1u);
    BackEnd::enginesAvailable = true;

    // A zero size: fine with a parser that reports one, not for the parser-less formats nor MJPEG.
    const struct {
        int32_t codec;
        int32_t format;
        VXR_RESULT result;
    } zeroSize[] = {{5, VXR_SURFACE_NV12, VXR_OK},
                    {1, 10, VXR_INVALID_ARG},
                    {5, 11, VXR_INVALID_ARG},
                    {7, VXR_SURFACE_NV12, VXR_INVALID_ARG}};
    for (const auto& c : zeroSize) {
        Make(c.codec);
        EXPECT_EQ(decoder->Init(static_cast<VXR_SURFACE_FORMAT>(c.format), 0, 0), c.result) << c.codec;
        // Whether the zero size is accepted or refused, the engine's InitDecoder is never called;
        // in the accepted case the engine stays uninitialised until a size is known.
        EXPECT_EQ(BackEnd::lastEngine->initCalls, 0);
    }
}

TEST_F(Decoder, TerminateKeepsTheCodecAndEveryInitMakesANewEngine) {
    Make(1);
    ASSERT_EQ(decoder->Init(VXR_SURFACE_NV12, 64, 48), VXR_OK);
    HostEngine* first = BackEnd::lastEngine;
    ASSERT_EQ(decoder->Terminate(), VXR_OK);
    // Terminate reaches the engine exactly once, and the codec setting survives it.
    EXPECT_EQ(first->terminateCalls, 1);
    EXPECT_EQ(Int(L"CodecId"), 1);
    ASSERT_EQ(decoder->Init(VXR_SURFACE_NV12, 64, 48), VXR_OK);
    // The second Init builds a new engine instead of reusing the terminated one.
    EXPECT_EQ(BackEnd::enginesMade, 2);
    ASSERT_EQ(decoder->Reinit(32, 16), VXR_OK);
    // Reinit goes to the engine's ReinitDecoder and updates CurrentWidth to the new width.
    EXPECT_EQ(BackEnd::lastEngine->reinitCalls, 1);
    EXPECT_EQ(Int(L"CurrentWidth"), 32);
}

// ---- data path ----

// mpeg2_ipb is I P B B P in decode order: displayed I B B P P.
const std::vector<int> kIPBDisplay = {0, 2, 3, 1, 4};

TEST_F(Decoder, DisplayOrderAndDrainInEveryReorderModeWithAndWithoutCopy) {
    for (int64_t reorder : {0, 1}) {
        for (bool copy : {false, true}) {
            Make(1);
            // The result codes are not checked here; a failed set would show up as wrong serials
            // below.
            decoder->SetProperty(L"ReorderMode", reorder);
            decoder->SetProperty(L"SurfaceCopy", VXRVariant(copy));
            // A zero size is accepted for codec 1 with NV12, so the size is taken from the stream.
            ASSERT_EQ(decoder->Init(VXR_SURFACE_NV12, 0, 0), VXR_OK);
            std::vector<int> serials;
            for (const auto& packet : Packets("mpeg2_ipb")) {
                ASSERT_EQ(decoder->SubmitInput(Buffer(packet, 1000).GetPtr()), VXR_OK);
                const std::vector<int> got = Collect();
                serials.insert(serials.end(), got.begin(), got.end());
            }
            // After Drain the queries go through every held picture: REPEAT while more are
            // waiting, OK on the last one, then EOF with no output.
            ASSERT_EQ(decoder->Drain(), VXR_OK);
            std::vector<VXR_RESULT> results;
            for (;;) {
                VXRData* raw = nullptr;
                const VXR_RESULT r = decoder->QueryOutput(&raw);
                results.push_back(r);
                if (raw == nullptr) break;
                serials.push_back(Serial(raw));
                raw->Release();
            }
            EXPECT_EQ(serials, kIPBDisplay) << reorder << copy;
            ASSERT_GE(results.size(), 2u);
            EXPECT_EQ(results.back(), VXR_EOF);
            EXPECT_EQ(results[results.size() - 2], VXR_OK);
            for (size_t i = 0; i + 2 < results.size(); ++i) EXPECT_EQ(results[i], VXR_REPEAT);
        }
    }
}

TEST_F(Decoder, AFullPoolLosesNothingWhenTheSameInputComesBack) {
    // A pool of 1 fills up in the middle of the parser's repeat calls over a whole stream of
    // four pictures in one input; low latency hands each picture out at once.
    Make(5);
    // A pool of one surface means the second picture finds the pool full while the first output is
    // still out.
    decoder->SetProperty(L"SurfacePoolSize", static_cast<int64_t>(1));
    decoder->SetProperty(L"ReorderMode", static_cast<int64_t>(2));
    ASSERT_EQ(decoder->Init(VXR_SURFACE_NV12, 64, 48), VXR_OK);
    VXRInterfacePtr_T<VXRBuffer> in =
        Buffer(vxr::test::ReadFileBytes(vxr::test::TestDataPath("h264/cavlc_baseline.264")));
    std::vector<int> serials;
    VXR_RESULT r = decoder->SubmitInput(in.GetPtr());
    int rounds = 0;
    // The round limit of 20 keeps a decoder that never frees a surface from looping forever; the
    // full-pool result asks for the same input again.
    while (r == VXR_DECODER_NO_FREE_SURFACES && rounds++ < 20) {
        std::vector<VXRInterfacePtr_T<VXRData>> held;
        const std::vector<int> got = Collect(&held);
        serials.insert(serials.end(), got.begin(), got.end());
        // Held outputs keep the pool full.
        if (!held.empty()) {
            // While an output is still held its surface stays busy, so resubmitting still reports
            // a full pool.
            EXPECT_EQ(decoder->SubmitInput(in.GetPtr()), VXR_DECODER_NO_FREE_SURFACES);
        }
        // Dropping the held outputs releases their surfaces; HostEngine::OnSurfaceMemoryRelease
        // then marks those slots free for the next submit.
        held.clear();
        r = decoder->SubmitInput(in.GetPtr());
    }
    EXPECT_EQ(r, VXR_OK);
    EXPECT_GT(rounds, 0);
    decoder->Drain();
    const std::vector<int> rest = Collect();
    serials.insert(serials.end(), rest.begin(), rest.end());
    // Every picture once, none parsed twice.
    EXPECT_EQ(BackEnd::lastEngine->serials, 4);
    EXPECT_EQ(serials, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(Decoder, ASizeChangeStopsOrReinitialisesTheEngine) {
    const std::vector<std::vector<uint8_t>> first = Packets("mpeg2_ipb");
    const std::vector<std::vector<uint8_t>> wide = Packets("mpeg2_wide");
    for (bool adaptive : {false, true}) {
        Make(1);
        decoder->SetProperty(L"AdaptiveResolutionChange", VXRVariant(adaptive));
        // AllocWidth is set to the new stream's width, 4112, before Init, so the later size change
        // still fits the allocation.
        decoder->SetProperty(L"AllocWidth", static_cast<int64_t>(4112));
        ASSERT_EQ(decoder->Init(VXR_SURFACE_NV12, 0, 0), VXR_OK);
        for (const auto& packet : first) {
            ASSERT_EQ(decoder->SubmitInput(Buffer(packet).GetPtr()), VXR_OK);
            Collect();
        }
        const VXR_RESULT r = decoder->SubmitInput(Buffer(wide[0]).GetPtr());
        // Without adaptive mode the decoder stops with RESOLUTION_CHANGED and does not
        // reinitialise; with it the decoder calls ReinitDecoder once and the input is accepted.
        EXPECT_EQ(r, adaptive ? VXR_OK : VXR_RESOLUTION_CHANGED);
        // In both modes CurrentWidth takes the new width, 4112.
        EXPECT_EQ(Int(L"CurrentWidth"), 4112);
        EXPECT_EQ(trace.Count(adaptive ? L"New resolution detected (4112x16) ; adaptive mode On"
                                       : L"New resolution detected (4112x16) ; adaptive mode Off"),
                  1u);
        EXPECT_EQ(BackEnd::lastEngine->reinitCalls, adaptive ? 1 : 0);
        if (adaptive) {
            EXPECT_EQ(BackEnd::lastEngine->AllocWidth(), 4112);
        }
    }
}

class DecoderRecords : public Decoder {
protected:
    // The parser's records of mpeg2_ipb, through a decoder with a pool large enough.
    void SetUp() override {
        Decoder::SetUp();
        // A stream parser on the same context turns each mpeg2_ipb packet into one record; the
        // records then feed the record-taking decoder in the tests below.
        VXRInterfacePtr_T<VXRComponent> parser(static_cast<VXRComponent*>(new VXRVideoStreamParserImpl(context)));
        parser->SetProperty(L"CodecId", static_cast<int64_t>(1));
        ASSERT_EQ(parser->Init(VXR_SURFACE_NV12, 0, 0), VXR_OK);
        for (const auto& packet : Packets("mpeg2_ipb")) {
            ASSERT_EQ(parser->SubmitInput(Buffer(packet).GetPtr()), VXR_OK);
            VXRData* out = nullptr;
            // Only a non-null output is required; the result code is not checked.
            parser->QueryOutput(&out);
            ASSERT_NE(out, nullptr);
            VXRInterfacePtr_TAdapted<VXRBuffer> b(out);
            const uint8_t* p = static_cast<const uint8_t*>(b->GetNative());
            // The bytes are copied out because the parser's buffer is released on the next line.
            records.emplace_back(p, p + b->GetSize());
            out->Release();
        }
        ASSERT_EQ(records.size(), 5u);
    }
    // A format-11 decoder of the records' codec, 64x48.
    void MakeRecordDecoder(int64_t timestampMode = 0) {
        Make(1);
        decoder->SetProperty(L"TimestampMode", timestampMode);
        ASSERT_EQ(decoder->Init(static_cast<VXR_SURFACE_FORMAT>(11), 64, 48), VXR_OK);
    }
    std::vector<std::vector<uint8_t>> records;
};

TEST_F(DecoderRecords, TimestampModesAndDurations) {
    // The same record is submitted three times with out-of-order stamps, so only the timestamp
    // mode decides the output order.
    const std::vector<int64_t> inputs = {300, 100, 200};
    const struct {
        int64_t mode;
        std::vector<int64_t> expected;
    } cases[] = {{0, {300, 100, 200}}, {1, {100, 200, 300}}, {2, {300, 100, 200}}};
    for (const auto& c : cases) {
        MakeRecordDecoder(c.mode);
        for (int64_t pts : inputs) ASSERT_EQ(decoder->SubmitInput(Buffer(records[0], pts).GetPtr()), VXR_OK);
        decoder->Drain();
        std::vector<int64_t> got;
        for (;;) {
            VXRData* raw = nullptr;
            decoder->QueryOutput(&raw);
            if (raw == nullptr) break;
            got.push_back(raw->GetPts());
            raw->Release();
        }
        EXPECT_EQ(got, c.expected) << c.mode;
    }

    // Unset time stamps continue from the last output; durations from the frame rate, none when
    // the rate is too small for a 64-bit duration.
    const struct {
        double rate;
        int64_t duration;
    } rates[] = {{25.0, 400000}, {0.0, 0}, {1e-300, 0}};
    for (const auto& c : rates) {
        Make(1);
        decoder->SetProperty(L"FrameRate", VXRVariant(c.rate));
        ASSERT_EQ(decoder->Init(static_cast<VXR_SURFACE_FORMAT>(11), 64, 48), VXR_OK);
        // The inputs carry neither a time stamp nor a duration (-1).
        for (int i = 0; i < 2; ++i) ASSERT_EQ(decoder->SubmitInput(Buffer(records[0], -1).GetPtr()), VXR_OK);
        decoder->Drain();
        std::vector<int64_t> pts;
        for (;;) {
            VXRData* raw = nullptr;
            decoder->QueryOutput(&raw);
            if (raw == nullptr) break;
            pts.push_back(raw->GetPts());
            EXPECT_EQ(raw->GetDuration(), c.duration) << c.rate;
            raw->Release();
        }
        // The first unstamped output starts at 0, and the next one continues from it by one
        // duration (0, 400000 at 25 fps; 0, 0 when there is no duration).
        EXPECT_EQ(pts, (std::vector<int64_t>{0, c.duration})) << c.rate;
    }
}

TEST_F(DecoderRecords, FlushForgetsThePendingTimestamps) {
    MakeRecordDecoder(1);
    for (int64_t pts : {100, 200, 300}) ASSERT_EQ(decoder->SubmitInput(Buffer(records[0], pts).GetPtr()), VXR_OK);
    // In mode 1 the stamps 100, 200 and 300 are waiting to be sorted; Flush drops them, so the
    // next output carries 5000 instead of 100.
    ASSERT_EQ(decoder->Flush(), VXR_OK);
    ASSERT_EQ(decoder->SubmitInput(Buffer(records[0], 5000).GetPtr()), VXR_OK);
    decoder->Drain();
    VXRData* raw = nullptr;
    decoder->QueryOutput(&raw);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->GetPts(), 5000);
    raw->Release();
}

TEST_F(DecoderRecords, RecordsFedBackGiveTheSameBuffersAndBadSizesAreRefused) {
    // The parser's own path.
    Make(1);
    ASSERT_EQ(decoder->Init(VXR_SURFACE_NV12, 0, 0), VXR_OK);
    for (const auto& packet : Packets("mpeg2_ipb")) {
        ASSERT_EQ(decoder->SubmitInput(Buffer(packet).GetPtr()), VXR_OK);
        Collect();
    }
    // Copied before MakeRecordDecoder, whose Init creates a new engine and replaces lastEngine.
    const std::vector<std::vector<uint8_t>> parsed = BackEnd::lastEngine->pictureBuffers;
    ASSERT_EQ(parsed.size(), 5u);

    MakeRecordDecoder();
    for (const auto& record : records) {
        ASSERT_EQ(decoder->SubmitInput(Buffer(record).GetPtr()), VXR_OK);
        std::vector<VXRInterfacePtr_T<VXRData>> held;
        // Held outputs are released at the end of each iteration, which returns their surfaces
        // before the next record.
        Collect(&held);
    }
    // Each engine picture buffer is built from a type byte followed by the payload, so equal
    // vectors mean the engine received identical input from records and from packets.
    EXPECT_EQ(BackEnd::lastEngine->pictureBuffers, parsed);

    // A truncated record is refused, also when the input asks for a seek (the failure stands).
    std::vector<uint8_t> cut(records[0].begin(), records[0].begin() + records[0].size() / 2);
    VXRInterfacePtr_T<VXRBuffer> in = Buffer(cut);
    in->SetProperty(L"Seeking", VXRVariant(true));
    // A record cut to half its size fails preparation, and setting Seeking does not turn that
    // failure into a success.
    EXPECT_EQ(decoder->SubmitInput(in.GetPtr()), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"DecodeFrame() - PrepareParsedData() - Failed"), 1u);
}

// Records handed over as they are keep being read as the codec the engine was set up for.
TEST_F(DecoderRecords, RecordsAreNeverReadAsAnotherCodecs) {
    MakeRecordDecoder();
    // DataSlot 1 attaches the parameter block to each output as DXVAParsedData.
    ASSERT_EQ(decoder->SetProperty(L"DataSlot", static_cast<int64_t>(1)), VXR_OK);  // the block on the output
    // The refused codec change leaves the engine's codec at 1 for the record submitted next.
    EXPECT_EQ(decoder->SetProperty(L"CodecId", static_cast<int64_t>(7)), VXR_ALREADY_INITIALIZED);
    ASSERT_EQ(decoder->SubmitInput(Buffer(records[0]).GetPtr()), VXR_OK);
    decoder->Drain();
    VXRData* raw = nullptr;
    decoder->QueryOutput(&raw);
    ASSERT_NE(raw, nullptr);
    VXRInterfacePtr_T<VXRData> out;
    out.Attach(raw);
    VXRVariant block;
    ASSERT_EQ(out->GetProperty(L"DXVAParsedData", &block), VXR_OK);
    VXRInterfacePtr_TAdapted<VXRBuffer> b(block.ToInterface());
    ASSERT_NE(b.GetPtr(), nullptr);
    uint32_t codec = 0;
    // memcpy reads the word without assuming the buffer is aligned for uint32_t.
    std::memcpy(&codec, b->GetNative(), sizeof(codec));  // the block's first word
    EXPECT_EQ(codec, 1u);
}

TEST_F(DecoderRecords, DecodeDataAndParameterBlockOnEveryOutputWhenAsked) {
    Make(1);
    // Enable_Decode_Data attaches a DecodeData object under decode_data_id to each output.
    decoder->SetProperty(L"Enable_Decode_Data", VXRVariant(true));
    decoder->SetProperty(L"DataSlot", static_cast<int64_t>(1));
    ASSERT_EQ(decoder->Init(static_cast<VXR_SURFACE_FORMAT>(11), 64, 48), VXR_OK);
    for (const auto& record : records) ASSERT_EQ(decoder->SubmitInput(Buffer(record).GetPtr()), VXR_OK);
    decoder->Drain();
    std::vector<int32_t> types;
    for (;;) {
        VXRData* raw = nullptr;
        decoder->QueryOutput(&raw);
        if (raw == nullptr) break;
        VXRInterfacePtr_T<VXRData> out;
        out.Attach(raw);
        VXRVariant v;
        ASSERT_EQ(out->GetProperty(L"decode_data_id", &v), VXR_OK);
        DecodeData* data = dynamic_cast<DecodeData*>(v.ToInterface());
        ASSERT_NE(data, nullptr);
        types.push_back(data->PictureType());
        VXRVariant block;
        ASSERT_EQ(out->GetProperty(L"DXVAParsedData", &block), VXR_OK);
        VXRInterfacePtr_TAdapted<VXRBuffer> b(block.ToInterface());
        ASSERT_NE(b.GetPtr(), nullptr);
        // Every output gets the same fixed-size block, whatever its picture type.
        EXPECT_EQ(b->GetSize(), 121904u);
    }
    EXPECT_EQ(types, (std::vector<int32_t>{1, 3, 3, 2, 2}));
}

// Two views, base first, on a decoder without multiview support: every base-view picture is
// decoded, every second-view picture skipped and kept out of the reference list.
TEST_F(Decoder, MultiviewWithoutMultiviewSupportDecodesEveryBaseViewPicture) {
    // With mvcFallback set, HostEngine::InitDecoder marks the engine as lacking multiview support.
    BackEnd::mvcFallback = true;
    Make(6);
    ASSERT_EQ(decoder->Init(static_cast<VXR_SURFACE_FORMAT>(11), 64, 48), VXR_OK);
    // The zero-filled record is an H264ParsedData followed directly by the view data; only the
    // fields set below are nonzero.
    std::vector<uint8_t> record(H264_MVC_RECORD_BYTES, 0);
    H264ParsedData* r = reinterpret_cast<H264ParsedData*>(record.data());
    H264MVCViewData* views = reinterpret_cast<H264MVCViewData*>(record.data() + sizeof(H264ParsedData));
    r->MaxFrameNum = 16;
    r->nal_ref_idc = 1;
    r->Sps.num_ref_frames = 4;
    r->Sps.frame_mbs_only_flag = 1;
    views->NumViews = 2;
    const int kAccessUnits = 4;
    // Even i is base view 0 and odd i is view 1 of the same access unit: both share frame_num i /
    // 2 and order count 2 * (i / 2), and only the first access unit is IDR.
    for (int i = 0; i < 2 * kAccessUnits; ++i) {
        r->IdrFlag = i < 2 ? 1 : 0;
        r->IntraPicFlag = r->IdrFlag;
        r->frame_num = i / 2;
        r->TopFieldOrderCnt = r->BottomFieldOrderCnt = 2 * (i / 2);
        views->Views[0].ViewId = i % 2;
        ASSERT_EQ(decoder->SubmitInput(Buffer(record).GetPtr()), VXR_OK) << i;
    }
    // Only the four base-view pictures began a decode, and the reference list holds only those
    // four, within num_ref_frames of 4.
    EXPECT_EQ(BackEnd::lastEngine->serials, kAccessUnits);
    EXPECT_EQ(BackEnd::lastEngine->RefFrameCount(), static_cast<size_t>(kAccessUnits));
    decoder->Drain();
    EXPECT_EQ(Collect(), (std::vector<int>{0, 1, 2, 3}));
}

// ---- capabilities ----

TEST_F(Decoder, CapabilityProbesAndLists) {
    const struct {
        int32_t codec;
        std::function<int32_t(int32_t, int32_t, int32_t)> support;
        int32_t state;
        int32_t maxWidth;
        int32_t maxHeight;
    } cases[] = {
        {5, [](int32_t, int32_t, int32_t) { return 0; }, 0, 4096, 4096},
        {5, [](int32_t c, int32_t, int32_t) { return c == 7 ? -1 : 0; }, 0, 2048, 2048},
        {5, [](int32_t, int32_t w, int32_t) { return w <= 3840 ? 0 : -1; }, 0, 3840, 2160},
        {7, [](int32_t, int32_t, int32_t) { return -1; }, -1, -1, -1},
    };
    for (const auto& c : cases) {
        Make(c.codec);
        context->InitDX11(nullptr, VXR_DX11_0);
        ASSERT_NE(context->GetDX11(VXR_DX11_0), nullptr);
        // Before InitCaps the support state is -1 and there are no caps.
        EXPECT_EQ(decoder->GetSupportState(), -1);
        // A non-null marker value shows that the failed call resets the out pointer to null.
        VXRIOCaps* raw = reinterpret_cast<VXRIOCaps*>(1);
        EXPECT_EQ(decoder->GetInputCaps(&raw), VXR_FAIL);
        EXPECT_EQ(raw, nullptr);
        // TestProbe answers every support query through this function.
        BackEnd::support = c.support;
        ASSERT_EQ(decoder->InitCaps(), VXR_OK);
        // When every probe answer is -1 (the codec 7 case) the state stays -1 and no caps are
        // built.
        EXPECT_EQ(decoder->GetSupportState(), c.state);
        if (c.state == -1) continue;
        VXRInterfacePtr_T<VXRIOCaps> in;
        VXRInterfacePtr_T<VXRIOCaps> out;
        ASSERT_EQ(decoder->GetInputCaps(&in), VXR_OK);
        ASSERT_EQ(decoder->GetOutputCaps(&out), VXR_OK);
        int32_t lo = 0;
        int32_t hi = 0;
        out->GetWidthRange(&lo, &hi);
        EXPECT_EQ(lo, 32);
        // The maxima depend only on the probe's answers: all supported gives 4096x4096, refusing
        // code 7 gives 2048x2048, and refusing widths above 3840 gives 3840x2160.
        EXPECT_EQ(hi, c.maxWidth);
        out->GetHeightRange(&lo, &hi);
        EXPECT_EQ(hi, c.maxHeight);
        EXPECT_EQ(in->GetNumOfFormats(), 0);
        EXPECT_EQ(in->GetNumOfMemoryTypes(), 1);
        EXPECT_EQ(out->GetNumOfFormats(), 1);
        VXR_MEMORY_TYPE type = VXR_MEMORY_UNKNOWN;
        bool native = false;
        ASSERT_EQ(out->GetMemoryTypeAt(0, &type, &native), VXR_OK);
        EXPECT_EQ(out->GetNumOfMemoryTypes(), 3);  // DX11 native, OpenCL and OpenGL
        EXPECT_EQ(type, VXR_MEMORY_DX11);
        EXPECT_TRUE(native);
    }
    // Checked on the last decoder, after the loop.
    EXPECT_EQ(decoder->QueryDecoderCaps(), VXR_NOT_SUPPORTED);
    EXPECT_EQ(decoder->GetInputCaps(nullptr), VXR_INVALID_ARG);
}

}  // namespace
