// Data streams: reference-counted byte streams behind one interface, reached by URL.
//
// VXROpenDataStream splits the URL, asks the process-wide factory for a stream of the
// class registered for its protocol ("file" when the URL names none) and opens it.
// "file" is registered while the core library loads. A plain path of this machine
// ("/tmp/clip.bin", "data/clip.bin") is a file path as it stands; a URL with a
// protocol ("file:///tmp/clip%20a.bin") may carry a host and percent-escapes.
// Memory streams are made directly with VXRCreateMemoryDataStream.
//
// Share modes are enforced among the file streams of this process, by file identity
// (device and inode); other processes are not excluded.
//
// A stream is used by one thread at a time; the factory may be used from any thread.
#pragma once

#include "vxr/interface.h"
#include "vxr/platform.h"
#include "vxr/result.h"

namespace vxr {

enum VXR_STREAM_OPEN : int32_t {
    VXR_STREAM_OPEN_READ = 0,        // the file must exist
    VXR_STREAM_OPEN_WRITE = 1,       // created when missing, emptied when present
    VXR_STREAM_OPEN_READ_WRITE = 2,  // created when missing, emptied when present
    VXR_STREAM_OPEN_APPEND = 3,      // read and write, created when missing, kept; writes go to the end
};

// What other openers of the same file may do while this stream has it open.
enum VXR_FILE_SHARE : int32_t {
    VXR_FILE_SHARE_NONE = 0,
    VXR_FILE_SHARE_READ = 1,
    VXR_FILE_SHARE_WRITE = 2,
    VXR_FILE_SHARE_READ_WRITE = 3,
};

enum VXR_SEEK_ORIGIN : int32_t {
    VXR_SEEK_BEGIN = 0,
    VXR_SEEK_CURRENT = 1,
    VXR_SEEK_END = 2,
};

class VXR_CORE_API VXRDataStream : public virtual VXRInterface {
public:
    VXR_DECLARE_IID(0xdb08fe70, 0xb743, 0x4c26, 0xb2, 0x77, 0xa5, 0xc8, 0xe8, 0x14, 0xda, 0x04)

    virtual VXR_RESULT Open(const wchar_t* pFileUrl, VXR_STREAM_OPEN eOpenType, VXR_FILE_SHARE eShareType) = 0;
    virtual VXR_RESULT Close() = 0;
    // Reads up to iSize bytes; *pRead (optional) receives the count read.
    virtual VXR_RESULT Read(void* pData, size_t iSize, size_t* pRead) = 0;
    // Writes iSize bytes; *pWritten (optional) receives the count written.
    virtual VXR_RESULT Write(const void* pData, size_t iSize, size_t* pWritten) = 0;
    virtual VXR_RESULT Seek(VXR_SEEK_ORIGIN eOrigin, int64_t iPosition, int64_t* pNewPosition) = 0;
    virtual VXR_RESULT GetPosition(int64_t* pPosition) = 0;
    virtual VXR_RESULT GetSize(int64_t* pSize) = 0;
    virtual bool IsSeekable() = 0;
};

// Makes a new stream object on which no reference has been taken yet (null when it
// cannot be made).
typedef VXRDataStream* (*VXRDataStreamCreator)();

// The process-wide registry of stream classes by protocol name.
class VXR_CORE_API VXRDataStreamFactory {
public:
    VXRDataStreamFactory();
    VXRDataStreamFactory(const VXRDataStreamFactory&);             // copies nothing
    VXRDataStreamFactory& operator=(const VXRDataStreamFactory&);  // copies nothing

    static VXRDataStreamFactory& get();

    // A new stream of the first class registered under the protocol (compared
    // exactly), with one reference for the caller; VXR_NOT_SUPPORTED when none.
    virtual VXR_RESULT CreateStream(const wchar_t* pProtocol, VXRDataStream** ppStream) = 0;
    // Appends an entry; a protocol registered twice keeps being served by its first.
    virtual void RegisterProtocol(const wchar_t* pProtocol, VXRDataStreamCreator creator) = 0;
    // Removes the first entry with that creator.
    virtual void UnregisterProtocol(VXRDataStreamCreator creator) = 0;
    virtual int32_t GetProtocolCount() = 0;
    // The entry's protocol name, valid while the entry stays registered; null when
    // index (taken as unsigned) is not below the count.
    virtual const wchar_t* GetProtocolName(int32_t index) = 0;

protected:
    virtual ~VXRDataStreamFactory();
};

// Opens the URL with the stream class of its protocol. On VXR_OK *ppStream holds the
// stream with one reference for the caller; otherwise it is left as it was.
VXR_CORE_API VXR_RESULT VXROpenDataStream(const wchar_t* pUrl, VXR_STREAM_OPEN eOpenType,
                                          VXR_FILE_SHARE eShareType, VXRDataStream** ppStream);

// A new, empty, growable memory stream with one reference for the caller; both modes
// are ignored.
VXR_CORE_API VXR_RESULT VXRCreateMemoryDataStream(VXR_STREAM_OPEN eOpenType, VXR_FILE_SHARE eShareType,
                                                  VXRDataStream** ppStream);

}  // namespace vxr
