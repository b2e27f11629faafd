// Memory streams: reads, writes inside and past the data, seeks, sizes, the 32-bit
// range and allocation failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/allocfailure.h"
#include "vxr/datastream.h"

using namespace vxr;
using vxr::test::ScopedAllocationFailure;

namespace {

// Creates a memory stream and gives it to the holder through Attach, so the holder owns the one
// reference the creator returned. A failed create is reported, but the function still returns an
// empty holder.
VXRInterfacePtr_T<VXRDataStream> NewStream(VXR_STREAM_OPEN mode = VXR_STREAM_OPEN_READ_WRITE) {
    VXRDataStream* stream = nullptr;
    EXPECT_EQ(VXR_OK, VXRCreateMemoryDataStream(mode, VXR_FILE_SHARE_NONE, &stream));
    VXRInterfacePtr_T<VXRDataStream> holder;
    holder.Attach(stream);
    return holder;
}

// Writes the whole string at the current position and fails the test unless every byte was
// accepted. The position moves forward by text.size().
void Write(VXRDataStream* stream, const std::string& text) {
    size_t written = 0;
    ASSERT_EQ(VXR_OK, stream->Write(text.data(), text.size(), &written));
    ASSERT_EQ(text.size(), written);
}

// Reads the stream's data back without moving the stream. It saves the position, reads from offset
// 0 into a 64-byte buffer, trims the text to the count read, then seeks back. Bytes past 64 are
// not returned, so this helper only suits short streams.
std::string Content(VXRDataStream* stream) {
    int64_t position = 0;
    stream->GetPosition(&position);
    stream->Seek(VXR_SEEK_BEGIN, 0, nullptr);
    std::string text(64, '\0');
    size_t count = 0;
    EXPECT_EQ(VXR_OK, stream->Read(&text[0], text.size(), &count));
    text.resize(count);
    stream->Seek(VXR_SEEK_BEGIN, position, nullptr);
    return text;
}

int64_t Size(VXRDataStream* stream) {
    // Starts at -1 so that a GetSize that fails without writing shows up as a wrong size, not as a
    // plausible 0.
    int64_t size = -1;
    EXPECT_EQ(VXR_OK, stream->GetSize(&size));
    return size;
}

TEST(MemoryStream, NewStreamIsEmptyAndUnallocated) {
    auto stream = NewStream(VXR_STREAM_OPEN_READ);  // the mode is ignored: still writable
    EXPECT_TRUE(stream->IsSeekable());
    EXPECT_EQ(0, Size(stream));
    char buffer[4];
    // Preset to 7 to show that a failing Read leaves the count untouched.
    size_t count = 7;
    EXPECT_EQ(VXR_NOT_INITIALIZED, stream->Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(7u, count);
    // A zero-length write succeeds and reports 0 but allocates nothing, as the next Read still
    // shows.
    EXPECT_EQ(VXR_OK, stream->Write(buffer, 0, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(VXR_NOT_INITIALIZED, stream->Read(buffer, sizeof(buffer), &count));  // still nothing allocated
    // Open on a memory stream accepts any name and mode and returns VXR_OK. The write that follows
    // then works as on a fresh stream.
    EXPECT_EQ(VXR_OK, stream->Open(L"ignored", VXR_STREAM_OPEN_WRITE, VXR_FILE_SHARE_NONE));
    Write(stream, "ab");
    EXPECT_EQ("ab", Content(stream));
}

TEST(MemoryStream, WriteInsideTheDataReplacesOnlyWhatItCovers) {
    auto stream = NewStream();
    Write(stream, "abcdef");
    // Two bytes written at position 2 of 6 replace "cd", so the size stays 6 and the position
    // moves to 2 + 2 = 4.
    ASSERT_EQ(VXR_OK, stream->Seek(VXR_SEEK_BEGIN, 2, nullptr));
    Write(stream, "XY");
    EXPECT_EQ(6, Size(stream));
    EXPECT_EQ("abXYef", Content(stream));
    int64_t position = 0;
    ASSERT_EQ(VXR_OK, stream->GetPosition(&position));
    EXPECT_EQ(4, position);

    // From position 4, four bytes end at 8, two past the old end, so the size becomes 8.
    Write(stream, "1234");  // runs past the end: grows
    EXPECT_EQ(8, Size(stream));
    EXPECT_EQ("abXY1234", Content(stream));

    char empty = 0;
    ASSERT_EQ(VXR_OK, stream->Seek(VXR_SEEK_BEGIN, 1, nullptr));
    ASSERT_EQ(VXR_OK, stream->Write(&empty, 0, nullptr));  // writing nothing cuts nothing
    EXPECT_EQ(8, Size(stream));
}

TEST(MemoryStream, ReadsAdvanceAndStopAtTheEnd) {
    auto stream = NewStream();
    Write(stream, "0123456789");
    ASSERT_EQ(VXR_OK, stream->Seek(VXR_SEEK_BEGIN, 6, nullptr));
    char buffer[8] = {};
    size_t count = 0;
    // From position 6 of "0123456789", 3 bytes give "678" and leave the position at 9. The next
    // read of 8 bytes gets only the last byte.
    ASSERT_EQ(VXR_OK, stream->Read(buffer, 3, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ("678", std::string(buffer, 3));
    ASSERT_EQ(VXR_OK, stream->Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(1u, count);
    ASSERT_EQ(VXR_OK, stream->Read(buffer, sizeof(buffer), &count));  // at the end: VXR_OK with 0
    EXPECT_EQ(0u, count);
    // Read accepts a null count pointer.
    ASSERT_EQ(VXR_OK, stream->Read(buffer, sizeof(buffer), nullptr));
}

// One seek trial. The test first seeks to start from the beginning, then seeks by offset from
// origin. expected is the position after clamping to the range 0 to the size.
struct SeekCase {
    const char* label;
    int64_t start;
    VXR_SEEK_ORIGIN origin;
    int64_t offset;
    int64_t expected;
};

TEST(MemoryStream, SeeksAreClampedToTheData) {
    const SeekCase cases[] = {
        {"from the end counts backwards", 0, VXR_SEEK_END, 3, 7},
        {"from the start beyond the end", 0, VXR_SEEK_BEGIN, 25, 10},
        {"backwards from the current position", 7, VXR_SEEK_CURRENT, -4, 3},
        {"forwards from the current position", 2, VXR_SEEK_CURRENT, 5, 7},
        {"before the start", 5, VXR_SEEK_BEGIN, -1, 0},
        {"from the end before the start", 5, VXR_SEEK_END, 25, 0},
        {"from the end past the end", 5, VXR_SEEK_END, -4, 10},
        {"a 64-bit offset does not wrap", 3, VXR_SEEK_BEGIN, (1LL << 32) + 2, 10},
        {"the largest offset", 3, VXR_SEEK_CURRENT, INT64_MAX, 10},
        {"the smallest offset", 3, VXR_SEEK_END, INT64_MIN, 10},
        {"an unknown origin keeps the position", 4, static_cast<VXR_SEEK_ORIGIN>(9), 1, 4},
    };
    auto stream = NewStream();
    Write(stream, "0123456789");
    // Each case starts with an absolute seek, so no case depends on the one before. Worked: from
    // the end with offset 3 gives 10 - 3 = 7. From current 7 with -4 gives 3. INT64_MAX from 3 and
    // INT64_MIN from the end must both clamp to 10 without overflowing.
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(VXR_OK, stream->Seek(VXR_SEEK_BEGIN, c.start, nullptr));
        int64_t position = -1;
        // The test checks both the position returned through Seek and the one from GetPosition, so
        // the two must agree.
        ASSERT_EQ(VXR_OK, stream->Seek(c.origin, c.offset, &position));
        EXPECT_EQ(c.expected, position);
        int64_t current = -1;
        ASSERT_EQ(VXR_OK, stream->GetPosition(&current));
        EXPECT_EQ(c.expected, current);
    }
}

TEST(MemoryStream, ManySmallWritesKeepEveryByte) {
    auto stream = NewStream();
    std::string expected;
    // Five thousand one-byte writes force the buffer to grow many times. The bytes cycle through
    // 'a' to 'z', so a lost or shifted byte changes the comparison.
    for (int i = 0; i < 5000; ++i) {
        const char byte = static_cast<char>('a' + i % 26);
        ASSERT_EQ(VXR_OK, stream->Write(&byte, 1, nullptr));
        expected.push_back(byte);
    }
    EXPECT_EQ(5000, Size(stream));
    ASSERT_EQ(VXR_OK, stream->Seek(VXR_SEEK_BEGIN, 0, nullptr));
    std::string actual(5000, '\0');
    size_t count = 0;
    ASSERT_EQ(VXR_OK, stream->Read(&actual[0], actual.size(), &count));
    EXPECT_EQ(expected, actual);
}

// A write that would end beyond the 32-bit range is refused, not wrapped.
TEST(MemoryStream, SizesBeyondTheRangeAreRefused) {
    auto stream = NewStream();
    Write(stream, "abc");
    std::vector<char> small(8, 'x');
    size_t written = 99;
    // The buffer holds only 8 bytes while the length claims 2^32. The write must therefore be
    // refused from the length alone, before any byte is copied, and written keeps its preset 99.
    EXPECT_EQ(VXR_OUT_OF_RANGE, stream->Write(small.data(), static_cast<size_t>(1) << 32, &written));
    EXPECT_EQ(99u, written);
    EXPECT_EQ(VXR_OUT_OF_RANGE, stream->Write(small.data(), SIZE_MAX, &written));
    EXPECT_EQ(3, Size(stream));
    EXPECT_EQ("abc", Content(stream));
}

TEST(MemoryStream, GrowthWithoutMemoryChangesNothing) {
    auto stream = NewStream();
    Write(stream, "abc");
    const std::string big(1000, 'z');
    {
        // While the ScopedAllocationFailure is in scope, growing the stream to 3 + 1000 bytes
        // fails with VXR_OUT_OF_MEMORY. Afterwards the size, content and position must still be
        // those of "abc".
        ScopedAllocationFailure failure(1);
        EXPECT_EQ(VXR_OUT_OF_MEMORY, stream->Write(big.data(), big.size(), nullptr));
    }
    EXPECT_EQ(3, Size(stream));
    EXPECT_EQ("abc", Content(stream));
    int64_t position = 0;
    ASSERT_EQ(VXR_OK, stream->GetPosition(&position));
    EXPECT_EQ(3, position);
}

TEST(MemoryStream, CloseFreesAndArgumentsAreChecked) {
    auto stream = NewStream();
    Write(stream, "abc");
    // Close releases the data and may be called again. After it, the size is 0 and reads fail as
    // they do on a fresh stream.
    EXPECT_EQ(VXR_OK, stream->Close());
    EXPECT_EQ(VXR_OK, stream->Close());
    EXPECT_EQ(0, Size(stream));
    char buffer[2];
    EXPECT_EQ(VXR_NOT_INITIALIZED, stream->Read(buffer, 2, nullptr));
    EXPECT_EQ(VXR_INVALID_POINTER, stream->Read(nullptr, 2, nullptr));
    EXPECT_EQ(VXR_INVALID_POINTER, stream->Write(nullptr, 2, nullptr));
    EXPECT_EQ(VXR_INVALID_POINTER, stream->GetPosition(nullptr));
    EXPECT_EQ(VXR_INVALID_POINTER, stream->GetSize(nullptr));
    EXPECT_EQ(VXR_INVALID_POINTER, VXRCreateMemoryDataStream(VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_NONE, nullptr));

    void* out = nullptr;
    // QueryInterface must return the same object pointer for VXRDataStream. It adds a reference,
    // which the Release below balances.
    ASSERT_EQ(VXR_OK, stream->QueryInterface(VXRDataStream::IID(), &out));
    EXPECT_EQ(static_cast<VXRDataStream*>(stream), out);
    stream->Release();
}

}  // namespace
