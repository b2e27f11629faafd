// The stream parser fuzz entry: one function that feeds arbitrary bytes to the stream parser
// component once for each codec id that has an engine, shared by the libFuzzer target and the
// corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

// The first byte chooses how the rest is cut into successive input buffers (and whether the
// first piece goes in as extra data), so that state kept between inputs (headers, pending
// pictures, the repeat protocol) is exercised too.
void VxrFuzzVideoStreamParser(const uint8_t* data, size_t size);
