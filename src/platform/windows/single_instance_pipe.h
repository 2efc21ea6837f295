#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/single_instance.h"
#include "platform/windows/win32_util.h"

namespace murmelo::platform {

// Runs work on the UI thread; callable from any thread.
using PostToUi = std::function<void(std::function<void()>)>;

// One process per user and logon session: a named mutex in the session's namespace decides who
// is primary; the primary listens on a named pipe that only the same user may open, and a second
// launch writes its arguments there as one message and leaves.
class PipeSingleInstance final : public SingleInstance {
public:
    // Largest message a second launch may send: its arguments, UTF-8, each ending in NUL.
    static constexpr std::size_t max_message_bytes = 64 * 1024;

    PipeSingleInstance(std::string_view app_id, PostToUi post_to_ui);
    ~PipeSingleInstance() override;
    PipeSingleInstance(const PipeSingleInstance&) = delete;
    PipeSingleInstance& operator=(const PipeSingleInstance&) = delete;

    Result<InstanceRole> acquire(
        const std::vector<std::string>& arguments,
        std::function<void(std::vector<std::string>)> on_second_launch) override;

    // Gives the lock up: the pipe closes and the mutex is released, so a new process started
    // after this (a restart) becomes the primary. Later launches are no longer handed over.
    void release();

    // "Local\<app id>-<user SID>" and "\\.\pipe\<app id>-<user SID>-<session id>"; empty when
    // the user could not be determined.
    const std::wstring& mutex_name() const { return m_mutex_name; }
    const std::wstring& pipe_name() const { return m_pipe_name; }

private:
    class Listener;

    std::string m_app_id;
    PostToUi m_post_to_ui;
    std::wstring m_mutex_name;
    std::wstring m_pipe_name;
    Error m_setup_error;
    bool m_acquired = false;
    win32::UniqueHandle m_mutex;
    std::unique_ptr<Listener> m_listener;
};

// A second launch's message: each argument followed by NUL. nullopt when it is not one.
std::string encode_launch_message(const std::vector<std::string>& arguments);
std::optional<std::vector<std::string>> decode_launch_message(std::string_view message);

}  // namespace murmelo::platform
