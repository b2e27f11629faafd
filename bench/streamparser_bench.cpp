// The stream parser component splitting 1080p streams into pictures, one access unit per input,
// beside libavcodec's parser (av_parser_parse2) over the same bytes, measured in the same run.
// Each component benchmark reports "pictures_per_s" and the peer's time per pass divided by its
// own as "vs_libavcodec" (above 1: faster). The streams (H.264 High profile with CABAC, B-pictures
// and 4 slices per picture; MPEG-2 with B-pictures) are made by scripts/teststreams/bench.sh,
// which the benchmark runs itself when they are missing.
//
// BM_DamagedInput: the stream parser component given one 64 KB input of thousands of tiny
// MPEG-4 or VC-1 pictures (made from a committed fuzz seed), in inputs per second.
//
// BM_DecoderHostPath: the decoder plug-in's component on the Direct3D 11 stand-in over the same
// H.264 access units, the stand-in stamping pictures instead of decoding them and its frame log
// off, so that what is timed is the host path (parsing, building the DXVA buffers, uploads). It
// times the stream parser alone over the same inputs in the same run, pass for pass in CPU time,
// and reports both rates and their ratio "vs_parser" (the decoder's rate over the parser's).
//
// BM_WholeDecoder: the same decoder with the stand-in decoding every picture with libavcodec,
// beside libavcodec decoding the same access units alone (avcodec_send_packet and
// avcodec_receive_frame), both on one thread; reports both frame rates and "vs_libavcodec"
// (the decoder's rate over libavcodec's).
#include <benchmark/benchmark.h>
#include <d3d11_standin_test.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include <libavutil/frame.h>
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

// The calling thread's CPU time in seconds.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Seconds of one peer pass over the bytes (the best of a few).
double PeerSeconds(const BenchStream& stream, const Bytes& bytes) {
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

// Times the parser over the inputs made of the units, one pass per iteration: the seconds of a
// pass; *pPictures gets the records handed out. Negative when the parser cannot be set up.
double TimeParserPasses(benchmark::State& state, VXR_CODEC_ID codec, const std::vector<Bytes>& units,
                        size_t* pPictures) {
    const std::vector<VXRInterfacePtr_T<VXRBuffer>> inputs = Inputs(Context(), units);
    VXRInterfacePtr_T<VXRVideoStreamParserImpl> parser = MakeParser(Context(), codec);
    if (parser == nullptr) {
        state.SkipWithError("Init failed");
        return -1.0;
    }
    *pPictures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) *pPictures += ParserPass(parser.GetPtr(), inputs);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(state.iterations());
}

void BM_StreamParser(benchmark::State& state, const BenchStream* stream) {
    const std::vector<Bytes>& units = AccessUnits(*stream);
    if (units.empty()) {
        state.SkipWithError("no stream (scripts/teststreams/bench.sh needs ffmpeg with libx264)");
        return;
    }
    const double peer = PeerSeconds(*stream, StreamBytes(*stream));
    size_t pictures = 0;
    const double ours = TimeParserPasses(state, stream->codec, units, &pictures);
    if (ours < 0) return;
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

// The decoder plug-in's component for the codec on its own context with a Direct3D 11 device,
// set up for 1080p, the stand-in decoding pictures or stamping them, its frame log and journal
// off; null with the reason when something is missing.
struct DecoderRig {
    VXRInterfacePtr_T<VXRContext> context;
    VXRInterfacePtr_T<VXRComponent> decoder;
};

const char* MakeDecoderRig(VXR_CODEC_ID codec, bool decoding, DecoderRig* rig) {
    D3D11StandinSetDecoding(decoding ? TRUE : FALSE);
    D3D11StandinSetFrameLog(FALSE, 0);
    D3D11StandinSetJournalEnabled(FALSE);
    VXR_MODULE module = vxr_load_library(L"vxr-component-hbk-linux.so");
    VXRCreateComponentIntFunc create =
        module == nullptr
            ? nullptr
            : reinterpret_cast<VXRCreateComponentIntFunc>(vxr_get_proc_address(module, "VXRCreateComponentInt"));
    if (create == nullptr) return "no decoder plug-in";
    VXRCreateContext(&rig->context);
    if (rig->context == nullptr || rig->context->InitDX11(nullptr, VXR_DX11_0) != VXR_OK)
        return "no Direct3D 11 device";
    VXRComponent* raw = nullptr;
    if (create(rig->context.GetPtr(), codec, &raw) == VXR_OK) rig->decoder.Attach(raw);
    if (rig->decoder == nullptr || rig->decoder->SetProperty(L"EngineType", static_cast<int64_t>(2)) != VXR_OK ||
        rig->decoder->Init(VXR_SURFACE_NV12, 1920, 1080) != VXR_OK)
        return "decoder Init failed";
    return nullptr;
}

// Times the decoder over the inputs beside a peer pass over the same stream: one untimed pass
// of each first (the pool is made at the first picture, and what is timed is the steady rate),
// then each iteration times a peer pass and a decoder pass in the thread's CPU time, so that
// other load on the machine weighs on both alike. Reports "<unit>_per_s" of the decoder, of the
// peer as "<peer>_<unit>_per_s", and the ratio "vs_<peer>" (the decoder's rate over the peer's).
template <class PeerPass>
void TimeBesidePeer(benchmark::State& state, VXRComponent* decoder,
                    const std::vector<VXRInterfacePtr_T<VXRBuffer>>& inputs, PeerPass peerPass, const std::string& peer,
                    const std::string& unit) {
    peerPass();
    DecoderPass(decoder, inputs);
    double peerSeconds = 0;
    double decoderSeconds = 0;
    size_t peerCount = 0;
    size_t count = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        peerCount += peerPass();
        const double t1 = ThreadSeconds();
        count += DecoderPass(decoder, inputs);
        const double t2 = ThreadSeconds();
        peerSeconds += t1 - t0;
        decoderSeconds += t2 - t1;
    }
    if (count != peerCount) state.SkipWithError(("the decoder and the " + peer + " gave different counts").c_str());
    const double rate = static_cast<double>(count) / decoderSeconds;
    const double peerRate = static_cast<double>(peerCount) / peerSeconds;
    state.counters[unit + "_per_s"] = rate;
    state.counters[peer + "_" + unit + "_per_s"] = peerRate;
    state.counters["vs_" + peer] = rate / peerRate;
}

void BM_DecoderHostPath(benchmark::State& state, const BenchStream* stream) {
    const std::vector<Bytes>& units = AccessUnits(*stream);
    if (units.empty()) {
        state.SkipWithError("no stream (scripts/teststreams/bench.sh needs ffmpeg with libx264)");
        return;
    }
    DecoderRig rig;
    if (const char* missing = MakeDecoderRig(stream->codec, false, &rig)) {
        state.SkipWithError(missing);
        return;
    }
    const std::vector<VXRInterfacePtr_T<VXRBuffer>> inputs = Inputs(rig.context.GetPtr(), units);
    VXRInterfacePtr_T<VXRVideoStreamParserImpl> parser = MakeParser(rig.context.GetPtr(), stream->codec);
    if (parser == nullptr) {
        state.SkipWithError("parser Init failed");
        return;
    }
    TimeBesidePeer(
        state, rig.decoder.GetPtr(), inputs, [&] { return ParserPass(parser.GetPtr(), inputs); }, "parser", "pictures");
    rig.decoder.Reset();
    D3D11StandinReset();
}

// libavcodec decoding access units alone: one thread, one packet per unit, every frame received.
class PeerDecoder {
public:
    explicit PeerDecoder(AVCodecID id) {
        const AVCodec* codec = avcodec_find_decoder(id);
        context_ = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        if (context_ == nullptr) return;
        context_->thread_count = 1;
        if (avcodec_open2(context_, codec, nullptr) < 0) avcodec_free_context(&context_);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~PeerDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    PeerDecoder(const PeerDecoder&) = delete;
    PeerDecoder& operator=(const PeerDecoder&) = delete;

    bool Ready() const { return context_ != nullptr && packet_ != nullptr && frame_ != nullptr; }

    // One pass over the units, drained and flushed; the frames decoded.
    size_t Pass(const std::vector<Bytes>& units) {
        size_t frames = 0;
        for (const Bytes& unit : units) {
            av_new_packet(packet_, static_cast<int>(unit.size()));
            std::memcpy(packet_->data, unit.data(), unit.size());
            avcodec_send_packet(context_, packet_);
            av_packet_unref(packet_);
            frames += Receive();
        }
        avcodec_send_packet(context_, nullptr);
        frames += Receive();
        avcodec_flush_buffers(context_);
        return frames;
    }

private:
    size_t Receive() {
        size_t frames = 0;
        while (avcodec_receive_frame(context_, frame_) == 0) {
            av_frame_unref(frame_);
            frames++;
        }
        return frames;
    }

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

void BM_WholeDecoder(benchmark::State& state, const BenchStream* stream) {
    const std::vector<Bytes>& units = AccessUnits(*stream);
    if (units.empty()) {
        state.SkipWithError("no stream (scripts/teststreams/bench.sh needs ffmpeg with libx264)");
        return;
    }
    DecoderRig rig;
    if (const char* missing = MakeDecoderRig(stream->codec, true, &rig)) {
        state.SkipWithError(missing);
        return;
    }
    PeerDecoder peer(stream->peer);
    if (!peer.Ready()) {
        state.SkipWithError("no libavcodec decoder");
        return;
    }
    const std::vector<VXRInterfacePtr_T<VXRBuffer>> inputs = Inputs(rig.context.GetPtr(), units);
    TimeBesidePeer(
        state, rig.decoder.GetPtr(), inputs, [&] { return peer.Pass(units); }, "libavcodec", "frames");
    rig.decoder.Reset();
    D3D11StandinReset();
}

// A damaged input: the headers of a committed fuzz seed, then its first picture cut to a few
// bytes and repeated up to 64 KB, so that one input holds thousands of tiny pictures.
struct DamagedInput {
    const char* seed;  // under tests/fuzz/corpus; its first byte is the fuzz target's control byte
    VXR_CODEC_ID codec;
    AVCodecID peer;
    uint8_t pictureCode;  // start-code suffix of a picture
    size_t pictureBytes;  // kept of the first picture, its start code included
};

const DamagedInput kDamagedMpeg4 = {"mpeg4/ipb.m4v", VXR_CODEC_MPEG4, AV_CODEC_ID_MPEG4, 0xB6, 8};
const DamagedInput kDamagedVc1 = {"vc1/seed_progressive.vc1", VXR_CODEC_VC1, AV_CODEC_ID_VC1, 0x0D, 6};

Bytes MakeDamagedInput(const DamagedInput& d) {
    const Bytes seed = ReadFile(std::string(VXR_SOURCE_DIR) + "/tests/fuzz/corpus/" + d.seed);
    for (size_t i = 1; i + 4 <= seed.size(); ++i) {
        if (seed[i] != 0 || seed[i + 1] != 0 || seed[i + 2] != 1 || seed[i + 3] != d.pictureCode) continue;
        if (i + d.pictureBytes > seed.size()) break;
        Bytes input(seed.begin() + 1, seed.begin() + static_cast<std::ptrdiff_t>(i));
        while (input.size() + d.pictureBytes <= 65536) {
            input.insert(input.end(), seed.begin() + static_cast<std::ptrdiff_t>(i),
                         seed.begin() + static_cast<std::ptrdiff_t>(i + d.pictureBytes));
        }
        return input;
    }
    return Bytes();
}

// The stream parser component given damaged inputs of 64 KB: its inputs per second, beside
// libavcodec's parser over the same bytes ("vs_libavcodec", above 1: faster).
void BM_DamagedInput(benchmark::State& state, const DamagedInput* damaged) {
    const Bytes bytes = MakeDamagedInput(*damaged);
    if (bytes.empty()) {
        state.SkipWithError("no fuzz seed");
        return;
    }
    const double peer = PeerSeconds(BenchStream{"", damaged->codec, damaged->peer}, bytes);
    size_t pictures = 0;
    const double ours = TimeParserPasses(state, damaged->codec, {bytes}, &pictures);
    if (ours < 0) return;
    state.counters["inputs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pictures_per_input"] = static_cast<double>(pictures) / static_cast<double>(state.iterations());
    state.counters["vs_libavcodec"] = peer / ours;
}

}  // namespace

BENCHMARK_CAPTURE(BM_DamagedInput, mpeg4, &kDamagedMpeg4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DamagedInput, vc1, &kDamagedVc1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecoderHostPath, h264_1080p, &kH264)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeDecoder, h264_1080p, &kH264)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_CAPTURE(BM_StreamParser, h264_1080p, &kH264)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamParser, mpeg2_1080p, &kMpeg2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibavcodecParser, h264_1080p, &kH264)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibavcodecParser, mpeg2_1080p, &kMpeg2)->Unit(benchmark::kMillisecond);
