// The response scanner and the digest answers.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "clibutil/qumsg.h"
#include "context.h"
#include "md5lib.h"
#include "sipdigest.h"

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

// The value of a header line of that name (or its compact form, without
// regard to case), blanks skipped, its CR LF kept.
bool HeaderValue(std::string_view line, const char* name, std::string_view* value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !QU_Msg_IsHeaderName(line.data(), colon, name)) return false;
  *value = SkipBlanks(line.substr(colon + 1));
  return true;
}

// Where a parameter name followed by '=' begins, without regard to case.
size_t FindParam(std::string_view s, std::string_view name) {
  for (size_t i = 0; i + name.size() <= s.size(); ++i)
    if (strncasecmp(s.data() + i, name.data(), name.size()) == 0) return i;
  return std::string_view::npos;
}

// The address text up to its end: a name-addr to its closing bracket (URI
// parameters kept), a bare URI up to its parameters.
std::string_view AddrSpec(std::string_view v) {
  if (v.starts_with("<")) {
    size_t gt = v.find('>');
    return gt == std::string_view::npos ? Until(v, " ;\r\n") : v.substr(0, gt + 1);
  }
  return Until(v, " ;\r\n");
}

void AddressParts(std::string_view value, std::string& uri, std::string& display) {
  std::string_view v = SkipBlanks(value);
  if (v.starts_with("sip:") || v.starts_with("<sip:")) {
    display.clear();
    uri = Cut(AddrSpec(v), 1026);
    return;
  }
  display = Cut(Until(v, ";<\r\n"), 1026);
  size_t p = v.find("<sip:");
  size_t q = v.find("sip:");
  size_t at = p != std::string_view::npos && (q == std::string_view::npos || p <= q) ? p : q;
  uri = at == std::string_view::npos ? std::string() : Cut(AddrSpec(v.substr(at)), 1026);
}

// The first address of a Contact value whole (a name-addr keeps its URI
// parameters inside the angle brackets) and its expires parameter.
void ContactParts(std::string_view value, std::string& uri, std::string& expires) {
  std::string_view v = Until(SkipBlanks(value), "\r\n");
  std::string_view params;
  size_t lt = v.find('<');
  if (lt != std::string_view::npos) {
    size_t gt = v.find('>', lt);
    if (gt == std::string_view::npos) return;
    uri = Cut(v.substr(lt, gt + 1 - lt), 2051);
    params = v.substr(gt + 1);
  } else {
    std::string_view bare = Until(v, " ;,");
    uri = Cut(bare, 2051);
    params = v.substr(bare.size());
  }
  params = Until(params, ",");
  for (size_t p = params.find(';'); p != std::string_view::npos; p = params.find(';', p + 1)) {
    std::string_view param = SkipBlanks(params.substr(p + 1));
    if (param.size() > 8 && strncasecmp(param.data(), "expires=", 8) == 0) {
      expires = Cut(Until(param.substr(8), " ;\t"), 129);
      break;
    }
  }
}

}  // namespace

void ScanResponse(const char* text, size_t length, SipResponseRecord& rec) {
  rec.Clear();
  if (!text) return;
  const std::string_view all(text, strnlen(text, length));
  bool fromSeen = false, toSeen = false;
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
    } else if (HeaderValue(line, "Via", &v)) {
      const bool top = rec.vias.empty();
      rec.vias.push_back(Cut(Until(v, "\r\n"), 2051));
      if (top) {
        rec.via = Cut(Until(v, ";\r\n"), 2051);
        // The branch is the top Via's: ours in a response, the last hop's in a request.
        std::string_view first = Until(v, ",\r\n");
        if (size_t b = FindParam(first, "branch="); b != std::string_view::npos)
          rec.branch = Cut(Until(first.substr(b + 7), " ;,\r\n"), 136);
      }
    } else if (HeaderValue(line, "From", &v)) {
      if (!fromSeen) rec.fromValue = Cut(v, 2051);
      fromSeen = true;
      AddressParts(v, rec.fromUri, rec.fromDisplay);
    } else if (HeaderValue(line, "To", &v)) {
      if (!toSeen) rec.toValue = Cut(v, 2051);
      toSeen = true;
      AddressParts(v, rec.toUri, rec.toDisplay);
    } else if (HeaderValue(line, "Call-ID", &v)) {
      rec.callId = Cut(Until(v, " ;\r\n"), 1154);
    } else if (HeaderValue(line, "CSeq", &v)) {
      rec.cseq = Cut(Until(v, ";\r\n"), 129);
    } else if (HeaderValue(line, "Contact", &v)) {
      if (rec.contact.empty()) ContactParts(v, rec.contact, rec.contactExpires);
    } else if (HeaderValue(line, "Content-Length", &v)) {
      rec.contentLength = Cut(Until(v, "\r\n"), 129);
    } else if (HeaderValue(line, "Expires", &v)) {
      rec.expires = Cut(Until(v, " ;\r\n"), 129);
    }
    if (size_t t = FindParam(line, "tag="); t != std::string_view::npos)
      rec.tag = Cut(Until(line.substr(t + 4), " ;\r\n"), 33);
  }
  // The challenge as RFC 2617 reads it: quoted strings whole, over folded lines.
  for (const char* name : {"WWW-Authenticate", "Proxy-Authenticate"}) {
    size_t from = 0;
    while (from < all.size() && rec.nonce.empty()) {
      size_t next = 0;
      const std::string value = sipdigest::HeaderValue(all, name, from, &next);
      if (value.empty()) break;
      from = next;
      sipdigest::Challenge ch;
      if (!sipdigest::ParseChallenge(value, ch) || !sipdigest::AlgorithmUsable(ch)) continue;
      rec.realm = ch.realm.substr(0, 2048);
      rec.nonce = ch.nonce.substr(0, 2048);
      rec.opaque = ch.opaque.substr(0, 2048);
      rec.hasOpaque = ch.hasOpaque;
      rec.algorithm = ch.algorithm;
      rec.qop = ch.qop;
    }
  }
  size_t hdrEnd = all.find("\r\n\r\n");
  if (hdrEnd != std::string_view::npos) {
    // Over UDP a message without Content-Length has its body up to the end
    // of the datagram (RFC 3261 18.3): an answer's SDP is not lost for it.
    long n = rec.contentLength.empty() ? static_cast<long>(all.size() - (hdrEnd + 4))
                                       : std::atol(rec.contentLength.c_str());
    if (n >= 2051) n = 2050;
    if (n > 0) rec.body = std::string(all.substr(hdrEnd + 4, static_cast<size_t>(n)));
  }
}

namespace {
// Values reach here unquoted; a caller that kept the quotes loses them here.
std::string Unquote(const char* s) {
  std::string_view v(s);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v.substr(0, 2048));
}
}  // namespace

bool Digest(std::string& response, const char* target, bool proxyForm, const char* user, const char* password,
            const char* host, const char* method, const char* realm, const char* nonce, const char* qop,
            std::string* cnonce, uint32_t nc) {
  if (!user || !password || !host || !method || !realm || !nonce) return false;
  const std::string r = Unquote(realm), n = Unquote(nonce), q = qop ? Unquote(qop) : std::string();
  std::string uri = std::string("sip:") + host;
  if (proxyForm && target && *target) {
    uri = std::strchr(target, '@') ? std::string("sip:") + target : std::string("sip:") + target + "@" + host;
  }
  if (!q.empty()) {
    if (!cnonce) return false;
    if (!MakeBranch(*cnonce)) return false;
  }
  response = sipdigest::Response(user, r, password, method, uri, n, q, nc, cnonce ? *cnonce : std::string());
  return true;
}

std::string AuthLine(bool proxy, const SipResponseRecord& ch, const std::string& uri, const std::string& user,
                     const std::string& cnonce, uint32_t nc, const std::string& response, bool callForm) {
  using sipdigest::Quote;
  const std::string name = proxy ? "Proxy-Authorization" : "Authorization";
  // An absent algorithm means MD5; an empty parameter would not parse.
  const std::string alg = ch.algorithm.empty() ? "MD5" : ch.algorithm;
  const std::string opaque = Quote(ch.opaque);
  char nct[16];
  std::snprintf(nct, sizeof nct, "%08x", nc);
  const bool qop = !ch.qop.empty();
  std::string s = name + ": Digest realm=" + Quote(ch.realm) + ", nonce=" + Quote(ch.nonce);
  const std::string quotedUri = Quote("sip:" + uri), quotedUser = Quote(user);
  if (qop) {
    // qop is a token in the answer, the one chosen from the offered list.
    s += ", algorithm=" + alg + ", uri=" + quotedUri + ", username=" + quotedUser;
    s += ", opaque=" + opaque + ", qop=" + ch.qop + ", nc=" + nct + ", cnonce=\"" + cnonce + "\"";
  } else if (proxy || callForm) {
    s += ", opaque=" + opaque + ",algorithm=" + alg + ", uri=" + quotedUri + ", username=" + quotedUser;
  } else {
    s += ", algorithm=" + alg + ", uri=" + quotedUri + ", username=" + quotedUser;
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
