#include "core/worker_pool.h"
#include "platform/windows/win32_util.h"

namespace murmelo {

void name_current_thread(const std::string& name) {
    // Looked up at run time: Windows 10 before 1607 lacks it (and so do older mingw headers).
    // Debuggers and crash dumps show the name; without it only the name is lost.
    using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description =
        reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(GetCurrentThread(), win32::to_wide(name).c_str());
}

}  // namespace murmelo
