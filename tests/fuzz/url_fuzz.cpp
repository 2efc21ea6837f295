// WHATWG URL parsing: a parsed URL's serialization parses again to the same URL with the same
// components (serialization is idempotent), and form-urlencoded text survives a round trip.
//
// Input: the URL text, optionally followed by a newline and a base URL to resolve it against.
#include <string>

#include "core/url.h"
#include "fuzz/fuzz_check.h"

namespace {

using murmelo::url::Url;

void check_reparses(const Url& url) {
    const std::string& href = url.href();
    auto again = Url::parse(href);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->href() == href);
    FUZZ_CHECK(again->scheme() == url.scheme());
    FUZZ_CHECK(again->username() == url.username());
    FUZZ_CHECK(again->password() == url.password());
    FUZZ_CHECK(again->host() == url.host());
    FUZZ_CHECK(again->port_number() == url.port_number());
    FUZZ_CHECK(again->pathname() == url.pathname());
    FUZZ_CHECK(again->search() == url.search());
    FUZZ_CHECK(again->hash() == url.hash());
    FUZZ_CHECK(again->has_opaque_path() == url.has_opaque_path());
    FUZZ_CHECK(again->origin().serialize() == url.origin().serialize());

    // The component views are consistent slices of the serialization.
    FUZZ_CHECK(href.starts_with(url.protocol()) && url.protocol().ends_with(':'));
    FUZZ_CHECK(href.ends_with(url.hash()));
    if (url.port_number()) {
        FUZZ_CHECK(url.port() == std::to_string(*url.port_number()));
        FUZZ_CHECK(url.host() == std::string(url.hostname()) + ":" + std::string(url.port()));
    } else {
        FUZZ_CHECK(url.port().empty() && url.host() == url.hostname());
    }
    FUZZ_CHECK(url.search().empty() || url.search().starts_with('?'));
    FUZZ_CHECK(url.hash().empty() || url.hash().starts_with('#'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace murmelo;
    const auto text = fuzz::as_text(data, size);
    const auto newline = text.find('\n');
    const auto input = text.substr(0, newline);

    if (newline == std::string_view::npos) {
        if (auto parsed = Url::parse(input)) check_reparses(*parsed);
    } else {
        const auto base_text = text.substr(newline + 1);
        auto base = Url::parse(base_text);
        if (base) {
            check_reparses(*base);
            if (auto resolved = base->resolve(input)) check_reparses(*resolved);
        }
        // Resolving against a base text that does not parse fails, never crashes.
        auto against_text = Url::parse(input, base_text);
        FUZZ_CHECK(against_text.has_value() == (base && Url::parse(input, &*base).has_value()));
    }

    const auto pairs = url::parse_form_urlencoded(input);
    FUZZ_CHECK(url::parse_form_urlencoded(url::serialize_form_urlencoded(pairs)) == pairs);
    return 0;
}
