// Short decodes through the decoder component on the Direct3D 11 stand-in with allocations
// failing: every codec, a few pictures each, every output picture in the digest.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "components/videostreamparser/vc1/vc1writer.h"
#include "scenariosupport.h"
#include "support/testfiles.h"

using namespace vxr;
using namespace vxr::test;

namespace {

using Bytes = std::vector<uint8_t>;

// What a decode is given: its inputs in order and the codec extra data.
struct DecodeInputs {
    std::vector<Bytes> inputs;
    Bytes extraData;
    int32_t width = 0;  // the size given to Init, for the formats whose parser reports none
    int32_t height = 0;
};

// The pictures of a committed stream as its NAME.expected cuts it: "size=" (one after the other)
// or "offset= length=" per line.
DecodeInputs CutByExpected(const std::string& stream, const std::string& expected) {
    DecodeInputs d;
    const Bytes data = ReadFileBytes(TestDataPath(stream));
    std::istringstream lines(ReadFileText(TestDataPath(expected)));
    std::string line;
    size_t next = 0;
    while (std::getline(lines, line)) {
        size_t offset = next;
        size_t length = 0;
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            const size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = field.substr(0, eq);
            const size_t value = std::stoul(field.substr(eq + 1));
            if (key == "size" || key == "length") length = value;
            if (key == "offset") offset = value;
            if (key == "width") d.width = static_cast<int32_t>(value);
            if (key == "height") d.height = static_cast<int32_t>(value);
        }
        if (length == 0 || offset + length > data.size()) continue;
        d.inputs.emplace_back(data.begin() + offset, data.begin() + offset + length);
        next = offset + length;
    }
    return d;
}

DecodeInputs WholeFile(const std::string& stream) {
    DecodeInputs d;
    d.inputs.push_back(ReadFileBytes(TestDataPath(stream)));
    return d;
}

// An advanced-profile VC-1 stream made here: headers, then I, P, P frames (the stand-in stamps
// what it does not decode).
DecodeInputs Vc1Stream() {
    VC1Sequence s;
    s.width = 64;
    s.height = 48;
    DecodeInputs d;
    d.inputs.push_back(Cat(Cat(Unit(0x0F, SequenceHeaderPayload(s)), Unit(0x0E, EntryPointPayload(VC1EntryPoint()))),
                           Unit(0x0D, FramePayload(s, 0x6, 3))));
    d.inputs.push_back(Unit(0x0D, FramePayload(s, 0x0, 1)));
    d.inputs.push_back(Unit(0x0D, FramePayload(s, 0x0, 1)));
    return d;
}

// The first pictures of the shared WMV3 sample in its container: the sequence header (STRUCT_C)
// as extra data, the size from the container. Empty when the sample is absent.
DecodeInputs Wmv3Sample() {
    DecodeInputs d;
    const Bytes file = ReadFileBytes(SharedTestDataPath("wmv3-main-720x480-9f.rcv"));
    if (file.size() < 36) return d;
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(file[at]) | (static_cast<uint32_t>(file[at + 1]) << 8) |
               (static_cast<uint32_t>(file[at + 2]) << 16) | (static_cast<uint32_t>(file[at + 3]) << 24);
    };
    d.extraData.assign(file.begin() + 8, file.begin() + 12);
    d.height = static_cast<int32_t>(le32(12));
    d.width = static_cast<int32_t>(le32(16));
    size_t at = 36;
    for (int k = 0; k < 3 && at + 8 <= file.size(); ++k) {
        const size_t size = le32(at) & 0xFFFFFF;
        at += 8;
        if (at + size > file.size()) break;
        d.inputs.emplace_back(file.begin() + at, file.begin() + at + size);
        at += size;
    }
    return d;
}

struct DecodeCase {
    const char* name;
    // The decoder component the factory makes; null: the plug-in's stream parser component alone,
    // for WMV3, which neither the Direct3D 11 decoder nor this platform's context (no DXVA2 device)
    // decodes.
    const wchar_t* component;
    int64_t codecId;
    DecodeInputs (*make)();
    int64_t spread;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

const DecodeCase kCases[] = {
    {"H264", VXR_COMPONENT_VIDEO_DECODER_HBK_H264_AVC, VXR_CODEC_H264, [] { return WholeFile("h264/lp_source.264"); },
     40},
    {"MPEG2", VXR_COMPONENT_VIDEO_DECODER_HBK_MPEG2, VXR_CODEC_MPEG2,
     [] { return CutByExpected("mpeg2/mpeg2_matrices.m2v", "mpeg2/mpeg2_matrices.expected"); }, 40},
    {"MPEG4", VXR_COMPONENT_VIDEO_DECODER_HBK_MPEG4, VXR_CODEC_MPEG4,
     [] { return WholeFile("mpeg4/matrices_qpel.m4v"); }, 40},
    {"VC1", VXR_COMPONENT_VIDEO_DECODER_HBK_VC1, VXR_CODEC_VC1, &Vc1Stream, 40},
    {"MJPEG", VXR_COMPONENT_VIDEO_DECODER_HBK_MJPEG, VXR_CODEC_MJPEG,
     [] { return CutByExpected("mjpeg/frames420.mjpeg", "mjpeg/frames420.expected"); }, 40},
    {"WMV3", nullptr, VXR_CODEC_WMV3, &Wmv3Sample, 40},
};

// The video stand-ins number their frames from their reset on, and stamp that number into the
// pictures they do not decode: each run ends with a reset, so the next starts from the same number.
// They are loaded with the plug-in. The reset is the test's bookkeeping: no allocation fails in it.
void ResetVideoStandins() {
    const AllocationFailuresPaused paused;
    const char* const standins[][2] = {{"libd3d11.so", "D3D11StandinReset"}, {"dxva2.so", "DXVA2StandinReset"}};
    for (const auto& standin : standins) {
        void* pLibrary = dlopen(standin[0], RTLD_NOW | RTLD_NOLOAD);
        if (pLibrary == nullptr) continue;
        if (auto reset = reinterpret_cast<void (*)()>(dlsym(pLibrary, standin[1]))) {
            reset();
        }
        dlclose(pLibrary);
    }
}

VXR_RESULT HostBuffer(VXRContext* pContext, const Bytes& bytes, VXRBuffer** ppBuffer) {
    const VXR_RESULT result = pContext->AllocBuffer(VXR_MEMORY_HOST, bytes.size(), ppBuffer);
    if (result == VXR_OK) std::memcpy((*ppBuffer)->GetNative(), bytes.data(), bytes.size());
    return result;
}

// Takes every output ready now into the digest; at the end of a drain until VXR_EOF.
VXR_RESULT CollectOutputs(VXRComponent* pDecoder, Md5* pDigest, int* pOutputs) {
    for (;;) {
        VXRInterfacePtr_T<VXRData> pOutput;
        const VXR_RESULT result = pDecoder->QueryOutput(&pOutput);
        if (pOutput == nullptr) return result == VXR_EOF ? VXR_OK : result;
        VXRInterfacePtr_TAdapted<VXRSurface> pSurface(pOutput);
        if (pSurface == nullptr) return VXR_NO_INTERFACE;
        const VXR_RESULT added = AddSurfaceToDigest(pSurface, pDigest);
        if (added != VXR_OK) return added;
        ++*pOutputs;
        if (result != VXR_OK && result != VXR_REPEAT) return result;
    }
}

// How a scenario meets a failure: it ends there, or it goes on as a player does (the input whose
// SubmitInput ran out of memory is skipped, an output it could not take is left), then seeks back
// (Flush) and feeds the stream again from its start, which must decode as if nothing had failed.
enum class OnFailure { kStop, kGoOn };

// The allocations a step made, as the run counted them: (first, last].
struct AllocationWindow {
    int64_t first = 0;
    int64_t last = 0;
};

// Feeds every input and takes every output into the digest. Going on, a failure to take outputs
// ends the feeding of this input only. pFirstInput, when given, receives the allocations of the
// first input's SubmitInput.
VXR_RESULT FeedDecoder(VXRContext* pContext, VXRComponent* pDecoder, const DecodeInputs& d, OnFailure onFailure,
                       Md5* pDigest, int* pOutputs, AllocationWindow* pFirstInput = nullptr) {
    const bool goOn = onFailure == OnFailure::kGoOn;
    for (const Bytes& bytes : d.inputs) {
        VXRInterfacePtr_T<VXRBuffer> pInput;
        VXR_RESULT result = HostBuffer(pContext, bytes, &pInput);
        if (result != VXR_OK) return result;
        if (pFirstInput != nullptr) pFirstInput->first = AllocationsCounted();
        result = pDecoder->SubmitInput(pInput);
        if (pFirstInput != nullptr) pFirstInput->last = AllocationsCounted();
        pFirstInput = nullptr;
        // A pool that stays full with nothing to hand out is a stuck decoder, not a wait.
        for (int tries = 0; result == VXR_DECODER_NO_FREE_SURFACES && tries < 64; ++tries) {
            const VXR_RESULT collected = CollectOutputs(pDecoder, pDigest, pOutputs);
            if (collected != VXR_OK && !(goOn && collected == VXR_OUT_OF_MEMORY)) return collected;
            result = pDecoder->SubmitInput(pInput);
        }
        if (goOn && result == VXR_OUT_OF_MEMORY) continue;
        if (result != VXR_OK) return result;
        result = CollectOutputs(pDecoder, pDigest, pOutputs);
        if (result != VXR_OK && !(goOn && result == VXR_OUT_OF_MEMORY)) return result;
    }
    return VXR_OK;
}

ScenarioOutcome DecodeScenario(const DecodeCase& c, const DecodeInputs& d, OnFailure onFailure,
                               AllocationWindow* pFirstInput) {
    struct StandinReset {
        ~StandinReset() { ResetVideoStandins(); }
    } standinReset;
    ScenarioOutcome outcome;
    ComponentOnDX11 start;
    VXR_SCENARIO_STEP(outcome, start.Start(VXR_DX11_1, c.component));
    VXRContext* pContext = start.pContext;
    VXRComponent* pDecoder = start.pComponent;
    // A decoder that failed still drains, hands out what it holds, flushes and terminates before
    // its release (whatever these answer, nothing may crash or be left behind).
    struct Stopper {
        VXRComponent* p;
        ~Stopper() {
            p->Drain();
            for (int i = 0; i < 64; ++i) {
                VXRInterfacePtr_T<VXRData> pOutput;
                if (p->QueryOutput(&pOutput) != VXR_OK || pOutput == nullptr) break;
            }
            p->Flush();
            p->Terminate();
        }
    } stopper{pDecoder};
    if (!d.extraData.empty()) {
        VXRInterfacePtr_T<VXRBuffer> pExtra;
        VXR_SCENARIO_STEP(outcome, HostBuffer(pContext, d.extraData, &pExtra));
        VXR_SCENARIO_STEP(outcome,
                          pDecoder->SetProperty(L"ExtraData", VXRVariant(static_cast<VXRInterface*>(pExtra.GetPtr()))));
    }
    VXR_SCENARIO_STEP(outcome, pDecoder->Init(VXR_SURFACE_NV12, d.width, d.height));
    Md5 digest;
    int outputs = 0;
    if (onFailure == OnFailure::kGoOn) {
        Md5 firstPass;
        int firstOutputs = 0;
        VXR_SCENARIO_STEP(outcome,
                          FeedDecoder(pContext, pDecoder, d, onFailure, &firstPass, &firstOutputs, pFirstInput));
        VXR_SCENARIO_STEP(outcome, pDecoder->Flush());
        // The stand-ins stamp the pictures they do not decode with their frame number: the second
        // pass numbers its frames as a first one would.
        ResetVideoStandins();
    }
    VXR_SCENARIO_STEP(outcome, FeedDecoder(pContext, pDecoder, d, OnFailure::kStop, &digest, &outputs));
    VXR_SCENARIO_STEP(outcome, pDecoder->Drain());
    VXR_SCENARIO_STEP(outcome, CollectOutputs(pDecoder, &digest, &outputs));
    outcome.digest = std::to_string(outputs) + " pictures " + digest.HexDigest();
    return outcome;
}

// Feeds every input to the stream parser component and takes every record into the digest.
VXR_RESULT FeedParser(VXRContext* pContext, VXRComponent* pParser, const DecodeInputs& d, Md5* pDigest, int* pRecords) {
    for (const Bytes& bytes : d.inputs) {
        VXRInterfacePtr_T<VXRBuffer> pInput;
        VXR_RESULT result = HostBuffer(pContext, bytes, &pInput);
        if (result != VXR_OK) return result;
        result = pParser->SubmitInput(pInput);
        for (;;) {
            if (result != VXR_REPEAT && result != VXR_OK) return result;
            for (;;) {
                VXRInterfacePtr_T<VXRData> pRecord;
                const VXR_RESULT queried = pParser->QueryOutput(&pRecord);
                if (queried != VXR_OK) return queried;
                if (pRecord == nullptr) break;
                VXRInterfacePtr_TAdapted<VXRBuffer> pBuffer(pRecord);
                if (pBuffer == nullptr) return VXR_NO_INTERFACE;
                pDigest->Update(static_cast<const uint8_t*>(pBuffer->GetNative()), pBuffer->GetSize());
                ++*pRecords;
            }
            if (result != VXR_REPEAT) break;
            result = pParser->SubmitInput(nullptr);
        }
    }
    return VXR_OK;
}

// The records the stream parser component makes of the inputs, each in the digest.
ScenarioOutcome ParseScenario(VXRCreateComponentVSPFunc create, const DecodeCase& c, const DecodeInputs& d) {
    ScenarioOutcome outcome;
    VXRInterfacePtr_T<VXRContext> pContext;
    VXR_SCENARIO_STEP(outcome, VXRCreateContext(&pContext));
    VXRInterfacePtr_T<VXRComponent> pParser;
    VXR_SCENARIO_STEP(outcome, create(pContext, &pParser));
    struct Stopper {
        VXRComponent* p;
        ~Stopper() {
            p->Flush();
            p->Terminate();
        }
    } stopper{pParser};
    VXR_SCENARIO_STEP(outcome, pParser->SetProperty(L"CodecId", c.codecId));
    if (!d.extraData.empty()) {
        VXRInterfacePtr_T<VXRBuffer> pExtra;
        VXR_SCENARIO_STEP(outcome, HostBuffer(pContext, d.extraData, &pExtra));
        VXR_SCENARIO_STEP(outcome,
                          pParser->SetProperty(L"ExtraData", VXRVariant(static_cast<VXRInterface*>(pExtra.GetPtr()))));
    }
    VXR_SCENARIO_STEP(outcome, pParser->Init(VXR_SURFACE_NV12, d.width, d.height));
    Md5 digest;
    int records = 0;
    VXR_SCENARIO_STEP(outcome, FeedParser(pContext, pParser, d, &digest, &records));
    outcome.digest = std::to_string(records) + " records " + digest.HexDigest();
    return outcome;
}

// The scenario of a case; empty when its component cannot be had.
Scenario MakeScenario(const DecodeCase& c, const DecodeInputs& d, OnFailure onFailure,
                      AllocationWindow* pFirstInput = nullptr) {
    VXRCreateComponentVSPFunc createParser = nullptr;
    if (c.component == nullptr) {
        VXR_MODULE module = vxr_load_library(L"vxr-component-hbk-linux.so");
        EXPECT_NE(module, nullptr);
        if (module == nullptr) return {};
        createParser =
            reinterpret_cast<VXRCreateComponentVSPFunc>(vxr_get_proc_address(module, "VXRCreateComponentVSP"));
        EXPECT_NE(createParser, nullptr);
        if (createParser == nullptr) return {};
    }
    return [&c, &d, createParser, onFailure, pFirstInput] {
        return c.component != nullptr ? DecodeScenario(c, d, onFailure, pFirstInput)
                                      : ParseScenario(createParser, c, d);
    };
}

class DecodeOutOfMemory : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeOutOfMemory, FailuresAreAnsweredOutOfMemory) {
    const DecodeCase& c = GetParam();
    const DecodeInputs d = c.make();
    if (d.inputs.empty()) GTEST_SKIP() << "no stream for " << c.name;
    const Scenario scenario = MakeScenario(c, d, OnFailure::kStop);
    ASSERT_TRUE(scenario);
    const ScenarioOutcome first = scenario();
    ASSERT_EQ(VXR_OK, first.result);
    ASSERT_NE(0u, first.digest.rfind("0 ", 0)) << "nothing came out";
    ExpectFailuresAnsweredOutOfMemory(scenario, c.spread);
}

// Every allocation from the Nth on fails: the failure is answered and everything is released.
TEST_P(DecodeOutOfMemory, MemoryThatStaysOutIsAnswered) {
    const DecodeCase& c = GetParam();
    const DecodeInputs d = c.make();
    if (d.inputs.empty()) GTEST_SKIP() << "no stream for " << c.name;
    const Scenario scenario = MakeScenario(c, d, OnFailure::kStop);
    ASSERT_TRUE(scenario);
    ExpectFailuresAnsweredOutOfMemory(scenario, 12, FailureMode::kOnward);
}

// A player skips the input that failed, seeks back and decodes the stream again: the second pass
// equals a decode in which nothing failed.
TEST_P(DecodeOutOfMemory, StreamAgainAfterASkippedInputDecodesRight) {
    const DecodeCase& c = GetParam();
    // The parser's records number every picture it parsed, so a skipped one shows in them.
    if (c.component == nullptr) GTEST_SKIP() << "no decoder for " << c.name;
    const DecodeInputs d = c.make();
    if (d.inputs.empty()) GTEST_SKIP() << "no stream for " << c.name;
    AllocationWindow firstInput;
    const Scenario scenario = MakeScenario(c, d, OnFailure::kGoOn, &firstInput);
    ASSERT_TRUE(scenario);
    // The first input sets the decoder up and sends the stream's headers: a failure there leaves
    // the most behind, so its allocations are tried more densely (up to 48 of them).
    ExpectFailuresAnsweredOutOfMemory(scenario, 20, FailureMode::kOnce, [&firstInput] {
        std::set<int64_t> numbers;
        const int64_t count = firstInput.last - firstInput.first;
        for (int64_t i = 0; i < std::min<int64_t>(count, 48); ++i) {
            numbers.insert(firstInput.first + 1 + i * count / std::min<int64_t>(count, 48));
        }
        return numbers;
    });
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodeOutOfMemory, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

}  // namespace
