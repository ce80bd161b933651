#include "sipdigest.h"

#include <strings.h>

#include <cstdio>
#include <vector>

#include "clibutil/qumsg.h"
#include "md5lib.h"

namespace sipdigest {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Md5(const std::string& text) {
  char hex[KVMD5_DIGEST_TEXT_SIZE] = {};
  KVMD5_MakeDigest_String(text.c_str(), hex);
  return hex;
}

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool ParseChallenge(std::string_view v, Challenge& out) {
  out = Challenge();
  size_t i = 0;
  while (i < v.size() && Blank(v[i])) ++i;
  size_t s = i;
  while (i < v.size() && !Blank(v[i])) ++i;
  if (!SameWord(v.substr(s, i - s), "Digest")) return false;
  bool haveRealm = false, haveNonce = false;
  while (i < v.size()) {
    while (i < v.size() && (Blank(v[i]) || v[i] == ',')) ++i;
    if (i >= v.size()) break;
    const size_t ns = i;
    while (i < v.size() && v[i] != '=' && v[i] != ',' && !Blank(v[i])) ++i;
    const std::string_view name = v.substr(ns, i - ns);
    while (i < v.size() && Blank(v[i])) ++i;
    if (i >= v.size() || v[i] != '=') {
      // A bare word: nothing to take from it.
      while (i < v.size() && v[i] != ',') ++i;
      continue;
    }
    ++i;
    while (i < v.size() && Blank(v[i])) ++i;
    std::string value;
    if (i < v.size() && v[i] == '"') {
      ++i;
      bool closed = false;
      while (i < v.size()) {
        char c = v[i++];
        if (c == '\\' && i < v.size()) {
          value += v[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return false;
    } else {
      const size_t vs = i;
      while (i < v.size() && v[i] != ',' && !Blank(v[i])) ++i;
      value = std::string(v.substr(vs, i - vs));
    }
    if (SameWord(name, "realm")) out.realm = value, haveRealm = true;
    else if (SameWord(name, "nonce")) out.nonce = value, haveNonce = true;
    else if (SameWord(name, "opaque")) out.opaque = value, out.hasOpaque = true;
    else if (SameWord(name, "algorithm")) out.algorithm = value;
    else if (SameWord(name, "qop")) out.qopOffered = value;
    while (i < v.size() && v[i] != ',') ++i;
  }
  // The qop list: "auth" is the one answered.
  size_t p = 0;
  while (p < out.qopOffered.size()) {
    size_t e = out.qopOffered.find(',', p);
    if (e == std::string::npos) e = out.qopOffered.size();
    std::string_view item(out.qopOffered.data() + p, e - p);
    while (!item.empty() && Blank(item.front())) item.remove_prefix(1);
    while (!item.empty() && Blank(item.back())) item.remove_suffix(1);
    if (SameWord(item, "auth")) out.qop = "auth";
    p = e + 1;
  }
  return haveRealm && haveNonce;
}

std::string HeaderValue(std::string_view m, std::string_view name, size_t from, size_t* next) {
  size_t pos = from;
  while (pos < m.size()) {
    size_t e = m.find('\n', pos);
    if (e == std::string_view::npos) e = m.size();
    std::string_view line = m.substr(pos, e - pos);
    if (line.empty() || line == "\r") break;  // end of the headers
    const size_t c = line.find(':');
    if (c != std::string_view::npos && QU_Msg_IsHeaderName(line.data(), c, std::string(name).c_str())) {
      std::string value(line.substr(c + 1));
      size_t q = e + 1;
      // Folded lines go on with a blank.
      while (q < m.size() && (m[q] == ' ' || m[q] == '\t')) {
        size_t qe = m.find('\n', q);
        if (qe == std::string_view::npos) qe = m.size();
        value += ' ';
        value += m.substr(q, qe - q);
        q = qe + 1;
      }
      std::string clean;
      for (char ch : value)
        if (ch != '\r') clean += ch;
      size_t b = clean.find_first_not_of(" \t");
      if (next) *next = q;
      return b == std::string::npos ? std::string() : clean.substr(b);
    }
    pos = e + 1;
  }
  if (next) *next = m.size();
  return {};
}

bool AlgorithmUsable(const Challenge& ch) { return ch.algorithm.empty() || SameWord(ch.algorithm, "MD5"); }

std::string Response(std::string_view user, std::string_view realm, std::string_view password,
                     std::string_view method, std::string_view uri, std::string_view nonce, std::string_view qop,
                     uint32_t nc, std::string_view cnonce) {
  const std::string ha1 = Md5(std::string(user) + ":" + std::string(realm) + ":" + std::string(password));
  const std::string ha2 = Md5(std::string(method) + ":" + std::string(uri));
  if (!qop.empty()) {
    char ncText[16];
    std::snprintf(ncText, sizeof ncText, "%08x", nc);
    return Md5(ha1 + ":" + std::string(nonce) + ":" + ncText + ":" + std::string(cnonce) + ":" + std::string(qop) +
               ":" + ha2);
  }
  return Md5(ha1 + ":" + std::string(nonce) + ":" + ha2);
}

std::string Quote(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

}  // namespace sipdigest
