// The stream parser fuzz entry: one function that feeds arbitrary bytes to the stream parser
// component of one codec and checks every record it hands out, shared by the libFuzzer target
// and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

// The first byte chooses the codec and how the rest is cut into successive input buffers (and
// whether the first piece goes in as extra data), so that state kept between inputs (headers,
// pending pictures, the repeat protocol) is exercised too. One component per codec lives across
// calls and is flushed after each. A record that breaks its codec's promises (offsets, lengths,
// sizes, counts) aborts with the codec and the field named.
void VxrFuzzVideoStreamParser(const uint8_t* data, size_t size);
