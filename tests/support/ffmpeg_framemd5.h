// Decoded-picture hashes from ffmpeg: the independent check of streams a test made.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace vxr::test {

// ffmpeg is on the PATH.
bool HaveFfmpeg();

// The hash column of framemd5 output, one entry per picture.
std::vector<std::string> FrameMd5Hashes(std::istream& in);
// The hashes of a framemd5 file; empty when it cannot be read.
std::vector<std::string> ReadFrameMd5(const std::string& path);

// Decodes an elementary stream of `format` (an ffmpeg demuxer name) with
// `ffmpeg -autoscale 0 -f framemd5`, every picture as yuv420p at its own size, and answers the
// hashes. `name` makes the temporary file's name unique among tests; `inputOptions` go before
// the input (raw pictures need their pixel format and size).
// Runs scripts/teststreams/<script> with a new temporary file as its only argument and answers
// the stream it wrote there; empty when the script fails (no ffmpeg, no encoder).
std::vector<uint8_t> MakeTestStream(const std::string& script, const std::string& name);

std::vector<std::string> DecodeFrameMd5(const std::vector<uint8_t>& stream, const std::string& name,
                                        const std::string& format = "h264", const std::string& inputOptions = "");

// Encodes `frames` pictures of an ffmpeg lavfi source (e.g. "testsrc=size=64x48:rate=25") with
// the output options (e.g. "-c:v libx264 -bf 0") into an elementary stream of `format`, bit
// exact; empty when ffmpeg cannot. `name` makes the temporary file's name unique among tests.
std::vector<uint8_t> EncodeWithFfmpeg(const std::string& source, int frames, const std::string& outputOptions,
                                      const std::string& name, const std::string& format = "h264");

}  // namespace vxr::test
