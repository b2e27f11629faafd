/*
 * Allocation helpers and low-level readers for the H.264 parser: NAL units, bit streams grouped in
 * partition sets, parameter-set records, unescaping and syntax-element reads.
 * RemoveEmulationPrevention unescapes a unit in place. LoadPayload then copies the unit after its
 * header byte into a Bitstream and cuts trailing zero bytes, and the Read functions advance
 * bit_offset within byte_count. Each buffer carries kGuardBytes extra zeroed bytes. A read that
 * cannot be done returns 0 and leaves the position; only an over-long exp-Golomb prefix also sets
 * bad_code.
 */
#include "h264/h264nalu.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Extra zeroed bytes behind each buffer; they are not counted in capacity.
const uint32_t kGuardBytes = 8;
}

// With size 0 or less the unit has no buffer and capacity 0, so EnsureNaluBuffer must run before
// it can hold data. Returns null on allocation failure with nothing leaked.
NALU* AllocNALU(int32_t size) {
    NALU* nalu = static_cast<NALU*>(calloc(1, sizeof(NALU)));
    if (nalu == nullptr) {
        return nullptr;
    }
    if (size > 0) {
        nalu->buf = static_cast<uint8_t*>(calloc(static_cast<size_t>(size) + kGuardBytes, 1));
        if (nalu->buf == nullptr) {
            free(nalu);
            return nullptr;
        }
        nalu->capacity = static_cast<uint32_t>(size);
    }
    return nalu;
}

// Replaces the buffer rather than reallocating it, so its contents are lost when it grows. On
// failure the old buffer and capacity remain.
bool EnsureNaluBuffer(NALU* nalu, uint32_t size) {
    if (nalu->capacity >= size && nalu->buf != nullptr) {
        return true;
    }
    uint8_t* buf = static_cast<uint8_t*>(calloc(static_cast<size_t>(size) + kGuardBytes, 1));
    if (buf == nullptr) {
        return false;
    }
    free(nalu->buf);
    nalu->buf = buf;
    nalu->capacity = size;
    return true;
}

void ReleaseNALU(NALU* nalu) {
    if (nalu != nullptr) {
        free(nalu->buf);
        free(nalu);
    }
}

// Creates at most three streams, each with a full H264_MAX_NALU_BYTES buffer. Allocation stops at
// the first failure and count records how many were made, so a caller must compare count with the
// request.
PartitionSet AllocPartition(int32_t count) {
    PartitionSet set = {};
    for (int32_t i = 0; i < count && i < 3; ++i) {
        Bitstream* s = static_cast<Bitstream*>(calloc(1, sizeof(Bitstream)));
        if (s == nullptr) {
            break;
        }
        s->streamBuffer = static_cast<uint8_t*>(calloc(H264_MAX_NALU_BYTES + kGuardBytes, 1));
        if (s->streamBuffer == nullptr) {
            free(s);
            break;
        }
        set.streams[i] = s;
        set.count = i + 1;
    }
    return set;
}

PartitionPtr OwnPartition(int32_t count) {
    const PartitionSet set = AllocPartition(count);
    // The set is copied to the heap, so PartitionRelease frees the streams and the copy together.
    PartitionSet* owned = (set.count == count) ? new (std::nothrow) PartitionSet(set) : nullptr;
    if (owned == nullptr) {
        ReleasePartition(set, set.count);
    }
    return PartitionPtr(owned);
}

void ReleasePartition(PartitionSet set, int32_t count) {
    for (int32_t i = 0; i < count && i < 3; ++i) {
        if (set.streams[i] != nullptr) {
            free(set.streams[i]->streamBuffer);
            free(set.streams[i]);
        }
    }
}

H264SPSRecord* AllocSPS() { return static_cast<H264SPSRecord*>(calloc(1, sizeof(H264SPSRecord))); }
void ReleaseSPS(H264SPSRecord* sps) { free(sps); }
H264PPSRecord* AllocPPS() { return static_cast<H264PPSRecord*>(calloc(1, sizeof(H264PPSRecord))); }
void ReleasePPS(H264PPSRecord* pps) { free(pps); }

// Works in place from the byte after the header; out never passes in, so the moves stay within
// read data. memchr skips runs without zeros, and after two zeros a 03 that has a byte after it is
// dropped. Example: 65 00 00 03 01 becomes 65 00 00 01 with length 4. A 00 00 03 at the very end
// is kept because in + 1 < len fails.
int32_t RemoveEmulationPrevention(NALU* nalu) {
    if (nalu->len < 2) {
        return static_cast<int32_t>(nalu->len);
    }
    uint8_t* buf = nalu->buf;
    const uint32_t len = nalu->len;
    uint32_t out = 1;
    uint32_t zeros = 0;
    bool invalid = false;
    uint32_t in = 1;
    while (in < len) {
        if (zeros == 0) {
            // Bytes up to the next zero are kept as they are: an escape needs two zeros before it.
            const void* zero = memchr(buf + in, 0, len - in);
            const uint32_t next =
                zero != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - buf) : len;
            // Until the first escape out equals in, so nothing is moved.
            if (out != in) {
                memmove(buf + out, buf + in, next - in);
            }
            out += next - in;
            in = next;
            if (in == len) {
                break;
            }
        }
        const uint8_t b = buf[in];
        if (zeros >= 2 && b == 0x03 && in + 1 < len) {
            // The escape is removed even when the next byte is above 03; only the return value
            // reports it.
            if (buf[in + 1] > 0x03) {
                invalid = true;
            }
            // Drop the 03; the byte after it starts a new zero count.
            nalu->escapes_removed = 1;
            zeros = 0;
            ++in;
            continue;
        }
        buf[out++] = b;
        zeros = (b == 0) ? zeros + 1 : 0;
        ++in;
    }
    nalu->len = out;
    return invalid ? -1 : static_cast<int32_t>(out);
}

// Example: bytes 80 00 00 with count 3 give 1.
int32_t FindRbspStopBit(const uint8_t* buf, int32_t count) {
    int32_t i = count - 1;
    while (i >= 0 && buf[i] == 0) {
        --i;
    }
    return i + 1;
}

// Any byte before the last one means more data. In the last byte, a clear bit at the position
// means the stop bit lies further on. Example: last byte 0x80 at bit 0 gives false, because that
// set bit is the stop bit.
bool MoreRbspData(const uint8_t* buf, int32_t bitOffset, int32_t byteCount) {
    const int32_t byte = bitOffset / 8;
    if (bitOffset < 0 || byte >= byteCount) {
        return false;
    }
    if (byte < byteCount - 1) {
        return true;
    }
    const int32_t bit = bitOffset % 8;
    const uint8_t value = buf[byte];
    if (((value >> (7 - bit)) & 1) == 0) {
        return true;
    }
    // The next bit is set: more data only when another set bit follows in this byte.
    const uint8_t rest = static_cast<uint8_t>(value & ((1u << (7 - bit)) - 1));
    return rest != 0;
}

// Returns the smallest k with 2^k >= n, or 0 for n <= 1. Example: n = 5 gives v = 4, which shifts
// out in 3 steps, so the result is 3.
int32_t Log2Ceil(int32_t n) {
    int32_t count = 0;
    uint32_t v = static_cast<uint32_t>(n - 1);
    if (n <= 1) {
        return 0;
    }
    while (v != 0) {
        v >>= 1;
        ++count;
    }
    return count;
}

// Finds the bit length of n squared and halves it, which rounds log2 of n. Example: n = 6 gives
// 36, the loop stops at b = 6, and the result is 3; n = 5 gives 25, b = 5 and the result 2.
int32_t Log2Round(int32_t n) {
    const int64_t square = static_cast<int64_t>(n) * n;
    int32_t b = 1;
    while (b < 62 && (int64_t(1) << b) <= square) {
        ++b;
    }
    return b / 2;
}

// Copies at most H264_MAX_NALU_BYTES, zeroes the guard bytes behind the copy, and resets the
// position and bad_code. Both lengths end at the last nonzero byte, so trailing zero bytes are
// never read.
void LoadBytes(Bitstream* s, const uint8_t* data, int32_t size) {
    if (size < 0) {
        size = 0;
    }
    if (static_cast<uint32_t>(size) > H264_MAX_NALU_BYTES) {
        size = static_cast<int32_t>(H264_MAX_NALU_BYTES);
    }
    if (size > 0) {
        memcpy(s->streamBuffer, data, static_cast<size_t>(size));
    }
    memset(s->streamBuffer + size, 0, kGuardBytes);
    s->read_count = 0;
    s->bit_offset = 0;
    s->bad_code = false;
    const int32_t length = FindRbspStopBit(s->streamBuffer, size);
    s->rbsp_length = length;
    s->byte_count = length;
}

// Keeps the full copied size as the length instead of cutting trailing zeros. A size of 0 or less
// keeps the zero lengths that LoadBytes set.
void LoadRawBytes(Bitstream* s, const uint8_t* data, int32_t size) {
    LoadBytes(s, data, size);
    if (size > 0) {
        s->rbsp_length = s->byte_count =
            (static_cast<uint32_t>(size) > H264_MAX_NALU_BYTES) ? static_cast<int32_t>(H264_MAX_NALU_BYTES) : size;
    }
}

// Skips the one-byte header, so a unit of length 0 or 1 loads nothing and returns false.
bool LoadPayload(Bitstream* s, const NALU* nalu) {
    const int32_t size = nalu->len > 0 ? static_cast<int32_t>(nalu->len) - 1 : 0;
    LoadBytes(s, nalu->buf + 1, size);
    return s->byte_count > 0;
}

// Reads n bits most significant first from bit_offset. An n outside 1..32, or a read the byte
// check refuses, returns 0 and leaves the position.
uint32_t ReadBits(int32_t n, const char* /*label*/, Bitstream* s) {
    if (n <= 0 || n > 32) {
        return 0;
    }
    const int32_t offset = s->bit_offset;
    if ((offset / 8) + ((n + (offset % 8)) / 8) > s->byte_count) {
        return 0;
    }
    uint64_t value = 0;
    int32_t pos = offset;
    for (int32_t i = 0; i < n; ++i, ++pos) {
        value = (value << 1) | ((s->streamBuffer[pos >> 3] >> (7 - (pos & 7))) & 1u);
    }
    s->bit_offset = pos;
    return static_cast<uint32_t>(value);
}

uint32_t ReadFlag(const char* label, Bitstream* s) { return ReadBits(1, label, s); }

// Sign-extends n bits. Example: n = 4 and raw 0xE give 14 - 16 = -2. With n = 32 the value is only
// reinterpreted.
int32_t ReadSignedBits(int32_t n, const char* label, Bitstream* s) {
    const uint32_t raw = ReadBits(n, label, s);
    if (n <= 0 || n > 32) {
        return 0;
    }
    if (n < 32 && (raw & (1u << (n - 1))) != 0) {
        return static_cast<int32_t>(static_cast<int64_t>(raw) - (int64_t(1) << n));
    }
    return static_cast<int32_t>(raw);
}

namespace {
// Reads one exp-Golomb code; false when it cannot be read (the position then stays).
bool ReadCodeNumber(Bitstream* s, uint32_t* codeNum) {
    // Counts leading zeros, skips the 1 bit and reads as many bits again. Example: bits 00101 give
    // 2 zeros and info 01, so the code is 4 + 1 - 1 = 4.
    const int32_t start = s->bit_offset;
    const int32_t limitBits = s->byte_count * 8;
    int32_t pos = start;
    int32_t zeros = 0;
    while (pos < limitBits && ((s->streamBuffer[pos >> 3] >> (7 - (pos & 7))) & 1u) == 0) {
        ++zeros;
        ++pos;
        // A prefix of 32 zeros cannot fit a 32-bit code. bad_code makes the caller drop the whole
        // unit, and bit_offset is not moved.
        if (zeros >= 32) {
            s->bad_code = true;
            return false;
        }
    }
    // No 1 bit before the end returns false without setting bad_code.
    if (pos >= limitBits) {
        return false;
    }
    // pos is the position of the 1 bit.
    if ((pos >> 3) + (zeros + 7) / 8 > s->byte_count) {
        return false;
    }
    ++pos;
    uint64_t info = 0;
    for (int32_t i = 0; i < zeros; ++i, ++pos) {
        info = (info << 1) | ((s->streamBuffer[pos >> 3] >> (7 - (pos & 7))) & 1u);
    }
    s->bit_offset = pos;
    *codeNum = static_cast<uint32_t>((uint64_t(1) << zeros) + info - 1);
    return true;
}
}  // namespace

uint32_t ReadUe(const char* /*label*/, Bitstream* s) {
    uint32_t k = 0;
    return ReadCodeNumber(s, &k) ? k : 0;
}

// Maps code k to 1, -1, 2, -2 and so on: k = 3 gives 2 and k = 4 gives -2.
int32_t ReadSe(const char* /*label*/, Bitstream* s) {
    uint32_t k = 0;
    if (!ReadCodeNumber(s, &k)) {
        return 0;
    }
    const int64_t v = (k & 1) ? (static_cast<int64_t>(k) + 1) / 2 : -(static_cast<int64_t>(k) / 2);
    return static_cast<int32_t>(v);
}
