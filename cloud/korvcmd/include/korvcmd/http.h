// HTTPS exchange of the cloud commands (libcurl: certificate and host always
// verified, no redirects, proxy from the standard environment variables) and
// the LINE WORKS server token (RS256 JWT, JWT bearer grant). Secrets travel
// only in headers and the signature; URLs are logged without their query.
#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "korvcloud/error.h"
#include "korvcloud/logwriter.h"
#include "korvcmd/cancel.h"

namespace korvcmd {

using korv::cloud::Error;
using korv::cloud::Status;

struct Conn {
  std::chrono::milliseconds Timeout{0};  // zero or less: no limit
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Headers;  // in order
  // A reply other than 2xx whose body passes this is the service's own
  // refusal, handed back for the caller to read; null: a JSON object with a
  // "message" member.
  bool (*Refusal)(const std::string& body) = nullptr;
};

// What came back from one exchange.
struct Reply {
  long code = 0;
  std::string statusLine;  // "404 Not Found"
  std::string body;
};
// One exchange without judging the status: GET when body is null (query,
// when not null, replaces the URL's query), else POST. Basic authentication
// when user is not null. A failed exchange is an HTTPError whose text starts
// with the method and the URL without its query.
std::pair<Reply, Status> Exchange(const Conn& c, const Cancel& ctx, const std::string* query, const std::string* body,
                                  const std::string* user = nullptr, const std::string* password = nullptr);
// A GET answered by anything but 200 is an HTTPError with the status line.
std::pair<std::string, Status> Get(const Conn& c, const Cancel& ctx, const std::string& query);

// "consumerKey" -> "Consumerkey".
std::string CanonicalHeaderKey(const std::string& name);

// One POST. A failed exchange is an HTTPError with the client's text. A 2xx
// reply returns its body (an empty body other than on 200 is an HTTPError);
// another status is an HTTPError with its status line unless the body is JSON
// with a "message" member, which the caller reads as the service's refusal.
std::pair<std::string, Status> Post(const Conn& c, const Cancel& ctx, const std::string& body);

// Owning cJSON pointer.
struct JsonDeleter {
  void operator()(cJSON* p) const { cJSON_Delete(p); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;
// Compact JSON with members sorted by name (at every level), "<", ">", "&",
// U+2028 and U+2029 escaped; invalid UTF-8 in strings becomes U+FFFD.
std::string EncodeJson(const cJSON* value);
std::string ValidUtf8(std::string_view text);
// A JSON number that is a whole number a long long holds (a reply may
// carry any number; converting one outside that range is undefined).
std::optional<long long> WholeNumber(const cJSON* value);

std::pair<std::string, Status> SendRequest(const Cancel& ctx, const std::string& url, const cJSON* requestParameter);
std::pair<std::string, Status> GetServerToken(const Cancel& ctx, const std::string& jwstoken);
std::pair<std::string, Status> GetJWT(const std::string& issuer, const std::string& privateKeyFile,
                                      const korv::cloud::Nower& nower);
std::string Base64Url(std::string_view bytes);
std::string FormEncode(std::string_view value);

// The token endpoint's reply: the access token, a LineAPIError for "message"
// (with "detail"), or an error naming what is missing.
std::pair<std::string, Status> ParseTokenReply(const std::string& reply);
// The talk-room creation reply: the new room's ID or the error.
std::pair<std::string, Status> AnalyzeRoomCreateReply(const std::string* body);
Status AnalyzeResponse(const std::string* body);
std::string analyzeErrorMessage(const std::string& msg);

// The URL without its query and fragment, for logs.
std::string UrlForLog(const std::string& url);

}  // namespace korvcmd
