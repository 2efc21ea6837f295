#pragma once

#include <string>
#include <string_view>

#include "app/commands.h"

namespace murmelo::app {

// The answer a peer must give to prove it knows the password:
// hex(SHA-256(sid + nonce + hex(SHA-256(password)))).
std::string expected_proof(std::string_view password, std::string_view sid, std::string_view nonce);

bool verify_remote_control(App& app, std::string_view nonce, std::string_view resp, std::string_view sid);

CommandTable verification_commands();

}  // namespace murmelo::app
