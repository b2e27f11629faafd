// The compute program registry without a device: identifiers, program identity, lookups,
// and the byte block and content key the programs are built on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvbprograms_support.h"
#include "programscomputeimpl.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// Each test registers texts of its own, so that earlier registrations of the process do
// not decide the outcome.
std::string Unique(const std::string& text) {
    // The counter makes two calls in the same test give different texts. The test name keeps the
    // texts of different tests apart.
    static int s_counter = 0;
    return "// " + std::to_string(++s_counter) + " " + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "\n" + text;
}

VXR_KERNEL_ID Source(const std::string& text, const char* kernel, const char* options = nullptr) {
    // All ones, so an id left unset by a failed registration stands out. The EXPECT already
    // records that failure.
    VXR_KERNEL_ID id = ~0ull;
    EXPECT_EQ(VXRProgramsCompute::Get().RegisterKernelSource(&id, kernel, text.size(),
                                                             reinterpret_cast<const uint8_t*>(text.data()), options),
              VXR_OK);
    return id;
}

}  // namespace

TEST(ProgramRegistry, KernelsOfOneProgramGetConsecutiveIdentifiersThatAreHandedOutAgain) {
    const std::string text = Unique("kernel void a() {} kernel void b() {}");
    const VXR_KERNEL_ID a = Source(text, "a");
    const VXR_KERNEL_ID b = Source(text, "b");
    // The second kernel of the same text gets the next identifier.
    EXPECT_EQ(b, a + 1);
    // Registering the same text and kernel again hands back the first id.
    EXPECT_EQ(Source(text, "a"), a);
    EXPECT_STREQ(VXRProgramsCompute::Get().GetKernelName(a), "a");
    EXPECT_STREQ(VXRProgramsCompute::Get().GetKernelName(b), "b");
    // The same kernel name in another program is another kernel.
    EXPECT_NE(Source(Unique("kernel void a() {}"), "a"), a);
}

TEST(ProgramRegistry, ProgramIdentityFollowsTextAndOptions) {
    const std::string text = Unique("kernel void k() {}");
    // Every case below is compared against this id.
    const VXR_KERNEL_ID base = Source(text, "k");
    struct Case {
        const char* what;
        std::string text;
        const char* options;
        bool same;
    };
    // The zero-byte case uses the length constructor, so the zero and "junk" really are part of
    // the string.
    const Case cases[] = {
        {"empty options equal none", text, "", true},
        {"other options make another program", text, "-DX=1", false},
        {"bytes after a zero byte are not part of the identity", text + std::string("\0junk", 5), nullptr, true},
        {"a text differing in its last byte is another program", text.substr(0, text.size() - 1) + "]", nullptr, false},
        {"texts differing only in bytes that are not UTF-8 stay apart", text + "\xff", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Source(c.text, "k", c.options) == base, c.same);
    }
    // Two texts differing only in one byte that is not valid UTF-8 still get different ids.
    EXPECT_NE(Source(text + "\xfe", "k"), Source(text + "\xfd", "k"));
}

TEST(ProgramRegistry, BinariesAreToldApartByTheBufferTheyComeFrom) {
    uint8_t first[] = {1, 2, 3, 4};
    uint8_t second[] = {1, 2, 3, 4};
    VXRProgramsCompute& registry = VXRProgramsCompute::Get();
    VXR_KERNEL_ID a = 0, b = 0, again = 0;
    ASSERT_EQ(registry.RegisterKernelBinary(&a, "k", sizeof(first), first, nullptr), VXR_OK);
    ASSERT_EQ(registry.RegisterKernelBinary(&b, "k", sizeof(second), second, nullptr), VXR_OK);
    // Equal bytes in two different buffers make two programs.
    EXPECT_NE(a, b);
    first[0] = 9;  // the content is not looked at again
    ASSERT_EQ(registry.RegisterKernelBinary(&again, "k", sizeof(first), first, nullptr), VXR_OK);
    // Same buffer, changed content: the first id comes back, so a binary is matched by the buffer
    // it comes from and not by its bytes.
    EXPECT_EQ(again, a);
}

TEST(ProgramRegistry, LookupsAndInvalidRegistrations) {
    VXRProgramsCompute& registry = VXRProgramsCompute::Get();
    // An id far beyond any handed out in the test process.
    const VXR_KERNEL_ID unknown = 0x7FFFFFFFFFFFull;
    uint64_t hash = 5;
    cl_program program = nullptr;
    EXPECT_EQ(registry.GetKernelName(unknown), nullptr);
    EXPECT_EQ(registry.GetProgramHash(unknown, &hash), VXR_INVALID_ARG);
    EXPECT_EQ(registry.GetProgram(unknown, &program, &hash, nullptr), VXR_INVALID_ARG);
    // The failed lookups leave the hash at 5.
    EXPECT_EQ(hash, 5u);

    // A program from text keeps hash 0, an empty text included.
    const uint8_t empty = 0;
    VXR_KERNEL_ID id = 0;
    // Zero length with a pointer to a zero byte; it is accepted as a program.
    ASSERT_EQ(registry.RegisterKernelSource(&id, "none", 0, &empty, nullptr), VXR_OK);
    EXPECT_EQ(registry.GetProgramHash(id, &hash), VXR_OK);
    EXPECT_EQ(hash, 0u);

    TraceLines trace;
    const VXR_KERNEL_ID untouched = 77;
    id = untouched;
    EXPECT_EQ(registry.RegisterKernelSourceFile(&id, "k", nullptr, nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(registry.RegisterKernelSource(&id, "k", 4, nullptr, nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(registry.RegisterKernelBinary(&id, "k", 4, nullptr, nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(registry.RegisterKernelSource(nullptr, "k", 1, &empty, nullptr), VXR_INVALID_POINTER);
    EXPECT_EQ(registry.RegisterKernelSource(&id, nullptr, 1, &empty, nullptr), VXR_INVALID_POINTER);
    // Every refused registration leaves the caller's id at 77.
    EXPECT_EQ(id, untouched);
    // Only the null file path and the null binary data write these traces; the null id and null
    // name cases are checked by result alone.
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"RegisterKernelSourceFile() invalid param: filepath==NULL"), 1u);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"RegisterKernelBinary() invalid param: data==NULL"), 1u);
}

TEST(ProgramRegistry, FileProgramHashStaysZeroUntilAskedToBuild) {
    TempDir dir;
    WriteText(dir.File("k.cl"), "kernel void k() {}");
    VXR_KERNEL_ID id = 0;
    const vxr_wstring path = TempDir::Wide(dir.File("k.cl"));
    ASSERT_EQ(VXRProgramsCompute::Get().RegisterKernelSourceFile(&id, "k", path.c_str(), nullptr), VXR_OK);
    uint64_t hash = 1;
    EXPECT_EQ(VXRProgramsCompute::Get().GetProgramHash(id, &hash), VXR_OK);
    EXPECT_EQ(hash, 0u);
    VXR_KERNEL_ID again = 0;
    // Empty options count as none, so the same id comes back.
    ASSERT_EQ(VXRProgramsCompute::Get().RegisterKernelSourceFile(&again, "k", path.c_str(), ""), VXR_OK);
    EXPECT_EQ(again, id);
}

TEST(ProgramContentKey, IsFnv1a64OverContentThenOptions) {
    // With no bytes hashed, the result is the FNV-1a offset basis.
    EXPECT_EQ(VXRProgramContentKey(nullptr, 0, nullptr), 0xcbf29ce484222325ull);
    EXPECT_EQ(VXRProgramContentKey("a", 1, nullptr), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(VXRProgramContentKey("foobar", 6, ""), 0x85944171f73967e8ull);
    // The options continue the same hash.
    EXPECT_EQ(VXRProgramContentKey("foo", 3, "bar"), VXRProgramContentKey("foobar", 6, nullptr));
    // Options are hashed too, so "-DX" changes the key.
    EXPECT_NE(VXRProgramContentKey("foo", 3, "-DX"), VXRProgramContentKey("foo", 3, nullptr));
    const uint8_t high[] = {0xff, 0x80};
    // Each byte is XORed in, then multiplied by the FNV prime; the bytes are unsigned, so 0xff is
    // not sign-extended.
    EXPECT_EQ(VXRProgramContentKey(high, 2, nullptr),
              ((0xcbf29ce484222325ull ^ 0xff) * 0x100000001b3ull ^ 0x80) * 0x100000001b3ull);
}

TEST(ByteArray, GrowsInSteps_ZeroesWhatItGivesUp_AndCopies) {
    VXRByteArray bytes;
    // Nothing is allocated before the first SetSize.
    EXPECT_EQ(bytes.GetData(), nullptr);
    struct Step {
        uint32_t size;
        uint32_t capacity;
    };
    // Capacity rounds up to a multiple of 1024 and never shrinks: 1000→1024, 1025→2048, 10 keeps
    // 2048, 2049→3072.
    const Step steps[] = {{1000, 1024}, {1024, 1024}, {1025, 2048}, {10, 2048}, {2048, 2048}, {2049, 3072}};
    for (const Step& step : steps) {
        bytes.SetSize(step.size);
        EXPECT_EQ(bytes.GetSize(), step.size);
        EXPECT_EQ(bytes.GetCapacity(), step.capacity);
    }
    VXRByteArray small;
    small.SetSize(10);
    memset(small.GetData(), 0xAB, 10);
    small.SetSize(4);
    small.SetSize(10);
    // Shrinking to 4 and growing back to 10 zeroes bytes 4–9, while bytes 0–3 keep 0xAB.
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(small.GetData()[i], i < 4 ? 0xAB : 0) << i;

    const VXRByteArray copy(small);
    EXPECT_EQ(copy.GetSize(), 10u);
    EXPECT_EQ(memcmp(copy.GetData(), small.GetData(), 10), 0);
    // The copy has its own storage, not a shared pointer.
    EXPECT_NE(copy.GetData(), small.GetData());
    VXRByteArray assigned;
    assigned = copy;
    // Assignment copies the bytes the same way the copy constructor does.
    EXPECT_EQ(memcmp(assigned.GetData(), small.GetData(), 10), 0);
}
