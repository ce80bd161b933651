/*
 * Exchanges client credentials for an access token in one blocking libcurl POST and hands the
 * token back as a string object owned by the caller. GetAccessToken checks and converts its input,
 * builds the form, runs the transfer loop, then parses the JSON answer. During a transfer, libcurl
 * feeds the body to Collect and the header lines to CollectHeader; ChooseScheme reads what the
 * latter gathered when a proxy answers 407. Buffers holding secrets go through Wipe once libcurl
 * no longer needs them. The log object is shared by the calls in the process, while the curl
 * handle is created and released within each call.
 */
#include <cjson/cJSON.h>
#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korv/codec.h"
#include "korvmail/dbglog.h"
#include "tokenfetchlib.h"

// Gives the two entry points unmangled names and keeps them visible even when the library is built
// with hidden symbols by default.
#define TF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kScope = "https://outlook.office365.com/.default";
constexpr const char* kUserAgent = "Korvane-Exchange-Agent";
// 1 MiB; Collect stops the transfer when an answer would grow past it.
constexpr size_t kMaxBody = 1u << 20;

// The static local is built on first use and initialised only once, even when threads race to it.
const korv::mail::DbgLog& LogFile() {
  static const korv::mail::DbgLog log("tokenfetchlibdbg.log", "System", false);
  return log;
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A format beginning with '#' is dropped; the test looks at the format, not at the finished text.
// The result is cut to 4095 characters, so a long server or path value shortens the log line but
// cannot overrun the buffer.
void Log(const char* format, ...) {
  if (format[0] == '#') return;
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  LogFile().Put(buf);
}

// These log names differ in places from the enum: 1003 is TOKEN_E_NOTOKEN to callers but
// E_NOTFOUND here, and 1004 reads E_BADFORMAT.
const char* CodeName(int code) {
  switch (code) {
    case 0: return "E_OK";
    case 1000: return "E_HTTP";
    case 1001: return "E_NOMEMORY";
    case 1003: return "E_NOTFOUND";
    case 1004: return "E_BADFORMAT";
    case 1006: return "E_TIMEOUT";
    case 1008: return "E_NOT_SUPPORTED";
    case 1011: return "E_AUTH";
    case 1017: return "E_BAD_DATA";
    case 1206: return "E_HTTP_STATUS";
    case 9001: return "E_NULL_ARGS";
    default: return "UNKNOWN_ERROR";
  }
}

// A setting given in CP932, exactly.
bool FromCp932(const char* cp932, std::string& out) { return korv::codec::ExactFromCp932(cp932 ? cp932 : "", out); }

// Encodes bytes, not characters, so a multi-byte UTF-8 character becomes several %XX groups.
// Underscore is escaped too: "r_et" gives "r%5Fet". For '+' (0x2B) the high half picks '2' and the
// low half 'B', giving "%2B"; a bare '+' would be read back as a space.
std::string FormEncode(const std::string& utf8) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Returning fewer bytes than were offered makes libcurl abort with a write error, which
// GetAccessToken reports as TOKEN_E_HTTP.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > kMaxBody) return 0;
  body->append(data, size * n);
  return size * n;
}

// The schemes a proxy offers (Proxy-Authenticate header lines).
size_t CollectHeader(char* data, size_t size, size_t n, void* user) {
  auto* offered = static_cast<std::string*>(user);
  std::string line(data, size * n);
  // 19 is the length of "proxy-authenticate:". Names and schemes are case-insensitive, so the line
  // is lowered here and ChooseScheme can search for lower-case words.
  if (line.size() > 19 && korv::codec::IsValidUtf8(line)) {
    std::string lower;
    for (char ch : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.compare(0, 19, "proxy-authenticate:") == 0) *offered += lower.substr(19) + "\n";
  }
  // Lines that are not wanted are still reported as consumed, otherwise libcurl would end the
  // transfer.
  return size * n;
}

// The first offered of Negotiate, NTLM, Digest and Basic (one curl flag).
long ChooseScheme(const std::string& offered) {
  // A name counts only at the start or after a space, newline or comma. In ` basic realm="ntlm"`
  // the word ntlm follows a quote and is passed over, so Basic is chosen.
  auto has = [&](const char* s) {
    for (size_t at = offered.find(s); at != std::string::npos; at = offered.find(s, at + 1))
      if (at == 0 || offered[at - 1] == ' ' || offered[at - 1] == '\n' || offered[at - 1] == ',') return true;
    return false;
  };
  // The order of these tests sets the preference, not the order in which the proxy listed its
  // schemes.
  if (has("negotiate")) return static_cast<long>(CURLAUTH_NEGOTIATE);
  if (has("ntlm")) return static_cast<long>(CURLAUTH_NTLM);
  if (has("digest")) return static_cast<long>(CURLAUTH_DIGEST);
  if (has("basic")) return static_cast<long>(CURLAUTH_BASIC);
  return 0;
}

// Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
// about to be freed. The length stays unchanged.
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

}  // namespace

TF_EXPORT int GetAccessToken(const AccessTokenParam* p, QU_STR** token) {
  if (!p || !token) return TOKEN_E_NULLARGS;
  *token = nullptr;
  const std::string server = p->Server ? p->Server : "", path = p->Path ? p->Path : "";
  Log("http access start.(https://%s%s)", server.c_str(), path.c_str());
  const bool proxy = p->Proxy && *p->Proxy;
  if (proxy) {
    Log("  proxy: %s", p->Proxy);
    Log("    proxy user: %s", p->ProxyUser ? p->ProxyUser : "");
    Log("    proxy pass: %s", korv::mail::kSecretMask);
  }
  if (!p->Secure) {
    // The client secret never travels over plain HTTP.
    Log("refused plain HTTP request. (RIR:%d=%s)", TOKEN_E_NOTSUPPORTED, CodeName(TOKEN_E_NOTSUPPORTED));
    return TOKEN_E_NOTSUPPORTED;
  }
  std::string id, secret, user, pass, proxyText;
  // A null setting converts as empty text. The conversions precede curl_easy_init, so a failure
  // here has no handle or header list to release.
  if (!FromCp932(p->ClientId, id) || !FromCp932(p->ClientSecret, secret) || !FromCp932(p->ProxyUser, user) ||
      !FromCp932(p->ProxyPass, pass) || !FromCp932(p->Proxy, proxyText)) {
    Log("failed convert to unicode. (RIR:%d=%s)", TOKEN_E_BADDATA, CodeName(TOKEN_E_BADDATA));
    return TOKEN_E_BADDATA;
  }
  std::string form = "client_id=" + FormEncode(id) + "&client_secret=" + FormEncode(secret) +
                     "&scope=" + FormEncode(kScope) + "&grant_type=" + FormEncode("client_credentials");
  Log("POST values...");
  Log("    %s=%s", "client_id", FormEncode(id).c_str());
  Log("    %s=%s", "client_secret", korv::mail::kSecretMask);
  Log("    %s=%s", "scope", FormEncode(kScope).c_str());
  Log("    %s=%s", "grant_type", FormEncode("client_credentials").c_str());

  CURL* c = curl_easy_init();
  if (!c) {
    Wipe(form);
    Wipe(secret);
    return TOKEN_E_NOMEMORY;
  }
  Log("Session open.(Proxy:%s)", proxy ? proxyText.c_str() : "<None>");
  Log("Set secure protocols(TLS1.2 and later)");
  const std::string url = "https://" + server + path;
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only this pointer and does not copy the data, so form must stay alive and
  // unchanged through both possible passes of the loop.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  // Sets the lowest accepted version; newer ones may still be negotiated.
  curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A redirect is not followed, so the form with the secret is not sent on to another address; a
  // 302 ends as TOKEN_E_HTTPSTATUS.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The settings are in seconds. With 5 in each of the four, connecting may take 10000 ms and the
  // whole transfer 20000 ms. A sum of zero or less leaves libcurl's own default in force.
  const long connectMs = (static_cast<long>(p->ResolveTimeout) + p->ConnectTimeout) * 1000L;
  const long totalMs = connectMs + (static_cast<long>(p->SendTimeout) + p->ReceiveTimeout) * 1000L;
  if (connectMs > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  if (totalMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, totalMs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  std::string offered;
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &offered);
  if (proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, proxyText.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }

  int result = TOKEN_OK;
  long status = 0;
  bool credentialsGiven = false;
  // Runs at most twice: only a first 407, with a user name and a known scheme at hand, leads to
  // another pass.
  for (;;) {
    body.clear();
    offered.clear();
    CURLcode rc = curl_easy_perform(c);
    long connectCode = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Must come before the rc check: a 407 to CONNECT makes curl_easy_perform fail, and the retry
    // would otherwise be lost as a plain transport error. For HTTPS through a proxy the code
    // arrives as connectCode.
    if (connectCode == 407 || status == 407) {
      Log("[%03d]", 407);
      if (credentialsGiven) {
        result = TOKEN_E_AUTH;
        break;
      }
      if (user.empty()) {
        Log("Proxy server required username.");
        result = TOKEN_E_AUTH;
        break;
      }
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, user.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, pass.c_str());
      const long scheme = ChooseScheme(offered);
      if (scheme == 0) {
        Log("Proxy server offers no known authentication scheme.");
        result = TOKEN_E_AUTH;
        break;
      }
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, scheme);
      Log("Set proxy credentials.");
      credentialsGiven = true;
      continue;
    }
    if (rc != CURLE_OK) {
      // Certificate, name and TLS version failures, and an oversized answer, all end as
      // TOKEN_E_HTTP; only timeout and lack of memory have codes of their own.
      result = rc == CURLE_OPERATION_TIMEDOUT ? TOKEN_E_TIMEOUT : rc == CURLE_OUT_OF_MEMORY ? TOKEN_E_NOMEMORY : TOKEN_E_HTTP;
      Log("failed SendRequest. (RIR:%d=%s) %s", result, CodeName(result), curl_easy_strerror(rc));
      std::fprintf(stderr, "Failed to send request.(LE: %d, RIR:%d=%s)\n", static_cast<int>(rc), result, CodeName(result));
      break;
    }
    Log("[%03ld]", status);
    if (status == 401) {
      result = TOKEN_E_AUTH;
      break;
    }
    if (status < 200 || status > 299) {
      result = TOKEN_E_HTTPSTATUS;
      break;
    }
    break;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  // Wiped only after the handle is gone, because libcurl was still pointing at form's data.
  Wipe(form);
  Wipe(secret);
  Wipe(pass);
  if (result != TOKEN_OK) {
    Log("GetAccessToken ended. (RIR:%d=%s)", result, CodeName(result));
    Wipe(body);
    return result;
  }
  cJSON* json = cJSON_ParseWithLength(body.data(), body.size());
  if (!json) {
    Log("failed parse json.");
    Log("json:");
    LogFile().Put(body.substr(0, 1024));
    return TOKEN_E_NOTJSON;
  }
  cJSON* t = cJSON_GetObjectItemCaseSensitive(json, "access_token");
  // A JSON null counts as a missing token (1003), while a value of another type, such as a number,
  // is bad data (1017).
  if (!t || cJSON_IsNull(t)) {
    Log("failed access_token not found.");
    Log("json:");
    LogFile().Put(body.substr(0, 1024));
    cJSON_Delete(json);
    return TOKEN_E_NOTOKEN;
  }
  if (!cJSON_IsString(t) || !t->valuestring) {
    Log("failed access_token is not a string.");
    cJSON_Delete(json);
    return TOKEN_E_BADDATA;
  }
  // The extra byte is for the terminating zero. t->valuestring belongs to the JSON tree, so it has
  // to be used before cJSON_Delete.
  QU_STR* s = QU_Str_Create(std::strlen(t->valuestring) + 1);
  if (!s || QU_Str_Set(s, t->valuestring) != 0) {
    QU_Str_Free(s);
    cJSON_Delete(json);
    Wipe(body);
    return TOKEN_E_NOMEMORY;
  }
  cJSON_Delete(json);
  Wipe(body);
  Log("GetAccessToken ended. (RIR:%d=%s) token: %s", TOKEN_OK, CodeName(TOKEN_OK), korv::mail::kSecretMask);
  *token = s;
  return TOKEN_OK;
}

// Accepts null, so callers may pass on the result of a failed call. The loop tests each byte
// before clearing it and therefore stops at the original terminator.
TF_EXPORT void FreeAccessToken(QU_STR* token) {
  if (!token) return;
  if (char* t = QU_Str_GetString(token)) {
    volatile char* v = t;
    for (size_t i = 0; t[i]; ++i) v[i] = 0;
  }
  QU_Str_Free(token);
}
