// Thread objects: each started work item runs on a thread of its own.
//
// The stop protocol: RequestStop marks a stop as pending while a work item runs;
// the work item clears the mark when it ends, however it ends (Init failed, Run
// returned on its own or after the request), so WaitForStop always returns once
// the work item is over. Start records the work item under the same lock the work
// item takes when it ends, so a very short work item cannot end unrecorded.
#include "vxr/thread.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace vxr {

class VXRThreadObj {
public:
    explicit VXRThreadObj(VXRThread* owner) : m_owner(owner), m_running(false), m_stopRequested(false) {}

    ~VXRThreadObj() {
        // The owner is going away: ask the work item to end and wait for it.
        std::thread worker;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_running && m_worker.get_id() == std::this_thread::get_id()) {
                // Destroyed from inside its own work item: nobody can wait for it.
                m_worker.detach();
                return;
            }
            if (m_running) {
                m_stopRequested = true;
            }
            m_ended.wait(lock, [this] { return !m_running; });
            worker.swap(m_worker);
        }
        if (worker.joinable()) {
            worker.join();
        }
    }

    bool Start() {
        std::thread finished;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_running) {
                return false;  // one work item at a time
            }
            finished.swap(m_worker);
        }
        if (finished.joinable()) {
            finished.join();  // the previous work item has already ended
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
        m_stopRequested = false;
        try {
            m_worker = std::thread(&VXRThreadObj::WorkItem, this);
        } catch (const std::system_error&) {
            m_running = false;
            return false;
        }
        return true;
    }

    bool RequestStop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running) {
            m_stopRequested = true;
        }
        return true;
    }

    bool WaitForStop() {
        std::thread worker;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_running && m_worker.get_id() == std::this_thread::get_id()) {
                return false;  // a work item cannot wait for its own end
            }
            // Only a pending stop is waited for; a running work item without a stop
            // request is left alone.
            m_ended.wait(lock, [this] { return !(m_running && m_stopRequested); });
            if (!m_running) {
                worker.swap(m_worker);
            }
        }
        if (worker.joinable()) {
            worker.join();
        }
        return true;
    }

    bool StopRequested() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopRequested;
    }

private:
    void WorkItem() {
        if (m_owner->Init()) {
            m_owner->Run();
            m_owner->Terminate();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_stopRequested = false;
        m_ended.notify_all();
    }

    VXRThread* m_owner;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::thread m_worker;
    bool m_running;
    bool m_stopRequested;
};

VXRThread::VXRThread() : m_pThread(new VXRThreadObj(this)) {}

VXRThread::~VXRThread() { delete m_pThread; }

bool VXRThread::Start() { return m_pThread->Start(); }

bool VXRThread::RequestStop() { return m_pThread->RequestStop(); }

bool VXRThread::WaitForStop() { return m_pThread->WaitForStop(); }

bool VXRThread::StopRequested() { return m_pThread->StopRequested(); }

bool VXRThread::Init() { return true; }

bool VXRThread::Terminate() { return true; }

void ExitThread() {}

}  // namespace vxr
