// Trace line layout: time, thread, indentation, scope, level, source part, message.
#include <cwctype>

#include "support/tracecapture.h"
#include "vxr/os.h"

using vxr::test::TraceCaptureTest;

namespace {

// Logs one Error line and checks every fixed column: the 24-character time stamp at positions 0 to
// 23, the eight-wide thread field at 24 to 31, the blank at 32, then the exact text from position
// 33 on.
TEST_F(TraceCaptureTest, LineLayoutIsExact) {
    // The global level is changed only around the one call and set back to 3 right after it, so
    // the fixture's other lines are filtered as before.
    VXRTraceSetGlobalLevel(7);
    VXRTraceW(L"/src/core/contextimpl.cpp", 123, VXR_TRACE_ERROR, L"VXRContextImpl", 0, L"failed");
    VXRTraceSetGlobalLevel(3);

    const auto lines = m_capture.Lines();
    ASSERT_EQ(1u, lines.size());
    const std::wstring& line = lines[0].line;
    // "2014-03-07 09:05:02.041 " then the thread identifier as "%8X" and one blank.
    ASSERT_GT(line.size(), 33u);
    // Each 'd' accepts any digit and every other character must match exactly, so the check pins
    // the separators of the time stamp without depending on the clock.
    const std::wstring shape = L"dddd-dd-dd dd:dd:dd.ddd ";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == L'd') {
            EXPECT_TRUE(iswdigit(line[i])) << "position " << i;
        } else {
            EXPECT_EQ(shape[i], line[i]) << "position " << i;
        }
    }
    // ThreadField prints the calling thread's id with %8X, right-aligned in eight characters, so
    // id 0x1A4 gives five blanks then '1A4'; the line must carry exactly that at positions 24 to
    // 31.
    EXPECT_EQ(vxr::test::ThreadField(get_current_thread_id()), line.substr(24, 8));
    EXPECT_EQ(L' ', line[32]);
    // On Error lines the source part 'path(line):' sits between the level and the message, and the
    // level name is padded to seven characters as '  Error'.
    EXPECT_EQ(L"[VXRContextImpl]   Error: /src/core/contextimpl.cpp(123):failed\r\n", vxr::test::AfterThread(line));
}

// One row of the layout table: the source path, level and scope handed to VXRTraceW, with null
// passed through as null, and the exact text expected after the thread field.
struct LayoutCase {
    const wchar_t* sourcePath;
    int32_t level;
    const wchar_t* scope;
    const wchar_t* expectedAfterThread;
};

class TraceLayoutTest : public TraceCaptureTest, public ::testing::WithParamInterface<LayoutCase> {};

// Every row is logged with line number 42 and message 'msg', so a source part, when present, reads
// 'path(42):'.
TEST_P(TraceLayoutTest, ScopeLevelAndSourcePart) {
    const LayoutCase& c = GetParam();
    // Level 10 lets every level in the table through, including 7, which the default of 3 would
    // filter out; the default is restored after the call.
    VXRTraceSetGlobalLevel(10);
    VXRTraceW(c.sourcePath, 42, c.level, c.scope, 0, L"msg");
    VXRTraceSetGlobalLevel(3);
    const auto lines = m_capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(c.expectedAfterThread, vxr::test::AfterThread(lines[0].line));
}

// Named levels are padded to seven characters and unnamed ones such as 7 and -2 print seven
// blanks. A null scope is taken from the path: the text after its last '/' or '\\', cut at the
// last '.' that follows. For example, 'a.b\\c' gives 'c' because its dot comes before the
// separator, and 'dir/' gives an empty scope. An empty scope that is passed in stays empty.
INSTANTIATE_TEST_SUITE_P(Table, TraceLayoutTest,
                         ::testing::Values(
                             // level names, seven wide; the source part only on Error lines
                             LayoutCase{L"a/b.cpp", 0, L"S", L"[S]   Error: a/b.cpp(42):msg\r\n"},
                             LayoutCase{L"a/b.cpp", 1, L"S", L"[S] Warning: msg\r\n"},
                             LayoutCase{L"a/b.cpp", 2, L"S", L"[S]    Info: msg\r\n"},
                             LayoutCase{L"a/b.cpp", 3, L"S", L"[S]   Debug: msg\r\n"},
                             LayoutCase{L"a/b.cpp", 4, L"S", L"[S]   Trace: msg\r\n"},
                             LayoutCase{L"a/b.cpp", 7, L"S", L"[S]        : msg\r\n"},
                             LayoutCase{L"a/b.cpp", -2, L"S", L"[S]        : msg\r\n"},
                             // an empty source path gives no source part; a null one neither
                             LayoutCase{L"", 0, L"S", L"[S]   Error: msg\r\n"},
                             LayoutCase{nullptr, 0, nullptr, L"[]   Error: msg\r\n"},
                             // a null scope is the name part of the source path; an empty one stays empty
                             LayoutCase{L"x\\y\\parserimpl.src", 2, nullptr, L"[parserimpl]    Info: msg\r\n"},
                             LayoutCase{L"c:\\src\\core\\contextimpl.src", 0, nullptr,
                                        L"[contextimpl]   Error: c:\\src\\core\\contextimpl.src(42):msg\r\n"},
                             LayoutCase{L"a.b\\c", 2, nullptr, L"[c]    Info: msg\r\n"},
                             LayoutCase{L"/x/y.z/name", 2, nullptr, L"[name]    Info: msg\r\n"},
                             LayoutCase{L"bare", 2, nullptr, L"[bare]    Info: msg\r\n"},
                             LayoutCase{L"dir/", 2, nullptr, L"[]    Info: msg\r\n"},
                             LayoutCase{L"a/b.cpp", 2, L"", L"[]    Info: msg\r\n"}));

// The number before the format is the count of arguments. With 0 or -1 the format is written
// verbatim, so its '%' sequences stay as typed; with a count it is formatted.
TEST_F(TraceCaptureTest, MessageIsFormattedOnlyWithArguments) {
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"%s 100% %d");
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", -1, L"%s");
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 1, L"%s", L"wide");
    // %hs reads a narrow string and %I64d a 64-bit integer; 1 << 40 prints as 1099511627776.
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 3, L"%hs|%d|%I64d", "narrow", -7, static_cast<int64_t>(1) << 40);
    // The macro with nothing after the format also leaves a lone '%' untouched.
    VXR_TRACE(VXR_TRACE_INFO, L"S", L"50%");
    VXR_TRACE(VXR_TRACE_INFO, L"S", L"n=%d", 5);

    const auto lines = m_capture.Lines();
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(L"%s 100% %d", vxr::test::MessageOf(lines[0].line));
    EXPECT_EQ(L"%s", vxr::test::MessageOf(lines[1].line));
    EXPECT_EQ(L"wide", vxr::test::MessageOf(lines[2].line));
    EXPECT_EQ(L"narrow|-7|1099511627776", vxr::test::MessageOf(lines[3].line));
    EXPECT_EQ(L"50%", vxr::test::MessageOf(lines[4].line));
    EXPECT_EQ(L"n=5", vxr::test::MessageOf(lines[5].line));
}

// VXR_TRACE supplies this file's path and line itself; with a null scope the scope becomes the
// file's name part without its extension.
TEST_F(TraceCaptureTest, TraceMacroCarriesThisFileOnErrorLines) {
    // __LINE__ + 1 is the line of the VXR_TRACE call just below, which the source part must show.
    const int line = __LINE__ + 1;
    VXR_TRACE(VXR_TRACE_ERROR, nullptr, L"boom %d", 1);
    const auto lines = m_capture.Lines();
    ASSERT_EQ(1u, lines.size());
    // the scope is this file's name part
    EXPECT_EQ(L"trace_format_tests", lines[0].scope);
    // VXR_WFILE is the same wide path the macro passes, so the expected source part is built from
    // it and not written out by hand.
    const std::wstring expected = std::wstring(VXR_WFILE) + L"(" + std::to_wstring(line) + L"):boom 1\r\n";
    EXPECT_EQ(L"[trace_format_tests]   Error: " + expected, vxr::test::AfterThread(lines[0].line));
}

// Each entered scope adds two blanks before the '[', so three give six. The three exits return the
// depth to zero before the fixture's next test.
TEST_F(TraceCaptureTest, IndentationOfThreeIsSixBlanks) {
    for (int i = 0; i < 3; ++i) VXRTraceEnterScope();
    VXRTraceW(nullptr, 1, VXR_TRACE_WARNING, L"S", 0, L"deep");
    for (int i = 0; i < 3; ++i) VXRTraceExitScope();
    const auto lines = m_capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"      [S] Warning: deep\r\n", vxr::test::AfterThread(lines[0].line));
}

}  // namespace
