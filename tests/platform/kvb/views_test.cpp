// Views of the same bytes under other formats, buffers over images, images over buffers, and
// the formats PoCL lacks (two-channel RG, 32-bit BGRA) kept in shadow images.
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "kvb_fixture.h"

namespace vxr::test {
namespace {

class KvbViewsTest : public KvbTest {
protected:
    // The base is a 16 x 2 image of one-byte texels over the bytes 1 to 32, with a 16-byte row
    // pitch. Every view in these tests reinterprets it.
    void SetUp() override {
        KvbTest::SetUp();
        for (int i = 0; i < 32; ++i) bytes_[i] = static_cast<uint8_t>(i + 1);
        base_ = Image(CL_R, CL_UNSIGNED_INT8, 16, 2, bytes_, 16);
    }
    // Reinterprets `of`, or base_ when `of` is null, under another format through the extension's
    // convert. A failed status is flagged and the result is still handed to Own.
    cl_mem View(cl_channel_order order, cl_channel_type type, cl_mem of = nullptr) {
        cl_image_format f{order, type};
        cl_int st = CL_SUCCESS;
        cl_mem v = ext_.convert(context_, of ? of : base_, &f, &st);
        EXPECT_EQ(CL_SUCCESS, st);
        return Own(v);
    }
    // CL_IMAGE_WIDTH is the number of texels per row, so it changes with the view's element size
    // while the bytes stay the same.
    static size_t Width(cl_mem image) {
        size_t w = 0;
        EXPECT_EQ(CL_SUCCESS, clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof(w), &w, nullptr));
        return w;
    }
    uint8_t bytes_[32];
    cl_mem base_ = nullptr;
};

// One expected reading of the base bytes: the view's width in texels and the four channels of its
// first and last texel.
struct UIntViewCase {
    cl_channel_order order;
    cl_channel_type type;
    size_t width;
    cl_uint first[4];  // texel (0, 0)
    cl_uint last[4];   // last texel of row 1
};

// Bytes 01 02 .. 20 (hex), 16 per row, read through unsigned-integer views.
const UIntViewCase kUIntViews[] = {
    {CL_R, CL_UNSIGNED_INT8, 16, {1, 0, 0, 1}, {32, 0, 0, 1}},
    {CL_R, CL_UNSIGNED_INT32, 4, {0x04030201, 0, 0, 1}, {0x201F1E1D, 0, 0, 1}},
    {CL_RGBA, CL_UNSIGNED_INT8, 4, {1, 2, 3, 4}, {29, 30, 31, 32}},
    {CL_BGRA, CL_UNSIGNED_INT8, 4, {3, 2, 1, 4}, {31, 30, 29, 32}},
    {CL_RG, CL_UNSIGNED_INT8, 8, {1, 2, 0, 1}, {31, 32, 0, 1}},
    {CL_RG, CL_UNSIGNED_INT32, 2, {0x04030201, 0x08070605, 0, 1}, {0x1C1B1A19, 0x201F1E1D, 0, 1}},
    {CL_RGBA,
     CL_UNSIGNED_INT32,
     1,
     {0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D},
     {0x14131211, 0x18171615, 0x1C1B1A19, 0x201F1E1D}},
    {CL_BGRA,
     CL_UNSIGNED_INT32,
     1,
     {0x0C0B0A09, 0x08070605, 0x04030201, 0x100F0E0D},
     {0x1C1B1A19, 0x18171615, 0x14131211, 0x201F1E1D}},
    {CL_RG, CL_UNSIGNED_INT16, 4, {0x0201, 0x0403, 0, 1}, {0x1E1D, 0x201F, 0, 1}},
};

TEST_F(KvbViewsTest, EveryUnsignedViewReadsTheSameBytes) {
    for (const auto& c : kUIntViews) {
        SCOPED_TRACE(testing::Message() << std::hex << "order " << c.order << " type " << c.type);
        cl_mem v = View(c.order, c.type);
        ASSERT_NE(nullptr, v);
        // The width is the 16-byte row divided by the element size: 16 for R8, 8 for RG8 and
        // R16-pairs, 4 for R32 or RGBA8, 2 for RG32, and 1 for RGBA32.
        EXPECT_EQ(c.width, Width(v));
        // Texels come back in row order, so front is (0, 0) and back is the last texel of row 1.
        // Channels a format lacks read 0, and a missing alpha reads 1. For example, R32 at (0, 0)
        // reads bytes 01 02 03 04 little-endian as 0x04030201, 0, 0, 1.
        auto texels = Echo<UInt4>("echo_ui", v, c.width, 2);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c.first[i], texels.front().v[i]) << "channel " << i;
            EXPECT_EQ(c.last[i], texels.back().v[i]) << "channel " << i;
        }
        cl_image_format f{};
        ASSERT_EQ(CL_SUCCESS, clGetImageInfo(v, CL_IMAGE_FORMAT, sizeof(f), &f, nullptr));
        EXPECT_EQ(c.order, f.image_channel_order);
        EXPECT_EQ(c.type, f.image_channel_data_type);
        size_t pitch = 0;
        ASSERT_EQ(CL_SUCCESS, clGetImageInfo(v, CL_IMAGE_ROW_PITCH, sizeof(pitch), &pitch, nullptr));
        // Whatever its format, the view keeps the base's 16-byte row pitch, because it covers the
        // same rows.
        EXPECT_EQ(16u, pitch);
    }
}

TEST_F(KvbViewsTest, NormalisedViewsFollowTheChannelRules) {
    struct Case {
        cl_channel_order order;
        cl_channel_type type;
        float first[4];
    } cases[] = {
        {CL_R, CL_UNORM_INT8, {1 / 255.f, 0, 0, 1}},
        {CL_RG, CL_UNORM_INT8, {1 / 255.f, 2 / 255.f, 0, 1}},
        {CL_BGRA, CL_UNORM_INT8, {3 / 255.f, 2 / 255.f, 1 / 255.f, 4 / 255.f}},
        {CL_RG, CL_UNORM_INT16, {0x0201 / 65535.f, 0x0403 / 65535.f, 0, 1}},
        {CL_RG, CL_SNORM_INT16, {0x0201 / 32767.f, 0x0403 / 32767.f, 0, 1}},
    };
    // Unorm channels are divided by 255 or 65535, and snorm16 by 32767. For BGRA8, R of the first
    // texel comes from byte 2, which gives 3/255.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "order " << c.order << " type " << c.type);
        cl_mem v = View(c.order, c.type);
        ASSERT_NE(nullptr, v);
        auto texels = Echo<Float4>("echo_f", v, Width(v), 2);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.first[i], texels.front().v[i], 1e-6) << "channel " << i;
    }
}

TEST_F(KvbViewsTest, WritesThroughViewsLandInTheSharedBytes) {
    // R 32-bit view: one word becomes four bytes, little-endian.
    cl_mem y4 = View(CL_R, CL_UNSIGNED_INT32);
    // A single R32 view word covers four base bytes.
    std::vector<UInt4> words(4 * 2);
    // Eight words, four per row over two rows, each 0xA0B0C0D0 plus its index. Word 7 lands at
    // byte 28 with low byte 0xD0 + 7 = 0xD7.
    for (size_t i = 0; i < words.size(); ++i) words[i] = UInt4{{0xA0B0C0D0u + static_cast<cl_uint>(i), 0, 0, 0}};
    RunWrite("write_ui", y4, words.data(), 4, 2);
    auto raw = ReadImageBytes(base_, 16, 2);
    EXPECT_EQ(0xD0, raw[0]);
    EXPECT_EQ(0xC0, raw[1]);
    EXPECT_EQ(0xB0, raw[2]);
    EXPECT_EQ(0xA0, raw[3]);
    EXPECT_EQ(0xD7, raw[28]);

    // RG view (a shadow): only the two channels reach memory, every texel of the launch.
    cl_mem rg = View(CL_RG, CL_UNSIGNED_INT8);
    // Sixteen RG texels cover all 32 bytes, eight per 16-byte row. The 0x55 and 0x66 given for
    // blue and alpha have no bytes to land in, so byte 2i is R and byte 2i+1 is G of texel i.
    std::vector<UInt4> pairs(8 * 2);
    for (size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = UInt4{{static_cast<cl_uint>(0x10 + i), static_cast<cl_uint>(0x80 + i), 0x55, 0x66}};
    RunWrite("write_ui", rg, pairs.data(), 8, 2);
    raw = ReadImageBytes(base_, 16, 2);
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(0x10 + i, raw[2 * i]) << i;
        EXPECT_EQ(0x80 + i, raw[2 * i + 1]) << i;
    }

    // BGRA 32-bit view (a shadow): R goes to the third word.
    cl_mem bgra4 = View(CL_BGRA, CL_UNSIGNED_INT32);
    // Each row is one 16-byte texel stored as B, G, R, A words. Word 0 of texel 0 therefore holds
    // channel 2 (0x33...), and row 1 begins at byte 16 with 0x77.
    UInt4 px[2] = {{{0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}},
                   {{0x55555555u, 0x66666666u, 0x77777777u, 0x88888888u}}};
    RunWrite("write_ui", bgra4, px, 1, 2);
    raw = ReadImageBytes(base_, 16, 2);
    EXPECT_EQ(0x33, raw[0]);
    EXPECT_EQ(0x22, raw[4]);
    EXPECT_EQ(0x11, raw[8]);
    EXPECT_EQ(0x44, raw[12]);
    EXPECT_EQ(0x77, raw[16]);
}

// One texel written at (0, 1) through each view the compute kernels bind: the bytes it lands
// on, and nothing around it.
struct WriteCase {
    // When floats is set, write_imagef stores f; otherwise write_imageui stores ui. The bytes
    // field lists what must appear at the start of row 1.
    cl_channel_order order;
    cl_channel_type type;
    bool floats;
    cl_uint ui[4];
    float f[4];
    std::vector<uint8_t> bytes;
};

TEST_F(KvbViewsTest, EveryViewWritesItsTexelBytes) {
    const WriteCase cases[] = {
        {CL_R, CL_UNSIGNED_INT8, false, {0xAB}, {}, {0xAB}},
        {CL_R, CL_UNSIGNED_INT32, false, {0xA1B2C3D4}, {}, {0xD4, 0xC3, 0xB2, 0xA1}},
        {CL_RGBA, CL_UNSIGNED_INT8, false, {1, 2, 3, 4}, {}, {1, 2, 3, 4}},
        {CL_BGRA, CL_UNSIGNED_INT8, false, {1, 2, 3, 4}, {}, {3, 2, 1, 4}},
        {CL_RG, CL_UNSIGNED_INT8, false, {5, 6, 7, 8}, {}, {5, 6}},
        {CL_RG,
         CL_UNSIGNED_INT32,
         false,
         {0x11223344, 0x55667788},
         {},
         {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
        {CL_RGBA,
         CL_UNSIGNED_INT32,
         false,
         {0x01010101, 0x02020202, 0x03030303, 0x04040404},
         {},
         {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}},
        {CL_BGRA,
         CL_UNSIGNED_INT32,
         false,
         {0x01010101, 0x02020202, 0x03030303, 0x04040404},
         {},
         {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 4, 4, 4, 4}},
        {CL_R, CL_UNORM_INT8, true, {}, {1.f}, {0xFF}},
        {CL_RG, CL_UNORM_INT8, true, {}, {1.f, 0.f}, {0xFF, 0x00}},
        {CL_RG, CL_UNORM_INT16, true, {}, {1.f, 0.f}, {0xFF, 0xFF, 0x00, 0x00}},
        {CL_BGRA, CL_UNORM_INT8, true, {}, {1.f, 0.f, 0.f, 1.f}, {0x00, 0x00, 0xFF, 0xFF}},
        {CL_RGBA,
         CL_FLOAT,
         true,
         {},
         {1.5f, -2.f, 0.f, 3.f},
         {0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40}},
        {CL_RG, CL_SNORM_INT16, true, {}, {-1.f, 1.f}, {0x01, 0x80, 0xFF, 0x7F}},
    };
    // Both kernels write only texel (0, 1), which begins at byte 16 because the pitch is 16.
    const char* source = R"CLC(
__kernel void one_ui(__write_only image2d_t img, uint4 v) { write_imageui(img, (int2)(0, 1), v); }
__kernel void one_f(__write_only image2d_t img, float4 v) { write_imagef(img, (int2)(0, 1), v); }
)CLC";
    cl_kernel kui = Kernel(source, "one_ui");
    cl_kernel kf = Kernel(source, "one_f");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "order " << c.order << " type " << c.type);
        // Each case gets a fresh base, so every byte outside the written texel must still be 1 to
        // 32.
        cl_mem img = Image(CL_R, CL_UNSIGNED_INT8, 16, 2, bytes_, 16);
        cl_image_format f{c.order, c.type};
        cl_int st = CL_SUCCESS;
        cl_mem v = Own(ext_.convert(context_, img, &f, &st));
        ASSERT_EQ(CL_SUCCESS, st);
        cl_kernel k = c.floats ? kf : kui;
        ASSERT_EQ(CL_SUCCESS, clSetKernelArg(k, 0, sizeof(cl_mem), &v));
        // The whole four-element array is passed as the vector argument, and channels the case
        // leaves out are zero.
        if (c.floats)
            ASSERT_EQ(CL_SUCCESS, clSetKernelArg(k, 1, sizeof(c.f), c.f));
        else
            ASSERT_EQ(CL_SUCCESS, clSetKernelArg(k, 1, sizeof(c.ui), c.ui));
        ASSERT_EQ(CL_SUCCESS, clEnqueueTask(queue_, k, 0, nullptr, nullptr));
        ASSERT_EQ(CL_SUCCESS, clFinish(queue_));
        // The expected bytes are the original ones with the case's bytes laid over the start of
        // row 1. For example, SNORM16 stores -1 and 1 as -32767 and 32767, giving little-endian 01
        // 80 and FF 7F, and float 1.5 is 0x3FC00000, giving 00 00 C0 3F.
        std::vector<uint8_t> expected(bytes_, bytes_ + 32);
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + 16);
        EXPECT_EQ(expected, ReadImageBytes(img, 16, 2));
        Release(v);
        Release(img);
    }
}

TEST_F(KvbViewsTest, ImageOverCallerMemorySharesIt) {
    // Caller memory holding two rows of two RG8 texels at a pitch of 4.
    alignas(64) uint8_t host[4 * 2] = {1, 2, 3, 4, 5, 6, 7, 8};
    cl_image_format f{CL_RG, CL_UNSIGNED_INT8};
    const cl_image_desc d = Desc2D(2, 2, 4);
    cl_int st = CL_SUCCESS;
    cl_mem img = Own(clCreateImage(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, &f, &d, host, &st));
    ASSERT_EQ(CL_SUCCESS, st);
    void* p = nullptr;
    ASSERT_EQ(CL_SUCCESS, clGetMemObjectInfo(img, CL_MEM_HOST_PTR, sizeof(p), &p, nullptr));
    // The image must report the caller's own pointer as its host pointer.
    EXPECT_EQ(static_cast<void*>(host), p);
    // Byte 6 is R of texel (1, 1), the fourth texel, so the kernel must see this host write with
    // no copy call between them.
    host[6] = 0x77;
    auto texels = Echo<UInt4>("echo_ui", img, 2, 2);
    EXPECT_EQ(0x77u, texels[3].v[0]);
    std::vector<UInt4> w(4, UInt4{{9, 10, 0, 0}});
    RunWrite("write_ui", img, w.data(), 2, 2);
    // After (9, 10) is written to all four texels, byte 0 is R of the first texel and byte 7 is G
    // of the last.
    EXPECT_EQ(9, host[0]);
    EXPECT_EQ(10, host[7]);
    Release(img);
}

TEST_F(KvbViewsTest, RgbaViewOfBgraMemorySwapsRedAndBlue) {
    const uint8_t bgra[8] = {10, 20, 30, 40, 50, 60, 70, 80};  // B G R A, two pixels
    cl_mem img = Image(CL_BGRA, CL_UNSIGNED_INT8, 2, 1, bgra, 8);
    auto own = Echo<UInt4>("echo_ui", img, 2, 1);
    // The BGRA8 image reads R from byte 2 (30) and B from byte 0 (10).
    EXPECT_EQ(30u, own[0].v[0]);  // R of the BGRA image
    EXPECT_EQ(10u, own[0].v[2]);
    // An RGBA view reads the same bytes in memory order, so R and B trade places. R is 10, and the
    // second pixel starts at byte 4 (50).
    auto swapped = Echo<UInt4>("echo_ui", View(CL_RGBA, CL_UNSIGNED_INT8, img), 2, 1);
    EXPECT_EQ(10u, swapped[0].v[0]);
    EXPECT_EQ(20u, swapped[0].v[1]);
    EXPECT_EQ(30u, swapped[0].v[2]);
    EXPECT_EQ(40u, swapped[0].v[3]);
    EXPECT_EQ(50u, swapped[1].v[0]);
}

TEST_F(KvbViewsTest, ViewWidthKeepsALastPartialPixelOnlyWhenThePitchHasRoom) {
    uint8_t six[2 * 8] = {};
    // The copied image has 6-byte rows, which hold one whole 4-byte texel, so the partial second
    // texel is dropped.
    cl_mem padded = Image(CL_R, CL_UNSIGNED_INT8, 6, 2, six, 8);  // rows of 6 bytes, pitch 6 (copied)
    EXPECT_EQ(1u, Width(View(CL_R, CL_UNSIGNED_INT32, padded)));
    // Rows of 8 bytes hold exactly two R32 texels.
    cl_mem plain = Image(CL_R, CL_UNSIGNED_INT8, 8, 2);
    EXPECT_EQ(2u, Width(View(CL_R, CL_UNSIGNED_INT32, plain)));
    // A pitch with room: an image over a buffer with 8-byte rows of 6 pixels.
    cl_mem buf = Buffer(16);
    cl_image_format f{CL_R, CL_UNSIGNED_INT8};
    const cl_image_desc d = Desc2D(6, 2, 8, buf);
    cl_int st = CL_SUCCESS;
    cl_mem over = Own(clCreateImage(context_, CL_MEM_READ_WRITE, &f, &d, nullptr, &st));
    ASSERT_EQ(CL_SUCCESS, st);
    EXPECT_EQ(2u, Width(View(CL_R, CL_UNSIGNED_INT32, over)));
}

TEST_F(KvbViewsTest, BadViewRequestsAreRefused) {
    cl_int st = CL_SUCCESS;
    cl_image_format f{CL_R, CL_UNSIGNED_INT8};
    // A null context, a null format, a buffer in place of an image and a packed 565 format are
    // each refused, each with its own status.
    EXPECT_EQ(nullptr, ext_.convert(nullptr, base_, &f, &st));
    EXPECT_EQ(CL_INVALID_CONTEXT, st);
    EXPECT_EQ(nullptr, ext_.convert(context_, base_, nullptr, &st));
    EXPECT_EQ(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR, st);
    cl_mem buf = Buffer(16);
    EXPECT_EQ(nullptr, ext_.convert(context_, buf, &f, &st));
    EXPECT_EQ(CL_INVALID_MEM_OBJECT, st);
    cl_image_format packed{CL_RGB, CL_UNORM_SHORT_565};
    EXPECT_EQ(nullptr, ext_.convert(context_, base_, &packed, &st));
    EXPECT_EQ(CL_IMAGE_FORMAT_NOT_SUPPORTED, st);
    // An RGBA float texel is 16 bytes, which fits the base's 16-byte row as one texel. The 2-byte
    // row of tiny has no room, so it gets CL_INVALID_IMAGE_SIZE.
    cl_image_format wide{CL_RGBA, CL_FLOAT};  // 16 bytes per pixel: wider than a row
    EXPECT_NE(nullptr, Own(ext_.convert(context_, base_, &wide, &st)));
    cl_mem tiny = Image(CL_R, CL_UNSIGNED_INT8, 2, 1);
    EXPECT_EQ(nullptr, ext_.convert(context_, tiny, &wide, &st));
    EXPECT_EQ(CL_INVALID_IMAGE_SIZE, st);
    // getPlane on the base with plane 0 is refused with CL_INVALID_MEM_OBJECT.
    EXPECT_EQ(nullptr, ext_.getPlane(context_, base_, 0, &st));
    EXPECT_EQ(CL_INVALID_MEM_OBJECT, st);
}

TEST_F(KvbViewsTest, BufferFromImageAliasesAndOutlivesItsParent) {
    cl_int st = CL_SUCCESS;
    cl_mem rg = View(CL_RG, CL_UNSIGNED_INT8);
    // The buffer spans the whole base, 16 x 2 = 32 bytes, and starts with the same contents.
    cl_mem buf = Own(ext_.bufferFromImage(context_, base_, &st));
    ASSERT_EQ(CL_SUCCESS, st);
    size_t size = 0;
    ASSERT_EQ(CL_SUCCESS, clGetMemObjectInfo(buf, CL_MEM_SIZE, sizeof(size), &size, nullptr));
    EXPECT_EQ(32u, size);
    auto raw = ReadBuffer(buf, 32);
    EXPECT_EQ(0, std::memcmp(raw.data(), bytes_, 32));
    // The parent goes; the buffer and the view still reach the bytes.
    Release(base_);
    const uint8_t patch[2] = {0xEE, 0xFF};
    // Bytes 18 and 19 are R and G of RG texel 9: row 1 starts at byte 16, and texel 1 of that row
    // at byte 18.
    ASSERT_EQ(CL_SUCCESS, clEnqueueWriteBuffer(queue_, buf, CL_TRUE, 18, 2, patch, 0, nullptr, nullptr));
    auto texels = Echo<UInt4>("echo_ui", rg, 8, 2);
    EXPECT_EQ(0xEEu, texels[9].v[0]);
    EXPECT_EQ(0xFFu, texels[9].v[1]);
    EXPECT_EQ(1u, texels[0].v[0]);
}

TEST_F(KvbViewsTest, ImageOverBufferSharesTheBufferBytes) {
    uint8_t init[64];
    for (int i = 0; i < 64; ++i) init[i] = static_cast<uint8_t>(i);
    cl_mem buf = Buffer(64, init);
    cl_image_format f{CL_RG, CL_UNSIGNED_INT8};
    // Four RG8 texels per row (8 bytes) on a 32-byte pitch, over a 64-byte buffer.
    cl_image_desc d = Desc2D(4, 2, 32, buf);
    cl_int st = CL_SUCCESS;
    cl_mem img = Own(clCreateImage(context_, CL_MEM_READ_WRITE, &f, &d, nullptr, &st));
    ASSERT_EQ(CL_SUCCESS, st);
    cl_mem from = nullptr;
    ASSERT_EQ(CL_SUCCESS, clGetImageInfo(img, CL_IMAGE_BUFFER, sizeof(from), &from, nullptr));
    EXPECT_EQ(buf, from);
    auto texels = Echo<UInt4>("echo_ui", img, 4, 2);
    EXPECT_EQ(32u, texels[4].v[0]);  // row 1 starts at byte 32
    EXPECT_EQ(33u, texels[4].v[1]);
    std::vector<UInt4> w(8, UInt4{{0xAB, 0xCD, 0, 0}});
    RunWrite("write_ui", img, w.data(), 4, 2);
    auto raw = ReadBuffer(buf, 64);
    EXPECT_EQ(0xAB, raw[0]);
    EXPECT_EQ(0xCD, raw[7]);
    // Bytes 8 to 31 are padding inside the pitch, so the write leaves them alone.
    EXPECT_EQ(8, raw[8]);  // past the row: untouched
    EXPECT_EQ(0xAB, raw[32]);
    // The image keeps its buffer: the handle it answers stays usable after the caller's release.
    Release(buf);
    ASSERT_EQ(CL_SUCCESS, clGetImageInfo(img, CL_IMAGE_BUFFER, sizeof(from), &from, nullptr));
    // After the caller's release, the image still answers the same buffer handle, and that handle
    // still reads the written bytes.
    EXPECT_EQ(buf, from);
    EXPECT_EQ(raw, ReadBuffer(from, 64));
    // A buffer too small for the rows asked is refused.
    d.buffer = Buffer(64);
    d.image_height = 3;
    EXPECT_EQ(nullptr, clCreateImage(context_, CL_MEM_READ_WRITE, &f, &d, nullptr, &st));
    EXPECT_EQ(CL_INVALID_IMAGE_SIZE, st);
}

// RG images, which PoCL lacks, behave as the OpenCL rules say.
TEST_F(KvbViewsTest, RgImageTransfersAreByteExact) {
    const uint8_t src[4 * 2 * 2] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    cl_mem rg = Image(CL_RG, CL_UNSIGNED_INT8, 4, 2, src, 8);
    size_t elem = 0;
    ASSERT_EQ(CL_SUCCESS, clGetImageInfo(rg, CL_IMAGE_ELEMENT_SIZE, sizeof(elem), &elem, nullptr));
    // Two 8-bit channels give an element size of 2, and a plain read returns the source bytes
    // exactly.
    EXPECT_EQ(2u, elem);
    EXPECT_EQ(std::vector<uint8_t>(src, src + 16), ReadImageBytes(rg, 8, 2));

    // Write a 2 x 1 region at (1, 1), read it back through the whole image.
    const uint8_t patch[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    size_t origin[3] = {1, 1, 0}, region[3] = {2, 1, 1};
    // A 2-texel region at (1, 1) starts at byte 8 + 2 = 10, so it covers bytes 10 to 13, and byte
    // 14 keeps its 15.
    ASSERT_EQ(CL_SUCCESS, clEnqueueWriteImage(queue_, rg, CL_TRUE, origin, region, 0, 0, patch, 0, nullptr, nullptr));
    auto raw = ReadImageBytes(rg, 8, 2);
    EXPECT_EQ(0xA1, raw[10]);
    EXPECT_EQ(0xA4, raw[13]);
    EXPECT_EQ(15, raw[14]);

    // Fill gives the two channels of the colour.
    cl_uint color[4] = {0x21, 0x22, 0x23, 0x24};
    size_t fo[3] = {0, 0, 0}, fr[3] = {1, 2, 1};
    // The fill covers a 1 x 2 region in column 0. Only R and G of the colour are stored, at bytes
    // 0-1 and 8-9, while byte 2 (texel 1) keeps its 3.
    ASSERT_EQ(CL_SUCCESS, clEnqueueFillImage(queue_, rg, color, fo, fr, 0, nullptr, nullptr));
    raw = ReadImageBytes(rg, 8, 2);
    EXPECT_EQ(0x21, raw[0]);
    EXPECT_EQ(0x22, raw[1]);
    EXPECT_EQ(0x21, raw[8]);
    EXPECT_EQ(3, raw[2]);

    // Copy to another RG image and to a buffer.
    cl_mem other = Image(CL_RG, CL_UNSIGNED_INT8, 4, 2);
    size_t all[3] = {4, 2, 1};
    // Copies between RG images and into a tightly packed 16-byte buffer give the same bytes, and
    // copying into an R8 image is refused as a format mismatch.
    ASSERT_EQ(CL_SUCCESS, clEnqueueCopyImage(queue_, rg, other, fo, fo, all, 0, nullptr, nullptr));
    EXPECT_EQ(raw, ReadImageBytes(other, 8, 2));
    cl_mem buf = Buffer(16);
    ASSERT_EQ(CL_SUCCESS, clEnqueueCopyImageToBuffer(queue_, rg, buf, fo, all, 0, 0, nullptr, nullptr));
    EXPECT_EQ(raw, ReadBuffer(buf, 16));
    cl_mem r8 = Image(CL_R, CL_UNSIGNED_INT8, 4, 2);
    EXPECT_EQ(CL_IMAGE_FORMAT_MISMATCH, clEnqueueCopyImage(queue_, rg, r8, fo, fo, all, 0, nullptr, nullptr));

    // Mapping points at the image's bytes.
    size_t pitch = 0;
    cl_int st = CL_SUCCESS;
    auto* p = static_cast<uint8_t*>(
        clEnqueueMapImage(queue_, rg, CL_TRUE, CL_MAP_WRITE, fo, all, &pitch, nullptr, 0, nullptr, nullptr, &st));
    ASSERT_EQ(CL_SUCCESS, st);
    // The mapped rows keep the 8-byte pitch, so p[pitch + 1] is G of texel (0, 1), which is byte
    // 9.
    EXPECT_EQ(8u, pitch);
    p[pitch + 1] = 0x99;
    ASSERT_EQ(CL_SUCCESS, clEnqueueUnmapMemObject(queue_, rg, p, 0, nullptr, nullptr));
    EXPECT_EQ(0x99, ReadImageBytes(rg, 8, 2)[9]);

    // Regions outside the image are refused.
    size_t far[3] = {3, 0, 0}, two[3] = {2, 1, 1};
    // An origin of 3 plus a width of 2 runs past the 4-texel row.
    uint8_t sink[8];
    EXPECT_EQ(CL_INVALID_VALUE, clEnqueueReadImage(queue_, rg, CL_TRUE, far, two, 0, 0, sink, 0, nullptr, nullptr));
}

TEST_F(KvbViewsTest, RgImageReadsAndFiltersAsOpenCLSays) {
    // Two RG unorm texels: (0, 0) and (255, 100).
    const uint8_t src[4] = {0, 0, 255, 100};
    cl_mem rg = Image(CL_RG, CL_UNORM_INT8, 2, 1, src, 4);
    const char* source = R"CLC(
__kernel void sample(__read_only image2d_t img, __global float4* out) {
  const sampler_t lin = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;
  const sampler_t near = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;
  out[0] = read_imagef(img, lin, (float2)(0.5f, 0.5f));
  out[1] = read_imagef(img, near, (int2)(1, 0));
  out[2] = read_imagef(img, near, (int2)(5, 0));
}
)CLC";
    cl_kernel k = Kernel(source, "sample");
    cl_mem out = Buffer(3 * sizeof(Float4));
    ASSERT_EQ(CL_SUCCESS, clSetKernelArg(k, 0, sizeof(cl_mem), &rg));
    ASSERT_EQ(CL_SUCCESS, clSetKernelArg(k, 1, sizeof(cl_mem), &out));
    ASSERT_EQ(CL_SUCCESS, clEnqueueTask(queue_, k, 0, nullptr, nullptr));
    Float4 r[3];
    // A normalised 0.5 on a 2-texel row is 1.0 unnormalised, halfway between the centres at 0.5
    // and 1.5. Linear filtering averages the two texels, giving R 127.5/255 and G 50/255, with B
    // reading 0 and A reading 1.
    ASSERT_EQ(CL_SUCCESS, clEnqueueReadBuffer(queue_, out, CL_TRUE, 0, sizeof(r), r, 0, nullptr, nullptr));
    // Halfway between the two texel centres.
    EXPECT_NEAR(127.5f / 255.f, r[0].v[0], 2e-3);
    EXPECT_NEAR(50.f / 255.f, r[0].v[1], 2e-3);
    EXPECT_EQ(0.f, r[0].v[2]);
    EXPECT_EQ(1.f, r[0].v[3]);
    // Nearest sampling at (1, 0) returns the second texel exactly.
    EXPECT_FLOAT_EQ(1.f, r[1].v[0]);
    EXPECT_FLOAT_EQ(100.f / 255.f, r[1].v[1]);
    // Clamp to the border: the colour channels read zero.
    EXPECT_EQ(0.f, r[2].v[0]);
    EXPECT_EQ(0.f, r[2].v[1]);
}

// Two threads write different texels of one RG image through their own kernels: the write-back
// of one launch never undoes the other's.
TEST_F(KvbViewsTest, ConcurrentLaunchesOnOneShadowKeepBothWrites) {
    // Eight RG8 texels in one row. Each kernel takes this image as both its source and its
    // destination.
    cl_mem rg = Image(CL_RG, CL_UNSIGNED_INT8, 8, 1);
    const char* source = R"CLC(
__kernel void put(__read_only image2d_t src, __write_only image2d_t dst, int x, uint v) {
  write_imageui(dst, (int2)(x, 0), (uint4)(v, v + 1, 0, 0));
}
)CLC";
    cl_kernel k[2] = {Kernel(source, "put"), Kernel(source, "put")};
    // A second queue lets each thread enqueue on its own.
    cl_command_queue q[2] = {queue_, nullptr};
    cl_int st = CL_SUCCESS;
    q[1] = clCreateCommandQueue(context_, device_, 0, &st);
    ASSERT_EQ(CL_SUCCESS, st);
    auto run = [&](int t) {
        for (cl_uint round = 0; round < 20; ++round) {
            // Thread t writes only its half, x = 4t to 4t+3, cycling with round % 4, and v encodes
            // both the thread and the round.
            cl_int x = t * 4 + static_cast<cl_int>(round % 4);
            cl_uint v = 0x10 * (t + 1) + round;
            clSetKernelArg(k[t], 0, sizeof(cl_mem), &rg);
            clSetKernelArg(k[t], 1, sizeof(cl_mem), &rg);
            clSetKernelArg(k[t], 2, sizeof(x), &x);
            clSetKernelArg(k[t], 3, sizeof(v), &v);
            EXPECT_EQ(CL_SUCCESS, clEnqueueTask(q[t], k[t], 0, nullptr, nullptr));
        }
        EXPECT_EQ(CL_SUCCESS, clFinish(q[t]));
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    clReleaseCommandQueue(q[1]);
    // Eight texels of 2 bytes each make 16 bytes in one row.
    auto raw = ReadImageBytes(rg, 16, 1);
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 4; ++i) {
            const int x = t * 4 + i;
            // Among rounds 0 to 19, the last with round % 4 == i is 16 + i. For thread 1 and i = 2
            // that gives 0x20 + 18 = 0x32, with G 0x33.
            const uint8_t v = static_cast<uint8_t>(0x10 * (t + 1) + 16 + i);  // the last round that wrote x
            EXPECT_EQ(v, raw[2 * x]) << x;
            EXPECT_EQ(v + 1, raw[2 * x + 1]) << x;
        }
}

TEST_F(KvbViewsTest, SupportedFormatsListTheShadowedOnes) {
    cl_uint n = 0;
    ASSERT_EQ(CL_SUCCESS,
              clGetSupportedImageFormats(context_, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &n));
    // The first call asks only for the count, and the second fills a list of that size.
    std::vector<cl_image_format> formats(n);
    ASSERT_EQ(CL_SUCCESS, clGetSupportedImageFormats(context_, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, n,
                                                     formats.data(), nullptr));
    auto has = [&](cl_channel_order o, cl_channel_type t) {
        for (const auto& f : formats)
            if (f.image_channel_order == o && f.image_channel_data_type == t) return true;
        return false;
    };
    // The shadowed formats, RG and 32-bit BGRA, are listed alongside native R8.
    EXPECT_TRUE(has(CL_RG, CL_UNSIGNED_INT8));
    EXPECT_TRUE(has(CL_RG, CL_SNORM_INT16));
    EXPECT_TRUE(has(CL_BGRA, CL_UNSIGNED_INT32));
    EXPECT_TRUE(has(CL_R, CL_UNSIGNED_INT8));
}

TEST_F(KvbViewsTest, ReleasingEverythingEmptiesTheRegistry) {
    cl_mem rg = View(CL_RG, CL_UNSIGNED_INT8);
    (void)Echo<UInt4>("echo_ui", rg, 8, 2);
    // Creating a view and running a launch on it leaves registered objects and live blocks behind.
    EXPECT_GT(kvbTestRegisteredMemObjects(), 0u);
    EXPECT_GT(kvbTestLiveBlocks(), 0u);
    // TearDown releases the rest and checks that nothing is left.
}

// The registry counts what the caller holds: an object it lets go while a command still uses it
// leaves the count at once, though PoCL frees it only when the command is done with it.
TEST_F(KvbViewsTest, RegistryCountsTheCallersReferencesOnly) {
    cl_kernel k = Kernel("kernel void one(global uchar* p) { p[0] = 1; }\n", "one");
    // The count is taken after the kernel is built, so only the buffer changes it.
    const cl_uint before = kvbTestRegisteredMemObjects();
    cl_mem buf = Buffer(4);
    ASSERT_EQ(before + 1, kvbTestRegisteredMemObjects());
    // A second reference is counted with the object, not as another object.
    ASSERT_EQ(CL_SUCCESS, clRetainMemObject(buf));
    ASSERT_EQ(CL_SUCCESS, clSetKernelArg(k, 0, sizeof(cl_mem), &buf));
    cl_int st = CL_SUCCESS;
    cl_event gate = clCreateUserEvent(context_, &st);
    ASSERT_EQ(CL_SUCCESS, st);
    const size_t one = 1;
    // The user event holds the command back, so the command still uses buf while the caller's
    // releases run.
    ASSERT_EQ(CL_SUCCESS, clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &one, nullptr, 1, &gate, nullptr));
    ASSERT_EQ(CL_SUCCESS, clReleaseMemObject(buf));
    // The retain and one release leave the object counted once, and Release then drops the
    // caller's last reference.
    EXPECT_EQ(before + 1, kvbTestRegisteredMemObjects());
    Release(buf);
    // The waiting command still holds the buffer; the caller does not.
    EXPECT_EQ(before, kvbTestRegisteredMemObjects());
    ASSERT_EQ(CL_SUCCESS, clSetUserEventStatus(gate, CL_COMPLETE));
    ASSERT_EQ(CL_SUCCESS, clFinish(queue_));
    // When the command completes, the count does not move again.
    EXPECT_EQ(before, kvbTestRegisteredMemObjects());
    clReleaseEvent(gate);
}

}  // namespace
}  // namespace vxr::test
