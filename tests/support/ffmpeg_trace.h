// Syntax elements of a stream as ffmpeg's trace_headers bitstream filter reads them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vxr::test {

// Every "name = value" element of the stream's packets, in stream order (the demuxer's
// extradata included when it gathered one). `name` makes the temporary file's name unique.
std::vector<std::pair<std::string, int64_t>> TraceHeaders(const std::vector<uint8_t>& stream, const std::string& name,
                                                          const std::string& format = "h264");

// The first value of `element` in a trace, or `missing`.
int64_t TraceValue(const std::vector<std::pair<std::string, int64_t>>& trace, const std::string& element,
                   int64_t missing = -1);

}  // namespace vxr::test
