// Driver client: binding of the entry-point table and the checked wrappers.
#include "oztclient.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "oztclientprivate.h"

namespace {

// Wide-character library name handed to the loader's loadLibrary each time Bind runs.
constexpr wchar_t kLibraryName[] = L"ztxozt32.dll";
constexpr uint32_t kClientVersion = 0x00050000;  // interface version 5.0

// One enumerator per OZT_ENTRY_POINTS entry, in list order, so that kSlotCount ends up equal to
// the number of entries and each slot indexes both g_table and kOrdinals.
enum Slot : int {
#define OZT_SLOT(ordinal, name) kSlot_##name,
    OZT_ENTRY_POINTS(OZT_SLOT)
#undef OZT_SLOT
        kSlotCount
};
// Growing or shrinking the entry-point list stops the build here until this count is changed.
static_assert(kSlotCount == 26, "the driver library has 26 entry points");

// Expanded from the same list as Slot, so kOrdinals[slot] is the ordinal of that slot's entry
// point.
constexpr int kOrdinals[kSlotCount] = {
#define OZT_ORDINAL(ordinal, name) ordinal,
    OZT_ENTRY_POINTS(OZT_ORDINAL)
#undef OZT_ORDINAL
};

// Create service alone receives the two version records, release service alone takes no handle,
// and every other entry point is called through EntryFn.
typedef OZT_STATUS (*CreateServiceFn)(void* request, void* clientVersion, void* response, void* driverVersion);
typedef OZT_STATUS (*ReleaseServiceFn)(void* request, void* response);
typedef OZT_STATUS (*EntryFn)(OZT_HANDLE handle, void* request, void* response);

// Filled under the binding lock, read by every wrapper without it.
std::atomic<void*> g_table[kSlotCount];
// Serialises Bind and ozt_set_loader, so the table is never filled and cleared at the same time.
std::mutex g_bindLock;
OztLoader g_loader = {vxr_load_library, vxr_get_proc_address};

// The acquire load pairs with the release stores in Bind and ozt_set_loader. A null result means
// the slot was never bound, was cleared, or the library lacks that ordinal.
void* Entry(Slot slot) { return g_table[slot].load(std::memory_order_acquire); }

// The size field that opens a record.
uint32_t SizeOf(const void* record) {
    // Copies the first four bytes instead of casting, so the record needs no particular alignment.
    // It must still have at least four readable bytes.
    uint32_t size;
    std::memcpy(&size, record, sizeof(size));
    return size;
}

// A nested record: null gives INVALID_POINTER, a size other than expected INVALID_SIZE.
OZT_STATUS CheckNested(const void* record, uint32_t expected) {
    // The pointer is tested before the size is read, so a null record is never dereferenced.
    if (record == nullptr) return OZT_STATUS_INVALID_POINTER;
    if (SizeOf(record) != expected) return OZT_STATUS_INVALID_SIZE;
    return OZT_STATUS_OK;
}

// Steps 1 to 3 of every wrapper but create service: entry point, null records, sizes.
template <class Request, class Response>
OZT_STATUS CheckCall(Slot slot, const Request* request, const Response* response) {
    // The order decides which error wins: with an unbound table every wrapper returns
    // NO_ENTRY_POINT, even for null records. Only ozt_create_service binds, so every other wrapper
    // fails until that call has succeeded once.
    if (Entry(slot) == nullptr) return OZT_STATUS_NO_ENTRY_POINT;
    if (request == nullptr || response == nullptr) return OZT_STATUS_INVALID_POINTER;
    // Each record's size field must equal the size of its own static type, so the caller has to
    // fill in size before the call.
    if (request->size != sizeof(Request) || response->size != sizeof(Response)) return OZT_STATUS_INVALID_SIZE;
    return OZT_STATUS_OK;
}

// Performs no checks itself; every caller runs CheckCall, plus any nested checks, before reaching
// it.
template <class Request, class Response>
OZT_STATUS Call(Slot slot, OZT_HANDLE handle, Request* request, Response* response) {
    return reinterpret_cast<EntryFn>(Entry(slot))(handle, request, response);
}

// A wrapper without nested records.
template <class Request, class Response>
OZT_STATUS Plain(Slot slot, OZT_HANDLE handle, Request* request, Response* response) {
    // A failed check returns its status without calling the driver.
    const OZT_STATUS status = CheckCall(slot, request, response);
    return status != OZT_STATUS_OK ? status : Call(slot, handle, request, response);
}

// A reader of one configuration block of the given size.
template <class Request>
OZT_STATUS ReadBlock(Slot slot, OZT_HANDLE encoder, Request* request, _OZT_POINTER_RESPONSE* response,
                     uint32_t blockSize) {
    // Only the block that response->record points to is checked, and its size field must already
    // hold blockSize when the call is made.
    OZT_STATUS status = CheckCall(slot, request, response);
    if (status == OZT_STATUS_OK) status = CheckNested(response->record, blockSize);
    return status != OZT_STATUS_OK ? status : Call(slot, encoder, request, response);
}

// Size of a configuration block by type; 0 for types passed without a check.
uint32_t BlockSize(uint32_t type) {
    // Indexed directly by configuration type. Entry 0 is zero, so type 0 goes unchecked; for
    // example, type 5 gives sizeof(_OZT_CONFIG_VUI) and type 10 gives the SVC picture-control
    // size.
    static const uint32_t kSizes[] = {0,
                                      sizeof(_OZT_CONFIG_PICTURE_CONTROL),
                                      sizeof(_OZT_CONFIG_RATE_CONTROL),
                                      sizeof(_OZT_CONFIG_MOTION_ESTIMATION),
                                      OZT_CONFIG_TYPE4_SIZE,
                                      sizeof(_OZT_CONFIG_VUI),
                                      OZT_CONFIG_TYPE6_SIZE,
                                      OZT_CONFIG_TYPE7_SIZE,
                                      OZT_CONFIG_TYPE8_SIZE,
                                      OZT_CONFIG_TYPE9_SIZE,
                                      sizeof(_OZT_CONFIG_PICTURE_CONTROL_SVC)};
    // Types from 11 upward fall outside the eleven entries and give 0, so ozt_send_config passes
    // them through unchecked.
    return type < sizeof(kSizes) / sizeof(kSizes[0]) ? kSizes[type] : 0;
}

// Binds the table through the loader. Runs under the binding lock.
OZT_STATUS Bind() {
    // Cleared first, so that an ENOMEM left over from an earlier call cannot turn an ordinary load
    // failure into OUT_OF_MEMORY.
    errno = 0;
    // Goes through g_loader, which ozt_set_loader may have replaced.
    const VXR_MODULE module = g_loader.loadLibrary(kLibraryName);
    // A library that could not be loaded for want of memory is not an absent one.
    if (module == nullptr) return errno == ENOMEM ? OZT_STATUS_OUT_OF_MEMORY : OZT_STATUS_LIBRARY_NOT_LOADED;
    // The create-service slot is stored last: a filled slot means a filled table.
    for (int slot = kSlotCount - 1; slot >= 0; --slot) {
        // Named without an allocation, so that binding cannot throw.
        char name[32];
        // Each name is a fixed prefix followed by the decimal ordinal; for example, ordinal 7
        // gives "ztxozt_ordinal_7". The prefix is 15 characters and a 32-bit value needs at most
        // 10 digits, so with the terminator the name fits in 26 of the 32 bytes.
        std::snprintf(name, sizeof(name), "ztxozt_ordinal_%u", static_cast<unsigned>(kOrdinals[slot]));
        // An ordinal the library does not export is stored as null, and only that slot's wrapper
        // then reports NO_ENTRY_POINT.
        g_table[slot].store(g_loader.getProcAddress(module, name), std::memory_order_release);
    }
    // Success depends on the create-service slot alone. Other slots that are missing are not
    // reported here.
    return Entry(kSlot_create_service) != nullptr ? OZT_STATUS_OK : OZT_STATUS_NO_ENTRY_POINT;
}

}  // namespace

// Takes the binding lock, so it cannot clear the table while Bind is filling it.
void ozt_set_loader(const OztLoader* loader) {
    std::lock_guard<std::mutex> lock(g_bindLock);
    // Passing null restores the default loader.
    g_loader = loader != nullptr ? *loader : OztLoader{vxr_load_library, vxr_get_proc_address};
    // Clearing every slot makes all wrappers return NO_ENTRY_POINT until ozt_create_service binds
    // again, this time through the new loader.
    for (std::atomic<void*>& entry : g_table) entry.store(nullptr, std::memory_order_release);
}

OZT_STATUS ozt_create_service(_OZT_CREATE_SERVICE_REQUEST* request, _OZT_CREATE_SERVICE_RESPONSE* response) {
    // Pointers and sizes are checked before the entry point, unlike in CheckCall, so bad records
    // are refused without loading the library.
    if (request == nullptr || response == nullptr) return OZT_STATUS_INVALID_POINTER;
    if (request->size != sizeof(*request) || response->size != sizeof(*response)) return OZT_STATUS_INVALID_SIZE;
    if (Entry(kSlot_create_service) == nullptr) {
        // Two first calls at once must not both fill the table; a failed load is tried again.
        std::lock_guard<std::mutex> lock(g_bindLock);
        // Checked again under the lock, because another thread may have bound the table while this
        // one waited.
        if (Entry(kSlot_create_service) == nullptr) {
            const OZT_STATUS status = Bind();
            if (status != OZT_STATUS_OK) return status;
        }
    }
    // Both version records live on this stack frame, so anything the driver writes into
    // driverVersion is not returned to the caller.
    _OZT_VERSION clientVersion = {sizeof(_OZT_VERSION), 0, kClientVersion};
    _OZT_VERSION driverVersion = {sizeof(_OZT_VERSION), 0, 0};
    return reinterpret_cast<CreateServiceFn>(Entry(kSlot_create_service))(request, &clientVersion, response,
                                                                          &driverVersion);
}

// Checked like the other wrappers, but called without a handle argument.
OZT_STATUS ozt_release_service(_OZT_HANDLE_REQUEST* request, _OZT_RESPONSE* response) {
    const OZT_STATUS status = CheckCall(kSlot_release_service, request, response);
    if (status != OZT_STATUS_OK) return status;
    return reinterpret_cast<ReleaseServiceFn>(Entry(kSlot_release_service))(request, response);
}

OZT_STATUS ozt_entry_6956(OZT_HANDLE handle, _OZT_RECORD12* request, _OZT_RECORD12* response) {
    return Plain(kSlot_entry_6956, handle, request, response);
}

OZT_STATUS ozt_get_encoder_modes(OZT_HANDLE service, _OZT_VALUE_REQUEST* request, _OZT_GET_MODES_RESPONSE* response) {
    return Plain(kSlot_get_encoder_modes, service, request, response);
}

OZT_STATUS ozt_get_encoder_caps(OZT_HANDLE service, _OZT_VALUE_REQUEST* request, _OZT_POINTER_RESPONSE* response) {
    OZT_STATUS status = CheckCall(kSlot_get_encoder_caps, request, response);
    if (status != OZT_STATUS_OK) return status;
    // The requested mode selects the size that response->record must carry. For example,
    // OZT_MODE_SVC requires sizeof(_OZT_CAPS_SVC).
    switch (request->value) {
        case OZT_MODE_AVC:
            status = CheckNested(response->record, sizeof(_OZT_CAPS_AVC));
            break;
        case OZT_MODE_2:
            status = CheckNested(response->record, OZT_CAPS_MODE2_SIZE);
            break;
        case OZT_MODE_SVC:
            status = CheckNested(response->record, sizeof(_OZT_CAPS_SVC));
            break;
        default:
            break;  // other modes go to the driver unchecked
    }
    return status != OZT_STATUS_OK ? status : Call(kSlot_get_encoder_caps, service, request, response);
}

OZT_STATUS ozt_entry_6933(OZT_HANDLE handle, _OZT_ENTRY6933_REQUEST* request, _OZT_POINTER_RESPONSE* response) {
    OZT_STATUS status = CheckCall(kSlot_entry_6933, request, response);
    if (status != OZT_STATUS_OK) return status;
    // Any kind other than 1 is refused as INVALID_POINTER before either nested record is read.
    if (request->kind != 1) return OZT_STATUS_INVALID_POINTER;
    // The request's record is checked before the response's, so a bad request record decides the
    // status.
    status = CheckNested(request->record, OZT_ENTRY6933_RECORD_SIZE);
    if (status == OZT_STATUS_OK) status = CheckNested(response->record, OZT_ENTRY6933_RESULT_SIZE);
    return status != OZT_STATUS_OK ? status : Call(kSlot_entry_6933, handle, request, response);
}

OZT_STATUS ozt_create_encoder(OZT_HANDLE service, _OZT_LIST_REQUEST* request, _OZT_CREATE_ENCODER_RESPONSE* response) {
    OZT_STATUS status = CheckCall(kSlot_create_encoder, request, response);
    if (status != OZT_STATUS_OK) return status;
    // Only request->pointer is checked, sized by mode; the response carries no nested check, and
    // unlisted modes pass unchecked.
    switch (request->value) {
        case OZT_MODE_AVC:
            status = CheckNested(request->pointer, sizeof(_OZT_CREATE_AVC));
            break;
        case OZT_MODE_2:
            status = CheckNested(request->pointer, OZT_CREATE_MODE2_SIZE);
            break;
        case OZT_MODE_SVC:
            status = CheckNested(request->pointer, sizeof(_OZT_CREATE_SVC));
            break;
        default:
            break;
    }
    return status != OZT_STATUS_OK ? status : Call(kSlot_create_encoder, service, request, response);
}

OZT_STATUS ozt_destroy_encoder(OZT_HANDLE service, _OZT_HANDLE_REQUEST* request, _OZT_RESPONSE* response) {
    return Plain(kSlot_destroy_encoder, service, request, response);
}

OZT_STATUS ozt_set_encoder_state(OZT_HANDLE encoder, _OZT_VALUE_REQUEST* request, _OZT_RESPONSE* response) {
    return Plain(kSlot_set_encoder_state, encoder, request, response);
}

OZT_STATUS ozt_reinit_encoder(OZT_HANDLE encoder, _OZT_REINIT_REQUEST* request, _OZT_RESPONSE* response) {
    // The entry point is tested before the handle, so a missing entry point wins over a null
    // encoder. Plain then repeats the entry and record checks.
    if (Entry(kSlot_reinit_encoder) == nullptr) return OZT_STATUS_NO_ENTRY_POINT;
    if (encoder == nullptr) return OZT_STATUS_INVALID_POINTER;
    return Plain(kSlot_reinit_encoder, encoder, request, response);
}

OZT_STATUS ozt_get_picture_control_config(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response) {
    return ReadBlock(kSlot_get_picture_control_config, encoder, request, response, sizeof(_OZT_CONFIG_PICTURE_CONTROL));
}

OZT_STATUS ozt_get_picture_control_config_svc(OZT_HANDLE encoder, _OZT_RECORD12* request,
                                              _OZT_POINTER_RESPONSE* response) {
    return ReadBlock(kSlot_get_picture_control_config_svc, encoder, request, response,
                     sizeof(_OZT_CONFIG_PICTURE_CONTROL_SVC));
}

OZT_STATUS ozt_get_rate_control_config(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response) {
    return ReadBlock(kSlot_get_rate_control_config, encoder, request, response, sizeof(_OZT_CONFIG_RATE_CONTROL));
}

OZT_STATUS ozt_get_rate_control_config_svc(OZT_HANDLE encoder, _OZT_LAYER_REQUEST* request,
                                           _OZT_POINTER_RESPONSE* response) {
    // A per-layer read expects a block of the same size as the plain rate-control read.
    return ReadBlock(kSlot_get_rate_control_config_svc, encoder, request, response, sizeof(_OZT_CONFIG_RATE_CONTROL));
}

OZT_STATUS ozt_get_motion_estimation_config(OZT_HANDLE encoder, _OZT_RECORD12* request,
                                            _OZT_POINTER_RESPONSE* response) {
    return ReadBlock(kSlot_get_motion_estimation_config, encoder, request, response,
                     sizeof(_OZT_CONFIG_MOTION_ESTIMATION));
}

OZT_STATUS ozt_get_config_type4(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response) {
    return ReadBlock(kSlot_get_config_type4, encoder, request, response, OZT_CONFIG_TYPE4_SIZE);
}

OZT_STATUS ozt_get_vui_config(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response) {
    return ReadBlock(kSlot_get_vui_config, encoder, request, response, sizeof(_OZT_CONFIG_VUI));
}

OZT_STATUS ozt_get_config_type6(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response) {
    return ReadBlock(kSlot_get_config_type6, encoder, request, response, OZT_CONFIG_TYPE6_SIZE);
}

OZT_STATUS ozt_get_config_type7(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response) {
    return ReadBlock(kSlot_get_config_type7, encoder, request, response, OZT_CONFIG_TYPE7_SIZE);
}

OZT_STATUS ozt_get_config_type8(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response) {
    return ReadBlock(kSlot_get_config_type8, encoder, request, response, OZT_CONFIG_TYPE8_SIZE);
}

OZT_STATUS ozt_get_config_type9(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response) {
    return ReadBlock(kSlot_get_config_type9, encoder, request, response, OZT_CONFIG_TYPE9_SIZE);
}

OZT_STATUS ozt_send_config(OZT_HANDLE encoder, _OZT_LIST_REQUEST* request, _OZT_RESPONSE* response) {
    OZT_STATUS status = CheckCall(kSlot_send_config, request, response);
    if (status != OZT_STATUS_OK) return status;
    // request->value counts the entries at request->pointer. Even a count of zero needs a non-null
    // pointer.
    const _OZT_CONFIG* entries = static_cast<const _OZT_CONFIG*>(request->pointer);
    if (entries == nullptr) return OZT_STATUS_INVALID_POINTER;
    // Checking stops at the first entry that fails, and the driver is not called. Entries with no
    // known size leave status at OK from CheckCall.
    for (uint32_t i = 0; i < request->value; ++i) {
        const _OZT_CONFIG& entry = entries[i];
        if (entry.type == OZT_CONFIG_TYPE_RATE_CONTROL_SVC_LAYER) {
            const _OZT_CONFIG_RATE_CONTROL_SVC_LAYER* layer =
                static_cast<const _OZT_CONFIG_RATE_CONTROL_SVC_LAYER*>(entry.block);
            if (layer == nullptr) return OZT_STATUS_INVALID_POINTER;
            // A layer entry is checked one level deeper: its block must exist, and the
            // rate-control block inside it must have the plain rate-control size.
            status = CheckNested(layer->block, sizeof(_OZT_CONFIG_RATE_CONTROL));
        } else if (BlockSize(entry.type) != 0) {
            // BlockSize is evaluated twice, and zero means the entry's block is not looked at.
            status = CheckNested(entry.block, BlockSize(entry.type));
        }
        if (status != OZT_STATUS_OK) return status;
    }
    return Call(kSlot_send_config, encoder, request, response);
}

OZT_STATUS ozt_encode(OZT_HANDLE encoder, _OZT_LIST_REQUEST* request, _OZT_ENCODE_RESPONSE* response) {
    OZT_STATUS status = CheckCall(kSlot_encode, request, response);
    if (status != OZT_STATUS_OK) return status;
    // As in ozt_send_config, request->value counts the items and the array must be non-null.
    const _OZT_ENCODE_ITEM* items = static_cast<const _OZT_ENCODE_ITEM*>(request->pointer);
    if (items == nullptr) return OZT_STATUS_INVALID_POINTER;
    for (uint32_t i = 0; i < request->value; ++i) {
        if (items[i].type == OZT_ITEM_PICTURE) {
            status = CheckNested(items[i].data, sizeof(_OZT_PICTURE));
        } else if (items[i].type == OZT_ITEM_TYPE6) {
            status = CheckNested(items[i].data, sizeof(_OZT_ENCODE_TYPE6));
            // Only after the size check passes is the required pointer read; a null there fails as
            // INVALID_POINTER. Item types other than picture and type 6 are not checked.
            if (status == OZT_STATUS_OK && static_cast<const _OZT_ENCODE_TYPE6*>(items[i].data)->required == nullptr) {
                status = OZT_STATUS_INVALID_POINTER;
            }
        }
        if (status != OZT_STATUS_OK) return status;
    }
    return Call(kSlot_encode, encoder, request, response);
}

OZT_STATUS ozt_entry_6944(OZT_HANDLE handle, _OZT_RECORD12* request, _OZT_RECORD12* response) {
    return Plain(kSlot_entry_6944, handle, request, response);
}

OZT_STATUS ozt_query_outputs(OZT_HANDLE encoder, _OZT_VALUE_REQUEST* request, _OZT_QUERY_OUTPUTS_RESPONSE* response) {
    OZT_STATUS status = CheckCall(kSlot_query_outputs, request, response);
    if (status != OZT_STATUS_OK) return status;
    // The caller supplies the output array before the call, and request->value gives how many of
    // its entries are checked.
    const _OZT_OUTPUT* outputs = response->outputs;
    if (outputs == nullptr) return OZT_STATUS_INVALID_POINTER;
    // Each entry needs its own size. Its info record is required, and sized, only when
    // OZT_OUTPUT_HAS_INFO is set.
    for (uint32_t i = 0; i < request->value; ++i) {
        if (outputs[i].size != sizeof(_OZT_OUTPUT)) return OZT_STATUS_INVALID_SIZE;
        if ((outputs[i].flags & OZT_OUTPUT_HAS_INFO) != 0) {
            if (outputs[i].info == nullptr) return OZT_STATUS_INVALID_POINTER;
            // Two info sizes are accepted: the full _OZT_OUTPUT_INFO and the short size.
            const uint32_t infoSize = outputs[i].info->size;
            if (infoSize != sizeof(_OZT_OUTPUT_INFO) && infoSize != OZT_OUTPUT_INFO_SHORT_SIZE) {
                return OZT_STATUS_INVALID_SIZE;
            }
        }
    }
    return Call(kSlot_query_outputs, encoder, request, response);
}

// Has no nested records, so the common checks are enough.
OZT_STATUS ozt_reclaim_output_resource(OZT_HANDLE encoder, _OZT_VALUE_REQUEST* request, _OZT_RESPONSE* response) {
    return Plain(kSlot_reclaim_output_resource, encoder, request, response);
}
