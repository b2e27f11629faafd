// Every wrapper of the driver client with valid records, and the mutations that each must
// refuse: shared by the tests against the staged driver and against the stand-in.
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include "oztclient.h"

namespace vxr::test {

// The same handle goes to every case, so a call's outcome depends only on its records and the
// mutation.
inline OZT_HANDLE Handle() { return reinterpret_cast<OZT_HANDLE>(0x1234); }

// Records reachable through requests and responses, each with its expected size field.
struct Nested {
    // Writes each record's own byte size into its first four bytes, where the record's size field
    // lies; memcpy handles the byte arrays and the structs alike, e.g. capsMode2 gets 16 and
    // createMode2 gets 24; block gets 544 here, but ReadBlockRun overwrites that before each
    // reader; modes, entries and items get no size, and outputs gets its size from its own
    // initializer.
    Nested() {
        auto size = [](void* p, uint32_t n) { std::memcpy(p, &n, 4); };
        size(&capsAvc, sizeof(capsAvc));
        size(capsMode2, sizeof(capsMode2));
        size(&capsSvc, sizeof(capsSvc));
        size(&createAvc, sizeof(createAvc));
        size(createMode2, sizeof(createMode2));
        size(&createSvc, sizeof(createSvc));
        size(record6933, sizeof(record6933));
        size(result6933, sizeof(result6933));
        size(block, sizeof(block));
    }
    _OZT_CAPS_AVC capsAvc{};
    uint8_t capsMode2[16] = {};
    _OZT_CAPS_SVC capsSvc{};
    _OZT_CREATE_AVC createAvc{};
    uint8_t createMode2[24] = {};
    _OZT_CREATE_SVC createSvc{};
    uint8_t record6933[20] = {};
    uint8_t result6933[12] = {};
    uint8_t block[544] = {};  // resized per reader through its size field
    uint32_t modes[10] = {};
    _OZT_CONFIG entries[1] = {};
    _OZT_ENCODE_ITEM items[1] = {};
    // The single output entry carries sizeof(_OZT_OUTPUT) in its first field, set by the
    // initializer rather than by the constructor.
    _OZT_OUTPUT outputs[1] = {{sizeof(_OZT_OUTPUT), 0, 0, 0, nullptr, 0, {0, 0}, nullptr}};
};

// kValid leaves both records as built; the other mutations each break exactly one thing: one
// pointer becomes null, or one size field is wrong by four bytes.
enum Mutation { kValid, kNullRequest, kNullResponse, kRequestSize, kResponseSize };

// Runs one wrapper with valid records but for the mutation.
template <class Request, class Response, class Fn>
OZT_STATUS Run(Mutation m, Request request, Response response, Fn call) {
    // The request grows and the response shrinks, e.g. release_service's request says 28 instead
    // of 24 and its response says 4 instead of 8; both records are copies, so the pointers handed
    // to call are valid only during this call.
    if (m == kRequestSize) request.size += 4;
    if (m == kResponseSize) response.size -= 4;
    return call(m == kNullRequest ? nullptr : &request, m == kNullResponse ? nullptr : &response);
}

// run takes the Nested records by reference, so the pointers inside requests and responses point
// into the caller's Nested for the length of the call.
struct Wrapper {
    const char* name;
    int ordinal;
    std::function<OZT_STATUS(Nested&, Mutation)> run;
};

// Sets block's size field to the reader's own size first, so the single 544-byte block, which fits
// the largest reader (get_vui_config), serves every reader; get_config_type9 writes 16, for
// example.
template <class Fn>
OZT_STATUS ReadBlockRun(Nested& n, Mutation m, uint32_t size, Fn fn) {
    std::memcpy(n.block, &size, 4);
    return Run(m, _OZT_RECORD12{12, 0, 0}, _OZT_POINTER_RESPONSE{16, 0, n.block},
               [&](auto* q, auto* r) { return fn(Handle(), q, r); });
}

// Stringizes name and pastes the ozt_ prefix: READER(get_vui_config, 6940, 544) gives
// {"get_vui_config", 6940, a lambda calling ReadBlockRun with 544 and ozt_get_vui_config}.
#define READER(name, ordinal, size)                                                                 \
    {                                                                                               \
#name, ordinal, [](Nested & n, Mutation m) { return ReadBlockRun(n, m, size, ozt_##name); } \
    }

// Built once on first use and shared by every test; Nested is not part of the table, so each test
// supplies its own records.
inline const std::vector<Wrapper>& Wrappers() {
    static const std::vector<Wrapper> wrappers = {
        {"release_service", 6957,
         [](Nested&, Mutation m) {
             // release_service is the only wrapper called without a handle argument; its handle
             // travels inside the 24-byte request.
             return Run(m, _OZT_HANDLE_REQUEST{24, 0, Handle(), 0}, _OZT_RESPONSE{8, 0},
                        [](auto* q, auto* r) { return ozt_release_service(q, r); });
         }},
        {"entry_6956", 6956,
         [](Nested&, Mutation m) {
             return Run(m, _OZT_RECORD12{12, 0, 0}, _OZT_RECORD12{12, 0, 0},
                        [](auto* q, auto* r) { return ozt_entry_6956(Handle(), q, r); });
         }},
        {"get_encoder_modes", 6955,
         [](Nested& n, Mutation m) {
             // The request's value 10 equals the length of n.modes, which the response points to.
             return Run(m, _OZT_VALUE_REQUEST{16, 0, 10, 0}, _OZT_GET_MODES_RESPONSE{24, 0, 0, n.modes},
                        [](auto* q, auto* r) { return ozt_get_encoder_modes(Handle(), q, r); });
         }},
        {"get_encoder_caps", 6954,
         [](Nested& n, Mutation m) {
             // The response points at capsAvc, whose size field the Nested constructor has set.
             return Run(m, _OZT_VALUE_REQUEST{16, 0, 1, 0}, _OZT_POINTER_RESPONSE{16, 0, &n.capsAvc},
                        [](auto* q, auto* r) { return ozt_get_encoder_caps(Handle(), q, r); });
         }},
        {"entry_6933", 6933,
         [](Nested& n, Mutation m) {
             return Run(m, _OZT_ENTRY6933_REQUEST{32, 0, 1, n.record6933, 0},
                        _OZT_POINTER_RESPONSE{16, 0, n.result6933},
                        [](auto* q, auto* r) { return ozt_entry_6933(Handle(), q, r); });
         }},
        {"create_encoder", 6953,
         [](Nested& n, Mutation m) {
             return Run(m, _OZT_LIST_REQUEST{32, 0, 1, &n.createAvc, 0}, _OZT_CREATE_ENCODER_RESPONSE{16, 0, nullptr},
                        [](auto* q, auto* r) { return ozt_create_encoder(Handle(), q, r); });
         }},
        {"destroy_encoder", 6952,
         [](Nested&, Mutation m) {
             return Run(m, _OZT_HANDLE_REQUEST{24, 0, Handle(), 0}, _OZT_RESPONSE{8, 0},
                        [](auto* q, auto* r) { return ozt_destroy_encoder(Handle(), q, r); });
         }},
        {"set_encoder_state", 6951,
         [](Nested&, Mutation m) {
             return Run(m, _OZT_VALUE_REQUEST{16, 0, 1, 0}, _OZT_RESPONSE{8, 0},
                        [](auto* q, auto* r) { return ozt_set_encoder_state(Handle(), q, r); });
         }},
        READER(get_picture_control_config, 6950, 120),
        READER(get_picture_control_config_svc, 6935, 56),
        READER(get_rate_control_config, 6949, 84),
        {"get_rate_control_config_svc", 6934,
         [](Nested& n, Mutation m) {
             const uint32_t size = 84;
             std::memcpy(n.block, &size, 4);
             return Run(m, _OZT_LAYER_REQUEST{20, 0, 1, 0, 0}, _OZT_POINTER_RESPONSE{16, 0, n.block},
                        [](auto* q, auto* r) { return ozt_get_rate_control_config_svc(Handle(), q, r); });
         }},
        READER(get_motion_estimation_config, 6948, 88),
        READER(get_config_type4, 6947, 36),
        READER(get_vui_config, 6940, 544),
        READER(get_config_type6, 6939, 276),
        READER(get_config_type7, 6938, 72),
        READER(get_config_type8, 6937, 80),
        READER(get_config_type9, 6936, 16),
        {"send_config", 6946,
         [](Nested& n, Mutation m) {
             // entries and items are one-element arrays, so the list pointer is never null even in
             // a valid run.
             return Run(m, _OZT_LIST_REQUEST{32, 0, 0, n.entries, 0}, _OZT_RESPONSE{8, 0},
                        [](auto* q, auto* r) { return ozt_send_config(Handle(), q, r); });
         }},
        {"encode", 6945,
         [](Nested& n, Mutation m) {
             return Run(m, _OZT_LIST_REQUEST{32, 0, 0, n.items, 0}, _OZT_ENCODE_RESPONSE{12, 0, 0},
                        [](auto* q, auto* r) { return ozt_encode(Handle(), q, r); });
         }},
        {"entry_6944", 6944,
         [](Nested&, Mutation m) {
             return Run(m, _OZT_RECORD12{12, 0, 0}, _OZT_RECORD12{12, 0, 0},
                        [](auto* q, auto* r) { return ozt_entry_6944(Handle(), q, r); });
         }},
        {"query_outputs", 6943,
         [](Nested& n, Mutation m) {
             // The response points at the one output entry, which already carries its size.
             return Run(m, _OZT_VALUE_REQUEST{16, 0, 1, 0}, _OZT_QUERY_OUTPUTS_RESPONSE{24, 0, 0, n.outputs},
                        [](auto* q, auto* r) { return ozt_query_outputs(Handle(), q, r); });
         }},
        {"reclaim_output_resource", 6942,
         [](Nested&, Mutation m) {
             return Run(m, _OZT_VALUE_REQUEST{16, 0, 7, 0}, _OZT_RESPONSE{8, 0},
                        [](auto* q, auto* r) { return ozt_reclaim_output_resource(Handle(), q, r); });
         }},
        {"reinit_encoder", 6941,
         [](Nested& n, Mutation m) {
             // Reinit hands over the same AVC create record as create_encoder.
             return Run(m, _OZT_REINIT_REQUEST{24, 0, 1, &n.createAvc}, _OZT_RESPONSE{8, 0},
                        [](auto* q, auto* r) { return ozt_reinit_encoder(Handle(), q, r); });
         }},
    };
    return wrappers;
}

}  // namespace vxr::test
