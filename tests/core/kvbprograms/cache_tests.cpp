// The program-binary cache: its file format, its index, its lookups and damaged entries.
#include <gtest/gtest.h>

#include "cacheimpl.h"
#include "kvbprograms_support.h"

using namespace vxr;
using namespace vxr::test;

namespace {

typedef VXRInterfacePtr_T<VXRCacheStreamImpl> StreamPtr;

// The stream scans the file as it is constructed, so its index can be inspected at once.
StreamPtr OpenAt(const std::string& path) { return StreamPtr(new VXRCacheStreamImpl(TempDir::Wide(path))); }

// Read starts from initial, so a test can tell whether it left the caller's data untouched; an
// unknown key still has to answer VXR_OK.
Bytes Read(VXRCacheStream* pStream, uint64_t key, Bytes initial = Bytes()) {
    vxr_vector<uint8_t> data(initial.begin(), initial.end());
    EXPECT_EQ(pStream->Read(key, &data), VXR_OK);
    return Bytes(data.begin(), data.end());
}

}  // namespace

TEST(ProgramCache, WriteAppendsKeyDataAndCheckRecordsInTheFileFormat) {
    TempDir dir;
    const std::string path = dir.File("dev.cache");
    StreamPtr stream = OpenAt(path);
    EXPECT_TRUE(stream->GetIndex().empty());

    const uint8_t block[] = {1, 2, 3};
    ASSERT_EQ(stream->Write(5, block, sizeof(block)), VXR_OK);
    // The check is the FNV-1a 64 of 01 02 03, 0xd0aa6218672cf5ab.
    const Bytes expected = {0x33, 0x08, 0, 0, 0,    0x05, 0, 0, 0, 0,    0,    0,    0,    0x66, 0x03, 0,    0,
                            0,    1,    2, 3, 0x63, 0x08, 0, 0, 0, 0xab, 0xf5, 0x2c, 0x67, 0x18, 0x62, 0xaa, 0xd0};
    // Each record is a one-byte tag and a four-byte little-endian length, followed by its body: a
    // key record of 13 bytes, a data record of 5 + 3, and a check record of 13, which makes 34;
    // the data begins at 13 + 5 = 18.
    EXPECT_EQ(ReadFileBytes(path), expected);
    ASSERT_EQ(stream->GetIndex().size(), 1u);
    EXPECT_EQ(stream->GetIndex()[0].key, 5u);
    EXPECT_EQ(stream->GetIndex()[0].offset, 18);
    EXPECT_EQ(stream->GetIndex()[0].size, 3u);
    EXPECT_EQ(Read(stream, 5), Bytes({1, 2, 3}));

    // The file only grows: a second block lands after the first.
    const uint8_t big[] = {9, 8, 7, 6, 5};
    ASSERT_EQ(stream->Write(0x1122334455667788ull, big, sizeof(big)), VXR_OK);
    // The second entry adds 13 + 5 + 5 + 13 = 36 bytes, and its data starts 18 bytes after the
    // first entry ends at 34.
    EXPECT_EQ(ReadFileBytes(path).size(), 34u + 31u + 5u);
    EXPECT_EQ(stream->GetIndex()[1].offset, 34 + 18);
}

TEST(ProgramCache, FirstBlockStoredUnderAKeyWinsAlsoForLaterStreams) {
    TempDir dir;
    const std::string path = dir.File("dev.cache");
    StreamPtr stream = OpenAt(path);
    const uint8_t first[] = {0xAA, 0xBB};
    const uint8_t second[] = {0xCC, 0xDD, 0xEE};
    ASSERT_EQ(stream->Write(42, first, sizeof(first)), VXR_OK);
    // A second write under the same key still appends, as the later stream's index of 2 shows, but
    // reads keep returning the first block.
    ASSERT_EQ(stream->Write(42, second, sizeof(second)), VXR_OK);
    EXPECT_EQ(Read(stream, 42), Bytes({0xAA, 0xBB}));

    StreamPtr later = OpenAt(path);
    EXPECT_EQ(later->GetIndex().size(), 2u);
    EXPECT_EQ(Read(later, 42), Bytes({0xAA, 0xBB}));
}

TEST(ProgramCache, ReadOfAnUnknownKeyLeavesTheCallersDataAndAnEmptyBlockReadsEmpty) {
    TempDir dir;
    StreamPtr stream = OpenAt(dir.File("dev.cache"));
    EXPECT_EQ(Read(stream, 7, Bytes({4, 5, 6})), Bytes({4, 5, 6}));
    // A zero-length write with a null pointer is indexed, and reading it then clears the caller's
    // data to empty.
    ASSERT_EQ(stream->Write(7, nullptr, 0), VXR_OK);
    EXPECT_EQ(stream->GetIndex().size(), 1u);
    EXPECT_EQ(Read(stream, 7, Bytes({4, 5, 6})), Bytes());
}

TEST(ProgramCache, IndexScanOfHandMadeFiles) {
    struct Case {
        const char* what;
        Bytes file;
        uint64_t key;
        Bytes expected;  // what Read answers starting from {0xEE}
        size_t indexed;
    };
    // A read whose result equals untouched found nothing under the key.
    const Bytes untouched = {0xEE};
    const Case cases[] = {
        {"data before any key record is skipped", Cat({Record('f', {1}), Entry(9, {2})}), 9, {2}, 1},
        {"data under key 0 is never indexed", Entry(0, {1}), 0, untouched, 0},
        {"an unknown tag is skipped by its length",
         Cat({Key(9), Record('x', {1, 2, 3}), Record('f', {4}), Check({4})}),
         9,
         {4},
         1},
        {"a key record with another length still takes 8 bytes",
         Cat({Record('3', {9, 0, 0, 0, 0, 0, 0, 0}, 4), Record('f', {5}), Check({5})}),
         9,
         {5},
         1},
        {"a block cut short by the end of the file is passed over", Cat({Key(9), Record('f', {1, 2}, 4)}), 9, untouched,
         1},
        {"an 18-byte file whose block claims 4 GiB gives nothing", Cat({Key(9), Record('f', {}, 0xFFFFFFFFu)}), 9,
         untouched, 1},
        {"a block cut short ends the scan", Cat({Entry(9, {3}), Key(8), Record('f', {4, 5}, 3)}), 9, {3}, 2},
        {"a head cut short ends the scan", Cat({Entry(9, {3}), Bytes{'f', 1, 0}}), 9, {3}, 1},
        {"a key cut short ends the scan", Cat({Entry(9, {3}), Bytes{'3', 8, 0, 0, 0, 1, 2}}), 9, {3}, 1},
        {"a later key takes over", Cat({Entry(1, {1}), Entry(2, {2})}), 2, {2}, 2},
        {"a block without a check is passed over", Cat({Key(9), Record('f', {1}), Entry(9, {2})}), 9, {2}, 2},
        {"a block that fails its check is passed over",
         Cat({Key(9), Record('f', {1}), Check({7}), Entry(9, {2})}),
         9,
         {2},
         2},
        {"an entry appended after a block cut short is found",
         Cat({Key(9), Record('f', {1, 2}, 40), Entry(9, {3, 4, 5})}),
         9,
         {3, 4, 5},
         2},
        {"an entry is found past a block whose length runs into it",
         Cat({Key(9), Record('f', {1, 2}, 20), Entry(9, {3, 4, 5}), Entry(8, {6})}),
         8,
         {6},
         3},
        {"a check record cut short fails the block", Cat({Entry(9, {3}), Key(8), Record('f', {4}), Bytes{'c', 8, 0}}),
         8, untouched, 2},
    };
    // Each case writes its file into its own temp folder, so no case sees another's bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("hand.cache");
        WriteFile(path, c.file);
        StreamPtr stream = OpenAt(path);
        // The index holds every entry the scan took in, including entries whose blocks Read later
        // passes over, such as the block that claims 4 GiB: indexed 1, read nothing.
        EXPECT_EQ(stream->GetIndex().size(), c.indexed);
        EXPECT_EQ(Read(stream, c.key, untouched), c.expected);
    }
}

TEST(ProgramCache, KeyRecordOfWrongLengthIsReportedAndTheScanGoesOn) {
    TempDir dir;
    const std::string path = dir.File("bad.cache");
    // The key record claims 16 bytes, but its first 8 are still read as the key, 3, and the scan
    // goes on to the block that follows.
    WriteFile(path, Cat({Record('3', {3, 0, 0, 0, 0, 0, 0, 0}, 16), Record('f', {7}), Check({7})}));
    TraceLines trace;
    StreamPtr stream = OpenAt(path);
    EXPECT_EQ(trace.Count(L"Assertion failed:size == sizeof(key)"), 1u);
    EXPECT_EQ(Read(stream, 3), Bytes({7}));
}

TEST(ProgramCache, DamagedEntryIsPassedOverOnceWithAWarningNamingTheFile) {
    TempDir dir;
    const std::string path = dir.File("dev.cache");
    WriteFile(path, Cat({Key(9), Record('f', {1}), Check({2}), Entry(9, {3})}));
    TraceLines trace;
    StreamPtr stream = OpenAt(path);
    // The damaged first entry is passed over once with a single Warning, even though the key is
    // read twice.
    EXPECT_EQ(Read(stream, 9), Bytes({3}));
    EXPECT_EQ(Read(stream, 9), Bytes({3}));
    EXPECT_EQ(PassedOver(trace, path), 1u);

    // An entry the library rejects is passed over too: the next sound one serves, then none.
    EXPECT_TRUE(stream->PassOver(9));
    EXPECT_EQ(Read(stream, 9, Bytes({0xEE})), Bytes({0xEE}));
    EXPECT_FALSE(stream->PassOver(9));
    EXPECT_EQ(PassedOver(trace, path), 2u);
    EXPECT_EQ(trace.Errors(L""), 0u);
}

TEST(ProgramCache, WriteIntoAFolderThatCannotBeMadeFailsAndIndexesNothing) {
    TempDir dir;
    WriteText(dir.File("plain"), "not a folder");
    StreamPtr stream = OpenAt(dir.File("plain") + "/dev.cache");
    const uint8_t block[] = {1};
    // A plain file stands where the folder should be made, so the write fails, nothing is indexed,
    // and Read leaves the caller's data.
    EXPECT_NE(stream->Write(1, block, 1), VXR_OK);
    EXPECT_TRUE(stream->GetIndex().empty());
    EXPECT_EQ(Read(stream, 1, Bytes({9})), Bytes({9}));
}

TEST(ProgramCache, StreamsLiveInClCacheUnderTheApplicationDataFolder) {
    VXRCache& cache = VXRCache::Get();
    // Get returns the same instance on every call.
    EXPECT_EQ(&cache, &VXRCache::Get());
    VXRInterfacePtr_T<VXRCacheStream> stream;
    ASSERT_EQ(cache.OpenStream(L"Version 1.2.Dev_X.cache", &stream), VXR_OK);
    ASSERT_NE(stream, nullptr);
    const uint8_t block[] = {1, 2};
    ASSERT_EQ(stream->Write(11, block, sizeof(block)), VXR_OK);
    // Two data bytes give 13 + 5 + 2 + 13 = 33 bytes in the file.
    EXPECT_EQ(ReadFileBytes(ProgramCacheFolder() + "/Version 1.2.Dev_X.cache").size(), 33u);

    // Each opening reads the file again.
    VXRInterfacePtr_T<VXRCacheStream> again;
    ASSERT_EQ(cache.OpenStream(L"Version 1.2.Dev_X.cache", &again), VXR_OK);
    // Each opening makes a new stream object, which scans the file again.
    EXPECT_NE(again.GetPtr(), stream.GetPtr());
    EXPECT_EQ(Read(again, 11), Bytes({1, 2}));

    // A name with separators stays a file of the cache directory.
    VXRInterfacePtr_T<VXRCacheStream> escaping;
    ASSERT_EQ(cache.OpenStream(L"../x\\y.cache", &escaping), VXR_OK);
    ASSERT_EQ(escaping->Write(1, block, sizeof(block)), VXR_OK);
    // Both '/' and '\\' become '_', so "../x\\y.cache" is written as ".._x_y.cache" inside the
    // cache folder.
    EXPECT_EQ(ReadFileBytes(ProgramCacheFolder() + "/.._x_y.cache").size(), 33u);
}
