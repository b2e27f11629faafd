// The on-disk cache of compiled compute program binaries: a directory "cl.cache" under
// the application data path, one append-only file per stream name. A file is a
// sequence of records {8-bit tag, 32-bit little-endian length, payload}: tag '3'
// carries a 64-bit key (length 8), tag 'f' the block stored under the key of the key
// record before it; other tags are skipped. The first block stored under a key wins.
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
    struct Entry {
        uint64_t key;
        int64_t offset;  // position of the block's first byte in the file
        uint32_t size;
    };

    explicit VXRCacheStreamImpl(const vxr::vxr_wstring& path);

    VXR_RESULT Read(uint64_t key, vxr::vxr_vector<uint8_t>* pData) override;
    VXR_RESULT Write(uint64_t key, const void* pData, size_t size) override;

    const vxr::vxr_vector<Entry>& GetIndex() const { return m_index; }

private:
    void ReadIndex();

    vxr::vxr_wstring m_path;
    vxr::vxr_vector<Entry> m_index;
};
