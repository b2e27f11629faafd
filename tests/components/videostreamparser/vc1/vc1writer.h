// Test-side writer of VC-1 bitstream data units (sequence header, entry point, frame, field and
// slice sections, each escaped with emulation prevention as an encoder does) and of the WMV3
// sequence header a container carries (STRUCT_C). Shared by the VC-1 and WMV3 parser tests.
#pragma once

#include <cstdint>
#include <vector>

#include "support/bitwriter.h"

namespace vxr::test {

// Inserts 03 after every 00 00 that is followed by a byte of 0 to 3.
inline std::vector<uint8_t> Escape(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : raw) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// A data unit: start code, then the escaped payload.
inline std::vector<uint8_t> Unit(uint8_t code, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out = {0, 0, 1, code};
    const std::vector<uint8_t> escaped = Escape(payload);
    out.insert(out.end(), escaped.begin(), escaped.end());
    return out;
}

inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct VC1Sequence {
    uint32_t level = 2;
    uint32_t width = 352, height = 288;  // even sizes
    bool pulldown = false, interlace = false, tfcntr = false, finterp = false, psf = false;
    bool displayExt = false;
    uint32_t dispWidth = 0, dispHeight = 0;
    int aspectRatio = -1;  // -1: no aspect group; 15 with 8-bit sizes below
    uint32_t aspectH = 0, aspectV = 0;
    int frameRateInd = -1;  // -1: no frame-rate group; 0 NR/DR; 1 EXP
    uint32_t frameRateNr = 0, frameRateDr = 0, frameRateExp = 0;
    bool colorFormat = false;
    uint32_t buckets = 0;  // HRD leaky buckets (0: no HRD parameters)
};

inline std::vector<uint8_t> SequenceHeaderPayload(const VC1Sequence& s) {
    BitWriter w;
    w.Bits(3, 2).Bits(s.level, 3).Bits(1, 2).Bits(7, 3).Bits(31, 5).Bit(1);
    w.Bits(s.width / 2 - 1, 12).Bits(s.height / 2 - 1, 12);
    w.Flag(s.pulldown).Flag(s.interlace).Flag(s.tfcntr).Flag(s.finterp).Bit(1).Flag(s.psf).Flag(s.displayExt);
    if (s.displayExt) {
        w.Bits(s.dispWidth, 14).Bits(s.dispHeight, 14);
        w.Flag(s.aspectRatio >= 0);
        if (s.aspectRatio >= 0) {
            w.Bits(static_cast<uint32_t>(s.aspectRatio), 4);
            if (s.aspectRatio == 15) w.Bits(s.aspectH, 8).Bits(s.aspectV, 8);
        }
        w.Flag(s.frameRateInd >= 0);
        if (s.frameRateInd == 0) w.Bit(0).Bits(s.frameRateNr, 8).Bits(s.frameRateDr, 4);
        if (s.frameRateInd == 1) w.Bit(1).Bits(s.frameRateExp, 16);
        w.Flag(s.colorFormat);
        if (s.colorFormat) w.Bits(1, 8).Bits(1, 8).Bits(1, 8);
    }
    w.Flag(s.buckets > 0);
    if (s.buckets > 0) {
        w.Bits(s.buckets, 5).Bits(3, 4).Bits(4, 4);
        for (uint32_t n = 0; n < s.buckets; n++) w.Bits(0x1000 + n, 16).Bits(0x2000 + n, 16);
    }
    w.Bit(1);  // stuffing
    return w.Take();
}

struct VC1EntryPoint {
    bool closed = true, panscan = false, refdist = false, loopfilter = true, extendedMv = false;
    uint32_t dquant = 1, quantizer = 2;
    bool overlap = true;
    uint32_t buckets = 0;  // as in the sequence header
    bool codedSize = false;
    uint32_t codedWidth = 0, codedHeight = 0;
    int rangeMapY = -1, rangeMapUV = -1;  // -1: flag 0
};

inline std::vector<uint8_t> EntryPointPayload(const VC1EntryPoint& e) {
    BitWriter w;
    w.Bit(0).Flag(e.closed).Flag(e.panscan).Flag(e.refdist).Flag(e.loopfilter).Bit(1).Flag(e.extendedMv);
    w.Bits(e.dquant, 2).Bit(1).Flag(e.overlap).Bits(e.quantizer, 2);
    for (uint32_t n = 0; n < e.buckets; n++) w.Bits(0x40 + n, 8);
    w.Flag(e.codedSize);
    if (e.codedSize) w.Bits(e.codedWidth / 2 - 1, 12).Bits(e.codedHeight / 2 - 1, 12);
    if (e.extendedMv) w.Bit(1);
    w.Flag(e.rangeMapY >= 0);
    if (e.rangeMapY >= 0) w.Bits(static_cast<uint32_t>(e.rangeMapY), 3);
    w.Flag(e.rangeMapUV >= 0);
    if (e.rangeMapUV >= 0) w.Bits(static_cast<uint32_t>(e.rangeMapUV), 3);
    w.Bit(1);
    return w.Take();
}

// A frame's payload: the picture-header fields the parser reads, then filler bytes.
// fcm: 0 progressive, 1 frame-interlaced, 2 field-interlaced (FPTYPE given as fptype).
inline std::vector<uint8_t> FramePayload(const VC1Sequence& s, uint32_t ptypeCode, uint32_t ptypeBits, uint32_t fcm = 0,
                                         uint32_t fptype = 0, bool tff = true, bool rff = false, size_t filler = 16) {
    BitWriter w;
    if (s.interlace) {
        if (fcm == 0) w.Bit(0);
        if (fcm == 1) w.Bits(2, 2);
        if (fcm == 2) w.Bits(3, 2);
    }
    if (fcm == 2) {
        w.Bits(fptype, 3);
    } else {
        w.Bits(ptypeCode, ptypeBits);
    }
    if (s.tfcntr) w.Bits(0xA5, 8);
    if (s.interlace && !s.psf) {
        if (s.pulldown) w.Flag(tff).Flag(rff);
    } else if (s.pulldown) {
        w.Bits(2, 2);
    }
    w.Bit(1).AlignZero();
    for (size_t i = 0; i < filler; i++) w.Byte(static_cast<uint8_t>(0x40 + i % 64));
    return w.Take();
}

inline std::vector<uint8_t> Filler(size_t n, uint8_t first = 0x80) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(first + i % 64);
    return out;
}

// The WMV3 sequence header of the simple and main profiles (STRUCT_C, 4 bytes).
struct WMVSequence {
    uint32_t profile = 1;  // 0 simple, 1 main
    uint32_t resSm = 0;
    bool loopfilter = true, multires = false, fastuvmc = false, extendedMv = false;
    uint32_t dquant = 0;
    bool vstransform = true, overlap = false, syncmarker = false, rangeRed = false;
    uint32_t maxBFrames = 0, quantizer = 0;
    bool finterp = false;
    uint32_t reserved6 = 1;
    uint32_t spriteWidth = 0, spriteHeight = 0;  // the sprite-style tail (resSm 1)
};

inline std::vector<uint8_t> WMVSequenceHeader(const WMVSequence& s) {
    BitWriter w;
    w.Bits(s.profile, 2).Bit(0).Bits(s.resSm, 1).Bits(3, 3).Bits(17, 5);
    w.Flag(s.loopfilter).Bit(0).Flag(s.multires).Bit(1).Flag(s.fastuvmc).Flag(s.extendedMv).Bits(s.dquant, 2);
    w.Flag(s.vstransform).Bit(0).Flag(s.overlap).Flag(s.syncmarker).Flag(s.rangeRed).Bits(s.maxBFrames, 3);
    w.Bits(s.quantizer, 2).Flag(s.finterp);
    if (s.resSm) {
        w.Bits(s.spriteWidth, 11).Bits(s.spriteHeight, 11).Bits(0, 10);
    } else {
        w.Bits(s.reserved6, 1);
    }
    return w.Take();
}

}  // namespace vxr::test
