#pragma once

#include <string>
#include <string_view>

namespace murmelo::platform::page_scripts {

// The script world holding the message handler; only our relay runs in it.
inline constexpr std::string_view relay_world = "murmelo-relay";
inline constexpr std::string_view handler_name = "murmeloRelay";

// Reply kinds the relay passes on to the page's invoke function.
inline constexpr std::string_view reply_json = "json";
inline constexpr std::string_view reply_raw = "raw";
inline constexpr std::string_view reply_error = "error";

// Page world, top frame, document start: window.__murmeloInvoke(command, args) -> Promise.
std::string invoke_script();
// Relay world, top frame, document start: hands the top document's calls to the handler.
std::string relay_script();

}  // namespace murmelo::platform::page_scripts
