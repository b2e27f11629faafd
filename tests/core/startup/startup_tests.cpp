// Process start-up and exit: the load-time registration of the "file" protocol, and
// services called after their destruction at exit. Exit behaviour is checked in a
// child process whose debugger output (standard error here) is read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/exitnotes.h"
#include "vxr/datastream.h"
#include "vxr/performance.h"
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

// ---- Exit order -----------------------------------------------------------------------
// The scenario runs in a fresh copy of this binary (only the load-time objects exist
// there), chosen by the environment: each letter is the first use of one service
// (M monitor, C event counters, T trace, E test events). The library reports each
// service's destruction to an observer that writes "destroyed: <name>" to standard
// error, and the late calls report what they found.

const char* const kScenarioVariable = "VXR_STARTUP_EXIT_SCENARIO";

VXRPerformanceCounter* g_lateCounter = nullptr;

void WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(STDERR_FILENO, text.data(), text.size());
}

// Runs after every service built by the scenario was destroyed: a counter released
// after its monitor (a device the application still held), and calls into each service.
void LateServiceCalls() {
    if (g_lateCounter != nullptr) g_lateCounter->Release();
    VXRPerformanceMonitor& monitor = VXRPerformanceMonitor::Get();
    VXRPerformanceCounter* pCounter = nullptr;
    monitor.CreateCounter(L"Late", &pCounter);
    if (pCounter != nullptr) pCounter->Release();
    VXRTraceW(L"late.cpp", 1, VXR_TRACE_ERROR, L"Late", 0, L"after the trace service");
    VXRDebugHitEvent(L"Late", L"Hit");
    VXRTestEvent(1, 2);
    WriteLine(std::string("late: monitor ") + (monitor.IsEnabled() ? "on" : "off") + ", events " +
              std::to_string(VXRDebugGetEventsCount(L"Scenario", L"Hit")));
}

// Runs right after the stream registry was destroyed.
void LateFactoryCalls() {
    VXRDataStreamFactory& factory = VXRDataStreamFactory::get();
    VXRDataStream* pStream = nullptr;
    WriteLine("late factory: " + std::to_string(factory.GetProtocolCount()) + " protocols, create " +
              std::to_string(factory.CreateStream(L"file", &pStream)));
}

void OnServiceDestroyed(const char* name) {
    WriteLine(std::string("destroyed: ") + name);
    if (std::strcmp(name, "DataStreamFactory") == 0) std::atexit(LateFactoryCalls);
}

// Not a test of its own: the body of the child process, skipped in a normal run.
TEST(StartupExitChild, Run) {
    const char* scenario = std::getenv(kScenarioVariable);
    if (scenario == nullptr) GTEST_SKIP() << "run by Startup.ServicesAreDestroyedInReverseOrderOfFirstUse";
    VXRDebugSetServiceDestroyedObserver(OnServiceDestroyed);
    // Registered before any service is built, so it runs after they are all gone
    // (a scenario that builds nothing makes no late calls: they would build services).
    if (scenario[0] != '\0') std::atexit(LateServiceCalls);
    for (const char* p = scenario; *p != '\0'; ++p) {
        switch (*p) {
            case 'M':
                VXRPerformanceMonitor::Get().Enable(true);
                VXRPerformanceMonitor::Get().CreateCounter(L"Scenario", &g_lateCounter);
                g_lateCounter->RegisterMetric(L"Step");
                g_lateCounter->AddValue(L"Step", 1000);
                break;
            case 'C':
                VXRDebugHitEvent(L"Scenario", L"Hit");
                break;
            case 'T':
                VXRTraceEnableWriter(L"Console", false);
                VXRTraceW(L"startup.cpp", 1, VXR_TRACE_INFO, L"Scenario", 0, L"traced");
                break;
            case 'E':
                VXRTestEvent(1, 2);
                break;
        }
    }
}

std::vector<std::string> ExitLines(const std::string& scenario) {
    std::string err;
    const int status = RunChild(
        [&scenario] {
            const int devNull = open("/dev/null", O_WRONLY);
            if (devNull >= 0) dup2(devNull, STDOUT_FILENO);  // the child's test report
            setenv(kScenarioVariable, scenario.c_str(), 1);
            execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=StartupExitChild.Run", nullptr);
            std::_Exit(127);
        },
        &err);
    EXPECT_EQ(0, status) << err;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        if (line.rfind("destroyed: ", 0) == 0 || line.rfind("late", 0) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TEST(Startup, ServicesAreDestroyedInReverseOrderOfFirstUse) {
    // The trace service goes before its three writers; the stream registry, built at
    // load, goes after every service; late calls find the services gone, build none
    // again, and do not crash.
    const std::vector<std::string> trace = {"destroyed: Trace", "destroyed: Console", "destroyed: File",
                                            "destroyed: DebugOutput"};
    struct Case {
        const char* scenario;
        std::vector<std::string> services;
        const char* late;
    };
    const Case cases[] = {
        {"MCTE",
         {"destroyed: TestEvent", "+trace", "destroyed: EventsCounter", "destroyed: PerformanceMonitor"},
         "late: monitor off, events 0"},
        {"ETCM",
         {"destroyed: PerformanceMonitor", "destroyed: EventsCounter", "+trace", "destroyed: TestEvent"},
         "late: monitor off, events 0"},
        {"", {}, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (const std::string& s : c.services) {
            if (s == "+trace") {
                expected.insert(expected.end(), trace.begin(), trace.end());
            } else {
                expected.push_back(s);
            }
        }
        if (c.late != nullptr) expected.push_back(c.late);
        expected.push_back("destroyed: DataStreamFactory");
        expected.push_back("late factory: 0 protocols, create " + std::to_string(VXR_NOT_SUPPORTED));
        const std::vector<std::string> lines = ExitLines(c.scenario);
        EXPECT_EQ(expected, lines) << "scenario \"" << c.scenario << "\"";
    }
}

}  // namespace
