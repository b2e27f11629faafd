// The fuzz entries of the start-code parsers share one way of feeding them: the first byte
// chooses how the rest is cut into extra data and successive inputs; each piece is a heap copy
// of exactly its size, so that the sanitizers catch any read beyond it. Each record popped is
// handed to the codec's check with the size of the input that gave it; a failed check traps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vxr::test {

// Parser: ParseInput, SetExtraData, RecordCount, FrontRecord and PopRecordTo, with records of
// type Record. RecordOk: bool(const Record* record, size_t inputSize).
template <class Parser, class Record, class RecordOk>
inline void VxrFuzzSplitInputs(const uint8_t* data, size_t size, RecordOk recordOk) {
    Parser parser;
    if (size == 0) {
        parser.ParseInput(nullptr, 0);
        return;
    }
    const size_t count = 1 + data[0] % 4;
    const bool extra = (data[0] & 0x10) != 0;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    std::unique_ptr<uint8_t[]> record(new uint8_t[sizeof(Record)]);
    size_t from = 0;
    for (size_t i = 0; i < count; i++) {
        const size_t to = (i + 1 == count) ? restSize : restSize * (i + 1) / count;
        const size_t n = to - from;
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n + (n == 0 ? 1 : 0)]);
        if (n) std::memcpy(exact.get(), rest + from, n);
        if (extra && i == 0) {
            parser.SetExtraData(exact.get(), n);
        } else {
            parser.ParseInput(exact.get(), n);
            while (parser.RecordCount() > 0) {
                if (!recordOk(static_cast<const Record*>(parser.FrontRecord()), n)) {
                    __builtin_trap();
                }
                parser.PopRecordTo(record.get());
            }
        }
        from = to;
    }
}

}  // namespace vxr::test
