#include "vsp_fuzz.h"

#include <cstring>
#include <vector>

#include "videostreamparserimpl.h"
#include "vxr/context.h"
#include "vxr/names.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

// The codec ids fed to the stream parser component: every id whose engine is built. A parser
// joins by adding its row here (and its folder to VSP_FUZZ_PARTS in CMakeLists.txt).
const VXR_CODEC_ID kCodecs[] = {
    VXR_CODEC_MPEG2,
#if defined(VXR_VSP_HAS_MPEG4)
    VXR_CODEC_MPEG4,
#endif
#if defined(VXR_VSP_HAS_WMV)
    VXR_CODEC_WMV3,
#endif
#if defined(VXR_VSP_HAS_VC1)
    VXR_CODEC_VC1,
#endif
#if defined(VXR_VSP_HAS_H264)
    VXR_CODEC_H264,
    VXR_CODEC_H264MVC,
#endif
#if defined(VXR_VSP_HAS_MJPEG)
    VXR_CODEC_MJPEG,
#endif
};

// Repeat calls allowed for one input before the entry gives up on it (a stuck engine).
const int kMaxRepeats = 4096;

// A host buffer holding exactly the bytes (one byte for an empty piece), so that the sanitizers
// catch any read beyond them.
VXRInterfacePtr_T<VXRBuffer> Buffer(VXRContext* pContext, const std::vector<uint8_t>& bytes) {
    VXRInterfacePtr_T<VXRBuffer> buffer;
    if (pContext->AllocBuffer(VXR_MEMORY_HOST, bytes.empty() ? 1 : bytes.size(), &buffer) != VXR_OK) {
        __builtin_trap();
    }
    std::memset(buffer->GetNative(), 0, buffer->GetSize());
    if (!bytes.empty()) std::memcpy(buffer->GetNative(), bytes.data(), bytes.size());
    return buffer;
}

void Feed(VXRContext* pContext, VXR_CODEC_ID codec, const std::vector<std::vector<uint8_t>>& pieces,
          bool firstIsExtraData) {
    VXRInterfacePtr_T<VXRVideoStreamParserImpl> parser(new VXRVideoStreamParserImpl(pContext));
    parser->SetProperty(L"CodecId", static_cast<int64_t>(codec));
    size_t first = 0;
    if (firstIsExtraData) {
        parser->SetProperty(L"ExtraData", Buffer(pContext, pieces[0]));
        first = 1;
    }
    if (parser->Init(VXR_SURFACE_NV12, 64, 48) != VXR_OK) __builtin_trap();

    for (size_t i = first; i < pieces.size(); i++) {
        VXRInterfacePtr_T<VXRBuffer> input = Buffer(pContext, pieces[i]);
        VXR_RESULT result = parser->SubmitInput(input.GetPtr());
        for (int repeats = 0; result == VXR_REPEAT; repeats++) {
            if (repeats == kMaxRepeats) __builtin_trap();  // the engine never stops repeating
            result = parser->SubmitInput(nullptr);
        }
        for (;;) {
            VXRInterfacePtr_T<VXRData> output;
            parser->QueryOutput(&output);
            if (output == nullptr) break;
            // Every output is one record in a host buffer.
            VXRInterfacePtr_TAdapted<VXRBuffer> record(output);
            if (record == nullptr || record->GetSize() == 0 || record->GetNative() == nullptr) __builtin_trap();
        }
    }
    int64_t width = 0;
    parser->GetProperty(L"Width", &width);
}

}  // namespace

void VxrFuzzVideoStreamParser(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        // Failed checks are expected here by the thousand: keep them off the debugger output.
        VXRAssertsEnable(false);
        VXRTraceSetGlobalLevel(-1);
        return true;
    }();
    (void)quiet;

    // First byte: bits 0-1 the number of pieces minus one, bit 2 the first piece is extra data.
    std::vector<std::vector<uint8_t>> pieces;
    bool firstIsExtraData = false;
    if (size == 0) {
        pieces.emplace_back();
    } else {
        const size_t count = 1 + data[0] % 4;
        firstIsExtraData = count > 1 && (data[0] & 4) != 0;
        const uint8_t* rest = data + 1;
        const size_t restSize = size - 1;
        size_t from = 0;
        for (size_t i = 0; i < count; i++) {
            const size_t to = (i + 1 == count) ? restSize : restSize * (i + 1) / count;
            pieces.emplace_back(rest + from, rest + to);
            from = to;
        }
    }

    VXRInterfacePtr_T<VXRContext> context;
    if (VXRCreateContext(&context) != VXR_OK) __builtin_trap();
    for (VXR_CODEC_ID codec : kCodecs) {
        Feed(context.GetPtr(), codec, pieces, firstIsExtraData);
    }
}
