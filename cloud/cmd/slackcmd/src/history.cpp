#include <cstdio>
#include <ctime>
#include <iostream>

#include "korvcmd/config.h"
#include "korvcmd/flags.h"
#include "korvcmd/message.h"
#include "korvcmd/slack.h"
#include "korvcmd/spine.h"
#include "korvslack/conversation.h"
#include "slackcmd.h"

namespace slackcmd {

namespace {

const char* const kChannelUsage =
    "Usage: slackcmd channel history -name CHANNEL { [-latest ENDTIME] [-oldest STARTTIME]  | -ts TIMESTAMP] [-text] "
    "[-profile PROFILENAME]\nOPTIONS:\n\t-name       Channel name to fetch history for.\n\t-latest     End of time "
    "range of messages to include in results.\n\t-oldest     Start of time range of messages to include in "
    "results.\n\t-ts         Specifies the time stamp to get.\n\t-text       Specify when displaying the acquisition "
    "result in text.\n\t-profile    If specified, slackcmd cmd used this profile.\n\t-h          %s\n";
const char* const kMemberUsage =
    "Usage: slackcmd member history -name ACCOUNT[,ACCOUNT2...] { [-latest ENDTIME] [-oldest STARTTIME]  | -ts "
    "TIMESTAMP] [-text] [-profile PROFILENAME]\nOPTIONS:\n\t-name       Specify name of the Accounts to fetch history "
    "for.\n\t-latest     End of time range of messages to include in results.\n\t-oldest     Start of time range of "
    "messages to include in results.\n\t-ts         Specifies the time stamp to get.\n\t-text       Specify when "
    "displaying the acquisition result in text.\n\t-profile    If specified, slackcmd cmd used this profile.\n\t-h     "
    "     %s\n";
const char* const kListUsage =
    "Usage: slackcmd member list [-text] [-profile PROFILENAME]\nOPTIONS:\n\t-text       Specify when displaying the "
    "acquisition result in text.\n\t-profile    If specified, slackcmd cmd used this profile.\n\t-h          %s\n";

struct cmdArgs {
  bool HelpNeeded = false;
  std::string Name, Latest, Oldest, Ts;
  bool Text = false;
  std::string Profile;
};

// 14 digits of a real date and time in Japan Standard Time: seconds since
// the epoch, or -1.
long long JstSeconds(const std::string& v) {
  if (v.size() != 14 || v.find_first_not_of("0123456789") != std::string::npos) return -1;
  auto num = [&](size_t at, size_t n) { return std::stoi(v.substr(at, n)); };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(4, 2) - 1;
  tm.tm_mday = num(6, 2);
  tm.tm_hour = num(8, 2);
  tm.tm_min = num(10, 2);
  tm.tm_sec = num(12, 2);
  const std::tm want = tm;
  const time_t t = timegm(&tm);
  std::tm back{};
  gmtime_r(&t, &back);
  if (back.tm_year != want.tm_year || back.tm_mon != want.tm_mon || back.tm_mday != want.tm_mday ||
      back.tm_hour != want.tm_hour || back.tm_min != want.tm_min || back.tm_sec != want.tm_sec)
    return -1;
  return static_cast<long long>(t) - 9 * 3600;
}

std::pair<cmdArgs, Status> parseCmdArgs(const Args& args) {
  cmdArgs a;
  korvcmd::FlagSet f;
  f.String("name", &a.Name);
  f.String("latest", &a.Latest);
  f.String("oldest", &a.Oldest);
  f.String("ts", &a.Ts);
  f.Bool("text", &a.Text);
  f.String("profile", &a.Profile);
  f.Bool("h", &a.HelpNeeded);
  Status perr = f.Parse(args);
  if (a.HelpNeeded) {
    cmdArgs h;
    h.HelpNeeded = true;
    return {h, std::nullopt};
  }
  const bool ts = f.Seen("ts");
  if (a.Name.empty()) return {a, Error::Plain("-name: must be specified")};
  if (f.Seen("latest")) {
    if (ts) return {a, Error::Plain("-latest and -ts options either one")};
    if (JstSeconds(a.Latest) < 0) return {a, Error::Plain("-latest invalid syntax")};
  }
  if (f.Seen("oldest")) {
    if (ts) return {a, Error::Plain("-oldest and -ts options either one")};
    if (JstSeconds(a.Oldest) < 0) return {a, Error::Plain("-oldest invalid syntax")};
  }
  if (korvcmd::IsPathContainReservedName(a.Profile))
    return {a, Error::Plain("-profile invalid syntax. filename contain reserved device name")};
  if (perr) return {a, perr};
  if (ts) {
    a.Latest = a.Oldest = a.Ts;
  } else {
    a.Latest = f.Seen("latest") ? std::to_string(JstSeconds(a.Latest)) + ".999999" : "";
    a.Oldest = f.Seen("oldest") ? std::to_string(JstSeconds(a.Oldest)) + ".000000" : "";
  }
  return {a, std::nullopt};
}

int HistoryMain(const Cancel& ctx, LogChannel& ch, const Args& args, bool member) {
  const char* usage = member ? kMemberUsage : kChannelUsage;
  auto [a, perr] = parseCmdArgs(args);
  Target t{4025, "", member ? kMember : kChannel, "履歴", a.Name};
  if (perr) return errorMessage(ch, invalidCmdArgs, t, *perr, usage);
  if (a.HelpNeeded) {
    fputs(korvcmd::UsageText(usage).c_str(), stderr);
    return korvcmd::ExitOk;
  }
  if (Status s = LoadVerbConfig(ch, a.Profile)) return errorMessage(ch, configError, t, *s, usage);
  auto cli = korvslack::NewClient(ctx);
  korvslack::Conversation conv;
  std::string channelID;
  if (member) {
    auto [ids, err] = korvslack::GetID(*cli, a.Name);
    if (err) {
      korvcmd::LogPrintf(ch, "Faild to resolve member IDs: " + err->text);
      return errorMessage(ch, requestError, t, *err, usage);
    }
    korvcmd::LogPrintf(ch, "resolve username(" + a.Name + " => " + IdList(ids) + ")");
    if (Status s = conv.Open(*cli, ids)) {
      korvcmd::LogPrintf(ch, "open members conversation: " + s->text);
      return errorMessage(ch, requestError, t, *s, usage);
    }
    channelID = conv.Target;
  } else {
    auto [id, err] = korvslack::ResolveByName(*cli, a.Name);
    if (err) {
      korvcmd::LogPrintf(ch, "Faild to resolve channel id: " + err->text);
      return errorMessage(ch, requestError, t, *err, usage);
    }
    channelID = id;
  }
  korvslack::History h;
  if (Status s = h.Get(*cli, channelID, a.Latest, a.Oldest)) {
    korvcmd::LogPrintf(ch, "error: " + s->text);
    return errorMessage(ch, requestError, t, *s, usage);
  }
  // A failed output stops it part-way; the run still succeeded.
  if (a.Text) (void)h.Text(std::cout, [&](const std::string& line) { korvcmd::LogPrintf(ch, line); });
  else (void)h.JSON(std::cout);
  if (member) conv.Close(*cli);
  korvcmd::LogPrintf(ch, member ? "memberhistoryaction ended normaly." : "channelhistory action ended normaly.");
  PutSuccess(ch, t);
  return korvcmd::ExitOk;
}

}  // namespace

int ChannelHistoryMain(const Cancel& ctx, LogChannel& ch, const Args& args) { return HistoryMain(ctx, ch, args, false); }
int MemberHistoryMain(const Cancel& ctx, LogChannel& ch, const Args& args) { return HistoryMain(ctx, ch, args, true); }

int MemberListMain(const Cancel& ctx, LogChannel& ch, const Args& args) {
  bool help = false, text = false;
  std::string profile;
  korvcmd::FlagSet f;
  f.Bool("h", &help);
  f.Bool("text", &text);
  f.String("profile", &profile);
  Status perr = f.Parse(args);
  Target t{4028, "", kMember, "一覧", ""};
  if (!help) {
    if (korvcmd::IsPathContainReservedName(profile))
      perr = Error::Plain("-profile invalid syntax. filename contain reserved device name");
    if (perr) return errorMessage(ch, invalidCmdArgs, t, *perr, kListUsage);
  } else {
    fputs(korvcmd::UsageText(kListUsage).c_str(), stderr);
    return korvcmd::ExitOk;
  }
  if (Status s = LoadVerbConfig(ch, profile)) return errorMessage(ch, configError, t, *s, kListUsage);
  auto cli = korvslack::NewClient(ctx);
  auto [members, err] = korvslack::GetMemberList(*cli);
  if (err) {
    korvcmd::LogPrintf(ch, "Faild to member list: " + err->text);
    return errorMessage(ch, requestError, t, *err, kListUsage);
  }
  if (text) korvslack::MembersText(std::cout, members);
  else (void)korvslack::MembersJSON(std::cout, members);
  korvcmd::LogPrintf(ch, "memberlist action ended normaly.");
  PutSuccess(ch, t);
  return korvcmd::ExitOk;
}

}  // namespace slackcmd
