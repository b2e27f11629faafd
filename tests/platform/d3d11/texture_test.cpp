// Texture creation rules, formats, memory layout, private data and the sharing interface
// of the Direct3D 11 stand-in.
#include <algorithm>

#include "d3d11_test_support.h"

namespace {

// The sharing GUID a texture array carries its slice under (any GUID works the same).
DEFINE_GUID(kSliceGuid, 0x28115527, 0xe7c3, 0x4b66, 0x99, 0xd3, 0x4f, 0x2a, 0xe6, 0xb4, 0x7f, 0xaf);
// A second key, distinct from kSliceGuid. It serves as a key the texture never holds, so a lookup
// misses, and as the key for interface entries.
DEFINE_GUID(kOtherGuid, 0x01020304, 0x0506, 0x0708, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10);

// One format under test. elementBytes is the size of one element of the first plane: 1 for NV12's
// luma byte, 2 for P010's 16-bit luma. twoPlane makes the checks expect height * 3 / 2 rows and a
// PlaneCount of 2, with the chroma rows following the luma rows.
struct FormatCase {
    DXGI_FORMAT format;
    UINT elementBytes;
    bool twoPlane;
};

// EveryFormatWithEveryUsage walks this table against every entry of kUsages. elementBytes sets
// both the smallest row pitch accepted and how many bytes of each row are compared.
const FormatCase kFormats[] = {
    {DXGI_FORMAT_R10G10B10A2_UNORM, 4, false},
    {DXGI_FORMAT_R8G8B8A8_UNORM, 4, false},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4, false},
    {DXGI_FORMAT_R8G8B8A8_UINT, 4, false},
    {DXGI_FORMAT_R16G16_UNORM, 4, false},
    {DXGI_FORMAT_R32_FLOAT, 4, false},
    {DXGI_FORMAT_R32_UINT, 4, false},
    {DXGI_FORMAT_R8G8_UNORM, 2, false},
    {DXGI_FORMAT_R8G8_UINT, 2, false},
    {DXGI_FORMAT_R16_UNORM, 2, false},
    {DXGI_FORMAT_R16_FLOAT, 2, false},
    {DXGI_FORMAT_R8_UNORM, 1, false},
    {DXGI_FORMAT_R8_UINT, 1, false},
    {DXGI_FORMAT_A8_UNORM, 1, false},
    {DXGI_FORMAT_B8G8R8A8_UNORM, 4, false},
    {DXGI_FORMAT_B8G8R8X8_UNORM, 4, false},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4, false},
    {DXGI_FORMAT_NV12, 1, true},
    {DXGI_FORMAT_P010, 2, true},
    {DXGI_FORMAT_P016, 2, true},
    // The rest of the stand-in's table: typeless and integer variants of the same layouts.
    {DXGI_FORMAT_R10G10B10A2_TYPELESS, 4, false},
    {DXGI_FORMAT_R10G10B10A2_UINT, 4, false},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, false},
    {DXGI_FORMAT_R8G8B8A8_SNORM, 4, false},
    {DXGI_FORMAT_R8G8B8A8_SINT, 4, false},
    {DXGI_FORMAT_R16G16_TYPELESS, 4, false},
    {DXGI_FORMAT_R16G16_FLOAT, 4, false},
    {DXGI_FORMAT_R16G16_UINT, 4, false},
    {DXGI_FORMAT_R16G16_SNORM, 4, false},
    {DXGI_FORMAT_R16G16_SINT, 4, false},
    {DXGI_FORMAT_R32_TYPELESS, 4, false},
    {DXGI_FORMAT_R32_SINT, 4, false},
    {DXGI_FORMAT_R8G8_TYPELESS, 2, false},
    {DXGI_FORMAT_R8G8_SNORM, 2, false},
    {DXGI_FORMAT_R8G8_SINT, 2, false},
    {DXGI_FORMAT_R16_TYPELESS, 2, false},
    {DXGI_FORMAT_R16_UINT, 2, false},
    {DXGI_FORMAT_R16_SNORM, 2, false},
    {DXGI_FORMAT_R16_SINT, 2, false},
    {DXGI_FORMAT_R8_TYPELESS, 1, false},
    {DXGI_FORMAT_R8_SNORM, 1, false},
    {DXGI_FORMAT_R8_SINT, 1, false},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS, 4, false},
    {DXGI_FORMAT_B8G8R8X8_TYPELESS, 4, false},
    {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 4, false},
};

// One usage under test. name is printed in the trace, and bind and cpu hold the flags paired with
// usage in that entry.
struct UsageCase {
    const char* name;
    D3D11_USAGE usage;
    UINT bind;
    UINT cpu;
};

// Only the immutable entry is given initial data (see withData below), so the other four must read
// back as zeros. The staging entries carry no bind flags.
const UsageCase kUsages[] = {
    {"default", D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0},
    {"immutable", D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE, 0},
    {"dynamic", D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE},
    {"staging_read", D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ},
    {"staging_read_write", D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE},
};

// Every format with every usage: description kept, layout as promised, contents zero or
// the initial data.
TEST_F(D3D11Test, EveryFormatWithEveryUsage) {
    // Builds the device and context that every check below uses.
    MakeDevice();
    // A 6-element row is far narrower than the 256-byte pitch the layout checks expect. Every row
    // therefore carries padding, and ReadTexels must leave it out. For a 4-byte format, 24 bytes
    // of texels sit in a 256-byte row.
    const UINT width = 6, height = 4;
    for (const FormatCase& f : kFormats) {
        UINT support = 0;
        EXPECT_EQ(S_OK, device_->CheckFormatSupport(f.format, &support)) << f.format;
        EXPECT_NE(0u, support & D3D11_FORMAT_SUPPORT_TEXTURE2D) << f.format;
        for (const UsageCase& u : kUsages) {
            SCOPED_TRACE(testing::Message() << "format " << f.format << " usage " << u.name);
            const D3D11_TEXTURE2D_DESC desc = TexDesc(width, height, f.format, u.usage, u.bind, u.cpu);
            // A two-plane format adds half as many chroma rows again. A height of 4 gives 4 luma
            // rows plus 2 chroma rows, 6 in all.
            const UINT rows = f.twoPlane ? height * 3 / 2 : height;
            // The source is twice as long as the packed texels because its rows are padded to
            // twice their width. For a 4-byte format this is 6 * 4 * 4 * 2 = 192 bytes.
            std::vector<uint8_t> init(size_t{width} * f.elementBytes * rows * 2);
            // A varied byte pattern that never starts at zero. A copy taken from the wrong offset,
            // or a zero fill, then shows up as a mismatch.
            for (size_t i = 0; i < init.size(); ++i) init[i] = static_cast<uint8_t>(i * 5 + 1);
            // SysMemPitch is twice the packed row width. A copy that stepped by the texel width
            // instead of the pitch would pick up bytes from the padding.
            const D3D11_SUBRESOURCE_DATA data = {init.data(), width * f.elementBytes * 2, 0};  // padded source rows
            // Immutable textures must have initial data. The other usages are made empty so their
            // zero fill can be checked.
            const bool withData = u.usage == D3D11_USAGE_IMMUTABLE;
            Com<ID3D11Texture2D> texture = MakeTexture(desc, withData ? &data : nullptr);
            ASSERT_TRUE(texture);
            D3D11_TEXTURE2D_DESC got{};
            texture->GetDesc(&got);
            // Every field of the description comes back exactly as it was given.
            EXPECT_EQ(0, std::memcmp(&desc, &got, sizeof(desc)));

            const D3D11_STANDIN_SUBRESOURCE_MEMORY m = MemoryOf(texture.Get(), 0);
            // The block of memory starts on a 4096-byte boundary, and each row pitch is a multiple
            // of 256, the default alignment.
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(m.pData) % 4096);
            EXPECT_EQ(0u, m.RowPitch % 256);
            EXPECT_GE(m.RowPitch, width * f.elementBytes);
            EXPECT_EQ(rows, m.Rows);
            // Size covers every row of both planes at one pitch, so no gap sits between the
            // planes.
            EXPECT_EQ(size_t{m.RowPitch} * rows, m.Size);
            EXPECT_EQ(f.twoPlane ? 2u : 1u, m.PlaneCount);
            const std::vector<uint8_t> texels = ReadTexels(texture.Get(), 0);
            for (UINT row = 0; row < rows; ++row) {
                for (UINT x = 0; x < width * f.elementBytes; ++x) {
                    // The expected byte comes from the source at its padded pitch. The texels read
                    // back are packed at width * elementBytes per row, and for two-plane formats
                    // the chroma rows continue straight after the luma rows in both.
                    const uint8_t expected = withData ? init[size_t{row} * data.SysMemPitch + x] : 0;
                    ASSERT_EQ(expected, texels[size_t{row} * width * f.elementBytes + x])
                        << "row " << row << " byte " << x;
                }
            }
        }
    }
}

TEST_F(D3D11Test, NV12LayoutIsLumaThenInterleavedChroma) {
    MakeDevice();
    Com<ID3D11Texture2D> texture = MakeTexture(TexDesc(1920, 1080, DXGI_FORMAT_NV12));
    const D3D11_STANDIN_SUBRESOURCE_MEMORY m = MemoryOf(texture.Get(), 0);
    // 1920 bytes of luma round up to the next multiple of 256, which is 2048.
    EXPECT_EQ(2048u, m.RowPitch);
    // 1080 luma rows plus 540 chroma rows give 1080 * 3 / 2 = 1620.
    EXPECT_EQ(1620u, m.Rows);
    EXPECT_EQ(0u, m.PlaneOffset[0]);
    // The chroma plane begins right after the luma rows, at 2048 * 1080 = 2211840 bytes.
    EXPECT_EQ(2048u * 1080, m.PlaneOffset[1]);
    EXPECT_EQ(1080u, m.PlaneRows[0]);
    EXPECT_EQ(540u, m.PlaneRows[1]);
    EXPECT_EQ(1920u, m.PlaneWidth[0]);
    // The chroma plane holds 960 elements of 2 bytes each, one Cb and one Cr byte per pair. Each
    // chroma row therefore spans 1920 bytes, the same as a luma row.
    EXPECT_EQ(960u, m.PlaneWidth[1]);
    EXPECT_EQ(1u, m.PlaneElementBytes[0]);
    EXPECT_EQ(2u, m.PlaneElementBytes[1]);
}

// One description that creation must refuse. withData supplies initial data, so a refusal comes
// from the description itself and not from data being absent.
struct RefusalCase {
    const char* name;
    D3D11_TEXTURE2D_DESC desc;
    bool withData;
};

// Test names already say which case; print only the name.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Takes the base description by value and edits only that copy, so kBase and kNV12 stay unchanged
// for every later case. The captureless lambdas in the table convert to this function pointer.
D3D11_TEXTURE2D_DESC Modified(D3D11_TEXTURE2D_DESC d, void (*change)(D3D11_TEXTURE2D_DESC&)) {
    change(d);
    return d;
}

// The BGRA base for the general rules. Each case below changes only the fields its lambda sets.
const D3D11_TEXTURE2D_DESC kBase = TexDesc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM);
// The NV12 base for the rules specific to two-plane formats.
const D3D11_TEXTURE2D_DESC kNV12 = TexDesc(64, 32, DXGI_FORMAT_NV12);

// The limits are probed one step past their edge. Width 16385 is past 16384 and ArraySize 2049 is
// past 2048. A 64 x 32 texture has 7 mip levels (64, 32, 16, 8, 4, 2, 1), so 8 is one too many.
const RefusalCase kRefusals[] = {
    {"width_zero", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.Width = 0; }), false},
    {"height_zero", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.Height = 0; }), false},
    {"width_too_large", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.Width = 16385; }), false},
    {"array_zero", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.ArraySize = 0; }), false},
    {"array_too_large", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.ArraySize = 2049; }), false},
    {"format_unknown", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.Format = DXGI_FORMAT_UNKNOWN; }), false},
    {"format_depth", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.Format = DXGI_FORMAT_D32_FLOAT; }), false},
    {"format_yuy2", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.Format = DXGI_FORMAT_YUY2; }), false},
    {"nv12_odd_width", Modified(kNV12, [](D3D11_TEXTURE2D_DESC& d) { d.Width = 63; }), false},
    {"nv12_odd_height", Modified(kNV12, [](D3D11_TEXTURE2D_DESC& d) { d.Height = 31; }), false},
    {"p010_odd_width",
     Modified(kNV12,
              [](D3D11_TEXTURE2D_DESC& d) {
                  // P010 at width 1 tests the rule that the width must be even under a second
                  // two-plane format.
                  d.Format = DXGI_FORMAT_P010;
                  d.Width = 1;
              }),
     false},
    {"nv12_mip_chain", Modified(kNV12, [](D3D11_TEXTURE2D_DESC& d) { d.MipLevels = 2; }), false},
    {"multisampled", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.SampleDesc.Count = 4; }), false},
    {"sample_quality", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.SampleDesc.Quality = 1; }), false},
    {"too_many_mips", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.MipLevels = 8; }), false},
    {"unknown_usage", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.Usage = static_cast<D3D11_USAGE>(4); }), false},
    {"default_with_cpu_read",
     Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.CPUAccessFlags = D3D11_CPU_ACCESS_READ; }), false},
    {"unknown_cpu_flag", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.CPUAccessFlags = 0x1; }), false},
    {"immutable_without_data", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.Usage = D3D11_USAGE_IMMUTABLE; }),
     false},
    {"immutable_render_target",
     Modified(kBase,
              [](D3D11_TEXTURE2D_DESC& d) {
                  // This case carries initial data, as immutable requires, so only the
                  // render-target bind can cause the refusal.
                  d.Usage = D3D11_USAGE_IMMUTABLE;
                  d.BindFlags = D3D11_BIND_RENDER_TARGET;
              }),
     true},
    {"dynamic_cpu_read",
     Modified(kBase,
              [](D3D11_TEXTURE2D_DESC& d) {
                  // Dynamic textures allow CPU write access only, so adding read access is
                  // refused.
                  d.Usage = D3D11_USAGE_DYNAMIC;
                  d.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
              }),
     false},
    {"dynamic_no_cpu", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.Usage = D3D11_USAGE_DYNAMIC; }), false},
    {"dynamic_array",
     Modified(kBase,
              [](D3D11_TEXTURE2D_DESC& d) {
                  // The usage and CPU flags here are valid for dynamic, so the second array slice
                  // alone causes the refusal.
                  d.Usage = D3D11_USAGE_DYNAMIC;
                  d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
                  d.ArraySize = 2;
              }),
     false},
    {"dynamic_unordered_access",
     Modified(kBase,
              [](D3D11_TEXTURE2D_DESC& d) {
                  // Dynamic with write access is otherwise valid, so the unordered-access bind
                  // alone causes the refusal.
                  d.Usage = D3D11_USAGE_DYNAMIC;
                  d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
                  d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
              }),
     false},
    {"staging_with_bind",
     Modified(kBase,
              [](D3D11_TEXTURE2D_DESC& d) {
                  // Staging with read access keeps the base's bind flags, and those flags are what
                  // is refused.
                  d.Usage = D3D11_USAGE_STAGING;
                  d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
              }),
     false},
    {"staging_without_cpu",
     Modified(kBase,
              [](D3D11_TEXTURE2D_DESC& d) {
                  // The bind flags are cleared here, so only the missing CPU access causes the
                  // refusal.
                  d.Usage = D3D11_USAGE_STAGING;
                  d.BindFlags = 0;
              }),
     false},
    {"staging_shared",
     Modified(kBase,
              [](D3D11_TEXTURE2D_DESC& d) {
                  // Every other field makes a valid staging texture, so only the shared flag
                  // causes the refusal.
                  d.Usage = D3D11_USAGE_STAGING;
                  d.BindFlags = 0;
                  d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
                  d.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
              }),
     false},
    {"vertex_buffer_bind", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.BindFlags = D3D11_BIND_VERTEX_BUFFER; }),
     false},
    {"depth_stencil_bind", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.BindFlags = D3D11_BIND_DEPTH_STENCIL; }),
     false},
    {"unknown_bind", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.BindFlags = 0x100; }), false},
    {"decoder_bind_on_bgra", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.BindFlags = D3D11_BIND_DECODER; }), false},
    {"unknown_misc", Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.MiscFlags = 0x8; }), false},
    {"shared_and_keyed_mutex",
     Modified(kBase,
              [](D3D11_TEXTURE2D_DESC& d) {
                  // Plain sharing and keyed-mutex sharing are refused when both are set.
                  d.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
              }),
     false},
    {"nt_handle_alone",
     Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.MiscFlags = D3D11_RESOURCE_MISC_SHARED_NTHANDLE; }), false},
    {"cube_not_square",
     Modified(kBase,
              [](D3D11_TEXTURE2D_DESC& d) {
                  // Six slices satisfy the cube's array size, so the 64 x 32 size, which is not
                  // square, is what is refused.
                  d.MiscFlags = D3D11_RESOURCE_MISC_TEXTURECUBE;
                  d.ArraySize = 6;
              }),
     false},
    {"generate_mips_without_render_target",
     Modified(kBase, [](D3D11_TEXTURE2D_DESC& d) { d.MiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS; }), false},
};

// A fixture parameterized by RefusalCase, so that each table entry runs as its own test.
class TextureRefusalTest : public D3D11Test, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TextureRefusalTest, IsRefusedWithInvalidArg) {
    MakeDevice();
    const RefusalCase& c = GetParam();
    std::vector<uint8_t> bytes(64 * 4 * 48);
    const D3D11_SUBRESOURCE_DATA data = {bytes.data(), 64 * 4, 0};
    // The out pointer starts at a non-null value that is never dereferenced. The refused call must
    // overwrite it with null, not leave it as it was.
    ID3D11Texture2D* texture = reinterpret_cast<ID3D11Texture2D*>(static_cast<uintptr_t>(8));
    EXPECT_EQ(E_INVALIDARG, device_->CreateTexture2D(&c.desc, c.withData ? &data : nullptr, &texture));
    EXPECT_EQ(nullptr, texture);
    // Validation alone gives the same answer.
    EXPECT_EQ(E_INVALIDARG, device_->CreateTexture2D(&c.desc, c.withData ? &data : nullptr, nullptr));
    // Neither call may leave a texture alive.
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
    const auto journal = D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D);
    // There is one journal entry for each of the two calls. The first entry gives a non-empty
    // reason and no Source, because no texture was made.
    ASSERT_EQ(2u, journal.size());
    EXPECT_STRNE("", journal[0].Reason);
    EXPECT_EQ(nullptr, journal[0].Source);
}

// Each test is named after its case. GoogleTest needs these names to be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TextureRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(D3D11Test, ValidArgumentsWithoutOutputAnswerSFalse) {
    MakeDevice();
    // 0x88 is the unordered-access flag plus the shader-resource flag, on a shared NV12 texture.
    const D3D11_TEXTURE2D_DESC desc =
        TexDesc(64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, 0x88, 0, 1, 1, D3D11_RESOURCE_MISC_SHARED);
    // A valid description with no out pointer is only validated. It answers S_FALSE and makes
    // nothing, as the live count below confirms.
    EXPECT_EQ(S_FALSE, device_->CreateTexture2D(&desc, nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, device_->CreateTexture2D(nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
}

TEST_F(D3D11Test, AcceptsTheDescriptionsOfTheSystemsTextures) {
    MakeDevice();
    // These are descriptions that must be accepted. The last one asks for a full mip chain (0)
    // over 6 square slices, with cube and generate-mips flags. Its 0x28 bind includes render
    // target, the flag whose absence the generate_mips_without_render_target case refuses.
    const D3D11_TEXTURE2D_DESC descs[] = {
        // Surfaces: render target + shader resource, unordered access + shader resource, shared.
        TexDesc(1920, 1080, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, 0x88, 0, 1, 1, D3D11_RESOURCE_MISC_SHARED),
        TexDesc(1920, 1080, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, 0x28, 0, 1, 1, D3D11_RESOURCE_MISC_SHARED),
        TexDesc(1920, 1080, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, 0x28, 0, 1, 1, D3D11_RESOURCE_MISC_SHARED),
        TexDesc(640, 480, DXGI_FORMAT_R8_UNORM, D3D11_USAGE_DEFAULT, 0x88, 0, 1, 1, D3D11_RESOURCE_MISC_SHARED),
        TexDesc(640, 480, DXGI_FORMAT_R8G8_UNORM, D3D11_USAGE_DEFAULT, 0x88, 0, 1, 1, D3D11_RESOURCE_MISC_SHARED),
        // Mapping copies: staging and dynamic.
        StagingDesc(1920, 1080, DXGI_FORMAT_NV12, D3D11_CPU_ACCESS_READ),
        TexDesc(1920, 1080, DXGI_FORMAT_NV12, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE),
        // Decoder targets and encoder input arrays.
        TexDesc(1920, 1088, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_DECODER),
        TexDesc(1920, 1088, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_DECODER | D3D11_BIND_SHADER_RESOURCE, 0,
                8),
        TexDesc(1280, 720, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_VIDEO_ENCODER | D3D11_BIND_RENDER_TARGET),
        // A format the system does not take as a surface (attach refusal tests).
        TexDesc(64, 64, DXGI_FORMAT_R10G10B10A2_UNORM, D3D11_USAGE_DEFAULT, 0x28),
        TexDesc(64, 64, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, 0x28, 0, 6, 0,
                D3D11_RESOURCE_MISC_TEXTURECUBE | D3D11_RESOURCE_MISC_GENERATE_MIPS),
    };
    // Every description must yield a texture. On failure the message prints the format and bind
    // flags.
    for (const D3D11_TEXTURE2D_DESC& desc : descs) {
        Com<ID3D11Texture2D> texture = MakeTexture(desc);
        EXPECT_TRUE(texture) << "format " << desc.Format << " bind " << desc.BindFlags;
    }
}

TEST_F(D3D11Test, NV12SwitchTurnsSupportOff) {
    MakeDevice();
    UINT support = 0;
    // With the default settings, NV12 reports support both as a 2D texture and as decoder output.
    ASSERT_EQ(S_OK, device_->CheckFormatSupport(DXGI_FORMAT_NV12, &support));
    EXPECT_NE(0u, support & D3D11_FORMAT_SUPPORT_TEXTURE2D);
    EXPECT_NE(0u, support & D3D11_FORMAT_SUPPORT_DECODER_OUTPUT);

    // Turns NV12 off, which affects both the support query and texture creation.
    D3D11StandinSetFormatSupported(DXGI_FORMAT_NV12, FALSE);
    // The value is seeded with nonzero bits, so the check below proves the failing call writes
    // zero.
    support = 0xffff;
    EXPECT_EQ(E_FAIL, device_->CheckFormatSupport(DXGI_FORMAT_NV12, &support));
    EXPECT_EQ(0u, support);
    Com<ID3D11Texture2D> texture;
    const D3D11_TEXTURE2D_DESC nv12 = TexDesc(64, 64, DXGI_FORMAT_NV12);
    // While NV12 is off, creating an NV12 texture is refused, but other formats are still made.
    EXPECT_EQ(E_INVALIDARG, device_->CreateTexture2D(&nv12, nullptr, texture.Put()));
    EXPECT_TRUE(MakeTexture(TexDesc(64, 64, DXGI_FORMAT_B8G8R8A8_UNORM)));

    const auto checks = D3D11StandinJournal(D3D11_STANDIN_CALL_CHECK_FORMAT_SUPPORT);
    // There is one entry per CheckFormatSupport call: the one with NV12 on, then the one with it
    // off, which recorded E_FAIL.
    ASSERT_EQ(2u, checks.size());
    EXPECT_EQ(DXGI_FORMAT_NV12, checks[1].Format);
    EXPECT_EQ(E_FAIL, checks[1].Result);

    D3D11StandinSetFormatSupported(DXGI_FORMAT_NV12, TRUE);
    EXPECT_TRUE(MakeTexture(nv12));
    // A null out pointer is refused even for a supported format.
    EXPECT_EQ(E_INVALIDARG, device_->CheckFormatSupport(DXGI_FORMAT_NV12, nullptr));

    // An injected failure answers no bits either, so a caller that ignores the result falls back.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CHECK_FORMAT_SUPPORT, 0, 1, E_FAIL));
    // The value is seeded again, so the zeroing done by the injected failure can be seen.
    support = 0xffff;
    EXPECT_EQ(E_FAIL, device_->CheckFormatSupport(DXGI_FORMAT_NV12, &support));
    EXPECT_EQ(0u, support);
    // The injected call appears as the newest journal entry, with "injected" as its reason.
    EXPECT_STREQ("injected", D3D11StandinJournal(D3D11_STANDIN_CALL_CHECK_FORMAT_SUPPORT).back().Reason);
    // The injection covered one call only, so the next query succeeds and support is reported
    // again.
    EXPECT_EQ(S_OK, device_->CheckFormatSupport(DXGI_FORMAT_NV12, &support));
    EXPECT_NE(0u, support & D3D11_FORMAT_SUPPORT_TEXTURE2D);
}

// The row-pitch switch applies to textures made after it; the journal can be paused and cleared.
TEST_F(D3D11Test, PitchAlignmentAndJournalSwitches) {
    MakeDevice();
    // A value of 0, 48 or 8192 is refused. A refused value leaves the default 256 in force, as the
    // texture made next shows.
    EXPECT_FALSE(D3D11StandinSetRowPitchAlignment(0));
    EXPECT_FALSE(D3D11StandinSetRowPitchAlignment(48));
    EXPECT_FALSE(D3D11StandinSetRowPitchAlignment(8192));
    Com<ID3D11Texture2D> before = MakeTexture(TexDesc(100, 10, DXGI_FORMAT_NV12));
    ASSERT_TRUE(D3D11StandinSetRowPitchAlignment(1));
    // With an alignment of 1 the pitch is exactly the 100-byte width. The chroma plane then starts
    // at 100 * 10 = 1000.
    Com<ID3D11Texture2D> tight = MakeTexture(TexDesc(100, 10, DXGI_FORMAT_NV12));
    ASSERT_TRUE(D3D11StandinSetRowPitchAlignment(4096));
    // 200 bytes of R8G8 round up to a single 4096-byte pitch.
    Com<ID3D11Texture2D> wide = MakeTexture(TexDesc(100, 10, DXGI_FORMAT_R8G8_UNORM));
    // Each texture keeps the pitch it was made with, because changing the switch later does not
    // alter it.
    EXPECT_EQ(256u, MemoryOf(before.Get(), 0).RowPitch);
    EXPECT_EQ(100u, MemoryOf(tight.Get(), 0).RowPitch);
    EXPECT_EQ(100u * 10, MemoryOf(tight.Get(), 0).PlaneOffset[1]);
    EXPECT_EQ(4096u, MemoryOf(wide.Get(), 0).RowPitch);
    // Reset puts the alignment back to its default of 256.
    D3D11StandinReset();
    EXPECT_EQ(256u, MemoryOf(MakeTexture(TexDesc(100, 10, DXGI_FORMAT_R8_UNORM)).Get(), 0).RowPitch);

    D3D11StandinClearJournal();
    EXPECT_EQ(0u, D3D11StandinGetJournalSize());
    // While the journal is paused, creations leave no entries.
    D3D11StandinSetJournalEnabled(FALSE);
    EXPECT_TRUE(MakeTexture(TexDesc(4, 4, DXGI_FORMAT_R8_UNORM)));
    EXPECT_EQ(0u, D3D11StandinGetJournalSize());
    D3D11StandinSetJournalEnabled(TRUE);
    EXPECT_TRUE(MakeTexture(TexDesc(4, 4, DXGI_FORMAT_R8_UNORM)));
    // Only the creation made after the journal was turned back on is recorded, because the clear
    // above removed everything older.
    EXPECT_EQ(1u, D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D).size());
    D3D11_STANDIN_JOURNAL_ENTRY entry{};
    // Entries are indexed from zero, so an index equal to the size is one past the end and is
    // refused.
    EXPECT_FALSE(D3D11StandinGetJournalEntry(D3D11StandinGetJournalSize(), &entry));
}

TEST_F(D3D11Test, MipChainsAndArraysHaveOneBlockPerSubresource) {
    MakeDevice();
    Com<ID3D11Texture2D> texture =
        MakeTexture(TexDesc(8, 3, DXGI_FORMAT_R8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 3, 0));
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    EXPECT_EQ(4u, desc.MipLevels);  // 0 asked for the whole chain: 8, 4, 2, 1
    Com<ID3D11StandinTextureMemory> shared;
    ASSERT_EQ(S_OK, texture->QueryInterface(shared.Put()));
    // There are 3 slices of 4 mip levels each, which makes 12 subresources.
    ASSERT_EQ(12u, shared->GetSubresourceCount());
    const UINT widths[] = {8, 4, 2, 1};
    // Each level halves the height, rounds down and keeps at least 1: 3 gives 1, then 1, then 1.
    const UINT heights[] = {3, 1, 1, 1};
    std::vector<void*> blocks;
    for (UINT slice = 0; slice < 3; ++slice) {
        for (UINT mip = 0; mip < 4; ++mip) {
            D3D11_STANDIN_SUBRESOURCE_MEMORY m{};
            // D3D11CalcSubresource gives mip + slice * 4. Mip 2 of slice 1, for example, is
            // subresource 6.
            ASSERT_EQ(S_OK, shared->GetSubresourceMemory(D3D11CalcSubresource(mip, slice, 4), &m));
            EXPECT_EQ(widths[mip], m.Width);
            EXPECT_EQ(heights[mip], m.Height);
            blocks.push_back(m.pData);
        }
    }
    std::sort(blocks.begin(), blocks.end());
    // After sorting, std::unique returns end only if no two pointers match, which shows that each
    // subresource has its own block.
    EXPECT_EQ(blocks.end(), std::unique(blocks.begin(), blocks.end()));
    D3D11_STANDIN_SUBRESOURCE_MEMORY m{};
    // 12 is one past the last subresource, and a null output is refused as well.
    EXPECT_EQ(E_INVALIDARG, shared->GetSubresourceMemory(12, &m));
    EXPECT_EQ(E_INVALIDARG, shared->GetSubresourceMemory(0, nullptr));
    // The memory interface leads back to the texture it was queried from.
    EXPECT_EQ(texture.Get(), shared->GetTexture());
}

TEST_F(D3D11Test, InitialDataPitchIsHonouredForTwoPlaneFormats) {
    MakeDevice();
    // A pitch of 13 is odd and wider than the 8-byte rows, so the copy must step by the pitch for
    // each row.
    const UINT width = 8, height = 4, pitch = 13;
    // The source has 6 rows, 4 of luma and 2 of chroma, at a pitch of 13, which is 78 bytes.
    std::vector<uint8_t> source(size_t{pitch} * height * 3 / 2);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
    const D3D11_SUBRESOURCE_DATA data = {source.data(), pitch, 0};
    Com<ID3D11Texture2D> texture = MakeTexture(TexDesc(width, height, DXGI_FORMAT_NV12), &data);
    const std::vector<uint8_t> texels = ReadTexels(texture.Get(), 0);
    // The packed texels are 8 bytes by 6 rows, or 48 bytes.
    ASSERT_EQ(size_t{width} * 6, texels.size());
    for (UINT row = 0; row < 6; ++row) {
        // The chroma rows use the same pitch as the luma rows. Texel row 4 is therefore read from
        // source offset 4 * 13 = 52.
        for (UINT x = 0; x < width; ++x) EXPECT_EQ(source[size_t{row} * pitch + x], texels[size_t{row} * width + x]);
    }
    // Initial data without memory or with a short pitch is refused.
    const D3D11_SUBRESOURCE_DATA shortPitch = {source.data(), width - 1, 0};
    const D3D11_SUBRESOURCE_DATA noMemory = {nullptr, pitch, 0};
    Com<ID3D11Texture2D> refused;
    const D3D11_TEXTURE2D_DESC desc = TexDesc(width, height, DXGI_FORMAT_NV12);
    EXPECT_EQ(E_INVALIDARG, device_->CreateTexture2D(&desc, &shortPitch, refused.Put()));
    EXPECT_EQ(E_INVALIDARG, device_->CreateTexture2D(&desc, &noMemory, refused.Put()));
}

TEST_F(D3D11Test, InjectedTextureFailureHitsTheCountedCall) {
    MakeDevice();
    // Skip one CreateTexture2D call, then fail the next one with E_OUTOFMEMORY, so only the second
    // creation is hit.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_TEXTURE2D, 1, 1, E_OUTOFMEMORY));
    const D3D11_TEXTURE2D_DESC desc = TexDesc(32, 32, DXGI_FORMAT_B8G8R8A8_UNORM);
    Com<ID3D11Texture2D> first, second, third;
    EXPECT_EQ(S_OK, device_->CreateTexture2D(&desc, nullptr, first.Put()));
    EXPECT_EQ(E_OUTOFMEMORY, device_->CreateTexture2D(&desc, nullptr, second.Put()));
    // The failed call hands out no texture.
    EXPECT_FALSE(second);
    EXPECT_EQ(S_OK, device_->CreateTexture2D(&desc, nullptr, third.Put()));
    const auto journal = D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D);
    ASSERT_EQ(3u, journal.size());
    // A successful entry's Source is the texture that was created.
    EXPECT_EQ(first.Get(), journal[0].Source);
    EXPECT_EQ(E_OUTOFMEMORY, journal[1].Result);
    EXPECT_STREQ("injected", journal[1].Reason);
    // The failing entry still records the description it was given.
    EXPECT_EQ(32u, journal[1].Desc.Width);
    EXPECT_EQ(DXGI_FORMAT_B8G8R8A8_UNORM, journal[1].Desc.Format);
}

TEST_F(D3D11Test, TextureIdentityAndDestructionJournal) {
    MakeDevice();
    Com<ID3D11Texture2D> texture = MakeTexture(TexDesc(16, 16, DXGI_FORMAT_R8_UNORM));
    Com<ID3D11Resource> resource;
    ASSERT_EQ(S_OK, texture->QueryInterface(resource.Put()));
    // Querying for ID3D11Resource returns the texture's own resource base, not a separate object.
    EXPECT_EQ(static_cast<ID3D11Resource*>(texture.Get()), resource.Get());
    D3D11_RESOURCE_DIMENSION dimension{};
    resource->GetType(&dimension);
    EXPECT_EQ(D3D11_RESOURCE_DIMENSION_TEXTURE2D, dimension);
    Com<ID3D11Device> unrelated;
    // Asking for an interface the texture does not have gives E_NOINTERFACE.
    EXPECT_EQ(E_NOINTERFACE, texture->QueryInterface(unrelated.Put()));
    EXPECT_EQ(2u, RefCountOf(texture.Get()));  // texture + resource references
    const void* address = texture.Get();
    resource.Reset();
    // Release returning 0 shows the texture held no other references. Detach keeps Com from
    // releasing it a second time.
    EXPECT_EQ(0u, texture->Release());
    texture.Detach();
    const auto destroyed = D3D11StandinJournal(D3D11_STANDIN_CALL_DESTROY_TEXTURE);
    ASSERT_EQ(1u, destroyed.size());
    // The destroy journal records the address the texture had while it was alive.
    EXPECT_EQ(address, destroyed[0].Object);
}

// ---------------------------------------------------------------------------
// Private data
// ---------------------------------------------------------------------------
TEST_F(D3D11Test, PrivateDataRoundTrips) {
    MakeDevice();
    Com<ID3D11Texture2D> texture =
        MakeTexture(TexDesc(16, 16, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 8));
    // The slice of an array, as a 4-byte index.
    const UINT slice = 3;
    // The value is stored as 4 raw bytes under kSliceGuid.
    ASSERT_EQ(S_OK, texture->SetPrivateData(kSliceGuid, sizeof(slice), &slice));
    UINT index = 0, size = sizeof(index);
    ASSERT_EQ(S_OK, texture->GetPrivateData(kSliceGuid, &size, &index));
    EXPECT_EQ(3u, index);
    EXPECT_EQ(4u, size);

    // Size query, too small a buffer, a missing key, a null size.
    size = 0;
    // With null data, the call reports the stored size and copies nothing.
    EXPECT_EQ(S_OK, texture->GetPrivateData(kSliceGuid, &size, nullptr));
    EXPECT_EQ(4u, size);
    uint16_t small = 0;
    size = sizeof(small);
    // A 2-byte buffer is too small for the 4 bytes stored. The call answers DXGI_ERROR_MORE_DATA,
    // sets size to the 4 bytes needed and leaves the buffer untouched.
    EXPECT_EQ(DXGI_ERROR_MORE_DATA, texture->GetPrivateData(kSliceGuid, &size, &small));
    EXPECT_EQ(4u, size);
    EXPECT_EQ(0u, small);
    index = 77;
    size = sizeof(index);
    // A missing key sets size to 0 and writes nothing into the buffer.
    EXPECT_EQ(DXGI_ERROR_NOT_FOUND, texture->GetPrivateData(kOtherGuid, &size, &index));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(77u, index);  // a reader that ignores the result keeps its default
    // A null size pointer is refused.
    EXPECT_EQ(E_INVALIDARG, texture->GetPrivateData(kSliceGuid, nullptr, &index));

    // Overwrite with another size, then remove; null data with a size is refused.
    const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    // Storing under the same key replaces the 4-byte value with 7 bytes.
    ASSERT_EQ(S_OK, texture->SetPrivateData(kSliceGuid, sizeof(bytes), bytes));
    uint8_t back[7] = {};
    size = sizeof(back);
    ASSERT_EQ(S_OK, texture->GetPrivateData(kSliceGuid, &size, back));
    EXPECT_EQ(0, std::memcmp(bytes, back, sizeof(bytes)));
    // A nonzero size with null data is refused, while a size of 0 with null data removes the
    // entry.
    EXPECT_EQ(E_INVALIDARG, texture->SetPrivateData(kSliceGuid, 4, nullptr));
    ASSERT_EQ(S_OK, texture->SetPrivateData(kSliceGuid, 0, nullptr));
    size = sizeof(back);
    EXPECT_EQ(DXGI_ERROR_NOT_FOUND, texture->GetPrivateData(kSliceGuid, &size, back));

    // The device keeps its own, separate private data.
    ASSERT_EQ(S_OK, device_->SetPrivateData(kSliceGuid, sizeof(slice), &slice));
    size = sizeof(index);
    EXPECT_EQ(S_OK, device_->GetPrivateData(kSliceGuid, &size, &index));
    // The texture's entry stays removed even though the device now holds data under the same key.
    EXPECT_EQ(DXGI_ERROR_NOT_FOUND, texture->GetPrivateData(kSliceGuid, &size, &index));

    // The first recorded set is the 4-byte store made on the texture.
    const auto sets = D3D11StandinJournal(D3D11_STANDIN_CALL_SET_PRIVATE_DATA);
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(texture.Get(), sets[0].Object);
    EXPECT_TRUE(IsEqualGUID(kSliceGuid, sets[0].Guid));
    EXPECT_EQ(4u, sets[0].DataSize);
}

TEST_F(D3D11Test, PrivateDataInterfacesHoldAReference) {
    MakeDevice();
    Com<ID3D11Texture2D> holder = MakeTexture(TexDesc(4, 4, DXGI_FORMAT_R8_UNORM));
    Com<ID3D11Texture2D> held = MakeTexture(TexDesc(4, 4, DXGI_FORMAT_R8_UNORM));
    // Storing an interface adds one reference to held, taking its count from 1 to 2.
    ASSERT_EQ(S_OK, holder->SetPrivateDataInterface(kOtherGuid, held.Get()));
    EXPECT_EQ(2u, RefCountOf(held.Get()));
    IUnknown* out = nullptr;
    UINT size = sizeof(out);
    // An interface entry is read out as a pointer-sized value holding the stored interface.
    ASSERT_EQ(S_OK, holder->GetPrivateData(kOtherGuid, &size, &out));
    EXPECT_EQ(static_cast<IUnknown*>(held.Get()), out);
    // Reading the entry out adds a reference, so the caller must call Release, as the next line
    // does.
    EXPECT_EQ(3u, RefCountOf(held.Get()));  // handed out with a reference
    out->Release();
    // Replacing the entry with bytes releases the interface; so does the holder's death.
    const UINT value = 1;
    // Replacing the interface entry with bytes releases the stored reference, so the count falls
    // back to 1.
    ASSERT_EQ(S_OK, holder->SetPrivateData(kOtherGuid, sizeof(value), &value));
    EXPECT_EQ(1u, RefCountOf(held.Get()));
    ASSERT_EQ(S_OK, holder->SetPrivateDataInterface(kOtherGuid, held.Get()));
    // Destroying holder releases the interface it stored.
    holder.Reset();
    EXPECT_EQ(1u, RefCountOf(held.Get()));
    // Setting the same object again over itself keeps it alive.
    ASSERT_EQ(S_OK, device_->SetPrivateDataInterface(kOtherGuid, held.Get()));
    ASSERT_EQ(S_OK, device_->SetPrivateDataInterface(kOtherGuid, held.Get()));
    EXPECT_EQ(2u, RefCountOf(held.Get()));
    ASSERT_EQ(S_OK, device_->SetPrivateDataInterface(kOtherGuid, nullptr));
    EXPECT_EQ(1u, RefCountOf(held.Get()));
}

TEST_F(D3D11Test, PrivateDataFailuresCanBeInjected) {
    MakeDevice();
    Com<ID3D11Texture2D> texture = MakeTexture(TexDesc(4, 4, DXGI_FORMAT_R8_UNORM));
    const UINT slice = 5;
    ASSERT_EQ(S_OK, texture->SetPrivateData(kSliceGuid, sizeof(slice), &slice));
    // Skip no calls and fail the next GetPrivateData with E_FAIL. The stored value remains in
    // place.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_GET_PRIVATE_DATA, 0, 1, E_FAIL));
    UINT index = 0, size = sizeof(index);
    // The failed read leaves index at 0, and the following read returns the 5 that was stored.
    EXPECT_EQ(E_FAIL, texture->GetPrivateData(kSliceGuid, &size, &index));
    EXPECT_EQ(0u, index);
    EXPECT_EQ(S_OK, texture->GetPrivateData(kSliceGuid, &size, &index));
    EXPECT_EQ(5u, index);
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_SET_PRIVATE_DATA, 0, 1, E_OUTOFMEMORY));
    const UINT other = 6;
    // An injected allocation failure while setting keeps the old value of 5.
    EXPECT_EQ(E_OUTOFMEMORY, texture->SetPrivateData(kSliceGuid, sizeof(other), &other));
    EXPECT_EQ(S_OK, texture->GetPrivateData(kSliceGuid, &size, &index));
    EXPECT_EQ(5u, index);
}

// ---------------------------------------------------------------------------
// Sharing interface
// ---------------------------------------------------------------------------
TEST_F(D3D11Test, KeepAliveHoldsTheTextureAndItsDeviceUnseen) {
    MakeDevice();
    Com<ID3D11Texture2D> texture =
        MakeTexture(TexDesc(16, 8, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 2));
    Com<ID3D11StandinTextureMemory> shared;
    ASSERT_EQ(S_OK, texture->QueryInterface(shared.Put()));
    // The query adds one reference, so the count reads 2.
    EXPECT_EQ(2u, RefCountOf(texture.Get()));
    // KeepAlive takes a reference that RefCountOf does not show. After the queried reference is
    // dropped, the count reads 1 again while memory can still be used.
    shared->KeepAlive();
    ID3D11StandinTextureMemory* memory = shared.Detach();
    memory->Release();
    EXPECT_EQ(1u, RefCountOf(texture.Get()));  // the keep-alive reference is not public

    D3D11_STANDIN_SUBRESOURCE_MEMORY slice1{};
    // Slice 1's memory is fetched now so it can be written after every public reference has gone.
    ASSERT_EQ(S_OK, memory->GetSubresourceMemory(1, &slice1));
    // Every public reference to the texture, context and device is dropped, yet one texture and
    // one device stay alive under the keep-alive.
    texture.Reset();
    context_.Reset();
    device_.Reset();
    EXPECT_EQ(1u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
    EXPECT_EQ(1u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_DEVICE));
    // The memory stays usable (the address sanitizer would catch a freed block).
    std::memset(slice1.pData, 0x5A, slice1.Size);
    // Giving up the keep-alive frees both objects, so no object of any kind remains alive.
    memory->ReleaseKeepAlive();
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL));
}

}  // namespace
