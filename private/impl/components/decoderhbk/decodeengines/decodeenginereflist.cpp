// The H.264 reference-frame list of the engine base: the frames used for reference, kept in
// decoding order and marked as the decoded reference picture marking of H.264 marks them
// (sliding window, memory management control operations, frame_num gaps). The reference fields
// of each picture's parameters are written from it when the display driver leaves reference
// management to the application, and the pool keeps an entry whose picture it lists.
#include <dxva.h>

#include <algorithm>
#include <cstring>

#include "decodeengine.h"
#include "h264/h264records.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

constexpr wchar_t kScope[] = L"VXRDecodeEngineImpl";

using RefFrame = VXRDecodeEngineImpl::RefFrame;

constexpr int kMaxListed = 16;

bool Listed(const RefFrame& e) { return e.nonReference == 0; }

// The two fields of a pair are two elements of one surface; a gap frame stands alone.
bool SameFrame(const RefFrame& a, const RefFrame& b) {
    return &a == &b || (a.surfaceIndex >= 0 && a.surfaceIndex == b.surfaceIndex);
}

// Frames the list may hold: max(num_ref_frames, 1), and never more than the parameters describe.
size_t FrameCapacity(const H264ParsedData* r) {
    const uint32_t n = r->Sps.num_ref_frames;
    return n == 0 ? 1 : (n > static_cast<uint32_t>(kMaxListed) ? kMaxListed : n);
}

// FrameNumWrap of a short-term element, seen from the current picture.
int64_t FrameNumWrap(const RefFrame& e, const H264ParsedData* r) {
    return e.frameNum > r->frame_num ? static_cast<int64_t>(e.frameNum) - r->MaxFrameNum : e.frameNum;
}

// CurrPicNum − (difference_of_pic_nums_minus1 + 1), CurrPicNum being 2 × frame_num + 1 for a
// field and frame_num for a frame.
int64_t PicNumX(const H264ParsedData* r, int32_t differenceMinus1) {
    const int64_t current = r->field_pic_flag ? 2 * static_cast<int64_t>(r->frame_num) + 1 : r->frame_num;
    return current - (static_cast<int64_t>(differenceMinus1) + 1);
}

// Whether picture number `number` names element e, whose frame-level number is x (FrameNumWrap
// or LongTermFrameIdx): a frame picture names frames by x; a field picture names the field of
// its own parity by 2x + 1 and the other one by 2x (a frame element holds both fields).
bool Names(const RefFrame& e, int64_t number, int64_t x, const H264ParsedData* r) {
    if (!r->field_pic_flag) return number == x;
    const int32_t same = r->bottom_field_flag ? VXR_STRUCTURE_BOTTOM_FIELD : VXR_STRUCTURE_TOP_FIELD;
    const int32_t other = r->bottom_field_flag ? VXR_STRUCTURE_TOP_FIELD : VXR_STRUCTURE_BOTTOM_FIELD;
    return (e.structure != other && number == 2 * x + 1) || (e.structure != same && number == 2 * x);
}

// Whether the picture's marking holds memory_management_control_operation 5.
bool ResetsReferences(const H264ParsedData* r) {
    for (uint32_t k = 0; k < H264_MAX_MMCO && r->MMCOList[k][0] != 0; ++k) {
        if (r->MMCOList[k][0] == 5) return true;
    }
    return false;
}

// a - b on 32-bit counts, wrapping as the parser's counts do.
int32_t CountDifference(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Whether element e is the first field of the field picture r: the other parity, same frame_num.
bool IsFirstFieldOf(const RefFrame& e, const H264ParsedData* r) {
    if (!r->field_pic_flag || r->frame_num != e.frameNum) return false;
    return e.structure == (r->bottom_field_flag ? VXR_STRUCTURE_TOP_FIELD : VXR_STRUCTURE_BOTTOM_FIELD);
}

// Number of frames listed (a field pair counts once).
size_t ListedFrames(const vxr_vector<RefFrame>& list) {
    size_t frames = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!Listed(list[i])) continue;
        bool counted = false;
        for (size_t j = 0; j < i && !counted; ++j) counted = Listed(list[j]) && SameFrame(list[i], list[j]);
        if (!counted) frames++;
    }
    return frames;
}

// Marks every element of e's frame unused.
void MarkFrameUnused(vxr_vector<RefFrame>& list, const RefFrame& e) {
    const int32_t surface = e.surfaceIndex;
    for (RefFrame& other : list) {
        if (&other == &e || (surface >= 0 && other.surfaceIndex == surface)) other.nonReference = 1;
    }
}

// Marks unused every listed long-term element holding LongTermFrameIdx idx, except the fields of
// the frame in entry keep (a long-term field pair shares its index).
void FreeLongTermFrameIdx(vxr_vector<RefFrame>& list, int32_t idx, int32_t keep) {
    for (RefFrame& e : list) {
        if (Listed(e) && e.longTerm && e.longTermFrameIdx == idx && (keep < 0 || e.surfaceIndex != keep)) {
            e.nonReference = 1;
        }
    }
}

// The first short-term (or long-term) element picture number `number` names; with listedOnly
// false also among those the current picture's marking has already ended.
RefFrame* Named(vxr_vector<RefFrame>& list, int64_t number, bool longTerm, const H264ParsedData* r,
                bool listedOnly = true) {
    for (RefFrame& e : list) {
        if ((listedOnly && !Listed(e)) || (e.longTerm != 0) != longTerm) continue;
        if (Names(e, number, longTerm ? e.longTermFrameIdx : FrameNumWrap(e, r), r)) return &e;
    }
    return nullptr;
}

// An operation that names a picture the list never held: the stream started after it (a
// recording, a cut) or lost it. The marking goes on without it.
void TraceMissing(vxr_vector<RefFrame>& list, int32_t operation, int64_t number, bool longTerm,
                  const H264ParsedData* r) {
    if (Named(list, number, longTerm, r, false) != nullptr) return;  // both fields of one frame named
    VXR_TRACE(VXR_TRACE_WARNING, kScope,
              L"memory_management_control_operation %d names %hs picture %I64d, which was never decoded: the "
              L"stream may have started after it",
              operation, longTerm ? "long-term" : "short-term", static_cast<long long>(number));
}

}  // namespace

void VXRDecodeEngineImpl::FillReferenceFrames(H264ParsedData* pRecord, void* pPicParams, int32_t index) {
    DXVA_PicParams_H264* pp = static_cast<DXVA_PicParams_H264*>(pPicParams);
    int i = 0;
    if (!m_newDriver) {
        // Entries freed by the marking are handed out by another thread's release as well.
        VXRLock lock(&m_sect, VXR_INFINITE);
        // An IDR empties the list but for its own first field. An element of the current entry
        // that is not the first field of this picture is a lone field whose partner never came:
        // the current picture is decoded over it.
        for (RefFrame& e : m_refFrames) {
            const bool firstField = e.surfaceIndex == index && IsFirstFieldOf(e, pRecord);
            if ((pRecord->IdrFlag || e.surfaceIndex == index) && !firstField) e.nonReference = 1;
        }
        FillFrameNumGap(pRecord);
        if (pRecord->nal_ref_idc != 0) m_prevRefFrameNum = pRecord->frame_num;
        uint32_t used = 0;
        uint16_t nonExisting = 0;
        for (const RefFrame& e : m_refFrames) {
            if (!Listed(e)) continue;
            if (i == kMaxListed) break;  // the list has no room for more: malformed streams only
            pp->FrameNumList[i] =
                static_cast<USHORT>(e.nonExisting ? 0 : (e.longTerm ? e.longTermFrameIdx : e.frameNum));
            pp->RefFrameList[i].Index7Bits = static_cast<UCHAR>(e.surfaceIndex & 0x7F);
            pp->RefFrameList[i].AssociatedFlag = (e.longTerm || e.nonExisting) ? 1 : 0;
            if (e.structure == 1 || (e.structure >= 3 && e.structure <= 5)) used |= 1u << (2 * i);
            if (e.structure >= 2 && e.structure <= 5) used |= 1u << (2 * i + 1);
            if (e.nonExisting) {
                nonExisting = static_cast<uint16_t>(nonExisting | (1u << i));
                pp->FieldOrderCntList[i][0] = 0;
                pp->FieldOrderCntList[i][1] = 0;
            } else {
                // Frames and fields alike: the top and the bottom count.
                pp->FieldOrderCntList[i][0] = e.poc[1];
                pp->FieldOrderCntList[i][1] = e.poc[2];
            }
            i++;
        }
        pp->UsedForReferenceFlags = used;
        pp->NonExistingFrameFlags = nonExisting;
        AddCurrentPicture(pRecord, index);
        DropUnusedReferences();
    }
    for (; i < kMaxListed; ++i) {
        pp->RefFrameList[i].bPicEntry = 0xFF;
        pp->FrameNumList[i] = 0;
        pp->FieldOrderCntList[i][0] = 0;
        pp->FieldOrderCntList[i][1] = 0;
    }
}

void VXRDecodeEngineImpl::FillFrameNumGap(const H264ParsedData* r) {
    const int32_t maxFrameNum = r->MaxFrameNum;
    if (r->IdrFlag || r->PrevPicHasMMCO5 || maxFrameNum <= 0) return;
    const int32_t frameNum = r->frame_num;
    if (frameNum == m_prevRefFrameNum || frameNum == (m_prevRefFrameNum + 1) % maxFrameNum) return;
    if (!r->Sps.gaps_in_frame_num_value_allowed_flag) return;
    if (frameNum < 0 || frameNum >= maxFrameNum) return;
    int32_t n = (m_prevRefFrameNum + 1) % maxFrameNum;
    if (n < 0) return;
    uint32_t divisor = static_cast<uint32_t>(frameNum) - static_cast<uint32_t>(n);
    if (divisor == 0) divisor = 1;
    const uint32_t step = (static_cast<uint32_t>(r->TopFieldOrderCnt) - static_cast<uint32_t>(m_lastPoc[0])) / divisor;
    // Each missing frame goes through the sliding window, so of a long gap only the last frames
    // the short-term part of the list can hold stay: the earlier ones are skipped, which bounds
    // the work of one picture whatever the gap.
    const int64_t missing = (static_cast<int64_t>(frameNum) - n + maxFrameNum) % maxFrameNum;
    size_t longTerm = 0;
    for (const RefFrame& e : m_refFrames) {
        if (Listed(e) && e.longTerm) longTerm++;
    }
    const size_t capacity = FrameCapacity(r);
    const int64_t kept = capacity > longTerm ? static_cast<int64_t>(capacity - longTerm) : 0;
    const int64_t skipped = missing > kept ? missing - kept : 0;
    n = static_cast<int32_t>((n + skipped) % maxFrameNum);
    uint32_t k = 0u - static_cast<uint32_t>(skipped);  // 0, -1, -2 ... as an unsigned count
    while (n != frameNum) {
        MarkSlidingWindow(r);
        RefFrame e;
        std::memset(&e, 0, sizeof(e));
        e.surfaceIndex = -1;
        e.frameNum = n;
        e.pictureType = 2;
        e.structure = 3;
        e.nonExisting = 1;
        std::memcpy(e.poc, m_lastPoc, sizeof(e.poc));
        if (r->Sps.pic_order_cnt_type != 0) {
            e.poc[0] = e.poc[1] = static_cast<int32_t>(static_cast<uint32_t>(r->TopFieldOrderCnt) + k * step);
            e.poc[2] = static_cast<int32_t>(static_cast<uint32_t>(r->BottomFieldOrderCnt) + k * step);
        }
        m_refFrames.push_back(e);
        n = (n + 1) % maxFrameNum;
        k -= 1;
    }
}

void VXRDecodeEngineImpl::AddCurrentPicture(H264ParsedData* r, int32_t index) {
    int32_t longTermIdx = 0;
    bool reset = false;
    if (r->nal_ref_idc != 0 && !r->IdrFlag) {
        // The second field of a reference pair joins its first field's frame: it takes no room.
        bool secondField = false;
        for (const RefFrame& e : m_refFrames) secondField = secondField || (Listed(e) && e.surfaceIndex == index);
        if (r->adaptive_ref_pic_buffering_flag) {
            longTermIdx = ApplyMemoryManagement(r, index);
            reset = ResetsReferences(r);
        }
        // Without adaptive marking this is the sliding window; with it, a stream that leaves no
        // room for the current frame loses its oldest short-term frame the same way.
        if (!secondField) MarkSlidingWindow(r);
    }
    RefFrame e;
    std::memset(&e, 0, sizeof(e));
    e.surfaceIndex = index;
    e.frameNum = r->frame_num;
    e.pictureType = r->IntraPicFlag ? 1 : (r->slice_type == 1 ? 3 : 2);
    e.structure = 3;
    if (r->field_pic_flag) {
        e.structure = r->bottom_field_flag ? 2 : 1;
        if (r->pic_struct_present_flag && r->pic_struct >= 3 && r->pic_struct <= 6) e.structure = r->pic_struct + 1;
    }
    e.poc[0] = r->TopFieldOrderCnt;
    e.poc[1] = r->TopFieldOrderCnt;
    e.poc[2] = r->BottomFieldOrderCnt;
    if (reset) {
        // After operation 5 the picture is counted from 0: its counts less its own order count
        // (a frame's is the smaller of the two, a field's its parity's).
        const int32_t own = r->field_pic_flag ? (r->bottom_field_flag ? r->BottomFieldOrderCnt : r->TopFieldOrderCnt)
                                              : std::min(r->TopFieldOrderCnt, r->BottomFieldOrderCnt);
        e.poc[1] = CountDifference(r->TopFieldOrderCnt, own);
        e.poc[2] = CountDifference(r->BottomFieldOrderCnt, own);
        e.poc[0] = e.poc[1];
    }
    e.longTerm = r->long_term_reference_flag ? 1 : 0;
    e.longTermFrameIdx = e.longTerm ? longTermIdx : 0;
    e.nonReference = r->nal_ref_idc == 0 ? 1 : 0;
    m_refFrames.push_back(e);
    std::memcpy(m_lastPoc, e.poc, sizeof(m_lastPoc));
}

void VXRDecodeEngineImpl::MarkSlidingWindow(const H264ParsedData* r) {
    const size_t capacity = FrameCapacity(r);
    for (;;) {
        const size_t frames = ListedFrames(m_refFrames);
        if (frames < capacity) return;
        const RefFrame* oldest = nullptr;
        for (const RefFrame& e : m_refFrames) {
            if (Listed(e) && !e.longTerm && (oldest == nullptr || FrameNumWrap(e, r) < FrameNumWrap(*oldest, r))) {
                oldest = &e;
            }
        }
        if (oldest == nullptr) {
            // Long-term frames alone fill the list (a malformed stream): they stay, unless the
            // list would outgrow what the parameters describe; then the oldest goes.
            if (frames < static_cast<size_t>(kMaxListed)) return;
            oldest = &*std::find_if(m_refFrames.begin(), m_refFrames.end(), Listed);
        }
        MarkFrameUnused(m_refFrames, *oldest);
    }
}

int32_t VXRDecodeEngineImpl::ApplyMemoryManagement(H264ParsedData* r, int32_t index) {
    int32_t result = 0;
    for (uint32_t k = 0; k < H264_MAX_MMCO; ++k) {
        const int32_t* op = r->MMCOList[k];
        if (op[0] == 0) break;
        switch (op[0]) {
            case 1:
            case 2: {
                const bool longTerm = op[0] == 2;
                const int64_t x = longTerm ? op[2] : PicNumX(r, op[1]);
                if (RefFrame* named = Named(m_refFrames, x, longTerm, r)) {
                    named->nonReference = 1;
                } else {
                    TraceMissing(m_refFrames, op[0], x, longTerm, r);
                }
                break;
            }
            case 3: {
                const int64_t x = PicNumX(r, op[1]);
                RefFrame* named = Named(m_refFrames, x, false, r);
                if (named == nullptr) TraceMissing(m_refFrames, op[0], x, false, r);
                // The frame holding the index before is no longer used for reference, unless it
                // is the other field of the named one.
                FreeLongTermFrameIdx(m_refFrames, op[3], named != nullptr ? named->surfaceIndex : -1);
                if (named != nullptr) {
                    named->longTerm = 1;
                    named->longTermFrameIdx = op[3];
                }
                break;
            }
            case 4:
                for (RefFrame& e : m_refFrames) {
                    if (Listed(e) && e.longTerm &&
                        static_cast<int64_t>(e.longTermFrameIdx) > static_cast<int64_t>(op[4]) - 1) {
                        e.nonReference = 1;
                    }
                }
                break;
            case 5:
                for (RefFrame& e : m_refFrames) e.nonReference = 1;
                r->frame_num = 0;
                break;
            case 6:
                FreeLongTermFrameIdx(m_refFrames, op[3], index);
                r->long_term_reference_flag = 1;
                result = op[3];
                break;
            default:
                break;
        }
    }
    return result;
}

bool VXRDecodeEngineImpl::IsReference(int32_t index) const {
    return std::any_of(m_refFrames.begin(), m_refFrames.end(),
                       [index](const RefFrame& e) { return Listed(e) && e.surfaceIndex == index; });
}

void VXRDecodeEngineImpl::DropUnusedReferences() {
    VXRLock lock(&m_sect, VXR_INFINITE);
    m_refFrames.erase(
        std::remove_if(m_refFrames.begin(), m_refFrames.end(), [](const RefFrame& e) { return !Listed(e); }),
        m_refFrames.end());
    for (size_t i = 0; i < m_surfaces.size(); ++i) {
        if (m_surfaces[i].released && !IsReference(static_cast<int32_t>(i))) FreeEntry(i);
    }
}

void VXRDecodeEngineImpl::ClearReferenceFrames() {
    VXRLock lock(&m_sect, VXR_INFINITE);
    for (RefFrame& e : m_refFrames) e.nonReference = 1;
    DropUnusedReferences();
}
