// Helpers of the program, cache and kernel tests: a temporary folder, a trace writer
// that keeps every line, file helpers and cache records made by hand.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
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

// Runs run with the Nth allocation of the project's own code failing, none when n is 0
// (allocationhook.cpp); answers whether that allocation was reached and, in *pCount, how many
// allocations the project's code made.
bool RunWithNthAllocationFailing(int64_t n, const std::function<void()>& run, int64_t* pCount = nullptr);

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

// ---- program-cache records, laid out by hand ------------------------------------------

// A record as the cache lays it out.
inline Bytes Record(uint8_t tag, const Bytes& payload, uint32_t length) {
    Bytes record = {tag};
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(length >> (8 * i)));
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}
inline Bytes Record(uint8_t tag, const Bytes& payload) {
    return Record(tag, payload, static_cast<uint32_t>(payload.size()));
}
inline Bytes Key(uint64_t key) {
    Bytes bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(key >> (8 * i)));
    return Record('3', bytes);
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
// The check record of a block: 'c', 8, the 64-bit FNV-1a hash of the block.
inline Bytes Check(const Bytes& block) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : block) hash = (hash ^ byte) * 0x100000001b3ull;
    Bytes bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(hash >> (8 * i)));
    return Record('c', bytes);
}
// A whole entry as Write lays it out.
inline Bytes Entry(uint64_t key, const Bytes& block) { return Cat({Key(key), Record('f', block), Check(block)}); }

// Warnings that name the cache file and pass an entry over.
inline size_t PassedOver(const TraceRecorder& trace, const std::string& path) {
    return trace.Count(L"Warning: Program cache " + std::wstring(path.begin(), path.end()) + L": ");
}

// The program-binary cache folder of this test process (under its temporary application data folder).
std::string ProgramCacheFolder();

}  // namespace vxr::test
