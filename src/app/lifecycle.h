#pragma once

#include "app/commands.h"

namespace murmelo::app {

CommandTable lifecycle_commands();

}  // namespace murmelo::app
