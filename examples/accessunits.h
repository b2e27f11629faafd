// Cuts an H.264 Annex B byte stream into access units, reading the file in bounded pieces: the
// decoder takes one whole picture per input, and memory stays bounded by the largest access unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

class AccessUnitReader {
public:
    static const size_t kPieceBytes = 1 << 20;

    explicit AccessUnitReader(std::FILE* pFile, size_t pieceBytes = kPieceBytes);

    // The next access unit (its NAL units with their start codes) into *pUnit; false at the end
    // of the file or on a read error (ReadFailed tells which).
    bool Next(std::vector<uint8_t>* pUnit);
    bool ReadFailed() const { return m_readFailed; }
    // Slice NAL units seen so far.
    uint64_t SliceCount() const { return m_sliceCount; }

private:
    // What decides whether a slice begins a new primary picture (the standard's first-slice test).
    struct SliceKey {
        uint32_t firstMb = 0;
        uint32_t ppsId = 0;
        uint32_t frameNum = 0;
        uint32_t fieldPic = 0;
        uint32_t bottomField = 0;
        bool reference = false;
        bool idr = false;
        uint32_t idrPicId = 0;
        uint32_t pocLsb = 0;
        int32_t deltaPocBottom = 0;
        int32_t deltaPoc[2] = {0, 0};
        uint32_t pocType = 0;
        bool complete = false;  // its parameter sets were known and the header was read
    };
    struct Sps {
        bool known = false;
        uint32_t log2MaxFrameNum = 0;
        bool separateColourPlanes = false;
        bool frameMbsOnly = true;
        uint32_t pocType = 0;
        uint32_t log2MaxPocLsb = 0;
        bool deltaPocAlwaysZero = false;
    };
    struct Pps {
        bool known = false;
        uint32_t spsId = 0;
        bool bottomFieldPicOrderPresent = false;
    };

    // Reads the next piece of the file; false at its end.
    bool Fill();
    // Hands out m_data from m_base to end as one access unit.
    void Take(size_t end, std::vector<uint8_t>* pUnit);
    // Looks at the NAL unit [begin, end) of m_data; true when it starts a new access unit.
    bool StartsAccessUnit(size_t begin, size_t end);
    void ReadSps(const std::vector<uint8_t>& rbsp);
    void ReadPps(const std::vector<uint8_t>& rbsp);
    SliceKey ReadSliceKey(const std::vector<uint8_t>& rbsp, int nalType, int nalRefIdc) const;
    static bool IsNewPicture(const SliceKey& previous, const SliceKey& slice);

    std::FILE* m_pFile;
    size_t m_pieceBytes;
    bool m_eof = false;
    bool m_readFailed = false;
    std::vector<uint8_t> m_data;  // bytes read; those from m_base on are not handed out yet
    size_t m_base = 0;
    size_t m_scan = 0;             // where the start-code search goes on
    size_t m_nalBegin = SIZE_MAX;  // the start code of the NAL unit being collected
    bool m_tailSeen = false;       // the file's last NAL unit was looked at
    bool m_unitHasSlice = false;   // the access unit being collected has a slice
    SliceKey m_lastSlice;
    uint64_t m_sliceCount = 0;
    Sps m_sps[32];
    Pps m_pps[256];
};
