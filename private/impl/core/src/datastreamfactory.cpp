// The process-wide registry of data-stream classes and VXROpenDataStream.
#include <atomic>
#include <cwchar>
#include <list>
#include <new>

#include "datastreamurl.h"
#include "debug/exitnotes.h"
#include "vxr/check.h"
#include "vxr/datastream.h"
#include "vxr/sync.h"

namespace vxr {

namespace {

constexpr wchar_t kScope[] = L"VXRDataStreamFactory";

class VXRDataStreamFactoryImpl : public VXRDataStreamFactory {
public:
    VXRDataStreamFactoryImpl() {}
    ~VXRDataStreamFactoryImpl() override {}

    // Uses the first registration whose protocol matches exactly (wcscmp is case-sensitive) and
    // runs its creator under the lock; the new stream gets one reference for the caller.
    VXR_RESULT CreateStream(const wchar_t* pProtocol, VXRDataStream** ppStream) override try {
        VXR_CHECK_POINTER(pProtocol, kScope);
        VXR_CHECK_POINTER(ppStream, kScope);
        VXRLock lock(&m_sect, VXR_INFINITE);
        for (const Entry& entry : m_entries) {
            if (std::wcscmp(entry.protocol.c_str(), pProtocol) != 0) continue;
            VXRDataStream* pStream = entry.creator();
            // A creator that returns null is reported as out of memory.
            VXR_CHECK_RETURN_MSG(pStream != nullptr, kScope, VXR_OUT_OF_MEMORY,
                                 L"CreateStream() - cannot create a stream for %s", pProtocol);
            pStream->Acquire();
            *ppStream = pStream;
            return VXR_OK;
        }
        // No registered protocol matched; *ppStream is left untouched.
        return VXR_NOT_SUPPORTED;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    void RegisterProtocol(const wchar_t* pProtocol, VXRDataStreamCreator creator) override try {
        // Null arguments are traced and dropped, because the method has no result to report them
        // through.
        if (pProtocol == nullptr || creator == nullptr) {
            VXR_TRACE(VXR_TRACE_ERROR, kScope, L"RegisterProtocol() - null protocol or creator");
            return;
        }
        VXRLock lock(&m_sect, VXR_INFINITE);
        try {
            // Duplicates are not checked: registering a protocol twice appends a second entry, and
            // CreateStream keeps using the earlier one.
            m_entries.push_back(Entry{vxr_wstring(pProtocol), creator});
        } catch (const std::bad_alloc&) {
            VXR_TRACE(VXR_TRACE_ERROR, kScope, L"RegisterProtocol() - out of memory for %s", pProtocol);
        }
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

    void UnregisterProtocol(VXRDataStreamCreator creator) override try {
        VXRLock lock(&m_sect, VXR_INFINITE);
        // Removes only the first entry with this creator; a creator registered under several
        // protocols needs one call per entry, and an unknown creator changes nothing.
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->creator == creator) {
                m_entries.erase(it);
                return;
            }
        }
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

    int32_t GetProtocolCount() override {
        VXRLock lock(&m_sect, VXR_INFINITE);
        return static_cast<int32_t>(m_entries.size());
    }

    // Walks the list to the entry at that index; an index at or past the count yields null.
    const wchar_t* GetProtocolName(int32_t index) override try {
        VXRLock lock(&m_sect, VXR_INFINITE);
        // A negative index wraps to a huge unsigned count and so also yields null. Example: -1
        // becomes 4294967295, which no list reaches.
        uint32_t remaining = static_cast<uint32_t>(index);
        for (const Entry& entry : m_entries) {
            if (remaining == 0) return entry.protocol.c_str();
            --remaining;
        }
        return nullptr;
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, nullptr)

private:
    struct Entry {
        vxr_wstring protocol;
        VXRDataStreamCreator creator;
    };
    VXRCriticalSection m_sect;
    // A list, so that a name handed out stays where it is while its entry is registered.
    std::list<Entry, vxr_allocator<Entry>> m_entries;
};

}  // namespace

VXRDataStreamFactory::VXRDataStreamFactory() {}

// Copying carries no state: the copy constructor and the assignment below do nothing.
VXRDataStreamFactory::VXRDataStreamFactory(const VXRDataStreamFactory&) {}

VXRDataStreamFactory& VXRDataStreamFactory::operator=(const VXRDataStreamFactory&) { return *this; }

VXRDataStreamFactory::~VXRDataStreamFactory() {}

namespace {

// 0: not built yet, 1: alive, 2: destroyed at unload (needs no destruction itself).
std::atomic<int> g_factoryState{0};

struct FactoryHolder {
    // Built inside get() on its first call, so the state becomes 1 at that point.
    FactoryHolder() { g_factoryState.store(1, std::memory_order_release); }
    ~FactoryHolder() {
        // Set when static destruction runs this destructor; from then on get() no longer returns
        // the destroyed factory.
        g_factoryState.store(2, std::memory_order_release);
        VXRNoteServiceDestroyed("DataStreamFactory");
    }
    VXRDataStreamFactoryImpl factory;
};

// What get() hands out once the registry is gone: no protocols, registrations ignored.
class VXRDataStreamFactoryGone : public VXRDataStreamFactory {
public:
    VXR_RESULT CreateStream(const wchar_t*, VXRDataStream**) override { return VXR_NOT_SUPPORTED; }
    void RegisterProtocol(const wchar_t*, VXRDataStreamCreator) override {}
    void UnregisterProtocol(VXRDataStreamCreator) override {}
    int32_t GetProtocolCount() override { return 0; }
    const wchar_t* GetProtocolName(int32_t) override { return nullptr; }
};

}  // namespace

VXRDataStreamFactory& VXRDataStreamFactory::get() {
    // The acquire load pairs with the release store in the holder's destructor, so a late caller
    // gets the inert factory instead of a destroyed one.
    if (g_factoryState.load(std::memory_order_acquire) == 2) {
        // Built in storage that is never destroyed, so it outlives every late caller.
        alignas(VXRDataStreamFactoryGone) static unsigned char s_goneStorage[sizeof(VXRDataStreamFactoryGone)];
        // Placement new into static bytes gives an object whose destructor never runs, unlike a
        // plain static, which would itself be destroyed at exit.
        static VXRDataStreamFactoryGone* const s_gone = new (s_goneStorage) VXRDataStreamFactoryGone();
        return *s_gone;
    }
    static FactoryHolder s_holder;
    return s_holder.factory;
}

// Picks the stream class from the URL's protocol, creates the stream and opens it; on success the
// caller owns its one reference, and on any failure *ppStream is not written.
VXR_RESULT VXROpenDataStream(const wchar_t* pUrl, VXR_STREAM_OPEN eOpenType, VXR_FILE_SHARE eShareType,
                             VXRDataStream** ppStream) try {
    VXR_CHECK_POINTER(pUrl, kScope);
    VXR_CHECK_POINTER(ppStream, kScope);
    vxr_wstring protocol;
    try {
        protocol = VXRUrlParser(pUrl).GetProtocol();
        // A URL without a protocol, such as a plain path, is opened as a file.
        if (protocol.empty()) protocol = L"file";
    } catch (const std::bad_alloc&) {
        return VXR_OUT_OF_MEMORY;
    }
    VXRDataStream* pStream = nullptr;
    const VXR_RESULT createResult = VXRDataStreamFactory::get().CreateStream(protocol.c_str(), &pStream);
    if (createResult != VXR_OK) return createResult;
    // Open receives the whole URL, not only its path.
    const VXR_RESULT openResult = pStream->Open(pUrl, eOpenType, eShareType);
    if (openResult != VXR_OK) {
        // Drops the reference CreateStream added, so a stream that fails to open is freed, not
        // leaked.
        pStream->Release();
        return openResult;
    }
    *ppStream = pStream;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

}  // namespace vxr
