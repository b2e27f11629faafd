// Captures the trace lines written while a test runs (through a registered trace writer),
// so that tests can tell whether a failure was reported, and under which scope.
#pragma once

#include <string>
#include <vector>

#include "vxr/trace.h"

namespace vxrtest {

class TraceCapture : public VXRTraceWriter {
public:
    struct Line {
        std::wstring scope;
        std::wstring text;
    };

    TraceCapture() {
        VXRAssertsEnable(false);
        VXRTraceRegisterWriter(L"vxrtest.TraceCapture", this);
    }
    ~TraceCapture() override { VXRTraceUnregisterWriter(L"vxrtest.TraceCapture"); }

    void Write(const wchar_t* scope, const wchar_t* line) override {
        m_lines.push_back(Line{scope ? scope : L"", line ? line : L""});
    }
    void Flush() override {}

    // Lines at level Error under the scope.
    size_t Errors(const wchar_t* scope) const {
        size_t n = 0;
        for (const Line& l : m_lines) {
            if (l.scope == scope && l.text.find(L"Error") != std::wstring::npos) n++;
        }
        return n;
    }
    // Lines whose text contains the fragment.
    size_t Count(const wchar_t* fragment) const {
        size_t n = 0;
        for (const Line& l : m_lines) {
            if (l.text.find(fragment) != std::wstring::npos) n++;
        }
        return n;
    }
    void Clear() { m_lines.clear(); }
    const std::vector<Line>& Lines() const { return m_lines; }

private:
    std::vector<Line> m_lines;
};

}  // namespace vxrtest
