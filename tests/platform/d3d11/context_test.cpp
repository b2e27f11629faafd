// Copies, updates and host mapping on the immediate context of the Direct3D 11 stand-in.
#include "d3d11_test_support.h"

namespace {

class ContextTest : public D3D11Test {
protected:
    // The base set-up runs before MakeDevice, and every test body calls context_ only after both.
    void SetUp() override {
        D3D11Test::SetUp();
        MakeDevice();
    }

    // The last journal entry of a kind.
    static D3D11_STANDIN_JOURNAL_ENTRY Last(D3D11_STANDIN_CALL call) {
        // An empty journal for the kind is reported as a test failure without stopping the test.
        // The caller then gets a value-initialized entry, so its own field checks fail instead of
        // back() being called on an empty vector.
        const auto entries = D3D11StandinJournal(call);
        EXPECT_FALSE(entries.empty());
        return entries.empty() ? D3D11_STANDIN_JOURNAL_ENTRY{} : entries.back();
    }
};

// Texel byte at (x, y) of plane `plane` of a subresource, read through the shared memory.
uint8_t ByteAt(ID3D11Texture2D* texture, UINT subresource, UINT plane, UINT xByte, UINT y) {
    // The offset is the plane's start plus y rows of RowPitch plus xByte, which counts bytes, not
    // texels. For example, plane 1 at y 2 with RowPitch 64 and xByte 5 reads PlaneOffset[1] + 133.
    // Widening y to size_t makes the product be computed in size_t.
    const D3D11_STANDIN_SUBRESOURCE_MEMORY m = MemoryOf(texture, subresource);
    return static_cast<const uint8_t*>(m.pData)[m.PlaneOffset[plane] + size_t{y} * m.RowPitch + xByte];
}

// For each format, a null-box CopySubresourceRegion and a CopyResource must both answer S_OK in
// the journal and leave the destination equal to the source, byte for byte.
TEST_F(ContextTest, WholeCopyIsByteExact) {
    for (DXGI_FORMAT format : {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM,
                               DXGI_FORMAT_NV12, DXGI_FORMAT_P010}) {
        SCOPED_TRACE(format);
        Com<ID3D11Texture2D> src = MakeTexture(TexDesc(34, 18, format));
        Com<ID3D11Texture2D> dst = MakeTexture(TexDesc(34, 18, format));
        FillTexels(src.Get(), 0, 11);
        context_->CopySubresourceRegion(dst.Get(), 0, 0, 0, 0, src.Get(), 0, nullptr);
        EXPECT_EQ(S_OK, Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).Result);
        EXPECT_EQ(ReadTexels(src.Get(), 0), ReadTexels(dst.Get(), 0));

        Com<ID3D11Texture2D> whole = MakeTexture(TexDesc(34, 18, format));
        context_->CopyResource(whole.Get(), src.Get());
        EXPECT_EQ(S_OK, Last(D3D11_STANDIN_CALL_COPY_RESOURCE).Result);
        EXPECT_EQ(ReadTexels(src.Get(), 0), ReadTexels(whole.Get(), 0));
    }
}

// A box copied to an offset: the region moves, every other byte of the destination stays
// zero. For the two-plane formats the chroma region moves with it.
TEST_F(ContextTest, BoxedCopyMovesOnlyTheRegion) {
    struct Case {
        DXGI_FORMAT format;
        UINT bytes;
        bool twoPlane;
    };
    for (const Case& c :
         {Case{DXGI_FORMAT_B8G8R8A8_UNORM, 4, false}, Case{DXGI_FORMAT_R8_UNORM, 1, false},
          Case{DXGI_FORMAT_R8G8_UNORM, 2, false}, Case{DXGI_FORMAT_NV12, 1, true}, Case{DXGI_FORMAT_P010, 2, true}}) {
        SCOPED_TRACE(c.format);
        const UINT width = 16, height = 12;
        Com<ID3D11Texture2D> src = MakeTexture(TexDesc(width, height, c.format));
        Com<ID3D11Texture2D> dst = MakeTexture(TexDesc(width, height, c.format));
        FillTexels(src.Get(), 0, 3);
        // The fields are left, top, front, right, bottom, back, so the box covers source columns
        // 2..7 and rows 4..9 of one slice: a 6 x 6 region, the 6 used in the inside tests below.
        const D3D11_BOX box = {2, 4, 0, 8, 10, 1};
        const UINT dstX = 6, dstY = 2;
        context_->CopySubresourceRegion(dst.Get(), 0, dstX, dstY, 0, src.Get(), 0, &box);
        // The entry records the box, the destination offsets and both textures, checked here
        // before the bytes.
        const D3D11_STANDIN_JOURNAL_ENTRY entry = Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION);
        ASSERT_EQ(S_OK, entry.Result) << entry.Reason;
        EXPECT_TRUE(entry.HasBox);
        EXPECT_EQ(0, std::memcmp(&box, &entry.Box, sizeof(box)));
        EXPECT_EQ(dstX, entry.DstX);
        EXPECT_EQ(dstY, entry.DstY);
        EXPECT_EQ(dst.Get(), entry.Object);
        EXPECT_EQ(src.Get(), entry.Source);

        for (UINT y = 0; y < height; ++y) {
            for (UINT x = 0; x < width; ++x) {
                // Destination texel (6, 2) must hold source (2, 4), and (11, 7) must hold source
                // (7, 9). Every texel outside x 6..11 and y 2..7 must stay zero.
                const bool inside = x >= dstX && x < dstX + 6 && y >= dstY && y < dstY + 6;
                for (UINT b = 0; b < c.bytes; ++b) {
                    const uint8_t expected =
                        inside ? ByteAt(src.Get(), 0, 0, (x - dstX + box.left) * c.bytes + b, y - dstY + box.top) : 0;
                    ASSERT_EQ(expected, ByteAt(dst.Get(), 0, 0, x * c.bytes + b, y)) << x << "," << y;
                }
            }
        }
        // Only NV12 and P010 have a second plane to check.
        if (!c.twoPlane) continue;
        // Chroma: pairs at half resolution, as many bytes per row as luma.
        for (UINT y = 0; y < height / 2; ++y) {
            for (UINT xb = 0; xb < width * c.bytes; ++xb) {
                const bool inside =
                    xb >= dstX * c.bytes && xb < (dstX + 6) * c.bytes && y >= dstY / 2 && y < dstY / 2 + 3;
                // The chroma source byte is taken from row y - 1 + box.top / 2 and byte xb - dstX
                // * bytes + box.left * bytes.
                const uint8_t expected = inside ? ByteAt(src.Get(), 0, 1, xb - dstX * c.bytes + box.left * c.bytes,
                                                         y - dstY / 2 + box.top / 2)
                                                : 0;
                ASSERT_EQ(expected, ByteAt(dst.Get(), 0, 1, xb, y)) << xb << "," << y;
            }
        }
    }
}

TEST_F(ContextTest, CopiesBetweenArraySlices) {
    // Both textures have four array slices. Each source slice gets its own seed, 0, 40, 80 and
    // 120, so a copy from the wrong slice shows in the bytes.
    Com<ID3D11Texture2D> src =
        MakeTexture(TexDesc(16, 8, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 4));
    Com<ID3D11Texture2D> dst =
        MakeTexture(TexDesc(16, 8, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 4));
    for (UINT slice = 0; slice < 4; ++slice) FillTexels(src.Get(), slice, static_cast<uint8_t>(40 * slice));
    // One slice's length of zeros. The checks below expect every slice of dst that the copy did
    // not target to read back as all zero.
    const std::vector<uint8_t> zero(ReadTexels(dst.Get(), 0).size(), 0);

    // Source slice 3 goes to destination slice 1 with a null box, so the whole slice is copied.
    context_->CopySubresourceRegion(dst.Get(), 1, 0, 0, 0, src.Get(), 3, nullptr);
    EXPECT_EQ(ReadTexels(src.Get(), 3), ReadTexels(dst.Get(), 1));
    EXPECT_EQ(zero, ReadTexels(dst.Get(), 0));
    EXPECT_EQ(zero, ReadTexels(dst.Get(), 2));
    EXPECT_EQ(zero, ReadTexels(dst.Get(), 3));

    // Within one texture, between two of its slices.
    context_->CopySubresourceRegion(src.Get(), 0, 0, 0, 0, src.Get(), 2, nullptr);
    EXPECT_EQ(S_OK, Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).Result);
    EXPECT_EQ(ReadTexels(src.Get(), 2), ReadTexels(src.Get(), 0));
    // The journal keeps both subresource indices, and HasBox is false because the box was null.
    const D3D11_STANDIN_JOURNAL_ENTRY entry = Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION);
    EXPECT_EQ(0u, entry.Subresource);
    EXPECT_EQ(2u, entry.SrcSubresource);
    EXPECT_FALSE(entry.HasBox);
}

// The destination-bounds rule: a 1920 x 1080 region fits a 1920 x 1088 texture at row 8, not 9.
TEST_F(ContextTest, DestinationBoundsAreExact) {
    Com<ID3D11Texture2D> src = MakeTexture(TexDesc(1920, 1080, DXGI_FORMAT_R8_UNORM));
    Com<ID3D11Texture2D> dst = MakeTexture(TexDesc(1920, 1088, DXGI_FORMAT_R8_UNORM));
    FillTexels(src.Get(), 0, 1);
    const D3D11_BOX box = {0, 0, 0, 1920, 1080, 1};
    // 8 + 1080 = 1088 rows fits exactly, so source row 1079 lands on the last destination row,
    // 1087.
    context_->CopySubresourceRegion(dst.Get(), 0, 0, 8, 0, src.Get(), 0, &box);
    EXPECT_EQ(S_OK, Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).Result);
    EXPECT_EQ(ByteAt(src.Get(), 0, 0, 5, 1079), ByteAt(dst.Get(), 0, 0, 5, 1087));
    // 9 + 1080 = 1089 is one row past the texture, so the copy is refused.
    context_->CopySubresourceRegion(dst.Get(), 0, 0, 9, 0, src.Get(), 0, &box);
    EXPECT_EQ(E_INVALIDARG, Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).Result);
}

// Copies that break a rule do nothing; the journal says why.
TEST_F(ContextTest, InvalidCopiesChangeNothing) {
    Com<ID3D11Texture2D> bgra = MakeTexture(TexDesc(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM));
    Com<ID3D11Texture2D> bgraSrgb = MakeTexture(TexDesc(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB));
    Com<ID3D11Texture2D> rgba = MakeTexture(TexDesc(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM));
    Com<ID3D11Texture2D> nv12 = MakeTexture(TexDesc(16, 16, DXGI_FORMAT_NV12));
    Com<ID3D11Texture2D> nv12Src = MakeTexture(TexDesc(16, 16, DXGI_FORMAT_NV12));
    Com<ID3D11Texture2D> staging = MakeTexture(StagingDesc(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM));
    // The immutable texture needs initial data: 16 texels of 4 bytes give the pitch of 64.
    std::vector<uint8_t> init(16 * 16 * 4, 9);
    const D3D11_SUBRESOURCE_DATA data = {init.data(), 64, 0};
    Com<ID3D11Texture2D> immutable = MakeTexture(
        TexDesc(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE), &data);
    FillTexels(bgra.Get(), 0, 1);
    FillTexels(nv12Src.Get(), 0, 1);

    // A texture from a second device backs the "other device" case.
    Com<ID3D11Device> otherDevice;
    ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      otherDevice.Put(), nullptr, nullptr));
    Com<ID3D11Texture2D> foreign;
    const D3D11_TEXTURE2D_DESC foreignDesc = TexDesc(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM);
    ASSERT_EQ(S_OK, otherDevice->CreateTexture2D(&foreignDesc, nullptr, foreign.Put()));

    // outside ends at column 17 of a 16-wide source. deep spans two slices. odd starts at an odd
    // column, which the NV12 case refuses. small is a valid 4 x 4 box.
    const D3D11_BOX outside = {8, 8, 0, 17, 16, 1};
    const D3D11_BOX deep = {0, 0, 0, 4, 4, 2};
    const D3D11_BOX odd = {1, 0, 0, 5, 4, 1};
    const D3D11_BOX small = {0, 0, 0, 4, 4, 1};
    struct Case {
        const char* name;
        ID3D11Texture2D* dst;
        UINT dstSub;
        UINT x, y, z;
        ID3D11Texture2D* src;
        UINT srcSub;
        const D3D11_BOX* box;
    };
    // Most cases copy bgra into bgraSrgb, a pairing shown to succeed further down, so the case's
    // one named fault is what must cause the refusal. For example, "destination outside" places a
    // 4-wide box at x 13, which needs 17 columns.
    const Case cases[] = {
        {"box outside the source", rgba.Get(), 0, 0, 0, 0, bgra.Get(), 0, &outside},
        {"box deeper than one slice", bgraSrgb.Get(), 0, 0, 0, 0, bgra.Get(), 0, &deep},
        {"destination outside", bgraSrgb.Get(), 0, 13, 0, 0, bgra.Get(), 0, &small},
        {"destination z", bgraSrgb.Get(), 0, 0, 0, 1, bgra.Get(), 0, &small},
        {"destination subresource", bgraSrgb.Get(), 1, 0, 0, 0, bgra.Get(), 0, nullptr},
        {"source subresource", bgraSrgb.Get(), 0, 0, 0, 0, bgra.Get(), 1, nullptr},
        {"formats differ", rgba.Get(), 0, 0, 0, 0, bgra.Get(), 0, nullptr},
        {"two-plane to one-plane", bgraSrgb.Get(), 0, 0, 0, 0, nv12Src.Get(), 0, nullptr},
        {"same subresource", bgra.Get(), 0, 4, 4, 0, bgra.Get(), 0, &small},
        {"immutable destination", immutable.Get(), 0, 0, 0, 0, bgra.Get(), 0, nullptr},
        {"odd box on NV12", nv12.Get(), 0, 0, 0, 0, nv12Src.Get(), 0, &odd},
        {"odd destination on NV12", nv12.Get(), 0, 1, 0, 0, nv12Src.Get(), 0, &small},
        {"other device", bgraSrgb.Get(), 0, 0, 0, 0, foreign.Get(), 0, nullptr},
        {"null source", bgraSrgb.Get(), 0, 0, 0, 0, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Subresource 0 is read whatever dstSub says, so the case that names destination
        // subresource 1 still compares a subresource that exists.
        const std::vector<uint8_t> before = ReadTexels(c.dst, c.dstSub < 1 ? c.dstSub : 0);
        context_->CopySubresourceRegion(c.dst, c.dstSub, c.x, c.y, c.z, c.src, c.srcSub, c.box);
        const D3D11_STANDIN_JOURNAL_ENTRY entry = Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION);
        EXPECT_EQ(E_INVALIDARG, entry.Result);
        // Every refusal must carry a non-empty reason in the journal.
        EXPECT_STRNE("", entry.Reason);
        EXPECT_EQ(before, ReadTexels(c.dst, c.dstSub < 1 ? c.dstSub : 0));
    }
    // Formats of one bit layout copy into each other.
    context_->CopySubresourceRegion(bgraSrgb.Get(), 0, 0, 0, 0, bgra.Get(), 0, nullptr);
    EXPECT_EQ(S_OK, Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).Result);
    // An empty box is valid and copies nothing.
    const D3D11_BOX empty = {4, 4, 0, 4, 8, 1};
    const std::vector<uint8_t> before = ReadTexels(rgba.Get(), 0);
    context_->CopySubresourceRegion(rgba.Get(), 0, 0, 0, 0, staging.Get(), 0, &empty);
    // The staging texture is B8G8R8A8 and rgba is R8G8B8A8, so the format check refuses this
    // before the empty box is considered.
    EXPECT_EQ(E_INVALIDARG, Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).Result);  // formats differ first
    context_->CopySubresourceRegion(bgraSrgb.Get(), 0, 0, 0, 0, staging.Get(), 0, &empty);
    // With compatible formats, the empty box answers S_FALSE and copies nothing.
    EXPECT_EQ(S_FALSE, Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).Result);
    EXPECT_EQ(before, ReadTexels(rgba.Get(), 0));

    // CopyResource needs equal sizes.
    Com<ID3D11Texture2D> larger = MakeTexture(TexDesc(32, 16, DXGI_FORMAT_B8G8R8A8_UNORM));
    context_->CopyResource(larger.Get(), bgra.Get());
    EXPECT_EQ(E_INVALIDARG, Last(D3D11_STANDIN_CALL_COPY_RESOURCE).Result);
    context_->CopyResource(bgra.Get(), bgra.Get());
    EXPECT_EQ(E_INVALIDARG, Last(D3D11_STANDIN_CALL_COPY_RESOURCE).Result);
}

// While the staging texture is mapped, it can be neither the source nor the destination of either
// copy call. After Unmap, the same copy answers S_OK.
TEST_F(ContextTest, NoCopyIntoOrOutOfAMappedResource) {
    Com<ID3D11Texture2D> texture = MakeTexture(TexDesc(8, 8, DXGI_FORMAT_R8_UNORM));
    Com<ID3D11Texture2D> staging = MakeTexture(StagingDesc(8, 8, DXGI_FORMAT_R8_UNORM));
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(S_OK, context_->Map(staging.Get(), 0, D3D11_MAP_READ_WRITE, 0, &mapped));
    context_->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, texture.Get(), 0, nullptr);
    EXPECT_EQ(E_INVALIDARG, Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).Result);
    context_->CopySubresourceRegion(texture.Get(), 0, 0, 0, 0, staging.Get(), 0, nullptr);
    EXPECT_EQ(E_INVALIDARG, Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).Result);
    context_->CopyResource(texture.Get(), staging.Get());
    EXPECT_EQ(E_INVALIDARG, Last(D3D11_STANDIN_CALL_COPY_RESOURCE).Result);
    context_->Unmap(staging.Get(), 0);
    context_->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, texture.Get(), 0, nullptr);
    EXPECT_EQ(S_OK, Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).Result);
}

// ---------------------------------------------------------------------------
// Mapping
// ---------------------------------------------------------------------------
struct MapCase {
    const char* name;
    D3D11_USAGE usage;
    UINT bind;
    // cpu holds the texture's CPU access flags, type the map type requested, and expected the
    // answer that both Map and its journal entry must give.
    UINT cpu;
    D3D11_MAP type;
    HRESULT expected;
};

// Test names already say which case; print only the name.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

// Short names for the CPU access flags, combined as kR | kW in the table.
const UINT kR = D3D11_CPU_ACCESS_READ, kW = D3D11_CPU_ACCESS_WRITE;
// Per this table, default usage never maps. Staging maps only the types its access flags allow,
// and never with write-discard. Dynamic maps only with write-discard or no-overwrite. unknown_type
// casts a number to D3D11_MAP and expects it refused.
const MapCase kMapCases[] = {
    {"default_read", D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_MAP_READ, E_INVALIDARG},
    {"default_write_discard", D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_MAP_WRITE_DISCARD,
     E_INVALIDARG},
    {"staging_r_read", D3D11_USAGE_STAGING, 0, kR, D3D11_MAP_READ, S_OK},
    {"staging_r_write", D3D11_USAGE_STAGING, 0, kR, D3D11_MAP_WRITE, E_INVALIDARG},
    {"staging_r_read_write", D3D11_USAGE_STAGING, 0, kR, D3D11_MAP_READ_WRITE, E_INVALIDARG},
    {"staging_w_write", D3D11_USAGE_STAGING, 0, kW, D3D11_MAP_WRITE, S_OK},
    {"staging_w_read", D3D11_USAGE_STAGING, 0, kW, D3D11_MAP_READ, E_INVALIDARG},
    {"staging_rw_read_write", D3D11_USAGE_STAGING, 0, kR | kW, D3D11_MAP_READ_WRITE, S_OK},
    {"staging_rw_read", D3D11_USAGE_STAGING, 0, kR | kW, D3D11_MAP_READ, S_OK},
    {"staging_rw_write", D3D11_USAGE_STAGING, 0, kR | kW, D3D11_MAP_WRITE, S_OK},
    {"staging_rw_write_discard", D3D11_USAGE_STAGING, 0, kR | kW, D3D11_MAP_WRITE_DISCARD, E_INVALIDARG},
    {"dynamic_write_discard", D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, kW, D3D11_MAP_WRITE_DISCARD, S_OK},
    {"dynamic_no_overwrite", D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, kW, D3D11_MAP_WRITE_NO_OVERWRITE, S_OK},
    {"dynamic_write", D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, kW, D3D11_MAP_WRITE, E_INVALIDARG},
    {"dynamic_read", D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, kW, D3D11_MAP_READ, E_INVALIDARG},
    {"unknown_type", D3D11_USAGE_STAGING, 0, kR | kW, static_cast<D3D11_MAP>(6), E_INVALIDARG},
};

// Runs each table row on ContextTest's device and Last helper.
class MapRuleTest : public ContextTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MapRuleTest, AnswersByUsageAndAccess) {
    const MapCase& c = GetParam();
    // 20 x 10 NV12 has 10 luma rows and 5 chroma rows, hence the DepthPitch of 15 rows below.
    Com<ID3D11Texture2D> texture = MakeTexture(TexDesc(20, 10, DXGI_FORMAT_NV12, c.usage, c.bind, c.cpu));
    // The output starts non-zero, so a refused Map must actively clear pData and RowPitch.
    D3D11_MAPPED_SUBRESOURCE mapped{reinterpret_cast<void*>(1), 1, 1};
    EXPECT_EQ(c.expected, context_->Map(texture.Get(), 0, c.type, 0, &mapped));
    const D3D11_STANDIN_JOURNAL_ENTRY entry = Last(D3D11_STANDIN_CALL_MAP);
    EXPECT_EQ(c.expected, entry.Result);
    EXPECT_EQ(c.type, entry.MapType);
    EXPECT_EQ(texture.Get(), entry.Object);
    if (FAILED(c.expected)) {
        EXPECT_EQ(nullptr, mapped.pData);
        EXPECT_EQ(0u, mapped.RowPitch);
        return;
    }
    const D3D11_STANDIN_SUBRESOURCE_MEMORY m = MemoryOf(texture.Get(), 0);
    EXPECT_EQ(m.pData, mapped.pData);
    EXPECT_EQ(m.RowPitch, mapped.RowPitch);
    EXPECT_EQ(mapped.RowPitch * 15, mapped.DepthPitch);  // luma and chroma rows
    // Mapped twice is refused; after Unmap it maps again.
    D3D11_MAPPED_SUBRESOURCE again{};
    // A second Map of a mapped subresource is refused. After Unmap, a Map with
    // D3D11_MAP_FLAG_DO_NOT_WAIT succeeds.
    EXPECT_EQ(E_INVALIDARG, context_->Map(texture.Get(), 0, c.type, 0, &again));
    context_->Unmap(texture.Get(), 0);
    EXPECT_EQ(S_OK, Last(D3D11_STANDIN_CALL_UNMAP).Result);
    EXPECT_EQ(S_OK, context_->Map(texture.Get(), 0, c.type, D3D11_MAP_FLAG_DO_NOT_WAIT, &again));
    context_->Unmap(texture.Get(), 0);
}

// Each case is named by its name field, so a failing case shows up by that name.
INSTANTIATE_TEST_SUITE_P(Cases, MapRuleTest, ::testing::ValuesIn(kMapCases),
                         [](const ::testing::TestParamInfo<MapCase>& info) { return info.param.name; });

TEST_F(ContextTest, MapArgumentChecks) {
    // The texture has subresources 0 and 1 (the last StagingDesc argument). Subresource 2 is
    // therefore out of range.
    Com<ID3D11Texture2D> texture = MakeTexture(StagingDesc(8, 8, DXGI_FORMAT_R8_UNORM, kR | kW, 2));
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(E_INVALIDARG, context_->Map(texture.Get(), 2, D3D11_MAP_READ, 0, &mapped));
    // 0x1 is a MapFlags value other than D3D11_MAP_FLAG_DO_NOT_WAIT and is refused. So are a null
    // output and a null resource.
    EXPECT_EQ(E_INVALIDARG, context_->Map(texture.Get(), 0, D3D11_MAP_READ, 0x1, &mapped));
    EXPECT_EQ(E_INVALIDARG, context_->Map(texture.Get(), 0, D3D11_MAP_READ, 0, nullptr));
    EXPECT_EQ(E_INVALIDARG, context_->Map(nullptr, 0, D3D11_MAP_READ, 0, &mapped));
    // Slices map independently.
    D3D11_MAPPED_SUBRESOURCE slice1{};
    ASSERT_EQ(S_OK, context_->Map(texture.Get(), 0, D3D11_MAP_READ, 0, &mapped));
    ASSERT_EQ(S_OK, context_->Map(texture.Get(), 1, D3D11_MAP_READ, 0, &slice1));
    // Each slice maps to its own memory, and both can be mapped at once.
    EXPECT_NE(mapped.pData, slice1.pData);
    context_->Unmap(texture.Get(), 0);
    context_->Unmap(texture.Get(), 1);
    // Unmapping what is not mapped is refused in the journal and harmless.
    context_->Unmap(texture.Get(), 0);
    EXPECT_EQ(E_INVALIDARG, Last(D3D11_STANDIN_CALL_UNMAP).Result);
    // Subresource 5 does not exist. Unmapping it is refused the same way as unmapping a
    // subresource that is not mapped.
    context_->Unmap(texture.Get(), 5);
    EXPECT_EQ(E_INVALIDARG, Last(D3D11_STANDIN_CALL_UNMAP).Result);
}

TEST_F(ContextTest, InjectedMapFailureLeavesNothingMapped) {
    Com<ID3D11Texture2D> texture = MakeTexture(StagingDesc(8, 8, DXGI_FORMAT_R8_UNORM));
    // Only the first Map after the injection fails. The failed Map clears pData and leaves nothing
    // mapped, so the next Map succeeds.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_MAP, 0, 1, DXGI_ERROR_WAS_STILL_DRAWING));
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(DXGI_ERROR_WAS_STILL_DRAWING, context_->Map(texture.Get(), 0, D3D11_MAP_READ, 0, &mapped));
    EXPECT_EQ(nullptr, mapped.pData);
    EXPECT_EQ(S_OK, context_->Map(texture.Get(), 0, D3D11_MAP_READ, 0, &mapped));
    context_->Unmap(texture.Get(), 0);

    // The copy fails even though a texture is made and filled between arming and the call. The
    // journal records E_FAIL and the destination keeps its bytes.
    ASSERT_TRUE(D3D11StandinInjectFailure(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION, 0, 1, E_FAIL));
    Com<ID3D11Texture2D> src = MakeTexture(TexDesc(8, 8, DXGI_FORMAT_R8_UNORM));
    FillTexels(src.Get(), 0, 1);
    const std::vector<uint8_t> before = ReadTexels(texture.Get(), 0);
    context_->CopySubresourceRegion(texture.Get(), 0, 0, 0, 0, src.Get(), 0, nullptr);
    EXPECT_EQ(E_FAIL, Last(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).Result);
    EXPECT_EQ(before, ReadTexels(texture.Get(), 0));
}

// The system's two host-mapping patterns end to end, byte-exact: read a default texture
// slice through a staging copy, and write one through a dynamic texture copied back.
TEST_F(ContextTest, StagingReadAndDynamicWriteBackRoundTrip) {
    const UINT width = 32, height = 16;
    Com<ID3D11Texture2D> surface =
        MakeTexture(TexDesc(width, height, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, 0x88, 0, 4));
    // Only slice 2 of the four-slice surface is filled, so reading the right slice back is what
    // the comparison proves.
    FillTexels(surface.Get(), 2, 77);

    Com<ID3D11Texture2D> staging = MakeTexture(StagingDesc(width, height, DXGI_FORMAT_NV12, kR));
    context_->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, surface.Get(), 2, nullptr);
    context_->Flush();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(S_OK, context_->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped));
    const uint8_t* bytes = static_cast<const uint8_t*>(mapped.pData);
    // The mapped staging texture holds the height luma rows, then height / 2 chroma rows, all at
    // RowPitch. Row 20, for example, is chroma row 4.
    for (UINT row = 0; row < height * 3 / 2; ++row) {
        for (UINT x = 0; x < width; ++x) {
            const UINT plane = row < height ? 0 : 1;
            const UINT y = row < height ? row : row - height;
            ASSERT_EQ(ByteAt(surface.Get(), 2, plane, x, y), bytes[size_t{row} * mapped.RowPitch + x]);
        }
    }
    context_->Unmap(staging.Get(), 0);

    Com<ID3D11Texture2D> dynamic =
        MakeTexture(TexDesc(width, height, DXGI_FORMAT_NV12, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, kW));
    // The dynamic texture is filled first, so the write-discard map can be seen not to hand back
    // those contents.
    FillTexels(dynamic.Get(), 0, 1);
    ASSERT_EQ(S_OK, context_->Map(dynamic.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped));
    uint8_t* out = static_cast<uint8_t*>(mapped.pData);
    EXPECT_EQ(0xCD, out[0]);  // discarded contents are not the old ones
    for (UINT row = 0; row < height * 3 / 2; ++row) {
        for (UINT x = 0; x < width; ++x) out[size_t{row} * mapped.RowPitch + x] = static_cast<uint8_t>(row ^ x);
    }
    context_->Unmap(dynamic.Get(), 0);
    context_->CopySubresourceRegion(surface.Get(), 1, 0, 0, 0, dynamic.Get(), 0, nullptr);
    context_->Flush();
    // ReadTexels rows are indexed at width bytes each, so the pattern written at RowPitch must
    // come back packed.
    const std::vector<uint8_t> slice1 = ReadTexels(surface.Get(), 1);
    for (UINT row = 0; row < height * 3 / 2; ++row) {
        for (UINT x = 0; x < width; ++x) ASSERT_EQ(static_cast<uint8_t>(row ^ x), slice1[size_t{row} * width + x]);
    }

    // The journal shows the pattern in order.
    std::vector<D3D11_STANDIN_CALL> calls;
    // The filter keeps only copy, flush, map and unmap entries and drops every other kind, so only
    // the two patterns' calls are compared.
    for (const auto& entry : D3D11StandinJournal()) {
        if (entry.Call == D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION || entry.Call == D3D11_STANDIN_CALL_FLUSH ||
            entry.Call == D3D11_STANDIN_CALL_MAP || entry.Call == D3D11_STANDIN_CALL_UNMAP)
            calls.push_back(entry.Call);
    }
    const std::vector<D3D11_STANDIN_CALL> expected = {D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION,
                                                      D3D11_STANDIN_CALL_FLUSH,
                                                      D3D11_STANDIN_CALL_MAP,
                                                      D3D11_STANDIN_CALL_UNMAP,
                                                      D3D11_STANDIN_CALL_MAP,
                                                      D3D11_STANDIN_CALL_UNMAP,
                                                      D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION,
                                                      D3D11_STANDIN_CALL_FLUSH};
    EXPECT_EQ(expected, calls);
    // A flush is recorded against the context itself.
    EXPECT_EQ(context_.Get(), Last(D3D11_STANDIN_CALL_FLUSH).Object);
}

TEST_F(ContextTest, UpdateSubresourceWritesABox) {
    Com<ID3D11Texture2D> texture = MakeTexture(TexDesc(16, 8, DXGI_FORMAT_NV12));
    const UINT pitch = 10;
    std::vector<uint8_t> source(size_t{pitch} * 6);  // 4 luma rows, 2 chroma rows
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(100 + i);
    // The box covers luma columns 4..11 and rows 2..5: 8 bytes by 4 rows, read at pitch 10. Source
    // rows 4 and 5 then fill chroma rows 1 and 2 over the same byte columns.
    const D3D11_BOX box = {4, 2, 0, 12, 6, 1};
    context_->UpdateSubresource(texture.Get(), 0, &box, source.data(), pitch, 0);
    ASSERT_EQ(S_OK, Last(D3D11_STANDIN_CALL_UPDATE_SUBRESOURCE).Result);
    // source[0] lands at luma (4, 2) and source[37] at (11, 5). The column just before the box
    // stays zero.
    EXPECT_EQ(source[0], ByteAt(texture.Get(), 0, 0, 4, 2));
    EXPECT_EQ(source[3 * pitch + 7], ByteAt(texture.Get(), 0, 0, 11, 5));
    EXPECT_EQ(0, ByteAt(texture.Get(), 0, 0, 3, 2));
    // source[40] lands at chroma (4, 1) and source[57] at (11, 2). Byte 12, past the box's right
    // edge, stays zero.
    EXPECT_EQ(source[4 * pitch], ByteAt(texture.Get(), 0, 1, 4, 1));
    EXPECT_EQ(source[5 * pitch + 7], ByteAt(texture.Get(), 0, 1, 11, 2));
    EXPECT_EQ(0, ByteAt(texture.Get(), 0, 1, 12, 2));

    Com<ID3D11Texture2D> staging = MakeTexture(StagingDesc(16, 8, DXGI_FORMAT_NV12));
    // UpdateSubresource into a staging texture is refused.
    context_->UpdateSubresource(staging.Get(), 0, nullptr, source.data(), pitch, 0);
    EXPECT_EQ(E_INVALIDARG, Last(D3D11_STANDIN_CALL_UPDATE_SUBRESOURCE).Result);
    // A pitch of 7 is shorter than the box's 8-byte rows, so the update is refused.
    context_->UpdateSubresource(texture.Get(), 0, &box, source.data(), 7, 0);
    EXPECT_EQ(E_INVALIDARG, Last(D3D11_STANDIN_CALL_UPDATE_SUBRESOURCE).Result);
}

}  // namespace
