// A tour of the public interface: create a context, allocate and fill a surface on the
// host device, read a pixel back, and list the components the factory can load. Then the
// whole job: decode an H.264 stream, convert and scale it, encode it again and write it.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "job.h"
#include "vxr/vxr.h"

using namespace vxr;

namespace {

int Usage(const char* pProgram) {
    std::fprintf(stderr,
                 "usage: %s [input.264 [WIDTHxHEIGHT]] [-o output.264] [--framemd5 file] [--encoder-input-md5 file]\n"
                 "  input: an H.264 Annex B elementary stream (default: the committed clip)\n"
                 "  WIDTHxHEIGHT: the size the pictures are scaled to before encoding (default 96x72)\n"
                 "  --framemd5: the decoded pictures as framemd5\n"
                 "  --encoder-input-md5: the pictures handed to the encoder as framemd5\n",
                 pProgram);
    return kJobUsage;
}

// The step of the tour the program is in, named when memory runs out.
const char* g_step = "start";

int OutOfMemory() {
    std::fflush(stdout);
    std::fprintf(stderr, "out of memory in the %s step\n", g_step);
    return kJobFailed;
}

// What the factory gives for each name it knows. A name it maps to a plug-in this system does not
// build (the video processor) fails to load, and the decoder given the SVC id keeps codec 0: those
// are the answers, not errors of the run, so the trace writers are kept quiet while the names are
// tried.
// False when memory ran out.
bool ListComponents(VXRContext* pContext) {
    std::printf("components:\n");
    const wchar_t* ids[] = {VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC,
                            VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC,
                            VXR_COMPONENT_VIDEO_ENCODER_HW_AVC,
                            VXR_COMPONENT_VIDEO_DECODER_HBK_MPEG2,
                            VXR_COMPONENT_VIDEO_DECODER_HBK_MPEG4,
                            VXR_COMPONENT_VIDEO_DECODER_HBK_WMV3,
                            VXR_COMPONENT_VIDEO_DECODER_HBK_VC1,
                            VXR_COMPONENT_VIDEO_DECODER_HBK_H264_AVC,
                            VXR_COMPONENT_VIDEO_DECODER_HBK_H264_MVC,
                            VXR_COMPONENT_VIDEO_DECODER_HBK_H264_SVC,
                            VXR_COMPONENT_VIDEO_DECODER_HBK_MJPEG,
                            VXR_COMPONENT_VIDEO_DECODER_HW_HBK,
                            VXR_COMPONENT_VIDEO_CONVERTER,
                            VXR_COMPONENT_VIDEO_PROCESSOR,
                            VXR_COMPONENT_VIDEO_STREAM_PARSER};
    const wchar_t* writers[] = {VXR_TRACE_WRITER_DEBUG_OUTPUT, VXR_TRACE_WRITER_CONSOLE};
    int32_t levels[2];
    for (int k = 0; k < 2; ++k) levels[k] = VXRTraceSetWriterLevel(writers[k], VXR_TRACE_ERROR - 1);
    bool enough = true;
    for (const wchar_t* id : ids) {
        VXRInterfacePtr_T<VXRComponent> pComponent;
        const VXR_RESULT result = VXRCreateComponent(pContext, id, &pComponent);
        if (result == VXR_OUT_OF_MEMORY) {
            enough = false;
            break;
        }
        if (result != VXR_OK) {
            std::printf("  %-30ls not provided by any plug-in of this system (%ls)\n", id, VXRGetResultText(result));
            continue;
        }
        VXRVariant codec;
        if (pComponent->GetProperty(L"CodecId", &codec) == VXR_OK && codec.type == VXR_VARIANT_INT64) {
            std::printf("  %-30ls created, CodecId %lld\n", id, static_cast<long long>(codec.int64Value));
        } else {
            std::printf("  %-30ls created\n", id);
        }
        pComponent->Terminate();
    }
    for (int k = 0; k < 2; ++k) VXRTraceSetWriterLevel(writers[k], levels[k]);
    return enough;
}

}  // namespace

int main(int argc, char** argv) try {
    JobOptions options;
    options.input = VXR_EXAMPLE_DEFAULT_CLIP;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-o" && hasValue) {
            options.output = argv[++i];
        } else if (arg == "--framemd5" && hasValue) {
            options.framemd5 = argv[++i];
        } else if (arg == "--encoder-input-md5" && hasValue) {
            options.encoderInputMd5 = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage(argv[0]);
        } else if (positional == 0) {
            options.input = arg;
            ++positional;
        } else if (positional == 1) {
            if (!ParseJobSize(arg.c_str(), &options.width, &options.height)) {
                std::fprintf(stderr, "size %s: not WIDTHxHEIGHT\n", arg.c_str());
                return Usage(argv[0]);
            }
            ++positional;
        } else {
            return Usage(argv[0]);
        }
    }

    // Errors go to the console; nothing below is expected to fail but the plug-ins
    // that are not built yet.
    VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, false);

    g_step = "context";
    VXRInterfacePtr_T<VXRContext> pContext;
    const VXR_RESULT created = VXRCreateContext(&pContext);
    if (created == VXR_OUT_OF_MEMORY) return OutOfMemory();
    if (created != VXR_OK) {
        std::printf("cannot create a context\n");
        return 1;
    }

    g_step = "surface";
    const int32_t width = 64, height = 32;
    VXRInterfacePtr_T<VXRSurface> pSurface;
    VXR_RESULT result = pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, width, height, &pSurface);
    if (result == VXR_OUT_OF_MEMORY) return OutOfMemory();
    std::printf("AllocSurface(HOST, BGRA, %d x %d): %ls\n", width, height, VXRGetResultText(result));
    if (result != VXR_OK) return 1;

    VXRPlane* pPlane = pSurface->GetPlaneAt(0);
    uint8_t* pPixels = static_cast<uint8_t*>(pPlane->GetNative());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* pPixel = pPixels + y * pPlane->GetHPitch() + x * 4;
            pPixel[0] = static_cast<uint8_t>(x * 4);  // blue
            pPixel[1] = static_cast<uint8_t>(y * 8);  // green
            pPixel[2] = 0x80;                         // red
            pPixel[3] = 0xFF;                         // alpha
        }
    }
    const uint8_t* pCorner = pPixels + (height - 1) * pPlane->GetHPitch() + (width - 1) * 4;
    std::printf("surface: %u plane(s), pitch %d bytes, pixel (%d, %d) = B%u G%u R%u A%u\n", pSurface->GetPlanesCount(),
                pPlane->GetHPitch(), width - 1, height - 1, pCorner[0], pCorner[1], pCorner[2], pCorner[3]);

    g_step = "component listing";
    if (!ListComponents(pContext)) return OutOfMemory();

    // The converter turns the BGRA surface into NV12 on the host (BT.709 colours).
    g_step = "converter tour";
    VXRInterfacePtr_T<VXRComponent> pConverter;
    result = VXRCreateComponent(pContext, VXR_COMPONENT_VIDEO_CONVERTER, &pConverter);
    if (result == VXR_OK) {
        for (const auto& property : {std::make_pair(L"MemoryType", L"CPU"), std::make_pair(L"OutputFormat", L"NV12"),
                                     std::make_pair(L"ColorProfile", L"709")}) {
            if (result == VXR_OK) result = pConverter->SetProperty(property.first, property.second);
        }
        if (result == VXR_OK) result = pConverter->Init(VXR_SURFACE_BGRA, width, height);
        if (result == VXR_OK) result = pConverter->SubmitInput(pSurface);
        VXRInterfacePtr_T<VXRData> pOutput;
        if (result == VXR_OK) result = pConverter->QueryOutput(&pOutput);
        VXRInterfacePtr_TAdapted<VXRSurface> pNV12(pOutput);
        if (pNV12 != nullptr) {
            VXRPlane* pY = pNV12->GetPlaneAt(0);
            VXRPlane* pUV = pNV12->GetPlaneAt(1);
            const uint8_t* pLuma = static_cast<const uint8_t*>(pY->GetNative()) + (height - 1) * pY->GetHPitch();
            const uint8_t* pChroma =
                static_cast<const uint8_t*>(pUV->GetNative()) + (height / 2 - 1) * pUV->GetHPitch();
            std::printf("converted to NV12: pixel (%d, %d) = Y%u U%u V%u\n", width - 1, height - 1, pLuma[width - 1],
                        pChroma[width - 2], pChroma[width - 1]);
        }
        pConverter->Terminate();
    }
    if (result == VXR_OUT_OF_MEMORY) return OutOfMemory();
    std::printf("converter: %ls\n", VXRGetResultText(result));

    pSurface.Reset();
    pContext->Terminate();
    pContext.Reset();

    g_step = "job";
    return RunJob(options);
} catch (const std::bad_alloc&) {
    return OutOfMemory();
}
