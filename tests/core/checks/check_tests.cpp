// Result names and the checked-call macros: message heads, tails and results.
#include <string>

#include "support/tracecapture.h"
#include "vxr/check.h"

using vxr::test::TraceCaptureTest;

namespace {

// VXRGetResultText must map each code from 0 to 40 to its own enumerator name. kNames has to stay
// in enum order, because index i is compared with the text for value i. The static_assert ties the
// table size to the loop bound.
TEST(ResultText, EveryCodeHasItsName) {
    static const wchar_t* const kNames[] = {L"VXR_OK",
                                            L"VXR_FAIL",
                                            L"VXR_UNEXPECTED",
                                            L"VXR_ACCESS_DENIED",
                                            L"VXR_INVALID_ARG",
                                            L"VXR_OUT_OF_RANGE",
                                            L"VXR_OUT_OF_MEMORY",
                                            L"VXR_INVALID_POINTER",
                                            L"VXR_NO_INTERFACE",
                                            L"VXR_NOT_IMPLEMENTED",
                                            L"VXR_NOT_SUPPORTED",
                                            L"VXR_NOT_FOUND",
                                            L"VXR_ALREADY_INITIALIZED",
                                            L"VXR_NOT_INITIALIZED",
                                            L"VXR_INVALID_FORMAT",
                                            L"VXR_WRONG_STATE",
                                            L"VXR_FILE_NOT_OPEN",
                                            L"VXR_NO_DEVICE",
                                            L"VXR_DIRECTX_FAILED",
                                            L"VXR_OPENCL_FAILED",
                                            L"VXR_GLX_FAILED",
                                            L"VXR_XV_FAILED",
                                            L"VXR_ALSA_FAILED",
                                            L"VXR_EOF",
                                            L"VXR_REPEAT",
                                            L"VXR_NEED_MORE_INPUT",
                                            L"VXR_INPUT_FULL",
                                            L"VXR_RESOLUTION_CHANGED",
                                            L"VXR_INVALID_DATA_TYPE",
                                            L"VXR_INVALID_RESOLUTION",
                                            L"VXR_CODEC_NOT_SUPPORTED",
                                            L"VXR_SURFACE_FORMAT_NOT_SUPPORTED",
                                            L"VXR_DECODER_NOT_PRESENT",
                                            L"VXR_DECODER_SURFACE_ALLOCATION_FAILED",
                                            L"VXR_DECODER_NO_FREE_SURFACES",
                                            L"VXR_ENCODER_NOT_PRESENT",
                                            L"VXR_DEM_ERROR",
                                            L"VXR_DEM_PROPERTY_READONLY",
                                            L"VXR_DEM_REMOTE_DISPLAY_CREATE_FAILED",
                                            L"VXR_DEM_START_ENCODING_FAILED",
                                            L"VXR_DEM_QUERY_OUTPUT_FAILED"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == 41, "41 codes");
    for (int i = 0; i <= 40; ++i) {
        EXPECT_STREQ(kNames[i], VXRGetResultText(static_cast<VXR_RESULT>(i))) << i;
    }
    EXPECT_EQ(VXR_DEM_QUERY_OUTPUT_FAILED, 40);
    // Values outside 0 to 40, including both int32 extremes and a negative, all get the single
    // fallback text.
    for (int unknown : {41, -1, 1000, INT32_MIN, INT32_MAX}) {
        EXPECT_STREQ(L"Unknown VXR error", VXRGetResultText(static_cast<VXR_RESULT>(unknown))) << unknown;
    }
}

// Callers of every check kind; each counts how often its checked expression ran.
int g_evaluations = 0;

// Returns, Status and Condition pass their argument through and count each call. This lets the
// test prove that a macro evaluates its expression exactly once, even when it fails and builds a
// message.
VXR_RESULT Returns(VXR_RESULT result) {
    ++g_evaluations;
    return result;
}
int32_t Status(int32_t status) {
    ++g_evaluations;
    return status;
}
bool Condition(bool value) {
    ++g_evaluations;
    return value;
}

// When the condition is false, VXR_CHECK_RETURN returns the named code and traces "Assertion
// failed:" followed by the expression text.
VXR_RESULT CheckReturn(bool ok) {
    VXR_CHECK_RETURN(Condition(ok), L"VXRCheckScope", VXR_OUT_OF_RANGE);
    return VXR_OK;
}
VXR_RESULT CheckReturnMsg(bool ok) {
    // With arguments after the format, the message is formatted, so "bad %s=%d" with "size" and 0
    // becomes "bad size=0".
    VXR_CHECK_RETURN_MSG(Condition(ok), L"VXRCheckScope", VXR_INVALID_ARG, L"bad %s=%d", L"size", 0);
    return VXR_OK;
}
VXR_RESULT CheckReturnMsgLiteral(bool ok) {
    // With no arguments after the format, the text is kept literally, so "100% literal %s" is
    // traced as written.
    VXR_CHECK_RETURN_MSG(Condition(ok), L"VXRCheckScope", VXR_INVALID_ARG, L"100% literal %s");
    return VXR_OK;
}
// The counter is bumped by hand because a plain pointer has no call to count. The message names
// the variable as written, here pDest.
VXR_RESULT CheckPointer(const int* pDest) {
    ++g_evaluations;
    VXR_CHECK_POINTER(pDest, L"VXRCheckScope");
    return VXR_OK;
}
VXR_RESULT CheckResult(VXR_RESULT r) {
    // VXR_CHECK_RESULT returns the failing code itself. The message is "VXR_ERROR", the number,
    // the name and then the expression.
    VXR_CHECK_RESULT(Returns(r), L"VXRCheckScope");
    return VXR_OK;
}
VXR_RESULT CheckResultMsg(VXR_RESULT r) {
    VXR_CHECK_RESULT_MSG(Returns(r), L"VXRCheckScope", L"AddTo() - failed to copy property=%s", L"Width");
    return VXR_OK;
}
VXR_RESULT CheckHresult(int32_t hr) {
    // A nonnegative status passes, so 1 and 0 both pass. A negative one fails with the named code,
    // except that 0x8007000E always answers VXR_OUT_OF_MEMORY.
    VXR_CHECK_HRESULT(Status(hr), L"VXRCheckScope", VXR_DIRECTX_FAILED);
    return VXR_OK;
}
VXR_RESULT CheckHresultMsg(int32_t hr) {
    VXR_CHECK_HRESULT_MSG(Status(hr), L"VXRCheckScope", VXR_FAIL, L"VXRPictureBufferImpl::AllocDX11 failed");
    return VXR_OK;
}
VXR_RESULT CheckOpencl(int32_t status) {
    // Only a status of 0 passes. Any other status returns VXR_OPENCL_FAILED and traces the raw
    // number.
    VXR_CHECK_OPENCL(Status(status), L"VXRCheckScope");
    return VXR_OK;
}
VXR_RESULT CheckOpenclMsg(int32_t status) {
    VXR_CHECK_OPENCL_MSG(Status(status), L"VXRCheckScope", L"kernel %hs", "nv12");
    return VXR_OK;
}
VXR_RESULT Assert(bool ok) {
    // A failed assertion traces its line but does not return, so the function still answers
    // VXR_OK.
    VXR_ASSERT(Condition(ok), L"VXRCheckScope");
    return VXR_OK;  // an assertion goes on
}
VXR_RESULT AssertMsg(bool ok) {
    // "%d%%" with 5 formats to "5%", so an escaped percent sign in a formatted message collapses
    // to one.
    VXR_ASSERT_MSG(Condition(ok), L"VXRCheckScope", L"%d%%", 5);
    return VXR_OK;
}

// Each case has a function that fails the check and one that passes it. It also records the result
// the failing one must return and the message text the failing trace must carry.
struct CheckCase {
    const char* name;
    VXR_RESULT (*failing)();
    VXR_RESULT (*passing)();
    VXR_RESULT expectedResult;
    const wchar_t* expectedMessage;
};

class CheckKindTest : public TraceCaptureTest, public ::testing::WithParamInterface<CheckCase> {};

// The passing path must evaluate once and trace nothing. The failing path must evaluate once,
// trace exactly one line under the given scope, and return its result.
TEST_P(CheckKindTest, FailureTracesHeadAndTailAndReturns) {
    const CheckCase& c = GetParam();
    g_evaluations = 0;
    EXPECT_EQ(VXR_OK, c.passing());
    EXPECT_EQ(1, g_evaluations);
    EXPECT_EQ(0u, m_capture.Count());  // a passing check traces nothing

    g_evaluations = 0;
    EXPECT_EQ(c.expectedResult, c.failing());
    EXPECT_EQ(1, g_evaluations);  // the expression runs once
    const auto lines = m_capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"VXRCheckScope", lines[0].scope);
    const std::wstring& line = lines[0].line;
    // The head is the bracketed scope, three spaces, "Error: ", the source file and an opening
    // parenthesis, so a line number comes next.
    EXPECT_NE(std::wstring::npos, line.find(L"[VXRCheckScope]   Error: " + std::wstring(VXR_WFILE) + L"("));
    // The part MessageOf takes out of the traced line after the file location must equal the
    // expected message.
    EXPECT_EQ(c.expectedMessage, vxr::test::MessageOf(line, VXR_WFILE));
}

// The name lambda makes each case name the test's suffix, so names must stay unique and use only
// letters, digits or underscores. The Result cases show that every non-OK code fails the check,
// including the flow signal VXR_REPEAT and an unknown -3, whose name falls back to "Unknown VXR
// error".
INSTANTIATE_TEST_SUITE_P(
    Kinds, CheckKindTest,
    ::testing::Values(
        CheckCase{"Condition", [] { return CheckReturn(false); }, [] { return CheckReturn(true); }, VXR_OUT_OF_RANGE,
                  L"Assertion failed:Condition(ok)"},
        CheckCase{"ConditionMessage", [] { return CheckReturnMsg(false); }, [] { return CheckReturnMsg(true); },
                  VXR_INVALID_ARG, L"Assertion failed:bad size=0"},
        CheckCase{"ConditionLiteral", [] { return CheckReturnMsgLiteral(false); },
                  [] { return CheckReturnMsgLiteral(true); }, VXR_INVALID_ARG, L"Assertion failed:100% literal %s"},
        CheckCase{"Pointer", [] { return CheckPointer(nullptr); },
                  [] {
                      // Any non-null address passes the pointer check.
                      static int value = 0;
                      return CheckPointer(&value);
                  },
                  VXR_INVALID_POINTER, L"Assertion failed:invalid pointer : pDest"},
        CheckCase{"Result", [] { return CheckResult(VXR_NOT_FOUND); }, [] { return CheckResult(VXR_OK); },
                  VXR_NOT_FOUND, L"VXR_ERROR 11 : VXR_NOT_FOUND: Returns(r)"},
        CheckCase{"ResultFlowSignal", [] { return CheckResult(VXR_REPEAT); }, [] { return CheckResult(VXR_OK); },
                  VXR_REPEAT, L"VXR_ERROR 24 : VXR_REPEAT: Returns(r)"},
        CheckCase{"ResultUnknown", [] { return CheckResult(static_cast<VXR_RESULT>(-3)); },
                  [] { return CheckResult(VXR_OK); }, static_cast<VXR_RESULT>(-3),
                  L"VXR_ERROR -3 : Unknown VXR error: Returns(r)"},
        CheckCase{"ResultMessage", [] { return CheckResultMsg(VXR_OUT_OF_MEMORY); },
                  [] { return CheckResultMsg(VXR_OK); }, VXR_OUT_OF_MEMORY,
                  L"VXR_ERROR 6 : VXR_OUT_OF_MEMORY: AddTo() - failed to copy property=Width"},
        CheckCase{"Hresult", [] { return CheckHresult(static_cast<int32_t>(0x80004005u)); },
                  [] { return CheckHresult(1); }, VXR_DIRECTX_FAILED, L"COM failed, HR = 80004005:Status(hr)"},
        // E_OUTOFMEMORY answers VXR_OUT_OF_MEMORY whatever code the check names.
        CheckCase{"HresultMessage", [] { return CheckHresultMsg(static_cast<int32_t>(0x8007000Eu)); },
                  [] { return CheckHresultMsg(0); }, VXR_OUT_OF_MEMORY,
                  L"COM failed, HR = 8007000E:VXRPictureBufferImpl::AllocDX11 failed"},
        CheckCase{"Opencl", [] { return CheckOpencl(-5); }, [] { return CheckOpencl(0); }, VXR_OPENCL_FAILED,
                  L"OpenCL failed, error = -5:Status(status)"},
        CheckCase{"OpenclMessage", [] { return CheckOpenclMsg(-30); }, [] { return CheckOpenclMsg(0); },
                  VXR_OPENCL_FAILED, L"OpenCL failed, error = -30:kernel nv12"},
        CheckCase{"Assertion", [] { return Assert(false); }, [] { return Assert(true); }, VXR_OK,
                  L"Assertion failed:Condition(ok)"},
        CheckCase{"AssertionMessage", [] { return AssertMsg(false); }, [] { return AssertMsg(true); }, VXR_OK,
                  L"Assertion failed:5%"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A null scope falls back to the source file's base name without its extension, here check_tests.
TEST_F(TraceCaptureTest, ANullScopeIsTheSourceFileName) {
    auto check = []() -> VXR_RESULT {
        VXR_CHECK_RETURN(1 == 2, nullptr, VXR_FAIL);
        return VXR_OK;
    };
    EXPECT_EQ(VXR_FAIL, check());
    const auto lines = m_capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"check_tests", lines[0].scope);
    EXPECT_EQ(L"Assertion failed:1 == 2", vxr::test::MessageOf(lines[0].line, VXR_WFILE));
}

TEST_F(TraceCaptureTest, AScopeVariableMayBeAString) {
    // The scope argument may be a vxr_wstring variable instead of a literal, and the traced scope
    // carries its text.
    const vxr::vxr_wstring scope(L"VXRScopeVariable");
    auto check = [&scope]() -> VXR_RESULT {
        VXR_CHECK_RESULT(VXR_NO_INTERFACE, scope);
        return VXR_OK;
    };
    EXPECT_EQ(VXR_NO_INTERFACE, check());
    const auto lines = m_capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"VXRScopeVariable", lines[0].scope);
}

TEST_F(TraceCaptureTest, WithAssertsOffAFailedCheckStillTracesAndReturns) {
    // With asserts disabled, the check still traces one line and returns its code. Asserts are
    // switched back on right after, so later tests run with them enabled.
    VXRAssertsEnable(false);
    EXPECT_EQ(VXR_INVALID_POINTER, CheckPointer(nullptr));
    VXRAssertsEnable(true);
    EXPECT_EQ(1u, m_capture.Count());
}

TEST_F(TraceCaptureTest, AFilteredCheckStillReturnsItsResult) {
    // A global level of -1 suppresses the trace line, yet the check still returns its failing
    // code. The level is restored before the count is read.
    VXRTraceSetGlobalLevel(-1);
    EXPECT_EQ(VXR_NOT_FOUND, CheckResult(VXR_NOT_FOUND));
    VXRTraceSetGlobalLevel(VXR_TRACE_DEBUG);
    EXPECT_EQ(0u, m_capture.Count());
}

// HRESULT prefixes print eight uppercase hex digits. vxr_check_hresult passes any value of 0 or
// more, vxr_check_opencl passes only 0, and vxr_check_result fails VXR_EOF like any other non-OK
// code.
TEST(CheckHelpers, PrefixesAndMessages) {
    using namespace vxr;
    EXPECT_TRUE(vxr_condition_prefix(true).empty());
    EXPECT_EQ(L"Assertion failed:", vxr_condition_prefix(false));
    EXPECT_EQ(L"VXR_ERROR 11 : VXR_NOT_FOUND: ", vxr_result_prefix(VXR_NOT_FOUND));
    EXPECT_EQ(L"COM failed, HR = 80070057:", vxr_hresult_prefix(static_cast<int32_t>(0x80070057u)));
    EXPECT_EQ(L"OpenCL failed, error = -11:", vxr_opencl_prefix(-11));
    EXPECT_TRUE(vxr_check_hresult(0));
    EXPECT_TRUE(vxr_check_hresult(1));
    EXPECT_FALSE(vxr_check_hresult(-1));
    EXPECT_TRUE(vxr_check_opencl(0));
    EXPECT_FALSE(vxr_check_opencl(1));
    EXPECT_FALSE(vxr_check_result(VXR_EOF));
    // long form: formatted only with a positive count; short form: the expression
    EXPECT_EQ(L"a%sb", vxr_format_message(0, L"expr", L"a%sb"));
    EXPECT_EQ(L"aXb", vxr_format_message(1, L"expr", L"a%sb", L"X"));
    EXPECT_EQ(L"expr", vxr_format_message(-1, L"expr"));
    EXPECT_EQ(L"expr", vxr_format_message(2, L"expr", nullptr));
}

}  // namespace

// The expression is stringized before macro expansion, so NULL appears in the message exactly as
// written, not as its expansion.
TEST_F(TraceCaptureTest, TheSourceTextKeepsMacrosUnexpanded) {
    const void* p = nullptr;
    auto check = [p]() -> VXR_RESULT {
        VXR_CHECK_RETURN(p != NULL, L"Scope", VXR_INVALID_ARG);
        return VXR_OK;
    };
    EXPECT_EQ(VXR_INVALID_ARG, check());
    const auto lines = m_capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"Assertion failed:p != NULL", vxr::test::MessageOf(lines[0].line, VXR_WFILE));
}
