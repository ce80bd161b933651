// Verbs and failure reports of slackcmd.
#pragma once
#include <string>
#include <vector>

#include "korvcloud/error.h"
#include "korvcmd/cancel.h"
#include "korvcmd/log.h"

namespace slackcmd {

using korv::cloud::Error;
using korv::cloud::Status;
using korvcmd::Cancel;
using korvcmd::LogChannel;
using Args = std::vector<std::string>;

extern const char* const kChannel;  // "チャンネル"
extern const char* const kMember;   // "メンバー"

int Cmd(const Cancel& ctx, LogChannel& ch, const Args& args);
int ChannelPostMain(const Cancel& ctx, LogChannel& ch, const Args& args);
int MemberPostMain(const Cancel& ctx, LogChannel& ch, const Args& args);
int ChannelHistoryMain(const Cancel& ctx, LogChannel& ch, const Args& args);
int MemberHistoryMain(const Cancel& ctx, LogChannel& ch, const Args& args);
int MemberListMain(const Cancel& ctx, LogChannel& ch, const Args& args);

enum Kind { invalidCmdArgs = 0, configError = 1, requestError = 2, commandFail = 3 };

// What a verb's public-log lines name, and its three codes (success,
// communication failure, other failure).
struct Target {
  int code = 0;
  std::string ident, kind, op, name;
};
int errorMessage(LogChannel& ch, int msg, const Target& t, const Error& err, const std::string& usage);
void PutSuccess(LogChannel& ch, const Target& t);
// The verb's configuration: -profile or the default file, without General.
Status LoadVerbConfig(LogChannel& ch, const std::string& profile);
// User ids as the verbs log them: "[id1 id2]".
std::string IdList(const std::vector<std::string>& ids);

}  // namespace slackcmd
