#include "korv/front.h"
#include "korvwebmon/webcommon.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "kobjlib.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korvhelpers/korvhelpers.h"
#include "logcore.h"

namespace korv::webmon {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

std::string RegString(const std::string& sub, const char* value) {
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\" + sub, k) != reg::Status::Ok || !k) return {};
  std::string v;
  if (k->GetString(value, v) != reg::Status::Ok) return {};
  return v;
}

bool IsFolder(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// Captured traffic is other people's data: the folders are the service
// account's and its group's only.
bool MakeFolder(const std::string& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (!fs::is_directory(p, ec)) return false;
  (void)korv::files::AdoptFolder(p);
  return true;
}

}  // namespace

const WebLogs& Logs() {
  static const WebLogs logs;
  return logs;
}

namespace {

// Writes the lines; the caller holds the log's mutexes.
void PutLines(const LogRecord* log, const std::vector<std::string>& lines) {
  if (log->maxBytes > 0) {
    uint64_t block = 0;
    for (const auto& l : lines) block += l.size() + 64;  // the line head and its marks
    const fs::path file = korv::logcore::LogFilePath(log->name, log->file);
    struct stat st {};
    // Renewed through the log library: its writers (in every process)
    // leave the file at their next line.
    if (!file.empty() && ::stat(file.c_str(), &st) == 0 && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) + block > log->maxBytes)
      LogRenewNow(log->name.c_str(), log->file.empty() ? nullptr : log->file.c_str());
  }
  KorvLogHandle h = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, kProductKey, log->name.c_str(),
                              log->file.empty() ? nullptr : log->file.c_str());
  if (h == nullptr) return;
  if (log->name == "System") {
    LogOutPID(h);
    LogOutTID(h);
  }
  for (const auto& l : lines) LogPut(h, l.c_str());
  LogClose(h);
}

}  // namespace

void LogLinesTo(const LogRecord* log, const std::vector<std::string>& lines) {
  if (log == nullptr || lines.empty()) return;
  mxfer::LogLock* lock = mxfer::LogMutex(log->mutex);
  if (lock == nullptr) return;
  std::lock_guard local(lock->local);
  kobj::MutexLock held(lock->named.get());
  if (!held.Locked()) return;
  PutLines(log, lines);
}

void VLogPrintfTo(const LogRecord* log, const char* format, va_list args) {
  if (log == nullptr || format == nullptr) return;
  char text[4096];
  std::vsnprintf(text, sizeof text, format, args);
  LogLinesTo(log, {std::string(text)});
}

void LogPrintfTo(const LogRecord* log, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  VLogPrintfTo(log, format, ap);
  va_end(ap);
}

pid_t ParseManagerPid(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-i") != 0) continue;
    if (i + 1 >= argc) return -1;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(argv[i + 1], &end, 10);
    if (errno != 0 || end == argv[i + 1] || *end != '\0' || v <= 0 || v > 0x7fffffffL) return -1;
    return static_cast<pid_t>(v);
  }
  return -1;
}

bool ContainsNoCase(const std::vector<std::string>& list, const std::string& text) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return helpers::EqualsNoCase(s, text); });
}

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

int KorPkt_Cmn_MainInfo_Init(MainInfo* info, pid_t managerPid, const LogRecord* log) {
  static const char* me = "KorPkt_Cmn_MainInfo_Init";
  if (info == nullptr) return 1;
  *info = MainInfo{};
  info->managerPid = managerPid;
  info->installPath = path::MapWindowsPath(RegString("0100\\PathName", "PATH00"));
  info->mailBoxPath = path::MapWindowsPath(RegString("Mail\\Path", "MsgBoxPath"));
  if (!IsFolder(info->installPath) || !IsFolder(info->mailBoxPath)) {
    LogPrintfTo(log, "%s: Folder not found. Install[%s] MailBox[%s]", me, info->installPath.c_str(),
                info->mailBoxPath.c_str());
    return 3;
  }
  {
    std::unique_ptr<reg::Key> k;
    uint32_t v = 0;
    if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Setting\\WebSrvMon", k) == reg::Status::Ok && k &&
        k->GetDword("WaitEndThreadTime", v) == reg::Status::Ok)
      info->waitEndThreadTime = v;
  }
  info->defFolder = path::Join(info->installPath, "service/lib/WebSrvMon");
  info->defFile = path::Join(info->defFolder, "websrvmon.dat");
  const helpers::CKorvProfile ini(info->defFile);
  switch (ini.GetInt(kCommonSection, "ProcPriority", kNormal)) {
    case 0: info->procPriority = kRealtime; break;
    case 1: info->procPriority = kHigh; break;
    case 2: info->procPriority = kAboveNormal; break;
    case 4: info->procPriority = kBelowNormal; break;
    default: info->procPriority = kNormal; break;
  }
  info->templatePath = path::Join(info->installPath, "service/data/Template/webmonfil.dat");
  info->recvBox = path::Join(info->mailBoxPath, "WebBox/RecvBox");
  info->backupBox = path::Join(info->mailBoxPath, "WebBox/Backup");
  if (!MakeFolder(info->recvBox))
    LogPrintfTo(log, "%s: CreateDirectory() Failed. ErrCode=%d. [%s]", me, errno, info->recvBox.c_str());
  if (!MakeFolder(info->backupBox))
    LogPrintfTo(log, "%s: CreateDirectory() Failed. ErrCode=%d. [%s]", me, errno, info->backupBox.c_str());
  std::vector<std::string> sections;
  ini.GetSectionNames(sections);
  for (const std::string& s : sections) {
    if (helpers::EqualsNoCase(s, kCommonSection)) continue;
    info->sections.push_back(s);
    std::string itf = ini.GetString(s, "InterfaceString", "");
    if (itf.size() > 1024) itf.resize(1024);
    if (!itf.empty()) info->interfaces.push_back(itf);
  }
  info->localAddrs = LocalIPv4Addresses();
  for (const std::string& itf : info->interfaces)
    if (ContainsNoCase(info->localAddrs, itf) && !ContainsNoCase(info->captureIfs, itf))
      info->captureIfs.push_back(itf);
  return 0;
}

void KorWebMon_Cmn_MainInfo_OutLog(const MainInfo& info, const LogRecord* log) {
  static const char* me = "TInfo";
  LogPrintfTo(log, "%s: webmonmgr.exe=[%d]", me, static_cast<int>(info.managerPid));
  LogPrintfTo(log, "%s: ProcPriority=[%d]", me, info.procPriority);
  LogPrintfTo(log, "%s: InstallPath=[%s]", me, info.installPath.c_str());
  LogPrintfTo(log, "%s: MsgBoxPath=[%s]", me, info.mailBoxPath.c_str());
  LogPrintfTo(log, "%s: DefFile=[%s]", me, info.defFile.c_str());
  LogPrintfTo(log, "%s: RecvBox=[%s]", me, info.recvBox.c_str());
  LogPrintfTo(log, "%s: Backup=[%s]", me, info.backupBox.c_str());
  LogPrintfTo(log, "%s: Template=[%s]", me, info.templatePath.c_str());
  LogPrintfTo(log, "%s: WaitEndThreadTime=[%u]", me, info.waitEndThreadTime);
  for (const std::string& s : info.sections) LogPrintfTo(log, "%s: Section=[%s]", me, s.c_str());
  for (const std::string& s : info.interfaces) LogPrintfTo(log, "%s: Interface=[%s]", me, s.c_str());
  for (const std::string& s : info.localAddrs) LogPrintfTo(log, "%s: LocalAddress=[%s]", me, s.c_str());
  for (const std::string& s : info.captureIfs) LogPrintfTo(log, "%s: CaptureInterface=[%s]", me, s.c_str());
}

// ---- threads ----------------------------------------------------------------------

mxfer::StopSignal& ProcessStop() {
  static mxfer::StopSignal stop;
  return stop;
}

int Wait_EndThread(ThreadSlots& threads, uint32_t timeoutMs, const LogRecord* log) {
  static const char* me = "Wait_EndThread";
  LogPrintfTo(log, "%s: Start.", me);
  size_t left = 0;
  for (size_t i = 0; i < threads.size(); ++i) {
    if (!threads[i]) continue;
    if (!threads[i]->IsActive()) {
      threads[i]->Join();
      threads[i].reset();
      LogPrintfTo(log, "%s: CloseHandle(%d).", me, static_cast<int>(i));
    } else {
      ++left;
    }
  }
  if (left > 0) {
    LogPrintfTo(log, "%s: WaitForMultipleObjects() Start.", me);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (auto& t : threads) {
      if (!t) continue;
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      const WaitResult r = WaitOne(t->Ended(), static_cast<uint32_t>(std::max<int64_t>(ms, 0)));
      if (r == WaitResult::Failed) {
        LogPrintfTo(log, "%s: WaitForMultipleObjects() Failed. ErrCode=%d.", me, errno);
        return -1;
      }
      if (r != WaitResult::Signaled) {
        LogPrintfTo(log, "%s: WaitForMultipleObjects() Time Out.", me);
        return -1;
      }
    }
    LogPrintfTo(log, "%s: WaitForMultipleObjects() End. RetCode=%d. ErrCode=%d.", me, 0, 0);
    for (size_t i = 0; i < threads.size(); ++i) {
      if (!threads[i]) continue;
      threads[i]->Join();
      threads[i].reset();
      LogPrintfTo(log, "%s: CloseHandle(%d).", me, static_cast<int>(i));
    }
  }
  LogPrintfTo(log, "%s: End.", me);
  return 0;
}

int EndWatch::Open(pid_t managerPid, const LogRecord* log, const char* me) {
  int err = 0;
  manager = managerPid > 0 ? ProcessWatch::Open(managerPid, &err) : nullptr;
  if (!manager) {
    LogPrintfTo(log, "%s :OpenProcess() Failed. ErrCode=%d. webmonmgr.exe[%d].", me, managerPid > 0 ? err : EINVAL,
                static_cast<int>(managerPid));
    return 1;
  }
  end = NamedEvent::Open(kEndEventName);
  if (!end) {
    LogPrintfTo(log, "%s :KorvXPOpenEvent() Failed. ErrCode=%d. Event[%s].", me, 2, kEndEventName);
    return 2;
  }
  return 0;
}

std::vector<Waitable*> EndWatch::Objects() { return {manager.get(), end.get(), &ProcessStop().AsWaitable()}; }

// ---- the main routine ------------------------------------------------------------------

int RunProgram(const ProgramSpec& prog, int argc, char** argv) {
  static const char* me = "TMain";
  // The manager's end event stops us; a console interrupt sent to the whole
  // service group does not.
  ::signal(SIGINT, SIG_IGN);
  bool existed = false;
  kobj::UniqueHandle instance = kobj::CreateMutex(prog.mutexName, false, &existed);
  if (!instance) return 1;
  const uint32_t w = KorvWaitForSingleObject(instance.get(), 5000);
  if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) return kAnotherCopy;
  const LogRecord* log = prog.debugLog;
  LogPrintfTo(log, "************************* %s start. *************************", prog.name);
  int code = 0;
  MainInfo info;
  EndWatch watch;
  ThreadSlots threads;
  const pid_t managerPid = ParseManagerPid(argc, argv);
  int rc = KorPkt_Cmn_MainInfo_Init(&info, managerPid, log);
  if (rc != 0) {
    LogPrintfTo(log, "%s :KorPkt_Cmn_MainInfo_Init() Failed. RetCode=%d.", me, rc);
    code = 5;
  } else {
    prog.prepare(info);
    if (info.captureIfs.empty()) LogPrintfTo(log, "%s :No Capturing Interface.", me);
    rc = watch.Open(managerPid, log, me);
    if (rc != 0) {
      code = rc == 1 ? prog.exitNoManager : prog.exitNoEndEvent;
    } else {
      code = prog.start(info, threads);
      std::vector<Waitable*> objs = {watch.manager.get(), watch.end.get()};
      for (auto& t : threads) objs.push_back(&t->Ended());
      size_t idx = 0;
      const WaitResult r = WaitAny(objs, kInfinite, &idx);
      LogPrintfTo(log, "%s :WaitForMultipleObjects() End. RetCode=%d. ErrCode=%d.", me,
                  r == WaitResult::Signaled ? static_cast<int>(idx) : -1, r == WaitResult::Failed ? errno : 0);
      if (r != WaitResult::Signaled) {
        code = 99;
      } else if (idx == 0) {
        LogPrintfTo(log, "%s :webmonmgr.exe Terminated.", me);
        code = prog.exitManagerEnded;
      } else if (idx == 1) {
        LogPrintfTo(log, "%s :Signaled.[%s]", me, kEndEventName);
      } else {
        Thread* t = threads[idx - 2].get();
        t->Join();
        LogPrintfTo(log, "%s :Thread End. TreadID=%d. RetCode=%d.", me, static_cast<int>(t->Tid()), t->ExitCode());
        code = prog.exitThreadEnded;
      }
      // The other workers end with us, whatever ended the wait.
      ProcessStop().Set();
      if (Wait_EndThread(threads, info.waitEndThreadTime, log) != 0) {
        // Threads that do not end are cut off with the process.
        LogPrintfTo(log, "************************* %s end.[%d] *************************", prog.name, code);
        KorvReleaseMutex(instance.get());
        korv::front::Ended(code);
        std::_Exit(code);
      }
    }
  }
  watch = EndWatch{};
  LogPrintfTo(log, "************************* %s end.[%d] *************************", prog.name, code);
  KorvReleaseMutex(instance.get());
  return code;
}

}  // namespace korv::webmon
