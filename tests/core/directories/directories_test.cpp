// Directories and the application data folder.
#include "vxr/directories.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vxr;
namespace fs = std::filesystem;

namespace {

// Each test gets its own new folder under /tmp, made by mkdtemp from the pattern in SetUp; m_root
// holds its narrow path.
class DirectoryFunctions : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vxr-dirs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override {
        // Resetting the root with nullptr lets a later test see the default user data folder,
        // which ApplicationDataPathDefaultsToTheUsersDataFolder expects.
        vxr_set_application_data_root(nullptr);
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing inside TearDown.
        fs::remove_all(m_root, ignored);
    }
    // The folder as a wide path, built with either separator.
    vxr_wstring Path(const char* relative, wchar_t separator = L'/') const {
        // An empty relative part returns the root alone, with no separator after it; otherwise
        // every '/' becomes the chosen separator. Each byte is widened on its own, so only ASCII
        // names work: Path("a/b", L'\\') gives root + "\\a\\b".
        vxr_wstring result = vxr_from_utf8_to_unicode(vxr_string(m_root.c_str()));
        if (relative[0] != '\0') {
            result += separator;
            for (const char* c = relative; *c; ++c) result += (*c == '/') ? separator : static_cast<wchar_t>(*c);
        }
        return result;
    }
    void Touch(const std::string& relative, const std::string& content = "x") const {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the next call reads it.
        std::ofstream(m_root + "/" + relative) << content;
    }
    // Keeps the listing order, so comparing the result checks the order as well as the names.
    static std::vector<std::wstring> Names(const vxr_vector<vxr_file_item_descriptor>& items) {
        std::vector<std::wstring> names;
        for (const auto& item : items) names.push_back(item.name);
        return names;
    }
    std::string m_root;
};

TEST_F(DirectoryFunctions, MakeDirCreatesEveryLevelWithEitherSeparator) {
    EXPECT_TRUE(vxr_make_dir(Path("a/b/c", L'\\')));
    EXPECT_TRUE(fs::is_directory(m_root + "/a/b/c"));
    // A trailing separator does not add an empty level.
    EXPECT_TRUE(vxr_make_dir(Path("x/y/", L'/')));  // trailing separator
    EXPECT_TRUE(fs::is_directory(m_root + "/x/y"));
    EXPECT_TRUE(vxr_make_dir(Path("a/b/c")));  // existing: still true
    EXPECT_TRUE(vxr_make_dir(L"/"));
    Touch("file");
    // A regular file named "file" blocks the path, yet the call still returns true; only the
    // missing folder shows that it failed.
    EXPECT_TRUE(vxr_make_dir(Path("file/sub")));  // cannot be made: reported later
    EXPECT_FALSE(fs::exists(m_root + "/file/sub"));
}

TEST_F(DirectoryFunctions, DirExistsAcceptsOneTrailingSeparator) {
    fs::create_directory(m_root + "/d");
    Touch("f.txt");
    EXPECT_TRUE(vxr_dir_exists(Path("d")));
    EXPECT_TRUE(vxr_dir_exists(Path("d/")));
    EXPECT_TRUE(vxr_dir_exists(Path("d\\", L'\\')));
    EXPECT_FALSE(vxr_dir_exists(Path("f.txt")));
    EXPECT_FALSE(vxr_dir_exists(Path("missing")));
    EXPECT_FALSE(vxr_dir_exists(L""));
}

TEST_F(DirectoryFunctions, FileStatAndDeleteFile) {
    Touch("f.txt", "12345");
    struct stat status;
    ASSERT_TRUE(vxr_file_stat(Path("f.txt", L'\\'), &status));
    EXPECT_EQ(status.st_size, 5);
    // A null status pointer gives false even for a file that exists.
    EXPECT_FALSE(vxr_file_stat(Path("f.txt"), nullptr));
    EXPECT_FALSE(vxr_file_stat(Path("none"), &status));
    EXPECT_TRUE(vxr_delete_file(Path("f.txt")));
    EXPECT_FALSE(vxr_delete_file(Path("f.txt")));
    fs::create_directory(m_root + "/d");
    EXPECT_FALSE(vxr_delete_file(Path("d")));  // not a file
}

TEST_F(DirectoryFunctions, ListingPutsDirectoriesFirstThenNames) {
    Touch("b.txt", "bb");
    Touch("a.txt");
    Touch("c.log");
    fs::create_directory(m_root + "/z");
    vxr_vector<vxr_file_item_descriptor> items;
    // With a backslash separator, "*.*" matches the extension-less folder z as well as the files.
    // Folders come first, then files in name order.
    ASSERT_TRUE(vxr_enumerate_directory(Path("*.*", L'\\'), items));
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"z", L"a.txt", L"b.txt", L"c.log"}));
    EXPECT_NE(items[0].attrib & VXR_FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(items[2].attrib & VXR_FILE_ATTRIBUTE_DIRECTORY, 0u);
    // Packed fields: read by value, never bound to a reference.
    const int64_t size = items[2].size, written = items[2].time_write;
    EXPECT_EQ(size, 2);
    // The write time must be set, not left at zero.
    EXPECT_GT(written, 0);

    // "*.TXT" finding lowercase ".txt" files shows that matching ignores case.
    ASSERT_TRUE(vxr_enumerate_directory(Path("*.TXT"), items));
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"a.txt", L"b.txt"}));
    ASSERT_TRUE(vxr_enumerate_directory(Path("?.log"), items));
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"c.log"}));
    // With no match the call returns false and clears the vector rather than leaving the previous
    // listing in it.
    EXPECT_FALSE(vxr_enumerate_directory(Path("*.none"), items));
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(vxr_enumerate_directory(Path("missing/*.*"), items));
    // A folder with no entries also counts as a failed listing.
    EXPECT_FALSE(vxr_enumerate_directory(Path("z/*.*"), items));  // empty folder
}

TEST_F(DirectoryFunctions, LongNamesAreCutAndTerminated) {
    // 255 is the longest name tested; it must come back whole and terminated, with no character
    // lost.
    const std::string longName(255, 'n');
    Touch(longName);
    vxr_vector<vxr_file_item_descriptor> items;
    ASSERT_TRUE(vxr_enumerate_directory(Path("*"), items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::wstring(items[0].name), std::wstring(255, L'n'));
}

TEST_F(DirectoryFunctions, DeleteDirWithoutRecursionKeepsAFullDirectory) {
    fs::create_directories(m_root + "/t/sub");
    Touch("t/f");
    // Without recursion a folder that is not empty is refused, and what it holds stays.
    EXPECT_FALSE(vxr_delete_dir(Path("t"), false));
    EXPECT_TRUE(fs::exists(m_root + "/t/f"));
    EXPECT_TRUE(vxr_delete_dir(Path("t/sub"), false));
    EXPECT_FALSE(vxr_delete_dir(L"", true));
}

TEST_F(DirectoryFunctions, RecursiveDeleteRemovesTheTree) {
    fs::create_directories(m_root + "/t/a/b/c");
    Touch("t/a/b/c/deep.txt");
    Touch("t/top.txt");
    Touch("t/.hidden");
    // A trailing backslash is accepted, and dot-files are removed along with the rest.
    EXPECT_TRUE(vxr_delete_dir(Path("t\\", L'\\'), true));
    EXPECT_FALSE(fs::exists(m_root + "/t"));
    // Once the tree is gone, a second delete reports false.
    EXPECT_FALSE(vxr_delete_dir(Path("t"), true));
}

TEST_F(DirectoryFunctions, RecursiveDeleteRemovesLinksNotTheirTargets) {
    fs::create_directories(m_root + "/outside/keep");
    Touch("outside/keep/precious.txt");
    Touch("outside/file.txt");
    fs::create_directories(m_root + "/t/sub");
    fs::create_directory_symlink(m_root + "/outside", m_root + "/t/sub/dirlink");
    fs::create_symlink(m_root + "/outside/file.txt", m_root + "/t/filelink");
    fs::create_symlink(m_root + "/nowhere", m_root + "/t/dangling");
    EXPECT_TRUE(vxr_delete_dir(Path("t"), true));
    // symlink_status is used so that a link left behind would still count, even one whose target
    // is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_root + "/t")));
    EXPECT_TRUE(fs::exists(m_root + "/outside/keep/precious.txt"));
    EXPECT_TRUE(fs::exists(m_root + "/outside/file.txt"));

    // A link given as the tree itself is removed as a link.
    fs::create_directory_symlink(m_root + "/outside", m_root + "/toplink");
    EXPECT_TRUE(vxr_delete_dir(Path("toplink/"), true));
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_root + "/toplink")));
    EXPECT_TRUE(fs::exists(m_root + "/outside/keep/precious.txt"));
}

TEST_F(DirectoryFunctions, ApplicationDataPathFollowsTheRootAndChecksTheSize) {
    // With the root set to the test folder, the data path is the root followed by "ZTX/".
    vxr_set_application_data_root(Path("").c_str());
    const vxr_wstring expected = Path("ZTX/");
    std::vector<wchar_t> buffer(expected.size() + 1, L'#');
    // The size counts wide characters including the terminator. A size equal to the text length
    // has no room for the terminator, so the call fails and writes nothing.
    EXPECT_FALSE(vxr_get_application_data_path(buffer.data(), static_cast<uint32_t>(expected.size())));
    EXPECT_EQ(buffer[0], L'#');  // untouched
    ASSERT_TRUE(vxr_get_application_data_path(buffer.data(), static_cast<uint32_t>(expected.size() + 1)));
    EXPECT_EQ(vxr_wstring(buffer.data()), expected);
    // A null buffer fails whatever size is given.
    EXPECT_FALSE(vxr_get_application_data_path(nullptr, 100));

    // The folder made from it is usable as callers use it.
    EXPECT_TRUE(vxr_make_dir(vxr_wstring(buffer.data()) + L"cl.cache"));
    EXPECT_TRUE(fs::is_directory(m_root + "/ZTX/cl.cache"));

    // Extra separators at the end of the root collapse into the single one before "ZTX/".
    vxr_set_application_data_root((Path("") + L"//").c_str());  // one separator, not three
    ASSERT_TRUE(vxr_get_application_data_path(buffer.data(), static_cast<uint32_t>(buffer.size())));
    EXPECT_EQ(vxr_wstring(buffer.data()), expected);
}

TEST_F(DirectoryFunctions, ApplicationDataPathDefaultsToTheUsersDataFolder) {
    struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // The default is built from the passwd home directory, not from HOME. Trailing slashes are
    // trimmed, but a lone "/" is kept.
    std::string home = entry->pw_dir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    const vxr_wstring expected = vxr_from_utf8_to_unicode(vxr_string((home + "/.local/share/ZTX/").c_str()));
    wchar_t buffer[1024];
    ASSERT_TRUE(vxr_get_application_data_path(buffer, 1024));
    EXPECT_EQ(vxr_wstring(buffer), expected);
}

// This build reports no process folder.
TEST(DirectoryProcess, ProcessFolderIsEmpty) { EXPECT_TRUE(vxr_get_process_folder().empty()); }

}  // namespace
