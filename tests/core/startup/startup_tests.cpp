// Process start-up and exit: the load-time registration of the "file" protocol, and
// services called after their destruction at exit. Exit behaviour is checked in a
// child process whose debugger output (standard error here) is read back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "vxr/datastream.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

// Runs body in a child that then exits normally (running the exit list); answers the
// child's exit status and its standard error.
template <class Body>
int RunChild(Body body, std::string* pErr) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDERR_FILENO);
        body();
        std::exit(0);
    }
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) pErr->append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Registered before any service is built, so it runs after they are all destroyed.
void LateCalls() {
    VXRTraceW(L"late.cpp", 1, VXR_TRACE_ERROR, L"Late", 0, L"after the trace service");
    VXRDebugHitEvent(L"Late", L"Hit");
    (void)VXRDebugGetEventsCount(L"Late", L"Hit");
}

TEST(Startup, FileProtocolIsRegisteredAtLoad) {
    VXRDataStreamFactory& factory = VXRDataStreamFactory::get();
    ASSERT_EQ(1, factory.GetProtocolCount());
    EXPECT_STREQ(L"file", factory.GetProtocolName(0));
}

TEST(Startup, ServicesCalledDuringExitDoNotCrash) {
    std::string err;
    const int status = RunChild(
        [] {
            std::atexit(LateCalls);
            VXRDebugHitEvent(L"StartupTest", L"Counted");
            VXRTraceW(L"startup.cpp", 1, VXR_TRACE_INFO, L"StartupTest", 0, L"traced");
        },
        &err);
    EXPECT_EQ(0, status) << err;
    // The counters wrote their listing at exit; the late calls built nothing again.
    EXPECT_NE(std::string::npos, err.find("Events 'StartupTest'")) << err;
    EXPECT_NE(std::string::npos, err.find("Counted=1")) << err;
    EXPECT_EQ(std::string::npos, err.find("Late")) << err;
}

TEST(Startup, UnusedServicesAreNeitherBuiltNorDestroyed) {
    std::string err;
    EXPECT_EQ(0, RunChild([] {}, &err)) << err;
    EXPECT_EQ(std::string::npos, err.find("Events '")) << err;
}

}  // namespace
