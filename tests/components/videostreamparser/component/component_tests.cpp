// The stream parser component through the real context: properties, engine selection, the
// repeat protocol, time stamps, property copies, EOF and null-input rules, and the committed
// MPEG-2 (and, when built, H.264) streams.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>

#include "support/tracecapture.h"
#include "support/testfiles.h"
#include "componenttestutil.h"
#include "mpeg2/mpeg2parseddata.h"
#include "mpeg2/mpeg2parser.h"
#include "mpeg2/mpeg2streams.h"
#if defined(VXR_VSP_HAS_H264)
#include "h264/h264parser.h"
#endif
#if defined(VXR_VSP_HAS_MPEG4)
#include "mpeg4/mpeg4parser.h"
#endif
#if defined(VXR_VSP_HAS_VC1)
#include "vc1/vc1parser.h"
#endif
#if defined(VXR_VSP_HAS_WMV)
#include "wmv/wmvparser.h"
#endif
#if defined(VXR_VSP_HAS_MJPEG)
#include "mjpeg/mjpegparser.h"
#endif

namespace {

using namespace vxr;
using namespace vxr::test;
typedef ScriptedEngine::Step Step;

class StreamParser : public ::testing::Test {
protected:
    VXRInterfacePtr_T<VXRContext> context = MakeContext();
    VXRInterfacePtr_T<TestableParser> parser{new TestableParser(context.GetPtr())};
    TraceCapture trace;

    // Initialises the component with a scripted engine holding the steps.
    ScriptedEngine* Scripted(std::initializer_list<Step> steps) {
        parser->scripted = new ScriptedEngine(context.GetPtr());
        parser->scripted->script.assign(steps.begin(), steps.end());
        EXPECT_EQ(parser->Init(VXR_SURFACE_NV12, 64, 48), VXR_OK);
        return parser->scripted.GetPtr();
    }
    VXR_RESULT Submit(int64_t pts = 0, int64_t duration = 0) {
        VXRInterfacePtr_T<VXRBuffer> in = HostBuffer(context.GetPtr(), {0, 0, 1, 0xB3}, pts, duration);
        return parser->SubmitInput(in.GetPtr());
    }
    // All queued outputs, oldest first.
    std::vector<VXRInterfacePtr_T<VXRData>> Drain() {
        std::vector<VXRInterfacePtr_T<VXRData>> out;
        for (;;) {
            VXRInterfacePtr_T<VXRData> d;
            EXPECT_EQ(parser->QueryOutput(&d), VXR_OK);
            if (d == nullptr) return out;
            out.push_back(d);
        }
    }
};

// ---- properties ---------------------------------------------------------------------------

TEST_F(StreamParser, PropertyTableDescribesTheFiveProperties) {
    struct Row {
        const wchar_t* name;
        const wchar_t* desc;
        VXR_VARIANT_TYPE type;
        VXR_PROPERTY_ACCESS_TYPE access;
        VXR_VARIANT_TYPE boundsType;  // of the minimum and maximum (empty: no bounds)
        int64_t max;                  // for the integer bounds (the minimum is 0)
    };
    const Row rows[] = {
        {L"ExtraData", L"Extra Data", VXR_VARIANT_INTERFACE, VXR_PROPERTY_ACCESS_ALL, VXR_VARIANT_INTERFACE, 0},
        {L"CodecId", L"Codec ID", VXR_VARIANT_INT64, VXR_PROPERTY_ACCESS_READ_WRITE, VXR_VARIANT_EMPTY, 0},
        {L"EOF", L"EOF", VXR_VARIANT_BOOL, VXR_PROPERTY_ACCESS_ALL, VXR_VARIANT_EMPTY, 0},
        {L"Width", L"Width", VXR_VARIANT_INT64, VXR_PROPERTY_ACCESS_READ, VXR_VARIANT_INT64, 100000},
        {L"Height", L"Height", VXR_VARIANT_INT64, VXR_PROPERTY_ACCESS_READ, VXR_VARIANT_INT64, 100000},
    };
    ASSERT_EQ(parser->GetPropertiesInfoCount(), 5u);
    for (uint32_t i = 0; i < 5; i++) {
        const VXRPropertyInfo* info = nullptr;
        ASSERT_EQ(parser->GetPropertyInfo(i, &info), VXR_OK);
        EXPECT_STREQ(info->name, rows[i].name);
        EXPECT_STREQ(info->desc, rows[i].desc);
        EXPECT_EQ(info->type, rows[i].type) << i;
        EXPECT_EQ(info->contentType, 0u) << i;
        EXPECT_EQ(info->accessType, rows[i].access) << i;
        // Defaults: a null interface, 0 and false.
        EXPECT_EQ(info->defaultValue.type, rows[i].type) << i;
        const VXRVariantStruct& def = info->defaultValue;
        EXPECT_TRUE(def.type == VXR_VARIANT_INTERFACE ? def.interfaceValue == nullptr
                    : def.type == VXR_VARIANT_BOOL    ? !def.boolValue
                                                      : def.int64Value == 0)
            << i;
        if (rows[i].boundsType == VXR_VARIANT_INTERFACE) {
            // Null-interface bounds bound nothing; the core may keep them or not.
            EXPECT_EQ(info->minValue.interfaceValue, nullptr);
            EXPECT_EQ(info->maxValue.interfaceValue, nullptr);
            continue;
        }
        EXPECT_EQ(info->minValue.type, rows[i].boundsType) << i;
        EXPECT_EQ(info->maxValue.type, rows[i].boundsType) << i;
        if (rows[i].boundsType == VXR_VARIANT_INT64) {
            EXPECT_EQ(info->minValue.int64Value, 0) << i;
            EXPECT_EQ(info->maxValue.int64Value, rows[i].max) << i;
        }
    }
    const VXRPropertyInfo* codec = nullptr;
    ASSERT_EQ(parser->GetPropertyInfo(L"CodecId", &codec), VXR_OK);
    ASSERT_NE(codec->pEnumDescription, nullptr);
    const wchar_t* const codecNames[] = {L"UNKNOWN", L"MPEG2", L"MPEG4",      L"WMV3",
                                         L"VC1",     L"H264",  L"H264VLDMVC", L"MJPEG"};
    for (int32_t id = 0; id < 8; id++) {
        EXPECT_EQ(codec->pEnumDescription[id].value, id);
        EXPECT_STREQ(codec->pEnumDescription[id].name, codecNames[id]);
    }
    EXPECT_EQ(codec->pEnumDescription[8].name, nullptr);

    // A second component registers the very same table.
    VXRInterfacePtr_T<TestableParser> other(new TestableParser(context.GetPtr()));
    const VXRPropertyInfo* otherCodec = nullptr;
    ASSERT_EQ(other->GetPropertyInfo(L"CodecId", &otherCodec), VXR_OK);
    EXPECT_EQ(otherCodec, codec);
}

TEST_F(StreamParser, DefaultsAndReadOnlySize) {
    int64_t codecId = -1;
    bool eof = true;
    EXPECT_EQ(parser->GetProperty(L"CodecId", &codecId), VXR_OK);
    EXPECT_EQ(codecId, 0);
    EXPECT_EQ(parser->GetProperty(L"EOF", &eof), VXR_OK);
    EXPECT_FALSE(eof);

    int64_t width = -7;
    EXPECT_EQ(parser->GetProperty(L"Width", &width), VXR_NOT_INITIALIZED);
    EXPECT_EQ(width, -7);
    EXPECT_NE(parser->SetProperty(L"Width", 640), VXR_OK);
    EXPECT_NE(parser->SetProperty(L"Height", 480), VXR_OK);

    ScriptedEngine* engine = Scripted({});
    engine->width = 1920;
    engine->height = 1088;
    int64_t height = 0;
    EXPECT_EQ(parser->GetProperty(L"Width", &width), VXR_OK);
    EXPECT_EQ(parser->GetProperty(L"Height", &height), VXR_OK);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1088);
}

TEST_F(StreamParser, ComponentQueriesShareOneCount) {
    const int32_t before = parser->RefCount();
    void* view = nullptr;
    ASSERT_EQ(parser->QueryInterface(VXRPropertyStorageEx::IID(), &view), VXR_OK);
    EXPECT_EQ(parser->RefCount(), before + 1);
    static_cast<VXRPropertyStorageEx*>(view)->Release();
    ASSERT_EQ(parser->QueryInterface(VXRComponent::IID(), &view), VXR_OK);
    static_cast<VXRComponent*>(view)->Release();
    EXPECT_EQ(parser->RefCount(), before);

    void* untouched = &view;
    EXPECT_EQ(parser->QueryInterface(VXRDecoderCaps::IID(), &untouched), VXR_NO_INTERFACE);
    EXPECT_EQ(untouched, &view);
    EXPECT_EQ(parser->SetOutputDataCallback(nullptr), VXR_NOT_IMPLEMENTED);
    EXPECT_EQ(parser->GetContext(), context.GetPtr());
}

// ---- engine selection -----------------------------------------------------------------------

TEST_F(StreamParser, EngineSelectionTable) {
    struct Row {
        int32_t codecId;
        bool (*isExpected)(VXRVideoParserEngine*);  // null: no engine for the id
    };
    const Row rows[] = {
        {0, nullptr},
        {1, [](VXRVideoParserEngine* e) { return dynamic_cast<VXRMPEG2Parser*>(e) != nullptr; }},
#if defined(VXR_VSP_HAS_MPEG4)
        {2, [](VXRVideoParserEngine* e) { return dynamic_cast<VXRMPEG4Parser*>(e) != nullptr; }},
#endif
#if defined(VXR_VSP_HAS_WMV)
        {3, [](VXRVideoParserEngine* e) { return dynamic_cast<WMVParser*>(e) != nullptr; }},
#endif
#if defined(VXR_VSP_HAS_VC1)
        {4, [](VXRVideoParserEngine* e) { return dynamic_cast<VXRVC1Parser*>(e) != nullptr; }},
#endif
#if defined(VXR_VSP_HAS_H264)
        {5,
         [](VXRVideoParserEngine* e) {
             VXRh264Parser* h = dynamic_cast<VXRh264Parser*>(e);
             return h != nullptr && !h->Core().IsMVC();
         }},
        {6,
         [](VXRVideoParserEngine* e) {
             VXRh264Parser* h = dynamic_cast<VXRh264Parser*>(e);
             return h != nullptr && h->Core().IsMVC();
         }},
#endif
#if defined(VXR_VSP_HAS_MJPEG)
        {7, [](VXRVideoParserEngine* e) { return dynamic_cast<VXRMJPEGParser*>(e) != nullptr; }},
#endif
        {8, nullptr},
        {1000, nullptr},
        {-1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codecId);
        VXRInterfacePtr_T<VXRVideoParserEngine> engine;
        const VXR_RESULT result = parser->SelectEngine(row.codecId, engine);
        if (row.isExpected == nullptr) {
            EXPECT_EQ(result, VXR_CODEC_NOT_SUPPORTED);
            EXPECT_EQ(engine.GetPtr(), nullptr);
        } else {
            ASSERT_EQ(result, VXR_OK);
            ASSERT_NE(engine.GetPtr(), nullptr);
            EXPECT_TRUE(row.isExpected(engine.GetPtr()));
            // The selection's reference is the only one: the holder's release destroys it.
            EXPECT_EQ(static_cast<VXRInterfaceImpl<VXRVideoParserEngine>*>(engine.GetPtr())->RefCount(), 1);
        }
    }
}

TEST_F(StreamParser, InitWithoutEngineAnswersCodecNotSupported) {
    EXPECT_EQ(parser->Init(VXR_SURFACE_NV12, 64, 48), VXR_CODEC_NOT_SUPPORTED);  // CodecId 0
    int64_t width = 0;
    EXPECT_EQ(parser->GetProperty(L"Width", &width), VXR_NOT_INITIALIZED);

    // 8 (scalable H.264) has no engine, whether the storage takes the value or not.
    parser->SetProperty(L"CodecId", 8);
    EXPECT_EQ(parser->Init(VXR_SURFACE_NV12, 64, 48), VXR_CODEC_NOT_SUPPORTED);
    EXPECT_EQ(parser->CurrentEngine(), nullptr);

    // The cached id follows the property: a later Init picks the new codec.
    ASSERT_EQ(parser->SetProperty(L"CodecId", 1), VXR_OK);
    ASSERT_EQ(parser->Init(VXR_SURFACE_NV12, 64, 48), VXR_OK);
    EXPECT_NE(dynamic_cast<VXRMPEG2Parser*>(parser->CurrentEngine()), nullptr);
}

TEST_F(StreamParser, InitHandsTheEngineItsSizeAndExtraData) {
    // A buffer as extra data reaches the engine as a buffer.
    VXRInterfacePtr_T<VXRBuffer> extra = HostBuffer(context.GetPtr(), {1, 2, 3});
    ASSERT_EQ(parser->SetProperty(L"ExtraData", VXRInterfacePtr_T<VXRBuffer>(extra)), VXR_OK);
    ScriptedEngine* engine = Scripted({});
    EXPECT_EQ(engine->initWidth, 64);
    EXPECT_EQ(engine->initHeight, 48);
    EXPECT_EQ(engine->extraDataCalls, 1);
    EXPECT_TRUE(engine->extraDataWasBuffer);

    // An object that is not a buffer reaches it as null; no extra data: not called.
    VXRInterfacePtr_T<VXRSurface> surface;
    ASSERT_EQ(context->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 16, 16, &surface), VXR_OK);
    ASSERT_EQ(parser->SetProperty(L"ExtraData", VXRInterfacePtr_T<VXRSurface>(surface)), VXR_OK);
    engine = Scripted({});
    EXPECT_EQ(engine->extraDataCalls, 1);
    EXPECT_FALSE(engine->extraDataWasBuffer);

    ASSERT_EQ(parser->SetProperty(L"ExtraData", VXRVariant(static_cast<VXRInterface*>(nullptr))), VXR_OK);
    engine = Scripted({});
    EXPECT_EQ(engine->extraDataCalls, 0);
}

TEST_F(StreamParser, TerminateDropsTheEngineAndReinitStartsFresh) {
    ASSERT_EQ(parser->SetProperty(L"CodecId", 1), VXR_OK);
    ASSERT_EQ(parser->Init(VXR_SURFACE_NV12, 0, 0), VXR_OK);
    VXRInterfacePtr_T<VXRVideoParserEngine> first(parser->CurrentEngine());
    ASSERT_EQ(parser->Init(VXR_SURFACE_NV12, 0, 0), VXR_OK);
    EXPECT_NE(parser->CurrentEngine(), first.GetPtr());
    EXPECT_EQ(static_cast<VXRInterfaceImpl<VXRVideoParserEngine>*>(first.GetPtr())->RefCount(), 1);

    EXPECT_EQ(parser->Terminate(), VXR_OK);
    EXPECT_EQ(parser->CurrentEngine(), nullptr);
    int64_t width = 0;
    EXPECT_EQ(parser->GetProperty(L"Width", &width), VXR_NOT_INITIALIZED);
    EXPECT_EQ(parser->Reinit(1, 1), VXR_OK);
    EXPECT_EQ(parser->Drain(), VXR_OK);
    EXPECT_EQ(parser->Flush(), VXR_OK);
}

// ---- SubmitInput and QueryOutput ---------------------------------------------------------------

TEST_F(StreamParser, NullAndNonBufferInputsAreRefused) {
    // Before Init the checks run, nothing is parsed.
    EXPECT_EQ(parser->SubmitInput(nullptr), VXR_EOF);
    EXPECT_EQ(trace.Count(L"SubmitInput() pData == NULL while !m_bRepeat"), 1u);
    EXPECT_GE(trace.Errors(L"VXRVideoStreamParserImpl"), 1u);
    EXPECT_EQ(Submit(), VXR_OK);

    ScriptedEngine* engine = Scripted({{VXR_OK, true}});
    VXRInterfacePtr_T<VXRSurface> surface;
    ASSERT_EQ(context->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 16, 16, &surface), VXR_OK);
    EXPECT_EQ(parser->SubmitInput(surface.GetPtr()), VXR_NO_INTERFACE);
    EXPECT_EQ(trace.Count(L"Could not get buffer interface from data object"), 1u);
    EXPECT_EQ(parser->SubmitInput(nullptr), VXR_EOF);
    EXPECT_TRUE(engine->inputs.empty());
    EXPECT_TRUE(Drain().empty());
}

TEST_F(StreamParser, RepeatProtocolYieldsEveryPendingOutput) {
    ScriptedEngine* engine = Scripted({{VXR_REPEAT, true}, {VXR_REPEAT, true}, {VXR_OK, true}});
    EXPECT_EQ(Submit(1000, 400), VXR_REPEAT);
    EXPECT_EQ(parser->SubmitInput(nullptr), VXR_REPEAT);
    EXPECT_EQ(parser->SubmitInput(nullptr), VXR_OK);
    EXPECT_EQ(engine->inputs, (std::vector<bool>{true, false, false}));

    const std::vector<VXRInterfacePtr_T<VXRData>> out = Drain();
    ASSERT_EQ(out.size(), 3u);
    for (const VXRInterfacePtr_T<VXRData>& d : out) {
        EXPECT_EQ(d->GetPts(), 1000);
        EXPECT_EQ(d->GetDuration(), 400);
    }
    // The repeat is over: a null input is refused again.
    EXPECT_EQ(parser->SubmitInput(nullptr), VXR_EOF);
    EXPECT_EQ(engine->inputs.size(), 3u);
}

TEST_F(StreamParser, EofRefusesInputEvenWhileARepeatIsPending) {
    ScriptedEngine* engine = Scripted({{VXR_REPEAT, true}, {VXR_OK, true}});
    ASSERT_EQ(Submit(), VXR_REPEAT);
    ASSERT_EQ(parser->SetProperty(L"EOF", true), VXR_OK);
    EXPECT_EQ(parser->SubmitInput(nullptr), VXR_EOF);
    EXPECT_EQ(Submit(), VXR_EOF);
    EXPECT_EQ(engine->inputs.size(), 1u);
    EXPECT_EQ(Drain().size(), 1u);

    // Clearing EOF resumes the pending repeat.
    ASSERT_EQ(parser->SetProperty(L"EOF", false), VXR_OK);
    EXPECT_EQ(parser->SubmitInput(nullptr), VXR_OK);
    EXPECT_EQ(Drain().size(), 1u);
}

TEST_F(StreamParser, TimeStampsOnOutputs) {
    struct Case {
        int64_t pts, duration;        // of the input
        int64_t outPts, outDuration;  // of its output
    };
    // Runs on one component, in order.
    const Case cases[] = {
        {500, 0, 500, 500},      // first input without a duration: pts minus the initial 0
        {1000, 400, 1000, 400},  // given duration kept
        {1400, 0, 1400, 400},    // missing duration: distance to the last output
        {2000, -1, 2000, -1},    // "not set" passes on
        {1000, 0, 1000, -1000},  // going back in time is passed on as it comes
    };
    ScriptedEngine* engine = Scripted({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pts);
        engine->script.push_back({VXR_OK, true});
        ASSERT_EQ(Submit(c.pts, c.duration), VXR_OK);
        const std::vector<VXRInterfacePtr_T<VXRData>> out = Drain();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]->GetPts(), c.outPts);
        EXPECT_EQ(out[0]->GetDuration(), c.outDuration);
    }
    // An input that produces nothing leaves the last time stamp as it was.
    engine->script.push_back({VXR_FAIL, false});
    ASSERT_EQ(Submit(9000, 0), VXR_OK);
    engine->script.push_back({VXR_OK, true});
    ASSERT_EQ(Submit(1500, 0), VXR_OK);
    EXPECT_EQ(Drain().at(0)->GetDuration(), 500);
}

TEST_F(StreamParser, InputPropertiesReplaceTheOutputsOwn) {
    ScriptedEngine* engine = Scripted({{VXR_REPEAT, true, L"EngineMark"}, {VXR_OK, true, L"EngineMark"}});
    (void)engine;
    VXRInterfacePtr_T<VXRBuffer> in = HostBuffer(context.GetPtr(), {0, 0, 1, 0});
    ASSERT_EQ(in->SetProperty(L"Seeking", true), VXR_OK);
    ASSERT_EQ(parser->SubmitInput(in.GetPtr()), VXR_REPEAT);
    ASSERT_EQ(parser->SubmitInput(nullptr), VXR_OK);

    const std::vector<VXRInterfacePtr_T<VXRData>> out = Drain();
    ASSERT_EQ(out.size(), 2u);
    bool seeking = false;
    EXPECT_EQ(out[0]->GetProperty(L"Seeking", &seeking), VXR_OK);
    EXPECT_TRUE(seeking);
    EXPECT_FALSE(out[0]->HasProperty(L"EngineMark"));
    // A repeat output has no input to copy from: it keeps what the engine gave it.
    EXPECT_FALSE(out[1]->HasProperty(L"Seeking"));
    EXPECT_TRUE(out[1]->HasProperty(L"EngineMark"));
}

TEST_F(StreamParser, QueueKeepsOrderAndSurvivesTerminate) {
    ScriptedEngine* engine = Scripted({{VXR_OK, true}, {VXR_FAIL, false}, {VXR_INVALID_ARG, false}, {VXR_OK, true}});
    EXPECT_EQ(Submit(10), VXR_OK);
    EXPECT_EQ(Submit(20), VXR_OK);  // engine errors are not passed on
    EXPECT_EQ(Submit(30), VXR_OK);
    EXPECT_EQ(Submit(40), VXR_OK);
    EXPECT_EQ(engine->inputs.size(), 4u);
    EXPECT_EQ(parser->Terminate(), VXR_OK);

    const std::vector<VXRInterfacePtr_T<VXRData>> out = Drain();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->GetPts(), 10);
    EXPECT_EQ(out[1]->GetPts(), 40);
    // Each output came with exactly the reference the caller now holds.
    EXPECT_EQ(static_cast<VXRInterface*>(out[0].GetPtr())->Acquire(), 2);
    out[0]->Release();

    VXRData* untouched = nullptr;
    EXPECT_EQ(parser->QueryOutput(&untouched), VXR_OK);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(parser->QueryOutput(nullptr), VXR_INVALID_POINTER);
}

// One MJPEG input is one picture: an engine failure is answered with a trace, while the other
// codecs' engines fail on parts of inputs and the component answers VXR_OK.
TEST_F(StreamParser, OnlyAnMjpegEngineFailureIsAnswered) {
    for (const int64_t codec : {int64_t{VXR_CODEC_MJPEG}, int64_t{VXR_CODEC_H264}, int64_t{VXR_CODEC_MPEG4}}) {
        SCOPED_TRACE(codec);
        ASSERT_EQ(parser->SetProperty(L"CodecId", codec), VXR_OK);
        ScriptedEngine* engine = Scripted({{VXR_FAIL, false}, {VXR_OK, true}});
        (void)engine;
        trace.Clear();
        EXPECT_EQ(Submit(), codec == VXR_CODEC_MJPEG ? VXR_FAIL : VXR_OK);
        EXPECT_EQ(trace.Contains(L"SubmitInput() - MJPEG picture refused by the parser"), codec == VXR_CODEC_MJPEG);
        EXPECT_EQ(Submit(), VXR_OK);
        EXPECT_EQ(Drain().size(), 1u);
    }
}

// A picture the engine could not parse for want of memory is answered for every codec, also on
// a repeat call; the pictures before it stay queued and the next input parses.
TEST_F(StreamParser, AnEngineOutOfMemoryIsAnswered) {
    for (const int64_t codec : {int64_t{VXR_CODEC_MJPEG}, int64_t{VXR_CODEC_H264}, int64_t{VXR_CODEC_MPEG2}}) {
        SCOPED_TRACE(codec);
        ASSERT_EQ(parser->SetProperty(L"CodecId", codec), VXR_OK);
        Scripted({{VXR_OUT_OF_MEMORY, false}, {VXR_REPEAT, true}, {VXR_OUT_OF_MEMORY, false}, {VXR_OK, true}});
        EXPECT_EQ(Submit(), VXR_OUT_OF_MEMORY);
        EXPECT_TRUE(Drain().empty());
        EXPECT_EQ(Submit(), VXR_REPEAT);
        EXPECT_EQ(parser->SubmitInput(nullptr), VXR_OUT_OF_MEMORY);
        EXPECT_EQ(Drain().size(), 1u);
        EXPECT_EQ(Submit(), VXR_OK);
        EXPECT_EQ(Drain().size(), 1u);
    }
}

TEST_F(StreamParser, QueuedOutputsAreReleasedWithTheComponent) {
    Scripted({{VXR_OK, true}});
    ASSERT_EQ(Submit(), VXR_OK);
    parser.Reset();  // the leak checker fails the test if the queued record survives
    SUCCEED();
}

// ---- committed streams ---------------------------------------------------------------------------

class StreamParserMpeg2 : public StreamParser, public ::testing::WithParamInterface<const char*> {};

TEST_P(StreamParserMpeg2, OneRecordPerPicture) {
    const std::vector<ExpectedPicture> pictures = LoadExpectedStream(TestDataPath("mpeg2"), GetParam());
    ASSERT_FALSE(pictures.empty());
    ASSERT_EQ(parser->SetProperty(L"CodecId", 1), VXR_OK);
    ASSERT_EQ(parser->Init(VXR_SURFACE_NV12, 0, 0), VXR_OK);

    int64_t pts = 0;
    for (const ExpectedPicture& p : pictures) {
        VXRInterfacePtr_T<VXRBuffer> in = HostBuffer(context.GetPtr(), p.packet, pts, 0);
        ASSERT_EQ(in->SetProperty(L"Index", pts), VXR_OK);
        ASSERT_EQ(parser->SubmitInput(in.GetPtr()), VXR_OK);
        pts += 400;
    }
    const std::vector<VXRInterfacePtr_T<VXRData>> out = Drain();
    ASSERT_EQ(out.size(), pictures.size());
    for (size_t i = 0; i < out.size(); i++) {
        SCOPED_TRACE(i);
        VXRInterfacePtr_TAdapted<VXRBuffer> record(out[i]);
        ASSERT_NE(record.GetPtr(), nullptr);
        ASSERT_EQ(record->GetSize(), sizeof(MPEG2ParsedData));
        const MPEG2ParsedData* r = static_cast<const MPEG2ParsedData*>(record->GetNative());
        EXPECT_EQ(r->PictureCount, pictures[i].Int("count"));
        EXPECT_EQ(out[i]->GetPts(), static_cast<int64_t>(i) * 400);
        EXPECT_EQ(out[i]->GetDuration(), i == 0 ? 0 : 400);
        int64_t index = -1;
        EXPECT_EQ(out[i]->GetProperty(L"Index", &index), VXR_OK);
        EXPECT_EQ(index, static_cast<int64_t>(i) * 400);
    }
    int64_t width = 0, height = 0;
    EXPECT_EQ(parser->GetProperty(L"Width", &width), VXR_OK);
    EXPECT_EQ(parser->GetProperty(L"Height", &height), VXR_OK);
    EXPECT_EQ(width, pictures.back().Int("width"));
    EXPECT_EQ(height, pictures.back().Int("height"));

    // A second Init builds a fresh engine that remembers nothing of the stream.
    ASSERT_EQ(parser->Init(VXR_SURFACE_NV12, 0, 0), VXR_OK);
    EXPECT_EQ(parser->GetProperty(L"Width", &width), VXR_OK);
    EXPECT_EQ(width, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamParserMpeg2,
                         ::testing::Values("mpeg1_ipb", "mpeg2_ipb", "mpeg2_interlaced", "mpeg2_422", "mpeg2_wide"));

#if defined(VXR_VSP_HAS_H264)
TEST_F(StreamParser, H264StreamThroughTheRepeatProtocol) {
    const std::vector<uint8_t> stream = ReadFileBytes(TestDataPath("h264/cavlc_baseline.264"));
    ASSERT_FALSE(stream.empty());
    ASSERT_EQ(parser->SetProperty(L"CodecId", 5), VXR_OK);
    ASSERT_EQ(parser->Init(VXR_SURFACE_NV12, 0, 0), VXR_OK);

    VXRInterfacePtr_T<VXRBuffer> in = HostBuffer(context.GetPtr(), stream, 3000, 0);
    VXR_RESULT result = parser->SubmitInput(in.GetPtr());
    int calls = 1;
    while (result == VXR_REPEAT && calls < 100) {
        result = parser->SubmitInput(nullptr);
        calls++;
    }
    EXPECT_EQ(result, VXR_OK);
    const std::vector<VXRInterfacePtr_T<VXRData>> out = Drain();
    // The stream holds 4 pictures of 64x48 (its trace); each comes out with the input's stamp.
    EXPECT_EQ(out.size(), 4u);
    for (const VXRInterfacePtr_T<VXRData>& d : out) EXPECT_EQ(d->GetPts(), 3000);
    int64_t width = 0, height = 0;
    EXPECT_EQ(parser->GetProperty(L"Width", &width), VXR_OK);
    EXPECT_EQ(parser->GetProperty(L"Height", &height), VXR_OK);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
}

// Whether two H.264 records hold the same bytes wherever the parser writes (the bit stream up
// to its size and the slices up to their count; the rest is never written).
::testing::AssertionResult SameH264Record(VXRData* a, VXRData* b) {
    VXRInterfacePtr_TAdapted<VXRBuffer> bufferA(a);
    VXRInterfacePtr_TAdapted<VXRBuffer> bufferB(b);
    const H264ParsedData& x = *static_cast<const H264ParsedData*>(bufferA->GetNative());
    const H264ParsedData& y = *static_cast<const H264ParsedData*>(bufferB->GetNative());
    const uint8_t* px = reinterpret_cast<const uint8_t*>(&x);
    const uint8_t* py = reinterpret_cast<const uint8_t*>(&y);
    const size_t tail = offsetof(H264ParsedData, MMCOList);
    if (std::memcmp(px, py, offsetof(H264ParsedData, Bitstream)) != 0) return ::testing::AssertionFailure() << "head";
    if (std::memcmp(px + offsetof(H264ParsedData, BitstreamSize), py + offsetof(H264ParsedData, BitstreamSize),
                    offsetof(H264ParsedData, Slices) - offsetof(H264ParsedData, BitstreamSize)) != 0 ||
        std::memcmp(px + tail, py + tail, sizeof(H264ParsedData) - tail) != 0) {
        return ::testing::AssertionFailure() << "fields after the bit stream";
    }
    if (std::memcmp(x.Bitstream, y.Bitstream, static_cast<size_t>(x.BitstreamSize)) != 0) {
        return ::testing::AssertionFailure() << "bit stream";
    }
    if (std::memcmp(x.Slices, y.Slices, sizeof(H264ParsedSlice) * static_cast<size_t>(x.SliceCount)) != 0) {
        return ::testing::AssertionFailure() << "slices";
    }
    return ::testing::AssertionSuccess();
}

// A component told to reuse records fills its last record again once nobody else holds it; a
// record still held elsewhere is left alone. Either way the records are those of a component
// that allocates every record.
TEST_F(StreamParser, H264ReusedRecordsEqualFreshOnesAndHeldOnesStay) {
    const std::vector<uint8_t> stream = ReadFileBytes(TestDataPath("h264/cavlc_baseline.264"));
    ASSERT_FALSE(stream.empty());
    VXRInterfacePtr_T<VXRVideoStreamParserImpl> reusing(new VXRVideoStreamParserImpl(context.GetPtr()));
    reusing->ReuseRecords();
    std::vector<VXRInterfacePtr_T<VXRData>> fresh;
    std::vector<VXRInterfacePtr_T<VXRData>> reused;
    for (VXRVideoStreamParserImpl* component :
         {static_cast<VXRVideoStreamParserImpl*>(parser.GetPtr()), reusing.GetPtr()}) {
        ASSERT_EQ(component->SetProperty(L"CodecId", 5), VXR_OK);
        ASSERT_EQ(component->Init(VXR_SURFACE_NV12, 0, 0), VXR_OK);
    }
    VXRInterfacePtr_T<VXRBuffer> in = HostBuffer(context.GetPtr(), stream);
    VXR_RESULT result = parser->SubmitInput(in.GetPtr());
    for (int calls = 0; result == VXR_REPEAT && calls < 100; calls++) result = parser->SubmitInput(nullptr);
    fresh = Drain();
    ASSERT_EQ(fresh.size(), 4u);

    // The first record is kept, the others are let go of before the next picture.
    VXRData* lastSeen = nullptr;
    result = reusing->SubmitInput(in.GetPtr());
    for (size_t i = 0; i < fresh.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) result = reusing->SubmitInput(nullptr);
        EXPECT_EQ(result, i + 1 < fresh.size() ? VXR_REPEAT : VXR_OK);
        VXRInterfacePtr_T<VXRData> record;
        ASSERT_EQ(reusing->QueryOutput(&record), VXR_OK);
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(SameH264Record(record.GetPtr(), fresh[i].GetPtr()));
        if (i == 1) {
            EXPECT_NE(record.GetPtr(), reused[0].GetPtr());
        } else if (i >= 2) {
            EXPECT_EQ(record.GetPtr(), lastSeen);
        }
        lastSeen = record.GetPtr();
        if (i == 0) reused.push_back(record);
    }
    EXPECT_TRUE(SameH264Record(reused[0].GetPtr(), fresh[0].GetPtr()));
}
#endif

// A caller may let go of its input after the first VXR_REPEAT: the engine keeps what it goes on
// reading, until the input is used up or the component is flushed.
struct PendingInputCase {
    int64_t codecId;
    const char* file;
    size_t pictures;
};

class StreamParserPendingInput : public StreamParser, public ::testing::WithParamInterface<PendingInputCase> {
protected:
    // Initialises for the case's codec and submits its stream, releasing the input at once.
    VXR_RESULT SubmitAndRelease() {
        const std::vector<uint8_t> stream = ReadFileBytes(TestDataPath(GetParam().file));
        EXPECT_FALSE(stream.empty());
        EXPECT_EQ(parser->SetProperty(L"CodecId", GetParam().codecId), VXR_OK);
        EXPECT_EQ(parser->Init(VXR_SURFACE_NV12, 64, 48), VXR_OK);
        VXRInterfacePtr_T<VXRBuffer> in = HostBuffer(context.GetPtr(), stream);
        return parser->SubmitInput(in.GetPtr());
    }
};

TEST_P(StreamParserPendingInput, RepeatCallsReadTheReleasedInputToTheEnd) {
    VXR_RESULT result = SubmitAndRelease();
    ASSERT_EQ(result, VXR_REPEAT);
    for (int calls = 0; result == VXR_REPEAT && calls < 100; calls++) {
        result = parser->SubmitInput(nullptr);
    }
    EXPECT_EQ(result, VXR_OK);
    EXPECT_EQ(Drain().size(), GetParam().pictures);
}

TEST_P(StreamParserPendingInput, FlushLetsGoOfThePendingInput) {
    ASSERT_EQ(SubmitAndRelease(), VXR_REPEAT);
    const size_t before = Drain().size();
    EXPECT_EQ(parser->Flush(), VXR_OK);
    // Nothing is left to resume; a new input parses from its start.
    EXPECT_EQ(parser->SubmitInput(nullptr), VXR_EOF);
    EXPECT_TRUE(Drain().empty());
    VXR_RESULT result = SubmitAndRelease();
    for (int calls = 0; result == VXR_REPEAT && calls < 100; calls++) {
        result = parser->SubmitInput(nullptr);
    }
    EXPECT_EQ(result, VXR_OK);
    EXPECT_EQ(Drain().size(), GetParam().pictures);
    EXPECT_EQ(before, 1u);
}

const PendingInputCase kPendingInputCases[] = {
#if defined(VXR_VSP_HAS_H264)
    {VXR_CODEC_H264, "/h264/cavlc_baseline.264", 4},
    {VXR_CODEC_H264MVC, "/h264/cavlc_baseline.264", 4},
#endif
#if defined(VXR_VSP_HAS_MJPEG)
    {VXR_CODEC_MJPEG, "/mjpeg/fields.jpg", 2},
#endif
};
INSTANTIATE_TEST_SUITE_P(Engines, StreamParserPendingInput, ::testing::ValuesIn(kPendingInputCases));

}  // namespace
