#include "vsp_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/testcontext.h"
#include "videostreamparserimpl.h"
#include "vxr/context.h"
#include "vxr/names.h"
#include "vxr/trace.h"

#include "mpeg2/mpeg2parseddata.h"
#if defined(VXR_VSP_HAS_MPEG4)
#include "mpeg4/mpeg4parseddata.h"
#endif
#if defined(VXR_VSP_HAS_VC1) || defined(VXR_VSP_HAS_WMV)
#include "vc1/vc1parseddata.h"
#endif
#if defined(VXR_VSP_HAS_H264)
#include "h264/h264records.h"
#endif
#if defined(VXR_VSP_HAS_MJPEG)
#include "mjpeg/mjpegparseddata.h"
#endif

using namespace vxr;

namespace {

// The input the record was made from: a record may point into it, never beyond it. The memory
// itself may already be released (the entry lets go of it after VXR_REPEAT), so only its
// address and size are compared.
struct InputSpan {
    const void* address;
    size_t size;
};

struct CodecEntry;
typedef void (*RecordCheck)(const CodecEntry& codec, const uint8_t* record, size_t size, const InputSpan& input);

struct CodecEntry {
    VXR_CODEC_ID id;
    const char* name;
    size_t recordSize;
    RecordCheck check;
};

[[noreturn]] void Violation(const CodecEntry& codec, const char* field, long long value) {
    std::fprintf(stderr, "stream parser record check: codec %s, field %s = %lld\n", codec.name, field, value);
    std::abort();
}

// Field value within [low, high], else the run aborts with the codec and the field named.
void InRange(const CodecEntry& codec, const char* field, long long value, long long low, long long high) {
    if (value < low || value > high) Violation(codec, field, value);
}

template <typename T>
T Load(const uint8_t* record) {
    T value;
    std::memcpy(&value, record, sizeof(T));
    return value;
}

// A picture's data are bytes of the input that carried it, from a slice start code on.
void CheckMpeg2(const CodecEntry& codec, const uint8_t* record, size_t, const InputSpan& input) {
    const MPEG2ParsedData* r = reinterpret_cast<const MPEG2ParsedData*>(record);
    InRange(codec, "BitstreamSize", r->BitstreamSize, 4, MPEG2_MAX_BITSTREAM_SIZE);
    InRange(codec, "BitstreamSize", r->BitstreamSize, 4, static_cast<long long>(input.size));
    const uint8_t* b = r->Bitstream;
    InRange(codec, "Bitstream (slice start code prefix)", (b[0] << 16) | (b[1] << 8) | b[2], 1, 1);
    InRange(codec, "Bitstream (slice start code)", b[3], 0x01, 0xAF);
}

#if defined(VXR_VSP_HAS_MPEG4)
void CheckMpeg4(const CodecEntry& codec, const uint8_t* record, size_t, const InputSpan&) {
    const MPEG4ParsedData* r = reinterpret_cast<const MPEG4ParsedData*>(record);
    InRange(codec, "BitstreamSize", r->BitstreamSize, 0, MPEG4_MAX_BITSTREAM_SIZE);
}
#endif

#if defined(VXR_VSP_HAS_VC1) || defined(VXR_VSP_HAS_WMV)
void CheckVc1(const CodecEntry& codec, const uint8_t* record, size_t, const InputSpan&) {
    const VXRVC1ParsedData* r = reinterpret_cast<const VXRVC1ParsedData*>(record);
    InRange(codec, "BitstreamSize", r->BitstreamSize, 0, VC1_MAX_BITSTREAM_SIZE);
    InRange(codec, "SliceCount", r->SliceCount, 0, 1);
    InRange(codec, "PictureBlock.SecondField", r->PictureBlock.SecondField, 0, 1);
}
#endif

#if defined(VXR_VSP_HAS_H264)
void CheckH264(const CodecEntry& codec, const uint8_t* record, size_t size, const InputSpan&) {
    // Fields are read one by one: the record is large and mostly unused.
    const int32_t bitstreamSize = Load<int32_t>(record + offsetof(H264ParsedData, BitstreamSize));
    const int32_t sliceCount = Load<int32_t>(record + offsetof(H264ParsedData, SliceCount));
    InRange(codec, "BitstreamSize", bitstreamSize, 0, H264_BITSTREAM_BYTES);
    InRange(codec, "SliceCount", sliceCount, 1, H264_MAX_SLICES);
    int64_t next = 0;  // slices follow each other in the bit stream
    for (int32_t k = 0; k < sliceCount; k++) {
        const uint8_t* slice = record + offsetof(H264ParsedData, Slices) + k * sizeof(H264ParsedSlice);
        const int32_t offset = Load<int32_t>(slice + offsetof(H264ParsedSlice, Offset));
        const int32_t length = Load<int32_t>(slice + offsetof(H264ParsedSlice, Size));
        InRange(codec, "Slices[].Offset", offset, next, bitstreamSize);
        InRange(codec, "Slices[].Size", length, 0, bitstreamSize - offset);
        next = static_cast<int64_t>(offset) + length;
    }
    if (size >= H264_MVC_RECORD_BYTES) {
        const int32_t views = Load<int32_t>(record + H264_RECORD_BYTES + offsetof(H264MVCViewData, NumViews));
        InRange(codec, "NumViews", views, 0, 16);
    }
}
#endif

#if defined(VXR_VSP_HAS_MJPEG)
void CheckMjpeg(const CodecEntry& codec, const uint8_t* record, size_t, const InputSpan& input) {
    const MJPEGParsedData* r = reinterpret_cast<const MJPEGParsedData*>(record);
    if (r->InputAddress != input.address) Violation(codec, "InputAddress", 0);
    const long long size = static_cast<long long>(input.size);
    InRange(codec, "Offset", r->Offset, 0, size);
    InRange(codec, "Length", r->Length, 0, size - r->Offset);
}
#endif

// Every codec id with an engine, with its record's size and check. A parser joins by adding
// its row here (and its folder to VSP_FUZZ_PARTS in CMakeLists.txt).
const CodecEntry kCodecs[] = {
    {VXR_CODEC_MPEG2, "MPEG2", sizeof(MPEG2ParsedData), &CheckMpeg2},
#if defined(VXR_VSP_HAS_MPEG4)
    {VXR_CODEC_MPEG4, "MPEG4", sizeof(MPEG4ParsedData), &CheckMpeg4},
#endif
#if defined(VXR_VSP_HAS_WMV)
    {VXR_CODEC_WMV3, "WMV3", sizeof(VXRVC1ParsedData), &CheckVc1},
#endif
#if defined(VXR_VSP_HAS_VC1)
    {VXR_CODEC_VC1, "VC1", sizeof(VXRVC1ParsedData), &CheckVc1},
#endif
#if defined(VXR_VSP_HAS_H264)
    {VXR_CODEC_H264, "H264", H264_RECORD_BYTES, &CheckH264},
    {VXR_CODEC_H264MVC, "H264MVC", H264_MVC_RECORD_BYTES, &CheckH264},
#endif
#if defined(VXR_VSP_HAS_MJPEG)
    {VXR_CODEC_MJPEG, "MJPEG", sizeof(MJPEGParsedData), &CheckMjpeg},
#endif
};
const size_t kCodecCount = sizeof(kCodecs) / sizeof(kCodecs[0]);

// First bytes from here on feed the decoder component.
const uint8_t kDecoderControl = 0xC0;

// Repeat calls allowed for one input before the entry gives up on it (a stuck engine): every
// record takes a start code (4 bytes) of its own, and never fewer than this many.
const size_t kMinMaxRepeats = 4096;
size_t MaxRepeats(size_t inputSize) { return kMinMaxRepeats + inputSize / 4; }

// The component with access to its engine, so that extra data reaches the engine that carries
// the state of earlier inputs (a new Init would start a fresh one).
class FuzzParser : public VXRVideoStreamParserImpl {
public:
    explicit FuzzParser(VXRContext* pContext) : VXRVideoStreamParserImpl(pContext) {}
    VXRVideoParserEngine* CurrentEngine() const { return Engine(); }
};

// A host buffer holding exactly the bytes (one byte for an empty piece), so that the sanitizers
// catch any read beyond them.
VXRInterfacePtr_T<VXRBuffer> Buffer(VXRContext* pContext, const uint8_t* bytes, size_t size) {
    VXRInterfacePtr_T<VXRBuffer> buffer;
    if (pContext->AllocBuffer(VXR_MEMORY_HOST, size == 0 ? 1 : size, &buffer) != VXR_OK) {
        __builtin_trap();
    }
    std::memset(buffer->GetNative(), 0, buffer->GetSize());
    if (size != 0) std::memcpy(buffer->GetNative(), bytes, size);
    return buffer;
}

// The records queued so far, each checked against the input it came from.
void TakeOutputs(FuzzParser* parser, const CodecEntry& codec, const InputSpan& input) {
    for (;;) {
        VXRInterfacePtr_T<VXRData> output;
        parser->QueryOutput(&output);
        if (output == nullptr) return;
        VXRInterfacePtr_TAdapted<VXRBuffer> record(output);
        if (record == nullptr || record->GetNative() == nullptr) Violation(codec, "(record buffer)", 0);
        if (record->GetSize() < codec.recordSize) {
            Violation(codec, "(record size)", static_cast<long long>(record->GetSize()));
        }
        codec.check(codec, static_cast<const uint8_t*>(record->GetNative()), record->GetSize(), input);
    }
}

// One component per codec, kept across inputs: an engine's working buffers are made once, and
// what an input leaves behind meets the next one.
FuzzParser* ParserFor(VXRContext* pContext, size_t codecIndex) {
    static VXRInterfacePtr_T<FuzzParser> s_parsers[kCodecCount];
    VXRInterfacePtr_T<FuzzParser>& parser = s_parsers[codecIndex];
    if (parser == nullptr) {
        parser = new FuzzParser(pContext);
        parser->SetProperty(L"CodecId", static_cast<int64_t>(kCodecs[codecIndex].id));
        if (parser->Init(VXR_SURFACE_NV12, 64, 48) != VXR_OK || parser->CurrentEngine() == nullptr) {
            __builtin_trap();
        }
    }
    return parser.GetPtr();
}

// The core's context, except that record-sized host buffers are handed out again once nobody
// else holds them: a fresh multi-megabyte mapping per picture would cost the search most of its
// time. A reused record keeps the bytes of its previous picture, as a fresh allocation may.
class RecyclingContext : public vxr::test::TestContext {
public:
    VXR_RESULT AllocBuffer(VXR_MEMORY_TYPE type, size_t size, VXRBuffer** ppBuffer) override {
        if (type != VXR_MEMORY_HOST || size < kRecycledSize || ppBuffer == nullptr) {
            return vxr::test::TestContext::AllocBuffer(type, size, ppBuffer);
        }
        for (VXRInterfacePtr_T<VXRBuffer>& kept : m_kept) {
            if (kept->GetSize() != size) continue;
            kept->Acquire();
            if (kept->Release() == 1) {  // only this list holds it
                kept->Acquire();
                *ppBuffer = kept.GetPtr();
                return VXR_OK;
            }
        }
        VXRInterfacePtr_T<VXRBuffer> fresh;
        const VXR_RESULT result = vxr::test::TestContext::AllocBuffer(type, size, &fresh);
        if (result != VXR_OK) return result;
        if (m_kept.size() < kMaxKept) m_kept.push_back(fresh);
        *ppBuffer = fresh.Detach();
        return VXR_OK;
    }

private:
    static constexpr size_t kRecycledSize = 65536;
    static constexpr size_t kMaxKept = 16;
    std::vector<VXRInterfacePtr_T<VXRBuffer>> m_kept;
};

VXRContext* SharedContext() {
    static VXRInterfacePtr_T<RecyclingContext> s_context = [] {
        // Failed checks are expected here by the thousand: keep them off the debugger output.
        VXRAssertsEnable(false);
        VXRTraceSetGlobalLevel(-1);
        return VXRInterfacePtr_T<RecyclingContext>(new RecyclingContext);
    }();
    return s_context.GetPtr();
}

// VXR_FUZZ_CODEC=<name of a row above> pins every input to that codec, so that one fuzzing job
// can search one codec; the first byte then only cuts the input. VXR_FUZZ_CODEC=DECODER sends
// every input to the decoder component (the first byte's top two bits are taken as set).
const int kPinnedDecoder = -2;
int PinnedCodec() {
    static const int s_pinned = [] {
        const char* name = std::getenv("VXR_FUZZ_CODEC");
        for (size_t i = 0; name != nullptr && i < kCodecCount; i++) {
            if (std::strcmp(name, kCodecs[i].name) == 0) return static_cast<int>(i);
        }
        if (name != nullptr && std::strcmp(name, "DECODER") == 0) return kPinnedDecoder;
        if (name != nullptr) Violation(kCodecs[0], "(VXR_FUZZ_CODEC names no codec)", 0);
        return -1;
    }();
    return s_pinned;
}

}  // namespace

void VxrFuzzVideoStreamParser(const uint8_t* data, size_t size) {
    VXRContext* context = SharedContext();

    // First byte: bits 3-7 the codec (below 24; from there on the decoder), bits 0-1 the number of pieces minus one,
    // bit 2 the first piece is extra data. An empty input is one empty piece for the first codec.
    const uint8_t control = size > 0 ? data[0] : 0;
    if (PinnedCodec() == kPinnedDecoder || (control >= kDecoderControl && PinnedCodec() < 0)) {
        VxrFuzzDecoder(static_cast<uint8_t>(control | kDecoderControl), size > 0 ? data + 1 : data,
                       size > 0 ? size - 1 : 0);
        return;
    }
    const size_t codecIndex = PinnedCodec() >= 0 ? static_cast<size_t>(PinnedCodec()) : (control >> 3) % kCodecCount;
    const CodecEntry& codec = kCodecs[codecIndex];
    const size_t count = 1 + control % 4;
    const bool firstIsExtraData = count > 1 && (control & 4) != 0;
    const uint8_t* rest = size > 0 ? data + 1 : data;
    const size_t restSize = size > 0 ? size - 1 : 0;

    FuzzParser* parser = ParserFor(context, codecIndex);
    size_t from = 0;
    for (size_t i = 0; i < count; i++) {
        const size_t to = (i + 1 == count) ? restSize : restSize * (i + 1) / count;
        VXRInterfacePtr_T<VXRBuffer> input = Buffer(context, rest + from, to - from);
        const InputSpan span = {input->GetNative(), to - from};
        from = to;
        if (i == 0 && firstIsExtraData) {
            parser->CurrentEngine()->ProcessExtraData(input.GetPtr());
            continue;
        }
        VXR_RESULT result = parser->SubmitInput(input.GetPtr());
        // A caller may let go of its input once it is handed over: the engine keeps what it needs.
        input.Reset();
        for (size_t repeats = 0; result == VXR_REPEAT; repeats++) {
            if (repeats == MaxRepeats(span.size)) {
                Violation(codec, "(repeat calls never end)", static_cast<long long>(repeats));
            }
            TakeOutputs(parser, codec, span);
            result = parser->SubmitInput(nullptr);
        }
        TakeOutputs(parser, codec, span);
    }
    int64_t width = 0;
    parser->GetProperty(L"Width", &width);
    parser->Flush();
}
