// The settings files (trusted.json, remote-sessions.json, default-monitor): what a reader accepts
// is written back by the writer and read again to the same records.
#include <string>

#include "app/settings.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace murmelo;
    const auto text = fuzz::as_text(data, size);

    if (auto trusted = app::parse_trusted(text)) {
        const auto written = app::serialize_trusted(*trusted);
        auto again = app::parse_trusted(written);
        FUZZ_CHECK(again.has_value() && *again == *trusted);
        FUZZ_CHECK(app::serialize_trusted(*again) == written);
    }

    if (auto sessions = app::parse_sessions(text)) {
        const auto written = app::serialize_sessions(*sessions);
        auto again = app::parse_sessions(written);
        FUZZ_CHECK(again.has_value() && *again == *sessions);
        FUZZ_CHECK(app::serialize_sessions(*again) == written);
    }

    // 0 is also the fallback for unreadable text, so only other values must round-trip.
    if (const auto index = app::parse_monitor_index(text); index != 0)
        FUZZ_CHECK(app::parse_monitor_index(std::to_string(index)) == index);
    return 0;
}
