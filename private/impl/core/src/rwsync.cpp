// Read/write lock of ten reader units.
#include "vxr/rwsync.h"

namespace vxr {

namespace {
const int32_t kMaxReaders = 10;
}

// There are ten semaphore units, one per concurrent reader, and a writer takes all of them. The
// nested sync objects only store the owner pointer at this point.
VXRReadWriteSync::VXRReadWriteSync()
    : m_maxReaders(kMaxReaders),
      m_semaphore(kMaxReaders, kMaxReaders, nullptr),
      m_sect(),
      m_readSync(this),
      m_writeSync(this) {}

VXRReadWriteSync::~VXRReadWriteSync() {}

VXRSyncBase* VXRReadWriteSync::GetReadSync() { return &m_readSync; }

VXRSyncBase* VXRReadWriteSync::GetWriteSync() { return &m_writeSync; }

VXRReadWriteSync::ReadSync::ReadSync(VXRReadWriteSync* owner) : m_owner(owner) {}
VXRReadWriteSync::ReadSync::~ReadSync() {}

bool VXRReadWriteSync::ReadSync::Lock(uint32_t timeout) { return m_owner->m_semaphore.Lock(timeout); }

bool VXRReadWriteSync::ReadSync::Unlock() { return m_owner->m_semaphore.Unlock(); }

VXRReadWriteSync::WriteSync::WriteSync(VXRReadWriteSync* owner) : m_owner(owner) {}
VXRReadWriteSync::WriteSync::~WriteSync() {}

// Writers queue on m_sect so that two writers never each hold part of the units. The writer then
// takes all ten units one at a time, waiting for current readers to leave while new readers find
// no unit free. The timeout is not used, and each wait is unbounded.
bool VXRReadWriteSync::WriteSync::Lock(uint32_t) {
    if (!m_owner->m_sect.Lock(VXR_INFINITE)) return false;
    for (int32_t i = 0; i < m_owner->m_maxReaders; ++i) {
        m_owner->m_semaphore.Lock(VXR_INFINITE);
    }
    return true;
}

// Releases all ten units before m_sect, so readers can resume before the next writer starts taking
// units.
bool VXRReadWriteSync::WriteSync::Unlock() {
    for (int32_t i = 0; i < m_owner->m_maxReaders; ++i) {
        m_owner->m_semaphore.Unlock();
    }
    return m_owner->m_sect.Unlock();
}

}  // namespace vxr
