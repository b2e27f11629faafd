// The process-wide registry of data-stream classes and VXROpenDataStream.
#include <cwchar>
#include <list>
#include <new>

#include "datastreamurl.h"
#include "vxr/check.h"
#include "vxr/datastream.h"
#include "vxr/sync.h"

namespace vxr {

namespace {

const wchar_t* const kScope = L"VXRDataStreamFactory";

class VXRDataStreamFactoryImpl : public VXRDataStreamFactory {
public:
    VXRDataStreamFactoryImpl() {}
    ~VXRDataStreamFactoryImpl() override {}

    VXR_RESULT CreateStream(const wchar_t* pProtocol, VXRDataStream** ppStream) override {
        VXR_CHECK_POINTER(pProtocol, kScope);
        VXR_CHECK_POINTER(ppStream, kScope);
        VXRLock lock(&m_sect, VXR_INFINITE);
        for (const Entry& entry : m_entries) {
            if (std::wcscmp(entry.protocol.c_str(), pProtocol) != 0) continue;
            VXRDataStream* pStream = entry.creator();
            VXR_CHECK_RETURN_MSG(pStream != nullptr, kScope, VXR_OUT_OF_MEMORY,
                                 L"CreateStream() - cannot create a stream for %s", pProtocol);
            pStream->Acquire();
            *ppStream = pStream;
            return VXR_OK;
        }
        return VXR_NOT_SUPPORTED;
    }

    void RegisterProtocol(const wchar_t* pProtocol, VXRDataStreamCreator creator) override {
        if (pProtocol == nullptr || creator == nullptr) {
            VXR_TRACE(VXR_TRACE_ERROR, kScope, L"RegisterProtocol() - null protocol or creator");
            return;
        }
        VXRLock lock(&m_sect, VXR_INFINITE);
        try {
            m_entries.push_back(Entry{vxr_wstring(pProtocol), creator});
        } catch (const std::bad_alloc&) {
            VXR_TRACE(VXR_TRACE_ERROR, kScope, L"RegisterProtocol() - out of memory for %s", pProtocol);
        }
    }

    void UnregisterProtocol(VXRDataStreamCreator creator) override {
        VXRLock lock(&m_sect, VXR_INFINITE);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->creator == creator) {
                m_entries.erase(it);
                return;
            }
        }
    }

    int32_t GetProtocolCount() override {
        VXRLock lock(&m_sect, VXR_INFINITE);
        return static_cast<int32_t>(m_entries.size());
    }

    const wchar_t* GetProtocolName(int32_t index) override {
        VXRLock lock(&m_sect, VXR_INFINITE);
        uint32_t remaining = static_cast<uint32_t>(index);
        for (const Entry& entry : m_entries) {
            if (remaining == 0) return entry.protocol.c_str();
            --remaining;
        }
        return nullptr;
    }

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

VXRDataStreamFactory::VXRDataStreamFactory(const VXRDataStreamFactory&) {}

VXRDataStreamFactory& VXRDataStreamFactory::operator=(const VXRDataStreamFactory&) { return *this; }

VXRDataStreamFactory::~VXRDataStreamFactory() {}

VXRDataStreamFactory& VXRDataStreamFactory::get() {
    static VXRDataStreamFactoryImpl s_factory;
    return s_factory;
}

VXR_RESULT VXROpenDataStream(const wchar_t* pUrl, VXR_STREAM_OPEN eOpenType, VXR_FILE_SHARE eShareType,
                             VXRDataStream** ppStream) {
    VXR_CHECK_POINTER(pUrl, kScope);
    VXR_CHECK_POINTER(ppStream, kScope);
    vxr_wstring protocol;
    try {
        protocol = VXRUrlParser(pUrl).GetProtocol();
        if (protocol.empty()) protocol = L"file";
    } catch (const std::bad_alloc&) {
        return VXR_OUT_OF_MEMORY;
    }
    VXRDataStream* pStream = nullptr;
    const VXR_RESULT createResult = VXRDataStreamFactory::get().CreateStream(protocol.c_str(), &pStream);
    if (createResult != VXR_OK) return createResult;
    const VXR_RESULT openResult = pStream->Open(pUrl, eOpenType, eShareType);
    if (openResult != VXR_OK) {
        pStream->Release();
        return openResult;
    }
    *ppStream = pStream;
    return VXR_OK;
}

}  // namespace vxr
