// Test helpers shared by the core's value and storage tests: a counted interface
// object that reports its destruction, and a trace writer that keeps the lines.
#pragma once

#include <string>
#include <vector>

#include "vxr/interface.h"
#include "vxr/trace.h"

namespace vxr_test {

class CountedObject : public vxr::VXRInterfaceImpl<vxr::VXRInterface> {
public:
    explicit CountedObject(bool* pDestroyed = nullptr) : m_pDestroyed(pDestroyed) {}
    ~CountedObject() override {
        if (m_pDestroyed != nullptr) *m_pDestroyed = true;
    }

private:
    bool* m_pDestroyed;
};

// Keeps every trace line while registered.
class TraceCapture : public VXRTraceWriter {
public:
    TraceCapture() { VXRTraceRegisterWriter(L"TestCapture", this); }
    ~TraceCapture() override { VXRTraceUnregisterWriter(L"TestCapture"); }
    void Write(const wchar_t* /*scope*/, const wchar_t* line) override { m_lines.push_back(line); }
    void Flush() override {}

    bool Contains(const std::wstring& text) const {
        for (const std::wstring& line : m_lines) {
            if (line.find(text) != std::wstring::npos) return true;
        }
        return false;
    }
    size_t Count() const { return m_lines.size(); }
    void Reset() { m_lines.clear(); }

private:
    std::vector<std::wstring> m_lines;
};

}  // namespace vxr_test
