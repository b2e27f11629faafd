// The cl_ztx_media_ops built-ins against a table of published results.
#include <cstring>

#include "kvb_fixture.h"

namespace vxr::test {
namespace {

// Each work item reads one uint4 whose x picks the built-in and whose y, z and w are its operands,
// then writes the result to out at the same index. An op outside 0 to 12 leaves 0. Cases 10 to 12
// widen the scalars to vectors and keep one component, so the vector forms are checked through the
// same scalar table. Case 9 fixes the fourth packed channel at 16.0f.
const char kOpsSource[] = R"CLC(
#pragma OPENCL EXTENSION cl_ztx_media_ops : enable
__kernel void ops(__global const uint4* in, __global uint* out) {
  int i = get_global_id(0);
  uint4 v = in[i];
  uint r = 0;
  switch (v.x) {
    case 0: r = ztx_bitalign(v.y, v.z, v.w); break;
    case 1: r = ztx_bytealign(v.y, v.z, v.w); break;
    case 2: r = ztx_lerp(v.y, v.z, v.w); break;
    case 3: r = ztx_sad(v.y, v.z, v.w); break;
    case 4: r = ztx_sadhi(v.y, v.z, v.w); break;
    case 5: r = as_uint(ztx_unpack0(v.y)); break;
    case 6: r = as_uint(ztx_unpack1(v.y)); break;
    case 7: r = as_uint(ztx_unpack2(v.y)); break;
    case 8: r = as_uint(ztx_unpack3(v.y)); break;
    case 9: r = ztx_pack((float4)(as_float(v.y), as_float(v.z), as_float(v.w), 16.0f)); break;
    case 10: r = ztx_bytealign((uint4)(v.y), (uint4)(v.z), (uint4)(0, 1, 2, 3)).w; break;
    case 11: r = ztx_sad4((uint4)(v.y), (uint4)(v.z), v.w); break;
    case 12: r = as_uint(ztx_unpack2((uint2)(v.y, v.z)).y); break;
  }
  out[i] = r;
}
)CLC";

// One row of the table: op selects the switch case in kOpsSource, a, b and c become y, z and w,
// and what labels a failing row.
struct OpCase {
    cl_uint op, a, b, c;
    cl_uint expected;
    const char* what;
};

// Moves a float's bit pattern into a cl_uint so float operands and results can travel through the
// uint4 input and uint output; it relies on float being four bytes like cl_uint.
cl_uint Bits(float f) {
    cl_uint u;
    std::memcpy(&u, &f, 4);
    return u;
}

using KvbMediaOpsTest = KvbTest;

TEST_F(KvbMediaOpsTest, BuiltInsMatchTheTable) {
    // Example for the first rows: a and b join as the 64-bit 0x1122334455667788; shifting right by
    // 8 leaves 0x44556677 in the low word, and 36 acts as 36 & 31 = 4, giving 0x45566778.
    const OpCase cases[] = {
        {0, 0x11223344, 0x55667788, 8, 0x44556677, "bitalign by 8"},
        {0, 0x11223344, 0x55667788, 0, 0x55667788, "bitalign by 0"},
        {0, 0x11223344, 0x55667788, 36, 0x45566778, "bitalign uses the low five bits"},
        {1, 0x11223344, 0x55667788, 1, 0x44556677, "bytealign by 1"},
        {1, 0x11223344, 0x55667788, 3, 0x22334455, "bytealign by 3"},
        {1, 0x11223344, 0x55667788, 6, 0x33445566, "bytealign uses the low two bits"},
        {2, 0x10FF0001, 0x30010003, 0x00000101, 0x20800002, "lerp rounds with bit 0 of each byte"},
        {3, 0x01020304, 0x04030201, 10, 18, "sad adds the accumulator"},
        {3, 0xFF000000, 0x00000000, 0, 255, "sad of one byte"},
        {4, 0x01020304, 0x04030201, 1, 0x80001, "sadhi shifts the sum up 16"},
        {5, 0x11223344, 0, 0, Bits(68.f), "unpack0"},
        {6, 0x11223344, 0, 0, Bits(51.f), "unpack1"},
        {7, 0x11223344, 0, 0, Bits(34.f), "unpack2"},
        {8, 0x11223344, 0, 0, Bits(17.f), "unpack3"},
        {9, Bits(1.f), Bits(2.9f), Bits(255.f), 0x10FF0201, "pack truncates"},
        {10, 0x11223344, 0x55667788, 0, 0x22334455, "vector bytealign per component"},
        {11, 0x01020304, 0x04030201, 5, 37, "sad4 sums four words"},
        {12, 0x11223344, 0xAABBCCDD, 0, Bits(187.f), "vector unpack"},
    };
    // Counts the rows from the array, so adding a row also widens the input, both buffers and the
    // global size.
    const size_t n = sizeof(cases) / sizeof(cases[0]);
    std::vector<UInt4> in(n);
    for (size_t i = 0; i < n; ++i) in[i] = UInt4{{cases[i].op, cases[i].a, cases[i].b, cases[i].c}};
    cl_kernel k = Kernel(kOpsSource, "ops");
    cl_mem inBuf = Buffer(n * sizeof(UInt4), in.data());
    cl_mem outBuf = Buffer(n * sizeof(cl_uint));
    ASSERT_EQ(CL_SUCCESS, clSetKernelArg(k, 0, sizeof(cl_mem), &inBuf));
    ASSERT_EQ(CL_SUCCESS, clSetKernelArg(k, 1, sizeof(cl_mem), &outBuf));
    size_t global = n;
    // One-dimensional launch of n work items with the local size left to the runtime, so work item
    // i handles row i.
    ASSERT_EQ(CL_SUCCESS, clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 0, nullptr, nullptr));
    std::vector<cl_uint> out(n);
    // n * 4 bytes is n cl_uint results; the read blocks, so out is filled before the comparisons.
    ASSERT_EQ(CL_SUCCESS, clEnqueueReadBuffer(queue_, outBuf, CL_TRUE, 0, n * 4, out.data(), 0, nullptr, nullptr));
    // EXPECT rather than ASSERT, so every row is checked and each failure names its row.
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(cases[i].expected, out[i]) << std::hex << cases[i].what;
}

}  // namespace
}  // namespace vxr::test
