#include "platform/browser_locations.h"

namespace murmelo::platform {

std::vector<std::filesystem::path> windows_chrome_candidates(const EnvironmentLookup& environment) {
    std::vector<std::filesystem::path> candidates;
    for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
        auto value = environment(variable);
        if (!value)
            continue;
        // UTF-8 spelled out: a plain string would be read in the ANSI code page on Windows.
        const std::string joined = *value + "\\Google\\Chrome\\Application\\chrome.exe";
        candidates.emplace_back(std::u8string(joined.begin(), joined.end()));
    }
    return candidates;
}

std::vector<std::filesystem::path> linux_chrome_candidates(const EnvironmentLookup& environment) {
    std::vector<std::filesystem::path> candidates;
    if (auto path = environment("PATH")) {
        std::string_view entries = *path;
        for (std::size_t start = 0;;) {
            auto colon = entries.find(':', start);
            auto directory = entries.substr(start, colon == std::string_view::npos ? colon : colon - start);
            // Relative entries (the empty one is the current directory) are no place to look.
            if (!directory.empty() && directory.front() == '/') {
                for (const char* name : {"google-chrome-stable", "google-chrome"})
                    candidates.push_back(std::filesystem::path(directory) / name);
            }
            if (colon == std::string_view::npos)
                break;
            start = colon + 1;
        }
    }
    candidates.emplace_back("/opt/google/chrome/chrome");
    return candidates;
}

}  // namespace murmelo::platform
