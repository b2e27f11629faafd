// Trace capture for tests: a writer that keeps what it is given, a capture that registers such
// a writer while it lives (one scope only, a raised level and asserts switched off, each restored
// afterwards), and a fixture that routes the trace to one writer alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vxr/trace.h"

namespace vxr::test {

struct TraceLine {
    std::wstring scope;
    std::wstring line;
    uint32_t writerThread;  // the thread the writer was called on
};

// Keeps every line it is given, with its scope; safe to call from any thread. It registers
// nowhere by itself.
class TraceRecorder : public VXRTraceWriter {
public:
    TraceRecorder() = default;
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    void Write(const wchar_t* scope, const wchar_t* line) override;
    void Flush() override;

    std::vector<TraceLine> Lines() const;
    // Every line kept.
    size_t Count() const;
    // Lines (of any scope) that contain a text.
    size_t Count(const std::wstring& text) const;
    // Lines of a scope (any scope when empty) that contain a text.
    size_t Count(const std::wstring& scope, const std::wstring& text) const;
    bool Contains(const std::wstring& text) const { return Count(text) > 0; }
    // Lines at level Error under a scope.
    size_t Errors(const std::wstring& scope) const;
    // The lines of a scope (any scope when null) that contain a text, in order.
    std::vector<std::wstring> With(const wchar_t* scope, const std::wstring& text) const;
    // The messages of a scope: the text after "<level>: " up to the line end.
    std::vector<std::wstring> Messages(const std::wstring& scope) const;
    int Flushes() const;
    void Clear();

protected:
    // Whether a line of this scope is kept.
    virtual bool Keeps(const std::wstring& /*scope*/) const { return true; }

private:
    mutable std::mutex m_mutex;
    std::vector<TraceLine> m_lines;
    int m_flushes = 0;
};

// A recorder registered as a trace writer while it lives. Asserts are switched off meanwhile;
// with a scope, only that scope's lines are kept; with a level, the global level and this
// writer's level are raised to it. Everything is restored when it goes.
class TraceCapture : public TraceRecorder {
public:
    static constexpr int32_t kLevelAsIs = -1;

    explicit TraceCapture(const wchar_t* onlyScope = nullptr, int32_t level = kLevelAsIs);
    ~TraceCapture() override;

protected:
    bool Keeps(const std::wstring& scope) const override { return m_onlyScope.empty() || scope == m_onlyScope; }

private:
    std::wstring m_name;
    std::wstring m_onlyScope;
    int32_t m_level;
    int32_t m_previousGlobal = 0;
    bool m_assertsWere = true;
};

// A capture that also keeps the console writer quiet while it lives (for tests that provoke
// errors on purpose).
class QuietTraceCapture : public TraceCapture {
public:
    explicit QuietTraceCapture(const wchar_t* onlyScope = nullptr, int32_t level = kLevelAsIs);
    ~QuietTraceCapture() override;

private:
    bool m_consoleWas = true;
};

// Routes the trace to one recorder, "Capture", with the global level at Debug; the standard
// writers are disabled meanwhile so the test output stays quiet.
class TraceCaptureTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TraceRecorder m_capture;
    int32_t m_previousGlobal = 3;
    bool m_consoleWas = true;
    bool m_debugWas = true;
    bool m_fileWas = true;
};

// ---- the parts of a written line ------------------------------------------------------------

// "Error", "Warning"... with their padding, as the line carries them.
std::wstring LevelName(int32_t level);
// A thread identifier as the line prints it ("%8X").
std::wstring ThreadField(uint32_t threadId);
// The part of a line after "<time> <thread> ": indentation, scope, level, source, message.
std::wstring AfterThread(const std::wstring& line);
// The message of a line: the text after "<level>: " and, when a source path is given and the
// line carries it, after "path(line):"; without "\r\n".
std::wstring MessageOf(const std::wstring& line, const wchar_t* sourcePath = nullptr);

}  // namespace vxr::test
