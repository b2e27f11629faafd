// Record checks of every entry point: null and mis-sized requests and responses, nested
// records, and the records each accepts.
#include <functional>
#include <string>

#include "ztxozt_fixture.h"

namespace {

// Drives the numbered entry points with request and response records that are deliberately
// malformed or well formed, and checks the status each call returns and what the test log keeps.
// CallOrdinal and AllOrdinals expand ZTXOZT_HANDLE_ENTRY_POINTS, so the OrdinalRecords suite
// reaches the two handle-less entry points, 6958 and 6957, and each handle-taking one.
// NestedRecords runs one table row per broken inner record against a freshly opened AVC service
// and encoder. It requires the returned status to equal the status of the last log entry. The
// remaining fixture tests open live handles, read back what the driver writes, exercise SVC layer
// reads, and show that a refused configuration list leaves the settings untouched.
struct Ordinal {
    uint32_t ordinal;
    uint32_t requestSize;
    uint32_t responseSize;
};

// Calls entry point `ordinal` with raw records.
OZT_STATUS CallOrdinal(uint32_t ordinal, OZT_HANDLE handle, void* request, void* response) {
    // These are declared before the switch because a case label may not jump past an initialised
    // variable. Only the 6958 branch uses them; client carries OZT_INTERFACE_VERSION.
    OZT_VERSION client{12, 0, OZT_INTERFACE_VERSION}, driver{12, 0, 0};
    switch (ordinal) {
        case 6958:
            // 6958 takes no handle: its request and response sit between the client and driver
            // version records.
            return ztxozt_ordinal_6958(static_cast<OZT_CREATE_SERVICE_REQUEST*>(request), &client,
                                       static_cast<OZT_CREATE_SERVICE_RESPONSE*>(response), &driver);
        case 6957:
            // 6957 takes no handle either, so the handle argument goes unused on this path.
            return ztxozt_ordinal_6957(static_cast<OZT_HANDLE_REQUEST*>(request),
                                       static_cast<OZT_EMPTY_RESPONSE*>(response));
// One case is generated per entry point in ZTXOZT_HANDLE_ENTRY_POINTS. Each passes the handle
// first and casts the raw buffers to that entry point's own request and response types.
#define CALL_ORDINAL(o, Request, Response) \
    case o:                                \
        return ztxozt_ordinal_##o(handle, static_cast<Request*>(request), static_cast<Response*>(response));
            ZTXOZT_HANDLE_ENTRY_POINTS(CALL_ORDINAL)
#undef CALL_ORDINAL
    }
    // An ordinal outside the switch calls nothing and returns all ones.
    return 0xFFFFFFFFu;
}

// The two handle-less entry points come first, then the macro appends each handle-taking one. The
// sizes come from the record types themselves, so every row carries the size field a correct call
// must state.
std::vector<Ordinal> AllOrdinals() {
    std::vector<Ordinal> all = {{6958, sizeof(OZT_CREATE_SERVICE_REQUEST), sizeof(OZT_CREATE_SERVICE_RESPONSE)},
                                {6957, sizeof(OZT_HANDLE_REQUEST), sizeof(OZT_EMPTY_RESPONSE)}};
#define LIST_ORDINAL(o, Request, Response) all.push_back({o, sizeof(Request), sizeof(Response)});
    ZTXOZT_HANDLE_ENTRY_POINTS(LIST_ORDINAL)
#undef LIST_ORDINAL
    return all;
}

// Parameterised on Ordinal, so each entry point becomes its own named test instance.
class OrdinalRecords : public ZtxoztTest, public ::testing::WithParamInterface<Ordinal> {};

// Outer records are checked before anything else: null first, then the size fields.
TEST_P(OrdinalRecords, NullAndSizeRefusedAndLogged) {
    const Ordinal o = GetParam();
    // The buffers are zeroed and 8-byte aligned. Only the leading size field is ever set, because
    // every call here is expected to be refused on its outer record.
    alignas(8) uint8_t request[64] = {}, response[64] = {};
    // The size field is the first 4 bytes of each record, so this writes a correct request size
    // and the next line a correct response size.
    std::memcpy(request, &o.requestSize, 4);
    std::memcpy(response, &o.responseSize, 4);
    // 6941 refuses a null handle before its records.
    OZT_HANDLE handle = reinterpret_cast<OZT_HANDLE>(uintptr_t{0x1000});

    // A null request is refused even though the response is well formed, and the reverse on the
    // next line.
    EXPECT_EQ(OZT_STATUS_INVALID_POINTER, CallOrdinal(o.ordinal, handle, nullptr, response));
    EXPECT_EQ(OZT_STATUS_INVALID_POINTER, CallOrdinal(o.ordinal, handle, request, nullptr));
    // One size is 4 too small and the other 4 too large, so mismatches in both directions are
    // covered; for example, a requestSize of 12 is stated as 8.
    const uint32_t wrongRequest = o.requestSize - 4, wrongResponse = o.responseSize + 4;
    std::memcpy(request, &wrongRequest, 4);
    // Only the request size is wrong here, so the refusal can come from nothing else.
    EXPECT_EQ(OZT_STATUS_INVALID_SIZE, CallOrdinal(o.ordinal, handle, request, response));
    // The correct request size is restored first, so the next INVALID_SIZE can only be blamed on
    // the response.
    std::memcpy(request, &o.requestSize, 4);
    std::memcpy(response, &wrongResponse, 4);
    EXPECT_EQ(OZT_STATUS_INVALID_SIZE, CallOrdinal(o.ordinal, handle, request, response));

    // Four calls, four entries: every refused call is logged, in call order.
    const std::vector<ZTXOZT_LOG_ENTRY> log = ZtxoztLog();
    ASSERT_EQ(4u, log.size());
    // Entry 2 is the third call, the one with the wrong request size; entry 3 is the wrong
    // response size.
    EXPECT_EQ(o.ordinal, log[2].Ordinal);
    EXPECT_EQ(OZT_STATUS_INVALID_SIZE, log[3].Status);
    // A refused record is copied by its size field only.
    ZTXOZT_LOG_RECORD record;
    // The first record kept with entry 2 is its request. A Size of 4 shows that the stated, wrong
    // size was not used as the copy length.
    ASSERT_TRUE(ztxozt_test_log_record(2, 0, &record));
    EXPECT_STREQ("request", record.Role);
    EXPECT_EQ(4u, record.Size);
}

// Instance names come from the ordinal, for example Ordinal6958.
INSTANTIATE_TEST_SUITE_P(AllEntryPoints, OrdinalRecords, ::testing::ValuesIn(AllOrdinals()),
                         [](const ::testing::TestParamInfo<Ordinal>& info) {
                             return "Ordinal" + std::to_string(info.param.ordinal);
                         });

// Each refused variant changes one thing at a time: a null client or driver version, a version
// record whose leading field is 16 rather than 12, device type DX9, and a null device. Only then
// is the full valid call made.
TEST_F(ZtxoztTest, CreateServiceChecksVersionRecordsAndDeviceType) {
    auto request = Rec<OZT_CREATE_SERVICE_REQUEST>();
    request.DeviceType = OZT_DEVICE_DX11;
    request.Device = device_;
    auto response = Rec<OZT_CREATE_SERVICE_RESPONSE>();
    OZT_VERSION client{12, 0, OZT_INTERFACE_VERSION}, driver{12, 0, 0}, wrong{16, 0, 0};
    EXPECT_EQ(OZT_STATUS_INVALID_POINTER, ztxozt_ordinal_6958(&request, nullptr, &response, &driver));
    EXPECT_EQ(OZT_STATUS_INVALID_POINTER, ztxozt_ordinal_6958(&request, &client, &response, nullptr));
    EXPECT_EQ(OZT_STATUS_INVALID_SIZE, ztxozt_ordinal_6958(&request, &wrong, &response, &driver));
    request.DeviceType = OZT_DEVICE_DX9;
    EXPECT_EQ(ZTXOZT_STATUS_UNSUPPORTED, ztxozt_ordinal_6958(&request, &client, &response, &driver));
    request.DeviceType = OZT_DEVICE_DX11;
    request.Device = nullptr;
    EXPECT_EQ(OZT_STATUS_INVALID_POINTER, ztxozt_ordinal_6958(&request, &client, &response, &driver));
    // None of the refused calls left a service behind.
    EXPECT_EQ(0u, ztxozt_test_count(ZTXOZT_COUNT_SERVICES));

    request.Device = device_;
    ASSERT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6958(&request, &client, &response, &driver));
    EXPECT_NE(nullptr, response.Service);
    EXPECT_EQ(OZT_INTERFACE_VERSION, response.Version);
    // The driver version record is written back with the interface version, although it was passed
    // in with 0 there.
    EXPECT_EQ(OZT_INTERFACE_VERSION, driver.Version);
    // Stored in service_, the fixture member that later code passes as the service handle.
    service_ = response.Service;
}

// Nested records, each on a live service and encoder: a case builds its call around the
// encoder and breaks one record.
struct NestedCase {
    const char* name;
    // A row may pass either handle to any entry point; handing the encoder where a service is
    // expected, or the reverse, exercises the unknown-handle paths.
    std::function<OZT_STATUS(OZT_HANDLE service, OZT_HANDLE encoder)> call;
    OZT_STATUS expected;
};

// Calls 6954 with the mode in request.Value and the caller's record in response.Record. The driver
// fills that record in place, so callers read the capabilities from their own variable.
OZT_STATUS Caps(OZT_HANDLE service, uint32_t mode, void* record) {
    auto request = Rec<OZT_VALUE_REQUEST>();
    request.Value = mode;
    auto response = Rec<OZT_POINTER_RESPONSE>();
    response.Record = record;
    return ztxozt_ordinal_6954(service, &request, &response);
}

// Calls 6953 with the mode and creation record. On success it destroys the new encoder at once
// through 6952, so the cases leave no extra encoder. No nested row succeeds here, so the log's
// last entry stays the creation call in those rows.
OZT_STATUS Create(OZT_HANDLE service, uint32_t mode, void* record) {
    auto request = Rec<OZT_LIST_REQUEST>();
    request.Value = mode;
    request.Records = record;
    auto response = Rec<OZT_CREATE_ENCODER_RESPONSE>();
    const OZT_STATUS status = ztxozt_ordinal_6953(service, &request, &response);
    if (status == OZT_STATUS_OK) {
        auto destroy = Rec<OZT_HANDLE_REQUEST>();
        destroy.Handle = response.Encoder;
        auto empty = Rec<OZT_EMPTY_RESPONSE>();
        EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6952(service, &destroy, &empty));
    }
    return status;
}

// Takes the entries by value, so data() stays valid for the whole call; request.Value carries the
// entry count.
OZT_STATUS Send(OZT_HANDLE encoder, std::vector<OZT_CONFIG> entries, bool nullArray = false) {
    OZT_CONFIG unused{};
    auto request = Rec<OZT_LIST_REQUEST>();
    request.Value = static_cast<uint32_t>(entries.size());
    // An empty vector's data() may be null. An empty list therefore points at a local dummy entry,
    // so a count of 0 is tested apart from a null array, which only nullArray produces.
    request.Records = nullArray ? nullptr : entries.empty() ? &unused : entries.data();
    auto response = Rec<OZT_EMPTY_RESPONSE>();
    return ztxozt_ordinal_6946(encoder, &request, &response);
}

// Calls 6945 with a list of encode items in the same layout as Send. It has no dummy entry for an
// empty list; only EncodeNullItems passes nullArray.
OZT_STATUS EncodeItems(OZT_HANDLE encoder, std::vector<OZT_ENCODE_ITEM> items, bool nullArray = false) {
    auto request = Rec<OZT_LIST_REQUEST>();
    request.Value = static_cast<uint32_t>(items.size());
    request.Records = nullArray ? nullptr : items.data();
    auto response = Rec<OZT_ENCODE_RESPONSE>();
    return ztxozt_ordinal_6945(encoder, &request, &response);
}

// Calls 6943 with the capacity in request.Value and the caller's output array in response.Array;
// each entry's own size and flags are checked.
OZT_STATUS QueryWith(OZT_HANDLE encoder, OZT_OUTPUT* entries, uint32_t capacity) {
    auto request = Rec<OZT_VALUE_REQUEST>();
    request.Value = capacity;
    auto response = Rec<OZT_LIST_RESPONSE>();
    response.Array = entries;
    return ztxozt_ordinal_6943(encoder, &request, &response);
}

// A creation record the service accepts (64x48, profile 100, level 40), as the accepted-records
// test asserts. Rows copy it and break one field.
OZT_CREATE_AVC GoodAvc() {
    auto avc = Rec<OZT_CREATE_AVC>();
    avc.Width = 64, avc.Height = 48, avc.Profile = 100, avc.Level = 40;
    return avc;
}

const NestedCase kNestedCases[] = {
    {"CapsAvcNeeds676",
     [](OZT_HANDLE s, OZT_HANDLE) {
         auto c = Rec<OZT_CAPS_SVC>();
         // Mode 1 expects the AVC capabilities record, whose Size reads back as 676 in the
         // accepted test; the SVC record is refused by size.
         return Caps(s, 1, &c);
     },
     OZT_STATUS_INVALID_SIZE},
    {"CapsSvcNeeds692",
     [](OZT_HANDLE s, OZT_HANDLE) {
         auto c = Rec<OZT_CAPS_AVC>();
         // Mode 3 given the AVC record is refused the same way.
         return Caps(s, 3, &c);
     },
     OZT_STATUS_INVALID_SIZE},
    {"CapsNullRecord", [](OZT_HANDLE s, OZT_HANDLE) { return Caps(s, 1, nullptr); }, OZT_STATUS_INVALID_POINTER},
    {"CapsMode2NotOffered",
     [](OZT_HANDLE s, OZT_HANDLE) {
         auto c = Rec<OZT_CAPS_MODE2>();
         // The mode 2 record is well formed, but mode 2 is not among the modes 6955 lists (1 and
         // 3), so it is UNSUPPORTED rather than a size error.
         return Caps(s, 2, &c);
     },
     ZTXOZT_STATUS_UNSUPPORTED},
    {"CapsMode4", [](OZT_HANDLE s, OZT_HANDLE) { return Caps(s, 4, nullptr); }, ZTXOZT_STATUS_UNSUPPORTED},
    {"CapsUnknownService",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto c = Rec<OZT_CAPS_AVC>();
         // The encoder handle is not recognised as a service, so handles of the two kinds cannot
         // stand in for each other.
         return Caps(e, 1, &c);
     },
     ZTXOZT_STATUS_UNKNOWN_HANDLE},
    {"CreateAvcNeeds64",
     [](OZT_HANDLE s, OZT_HANDLE) {
         auto c = Rec<OZT_CREATE_SVC>();
         // Mode 1 with the SVC creation record fails on size before any field is looked at.
         return Create(s, 1, &c);
     },
     OZT_STATUS_INVALID_SIZE},
    {"CreateSvcNeeds76",
     [](OZT_HANDLE s, OZT_HANDLE) {
         auto c = GoodAvc();
         // A good AVC record under mode 3 is likewise refused by size.
         return Create(s, 3, &c);
     },
     OZT_STATUS_INVALID_SIZE},
    {"CreateNullRecord", [](OZT_HANDLE s, OZT_HANDLE) { return Create(s, 1, nullptr); }, OZT_STATUS_INVALID_POINTER},
    {"CreateMode2",
     [](OZT_HANDLE s, OZT_HANDLE) {
         auto c = Rec<OZT_CREATE_MODE2>();
         return Create(s, 2, &c);
     },
     ZTXOZT_STATUS_UNSUPPORTED},
    {"CreateProfile88",
     [](OZT_HANDLE s, OZT_HANDLE) {
         auto c = GoodAvc();
         // 88 is not in the profile list the AVC capabilities report (66, 77, 100).
         c.Profile = 88;
         return Create(s, 1, &c);
     },
     ZTXOZT_STATUS_UNSUPPORTED},
    {"CreateOddWidth",
     [](OZT_HANDLE s, OZT_HANDLE) {
         auto c = GoodAvc();
         // An odd width of 65 is refused, while the good record's 64 passes.
         c.Width = 65;
         return Create(s, 1, &c);
     },
     ZTXOZT_STATUS_UNSUPPORTED},
    {"CreateBelowMinimum",
     [](OZT_HANDLE s, OZT_HANDLE) {
         auto c = GoodAvc();
         // A height of 16 is refused as too small.
         c.Height = 16;
         return Create(s, 1, &c);
     },
     ZTXOZT_STATUS_UNSUPPORTED},
    {"CreateScanType2",
     [](OZT_HANDLE s, OZT_HANDLE) {
         auto c = GoodAvc();
         // Scan type 2 is refused; the stream tests use 0 and 1.
         c.ScanType = 2;
         return Create(s, 1, &c);
     },
     ZTXOZT_STATUS_UNSUPPORTED},
    {"ReadBlockWrongSize",
     [](OZT_HANDLE, OZT_HANDLE e) {
         // 6950 is handed a rate-control record and refuses its size; the small request record is
         // left at its defaults.
         auto block = Rec<OZT_CONFIG_RATE_CONTROL>();
         auto request = Rec<OZT_SMALL_RECORD>();
         auto response = Rec<OZT_POINTER_RESPONSE>();
         response.Record = &block;
         return ztxozt_ordinal_6950(e, &request, &response);
     },
     OZT_STATUS_INVALID_SIZE},
    {"ReadSvcBlockInAvcMode",
     [](OZT_HANDLE, OZT_HANDLE e) {
         // Reading the SVC picture-structure block from an AVC encoder is refused as UNSUPPORTED;
         // the SVC test reads the same block successfully.
         auto block = Rec<OZT_CONFIG_PICTURE_CONTROL_SVC>();
         auto request = Rec<OZT_SMALL_RECORD>();
         auto response = Rec<OZT_POINTER_RESPONSE>();
         response.Record = &block;
         return ztxozt_ordinal_6935(e, &request, &response);
     },
     ZTXOZT_STATUS_UNSUPPORTED},
    {"ReadBlockUnknownEncoder",
     [](OZT_HANDLE s, OZT_HANDLE) {
         // The service handle is not a known encoder for 6940.
         auto block = Rec<OZT_CONFIG_VUI>();
         auto request = Rec<OZT_SMALL_RECORD>();
         auto response = Rec<OZT_POINTER_RESPONSE>();
         response.Record = &block;
         return ztxozt_ordinal_6940(s, &request, &response);
     },
     ZTXOZT_STATUS_UNKNOWN_HANDLE},
    {"SendNullArray", [](OZT_HANDLE, OZT_HANDLE e) { return Send(e, {}, true); }, OZT_STATUS_INVALID_POINTER},
    {"SendNoEntries", [](OZT_HANDLE, OZT_HANDLE e) { return Send(e, {}); }, OZT_STATUS_OK},
    {"SendBlockWrongSize",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto vui = Rec<OZT_CONFIG_VUI>();
         // The block type says rate control but points at a VUI record, so each block is checked
         // against the size of its declared type.
         return Send(e, {{OZT_BLOCK_RATE_CONTROL, 0, &vui}});
     },
     OZT_STATUS_INVALID_SIZE},
    {"SendNullBlock",
     [](OZT_HANDLE, OZT_HANDLE e) {
         // A null block pointer is refused before its type's contents are looked at.
         return Send(e, {{OZT_BLOCK_TYPE9, 0, nullptr}});
     },
     OZT_STATUS_INVALID_POINTER},
    {"SendNullLayer",
     [](OZT_HANDLE, OZT_HANDLE e) {
         // A null SVC layer wrapper is refused the same way.
         return Send(e, {{OZT_BLOCK_RATE_CONTROL_SVC_LAYER, 0, nullptr}});
     },
     OZT_STATUS_INVALID_POINTER},
    {"SendLayerWrongSize",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto block = Rec<OZT_CONFIG_MOTION_ESTIMATION>();
         // The layer wrapper is well formed, but the rate-control block it points to is really a
         // motion-estimation record. The size check follows the pointer one level down.
         OZT_CONFIG_RATE_CONTROL_SVC_LAYER layer{0, 0, reinterpret_cast<OZT_CONFIG_RATE_CONTROL*>(&block)};
         return Send(e, {{OZT_BLOCK_RATE_CONTROL_SVC_LAYER, 0, &layer}});
     },
     OZT_STATUS_INVALID_SIZE},
    {"SendLayerInAvcMode",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto block = Rec<OZT_CONFIG_RATE_CONTROL>();
         // A well-formed SVC layer sent to the AVC encoder is refused as UNSUPPORTED.
         OZT_CONFIG_RATE_CONTROL_SVC_LAYER layer{0, 0, &block};
         return Send(e, {{OZT_BLOCK_RATE_CONTROL_SVC_LAYER, 0, &layer}});
     },
     ZTXOZT_STATUS_UNSUPPORTED},
    {"SendUnknownType",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto block = Rec<OZT_CONFIG_RATE_CONTROL>();
         // An unrecognised block type is an argument error, not a size error, even though the
         // record is valid.
         return Send(e, {{12, 0, &block}});
     },
     ZTXOZT_STATUS_INVALID_ARGUMENT},
    {"SendPocType3",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto pc = Rec<OZT_CONFIG_PICTURE_CONTROL>();
         // Picture order count type 3 is refused; the stream cases use types 0 to 2.
         pc.PicOrderCntType = 3;
         return Send(e, {{OZT_BLOCK_PICTURE_CONTROL, 0, &pc}});
     },
     ZTXOZT_STATUS_INVALID_ARGUMENT},
    {"SendCropBeyondPicture",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto pc = Rec<OZT_CONFIG_PICTURE_CONTROL>();
         // Crop fields count pairs of columns: the 72-pixel width pads to 80 coded columns, so 40
         // crops all of it.
         pc.CropRight = 40;  // 80 columns of an 80-column coded picture
         return Send(e, {{OZT_BLOCK_PICTURE_CONTROL, 0, &pc}});
     },
     ZTXOZT_STATUS_INVALID_ARGUMENT},
    {"EncodeNullItems", [](OZT_HANDLE, OZT_HANDLE e) { return EncodeItems(e, {}, true); }, OZT_STATUS_INVALID_POINTER},
    {"EncodePictureWrongSize",
     [](OZT_HANDLE, OZT_HANDLE e) {
         // A picture item pointing at an output-info record fails its size check.
         auto picture = Rec<OZT_OUTPUT_INFO>();
         return EncodeItems(e, {{OZT_ITEM_PICTURE, 0, &picture}});
     },
     OZT_STATUS_INVALID_SIZE},
    {"EncodeType6NullField",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto record = Rec<OZT_ITEM_TYPE6_RECORD>();
         // The zeroed type-6 record has a null Data field, which is refused as a pointer error.
         return EncodeItems(e, {{OZT_ITEM_TYPE6, 0, &record}});
     },
     OZT_STATUS_INVALID_POINTER},
    {"EncodeType6NotTaken",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto record = Rec<OZT_ITEM_TYPE6_RECORD>();
         // A non-null Data passes the pointer check, but the item is still refused with
         // INVALID_ARGUMENT.
         record.Data = &record;
         return EncodeItems(e, {{OZT_ITEM_TYPE6, 0, &record}});
     },
     ZTXOZT_STATUS_INVALID_ARGUMENT},
    {"EncodeNullSurface",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto picture = Rec<OZT_PICTURE>();
         // A null surface item beside a valid picture is reported as INVALID_SURFACE, not as a
         // pointer error.
         return EncodeItems(e, {{OZT_ITEM_SURFACE, 0, nullptr}, {OZT_ITEM_PICTURE, 0, &picture}});
     },
     ZTXOZT_STATUS_INVALID_SURFACE},
    {"QueryEntryWrongSize",
     [](OZT_HANDLE, OZT_HANDLE e) {
         OZT_OUTPUT entries[2] = {Rec<OZT_OUTPUT>(), Rec<OZT_OUTPUT>()};
         // Only the second entry is mis-sized, so every entry up to the capacity is checked, not
         // just the first.
         entries[1].Size = 36;
         return QueryWith(e, entries, 2);
     },
     OZT_STATUS_INVALID_SIZE},
    {"QueryNullInfo",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto entry = Rec<OZT_OUTPUT>();
         // HAS_INFO set with Info left null is refused.
         entry.Flags = OZT_OUTPUT_FLAG_HAS_INFO;
         return QueryWith(e, &entry, 1);
     },
     OZT_STATUS_INVALID_POINTER},
    {"QueryInfoOf12Accepted",
     [](OZT_HANDLE, OZT_HANDLE e) {
         // A bare three-word array whose size field is 12 is accepted, while the next row's Size
         // of 16 is refused: the check reads the size field, not the declared type.
         uint32_t info[3] = {12, 0, 0};
         auto entry = Rec<OZT_OUTPUT>();
         entry.Flags = OZT_OUTPUT_FLAG_HAS_INFO;
         entry.Info = reinterpret_cast<OZT_OUTPUT_INFO*>(info);
         return QueryWith(e, &entry, 1);
     },
     OZT_STATUS_OK},
    {"QueryInfoOf16Refused",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto info = Rec<OZT_OUTPUT_INFO>();
         info.Size = 16;
         auto entry = Rec<OZT_OUTPUT>();
         entry.Flags = OZT_OUTPUT_FLAG_HAS_INFO;
         entry.Info = &info;
         return QueryWith(e, &entry, 1);
     },
     OZT_STATUS_INVALID_SIZE},
    {"QueryInfoUncheckedWithoutFlag",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto entry = Rec<OZT_OUTPUT>();
         // Without HAS_INFO, the null Info is never checked.
         return QueryWith(e, &entry, 1);
     },
     OZT_STATUS_OK},
    {"Entry6933ValueNot1",
     [](OZT_HANDLE, OZT_HANDLE) {
         auto request = Rec<OZT_LIST_REQUEST>();
         auto response = Rec<OZT_POINTER_RESPONSE>();
         // 6933 takes no live handle; a zeroed list request (Value 0, Records null) is refused as
         // a pointer error.
         return ztxozt_ordinal_6933(nullptr, &request, &response);
     },
     OZT_STATUS_INVALID_POINTER},
    {"Entry6933NestedSizes",
     [](OZT_HANDLE, OZT_HANDLE) {
         auto input = Rec<OZT_6933_INPUT>();
         // The response points at an input record rather than the output record the accepted call
         // uses, so the nested sizes do not match.
         auto output = Rec<OZT_6933_INPUT>();
         auto request = Rec<OZT_LIST_REQUEST>();
         request.Value = 1;
         request.Records = &input;
         auto response = Rec<OZT_POINTER_RESPONSE>();
         response.Record = &output;
         return ztxozt_ordinal_6933(nullptr, &request, &response);
     },
     OZT_STATUS_INVALID_SIZE},
    {"SetUnknownState",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto request = Rec<OZT_VALUE_REQUEST>();
         // 7 is not a state 6951 knows.
         request.Value = 7;
         auto response = Rec<OZT_EMPTY_RESPONSE>();
         return ztxozt_ordinal_6951(e, &request, &response);
     },
     ZTXOZT_STATUS_INVALID_STATE},
    {"ReinitNullHandle", [](OZT_HANDLE, OZT_HANDLE) { return ztxozt_ordinal_6941(nullptr, nullptr, nullptr); },
     OZT_STATUS_INVALID_POINTER},
    {"ReinitNullRecord",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto request = Rec<OZT_REINIT_REQUEST>();
         // Mode 1 with no reinitialisation record attached is refused as a pointer error.
         request.Mode = 1;
         auto response = Rec<OZT_EMPTY_RESPONSE>();
         return ztxozt_ordinal_6941(e, &request, &response);
     },
     OZT_STATUS_INVALID_POINTER},
    {"ReinitOtherMode",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto record = Rec<OZT_REINIT_SVC>();
         auto request = Rec<OZT_REINIT_REQUEST>();
         // Reinitialising the AVC encoder in mode 3 is refused as UNSUPPORTED.
         request.Mode = 3;
         request.Record = &record;
         auto response = Rec<OZT_EMPTY_RESPONSE>();
         return ztxozt_ordinal_6941(e, &request, &response);
     },
     ZTXOZT_STATUS_UNSUPPORTED},
    {"ReinitAvcNeeds56",
     [](OZT_HANDLE, OZT_HANDLE e) {
         // Mode 1 given the SVC reinitialisation record is refused by size.
         auto record = Rec<OZT_REINIT_SVC>();
         auto request = Rec<OZT_REINIT_REQUEST>();
         request.Mode = 1;
         request.Record = &record;
         auto response = Rec<OZT_EMPTY_RESPONSE>();
         return ztxozt_ordinal_6941(e, &request, &response);
     },
     OZT_STATUS_INVALID_SIZE},
    {"ReclaimUnknownId",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto request = Rec<OZT_VALUE_REQUEST>();
         // Buffer id 99 was never handed out by this fresh encoder.
         request.Value = 99;
         auto response = Rec<OZT_EMPTY_RESPONSE>();
         return ztxozt_ordinal_6942(e, &request, &response);
     },
     ZTXOZT_STATUS_UNKNOWN_BUFFER_ID},
    {"DestroyOnOtherHandle",
     [](OZT_HANDLE, OZT_HANDLE e) {
         auto request = Rec<OZT_HANDLE_REQUEST>();
         request.Handle = e;
         auto response = Rec<OZT_EMPTY_RESPONSE>();
         // The encoder is passed both as the owner and as the target of destruction; it is not a
         // service, so the call fails with UNKNOWN_HANDLE.
         return ztxozt_ordinal_6952(e, &request, &response);
     },
     ZTXOZT_STATUS_UNKNOWN_HANDLE},
};

// Each row runs in its own fixture, so no broken call can affect another row.
class NestedRecords : public ZtxoztTest, public ::testing::WithParamInterface<NestedCase> {};

TEST_P(NestedRecords, Answer) {
    // The fields are mode, width, height, profile, level and scan type: a 72x40 progressive AVC
    // encoder with profile 77 and level 41.
    Open(EncoderSetup{OZT_MODE_AVC, 72, 40, 77, 41, 0});
    // Clearing the log after setup makes its last entry the row's own final call.
    ztxozt_test_clear_log();
    EXPECT_EQ(GetParam().expected, GetParam().call(service_, encoder_));
    const std::vector<ZTXOZT_LOG_ENTRY> log = ZtxoztLog();
    ASSERT_FALSE(log.empty());
    // Refusals are logged with the same status the caller receives.
    EXPECT_EQ(GetParam().expected, log.back().Status);
}

INSTANTIATE_TEST_SUITE_P(Cases, NestedRecords, ::testing::ValuesIn(kNestedCases),
                         [](const ::testing::TestParamInfo<NestedCase>& info) { return info.param.name; });

// Well-formed calls of every entry point on live handles, and what the driver writes back.
TEST_F(ZtxoztTest, AcceptedRecordsAreFilledAndLogged) {
    Open(EncoderSetup{OZT_MODE_AVC, 72, 40, 77, 41, 0});

    // Capacity 10; 6955 reports two modes, 1 and 3, and writes the count back into the response.
    uint32_t modes[10] = {};
    auto modesRequest = Rec<OZT_VALUE_REQUEST>();
    modesRequest.Value = 10;
    auto modesResponse = Rec<OZT_LIST_RESPONSE>();
    modesResponse.Array = modes;
    ASSERT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6955(service_, &modesRequest, &modesResponse));
    ASSERT_EQ(2u, modesResponse.Count);
    EXPECT_EQ(1u, modes[0]);
    EXPECT_EQ(3u, modes[1]);

    auto avc = Rec<OZT_CAPS_AVC>();
    ASSERT_EQ(OZT_STATUS_OK, Caps(service_, 1, &avc));
    // The driver writes the record's size back, and profiles, levels and rate-control methods are
    // read as counted arrays.
    EXPECT_EQ(676u, avc.Size);
    EXPECT_EQ((std::vector<uint32_t>{66, 77, 100}),
              std::vector<uint32_t>(avc.Profiles, avc.Profiles + avc.NumProfiles));
    EXPECT_EQ(10u, avc.Levels[0]);
    EXPECT_EQ(42u, avc.Levels[avc.NumLevels - 1]);
    EXPECT_EQ((std::vector<uint32_t>{0, 3, 4, 6}),
              std::vector<uint32_t>(avc.RateControlMethods, avc.RateControlMethods + avc.NumRateControlMethods));
    EXPECT_NE(0u, avc.BPicturesSupported);
    EXPECT_EQ(32u, avc.MinWidth);
    EXPECT_EQ(4096u, avc.MaxHeight);
    auto svc = Rec<OZT_CAPS_SVC>();
    ASSERT_EQ(OZT_STATUS_OK, Caps(service_, 3, &svc));
    // The SVC capabilities under mode 3 report 2 temporal and 1 quality layer.
    EXPECT_EQ(2u, svc.MaxTemporalLayers);
    EXPECT_EQ(1u, svc.MaxQualityLayers);

    // Creation fills the reference count; the VUI's frame buffering is not below it.
    auto create = GoodAvc();
    // The creation record is filled in before Create destroys the encoder, so NumRefFrames can
    // still be read from it.
    ASSERT_EQ(OZT_STATUS_OK, Create(service_, 1, &create));
    EXPECT_EQ(2u, create.NumRefFrames);
    auto vui = Rec<OZT_CONFIG_VUI>();
    auto readRequest = Rec<OZT_SMALL_RECORD>();
    auto readResponse = Rec<OZT_POINTER_RESPONSE>();
    readResponse.Record = &vui;
    // This reads the VUI of the encoder opened by the fixture, not the one just destroyed.
    ASSERT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6940(encoder_, &readRequest, &readResponse));
    EXPECT_GE(vui.MaxDecFrameBuffering, 2u);

    // Every block reads with its size; what is sent reads back.
    OZT_CONFIG_PICTURE_CONTROL pc = ReadPictureControl();
    // A freshly opened 72x40 encoder reports no cropping, although neither dimension is a multiple
    // of 16.
    EXPECT_EQ(0u, pc.CropLeft + pc.CropRight + pc.CropTop + pc.CropBottom);
    pc.SlicesPerFrame = 3;
    pc.IdrPeriod = 7;
    ASSERT_EQ(OZT_STATUS_OK, SendPictureControl(pc));
    // Each field set by the send reads back on its own.
    EXPECT_EQ(3u, ReadPictureControl().SlicesPerFrame);
    EXPECT_EQ(7u, ReadPictureControl().IdrPeriod);
    OZT_CONFIG_TYPE6_BLOCK type6 = Rec<OZT_CONFIG_TYPE6_BLOCK>();
    readResponse.Record = &type6;
    EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6939(encoder_, &readRequest, &readResponse));

    // The send-configuration log keeps a copy of every block reached.
    ztxozt_test_clear_log();
    auto rc = Rec<OZT_CONFIG_RATE_CONTROL>();
    rc.TargetBitrate = 123456;
    auto me = Rec<OZT_CONFIG_MOTION_ESTIMATION>();
    ASSERT_EQ(OZT_STATUS_OK, Send(encoder_, {{OZT_BLOCK_RATE_CONTROL, 0, &rc}, {OZT_BLOCK_MOTION_ESTIMATION, 0, &me}}));
    // The copy kept under the role "block" holds the bitrate as it was sent, and the entry records
    // the ordinal and encoder handle.
    EXPECT_EQ(123456u, ZtxoztLogRecord<OZT_CONFIG_RATE_CONTROL>(0, "block").TargetBitrate);
    EXPECT_EQ(6946u, ZtxoztLog()[0].Ordinal);
    EXPECT_EQ(encoder_, ZtxoztLog()[0].Handle);

    // The unused entry points accept their records.
    OZT_SMALL_RECORD small{12, 0, 0}, smallOut{12, 0, 0};
    // The handle-less entry points 6956 and 6944 accept small records whose size field is 12.
    EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6956(nullptr, &small, &smallOut));
    EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6944(nullptr, &small, &smallOut));
    auto input = Rec<OZT_6933_INPUT>();
    auto output = Rec<OZT_6933_OUTPUT>();
    auto request6933 = Rec<OZT_LIST_REQUEST>();
    request6933.Value = 1;
    request6933.Records = &input;
    auto response6933 = Rec<OZT_POINTER_RESPONSE>();
    response6933.Record = &output;
    // With the output record of the right type, the same request that NestedSizes refuses is
    // accepted.
    EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6933(nullptr, &request6933, &response6933));
}

TEST_F(ZtxoztTest, SvcEncoderReadsLayersAndStructure) {
    // An SVC encoder: 64x48, profile 100, level 40, progressive.
    Open(EncoderSetup{OZT_MODE_SVC, 64, 48, 100, 40, 0});
    auto layerRequest = Rec<OZT_LAYER_REQUEST>();
    auto block = Rec<OZT_CONFIG_RATE_CONTROL>();
    auto response = Rec<OZT_POINTER_RESPONSE>();
    response.Record = &block;
    // Every temporal index from 0 to 2 and every quality index from 0 to 1 reads successfully,
    // while index 8 below is refused.
    for (uint32_t t = 0; t <= 2; ++t) {
        for (uint32_t q = 0; q <= 1; ++q) {
            layerRequest.TemporalLayer = t;
            layerRequest.QualityLayer = q;
            EXPECT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6934(encoder_, &layerRequest, &response)) << t << "," << q;
        }
    }
    // A layer written reads back on its own.
    auto layerBlock = Rec<OZT_CONFIG_RATE_CONTROL>();
    layerBlock.TargetBitrate = 777;
    // The fields are temporal layer 1, quality layer 0, and the block; its bitrate of 777 tags
    // this layer's settings.
    OZT_CONFIG_RATE_CONTROL_SVC_LAYER layer{1, 0, &layerBlock};
    auto structure = Rec<OZT_CONFIG_PICTURE_CONTROL_SVC>();
    structure.HighestTemporalLayer = 1;
    // The structure block comes first in the same list, raising the highest temporal layer to 1
    // before the layer block for temporal layer 1.
    ASSERT_EQ(OZT_STATUS_OK, Send(encoder_, {{OZT_BLOCK_PICTURE_CONTROL_SVC, 0, &structure},
                                             {OZT_BLOCK_RATE_CONTROL_SVC_LAYER, 0, &layer}}));
    layerRequest.TemporalLayer = 1;
    layerRequest.QualityLayer = 0;
    ASSERT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6934(encoder_, &layerRequest, &response));
    // The same response record is reused, so the layer read overwrites block with the stored
    // settings.
    EXPECT_EQ(777u, block.TargetBitrate);
    layerRequest.TemporalLayer = 8;
    EXPECT_EQ(ZTXOZT_STATUS_UNSUPPORTED, ztxozt_ordinal_6934(encoder_, &layerRequest, &response));

    auto read = Rec<OZT_CONFIG_PICTURE_CONTROL_SVC>();
    auto readRequest = Rec<OZT_SMALL_RECORD>();
    response.Record = &read;
    ASSERT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6935(encoder_, &readRequest, &response));
    // The picture-structure block reads back the value sent with the layer.
    EXPECT_EQ(1u, read.HighestTemporalLayer);
}

// A refused list takes none of its blocks.
TEST_F(ZtxoztTest, RefusedConfigurationListChangesNothing) {
    // Default setup; its picture control starts with one slice per frame.
    Open();
    OZT_CONFIG_PICTURE_CONTROL pc = ReadPictureControl();
    pc.SlicesPerFrame = 5;
    auto rc = Rec<OZT_CONFIG_RATE_CONTROL>();
    // Block type 0 is unknown, so the whole list is refused even though its first block is valid.
    EXPECT_EQ(ZTXOZT_STATUS_INVALID_ARGUMENT, Send(encoder_, {{OZT_BLOCK_PICTURE_CONTROL, 0, &pc}, {0, 0, &rc}}));
    // Still the default of 1, not the 5 sent in the refused list.
    EXPECT_EQ(1u, ReadPictureControl().SlicesPerFrame);
}

}  // namespace
