/*
 * Signs a JWT with the configured private key, trades it for an access token and posts a JSON
 * request under that token. SendRequest runs this whole chain for each request, so no token is
 * kept between calls. Exchange does a single curl transfer for both Post and Get, which then judge
 * the HTTP status. The reply readers turn a JSON body into a value or an error; they are still
 * needed after a successful Post, because Post also hands back the body of a refusal that explains
 * itself. URLs, keys and the timeout come from the configuration variables, which must be loaded
 * first.
 */
#include "korvcmd/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "korv/codec.h"
#include "korvcmd/config.h"

namespace korvcmd {

// The first letter and each letter after a dash become upper case and the others lower case, so
// "content-type" gives "Content-Type" and "consumerKey" gives "Consumerkey".
std::string CanonicalHeaderKey(const std::string& name) {
  std::string out = name;
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// Keeps the query and fragment out of error texts. With neither present, find_first_of gives npos
// and substr returns the whole URL.
std::string UrlForLog(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

namespace {

const char* ReasonPhrase(long code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// State that the curl callbacks reach through their user pointer. It lives on the stack of
// Exchange and must outlast curl_easy_perform; cancelled tells an abort asked for by OnProgress
// from other failures.
struct Transfer {
  const Cancel* ctx = nullptr;
  bool cancelled = false;
  std::string body;
  std::string statusLine;
};

// curl may deliver one body in many pieces, hence the append. Returning a count other than the one
// given would make it fail the transfer.
size_t OnBody(char* p, size_t s, size_t n, void* u) {
  static_cast<Transfer*>(u)->body.append(p, s * n);
  return s * n;
}

size_t OnHeader(char* p, size_t s, size_t n, void* u) {
  auto* t = static_cast<Transfer*>(u);
  std::string line(p, s * n);
  // One transfer can bring several status lines, for example an interim 100 before the final
  // answer, so each one overwrites the last.
  if (line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const size_t sp = line.find(' ');
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found".
    t->statusLine = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return s * n;
}

// A nonzero result makes curl abort the transfer. curl also calls this while no data moves, so a
// cancel ends a request that is waiting for a silent server.
int OnProgress(void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(u);
  if (t->ctx->Cancelled()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

// The type of the member does not matter here, so a null message passes too; the reply readers
// check the type later.
bool HasJsonMessage(const std::string& body) {
  Json j(cJSON_ParseWithLength(body.data(), body.size()));
  return j && cJSON_IsObject(j.get()) && cJSON_GetObjectItemCaseSensitive(j.get(), "message");
}

}  // namespace

// A non-null body selects POST, otherwise the verb is GET; a non-null query replaces the one in
// the URL. A reply with any HTTP status counts as success here, and an error means that no
// complete reply came.
std::pair<Reply, Status> Exchange(const Conn& c, const Cancel& ctx, const std::string* query, const std::string* body,
                                  const std::string* user, const std::string* password) {
  static std::once_flag once;
  // The global setup must be done before the first handle is used, and call_once makes threads
  // that arrive together wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const char* verb = body ? "Post" : "Get";
  CURL* h = curl_easy_init();
  if (!h) return {{}, Error::Wrap("new request", Error::Plain("cannot make a client"))};
  std::unique_ptr<CURL, void (*)(CURL*)> guard(h, curl_easy_cleanup);
  Transfer t;
  t.ctx = &ctx;
  char errbuf[CURL_ERROR_SIZE] = "";
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : c.Headers) headers = curl_slist_append(headers, (CanonicalHeaderKey(k) + ": " + v).c_str());
  // A header with no value removes it: curl would otherwise announce larger bodies with "Expect:
  // 100-continue" and wait for the interim answer.
  headers = curl_slist_append(headers, "Expect:");
  // curl keeps only a pointer to the list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> hguard(headers, curl_slist_free_all);

  std::string url = c.URL;
  if (query) {
    // The old query goes even when the new one is empty: "/p?a=1#x" becomes "/p" for an empty
    // query and "/p?b=2" for "b=2".
    url = url.substr(0, url.find_first_of("?#"));
    if (!query->empty()) url += "?" + *query;
  }
  // Both results are checked because a failed protocol setting would leave other schemes allowed.
  // A URL with another scheme is refused later, by curl_easy_perform.
  if (curl_easy_setopt(h, CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK)
    return {{}, Error::Wrap("new request", Error::Plain("unusable URL"))};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which do not go well with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // A redirect comes back as an ordinary reply, so the token and key headers are not sent on to
  // another address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl does not copy this buffer, so body must stay unchanged until the transfer ends. The
    // explicit size on the next line spares curl a strlen, which would stop at a zero byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (user) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, user->c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password ? password->c_str() : "");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (c.Timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(c.Timeout.count()));

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    const std::string where = std::string(verb) + " \"" + UrlForLog(c.URL) + "\": ";
    // Tested before the curl text, since curl reports the abort as a callback failure and the
    // user's cancel would not be recognisable.
    if (t.cancelled) return {{}, Error::Http(where + "context canceled")};
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    return {{}, Error::Http(where + why)};
  }
  Reply r;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.code);
  r.statusLine = t.statusLine;
  // A status line without a blank has no reason phrase, or was never seen, so it is built from the
  // code: 503 gives "503 Service Unavailable".
  if (r.statusLine.find(' ') == std::string::npos) r.statusLine = std::to_string(r.code) + " " + ReasonPhrase(r.code);
  r.body = std::move(t.body);
  return {std::move(r), std::nullopt};
}

std::pair<std::string, Status> Post(const Conn& c, const Cancel& ctx, const std::string& body) {
  auto [r, err] = Exchange(c, ctx, nullptr, &body);
  if (err) return {"", err};
  const bool ok2xx = r.code >= 200 && r.code < 300;
  // A 200 passes with any body, but another 2xx needs at least two bytes: a 201 with "{}" is
  // accepted, a 204 with nothing becomes an error with the status line as its text.
  if (ok2xx && (r.code == 200 || r.body.size() >= 2)) return {r.body, std::nullopt};
  // A refusal that explains itself stays the service's error for the caller.
  if (!ok2xx && (c.Refusal ? c.Refusal(r.body) : HasJsonMessage(r.body))) return {r.body, std::nullopt};
  return {"", Error::Http(r.statusLine)};
}

// Stricter than Post: a status other than 200 is an error even if the body explains it, and the
// body is dropped.
std::pair<std::string, Status> Get(const Conn& c, const Cancel& ctx, const std::string& query) {
  auto [r, err] = Exchange(c, ctx, &query, nullptr);
  if (err) return {"", err};
  if (r.code != 200) return {"", Error::Http(r.statusLine)};
  return {r.body, std::nullopt};
}

std::string ValidUtf8(std::string_view text) {
  if (korv::codec::IsValidUtf8(text)) return std::string(text);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = korv::codec::Utf8SequenceLength(text, i);
    if (n == 0) {
      // This is U+FFFD, the replacement character. Only one byte is skipped, so good text right
      // after a stray byte survives: "a", 0xFF, "b" gives "a", U+FFFD, "b".
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {
void EncodeValue(const cJSON* v, std::string& out);

// Leaves quoting and escaping to cJSON by way of a temporary string item. The text is repaired
// first because cJSON copies bytes from 0x80 up unchecked; a null pointer is written as an empty
// string.
void EncodeString(const char* s, std::string& out) {
  Json str(cJSON_CreateString(ValidUtf8(s ? s : "").c_str()));
  char* p = cJSON_PrintUnformatted(str.get());
  out += p;
  cJSON_free(p);
}

// Writes object members in byte order of their names, so the text does not depend on the order in
// which they were added; members of the same name keep their order. Arrays keep theirs. Each
// nesting level is one recursion.
void EncodeValue(const cJSON* v, std::string& out) {
  if (cJSON_IsObject(v)) {
    std::vector<const cJSON*> items;
    for (const cJSON* c = v->child; c; c = c->next) items.push_back(c);
    std::stable_sort(items.begin(), items.end(),
                     [](const cJSON* a, const cJSON* b) { return std::strcmp(a->string, b->string) < 0; });
    out += '{';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += ',';
      EncodeString(items[i]->string, out);
      out += ':';
      EncodeValue(items[i], out);
    }
    out += '}';
  } else if (cJSON_IsArray(v)) {
    out += '[';
    bool first = true;
    for (const cJSON* c = v->child; c; c = c->next) {
      if (!first) out += ',';
      first = false;
      EncodeValue(c, out);
    }
    out += ']';
  } else if (cJSON_IsString(v)) {
    EncodeString(v->valuestring, out);
  } else {
    char* p = cJSON_PrintUnformatted(v);
    out += p ? p : "null";
    cJSON_free(p);
  }
}
}  // namespace

// The range is tested before the cast, because converting a double that does not fit is undefined.
// 3.0 gives 3, 3.5 gives nothing, and -2^63 is still accepted.
std::optional<long long> WholeNumber(const cJSON* value) {
  if (!cJSON_IsNumber(value)) return std::nullopt;
  const double v = value->valuedouble;
  // 2^63 is exact as a double; NaN fails both comparisons.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0) || std::trunc(v) != v) return std::nullopt;
  return static_cast<long long>(v);
}

std::string EncodeJson(const cJSON* value) {
  std::string raw;
  EncodeValue(value, raw);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. The index moves on by two here and
      // by one in the loop header.
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else out += c;
  }
  return out;
}

// Uses the URL alphabet without '=' padding, as a JWT requires. One leftover byte gives two
// characters and two give three: "M" is 0x4D, so v is 0x4D0000, the indexes are 19 and 16, and the
// result is "TQ".
std::string Base64Url(std::string_view bytes) {
  static const char* kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for an input of fewer than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The uint8_t casts keep a byte from 0x80 up from being sign-extended over its neighbours.
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
    out += kAlpha[v & 63];
  }
  if (bytes.size() - i == 1) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
  }
  return out;
}

// Follows the form rules, where a blank becomes '+': "a b:c" gives "a+b%3Ac". The unsigned loop
// variable keeps each escape at two hex digits.
std::string FormEncode(std::string_view value) {
  std::string out;
  char hex[4];
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

namespace {

// Reports the oldest queued error and drops the others, so that a later failure on this thread
// does not show a stale one.
std::string OpenSslError() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

using Pkey = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;

// Goes from PEM text over base64 to PKCS#8 DER and then checks the key itself. As the label is not
// compared, a PKCS#1 block gets through the PEM step and fails in the DER parse.
std::pair<Pkey, Status> readRsaPrivateKey(const std::string& file) {
  Pkey none(nullptr, EVP_PKEY_free);
  std::ifstream in(file, std::ios::binary);
  if (!in) return {std::move(none), Error::Wrap("reading private key file", Error::File("open", file, errno ? errno : EIO))};
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // First PEM block, label not checked.
  const size_t b = text.find("-----BEGIN ");
  // 11 is the length of "-----BEGIN " and 5 that of the closing dashes. A failed search is carried
  // on as npos, so the one test below covers all three.
  const size_t bEnd = b == std::string::npos ? b : text.find("-----", b + 11);
  const size_t e = bEnd == std::string::npos ? bEnd : text.find("-----END ", bEnd + 5);
  if (b == std::string::npos || bEnd == std::string::npos || e == std::string::npos)
    return {std::move(none), Error::Plain("privateKey cannot decode")};
  std::string b64;
  for (size_t i = bEnd + 5; i < e; ++i)
    if (!std::isspace(static_cast<unsigned char>(text[i]))) b64 += text[i];
  // Four base64 characters decode to three bytes, so a buffer as long as the input is large
  // enough.
  std::string der(b64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  // A colon points to header lines inside the block, which are not handled here.
  if (n < 0 || b64.find(':') != std::string::npos) return {std::move(none), Error::Plain("privateKey cannot decode")};
  size_t pad = 0;
  // EVP_DecodeBlock counts padding as zero bytes: "TQ==" returns 3, and taking off the two '='
  // leaves the 1 real byte. The min keeps the subtraction from going below zero.
  for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) ++pad;
  der.resize(static_cast<size_t>(n) - std::min<size_t>(pad, static_cast<size_t>(n)));
  // d2i moves the pointer it is given, hence a separate one.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (!info) return {std::move(none), Error::Wrap("parsing private key", Error::Plain(OpenSslError()))};
  Pkey key(EVP_PKCS82PKEY(info), EVP_PKEY_free);
  // The key does not need info any more, and freeing it before the test covers the failure path as
  // well.
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key) return {std::move(none), Error::Wrap("parsing private key", Error::Plain(OpenSslError()))};
  // PKCS#8 can hold other kinds of key, such as EC, which would parse well but cannot make an
  // RS256 signature.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return {std::move(none), Error::Plain("not RSA private key")};
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> cx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  if (!cx || EVP_PKEY_private_check(cx.get()) != 1)
    return {std::move(none), Error::Wrap("private key validating", Error::Plain(OpenSslError()))};
  return {std::move(key), std::nullopt};
}

}  // namespace

// Builds header.claims.signature with each part in base64url. The token is valid for 3600 seconds
// from nower's clock: iat 1000 gives exp 4600. The signature covers the first two parts and the
// dot between them, so that text must go out exactly as signed.
std::pair<std::string, Status> GetJWT(const std::string& issuer, const std::string& privateKeyFile,
                                      const korv::cloud::Nower& nower) {
  auto [key, err] = readRsaPrivateKey(privateKeyFile);
  if (err) return {"", err};
  const long long iat = std::chrono::duration_cast<std::chrono::seconds>(nower.Now().time_since_epoch()).count();
  Json header(cJSON_CreateObject());
  cJSON_AddStringToObject(header.get(), "alg", "RS256");
  cJSON_AddStringToObject(header.get(), "typ", "JWT");
  Json claims(cJSON_CreateObject());
  cJSON_AddNumberToObject(claims.get(), "exp", static_cast<double>(iat + 3600));
  cJSON_AddNumberToObject(claims.get(), "iat", static_cast<double>(iat));
  cJSON_AddStringToObject(claims.get(), "iss", issuer.c_str());
  const std::string signing = Base64Url(EncodeJson(header.get())) + "." + Base64Url(EncodeJson(claims.get()));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t sigLen = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &sigLen, reinterpret_cast<const unsigned char*>(signing.data()), signing.size()) != 1)
    return {"", Error::Wrap("signing RS256", Error::Plain(OpenSslError()))};
  // The call with a null buffer only asked for the largest possible size; the second one signs and
  // sets the real length, to which sig is then cut.
  std::string sig(sigLen, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &sigLen,
                     reinterpret_cast<const unsigned char*>(signing.data()), signing.size()) != 1)
    return {"", Error::Wrap("signing RS256", Error::Plain(OpenSslError()))};
  sig.resize(sigLen);
  return {signing + "." + Base64Url(sig), std::nullopt};
}

// The types are checked first because valuestring is null for an item that is not a string. A
// message wins over an access_token in the same reply, and a JSON null counts as a wrong type
// here, unlike in the two readers below.
std::pair<std::string, Status> ParseTokenReply(const std::string& reply) {
  Json j(cJSON_ParseWithLength(reply.data(), reply.size()));
  if (!j || !cJSON_IsObject(j.get()))
    return {"", Error::WithCause("GetServerToken: response unmasharling: " + reply + ", err: invalid JSON",
                                 Error::Plain("invalid JSON"))};
  const cJSON* msg = cJSON_GetObjectItemCaseSensitive(j.get(), "message");
  const cJSON* detail = cJSON_GetObjectItemCaseSensitive(j.get(), "detail");
  const cJSON* tok = cJSON_GetObjectItemCaseSensitive(j.get(), "access_token");
  if ((msg && !cJSON_IsString(msg)) || (detail && !cJSON_IsString(detail)) || (tok && !cJSON_IsString(tok)))
    return {"", Error::WithCause("GetServerToken: response unmasharling: " + reply + ", err: member of another type",
                                 Error::Plain("member of another type"))};
  if (msg)
    return {"", Error::LineApi(std::string(msg->valuestring) + ": detail: " + (detail ? detail->valuestring : ""))};
  if (tok) return {tok->valuestring, std::nullopt};
  return {"", Error::Plain("GetServerToken:  " + reply)};
}

// A null member is treated as absent, and a message wins over a room:
// {"message":null,"roomId":"7"} gives "7".
std::pair<std::string, Status> AnalyzeRoomCreateReply(const std::string* body) {
  if (!body) return {"", Error::Plain("response body is nil")};
  Json j(cJSON_ParseWithLength(body->data(), body->size()));
  if (!j || !cJSON_IsObject(j.get())) return {"", Error::Wrap("response unmarshaling", Error::Plain("invalid JSON"))};
  const cJSON* ecode = cJSON_GetObjectItemCaseSensitive(j.get(), "ecode");
  const cJSON* msg = cJSON_GetObjectItemCaseSensitive(j.get(), "message");
  const cJSON* room = cJSON_GetObjectItemCaseSensitive(j.get(), "roomId");
  for (const cJSON* m : {ecode, msg, room})
    if (m && !cJSON_IsString(m) && !cJSON_IsNull(m))
      return {"", Error::Wrap("response unmarshaling", Error::Plain("member of another type"))};
  if (msg && cJSON_IsString(msg)) return {"", Error::LineApi(analyzeErrorMessage(msg->valuestring))};
  if (room && cJSON_IsString(room)) return {room->valuestring, std::nullopt};
  return {"", Error::Plain("response does not contain \"roomId\"")};
}

std::pair<std::string, Status> GetServerToken(const Cancel& ctx, const std::string& jwstoken) {
  Conn c;
  c.Timeout = HTTPRequestTimeout;
  c.URL = GetServerTokenURL;
  c.Headers = {{"content-type", "application/x-www-form-urlencoded; charset=UTF-8"}};
  // The colons of the grant type become %3A; a JWT holds only letters, digits, '-', '_' and '.',
  // so it passes unchanged.
  const std::string body = "assertion=" + FormEncode(jwstoken) + "&grant_type=" +
                           FormEncode("urn:ietf:params:oauth:grant-type:jwt-bearer");
  auto [reply, err] = Post(c, ctx, body);
  if (err) return {"", err};
  return ParseTokenReply(reply);
}

// The first failing step ends the chain with its error. A returned body may still be a refusal by
// the service, so the caller has to pass it to the matching reply reader.
std::pair<std::string, Status> SendRequest(const Cancel& ctx, const std::string& url, const cJSON* requestParameter) {
  auto [jwt, jerr] = GetJWT(LineWorksServerListID, LineWorksPrivateKeyFile, korv::cloud::SystemNower());
  if (jerr) return {"", jerr};
  auto [token, terr] = GetServerToken(ctx, jwt);
  if (terr) return {"", terr};
  Conn c;
  c.Timeout = HTTPRequestTimeout;
  c.URL = url;
  c.Headers = {{"Content-Type", "application/json; charset=UTF-8"},
               {"consumerKey", LineWorksConsumerKey},
               {"Authorization", "Bearer " + token}};
  return Post(c, ctx, EncodeJson(requestParameter));
}

// Takes the inner message out of a JSON object embedded in a text: 400 {"message":"no bot"} gives
// "no bot". If no such object or string is found, msg comes back whole.
std::string analyzeErrorMessage(const std::string& msg) {
  // From the first '{' to the last '}' on the same line.
  const size_t open = msg.find('{');
  if (open == std::string::npos) return msg;
  const size_t eol = msg.find('\n', open);
  const std::string line = msg.substr(open, eol == std::string::npos ? std::string::npos : eol - open);
  const size_t close = line.rfind('}');
  if (close == std::string::npos) return msg;
  // close is an index into line, so close + 1 is the length up to and including the brace; text
  // after it is not parsed.
  Json j(cJSON_ParseWithLength(line.data(), close + 1));
  if (!j || !cJSON_IsObject(j.get())) return msg;
  const cJSON* m = cJSON_GetObjectItemCaseSensitive(j.get(), "message");
  if (m && cJSON_IsString(m)) return m->valuestring;
  return msg;
}

Status AnalyzeResponse(const std::string* body) {
  if (!body) return Error::Plain("response body is nil");
  // An empty body and "{}" count as success without being parsed, as does anything else this
  // short.
  if (body->size() <= 2) return std::nullopt;
  Json j(cJSON_ParseWithLength(body->data(), body->size()));
  if (!j || !cJSON_IsObject(j.get())) return Error::Wrap("response unmarshaling", Error::Plain("invalid JSON"));
  const cJSON* code = cJSON_GetObjectItemCaseSensitive(j.get(), "code");
  const cJSON* msg = cJSON_GetObjectItemCaseSensitive(j.get(), "message");
  if ((code && !cJSON_IsString(code) && !cJSON_IsNull(code)) || (msg && !cJSON_IsString(msg) && !cJSON_IsNull(msg)))
    return Error::Wrap("response unmarshaling", Error::Plain("member of another type"));
  // The message alone decides; a reply with a code but no message is a success.
  if (msg && cJSON_IsString(msg)) return Error::LineApi(analyzeErrorMessage(msg->valuestring));
  return std::nullopt;
}

}  // namespace korvcmd
