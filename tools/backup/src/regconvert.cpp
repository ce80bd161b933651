/*
 * Adapts the registry file of a backup set to this machine before it is imported.
 * KorConvertRegFile decodes the whole file, keeps each line or turns it into a comment depending
 * on whether its path holds here, passes the collected lines through the KorSetExclusive steps and
 * only then replaces the file. For the message box path it asks KorCompareDir, which either makes
 * the folders listed in MakeDir.bat or compares the two folder trees. Folders made on the way are
 * added to the caller's createdFolders, so that they can be removed again if the restore is rolled
 * back.
 */
#include "korv/filemode.h"
#include "korvbackup/regconvert.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/sysroot.h"
#include "korv/registry.h"
#include "korvbackup/helpers.h"

namespace korv::backup {

namespace {

// The log may be null; the functions here pass it on without testing it.
void Dbg(CBackupLog* log, const std::string& s) {
  if (log) log->Debug(s);
}
// Changes ASCII letters only and keeps the length, so an offset found in the lowered text also
// holds in the original, as MakeDirsFromBatch needs.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
std::string NoLf(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}
bool Exists(const std::string& p) {
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}
bool IsFolder(const std::string& p) {
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// An absolute path without ".", ".." or empty parts.
bool IsPlainAbsolute(const std::string& p) {
  if (p.empty() || p[0] != '/') return false;
  size_t at = 1;
  while (at <= p.size()) {
    const size_t next = p.find('/', at);
    const std::string part = p.substr(at, next == std::string::npos ? std::string::npos : next - at);
    // An empty part is refused only in the middle: "/a//b" fails, while "/a/b/" passes because its
    // empty part is the last one.
    if (part == "." || part == ".." || (part.empty() && next != std::string::npos)) return false;
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return true;
}
// Folders named here take no part in the comparison of the two trees. The first must match the
// whole relative path, the second may occur anywhere in it.
bool Excluded(const std::string& rel) {
  return Lower(rel) == Lower("一時受信/MAIL") || rel.find("MTABox") != std::string::npos;
}
// Below folder (or the folder itself), on a part boundary, case ignored.
bool Under(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::string f = Lower(folder);
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  const std::string p = Lower(path);
  // The slash keeps the match on a whole part: /opt/k/a is under /opt/k, /opt/k2 is not. This
  // compares text alone; links are not resolved.
  return p == f || p.compare(0, f.size() + 1, f + "/") == 0;
}

// Each missing folder of rel below root, deepest first, made beneath root.
int MakeBeneath(const std::string& root, const std::string& rel, std::vector<std::string>* made) {
  // Noted before anything is made, since afterwards a new folder looks like an old one. With rel
  // "a/b/c" and only a present, b and c are noted, and made receives a/b/c and then a/b.
  std::vector<std::string> missing;
  for (size_t at = 0; at != std::string::npos;) {
    const size_t next = rel.find('/', at);
    const std::string full = root + "/" + rel.substr(0, next);
    if (!IsFolder(full)) missing.push_back(full);
    at = next == std::string::npos ? next : next + 1;
  }
  const int e = korv::path::MakeDirsBeneath(root, rel);
  // Only folders that now exist are reported, so those made before a failure partway are still in
  // the list for a rollback.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (IsFolder(*it)) made->push_back(*it);
  return e;
}

// The MakeDir.bat sub-folders under the backup's message box folder, which
// must lie inside this installation: the set names it.
bool MakeDirsFromBatch(const std::string& machineInstall, const std::string& backupMsgBox, CBackupLog* log,
                       std::vector<std::string>* createdFolders) {
  if (machineInstall.empty()) return false;
  // The batch file is read as text and not run; only the folder names in it are used.
  const std::string bat = machineInstall + "/program/MakeDir.bat";
  FILE* f = std::fopen(bat.c_str(), "rb");
  if (!f) return false;
  if (!IsPlainAbsolute(backupMsgBox)) {
    std::fclose(f);
    return false;
  }
  if (!korv::path::IsInside(machineInstall, backupMsgBox)) {
    std::fclose(f);
    Dbg(log, "MakeDir.bat refused : outside the installation : " + backupMsgBox);
    return false;
  }
  // MakeBeneath works from the installation folder, so the box is turned into a path relative to
  // it.
  std::string box = std::filesystem::path(backupMsgBox).lexically_relative(machineInstall).string();
  while (!box.empty() && box.back() == '/') box.pop_back();
  std::vector<std::string> made;
  const int boxErr = MakeBeneath(machineInstall, box, &made);
  if (boxErr != 0)
    Dbg(log, "CreateDirectory()=FAILED[GetLastError()=" + std::to_string(boxErr) + "] : " + backupMsgBox);
  bool ok = boxErr == 0;
  char buf[4096];
  while (ok && std::fgets(buf, sizeof buf - 1, f)) {
    const std::string line = korv::codec::TextFileToUtf8(NoLf(buf));
    const size_t at = Lower(line).find("%msgboxdir%");
    if (at == std::string::npos) continue;
    // 11 is the length of %msgboxdir%. From a line ending in "%MsgBoxDir%\A\B" with its closing
    // quote, the steps below drop the quote, turn the backslashes and remove the leading slash,
    // which leaves A/B.
    std::string rest = line.substr(at + 11);
    while (!rest.empty() && (rest.back() == '"' || rest.back() == ' ')) rest.pop_back();
    for (char& c : rest)
      if (c == '\\') c = '/';
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '"')) rest.erase(0, 1);
    if (rest.empty()) continue;
    // Relative sub-folders only: anything that climbs or jumps is refused.
    if (rest.find("..") != std::string::npos || rest.find('%') != std::string::npos || rest.find('&') != std::string::npos ||
        rest.find('|') != std::string::npos) {
      Dbg(log, "MakeDir.bat line refused : " + line);
      continue;
    }
    std::vector<std::string> sub;
    const int e = MakeBeneath(machineInstall, box + "/" + rest, &sub);
    // A folder that cannot be made is logged and the next line is read; only a failure with the
    // box itself stops the reading.
    if (e != 0) Dbg(log, "CreateDirectory()=FAILED[GetLastError()=" + std::to_string(e) + "] : " + backupMsgBox + "/" + rest);
    // Put in front, so that folders made later, which may lie inside earlier ones, come first.
    made.insert(made.begin(), sub.begin(), sub.end());
  }
  std::fclose(f);
  // Children before their parents: a rollback removes them one by one.
  if (createdFolders) createdFolders->insert(createdFolders->end(), made.begin(), made.end());
  // Success depends on the box folder being there, not on each subfolder. The folders made are
  // handed over above in either case.
  if (ok && IsFolder(backupMsgBox)) {
    Dbg(log, "CreateProcess() Success. [" + bat + "]");
    return true;
  }
  return false;
}

}  // namespace

// Lists paths relative to the starting folder, each parent before its children. MTABox is skipped
// in any case together with all below it, and links are not followed. A folder that cannot be
// opened adds nothing.
void CollectSubfolderTree(const std::string& folder, const std::string& prefix, std::vector<std::string>* list) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == ".." || Lower(n) == "mtabox") continue;
    const std::string full = folder + "/" + n;
    struct stat st{};
    if (::lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string rel = prefix.empty() ? n : prefix + "/" + n;
    list->push_back(rel);
    CollectSubfolderTree(full, rel, list);
  }
  ::closedir(d);
}

// True means that the backup's message box path can be used here, either because MakeDir.bat built
// the folders or because the backup's box already has each folder of the machine's box. The test
// goes one way: extra folders in the backup's box do no harm.
bool KorCompareDir(const std::string& machineMsgBox, const std::string& backupMsgBox, const std::string& backupInstall,
                   const std::string& machineInstall, CBackupLog* log, std::vector<std::string>* createdFolders) {
  Dbg(log, "KorCompareDir()=Start, " + machineMsgBox + " : " + backupMsgBox);
  bool result = false;
  do {
    if (!IsPlainAbsolute(backupMsgBox)) break;
    // The added slash keeps an installation in /opt/k from being found in a box path such as
    // /opt/k2/box.
    const std::string m = Lower(machineInstall) + "/", b = Lower(backupInstall) + "/", f = Lower(backupMsgBox);
    bool batch = true;
    if (m != b) {
      Dbg(log, "Defferent InstPath. [Mac:" + m + "][Imp:" + b + "]");
      if (f.find(b) == std::string::npos) {
        Dbg(log, "ImpMsgBox is not included in ImpInstPath");
        Dbg(log, "Use MakeDir.bat [ImpMsgBox:" + f + "][ImpInstPath:" + b + "]");
      } else {
        Dbg(log, "ImpMsgBox is included in ImpInstPath");
        Dbg(log, "Not Use MakeDir.bat [ImpMsgBox:" + f + "][ImpInstPath:" + b + "]");
        // A box that lies in the backup's differing installation folder is judged by the
        // comparison alone, and no folders are made for it.
        batch = false;
      }
    } else {
      Dbg(log, "Same InstPath. [Mac:" + m + "][Imp:" + b + "]");
    }
    if (batch && MakeDirsFromBatch(korv::reg::InstallPath(), backupMsgBox, log, createdFolders)) {
      result = true;
      break;
    }
    std::vector<std::string> s, c;
    CollectSubfolderTree(machineMsgBox, "", &s);
    CollectSubfolderTree(backupMsgBox, "", &c);
    for (const auto& e : s) Dbg(log, "Src : " + e);
    for (const auto& e : c) Dbg(log, "Cmp : " + e);
    // Stays true if the machine's box has no folders to look for, or only excluded ones.
    result = true;
    for (const auto& e : s) {
      if (Excluded(e)) continue;
      bool found = false;
      for (const auto& x : c)
        if (!Excluded(x) && Lower(x) == Lower(e)) found = true;
      if (c.empty() || !found) {
        result = false;
        break;
      }
    }
  } while (false);
  Dbg(log, result ? "KorCompareDir()=TRUE" : "KorCompareDir()=FALSE");
  return result;
}

// Returns 0 on success, 462 if the file cannot be read or written, and 464 if no usable message
// box remains. The file is written only at the very end, so a 464 leaves it as it was.
// cx.notNotify and cx.exclusion must be set, as they are used without a test; cx.outside,
// cx.createdFolders, cx.notRestored and cx.errorDetail may be null.
int KorConvertRegFile(const std::string& file, const CImportProduct& product, const CConvertContext& cx, CBackupLog* log) {
  Dbg(log, "▼KorConvertRegFile()=Start");
  Dbg(log, "RegFile:" + file);
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    Dbg(log, "fopen()=FAILED[GetLastError()=" + std::to_string(errno) + "]");
    Dbg(log, "KorConvertRegFile()=FAILED");
    return 462;
  }
  std::string raw;
  {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) raw.append(buf, n);
    std::fclose(f);
  }
  // The set's file is CP932, or UTF-8 after the byte-order mark (its hex
  // texts in the same form): it is written back in the form it came in.
  const bool utf8 = korv::codec::IsUtf8Stored(raw);
  const std::string text = korv::codec::StoredTextToUtf8(raw);
  RegLines lines;
  std::string key;
  auto fail464 = [&] {
    Dbg(log, "MsgBox Directories are different and Machine's MsgBox doesn't exists.");
    Dbg(log, "KorConvertRegFile()=FAILED");
    const std::string& id = product.productId;
    // Chooses between two messages: these products are told to set the message folder again in the
    // settings dialog, the others to reinstall and repeat the restore.
    const bool qx = id == "NVS" || id == "TOJ" || id.rfind("QX", 0) == 0 || ((id == "PYX" || id == "UZR") && cx.fromPYX);
    if (cx.errorDetail)
      *cx.errorDetail = qx ? "この状態ではKorvaneサービスが開始できない可能性があります。\n[メッセージエージェント構成の設定]ダイアログ、[メッセージ保存]タブ、[メッセージ記録フォルダ]を再度設定してください。"
                           : "この状態ではKorvaneサービスが開始できない可能性があります。\nフォルダ構成が不正のため、再インストールしてからリストアを再度行ってださい。";
    return 464;
  };
  // The backed-up installation folder is only a text prefix: values below
  // it do not hold here unless it is this installation's own.
  const bool oldInstall = !product.installPath.empty() && Lower(product.installPath) != Lower(cx.installFolder);
  // The backed-up machine's system root likewise, unless it is this one's.
  const std::string sysRoot = korv::SysRoot().string();
  const bool oldSystem = !cx.backupSystemRoot.empty() && Lower(cx.backupSystemRoot) != Lower(sysRoot);
  // True for a path that belongs to the backed-up machine's folders. A path below the old system
  // root still counts as this machine's if it also lies below this system root or installation:
  // with an old root of /srv and an installation in /srv/k here, /srv/k/a is not old.
  auto oldRoots = [&](const std::string& path) {
    if (oldInstall && Under(path, product.installPath)) return true;
    return oldSystem && Under(path, cx.backupSystemRoot) && !Under(path, sysRoot) && !Under(path, cx.installFolder);
  };
  // Only notes values that are kept although they point outside the known folders; it does not
  // change them. Under the key [A\B], the value P with /x is noted as "A\B\P = /x".
  auto noteOutside = [&](const std::string& keyLine, const std::string& bare, const std::string& path) {
    if (!cx.outside || path.empty() || path[0] != '/') return;
    if (Under(path, cx.installFolder) || Under(path, sysRoot) || Under(path, cx.machineMsgBox)) return;
    std::string k = NoLf(keyLine);
    if (k.size() >= 2 && k.front() == '[' && k.back() == ']') k = k.substr(1, k.size() - 2);
    cx.outside->push_back(k + "\\" + bare + " = " + path);
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    // The carriage return is removed because the output adds one to every line end; left in, it
    // would be doubled.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Every entry in lines ends in exactly one line feed, even if the last line of the file had
    // none. An empty line thus still has a first character for the test below.
    line += "\n";
    // The header is written anew; the importer takes one.
    if (lines.empty() && key.empty() &&
        (NoLf(line) == "REGEDIT4" || NoLf(line) == "Windows Registry Editor Version 5.00")) {
      // Kept as a comment, because a second header would otherwise follow the one written at the
      // end.
      lines.push_back(";" + line);
      continue;
    }
    if (line[0] == '[') {
      // Holds for all lines up to the next key line, and the checks below use it to tell which
      // section a value is in.
      key = line;
      lines.push_back(line);
      continue;
    }
    const size_t eq = line.find('=');
    // The name keeps its quotes and the equals sign. A line without one, such as the continuation
    // of a hex value, has an empty name and counts as data as a whole.
    const std::string name = eq == std::string::npos ? std::string() : line.substr(0, eq + 1);
    const std::string data = eq == std::string::npos ? line : line.substr(eq + 1);
    auto keep = [&](bool logIt) {
      lines.push_back(line);
      if (logIt) Dbg(log, "○" + NoLf(line));
    };
    auto comment = [&](const std::string& mark) {
      lines.push_back(";" + line);
      Dbg(log, mark + ";" + NoLf(line));
    };
    // Command lines are kept before the path test, which would take the whole command with its
    // arguments for one path.
    if (name == "\"NotifyAdminCmdLine\"=" || (key.find("Setting\\Command") != std::string::npos && name == "\"Command\"=")) {
      keep(true);
      continue;
    }
    const bool web = name.find("WebSvrPosition") != std::string::npos;
    if (data.find("://") != std::string::npos) {
      // A WebSvrPosition value that is an address or no path at all is commented out, so the
      // machine's own one stays.
      web ? comment("") : keep(false);
      continue;
    }
    const bool pathLike = data.find(":\\") != std::string::npos || data.find(":/") != std::string::npos || data.rfind("~", 0) == 0 ||
                          data.rfind("\"/", 0) == 0 || data.rfind("\"~", 0) == 0;
    if (!pathLike) {
      web ? comment("") : keep(false);
      continue;
    }
    std::string path;
    for (char c : data) {
      if (c == '\\' && !path.empty() && path.back() == '\\') continue;
      if (c == '"' || c == '\n') continue;
      path += c;
    }
    if (!path.empty() && path[0] == '\\') path.erase(0, 1);
    if (!path.empty() && path.back() == '\\') path.pop_back();
    if (path.find('\\') != std::string::npos) path = korv::path::MapWindowsPath(path);
    // Drops the opening quote, the closing quote and the equals sign, three characters in all.
    const std::string bare = name.size() >= 3 ? name.substr(1, name.size() - 3) : std::string();
    // Existing is not enough: a path below the old roots may be there by chance and still not
    // belong to this installation.
    const bool here = Exists(path) && !oldRoots(path);
    if (bare == "MsgBoxPath") {
      // Like every other path value: a box of the old installation folder is
      // not this installation's, and this installation's own value stays.
      if (oldRoots(path)) {
        if (!IsFolder(cx.machineMsgBox)) return fail464();
        comment("×");
        continue;
      }
      // This call can make folders, so it comes only after the test for the old roots.
      if (KorCompareDir(cx.machineMsgBox, cx.backupMsgBox, product.installPath, cx.installFolder, log, cx.createdFolders)) {
        keep(true);
        noteOutside(key, bare, path);
      } else {
        // Commenting the value out leaves the machine's own box in use, which works only if that
        // folder exists; otherwise the conversion stops with 464.
        if (!IsFolder(cx.machineMsgBox)) return fail464();
        comment("×");
      }
      continue;
    }
    if (here) {
      keep(true);
      noteOutside(key, bare, path);
      continue;
    }
    bool created = false;
    // Record folders are made only inside this installation: the set names them.
    if (key.find("Setting\\Record") != std::string::npos && !KorCheckRegData(key, name, log) && IsPlainAbsolute(path) &&
        !oldRoots(path) && !cx.installFolder.empty() &&
        korv::path::IsInside(cx.installFolder, path)) {
      if (korv::files::MakeFolder(path)) {
        created = true;
        if (cx.createdFolders) cx.createdFolders->push_back(path);
        Dbg(log, "MakeSureDirectoryPathExists()=SUCCESS : " + path);
      } else {
        // After this the value is commented out below, like any other path that does not hold
        // here.
        Dbg(log, "MakeSureDirectoryPathExists()=FAILED[GetLastError()=" + std::to_string(errno) + "] : " + path);
      }
    }
    if (created) {
      keep(true);
      continue;
    }
    comment("×");
    if (!KorCheckRegData(key, name, log) && !KorCheckRegNotNotify(key, name, *cx.notNotify, log)) {
      // With relation 0 a value on the exclusion list is not reported. For other relations the
      // list is not asked, which matches the KorSetExclusiveRegData step below, also run for
      // relation 0 alone.
      if (product.relation != 0 || !KorCheckRegDataExc(key, name, *cx.exclusion, log))
        if (cx.notRestored) cx.notRestored->push_back(path);
    }
  }
  // These steps work on the collected lines as a whole, so they must run after the loop and before
  // the lines are joined into the output.
  KorSetExclusiveOutsideRoots(lines, log);
  KorSetExclusiveIndex(lines, log);
  KorSetExclusiveDoller(lines, log);
  if (cx.fromPYX || cx.fromNVS) KorSetExclusiveToQX(lines, log);
  if (product.relation == 0) KorSetExclusiveRegData(lines, *cx.exclusion, log);
  const std::string& id = product.productId;
  // Runs only for products outside the named IDs and outside those that start with QX.
  if (id != "PYX" && id != "NVS" && id != "TOJ" && id != "UZR" && id.rfind("QX", 0) != 0) {
    Dbg(log, "KorSetExclusiveVoice() : " + file);
    KorSetExclusiveVoice(lines, log);
  }
  // A UTF-8 file holds its hex texts in UTF-16LE: a version 5.00 file.
  std::string out = utf8 ? "Windows Registry Editor Version 5.00\n\n" : "REGEDIT4\n\n";
  for (const auto& l : lines) out += l;
  std::string crlf;
  for (char c : out) {
    // Each line feed gets one carriage return; the loop above has already removed those that came
    // with the file.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The byte-order mark goes back in front, since it is what marks the file as UTF-8 for the next
  // reader.
  const std::string bytes = utf8 ? std::string(korv::codec::kUtf8Bom) + crlf : korv::codec::StoredText(crlf);
  // The registry's export holds passwords: a secret by the rule.
  if (const int err = korv::files::Replace(file, bytes, korv::files::Kind::Secret); err != 0) {
    // Replace returns its error code, which is put into errno here for the log line that follows.
    errno = err;
    Dbg(log, "fopen()=FAILED[GetLastError()=" + std::to_string(errno) + "]");
    Dbg(log, "KorConvertRegFile()=FAILED");
    return 462;
  }
  Dbg(log, "KorConvertRegFile()=SUCCESS");
  return 0;
}

}  // namespace korv::backup
