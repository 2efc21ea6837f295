// Strict JSON: whatever parses is written back and parses again to the same value, and writing
// that value again gives the same text.
#include "core/json.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace murmelo;
    const auto text = fuzz::as_text(data, size);
    auto parsed = json::parse_strict(text);
    if (!parsed) return 0;
    // The parser admits valid UTF-8 only, so the writer never meets a string it must refuse.
    auto written = json::write_compact(*parsed);
    FUZZ_CHECK(written.has_value());
    auto again = json::parse_strict(*written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *parsed);
    auto rewritten = json::write_compact(*again);
    FUZZ_CHECK(rewritten.has_value() && *rewritten == *written);
    return 0;
}
