// Strings: formatting, case, UTF-8, multibyte, hexadecimal and URL-escaped text, paths.
#include "vxr/strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale>
#include <string>
#include <type_traits>
#include <utility>

namespace vxr {

// The set of characters escaped in URLs when escapeAll is set, while the short set leaves & and =
// alone. init_priority(200) builds both strings before static objects of default priority, so
// those objects' initializers can use them.
__attribute__((init_priority(200))) const vxr_string vxr_url_reserved_characters(":? %,;@&=+$<>#\"");
__attribute__((init_priority(200))) const vxr_string vxr_url_reserved_characters_short(":? %,;@+$<>#\"");

namespace {

// U+FFFD, the Unicode replacement character, is written for anything that cannot be encoded or
// decoded.
const uint32_t kReplacement = 0xFFFD;

// ---- UTF-8 -------------------------------------------------------------------------

void AppendUtf8(vxr_string& out, uint32_t cp) {
    // Values past U+10FFFF and lone surrogates cannot be encoded and become U+FFFD. E.g. U+00E9
    // gives 0xC0|(0xE9>>6)=0xC3, then 0x80|(0xE9&0x3F)=0xA9.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Encodes up to the first NUL (or count units). A high surrogate followed by a low
// one (text that came from UTF-16) is joined into its code point.
void EncodeUtf8(vxr_string& out, const wchar_t* text, size_t count) {
    for (size_t i = 0; i < count && text[i] != L'\0'; ++i) {
        uint32_t cp = static_cast<uint32_t>(text[i]);
        // Pairing needs the next unit inside count. E.g. 0xD83D then 0xDE00 give
        // 0x10000+(0x3D<<10)+0x200=0x1F600. A high surrogate with no low one stays alone, and
        // AppendUtf8 turns it into U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count) {
            const uint32_t low = static_cast<uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, cp);
    }
}

// Decodes up to the first NUL (or count bytes). Each ill-formed sequence (maximal
// subpart) becomes one U+FFFD; overlong forms, surrogates and values above
// U+10FFFF are ill-formed.
void DecodeUtf8(vxr_wstring& out, const char* text, size_t count) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < count && s[i] != 0) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        // The lead byte fixes the length and the allowed range of the first continuation byte. E0
        // needs A0..BF (no overlong form), ED needs 80..9F (no surrogates), F0 needs 90..BF and F4
        // needs 80..8F (nothing past U+10FFFF). C0, C1 and F5..FF are never accepted as leads.
        int length = 0;
        uint32_t cp = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 1; k < length; ++k, ++j) {
            // Bytes past count read as 0 and fail the range test, so a sequence cut off by count
            // or by a NUL becomes U+FFFD.
            const unsigned char c = (j < count) ? s[j] : 0;
            const unsigned char lo = (k == 1) ? low : 0x80;
            const unsigned char hi = (k == 1) ? high : 0xBF;
            if (c < lo || c > hi) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        out += static_cast<wchar_t>(ok ? cp : kReplacement);
        // i moves to the byte that failed rather than past it, so that byte starts the next
        // sequence. E.g. E2 82 41 gives U+FFFD and then 'A'.
        i = j;
    }
}

// ---- formatting ----------------------------------------------------------------------
// The system's format conventions, in both widths, formatted without depending on the
// C library's locale for text: strings and characters are converted here (UTF-8
// between the widths); numbers go through snprintf one conversion at a time.

template <class C>
struct Text;
// Narrow output copies narrow text as it is and encodes wide text as UTF-8.
template <>
struct Text<char> {
    typedef vxr_string String;
    static void AppendNarrow(String& out, const char* s, size_t n) { out.append(s, n); }
    static void AppendWide(String& out, const wchar_t* s, size_t n) { EncodeUtf8(out, s, n); }
};
// Wide output decodes narrow text as UTF-8 and copies wide text up to n units or a NUL.
template <>
struct Text<wchar_t> {
    typedef vxr_wstring String;
    static void AppendNarrow(String& out, const char* s, size_t n) { DecodeUtf8(out, s, n); }
    static void AppendWide(String& out, const wchar_t* s, size_t n) {
        for (size_t i = 0; i < n && s[i] != L'\0'; ++i) out += s[i];
    }
};

// Counts units up to a NUL, or at most precision when precision is not negative, so %.3s never
// reads past the third unit.
template <class C>
size_t Length(const C* s, int precision) {
    size_t n = 0;
    while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n] != 0) ++n;
    return n;
}

// Pads with spaces up to width, on the right when left is set and otherwise on the left. A piece
// at or over the width is not cut.
template <class C>
void Pad(typename Text<C>::String& out, typename Text<C>::String&& piece, int width, bool left) {
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    if (piece.size() >= w) {
        out += piece;
    } else if (left) {
        out += piece;
        out.append(w - piece.size(), static_cast<C>(' '));
    } else {
        out.append(w - piece.size(), static_cast<C>(' '));
        out += piece;
    }
}

// Formats one numeric conversion with snprintf; false when it cannot.
template <class C, class V>
bool AppendNumber(typename Text<C>::String& out, const std::string& conv, V value) {
    // Most results fit in 128 bytes. A longer one is measured by the first call's return value and
    // then formatted again into a buffer of exact size. The output is narrow text, which
    // AppendNarrow decodes for wide strings.
    char small[128];
    const int n = snprintf(small, sizeof(small), conv.c_str(), value);
    if (n < 0) return false;
    if (static_cast<size_t>(n) < sizeof(small)) {
        Text<C>::AppendNarrow(out, small, static_cast<size_t>(n));
        return true;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    if (snprintf(&big[0], big.size(), conv.c_str(), value) != n) return false;
    Text<C>::AppendNarrow(out, big.data(), static_cast<size_t>(n));
    return true;
}

// The length modifier read from the format, which chooses the type that va_arg takes.
enum Size { kDefault, kChar, kShort, kLong, kLongLong, kLongDouble, kIntMax, kSizeT, kPtrDiff, k32, k64 };

// Walks the format, copying plain text and handing each conversion to snprintf or to the string
// code. It returns false on a width or precision too large to parse, or when a number cannot be
// formatted.
template <class C>
bool Format(typename Text<C>::String& out, const C* format, va_list args) {
    const bool wideFormat = std::is_same<C, wchar_t>::value;
    const C* p = format;
    while (*p != 0) {
        if (*p != static_cast<C>('%')) {
            out += *p++;
            continue;
        }
        // start marks the '%' so that an incomplete or unknown conversion can be copied back as
        // text, and %% gives a single %.
        const C* start = p++;
        if (*p == static_cast<C>('%')) {
            out += *p++;
            continue;
        }
        std::string flags;
        // Flags are kept as text for snprintf, and only '-' is read here, for Pad.
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') {
            flags += static_cast<char>(*p++);
        }
        int width = -1;
        // A negative width given through * means left-justify with its absolute value.
        if (*p == '*') {
            width = va_arg(args, int);
            if (width < 0) {
                flags += '-';
                width = -width;
            }
            ++p;
        } else if (*p >= '0' && *p <= '9') {
            width = 0;
            while (*p >= '0' && *p <= '9') {
                // Stops before width*10 could leave the range of int: 100000000*10+9 still fits.
                if (width > 100000000) return false;
                width = width * 10 + static_cast<int>(*p++ - '0');
            }
        }
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            if (*p == '*') {
                precision = va_arg(args, int);
                // A negative precision given through * counts as no precision at all.
                if (precision < 0) precision = -1;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') {
                    if (precision > 100000000) return false;
                    precision = precision * 10 + static_cast<int>(*p++ - '0');
                }
            }
        }
        Size size = kDefault;
        if (*p == 'h') {
            ++p;
            size = kShort;
            if (*p == 'h') {
                ++p;
                size = kChar;
            }
        } else if (*p == 'l') {
            ++p;
            size = kLong;
            if (*p == 'l') {
                ++p;
                size = kLongLong;
            }
        } else if (*p == 'w') {
            ++p;
            size = kLong;
        } else if (*p == 'L' || *p == 'q') {
            ++p;
            size = kLongDouble;
        } else if (*p == 'j') {
            ++p;
            size = kIntMax;
        } else if (*p == 'z') {
            ++p;
            size = kSizeT;
        } else if (*p == 't') {
            ++p;
            size = kPtrDiff;
        } else if (*p == 'I') {
            ++p;
            if (p[0] == '6' && p[1] == '4') {
                p += 2;
                size = k64;
            } else if (p[0] == '3' && p[1] == '2') {
                p += 2;
                size = k32;
            } else {
                size = kSizeT;
            }
        }
        const C conversion = *p;
        if (conversion == 0) {
            // An incomplete conversion at the end is kept as text.
            while (*start != 0) out += *start++;
            return true;
        }
        ++p;

        // The snprintf spec is rebuilt from the parsed parts with a fixed length, and the argument
        // is widened to match. E.g. "%-5hd" with 7 reads a short through int, conv becomes
        // "%-5lld" and the output is 7 followed by four spaces.
        std::string conv = "%" + flags;
        if (width >= 0) conv += std::to_string(width);
        if (precision >= 0) conv += "." + std::to_string(precision);
        const bool left = flags.find('-') != std::string::npos;

        switch (conversion) {
            case 'd':
            case 'i': {
                long long value;
                // Arguments narrower than int arrive promoted to int, so hh and h read an int and
                // cut it back. z and t both read a ptrdiff_t.
                switch (size) {
                    case kChar: value = static_cast<signed char>(va_arg(args, int)); break;
                    case kShort: value = static_cast<short>(va_arg(args, int)); break;
                    case kLong: value = va_arg(args, long); break;
                    case kLongLong:
                    case k64: value = va_arg(args, long long); break;
                    case kIntMax: value = va_arg(args, intmax_t); break;
                    case kSizeT:
                    case kPtrDiff: value = va_arg(args, ptrdiff_t); break;
                    default: value = va_arg(args, int); break;
                }
                if (!AppendNumber<C>(out, conv + "lld", value)) return false;
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                unsigned long long value;
                // hh and h read an unsigned and cut it, while z and t read a size_t. The letter o,
                // x or X is kept after ll.
                switch (size) {
                    case kChar: value = static_cast<unsigned char>(va_arg(args, unsigned)); break;
                    case kShort: value = static_cast<unsigned short>(va_arg(args, unsigned)); break;
                    case kLong: value = va_arg(args, unsigned long); break;
                    case kLongLong:
                    case k64: value = va_arg(args, unsigned long long); break;
                    case kIntMax: value = va_arg(args, uintmax_t); break;
                    case kSizeT:
                    case kPtrDiff: value = va_arg(args, size_t); break;
                    default: value = va_arg(args, unsigned); break;
                }
                if (!AppendNumber<C>(out, conv + "ll" + static_cast<char>(conversion), value)) return false;
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                // Only L or q reads a long double, because float arguments arrive as double.
                if (size == kLongDouble) {
                    const long double value = va_arg(args, long double);
                    if (!AppendNumber<C>(out, conv + "L" + static_cast<char>(conversion), value)) return false;
                } else {
                    const double value = va_arg(args, double);
                    if (!AppendNumber<C>(out, conv + static_cast<char>(conversion), value)) return false;
                }
                break;
            }
            case 'p': {
                // %p also goes through snprintf, so its text follows the C library's format.
                void* value = va_arg(args, void*);
                if (!AppendNumber<C>(out, conv + "p", value)) return false;
                break;
            }
            case 'c':
            case 'C': {
                // Which width the argument has: the format's own for %c, the other for
                // %C; h forces narrow, l/w wide.
                bool wideArg = (conversion == 'c') ? wideFormat : !wideFormat;
                if (size == kShort) wideArg = false;
                if (size == kLong) wideArg = true;
                typename Text<C>::String piece;
                if (wideArg) {
                    const wchar_t ch = static_cast<wchar_t>(va_arg(args, wint_t));
                    // A zero character is kept as a NUL in the piece, and vxr_string_formatVA then
                    // ends the text there.
                    if (ch == 0) {
                        piece += static_cast<C>(0);
                    } else {
                        Text<C>::AppendWide(piece, &ch, 1);
                    }
                } else {
                    const char ch = static_cast<char>(va_arg(args, int));
                    if (ch == 0) {
                        piece += static_cast<C>(0);
                    } else {
                        Text<C>::AppendNarrow(piece, &ch, 1);
                    }
                }
                Pad<C>(out, std::move(piece), width, left);
                break;
            }
            case 's':
            case 'S': {
                bool wideArg = (conversion == 's') ? wideFormat : !wideFormat;
                if (size == kShort) wideArg = false;
                if (size == kLong) wideArg = true;
                typename Text<C>::String piece;
                // Both widths are read as an untyped pointer. A null one prints (null), padded
                // like any other string.
                const void* value = va_arg(args, const void*);
                if (value == nullptr) {
                    Text<C>::AppendNarrow(piece, "(null)", 6);
                } else if (wideArg) {
                    const wchar_t* s = static_cast<const wchar_t*>(value);
                    Text<C>::AppendWide(piece, s, Length(s, precision));
                } else {
                    const char* s = static_cast<const char*>(value);
                    Text<C>::AppendNarrow(piece, s, Length(s, precision));
                }
                Pad<C>(out, std::move(piece), width, left);
                break;
            }
            case 'n':
                // Never writes through an argument: the pointer is consumed and ignored.
                (void)va_arg(args, void*);
                break;
            default:
                // Unknown conversion: kept as text, no argument consumed.
                while (start != p) out += *start++;
                break;
        }
    }
    return true;
}

// Case folding for the comparisons and searches below, done through the global locale.
template <class S>
S Lowered(const S& text) {
    return vxr_string_to_lower(text);
}

// Reads one hex digit of either case into *value, which is left untouched when the result is
// false.
bool IsHexDigit(char c, unsigned* value) {
    if (c >= '0' && c <= '9') {
        *value = static_cast<unsigned>(c - '0');
        return true;
    }
    if (c >= 'a' && c <= 'f') {
        *value = static_cast<unsigned>(c - 'a' + 10);
        return true;
    }
    if (c >= 'A' && c <= 'F') {
        *value = static_cast<unsigned>(c - 'A' + 10);
        return true;
    }
    return false;
}

}  // namespace

// ---- formatting --------------------------------------------------------------------

vxr_string vxr_string_formatVA(const char* format, va_list args) {
    vxr_string out;
    if (format == nullptr) return out;
    // Format works on a copy, so the walk never uses args itself.
    va_list copy;
    va_copy(copy, args);
    const bool ok = Format<char>(out, format, copy);
    va_end(copy);
    // Any failure yields an empty string instead of partial output.
    if (!ok) out.clear();
    // The text ends at its first NUL (a "%c" of 0), as the C library's output would.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

vxr_wstring vxr_string_formatVA(const wchar_t* format, va_list args) {
    vxr_wstring out;
    if (format == nullptr) return out;
    va_list copy;
    va_copy(copy, args);
    const bool ok = Format<wchar_t>(out, format, copy);
    va_end(copy);
    if (!ok) out.clear();
    out.resize(std::char_traits<wchar_t>::length(out.c_str()));
    return out;
}

// Both variadic forms forward to the va_list versions and share their rules, so a null format
// gives empty text.
vxr_string vxr_string_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vxr_string result = vxr_string_formatVA(format, args);
    va_end(args);
    return result;
}

vxr_wstring vxr_string_format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    vxr_wstring result = vxr_string_formatVA(format, args);
    va_end(args);
    return result;
}

// ---- case ---------------------------------------------------------------------------

vxr_string vxr_string_to_lower(const vxr_string& text) {
    vxr_string result(text);
    if (!result.empty()) {
        // Each char is mapped on its own through the ctype facet of the current global C++ locale,
        // so a multibyte sequence is treated byte by byte.
        std::use_facet<std::ctype<char>>(std::locale()).tolower(&result[0], &result[0] + result.size());
    }
    return result;
}

vxr_string vxr_string_to_upper(const vxr_string& text) {
    vxr_string result(text);
    if (!result.empty()) {
        std::use_facet<std::ctype<char>>(std::locale()).toupper(&result[0], &result[0] + result.size());
    }
    return result;
}

vxr_wstring vxr_string_to_lower(const vxr_wstring& text) {
    vxr_wstring result(text);
    if (!result.empty()) {
        std::use_facet<std::ctype<wchar_t>>(std::locale()).tolower(&result[0], &result[0] + result.size());
    }
    return result;
}

vxr_wstring vxr_string_to_upper(const vxr_wstring& text) {
    vxr_wstring result(text);
    if (!result.empty()) {
        std::use_facet<std::ctype<wchar_t>>(std::locale()).toupper(&result[0], &result[0] + result.size());
    }
    return result;
}

// Folds both strings to lower case, then reduces the ordinary comparison to -1, 0 or 1.
int vxr_string_ci_compare(const vxr_string& left, const vxr_string& right) {
    const vxr_string l = Lowered(left), r = Lowered(right);
    const int c = l.compare(r);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int vxr_string_ci_compare(const vxr_wstring& left, const vxr_wstring& right) {
    // Code unit by code unit, unsigned; a proper prefix sorts first.
    const vxr_wstring l = Lowered(left), r = Lowered(right);
    const size_t n = l.size() < r.size() ? l.size() : r.size();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = static_cast<uint32_t>(l[i]), b = static_cast<uint32_t>(r[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    // When both are equal over the shorter length, the shorter sorts first, e.g. L"ab" before
    // L"ABC".
    if (l.size() == r.size()) return 0;
    return l.size() < r.size() ? -1 : 1;
}

unsigned vxr_string_ci_find(const vxr_wstring& text, const vxr_wstring& pattern, unsigned offset) {
    // An offset past the end finds nothing, while an offset equal to the length still finds an
    // empty pattern there. Lowering keeps the length, so positions refer to the original text.
    if (offset > text.size()) return VXR_STRING_NPOS;
    const size_t position = Lowered(text).find(Lowered(pattern), offset);
    return position == vxr_wstring::npos ? VXR_STRING_NPOS : static_cast<unsigned>(position);
}

unsigned vxr_string_ci_rfind(const vxr_wstring& text, const vxr_wstring& pattern, unsigned offset) {
    // VXR_STRING_NPOS means search from the end. The result is the last match that starts at or
    // before the offset.
    const size_t from = (offset == VXR_STRING_NPOS) ? vxr_wstring::npos : offset;
    const size_t position = Lowered(text).rfind(Lowered(pattern), from);
    return position == vxr_wstring::npos ? VXR_STRING_NPOS : static_cast<unsigned>(position);
}

// ---- UTF-8 and multibyte --------------------------------------------------------------

vxr_string vxr_from_unicode_to_utf8(const vxr_wstring& text) {
    vxr_string result;
    EncodeUtf8(result, text.c_str(), text.size());
    return result;
}

vxr_wstring vxr_from_utf8_to_unicode(const vxr_string& text) {
    vxr_wstring result;
    DecodeUtf8(result, text.c_str(), text.size());
    return result;
}

// Uses the C library's current locale. wcstombs with a null target only measures the bytes. The
// buffer gets 8 spare bytes, and the final resize drops them. Empty input, an unconvertible
// character or a zero-byte result all give an empty string.
vxr_string vxr_from_unicode_to_multibyte(const vxr_wstring& text) {
    if (text.empty()) return vxr_string();
    const size_t measure = wcstombs(nullptr, text.c_str(), 0);
    if (measure == static_cast<size_t>(-1) || measure == 0) return vxr_string();
    vxr_string result(measure + 8, '\0');
    const size_t converted = wcstombs(&result[0], text.c_str(), result.size());
    if (converted == static_cast<size_t>(-1)) return vxr_string();
    result.resize(converted);
    return result;
}

vxr_wstring vxr_from_multibyte_to_unicode(const vxr_string& text) {
    if (text.empty()) return vxr_wstring();
    // Same steps in the other direction, with mbstowcs counting wide units.
    const size_t measure = mbstowcs(nullptr, text.c_str(), 0);
    if (measure == static_cast<size_t>(-1) || measure == 0) return vxr_wstring();
    vxr_wstring result(measure + 8, L'\0');
    const size_t converted = mbstowcs(&result[0], text.c_str(), result.size());
    if (converted == static_cast<size_t>(-1)) return vxr_wstring();
    result.resize(converted);
    return result;
}

// ---- URL-escaped text -------------------------------------------------------------------

vxr_string vxr_from_unicode_to_url_utf8(const vxr_wstring& path, bool escapeAll) {
    // Backslashes become slashes before encoding. Then each UTF-8 byte that is a control or space
    // (<=32), non-ASCII (>=127) or reserved becomes %XX in upper case, so the path a b\c becomes
    // a%20b/c.
    const vxr_string utf8 = vxr_from_unicode_to_utf8(vxr_convert_path_to_url_accepted_path(path));
    const vxr_string& reserved = escapeAll ? vxr_url_reserved_characters : vxr_url_reserved_characters_short;
    static const char kDigits[] = "0123456789ABCDEF";
    vxr_string result;
    result.reserve(utf8.size());
    for (const char c : utf8) {
        const unsigned char b = static_cast<unsigned char>(c);
        const bool escape = b <= 32 || b >= 127 || reserved.find(c) != vxr_string::npos;
        if (escape) {
            result += '%';
            result += kDigits[b >> 4];
            result += kDigits[b & 0x0F];
        } else {
            result += c;
        }
    }
    return result;
}

vxr_wstring vxr_from_url_utf8_to_unicode(const vxr_string& text) {
    vxr_string bytes;
    bytes.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        unsigned high = 0, low = 0;
        // An escape needs two hex digits inside the text. A decoded zero byte is refused, since
        // decoding stops at the first NUL and would cut the text there.
        if (c == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1], &high) && IsHexDigit(text[i + 2], &low) &&
            (high | low) != 0) {
            bytes += static_cast<char>((high << 4) | low);
            i += 3;
        } else {
            // A malformed or incomplete escape, and "%00", stay literal text.
            bytes += c;
            ++i;
        }
    }
    // The bytes are read as UTF-8, so %C3%A9 gives U+00E9 and ill-formed sequences become U+FFFD.
    return vxr_from_utf8_to_unicode(bytes);
}

// ---- hexadecimal text ---------------------------------------------------------------------

vxr_string vxr_from_string_to_hex_string(const vxr_string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    vxr_string result;
    // Each byte becomes two upper-case digits, high nibble first, so byte 0x4A gives "4A".
    result.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        result += kDigits[b >> 4];
        result += kDigits[b & 0x0F];
    }
    return result;
}

vxr_string vxr_from_hex_string_to_string(const vxr_string& text) {
    vxr_string result;
    result.reserve((text.size() + 1) / 2);
    // Reads the text in pairs. A lone last digit stands as the whole byte, a pair whose first
    // character is not hex gives byte 0, and a non-hex second character leaves just the first
    // digit. E.g. "4a7" gives 0x4A then 0x07, and "zz" gives 0x00.
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0, digit = 0;
        if (IsHexDigit(text[i], &digit)) {
            value = digit;
            if (i + 1 < text.size() && IsHexDigit(text[i + 1], &digit)) value = value * 16 + digit;
        }
        result += static_cast<char>(value);
    }
    return result;
}

// ---- paths --------------------------------------------------------------------------------

vxr_wstring vxr_convert_path_to_os_accepted_path(const vxr_wstring& path) {
    // Turns each backslash into a slash and changes nothing else.
    vxr_wstring result(path);
    for (wchar_t& c : result) {
        if (c == L'\\') c = L'/';
    }
    return result;
}

vxr_wstring vxr_convert_path_to_url_accepted_path(const vxr_wstring& path) {
    // Does the same rewrite as the OS form, and vxr_from_unicode_to_url_utf8 applies it before
    // escaping.
    vxr_wstring result(path);
    for (wchar_t& c : result) {
        if (c == L'\\') c = L'/';
    }
    return result;
}

}  // namespace vxr
