/*
 * Drives the H.264 parser core the way the fuzzers do. vxrFuzzH264 cuts raw bytes into one to four
 * pieces. vxrFuzzH264Buffers feeds each piece as an exact-size copy, optionally giving the first
 * piece as extra data. It drains every record an input yields and traps on any record that does
 * not describe a sound picture.
 */
#include "h264_fuzz_entry.h"

#include <cstring>
#include <memory>
#include <vector>

#include "h264/h264parsercore.h"

void vxrFuzzH264Buffers(const std::vector<std::vector<uint8_t>>& pieces, bool multiview, bool extraData) {
    H264ParserCore parser(multiview);
    if (!parser.IsReady()) {
        return;
    }
    // One record buffer, sized by the core, is reused for every picture.
    std::unique_ptr<uint8_t[]> record(new uint8_t[parser.RecordSize()]);
    for (size_t i = 0; i < pieces.size(); ++i) {
        // An exact-size heap copy, so that the sanitizers see any read beyond the input.
        const std::vector<uint8_t>& piece = pieces[i];
        std::unique_ptr<uint8_t[]> exact(new uint8_t[piece.size() + (piece.empty() ? 1 : 0)]);
        if (!piece.empty()) std::memcpy(exact.get(), piece.data(), piece.size());
        if (i == 0 && extraData) {
            parser.ProcessExtraDataBytes(exact.get(), static_cast<uint32_t>(piece.size()));
            parser.GetDPBSize();
            continue;
        }
        VXR_RESULT r = parser.ParseInto(true, exact.get(), static_cast<uint32_t>(piece.size()), record.get());
        // The guard caps the drain at 100000 records, so a core that kept answering VXR_REPEAT
        // cannot hang the run.
        for (int guard = 0; (r == VXR_OK || r == VXR_REPEAT) && guard < 100000; ++guard) {
            const H264ParsedData* rec = reinterpret_cast<const H264ParsedData*>(record.get());
            if (rec->SliceCount < 1 || rec->SliceCount > static_cast<int32_t>(H264_MAX_SLICES) ||
                rec->BitstreamSize < 256 || rec->BitstreamSize > static_cast<int32_t>(H264_BITSTREAM_BYTES)) {
                __builtin_trap();  // a record must describe a sound picture
            }
            if (r == VXR_OK) break;
            r = parser.ParseInto(false, nullptr, 0, record.get());
        }
        parser.GetDPBSize();
    }
}

int vxrFuzzH264(const uint8_t* data, size_t size, bool multiview) {
    std::vector<std::vector<uint8_t>> pieces;
    bool extraData = false;
    if (size == 0) {
        pieces.emplace_back();
    } else {
        // Example: 11 bytes led by 0x13 give four pieces with extra data on; the 10 remaining
        // bytes are cut at 2, 5, 7 and 10, so the pieces hold 2, 3, 2 and 3 bytes.
        const size_t count = 1 + data[0] % 4;
        extraData = (data[0] & 0x10) != 0;
        const uint8_t* rest = data + 1;
        const size_t restSize = size - 1;
        size_t from = 0;
        for (size_t i = 0; i < count; i++) {
            const size_t to = (i + 1 == count) ? restSize : restSize * (i + 1) / count;
            pieces.emplace_back(rest + from, rest + to);
            from = to;
        }
    }
    vxrFuzzH264Buffers(pieces, multiview, extraData);
    return 0;
}
