#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace murmelo::platform {

// Hands addresses and programs to the operating system; never waits for what it starts.
class Opener {
public:
    virtual ~Opener() = default;
    // Opens the address with the system's default handler for its scheme.
    virtual Result<void> open_with_default_handler(std::string_view url) = 0;
    // Starts a program directly (no shell) with the given arguments.
    virtual Result<void> start_process(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments) = 0;
    virtual bool is_regular_file(const std::filesystem::path& path) const = 0;
    // Where Google Chrome may be installed on this system, most preferred first.
    virtual std::vector<std::filesystem::path> chrome_candidates() const = 0;
};

}  // namespace murmelo::platform
