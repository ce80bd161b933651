// Unpacking a set and the compatibility checks of a restore. Nothing on the
// machine changes here: a refused set leaves the installation as it is.
#include "korvbackup/restore.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "korv/diskspace.h"
#include "korv/filemode.h"
#include "korv/process.h"
#include "korvbackup/folderops.h"
#include "korvbackup/helpers.h"
#include "korvhelpers/korvhelpers.h"

namespace korv::backup {

namespace {

std::string Err() { return "[GetLastError()=" + std::to_string(errno) + "]"; }

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

std::string FileNameOf(const std::string& path) {
  const size_t s = path.find_last_of('/');
  return s == std::string::npos ? std::string() : path.substr(s + 1);
}

bool IsFlag01(const std::string& v) { return v == "0" || v == "1"; }

// What the cabinet tool's report says it could not do, for a person: the
// set that is no cabinet, cut or damaged, holding a name that leads out of
// its folder, or an extraction that could not be written; "" when it says
// nothing of it.
std::string CabinetFailure(const std::string& report, const std::string& folder) {
  std::string text;
  if (FILE* f = std::fopen(report.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  std::string line;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string l = text.substr(at, end - at);
    if (l.find("failed") != std::string::npos || l.find("Unable to open") != std::string::npos) line = l;
    at = end + 1;
  }
  if (line.empty()) return {};
  if (line.find("is not a cabinet") != std::string::npos)
    return "バックアップファイルの形式ではありません（キャビネットとして読めません）: " + line;
  if (line.find("unsafe name") != std::string::npos)
    return "バックアップファイルに展開先のフォルダの外を指す名前があります: " + line;
  if (line.find("Unable to open") != std::string::npos) return "バックアップファイルを開けません: " + line;
  if (line.find("FDICopy() failed: code 4 ") != std::string::npos || line.find("FDICopy() failed: code 7 ") != std::string::npos)
    return "バックアップファイルが壊れているか途中で切れています: " + line;
  return "バックアップファイルを" + folder + "に展開できません" + DiskFullNote(folder) + ": " + line;
}

}  // namespace

std::string DiskFullNote(const std::string& folder) {
  // The nearest folder that is there (a target may not be made yet).
  std::filesystem::path at(folder);
  std::error_code ec;
  while (!at.empty() && at != at.root_path() && !std::filesystem::exists(at, ec)) at = at.parent_path();
  korv::disk::Space space;
  int err = 0;
  if (at.empty() || !korv::disk::Measure(at.string(), space, err) || space.freeBytes > 0) return {};
  return "（ディスクに空きがありません: " + folder + "）";
}

std::string CabinetToolPath(const CConsoleRun& run) {
  for (const auto& r : run.info.records) {
    if (r.installFolder.empty()) continue;
    const std::string p = r.installFolder + "/program/cabtool";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  if (!run.programFolder.empty() && ::access((run.programFolder + "/cabtool").c_str(), X_OK) == 0)
    return run.programFolder + "/cabtool";
  return "cabtool";
}

void CRestoreJob::Prepare(const std::string& chosenSet) {
  setPath = chosenSet;
  const size_t s = setPath.find_last_of('/');
  safetyPath = (s == std::string::npos ? std::string() : setPath.substr(0, s + 1)) + kSafetySetName;
  safetyAside = false;
  if (s != std::string::npos && ::access((s == 0 ? std::string("/") : setPath.substr(0, s)).c_str(), W_OK) != 0) {
    for (const auto& r : run.info.records) {
      if (r.type != kMainProduct || r.installFolder.empty()) continue;
      safetyPath = r.installFolder + "/temp/" + kSafetySetName;
      safetyAside = true;
    }
  }
  struct stat st{};
  setDate.clear();
  if (::stat(setPath.c_str(), &st) == 0) {
    std::tm lt{};
    localtime_r(&st.st_mtime, &lt);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec);
    setDate = buf;
  }
}

int CRestoreJob::Extract() {
  CBackupLog* log = run.log.get();
  log->Debug("------------ Extract Start ------------");
  extractFolder = run.workFolder + "/KorImport_" + run.stamp;
  if (::mkdir(extractFolder.c_str(), 0700) == 0) log->Debug("CreateDirectory()=SUCCESS : " + extractFolder);
  else log->Debug("CreateDirectory()=FAILED : " + extractFolder + Err());
  const int r = DecompressFile();
  if (r != 0) {
    log->Debug("DecompressFile()=FAILED : " + Err());
    return r;
  }
  log->Debug("DecompressFile()=SUCCESS");
  fileInfoList = FindInFolderTree(extractFolder, "KorExportIMF_");
  exportIni = FindInFolderTree(extractFolder, "KorExportIni_");
  log->Debug("strIMFFile=" + fileInfoList);
  log->Debug("strIniFile=" + exportIni);
  log->Debug("strBackupFile=" + safetyPath);
  log->Debug("strImpFileDate=" + setDate);
  log->Debug("ImpProductInfo.Load()=Start");
  if (!exportIni.empty()) LoadImportInfo(exportIni, &imported, log);
  else imported = {};
  return 0;
}

int CRestoreJob::DecompressFile() {
  CBackupLog* log = run.log.get();
  log->Debug("DecompressFile()=Start");
  const std::vector<std::string> argv = {CabinetToolPath(run), "-fdi", "-c", setPath, "-f", extractFolder,
                                         "-l", extractFolder + "/KorImportTMP.txt"};
  log->Debug("cabtool_CmdLine=\"" + argv[0] + "\" -fdi -c \"" + setPath + "\" -f \"" + extractFolder + "\" -l \"" +
             argv[7] + "\"");
  // The tool's report names what it could not read; kept beside the
  // extraction, for the cause of a refusal.
  const std::string report = extractFolder + ".out";
  korv::SpawnOptions opt;  // own process group, nothing inherited
  opt.stdoutSpec = korv::StdioSpec::ToFile(report);
  opt.stderrSpec = korv::StdioSpec::ToFile(report, true);
  auto tool = korv::Process::Spawn(argv, opt);
  if (!tool) {
    log->Debug("CreateProcess()=FAILED" + Err());
    run.errorDetail = ResultDetailText(413, run.mode);
    (void)korv::files::Remove(report);
    return 413;
  }
  const auto st = tool->Wait();
  const std::string why = CabinetFailure(report, run.workFolder);
  (void)korv::files::Remove(report);
  if (!st || !st->Exited() || st->code != 0) {
    const int code = st && st->Exited() ? static_cast<int>(static_cast<signed char>(st->code)) : -1;
    run.errorDetail = ResultDetailText(412, run.mode) + (why.empty() ? std::string() : "\n：" + why);
    log->Debug("GetExitCodeProcess()=FAILED[Return=" + std::to_string(code) + "]" + (why.empty() ? "" : " : " + why));
    if (!why.empty()) log->Result("★" + why, 1);
    return 412;
  }
  log->Debug("GetExitCodeProcess()=SUCCESS");
  log->Debug("CreateProcess()=SUCCESS");
  return 0;
}

int CRestoreJob::CheckRestoreProduct() {
  CBackupLog* log = run.log.get();
  log->Debug("CheckRestoreProduct()=Start");
  auto& records = run.info.records;
  auto& products = imported.products;
  int result = 0;
  auto tag = [](const CImportProduct& p) { return p.productId + "[" + p.versionHist + "]"; };

  if (strcasecmp(FileNameOf(setPath).c_str(), kSafetySetName) == 0) {
    // The undo set goes back only onto the identical products and versions.
    for (auto& p : products) {
      if (p.productId.empty()) continue;
      for (const auto& r : records) {
        if (r.productId != p.productId) continue;
        if (CompareVersion(p.versionHist, r.versionHist) == 4) {
          log->Debug("Restore: " + tag(p));
          p.restore = true;
          p.relation = 4;
        }
      }
    }
    for (const auto& p : products) {
      if (p.restore) continue;
      log->Debug("NotRestore: " + tag(p));
      result = 431;
      run.errorDetail = ResultDetailText(431, run.mode);
    }
    return result;
  }

  for (auto& p : products) {
    for (auto& r : records) {
      if (r.productId.empty() && r.productName.empty()) continue;
      if (!p.productId.empty() && p.productId == r.productId) {
        p.relation = CompareVersion(p.versionHist, r.versionHist);
        p.restore = p.relation != 1;
      }
      if (!p.productId.empty() && StartsWith(p.productName, "Korvane QX Pro") &&
          StartsWith(r.productName, "Korvane QX Standard")) {
        p.restore = false;
        log->Debug("★Machine ProductID:QXse->QXpe");
      }
      const bool qxLine = StartsWith(r.productId, "QX") && r.productId.find("QXcl") == std::string::npos;
      std::string to;
      if (p.productId == "NVS" && qxLine && run.options.fromNVS) to = "NVS";
      else if (p.productId == "PYX" && qxLine && run.options.fromPYX) to = "PYX";
      else if (p.productId == "UZR" && qxLine) {
        to = "UZR";
        run.options.fromPYX = true;  // every later step converts as from PYX
      } else if (p.productId == "BNM1" && StartsWith(r.productId, "BNM")) to = "BNM1";
      if (!to.empty()) {
        log->Debug("★Machine ProductID:" + r.productId + "->" + to);
        r.productId = to;
        p.restore = true;
        p.relation = 0;
      }
    }
  }
  bool mainRestored = false;
  int mainRelation = -1;
  for (const auto& p : products)
    if (p.type == kMainProduct && p.restore) {
      mainRestored = true;
      mainRelation = p.relation;
    }
  for (auto& p : products) {
    if (p.type != kDesktopAgent || !StartsWith(p.productId, "BNM")) continue;
    if (p.restore && !mainRestored) p.restore = false;
    else p.relation = mainRelation;
  }
  bool any = false;
  for (const auto& p : products) {
    if (p.restore) {
      any = true;
      log->Debug("Restore: " + tag(p));
    } else if (p.relation == 1) {
      log->Debug("NotRestore: " + tag(p));
      result = 433;
      run.errorDetail = ResultDetailText(433, run.mode);
    }
  }
  if (any || result != 0) return result;
  log->Debug("NotRestore");
  run.errorDetail = ResultDetailText(432, run.mode);
  return 432;
}

int CRestoreJob::CheckRestoreBNM() {
  CBackupLog* log = run.log.get();
  log->Debug("CheckRestoreBNM()=Start");
  const CImportProduct* bp = nullptr;
  const CProductRecord* ir = nullptr;
  for (const auto& p : imported.products) {
    for (const auto& r : run.info.records)
      if (p.restore && p.type == kMainProduct && p.productId == r.productId) {
        bp = &p;
        ir = &r;
        break;
      }
    if (bp) break;
  }
  message.clear();
  if (!bp) return 0;
  const std::string B = bp->agentUsed.empty() ? "0" : bp->agentUsed, BB = bp->agentUsedBak;
  const std::string M = ir->agentUsed.empty() ? "0" : ir->agentUsed, MB = ir->agentUsedBak;
  log->Debug("☆" + M + " : " + B);
  int result = 435;
  if (B == "1" || (B == "0" && !BB.empty())) {
    if (M == "1" || (M == "0" && !MB.empty())) result = 0;
    else if (M == "0") result = 434;
  } else if (B == "0") {
    result = IsFlag01(M) ? 0 : 435;
  }
  if (result == 434) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "\n現在ご使用中の製品：%s (基本版)\nリストアする製品　：%s (拡張版)", ir->productName.c_str(),
                  bp->productName.c_str());
    message = buf;
  } else if (result == 435) {
    message = "\n現在ご使用中の製品：\nリストアする製品　：";
  }
  if (result != 0) run.errorDetail = ResultDetailText(result, run.mode);
  return result;
}

int CRestoreJob::CheckRestoreFile() {
  CBackupLog* log = run.log.get();
  log->Debug("CheckRestoreFile()=Start");
  int result = 0;
  const std::pair<const std::string*, int> files[] = {{&fileInfoList, 422}, {&exportIni, 421}};
  for (const auto& [path, code] : files) {
    struct stat st{};
    if (path->empty() || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      // No file to read counts as a missing marker: the set is not ours.
      log->Debug("Password=NO : " + *path);
      result = code;
      run.errorDetail = ResultDetailText(code, run.mode);
      break;
    }
    korv::helpers::CKorvProfile ini(*path);
    if (ini.GetString("BackupRestore", "data", "") == kSetMarker) {
      log->Debug("Password=OK : " + *path);
    } else {
      log->Debug("Password=NO : " + *path);
      result = code;
      run.errorDetail = ResultDetailText(code, run.mode);
      break;
    }
  }
  for (const auto& p : imported.products) {
    if (!p.restore || p.fileName.empty()) continue;
    const std::string path = FindInFolderTree(extractFolder, p.fileName);
    if (path.empty()) continue;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    char buf[1024];
    std::string last;
    while (std::fgets(buf, 1023, f)) last = buf;
    std::fclose(f);
    if (last == kSetMarker) {
      log->Debug("Password=OK : " + path);
      continue;
    }
    result = 423;
    run.errorDetail = p.productName + ResultDetailText(423, run.mode);
    run.resultOverride = p.productName + ResultText(423, run.mode);
    log->Debug("Password=NO : " + path);
    log->Result(p.productName + ResultText(423, run.mode), 1);
    break;
  }
  return result;
}

void CRestoreJob::ShowUpdateAdvice(bool beforeRestore, const std::function<void(const std::string&)>& show) {
  std::string lines;
  for (const auto& p : imported.products) {
    if (p.productId.empty() || p.productId == "BNM" || p.relation != 3) continue;
    const std::string& v = p.versionHist;
    lines += "- " + p.productName + " " + v.substr(0, 2) + "-" + (v.size() > 3 ? v.substr(3, 2) : "") + "\n";
  }
  if (lines.empty()) return;
  lines.pop_back();
  const std::string text = (beforeRestore ? "リストア後、以下の製品に最新のアップデートを適用して下さい\n\n"
                                          : "以下の製品に最新のアップデートを適用して下さい\n\n") +
                           lines;
  if (show) show(text);
  if (!beforeRestore) {
    std::string t = text;
    const size_t at = t.find("\n\n");
    if (at != std::string::npos) t.erase(at, 1);
    run.log->Result("\n" + t + "\n", 1);
  }
}

void CRestoreJob::RemoveExtraction() {
  if (extractFolder.empty()) return;
  KorDeleteAllDirectory(run.log.get(), extractFolder);
  ::rmdir(extractFolder.c_str());
}

}  // namespace korv::backup
