// The texture formats the stand-in knows, with their memory layout.
#include "standin_internal.h"

#include <iterator>

namespace d3d11_standin {
namespace {

enum Group {
    // Numbering starts at 1, so a zero group value matches none of these.
    kR10G10B10A2 = 1,
    kR8G8B8A8,
    kR16G16,
    kR32,
    kR8G8,
    kR16,
    kR8,
    kA8,
    kB8G8R8A8,
    kB8G8R8X8,
    // Only NV12 uses this group.
    kNV12,
    // Shared by P010 and P016, which also share 2 bytes per element and the two-plane, even-size
    // rules in the table.
    kP010,
};

//   format                                  bytes  2-plane evenW  evenH  group         video
const FormatInfo kFormats[] = {
    {DXGI_FORMAT_R10G10B10A2_TYPELESS, 4, false, false, false, kR10G10B10A2, false},
    {DXGI_FORMAT_R10G10B10A2_UNORM, 4, false, false, false, kR10G10B10A2, false},
    {DXGI_FORMAT_R10G10B10A2_UINT, 4, false, false, false, kR10G10B10A2, false},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, false, false, false, kR8G8B8A8, false},
    {DXGI_FORMAT_R8G8B8A8_UNORM, 4, false, false, false, kR8G8B8A8, false},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4, false, false, false, kR8G8B8A8, false},
    {DXGI_FORMAT_R8G8B8A8_UINT, 4, false, false, false, kR8G8B8A8, false},
    {DXGI_FORMAT_R8G8B8A8_SNORM, 4, false, false, false, kR8G8B8A8, false},
    {DXGI_FORMAT_R8G8B8A8_SINT, 4, false, false, false, kR8G8B8A8, false},
    {DXGI_FORMAT_R16G16_TYPELESS, 4, false, false, false, kR16G16, false},
    {DXGI_FORMAT_R16G16_FLOAT, 4, false, false, false, kR16G16, false},
    {DXGI_FORMAT_R16G16_UNORM, 4, false, false, false, kR16G16, false},
    {DXGI_FORMAT_R16G16_UINT, 4, false, false, false, kR16G16, false},
    {DXGI_FORMAT_R16G16_SNORM, 4, false, false, false, kR16G16, false},
    {DXGI_FORMAT_R16G16_SINT, 4, false, false, false, kR16G16, false},
    {DXGI_FORMAT_R32_TYPELESS, 4, false, false, false, kR32, false},
    {DXGI_FORMAT_R32_FLOAT, 4, false, false, false, kR32, false},
    {DXGI_FORMAT_R32_UINT, 4, false, false, false, kR32, false},
    {DXGI_FORMAT_R32_SINT, 4, false, false, false, kR32, false},
    {DXGI_FORMAT_R8G8_TYPELESS, 2, false, false, false, kR8G8, false},
    {DXGI_FORMAT_R8G8_UNORM, 2, false, false, false, kR8G8, false},
    {DXGI_FORMAT_R8G8_UINT, 2, false, false, false, kR8G8, false},
    {DXGI_FORMAT_R8G8_SNORM, 2, false, false, false, kR8G8, false},
    {DXGI_FORMAT_R8G8_SINT, 2, false, false, false, kR8G8, false},
    {DXGI_FORMAT_R16_TYPELESS, 2, false, false, false, kR16, false},
    {DXGI_FORMAT_R16_FLOAT, 2, false, false, false, kR16, false},
    {DXGI_FORMAT_R16_UNORM, 2, false, false, false, kR16, false},
    {DXGI_FORMAT_R16_UINT, 2, false, false, false, kR16, false},
    {DXGI_FORMAT_R16_SNORM, 2, false, false, false, kR16, false},
    {DXGI_FORMAT_R16_SINT, 2, false, false, false, kR16, false},
    {DXGI_FORMAT_R8_TYPELESS, 1, false, false, false, kR8, false},
    {DXGI_FORMAT_R8_UNORM, 1, false, false, false, kR8, false},
    {DXGI_FORMAT_R8_UINT, 1, false, false, false, kR8, false},
    {DXGI_FORMAT_R8_SNORM, 1, false, false, false, kR8, false},
    {DXGI_FORMAT_R8_SINT, 1, false, false, false, kR8, false},
    {DXGI_FORMAT_A8_UNORM, 1, false, false, false, kA8, false},
    {DXGI_FORMAT_B8G8R8A8_UNORM, 4, false, false, false, kB8G8R8A8, false},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS, 4, false, false, false, kB8G8R8A8, false},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4, false, false, false, kB8G8R8A8, false},
    {DXGI_FORMAT_B8G8R8X8_UNORM, 4, false, false, false, kB8G8R8X8, false},
    {DXGI_FORMAT_B8G8R8X8_TYPELESS, 4, false, false, false, kB8G8R8X8, false},
    {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 4, false, false, false, kB8G8R8X8, false},
    {DXGI_FORMAT_NV12, 1, true, true, true, kNV12, true},
    {DXGI_FORMAT_P010, 2, true, true, true, kP010, true},
    {DXGI_FORMAT_P016, 2, true, true, true, kP010, true},
};

// The typeless entries of kFormats. FormatSupportBits withholds shader, render-target and UAV
// support from them, so they are only storage.
bool IsTypeless(DXGI_FORMAT f) {
    switch (f) {
        case DXGI_FORMAT_R10G10B10A2_TYPELESS:
        case DXGI_FORMAT_R8G8B8A8_TYPELESS:
        case DXGI_FORMAT_R16G16_TYPELESS:
        case DXGI_FORMAT_R32_TYPELESS:
        case DXGI_FORMAT_R8G8_TYPELESS:
        case DXGI_FORMAT_R16_TYPELESS:
        case DXGI_FORMAT_R8_TYPELESS:
        case DXGI_FORMAT_B8G8R8A8_TYPELESS:
        case DXGI_FORMAT_B8G8R8X8_TYPELESS:
            return true;
        default:
            return false;
    }
}

// Precondition: alignment is non-zero. The result rounds value up to the next multiple, e.g. 100
// with 64 gives (163 / 64) * 64 = 128, while 7680 with 256 stays 7680.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

// Linear search of the static table, giving null for any format not listed. A returned pointer
// stays valid for the life of the program.
const FormatInfo* FindFormat(DXGI_FORMAT format) {
    for (const FormatInfo& info : kFormats) {
        if (info.format == format) return &info;
    }
    return nullptr;
}

// Every known format gets 2-D texture and CPU-lock support. Two-plane formats add shader,
// render-target, UAV and every video bit, but never cube or mip support.
UINT FormatSupportBits(const FormatInfo& info) {
    UINT bits = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_CPU_LOCKABLE;
    if (info.twoPlane) {
        bits |= D3D11_FORMAT_SUPPORT_SHADER_LOAD | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE |
                D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_TYPED_UNORDERED_ACCESS_VIEW |
                D3D11_FORMAT_SUPPORT_DECODER_OUTPUT | D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_OUTPUT |
                D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_INPUT | D3D11_FORMAT_SUPPORT_VIDEO_ENCODER;
    } else {
        // Single-plane formats, typeless ones included, allow cube textures and mips.
        bits |= D3D11_FORMAT_SUPPORT_TEXTURECUBE | D3D11_FORMAT_SUPPORT_MIP;
        if (!IsTypeless(info.format)) {
            bits |= D3D11_FORMAT_SUPPORT_SHADER_LOAD | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE |
                    D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_TYPED_UNORDERED_ACCESS_VIEW;
        }
        // Only these three UNORM formats may feed or receive the video processor. Their sRGB and
        // typeless siblings may not.
        if (info.format == DXGI_FORMAT_B8G8R8A8_UNORM || info.format == DXGI_FORMAT_R8G8B8A8_UNORM ||
            info.format == DXGI_FORMAT_R10G10B10A2_UNORM) {
            bits |= D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_OUTPUT | D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_INPUT;
        }
    }
    return bits;
}

// Worked example, NV12 1920x1080 with a pitch alignment of 256: rowBytes = 1920, rowPitch = 2048,
// rows = 1080 + 540 = 1620, so size = 2048 × 1620 = 3,317,760 bytes.
SubresourceLayout LayoutOf(const FormatInfo& info, UINT width, UINT height, UINT pitchAlignment) {
    SubresourceLayout layout{};
    layout.width = width;
    layout.height = height;
    // Two-plane formats: a chroma row holds width/2 pairs, as many bytes as a luma row.
    layout.rowBytes = width * info.elementBytes;
    // The narrowing back to UINT assumes the aligned pitch fits, which it does for rowBytes well
    // under 4 GiB.
    layout.rowPitch = static_cast<UINT>(AlignUp(layout.rowBytes, pitchAlignment));
    // The chroma plane adds half the luma rows, rounded down for an odd height.
    layout.rows = info.twoPlane ? height + height / 2 : height;
    // Widened before multiplying, so a large pitch times the rows cannot overflow 32 bits.
    layout.size = uint64_t{layout.rowPitch} * layout.rows;
    return layout;
}

}  // namespace d3d11_standin
