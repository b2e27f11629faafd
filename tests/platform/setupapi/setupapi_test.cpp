// Device-installation stand-in: the walk over display adapters and their drivers that
// finds the maker's driver version, record sizes, injected failures and list lifetime.
#include <gtest/gtest.h>
#include <setupapi_standin_test.h>

#include <cstring>

namespace {

// The four 16-bit parts of a packed driver version; equality compares all four.
struct Version {
    int major = 0, minor = 0, build = 0, revision = 0;
    bool operator==(const Version& o) const {
        return major == o.major && minor == o.minor && build == o.build && revision == o.revision;
    }
};

// The walk a caller makes: every present display adapter, its compatible drivers, the
// first whose provider is exactly the maker's. Answers 1 when the list cannot be opened.
int FindMakersDriver(Version* found) {
    *found = Version{};
    HDEVINFO list = SetupDiGetClassDevsW(&GUID_DEVCLASS_DISPLAY, nullptr, nullptr, DIGCF_PRESENT);
    // Answers 1 only when the list cannot be opened. Otherwise the answer is 0 even when no driver
    // matches, and found stays all zero.
    if (list == INVALID_HANDLE_VALUE) return 1;
    bool done = false;
    SP_DEVINFO_DATA device;
    std::memset(&device, 0, sizeof(device));
    device.cbSize = sizeof(device);
    for (DWORD d = 0; !done && SetupDiEnumDeviceInfo(list, d, &device); ++d) {
        // The results of the build, set and get-selected calls are not checked. When the build
        // fails, enumeration finds no drivers, so nothing is found.
        SetupDiBuildDriverInfoList(list, &device, SPDIT_COMPATDRIVER);
        SP_DRVINFO_DATA_V2_W driver;
        std::memset(&driver, 0, sizeof(driver));
        driver.cbSize = sizeof(driver);
        SetupDiSetSelectedDriverW(list, &device, nullptr);
        SetupDiGetSelectedDriverW(list, &device, &driver);
        // Stops at the first driver whose provider string equals the maker's exactly, including
        // case and spacing, and done also ends the adapter loop.
        for (DWORD i = 0; !done && SetupDiEnumDriverInfoW(list, &device, SPDIT_COMPATDRIVER, i, &driver); ++i) {
            if (std::wcscmp(driver.ProviderName, L"Zeltrox, Inc.") == 0) {
                // The version packs four 16-bit fields, from bits 63-48 (major) down to 15-0
                // (revision). For example, 15.301.1002.65535 yields major 15 and revision 65535.
                found->major = static_cast<int>((driver.DriverVersion >> 48) & 0xFFFF);
                found->minor = static_cast<int>((driver.DriverVersion >> 32) & 0xFFFF);
                found->build = static_cast<int>((driver.DriverVersion >> 16) & 0xFFFF);
                found->revision = static_cast<int>(driver.DriverVersion & 0xFFFF);
                done = true;
            }
        }
    }
    // Every path that opened the list destroys it, so the open-list count in TearDown stays 0.
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    return 0;
}

class SetupApiTest : public ::testing::Test {
protected:
    void SetUp() override { SetupStandinReset(); }
    void TearDown() override {
        EXPECT_EQ(0u, SetupStandinGetOpenListCount()) << "device-information list left open";
        SetupStandinReset();
    }
};

TEST_F(SetupApiTest, DriverWalkFindsTheMakersVersion) {
    struct Case {
        const char* name;
        void (*arrange)();
        Version expected;
    };
    const Case cases[] = {
        {"default adapter", [] {}, {14, 299, 0, 0}},
        {"second adapter, second driver",
         [] {
             SetupStandinClearAdapters();
             const UINT other = SetupStandinAddAdapter(L"Other Adapter");
             SetupStandinAddDriver(other, L"Other Corp.", 30, 1, 2, 3);
             const UINT ours = SetupStandinAddAdapter(L"Zeltrox Adapter");
             SetupStandinAddDriver(ours, L"Microsoft", 10, 0, 0, 1);
             // The first adapter's only driver comes from another provider, so the second
             // adapter's second driver is the match.
             SetupStandinAddDriver(ours, L"Zeltrox, Inc.", 15, 301, 1002, 65535);
         },
         {15, 301, 1002, 65535}},
        {"first match wins",
         [] {
             const UINT second = SetupStandinAddAdapter(L"Second");
             SetupStandinAddDriver(second, L"Zeltrox, Inc.", 16, 0, 0, 0);
         },
         {14, 299, 0, 0}},
        {"provider compared exactly",
         [] {
             SetupStandinClearAdapters();
             // One provider differs only in case and the other has a trailing space, so neither
             // matches and found stays zero.
             SetupStandinAddDriver(SetupStandinAddAdapter(L"A"), L"zeltrox, inc.", 14, 300, 0, 0);
             SetupStandinAddDriver(SetupStandinAddAdapter(L"B"), L"Zeltrox, Inc. ", 14, 300, 0, 0);
         },
         {0, 0, 0, 0}},
        {"no adapters", [] { SetupStandinClearAdapters(); }, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupStandinReset();
        c.arrange();
        Version found;
        EXPECT_EQ(0, FindMakersDriver(&found));
        EXPECT_EQ(c.expected, found);
    }
}

TEST_F(SetupApiTest, InjectedFailuresAreAnsweredAsThePlatformAnswers) {
    // The failed class-devs call resets found to zero and answers 1, and the following call
    // succeeds.
    SetupStandinInjectFailure(SETUP_STANDIN_CALL_GET_CLASS_DEVS, 0, 1, TRUE);
    Version found{1, 1, 1, 1};
    EXPECT_EQ(1, FindMakersDriver(&found));
    EXPECT_EQ(Version{}, found);
    EXPECT_EQ(0, FindMakersDriver(&found));  // the next call succeeds
    EXPECT_EQ((Version{14, 299, 0, 0}), found);

    // A driver list that cannot be built leaves the driver unseen.
    SetupStandinInjectFailure(SETUP_STANDIN_CALL_BUILD_DRIVER_INFO_LIST, 0, 0, TRUE);
    EXPECT_EQ(0, FindMakersDriver(&found));
    EXPECT_EQ(Version{}, found);
}

TEST_F(SetupApiTest, RecordsOfTheWrongSizeAndUnknownHandlesAreRefused) {
    HDEVINFO list = SetupDiGetClassDevsW(&GUID_DEVCLASS_DISPLAY, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(INVALID_HANDLE_VALUE, list);
    SP_DEVINFO_DATA device{};
    // A record four bytes short is refused.
    device.cbSize = sizeof(device) - 4;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(list, 0, &device));
    device.cbSize = sizeof(device);
    ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 0, &device));
    EXPECT_FALSE(SetupDiEnumDeviceInfo(list, 1, &device));  // past the only adapter

    SP_DRVINFO_DATA_V2_W driver{};
    driver.cbSize = sizeof(driver);
    // Drivers cannot be enumerated before the list is built, and nothing is selected until a
    // driver is set.
    EXPECT_FALSE(SetupDiEnumDriverInfoW(list, &device, SPDIT_COMPATDRIVER, 0, &driver));  // list not built yet
    ASSERT_TRUE(SetupDiBuildDriverInfoList(list, &device, SPDIT_COMPATDRIVER));
    EXPECT_FALSE(SetupDiGetSelectedDriverW(list, &device, &driver));  // nothing selected

    const DWORD sizes[] = {0, 1564, sizeof(SP_DRVINFO_DATA_V2_W) + 4, sizeof(SP_DRVINFO_DATA_V2_W) - 8};
    for (DWORD size : sizes) {
        // Any size that happens to equal a valid record size is skipped, so only wrong sizes are
        // tested.
        if (size == sizeof(SP_DRVINFO_DATA_V2_W) || size == sizeof(SP_DRVINFO_DATA_V1_W)) continue;
        driver.cbSize = size;
        EXPECT_FALSE(SetupDiEnumDriverInfoW(list, &device, SPDIT_COMPATDRIVER, 0, &driver)) << size;
    }
    driver.cbSize = sizeof(driver);
    ASSERT_TRUE(SetupDiEnumDriverInfoW(list, &device, SPDIT_COMPATDRIVER, 0, &driver));
    EXPECT_STREQ(L"Zeltrox, Inc.", driver.ProviderName);
    // Index 1 is past the only driver.
    EXPECT_FALSE(SetupDiEnumDriverInfoW(list, &device, SPDIT_COMPATDRIVER, 1, &driver));

    // A short record without date and version is filled up to its size only.
    SP_DRVINFO_DATA_V2_W shortRecord;
    std::memset(&shortRecord, 0xAB, sizeof(shortRecord));
    // With a V1-size record, the fields past the V1 size keep the 0xAB fill, so DriverVersion is
    // left untouched.
    shortRecord.cbSize = sizeof(SP_DRVINFO_DATA_V1_W);
    ASSERT_TRUE(SetupDiEnumDriverInfoW(list, &device, SPDIT_COMPATDRIVER, 0, &shortRecord));
    EXPECT_STREQ(L"Zeltrox, Inc.", shortRecord.ProviderName);
    EXPECT_EQ(0xABABABABABABABABull, shortRecord.DriverVersion);

    // Selecting the enumerated driver makes it the selected one.
    ASSERT_TRUE(SetupDiSetSelectedDriverW(list, &device, &driver));
    SP_DRVINFO_DATA_V2_W selected{};
    selected.cbSize = sizeof(selected);
    ASSERT_TRUE(SetupDiGetSelectedDriverW(list, &device, &selected));
    EXPECT_EQ(driver.DriverVersion, selected.DriverVersion);

    // The address of an int is not a list, and destroying INVALID_HANDLE_VALUE is refused.
    int notAList = 0;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(&notAList, 0, &device));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(&notAList));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(INVALID_HANDLE_VALUE));
    // The refused handles leave the count at one, which is the list still open.
    EXPECT_EQ(1u, SetupStandinGetOpenListCount());
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));  // already gone
    // A null class GUID gives no list.
    EXPECT_EQ(INVALID_HANDLE_VALUE, SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT));
}

TEST_F(SetupApiTest, OtherClassesListNoAdaptersAndListsKeepTheirSnapshot) {
    // A class other than the display class.
    const GUID other = {0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    HDEVINFO empty = SetupDiGetClassDevsW(&other, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(INVALID_HANDLE_VALUE, empty);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(empty, 0, &device));

    HDEVINFO display = SetupDiGetClassDevsW(&GUID_DEVCLASS_DISPLAY, nullptr, nullptr, DIGCF_PRESENT);
    // The adapters are cleared after the list is opened, and the open list keeps the snapshot it
    // took.
    SetupStandinClearAdapters();  // the open list still sees the adapter
    EXPECT_TRUE(SetupDiEnumDeviceInfo(display, 0, &device));
    // A device record of one list is not a device of another.
    EXPECT_FALSE(SetupDiBuildDriverInfoList(empty, &device, SPDIT_COMPATDRIVER));
    EXPECT_EQ(2u, SetupStandinGetOpenListCount());
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(empty));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(display));
}

}  // namespace
