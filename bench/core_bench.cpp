// Foundation hot paths: the clocks the performance monitor and the asynchronous trace
// read for every timed section and queued line, and the reference count every object
// changes on each hand-over. Both should stay in the tens of nanoseconds: no
// allocation, no lock.
#include <benchmark/benchmark.h>

#include "vxr/interface.h"
#include "vxr/os.h"

using namespace vxr;

namespace {

class BenchObject : public VXRInterfaceImpl<VXRInterface> {};

void BM_HighPrecisionClock(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vxr_high_precision_clock());
}
BENCHMARK(BM_HighPrecisionClock);

void BM_Clock(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vxr_clock());
}
BENCHMARK(BM_Clock);

// One Acquire and one Release, from one thread and from several at once on the same
// object (the contended case of shared surfaces).
void BM_AcquireRelease(benchmark::State& state) {
    static BenchObject* shared = nullptr;
    if (state.thread_index() == 0) {
        shared = new BenchObject;
        shared->Acquire();
    }
    for (auto _ : state) {
        shared->Acquire();
        benchmark::DoNotOptimize(shared->Release());
    }
    if (state.thread_index() == 0) {
        shared->Release();
        shared = nullptr;
    }
}
BENCHMARK(BM_AcquireRelease)->Threads(1)->Threads(4);

}  // namespace
