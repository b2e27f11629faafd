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
// A first byte of 0xC0 and above goes to VxrFuzzDecoder instead, with that byte as its control.
void VxrFuzzVideoStreamParser(const uint8_t* data, size_t size);

// The decoder component of one codec, fed the bytes as format 10 or 11 inputs (the control byte
// chooses the codec, the format and how many inputs the bytes are cut into). One decoder per
// codec and format lives across calls and is drained and flushed after each.
void VxrFuzzDecoder(uint8_t control, const uint8_t* data, size_t size);
