#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <string>
#include <thread>

#include "core/worker_pool.h"
#include "platform/windows/win32_util.h"

namespace murmelo {
namespace {

// The name as a debugger sees it. Looked up at run time, as the naming side does.
std::string own_thread_description() {
    using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    static const auto get_description = reinterpret_cast<GetThreadDescriptionFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (!get_description) return "(GetThreadDescription is missing)";
    PWSTR description = nullptr;
    if (FAILED(get_description(GetCurrentThread(), &description))) return "(GetThreadDescription failed)";
    win32::LocalPtr<wchar_t> owned(description);
    return win32::to_utf8(description);
}

TEST(ThreadNames, ANamedThreadReadsItsNameBackWhole) {
    // Unlike Linux, Windows keeps long names whole, and they are UTF-16.
    const std::string names[] = {"remote-input", "a-name-well-past-fifteen-bytes", "r\u00e9seau-\u00e9coute"};
    for (const auto& name : names) {
        std::promise<std::string> seen;
        std::thread thread([&] {
            name_current_thread(name);
            seen.set_value(own_thread_description());
        });
        thread.join();
        EXPECT_EQ(seen.get_future().get(), name);
    }
}

TEST(ThreadNames, PoolThreadsCarryThePoolsNameAndIndex) {
    WorkerPool pool(1, "settings");
    std::promise<std::string> seen;
    ASSERT_TRUE(pool.post([&seen] { seen.set_value(own_thread_description()); }));
    EXPECT_EQ(seen.get_future().get(), "settings-0");
}

}  // namespace
}  // namespace murmelo
