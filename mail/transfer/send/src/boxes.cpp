// Box threads: each watches one box folder and hands its mail files to a
// pool of workers of the box's kind.
#include <cerrno>
#include <filesystem>

#include "korv/folderwatch.h"
#include "mailxfer/boxfile.h"
#include "mailxfer/sender.h"

namespace korv::mxfer::send {

namespace fs = std::filesystem;

namespace {

const char* const kTag = "TMbox";

struct Slot {
  std::unique_ptr<TransferThread> thread;
  std::unique_ptr<WorkerRecord> record;
};

class Pool {
 public:
  Pool(BoxRecord& box) : box_(box), slots_(kSenderMaxThreads) {}
  ~Pool() { Finish(); }

  int Count() const { return std::clamp(box_.settings->SendThreadCnt, 0, kSenderMaxThreads); }

  // True while a worker of this pool handles the file.
  bool Busy(const std::string& path) const {
    for (int i = 0; i < Count(); ++i)
      if (slots_[i].thread && slots_[i].thread->IsActive() && slots_[i].record && slots_[i].record->mailFile == path)
        return true;
    return false;
  }

  // Starts the worker of the box's kind for the file: 0, -1, or -2 when
  // every slot is busy.
  int Start(const std::string& path) {
    static const char* const kNames[] = {"Send_MailFile", "Rtrn_MailFile", "Rsnd_MailFile"};
    const char* me = kNames[box_.kind];
    LogPrintf(box_.debugLog, "%s :Start.", me);
    int free = -1;
    for (int i = 0; i < Count(); ++i) {
      if (slots_[i].thread && !Is_ActiveThread(slots_[i].thread.get(), box_.debugLog)) {
        slots_[i].thread->Join();
        slots_[i].thread.reset();
        LogPrintf(box_.debugLog, "%s :A. CloseHandle(%d).", me, i);
        slots_[i].record.reset();
        LogPrintf(box_.debugLog, "%s :A. KorSmtp_Sock_FreeCltParm(%d).", me, i);
      }
      if (!slots_[i].thread && free < 0) free = i;
    }
    if (free < 0) {
      LogPrintf(box_.debugLog, "%s: No Free Thread.", me);
      return -2;
    }
    LogPrintf(box_.debugLog, "%s :ThreadID=%d.", me, free);
    slots_[free].record = SOCK_InitCltParam(box_, path);
    if (!slots_[free].record) {
      LogPrintf(box_.debugLog, "%s: GlobalAlloc(SOCKPARAM_CLT) Failed. ErrCode=%d.", me, ENOMEM);
      return -1;
    }
    WorkerRecord* w = slots_[free].record.get();
    const int kind = box_.kind;
    slots_[free].thread = TransferThread::Start([w, kind] {
      return kind == kBoxSend ? TSend(*w) : kind == kBoxResend ? TRsnd(*w) : TRtrn(*w);
    });
    if (!slots_[free].thread) {
      LogPrintf(box_.debugLog, "%s: _beginthreadex() Failed. ErrCode=%d.", me, errno);
      slots_[free].record.reset();
      LogPrintf(box_.debugLog, "%s :B. KorSmtp_Sock_FreeCltParm(%d).", me, free);
      return -1;
    }
    static const char* const kStartLines[] = {"%s :Begin Send_Message_Thread. Thread[%d]. ID[%d]",
                                              "%s :Begin Thread_Return_Thread. Thread[%d]. ID[%d]",
                                              "%s :Begin Thread_Return_Thread. Thread[%d]. ID[%d]"};
    LogPrintf(box_.debugLog, kStartLines[kind], me, free, static_cast<int>(slots_[free].thread->Tid()));
    return 0;
  }

  // Waits for the workers (WaitTimeSockThread); those still running are
  // cut off and joined.
  void Finish() {
    ThreadSlots threads;
    for (auto& s : slots_) threads.push_back(std::move(s.thread));
    const uint32_t bound = static_cast<uint32_t>(std::max(box_.settings->SendWaitTimeSockThread, 0));
    if (Wait_EndThread(threads, threads.size(), bound, box_.debugLog) != 0) {
      LogPrintf(box_.debugLog, "%s :Workers still running after %u ms: cut off.", kTag, bound);
      if (box_.run) box_.run->abort.Set();
      JoinAll(threads);
    }
    for (auto& s : slots_) s.record.reset();
  }

 private:
  BoxRecord& box_;
  std::vector<Slot> slots_;
};

// One scan of the box: 0, or the code to end with.
int CheckFile(BoxRecord& box, Pool& pool) {
  static const char* const kExec[] = {"%s :Execute_SendMailFileThread(). [%s]",
                                      "%s :Execute_ReturnMailFileThread(). [%s]",
                                      "%s :Execute_ResendMailFileThread(). [%s]"};
  auto stopCode = [&]() -> int {
    if (box.run && box.run->stop.IsSet()) return box.run->reason.load() ? box.run->reason.load() : 17;
    return 0;
  };
  if (int c = stopCode()) return c;
  std::error_code ec;
  fs::directory_iterator it(box.folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory && fs::exists(box.folder)) return 0;
    LogPrintf(box.debugLog, "%s :FindFirstFile() Failed. ErrCode=%d. [%s]", kTag, ec.value(), box.folder.c_str());
    return 15;
  }
  std::vector<std::string> files;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      LogPrintf(box.debugLog, "%s :FindNextFile() Failed. ErrCode=%d. [%s]", kTag, ec.value(), box.folder.c_str());
      return 16;
    }
    const fs::path& p = it->path();
    if (p.extension() != ".eml") continue;
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    files.push_back(p.string());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    if (int c = stopCode()) return c;
    if (pool.Busy(f)) continue;
    LogPrintf(box.debugLog, kExec[box.kind], kTag, f.c_str());
    // Every worker busy: the rest wait for the next scan (a full box must
    // not write three log lines per waiting file at every change).
    if (pool.Start(f) == -2) break;
  }
  return 0;
}

}  // namespace

int TMbox(BoxRecord& box) {
  LogPrintf(box.debugLog, "%s :---------------- %d Start![Type:%d] ---------------", kTag,
            static_cast<int>(CurrentTid()), box.kind);
  int error = 0;
  auto watch = FolderWatch::Create(box.folder, &error);
  if (!watch) {
    LogPrintf(box.debugLog, "%s :FindFirstChangeNotification() Failed. ErrCode=%d. [%s]", kTag, error,
              box.folder.c_str());
    return 12;
  }
  int code = 0;
  {
    Pool pool(box);
    StopSignal never;
    Waitable* objs[] = {box.run ? &box.run->stop.AsWaitable() : &never.AsWaitable(), watch.get()};
    const uint32_t period = static_cast<uint32_t>(std::max(box.settings->CheckFileTime, 1));
    code = CheckFile(box, pool);
    while (code == 0) {
      size_t idx = 0;
      WaitResult r = WaitAny(objs, period, &idx);
      if (r == WaitResult::Signaled && idx == 0) {
        code = box.run->reason.load() ? box.run->reason.load() : 17;
        break;
      }
      if (r == WaitResult::Failed) {
        LogPrintf(box.debugLog, "%s: WaitForMultipleObjects() Failed. RtnCode=%d. ErrCode=%d.", kTag, -1, errno);
        code = 99;
        break;
      }
      code = CheckFile(box, pool);
      if (code == 0 && r == WaitResult::Signaled && !watch->Rearm()) {
        LogPrintf(box.debugLog, "%s :FindNextChangeNotification() Failed. [%s]", kTag, box.folder.c_str());
        code = 14;
      }
    }
  }
  LogPrintf(box.debugLog, "%s :---------------- %d End![%d] ---------------", kTag, static_cast<int>(CurrentTid()),
            code);
  return code;
}

}  // namespace korv::mxfer::send
