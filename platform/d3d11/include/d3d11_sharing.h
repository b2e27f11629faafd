// Private sharing interface of the Direct3D 11 stand-in, for other stand-ins (the
// compute library's Direct3D 11 sharing) that need a texture's memory in place.
//
// Reach it with QueryInterface on any ID3D11Texture2D of the stand-in (IID below). The
// interface is the texture itself: the pointer QueryInterface hands out holds one public
// reference as usual. To keep a texture alive without showing in its public reference
// count (the way a shared compute image holds its texture), call KeepAlive once and
// ReleaseKeepAlive once later; the texture then lives until its public count and its
// keep-alive count are both zero. The interface pointer stays usable while either count
// is non-zero, so a holder may Release its QueryInterface reference right after KeepAlive.
//
// Memory layout of one subresource: one host block of RowPitch * Rows bytes, rows one
// after another. Two-plane formats (NV12, P010, P016) store the luma rows first and then
// the interleaved chroma rows (Height / 2 of them) with the same row pitch. The block
// address and the layout never change for the life of the texture; Map hands out the
// same memory. The block is 4096-byte aligned and RowPitch a multiple of the device's
// row-pitch alignment (256 unless a test changed it).
#pragma once

#include <d3d11.h>

typedef struct D3D11_STANDIN_SUBRESOURCE_MEMORY {
    void* pData;    // first byte of the subresource
    SIZE_T Size;    // RowPitch * Rows
    UINT RowPitch;  // bytes from one row to the next
    UINT Rows;      // rows in the block (all planes)
    UINT Width;     // texels of this subresource (mip level applied)
    UINT Height;
    DXGI_FORMAT Format;         // the texture's format
    UINT PlaneCount;            // 1, or 2 for the two-plane formats
    UINT PlaneOffset[2];        // byte offset of each plane from pData
    UINT PlaneRows[2];          // rows of each plane
    UINT PlaneWidth[2];         // elements per row of each plane (a chroma element is one U,V pair)
    UINT PlaneElementBytes[2];  // bytes per element of each plane
} D3D11_STANDIN_SUBRESOURCE_MEMORY;

class ID3D11StandinTextureMemory : public IUnknown {
public:
    virtual UINT STDMETHODCALLTYPE GetSubresourceCount() = 0;
    // E_INVALIDARG for a subresource out of range or a null pMemory.
    virtual HRESULT STDMETHODCALLTYPE GetSubresourceMemory(UINT Subresource,
                                                           D3D11_STANDIN_SUBRESOURCE_MEMORY* pMemory) = 0;
    // The texture this memory belongs to, lent without a reference.
    virtual ID3D11Texture2D* STDMETHODCALLTYPE GetTexture() = 0;
    // Internal reference that keeps the texture (and through it its device) alive.
    virtual void STDMETHODCALLTYPE KeepAlive() = 0;
    virtual void STDMETHODCALLTYPE ReleaseKeepAlive() = 0;

protected:
    ~ID3D11StandinTextureMemory() = default;
};

WIN_STANDIN_DECLARE_UUID(ID3D11StandinTextureMemory, 0xd162ce41, 0x1cc8, 0x4895, 0xb3, 0x26, 0xb6, 0x82, 0xd1, 0x00,
                         0x3b, 0xb2)
DEFINE_GUID(IID_ID3D11StandinTextureMemory, 0xd162ce41, 0x1cc8, 0x4895, 0xb3, 0x26, 0xb6, 0x82, 0xd1, 0x00, 0x3b, 0xb2);
