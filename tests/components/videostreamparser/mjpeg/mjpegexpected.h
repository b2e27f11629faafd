// The images of a committed MJPEG input as its NAME.expected lists them (one line per image:
// offset=<start> length=<bytes> width= height=, from ffmpeg's trace_headers).
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vxr::test {

struct ExpectedImage {
    int offset, length, width, height;
};

inline std::vector<ExpectedImage> ReadExpectedImages(const std::string& path) {
    std::vector<ExpectedImage> images;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        ExpectedImage e{};
        if (std::sscanf(line.c_str(), "offset=%d length=%d width=%d height=%d", &e.offset, &e.length, &e.width,
                        &e.height) == 4) {
            images.push_back(e);
        }
    }
    return images;
}

}  // namespace vxr::test
