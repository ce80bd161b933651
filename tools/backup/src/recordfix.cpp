// Record folders, the schedule file and the CT line after a restore. The
// restored values came from another machine: folders are made only inside
// this installation, and no library they name is loaded.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korvbackup/folderops.h"
#include "korvbackup/restore.h"

namespace korv::backup {

namespace {

using korv::reg::Key;
using korv::reg::Status;
constexpr const char* kHklm = "HKEY_LOCAL_MACHINE\\";

bool IsFolder(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Pairs each restored product with this machine's record of the same ID, then goes through the
// subkeys of its Setting\Record key so that the folder each one names exists here. The first 473
// ends the work and also sets run.errorDetail.
int CRestoreJob::SetRecordPath() {
  CBackupLog* log = run.log.get();
  log->Debug("SetRecordPath()=Start");
  int result = 0;
  for (const auto& p : imported.products) {
    if (!p.restore || (p.type != kMainProduct && p.type != kMotionDetector)) continue;
    for (const auto& r : run.info.records) {
      // The breaks further down leave only the subkey loop; testing result here is what stops the
      // remaining records and products after a failure.
      if (r.productId != p.productId || result) continue;
      const std::string key = std::string(kHklm) + ProductRoot(p.type) + "\\Setting\\Record";
      std::unique_ptr<Key> k;
      if (Key::Open(key, k) != Status::Ok) {
        log->Debug("reg.OpenKey()=FAILED[GetLastError()=2], " + key);
        result = 473;
        break;
      }
      log->Debug("reg.OpenKey()=SUCCESS, " + key);
      const std::string var = p.type == kMainProduct ? "~KorvInstPath~" : "~StirwatchHomePath~";
      for (const auto& name : k->SubKeys()) {
        log->Debug("SubKey : " + name);
        // A backslash in the name would make the joined path below address another, deeper key.
        if (name.find('"') != std::string::npos || name.find('\\') != std::string::npos) continue;
        std::unique_ptr<Key> sub;
        if (Key::Open(key + "\\" + name, sub) != Status::Ok) {
          log->Debug("subreg.OpenKey()=FAILED[GetLastError()=2], " + key + "\\" + name);
          result = 473;
          break;
        }
        log->Debug("subreg.OpenKey()=SUCCESS, " + key + "\\" + name);
        uint32_t cycle = 0;
        std::string folder;
        if (sub->GetDword("CycleType", cycle) != Status::Ok) cycle = 0;
        sub->GetString("FolderPath", folder);
        log->Debug(name + "[CycleTime=" + std::to_string(cycle) + ", FolderPath=" + folder + "]");
        // A cycle of 0, which also stands for a value that could not be read, or an empty folder
        // means there is nothing to prepare.
        if (cycle == 0 || folder.empty()) continue;
        const size_t at = folder.find(var);
        // Without the variable the value is an ordinary path and stays as it is. A folder that
        // cannot be made here is only logged, while with the variable the same failure gives 473.
        if (at == std::string::npos) {
          if (IsFolder(folder)) continue;
          if (r.installFolder.empty() || !korv::path::IsInside(r.installFolder, folder)) {
            // No system call has failed at this point; EXDEV is put in the log to stand for a
            // folder outside the installation.
            log->Debug("MakeSureDirectoryPathExists()=FAILED[GetLastError()=" + std::to_string(EXDEV) + "] : " + folder);
            continue;
          }
          const bool made = korv::files::MakeFolder(folder);
          log->Debug(!made ? "MakeSureDirectoryPathExists()=FAILED[GetLastError()=" + std::to_string(errno) + "] : " + folder
                        : "MakeSureDirectoryPathExists()=SUCCESS : " + folder);
          continue;
        }
        // With the installation in /opt/k, "~KorvInstPath~\Record\A" becomes "/opt/k/Record/A".
        // Text before the variable is kept, which is one reason the result is checked against the
        // installation folder below.
        std::string changed = folder.substr(0, at) + r.installFolder + folder.substr(at + var.size());
        for (char& c : changed)
          if (c == '\\') c = '/';
        log->Debug("ChangedFolderPath=" + changed);
        // The order matters: the folder is made only once the path is known to lie inside the
        // installation.
        if (r.installFolder.empty() || !korv::path::IsInside(r.installFolder, changed) || !KorCreateDirectory(log, changed)) {
          log->Debug("KorCreateDirectory()=FAILED[GetLastError()=" + std::to_string(errno) + "] : " + changed);
          result = 473;
          break;
        }
        log->Debug("KorCreateDirectory()=SUCCESS : " + changed);
        // Written only after the folder exists. If making it fails, the registry keeps the value
        // with the variable.
        if (sub->SetString("FolderPath", changed) != Status::Ok) {
          log->Debug("subreg.WriteString()=FAILED[GetLastError()=5] : " + changed);
          result = 473;
          break;
        }
        log->Debug("subreg.WriteString()=SUCCESS : " + changed);
      }
    }
  }
  log->Debug(result ? "SetRecordPath()=FAILED" : "SetRecordPath()=SUCCESS");
  if (result) run.errorDetail = ResultDetailText(result, run.mode);
  return result;
}

// Removes schedule.dat from the message box folder that the registry names after the restore. An
// unreadable key or value, or a failed delete, gives 474 and sets run.errorDetail.
int CRestoreJob::DeleteDefFile() {
  CBackupLog* log = run.log.get();
  log->Debug("DeleteDefFile()=Start");
  int result = 0;
  for (const auto& p : imported.products) {
    if (!p.restore || p.type != kMainProduct) continue;
    bool paired = false;
    // The restored product must also be among this machine's records, or its box is left alone.
    for (const auto& r : run.info.records) paired = paired || r.productId == p.productId;
    if (!paired) continue;
    const std::string key = std::string(kHklm) + ProductRoot(kMainProduct) + "\\Mail\\Path";
    std::unique_ptr<Key> k;
    if (Key::Open(key, k) != Status::Ok) {
      log->Debug("reg.OpenKey()=FAILED[GetLastError()=2], " + key);
      result = 474;
      break;
    }
    log->Debug("reg.OpenKey()=SUCCESS, " + key);
    std::string box;
    if (k->GetString("MsgBoxPath", box) != Status::Ok) {
      log->Debug("reg.ReadString()=FAILED[GetLastError()=2], ");
      result = 474;
      break;
    }
    log->Debug("reg.ReadString()=SUCCESS, " + box);
    const std::string file = box + "/schedule.dat";
    log->Debug("schedule.dat : " + file);
    struct stat st{};
    // No such file means there is nothing to do and is not a failure. lstat also finds a link
    // whose target is gone, so that one is removed as well.
    if (::lstat(file.c_str(), &st) != 0) continue;
    // The name itself goes, never what a link there points at.
    const int e = korv::path::UnlinkBeneath(box, "schedule.dat");
    if (e == 0) {
      log->Debug("DeleteFile()=SUCCESS, " + file);
    } else {
      log->Debug("DeleteFile()=FAILED[GetLastError()=" + std::to_string(e) + "], " + file);
      result = 474;
    }
  }
  log->Debug(result ? "DeleteDefFile()=FAILED" : "DeleteDefFile()=SUCCESS");
  if (result) run.errorDetail = ResultDetailText(result, run.mode);
  return result;
}

// Sets the card and channel numbers to 0 unless the restored driver name is the voice board layer
// and that layer is present here. The result is false only when one of those writes fails.
bool CRestoreJob::ModifyCTCardReg() {
  CBackupLog* log = run.log.get();
  log->Debug("ModifyCTCardReg()=Start");
  bool result = true;
  const std::string key = std::string(kHklm) + ProductRoot(kMainProduct) + "\\Setting\\CTLine";
  for (const auto& p : imported.products) {
    if (!p.restore || p.type == kMotionDetector) {
      log->Debug("ProductType=SWT or Not Restored Product.");
      continue;
    }
    std::unique_ptr<Key> k;
    if (Key::Open(key, k) != Status::Ok) {
      log->Debug("reg.OpenKey()=FAILED[GetLastError()=2], " + key);
      // A key that cannot be opened ends the loop but leaves the result true, as there are no
      // numbers to reset.
      break;
    }
    log->Debug("reg.OpenKey()=SUCCESS, " + key);
    std::string driver;
    k->GetString("CTcardDLLname", driver);
    // The board is driven through the installation's own voice board layer
    // alone; a restored name is never loaded, only compared.
    const size_t cut = driver.find_last_of("\\/");
    const std::string base = cut == std::string::npos ? driver : driver.substr(cut + 1);
    const bool named = strcasecmp(base.c_str(), "voiceboard.dll") == 0 || strcasecmp(base.c_str(), "voiceboard") == 0;
    // Present where the CT programs load it from; looked at, not loaded.
    const std::string layer = (korv::SystemDir() / "voiceboard.dll").string();
    struct stat st{};
    // lstat with S_ISREG asks for a regular file under that very name; a link there does not count
    // as present.
    const bool present = named && ::lstat(layer.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (named && !present) log->Debug("VoiceBoard layer missing : " + layer);
    const bool ours = named && present;
    log->Debug(std::string(ours ? "LoadLibrary()=SUCCESS, " : "LoadLibrary()=FAILED, ") + driver);
    if (ours) continue;
    for (const char* v : {"CTcardNumber", "ChannelNumber"}) {
      if (k->SetDword(v, 0) != Status::Ok) {
        log->Debug(std::string("reg.WriteUInteger(0)=FAILED[GetLastError()=5], ") + v);
        result = false;
        // Leaves only the loop over the two values; the test of result after it ends the loop over
        // the products.
        break;
      }
      log->Debug(std::string("reg.WriteUInteger(0)=SUCCESS, ") + v);
    }
    if (!result) break;
  }
  log->Debug(result ? "ModifyCTCardReg()=SUCCESS" : "ModifyCTCardReg()=FAILED");
  return result;
}

}  // namespace korv::backup
