// Text layer: the framework's strings, printf-style formatting, case conversion and
// case-insensitive comparison, UTF-8, multibyte, hexadecimal and URL-escaped text,
// and the two path forms. Every function returns a new value; none keeps state.
//
// Format strings follow the system's own conventions, in both widths:
//   %s   a string of the format's own width (wide in a wide format)
//   %hs  a narrow string, %ls / %ws a wide string, %S a string of the other width
//   %hc, %lc, %C  characters likewise
//   %I64d, %I64u, %I64x, %I64X  64-bit integers; %I32d 32-bit; %Id pointer-sized
// Everything else is the C library's printf syntax.
#pragma once

#include <cstdarg>
#include <string>

#include "vxr/interface.h"

namespace vxr {

typedef std::basic_string<char, std::char_traits<char>, vxr_allocator<char>> vxr_string;
typedef std::basic_string<wchar_t, std::char_traits<wchar_t>, vxr_allocator<wchar_t>> vxr_wstring;

// Characters escaped in URLs: ":? %,;@&=+$<>#\"" and the same without '&' and '='.
VXR_CORE_API extern const vxr_string vxr_url_reserved_characters;
VXR_CORE_API extern const vxr_string vxr_url_reserved_characters_short;

// Formatting: the whole text, however long. A format the run-time cannot format
// gives an empty string.
VXR_CORE_API vxr_string vxr_string_format(const char* format, ...);
VXR_CORE_API vxr_wstring vxr_string_format(const wchar_t* format, ...);
VXR_CORE_API vxr_string vxr_string_formatVA(const char* format, va_list args);
VXR_CORE_API vxr_wstring vxr_string_formatVA(const wchar_t* format, va_list args);

// Case conversion with the global locale (A-Z and a-z with the classic locale).
VXR_CORE_API vxr_string vxr_string_to_lower(const vxr_string& text);
VXR_CORE_API vxr_string vxr_string_to_upper(const vxr_string& text);
VXR_CORE_API vxr_wstring vxr_string_to_lower(const vxr_wstring& text);
VXR_CORE_API vxr_wstring vxr_string_to_upper(const vxr_wstring& text);

// Case-insensitive comparison: negative, 0 or positive.
VXR_CORE_API int vxr_string_ci_compare(const vxr_string& left, const vxr_string& right);
VXR_CORE_API int vxr_string_ci_compare(const vxr_wstring& left, const vxr_wstring& right);

// Case-insensitive search: the position of the first occurrence at or after offset,
// or of the last one starting at or before offset (0xFFFFFFFF: from the end);
// VXR_STRING_NPOS when absent.
#define VXR_STRING_NPOS 0xFFFFFFFFu
VXR_CORE_API unsigned vxr_string_ci_find(const vxr_wstring& text, const vxr_wstring& pattern, unsigned offset);
VXR_CORE_API unsigned vxr_string_ci_rfind(const vxr_wstring& text, const vxr_wstring& pattern, unsigned offset);

// UTF-8 on code points. Conversion stops at the first NUL; ill-formed input becomes
// U+FFFD (and code points that UTF-8 cannot carry become U+FFFD as well).
VXR_CORE_API vxr_string vxr_from_unicode_to_utf8(const vxr_wstring& text);
VXR_CORE_API vxr_wstring vxr_from_utf8_to_unicode(const vxr_string& text);

// The C run-time's multibyte encoding of its current locale; text it cannot
// convert gives an empty string.
VXR_CORE_API vxr_string vxr_from_unicode_to_multibyte(const vxr_wstring& text);
VXR_CORE_API vxr_wstring vxr_from_multibyte_to_unicode(const vxr_string& text);

// URL-escaped UTF-8 of a path (separators become '/'). With escapeAll '&' and '='
// are escaped as well.
VXR_CORE_API vxr_string vxr_from_unicode_to_url_utf8(const vxr_wstring& path, bool escapeAll);
// Undoes the escapes. A malformed escape ("%" not followed by two hexadecimal
// digits) and "%00" are kept as literal text.
VXR_CORE_API vxr_wstring vxr_from_url_utf8_to_unicode(const vxr_string& text);

// Bytes to upper-case hexadecimal text, and back. Each pair of characters gives one
// byte; a character that is not a hexadecimal digit ends the pair's value (a pair
// that does not start with a digit gives 0). A final single digit is read alone.
VXR_CORE_API vxr_string vxr_from_string_to_hex_string(const vxr_string& bytes);
VXR_CORE_API vxr_string vxr_from_hex_string_to_string(const vxr_string& text);

// Path separators. The operating-system form uses the separator of this machine
// ('/'; every '\' becomes '/'); the URL form turns every '\' into '/'. Nothing
// else is touched. The file and directory functions of the framework accept both
// separators and convert themselves, so paths may be built with '\'.
VXR_CORE_API vxr_wstring vxr_convert_path_to_os_accepted_path(const vxr_wstring& path);
VXR_CORE_API vxr_wstring vxr_convert_path_to_url_accepted_path(const vxr_wstring& path);

}  // namespace vxr
