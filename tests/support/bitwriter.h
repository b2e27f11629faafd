// Test-side bit writer: builds elementary-stream bytes bit by bit, most significant bit of
// each byte first, for the cases no encoder makes (field pictures, repeat-first-field,
// malformed or truncated headers). Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vxr::test {

class BitWriter {
public:
    // Appends the low n bits of value (0 <= n <= 32), most significant first.
    BitWriter& Bits(uint32_t value, unsigned n) {
        for (unsigned i = n; i > 0; i--) {
            Bit((value >> (i - 1)) & 1u);
        }
        return *this;
    }
    BitWriter& Bit(uint32_t bit) {
        if (m_bitOffset == 0) {
            m_bytes.push_back(0);
        }
        if (bit & 1u) {
            m_bytes.back() |= static_cast<uint8_t>(0x80u >> m_bitOffset);
        }
        m_bitOffset = (m_bitOffset + 1) & 7u;
        return *this;
    }
    BitWriter& Flag(bool value) { return Bit(value ? 1u : 0u); }
    // Unsigned Exp-Golomb code ue(v).
    BitWriter& UE(uint32_t value) {
        const uint64_t v = static_cast<uint64_t>(value) + 1;
        unsigned len = 0;
        while ((v >> len) > 1) {
            len++;
        }
        Bits(0, len);
        for (unsigned i = len + 1; i > 0; i--) {
            Bit(static_cast<uint32_t>((v >> (i - 1)) & 1u));
        }
        return *this;
    }
    // Signed Exp-Golomb code se(v): 1, -1, 2, -2 ... map to 1, 2, 3, 4 ...
    BitWriter& SE(int32_t value) {
        const uint32_t mapped = value > 0 ? 2u * static_cast<uint32_t>(value) - 1u
                                          : 2u * static_cast<uint32_t>(-static_cast<int64_t>(value));
        return UE(mapped);
    }
    // Pads with zero bits to the next byte boundary.
    BitWriter& AlignZero() {
        m_bitOffset = 0;
        return *this;
    }
    // Pads with one bits to the next byte boundary.
    BitWriter& AlignOne() {
        while (m_bitOffset != 0) {
            Bit(1);
        }
        return *this;
    }
    // Byte-aligned start code 00 00 01 code (pads with zero bits first).
    BitWriter& StartCode(uint8_t code) {
        AlignZero();
        return Byte(0).Byte(0).Byte(1).Byte(code);
    }
    // Whole bytes, appended at a byte boundary (pads with zero bits first).
    BitWriter& Byte(uint8_t value) {
        AlignZero();
        m_bytes.push_back(value);
        return *this;
    }
    BitWriter& Bytes(std::initializer_list<uint8_t> values) {
        for (uint8_t v : values) {
            Byte(v);
        }
        return *this;
    }
    BitWriter& Bytes(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; i++) {
            Byte(data[i]);
        }
        return *this;
    }
    BitWriter& Append(const std::vector<uint8_t>& data) { return Bytes(data.data(), data.size()); }

    // Number of bits written.
    size_t BitCount() const { return m_bytes.size() * 8 - (m_bitOffset ? 8 - m_bitOffset : 0); }
    bool IsByteAligned() const { return m_bitOffset == 0; }
    const std::vector<uint8_t>& Data() const { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }
    // The bytes written so far (a partly written byte padded with zeros).
    std::vector<uint8_t> Take() {
        std::vector<uint8_t> out;
        out.swap(m_bytes);
        m_bitOffset = 0;
        return out;
    }

private:
    std::vector<uint8_t> m_bytes;
    unsigned m_bitOffset = 0;  // bits used in the last byte; 0 when it is full
};

}  // namespace vxr::test
