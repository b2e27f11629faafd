// The fixture the stream parser engine tests share: a test context, the engine under test on
// it, the record an output buffer holds, and extra data handed over in a host buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/testcontext.h"
#include "vxr/data.h"
#include "vxr/interface.h"

namespace vxr::test {

template <class Engine, class ParsedData>
class ParserEngineTest : public ::testing::Test {
protected:
    vxr::VXRInterfacePtr_T<TestContext> context = TestContext::Create();
    vxr::VXRInterfacePtr_T<Engine> engine{new Engine(context.GetPtr())};

    // The record of an output: its buffer holds exactly one.
    static const ParsedData* Record(const vxr::VXRInterfacePtr_T<vxr::VXRData>& out) {
        vxr::VXRInterfacePtr_TAdapted<vxr::VXRBuffer> b(out.GetPtr());
        EXPECT_EQ(b->GetSize(), sizeof(ParsedData));
        return static_cast<const ParsedData*>(b->GetNative());
    }
    VXR_RESULT SetExtraData(const std::vector<uint8_t>& bytes) {
        vxr::VXRInterfacePtr_T<vxr::VXRBuffer> in = context->MakeHostBuffer(bytes);
        return engine->ProcessExtraData(in.GetPtr());
    }
};

}  // namespace vxr::test
