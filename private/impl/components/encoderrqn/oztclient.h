// Client of the video-encoder driver library: one wrapper per entry point. Each wrapper checks
// that its entry point was found, that its records are not null and that every size field it
// reaches (nested records included) holds the expected size, and only then calls the driver and
// returns the driver's status unchanged. A refused call changes nothing and reaches no driver.
//
// The library is loaded, and its 26 entry points bound, by the first ozt_create_service call
// that finds the table empty; until then every other wrapper answers OZT_STATUS_NO_ENTRY_POINT.
// A library that cannot be loaded answers OZT_STATUS_LIBRARY_NOT_LOADED, or OZT_STATUS_OUT_OF_MEMORY
// when the loader ran out of memory (errno ENOMEM).
#pragma once

#include "oztrecords.h"
#include "vxr/result.h"

// The result of a driver call the driver refused: its out-of-memory status stays
// VXR_OUT_OF_MEMORY, any other refusal answers `otherwise`.
inline VXR_RESULT OztFailure(OZT_STATUS status, VXR_RESULT otherwise) {
    return status == OZT_STATUS_OUT_OF_MEMORY ? VXR_OUT_OF_MEMORY : otherwise;
}

// Entry points by ordinal: X(ordinal, wrapper name without its "ozt_" prefix).
#define OZT_ENTRY_POINTS(X)                 \
    X(6958, create_service)                 \
    X(6957, release_service)                \
    X(6956, entry_6956)                     \
    X(6955, get_encoder_modes)              \
    X(6954, get_encoder_caps)               \
    X(6933, entry_6933)                     \
    X(6953, create_encoder)                 \
    X(6952, destroy_encoder)                \
    X(6951, set_encoder_state)              \
    X(6950, get_picture_control_config)     \
    X(6935, get_picture_control_config_svc) \
    X(6949, get_rate_control_config)        \
    X(6934, get_rate_control_config_svc)    \
    X(6948, get_motion_estimation_config)   \
    X(6947, get_config_type4)               \
    X(6940, get_vui_config)                 \
    X(6939, get_config_type6)               \
    X(6938, get_config_type7)               \
    X(6937, get_config_type8)               \
    X(6936, get_config_type9)               \
    X(6946, send_config)                    \
    X(6945, encode)                         \
    X(6944, entry_6944)                     \
    X(6943, query_outputs)                  \
    X(6942, reclaim_output_resource)        \
    X(6941, reinit_encoder)

// Service.
OZT_STATUS ozt_create_service(_OZT_CREATE_SERVICE_REQUEST* request, _OZT_CREATE_SERVICE_RESPONSE* response);
OZT_STATUS ozt_release_service(_OZT_HANDLE_REQUEST* request, _OZT_RESPONSE* response);

// Modes, capabilities and encoders (service handle).
OZT_STATUS ozt_get_encoder_modes(OZT_HANDLE service, _OZT_VALUE_REQUEST* request, _OZT_GET_MODES_RESPONSE* response);
OZT_STATUS ozt_get_encoder_caps(OZT_HANDLE service, _OZT_VALUE_REQUEST* request, _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_create_encoder(OZT_HANDLE service, _OZT_LIST_REQUEST* request, _OZT_CREATE_ENCODER_RESPONSE* response);
OZT_STATUS ozt_destroy_encoder(OZT_HANDLE service, _OZT_HANDLE_REQUEST* request, _OZT_RESPONSE* response);

// Encoder operations (encoder handle).
OZT_STATUS ozt_set_encoder_state(OZT_HANDLE encoder, _OZT_VALUE_REQUEST* request, _OZT_RESPONSE* response);
OZT_STATUS ozt_reinit_encoder(OZT_HANDLE encoder, _OZT_REINIT_REQUEST* request, _OZT_RESPONSE* response);
OZT_STATUS ozt_get_picture_control_config(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_get_picture_control_config_svc(OZT_HANDLE encoder, _OZT_RECORD12* request,
                                              _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_get_rate_control_config(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_get_rate_control_config_svc(OZT_HANDLE encoder, _OZT_LAYER_REQUEST* request,
                                           _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_get_motion_estimation_config(OZT_HANDLE encoder, _OZT_RECORD12* request,
                                            _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_get_config_type4(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_get_vui_config(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_get_config_type6(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_get_config_type7(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_get_config_type8(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_get_config_type9(OZT_HANDLE encoder, _OZT_RECORD12* request, _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_send_config(OZT_HANDLE encoder, _OZT_LIST_REQUEST* request, _OZT_RESPONSE* response);
OZT_STATUS ozt_encode(OZT_HANDLE encoder, _OZT_LIST_REQUEST* request, _OZT_ENCODE_RESPONSE* response);
OZT_STATUS ozt_query_outputs(OZT_HANDLE encoder, _OZT_VALUE_REQUEST* request, _OZT_QUERY_OUTPUTS_RESPONSE* response);
OZT_STATUS ozt_reclaim_output_resource(OZT_HANDLE encoder, _OZT_VALUE_REQUEST* request, _OZT_RESPONSE* response);

// Entry points the encoder never calls.
OZT_STATUS ozt_entry_6956(OZT_HANDLE handle, _OZT_RECORD12* request, _OZT_RECORD12* response);
OZT_STATUS ozt_entry_6933(OZT_HANDLE handle, _OZT_ENTRY6933_REQUEST* request, _OZT_POINTER_RESPONSE* response);
OZT_STATUS ozt_entry_6944(OZT_HANDLE handle, _OZT_RECORD12* request, _OZT_RECORD12* response);
