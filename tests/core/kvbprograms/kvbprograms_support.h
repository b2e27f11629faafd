// Helpers of the program, cache and kernel tests: a temporary folder, a trace writer
// that keeps every line, and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vxr/directories.h"
#include "vxr/strings.h"
#include "support/testfiles.h"
#include "support/tracecapture.h"
#include "vxr/trace.h"

namespace vxr::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vxr_kvbprog_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made != nullptr) m_path = made;
    }
    ~TempDir() {
        if (!m_path.empty()) vxr::vxr_delete_dir(Wide(m_path), true);
    }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    static vxr::vxr_wstring Wide(const std::string& text) { return vxr::vxr_wstring(text.begin(), text.end()); }

private:
    std::string m_path;
};

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

// Every trace line written while it lives.
using TraceLines = TraceCapture;

// The program-binary cache folder of this test process (under its temporary application data folder).
std::string ProgramCacheFolder();

}  // namespace vxr::test
