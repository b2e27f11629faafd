// A fresh temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vxr::test {

// Creates a unique directory under the system temp path and deletes it with all its contents on
// destruction. Copying is deleted, so no two objects remove the same directory.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six trailing X characters in place, so the pattern is copied into a
        // writable, NUL-terminated buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "vxr-trace-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // If mkdtemp fails, m_path stays empty; Path() then returns an empty string and the
        // destructor removes nothing.
        if (mkdtemp(buffer.data()) != nullptr) {
            m_path = buffer.data();
        }
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload reports failures into 'ignored' instead of throwing out of the
        // destructor.
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::wstring WPath(const std::string& relative = "") const {
        const std::string full = relative.empty() ? m_path : m_path + "/" + relative;
        // Widens char by char, which keeps ASCII paths as they are.
        return std::wstring(full.begin(), full.end());
    }

private:
    std::string m_path;
};

// The bytes of a text as the log file holds it: UTF-16LE code units.
inline std::vector<unsigned char> Utf16LE(const std::wstring& text) {
    std::vector<unsigned char> bytes;
    for (wchar_t c : text) {
        uint32_t value = static_cast<uint32_t>(c);
        auto unit = [&bytes](uint32_t u) {
            bytes.push_back(static_cast<unsigned char>(u & 0xFF));
            bytes.push_back(static_cast<unsigned char>(u >> 8));
        };
        // A code point above U+FFFF becomes a surrogate pair. For example, U+1F600 minus 0x10000
        // is 0xF600, which gives 0xD83D and 0xDE00, each written low byte first.
        if (value >= 0x10000) {
            value -= 0x10000;
            unit(0xD800 | (value >> 10));
            unit(0xDC00 | (value & 0x3FF));
        } else {
            unit(value);
        }
    }
    return bytes;
}

}  // namespace vxr::test
