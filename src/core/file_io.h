#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace murmelo::file_io {

// Whole-file reads and writes. Errors carry the operating system's text.
Result<std::string> read_file(const std::filesystem::path& path);

enum class Permissions {
    OwnerOnly,    // readable and writable by the owner only
    UserDefault,  // what a new file of the user normally gets: 0666 less the umask
};

// Writes a temporary file beside the target, flushes it to disk and renames it over the
// target, so a crash mid-write leaves either the old or the new content, never a mix.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   Permissions permissions = Permissions::OwnerOnly);

// Writes into the file the path names, following symbolic links, so that file stays itself: its
// mode, owner and other links are kept, and its folder need not be writable. When no file is
// there, the new one is made as write_file_atomically makes it; a link to a missing file gets
// that file created.
Result<void> write_file_in_place(const std::filesystem::path& path, std::string_view bytes,
                                 Permissions new_file_permissions = Permissions::OwnerOnly);

// Removes a file; a missing file is not an error.
Result<void> remove_file(const std::filesystem::path& path);

// Creates the directory with any missing parents. OwnerOnly: every directory it creates gets
// mode 0700, and `path` itself, when it exists already and is open to group or others, is
// restricted to 0700; existing parents are never changed.
Result<void> create_directories(const std::filesystem::path& path,
                                Permissions permissions = Permissions::OwnerOnly);

// Restricts an existing directory of the user's to 0700 when group or others may enter it. A
// missing directory is no error; a symbolic link or another user's directory is left alone.
Result<void> restrict_directory(const std::filesystem::path& path);

}  // namespace murmelo::file_io
