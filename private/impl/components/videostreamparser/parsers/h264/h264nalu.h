// NAL units, RBSP bit streams and the syntax-element readers of the H.264 parser.
#pragma once

#include <cstdint>
#include <memory>

#include "h264/h264records.h"

static const uint32_t H264_MAX_NALU_BYTES = 8000000;

struct NALU {
    int32_t start_code_length;
    uint32_t len;
    uint32_t capacity;
    int32_t forbidden_bit;
    int32_t nal_ref_idc;
    int32_t nal_unit_type;
    uint8_t* buf;
    uint16_t loss_count;
    int32_t escapes_removed;
    int32_t span;
};

// One RBSP being read. The buffer holds H264_MAX_NALU_BYTES plus a few zero bytes behind the
// payload, so that reads that run a little past the counted length see zeros, never old data.
struct Bitstream {
    int32_t read_count;
    int32_t rbsp_length;
    int32_t bit_offset;
    int32_t byte_count;
    uint8_t* streamBuffer;
    // Set when a syntax element could not be read because it lies outside the supported range
    // (an exp-Golomb code of 32 or more leading zeros); the unit is then dropped.
    bool bad_code;
};

struct PartitionSet {
    Bitstream* streams[3];
    int32_t count;
};

NALU* AllocNALU(int32_t size);
bool EnsureNaluBuffer(NALU* nalu, uint32_t size);
void ReleaseNALU(NALU* nalu);
PartitionSet AllocPartition(int32_t count);
void ReleasePartition(PartitionSet set, int32_t count);
H264SPSRecord* AllocSPS();
void ReleaseSPS(H264SPSRecord* sps);
H264PPSRecord* AllocPPS();
void ReleasePPS(H264PPSRecord* pps);

// Owners of what the allocators above hand out, each released by its pair.
struct NaluRelease {
    void operator()(NALU* nalu) const { ReleaseNALU(nalu); }
};
struct PartitionRelease {
    void operator()(PartitionSet* set) const {
        ReleasePartition(*set, set->count);
        delete set;
    }
};
struct SpsRelease {
    void operator()(H264SPSRecord* sps) const { ReleaseSPS(sps); }
};
struct PpsRelease {
    void operator()(H264PPSRecord* pps) const { ReleasePPS(pps); }
};
typedef std::unique_ptr<NALU, NaluRelease> NaluPtr;
typedef std::unique_ptr<PartitionSet, PartitionRelease> PartitionPtr;
typedef std::unique_ptr<H264SPSRecord, SpsRelease> SpsPtr;
typedef std::unique_ptr<H264PPSRecord, PpsRelease> PpsPtr;
// A set of count bit streams, or null when any of them could not be allocated.
PartitionPtr OwnPartition(int32_t count);

// Removes emulation-prevention bytes in place after the header byte. Returns the new length, or
// -1 when the NAL unit holds an invalid emulation sequence (00 00 03 followed by a byte above 03).
int32_t RemoveEmulationPrevention(NALU* nalu);
// Bytes up to and including the byte that holds the last set bit of buf[0 .. count - 1]; 0 when
// no bit is set.
int32_t FindRbspStopBit(const uint8_t* buf, int32_t count);
bool MoreRbspData(const uint8_t* buf, int32_t bitOffset, int32_t byteCount);
int32_t Log2Ceil(int32_t n);
int32_t Log2Round(int32_t n);

// Copies a NAL unit's payload (after the header byte) into a bit stream for reading. False when
// the RBSP holds no stop bit.
bool LoadPayload(Bitstream* s, const NALU* nalu);
void LoadBytes(Bitstream* s, const uint8_t* data, int32_t size);
// Loads bytes whose length counts in full (an SEI payload), without looking for a stop bit.
void LoadRawBytes(Bitstream* s, const uint8_t* data, int32_t size);
// True when every bit of the counted length has been read.
inline bool IsExhausted(const Bitstream* s) { return s->bit_offset >= s->byte_count * 8; }

uint32_t ReadBits(int32_t n, const char* label, Bitstream* s);
uint32_t ReadFlag(const char* label, Bitstream* s);
int32_t ReadSignedBits(int32_t n, const char* label, Bitstream* s);
uint32_t ReadUe(const char* label, Bitstream* s);
int32_t ReadSe(const char* label, Bitstream* s);
