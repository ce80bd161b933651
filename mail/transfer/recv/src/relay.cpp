/*
 * Decides whether a client may send mail on to a recipient. Network and domain texts are split
 * into tokens once, at construction; networks become binary prefixes, and entries that don't parse
 * are collected instead of stopping the rest. A query tries the recipient first, against account
 * patterns and then domains, and only after that the login state and the client's address. Query
 * methods are const and read just the lists built at the start.
 */
#include <arpa/inet.h>

#include <cstring>

#include "mailxfer/texts.h"
#include "smtprecv/receiver.h"

namespace korv::mxfer::recv {

namespace {

// The comma added to the text flushes the last token, so no separate step follows the loop. Runs
// of separators yield nothing: "a, b;;c" gives a, b and c.
StringList SplitList(const std::string& text) {
  StringList out;
  std::string cur;
  for (char c : text + ",") {
    if (c == ',' || c == ' ' || c == '\t' || c == ';') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// The address as (family, 16 bytes); IPv4-mapped IPv6 counts as IPv4.
bool ParseAddr(const std::string& text, int& family, unsigned char* out) {
  // Clearing all 16 bytes first leaves an IPv4 address as 4 bytes followed by zeros.
  std::memset(out, 0, 16);
  in_addr a4{};
  if (::inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    family = AF_INET;
    std::memcpy(out, &a4, 4);
    return true;
  }
  std::string t = text;
  size_t pct = t.find('%');  // zone of a link-local address
  if (pct != std::string::npos) t.resize(pct);
  in6_addr a6{};
  if (::inet_pton(AF_INET6, t.c_str(), &a6) != 1) return false;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a6.s6_addr, kMapped, 12) == 0) {
    family = AF_INET;
    std::memcpy(out, a6.s6_addr + 12, 4);
    return true;
  }
  family = AF_INET6;
  std::memcpy(out, a6.s6_addr, 16);
  return true;
}

bool PrefixEqual(const unsigned char* a, const unsigned char* b, int bits) {
  int full = bits / 8;
  if (std::memcmp(a, b, static_cast<size_t>(full)) != 0) return false;
  int rest = bits % 8;
  // Returning here also keeps a[full] inside the array: with 128 bits, full is 16, one past the
  // last byte.
  if (rest == 0) return true;
  // For a /12, full is 1 and rest is 4, so the mask is 0xf0 and second bytes 16 to 31 compare
  // equal.
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a[full] & mask) == (b[full] & mask);
}

}  // namespace

RelayPolicy::RelayPolicy(const std::string& networks, const std::string& domains, const StringList& accounts)
    : domains_(SplitList(domains)), accounts_(accounts) {
  for (const std::string& entry : SplitList(networks)) {
    Net n;
    std::string addr = entry;
    // -1 stands for no prefix given and later becomes the full length, a single host; -2 marks a
    // prefix that is empty or has trailing characters.
    int bits = -1;
    size_t slash = entry.find('/');
    if (slash != std::string::npos) {
      addr = entry.substr(0, slash);
      char* end = nullptr;
      bits = static_cast<int>(std::strtol(entry.c_str() + slash + 1, &end, 10));
      if (end == entry.c_str() + slash + 1 || *end != '\0') bits = -2;
    }
    if (bits == -2 || !ParseAddr(addr, n.family, n.addr)) {
      rejected_.push_back(entry);
      continue;
    }
    const int max = n.family == AF_INET ? 32 : 128;
    if (bits < 0) bits = max;
    if (bits > max) {
      rejected_.push_back(entry);
      continue;
    }
    n.bits = bits;
    // Host bits may stay set in the stored address, since PrefixEqual masks both sides.
    nets_.push_back(n);
  }
}

bool RelayPolicy::ClientInNetworks(const std::string& clientAddr) const {
  int family = 0;
  unsigned char a[16];
  if (!ParseAddr(clientAddr, family, a)) return false;
  for (const Net& n : nets_)
    if (n.family == family && PrefixEqual(a, n.addr, n.bits)) return true;
  return false;
}

bool RelayPolicy::Allowed(const std::string& clientAddr, bool authenticated, const std::string& recipient) const {
  for (const std::string& acct : accounts_) {
    // The pattern is the second space-separated field of an account entry; an entry with no space
    // has none and is skipped.
    size_t sp = acct.find(' ');
    if (sp == std::string::npos) continue;
    std::string pattern = acct.substr(sp + 1);
    size_t e = pattern.find(' ');
    if (e != std::string::npos) pattern.resize(e);
    if (EqualNoCase(recipient, pattern) || TAddr(recipient, pattern, nullptr)) return true;
  }
  // The last @ starts the domain, which must match whole: a listed example.jp does not cover
  // sub.example.jp.
  size_t at = recipient.rfind('@');
  if (at != std::string::npos) {
    std::string domain = recipient.substr(at + 1);
    for (const std::string& d : domains_)
      if (EqualNoCase(domain, d)) return true;
  }
  return authenticated || ClientInNetworks(clientAddr);
}

}  // namespace korv::mxfer::recv
