// The desktop agent and motion detector follow the main product after a restore.
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>

#include "korv/registry.h"
#include "korvbackup/restore.h"

namespace korv::backup {

namespace {

using korv::reg::Key;
using korv::reg::Status;

// Callers pass the path without its hive, so both reading and writing in this code go through the
// full name made here.
std::string Hklm(const std::string& path) { return "HKEY_LOCAL_MACHINE\\" + path; }

// A key that does not open and a value that cannot be read as a string both give false. The
// callers treat either as nothing to compare, not as an error.
bool Read(const std::string& key, const char* name, std::string* out) {
  std::unique_ptr<Key> k;
  return Key::Open(key, k) == Status::Ok && k->GetString(name, *out) == Status::Ok;
}

// Copies the main product's value over the agent's when both can be read and they differ. If one
// of them cannot be read, nothing is written and the result is still 0. The one failure is 471,
// when the agent's key does not open or refuses the value. mainText and agentText are just
// prefixes for the log.
int SameValue(CBackupLog* log, const std::string& fn, const std::string& mainKey, const char* mainName, const char* agentName,
              const std::string& mainText, const std::string& agentText, const std::string& what) {
  log->Debug(fn + "()=Start");
  const std::string agentKey = Hklm(ProductRoot(kDesktopAgent) + "\\PathName");
  std::string m, a;
  // Both reads run even when the first fails, so the log shows both sides. A value that was not
  // read is normally logged as an empty text.
  const bool hm = Read(mainKey, mainName, &m), ha = Read(agentKey, agentName, &a);
  log->Debug(mainText + m);
  log->Debug(agentText + a);
  int result = 0;
  if (hm && ha) {
    if (strcasecmp(m.c_str(), a.c_str()) == 0) {
      log->Debug(what + " = Same");
    } else {
      std::unique_ptr<Key> k;
      // The order matters: k holds a key only after a successful Open, so SetString must stay on
      // the right of the ||.
      if (Key::Open(agentKey, k) != Status::Ok || k->SetString(agentName, m) != Status::Ok) {
        result = 471;
      } else {
        log->Debug(what + " = Different");
        log->Debug(std::string("Set BNM\\") + agentName + " = " + m);
      }
    }
  }
  log->Debug(fn + (result ? "()=FAILED" : "()=SUCCESS"));
  return result;
}

}  // namespace

int CRestoreJob::SetSameMsgboxPath() {
  // The desktop agent follows the main product's box only where it kept its
  // messages there: a box of its own (korvinit makes Consolier/MsgBox, with
  // the InBox and AttFiles its receiver needs) stays its own, or the agent
  // would take no message after any restore.
  std::string mainBox, agentBox;
  struct stat st{};
  // The agent keeps its box only if every test holds: both values readable, its own not empty,
  // different from the main one, and an existing folder. If one test fails, control falls through
  // to SameValue, which reads both again. An agent path whose folder is gone is therefore replaced
  // by the main product's.
  if (Read(Hklm(ProductRoot(kMainProduct) + "\\Mail\\Path"), "MsgBoxPath", &mainBox) &&
      Read(Hklm(ProductRoot(kDesktopAgent) + "\\PathName"), "MsgBoxPath", &agentBox) && !agentBox.empty() &&
      strcasecmp(agentBox.c_str(), mainBox.c_str()) != 0 && ::stat(agentBox.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // Writes the same Start and SUCCESS frame as SameValue, so the log holds one closed block
    // whichever way is taken.
    run.log->Debug("SetSameMsgboxPath()=Start");
    run.log->Debug("Korvane\\MsgBoxPAth : " + mainBox);
    run.log->Debug("BNM\\MsgBoxPAth : " + agentBox);
    run.log->Debug("MsgBoxPath = Own");
    run.log->Debug("SetSameMsgboxPath()=SUCCESS");
    return 0;
  }
  const int r = SameValue(run.log.get(), "SetSameMsgboxPath", Hklm(ProductRoot(kMainProduct) + "\\Mail\\Path"), "MsgBoxPath",
                          "MsgBoxPath", "Korvane\\MsgBoxPAth : ", "BNM\\MsgBoxPAth : ", "MsgBoxPath");
  if (r) run.errorDetail = ResultDetailText(r, run.mode);
  return r;
}

// Unlike the message box there is no exception for a folder of the agent's own: LogPath is
// overwritten whenever both values exist and differ.
int CRestoreJob::SetSameLogFolder() {
  const int r = SameValue(run.log.get(), "SetSameLogFolder", Hklm(ProductRoot(kMainProduct) + "\\Setting\\Log"), "LogFolder",
                          "LogPath", "Korvane\\LogFolder : ", "BNM\\LogPath : ", "LogFolder");
  if (r) run.errorDetail = ResultDetailText(r, run.mode);
  return r;
}

// Brings the main product's agent flag and its saved copy to the state in the set, but just for
// the two changes named by rule1 and rule2. Any other combination leaves the registry as it is and
// counts as success; a failed open, write or delete gives 472.
int CRestoreJob::SetBNMRegKey() {
  CBackupLog* log = run.log.get();
  log->Debug("SetBNMRegKey()=Start");
  const std::string key = Hklm(ProductRoot(kMainProduct) + "\\ProductsInfo");
  int result = 0;
  for (const auto& p : imported.products) {
    // The break statements below leave the record loop alone, so the test of result here is what
    // stops later products after a failure.
    if (!p.restore || p.type != kMainProduct || result) continue;
    for (const auto& r : run.info.records) {
      if (r.productId != p.productId) continue;
      // B and BB come from the set, M and MB from this machine. A missing flag counts as "0",
      // while a missing saved copy stays empty, because the rules test for exactly that.
      const std::string B = p.agentUsed.empty() ? "0" : p.agentUsed, BB = p.agentUsedBak;
      const std::string M = r.agentUsed.empty() ? "0" : r.agentUsed, MB = r.agentUsedBak;
      // Set "0" with saved "1", machine "1" with none: the flag goes 1->0 and the saved copy is
      // written as 1.
      const bool rule1 = B == "0" && !BB.empty() && M == "1" && MB.empty();
      // The reverse case. Set "1" with none, machine "0" with saved "1": the flag goes 0->1 and
      // the saved copy is deleted. B differs between the rules, so both can't hold at once.
      const bool rule2 = B == "1" && BB.empty() && M == "0" && !MB.empty();
      if (!rule1 && !rule2) continue;
      std::unique_ptr<Key> k;
      if (Key::Open(key, k) != Status::Ok) {
        result = 472;
        break;
      }
      log->Debug("reg.OpenKey()=SUCCESS, " + ProductRoot(kMainProduct) + "\\ProductsInfo");
      // from serves the log line alone; to is what gets written, through atoi, so text that is no
      // number is stored as 0.
      auto write = [&](const char* name, const std::string& from, const std::string& to) {
        if (k->SetDword(name, static_cast<uint32_t>(std::atoi(to.c_str()))) != Status::Ok) {
          log->Debug(std::string("WriteUInteger()=FALSE[GetLastError()=5], ") + name + " : " + from + "->" + to);
          return false;
        }
        log->Debug(std::string("WriteUInteger()=SUCCESS, ") + name + " : " + from + "->" + to);
        return true;
      };
      if (!write(kAgentUsedValue, M, B)) {
        result = 472;
        break;
      }
      if (rule1 && !write(kAgentUsedBakValue, MB, BB)) {
        result = 472;
        break;
      }
      if (rule2) {
        if (k->DeleteValue(kAgentUsedBakValue) != Status::Ok) {
          log->Debug(std::string("DeleteValue()=FALSE[GetLastError()=2], ") + kAgentUsedBakValue);
          result = 472;
          break;
        }
        log->Debug(std::string("DeleteValue()=SUCCESS, ") + kAgentUsedBakValue);
      }
    }
  }
  log->Debug(result ? "SetBNMRegKey()=FALSE" : "SetBNMRegKey()=SUCCESS");
  if (result) run.errorDetail = ResultDetailText(result, run.mode);
  return result;
}

// Points the motion detector's LogDirectory at the log folder named in the set. A folder absent on
// this machine is passed over without an error; 478 means the key or the value could not be
// written.
int CRestoreJob::SetSWTLogFolder() {
  CBackupLog* log = run.log.get();
  log->Debug("SetSWTLogFolder()=Start");
  const std::string key = Hklm(ProductRoot(kMotionDetector) + "\\PathName");
  int result = 0;
  for (const auto& p : imported.products) {
    if (!p.restore || p.type != kMotionDetector) continue;
    for (const auto& r : run.info.records) {
      if (r.productId != p.productId) continue;
      log->Debug("ImpSWTInst : " + p.installPath);
      log->Debug("ImpSWTLog  : " + p.logFolder);
      // The set's log folder lay within an installation path that is not this machine's: set
      // /opt/a with /opt/a/log, here /opt/b. LogDirectory then stays as it is and the whole
      // function ends with 0. The test for an empty installPath is needed because find of an empty
      // string succeeds at position 0.
      if (strcasecmp(p.installPath.c_str(), r.installFolder.c_str()) != 0 && !p.installPath.empty() &&
          p.logFolder.find(p.installPath) != std::string::npos) {
        log->Debug("ImpSWTLog is ImpSWTInst's sub Folder.");
        log->Debug("SetSWTLogFolder()=End");
        return 0;
      }
      struct stat st{};
      if (p.logFolder.empty() || ::stat(p.logFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        log->Debug("Folder doesn't exists : " + p.logFolder);
        continue;
      }
      log->Debug("Folder Exists : " + p.logFolder);
      std::unique_ptr<Key> k;
      if (Key::Open(key, k) != Status::Ok) {
        log->Debug("reg.OpenKey()=FAILED[GetLastError()=2] : " + ProductRoot(kMotionDetector) + "\\PathName");
        log->Debug("SetSWTLogFolder()=FAILED");
        // This return bypasses the shared ending, so the detail text has to be set here as well.
        run.errorDetail = ResultDetailText(478, run.mode);
        return 478;
      }
      log->Debug("reg.OpenKey()=SUCCESS : " + ProductRoot(kMotionDetector) + "\\PathName");
      if (k->SetString("LogDirectory", p.logFolder) != Status::Ok) {
        log->Debug("reg.WriteString()=FAILED[GetLastError()=5] : " + p.logFolder);
        // A refused value does not end the loop: later records still get their turn, but the
        // result stays 478.
        result = 478;
        continue;
      }
      log->Debug("reg.WriteString()=SUCCESS : " + p.logFolder);
    }
  }
  log->Debug(result ? "SetSWTLogFolder()=FAILED" : "SetSWTLogFolder()=SUCCESS");
  if (result) run.errorDetail = ResultDetailText(result, run.mode);
  return result;
}

}  // namespace korv::backup
