// Fixture of the driver stand-in tests: a Direct3D 11 device, NV12 textures, a service and
// an encoder made through the entry points, and proof at the end that nothing is left alive.
#pragma once

#include <d3d11.h>
#include <d3d11_sharing.h>
#include <d3d11_standin_test.h>
#include <gtest/gtest.h>
#include <ztxozt/ztxozt_driver.h>
#include <ztxozt/ztxozt_test_control.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Zeroed record with its size field set.
template <class T>
T Rec() {
    T record;
    std::memset(&record, 0, sizeof(record));
    record.Size = sizeof(T);
    return record;
}

struct EncoderSetup {
    uint32_t mode = OZT_MODE_AVC;
    uint32_t width = 72, height = 40;
    uint32_t profile = 77, level = 41, scanType = 0;
};

struct CodedOutput {
    uint32_t id = 0;
    std::vector<uint8_t> bytes;
    OZT_OUTPUT_INFO info{};
};

class ZtxoztTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    OZT_HANDLE CreateService();
    void ReleaseService(OZT_HANDLE service);
    OZT_HANDLE CreateEncoder(OZT_HANDLE service, const EncoderSetup& setup);
    void DestroyEncoder(OZT_HANDLE service, OZT_HANDLE encoder);
    // Service, encoder in state 1, picture control read; the size the pictures have.
    void Open(const EncoderSetup& setup = EncoderSetup());
    void Close();

    OZT_CONFIG_PICTURE_CONTROL ReadPictureControl();
    OZT_STATUS SendPictureControl(const OZT_CONFIG_PICTURE_CONTROL& pc);

    // An NV12 texture of `slices` array slices.
    ID3D11Texture2D* MakeTexture(uint32_t width, uint32_t height, uint32_t slices = 1);
    // Writes an NV12 picture (luma rows then interleaved chroma rows, tightly packed).
    void Upload(ID3D11Texture2D* texture, uint32_t slice, const uint8_t* nv12, uint32_t width, uint32_t height);
    OZT_STATUS Encode(ID3D11Texture2D* texture, uint32_t slice, const OZT_PICTURE& picture, uint32_t* id = nullptr);
    OZT_STATUS EndOfStream(uint32_t flags = OZT_PICTURE_FLAG_END_OF_STREAM | OZT_PICTURE_FLAG_END_OF_SEQUENCE);
    // One query with capacity 1; false when nothing came. Reclaims unless told not to.
    bool Query(CodedOutput* out, bool reclaim = true);
    std::vector<CodedOutput> QueryAll();

    ID3D11Device* device_ = nullptr;
    OZT_HANDLE service_ = nullptr;
    OZT_HANDLE encoder_ = nullptr;
    std::vector<ID3D11Texture2D*> textures_;

private:
    uint32_t liveBefore_ = 0;
};
