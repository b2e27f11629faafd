// The decoder part of the fuzz entry: arbitrary bytes fed to the decoder component as parsed
// pictures (format 11, the parser's records) or as compressed buffers (format 10), on the host
// back end of the decoder tests.
#include <cstring>

#include "common/testcontext.h"
#include "decoderhbkimpl.h"
#include "testbackend.h"
#include "vsp_fuzz.h"
#include "vxr/context.h"

using namespace vxr;

namespace {

// The codec ids the decoder takes, in the order the entry's second index picks them.
const int32_t kDecoderCodecs[] = {1, 2, 3, 4, 5, 6, 7};
const size_t kDecoderCodecCount = sizeof(kDecoderCodecs) / sizeof(kDecoderCodecs[0]);
const int32_t kFormats[] = {10, 11};

// Resubmissions of one input the entry allows while the pool stays full.
const int kMaxResubmits = 64;

VXRContext* DecoderContext() {
    static VXRInterfacePtr_T<vxr::test::TestContext> s_context = [] {
        vxr::test::BackEnd::keepPictureBuffers = false;
        return VXRInterfacePtr_T<vxr::test::TestContext>(new vxr::test::TestContext);
    }();
    return s_context.GetPtr();
}

// One decoder per codec and format, kept across inputs.
VXRDecoderHBKImpl* DecoderFor(VXRContext* pContext, size_t codecIndex, size_t formatIndex) {
    static VXRInterfacePtr_T<VXRDecoderHBKImpl> s_decoders[kDecoderCodecCount][2];
    VXRInterfacePtr_T<VXRDecoderHBKImpl>& decoder = s_decoders[codecIndex][formatIndex];
    if (decoder == nullptr) {
        decoder = new VXRDecoderHBKImpl(pContext, kDecoderCodecs[codecIndex]);
        if (decoder->Init(static_cast<VXR_SURFACE_FORMAT>(kFormats[formatIndex]), 64, 48) != VXR_OK) {
            __builtin_trap();
        }
    }
    return decoder.GetPtr();
}

// Takes and releases every output now ready.
void TakeOutputs(VXRDecoderHBKImpl* decoder) {
    for (;;) {
        VXRData* raw = nullptr;
        decoder->QueryOutput(&raw);
        if (raw == nullptr) return;
        raw->Release();
    }
}

}  // namespace

void VxrFuzzDecoder(uint8_t control, const uint8_t* data, size_t size) {
    VXRContext* context = DecoderContext();
    // control: bits 3-7 the codec, bit 2 the format, bits 0-1 the number of inputs minus one.
    const size_t codecIndex = (control >> 3) % kDecoderCodecCount;
    const size_t formatIndex = (control >> 2) & 1;
    const size_t count = 1 + control % 4;
    VXRDecoderHBKImpl* decoder = DecoderFor(context, codecIndex, formatIndex);

    size_t from = 0;
    for (size_t i = 0; i < count; i++) {
        const size_t to = (i + 1 == count) ? size : size * (i + 1) / count;
        VXRInterfacePtr_T<VXRBuffer> input;
        if (context->AllocBuffer(VXR_MEMORY_HOST, to == from ? 1 : to - from, &input) != VXR_OK) __builtin_trap();
        std::memset(input->GetNative(), 0, input->GetSize());
        if (to > from) std::memcpy(input->GetNative(), data + from, to - from);
        from = to;
        VXR_RESULT result = decoder->SubmitInput(input.GetPtr());
        // A full pool: release the outputs and hand in the same input again, as the contract asks.
        for (int k = 0; result == VXR_DECODER_NO_FREE_SURFACES && k < kMaxResubmits; k++) {
            TakeOutputs(decoder);
            result = decoder->SubmitInput(input.GetPtr());
        }
        TakeOutputs(decoder);
    }
    decoder->Drain();
    TakeOutputs(decoder);
    decoder->Flush();
}
