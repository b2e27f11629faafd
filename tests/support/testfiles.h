// Where the tests find their files: the source tree (VXR_TEST_SOURCE_DIR, set by CTest, else
// the tree the binary was built from), its committed test data (tests/data) and the optional
// shared samples beside the repository (../shared/testdata; tests skip when one is absent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxr::test {

std::string SourceDir();
// <source>/tests/data/<relative>
std::string TestDataPath(const std::string& relative);
// <source>/../shared/testdata/<name>
std::string SharedTestDataPath(const std::string& name);
bool FileExists(const std::string& path);
// The bytes of a file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// A file of raw pictures of pictureBytes bytes each, one after the other; a partial picture at
// the end is left out.
std::vector<std::vector<uint8_t>> ReadPictures(const std::string& path, size_t pictureBytes);
// The text of a file; empty when it cannot be read.
std::string ReadFileText(const std::string& path);
// Runs scripts/teststreams/<script> into a new folder of its own in the temporary folder and
// answers the folder ("" when the script failed); RemoveTestStreams deletes it.
std::string MakeTestStreams(const std::string& script);
void RemoveTestStreams(const std::string& folder);
// Writes bytes to a new file of its own in the temporary folder ("" when it cannot), its name
// ending in name: cases of several binaries run at once and may pass the same name.
std::string WriteTempFile(const std::vector<uint8_t>& bytes, const std::string& name);

}  // namespace vxr::test
