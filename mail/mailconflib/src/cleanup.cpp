// The nightly clean-up thread: deletes old records (and their saved error
// mails) once a day until the service stop event is set.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "kobjlib.h"
#include "korv/mailslot.h"
#include "korv/path.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"
#include "korvmail/dbglog.h"
#include "mailconflib.h"
#include "mlcffil.h"

#define MLCF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kStopEvent = "KorvaneServiceStopEvent";

std::string TimeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y年%m月%d日 %H時%M分%S秒", &tm);
  return buf;
}

// Local midnight Count units before today. mktime normalises fields that are out of range: with
// Unit 2 and Count 1 on 3 March, tm_mday becomes -4, which is 24 February in a year without a leap
// day. Any Unit other than 1 and 2 counts as days.
std::time_t Threshold(const MdnCleanupParam& p, std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  if (p.Unit == 1) tm.tm_mon -= p.Count;
  else if (p.Unit == 2) tm.tm_mday -= 7 * p.Count;
  else tm.tm_mday -= p.Count;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // -1 makes mktime find out whether daylight saving applies on the resulting date, which may
  // differ from today.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// On 31 December tm_mday becomes 32, which mktime turns into 1 January.
std::time_t NextMidnight(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_mday += 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Sends the same 3/0 notice as DeleteAllMailStatus. A failure is logged and has no effect on the
// clean-up.
void InformViewer(const korv::mail::DbgLog& log) {
  MailConfNotice n{3, 0};
  korv::PipeError err;
  korv::PipeStatus st = korv::MailslotWrite(MLCF_VIEWER_MAILSLOT, std::string_view(reinterpret_cast<const char*>(&n), sizeof n), &err);
  if (st == korv::PipeStatus::NotFound) log.Printf("開封状況ビューアへの削除通知ができません。コード=%d", err.code ? err.code : ENOENT);
  else if (st != korv::PipeStatus::Ok) log.Printf("開封状況ビューアへの削除通知に失敗しました。コード=%d", err.code);
}

// One pass over the record file (read without the lock).
void Pass(const MdnCleanupParam& p, const korv::mail::DbgLog& log, const std::string& errBox) {
  const std::time_t threshold = Threshold(p, std::time(nullptr));
  log.Printf("削除周期=[%d-%d] 全て対象=%d", p.Unit, p.Count, p.DeleteAll);
  log.Printf("削除対象は[%s]より前", TimeText(threshold).c_str());
  const std::string rp = korv::mlcf::RecordFilePath();
  int deleted = 0;
  int fd = ::open(rp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) log.Printf("開封状況ファイルアクセスエラー コード=[%d-%d]", 1, errno);
  } else {
    off_t off = 0;
    for (;;) {
      MailStatusRec rec;
      ssize_t n = ::pread(fd, &rec, sizeof rec, off);
      if (n < 0) {
        if (errno == EINTR) continue;
        log.Printf("開封状況ファイルアクセスエラー コード=[%d-%d]", 2, errno);
        break;
      }
      // Deleting the highest record cuts the file under this descriptor; the next read then comes
      // back short and ends the scan.
      if (n < static_cast<ssize_t>(sizeof rec)) break;
      off += n;
      const uint32_t id = rec.ID & MLCF_ID_MASK;
      // Number 0 is a free slot. The limit itself stays: with Unit 3 and Count 1, a mail sent
      // yesterday at 00:00:00 is kept and one sent a second earlier is old.
      if (id == 0 || static_cast<std::time_t>(rec.SendTime) >= threshold) continue;
      if (p.DeleteAll != 1 && rec.OpenStatus != 1) continue;
      log.Printf("メール管理番号[%u] 削除します。送信日時=[%s] 受付番号=[%d]", id, TimeText(rec.SendTime).c_str(),
                 rec.AcceptID);
      if (DeleteMailStatus(id)) ++deleted;
      if (!errBox.empty()) {
        // The name holds both numbers: AcceptID 12 and record 345 give MSER_12_345.txt.
        std::string saved = korv::path::Join(errBox, "MSER_" + std::to_string(rec.AcceptID) + "_" + std::to_string(id) + ".txt");
        ::unlink(saved.c_str());
      }
    }
    ::close(fd);
  }
  korv::mlcf::MlCfFil f;
  f.Truncate();
  // One notice covers the whole pass, however many records went.
  if (deleted > 0) InformViewer(log);
}

// Owns both arguments: param came from calloc, so the unique_ptr releases it with free on every
// return.
void Run(MdnCleanupParam* param, std::unique_ptr<korv::NamedEvent> stop) {
  const korv::mail::DbgLog log("MlcfClean.log", "System", false);
  std::unique_ptr<MdnCleanupParam, decltype(&std::free)> owned(param, &std::free);
  if (!korv::mail::InstallFolder()) {
    log.Printf("インストールパスが取得できません。コード=%d", ENOENT);
    return;
  }
  std::string errBox;
  const std::string pathKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Mail\\Path";
  auto root = korv::mail::MsgBoxPath();
  auto name = korv::mail::BoxFolderName("SendErrMail");
  // Without the folder errBox stays empty, and Pass then leaves out the saved mails but still
  // deletes records.
  if (!root) {
    log.Printf("レジストリ(%s)(%s)取得できないため退避ファイル削除処理無効。コード=%d", pathKey.c_str(), "MsgBoxPath", ENOENT);
  } else if (!name || name->empty()) {
    log.Printf("レジストリ(%s)(%s)取得できないため退避ファイル削除処理無効。コード=%d",
               (pathKey + "\\MsgBoxFile\\SendErrMail").c_str(), "FolderName", ENOENT);
  } else {
    errBox = *korv::mail::BoxFolder("SendErrMail");
  }
  // The first pass runs at once when the thread starts, later ones after each local midnight.
  for (;;) {
    Pass(*owned, log, errBox);
    const std::time_t next = NextMidnight(std::time(nullptr));
    log.Printf("次回の時刻=[%s]", TimeText(next).c_str());
    bool stopped = false;
    for (;;) {
      const std::time_t now = std::time(nullptr);
      if (now >= next) break;
      // Waiting in slices of at most 60 seconds and reading the clock again each time lets a
      // changed system time take effect within about a minute. With 150 seconds left the slices
      // are 60, 60 and 30.
      const uint32_t slice = static_cast<uint32_t>(std::min<std::time_t>(next - now, 60)) * 1000;
      korv::WaitResult r = korv::WaitOne(*stop, slice);
      if (r == korv::WaitResult::Signaled) {
        stopped = true;
        break;
      }
      if (r == korv::WaitResult::Failed) {
        // Never spin: the next slice starts a second later at the earliest.
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
    if (stopped) {
      log.Put("終了イベントを受け取りました。終了します。");
      return;
    }
  }
}

}  // namespace

MLCF_EXPORT void* BeginMdnCleanup(MdnCleanupParam* param) {
  if (!param) {
    KorvSetLastError(KORV_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Opened here and not in the thread, so that the caller learns of a failure.
  auto stop = korv::NamedEvent::Create(kStopEvent, true, false);
  if (!stop) {
    KorvSetLastError(errno ? static_cast<uint32_t>(errno) : EIO);
    std::free(param);
    return nullptr;
  }
  // Both new and the thread constructor can throw; Run has not started then, so param must be
  // freed here.
  try {
    return new std::thread(Run, param, std::move(stop));
  } catch (...) {
    std::free(param);
    KorvSetLastError(KORV_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

MLCF_EXPORT int EndMdnCleanup(void* thread) {
  auto* t = static_cast<std::thread*>(thread);
  if (!t) return 0;
  // Run looks at the stop event between passes only, so this can block for as long as a running
  // pass takes. The handle is invalid afterwards.
  if (t->joinable()) t->join();
  delete t;
  return 1;
}
