#include "platform/windows/installer_msi.h"

#include <gtest/gtest.h>

#include "platform/windows/deep_links_registry.h"

namespace murmelo::platform {
namespace {

TEST(MsiInstaller, OnlyAWindowsInstallerPackageIsStartedAndTheProcessEndsOnlyThen) {
    const std::string signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    EXPECT_TRUE(is_msi_package(signature + "rest"));
    for (const std::string& other :
         {std::string("MZ\x90\x00", 4), signature.substr(0, 7), std::string()})
        EXPECT_FALSE(is_msi_package(other));

    bool ended = false;
    MsiInstaller installer([&] { ended = true; });
    auto refused = installer.install("MZ an executable, not an installer package");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the update package is not a Windows Installer package");
    EXPECT_FALSE(ended);
}

TEST(MsiInstaller, RunsMsiexecPassivelyWithThePackageAsOneArgument) {
    const std::wstring line = msiexec_command_line(L"C:\\Windows\\system32\\msiexec.exe",
                                                   L"C:\\Users\\Jos\u00e9 M\\Temp\\update 1.msi");
    EXPECT_EQ(split_command_line(line),
              (std::vector<std::string>{"C:\\Windows\\system32\\msiexec.exe", "/i",
                                        "C:\\Users\\Jos\u00e9 M\\Temp\\update 1.msi", "/passive"}));
}

}  // namespace
}  // namespace murmelo::platform
