// mailmonsvc: the mail monitor service. It watches the receive folder (the
// TempMail box), into which smtprecv writes "ML_" files and pop3recv "MP_"
// files, finds the account of every file and hands the mail to a notify
// thread of its own (at most 63 at a time). It ends on the service stop
// event (exit 0) or on "Korvane_MLM_Kill_Event" (exit 2); 1 is a start-up
// or watch failure.
//
// The parts live in this library so that the tests drive them in-process;
// the program's main only calls MailMonSvcMain.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "korvmailmon/account.h"
#include "korvmailmon/context.h"

namespace korv {
class NamedEvent;
class FolderWatch;
}  // namespace korv

namespace korv::mailmon::svc {

inline constexpr const char* kStopEventName = "KorvaneServiceStopEvent";
inline constexpr const char* kKillEventName = "Korvane_MLM_Kill_Event";
inline constexpr size_t kMaxNotifyThreads = 63;
inline constexpr uint32_t kRescanMs = 60000;
inline constexpr uint32_t kSeqNoMax = 999999;
// How long the end waits for notify threads that are still at work.
inline constexpr std::chrono::seconds kNotifyEndBound{120};

// The body that a notify thread runs (MailMonNotifyOne of the filter
// library in the program; tests give their own).
using NotifyBody = std::function<int(MailMonNotifyParm& parm, MailMonContext& ctx)>;

class Service {
 public:
  Service();
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Start-up steps (each logs its failure).
  bool CreateEvents();
  bool LoadCommonInfo();
  bool LoadStdFileInfo();
  void LoadAccounts(const MailMonFilterLoader& loader);

  // One scan of the receive folder: 0 done, 1 stop event, 2 kill event,
  // -1 the event look failed.
  int CheckFile();
  // 0 started, 1 the stop (or kill) event ended the wait for a slot, -1 failure.
  int Execute_Notify(uint32_t seqNo, const CKorvMlMonGroup& account, const std::string& fileName);
  // Waits for every notify thread, at most `bound`; the number still running.
  size_t Wait_NotifyThread(std::chrono::milliseconds bound = kNotifyEndBound);
  void MoveToTrash(uint32_t seqNo, const std::string& fileName);
  // The next sequence number (registry MailMon_SeqNo, one transaction).
  uint32_t NextSeqNo();
  // Work files (.bak) left by an earlier run that ended in the middle of a
  // mail get their .txt name back, so the next scan takes them again.
  void RecoverWorkFiles();
  // The watch loop: 0 stop event, 1 error, 2 kill event.
  int MonitorRecvMailDir();

  // The whole process; the exit code.
  int Main();

  MailMonContext& Context() { return ctx_; }
  MailMonAccountList& Accounts() { return accounts_; }
  void SetNotifyBody(NotifyBody body) { body_ = std::move(body); }
  size_t RunningThreads() const;

 private:
  struct Slot;
  // Closes ended threads; the index of the first free slot or -1.
  int ReapSlots();
  void StartThread(size_t slot, std::unique_ptr<MailMonNotifyParm> parm);

  MailMonContext ctx_;
  MailMonAccountList accounts_;
  std::unique_ptr<korv::NamedEvent> stop_, kill_;
  NotifyBody body_;
  std::array<std::unique_ptr<Slot>, kMaxNotifyThreads> slots_;
  int endedFd_ = -1;  // eventfd: readable when a notify thread has ended
};

// The entry of the program.
int MailMonSvcMain();

}  // namespace korv::mailmon::svc
