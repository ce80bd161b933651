// The Slack Web API as the Slack command reaches it: the three request
// kinds bound to the run's cancellation, and the small readers shared by the
// channel, member and conversation operations.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvcmd/cancel.h"
#include "korvcmd/http.h"
#include "korvcmd/slack.h"

namespace korvslack {

using korv::cloud::Error;
using korv::cloud::Status;
using korvcmd::Params;
using Result = std::pair<std::string, Status>;

class Client {
 public:
  virtual ~Client() = default;
  virtual Result GetRequest(const std::string& url, const Params& p) = 0;
  virtual Result PostMulitpartRequest(const std::string& url, const Params& p, const std::string& file) = 0;
  virtual Result PostRequest(const std::string& url, const Params& p) = 0;
};

std::unique_ptr<Client> NewClient(const korvcmd::Cancel& ctx);

// A decoded answer: an object, or the decoder's complaint.
std::pair<korvcmd::Json, Status> DecodeObject(const std::string& body);
// Members read leniently: a missing member is empty or false; one of another
// type is an error.
Status Text(const cJSON* obj, const char* name, std::string& out);
Status Bool(const cJSON* obj, const char* name, bool& out);
// "ok" false: the answer's "error" as a SlackAPIError.
Status Refused(const cJSON* obj);
// next_cursor of response_metadata, "" when missing.
std::string NextCursor(const cJSON* obj);
// A JSON string as the commands write it ("<", ">", "&" escaped).
std::string JsonText(const std::string& s);

}  // namespace korvslack
