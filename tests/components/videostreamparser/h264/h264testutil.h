// Shared helpers of the H.264 parser tests: stream files, NAL-unit builders on top of the bit
// writer, the trace files the test-stream script writes, and a harness that feeds bytes to the
// byte-level parser and keeps a summary of every record it fills.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/bitwriter.h"
#include "support/testfiles.h"
#include "h264/h264parsercore.h"
#include "h264/h264scaling.h"

namespace vxr::test {

typedef std::vector<uint8_t> Bytes;

inline std::string DataPath(const std::string& name) { return TestDataPath("h264/" + name); }

inline Bytes ReadFile(const std::string& name) { return ReadFileBytes(DataPath(name)); }

// Inserts emulation-prevention bytes into an RBSP (after the header byte).
inline Bytes EscapeRbsp(const Bytes& rbsp) {
    Bytes out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = (b == 0) ? zeros + 1 : 0;
    }
    return out;
}

// A NAL unit: header byte, then the escaped RBSP (the writer's bits plus the stop bit).
inline Bytes Nal(int refIdc, int type, vxr::test::BitWriter& w, bool stopBit = true) {
    if (stopBit) {
        w.Bit(1).AlignZero();
    }
    Bytes out{static_cast<uint8_t>((refIdc << 5) | type)};
    const Bytes escaped = EscapeRbsp(w.Take());
    out.insert(out.end(), escaped.begin(), escaped.end());
    return out;
}

// Annex B data: every unit behind a 4-byte start code.
inline Bytes AnnexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// The NAL units of Annex B data, as the stream holds them (trailing zero bytes removed).
inline std::vector<Bytes> SplitAnnexB(const Bytes& data) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = (k + 1 < starts.size()) ? starts[k + 1] - 3 : data.size();
        while (end > starts[k] && data[end - 1] == 0) --end;
        units.emplace_back(data.begin() + starts[k], data.begin() + end);
    }
    return units;
}

// Parameter sets the synthetic streams use. Fields not named are written as zero.
struct SpsParams {
    uint32_t profile = 77, level = 30, id = 0, chroma = 1;
    bool constraintSet3 = false;
    bool separatePlanes = false;  // 4:4:4 coded as three colour planes
    uint32_t log2MaxFrameNum = 4, pocType = 0, log2MaxPocLsb = 6;
    bool deltaAlwaysZero = false;
    int32_t offsetNonRef = 0, offsetTopBottom = 0;
    std::vector<int32_t> refFrameOffsets;
    uint32_t numRefFrames = 2, widthMbs = 4, heightMapUnits = 3;
    bool frameMbsOnly = true, mbaff = false;
    uint32_t crop[4] = {0, 0, 0, 0};  // left right top bottom
    bool vui = false, picStructPresent = false, restriction = false;
    uint32_t maxDecFrameBuffering = 0;
    // Scaling matrix: list index -> (raw deltas); only for high profiles.
    std::map<int, std::vector<int32_t>> scalingDeltas;
    bool scalingMatrix = false;
    // Subset SPS MVC extension (written for NAL type 15 with profile 118/128).
    uint32_t numViewsMinus1 = 1;
};

inline void WriteScalingLists(vxr::test::BitWriter& w, int count, const std::map<int, std::vector<int32_t>>& lists) {
    for (int i = 0; i < count; ++i) {
        auto it = lists.find(i);
        w.Flag(it != lists.end());
        if (it != lists.end()) {
            for (int32_t d : it->second) w.SE(d);
        }
    }
}

inline Bytes MakeSps(const SpsParams& p, int nalType = 7) {
    vxr::test::BitWriter w;
    w.Bits(p.profile, 8).Bits(0, 3).Flag(p.constraintSet3).Bits(0, 4).Bits(p.level, 8).UE(p.id);
    const bool high = p.profile == 100 || p.profile == 110 || p.profile == 122 || p.profile == 244 || p.profile == 44 ||
                      p.profile == 118 || p.profile == 128;
    if (high) {
        w.UE(p.chroma);
        if (p.chroma == 3) w.Flag(p.separatePlanes);
        w.UE(0).UE(0).Flag(false).Flag(p.scalingMatrix);
        if (p.scalingMatrix) WriteScalingLists(w, p.chroma == 3 ? 12 : 8, p.scalingDeltas);
    }
    w.UE(p.log2MaxFrameNum - 4).UE(p.pocType);
    if (p.pocType == 0) {
        w.UE(p.log2MaxPocLsb - 4);
    } else if (p.pocType == 1) {
        w.Flag(p.deltaAlwaysZero)
            .SE(p.offsetNonRef)
            .SE(p.offsetTopBottom)
            .UE(static_cast<uint32_t>(p.refFrameOffsets.size()));
        for (int32_t o : p.refFrameOffsets) w.SE(o);
    }
    w.UE(p.numRefFrames).Flag(false).UE(p.widthMbs - 1).UE(p.heightMapUnits - 1).Flag(p.frameMbsOnly);
    if (!p.frameMbsOnly) w.Flag(p.mbaff);
    w.Flag(true);
    const bool crop = p.crop[0] || p.crop[1] || p.crop[2] || p.crop[3];
    w.Flag(crop);
    if (crop) w.UE(p.crop[0]).UE(p.crop[1]).UE(p.crop[2]).UE(p.crop[3]);
    w.Flag(p.vui);
    if (p.vui) {
        w.Flag(false).Flag(false).Flag(false).Flag(false).Flag(false);  // aspect, overscan, signal, chroma loc, timing
        w.Flag(false).Flag(false);                                      // no HRD
        w.Flag(p.picStructPresent).Flag(p.restriction);
        if (p.restriction) w.Flag(true).UE(0).UE(0).UE(16).UE(16).UE(0).UE(p.maxDecFrameBuffering);
    }
    if (nalType == 15 && (p.profile == 118 || p.profile == 128)) {
        w.Flag(true).UE(p.numViewsMinus1);
        for (uint32_t i = 0; i <= p.numViewsMinus1; ++i) w.UE(i);
        for (uint32_t i = 1; i <= p.numViewsMinus1; ++i) w.UE(1).UE(0).UE(0);  // anchor l0 {0}, l1 {}
        for (uint32_t i = 1; i <= p.numViewsMinus1; ++i) w.UE(1).UE(0).UE(0);  // non-anchor likewise
        w.UE(0).Bits(p.level, 8).UE(0).Bits(0, 3).UE(p.numViewsMinus1);
        for (uint32_t i = 0; i <= p.numViewsMinus1; ++i) w.UE(i);
        w.UE(p.numViewsMinus1);
        w.Flag(false);  // mvc_vui_parameters_present_flag
    }
    return Nal(3, nalType, w);
}

struct PpsParams {
    uint32_t id = 0, spsId = 0;
    bool cabac = false, picOrderPresent = false;
    uint32_t refL0 = 1, refL1 = 1;
    bool weighted = false;
    uint32_t bipred = 0;
    int32_t qp = 0, chromaQpOffset = 0;
    bool deblockingControl = true, redundant = false;
    bool extended = false, transform8x8 = false, scalingMatrix = false;
    std::map<int, std::vector<int32_t>> scalingDeltas;
    int32_t secondChromaQpOffset = 0;
    uint32_t sliceGroupsMinus1 = 0;
    uint32_t sliceGroupMapType = 0;
};

inline Bytes MakePps(const PpsParams& p) {
    vxr::test::BitWriter w;
    w.UE(p.id).UE(p.spsId).Flag(p.cabac).Flag(p.picOrderPresent).UE(p.sliceGroupsMinus1);
    if (p.sliceGroupsMinus1 > 0) {
        w.UE(p.sliceGroupMapType);
        if (p.sliceGroupMapType == 6) {
            w.UE(3);  // four map units
            for (int i = 0; i < 4; ++i)
                w.Bits(static_cast<uint32_t>(i) % (p.sliceGroupsMinus1 + 1), p.sliceGroupsMinus1 + 1 > 2 ? 2 : 1);
        } else if (p.sliceGroupMapType >= 3 && p.sliceGroupMapType <= 5) {
            w.Flag(false).UE(1);
        }
    }
    w.UE(p.refL0 - 1).UE(p.refL1 - 1).Flag(p.weighted).Bits(p.bipred, 2).SE(p.qp).SE(0).SE(p.chromaQpOffset);
    w.Flag(p.deblockingControl).Flag(false).Flag(p.redundant);
    if (p.extended) {
        w.Flag(p.transform8x8).Flag(p.scalingMatrix);
        if (p.scalingMatrix) WriteScalingLists(w, 6 + (p.transform8x8 ? 2 : 0), p.scalingDeltas);
        w.SE(p.secondChromaQpOffset);
    }
    return Nal(3, 8, w);
}

// A slice header for the synthetic streams (frame_mbs_only SPS unless fields are given).
struct SliceParams {
    int nalType = 5, refIdc = 3;
    uint32_t firstMb = 0, sliceType = 7, ppsId = 0, frameNum = 0, idrPicId = 0, pocLsb = 0;
    int32_t deltaPocBottom = 0;
    int32_t deltaPoc[2] = {0, 0};
    bool field = false, bottom = false;
    const SpsParams* sps = nullptr;
    const PpsParams* pps = nullptr;
    std::vector<std::vector<uint32_t>> mmco;  // each {op, args...}
    bool longTerm = false;
    int32_t qpDelta = 0;
    uint32_t deblockIdc = 0;
    int32_t alpha = 0, beta = 0;
    // Weight table: per reference index {flag, weight, offset}; chroma written unweighted.
    uint32_t lumaDenom = 0;
    std::vector<std::vector<int32_t>> lumaWeights;
    bool overrideRefs = false;
    uint32_t refsL0 = 1;
    // MVC extension header for NAL type 20.
    uint32_t viewId = 1;
    bool nonIdr = true, anchor = false;
    size_t padBytes = 0;  // extra slice-data bytes (0x55) after the header
};

inline Bytes MakeSlice(const SliceParams& s) {
    const SpsParams& sps = *s.sps;
    const PpsParams& pps = *s.pps;
    vxr::test::BitWriter w;
    bool idr = s.nalType == 5;
    if (s.nalType == 20) {
        w.Flag(false).Flag(s.nonIdr).Bits(0, 6).Bits(s.viewId, 10).Bits(0, 3).Flag(s.anchor).Flag(true).Flag(true);
        idr = !s.nonIdr;
    }
    w.UE(s.firstMb).UE(s.sliceType).UE(s.ppsId);
    if (sps.separatePlanes) w.Bits(0, 2);  // colour_plane_id
    w.Bits(s.frameNum, sps.log2MaxFrameNum);
    if (!sps.frameMbsOnly) {
        w.Flag(s.field);
        if (s.field) w.Flag(s.bottom);
    }
    if (idr) w.UE(s.idrPicId);
    if (sps.pocType == 0) {
        w.Bits(s.pocLsb, sps.log2MaxPocLsb);
        if (pps.picOrderPresent && !s.field) w.SE(s.deltaPocBottom);
    } else if (sps.pocType == 1 && !sps.deltaAlwaysZero) {
        w.SE(s.deltaPoc[0]);
        if (pps.picOrderPresent && !s.field) w.SE(s.deltaPoc[1]);
    }
    const uint32_t type = s.sliceType % 5;
    if (type == 1) w.Flag(true);  // direct_spatial_mv_pred_flag
    if (type == 0 || type == 1 || type == 3) {
        w.Flag(s.overrideRefs);
        if (s.overrideRefs) {
            w.UE(s.refsL0 - 1);
            if (type == 1) w.UE(0);
        }
    }
    if (type != 2 && type != 4) {
        w.Flag(false);
        if (type == 1) w.Flag(false);
    }
    if ((pps.weighted && (type == 0 || type == 3)) || (pps.bipred == 1 && type == 1)) {
        // Separate colour planes carry no chroma weights.
        const bool chromaWeights = sps.chroma != 0 && !sps.separatePlanes;
        w.UE(s.lumaDenom);
        if (chromaWeights) w.UE(0);
        for (const std::vector<int32_t>& lw : s.lumaWeights) {
            w.Flag(lw[0] != 0);
            if (lw[0]) w.SE(lw[1]).SE(lw[2]);
            if (chromaWeights) w.Flag(false);
        }
    }
    if (s.refIdc != 0) {
        if (idr) {
            w.Flag(false).Flag(s.longTerm);
        } else {
            w.Flag(!s.mmco.empty());
            for (const std::vector<uint32_t>& op : s.mmco) {
                for (uint32_t v : op) w.UE(v);
            }
        }
    }
    if (pps.cabac && type != 2 && type != 4) w.UE(0);
    w.SE(s.qpDelta);
    if (pps.deblockingControl) {
        w.UE(s.deblockIdc);
        if (s.deblockIdc != 1) w.SE(s.alpha).SE(s.beta);
    }
    for (size_t i = 0; i < s.padBytes; ++i) w.Bits(0x55, 8);
    return Nal(s.refIdc, s.nalType, w);
}

inline Bytes Aud() {
    vxr::test::BitWriter w;
    w.Bits(7, 3);
    return Nal(0, 9, w);
}

// Exposes the parser's protected parts to the tests.
class TestCore : public H264ParserCore {
public:
    explicit TestCore(bool mvc = false) : H264ParserCore(mvc) {}
    using H264ParserCore::FindAnnexBNalUnit;
    using H264ParserCore::GetNextNalUnit;
    using H264ParserCore::m_nDataSize;
    using H264ParserCore::m_nPosition;
    using H264ParserCore::m_pData;
    using H264ParserCore::m_pNalu;
    using H264ParserCore::m_pNaluCopy;
    using H264ParserCore::m_pScalingLists;
    using H264ParserCore::SelectScalingLists;
    void SetData(const Bytes& data) {
        m_pData = data.data();
        m_nDataSize = static_cast<uint32_t>(data.size());
        m_nPosition = 0;
    }
};

// What a test keeps of one record (the record itself is 10.9 MB).
struct Picture {
    VXR_RESULT result;
    H264ParsedData head;  // only the fields before Bitstream and the scalar fields after it
    Bytes bitstream;      // BitstreamSize bytes
    std::vector<H264ParsedSlice> slices;
    int32_t mmco[H264_MAX_MMCO][5];
    H264MVCViewData views;
};

class Harness {
public:
    // refill: every call after the first tells the parser its record is the one it filled last.
    explicit Harness(bool mvc = false, bool refill = false)
        : core(mvc), m_record(new uint8_t[core.RecordSize()]), m_refill(refill) {
        std::memset(m_record.get(), 0xCD, core.RecordSize());  // unused bytes are not zero
    }

    // One call: with data (a new input) or without (null: continue after VXR_REPEAT).
    VXR_RESULT Call(const Bytes* data) {
        const VXR_RESULT r =
            core.ParseInto(data != nullptr, data ? data->data() : nullptr,
                           data ? static_cast<uint32_t>(data->size()) : 0, m_record.get(), m_refill && m_called);
        m_called = true;
        if (r == VXR_OK || r == VXR_REPEAT) Keep(r);
        return r;
    }
    // Feeds one input and repeats until the parser has handed out everything.
    void Feed(const Bytes& data) {
        VXR_RESULT r = Call(&data);
        while (r == VXR_REPEAT) r = Call(nullptr);
    }
    const H264ParsedData& Record() const { return *reinterpret_cast<const H264ParsedData*>(m_record.get()); }

    TestCore core;
    std::vector<std::unique_ptr<Picture>> pictures;

private:
    void Keep(VXR_RESULT r) {
        const H264ParsedData& rec = Record();
        std::unique_ptr<Picture> p(new Picture);
        p->result = r;
        std::memcpy(&p->head, &rec, offsetof(H264ParsedData, Bitstream));
        std::memcpy(&p->head.BitstreamSize, &rec.BitstreamSize,
                    offsetof(H264ParsedData, Slices) - offsetof(H264ParsedData, BitstreamSize));
        p->head.adaptive_ref_pic_buffering_flag = rec.adaptive_ref_pic_buffering_flag;
        p->head.MaxFrameNum = rec.MaxFrameNum;
        p->head.slice_type = rec.slice_type;
        std::memcpy(p->mmco, rec.MMCOList, sizeof(p->mmco));
        if (rec.BitstreamSize > 0 && static_cast<uint32_t>(rec.BitstreamSize) <= H264_BITSTREAM_BYTES) {
            p->bitstream.assign(rec.Bitstream, rec.Bitstream + rec.BitstreamSize);
        }
        for (int32_t i = 0; i < rec.SliceCount && i < static_cast<int32_t>(H264_MAX_SLICES); ++i) {
            p->slices.push_back(rec.Slices[i]);
        }
        if (core.IsMVC()) {
            std::memcpy(&p->views, m_record.get() + sizeof(H264ParsedData), sizeof(p->views));
        }
        pictures.push_back(std::move(p));
    }
    std::unique_ptr<uint8_t[]> m_record;
    bool m_refill;
    bool m_called = false;
};

// The trace file of a stream: units in stream order, each with its elements in order.
struct TraceUnit {
    std::string kind;
    std::vector<std::pair<std::string, int64_t>> elements;
    int64_t Get(const std::string& name, int64_t fallback = 0) const {
        for (const auto& e : elements) {
            if (e.first == name) return e.second;
        }
        return fallback;
    }
    bool Has(const std::string& name) const {
        for (const auto& e : elements) {
            if (e.first == name) return true;
        }
        return false;
    }
};
struct TracePacket {
    std::vector<TraceUnit> units;
};

inline std::vector<TracePacket> ReadTrace(const std::string& name) {
    std::ifstream in(DataPath(name));
    std::vector<TracePacket> packets;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Packet") {
            packets.emplace_back();
            continue;
        }
        if (packets.empty()) continue;
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos) {
            packets.back().units.push_back(TraceUnit{line, {}});
        } else if (!packets.back().units.empty()) {
            packets.back().units.back().elements.emplace_back(line.substr(0, eq), std::stoll(line.substr(eq + 3)));
        }
    }
    return packets;
}

// Rebuilds the scaling lists a trace unit signals: list index -> {values in raster order, use-default}.
struct TraceList {
    std::vector<int32_t> raster;
    bool useDefault = false;
};
inline std::map<int, TraceList> TraceScalingLists(const TraceUnit& unit, const std::string& flagName) {
    std::map<int, TraceList> lists;
    int current = -1;
    int j = 0;
    int32_t last = 8, next = 8;
    for (const auto& e : unit.elements) {
        if (e.first.compare(0, flagName.size() + 1, flagName + "[") == 0) {
            current = -1;
            if (e.second) {
                current = std::stoi(e.first.substr(flagName.size() + 1));
                const int size = current < 6 ? 16 : 64;
                lists[current].raster.assign(size, 0);
                j = 0;
                last = next = 8;
            }
        } else if (e.first.compare(0, 12, "delta_scale[") == 0 && current >= 0) {
            TraceList& l = lists[current];
            const int size = static_cast<int>(l.raster.size());
            const uint8_t* scan = size == 16 ? kZigzag4x4 : kZigzag8x8;
            next = (last + static_cast<int32_t>(e.second) + 256) % 256;
            if (j == 0 && next == 0) l.useDefault = true;
            // Fill from the current position up to (and including) this coefficient.
            l.raster[scan[j]] = next == 0 ? last : next;
            last = l.raster[scan[j]];
            ++j;
            if (next == 0) {
                for (; j < size; ++j) l.raster[scan[j]] = last;
            }
        }
    }
    return lists;
}

}  // namespace vxr::test
