// Read/write lock: up to ten readers share it, a writer runs alone.
//
// A reader holds one of ten semaphore units; a writer holds the critical section
// that serialises writers and collects all ten units one by one. There is no queue
// and no preference: readers compete with a waiting writer for every unit given
// back. Neither guard is re-entrant.
//
//   VXRLock lock(rw.GetReadSync(), VXR_INFINITE);
#pragma once

#include "vxr/sync.h"

namespace vxr {

class VXR_CORE_API VXRReadWriteSync {
public:
    // Takes one reader unit, waiting at most timeout milliseconds.
    class VXR_CORE_API ReadSync : public VXRSyncBase {
    public:
        explicit ReadSync(VXRReadWriteSync* owner);
        ~ReadSync() override;
        bool Lock(uint32_t timeout = VXR_INFINITE) override;
        bool Unlock() override;

    private:
        VXRReadWriteSync* m_owner;
    };

    // Excludes other writers, then collects every reader unit; it waits without limit
    // whatever the timeout says.
    class VXR_CORE_API WriteSync : public VXRSyncBase {
    public:
        explicit WriteSync(VXRReadWriteSync* owner);
        ~WriteSync() override;
        bool Lock(uint32_t timeout = VXR_INFINITE) override;
        bool Unlock() override;

    private:
        VXRReadWriteSync* m_owner;
    };

    VXRReadWriteSync();
    ~VXRReadWriteSync();

    VXRSyncBase* GetReadSync();
    VXRSyncBase* GetWriteSync();

private:
    VXRReadWriteSync(const VXRReadWriteSync&) = delete;
    VXRReadWriteSync& operator=(const VXRReadWriteSync&) = delete;

    int32_t m_maxReaders;
    VXRSemaphore m_semaphore;
    VXRCriticalSection m_sect;
    ReadSync m_readSync;
    WriteSync m_writeSync;
};

}  // namespace vxr
