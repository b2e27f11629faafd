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
#include "vxr/trace.h"

namespace kvbprogtest {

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

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }

// Keeps every trace line written while it is registered (Error lines carry the message).
class TraceLines : public VXRTraceWriter {
public:
    TraceLines() { VXRTraceRegisterWriter(L"KvbProgCapture", this); }
    ~TraceLines() override { VXRTraceUnregisterWriter(L"KvbProgCapture"); }
    void Write(const wchar_t* scope, const wchar_t* line) override {
        m_lines.push_back(std::wstring(scope != nullptr ? scope : L"") + L"|" + (line != nullptr ? line : L""));
    }
    void Flush() override {}
    // Lines containing all of the texts.
    size_t Count(const std::wstring& text, const std::wstring& also = L"") const {
        size_t count = 0;
        for (const std::wstring& line : m_lines)
            if (line.find(text) != std::wstring::npos && (also.empty() || line.find(also) != std::wstring::npos)) ++count;
        return count;
    }
    std::vector<std::wstring> m_lines;
};

// The program-binary cache folder of this test process (under its temporary application data folder).
std::string ProgramCacheFolder();

}  // namespace kvbprogtest
