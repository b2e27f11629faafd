// The standard "Console" and "DebugOutput" writers: each line as UTF-8 bytes on
// standard output and standard error, without changing the stream's orientation.
#include <cstdio>
#include <cwchar>
#include <string>

#include "support/tracecapture.h"

using vxr::test::TraceCaptureTest;

namespace {

struct StreamCase {
    const char* name;
    const wchar_t* writerId;
    bool standardOutput;  // else standard error
};

class StandardStreamWriterTest : public TraceCaptureTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StandardStreamWriterTest, WritesTheLineAsUtf8AndLaterNarrowOutputSurvives) {
    const StreamCase& c = GetParam();
    FILE* stream = c.standardOutput ? stdout : stderr;
    VXRTraceEnableWriter(c.writerId, true);
    if (c.standardOutput) {
        ::testing::internal::CaptureStdout();
    } else {
        ::testing::internal::CaptureStderr();
    }
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"caf\u00e9 \U0001F600");
    fputs("narrow\n", stream);
    const std::string output =
        c.standardOutput ? ::testing::internal::GetCapturedStdout() : ::testing::internal::GetCapturedStderr();
    VXRTraceEnableWriter(c.writerId, false);

    const auto lines = m_capture.Lines();
    ASSERT_EQ(1u, lines.size());
    // The line up to the message is ASCII; the message is é (C3 A9) and U+1F600 (F0 9F 98 80).
    const std::wstring& line = lines[0].line;
    const size_t messageLength = 4 + 1 + 1 + 2;  // "café", " ", the emoji, "\r\n"
    ASSERT_GT(line.size(), messageLength);
    std::string expected;
    for (size_t i = 0; i < line.size() - messageLength; ++i) expected += static_cast<char>(line[i]);
    expected += "caf\xC3\xA9 \xF0\x9F\x98\x80\r\nnarrow\n";
    EXPECT_EQ(expected, output);
    EXPECT_LE(fwide(stream, 0), 0);  // never made wide-oriented
}

INSTANTIATE_TEST_SUITE_P(Writers, StandardStreamWriterTest,
                         ::testing::Values(StreamCase{"Console", VXR_TRACE_WRITER_CONSOLE, true},
                                           StreamCase{"DebugOutput", VXR_TRACE_WRITER_DEBUG_OUTPUT, false}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
