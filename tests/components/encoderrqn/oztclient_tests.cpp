// The driver client: binding of the entry-point table and each wrapper's checks, in order,
// against a driver staged through the loader that logs what reaches it.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "fakedriver.h"
#include "wrappercases.h"

using vxr::test::FakeDriver;

namespace {

using namespace vxr::test;

// Runs every case once per wrapper from Wrappers(). SetUp only stages the fake driver and does not
// bind it, so each test decides whether the entry-point table is filled. TearDown restores the
// default loader so no staging carries over into the next test.
class OztWrapper : public ::testing::TestWithParam<Wrapper> {
protected:
    void SetUp() override { FakeDriver::Install(); }
    void TearDown() override { ozt_set_loader(nullptr); }
    // Holds the records the wrapper requests point into; each test gets its own copy.
    Nested nested;
};

TEST_P(OztWrapper, RefusesNullsAndSizesWithoutCallingTheDriver) {
    FakeDriver::Bind();
    // Each mutation maps to the status the client must answer. A null record gives invalid pointer
    // and a wrong size field gives invalid size.
    const struct {
        Mutation mutation;
        OZT_STATUS expected;
    } cases[] = {{kNullRequest, OZT_STATUS_INVALID_POINTER},
                 {kNullResponse, OZT_STATUS_INVALID_POINTER},
                 {kRequestSize, OZT_STATUS_INVALID_SIZE},
                 {kResponseSize, OZT_STATUS_INVALID_SIZE}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, GetParam().run(nested, c.mutation)) << c.mutation;
    }
    // No refusal may log a driver call; the checks happen before the entry point is called.
    EXPECT_TRUE(FakeDriver::S().calls.empty());
}

TEST_P(OztWrapper, PassesValidRecordsAndTheDriverStatus) {
    FakeDriver::Bind();
    // A distinctive status for this ordinal lets the test tell that the driver's own answer came
    // back, rather than a status the client produced.
    FakeDriver::S().status[GetParam().ordinal] = 0x8000ABCDu;
    EXPECT_EQ(0x8000ABCDu, GetParam().run(nested, kValid));
    // Exactly one call must reach the driver for one valid wrapper call.
    ASSERT_EQ(1u, FakeDriver::S().calls.size());
    EXPECT_EQ(GetParam().ordinal, FakeDriver::S().calls[0].ordinal);
    if (GetParam().ordinal != 6957) {
        EXPECT_EQ(Handle(), FakeDriver::S().calls[0].handle);
    }
}

TEST_P(OztWrapper, AnswersNoEntryPointBeforeTheLibraryIsLoaded) {
    // The entry-point check comes first: even null records get this answer.
    EXPECT_EQ(OZT_STATUS_NO_ENTRY_POINT, GetParam().run(nested, kValid));
    EXPECT_EQ(OZT_STATUS_NO_ENTRY_POINT, GetParam().run(nested, kNullRequest));
    // Without Bind nothing was loaded. The wrapper answers from the empty table and never loads
    // the library itself.
    EXPECT_EQ(0, FakeDriver::S().loads);
}

TEST_P(OztWrapper, AnswersNoEntryPointWhenItsOrdinalIsMissing) {
    // The ordinal is marked missing before Bind, so resolving it fails while the table is filled
    // and that wrapper's slot stays empty.
    FakeDriver::S().missing = {GetParam().ordinal};
    FakeDriver::Bind();
    EXPECT_EQ(OZT_STATUS_NO_ENTRY_POINT, GetParam().run(nested, kValid));
    EXPECT_TRUE(FakeDriver::S().calls.empty());
}

INSTANTIATE_TEST_SUITE_P(All, OztWrapper, ::testing::ValuesIn(Wrappers()),
                         [](const ::testing::TestParamInfo<Wrapper>& info) { return info.param.name; });

// Nested records, lists and the special rules, each case with its status; a refused call never
// reaches the driver, an accepted one reaches it once.
struct NestedCase {
    const char* name;
    std::function<OZT_STATUS(Nested&)> call;
    OZT_STATUS expected;
};

// Every case runs against a driver that is already installed and bound, so only the client's
// checks decide whether the call gets through.
class OztNested : public ::testing::TestWithParam<NestedCase> {
protected:
    void SetUp() override {
        FakeDriver::Install();
        FakeDriver::Bind();
    }
    void TearDown() override { ozt_set_loader(nullptr); }
};

TEST_P(OztNested, Checks) {
    Nested nested;
    EXPECT_EQ(GetParam().expected, GetParam().call(nested));
    // An accepted case reaches the driver exactly once, and any refused case reaches it zero
    // times.
    EXPECT_EQ(GetParam().expected == OZT_STATUS_OK ? 1u : 0u, FakeDriver::S().calls.size());
}

// The request's third field selects the mode, and the response's pointer field names the
// capability record. Which record size passes depends on that mode.
OZT_STATUS Caps(uint32_t mode, void* record) {
    _OZT_VALUE_REQUEST q = {16, 0, mode, 0};
    _OZT_POINTER_RESPONSE r = {16, 0, record};
    return ozt_get_encoder_caps(Handle(), &q, &r);
}

OZT_STATUS Create(uint32_t mode, void* record) {
    _OZT_LIST_REQUEST q = {32, 0, mode, record, 0};
    _OZT_CREATE_ENCODER_RESPONSE r = {16, 0, nullptr};
    return ozt_create_encoder(Handle(), &q, &r);
}

// The kind goes into the request field the special rule reads. The request's pointer names the
// nested record, and the response's pointer names the result record.
OZT_STATUS Entry6933(uint32_t kind, void* record, void* result) {
    _OZT_ENTRY6933_REQUEST q = {32, 0, kind, record, 0};
    _OZT_POINTER_RESPONSE r = {16, 0, result};
    return ozt_entry_6933(Handle(), &q, &r);
}

// The count comes from the vector. With nullArray the count stays but the array pointer is null,
// so Send({}, true) sends count 0 with a null array.
OZT_STATUS Send(const std::vector<_OZT_CONFIG>& entries, bool nullArray = false) {
    _OZT_LIST_REQUEST q = {32, 0, static_cast<uint32_t>(entries.size()),
                           nullArray ? nullptr : const_cast<_OZT_CONFIG*>(entries.data()), 0};
    _OZT_RESPONSE r = {8, 0};
    return ozt_send_config(Handle(), &q, &r);
}

// A zeroed block with the given size field.
struct Block {
    // Buffers shorter than 4 bytes are padded to 4 so the 4-byte size copy stays in bounds;
    // Block(0) holds 4 zero bytes. The vector value-initialises, so every byte after the size
    // field is zero.
    explicit Block(uint32_t size) : bytes(size < 4 ? 4 : size) { std::memcpy(bytes.data(), &size, 4); }
    void* get() { return bytes.data(); }
    std::vector<uint8_t> bytes;
};

// Send-config lists: every type's block at its size passes; a size off by four in any of them fails.
OZT_STATUS SendAllTypes(uint32_t wrongType) {
    // Indexed by config type 1 to 10; slot 0 is never read.
    static const uint32_t sizes[] = {0, 120, 84, 88, 36, 544, 276, 72, 80, 16, 56};
    std::vector<Block> blocks;
    // A type that matches wrongType gets a block 4 bytes too large. For example, SendAllTypes(5)
    // makes the type 5 block 36 + 4 = 40 bytes, and its size field says 40.
    for (uint32_t type = 1; type <= 10; ++type) blocks.emplace_back(sizes[type] + (type == wrongType ? 4 : 0));
    std::vector<_OZT_CONFIG> entries;
    // Pointers are taken only after the blocks vector has stopped growing. Block index type - 1
    // pairs each entry with its own block, because the blocks start at type 1.
    for (uint32_t type = 1; type <= 10; ++type) entries.push_back({type, blocks[type - 1].get()});
    // With wrongType 0 no type matches, so every block carries its expected size.
    return Send(entries);
}

OZT_STATUS Encode(const std::vector<_OZT_ENCODE_ITEM>& items, bool nullArray = false) {
    _OZT_LIST_REQUEST q = {32, 0, static_cast<uint32_t>(items.size()),
                           nullArray ? nullptr : const_cast<_OZT_ENCODE_ITEM*>(items.data()), 0};
    _OZT_ENCODE_RESPONSE r = {12, 0, 0};
    return ozt_encode(Handle(), &q, &r);
}

// Takes the outputs by value so the array the response points to is writable and lives for the
// whole call. The request's value carries the capacity, which equals the number of outputs.
OZT_STATUS Query(std::vector<_OZT_OUTPUT> outputs, bool nullArray = false) {
    _OZT_VALUE_REQUEST q = {16, 0, static_cast<uint32_t>(outputs.size()), 0};
    _OZT_QUERY_OUTPUTS_RESPONSE r = {24, 0, 0, nullArray ? nullptr : outputs.data()};
    return ozt_query_outputs(Handle(), &q, &r);
}

_OZT_PICTURE Picture(uint32_t size) {
    _OZT_PICTURE picture = {};
    picture.size = size;
    return picture;
}

_OZT_OUTPUT_INFO Info(uint32_t size) {
    _OZT_OUTPUT_INFO info = {};
    info.size = size;
    return info;
}

// The size defaults to the record's own size. Cases pass other values, such as 44, 36 or 40, to
// make the client refuse the entry.
_OZT_OUTPUT Output(uint32_t flags, _OZT_OUTPUT_INFO* info, uint32_t size = sizeof(_OZT_OUTPUT)) {
    _OZT_OUTPUT out = {};
    out.size = size;
    out.flags = flags;
    out.info = info;
    return out;
}

// Modes 1 to 3 have their capability or creation record checked. With mode 4 even a null record is
// passed through.
const NestedCase kNestedCases[] = {
    // Capability records by mode.
    {"CapsMode1", [](Nested& n) { return Caps(1, &n.capsAvc); }, OZT_STATUS_OK},
    {"CapsMode1WithSvcRecord", [](Nested& n) { return Caps(1, &n.capsSvc); }, OZT_STATUS_INVALID_SIZE},
    {"CapsMode1Null", [](Nested&) { return Caps(1, nullptr); }, OZT_STATUS_INVALID_POINTER},
    {"CapsMode2", [](Nested& n) { return Caps(2, n.capsMode2); }, OZT_STATUS_OK},
    {"CapsMode2WithAvcRecord", [](Nested& n) { return Caps(2, &n.capsAvc); }, OZT_STATUS_INVALID_SIZE},
    {"CapsMode3", [](Nested& n) { return Caps(3, &n.capsSvc); }, OZT_STATUS_OK},
    {"CapsMode3WithAvcRecord", [](Nested& n) { return Caps(3, &n.capsAvc); }, OZT_STATUS_INVALID_SIZE},
    {"CapsMode4Unchecked", [](Nested&) { return Caps(4, nullptr); }, OZT_STATUS_OK},
    // Creation records by mode.
    {"CreateMode1", [](Nested& n) { return Create(1, &n.createAvc); }, OZT_STATUS_OK},
    {"CreateMode1WithSvcRecord", [](Nested& n) { return Create(1, &n.createSvc); }, OZT_STATUS_INVALID_SIZE},
    {"CreateMode2", [](Nested& n) { return Create(2, n.createMode2); }, OZT_STATUS_OK},
    {"CreateMode3", [](Nested& n) { return Create(3, &n.createSvc); }, OZT_STATUS_OK},
    {"CreateMode3Null", [](Nested&) { return Create(3, nullptr); }, OZT_STATUS_INVALID_POINTER},
    {"CreateMode4Unchecked", [](Nested&) { return Create(4, nullptr); }, OZT_STATUS_OK},
    // Entry 6933: request +8 must be 1 before its nested records are looked at.
    {"Entry6933", [](Nested& n) { return Entry6933(1, n.record6933, n.result6933); }, OZT_STATUS_OK},
    {"Entry6933KindNotOne", [](Nested& n) { return Entry6933(2, n.record6933, n.result6933); },
     OZT_STATUS_INVALID_POINTER},
    {"Entry6933KindBeforeSizes", [](Nested& n) { return Entry6933(0, n.result6933, n.record6933); },
     OZT_STATUS_INVALID_POINTER},
    {"Entry6933RequestRecordSize", [](Nested& n) { return Entry6933(1, n.result6933, n.result6933); },
     OZT_STATUS_INVALID_SIZE},
    {"Entry6933ResponseRecordNull", [](Nested& n) { return Entry6933(1, n.record6933, nullptr); },
     OZT_STATUS_INVALID_POINTER},
    {"Entry6933ResponseRecordSize", [](Nested& n) { return Entry6933(1, n.record6933, n.record6933); },
     OZT_STATUS_INVALID_SIZE},
    // Block readers check the block they are pointed to.
    {"ReadBlockNull",
     [](Nested&) {
         // With a null block pointer in the response, the reader is refused before any size is
         // looked at.
         _OZT_RECORD12 q = {12, 0, 0};
         _OZT_POINTER_RESPONSE r = {16, 0, nullptr};
         return ozt_get_vui_config(Handle(), &q, &r);
     },
     OZT_STATUS_INVALID_POINTER},
    {"ReadBlockWrongSize",
     [](Nested&) {
         // The size field of 120 does not match the rate-control reader's record, so the call is
         // refused as invalid size.
         Block block(120);
         _OZT_RECORD12 q = {12, 0, 0};
         _OZT_POINTER_RESPONSE r = {16, 0, block.get()};
         return ozt_get_rate_control_config(Handle(), &q, &r);
     },
     OZT_STATUS_INVALID_SIZE},
    {"ReadLayerWrongSize",
     [](Nested&) {
         Block block(88);
         // The layer request is a 20-byte record; the block it points at has a size field of 88,
         // which this reader refuses.
         _OZT_LAYER_REQUEST q = {20, 0, 0, 0, 0};
         _OZT_POINTER_RESPONSE r = {16, 0, block.get()};
         return ozt_get_rate_control_config_svc(Handle(), &q, &r);
     },
     OZT_STATUS_INVALID_SIZE},
    // Send-configuration lists.
    {"SendNullArray", [](Nested&) { return Send({}, true); }, OZT_STATUS_INVALID_POINTER},
    {"SendEmptyList",
     [](Nested& n) {
         // A count of zero with a non-null array passes. SendNullArray above shows that a null
         // array is refused even when the count is zero.
         _OZT_LIST_REQUEST q = {32, 0, 0, n.entries, 0};
         _OZT_RESPONSE r = {8, 0};
         return ozt_send_config(Handle(), &q, &r);
     },
     OZT_STATUS_OK},
    {"SendEveryType", [](Nested&) { return SendAllTypes(0); }, OZT_STATUS_OK},
    {"SendType1Size", [](Nested&) { return SendAllTypes(1); }, OZT_STATUS_INVALID_SIZE},
    {"SendType5Size", [](Nested&) { return SendAllTypes(5); }, OZT_STATUS_INVALID_SIZE},
    {"SendType10Size", [](Nested&) { return SendAllTypes(10); }, OZT_STATUS_INVALID_SIZE},
    {"SendNullBlock",
     [](Nested&) {
         // A config entry of a known type with a null block is refused as invalid pointer.
         return Send({{3, nullptr}});
     },
     OZT_STATUS_INVALID_POINTER},
    {"SendLayer",
     [](Nested&) {
         Block block(84);
         // Type 11 entries point to a layer record, and the layer record in turn points to a
         // rate-control block. A size field of 84 passes here, while 88 in SendLayerBlockSize is
         // refused.
         _OZT_CONFIG_RATE_CONTROL_SVC_LAYER layer = {1, 0, static_cast<_OZT_CONFIG_RATE_CONTROL*>(block.get())};
         return Send({{11, &layer}});
     },
     OZT_STATUS_OK},
    {"SendLayerNullEntry",
     [](Nested&) {
         return Send({{11, nullptr}});
     },
     OZT_STATUS_INVALID_POINTER},
    {"SendLayerNullBlock",
     [](Nested&) {
         _OZT_CONFIG_RATE_CONTROL_SVC_LAYER layer = {1, 0, nullptr};
         return Send({{11, &layer}});
     },
     OZT_STATUS_INVALID_POINTER},
    {"SendLayerBlockSize",
     [](Nested&) {
         Block block(88);
         _OZT_CONFIG_RATE_CONTROL_SVC_LAYER layer = {1, 0, static_cast<_OZT_CONFIG_RATE_CONTROL*>(block.get())};
         return Send({{11, &layer}});
     },
     OZT_STATUS_INVALID_SIZE},
    {"SendUnknownTypeUnchecked",
     [](Nested&) {
         // Types outside 1 to 11, such as 12 and 0, are not inspected, so even null blocks pass.
         return Send({{12, nullptr}, {0, nullptr}});
     },
     OZT_STATUS_OK},
    // Encode items.
    {"EncodeNullArray", [](Nested&) { return Encode({}, true); }, OZT_STATUS_INVALID_POINTER},
    {"EncodePicture",
     [](Nested&) {
         _OZT_PICTURE picture = Picture(sizeof(_OZT_PICTURE));
         // A type 2 surface entry is passed through as given, so EncodeNullSurfaceUnchecked
         // succeeds with a null surface as well.
         _OZT_SURFACE_DX11 surface = {nullptr, 0};
         return Encode({{2, &surface}, {1, &picture}});
     },
     OZT_STATUS_OK},
    {"EncodeNullSurfaceUnchecked",
     [](Nested&) {
         _OZT_PICTURE picture = Picture(sizeof(_OZT_PICTURE));
         return Encode({{2, nullptr}, {1, &picture}});
     },
     OZT_STATUS_OK},
    {"EncodeNullPicture",
     [](Nested&) {
         return Encode({{1, nullptr}});
     },
     OZT_STATUS_INVALID_POINTER},
    {"EncodePictureSize",
     [](Nested&) {
         // A picture whose size field is 48 instead of the record's own size is refused.
         _OZT_PICTURE picture = Picture(48);
         return Encode({{1, &picture}});
     },
     OZT_STATUS_INVALID_SIZE},
    {"EncodeType6",
     [](Nested&) {
         int target = 0;
         // A type 6 record must carry its own size and a non-null pointer field. The cases below
         // break each of these in turn.
         _OZT_ENCODE_TYPE6 record = {sizeof(_OZT_ENCODE_TYPE6), 0, {0, 0}, &target};
         return Encode({{6, &record}});
     },
     OZT_STATUS_OK},
    {"EncodeType6Null",
     [](Nested&) {
         return Encode({{6, nullptr}});
     },
     OZT_STATUS_INVALID_POINTER},
    {"EncodeType6Size",
     [](Nested&) {
         int target = 0;
         _OZT_ENCODE_TYPE6 record = {20, 0, {0, 0}, &target};
         return Encode({{6, &record}});
     },
     OZT_STATUS_INVALID_SIZE},
    {"EncodeType6NullField",
     [](Nested&) {
         _OZT_ENCODE_TYPE6 record = {sizeof(_OZT_ENCODE_TYPE6), 0, {0, 0}, nullptr};
         return Encode({{6, &record}});
     },
     OZT_STATUS_INVALID_POINTER},
    // Output entries: the request's capacity says how many are checked.
    {"QueryNullArray", [](Nested&) { return Query({Output(0, nullptr)}, true); }, OZT_STATUS_INVALID_POINTER},
    {"QueryOutputSize", [](Nested&) { return Query({Output(0, nullptr, 44)}); }, OZT_STATUS_INVALID_SIZE},
    {"QuerySecondOutputSize",
     [](Nested&) {
         // The first entry passes, but the second entry's size of 36 is refused, so every entry up
         // to the capacity is checked.
         return Query({Output(0, nullptr), Output(0, nullptr, 36)});
     },
     OZT_STATUS_INVALID_SIZE},
    {"QueryWithoutInfoFlagUnchecked", [](Nested&) { return Query({Output(0x1, nullptr)}); }, OZT_STATUS_OK},
    {"QueryInfoNull", [](Nested&) { return Query({Output(0x2, nullptr)}); }, OZT_STATUS_INVALID_POINTER},
    {"QueryInfo24",
     [](Nested&) {
         // Only flag 0x2 makes the client inspect the info record. With flag 0x1 a null info
         // passes, and with 0x2 info sizes 24 and 12 pass while 16 is refused.
         _OZT_OUTPUT_INFO info = Info(24);
         return Query({Output(0x2, &info)});
     },
     OZT_STATUS_OK},
    {"QueryInfo12",
     [](Nested&) {
         _OZT_OUTPUT_INFO info = Info(12);
         return Query({Output(0x2, &info)});
     },
     OZT_STATUS_OK},
    {"QueryInfo16",
     [](Nested&) {
         _OZT_OUTPUT_INFO info = Info(16);
         return Query({Output(0x2, &info)});
     },
     OZT_STATUS_INVALID_SIZE},
    // Order of the checks: the record's own size before what it points to, list entries in order.
    {"CapsSizeBeforeNested",
     [](Nested&) {
         // A request size of 20 is refused before the null caps record for mode 1 is looked at.
         _OZT_VALUE_REQUEST q = {20, 0, 1, 0};
         _OZT_POINTER_RESPONSE r = {16, 0, nullptr};
         return ozt_get_encoder_caps(Handle(), &q, &r);
     },
     OZT_STATUS_INVALID_SIZE},
    {"Entry6933SizeBeforeKind",
     [](Nested&) {
         _OZT_ENTRY6933_REQUEST q = {32, 0, 0, nullptr, 0};
         // A response size of 20 is refused as invalid size, even though kind 0 would also be
         // refused as invalid pointer, so record sizes come first.
         _OZT_POINTER_RESPONSE r = {20, 0, nullptr};
         return ozt_entry_6933(Handle(), &q, &r);
     },
     OZT_STATUS_INVALID_SIZE},
    {"SendSizeBeforeNullArray",
     [](Nested&) {
         // A response size of 12 is refused before the null array with count 1 is looked at.
         _OZT_LIST_REQUEST q = {32, 0, 1, nullptr, 0};
         _OZT_RESPONSE r = {12, 0};
         return ozt_send_config(Handle(), &q, &r);
     },
     OZT_STATUS_INVALID_SIZE},
    {"SendFirstBadEntryAnswers",
     [](Nested&) {
         // The first entry, type 2 with a null block, answers invalid pointer. The type 5 block of
         // 16 bytes, which does not match type 5's size of 36, is never reached.
         return Send({{2, nullptr}, {5, Block(16).get()}});
     },
     OZT_STATUS_INVALID_POINTER},
    {"EncodeFirstBadItemAnswers",
     [](Nested&) {
         _OZT_PICTURE picture = Picture(48);
         // The 48-byte picture answers invalid size before the null type 6 item is checked.
         return Encode({{1, &picture}, {6, nullptr}});
     },
     OZT_STATUS_INVALID_SIZE},
    {"QuerySizeBeforeInfo", [](Nested&) { return Query({Output(0x2, nullptr, 40)}); }, OZT_STATUS_INVALID_SIZE},
    // Handles: re-initialisation refuses a null encoder, the others pass it on.
    {"ReinitNullHandle",
     [](Nested& n) {
         // Re-initialisation is the one wrapper shown here that refuses a null encoder handle
         // itself.
         _OZT_REINIT_REQUEST q = {24, 0, 1, &n.createAvc};
         _OZT_RESPONSE r = {8, 0};
         return ozt_reinit_encoder(nullptr, &q, &r);
     },
     OZT_STATUS_INVALID_POINTER},
    {"DestroyNullHandlePassedOn",
     [](Nested&) {
         _OZT_HANDLE_REQUEST q = {24, 0, nullptr, 0};
         _OZT_RESPONSE r = {8, 0};
         // Destroy passes a null handle on, so the call reaches the driver and the driver's OK
         // comes back.
         return ozt_destroy_encoder(nullptr, &q, &r);
     },
     OZT_STATUS_OK},
};

INSTANTIATE_TEST_SUITE_P(All, OztNested, ::testing::ValuesIn(kNestedCases),
                         [](const ::testing::TestParamInfo<NestedCase>& info) { return info.param.name; });

// ---- binding ------------------------------------------------------------------------------

class OztBinding : public ::testing::Test {
protected:
    // SetUp only stages the fake driver; the table is filled by a successful create-service call,
    // which the tests below drive.
    void SetUp() override { FakeDriver::Install(); }
    void TearDown() override { ozt_set_loader(nullptr); }

    // Builds a create-service request around a dummy device; requestSize lets a test break the
    // size field. On success the returned handle must be the fake driver's service handle.
    static OZT_STATUS CreateService(uint32_t requestSize = sizeof(_OZT_CREATE_SERVICE_REQUEST)) {
        int device = 0;
        _OZT_CREATE_SERVICE_REQUEST q = {requestSize, 0, OZT_DEVICE_DX11, &device, 0};
        _OZT_CREATE_SERVICE_RESPONSE r = {sizeof(r), 0, nullptr, 0};
        const OZT_STATUS status = ozt_create_service(&q, &r);
        if (status == OZT_STATUS_OK) {
            EXPECT_EQ(FakeDriver::ServiceHandle(), r.service);
        }
        return status;
    }
    // Serves as a probe of the table. It can reach the driver only after a successful create has
    // bound the library; otherwise it answers no entry point.
    static OZT_STATUS Reclaim() {
        _OZT_VALUE_REQUEST q = {16, 0, 1, 0};
        _OZT_RESPONSE r = {8, 0};
        return ozt_reclaim_output_resource(Handle(), &q, &r);
    }
};

TEST_F(OztBinding, RefusedCreateLoadsNothing) {
    EXPECT_EQ(OZT_STATUS_INVALID_SIZE, CreateService(20));
    _OZT_CREATE_SERVICE_RESPONSE r = {sizeof(r), 0, nullptr, 0};
    EXPECT_EQ(OZT_STATUS_INVALID_POINTER, ozt_create_service(nullptr, &r));
    // Neither refused create loaded the library.
    EXPECT_EQ(0, FakeDriver::S().loads);
    // Refused creates also leave the table empty.
    EXPECT_EQ(OZT_STATUS_NO_ENTRY_POINT, Reclaim());
}

TEST_F(OztBinding, AbsentLibraryIsTriedAgain) {
    FakeDriver::S().libraryPresent = false;
    EXPECT_EQ(OZT_STATUS_LIBRARY_NOT_LOADED, CreateService());
    // A failed load is not remembered, so the second attempt loads again and the count reaches 2.
    EXPECT_EQ(OZT_STATUS_LIBRARY_NOT_LOADED, CreateService());
    EXPECT_EQ(2, FakeDriver::S().loads);
    EXPECT_EQ(OZT_STATUS_NO_ENTRY_POINT, Reclaim());
    FakeDriver::S().libraryPresent = true;
    EXPECT_EQ(OZT_STATUS_OK, CreateService());
    EXPECT_EQ(OZT_STATUS_OK, CreateService());
    // The count reaches 3: the two failed loads plus one successful one. The second successful
    // create reuses the bound library.
    EXPECT_EQ(3, FakeDriver::S().loads);  // loaded once, kept
    EXPECT_EQ(OZT_STATUS_OK, Reclaim());
}

// A library that cannot be loaded for want of memory is not taken for an absent one.
TEST_F(OztBinding, LoadOutOfMemoryIsAnsweredAndTriedAgain) {
    // The loader fails with errno set to ENOMEM, which the client answers as out of memory rather
    // than as a missing library.
    static const OztLoader starved = {[](const wchar_t*) -> VXR_MODULE {
                                          errno = ENOMEM;
                                          return nullptr;
                                      },
                                      FakeDriver::Resolve};
    ozt_set_loader(&starved);
    EXPECT_EQ(OZT_STATUS_OUT_OF_MEMORY, CreateService());
    // The second attempt is again out of memory, and OztFailure maps that status to
    // VXR_OUT_OF_MEMORY.
    EXPECT_EQ(VXR_OUT_OF_MEMORY, OztFailure(CreateService(), VXR_ENCODER_NOT_PRESENT));
    // Reinstating the fake loader makes the next create succeed, so the out-of-memory failure was
    // not kept.
    FakeDriver::Install();
    EXPECT_EQ(OZT_STATUS_OK, CreateService());
}

TEST_F(OztBinding, MissingCreateServiceLoadsAgainEachTime) {
    // With ordinal 6958 unresolved, creation answers no entry point. Each attempt loads again, and
    // no call reaches the driver.
    FakeDriver::S().missing = {6958};
    EXPECT_EQ(OZT_STATUS_NO_ENTRY_POINT, CreateService());
    EXPECT_EQ(OZT_STATUS_NO_ENTRY_POINT, CreateService());
    EXPECT_EQ(2, FakeDriver::S().loads);
    EXPECT_TRUE(FakeDriver::S().calls.empty());
}

TEST_F(OztBinding, OnlyTheMissingEntryPointIsRefused) {
    FakeDriver::S().missing = {6942};
    EXPECT_EQ(OZT_STATUS_OK, CreateService());
    // Only the unresolved ordinal is refused; the table still binds every other entry point.
    EXPECT_EQ(OZT_STATUS_NO_ENTRY_POINT, Reclaim());
    _OZT_VALUE_REQUEST q = {16, 0, 1, 0};
    _OZT_RESPONSE r = {8, 0};
    EXPECT_EQ(OZT_STATUS_OK, ozt_set_encoder_state(Handle(), &q, &r));
    // The log holds just the create call's and the state call's ordinals, in that order; the
    // refused reclaim logged nothing.
    EXPECT_EQ((std::vector<int>{6958, 6951}), FakeDriver::Ordinals());
}

TEST_F(OztBinding, ConcurrentFirstCallsLoadOnce) {
    // A slow load widens the window in which two first calls could both fill the table.
    static const OztLoader slow = {[](const wchar_t* name) {
                                       // The 20 ms delay keeps the first loader busy while the
                                       // other threads arrive.
                                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                       return FakeDriver::Load(name);
                                   },
                                   FakeDriver::Resolve};
    ozt_set_loader(&slow);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    // All eight threads race to make the first create-service call.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&ok] {
            int device = 0;
            _OZT_CREATE_SERVICE_REQUEST q = {sizeof(q), 0, OZT_DEVICE_DX11, &device, 0};
            _OZT_CREATE_SERVICE_RESPONSE r = {sizeof(r), 0, nullptr, 0};
            if (ozt_create_service(&q, &r) == OZT_STATUS_OK) ok++;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(8, ok.load());
    // Every thread succeeded, yet the library was loaded only once, so concurrent first calls
    // share a single binding.
    EXPECT_EQ(1, FakeDriver::S().loads);
}

}  // namespace
