/*
 * Decodes an H.264 Annex B file access unit by access unit, turns each decoded NV12 picture into
 * BGRA and back into NV12 at the requested size on the host, encodes it again and writes the
 * packets, with optional framemd5 files of the decoded and the encoder-bound pictures. Run drives
 * it in order: CheckPaths opens the input and every output, Setup makes the context, the encoder
 * (its size checked before Init), two converters and the decoder, Decode feeds the decoder, and
 * the encoder is drained. Every step answers false and records one message through Fail or
 * FailOutOfMemory; Timed keeps m_step naming the stage that is running. Outputs are closed first
 * and only then renamed into place, so a failure leaves none of them.
 */
#include "job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "accessunits.h"
#include "support/md5.h"
#include "vxr/vxr.h"

using namespace vxr;

// Reads "WIDTHxHEIGHT" with no sign, space or trailing text: "96x72" gives 96 and 72, while "96x",
// "x72" and "96x72y" are refused. Each digit is checked against INT_MAX as it is added, so a long
// number fails before the long long can overflow.
bool ParseJobSize(const char* pText, int* pWidth, int* pHeight) {
    int* const targets[2] = {pWidth, pHeight};
    const char* p = pText;
    for (int k = 0; k < 2; ++k) {
        if (*p < '0' || *p > '9') return false;
        long long value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + (*p - '0');
            if (value > INT_MAX) return false;
        }
        *targets[k] = static_cast<int>(value);
        // Only after the first number must an 'x' follow; p steps past it whatever it is, and a
        // wrong character ends the parse.
        if (k == 0 && *p++ != 'x') return false;
    }
    return *p == '\0';
}

namespace {

using Clock = std::chrono::steady_clock;

// Time and pictures of one stage.
struct Stage {
    const char* name;
    int pictures = 0;
    Clock::duration time{};
};

// Times a stage's work and makes it the job's current step while it runs.
class Timed {
public:
    // The previous step is saved so that nested stages hand the name back when they end.
    Timed(Stage* pStage, const char** pStep)
        : m_pStage(pStage), m_pStep(pStep), m_previous(*pStep), m_start(Clock::now()) {
        *pStep = pStage->name;
    }
    // Adds the elapsed time even when the scope is left by an early return or an exception.
    ~Timed() {
        m_pStage->time += Clock::now() - m_start;
        *m_pStep = m_previous;
    }

private:
    Stage* m_pStage;
    const char** m_pStep;
    const char* m_previous;
    Clock::time_point m_start;
};

// Reads errno at the moment it is called, so it must come before any call that could change errno.
std::string Reason() { return std::strerror(errno); }

// A file the job writes. A regular file is written under a temporary name beside it and renamed
// over the target only when the job succeeds, so a failed run leaves no output behind and an
// earlier file of that name untouched; anything else (a device, a pipe) is written directly.
class OutputFile {
public:
    ~OutputFile() { Abandon(); }

    // false with *pError set when the file cannot be made.
    bool Open(const std::string& path, std::string* pError) {
        // Kept for messages and as the rename target.
        m_path = path;
        struct stat st;
        // A missing path (stat fails) counts as regular, so a new file also goes through the
        // temporary name.
        const bool special = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        if (special && S_ISDIR(st.st_mode)) {
            *pError = "cannot write " + path + ": it is a directory";
            return false;
        }
        if (special) {
            m_pFile = std::fopen(path.c_str(), "wb");
        } else {
            // The name is made whole before the file: once the file exists, keeping its name (to
            // remove it on failure) needs no memory.
            std::string name = path + ".partXXXXXX";
            // mkstemp replaces the six X's and creates the file with owner-only permission.
            const int fd = mkstemp(name.data());
            if (fd >= 0) {
                // The name is recorded as soon as the file exists, so Abandon can unlink it even
                // if fdopen fails.
                m_temporary.swap(name);
                // Widens the permission to what a plain fopen would have given under the current
                // umask.
                fchmod(fd, 0666 & ~CurrentUmask());
                m_pFile = fdopen(fd, "wb");
                if (m_pFile == nullptr) close(fd);
            }
        }
        if (m_pFile == nullptr) {
            *pError = "cannot write " + path + ": " + Reason();
            Abandon();
            return false;
        }
        return true;
    }

    std::FILE* Get() const { return m_pFile; }

    bool Write(const void* p, size_t size, std::string* pError) {
        if (std::fwrite(p, 1, size, m_pFile) == size) return true;
        *pError = "cannot write " + m_path + ": " + Reason();
        return false;
    }

    // Flushes and closes; false with *pError on any failure.
    bool Close(std::string* pError) {
        // The pointer is cleared first, so Abandon later never closes it a second time; callers
        // check Get() before calling, since a null file is not handled here.
        std::FILE* pFile = m_pFile;
        m_pFile = nullptr;
        const bool flushed = std::fflush(pFile) == 0 && std::ferror(pFile) == 0;
        // errno is saved before fclose can overwrite it: a failed flush reports its own cause, and
        // a close failure is reported only when the flush went well.
        const int error = flushed ? 0 : errno;
        if (std::fclose(pFile) != 0 && flushed) return Failed(errno, pError);
        return flushed || Failed(error, pError);
    }

    // Gives a closed file its name.
    bool Publish(std::string* pError) {
        // A file written directly has no temporary name, so publishing it does nothing and
        // succeeds.
        if (!m_temporary.empty() && std::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
            return Failed(errno, pError);
        }
        // Clearing the name keeps the destructor's Abandon from unlinking the published file.
        m_temporary.clear();
        return true;
    }

    void Abandon() {
        if (m_pFile != nullptr) std::fclose(m_pFile);
        m_pFile = nullptr;
        // Only the temporary is removed; a device or pipe written directly is just closed.
        if (!m_temporary.empty()) unlink(m_temporary.c_str());
        m_temporary.clear();
    }

private:
    bool Failed(int error, std::string* pError) {
        // Puts the saved error back so Reason describes it and not whatever the later calls left
        // in errno.
        errno = error;
        *pError = "cannot write " + m_path + ": " + Reason();
        return false;
    }
    static mode_t CurrentUmask() {
        // umask can only be read by setting it, so the old mask is put straight back.
        const mode_t mask = umask(0);
        umask(mask);
        return mask;
    }

    std::string m_path;
    std::string m_temporary;
    std::FILE* m_pFile = nullptr;
};

// framemd5 of planar 4:2:0 pictures: Y, then U and V de-interleaved from NV12; odd sizes keep
// their last chroma column and row.
class FrameMd5 {
public:
    explicit FrameMd5(OutputFile* pFile) : m_pFile(pFile) {}

    // The surface is host NV12. False with *pError when the line cannot be written.
    bool Add(VXRSurface* pSurface, std::string* pError) {
        VXRPlane* pY = pSurface->GetPlaneAt(0);
        VXRPlane* pUV = pSurface->GetPlaneAt(1);
        const int32_t width = pY->GetWidth();
        const int32_t height = pY->GetHeight();
        // Rounds up, so a 5x3 picture has 3x2 chroma samples and a size of 15 + 2 * 6 = 27 bytes.
        const int32_t chromaWidth = (width + 1) / 2;
        const int32_t chromaHeight = (height + 1) / 2;
        std::string text;
        // The header goes out with the first picture only, and its dimensions are that picture's.
        if (m_count == 0) {
            text =
                "#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: 1/25\n#media_type 0: video\n"
                "#codec_id 0: rawvideo\n#dimensions 0: " +
                std::to_string(width) + "x" + std::to_string(height) +
                "\n#sar 0: 1/1\n#stream#, dts,        pts, duration,     size, hash\n";
        }
        vxr::test::Md5 md5;
        const uint8_t* pLuma = static_cast<const uint8_t*>(pY->GetNative()) +
                               static_cast<size_t>(pY->GetOffsetY()) * pY->GetHPitch() + pY->GetOffsetX();
        for (int32_t row = 0; row < height; ++row) {
            md5.Update(pLuma + static_cast<size_t>(row) * pY->GetHPitch(), static_cast<size_t>(width));
        }
        const uint8_t* pChroma = static_cast<const uint8_t*>(pUV->GetNative()) +
                                 static_cast<size_t>(pUV->GetOffsetY()) * pUV->GetHPitch() +
                                 static_cast<size_t>(pUV->GetOffsetX()) * 2;
        std::vector<uint8_t> row(static_cast<size_t>(chromaWidth));
        for (int component = 0; component < 2; ++component) {
            for (int32_t y = 0; y < chromaHeight; ++y) {
                const uint8_t* pRow = pChroma + static_cast<size_t>(y) * pUV->GetHPitch();
                // Even bytes of a row are U and odd bytes V; one pass collects each component so
                // U's rows are hashed wholly before V's.
                for (int32_t x = 0; x < chromaWidth; ++x) row[static_cast<size_t>(x)] = pRow[2 * x + component];
                md5.Update(row.data(), row.size());
            }
        }
        // For 96x72 this is 6912 + 2 * 48 * 36 = 10368 bytes per picture.
        const int size = width * height + 2 * chromaWidth * chromaHeight;
        char line[128];
        // dts and pts are both the picture's index, each lasting one tick of the 1/25 time base.
        std::snprintf(line, sizeof(line), "0, %10d, %10d, %8d, %8d, %s\n", m_count, m_count, 1, size,
                      md5.HexDigest().c_str());
        text += line;
        ++m_count;
        return m_pFile->Write(text.data(), text.size(), pError);
    }

private:
    OutputFile* m_pFile;
    int m_count = 0;
};

// Keeps the reason of the last refusal the decode engine traced, for the job's one-line message.
class RefusalWriter : public VXRTraceWriter {
public:
    static constexpr wchar_t kId[] = L"JobRefusals";

    void Write(const wchar_t* scope, const wchar_t* line) override {
        static const wchar_t kPrefix[] = L"PrepareParsedData() - ";
        // Lines from any other scope, and lines without the prefix, leave the kept reason as it
        // is.
        if (scope == nullptr || std::wcscmp(scope, L"VXRDecodeEngineImplDX") != 0) return;
        const wchar_t* p = std::wcsstr(line, kPrefix);
        if (p == nullptr) return;
        std::wstring reason(p + std::wcslen(kPrefix));
        while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r')) reason.pop_back();
        // Each wide character is narrowed by plain conversion.
        m_reason.assign(reason.begin(), reason.end());  // the messages are ASCII
    }
    void Flush() override {}
    const std::string& Reason() const { return m_reason; }

private:
    std::string m_reason;
};
// Out-of-class definition of the static array, needed when it is odr-used before C++17.
constexpr wchar_t RefusalWriter::kId[];

class Job {
public:
    explicit Job(const JobOptions& options) : m_options(options) {}
    ~Job() { Terminate(); }

    int Run();

private:
    // Records the one line saying what went wrong (the first one counts) and answers false.
    bool Fail(const std::string& what) {
        // A later failure, often a consequence of the first, never replaces the message already
        // kept.
        if (m_error.empty()) m_error = what;
        return false;
    }
    bool Fail(const char* pWhat, VXR_RESULT result) {
        // Out-of-memory answers skip the snprintf and string building, which could themselves need
        // memory.
        if (result == VXR_OUT_OF_MEMORY) return FailOutOfMemory(pWhat);
        char text[256];
        std::snprintf(text, sizeof(text), "%s: %ls", pWhat, VXRGetResultText(result));
        return Fail(std::string(text));
    }
    // Memory ran out in the current step, in the framework (the call that answered) or in the
    // job itself. The line is made when it is printed, so recording it allocates nothing.
    bool FailOutOfMemory(const char* pWhat = nullptr) {
        // Only string literals are stored, so recording this allocates nothing.
        if (m_error.empty() && m_pOutOfMemoryStep == nullptr) {
            m_pOutOfMemoryStep = m_step;
            m_pOutOfMemoryCall = pWhat;
        }
        return false;
    }
    bool CheckPaths();
    bool Setup();
    bool CheckSize();
    bool StartDecoder();
    bool Decode();
    bool SubmitUnit(VXRBuffer* pUnit);
    bool CollectDecoded(bool draining);
    bool Handle(VXRData* pDecoded);
    bool StartConverters(int32_t width, int32_t height);
    bool Encode(VXRSurface* pSurface);
    bool CollectEncoded();
    void Progress(bool last);
    void Terminate();

    // A reference: the options must outlive the Job, which RunJob guarantees by keeping both on
    // its stack.
    const JobOptions& m_options;
    VXRInterfacePtr_T<VXRContext> m_pContext;
    VXRInterfacePtr_T<VXRComponent> m_pDecoder;
    VXRInterfacePtr_T<VXRComponent> m_pToBGRA;
    VXRInterfacePtr_T<VXRComponent> m_pToNV12;
    VXRInterfacePtr_T<VXRComponent> m_pEncoder;
    int32_t m_decodedWidth = 0;
    int32_t m_decodedHeight = 0;
    Stage m_decode{"decode"};
    Stage m_convert{"convert"};
    Stage m_encode{"encode"};
    std::FILE* m_pInput = nullptr;
    OutputFile m_output;
    OutputFile m_framemd5File;
    OutputFile m_encoderMd5File;
    std::unique_ptr<FrameMd5> m_pDecodedMd5;
    std::unique_ptr<FrameMd5> m_pEncoderMd5;
    uint64_t m_bytesWritten = 0;
    bool m_haveExtraData = false;
    RefusalWriter m_refusals;
    bool m_refusalsRegistered = false;
    std::string m_error;
    const char* m_step = "set-up";  // the step the job is in, named in an out-of-memory line
    const char* m_pOutOfMemoryStep = nullptr;
    const char* m_pOutOfMemoryCall = nullptr;
    bool m_usageError = false;  // the size is outside the encoder's range
    bool m_progress = false;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_lastProgress = Clock::now();
};

// The input must be a readable file other than a directory; the output must not be the input
// and must be writable. Checked before anything is decoded.
bool Job::CheckPaths() {
    const std::string& input = m_options.input;
    struct stat in;
    // Checked with stat first so a missing input is reported before any output file is made.
    if (stat(input.c_str(), &in) != 0) return Fail("cannot read " + input + ": " + Reason());
    if (S_ISDIR(in.st_mode)) return Fail(input + " is a directory");
    struct stat out;
    for (const std::string* pPath : {&m_options.output, &m_options.framemd5, &m_options.encoderInputMd5}) {
        // Comparing device and inode catches the input even under another path or a hard link.
        if (!pPath->empty() && stat(pPath->c_str(), &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
            return Fail("cannot write " + *pPath + ": it is the input");
        }
    }
    // Every output is opened here, before any component exists, so an unwritable path fails before
    // any decoding.
    m_pInput = std::fopen(input.c_str(), "rb");
    if (m_pInput == nullptr) return Fail("cannot read " + input + ": " + Reason());
    std::string error;
    if (!m_output.Open(m_options.output, &error)) return Fail(error);
    if (!m_options.framemd5.empty()) {
        if (!m_framemd5File.Open(m_options.framemd5, &error)) return Fail(error);
        m_pDecodedMd5.reset(new FrameMd5(&m_framemd5File));
    }
    if (!m_options.encoderInputMd5.empty()) {
        if (!m_encoderMd5File.Open(m_options.encoderInputMd5, &error)) return Fail(error);
        m_pEncoderMd5.reset(new FrameMd5(&m_encoderMd5File));
    }
    return true;
}

bool Job::Setup() {
    VXR_RESULT result = VXRCreateContext(&m_pContext);
    // Setup's steps build on each other; any failure stops the chain and Run skips decoding.
    if (result != VXR_OK) return Fail("VXRCreateContext", result);
    // The decoder and the encoder driver work on Direct3D 11 textures.
    result = m_pContext->InitDX11(nullptr, VXR_DX11_0);
    if (result != VXR_OK) return Fail("InitDX11", result);

    // The encoder is made before the converters so that its size limits are checked before
    // anything else is set up.
    result = VXRCreateComponent(m_pContext, VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, &m_pEncoder);
    if (result != VXR_OK) return Fail("encoder", result);
    if (!CheckSize()) return false;
    result = m_pEncoder->Init(VXR_SURFACE_NV12, m_options.width, m_options.height);
    if (result != VXR_OK) return Fail("encoder Init", result);

    result = VXRCreateComponent(m_pContext, VXR_COMPONENT_VIDEO_CONVERTER, &m_pToBGRA);
    if (result == VXR_OK) result = VXRCreateComponent(m_pContext, VXR_COMPONENT_VIDEO_CONVERTER, &m_pToNV12);
    if (result != VXR_OK) return Fail("converter", result);
    return StartDecoder();
}

// The output size must be even and lie inside the ranges the encoder's input capabilities give (a
// bound of -1 is open).
bool Job::CheckSize() {
    VXRInterfacePtr_TAdapted<VXREncoderCaps> pCaps(m_pEncoder);
    VXRIOCaps* pRaw = nullptr;
    // When the encoder offers no input capabilities the size is accepted as given.
    if (pCaps == nullptr || pCaps->GetInputCaps(&pRaw) != VXR_OK || pRaw == nullptr) return true;
    VXRInterfacePtr_T<VXRIOCaps> pInput;
    // Attach takes over the reference GetInputCaps returned, so it is released when pInput goes
    // away.
    pInput.Attach(pRaw);
    int32_t range[2][2];
    pInput->GetWidthRange(&range[0][0], &range[0][1]);
    pInput->GetHeightRange(&range[1][0], &range[1][1]);
    const int sizes[2] = {m_options.width, m_options.height};
    for (int k = 0; k < 2; ++k) {
        // The encoder codes 4:2:0 pictures: both numbers even.
        if ((range[k][0] >= 0 && sizes[k] < range[k][0]) || (range[k][1] >= 0 && sizes[k] > range[k][1]) ||
            sizes[k] % 2 != 0) {
            char text[160];
            std::snprintf(text, sizeof(text), "size %dx%d: the encoder takes even sizes from %dx%d to %dx%d",
                          m_options.width, m_options.height, range[0][0], range[1][0], range[0][1], range[1][1]);
            // Marks the failure as the caller's, so Run exits with kJobUsage rather than
            // kJobFailed.
            m_usageError = true;
            return Fail(text);
        }
    }
    return true;
}

bool Job::StartDecoder() {
    // On a restart after a size change the same component is kept and only Init runs again.
    if (m_pDecoder == nullptr) {
        const VXR_RESULT result = VXRCreateComponent(m_pContext, VXR_COMPONENT_VIDEO_DECODER_HBK_H264_AVC, &m_pDecoder);
        if (result != VXR_OK) return Fail("decoder", result);
    }
    // It is given no picture size here.
    const VXR_RESULT result = m_pDecoder->Init(VXR_SURFACE_NV12, 0, 0);
    return result == VXR_OK || Fail("decoder Init", result);
}

// The converters take the decoded size; a new size starts them again.
bool Job::StartConverters(int32_t width, int32_t height) {
    Timed timed(&m_convert, &m_step);
    // Both converters are stopped first, so a new size reinitialises them; the first call stops
    // components not yet started.
    m_pToBGRA->Terminate();
    m_pToNV12->Terminate();
    // The first property or Init that fails answers for its converter.
    VXR_RESULT result = VXR_OK;
    // Generic over the value so the same helper sets wide-string and int64 properties; once one
    // call fails, the later ones are skipped.
    auto set = [&result](VXRComponent* pConverter, const wchar_t* pName, auto value) {
        if (result == VXR_OK) result = pConverter->SetProperty(pName, value);
    };
    set(m_pToBGRA, L"MemoryType", L"CPU");
    set(m_pToBGRA, L"OutputFormat", L"BGRA");
    set(m_pToBGRA, L"ColorProfile", L"709");
    if (result == VXR_OK) result = m_pToBGRA->Init(VXR_SURFACE_NV12, width, height);
    // A failure here returns before the NV12 converter is touched.
    if (result != VXR_OK) return Fail("converter to BGRA Init", result);
    set(m_pToNV12, L"MemoryType", L"CPU");
    set(m_pToNV12, L"OutputFormat", L"NV12");
    set(m_pToNV12, L"ColorProfile", L"709");
    set(m_pToNV12, L"OutputWidth", static_cast<int64_t>(m_options.width));
    set(m_pToNV12, L"OutputHeight", static_cast<int64_t>(m_options.height));
    if (result == VXR_OK) result = m_pToNV12->Init(VXR_SURFACE_BGRA, width, height);
    if (result != VXR_OK) return Fail("converter to NV12 Init", result);
    // Recorded only on success; starting from 0x0 forces this on the first picture.
    m_decodedWidth = width;
    m_decodedHeight = height;
    return true;
}

bool Job::Handle(VXRData* pDecoded) {
    VXRInterfacePtr_TAdapted<VXRSurface> pSurface(pDecoded);
    if (pSurface == nullptr) return Fail("decoder output", VXR_INVALID_DATA_TYPE);
    // The converters work on CPU memory and FrameMd5 reads host pointers, so the picture is moved
    // to the host first.
    VXR_RESULT result = pSurface->Convert(VXR_MEMORY_HOST);
    if (result != VXR_OK) return Fail("decoded picture to host", result);
    const int32_t width = pSurface->GetPlaneAt(0)->GetWidth();
    const int32_t height = pSurface->GetPlaneAt(0)->GetHeight();
    if ((width != m_decodedWidth || height != m_decodedHeight) && !StartConverters(width, height)) return false;
    std::string error;
    // The decoded checksum is taken at the decoded size, before any conversion or scaling.
    if (m_pDecodedMd5 != nullptr && !m_pDecodedMd5->Add(pSurface, &error)) return Fail(error);

    VXRInterfacePtr_T<VXRData> pScaled;
    {
        // Only the two conversions are timed as the convert stage; the checksums and Encode lie
        // outside.
        Timed timed(&m_convert, &m_step);
        result = m_pToBGRA->SubmitInput(pSurface);
        VXRInterfacePtr_T<VXRData> pBGRA;
        if (result == VXR_OK) result = m_pToBGRA->QueryOutput(&pBGRA);
        if (result != VXR_OK) return Fail("convert to BGRA", result);
        result = m_pToNV12->SubmitInput(pBGRA);
        if (result == VXR_OK) result = m_pToNV12->QueryOutput(&pScaled);
        if (result != VXR_OK) return Fail("convert to NV12", result);
        ++m_convert.pictures;
    }
    VXRInterfacePtr_TAdapted<VXRSurface> pNV12(pScaled);
    if (pNV12 == nullptr) return Fail("converter output", VXR_INVALID_DATA_TYPE);
    if (m_pEncoderMd5 != nullptr && !m_pEncoderMd5->Add(pNV12, &error)) return Fail(error);
    return Encode(pNV12);
}

bool Job::Encode(VXRSurface* pSurface) {
    Timed timed(&m_encode, &m_step);
    VXR_RESULT result;
    // While the encoder's input is full, its ready packets are taken out and the same surface is
    // offered again.
    while ((result = m_pEncoder->SubmitInput(pSurface)) == VXR_INPUT_FULL) {
        if (!CollectEncoded()) return false;
    }
    if (result != VXR_OK) return Fail("encoder SubmitInput", result);
    return CollectEncoded();
}

// Takes every output the encoder has and writes it at once; true unless something fails.
bool Job::CollectEncoded() {
    std::string error;
    for (;;) {
        VXRInterfacePtr_T<VXRData> pData;
        const VXR_RESULT result = m_pEncoder->QueryOutput(&pData);
        // REPEAT and EOF both mean nothing more is ready now, and neither is a failure.
        if (result == VXR_REPEAT || result == VXR_EOF) return true;
        if (result != VXR_OK) return Fail("encoder QueryOutput", result);
        if (pData == nullptr) return true;
        // Checked once: the ExtraData of the first output, when present, is written ahead of that
        // output's bytes, and later outputs are not asked.
        if (!m_haveExtraData) {
            VXRVariant value;
            if (pData->GetProperty(L"ExtraData", &value) == VXR_OK) {
                VXRInterfacePtr_TAdapted<VXRBuffer> pExtra(value.ToInterface());
                if (pExtra != nullptr) {
                    if (!m_output.Write(pExtra->GetNative(), pExtra->GetSize(), &error)) return Fail(error);
                    m_bytesWritten += pExtra->GetSize();
                }
            }
            m_haveExtraData = true;
        }
        VXRInterfacePtr_TAdapted<VXRBuffer> pBuffer(pData);
        if (pBuffer == nullptr) return Fail("encoder output", VXR_INVALID_DATA_TYPE);
        if (!m_output.Write(pBuffer->GetNative(), pBuffer->GetSize(), &error)) return Fail(error);
        m_bytesWritten += pBuffer->GetSize();
        ++m_encode.pictures;
        // Called per packet; Progress itself limits the lines to about one a second.
        Progress(false);
    }
}

// Takes every picture the decoder has ready; when draining, until its end of stream.
bool Job::CollectDecoded(bool draining) {
    for (;;) {
        VXRInterfacePtr_T<VXRData> pData;
        VXR_RESULT result;
        {
            Timed timed(&m_decode, &m_step);
            // Only the query is timed as decode; Handle's convert and encode time is counted in
            // their own stages.
            result = m_pDecoder->QueryOutput(&pData);
        }
        if (result == VXR_EOF) return true;
        if (result != VXR_OK && result != VXR_REPEAT) return Fail("decoder QueryOutput", result);
        if (pData == nullptr) {
            // Without draining, the first empty answer ends the loop; while draining, an empty
            // REPEAT is asked again until EOF or an empty OK.
            if (!draining || result != VXR_REPEAT) return true;
            continue;
        }
        ++m_decode.pictures;
        if (!Handle(pData)) return false;
    }
}

// One access unit into the decoder. On a new picture size the decoder is drained of every
// picture it holds, started again and given the same access unit, which carries the new
// parameter sets.
bool Job::SubmitUnit(VXRBuffer* pUnit) {
    // A pool that stays full however many pictures are taken out would stall the job for ever.
    const int kFullPoolRounds = 1000;
    // Both counters live for one access unit only, so each unit gets its own allowance.
    for (int restarts = 0, fullPool = 0;;) {
        VXR_RESULT result;
        {
            Timed timed(&m_decode, &m_step);
            result = m_pDecoder->SubmitInput(pUnit);
        }
        // Ready pictures are taken out after every submit, which also frees surfaces for a retry.
        if (!CollectDecoded(false)) return false;
        // The pre-increment allows 999 resubmissions; the thousandth full answer falls through to
        // the failure below.
        if (result == VXR_DECODER_NO_FREE_SURFACES && ++fullPool < kFullPoolRounds) continue;
        // Only the first size change per unit restarts the decoder; a second one is reported as a
        // SubmitInput failure.
        if (result == VXR_RESOLUTION_CHANGED && restarts++ == 0) {
            {
                Timed timed(&m_decode, &m_step);
                result = m_pDecoder->Drain();
            }
            if (result != VXR_OK) return Fail("decoder Drain", result);
            // Pictures of the old size are passed on before Terminate, so none are lost across the
            // restart.
            if (!CollectDecoded(true)) return false;
            m_pDecoder->Terminate();
            if (!StartDecoder()) return false;
            continue;
        }
        // Uses the reason RefusalWriter caught from the decode engine's trace when there is one.
        if (result == VXR_NOT_SUPPORTED && !m_refusals.Reason().empty()) {
            return Fail("the decoder does not support this stream: " + m_refusals.Reason());
        }
        return result == VXR_OK || Fail("decoder SubmitInput", result);
    }
}

bool Job::Decode() {
    m_step = m_decode.name;
    // Reads in the reader's default piece size, so memory is bounded by the largest access unit.
    AccessUnitReader reader(m_pInput);
    std::vector<uint8_t> unit;
    while (reader.Next(&unit)) {
        VXRInterfacePtr_T<VXRBuffer> pBuffer;
        // Each unit is copied into a host buffer of exactly its size for the decoder.
        const VXR_RESULT result = m_pContext->AllocBuffer(VXR_MEMORY_HOST, unit.size(), &pBuffer);
        if (result != VXR_OK) return Fail("AllocBuffer", result);
        std::memcpy(pBuffer->GetNative(), unit.data(), unit.size());
        if (!SubmitUnit(pBuffer)) return false;
    }
    // Next answers false both at the end and on a read error; only the latter stops the job here.
    if (reader.ReadFailed()) return Fail("cannot read " + m_options.input + ": " + Reason());
    VXR_RESULT result;
    {
        Timed timed(&m_decode, &m_step);
        // After the last unit the decoder gives up the pictures it still holds.
        result = m_pDecoder->Drain();
    }
    if (result != VXR_OK) return Fail("decoder Drain", result);
    if (!CollectDecoded(true)) return false;
    // A file with no decodable picture fails rather than producing an empty output.
    if (m_decode.pictures == 0) return Fail("no H.264 picture in " + m_options.input);
    return true;
}

// On a terminal, a line on standard error about once a second: pictures done and their rate.
void Job::Progress(bool last) {
    // Set in Run only when standard error is a terminal.
    if (!m_progress) return;
    const Clock::time_point now = Clock::now();
    // The last call always prints, so the final count is shown whatever the timing.
    if (!last && now - m_lastProgress < std::chrono::seconds(1)) return;
    m_lastProgress = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    // The carriage return rewrites the same line; the rate is encoded pictures since the job
    // began.
    std::fprintf(stderr, "\r%d pictures, %.1f pictures per second%s", m_encode.pictures,
                 seconds > 0 ? m_encode.pictures / seconds : 0.0, last ? "\n" : "");
}

// Components stop before the context that made them; pointers are reset, so the destructor's
// second call does nothing.
void Job::Terminate() {
    auto stop = [](VXRInterfacePtr_T<VXRComponent>& pComponent) {
        if (pComponent != nullptr) pComponent->Terminate();
        pComponent.Reset();
    };
    stop(m_pEncoder);
    stop(m_pToNV12);
    stop(m_pToBGRA);
    stop(m_pDecoder);
    if (m_pContext != nullptr) m_pContext->Terminate();
    m_pContext.Reset();
    // Unregistered here so the trace system never keeps a pointer to m_refusals after the Job is
    // gone.
    if (m_refusalsRegistered) VXRTraceUnregisterWriter(RefusalWriter::kId);
    m_refusalsRegistered = false;
    if (m_pInput != nullptr) std::fclose(m_pInput);
    m_pInput = nullptr;
}

int Job::Run() {
    m_progress = isatty(STDERR_FILENO) != 0;
    VXRTraceRegisterWriter(RefusalWriter::kId, &m_refusals);
    // At error level the writer receives the decode engine's refusal lines.
    VXRTraceSetWriterLevel(RefusalWriter::kId, VXR_TRACE_ERROR);
    m_refusalsRegistered = true;
    std::printf("job: %s -> %dx%d -> %s\n", m_options.input.c_str(), m_options.width, m_options.height,
                m_options.output.c_str());
    std::fflush(stdout);

    bool ok = false;
    try {
        // Short-circuit: a failed step skips those after it.
        ok = CheckPaths() && Setup() && Decode();
        if (ok) {
            Timed timed(&m_encode, &m_step);
            const VXR_RESULT result = m_pEncoder->Drain();
            ok = result == VXR_OK ? CollectEncoded() : Fail("encoder Drain", result);
        }
        // Components and the input are released before the outputs are closed.
        Terminate();
        Progress(true);
        m_step = "output";
        std::string error;
        ok = ok && (m_encode.pictures > 0 || Fail("no picture was encoded"));
        // Every file is closed before any takes its name: a failed one removes them all.
        OutputFile* const files[] = {&m_output, &m_framemd5File, &m_encoderMd5File};
        // Files never opened are skipped; once one close fails the rest stay open and are removed
        // by Abandon below.
        for (OutputFile* pFile : files) ok = ok && (pFile->Get() == nullptr || pFile->Close(&error) || Fail(error));
        // Renaming starts only after every close succeeded; a failed rename leaves later files to
        // Abandon.
        for (OutputFile* pFile : files) ok = ok && (pFile->Publish(&error) || Fail(error));
    } catch (const std::bad_alloc&) {
        // Whatever the framework already reported, the job's own out-of-memory keeps its step,
        // unless a message was recorded earlier.
        ok = FailOutOfMemory();
        Terminate();
    }
    if (!ok) {
        // Closes and removes every temporary name still present; files already renamed stay.
        m_output.Abandon();
        m_framemd5File.Abandon();
        m_encoderMd5File.Abandon();
        std::fflush(stdout);
        // The out-of-memory line is built only here, with fprintf and literals, so it needs no
        // allocation.
        if (m_pOutOfMemoryStep != nullptr) {
            std::fprintf(stderr, "out of memory in the %s step%s%s%s\n", m_pOutOfMemoryStep,
                         m_pOutOfMemoryCall != nullptr ? " (" : "",
                         m_pOutOfMemoryCall != nullptr ? m_pOutOfMemoryCall : "",
                         m_pOutOfMemoryCall != nullptr ? ")" : "");
        } else {
            std::fprintf(stderr, "%s\n", m_error.c_str());
        }
        return m_usageError ? kJobUsage : kJobFailed;
    }
    for (const Stage* pStage : {&m_decode, &m_convert, &m_encode}) {
        // Per-picture time is the stage's total over its count, printed as 0 for a stage with no
        // pictures.
        const double ms = std::chrono::duration<double, std::milli>(pStage->time).count();
        std::printf("%-8s %5d pictures, %8.3f ms per picture\n", pStage->name, pStage->pictures,
                    pStage->pictures > 0 ? ms / pStage->pictures : 0.0);
    }
    std::printf("wrote %llu bytes to %s\n", static_cast<unsigned long long>(m_bytesWritten), m_options.output.c_str());
    return kJobDone;
}

}  // namespace

// The Job lives on this stack frame, and its destructor releases whatever Run left.
int RunJob(const JobOptions& options) {
    Job job(options);
    return job.Run();
}
