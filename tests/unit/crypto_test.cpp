#include "core/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace murmelo::crypto {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(Sha256, MatchesKnownVectors) {
    struct Case {
        std::string input;
        std::string_view digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"\0"s, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
        {std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(sha256_hex(c.input), c.digest);
    }
}

struct Base64Case {
    std::string bytes;
    std::string_view standard;
    std::string_view url;
};

// RFC 4648 section 10, plus bytes that hit the two alphabet-specific characters.
const Base64Case base64_vectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "-_8"},
    {"\xfb\xef\xbe", "++++", "----"},
    {"\xff\xff\xff", "////", "____"},
    {"\0\0\0\0"s, "AAAAAA==", "AAAAAA"},
};

TEST(Base64, EncodesAndDecodesKnownVectors) {
    for (const auto& c : base64_vectors) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(base64_encode(c.bytes), c.standard);
        EXPECT_EQ(base64_decode(c.standard), c.bytes);
        EXPECT_EQ(base64url_encode(c.bytes), c.url);
        EXPECT_EQ(base64url_decode(c.url), c.bytes);
    }
}

struct BadText {
    std::string_view text;
    std::string_view why;
};

TEST(Base64, RejectsNonCanonicalStandardText) {
    const BadText cases[] = {
        {"Zg", "padding missing"},
        {"Zg=", "padding short"},
        {"Zg===", "padding long"},
        {"Zm9v=", "padding where none belongs"},
        {"Zh==", "non-zero trailing bits, canonical is Zg=="},
        {"Zm9=", "non-zero trailing bits, canonical is Zm8="},
        {"Z", "a lone character carries no byte"},
        {"Z===", "a lone character with padding"},
        {"=", "padding only"},
        {"====", "a group of padding"},
        {"Zg==Zg==", "data after padding"},
        {"Zm9v\n", "trailing line feed"},
        {" Zm9v", "leading space"},
        {"Zm 9v", "inner space"},
        {"Zm9vYmFy\r\n", "trailing CRLF"},
        {"-_8=", "URL alphabet"},
        {"Zm9v\0"sv, "embedded NUL"},
        {"Zm9*", "character outside the alphabet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(base64_decode(c.text), std::nullopt);
    }
}

TEST(Base64Url, RejectsPaddingAndNonCanonicalText) {
    const BadText cases[] = {
        {"Zg==", "padding"},
        {"Zm8=", "single padding"},
        {"Zg=", "short padding"},
        {"Zh", "non-zero trailing bits, canonical is Zg"},
        {"Zm9", "non-zero trailing bits, canonical is Zm8"},
        {"Z", "a lone character carries no byte"},
        {"Zg Zg", "inner space"},
        {"Zg\n", "trailing line feed"},
        {"+/8", "standard alphabet"},
        {"Zm9v\0"sv, "embedded NUL"},
        {"=", "padding only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(base64url_decode(c.text), std::nullopt);
    }
}

TEST(Base64, RoundTripsEveryLengthAndLargeInput) {
    const std::string data = random_bytes(3 * 1024 * 1024 + 1);
    for (std::size_t length = 0; length < 64; ++length) {
        const std::string bytes = data.substr(0, length);
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << length;
        EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes) << length;
    }
    const std::string encoded = base64_encode(data);
    EXPECT_EQ(encoded.size(), (data.size() + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(encoded), data);
    EXPECT_EQ(base64url_decode(base64url_encode(data)), data);
}

TEST(RandomBytes, HasTheRequestedSizeAndVaries) {
    EXPECT_TRUE(random_bytes(0).empty());
    const std::string first = random_bytes(32);
    const std::string second = random_bytes(32);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(second.size(), 32u);
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::string(32, '\0'));
}

TEST(ConstantTimeEqual, ComparesWholeContents) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"secret", "secret", true},
        {"a\0b"s, "a\0b"s, true},
        {"secret", "secreT", false},
        {"Secret", "secret", false},
        {"a\0b"s, "a\0c"s, false},
        {"abc", "ab", false},
        {"", "a", false},
        {std::string(1000, 'x') + "1", std::string(1000, 'x') + "2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(constant_time_equal(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(Sha256, RawDigestMatchesTheStandardVector) {
    EXPECT_EQ(sha256("abc"), std::string("\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
                                                 "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad",
                                                 32));
    EXPECT_EQ(sha256("").size(), 32U);
}

}  // namespace
}  // namespace murmelo::crypto
