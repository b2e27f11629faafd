#include "support/testfiles.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vxr::test {

std::string SourceDir() {
    const char* fromEnvironment = std::getenv("VXR_TEST_SOURCE_DIR");
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : VXR_TEST_SOURCE_DIR_DEFAULT;
}

std::string TestDataPath(const std::string& relative) { return SourceDir() + "/tests/data/" + relative; }

std::string SharedTestDataPath(const std::string& name) { return SourceDir() + "/../shared/testdata/" + name; }

bool FileExists(const std::string& path) { return std::ifstream(path, std::ios::binary).good(); }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::vector<uint8_t>> ReadPictures(const std::string& path, size_t pictureBytes) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t offset = 0; pictureBytes > 0 && offset + pictureBytes <= bytes.size(); offset += pictureBytes) {
        pictures.emplace_back(bytes.begin() + offset, bytes.begin() + offset + pictureBytes);
    }
    return pictures;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vxr::test
