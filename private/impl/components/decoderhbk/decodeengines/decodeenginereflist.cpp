// The H.264 reference-frame list of the engine base: a simplified decoded-picture buffer kept
// in insertion order, from which the reference fields of each picture's parameters are written
// when the display driver leaves reference management to the application.
#include <dxva.h>

#include <cstring>

#include "decodeengine.h"
#include "h264/h264records.h"

namespace {

constexpr int kMaxListed = 16;

bool Listed(const VXRDecodeEngineImpl::RefFrame& e) { return e.nonReference == 0; }

// CurrPicNum − (difference_of_pic_nums_minus1 + 1).
int64_t PicNumX(const H264ParsedData* r, int32_t differenceMinus1) {
    const int64_t current = r->field_pic_flag ? 2 * static_cast<int64_t>(r->frame_num) + 1 : r->frame_num;
    return current - (static_cast<int64_t>(differenceMinus1) + 1);
}

// The count an element is ordered by when the list is full: frame, top or bottom by structure;
// the structures of field pictures carrying pic_struct 3 to 6 use the bottom count.
uint32_t EvictionKey(const VXRDecodeEngineImpl::RefFrame& e) {
    const int position = (e.structure >= 1 && e.structure <= 3) ? e.structure - 1 : 2;
    return static_cast<uint32_t>(e.poc[position]);
}

}  // namespace

void VXRDecodeEngineImpl::FillReferenceFrames(H264ParsedData* pRecord, void* pPicParams, int32_t index) {
    DXVA_PicParams_H264* pp = static_cast<DXVA_PicParams_H264*>(pPicParams);
    int i = 0;
    if (!m_newDriver) {
        if (pRecord->IdrFlag) m_refFrames.clear();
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
    int32_t n = (m_prevRefFrameNum + 1) % maxFrameNum;
    uint32_t divisor = static_cast<uint32_t>(frameNum) - static_cast<uint32_t>(n);
    if (divisor == 0) divisor = 1;
    const uint32_t step = (static_cast<uint32_t>(r->TopFieldOrderCnt) - static_cast<uint32_t>(m_lastPoc[0])) / divisor;
    uint32_t k = 0;  // 0, -1, -2 ... as an unsigned count
    while (n != frameNum) {
        EvictIfFull(static_cast<int32_t>(r->Sps.num_ref_frames));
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
    if (r->adaptive_ref_pic_buffering_flag) {
        longTermIdx = ApplyMemoryManagement(r);
    } else {
        MarkSlidingWindow(r);
    }
    EvictIfFull(static_cast<int32_t>(r->Sps.num_ref_frames));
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
    e.longTerm = r->long_term_reference_flag ? 1 : 0;
    e.longTermFrameIdx = e.longTerm ? longTermIdx : 0;
    e.nonReference = r->nal_ref_idc == 0 ? 1 : 0;
    m_refFrames.push_back(e);
    std::memcpy(m_lastPoc, e.poc, sizeof(m_lastPoc));
}

void VXRDecodeEngineImpl::MarkSlidingWindow(const H264ParsedData* r) {
    if (r->IntraPicFlag || r->nal_ref_idc == 0) return;
    int64_t shortTerm = 0;
    int64_t longTerm = 0;
    for (const RefFrame& e : m_refFrames) {
        if (!Listed(e)) continue;
        if (e.longTerm) {
            longTerm++;
        } else {
            shortTerm++;
        }
    }
    const int64_t numRefFrames = r->Sps.num_ref_frames > 0 ? r->Sps.num_ref_frames : 1;
    if (shortTerm != numRefFrames - longTerm) return;
    for (RefFrame& e : m_refFrames) {
        if (Listed(e) && !e.longTerm) {
            e.nonReference = 1;
            return;
        }
    }
}

int32_t VXRDecodeEngineImpl::ApplyMemoryManagement(H264ParsedData* r) {
    int32_t result = 0;
    for (uint32_t k = 0; k < H264_MAX_MMCO; ++k) {
        const int32_t* op = r->MMCOList[k];
        if (op[0] == 0) break;
        switch (op[0]) {
            case 1: {
                const int64_t x = PicNumX(r, op[1]);
                for (RefFrame& e : m_refFrames) {
                    if (Listed(e) && e.frameNum == x) {
                        if (!e.longTerm) e.nonReference = 1;
                        break;
                    }
                }
                break;
            }
            case 2:
                for (RefFrame& e : m_refFrames) {
                    if (Listed(e) && e.longTerm && e.longTermFrameIdx == op[2]) {
                        e.nonReference = 1;
                        break;
                    }
                }
                break;
            case 3: {
                for (RefFrame& e : m_refFrames) {
                    if (Listed(e) && e.longTerm && e.longTermFrameIdx == op[3]) {
                        e.longTerm = 0;
                        break;
                    }
                }
                const int64_t x = PicNumX(r, op[1]);
                for (RefFrame& e : m_refFrames) {
                    if (Listed(e) && e.frameNum == x) {
                        e.longTerm = 1;
                        e.longTermFrameIdx = op[3];
                        break;
                    }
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
                r->long_term_reference_flag = 1;
                result = op[3];
                break;
            default:
                break;
        }
    }
    return result;
}

void VXRDecodeEngineImpl::EvictIfFull(int32_t numRefFrames) {
    const size_t limit = numRefFrames > 0 ? static_cast<size_t>(numRefFrames) : 0;
    while (m_refFrames.size() > limit) {
        size_t victim = m_refFrames.size();
        for (size_t i = 0; i < m_refFrames.size(); ++i) {
            if (m_refFrames[i].nonReference) {
                victim = i;
                break;
            }
        }
        if (victim == m_refFrames.size()) {
            // The smallest count; when no element has a usable one, the oldest element.
            victim = 0;
            uint32_t best = 0xFFFFFFFFu;
            for (size_t i = 0; i < m_refFrames.size(); ++i) {
                const uint32_t key = EvictionKey(m_refFrames[i]);
                if (key < best) {
                    best = key;
                    victim = i;
                }
            }
        }
        m_refFrames.erase(m_refFrames.begin() + static_cast<ptrdiff_t>(victim));
    }
}
