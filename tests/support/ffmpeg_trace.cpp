/*
 * Writes the stream to a temporary file, runs ffmpeg over it with the trace_headers bitstream
 * filter through a pipe, and parses each traced "name = value" line into a pair, in the order
 * ffmpeg prints them. The temporary file is removed once the pipe is closed. TraceValue then
 * answers the first pair of a given name.
 */
#include "support/ffmpeg_trace.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/testfiles.h"

namespace vxr::test {

std::vector<std::pair<std::string, int64_t>> TraceHeaders(const std::vector<uint8_t>& stream, const std::string& name,
                                                          const std::string& format) {
    const std::string path = WriteTempFile(stream, name);
    if (path.empty()) return {};
    // 2>&1 folds ffmpeg's log into the pipe, and -c copy with -f null leaves that log as the only
    // output.
    const std::string command = "ffmpeg -hide_banner -nostdin -nostats -f " + format + " -i '" + path +
                                "' -c copy -bsf:v trace_headers -f null - 2>&1";
    std::vector<std::pair<std::string, int64_t>> elements;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[1024];
        while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            // "[trace_headers @ 0x...] <position> <name> <bits> = <value>"
            const std::string line(buffer);
            // rfind at position 0 tests the prefix, so only lines that start with the filter's tag
            // are parsed.
            if (line.rfind("[trace_headers", 0) != 0) continue;
            std::istringstream in(line.substr(line.find(']') + 1));
            std::string position, element, bits, equals;
            int64_t value;
            // A line is kept only when its fourth token is "=" and its fifth parses as an integer;
            // "... 0 nal_unit_type 5 = 7" gives (nal_unit_type, 7).
            if (in >> position >> element >> bits >> equals >> value && equals == "=") {
                elements.emplace_back(element, value);
            }
        }
        pclose(pipe);
    }
    std::remove(path.c_str());
    return elements;
}

int64_t TraceValue(const std::vector<std::pair<std::string, int64_t>>& trace, const std::string& element,
                   int64_t missing) {
    for (const auto& entry : trace) {
        if (entry.first == element) return entry.second;
    }
    return missing;
}

}  // namespace vxr::test
