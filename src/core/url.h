#pragma once

// URL parsing after the WHATWG URL Standard: the basic URL parser, host parsing (domains through
// IDNA, IPv4, IPv6, opaque hosts), serialization, origins and the
// application/x-www-form-urlencoded format.
//
// Input is UTF-8. Invalid UTF-8 sequences are replaced by U+FFFD before parsing, the way a browser
// turns bytes into a string; a host that contains one then fails to parse, elsewhere U+FFFD is
// percent-encoded like any other non-ASCII code point.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace murmelo::url {

// A tuple origin (scheme, host, port) or, when the scheme is empty, an opaque origin.
struct Origin {
    std::string scheme;
    std::string host;  // serialized
    std::optional<std::uint16_t> port;

    bool is_opaque() const { return scheme.empty(); }
    // "scheme://host[:port]", or "null" for an opaque origin.
    std::string serialize() const;
    // Opaque origins are created fresh for every URL, so one is never the same as another.
    bool same_origin(const Origin& other) const;
};

class Url {
public:
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);
    // Fails when the base itself does not parse.
    static Result<Url> parse(std::string_view input, std::string_view base);

    Result<Url> resolve(std::string_view relative) const { return parse(relative, this); }

    // The views point into this object and live as long as it does.
    const std::string& href() const { return m_href; }
    std::string_view protocol() const { return view(0, m_scheme_end + 1); }
    std::string_view scheme() const { return view(0, m_scheme_end); }
    std::string_view username() const { return view(m_username_start, m_username_end); }
    std::string_view password() const { return view(m_password_start, m_password_end); }
    std::string_view host() const;
    std::string_view hostname() const { return view(m_host_start, m_host_end); }
    std::string_view port() const;
    std::optional<std::uint16_t> port_number() const { return m_port; }
    // The written port, or the scheme's default port.
    std::optional<std::uint16_t> effective_port() const;
    std::string_view pathname() const { return view(m_path_start, path_end()); }
    std::string_view search() const;
    std::string_view hash() const;
    bool has_opaque_path() const { return m_opaque_path; }
    Origin origin() const;

    bool operator==(const Url& other) const { return m_href == other.m_href; }

private:
    friend class UrlBuilder;

    Url() = default;

    std::string_view view(std::size_t begin, std::size_t end) const {
        return std::string_view(m_href).substr(begin, end - begin);
    }
    std::size_t path_end() const;
    std::size_t query_end() const;

    static constexpr std::size_t npos = std::string::npos;

    std::string m_href;
    std::size_t m_scheme_end = 0;
    std::size_t m_username_start = 0;
    std::size_t m_username_end = 0;
    std::size_t m_password_start = 0;
    std::size_t m_password_end = 0;
    std::size_t m_host_start = 0;
    std::size_t m_host_end = 0;
    std::size_t m_path_start = 0;
    std::size_t m_query_start = npos;     // index of '?', npos when the query is null
    std::size_t m_fragment_start = npos;  // index of '#', npos when the fragment is null
    std::optional<std::uint16_t> m_port;
    bool m_has_host = false;
    bool m_opaque_path = false;
};

// The URL Standard's "domain to ASCII" (not strict): UTS 46 ToASCII, nontransitional, with the
// bidi and joiner rules but without the hyphen, STD3 and DNS length rules. Nothing when the domain
// is not valid or the result holds a code point no domain may have.
std::optional<std::string> domain_to_ascii(std::string_view domain);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The application/x-www-form-urlencoded parser: '+' is a space, invalid UTF-8 after
// percent-decoding becomes U+FFFD.
FormPairs parse_form_urlencoded(std::string_view input);
// The application/x-www-form-urlencoded serializer: space as '+', everything but ASCII
// alphanumerics and "*-._" percent-encoded.
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace murmelo::url
