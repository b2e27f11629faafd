// Directories and the application's data folder.
//
// Paths may use '\' or '/' as separator; both are turned into this machine's
// separator before they reach the operating system.
#pragma once

#include <sys/stat.h>

#include "vxr/strings.h"

namespace vxr {

// One directory entry, packed without padding.
#pragma pack(push, 1)
struct vxr_file_item_descriptor {
    uint32_t attrib;       // VXR_FILE_ATTRIBUTE_* bits
    int64_t time_create;   // seconds since 1970 (status change time on this system)
    int64_t time_access;   // last access
    int64_t time_write;    // last write
    int64_t size;          // bytes
    wchar_t name[260];     // name without directory, zero-terminated
};
#pragma pack(pop)
static_assert(offsetof(vxr_file_item_descriptor, time_create) == 4, "descriptor layout");
static_assert(offsetof(vxr_file_item_descriptor, size) == 28, "descriptor layout");
static_assert(offsetof(vxr_file_item_descriptor, name) == 36, "descriptor layout");
static_assert(sizeof(vxr_file_item_descriptor) == 36 + 260 * sizeof(wchar_t), "descriptor layout");

#define VXR_FILE_ATTRIBUTE_READONLY 0x01u
#define VXR_FILE_ATTRIBUTE_HIDDEN 0x02u
#define VXR_FILE_ATTRIBUTE_DIRECTORY 0x10u
#define VXR_FILE_ATTRIBUTE_ARCHIVE 0x20u

// Creates every directory along the path; existing ones and failures are ignored.
// Always true.
VXR_CORE_API bool vxr_make_dir(const vxr_wstring& path);
// Deletes a file (or a link itself, never its target).
VXR_CORE_API bool vxr_delete_file(const vxr_wstring& path);
// Removes a directory; with recursive, its whole content first. Links inside the
// tree are removed as links: nothing outside the tree is touched. Stops at the
// first entry it cannot delete and answers false.
VXR_CORE_API bool vxr_delete_dir(const vxr_wstring& path, bool recursive);
// True when the path names a directory (one trailing separator is allowed).
VXR_CORE_API bool vxr_dir_exists(const vxr_wstring& path);
// stat() of the path; true when it was read.
VXR_CORE_API bool vxr_file_stat(const vxr_wstring& path, struct stat* status);
// Lists the entries matching a pattern: a directory, a separator and a wild-card
// name ("*.*", "*.txt", "a?c"). Directories first, then by name (collation of the
// global locale taken at load); never "." or "..". False with items empty when
// nothing matches or the directory cannot be read.
VXR_CORE_API bool vxr_enumerate_directory(const vxr_wstring& pattern, vxr_vector<vxr_file_item_descriptor>& items);
// The folder of the process: always the empty string in this flavour.
VXR_CORE_API vxr_wstring vxr_get_process_folder();

}  // namespace vxr

// The framework's data folder of the application, ending with a separator: the
// user's data folder (~/.local/share, the home directory taken from the user
// database) followed by "ZTX/". size counts wide characters including the
// terminator; false, leaving path untouched, when it is too small.
VXR_C_API bool vxr_get_application_data_path(wchar_t* path, uint32_t size);

// Points the application data folder somewhere else (tests, sandboxes). The
// folder given replaces the user's data folder: the result is folder + "/ZTX/"
// (separators ending folder are not repeated). Null or an empty
// text goes back to the user's data folder.
VXR_C_API void vxr_set_application_data_root(const wchar_t* folder);
