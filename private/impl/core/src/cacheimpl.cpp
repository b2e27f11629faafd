// The program-binary cache: tagged records in append-only files under "cl.cache".
#include "cacheimpl.h"

#include <cstring>
#include <limits>

#include "vxr/check.h"
#include "vxr/datastream.h"
#include "vxr/directories.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

const uint8_t kKeyTag = '3';
const uint8_t kDataTag = 'f';
const uint8_t kCheckTag = 'c';
const size_t kHeadSize = 5;                                // tag and length
const size_t kKeyRecordSize = kHeadSize + 8;               // '3', 8, the key
const size_t kCheckRecordSize = kHeadSize + 8;             // 'c', 8, the hash of the block
const size_t kEntryHeadSize = kKeyRecordSize + kHeadSize;  // up to the block's first byte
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

// The check stored after a block: the 64-bit FNV-1a hash of its bytes.
uint64_t BlockCheck(const uint8_t* pBytes, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= pBytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Finds the first position at or after from where a whole entry starts (key, data and
// check records) whose check holds. The index scan picks up there after a record whose
// length does not fit, e.g. one cut short by an interrupted write and then followed by
// later appends.
bool FindSoundEntry(VXRDataStream* pFile, int64_t from, int64_t fileSize, int64_t* pFound) {
    int64_t reached = 0;
    if (from >= fileSize || pFile->Seek(VXR_SEEK_BEGIN, from, &reached) != VXR_OK || reached != from) return false;
    vxr_vector<uint8_t> rest(static_cast<size_t>(fileSize - from));
    rest.resize(ReadFully(pFile, rest.data(), rest.size()));
    const uint8_t* b = rest.data();
    const size_t n = rest.size();
    for (size_t i = 0; i + kEntryHeadSize + kCheckRecordSize <= n; ++i) {
        if (b[i] != kKeyTag || GetLE32(b + i + 1) != 8 || b[i + kKeyRecordSize] != kDataTag) continue;
        const size_t data = i + kEntryHeadSize;
        const uint32_t size = GetLE32(b + data - 4);
        if (size > n - data - kCheckRecordSize) continue;
        const uint8_t* check = b + data + size;
        if (check[0] != kCheckTag || GetLE32(check + 1) != 8 ||
            GetLE64(check + kHeadSize) != BlockCheck(b + data, size))
            continue;
        *pFound = from + static_cast<int64_t>(i);
        return true;
    }
    return false;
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
    int64_t position = 0;
    int64_t lastKeyRecord = -1;
    int64_t lastFound = -1;
    for (;;) {
        const int64_t recordStart = position;
        int64_t reached = 0;
        if (pFile->Seek(VXR_SEEK_BEGIN, position, &reached) != VXR_OK || reached != position) break;
        uint8_t head[kHeadSize];
        const size_t headRead = ReadFully(pFile, head, sizeof(head));
        if (headRead == 0) break;  // the end of the file
        // Whether the record fits the file and the records around it; one that does not
        // is searched past below.
        bool fits = headRead == sizeof(head);
        if (fits) {
            const uint8_t tag = head[0];
            const uint32_t length = GetLE32(head + 1);
            const int64_t payload = position + static_cast<int64_t>(kHeadSize);
            if (tag == kKeyTag) {
                VXR_ASSERT_MSG(length == sizeof(uint64_t), kNoScope, L"size == sizeof(key)");
                uint8_t key[8];
                fits = ReadFully(pFile, key, sizeof(key)) == sizeof(key);
                if (fits) {
                    currentKey = GetLE64(key);
                    lastKeyRecord = recordStart;
                    position = payload + static_cast<int64_t>(sizeof(key));
                    continue;
                }
            } else if (static_cast<int64_t>(length) > fileSize - payload) {
                // Cut short by the end of the file: indexed, so that a Read passes it over.
                fits = false;
                if (tag == kDataTag && currentKey != 0) {
                    m_index.push_back(Entry{currentKey, payload, length, Found::CutShort, 0, false});
                }
            } else {
                position = payload + static_cast<int64_t>(length);
                if (tag == kDataTag) {
                    Entry entry{currentKey, payload, length, Found::NoCheck, 0, false};
                    uint8_t next[kCheckRecordSize];
                    const size_t nextRead =
                        pFile->Seek(VXR_SEEK_BEGIN, position, &reached) == VXR_OK && reached == position
                            ? ReadFully(pFile, next, sizeof(next))
                            : 0;
                    if (nextRead == sizeof(next) && next[0] == kCheckTag && GetLE32(next + 1) == 8) {
                        entry.found = Found::Check;
                        entry.check = GetLE64(next + kHeadSize);
                        position += static_cast<int64_t>(kCheckRecordSize);
                    } else {
                        // No check record: only the end of the file or a key record may
                        // follow a block whose length is right.
                        fits = nextRead == 0 || (nextRead >= kHeadSize && next[0] == kKeyTag && GetLE32(next + 1) == 8);
                    }
                    if (currentKey != 0) m_index.push_back(entry);
                }
                if (fits) continue;
            }
        }
        // Every sound entry lies after the last key record read whole, also one that a
        // damaged length swallowed.
        int64_t found = 0;
        if (!FindSoundEntry(pFile, (lastKeyRecord >= 0 ? lastKeyRecord : recordStart) + 1, fileSize, &found) ||
            found <= lastFound) {
            break;  // nothing further, or a read that keeps failing there
        }
        lastFound = found;
        position = found;
        currentKey = 0;
    }
    pFile->Close();
}

void VXRCacheStreamImpl::PassOverEntry(Entry* pEntry, const wchar_t* why) {
    pEntry->passedOver = true;
    VXR_TRACE(VXR_TRACE_WARNING, kNoScope,
              L"Program cache %s: the entry under key 0x%016I64X at offset %I64d %s; passed over", m_path.c_str(),
              static_cast<unsigned long long>(pEntry->key), static_cast<long long>(pEntry->offset), why);
}

VXR_RESULT VXRCacheStreamImpl::Read(uint64_t key, vxr_vector<uint8_t>* pData) {
    VXR_CHECK_POINTER(pData, kNoScope);
    VXRInterfacePtr_T<VXRDataStream> pFile;
    for (Entry& entry : m_index) {
        if (entry.key != key || entry.passedOver) continue;
        if (entry.found != Found::Check) {
            PassOverEntry(&entry, entry.found == Found::CutShort ? L"is cut short" : L"has no check");
            continue;
        }
        // A file that cannot be opened or sought answers nothing, without judging the entry.
        if (pFile == nullptr &&
            (VXROpenDataStream(m_path.c_str(), VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ, &pFile) != VXR_OK ||
             pFile == nullptr)) {
            return VXR_OK;
        }
        int64_t reached = -1;
        if (pFile->Seek(VXR_SEEK_BEGIN, entry.offset, &reached) != VXR_OK || reached != entry.offset) break;
        vxr_vector<uint8_t> block(entry.size, 0);
        if (entry.size != 0 && ReadFully(pFile, block.data(), block.size()) != block.size()) {
            PassOverEntry(&entry, L"is cut short");
            continue;
        }
        if (BlockCheck(block.data(), block.size()) != entry.check) {
            PassOverEntry(&entry, L"fails its check");
            continue;
        }
        pData->swap(block);
        break;
    }
    if (pFile != nullptr) pFile->Close();
    return VXR_OK;
}

bool VXRCacheStreamImpl::PassOver(uint64_t key) {
    for (Entry& entry : m_index) {
        if (entry.key == key && !entry.passedOver) {
            PassOverEntry(&entry, L"is rejected by the compute library");
            return true;
        }
    }
    return false;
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

    // The whole entry goes out in one append, so that entries of writers appending at
    // once do not interleave; an entry torn all the same fails its check.
    vxr_vector<uint8_t> entry(kEntryHeadSize + size + kCheckRecordSize);
    uint8_t* p = entry.data();
    const uint64_t check = BlockCheck(static_cast<const uint8_t*>(pData), size);
    p[0] = kKeyTag;
    PutLE32(p + 1, 8);
    PutLE64(p + kHeadSize, key);
    p[kKeyRecordSize] = kDataTag;
    PutLE32(p + kKeyRecordSize + 1, static_cast<uint32_t>(size));
    if (size != 0) memcpy(p + kEntryHeadSize, pData, size);
    p += kEntryHeadSize + size;
    p[0] = kCheckTag;
    PutLE32(p + 1, 8);
    PutLE64(p + kHeadSize, check);

    size_t written = 0;
    VXR_RESULT result = pFile->Write(entry.data(), entry.size(), &written);
    if (result == VXR_OK && written != entry.size()) result = VXR_FAIL;
    int64_t end = 0;
    if (result == VXR_OK && pFile->GetPosition(&end) == VXR_OK) {
        const int64_t offset = end - static_cast<int64_t>(size + kCheckRecordSize);
        m_index.push_back(Entry{key, offset, static_cast<uint32_t>(size), Found::Check, check, false});
    }
    pFile->Close();
    return result;
}
