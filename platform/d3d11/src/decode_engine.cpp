// Decode engine of the video stand-in: the frame's buffers become an elementary-stream packet
// (headers rebuilt from the picture parameters, then the coded data) and libavcodec decodes it,
// one thread, no error concealment, one packet per frame. This file chooses the engine and
// holds the test controls.
#include "decode_engine_internal.h"

#include <atomic>
#include <mutex>

namespace d3d11_standin {
namespace {

std::atomic<bool> g_decoding{true};
std::atomic<bool> g_failuresReported{true};
std::mutex g_mutationMutex;
struct Mutation {
    UINT type = 0;
    UINT offset = 0;
    uint8_t xorValue = 0;
} g_mutation;

}  // namespace

std::unique_ptr<DecodeEngine> MakeDecodeEngine(const GUID& profile, UINT, UINT) {
    if (!g_decoding.load()) return nullptr;
    if (profile == DXVA2_ModeH264_E || profile == DXVA_ModeH264_VLD_Stereo_NoFGT || profile == DXVA_ModeH264_MVC_ZTX)
        return MakeH264Engine();
    if (profile == DXVA2_ModeMPEG2_VLD) return MakeMpeg2Engine();
    if (profile == DXVA_ModeMPEG4pt2_VLD_AdvSimple_NoGMC || profile == DXVA_ModeMPEG4pt2_VLD_ZTX)
        return MakeMpeg4Engine(profile == DXVA_ModeMPEG4pt2_VLD_AdvSimple_NoGMC);
    if (profile == DXVA_ModeMJPEG_VLD_ZTX) return MakeMjpegEngine();
    return nullptr;
}

void SetDecoding(bool enabled) { g_decoding.store(enabled); }
bool DecodingEnabled() { return g_decoding.load(); }

void SetDecodeFailuresReported(bool reported) { g_failuresReported.store(reported); }
bool DecodeFailuresReported() { return g_failuresReported.load(); }

void SetBufferMutation(UINT type, UINT offset, uint8_t xorValue) {
    std::lock_guard<std::mutex> lock(g_mutationMutex);
    g_mutation = Mutation{type, offset, xorValue};
}

void ResetDecodeControls() {
    SetDecoding(true);
    SetDecodeFailuresReported(true);
    SetBufferMutation(0, 0, 0);
}

// Applies the test mutation to a frame's buffers.
void MutateBuffers(std::vector<DxvaStandinBuffer>& buffers) {
    std::lock_guard<std::mutex> lock(g_mutationMutex);
    if (g_mutation.xorValue == 0) return;
    for (DxvaStandinBuffer& b : buffers) {
        if (b.BufferType == g_mutation.type && g_mutation.offset < b.Bytes.size())
            b.Bytes[g_mutation.offset] ^= g_mutation.xorValue;
    }
}

}  // namespace d3d11_standin
