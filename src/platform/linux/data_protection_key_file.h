#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace murmelo::platform {

// The per-user data protection key kept as a file: 32 raw bytes in `<dir>/data-protection.key`,
// a regular file of the user's with mode 0600, in a folder of the user's.
inline constexpr std::string_view data_protection_key_file_name = "data-protection.key";
inline constexpr std::size_t data_protection_key_size = 32;

// Reads the key into `key_out` (data_protection_key_size bytes). False: there is no key file
// yet. Every other surprise is an error, never a reason to make a new key, because replacing a
// key makes everything sealed with it unreadable.
Result<bool> read_key_file(const std::filesystem::path& dir, unsigned char* key_out);

enum class KeyFileWrite { Written, AlreadyExists };

// Writes a temporary file and links it to the final name: a crash leaves no partial key, and
// an existing key file (another instance may have made one meanwhile) is never replaced. The
// folder is created, or restricted to its owner when it is open to others.
Result<KeyFileWrite> write_key_file(const std::filesystem::path& dir, const unsigned char* key);

}  // namespace murmelo::platform
