// Trace configuration: level precedence, enabled and registered writers, scopes.
#include <thread>

#include "support/tracecapture.h"
#include "vxr/os.h"

using vxr::test::TraceCaptureTest;
using vxr::test::TraceRecorder;

namespace {

// Sentinel for a table field that is not set. The test compares writerLevel against it before
// calling VXRTraceSetWriterLevel, so a row holding it stores no writer level, and the writer falls
// back to the global level.
const int32_t kNone = -1000;  // "no level stored" in the table below

// One row of the table: the limits to store before tracing, the level and scope of the single
// probe line, and whether the writer is expected to receive that line.
struct PrecedenceCase {
    // Stored levels outlive VXRTraceUnregisterWriter, as a later test shows. Reusing an identifier
    // would carry one row's writer or pair level into the next row.
    const wchar_t* writerId;  // a fresh identifier per case
    int32_t global;
    int32_t writerLevel;       // kNone: none stored
    // When this is null the pair setter is not called, and pairLevel is ignored.
    const wchar_t* pairScope;  // scope of the stored pair level, or null
    int32_t pairLevel;
    const wchar_t* lineScope;
    int32_t lineLevel;
    bool expected;
};

// Combines the capture fixture with gtest value parameters, so each table row runs as its own
// test.
class TracePrecedenceTest : public TraceCaptureTest, public ::testing::WithParamInterface<PrecedenceCase> {};

// The limits are stored from the broadest to the narrowest, then one line is traced, and the
// recorder's count of 0 or 1 is the verdict. Worked case P6: global 3, writer 1, pair S=4, line
// level 2 in scope T. The pair applies only to S, so the writer limit 1 decides. Since 2 > 1, the
// line is dropped.
TEST_P(TracePrecedenceTest, FirstStoredLimitWins) {
    const PrecedenceCase& c = GetParam();
    TraceRecorder writer;
    // The recorder is a local, so it is registered under the row's own identifier rather than
    // relying on the fixture's writer.
    VXRTraceRegisterWriter(c.writerId, &writer);
    // Set in every row because the global level is process-wide and an earlier row may have
    // changed it.
    VXRTraceSetGlobalLevel(c.global);
    if (c.writerLevel != kNone) VXRTraceSetWriterLevel(c.writerId, c.writerLevel);
    if (c.pairScope != nullptr) VXRTraceSetWriterLevelForScope(c.writerId, c.pairScope, c.pairLevel);

    // The line passes only when lineLevel is not above the effective limit for this writer and
    // scope.
    VXRTraceW(nullptr, 1, c.lineLevel, c.lineScope, 0, L"probe");
    EXPECT_EQ(c.expected ? 1u : 0u, writer.Count());
    // The recorder is destroyed when the test body ends, so it must be unregistered first or the
    // trace would keep a pointer to a dead object.
    VXRTraceUnregisterWriter(c.writerId);
}

// Reading the rows as "line level <= limit passes": P1 has 3 <= 3 and passes, while P2 has 4 > 3
// and is dropped. P11 with limit -1 drops level 0, P12 with level -5 <= -1 passes, and P13 shows a
// level of 7 is compared numerically like any other.
INSTANTIATE_TEST_SUITE_P(Table, TracePrecedenceTest,
                         ::testing::Values(
                             // global only: levels up to the global level pass
                             PrecedenceCase{L"P1", 3, kNone, nullptr, 0, L"S", 3, true},
                             PrecedenceCase{L"P2", 3, kNone, nullptr, 0, L"S", 4, false},
                             // the writer level overrides the global level, both ways
                             PrecedenceCase{L"P3", 3, 1, nullptr, 0, L"S", 2, false},
                             PrecedenceCase{L"P4", 0, 4, nullptr, 0, L"S", 4, true},
                             // the pair level overrides the writer level for its scope only
                             PrecedenceCase{L"P5", 3, 1, L"S", 4, L"S", 4, true},
                             PrecedenceCase{L"P6", 3, 1, L"S", 4, L"T", 2, false},
                             PrecedenceCase{L"P7", 3, kNone, L"VXRContextImpl", 0, L"VXRContextImpl", 1, false},
                             PrecedenceCase{L"P8", 3, kNone, L"VXRContextImpl", 0, L"VXRContextImpl", 0, true},
                             PrecedenceCase{L"P9", 3, kNone, L"VXRContextImpl", 0, L"Other", 3, true},
                             // scope keys are compared exactly (case matters)
                             PrecedenceCase{L"P10", 3, kNone, L"scope", -1, L"Scope", 0, true},
                             // -1 blocks even errors; negative line levels pass; unknown levels compare too
                             PrecedenceCase{L"P11", -1, kNone, nullptr, 0, L"S", 0, false},
                             PrecedenceCase{L"P12", -1, kNone, nullptr, 0, L"S", -5, true},
                             PrecedenceCase{L"P13", 7, kNone, nullptr, 0, L"S", 7, true}));

// Each setter returns the limit that was in effect before the call, and each getter returns the
// effective limit, following the same fallback chain the tracer uses.
TEST_F(TraceCaptureTest, SettersAnswerThePreviousLimit) {
    // The fixture starts the global level at VXR_TRACE_DEBUG, so the second call below restores
    // it.
    EXPECT_EQ(VXR_TRACE_DEBUG, VXRTraceSetGlobalLevel(2));
    EXPECT_EQ(2, VXRTraceSetGlobalLevel(VXR_TRACE_DEBUG));
    EXPECT_EQ(VXR_TRACE_DEBUG, VXRTraceGetGlobalLevel());

    // LvA has no stored writer level yet, so the "previous" value reported is the current global
    // level.
    EXPECT_EQ(3, VXRTraceSetWriterLevel(L"LvA", 4));  // none stored: the global level
    EXPECT_EQ(4, VXRTraceSetWriterLevel(L"LvA", 1));
    EXPECT_EQ(1, VXRTraceGetWriterLevel(L"LvA"));
    // An identifier with no stored level reads the global level at query time, so the next global
    // change is visible through it.
    EXPECT_EQ(3, VXRTraceGetWriterLevel(L"LvB"));  // never set: follows the global level
    VXRTraceSetGlobalLevel(2);
    EXPECT_EQ(2, VXRTraceGetWriterLevel(L"LvB"));
    // Restores the global level so the pair checks below resolve against 3.
    VXRTraceSetGlobalLevel(3);

    // pair, else writer, else global
    EXPECT_EQ(1, VXRTraceSetWriterLevelForScope(L"LvA", L"VXRContextImpl", 0));
    // LvC has neither a pair nor a writer level, so the previous value is the global 3.
    EXPECT_EQ(3, VXRTraceSetWriterLevelForScope(L"LvC", L"VXRContextImpl", 0));
    // The pair level now exists, so its old value 0 is returned.
    EXPECT_EQ(0, VXRTraceSetWriterLevelForScope(L"LvC", L"VXRContextImpl", 2));
    EXPECT_EQ(2, VXRTraceGetWriterLevelForScope(L"LvC", L"VXRContextImpl"));
    // LvA has no pair for Other, so the writer level 1 set above applies.
    EXPECT_EQ(1, VXRTraceGetWriterLevelForScope(L"LvA", L"Other"));
    EXPECT_EQ(3, VXRTraceGetWriterLevelForScope(L"LvC", L"Other"));
    // the writer level's previous value ignores pair levels
    EXPECT_EQ(3, VXRTraceSetWriterLevel(L"LvC", 4));
}

// The enabled flag is kept per identifier whether or not a writer is registered, and
// VXRTraceEnableWriter returns the flag as it was before the call.
TEST_F(TraceCaptureTest, EnablingIsSeparateFromRegistration) {
    // An unregistered identifier can be enabled and disabled.
    EXPECT_FALSE(VXRTraceEnableWriter(L"Phantom", true));
    EXPECT_TRUE(VXRTraceWriterEnabled(L"Phantom"));
    EXPECT_TRUE(VXRTraceEnableWriter(L"Phantom", true));
    EXPECT_TRUE(VXRTraceEnableWriter(L"Phantom", false));
    EXPECT_FALSE(VXRTraceWriterEnabled(L"Phantom"));
    EXPECT_FALSE(VXRTraceEnableWriter(L"Phantom", false));

    // A disabled writer receives nothing; enabled again it does.
    EXPECT_TRUE(VXRTraceEnableWriter(L"Capture", false));
    // Even an error-level line is withheld, so disabling is not just a level threshold.
    VXRTraceW(nullptr, 1, VXR_TRACE_ERROR, L"S", 0, L"hidden");
    EXPECT_EQ(0u, m_capture.Count());
    // Returns false because the flag was off until this call.
    EXPECT_FALSE(VXRTraceEnableWriter(L"Capture", true));
    VXRTraceW(nullptr, 1, VXR_TRACE_ERROR, L"S", 0, L"shown");
    EXPECT_EQ(1u, m_capture.Count());
}

// Registering under an identifier that already holds a writer keeps the first object, yet still
// sets the identifier's enabled flag.
TEST_F(TraceCaptureTest, ASecondWriterUnderOneIdentifierIsIgnoredButReenables) {
    TraceRecorder second;
    // The writer is disabled first so the test can show that the registration call turns it back
    // on.
    VXRTraceEnableWriter(L"Capture", false);
    VXRTraceRegisterWriter(L"Capture", &second);
    EXPECT_TRUE(VXRTraceWriterEnabled(L"Capture"));
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"line");
    EXPECT_EQ(1u, m_capture.Count());
    EXPECT_EQ(0u, second.Count());
}

// Unregistering drops the writer and its enabled flag, but a stored writer level stays until it is
// overwritten.
TEST_F(TraceCaptureTest, UnregisteringRemovesWriterAndEnablingButKeepsLevels) {
    TraceRecorder gone;
    VXRTraceRegisterWriter(L"Gone", &gone);
    VXRTraceSetWriterLevel(L"Gone", 0);
    VXRTraceUnregisterWriter(L"Gone");
    // m_capture's count of one below also shows that no assertion line was traced for this unknown
    // identifier.
    VXRTraceUnregisterWriter(L"NeverThere");  // no error
    EXPECT_FALSE(VXRTraceWriterEnabled(L"Gone"));
    VXRTraceW(nullptr, 1, VXR_TRACE_ERROR, L"S", 0, L"line");
    EXPECT_EQ(0u, gone.Count());
    EXPECT_EQ(1u, m_capture.Count());
    // The level 0 stored before unregistering is still reported.
    EXPECT_EQ(0, VXRTraceGetWriterLevel(L"Gone"));
}

// Flushing reaches writers that are registered but disabled, so the enabled flag gates writing
// only.
TEST_F(TraceCaptureTest, SynchronousFlushReachesEveryRegisteredWriter) {
    TraceRecorder disabled;
    VXRTraceRegisterWriter(L"Disabled", &disabled);
    VXRTraceEnableWriter(L"Disabled", false);
    // Resets the counters so the flush counts below reflect this one VXRTraceFlush call.
    m_capture.Clear();
    EXPECT_EQ(VXR_OK, VXRTraceFlush());
    EXPECT_EQ(1, m_capture.Flushes());
    EXPECT_EQ(1, disabled.Flushes());
    VXRTraceUnregisterWriter(L"Disabled");
}

// With async mode off, the writer runs on the tracing thread and each line is followed by one
// flush.
TEST_F(TraceCaptureTest, SynchronousLinesAreWrittenAndFlushedOnTheCallersThread) {
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"line");
    const auto lines = m_capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(get_current_thread_id(), lines[0].writerThread);
    EXPECT_EQ(L"S", lines[0].scope);
    EXPECT_EQ(1, m_capture.Flushes());
}

// The indentation depth is per thread. Two VXRTraceEnterScope calls give this thread four leading
// spaces (two per level), while the other thread, which never entered a scope, writes with none.
TEST_F(TraceCaptureTest, IndentationBelongsToTheCallingThread) {
    VXRTraceEnterScope();
    VXRTraceEnterScope();
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"in");
    std::thread other([] { VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"other"); });
    other.join();
    VXRTraceExitScope();
    VXRTraceExitScope();
    VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"out");

    const auto lines = m_capture.Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(L"    [S]    Info: in\r\n", vxr::test::AfterThread(lines[0].line));
    EXPECT_EQ(L"[S]    Info: other\r\n", vxr::test::AfterThread(lines[1].line));
    EXPECT_EQ(L"[S]    Info: out\r\n", vxr::test::AfterThread(lines[2].line));
}

// The depth counter is not clamped at zero. A fresh thread starts at 0; two exits take it to -2,
// which prints no indent. Two enters bring it back to 0, and a third enter gives one level of two
// spaces.
TEST_F(TraceCaptureTest, IndentationHasNoLowerBound) {
    std::thread fresh([] {
        VXRTraceExitScope();
        VXRTraceExitScope();
        VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"minus two");
        VXRTraceEnterScope();
        VXRTraceEnterScope();
        VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"zero");
        VXRTraceEnterScope();
        VXRTraceW(nullptr, 1, VXR_TRACE_INFO, L"S", 0, L"one");
        VXRTraceExitScope();
    });
    fresh.join();
    const auto lines = m_capture.Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(L"[S]    Info: minus two\r\n", vxr::test::AfterThread(lines[0].line));
    EXPECT_EQ(L"[S]    Info: zero\r\n", vxr::test::AfterThread(lines[1].line));
    EXPECT_EQ(L"  [S]    Info: one\r\n", vxr::test::AfterThread(lines[2].line));
}

// Each null pointer argument produces one assertion line in scope TraceImpl, and the call returns
// a fallback instead of dereferencing the pointer.
TEST_F(TraceCaptureTest, NullIdentifiersAreReportedNotFollowed) {
    EXPECT_FALSE(VXRTraceEnableWriter(nullptr, true));
    EXPECT_FALSE(VXRTraceWriterEnabled(nullptr));
    // With a null identifier the global level 3 is returned.
    EXPECT_EQ(3, VXRTraceGetWriterLevel(nullptr));
    // A null scope stores nothing, and the previous limit reported is the global 3.
    EXPECT_EQ(3, VXRTraceSetWriterLevelForScope(L"NullScope", nullptr, 0));
    VXRTraceRegisterWriter(L"NullWriter", nullptr);
    // A null writer is rejected, so the identifier is not enabled either.
    EXPECT_FALSE(VXRTraceWriterEnabled(L"NullWriter"));
    VXRTraceW(nullptr, 1, VXR_TRACE_ERROR, L"S", 0, nullptr);  // empty message, no crash

    const auto lines = m_capture.Lines();
    // One assertion line for each of the five null calls, in call order, plus the traced line
    // itself.
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(L"TraceImpl", lines[0].scope);
    EXPECT_NE(std::wstring::npos, lines[0].line.find(L"Assertion failed:invalid pointer : writerId\r\n"));
    EXPECT_NE(std::wstring::npos, lines[3].line.find(L"Assertion failed:invalid pointer : scope\r\n"));
    EXPECT_NE(std::wstring::npos, lines[4].line.find(L"Assertion failed:invalid pointer : writer\r\n"));
    // The null message is written as empty text after the level tag.
    EXPECT_EQ(L"[S]   Error: \r\n", vxr::test::AfterThread(lines[5].line));
}

}  // namespace
