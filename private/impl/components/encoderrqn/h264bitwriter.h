// Bit writer of the H.264 parameter-set writer: fixed-length and Exp-Golomb codes, RBSP trailing
// bits and emulation prevention.
#pragma once

#include <cstdint>

struct vxr_h264_bitstream {
    uint8_t* buffer;     // output bytes
    int32_t capacity;    // bytes the buffer holds
    int32_t byte_pos;    // bytes written
    int32_t bits_to_go;  // bits still free in the current byte (8 at start)
    uint8_t byte_buf;    // the current byte
    bool overflow;       // a byte did not fit: what was written is incomplete
};

void vxr_h264_bitstream_init(vxr_h264_bitstream* bs, uint8_t* buffer, int32_t capacity);

// Each writer returns the number of bits written. Bits go most significant first.
int32_t vxr_h264_write_bits(vxr_h264_bitstream* bs, int32_t bits, uint32_t value);
// u(n): the low n bits of value; above 32 bits, n - 32 zero bits and then the 32 bits of value.
int32_t vxr_h264_write_u(vxr_h264_bitstream* bs, int32_t bits, uint32_t value);
int32_t vxr_h264_write_flag(vxr_h264_bitstream* bs, uint32_t value);
int32_t vxr_h264_write_ue(vxr_h264_bitstream* bs, uint32_t value);
int32_t vxr_h264_write_se(vxr_h264_bitstream* bs, int32_t value);
// rbsp_trailing_bits: a 1, then zeros up to the byte boundary (0x80 when already aligned).
int32_t vxr_h264_trailing_bits(vxr_h264_bitstream* bs);

// Copies an RBSP inserting 0x03 before any byte 0x00 to 0x03 that follows two zero bytes.
// The destination must hold length + length / 2 + 1 bytes. Returns the escaped length.
int32_t vxr_h264_rbsp_to_ebsp(uint8_t* destination, const uint8_t* source, int32_t length);
