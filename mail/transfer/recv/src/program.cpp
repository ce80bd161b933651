// The receiver's main routine: command line, single instance, the settings
// cycle, the ports and the wait that ends or restarts everything.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "korv/filemode.h"
#include "korv/processwatch.h"
#include "mailxfer/boxfile.h"
#include "mailxfer/control.h"
#include "smtprecv/receiver.h"

namespace korv::mxfer::recv {

namespace fs = std::filesystem;

namespace {

const char* const kMe = "TMain";

// Mails a previous run was still receiving when it ended are no mails:
// their clients never got the 250 reply. They go to the trash box.
void ClearUnfinished(const MailTransferSettings& s, const std::string& folder, int port) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path().extension() != ".tmp" || name.compare(0, 2, "ML") == 0) continue;
    if (NameFields(BaseName(name)).size() != 5 || !it->is_regular_file(ec)) continue;
    const std::string path = it->path().string();
    if (s.NotDelErrMailFile && !s.TrashFolder.empty()) {
      const std::string trash = JoinPath(s.TrashFolder, std::to_string(port));
      ec = korv::files::MakeFolder(trash) ? std::error_code() : std::error_code(errno, std::generic_category());
      CopyThenRename(path, JoinPath(trash, BaseName(name) + ".eml"), kMe, &s.DebugLog);
    }
    ::unlink(path.c_str());
    LogPrintf(&s.DebugLog, "%s :Unfinished mail removed. [%s]", kMe, path.c_str());
  }
}

}  // namespace

int SmtpRecvMain(int argc, char** argv) {
  const CommandLine cl = ParseCommandLine(argc, argv);
  if (cl.check) return 1;
  if (cl.havePid && cl.managerPid == 0) return 1;
  std::unique_ptr<ProcessWatch> manager = cl.havePid ? ProcessWatch::Open(cl.managerPid) : nullptr;
  if (!manager) return 2;
  kobj::UniqueHandle instance = CreateGlobalMutex(false, kInstanceMutex);
  if (!instance) return 3;
  uint32_t w = KorvWaitForSingleObject(instance.get(), 5000);
  if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) return 4;

  ProgramControl control(kRestartDoneRecvName);
  RunControl run;
  std::atomic<int> listening{0};
  // The manager made it (the receiver alone, by hand, has none to set).
  std::unique_ptr<NamedEvent> listeningEvent = NamedEvent::Open(GlobalName(kListeningRecvName));
  int code = 0;
  bool first = true;
  MailTransferSettings s;
  for (;;) {
    bool restart = false;
    ResetTransferSettings(s);
    ReadTransferSettings(kProgramReceiver, s, true, cl.withProduct);
    KorSmtp_Cmn_PutCmnInfo(s);
    if (first) {
      WriteLogLine(&s.PublicLog, "1920-I メール配送受信サービスを開始します");
      LogPrintf(&s.DebugLog, "************************* smtprecv start. *************************");
      LogPrintf(&s.DebugLog, "%s :Mutex[%s]", kMe, kInstanceMutex);
    } else {
      control.RestartDone();
    }
    for (const std::string& note : s.Notes) LogPrintf(&s.DebugLog, "%s :%s", kMe, note.c_str());
    if (!CheckTransferFolders(s)) {
      WriteLogLine(&s.PublicLog, "1924-E メール配送受信定義情報が不正です");
      code = 5;
      break;
    }
    RelayPolicy relay(s.RelayClientNetworks, s.RelayDomains, s.Context.MailMonAccounts);
    for (const std::string& bad : relay.Rejected())
      LogPrintf(&s.DebugLog, "%s :RelayClientNetworks entry not understood: [%s]", kMe, bad.c_str());

    std::vector<std::unique_ptr<PortRecord>> ports;
    auto addPort = [&](int portNo, const std::string& bind) {
      const std::string folder = JoinPath(s.RecvFolder, std::to_string(portNo));
      std::error_code ec;
      ec = korv::files::MakeFolder(folder) ? std::error_code() : std::error_code(errno, std::generic_category());
      if (!fs::is_directory(folder, ec)) return;
      ClearUnfinished(s, folder, portNo);
      auto p = SOCK_InitSvrMainParam(portNo, folder, bind, &s, cl.managerPid, &run, &relay);
      if (p) {
        p->listening = &listening;
        ports.push_back(std::move(p));
      }
    };
    for (const ReceivePortSection& p : ReadReceivePorts(s)) {
      if (ports.size() >= static_cast<size_t>(kMaxPorts)) break;
      if (p.UsePort && p.PortNo != 0 && !p.WaitNetWork.empty()) addPort(p.PortNo, p.WaitNetWork);
    }
    if (ports.empty()) addPort(25, "ADDR_ANY");
    if (ports.empty()) {
      WriteLogLine(&s.PublicLog, "1925-E メール受信ポート定義情報が不正です");
      code = 6;
      break;
    }
    bool missingEnd = false;
    if (!control.OpenEvents(&missingEnd)) {
      LogPrintf(&s.DebugLog, "%s :OpenEvent(%s) Failed.", kMe, missingEnd ? kEndEventName : kRestartEventName);
      code = missingEnd ? 7 : 8;
      break;
    }
    run.Reset();
    listening.store(0);
    ThreadSlots threads;
    std::vector<PortRecord*> threadPorts;
    for (auto& p : ports) {
      PortRecord* raw = p.get();
      auto t = TransferThread::Start([raw] { return TPort(*raw); });
      if (!t) {
        LogPrintf(&s.DebugLog, "%s :_beginthreadex(%d) Failed. ErrCode=%d.", kMe, raw->port, errno);
        continue;
      }
      LogPrintf(&s.DebugLog, "%s :_beginthreadex(%d) Success.", kMe, raw->port);
      threads.push_back(std::move(t));
      threadPorts.push_back(raw);
    }
    if (threads.empty()) {
      code = 9;
      control.CloseEvents();
      break;
    }
    // A first start says when every port listens (a port that cannot ends
    // its thread, and the program with it below).
    if (first && listeningEvent) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (listening.load() < static_cast<int>(threads.size()) &&
             std::all_of(threads.begin(), threads.end(), [](const auto& t) { return t->IsActive(); }) &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (listening.load() == static_cast<int>(threads.size())) listeningEvent->Set();
    }
    first = false;
    std::vector<TransferThread*> raw;
    for (auto& t : threads) raw.push_back(t.get());
    LogPrintf(&s.DebugLog, "%s :WaitForMultipleObjects() Start.", kMe);
    size_t which = 0;
    switch (control.Wait(*manager, raw, &which)) {
      case ProgramControl::Signal::End:
        LogPrintf(&s.DebugLog, "%s :Signaled.[%s]", kMe, kEndEventName);
        break;
      case ProgramControl::Signal::Restart:
        LogPrintf(&s.DebugLog, "%s :Signaled.[%s]", kMe, kRestartEventName);
        restart = true;
        break;
      case ProgramControl::Signal::Manager:
        LogPrintf(&s.DebugLog, "%s :Signaled. Terminated.[mailxfermgr.exe]", kMe);
        code = 10;
        break;
      case ProgramControl::Signal::Thread:
        raw[which]->Join();
        code = raw[which]->ExitCode();
        LogPrintf(&s.DebugLog, "%s :Port thread ended. Port[%d] RtnCode=%d.", kMe, threadPorts[which]->port, code);
        break;
      case ProgramControl::Signal::Failed:
        code = 99;
        break;
    }
    // Every thread stops; those still running after the bound are cut off
    // and joined before the settings are read again.
    run.stop.Set();
    if (Wait_EndThread(threads, threads.size(), static_cast<uint32_t>(std::max(s.RecvWaitTimeChildThread, 0)),
                       &s.DebugLog) != 0) {
      LogPrintf(&s.DebugLog, "%s :Port threads still running after %d ms: cut off.", kMe, s.RecvWaitTimeChildThread);
      run.abort.Set();
      JoinAll(threads);
    }
    control.CloseEvents();
    ports.clear();
    if (!restart) break;
    WriteLogLine(&s.PublicLog, "1923-I メール配送受信定義情報が更新されました");
    LogPrintf(&s.DebugLog, "%s :★ReStart!!", kMe);
  }
  KorvReleaseMutex(instance.get());
  instance.reset();
  WriteLogLine(&s.PublicLog, code == 0 ? "1921-I メール配送受信サービスを終了します"
                                       : "1922-E メール配送受信サービスを終了します");
  LogPrintf(&s.DebugLog, "************************* smtprecv end.[%d] *************************", code);
  return code;
}

}  // namespace korv::mxfer::recv
