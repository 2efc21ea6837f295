#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <set>

#include "core/file_io.h"
#include "windows/win32_test_support.h"

namespace murmelo {
namespace {

using file_io::Permissions;
using testing::TempFolder;

// The volume-unique identity of a file: the same file keeps it, a replacement gets another.
ULONGLONG file_identity(const std::filesystem::path& path) {
    auto file = win32::adopt_handle(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(file) << path;
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(GetFileInformationByHandle(file.get(), &info));
    return (ULONGLONG(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

std::set<std::wstring> entries(const std::filesystem::path& folder) {
    std::set<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

// Who the DACL lets in, as SID strings.
struct Access {
    std::set<std::wstring> allowed;
};

Access access_of(const std::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    Access access;
    EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    win32::LocalPtr<void> owned(descriptor);
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        wchar_t* sid = nullptr;
        ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid);
        win32::LocalPtr<wchar_t> owned_sid(sid);
        if (sid) access.allowed.insert(sid);
    }
    return access;
}

TEST(WindowsFileIo, AtomicWriteReplacesTheFileAndLeavesNoTemporaryBehind) {
    TempFolder folder;
    const auto path = folder.path() / L"r\u00e9glages \u2713.json";
    const std::string first("first\0with nul\r\n", 16);
    ASSERT_TRUE(file_io::write_file_atomically(path, first));
    EXPECT_EQ(*file_io::read_file(path), first);
    const ULONGLONG before = file_identity(path);

    ASSERT_TRUE(file_io::write_file_atomically(path, "second"));
    EXPECT_EQ(*file_io::read_file(path), "second");
    EXPECT_NE(file_identity(path), before) << "an atomic write puts a new file in place";
    EXPECT_EQ(entries(folder.path()), std::set<std::wstring>{path.filename()});
}

TEST(WindowsFileIo, AtomicWriteIntoAMissingFolderFailsWithTheSystemsText) {
    TempFolder folder;
    auto written = file_io::write_file_atomically(folder.path() / L"missing" / L"file", "x");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("(os error 3)"), std::string::npos) << written.error();
    EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(WindowsFileIo, InPlaceWriteKeepsTheFileItselfAndCreatesAMissingOne) {
    TempFolder folder;
    const auto path = folder.path() / L"kept.txt";
    ASSERT_TRUE(file_io::write_file_atomically(path, "a much longer first content"));
    const ULONGLONG before = file_identity(path);
    ASSERT_TRUE(file_io::write_file_in_place(path, "short"));
    EXPECT_EQ(*file_io::read_file(path), "short");
    EXPECT_EQ(file_identity(path), before);

    const auto fresh = folder.path() / L"fresh.txt";
    ASSERT_TRUE(file_io::write_file_in_place(fresh, "new"));
    EXPECT_EQ(*file_io::read_file(fresh), "new");
    EXPECT_EQ(entries(folder.path()), (std::set<std::wstring>{L"fresh.txt", L"kept.txt"}));
}

TEST(WindowsFileIo, ReadAndRemoveReportMissingFilesAsTheyShould) {
    TempFolder folder;
    const auto path = folder.path() / L"gone";
    auto read = file_io::read_file(path);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("(os error 2)"), std::string::npos) << read.error();
    EXPECT_TRUE(file_io::remove_file(path)) << "a missing file is not an error";
    ASSERT_TRUE(file_io::write_file_atomically(path, "x"));
    ASSERT_TRUE(file_io::remove_file(path));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Wine keeps the access list of what it creates but not the "protected" mark, and does not
// change an existing folder's list; both are checked on Windows itself (docs/windows-first-run.md).
TEST(WindowsFileIo, PrivateFilesAndFoldersLetOnlyTheUserAndTheSystemIn) {
    TempFolder folder;
    const auto user = win32::current_user_sid();
    ASSERT_TRUE(user) << user.error();
    const std::set<std::wstring> private_access{*user, L"S-1-5-18"};
    const std::set<std::wstring> inherited = access_of(folder.path()).allowed;
    ASSERT_NE(inherited, private_access)
        << "the temporary folder is private already: nothing to tell apart";

    const auto nested = folder.path() / L"a" / L"b";
    ASSERT_TRUE(file_io::create_directories(nested));
    for (const auto& made : {folder.path() / L"a", nested})
        EXPECT_EQ(access_of(made).allowed, private_access) << made;
    const auto secret = nested / L"secret";
    ASSERT_TRUE(file_io::write_file_atomically(secret, "s", Permissions::OwnerOnly));
    EXPECT_EQ(access_of(secret).allowed, private_access);
    EXPECT_EQ(access_of(folder.path()).allowed, inherited) << "an existing parent stays as it was";

    const auto shared = folder.path() / L"shared.txt";
    ASSERT_TRUE(file_io::write_file_atomically(shared, "s", Permissions::UserDefault));
    EXPECT_NE(access_of(shared).allowed, private_access)
        << "a user-default file gets the folder's access";

    const auto open_folder = folder.path() / L"open";
    std::filesystem::create_directory(open_folder);
    EXPECT_TRUE(file_io::restrict_directory(open_folder));
    EXPECT_TRUE(file_io::restrict_directory(folder.path() / L"missing"))
        << "a missing folder is no error";
}

}  // namespace
}  // namespace murmelo
