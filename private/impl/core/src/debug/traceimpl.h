// The process-wide trace service: writers, level limits, per-thread indentation and
// the asynchronous mode.
//
// Lock order: the asynchronous lock, then the thread-data lock, then a thread's own
// queue lock; the configuration lock, then the writer lock (then the File writer's
// own lock). The worker never holds the thread-data lock and the configuration lock
// at once: it collects first and writes afterwards.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "debug/tracewriters.h"
#include "vxr/rwsync.h"
#include "vxr/strings.h"
#include "vxr/sync.h"
#include "vxr/trace.h"

namespace vxr {

class VXRTraceImpl {
public:
    // The single instance, built on the first call; null once it was destroyed at
    // process exit, so that late callers do nothing.
    static VXRTraceImpl* Get();

    VXRTraceImpl();
    virtual ~VXRTraceImpl();

    void RegisterWriter(const wchar_t* writerId, VXRTraceWriter* writer);
    void UnregisterWriter(const wchar_t* writerId);
    bool EnableWriter(const wchar_t* writerId, bool enable);
    bool WriterEnabled(const wchar_t* writerId);

    int32_t SetGlobalLevel(int32_t level);
    int32_t GetGlobalLevel();
    int32_t SetWriterLevel(const wchar_t* writerId, int32_t level);
    int32_t GetWriterLevel(const wchar_t* writerId);
    int32_t SetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope, int32_t level);
    int32_t GetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope);

    void Indent(int32_t delta);
    int32_t GetIndent();

    VXR_RESULT SetPath(const wchar_t* path);
    VXR_RESULT GetPath(wchar_t* buffer, int32_t* size);

    // One trace call; args is null when the format is to be taken verbatim. A line that
    // cannot be allocated is dropped and counted.
    void Trace(const wchar_t* sourcePath, int32_t line, int32_t level, const wchar_t* scope, const wchar_t* format,
               va_list* args) noexcept;

    // Counts a line dropped for want of memory.
    static void DropLine() noexcept;

    VXR_RESULT EnableAsync(bool enable);
    bool IsAsync() const { return m_asyncCount.load() > 0; }
    VXR_RESULT Flush();

private:
    VXRTraceImpl(const VXRTraceImpl&) = delete;
    VXRTraceImpl& operator=(const VXRTraceImpl&) = delete;

    template <class K, class V>
    using Map = std::map<K, V, std::less<K>, vxr_allocator<std::pair<const K, V>>>;
    typedef std::pair<vxr_wstring, vxr_wstring> WriterScope;

    struct TraceQueueItem {
        int64_t timestamp;
        vxr_wstring sourcePath;  // empty unless the level is VXR_TRACE_ERROR
        int32_t line;
        VXRTraceTime time;
        uint32_t threadId;
        int32_t level;
        vxr_wstring scope;
        int32_t indent;
        vxr_wstring message;

        bool operator<(const TraceQueueItem& other) const { return timestamp < other.timestamp; }
    };
    typedef std::list<TraceQueueItem, vxr_allocator<TraceQueueItem>> TraceQueue;

    struct ThreadData {
        VXRCriticalSection* lock = nullptr;
        TraceQueue queue;
        int32_t indent = 0;
    };

    // The calling thread's data with the thread-data lock held (read side, or write
    // side when the entry had to be created); released on destruction.
    class ThreadDataAccessor {
    public:
        explicit ThreadDataAccessor(VXRTraceImpl& trace);
        ~ThreadDataAccessor() { m_lock->Unlock(); }
        ThreadData* operator->() const { return m_data; }
        ThreadData* Get() const { return m_data; }

    private:
        ThreadDataAccessor(const ThreadDataAccessor&) = delete;
        ThreadDataAccessor& operator=(const ThreadDataAccessor&) = delete;
        ThreadData* m_data;
        VXRSyncBase* m_lock;
    };

    // Level filter; the caller holds the configuration lock.
    int32_t LimitFor(const vxr_wstring& writerId, const vxr_wstring& scope) const;
    bool WriterEnabledFor(const vxr_wstring& writerId, int32_t level, const vxr_wstring& scope) const;
    bool AnyWriterEnabledFor(int32_t level, const vxr_wstring& scope) const;

    void ClearThreadData();

    // Writes one line to every writer that accepts it; the caller holds the
    // configuration lock. flushEach: flush each writer after its line.
    void Dispatch(int32_t level, const vxr_wstring& scope, const vxr_wstring& line, bool flushEach,
                  std::set<VXRTraceWriter*>* writersNeedFlush);
    void FlushAllWriters();

    VXR_RESULT StartWorker();
    void StopWorker();
    void WorkerLoop();
    void WriteQueuedMessages();

    // Configuration.
    int32_t m_globalLevel;
    std::set<vxr_wstring, std::less<vxr_wstring>, vxr_allocator<vxr_wstring>> m_enabledWriters;
    Map<vxr_wstring, int32_t> m_writerLevels;
    Map<WriterScope, int32_t> m_scopeLevels;
    Map<vxr_wstring, VXRTraceWriter*> m_writers;
    VXRReadWriteSync m_configSync;
    VXRCriticalSection m_writerLock;

    // Asynchronous mode.
    VXRCriticalSection m_asyncLock;
    std::thread m_worker;
    std::atomic<int32_t> m_asyncCount;
    std::atomic<uint32_t> m_workerThreadId;  // 0 while no worker runs

    // Per-thread data.
    Map<uint32_t, ThreadData> m_threadData;
    VXRReadWriteSync m_threadDataSync;

    // Worker signalling: a wake request, the stop flag, and pass tickets so that a
    // flush waits for a pass that started after it was asked for.
    std::mutex m_workerMutex;
    std::condition_variable m_wakeCondition;
    std::condition_variable m_passDoneCondition;
    bool m_wakeRequested;
    bool m_stop;
    bool m_workerRunning;
    uint64_t m_flushRequested;
    uint64_t m_flushDone;
};

}  // namespace vxr
