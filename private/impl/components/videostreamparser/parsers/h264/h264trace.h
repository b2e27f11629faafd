// Error trace lines of the H.264 parser, through the framework's checked-call macros.
#pragma once

#include "vxr/check.h"

#define H264_TRACE_ERROR(scope, ...) VXR_TRACE(VXR_TRACE_ERROR, scope, __VA_ARGS__)
// A failed check with the condition text "false" and the report's text as its message.
#define H264_CHECK_FAILED(scope, text) VXR_ASSERT_MSG(false, scope, L"%hs", text)
