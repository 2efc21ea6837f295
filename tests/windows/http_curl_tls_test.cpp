// curl with Schannel against the HTTPS server of tests/tools/with_tls_server.py on 127.0.0.1.
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "core/file_io.h"
#include "platform/http_curl.h"
#include "platform/windows/win32_util.h"

namespace murmelo::platform {
namespace {

std::string setting(const char* name) {
    auto value = win32::environment(name);
    return value ? *value : std::string();
}

// The authority's certificate; a path from the Linux side is on Wine's drive Z:.
Result<std::string> authority_pem() {
    std::string path = setting("MURMELO_TLS_CA");
    if (path.starts_with("/")) path = "Z:" + path;
    return file_io::read_file(std::filesystem::path(win32::to_wide(path)));
}

Result<std::string> fetch(const std::string& url) {
    CurlHttpClient http(false);
    std::string body;
    auto got =
        http.get({url, 4096, std::chrono::seconds(60)},
                 [&](std::string_view chunk, std::optional<std::uint64_t>) { body += chunk; });
    if (!got) return Error{got.error()};
    return body;
}

// The test authority in the current user's Root store for as long as it lives. Windows asks the
// user before it adds a root; Wine does not.
class TrustedAuthority {
public:
    explicit TrustedAuthority(const std::string& pem) {
        DWORD size = 0;
        if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            return;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                  CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
            return;
        m_store =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (m_store)
            CertAddEncodedCertificateToStore(m_store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, &m_certificate);
    }
    ~TrustedAuthority() {
        if (m_certificate) CertDeleteCertificateFromStore(m_certificate);  // frees it too
        if (m_store) CertCloseStore(m_store, 0);
    }
    TrustedAuthority(const TrustedAuthority&) = delete;
    TrustedAuthority& operator=(const TrustedAuthority&) = delete;
    bool added() const { return m_certificate != nullptr; }

private:
    HCERTSTORE m_store = nullptr;
    PCCERT_CONTEXT m_certificate = nullptr;
};

class SchannelTls : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_base.empty()) GTEST_SKIP() << "run through tests/tools/with_tls_server.py";
    }
    const std::string m_base = setting("MURMELO_TLS_URL");
    const std::string m_body = setting("MURMELO_TLS_BODY");
};

// Wine's Schannel accepts any certificate, so the refusals are checked on Windows only.
bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(SchannelTls, TheServerIsReachedOverTlsWithItsAuthorityTrusted) {
    auto pem = authority_pem();
    ASSERT_TRUE(pem) << pem.error();
    TrustedAuthority authority(*pem);
    ASSERT_TRUE(authority.added());

    auto got = fetch(m_base + "release.json");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, m_body);
    auto missing = fetch(m_base + "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
}

TEST_F(SchannelTls, AServerThatDoesNotSpeakTlsGivesNothing) {
    std::string address = setting("MURMELO_PLAIN_URL");
    ASSERT_EQ(address.rfind("http://", 0), 0u) << address;
    address.replace(0, 4, "https");
    auto got = fetch(address + "release.json");
    ASSERT_FALSE(got) << "fetched over a connection without TLS: " << *got;
}

TEST_F(SchannelTls, AnUntrustedAuthorityOrAnotherNameIsRefused) {
    if (under_wine()) GTEST_SKIP() << "Wine's Schannel accepts any certificate";
    auto untrusted = fetch(m_base + "release.json");
    EXPECT_FALSE(untrusted) << "fetched over an untrusted certificate";

    auto pem = authority_pem();
    ASSERT_TRUE(pem) << pem.error();
    TrustedAuthority authority(*pem);
    ASSERT_TRUE(authority.added());
    // The certificate names 127.0.0.1 only.
    std::string other_name = m_base;
    other_name.replace(other_name.find("127.0.0.1"), 9, "localhost");
    auto wrong_name = fetch(other_name + "release.json");
    EXPECT_FALSE(wrong_name) << "fetched under a name the certificate does not hold";
}

}  // namespace
}  // namespace murmelo::platform
