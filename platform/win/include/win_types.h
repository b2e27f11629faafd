// Basic COM-style types shared by the platform stand-ins: fixed-size integer names,
// HRESULT and its common codes, GUID with comparison, IUnknown, and a small helper
// that maps an interface type to its identifier.
//
// Widths follow the platform's 32-bit-long model on every host: ULONG, LONG and
// DWORD are 32 bits here although `long` is 64 bits on this machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// ---------------------------------------------------------------------------
// Scalar types
// ---------------------------------------------------------------------------
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef float FLOAT;
typedef size_t SIZE_T;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef char CHAR;
typedef wchar_t WCHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef struct HINSTANCE__* HMODULE;
typedef struct HWND__* HWND;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

// Calling-convention and declaration markers are empty on this host.
#define STDMETHODCALLTYPE
#define WINAPI
#define APIENTRY
#define STDAPI extern "C" HRESULT

// ---------------------------------------------------------------------------
// HRESULT
// ---------------------------------------------------------------------------
typedef int32_t HRESULT;

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define MAKE_HRESULT(sev, fac, code)                                                               \
    static_cast<HRESULT>((static_cast<uint32_t>(sev) << 31) | (static_cast<uint32_t>(fac) << 16) | \
                         static_cast<uint32_t>(code))
#define HRESULT_CODE(hr) (static_cast<uint32_t>(hr) & 0xFFFFu)
#define HRESULT_FACILITY(hr) ((static_cast<uint32_t>(hr) >> 16) & 0x1FFFu)

#define WIN_STANDIN_HR(v) static_cast<HRESULT>(static_cast<uint32_t>(v))

#define S_OK WIN_STANDIN_HR(0x00000000u)
#define S_FALSE WIN_STANDIN_HR(0x00000001u)
#define E_NOTIMPL WIN_STANDIN_HR(0x80004001u)
#define E_NOINTERFACE WIN_STANDIN_HR(0x80004002u)
#define E_POINTER WIN_STANDIN_HR(0x80004003u)
#define E_ABORT WIN_STANDIN_HR(0x80004004u)
#define E_FAIL WIN_STANDIN_HR(0x80004005u)
#define E_PENDING WIN_STANDIN_HR(0x8000000Au)
#define E_UNEXPECTED WIN_STANDIN_HR(0x8000FFFFu)
#define E_ACCESSDENIED WIN_STANDIN_HR(0x80070005u)
#define E_HANDLE WIN_STANDIN_HR(0x80070006u)
#define E_OUTOFMEMORY WIN_STANDIN_HR(0x8007000Eu)
#define E_INVALIDARG WIN_STANDIN_HR(0x80070057u)

// ---------------------------------------------------------------------------
// GUID
// ---------------------------------------------------------------------------
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

// Usage: DEFINE_GUID(NAME, 0x12345678, 0x1234, 0x1234, 0x12, ...); defines an inline constant.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// ---------------------------------------------------------------------------
// Interface identifiers by type: __uuidof(T) and IID_PPV_ARGS(pp).
// Each interface declares its identifier with WIN_STANDIN_DECLARE_UUID after its class.
// ---------------------------------------------------------------------------
namespace win_standin {
template <class T>
struct uuid_of;  // specialised per interface
}  // namespace win_standin

#define WIN_STANDIN_DECLARE_UUID(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)    \
    namespace win_standin {                                                          \
    template <>                                                                      \
    struct uuid_of<type> {                                                           \
        static constexpr GUID value = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}; \
    };                                                                               \
    }

#ifndef __uuidof
#define __uuidof(type) (::win_standin::uuid_of<std::remove_cv_t<type>>::value)
#endif

#define IID_PPV_ARGS(pp)                                                                                         \
    ::win_standin::uuid_of<std::remove_cv_t<std::remove_pointer_t<std::remove_pointer_t<decltype(pp)>>>>::value, \
        reinterpret_cast<void**>(pp)

// ---------------------------------------------------------------------------
// IUnknown
// ---------------------------------------------------------------------------
class IUnknown {
public:
    // Hands out the interface riid of this object with one more reference in *ppvObject,
    // or answers E_NOINTERFACE with *ppvObject null (E_POINTER when ppvObject is null).
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    // Both answer the count after the change.
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

    template <class Q>
    HRESULT QueryInterface(Q** pp) {
        return QueryInterface(::win_standin::uuid_of<Q>::value, reinterpret_cast<void**>(pp));
    }

protected:
    // Objects die through Release only.
    ~IUnknown() = default;
};

WIN_STANDIN_DECLARE_UUID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
