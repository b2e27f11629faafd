// SEI messages: picture timing, buffering period, marking repetition, spare pictures and the MVC
// scalable nesting; the others are skipped.
#include <cstring>

#include "h264/h264parsercore.h"
#include "h264/h264trace.h"

namespace {
const int kMaxSeiNesting = 2;
}

// Walks the sequence of SEI messages in one RBSP. Type and size are each coded as a run of 0xFF
// bytes, each adding 255, followed by one final byte that is added too. For example, bytes FF FF
// 05 give 255 + 255 + 5 = 515. A header or payload that runs past size drops all later messages.
// Messages already read keep their effect.
void H264ParserCore::ReadSeiMessages(const uint8_t* msg, int32_t size, H264ImageParameters* img, int depth) {
    int32_t offset = 0;
    while (offset < size) {
        // When a single byte is left it is taken as the trailing bits without checking its value,
        // so it is never parsed as a message header.
        if (offset + 1 == size) {
            break;  // only the trailing byte is left
        }
        // The type and size are summed in 64 bits, so a long run of 0xFF bytes cannot overflow
        // them before the bounds checks.
        int64_t payloadType = 0;
        while (offset < size && msg[offset] == 0xFF) {
            payloadType += 255;
            ++offset;
        }
        if (offset >= size) {
            Error("SEI message type runs past its NAL unit, rest dropped");
            return;
        }
        payloadType += msg[offset++];
        int64_t payloadSize = 0;
        while (offset < size && msg[offset] == 0xFF) {
            payloadSize += 255;
            ++offset;
        }
        if (offset >= size) {
            Error("SEI message size runs past its NAL unit, rest dropped");
            return;
        }
        payloadSize += msg[offset++];
        // The sum is done in 64 bits, so a huge payloadSize cannot wrap around and pass this
        // check.
        if (offset + payloadSize > size) {
            Error("SEI payload of %d bytes runs past its NAL unit, rest dropped", static_cast<int>(payloadSize));
            return;
        }
        ReadSeiPayload(static_cast<int32_t>(payloadType), msg + offset, static_cast<int32_t>(payloadSize), img, depth);
        offset += static_cast<int32_t>(payloadSize);
        // A 0x80 byte where the next message would begin is taken as the stop bit of the RBSP and
        // ends the walk.
        if (offset >= size || msg[offset] == 0x80) {
            break;
        }
    }
}

// Each message reader below loads its payload into the same SEI bit stream,
// m_seiPartition->streams[0], so readers must run one after another. A new load replaces whatever
// the stream held. Types with no case consume nothing, because the caller steps over the payload
// by its size.
void H264ParserCore::ReadSeiPayload(int32_t type, const uint8_t* payload, int32_t size, H264ImageParameters* img,
                                    int depth) {
    switch (type) {
        case 0:
            ReadBufferingPeriod(payload, size);
            break;
        case 1:
            ReadPictureTiming(payload, size, img);
            break;
        case 7:
            ReadDecRefPicMarkingRepetition(payload, size);
            break;
        case 8:
            ReadSparePicture(payload, size);
            break;
        case 37: {
            // MVC scalable nesting: skip the nesting header, then read the nested messages.
            if (depth >= kMaxSeiNesting) {
                Error("SEI nesting deeper than %d, dropped", kMaxSeiNesting);
                break;
            }
            Bitstream* s = m_seiPartition->streams[0];
            LoadRawBytes(s, payload, size);
            if (ReadFlag("operation_point_flag", s) == 0) {
                if (ReadFlag("all_view_components_in_au_flag", s) == 0) {
                    const uint32_t n = ReadUe("num_view_components_minus1", s);
                    // The count comes from an unbounded ue(v). The loop is capped at 1024 ids and
                    // stops when the stream is exhausted. Each id is 10 bits.
                    for (uint32_t i = 0; i <= n && i < 1024 && !IsExhausted(s); ++i) {
                        ReadBits(10, "sei_view_id", s);
                    }
                }
            } else {
                const uint32_t n = ReadUe("num_view_components_op_minus1", s);
                for (uint32_t i = 0; i <= n && i < 1024 && !IsExhausted(s); ++i) {
                    ReadBits(10, "sei_op_view_id", s);
                }
                ReadBits(3, "sei_op_temporal_id", s);
            }
            // Rounds the header's bit count up to whole bytes. For example, operation_point_flag =
            // 0 and all_view_components_in_au_flag = 1 use 2 bits, so start = (2 + 7) / 8 = 1 and
            // the nested messages begin at payload byte 1.
            const int32_t start = (s->bit_offset + 7) / 8;
            // A header that fills the whole payload leaves no nested messages to read.
            if (start < size) {
                // The payload is copied first: the nested readers reuse the SEI bit stream.
                std::vector<uint8_t> nested(payload + start, payload + size);
                ReadSeiMessages(nested.data(), static_cast<int32_t>(nested.size()), img, depth + 1);
            }
            break;
        }
        default:
            // Messages the decoder does not need (pan-scan, user data, recovery point, film
            // grain, tone mapping, reserved types ...) are skipped.
            break;
    }
}

// Reads the SPS id, activates that SPS, then steps over the initial CPB removal delay and offset
// for each CPB. The NAL HRD comes first, then the VCL HRD. The delay values are read but not
// stored, so the visible effect is the SPS activation.
void H264ParserCore::ReadBufferingPeriod(const uint8_t* payload, int32_t size) {
    Bitstream* s = m_seiPartition->streams[0];
    LoadRawBytes(s, payload, size);
    uint32_t id = 0;
    // An id above H264_MAX_SPS - 1 ends the message before m_spsTable is indexed.
    if (!ReadUeIn("SEI: seq_parameter_set_id", H264_MAX_SPS - 1, s, &id)) {
        return;
    }
    H264SPSRecord* sps = &m_spsTable[id];
    ActivateSPS(sps);
    if (!sps->Valid || !sps->vui_parameters_present_flag) {
        return;
    }
    const H264HrdParameters* hrds[2] = {sps->nal_hrd_parameters_present_flag ? &sps->nal_hrd_parameters : nullptr,
                                        sps->vcl_hrd_parameters_present_flag ? &sps->vcl_hrd_parameters : nullptr};
    for (const H264HrdParameters* hrd : hrds) {
        if (hrd == nullptr) {
            continue;
        }
        // The field width comes from the HRD. For example, initial_cpb_removal_delay_length_minus1
        // = 23 gives two 24-bit fields for every CPB from 0 to cpb_cnt_minus1.
        const int32_t bits = static_cast<int32_t>(hrd->initial_cpb_removal_delay_length_minus1 + 1);
        for (uint32_t i = 0; i <= hrd->cpb_cnt_minus1; ++i) {
            ReadBits(bits, "SEI: initial_cpb_removal_delay", s);
            ReadBits(bits, "SEI: initial_cpb_removal_delay_offset", s);
        }
    }
}

// Uses the active SPS, which an earlier buffering period or slice must have set; without one the
// message is ignored. Only pic_struct_present_flag and pic_struct are stored in img. The rest is
// read just to move through the bits.
void H264ParserCore::ReadPictureTiming(const uint8_t* payload, int32_t size, H264ImageParameters* img) {
    const H264SPSRecord* sps = m_pActiveSPS;
    if (sps == nullptr) {
        return;
    }
    Bitstream* s = m_seiPartition->streams[0];
    LoadRawBytes(s, payload, size);
    const H264HrdParameters* nal =
        (sps->vui_parameters_present_flag && sps->nal_hrd_parameters_present_flag) ? &sps->nal_hrd_parameters : nullptr;
    const H264HrdParameters* vcl =
        (sps->vui_parameters_present_flag && sps->vcl_hrd_parameters_present_flag) ? &sps->vcl_hrd_parameters : nullptr;
    if (nal != nullptr || vcl != nullptr) {
        // For the two delays, the NAL HRD's field lengths take precedence over the VCL HRD's.
        const H264HrdParameters* hrd = (nal != nullptr) ? nal : vcl;
        ReadBits(static_cast<int32_t>(hrd->cpb_removal_delay_length_minus1 + 1), "SEI: cpb_removal_delay", s);
        ReadBits(static_cast<int32_t>(hrd->dpb_output_delay_length_minus1 + 1), "SEI: dpb_output_delay", s);
    }
    // The SPS flag is used only when VUI is present. Without VUI the flag is 0, and pic_struct is
    // neither read nor changed.
    img->pic_struct_present_flag =
        sps->vui_parameters_present_flag ? static_cast<int32_t>(sps->pic_struct_present_flag) : 0;
    if (!img->pic_struct_present_flag) {
        return;
    }
    img->pic_struct = static_cast<int32_t>(ReadBits(4, "SEI: pic_struct", s));
    int numClockTs = 0;
    // NumClockTs follows pic_struct. Values 0–2 give 1 timestamp, 3, 4 and 7 give 2, and 5, 6 and
    // 8 give 3. For example, pic_struct 8 reads three clock timestamps.
    switch (img->pic_struct) {
        case 0:
        case 1:
        case 2:
            numClockTs = 1;
            break;
        case 3:
        case 4:
        case 7:
            numClockTs = 2;
            break;
        case 5:
        case 6:
        case 8:
            numClockTs = 3;
            break;
        // Values 9–15 are reported and no timestamps are read. img->pic_struct still holds the
        // value that was read.
        default:
            ReportError("reserved picture_structure used (can't determine NumClockTs)");
            return;
    }
    // Unlike the delays, this takes the VCL HRD's time_offset_length first. With no HRD it falls
    // back to 24 bits. A length of 0 means no time_offset field is present.
    const int32_t offsetLength = (vcl != nullptr)   ? static_cast<int32_t>(vcl->time_offset_length)
                                 : (nal != nullptr) ? static_cast<int32_t>(nal->time_offset_length)
                                                    : 24;
    for (int i = 0; i < numClockTs; ++i) {
        if (!ReadFlag("SEI: clock_timestamp_flag", s)) {
            continue;
        }
        ReadBits(2, "SEI: ct_type", s);
        ReadFlag("SEI: nuit_field_based_flag", s);
        ReadBits(5, "SEI: counting_type", s);
        const uint32_t fullTimestamp = ReadFlag("SEI: full_timestamp_flag", s);
        ReadFlag("SEI: discontinuity_flag", s);
        ReadFlag("SEI: cnt_dropped_flag", s);
        ReadBits(8, "SEI: n_frames", s);
        // A full timestamp carries seconds, minutes and hours. Otherwise each flag gates the next
        // field, so hours can appear only after seconds and minutes.
        if (fullTimestamp) {
            ReadBits(6, "SEI: seconds_value", s);
            ReadBits(6, "SEI: minutes_value", s);
            ReadBits(5, "SEI: hours_value", s);
        } else if (ReadFlag("SEI: seconds_flag", s)) {
            ReadBits(6, "SEI: seconds_value", s);
            if (ReadFlag("SEI: minutes_flag", s)) {
                ReadBits(6, "SEI: minutes_value", s);
                if (ReadFlag("SEI: hours_flag", s)) {
                    ReadBits(5, "SEI: hours_value", s);
                }
            }
        }
        if (offsetLength != 0) {
            ReadSignedBits(offsetLength, "SEI: time_offset", s);
        }
    }
}

// Reuses ReadDecRefPicMarking, which branches on m_img.idr_flag. The flag is therefore swapped for
// original_idr_flag during the call and restored afterwards. The repeated marking overwrites
// m_img.mmco, long_term_reference_flag and adaptive_ref_pic_buffering_flag.
void H264ParserCore::ReadDecRefPicMarkingRepetition(const uint8_t* payload, int32_t size) {
    Bitstream* s = m_seiPartition->streams[0];
    LoadRawBytes(s, payload, size);
    const int32_t originalIdr = static_cast<int32_t>(ReadFlag("SEI: original_idr_flag", s));
    ReadUe("SEI: original_frame_num", s);
    // The field flags are present only when the active SPS allows field pictures. With no active
    // SPS they are not read.
    if (m_pActiveSPS != nullptr && !m_pActiveSPS->frame_mbs_only_flag) {
        if (ReadFlag("SEI: original_field_pic_flag", s)) {
            ReadFlag("SEI: original_bottom_field_flag", s);
        }
    }
    const int32_t idr = m_img.idr_flag;
    m_img.idr_flag = originalIdr;
    // On failure ReadDecRefPicMarking has already cleared m_img.mmco. Clearing the adaptive flag
    // as well leaves no partial operation list marked as in use.
    if (!ReadDecRefPicMarking(s)) {
        m_img.adaptive_ref_pic_buffering_flag = 0;
    }
    m_img.idr_flag = idr;
}

// Reads through the spare picture message without storing anything. It needs the active SPS for
// the picture size in map units.
void H264ParserCore::ReadSparePicture(const uint8_t* payload, int32_t size) {
    const H264SPSRecord* sps = m_pActiveSPS;
    if (sps == nullptr) {
        return;
    }
    Bitstream* s = m_seiPartition->streams[0];
    LoadRawBytes(s, payload, size);
    // For example, pic_width_in_mbs_minus1 = 10 and pic_height_in_map_units_minus1 = 8 give 11 * 9
    // = 99 map units.
    const uint32_t picSizeInMapUnits = (sps->pic_width_in_mbs_minus1 + 1) * (sps->pic_height_in_map_units_minus1 + 1);
    ReadUe("SEI: target_frame_num", s);
    const uint32_t spareField = ReadFlag("SEI: spare_field_flag", s);
    if (spareField) {
        ReadFlag("SEI: target_bottom_field_flag", s);
    }
    const uint32_t numSpare = ReadUe("SEI: num_spare_pics_minus1", s);
    // Spare pictures are capped at 16 and at the end of the stream, whatever num_spare_pics_minus1
    // says.
    for (uint32_t i = 0; i <= numSpare && i < 16 && !IsExhausted(s); ++i) {
        ReadUe("SEI: delta_spare_frame_num", s);
        if (spareField) {
            ReadFlag("SEI: spare_bottom_field_flag", s);
        }
        uint32_t area = 0;
        // Only indicators 0–2 are accepted. Indicator 0 carries no map.
        if (!ReadUeIn("SEI: ref_area_indicator", 2, s, &area)) {
            continue;  // reported; the next spare picture follows
        }
        // With 99 map units, area 1 reads up to 99 one-bit flags. Area 2 reads run lengths until
        // their sums, each plus 1, reach 99. The count is 64-bit so that large ue values cannot
        // wrap it.
        if (area == 1) {
            for (uint32_t j = 0; j < picSizeInMapUnits && !IsExhausted(s); ++j) {
                ReadFlag("SEI: ref_mb_indicator", s);
            }
        } else if (area == 2) {
            uint64_t count = 0;
            while (count < picSizeInMapUnits && !IsExhausted(s)) {
                count += static_cast<uint64_t>(ReadUe("SEI: zero_run_length", s)) + 1;
            }
        }
    }
}
