#include "accessunits.h"

#include <algorithm>
#include <cstring>

namespace {

// NAL unit types.
enum : int {
    kSliceNonIdr = 1,
    kSlicePartitionA = 2,
    kSliceIdr = 5,
    kSei = 6,
    kSps = 7,
    kPps = 8,
    kDelimiter = 9,
};

// Bytes of a NAL unit read for its header values: enough for any slice header's first part.
const size_t kHeaderBytes = 256;

// Reads Exp-Golomb and fixed-length values, most significant bit first; past the end every read
// gives 0 and the reader is marked failed (tested once per structure).
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool Failed() const { return m_failed; }
    uint32_t Bits(int n) {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) value = (value << 1) | Bit();
        return value;
    }
    bool Flag() { return Bit() != 0; }
    // ue(v) with its largest legal value; a larger one fails the reader.
    uint32_t Ue(uint32_t maximum) {
        int zeros = 0;
        while (Bit() == 0 && !m_failed) {
            if (++zeros > 31) m_failed = true;
        }
        if (m_failed) return 0;
        const uint64_t value = (uint64_t{1} << zeros) - 1 + Bits(zeros);
        if (value > maximum) {
            m_failed = true;
            return 0;
        }
        return static_cast<uint32_t>(value);
    }
    int32_t Se() {
        const uint32_t code = Ue(UINT32_MAX - 1);
        return (code & 1) ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
    }

private:
    uint32_t Bit() {
        if (m_position >= m_bytes.size() * 8) {
            m_failed = true;
            return 0;
        }
        const uint32_t bit = (m_bytes[m_position / 8] >> (7 - m_position % 8)) & 1u;
        ++m_position;
        return bit;
    }

    const std::vector<uint8_t>& m_bytes;
    size_t m_position = 0;
    bool m_failed = false;
};

// The payload of a NAL unit after its header byte, emulation-prevention bytes removed, at most
// kHeaderBytes long.
std::vector<uint8_t> Payload(const uint8_t* p, size_t size) {
    std::vector<uint8_t> rbsp;
    int zeros = 0;
    for (size_t i = 1; i < size && rbsp.size() < kHeaderBytes; ++i) {
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = p[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(p[i]);
    }
    return rbsp;
}

// Skips one scaling list of the sequence parameter set.
void SkipScalingList(BitReader& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && next != 0; ++j) {
        next = (last + r.Se() + 256) % 256;
        if (next != 0) last = next;
        if (r.Failed()) return;
    }
}

bool IsHighProfile(uint32_t profile) {
    static const uint32_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(std::begin(kHigh), std::end(kHigh), profile) != std::end(kHigh);
}

}  // namespace

AccessUnitReader::AccessUnitReader(std::FILE* pFile, size_t pieceBytes) : m_pFile(pFile), m_pieceBytes(pieceBytes) {}

bool AccessUnitReader::Fill() {
    if (m_eof) return false;
    // The bytes handed out go before more are read: each byte is moved at most once per piece.
    m_data.erase(m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(m_base));
    m_scan -= m_base;
    if (m_nalBegin != SIZE_MAX) m_nalBegin -= m_base;
    m_base = 0;
    const size_t old = m_data.size();
    m_data.resize(old + m_pieceBytes);
    const size_t got = std::fread(m_data.data() + old, 1, m_pieceBytes, m_pFile);
    m_data.resize(old + got);
    if (got < m_pieceBytes) {
        m_eof = true;
        m_readFailed = std::ferror(m_pFile) != 0;
    }
    return got > 0;
}

void AccessUnitReader::Take(size_t end, std::vector<uint8_t>* pUnit) {
    pUnit->assign(m_data.begin() + static_cast<std::ptrdiff_t>(m_base),
                  m_data.begin() + static_cast<std::ptrdiff_t>(end));
    m_base = end;
}

bool AccessUnitReader::Next(std::vector<uint8_t>* pUnit) {
    pUnit->clear();
    for (;;) {
        // The next start code (00 00 01) from m_scan.
        size_t found = SIZE_MAX;
        for (size_t i = m_scan; i + 3 <= m_data.size(); ++i) {
            if (m_data[i] == 0 && m_data[i + 1] == 0 && m_data[i + 2] == 1) {
                found = i;
                break;
            }
        }
        if (found == SIZE_MAX) {
            m_scan = std::max(m_scan, m_data.size() >= 2 ? m_data.size() - 2 : size_t{0});
            if (Fill()) continue;
            if (m_readFailed || m_nalBegin == SIZE_MAX) return false;
            // The end of the file ends the last NAL unit, which may begin an access unit of its own.
            if (!m_tailSeen) {
                m_tailSeen = true;
                if (StartsAccessUnit(m_nalBegin, m_data.size()) && m_nalBegin > m_base) {
                    Take(m_nalBegin, pUnit);
                    return true;
                }
            }
            Take(m_data.size(), pUnit);
            return !pUnit->empty();
        }
        // A four-byte start code gives its zero byte to the NAL unit it begins.
        const size_t begin = found > m_scan && m_data[found - 1] == 0 ? found - 1 : found;
        m_scan = found + 3;
        if (m_nalBegin == SIZE_MAX) {
            // Bytes before the first start code belong to no NAL unit and are dropped.
            m_base = begin;
            m_nalBegin = begin;
            continue;
        }
        // The NAL unit before this start code is complete: when it begins an access unit, the
        // bytes before it are the previous one.
        const size_t nal = m_nalBegin;
        m_nalBegin = begin;
        if (StartsAccessUnit(nal, begin) && nal > m_base) {
            Take(nal, pUnit);
            return true;
        }
    }
}

bool AccessUnitReader::StartsAccessUnit(size_t begin, size_t end) {
    size_t header = begin;
    while (header < end && m_data[header] == 0) ++header;
    ++header;  // the start code's 1
    if (header >= end) return false;
    const uint8_t* p = m_data.data() + header;
    const size_t size = end - header;
    const int type = p[0] & 0x1F;
    const int refIdc = (p[0] >> 5) & 3;
    bool starts = false;
    bool slice = false;
    switch (type) {
        case kSliceNonIdr:
        case kSlicePartitionA:
        case kSliceIdr: {
            const SliceKey key = ReadSliceKey(Payload(p, size), type, refIdc);
            starts = m_unitHasSlice && IsNewPicture(m_lastSlice, key);
            m_lastSlice = key;
            slice = true;
            ++m_sliceCount;
            break;
        }
        case kSps:
            ReadSps(Payload(p, size));
            starts = m_unitHasSlice;
            break;
        case kPps:
            ReadPps(Payload(p, size));
            starts = m_unitHasSlice;
            break;
        case kSei:
        case kDelimiter:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
            starts = m_unitHasSlice;
            break;
        default:
            break;
    }
    if (starts) m_unitHasSlice = false;
    if (slice) m_unitHasSlice = true;
    return starts;
}

void AccessUnitReader::ReadSps(const std::vector<uint8_t>& rbsp) {
    BitReader r(rbsp);
    const uint32_t profile = r.Bits(8);
    r.Bits(16);  // constraint flags, reserved bits, level_idc
    const uint32_t id = r.Ue(31);
    Sps sps;
    uint32_t chromaFormat = 1;
    if (IsHighProfile(profile)) {
        chromaFormat = r.Ue(3);
        if (chromaFormat == 3) sps.separateColourPlanes = r.Flag();
        r.Ue(14);        // bit_depth_luma_minus8
        r.Ue(14);        // bit_depth_chroma_minus8
        r.Flag();        // qpprime_y_zero_transform_bypass_flag
        if (r.Flag()) {  // seq_scaling_matrix_present_flag
            for (int i = 0; i < (chromaFormat != 3 ? 8 : 12); ++i) {
                if (r.Flag()) SkipScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    sps.log2MaxFrameNum = r.Ue(12) + 4;
    sps.pocType = r.Ue(2);
    if (sps.pocType == 0) {
        sps.log2MaxPocLsb = r.Ue(12) + 4;
    } else if (sps.pocType == 1) {
        sps.deltaPocAlwaysZero = r.Flag();
        r.Se();  // offset_for_non_ref_pic
        r.Se();  // offset_for_top_to_bottom_field
        const uint32_t cycle = r.Ue(255);
        for (uint32_t i = 0; i < cycle && !r.Failed(); ++i) r.Se();
    }
    r.Ue(32);              // max_num_ref_frames
    r.Flag();              // gaps_in_frame_num_value_allowed_flag
    r.Ue(UINT32_MAX - 1);  // pic_width_in_mbs_minus1
    r.Ue(UINT32_MAX - 1);  // pic_height_in_map_units_minus1
    sps.frameMbsOnly = r.Flag();
    sps.known = !r.Failed();
    if (sps.known) m_sps[id] = sps;
}

void AccessUnitReader::ReadPps(const std::vector<uint8_t>& rbsp) {
    BitReader r(rbsp);
    Pps pps;
    const uint32_t id = r.Ue(255);
    pps.spsId = r.Ue(31);
    r.Flag();  // entropy_coding_mode_flag
    pps.bottomFieldPicOrderPresent = r.Flag();
    pps.known = !r.Failed();
    if (pps.known) m_pps[id] = pps;
}

AccessUnitReader::SliceKey AccessUnitReader::ReadSliceKey(const std::vector<uint8_t>& rbsp, int nalType,
                                                          int nalRefIdc) const {
    BitReader r(rbsp);
    SliceKey key;
    key.firstMb = r.Ue(UINT32_MAX - 1);
    r.Ue(9);  // slice_type
    key.ppsId = r.Ue(255);
    key.reference = nalRefIdc != 0;
    key.idr = nalType == kSliceIdr;
    if (r.Failed() || !m_pps[key.ppsId].known || !m_sps[m_pps[key.ppsId].spsId].known) return key;
    const Pps& pps = m_pps[key.ppsId];
    const Sps& sps = m_sps[pps.spsId];
    if (sps.separateColourPlanes) r.Bits(2);  // colour_plane_id
    key.frameNum = r.Bits(static_cast<int>(sps.log2MaxFrameNum));
    if (!sps.frameMbsOnly) {
        key.fieldPic = r.Flag();
        if (key.fieldPic) key.bottomField = r.Flag();
    }
    if (key.idr) key.idrPicId = r.Ue(65535);
    key.pocType = sps.pocType;
    if (sps.pocType == 0) {
        key.pocLsb = r.Bits(static_cast<int>(sps.log2MaxPocLsb));
        if (pps.bottomFieldPicOrderPresent && !key.fieldPic) key.deltaPocBottom = r.Se();
    } else if (sps.pocType == 1 && !sps.deltaPocAlwaysZero) {
        key.deltaPoc[0] = r.Se();
        if (pps.bottomFieldPicOrderPresent && !key.fieldPic) key.deltaPoc[1] = r.Se();
    }
    key.complete = !r.Failed();
    return key;
}

bool AccessUnitReader::IsNewPicture(const SliceKey& previous, const SliceKey& slice) {
    // Without the parameter sets only the first macroblock can tell.
    if (!previous.complete || !slice.complete) return slice.firstMb == 0;
    return slice.ppsId != previous.ppsId || slice.frameNum != previous.frameNum ||
           slice.fieldPic != previous.fieldPic || (slice.fieldPic && slice.bottomField != previous.bottomField) ||
           slice.reference != previous.reference || slice.idr != previous.idr ||
           (slice.idr && slice.idrPicId != previous.idrPicId) ||
           (slice.pocType == 0 &&
            (slice.pocLsb != previous.pocLsb || slice.deltaPocBottom != previous.deltaPocBottom)) ||
           (slice.pocType == 1 &&
            (slice.deltaPoc[0] != previous.deltaPoc[0] || slice.deltaPoc[1] != previous.deltaPoc[1]));
}
