// libFuzzer entry point of the stream parser fuzz target.
#include "vsp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VxrFuzzVideoStreamParser(data, size);
    return 0;
}
