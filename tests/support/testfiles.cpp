/*
 * Resolves test paths from the source tree and reads and writes the files that tests use.
 * SourceDir prefers the VXR_TEST_SOURCE_DIR variable over the compiled-in default, and both data
 * paths build on it. Temporary files and folders go under TMPDIR or /tmp, with unique names from
 * mkstemps and mkdtemp. Each folder MakeTestStreams answers is meant to be deleted by
 * RemoveTestStreams.
 */
#include "support/testfiles.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace vxr::test {

std::string SourceDir() {
    const char* fromEnvironment = std::getenv("VXR_TEST_SOURCE_DIR");
    // A variable that is set but empty counts as unset.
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
    // A pictureBytes of 0 yields no pictures instead of looping forever; 10 bytes in pictures of 4
    // give two pictures, and the last 2 bytes are dropped.
    for (size_t offset = 0; pictureBytes > 0 && offset + pictureBytes <= bytes.size(); offset += pictureBytes) {
        pictures.emplace_back(bytes.begin() + offset, bytes.begin() + offset + pictureBytes);
    }
    return pictures;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WriteTempFile(const std::vector<uint8_t>& bytes, const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/vxr_XXXXXX_" + name;
    // The suffix length covers the name plus its underscore, so mkstemps rewrites only the six
    // X's. It creates the file itself, and the descriptor is closed so the ofstream can reopen the
    // file by path.
    const int fd = mkstemps(&path[0], static_cast<int>(name.size() + 1));
    if (fd < 0) return "";
    close(fd);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    // A failed write or close leaves the stream failing; the partial file is then removed and ""
    // answered.
    if (file) return path;
    std::remove(path.c_str());
    return "";
}

std::string MakeTestStreams(const std::string& script) {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/vxr_streams_XXXXXX";
    // mkdtemp rewrites the X's of folder in place.
    if (mkdtemp(&folder[0]) == nullptr) return "";
    const std::string command =
        "bash '" + SourceDir() + "/scripts/teststreams/" + script + "' '" + folder + "' >/dev/null 2>&1";
    // The script's output is discarded, and any nonzero exit removes the folder so that a failure
    // leaves nothing behind.
    if (std::system(command.c_str()) == 0) return folder;
    RemoveTestStreams(folder);
    return "";
}

void RemoveTestStreams(const std::string& folder) {
    // "" is what MakeTestStreams answers on failure, so it is ignored instead of being handed to
    // rm.
    if (folder.empty()) return;
    const std::string command = "rm -rf '" + folder + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder.c_str());
}

}  // namespace vxr::test
