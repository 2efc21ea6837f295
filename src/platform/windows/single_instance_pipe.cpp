#include "platform/windows/single_instance_pipe.h"

#include <aclapi.h>

#include <chrono>
#include <thread>

namespace murmelo::platform {
namespace {

// A second launch waits this long for a primary that is still starting, and for its write.
constexpr DWORD connect_wait_ms = 5000;
constexpr DWORD write_wait_ms = 5000;
// A client that connects and then says nothing is dropped after this long.
constexpr DWORD read_wait_ms = 5000;

Error failure(const std::string& what, DWORD code) {
    return Error{what + ": " + win32::os_error(code).message};
}

// Waits for an overlapped operation, or gives up (cancelling it) at the time-out or the stop.
enum class Wait { Done, TimedOut, Stopped };
Wait wait_for(HANDLE handle, OVERLAPPED& overlapped, DWORD timeout_ms, HANDLE stop) {
    HANDLE events[2] = {overlapped.hEvent, stop};
    const DWORD woke = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeout_ms);
    if (woke == WAIT_OBJECT_0) return Wait::Done;
    CancelIoEx(handle, &overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(handle, &overlapped, &ignored, TRUE);  // the buffer is ours again
    return woke == WAIT_OBJECT_0 + 1 ? Wait::Stopped : Wait::TimedOut;
}

Result<std::wstring> owner_of(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (DWORD code = GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                     nullptr, nullptr, nullptr, &descriptor);
        code != ERROR_SUCCESS)
        return win32::os_error(code);
    win32::LocalPtr<void> owned(descriptor);
    return win32::sid_text(owner);
}

}  // namespace

std::string encode_launch_message(const std::vector<std::string>& arguments) {
    std::string message;
    for (const auto& argument : arguments) {
        message += argument;
        message += '\0';
    }
    return message;
}

std::optional<std::vector<std::string>> decode_launch_message(std::string_view message) {
    std::vector<std::string> arguments;
    if (message.empty()) return arguments;
    if (message.back() != '\0') return std::nullopt;
    std::size_t start = 0;
    while (start < message.size()) {
        const auto end = message.find('\0', start);
        arguments.emplace_back(message.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// The primary's pipe server: one thread, one client at a time, each answered or dropped within
// read_wait_ms. Messages go to the UI thread through the poster.
class PipeSingleInstance::Listener {
public:
    Listener(std::wstring pipe_name, PostToUi post,
             std::function<void(std::vector<std::string>)> handler)
        : m_pipe_name(std::move(pipe_name)),
          m_post(std::move(post)),
          m_handler(std::move(handler)) {}
    ~Listener() {
        SetEvent(m_stop.get());
        if (m_thread.joinable()) m_thread.join();
    }

    Result<void> start() {
        if (!m_stop) return win32::last_error();
        auto security = win32::OwnerOnlySecurity::create();
        if (!security) return Error{security.error()};
        m_security.emplace(std::move(*security));
        // The first instance is created here, so a pipe of this name that someone else made
        // first (FILE_FLAG_FIRST_PIPE_INSTANCE) is an error, not a place to listen on.
        auto pipe = create_pipe(FILE_FLAG_FIRST_PIPE_INSTANCE);
        if (!pipe) return Error{pipe.error()};
        m_thread =
            std::thread([this, first = std::move(*pipe)]() mutable { serve(std::move(first)); });
        return {};
    }

private:
    Result<win32::UniqueHandle> create_pipe(DWORD extra_flags) {
        auto pipe = win32::adopt_handle(CreateNamedPipeW(
            m_pipe_name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | extra_flags,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            0, static_cast<DWORD>(max_message_bytes), 0, m_security->attributes()));
        if (!pipe) return failure("could not create the instance pipe", GetLastError());
        return pipe;
    }

    void serve(win32::UniqueHandle pipe) {
        auto event = win32::adopt_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event) return;
        while (pipe) {
            if (!serve_one(pipe.get(), event.get())) return;
            DisconnectNamedPipe(pipe.get());
        }
    }

    // False once the listener stops.
    bool serve_one(HANDLE pipe, HANDLE event) {
        OVERLAPPED connect{};
        connect.hEvent = event;
        ResetEvent(event);
        if (!ConnectNamedPipe(pipe, &connect)) {
            const DWORD code = GetLastError();
            if (code == ERROR_IO_PENDING) {
                if (wait_for(pipe, connect, INFINITE, m_stop.get()) == Wait::Stopped) return false;
                DWORD ignored = 0;
                if (!GetOverlappedResult(pipe, &connect, &ignored, FALSE)) return true;
            } else if (code != ERROR_PIPE_CONNECTED) {
                // A broken instance: wait a little rather than spin.
                return WaitForSingleObject(m_stop.get(), 100) == WAIT_TIMEOUT;
            }
        }
        // One byte more than allowed tells an oversized message apart.
        std::string buffer(max_message_bytes + 1, '\0');
        OVERLAPPED read{};
        read.hEvent = event;
        ResetEvent(event);
        DWORD got = 0;
        BOOL done = ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, &read);
        if (!done && GetLastError() == ERROR_IO_PENDING) {
            const Wait waited = wait_for(pipe, read, read_wait_ms, m_stop.get());
            if (waited == Wait::Stopped) return false;
            if (waited == Wait::TimedOut) return true;
            done = GetOverlappedResult(pipe, &read, &got, FALSE);
        }
        // ERROR_MORE_DATA: the message is larger than any launch may send.
        if (!done || got > max_message_bytes) return true;
        buffer.resize(got);
        if (auto arguments = decode_launch_message(buffer)) {
            m_post([handler = m_handler, arguments = std::move(*arguments)]() mutable {
                if (handler) handler(std::move(arguments));
            });
        }
        return true;
    }

    std::wstring m_pipe_name;
    PostToUi m_post;
    std::function<void(std::vector<std::string>)> m_handler;
    win32::UniqueHandle m_stop{win32::adopt_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr))};
    std::optional<win32::OwnerOnlySecurity> m_security;
    std::thread m_thread;
};

PipeSingleInstance::PipeSingleInstance(std::string_view app_id, PostToUi post_to_ui)
    : m_app_id(app_id), m_post_to_ui(std::move(post_to_ui)) {
    auto sid = win32::current_user_sid();
    if (!sid) {
        m_setup_error = Error{"could not determine the user: " + sid.error()};
        return;
    }
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const std::wstring base = win32::to_wide(m_app_id) + L"-" + *sid;
    m_mutex_name = L"Local\\" + base;
    m_pipe_name = L"\\\\.\\pipe\\" + base + L"-" + std::to_wstring(session);
}

PipeSingleInstance::~PipeSingleInstance() = default;

void PipeSingleInstance::release() {
    m_listener.reset();
    m_mutex.reset();
}

Result<InstanceRole> PipeSingleInstance::acquire(
    const std::vector<std::string>& arguments,
    std::function<void(std::vector<std::string>)> on_second_launch) {
    if (m_acquired) return make_error("the single-instance check already ran");
    m_acquired = true;
    if (m_mutex_name.empty()) return m_setup_error;

    auto security = win32::OwnerOnlySecurity::create();
    if (!security) return Error{security.error()};
    m_mutex =
        win32::adopt_handle(CreateMutexW(security->attributes(), FALSE, m_mutex_name.c_str()));
    const DWORD created = GetLastError();
    if (!m_mutex) return failure("could not create the instance mutex", created);
    if (created != ERROR_ALREADY_EXISTS) {
        auto listener =
            std::make_unique<Listener>(m_pipe_name, m_post_to_ui, std::move(on_second_launch));
        if (auto started = listener->start(); !started) return Error{started.error()};
        m_listener = std::move(listener);
        return InstanceRole::Primary;
    }
    m_mutex.reset();

    const std::string message = encode_launch_message(arguments);
    if (message.size() > max_message_bytes)
        return make_error("the arguments are too long to hand to the running instance");

    // The primary creates its pipe just after the mutex: while it is not there yet, wait.
    win32::UniqueHandle pipe;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(connect_wait_ms);
    for (;;) {
        pipe = win32::adopt_handle(CreateFileW(
            m_pipe_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) break;
        const DWORD code = GetLastError();
        if (std::chrono::steady_clock::now() >= deadline ||
            (code != ERROR_FILE_NOT_FOUND && code != ERROR_PIPE_BUSY))
            return failure("the running instance does not answer", code);
        if (code == ERROR_PIPE_BUSY)
            WaitNamedPipeW(m_pipe_name.c_str(), 100);
        else
            Sleep(20);
    }
    // Only a pipe of our own user's may hear our arguments.
    auto owner = owner_of(pipe.get());
    auto user = win32::current_user_sid();
    if (!owner || !user || *owner != *user)
        return make_error("the instance pipe belongs to another user");

    auto event = win32::adopt_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return win32::last_error();
    OVERLAPPED write{};
    write.hEvent = event.get();
    DWORD written = 0;
    BOOL done =
        WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &written, &write);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        if (wait_for(pipe.get(), write, write_wait_ms, nullptr) != Wait::Done)
            return make_error("the running instance did not take the arguments in time");
        done = GetOverlappedResult(pipe.get(), &write, &written, FALSE);
    }
    if (!done)
        return failure("could not hand the arguments to the running instance", GetLastError());
    if (written != message.size())
        return make_error("the running instance took only part of the arguments");
    // Returns once the primary has read the message: closing before that may lose it. The
    // primary disconnects only after its read, so a pipe it has already left counts as read.
    if (!FlushFileBuffers(pipe.get())) {
        const DWORD code = GetLastError();
        if (code != ERROR_PIPE_NOT_CONNECTED && code != ERROR_BROKEN_PIPE)
            return failure("the running instance did not read the arguments", code);
    }
    return InstanceRole::Secondary;
}

}  // namespace murmelo::platform
