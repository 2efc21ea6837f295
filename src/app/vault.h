#pragma once

#include <optional>
#include <string>

#include "app/commands.h"

namespace murmelo::app {

// The stored remote-access password, unprotected; nullopt when none can be read.
std::optional<std::string> read_remote_password(App& app);

// Start-up: unattended access stays on only while a password can be read.
void reconcile_unattended(App& app);

CommandTable vault_commands();

}  // namespace murmelo::app
