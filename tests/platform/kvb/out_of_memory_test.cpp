// The compute stand-in when memory runs out: each creator, with any one of its allocations failing,
// answers CL_OUT_OF_HOST_MEMORY with no object or succeeds; what PoCL made for a refused call goes
// again and nothing stays registered, held or alive (the fixture's checks at the end).
#include <d3d11.h>
#include <d3d11_standin_test.h>

#include <functional>

#include "kvb_fixture.h"
#include "platform/allocationsweep.h"
#include "support/d3d11texture.h"

namespace vxr::test {
namespace {

using platform_test::ExpectEachAllocationFailureAnswered;

class KvbOutOfMemoryTest : public KvbTest {
protected:
    void SetUp() override {
        KvbTest::SetUp();
        D3D11StandinReset();
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
        ASSERT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                                D3D11_SDK_VERSION, &device11_, nullptr, nullptr)));
        MakeContext({KVB_CL_CONTEXT_D3D11_DEVICE_KHR, reinterpret_cast<cl_context_properties>(device11_)});
    }
    void TearDown() override {
        KvbTest::TearDown();  // images go first: they hold their textures
        if (texture_) texture_->Release();
        if (device11_) device11_->Release();
        EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL));
    }

    // Sweeps a creator of a memory object: the object is handed out exactly on success and
    // released after each run, and the registry then holds what it held before.
    void SweepMemCreation(const std::function<cl_mem(cl_int*)>& create) {
        const cl_uint registered = kvbTestRegisteredMemObjects();
        cl_mem made = nullptr;
        ExpectEachAllocationFailureAnswered(
            CL_SUCCESS, CL_OUT_OF_HOST_MEMORY,
            [&] {
                cl_int status = CL_SUCCESS;
                made = create(&status);
                return status;
            },
            [&](cl_int status) {
                EXPECT_EQ(status == CL_SUCCESS, made != nullptr);
                if (made) clReleaseMemObject(made);
                made = nullptr;
                EXPECT_EQ(registered, kvbTestRegisteredMemObjects());
            });
    }

    ID3D11Device* device11_ = nullptr;
    ID3D11Texture2D* texture_ = nullptr;
};

TEST_F(KvbOutOfMemoryTest, MemoryObjectCreatorsAnswerOutOfHostMemory) {
    SweepMemCreation(
        [&](cl_int* status) { return clCreateBuffer(context_, CL_MEM_READ_WRITE, 4096, nullptr, status); });
    const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
    const cl_image_desc desc = Desc2D(16, 8);
    SweepMemCreation([&](cl_int* status) { return clCreateImage(context_, 0, &rgba, &desc, nullptr, status); });
    cl_mem parent = Buffer(8192);
    const cl_buffer_region region{4096, 1024};
    SweepMemCreation([&](cl_int* status) {
        return clCreateSubBuffer(parent, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, status);
    });
}

// Images over a texture hold it through a keep-alive: a refused image gives it back.
TEST_F(KvbOutOfMemoryTest, SharedTextureImagesAnswerOutOfHostMemory) {
    texture_ =
        MakeNativeTexture(device11_, 64, 32, DXGI_FORMAT_NV12, 1, D3D11_USAGE_DEFAULT, 0, D3D11_BIND_SHADER_RESOURCE);
    ASSERT_NE(nullptr, texture_);
    SweepMemCreation([&](cl_int* status) { return ext_.d3dTexture(context_, CL_MEM_READ_WRITE, texture_, 0, status); });
    cl_int status = CL_SUCCESS;
    cl_mem image = Own(ext_.d3dTexture(context_, CL_MEM_READ_WRITE, texture_, 0, &status));
    ASSERT_EQ(CL_SUCCESS, status);
    SweepMemCreation([&](cl_int* st) { return ext_.getPlane(context_, image, 1, st); });
}

TEST_F(KvbOutOfMemoryTest, ContextsAndTracesAnswerOutOfHostMemory) {
    const cl_context_properties props[] = {KVB_CL_CONTEXT_D3D11_DEVICE_KHR,
                                           reinterpret_cast<cl_context_properties>(device11_), CL_CONTEXT_PLATFORM,
                                           reinterpret_cast<cl_context_properties>(platform_), 0};
    const cl_uint contexts = kvbTestLiveContexts();
    cl_context context = nullptr;
    ExpectEachAllocationFailureAnswered(
        CL_SUCCESS, CL_OUT_OF_HOST_MEMORY,
        [&] {
            cl_int status = CL_SUCCESS;
            context = clCreateContext(props, 1, &device_, nullptr, nullptr, &status);
            return status;
        },
        [&](cl_int status) {
            EXPECT_EQ(status == CL_SUCCESS, context != nullptr);
            if (context) clReleaseContext(context);
            context = nullptr;
            EXPECT_EQ(contexts, kvbTestLiveContexts());
        });

    cl_threadtrace_ztx trace = nullptr;
    ExpectEachAllocationFailureAnswered(
        CL_SUCCESS, CL_OUT_OF_HOST_MEMORY,
        [&] {
            cl_int status = CL_SUCCESS;
            trace = ext_.ttCreate(device_, &status);
            return status;
        },
        [&](cl_int status) {
            EXPECT_EQ(status == CL_SUCCESS, trace != nullptr);
            if (trace) ext_.ttRelease(trace);
            trace = nullptr;
            EXPECT_EQ(0u, kvbTestLiveThreadTraces());
        });
}

}  // namespace
}  // namespace vxr::test
