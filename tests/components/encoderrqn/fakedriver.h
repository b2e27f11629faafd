// A driver library staged through the client's loader: entry points that log every call they
// receive and answer from a small script, so that tests see exactly what reached the driver.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "oztclient.h"
#include "oztclientprivate.h"

namespace vxr::test {

// The fake and its script, process-wide: the client loads one driver per process.
struct FakeDriver {
    // A call as it reached the driver, with copies of its request and response.
    struct Call {
        // The request and response are copied at the moment of the call, so later changes by the
        // client do not alter the log.
        Call(int n, OZT_HANDLE h, const void* q, const void* r)
            : ordinal(n), handle(h), request(Copy(q)), response(Copy(r)) {}
        // The copy length is the record's own leading size field, capped at 1024 bytes. A null
        // record gives an empty copy.
        static std::vector<uint8_t> Copy(const void* record) {
            if (record == nullptr) return {};
            uint32_t size;
            std::memcpy(&size, record, 4);
            const uint8_t* p = static_cast<const uint8_t*>(record);
            return std::vector<uint8_t>(p, p + (size < 1024 ? size : 1024));
        }
        int ordinal;
        OZT_HANDLE handle;
        std::vector<uint8_t> request;
        std::vector<uint8_t> response;
    };

    // The script a test edits before acting and the log it inspects afterwards. Install replaces
    // the whole of it.
    struct State {
        bool libraryPresent = true;
        // Counts every Load call, including those that return null.
        int loads = 0;
        std::set<int> missing;                                    // ordinals the library lacks
        // A status listed here is returned in place of the scripted answer, after the call is
        // logged and its hook has run.
        std::map<int, OZT_STATUS> status;                         // per ordinal; OK otherwise
        std::vector<uint32_t> modes{OZT_MODE_AVC, OZT_MODE_SVC};  // the device's mode list
        int32_t maxTemporalLayers = 2;
        int32_t maxQualityLayers = 1;
        std::vector<Call> calls;
        // Send-config lists as received: (type, temporal layer, quality layer).
        std::vector<std::vector<std::vector<uint32_t>>> sent;
        // Extra behaviour per ordinal, run before the answer.
        std::map<int, std::function<void(OZT_HANDLE, void*, void*)>> hooks;
    };

    // A function-local static, built on first use and shared by every entry point.
    static State& S() {
        static State state;
        return state;
    }

    // Calls may arrive from several threads at once.
    static void Log(const Call& call) {
        static std::mutex lock;
        std::lock_guard<std::mutex> guard(lock);
        S().calls.push_back(call);
    }

    // Fixed handle values that the tests compare with the handles logged on each call.
    static OZT_HANDLE ServiceHandle() { return reinterpret_cast<OZT_HANDLE>(0x5e41); }
    static OZT_HANDLE EncoderHandle() { return reinterpret_cast<OZT_HANDLE>(0xe4c0); }

    // Fills a block read from the driver: its ordinal in every word after the size field.
    static void FillBlock(void* block, int ordinal) {
        if (block == nullptr) return;
        uint32_t size;
        std::memcpy(&size, block, 4);
        for (uint32_t offset = 8; offset + 4 <= size; offset += 4) {
            const uint32_t value = static_cast<uint32_t>(ordinal);
            std::memcpy(static_cast<uint8_t*>(block) + offset, &value, 4);
        }
    }

    // One instantiation serves each ordinal. Each call is logged first, then its hook runs, then a
    // scripted status if any, then the scripted answer.
    template <int N>
    static OZT_STATUS Entry(OZT_HANDLE handle, void* request, void* response) {
        State& s = S();
        Log({N, handle, request, response});
        if (s.hooks.count(N)) s.hooks[N](handle, request, response);
        if (s.status.count(N)) return s.status[N];
        switch (N) {
            // The request's value gives the capacity of the response's mode array. The full count
            // is always reported, but at most capacity modes are written.
            case 6955: {
                _OZT_GET_MODES_RESPONSE* r = static_cast<_OZT_GET_MODES_RESPONSE*>(response);
                const uint32_t capacity = static_cast<_OZT_VALUE_REQUEST*>(request)->value;
                r->count = static_cast<uint32_t>(s.modes.size());
                for (uint32_t i = 0; i < r->count && i < capacity; ++i) r->modes[i] = s.modes[i];
                break;
            }
            case 6954: {
                void* record = static_cast<_OZT_POINTER_RESPONSE*>(response)->record;
                FillBlock(record, N);
                // For an SVC request, the filler in the layer counts is replaced with the script's
                // values, so tests can set those caps.
                if (static_cast<_OZT_VALUE_REQUEST*>(request)->value == OZT_MODE_SVC) {
                    _OZT_CAPS_SVC* caps = static_cast<_OZT_CAPS_SVC*>(record);
                    caps->maxTemporalLayers = s.maxTemporalLayers;
                    caps->maxQualityLayers = s.maxQualityLayers;
                }
                break;
            }
            case 6953:
                static_cast<_OZT_CREATE_ENCODER_RESPONSE*>(response)->encoder = EncoderHandle();
                break;
            case 6950:
            case 6935:
            case 6949:
            case 6934:
            case 6948:
            case 6940:
                FillBlock(static_cast<_OZT_POINTER_RESPONSE*>(response)->record, N);
                break;
            // The request's value is the number of entries in the list its pointer refers to. Each
            // received list is appended to sent as one element.
            case 6946: {
                const _OZT_LIST_REQUEST* r = static_cast<_OZT_LIST_REQUEST*>(request);
                const _OZT_CONFIG* entries = static_cast<const _OZT_CONFIG*>(r->pointer);
                std::vector<std::vector<uint32_t>> list;
                for (uint32_t i = 0; i < r->value; ++i) {
                    if (entries[i].type == OZT_CONFIG_TYPE_RATE_CONTROL_SVC_LAYER) {
                        const _OZT_CONFIG_RATE_CONTROL_SVC_LAYER* layer =
                            static_cast<const _OZT_CONFIG_RATE_CONTROL_SVC_LAYER*>(entries[i].block);
                        list.push_back({entries[i].type, layer->temporalLayer, layer->qualityLayer});
                    } else {
                        list.push_back({entries[i].type});
                    }
                }
                s.sent.push_back(list);
                break;
            }
            default:
                break;
        }
        return OZT_STATUS_OK;
    }

    // It takes four records rather than the common three and logs no handle. Version records with
    // the wrong size or client version get an error status instead of a service handle.
    static OZT_STATUS CreateService(void* request, void* clientVersion, void* response, void* driverVersion) {
        State& s = S();
        Log({6958, nullptr, request, response});
        if (s.status.count(6958)) return s.status[6958];
        const _OZT_VERSION* cv = static_cast<_OZT_VERSION*>(clientVersion);
        const _OZT_VERSION* dv = static_cast<_OZT_VERSION*>(driverVersion);
        if (cv->size != 12 || cv->version != 0x00050000u || dv->size != 12) return 0x8000FFFFu;
        _OZT_CREATE_SERVICE_RESPONSE* r = static_cast<_OZT_CREATE_SERVICE_RESPONSE*>(response);
        r->service = ServiceHandle();
        r->version = 0x00050001u;
        return OZT_STATUS_OK;
    }

    static OZT_STATUS ReleaseService(void* request, void* response) {
        Log({6957, nullptr, request, response});
        return S().status.count(6957) ? S().status[6957] : OZT_STATUS_OK;
    }

    // A module is given only when the library is marked present and the exact name is asked for.
    // The state's address serves as the module handle.
    static VXR_MODULE Load(const wchar_t* name) {
        static std::mutex lock;
        std::lock_guard<std::mutex> guard(lock);
        S().loads++;
        return S().libraryPresent && std::wstring(name) == L"ztxozt32.dll" ? reinterpret_cast<VXR_MODULE>(&S())
                                                                           : nullptr;
    }

    // The name table is built once per process. The names listed in missing are checked first, so
    // a test can hide an entry point without rebuilding the table.
    static void* Resolve(VXR_MODULE, const char* name) {
        typedef OZT_STATUS (*EntryFn)(OZT_HANDLE, void*, void*);
        static const std::map<std::string, void*> table = [] {
            std::map<std::string, void*> t;
#define FAKE_ENTRY(ordinal, name) \
    t["ztxozt_ordinal_" #ordinal] = reinterpret_cast<void*>(static_cast<EntryFn>(&Entry<ordinal>));
            OZT_ENTRY_POINTS(FAKE_ENTRY)
#undef FAKE_ENTRY
            t["ztxozt_ordinal_6958"] = reinterpret_cast<void*>(&CreateService);
            t["ztxozt_ordinal_6957"] = reinterpret_cast<void*>(&ReleaseService);
            return t;
        }();
        const std::string n(name);
        for (int ordinal : S().missing) {
            if (n == "ztxozt_ordinal_" + std::to_string(ordinal)) return nullptr;
        }
        auto it = table.find(n);
        return it != table.end() ? it->second : nullptr;
    }

    // Installs the fake with a fresh state; the table is empty until the next create-service call.
    static void Install() {
        // Resets the script and the log but not the name table, which is built once.
        S() = State();
        static const OztLoader loader = {Load, Resolve};
        ozt_set_loader(&loader);
    }

    // Binds the table (one create-service call) and forgets that call.
    static void Bind() {
        // The create-service call through the client is what makes it resolve the entry points.
        _OZT_CREATE_SERVICE_REQUEST request = {sizeof(request), 0, OZT_DEVICE_DX11, nullptr, 0};
        _OZT_CREATE_SERVICE_RESPONSE response = {sizeof(response), 0, nullptr, 0};
        ozt_create_service(&request, &response);
        // The log is cleared so that Ordinals in a test starts with the test's own calls.
        S().calls.clear();
    }

    // The request of the n-th call as the driver received it.
    template <class Record>
    static Record Request(size_t n) {
        // The record starts zeroed and receives at most its own size from the copy. Fields beyond
        // a short copy read as zero.
        Record record = {};
        const std::vector<uint8_t>& bytes = S().calls.at(n).request;
        std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(record)));
        return record;
    }

    static std::vector<int> Ordinals() {
        std::vector<int> out;
        for (const Call& c : S().calls) out.push_back(c.ordinal);
        return out;
    }
};

}  // namespace vxr::test
