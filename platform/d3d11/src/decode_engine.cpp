// Decode engine of the video stand-in: the frame's buffers become an elementary-stream packet
// (parameter sets rebuilt from the picture parameters, then the coded data) and libavcodec
// decodes it, one thread, no error concealment, one packet per frame. The picture of the
// packet is taken from the buffer libavcodec asked for while decoding it, so the output
// holds the picture in decode order, complete when the frame ends.
#include "decode_engine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace d3d11_standin {
namespace {

std::atomic<bool> g_decoding{true};
std::mutex g_mutationMutex;
struct Mutation {
    UINT type = 0;
    UINT offset = 0;
    uint8_t xorValue = 0;
} g_mutation;

// ---------------------------------------------------------------------------
// Bit writing
// ---------------------------------------------------------------------------
class BitWriter {
public:
    void Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
    }
    void Bit(uint32_t b) {
        cur_ = static_cast<uint8_t>((cur_ << 1) | (b & 1));
        if (++n_ == 8) {
            bytes_.push_back(cur_);
            cur_ = 0;
            n_ = 0;
        }
    }
    void Ue(uint32_t v) {
        const uint64_t x = uint64_t{v} + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        Bits(0, len);
        for (int i = len; i >= 0; --i) Bit(static_cast<uint32_t>((x >> i) & 1));
    }
    void Se(int32_t v) { Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * int64_t{v})); }
    // rbsp_trailing_bits
    void Trailing() {
        Bit(1);
        while (n_ != 0) Bit(0);
    }
    // Byte alignment with zero bits (MPEG headers).
    void Align() {
        while (n_ != 0) Bit(0);
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint8_t cur_ = 0;
    int n_ = 0;
};

// Appends an H.264 NAL unit: start code, header byte, payload with emulation prevention.
void AppendNal(std::vector<uint8_t>& out, uint8_t header, const std::vector<uint8_t>& rbsp) {
    const uint8_t start[4] = {0, 0, 0, 1};
    out.insert(out.end(), start, start + 4);
    out.push_back(header);
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

// Reads Exp-Golomb codes from the start of an H.264 NAL payload (emulation bytes skipped).
class NalReader {
public:
    NalReader(const uint8_t* p, size_t size) {
        int zeros = 0;
        for (size_t i = 0; i < size && rbsp_.size() < 32; ++i) {
            if (zeros >= 2 && p[i] == 3) {
                zeros = 0;
                continue;
            }
            rbsp_.push_back(p[i]);
            zeros = p[i] == 0 ? zeros + 1 : 0;
        }
    }
    bool Ue(uint32_t* v) {
        int len = 0;
        while (true) {
            int b = Bit();
            if (b < 0 || len > 31) return false;
            if (b == 1) break;
            ++len;
        }
        uint64_t x = 1;
        for (int i = 0; i < len; ++i) {
            const int b = Bit();
            if (b < 0) return false;
            x = (x << 1) | static_cast<uint64_t>(b);
        }
        *v = static_cast<uint32_t>(x - 1);
        return true;
    }

private:
    int Bit() {
        if (pos_ >= rbsp_.size() * 8) return -1;
        const int b = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    std::vector<uint8_t> rbsp_;
    size_t pos_ = 0;
};

const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t kZigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The buffers of one type in a frame, last one wins (one of each is submitted).
const DxvaStandinBuffer* Find(const std::vector<DxvaStandinBuffer>& buffers, UINT type) {
    const DxvaStandinBuffer* found = nullptr;
    for (const DxvaStandinBuffer& b : buffers) {
        if (b.BufferType == type) found = &b;
    }
    return found;
}

template <class T>
bool ReadRecord(const DxvaStandinBuffer* b, T* out) {
    if (b == nullptr || b->Bytes.size() < sizeof(T)) return false;
    std::memcpy(out, b->Bytes.data(), sizeof(T));
    return true;
}

std::string AvError(const char* what, int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    return std::string(what) + ": " + text;
}

// ---------------------------------------------------------------------------
// libavcodec with the picture buffers it asks for recorded
// ---------------------------------------------------------------------------
class AvDecoder : public DecodeEngine {
public:
    enum class Pick { First, Last };

    AvDecoder(AVCodecID id, Pick pick) : pick_(pick) {
        const AVCodec* codec = avcodec_find_decoder(id);
        if (codec == nullptr) return;
        ctx_ = avcodec_alloc_context3(codec);
        if (ctx_ == nullptr) return;
        ctx_->thread_count = 1;
        ctx_->thread_type = 0;
        ctx_->error_concealment = 0;
        ctx_->opaque = this;
        ctx_->get_buffer2 = &AvDecoder::GetBuffer;
        if (avcodec_open2(ctx_, codec, nullptr) < 0) avcodec_free_context(&ctx_);
        frame_ = av_frame_alloc();
    }
    ~AvDecoder() override {
        Drop(current_);
        Drop(previous_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }
    AvDecoder(const AvDecoder&) = delete;
    AvDecoder& operator=(const AvDecoder&) = delete;

    std::string DecodeFrame(const std::vector<DxvaStandinBuffer>& buffers, const Nv12Target& target) override {
        if (ctx_ == nullptr || frame_ == nullptr) return "decoder unavailable";
        std::vector<uint8_t> packet;
        const std::string built = BuildPacket(buffers, &packet);
        if (!built.empty()) return built;
        return Decode(packet, target);
    }

protected:
    // The packet of one frame, or why it cannot be made.
    virtual std::string BuildPacket(const std::vector<DxvaStandinBuffer>& buffers, std::vector<uint8_t>* packet) = 0;
    // A frame whose packet makes no new picture buffer (a second field) continues the last one.
    virtual bool ContinuesPicture() const { return false; }

    AVCodecContext* ctx_ = nullptr;

private:
    struct Picture {
        AVBufferRef* refs[AV_NUM_DATA_POINTERS] = {};
        uint8_t* data[3] = {};
        int linesize[3] = {};
        int width = 0;
        int height = 0;
        int format = -1;
    };
    static void Drop(Picture& p) {
        for (AVBufferRef*& r : p.refs) av_buffer_unref(&r);
        p = Picture{};
    }

    static int GetBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
        const int r = avcodec_default_get_buffer2(ctx, frame, flags);
        if (r < 0) return r;
        AvDecoder* self = static_cast<AvDecoder*>(ctx->opaque);
        if (self->pick_ == Pick::First && self->asked_ > 0) {
            ++self->asked_;
            return r;
        }
        ++self->asked_;
        Drop(self->current_);
        for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
            if (frame->buf[i] != nullptr) self->current_.refs[i] = av_buffer_ref(frame->buf[i]);
        }
        for (int i = 0; i < 3; ++i) {
            self->current_.data[i] = frame->data[i];
            self->current_.linesize[i] = frame->linesize[i];
        }
        self->current_.width = frame->width;
        self->current_.height = frame->height;
        self->current_.format = frame->format;
        return r;
    }

    std::string Decode(const std::vector<uint8_t>& bytes, const Nv12Target& target) {
        asked_ = 0;
        AVPacket* pkt = av_packet_alloc();
        if (pkt == nullptr) return "out of memory";
        std::string status;
        if (av_new_packet(pkt, static_cast<int>(bytes.size())) < 0) {
            av_packet_free(&pkt);
            return "out of memory";
        }
        std::memcpy(pkt->data, bytes.data(), bytes.size());
        int r = avcodec_send_packet(ctx_, pkt);
        av_packet_free(&pkt);
        if (r < 0) status = AvError("decoding failed", r);
        // Frames come out in display order; they are received only to empty the decoder (the
        // picture of this packet is the buffer recorded while decoding it).
        while (true) {
            r = avcodec_receive_frame(ctx_, frame_);
            if (r < 0) {
                if (r != AVERROR(EAGAIN) && r != AVERROR_EOF && status.empty()) status = AvError("decoding failed", r);
                break;
            }
            av_frame_unref(frame_);
        }
        if (asked_ == 0) {
            if (!ContinuesPicture() || previous_.refs[0] == nullptr) {
                return status.empty() ? "the packet made no picture" : status;
            }
        } else {
            Drop(previous_);
            previous_ = current_;
            current_ = Picture{};
        }
        if (!status.empty()) return status;
        return Copy(previous_, target);
    }

    static std::string Copy(const Picture& p, const Nv12Target& t) {
        if (p.format != AV_PIX_FMT_YUV420P && p.format != AV_PIX_FMT_YUVJ420P) {
            const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p.format));
            return std::string("unsupported picture format ") + (name != nullptr ? name : "unknown");
        }
        const UINT w = std::min<UINT>(t.width, static_cast<UINT>(p.width)) & ~1u;
        const UINT h = std::min<UINT>(t.height, static_cast<UINT>(p.height)) & ~1u;
        for (UINT y = 0; y < h; ++y) std::memcpy(t.luma + y * t.pitch, p.data[0] + y * p.linesize[0], w);
        for (UINT y = 0; y < h / 2; ++y) {
            const uint8_t* u = p.data[1] + y * p.linesize[1];
            const uint8_t* v = p.data[2] + y * p.linesize[2];
            uint8_t* c = t.chroma + y * t.pitch;
            for (UINT x = 0; x < w / 2; ++x) {
                c[2 * x] = u[x];
                c[2 * x + 1] = v[x];
            }
        }
        return "";
    }

    Pick pick_;
    AVFrame* frame_ = nullptr;
    int asked_ = 0;
    Picture current_;   // asked for during the packet being decoded
    Picture previous_;  // the last frame's picture
};

// ---------------------------------------------------------------------------
// H.264: SPS and PPS from the picture parameters and matrices, then the slices
// ---------------------------------------------------------------------------
class H264Engine : public AvDecoder {
public:
    H264Engine() : AvDecoder(AV_CODEC_ID_H264, Pick::Last) {}

protected:
    bool ContinuesPicture() const override { return secondField_; }

    std::string BuildPacket(const std::vector<DxvaStandinBuffer>& buffers, std::vector<uint8_t>* packet) override {
        const DxvaStandinBuffer* ppBuf = Find(buffers, DXVA2_PictureParametersBufferType);
        const DxvaStandinBuffer* slicesBuf = Find(buffers, DXVA2_SliceControlBufferType);
        const DxvaStandinBuffer* bits = Find(buffers, DXVA2_BitStreamDateBufferType);
        DXVA_PicParams_H264 pp;
        // The multiview record starts with the same fields; the base view needs no more.
        if (!ReadRecord(ppBuf, &pp)) return "malformed buffers: picture parameters missing or short";
        if (slicesBuf == nullptr || bits == nullptr) return "malformed buffers: slice control or bitstream missing";
        if (slicesBuf->Bytes.empty() || slicesBuf->Bytes.size() % sizeof(DXVA_Slice_H264_Short) != 0)
            return "malformed buffers: slice control is not a list of short slice records";
        if (pp.bit_depth_luma_minus8 != 0 || pp.bit_depth_chroma_minus8 != 0) return "unsupported: bit depth above 8";
        if (pp.chroma_format_idc != 1) return "unsupported: chroma format other than 4:2:0";
        if (pp.num_slice_groups_minus1 != 0) return "unsupported: slice groups";
        if (pp.pic_order_cnt_type == 1) return "unsupported: picture order count type 1";
        if (pp.pic_order_cnt_type > 2) return "malformed buffers: picture order count type";
        if (pp.log2_max_frame_num_minus4 > 12 || pp.log2_max_pic_order_cnt_lsb_minus4 > 12)
            return "malformed buffers: counter sizes";
        if (!pp.frame_mbs_only_flag && (pp.wFrameHeightInMbsMinus1 + 1) % 2 != 0)
            return "malformed buffers: frame height in macroblocks is odd";
        DXVA_Qmatrix_H264 qm;
        const bool matrices = ReadRecord(Find(buffers, DXVA2_InverseQuantizationMatrixBufferType), &qm);
        if (matrices) {
            for (const auto& list : qm.bScalingLists4x4)
                for (UCHAR v : list)
                    if (v == 0) return "malformed buffers: zero in a scaling list";
            for (const auto& list : qm.bScalingLists8x8)
                for (UCHAR v : list)
                    if (v == 0) return "malformed buffers: zero in a scaling list";
        }

        // The slices, each starting with a start code inside the bitstream buffer.
        std::vector<uint8_t> slices;
        std::vector<uint32_t> ppsIds;
        bool primary = false;
        const size_t count = slicesBuf->Bytes.size() / sizeof(DXVA_Slice_H264_Short);
        for (size_t i = 0; i < count; ++i) {
            DXVA_Slice_H264_Short s;
            std::memcpy(&s, slicesBuf->Bytes.data() + i * sizeof(s), sizeof(s));
            const uint64_t end = uint64_t{s.BSNALunitDataLocation} + s.SliceBytesInBuffer;
            if (s.SliceBytesInBuffer < 5 || end > bits->Bytes.size())
                return "malformed buffers: slice outside the bitstream buffer";
            const uint8_t* p = bits->Bytes.data() + s.BSNALunitDataLocation;
            const size_t code = p[0] == 0 && p[1] == 0 && p[2] == 1                ? 3
                                : p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 ? 4
                                                                                   : 0;
            if (code == 0 || s.SliceBytesInBuffer < code + 2) return "malformed buffers: slice without a start code";
            const uint8_t nalType = p[code] & 0x1F;
            if (nalType == 1 || nalType == 5) {
                primary = true;
                NalReader reader(p + code + 1, s.SliceBytesInBuffer - code - 1);
                uint32_t firstMb = 0, sliceType = 0, ppsId = 0;
                if (!reader.Ue(&firstMb) || !reader.Ue(&sliceType) || !reader.Ue(&ppsId) || ppsId > 255)
                    return "malformed buffers: slice header";
                if (std::find(ppsIds.begin(), ppsIds.end(), ppsId) == ppsIds.end()) ppsIds.push_back(ppsId);
            }
            slices.insert(slices.end(), p, p + s.SliceBytesInBuffer);
        }
        if (!primary) return "unsupported: no base-view slice";

        // What the buffers lack gets values that leave the pixels unchanged: profile 100 at
        // level 5.1, gaps in frame_num allowed, no cropping (the whole coded picture is
        // written), no VUI, no lossless bypass (not expressible in the parameters). For
        // field pictures the MBAFF flag stays as the last frame picture gave it.
        if (!pp.field_pic_flag) mbaff_ = pp.MbaffFrameFlag;
        BitWriter sps;
        sps.Bits(100, 8);
        sps.Bits(0, 8);
        sps.Bits(51, 8);
        sps.Ue(0);
        sps.Ue(1);  // chroma_format_idc
        sps.Ue(0);
        sps.Ue(0);
        sps.Bit(0);  // qpprime_y_zero_transform_bypass_flag
        sps.Bit(matrices ? 1 : 0);
        if (matrices) {
            for (int i = 0; i < 6; ++i) ScalingList(sps, qm.bScalingLists4x4[i], kZigzag4x4, 16);
            for (int i = 0; i < 2; ++i) ScalingList(sps, qm.bScalingLists8x8[i], kZigzag8x8, 64);
        }
        sps.Ue(pp.log2_max_frame_num_minus4);
        sps.Ue(pp.pic_order_cnt_type);
        if (pp.pic_order_cnt_type == 0) sps.Ue(pp.log2_max_pic_order_cnt_lsb_minus4);
        sps.Ue(pp.num_ref_frames);
        sps.Bit(1);  // gaps_in_frame_num_value_allowed_flag
        sps.Ue(pp.wFrameWidthInMbsMinus1);
        sps.Ue((pp.wFrameHeightInMbsMinus1 + 1u) / (2u - pp.frame_mbs_only_flag) - 1u);
        sps.Bit(pp.frame_mbs_only_flag);
        if (!pp.frame_mbs_only_flag) sps.Bit(mbaff_ ? 1 : 0);
        sps.Bit(pp.direct_8x8_inference_flag ? 1 : 0);
        sps.Bit(0);  // frame_cropping_flag
        sps.Bit(0);  // vui_parameters_present_flag
        sps.Trailing();
        packet->clear();
        AppendNal(*packet, 0x67, sps.Bytes());
        for (uint32_t id : ppsIds) {
            BitWriter pps;
            pps.Ue(id);
            pps.Ue(0);
            pps.Bit(pp.entropy_coding_mode_flag ? 1 : 0);
            pps.Bit(pp.pic_order_present_flag ? 1 : 0);
            pps.Ue(0);  // num_slice_groups_minus1
            pps.Ue(pp.num_ref_idx_l0_active_minus1);
            pps.Ue(pp.num_ref_idx_l1_active_minus1);
            pps.Bit(pp.weighted_pred_flag);
            pps.Bits(pp.weighted_bipred_idc, 2);
            pps.Se(pp.pic_init_qp_minus26);
            pps.Se(pp.pic_init_qs_minus26);
            pps.Se(pp.chroma_qp_index_offset);
            pps.Bit(pp.deblocking_filter_control_present_flag ? 1 : 0);
            pps.Bit(pp.constrained_intra_pred_flag);
            pps.Bit(pp.redundant_pic_cnt_present_flag ? 1 : 0);
            pps.Bit(pp.transform_8x8_mode_flag);
            pps.Bit(0);  // pic_scaling_matrix_present_flag: the sequence's lists are the picture's
            pps.Se(pp.second_chroma_qp_index_offset);
            pps.Trailing();
            AppendNal(*packet, 0x68, pps.Bytes());
        }
        packet->insert(packet->end(), slices.begin(), slices.end());
        secondField_ = pp.field_pic_flag && lastWasFirstField_ && pp.CurrPic.bPicEntry == lastPic_;
        lastWasFirstField_ = pp.field_pic_flag && !secondField_;
        lastPic_ = pp.CurrPic.bPicEntry;
        return "";
    }

private:
    // A list in zig-zag order as delta_scale values from raster-order entries.
    static void ScalingList(BitWriter& w, const UCHAR* raster, const uint8_t* zigzag, int n) {
        w.Bit(1);  // the list is present
        int last = 8;
        for (int i = 0; i < n; ++i) {
            const int next = raster[zigzag[i]];
            int delta = next - last;
            if (delta > 127) delta -= 256;
            if (delta < -128) delta += 256;
            w.Se(delta);
            last = next;
        }
    }

    bool mbaff_ = false;
    bool secondField_ = false;
    bool lastWasFirstField_ = false;
    UCHAR lastPic_ = 0xFF;
};

// ---------------------------------------------------------------------------
// MPEG-2: sequence headers when the size changes, then per picture a picture header, its
// coding extension and its matrices, then the slices
// ---------------------------------------------------------------------------
class Mpeg2Engine : public AvDecoder {
public:
    Mpeg2Engine() : AvDecoder(AV_CODEC_ID_MPEG2VIDEO, Pick::First) {}

protected:
    bool ContinuesPicture() const override { return secondField_; }

    std::string BuildPacket(const std::vector<DxvaStandinBuffer>& buffers, std::vector<uint8_t>* packet) override {
        DXVA_PictureParameters pp;
        if (!ReadRecord(Find(buffers, DXVA2_PictureParametersBufferType), &pp))
            return "malformed buffers: picture parameters missing or short";
        const DxvaStandinBuffer* slicesBuf = Find(buffers, DXVA2_SliceControlBufferType);
        const DxvaStandinBuffer* bits = Find(buffers, DXVA2_BitStreamDateBufferType);
        if (slicesBuf == nullptr || bits == nullptr) return "malformed buffers: slice control or bitstream missing";
        if (slicesBuf->Bytes.empty() || slicesBuf->Bytes.size() % sizeof(DXVA_SliceInfo) != 0)
            return "malformed buffers: slice control is not a list of slice records";
        if (pp.bChromaFormat != 0 && pp.bChromaFormat != 1) return "unsupported: chroma format other than 4:2:0";
        if (pp.bPicStructure < 1 || pp.bPicStructure > 3) return "malformed buffers: picture structure";
        if (pp.bMacroblockWidthMinus1 != 15 || pp.bMacroblockHeightMinus1 != 15 || pp.bBPPminus1 != 7)
            return "unsupported: macroblock or sample size";
        const bool field = pp.bPicStructure != 3;
        // Field pictures count the rows of macroblocks of one field.
        const uint32_t width = (pp.wPicWidthInMBminus1 + 1u) * 16;
        const uint32_t height = (pp.wPicHeightInMBminus1 + 1u) * 16 * (field ? 2 : 1);
        if (width > 4095 || height > 4095) return "unsupported: picture size";
        if (((pp.wBitstreamPCEelements >> 12) & 3) != pp.bPicStructure)
            return "malformed buffers: picture structure differs from the coding extension's";

        std::vector<uint8_t> slices;
        const size_t count = slicesBuf->Bytes.size() / sizeof(DXVA_SliceInfo);
        for (size_t i = 0; i < count; ++i) {
            DXVA_SliceInfo si;
            std::memcpy(&si, slicesBuf->Bytes.data() + i * sizeof(si), sizeof(si));
            const uint64_t size = (uint64_t{si.dwSliceBitsInBuffer} + 7) / 8;
            if (size < 4 || si.dwSliceDataLocation + size > bits->Bytes.size())
                return "malformed buffers: slice outside the bitstream buffer";
            const uint8_t* p = bits->Bytes.data() + si.dwSliceDataLocation;
            if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0x01 || p[3] > 0xAF)
                return "malformed buffers: slice without a slice start code";
            slices.insert(slices.end(), p, p + size);
        }

        // What the parameters lack gets values that leave the pixels unchanged: the size
        // rounded to whole macroblocks, aspect ratio 1:1, 25 pictures/s, main profile at high
        // level, progressive_sequence 0 (progressive_frame says it per picture),
        // temporal_reference 0, vbv values at their maximum, no display extension.
        packet->clear();
        if (width != width_ || height != height_) {
            width_ = width;
            height_ = height;
            BitWriter seq;
            seq.Bits(width, 12);
            seq.Bits(height, 12);
            seq.Bits(1, 4);  // aspect_ratio_information
            seq.Bits(3, 4);  // frame_rate_code
            seq.Bits(0x3FFFF, 18);
            seq.Bit(1);
            seq.Bits(1023, 10);
            seq.Bits(0, 3);  // constrained, no matrices (the quant matrix extensions carry them)
            seq.Align();
            StartCode(*packet, 0xB3, seq.Bytes());
            BitWriter ext;
            ext.Bits(1, 4);     // sequence extension
            ext.Bits(0x44, 8);  // main profile, high level
            ext.Bit(0);         // progressive_sequence
            ext.Bits(1, 2);     // 4:2:0
            ext.Bits(0, 4);
            ext.Bits(0, 12);
            ext.Bit(1);
            ext.Bits(0, 8);
            ext.Bit(0);  // low_delay
            ext.Bits(0, 7);
            ext.Align();
            StartCode(*packet, 0xB5, ext.Bytes());
        }
        const uint32_t type = pp.bPicIntra ? 1 : pp.bPicBackwardPrediction ? 3 : 2;
        BitWriter pic;
        pic.Bits(0, 10);  // temporal_reference
        pic.Bits(type, 3);
        pic.Bits(0xFFFF, 16);
        if (type >= 2) pic.Bits(7, 4);  // full_pel_forward_vector 0, forward_f_code 7 (unused in MPEG-2)
        if (type == 3) pic.Bits(7, 4);
        pic.Bit(0);
        pic.Align();
        StartCode(*packet, 0x00, pic.Bytes());
        BitWriter pce;
        pce.Bits(8, 4);
        pce.Bits(pp.wBitstreamFcodes, 16);
        pce.Bits(pp.wBitstreamPCEelements >> 2, 14);
        pce.Bit(0);  // composite_display_flag
        pce.Align();
        StartCode(*packet, 0xB5, pce.Bytes());
        DXVA_QmatrixData qm;
        if (ReadRecord(Find(buffers, DXVA2_InverseQuantizationMatrixBufferType), &qm)) {
            // A matrix not sent new keeps the one the decoder holds.
            BitWriter q;
            q.Bits(3, 4);
            for (int k = 0; k < 2; ++k) {
                q.Bit(qm.bNewQmatrix[k] ? 1 : 0);
                if (!qm.bNewQmatrix[k]) continue;
                for (int i = 0; i < 64; ++i) {
                    if (qm.Qmatrix[k][i] == 0 || qm.Qmatrix[k][i] > 255) return "malformed buffers: matrix entry";
                    q.Bits(qm.Qmatrix[k][i], 8);
                }
            }
            q.Bits(0, 2);  // 4:2:0 chroma takes the luma matrices
            q.Align();
            StartCode(*packet, 0xB5, q.Bytes());
        }
        packet->insert(packet->end(), slices.begin(), slices.end());
        secondField_ = field && pp.bSecondField;
        return "";
    }

private:
    static void StartCode(std::vector<uint8_t>& out, uint8_t code, const std::vector<uint8_t>& payload) {
        const uint8_t start[4] = {0, 0, 1, code};
        out.insert(out.end(), start, start + 4);
        out.insert(out.end(), payload.begin(), payload.end());
    }

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool secondField_ = false;
};

}  // namespace

std::unique_ptr<DecodeEngine> MakeDecodeEngine(const GUID& profile, UINT, UINT) {
    if (!g_decoding.load()) return nullptr;
    if (profile == DXVA2_ModeH264_E || profile == DXVA_ModeH264_VLD_Stereo_NoFGT || profile == DXVA_ModeH264_MVC_ZTX)
        return std::unique_ptr<DecodeEngine>(new H264Engine);
    if (profile == DXVA2_ModeMPEG2_VLD) return std::unique_ptr<DecodeEngine>(new Mpeg2Engine);
    return nullptr;
}

void SetDecoding(bool enabled) { g_decoding.store(enabled); }
bool DecodingEnabled() { return g_decoding.load(); }

void SetBufferMutation(UINT type, UINT offset, uint8_t xorValue) {
    std::lock_guard<std::mutex> lock(g_mutationMutex);
    g_mutation = Mutation{type, offset, xorValue};
}

void ResetDecodeControls() {
    SetDecoding(true);
    SetBufferMutation(0, 0, 0);
}

// Applies the test mutation to a frame's buffers.
void MutateBuffers(std::vector<DxvaStandinBuffer>& buffers) {
    std::lock_guard<std::mutex> lock(g_mutationMutex);
    if (g_mutation.xorValue == 0) return;
    for (DxvaStandinBuffer& b : buffers) {
        if (b.BufferType == g_mutation.type && g_mutation.offset < b.Bytes.size())
            b.Bytes[g_mutation.offset] ^= g_mutation.xorValue;
    }
}

}  // namespace d3d11_standin
