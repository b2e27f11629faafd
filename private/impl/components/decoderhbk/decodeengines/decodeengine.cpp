#include "decodeengine.h"

#include <dxva.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "h264/h264records.h"
#include "mjpeg/mjpegparseddata.h"
#include "mpeg2/mpeg2parseddata.h"
#include "mpeg4/mpeg4parseddata.h"
#include "vc1/vc1parseddata.h"
#include "vxr/check.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

constexpr wchar_t kScope[] = L"VXRDecodeEngineImpl";

// Where the picture parameters of a buffer-mode-1 input start, after its header of lengths.
constexpr size_t kModeOneHeaderBytes = 516;

// The H.265 record: bitstream, its length, the picture parameters and the matrices.
constexpr size_t kH265ParamsOffset = 8000004;
constexpr size_t kH265FlagsOffset = kH265ParamsOffset + 24;
constexpr size_t kH265PocOffset = kH265ParamsOffset + 116;
constexpr uint32_t kH265IntraFlag = 1u << 17;

uint32_t ReadWord(const void* pBase, size_t offset) {
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(pBase) + offset, sizeof(value));
    return value;
}

// Structure code to the frame type reported for it.
constexpr VXR_FRAME_TYPE kFrameTypes[8] = {
    VXR_FRAME_PROGRESSIVE,
    static_cast<VXR_FRAME_TYPE>(VXR_FRAME_FIELD | VXR_FRAME_TOP_FIELD),
    static_cast<VXR_FRAME_TYPE>(VXR_FRAME_FIELD | VXR_FRAME_BOTTOM_FIELD),
    VXR_FRAME_PROGRESSIVE,
    static_cast<VXR_FRAME_TYPE>(VXR_FRAME_INTERLACED | VXR_FRAME_TOP_FIELD),
    static_cast<VXR_FRAME_TYPE>(VXR_FRAME_INTERLACED | VXR_FRAME_BOTTOM_FIELD),
    VXR_FRAME_PROGRESSIVE,
    VXR_FRAME_PROGRESSIVE,
};

// A lone field or the second field of a pair completes a frame: top first (1) gives a frame
// with its bottom field first reported as 5, bottom (2) as 4.
int32_t CompletedStructure(int32_t structure) {
    if (structure == VXR_STRUCTURE_TOP_FIELD) return VXR_STRUCTURE_FRAME_BFF;
    if (structure == VXR_STRUCTURE_BOTTOM_FIELD) return VXR_STRUCTURE_FRAME_TFF;
    return structure;
}

}  // namespace

const wchar_t* VXRGetDecodeSurfaceStatusName(int32_t status) {
    switch (status) {
        case VXR_DECODE_SURFACE_FREE:
            return L"free";
        case VXR_DECODE_SURFACE_DECODING:
            return L"decoding";
        case VXR_DECODE_SURFACE_RENDERING:
            return L"rendering";
        case VXR_DECODE_SURFACE_READY:
            return L"ready";
        default:
            return L"unk";
    }
}

VXRDecodeEngineImpl::VXRDecodeEngineImpl(VXRContext* pContext) : m_pContext(pContext) {
    ClearView(m_views[0]);
    ClearView(m_views[1]);
    ResetSurfaces();
}

VXRDecodeEngineImpl::~VXRDecodeEngineImpl() {}

VXR_RESULT VXRDecodeEngineImpl::SetOutputDataCallback(VXROutputDataCallback* pCallback) {
    m_pOutputDataCallback = pCallback;
    return VXR_OK;
}

bool VXRDecodeEngineImpl::SkipPicture() { return m_mvcFallback && m_view != 0; }

int32_t VXRDecodeEngineImpl::GetSurfacePoolFactor(int32_t codec) {
    if (codec >= VXR_CODEC_MPEG2 && codec <= VXR_CODEC_VC1) return 4;
    if (codec == VXR_CODEC_H264 || codec == VXR_CODEC_H264MVC || codec == VXR_CODEC_H265) return 16;
    return 1;
}

void VXRDecodeEngineImpl::ClearView(ViewRecord& view) {
    std::memset(view.seen, 0, sizeof(view.seen));
    view.cachedFree = -1;
    view.inFlight = -1;
}

// ---- display order -----------------------------------------------------------------

void VXRDecodeEngineImpl::AnchorOrder(bool bPicture) {
    if (bPicture) {
        m_bOrder++;
        m_pictureOrder = m_bOrder;
    } else {
        m_bOrder = m_anchorOrder;
        m_anchorOrder += kAnchorOrderStep;
        m_pictureOrder = m_anchorOrder;
    }
}

void VXRDecodeEngineImpl::MPEG2Structure(bool frame, int32_t pictureStructure, uint16_t pceElements) {
    const bool progressiveFrame = (pceElements & (1u << 3)) != 0;
    const bool topFieldFirst = (pceElements & (1u << 11)) != 0;
    if (frame) {
        m_structure = progressiveFrame ? VXR_STRUCTURE_FRAME
                                       : (topFieldFirst ? VXR_STRUCTURE_FRAME_TFF : VXR_STRUCTURE_FRAME_BFF);
    } else {
        // A field picture names its own parity; top_field_first is 0 in every field picture.
        m_structure = pictureStructure == 1 ? VXR_STRUCTURE_TOP_FIELD : VXR_STRUCTURE_BOTTOM_FIELD;
    }
    m_reorderDepth = 4;
}

void VXRDecodeEngineImpl::VC1Order(bool secondField, int32_t structure) {
    if (secondField) {
        m_pictureOrder++;
        m_anchorOrder++;
        m_bOrder++;
        m_structure = VXR_STRUCTURE_BOTTOM_FIELD;
    } else {
        AnchorOrder(m_pictureType == 3);
        m_structure = structure;
    }
    m_reorderDepth = 4;
}

void VXRDecodeEngineImpl::H265Picture(const void* pRecord) {
    const bool intra = (ReadWord(pRecord, kH265FlagsOffset) & kH265IntraFlag) != 0;
    m_keyPicture = intra ? 1 : 0;
    m_pictureType = intra ? 1 : 3;
    m_pictureOrder = static_cast<int32_t>(ReadWord(pRecord, kH265PocOffset));
    m_structure = VXR_STRUCTURE_FRAME;
    m_reorderDepth = 5;
}

VXR_RESULT VXRDecodeEngineImpl::PictureStarted(int32_t index) {
    ViewRecord& view = CurrentView();
    const bool pendingField = view.seen[VXR_STRUCTURE_TOP_FIELD] != view.seen[VXR_STRUCTURE_BOTTOM_FIELD];
    const bool partner = (m_structure == VXR_STRUCTURE_TOP_FIELD && view.seen[VXR_STRUCTURE_BOTTOM_FIELD]) ||
                         (m_structure == VXR_STRUCTURE_BOTTOM_FIELD && view.seen[VXR_STRUCTURE_TOP_FIELD]);
    if (pendingField && !partner && index == view.cachedFree) {
        // A first field whose partner does not come next (a frame, or a field of the same
        // parity): it is dropped, and the picture that follows takes its entry on its own.
        VXR_TRACE(VXR_TRACE_WARNING, kScope,
                  L"a lone field in entry %d is dropped: the next picture is not its partner", index);
        std::memset(view.seen, 0, sizeof(view.seen));
    }
    view.seen[m_structure & 7] = 1;
    view.inFlight = index;
    m_currentSurface = index;
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImpl::SetRenderingParameters(int32_t codec, const void* pPicture, int32_t index) {
    if (m_bufferMode == 1) {
        return ComputePictureOrder(codec, pPicture, index);
    }
    VXR_CHECK_POINTER(pPicture, kScope);
    // An H.264 record tells an IDR picture by its flag. Its other pictures' counts may pass
    // through 0 when the stream started after its IDR (a recording, a cut): such a picture
    // starts no new period.
    m_keyKnown = codec == VXR_CODEC_H264 || codec == VXR_CODEC_H264MVC ? 1 : 0;
    switch (codec) {
        case VXR_CODEC_MPEG2: {
            const MPEG2ParsedData* r = static_cast<const MPEG2ParsedData*>(pPicture);
            m_pictureType = r->PictureCodingType == 1 ? 1 : (r->PictureCodingType == 3 ? 3 : 2);
            AnchorOrder(m_pictureType == 3);
            MPEG2Structure(r->PictureStructure == 3, r->PictureStructure, r->PCEElements);
            break;
        }
        case VXR_CODEC_MPEG4: {
            const MPEG4ParsedData* r = static_cast<const MPEG4ParsedData*>(pPicture);
            const int32_t type = r->VopHeader.vop_coding_type;
            if (type < 0 || type > 2) return VXR_NOT_IMPLEMENTED;
            m_pictureType = type + 1;
            AnchorOrder(m_pictureType == 3);
            if (r->VolHeader.interlaced) m_structure = VXR_STRUCTURE_FRAME_TFF;
            m_reorderDepth = 4;
            break;
        }
        case VXR_CODEC_WMV3:
        case VXR_CODEC_VC1: {
            const VXRVC1ParsedData* r = static_cast<const VXRVC1ParsedData*>(pPicture);
            const bool second = r->PictureBlock.SecondField != 0;
            const int32_t type = r->PictureBlock.PictureType[second ? 1 : 0];
            m_pictureType = (type == 0 || type == 3) ? 1 : (type == 2 ? 3 : 2);
            const bool fieldInterlaced = r->PictureBlock.FCM != 0 && r->PictureBlock.FCM != 1;
            VC1Order(second, fieldInterlaced ? VXR_STRUCTURE_TOP_FIELD : VXR_STRUCTURE_FRAME);
            break;
        }
        case VXR_CODEC_H264:
        case VXR_CODEC_H264MVC: {
            const H264ParsedData* r = static_cast<const H264ParsedData*>(pPicture);
            if (codec == VXR_CODEC_H264MVC) {
                const H264MVCViewData* views = reinterpret_cast<const H264MVCViewData*>(
                    static_cast<const uint8_t*>(pPicture) + sizeof(H264ParsedData));
                m_view = views->Views[0].ViewId;
            }
            m_pictureType = r->IntraPicFlag ? 1 : (r->slice_type == 1 ? 3 : 2);
            if (r->field_pic_flag) {
                m_pictureOrder = r->bottom_field_flag ? r->BottomFieldOrderCnt : r->TopFieldOrderCnt;
                m_structure = r->bottom_field_flag ? VXR_STRUCTURE_BOTTOM_FIELD : VXR_STRUCTURE_TOP_FIELD;
            } else {
                m_pictureOrder = r->TopFieldOrderCnt;
                m_structure = VXR_STRUCTURE_FRAME;
            }
            m_reorderDepth = static_cast<int32_t>(r->Sps.num_ref_frames);
            m_resetPicture = r->PrevPicHasMMCO5;
            m_crop[0] = r->CropLeft;
            m_crop[1] = r->CropTop;
            m_crop[2] = r->CropRight;
            m_crop[3] = r->CropBottom;
            if (r->pic_struct_present_flag && r->pic_struct >= 3 && r->pic_struct <= 6) {
                m_structure = r->pic_struct + 1;
            }
            break;
        }
        case VXR_CODEC_MJPEG: {
            const MJPEGParsedData* r = static_cast<const MJPEGParsedData*>(pPicture);
            m_pictureType = 1;
            m_reorderDepth = 1;
            m_pictureOrder++;
            if (r->Interlaced) {
                m_structure =
                    r->FrameType == MJPEG_FRAME_FIRST_FIELD ? VXR_STRUCTURE_BOTTOM_FIELD : VXR_STRUCTURE_TOP_FIELD;
            } else {
                m_structure = VXR_STRUCTURE_FRAME;
            }
            break;
        }
        case VXR_CODEC_H265:
            H265Picture(pPicture);
            break;
        default:
            return VXR_FAIL;
    }
    return PictureStarted(index);
}

VXR_RESULT VXRDecodeEngineImpl::ComputePictureOrder(int32_t codec, const void* pBuffers, int32_t index) {
    VXR_CHECK_POINTER(pBuffers, kScope);
    // Ready-made buffers carry no IDR flag: a picture order of 0 marks the key picture.
    m_keyKnown = 0;
    const uint8_t* pParams = static_cast<const uint8_t*>(pBuffers) + kModeOneHeaderBytes;
    switch (codec) {
        case VXR_CODEC_H264:
        case VXR_CODEC_H264MVC: {
            const DXVA_PicParams_H264* pp = reinterpret_cast<const DXVA_PicParams_H264*>(pParams);
            m_pictureType = pp->IntraPicFlag ? 1 : (pp->RefPicFlag ? 2 : 3);
            if (pp->field_pic_flag) {
                const bool bottom = pp->CurrPic.AssociatedFlag != 0;
                m_pictureOrder = pp->CurrFieldOrderCnt[bottom ? 1 : 0];
                m_structure = bottom ? VXR_STRUCTURE_BOTTOM_FIELD : VXR_STRUCTURE_TOP_FIELD;
            } else {
                m_pictureOrder = pp->CurrFieldOrderCnt[0];
                m_structure = VXR_STRUCTURE_FRAME;
            }
            m_reorderDepth = pp->num_ref_frames;
            break;
        }
        case VXR_CODEC_MPEG2: {
            const DXVA_PictureParameters* pp = reinterpret_cast<const DXVA_PictureParameters*>(pParams);
            m_pictureType = pp->bPicIntra ? 1 : (pp->bPicBackwardPrediction ? 3 : 2);
            AnchorOrder(m_pictureType == 3);
            MPEG2Structure(pp->bPicStructure == 3, pp->bPicStructure, pp->wBitstreamPCEelements);
            break;
        }
        case VXR_CODEC_WMV3:
        case VXR_CODEC_VC1: {
            const DXVA_PictureParameters* pp = reinterpret_cast<const DXVA_PictureParameters*>(pParams);
            m_pictureType = pp->bPicIntra ? 1 : (pp->bPicBackwardPrediction ? 3 : 2);
            VC1Order(pp->bSecondField == 1, pp->bPicStructure == 3 ? VXR_STRUCTURE_FRAME : VXR_STRUCTURE_TOP_FIELD);
            break;
        }
        case VXR_CODEC_MPEG4: {
            // The bitstream follows the picture parameters; their lengths are header words 1 and 2.
            const uint32_t paramsLength = ReadWord(pBuffers, 4);
            const uint32_t bitstreamLength = ReadWord(pBuffers, 8);
            m_pictureType = ParseMPEG4VopType(pParams + paramsLength, static_cast<int32_t>(bitstreamLength));
            AnchorOrder(m_pictureType == 3);
            if (ReadWord(pParams, 29) & (1u << 2)) m_structure = VXR_STRUCTURE_FRAME_TFF;
            m_reorderDepth = 4;
            break;
        }
        case VXR_CODEC_H265:
            H265Picture(pBuffers);
            break;
        default:
            return VXR_FAIL;
    }
    return PictureStarted(index);
}

VXR_RESULT VXRDecodeEngineImpl::UpdateSurfaceInfo(int32_t index) {
    if (!ValidIndex(index)) {
        VXR_CHECK_RETURN(false, kScope, VXR_INVALID_ARG);
    }
    _VXRDecodeSurface& e = m_surfaces[static_cast<size_t>(index)];
    e.displayOrder = m_pictureOrder;
    e.pictureOrder = m_pictureOrder;
    e.decodeNumber = m_decodeCount;
    e.pictureType = m_pictureType;
    e.structure = m_structure;
    e.view = m_view;
    e.keyPicture = m_keyPicture;
    e.reorderDepth = m_reorderDepth;
    e.outputMarker = m_resetPicture;
    e.keyKnown = m_keyKnown;
    return VXR_OK;
}

// ---- the pool -------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineImpl::ResetSurfaces() {
    VXRLock lock(&m_sect, VXR_INFINITE);
    m_sequence = 0;
    for (_VXRDecodeSurface& e : m_surfaces) {
        std::memset(&e, 0, sizeof(e));
        e.sequence = m_sequence++;
    }
    ClearView(m_views[0]);
    ClearView(m_views[1]);
    m_pictureOrder = 0;
    m_view = 0;
    m_orderBase = 0;
    m_maxDisplayOrder = -1;
    m_periodEnded = false;
    m_submitCount = 0;
    m_decodeCount = 0;
    m_reorderDepth = 0;
    m_resetPicture = 0;
    m_currentSurface = -1;
    return VXR_OK;
}

void VXRDecodeEngineImpl::AbandonPictureInFlight(ViewRecord& view) {
    // The first field of a pair already decoded stays in its entry: output it as a lone field.
    if (ValidIndex(view.inFlight)) {
        _VXRDecodeSurface& e = m_surfaces[static_cast<size_t>(view.inFlight)];
        if (e.status == VXR_DECODE_SURFACE_DECODING) {
            e.status = VXR_DECODE_SURFACE_READY;
            e.structure = CompletedStructure(e.structure);
        }
    }
    ClearView(view);
}

int32_t VXRDecodeEngineImpl::GetFreeSurface() {
    VXRLock lock(&m_sect, VXR_INFINITE);
    // A picture whose buffers were prepared but whose status was never set failed half-way:
    // its view starts afresh instead of sending every later picture into the same entry.
    for (ViewRecord& v : m_views) {
        if (v.inFlight != -1) AbandonPictureInFlight(v);
    }
    ViewRecord& view = CurrentView();
    if (view.cachedFree != -1) return view.cachedFree;
    int32_t best = -1;
    for (size_t i = 0; i < m_surfaces.size(); ++i) {
        const _VXRDecodeSurface& e = m_surfaces[i];
        if (e.status == VXR_DECODE_SURFACE_FREE &&
            (best < 0 || e.sequence < m_surfaces[static_cast<size_t>(best)].sequence)) {
            best = static_cast<int32_t>(i);
        }
    }
    if (best < 0) best = ReclaimReferenceEntry();
    view.cachedFree = best;
    return best;
}

int32_t VXRDecodeEngineImpl::ReclaimReferenceEntry() {
    // Every entry is in use, and outputs the application released are kept only because their
    // pictures are references: the pool cannot hold the stream's references. The oldest of them
    // leaves the reference list and gives up its entry, so that decoding goes on.
    int32_t victim = -1;
    for (const RefFrame& r : m_refFrames) {
        if (r.nonReference == 0 && ValidIndex(r.surfaceIndex) &&
            m_surfaces[static_cast<size_t>(r.surfaceIndex)].released) {
            victim = r.surfaceIndex;
            break;
        }
    }
    if (victim < 0) return -1;
    VXR_TRACE(VXR_TRACE_WARNING, kScope,
              L"GetFreeSurface() - a pool of %d entries cannot hold the stream's references; entry %d is "
              L"no longer one",
              static_cast<int32_t>(m_surfaces.size()), victim);
    for (RefFrame& r : m_refFrames) {
        if (r.surfaceIndex == victim) r.nonReference = 1;
    }
    DropUnusedReferences();
    return victim;
}

void VXRDecodeEngineImpl::ReleaseEntry(int32_t index) {
    VXRLock lock(&m_sect, VXR_INFINITE);
    if (!ValidIndex(index)) return;
    _VXRDecodeSurface& e = m_surfaces[static_cast<size_t>(index)];
    if (!IsReference(index)) {
        FreeEntry(static_cast<size_t>(index));
    } else if (e.status == VXR_DECODE_SURFACE_RENDERING) {
        e.released = 1;
    }
}

bool VXRDecodeEngineImpl::PoolCanOnlyOutput() const {
    for (const _VXRDecodeSurface& e : m_surfaces) {
        if (e.status == VXR_DECODE_SURFACE_FREE) return false;
        if (e.status == VXR_DECODE_SURFACE_RENDERING && !e.released) return false;
    }
    return true;
}

void VXRDecodeEngineImpl::EndOrderPeriod() {
    VXRLock lock(&m_sect, VXR_INFINITE);
    VXRDecodeEngineImpl::Drain();
    m_periodEnded = true;
}

void VXRDecodeEngineImpl::StartOrderEpoch(int64_t pictureOrder) {
    // Above every display order given so far, also when the new epoch starts below 0.
    const int64_t lowest = pictureOrder < 0 ? pictureOrder : 0;
    m_orderBase = m_maxDisplayOrder + 1 - lowest;
}

VXR_RESULT VXRDecodeEngineImpl::SetSurfaceStatus(int32_t index, VXR_DECODE_SURFACE_STATUS status) {
    VXRLock lock(&m_sect, VXR_INFINITE);
    if (!ValidIndex(index)) return VXR_FAIL;
    _VXRDecodeSurface& e = m_surfaces[static_cast<size_t>(index)];
    e.status = status;
    if (status == VXR_DECODE_SURFACE_FREE) {
        std::memset(&e, 0, sizeof(e));
        e.sequence = m_sequence++;
        return VXR_OK;
    }
    if (e.displayOrder == 0 && !e.keyKnown) e.keyPicture = 1;
    // A key picture, a resetting one or the first after a new picture size starts a new period:
    // every picture of the earlier one is output before it and before every later picture,
    // whatever their orders.
    const bool newPeriod = (e.keyPicture && e.view == 0) || e.outputMarker != 0 || m_periodEnded;
    m_periodEnded = false;
    if (newPeriod) {
        StartOrderEpoch(e.pictureOrder);
    }
    e.displayOrder += m_orderBase;
    if (e.displayOrder > m_maxDisplayOrder) m_maxDisplayOrder = e.displayOrder;

    ViewRecord& view = m_views[e.view != 0 ? 1 : 0];
    if (view.inFlight == index) view.inFlight = -1;
    if (status == VXR_DECODE_SURFACE_DECODING) {
        if (view.seen[VXR_STRUCTURE_TOP_FIELD] == view.seen[VXR_STRUCTURE_BOTTOM_FIELD]) {
            e.status = VXR_DECODE_SURFACE_READY;
            e.structure = CompletedStructure(e.structure);
            ClearView(view);
        }
    } else if (status == VXR_DECODE_SURFACE_READY) {
        e.structure = CompletedStructure(e.structure);
        view.cachedFree = -1;
    } else {
        VXR_CHECK_RETURN_MSG(false, kScope, VXR_FAIL, L"SetSurfaceStatus() - Failed");
    }
    if (newPeriod) {
        for (size_t i = 0; i < m_surfaces.size(); ++i) {
            if (i != static_cast<size_t>(index) && m_surfaces[i].status == VXR_DECODE_SURFACE_READY) {
                m_surfaces[i].outputMarker = 2;
            }
        }
        e.outputMarker = 0;
    }
    return VXR_OK;
}

int32_t VXRDecodeEngineImpl::SelectReadySurface(bool draining) {
    int32_t best = -1;
    int64_t bestOrder = std::numeric_limits<int64_t>::max();
    int32_t bestMarker = 0;
    int32_t count = 0;
    for (size_t i = 0; i < m_surfaces.size(); ++i) {
        const _VXRDecodeSurface& e = m_surfaces[i];
        if (e.status != VXR_DECODE_SURFACE_READY) continue;
        count++;
        const bool marked = bestMarker == 0 && e.outputMarker == 2;
        if ((e.displayOrder < bestOrder && e.outputMarker == bestMarker) || marked) {
            if (marked) count = 1;
            best = static_cast<int32_t>(i);
            bestOrder = e.displayOrder;
            bestMarker = e.outputMarker;
        }
    }
    if (best >= 0) {
        if (bestMarker != 0 || draining) return best;
        int64_t threshold = 0;
        switch (m_reorderMode) {
            case VXR_REORDER_REGULAR:
                threshold = static_cast<int64_t>(m_surfaces[static_cast<size_t>(best)].reorderDepth) + 1;
                break;
            case VXR_REORDER_COMPLIANT:
                threshold = m_dpbSize != 0 ? m_dpbSize : GetSurfacePoolFactor(m_codec);
                break;
            case VXR_REORDER_LOW_LATENCY:
                threshold = 1;
                break;
            default:
                break;
        }
        // A pool that cannot take the pictures the threshold waits for outputs what it has.
        return count >= threshold || PoolCanOnlyOutput() ? best : -1;
    }
    if (!draining) return -1;
    // Nothing ready: a whole frame still decoding.
    int32_t frame = -1;
    for (size_t i = 0; i < m_surfaces.size(); ++i) {
        const _VXRDecodeSurface& e = m_surfaces[i];
        if (e.status == VXR_DECODE_SURFACE_DECODING && e.displayOrder < bestOrder &&
            (e.structure == VXR_STRUCTURE_FRAME || e.structure == VXR_STRUCTURE_FRAME_TFF ||
             e.structure == VXR_STRUCTURE_FRAME_BFF)) {
            frame = static_cast<int32_t>(i);
            bestOrder = e.displayOrder;
        }
    }
    return frame;
}

VXR_RESULT VXRDecodeEngineImpl::GetNextReadySurface(bool draining, int32_t* pIndex) {
    VXR_CHECK_POINTER(pIndex, kScope);
    VXRLock lock(&m_sect, VXR_INFINITE);
    *pIndex = SelectReadySurface(draining);
    if (*pIndex < 0) return VXR_FAIL;
    m_surfaces[static_cast<size_t>(*pIndex)].status = VXR_DECODE_SURFACE_RENDERING;
    if (!draining) return VXR_OK;
    return SelectReadySurface(true) < 0 ? VXR_EOF : VXR_REPEAT;
}

VXR_FRAME_TYPE VXRDecodeEngineImpl::GetSurfaceFrameType(int32_t index) {
    if (!ValidIndex(index)) return VXR_FRAME_PROGRESSIVE;
    return kFrameTypes[m_surfaces[static_cast<size_t>(index)].structure & 7];
}

VXR_RESULT VXRDecodeEngineImpl::Drain() {
    VXRLock lock(&m_sect, VXR_INFINITE);
    for (_VXRDecodeSurface& e : m_surfaces) {
        if (e.status == VXR_DECODE_SURFACE_DECODING) {
            e.status = VXR_DECODE_SURFACE_READY;
            e.structure = CompletedStructure(e.structure);
        }
    }
    // A lone field is now a ready frame: no later picture may join it.
    ClearView(m_views[0]);
    ClearView(m_views[1]);
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImpl::Flush() {
    VXRLock lock(&m_sect, VXR_INFINITE);
    // The pictures go and their references with them; an output the application still holds
    // keeps its entry until it is released. The next picture (a seek's) starts the list as the
    // first picture of a stream does: frame_num gaps are counted from 0, not from a picture that
    // is gone.
    m_refFrames.clear();
    m_prevRefFrameNum = 0;
    std::fill(std::begin(m_lastPoc), std::end(m_lastPoc), -1);
    for (size_t i = 0; i < m_surfaces.size(); ++i) {
        if (m_surfaces[i].status == VXR_DECODE_SURFACE_RENDERING && !m_surfaces[i].released) continue;
        SetSurfaceStatus(static_cast<int32_t>(i), VXR_DECODE_SURFACE_FREE);
    }
    // Half-assembled pictures and cached entries go with the pool's content.
    ClearView(m_views[0]);
    ClearView(m_views[1]);
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImpl::SetSurfaceTimestamps(int32_t index, int64_t pts, int64_t duration) {
    VXR_CHECK_RETURN(ValidIndex(index), kScope, VXR_INVALID_ARG);
    m_surfaces[static_cast<size_t>(index)].pts = pts;
    m_surfaces[static_cast<size_t>(index)].duration = duration;
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImpl::GetSurfaceTimestamps(int32_t index, int64_t* pPts, int64_t* pDuration, int32_t* pView) {
    VXR_CHECK_RETURN(ValidIndex(index), kScope, VXR_INVALID_ARG);
    VXR_CHECK_POINTER(pPts, kScope);
    VXR_CHECK_POINTER(pDuration, kScope);
    VXR_CHECK_POINTER(pView, kScope);
    const _VXRDecodeSurface& e = m_surfaces[static_cast<size_t>(index)];
    *pPts = e.pts;
    *pDuration = e.duration;
    *pView = e.view;
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImpl::GetSurfaceDecodeInfo(int32_t index, int32_t* pPictureType, int32_t* pDecodeNumber,
                                                     int32_t* pStructure, int64_t* pPictureOrder) {
    VXR_CHECK_RETURN(ValidIndex(index), kScope, VXR_INVALID_ARG);
    VXR_CHECK_POINTER(pPictureType, kScope);
    VXR_CHECK_POINTER(pDecodeNumber, kScope);
    VXR_CHECK_POINTER(pStructure, kScope);
    VXR_CHECK_POINTER(pPictureOrder, kScope);
    const _VXRDecodeSurface& e = m_surfaces[static_cast<size_t>(index)];
    *pPictureType = e.pictureType;
    *pDecodeNumber = e.decodeNumber;
    *pStructure = e.structure;
    *pPictureOrder = e.pictureOrder;
    return VXR_OK;
}

void VXRDecodeEngineImpl::ApplyCrop(VXRSurface* pSurface, const PictureGeometry& geometry) {
    VXRInterfacePtr_TAdapted<VXRSurfaceEx> surface(pSurface);
    if (surface == nullptr) return;
    const int32_t* crop = geometry.crop;
    const int32_t width = crop[2] != 0 ? crop[2] - crop[0] : 0;
    const int32_t height = crop[3] != 0 ? crop[3] - crop[1] : 0;
    surface->SetCrop(crop[0], crop[1], width, height);
    // The crop of a 4:2:0 surface covers whole chroma samples, so an odd size comes out one
    // column or row larger: the luma plane shows the picture's own size.
    VXRInterfacePtr_TAdapted<VXRPlaneEx> luma(surface->GetPlaneAt(0));
    if (luma == nullptr) return;
    luma->SetWidth(width != 0 ? width : geometry.width);
    luma->SetHeight(height != 0 ? height : geometry.height);
}

// ---- start codes -----------------------------------------------------------------------

int32_t VXRDecodeEngineImpl::FindStartCode(const uint8_t* pBytes, int32_t length) {
    if (pBytes == nullptr) return -1;
    int state = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (state == 3) return i;
        const uint8_t b = pBytes[i];
        if (state < 2) {
            state = b == 0 ? state + 1 : 0;
        } else if (b == 1) {
            state = 3;
        } else if (b != 0) {
            state = 0;
        }
        // Further zeros keep state 2: 00 00 00 01 is a start code as well.
    }
    return -1;
}

int32_t VXRDecodeEngineImpl::ParseMPEG4VopType(const uint8_t* pBytes, int32_t length) {
    int32_t position = 0;
    while (position < length) {
        const int32_t found = FindStartCode(pBytes + position, length - position);
        if (found < 0) return 1;
        const int32_t value = position + found;
        if (pBytes[value] == 0xB6) {
            if (value + 1 >= length) return 1;
            const int32_t type = pBytes[value + 1] >> 6;
            if (type < 3) return type + 1;
        }
        position = value + 1;
    }
    return 1;
}

// ---- handed-out surfaces ---------------------------------------------------------------------
//
// A handed-out surface may be released on any thread at any time, also while the engine stops
// and after the decoder is gone. Why no release reaches a freed engine:
// - Every surface the engine observes is listed in m_handedOut under its plane-0 native, from the
//   moment the engine adds itself until the surface's release reaches OnSurfaceMemoryRelease,
//   which takes it off under the engine lock, or until the engine removes itself. The list holds
//   no reference, but a listed surface cannot be freed while the engine lock is held: its
//   destructor first notifies the engine, which needs that lock.
// - So under the lock each listed surface is either alive or in its destructor, and Acquire tells
//   which. A live one (Acquire answers more than 1) is held for a moment and the engine removes
//   itself from its observers after leaving the lock. RemoveObserver takes the surface's observer
//   lock, which a notification holds throughout, so once it returns no notification of that
//   surface runs or comes.
// - A surface whose last reference is gone (Acquire answers 1; it is not released again) is on
//   its way to OnSurfaceMemoryRelease. Its native is kept in m_releasesUnderWay and the engine
//   waits, without its lock, until every such release has arrived; the release leaves the lock
//   before the waiter can take it to see that. This is the only wait: on a release already under
//   way, never on one the application has yet to make.
// Why the two lock orders cannot block each other: a release holds a surface's observer lock and
// then takes the engine lock only in that surface's notification, which runs when its last
// reference goes or when its memory moves to another type at its holder's request. The engine
// holds its lock while it adds or removes itself only on a surface that it holds a reference to
// and has not handed out (BeginDecodeFrame, Flush), so neither can happen to that surface then;
// from handed-out surfaces it removes itself outside its lock.

// It allocates nothing (it runs from the engine's destructor, also when memory is out): the list
// is taken over whole, the live surfaces stay in it, and m_releasesUnderWay has room for every
// listed surface (reserved as the list grows).
void VXRDecodeEngineImpl::DetachHandedOutSurfaces() {
    vxr_vector<std::pair<void*, VXRSurface*>> held;
    {
        VXRLock lock(&m_sect, VXR_INFINITE);
        held.swap(m_handedOut);
        auto live = held.begin();
        for (const auto& entry : held) {
            if (entry.second == nullptr) continue;
            if (entry.second->Acquire() > 1) {
                *live++ = entry;
            } else {
                m_releasesUnderWay.push_back(entry.first);
            }
        }
        held.erase(live, held.end());
    }
    for (const auto& entry : held) {
        entry.second->RemoveObserver(this);
        entry.second->Release();
    }
    for (;;) {
        {
            VXRLock lock(&m_sect, VXR_INFINITE);
            if (m_releasesUnderWay.empty()) return;
        }
        m_releasesArrived.Lock(VXR_INFINITE);
    }
}

vxr_vector<std::pair<void*, VXRSurface*>>::iterator VXRDecodeEngineImpl::FindHandedOut(void* pNative) {
    return std::find_if(m_handedOut.begin(), m_handedOut.end(),
                        [pNative](const std::pair<void*, VXRSurface*>& entry) { return entry.first == pNative; });
}

void VXRDecodeEngineImpl::ForgetHandedOut(void* pNative) {
    VXRLock lock(&m_sect, VXR_INFINITE);
    const auto held = FindHandedOut(pNative);
    if (held != m_handedOut.end()) {
        *held = m_handedOut.back();
        m_handedOut.pop_back();
    }
    const auto underWay = std::find(m_releasesUnderWay.begin(), m_releasesUnderWay.end(), pNative);
    if (underWay == m_releasesUnderWay.end()) return;
    m_releasesUnderWay.erase(underWay);
    if (m_releasesUnderWay.empty()) m_releasesArrived.SetEvent();
}
