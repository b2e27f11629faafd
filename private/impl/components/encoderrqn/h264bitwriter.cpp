/*
 * Writes H.264 syntax elements into a caller's byte buffer. Every code goes through
 * vxr_h264_write_bits, which packs bits most significant first into byte_buf and stores each
 * completed byte. Bytes past the capacity are dropped and only set overflow, so writers keep going
 * and the caller checks the flag at the end.
 */
#include "h264bitwriter.h"

namespace {

// ue(v) of a code number up to 2^32 (se(v) of the most negative value needs it).
int32_t WriteCodeNumber(vxr_h264_bitstream* bs, uint64_t codeNum) {
    // Exp-Golomb: length is floor(log2(codeNum + 1)), written as that many zeros, a 1, then the
    // low length bits. Example: codeNum 3 gives v 4 and length 2, so the bits are 00100.
    const uint64_t v = codeNum + 1;
    int32_t length = 0;
    while ((v >> (length + 1)) != 0) ++length;
    int32_t written = vxr_h264_write_u(bs, length, 0);
    written += vxr_h264_write_bits(bs, 1, 1);
    written += vxr_h264_write_u(bs, length, static_cast<uint32_t>(v));  // the bits below the leading 1
    return written;
}

}  // namespace

void vxr_h264_bitstream_init(vxr_h264_bitstream* bs, uint8_t* buffer, int32_t capacity) {
    bs->buffer = buffer;
    bs->capacity = capacity;
    bs->byte_pos = 0;
    bs->bits_to_go = 8;
    bs->byte_buf = 0;
    bs->overflow = false;
}

int32_t vxr_h264_write_bits(vxr_h264_bitstream* bs, int32_t bits, uint32_t value) {
    for (int32_t i = bits - 1; i >= 0; --i) {
        bs->byte_buf = static_cast<uint8_t>((bs->byte_buf << 1) | ((value >> i) & 1u));
        if (--bs->bits_to_go == 0) {
            if (bs->byte_pos < bs->capacity) {
                bs->buffer[bs->byte_pos++] = bs->byte_buf;
            } else {
                // The byte is lost, but the bit count returned stays as requested.
                bs->overflow = true;
            }
            bs->bits_to_go = 8;
            bs->byte_buf = 0;
        }
    }
    return bits;
}

int32_t vxr_h264_write_u(vxr_h264_bitstream* bs, int32_t bits, uint32_t value) {
    if (bits <= 0) return 0;
    if (bits <= 32) return vxr_h264_write_bits(bs, bits, value);
    int32_t written = 0;
    // Leading zeros go in chunks of at most 32, because write_bits shifts by at most 31. For 40
    // bits it writes 8 zeros, then the value.
    for (int32_t zeros = bits - 32; zeros > 0; zeros -= 32)
        written += vxr_h264_write_bits(bs, zeros > 32 ? 32 : zeros, 0);
    return written + vxr_h264_write_bits(bs, 32, value);
}

int32_t vxr_h264_write_flag(vxr_h264_bitstream* bs, uint32_t value) {
    return vxr_h264_write_bits(bs, 1, value ? 1u : 0u);
}

int32_t vxr_h264_write_ue(vxr_h264_bitstream* bs, uint32_t value) { return WriteCodeNumber(bs, value); }

int32_t vxr_h264_write_se(vxr_h264_bitstream* bs, int32_t value) {
    const int64_t v = value;
    // Maps 1, -1, 2, -2 to 1, 2, 3, 4 and 0 to 0. It works in 64 bits, so INT32_MIN gives 2^32.
    return WriteCodeNumber(bs, static_cast<uint64_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

int32_t vxr_h264_trailing_bits(vxr_h264_bitstream* bs) {
    int32_t written = vxr_h264_write_bits(bs, 1, 1);
    if (bs->bits_to_go != 8) written += vxr_h264_write_bits(bs, bs->bits_to_go, 0);
    return written;
}

int32_t vxr_h264_rbsp_to_ebsp(uint8_t* destination, const uint8_t* source, int32_t length) {
    int32_t out = 0;
    int32_t zeros = 0;
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t byte = source[i];
        // After two zero bytes, a byte up to 0x03 gets 0x03 in front of it. The count restarts
        // after the insert, so 00 00 00 00 becomes 00 00 03 00 00.
        if (zeros == 2 && byte <= 0x03) {
            destination[out++] = 0x03;
            zeros = 0;
        }
        destination[out++] = byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}
