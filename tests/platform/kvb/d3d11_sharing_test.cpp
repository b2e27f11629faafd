// Direct3D 11 sharing over the Direct3D 11 stand-in's textures: images over a texture's memory,
// NV12 planes, views, acquire and release, and the texture kept alive by its images.
#include <d3d11.h>
#include <d3d11_standin_test.h>

#include <unistd.h>

#include <cstring>

#include "kvb_fixture.h"
#include "support/d3d11texture.h"

namespace vxr::test {
namespace {

// The base SetUp builds a plain context first. This SetUp then resets the Direct3D 11 counters,
// creates a device at feature level 11_1, and replaces that context with one that shares the
// device and uses user sync for interop.
class KvbD3D11SharingTest : public KvbTest {
protected:
    void SetUp() override {
        KvbTest::SetUp();
        D3D11StandinReset();
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
        ASSERT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                                D3D11_SDK_VERSION, &device11_, nullptr, &immediate_)));
        MakeContext({KVB_CL_CONTEXT_D3D11_DEVICE_KHR, reinterpret_cast<cl_context_properties>(device11_),
                     CL_CONTEXT_INTEROP_USER_SYNC, CL_TRUE});
    }
    void TearDown() override {
        KvbTest::TearDown();  // images go first: they hold their textures
        // Textures are released only after the base TearDown has released the images and waited
        // for their counters to clear; the context goes before the device, and the live count must
        // then reach zero.
        for (auto* t : textures_) t->Release();
        if (immediate_) immediate_->Release();
        if (device11_) device11_->Release();
        EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL));
    }

    ID3D11Texture2D* Texture(DXGI_FORMAT format, UINT w, UINT h, D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0,
                             UINT slices = 1) {
        // Staging textures get no bind flags, while other usages are bound as shader resources.
        // Only a texture that was actually created is recorded, so TearDown releases it once.
        ID3D11Texture2D* t = MakeNativeTexture(device11_, w, h, format, slices, usage, cpu,
                                               usage == D3D11_USAGE_STAGING ? 0 : D3D11_BIND_SHADER_RESOURCE);
        if (t) textures_.push_back(t);
        return t;
    }

    // The texture's bytes as Direct3D 11 hands them out, through a staging copy.
    std::vector<uint8_t> TextureBytes(ID3D11Texture2D* t, DXGI_FORMAT format, UINT w, UINT h, size_t rowBytes,
                                      size_t rows) {
        // The staging copy is also recorded in textures_ and released at teardown. Rows are copied
        // one at a time because RowPitch can exceed rowBytes. If Map fails, pData stays null and
        // the result stays zero-filled. For NV12 at 16 by 8, rowBytes is 16 and rows is 12: 8 luma
        // rows and 4 chroma rows.
        ID3D11Texture2D* staging = Texture(format, w, h, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
        immediate_->CopyResource(staging, t);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        EXPECT_TRUE(SUCCEEDED(immediate_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)));
        std::vector<uint8_t> out(rowBytes * rows);
        for (size_t y = 0; y < rows && mapped.pData; ++y)
            std::memcpy(&out[y * rowBytes], static_cast<uint8_t*>(mapped.pData) + y * mapped.RowPitch, rowBytes);
        immediate_->Unmap(staging, 0);
        return out;
    }

    cl_mem FromTexture(ID3D11Texture2D* t, cl_uint sub = 0) {
        cl_int st = CL_SUCCESS;
        // sub picks the subresource, which is the array slice in the tests below. The result is
        // not passed to Own, so each caller either releases it itself or wraps it.
        cl_mem m = ext_.d3dTexture(context_, CL_MEM_READ_WRITE, t, sub, &st);
        EXPECT_EQ(CL_SUCCESS, st);
        return m;
    }

    cl_mem View(cl_mem of, cl_channel_order order, cl_channel_type type) {
        cl_image_format f{order, type};
        cl_int st = CL_SUCCESS;
        // convert makes a second image over the same memory with another format. Own keeps the
        // view until teardown, so a test can hand it straight to Echo.
        cl_mem v = ext_.convert(context_, of, &f, &st);
        EXPECT_EQ(CL_SUCCESS, st);
        return Own(v);
    }

    ID3D11Device* device11_ = nullptr;
    ID3D11DeviceContext* immediate_ = nullptr;
    std::vector<ID3D11Texture2D*> textures_;
};

TEST_F(KvbD3D11SharingTest, DeviceIdsComeFromTheSharedDevice) {
    cl_device_id d = nullptr;
    // Only the first matching device is asked for, and it must be the fixture's device_. A null
    // Direct3D object gives CL_INVALID_VALUE and a null platform gives CL_INVALID_PLATFORM.
    ASSERT_EQ(CL_SUCCESS, ext_.d3dDevices(platform_, KVB_CL_D3D11_DEVICE_KHR, device11_,
                                          KVB_CL_PREFERRED_DEVICES_FOR_D3D11_KHR, 1, &d, nullptr));
    EXPECT_EQ(device_, d);
    EXPECT_EQ(CL_INVALID_VALUE, ext_.d3dDevices(platform_, KVB_CL_D3D11_DEVICE_KHR, nullptr,
                                                KVB_CL_PREFERRED_DEVICES_FOR_D3D11_KHR, 1, &d, nullptr));
    EXPECT_EQ(CL_INVALID_PLATFORM, ext_.d3dDevices(nullptr, KVB_CL_D3D11_DEVICE_KHR, device11_,
                                                   KVB_CL_PREFERRED_DEVICES_FOR_D3D11_KHR, 1, &d, nullptr));
}

TEST_F(KvbD3D11SharingTest, Nv12PlanesSeeTextureWritesAndTheTextureSeesKernelWrites) {
    const UINT w = 16, h = 8;
    ID3D11Texture2D* tex = Texture(DXGI_FORMAT_NV12, w, h);
    // For 16 by 8 the buffer is 192 bytes: 128 luma bytes, then 64 bytes of interleaved chroma.
    // Pattern i*7+3 makes neighbouring bytes differ, so a swapped or shifted read shows up.
    // UpdateSubresource uses a pitch of w for both planes.
    std::vector<uint8_t> src(w * h * 3 / 2);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
    immediate_->UpdateSubresource(tex, 0, nullptr, src.data(), w, 0);

    cl_mem nv12 = FromTexture(tex);
    ASSERT_NE(nullptr, nv12);
    cl_int st = CL_SUCCESS;
    // Plane 0 is luma and plane 1 is the interleaved chroma. The null return and CL_INVALID_VALUE
    // below show that an NV12 image has only these two planes.
    cl_mem y = Own(ext_.getPlane(context_, nv12, 0, &st));
    ASSERT_EQ(CL_SUCCESS, st);
    cl_mem uv = Own(ext_.getPlane(context_, nv12, 1, &st));
    ASSERT_EQ(CL_SUCCESS, st);
    EXPECT_EQ(nullptr, ext_.getPlane(context_, nv12, 2, &st));
    EXPECT_EQ(CL_INVALID_VALUE, st);
    // The planes stay valid once the two-plane image is gone.
    ASSERT_EQ(CL_SUCCESS, clReleaseMemObject(nv12));

    cl_image_format f{};
    ASSERT_EQ(CL_SUCCESS, clGetImageInfo(uv, CL_IMAGE_FORMAT, sizeof(f), &f, nullptr));
    EXPECT_EQ(static_cast<cl_channel_order>(CL_RG), f.image_channel_order);
    size_t uvw = 0, uvh = 0;
    clGetImageInfo(uv, CL_IMAGE_WIDTH, sizeof(uvw), &uvw, nullptr);
    clGetImageInfo(uv, CL_IMAGE_HEIGHT, sizeof(uvh), &uvh, nullptr);
    // The chroma plane is half the size in each direction: 8 by 4 for a 16 by 8 texture.
    EXPECT_EQ(w / 2, uvw);
    EXPECT_EQ(h / 2, uvh);

    auto luma = Echo<UInt4>("echo_ui", View(y, CL_R, CL_UNSIGNED_INT8), w, h);
    auto chroma = Echo<UInt4>("echo_ui", View(uv, CL_RG, CL_UNSIGNED_INT8), w / 2, h / 2);
    EXPECT_EQ(src[0], luma[0].v[0]);
    EXPECT_EQ(src[w * h - 1], luma.back().v[0]);
    // Each RG texel holds one chroma pair, so chroma[0] holds bytes 128 and 129, and the last
    // texel's second channel is byte 191.
    EXPECT_EQ(src[w * h], chroma[0].v[0]);
    EXPECT_EQ(src[w * h + 1], chroma[0].v[1]);
    EXPECT_EQ(src.back(), chroma.back().v[1]);

    // Four luma pixels per 32-bit texel, as the scalers bind them.
    auto y4 = Echo<UInt4>("echo_ui", View(y, CL_R, CL_UNSIGNED_INT32), w / 4, h);
    // With 32-bit texels a 16-pixel row is 4 texels wide, and texel 1 of row 0 covers luma bytes 4
    // to 7, read in host byte order.
    cl_uint word;
    std::memcpy(&word, &src[4], 4);
    EXPECT_EQ(word, y4[1].v[0]);

    // A kernel writes chroma; Direct3D 11 reads it back.
    std::vector<UInt4> pairs(w / 2 * h / 2, UInt4{{0x40, 0xC0, 0, 0}});
    // All 32 chroma pairs become 0x40, 0xC0. The readback then shows luma untouched at byte 0 and
    // the new pair at bytes 128 and 129, with the last byte being the last pair's second value.
    RunWrite("write_ui", View(uv, CL_RG, CL_UNSIGNED_INT8), pairs.data(), w / 2, h / 2);
    auto bytes = TextureBytes(tex, DXGI_FORMAT_NV12, w, h, w, h * 3 / 2);
    EXPECT_EQ(src[0], bytes[0]);
    EXPECT_EQ(0x40, bytes[w * h]);
    EXPECT_EQ(0xC0, bytes[w * h + 1]);
    EXPECT_EQ(0xC0, bytes.back());
}

// Images made first, texture written after: the planes of the slice asked see the new bytes,
// and none of another slice's.
TEST_F(KvbD3D11SharingTest, PlanesOfAnArraySliceSeeLaterTextureWrites) {
    const UINT w = 8, h = 4;
    // The texture has three slices and the image is made over slice 1.
    ID3D11Texture2D* tex = Texture(DXGI_FORMAT_NV12, w, h, D3D11_USAGE_DEFAULT, 0, 3);
    ASSERT_NE(nullptr, tex);
    cl_mem nv12 = FromTexture(tex, 1);
    ASSERT_NE(nullptr, nv12);
    cl_int st = CL_SUCCESS;
    cl_mem y = Own(ext_.getPlane(context_, nv12, 0, &st));
    cl_mem uv = Own(ext_.getPlane(context_, nv12, 1, &st));
    // The two-plane image is released before any bytes are written, so the reads below depend only
    // on the planes.
    ASSERT_EQ(CL_SUCCESS, clReleaseMemObject(nv12));
    // Slice 1 holds 48 bytes valued 0x80 to 0xAF, none of them 0x11, so any byte read from slice 0
    // would fail the comparisons.
    std::vector<uint8_t> slice0(w * h * 3 / 2, 0x11), slice1(w * h * 3 / 2);
    for (size_t i = 0; i < slice1.size(); ++i) slice1[i] = static_cast<uint8_t>(0x80 + i);
    immediate_->UpdateSubresource(tex, 0, nullptr, slice0.data(), w, 0);
    immediate_->UpdateSubresource(tex, 1, nullptr, slice1.data(), w, 0);
    auto luma = Echo<UInt4>("echo_ui", View(y, CL_R, CL_UNSIGNED_INT8), w, h);
    auto chroma = Echo<UInt4>("echo_ui", View(uv, CL_RG, CL_UNSIGNED_INT8), w / 2, h / 2);
    for (size_t i = 0; i < w * h; ++i) ASSERT_EQ(slice1[i], luma[i].v[0]) << i;
    // For 8 by 4 the chroma plane is 4 by 2, which is 8 pairs, matching w*h/4.
    for (size_t i = 0; i < w * h / 4; ++i) {
        ASSERT_EQ(slice1[w * h + 2 * i], chroma[i].v[0]) << i;
        ASSERT_EQ(slice1[w * h + 2 * i + 1], chroma[i].v[1]) << i;
    }
}

TEST_F(KvbD3D11SharingTest, BgraTextureReadsSwappedThroughAnRgbaView) {
    ID3D11Texture2D* tex = Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 4, 2);
    std::vector<uint8_t> src(4 * 4 * 2);
    // Pixel 0 is stored as B=1, G=2, R=3, A=4. The BGRA view returns red first, giving 3, while
    // the RGBA view reads the first stored byte as red, giving 1. For pixel 5, channels 0 and 2
    // trade places between the two views.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);
    immediate_->UpdateSubresource(tex, 0, nullptr, src.data(), 16, 0);
    cl_mem img = Own(FromTexture(tex));
    cl_image_format f{};
    ASSERT_EQ(CL_SUCCESS, clGetImageInfo(img, CL_IMAGE_FORMAT, sizeof(f), &f, nullptr));
    EXPECT_EQ(static_cast<cl_channel_order>(CL_BGRA), f.image_channel_order);
    EXPECT_EQ(static_cast<cl_channel_type>(CL_UNORM_INT8), f.image_channel_data_type);
    auto bgra = Echo<UInt4>("echo_ui", View(img, CL_BGRA, CL_UNSIGNED_INT8), 4, 2);
    auto rgba = Echo<UInt4>("echo_ui", View(img, CL_RGBA, CL_UNSIGNED_INT8), 4, 2);
    EXPECT_EQ(3u, bgra[0].v[0]);
    EXPECT_EQ(1u, rgba[0].v[0]);
    EXPECT_EQ(bgra[5].v[2], rgba[5].v[0]);
    EXPECT_EQ(bgra[5].v[0], rgba[5].v[2]);
    // sub starts at 9, so the 0 check only passes if the query wrote the value.
    cl_uint sub = 9;
    ASSERT_EQ(CL_SUCCESS, clGetImageInfo(img, KVB_CL_IMAGE_D3D11_SUBRESOURCE_KHR, sizeof(sub), &sub, nullptr));
    EXPECT_EQ(0u, sub);
    void* resource = nullptr;
    ASSERT_EQ(CL_SUCCESS, clGetMemObjectInfo(img, KVB_CL_MEM_D3D11_RESOURCE_KHR, sizeof(resource), &resource, nullptr));
    EXPECT_EQ(static_cast<void*>(tex), resource);
}

TEST_F(KvbD3D11SharingTest, ImagesKeepTheirTextureAlive) {
    ID3D11Texture2D* tex = Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 4, 1);
    // Only the first pixel's four bytes are nonzero; through an RGBA view, channel 0 of texel 0
    // reads 9.
    const uint8_t px[16] = {9, 8, 7, 6};
    immediate_->UpdateSubresource(tex, 0, nullptr, px, 16, 0);
    cl_mem img = Own(FromTexture(tex));
    // Clearing the record stops TearDown from releasing the reference dropped by hand on the next
    // line.
    textures_.clear();
    tex->Release();  // the application's reference goes; the image still reads the texture
    EXPECT_EQ(1u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
    auto texels = Echo<UInt4>("echo_ui", View(img, CL_RGBA, CL_UNSIGNED_INT8), 4, 1);
    EXPECT_EQ(9u, texels[0].v[0]);
    // The loop iterates over a copy because Release erases from mems_. It polls for up to 500
    // rounds of 10 ms, 5 seconds in all, before the final count.
    for (cl_mem m : std::vector<cl_mem>(mems_)) Release(m);
    ASSERT_EQ(CL_SUCCESS, clFinish(queue_));
    // PoCL may free the last image on its worker thread once the queue is done with it.
    for (int i = 0; i < 500 && D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D) != 0; ++i) usleep(10000);
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
}

TEST_F(KvbD3D11SharingTest, AcquireAndReleaseArePairedQueuePoints) {
    ID3D11Texture2D* tex = Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 4, 4);
    cl_mem img = Own(FromTexture(tex));
    cl_event ev = nullptr;
    // Releasing before any acquire is refused. The acquire then returns an event to wait on, a
    // second acquire is refused, and the release after it succeeds.
    EXPECT_EQ(KVB_CL_D3D11_RESOURCE_NOT_ACQUIRED_KHR, ext_.d3dRelease(queue_, 1, &img, 0, nullptr, nullptr));
    ASSERT_EQ(CL_SUCCESS, ext_.d3dAcquire(queue_, 1, &img, 0, nullptr, &ev));
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(CL_SUCCESS, clWaitForEvents(1, &ev));
    clReleaseEvent(ev);
    EXPECT_EQ(KVB_CL_D3D11_RESOURCE_ALREADY_ACQUIRED_KHR, ext_.d3dAcquire(queue_, 1, &img, 0, nullptr, nullptr));
    EXPECT_EQ(CL_SUCCESS, ext_.d3dRelease(queue_, 1, &img, 0, nullptr, nullptr));
    // A plain image that does not come from a texture cannot be acquired.
    cl_mem plain = Image(CL_R, CL_UNSIGNED_INT8, 4, 4);
    EXPECT_EQ(CL_INVALID_MEM_OBJECT, ext_.d3dAcquire(queue_, 1, &plain, 0, nullptr, nullptr));
}

TEST_F(KvbD3D11SharingTest, TexturesOutsideTheSharedDeviceAreRefused) {
    cl_int st = CL_SUCCESS;
    // Four cases: a null texture, subresource 3 of a texture with one slice and one mip level, and
    // a format without an image layout give the error codes checked below. A texture of another
    // device and a context without a shared device are checked afterwards.
    EXPECT_EQ(nullptr, ext_.d3dTexture(context_, CL_MEM_READ_WRITE, nullptr, 0, &st));
    EXPECT_EQ(KVB_CL_INVALID_D3D11_RESOURCE_KHR, st);
    ID3D11Texture2D* tex = Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 4, 4);
    EXPECT_EQ(nullptr, ext_.d3dTexture(context_, CL_MEM_READ_WRITE, tex, 3, &st));
    EXPECT_EQ(KVB_CL_INVALID_D3D11_RESOURCE_KHR, st);
    ID3D11Texture2D* r16 = Texture(DXGI_FORMAT_R16_UNORM, 4, 4);  // a format without an image layout here
    ASSERT_NE(nullptr, r16);
    EXPECT_EQ(nullptr, ext_.d3dTexture(context_, CL_MEM_READ_WRITE, r16, 0, &st));
    EXPECT_EQ(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR, st);
    // A texture of another device.
    ID3D11Device* other = nullptr;
    // No feature-level list is given, so the runtime chooses; only the device is kept.
    ASSERT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                            D3D11_SDK_VERSION, &other, nullptr, nullptr)));
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 4;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    ID3D11Texture2D* foreign = nullptr;
    ASSERT_TRUE(SUCCEEDED(other->CreateTexture2D(&desc, nullptr, &foreign)));
    EXPECT_EQ(nullptr, ext_.d3dTexture(context_, CL_MEM_READ_WRITE, foreign, 0, &st));
    EXPECT_EQ(KVB_CL_INVALID_D3D11_RESOURCE_KHR, st);
    foreign->Release();
    other->Release();
    // A context that shares no Direct3D 11 device.
    MakeContext({});
    // MakeContext replaced the context that shared device11_, so the same valid texture is now
    // refused with CL_INVALID_CONTEXT.
    EXPECT_EQ(nullptr, ext_.d3dTexture(context_, CL_MEM_READ_WRITE, tex, 0, &st));
    EXPECT_EQ(CL_INVALID_CONTEXT, st);
}

}  // namespace
}  // namespace vxr::test
