// Names of memory types and codec identifiers.
#include <cwchar>

#include "vxr/names.h"

namespace vxr {

namespace {

// One table row pairing a numeric value with its printable name. Both tables share this row type
// so FindName serves each.
struct NameRow {
    int32_t value;
    const wchar_t* name;
};

// Used in both directions: type to name through FindName, and name to type in
// VXRGetMemoryTypeByName.
const NameRow s_memoryTypeNames[] = {
    {VXR_MEMORY_HOST, L"HOST"},
    {VXR_MEMORY_DX9, L"DX9"},
    {VXR_MEMORY_DX11, L"DX11"},
    {VXR_MEMORY_OPENCL, L"OPENCL"},
    {VXR_MEMORY_OPENGL, L"OPENGL"},
    {VXR_MEMORY_KVB, L"KVB"},
};

// Kept in this order: lookups stop at the first match.
const NameRow s_codecNames[] = {
    {0, L"UNKNOWN"},
    {1000, L"RAWVIDEO"},
    {1001, L"RAWVIDEO_STEREO"},
    {1, L"MPEG2"},
    {2, L"MPEG4"},
    {3, L"WMV3"},
    {4, L"VC1"},
    {5, L"H264"},
    {6, L"H264MVC"},
    {3000, L"PCM_U8"},
    {3001, L"PCM_S16LE"},
    {3002, L"PCM_S32LE"},
    {3003, L"PCM_F32LE"},
    {3004, L"PCM_F64LE"},
    {3005, L"MP3"},
    {3006, L"AAC"},
    {2000, L"MPEG1VIDEO"},
    {2001, L"MPEG2VIDEO_XVMC"},
    {2002, L"H261"},
    {2003, L"H263"},
    {2004, L"RV10"},
    {2005, L"RV20"},
    {7, L"MJPEG"},
    {2006, L"MJPEGB"},
    {2007, L"LJPEG"},
    {2008, L"SP5X"},
    {2009, L"JPEGLS"},
    {2010, L"MSMPEG4V1"},
    {2011, L"MSMPEG4V2"},
    {2012, L"MSMPEG4V3"},
    {2013, L"WMV1"},
    {2014, L"WMV2"},
    {2015, L"H263P"},
    {2016, L"H263I"},
    {2017, L"FLV1"},
    {2018, L"SVQ1"},
    {2019, L"SVQ3"},
    {2020, L"DVVIDEO"},
    {2021, L"HUFFYUV"},
    {2022, L"CYUV"},
    {2023, L"INDEO3"},
    {2024, L"VP3"},
    {2025, L"THEORA"},
    {2026, L"ASV1"},
    {2027, L"ASV2"},
    {2028, L"FFV1"},
    {2029, L"4XM"},
    {2030, L"VCR1"},
    {2031, L"CLJR"},
    {2032, L"MDEC"},
    {2033, L"ROQ"},
    {2034, L"INTERPLAY_VIDEO"},
    {2035, L"XAN_WC3"},
    {2036, L"XAN_WC4"},
    {2037, L"RPZA"},
    {2038, L"CINEPAK"},
    {2039, L"WS_VQA"},
    {2040, L"MSRLE"},
    {2041, L"MSVIDEO1"},
    {2042, L"IDCIN"},
    {2043, L"8BPS"},
    {2044, L"SMC"},
    {2045, L"FLIC"},
    {2046, L"TRUEMOTION1"},
    {2047, L"VMDVIDEO"},
    {2048, L"MSZH"},
    {2049, L"ZLIB"},
    {2050, L"QTRLE"},
    {2051, L"SNOW"},
    {2052, L"TSCC"},
    {2053, L"ULTI"},
    {2054, L"QDRAW"},
    {2055, L"VIXL"},
    {2056, L"QPEG"},
    {2057, L"PNG"},
    {2058, L"PPM"},
    {2059, L"PBM"},
    {2060, L"PGM"},
    {2061, L"PGMYUV"},
    {2062, L"PAM"},
    {2063, L"FFVHUFF"},
    {2064, L"RV30"},
    {2065, L"RV40"},
    {2066, L"LOCO"},
    {2067, L"WNV1"},
    {2068, L"AASC"},
    {2069, L"INDEO2"},
    {2070, L"FRAPS"},
    {2071, L"TRUEMOTION2"},
    {2072, L"BMP"},
    {2073, L"CSCD"},
    {2074, L"MMVIDEO"},
    {2075, L"ZMBV"},
    {2076, L"AVS"},
    {2077, L"SMACKVIDEO"},
    {2078, L"NUV"},
    {2079, L"KMVC"},
    {2080, L"FLASHSV"},
    {2081, L"CAVS"},
    {2082, L"JPEG2000"},
    {2083, L"VMNC"},
    {2084, L"VP5"},
    {2085, L"VP6"},
    {2086, L"VP6F"},
    {2087, L"TARGA"},
    {2088, L"DSICINVIDEO"},
    {2089, L"TIERTEXSEQVIDEO"},
    {2090, L"TIFF"},
    {2091, L"GIF"},
    {2092, L"DXA"},
    {2093, L"DNXHD"},
    {2094, L"THP"},
    {2095, L"SGI"},
    {2096, L"C93"},
    {2097, L"BETHSOFTVID"},
    {2098, L"PTX"},
    {2099, L"TXD"},
    {2100, L"VP6A"},
    {2101, L"AMV"},
    {2102, L"VB"},
    {2103, L"PCX"},
    {2104, L"SUNRAST"},
    {2105, L"INDEO4"},
    {2106, L"INDEO5"},
    {2107, L"MIMIC"},
    {2108, L"RL2"},
    {2109, L"8SVX_EXP"},
    {2110, L"8SVX_FIB"},
    {2111, L"ESCAPE124"},
    {2112, L"DIRAC"},
    {2113, L"BFI"},
    {2114, L"CMV"},
    {2115, L"MOTIONPIXELS"},
    {2116, L"TGV"},
    {2117, L"TGQ"},
    {2118, L"TQI"},
    {2119, L"AURA"},
    {2120, L"AURA2"},
    {2121, L"V210X"},
    {2122, L"TMV"},
    {2123, L"V210"},
    {2124, L"DPX"},
    {2125, L"MAD"},
    {2126, L"FRWU"},
    {2127, L"FLASHSV2"},
    {2128, L"CDGRAPHICS"},
    {2129, L"R210"},
    {2130, L"ANM"},
    {2131, L"BINKVIDEO"},
    {2132, L"IFF_ILBM"},
    {2133, L"IFF_BYTERUN1"},
    {2134, L"KGV1"},
    {2135, L"YOP"},
    {2136, L"VP8"},
    {2137, L"PICTOR"},
    {2138, L"ANSI"},
    {2139, L"A64_MULTI"},
    {2140, L"A64_MULTI5"},
    {2141, L"R10K"},
    {2142, L"MXPEG"},
    {2143, L"LAGARITH"},
    {2144, L"PRORES"},
    {2145, L"JV"},
    {2146, L"DFA"},
};
// Adding or removing a codec row must also change this expected count, or the build fails.
static_assert(sizeof(s_codecNames) / sizeof(s_codecNames[0]) == 164, "codec name table");

// Returned when no row matches. Its text equals the codec table's row for 0, but it is a different
// pointer, so callers should compare the text and not the address.
const wchar_t s_unknown[] = L"UNKNOWN";

// Linear scan over a fixed-size array, with N deduced from the table. Example:
// VXRGetCodecIDName(5) checks 0, 1000, 1001, 1, 2, 3 and 4, then returns "H264" from the eighth
// row.
template <size_t N>
const wchar_t* FindName(const NameRow (&table)[N], int32_t value) {
    for (const NameRow& row : table) {
        if (row.value == value) {
            return row.name;
        }
    }
    // Any value missing from the table, such as a negative one, gets L"UNKNOWN" and never a null
    // pointer.
    return s_unknown;
}

}  // namespace

const wchar_t* VXRGetMemoryTypeName(VXR_MEMORY_TYPE type) {
    // A type missing from the memory table yields L"UNKNOWN", the same as an unknown codec.
    return FindName(s_memoryTypeNames, type);
}

// The reverse lookup of VXRGetMemoryTypeName: L"DX11" gives VXR_MEMORY_DX11 back.
VXR_MEMORY_TYPE VXRGetMemoryTypeByName(const wchar_t* name) {
    if (name == nullptr) {
        return VXR_MEMORY_UNKNOWN;
    }
    for (const NameRow& row : s_memoryTypeNames) {
        // The comparison is exact and case-sensitive, so L"host" or L"HOST " give
        // VXR_MEMORY_UNKNOWN.
        if (std::wcscmp(row.name, name) == 0) {
            return static_cast<VXR_MEMORY_TYPE>(row.value);
        }
    }
    // L"UNKNOWN" has no row in the memory table and also ends here, at VXR_MEMORY_UNKNOWN.
    return VXR_MEMORY_UNKNOWN;
}

const wchar_t* VXRGetCodecIDName(VXR_CODEC_ID id) {
    // The id is widened to the row's int32_t for the comparison, so only an exact numeric match
    // returns a name.
    return FindName(s_codecNames, id);
}

}  // namespace vxr
