// File streams: open modes, share modes among the streams of this process, paths and
// URLs, reads at the end, seeks, sizes and the closed state.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "vxr/datastream.h"
#include "support/testfiles.h"

using namespace vxr;
namespace fs = std::filesystem;

namespace {

// Each test works in its own fresh temporary folder, made by mkdtemp and removed with everything
// in it afterwards.
class FileStream : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the string's writable buffer is
        // passed. It answers null when no folder could be made.
        std::string pattern = (fs::temp_directory_path() / "vxr-filestream-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        dir = pattern;
    }
    void TearDown() override {
        std::error_code error;
        // The error_code overload reports a failed removal instead of throwing from TearDown.
        fs::remove_all(dir, error);
    }

    std::wstring Path(const std::string& name) const {
        const std::string path = (dir / name).string();
        // Widens each char to a wchar_t, which keeps ASCII names unchanged.
        return std::wstring(path.begin(), path.end());
    }
    void WriteFile(const std::string& name, const std::string& content) const {
        std::ofstream out(dir / name, std::ios::binary);
        out << content;
    }
    std::string ReadFile(const std::string& name) const { return vxr::test::ReadFileText((dir / name).string()); }

    // Opens through the factory; null when the open fails (the result in *pResult).
    VXRInterfacePtr_T<VXRDataStream> Open(const std::wstring& url, VXR_STREAM_OPEN mode, VXR_FILE_SHARE share,
                                          VXR_RESULT* pResult = nullptr) {
        VXRDataStream* stream = nullptr;
        const VXR_RESULT result = VXROpenDataStream(url.c_str(), mode, share, &stream);
        if (pResult != nullptr) *pResult = result;
        VXRInterfacePtr_T<VXRDataStream> holder;
        // A failed open yields an empty holder, so tests can check success with a bool conversion.
        // On success, the holder adopts the factory's reference.
        holder.Attach(result == VXR_OK ? stream : nullptr);
        return holder;
    }

    fs::path dir;
};

VXR_RESULT WriteText(VXRDataStream* stream, const std::string& text) {
    size_t written = 0;
    const VXR_RESULT result = stream->Write(text.data(), text.size(), &written);
    // When Write fails, its own code is returned, so tests can compare against VXR_FAIL.
    return result == VXR_OK && written == text.size() ? VXR_OK : result;
}

std::string ReadAll(VXRDataStream* stream) {
    std::string text;
    char buffer[4];
    size_t count = 0;
    while (stream->Read(buffer, sizeof(buffer), &count) == VXR_OK) text.append(buffer, count);
    return text;
}

// Read mode fails on a missing file without creating it. An existing file is readable but refuses
// writes.
TEST_F(FileStream, ReadModeNeedsAnExistingFile) {
    VXR_RESULT result = VXR_OK;
    EXPECT_FALSE(Open(Path("missing.bin"), VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ, &result));
    EXPECT_EQ(VXR_FAIL, result);
    EXPECT_FALSE(fs::exists(dir / "missing.bin"));

    WriteFile("data.bin", "abcdef");
    auto stream = Open(Path("data.bin"), VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ);
    ASSERT_TRUE(stream);
    EXPECT_EQ("abcdef", ReadAll(stream));
    EXPECT_EQ(VXR_FAIL, WriteText(stream, "x"));  // opened for reading only
    // An unknown mode opens for reading.
    auto unknown = Open(Path("data.bin"), static_cast<VXR_STREAM_OPEN>(9), VXR_FILE_SHARE_READ);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(VXR_FAIL, WriteText(unknown, "x"));
}

// WRITE truncates, READ_WRITE creates and overwrites in place, and APPEND keeps the content and
// creates missing files.
TEST_F(FileStream, WriteModesCreateAndTruncateAppendKeeps) {
    WriteFile("w.bin", "old content");
    auto writer = Open(Path("w.bin"), VXR_STREAM_OPEN_WRITE, VXR_FILE_SHARE_NONE);
    ASSERT_TRUE(writer);
    ASSERT_EQ(VXR_OK, WriteText(writer, "new"));
    char byte = 0;
    EXPECT_EQ(VXR_FAIL, writer->Read(&byte, 1, nullptr));  // opened for writing only
    // Dropping the holder closes the file, so ReadFile sees the written bytes and the next
    // SHARE_NONE open is not refused.
    writer = nullptr;
    EXPECT_EQ("new", ReadFile("w.bin"));

    auto created = Open(Path("created.bin"), VXR_STREAM_OPEN_READ_WRITE, VXR_FILE_SHARE_NONE);
    ASSERT_TRUE(created);
    ASSERT_EQ(VXR_OK, WriteText(created, "abcdef"));
    int64_t position = -1;
    ASSERT_EQ(VXR_OK, created->Seek(VXR_SEEK_BEGIN, 2, &position));
    EXPECT_EQ(2, position);
    ASSERT_EQ(VXR_OK, WriteText(created, "XY"));
    ASSERT_EQ(VXR_OK, created->Seek(VXR_SEEK_BEGIN, 0, nullptr));
    // "abcdef" with "XY" written at position 2 gives "abXYef".
    EXPECT_EQ("abXYef", ReadAll(created));
    created = nullptr;

    auto appender = Open(Path("created.bin"), VXR_STREAM_OPEN_APPEND, VXR_FILE_SHARE_NONE);
    ASSERT_TRUE(appender);
    ASSERT_EQ(VXR_OK, appender->Seek(VXR_SEEK_BEGIN, 0, nullptr));
    ASSERT_EQ(VXR_OK, WriteText(appender, "++"));  // goes to the end all the same
    ASSERT_EQ(VXR_OK, appender->Seek(VXR_SEEK_BEGIN, 0, nullptr));
    EXPECT_EQ("abXYef++", ReadAll(appender));
    appender = nullptr;

    auto appended = Open(Path("fresh.bin"), VXR_STREAM_OPEN_APPEND, VXR_FILE_SHARE_NONE);
    ASSERT_TRUE(appended);
    EXPECT_TRUE(fs::exists(dir / "fresh.bin"));
}

// A zero-byte read and a read at the end both answer VXR_EOF with count 0. A read shorter than the
// buffer answers VXR_OK.
TEST_F(FileStream, ReadingAtTheEndAnswersEof) {
    WriteFile("short.bin", "abc");
    auto stream = Open(Path("short.bin"), VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ);
    ASSERT_TRUE(stream);
    char buffer[8] = {};
    size_t count = 99;
    EXPECT_EQ(VXR_EOF, stream->Read(buffer, 0, &count));  // 0 bytes: nothing was read
    EXPECT_EQ(0u, count);
    ASSERT_EQ(VXR_OK, stream->Read(buffer, sizeof(buffer), &count));  // a short read is fine
    EXPECT_EQ(3u, count);
    count = 99;
    EXPECT_EQ(VXR_EOF, stream->Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(VXR_INVALID_POINTER, stream->Read(nullptr, 4, &count));
}

// On a 10-byte file, the end minus 3 is 7 and the current position minus 4 is 3. GetSize returns
// the position to 3. A failed seek leaves *position alone, and an unknown origin counts from the
// start.
TEST_F(FileStream, SeekPositionAndSize) {
    WriteFile("ten.bin", "0123456789");
    auto stream = Open(Path("ten.bin"), VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ);
    ASSERT_TRUE(stream);
    int64_t position = -1;
    ASSERT_EQ(VXR_OK, stream->Seek(VXR_SEEK_END, -3, &position));
    EXPECT_EQ(7, position);
    ASSERT_EQ(VXR_OK, stream->Seek(VXR_SEEK_CURRENT, -4, &position));
    EXPECT_EQ(3, position);
    int64_t size = -1;
    ASSERT_EQ(VXR_OK, stream->GetSize(&size));
    EXPECT_EQ(10, size);
    ASSERT_EQ(VXR_OK, stream->GetPosition(&position));
    EXPECT_EQ(3, position);  // the size query puts the position back
    position = 42;
    EXPECT_EQ(VXR_FAIL, stream->Seek(VXR_SEEK_BEGIN, -1, &position));
    EXPECT_EQ(42, position);
    ASSERT_EQ(VXR_OK, stream->Seek(static_cast<VXR_SEEK_ORIGIN>(7), 5, &position));  // from the start
    EXPECT_EQ(5, position);
}

// A pipe cannot seek: the size query and the position answer an error instead of a
// made-up value, and the open stream still carries data.
TEST_F(FileStream, SizeOfAnUnseekableFileIsAnError) {
    // A pipe opened for reading and writing lets one stream both feed and drain it while every
    // positioning call fails.
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    auto stream = Open(Path("pipe"), VXR_STREAM_OPEN_READ_WRITE, VXR_FILE_SHARE_READ_WRITE);
    ASSERT_TRUE(stream);
    int64_t value = 42;
    EXPECT_EQ(VXR_FAIL, stream->GetSize(&value));
    EXPECT_EQ(VXR_FAIL, stream->GetPosition(&value));
    EXPECT_EQ(VXR_FAIL, stream->Seek(VXR_SEEK_BEGIN, 0, &value));
    // None of the three failed calls wrote its out value.
    EXPECT_EQ(42, value);
    ASSERT_EQ(VXR_OK, WriteText(stream, "ab"));
    char buffer[2] = {};
    size_t count = 0;
    ASSERT_EQ(VXR_OK, stream->Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ("ab", std::string(buffer, count));
}

TEST_F(FileStream, ClosedStreamsRefuseEveryOperation) {
    VXRDataStream* raw = nullptr;
    // A stream made by the factory and closed refuses every operation with VXR_FILE_NOT_OPEN. Null
    // out pointers are checked first and answer VXR_INVALID_POINTER.
    ASSERT_EQ(VXR_OK, VXRDataStreamFactory::get().CreateStream(L"file", &raw));
    VXRInterfacePtr_T<VXRDataStream> stream;
    stream.Attach(raw);
    EXPECT_EQ(VXR_OK, stream->Close());
    char byte = 0;
    int64_t value = 0;
    EXPECT_EQ(VXR_FILE_NOT_OPEN, stream->Read(&byte, 1, nullptr));
    EXPECT_EQ(VXR_FILE_NOT_OPEN, stream->Write(&byte, 1, nullptr));
    EXPECT_EQ(VXR_FILE_NOT_OPEN, stream->Seek(VXR_SEEK_BEGIN, 0, nullptr));
    EXPECT_EQ(VXR_FILE_NOT_OPEN, stream->GetPosition(&value));
    EXPECT_EQ(VXR_FILE_NOT_OPEN, stream->GetSize(&value));
    EXPECT_EQ(VXR_INVALID_POINTER, stream->GetPosition(nullptr));  // tested before the open state
    EXPECT_EQ(VXR_INVALID_POINTER, stream->GetSize(nullptr));
    EXPECT_EQ(VXR_INVALID_POINTER, stream->Open(nullptr, VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ));

    // One object can be opened again with another file.
    WriteFile("a.bin", "A");
    WriteFile("b.bin", "B");
    ASSERT_EQ(VXR_OK, stream->Open(Path("a.bin").c_str(), VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_NONE));
    // Opening again closes the first file. The SHARE_NONE writer below succeeds on a.bin, which
    // proves that nothing still holds it.
    ASSERT_EQ(VXR_OK, stream->Open(Path("b.bin").c_str(), VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_NONE));
    EXPECT_EQ("B", ReadAll(stream));
    // The first file was closed and is no longer held against other openers.
    EXPECT_TRUE(Open(Path("a.bin"), VXR_STREAM_OPEN_WRITE, VXR_FILE_SHARE_NONE));
    // A folder is not a file.
    VXR_RESULT result = VXR_OK;
    // Path("") names the test folder itself, which cannot be opened as a file.
    EXPECT_FALSE(Open(Path(""), VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ, &result));
    EXPECT_EQ(VXR_FAIL, result);
}

// One pairing of two opens of the same file, and whether the second should succeed while the first
// is open.
struct ShareCase {
    const char* label;
    VXR_STREAM_OPEN firstMode;
    VXR_FILE_SHARE firstShare;
    VXR_STREAM_OPEN secondMode;
    VXR_FILE_SHARE secondShare;
    bool secondOpens;
};

// The second open of a file must be allowed by the first's share mode, and must itself
// allow what the first does.
TEST_F(FileStream, ShareModesAmongTheStreamsOfThisProcess) {
    // The first stream's share mode must allow the second's access, and the second's share mode
    // must allow the first's access. APPEND writes, so a second reader that shares only reads is
    // refused, while one sharing READ_WRITE opens.
    const ShareCase cases[] = {
        {"readers sharing reads", VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ, VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ,
         true},
        {"writer after a reader that denies writes", VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ,
         VXR_STREAM_OPEN_READ_WRITE, VXR_FILE_SHARE_READ_WRITE, false},
        {"reader after an exclusive reader", VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_NONE, VXR_STREAM_OPEN_READ,
         VXR_FILE_SHARE_READ_WRITE, false},
        {"reader that denies the first one's writes", VXR_STREAM_OPEN_APPEND, VXR_FILE_SHARE_READ_WRITE,
         VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ, false},
        {"reader and writer sharing all", VXR_STREAM_OPEN_APPEND, VXR_FILE_SHARE_READ_WRITE, VXR_STREAM_OPEN_READ,
         VXR_FILE_SHARE_READ_WRITE, true},
        {"writers sharing writes", VXR_STREAM_OPEN_WRITE, VXR_FILE_SHARE_WRITE, VXR_STREAM_OPEN_WRITE,
         VXR_FILE_SHARE_READ_WRITE, true},
        {"reading writer after one that shares writes only", VXR_STREAM_OPEN_APPEND, VXR_FILE_SHARE_WRITE,
         VXR_STREAM_OPEN_APPEND, VXR_FILE_SHARE_READ_WRITE, false},
        {"reader after a reader that shares writes only", VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_WRITE,
         VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ_WRITE, false},
        {"writer after a reader that shares writes", VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_WRITE, VXR_STREAM_OPEN_WRITE,
         VXR_FILE_SHARE_READ, true},
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The file is rewritten before each case, so the truncating modes of earlier cases do not
        // leave it empty or missing.
        WriteFile("shared.bin", "keep");
        auto first = Open(Path("shared.bin"), c.firstMode, c.firstShare);
        ASSERT_TRUE(first);
        VXR_RESULT result = VXR_OK;
        auto second = Open(Path("shared.bin"), c.secondMode, c.secondShare, &result);
        EXPECT_EQ(c.secondOpens, static_cast<bool>(second));
        EXPECT_EQ(c.secondOpens ? VXR_OK : VXR_FAIL, result);
        second = nullptr;
        first = nullptr;
        // Once the first is closed the second open succeeds.
        EXPECT_TRUE(Open(Path("shared.bin"), c.secondMode, c.secondShare));
    }
}

TEST_F(FileStream, RefusedOpenLeavesTheFileIntact) {
    WriteFile("locked.bin", "precious");
    auto reader = Open(Path("locked.bin"), VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(Open(Path("locked.bin"), VXR_STREAM_OPEN_WRITE, VXR_FILE_SHARE_READ_WRITE));
    EXPECT_EQ("precious", ReadFile("locked.bin"));
    // Another file is not affected, and the same file through a URL is the same file.
    EXPECT_TRUE(Open(Path("other.bin"), VXR_STREAM_OPEN_WRITE, VXR_FILE_SHARE_NONE));
    const std::wstring url = L"file://" + Path("locked.bin");
    EXPECT_FALSE(Open(url, VXR_STREAM_OPEN_WRITE, VXR_FILE_SHARE_READ_WRITE));
    VXR_RESULT result = VXR_OK;
    EXPECT_FALSE(Open(Path("x.bin"), VXR_STREAM_OPEN_WRITE, static_cast<VXR_FILE_SHARE>(7), &result));
    EXPECT_EQ(VXR_INVALID_ARG, result);
}

// Percent escapes are decoded only in URLs. A plain path keeps "%25" in the name, while a URL's
// "%20" becomes a space. The host may be empty or localhost; any other host is not supported.
TEST_F(FileStream, PathsAndUrlsOfThisMachine) {
    // "%" in a plain path is part of the name.
    ASSERT_TRUE(Open(Path("100%25.bin"), VXR_STREAM_OPEN_WRITE, VXR_FILE_SHARE_NONE));
    EXPECT_TRUE(fs::exists(dir / "100%25.bin"));
    // A URL names the file with escapes.
    ASSERT_TRUE(Open(L"file://" + Path("my%20clip.bin"), VXR_STREAM_OPEN_WRITE, VXR_FILE_SHARE_NONE));
    EXPECT_TRUE(fs::exists(dir / "my clip.bin"));
    ASSERT_TRUE(Open(L"file://localhost" + Path("local.bin"), VXR_STREAM_OPEN_WRITE, VXR_FILE_SHARE_NONE));
    EXPECT_TRUE(fs::exists(dir / "local.bin"));
    VXR_RESULT result = VXR_OK;
    EXPECT_FALSE(Open(L"file://server" + Path("remote.bin"), VXR_STREAM_OPEN_WRITE, VXR_FILE_SHARE_NONE, &result));
    EXPECT_EQ(VXR_NOT_SUPPORTED, result);

    // A relative path with a "/" keeps its first folder.
    fs::create_directory(dir / "media");
    WriteFile("media/clip.bin", "relative");
    WriteFile("clip.bin", "wrong file");
    const fs::path previous = fs::current_path();
    // The working folder is changed only around the open and restored before any assertion, so a
    // failure cannot leave it changed for later tests.
    fs::current_path(dir);
    auto writer = Open(L"media/clip.bin", VXR_STREAM_OPEN_WRITE, VXR_FILE_SHARE_NONE, &result);
    fs::current_path(previous);
    ASSERT_TRUE(writer) << result;
    ASSERT_EQ(VXR_OK, WriteText(writer, "new"));
    writer = nullptr;
    EXPECT_EQ("new", ReadFile("media/clip.bin"));
    EXPECT_EQ("wrong file", ReadFile("clip.bin"));
}

TEST_F(FileStream, BackslashSeparatesFoldersAsSlashDoes) {
    fs::create_directories(dir / "media" / "sub");
    WriteFile("media/sub/clip.bin", "clip");
    std::wstring absolute = Path("media/sub/clip.bin");
    // Turns the absolute path's separators into backslashes to build the absolute cases.
    for (wchar_t& c : absolute) {
        if (c == L'/') c = L'\\';
    }
    struct Case {
        std::wstring url;
        bool relative;  // opened from inside the test folder
    };
    const Case cases[] = {
        {L"media\\sub/clip.bin", true},        {L"media\\sub\\clip.bin", true},
        {L"file://media\\sub/clip.bin", true}, {absolute, false},
        {L"file://" + absolute, false},
    };
    for (const Case& c : cases) {
        const fs::path previous = fs::current_path();
        // Relative cases are opened from the test folder, and the folder is restored before the
        // assertion.
        if (c.relative) fs::current_path(dir);
        VXR_RESULT result = VXR_FAIL;
        auto reader = Open(c.url, VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ, &result);
        fs::current_path(previous);
        ASSERT_TRUE(reader) << std::string(c.url.begin(), c.url.end()) << " answered " << result;
        EXPECT_EQ("clip", ReadAll(reader));
    }
}

}  // namespace
