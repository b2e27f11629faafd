// Builders of MPEG-1/MPEG-2 headers for the parser tests (bit-exact syntax of the standard),
// and the loader of the committed test streams with their expected records.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/bitwriter.h"
#include "support/testfiles.h"

namespace vxr::test {

struct SequenceValues {
    uint32_t width = 64;
    uint32_t height = 48;
    const uint8_t* intra = nullptr;  // 64 values in bitstream order, or null for the default
    const uint8_t* nonIntra = nullptr;
};

inline void PutSequenceHeader(BitWriter& w, const SequenceValues& s) {
    w.StartCode(0xB3);
    w.Bits(s.width & 0xFFF, 12).Bits(s.height & 0xFFF, 12);
    w.Bits(1, 4).Bits(3, 4);     // aspect_ratio_information, frame_rate_code
    w.Bits(0x3FFFF, 18).Bit(1);  // bit_rate_value, marker
    w.Bits(112, 10).Bit(0);      // vbv_buffer_size_value, constrained_parameters_flag
    w.Bit(s.intra ? 1 : 0);
    for (int i = 0; s.intra && i < 64; i++) w.Bits(s.intra[i], 8);
    w.Bit(s.nonIntra ? 1 : 0);
    for (int i = 0; s.nonIntra && i < 64; i++) w.Bits(s.nonIntra[i], 8);
}

inline void PutSequenceExtension(BitWriter& w, uint32_t width = 64, uint32_t height = 48, uint32_t progressive = 1,
                                 uint32_t chroma = 1) {
    w.StartCode(0xB5).Bits(1, 4);
    w.Bits(0x48, 8).Bit(progressive).Bits(chroma, 2);
    w.Bits(width >> 12, 2).Bits(height >> 12, 2);
    w.Bits(0, 12).Bit(1).Bits(0, 8).Bit(0).Bits(0, 2).Bits(0, 5);
}

// A sequence header without matrices and its extension, for a width x height sequence.
inline void PutSequence(BitWriter& w, uint32_t width, uint32_t height, uint32_t progressive = 1) {
    SequenceValues s;
    s.width = width;
    s.height = height;
    PutSequenceHeader(w, s);
    PutSequenceExtension(w, width, height, progressive);
}

inline void PutGop(BitWriter& w) { w.StartCode(0xB8).Bits(0x1000, 25).Bit(1).Bit(0); }

inline void PutPictureHeader(BitWriter& w, uint32_t type, uint32_t forwardFCode = 7, uint32_t backwardFCode = 7,
                             int extraBytes = 0) {
    w.StartCode(0x00).Bits(0, 10).Bits(type, 3).Bits(0xFFFF, 16);
    if (type == 2 || type == 3) w.Bit(0).Bits(forwardFCode, 3);
    if (type == 3) w.Bit(0).Bits(backwardFCode, 3);
    for (int i = 0; i < extraBytes; i++) w.Bit(1).Bits(0x5A, 8);
    w.Bit(0);
}

struct CodingExtension {
    uint32_t fcode[4] = {1, 2, 3, 4};
    uint32_t intra_dc_precision = 2;
    uint32_t picture_structure = 3;
    uint32_t top_field_first = 1;
    uint32_t frame_pred_frame_dct = 0;
    uint32_t concealment_motion_vectors = 1;
    uint32_t q_scale_type = 1;
    uint32_t intra_vlc_format = 0;
    uint32_t alternate_scan = 1;
    uint32_t repeat_first_field = 0;
    uint32_t chroma_420_type = 1;
    uint32_t progressive_frame = 0;
    bool composite = false;

    uint16_t FCodes() const {
        return static_cast<uint16_t>((fcode[0] << 12) | (fcode[1] << 8) | (fcode[2] << 4) | fcode[3]);
    }
    uint16_t PCE() const {
        return static_cast<uint16_t>((intra_dc_precision << 14) | (picture_structure << 12) | (top_field_first << 11) |
                                     (frame_pred_frame_dct << 10) | (concealment_motion_vectors << 9) |
                                     (q_scale_type << 8) | (intra_vlc_format << 7) | (alternate_scan << 6) |
                                     (repeat_first_field << 5) | (chroma_420_type << 4) | (progressive_frame << 3));
    }
};

inline void PutCodingExtension(BitWriter& w, const CodingExtension& e) {
    w.StartCode(0xB5).Bits(8, 4);
    for (uint32_t f : e.fcode) w.Bits(f, 4);
    w.Bits(e.intra_dc_precision, 2).Bits(e.picture_structure, 2);
    w.Bit(e.top_field_first).Bit(e.frame_pred_frame_dct).Bit(e.concealment_motion_vectors).Bit(e.q_scale_type);
    w.Bit(e.intra_vlc_format).Bit(e.alternate_scan).Bit(e.repeat_first_field).Bit(e.chroma_420_type);
    w.Bit(e.progressive_frame).Bit(e.composite ? 1 : 0);
    if (e.composite) w.Bit(1).Bits(5, 3).Bit(1).Bits(100, 7).Bits(200, 8);
}

// quant_matrix_extension; a null matrix is not loaded.
inline void PutQuantMatrixExtension(BitWriter& w, const uint8_t* intra, const uint8_t* nonIntra,
                                    const uint8_t* chromaIntra, const uint8_t* chromaNonIntra) {
    w.StartCode(0xB5).Bits(3, 4);
    for (const uint8_t* m : {intra, nonIntra, chromaIntra, chromaNonIntra}) {
        w.Bit(m ? 1 : 0);
        for (int i = 0; m && i < 64; i++) w.Bits(m[i], 8);
    }
}

// Slices 1..count with a few payload bytes each (no start code prefix inside).
inline void PutSlices(BitWriter& w, int count, int payload = 6) {
    for (int s = 1; s <= count; s++) {
        w.StartCode(static_cast<uint8_t>(s)).Bits(8, 5).Bit(0);
        for (int i = 0; i < payload; i++) w.Bits(0x80 | (s * 16 + i), 8);
    }
    w.AlignZero();
}

// One picture of a committed stream: its packet bytes and the record values it must give.
struct ExpectedPicture {
    std::vector<uint8_t> packet;
    std::map<std::string, std::string> values;  // size, count, width, ..., qm0..qm3 (hex)

    long Int(const std::string& key) const { return std::stol(values.at(key), nullptr, 0); }
    std::vector<uint8_t> Hex(const std::string& key) const {
        const std::string& h = values.at(key);
        std::vector<uint8_t> out;
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
        return out;
    }
};

// Loads NAME.m2v and NAME.expected from the test data folder and splits the stream into the
// packets the expected file lists. Empty when the files are missing or disagree in size.
inline std::vector<ExpectedPicture> LoadExpectedStream(const std::string& dir, const std::string& name) {
    std::vector<ExpectedPicture> pictures;
    const std::vector<uint8_t> stream = ReadFileBytes(dir + "/" + name + ".m2v");
    std::ifstream expected(dir + "/" + name + ".expected");
    std::string line;
    size_t offset = 0;
    while (std::getline(expected, line)) {
        if (line.empty()) continue;
        ExpectedPicture p;
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            const size_t eq = field.find('=');
            p.values[field.substr(0, eq)] = field.substr(eq + 1);
        }
        const size_t size = static_cast<size_t>(p.Int("size"));
        if (offset + size > stream.size()) return {};
        p.packet.assign(stream.begin() + static_cast<long>(offset), stream.begin() + static_cast<long>(offset + size));
        offset += size;
        pictures.push_back(std::move(p));
    }
    if (offset != stream.size()) return {};
    return pictures;
}

}  // namespace vxr::test
