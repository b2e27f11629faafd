// Operating-system layer on POSIX: pthreads, monotonic clocks, dlopen.
#include "vxr/os.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "vxr/strings.h"

namespace {

// ---- helpers --------------------------------------------------------------------

std::string ToNativePath(const wchar_t* path) {
    // Backslashes become forward slashes before the UTF-8 conversion, so L"plugins\\a.so" becomes
    // "plugins/a.so".
    vxr::vxr_wstring wide(path);
    for (wchar_t& c : wide) {
        if (c == L'\\') c = L'/';
    }
    vxr::vxr_string utf8 = vxr::vxr_from_unicode_to_utf8(wide);
    return std::string(utf8.c_str(), utf8.size());
}

// CLOCK_MONOTONIC does not jump when the wall clock is set. It is also the clock each condition
// variable here is configured with, so deadlines built from it suit pthread_cond_timedwait.
timespec MonotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Whole seconds and leftover milliseconds are added separately, with a one-second carry when
// nanoseconds reach a billion. For example, 10 s 900000000 ns plus 250 ms gives 11 s 150000000 ns.
timespec DeadlineAfter(uint32_t milliseconds) {
    timespec deadline = MonotonicNow();
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// ---- kernel objects ---------------------------------------------------------------
// Events, mutexes and semaphores share one shape: a pthread mutex and a condition
// variable on the monotonic clock guard the object's state. Named objects are
// shared by name inside the process and live until their last handle is deleted.

const uint32_t kObjectMagic = 0x5658524Bu;  // "VXRK"

enum ObjectType { kEvent = 1, kMutex = 2, kSemaphore = 3 };

// One struct carries the state for all three kinds, and only the fields of its own type are used.
// lock guards the state, and cond wakes waiters when the state changes.
struct KernelObject {
    // AsObject compares this marker and the type before any handle is used.
    uint32_t magic = kObjectMagic;
    ObjectType type;
    // Starts at one for the creating handle. Reopening a named object by name adds one; unnamed
    // objects stay at 1.
    int handles = 1;  // guarded by the registry lock
    std::wstring name;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    // event
    bool signalled = false;
    bool manualReset = false;
    // mutex
    pid_t owner = 0;
    uint32_t recursion = 0;
    // semaphore
    int32_t count = 0;
    int32_t maximum = 0;

    explicit KernelObject(ObjectType t) : type(t) {
        pthread_mutex_init(&lock, nullptr);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // Absolute deadlines from DeadlineAfter are monotonic. With the default realtime clock, a
        // change to the wall clock would stretch or shorten timed waits.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~KernelObject() {
        magic = 0;
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&lock);
    }
};

// Maps names to live named objects. Its lock guards the map and the handles count of every named
// object.
struct Registry {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::map<std::wstring, KernelObject*> named;
};

// Never destroyed: handles may be deleted by other libraries' exit-time destructors.
Registry& GetRegistry() {
    // Function-local static initialisation is thread-safe, so concurrent first calls still create
    // a single registry.
    static Registry* registry = new Registry;
    return *registry;
}

// Unlocking in the destructor releases the mutex on every return path, including an exception
// thrown while it is held.
class ScopedLock {
public:
    explicit ScopedLock(pthread_mutex_t* m) : m_m(m) { pthread_mutex_lock(m_m); }
    ~ScopedLock() { pthread_mutex_unlock(m_m); }

private:
    pthread_mutex_t* m_m;
};

// Returns null for a null handle, for memory whose marker field differs, and for a handle of
// another kind. For example, a mutex handle passed to vxr_set_event fails.
KernelObject* AsObject(VXR_HANDLE handle, ObjectType type) {
    KernelObject* object = static_cast<KernelObject*>(handle);
    if (object == nullptr || object->magic != kObjectMagic || object->type != type) return nullptr;
    return object;
}

// Creates an object, or opens the one of the same name. *existed tells which;
// null when the name is taken by an object of another type.
template <class Init>
KernelObject* CreateObject(ObjectType type, const wchar_t* name, bool* existed, Init init) try {
    *existed = false;
    // Unnamed objects never enter the registry, so they cannot be opened by name.
    if (name == nullptr || name[0] == L'\0') {
        KernelObject* object = new (std::nothrow) KernelObject(type);
        if (object) init(object);
        return object;
    }
    Registry& registry = GetRegistry();
    ScopedLock guard(&registry.lock);
    auto it = registry.named.find(name);
    if (it != registry.named.end()) {
        if (it->second->type != type) return nullptr;
        // Reopening adds a handle but does not run init, so the first creator's settings and
        // current state are kept.
        it->second->handles++;
        *existed = true;
        return it->second;
    }
    // unique_ptr frees the object if copying the name or inserting it into the map throws
    // bad_alloc; the handler below then returns null.
    std::unique_ptr<KernelObject> object(new (std::nothrow) KernelObject(type));
    if (object == nullptr) return nullptr;
    object->name = name;
    init(object.get());
    // The key is the object's own copy of the name, which is also what DeleteObject erases by.
    registry.named[object->name] = object.get();
    return object.release();
} catch (const std::bad_alloc&) {
    // A name that cannot be copied: no object, as when the object itself cannot be made.
    return nullptr;
}

// Only named objects can be opened. Each successful open counts a handle that needs its own
// delete.
KernelObject* OpenObject(ObjectType type, const wchar_t* name) try {
    if (name == nullptr || name[0] == L'\0') return nullptr;
    Registry& registry = GetRegistry();
    ScopedLock guard(&registry.lock);
    auto it = registry.named.find(name);
    if (it == registry.named.end() || it->second->type != type) return nullptr;
    it->second->handles++;
    return it->second;
} catch (const std::bad_alloc&) {
    return nullptr;
}

bool DeleteObject(VXR_HANDLE handle, ObjectType type) {
    KernelObject* object = AsObject(handle, type);
    if (object == nullptr) return false;
    // A named object loses one handle under the registry lock. It is removed from the map and
    // destroyed only when the last handle goes, so no concurrent open can find it afterwards.
    if (!object->name.empty()) {
        Registry& registry = GetRegistry();
        ScopedLock guard(&registry.lock);
        if (--object->handles > 0) return true;
        registry.named.erase(object->name);
    }
    // Unnamed objects are destroyed on their first delete.
    delete object;
    return true;
}

// Waits (object lock held) until ready() is true or the time runs out; true when
// ready. VXR_INFINITE waits for ever.
template <class Ready>
bool WaitLocked(KernelObject* object, uint32_t timeout, Ready ready) {
    // The predicate is tested before any wait, so a ready object succeeds even with timeout 0. The
    // loops re-test it because a wake-up can be spurious or another waiter may have taken the
    // object first.
    if (ready()) return true;
    if (timeout == 0) return false;
    if (timeout == VXR_INFINITE) {
        while (!ready()) pthread_cond_wait(&object->cond, &object->lock);
        return true;
    }
    const timespec deadline = DeadlineAfter(timeout);
    while (!ready()) {
        // After a timeout the predicate is tested once more, so a change that lands at the
        // deadline still counts.
        if (pthread_cond_timedwait(&object->cond, &object->lock, &deadline) == ETIMEDOUT) return ready();
    }
    return true;
}

// Result of an event wait: signalled, timed out or failed.
enum WaitResult { kSignalled, kTimedOut, kFailed };

// kFailed means an invalid handle. An auto-reset event is cleared by the waiter that sees it
// signalled, so of several waiters woken by one broadcast only the first to retake the lock
// proceeds.
WaitResult WaitEvent(VXR_HANDLE handle, uint32_t timeout) {
    KernelObject* object = AsObject(handle, kEvent);
    if (object == nullptr) return kFailed;
    ScopedLock guard(&object->lock);
    if (!WaitLocked(object, timeout, [object] { return object->signalled; })) return kTimedOut;
    if (!object->manualReset) object->signalled = false;
    return kSignalled;
}

// The thread id, asked of the system once per thread: performance sections read it on every
// buffer and surface. A forked child's only thread asks again.
thread_local pid_t t_threadId = 0;
// Runs in the child after fork. The child's thread has a new id but inherits the cached value, so
// clearing it forces a fresh query.
void ForgetThreadIdInChild() { t_threadId = 0; }
// Registered once during static initialisation; the constant exists only to make that call.
[[maybe_unused]] const int g_forgetThreadIdAtFork = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);

pid_t CurrentThread() {
    // The first call on each thread makes the system call, and later calls read the cached value.
    if (t_threadId == 0) t_threadId = static_cast<pid_t>(syscall(SYS_gettid));
    return t_threadId;
}

// Retries after signal interruptions and resumes after partial writes. Any other error drops the
// rest of the data without a report.
void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// The comparison ignores case, so "a.DLL" matches. Names shorter than four characters never match.
bool EndsWithDll(const std::string& name) {
    if (name.size() < 4) return false;
    const char* tail = name.c_str() + name.size() - 4;
    return strcasecmp(tail, ".dll") == 0;
}

}  // namespace

// ---- memory and atomics -------------------------------------------------------------

void* vxr_alloc(size_t size) { return malloc(size); }

void vxr_free(void* p) { free(p); }

void* vxr_aligned_alloc(size_t size, size_t alignment) {
    // Alignment must be a non-zero power of two; 24 is rejected because 24 & 23 is 16. Smaller
    // values are raised to pointer size for posix_memalign, and size 0 requests one byte so that
    // success yields a usable pointer.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) return nullptr;
    return p;
}

void vxr_aligned_free(void* p) { free(p); }

// Both return the value after the change, with sequentially consistent ordering.
int32_t vxr_atomic_inc(int32_t* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

int32_t vxr_atomic_dec(int32_t* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

// ---- clocks, thread, debugger --------------------------------------------------------

double vxr_clock() {
    const timespec now = MonotonicNow();
    // Truncated to whole milliseconds before the division, so 12 s 345678901 ns gives 12.345.
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<double>(ms) / 1000.0;
}

int64_t vxr_high_precision_clock() {
    const timespec now = MonotonicNow();
    // Counts in 100 ns units, so 2 s and 350 ns give 20000003.
    return static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

int64_t vxr_get_current_utc_time() { return static_cast<int64_t>(time(nullptr)); }

uint64_t get_time_in_seconds_with_fraction() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds are cut to their low 32 bits and placed in the upper half. The lower half holds
    // milliseconds 0 to 999, so 5 s 250 ms gives (5 << 32) + 250.
    const uint64_t seconds = static_cast<uint32_t>(now.tv_sec);
    const uint64_t ms = static_cast<uint64_t>(now.tv_nsec / 1000000);
    return (seconds << 32) + ms;
}

uint32_t get_current_thread_id() { return static_cast<uint32_t>(CurrentThread()); }

void vxr_sleep(uint32_t milliseconds) {
    // A zero duration yields the processor instead of sleeping.
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec remaining;
    remaining.tv_sec = milliseconds / 1000;
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // nanosleep writes the unslept time back into remaining, so an interrupted sleep resumes only
    // for what is left. Any other error ends the sleep early.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void vxr_debug_trace(const wchar_t* text) {
    if (text == nullptr || text[0] == L'\0') return;
    // A text that cannot be converted for want of memory is not written.
    try {
        const vxr::vxr_string utf8 = vxr::vxr_from_unicode_to_utf8(text);
        WriteAll(STDERR_FILENO, utf8.data(), utf8.size());
    } catch (const std::bad_alloc&) {
    }
}

bool vxr_debugger_attached() {
    // Reads the procfs status line TracerPid, which is 0 when no process traces this one. A
    // missing file or line counts as no debugger.
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr) return false;
    char line[256];
    long tracer = 0;
    while (fgets(line, sizeof(line), status) != nullptr) {
        if (strncmp(line, "TracerPid:", 10) == 0) {
            tracer = strtol(line + 10, nullptr, 10);
            break;
        }
    }
    fclose(status);
    return tracer != 0;
}

void vxr_debug_break() {
    // SIGTRAP is raised only when traced, since with no handler its default action ends the
    // process.
    if (vxr_debugger_attached()) raise(SIGTRAP);
}

// ---- critical sections ---------------------------------------------------------------

VXR_CRITICAL_SECTION vxr_create_critical_section() {
    pthread_mutex_t* section = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
    if (section == nullptr) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The recursive type lets the holding thread enter again. Each enter needs a matching leave
    // before another thread can enter.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(section, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        free(section);
        return nullptr;
    }
    return section;
}

bool vxr_delete_critical_section(VXR_CRITICAL_SECTION section) {
    if (section == nullptr) return false;
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(section));
    free(section);
    return true;
}

bool vxr_enter_critical_section(VXR_CRITICAL_SECTION section) {
    if (section == nullptr) return false;
    return pthread_mutex_lock(static_cast<pthread_mutex_t*>(section)) == 0;
}

bool vxr_leave_critical_section(VXR_CRITICAL_SECTION section) {
    if (section == nullptr) return false;
    return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(section)) == 0;
}

// ---- events ---------------------------------------------------------------------------

VXR_HANDLE vxr_create_event(bool initiallySignalled, bool manualReset, const wchar_t* name) {
    bool existed = false;
    // existed is discarded, so reopening a named event silently ignores the initial state and
    // reset mode passed here.
    return CreateObject(kEvent, name, &existed, [&](KernelObject* object) {
        object->signalled = initiallySignalled;
        object->manualReset = manualReset;
    });
}

bool vxr_delete_event(VXR_HANDLE event) { return DeleteObject(event, kEvent); }

bool vxr_set_event(VXR_HANDLE event) {
    KernelObject* object = AsObject(event, kEvent);
    if (object == nullptr) return false;
    ScopedLock guard(&object->lock);
    object->signalled = true;
    // Broadcast wakes every waiter. A manual-reset event lets all of them through, while an
    // auto-reset event lets through only the first to retest it.
    pthread_cond_broadcast(&object->cond);
    return true;
}

bool vxr_reset_event(VXR_HANDLE event) {
    KernelObject* object = AsObject(event, kEvent);
    if (object == nullptr) return false;
    ScopedLock guard(&object->lock);
    object->signalled = false;
    return true;
}

// Timeout and failure both give false here. The _timeout variant also returns true on timeout and
// is false only for an invalid handle.
bool vxr_wait_for_event(VXR_HANDLE event, uint32_t timeout) { return WaitEvent(event, timeout) == kSignalled; }

bool vxr_wait_for_event_timeout(VXR_HANDLE event, uint32_t timeout) { return WaitEvent(event, timeout) != kFailed; }

// ---- mutexes --------------------------------------------------------------------------

VXR_HANDLE vxr_create_mutex(bool initiallyOwned, const wchar_t* name) {
    bool existed = false;
    // The creator becomes owner only when the object is new. Opening an existing name does not
    // take ownership, even with initiallyOwned.
    const pid_t self = CurrentThread();
    return CreateObject(kMutex, name, &existed, [&](KernelObject* object) {
        if (initiallyOwned) {
            object->owner = self;
            object->recursion = 1;
        }
    });
}

VXR_HANDLE vxr_open_mutex(const wchar_t* name) { return OpenObject(kMutex, name); }

bool vxr_delete_mutex(VXR_HANDLE mutex) { return DeleteObject(mutex, kMutex); }

bool vxr_wait_for_mutex(VXR_HANDLE mutex, uint32_t timeout) {
    KernelObject* object = AsObject(mutex, kMutex);
    if (object == nullptr) return false;
    const pid_t self = CurrentThread();
    ScopedLock guard(&object->lock);
    // Succeeds when the mutex is free or already held by this thread. Re-entry by the owner does
    // not wait and deepens the recursion count.
    if (!WaitLocked(object, timeout, [object, self] { return object->owner == 0 || object->owner == self; }))
        return false;
    object->owner = self;
    object->recursion++;
    return true;
}

bool vxr_release_mutex(VXR_HANDLE mutex) {
    KernelObject* object = AsObject(mutex, kMutex);
    if (object == nullptr) return false;
    ScopedLock guard(&object->lock);
    // Only the owning thread may release, and no more times than it acquired.
    if (object->owner != CurrentThread() || object->recursion == 0) return false;
    if (--object->recursion == 0) {
        object->owner = 0;
        // Every waiter wakes, and the first to retake the object lock claims ownership while the
        // rest wait again.
        pthread_cond_broadcast(&object->cond);
    }
    return true;
}

// ---- semaphores -----------------------------------------------------------------------

VXR_HANDLE vxr_create_semaphore(int32_t initialCount, int32_t maximumCount, const wchar_t* name) {
    // Requires a positive maximum and 0 <= initial <= maximum. For example, (0, 1) gives a binary
    // semaphore and (2, 1) returns null.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return nullptr;
    bool existed = false;
    return CreateObject(kSemaphore, name, &existed, [&](KernelObject* object) {
        object->count = initialCount;
        object->maximum = maximumCount;
    });
}

bool vxr_delete_semaphore(VXR_HANDLE semaphore) {
    // For semaphores, a null handle counts as success in delete, wait and release, unlike the
    // other kinds.
    if (semaphore == nullptr) return true;
    return DeleteObject(semaphore, kSemaphore);
}

bool vxr_wait_for_semaphore(VXR_HANDLE semaphore, uint32_t timeout) {
    if (semaphore == nullptr) return true;
    KernelObject* object = AsObject(semaphore, kSemaphore);
    if (object == nullptr) return false;
    ScopedLock guard(&object->lock);
    if (!WaitLocked(object, timeout, [object] { return object->count > 0; })) return false;
    object->count--;
    return true;
}

bool vxr_release_semaphore(VXR_HANDLE semaphore, int32_t count, int32_t* previousCount) {
    if (semaphore == nullptr) return true;
    KernelObject* object = AsObject(semaphore, kSemaphore);
    if (object == nullptr || count <= 0) return false;
    ScopedLock guard(&object->lock);
    // Written as a subtraction so no overflowing sum is formed. With maximum 5 and count 3, a
    // release of up to 2 is allowed.
    if (count > object->maximum - object->count) return false;
    // previousCount is written only when the release succeeds.
    if (previousCount != nullptr) *previousCount = object->count;
    object->count += count;
    pthread_cond_broadcast(&object->cond);
    return true;
}

// ---- libraries and files ------------------------------------------------------------

// A path that cannot be converted for want of memory loads nothing and leaves errno ENOMEM.
VXR_MODULE vxr_load_library(const wchar_t* fileName) try {
    if (fileName == nullptr || fileName[0] == L'\0') return nullptr;
    std::string name = ToNativePath(fileName);
    // A ".dll" suffix becomes ".so", so "codec.dll" loads "codec.so".
    if (EndsWithDll(name)) name.replace(name.size() - 4, 4, ".so");

    // RTLD_NOW resolves every symbol at load, so a missing one fails here and not at its first
    // call. RTLD_LOCAL keeps the library's symbols out of the global scope.
    const int flags = RTLD_NOW | RTLD_LOCAL;
    // Names containing a slash go straight to dlopen. Plain names try the folder of the module
    // holding this function first, then the loader's normal search.
    if (name.find('/') == std::string::npos) {
        // A plain name: first beside the core library itself.
        Dl_info info;
        // dladdr on this function's own address yields the file path of the loaded module that
        // contains it.
        if (dladdr(reinterpret_cast<void*>(&vxr_load_library), &info) != 0 && info.dli_fname != nullptr) {
            std::string folder = info.dli_fname;
            const size_t slash = folder.rfind('/');
            if (slash != std::string::npos) {
                const std::string candidate = folder.substr(0, slash + 1) + name;
                struct stat status;
                // Only an existing regular file is tried, so a missing candidate falls through to
                // the normal search.
                if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                    void* module = dlopen(candidate.c_str(), flags);
                    if (module != nullptr) return module;
                }
            }
        }
    }
    return dlopen(name.c_str(), flags);
} catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return nullptr;
}

void* vxr_get_proc_address(VXR_MODULE module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}

bool vxr_free_library(VXR_MODULE module) {
    if (module == nullptr) return false;
    return dlclose(module) == 0;
}

// A path that cannot be converted for want of memory opens nothing and leaves errno ENOMEM.
FILE* vxr_file_open(const wchar_t* path, const wchar_t* mode) try {
    if (path == nullptr || mode == nullptr || path[0] == L'\0' || mode[0] == L'\0') return nullptr;
    const std::string nativePath = ToNativePath(path);
    std::string nativeMode;
    for (const wchar_t* c = mode; *c != L'\0'; ++c) {
        // Mode characters are narrowed one by one, so any non-ASCII character returns null.
        if (*c > 0x7F) return nullptr;
        nativeMode += static_cast<char>(*c);
    }
    return fopen(nativePath.c_str(), nativeMode.c_str());
} catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return nullptr;
}
