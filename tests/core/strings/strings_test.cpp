// Text layer: formatting, case, UTF-8, multibyte, hexadecimal and URL text, paths.
#include "vxr/strings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using namespace vxr;

namespace {

// Shorthands that build the library's string types from literals.
vxr_string N(const char* s) { return vxr_string(s); }
vxr_wstring W(const wchar_t* s) { return vxr_wstring(s); }
// Takes an explicit length, so embedded NULs and high bytes are kept exactly.
vxr_string Bytes(const char* s, size_t n) { return vxr_string(s, n); }

// ---- formatting ---------------------------------------------------------------------

TEST(StringFormat, NarrowConversions) {
    // The value does not fit in 32 bits, so %I64d and %lld must read the full 64-bit argument.
    const long long big = 1234567890123LL;
    // The size prefixes truncate: %hd of 70000 gives 70000 - 65536 = 4464 and %hhd of 300 gives
    // 300 - 256 = 44. An unknown %y is echoed and takes no argument, so %d still gets 5, and a
    // null %s prints (null).
    struct Case {
        vxr_string actual;
        const char* expected;
    } cases[] = {
        {vxr_string_format("%d|%5d|%-5d|%05d|%+d", 42, 42, 42, 42, 42), "42|   42|42   |00042|+42"},
        {vxr_string_format("%u %x %X %#x %o", 4000000000u, 255u, 255u, 255u, 8u), "4000000000 ff FF 0xff 10"},
        {vxr_string_format("%I64d %I64u %I64x %I64X", -big, 18446744073709551615ULL, 0xabcdef012345ULL, 0xabcdef012345ULL),
         "-1234567890123 18446744073709551615 abcdef012345 ABCDEF012345"},
        {vxr_string_format("%lld %ld %zu %Id %I32d %hd %hhd", big, -5L, static_cast<size_t>(7),
                           static_cast<ptrdiff_t>(-8), -9, 70000, 300),
         "1234567890123 -5 7 -8 -9 4464 44"},
        {vxr_string_format("%s|%hs|%S|%ls|%ws|%.2s|%6s|%-6s|", "ab", "cd", L"ef", L"gh", L"ij", "klm", "no", "pq"),
         "ab|cd|ef|gh|ij|kl|    no|pq    |"},
        {vxr_string_format("%c%hc%C%lc", 'a', 'b', L'c', L'd'), "abcd"},
        {vxr_string_format("%f %.3f %e %g %.1f", 1.5, 2.0, 12345.678, 0.0001, -0.05), "1.500000 2.000 1.234568e+04 0.0001 -0.1"},
        {vxr_string_format("100%% %*d|%-*d|%.*s", 4, 7, 3, 8, 2, "xyz"), "100%    7|8  |xy"},
        {vxr_string_format("%S|%s", L"caf\u00e9", static_cast<const char*>(nullptr)), "caf\xC3\xA9|(null)"},
        {vxr_string_format("no arguments"), "no arguments"},
        {vxr_string_format("%y %d", 5), "%y 5"},
        {vxr_string_format("tail %"), "tail %"},
        {vxr_string_format("a%cb", 0), "a"},  // the text ends at its first NUL
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(StringFormat, WideConversions) {
    struct Case {
        vxr_wstring actual;
        const wchar_t* expected;
    } cases[] = {
        {vxr_string_format(L"%d|%5d|%-5d|%05d", -42, 42, 42, 42), L"-42|   42|42   |00042"},
        {vxr_string_format(L"%I64d=%I64u=%I64x", -1LL, 18446744073709551615ULL, 0x1ffffffffULL),
         L"-1=18446744073709551615=1ffffffff"},
        {vxr_string_format(L"%s|%hs|%S|%ls|%ws|%.3s|%5s|", L"wide", "narrow", "other", L"l", L"w", L"abcdef", L"x"),
         L"wide|narrow|other|l|w|abc|    x|"},
        {vxr_string_format(L"%c%hc%C%lc", L'\u00e9', 'b', 'c', L'\u20ac'), L"\u00e9bc\u20ac"},
        {vxr_string_format(L"%hs", "caf\xC3\xA9"), L"caf\u00e9"},
        {vxr_string_format(L"%s=%I64d\n", L"Buffer:Created", 4294967302LL), L"Buffer:Created=4294967302\n"},
        {vxr_string_format(L"%.2f%%", 99.5), L"99.50%"},
        {vxr_string_format(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)"},
        {vxr_string_format(L"a%cb%hc", L'\0', 'c'), L"a"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Output far beyond any fixed buffer must come back whole, including a 100000-character field
// width.
TEST(StringFormat, LongOutputIsWholeAndPercentNWritesNothing) {
    const vxr_string longText(100000, 'x');
    const vxr_string narrow = vxr_string_format("<%s>", longText.c_str());
    EXPECT_EQ(narrow.size(), longText.size() + 2);
    const vxr_wstring wide = vxr_string_format(L"%hs%hs", longText.c_str(), longText.c_str());
    EXPECT_EQ(wide.size(), 2 * longText.size());
    EXPECT_EQ(vxr_string_format("%100000d", 1).size(), 100000u);

    // %n consumes its pointer argument, yet the int keeps its old value and nothing is printed.
    int written = 12345;
    EXPECT_EQ(vxr_string_format("ab%ncd", &written), "abcd");
    EXPECT_EQ(written, 12345);
    // A null format gives an empty result.
    EXPECT_EQ(vxr_string_format(static_cast<const char*>(nullptr)), "");
}

// Formats twice from the same va_list; equal results show the function reads its own copy and
// leaves args where they were.
vxr_wstring FormatVA(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    vxr_wstring first = vxr_string_formatVA(format, args);
    vxr_wstring second = vxr_string_formatVA(format, args);  // the list is not consumed
    va_end(args);
    EXPECT_EQ(first, second);
    return first;
}

TEST(StringFormat, VaListFormsLeaveTheListUnread) {
    EXPECT_EQ(FormatVA(L"%d-%s-%I64d", 1, L"two", 3LL), L"1-two-3");
}

// ---- case ----------------------------------------------------------------------------------

TEST(StringCase, ConversionAndInsensitiveComparison) {
    // Narrow lowering changes only A-Z, so the byte \xC9 is left as it is.
    EXPECT_EQ(vxr_string_to_lower(N("AbC-1\xC9")), "abc-1\xC9");
    EXPECT_EQ(vxr_string_to_upper(N("AbC-1")), "ABC-1");
    EXPECT_EQ(vxr_string_to_lower(W(L"ABC\u00c9")), L"abc\u00c9");  // classic locale: A-Z only
    EXPECT_EQ(vxr_string_to_upper(W(L"abc")), L"ABC");
    struct Case {
        const wchar_t* left;
        const wchar_t* right;
        int sign;
    } cases[] = {{L"ABC", L"abd", -1}, {L"Abc", L"aBC", 0}, {L"abc", L"ab", 1}, {L"", L"", 0}, {L"", L"a", -1},
                 {L"Z", L"a", 1}, {L"\u00e9", L"z", 1}};
    for (const Case& c : cases) {
        // Only the sign of the result is specified.
        const int w = vxr_string_ci_compare(W(c.left), W(c.right));
        // (w > 0) - (w < 0) maps any int to -1, 0 or 1, e.g. a result of -3 becomes -1.
        EXPECT_EQ((w > 0) - (w < 0), c.sign) << c.left << " " << c.right;
    }
    EXPECT_LT(vxr_string_ci_compare(N("ABC"), N("abd")), 0);
    EXPECT_EQ(vxr_string_ci_compare(N("Abc"), N("aBC")), 0);
    EXPECT_GT(vxr_string_ci_compare(N("\xE9"), N("z")), 0);  // unsigned code units
}

TEST(StringCase, InsensitiveSearch) {
    // find searches from offset forward and rfind from offset backward: in "abAB", "ab" at offset
    // 1 finds 2 forward and 0 backward. An empty pattern matches at any offset up to the length,
    // and past the length rfind clamps to 2 while find fails.
    struct Case {
        const wchar_t* text;
        const wchar_t* pattern;
        unsigned offset;
        unsigned find, rfind;
    } cases[] = {
        {L"aXb", L"B", 0, 2, VXR_STRING_NPOS},
        {L"aXb", L"B", VXR_STRING_NPOS, VXR_STRING_NPOS, 2},
        {L"abAB", L"ab", 1, 2, 0},
        {L"abAB", L"ab", 3, VXR_STRING_NPOS, 2},
        {L"ab", L"abc", 0, VXR_STRING_NPOS, VXR_STRING_NPOS},
        {L"ab", L"", 1, 1, 1},
        {L"ab", L"", 2, 2, 2},
        {L"ab", L"", 3, VXR_STRING_NPOS, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vxr_string_ci_find(W(c.text), W(c.pattern), c.offset), c.find) << c.text << " " << c.offset;
        EXPECT_EQ(vxr_string_ci_rfind(W(c.text), W(c.pattern), c.offset), c.rfind) << c.text << " " << c.offset;
    }
}

// ---- UTF-8 ------------------------------------------------------------------------------------

TEST(StringUtf8, RoundTripsEveryPlane) {
    // The texts cover the boundaries between two-, three- and four-byte encodings, up to U+10FFFF.
    const wchar_t* texts[] = {L"", L"plain", L"caf\u00e9", L"\u20ac \u4e2d\u6587", L"\U0001F600\U0010FFFF", L"\u07ff\u0800\uffff"};
    for (const wchar_t* text : texts) {
        const vxr_string utf8 = vxr_from_unicode_to_utf8(W(text));
        EXPECT_EQ(vxr_from_utf8_to_unicode(utf8), text);
    }
    // Fixed bytes check the exact encoding, not only that it round-trips.
    EXPECT_EQ(vxr_from_unicode_to_utf8(W(L"\u00e9\u20ac\U0001F600")), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(StringUtf8, IllFormedBytesBecomeReplacementCharacters) {
    // Overlong forms, surrogates and values above U+10FFFF give one U+FFFD per byte, while a
    // sequence cut short gives a single U+FFFD for its lead and continuation bytes.
    struct Case {
        vxr_string bytes;
        const wchar_t* expected;
    } cases[] = {
        {Bytes("\x80", 1), L"\ufffd"},
        {Bytes("a\xFFz", 3), L"a\ufffdz"},
        {Bytes("\xC0\xAF", 2), L"\ufffd\ufffd"},                      // overlong
        {Bytes("\xE0\x80\xAF", 3), L"\ufffd\ufffd\ufffd"},            // overlong
        {Bytes("\xED\xA0\x80", 3), L"\ufffd\ufffd\ufffd"},            // surrogate
        {Bytes("\xF4\x90\x80\x80", 4), L"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
        {Bytes("\xE2\x82", 2), L"\ufffd"},                            // truncated at the end
        {Bytes("\xE2\x82z", 3), L"\ufffdz"},
        {Bytes("ab\0cd", 5), L"ab"},  // stops at the first NUL
    };
    for (const Case& c : cases) EXPECT_EQ(vxr_from_utf8_to_unicode(c.bytes), c.expected);
}

TEST(StringUtf8, WideTextThatUtf8CannotCarry) {
    // A lone surrogate becomes the three UTF-8 bytes of U+FFFD.
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    EXPECT_EQ(vxr_from_unicode_to_utf8(W(lone)), "a\xEF\xBF\xBD" "b");
    const wchar_t tooBig[] = {static_cast<wchar_t>(0x110000), 0};
    EXPECT_EQ(vxr_from_unicode_to_utf8(W(tooBig)), "\xEF\xBF\xBD");
    // A high and low surrogate pair combines into a single four-byte sequence.
    const wchar_t pair[] = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), 0};
    EXPECT_EQ(vxr_from_unicode_to_utf8(W(pair)), "\xF0\x9F\x98\x80");
    // Even with an explicit length of 5, conversion stops at the NUL.
    EXPECT_EQ(vxr_from_unicode_to_utf8(vxr_wstring(L"ab\0cd", 5)), "ab");
}

TEST(StringMultibyte, ClassicLocaleConvertsAsciiAndRefusesTheRest) {
    EXPECT_EQ(vxr_from_unicode_to_multibyte(W(L"cache-01")), "cache-01");
    EXPECT_EQ(vxr_from_multibyte_to_unicode(N("cache-01")), L"cache-01");
    // In the classic locale a non-ASCII character fails the whole conversion, which gives an empty
    // string rather than a partial one.
    EXPECT_EQ(vxr_from_unicode_to_multibyte(W(L"caf\u00e9")), "");
    EXPECT_EQ(vxr_from_multibyte_to_unicode(N("caf\xC3\xA9")), L"");
    // Runs only where C.UTF-8 exists, and puts back "C" so later tests still see the classic
    // locale.
    if (setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
        EXPECT_EQ(vxr_from_unicode_to_multibyte(W(L"caf\u00e9")), "caf\xC3\xA9");
        EXPECT_EQ(vxr_from_multibyte_to_unicode(N("caf\xC3\xA9")), L"caf\u00e9");
        setlocale(LC_CTYPE, "C");
    }
}

// ---- hexadecimal and URL text --------------------------------------------------------------

TEST(StringHexText, Table) {
    EXPECT_EQ(vxr_from_string_to_hex_string(Bytes("\x00\x7F\xFF", 3)), "007FFF");
    // Text is read two characters at a time, each chunk as hex up to its first non-hex character:
    // "4z" gives 04, while "zz", " f" and "+f" give 00. A lone last character forms its own byte,
    // so "abc" gives AB 0C.
    struct Case {
        const char* text;
        vxr_string bytes;
    } cases[] = {
        {"007fff", Bytes("\x00\x7F\xFF", 3)},
        {"007FFF", Bytes("\x00\x7F\xFF", 3)},
        {"abc", Bytes("\xAB\x0C", 2)},
        {"a", Bytes("\x0A", 1)},
        {"zz41", Bytes("\x00" "A", 2)},
        {"4z", Bytes("\x04", 1)},
        {" f", Bytes("\x00", 1)},   // no blanks
        {"-1", Bytes("\x00", 1)},   // no signs
        {"+f1f", Bytes("\x00\x1F", 2)},
        {"0x", Bytes("\x00", 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(vxr_from_hex_string_to_string(N(c.text)), c.bytes) << c.text;
}

TEST(StringUrlText, Escaping) {
    // Backslashes become slashes. With true the full reserved set is escaped, including & and =;
    // with false, the short set leaves & and = literal.
    EXPECT_EQ(vxr_from_unicode_to_url_utf8(W(L"C:\\My Files\\a+b&c.txt"), true), "C%3A/My%20Files/a%2Bb%26c.txt");
    EXPECT_EQ(vxr_from_unicode_to_url_utf8(W(L"C:\\My Files\\a+b&c.txt"), false), "C%3A/My%20Files/a%2Bb&c.txt");
    EXPECT_EQ(vxr_from_unicode_to_url_utf8(W(L"\u00e9"), true), "%C3%A9");
    EXPECT_EQ(vxr_from_unicode_to_url_utf8(W(L"\u00e9"), false), "%C3%A9");
    EXPECT_EQ(vxr_from_unicode_to_url_utf8(W(L"a=b?c#d\"e%f\x7f\t"), false), "a=b%3Fc%23d%22e%25f%7F%09");
    EXPECT_EQ(vxr_from_unicode_to_url_utf8(W(L"a=b"), true), "a%3Db");
    EXPECT_EQ(vxr_url_reserved_characters, ":? %,;@&=+$<>#\"");
    EXPECT_EQ(vxr_url_reserved_characters_short, ":? %,;@+$<>#\"");
}

TEST(StringUrlText, Unescaping) {
    // '+' stays literal rather than turning into a space. "%%41" keeps the first % because it is
    // not followed by two hex digits, then decodes %41 to A. A lone %C3 decodes to an incomplete
    // UTF-8 byte and so to U+FFFD.
    struct Case {
        const char* text;
        const wchar_t* expected;
    } cases[] = {
        {"C%3A/My%20Files", L"C:/My Files"},
        {"a%C3%A9", L"a\u00e9"},
        {"a+b", L"a+b"},
        {"%41%62", L"Ab"},
        // Malformed and incomplete escapes stay literal; nothing past the end is read.
        {"%", L"%"},
        {"a%4", L"a%4"},
        {"%G1x", L"%G1x"},
        {"%4G", L"%4G"},
        {"%%41", L"%A"},
        {"% 1", L"% 1"},
        {"%-1", L"%-1"},
        // "%00" would cut the text short: kept literal.
        {"ab%00cd", L"ab%00cd"},
        {"%C3", L"\ufffd"},
    };
    for (const Case& c : cases) EXPECT_EQ(vxr_from_url_utf8_to_unicode(N(c.text)), c.expected) << c.text;
    // An escape at the very end of a buffer without a terminator beyond it.
    const char exact[] = {'x', '%', '4'};
    EXPECT_EQ(vxr_from_url_utf8_to_unicode(vxr_string(exact, 3)), L"x%4");
}

TEST(StringPaths, SeparatorForms) {
    // Each backslash becomes its own slash, so a doubled separator stays doubled.
    EXPECT_EQ(vxr_convert_path_to_url_accepted_path(W(L"C:\\a\\\\b/c")), L"C:/a//b/c");
    EXPECT_EQ(vxr_convert_path_to_os_accepted_path(W(L"dir\\sub\\file.txt")), L"dir/sub/file.txt");
    EXPECT_EQ(vxr_convert_path_to_os_accepted_path(W(L"/already/fine")), L"/already/fine");
}

// Covers every conversion and both widths of the formatter.
TEST(StringConversions, EmptyInputsGiveEmptyResults) {
    EXPECT_TRUE(vxr_string_to_lower(N("")).empty());
    EXPECT_TRUE(vxr_string_to_upper(W(L"")).empty());
    EXPECT_TRUE(vxr_from_unicode_to_utf8(W(L"")).empty());
    EXPECT_TRUE(vxr_from_utf8_to_unicode(N("")).empty());
    EXPECT_TRUE(vxr_from_unicode_to_multibyte(W(L"")).empty());
    EXPECT_TRUE(vxr_from_multibyte_to_unicode(N("")).empty());
    EXPECT_TRUE(vxr_from_unicode_to_url_utf8(W(L""), true).empty());
    EXPECT_TRUE(vxr_from_url_utf8_to_unicode(N("")).empty());
    EXPECT_TRUE(vxr_from_string_to_hex_string(N("")).empty());
    EXPECT_TRUE(vxr_from_hex_string_to_string(N("")).empty());
    EXPECT_TRUE(vxr_convert_path_to_os_accepted_path(W(L"")).empty());
    EXPECT_TRUE(vxr_convert_path_to_url_accepted_path(W(L"")).empty());
    EXPECT_TRUE(vxr_string_format("").empty());
    EXPECT_TRUE(vxr_string_format(L"").empty());
}

}  // namespace
