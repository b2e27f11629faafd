// The on-disk cache of compiled compute program binaries: a directory "cl.cache" under
// the application data path, one append-only file per stream name. A file is a
// sequence of records {8-bit tag, 32-bit little-endian length, payload}:
//   '3' (0x33): a 64-bit key, length 8;
//   'f' (0x66): the block stored under the key of the key record before it;
//   'c' (0x63): the check of the data record directly before it, length 8: the 64-bit
//               FNV-1a hash of that block's bytes;
//   other tags are skipped by their length.
// An entry is written as '3', 'f', 'c' in one append. Readers that know only '3' and
// 'f' skip the check record as an unknown tag, so the key and data records read as
// before. The first sound entry under a key wins: a block without a check, one whose
// check fails and one cut short by the end of the file are passed over with a Warning.
// After a record whose length does not fit, the index scan goes on at the next whole
// entry whose check holds.
#pragma once

#include <cstdint>

#include "vxr/compute.h"
#include "vxr/interface.h"
#include "vxr/strings.h"

// The process-wide cache (not reference counted).
class VXR_CORE_API VXRCache {
public:
    // The cache, created on first use (its directory is made then) and kept to process exit.
    static VXRCache& Get();

    // A new stream over the file name in the cache directory, its index read now; one
    // reference for the caller. Always VXR_OK unless ppStream is null.
    virtual VXR_RESULT OpenStream(const wchar_t* name, vxr::VXRCacheStream** ppStream) = 0;
    virtual ~VXRCache() {}
};

class VXR_CORE_API VXRCacheImpl : public VXRCache {
public:
    // directory: the cache directory (created when missing).
    explicit VXRCacheImpl(const vxr::vxr_wstring& directory);
    VXR_RESULT OpenStream(const wchar_t* name, vxr::VXRCacheStream** ppStream) override;
    const vxr::vxr_wstring& GetDirectory() const { return m_directory; }

private:
    vxr::vxr_wstring m_directory;
};

// One cache file. The file is open only during each operation; the index is read once
// at construction and then grows with this object's own writes.
class VXR_CORE_API VXRCacheStreamImpl : public vxr::VXRInterfaceImpl<vxr::VXRCacheStream> {
public:
    // What the index scan found after a block.
    enum class Found : uint8_t {
        Check,     // its check record
        NoCheck,   // no check record
        CutShort,  // the end of the file, before the block's end
    };
    struct Entry {
        uint64_t key;
        int64_t offset;  // position of the block's first byte in the file
        uint32_t size;
        Found found;
        uint64_t check;   // the hash the check record holds
        bool passedOver;  // found damaged or rejected once; never handed out again
    };

    explicit VXRCacheStreamImpl(const vxr::vxr_wstring& path);

    // The first entry under key that is whole and passes its check; the entries before it
    // are passed over, each with a Warning the first time.
    VXR_RESULT Read(uint64_t key, vxr::vxr_vector<uint8_t>* pData) override;
    // Appends key, data and check records in one write.
    VXR_RESULT Write(uint64_t key, const void* pData, size_t size) override;

    // Passes over the entry the last Read under key handed out (one the compute library
    // rejects), so that the next Read answers a later entry. False when there is none.
    bool PassOver(uint64_t key);

    const vxr::vxr_vector<Entry>& GetIndex() const { return m_index; }
    const vxr::vxr_wstring& GetPath() const { return m_path; }

private:
    void ReadIndex();
    void PassOverEntry(Entry* pEntry, const wchar_t* why);

    vxr::vxr_wstring m_path;
    vxr::vxr_vector<Entry> m_index;
};
