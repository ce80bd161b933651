// The response scanner and the digest answers.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "context.h"
#include "md5lib.h"

namespace siplib {
namespace {

std::string Cut(std::string_view v, size_t size) { return std::string(v.substr(0, size - 1)); }

// Text from p up to the first of the stop characters (or the end).
std::string_view Until(std::string_view s, const char* stops) {
  size_t e = s.find_first_of(stops);
  return e == std::string_view::npos ? s : s.substr(0, e);
}

std::string_view SkipBlanks(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return s.substr(b);
}

// Value after "Name:" at the start of line, or nothing.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view* value) {
  if (!line.starts_with(name)) return false;
  *value = SkipBlanks(line.substr(name.size()));
  return true;
}

void AddressParts(std::string_view value, std::string& uri, std::string& display) {
  std::string_view v = SkipBlanks(value);
  if (v.starts_with("sip:") || v.starts_with("<sip:")) {
    display.clear();
    uri = Cut(Until(v, " ;\r\n"), 1026);
    return;
  }
  display = Cut(Until(v, ";<\r\n"), 1026);
  size_t p = v.find("<sip:");
  size_t q = v.find("sip:");
  size_t at = p != std::string_view::npos && (q == std::string_view::npos || p <= q) ? p : q;
  uri = at == std::string_view::npos ? std::string() : Cut(Until(v.substr(at), " ;\r\n"), 1026);
}

}  // namespace

void ScanResponse(const char* text, size_t length, SipResponseRecord& rec) {
  rec.Clear();
  if (!text) return;
  const std::string_view all(text, strnlen(text, length));
  bool fromSeen = false, toSeen = false, inAuth = false;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t e = all.find("\r\n", pos);
    if (e == std::string_view::npos) break;
    const std::string_view line = all.substr(pos, e + 2 - pos);  // with its CR LF
    pos = e + 2;
    std::string_view v;
    if (line.starts_with("SIP/")) {
      std::string_view body = line.substr(0, line.size() - 2);
      size_t sp = body.find(' ');
      rec.version = Cut(body.substr(0, sp), 129);
      if (sp != std::string_view::npos) {
        std::string_view rest = SkipBlanks(body.substr(sp + 1));
        size_t sp2 = rest.find(' ');
        rec.status = Cut(rest.substr(0, sp2), 129);
        rec.reason = sp2 == std::string_view::npos ? std::string() : Cut(rest.substr(sp2 + 1), 2051);
      }
    } else if (HeaderValue(line, "Via:", &v) || HeaderValue(line, "v:", &v)) {
      rec.via = Cut(Until(v, ";\r\n"), 2051);
    } else if (HeaderValue(line, "From:", &v) || HeaderValue(line, "f:", &v)) {
      if (!fromSeen) rec.fromValue = Cut(v, 2051);
      fromSeen = true;
      AddressParts(v, rec.fromUri, rec.fromDisplay);
    } else if (HeaderValue(line, "To:", &v) || HeaderValue(line, "t:", &v)) {
      if (!toSeen) rec.toValue = Cut(v, 2051);
      toSeen = true;
      AddressParts(v, rec.toUri, rec.toDisplay);
    } else if (HeaderValue(line, "Call-ID:", &v) || HeaderValue(line, "i:", &v)) {
      rec.callId = Cut(Until(v, " ;\r\n"), 1154);
    } else if (HeaderValue(line, "CSeq:", &v)) {
      rec.cseq = Cut(Until(v, ";\r\n"), 129);
    } else if (HeaderValue(line, "Contact:", &v) || HeaderValue(line, "m:", &v)) {
      rec.contact = Cut(Until(v, ";\r\n"), 2051);
    } else if (HeaderValue(line, "Content-Length:", &v) || HeaderValue(line, "l:", &v)) {
      rec.contentLength = Cut(Until(v, "\r\n"), 129);
    }
    if (size_t b = line.find("branch="); b != std::string_view::npos)
      rec.branch = Cut(Until(line.substr(b + 7), " ;\r\n"), 136);
    if (size_t t = line.find("tag="); t != std::string_view::npos)
      rec.tag = Cut(Until(line.substr(t + 4), " ;\r\n"), 33);
    if (size_t x = line.find("Expires:"); x != std::string_view::npos)
      rec.expires = Cut(Until(SkipBlanks(line.substr(x + 8)), " ;\r\n"), 129);
    if (line.starts_with("WWW-Authenticate:") || line.starts_with("Proxy-Authenticate:")) inAuth = true;
    if (inAuth) {
      auto param = [&](const char* name, std::string& field) {
        if (!field.empty()) return;
        size_t p = line.find(name);
        if (p == std::string_view::npos) return;
        field = Cut(Until(SkipBlanks(line.substr(p + std::strlen(name))), ",\r\n"), 129);
      };
      param("realm=", rec.realm);
      param("nonce=", rec.nonce);
      param("opaque=", rec.opaque);
      param("algorithm=", rec.algorithm);
      param("qop=", rec.qop);
    }
  }
  size_t hdrEnd = all.find("\r\n\r\n");
  if (hdrEnd != std::string_view::npos) {
    long n = std::atol(rec.contentLength.c_str());
    if (n >= 2051) n = 2050;
    if (n > 0) rec.body = std::string(all.substr(hdrEnd + 4, static_cast<size_t>(n)));
  }
}

namespace {
std::string Strip(const char* s) {
  std::string out;
  for (const char* p = s; *p && out.size() < 2048; ++p)
    if (*p != ' ' && *p != '"') out += *p;
  return out;
}
std::string Md5(const std::string& text) {
  char hex[KVMD5_DIGEST_TEXT_SIZE] = {};
  KVMD5_MakeDigest_String(text.c_str(), hex);
  return hex;
}
}  // namespace

bool Digest(std::string& response, const char* target, bool proxyForm, const char* user, const char* password,
            const char* host, const char* method, const char* realm, const char* nonce, const char* qop,
            std::string* cnonce, uint32_t nc) {
  if (!user || !password || !host || !method || !realm || !nonce) return false;
  const std::string r = Strip(realm), n = Strip(nonce), q = qop ? Strip(qop) : std::string();
  std::string uri = std::string("sip:") + host;
  if (proxyForm && target && *target) {
    uri = std::strchr(target, '@') ? std::string("sip:") + target : std::string("sip:") + target + "@" + host;
  }
  const std::string ha1 = Md5(std::string(user) + ":" + r + ":" + password);
  const std::string ha2 = Md5(std::string(method) + ":" + uri);
  if (q.find("auth") != std::string::npos) {
    if (!cnonce) return false;
    if (!MakeBranch(*cnonce)) return false;
    char ncText[16];
    std::snprintf(ncText, sizeof ncText, "%08x", nc);
    response = Md5(ha1 + ":" + n + ":" + ncText + ":" + *cnonce + ":" + q + ":" + ha2);
  } else {
    response = Md5(ha1 + ":" + n + ":" + ha2);
  }
  return true;
}

std::string AuthLine(bool proxy, const SipResponseRecord& ch, const std::string& uri, const std::string& user,
                     const std::string& cnonce, uint32_t nc, const std::string& response, bool callForm) {
  const std::string name = proxy ? "Proxy-Authorization" : "Authorization";
  // An absent algorithm means MD5; an empty parameter would not parse.
  const std::string alg = ch.algorithm.empty() ? "MD5" : ch.algorithm;
  const std::string opaque = ch.opaque.empty() ? "\"\"" : ch.opaque;
  char nct[16];
  std::snprintf(nct, sizeof nct, "%08x", nc);
  const bool qop = ch.qop.find("auth") != std::string::npos;
  std::string s = name + ": Digest realm=" + ch.realm + ", nonce=" + ch.nonce;
  if (qop) {
    s += ", algorithm=" + alg + ", uri=\"sip:" + uri + "\", username=\"" + user + "\"";
    s += ", opaque=" + opaque + ", qop=" + ch.qop + ", nc=" + nct + ", cnonce=\"" + cnonce + "\"";
  } else if (proxy || callForm) {
    s += ", opaque=" + opaque + ",algorithm=" + alg + ", uri=\"sip:" + uri + "\", username=\"" + user + "\"";
  } else {
    s += ", algorithm=" + alg + ", uri=\"sip:" + uri + "\", username=\"" + user + "\"";
  }
  s += ", response=\"" + response + "\"\r\n";
  return s;
}

}  // namespace siplib

extern "C" {

int KorvSip_Sip_MsgDigestUser(char* response, const char* user, const char* password, const char* host,
                              const char* method, const char* realm, const char* nonce) {
  if (!response) return 0;
  std::string r;
  if (!siplib::Digest(r, nullptr, false, user, password, host, method, realm, nonce, "", nullptr, 0)) return 0;
  std::memcpy(response, r.c_str(), 33);
  return 1;
}

int KorvSip_Sip_MsgDigestPrxy(char* response, const char* target, const char* user, const char* password,
                              const char* host, const char* method, const char* realm, const char* nonce) {
  if (!response) return 0;
  std::string r;
  if (!siplib::Digest(r, target, true, user, password, host, method, realm, nonce, "", nullptr, 0)) return 0;
  std::memcpy(response, r.c_str(), 33);
  return 1;
}

}  // extern "C"
