// Internal path helpers of the directory layer: separator normalisation, relative
// tests, canonical form and the relative path between two paths. They work on
// zero-terminated wide strings and write into caller buffers of
// VXR_PATH_BUFFER_SIZE wide characters. Both '\' and '/' separate components on
// input; results use '\'.
#pragma once

#include <cwchar>

#include "vxr/strings.h"

#define VXR_PATH_BUFFER_SIZE 1024

namespace vxr {
namespace paths {

inline bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Splits text at separators into its non-empty components.
inline vxr_vector<vxr_wstring> Components(const vxr_wstring& text) {
    vxr_vector<vxr_wstring> parts;
    vxr_wstring current;
    for (wchar_t c : text) {
        if (IsSeparator(c)) {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

// Copies text with its terminator into a buffer of VXR_PATH_BUFFER_SIZE; false when
// it does not fit.
inline bool CopyOut(wchar_t* out, const vxr_wstring& text) {
    if (text.size() + 1 > VXR_PATH_BUFFER_SIZE) return false;
    wmemcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace paths

// Replaces every '/' by '\' in place.
inline void vxr_path_to_backslashes(wchar_t* path) {
    if (path == nullptr) return;
    for (; *path != L'\0'; ++path) {
        if (*path == L'/') *path = L'\\';
    }
}

// True for a null or empty path. False when the path has a drive or protocol
// (':'), starts with two separators (network path) or starts with '/' (absolute on
// this system); true otherwise (a single leading '\' is relative to the drive).
inline bool vxr_path_is_relative(const wchar_t* path) {
    if (path == nullptr || path[0] == L'\0') return true;
    if (wcschr(path, L':') != nullptr) return false;
    if (paths::IsSeparator(path[0]) && paths::IsSeparator(path[1])) return false;
    if (path[0] == L'/') return false;
    return true;
}

// Canonical form: the root (up to the first ':', or "\\" for "\\?\UNC\" paths)
// stays; "." components go, ".." removes the component before it (or nothing at
// the top); names that merely start with dots are kept. A path whose rest is empty
// ends with '\'. False for null pointers or when the result does not fit.
inline bool vxr_path_canonicalize(wchar_t* canonicPath, const wchar_t* path) {
    if (canonicPath == nullptr || path == nullptr) return false;
    vxr_wstring root;
    vxr_wstring rest(path);
    const size_t colon = rest.find(L':');
    if (colon != vxr_wstring::npos) {
        root = rest.substr(0, colon + 1);
        rest.erase(0, colon + 1);
    } else {
        const vxr_wstring unc = L"\\\\?\\UNC\\";
        const size_t marker = rest.find(unc);
        if (marker != vxr_wstring::npos) {
            root = L"\\\\";
            rest.erase(0, marker + unc.size());
        }
    }
    const bool leading = !rest.empty() && paths::IsSeparator(rest.front());
    const bool trailing = !rest.empty() && paths::IsSeparator(rest.back());
    vxr_vector<vxr_wstring> kept;
    for (const vxr_wstring& part : paths::Components(rest)) {
        if (part == L".") continue;
        if (part == L"..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    vxr_wstring result = root;
    if (kept.empty()) {
        result += L'\\';
    } else {
        if (leading) result += L'\\';
        for (size_t i = 0; i < kept.size(); ++i) {
            if (i > 0) result += L'\\';
            result += kept[i];
        }
        if (trailing) result += L'\\';
    }
    return paths::CopyOut(canonicPath, result);
}

// The path that leads from `from` to `to`, compared case-insensitively component by
// component: ".\" when from has nothing beyond the shared part, "..\" for each
// further component of from, then the further components of to, then to's file
// name. False for null pointers, when not even the first component is shared or
// when the result does not fit.
inline bool vxr_path_relative_to(wchar_t* relativePath, const wchar_t* from, bool fromIsDirectory, const wchar_t* to,
                                 bool toIsDirectory) {
    if (relativePath == nullptr || from == nullptr || to == nullptr) return false;
    vxr_wstring source(from), target(to), fileName;
    if (!fromIsDirectory) {
        const size_t last = source.find_last_of(L"\\/");
        source.erase(last == vxr_wstring::npos ? 0 : last);
    }
    if (!toIsDirectory) {
        const size_t last = target.find_last_of(L"\\/");
        fileName = target.substr(last == vxr_wstring::npos ? 0 : last + 1);
        target.erase(last == vxr_wstring::npos ? 0 : last + 1);
    }
    const vxr_vector<vxr_wstring> a = paths::Components(source), b = paths::Components(target);
    size_t shared = 0;
    while (shared < a.size() && shared < b.size() && vxr_string_ci_compare(a[shared], b[shared]) == 0) ++shared;
    if (shared == 0) return false;
    vxr_wstring result;
    if (a.size() == shared) result += L".\\";
    for (size_t i = shared; i < a.size(); ++i) result += L"..\\";
    for (size_t i = shared; i < b.size(); ++i) {
        result += b[i];
        result += L'\\';
    }
    result += fileName;
    return paths::CopyOut(relativePath, result);
}

}  // namespace vxr
