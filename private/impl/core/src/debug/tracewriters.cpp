// Trace line layout and the three standard trace writers.
#include "debug/tracewriters.h"
#include "debug/exitnotes.h"

#include <sys/time.h>
#include <time.h>
#include <cwchar>

#include "vxr/directories.h"
#include "vxr/os.h"

namespace vxr {

// ---- line layout ----------------------------------------------------------------

VXRTraceTime VXRTraceGetLocalTime() {
    // clock_gettime gives both the whole seconds for the calendar conversion and the nanoseconds
    // that become milliseconds by truncation; e.g. tv_nsec 41999999 gives 41 ms, not 42.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    time_t seconds = now.tv_sec;
    // localtime_r fills this caller-owned struct, so trace calls on different threads do not share
    // the single static result that localtime would use.
    localtime_r(&seconds, &local);
    VXRTraceTime time;
    // struct tm counts years from 1900 and months from 0, hence the offsets: tm_year 114 and
    // tm_mon 2 become 2014 and 3.
    time.year = static_cast<uint16_t>(local.tm_year + 1900);
    time.month = static_cast<uint16_t>(local.tm_mon + 1);
    time.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    time.day = static_cast<uint16_t>(local.tm_mday);
    time.hour = static_cast<uint16_t>(local.tm_hour);
    time.minute = static_cast<uint16_t>(local.tm_min);
    time.second = static_cast<uint16_t>(local.tm_sec);
    time.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
    return time;
}

vxr_string VXRTraceFormatTime(const VXRTraceTime& time) {
    // 64 bytes is well above the 23 characters of the fixed layout, and snprintf truncates rather
    // than overflows if a field ever prints wider than its minimum width.
    char text[64];
    snprintf(text, sizeof(text), "%04i-%02i-%02i %02i:%02i:%02i.%03i", time.year, time.month, time.day,
             time.hour, time.minute, time.second, time.milliseconds);
    return vxr_string(text);
}

// Every name is padded to seven characters so the text after the level starts in the same column
// on each line; an unknown level gets seven blanks for the same reason.
const wchar_t* VXRTraceGetLevelName(int32_t level) {
    switch (level) {
        case VXR_TRACE_ERROR:
            return L"  Error";
        case VXR_TRACE_WARNING:
            return L"Warning";
        case VXR_TRACE_INFO:
            return L"   Info";
        case VXR_TRACE_DEBUG:
            return L"  Debug";
        case VXR_TRACE_TRACE:
            return L"  Trace";
        default:
            return L"       ";
    }
}

vxr_wstring VXRTraceFormatSourcePrefix(const wchar_t* sourcePath, int32_t line) {
    vxr_wstring prefix;
    // Null and empty paths both give an empty prefix, so a line without a source path simply omits
    // the location.
    if (sourcePath == nullptr || sourcePath[0] == L'\0') {
        return prefix;
    }
    wchar_t number[16];
    swprintf(number, sizeof(number) / sizeof(number[0]), L"%d", static_cast<int>(line));
    prefix.append(sourcePath).append(1, L'(').append(number).append(L"):");
    return prefix;
}

// Only the name part survives: "src/debug/trace.cpp" gives "trace"; a path the parser rejects
// gives the empty text.
vxr_wstring VXRTraceScopeFromPath(const wchar_t* sourcePath) {
    VXRFilePathParser parser;
    if (sourcePath == nullptr || !parser.Parse(sourcePath)) {
        return vxr_wstring();
    }
    return parser.GetName();
}

vxr_wstring VXRTraceFormatLine(const wchar_t* sourcePath, int32_t line, const VXRTraceTime& time,
                               uint32_t threadId, int32_t level, const wchar_t* scope, int32_t indent,
                               const wchar_t* message) {
    const vxr_string timeText = VXRTraceFormatTime(time);
    char threadText[16];
    // %8X right-aligns the id in eight hex digits, e.g. 0x1A2B prints as "    1A2B"; the widening
    // loop below is exact because this output, like the time text, is plain ASCII.
    snprintf(threadText, sizeof(threadText), "%8X", static_cast<unsigned int>(threadId));

    vxr_wstring text;
    // The 64 characters cover time, thread id, brackets and level, so most lines allocate once;
    // scope, indentation and source prefix can still make the string grow.
    text.reserve(64 + (message != nullptr ? wcslen(message) : 0));
    text.append(timeText.begin(), timeText.end());
    text.append(1, L' ');
    for (const char* c = threadText; *c != '\0'; ++c) {
        text.append(1, static_cast<wchar_t>(*c));
    }
    text.append(1, L' ');
    // Two blanks per level: indent 3 gives six spaces, while zero or a negative value gives none.
    if (indent > 0) {
        text.append(static_cast<size_t>(indent) * 2, L' ');
    }
    text.append(1, L'[');
    // A null scope still prints "[] " so every line keeps the same column layout.
    if (scope != nullptr) {
        text.append(scope);
    }
    text.append(L"] ");
    text.append(VXRTraceGetLevelName(level));
    text.append(L": ");
    text.append(VXRTraceFormatSourcePrefix(sourcePath, line));
    if (message != nullptr) {
        text.append(message);
    }
    // Each line ends in CR LF on every platform; the writers pass these characters through
    // unchanged.
    text.append(L"\r\n");
    return text;
}

// ---- path parser ------------------------------------------------------------------

bool VXRFilePathParser::Parse(const wchar_t* path) {
    // The parts are cleared first so that a failed parse never leaves the previous path's parts
    // behind.
    m_extension.clear();
    m_name.clear();
    m_directory.clear();
    if (path == nullptr || path[0] == L'\0') {
        return false;
    }
    const vxr_wstring text(path);
    const size_t npos = vxr_wstring::npos;
    const size_t separator = text.find_last_of(L"\\/");
    size_t dot = text.find_last_of(L'.');
    // Example "a.b/c": the dot at 1 lies before the separator at 3, so there is no extension and
    // the name is "c".
    if (dot != npos && separator != npos && dot < separator) {
        dot = npos;  // the dot belongs to the directory
    }
    // A trailing dot ends the name but gives no extension: "file." yields name "file" and an empty
    // extension.
    if (dot != npos && dot + 1 < text.size()) {
        m_extension = text.substr(dot + 1);
    }
    if (separator != npos) {
        // A path ending in a separator leaves the name empty and sets only the directory.
        if (separator + 1 < text.size()) {
            const size_t end = dot != npos ? dot : text.size();
            m_name = text.substr(separator + 1, end - (separator + 1));
        }
        // Example "dir/x.txt": separator 3, dot 5, extension "txt", name substr(4, 1) = "x",
        // directory "dir", which the step below turns into "dir\".
        m_directory = text.substr(0, separator);
    } else {
        m_name = text.substr(0, dot != npos ? dot : text.size());
    }
    // A non-empty directory always ends in a separator; a missing one is added as a backslash even
    // when the path used '/', while a leading-only separator as in "/x" leaves the directory
    // empty.
    if (!m_directory.empty()) {
        const wchar_t last = m_directory[m_directory.size() - 1];
        if (last != L'\\' && last != L'/') {
            m_directory.append(1, L'\\');
        }
    }
    return true;
}

namespace {

// A standard writer with the notice of its destruction at unload.
template <class Writer>
struct WriterHolder {
    // Only the pointer is kept; each Get passes a string literal, which lives for the whole
    // program.
    explicit WriterHolder(const char* name) : name(name) {}
    // The notice runs in the destructor body, so it is issued just before the writer member itself
    // is destroyed.
    ~WriterHolder() { VXRNoteServiceDestroyed(name); }
    Writer writer;
    const char* name;
};

}  // namespace

// ---- DebugOutput --------------------------------------------------------------------

VXRTraceWriterDebugOutput* VXRTraceWriterDebugOutput::Get() {
    // Only the trace service asks for its writers, and it is destroyed before them.
    static WriterHolder<VXRTraceWriterDebugOutput> holder("DebugOutput");
    // The function-local static is built once, on the first call, even when several threads call
    // at once, and it is destroyed at exit in reverse order of construction.
    return &holder.writer;
}

void VXRTraceWriterDebugOutput::Write(const wchar_t* /*scope*/, const wchar_t* line) {
    // The scope is ignored: every line that reaches this writer goes out whole.
    vxr_debug_trace(line);
}

// Nothing is buffered here, so there is nothing to flush.
void VXRTraceWriterDebugOutput::Flush() {}

// ---- Console ------------------------------------------------------------------------

VXRTraceWriterConsole* VXRTraceWriterConsole::Get() {
    // Only the trace service asks for its writers, and it is destroyed before them.
    static WriterHolder<VXRTraceWriterConsole> holder("Console");
    return &holder.writer;
}

void VXRTraceWriterConsole::Write(const wchar_t* /*scope*/, const wchar_t* line) {
    if (line == nullptr) {
        return;
    }
    // Never change the stream's orientation: a stream made wide by the application
    // takes wide text, any other stream takes UTF-8 bytes.
    if (fwide(stdout, 0) > 0) {
        fputws(line, stdout);
        return;
    }
    // The line is converted to UTF-8 and written with fwrite, so no locale-dependent wide
    // conversion is applied.
    const vxr_string bytes = vxr_from_unicode_to_utf8(vxr_wstring(line));
    fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void VXRTraceWriterConsole::Flush() {}

// ---- File -----------------------------------------------------------------------------

namespace {

// Appends one character as UTF-16LE code units (characters above U+FFFF as a
// surrogate pair, values beyond U+10FFFF as U+FFFD).
void AppendUtf16LE(wchar_t c, vxr_string& out) {
    // The value is widened to 32 bits for the range tests; a negative wchar_t becomes a huge
    // unsigned value and is replaced by U+FFFD like any value beyond U+10FFFF.
    uint32_t value = static_cast<uint32_t>(c);
    auto unit = [&out](uint32_t u) {
        // The low byte goes first, which is the little-endian order the log file declares with its
        // byte-order mark.
        out.append(1, static_cast<char>(u & 0xFF));
        out.append(1, static_cast<char>((u >> 8) & 0xFF));
    };
    if (value > 0x10FFFF) {
        value = 0xFFFD;
    }
    // Example U+1F600: subtracting 0x10000 gives 0xF600, so the high unit is 0xD800|0x3D = 0xD83D
    // and the low unit is 0xDC00|0x200 = 0xDE00.
    if (value >= 0x10000) {
        value -= 0x10000;
        unit(0xD800 | (value >> 10));
        unit(0xDC00 | (value & 0x3FF));
    } else {
        // Values below 0x10000 become one unit unchanged, surrogate values included.
        unit(value);
    }
}

}  // namespace

VXRTraceWriterFile* VXRTraceWriterFile::Get() {
    // Only the trace service asks for its writers, and it is destroyed before them.
    static WriterHolder<VXRTraceWriterFile> holder("File");
    return &holder.writer;
}

// The default path is relative to the current directory, but nothing is opened until SetPath, so
// every Write before then is dropped.
VXRTraceWriterFile::VXRTraceWriterFile() : m_path(L"vxr-core.log"), m_file(nullptr) {}

VXRTraceWriterFile::~VXRTraceWriterFile() {
    // Closing under the lock keeps a concurrent Write or Flush from using the FILE while it is
    // being closed.
    VXRLock lock(&m_lock);
    Close();
}

void VXRTraceWriterFile::Write(const wchar_t* /*scope*/, const wchar_t* line) {
    VXRLock lock(&m_lock);
    // With no open file (SetPath never called, or it failed) the line is dropped without notice.
    if (m_file == nullptr || line == nullptr) {
        return;
    }
    vxr_string bytes;
    const size_t length = wcslen(line);
    // Two bytes per character is exact apart from surrogate pairs, which make the string grow past
    // the reservation.
    bytes.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        AppendUtf16LE(line[i], bytes);
    }
    // The whole line goes out in one fwrite under m_lock, so lines from different threads never
    // interleave within the file; a short write is not reported.
    fwrite(bytes.data(), 1, bytes.size(), m_file);
}

void VXRTraceWriterFile::Flush() {
    VXRLock lock(&m_lock);
    if (m_file != nullptr) {
        fflush(m_file);
    }
}

bool VXRTraceWriterFile::SetPath(const wchar_t* path) {
    VXRLock lock(&m_lock);
    // The path is copied before Close, so a null path reopens the current file, which is still
    // truncated.
    const vxr_wstring newPath = path != nullptr ? vxr_wstring(path) : m_path;
    Close();
    m_path = newPath;
    // Both separators divide folders on this machine.
    const size_t separator = m_path.find_last_of(L"\\/");
    // separator > 0 skips a path whose only separator is the first character, such as "/x.log";
    // the result of vxr_make_dir is not checked, so a missing folder shows up only as a failed
    // open.
    if (separator != vxr_wstring::npos && separator > 0) {
        vxr_make_dir(m_path.substr(0, separator));
    }
    // "wb" truncates: each successful SetPath starts an empty log, even when the path is
    // unchanged.
    m_file = vxr_file_open(m_path.c_str(), L"wb");
    if (m_file == nullptr) {
        return false;
    }
    static const unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
    // The byte-order mark is written first and flushed at once, so the file identifies itself as
    // UTF-16LE even before any line is written.
    fwrite(kByteOrderMark, 1, sizeof(kByteOrderMark), m_file);
    fflush(m_file);
    return true;
}

uint32_t VXRTraceWriterFile::GetPath(wchar_t* buffer, uint32_t capacity) {
    VXRLock lock(&m_lock);
    // The length includes the terminator: the default "vxr-core.log" (12 characters) answers 13.
    const uint32_t needed = static_cast<uint32_t>(m_path.size() + 1);
    if (buffer != nullptr && capacity >= needed) {
        // A buffer that is null or too small receives nothing, and the caller can retry with the
        // size answered.
        wmemcpy(buffer, m_path.c_str(), needed);
    }
    return needed;
}

bool VXRTraceWriterFile::Close() {
    VXRLock lock(&m_lock);
    if (m_file != nullptr) {
        fclose(m_file);
        m_file = nullptr;
    }
    // This answers true every time, including when no file was open.
    return true;
}

}  // namespace vxr
