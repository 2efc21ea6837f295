#include "core/url.h"

#include <gtest/gtest.h>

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
        {"☃.example", "xn--n3h.example"},
        {"☃。Example", "xn--n3h.example"},
        {"xn--n3h.example", "xn--n3h.example"},
        {"-x-.example", "-x-.example"},
        {"a†--.example", "xn--a---kp0a.example"},
        {"-x.ß", "-x.xn--zca"},
        {"Ä☃.example", "xn--4ca021q.example"},
        {"-\u0DC1\u0DCA\u200D\u0DBB\u0DD3.example", "xn----usfr0b7bw21r.example"},
        {"xn----rga.example", "xn----rga.example"},
        {"xn--a.example", std::nullopt},     // broken Punycode
        {"xn--abc-.example", std::nullopt},  // Punycode for ASCII only
        {"\uFDD0.example", std::nullopt},    // disallowed code point
        {"a\u200Db.example", std::nullopt},  // CheckJoiners
        {"xn--1ug.example", std::nullopt},   // CheckJoiners on a decoded label
        {"\u064Aa.example", std::nullopt},   // CheckBidi
        {"％４１.example", std::nullopt},    // maps to '%'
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
