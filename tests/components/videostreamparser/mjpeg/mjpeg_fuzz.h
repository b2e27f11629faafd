// Fuzz entry of the MJPEG parser: feeds arbitrary bytes through the engine as one input (and
// the repeat call after a field pair) and checks that every record describes bytes of its
// input. Kept here until the shared fuzz target takes the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/testcontext.h"
#include "mjpeg/mjpegparser.h"

namespace vxr::test {

inline void VxrFuzzMJPEG(const uint8_t* data, size_t size) {
    vxr::VXRInterfacePtr_T<TestContext> context = TestContext::Create();
    vxr::VXRInterfacePtr_T<VXRMJPEGParser> engine(new VXRMJPEGParser(context.GetPtr()));
    vxr::VXRInterfacePtr_T<vxr::VXRBuffer> in = context->MakeHostBuffer(std::vector<uint8_t>(data, data + size));
    vxr::VXRData* pInput = in.GetPtr();
    for (int call = 0; call < 3; call++) {
        vxr::VXRInterfacePtr_T<vxr::VXRData> out;
        const VXR_RESULT result = engine->ParseBuffer(pInput, &out);
        if (out != NULL) {
            vxr::VXRInterfacePtr_TAdapted<vxr::VXRBuffer> record(out.GetPtr());
            const MJPEGParsedData* r = static_cast<const MJPEGParsedData*>(record->GetNative());
            if (r->Offset < 0 || r->Length < 0 || static_cast<size_t>(r->Offset) + r->Length > size) {
                __builtin_trap();  // a record must describe bytes of its input
            }
        }
        if (result != VXR_REPEAT) break;
        pInput = nullptr;
    }
}

}  // namespace vxr::test
