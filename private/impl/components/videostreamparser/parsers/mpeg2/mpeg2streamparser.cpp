#include "mpeg2/mpeg2streamparser.h"

#include <cstdio>
#include <cstring>

#include "vxr/check.h"

#define MPEG2_SCOPE L"MPEG2Parser"

namespace {

const uint32_t kPictureStartCode = 0x00000100;
const uint32_t kUserDataStartCode = 0x000001B2;
const uint32_t kSequenceHeaderCode = 0x000001B3;
const uint32_t kExtensionStartCode = 0x000001B5;
const uint32_t kSequenceEndCode = 0x000001B7;
const uint32_t kGroupStartCode = 0x000001B8;

bool IsSliceStartCode(uint32_t code) { return code >= 0x00000101 && code <= 0x000001AF; }

// Raster position of each coefficient in zigzag scan order.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The default intra quantiser matrix, row by row.
const uint8_t kDefaultIntraRaster[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                         19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                         22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                         26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Loaded matrices arrive in zigzag scan order and reach the record as read; the default one
// is put in the same order, which is the order the decoder's DXVA layer passes on.
void SetDefaultIntraMatrix(uint8_t* pMatrix) {
    for (int i = 0; i < 64; i++) {
        pMatrix[i] = kDefaultIntraRaster[kZigzag[i]];
    }
}

}  // namespace

MPEG2StreamParser::MPEG2StreamParser() : m_bPicturePending(false), m_pictureCount(0) {
    std::memset(&m_state, 0, sizeof(m_state));
}

MPEG2StreamParser::~MPEG2StreamParser() {}

VXR_RESULT MPEG2StreamParser::ParseInput(const uint8_t* pData, size_t size) {
    m_queue.Clear();
    VXR_CHECK_RETURN_MSG(pData != nullptr || size == 0, MPEG2_SCOPE, VXR_INVALID_ARG,
                         L"ParseInput() - null data with %I64d bytes", static_cast<long long>(size));
    if (size > 0xFFFFFFFFu) {
        // The reader counts in 32 bits; no picture of that size fits a record anyway.
        VXR_TRACE(VXR_TRACE_ERROR, MPEG2_SCOPE, L"ParseInput() - input of %I64d bytes refused",
                  static_cast<long long>(size));
        m_bPicturePending = false;
        return VXR_OUT_OF_RANGE;
    }
    const uint32_t size32 = static_cast<uint32_t>(size);
    m_reader.Init(pData, size32);
    if (m_reader.IsEOF()) {
        return VXR_FAIL;  // empty input
    }

    // The reader stands on the first slice start code of a picture whose headers were read.
    bool slices = false;
    if (m_bPicturePending) {
        // The previous input ended with a picture's headers: its slices should come first here.
        m_bPicturePending = false;
        if (ReadExtensionsAndUserData() && IsSliceStartCode(m_reader.FindStartCode(true))) {
            slices = true;
        } else {
            VXR_TRACE(VXR_TRACE_ERROR, MPEG2_SCOPE, L"ParseInput() - picture header without slice data dropped");
            m_reader.Init(pData, size32);
        }
    }
    // A picture goes into the queue once it is known whether another picture follows it in
    // this input: its bitstream then ends with its slice data, else with the input.
    State held;
    uint32_t heldFrom = 0;
    uint32_t heldEnd = 0;
    bool holding = false;
    VXR_RESULT dropped = VXR_FAIL;  // the answer when no picture is queued
    auto queue = [&](uint32_t to) {
        const VXR_RESULT queued = QueuePicture(held, heldFrom, to);
        if (queued != VXR_OK) {
            dropped = queued;
        }
        holding = false;
    };
    for (;;) {
        if (!slices) {
            if (!FindPictureStart()) {
                break;
            }
            if (holding) {
                queue(heldEnd);
            }
            // The reader stands on the first start code after the picture's headers, if any.
            const uint32_t code = m_reader.FindStartCode(true);
            if (code == 0) {
                m_bPicturePending = true;  // the slices may follow in the next input
                break;
            }
            if (!IsSliceStartCode(code)) {
                VXR_TRACE(VXR_TRACE_ERROR, MPEG2_SCOPE,
                          L"ParseInput() - picture without slice data dropped (start code 0x%08X follows)", code);
                continue;  // the search goes on from that start code
            }
        }
        slices = false;
        ApplyMpeg1Values();
        held = m_state;
        heldFrom = m_reader.GetPosition(false);
        heldEnd = SkipSliceData();
        holding = true;
    }
    if (holding) {
        queue(size32);
    }
    return m_queue.Count() > 0 ? VXR_OK : dropped;
}

bool MPEG2StreamParser::FindPictureStart() {
    while (!m_reader.IsEOF()) {
        const uint32_t code = m_reader.FindStartCode(false);
        switch (code) {
            case kSequenceHeaderCode:
                if (!ReadSequenceHeader() || !ReadExtensionsAndUserData()) {
                    return false;
                }
                break;
            case kGroupStartCode:
                // Nothing of the group_of_pictures_header reaches the record.
                if (!ReadExtensionsAndUserData()) {
                    return false;
                }
                break;
            case kPictureStartCode:
                return ReadPictureHeader() && ReadExtensionsAndUserData();
            case kSequenceEndCode:
                // A new sequence may follow in the same input; it is searched like the rest.
            default:
                break;
        }
    }
    return false;
}

bool MPEG2StreamParser::ReadExtensionsAndUserData() {
    for (;;) {
        const uint32_t code = m_reader.FindStartCode(false);
        if (code == kExtensionStartCode) {
            if (!ReadExtension()) {
                return false;
            }
        } else if (code == kUserDataStartCode) {
            // User data holds no start code prefix: the next search passes over it.
        } else {
            if (code != 0) {
                m_reader.Seek(-4, true);  // stand on the start code that ends the headers
            }
            return true;
        }
    }
}

bool MPEG2StreamParser::Truncated(const wchar_t* what) {
    if (!m_reader.ReadPastEnd()) {
        return false;
    }
    VXR_TRACE(VXR_TRACE_ERROR, MPEG2_SCOPE, L"%s ends with the input and is ignored", what);
    return true;
}

bool MPEG2StreamParser::ReadSequenceHeader() {
    BitParser& r = m_reader;
    State next = m_state;
    std::memset(next.quant, 0, sizeof(next.quant));
    std::memset(next.load, 0, sizeof(next.load));
    next.q_scale_type = 0;
    next.alternate_scan = 0;

    next.width = static_cast<int32_t>(r.GetBits(12));   // horizontal_size_value
    next.height = static_cast<int32_t>(r.GetBits(12));  // vertical_size_value
    r.GetBits(4);                                       // aspect_ratio_information
    r.GetBits(4);                                       // frame_rate_code
    r.GetBits(18);                                      // bit_rate_value
    r.GetBits(1);                                       // marker_bit
    r.GetBits(10);                                      // vbv_buffer_size_value
    r.GetBits(1);                                       // constrained_parameters_flag
    if (r.GetBits(1)) {                                 // load_intra_quantiser_matrix
        next.load[0] = 1;
        for (int i = 0; i < 64; i++) {
            next.quant[0][i] = static_cast<uint8_t>(r.GetBits(8));
        }
    } else {
        SetDefaultIntraMatrix(next.quant[0]);
    }
    if (r.GetBits(1)) {  // load_non_intra_quantiser_matrix
        next.load[1] = 1;
        for (int i = 0; i < 64; i++) {
            next.quant[1][i] = static_cast<uint8_t>(r.GetBits(8));
        }
    } else {
        std::memset(next.quant[1], 16, 64);
    }
    std::memcpy(next.quant[2], next.quant[0], 64);
    std::memcpy(next.quant[3], next.quant[1], 64);
    if (Truncated(L"sequence_header")) {
        return false;
    }
    m_state = next;
    return true;
}

bool MPEG2StreamParser::ReadExtension() {
    BitParser& r = m_reader;
    State next = m_state;
    const uint32_t id = r.GetBits(4);  // extension_start_code_identifier
    if (Truncated(L"extension_start_code_identifier")) {
        return false;
    }
    switch (id) {
        case 1: {  // sequence_extension
            next.mpeg2 = true;
            r.GetBits(8);  // profile_and_level_indication
            next.progressive_sequence = r.GetBits(1);
            next.chroma_format = r.GetBits(2);
            const uint32_t hExt = r.GetBits(2);
            const uint32_t vExt = r.GetBits(2);
            r.GetBits(12);  // bit_rate_extension
            r.GetBits(1);   // marker_bit
            r.GetBits(8);   // vbv_buffer_size_extension
            r.GetBits(1);   // low_delay
            r.GetBits(2);   // frame_rate_extension_n
            r.GetBits(5);   // frame_rate_extension_d
            next.width = static_cast<int32_t>((hExt << 12) | (static_cast<uint32_t>(next.width) & 0xFFF));
            next.height = static_cast<int32_t>((vExt << 12) | (static_cast<uint32_t>(next.height) & 0xFFF));
            if (Truncated(L"sequence_extension")) {
                return false;
            }
            break;
        }
        case 3: {  // quant_matrix_extension: intra, non-intra, chroma intra, chroma non-intra
            for (int k = 0; k < 4; k++) {
                next.load[k] = static_cast<uint8_t>(r.GetBits(1));
                if (next.load[k]) {
                    for (int i = 0; i < 64; i++) {
                        next.quant[k][i] = static_cast<uint8_t>(r.GetBits(8));
                    }
                    if (k < 2) {
                        // Serves the chroma components too unless they get their own.
                        std::memcpy(next.quant[k + 2], next.quant[k], 64);
                    }
                }
            }
            if (Truncated(L"quant_matrix_extension")) {
                return false;
            }
            break;
        }
        case 8: {  // picture_coding_extension
            for (int k = 0; k < 4; k++) {
                next.f_code[k] = r.GetBits(4);
            }
            next.intra_dc_precision = r.GetBits(2);
            next.picture_structure = r.GetBits(2);
            next.top_field_first = r.GetBits(1);
            next.frame_pred_frame_dct = r.GetBits(1);
            next.concealment_motion_vectors = r.GetBits(1);
            next.q_scale_type = r.GetBits(1);
            next.intra_vlc_format = r.GetBits(1);
            next.alternate_scan = r.GetBits(1);
            next.repeat_first_field = r.GetBits(1);
            next.chroma_420_type = r.GetBits(1);
            next.progressive_frame = r.GetBits(1);
            if (r.GetBits(1)) {  // composite_display_flag
                r.GetBits(1);    // v_axis
                r.GetBits(3);    // field_sequence
                r.GetBits(1);    // sub_carrier
                r.GetBits(7);    // burst_amplitude
                r.GetBits(8);    // sub_carrier_phase
            }
            if (Truncated(L"picture_coding_extension")) {
                return false;
            }
            break;
        }
        case 2:  // sequence_display_extension
        case 4:
        case 5:  // sequence_scalable_extension
        case 7:  // picture_display_extension
        case 9:  // picture_spatial_scalable_extension
            // Nothing of these reaches the record; the next start-code search skips them.
            return true;
        case 10:  // picture_temporal_scalable_extension: not supported
            VXR_ASSERT(false, MPEG2_SCOPE);
            return true;
        default:
            std::fprintf(stderr, "RESERVED_MPEG2 extension start code ID %d\n", static_cast<int>(id));
            return true;
    }
    m_state = next;
    return true;
}

bool MPEG2StreamParser::ReadPictureHeader() {
    BitParser& r = m_reader;
    State next = m_state;
    r.GetBits(10);  // temporal_reference
    next.picture_coding_type = r.GetBits(3);
    r.GetBits(16);  // vbv_delay
    if (next.picture_coding_type == 2 || next.picture_coding_type == 3) {
        r.GetBits(1);  // full_pel_forward_vector
        next.forward_f_code = r.GetBits(3);
    }
    if (next.picture_coding_type == 3) {
        r.GetBits(1);  // full_pel_backward_vector
        next.backward_f_code = r.GetBits(3);
    }
    while (r.GetBits(1)) {  // extra_bit_picture (reads 0 at the end of the data)
        r.GetBits(8);       // extra_information_picture
    }
    if (Truncated(L"picture_header")) {
        return false;
    }
    m_state = next;
    return true;
}

void MPEG2StreamParser::ApplyMpeg1Values() {
    State& s = m_state;
    if (s.mpeg2) {
        return;
    }
    // What MPEG-1 implies.
    s.picture_structure = 3;
    s.frame_pred_frame_dct = 1;
    s.progressive_frame = 1;
    s.progressive_sequence = 1;
    s.chroma_format = 1;
    if (s.picture_coding_type == 2 || s.picture_coding_type == 3) {
        s.f_code[0] = s.f_code[1] = s.forward_f_code;
    }
    if (s.picture_coding_type == 3) {
        s.f_code[2] = s.f_code[3] = s.backward_f_code;
    }
}

uint32_t MPEG2StreamParser::SkipSliceData() {
    m_reader.FindStartCode(false);  // the first slice start code
    for (;;) {
        const uint32_t code = m_reader.FindStartCode(false);
        if (code == 0) {
            return m_reader.GetSize();
        }
        if (!IsSliceStartCode(code)) {
            m_reader.Seek(-4, true);  // stand on the start code that ends the slice data
            return m_reader.GetPosition(false);
        }
    }
}

VXR_RESULT MPEG2StreamParser::QueuePicture(const State& s, uint32_t from, uint32_t to) {
    const uint32_t count = to - from;
    if (count > MPEG2_MAX_BITSTREAM_SIZE) {
        VXR_TRACE(VXR_TRACE_ERROR, MPEG2_SCOPE,
                  L"ParseInput() - %u bytes of picture data exceed the record's room of %u bytes; picture dropped",
                  count, MPEG2_MAX_BITSTREAM_SIZE);
        return VXR_OUT_OF_RANGE;
    }
    MPEG2ParsedData* p = m_queue.Head();
    VXR_CHECK_RETURN_MSG(p != nullptr, MPEG2_SCOPE, VXR_OUT_OF_MEMORY,
                         L"ParseInput() - Failed to allocate the picture record");
    p->PictureCount = m_pictureCount;
    p->Width = s.width;
    p->Height = s.height;
    p->PictureStructure = static_cast<int32_t>(s.picture_structure);
    p->PictureCodingType = static_cast<int32_t>(s.picture_coding_type);
    p->FCodes = static_cast<uint16_t>(((s.f_code[0] & 0xF) << 12) | ((s.f_code[1] & 0xF) << 8) |
                                      ((s.f_code[2] & 0xF) << 4) | (s.f_code[3] & 0xF));
    p->PCEElements = static_cast<uint16_t>(
        ((s.intra_dc_precision & 3) << 14) | ((s.picture_structure & 3) << 12) | ((s.top_field_first & 1) << 11) |
        ((s.frame_pred_frame_dct & 1) << 10) | ((s.concealment_motion_vectors & 1) << 9) | ((s.q_scale_type & 1) << 8) |
        ((s.intra_vlc_format & 1) << 7) | ((s.alternate_scan & 1) << 6) | ((s.repeat_first_field & 1) << 5) |
        ((s.chroma_420_type & 1) << 4) | ((s.progressive_frame & 1) << 3));
    std::memcpy(p->LoadQuantMatrix, s.load, sizeof(p->LoadQuantMatrix));
    std::memcpy(p->QuantMatrix, s.quant, sizeof(p->QuantMatrix));
    p->MPEG2Flag = s.mpeg2 ? 1 : 0;
    p->ChromaFormat = static_cast<uint8_t>(s.chroma_format & 3);
    std::memset(p->Reserved, 0, sizeof(p->Reserved));
    uint8_t* bitstream = m_queue.Push(count);
    VXR_CHECK_RETURN_MSG(bitstream != nullptr, MPEG2_SCOPE, VXR_OUT_OF_MEMORY,
                         L"ParseInput() - Failed to allocate the picture record");
    m_reader.CopyRange(bitstream, from, to);
    m_pictureCount++;
    return VXR_OK;
}
