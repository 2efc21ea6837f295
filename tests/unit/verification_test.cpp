#include "app/verification.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using namespace std::chrono_literals;
using testing_support::AppHarness;
using testing_support::value_of;

constexpr const char* password = "correct horse";
constexpr const char* sid = "session-1";
constexpr const char* nonce = "n0nce";

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct Verification : ::testing::Test {
    AppHarness h;

    void SetUp() override {
        ASSERT_EQ(value_of(h.call("set_remote_password", nlohmann::json{{"password", password}}.dump())), nullptr);
    }

    bool verify(const std::string& resp, const std::string& the_nonce = nonce, const std::string& the_sid = sid) {
        auto result = h.call("verify_remote_control",
                             nlohmann::json{{"nonce", the_nonce}, {"resp", resp}, {"sid", the_sid}}.dump());
        EXPECT_TRUE(result.has_value());
        return result && result->as_json().get<bool>();
    }

    std::string good() const { return expected_proof(password, sid, nonce); }
    std::string wrong() const { return expected_proof("wrong", sid, nonce); }
    std::optional<Instant> approved_at() { return h.state.control.copy().approved_at; }
    std::uint32_t failures() { return h.state.verify_limiter.lock()->failures; }
};

TEST(Proof, IsTheHashOfSidNonceAndPasswordHash) {
    std::string inner = crypto::sha256_hex("pw");
    EXPECT_EQ(expected_proof("pw", "S", "N"), crypto::sha256_hex("SN" + inner));
    EXPECT_EQ(expected_proof("pw", "S", "N").size(), 64U);
    EXPECT_NE(expected_proof("pw", "SN", ""), expected_proof("pw", "S", "X"));
}

TEST_F(Verification, AcceptsTheAnswerInEitherCaseAndApproves) {
    EXPECT_FALSE(approved_at());
    EXPECT_TRUE(verify(good()));
    EXPECT_EQ(approved_at(), h.monotonic.now());
    h.monotonic.advance(5s);
    EXPECT_TRUE(verify(upper(good())));
    EXPECT_EQ(approved_at(), h.monotonic.now());
    // The same challenge verifies again: freshness is the service's business.
    EXPECT_TRUE(verify(good()));
}

TEST_F(Verification, MalformedArgumentsAreRefusedWithoutCountingFailures) {
    struct Case {
        std::string resp, the_nonce, the_sid;
        bool accepted;
    };
    const std::string g = good();
    const Case cases[] = {
        {g.substr(0, 63), nonce, sid, false},
        {g + "0", nonce, sid, false},
        {expected_proof(password, "", nonce), nonce, "", false},
        {expected_proof(password, sid, ""), "", sid, true},
        {expected_proof(password, sid, std::string(128, 'n')), std::string(128, 'n'), sid, true},
        {expected_proof(password, sid, std::string(129, 'n')), std::string(129, 'n'), sid, false},
        {expected_proof(password, std::string(80, 's'), nonce), nonce, std::string(80, 's'), true},
        {expected_proof(password, std::string(81, 's'), nonce), nonce, std::string(81, 's'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify(c.resp, c.the_nonce, c.the_sid), c.accepted) << c.the_nonce.size() << "/" << c.the_sid.size();
        EXPECT_EQ(failures(), 0U);
        h.monotonic.advance(61s);  // keep the attempt limit out of this table
    }
}

TEST_F(Verification, ThreeWrongAnswersLockForTenMinutes) {
    EXPECT_FALSE(verify(wrong()));
    EXPECT_FALSE(verify(wrong()));
    EXPECT_FALSE(verify(wrong()));
    EXPECT_FALSE(verify(good()));
    h.monotonic.advance(599s);
    EXPECT_FALSE(verify(good()));
    EXPECT_FALSE(approved_at());
    h.monotonic.advance(1s);
    EXPECT_TRUE(verify(good()));
}

TEST_F(Verification, ASuccessResetsTheFailureCount) {
    EXPECT_FALSE(verify(wrong()));
    EXPECT_FALSE(verify(wrong()));
    EXPECT_TRUE(verify(good()));
    EXPECT_FALSE(verify(wrong()));
    EXPECT_FALSE(verify(wrong()));
    EXPECT_TRUE(verify(good()));
}

TEST_F(Verification, TenAttemptsPerMinuteIncludingRefusedOnes) {
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(verify(good().substr(1)));
        h.monotonic.advance(1s);
    }
    // The eleventh call within the minute is refused and not recorded.
    EXPECT_FALSE(verify(good()));
    EXPECT_EQ(h.state.verify_limiter.lock()->attempts.size(), 10U);
    // 60 s after the first attempt it has left the window.
    h.monotonic.advance(50s);
    EXPECT_TRUE(verify(good()));
}

TEST_F(Verification, AttemptsDuringLockoutAreRecorded) {
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(verify(wrong()));
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(verify(good()));
    EXPECT_EQ(h.state.verify_limiter.lock()->attempts.size(), 10U);
}

TEST_F(Verification, NoPasswordNeverLocksOut) {
    ASSERT_EQ(value_of(h.call("set_remote_password", R"({"password":null})")), nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(verify(wrong()));
    EXPECT_EQ(failures(), 0U);
    EXPECT_FALSE(h.state.verify_limiter.lock()->lockout_until);
}

TEST_F(Verification, ForeignCallerIsNotCounted) {
    h.navigate_main("https://preview.talvora.example/chat");
    EXPECT_FALSE(verify(good()));
    EXPECT_TRUE(h.state.verify_limiter.lock()->attempts.empty());
    EXPECT_FALSE(approved_at());
}

}  // namespace
}  // namespace murmelo::app
