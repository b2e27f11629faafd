// The 26 entry points: each checks its records the way the client does, answers the driver's
// own statuses for unknown handles, ids, states and surfaces, and logs the call.
#include <d3d11.h>
#include <win_standin_catch.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "driver_internal.h"

namespace ztxozt {
namespace {

// One entry-point call: holds the driver lock, collects the records it reached and logs the
// call with copies of them when it finishes. What the log cannot keep for want of memory is left
// out of it; the call answers as it would have.
class Call {
public:
    // Binds d before taking the lock because d is declared ahead of guard_, and members are
    // initialised in declaration order. Moving guard_ above d would lock through an unbound
    // reference. The lock then covers the whole entry point, including the log append in Finish,
    // and is released only when the Call goes out of scope.
    Call(uint32_t ordinal, OZT_HANDLE handle) : d(TheDriver()), guard_(d.lock), ordinal_(ordinal), handle_(handle) {}

    // Only the service-creation call uses this: its handle exists only once the call has
    // succeeded, and the log entry should carry it.
    void SetHandle(OZT_HANDLE handle) { handle_ = handle; }
    // Keeps only the address and length. The bytes are copied in Finish, so the log shows each
    // record as it stands when the call ends, with responses already filled. A record lost to
    // bad_alloc is simply absent from the log.
    void Record(const char* role, const void* address, size_t size) {
        try {
            records_.push_back({role, address, size});
        } catch (const std::bad_alloc&) {
        }
    }

    // Null gives INVALID_POINTER, a size field other than `size` (or `alternative`) INVALID_SIZE;
    // an accepted record is logged whole, a refused one by its size field.
    OZT_STATUS Sized(const char* role, const void* record, uint32_t size, uint32_t alternative = 0) {
        // The pointer is tested before anything is read, so a null record never reaches the size
        // read below.
        if (record == nullptr) return OZT_STATUS_INVALID_POINTER;
        uint32_t field;
        // Reads the leading 32-bit size field with memcpy, so an unaligned record is read
        // correctly. The record must have at least four readable bytes.
        std::memcpy(&field, record, sizeof(field));
        // An alternative of 0 means there is none. The output query passes 12 for info records, so
        // an info record whose Size is 12 passes as well as one of the full size.
        if (field != size && (alternative == 0 || field != alternative)) {
            // A refused record's true length is unknown, so only its four-byte size field goes to
            // the log.
            Record(role, record, sizeof(field));
            return OZT_STATUS_INVALID_SIZE;
        }
        // Logs the number of bytes the record claims, which here equals size or alternative.
        Record(role, record, field);
        return OZT_STATUS_OK;
    }

    // A failure injected for this ordinal, or OK.
    OZT_STATUS Injected() {
        // Injections are keyed by ordinal; an entry whose status is OK counts as no injection and
        // does not advance its counter.
        auto it = d.injections.find(ordinal_);
        if (it == d.injections.end() || it->second.status == OZT_STATUS_OK) return OZT_STATUS_OK;
        Injection& inj = it->second;
        // Every call that reaches this point is counted, including skipped ones. Example: skip 2,
        // count 3 makes calls n=0 and 1 pass, n=2, 3 and 4 fail with the status, and n=5 onwards
        // pass again. A count of 0 keeps failing after the skip. Entry points call this after
        // their record checks, so a malformed call does not advance seen.
        const uint32_t n = inj.seen++;
        if (n < inj.skip) return OZT_STATUS_OK;
        if (inj.count != 0 && n - inj.skip >= inj.count) return OZT_STATUS_OK;
        return inj.status;
    }

    OZT_STATUS Finish(OZT_STATUS status) {
        // Logging stops at kLogLimit entries, and the status is returned unchanged whether or not
        // the call was logged.
        if (!d.logEnabled || d.log.size() >= kLogLimit) return status;
        try {
            LogEntry entry{ordinal_, handle_, status, {}};
            for (const Pending& r : records_) {
                const uint8_t* bytes = static_cast<const uint8_t*>(r.address);
                // The bytes are copied only now, so a response filled during the call is logged
                // with its answer.
                entry.records.push_back({r.role, r.address, std::vector<uint8_t>(bytes, bytes + r.size)});
            }
            // On bad_alloc the partly built entry is discarded and nothing is appended, so the log
            // never holds half an entry.
            d.log.push_back(std::move(entry));
        } catch (const std::bad_alloc&) {
        }
        return status;
    }

    Driver& d;

private:
    // This nested type hides the namespace's Pending inside Call: it is a role label, an address
    // and a byte count for one record the call reached.
    struct Pending {
        const char* role;
        const void* address;
        size_t size;
    };
    // Held from construction to destruction, so two entry points never run at once on the shared
    // driver state.
    std::lock_guard<std::mutex> guard_;
    uint32_t ordinal_;
    OZT_HANDLE handle_;
    std::vector<Pending> records_;
};

// Evaluates expr once. Any non-OK status leaves the entry point through Finish, so refused calls
// are logged too. It needs a local named call.
#define ZTXOZT_TRY(expr)                                               \
    do {                                                               \
        const OZT_STATUS tryStatus = (expr);                           \
        if (tryStatus != OZT_STATUS_OK) return call.Finish(tryStatus); \
    } while (0)

// Looks the handle up by pointer value before dereferencing it. A handle not in the set, whether
// stale or never issued, yields null and the caller answers UNKNOWN_HANDLE.
Service* FindService(Driver& d, OZT_HANDLE handle) {
    auto it = d.services.find(static_cast<Service*>(handle));
    return it == d.services.end() ? nullptr : *it;
}

// Same rule for encoder handles: membership in d.encoders is checked before the pointer is used.
Encoder* FindEncoder(Driver& d, OZT_HANDLE handle) {
    auto it = d.encoders.find(static_cast<Encoder*>(handle));
    return it == d.encoders.end() ? nullptr : *it;
}

// A linear scan of the configured modes; an empty list offers nothing.
bool ModeOffered(const Driver& d, uint32_t mode) {
    for (const uint32_t m : d.settings.modes) {
        if (m == mode) return true;
    }
    return false;
}

// Pictures are dropped first, which gives back the held pictures' keep-alives. Then the encoder
// leaves the set and is freed. Outputs handed out but not yet returned through 6942 are freed with
// it, so their byte pointers no longer refer to live data.
void DestroyEncoder(Driver& d, Encoder* e) {
    DropEncoderPictures(d, e);
    d.encoders.erase(e);
    delete e;
}

// Reads one configuration block into the caller's record.
template <class Block>
OZT_STATUS ReadBlock(uint32_t ordinal, OZT_HANDLE handle, OZT_SMALL_RECORD* request, OZT_POINTER_RESPONSE* response,
                     Block Encoder::*block, bool svcOnly = false) {
    // Check order is request size, response size, the size of the caller's block record, the
    // injection, the handle, then SVC-only. An earlier failure hides every later one.
    Call call(ordinal, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(OZT_SMALL_RECORD)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(OZT_POINTER_RESPONSE)));
    // response->Record is read only after the response record itself has passed its size check.
    ZTXOZT_TRY(call.Sized("block", response->Record, sizeof(Block)));
    ZTXOZT_TRY(call.Injected());
    Encoder* e = FindEncoder(call.d, handle);
    if (e == nullptr) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    if (svcOnly && e->mode != OZT_MODE_SVC) return call.Finish(ZTXOZT_STATUS_UNSUPPORTED);
    // Copies the whole block, its own Size field included, over the caller's record.
    std::memcpy(response->Record, &(e->*block), sizeof(Block));
    return call.Finish(OZT_STATUS_OK);
}

// Size of configuration block `type` (1 to 10), 0 for any other type.
uint32_t BlockSize(uint32_t type) {
    // Index 0 is a placeholder, so a type indexes the table directly. Eleven entries cover types 1
    // to 10; for example, type 11 fails the bounds test below and gets 0.
    static constexpr uint32_t kSizes[] = {0,
                                          sizeof(OZT_CONFIG_PICTURE_CONTROL),
                                          sizeof(OZT_CONFIG_RATE_CONTROL),
                                          sizeof(OZT_CONFIG_MOTION_ESTIMATION),
                                          sizeof(OZT_CONFIG_TYPE4_BLOCK),
                                          sizeof(OZT_CONFIG_VUI),
                                          sizeof(OZT_CONFIG_TYPE6_BLOCK),
                                          sizeof(OZT_CONFIG_TYPE7_BLOCK),
                                          sizeof(OZT_CONFIG_TYPE8_BLOCK),
                                          sizeof(OZT_CONFIG_TYPE9_BLOCK),
                                          sizeof(OZT_CONFIG_PICTURE_CONTROL_SVC)};
    return type < sizeof(kSizes) / sizeof(kSizes[0]) ? kSizes[type] : 0;
}

// The encoder's copy of block `type` (1 to 10).
void* BlockOf(Encoder* e, uint32_t type) {
    // The numbering must match BlockSize, because 6946 copies BlockSize(type) bytes into the
    // pointer returned here.
    switch (type) {
        case 1:
            return &e->pictureControl;
        case 2:
            return &e->rateControl;
        case 3:
            return &e->motionEstimation;
        case 4:
            return &e->type4;
        case 5:
            return &e->vui;
        case 6:
            return &e->type6;
        case 7:
            return &e->type7;
        case 8:
            return &e->type8;
        case 9:
            return &e->type9;
        case 10:
            return &e->pictureControlSvc;
        default:
            return nullptr;
    }
}

// The stream fields of a creation or re-initialisation record, once they are usable.
template <class Record>
OZT_STATUS StreamFieldsOf(const Record& r, StreamFields* out) {
    // On refusal *out is left as it was. 6941 writes into a local, and 6953's encoder is then
    // freed by its unique_ptr.
    const OZT_STATUS status = CheckStreamRecord(r.Width, r.Height, r.Profile, r.ScanType);
    if (status != OZT_STATUS_OK) return status;
    *out = {r.Width, r.Height, r.Profile, r.Level, r.ScanType, r.FrameRateNum, r.FrameRateDen};
    return OZT_STATUS_OK;
}

// Both indices must be below 8, which allows at most 64 layer keys per encoder.
bool LayerInRange(uint32_t temporal, uint32_t quality) { return temporal < 8 && quality < 8; }

// A picture-control block the encoder can code with at its present size.
OZT_STATUS CheckPictureControl(const Encoder* e, const OZT_CONFIG_PICTURE_CONTROL& pc) {
    // Only 0, 1 and 2 are accepted, which bounds pocType in Sequence.
    if (pc.PicOrderCntType > 2) return ZTXOZT_STATUS_INVALID_ARGUMENT;
    const uint32_t codedWidth = CodedWidth(e->stream), codedHeight = CodedHeight(e->stream);
    // Each crop value counts twice against the coded size, computed in 64 bits so it cannot wrap.
    // Example: a coded width of 1920 accepts CropLeft+CropRight up to 959. This mirrors Sequence's
    // cropFits test, so a block accepted here has its crop applied.
    if (2ull * pc.CropLeft + 2ull * pc.CropRight >= codedWidth) return ZTXOZT_STATUS_INVALID_ARGUMENT;
    if (2ull * pc.CropTop + 2ull * pc.CropBottom >= codedHeight) return ZTXOZT_STATUS_INVALID_ARGUMENT;
    return OZT_STATUS_OK;
}

}  // namespace
}  // namespace ztxozt

using namespace ztxozt;

namespace {

OZT_STATUS Typed6958(OZT_CREATE_SERVICE_REQUEST* request, OZT_VERSION* clientVersion,
                     OZT_CREATE_SERVICE_RESPONSE* response, OZT_VERSION* driverVersion) {
    // No handle exists yet, so the call is logged with a null handle until SetHandle.
    Call call(6958, nullptr);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("client_version", clientVersion, sizeof(*clientVersion)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    ZTXOZT_TRY(call.Sized("driver_version", driverVersion, sizeof(*driverVersion)));
    ZTXOZT_TRY(call.Injected());
    // The device type is checked only after all four records and the injection.
    if (request->DeviceType != OZT_DEVICE_DX11) return call.Finish(ZTXOZT_STATUS_UNSUPPORTED);
    if (request->Device == nullptr) return call.Finish(OZT_STATUS_INVALID_POINTER);
    // With nothrow new, failure is answered as OUT_OF_MEMORY. The unique_ptr frees the service on
    // any exit before release.
    std::unique_ptr<Service> service(new (std::nothrow) Service);
    if (service == nullptr) return call.Finish(ZTXOZT_STATUS_OUT_OF_MEMORY);
    // Listed before the device is held: a failed allocation leaves nothing behind.
    call.d.services.insert(service.get());
    service->device = static_cast<ID3D11Device*>(request->Device);
    // The service holds its own reference on the device until 6957 releases it.
    service->device->AddRef();
    // From here the service is owned through the services set and the client's handle.
    response->Service = service.release();
    response->Version = OZT_INTERFACE_VERSION;
    driverVersion->Version = OZT_INTERFACE_VERSION;
    call.SetHandle(response->Service);
    return call.Finish(OZT_STATUS_OK);
}

OZT_STATUS Typed6957(OZT_HANDLE_REQUEST* request, OZT_EMPTY_RESPONSE* response) {
    // The handle is taken from the request, if there is one, before the size check, so the log
    // names the service even when the request is refused.
    Call call(6957, request != nullptr ? request->Handle : nullptr);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    ZTXOZT_TRY(call.Injected());
    Service* service = FindService(call.d, request->Handle);
    if (service == nullptr) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    // Encoders still open on the service go with it.
    for (auto it = call.d.encoders.begin(); it != call.d.encoders.end();) {
        // The iterator is advanced before DestroyEncoder erases the current element. Erasing from
        // the set invalidates only the erased element's iterator, so the loop continues safely.
        Encoder* e = *it++;
        if (e->service == service) DestroyEncoder(call.d, e);
    }
    call.d.services.erase(service);
    // The device is released only after every encoder on the service has been destroyed.
    service->device->Release();
    delete service;
    return call.Finish(OZT_STATUS_OK);
}

OZT_STATUS Typed6956(OZT_HANDLE handle, OZT_SMALL_RECORD* request, OZT_SMALL_RECORD* response) {
    // Only checks its two records and answers any injected failure; otherwise it returns OK
    // without touching driver state.
    Call call(6956, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    return call.Finish(call.Injected());
}

OZT_STATUS Typed6944(OZT_HANDLE handle, OZT_SMALL_RECORD* request, OZT_SMALL_RECORD* response) {
    // Like 6956: record checks and injection only, with no state change.
    Call call(6944, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    return call.Finish(call.Injected());
}

OZT_STATUS Typed6933(OZT_HANDLE handle, OZT_LIST_REQUEST* request, OZT_POINTER_RESPONSE* response) {
    Call call(6933, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    // A Value other than 1 is answered INVALID_POINTER, before the input and result records are
    // examined.
    if (request->Value != 1) return call.Finish(OZT_STATUS_INVALID_POINTER);
    ZTXOZT_TRY(call.Sized("input", request->Records, sizeof(OZT_6933_INPUT)));
    ZTXOZT_TRY(call.Sized("result", response->Record, sizeof(OZT_6933_OUTPUT)));
    return call.Finish(call.Injected());
}

OZT_STATUS Typed6955(OZT_HANDLE handle, OZT_VALUE_REQUEST* request, OZT_LIST_RESPONSE* response) {
    Call call(6955, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    if (response->Array == nullptr) return call.Finish(OZT_STATUS_INVALID_POINTER);
    ZTXOZT_TRY(call.Injected());
    if (FindService(call.d, handle) == nullptr) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    const std::vector<uint32_t>& modes = call.d.settings.modes;
    // Copies at most the caller's capacity. For example, capacity 2 with three modes copies 2 and
    // sets Count to 2. Capacity 0 copies nothing and sets Count to 0.
    const uint32_t count = std::min<uint32_t>(request->Value, static_cast<uint32_t>(modes.size()));
    if (count != 0) std::memcpy(response->Array, modes.data(), count * sizeof(uint32_t));
    response->Count = count;
    // Recorded after the copy, so the log holds the modes actually returned.
    call.Record("modes", response->Array, count * sizeof(uint32_t));
    return call.Finish(OZT_STATUS_OK);
}

OZT_STATUS Typed6954(OZT_HANDLE handle, OZT_VALUE_REQUEST* request, OZT_POINTER_RESPONSE* response) {
    Call call(6954, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    const uint32_t mode = request->Value;
    const uint32_t size = mode == OZT_MODE_AVC     ? sizeof(OZT_CAPS_AVC)
                          : mode == OZT_MODE_MODE2 ? sizeof(OZT_CAPS_MODE2)
                          : mode == OZT_MODE_SVC   ? sizeof(OZT_CAPS_SVC)
                                                   : 0;
    // An unknown mode is refused before its caps record is read.
    if (size == 0) return call.Finish(ZTXOZT_STATUS_UNSUPPORTED);
    ZTXOZT_TRY(call.Sized("caps", response->Record, size));
    ZTXOZT_TRY(call.Injected());
    if (FindService(call.d, handle) == nullptr) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    if (!ModeOffered(call.d, mode)) return call.Finish(ZTXOZT_STATUS_UNSUPPORTED);
    if (mode == OZT_MODE_AVC) std::memcpy(response->Record, &call.d.settings.capsAvc, size);
    if (mode == OZT_MODE_SVC) std::memcpy(response->Record, &call.d.settings.capsSvc, size);
    return call.Finish(OZT_STATUS_OK);
}

OZT_STATUS Typed6953(OZT_HANDLE handle, OZT_LIST_REQUEST* request, OZT_CREATE_ENCODER_RESPONSE* response) {
    Call call(6953, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    const uint32_t mode = request->Value;
    // Only AVC and SVC encoders can be created; other modes are refused before their records are
    // read.
    if (mode != OZT_MODE_AVC && mode != OZT_MODE_SVC) return call.Finish(ZTXOZT_STATUS_UNSUPPORTED);
    ZTXOZT_TRY(
        call.Sized("create", request->Records, mode == OZT_MODE_AVC ? sizeof(OZT_CREATE_AVC) : sizeof(OZT_CREATE_SVC)));
    ZTXOZT_TRY(call.Injected());
    Driver& d = call.d;
    Service* service = FindService(d, handle);
    if (service == nullptr) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    if (!ModeOffered(d, mode)) return call.Finish(ZTXOZT_STATUS_UNSUPPORTED);
    // The unique_ptr frees the encoder on every early return, including stream fields refused
    // through ZTXOZT_TRY below.
    std::unique_ptr<Encoder> e(new (std::nothrow) Encoder);
    if (!e) return call.Finish(ZTXOZT_STATUS_OUT_OF_MEMORY);
    e->service = service;
    e->mode = mode;
    if (mode == OZT_MODE_AVC) {
        OZT_CREATE_AVC* record = static_cast<OZT_CREATE_AVC*>(request->Records);
        ZTXOZT_TRY(StreamFieldsOf(*record, &e->stream));
        // Writes the driver's reference count into the caller's creation record. The client, the
        // stored copy and the log, which copies at Finish, all see kRefFrames.
        record->NumRefFrames = kRefFrames;
        e->createAvc = *record;
    } else {
        const OZT_CREATE_SVC* record = static_cast<const OZT_CREATE_SVC*>(request->Records);
        ZTXOZT_TRY(StreamFieldsOf(*record, &e->stream));
        e->createSvc = *record;
    }
    // Must follow StreamFieldsOf, because the rate-control and VUI timing fields are built from
    // the stream's frame rate.
    InitEncoderBlocks(e.get(), d.settings);
    d.encoders.insert(e.get());
    response->Encoder = e.release();
    return call.Finish(OZT_STATUS_OK);
}

OZT_STATUS Typed6952(OZT_HANDLE handle, OZT_HANDLE_REQUEST* request, OZT_EMPTY_RESPONSE* response) {
    Call call(6952, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    ZTXOZT_TRY(call.Injected());
    Encoder* e = FindEncoder(call.d, request->Handle);
    // The encoder must belong to the service named by handle. A handle that is not a service gives
    // null, which never equals a live encoder's service.
    if (e == nullptr || FindService(call.d, handle) != e->service) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    DestroyEncoder(call.d, e);
    return call.Finish(OZT_STATUS_OK);
}

OZT_STATUS Typed6951(OZT_HANDLE handle, OZT_VALUE_REQUEST* request, OZT_EMPTY_RESPONSE* response) {
    Call call(6951, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    ZTXOZT_TRY(call.Injected());
    Encoder* e = FindEncoder(call.d, handle);
    if (e == nullptr) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    // Only these two states are accepted, and a refused value leaves the state unchanged. 6945
    // codes only in RUNNING.
    if (request->Value != OZT_ENCODER_STATE_STOPPED && request->Value != OZT_ENCODER_STATE_RUNNING) {
        return call.Finish(ZTXOZT_STATUS_INVALID_STATE);
    }
    e->state = request->Value;
    return call.Finish(OZT_STATUS_OK);
}

// The block readers: ordinal, the encoder's block, SVC encoders only.
#define ZTXOZT_BLOCK_READERS(X)      \
    X(6950, pictureControl, false)   \
    X(6935, pictureControlSvc, true) \
    X(6949, rateControl, false)      \
    X(6948, motionEstimation, false) \
    X(6947, type4, false)            \
    X(6940, vui, false)              \
    X(6939, type6, false)            \
    X(6938, type7, false)            \
    X(6937, type8, false)            \
    X(6936, type9, false)
// Each list entry becomes Typed<ordinal>, a forwarder to ReadBlock with that member pointer; the
// list below defines ten readers.
#define ZTXOZT_DEFINE_READER(ordinal, block, svcOnly)                                                    \
    OZT_STATUS Typed##ordinal(OZT_HANDLE h, OZT_SMALL_RECORD* request, OZT_POINTER_RESPONSE* response) { \
        return ReadBlock(ordinal, h, request, response, &Encoder::block, svcOnly);                       \
    }
ZTXOZT_BLOCK_READERS(ZTXOZT_DEFINE_READER)
#undef ZTXOZT_DEFINE_READER

OZT_STATUS Typed6934(OZT_HANDLE handle, OZT_LAYER_REQUEST* request, OZT_POINTER_RESPONSE* response) {
    Call call(6934, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    ZTXOZT_TRY(call.Sized("block", response->Record, sizeof(OZT_CONFIG_RATE_CONTROL)));
    ZTXOZT_TRY(call.Injected());
    Encoder* e = FindEncoder(call.d, handle);
    if (e == nullptr) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    // Layers exist only for SVC encoders, and only for indices LayerInRange accepts.
    if (e->mode != OZT_MODE_SVC || !LayerInRange(request->TemporalLayer, request->QualityLayer)) {
        return call.Finish(ZTXOZT_STATUS_UNSUPPORTED);
    }
    // Keys the layer by (temporal, quality).
    const auto key = std::make_pair(request->TemporalLayer, request->QualityLayer);
    auto it = e->layers.find(key);
    // A layer never written reads as the encoder's rate control.
    const OZT_CONFIG_RATE_CONTROL& block = it != e->layers.end() ? it->second : e->rateControl;
    std::memcpy(response->Record, &block, sizeof(block));
    return call.Finish(OZT_STATUS_OK);
}

// Two passes over the entries. The first checks record sizes before the injection and the handle
// lookup. The second checks values before anything is written.
OZT_STATUS Typed6946(OZT_HANDLE handle, OZT_LIST_REQUEST* request, OZT_EMPTY_RESPONSE* response) {
    Call call(6946, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    const OZT_CONFIG* entries = static_cast<const OZT_CONFIG*>(request->Records);
    if (entries == nullptr) return call.Finish(OZT_STATUS_INVALID_POINTER);
    // Logs the entry array itself, Value entries long.
    call.Record("entries", entries, sizeof(OZT_CONFIG) * request->Value);
    for (uint32_t i = 0; i < request->Value; ++i) {
        const OZT_CONFIG& entry = entries[i];
        // Types 1 to 10 must carry a block of exactly BlockSize(type) bytes. Other types pass this
        // loop unchecked and are refused in the second pass.
        if (entry.Type >= 1 && entry.Type <= 10) {
            ZTXOZT_TRY(call.Sized("block", entry.Block, BlockSize(entry.Type)));
        } else if (entry.Type == OZT_BLOCK_RATE_CONTROL_SVC_LAYER) {
            const auto* layer = static_cast<const OZT_CONFIG_RATE_CONTROL_SVC_LAYER*>(entry.Block);
            if (layer == nullptr) return call.Finish(OZT_STATUS_INVALID_POINTER);
            call.Record("layer", layer, sizeof(*layer));
            // A layer entry wraps a rate-control block, which must be a full rate-control record.
            ZTXOZT_TRY(call.Sized("block", layer->Block, sizeof(OZT_CONFIG_RATE_CONTROL)));
        }
    }
    ZTXOZT_TRY(call.Injected());
    Encoder* e = FindEncoder(call.d, handle);
    if (e == nullptr) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    // Every entry is checked before any is taken, so a refused list changes nothing.
    for (uint32_t i = 0; i < request->Value; ++i) {
        const OZT_CONFIG& entry = entries[i];
        // Type 0 and types above the layer type are refused here, after the injection and the
        // handle lookup.
        if (entry.Type == 0 || entry.Type > OZT_BLOCK_RATE_CONTROL_SVC_LAYER) {
            return call.Finish(ZTXOZT_STATUS_INVALID_ARGUMENT);
        }
        const bool svcBlock =
            entry.Type == OZT_BLOCK_PICTURE_CONTROL_SVC || entry.Type == OZT_BLOCK_RATE_CONTROL_SVC_LAYER;
        // An SVC-only entry on an AVC encoder refuses the whole list.
        if (svcBlock && e->mode != OZT_MODE_SVC) return call.Finish(ZTXOZT_STATUS_UNSUPPORTED);
        if (entry.Type == OZT_BLOCK_RATE_CONTROL_SVC_LAYER) {
            const auto* layer = static_cast<const OZT_CONFIG_RATE_CONTROL_SVC_LAYER*>(entry.Block);
            if (!LayerInRange(layer->TemporalLayer, layer->QualityLayer)) return call.Finish(ZTXOZT_STATUS_UNSUPPORTED);
        }
        if (entry.Type == OZT_BLOCK_PICTURE_CONTROL) {
            // Crop and POC type are checked against the encoder's present coded size.
            ZTXOZT_TRY(CheckPictureControl(e, *static_cast<const OZT_CONFIG_PICTURE_CONTROL*>(entry.Block)));
        }
    }
    // Layers are written into a copy that replaces the encoder's when all are in, so that a failed
    // allocation changes nothing either.
    auto layers = e->layers;
    for (uint32_t i = 0; i < request->Value; ++i) {
        const OZT_CONFIG& entry = entries[i];
        if (entry.Type == OZT_BLOCK_RATE_CONTROL_SVC_LAYER) {
            const auto* layer = static_cast<const OZT_CONFIG_RATE_CONTROL_SVC_LAYER*>(entry.Block);
            layers[std::make_pair(layer->TemporalLayer, layer->QualityLayer)] = *layer->Block;
        }
    }
    // swap exchanges the maps without allocating, so the layers change in a single step.
    e->layers.swap(layers);
    // This copy cannot fail, so the list is now taken whole. Entries apply in list order, so the
    // later of two blocks of the same type wins.
    for (uint32_t i = 0; i < request->Value; ++i) {
        const OZT_CONFIG& entry = entries[i];
        if (entry.Type != OZT_BLOCK_RATE_CONTROL_SVC_LAYER) {
            std::memcpy(BlockOf(e, entry.Type), entry.Block, BlockSize(entry.Type));
            // Once a VUI block has been written, Sequence announces the video signal type with its
            // full-range flag.
            if (entry.Type == OZT_BLOCK_VUI) e->vuiSent = true;
        }
    }
    return call.Finish(OZT_STATUS_OK);
}

// Checks the record behind every item before the injection and the encoder lookup, then accepts
// exactly two item shapes.
OZT_STATUS Typed6945(OZT_HANDLE handle, OZT_LIST_REQUEST* request, OZT_ENCODE_RESPONSE* response) {
    Call call(6945, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    const OZT_ENCODE_ITEM* items = static_cast<const OZT_ENCODE_ITEM*>(request->Records);
    if (items == nullptr) return call.Finish(OZT_STATUS_INVALID_POINTER);
    call.Record("items", items, sizeof(OZT_ENCODE_ITEM) * request->Value);
    for (uint32_t i = 0; i < request->Value; ++i) {
        if (items[i].Type == OZT_ITEM_PICTURE) {
            ZTXOZT_TRY(call.Sized("picture", items[i].Data, sizeof(OZT_PICTURE)));
        } else if (items[i].Type == OZT_ITEM_TYPE6) {
            ZTXOZT_TRY(call.Sized("type6", items[i].Data, sizeof(OZT_ITEM_TYPE6_RECORD)));
            // A type-6 item must point at data, or the whole request is refused.
            if (static_cast<const OZT_ITEM_TYPE6_RECORD*>(items[i].Data)->Data == nullptr) {
                return call.Finish(OZT_STATUS_INVALID_POINTER);
            }
        } else if (items[i].Type == OZT_ITEM_SURFACE && items[i].Data != nullptr) {
            // A surface is only logged here; SubmitPicture checks its texture, format and size.
            call.Record("surface", items[i].Data, sizeof(OZT_SURFACE_DX11));
        }
    }
    ZTXOZT_TRY(call.Injected());
    Encoder* e = FindEncoder(call.d, handle);
    if (e == nullptr) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    // A stopped encoder refuses both pictures and end-of-stream.
    if (e->state != OZT_ENCODER_STATE_RUNNING) return call.Finish(ZTXOZT_STATUS_INVALID_STATE);
    // A picture is {surface, picture record}; the end of the stream a picture record alone.
    if (request->Value == 1 && items[0].Type == OZT_ITEM_PICTURE) {
        // Codes the held pictures, appends the end NAL units to the last output, and sets needIdr.
        // There is no new buffer, so BufferId is 0.
        SubmitEndOfStream(call.d, e, *static_cast<const OZT_PICTURE*>(items[0].Data));
        response->BufferId = 0;
        return call.Finish(OZT_STATUS_OK);
    }
    // Any other shape, such as a picture before its surface or three items, is INVALID_ARGUMENT.
    if (request->Value != 2 || items[0].Type != OZT_ITEM_SURFACE || items[1].Type != OZT_ITEM_PICTURE) {
        return call.Finish(ZTXOZT_STATUS_INVALID_ARGUMENT);
    }
    // SubmitPicture's status (OK, QUEUE_FULL or INVALID_SURFACE) is logged and returned as it is.
    return call.Finish(SubmitPicture(call.d, e, static_cast<const OZT_SURFACE_DX11*>(items[0].Data),
                                     *static_cast<const OZT_PICTURE*>(items[1].Data), &response->BufferId));
}

OZT_STATUS Typed6943(OZT_HANDLE handle, OZT_VALUE_REQUEST* request, OZT_LIST_RESPONSE* response) {
    Call call(6943, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    OZT_OUTPUT* outputs = static_cast<OZT_OUTPUT*>(response->Array);
    if (outputs == nullptr) return call.Finish(OZT_STATUS_INVALID_POINTER);
    for (uint32_t i = 0; i < request->Value; ++i) {
        // Each output slot must carry its own size field. Info is checked only for slots that ask
        // for it with HAS_INFO.
        ZTXOZT_TRY(call.Sized("output", &outputs[i], sizeof(OZT_OUTPUT)));
        if ((outputs[i].Flags & OZT_OUTPUT_FLAG_HAS_INFO) != 0) {
            ZTXOZT_TRY(call.Sized("info", outputs[i].Info, sizeof(OZT_OUTPUT_INFO), 12));
        }
    }
    ZTXOZT_TRY(call.Injected());
    Driver& d = call.d;
    Encoder* e = FindEncoder(d, handle);
    if (e == nullptr) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    uint32_t filled = 0;
    // Fills at most Value slots and stops early when nothing more can be handed out.
    while (filled < request->Value && !e->ready.empty()) {
        // The scripted id comes next, else the oldest output.
        auto it = e->ready.begin();
        // With a scripted order, only the output with the front id can come next. If it is not
        // ready yet, the query stops even if others are. Example: order [3,1] with ready ids 1, 2
        // and 3 hands out 3, then 1, then the oldest, 2.
        if (!d.settings.order.empty()) {
            while (it != e->ready.end() && it->id != d.settings.order.front()) ++it;
            if (it == e->ready.end()) break;
        }
        // A waiting output ends the query. Example: latency 2 is cut to 1 by the first query and 0
        // by the second, so the output is handed out on the third query after its coding.
        if (it->wait > 0) break;
        // Its place among the handed-out ones is made before it leaves the ready list, so that a
        // failed allocation loses no output.
        Output& kept = e->handedOut.try_emplace(it->id).first->second;
        kept = std::move(*it);
        // The moved-from element is erased only after the move, so the output always lives in one
        // of the two containers.
        e->ready.erase(it);
        // A scripted id is consumed only once its output has actually been handed out.
        if (!d.settings.order.empty()) d.settings.order.pop_front();
        // Scripted info overrides the picture type and LTR fields the coder produced.
        auto info = d.settings.info.find(kept.id);
        if (info != d.settings.info.end()) {
            kept.pictureType = info->second.pictureType;
            kept.markedLtr = info->second.markedLtr;
            kept.usedLtr = info->second.usedLtr;
        }
        OZT_OUTPUT& entry = outputs[filled++];
        entry.BufferId = kept.id;
        // Points into the kept output's bytes, which stay alive until 6942 returns the id or the
        // encoder is destroyed.
        entry.Bytes = kept.bytes.data();
        entry.Length = static_cast<uint32_t>(kept.bytes.size());
        // Uses the flags of the caller's slot. A 12-byte info record gets only PictureType; the
        // full size also gets the LTR fields.
        if ((entry.Flags & OZT_OUTPUT_FLAG_HAS_INFO) != 0) {
            OZT_OUTPUT_INFO* info = entry.Info;
            info->PictureType = kept.pictureType;
            if (info->Size == sizeof(OZT_OUTPUT_INFO)) {
                info->MarkedLtrIndex = kept.markedLtr;
                info->UsedLtrBitfield = kept.usedLtr;
            }
        }
    }
    // Outputs left behind have waited one more query.
    for (Output& o : e->ready) {
        // Applies to every output left behind, including the one the loop stopped at, so each
        // query moves waiting outputs closer to handout.
        if (o.wait > 0) --o.wait;
    }
    response->Count = filled;
    return call.Finish(OZT_STATUS_OK);
}

OZT_STATUS Typed6942(OZT_HANDLE handle, OZT_VALUE_REQUEST* request, OZT_EMPTY_RESPONSE* response) {
    Call call(6942, handle);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    ZTXOZT_TRY(call.Injected());
    Encoder* e = FindEncoder(call.d, handle);
    if (e == nullptr) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    // Only ids handed out and not yet returned can be given back; a second return of the same id
    // gets UNKNOWN_BUFFER_ID.
    if (e->handedOut.erase(request->Value) == 0) return call.Finish(ZTXOZT_STATUS_UNKNOWN_BUFFER_ID);
    return call.Finish(OZT_STATUS_OK);
}

OZT_STATUS Typed6941(OZT_HANDLE handle, OZT_REINIT_REQUEST* request, OZT_EMPTY_RESPONSE* response) {
    Call call(6941, handle);
    // A null handle is answered INVALID_POINTER before the records are examined.
    if (handle == nullptr) return call.Finish(OZT_STATUS_INVALID_POINTER);
    ZTXOZT_TRY(call.Sized("request", request, sizeof(*request)));
    ZTXOZT_TRY(call.Sized("response", response, sizeof(*response)));
    Encoder* e = FindEncoder(call.d, handle);
    if (e == nullptr) return call.Finish(ZTXOZT_STATUS_UNKNOWN_HANDLE);
    // A reinit cannot switch between AVC and SVC.
    if (request->Mode != e->mode) return call.Finish(ZTXOZT_STATUS_UNSUPPORTED);
    ZTXOZT_TRY(call.Sized("reinit", request->Record,
                          e->mode == OZT_MODE_AVC ? sizeof(OZT_REINIT_AVC) : sizeof(OZT_REINIT_SVC)));
    ZTXOZT_TRY(call.Injected());
    StreamFields fields;
    // Validates into a local, so a refused record leaves the encoder and its held pictures as they
    // were.
    ZTXOZT_TRY(e->mode == OZT_MODE_AVC ? StreamFieldsOf(*static_cast<const OZT_REINIT_AVC*>(request->Record), &fields)
                                       : StreamFieldsOf(*static_cast<const OZT_REINIT_SVC*>(request->Record), &fields));
    // Pictures still held are coded with the parameters they were taken with.
    FlushHeld(call.d, e);
    // Set only after the flush, so held pictures are coded at the old size. needIdr makes the next
    // picture an IDR that announces the new parameter sets.
    e->stream = fields;
    e->needIdr = true;
    return call.Finish(OZT_STATUS_OK);
}

}  // namespace

// The exports take the opaque record pointers the client calls them through, so that caller and
// callee agree on the function type; each hands its records on typed.
extern "C" {

// A function-try-block whose handlers come from WIN_STANDIN_CATCH_OUT_OF_MEMORY. An exception
// leaves Typed6958 before Finish, so the Call's destructor unlocks the driver and no log entry is
// written.
OZT_STATUS ztxozt_ordinal_6958(void* request, void* clientVersion, void* response, void* driverVersion) try {
    return Typed6958(static_cast<OZT_CREATE_SERVICE_REQUEST*>(request), static_cast<OZT_VERSION*>(clientVersion),
                     static_cast<OZT_CREATE_SERVICE_RESPONSE*>(response), static_cast<OZT_VERSION*>(driverVersion));
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(ZTXOZT_STATUS_OUT_OF_MEMORY)

OZT_STATUS ztxozt_ordinal_6957(void* request, void* response) try {
    // Same pattern for service destruction: the untyped records are cast and handed on, and the
    // same handler closes the try block.
    return Typed6957(static_cast<OZT_HANDLE_REQUEST*>(request), static_cast<OZT_EMPTY_RESPONSE*>(response));
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(ZTXOZT_STATUS_OUT_OF_MEMORY)

#define ZTXOZT_DEFINE_EXPORT(ordinal, Request, Response)                                                 \
    OZT_STATUS ztxozt_ordinal_##ordinal(OZT_HANDLE handle, void* request, void* response) try {          \
        return Typed##ordinal(handle, static_cast<Request*>(request), static_cast<Response*>(response)); \
    }                                                                                                    \
    WIN_STANDIN_CATCH_OUT_OF_MEMORY(ZTXOZT_STATUS_OUT_OF_MEMORY)
ZTXOZT_HANDLE_ENTRY_POINTS(ZTXOZT_DEFINE_EXPORT)
#undef ZTXOZT_DEFINE_EXPORT

}  // extern "C"
