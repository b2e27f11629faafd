/*
 * Checks GetVersionExW against a fixed version. With nothing set it reports 10.0 on the NT
 * platform with an empty service-pack string. After WinStandinSetVersion it reports the given
 * major, minor and build numbers. It refuses a null pointer or a size field other than
 * sizeof(OSVERSIONINFOW). TearDown calls WinStandinResetVersion so a version set by one test never
 * reaches the next.
 */
#include <gtest/gtest.h>
#include <win_version.h>

#include <cstring>

namespace {

class WinVersion : public ::testing::Test {
protected:
    void TearDown() override { WinStandinResetVersion(); }
};

TEST_F(WinVersion, ReportsTenByDefaultAndTheSetVersion) {
    OSVERSIONINFOW info;
    // Filling with 0xAB means any field the call leaves unwritten would show as garbage, so the
    // checks below prove the call wrote them.
    std::memset(&info, 0xAB, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(10u, info.dwMajorVersion);
    EXPECT_EQ(0u, info.dwMinorVersion);
    EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_NT), info.dwPlatformId);
    EXPECT_EQ(L'\0', info.szCSDVersion[0]);

    WinStandinSetVersion(6, 1, 7601);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(6u, info.dwMajorVersion);
    EXPECT_EQ(1u, info.dwMinorVersion);
    EXPECT_EQ(7601u, info.dwBuildNumber);
}

TEST_F(WinVersion, RefusesNullAndOtherSizes) {
    EXPECT_FALSE(GetVersionExW(nullptr));
    OSVERSIONINFOW info{};
    // Any size other than sizeof(info) is refused, and dwMajorVersion stays 0, so nothing was
    // written.
    info.dwOSVersionInfoSize = 276;  // the size with 16-bit characters
    EXPECT_FALSE(GetVersionExW(&info));
    EXPECT_EQ(0u, info.dwMajorVersion);
}

}  // namespace
