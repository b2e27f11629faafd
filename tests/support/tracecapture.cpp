/*
 * Keeps trace lines in memory for tests and switches global trace state around them. TraceRecorder
 * appends each line that passes Keeps under a mutex, and every query scans the kept lines.
 * TraceCapture registers a recorder under a fresh name for its lifetime; its destructor
 * unregisters it and restores the asserts and, when a level was given, the global level.
 * QuietTraceCapture also silences the console writer, and TraceCaptureTest does the same for a
 * whole fixture in SetUp and TearDown. The free functions cut a written line into its fields at
 * fixed offsets.
 */
#include "support/tracecapture.h"

#include <atomic>
#include <cstdio>
#include <cwchar>

#include "vxr/os.h"

namespace vxr::test {

void TraceRecorder::Write(const wchar_t* scope, const wchar_t* line) {
    // A null scope or line is stored as an empty string. The filter runs before the lock is taken.
    const std::wstring from = scope != nullptr ? scope : L"";
    if (!Keeps(from)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(TraceLine{from, line != nullptr ? line : L"", get_current_thread_id()});
}

void TraceRecorder::Flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_flushes;
}

std::vector<TraceLine> TraceRecorder::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

size_t TraceRecorder::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
}

// The empty scope becomes null in the two-argument Count, so this counts matches in every scope.
size_t TraceRecorder::Count(const std::wstring& text) const { return Count(std::wstring(), text); }

size_t TraceRecorder::Count(const std::wstring& scope, const std::wstring& text) const {
    return With(scope.empty() ? nullptr : scope.c_str(), text).size();
}

size_t TraceRecorder::Errors(const std::wstring& scope) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const TraceLine& entry : m_lines) {
        // Any line of the scope that contains "Error" anywhere is counted.
        if (entry.scope == scope && entry.line.find(L"Error") != std::wstring::npos) ++count;
    }
    return count;
}

std::vector<std::wstring> TraceRecorder::With(const wchar_t* scope, const std::wstring& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> found;
    for (const TraceLine& entry : m_lines) {
        // An empty text matches every line, because find of an empty string answers 0.
        if ((scope == nullptr || entry.scope == scope) && entry.line.find(text) != std::wstring::npos) {
            found.push_back(entry.line);
        }
    }
    return found;
}

std::vector<std::wstring> TraceRecorder::Messages(const std::wstring& scope) const {
    std::vector<std::wstring> messages;
    // An empty text takes every line of the scope. Here an empty scope is a real string, not null,
    // so it matches only lines whose scope is empty.
    for (const std::wstring& line : With(scope.c_str(), L"")) {
        const size_t head = line.find(L"]");
        // The search for ": " starts at the first "]", which skips colons in the header; when
        // there is no ": ", the whole line is the message.
        size_t start = line.find(L": ", head == std::wstring::npos ? 0 : head);
        start = start == std::wstring::npos ? 0 : start + 2;
        // Trailing CR and LF are trimmed; a line made only of line ends gives an empty message.
        const size_t end = line.find_last_not_of(L"\r\n");
        messages.push_back(line.substr(start, end == std::wstring::npos ? 0 : end + 1 - start));
    }
    return messages;
}

int TraceRecorder::Flushes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flushes;
}

void TraceRecorder::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
    m_flushes = 0;
}

// Each capture registers under a name of its own, so that nested captures all see the lines.
static std::wstring NextCaptureName() {
    // The atomic counter gives captures made on different threads distinct names.
    static std::atomic<unsigned> s_next{0};
    return L"vxr.test.TraceCapture." + std::to_wstring(s_next++);
}

TraceCapture::TraceCapture(const wchar_t* onlyScope, int32_t level)
    : m_name(NextCaptureName()), m_onlyScope(onlyScope != nullptr ? onlyScope : L""), m_level(level) {
    m_assertsWere = VXRAssertsEnabled();
    VXRAssertsEnable(false);
    VXRTraceRegisterWriter(m_name.c_str(), this);
    if (m_level != kLevelAsIs) {
        VXRTraceSetWriterLevel(m_name.c_str(), m_level);
        // m_previousGlobal is set only when a level is given, and the destructor restores the
        // global level under the same test.
        m_previousGlobal = VXRTraceSetGlobalLevel(m_level);
    }
}

TraceCapture::~TraceCapture() {
    // Teardown runs in the reverse order of the constructor.
    if (m_level != kLevelAsIs) VXRTraceSetGlobalLevel(m_previousGlobal);
    VXRTraceUnregisterWriter(m_name.c_str());
    VXRAssertsEnable(m_assertsWere);
}

QuietTraceCapture::QuietTraceCapture(const wchar_t* onlyScope, int32_t level) : TraceCapture(onlyScope, level) {
    // The base constructor has already registered the writer; this destructor restores the console
    // before the base destructor unregisters it.
    m_consoleWas = VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, false);
}

QuietTraceCapture::~QuietTraceCapture() { VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, m_consoleWas); }

void TraceCaptureTest::SetUp() {
    // Each call answers the previous setting, which is kept so TearDown can restore it.
    m_previousGlobal = VXRTraceSetGlobalLevel(VXR_TRACE_DEBUG);
    m_consoleWas = VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, false);
    m_debugWas = VXRTraceEnableWriter(VXR_TRACE_WRITER_DEBUG_OUTPUT, false);
    m_fileWas = VXRTraceEnableWriter(VXR_TRACE_WRITER_FILE, false);
    VXRTraceRegisterWriter(L"Capture", &m_capture);
}

void TraceCaptureTest::TearDown() {
    // The trace is flushed while "Capture" is still registered.
    VXRTraceFlush();
    VXRTraceUnregisterWriter(L"Capture");
    VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, m_consoleWas);
    VXRTraceEnableWriter(VXR_TRACE_WRITER_DEBUG_OUTPUT, m_debugWas);
    VXRTraceEnableWriter(VXR_TRACE_WRITER_FILE, m_fileWas);
    VXRTraceSetGlobalLevel(m_previousGlobal);
}

// Each name is right-aligned to seven characters, the width MessageOf skips.
std::wstring LevelName(int32_t level) {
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

std::wstring ThreadField(uint32_t threadId) {
    wchar_t text[16];
    // The identifier is printed as uppercase hex padded to eight characters: 0x1A4 gives "
    // 1A4".
    swprintf(text, 16, L"%8X", threadId);
    return text;
}

// Lines of 33 characters or fewer have no part after the thread, so they give "".
std::wstring AfterThread(const std::wstring& line) { return line.size() > 33 ? line.substr(33) : L""; }

std::wstring MessageOf(const std::wstring& line, const wchar_t* sourcePath) {
    size_t pos = line.find(L"] ");
    if (pos == std::wstring::npos) return L"";
    // This skips "] ", the seven-character level field and the two characters after it, landing on
    // the source or the message.
    pos += 2 + 7 + 2;
    if (sourcePath != nullptr && line.compare(pos, wcslen(sourcePath), sourcePath) == 0) {
        // When the line carries the source path, the message starts after the "):" that follows
        // it: "src/a.cpp(12): text" gives "text".
        pos = line.find(L"):", pos + wcslen(sourcePath));
        if (pos == std::wstring::npos) return L"";
        pos += 2;
    }
    std::wstring message = line.substr(pos);
    // Only a complete CR LF pair at the end is removed.
    if (message.size() >= 2 && message.compare(message.size() - 2, 2, L"\r\n") == 0) {
        message.resize(message.size() - 2);
    }
    return message;
}

}  // namespace vxr::test
