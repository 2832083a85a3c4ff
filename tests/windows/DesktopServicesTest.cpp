#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/windows/desktop/DesktopServices.hpp"
#include "VersionBlock.h"

namespace {

// The VERSIONINFO that windres compiled into this program, read back by
// GetFileVersionInfo, holds the version block's strings under its block.
TEST(DesktopServices, versionResourceHoldsTheVersionBlock) {
    const auto strings = platform::win::ResourceVersion().read();
    ASSERT_TRUE(strings.has_value());
    std::size_t found = 0;
    for (const auto& entry : versionblock::kStrings) {
        const std::string key = std::string("StringFileInfo\\") + versionblock::kBlock + "\\" + entry.key;
        SCOPED_TRACE(key);
        ASSERT_EQ(strings->count(key), 1u);
        EXPECT_EQ(strings->at(key), entry.value);
        ++found;
    }
    EXPECT_EQ(strings->size(), found);
    EXPECT_EQ(std::string(versionblock::kBlock), "080904E4");
}

TEST(DesktopServices, iconIsInTheProgram) {
    EXPECT_NE(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)), nullptr);
}

TEST(DesktopServices, systemFacts) {
    const platform::win::WindowsSystemFacts facts;
    const auto version = facts.version();
    EXPECT_EQ(version.platformId, platform::kPlatformNT);
    EXPECT_GE(version.majorVersion, 6u);
    EXPECT_TRUE(version.systemName.empty());
    // More than 4 GiB is counted whole.
    EXPECT_GT(facts.totalPhysicalMemory(), 0u);
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    ASSERT_TRUE(::GlobalMemoryStatusEx(&status));
    EXPECT_EQ(facts.totalPhysicalMemory(), status.ullTotalPhys);
}

TEST(DesktopServices, layeredWindowsAndCursors) {
    EXPECT_TRUE(platform::win::layeredWindowsOffered());
    EXPECT_FALSE(platform::win::setLayeredAlpha(nullptr, 128));
    EXPECT_TRUE(platform::win::showSystemCursor(IDC_WAIT));
    EXPECT_TRUE(platform::win::showSystemCursor(IDC_ARROW));
    EXPECT_FALSE(platform::win::showSystemCursor(MAKEINTRESOURCEA(1)));
}

// A link that nothing is registered to open is refused, not pretended.
TEST(DesktopServices, browserRefusesWhatNothingOpens) {
    platform::win::ShellBrowser browser;
    EXPECT_FALSE(browser.open("talvo-no-such-scheme:nothing"));
}

}  // namespace
