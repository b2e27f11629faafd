// The example program's whole job with allocations failing: it ends right, or with exit 1, one
// line on standard error saying that memory ran out and in which step, and no output file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "job.h"
#include "scenariosupport.h"
#include "support/testfiles.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// A standard stream of the process (its descriptor) goes to a file while in scope.
class CapturedOutput {
public:
    explicit CapturedOutput(int fd) : m_fd(fd), m_path(WriteTempFile({}, "output.txt")) {
        std::fflush(nullptr);
        m_saved = dup(fd);
        std::FILE* pFile = std::fopen(m_path.c_str(), "w");
        dup2(fileno(pFile), fd);
        std::fclose(pFile);
    }
    ~CapturedOutput() {
        Restore();
        std::remove(m_path.c_str());
    }
    std::string Text() {
        Restore();
        return ReadFileText(m_path);
    }

private:
    void Restore() {
        if (m_saved >= 0) {
            std::fflush(nullptr);
            dup2(m_saved, m_fd);
            close(m_saved);
            m_saved = -1;
        }
    }
    int m_fd;
    std::string m_path;
    int m_saved = -1;
};

// The job's temporary files of an output (its name with a suffix, beside it) that are left.
int LeftTemporaryFiles(const std::string& output) {
    const size_t slash = output.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : output.substr(0, slash);
    const std::string prefix = output.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    int count = 0;
    if (DIR* pDirectory = opendir(directory.c_str())) {
        while (const dirent* pEntry = readdir(pDirectory)) {
            count += std::string(pEntry->d_name).rfind(prefix, 0) == 0 ? 1 : 0;
        }
        closedir(pDirectory);
    }
    return count;
}

ScenarioOutcome JobScenario(const std::string& output) {
    JobOptions options;
    options.input = TestDataPath("h264/cavlc_baseline.264");
    options.output = output;
    options.width = 48;
    options.height = 32;
    std::remove(output.c_str());
    int exitCode = 0;
    std::string error;
    {
        CapturedOutput summary(STDOUT_FILENO);
        CapturedOutput captured(STDERR_FILENO);
        exitCode = RunJob(options);
        error = captured.Text();
    }
    ScenarioOutcome outcome;
    const int leftFiles = LeftTemporaryFiles(output);
    if (leftFiles != 0) {
        ADD_FAILURE() << "exit " << exitCode << " left " << leftFiles << " temporary files beside " << output;
        outcome.result = VXR_FAIL;
        return outcome;
    }
    if (exitCode == kJobDone) {
        const std::vector<uint8_t> bytes = ReadFileBytes(output);
        Md5 digest;
        digest.Update(bytes.data(), bytes.size());
        outcome.digest = digest.HexDigest();
        std::remove(output.c_str());
        return outcome;
    }
    // Any other ending is a failure of the check unless the job's own line, the last one (the
    // trace's debug output goes to standard error too), says that memory ran out and in which
    // step, and no output is left behind.
    const size_t lastLine = error.size() > 1 ? error.rfind('\n', error.size() - 2) + 1 : 0;
    const std::string last = error.substr(lastLine);
    const bool outOfMemoryLine = last.rfind("out of memory in the ", 0) == 0 &&
                                 last.find(" step") != std::string::npos &&
                                 error.find("out of memory in the ") == lastLine;
    outcome.result = exitCode == kJobFailed && outOfMemoryLine && !FileExists(output) ? VXR_OUT_OF_MEMORY : VXR_FAIL;
    if (outcome.result != VXR_OUT_OF_MEMORY) {
        ADD_FAILURE() << "exit " << exitCode << ", standard error: " << error;
    }
    std::remove(output.c_str());
    return outcome;
}

TEST(OutOfMemory, ExampleJob) {
    // As the example program does: the trace's errors stay off the console, where the job's one
    // line goes.
    const bool console = VXRTraceWriterEnabled(VXR_TRACE_WRITER_CONSOLE);
    VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, false);
    const std::string output = WriteTempFile({}, "job.264");
    ASSERT_FALSE(output.empty());
    ExpectFailuresAnsweredOutOfMemory([&] { return JobScenario(output); }, 40);
    ExpectFailuresAnsweredOutOfMemory([&] { return JobScenario(output); }, 20, FailureMode::kOnward);
    std::remove(output.c_str());
    VXRTraceEnableWriter(VXR_TRACE_WRITER_CONSOLE, console);
}

}  // namespace
