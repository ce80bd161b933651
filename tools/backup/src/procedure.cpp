// The backup procedure: the work files, the cabinet tool packing them into
// the set, the copy of the set in the log folder, and the clean-up.
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "korv/process.h"
#include "korvbackup/console.h"
#include "korvbackup/folderops.h"
#include "korvbackup/setformat.h"

namespace korv::backup {

namespace {

bool Exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}
bool IsFile(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool IsFolder(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
std::string Err() { return "[GetLastError()=" + std::to_string(errno) + "]"; }

// Sets hold stored passwords: owner only; read-only is the owner's write bit.
bool SetNormal(const std::string& p) { return ::chmod(p.c_str(), 0600) == 0; }
bool SetReadOnly(const std::string& p) { return ::chmod(p.c_str(), 0400) == 0; }

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  return out;
}

std::string FileNameOf(const std::string& path) {
  const size_t s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

// The cabinet tool: in a product's program folder, else beside the
// console, else by its bare name through PATH.
std::string CabinetTool(const CConsoleRun& run) {
  for (const auto& r : run.info.records) {
    if (r.installFolder.empty()) continue;
    const std::string p = r.installFolder + "/program/cabtool";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  if (!run.programFolder.empty() && ::access((run.programFolder + "/cabtool").c_str(), X_OK) == 0)
    return run.programFolder + "/cabtool";
  return "cabtool";
}

}  // namespace

bool KorDeleteTmpFile(CConsoleRun& run) {
  const std::string pattern = run.workFolder + "/KorExport*.*";
  bool ok = true;
  for (const auto& n : Entries(run.workFolder)) {
    if (::fnmatch("KorExport*.*", n.c_str(), 0) != 0) continue;
    if (::unlink((run.workFolder + "/" + n).c_str()) != 0) ok = false;
  }
  run.log->Debug(std::string(ok ? "KorDeleteTmpFile()=SUCCESS : " : "KorDeleteTmpFile()=FAILED : ") + pattern);
  return ok;
}

bool KorDeleteCabFile(CBackupLog* log, const std::string& folder, const std::string& keep, int mode) {
  if (log) log->Debug("KorDeleteCabFile()=Start, DelDir : " + folder + ", Not Del File : " + keep);
  bool ok = true;
  for (const auto& n : Entries(folder)) {
    const std::string p = folder + "/" + n;
    bool del = false;
    if (mode == 1) {
      del = (n.find(".exp") != std::string::npos || n.find(".EXP") != std::string::npos) && n != keep;
    } else if (keep.empty()) {
      struct stat st{};
      if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        KorDeleteCabFile(log, p, "", 0);
        ::rmdir(p.c_str());
        continue;
      }
      ::unlink(p.c_str());
      continue;
    } else {
      del = (n.find(".imp") != std::string::npos || n.find(".IMP") != std::string::npos) && n != keep;
    }
    if (!del) continue;
    SetNormal(p);
    if (::unlink(p.c_str()) != 0) {
      ok = false;
      if (log) log->Debug("DeleteFile()=FAILED" + Err() + " : " + p);
    }
  }
  if (log) log->Debug(ok ? "DeleteFile()=SUCCESS" : "DeleteFile()=FAILED");
  return ok;
}

int KorCreateCabFile(const std::string& setPath, CConsoleRun& run) {
  CBackupLog* log = run.log.get();
  log->Debug("KorCreateCabFile()=Start");
  if (!KorCreateRegTestFile(run.workFolder)) {
    log->Debug("fopen()=FAILED" + Err() + " : " + run.workFolder + "/" + kRegTestName);
    run.errorDetail = ResultDetailText(341, run.mode);
    return 341;
  }
  const std::string list = run.workFolder + "/" + kCabListName;
  if (!WriteFileLists(run.info, run.workFolder, run.stamp, log)) {
    log->Debug("fopen()=FAILED : " + list);
    run.errorDetail = ResultDetailText(342, run.mode);
    return 342;
  }
  log->Debug("fopen()=SUCCESS : " + list);
  if (run.mode == Mode::Restore && IsFile(setPath))
    log->Debug(SetNormal(setPath) ? "SetFileAttributes(Normal)=SUCCESS : " + setPath
                                  : "SetFileAttributes(Normal)=FAILED" + Err() + " : " + setPath);
  // The set carries data-file passwords under the transfer key only: the
  // cabinet tool stores the re-enciphered copies under the files' names.
  std::string staged, why;
  if (KorStageFilePasswords(run, &staged, &why) != 0) {
    KorDeleteStagedFiles(run);
    log->Debug("KorStageFilePasswords()=FAILED : " + why);
    run.errorDetail = ResultDetailText(342, run.mode) + "\n：" + why;
    return 342;
  }
  std::vector<std::string> argv = {CabinetTool(run), "-fci", "-c", setPath, "-l", list};
  if (!staged.empty()) argv.insert(argv.end(), {"-s", staged});
  log->Debug("\"" + argv[0] + "\" -fci -c \"" + setPath + "\" -l \"" + list + "\"" +
             (staged.empty() ? "" : " -s \"" + staged + "\""));
  korv::SpawnOptions opt;  // own process group, no console of ours
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  auto tool = korv::Process::Spawn(argv, opt);
  if (!tool) {
    KorDeleteStagedFiles(run);
    log->Debug("CreateProcess()=FAILED" + Err());
    run.errorDetail = ResultDetailText(345, run.mode);
    return 345;
  }
  log->Debug("CreateProcess()=SUCCESS");
  const auto st = tool->Wait();
  KorDeleteStagedFiles(run);
  const int code = st && st->Exited() ? static_cast<int>(static_cast<signed char>(st->code)) : -1;
  if (!st || !st->Exited() || st->code != 0) {
    log->Debug("WaitForSingleObject()=FAILED[GetExitCodeProcess()=" + std::to_string(code) + "]");
    run.errorDetail = ResultDetailText(344, run.mode);
    return 344;
  }
  log->Debug("WaitForSingleObject()=SUCCESS");
  if (!IsFile(setPath)) {
    run.errorDetail = ResultDetailText(346, run.mode);
    log->Debug("No Created Cab File Exists");
    return 346;
  }
  log->Debug("Created Cab File Exists");
  if (run.mode == Mode::Restore) {
    log->Debug(SetReadOnly(setPath) ? "SetFileAttributes(Read)=SUCCESS : " + setPath
                                    : "SetFileAttributes(Read)=FAILED" + Err() + " : " + setPath);
    return 0;
  }
  std::string folder;
  for (const auto& r : run.info.records)
    if (!r.logFolder.empty() && IsFolder(r.logFolder)) {
      folder = r.logFolder;
      break;
    }
  if (folder.empty()) folder = log->LogFolder();
  log->Debug("LogFolder for CopyFile( *.exp, *.exp )");
  log->Debug(folder);
  const std::string copy = folder + "/" + FileNameOf(setPath);
  log->Debug(SetReadOnly(setPath) ? "SetFileAttributes(Read)=SUCCESS : " + setPath
                                  : "SetFileAttributes(Read)=FAILED" + Err() + " : " + setPath);
  if (IsFile(copy)) SetNormal(copy);
  // Beside the target first, so a failed copy never leaves half a set.
  const std::string part = copy + ".part";
  ::unlink(part.c_str());
  const int err = KorCopyFile(setPath, part);
  if (err != 0 || ::chmod(part.c_str(), 0600) != 0 || ::rename(part.c_str(), copy.c_str()) != 0) {
    ::unlink(part.c_str());
    errno = err ? err : errno;
    log->Debug("CopyFile()=FAILED" + Err() + " : " + setPath + " -> " + copy);
    return 347;
  }
  log->Debug("CopyFile()=SUCCESS : " + setPath + " -> " + copy);
  if (!IsFile(copy)) {
    log->Debug("CpyFile=Nothing : " + copy);
    return 347;
  }
  SetNormal(copy);
  KorDeleteCabFile(log, folder, FileNameOf(copy), 1);
  return 0;
}

int KorCreateBackupFile(const std::string& setPath, CConsoleRun& run) {
  CBackupLog* log = run.log.get();
  log->Debug("--------- KorCreateBackupFile(バックアップメイン) ---------");
  KorDeleteTmpFile(run);
  int result = 0;
  std::string product;
  // A folder of the set that two entries name in other letter cases: the
  // set would hold one of them by chance, so none is made.
  for (const auto& r : run.info.records) {
    if (r.productId.empty() || r.ambiguous.empty() || result) continue;
    std::string names;
    for (const auto& a : r.ambiguous) {
      names += "\n　" + a;
      log->Debug("Ambiguous Folder : " + a);
    }
    result = 311;
    log->Result(r.productName + ResultText(311, run.mode), 1);
    log->Result("★大文字小文字だけが異なる同名のフォルダがあります。どちらか一方にまとめてください" + names, 1);
    run.errorDetail = r.productName + ResultDetailText(311, run.mode) + "\n：大文字小文字だけが異なる同名のフォルダ" + names;
    run.resultOverride = r.productName + ResultText(311, run.mode);
  }
  if (result == 0 && !KorCreateIniFile(run.info, run.workFolder, run.stamp, &product)) {
    log->Debug("KorOutDateToIniFile()=FIALED");
    log->Debug("KorCreateIniFile()=FAILED");
    result = 311;
    if (run.mode == Mode::Backup) log->Result(product + ResultText(311, run.mode), 1);
    run.errorDetail = product + ResultDetailText(311, run.mode);
    run.resultOverride = product + ResultText(311, run.mode);
  } else if (result == 0) {
    log->Debug("KorCreateIniFile()=SUCCESS");
    result = KorCreateRegFile(run);
    log->Debug(result == 0 ? "KorCreateRegFile()=SUCCESS" : "KorCreateRegFile()=FAILED");
  }
  if (result == 0 && run.mode == Mode::Backup && Exists(setPath)) {
    if (run.options.paramEF && !run.options.overwrite) {
      const size_t dot = setPath.find_last_of('.');
      const std::string aside = setPath.substr(0, dot) + "_" + run.stamp + "." + setPath.substr(dot + 1);
      const std::string part = aside + ".part";
      ::unlink(part.c_str());
      const int err = KorCopyFile(setPath, part);
      if (err != 0 || ::chmod(part.c_str(), 0600) != 0 || ::rename(part.c_str(), aside.c_str()) != 0) {
        ::unlink(part.c_str());
        errno = err ? err : errno;
        log->Debug("CopyFile()=FAILED" + Err() + " : " + setPath + "->" + aside);
        run.errorDetail = ResultDetailText(331, run.mode);
        result = 331;
      } else {
        log->Debug("CopyFile()=SUCCESS : " + setPath + "->" + aside);
        log->Result("既存のファイルを、" + aside + " として保存しました", 1);
      }
    }
    if (result == 0)
      log->Debug(SetNormal(setPath) ? "SetFileAttributes(Normal)=SUCCESS : " + setPath
                                    : "SetFileAttributes(Normal)=FAILED : " + setPath);
  }
  if (result == 0) {
    result = KorCreateCabFile(setPath, run);
    log->Debug(result == 0 ? "KorCreateCabFile()=SUCCESS" : "KorCreateCabFile()=FAILED");
  }
  // A set that looks whole says which settings it does not hold: the
  // passwords no program could carry, and each person's own settings.
  if (result == 0 && run.mode == Mode::Backup) {
    std::string why;
    const std::vector<std::string> notCarried = KorNotCarriedSecrets(&why);
    if (!notCarried.empty()) {
      const std::string line = "★次のパスワードは運べなかったため、バックアップファイルに含まれていません（" + why + "）:";
      log->Result(line, 1);
      std::fprintf(stderr, "backupkit: %s\n", line.c_str());
      for (const auto& w : notCarried) {
        log->Result("★　" + w, 1);
        std::fprintf(stderr, "backupkit:   %s\n", w.c_str());
      }
    }
    log->Result("各ユーザーの個人設定（~/.config/korvane）はバックアップファイルに含まれていません", 1);
    for (const auto& r : run.info.records) {
      const std::vector<std::string> left = SettingsFoldersLeftOut(r);
      if (left.empty()) continue;
      log->Result(r.productName + " の次のフォルダの設定は、このバックアップファイルに含まれていません:", 1);
      for (const auto& f : left) {
        log->Result("　" + f, 1);
        log->Debug("NotInSet : " + f);
      }
    }
  }
  KorDeleteTmpFile(run);
  if (result != 0) {
    if (!run.importRegFile.empty()) {
      const bool gone = ::unlink(run.importRegFile.c_str()) == 0 || errno == ENOENT;
      log->Debug(std::string(gone ? "DeleteFile()=SUCCESS : " : "DeleteFile()=FAILED : ") + run.importRegFile);
    }
    log->Debug("KorCreateBackupFile()=FAILED[Result=" + std::to_string(result) + "]");
  } else {
    log->Debug("KorCreateBackupFile()=SUCEESS");
  }
  log->Debug("--------- KorCreateBackupFile(バックアップメイン) End ---------");
  return result;
}

}  // namespace korv::backup
