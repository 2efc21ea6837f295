#include "platform/windows/data_protection_windows.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace murmelo::platform {
namespace {

TEST(WindowsDataProtection, ProtectedBytesComeBackExactlyAndHideThePlainText) {
    WindowsDataProtection protection;
    for (const std::string& plain :
         {std::string("correct horse battery staple"), std::string("p\u00e4ss \u2713 \U0001F511"),
          std::string("a\0b", 3), std::string()}) {
        auto sealed = protection.protect(plain);
        ASSERT_TRUE(sealed) << sealed.error();
        EXPECT_GT(sealed->size(), plain.size());
        if (!plain.empty()) {
            EXPECT_EQ(sealed->find(plain), std::string::npos);
        }
        auto opened = protection.unprotect(*sealed);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(*opened, plain);
    }
}

TEST(WindowsDataProtection, DamagedOrForeignBlobsAreRefusedWithTheSystemsText) {
    WindowsDataProtection protection;
    auto sealed = protection.protect("secret");
    ASSERT_TRUE(sealed);
    std::string damaged = *sealed;
    // The blob ends with its signature.
    damaged.back() = static_cast<char>(damaged.back() ^ 0x5a);
    for (const std::string& bad :
         {damaged, std::string("secret"), std::string(), sealed->substr(0, 20)}) {
        auto opened = protection.unprotect(bad);
        ASSERT_FALSE(opened) << "unprotected " << bad.size() << " bytes";
        EXPECT_NE(opened.error().find("(os error "), std::string::npos) << opened.error();
    }
}

}  // namespace
}  // namespace murmelo::platform
