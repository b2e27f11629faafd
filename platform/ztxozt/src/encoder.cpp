// Coding of the driver stand-in: which pictures are IDR, anchors or held, the parameter sets
// it announces, and the access unit of each picture.
#include <d3d11.h>
#include <d3d11_sharing.h>

#include <algorithm>
#include <cstring>

#include "driver_internal.h"
#include "h264_writer.h"

namespace ztxozt {

void InitEncoderBlocks(Encoder* e, const Settings& settings) {
    const uint32_t num = e->stream.frameRateNum != 0 ? e->stream.frameRateNum : 30;
    const uint32_t den = e->stream.frameRateDen != 0 ? e->stream.frameRateDen : 1;

    OZT_CONFIG_PICTURE_CONTROL& pc = e->pictureControl;
    pc.Size = sizeof(pc);
    pc.EntropyCodingMode = settings.entropyCodingMode;
    pc.IdrPeriod = 300;
    pc.SlicesPerFrame = 1;
    pc.PicOrderCntType = settings.picOrderCntType;
    pc.BNotReference = 1;

    OZT_CONFIG_RATE_CONTROL& rc = e->rateControl;
    rc.Size = sizeof(rc);
    rc.Method = 3;
    rc.TargetBitrate = 6000000;
    rc.PeakBitrate = 9000000;
    rc.FrameRateNum = num;
    rc.FrameRateDen = den;
    rc.GopSize = 30;
    rc.QpI = 22;
    rc.QpP = 22;
    rc.QpB = 24;
    rc.VbvBufferSize = 6000000;
    rc.InitialVbvFullness = 64;
    rc.MaxQp = 51;

    e->motionEstimation.Size = sizeof(e->motionEstimation);
    e->motionEstimation.HalfPixel = 1;
    e->motionEstimation.QuarterPixel = 1;

    OZT_CONFIG_VUI& vui = e->vui;
    vui.Size = sizeof(vui);
    vui.TimingInfoPresentFlag = 1;
    vui.NumUnitsInTick = den;
    vui.TimeScale = 2 * num;
    vui.FixedFrameRateFlag = 1;
    vui.MaxDecFrameBuffering = kRefFrames;

    e->pictureControlSvc.Size = sizeof(e->pictureControlSvc);
    e->pictureControlSvc.NumQualityLayers = 1;
    e->type4.Size = sizeof(e->type4);
    e->type6.Size = sizeof(e->type6);
    e->type7.Size = sizeof(e->type7);
    e->type8.Size = sizeof(e->type8);
    e->type9.Size = sizeof(e->type9);
}

OZT_STATUS CheckStreamRecord(uint32_t width, uint32_t height, uint32_t profile, uint32_t scanType) {
    const OZT_CAPS_AVC& caps = TheDriver().settings.capsAvc;
    if (width < caps.MinWidth || width > caps.MaxWidth || height < caps.MinHeight || height > caps.MaxHeight ||
        width % 2 != 0 || height % 2 != 0) {
        return ZTXOZT_STATUS_UNSUPPORTED;
    }
    switch (profile) {
        case OZT_PROFILE_BASELINE:
        case OZT_PROFILE_MAIN:
        case OZT_PROFILE_HIGH:
        case OZT_PROFILE_CONSTRAINED_BASELINE:
        case OZT_PROFILE_CONSTRAINED_HIGH:
            break;
        default:
            return ZTXOZT_STATUS_UNSUPPORTED;
    }
    return scanType <= 1 ? OZT_STATUS_OK : ZTXOZT_STATUS_UNSUPPORTED;
}

namespace {

enum class Kind { kIdr, kAnchor, kNonReference };

bool Interlaced(const Encoder* e) { return e->stream.scanType == 1; }
uint32_t Log2MaxPocLsbMinus4(uint32_t bPictures) {
    const uint64_t n = 2ull * std::max<uint64_t>(2, 2ull * bPictures + 2);
    uint32_t c = 0;
    while ((1ull << c) < n) ++c;
    return std::clamp<uint32_t>(c, 4, 16) - 4;
}

// The sequence the encoder announces, from its creation record and its blocks: profile 256
// codes as 66 (CAVLC), 257 as 100; CABAC for every profile but 66 and 256; interlaced
// pictures count 32-row map units and 4-row vertical crop units.
SequenceParams Sequence(const Encoder* e) {
    const OZT_CONFIG_PICTURE_CONTROL& pc = e->pictureControl;
    SequenceParams s;
    s.profileIdc = e->stream.profile;
    if (e->stream.profile == OZT_PROFILE_CONSTRAINED_BASELINE) {
        s.profileIdc = 66;
        s.constraintFlags = 1u << 1;
    } else if (e->stream.profile == OZT_PROFILE_CONSTRAINED_HIGH) {
        s.profileIdc = 100;
        s.constraintFlags = (1u << 4) | (1u << 5);
    }
    s.entropyCodingMode =
        e->stream.profile != OZT_PROFILE_BASELINE && e->stream.profile != OZT_PROFILE_CONSTRAINED_BASELINE;
    s.levelIdc = e->stream.level;
    const bool interlaced = Interlaced(e);
    s.widthMbs = CodedWidth(e->stream) / 16;
    s.heightMapUnits = CodedHeight(e->stream) / (interlaced ? 32 : 16);
    s.frameMbsOnly = !interlaced;
    s.direct8x8Inference = interlaced || s.profileIdc != 66;
    const uint32_t rowUnit = interlaced ? 2 : 1;
    const bool cropFits = 2ull * pc.CropLeft + 2ull * pc.CropRight < CodedWidth(e->stream) &&
                          2ull * pc.CropTop + 2ull * pc.CropBottom < CodedHeight(e->stream);
    if (cropFits) {
        s.crop[0] = pc.CropLeft;
        s.crop[1] = pc.CropRight;
        s.crop[2] = pc.CropTop / rowUnit;
        s.crop[3] = pc.CropBottom / rowUnit;
    }
    s.pocType = pc.PicOrderCntType;
    s.log2MaxPocLsbMinus4 = Log2MaxPocLsbMinus4(pc.NumBPictures);
    // Only the AVC creation record carries the reference count the driver fills; an SVC
    // encoder announces the one reference frame its anchors need.
    s.maxNumRefFrames = e->mode == OZT_MODE_AVC ? kRefFrames : 1;
    s.gapsAllowed = e->mode == OZT_MODE_SVC;
    s.videoSignalType = e->vuiSent;
    s.videoFullRange = e->vui.VideoFullRangeFlag;
    s.bitstreamRestriction = pc.NumBPictures == 0;
    s.maxDecFrameBuffering = std::max(e->vui.MaxDecFrameBuffering, kRefFrames);
    s.numUnitsInTick = e->stream.frameRateDen != 0 ? e->stream.frameRateDen : 1;
    s.timeScale = 2 * (e->stream.frameRateNum != 0 ? e->stream.frameRateNum : 30);
    return s;
}

bool Flag(uint32_t field, uint32_t flags, uint32_t bit) { return field != 0 || (flags & bit) != 0; }

// A picture's keep-alive on its texture: given back once, also when the coding or the queueing of
// the picture fails for want of memory, unless it was handed on.
class KeepAlive {
public:
    KeepAlive(Driver& d, ID3D11StandinTextureMemory* memory) : d_(d), memory_(memory) {}
    ~KeepAlive() { GiveBack(); }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

    void GiveBack() {
        if (memory_ == nullptr) return;
        memory_->ReleaseKeepAlive();
        --d_.keepAlives;
        memory_ = nullptr;
    }
    void HandOn() { memory_ = nullptr; }

private:
    Driver& d_;
    ID3D11StandinTextureMemory* memory_;
};

// Codes one picture into an output of the encoder's ready list. The picture keeps its texture: a
// call whose coding fails for want of memory is undone whole (CodingUndo), and the caller gives
// the texture back once the call has succeeded.
void Code(Driver& d, Encoder* e, const Pending& p, Kind kind) {
    D3D11_STANDIN_SUBRESOURCE_MEMORY m{};
    const bool readable = SUCCEEDED(p.memory->GetSubresourceMemory(p.subresource, &m));
    ID3D11Texture2D* texture = p.memory->GetTexture();
    if (texture->AddRef() == 1) ++d.orphanReads;  // only the keep-alive still holds it
    texture->Release();

    const SequenceParams sps = Sequence(e);
    PaddedPicture picture;
    if (readable) {
        const uint8_t* base = static_cast<const uint8_t*>(m.pData);
        picture = PadNv12(base + m.PlaneOffset[0], base + m.PlaneOffset[1], m.RowPitch, e->stream.width,
                          e->stream.height, CodedWidth(e->stream), CodedHeight(e->stream));
    }

    const OZT_PICTURE& pic = p.picture;
    Output out;
    out.id = p.id;
    std::vector<uint8_t>& bytes = out.bytes;
    if (Flag(pic.InsertAud, pic.Flags, OZT_PICTURE_FLAG_INSERT_AUD)) {
        AppendNal(&bytes, 0, 9, {0x10});  // primary_pic_type 0: I slices only
    }
    const uint32_t spacing = e->pictureControl.HeaderInsertionSpacing;
    const bool insertSps =
        kind == Kind::kIdr || pic.InsertSps != 0 || (spacing != 0 && e->codedSinceIdr % spacing == 0);
    if (insertSps) AppendNal(&bytes, 3, 7, SequenceParameterSetRbsp(sps));
    if (insertSps || Flag(pic.InsertPps, pic.Flags, OZT_PICTURE_FLAG_INSERT_PPS)) {
        AppendNal(&bytes, 3, 8, PictureParameterSetRbsp(sps));
    }

    SliceParams slice;
    slice.idr = kind == Kind::kIdr;
    slice.nalRefIdc = kind == Kind::kNonReference ? 0 : 3;
    slice.frameNum = slice.idr ? 0 : e->frameNum;
    slice.idrPicId = e->idrPicId;
    slice.pocType = sps.pocType;
    slice.pocLsbBits = sps.log2MaxPocLsbMinus4 + 4;
    slice.poc = 2 * p.display;
    slice.frameMbsOnly = sps.frameMbsOnly;
    slice.cabac = sps.entropyCodingMode;
    const uint32_t total = sps.widthMbs * (CodedHeight(e->stream) / 16);
    const uint32_t slices = std::clamp<uint32_t>(e->pictureControl.SlicesPerFrame, 1, total);
    if (readable) {
        for (uint32_t i = 0; i < slices; ++i) {
            slice.firstMb = static_cast<uint32_t>(static_cast<uint64_t>(total) * i / slices);
            slice.mbCount = static_cast<uint32_t>(static_cast<uint64_t>(total) * (i + 1) / slices) - slice.firstMb;
            AppendNal(&bytes, slice.nalRefIdc, slice.idr ? 5 : 1, IPcmSliceRbsp(slice, picture));
        }
    }

    out.pictureType = kind == Kind::kIdr        ? OZT_OUTPUT_TYPE_IDR
                      : kind == Kind::kAnchor   ? OZT_OUTPUT_TYPE_I
                      : e->mode == OZT_MODE_AVC ? OZT_OUTPUT_TYPE_B
                                                : OZT_OUTPUT_TYPE_I;
    out.markedLtr = pic.MarkLtr != 0 ? pic.MarkLtrIndex : 0xFFFFFFFFu;
    out.usedLtr = pic.ForceLtrGiven != 0 ? pic.ForceLtrBitfield : 0;
    out.wait = d.settings.latency;
    e->ready.push_back(std::move(out));
    ++d.picturesCoded;

    if (slice.idr) {
        e->idrPicId ^= 1;
        e->frameNum = 1;
        e->codedSinceIdr = 0;
    } else if (kind == Kind::kAnchor) {
        e->frameNum = (e->frameNum + 1) % 128;
    }
    ++e->codedSinceIdr;
}

// Ends the sequence after the last picture coded by this call, if any.
void EndSequence(Encoder* e, size_t readyBefore, const OZT_PICTURE& pic) {
    const bool endOfSequence = Flag(pic.EndOfSequence, pic.Flags, OZT_PICTURE_FLAG_END_OF_SEQUENCE);
    const bool endOfStream = Flag(pic.EndOfStream, pic.Flags, OZT_PICTURE_FLAG_END_OF_STREAM);
    if (!endOfSequence && !endOfStream) return;
    if (e->ready.size() > readyBefore) {
        std::vector<uint8_t>& bytes = e->ready.back().bytes;
        if (endOfSequence) AppendNal(&bytes, 0, 10, {});
        if (endOfStream) AppendNal(&bytes, 0, 11, {});
    }
    e->needIdr = true;
}

// What a call that codes pictures did to the encoder, undone unless the call succeeds: the
// outputs it queued are dropped and the coding state and buffer ids go back to where they were,
// so that a picture that could not be coded for want of memory leaves no trace in the stream.
// Held pictures stay held until the call has succeeded (ReleaseHeld).
class CodingUndo {
public:
    CodingUndo(Driver& d, Encoder* e)
        : d_(d),
          e_(e),
          ready_(e->ready.size()),
          picturesCoded_(d.picturesCoded),
          nextId_(e->nextId),
          needIdr_(e->needIdr),
          display_(e->display),
          codedSinceIdr_(e->codedSinceIdr),
          frameNum_(e->frameNum),
          idrPicId_(e->idrPicId) {}
    ~CodingUndo() {
        if (done_) return;
        while (e_->ready.size() > ready_) e_->ready.pop_back();
        d_.picturesCoded = picturesCoded_;
        e_->nextId = nextId_;
        e_->needIdr = needIdr_;
        e_->display = display_;
        e_->codedSinceIdr = codedSinceIdr_;
        e_->frameNum = frameNum_;
        e_->idrPicId = idrPicId_;
    }
    CodingUndo(const CodingUndo&) = delete;
    CodingUndo& operator=(const CodingUndo&) = delete;

    void Done() { done_ = true; }

private:
    Driver& d_;
    Encoder* e_;
    size_t ready_;
    uint32_t picturesCoded_, nextId_;
    bool needIdr_;
    uint32_t display_, codedSinceIdr_, frameNum_, idrPicId_;
    bool done_ = false;
};

// Codes the held pictures, which stay in the list while they are coded: when one cannot be, the
// caller's undo drops the outputs made and every held picture is still there, with its keep-alive.
void CodeHeld(Driver& d, Encoder* e) {
    for (const Pending& p : e->held) Code(d, e, p, Kind::kNonReference);
}

void ReleaseHeld(Driver& d, Encoder* e) {
    for (const Pending& p : e->held) {
        p.memory->ReleaseKeepAlive();
        --d.keepAlives;
    }
    e->held.clear();
}

}  // namespace

void FlushHeld(Driver& d, Encoder* e) {
    CodingUndo undo(d, e);
    CodeHeld(d, e);
    undo.Done();
    ReleaseHeld(d, e);
}

void DropEncoderPictures(Driver& d, Encoder* e) {
    ReleaseHeld(d, e);
    e->ready.clear();
    e->handedOut.clear();
}

OZT_STATUS SubmitPicture(Driver& d, Encoder* e, const OZT_SURFACE_DX11* surface, const OZT_PICTURE& picture,
                         uint32_t* bufferId) {
    if (e->held.size() + e->ready.size() >= d.settings.queueSize) return OZT_STATUS_QUEUE_FULL;
    if (surface == nullptr || surface->Texture == nullptr) return ZTXOZT_STATUS_INVALID_SURFACE;
    ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(surface->Texture);
    ID3D11StandinTextureMemory* memory = nullptr;
    if (FAILED(texture->QueryInterface(IID_ID3D11StandinTextureMemory, reinterpret_cast<void**>(&memory)))) {
        return ZTXOZT_STATUS_INVALID_SURFACE;
    }
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    if (desc.Format != DXGI_FORMAT_NV12 || surface->ArraySlice >= desc.ArraySize || desc.Width < e->stream.width ||
        desc.Height < e->stream.height) {
        memory->Release();
        return ZTXOZT_STATUS_INVALID_SURFACE;
    }
    memory->KeepAlive();
    memory->Release();
    ++d.keepAlives;
    KeepAlive keepAlive(d, memory);
    CodingUndo undo(d, e);

    Pending p;
    p.id = e->nextId++;
    p.memory = memory;
    p.subresource = D3D11CalcSubresource(0, surface->ArraySlice, desc.MipLevels);
    p.picture = picture;

    const OZT_CONFIG_PICTURE_CONTROL& pc = e->pictureControl;
    const uint32_t forced = picture.ForcedPictureType;
    const bool ends = Flag(picture.EndOfSequence, picture.Flags, OZT_PICTURE_FLAG_END_OF_SEQUENCE) ||
                      Flag(picture.EndOfStream, picture.Flags, OZT_PICTURE_FLAG_END_OF_STREAM);
    const size_t readyBefore = e->ready.size();
    bool flushed = false;
    if (e->needIdr || forced == OZT_PICTURE_TYPE_IDR || (pc.IdrPeriod != 0 && e->display >= pc.IdrPeriod)) {
        // Held pictures close the old sequence before the IDR picture.
        CodeHeld(d, e);
        flushed = true;
        e->display = 1;
        p.display = 0;
        Code(d, e, p, Kind::kIdr);
        // Only a coded IDR picture starts the new sequence.
        e->needIdr = false;
    } else {
        p.display = e->display++;
        const bool mayHold = pc.NumBPictures != 0 && pc.PicOrderCntType != 2 && forced != OZT_PICTURE_TYPE_I &&
                             forced != OZT_PICTURE_TYPE_P && !ends;
        // One place of the queue stays free for the anchor that releases the held pictures.
        const size_t holdable = std::min<size_t>(pc.NumBPictures, d.settings.queueSize - 1);
        if (mayHold && e->held.size() < holdable) {
            e->held.push_back(p);
            keepAlive.HandOn();
            undo.Done();
            *bufferId = p.id;
            return OZT_STATUS_OK;
        }
        Code(d, e, p, Kind::kAnchor);
        CodeHeld(d, e);
        flushed = true;
    }
    if (ends) EndSequence(e, readyBefore, picture);
    // Everything is coded: the call can no longer fail, and the textures go back.
    undo.Done();
    if (flushed) ReleaseHeld(d, e);
    keepAlive.GiveBack();
    *bufferId = p.id;
    return OZT_STATUS_OK;
}

void SubmitEndOfStream(Driver& d, Encoder* e, const OZT_PICTURE& picture) {
    CodingUndo undo(d, e);
    const size_t readyBefore = e->ready.size();
    CodeHeld(d, e);
    EndSequence(e, readyBefore, picture);
    e->needIdr = true;
    undo.Done();
    ReleaseHeld(d, e);
}

}  // namespace ztxozt
