#include "core/json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace murmelo::json {
namespace {

using nlohmann::json;
using namespace std::string_literals;

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += "{\"k\":";
    }
    text += "1";
    text += std::string(depth, '}');
    return text;
}

struct Accepted {
    std::string_view name;
    std::string text;
    json expected;
};

TEST(ParseStrict, AcceptsValidTextAndBuildsTheValue) {
    const Accepted cases[] = {
        {"scalar", "42", json(42)},
        {"negative", "-7", json(-7)},
        {"large unsigned", "18446744073709551615", json(18446744073709551615ull)},
        {"float", "1.5e3", json(1500.0)},
        {"string", "\"hi\"", json("hi")},
        {"literals", "[true,false,null]", json::array({true, false, nullptr})},
        {"whitespace around", " \t\r\n{\"a\" : [ 1 , 2 ] }\n\t ", json{{"a", {1, 2}}}},
        {"empty containers", "{\"a\":{},\"b\":[]}",
         json{{"a", json::object()}, {"b", json::array()}}},
        {"same key in sibling objects", "[{\"a\":1},{\"a\":2}]",
         json::array({json{{"a", 1}}, json{{"a", 2}}})},
        {"same key at two levels", "{\"a\":{\"a\":1}}", json{{"a", {{"a", 1}}}}},
        {"raw non-ASCII", "\"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\"",
         json("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80")},
        {"surrogate pair escape", "\"\\ud83d\\ude00\"", json("\xF0\x9F\x98\x80")},
        {"escapes", "\"a\\\"b\\\\c\\/d\\n\\u0000\"", json("a\"b\\c/d\n\0"s)},
        {"byte-order mark inside a string", "\"\xEF\xBB\xBF\"", json("\xEF\xBB\xBF")},
        {"array element after nested object", "[{\"a\":[1]},2,[3]]",
         json::array({json{{"a", {1}}}, 2, json::array({3})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_strict(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, c.expected);
    }
}

struct Rejected {
    std::string_view name;
    std::string text;
};

TEST(ParseStrict, RejectsWithAShortPlainMessage) {
    const Rejected cases[] = {
        // Duplicates, including ones only equal after unescaping.
        {"duplicate at top", "{\"a\":1,\"a\":2}"},
        {"duplicate with equal values", "{\"a\":1,\"a\":1}"},
        {"duplicate deep", "{\"x\":[1,{\"y\":{\"b\":1,\"c\":2,\"b\":3}}]}"},
        {"duplicate after unescaping", "{\"a\":1,\"\\u0061\":2}"},
        {"duplicate later in a sibling", "[{\"a\":1},{\"b\":1,\"b\":2}]"},
        // Byte-order mark.
        {"leading BOM", "\xEF\xBB\xBF{}"},
        {"BOM after whitespace", " \xEF\xBB\xBF{}"},
        // Invalid UTF-8 in strings and elsewhere.
        {"overlong slash", "\"\xC0\xAF\""},
        {"overlong three bytes", "\"\xE0\x80\xAF\""},
        {"encoded surrogate", "\"\xED\xA0\x80\""},
        {"truncated sequence", "\"\xE2\x82\""},
        {"above U+10FFFF", "\"\xF4\x90\x80\x80\""},
        {"lone continuation byte", "\"\x80\""},
        {"invalid byte as key", "{\"\xFF\":1}"},
        {"invalid byte outside strings", "[1,\xC3]"},
        // Escapes that cannot become UTF-8.
        {"lone high surrogate", "\"\\ud800\""},
        {"lone low surrogate", "\"\\udc00\""},
        {"high surrogate before other escape", "\"\\ud800\\u0041\""},
        {"reversed pair", "\"\\ude00\\ud83d\""},
        // Anything after the value.
        {"second value", "{} {}"},
        {"second scalar", "1 2"},
        {"trailing comma in array", "[1,]"},
        {"trailing comma in object", "{\"a\":1,}"},
        {"trailing comma after value", "{},"},
        {"extra bracket", "[1]]"},
        {"trailing letters", "true x"},
        {"trailing NUL", "1\0"s},
        {"NUL then a second value", "[1]\0[2]"s},
        {"NUL between tokens", "[1,\0 2]"s},
        {"NUL alone", "\0"s},
        {"NUL inside a string", "\"a\0b\""s},
        // Not JSON at all.
        {"empty", ""},
        {"whitespace only", " \n"},
        {"vertical tab is not JSON whitespace", "\v1"},
        {"no-break space is not JSON whitespace", "\xC2\xA0[]"},
        {"single quotes", "{'a':1}"},
        {"comment", "/* c */ 1"},
        {"leading zero", "01"},
        {"NaN", "NaN"},
        {"raw control character in string", "\"a\tb\""},
        {"unterminated string", "\"abc"},
        {"number overflow", "1e400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_strict(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().rfind("invalid JSON: ", 0), 0u) << parsed.error();
        EXPECT_LT(parsed.error().size(), 80u) << parsed.error();
    }
}

TEST(ParseStrict, DepthLimitCountsArraysAndObjects) {
    struct Case {
        std::string_view name;
        std::string text;
        std::size_t max_depth;
        bool accepted;
    };
    const Case cases[] = {
        {"arrays at the default limit", nested_arrays(64), 64, true},
        {"arrays one past the default limit", nested_arrays(65), 64, false},
        {"objects at the limit", nested_objects(64), 64, true},
        {"objects one past the limit", nested_objects(65), 64, false},
        {"mixed at the limit", "[{\"a\":[{}]}]", 4, true},
        {"mixed one past the limit", "[{\"a\":[{\"b\":[]}]}]", 4, false},
        {"wide but shallow", "[[],[],[[]],{}]", 3, true},
        {"scalar needs no depth", "1", 0, true},
        {"empty array needs one", "[]", 0, false},
        {"small custom limit", "[[1]]", 2, true},
        {"small custom limit exceeded", "[[1]]", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_strict(c.text, c.max_depth).has_value(), c.accepted);
    }
    EXPECT_TRUE(parse_strict(nested_arrays(64)).has_value());
    EXPECT_FALSE(parse_strict(nested_arrays(65)).has_value());
}

TEST(ParseStrict, StopsEarlyOnHugeNesting) {
    // Would exhaust memory or the stack if the value were built before checking.
    const auto parsed = parse_strict(std::string(10'000'000, '['));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), "invalid JSON: nesting too deep");
}

TEST(ParseStrict, MessagesNameTheProblem) {
    EXPECT_EQ(parse_strict("{\"a\":1,\"a\":2}").error(), "invalid JSON: duplicate object member");
    EXPECT_EQ(parse_strict("\xEF\xBB\xBF"
                           "1")
                  .error(),
              "invalid JSON: byte-order mark");
    EXPECT_EQ(parse_strict("\"\xFF\"").error(), "invalid JSON: not valid UTF-8");
    EXPECT_EQ(parse_strict("[1] 2").error(), "invalid JSON: unexpected data after the value");
    EXPECT_EQ(parse_strict("1e400").error(), "invalid JSON: number out of range");
}

TEST(WriteCompact, WritesWithoutSpacesAndWithRawUtf8) {
    struct Case {
        std::string_view name;
        json value;
        std::string expected;
    };
    const Case cases[] = {
        {"nested", json{{"a", {1, 2, {{"b", nullptr}}}}, {"c", true}},
         R"({"a":[1,2,{"b":null}],"c":true})"},
        {"non-ASCII stays raw", json("caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"),
         "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
        {"escapes", json("q\" b\\ n\n t\t c\x01 d\x7F"s),
         R"("q\" b\\ n\n t\t c\u0001 d)"
         "\x7F\""},
        {"NUL", json("a\0b"s), R"("a\u0000b")"},
        {"slash not escaped", json("</script>"), R"("</script>")"},
        {"non-ASCII key", json{{"\xC3\xBC", 1}}, "{\"\xC3\xBC\":1}"},
        {"empty containers", json{{"a", json::array()}, {"b", json::object()}},
         R"({"a":[],"b":{}})"},
        {"numbers", json::array({-1, 18446744073709551615ull, 0.5}),
         "[-1,18446744073709551615,0.5]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = write_compact(c.value);
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(*written, c.expected);
        const auto reparsed = parse_strict(*written);
        ASSERT_TRUE(reparsed.has_value()) << reparsed.error();
        EXPECT_EQ(*reparsed, c.value);
    }
}

TEST(WriteCompact, FailsOnInvalidUtf8AnywhereWithoutThrowing) {
    const json cases[] = {
        json("\xFF"),
        json("ok \xED\xA0\x80"),
        json::array({1, json::array({"\xC3"})}),
        json{{"\xC0\xAF", 1}},
    };
    for (const auto& value : cases) {
        const auto written = write_compact(value);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), "cannot write JSON: text is not valid UTF-8");
    }
}

TEST(Getters, ReturnTypedMembersOnlyWhenPresentAndOfTheRightType) {
    const json args = json::parse(R"({
        "name": "x", "flag": true, "count": 5, "big": 18446744073709551615,
        "whole": 3.0, "half": 2.5, "negative": -9223372036854775808, "too_big": 1e19,
        "nothing": null
    })");

    EXPECT_EQ(get_string(args, "name"), "x");
    EXPECT_EQ(get_string(args, "flag"), std::nullopt);
    EXPECT_EQ(get_string(args, "missing"), std::nullopt);

    EXPECT_EQ(get_bool(args, "flag"), true);
    EXPECT_EQ(get_bool(args, "count"), std::nullopt);
    EXPECT_EQ(get_bool(args, "nothing"), std::nullopt);

    EXPECT_EQ(get_int64(args, "count"), 5);
    EXPECT_EQ(get_int64(args, "whole"), std::nullopt);
    EXPECT_EQ(get_int64(args, "negative"), INT64_MIN);
    EXPECT_EQ(get_int64(args, "half"), std::nullopt);
    EXPECT_EQ(get_int64(args, "big"), std::nullopt);
    EXPECT_EQ(get_int64(args, "too_big"), std::nullopt);
    EXPECT_EQ(get_int64(args, "name"), std::nullopt);

    EXPECT_EQ(get_double(args, "half"), 2.5);
    EXPECT_EQ(get_double(args, "count"), 5.0);
    EXPECT_EQ(get_double(args, "flag"), std::nullopt);

    EXPECT_EQ(as_uint64(args["big"]), 18446744073709551615ULL);
    EXPECT_EQ(as_uint64(args["count"]), 5U);
    EXPECT_EQ(as_uint64(args["negative"]), std::nullopt);
    EXPECT_EQ(as_uint64(args["whole"]), std::nullopt);
    EXPECT_EQ(as_uint64(args["name"]), std::nullopt);

    ASSERT_NE(find_member(args, "nothing"), nullptr);
    EXPECT_TRUE(find_member(args, "nothing")->is_null());
    EXPECT_EQ(find_member(args, "missing"), nullptr);
    EXPECT_EQ(find_member(json::array({"name"}), "name"), nullptr);
    EXPECT_EQ(get_string(json("name"), "name"), std::nullopt);
}

}  // namespace
}  // namespace murmelo::json
