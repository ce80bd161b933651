/*
 * Loads the Slack and Twilio settings from INI text into global variables and sends requests built
 * from them. A Load function has to succeed before the matching request functions are used, since
 * these read the token, sender number and timeout from the globals at the time of the call.
 * Parameters arrive as bools or strings and leave as a query, a JSON object or multipart parts. A
 * reply in which the service explains a refusal is told apart from a failed exchange.
 */
#include "korvcmd/slack.h"

#include <openssl/rand.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvcmd/config.h"
#include "korvcmd/http.h"
#include "strcipher.h"

namespace korvcmd {

const char* const SlackAPIBase = "https://slack.com/api/";

std::string SlackAuthToken;
std::string TwilioAccessToken, TwilioAccountSid, TwilioPhoneTrrigerURL, TwilioFrom;

// A Param that is not a bool must hold a string; std::get throws otherwise.
std::string ParamText(const Param& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return std::get<std::string>(v);
}

// Keys and values are encoded separately, so the '=' and '&' joining them stay unambiguous: {"a
// b": "c=", "d": "1"} gives "a+b=c%3D&d=1". The map puts the pairs in key order.
std::string FormEncodePairs(const std::map<std::string, std::string>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out += (out.empty() ? "" : "&") + FormEncode(k) + "=" + FormEncode(v);
  return out;
}

namespace {

// Stored enciphered; a text that does not decipher is refused without showing it.
Status Decipher(const char* key, std::string& value) {
  std::string plain;
  if (korv::strcipher::Decode(value, plain) != STRCIPHER_OK) return Error::Plain(std::string(key) + ": cannot be deciphered");
  value = std::move(plain);
  return std::nullopt;
}

Conn SlackConn(const std::string& url, const char* contentType) {
  Conn c;
  c.Timeout = HTTPRequestTimeout;
  c.URL = url;
  // The token is copied into the header here, so a token loaded later affects the connections
  // built after it.
  c.Headers = {{"Content-Type", contentType}, {"Authorization", "Bearer " + SlackAuthToken}};
  // Slack explains a refusal with a JSON object carrying "ok"; anything else
  // other than 2xx is a failed exchange.
  c.Refusal = [](const std::string& body) {
    // A body that is not JSON parses to null, which makes the result false rather than an error.
    Json j(cJSON_ParseWithLength(body.data(), body.size()));
    return j && cJSON_IsObject(j.get()) && cJSON_IsBool(cJSON_GetObjectItemCaseSensitive(j.get(), "ok"));
  };
  return c;
}

std::string RandomBoundary() {
  // 24 bytes become 48 hex digits, within the 70 characters MIME allows for a boundary.
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1)
    for (auto& b : raw) b = static_cast<unsigned char>(std::rand());
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Backslash and quote get a backslash in front so that they cannot end the quoted header value
// early: a"b becomes a\"b.
std::string QuotedParam(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

Status loadSlackAuth(Ini& ini) {
  if (!ini.SelectSection("Auth")) return Error::Plain("Auth section not found");
  auto [v, err] = ini.GetString("Token");
  // Cleared before the key is checked, so a missing or undecipherable Token leaves no token rather
  // than the one from an earlier load.
  SlackAuthToken.clear();
  if (err) return Error::Wrap("Token", *err);
  if (Status s = Decipher("Token", v)) return s;
  SlackAuthToken = std::move(v);
  return std::nullopt;
}

// The HTTP settings are read last, so a failed Auth section returns before they are touched.
// General settings are loaded on request.
Status LoadSlackConfig(std::istream& r, bool needLoadGeneral) {
  Ini ini;
  if (Status s = ini.Load(r)) return s;
  if (needLoadGeneral) loadGeneral(ini, true);
  if (Status s = loadSlackAuth(ini)) return s;
  loadHTTP(ini);
  return std::nullopt;
}

std::pair<std::string, Status> SlackGetRequest(const Cancel& ctx, const std::string& requestURL, const Params& p) {
  std::map<std::string, std::string> q;
  for (const auto& [k, v] : p) q[k] = ParamText(v);
  return Get(SlackConn(requestURL, "application/x-www-form-urlencoded"), ctx, FormEncodePairs(q));
}

std::pair<std::string, Status> SlackPostRequest(const Cancel& ctx, const std::string& requestURL, const Params& p) {
  Json obj(cJSON_CreateObject());
  for (const auto& [k, v] : p) {
    // Bools stay JSON true or false here, whereas the GET and multipart requests send them as the
    // words "true" and "false".
    if (const bool* b = std::get_if<bool>(&v)) cJSON_AddBoolToObject(obj.get(), k.c_str(), *b);
    else cJSON_AddStringToObject(obj.get(), k.c_str(), std::get<std::string>(v).c_str());
  }
  return Post(SlackConn(requestURL, "application/json"), ctx, EncodeJson(obj.get()));
}

std::pair<std::string, Status> SlackPostMulitpartRequest(const Cancel& ctx, const std::string& requestURL,
                                                         const Params& p, const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return {"", Error::File("open", fileName, errno ? errno : ENOENT)};
  std::ostringstream content;
  // An empty file sets the failbit on content, but str() still gives an empty string, so it is
  // uploaded as an empty part.
  content << in.rdbuf();
  const std::string data = content.str();
  std::string boundary;
  std::string body;
  // The boundary must not occur in the file's data, or the receiver would end the part there. A
  // clash draws a new one, and the body is rebuilt from nothing because the boundary stands before
  // each part.
  do {
    boundary = RandomBoundary();
    body.clear();
    for (const auto& [k, v] : p)
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + QuotedParam(k) + "\"\r\n\r\n" +
              ParamText(v) + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            QuotedParam(fileName) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
    // The two dashes after the boundary mark the end of the whole body.
    body += "--" + boundary + "--\r\n";
  } while (data.find(boundary) != std::string::npos);
  return Post(SlackConn(requestURL, ("multipart/form-data; boundary=" + boundary).c_str()), ctx, body);
}

void SlackPubLogPut(LogChannel& ch, const std::string& msg) {
  logPut((std::filesystem::path(LogPath) / "slackcmd.log").string(), ch, msg);
}

// Values are stored one by one, so an error leaves the items before it already replaced. Token and
// AccountSid are deciphered; the URL and the number are taken as written.
Status loadTwilio(Ini& ini) {
  if (!ini.SelectSection("Twilio")) return Error::Plain("Twilio section not found");
  struct Item { const char* key; std::string* dst; bool secret; };
  const Item items[] = {{"Token", &TwilioAccessToken, true},
                        {"AccountSid", &TwilioAccountSid, true},
                        {"PhoneTrrigerURL", &TwilioPhoneTrrigerURL, false},
                        {"FromPhoneNumber", &TwilioFrom, false}};
  for (const Item& it : items) {
    auto [v, err] = ini.GetString(it.key);
    if (err) return Error::Wrap(it.key, *err);
    if (it.secret)
      if (Status s = Decipher(it.key, v)) return s;
    *it.dst = std::move(v);
  }
  // The number is checked after it has been stored. An empty one, or one without the leading '+'
  // such as "0312345678", is refused.
  if (TwilioFrom.empty() || TwilioFrom[0] != '+') return Error::Plain("FromPhoneNumber: Must be specify in E.164 format");
  return std::nullopt;
}

// HTTP settings are loaded before the Twilio section here, so they take effect even when that
// section fails.
Status LoadTwilioConfig(std::istream& r, bool needLoadGeneral) {
  Ini ini;
  if (Status s = ini.Load(r)) return s;
  if (needLoadGeneral) loadGeneral(ini, true);
  loadHTTP(ini);
  return loadTwilio(ini);
}

// A refusal explained by Twilio is returned as a body without an error, so callers have to look
// into the body to learn whether the request was accepted.
std::pair<std::string, Status> TwilioStudioPost(const Cancel& ctx, const std::string& postURL,
                                                const std::string& target, const std::string& text) {
  Json say(cJSON_CreateObject());
  cJSON_AddStringToObject(say.get(), "say", text.c_str());
  // Parameters is a JSON object carried as a single form field, so the text is escaped for JSON
  // first and form-encoded afterwards.
  const std::string form = FormEncodePairs({{"To", target}, {"From", TwilioFrom}, {"Parameters", EncodeJson(say.get())}});
  Conn c;
  c.Timeout = HTTPRequestTimeout;
  c.URL = postURL;
  c.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto [r, err] = Exchange(c, ctx, nullptr, &form, &TwilioAccountSid, &TwilioAccessToken);
  if (err) return {"", err};
  const bool ok2xx = r.code >= 200 && r.code < 300;
  // 200 succeeds even with an empty body, while another 2xx needs one: 201 with a body is
  // returned, 204 without one falls through to the error at the end.
  if (ok2xx && (r.code == 200 || !r.body.empty())) return {r.body, std::nullopt};
  // Twilio explains a refusal with a numeric "status"; any other failed
  // status is a failed exchange, whatever its body.
  if (!ok2xx) {
    // A 404 with {"status":404} returns its body; a 502 with an HTML page fails to parse and
    // becomes an HTTP error.
    Json j(cJSON_ParseWithLength(r.body.data(), r.body.size()));
    if (j && cJSON_IsObject(j.get()) && cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(j.get(), "status")))
      return {r.body, std::nullopt};
  }
  return {"", Error::Http(r.statusLine)};
}

void RuvocaPubLogPut(LogChannel& ch, const std::string& msg) {
  logPut((std::filesystem::path(LogPath) / "phonecallcmd.log").string(), ch, msg);
}

}  // namespace korvcmd
