// Digest challenges and answers shared by the SIP libraries. A challenge is
// read as RFC 2617 writes it: comma-separated name=value pairs whose values
// are tokens or quoted strings (commas and escaped quotes inside quotes are
// part of the value), over folded lines.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace sipdigest {

struct Challenge {
  std::string realm, nonce, opaque, algorithm;  // unquoted values
  std::string qopOffered;                        // the qop list as offered, unquoted
  std::string qop;                               // the one chosen: "auth", or empty
  bool hasOpaque = false;
};

// Reads the value of a WWW-Authenticate or Proxy-Authenticate header
// ("Digest realm=..., nonce=..."). false when the scheme is not Digest, a
// quoted string does not end, or realm or nonce is missing.
bool ParseChallenge(std::string_view value, Challenge& out);

// The value of the header line (name: value) of a message whose name is
// name or its compact form, without regard to case, with folded
// continuation lines joined; empty when absent. from: index to start at;
// *next gets the index after the header.
std::string HeaderValue(std::string_view message, std::string_view name, size_t from = 0, size_t* next = nullptr);

// MD5, or an absent algorithm (which means MD5): the only one answered.
bool AlgorithmUsable(const Challenge& ch);

// The request-digest: with qop "auth" the RFC 2617 form with nc and cnonce,
// without qop the RFC 2069 form.
std::string Response(std::string_view user, std::string_view realm, std::string_view password,
                     std::string_view method, std::string_view uri, std::string_view nonce, std::string_view qop,
                     uint32_t nc, std::string_view cnonce);

// A quoted string: backslash before every quote and backslash.
std::string Quote(std::string_view text);

}  // namespace sipdigest
