#include "desktop/deskswitch.h"

#include <atomic>
#include <ctime>
#include <filesystem>

#include "desktop/deskmsg.h"
#include "desktop/desklog.h"
#include "desktop/dtopregdat.h"
#include "korv/profile.h"
#include "korvdat.h"

namespace korv::desktop {

namespace {
const std::string kStopBit = std::string(kAgentKey) + "\\Setting\\StopBit";
std::atomic<bool> g_stopDeskconsole{false};

bool Read(const char* name, bool missing) {
  TRegistryEx reg;
  if (!reg.OpenKey(kStopBit, false)) return missing;
  try {
    return reg.ReadInteger(name) != 0;
  } catch (const std::exception&) {
    return missing;
  }
}
void Write(const char* name, bool value) {
  TRegistryEx reg;
  if (!reg.OpenKey(kStopBit, true)) return;
  try {
    reg.WriteInteger(name, value ? 1 : 0);
  } catch (const std::exception&) {
  }
}
}  // namespace

void SetBeepStopped(bool stopped) { Write("Beep", stopped); }
bool IsBeepStopped() { return Read("Beep", true); }
bool IsStopRecvMsg() { return Read("StopRecvMsg", false); }

void StopStartRecvNotice(bool stop) {
  DtpDebugLog("%s:(bStop=%d)", "StopStartRecvNotice", stop ? 1 : 0);
  Write("StopRecvMsg", stop);
  if (stop) return;
  const std::string box = TKorvDtopRegDat::GetMsgBoxDir();
  if (box.empty()) return;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char now[32];
  std::snprintf(now, sizeof now, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::error_code ec;
  if (!std::filesystem::is_directory(box + "/InBox", ec)) return;
  // Made anew, so the folder changes even when the same second is written again.
  std::filesystem::remove(box + "/InBox/InboxDmy.ini", ec);
  profile::WriteString(box + "/InBox/InboxDmy.ini", "Restart", "RestartTime", now);
}

bool IsStopDispMsg() {
  TKorvSemaphore sem("KorSemaphore_forStopDispMsg", 10, true);
  if (!sem.Lock()) return false;
  return Read("StopDispMsg", false);
}

void SetStopDispMsg(bool stop) {
  TKorvSemaphore sem("KorSemaphore_forStopDispMsg", 10, true);
  sem.Lock();
  Write("StopDispMsg", stop);
}

bool IsStopDeskconsole() { return g_stopDeskconsole.load(); }
void SetStopDeskconsole(bool stop) { g_stopDeskconsole.store(stop); }

}  // namespace korv::desktop
