// wcsysinfo: answers the web console's product requests: "VRInf" (product
// name, versions, copyright, install history, product folder), "SCList"
// (the system calendar) and "SSList" (the system schedule). The agent
// service starts it with the path of the request file as its only argument;
// the reply goes into the mail OutBox as a ".txt" mail.
//
// Exit code: 0 when the reply was given its final name; 255 (-1) otherwise,
// with the cause in the debug log "KvInfDbg.log".
#include <string>

#include "cascdat.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "webcore/frame.h"

namespace {

constexpr const char* kDone = "Korvaneシステム情報の収集が完了しました";

// The class library words its failures with a line break; the debug log has
// one line per text.
void LogError(TKorvWebContext& ctx, const std::exception& e) {
  std::string text = e.what();
  for (size_t at; (at = text.find('\n')) != std::string::npos;) text.erase(at, 1);
  ctx.Log->Put(text);
}

bool CollectVersion(TKorvWebContext& ctx) {
  try {
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    reply.WriteString("Version", "ProductName", TKorvRegDat::GetProductName());
    reply.WriteString("Version", "VersionNumber", TKorvRegDat::GetVersionNumber());
    reply.WriteString("Version", "VersionHist", TKorvRegDat::GetVersionHist());
    reply.WriteString("Version", "Copyright", TKorvRegDat::GetCopyright());
    reply.WriteString("Version", "InstallDateHist", TKorvRegDat::GetInstallDateHist());
    reply.WriteString("INFORMATION", "PATH00", TKorvRegDat::GetInstallDir());
    reply.Save();
  } catch (const std::exception& e) {
    LogError(ctx, e);
    return false;
  }
  ctx.CompletionText = kDone;
  return true;
}

bool CollectCalender(TKorvWebContext& ctx) {
  const std::string path = TKorvRegDat::GetCalenderDir() + "/calgrp.000";
  if (!KorvFileExists(path)) {
    ctx.Log->Put("システムカレンダー情報が見つかりません");
    return false;
  }
  try {
    TKorvCalender calender;
    calender.LoadFromFile(path);
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    calender.WriteToReply(reply, "SYSTEM");
    reply.Save();
  } catch (const std::exception& e) {
    LogError(ctx, e);
    return false;
  }
  ctx.CompletionText = kDone;
  return true;
}

bool CollectSchedule(TKorvWebContext& ctx) {
  const std::string path = TKorvRegDat::GetScheduleDir() + "/schgrp.000";
  if (!KorvFileExists(path)) {
    ctx.Log->Put("システムスケジュール情報が見つかりません");
    return false;
  }
  try {
    TKorvSchedule schedule;
    schedule.LoadFromFile(path);
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    schedule.WriteToReply(reply, "SYSTEM");
    reply.Save();
  } catch (const std::exception& e) {
    LogError(ctx, e);
    return false;
  }
  ctx.CompletionText = kDone;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TKorvWebProgram p;
  p.StartText = "Korvaneシステム情報の収集を開始します";
  p.FailureText = "Korvaneシステム情報の収集が失敗しました";
  p.Commands = {
      {"VRInf", CollectVersion, nullptr, false, nullptr},
      {"SCList", CollectCalender, nullptr, false, nullptr},
      {"SSList", CollectSchedule, nullptr, false, nullptr},
  };
  return RunWebProgram(p, argc, argv);
}
