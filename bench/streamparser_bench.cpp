// The stream parser component splitting 1080p streams into pictures, one access unit per input,
// beside libavcodec's parser (av_parser_parse2) over the same bytes, measured in the same run.
// Each component benchmark reports "pictures_per_s" and the peer's time per pass divided by its
// own as "vs_libavcodec" (above 1: faster). The streams (H.264 High profile with CABAC, B-pictures
// and 4 slices per picture; MPEG-2 with B-pictures) are made by scripts/teststreams/bench.sh,
// which the benchmark runs itself when they are missing.
//
// BM_DecoderHostPath: the decoder plug-in's component on the Direct3D 11 stand-in over the same
// H.264 access units, the stand-in stamping pictures instead of decoding them and its frame log
// off, so that what is timed is the host path (parsing, building the DXVA buffers, uploads). It
// times the stream parser alone over the same inputs in the same run and reports both rates and
// their ratio "vs_parser" (the decoder's rate over the parser's).
#include <benchmark/benchmark.h>
#include <d3d11_standin_test.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "videostreamparserimpl.h"
#include "vxr/factory.h"
#include "vxr/os.h"
#include "vxr/vxr.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace vxr;

namespace {

typedef std::vector<uint8_t> Bytes;

struct BenchStream {
    std::string file;
    VXR_CODEC_ID codec;
    AVCodecID peer;
};

const BenchStream kH264 = {"h264_1080p.264", VXR_CODEC_H264, AV_CODEC_ID_H264};
const BenchStream kMpeg2 = {"mpeg2_1080p.m2v", VXR_CODEC_MPEG2, AV_CODEC_ID_MPEG2VIDEO};

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream's bytes, made by the script on first use.
const Bytes& StreamBytes(const BenchStream& stream) {
    static std::map<std::string, Bytes> s_streams;
    Bytes& bytes = s_streams[stream.file];
    if (bytes.empty()) {
        const std::string folder = std::string(VXR_SOURCE_DIR) + "/build/bench-streams";
        const std::string path = folder + "/" + stream.file;
        bytes = ReadFile(path);
        if (bytes.empty()) {
            const std::string command = "bash '" + std::string(VXR_SOURCE_DIR) + "/scripts/teststreams/bench.sh' '" +
                                        folder + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0) bytes = ReadFile(path);
        }
    }
    return bytes;
}

// One pass of libavcodec's parser over the bytes; the access units it cuts (when asked) and their count.
size_t PeerPass(const BenchStream& stream, const Bytes& bytes, std::vector<Bytes>* pUnits) {
    AVCodecParserContext* parser = av_parser_init(stream.peer);
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    size_t units = 0;
    const uint8_t* data = bytes.data();
    int size = static_cast<int>(bytes.size());
    for (bool flushing = false;;) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser, context, &out, &outSize, flushing ? nullptr : data,
                                          flushing ? 0 : size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        data += used;
        size -= used;
        if (outSize > 0) {
            units++;
            if (pUnits != nullptr) pUnits->emplace_back(out, out + outSize);
        }
        if (flushing) {
            if (outSize == 0) break;
        } else if (size == 0) {
            flushing = true;
        }
    }
    av_parser_close(parser);
    avcodec_free_context(&context);
    return units;
}

// The stream's access units, as libavcodec's parser cuts them.
const std::vector<Bytes>& AccessUnits(const BenchStream& stream) {
    static std::map<std::string, std::vector<Bytes>> s_units;
    std::vector<Bytes>& units = s_units[stream.file];
    if (units.empty()) PeerPass(stream, StreamBytes(stream), &units);
    return units;
}

VXRContext* Context() {
    static VXRInterfacePtr_T<VXRContext> s_context = [] {
        VXRTraceSetGlobalLevel(-1);
        VXRInterfacePtr_T<VXRContext> context;
        VXRCreateContext(&context);
        return context;
    }();
    return s_context.GetPtr();
}

// Seconds of one peer pass over the bytes (the best of a few).
double PeerSeconds(const BenchStream& stream) {
    const Bytes& bytes = StreamBytes(stream);
    double best = 1e9;
    for (int i = 0; i < 5; i++) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(PeerPass(stream, bytes, nullptr));
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The inputs, made once: the components read them, the benchmarks time only the work on them.
std::vector<VXRInterfacePtr_T<VXRBuffer>> Inputs(VXRContext* pContext, const std::vector<Bytes>& units) {
    std::vector<VXRInterfacePtr_T<VXRBuffer>> inputs;
    for (const Bytes& unit : units) {
        VXRInterfacePtr_T<VXRBuffer> input;
        pContext->AllocBuffer(VXR_MEMORY_HOST, unit.size(), &input);
        std::memcpy(input->GetNative(), unit.data(), unit.size());
        inputs.push_back(input);
    }
    return inputs;
}

// A 1080p stream parser of the codec, null when Init fails.
VXRInterfacePtr_T<VXRVideoStreamParserImpl> MakeParser(VXRContext* pContext, VXR_CODEC_ID codec) {
    VXRInterfacePtr_T<VXRVideoStreamParserImpl> parser(new VXRVideoStreamParserImpl(pContext));
    parser->SetProperty(L"CodecId", static_cast<int64_t>(codec));
    if (parser->Init(VXR_SURFACE_NV12, 1920, 1080) != VXR_OK) parser.Reset();
    return parser;
}

// One pass of the parser over the inputs; the records it hands out.
size_t ParserPass(VXRVideoStreamParserImpl* parser, const std::vector<VXRInterfacePtr_T<VXRBuffer>>& inputs) {
    size_t pictures = 0;
    for (const VXRInterfacePtr_T<VXRBuffer>& input : inputs) {
        VXR_RESULT result = parser->SubmitInput(input.GetPtr());
        while (result == VXR_REPEAT) result = parser->SubmitInput(nullptr);
        for (;;) {
            VXRInterfacePtr_T<VXRData> output;
            parser->QueryOutput(&output);
            if (output == nullptr) break;
            pictures++;
        }
    }
    return pictures;
}

void BM_StreamParser(benchmark::State& state, const BenchStream* stream) {
    const std::vector<Bytes>& units = AccessUnits(*stream);
    if (units.empty()) {
        state.SkipWithError("no stream (scripts/teststreams/bench.sh needs ffmpeg with libx264)");
        return;
    }
    const double peer = PeerSeconds(*stream);
    const std::vector<VXRInterfacePtr_T<VXRBuffer>> inputs = Inputs(Context(), units);
    VXRInterfacePtr_T<VXRVideoStreamParserImpl> parser = MakeParser(Context(), stream->codec);
    if (parser == nullptr) {
        state.SkipWithError("Init failed");
        return;
    }
    size_t pictures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) pictures += ParserPass(parser.GetPtr(), inputs);
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    state.counters["pictures_per_s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
    state.counters["vs_libavcodec"] = peer / ours;
}

void BM_LibavcodecParser(benchmark::State& state, const BenchStream* stream) {
    const Bytes& bytes = StreamBytes(*stream);
    if (bytes.empty()) {
        state.SkipWithError("no stream");
        return;
    }
    size_t pictures = 0;
    for (auto _ : state) pictures += PeerPass(*stream, bytes, nullptr);
    state.counters["pictures_per_s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

// Takes and releases every decoder output now ready; their count.
size_t TakeDecoderOutputs(VXRComponent* decoder) {
    size_t pictures = 0;
    for (;;) {
        VXRData* raw = nullptr;
        decoder->QueryOutput(&raw);
        if (raw == nullptr) return pictures;
        raw->Release();
        pictures++;
    }
}

// One pass of the decoder over the inputs, drained and flushed; the pictures it hands out.
size_t DecoderPass(VXRComponent* decoder, const std::vector<VXRInterfacePtr_T<VXRBuffer>>& inputs) {
    size_t pictures = 0;
    for (const VXRInterfacePtr_T<VXRBuffer>& input : inputs) {
        VXR_RESULT result = decoder->SubmitInput(input.GetPtr());
        for (int rounds = 0; result == VXR_DECODER_NO_FREE_SURFACES && rounds < 100; ++rounds) {
            pictures += TakeDecoderOutputs(decoder);
            result = decoder->SubmitInput(input.GetPtr());
        }
        pictures += TakeDecoderOutputs(decoder);
    }
    decoder->Drain();
    pictures += TakeDecoderOutputs(decoder);
    decoder->Flush();
    return pictures;
}

void BM_DecoderHostPath(benchmark::State& state, const BenchStream* stream) {
    const std::vector<Bytes>& units = AccessUnits(*stream);
    if (units.empty()) {
        state.SkipWithError("no stream (scripts/teststreams/bench.sh needs ffmpeg with libx264)");
        return;
    }
    VXR_MODULE module = vxr_load_library(L"vxr-component-hbk-linux.so");
    VXRCreateComponentIntFunc create =
        module == nullptr
            ? nullptr
            : reinterpret_cast<VXRCreateComponentIntFunc>(vxr_get_proc_address(module, "VXRCreateComponentInt"));
    if (create == nullptr) {
        state.SkipWithError("no decoder plug-in");
        return;
    }
    D3D11StandinSetDecoding(FALSE);
    D3D11StandinSetFrameLog(FALSE, 0);
    D3D11StandinSetJournalEnabled(FALSE);
    VXRInterfacePtr_T<VXRContext> context;
    VXRCreateContext(&context);
    if (context == nullptr || context->InitDX11(nullptr, VXR_DX11_0) != VXR_OK) {
        state.SkipWithError("no Direct3D 11 device");
        return;
    }
    const std::vector<VXRInterfacePtr_T<VXRBuffer>> inputs = Inputs(context.GetPtr(), units);
    VXRInterfacePtr_T<VXRVideoStreamParserImpl> parser = MakeParser(context.GetPtr(), stream->codec);
    VXRInterfacePtr_T<VXRComponent> decoder;
    {
        VXRComponent* raw = nullptr;
        if (create(context.GetPtr(), stream->codec, &raw) == VXR_OK) decoder.Attach(raw);
    }
    if (parser == nullptr || decoder == nullptr ||
        decoder->SetProperty(L"EngineType", static_cast<int64_t>(2)) != VXR_OK ||
        decoder->Init(VXR_SURFACE_NV12, 1920, 1080) != VXR_OK) {
        state.SkipWithError("decoder or parser Init failed");
        return;
    }
    // The parser alone over the same inputs: the best of a few passes.
    double parserSeconds = 1e9;
    size_t parserPictures = 0;
    for (int i = 0; i < 5; i++) {
        const auto start = std::chrono::steady_clock::now();
        parserPictures = ParserPass(parser.GetPtr(), inputs);
        parserSeconds =
            std::min(parserSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    size_t pictures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) pictures += DecoderPass(decoder.GetPtr(), inputs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double decoderRate = static_cast<double>(pictures) / seconds;
    const double parserRate = static_cast<double>(parserPictures) / parserSeconds;
    state.counters["pictures_per_s"] = decoderRate;
    state.counters["parser_pictures_per_s"] = parserRate;
    state.counters["vs_parser"] = decoderRate / parserRate;
    decoder.Reset();
    D3D11StandinReset();
}

}  // namespace

BENCHMARK_CAPTURE(BM_DecoderHostPath, h264_1080p, &kH264)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamParser, h264_1080p, &kH264)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamParser, mpeg2_1080p, &kMpeg2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibavcodecParser, h264_1080p, &kH264)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibavcodecParser, mpeg2_1080p, &kMpeg2)->Unit(benchmark::kMillisecond);
