// The restore itself: the checked set's registry exports converted for this
// machine, the definition files saved beside themselves, cleared and put
// back, the registry imported in one transaction, the fix-ups, and on any
// failure after the first change everything put back as it was.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <functional>
#include <sstream>

#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korvbackup/fileplan.h"
#include "korvbackup/fixups.h"
#include "korvbackup/folderops.h"
#include "korvbackup/helpers.h"
#include "korvbackup/libdata.h"
#include "korvbackup/permmerge.h"
#include "korvbackup/productinfo.h"
#include "korvbackup/regconvert.h"
#include "korvbackup/regrestore.h"
#include "korv/sysroot.h"
#include "korvbackup/restore.h"
#include "korvhelpers/korvhelpers.h"

namespace korv::backup {

namespace {

// KindOf compares the set's folder names through this, so "LIB" and "lib" give the same kind. It
// works on C strings, which end at the first zero byte.
bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }
// lstat looks at the entry itself, so a symbolic link counts as existing even when its goal is
// gone. A call that fails for another reason, such as a parent folder that may not be searched,
// also reads as "not there".
bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}
// A link to a folder answers false, because the link is not followed. The phases below use this to
// choose between a folder to save and a place that is still to be made.
bool IsDir(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// Reads errno at the moment it is called, so it has to come straight after the failing call. A log
// call or a file access in between could replace the number.
std::string Err() { return "[GetLastError()=" + std::to_string(errno) + "]"; }
// 0600 gives the owner read and write and takes all rights from group and others. The restore
// calls it ahead of a copy onto an existing file, so that a read-only mode does not stop the
// account that owns the file from writing it.
bool SetNormalMode(const std::string& p) { return ::chmod(p.c_str(), 0600) == 0; }

// Reads in binary, so line ends come through byte for byte. An empty file is a success with an
// empty string. The output is set even when reading broke off, so a caller has to look at the
// return value before using the text.
bool ReadAll(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return !in.bad();
}
// A work copy of the set (in the restore's private work folder) written
// again with its passwords under this installation's key: a file's mode,
// which the copy into the installation keeps.
bool WriteAll(const std::string& path, const std::string& bytes) {
  const int e = korv::files::Replace(path, bytes, korv::files::Kind::File);
  // Replace hands its error number back as a return value. Copying it to errno lets the caller's
  // log line show it through Err().
  errno = e;
  return e == 0;
}

// DataFiles: any other folder below DATA, whose own files the set lists.
enum class Kind { File, Ini, Lib, Data, FilteredData, DataFiles, Folder, FolderCreate, Template, Script, ScriptCreate, LibFlag };

// Decides how every later phase treats an entry, so a name moved to another kind changes saving,
// clearing, copying and rollback together. The order matters: the exact names under DATA come
// before the general "DATA\" test. "DATA\SCRIPT\SCRIPT0" gives FilteredData, "DATA\Other" gives
// DataFiles, and "lib\group" matches nothing and ends as LibFlag.
Kind KindOf(const std::string& f) {
  if (Same(f, "system32")) return Kind::File;
  if (Same(f, "program\\korvane.ini")) return Kind::Ini;
  if (Same(f, "LIB")) return Kind::Lib;
  if (Same(f, "DATA")) return Kind::Data;
  if (Same(f, "DATA\\MODEMINF") || Same(f, "DATA\\SCRIPT\\SCRIPT0")) return Kind::FilteredData;
  if (Same(f, "MsgBox\\送信待機箱") || Same(f, "launcher")) return Kind::Folder;
  if (Same(f, "V3\\etc")) return Kind::FolderCreate;
  if (Same(f, "DATA\\Template")) return Kind::Template;
  for (const char* s : {"DATA\\SCRIPT\\SCRIPT2\\guidance", "DATA\\SCRIPT\\IpTelScript2\\guidance", "DATA\\SCRIPT\\SCRIPT2\\CALLIN",
                        "DATA\\SCRIPT\\SCRIPT2\\CALLOUT", "DATA\\SCRIPT\\IpTelScript2\\CALLOUT_IPTELDEFAULT"})
    if (Same(f, s)) return Kind::Script;
  if (Same(f, "DATA\\SCRIPT\\IpTelScript\\guidance") || Same(f, "DATA\\SCRIPT\\IpTelScript\\CALLOUT_IPTELDEFAULT"))
    return Kind::ScriptCreate;
  // The length test asks for at least one character after the backslash. "DATA\" alone has five
  // characters and therefore falls through to LibFlag.
  if (f.size() > 5 && Same(f.substr(0, 5), "DATA\\")) return Kind::DataFiles;
  return Kind::LibFlag;
}

// Kinds whose listed files are saved, copied and dropped one by one: every
// file the set brings for them comes back, whatever the older list of
// names said (the restore log names each one).
bool FileByFile(Kind k) { return k == Kind::Data || k == Kind::FilteredData || k == Kind::DataFiles; }

// Folder kinds whose saved copy is a whole folder.
bool FolderSaved(Kind k) {
  return k == Kind::Folder || k == Kind::FolderCreate || k == Kind::Template || k == Kind::Script || k == Kind::ScriptCreate;
}

// The monitor folders below the main product's lib that a full restore clears before copying. A
// sub-folder that matches none of these names is left as it stands. A network-only run uses its
// own three names in place of this table.
constexpr const char* kLibFolders[] = {"lib\\group",    "lib\\ProcMon",  "lib\\mdetect",    "lib\\NetMon",     "lib\\schedule",
                                       "lib\\Network",  "lib\\mailchk",  "lib\\inputchk",   "lib\\Command",    "lib\\calender",
                                       "lib\\FileMon",  "lib\\MsgMon",   "lib\\DrvMon",     "lib\\DevMon",     "lib\\SrvcMon",
                                       "lib\\SnmpMon",  "lib\\DiskcapMon", "lib\\CallinMon", "lib\\Other",     "lib\\WebSrvMon",
                                       "lib\\PowerMon"};

// A library sub-folder path ('/' here) against a "lib\X" name.
bool PathHolds(const std::string& path, const char* libName) {
  // The table holds names with a backslash while the paths on disk have '/'. "lib\group" is turned
  // into "lib/group" and then looked for inside the path, regardless of case, so the installation
  // folder in front of it does not matter.
  std::string n = libName;
  for (auto& c : n)
    if (c == '\\') c = '/';
  return SearchNoCase(path, n).has_value();
}

// The files of a library folder that the saving phase copies beside themselves.
std::vector<std::string> LibSavedNames(const std::string& folder) {
  // A folder that cannot be opened gives an empty list and no error. The plan is written from this
  // list before the copies are made, so the filter below has to agree with what KorCopyDelLibFile
  // copies. A file missing here would be unknown to a rollback.
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    struct stat st;
    // Lets plain files through and nothing else: ".", "..", sub-folders and links drop out, as
    // does an entry that vanished between readdir and this call.
    if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A match anywhere in the name is enough to leave the file out. find distinguishes case, which
    // is why the first name is tested in two spellings.
    if (n.find("DefaultUser_Page") != std::string::npos || n.find("defaultuser_page") != std::string::npos ||
        n.find("kvnnthld.ini") != std::string::npos)
      continue;
    out.push_back(n);
  }
  ::closedir(d);
  return out;
}
// The names of the list that the folder holds as plain files.
std::vector<std::string> ExistingNames(const std::string& folder, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    struct stat st;
    // The names come from the set, so each is checked as a plain file name before it is joined to
    // the folder. Names the folder does not hold yet are left out, since there is nothing to save
    // for them.
    if (korv::path::IsSafeFileName(n) && ::lstat((folder + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(n);
  }
  return out;
}

// A folder of the installation itself: rel resolved beneath it, no link on the way.
bool FolderBeneath(const std::string& install, const char* rel) {
  if (install.empty()) return false;
  // The descriptor is a probe and is closed at once. O_DIRECTORY makes the open fail for a plain
  // file, so a true answer means a folder was really reached. It tells nothing about later: a
  // caller that deletes has to ask again.
  const int fd = korv::path::OpenBeneath(install, rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The folders a network-only run puts back. takesPart combines this with the main product, so
// entries of the other products drop out of such a run altogether.
bool NetOnlyFolder(const std::string& f) { return Same(f, "lib\\group") || Same(f, "lib\\schedule") || Same(f, "lib\\calender"); }

}  // namespace

// Walks the extracted set and sorts what no plan entry claims into two lists: ruledOut for files a
// rule of this machine holds back, leftMembers for the rest. It needs defFiles, skipped and byRule
// filled first. Both lists are emptied at the start, so it can be called again. The return value
// counts leftMembers and not the ruled-out files.
size_t CRestoreJob::ListLeftMembers() {
  leftMembers.clear();
  ruledOut.clear();
  if (extractFolder.empty()) return 0;
  // What the plan puts back: the listed files, and the whole tree of a
  // folder that goes back as a folder.
  std::set<std::string> planned;
  std::vector<std::string> trees;
  for (const auto& e : defFiles) {
    // The restore passes over an entry without file names as well, so its files must not count as
    // planned and will show up in the report.
    if (e.source.empty() || e.fileNames.empty()) continue;
    const Kind k = KindOf(e.folderName);
    // These cases mirror the copy step of the restore: one fixed file for this kind, the source
    // itself for the ini, single names for lib and data, a whole tree for the rest. A change to
    // what is copied there has to be made here too, or the report names the wrong files.
    if (k == Kind::File) planned.insert(e.source + "/speechtalk.wrd");
    else if (k == Kind::Ini) planned.insert(e.source);
    else if (k == Kind::Lib || FileByFile(k))
      for (const auto& n : e.fileNames) planned.insert(e.source + "/" + n);
    else trees.push_back(e.source + "/");
  }
  // The set's own work files lie beside its file info list.
  const std::string own = fileInfoList.substr(0, fileInfoList.find_last_of('/') + 1);
  const std::string list = extractFolder + "/KorImportTMP.txt";  // the cabinet tool's list of this run
  std::error_code ec;
  std::vector<std::string> found;
  // The error_code forms keep a folder that cannot be read from throwing. The walk then ends early
  // and the report covers what was found up to there.
  for (auto it = std::filesystem::recursive_directory_iterator(extractFolder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Folders are not reported themselves, their contents are. A link to a folder is not entered
    // by the walk, so it is treated as a member of its own.
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    const std::string path = it->path().string();
    if (path == list || planned.count(path)) continue;
    // The tree names end in '/', so a prefix match stops at a folder border: the tree
    // "x/launcher/" claims "x/launcher/a.ini" but not "x/launcher2/a.ini".
    if (std::any_of(trees.begin(), trees.end(), [&](const std::string& t) { return path.rfind(t, 0) == 0; })) continue;
    // Leaves out work files lying directly in that folder whose names begin with the nine
    // characters "KorExport". The same name one folder deeper is still reported. If fileInfoList
    // has no '/', find_last_of gives npos, npos + 1 is 0, own stays empty and the test is off.
    if (!own.empty() && path.rfind(own, 0) == 0 && path.find('/', own.size()) == std::string::npos &&
        path.compare(own.size(), 9, "KorExport") == 0)
      continue;
    found.push_back(path);
  }
  // A directory walk has no fixed order; sorting gives the same report for the same set.
  std::sort(found.begin(), found.end());
  for (const auto& path : found) {
    const auto why = skipped.find(path);
    // Both entries are needed to count as ruled out: byRule marks the file and skipped holds the
    // reason. A file with a reason but no mark goes to leftMembers with that reason. The path
    // loses its extract folder but keeps the slash, so "/w/DATA/a.ini" under "/w" is shown as
    // "/DATA/a.ini".
    if (byRule.count(path) && why != skipped.end()) {
      ruledOut.emplace_back(path.substr(extractFolder.size()), why->second);
      continue;
    }
    leftMembers.emplace_back(path.substr(extractFolder.size()),
                             why != skipped.end() ? why->second : "バックアップファイルの定義ファイルの一覧にありません");
  }
  return leftMembers.size();
}

// Returns 0 or a result number that ResultText turns into the message. The steps sit in a
// do-while(false), so a failing step sets result and breaks to the common end. There saved
// decides: if it is false, the folders made so far are removed and nothing else is undone; if it
// is true, the file plan and the registry snapshot are used to go back.
int KorRestoreBackupFile(CRestoreJob& job) {
  CConsoleRun& run = job.run;
  CBackupLog* log = run.log.get();
  const Mode mode = run.mode;
  // A network-only run: no registry export is converted or imported, and three lib folders of the
  // main product are the sole definition files that take part.
  const bool netOnly = run.options.importKind == 1;
  log->Debug("--------- KorRestoreBackupFile(リストアメイン) ---------");
  int result = 0;
  // mainLib and subLib change their meaning on the way. While saving they say that a product has
  // lib or filtered data entries; from the delete phase on they carry the product's oldRelease
  // rule.
  bool saved = false, ok = true, mainLib = false, subLib = false;
  std::vector<std::string> libSubDirs, notRestored, created, outside;
  // The service's own copies of lib and data, made again from them at its
  // next start: removed after the saving, put back by a rollback.
  std::vector<std::string> serviceCopies;
  std::string port;
  const std::string pending = PendingFolder(run.info);
  // Every file and folder the file phases may change, kept beside the
  // registry snapshot: recovery, and the next run after a kill, work from it.
  CFilePlan plan(pending);
  std::string impFolder, impName, impCopy, scheduleFile;
  auto& products = job.imported.products;

  // The answer is handed as a flag to the delete and copy helpers, and it also decides whether lib
  // files whose names begin with '$' are left out.
  auto oldRelease = [](const CImportProduct& p) { return p.relation == 0; };
  // The one filter shared by planning, saving, clearing, copying and dropping the copies. If one
  // of these phases used a different test, a folder could be cleared without having been saved, or
  // a copy could be left behind.
  auto takesPart = [&](const CDefFileEntry& e, const CImportProduct& p) {
    if (e.fileNames.empty() || e.productId != p.productId) return false;
    return !netOnly || (p.type == kMainProduct && NetOnlyFolder(e.folderName));
  };
  const CProductRecord* mainRec = nullptr;
  for (const auto& r : run.info.records)
    if (r.type == kMainProduct) {
      mainRec = &r;
      break;
    }

  do {
    // The monitor folders this makes are the restore's too: a rollback removes them.
    std::vector<std::string> libBefore, libAfter;
    // Listing the sub-folders before and after the call shows which ones it made. Folders that
    // were there already must not enter created, because a rollback tries to remove what is listed
    // there.
    if (mainRec) {
      KorGetSubDirList(mainRec->installFolder + "/lib", &libBefore, nullptr);
      KorCreateLibFolder(mainRec->installFolder, log);
      KorGetSubDirList(mainRec->installFolder + "/lib", &libAfter, nullptr);
    }
    for (const auto& d : libAfter)
      if (std::find(libBefore.begin(), libBefore.end(), d) == libBefore.end()) created.push_back(d);
    log->Debug("▼Prepare DefFile");
    if ((result = job.GetDefFileInfo()) != 0) {
      log->Debug("GetDefFileInfo()=FAILED");
      break;
    }
    log->Debug("GetDefFileInfo()=SUCCESS");
    // The command permissions (program/korvane.ini) lie in the program
    // folder, which only its owner (root) may write: another account's
    // restore leaves them as they are and says so.
    for (auto it = job.defFiles.begin(); it != job.defFiles.end();) {
      const std::string folder = it->target.substr(0, it->target.find_last_of('/'));
      // An entry that stays moves the iterator on; one that is dropped takes the iterator erase
      // returns, because the old one is no longer valid.
      if (KindOf(it->folderName) != Kind::Ini || it->source.empty() || ::access(folder.c_str(), W_OK) == 0) {
        ++it;
        continue;
      }
      // The reason and the mark are both set, so that ListLeftMembers puts the file under
      // ruledOut. With the entry gone from defFiles the file is no longer planned, which is how
      // the walk comes to find it. This loop therefore has to run before that call.
      job.skipped[it->source] = folder + " はこのアカウントでは書き換えられません（root でリストアすると戻ります）";
      job.byRule.insert(it->source);
      it = job.defFiles.erase(it);
    }
    // What the set holds that nothing puts back is named before anything changes.
    job.ListLeftMembers();
    if (!job.ruledOut.empty()) {
      log->Result("★次のファイルはこのマシンの状態のためリストアしません", 1);
      for (const auto& [member, why] : job.ruledOut) {
        // The result log gives the reason just for files a restore as root would bring back; the
        // debug log gets it for every one.
        log->Result("★" + member + (why.find("root でリストア") != std::string::npos ? " : " + why : ""), 1);
        log->Debug("RuledOutMember : " + member + " : " + why);
      }
      log->Result("", 1);
    }
    if (!job.leftMembers.empty()) {
      log->Result("★次のファイルはバックアップファイルにありますが、リストアしません（理由）", 1);
      for (const auto& [member, why] : job.leftMembers) {
        log->Result("★" + member + " : " + why, 1);
        log->Debug("NotRestoredMember : " + member + " : " + why);
      }
      log->Result("", 1);
    }
    // Put in front because the undo loops at the end call rmdir from first to last, so these
    // folders are tried before the monitor folders made earlier.
    created.insert(created.begin(), job.madeFolders.begin(), job.madeFolders.end());

    // Stored passwords of the set's data files come under this
    // installation's key before anything is copied.
    std::vector<std::string> lost;
    for (auto& e : job.defFiles) {
      // Waiting mails are no settings: they come back as they are.
      if (Same(e.folderName, "MsgBox\\送信待機箱")) continue;
      // Takes the last part of the folder name, so the file a.ini of "DATA\SCRIPT\SCRIPT0" is
      // passed on as "SCRIPT0/a.ini". A name without a backslash is used whole.
      const size_t cut = e.folderName.find_last_of('\\');
      const std::string folderName = cut == std::string::npos ? e.folderName : e.folderName.substr(cut + 1);
      for (const auto& n : e.fileNames) {
        const std::string path = e.source + "/" + n;
        std::string text, why;
        // An entry whose source is a single file, such as the ini, is passed over here, and so is
        // a listed file that cannot be read. Neither ends the restore at this point.
        if (!IsDir(e.source) || !ReadAll(path, &text)) continue;
        const std::string before = text;
        if (!KorTakeOverFileSecrets(folderName + "/" + n, text, &lost, log, &why)) {
          log->Debug("KorTakeOverFileSecrets()=FAILED : " + why);
          // A password this installation cannot encipher: named, and nothing is restored.
          log->Result("★" + why, 1);
          result = 462;
          break;
        }
        // Writes just the files whose text changed. Only the extracted work copy is touched, so a
        // failure here leaves the installation as it was.
        if (text != before && !WriteAll(path, text)) {
          log->Debug("WriteFile()=FAILED" + Err() + " : " + path);
          result = 462;
          break;
        }
      }
      if (result) break;
    }
    if (result) break;

    log->Debug("▼Prepare RegData");
    std::vector<std::string> regFiles;
    std::vector<const CImportProduct*> regProducts;
    if (!netOnly) {
      const std::string test = FindInFolderTree(job.extractFolder, "KorExportREGTEST.txt");
      // The set brings a small registry file that is imported as a trial before anything is
      // converted. If it is missing or cannot be imported, the run ends with 461 while the
      // definition files are still untouched.
      if (test.empty() || !KorRestoreRegFile(test, log)) {
        result = 461;
        run.errorDetail = ResultDetailText(461, mode);
        break;
      }
      // Fills the lists that the conversion below reads and that KorImportRegistry gets later, so
      // it has to come before both.
      GetExcDelRegList(run.info, job.imported, &job.lists, log);
      for (const auto& p : products) {
        if (!p.restore) continue;
        std::string installed;
        for (const auto& r : run.info.records)
          if (r.productId == p.productId) installed = r.installFolder;
        // The backed-up install folder is a text prefix for the conversion
        // only: a set may name any folder, so nothing is renamed for it.
        const std::string file = p.fileName.empty() ? std::string() : FindInFolderTree(job.extractFolder, p.fileName);
        // A product without an export in the set is passed over. It gets no entry in regFiles or
        // regProducts, which keeps the two lists in step.
        if (file.empty()) continue;
        CConvertContext cx;
        cx.exclusion = &job.lists.exclusion;
        cx.notNotify = &job.lists.notNotify;
        // These pointers lead to lists shared by all products. The messages after the loop are
        // therefore written once for the whole set and not per product.
        cx.notRestored = &notRestored;
        cx.createdFolders = &created;
        cx.fromPYX = run.options.fromPYX;
        cx.fromNVS = run.options.fromNVS;
        cx.installFolder = installed;
        cx.machineMsgBox = mainRec ? mainRec->msgboxFolder : std::string();
        cx.backupMsgBox = job.imported.msgboxPath;
        cx.backupSystemRoot = job.imported.systemRoot;
        cx.outside = &outside;
        cx.errorDetail = &run.errorDetail;
        // Before the filters: a transfer-key text holds "$", which they
        // would take for a value to leave out.
        std::string text, why;
        // The three calls stop at the first failure. why is filled by the middle one, so a file
        // that could not be read or written ends with 462 but without a line of its own in the
        // result log.
        if (!ReadAll(file, &text) || !KorTakeOverSecrets(text, &lost, log, &why) || !WriteAll(file, text)) {
          log->Debug("KorTakeOverSecrets()=FAILED : " + why);
          if (!why.empty()) log->Result("★" + why, 1);
          result = 462;
          break;
        }
        if ((result = KorConvertRegFile(file, p, cx, log)) != 0) break;
        // The file and its product are added together. A failed import reports the index of a
        // file, and the same index then gives the product for the message.
        regFiles.push_back(file);
        regProducts.push_back(&p);
      }
      if (result) break;
      std::vector<std::string> summary;
      for (const auto& n : notRestored) {
        // Several exports can name the same setting; it is shown once, with case ignored.
        bool seen = false;
        for (const auto& s : summary) seen = seen || Same(s, n);
        if (!seen) summary.push_back(n);
      }
      if (!summary.empty()) {
        log->Result(ResultText(1202, mode), 1);
        for (const auto& s : summary) {
          run.settingsChanged = true;
          log->Result("★" + s, 1);
          log->Debug("★" + s);
        }
        log->Result("", 1);
      }
      // Restored, but naming a place outside this installation: for the user to check.
      if (!outside.empty()) {
        log->Result("次の設定はこのインストールの外を指しています。確認してください", 1);
        for (const auto& o : outside) {
          log->Result("★" + o, 1);
          log->Debug("★Outside : " + o);
        }
        log->Result("", 1);
      }
    }
    if (!lost.empty()) {
      // Passwords that could not be deciphered are no failure. They were collected from data files
      // and registry exports alike, and the flag records that the restored settings differ from
      // the backed-up ones.
      run.settingsChanged = true;
      log->Debug("Undecipherable stored passwords : " + std::to_string(lost.size()));
      log->Result("★転送キーで復号できないパスワードを空にしました。パスワードを再度入力してください", 1);
      for (const auto& l : lost) {
        log->Result("★" + l, 1);
        log->Debug("★Undecipherable : " + l);
      }
      log->Result("", 1);
    }

    // Definition files saved beside themselves.
    log->Debug("▼DefFile Backup");
    saved = true;
    // The snapshot goes first, so a run killed from here on is undone.
    if (!KorBeginRegistryPhase(pending, log)) {
      // No definition file has been changed yet, so the end must take the short way and not try a
      // recovery from a snapshot that was not completed.
      saved = false;
      KorEndRegistryPhase(pending, log);
      result = 485;
      break;
    }
    {
      // Set by entries of the LibFlag kind. They decide whose lib sub-folders are listed, planned
      // and saved as whole folders below.
      bool planMain = false, planSub = false;
      for (const auto& p : products) {
        if (!p.hasDefFiles) continue;
        for (const auto& e : job.defFiles) {
          if (!takesPart(e, p)) continue;
          const Kind k = KindOf(e.folderName);
          if (k == Kind::File || k == Kind::Ini) {
            plan.AddFile(e.target, e.backup);
            continue;
          }
          // A target that is not there yet has no contents to save. It is planned as a new tree,
          // so that undoing means removing what the restore put there.
          if (!IsDir(e.target)) plan.AddNewTree(e.target, "/");
          else if (k == Kind::Lib) plan.AddFolderFiles(e.target, LibSavedNames(e.target), false);
          else if (FileByFile(k)) plan.AddFolderFiles(e.target, ExistingNames(e.target, e.fileNames), false);
          else if (FolderSaved(k)) plan.AddFolder(e.target, e.backup);
          if (k == Kind::LibFlag) (p.type == kMainProduct ? planMain : planSub) = true;
        }
      }
      for (const auto& r : run.info.records)
        if ((planMain && r.type == kMainProduct) || (planSub && r.type == kMotionDetector))
          KorGetSubDirList(r.installFolder + "/lib", &libSubDirs, log);
      // The last argument tells the plan whether the folder was there before this run. It is false
      // for the monitor folders made at the start.
      for (const auto& d : libSubDirs)
        plan.AddFolder(d, d + "_Back", std::find(created.begin(), created.end(), d) == created.end());
      for (const auto& p : products) {
        if (!p.hasDefFiles) continue;
        for (const auto& r : run.info.records) {
          if (r.productId != p.productId) continue;
          for (const char* rel : {"service/lib", "service/data"}) {
            // service/data is handled for the main product alone, service/lib for every product
            // with definition files. The delete loop repeats this test and has to stay the same.
            if (std::strcmp(rel, "service/data") == 0 && p.type != kMainProduct) continue;
            const std::string d = r.installFolder + "/" + rel;
            // Two products or records can lead to the same folder. Without this test it would be
            // planned and copied twice.
            if (std::find(serviceCopies.begin(), serviceCopies.end(), d) != serviceCopies.end()) continue;
            if (!FolderBeneath(r.installFolder, rel)) {
              if (Exists(d)) log->Debug("KorDeleteAllDirectory()=Excluded : " + d);
              continue;
            }
            // This list is also the permission to delete: the delete phase clears a service folder
            // only if it is found here, which means a copy of it was made.
            serviceCopies.push_back(d);
            plan.AddFolder(d, d + "_Back");
          }
        }
      }
      for (const auto& c : created) plan.AddMadeFolder(c);
      plan.AddWorkFolder(run.workFolder);
      // The message box's schedule file, which a fix-up deletes.
      std::unique_ptr<korv::reg::Key> k;
      // The path is read now, while the registry still holds this machine's own value. The import
      // may replace it, and the plan has to name the schedule file that exists before that.
      std::string box;
      if (!netOnly &&
          korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + ProductRoot(kMainProduct) + "\\Mail\\Path", k) == korv::reg::Status::Ok &&
          k->GetString("MsgBoxPath", box) == korv::reg::Status::Ok && !box.empty()) {
        scheduleFile = box + "/schedule.dat";
        plan.AddFile(scheduleFile, scheduleFile + "_Back");
      }
      // The copy of the set beside the logs replaces the last one restored.
      for (const auto& r : run.info.records)
        if (!r.logFolder.empty() && IsDir(r.logFolder)) {
          // The first recorded log folder that exists is taken; if there is none, the folder of
          // the run's own log serves.
          impFolder = r.logFolder;
          break;
        }
      if (impFolder.empty()) impFolder = log->LogFolder();
      if (!impFolder.empty()) {
        // "/a/full.set.exp" becomes "full.set" and then "full.set.imp": only the part after the
        // last dot is exchanged. A name without a dot simply gets ".imp" added.
        impName = job.setPath.substr(job.setPath.find_last_of('/') + 1);
        const size_t dot = impName.find_last_of('.');
        impName = (dot == std::string::npos ? impName : impName.substr(0, dot)) + ".imp";
        impCopy = impFolder + "/" + impName;
        plan.AddFile(impCopy, impCopy + "_Back");
      }
      // The plan must be on disk before the first copy is made, because recovery works from it. If
      // it cannot be written, nothing has been copied yet and the run ends as an abort.
      if (!plan.Write(log)) {
        saved = false;
        KorEndRegistryPhase(pending, log);
        result = 485;
        break;
      }
    }
    for (const auto& p : products) {
      if (!p.hasDefFiles) continue;
      for (const auto& e : job.defFiles) {
        if (!takesPart(e, p)) continue;
        const Kind k = KindOf(e.folderName);
        if (k == Kind::File || k == Kind::Ini) {
          if (Exists(e.target)) {
            const int err = KorCopyFile(e.target, e.backup);
            log->Debug(err == 0 ? "CopyFile()=SUCCESS : " + e.target + "->" + e.backup
                                : "CopyFile()=FAILED[GetLastError()=" + std::to_string(err) + "] : " + e.target + "->" + e.backup);
            // The other entries of this product are still tried and logged; the check after the
            // inner loop then stops before the next product.
            if (err) ok = false;
          }
        } else if (k == Kind::Lib) {
          // The call stands left of "&& ok" on purpose: the other way round, an earlier failure
          // would keep it from running and the log would miss its outcome.
          ok = KorCopyDelLibFile(e.target, false, false, log) && ok;
        } else if (FileByFile(k)) {
          if (IsDir(e.target)) ok = KorCopyDelDataFile(e.target, kDataSave, e.fileNames, log) && ok;
          if (k == Kind::FilteredData) (p.type == kMainProduct ? mainLib : subLib) = true;
        } else if (FolderSaved(k)) {
          if (IsDir(e.target)) ok = KorCopyDirectory(log, e.target, e.backup, false) && ok;
        } else {
          (p.type == kMainProduct ? mainLib : subLib) = true;
        }
      }
      if (!ok) break;
    }
    // The two single files that belong to no entry of defFiles: the kept copy of the set and the
    // schedule file. An empty name means that the file plays no part in this run.
    for (const std::string* f : {&impCopy, &scheduleFile}) {
      if (!ok || f->empty() || !Exists(*f)) continue;
      const int err = KorCopyFile(*f, *f + "_Back");
      log->Debug(err == 0 ? "CopyFile()=SUCCESS : " + *f + "->" + *f + "_Back"
                          : "CopyFile()=FAILED[GetLastError()=" + std::to_string(err) + "] : " + *f + "->" + *f + "_Back");
      if (err) ok = false;
    }
    if (ok)
      for (const auto& d : libSubDirs) ok = KorCopyDirectory(log, d, d + "_Back", false) && ok;
    if (ok)
      for (const auto& d : serviceCopies) ok = KorCopyDirectory(log, d, d + "_Back", false) && ok;
    // Only complete copies are ever put back.
    if (ok && !plan.MarkSaved(log)) ok = false;
    if (!ok) {
      // saved stays true, so the end goes through the plan. As that is not marked saved, the
      // copies are dropped and the files, still untouched, are not overwritten by half-made ones.
      result = 485;
      break;
    }

    log->Debug("▼DefFile Delete");
    // The flags are about to be used for the oldRelease rule, so what the saving phase learned is
    // kept in these two constants for the sub-folder loop.
    const bool mainLibSaved = mainLib, subLibSaved = subLib;
    mainLib = subLib = false;
    for (const auto& p : products) {
      if (!p.hasDefFiles) continue;
      const bool rule = oldRelease(p);
      for (const auto& e : job.defFiles) {
        if (!takesPart(e, p)) continue;
        const Kind k = KindOf(e.folderName);
        // These folders are not cleared. Their files are copied over what is there, so files of
        // this machine that the set does not hold remain.
        if (k == Kind::Template || k == Kind::Script || k == Kind::ScriptCreate) continue;
        bool& flag = p.type == kMainProduct ? mainLib : subLib;
        if (k == Kind::File) {
          if (Exists(e.target))
            log->Debug(SetNormalMode(e.target) ? "SetFileAttributes(Normal)=SUCCESS : " + e.target
                                               : "SetFileAttributes(Normal)=FAILED" + Err() + " : " + e.target);
          // rule belongs to the product and not to the entry, so it does not matter which entry
          // sets the flag last. It reaches KorDeleteDirectory in the sub-folder loop below.
          flag = rule;
        } else if (k == Kind::Lib) {
          // The copies just made lie in this same folder, beside the files to be cleared; that is
          // why "_Back" is handed over here. The folder kinds below keep their copy outside the
          // folder and pass an empty string.
          ok = KorDeleteDirectory(log, e.target, false, rule, "_Back") && ok;
        } else if (k == Kind::Folder || k == Kind::FolderCreate) {
          ok = KorDeleteDirectory(log, e.target, false, rule, "") && ok;
          if (k == Kind::FolderCreate) flag = rule;
        } else if (k == Kind::Data) {
          // Its files are copied over one by one: nothing to clear first.
          flag = rule;
        } else if (k == Kind::LibFlag || k == Kind::FilteredData) {
          flag = rule;
        }
      }
      // Only the copies saved above, found in this installation's records.
      for (const auto& r : run.info.records) {
        if (r.productId != p.productId) continue;
        for (const char* rel : {"service/lib", "service/data"}) {
          if (std::strcmp(rel, "service/data") == 0 && p.type != kMainProduct) continue;
          const std::string d = r.installFolder + "/" + rel;
          // Being in the list shows that the folder was saved. FolderBeneath is asked again right
          // before deleting, because the folder could have been replaced by a link since the plan
          // was made.
          if (std::find(serviceCopies.begin(), serviceCopies.end(), d) != serviceCopies.end() && FolderBeneath(r.installFolder, rel))
            KorDeleteAllDirectory(log, d);
        }
      }
    }
    log->Debug("Delete Lib Sub Folder = Start");
    const std::string mainFolder = mainLibSaved && mainRec ? mainRec->installFolder : std::string();
    std::string subFolder;
    for (const auto& r : run.info.records)
      if (subLibSaved && r.type == kMotionDetector) subFolder = r.installFolder;
    for (const auto& d : libSubDirs) {
      if (d.find(mainFolder) != std::string::npos) {
        bool listed = false;
        if (netOnly)
          listed = PathHolds(d, "lib\\group") || PathHolds(d, "lib\\schedule") || PathHolds(d, "lib\\calender");
        else
          for (const char* n : kLibFolders) listed = listed || PathHolds(d, n);
        if (listed) ok = KorDeleteDirectory(log, d, false, mainLib, "") && ok;
      } else if (!subFolder.empty() && d.find(subFolder) != std::string::npos) {
        for (const auto& p : products) {
          if (p.type != kMotionDetector) continue;
          // With another relation the sub-folder is cleared without further questions. With
          // relation 0 it is cleared only if an entry of the set names it; otherwise it may be one
          // the set knows nothing about, and it stays.
          if (!oldRelease(p)) {
            ok = KorDeleteDirectory(log, d, false, subLib, "") && ok;
            continue;
          }
          bool named = false;
          std::string low = d;
          // The cast is needed because tolower is undefined for negative values, which the bytes
          // of a Japanese name can be where char is signed.
          for (auto& c : low) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
          for (const auto& e : job.defFiles) {
            // "LIB" in lower case would be found in every path below lib and make each folder
            // count as named. Other names work as meant: "lib\FileMon" becomes "lib/filemon" and
            // matches its own folder.
            if (Same(e.folderName, "LIB")) continue;
            std::string f = e.folderName;
            for (auto& c : f) c = c == '\\' ? '/' : static_cast<char>(::tolower(static_cast<unsigned char>(c)));
            named = named || low.find(f) != std::string::npos;
          }
          if (named) ok = KorDeleteDirectory(log, d, false, subLib, "") && ok;
          else log->Debug("NewLib? Not Delete : " + d);
          break;
        }
      }
    }
    log->Debug("Delete Lib Sub Folder = End");
    if (!ok) {
      result = 485;
      break;
    }

    log->Debug("▼DefFile Restore");
    for (const auto& p : products) {
      if (!p.hasDefFiles) continue;
      const bool rule = oldRelease(p);
      if (!netOnly || p.type == kMainProduct) log->Result("[" + p.productName + " 定義ファイル] のリストアを開始します", 1);
      // Points into job.defFiles, which this loop does not change. It lets the message after the
      // loop name the entry that stopped the product.
      const CDefFileEntry* failing = nullptr;
      for (const auto& e : job.defFiles) {
        if (!takesPart(e, p)) continue;
        const Kind k = KindOf(e.folderName);
        auto copyOne = [&](const std::string& from, const std::string& to) {
          // The result is not looked at: if the mode could not be changed and this matters, the
          // copy that follows fails and is logged with its own error.
          if (Exists(to)) SetNormalMode(to);
          const int err = KorCopyFile(from, to);
          log->Debug(err == 0 ? "CopyFile()=SUCCESS : " + from + "->" + to
                              : "CopyFile()=FAILED[GetLastError()=" + std::to_string(err) + "] : " + from + "->" + to);
          if (err) ok = false;
        };
        if (k == Kind::File) {
          copyOne(e.source + "/speechtalk.wrd", e.target);
        } else if (k == Kind::Ini) {
          ok = KorCopyKorIni(e.target, e.source, log) && ok;
        } else if (k == Kind::Lib || FileByFile(k)) {
          // Data folders that this machine lacks are made first. If that fails, there stops the
          // loop at once, so the log has one error and not one for each file.
          bool there = true;
          if (k != Kind::Lib && !IsDir(e.target) && !KorCreateDirectory(log, e.target)) {
            log->Debug("KorCreateDirectory()=FAILED" + Err() + " : " + e.target);
            ok = there = false;
          }
          for (const auto& n : e.fileNames) {
            if (!there) break;
            // With the oldRelease rule, lib files such as "$a.dat" are left out and count as no
            // failure. Data files with such names are copied.
            if (k == Kind::Lib && rule && !n.empty() && n[0] == '$') {
              log->Debug("CopyFile()=Excluded : " + n);
              continue;
            }
            const int err = KorCopyFileBeneath(e.source, n, e.target, n);
            log->Debug(err == 0 ? "CopyFile()=SUCCESS : " + e.source + "/" + n + "->" + e.target + "/" + n
                                : "CopyFile()=FAILED[GetLastError()=" + std::to_string(err) + "] : " + e.source + "/" + n +
                                      "->" + e.target + "/" + n);
            // One failed file does not end the loop. The rest of the entry is still tried, and the
            // check after it then gives up the product.
            if (err) ok = false;
            // What came back of the data folders, file by file.
            else if (k != Kind::Lib) log->Result("[" + e.folderName + "\\" + n + "] をリストアしました", 1);
          }
        } else {
          // For these entries the target is made before the copy. PowerMon is named separately
          // because KindOf gives it the general LibFlag kind, for which nothing is created here.
          if ((k == Kind::FolderCreate || k == Kind::ScriptCreate || Same(e.folderName, "lib\\PowerMon")) &&
              !IsDir(e.target) && !KorCreateDirectory(log, e.target)) {
            log->Debug("KorCreateDirectory()=FAILED" + Err() + " : " + e.target);
            ok = false;
          } else if (k == Kind::Template && (run.options.fromPYX || run.options.fromNVS)) {
            ok = KorCopyDirNotMwToQX(log, e.source, e.target, rule) && ok;
          } else {
            ok = KorCopyDirectory(log, e.source, e.target, rule) && ok;
          }
        }
        if (!ok) {
          failing = &e;
          break;
        }
        if (e.report) log->Result("[" + e.displayName + "] をリストアしました", 1);
      }
      if (!ok) {
        result = 484;
        run.errorDetail = p.productName + ResultDetailText(484, mode);
        // Names the product in the message. A text set here also keeps the common end from writing
        // the general message for the same number again.
        run.resultOverride = p.productName + ResultText(484, mode);
        if (failing && failing->report) log->Result("[" + failing->displayName + "]" + ResultText(484, mode), 1);
        log->Result(run.resultOverride, 1);
        log->Result("", 1);
        break;
      }
      log->Result("", 1);
    }
    if (result) break;

    log->Debug("▼RegData Restore");
    if (!netOnly) {
      size_t failed = 0;
      if (KorImportRegistry(job.lists, regFiles, &failed, log) != 0) {
        ok = false;
        result = 482;
        // failed is the index of the export the import stopped at; an index beyond the list falls
        // back to the first product.
        const CImportProduct& p = *regProducts[failed < regProducts.size() ? failed : 0];
        run.errorDetail = p.productName + ResultDetailText(482, mode);
        run.resultOverride = p.productName + ResultText(482, mode);
        // Products with these two ids are left out of the result log, here and in the success
        // lines below. run.errorDetail is still set for them.
        if (!Same(p.productId, "BNM") && !Same(p.productId, "BNM1")) log->Result(run.resultOverride, 1);
        break;
      }
      for (const auto* p : regProducts)
        if (!Same(p->productId, "BNM") && !Same(p->productId, "BNM1")) log->Result(p->productName + ResultText(1101, mode), 1);
      log->Result("", 1);
    }

    log->Debug("▼Correct network.dat");
    std::vector<std::string> addresses;
    // True only if the query worked and gave at least one address, so addresses[0] can be used
    // wherever this has been checked.
    const bool haveAddresses = InterfaceIpv4Addresses(&addresses) && !addresses.empty();
    bool told = false;
    for (const auto& p : products) {
      if (!p.hasDefFiles) continue;
      for (const auto& e : job.defFiles) {
        if (!Same(e.folderName, "lib\\Network") || e.target.empty()) continue;
        const std::string file = e.target + "/network.dat";
        korv::helpers::CKorvProfile ini(file);
        const std::string own = ini.GetString("Own", "Addr", "");
        log->Debug(file);
        log->Debug("network.datIPAddress=" + own);
        // Without a known address the file is left as restored. The port is not read either, so
        // the default below is used for the web position.
        if (!haveAddresses) {
          log->Debug("MachineIPAddress=Get Failed.");
          continue;
        }
        for (const auto& a : addresses) log->Debug("MachineIPAddress=" + a);
        if (p.type == kMainProduct) {
          port = ini.GetString("Common", "PortNo", "");
          log->Debug("network.dat, PortNo=" + port);
        }
        bool mine = false;
        for (const auto& a : addresses) mine = mine || Same(a, own);
        // If the restored address is one of this machine's, it stays, even when it is not the
        // first in the list. Otherwise the first one replaces it, for instance after a move to
        // another machine.
        if (mine || !IsDir(e.target)) continue;
        ini.WriteString("Own", "Addr", addresses[0]);
        log->Debug("network.datIPAddress=" + addresses[0]);
        // Several products can pass over the same entry; the user is told once.
        if (!told && p.type == kMainProduct) {
          told = true;
          log->Result(p.productName + "[" + e.displayName + "] のＩＰアドレスを変更しました", 1);
        }
      }
    }
    if (port.empty()) port = "35000";
    KorOwnWebPosition(haveAddresses ? &addresses : nullptr, run.info.machineName, port, log);

    if (netOnly) {
      log->Debug("▼ Correct Admin User & Default Group (-im net)");
      for (const auto& r : run.info.records)
        for (const auto& p : products) {
          if (!p.hasDefFiles || p.type != kMainProduct || p.productId != r.productId) continue;
          bool changed = false;
          // A failure is noted but the remaining records are still handled; the check after the
          // loops then starts the rollback.
          if (!KorModifyNetData(r.installFolder, &changed, &run.settingsChanged, log)) result = 479;
        }
      if (result) break;
    } else {
      struct Fix {
        const char* line;
        std::function<int()> call;
      };
      // The fix-ups run in this order after the import, and the first number other than 0 ends
      // them and leads to the rollback. Six return such a number themselves; ModifyCTCardReg
      // returns a bool, so false is turned into 475. The schedule file that DeleteDefFile is there
      // for has already been saved by the plan.
      const Fix fixes[] = {{"▼Correct MsgBoxPath", [&] { return job.SetSameMsgboxPath(); }},
                           {"▼Correct BenchmateKey", [&] { return job.SetBNMRegKey(); }},
                           {"▼Correct RecordPath", [&] { return job.SetRecordPath(); }},
                           {"▼Delete schedule.dat", [&] { return job.DeleteDefFile(); }},
                           {"▼Restore SWT LogFolder", [&] { return job.SetSWTLogFolder(); }},
                           {"▼Modify CTcard Registry", [&] { return job.ModifyCTCardReg() ? 0 : 475; }},
                           {"▼Correct LogFolder", [&] { return job.SetSameLogFolder(); }}};
      for (const auto& f : fixes) {
        log->Debug(f.line);
        if ((result = f.call()) != 0) {
          ok = false;
          break;
        }
      }
      if (result) break;
    }

    if (impFolder.empty()) {
      log->Debug("NoLogFolder for CopyFile( *.exp, *.exp )");
    } else {
      log->Debug("LogFolder for CopyFile( *.imp )" + impFolder);
      const std::string& copy = impCopy;
      if (Exists(copy))
        log->Debug(SetNormalMode(copy) ? "SetFileAttributes(Read)=SUCCEED : " + copy
                                       : "SetFileAttributes(Read)=FAILED" + Err() + " : " + copy);
      const int err = KorCopyFile(job.setPath, copy);
      // The copy counts as made only if the file can also be seen afterwards. A failure here
      // undoes the whole restore, although files and registry are already in place.
      if (err != 0 || !Exists(copy)) {
        log->Debug("CopyFile()=FAILED[GetLastError()=" + std::to_string(err) + "] : " + job.setPath + "->" + copy);
        result = 402;
        ok = false;
        break;
      }
      log->Debug("CopyFile()=SUCCESS : " + job.setPath + "->" + copy);
      log->Debug(SetNormalMode(copy) ? "SetFileAttributes(Normal)=SUCCESS : " + copy
                                     : "SetFileAttributes(Normal)=FAILED" + Err() + " : " + copy);
    }
    // From here on the restore stands: a run killed later only drops the copies.
    if (!plan.MarkCommitted(log)) {
      // Without the mark on disk, a later run would take the restore for unfinished and undo it.
      // The failure is therefore treated like any other and everything is put back now.
      result = 402;
      ok = false;
      break;
    }
  } while (false);

  // Before anything is put back: a disk the failed step filled is still full.
  if (result != 0 && run.cause.empty()) {
    std::vector<std::string> places;
    // Collects every place the restore writes to, since they can lie on different disks. The first
    // one with a note about a full disk becomes the cause.
    for (const auto& e : job.defFiles)
      for (const std::string* p : {&e.target, &e.backup})
        if (!p->empty()) places.push_back(*p);
    for (const auto& r : run.info.records)
      if (!r.installFolder.empty()) places.push_back(r.installFolder);
    places.push_back(run.workFolder);
    places.push_back(korv::SysRoot().string());
    for (const auto& place : places)
      if (run.cause = DiskFullNote(place); !run.cause.empty()) break;
    if (!run.cause.empty()) log->Result("★" + run.cause, 1);
  }

  // The copies of whole folders that are bound to no entry of defFiles, so the loop over the
  // entries does not reach them.
  auto dropLibBacks = [&] {
    for (const auto& d : libSubDirs) KorDeleteDirectory(log, d + "_Back", true, false, "");
    for (const auto& d : serviceCopies) KorDeleteDirectory(log, d + "_Back", true, false, "");
  };
  if (result == 0) {
    // The other copies of sets go only once this one stands.
    if (!impCopy.empty()) KorDeleteCabFile(log, impFolder, impName, 0);
    log->Debug("▼DefFile Backup Delete");
    for (const auto& p : products) {
      if (!p.hasDefFiles) continue;
      for (const auto& e : job.defFiles) {
        if (!takesPart(e, p)) continue;
        const Kind k = KindOf(e.folderName);
        if (k == Kind::File || k == Kind::Ini) {
          if (Exists(e.backup)) SetNormalMode(e.backup);
          log->Debug(::unlink(e.backup.c_str()) == 0 ? "DeleteFile()=SUCCESS : " + e.backup
                                                     : "DeleteFile()=FAILED" + Err() + " : " + e.backup);
        } else if (k == Kind::Lib) {
          KorCopyDelLibFile(e.target, true, true, log);
        } else if (FolderSaved(k)) {
          KorDeleteDirectory(log, e.backup, true, false, "");
        } else if (FileByFile(k)) {
          KorCopyDelDataFile(e.target, kDataKeep, e.fileNames, log);
        }
      }
    }
    dropLibBacks();
    if (saved) {
      plan.Settle(log);  // what the steps above leave: the copies of the set's copy and the schedule file
      // Comes last because the plan and the snapshot lie in the pending folder. If the run is
      // killed before this, the next one still finds what it needs to finish dropping the copies.
      KorEndRegistryPhase(pending, log);
    }
  } else {
    if (run.resultOverride.empty()) {
      if (result == 464)
        log->Result("フォルダ構成が不正のためリストアできません。\nこの状態ではKorvaneサービスが開始できない可能性があります。", 1);
      else
        log->Result(ResultText(result, mode), 1);
    }
    if (!saved) {
      log->Result("リストアを中止します", 1);
      // rmdir removes empty folders only, so a folder that has been filled in the meantime stays
      // and is logged as failed.
      for (const auto& c : created)
        log->Debug(::rmdir(c.c_str()) == 0 ? "RemoveDirectory()=SUCCESS : " + c : "RemoveDirectory()=FAILED" + Err() + " : " + c);
    } else {
      log->Debug("▼Recover Information");
      log->Result(ResultText(1301, mode), 1);
      // Folders the restore has already filled are not empty and survive this loop. The plan knows
      // them as well, through AddMadeFolder and the new trees, and is settled right after.
      for (const auto& c : created)
        log->Debug(::rmdir(c.c_str()) == 0 ? "RemoveDirectory()=SUCCESS : " + c : "RemoveDirectory()=FAILED" + Err() + " : " + c);
      // Copies that are complete are put back, files the restore added are
      // removed; copies of a saving phase that broke off are only dropped.
      plan.Settle(log);
      log->Debug("Recovering Information of DefFiles Succeeded");
      // The files are back before the registry is. The phase is ended only when this succeeds;
      // after a failure the snapshot stays in the pending folder, so a later run can still work
      // from it.
      if (KorRecoverRegistry(pending, log)) {
        log->Debug("Recovering Information of RegData Succeeded");
        log->Result(ResultText(1302, mode), 1);
        KorEndRegistryPhase(pending, log);
      } else {
        log->Debug("Recovering Information of RegData Failed");
        log->Result(ResultText(1303, mode), 1);
      }
    }
  }
  log->Debug(result == 0 ? "KorRestoreBackupFile()=SUCCESS" : "KorRestoreBackupFile()=FAILED");
  log->Debug("--------- KorRestoreBackupFile(リストアメイン) End ---------");
  return result;
}

}  // namespace korv::backup
