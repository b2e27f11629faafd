// The process-wide trace service.
#include "debug/traceimpl.h"
#include "debug/exitnotes.h"

#include <chrono>
#include <memory>
#include <new>
#include <system_error>

#include "vxr/check.h"
#include "vxr/os.h"

namespace vxr {

namespace {

// Same scope name as the exported entry points use, so failures from both files report under one
// scope.
constexpr wchar_t kScope[] = L"TraceImpl";

// 0: not built yet, 1: alive, 2: destroyed (process exit). A plain atomic needs no
// destruction, so late callers can still read it.
std::atomic<int> g_traceState{0};

// Lines dropped because they could not be allocated (formatted, queued or written).
std::atomic<uint64_t> g_droppedLines{0};

}  // namespace

VXRTraceImpl* VXRTraceImpl::Get() {
    // After destruction no pointer is handed out. The function-local static is built once, safely
    // across threads. If its constructor throws, for example bad_alloc in RegisterWriter,
    // construction is tried again on the next call.
    if (g_traceState.load(std::memory_order_acquire) == 2) {
        return nullptr;
    }
    static VXRTraceImpl instance;
    return &instance;
}

VXRTraceImpl::VXRTraceImpl()
    : m_globalLevel(VXR_TRACE_DEBUG),
      m_asyncCount(0),
      m_workerThreadId(0),
      m_wakeRequested(false),
      m_stop(false),
      m_workerRunning(false),
      m_flushRequested(0),
      m_flushDone(0) {
    // The writers are built first, so they are destroyed after the service.
    RegisterWriter(VXR_TRACE_WRITER_DEBUG_OUTPUT, VXRTraceWriterDebugOutput::Get());
    // Each standard writer comes from its own Get, so that writer exists before the service
    // finishes building.
    RegisterWriter(VXR_TRACE_WRITER_FILE, VXRTraceWriterFile::Get());
    RegisterWriter(VXR_TRACE_WRITER_CONSOLE, VXRTraceWriterConsole::Get());
    // The state turns to 1 only after all three standard writers are registered.
    g_traceState.store(1, std::memory_order_release);
}

VXRTraceImpl::~VXRTraceImpl() {
    // The service is marked destroyed before anything else, so tracing done by the worker's
    // writers or by later destructors gets null from Get instead of this half-torn object.
    g_traceState.store(2, std::memory_order_release);
    VXRNoteServiceDestroyed("Trace");
    {
        // A worker still running at exit is stopped and its queued lines written.
        VXRLock lock(&m_asyncLock);
        if (m_worker.joinable()) {
            // The count is zeroed because the worker is stopped here no matter how many
            // EnableAsync(true) calls are still outstanding.
            m_asyncCount.store(0);
            StopWorker();
        }
    }
    // Frees the per-thread queue locks also when no worker ran; StopWorker has already cleared
    // them when one did.
    ClearThreadData();
    UnregisterWriter(VXR_TRACE_WRITER_CONSOLE);
    UnregisterWriter(VXR_TRACE_WRITER_DEBUG_OUTPUT);
    UnregisterWriter(VXR_TRACE_WRITER_FILE);
}

// ---- writers and levels ---------------------------------------------------------------

void VXRTraceImpl::RegisterWriter(const wchar_t* writerId, VXRTraceWriter* writer) {
    VXRLock lock(m_configSync.GetWriteSync());
    const vxr_wstring id(writerId);
    // A second registration under an existing id keeps the first writer pointer but still marks
    // the id enabled. For example, registering "X" with A and then with B keeps A.
    if (m_writers.find(id) == m_writers.end()) {
        m_writers[id] = writer;
    }
    m_enabledWriters.insert(id);
}

void VXRTraceImpl::UnregisterWriter(const wchar_t* writerId) {
    // Compared in place, without a copy of the name: a writer is always taken away, also when
    // memory has run out, so that the service never calls a writer that is gone.
    VXRLock lock(m_configSync.GetWriteSync());
    for (auto it = m_writers.begin(); it != m_writers.end(); ++it) {
        // The map keys are unique, so the scan stops at the first match.
        if (it->first == writerId) {
            m_writers.erase(it);
            break;
        }
    }
    for (auto it = m_enabledWriters.begin(); it != m_enabledWriters.end(); ++it) {
        if (*it == writerId) {
            m_enabledWriters.erase(it);
            break;
        }
    }
}

bool VXRTraceImpl::EnableWriter(const wchar_t* writerId, bool enable) {
    VXRLock lock(m_configSync.GetWriteSync());
    const vxr_wstring id(writerId);
    // Answers the state before the call. For example, EnableWriter(id, false) on an enabled writer
    // removes it and answers true.
    const bool wasEnabled = m_enabledWriters.find(id) != m_enabledWriters.end();
    if (wasEnabled != enable) {
        if (enable) {
            m_enabledWriters.insert(id);
        } else {
            m_enabledWriters.erase(id);
        }
    }
    return wasEnabled;
}

bool VXRTraceImpl::WriterEnabled(const wchar_t* writerId) {
    VXRLock lock(m_configSync.GetReadSync());
    // Building the key string can throw bad_alloc; the exported caller's catch macro handles it.
    return m_enabledWriters.find(vxr_wstring(writerId)) != m_enabledWriters.end();
}

int32_t VXRTraceImpl::SetGlobalLevel(int32_t level) {
    VXRLock lock(m_configSync.GetWriteSync());
    const int32_t previous = m_globalLevel;
    m_globalLevel = level;
    return previous;
}

int32_t VXRTraceImpl::GetGlobalLevel() {
    VXRLock lock(m_configSync.GetReadSync());
    return m_globalLevel;
}

int32_t VXRTraceImpl::SetWriterLevel(const wchar_t* writerId, int32_t level) {
    VXRLock lock(m_configSync.GetWriteSync());
    const vxr_wstring id(writerId);
    auto it = m_writerLevels.find(id);
    // With no level of its own, the writer's previous level is reported as the global level.
    const int32_t previous = it != m_writerLevels.end() ? it->second : m_globalLevel;
    m_writerLevels[id] = level;
    return previous;
}

int32_t VXRTraceImpl::GetWriterLevel(const wchar_t* writerId) {
    VXRLock lock(m_configSync.GetReadSync());
    auto it = m_writerLevels.find(vxr_wstring(writerId));
    return it != m_writerLevels.end() ? it->second : m_globalLevel;
}

int32_t VXRTraceImpl::SetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope, int32_t level) {
    VXRLock lock(m_configSync.GetWriteSync());
    const vxr_wstring id(writerId);
    const vxr_wstring scopeText(scope);
    // The previous value is read through the whole fallback chain before the new scope entry is
    // stored, so it reflects whichever level was in effect.
    const int32_t previous = LimitFor(id, scopeText);
    m_scopeLevels[WriterScope(id, scopeText)] = level;
    return previous;
}

int32_t VXRTraceImpl::GetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope) {
    VXRLock lock(m_configSync.GetReadSync());
    return LimitFor(vxr_wstring(writerId), vxr_wstring(scope));
}

int32_t VXRTraceImpl::LimitFor(const vxr_wstring& writerId, const vxr_wstring& scope) const {
    // Precedence is writer-and-scope level, then writer level, then global level. The empty check
    // skips building the pair key in the usual case. Example: global DEBUG, writer "file" ERROR,
    // ("file","Net") DEBUG: a "Net" line is checked against DEBUG and every other scope against
    // ERROR.
    if (!m_scopeLevels.empty()) {
        auto scopeIt = m_scopeLevels.find(WriterScope(writerId, scope));
        if (scopeIt != m_scopeLevels.end()) {
            return scopeIt->second;
        }
    }
    auto writerIt = m_writerLevels.find(writerId);
    return writerIt != m_writerLevels.end() ? writerIt->second : m_globalLevel;
}

bool VXRTraceImpl::WriterEnabledFor(const vxr_wstring& writerId, int32_t level, const vxr_wstring& scope) const {
    if (m_enabledWriters.find(writerId) == m_enabledWriters.end()) {
        return false;
    }
    // A line passes when its level is at most the limit found for this writer and scope.
    return level <= LimitFor(writerId, scope);
}

bool VXRTraceImpl::AnyWriterEnabledFor(int32_t level, const vxr_wstring& scope) const {
    // Only enabled ids are tried. Trace uses this to skip formatting lines that no writer would
    // take.
    for (const vxr_wstring& id : m_enabledWriters) {
        if (level <= LimitFor(id, scope)) {
            return true;
        }
    }
    return false;
}

// ---- per-thread data -------------------------------------------------------------------

VXRTraceImpl::ThreadDataAccessor::ThreadDataAccessor(VXRTraceImpl& trace) : m_data(nullptr), m_lock(nullptr) {
    const uint32_t id = get_current_thread_id();
    VXRSyncBase* readSide = trace.m_threadDataSync.GetReadSync();
    // Fast path: an existing entry is used under the shared side of the lock. m_lock records which
    // side this accessor holds.
    readSide->Lock(VXR_INFINITE);
    auto it = trace.m_threadData.find(id);
    if (it != trace.m_threadData.end()) {
        m_data = &it->second;
        m_lock = readSide;
        return;
    }
    // A read lock cannot be upgraded, so it is dropped before the write lock is taken. The entry
    // is then looked up again because the map may have changed in between.
    readSide->Unlock();
    VXRSyncBase* writeSide = trace.m_threadDataSync.GetWriteSync();
    writeSide->Lock(VXR_INFINITE);
    // An entry exists only with its lock; a failed allocation leaves none and releases the lock.
    try {
        auto found = trace.m_threadData.find(id);
        if (found == trace.m_threadData.end()) {
            // The queue lock is allocated before the entry exists and is owned by unique_ptr. If
            // emplace throws, the lock is freed, and it is released to the entry only once the
            // entry is in the map.
            std::unique_ptr<VXRCriticalSection> queueLock(new VXRCriticalSection());
            found = trace.m_threadData.emplace(id, ThreadData()).first;
            found->second.lock = queueLock.release();
        }
        m_data = &found->second;
    } catch (...) {
        // The write lock is released before rethrowing because m_lock is still null here. The
        // bad_alloc reaches the exported caller.
        writeSide->Unlock();
        throw;
    }
    m_lock = writeSide;
}

void VXRTraceImpl::Indent(int32_t delta) {
    ThreadDataAccessor data(*this);
    // The indentation is kept per thread id and survives between calls until the thread data is
    // cleared.
    data->indent += delta;
}

int32_t VXRTraceImpl::GetIndent() {
    ThreadDataAccessor data(*this);
    return data->indent;
}

void VXRTraceImpl::ClearThreadData() {
    VXRLock lock(m_threadDataSync.GetWriteSync());
    for (auto& entry : m_threadData) {
        // Each entry owns its queue lock, which is deleted here before the map is emptied.
        delete entry.second.lock;
        entry.second.lock = nullptr;
    }
    m_threadData.clear();
}

// ---- log path ------------------------------------------------------------------------------

VXR_RESULT VXRTraceImpl::SetPath(const wchar_t* path) {
    bool found = false;
    bool result = false;
    {
        VXRLock config(m_configSync.GetReadSync());
        VXRTraceWriterFile* file = VXRTraceWriterFile::Get();
        auto itWriter = m_writers.find(VXR_TRACE_WRITER_FILE);
        // Only the standard file writer itself qualifies. Another writer registered under the file
        // id makes this answer VXR_NOT_INITIALIZED.
        found = itWriter != m_writers.end() && itWriter->second == file;
        if (found) {
            // The writer lock keeps lines from being written while the file changes.
            VXRLock writers(&m_writerLock);
            // The config read lock held around this keeps the file writer registered while its
            // path changes.
            result = file->SetPath(path);
        }
    }
    // Failures are traced only after every lock is released.
    VXR_CHECK_RETURN_MSG(found, kScope, VXR_NOT_INITIALIZED, L"Cannot find standard FILE trace writer");
    VXR_CHECK_RETURN(result, kScope, VXR_FAIL);
    return VXR_OK;
}

VXR_RESULT VXRTraceImpl::GetPath(wchar_t* buffer, int32_t* size) {
    VXR_CHECK_POINTER(size, kScope);
    // A null buffer is accepted only with a capacity of 0, which lets a caller ask for the size
    // alone. *size then receives the count that the file writer's GetPath answers.
    const int32_t capacity = *size;
    VXR_CHECK_RETURN_MSG(capacity >= 0, kScope, VXR_INVALID_ARG, L"invalid capacity %d", capacity);
    VXR_CHECK_RETURN_MSG(buffer != nullptr || capacity == 0, kScope, VXR_INVALID_POINTER, L"invalid pointer : buffer");
    bool found = false;
    uint32_t needed = 0;
    {
        VXRLock config(m_configSync.GetReadSync());
        VXRTraceWriterFile* file = VXRTraceWriterFile::Get();
        auto itWriter = m_writers.find(VXR_TRACE_WRITER_FILE);
        found = itWriter != m_writers.end() && itWriter->second == file;
        if (found) {
            needed = file->GetPath(buffer, static_cast<uint32_t>(capacity));
        }
    }
    VXR_CHECK_RETURN_MSG(found, kScope, VXR_NOT_INITIALIZED, L"Cannot find standard FILE trace writer");
    *size = static_cast<int32_t>(needed);
    return VXR_OK;
}

// ---- tracing -------------------------------------------------------------------------------

void VXRTraceImpl::Trace(const wchar_t* sourcePath, int32_t line, int32_t level, const wchar_t* scope,
                         const wchar_t* format, va_list* args) noexcept try {
    // Without an explicit scope, the scope is derived from the source path.
    const vxr_wstring scopeText = scope != nullptr ? vxr_wstring(scope) : VXRTraceScopeFromPath(sourcePath);
    {
        VXRLock config(m_configSync.GetReadSync());
        // Checked before formatting, so a line that no writer takes costs neither formatting nor
        // queuing.
        if (!AnyWriterEnabledFor(level, scopeText)) {
            return;
        }
    }
    vxr_wstring message;
    if (format != nullptr) {
        // With null args the format is the literal message.
        message = args != nullptr ? vxr_string_formatVA(format, *args) : vxr_wstring(format);
    }
    // The source location is kept only on error lines.
    const wchar_t* lineSource = level == VXR_TRACE_ERROR ? sourcePath : nullptr;

    // The first check avoids creating thread data for synchronous tracing. The second, made under
    // the queue lock, decides.
    if (IsAsync()) {
        ThreadDataAccessor data(*this);
        VXRLock queueLock(data->lock);
        // The mode may have ended meanwhile; then the line is written at once.
        if (IsAsync()) {
            TraceQueueItem item;
            // The high-precision time stamp orders the merge of all threads' queues. The local
            // time is what gets printed.
            item.timestamp = vxr_high_precision_clock();
            if (lineSource != nullptr) {
                item.sourcePath = lineSource;
            }
            item.line = line;
            item.time = VXRTraceGetLocalTime();
            item.threadId = get_current_thread_id();
            item.level = level;
            item.scope = scopeText;
            item.indent = data->indent;
            // Swapping moves the formatted text into the item without copying it.
            item.message.swap(message);
            data->queue.push_back(std::move(item));
            return;
        }
    }

    // GetIndent takes the thread-data accessor on its own and creates this thread's entry if it
    // has none.
    const int32_t indent = GetIndent();
    const vxr_wstring text = VXRTraceFormatLine(lineSource, line, VXRTraceGetLocalTime(), get_current_thread_id(),
                                                level, scopeText.c_str(), indent, message.c_str());
    VXRLock config(m_configSync.GetReadSync());
    // Synchronous lines flush each writer right after writing. The config read lock keeps the
    // writer map unchanged during the walk.
    Dispatch(level, scopeText, text, true, nullptr);
} catch (const std::bad_alloc&) {
    // Any allocation failure in formatting, queuing or writing ends up here, and the line is
    // counted as dropped.
    DropLine();
}

void VXRTraceImpl::DropLine() noexcept { g_droppedLines.fetch_add(1, std::memory_order_relaxed); }

// flushEach is for single synchronous lines. The asynchronous path instead collects the writers it
// used so each is flushed once per batch.
void VXRTraceImpl::Dispatch(int32_t level, const vxr_wstring& scope, const vxr_wstring& line, bool flushEach,
                            std::set<VXRTraceWriter*>* writersNeedFlush) {
    for (auto& entry : m_writers) {
        if (!WriterEnabledFor(entry.first, level, scope)) {
            continue;
        }
        // The writer lock serializes writes across threads. It is taken per writer, so disabled
        // writers cost no locking.
        VXRLock writers(&m_writerLock);
        entry.second->Write(scope.c_str(), line.c_str());
        if (flushEach) {
            entry.second->Flush();
        }
        if (writersNeedFlush != nullptr) {
            writersNeedFlush->insert(entry.second);
        }
    }
}

void VXRTraceImpl::FlushAllWriters() {
    // Flushes every registered writer, enabled or not.
    VXRLock config(m_configSync.GetReadSync());
    for (auto& entry : m_writers) {
        VXRLock writers(&m_writerLock);
        entry.second->Flush();
    }
}

// ---- asynchronous mode ---------------------------------------------------------------------

VXR_RESULT VXRTraceImpl::EnableAsync(bool enable) {
    VXR_RESULT started = VXR_OK;
    {
        VXRLock lock(&m_asyncLock);
        if (enable) {
            // Enabling is counted. Enable twice and disable once, and the worker keeps running;
            // the second disable stops it. A failed start leaves the count unchanged.
            if (m_asyncCount.load() == 0) {
                started = StartWorker();
            }
            if (started == VXR_OK) {
                m_asyncCount.fetch_add(1);
            }
        } else if (m_asyncCount.fetch_sub(1) - 1 == 0) {
            StopWorker();
        }
    }
    // The failure is traced only after m_asyncLock is released.
    VXR_CHECK_RETURN_MSG(started == VXR_OK, kScope, started, L"Cannot start the asynchronous trace worker");
    return VXR_OK;
}

VXR_RESULT VXRTraceImpl::StartWorker() {
    {
        std::lock_guard<std::mutex> guard(m_workerMutex);
        // The flags are reset before the thread starts, so a stop left over from an earlier worker
        // cannot end the new one at once.
        m_stop = false;
        m_wakeRequested = false;
        m_workerRunning = true;
    }
    try {
        // std::thread throws system_error when no thread can be started.
        m_worker = std::thread(&VXRTraceImpl::WorkerLoop, this);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(m_workerMutex);
        m_workerRunning = false;
        return VXR_FAIL;
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> guard(m_workerMutex);
        m_workerRunning = false;
        return VXR_OUT_OF_MEMORY;
    }
    return VXR_OK;
}

void VXRTraceImpl::StopWorker() {
    if (m_worker.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_workerMutex);
            m_stop = true;
        }
        m_wakeCondition.notify_all();
        // A thread cannot join itself; join would throw. So a stop coming from the worker is
        // detached instead, and the worker ends after its current pass.
        if (m_worker.get_id() == std::this_thread::get_id()) {
            // Disabled from a writer called by the worker itself: it ends after this pass.
            m_worker.detach();
        } else {
            m_worker.join();
        }
    }
    // Lines queued by calls that raced with the stop are written here, not dropped.
    WriteQueuedMessages();
    ClearThreadData();
}

void VXRTraceImpl::WorkerLoop() {
    // Published so that Flush can recognize calls made from the worker's own writers.
    m_workerThreadId.store(get_current_thread_id());
    std::unique_lock<std::mutex> lock(m_workerMutex);
    for (;;) {
        // Woken by a flush request or a stop, and otherwise every 100 ms. Queued lines are
        // therefore written about 100 ms after queuing even without a flush.
        m_wakeCondition.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_wakeRequested || m_stop; });
        m_wakeRequested = false;
        // A flush asked for before this point is served by this pass.
        const uint64_t ticket = m_flushRequested;
        const bool stop = m_stop;
        // The mutex is released while writing, so Flush and StopWorker can set flags meanwhile.
        lock.unlock();
        WriteQueuedMessages();
        lock.lock();
        // Example: the worker read ticket 2, then Flush took ticket 3. This pass marks 2, and that
        // Flush waits for the next pass, which reads 3.
        m_flushDone = ticket;
        m_passDoneCondition.notify_all();
        if (stop) {
            break;
        }
    }
    // Waking the waiters lets a Flush waiting on a worker that just ended return.
    m_workerRunning = false;
    m_workerThreadId.store(0);
    m_passDoneCondition.notify_all();
}

void VXRTraceImpl::WriteQueuedMessages() {
    // Rounds repeat until one finds every queue empty, so lines queued during writing are written
    // too.
    for (;;) {
        TraceQueue allTraceItems;
        {
            VXRLock threads(m_threadDataSync.GetReadSync());
            for (auto& entry : m_threadData) {
                ThreadData& data = entry.second;
                TraceQueue thisTraceItems;
                {
                    VXRLock queueLock(data.lock);
                    // Swapping out the whole queue keeps the producing thread blocked only for the
                    // swap.
                    thisTraceItems.swap(data.queue);
                }
                // Stable: on equal time stamps the items already collected come first.
                allTraceItems.merge(thisTraceItems);
            }
        }
        if (allTraceItems.empty()) {
            return;
        }
        std::set<VXRTraceWriter*> writersNeedFlush;
        VXRLock config(m_configSync.GetReadSync());
        for (const TraceQueueItem& item : allTraceItems) {
            // Runs on the worker too, where an exception would end the process: a line that
            // cannot be allocated is dropped.
            try {
                const vxr_wstring text = VXRTraceFormatLine(item.sourcePath.empty() ? nullptr : item.sourcePath.c_str(),
                                                            item.line, item.time, item.threadId, item.level,
                                                            item.scope.c_str(), item.indent, item.message.c_str());
                Dispatch(item.level, item.scope, text, false, &writersNeedFlush);
            } catch (const std::bad_alloc&) {
                DropLine();
            }
        }
        // Each writer used in this round is flushed once, after all its lines.
        for (VXRTraceWriter* writer : writersNeedFlush) {
            VXRLock writers(&m_writerLock);
            writer->Flush();
        }
    }
}

VXR_RESULT VXRTraceImpl::Flush() {
    // A writer called by the worker cannot wait for the worker's own pass (and must
    // not wait for the asynchronous lock that a disabling thread holds while joining).
    if (m_workerThreadId.load() == get_current_thread_id()) {
        return VXR_OK;
    }
    VXRLock lock(&m_asyncLock);
    // The async lock keeps the mode from ending while this call waits on the worker.
    if (IsAsync()) {
        std::unique_lock<std::mutex> guard(m_workerMutex);
        if (m_workerRunning) {
            // Wait for a whole pass that starts after this call: it collects every line
            // queued before it.
            const uint64_t ticket = ++m_flushRequested;
            m_wakeRequested = true;
            m_wakeCondition.notify_all();
            // The wait also ends if the worker stops before serving the ticket.
            m_passDoneCondition.wait(guard, [this, ticket] { return m_flushDone >= ticket || !m_workerRunning; });
            return VXR_OK;
        }
    }
    // Used in synchronous mode or with no running worker: every writer is flushed directly.
    FlushAllWriters();
    return VXR_OK;
}

}  // namespace vxr
