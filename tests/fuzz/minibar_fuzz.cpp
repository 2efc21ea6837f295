// The mini-bar state a page sends: an accepted state is put into scripts only as compact JSON
// that parses back to the value the page sent, and "show" is read from that value.
#include "app/minibar.h"
#include "core/json.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace murmelo;
    const auto text = fuzz::as_text(data, size);
    auto update = app::read_minibar_state(text);
    if (!update) return 0;
    FUZZ_CHECK(text.size() <= app::max_minibar_state_bytes);
    auto sent = json::parse_strict(text);
    FUZZ_CHECK(sent.has_value());
    auto scripted = json::parse_strict(update->state_json);
    FUZZ_CHECK(scripted.has_value() && *scripted == *sent);
    FUZZ_CHECK(json::write_compact(*scripted).value() == update->state_json);
    FUZZ_CHECK(update->show == json::get_bool(*sent, "show").value_or(false));
    // No line terminator in the text, so the value cannot end the statement it is put into.
    FUZZ_CHECK(update->state_json.find_first_of("\r\n") == std::string::npos);
    return 0;
}
