#include "korvdevmon/kind.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "korv/path.h"
#include "korv/profile.h"
#include "korvdevmon/common.h"
#include "korvdevmon/statusfile.h"
#include "korvmon/reqqueue.h"

namespace korv::devmon {

namespace fs = std::filesystem;

std::string DevMonDat() { return DevMonFile("DevMon.dat"); }

int LoadKindParm(const std::string& file, const std::string& section, DevMonKindParm& p) {
  korv::profile::ReadScope scope;
  auto rd = [&](const char* key, const char* def, size_t max) {
    return Cut(korv::profile::ReadString(file, section, key, def), max, section, key);
  };
  auto ri = [&](const char* key, int def) { return korv::profile::ReadInt(file, section, key, def); };
  p = DevMonKindParm{};
  p.entryCount = ri("EntryCount", 0);
  if (p.entryCount <= 0) return 1;
  p.intervalMs = static_cast<int64_t>(ri("MonitorInterval", 1)) * 60000;
  p.monitorType = ri("MonitorType", 1);
  p.monitorCount = ri("MonitorCount", 5);
  p.firstNotify = ri("FirstNotify", 0);
  p.useCalendar = ri("UseCalendar", 0);
  p.calendar = rd("Calendar", "", 520);
  p.useSchedule = ri("UseSchedule", 0);
  p.schedule = rd("Schedule", "", 520);
  auto block = [&](const char* pre, NotifyBlock& b) {
    const std::string s(pre);
    b.netId = rd((s + "NetID").c_str(), "", 4);
    b.notifyId = rd((s + "NotifyID").c_str(), "", 4);
    b.notifyFile = rd((s + "NotifyFile").c_str(), "", 520);
    b.dtopFrame = ri((s + "DtopFrame").c_str(), 0);
    b.dtopImage = rd((s + "DtopImage").c_str(), "", 520);
    b.to = rd((s + "To").c_str(), "", 256);
  };
  block("Alive", p.alive);
  block("Down", p.down);
  for (int n = 0; n < p.entryCount; ++n) {
    // Whole: an entry's later fields (passwords, comments) are no less its own.
    std::string v = korv::profile::ReadString(file, section, "Entry_" + std::to_string(n), "");
    if (!v.empty()) p.entryLines.push_back(std::move(v));
  }
  return 0;
}

// ---- status file -----------------------------------------------------------------

std::string DevKind::StatusValue(size_t i, unsigned long now) const {
  const DevEntry& e = const_cast<DevKind*>(this)->At(i);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d,%d,%lu", e.cur, e.down, now);
  return buf;
}

void DevKind::TakeBack(size_t i, const StatusBack& b) {
  DevEntry& e = At(i);
  e.prev = b.state;
  // Until the next check the kept state is the current one too, so that a
  // save before that check writes it back unchanged.
  e.cur = b.state;
  e.down = b.down;
}

void WriteEntryStatus(DevKind& k, size_t i) {
  DevEntry& e = k.At(i);
  e.down = e.cur == 1 ? std::min(e.down + 1, 9999) : 0;
  StatusWrite(k.Section(), k.StatusKey(i), k.StatusValue(i, static_cast<unsigned long>(std::time(nullptr))));
}

void ReadEntryStatus(DevKind& k, size_t i) {
  const std::string v = StatusRead(k.Section(), k.StatusKey(i), k.StatusDefault());
  const std::vector<std::string> f = SplitEntry(v);
  const bool modem = std::string(k.Section()) == "MODEM";
  StatusBack b;
  b.state = FieldInt(f, 0, -1);
  if (modem) b.error = FieldInt(f, 1, -1);
  b.down = FieldInt(f, modem ? 2 : 1, 0);
  k.TakeBack(i, b);
}

void WriteAllStatus(DevKind& k) {
  // Each write replaces the file whole; a kind has few entries, so one
  // write per entry keeps the readers' view current without a batch form.
  for (size_t i = 0; i < k.Count(); ++i) {
    DevEntry& e = k.At(i);
    StatusWrite(k.Section(), k.StatusKey(i), k.StatusValue(i, static_cast<unsigned long>(std::time(nullptr))));
    (void)e;
  }
}

// ---- state change -----------------------------------------------------------------

void HandleStateChange(DevKind& k, size_t i) {
  DevEntry& e = k.At(i);
  WriteEntryStatus(k, i);
  if (e.prev == e.cur) return;
  k.MessageLine(i);
  k.Record(i);
  if (e.cur == -1) {
    if (!k.KeepPrevOnUnknown()) e.prev = -1;
    return;
  }
  if (!Check_Notify_Schedule(k.parm.useSchedule, k.parm.useCalendar, k.parm.schedule, k.parm.calendar)) {
    DevmonDebugLog("%s: Notify Schedule Inhibit. %s[%s]", k.ChangeTag(), k.LineWord(), k.EntryText(i).c_str());
    e.prev = e.cur;
    return;
  }
  const uint32_t inhibit = ReadDevmonInhibit(k.KindWord(), k.InhibitKey(i));
  if ((e.cur == 0 && (inhibit & 1)) || (e.cur == 1 && (inhibit & 2))) {
    DevmonDebugLog("%s: Notify Manual Inhibit. %s[%s] Status[%d]", k.ChangeTag(), k.LineWord(), k.EntryText(i).c_str(),
                   e.cur);
    e.prev = e.cur;
    return;
  }
  if (e.cur == 0) BuildRequest(k, i, k.parm.alive);
  else if (e.cur == 1) BuildRequest(k, i, k.parm.down);
  e.prev = e.cur;
}

int BuildRequest(DevKind& k, size_t i, const NotifyBlock& b) {
  if (b.netId.empty()) return 0;
  std::string tmpl = korv::path::MapWindowsPath(b.notifyFile);
  if (tmpl.empty() && !Get_Temprate_NotifyFile("DevmonMAIL", tmpl)) tmpl.clear();
  k.NotifyStartLine(i, b, tmpl);
  const std::string obs = k.Observation(i);
  std::string msg;
  if (tmpl.empty() || !Make_Notify_File(tmpl, obs, msg)) {
    // A notice without its text is lost: said in the operation log, not
    // only in the debug log.
    DevmonMessageLog(1190, tmpl.empty() ? "DevmonMAIL" : tmpl.c_str(), k.LineWord(), k.EntryText(i).c_str());
    return -1;
  }
  std::vector<std::string> argv;
  AppendDialcmdArg(argv, nullptr, nullptr);
  AppendDialcmdArg(argv, "+nolimitation", nullptr);
  for (const char* o : {"-fm", "-fdp", "-fdm", "-fdt", "-fw"}) AppendDialcmdArg(argv, o, &msg);
  std::string image;
  if (b.dtopFrame > 0 && !b.dtopImage.empty()) {
    const std::string src = korv::path::MapWindowsPath(b.dtopImage);
    std::string ext = fs::path(src).extension().string();
    if (Create_TempFile(image, "DVI", ext)) {
      std::error_code ec;
      fs::copy_file(src, image, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        DevmonDebugLog("%s: Fail in Copy File.(%d) [%s] => [%s]", k.NotifyTag(), ec.value(), src.c_str(),
                       image.c_str());
        ::unlink(image.c_str());
        image.clear();
      } else {
        // The copy took the source's mode: private again, as every temporary file here.
        fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write, ec);
        const std::string opt = "-fr" + std::to_string(b.dtopFrame);
        AppendDialcmdArg(argv, opt.c_str(), &image);
      }
    }
  }
  AppendDialcmdArg(argv, "-u", &obs);
  if (!b.notifyId.empty()) AppendDialcmdArg(argv, "-id", &b.notifyId);
  if (!b.to.empty()) AppendDialcmdArg(argv, "-to", &b.to);
  AppendDialcmdArg(argv, "-d", nullptr);
  const std::string ja = "ja";
  AppendDialcmdArg(argv, "-sl", &ja);
  argv.push_back(b.netId);
  // An installation whose model relays nothing refuses a request naming an
  // installation to carry it (dialcmd refuses the whole request): the notice
  // goes out here without it, and the operation log says the target was not used.
  if (std::string reason; korv::mon::DropRefusedTarget(argv, &reason))
    DevmonMessageLog(1192, k.LineWord(), k.EntryText(i).c_str(), b.to.c_str(), reason.c_str());
  const std::string shown = korv::mon::DisplayCommand(argv);
  errno = 0;
  const std::string why = korv::mon::RequestRefusal(argv);
  if (why.empty() && korv::mon::QueueCommand("Dialcmd", argv, 0)) {
    DevmonDebugLog("%s: Execute Command. [%s]", k.NotifyTag(), shown.c_str());
    return 0;
  }
  const int err = errno;
  std::string cause;
  if (!why.empty()) {
    DevmonDebugLog("%s: dialcmd Refuses The Request. %s [%s]", k.NotifyTag(), why.c_str(), shown.c_str());
    cause = "dialcmdが受け付けません: " + why;
  } else {
    DevmonDebugLog("%s: MkCmd_MakeCommandExecuteFile() error.(%d) [%s]", k.NotifyTag(), err, shown.c_str());
    cause = std::string("通知サービスが受け付けません: ") + std::strerror(err);
  }
  // A notice that is not handed over is lost: said in the operation log with its cause.
  DevmonMessageLog(1191, k.LineWord(), k.EntryText(i).c_str(), cause.c_str());
  ::unlink(msg.c_str());
  if (!image.empty()) ::unlink(image.c_str());
  return -1;
}

// ---- the kind thread --------------------------------------------------------------

bool WaitSignal(const StopSignal& s, std::chrono::milliseconds ms) {
  const auto until = std::chrono::steady_clock::now() + ms;
  for (;;) {
    if (s.IsSet()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{s.Fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
  }
}

namespace {
// 1 when the term signal is set (logged), else 0.
int PollTerm(const StopSignal& term, const char* tag) {
  if (!term.IsSet()) return 0;
  DevmonDebugLog("%s: Terminate Event Signaled.", tag);
  return 1;
}
}  // namespace

int FirstCheck(DevKind& k, const StopSignal& term) {
  for (size_t i = 0; i < k.Count(); ++i) {
    if (PollTerm(term, k.Tag())) return 1;
    const int r = k.Query(i, term);
    if (r == 1) return 1;
    if (r == kQuerySkipped) continue;
    DevEntry& e = k.At(i);
    e.prev = e.cur;
    if (k.parm.firstNotify || e.firstNotify) {
      e.prev = k.FirstPrev();
      HandleStateChange(k, i);
    } else {
      WriteEntryStatus(k, i);
    }
  }
  return 0;
}

int SequentialPass(DevKind& k, const StopSignal& term) {
  for (size_t i = 0; i < k.Count(); ++i) {
    if (PollTerm(term, k.Tag())) return 1;
    const int r = k.Query(i, term);
    if (r == 1) return 1;
    // A failed query of one entry skips that entry for this pass only.
    if (r == 0) HandleStateChange(k, i);
  }
  return 0;
}

int RunKindThread(DevKind& k, const StopSignal& term) {
  const char* tag = k.Tag();
  int rc = k.Load();
  if (rc > 0) return 0;
  if (rc < 0) {
    DevmonMessageLog(k.ErrorNumber(), k.LoadReason());
    k.Release();
    return rc;
  }
  if (Proc().restartStart) {
    for (size_t i = 0; i < k.Count(); ++i) ReadEntryStatus(k, i);
  } else {
    rc = FirstCheck(k, term);
    if (rc < 0) DevmonMessageLog(k.ErrorNumber(), k.FirstCheckReason());
    if (rc != 0) {
      if (Proc().restartRequest) WriteAllStatus(k);
      k.Release();
      return rc;
    }
  }
  DevmonDebugLog("%s: Monitering Start. Interval = %lld[msec]", tag, static_cast<long long>(k.parm.intervalMs));
  for (;;) {
    if (WaitSignal(term, std::chrono::milliseconds(k.parm.intervalMs))) {
      DevmonDebugLog("%s: Term Event Signaled.", tag);
      rc = 0;
      break;
    }
    if (k.parm.monitorType == 1) rc = SequentialPass(k, term);
    else if (k.parm.monitorType == 2) rc = k.Parallel(term);
    else rc = 0;
    if (rc != 0) break;
  }
  if (Proc().restartRequest) WriteAllStatus(k);
  k.Release();
  return rc;
}

}  // namespace korv::devmon
