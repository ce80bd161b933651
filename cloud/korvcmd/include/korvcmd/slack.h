// The Slack and Twilio additions of the command library: their settings,
// the three request kinds of the Slack Web API (GET with a query, POST with
// JSON, multipart POST with one file), the Twilio Studio execution request
// and the two commands' public logs. The secrets are stored enciphered
// (strcipher) and travel only in the Authorization header.
#pragma once
#include <istream>
#include <map>
#include <string>
#include <utility>
#include <variant>

#include "korvcloud/ini.h"
#include "korvcmd/cancel.h"
#include "korvcmd/log.h"

namespace korvcmd {

using korv::cloud::Error;
using korv::cloud::Ini;
using korv::cloud::Status;

extern std::string SlackAuthToken;
extern std::string TwilioAccessToken, TwilioAccountSid, TwilioPhoneTrrigerURL, TwilioFrom;

// Web API method addresses are "<SlackAPIBase><method>".
extern const char* const SlackAPIBase;
inline std::string SlackMethodURL(const std::string& method) { return SlackAPIBase + method; }

inline Error NewSlackAPIError(std::string text) { return Error::SlackApi(std::move(text)); }

// A parameter value: a text or a truth value, sent in its plain form.
using Param = std::variant<std::string, bool>;
using Params = std::map<std::string, Param>;
std::string ParamText(const Param& v);

Status LoadSlackConfig(std::istream& r, bool needLoadGeneral);
Status loadSlackAuth(Ini& ini);
std::pair<std::string, Status> SlackGetRequest(const Cancel& ctx, const std::string& requestURL, const Params& p);
std::pair<std::string, Status> SlackPostRequest(const Cancel& ctx, const std::string& requestURL, const Params& p);
std::pair<std::string, Status> SlackPostMulitpartRequest(const Cancel& ctx, const std::string& requestURL,
                                                         const Params& p, const std::string& fileName);
void SlackPubLogPut(LogChannel& ch, const std::string& msg);

Status LoadTwilioConfig(std::istream& r, bool needLoadGeneral);
Status loadTwilio(Ini& ini);
std::pair<std::string, Status> TwilioStudioPost(const Cancel& ctx, const std::string& postURL,
                                                const std::string& target, const std::string& text);
void RuvocaPubLogPut(LogChannel& ch, const std::string& msg);

// Form-URL encoding of the pairs, names in ascending byte order.
std::string FormEncodePairs(const std::map<std::string, std::string>& pairs);

}  // namespace korvcmd
