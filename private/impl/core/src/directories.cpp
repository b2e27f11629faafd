// Directories and the application data folder on POSIX.
#include "vxr/directories.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <locale>
#include <string>
#include <vector>

#include "vxr/check.h"

namespace vxr {

namespace {

// Scope name passed to the out-of-memory handlers at the end of the file.
constexpr wchar_t kScope[] = L"Directories";

// Both separator styles are accepted, so paths written with backslashes are trimmed correctly too.
bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The path as the operating system takes it: '/' separators, UTF-8 bytes.
std::string NativePath(const vxr_wstring& path) {
    const vxr_string utf8 = vxr_from_unicode_to_utf8(vxr_convert_path_to_os_accepted_path(path));
    return std::string(utf8.c_str(), utf8.size());
}

// The collation that sorts listings: a copy of the global locale taken once.
struct Collation {
    std::locale locale;
    const std::collate<wchar_t>* facet;
    // The facet pointer refers into this object's own locale copy, so it stays valid for as long
    // as the Collation lives.
    Collation() : locale(), facet(&std::use_facet<std::collate<wchar_t>>(locale)) {}
};

const Collation& GetCollation() {
    // Built on first use and kept for the life of the process; initialization of a function-local
    // static is thread-safe.
    static const Collation collation;
    return collation;
}

// Taken while the library loads, so a later change of the global locale does not
// change the order of listings.
[[maybe_unused]] const Collation& g_loadTimeCollation = GetCollation();

// Directories come before files, and otherwise names are in collation order. Each name is read up
// to at most 260 characters.
bool CompareFileItems(const vxr_file_item_descriptor& a, const vxr_file_item_descriptor& b) {
    const bool aDir = (a.attrib & VXR_FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool bDir = (b.attrib & VXR_FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (aDir != bDir) return aDir;
    const size_t aLen = wcsnlen(a.name, 260), bLen = wcsnlen(b.name, 260);
    return GetCollation().facet->compare(a.name, a.name + aLen, b.name, b.name + bLen) < 0;
}

wchar_t Lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Wild-card match ('*' any run, '?' one character), case-insensitive for A-Z.
// "*.*" matches every name, with or without a dot.
bool MatchPattern(const wchar_t* pattern, const wchar_t* name) {
    // Without this shortcut, the general matcher would need a dot in the name for "*.*" to match.
    if (wcscmp(pattern, L"*.*") == 0) return true;
    // Backtracking state: star is the last '*' seen, and resume is the name position it currently
    // stands for. Example: "a*c" against "abxc". After "a", the '*' is recorded. 'c' then fails
    // against 'b' and against 'x', and each failure makes the star take one more character. 'c'
    // finally matches 'c', and the match is true.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name != L'\0') {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || (*pattern != L'\0' && Lower(*pattern) == Lower(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == L'\0';
}

// Builds the attribute bits from lstat data, so a link is described as itself and not as its
// target.
uint32_t Attributes(const std::string& fullPath, const struct stat& linkStatus, const char* name) {
    uint32_t attrib = 0;
    if (S_ISLNK(linkStatus.st_mode)) {
        attrib |= 0x400;  // reparse point: a link, deleted as a link
        struct stat target;
        // stat follows the link. A link to a directory also gets the directory bit, but a broken
        // link does not.
        if (stat(fullPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attrib |= VXR_FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISDIR(linkStatus.st_mode)) {
        attrib |= VXR_FILE_ATTRIBUTE_DIRECTORY;
    } else {
        attrib |= VXR_FILE_ATTRIBUTE_ARCHIVE;
    }
    // Links never get the read-only bit, because their own permission bits carry no meaning.
    if ((linkStatus.st_mode & S_IWUSR) == 0 && !S_ISLNK(linkStatus.st_mode)) attrib |= VXR_FILE_ATTRIBUTE_READONLY;
    if (name[0] == '.') attrib |= VXR_FILE_ATTRIBUTE_HIDDEN;
    return attrib;
}

// The path without trailing separators (the root "/" stays).
vxr_wstring WithoutTrailingSeparators(const vxr_wstring& path) {
    // Example: "/a/b//" becomes "/a/b", and "/" stays "/".
    vxr_wstring result(path);
    while (result.size() > 1 && IsSeparator(result.back())) result.pop_back();
    return result;
}

// ---- application data root -----------------------------------------------------------

struct DataRoot {
    // folder is read and written only while lock is held.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::wstring folder;  // empty: the user's data folder
};

DataRoot& GetDataRoot() {
    // Intentionally leaked, so the lock and folder stay valid during static destruction.
    static DataRoot* root = new DataRoot;  // never destroyed: usable from exit-time code
    return *root;
}

// The user's data folder from the user database (no environment variables).
bool UserDataFolder(std::wstring* folder) {
    // sysconf returns -1 when there is no limit, so a fixed size is used instead.
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize <= 0) bufferSize = 16384;
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    struct passwd entry;
    struct passwd* result = nullptr;
    // Any lookup failure, or an entry with no home directory, gives false; no other source is
    // tried.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
        return false;
    }
    const vxr_wstring home = vxr_from_utf8_to_unicode(vxr_string(result->pw_dir));
    folder->assign(home.c_str(), home.size());
    while (folder->size() > 1 && folder->back() == L'/') folder->pop_back();
    *folder += L"/.local/share";
    return true;
}

}  // namespace

// Creates each prefix of the path in turn, for example "/a", "/a/b", "/a/b/c". The result of mkdir
// is ignored, so existing levels are fine and the function always returns true. New directories
// get mode 0777 as limited by the process umask.
bool vxr_make_dir(const vxr_wstring& path) {
    const vxr_wstring osPath = vxr_convert_path_to_os_accepted_path(path);
    size_t position = 0;
    while (true) {
        // A separator at index 0 (the root) is never a cut point.
        const size_t next = osPath.find(L'/', position + 1);
        const vxr_wstring prefix = osPath.substr(0, next);
        if (!prefix.empty()) mkdir(NativePath(prefix).c_str(), 0777);
        // A trailing separator ends the loop, so "/a/b/" stops after "/a/b" and never asks for an
        // empty name.
        if (next == vxr_wstring::npos || next + 1 >= osPath.size()) break;
        position = next;
    }
    return true;
}

bool vxr_delete_file(const vxr_wstring& path) {
    if (path.empty()) return false;
    // Empty paths are refused before any conversion.
    return unlink(NativePath(path).c_str()) == 0;
}

// The recursive form deletes children depth-first and returns false at the first child it cannot
// delete, leaving the rest in place. Without recursion, rmdir fails on a directory that is not
// empty.
bool vxr_delete_dir(const vxr_wstring& path, bool recursive) {
    if (path.empty()) return false;
    if (recursive) {
        // A link is removed as a link: its target is outside this tree.
        struct stat status;
        const vxr_wstring bare = WithoutTrailingSeparators(path);
        if (lstat(NativePath(bare).c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            return unlink(NativePath(bare).c_str()) == 0;
        }
        vxr_wstring dir(path);
        if (!IsSeparator(dir.back())) dir += L'/';
        vxr_vector<vxr_file_item_descriptor> items;
        // The result is ignored: an empty directory gives false with no items, and the loop simply
        // does nothing.
        vxr_enumerate_directory(dir + L"*.*", items);
        for (const vxr_file_item_descriptor& item : items) {
            const vxr_wstring child = dir + item.name;
            bool deleted;
            // Links are checked first. A link to a directory also carries the directory bit, and
            // it must be unlinked rather than entered.
            if ((item.attrib & 0x400) != 0) {
                deleted = vxr_delete_file(child);
            } else if ((item.attrib & VXR_FILE_ATTRIBUTE_DIRECTORY) != 0) {
                deleted = vxr_delete_dir(child, true);
            } else {
                deleted = vxr_delete_file(child);
            }
            if (!deleted) return false;
        }
    }
    return rmdir(NativePath(path).c_str()) == 0;
}

bool vxr_dir_exists(const vxr_wstring& path) {
    vxr_wstring shortened(path);
    // Only one trailing separator is removed. stat follows links, so a link to a directory counts
    // as a directory.
    if (shortened.size() > 1 && IsSeparator(shortened.back())) shortened.pop_back();
    struct stat status;
    if (!vxr_file_stat(shortened, &status)) return false;
    return S_ISDIR(status.st_mode);
}

bool vxr_file_stat(const vxr_wstring& path, struct stat* status) {
    if (status == nullptr || path.empty()) return false;
    return stat(NativePath(path).c_str(), status) == 0;
}

// Splits the pattern at its last '/' into a directory and a wild-card mask. A pattern with no '/'
// searches the current directory. Returns false, with items cleared, when the mask is empty, the
// directory cannot be opened or nothing matches. Otherwise items holds the matches in
// CompareFileItems order.
bool vxr_enumerate_directory(const vxr_wstring& pattern, vxr_vector<vxr_file_item_descriptor>& items) {
    items.clear();
    const vxr_wstring osPattern = vxr_convert_path_to_os_accepted_path(pattern);
    const size_t slash = osPattern.rfind(L'/');
    vxr_wstring dir, mask;
    if (slash == vxr_wstring::npos) {
        dir = L".";
        mask = osPattern;
    } else {
        // A pattern such as "/x" searches the root directory "/".
        dir = slash == 0 ? vxr_wstring(L"/") : osPattern.substr(0, slash);
        mask = osPattern.substr(slash + 1);
    }
    if (mask.empty()) return false;

    const std::string nativeDir = NativePath(dir);
    DIR* handle = opendir(nativeDir.c_str());
    if (handle == nullptr) return false;
    while (struct dirent* entry = readdir(handle)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        const vxr_wstring name = vxr_from_utf8_to_unicode(vxr_string(entry->d_name));
        if (!MatchPattern(mask.c_str(), name.c_str())) continue;
        const std::string fullPath = nativeDir + "/" + entry->d_name;
        struct stat status;
        // Skips an entry whose status cannot be read.
        if (lstat(fullPath.c_str(), &status) != 0) continue;  // vanished meanwhile

        vxr_file_item_descriptor item;
        memset(&item, 0, sizeof(item));
        item.attrib = Attributes(fullPath, status, entry->d_name);
        // On POSIX, st_ctime is the time of the last status change, not the creation time.
        item.time_create = static_cast<int64_t>(status.st_ctime);
        item.time_access = static_cast<int64_t>(status.st_atime);
        item.time_write = static_cast<int64_t>(status.st_mtime);
        item.size = static_cast<int64_t>(status.st_size);
        // Names are cut to 259 characters so the terminator fits.
        const size_t length = std::min<size_t>(name.size(), 259);
        wmemcpy(item.name, name.c_str(), length);
        item.name[length] = L'\0';
        items.push_back(item);
    }
    closedir(handle);
    if (items.empty()) return false;
    std::sort(items.begin(), items.end(), CompareFileItems);
    return true;
}

// Always returns an empty string.
vxr_wstring vxr_get_process_folder() { return vxr_wstring(); }

}  // namespace vxr

// Writes the data root followed by "ZTX/". size counts wide characters including the terminator.
// With no root set and home "/home/u", the text is "/home/u/.local/share/ZTX/", which is 25
// characters, so size must be at least 26. On failure, path is left unchanged.
bool vxr_get_application_data_path(wchar_t* path, uint32_t size) try {
    if (path == nullptr) return false;
    std::wstring folder;
    {
        vxr::DataRoot& root = vxr::GetDataRoot();
        pthread_mutex_lock(&root.lock);
        // Only a copy is made under the lock, so the user database lookup runs without holding it.
        folder = root.folder;
        pthread_mutex_unlock(&root.lock);
    }
    if (folder.empty() && !vxr::UserDataFolder(&folder)) return false;
    while (folder.size() > 1 && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
    // folder cannot be empty here: either a root was set or UserDataFolder filled it.
    if (folder.back() != L'/') folder += L'/';
    folder += L"ZTX/";
    if (static_cast<uint64_t>(size) < folder.size() + 1) return false;
    wmemcpy(path, folder.c_str(), folder.size() + 1);
    return true;
}
// An allocation failure inside the function returns false instead of propagating.
VXR_CATCH_OUT_OF_MEMORY_RETURN(vxr::kScope, false)

void vxr_set_application_data_root(const wchar_t* folder) try {
    vxr::DataRoot& root = vxr::GetDataRoot();
    pthread_mutex_lock(&root.lock);
    // A null folder clears the root, and later calls fall back to the user's data folder.
    root.folder = (folder != nullptr) ? folder : L"";
    pthread_mutex_unlock(&root.lock);
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(vxr::kScope, void())
