// One run of the backup console from its arguments to its result code.
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "korv/filemode.h"
#include "korv/front.h"
#include "korvbackup/console.h"
#include "korvbackup/regrestore.h"
#include "korvbackup/restore.h"
#include "korvbackup/setformat.h"

namespace korv::backup {

namespace {

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (size_t i = 0; i < args.size(); ++i) s += (i ? " " : "") + args[i];
  return s;
}

std::string OwnFolder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string p(buf, static_cast<size_t>(n));
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? std::string() : p.substr(0, s);
}

// 0 or 999 (the log cannot be made); pending gets a start-up failure.
int InitConsole(CConsoleRun& run, const std::vector<std::string>& args, int* pending) {
  const std::time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  run.stamp = FormatTimeStamp(lt, true);
  LoadProductInfo(&run.info, run.stamp);
  run.workFolder = GetWorkFolder(run.info);
  struct stat st{};
  if (run.workFolder.empty()) *pending = 111;
  else if (::stat(run.workFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) *pending = 112;
  const int parsed = ParseCommandLine(args, &run.options);
  run.mode = run.options.mode;
  if (*pending == 0) *pending = parsed;
  if (*pending != 0) run.errorDetail = ResultDetailText(*pending, run.mode);
  std::vector<std::string> folders;
  for (const auto& r : run.info.records) folders.push_back(r.logFolder);
  run.log = std::make_unique<CBackupLog>(run.mode, folders, DesktopFolder());
  run.programFolder = OwnFolder();
  return run.log ? 0 : 999;
}

// The end of a failed run for the terminal: the result with its code (the
// shell sees the code's low byte), what the detail adds, and the cause.
std::string TerminalText(const CConsoleRun& run, int result) {
  std::string text = run.resultOverride.empty() ? ResultText(result, run.mode) : run.resultOverride;
  auto flat = [](std::string t) {
    for (size_t at; (at = t.find('\n')) != std::string::npos;)
      t.replace(at, 1, t.compare(at + 1, 3, "：") == 0 || (at > 0 && t[at - 1] == '\n') ? "" : " ");
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    return t;
  };
  text = flat(text);
  const std::string detail = flat(run.errorDetail);
  if (!detail.empty() && detail != text) text += detail.rfind(text, 0) == 0 ? detail.substr(text.size()) : "：" + detail;
  if (!run.cause.empty()) text += "：" + run.cause;
  return text + "（結果コード " + std::to_string(result) + "）";
}

}  // namespace

int BackupConsoleMain(const std::vector<std::string>& args, const CConsoleUi& ui) {
  // The backup and the restore store while a restore's plan stands.
  const korv::pending::RestoreTurn turn;
  CConsoleRun run;
  int result = 0;
  if (InitConsole(run, args, &result) == 999) return 999;
  CBackupLog* log = run.log.get();
  const Mode mode = run.mode;
  const bool commandLine = mode == Mode::Backup ? run.options.paramEF : run.options.paramIF;

  log->Result(ResultText(1001, mode), 0);
  log->Debug(ResultText(1001, mode), 0);
  log->Debug(Joined(args));
  log->Debug("ProductInfo.Load()=Start");
  LogProductInfo(run.info, log);
  log->Debug("ProductInfo.Load()=End");
  log->Debug("");
  if (!run.options.setPath.empty()) {
    std::string p = run.options.setPath;
    // A relative name is the caller's folder's, as a shell user means it;
    // the cabinet tool runs elsewhere.
    char cwd[4096];
    if (p[0] != '/' && p[0] != '%' && p[0] != '\\' && ::getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
    run.options.setPath = ExpandPathVariables(run.info, p, mode, log);
  }
  log->Debug("▼Init Data");
  log->Debug(Joined(args));
  LogOptions(run.options, log);

  CExclusive exclusive;
  CRestoreJob job(run);
  // One pass: every failure breaks out to the report.
  do {
    if (result != 0) break;
    if (!AnyProductInstalled(run.info)) {
      result = 113;
      run.errorDetail = ResultDetailText(113, mode);
      break;
    }
    if ((result = exclusive.GetMutex_BackRes(log)) != 0) break;
    // A run killed before its end left its work folder behind.
    RemoveLeftWorkFolders(run.workFolder, log);
    // A restore broken off half way: a set made now would hold the mix.
    if (mode == Mode::Backup) {
      const std::string pending = PendingFolder(run.info);
      if (korv::pending::IsPendingFolder(pending)) {
        const std::string text = "リストアが途中で中断されたままです（" + pending +
                                 "）。サービスを開始するか、もう一度リストアするとリストア前の設定に戻ります";
        const std::string name = run.info.records.empty() ? std::string() : run.info.records[0].productName;
        log->Debug("Restore Pending : " + pending);
        log->Result("★" + text, 1);
        result = 311;
        run.resultOverride = name + ResultText(311, mode);
        run.errorDetail = name + ResultDetailText(311, mode) + "\n：" + text;
        break;
      }
    }
    if (mode == Mode::Restore) {
      if ((result = exclusive.KorGetMutex_Korvane(log, run.info, commandLine, ui.retry)) != 0) break;
      std::string running;
      if ((result = KorCheckService(log, run.info, commandLine, ui.retry, 5000, &running)) != 0) {
        if (!running.empty()) run.cause = "停止していないもの: " + running;
        break;
      }
      if (!IsAdministrator()) {
        result = 401;
        run.errorDetail = ResultDetailText(401, mode);
        break;
      }
      // A restore that was killed half way is undone before anything else.
      korv::pending::Settled how = korv::pending::Settled::Nothing;
      if (!KorRollBackPendingRestore(PendingFolder(run.info), log, &how)) {
        log->Result(ResultText(1303, mode), 1);
        result = 482;
        run.resultOverride = ResultText(1303, mode);
        run.errorDetail = ResultText(1303, mode);
        break;
      }
      // Said only when this run put something back.
      if (how == korv::pending::Settled::RolledBack) {
        log->Result(ResultText(1301, mode), 1);
        log->Result(ResultText(1302, mode), 1);
      }
    }
    result = CheckParameter(&run.options, log, ui.select);
    log->Debug("Selected File : " + run.options.setPath);
    if (result != 0) {
      run.errorDetail = ResultDetailText(result, mode);
      break;
    }
    FillRegistryKeyList(run);
    if (mode == Mode::Backup) {
      if (!BuildConfirmation(run.info, run.options.setPath, commandLine, nullptr, log, ui.question)) {
        result = 301;
        break;
      }
      result = KorCreateBackupFile(run.options.setPath, run);
      break;
    }
    job.Prepare(run.options.setPath);
    result = job.Extract();
    log->Debug(result == 0 ? "Extract()=SUCCESS" : "Extract()=FAILED");
    if (result != 0) break;
    log->Debug("------------  Extract End  ------------");
    result = job.CheckRestoreProduct();
    log->Debug(result == 0 ? "CheckRestoreProduct()=SUCCESS" : "CheckRestoreProduct()=FAILED");
    if (result != 0) break;
    result = job.CheckRestoreBNM();
    log->Debug(result == 0 ? "CheckRestoreBNM()=SUCCESS" : "CheckRestoreBNM()=FAILED");
    if (result == 434) log->Result(job.message, 1);
    if (result != 0) break;
    result = job.CheckRestoreFile();
    log->Debug(result == 0 ? "CheckRestoreFile()=SUCCESS" : "CheckRestoreFile()=FAILED");
    if (result != 0) break;
    {
      CConfirmRestore confirm;
      confirm.setDate = job.setDate;
      confirm.machineName = job.imported.machineName;
      confirm.importKind = run.options.importKind;
      for (const auto& p : job.imported.products)
        if (p.restore) confirm.products.push_back({p.productId, p.productName, p.versionHist});
      if (!BuildConfirmation(run.info, run.options.setPath, commandLine, &confirm, log, ui.question)) {
        result = 441;
        log->Debug("RestoreConfirm : FAILED");
        break;
      }
    }
    if (!commandLine) job.ShowUpdateAdvice(true, ui.advice);
    // The state before, as a set of its own that can be restored later.
    if (job.safetyAside) {
      log->Result("バックアップファイルのフォルダに書き込めないため、現在の設定情報を " + job.safetyPath + " に保存します", 1);
      log->Debug("SafetyBackup aside : " + job.safetyPath);
      // The installation's temp folder may have gone with an earlier clean-up.
      (void)korv::files::MakeFolder(job.safetyPath.substr(0, job.safetyPath.find_last_of('/')));
    }
    if (KorCreateBackupFile(job.safetyPath, run) != 0) {
      result = 451;
      if (run.errorDetail.empty()) run.errorDetail = ResultDetailText(451, mode);
      for (const std::string& place : {job.safetyPath.substr(0, job.safetyPath.find_last_of('/')), run.workFolder})
        if (run.cause.empty()) run.cause = DiskFullNote(place);
      break;
    }
    result = KorRestoreBackupFile(job);
    if (result == 0 && !commandLine) job.ShowUpdateAdvice(false, ui.advice);
  } while (false);
  job.RemoveExtraction();
  // The safety backup's copy of the registry, for this run only.
  if (!run.importRegFile.empty()) ::unlink(run.importRegFile.c_str());

  // Report.
  std::string shortcutText;
  if (run.options.makeShortcut && log->CreateShortCutFile()) {
    const std::string name = log->ShortcutPath().substr(log->ShortcutPath().find_last_of('/') + 1);
    shortcutText = "\n\nログファイルのショートカットをデスクトップに作成しました。\n　" + name +
                   "\n  ログファイルはこのショートカットで閲覧することができます。\n  なお、このショートカットは削除してもかまいません。";
  }
  const std::string& setPath = run.options.setPath;
  if (result == 0 && mode == Mode::Backup) log->Result(setPath + "  を作成しました", 1);
  if (result == 0 && mode == Mode::Restore)
    log->Result(setPath + (job.setDate.empty() ? std::string() : "(" + job.setDate + ")") + "  を使用してリストアしました", 1);
  // Restored, but not all the set held: said, and the run does not end as a plain success.
  const bool membersLeft = result == 0 && mode == Mode::Restore && !job.leftMembers.empty();
  const std::string leftText = membersLeft ? "バックアップファイルのうち " + std::to_string(job.leftMembers.size()) +
                                                 " 個のファイルをリストアしませんでした（理由はログファイルにあります）"
                                           : std::string();
  if (membersLeft) {
    log->Result(leftText, 1);
    for (const auto& [member, why] : job.leftMembers)
      std::fprintf(stderr, "backupkit: リストアしなかったファイル: %s (%s)\n", member.c_str(), why.c_str());
  }
  if ((mode == Mode::Backup && run.resultOverride.empty()) || (mode == Mode::Restore && result != 0))
    log->Result(ResultText(result, mode), 1);
  if (!shortcutText.empty()) {
    log->Result("", 1);
    log->Result(shortcutText.substr(2), 1);
    log->Result("", 1);
  }
  log->Result(ResultText(1002, mode), 2);
  if (!run.errorDetail.empty()) log->Result("\n\n<<エラー詳細>>" + run.errorDetail, 1);

  if (commandLine) {
    if ((run.options.openLog || run.settingsChanged) && ui.openLog) ui.openLog(log->ResultPath());
    // No box on this road: the terminal hears the end and its cause.
    if (result != 0) korv::front::Because(TerminalText(run, result) + " (log: " + log->ResultPath() + ")");
  } else if (result != 0) {
    if (ui.stop) ui.stop(run.resultOverride.empty() ? ResultText(result, mode) : run.resultOverride);
  } else {
    const std::string text = ResultText(0, mode) + "\n\nバックアップファイル：\n  " + setPath + "\n\nログ保管場所：\n  " +
                             log->ResultPath() + shortcutText;
    const bool restoreAdvice = mode == Mode::Restore && !job.safetyPath.empty() && run.settingsChanged;
    if (ui.info)
      ui.info((restoreAdvice ? text + "\n\n一部変更された設定情報や再設定が必要な設定情報があります。\n詳しくは、ログファイルを参照してください。"
                             : text) +
              (membersLeft ? "\n\n" + leftText : std::string()));
    if (run.settingsChanged && ui.openLog) ui.openLog(log->ResultPath());
  }
  if (result == 0) WriteBackupRestoreDate(run.info, mode, run.stamp);
  if (mode == Mode::Restore) exclusive.ReleaseKorvaneMutex();
  exclusive.ReleaseImportCmdMutex();
  // The work folder was made for this run alone (its files are gone by now).
  if (!run.workFolder.empty()) ::rmdir(run.workFolder.c_str());

  log->Debug(ResultText(result, mode));
  log->Debug("iResult=" + std::to_string(result));
  if (membersLeft) {
    log->Debug("MembersLeft=" + std::to_string(job.leftMembers.size()) + " : exit " + std::to_string(kMembersLeftExit));
    return kMembersLeftExit;
  }
  return result;
}

}  // namespace korv::backup
