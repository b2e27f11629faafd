// Turns H.264 in the length-prefixed container form (configuration record as extra data, NAL units
// each preceded by a 1-, 2- or 4-byte big-endian length) into Annex B byte streams.
#pragma once

#include <cstdint>

class H264Mp4ToAnnexB {
public:
    H264Mp4ToAnnexB();
    ~H264Mp4ToAnnexB();
    H264Mp4ToAnnexB(const H264Mp4ToAnnexB&) = delete;
    H264Mp4ToAnnexB& operator=(const H264Mp4ToAnnexB&) = delete;

    // Installs codec extra data (a configuration record or an Annex B parameter-set block).
    // 0 when accepted, 1 when rejected, -1 when its copy could not be allocated (the converter is
    // then unchanged).
    int ProcessExtradata(const uint8_t* pData, uint32_t size);

    // 1 when *ppOut is a converted buffer (owned by the converter, valid until the next call),
    // 0 when the input passes through unchanged (*ppOut == pIn) or the conversion failed
    // (*ppOut null, *pOutSize 0), -1 when the output buffer could not grow (*ppOut null).
    int Convert(uint8_t** ppOut, uint32_t* pOutSize, const uint8_t* pIn, uint32_t inSize);

    const uint8_t* GetExtraData() const { return m_pExtraData; }
    uint32_t GetExtraDataSize() const { return m_nExtraDataSize; }
    uint8_t GetNalLengthSize() const { return m_nNalLengthSize; }

private:
    // 1 appended, 0 the output would pass 4 GiB, -1 the output buffer could not grow.
    int AppendNalUnit(uint32_t* pOutSize, const uint8_t* pBlock, uint32_t blockSize, const uint8_t* pPayload,
                      uint32_t length);

    uint8_t m_nNalLengthSize;
    uint8_t m_bInsertParameterSets;
    uint8_t* m_pExtraData;
    uint32_t m_nExtraDataSize;
    uint8_t* m_pOutput;
    uint32_t m_nOutputCapacity;
};
