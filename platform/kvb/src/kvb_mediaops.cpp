// OpenCL C text of the cl_ztx_media_ops built-ins, placed before every program's own text.
#include "kvb_internal.h"

namespace kvb {

namespace {

const char kMediaOps[] = R"CLC(
#define cl_ztx_media_ops 1
#pragma OPENCL EXTENSION cl_ztx_media_ops : begin
#define ZTX_OVL __attribute__((overloadable))
#define ZTX_MEDIA_OPS(N)                                                                        \
ZTX_OVL uint##N ztx_bitalign(uint##N a, uint##N b, uint##N c) {                                \
  return convert_uint##N((((convert_ulong##N(a) << 32) | convert_ulong##N(b)) >>               \
                          (convert_ulong##N(c) & 31UL)) & 0xFFFFFFFFUL);                         \
}                                                                                               \
ZTX_OVL uint##N ztx_bytealign(uint##N a, uint##N b, uint##N c) {                               \
  return convert_uint##N((((convert_ulong##N(a) << 32) | convert_ulong##N(b)) >>               \
                          ((convert_ulong##N(c) & 3UL) * 8UL)) & 0xFFFFFFFFUL);                  \
}                                                                                               \
ZTX_OVL uint##N ztx_lerp(uint##N a, uint##N b, uint##N c) {                                    \
  uint##N r = (uint##N)(0);                                                                     \
  for (uint s = 0; s < 32; s += 8)                                                              \
    r |= ((((a >> s) & 0xFFU) + ((b >> s) & 0xFFU) + ((c >> s) & 1U)) >> 1) << s;              \
  return r;                                                                                     \
}                                                                                               \
ZTX_OVL uint##N ztx_sad(uint##N a, uint##N b, uint##N c) {                                     \
  uint##N r = c;                                                                                \
  for (uint s = 0; s < 32; s += 8) r += abs_diff((a >> s) & 0xFFU, (b >> s) & 0xFFU);           \
  return r;                                                                                     \
}                                                                                               \
ZTX_OVL uint##N ztx_sadhi(uint##N a, uint##N b, uint##N c) {                                   \
  uint##N r = (uint##N)(0);                                                                     \
  for (uint s = 0; s < 32; s += 8) r += abs_diff((a >> s) & 0xFFU, (b >> s) & 0xFFU);           \
  return (r << 16) + c;                                                                         \
}                                                                                               \
ZTX_OVL float##N ztx_unpack0(uint##N a) { return convert_float##N(a & 0xFFU); }                \
ZTX_OVL float##N ztx_unpack1(uint##N a) { return convert_float##N((a >> 8) & 0xFFU); }         \
ZTX_OVL float##N ztx_unpack2(uint##N a) { return convert_float##N((a >> 16) & 0xFFU); }        \
ZTX_OVL float##N ztx_unpack3(uint##N a) { return convert_float##N((a >> 24) & 0xFFU); }
ZTX_MEDIA_OPS()
ZTX_MEDIA_OPS(2)
ZTX_MEDIA_OPS(3)
ZTX_MEDIA_OPS(4)
ZTX_MEDIA_OPS(8)
ZTX_MEDIA_OPS(16)
ZTX_OVL uint ztx_pack(float4 v) {
  return (convert_uint(v.x) & 0xFFU) | ((convert_uint(v.y) & 0xFFU) << 8) |
         ((convert_uint(v.z) & 0xFFU) << 16) | ((convert_uint(v.w) & 0xFFU) << 24);
}
ZTX_OVL uint ztx_sad4(uint4 a, uint4 b, uint c) {
  return ztx_sad(a.x, b.x, 0U) + ztx_sad(a.y, b.y, 0U) + ztx_sad(a.z, b.z, 0U) + ztx_sad(a.w, b.w, 0U) + c;
}
#pragma OPENCL EXTENSION cl_ztx_media_ops : end
#undef ZTX_MEDIA_OPS
/* Integer reads of images without an alpha channel give alpha 1, as OpenCL says; the
   underlying device reads 0 there. The wrappers are made before read_imageui and read_imagei
   are renamed to them, so that they call the device's own functions. */
#define ZTX_FIX static inline __attribute__((overloadable, always_inline))
#define ZTX_ALPHA_FIX(ACCESS, T, V)                                                           \
ZTX_FIX V __ztx_alpha(ACCESS T img, V v) {                                                      \
  int o = get_image_channel_order(img);                                                         \
  return (o == CLK_R || o == CLK_RG || o == CLK_RGB || o == CLK_Rx || o == CLK_RGx ||           \
          o == CLK_RGBx) ? (V)(v.xyz, 1) : v;                                                   \
}
#define ZTX_READ_S(NAME, FN, V, ACCESS, T, C)                                                       \
ZTX_FIX V NAME(ACCESS T img, sampler_t s, C c) { return __ztx_alpha(img, FN(img, s, c)); }
#define ZTX_READ(NAME, FN, V, ACCESS, T, C)                                                         \
ZTX_FIX V NAME(ACCESS T img, C c) { return __ztx_alpha(img, FN(img, c)); }
#define ZTX_READS(NAME, FN, V, ACCESS)                                                              \
ZTX_ALPHA_FIX(ACCESS, image1d_t, V) ZTX_ALPHA_FIX(ACCESS, image1d_buffer_t, V)                  \
ZTX_ALPHA_FIX(ACCESS, image1d_array_t, V) ZTX_ALPHA_FIX(ACCESS, image2d_t, V)                   \
ZTX_ALPHA_FIX(ACCESS, image2d_array_t, V) ZTX_ALPHA_FIX(ACCESS, image3d_t, V)                   \
ZTX_READ(NAME, FN, V, ACCESS, image1d_t, int) ZTX_READ(NAME, FN, V, ACCESS, image1d_buffer_t, int)          \
ZTX_READ(NAME, FN, V, ACCESS, image1d_array_t, int2) ZTX_READ(NAME, FN, V, ACCESS, image2d_t, int2)         \
ZTX_READ(NAME, FN, V, ACCESS, image2d_array_t, int4) ZTX_READ(NAME, FN, V, ACCESS, image3d_t, int4)
#define ZTX_READS_SAMPLED(NAME, FN, V)                                                              \
ZTX_READ_S(NAME, FN, V, __read_only, image1d_t, int) ZTX_READ_S(NAME, FN, V, __read_only, image1d_t, float) \
ZTX_READ_S(NAME, FN, V, __read_only, image1d_array_t, int2)                                           \
ZTX_READ_S(NAME, FN, V, __read_only, image1d_array_t, float2)                                         \
ZTX_READ_S(NAME, FN, V, __read_only, image2d_t, int2) ZTX_READ_S(NAME, FN, V, __read_only, image2d_t, float2) \
ZTX_READ_S(NAME, FN, V, __read_only, image2d_array_t, int4)                                           \
ZTX_READ_S(NAME, FN, V, __read_only, image2d_array_t, float4)                                         \
ZTX_READ_S(NAME, FN, V, __read_only, image3d_t, int4) ZTX_READ_S(NAME, FN, V, __read_only, image3d_t, float4)
ZTX_READS(__ztx_read_imageui, read_imageui, uint4, __read_only)
ZTX_READS(__ztx_read_imagei, read_imagei, int4, __read_only)
ZTX_READS_SAMPLED(__ztx_read_imageui, read_imageui, uint4)
ZTX_READS_SAMPLED(__ztx_read_imagei, read_imagei, int4)
#if defined(__OPENCL_C_VERSION__) && __OPENCL_C_VERSION__ >= 200
ZTX_READS(__ztx_read_imageui, read_imageui, uint4, __read_write)
ZTX_READS(__ztx_read_imagei, read_imagei, int4, __read_write)
#endif
#undef ZTX_READS_SAMPLED
#undef ZTX_READS
#undef ZTX_READ
#undef ZTX_READ_S
#undef ZTX_ALPHA_FIX
#undef ZTX_FIX
#undef read_imageui
#undef read_imagei
#define read_imageui __ztx_read_imageui
#define read_imagei __ztx_read_imagei
#undef ZTX_OVL
#line 1
)CLC";

}  // namespace

// Returns the array itself, which has static storage, so the pointer stays valid for the whole run
// and the caller never frees it.
const char* MediaOpsSource() { return kMediaOps; }

}  // namespace kvb
