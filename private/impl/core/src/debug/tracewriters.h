// Trace line layout and the three standard trace writers.
#pragma once

#include <cstdio>
#include <cstdint>

#include "vxr/strings.h"
#include "vxr/sync.h"
#include "vxr/trace.h"

namespace vxr {

// Local calendar time of a trace line.
struct VXRTraceTime {
    uint16_t year;
    uint16_t month;
    uint16_t dayOfWeek;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

// The local time of this moment.
VXRTraceTime VXRTraceGetLocalTime();

// "2014-03-07 09:05:02.041"
vxr_string VXRTraceFormatTime(const VXRTraceTime& time);
// "  Error", "Warning", "   Info", "  Debug", "  Trace"; seven blanks for any other level.
const wchar_t* VXRTraceGetLevelName(int32_t level);
// "path(line):" when the path is neither null nor empty; else the empty text.
vxr_wstring VXRTraceFormatSourcePrefix(const wchar_t* sourcePath, int32_t line);
// The name part of a source path (no directory, no extension); empty for null or empty.
vxr_wstring VXRTraceScopeFromPath(const wchar_t* sourcePath);
// One complete line:
//   "<time> <thread id, %8X> <2 blanks per indentation>[<scope>] <level>: <source><message>\r\n"
// A negative indentation prints no blanks.
vxr_wstring VXRTraceFormatLine(const wchar_t* sourcePath, int32_t line, const VXRTraceTime& time,
                               uint32_t threadId, int32_t level, const wchar_t* scope, int32_t indent,
                               const wchar_t* message);

// Splits a path at its last separator ('\' or '/') and its last dot after it.
class VXRFilePathParser {
public:
    bool Parse(const wchar_t* path);
    const vxr_wstring& GetExtension() const { return m_extension; }
    const vxr_wstring& GetName() const { return m_name; }
    const vxr_wstring& GetDirectory() const { return m_directory; }

private:
    vxr_wstring m_extension;
    vxr_wstring m_name;
    vxr_wstring m_directory;
};

// "DebugOutput": each line to the debugger output (standard error on this system).
class VXRTraceWriterDebugOutput : public VXRTraceWriter {
public:
    static VXRTraceWriterDebugOutput* Get();
    void Write(const wchar_t* scope, const wchar_t* line) override;
    void Flush() override;
};

// "Console": each line to standard output as UTF-8 (wide only when the application
// made standard output wide-oriented itself).
class VXRTraceWriterConsole : public VXRTraceWriter {
public:
    static VXRTraceWriterConsole* Get();
    void Write(const wchar_t* scope, const wchar_t* line) override;
    void Flush() override;
};

// "File": the log file, UTF-16LE with a byte-order mark, written only after a
// successful SetPath. Its own lock guards the path and the open file.
class VXRTraceWriterFile : public VXRTraceWriter {
public:
    static VXRTraceWriterFile* Get();

    VXRTraceWriterFile();
    ~VXRTraceWriterFile() override;

    void Write(const wchar_t* scope, const wchar_t* line) override;
    void Flush() override;

    // Closes the current file, stores the path (null keeps the current one), creates
    // its folders and opens it afresh (truncated) with the byte-order mark. False when
    // it cannot be opened: the path is kept and no file is open.
    bool SetPath(const wchar_t* path);
    // Copies the path with its terminator when capacity suffices; answers its length
    // plus one either way.
    uint32_t GetPath(wchar_t* buffer, uint32_t capacity);
    bool Close();

private:
    VXRTraceWriterFile(const VXRTraceWriterFile&) = delete;
    VXRTraceWriterFile& operator=(const VXRTraceWriterFile&) = delete;

    vxr_wstring m_path;
    FILE* m_file;
    VXRCriticalSection m_lock;
};

}  // namespace vxr
