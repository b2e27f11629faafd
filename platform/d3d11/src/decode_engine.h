// The stand-in's decode engine: turns one frame's submitted compressed buffers back into an
// elementary-stream packet and decodes it into the output's NV12 memory.
#pragma once

#include <dxva_standin.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace d3d11_standin {

// Where the decoded picture goes: width x height of NV12 memory, chromaHeight rows of chroma
// (a field of odd height has one chroma row more than the frame has room for in its rows).
struct Nv12Target {
    uint8_t* luma;
    uint8_t* chroma;
    size_t pitch;
    UINT width;
    UINT height;
    UINT chromaHeight;
};

class DecodeEngine {
public:
    virtual ~DecodeEngine() = default;
    // Decodes one frame's buffers (in submission order) into the target; answers "" when the
    // target holds the picture, or why it does not.
    virtual std::string DecodeFrame(const std::vector<DxvaStandinBuffer>& buffers, const Nv12Target& target) = 0;
};

// An engine for the profile, or null when the stand-in stamps the profile's outputs.
std::unique_ptr<DecodeEngine> MakeDecodeEngine(const GUID& profile, UINT width, UINT height);

// Test controls: decoding on (the default) or stamping for every profile; a frame the engine
// could not decode answered with a failure (the default) or with success, its status only
// logged; one byte of a submitted buffer type changed (xor) before decoding, xorValue 0 for none.
void SetDecoding(bool enabled);
bool DecodingEnabled();
void SetDecodeFailuresReported(bool reported);
bool DecodeFailuresReported();
void SetBufferMutation(UINT type, UINT offset, uint8_t xorValue);
void ResetDecodeControls();
// Applies the buffer mutation to a frame's buffers.
void MutateBuffers(std::vector<DxvaStandinBuffer>& buffers);

}  // namespace d3d11_standin
