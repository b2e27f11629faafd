// Programs built for the compute device: kernel fetch, the kept binaries, the on-disk
// binary cache, source files that change, and build failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "cacheimpl.h"
#include "kvb_device_fixture.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// Work item 0 alone writes a into bytes 0 to 7, b into 8 to 11 and c into 12 to 15, so the output
// buffer needs at least 16 bytes, which is the size every test here gives it.
const char* const kArgsKernel =
    "kernel void args(global uchar* out, long a, float b, int c) {\n"
    "  if (get_global_id(0) == 0) {\n"
    "    *(global long*)out = a; *(global float*)(out + 8) = b; *(global int*)(out + 12) = c;\n"
    "  }\n"
    "}\n";

// Adds nothing to KvbDeviceTest; it groups the build tests and is the base that
// DamagedProgramCache extends.
class ProgramBuild : public KvbDeviceTest {};

}  // namespace

TEST_F(ProgramBuild, FetchedKernelRunsWithScalarArguments) {
    const VXR_KERNEL_ID id = RegisterText(kArgsKernel, "args");
    VXRInterfacePtr_T<VXRKernelCompute> kernel = Fetch(id);
    ASSERT_NE(kernel, nullptr);
    // A non-null native handle shows that the fetch made a library kernel object, not only the
    // wrapper around it.
    ASSERT_NE(kernel->GetNative(), nullptr);

    cl_mem out = MakeBuffer(16);
    // The buffer argument is passed as a raw blob of the cl_mem handle's own size, as the library
    // takes buffer arguments.
    ASSERT_EQ(kernel->SetArgBlob(0, sizeof(out), &out), VXR_OK);
    // -1 as a 64-bit value is eight 0xFF bytes in either byte order, which is what the byte loop
    // below checks.
    ASSERT_EQ(kernel->SetArgInt64(1, -1), VXR_OK);
    ASSERT_EQ(kernel->SetArgFloat(2, 0.5f), VXR_OK);
    ASSERT_EQ(kernel->SetArgInt32(3, 0x01020304), VXR_OK);
    const size_t global[1] = {1};
    ASSERT_EQ(kernel->Enqueue(1, nullptr, global, nullptr), VXR_OK);

    uint8_t bytes[16] = {0};
    // CL_TRUE makes the read blocking, so bytes is filled when the call returns.
    ASSERT_EQ(m_cl->clEnqueueReadBuffer(Queue(), out, CL_TRUE, 0, sizeof(bytes), bytes, 0, nullptr, nullptr),
              CL_SUCCESS);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
    float half = 0;
    // memcpy reads the float and the int out of the byte array without a misaligned or type-punned
    // access.
    memcpy(&half, bytes + 8, 4);
    EXPECT_EQ(half, 0.5f);
    int32_t c = 0;
    memcpy(&c, bytes + 12, 4);
    EXPECT_EQ(c, 0x01020304);
    m_cl->clReleaseMemObject(out);

    // An argument the kernel does not have is refused by the library and reported.
    TraceLines trace;
    const int32_t value = 0;
    // The kernel has arguments 0 to 3 only, so index 9 fails in the library and comes back as
    // VXR_OPENCL_FAILED.
    EXPECT_EQ(kernel->SetArgBlob(9, sizeof(value), &value), VXR_OPENCL_FAILED);
    // Exactly one matching trace line means the failure is reported once, tagged with the index
    // that was refused.
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"clSetKernelArg(index=9) clSetKernelArg() failed"), 1u);
}

TEST_F(ProgramBuild, BuiltBinaryIsStoredInTheDeviceCacheUnderTheContentKey) {
    // Build options are part of the content key: the same text found under "-DUNUSED=1" is absent
    // under no options.
    const VXR_KERNEL_ID id = RegisterText(kArgsKernel, "args", "-DUNUSED=1");
    ASSERT_NE(Fetch(id), nullptr);
    VXRCacheStream* pCache = m_pDevice->GetProgramCache();
    ASSERT_NE(pCache, nullptr);
    vxr_vector<uint8_t> binary;
    pCache->Read(VXRProgramContentKey(m_lastText.data(), m_lastText.size(), "-DUNUSED=1"), &binary);
    EXPECT_FALSE(binary.empty());
    vxr_vector<uint8_t> none;
    pCache->Read(VXRProgramContentKey(m_lastText.data(), m_lastText.size(), nullptr), &none);
    EXPECT_TRUE(none.empty());
}

TEST_F(ProgramBuild, SameContentFromAFileIsCreatedFromTheCachedBinary) {
    const VXR_KERNEL_ID fromText = RegisterText(kArgsKernel, "args");
    ASSERT_NE(Fetch(fromText), nullptr);

    TempDir dir;
    WriteText(dir.File("args.cl"), m_lastText);
    VXR_KERNEL_ID fromFile = 0;
    const vxr_wstring path = TempDir::Wide(dir.File("args.cl"));
    ASSERT_EQ(VXRProgramsCompute::Get().RegisterKernelSourceFile(&fromFile, "args", path.c_str(), nullptr), VXR_OK);
    // A file registration gets its own identifier even when its text matches text registered
    // earlier.
    ASSERT_NE(fromFile, fromText);
    // Compiling from source is impossible now: only the cached binary can serve.
    m_controls.Fail("clCreateProgramWithSource");
    // With source creation failing, this fetch can only succeed from the binary cached under the
    // content key, so the key depends on the text and not on how it was registered.
    ASSERT_NE(Fetch(fromFile), nullptr);
    uint64_t hash = 0;
    ASSERT_EQ(VXRProgramsCompute::Get().GetProgramHash(fromFile, &hash), VXR_OK);
    EXPECT_EQ(hash, VXRProgramContentKey(m_lastText.data(), m_lastText.size(), nullptr));
}

TEST_F(ProgramBuild, SecondFetchWhileTheDeviceHoldsTheProgramBuildsNothing) {
    const VXR_KERNEL_ID id = RegisterText(kArgsKernel, "args");
    VXRInterfacePtr_T<VXRKernelCompute> first = Fetch(id);
    ASSERT_NE(first, nullptr);
    // All three build routes are made to fail, so the second fetch can only reuse the program the
    // device already holds.
    for (const char* name : {"clCreateProgramWithSource", "clCreateProgramWithBinary", "clBuildProgram"})
        m_controls.Fail(name);
    VXRInterfacePtr_T<VXRKernelCompute> second = Fetch(id);
    ASSERT_NE(second, nullptr);
    // The program is shared, but each fetch still hands out its own wrapper and its own native
    // kernel object.
    EXPECT_NE(first.GetPtr(), second.GetPtr());
    EXPECT_NE(first->GetNative(), second->GetNative());
}

TEST_F(ProgramBuild, AnotherDeviceOfTheSameKindBuildsFromTheKeptBinary) {
    const VXR_KERNEL_ID id = RegisterText(kArgsKernel, "args");
    ASSERT_NE(Fetch(id), nullptr);

    VXRContext* pOther = nullptr;
    ASSERT_EQ(VXRCreateContext(&pOther), VXR_OK);
    void* pView = nullptr;
    ASSERT_EQ(pOther->QueryInterface(VXRContextEx::IID(), &pView), VXR_OK);
    // pOther is released right after the query; from then on the test uses the reference the query
    // returned and drops it at the end.
    pOther->Release();
    VXRContextEx* pOtherEx = static_cast<VXRContextEx*>(pView);
    ASSERT_EQ(pOtherEx->InitKVB(), VXR_OK);
    VXRDeviceCompute* pOtherDevice = dynamic_cast<VXRDeviceCompute*>(pOtherEx->GetDevice(VXR_MEMORY_KVB));
    ASSERT_NE(pOtherDevice, nullptr);
    // The other device cannot compile from source, so VXR_OK below means it built from the binary
    // the first device kept.
    m_controls.Fail("clCreateProgramWithSource");
    VXRInterfacePtr_T<VXRKernelCompute> kernel;
    EXPECT_EQ(pOtherDevice->GetKernel(id, &kernel), VXR_OK);
    // The kernel is dropped before the context it came from is released.
    kernel.Reset();
    pOtherEx->Release();
}

TEST_F(ProgramBuild, EditedSourceFileIsRebuiltAndAnUnreadableOneFails) {
    TempDir dir;
    const std::string file = dir.File("edit.cl");
    const std::string first = std::string("// edit one\n") + kArgsKernel;
    const std::string second = std::string("// edit two\n") + kArgsKernel;
    WriteText(file, first);
    VXR_KERNEL_ID id = 0;
    const vxr_wstring path = TempDir::Wide(file);
    ASSERT_EQ(VXRProgramsCompute::Get().RegisterKernelSourceFile(&id, "args", path.c_str(), nullptr), VXR_OK);
    VXRProgramsCompute& registry = VXRProgramsCompute::Get();

    ASSERT_NE(Fetch(id), nullptr);
    uint64_t hash = 0;
    // The return code is not checked here; only the reported hash is compared.
    registry.GetProgramHash(id, &hash);
    EXPECT_EQ(hash, VXRProgramContentKey(first.data(), first.size(), nullptr));

    // Rewriting the file changes its text, so the next fetch builds again and the hash follows the
    // new content.
    WriteText(file, second);
    ASSERT_NE(Fetch(id), nullptr);
    registry.GetProgramHash(id, &hash);
    EXPECT_EQ(hash, VXRProgramContentKey(second.data(), second.size(), nullptr));

    TraceLines trace;
    // Once the file is gone, GetKernel fails while opening its stream, hands back no kernel, and
    // the hash reads as all ones.
    ASSERT_EQ(unlink(file.c_str()), 0);
    VXRInterfacePtr_T<VXRKernelCompute> none;
    EXPECT_NE(m_pDevice->GetKernel(id, &none), VXR_OK);
    EXPECT_EQ(none, nullptr);
    registry.GetProgramHash(id, &hash);
    EXPECT_EQ(hash, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_GE(trace.Count(L"VXRKernelComputeImpl", L"VXROpenDataStream() failed with error"), 1u);

    // The old text comes back: its binary is in the disk cache, nothing is compiled.
    WriteText(file, first);
    // The first text was built earlier in this test, so the fetch can succeed with source creation
    // failing only by taking that binary from the disk cache.
    m_controls.Fail("clCreateProgramWithSource");
    ASSERT_NE(Fetch(id), nullptr);
    registry.GetProgramHash(id, &hash);
    EXPECT_EQ(hash, VXRProgramContentKey(first.data(), first.size(), nullptr));
}

TEST_F(ProgramBuild, FetchFailures) {
    TraceLines trace;
    // A program that does not compile: the build log is traced.
    const VXR_KERNEL_ID broken = RegisterText("kernel void broken( { }\n", "broken");
    VXRInterfacePtr_T<VXRKernelCompute> kernel;
    EXPECT_EQ(m_pDevice->GetKernel(broken, &kernel), VXR_OPENCL_FAILED);
    EXPECT_EQ(kernel, nullptr);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"clBuildProgram() failed ("), 1u);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"LoadProgram() - failed"), 1u);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"GetKernel.CreateProgram failed"), 1u);
    EXPECT_EQ(
        trace.Count(L"VXRDeviceComputeImpl",
                    vxr_string_format(L"GetKernel(%d) clCreateKernel() failed", static_cast<int>(broken)).c_str()),
        1u);

    // An identifier never handed out, a kernel name the program lacks, no output.
    EXPECT_EQ(m_pDevice->GetKernel(0x7FFFFFFFFFull, &kernel), VXR_OPENCL_FAILED);
    // The text builds, but it has no kernel named "missing", so clCreateKernel fails.
    EXPECT_EQ(m_pDevice->GetKernel(RegisterText(kArgsKernel, "missing"), &kernel), VXR_OPENCL_FAILED);
    EXPECT_EQ(kernel, nullptr);
    // A null output pointer is refused as VXR_INVALID_ARG and traced before anything is built.
    EXPECT_EQ(m_pDevice->GetKernel(RegisterText(kArgsKernel, "args"), nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"VXRDeviceComputeImpl", L"GetKernel() invalid param: kernel==NULL"), 1u);

    // A failing compute call on the way is reported with its message.
    m_controls.Fail("clGetDeviceInfo");
    // The added comment line gives text unlike anything built earlier in the test, so this fetch
    // cannot skip the device query that is made to fail.
    EXPECT_EQ(m_pDevice->GetKernel(RegisterText(std::string("// other\n") + kArgsKernel, "args"), &kernel),
              VXR_OPENCL_FAILED);
    EXPECT_EQ(trace.Count(L"VXRKernelComputeImpl", L"clGetDeviceInfo(device_id, CL_DEVICE_NAME...) failed"), 1u);
}

namespace {

// Fetches args and runs it with -1, 0.5 and 0x01020304: the output holds their bytes.
void FetchAndRun(VXRDeviceCompute* pDevice, VXR_KERNEL_ID id) {
    VXRInterfacePtr_T<VXRKernelCompute> kernel;
    ASSERT_EQ(pDevice->GetKernel(id, &kernel), VXR_OK);
    // The buffer, queue and function table all come from pDevice itself, so the check works on any
    // device and not only on the fixture's.
    const CLFunctionTable* cl = pDevice->GetCLFunctionTable();
    cl_int status = CL_SUCCESS;
    cl_mem out = cl->clCreateBuffer(static_cast<cl_context>(pDevice->GetNativeContext()), CL_MEM_READ_WRITE, 16,
                                    nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(kernel->SetArgBlob(0, sizeof(out), &out), VXR_OK);
    EXPECT_EQ(kernel->SetArgInt64(1, -1), VXR_OK);
    EXPECT_EQ(kernel->SetArgFloat(2, 0.5f), VXR_OK);
    EXPECT_EQ(kernel->SetArgInt32(3, 0x01020304), VXR_OK);
    const size_t global[1] = {1};
    EXPECT_EQ(kernel->Enqueue(1, nullptr, global, nullptr), VXR_OK);
    Bytes bytes(16, 0);
    EXPECT_EQ(cl->clEnqueueReadBuffer(static_cast<cl_command_queue>(pDevice->GetNativeCommandQueue()), out, CL_TRUE, 0,
                                      bytes.size(), bytes.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    // The expected bytes are -1 as eight 0xFF, 0.5f stored as 00 00 00 3F, and 0x01020304 stored
    // as 04 03 02 01, both written least significant byte first.
    const Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x3F, 4, 3, 2, 1};
    EXPECT_EQ(bytes, expected);
    cl->clReleaseMemObject(out);
}

// What a cache stream holds under key.
Bytes Cached(VXRCacheStream* pStream, uint64_t key) {
    // Read starts from an empty vector, so a key with nothing stored yields empty Bytes.
    vxr_vector<uint8_t> data;
    pStream->Read(key, &data);
    return Bytes(data.begin(), data.end());
}

// The fixture's device has not read the cache file yet: its cache stream reads it at the
// first build, after the test has written into the file.
class DamagedProgramCache : public ProgramBuild {
protected:
    // A second device of the same kind opens the same cache file, which gives its path; that probe
    // is then terminated, and the fixture's own device has not yet read the file.
    void SetUp() override {
        ProgramBuild::SetUp();
        // The file's name, from the stream of a device of the same kind.
        VXRInterfacePtr_T<VXRContext> pProbe;
        ASSERT_EQ(VXRCreateContext(&pProbe), VXR_OK);
        VXRInterfacePtr_TAdapted<VXRContextEx> pEx(pProbe);
        ASSERT_NE(pEx, nullptr);
        ASSERT_EQ(pEx->InitKVB(), VXR_OK);
        VXRDeviceCompute* pDevice = dynamic_cast<VXRDeviceCompute*>(pEx->GetDevice(VXR_MEMORY_KVB));
        ASSERT_NE(pDevice, nullptr);
        VXRCacheStreamImpl* pStream = dynamic_cast<VXRCacheStreamImpl*>(pDevice->GetProgramCache());
        ASSERT_NE(pStream, nullptr);
        m_path = std::string(pStream->GetPath().begin(), pStream->GetPath().end());
        pProbe->Terminate();
    }

    void Append(const Bytes& bytes) {
        // Append mode puts each damaged entry after whatever the file already holds, in the order
        // the test writes them.
        std::ofstream file(m_path, std::ios::binary | std::ios::app);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A stream over the file as it is now, as the next run opens it.
    VXRInterfacePtr_T<VXRCacheStreamImpl> NewStream() {
        // A new stream scans the file when it is made, so it sees every byte appended up to this
        // point.
        return VXRInterfacePtr_T<VXRCacheStreamImpl>(new VXRCacheStreamImpl(TempDir::Wide(m_path)));
    }
    // This is the content key with no options, as used for texts registered by RegisterText
    // without options.
    uint64_t LastKey() const { return VXRProgramContentKey(m_lastText.data(), m_lastText.size(), nullptr); }

    std::string m_path;
};

std::wstring KeyText(uint64_t key) {
    // The key is shown as 16 uppercase hex digits to match the Warning's words; key 5, for
    // example, gives "key 0x0000000000000005 ".
    const vxr_wstring text = vxr_string_format(L"key 0x%016llX ", static_cast<unsigned long long>(key));
    return std::wstring(text.begin(), text.end());
}

}  // namespace

TEST_F(DamagedProgramCache, DamagedEntryCostsACompileAndIsFollowedByASoundOne) {
    // A stored binary: the damaged copies below must never reach the library.
    Bytes binary(4096);
    // A fixed seed makes the 4096 bytes the same on every run; each step keeps the top byte of the
    // 32-bit state.
    uint32_t x = 12345;
    for (uint8_t& byte : binary) byte = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);

    // damage builds the bytes appended for one entry; key is filled in by the loop below once the
    // text is registered.
    struct Case {
        const char* what;
        Bytes (*damage)(uint64_t key, const Bytes& binary);
        const wchar_t* why;  // the Warning's words
        uint64_t key;
    };
    // The entry cut short comes last: it ends the file when the device reads it.
    Case cases[] = {
        {"one byte changed in its head",
         [](uint64_t key, const Bytes& b) {
             Bytes changed = b;
             // A single bit at byte 200 is flipped while the check is still computed from the
             // original bytes, so the check fails.
             changed[200] ^= 0x10;
             return Cat({Key(key), Record('f', changed), Check(b)});
         },
         L"fails its check", 0},
        {"noise",
         [](uint64_t key, const Bytes& b) {
             // The reversed bytes have the same length but do not match the original's check.
             Bytes noise(b.rbegin(), b.rend());
             return Cat({Key(key), Record('f', noise), Check(b)});
         },
         L"fails its check", 0},
        {"no check, its first 64 bytes zero",
         [](uint64_t key, const Bytes& b) {
             Bytes zeroed = b;
             std::fill(zeroed.begin(), zeroed.begin() + 64, 0);
             // The data record is followed by no check record at all.
             return Cat({Key(key), Record('f', zeroed)});
         },
         L"has no check", 0},
        {"cut short by the end of the file",
         [](uint64_t key, const Bytes& b) {
             // The record claims the full length but holds only half of the bytes, so the file
             // ends inside it.
             return Cat(
                 {Key(key), Record('f', Bytes(b.begin(), b.begin() + b.size() / 2), static_cast<uint32_t>(b.size()))});
         },
         L"is cut short", 0},
    };
    std::vector<VXR_KERNEL_ID> ids;
    for (Case& c : cases) {
        // The comment line carrying each case's name makes each text, and so each key, distinct.
        ids.push_back(RegisterText(std::string("// ") + c.what + "\n" + kArgsKernel, "args"));
        c.key = LastKey();
        Append(c.damage(c.key, binary));
    }

    std::vector<Bytes> sound;
    {
        TraceLines trace;
        // A damaged binary handed to the library would be refused and show as a second Warning.
        m_controls.Fail("clCreateProgramWithBinary");
        for (size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(cases[i].what);
            // Binary creation is made to fail, so each run below must compile from source after
            // the damaged entry is passed over.
            ASSERT_NO_FATAL_FAILURE(FetchAndRun(m_pDevice, ids[i]));
            const std::vector<std::wstring> warnings =
                trace.With(nullptr, L"Warning: Program cache " + std::wstring(m_path.begin(), m_path.end()) +
                                        L": the entry under " + KeyText(cases[i].key));
            // Exactly one Warning names this file and this key, and it gives the reason for this
            // case.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(cases[i].why), std::wstring::npos) << warnings[0];
            // After compiling, a sound binary is cached under the same key.
            sound.push_back(Cached(m_pDevice->GetProgramCache(), cases[i].key));
            EXPECT_FALSE(sound.back().empty());
        }
        EXPECT_EQ(PassedOver(trace, m_path), ids.size());
        EXPECT_EQ(trace.Count(L"Error: "), 0u);
    }
    // The next run reads what this one appended.
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Cached(NewStream(), cases[i].key), sound[i]) << cases[i].what;
}

TEST_F(DamagedProgramCache, CachedBinaryTheLibraryRejectsIsPassedOverAndCompiledAgain) {
    const VXR_KERNEL_ID id = RegisterText(kArgsKernel, "args");
    const Bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 'b', 'i', 'n', 'a', 'r', 'y'};
    // The garbage is written through a separate stream before the fixture's device first reads the
    // file.
    ASSERT_EQ(NewStream()->Write(LastKey(), garbage.data(), garbage.size()), VXR_OK);
    {
        TraceLines trace;
        ASSERT_NO_FATAL_FAILURE(FetchAndRun(m_pDevice, id));
        EXPECT_EQ(trace.Count(L"rejected by the compute library; passed over"), 1u);
        EXPECT_EQ(PassedOver(trace, m_path), 1u);
    }
    // The next run finds the rejected binary first, passes it over and takes the new one.
    VXRInterfacePtr_T<VXRCacheStreamImpl> next = NewStream();
    // The first entry stored under a key wins, so a fresh stream returns the garbage until
    // PassOver moves it on to the compiled binary.
    EXPECT_EQ(Cached(next, LastKey()), garbage);
    EXPECT_TRUE(next->PassOver(LastKey()));
    EXPECT_EQ(Cached(next, LastKey()), Cached(m_pDevice->GetProgramCache(), LastKey()));
}
