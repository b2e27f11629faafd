// Colour conversion on the host: one converter object per format pair.
//
// The colour pairs work through a fixed-point table of 768 entries of four 32-bit words in
// units of 2^-22, built from the colour tables for one profile: entries 0-255 are indexed by
// the first component of a pixel, 256-511 by the second, 512-767 by the third, and word k of
// an entry is that component's contribution to output component k. RGB to YUV subsamples
// chroma by averaging 2 x 2 blocks; YUV to RGB replicates each chroma sample over its block
// and has a second, SSE2 path on x86 that truncates where the plain path rounds.
//
// Pictures of odd size: the walks cover the destination's plane 0 and read only inside the
// source planes, repeating the last column or row where a block has no partner; nothing is
// written outside a destination plane.
#pragma once

#include <cstdint>

#include "vxr/data.h"
#include "vxr/result.h"
#include "vxr/surfaceformat.h"

// One entry of the fixed-point table.
struct ConverterTableEntry {
    int32_t w[4];
};
static_assert(sizeof(ConverterTableEntry) == 16, "a table entry is 16 bytes");

constexpr int32_t kConverterTableEntries = 768;
constexpr int32_t kConverterTableBits = 22;
constexpr size_t kConverterTableAlignment = 128;

// The planes of one surface as the converters walk them: start addresses (already moved to
// the crop offsets), row pitches in bytes, and each plane's extent in its own samples.
struct ConverterPlanes {
    uint8_t* planes[4];
    int32_t pitches[4];
    int32_t widths[4];
    int32_t heights[4];
    uint32_t count;
};

// Bytes per sample of a plane type: packed 4, Y, U and V 1, UV 2; any other type 1.
int32_t BytesPerPlaneType(vxr::VXR_PLANE_TYPE type);

class ConverterCpu {
public:
    virtual ~ConverterCpu();

    // Converts pIn into pOut (host surfaces of the pair's formats) with the table of
    // colorProfile (0 or 1), or without a table for -1. The walk covers plane 0 of pOut.
    // VXR_INVALID_ARG for another profile, formats the converter does not handle or planes
    // that cannot hold the picture; VXR_OUT_OF_MEMORY when the table cannot be had.
    VXR_RESULT Convert(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile);

    // The per-pair work over the planes; table is null for the pairs without one. The extent
    // of the walk is plane 0 of dst.
    virtual VXR_RESULT ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst,
                                     const ConverterTableEntry* table, vxr::VXR_SURFACE_FORMAT formatIn,
                                     vxr::VXR_SURFACE_FORMAT formatOut) = 0;

    // Makes the table valid for the profile (rebuilt only when the profile changes): the RGB
    // to YUV form when formatIn is BGRA or RGBA and formatOut is neither, the YUV to RGB form
    // otherwise. VXR_OUT_OF_MEMORY when the block cannot be allocated.
    VXR_RESULT BuildTable(vxr::VXR_SURFACE_FORMAT formatIn, vxr::VXR_SURFACE_FORMAT formatOut, int32_t colorProfile);

    // True when the build has SSE2 rows and SSE2 is in the process-wide processor-feature mask
    // (VXRCpuFeatures); lowering the mask forces the plain rows.
    static bool HasSSE2();

    const ConverterTableEntry* Table() const { return m_pTable; }

protected:
    // The pair's input and output format; BGRA stands for BGRA and RGBA.
    ConverterCpu(vxr::VXR_SURFACE_FORMAT input, vxr::VXR_SURFACE_FORMAT output);

private:
    ConverterCpu(const ConverterCpu&) = delete;
    ConverterCpu& operator=(const ConverterCpu&) = delete;

    bool Accepts(vxr::VXR_SURFACE_FORMAT pairFormat, vxr::VXR_SURFACE_FORMAT format) const;

    ConverterTableEntry* m_pTable;
    int32_t m_tableProfile;
    vxr::VXR_SURFACE_FORMAT m_input;
    vxr::VXR_SURFACE_FORMAT m_output;
};

class ConverterCpu_BGRA_NV12 : public ConverterCpu {
public:
    ConverterCpu_BGRA_NV12() : ConverterCpu(vxr::VXR_SURFACE_BGRA, vxr::VXR_SURFACE_NV12) {}
    VXR_RESULT ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst, const ConverterTableEntry* table,
                             vxr::VXR_SURFACE_FORMAT formatIn, vxr::VXR_SURFACE_FORMAT formatOut) override;
};

class ConverterCpu_BGRA_YUV420P : public ConverterCpu {
public:
    ConverterCpu_BGRA_YUV420P() : ConverterCpu(vxr::VXR_SURFACE_BGRA, vxr::VXR_SURFACE_YUV420P) {}
    VXR_RESULT ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst, const ConverterTableEntry* table,
                             vxr::VXR_SURFACE_FORMAT formatIn, vxr::VXR_SURFACE_FORMAT formatOut) override;
};

class ConverterCpu_NV12_BGRA : public ConverterCpu {
public:
    ConverterCpu_NV12_BGRA() : ConverterCpu(vxr::VXR_SURFACE_NV12, vxr::VXR_SURFACE_BGRA) {}
    VXR_RESULT ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst, const ConverterTableEntry* table,
                             vxr::VXR_SURFACE_FORMAT formatIn, vxr::VXR_SURFACE_FORMAT formatOut) override;
};

class ConverterCpu_YUV420P_BGRA : public ConverterCpu {
public:
    ConverterCpu_YUV420P_BGRA() : ConverterCpu(vxr::VXR_SURFACE_YUV420P, vxr::VXR_SURFACE_BGRA) {}
    VXR_RESULT ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst, const ConverterTableEntry* table,
                             vxr::VXR_SURFACE_FORMAT formatIn, vxr::VXR_SURFACE_FORMAT formatOut) override;
};

class ConverterCpu_BGRA_RGBA : public ConverterCpu {
public:
    ConverterCpu_BGRA_RGBA() : ConverterCpu(vxr::VXR_SURFACE_BGRA, vxr::VXR_SURFACE_BGRA) {}
    VXR_RESULT ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst, const ConverterTableEntry* table,
                             vxr::VXR_SURFACE_FORMAT formatIn, vxr::VXR_SURFACE_FORMAT formatOut) override;
};

class ConverterCpu_NV12_YUV420P : public ConverterCpu {
public:
    ConverterCpu_NV12_YUV420P() : ConverterCpu(vxr::VXR_SURFACE_NV12, vxr::VXR_SURFACE_YUV420P) {}
    VXR_RESULT ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst, const ConverterTableEntry* table,
                             vxr::VXR_SURFACE_FORMAT formatIn, vxr::VXR_SURFACE_FORMAT formatOut) override;
};

class ConverterCpu_YUV420P_NV12 : public ConverterCpu {
public:
    ConverterCpu_YUV420P_NV12() : ConverterCpu(vxr::VXR_SURFACE_YUV420P, vxr::VXR_SURFACE_NV12) {}
    VXR_RESULT ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst, const ConverterTableEntry* table,
                             vxr::VXR_SURFACE_FORMAT formatIn, vxr::VXR_SURFACE_FORMAT formatOut) override;
};
