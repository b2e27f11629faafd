// Pieces shared by the video-decoding stand-ins (Direct3D 11 video and DXVA2): the frame
// log record their test controls hand out, the default decoder profiles with their
// configuration records, the default compressed-buffer sizes and the output stamp.
#pragma once

#include <dxva.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// One compressed buffer as submitted: the fields of its description that both decoding
// interfaces share, and a copy of the bytes the description covered.
struct DxvaStandinBuffer {
    UINT BufferType;
    UINT BufferIndex;
    UINT DataOffset;
    UINT DataSize;
    UINT FirstMBaddress;
    UINT NumMBsInBuffer;
    UINT Width;
    UINT Height;
    UINT Stride;
    UINT ReservedBits;
    std::vector<uint8_t> Bytes;  // DataSize bytes from DataOffset (empty when refused)
};

// One submission call (SubmitDecoderBuffers or Execute) inside a frame.
struct DxvaStandinSubmission {
    HRESULT Result;
    const char* Reason;  // why it was refused or injected; "" otherwise (static text)
    std::vector<DxvaStandinBuffer> Buffers;
};

// One frame of one decoder, from the begin that opened it to its end.
struct DxvaStandinFrame {
    uint64_t Serial;      // process-wide, from 1, in the order frames were opened
    const void* Decoder;  // the decoder interface pointer
    GUID Profile;         // the decoder's creation parameters
    UINT Width;
    UINT Height;
    UINT Format;  // DXGI_FORMAT (Direct3D 11) or four-character code (DXVA2)
    DXVA2_ConfigPictureDecode Config;
    const void* Output;  // the output texture (Direct3D 11) or render-target surface (DXVA2)
    UINT Slice;          // array slice of the output (0 for DXVA2)
    // Every begin call that led to this frame: the refused or pending ones first, the one
    // that opened the frame last.
    std::vector<HRESULT> BeginResults;
    std::vector<DxvaStandinSubmission> Submissions;
    bool Ended;         // an end call came (the frame is closed)
    HRESULT EndResult;  // its answer
    bool Stamped;       // the output received the stamp of Serial
    // Stand-ins that decode: the output received the decoded picture, or why not ("" when
    // decoded or when the profile's outputs are stamped).
    bool Decoded;
    std::string DecodeStatus;
};

namespace dxva_standin {

// Luma value a frame stamps into its output, and chroma value.
inline uint8_t StampLuma(uint64_t serial) { return static_cast<uint8_t>(serial % 256); }
inline uint8_t StampChroma(uint64_t serial) { return static_cast<uint8_t>(serial / 256 % 256); }

// Writes the stamp of a frame into the width x height region of NV12 memory: luma rows
// at `luma`, interleaved chroma rows (height / 2 of them, width bytes each) at `chroma`.
inline void StampNV12(uint8_t* luma, uint8_t* chroma, size_t pitch, UINT width, UINT height, uint64_t serial) {
    for (UINT row = 0; row < height; ++row) std::memset(luma + row * pitch, StampLuma(serial), width);
    for (UINT row = 0; row < height / 2; ++row) std::memset(chroma + row * pitch, StampChroma(serial), width);
}

// Runs a step that only feeds the frame log: when memory runs out the log goes without it and the
// call answers as it would have.
template <class Step>
void LogStep(Step&& step) noexcept {
    try {
        step();
    } catch (const std::bad_alloc&) {
    }
}

// Default size of a decoder's compressed buffer of each type, fixed when the decoder is
// created for width x height.
inline UINT DefaultBufferSize(UINT type, UINT width, UINT height) {
    switch (type) {
        case DXVA2_MacroBlockControlBufferType:
        case DXVA2_ResidualDifferenceBufferType:
        case DXVA2_DeblockingControlBufferType:
            return 2u << 20;
        case DXVA2_SliceControlBufferType:
            return 256u << 10;
        case DXVA2_BitStreamDateBufferType: {
            const uint64_t picture = uint64_t{width} * height * 2;
            const uint64_t size = picture > (1u << 20) ? picture : (1u << 20);
            return size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<UINT>(size);
        }
        default:
            return 4u << 10;
    }
}

inline DXVA2_ConfigPictureDecode MakeConfig(UINT bitstreamRaw, UINT mbRasterOrder, UINT residAccelerator,
                                            UINT hostInverseScan, UINT specificIdct, UINT groupedCoefs,
                                            USHORT decoderSpecific) {
    DXVA2_ConfigPictureDecode c;
    std::memset(&c, 0, sizeof(c));
    c.guidConfigBitstreamEncryption = DXVA_NoEncrypt;
    c.guidConfigMBcontrolEncryption = DXVA_NoEncrypt;
    c.guidConfigResidDiffEncryption = DXVA_NoEncrypt;
    c.ConfigBitstreamRaw = bitstreamRaw;
    c.ConfigMBcontrolRasterOrder = mbRasterOrder;
    c.ConfigResidDiffAccelerator = residAccelerator;
    c.ConfigHostInverseScan = hostInverseScan;
    c.ConfigSpecificIDCT = specificIdct;
    c.Config4GroupedCoefs = groupedCoefs;
    c.ConfigDecoderSpecific = decoderSpecific;
    return c;
}

// One compressed buffer of a decoder: its size is fixed when the decoder is made, its
// memory on first use; held between the get and the release of the buffer.
struct DecoderBuffer {
    UINT size = 0;
    std::vector<uint8_t> bytes;
    bool held = false;
};

// Hands out a buffer (null reason) or says why not.
inline const char* AcquireBuffer(DecoderBuffer& buffer, UINT* size, void** memory) {
    if (buffer.held) return "buffer type already held";
    if (buffer.bytes.size() != buffer.size) buffer.bytes.assign(buffer.size, 0);
    buffer.held = true;
    *size = buffer.size;
    *memory = buffer.bytes.data();
    return nullptr;
}

// Checks one submitted description (either interface's: both start with the same ten
// fields) against the decoder's buffers and appends its log entry (none when memory runs out);
// answers why it is refused, or null.
template <class Desc>
const char* TakeSubmitted(const Desc& desc, UINT type, const DecoderBuffer* buffers, bool keepBytes,
                          std::vector<DxvaStandinBuffer>* log) {
    if (type >= DXVA2_NumBufferTypes) return "unknown buffer type";
    const DecoderBuffer& buffer = buffers[type];
    if (buffer.held) return "buffer submitted before it was released";
    if (uint64_t{desc.DataOffset} + desc.DataSize > buffer.bytes.size()) return "submitted range outside its buffer";
    DxvaStandinBuffer logged{type,
                             desc.BufferIndex,
                             desc.DataOffset,
                             desc.DataSize,
                             desc.FirstMBaddress,
                             desc.NumMBsInBuffer,
                             desc.Width,
                             desc.Height,
                             desc.Stride,
                             desc.ReservedBits,
                             {}};
    LogStep([&] {
        if (keepBytes) {
            logged.Bytes.assign(buffer.bytes.begin() + desc.DataOffset,
                                buffer.bytes.begin() + desc.DataOffset + desc.DataSize);
        }
        log->push_back(std::move(logged));
    });
    return nullptr;
}

// A profile the stand-in drivers list by default, with the one configuration they offer.
struct DefaultProfile {
    GUID Profile;
    DXVA2_ConfigPictureDecode Config;
    bool AlsoYUY2;  // lists YUY2 output besides NV12
};

inline std::vector<DefaultProfile> DefaultProfiles() {
    //                                  raw mb  acc scan idct grp sidct
    const DXVA2_ConfigPictureDecode h264 = MakeConfig(2, 0, 1, 1, 2, 0, 0);
    const DXVA2_ConfigPictureDecode mvc = MakeConfig(2, 0, 1, 1, 2, 2, 0);
    const DXVA2_ConfigPictureDecode stereo = MakeConfig(4, 0, 1, 1, 2, 2, 0);
    const DXVA2_ConfigPictureDecode vc1 = MakeConfig(1, 1, 0, 0, 0, 0, 0);
    const DXVA2_ConfigPictureDecode mpeg2Idct = MakeConfig(0, 1, 1, 1, 0, 0, 0);
    const DXVA2_ConfigPictureDecode wmv9Idct = MakeConfig(0, 1, 1, 1, 0, 0, 3);
    const DXVA2_ConfigPictureDecode vld = MakeConfig(1, 0, 0, 0, 0, 0, 0);  // MPEG-2, MPEG-4 and MJPEG
    return {
        {DXVA2_ModeMPEG2_VLD, vld, false},
        {DXVA2_ModeMPEG2_IDCT, mpeg2Idct, false},
        {DXVA2_ModeH264_E, h264, false},
        {DXVA2_ModeWMV9_C, wmv9Idct, false},
        {DXVA2_ModeVC1_C, wmv9Idct, false},
        {DXVA2_ModeVC1_D, vc1, false},
        {DXVA_ModeH264_VLD_Stereo_NoFGT, stereo, false},
        {DXVA_ModeMPEG4pt2_VLD_AdvSimple_NoGMC, vld, false},
        {DXVA_ModeHEVC_VLD_Main, h264, false},
        {DXVA_ModeMPEG4pt2_VLD_ZTX, vld, false},
        {DXVA_ModeH264_MVC_ZTX, mvc, false},
        {DXVA_ModeMJPEG_VLD_ZTX, vld, true},
    };
}

constexpr UINT kDefaultMaxWidth = 4096;
constexpr UINT kDefaultMaxHeight = 4096;
constexpr UINT kDefaultFrameLogLimit = 64;

// The decoding side of one stand-in driver: the profiles it lists, its buffer sizes and
// its frame log. Each stand-in library keeps one, process-wide; every member is thread-safe.
// Output formats are the library's own codes (DXGI formats or four-character codes).
class DecoderDriver {
public:
    struct Profile {
        GUID Guid;
        UINT MaxWidth;
        UINT MaxHeight;
        std::vector<UINT> Formats;
        std::vector<DXVA2_ConfigPictureDecode> Configs;
    };

    DecoderDriver(UINT nv12, UINT yuy2) : nv12_(nv12), yuy2_(yuy2) { Reset(); }

    // The default list is built before anything changes, so a reset that runs out of memory
    // leaves the driver as it was.
    void Reset() {
        std::vector<Profile> profiles;
        for (const DefaultProfile& p : DefaultProfiles()) {
            Profile profile{p.Profile, kDefaultMaxWidth, kDefaultMaxHeight, {nv12_}, {p.Config}};
            if (p.AlsoYUY2) profile.Formats.push_back(yuy2_);
            profiles.push_back(std::move(profile));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        profiles_.swap(profiles);
        for (UINT& size : bufferSizes_) size = 0;
        frames_.clear();
        frameLogEnabled_ = true;
        frameLogLimit_ = kDefaultFrameLogLimit;
        nextSerial_ = 1;
    }

    // Adds or replaces a profile; maxWidth 0 removes it.
    void SetProfile(const Profile& profile) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = profiles_.begin(); it != profiles_.end(); ++it) {
            if (it->Guid == profile.Guid) {
                profiles_.erase(it);
                break;
            }
        }
        if (profile.MaxWidth != 0) profiles_.push_back(profile);
    }

    bool FindProfile(const GUID& guid, Profile* out) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Profile& p : profiles_) {
            if (p.Guid == guid) {
                *out = p;
                return true;
            }
        }
        return false;
    }

    // The configurations listed for a decoder description: none when the profile is not
    // listed, the size exceeds its maximum or the format is not one of its outputs.
    // Answers false for a profile not listed at all.
    bool ConfigsFor(const GUID& guid, UINT width, UINT height, UINT format,
                    std::vector<DXVA2_ConfigPictureDecode>* configs) const {
        Profile p;
        configs->clear();
        if (!FindProfile(guid, &p)) return false;
        if (width == 0 || height == 0 || width > p.MaxWidth || height > p.MaxHeight) return true;
        for (UINT f : p.Formats) {
            if (f == format) {
                *configs = p.Configs;
                break;
            }
        }
        return true;
    }

    // Why a decoder of this description and configuration cannot be made, or null.
    const char* CheckDecoder(const GUID& guid, UINT width, UINT height, UINT format,
                             const DXVA2_ConfigPictureDecode& config) const {
        Profile p;
        if (!FindProfile(guid, &p)) return "decoder profile not listed";
        if (width == 0 || height == 0 || width > p.MaxWidth || height > p.MaxHeight)
            return "decoder size outside the profile's range";
        bool formatListed = false;
        for (UINT f : p.Formats) formatListed = formatListed || f == format;
        if (!formatListed) return "output format not listed for the profile";
        for (const DXVA2_ConfigPictureDecode& c : p.Configs) {
            if (std::memcmp(&c, &config, sizeof(c)) == 0) return nullptr;
        }
        return "configuration not listed for the profile";
    }

    // 0 restores the default rule.
    void SetBufferSize(UINT type, UINT bytes) {
        if (type >= DXVA2_NumBufferTypes) return;
        std::lock_guard<std::mutex> lock(mutex_);
        bufferSizes_[type] = bytes;
    }
    UINT BufferSize(UINT type, UINT width, UINT height) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const UINT fixed = type < DXVA2_NumBufferTypes ? bufferSizes_[type] : 0;
        return fixed != 0 ? fixed : DefaultBufferSize(type, width, height);
    }

    // Frame log. A frame is logged when it opens and updated until it ends.
    uint64_t OpenFrame(DxvaStandinFrame frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t serial = nextSerial_++;
        frame.Serial = serial;
        if (frameLogEnabled_ && frameLogLimit_ != 0) {
            LogStep([&] { frames_.push_back(std::move(frame)); });
            while (frames_.size() > frameLogLimit_) frames_.pop_front();
        }
        return serial;
    }
    template <class F>
    void UpdateFrame(uint64_t serial, F&& update) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            if (it->Serial == serial) {
                LogStep([&] { update(*it); });
                return;
            }
        }
    }
    std::vector<DxvaStandinFrame> Frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::vector<DxvaStandinFrame>(frames_.begin(), frames_.end());
    }
    void ClearFrames() {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
    }
    void SetFrameLog(bool enabled, UINT limit) {
        std::lock_guard<std::mutex> lock(mutex_);
        frameLogEnabled_ = enabled;
        frameLogLimit_ = limit;
        while (frames_.size() > frameLogLimit_) frames_.pop_front();
    }
    bool FrameLogEnabled() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frameLogEnabled_;
    }

private:
    const UINT nv12_;
    const UINT yuy2_;
    mutable std::mutex mutex_;
    std::vector<Profile> profiles_;
    UINT bufferSizes_[DXVA2_NumBufferTypes];
    std::deque<DxvaStandinFrame> frames_;
    bool frameLogEnabled_ = true;
    UINT frameLogLimit_ = kDefaultFrameLogLimit;
    uint64_t nextSerial_ = 1;
};

}  // namespace dxva_standin
