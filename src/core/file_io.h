#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace murmelo::file_io {

// Whole-file reads and writes. Errors carry the operating system's text.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes a temporary file beside the target, flushes it to disk and renames it over the
// target, so a crash mid-write leaves either the old or the new content, never a mix.
// The file is readable and writable by its owner only.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes a file; a missing file is not an error.
Result<void> remove_file(const std::filesystem::path& path);

// Creates the directory with any missing parents.
Result<void> create_directories(const std::filesystem::path& path);

}  // namespace murmelo::file_io
