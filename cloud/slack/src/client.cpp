#include "korvslack/client.h"

namespace korvslack {

namespace {

class clientImpl : public Client {
 public:
  explicit clientImpl(const korvcmd::Cancel& ctx) : ctx_(ctx) {}
  Result GetRequest(const std::string& url, const Params& p) override { return korvcmd::SlackGetRequest(ctx_, url, p); }
  Result PostMulitpartRequest(const std::string& url, const Params& p, const std::string& file) override {
    return korvcmd::SlackPostMulitpartRequest(ctx_, url, p, file);
  }
  Result PostRequest(const std::string& url, const Params& p) override { return korvcmd::SlackPostRequest(ctx_, url, p); }

 private:
  const korvcmd::Cancel& ctx_;
};

}  // namespace

std::unique_ptr<Client> NewClient(const korvcmd::Cancel& ctx) { return std::make_unique<clientImpl>(ctx); }

std::pair<korvcmd::Json, Status> DecodeObject(const std::string& body) {
  korvcmd::Json j(cJSON_ParseWithLength(body.data(), body.size()));
  if (!j) return {nullptr, Error::Plain("invalid character in JSON text")};
  if (!cJSON_IsObject(j.get())) return {nullptr, Error::Plain("cannot unmarshal a JSON value that is not an object")};
  return {std::move(j), std::nullopt};
}

namespace {
Status Mistyped(const char* name, const char* want) {
  return Error::Plain(std::string("cannot unmarshal member \"") + name + "\" into a " + want);
}
}  // namespace

Status Text(const cJSON* obj, const char* name, std::string& out) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, name);
  if (!v || cJSON_IsNull(v)) return std::nullopt;
  if (!cJSON_IsString(v)) return Mistyped(name, "text");
  out = v->valuestring;
  return std::nullopt;
}

Status Bool(const cJSON* obj, const char* name, bool& out) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, name);
  if (!v || cJSON_IsNull(v)) return std::nullopt;
  if (!cJSON_IsBool(v)) return Mistyped(name, "truth value");
  out = cJSON_IsTrue(v);
  return std::nullopt;
}

Status Refused(const cJSON* obj) {
  bool ok = false;
  std::string error;
  Bool(obj, "ok", ok);
  Text(obj, "error", error);
  if (ok) return std::nullopt;
  return korvcmd::NewSlackAPIError(error);
}

std::string NextCursor(const cJSON* obj) {
  const cJSON* md = cJSON_GetObjectItemCaseSensitive(obj, "response_metadata");
  std::string next;
  if (md && cJSON_IsObject(md)) Text(md, "next_cursor", next);
  return next;
}

std::string JsonText(const std::string& s) {
  korvcmd::Json v(cJSON_CreateString(korvcmd::ValidUtf8(s).c_str()));
  return korvcmd::EncodeJson(v.get());
}

}  // namespace korvslack
