// The device-installation stand-in when memory runs out: opening a device-information list, with
// any one of its allocations failing, answers INVALID_HANDLE_VALUE or a whole list, never leaks.
#include <gtest/gtest.h>
#include <setupapi_standin_test.h>

#include "platform/allocationsweep.h"

namespace {

TEST(SetupOutOfMemoryTest, DeviceListIsOpenedWholeOrNotAtAll) {
    SetupStandinReset();
    // Two adapters with drivers, so that the snapshot the list takes has something to copy.
    SetupStandinAddDriver(SetupStandinAddAdapter(L"Second adapter"), L"Zeltrox, Inc.", 1, 2, 3, 4);
    HDEVINFO list = INVALID_HANDLE_VALUE;
    platform_test::ExpectEachAllocationFailureAnswered(
        true, false,
        [&] {
            list = SetupDiGetClassDevsW(&GUID_DEVCLASS_DISPLAY, nullptr, nullptr, DIGCF_PRESENT);
            return list != INVALID_HANDLE_VALUE;
        },
        [&](bool opened) {
            if (opened) {
                SP_DEVINFO_DATA device{};
                device.cbSize = sizeof(device);
                EXPECT_TRUE(SetupDiEnumDeviceInfo(list, 1, &device)) << "the list holds both adapters";
                EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
            }
            EXPECT_EQ(0u, SetupStandinGetOpenListCount());
        });
    SetupStandinReset();
}

}  // namespace
