// Internal path helpers: separators, relative test, canonical and relative forms.
#include "posix/paths.h"

#include <gtest/gtest.h>

#include <string>

using namespace vxr;

namespace {

TEST(DirectoryPathHelpers, BackslashesAndRelativeTest) {
    wchar_t path[] = L"a/b\\c/";
    // Forward slashes are converted in place, existing backslashes stay, and the trailing
    // separator is kept.
    vxr_path_to_backslashes(path);
    EXPECT_STREQ(path, L"a\\b\\c\\");
    // A null path must be accepted without a crash.
    vxr_path_to_backslashes(nullptr);

    struct Case {
        const wchar_t* path;
        bool relative;
    } cases[] = {{nullptr, true},       {L"", true},          {L"a\\b", true},  {L"\\a", true},
                 {L"C:\\a", false},     {L"file://x", false}, {L"\\\\srv\\share", false},
                 {L"//srv/share", false}, {L"/usr/lib", false}, {L"./a", true}};
    // A path rooted without a drive ("\a") still counts as relative, as do null and empty paths.
    // Drive letters, "://" URLs, server shares in either slash form, and "/usr/lib" count as
    // absolute.
    for (const Case& c : cases) EXPECT_EQ(vxr_path_is_relative(c.path), c.relative) << (c.path ? c.path : L"null");
}

TEST(DirectoryPathHelpers, Canonicalize) {
    struct Case {
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\a\\.\\b\\..\\c", L"C:\\a\\c"},
        {L"C:\\..\\a", L"C:\\a"},
        {L"C:", L"C:\\"},
        {L"a\\b\\..\\..\\..\\c", L"c"},
        {L"..\\a", L"a"},
        {L"\\a\\.hidden\\..b\\x.", L"\\a\\.hidden\\..b\\x."},  // names starting with dots stay
        {L"\\a\\b\\", L"\\a\\b\\"},
        {L"/a/./b/../c", L"\\a\\c"},
        {L"\\\\?\\UNC\\server\\share\\.\\x", L"\\\\server\\share\\x"},
        {L"", L"\\"},
    };
    // "." is dropped and ".." removes one level, never above the root. In a relative path, ".."
    // with nothing left to remove is discarded: in "a\b\..\..\..\c" the first two remove b and a,
    // the third is dropped, leaving "c". A bare drive gains a backslash, and the "\\?\UNC\" form
    // becomes a plain "\\server" share.
    wchar_t out[VXR_PATH_BUFFER_SIZE];
    for (const Case& c : cases) {
        ASSERT_TRUE(vxr_path_canonicalize(out, c.path)) << c.path;
        EXPECT_STREQ(out, c.expected) << c.path;
    }
    EXPECT_FALSE(vxr_path_canonicalize(nullptr, L"a"));
    EXPECT_FALSE(vxr_path_canonicalize(out, nullptr));
    const std::wstring tooLong(VXR_PATH_BUFFER_SIZE, L'a');
    // VXR_PATH_BUFFER_SIZE characters plus the terminator cannot fit in out, so the call must
    // fail.
    EXPECT_FALSE(vxr_path_canonicalize(out, tooLong.c_str()));  // never writes past the buffer
}

TEST(DirectoryPathHelpers, RelativeTo) {
    struct Case {
        const wchar_t* from;
        bool fromDir;
        const wchar_t* to;
        bool toDir;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\a\\b", true, L"C:\\a\\c\\f.txt", false, L"..\\c\\f.txt"},
        {L"C:\\a", true, L"C:\\a\\x.txt", false, L".\\x.txt"},
        {L"C:\\a\\b\\file.doc", false, L"c:\\A\\B\\D", true, L".\\D\\"},
        {L"/home/u/x", true, L"/home/v/y.txt", false, L"..\\..\\v\\y.txt"},
        {L"\\\\srv\\s\\a", true, L"\\\\srv\\s\\b\\f", false, L"..\\b\\f"},
    };
    // When fromDir is false, the last part of from (file.doc) is dropped before comparing.
    // Comparison ignores case (c:\A\B matches C:\a\b). A target below from starts with ".\", and
    // toDir adds a trailing backslash. For C:\a\b to C:\a\c\f.txt the shared part is C:\a, one
    // level up, giving "..\c\f.txt".
    wchar_t out[VXR_PATH_BUFFER_SIZE];
    for (const Case& c : cases) {
        ASSERT_TRUE(vxr_path_relative_to(out, c.from, c.fromDir, c.to, c.toDir)) << c.from << " " << c.to;
        EXPECT_STREQ(out, c.expected);
    }
    // Different drives share no prefix, so no relative form exists.
    EXPECT_FALSE(vxr_path_relative_to(out, L"C:\\a", true, L"D:\\a", true));  // nothing shared
    EXPECT_FALSE(vxr_path_relative_to(nullptr, L"C:\\a", true, L"C:\\a", true));
    EXPECT_FALSE(vxr_path_relative_to(out, nullptr, true, L"C:\\a", true));
}

}  // namespace
