// The relay sender's main routine: command line, single instance, the
// settings cycle, the boxes and their threads, the wait that ends or
// restarts everything.
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "korv/filemode.h"
#include "korv/processwatch.h"
#include "mailxfer/control.h"
#include "mailxfer/sender.h"

namespace korv::mxfer::send {

namespace fs = std::filesystem;

namespace {
const char* const kMe = "TMain";
}

int MailXferMain(int argc, char** argv) {
  const CommandLine cl = ParseCommandLine(argc, argv);
  if (cl.check) return 1;
  if (cl.havePid && cl.managerPid == 0) return 1;
  std::unique_ptr<ProcessWatch> manager = cl.havePid ? ProcessWatch::Open(cl.managerPid) : nullptr;
  if (!manager) return 2;
  kobj::UniqueHandle instance = CreateGlobalMutex(false, kInstanceMutex);
  if (!instance) return 3;
  uint32_t w = KorvWaitForSingleObject(instance.get(), 5000);
  if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) return 4;

  ProgramControl control(kRestartDoneSendName);
  RunControl run;
  MailTransferSettings s;
  int code = 0;
  bool first = true;
  for (;;) {
    bool restart = false;
    ResetTransferSettings(s);
    ReadTransferSettings(kProgramSender, s, true, cl.withProduct);
    if (first) {
      WriteLogLine(&s.PublicLog, "1940-I メール配送送信サービスを開始します");
      LogPrintf(&s.DebugLog, "************************* mailxfer start. *************************");
      LogPrintf(&s.DebugLog, "%s :Mutex[%s]", kMe, kInstanceMutex);
    } else {
      control.RestartDone();
    }
    for (const std::string& note : s.Notes) LogPrintf(&s.DebugLog, "%s :%s", kMe, note.c_str());
    if (!CheckTransferFolders(s)) {
      WriteLogLine(&s.PublicLog, "1944-E メール配送送信定義情報が不正です");
      LogPrintf(&s.DebugLog, "%s :Error Setting Info.", kMe);
      code = 5;
      break;
    }
    std::unique_ptr<DnsCache> cache;
    if (s.DNSCacheUse) cache = DNS_CacheList_Create(std::string(kCacheMutexStem) + "_" + std::to_string(::getpid()));
    std::error_code ec;
    for (const std::string* f : {&s.ResendFolder, &s.ReturnFolder}) {
      ec = korv::files::MakeFolder(*f) ? std::error_code() : std::error_code(errno, std::generic_category());
      if (!fs::is_directory(*f, ec)) {
        LogPrintf(&s.PublicLog, "1945-E メール保存フォルダを作成できません[%d]", ec ? ec.value() : ENOTDIR);
        code = 6;
        break;
      }
    }
    if (code == 6) break;
    // the boxes: every folder of RecvMail, with its resend and return boxes
    std::vector<std::unique_ptr<BoxRecord>> boxes;
    int sendBoxes = 0;
    std::vector<std::string> names;
    fs::directory_iterator it(s.RecvFolder, ec);
    if (ec) {
      WriteLogLine(&s.PublicLog, "1946-E メール保存フォルダ定義情報が不正です");
      LogPrintf(&s.DebugLog, "%s :Error No MailBox Setting.", kMe);
      code = 7;
      break;
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code e2;
      if (it->is_directory(e2)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& x : names) {
      if (boxes.size() >= static_cast<size_t>(kMaxBoxRecords)) break;
      auto add = [&](const std::string& top, int kind) {
        const std::string folder = JoinPath(top, x);
        if (kind != kBoxSend) (void)korv::files::MakeFolder(folder);
        auto b = SOCK_InitCltMainParam(folder, cache.get(), &s, cl.managerPid, kind, &run);
        if (!b) {
          LogPrintf(&s.DebugLog, "%s: GlobalAlloc(SOCKPARAM_CLTMAIN) Failed. ErrCode=%d.", kMe, ENOMEM);
          return false;
        }
        boxes.push_back(std::move(b));
        return true;
      };
      if (add(s.RecvFolder, kBoxSend)) ++sendBoxes;
      add(s.ResendFolder, kBoxResend);
      add(s.ReturnFolder, kBoxReturn);
    }
    if (sendBoxes == 0) {
      WriteLogLine(&s.PublicLog, "1946-E メール保存フォルダ定義情報が不正です");
      LogPrintf(&s.DebugLog, "%s :Error No MailBox Setting.", kMe);
      code = 7;
      break;
    }
    bool missingEnd = false;
    if (!control.OpenEvents(&missingEnd)) {
      LogPrintf(&s.DebugLog, "%s :OpenEvent(%s) Failed.", kMe, missingEnd ? kEndEventName : kRestartEventName);
      code = missingEnd ? 8 : 9;
      break;
    }
    LogPrintf(&s.DebugLog, "%s :OpenEvent(%s) Success.", kMe, kEndEventName);
    LogPrintf(&s.DebugLog, "%s :OpenEvent(%s) Success.", kMe, kRestartEventName);
    run.Reset();
    ThreadSlots threads;
    int number = 3;
    for (auto& b : boxes) {
      BoxRecord* raw = b.get();
      auto t = TransferThread::Start([raw] { return TMbox(*raw); });
      if (t) {
        LogPrintf(&s.DebugLog, "%s :_beginthreadex(%d) Success. ThreadId=%d.", kMe, number, static_cast<int>(t->Tid()));
        threads.push_back(std::move(t));
      } else {
        LogPrintf(&s.DebugLog, "%s :_beginthreadex(%d) Failed. ErrCode=%d.", kMe, number, errno);
      }
      ++number;
    }
    if (threads.empty()) {
      control.CloseEvents();
      code = 10;
      break;
    }
    first = false;
    std::vector<TransferThread*> raw;
    for (auto& t : threads) raw.push_back(t.get());
    LogPrintf(&s.DebugLog, "%s :WaitForMultipleObjects() Start.", kMe);
    size_t which = 0;
    const ProgramControl::Signal sig = control.Wait(*manager, raw, &which);
    LogPrintf(&s.DebugLog, "%s :WaitForMultipleObjects() End. RetCode=%d. ErrCode=%d.", kMe, static_cast<int>(sig), 0);
    int reason = 17;
    switch (sig) {
      case ProgramControl::Signal::End:
        LogPrintf(&s.DebugLog, "%s :Signaled.[%s]", kMe, kEndEventName);
        break;
      case ProgramControl::Signal::Restart:
        LogPrintf(&s.DebugLog, "%s :Signaled.[%s]", kMe, kRestartEventName);
        restart = true;
        reason = 18;
        break;
      case ProgramControl::Signal::Manager:
        LogPrintf(&s.DebugLog, "%s :Signaled. Terminated.[mailxfermgr.exe]", kMe);
        code = 11;
        reason = 11;
        break;
      case ProgramControl::Signal::Thread:
        raw[which]->Join();
        code = raw[which]->ExitCode();
        LogPrintf(&s.DebugLog, "%s :Box thread ended. RtnCode=%d.", kMe, code);
        break;
      case ProgramControl::Signal::Failed:
        code = 99;
        break;
    }
    run.Stop(reason);
    const uint32_t bound = static_cast<uint32_t>(std::max(s.SendWaitTimeChildThread, 0));
    if (Wait_EndThread(threads, threads.size(), bound, &s.DebugLog) != 0) {
      LogPrintf(&s.DebugLog, "%s :Box threads still running after %u ms: cut off.", kMe, bound);
      run.abort.Set();
      JoinAll(threads);
    }
    control.CloseEvents();
    for (auto& b : boxes) {
      LogPrintf(&s.DebugLog, "%s :KorSmtp_Sock_FreeCltMainParm(%d) Success.", kMe, b->kind);
      b.reset();
    }
    DNS_CacheList_Free(cache);
    if (!restart) break;
    WriteLogLine(&s.PublicLog, "1943-I メール配送送信定義情報が更新されました");
    LogPrintf(&s.DebugLog, "%s :★ReStart!!", kMe);
  }
  WriteLogLine(&s.PublicLog, code == 0 ? "1941-I メール配送送信サービスを終了します"
                                       : "1942-E メール配送送信サービスを終了します");
  LogPrintf(&s.DebugLog, "************************* mailxfer end.[%d] *************************", code);
  KorvReleaseMutex(instance.get());
  return code;
}

}  // namespace korv::mxfer::send
