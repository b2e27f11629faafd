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
#undef ZTX_OVL
#line 1
)CLC";

}  // namespace

const char* MediaOpsSource() { return kMediaOps; }

}  // namespace kvb
