#include "core/url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::url {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// WHATWG conformance data (web-platform-tests url/resources/urltestdata.json)

struct KnownFailure {
    std::string_view input;
    std::optional<std::string_view> base;
    std::string_view reason;
};

// Cases this parser cannot match, each with the reason. Keep it honest: a listed case that passes
// fails the test.
const std::vector<KnownFailure> known_failures = {};

bool is_known_failure(const std::string& input, const std::optional<std::string>& base) {
    for (const auto& known : known_failures) {
        if (known.input == input && known.base == base) return true;
    }
    return false;
}

struct DataCase {
    std::string input;
    std::optional<std::string> base;
};

std::string describe(const DataCase& c) {
    return json(c.input).dump() + " against " + (c.base ? json(*c.base).dump() : "no base");
}

DataCase read_case(const json& test) {
    DataCase c{test.at("input").get<std::string>(), std::nullopt};
    if (!test.at("base").is_null()) c.base = test.at("base").get<std::string>();
    return c;
}

// relativeTo marks a failure without a base that does parse against a base (with a hierarchical
// path, or any base). A special-scheme input is only relative against a base of its own scheme.
std::vector<std::string> bases_for_relative(std::string_view input,
                                            const std::string& relative_to) {
    if (relative_to.empty()) return {};
    std::vector<std::string> bases = {input.substr(0, 6) == "https:"
                                          ? "https://example.org/dir/file"
                                          : "http://example.org/dir/file"};
    if (relative_to == "any-base") bases.push_back("sc:opaque-path");
    return bases;
}

// Returns what went wrong, or nothing when the case passes.
std::string check_case(const json& test, const DataCase& c) {
    const Result<Url> url = c.base ? Url::parse(c.input, *c.base) : Url::parse(c.input);

    if (test.value("failure", false)) {
        if (url) return "expected failure, got " + url->href();
        for (const auto& base : bases_for_relative(c.input, test.value("relativeTo", ""))) {
            if (!Url::parse(c.input, base)) return "does not parse against " + base;
        }
        return {};
    }
    if (!url) return "unexpected failure";

    std::string_view query = url->search();
    if (!query.empty()) query.remove_prefix(1);
    const std::pair<std::string_view, std::string> members[] = {
        {"href", url->href()},
        {"protocol", std::string(url->protocol())},
        {"username", std::string(url->username())},
        {"password", std::string(url->password())},
        {"host", std::string(url->host())},
        {"hostname", std::string(url->hostname())},
        {"port", std::string(url->port())},
        {"pathname", std::string(url->pathname())},
        {"search", std::string(url->search())},
        {"hash", std::string(url->hash())},
        {"origin", url->origin().serialize()},
        {"searchParams", serialize_form_urlencoded(parse_form_urlencoded(query))},
    };
    std::string problems;
    for (const auto& [name, actual] : members) {
        if (!test.contains(name)) continue;
        const auto expected = test.at(name).get<std::string>();
        if (expected == actual) continue;
        if (!problems.empty()) problems += "; ";
        problems += std::string(name) + ": expected " + json(expected).dump() + ", got " +
                    json(actual).dump();
    }
    return problems;
}

json load_test_data() {
    std::ifstream file(MURMELO_TEST_DATA_DIR "/urltestdata.json");
    return file ? json::parse(file) : json::array();
}

TEST(UrlConformance, MatchesWhatwgTestData) {
    const json data = load_test_data();

    int total = 0;
    int passed = 0;
    std::size_t known_seen = 0;
    std::vector<std::string> unexpected;
    for (const json& test : data) {
        if (test.is_string()) continue;  // comment
        ++total;
        const DataCase c = read_case(test);
        const std::string problem = check_case(test, c);
        const bool known = is_known_failure(c.input, c.base);
        if (known) ++known_seen;
        if (problem.empty() && known) {
            unexpected.push_back(describe(c) + ": listed as a known failure but passes");
        } else if (!problem.empty() && !known) {
            unexpected.push_back(describe(c) + ": " + problem);
        }
        if (problem.empty()) ++passed;
    }

    std::cout << "url conformance: " << passed << "/" << total << std::endl;

    ASSERT_GT(total, 0) << "no cases read from urltestdata.json";
    std::ostringstream report;
    for (const auto& line : unexpected) report << line << '\n';
    EXPECT_TRUE(unexpected.empty()) << report.str();
    EXPECT_EQ(known_seen, known_failures.size()) << "a known failure is not in the data";
    EXPECT_LE(known_failures.size() * 50, static_cast<std::size_t>(total))
        << "known failures exceed 2% of the cases";
}

// A serialization parses back to the same URL, whatever input produced it.
TEST(UrlConformance, SerializationsReparseUnchanged) {
    int parsed = 0;
    for (const json& test : load_test_data()) {
        if (test.is_string()) continue;
        const DataCase c = read_case(test);
        const auto url = c.base ? Url::parse(c.input, *c.base) : Url::parse(c.input);
        if (!url) continue;
        ++parsed;
        const auto again = Url::parse(url->href());
        ASSERT_TRUE(again) << describe(c) << " gave " << url->href();
        EXPECT_EQ(again->href(), url->href()) << describe(c);
    }
    EXPECT_GT(parsed, 0);
}

// ---------------------------------------------------------------------------------------------
// UTS 46 conformance data (Unicode's IdnaTestV2.txt), read for ToASCII the way URLs use it:
// nontransitional, CheckBidi and CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off. The data itself is made with UseSTD3ASCIIRules on; the mapping table of
// the same Unicode version tells which code points that decides.

// Status codes of the checks those flags switch off: hyphens (V2, V3), DNS lengths (A4_1, A4_2,
// and X3 and X4_2, which the data gives for an empty label) and STD3 (U1). The file's header also
// puts P4 under VerifyDnsLength, but its cases use P4 for an A-label that does not decode, which
// is a failure for URLs too.
bool is_switched_off_status(std::string_view code) {
    return code == "V2" || code == "V3" || code == "A4_1" || code == "A4_2" || code == "X3" ||
           code == "X4_2" || code == "U1";
}

std::string trim(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const auto end = s.find_last_not_of(" \t");
    return std::string(s.substr(begin, end - begin + 1));
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The data escapes some code points as \uXXXX or \x{XXXX}.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::size_t digits = 0;
        std::size_t length = 0;  // of the whole escape
        if (s.substr(i, 2) == "\\u" && i + 6 <= s.size()) {
            digits = i + 2;
            length = 6;
        } else if (s.substr(i, 3) == "\\x{" && s.find('}', i) != std::string_view::npos) {
            digits = i + 3;
            length = s.find('}', i) + 1 - i;
        }
        if (length == 0) {
            out += s[i];
            continue;
        }
        const std::size_t count = length == 6 ? 4 : length - 4;
        append_utf8(out, static_cast<char32_t>(
                             std::stoul(std::string(s.substr(digits, count)), nullptr, 16)));
        i += length - 1;
    }
    return out;
}

std::vector<char32_t> code_points(std::string_view utf8) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (int k = 1; k < length && i + static_cast<std::size_t>(k) < utf8.size(); ++k) {
            c = (c << 6) |
                (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        out.push_back(c);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

// The statuses of IdnaMappingTable.txt that tell whether a case depends on UseSTD3ASCIIRules.
enum class IdnaStatus { valid, mapped, ignored, disallowed, std3 };

struct StatusRange {
    char32_t first;
    char32_t last;
    IdnaStatus status;
};

std::vector<StatusRange> load_statuses(const std::string& path) {
    std::vector<StatusRange> ranges;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        const auto semicolon = line.find(';');
        if (semicolon == std::string::npos) continue;
        const std::string name =
            trim(line.substr(semicolon + 1, line.find(';', semicolon + 1) - semicolon - 1));
        IdnaStatus status = IdnaStatus::valid;
        if (name.rfind("disallowed_STD3", 0) == 0) {
            status = IdnaStatus::std3;
        } else if (name == "disallowed") {
            status = IdnaStatus::disallowed;
        } else if (name == "mapped") {
            status = IdnaStatus::mapped;
        } else if (name == "ignored") {
            status = IdnaStatus::ignored;
        }
        const std::string range = trim(line.substr(0, semicolon));
        const auto dots = range.find("..");
        const auto first = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
        const auto last =
            dots == std::string::npos
                ? first
                : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
        ranges.push_back({first, last, status});
    }
    return ranges;
}

IdnaStatus status_of(const std::vector<StatusRange>& table, char32_t c) {
    for (const auto& range : table) {
        if (c >= range.first && c <= range.last) return range.status;
    }
    return IdnaStatus::disallowed;
}

struct IdnaCase {
    int line = 0;
    std::string source;
    std::string to_unicode;
    std::string to_ascii;               // toAsciiN
    std::vector<std::string> statuses;  // of toAsciiN, switched-off checks removed
};

std::vector<std::string> parse_statuses(std::string_view field) {
    std::vector<std::string> out;
    std::string code;
    for (char c : field) {
        if (c == '[' || c == ']' || c == ' ') continue;
        if (c == ',') {
            if (!code.empty() && !is_switched_off_status(code)) out.push_back(code);
            code.clear();
        } else {
            code += c;
        }
    }
    if (!code.empty() && !is_switched_off_status(code)) out.push_back(code);
    return out;
}

std::vector<IdnaCase> load_idna_cases(const std::string& path) {
    std::vector<IdnaCase> cases;
    std::ifstream file(path);
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (int i = 0; i < 6; ++i) {
            const auto semicolon = line.find(';', start);
            fields.push_back(trim(line.substr(start, semicolon - start)));
            start = semicolon + 1;
        }
        fields.push_back(trim(line.substr(start, line.find('#', start) - start)));
        IdnaCase c;
        c.line = number;
        c.source = unescape(fields[0]);
        c.to_unicode = fields[1].empty() ? c.source : unescape(fields[1]);
        c.to_ascii = fields[3].empty() ? c.to_unicode : unescape(fields[3]);
        c.statuses = parse_statuses(fields[4].empty() ? fields[2] : fields[4]);
        cases.push_back(std::move(c));
    }
    return cases;
}

// What domain-to-ASCII must give for a case, where the data decides it.
struct Expected {
    bool applicable = true;
    std::optional<std::string> host;
};

Expected expected_host(const IdnaCase& c, const std::vector<StatusRange>& table) {
    if (!c.statuses.empty()) {
        // Only a disallowed code point (P1, V6) may be one that the STD3 rules alone disallow.
        for (const auto& status : c.statuses) {
            if (status != "P1" && status != "V6") return {true, std::nullopt};
        }
        // A code point disallowed whatever the rules, or one a decoded label may not hold, still
        // fails the case; otherwise the STD3 rules decided it.
        bool std3 = false;
        for (char32_t cp : code_points(c.source)) {
            const IdnaStatus status = status_of(table, cp);
            if (status == IdnaStatus::disallowed) return {true, std::nullopt};
            std3 = std3 || status == IdnaStatus::std3;
        }
        for (char32_t cp : code_points(c.to_unicode)) {
            const IdnaStatus status = status_of(table, cp);
            if (status == IdnaStatus::disallowed || status == IdnaStatus::mapped ||
                status == IdnaStatus::ignored) {
                return {true, std::nullopt};
            }
            std3 = std3 || status == IdnaStatus::std3;
        }
        return {!std3, std::nullopt};
    }
    // The host parser's own rule after ToASCII: no empty host, no forbidden domain code point.
    static constexpr std::string_view forbidden("\0\t\n\r #/:<>?@[\\]^|%\x7F", 20);
    if (c.to_ascii.empty()) return {true, std::nullopt};
    for (char ch : c.to_ascii) {
        if (forbidden.find(ch) != std::string_view::npos || (ch >= 0 && ch < 0x20)) {
            return {true, std::nullopt};
        }
    }
    return {true, c.to_ascii};
}

struct KnownIdnaException {
    std::string_view source;
    std::string_view reason;
};

// Cases of this data that URLs must answer otherwise, each with the reason. A listed case that
// passes fails the test.
const KnownIdnaException known_idna_exceptions[] = {
    {"xn--xn--a--gua.pt",
     "UTS 46 since 15.1, which the URL Standard follows: a label decoded from Punycode may not "
     "start with \"xn--\" itself"},
    {"\u3A1B\U00018C4E.\u30027\u0D01",
     "the data calls U+18C4E (Khitan Small Script, new in Unicode 13.0) disallowed, though the "
     "mapping table of the same version has it valid"},
    {"xn--mbm8237g..xn--7-7hf", "the same Khitan Small Script character, as an A-label"},
};

const KnownIdnaException* find_known_idna_exception(std::string_view source) {
    for (const auto& known : known_idna_exceptions) {
        if (known.source == source) return &known;
    }
    return nullptr;
}

TEST(UrlConformance, MatchesUts46TestData) {
    const std::string test_file = MURMELO_IDNA_TEST_DATA;
    ASSERT_FALSE(test_file.empty())
        << "IdnaTestV2.txt was not found when configuring (tools/setup.sh installs it)";
    const auto cases = load_idna_cases(test_file);
    const auto table = load_statuses(MURMELO_IDNA_MAPPING_TABLE);
    ASSERT_FALSE(cases.empty()) << "no cases read from " << test_file;
    ASSERT_FALSE(table.empty()) << "no statuses read from " << MURMELO_IDNA_MAPPING_TABLE;

    int applicable = 0;
    int passed = 0;
    std::size_t known_seen = 0;
    std::vector<std::string> unexpected;
    for (const auto& c : cases) {
        const Expected expected = expected_host(c, table);
        if (!expected.applicable) continue;
        ++applicable;
        const auto actual = domain_to_ascii(c.source);
        const KnownIdnaException* known = find_known_idna_exception(c.source);
        if (known) ++known_seen;
        const std::string where = "line " + std::to_string(c.line) + " " + json(c.source).dump();
        if (actual == expected.host) {
            ++passed;
            if (known) unexpected.push_back(where + ": listed as an exception but passes");
        } else if (!known) {
            unexpected.push_back(where + ": expected " +
                                 (expected.host ? json(*expected.host).dump() : "failure") +
                                 ", got " + (actual ? json(*actual).dump() : "failure"));
        }
    }

    std::cout << "uts46 conformance: " << passed << "/" << applicable << " ("
              << cases.size() - static_cast<std::size_t>(applicable)
              << " cases that only the STD3 rules decide left out)" << std::endl;
    std::ostringstream report;
    for (const auto& line : unexpected) report << line << '\n';
    EXPECT_TRUE(unexpected.empty()) << report.str();
    EXPECT_EQ(known_seen, std::size(known_idna_exceptions))
        << "a listed exception is not in the data";
}

// ---------------------------------------------------------------------------------------------
// Accessors

TEST(Url, PortAccessors) {
    struct Case {
        std::string_view input;
        std::string_view port;
        std::optional<std::uint16_t> number;
        std::optional<std::uint16_t> effective;
    };
    const Case cases[] = {
        {"https://a.example/", "", std::nullopt, 443},
        {"https://a.example:443/", "", std::nullopt, 443},
        {"https://a.example:8443/", "8443", 8443, 8443},
        {"http://a.example:80/", "", std::nullopt, 80},
        {"ws://a.example:0/", "0", 0, 0},
        {"foo://a.example:21/", "21", 21, 21},
        {"foo://a.example/", "", std::nullopt, std::nullopt},
        {"file:///tmp/x", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->port_number(), c.number);
        EXPECT_EQ(url->effective_port(), c.effective);
    }
}

TEST(Url, SchemeAndOpaquePath) {
    const auto mail = Url::parse("MAILTO:someone@example.org");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->scheme(), "mailto");
    EXPECT_EQ(mail->protocol(), "mailto:");
    EXPECT_TRUE(mail->has_opaque_path());

    const auto web = Url::parse("web+demo:/.//not-a-host/");
    ASSERT_TRUE(web);
    EXPECT_FALSE(web->has_opaque_path());
    EXPECT_EQ(web->pathname(), "//not-a-host/");
    EXPECT_EQ(web->href(), "web+demo:/.//not-a-host/");
}

TEST(Url, EqualityComparesSerializations) {
    EXPECT_EQ(*Url::parse("HTTPS://Example.ORG:443/a/./b"), *Url::parse("https://example.org/a/b"));
    EXPECT_FALSE(*Url::parse("https://example.org/a") == *Url::parse("https://example.org/a#x"));
}

TEST(Url, InvalidUtf8BecomesReplacementCharacter) {
    const std::string input = std::string("https://example.org/a") + '\xFF' + "b?" + '\xC3';
    const auto url = Url::parse(input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->pathname(), "/a%EF%BF%BDb");
    EXPECT_EQ(url->search(), "?%EF%BF%BD");

    EXPECT_FALSE(Url::parse(std::string("https://ex") + '\xFF' + "ample.org/"));
    EXPECT_FALSE(Url::parse("https://ex%FFample.org/"));
}

TEST(Url, InternationalDomainNames) {
    // UTS46 the way URLs use it: nontransitional, no hyphen or DNS length rules, and symbols that
    // IDNA2008 disallows are fine.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"Bücher.example", "xn--bcher-kva.example"},
        {"xn--BCHER-kva.example", "xn--bcher-kva.example"},
        {"faß.example", "xn--fa-hia.example"},
        {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3.example", "xn--10cl1a0b660p.example"},
        // Joiners stay (nontransitional): a zero width joiner after a virama, a zero width
        // non-joiner between two joining Arabic letters.
        {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", "xn--10cl1a0b660p"},
        {"\u0646\u0627\u0645\u0647\u200C\u0627\u06CC", "xn--mgba3gch31f060k"},
        // No DNS length limit: 63 ASCII characters and a dagger make a label of 69.
        {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
         "xn--x01234567890123456789012345678901234567890123456789012345678901-6963b"},
        {"A\u030A.example", "xn--5ca.example"},  // normalised to U+00E5
        {"☃.example", "xn--n3h.example"},
        {"☃。Example", "xn--n3h.example"},
        {"xn--n3h.example", "xn--n3h.example"},
        {"-x-.example", "-x-.example"},
        {"a†--.example", "xn--a---kp0a.example"},
        {"-x.ß", "-x.xn--zca"},
        {"Ä☃.example", "xn--4ca021q.example"},
        {"-\u0DC1\u0DCA\u200D\u0DBB\u0DD3.example", "xn----usfr0b7bw21r.example"},
        {"xn----rga.example", "xn----rga.example"},
        {"xn--a.example", std::nullopt},         // broken Punycode
        {"xn--abc-.example", std::nullopt},      // Punycode for ASCII only
        {"\uFDD0.example", std::nullopt},        // disallowed code point
        {"a\u200Db.example", std::nullopt},      // CheckJoiners
        {"xn--1ug.example", std::nullopt},       // CheckJoiners on a decoded label
        {"\u064Aa.example", std::nullopt},       // CheckBidi
        {"\u200C\u0627.example", std::nullopt},  // CheckJoiners: nothing joins from the left
        {"xn--5ca.example", "xn--5ca.example"},
        {"xn--a-gcb.example", std::nullopt},  // decodes to "a\u030A", not in NFC
        {"\u0301a.example", std::nullopt},    // starts with a combining mark
        {"％４１.example", std::nullopt},     // maps to '%'
    };
    for (const auto& [host, hostname] : cases) {
        SCOPED_TRACE(host);
        const auto url = Url::parse("https://" + std::string(host) + "/");
        ASSERT_EQ(url.has_value(), hostname.has_value());
        if (hostname) {
            EXPECT_EQ(url->hostname(), *hostname);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Resolving

TEST(Url, ResolvesAgainstBase) {
    const auto base = Url::parse("https://x.example/app/page?q=1#top");
    ASSERT_TRUE(base);
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/chat", "https://x.example/chat"},
        {"chat", "https://x.example/app/chat"},
        {"../chat", "https://x.example/chat"},
        {"?q=2", "https://x.example/app/page?q=2"},
        {"#end", "https://x.example/app/page?q=1#end"},
        {"", "https://x.example/app/page?q=1"},
        {"//y.example/z", "https://y.example/z"},
        {"wss://y.example", "wss://y.example/"},
    };
    for (const auto& [relative, expected] : cases) {
        const auto resolved = base->resolve(relative);
        ASSERT_TRUE(resolved) << relative;
        EXPECT_EQ(resolved->href(), expected) << relative;
    }

    const auto chat = Url::parse("/chat", "https://x.example/app");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->href(), "https://x.example/chat");
}

TEST(Url, ResolveFailures) {
    EXPECT_FALSE(Url::parse("/chat"));
    EXPECT_FALSE(Url::parse("chat", "mailto:x@example.org"));
    const auto bad_base = Url::parse("/chat", "not a url");
    ASSERT_FALSE(bad_base);
    EXPECT_EQ(bad_base.error(), "invalid base URL");
}

// ---------------------------------------------------------------------------------------------
// Origins

TEST(Origin, SameOriginRules) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool same;
    };
    const Case cases[] = {
        {"https://x.example/a", "https://x.example:443/b", true},
        {"https://X.EXAMPLE", "https://x.example/?q#f", true},
        {"https://user:pw@x.example/", "https://x.example/", true},
        {"https://x.example/", "http://x.example/", false},
        {"https://x.example/", "https://x.example:8443/", false},
        {"https://x.example/", "https://y.example/", false},
        {"blob:https://x.example/0b1c", "https://x.example/", true},
        {"blob:ws://x.example/0b1c", "ws://x.example/", false},
        {"mailto:a@x.example", "mailto:a@x.example", false},
        {"data:text/plain,hi", "data:text/plain,hi", false},
        {"file:///tmp/a", "file:///tmp/a", false},
    };
    for (const auto& c : cases) {
        const auto a = Url::parse(c.a);
        const auto b = Url::parse(c.b);
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        EXPECT_EQ(a->origin().same_origin(b->origin()), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(b->origin().same_origin(a->origin()), c.same) << c.b << " / " << c.a;
    }
}

TEST(Origin, OpaqueOriginIsNotSameAsItself) {
    const auto data = Url::parse("data:text/plain,hi");
    ASSERT_TRUE(data);
    const Origin origin = data->origin();
    EXPECT_TRUE(origin.is_opaque());
    EXPECT_FALSE(origin.same_origin(origin));
    EXPECT_EQ(origin.serialize(), "null");
}

TEST(Origin, Serialization) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://x.example:443/a", "https://x.example"},
        {"http://x.example:8080/a", "http://x.example:8080"},
        {"http://[::1]:81/", "http://[::1]:81"},
        {"blob:https://x.example:444/id", "https://x.example:444"},
        {"foo://x.example/", "null"},
    };
    for (const auto& [input, expected] : cases) {
        const auto url = Url::parse(input);
        ASSERT_TRUE(url) << input;
        EXPECT_EQ(url->origin().serialize(), expected) << input;
        EXPECT_EQ(url->origin().is_opaque(), expected == "null") << input;
    }
}

// ---------------------------------------------------------------------------------------------
// application/x-www-form-urlencoded

TEST(FormUrlencoded, Parses) {
    const std::pair<std::string_view, FormPairs> cases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a+b=c%20d", {{"a b", "c d"}}},
        {"%2B=+&%26=%3D", {{"+", " "}, {"&", "="}}},
        {"&&a&=b&c=&d==", {{"a", ""}, {"", "b"}, {"c", ""}, {"d", "="}}},
        {"x=%zz%4", {{"x", "%zz%4"}}},
        {"%FF=%C3", {{"\uFFFD", "\uFFFD"}}},
        {"≡=%E2%80%BD", {{"≡", "‽"}}},
        {"", {}},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(parse_form_urlencoded(input), expected) << input;
    }
}

TEST(FormUrlencoded, Serializes) {
    const std::pair<FormPairs, std::string_view> cases[] = {
        {{{"a b", "c&d"}}, "a+b=c%26d"},
        {{{"*-._", "!~'()+"}}, "*-._=%21%7E%27%28%29%2B"},
        {{{"≡", "‽"}}, "%E2%89%A1=%E2%80%BD"},
        {{{"", ""}, {"k", "v"}}, "=&k=v"},
        {{}, ""},
    };
    for (const auto& [pairs, expected] : cases) {
        EXPECT_EQ(serialize_form_urlencoded(pairs), expected);
    }
}

TEST(FormUrlencoded, RoundTrips) {
    const FormPairs pairs = {
        {"name", "Jürgen & Co"}, {"q", "a+b=c%d"},         {"", ""},
        {"emoji", "💩"},          {"line", "one\ntwo\r\n"},
    };
    EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);

    const std::string canonical = "a=1&b=x+y&c=%E2%89%A1";
    EXPECT_EQ(serialize_form_urlencoded(parse_form_urlencoded(canonical)), canonical);
}

}  // namespace
}  // namespace murmelo::url
