// fuzz-libs: korvbackup
// The contents of a backup set as a restore reads them, from arbitrary
// bytes: the set's files are those the backup itself writes of this
// installation (its export INI file, its file info list, the main product's
// registry export and the registry test file), and the first byte picks the
// one the rest replaces. The restore's checks of the products, the plan of
// definition files, the conversion of the registry export and its import
// then run on it.
//
// Whatever the set says, every folder of the plan lies inside the
// installation or its message box folder, every folder the plan makes
// lies inside the installation, no link planted in the installation (to a
// file and a folder outside) is followed or replaced, nothing outside it
// changes, and the import writes no registry key outside the product's
// roots. The installation and the roots are put back after each input.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korvbackup/console.h"
#include "korvbackup/helpers.h"
#include "korvbackup/productinfo.h"
#include "korvbackup/regconvert.h"
#include "korvbackup/regrestore.h"
#include "korvbackup/restore.h"
#include "korvbackup/setformat.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;

const std::string kStamp = "20250101120000";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Beneath(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  const std::string p = fs::path(path).lexically_normal().string(), f = fs::path(folder).lexically_normal().string();
  return p == f || p.compare(0, f.size() + 1, f + "/") == 0 || (!f.empty() && f.back() == '/' && p.rfind(f, 0) == 0);
}

// The key lines of a registry export of everything.
std::set<std::string> KeyLines(const fs::path& file) {
  std::string error;
  std::set<std::string> keys;
  if (korv::reg::ExportReg("HKEY_LOCAL_MACHINE", file.string(), &error) != korv::reg::Status::Ok) return keys;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '[') keys.insert(line);
  return keys;
}

struct Setup {
  fs::path inst, top, work, extract, logs, snapshot;
  korv::fuzz::Outside outside{"outside-backup"};
  CProductInfo installed;
  std::map<std::string, std::string> set;  // the backup's files: name, bytes
  std::vector<std::string> names;          // in the order the first byte picks them
  std::set<std::string> keysBefore;
  std::unique_ptr<korv::fuzz::TreeSnapshot> tree;
  std::unique_ptr<CBackupLog> log;

  Setup() {
    inst = korv::fuzz::KorvinitInstallation();
    top = korv::fuzz::Scratch() / "backupset";
    work = top / "work";
    extract = top / ("KorImport_" + kStamp);
    logs = top / "logs";
    for (const fs::path& p : {work, extract, logs}) fs::create_directories(p);
    for (const char* folder : {"lib", "lib/Network", "data"}) outside.Plant(inst / folder);

    // The set as the backup writes it.
    CConsoleRun backup;
    backup.mode = Mode::Backup;
    backup.stamp = kStamp;
    backup.workFolder = work.string();
    backup.log = std::make_unique<CBackupLog>(Mode::Backup, std::vector<std::string>{logs.string()}, "");
    LoadProductInfo(&backup.info, kStamp);
    FillRegistryKeyList(backup);
    if (!KorCreateIniFile(backup.info, work.string(), kStamp) ||
        !WriteFileLists(backup.info, work.string(), kStamp, backup.log.get()) || !KorCreateRegTestFile(work.string()) ||
        KorCreateRegFile(backup) != 0)
      std::abort();
    for (const auto& e : fs::directory_iterator(work)) set[e.path().filename().string()] = Slurp(e.path());
    names = {ExportIniName(kStamp), FileInfoListName(kStamp), kRegTestName};
    for (const auto& r : backup.info.records)
      if (r.type == kMainProduct && !r.regFileName.empty()) names.push_back(r.regFileName);
    for (const std::string& n : names)
      if (!set.count(n)) std::abort();

    installed = backup.info;
    log = std::make_unique<CBackupLog>(Mode::Restore, std::vector<std::string>{logs.string()}, "");
    snapshot = top / "registry.snap";
    if (!SaveRegistrySnapshot(snapshot.string(), log.get())) std::abort();
    keysBefore = KeyLines(top / "before.reg");
    tree = std::make_unique<korv::fuzz::TreeSnapshot>(inst, std::vector<fs::path>{"log"});
  }
};

void CheckPlan(const Setup& setup, const CRestoreJob& job) {
  const std::string inst = setup.inst.string();
  const std::string system = (korv::SysRoot() / "system").string();
  std::string msgbox;
  for (const auto& r : setup.installed.records)
    if (r.type == kMainProduct) msgbox = r.msgboxFolder;
  for (const CDefFileEntry& e : job.defFiles) {
    if (e.target.empty()) continue;
    // The installation, its mail box, or the system root's system folder
    // (the speech word list).
    KORV_FUZZ_CHECK(Beneath(e.target, inst) || Beneath(e.target, msgbox) || Beneath(e.target, system));
    KORV_FUZZ_CHECK(Beneath(e.backup, inst) || Beneath(e.backup, msgbox) || Beneath(e.backup, system));
    KORV_FUZZ_CHECK(Beneath(e.source, job.extractFolder));
  }
  for (const std::string& made : job.madeFolders) KORV_FUZZ_CHECK(Beneath(made, inst));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(setup.extract, ec)) fs::remove_all(e.path(), ec);
  const std::string& replaced = setup.names[data[0] % setup.names.size()];
  for (const auto& [name, bytes] : setup.set)
    if (name != replaced) korv::fuzz::WriteFile(setup.extract / name, bytes);
  korv::fuzz::WriteFile(setup.extract / replaced, data + 1, size - 1);

  CConsoleRun run;
  run.mode = Mode::Restore;
  run.stamp = setup.extract.filename().string().substr(11);
  run.workFolder = setup.top.string();
  run.info = setup.installed;
  run.options.fromPYX = data[0] & 0x40;
  run.options.fromNVS = data[0] & 0x80;
  run.log = std::make_unique<CBackupLog>(Mode::Restore, std::vector<std::string>{setup.logs.string()}, "");
  CRestoreJob job(run);
  job.setPath = (setup.top / "set.exp").string();
  job.extractFolder = setup.extract.string();
  job.fileInfoList = FindInFolderTree(job.extractFolder, "KorExportIMF_");
  job.exportIni = FindInFolderTree(job.extractFolder, "KorExportIni_");
  if (!job.exportIni.empty()) LoadImportInfo(job.exportIni, &job.imported, run.log.get());
  CBackupLog* log = run.log.get();
  if (job.CheckRestoreProduct() == 0 && job.CheckRestoreBNM() != 435 && job.CheckRestoreFile() == 0 &&
      job.GetDefFileInfo() == 0) {
    CheckPlan(setup, job);
    const std::string test = FindInFolderTree(job.extractFolder, kRegTestName);
    if (!test.empty() && KorRestoreRegFile(test, log)) {
      GetExcDelRegList(run.info, job.imported, &job.lists, log);
      std::vector<std::string> files, notRestored, created;
      for (const auto& p : job.imported.products) {
        if (!p.restore || p.fileName.empty()) continue;
        const std::string file = FindInFolderTree(job.extractFolder, p.fileName);
        if (file.empty()) continue;
        CConvertContext cx;
        cx.exclusion = &job.lists.exclusion;
        cx.notNotify = &job.lists.notNotify;
        cx.notRestored = &notRestored;
        cx.createdFolders = &created;
        cx.fromPYX = run.options.fromPYX;
        cx.fromNVS = run.options.fromNVS;
        for (const auto& r : run.info.records) {
          if (r.productId == p.productId) cx.installFolder = r.installFolder;
          if (r.type == kMainProduct) cx.machineMsgBox = r.msgboxFolder;
        }
        cx.backupMsgBox = job.imported.msgboxPath;
        cx.errorDetail = &run.errorDetail;
        std::string text = Slurp(file), why;
        std::vector<std::string> lost;
        if (!KorTakeOverSecrets(text, &lost, log, &why)) continue;
        korv::fuzz::WriteFile(file, text);
        if (KorConvertRegFile(file, p, cx, log) == 0) files.push_back(file);
      }
      for (const std::string& made : created) KORV_FUZZ_CHECK(Beneath(made, setup.inst.string()));
      size_t failed = 0;
      if (!files.empty() && KorImportRegistry(job.lists, files, &failed, log) == 0) {
        const auto roots = RestoreRegistryRoots();
        for (const std::string& key : KeyLines(setup.top / "after.reg")) {
          if (setup.keysBefore.count(key)) continue;
          bool inRoot = false;
          for (const std::string& root : roots) {
            const std::string full = "[HKEY_LOCAL_MACHINE\\" + root;
            inRoot = inRoot || (key.size() > full.size() && strncasecmp(key.c_str(), full.c_str(), full.size()) == 0 &&
                                (key[full.size()] == '\\' || key[full.size()] == ']'));
          }
          if (!inRoot) std::fprintf(stderr, "a key outside the roots: %s\n", key.c_str());
          KORV_FUZZ_CHECK(inRoot);
        }
      }
    }
  }

  setup.outside.Check();
  KORV_FUZZ_CHECK(RestoreRegistrySnapshot(setup.snapshot.string(), setup.log.get()));
  setup.tree->Restore();
  return 0;
}
