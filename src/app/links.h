#pragma once

#include <string>
#include <string_view>

#include "app/commands.h"
#include "core/url.h"

namespace murmelo::app {

// Opens http and https addresses in Google Chrome when it is installed and starts, otherwise
// with the system's default handler; mailto (cleaned by clean_mail_link) and tel always with the
// default handler; anything else not at all. At most 3 programs start in any one second; later
// links are dropped. Reports nothing.
void open_external(App& app, const url::Url& url);

// A mailto link with its addresses and only the to, cc, bcc, subject and body fields (names
// compared percent-decoded, in any case), in their order; attach and the like go, and so does
// the fragment.
std::string clean_mail_link(const url::Url& mailto);

inline constexpr std::string_view fallback_file_name = "Talvora file";

// The name proposed in the save dialog: the characters no file name should hold and control
// characters dropped, at most 120 kept, and the fallback when nothing but white space is left.
std::string clean_file_name(std::string_view name);

// open_link and save_file.
CommandTable links_commands();

}  // namespace murmelo::app
