// Test helpers: a trace writer that records what it is given, and a fixture that
// routes the trace to it alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "vxr/os.h"
#include "vxr/trace.h"

namespace vxrtest {

struct CapturedLine {
    std::wstring scope;
    std::wstring line;
    uint32_t writerThread;  // the thread the writer was called on
};

class CaptureWriter : public VXRTraceWriter {
public:
    void Write(const wchar_t* scope, const wchar_t* line) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(CapturedLine{scope != nullptr ? scope : L"<null>", line, get_current_thread_id()});
    }
    void Flush() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_flushes;
    }

    std::vector<CapturedLine> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }
    int Flushes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_flushes;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_flushes = 0;
    }

private:
    std::mutex m_mutex;
    std::vector<CapturedLine> m_lines;
    int m_flushes = 0;
};

// "Error", "Warning"... with their padding, as the line carries them.
inline std::wstring LevelName(int32_t level) {
    switch (level) {
        case 0:
            return L"  Error";
        case 1:
            return L"Warning";
        case 2:
            return L"   Info";
        case 3:
            return L"  Debug";
        case 4:
            return L"  Trace";
        default:
            return L"       ";
    }
}

// The calling thread's identifier as the line prints it ("%8X").
inline std::wstring ThreadField(uint32_t threadId) {
    wchar_t text[16];
    swprintf(text, 16, L"%8X", threadId);
    return text;
}

// The part of a line after "<time> <thread> ": indentation, scope, level, source, message.
inline std::wstring AfterThread(const std::wstring& line) { return line.size() > 33 ? line.substr(33) : L""; }

// The message of a line: the text after "<level>: " and, on Error lines, after the
// source part "path(line):" of this test file; without "\r\n".
inline std::wstring MessageOf(const std::wstring& line, const wchar_t* sourcePath = nullptr) {
    size_t pos = line.find(L"] ");
    if (pos == std::wstring::npos) return L"";
    pos += 2 + 7 + 2;
    if (sourcePath != nullptr && line.compare(pos, wcslen(sourcePath), sourcePath) == 0) {
        pos = line.find(L"):", pos + wcslen(sourcePath));
        if (pos == std::wstring::npos) return L"";
        pos += 2;
    }
    std::wstring message = line.substr(pos);
    if (message.size() >= 2 && message.compare(message.size() - 2, 2, L"\r\n") == 0) {
        message.resize(message.size() - 2);
    }
    return message;
}

// Routes the trace to one capture writer, "Capture", with the default global level;
// the standard writers are disabled meanwhile so the test output stays quiet.
class TraceCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousGlobal = VXRTraceSetGlobalLevel(VXR_TRACE_DEBUG);
        m_consoleWas = VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, false);
        m_debugWas = VXRTraceEnableWriter(VXR_TRACE_WRITER_DEBUG_OUTPUT, false);
        m_fileWas = VXRTraceEnableWriter(VXR_TRACE_WRITER_FILE, false);
        VXRTraceRegisterWriter(L"Capture", &m_capture);
    }
    void TearDown() override {
        VXRTraceFlush();
        VXRTraceUnregisterWriter(L"Capture");
        VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, m_consoleWas);
        VXRTraceEnableWriter(VXR_TRACE_WRITER_DEBUG_OUTPUT, m_debugWas);
        VXRTraceEnableWriter(VXR_TRACE_WRITER_FILE, m_fileWas);
        VXRTraceSetGlobalLevel(m_previousGlobal);
    }

    CaptureWriter m_capture;
    int32_t m_previousGlobal = 3;
    bool m_consoleWas = true;
    bool m_debugWas = true;
    bool m_fileWas = true;
};

}  // namespace vxrtest
