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
  if (!IsPending(installFolder)) return StartOutcome::None;
  const std::string folder = PendingFolderOf(installFolder);
  RestoreLock lock;
  if (!lock.Owned()) {
    *line = "リストアの実行中のため、サービスを開始しません。(" + folder + ")";
    return StartOutcome::Running;
  }
  // Taken under the lock: a restore that ended meanwhile left nothing.
  if (!IsPending(installFolder)) return StartOutcome::None;
  CFilePlan plan(folder);
  bool damaged = false;
  const bool committed = plan.Load(nullptr, &damaged) && plan.Committed();
  bool rolledBack = false;
  if (!RollBackPendingRestore(folder, log, &rolledBack)) {
    *line = "中断されたリストアを元に戻せなかったため、サービスを開始しません。(" + folder +
            ")\n  バックアップリストアでもう一度リストアするか、このフォルダを調べてください。";
    return StartOutcome::Failed;
  }
  if (committed && !rolledBack) {
    *line = "中断されたリストアを完了しました。(" + folder + ")";
    return StartOutcome::Finished;
  }
  *line = "中断されたリストアを検出し、リストア前の設定に戻しました。(" + folder + ")";
  return StartOutcome::RolledBack;
}

}  // namespace korv::pending
