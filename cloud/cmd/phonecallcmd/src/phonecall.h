// Words and the one verb of phonecallcmd.
#pragma once
#include <string>
#include <vector>

#include "korvcloud/error.h"
#include "korvcmd/cancel.h"
#include "korvcmd/log.h"

namespace phonecall {

using Args = std::vector<std::string>;
int Cmd(const korvcmd::Cancel& ctx, korvcmd::LogChannel& ch, const Args& args);
int NotifyMain(const korvcmd::Cancel& ctx, korvcmd::LogChannel& ch, const Args& args);
// Twilio's answer to the execution request: nothing when the call was
// started; a "response unmarshal" error for an answer that is no JSON object
// with a numeric code and a text message (either may be null or missing);
// Twilio's refusal (an answer with a numeric status) as a Slack API error
// with its message, else its code.
korv::cloud::Status ReadExecutionReply(const std::string& body);
// The command-line error report of every level: 4040, the text, the usage.
int errorMesageCmdArgs(korvcmd::LogChannel& ch, const korv::cloud::Error& err, const std::string& usage);

}  // namespace phonecall
