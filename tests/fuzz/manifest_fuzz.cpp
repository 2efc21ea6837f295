// The release manifest: an accepted manifest yields a semantic version that is written exactly as
// it parses, an absolute package address in its serialized form, and a signature that is the
// text of a minisign signature file.
#include <string>

#include "app/updates.h"
#include "core/json.h"
#include "core/semver.h"
#include "core/url.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace murmelo;

std::string written(const semver::Version& version) {
    std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                      std::to_string(version.patch);
    for (std::size_t i = 0; i < version.pre_release.size(); ++i)
        out += (i == 0 ? "-" : ".") + version.pre_release[i];
    if (!version.build.empty()) out += "+" + version.build;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    const std::string manifest_url = "https://talvora.example/downloads/latest.json";
    auto release = app::parse_manifest(text, manifest_url, "linux-x86_64");
    if (!release) return 0;

    auto version = semver::Version::parse(release->version);
    FUZZ_CHECK(version.has_value());
    FUZZ_CHECK(written(*version) == release->version);
    FUZZ_CHECK(semver::compare(*version, *version) == 0);

    auto package = url::Url::parse(release->url);
    FUZZ_CHECK(package.has_value() && package->href() == release->url);
    // A relative address is taken relative to the manifest, never as something else.
    FUZZ_CHECK(url::Url::parse(release->url, manifest_url).value().href() == release->url);

    FUZZ_CHECK(release->signature.starts_with("untrusted comment:"));

    auto document = json::parse_strict(text);
    FUZZ_CHECK(document.has_value());
    FUZZ_CHECK(release->notes == json::get_string(*document, "notes"));
    FUZZ_CHECK(release->pub_date == json::get_string(*document, "pub_date"));
    return 0;
}
