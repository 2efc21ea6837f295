#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::text {
namespace {

using namespace std::string_literals;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

struct Utf8Case {
    std::string_view name;
    std::string bytes;
    std::optional<std::size_t> scalar_values;  // nullopt: invalid
};

TEST(Utf8, ValidatesStrictlyAndCountsScalarValues) {
    const Utf8Case cases[] = {
        {"empty", "", 0},
        {"ASCII", "abc", 3},
        {"embedded NUL", "a\0b"s, 3},
        {"U+0080", "\xC2\x80", 1},
        {"U+07FF", "\xDF\xBF", 1},
        {"U+0800", "\xE0\xA0\x80", 1},
        {"U+D7FF", "\xED\x9F\xBF", 1},
        {"U+E000", "\xEE\x80\x80", 1},
        {"U+FFFF", "\xEF\xBF\xBF", 1},
        {"U+10000", "\xF0\x90\x80\x80", 1},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 1},
        {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 5},

        {"overlong NUL", "\xC0\x80", std::nullopt},
        {"overlong two-byte", "\xC1\xBF", std::nullopt},
        {"overlong three-byte", "\xE0\x9F\xBF", std::nullopt},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", std::nullopt},
        {"surrogate U+D800", "\xED\xA0\x80", std::nullopt},
        {"surrogate U+DFFF", "\xED\xBF\xBF", std::nullopt},
        {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"lead F5", "\xF5\x80\x80\x80", std::nullopt},
        {"byte FF", "\xFF", std::nullopt},
        {"lone continuation", "a\x80", std::nullopt},
        {"truncated two-byte", "\xC3", std::nullopt},
        {"truncated three-byte", "\xE2\x82", std::nullopt},
        {"truncated four-byte", "\xF0\x9F\x98", std::nullopt},
        {"missing continuation",
         "\xC3"
         "A",
         std::nullopt},
        {"extra continuation", "\xC3\xA9\xA9", std::nullopt},
        {"invalid after valid text",
         "hello \xE2\x82"
         "x",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.scalar_values.has_value());
        EXPECT_EQ(count_scalar_values(c.bytes), c.scalar_values);
    }
}

// Long texts are checked eight bytes at a time: a sequence anywhere in a word, or across two
// words, counts as it does alone.
TEST(Utf8, ValidityDoesNotDependOnWhereInALongTextASequenceSits) {
    const struct {
        std::string_view name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"two-byte", "\xC3\xA9", true},
        {"four-byte", "\xF0\x9F\x98\x80", true},
        {"truncated three-byte", "\xE2\x82", false},
        {"lone continuation", "\x80", false},
        {"surrogate", "\xED\xA0\x80", false},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= 17; ++at) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            const std::string text = std::string(at, 'a') + c.bytes + std::string(20, 'z');
            EXPECT_EQ(is_valid_utf8(text), c.valid);
            EXPECT_EQ(is_valid_utf8(text.substr(0, at + c.bytes.size())), c.valid);
        }
    }
    EXPECT_TRUE(is_valid_utf8(std::string(4099, 'Q')));
}

struct DecodeCase {
    std::string_view name;
    std::string bytes;
    std::u32string points;
};

// Each broken sequence is one U+FFFD spanning its maximal subpart, as the Encoding Standard
// decodes; the byte that breaks a sequence starts the next one.
TEST(Utf8, DecodesBrokenSequencesAsOneReplacementEach) {
    const DecodeCase cases[] = {
        {"valid mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
        {"truncated three-byte at the end", "\xE2\x82", U"\uFFFD"},
        {"truncated four-byte at the end", "x\xF0\x9F\x98", U"x\uFFFD"},
        {"truncated sequence before ASCII", "\xE2\x82Z", U"\uFFFDZ"},
        {"lead followed by a lead", "\xE2\xC3\xA9", U"\uFFFD\u00E9"},
        {"overlong lead bytes", "\xC0\x80", U"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead F5 and beyond", "\xF5\xF8\xFF", U"\uFFFD\uFFFD\uFFFD"},
        {"lone continuations", "\x80\xBF", U"\uFFFD\uFFFD"},
        {"embedded NUL", "a\0b"s, U"a\0b"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code_points(c.bytes), c.points);
        std::string encoded;
        for (char32_t point : c.points) append_utf8(encoded, point);
        EXPECT_EQ(replace_invalid_utf8(c.bytes), encoded);
        EXPECT_TRUE(is_valid_utf8(encoded));
        EXPECT_EQ(is_valid_utf8(c.bytes), encoded == c.bytes);
    }
}

TEST(Utf8, DecodingAtAPositionReportsTheBytesTaken) {
    const std::string text = "A\xF0\x9F\x98\x80\xE2\x82!";
    const DecodedCharacter expected[] = {
        {U'A', 1, true}, {U'\U0001F600', 4, true}, {replacement_character, 2, false}, {U'!', 1, true}};
    std::size_t pos = 0;
    for (const auto& want : expected) {
        ASSERT_LT(pos, text.size());
        const DecodedCharacter got = decode_utf8_at(text, pos);
        EXPECT_EQ(got.value, want.value) << "at " << pos;
        EXPECT_EQ(got.length, want.length) << "at " << pos;
        EXPECT_EQ(got.valid, want.valid) << "at " << pos;
        pos += got.length;
    }
    EXPECT_EQ(pos, text.size());
}

TEST(Utf8, EncodesEveryLengthAndRoundTrips) {
    const std::u32string points = U"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF";
    std::string encoded;
    for (char32_t point : points) append_utf8(encoded, point);
    EXPECT_EQ(encoded, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
    EXPECT_EQ(code_points(encoded), points);
}

struct NameCase {
    std::string_view name;
    std::string input;
    std::string expected;
};

TEST(CleanPeerName, KeepsUpToEightyNonControlCharactersWithFallback) {
    const std::string a80 = repeat("a", 80);
    const NameCase cases[] = {
        {"plain", "Alice", "Alice"},
        {"surrounding spaces kept", "  Bob  ", "  Bob  "},
        {"line feed dropped", "Al\nice", "Alice"},
        {"other controls dropped",
         "\x01"
         "A\x1F"
         "B\x7F"
         "C\xC2\x80"
         "D\xC2\x9F",
         "ABCD"},
        {"first non-control after C1 kept", "\xC2\xA1", "\xC2\xA1"},
        {"empty", "", "Someone"},
        {"only controls", "\x01\x02\n\r", "Someone"},
        {"spaces only", "   ", "Someone"},
        {"spaces and tabs", " \t \t", "Someone"},
        {"no-break space only", "\xC2\xA0\xC2\xA0", "Someone"},
        {"ideographic space only", "\xE3\x80\x80", "Someone"},
        {"every White_Space character",
         "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83"
         "\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A"
         "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
         "Someone"},
        // Format characters are dropped: invisible, they would let a name pose as another.
        {"zero width space only", "\xE2\x80\x8B", "Someone"},
        {"Mongolian vowel separator only", "\xE1\xA0\x8E", "Someone"},
        {"zero width no-break space only", "\xEF\xBB\xBF", "Someone"},
        {"right-to-left override reorders no more",
         "Ana\xE2\x80\xAE"
         "fed.exe",
         "Anafed.exe"},
        {"embeddings, marks and the pop",
         "\xE2\x80\xAA"
         "A\xE2\x80\x8E"
         "B\xE2\x80\x8F"
         "C\xE2\x80\xAC",
         "ABC"},
        {"isolates",
         "\xE2\x81\xA6"
         "A\xE2\x81\xA7"
         "B\xE2\x81\xA8"
         "C\xE2\x81\xA9",
         "ABC"},
        {"zero width joiners and word joiner",
         "A\xE2\x80\x8C"
         "B\xE2\x80\x8D"
         "C\xE2\x81\xA0"
         "D",
         "ABCD"},
        {"soft hyphen and Arabic letter mark",
         "A\xC2\xAD"
         "B\xD8\x9C"
         "C",
         "ABC"},
        {"interlinear annotation",
         "\xEF\xBF\xB9"
         "A\xEF\xBF\xBA"
         "B\xEF\xBF\xBB",
         "AB"},
        {"tag characters",
         "A\xF3\xA0\x80\x81\xF3\xA0\x81\x81\xF3\xA0\x81\xBF"
         "B",
         "AB"},
        {"neighbours of the format ranges stay",
         "\xE2\x80\x90\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xA5\xF3\xA0\x82\x80",
         "\xE2\x80\x90\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xA5\xF3\xA0\x82\x80"},
        {"removed format characters do not count", repeat("\xE2\x80\x8B", 10) + repeat("a", 85),
         a80},
        {"space around a letter", "\xE3\x80\x80x\xC2\xA0", "\xE3\x80\x80x\xC2\xA0"},
        {"100 characters cut to 80", repeat("a", 100), a80},
        {"exactly 80", a80, a80},
        {"removed controls do not count", repeat("\x01", 10) + repeat("a", 85), a80},
        {"line feed inside a long name", repeat("a", 79) + "\n" + "bcdef", repeat("a", 79) + "b"},
        {"non-BMP counts as one", repeat("\xF0\x9F\x98\x80", 100), repeat("\xF0\x9F\x98\x80", 80)},
        {"cut never splits a character", repeat("a", 79) + "\xC3\xA9\xC3\xA9",
         repeat("a", 79) + "\xC3\xA9"},
        {"80 spaces then a letter", repeat(" ", 80) + "x", "Someone"},
        {"invalid byte becomes U+FFFD",
         "A\xFF"
         "B",
         "A\xEF\xBF\xBD"
         "B"},
        {"truncated sequence is one U+FFFD per byte", "\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cleaned = clean_peer_name(c.input);
        EXPECT_EQ(cleaned, c.expected);
        EXPECT_TRUE(is_valid_utf8(cleaned));
    }
}

// The built-in list must be exactly general category Cf of the Unicode Character Database.
// A newer UnicodeData.txt with new format characters fails here until the list is updated.
TEST(FormatCharacters, MatchGeneralCategoryCfOfUnicodeData) {
    std::ifstream data("/usr/share/unicode/UnicodeData.txt");
    if (!data)
        GTEST_SKIP()
            << "no /usr/share/unicode/UnicodeData.txt (Debian's unicode-data, tools/setup.sh)";
    std::vector<bool> format(0x110000, false);
    std::string line;
    std::size_t listed = 0;
    while (std::getline(data, line)) {
        // code;name;category;...  Ranges come as a <..., First> line and a <..., Last> line.
        const auto first_semicolon = line.find(';');
        const auto second_semicolon = line.find(';', first_semicolon + 1);
        ASSERT_NE(second_semicolon, std::string::npos) << line;
        const auto code = std::stoul(line.substr(0, first_semicolon), nullptr, 16);
        const auto name = line.substr(first_semicolon + 1, second_semicolon - first_semicolon - 1);
        const auto category = line.substr(second_semicolon + 1, 2);
        ASSERT_FALSE(category == "Cf" && name.ends_with("First>"))
            << "Cf ranges are not expected: " << line;
        if (category == "Cf") {
            format[code] = true;
            ++listed;
        }
    }
    ASSERT_GT(listed, 100U);
    std::vector<std::string> wrong;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (is_format_character(c) != format[c] && wrong.size() < 20) {
            char text[16];
            std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
            wrong.emplace_back(text);
        }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

struct TextCase {
    std::string_view name;
    std::string input;
    std::size_t limit;
    std::string expected;
};

TEST(CleanText, RemovesControlsAndLimitsWithoutFallback) {
    const TextCase cases[] = {
        {"plain", "Hello", 80, "Hello"},
        {"controls removed", "Hello\r\nWorld\t!\x7F", 80, "HelloWorld!"},
        {"C1 removed",
         "a\xC2\x85"
         "b\xC2\x9F"
         "c",
         80, "abc"},
        {"only controls gives empty", "\n\t\x01", 80, ""},
        {"empty stays empty", "", 80, ""},
        {"spaces kept, no fallback", "  ", 80, "  "},
        {"limit zero", "abc", 0, ""},
        {"title limit", repeat("x", 81), 80, repeat("x", 80)},
        {"body limit", repeat("y", 250), 200, repeat("y", 200)},
        {"removed ones do not count", "\n\n" + repeat("z", 5), 3, "zzz"},
        {"non-BMP counts as one", "\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89", 2,
         "\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89"},
        {"invalid byte becomes U+FFFD",
         "a\xC0"
         "b",
         80,
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_text(c.input, c.limit), c.expected);
    }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        {" \t2\n", "2"},
        {"\xC2\xA0" "a b" "\xE3\x80\x80", "a b"},
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // zero-width space is not White_Space
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace murmelo::text
