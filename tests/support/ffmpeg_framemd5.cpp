/*
 * Runs ffmpeg and the stream scripts through the shell. Data passes through temporary files from
 * WriteTempFile and is read back with ReadFileBytes. Framemd5 text is parsed into one hash string
 * per frame. Each helper removes its temporary file and returns an empty result when the file
 * cannot be made or the command fails.
 */
#include "support/ffmpeg_framemd5.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <fstream>
#include <sstream>

#include "support/testfiles.h"

namespace vxr::test {

// command -v exits with 0 only when ffmpeg is found on the PATH.
bool HaveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

std::vector<std::string> FrameMd5Hashes(std::istream& in) {
    std::vector<std::string> hashes;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with '#' are skipped.
        if (line.empty() || line[0] == '#') continue;
        // The hash is the last comma-separated field with its leading spaces dropped. With no
        // comma, rfind gives npos, npos + 1 is 0, and the whole line is taken.
        size_t start = line.rfind(',') + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        hashes.push_back(line.substr(start));
    }
    return hashes;
}

std::vector<std::string> ReadFrameMd5(const std::string& path) {
    std::ifstream in(path);
    return FrameMd5Hashes(in);
}

std::vector<uint8_t> MakeTestStream(const std::string& script, const std::string& name) {
    // The file is created empty only to get a path for the script to write to.
    const std::string path = WriteTempFile({}, name);
    if (path.empty()) return {};
    const std::string command = "bash '" + SourceDir() + "/scripts/teststreams/" + script + "' '" + path + "'";
    std::vector<uint8_t> stream;
    // A nonzero exit leaves the stream empty.
    if (std::system(command.c_str()) == 0) stream = ReadFileBytes(path);
    std::remove(path.c_str());
    return stream;
}

std::vector<std::string> DecodeFrameMd5(const std::vector<uint8_t>& stream, const std::string& name,
                                        const std::string& format, const std::string& inputOptions) {
    const std::string path = WriteTempFile(stream, name);
    if (path.empty()) return {};
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -f " + format + " " + inputOptions +
                                " -i '" + path +
                                "' -autoscale 0 -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - 2>&1";
    std::string output;
    // If popen fails, output stays empty and no hashes are returned.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    std::remove(path.c_str());
    std::istringstream in(output);
    return FrameMd5Hashes(in);
}

std::vector<uint8_t> EncodeWithFfmpeg(const std::string& source, int frames, const std::string& outputOptions,
                                      const std::string& name, const std::string& format) {
    const std::string path = WriteTempFile({}, name);
    if (path.empty()) return {};
    // The lavfi source is generated, and the bitexact flags make the encoded bytes repeatable from
    // run to run.
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i '" + source +
                                "' -frames:v " + std::to_string(frames) + " -bitexact -flags +bitexact " +
                                outputOptions + " -f " + format + " '" + path + "' 2>&1";
    std::vector<uint8_t> stream;
    if (std::system(command.c_str()) == 0) stream = ReadFileBytes(path);
    std::remove(path.c_str());
    return stream;
}

}  // namespace vxr::test
