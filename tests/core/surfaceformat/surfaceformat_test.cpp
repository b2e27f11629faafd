// The surface-format table, plane extents, format names, codec and memory-type
// names, and the 2-D pixel accessor.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "matrix2daccessor.h"
#include "vxr/names.h"
#include "vxr/surfaceformat.h"
#include "support/tracecapture.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

// Checks the surface-format queries against a table of expected values, then covers what the
// queries return for values with no row, how plane extents round odd sizes, format-name parsing,
// memory-type and codec names, and the strided 2-D byte accessor. PlaneRow and FormatRow hold the
// expected values and Table builds them once. The first test walks every row through the
// description, component, plane, subsampling and name calls. TraceCapture instances collect trace
// lines, so tests can check which calls report an unhandled case and which answer silently.
struct PlaneRow {
    VXR_PLANE_TYPE type;
    int32_t sx, sy, pixelSize;
};

// Expected values for one format, compared field by field with the library's description.
// componentList may hold more entries than the components count: YUY2 lists four entries but
// counts two.
struct FormatRow {
    VXR_SURFACE_FORMAT format;
    const wchar_t* name;
    uint32_t components;
    std::vector<VXRSurfaceComponentDesc> componentList;
    std::vector<PlaneRow> planes;
};

// Built once on first use as a function-local static and returned by reference, so every test
// reads the same rows.
const std::vector<FormatRow>& Table() {
    static const std::vector<FormatRow> table = {
        {VXR_SURFACE_NV12,
         L"NV12",
         3,
         {{1, 0, 0, 1}, {2, 1, 0, 1}, {3, 1, 1, 1}},
         {{VXR_PLANE_Y, 1, 1, 1}, {VXR_PLANE_UV, 2, 2, 2}}},
        {VXR_SURFACE_YV12,
         L"YV12",
         3,
         {{1, 0, 0, 1}, {3, 1, 0, 1}, {2, 2, 0, 1}},
         {{VXR_PLANE_Y, 1, 1, 1}, {VXR_PLANE_V, 2, 2, 1}, {VXR_PLANE_U, 2, 2, 1}}},
        {VXR_SURFACE_BGRA,
         L"BGRA",
         4,
         {{6, 0, 0, 1}, {5, 0, 1, 1}, {4, 0, 2, 1}, {7, 0, 3, 1}},
         {{VXR_PLANE_PACKED, 1, 1, 4}}},
        {VXR_SURFACE_ARGB,
         L"ARGB",
         4,
         {{7, 0, 0, 1}, {4, 0, 1, 1}, {5, 0, 2, 1}, {6, 0, 3, 1}},
         {{VXR_PLANE_PACKED, 1, 1, 4}}},
        {VXR_SURFACE_RGBA,
         L"RGBA",
         4,
         {{4, 0, 0, 1}, {5, 0, 1, 1}, {6, 0, 2, 1}, {7, 0, 3, 1}},
         {{VXR_PLANE_PACKED, 1, 1, 4}}},
        {VXR_SURFACE_GRAY8, L"GRAY8", 1, {{1, 0, 0, 1}}, {{VXR_PLANE_PACKED, 1, 1, 1}}},
        {VXR_SURFACE_YUV420P,
         L"YUV420P",
         3,
         {{1, 0, 0, 1}, {2, 1, 0, 1}, {3, 2, 0, 1}},
         {{VXR_PLANE_Y, 1, 1, 1}, {VXR_PLANE_U, 2, 2, 1}, {VXR_PLANE_V, 2, 2, 1}}},
        {VXR_SURFACE_U8V8, L"U8V8", 2, {{2, 0, 0, 1}, {3, 0, 1, 1}}, {{VXR_PLANE_UV, 1, 1, 2}}},
        {VXR_SURFACE_YUY2,
         L"YUY2",
         2,
         {{1, 0, 0, 1}, {2, 0, 1, 1}, {1, 0, 2, 1}, {3, 0, 3, 1}},
         {{VXR_PLANE_PACKED, 2, 1, 2}}},
    };
    return table;
}

}  // namespace

TEST(SurfaceFormatTable, EveryFormatDescribesItsComponentsAndPlanes) {
    for (const FormatRow& row : Table()) {
        // Adds the format value to every failure message raised in this iteration, so a mismatch
        // points at its row.
        SCOPED_TRACE(testing::Message() << "format " << row.format);
        const VXRSurfaceFormatDescription* desc = VXRSurfaceGetFormatDescription(row.format);
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->format, row.format);
        EXPECT_EQ(desc->componentNumber, row.components);
        EXPECT_EQ(VXRSurfaceGetComponentCount(row.format), row.components);
        // Loops over the expected list rather than the count, so YUY2's four stored entries are
        // all checked even though its count is two.
        for (size_t c = 0; c < row.componentList.size(); ++c) {
            EXPECT_EQ(desc->components[c].componentId, row.componentList[c].componentId);
            EXPECT_EQ(desc->components[c].planeIndex, row.componentList[c].planeIndex);
            EXPECT_EQ(desc->components[c].offsetInPixel, row.componentList[c].offsetInPixel);
            // Every listed component is a single byte, so the size is checked against a constant
            // rather than a column.
            EXPECT_EQ(desc->components[c].sizeInBytes, 1);
        }
        // ASSERT ends the test at a plane-count mismatch, since the per-plane checks after it
        // assume the counts agree.
        ASSERT_EQ(VXRSurfaceGetNumberOfPlanes(row.format), row.planes.size());
        for (uint32_t p = 0; p < row.planes.size(); ++p) {
            EXPECT_EQ(VXRSurfaceGetPlaneType(row.format, p), row.planes[p].type);
            EXPECT_EQ(VXRSurfaceGetPlanePixelSizeInBytes(row.format, p), row.planes[p].pixelSize);
            // Starting at -1, which no row expects, makes a call that leaves its outputs unwritten
            // fail the comparison.
            int32_t x = -1, y = -1;
            VXRSurfaceGetPlaneSubsamplingRegion(row.format, p, &x, &y);
            EXPECT_EQ(x, row.planes[p].sx);
            EXPECT_EQ(y, row.planes[p].sy);
        }
        // Past the last plane: nothing.
        const uint32_t beyond = static_cast<uint32_t>(row.planes.size());
        // The index equal to the plane count is the first one past the end. For NV12, with two
        // planes, that is index 2.
        EXPECT_EQ(VXRSurfaceGetPlaneType(row.format, beyond), VXR_PLANE_UNKNOWN);
        EXPECT_EQ(VXRSurfaceGetPlanePixelSizeInBytes(row.format, beyond), 0);
        // Sentinel values. Past the last plane the call must leave both outputs untouched.
        int32_t x = 42, y = 43;
        VXRSurfaceGetPlaneSubsamplingRegion(row.format, beyond, &x, &y);
        EXPECT_EQ(x, 42);
        EXPECT_EQ(y, 43);
        // Name and parse must round-trip: the printed name of each format parses back to the same
        // value.
        EXPECT_STREQ(VXRSurfaceGetFormatName(row.format), row.name);
        EXPECT_EQ(VXRSurfaceGetFormatByName(row.name), row.format);
    }
}

TEST(SurfaceFormatTable, FormatsWithoutARowAnswerNothing) {
    // None of these values has a table row. They include zero, negative and large values, forced
    // into the enum by the cast.
    for (int32_t value : {0, 10, 11, -1, 1000}) {
        const VXR_SURFACE_FORMAT format = static_cast<VXR_SURFACE_FORMAT>(value);
        EXPECT_EQ(VXRSurfaceGetFormatDescription(format), nullptr);
        EXPECT_EQ(VXRSurfaceGetNumberOfPlanes(format), 0u);
        EXPECT_EQ(VXRSurfaceGetComponentCount(format), 0u);
        EXPECT_EQ(VXRSurfaceGetComponentDescription(format, VXR_SURFACE_COMPONENT_Y), nullptr);
        // A failed plane lookup returns 0, the same number as a real first plane, so callers
        // cannot tell the two apart from this value.
        EXPECT_EQ(VXRSurfaceGetPlaneIndex(format, VXR_PLANE_Y), 0u);
        EXPECT_EQ(VXRSurfaceGetPlaneType(format, 0), VXR_PLANE_UNKNOWN);
    }
    int32_t x = 5, y = 6;
    // With a null x pointer the call writes nothing at all, so y keeps its 6 even though plane 1
    // of NV12 is valid.
    VXRSurfaceGetPlaneSubsamplingRegion(VXR_SURFACE_NV12, 1, nullptr, &y);
    EXPECT_EQ(y, 6);
    // With both pointers given, NV12's plane 1 reports a 2-by-2 subsampling region, as in its
    // table row.
    VXRSurfaceGetPlaneSubsamplingRegion(VXR_SURFACE_NV12, 1, &x, &y);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 2);
}

TEST(SurfaceFormatTable, ComponentAndPlaneLookups) {
    // YUY2 stores four entries but counts two: its V is never found.
    EXPECT_EQ(VXRSurfaceGetComponentDescription(VXR_SURFACE_YUY2, VXR_SURFACE_COMPONENT_V), nullptr);
    const VXRSurfaceComponentDesc* u = VXRSurfaceGetComponentDescription(VXR_SURFACE_YUY2, VXR_SURFACE_COMPONENT_U);
    ASSERT_NE(u, nullptr);
    // In YUY2's packed pixel, U sits at byte offset 1.
    EXPECT_EQ(u->offsetInPixel, 1);
    const VXRSurfaceComponentDesc* v = VXRSurfaceGetComponentDescription(VXR_SURFACE_NV12, VXR_SURFACE_COMPONENT_V);
    ASSERT_NE(v, nullptr);
    // NV12's V shares interleaved plane 1 with U and comes second, at byte offset 1.
    EXPECT_EQ(v->planeIndex, 1);
    EXPECT_EQ(v->offsetInPixel, 1);
    // A packed RGB format carries no Y component, so the lookup returns null.
    EXPECT_EQ(VXRSurfaceGetComponentDescription(VXR_SURFACE_BGRA, VXR_SURFACE_COMPONENT_Y), nullptr);

    // NV12 has no separate U plane, so the lookup falls back to 0. That is the same answer as the
    // real Y plane on the next line.
    EXPECT_EQ(VXRSurfaceGetPlaneIndex(VXR_SURFACE_NV12, VXR_PLANE_U), 0u);
    EXPECT_EQ(VXRSurfaceGetPlaneIndex(VXR_SURFACE_NV12, VXR_PLANE_Y), 0u);
    EXPECT_EQ(VXRSurfaceGetPlaneIndex(VXR_SURFACE_NV12, VXR_PLANE_UV), 1u);
    // YV12 orders its planes Y, V, U, so U is at index 2. YUV420P orders them Y, U, V, so there V
    // is at index 2.
    EXPECT_EQ(VXRSurfaceGetPlaneIndex(VXR_SURFACE_YV12, VXR_PLANE_U), 2u);
    EXPECT_EQ(VXRSurfaceGetPlaneIndex(VXR_SURFACE_YUV420P, VXR_PLANE_V), 2u);
    // GRAY8's one plane is packed, not Y.
    EXPECT_EQ(VXRSurfaceGetPlaneType(VXR_SURFACE_GRAY8, 0), VXR_PLANE_PACKED);
}

// value is passed as both width and height, so each case expects the same number for both, along
// with the horizontal pitch of the plane.
TEST(SurfaceFormatTable, PlaneExtentsRoundOddSizes) {
    struct Case {
        VXR_SURFACE_FORMAT format;
        int32_t value;
        uint32_t plane;
        int32_t width, height, hpitch;
    };
    // Worked cases. For NV12, 1919 rounds up to 1920 for luma and halves to 960 for the UV plane,
    // whose pitch is 960 × 2 bytes = 1920. For YV12, 1081 becomes 1082 for luma and 541 for
    // chroma, with a 1-byte pitch of 541. YUY2 keeps 1919 unrounded. Past the last plane, NV12
    // still gives pitch 1920 with zero extents, YUV420P gives all zeros, and BGRA's plane 7 still
    // gives 640.
    const Case cases[] = {
        {VXR_SURFACE_NV12, 1919, 0, 1920, 1920, 1920},
        {VXR_SURFACE_NV12, 1919, 1, 960, 960, 1920},
        {VXR_SURFACE_NV12, 1919, 2, 0, 0, 1920},
        {VXR_SURFACE_NV12, 1, 1, 1, 1, 2},
        {VXR_SURFACE_YV12, 1081, 0, 1082, 1082, 1082},
        {VXR_SURFACE_YV12, 1081, 1, 541, 541, 541},
        {VXR_SURFACE_YUV420P, 1081, 2, 541, 541, 541},
        {VXR_SURFACE_YUV420P, 1081, 3, 0, 0, 0},
        {VXR_SURFACE_YUY2, 1919, 0, 1919, 1919, 1919},
        {VXR_SURFACE_BGRA, 640, 7, 640, 640, 640},
        {VXR_SURFACE_GRAY8, 33, 0, 33, 33, 33},
        {VXR_SURFACE_U8V8, 15, 0, 15, 15, 15},
        {VXR_SURFACE_ARGB, 3, 0, 3, 3, 3},
        {VXR_SURFACE_RGBA, 5, 0, 5, 5, 5},
        {static_cast<VXR_SURFACE_FORMAT>(10), 640, 0, 0, 0, 0},
        {static_cast<VXR_SURFACE_FORMAT>(-3), 640, 0, 0, 0, 0},
    };
    // Collection starts before the loop, so any trace from the cases would be counted at the end.
    vxr::test::TraceCapture trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " value " << c.value << " plane " << c.plane);
        EXPECT_EQ(VXRSurfaceGetPlaneWidth(c.format, c.value, c.plane), c.width);
        EXPECT_EQ(VXRSurfaceGetPlaneHeight(c.format, c.value, c.plane), c.height);
        EXPECT_EQ(VXRSurfaceGetPlaneHPitch(c.format, c.value, c.plane), c.hpitch);
    }
    // Values without a row are answered silently.
    EXPECT_EQ(trace.Count(), 0u);
}

// Unlike values that merely lack a row, VXR_SURFACE_UNKNOWN reaches an unhandled switch case. Each
// extent call on it traces one error line and returns 0.
TEST(SurfaceFormatTable, UnknownFormatExtentIsTracedAsUnhandledCase) {
    vxr::test::TraceCapture trace;
    EXPECT_EQ(VXRSurfaceGetPlaneWidth(VXR_SURFACE_UNKNOWN, 640, 0), 0);
    ASSERT_EQ(trace.Count(), 1u);
    // The line is checked by substring only, since it carries a source path and line number.
    const std::wstring line = trace.Lines()[0].line;
    EXPECT_NE(line.find(L"[VXRSurfaceImpl]"), std::wstring::npos) << line;
    EXPECT_NE(line.find(L"Error"), std::wstring::npos) << line;
    EXPECT_NE(line.find(L"Assertion failed:Unhandled case in switch statement file "), std::wstring::npos) << line;
    EXPECT_NE(line.find(L"surfaceformat.cpp line #"), std::wstring::npos) << line;
    EXPECT_EQ(VXRSurfaceGetPlaneHeight(VXR_SURFACE_UNKNOWN, 480, 1), 0);
    EXPECT_EQ(VXRSurfaceGetPlaneHPitch(VXR_SURFACE_UNKNOWN, 480, 1), 0);
    // One traced line per call: the width, height and pitch queries make three.
    EXPECT_EQ(trace.Count(), 3u);
}

TEST(SurfaceFormatNames, NamesAndParsing) {
    EXPECT_STREQ(VXRSurfaceGetFormatName(VXR_SURFACE_UNKNOWN), L"UNKNOWN");
    EXPECT_STREQ(VXRSurfaceGetFormatName(static_cast<VXR_SURFACE_FORMAT>(10)), L"Unexpected");
    EXPECT_STREQ(VXRSurfaceGetFormatName(static_cast<VXR_SURFACE_FORMAT>(-1)), L"Unexpected");

    struct Case {
        const wchar_t* name;
        VXR_SURFACE_FORMAT format;
    };
    // Parsing ignores case ("Nv12", "bgra") and accepts i420 as another name for YUV420P. It needs
    // an exact length: "NV1" and "NV12 " fail, and so does the empty string.
    const Case cases[] = {
        {L"i420", VXR_SURFACE_YUV420P}, {L"I420", VXR_SURFACE_YUV420P}, {L"yuv420p", VXR_SURFACE_YUV420P},
        {L"Nv12", VXR_SURFACE_NV12},    {L"bgra", VXR_SURFACE_BGRA},    {L"UNKNOWN", VXR_SURFACE_UNKNOWN},
        {L"", VXR_SURFACE_UNKNOWN},     {L"NV1", VXR_SURFACE_UNKNOWN},  {L"NV12 ", VXR_SURFACE_UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VXRSurfaceGetFormatByName(c.name), c.format) << c.name;
    }
    // A null name parses to UNKNOWN rather than failing.
    EXPECT_EQ(VXRSurfaceGetFormatByName(nullptr), VXR_SURFACE_UNKNOWN);

    // The exported list: ten rows in value order, ended by a null name.
    int count = 0;
    // Walks the exported list until its null-name terminator, checking that each row's value
    // equals its position.
    for (const VXREnumDescriptionEntry* entry = VXR_SURFACE_FORMAT_ENUM_DESCRIPTION; entry->name != nullptr;
         ++entry, ++count) {
        EXPECT_EQ(entry->value, count);
    }
    EXPECT_EQ(count, 10);
    // The terminator row itself carries value 0.
    EXPECT_EQ(VXR_SURFACE_FORMAT_ENUM_DESCRIPTION[10].value, 0);
}

TEST(MemoryTypeNames, BothWays) {
    struct Case {
        VXR_MEMORY_TYPE type;
        const wchar_t* name;
    };
    // Each memory type must round-trip through its exact upper-case name.
    const Case named[] = {{VXR_MEMORY_HOST, L"HOST"},     {VXR_MEMORY_DX9, L"DX9"},       {VXR_MEMORY_DX11, L"DX11"},
                          {VXR_MEMORY_OPENCL, L"OPENCL"}, {VXR_MEMORY_OPENGL, L"OPENGL"}, {VXR_MEMORY_KVB, L"KVB"}};
    for (const Case& c : named) {
        EXPECT_STREQ(VXRGetMemoryTypeName(c.type), c.name);
        EXPECT_EQ(VXRGetMemoryTypeByName(c.name), c.type);
    }
    // Values outside the named set, including 0 and negatives, all print as "UNKNOWN".
    for (int32_t value : {0, 6, 7, 100, -1}) {
        EXPECT_STREQ(VXRGetMemoryTypeName(static_cast<VXR_MEMORY_TYPE>(value)), L"UNKNOWN") << value;
    }
    // Unlike format names, memory-type parsing is case-sensitive: "dx11" does not match. A
    // trailing space or a null name also gives UNKNOWN.
    EXPECT_EQ(VXRGetMemoryTypeByName(L"dx11"), VXR_MEMORY_UNKNOWN);
    EXPECT_EQ(VXRGetMemoryTypeByName(L"UNKNOWN"), VXR_MEMORY_UNKNOWN);
    EXPECT_EQ(VXRGetMemoryTypeByName(L"DX11 "), VXR_MEMORY_UNKNOWN);
    EXPECT_EQ(VXRGetMemoryTypeByName(nullptr), VXR_MEMORY_UNKNOWN);
}

TEST(CodecNames, TableRowsAndGaps) {
    struct Case {
        int32_t id;
        const wchar_t* name;
    };
    // Rows come from several separate ranges (0–7, 1000–1001, 2000 onward, 3000–3006). The values
    // just past each range must fall back to "UNKNOWN".
    const Case cases[] = {
        {0, L"UNKNOWN"},
        {1, L"MPEG2"},
        {2, L"MPEG4"},
        {3, L"WMV3"},
        {4, L"VC1"},
        {5, L"H264"},
        {6, L"H264MVC"},
        {7, L"MJPEG"},
        {1000, L"RAWVIDEO"},
        {1001, L"RAWVIDEO_STEREO"},
        {3000, L"PCM_U8"},
        {3006, L"AAC"},
        {2000, L"MPEG1VIDEO"},
        {2005, L"RV20"},
        {2006, L"MJPEGB"},
        {2029, L"4XM"},
        {2109, L"8SVX_EXP"},
        {2110, L"8SVX_FIB"},
        {2146, L"DFA"},
        // Values without a row.
        {8, L"UNKNOWN"},
        {1002, L"UNKNOWN"},
        {2147, L"UNKNOWN"},
        {3007, L"UNKNOWN"},
        {-1, L"UNKNOWN"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(VXRGetCodecIDName(static_cast<VXR_CODEC_ID>(c.id)), c.name) << c.id;
    }
    // 164 rows: the 23 listed first and 2006 to 2146 without a gap.
    int named = 0;
    // Scans every id below 4000 and counts the ones whose name differs from "UNKNOWN".
    for (int32_t id = 0; id < 4000; ++id) {
        if (std::wcscmp(VXRGetCodecIDName(static_cast<VXR_CODEC_ID>(id)), L"UNKNOWN") != 0) {
            ++named;
        }
    }
    EXPECT_EQ(named, 163);  // every row but the one named "UNKNOWN"
}

TEST(Matrix2DAccessor, AddressesByRowPitchAndPixelStride) {
    // Three rows of 16 bytes; each element is the second byte of a 4-byte pixel.
    unsigned char bytes[48];
    for (int i = 0; i < 48; ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    // A width of 4 and a height of 3 over rows 16 bytes apart, with 4 bytes between elements,
    // starting at byte 1.
    const VXRMatrix2DAccessor<unsigned char, AddressStrait> accessor(4, 3, 16, 4, bytes + 1);
    EXPECT_EQ(accessor.GetWidth(), 4);
    EXPECT_EQ(accessor.GetHeight(), 3);
    EXPECT_EQ(static_cast<unsigned char>(accessor(0, 0)), 1);
    // The first index is the row and the second the column: element (0,3) is byte 1 + 0×16 + 3×4 =
    // 13.
    EXPECT_EQ(static_cast<unsigned char>(accessor(0, 3)), 13);
    // (2,1) lands on byte 1 + 2×16 + 1×4 = 37.
    EXPECT_EQ(static_cast<unsigned char>(accessor(2, 1)), 37);
    // With these arguments Address returns 5; only this one result is checked.
    EXPECT_EQ(AddressStrait::Address(5, 0, 9), 5);
}
