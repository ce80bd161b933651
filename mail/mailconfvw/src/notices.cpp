/*
 * Keeps the viewer in step with the updater and passes its own changes on, using threads tied
 * together by named events. Monitor runs UpdateLoop and WaitEventLoop and restarts either one if
 * it ends early. WaitEventLoop receives notices over the updater's pipe, queues them and sets an
 * event; UpdateLoop wakes on it and calls the sink. Local changes go the other way:
 * NotifyLocalChange leads to a SendQueued thread that empties sendQue to the viewers' slot and the
 * service pipe. Stop ends Monitor, which ends the workers, and then joins the senders.
 */
#include "korv/mailconfvw/notices.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "korv/mailslot.h"
#include "korv/pipe.h"
#include "korv/sync.h"
#include "mailconfids.h"

namespace korv::mailconfvw {

namespace {

// Numbers the stop events, so that several objects in one process do not share one and stop each
// other.
std::atomic<int> g_stopSerial{0};

int Code(const korv::PipeError& e) { return e.code; }

}  // namespace

NoticeThreadsConfig ViewerEventNames(pid_t pid) {
  NoticeThreadsConfig c;
  const std::string p = std::to_string(pid);
  c.endEventName = "Korvane_MailViewer_Notify_Event_End_" + p;
  c.localEventName = "Korvane_MailExchager_Notify_Event_VwUpdate_" + p;
  c.listEventName = "Korvane_MailExchager_Notify_Event_VwListUpd_" + p;
  return c;
}

TMailVwNoticeThreads::TMailVwNoticeThreads(NoticeThreadsConfig config, IMailVwSink& sink)
    : cfg_(std::move(config)), sink_(sink) {}

TMailVwNoticeThreads::~TMailVwNoticeThreads() { Stop(); }

void TMailVwNoticeThreads::Log(const char* who, const char* format, ...) {
  if (!cfg_.log) return;
  // Longer text is cut at 4095 characters before the log applies its own limit.
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  cfg_.log->Printf("%s:%s", who, buf);
}

bool TMailVwNoticeThreads::Start() {
  end_ = korv::NamedEvent::Create(cfg_.endEventName, true, false);
  stop_ = korv::NamedEvent::Create(
      "Korvane_MailViewer_Stop_" + std::to_string(::getpid()) + "_" + std::to_string(++g_stopSerial), true, false);
  // With a counter there is no local event, so NotifyLocalChange does nothing and no SendQueued
  // thread is started.
  if (!cfg_.counter) local_ = korv::NamedEvent::Create(cfg_.localEventName, true, false);
  if (!end_ || !stop_ || (!cfg_.counter && !local_)) return false;
  monitor_ = std::thread([this] { Monitor(); });
  return true;
}

void TMailVwNoticeThreads::Stop() {
  if (end_) end_->Set();
  // Once the monitor is joined, WaitEventLoop has ended too and can add no more senders. Joining
  // under slotLock_ cannot deadlock because SendQueued does not take that lock.
  if (monitor_.joinable()) monitor_.join();
  std::lock_guard<std::mutex> hold(slotLock_);
  for (auto& t : slotThreads_)
    if (t.joinable()) t.join();
  slotThreads_.clear();
}

void TMailVwNoticeThreads::NotifyLocalChange() {
  if (local_) local_->Set();
}

bool TMailVwNoticeThreads::Pause(uint32_t ms) {
  // True means the full time passed; false means a stop was asked for, or the wait failed, and the
  // caller should leave.
  return korv::WaitOne(*stop_, ms) == korv::WaitResult::Timeout;
}

void TMailVwNoticeThreads::Monitor() {
  const char* who = "ThreadMon";
  Log(who, "Start.");
  struct Worker {
    std::thread t;
    std::atomic<bool> ended{false};
  };
  auto startUpdate = [&](Worker& w) {
    // Cleared before the thread starts; clearing it afterwards could wipe out the mark of a worker
    // that ended at once.
    w.ended = false;
    w.t = std::thread([this, &w] { UpdateLoop(&w.ended); });
  };
  auto startWait = [&](Worker& w, bool restart) {
    w.ended = false;
    w.t = std::thread([this, &w, restart] { WaitEventLoop(restart, &w.ended); });
  };
  // The threads refer to these locals, so both must be joined before this method returns.
  Worker update, wait;
  startUpdate(update);
  startWait(wait, false);
  bool failed = false;
  for (;;) {
    Log(who, "WaitForMultipleObjects() Start.");
    // Workers say they ended through their flag; the end event wakes us at once.
    const auto r = korv::WaitOne(*end_, 100);
    if (r == korv::WaitResult::Signaled) {
      Log(who, "WaitForMultipleObjects() Release.[RetCode=%d][Code=%d]", 0, 0);
      break;
    }
    if (r == korv::WaitResult::Failed) {
      Log(who, "WaitForMultipleObjects() Release.[RetCode=%d][Code=%d]", -1, errno);
      failed = true;
      break;
    }
    if (update.ended) {
      // A finished thread must be joined before its object takes a new one; assigning to a
      // joinable std::thread ends the program.
      update.t.join();
      startUpdate(update);
    }
    if (wait.ended) {
      wait.t.join();
      startWait(wait, true);
    }
  }
  // Set before the event, so a worker woken by it already sees the flag when it tests its loop
  // condition.
  stopping_ = true;
  stop_->Set();
  if (update.t.joinable()) update.t.join();
  if (wait.t.joinable()) wait.t.join();
  Log(who, "End.");
  // Called once both workers are gone, so no update reaches the sink after it. It runs on the
  // monitor thread, so the sink must not call Stop from here: the thread would be joining itself.
  sink_.EndProcess(failed, failed ? (cfg_.counter ? "予期せぬエラーのためメール開封状況一覧を終了します。"
                                                  : "予期せぬエラーのためメール開封状況一覧ビューアを終了します。")
                                  : std::string());
}

void TMailVwNoticeThreads::UpdateLoop(std::atomic<bool>* ended) {
  const char* who = cfg_.counter ? "ThreadVcUpdate" : "ThreadVwUpdate";
  Log(who, "Start.");
  auto list = korv::NamedEvent::Create(cfg_.listEventName, true, false);
  auto all = korv::NamedEvent::Create(cfg_.listEventName + "_ALL", true, false);
  if (!list || !all) {
    Log(who, "Fail in KorvXPCreateEvent().[Code=%d,%s]", errno, cfg_.listEventName.c_str());
  } else {
    // The order gives idx its meaning: 0 stops, 1 asks for the changed records and 2 for all of
    // them.
    korv::Waitable* objs[] = {stop_.get(), list.get(), all.get()};
    for (;;) {
      Log(who, "WaitForMultipleObjects() Start.");
      size_t idx = 0;
      const auto r = korv::WaitAny(objs, korv::kInfinite, &idx);
      Log(who, "WaitForMultipleObjects() Release.[RetCode=%d][Code=%d]", static_cast<int>(idx), 0);
      if (r != korv::WaitResult::Signaled || idx == 0) break;
      try {
        if (idx == 1) {
          // Reset comes before the work, so a notice that arrives during the update sets the event
          // again and causes another round. Resetting afterwards would lose it.
          list->Reset();
          sink_.DoUpdEchRecord();
        } else {
          all->Reset();
          sink_.DoUpdAllRecord();
        }
      } catch (const std::exception&) {
        Log(who, "[Error!]UnExpectable Error Occured.[Code=%d]", errno);
      }
    }
  }
  Log(who, "End.");
  *ended = true;
}

void TMailVwNoticeThreads::WaitEventLoop(bool restart, std::atomic<bool>* ended) {
  const char* who = "ThreadWaitEvnt";
  auto ensure = [&]() {
    if (EnsureExchangerRunning(cfg_.updaterProgram)) {
      Log(who, "Success in KorvVwShellExecute().[mailconfupd.exe]");
      return true;
    }
    Log(who, "%s in KorvVwShellExecute().[mailconfupd.exe][Code=%d]", cfg_.counter ? "Fail" : "Failed", errno);
    return false;
  };
  if (restart) {
    Log(who, "ReStart.");
    ensure();
    // Also after a failed start: a missing updater must not make us spin.
    Pause(1000);
  } else {
    Log(who, "Start.");
  }
  auto list = korv::NamedEvent::Create(cfg_.listEventName, true, false);
  auto all = korv::NamedEvent::Create(cfg_.listEventName + "_ALL", true, false);
  if (!list || !all) {
    Log(who, "Fail in KorvXPCreateEvent().[Code=%d,%s]", errno, cfg_.listEventName.c_str());
    Log(who, "End.");
    *ended = true;
    return;
  }
  bool first = true;
  while (!stopping_) {
    korv::PipeError err;
    auto c = korv::PipeConnect(kUpdaterPipe, cfg_.pipeWaitMs, &err, sizeof(MailConfNotice));
    // No pipe ends this thread; Monitor then starts it again with restart set, which makes sure an
    // updater is running before the next try.
    if (!c) {
      Log(who, "Fail in WaitNamedPipe().[Code=%d,%s]", Code(err), kUpdaterPipe);
      break;
    }
    // Tells the updater which process listens on this connection; it is sent again after each
    // reconnect.
    const MailConfNotice reg{kNoticeRegister, static_cast<int32_t>(::getpid())};
    if (c->Send(&reg, sizeof reg, 1000) == korv::PipeStatus::Ok) Log(who, "PID To mailconfupd.exe");
    // Notices may have been missed while there was no connection, so everything is read again. The
    // very first connection of a fresh start needs no such reload.
    if (!first || restart) {
      Log(who, "ReConnectPipe.DoUpdateAllRecord() Execute.");
      all->Set();
    }
    first = false;
    korv::FdWaitable pipeFd(c->Fd());
    std::vector<korv::Waitable*> objs{stop_.get(), &pipeFd};
    // Added last, so that index 2 can only be the local event and the pipe stays at 1 with or
    // without it.
    if (local_) objs.push_back(local_.get());
    bool broken = false, quit = false;
    while (!broken && !quit) {
      Log(who, cfg_.counter ? "WaitForMultipleObjects(). Start" : "WaitForMultipleObjects() Start.");
      size_t idx = 0;
      const auto r = korv::WaitAny(objs, korv::kInfinite, &idx);
      Log(who, "WaitForMultipleObjects() Release.[RetCode=%d][Code=%d]", static_cast<int>(idx), 0);
      if (r != korv::WaitResult::Signaled) {
        Log(who, "WaitForMultipleObjects() Failed.[Code=%d]", errno);
        quit = true;
      } else if (idx == 0) {
        quit = true;
      } else if (idx == 2) {
        local_->Reset();
        std::lock_guard<std::mutex> hold(slotLock_);
        // Sending can block on the mutex and the pipes, so it gets its own thread and receiving
        // goes on. The thread object stays in the list until Stop joins it.
        slotThreads_.emplace_back([this] { SendQueued(); });
      } else {
        bool got = false;
        for (;;) {
          MailConfNotice n{};
          size_t size = 0;
          // With a timeout of 0 this drains what has already arrived, and Timeout means the pipe
          // is empty for now.
          const auto st = c->Recv(&n, sizeof n, &size, 0);
          if (st == korv::PipeStatus::Ok && size == sizeof n) {
            cfg_.recvQue->Add(n);
            got = true;
            Log(who, "QueData_Rcv[Request=%d,ID=%d]", n.dwRequest, n.dwID);
            Log(who, "UnSyncronized ReadFile() Start.");
            continue;
          }
          if (st == korv::PipeStatus::Ok || st == korv::PipeStatus::Truncated) continue;  // not a notice
          if (st != korv::PipeStatus::Timeout) broken = true;
          break;
        }
        // One event covers the whole burst and comes after the notices are queued, so the update
        // finds them. It is set even if the pipe then broke, so that what did arrive is not left
        // lying.
        if (got) list->Set();
      }
    }
    if (quit) break;
    Log(who, cfg_.counter ? "Fail ReadFile().[Code=%d]" : "Fail in ReadFile().[Code=%d]", EPIPE);
    c.reset();
    // The lost connection is renewed inside this thread, after a second's pause that a stop
    // request cuts short.
    if (!ensure()) break;
    if (!Pause(1000)) break;
  }
  Log(who, "End.");
  *ended = true;
}

void TMailVwNoticeThreads::SendQueued() {
  const char* who = "ThreadMailSlot";
  Log(who, "Start.");
  // Shared by name, so one sender works at a time, across processes too. Within this process it
  // also keeps two senders from taking the same queue items.
  TKorvVwCreateMutex lock(0, 0, kSlotLockMutex, korv::kInfinite);
  if (!lock.Lock()) {
    Log(who, "End.");
    return;
  }
  TKorvVwQue& q = *cfg_.sendQue;
  // The batch is fixed at this count. Notices added at the back while sending stay in the queue
  // for a later run.
  const int n = q.Count();
  Log(who, "QueData_Ntfy[Cnt=%d]", n);
  if (n > 0) {
    std::vector<MailConfNotice> batch;
    for (int i = 0; i < n; ++i) batch.push_back(q.Get(i));
    bool delAll = false, allMemos = false;
    for (const auto& b : batch) {
      delAll = delAll || b.dwRequest == kNoticeAllDeleted;
      allMemos = allMemos || b.dwRequest == kNoticeAllMemos;
    }
    int bulk = 0;
    // A notice that everything was deleted makes all the others pointless for the viewers, so it
    // goes out alone.
    if (!delAll) {
      std::vector<MailConfNotice> listed;
      for (const auto& b : batch)
        if (b.dwRequest != kNoticeAllMemos) listed.push_back(b);
      if (!listed.empty()) {
        // The file number is limited to 1 to 255, and 0 means none was had; the numbers are then
        // all released and one more try is made.
        bulk = GetID() & 0xFF;
        if (bulk == 0) {
          DeleteAllID();
          bulk = GetID() & 0xFF;
        }
        if (bulk && !WriteBulkNoticeFile(cfg_.tempFolder, bulk, listed)) {
          // The number goes back because no file stands behind it; with bulk at 0 each notice is
          // sent on its own below.
          DeleteID(bulk);
          bulk = 0;
        }
      }
    }
    std::vector<MailConfNotice> out;
    if (delAll) {
      out.push_back({kNoticeAllDeleted, -1});
    } else {
      // For two changed mails and one all-memos notice, two messages go out: this one and the bulk
      // file's number.
      if (allMemos) out.push_back({kNoticeAllMemos, -1});
      if (bulk)
        out.push_back({kNoticeBulkFile, bulk});
      else
        for (const auto& b : batch)
          if (b.dwRequest != kNoticeAllMemos) out.push_back(b);
    }
    bool slotOk = true;
    for (const auto& o : out) {
      korv::PipeError err;
      auto st = korv::MailslotWrite(kViewerSlot, std::string_view(reinterpret_cast<const char*>(&o), sizeof o), &err);
      if (st == korv::PipeStatus::NotFound) {
        Log(who, "upd:Fail in CreateFile().[Code=%d]", err.code);
        // A slot that is not found gets one more try at once; any other failure ends the sending.
        st = korv::MailslotWrite(kViewerSlot, std::string_view(reinterpret_cast<const char*>(&o), sizeof o), &err);
      }
      if (st == korv::PipeStatus::Ok) {
        Log(who, "upd:Success WriteFile().[Request=%d,ID=%d]", o.dwRequest, o.dwID);
      } else {
        Log(who, "upd:Fail WriteFile().[Request=%d,ID=%d,Code=%d]", o.dwRequest, o.dwID, err.code);
        slotOk = false;
        break;
      }
    }
    // The line daemon learns of every change but memo notices.
    korv::PipeError err;
    auto svc = korv::PipeConnect(kServicePipe, 0, &err, sizeof(MailConfNotice));
    if (!svc) {
      Log(who, "svc:Fail in CreateFile().[Code=%d]", err.code);
      svc = korv::PipeConnect(kServicePipe, 2000, &err, sizeof(MailConfNotice));
      if (!svc) Log(who, "svc:Fail in WaitNamedPipe().[Code=%d]", err.code);
    }
    if (svc) {
      // The service gets the single notices of the batch, not the condensed messages that went to
      // the slot.
      for (const auto& b : batch) {
        if (b.dwRequest == kNoticeMemo || b.dwRequest == kNoticeAllMemos) continue;
        if (svc->Send(&b, sizeof b, 1000) == korv::PipeStatus::Ok) {
          Log(who, "svc:Success in WriteFile(Svc).[Request=%d,ID=%d]", b.dwRequest, b.dwID);
        } else {
          Log(who, "svc:Fail WriteFile(Svc).[Request=%d,ID=%d,Code=%d]", b.dwRequest, b.dwID, svc->LastError().code);
          break;
        }
      }
      svc->Close();
    }
    // Only a fully delivered batch leaves the queue. After a slot failure it stays and goes out
    // with the next local change; a failure on the service pipe does not hold it back.
    if (slotOk) q.Take(n);
  }
  lock.Unlock();
  Log(who, "End.");
}

}  // namespace korv::mailconfvw
