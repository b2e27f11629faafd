// The observer of service destructions at unload.
#include "debug/exitnotes.h"

#include <atomic>

namespace {

// A plain atomic needs no destruction, so it stays readable to the very end of unload.
std::atomic<VXRServiceDestroyedObserver> g_observer{nullptr};

}  // namespace

void VXRDebugSetServiceDestroyedObserver(VXRServiceDestroyedObserver observer) {
    g_observer.store(observer, std::memory_order_release);
}

namespace vxr {

void VXRNoteServiceDestroyed(const char* name) {
    const VXRServiceDestroyedObserver observer = g_observer.load(std::memory_order_acquire);
    if (observer != nullptr) {
        observer(name);
    }
}

}  // namespace vxr
