// The environment requests of wcenv.
#include "handlers.h"

#include <cstdlib>
#include <csignal>
#include <memory>
#include <optional>

#include "cascdat.h"
#include "ctboxsettings.h"
#include "envreply.h"
#include "korvdat.h"
#include "korvfilewrite.h"
#include "korvmsgfile.h"
#include "webcore/keptrequest.h"
#include "webcore/storeguard.h"
#include "webcore/storeturn.h"
#include <fstream>
#include <iterator>

namespace wcenv {

namespace {

// The settings classes word their failures with a line break; the web
// console's log has one line per text.
std::string OneLine(std::string text) {
  for (size_t at; (at = text.find("\n詳細")) != std::string::npos;) text.replace(at, 1, "。");
  return text;
}

// A test hook: stop dead at the named step of a SysEnvSet.
void Step(const char* name) {
  const char* at = std::getenv("KORV_WCENV_KILL_AT");
  if (at && std::string_view(at) == name) std::raise(SIGKILL);
}

template <bool IsCalender>
bool CollectSystem(TKorvWebContext& ctx) {
  const std::string path = IsCalender ? KorvJoinPath(TKorvRegDat::GetCalenderDir(), "calgrp.000")
                                      : KorvJoinPath(TKorvRegDat::GetScheduleDir(), "schgrp.000");
  try {
    TKorvMemMsgFile reply(ctx.ReplyPath);
    if constexpr (IsCalender) {
      TKorvCalender c;
      c.LoadFromFile(path);
      reply.WriteHeader(*ctx.Request, "");
      c.WriteToReply(reply, "SYSTEM");
    } else {
      TKorvSchedule s;
      s.LoadFromFile(path);
      reply.WriteHeader(*ctx.Request, "");
      s.WriteToReply(reply, "SYSTEM");
    }
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = IsCalender ? "システムカレンダー情報の取得が完了しました" : "システムスケジュール情報の取得が完了しました";
  return true;
}

}  // namespace

bool CollectSysEnv(TKorvWebContext& ctx) {
  try {
    TKorvOption option(&korv::ctbox::SettingsSource());
    option.Load();
    TKorvMemMsgFile reply(ctx.ReplyPath);
    StartReply(ctx, reply);
    WriteOptionToReply(option, reply);
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = "Korvane環境設定情報の収集が完了しました";
  return true;
}

bool RegisterSysEnv(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  std::unique_ptr<TKorvMemIniFile> ini;
  TKorvOption option(&korv::ctbox::SettingsSource());
  // Loaded, laid over and saved in one turn: a second request run beside
  // this one takes the settings as this one leaves them.
  std::optional<TKorvStoreTurn> turn;
  try {
    turn.emplace(kEnvRecord);
    turn->Claim("");
    ini = std::make_unique<TKorvMemIniFile>(ctx.RequestPath, false, kRequestOrigin);
    ini->LoadFile();
    option.Load();
    ReadOptionFromRequest(option, *ini);
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  // The calendar and schedule are read and checked before anything is stored.
  std::optional<TKorvCalender> cal;
  std::optional<TKorvSchedule> sch;
  try {
    if (!ini->ReadString("Calender", "WeekDay", "").empty()) {
      cal.emplace();
      cal->ReadFromRequest(*ini, "Calender");
      cal->CheckDates();
    }
  } catch (const std::exception& e) {
    RefuseWithReply(ctx, korv::webcore::kValueRefusedMark,
                    std::string("システムカレンダーの登録に失敗しました。詳細：") + OneLine(e.what()));
    return false;
  }
  try {
    if (!ini->ReadString("Schedule", "0", "").empty()) {
      sch.emplace();
      sch->ReadFromRequest(*ini, "Schedule");
    }
  } catch (const std::exception& e) {
    RefuseWithReply(ctx, korv::webcore::kValueRefusedMark,
                    std::string("システムスケジュールの登録に失敗しました。詳細：") + OneLine(e.what()));
    return false;
  }
  Step("save");
  try {
    option.Save();
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  // The service takes its environment (mail servers, lines, logs, ...) at
  // its start; only the system calendar and schedule reach it at once.
  {
    std::vector<std::string> sections;
    ini->ReadSections(sections);
    for (const std::string& s : sections)
      if (s != "Calender" && s != "Schedule") NoteServiceStart(ctx);
  }
  Step("calender");
  try {
    if (cal) SaveCalenderFile(*cal, "calgrp.000", TKorvRegDat::GetCalenderDir(), TKorvRegDat::GetServiceCalenderDir());
  } catch (const std::exception& e) {
    ctx.Log->Put(std::string("システムカレンダーの登録に失敗しました。詳細：") + OneLine(e.what()));
    return false;
  }
  ctx.Log->Put("システムカレンダーを登録しました。");
  Step("schedule");
  try {
    if (sch) SaveScheduleFile(*sch, "schgrp.000", TKorvRegDat::GetScheduleDir(), TKorvRegDat::GetServiceScheduleDir());
  } catch (const std::exception& e) {
    ctx.Log->Put(std::string("システムスケジュールの登録に失敗しました。詳細：") + OneLine(e.what()));
    return false;
  }
  ctx.Log->Put("システムスケジュールを登録しました。");
  ctx.CompletionText = "Korvane環境設定情報の設定が完了しました";
  return true;
}

// A request kept for inspection loses its clear secrets first: the
// connection ID and the pager-mail service's password.
void MaskKeptRequest(TKorvWebContext& ctx) {
  if (ctx.Request->Request != "SysEnvSet") return;
  std::string section;
  korv::webcore::MaskRequestLines(ctx, [&section](const std::string& raw) {
    std::string line = raw;
    std::string_view t = line;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    if (!t.empty() && t.front() == '[') section = std::string(t.substr(0, t.find(']') + 1));
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      std::string key = line.substr(0, eq);
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
      const bool secret = (section == "[Common]" && key == "MasterID") || (section == "[NIFTY]" && key == "Password");
      if (secret && line.substr(eq + 1) != kMask && !line.substr(eq + 1).empty())
        line = line.substr(0, eq + 1) + std::string(kMask);
    }
    return line;
  });
}

bool CollectSysCalender(TKorvWebContext& ctx) { return CollectSystem<true>(ctx); }
bool CollectSysSchedule(TKorvWebContext& ctx) { return CollectSystem<false>(ctx); }

bool CollectSysEnvStatis(TKorvWebContext& ctx) {
  try {
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    WriteStatisFilesToReply(reply);
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = "Korvane環境設定－統計情報の収集が完了しました";
  return true;
}

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "Korvane環境設定情報の収集/設定を開始します";
  p.FailureText = "Korvane環境設定情報の収集/設定が失敗しました";
  p.Commands = {
      {"SysEnv", CollectSysEnv, nullptr, false},
      {"SysEnvSet", RegisterSysEnv, CollectSysEnv, false},
      {"SCList", CollectSysCalender, nullptr, false},
      {"SSList", CollectSysSchedule, nullptr, false},
      {"SysEnvSta", CollectSysEnvStatis, nullptr, false},
  };
  p.KeepRequest = MaskKeptRequest;
  return p;
}

}  // namespace wcenv
