// The definition file plan of a restore. The set is outside input: its
// folders must be ones a backup writes, its file names plain, and every
// source stays inside the extraction folder.
#include <strings.h>
#include <sys/stat.h>

#include "korv/path.h"
#include "korv/sysroot.h"
#include "korvbackup/regconvert.h"
#include "korvbackup/restore.h"
#include "korvhelpers/korvhelpers.h"

namespace korv::backup {

namespace {

bool IsFolder(const std::string& p) {
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsFile(const std::string& p) {
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }
// Folder names are compared with backslashes, paths on disk with slashes; Back and Fwd change
// between the two. They work byte by byte, which suits UTF-8, where a backslash byte is never part
// of a longer character.
std::string Back(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}
std::string Fwd(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}
// Relative, every part a plain name.
bool PlainRelative(const std::string& rel) {
  if (rel.empty()) return false;
  // Each piece between slashes is checked, empty ones too: "a//b" is tested as "a", "" and "b".
  // One refused piece refuses the whole path.
  size_t at = 0;
  while (true) {
    const size_t next = rel.find('/', at);
    if (!korv::path::IsSafeFileName(rel.substr(at, next == std::string::npos ? std::string::npos : next - at))) return false;
    if (next == std::string::npos) return true;
    at = next + 1;
  }
}
// The leading slash is cut off first, since it would otherwise count as an empty first part. A
// lone "/" is refused by the size test.
bool PlainAbsolute(const std::string& p) { return p.size() > 1 && p[0] == '/' && PlainRelative(p.substr(1)); }

// The folders a backup writes, relative to the installation folder.
bool KnownFolder(const std::string& folderName) {
  // Matched whole and without regard to case. The first entry names a single file rather than a
  // folder; GetDefFileInfo builds the same name for the program folder.
  static const char* const fixed[] = {"program\\korvane.ini",
                                      "LIB",
                                      "DATA\\TEMPLATE",
                                      "DATA\\SCRIPT\\SCRIPT2\\guidance",
                                      "DATA",
                                      "DATA\\MODEMINF",
                                      "DATA\\SCRIPT\\SCRIPT0",
                                      "DATA\\SCRIPT\\IpTelScript\\guidance",
                                      "DATA\\SCRIPT\\IpTelScript2\\guidance",
                                      "DATA\\SCRIPT\\SCRIPT2\\CALLIN",
                                      "DATA\\SCRIPT\\SCRIPT2\\CALLOUT",
                                      "DATA\\SCRIPT\\IpTelScript\\CALLOUT_IPTELDEFAULT",
                                      "DATA\\SCRIPT\\IpTelScript2\\CALLOUT_IPTELDEFAULT",
                                      "launcher",
                                      "V3\\etc",
                                      "MsgBox\\送信待機箱",
                                      "system32"};
  for (const char* f : fixed)
    if (Same(folderName, f)) return true;
  // One sub-folder of LIB, as the backup lists them.
  if (folderName.size() > 4 && Same(folderName.substr(0, 4), "LIB\\"))
    return korv::path::IsSafeFileName(folderName.substr(4)) && folderName.find('\\', 4) == std::string::npos;
  // Any folder below DATA, each part a plain name: the backup takes the whole data tree.
  if (folderName.size() > 5 && Same(folderName.substr(0, 5), "DATA\\")) return PlainRelative(Fwd(folderName.substr(5)));
  // Depth differs by tree: LIB\a can pass but LIB\a\b can't, while DATA\a\b can.
  return false;
}

}  // namespace

// Builds the plan in two passes over the list in the set. The first makes one entry for each
// accepted folder of a product; the second works out source, target and backup paths and adds each
// file to the entry with the same product and folder name. A file without such an entry is left
// out with a reason. Returns 0, 999 when the list is missing, and 464 or 481 when no message box
// folder can be settled.
int CRestoreJob::GetDefFileInfo() {
  CBackupLog* log = run.log.get();
  log->Debug("GetDefFileInfo()=Start");
  if (!IsFile(fileInfoList)) {
    log->Debug("NewIni=FAILED:" + fileInfoList + "[GetLastError()=2]");
    return 999;
  }
  korv::helpers::CKorvProfile imf(fileInfoList);
  // A listed file the plan leaves out, by where the set put it.
  auto skip = [&](const std::string& listed, const std::string& why) {
    // The key in skipped is the file's place under the extraction folder, so a listed name that is
    // not absolute can't be recorded.
    const std::string f = Fwd(listed);
    if (f.empty() || f[0] != '/') return;
    skipped.emplace(extractFolder + f, why);
  };
  for (auto& p : imported.products) {
    // The desktop agent gets no entries, and the second pass leaves its files out as well.
    if (!p.restore || p.type == kDesktopAgent) continue;
    std::vector<std::string> keys;
    imf.GetKeyNames(p.type == kMotionDetector ? "SWTFolder" : "KORFolder", keys);
    for (const auto& raw : keys) {
      const std::string k = Back(raw);
      std::string name;
      // A leading backslash is dropped, so \DATA becomes DATA, but both spellings of the waiting
      // box end up as one fixed name. The second pass files message box items under that name, so
      // the two must stay equal.
      if (!k.empty() && k[0] == '\\') name = k.find("送信待機箱") != std::string::npos || k.find("OutWaiting") != std::string::npos
                                                 ? "MsgBox\\送信待機箱"
                                                 : k.substr(1);
      else if (Same(k, "program")) name = k + "\\korvane.ini";
      else name = k;
      // Refusing the folder here also keeps its files out: the second pass finds no entry for
      // them.
      if (!KnownFolder(name)) {
        log->Debug("ImpDefFolder refused : " + raw);
        continue;
      }
      CDefFileEntry e;
      // Paths and file names stay empty until the second pass meets a first file for this folder.
      e.productId = p.productId;
      e.folderName = name;
      defFiles.push_back(std::move(e));
    }
  }
  std::string lastId;
  for (auto& p : imported.products) {
    std::string MI, MM;
    // MI and MM stay empty if this machine has no record of the product; the checks further down
    // rely on that.
    for (const auto& r : run.info.records)
      if (r.productId == p.productId) {
        MI = r.installFolder;
        MM = r.msgboxFolder;
      }
    std::vector<std::string> keys;
    imf.GetKeyNames(p.productId, keys);
    if (!p.restore || p.type == kDesktopAgent) {
      if (p.restore) p.hasDefFiles = false;
      // The two path keys share the section with the files but are settings, so they are not
      // reported as left out.
      for (const auto& k : keys)
        if (k != "InstallPath" && k != "MsgBoxPath")
          skip(k, p.restore ? "デスクトップエージェントの定義ファイルはリストアしません"
                            : "製品 " + p.productId + " はリストアしません");
      continue;
    }
    lastId = p.productId;
    const std::string BI = Fwd(imf.GetString(p.productId, "InstallPath", "")), BM = Fwd(imf.GetString(p.productId, "MsgBoxPath", ""));
    // Two of the keys are InstallPath and MsgBoxPath, so with both present a third key means at
    // least one file.
    p.hasDefFiles = keys.size() > 2;
    for (const auto& rawF : keys) {
      const std::string F = Fwd(rawF);
      log->Debug("ImpDefFile : " + rawF);
      if (rawF == "InstallPath" || rawF == "MsgBoxPath") continue;
      // find respects case, hence the two spellings. These files are also noted in byRule, which
      // sets them apart from those left out for a fault in their path.
      if (F.find("DefaultUser_Page") != std::string::npos || F.find("defaultuser_page") != std::string::npos ||
          F.find("kvnnthld.ini") != std::string::npos) {
        skip(rawF, "このマシンの状態のファイルはリストアしません");
        byRule.insert(extractFolder + F);
        continue;
      }
      const size_t cut = F.find_last_of('/');
      if (cut == std::string::npos || !PlainAbsolute(F)) {
        log->Debug("ImpDefFile refused : " + rawF);
        skip(rawF, "ファイルのパスが正しくありません");
        continue;
      }
      // /opt/k/DATA/a.ini gives the folder /opt/k/DATA and the name a.ini.
      const std::string D = F.substr(0, cut), N = F.substr(cut + 1);
      std::string folder, target;
      // The slash is part of the comparison so that /box2 isn't taken to lie in /box. For products
      // other than the main one, such a file goes on to the installation folder test instead.
      if (!BM.empty() && F.compare(0, BM.size() + 1, BM + "/") == 0 && p.type == kMainProduct) {
        std::string T;
        if (p.productId == "GRKs" || p.productId == "GRKc" || p.productId == "pQXLN") {
          // These three products take this machine's box and no other, so its absence ends the
          // plan with 481.
          if (!IsFolder(MM)) {
            log->Debug("ImpMsgPath : " + BM + "MacMsgPath : " + MM);
            run.errorDetail = ResultDetailText(481, run.mode);
            return 481;
          }
          T = MM;
        } else if (!BI.empty() && !Same(BI, MI) && korv::path::IsInside(BI, BM)) {
          // The backed-up installation's boxes are not this one's, even while
          // its folders still stand on this machine: this installation's own.
          log->Debug("ImpMsgPath in ImpInstPath : " + BM + " MacMsgPath : " + MM);
          T = IsFolder(MM) ? MM : "";
        } else if (KorCompareDir(run.info.records.empty() ? "" : run.info.records[0].msgboxFolder, imported.msgboxPath,
                                 p.installPath, MI, log, &madeFolders)) {
          // With the comparison passed, the folder named in the set comes first if it exists here,
          // and this machine's own is second choice.
          T = IsFolder(BM) ? BM : IsFolder(MM) ? MM : "";
        } else {
          T = IsFolder(MM) ? MM : "";
          if (T.empty()) {
            log->Debug("ImpMsgPath : " + BM + "MacMsgPath : " + MM);
            log->Debug("MsgBox Directories are different and Machine's MsgBox doesn't exists.");
          }
        }
        // Without a box there is nowhere to put the file, so the whole plan ends with 464. The
        // advice depends on the product: set the folder again in the dialog, or install again.
        if (T.empty()) {
          const std::string& id = p.productId;
          const bool qx = id == "NVS" || id == "TOJ" || id.rfind("QX", 0) == 0 || ((id == "PYX" || id == "UZR") && run.options.fromPYX);
          run.errorDetail = qx ? "この状態ではKorvaneサービスが開始できない可能性があります。\n[メッセージエージェント構成の設定]ダイアログ、[メッセージ保存]タブ、[メッセージ記録フォルダ]を再度設定してください。"
                               : "この状態ではKorvaneサービスが開始できない可能性があります。\nフォルダ構成が不正のため、再インストールしてからリストアを再度行ってださい。";
          return 464;
        }
        // With the box /box in the set, a file in /box/out gives R = out and the target T/out. A
        // file directly in /box gives an empty R, which PlainRelative refuses.
        const std::string R = D.size() > BM.size() ? D.substr(BM.size() + 1) : std::string();
        if (!PlainRelative(R)) {
          skip(rawF, "メッセージボックスのフォルダのファイルではありません");
          continue;
        }
        folder = "MsgBox\\送信待機箱";
        target = T + "/" + R;
        log->Debug("★strMsgBoxPath : " + T);
        log->Debug("★strForCpyPath : " + target);
        log->Debug("★strForBackPath : " + target + "_Back");
        log->Debug("★strFixedName : " + folder);
      } else {
        // Since the slash is compared too, files lying directly in the installation folder are
        // left out along with those outside it.
        if (BI.empty() || D.compare(0, BI.size() + 1, BI + "/") != 0) {
          skip(rawF, "バックアップしたインストールフォルダの外のファイルです");
          continue;
        }
        const std::string R = D.substr(BI.size() + 1);
        if (!PlainRelative(R)) {
          skip(rawF, "ファイルのパスが正しくありません");
          continue;
        }
        folder = Back(R);
        // The first pass stored this folder with the file name attached, so the same name must be
        // built here or no entry will match.
        if (Same(R, "program")) folder += "\\korvane.ini";
        if (MI.empty()) {
          skip(rawF, "製品 " + p.productId + " がこのマシンにインストールされていません");
          continue;
        }
        // With MI = /opt/m, DATA gives the folder /opt/m/DATA, but program gives the file
        // /opt/m/program/korvane.ini itself. The source below is extended in the same way.
        target = MI + "/" + R + (folder.find("program") != std::string::npos ? "/korvane.ini" : "");
      }
      if (!korv::path::IsSafeFileName(N)) {
        skip(rawF, "ファイル名が正しくありません");
        continue;
      }
      // The set keeps full paths below the extraction folder: /opt/k/DATA is found at
      // extractFolder/opt/k/DATA. D can't be empty here, because both branches above demand more
      // than a bare slash.
      std::string source = extractFolder + "/" + D.substr(1);
      if (folder.find("program") != std::string::npos) source += "/korvane.ini";
      bool planned = false;
      for (auto& e : defFiles) {
        if (e.productId != p.productId || e.folderName != folder) continue;
        // The first file fixes the three paths of an entry; later files for it add just their
        // names.
        if (e.source.empty()) e.source = source;
        if (e.target.empty()) e.target = target;
        if (e.backup.empty()) e.backup = target + "_Back";
        e.fileNames.push_back(N);
        planned = true;
        break;
      }
      // The set listed a file without listing its folder, or KnownFolder refused that folder.
      if (!planned) skip(rawF, "バックアップしたフォルダ（" + Back(folder) + "）のファイルではありません");
    }
  }
  // The speech word file goes only to its one place, under its one name.
  std::vector<std::string> common;
  imf.GetKeyNames("Common", common);
  for (const auto& rawK : common) {
    const std::string K = Fwd(rawK);
    if (K.find("speechtalk.wrd") == std::string::npos) continue;
    const size_t cut = K.find_last_of('/');
    // The search above accepts the word anywhere in the path; here the last part must equal it
    // exactly.
    if (cut == std::string::npos || K.substr(cut + 1) != "speechtalk.wrd" || !PlainAbsolute(K)) {
      log->Debug("ImpDefFile refused : " + rawK);
      skip(rawK, "読み上げ辞書のファイルではありません");
      continue;
    }
    for (auto& e : defFiles) {
      if (e.folderName != "system32") continue;
      e.productId = lastId;
      // The set decides just where the file is read from: /a/b/speechtalk.wrd has its last slash
      // at 4, so substr(1, 3) gives a/b. The target comes from SpeechTalkPath and not from the
      // set.
      e.source = extractFolder + "/" + K.substr(1, cut - 1);
      e.target = SpeechTalkPath();
      e.backup = e.target + "_Back";
      e.fileNames.push_back("speechtalk.wrd");
    }
  }
  for (auto& e : defFiles) {
    // For entries with report off, no display name is made up when the alias list is absent.
    if (Same(e.folderName, "system32") || Same(e.folderName, "program\\korvane.ini") || Same(e.folderName, "DATA") ||
        (Same(e.folderName, "lib\\Network") && e.productId == "SWT1") || (Same(e.folderName, "lib\\group") && e.productId == "TOJ"))
      e.report = false;
  }
  std::string alias;
  for (const auto& r : run.info.records) {
    if (r.productId.empty()) continue;
    // Takes the first installed product that has this file. After a fruitless loop alias still
    // holds the last path tried, which is why it is tested again below.
    alias = r.installFolder + "/program/korvane.ini";
    if (IsFile(alias)) break;
  }
  const bool haveAlias = IsFile(alias);
  korv::helpers::CKorvProfile aliases(haveAlias ? alias : std::string());
  for (auto& e : defFiles) {
    // The alias list comes first, with the built-in category name as its default.
    if (haveAlias) e.displayName = aliases.GetString("FolderAliasNameList", e.folderName, DataCategoryName(e.folderName).c_str());
    else if (e.report) e.displayName = DataCategoryName(e.folderName);
    if (e.report && e.displayName.empty()) {
      // Last resort, so that a reported entry has a name: LIB\Network is shown as Network.
      const size_t s = e.folderName.find_last_of('\\');
      e.displayName = s == std::string::npos ? e.folderName : e.folderName.substr(s + 1);
    }
  }
  log->Debug("▼定義ファイル一覧");
  for (const auto& e : defFiles) {
    log->Debug(e.displayName);
    log->Debug("- " + e.productId);
    log->Debug("- " + e.folderName);
    log->Debug("- " + e.source);
    log->Debug("- " + e.target);
    log->Debug("- " + e.backup);
    for (const auto& n : e.fileNames) log->Debug("・" + n);
  }
  return 0;
}

}  // namespace korv::backup
