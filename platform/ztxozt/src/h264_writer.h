// H.264 writing of the driver stand-in: a bit writer with Exp-Golomb codes, NAL units with
// emulation prevention, the sequence and picture parameter sets it announces, and I pictures
// made only of I_PCM macroblocks, coded with CAVLC or CABAC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ztxozt {

class BitWriter {
public:
    void U(uint32_t bits, uint32_t value);  // u(n), n <= 32
    void Flag(bool value) { U(1, value ? 1u : 0u); }
    void Ue(uint32_t value);
    void Se(int32_t value);
    void AlignWith(uint32_t bit);                   // pads with `bit` up to the next byte boundary
    void TrailingBits();                            // rbsp_trailing_bits
    void Bytes(const uint8_t* data, size_t count);  // at a byte boundary
    bool Aligned() const { return used_ == 0; }
    std::vector<uint8_t> Take();

private:
    std::vector<uint8_t> out_;
    uint32_t current_ = 0;
    uint32_t used_ = 0;  // bits in current_
};

// Appends a start code, the NAL header byte and the escaped RBSP.
void AppendNal(std::vector<uint8_t>* out, uint32_t nalRefIdc, uint32_t nalUnitType, const std::vector<uint8_t>& rbsp);

struct SequenceParams {
    uint32_t profileIdc = 77;
    uint32_t constraintFlags = 0;  // bit i: constraint_set<i>_flag
    uint32_t levelIdc = 42;
    uint32_t pocType = 0;
    uint32_t log2MaxPocLsbMinus4 = 0;
    uint32_t maxNumRefFrames = 1;
    bool gapsAllowed = false;
    uint32_t widthMbs = 1;        // pic_width_in_mbs_minus1 + 1
    uint32_t heightMapUnits = 1;  // pic_height_in_map_units_minus1 + 1
    bool frameMbsOnly = true;
    bool direct8x8Inference = true;
    uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom in the sequence's crop units
    bool videoSignalType = false;
    uint32_t videoFullRange = 0;
    uint32_t numUnitsInTick = 1;
    uint32_t timeScale = 60;
    bool bitstreamRestriction = false;
    uint32_t maxDecFrameBuffering = 0;
    bool entropyCodingMode = false;
};

std::vector<uint8_t> SequenceParameterSetRbsp(const SequenceParams& sps);
std::vector<uint8_t> PictureParameterSetRbsp(const SequenceParams& sps);

// Padded 4:2:0 picture: luma codedWidth x codedHeight, each chroma plane half of that.
struct PaddedPicture {
    uint32_t codedWidth = 0, codedHeight = 0;
    std::vector<uint8_t> y, u, v;
};

// Copies an NV12 picture (width x height at the given pitches) into coded-size planes,
// repeating the last column and row into the padding.
PaddedPicture PadNv12(const uint8_t* luma, const uint8_t* chroma, uint32_t pitch, uint32_t width, uint32_t height,
                      uint32_t codedWidth, uint32_t codedHeight);

struct SliceParams {
    bool idr = false;
    uint32_t nalRefIdc = 3;
    uint32_t frameNum = 0;  // 7 bits
    uint32_t idrPicId = 0;
    uint32_t pocType = 0;
    uint32_t pocLsbBits = 4;
    uint32_t poc = 0;  // pic_order_cnt_lsb (type 0, reduced here) or delta_pic_order_cnt[0] (type 1)
    bool frameMbsOnly = true;
    bool cabac = false;
    uint32_t firstMb = 0, mbCount = 0;
};

// One slice of I_PCM macroblocks: its RBSP.
std::vector<uint8_t> IPcmSliceRbsp(const SliceParams& slice, const PaddedPicture& picture);

}  // namespace ztxozt
