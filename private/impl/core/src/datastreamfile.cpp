// The file stream, registered under the protocol "file".
//
// Open modes map onto POSIX open flags. Share modes have no POSIX meaning: they are
// enforced among the file streams of this process, by file identity (device and
// inode), the way other openers of a file are refused on systems that know share
// modes. Other processes are not excluded.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

#include "datastreamurl.h"
#include "vxr/check.h"
#include "vxr/datastream.h"
#include "vxr/strings.h"
#include "vxr/sync.h"

namespace vxr {

namespace {

constexpr wchar_t kScope[] = L"VXRDataStreamFileImpl";

enum : uint32_t { kAccessRead = 1, kAccessWrite = 2 };

// What an open of a file does (access) and what it lets other openers do (share).
struct ShareEntry {
    dev_t device;
    ino_t inode;
    uint32_t access;
    uint32_t share;
    const void* owner;
};

// The open files of this process's file streams. Built on first use and never
// destroyed, so that streams closed during process exit still find it.
class ShareRegistry {
public:
    static ShareRegistry& Get() {
        static ShareRegistry* s_pRegistry = new (s_storage) ShareRegistry();
        return *s_pRegistry;
    }

    VXRCriticalSection& Lock() { return m_sect; }

    // Whether an open with access and share may join the opens already registered.
    bool Compatible(dev_t device, ino_t inode, uint32_t access, uint32_t share) const {
        for (const ShareEntry& entry : m_entries) {
            if (entry.device != device || entry.inode != inode) continue;
            if ((access & ~entry.share) != 0) return false;
            if ((entry.access & ~share) != 0) return false;
        }
        return true;
    }

    bool Add(const ShareEntry& entry) {
        try {
            m_entries.push_back(entry);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    void Remove(const void* owner) {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].owner == owner) {
                m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(i));
                return;
            }
        }
    }

private:
    ShareRegistry() {}
    alignas(alignof(std::max_align_t)) static unsigned char s_storage[];
    VXRCriticalSection m_sect;
    vxr_vector<ShareEntry> m_entries;
};

alignas(alignof(std::max_align_t)) unsigned char ShareRegistry::s_storage[sizeof(ShareRegistry)];

// Share mode to the operations other openers may do.
bool ShareBits(VXR_FILE_SHARE eShareType, uint32_t* pShare) {
    switch (eShareType) {
        case VXR_FILE_SHARE_NONE:
            *pShare = 0;
            return true;
        case VXR_FILE_SHARE_READ:
            *pShare = kAccessRead;
            return true;
        case VXR_FILE_SHARE_WRITE:
            *pShare = kAccessWrite;
            return true;
        case VXR_FILE_SHARE_READ_WRITE:
            *pShare = kAccessRead | kAccessWrite;
            return true;
        default:
            return false;
    }
}

class VXRDataStreamFileImpl : public VXRInterfaceImpl<VXRDataStream> {
public:
    VXRDataStreamFileImpl() : m_iFileDescriptor(-1) {}
    ~VXRDataStreamFileImpl() override { Close(); }

    VXR_RESULT Open(const wchar_t* pFileUrl, VXR_STREAM_OPEN eOpenType, VXR_FILE_SHARE eShareType) override try {
        if (m_iFileDescriptor != -1) Close();
        VXR_CHECK_RETURN_MSG(pFileUrl != nullptr, kScope, VXR_INVALID_POINTER, L"pFileUrl != NULL");

        uint32_t share = 0;
        VXR_CHECK_RETURN_MSG(ShareBits(eShareType, &share), kScope, VXR_INVALID_ARG, L"Open() - invalid share mode %d",
                             static_cast<int>(eShareType));

        // Truncation waits until the share modes have been checked, so a refused open
        // leaves the file as it was.
        int flags = O_CLOEXEC;
        uint32_t access = kAccessRead;
        bool truncate = false;
        switch (eOpenType) {
            case VXR_STREAM_OPEN_WRITE:
                flags |= O_WRONLY | O_CREAT;
                access = kAccessWrite;
                truncate = true;
                break;
            case VXR_STREAM_OPEN_READ_WRITE:
                flags |= O_RDWR | O_CREAT;
                access = kAccessRead | kAccessWrite;
                truncate = true;
                break;
            case VXR_STREAM_OPEN_APPEND:
                flags |= O_RDWR | O_CREAT | O_APPEND;
                access = kAccessRead | kAccessWrite;
                break;
            default:  // VXR_STREAM_OPEN_READ and unknown modes
                flags |= O_RDONLY;
                break;
        }

        vxr_string path;
        try {
            const VXRUrlParser url(pFileUrl);
            // A host other than this machine cannot be reached through a file path.
            const vxr_wstring host = url.GetHost();
            VXR_CHECK_RETURN_MSG(host.empty() || host == L"localhost", kScope, VXR_NOT_SUPPORTED,
                                 L"Open() - remote host in %s", pFileUrl);
            // "\" is a separator here, as everywhere else in the core's file functions.
            path = vxr_from_unicode_to_utf8(vxr_convert_path_to_os_accepted_path(url.GetPath()));
            if (!host.empty()) path.insert(path.begin(), '/');
        } catch (const std::bad_alloc&) {
            return VXR_OUT_OF_MEMORY;
        }
        if (path.empty()) return VXR_FAIL;

        ShareRegistry& registry = ShareRegistry::Get();
        VXRLock lock(&registry.Lock(), VXR_INFINITE);
        int fd;
        do {
            fd = ::open(path.c_str(), flags, 0666);
        } while (fd == -1 && errno == EINTR);
        if (fd == -1) return VXR_FAIL;

        struct stat info;
        if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) ||
            !registry.Compatible(info.st_dev, info.st_ino, access, share) ||
            (truncate && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) ||
            !registry.Add(ShareEntry{info.st_dev, info.st_ino, access, share, this})) {
            ::close(fd);
            return VXR_FAIL;
        }
        m_iFileDescriptor = fd;
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT Close() override try {
        if (m_iFileDescriptor == -1) return VXR_OK;
        ShareRegistry& registry = ShareRegistry::Get();
        VXRLock lock(&registry.Lock(), VXR_INFINITE);
        registry.Remove(this);
        const int closed = ::close(m_iFileDescriptor);
        m_iFileDescriptor = -1;
        return closed == 0 ? VXR_OK : VXR_FAIL;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT Read(void* pData, size_t iSize, size_t* pRead) override try {
        VXR_CHECK_RETURN_MSG(m_iFileDescriptor != -1, kScope, VXR_FILE_NOT_OPEN, L"Read() - File not open");
        VXR_CHECK_RETURN_MSG(pData != nullptr || iSize == 0, kScope, VXR_INVALID_POINTER, L"Read() - pData==NULL");
        if (iSize > static_cast<size_t>(SSIZE_MAX)) iSize = static_cast<size_t>(SSIZE_MAX);
        ssize_t count;
        do {
            count = ::read(m_iFileDescriptor, pData, iSize);
        } while (count == -1 && errno == EINTR);
        if (pRead != nullptr) *pRead = count > 0 ? static_cast<size_t>(count) : 0;
        if (count == 0) return VXR_EOF;
        if (count < 0) return VXR_FAIL;
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT Write(const void* pData, size_t iSize, size_t* pWritten) override try {
        VXR_CHECK_RETURN_MSG(m_iFileDescriptor != -1, kScope, VXR_FILE_NOT_OPEN, L"Write() - File not Open");
        VXR_CHECK_RETURN_MSG(pData != nullptr || iSize == 0, kScope, VXR_INVALID_POINTER, L"Write() - pData==NULL");
        // The system may write less than asked at once; go on until all is written.
        const char* pBytes = static_cast<const char*>(pData);
        size_t written = 0;
        while (written < iSize) {
            size_t chunk = iSize - written;
            if (chunk > static_cast<size_t>(SSIZE_MAX)) chunk = static_cast<size_t>(SSIZE_MAX);
            const ssize_t count = ::write(m_iFileDescriptor, pBytes + written, chunk);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            written += static_cast<size_t>(count);
        }
        if (pWritten != nullptr) *pWritten = written;
        return written == iSize ? VXR_OK : VXR_FAIL;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT Seek(VXR_SEEK_ORIGIN eOrigin, int64_t iPosition, int64_t* pNewPosition) override try {
        VXR_CHECK_RETURN_MSG(m_iFileDescriptor != -1, kScope, VXR_FILE_NOT_OPEN, L"Seek() - File not Open");
        int whence = SEEK_SET;
        if (eOrigin == VXR_SEEK_CURRENT) whence = SEEK_CUR;
        if (eOrigin == VXR_SEEK_END) whence = SEEK_END;
        const off_t position = ::lseek(m_iFileDescriptor, static_cast<off_t>(iPosition), whence);
        if (position == static_cast<off_t>(-1)) return VXR_FAIL;
        if (pNewPosition != nullptr) *pNewPosition = static_cast<int64_t>(position);
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT GetPosition(int64_t* pPosition) override try {
        VXR_CHECK_RETURN_MSG(pPosition != nullptr, kScope, VXR_INVALID_POINTER, L"pPosition != NULL");
        VXR_CHECK_RETURN_MSG(m_iFileDescriptor != -1, kScope, VXR_FILE_NOT_OPEN, L"GetPosition() - File not Open");
        const off_t position = ::lseek(m_iFileDescriptor, 0, SEEK_CUR);
        if (position == static_cast<off_t>(-1)) return VXR_FAIL;
        *pPosition = static_cast<int64_t>(position);
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    // The size is the end position; the current position is restored. A seek that
    // fails answers VXR_FAIL.
    VXR_RESULT GetSize(int64_t* pSize) override try {
        VXR_CHECK_RETURN_MSG(pSize != nullptr, kScope, VXR_INVALID_POINTER, L"pSize != NULL");
        VXR_CHECK_RETURN_MSG(m_iFileDescriptor != -1, kScope, VXR_FILE_NOT_OPEN, L"GetSize() - File not open");
        const off_t current = ::lseek(m_iFileDescriptor, 0, SEEK_CUR);
        VXR_CHECK_RETURN_MSG(current != static_cast<off_t>(-1), kScope, VXR_FAIL,
                             L"GetSize() - cannot read the position");
        const off_t end = ::lseek(m_iFileDescriptor, 0, SEEK_END);
        VXR_CHECK_RETURN_MSG(end != static_cast<off_t>(-1), kScope, VXR_FAIL, L"GetSize() - cannot seek to the end");
        const off_t back = ::lseek(m_iFileDescriptor, current, SEEK_SET);
        VXR_CHECK_RETURN_MSG(back == current, kScope, VXR_FAIL, L"GetSize() - cannot restore the position");
        *pSize = static_cast<int64_t>(end);
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    bool IsSeekable() override { return true; }

private:
    int m_iFileDescriptor;
};

VXRDataStream* CreateFileStream() { return new (std::nothrow) VXRDataStreamFileImpl(); }

// Registers "file" while the library loads; the registration lasts as long as the factory.
struct FileProtocolRegistrar {
    FileProtocolRegistrar() { VXRDataStreamFactory::get().RegisterProtocol(L"file", CreateFileStream); }
};
FileProtocolRegistrar s_fileProtocolRegistrar;

}  // namespace

}  // namespace vxr
