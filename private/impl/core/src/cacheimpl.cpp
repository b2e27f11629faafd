// The program-binary cache: tagged records in append-only files under "cl.cache".
#include "cacheimpl.h"

#include <cstring>
#include <limits>

#include "vxr/check.h"
#include "vxr/datastream.h"
#include "vxr/directories.h"

using namespace vxr;

namespace {

const uint8_t kKeyTag = '3';
const uint8_t kDataTag = 'f';
const uint32_t kPathRoom = 1024;
// The cache traces its few failed checks without a scope of its own.
const wchar_t* const kNoScope = nullptr;

// Reads until size bytes are in or the stream has nothing more; answers the count read.
size_t ReadFully(VXRDataStream* pStream, void* pData, size_t size) {
    uint8_t* pBytes = static_cast<uint8_t*>(pData);
    size_t total = 0;
    while (total < size) {
        size_t read = 0;
        const VXR_RESULT result = pStream->Read(pBytes + total, size - total, &read);
        if (result != VXR_OK || read == 0) break;
        total += read;
    }
    return total;
}

void PutLE32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
void PutLE64(uint8_t* p, uint64_t value) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}
uint64_t GetLE64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

vxr_wstring CacheDirectory() {
    wchar_t path[kPathRoom] = {0};
    // A data path that does not fit leaves the buffer empty: the cache then lives in
    // "cl.cache" under the current directory rather than at a cut-off path.
    if (!vxr_get_application_data_path(path, kPathRoom)) path[0] = 0;
    return vxr_wstring(path) + L"cl.cache";
}

}  // namespace

VXRCache& VXRCache::Get() {
    static VXRCacheImpl s_cache(CacheDirectory());
    return s_cache;
}

VXRCacheImpl::VXRCacheImpl(const vxr_wstring& directory) : m_directory(directory) {
    // A directory that cannot be made shows later as files that cannot be opened.
    vxr_make_dir(m_directory);
}

VXR_RESULT VXRCacheImpl::OpenStream(const wchar_t* name, VXRCacheStream** ppStream) {
    VXR_CHECK_POINTER(ppStream, kNoScope);
    // The name comes from what the compute library reports: separators in it must not
    // lead the file out of the cache directory.
    vxr_wstring fileName = name != nullptr ? vxr_wstring(name) : vxr_wstring();
    for (wchar_t& c : fileName) {
        if (c == L'/' || c == L'\\') c = L'_';
    }
    VXRCacheStreamImpl* pStream =
        new VXRCacheStreamImpl(vxr_convert_path_to_os_accepted_path(m_directory + L"\\" + fileName));
    pStream->Acquire();
    *ppStream = pStream;
    return VXR_OK;
}

VXRCacheStreamImpl::VXRCacheStreamImpl(const vxr_wstring& path) : m_path(path) { ReadIndex(); }

void VXRCacheStreamImpl::ReadIndex() {
    VXRInterfacePtr_T<VXRDataStream> pFile;
    if (VXROpenDataStream(m_path.c_str(), VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ, &pFile) != VXR_OK ||
        pFile == nullptr) {
        return;  // a cache that was never written
    }
    // A seek past the end succeeds: records are held against the file's size instead.
    int64_t fileSize = 0;
    if (pFile->GetSize(&fileSize) != VXR_OK) {
        pFile->Close();
        return;
    }
    uint64_t currentKey = 0;
    for (;;) {
        uint8_t head[5];
        // A record cut off inside its head, or a failing read, ends the scan.
        if (ReadFully(pFile, head, sizeof(head)) != sizeof(head)) break;
        const uint8_t tag = head[0];
        const uint32_t length = GetLE32(head + 1);
        if (tag == kKeyTag) {
            VXR_ASSERT_MSG(length == sizeof(uint64_t), kNoScope, L"size == sizeof(key)");
            uint8_t key[8];
            if (ReadFully(pFile, key, sizeof(key)) != sizeof(key)) break;
            currentKey = GetLE64(key);
            continue;
        }
        int64_t position = 0;
        if (pFile->GetPosition(&position) != VXR_OK) break;
        // A record that runs past the end of the file ends the scan, as one cut off in its head.
        if (static_cast<int64_t>(length) > fileSize - position) break;
        if (tag == kDataTag && currentKey != 0) {
            m_index.push_back(Entry{currentKey, position, length});
        }
        int64_t reached = 0;
        if (pFile->Seek(VXR_SEEK_CURRENT, static_cast<int64_t>(length), &reached) != VXR_OK ||
            reached != position + static_cast<int64_t>(length)) {
            break;
        }
    }
    pFile->Close();
}

VXR_RESULT VXRCacheStreamImpl::Read(uint64_t key, vxr_vector<uint8_t>* pData) {
    VXR_CHECK_POINTER(pData, kNoScope);
    const Entry* pEntry = nullptr;
    for (const Entry& entry : m_index) {
        if (entry.key == key) {
            pEntry = &entry;
            break;
        }
    }
    if (pEntry == nullptr) return VXR_OK;

    VXRInterfacePtr_T<VXRDataStream> pFile;
    if (VXROpenDataStream(m_path.c_str(), VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ, &pFile) == VXR_OK &&
        pFile != nullptr) {
        int64_t reached = -1;
        if (pFile->Seek(VXR_SEEK_BEGIN, pEntry->offset, &reached) == VXR_OK && reached == pEntry->offset) {
            pData->clear();
            pData->resize(pEntry->size, 0);
            // A block cut short by the end of the file keeps a zero tail.
            if (pEntry->size != 0) ReadFully(pFile, pData->data(), pEntry->size);
        }
        pFile->Close();
    }
    return VXR_OK;
}

VXR_RESULT VXRCacheStreamImpl::Write(uint64_t key, const void* pData, size_t size) {
    // The record's length field is 32 bits: a larger block cannot be stored faithfully.
    VXR_CHECK_RETURN_MSG(size <= std::numeric_limits<uint32_t>::max(), kNoScope, VXR_INVALID_ARG,
                         L"Write() block of %I64u bytes does not fit a cache record",
                         static_cast<unsigned long long>(size));
    VXR_CHECK_RETURN_MSG(pData != nullptr || size == 0, kNoScope, VXR_INVALID_POINTER,
                         L"Write() invalid param: pData==NULL");

    VXRInterfacePtr_T<VXRDataStream> pFile;
    const VXR_RESULT opened =
        VXROpenDataStream(m_path.c_str(), VXR_STREAM_OPEN_APPEND, VXR_FILE_SHARE_READ_WRITE, &pFile);
    if (opened != VXR_OK) return opened;
    if (pFile == nullptr) return VXR_FAIL;

    int64_t end = 0;
    pFile->Seek(VXR_SEEK_END, 0, &end);
    // Key and data heads go out in one write, so that a reader never sees half a head.
    uint8_t head[18];
    head[0] = kKeyTag;
    PutLE32(head + 1, 8);
    PutLE64(head + 5, key);
    head[13] = kDataTag;
    PutLE32(head + 14, static_cast<uint32_t>(size));
    pFile->Write(head, sizeof(head), nullptr);

    int64_t offset = 0;
    pFile->GetPosition(&offset);
    size_t written = 0;
    VXR_RESULT result = VXR_OK;
    if (size != 0) {
        result = pFile->Write(pData, size, &written);
        if (result == VXR_OK && written != size) result = VXR_FAIL;
    }
    m_index.push_back(Entry{key, offset, static_cast<uint32_t>(size)});
    pFile->Close();
    return result;
}
