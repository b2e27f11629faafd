// WMV3 (VC-1 simple and main profile) parsing on raw bytes: the working part of the WMV3
// parser engine. The sequence header comes from the codec extra data (STRUCT_C); every input is
// exactly one frame without start codes, whose picture layer is read far enough for the decoder
// (type, B fraction, quantiser, motion vector range, range reduction) and which becomes one
// VXRVC1ParsedData record carrying the frame's bytes unchanged. Extra data holding an
// advanced-profile sequence header switches the engine to the advanced picture header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bitparser.h"
#include "vc1/vc1parseddata.h"
#include "vxr/result.h"

class WMVStreamParser {
public:
    WMVStreamParser();
    ~WMVStreamParser();
    WMVStreamParser(const WMVStreamParser&) = delete;
    WMVStreamParser& operator=(const WMVStreamParser&) = delete;

    // The picture size the component was initialised with; the macroblock size follows from it.
    void SetSize(int32_t width, int32_t height);
    // Reads the sequence header from the extra data.
    void ParseSequenceHeader(const uint8_t* pData, size_t size);

    // Parses one frame into the record (Record() holds it until the next call or PopRecord()).
    //  VXR_OK: one record; VXR_OUT_OF_RANGE: the frame exceeds the record's room (refused, traced);
    //  VXR_OUT_OF_MEMORY: no record could be allocated; VXR_INVALID_ARG: null data with a size.
    VXR_RESULT ParseFrame(const uint8_t* pData, size_t size);

    const VXRVC1ParsedData* Record() const { return m_bHasRecord ? m_pRecord.get() : nullptr; }
    // Copies the record into pDest (sizeof(VXRVC1ParsedData) writable bytes; the tail of
    // Bitstream beyond BitstreamSize is not written).
    void CopyRecordTo(void* pDest) const;
    void PopRecord() { m_bHasRecord = false; }

    int32_t GetWidth() const { return m_width != 0 ? m_width : -1; }
    int32_t GetHeight() const { return m_height != 0 ? m_height : -1; }
    const VC1SequenceBlock& Sequence() const { return m_sequence; }
    const VC1PictureBlock& Picture() const { return m_picture; }

private:
    void ReadPictureLayerSimpleMain(uint32_t size);

    BitParser m_reader;
    VC1SequenceBlock m_sequence;
    VC1PictureBlock m_picture;
    int32_t m_width;
    int32_t m_height;
    int32_t m_widthMB;
    int32_t m_heightMB;
    int32_t m_pictureCount;
    std::unique_ptr<VXRVC1ParsedData> m_pRecord;
    bool m_bHasRecord;
};
