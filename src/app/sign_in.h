#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "core/url.h"

namespace murmelo::app {

// base64url(SHA-256(verifier)), the S256 proof-key challenge.
std::string sign_in_challenge(std::string_view verifier);

// A service address: the path resolved against the base, with the parameters form-encoded as
// its query. Errors are the URL parser's text.
Result<url::Url> service_address(const url::Url& base, std::string_view path, const url::FormPairs& query);

// Runs on the UI thread with the links of one announcement of the deep-link service: a
// murmelo://login link with a valid ticket completes the pending sign-in in the main window.
void handle_deep_links(App& app, const std::vector<std::string>& urls);

// google_sign_in.
CommandTable sign_in_commands();

}  // namespace murmelo::app
