// The service's start before anything reads the settings: a restore that
// was broken off is put back as the console's next run would, and one that
// is running keeps the service from starting.
#include "kobjlib.h"
#include "korv/restorepending.h"

namespace korv::pending {

namespace {

// The restore mutex, taken without waiting and released at the end.
class RestoreLock {
 public:
  RestoreLock() : h_(KorvXPCreateMutex(nullptr, 0, kBackupRestoreMutex)) {
    if (!h_) return;
    const uint32_t w = KorvWaitForSingleObject(h_, 0);
    owned_ = w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED;
  }
  ~RestoreLock() {
    if (!h_) return;
    if (owned_) KorvReleaseMutex(h_);
    KorvCloseHandle(h_);
  }
  RestoreLock(const RestoreLock&) = delete;
  RestoreLock& operator=(const RestoreLock&) = delete;
  bool Owned() const { return owned_; }

 private:
  KorvHandle h_ = nullptr;
  bool owned_ = false;
};

}  // namespace

StartOutcome SettleAtStart(const std::string& installFolder, DebugLog* log, std::string* line) {
  line->clear();
  if (!HasPendingFolder(installFolder)) return StartOutcome::None;
  const std::string folder = PendingFolderOf(installFolder);
  RestoreLock lock;
  if (!lock.Owned()) {
    *line = "リストアの実行中のため、サービスを開始しません。(" + folder + ")";
    return StartOutcome::Running;
  }
  // Taken under the lock: a restore that ended meanwhile left nothing. The
  // rollback's own stores are the restore's (RollBackPendingRestore).
  Settled how = Settled::Nothing;
  if (!RollBackPendingRestore(folder, log, &how)) {
    *line = "中断されたリストアを元に戻せなかったため、サービスを開始しません。(" + folder +
            ")\n  バックアップリストアでもう一度リストアするか、このフォルダを調べてください。";
    return StartOutcome::Failed;
  }
  // Each line says what this start did, and only that.
  switch (how) {
    case Settled::Nothing:
      return StartOutcome::None;
    case Settled::Cleared:
      *line = "リストアを変更前に中断したあとの作業ファイルを削除しました。設定は変更されていません。(" + folder + ")";
      return StartOutcome::Cleared;
    case Settled::RolledBack:
      *line = "中断されたリストアを検出し、リストア前の設定に戻しました。(" + folder + ")";
      return StartOutcome::RolledBack;
    case Settled::RollBackEnded:
      *line = "中断されたリストアの取り消しの残りを終えました。設定はリストア前のものです。(" + folder + ")";
      return StartOutcome::RolledBack;
    case Settled::Finished:
      *line = "中断されたリストアを完了しました。(" + folder + ")";
      return StartOutcome::Finished;
  }
  return StartOutcome::None;
}

}  // namespace korv::pending
