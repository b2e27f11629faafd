// The "File" writer and the log file: path handling, bytes on disk, failures.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "support/tracecapture.h"
#include "support/testfiles.h"
#include "trace/tracetempdir.h"

using vxr::test::ReadFileBytes;
using vxr::test::TempDir;
using vxr::test::TraceCaptureTest;
using vxr::test::Utf16LE;

namespace {

// SetUp enables the standard File writer so traced lines reach the log file, and each test gets
// its own TempDir.
class TraceFileTest : public TraceCaptureTest {
protected:
    void SetUp() override {
        TraceCaptureTest::SetUp();
        // An empty path means the temporary folder could not be created.
        ASSERT_FALSE(m_dir.Path().empty());
        VXRTraceEnableWriter(VXR_TRACE_WRITER_FILE, true);
    }

    // Returns the current log path through the buffer-and-size protocol of VXRTraceGetPath, with a
    // 4096-unit capacity.
    std::wstring CurrentPath() {
        wchar_t buffer[4096];
        int32_t size = 4096;
        EXPECT_EQ(VXR_OK, VXRTraceGetPath(buffer, &size));
        return buffer;
    }

    TempDir m_dir;
};

// FF FE is the UTF-16 little-endian byte-order mark.
bool StartsWithBom(const std::vector<unsigned char>& bytes) {
    return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
}

// Finds a byte sequence anywhere in the file contents.
bool Contains(const std::vector<unsigned char>& haystack, const std::vector<unsigned char>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// VXRTraceSetPath creates the missing folders and starts the file with the byte-order mark. Each
// line is then written as exactly the UTF-16LE form of the text the writers receive.
TEST_F(TraceFileTest, LogFileIsUtf16LEWithBomAndCrlfInCreatedFolders) {
    const std::wstring path = m_dir.WPath("logs/a/trace.log");
    ASSERT_EQ(VXR_OK, VXRTraceSetPath(path.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.Path() + "/logs/a"));
    EXPECT_EQ(path, CurrentPath());

    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"caf\u00e9 \U0001F600");
    const auto lines = m_capture.Lines();
    ASSERT_EQ(1u, lines.size());

    const auto bytes = ReadFileBytes(m_dir.Path() + "/logs/a/trace.log");
    std::vector<unsigned char> expected = {0xFF, 0xFE};
    const auto line = Utf16LE(lines[0].line);
    expected.insert(expected.end(), line.begin(), line.end());
    // The file equals the mark plus the one line, so nothing else is written.
    EXPECT_EQ(expected, bytes);
    // é as one unit, the emoji as a surrogate pair, the line end as 0D 00 0A 00
    EXPECT_TRUE(Contains(bytes, {0xE9, 0x00, 0x20, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x0D, 0x00, 0x0A, 0x00}));
}

// Backslashes also split folder names, so logs and b are created as folders even on POSIX. The
// stored path is kept as given.
TEST_F(TraceFileTest, BackslashesSeparateTheFoldersThatAreCreated) {
    const std::wstring path = m_dir.WPath() + L"\\logs\\b\\trace.log";
    ASSERT_EQ(VXR_OK, VXRTraceSetPath(path.c_str()));
    EXPECT_EQ(path, CurrentPath());  // kept as given
    EXPECT_EQ((std::vector<unsigned char>{0xFF, 0xFE}), ReadFileBytes(m_dir.Path() + "/logs/b/trace.log"));
}

// Each successful VXRTraceSetPath truncates the file back to just the byte-order mark, including a
// repeat of the same path.
TEST_F(TraceFileTest, EverySuccessfulSetPathStartsTheFileAfresh) {
    const std::wstring path = m_dir.WPath("trace.log");
    const std::string narrow = m_dir.Path() + "/trace.log";
    ASSERT_EQ(VXR_OK, VXRTraceSetPath(path.c_str()));
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"first");
    EXPECT_GT(ReadFileBytes(narrow).size(), 2u);

    ASSERT_EQ(VXR_OK, VXRTraceSetPath(path.c_str()));
    EXPECT_EQ((std::vector<unsigned char>{0xFF, 0xFE}), ReadFileBytes(narrow));

    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"second");
    // A null path reopens the current path, which truncates it as well.
    ASSERT_EQ(VXR_OK, VXRTraceSetPath(nullptr));  // reopens the current path
    EXPECT_EQ((std::vector<unsigned char>{0xFF, 0xFE}), ReadFileBytes(narrow));
    EXPECT_EQ(path, CurrentPath());
}

// The size argument is both input and output: capacity in, required length out, counting the
// terminator. For example, a 20-unit path reports 21.
TEST_F(TraceFileTest, GetPathCopiesOnlyWhenTheBufferSuffices) {
    const std::wstring path = m_dir.WPath("p.log");
    ASSERT_EQ(VXR_OK, VXRTraceSetPath(path.c_str()));
    const int32_t needed = static_cast<int32_t>(path.size() + 1);

    int32_t size = 0;
    EXPECT_EQ(VXR_OK, VXRTraceGetPath(nullptr, &size));
    EXPECT_EQ(needed, size);

    std::vector<wchar_t> small(needed - 1, L'#');
    size = needed - 1;
    // A buffer one unit short still returns VXR_OK, sets size to the required length and leaves
    // the buffer untouched. Callers must therefore compare size with their capacity rather than
    // rely on the return code.
    EXPECT_EQ(VXR_OK, VXRTraceGetPath(small.data(), &size));
    EXPECT_EQ(needed, size);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](wchar_t c) { return c == L'#'; }));

    std::vector<wchar_t> exact(needed, L'#');
    size = needed;
    EXPECT_EQ(VXR_OK, VXRTraceGetPath(exact.data(), &size));
    EXPECT_EQ(path, std::wstring(exact.data()));
}

// A negative size is rejected with VXR_INVALID_ARG and left unchanged. A null buffer with a
// nonzero size, or a null size pointer, gives VXR_INVALID_POINTER; the last captured line is the
// assertion for the null size.
TEST_F(TraceFileTest, GetPathRejectsBadArguments) {
    wchar_t buffer[8];
    int32_t size = -1;  // would be a huge capacity read as unsigned
    EXPECT_EQ(VXR_INVALID_ARG, VXRTraceGetPath(buffer, &size));
    EXPECT_EQ(-1, size);
    size = 8;
    EXPECT_EQ(VXR_INVALID_POINTER, VXRTraceGetPath(nullptr, &size));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRTraceGetPath(buffer, nullptr));
    const auto lines = m_capture.Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(L"TraceImpl", lines[2].scope);
    EXPECT_NE(std::wstring::npos, lines[2].line.find(L"Assertion failed:invalid pointer : size\r\n"));
}

// When the new file cannot be opened, the call returns VXR_FAIL and traces an assertion line. The
// new path is still recorded, and the previous file is closed.
TEST_F(TraceFileTest, AFileThatCannotBeOpenedFailsAndLeavesTheWriterClosed) {
    const std::string good = m_dir.Path() + "/good.log";
    ASSERT_EQ(VXR_OK, VXRTraceSetPath(m_dir.WPath("good.log").c_str()));
    {
        // A regular file named blocker makes the folder blocker/sub impossible to create.
        std::ofstream blocker(m_dir.Path() + "/blocker");
        blocker << "a file, not a folder";
    }
    const std::wstring bad = m_dir.WPath("blocker/sub/x.log");
    // Cleared so that only lines caused by the failing call are counted.
    m_capture.Clear();
    EXPECT_EQ(VXR_FAIL, VXRTraceSetPath(bad.c_str()));
    const auto lines = m_capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"TraceImpl", lines[0].scope);
    const std::wstring& line = lines[0].line;
    const std::wstring tail = L"):Assertion failed:result\r\n";
    ASSERT_GT(line.size(), tail.size());
    EXPECT_EQ(tail, line.substr(line.size() - tail.size()));
    EXPECT_EQ(bad, CurrentPath());  // the new path is kept

    // the old file was closed and gets nothing more
    const auto before = ReadFileBytes(good);
    // The old file's bytes are unchanged after a later error line.
    VXRTraceW(nullptr, 1, VXR_TRACE_ERROR, L"S", 0, L"after");
    EXPECT_EQ(before, ReadFileBytes(good));
}

// Three threads trace continuously while the path cycles 60 times through three files, 20 opens
// each. No file may end up holding a partial line.
TEST_F(TraceFileTest, ChangingThePathWhileOtherThreadsWriteIsSafe) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&stop] {
            while (!stop.load()) VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 1, L"line %d", 12345);
        });
    }
    for (int i = 0; i < 60; ++i) {
        const std::wstring path = m_dir.WPath("swap" + std::to_string(i % 3) + ".log");
        EXPECT_EQ(VXR_OK, VXRTraceSetPath(path.c_str()));
    }
    stop = true;
    for (auto& t : writers) t.join();
    // Makes sure all traced lines are written before the files are read.
    VXRTraceFlush();

    // every file holds a byte-order mark followed by whole lines only
    for (int i = 0; i < 3; ++i) {
        const auto bytes = ReadFileBytes(m_dir.Path() + "/swap" + std::to_string(i) + ".log");
        ASSERT_TRUE(StartsWithBom(bytes));
        // An even length means only whole UTF-16 units were written.
        ASSERT_EQ(0u, bytes.size() % 2);
        if (bytes.size() > 2) {
            // The last unit is the line feed (0A 00), so the file ends on a complete line.
            EXPECT_EQ(0x0A, bytes[bytes.size() - 2]);
        }
    }
}

// A failing path change must not leave the configuration blocked. This test passes by finishing
// while another thread keeps changing levels and flags.
TEST_F(TraceFileTest, AFailedPathChangeDoesNotBlockConfigurationChanges) {
    std::atomic<bool> stop{false};
    std::thread configurer([&stop] {
        while (!stop.load()) {
            VXRTraceSetGlobalLevel(VXR_TRACE_DEBUG);
            VXRTraceEnableWriter(L"Phantom", false);
        }
    });
    const std::wstring bad = m_dir.WPath("missing-parent-is-a-file");
    { std::ofstream blocker(m_dir.Path() + "/missing-parent-is-a-file"); }
    const std::wstring path = bad + L"/x.log";
    // Every attempt fails because the parent component is a regular file.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(VXR_FAIL, VXRTraceSetPath(path.c_str()));
    }
    stop = true;
    configurer.join();
}

// The cases below change process-wide state that cannot be undone (the standard File
// writer cannot be registered again, the first path is set once), so each runs in a
// fresh child process.
class TraceFileDeathTest : public ::testing::Test {};

// Before any VXRTraceSetPath call, the reported path is the default vxr-core.log, but no file by
// that name is created.
TEST_F(TraceFileDeathTest, NothingIsWrittenBeforeTheFirstSetPath) {
    // Runs in a child so the first-path state starts untouched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string folder = dir.Path();
    EXPECT_EXIT(
        {
            if (chdir(folder.c_str()) != 0) std::_Exit(2);
            VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, false);
            VXRTraceEnableWriter(VXR_TRACE_WRITER_DEBUG_OUTPUT, false);
            VXRTraceW(nullptr, 1, VXR_TRACE_ERROR, L"S", 0, L"not in a file");
            VXRTraceFlush();
            wchar_t buffer[64];
            int32_t size = 64;
            VXRTraceGetPath(buffer, &size);
            const bool defaultPath = std::wstring(buffer) == L"vxr-core.log";
            const bool absent = !std::filesystem::exists("vxr-core.log");
            std::error_code ignored;
            if (chdir("/") == 0) std::filesystem::remove_all(folder, ignored);
            std::exit(defaultPath && absent ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Keeps only the most recent line it receives; Flush does nothing.
class CountingWriter : public VXRTraceWriter {
public:
    void Write(const wchar_t*, const wchar_t* line) override { last = line; }
    void Flush() override {}
    std::wstring last;
};

// With the standard File writer unregistered, VXRTraceSetPath and VXRTraceGetPath return
// VXR_NOT_INITIALIZED and leave size unchanged. Another object registered as File is not accepted
// in its place. Each failed check sets its own bit in the child's exit code.
TEST_F(TraceFileDeathTest, WithoutTheStandardFileWriterPathsAreNotInitialized) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, false);
            VXRTraceEnableWriter(VXR_TRACE_WRITER_DEBUG_OUTPUT, false);
            CountingWriter other;
            VXRTraceRegisterWriter(L"Other", &other);
            VXRTraceUnregisterWriter(VXR_TRACE_WRITER_FILE);
            int code = 0;
            if (VXRTraceSetPath(L"x.log") != VXR_NOT_INITIALIZED) code |= 1;
            if (other.last.find(L"Assertion failed:Cannot find standard FILE trace writer\r\n") == std::wstring::npos)
                code |= 2;
            wchar_t buffer[77];
            int32_t size = 77;
            if (VXRTraceGetPath(buffer, &size) != VXR_NOT_INITIALIZED || size != 77) code |= 4;
            // another object under "File" is not taken for the standard writer
            CountingWriter impostor;
            VXRTraceRegisterWriter(VXR_TRACE_WRITER_FILE, &impostor);
            if (VXRTraceSetPath(L"x.log") != VXR_NOT_INITIALIZED) code |= 8;
            // lines still reach the other writers
            VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"still here");
            if (other.last.find(L"still here") == std::wstring::npos) code |= 16;
            VXRTraceUnregisterWriter(L"Other");
            VXRTraceUnregisterWriter(VXR_TRACE_WRITER_FILE);
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
