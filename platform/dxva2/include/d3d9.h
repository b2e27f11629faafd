// Direct3D 9 stand-in: the subset of the device and surface interfaces that video
// decoding uses, over NV12 surfaces in host memory. The device comes from the test
// control (dxva2_standin_test.h); nothing else in this system creates one.
#pragma once

#include <win_types.h>

#if defined(DXVA2_STANDIN_BUILD)
#define DXVA2_STANDIN_API __attribute__((visibility("default")))
#else
#define DXVA2_STANDIN_API
#endif

#define MAKEFOURCC(a, b, c, d)                                                                    \
    (static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) | \
     (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24))

typedef enum _D3DFORMAT : UINT {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2'),
    D3DFMT_FORCE_DWORD = 0x7fffffff
} D3DFORMAT;

typedef enum _D3DPOOL : int {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3
} D3DPOOL;

typedef enum _D3DRESOURCETYPE : int { D3DRTYPE_SURFACE = 1 } D3DRESOURCETYPE;
typedef enum _D3DMULTISAMPLE_TYPE : int { D3DMULTISAMPLE_NONE = 0 } D3DMULTISAMPLE_TYPE;
typedef enum _D3DTEXTUREFILTERTYPE : int {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2
} D3DTEXTUREFILTERTYPE;

#define D3DLOCK_READONLY 0x00000010L
#define D3DLOCK_DISCARD 0x00002000L
#define D3DLOCK_NOSYSLOCK 0x00000800L

#define D3DERR_WASSTILLDRAWING WIN_STANDIN_HR(0x8876021Cu)
#define D3DERR_NOTAVAILABLE WIN_STANDIN_HR(0x8876086Au)
#define D3DERR_INVALIDCALL WIN_STANDIN_HR(0x8876086Cu)

typedef struct _D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width;
    UINT Height;
} D3DSURFACE_DESC;

typedef struct _D3DLOCKED_RECT {
    INT Pitch;
    void* pBits;
} D3DLOCKED_RECT;
static_assert(sizeof(D3DLOCKED_RECT) == (sizeof(void*) == 8 ? 16 : 8), "");

class IDirect3DSurface9;

class IDirect3DDevice9 : public IUnknown {
public:
    // Copies the source rectangle into the destination rectangle (null: the whole surface),
    // scaling by nearest sample. Both surfaces NV12 of this device, neither locked.
    virtual HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                                  IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                                  D3DTEXTUREFILTERTYPE Filter) = 0;

protected:
    ~IDirect3DDevice9() = default;
};

class IDirect3DResource9 : public IUnknown {
public:
    // *ppDevice receives the owning device with one more reference.
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;

protected:
    ~IDirect3DResource9() = default;
};

// NV12 memory: Height luma rows, then Height / 2 rows of interleaved chroma, Pitch bytes apart.
class IDirect3DSurface9 : public IDirect3DResource9 {
public:
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) = 0;
    // A null pRect locks the whole surface; a rectangle (even coordinates) points pBits at
    // its top-left luma sample. One lock at a time.
    virtual HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRect() = 0;

protected:
    ~IDirect3DSurface9() = default;
};

WIN_STANDIN_DECLARE_UUID(IDirect3DDevice9, 0xd0223b96, 0xbf7a, 0x43fd, 0x92, 0xbd, 0xa4, 0x3b, 0x0d, 0x82, 0xb9, 0xeb)
WIN_STANDIN_DECLARE_UUID(IDirect3DResource9, 0x05eec05d, 0x8f7d, 0x4362, 0xb9, 0x99, 0xd1, 0xba, 0xf3, 0x57, 0xc7, 0x04)
WIN_STANDIN_DECLARE_UUID(IDirect3DSurface9, 0x0cfbaf3a, 0x9ff6, 0x429a, 0x99, 0xb3, 0xa2, 0x79, 0x6a, 0xf8, 0xb8, 0x9b)
DEFINE_GUID(IID_IDirect3DDevice9, 0xd0223b96, 0xbf7a, 0x43fd, 0x92, 0xbd, 0xa4, 0x3b, 0x0d, 0x82, 0xb9, 0xeb);
DEFINE_GUID(IID_IDirect3DResource9, 0x05eec05d, 0x8f7d, 0x4362, 0xb9, 0x99, 0xd1, 0xba, 0xf3, 0x57, 0xc7, 0x04);
DEFINE_GUID(IID_IDirect3DSurface9, 0x0cfbaf3a, 0x9ff6, 0x429a, 0x99, 0xb3, 0xa2, 0x79, 0x6a, 0xf8, 0xb8, 0x9b);
