// Shared parts of the stand-in's decode engines: bit writing for rebuilt headers, buffer
// lookup, and libavcodec with the picture buffers it asks for recorded. The picture of a
// packet is taken from the buffer libavcodec asked for while decoding it, so the output holds
// the picture in decode order, complete when the frame ends.
#pragma once

#include "decode_engine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace d3d11_standin {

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
    bool IsAligned() const { return n_ == 0; }
    // Whole bytes after an aligned position.
    void AppendBytes(const uint8_t* p, size_t n) {
        if (!IsAligned()) {
            for (size_t i = 0; i < n; ++i) Bits(p[i], 8);
            return;
        }
        bytes_.insert(bytes_.end(), p, p + n);
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint8_t cur_ = 0;
    int n_ = 0;
};

inline constexpr uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
inline constexpr uint8_t kZigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                           12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                           35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                           58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The buffers of one type in a frame, last one wins (one of each is submitted).
inline const DxvaStandinBuffer* Find(const std::vector<DxvaStandinBuffer>& buffers, UINT type) {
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

// The picture parameters, slice records and bitstream of a layout with slice records
// (MPEG-2, published MPEG-4); "" or why they cannot be used.
template <class PicParams>
std::string ReadSliceLayout(const std::vector<DxvaStandinBuffer>& buffers, PicParams* pp,
                            const DxvaStandinBuffer** slices, const DxvaStandinBuffer** bits) {
    if (!ReadRecord(Find(buffers, DXVA2_PictureParametersBufferType), pp))
        return "malformed buffers: picture parameters missing or short";
    *slices = Find(buffers, DXVA2_SliceControlBufferType);
    *bits = Find(buffers, DXVA2_BitStreamDateBufferType);
    if (*slices == nullptr || *bits == nullptr) return "malformed buffers: slice control or bitstream missing";
    if ((*slices)->Bytes.empty() || (*slices)->Bytes.size() % sizeof(DXVA_SliceInfo) != 0)
        return "malformed buffers: slice control is not a list of slice records";
    return "";
}

inline std::string AvError(const char* what, int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    return std::string(what) + ": " + text;
}

// The rows of one field of a frame target: the top field the even rows, the bottom field the
// odd ones, in both planes.
inline Nv12Target FieldRows(const Nv12Target& t, bool bottom) {
    const size_t first = bottom ? t.pitch : 0;
    const UINT chromaRows = bottom ? t.chromaHeight / 2 : (t.chromaHeight + 1) / 2;
    return Nv12Target{t.luma + first, t.chroma + first, t.pitch * 2, t.width, t.height / 2, chromaRows};
}

// ---------------------------------------------------------------------------
// libavcodec with the picture buffers it asks for recorded
// ---------------------------------------------------------------------------
class AvDecoder : public DecodeEngine {
public:
    enum class Pick { First, Last };
    // The chroma formats a profile's pictures come in: 4:2:0, or also 4:2:2 (its rows averaged
    // in pairs into NV12).
    enum class Chroma { Only420, Take422 };

    AvDecoder(AVCodecID id, Pick pick, Chroma chroma = Chroma::Only420) : id_(id), pick_(pick), chroma_(chroma) {
        // A driver keeps its notes to itself: what goes wrong reaches the frame's status, and only
        // libavcodec's errors reach the console.
        if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
        Open();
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
        if (ctx_ == nullptr) return "decoder unavailable";
        return Decode(packet, Place(target));
    }

protected:
    // Starts libavcodec again with nothing decoded: no reference, no picture to continue, no
    // count carried over, as a decoder made now.
    void Restart() {
        avcodec_free_context(&ctx_);
        Drop(current_);
        Drop(previous_);
        Open();
    }

    // The packet of one frame, or why it cannot be made.
    virtual std::string BuildPacket(const std::vector<DxvaStandinBuffer>& buffers, std::vector<uint8_t>* packet) = 0;
    // A frame whose packet makes no new picture buffer (a second field) continues the last one.
    virtual bool ContinuesPicture() const { return false; }
    // Where the packet's picture goes in the target (a field: its rows only).
    virtual Nv12Target Place(const Nv12Target& target) const { return target; }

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

    // One thread, no error concealment, the picture buffers recorded; ctx_ stays null when the
    // codec cannot be opened.
    void Open() {
        const AVCodec* codec = avcodec_find_decoder(id_);
        if (codec == nullptr) return;
        ctx_ = avcodec_alloc_context3(codec);
        if (ctx_ == nullptr) return;
        ctx_->thread_count = 1;
        ctx_->thread_type = 0;
        ctx_->error_concealment = 0;
        ctx_->opaque = this;
        ctx_->get_buffer2 = &AvDecoder::GetBuffer;
        if (avcodec_open2(ctx_, codec, nullptr) < 0) avcodec_free_context(&ctx_);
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
        return Copy(previous_, target, chroma_);
    }

    static bool Is420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }
    static bool Is422(int format) { return format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P; }

    static std::string Copy(const Picture& p, const Nv12Target& t, Chroma chroma) {
        const bool rows422 = chroma == Chroma::Take422 && Is422(p.format);
        if (!Is420(p.format) && !rows422) {
            const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p.format));
            return std::string("unsupported picture format ") + (name != nullptr ? name : "unknown");
        }
        // An odd width or height has a last chroma column or row of its own (rounded up), where
        // the target has room for it.
        const UINT w = std::min<UINT>(t.width, static_cast<UINT>(p.width));
        const UINT h = std::min<UINT>(t.height, static_cast<UINT>(p.height));
        const UINT chromaRows = std::min((h + 1) / 2, t.chromaHeight);
        for (UINT y = 0; y < h; ++y) std::memcpy(t.luma + y * t.pitch, p.data[0] + y * p.linesize[0], w);
        if (rows422) {
            CopyChroma422(p, t, (w + 1) / 2, chromaRows);
            return "";
        }
        for (UINT y = 0; y < chromaRows; ++y) {
            const uint8_t* u = p.data[1] + y * p.linesize[1];
            const uint8_t* v = p.data[2] + y * p.linesize[2];
            uint8_t* c = t.chroma + y * t.pitch;
            for (UINT x = 0; x < (w + 1) / 2; ++x) {
                c[2 * x] = u[x];
                c[2 * x + 1] = v[x];
            }
        }
        return "";
    }

    // 4:2:2 chroma into NV12: each NV12 row the rounded mean of the two 4:2:2 rows it covers,
    // the last row of an odd height alone.
    static void CopyChroma422(const Picture& p, const Nv12Target& t, UINT columns, UINT rows) {
        const UINT last = static_cast<UINT>(p.height) - 1;
        for (UINT y = 0; y < rows; ++y) {
            const UINT first = 2 * y;
            const UINT second = std::min(first + 1, last);
            const uint8_t* u0 = p.data[1] + first * p.linesize[1];
            const uint8_t* u1 = p.data[1] + second * p.linesize[1];
            const uint8_t* v0 = p.data[2] + first * p.linesize[2];
            const uint8_t* v1 = p.data[2] + second * p.linesize[2];
            uint8_t* c = t.chroma + y * t.pitch;
            for (UINT x = 0; x < columns; ++x) {
                c[2 * x] = static_cast<uint8_t>((u0[x] + u1[x] + 1) >> 1);
                c[2 * x + 1] = static_cast<uint8_t>((v0[x] + v1[x] + 1) >> 1);
            }
        }
    }

    AVCodecID id_;
    Pick pick_;
    Chroma chroma_;
    AVFrame* frame_ = nullptr;
    int asked_ = 0;
    Picture current_;   // asked for during the packet being decoded
    Picture previous_;  // the last frame's picture
};

// One engine per decoded profile family.
std::unique_ptr<DecodeEngine> MakeH264Engine();
std::unique_ptr<DecodeEngine> MakeMpeg2Engine();
// published: the published picture-parameter layout, else the adapter maker's.
std::unique_ptr<DecodeEngine> MakeMpeg4Engine(bool published);
std::unique_ptr<DecodeEngine> MakeMjpegEngine();

}  // namespace d3d11_standin
