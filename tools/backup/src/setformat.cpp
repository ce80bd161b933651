/*
 * Builds the text files that describe a backup set in a work folder: an INI file with a section
 * per product, a bare registry file, the cabinet tool's list and a list of files with their times.
 * One time stamp names both the INI file and the file list. The INI file has to be written before
 * the lists, because WriteFileLists records the KorExport files it finds in the work folder at
 * that moment. A separate lookup turns a folder relative to the installation into its display
 * name.
 */
#include "korv/filemode.h"
#include "korvbackup/setformat.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korvhelpers/korvhelpers.h"

namespace korv::backup {

using korv::helpers::CKorvProfile;

namespace {

// stat follows symbolic links, so a link to a regular file counts as a file. A path that stat
// fails on is neither file nor folder here.
bool IsFile(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool IsFolder(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Stamp14(time_t t) {
  std::tm lt{};
  localtime_r(&t, &lt);
  return FormatTimeStamp(lt, true);
}

// Creation, last access and last write, local, as 14 digits each.
std::string TimeStamps(const std::string& path) {
  struct statx sx{};
  // A failed query gives an empty string, which WriteFileLists stores as an empty value beside the
  // path.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_ATIME | STATX_MTIME, &sx) != 0) return {};
  // Not every file system records a creation time. stx_mask tells whether this one did; if not,
  // the last write stands in.
  const time_t created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  return Stamp14(created) + "," + Stamp14(sx.stx_atime.tv_sec) + "," + Stamp14(sx.stx_mtime.tv_sec);
}

// Looks at direct children only, in readdir order, unsorted. A folder that cannot be opened gives
// an empty list, just as an empty folder does.
std::vector<std::string> FilesIn(const std::string& folder, const char* pattern = nullptr) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (pattern && ::fnmatch(pattern, n.c_str(), 0) != 0) continue;
    if (IsFile(folder + "/" + n)) out.push_back(folder + "/" + n);
  }
  ::closedir(d);
  return out;
}

// Matches anywhere in the path and with exact letter case.
bool IsIniEntry(const std::string& entry) { return entry.find("korvane.ini") != std::string::npos; }

}  // namespace

std::string ExportIniName(const std::string& stamp) { return "KorExportIni_" + stamp + ".ini"; }
std::string FileInfoListName(const std::string& stamp) { return "KorExportIMF_" + stamp + ".ini"; }
std::string SpeechTalkPath() { return (korv::SystemDir() / "speechtalk.wrd").string(); }

bool KorCreateIniFile(const CProductInfo& info, const std::string& work, const std::string& stamp,
                      std::string* failedProduct) {
  CKorvProfile ini(work + "/" + ExportIniName(stamp));
  bool ok = ini.WriteString("Common", "Date", stamp) && ini.WriteString("Common", "Form#", "1");
  // The write stands before "&& ok" so that it is still tried after an earlier failure, while ok
  // stays false once it has become false.
  if (info.hasAddresses && !info.addresses.empty()) ok = ini.WriteString("Common", "IPAddress", info.addresses[0]) && ok;
  ok = ini.WriteString("Common", "MachineName", info.machineName) && ok;
  // Values under this machine's system root are not another machine's.
  ok = ini.WriteString("Common", "SystemRoot", korv::SysRoot().string()) && ok;
  for (const auto& r : info.records) {
    // The product ID is the section name, so a record without one has nowhere to go.
    if (r.productId.empty()) continue;
    ok = ini.WriteString(r.productId, "InstallPath", r.installFolder) && ok;
    ok = ini.WriteString(r.productId, "MsgBoxPath", r.msgboxFolder) && ok;
    ok = ini.WriteString(r.productId, "LogFolder", r.logFolder) && ok;
    std::unique_ptr<korv::reg::Key> key;
    // A key that does not open is no failure: the section then holds just the folders and the file
    // name.
    if (korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + r.infoKey, key) == korv::reg::Status::Ok) {
      for (const auto& name : key->ValueNames()) {
        uint32_t dw = 0;
        std::string text;
        // DWORD values are written in decimal, so dword:0000000a becomes 10. Other types fail here
        // and are read as raw bytes below.
        if (key->GetDword(name, dw) == korv::reg::Status::Ok) {
          ok = ini.WriteString(r.productId, name, std::to_string(dw)) && ok;
        } else {
          korv::reg::Value v;
          ok = key->Query(name, v) == korv::reg::Status::Ok && ok;
          text.assign(v.data.begin(), v.data.end());
          // The data as text, up to its first zero byte.
          const size_t z = text.find('\0');
          // Bytes "ab", 0, "c", 0 become "ab", so a multi-string value keeps its first string
          // only.
          if (z != std::string::npos) text.resize(z);
          ok = ini.WriteString(r.productId, name, text) && ok;
        }
      }
    }
    ok = ini.WriteString(r.productId, "FileName", r.regFileName) && ok;
    if (!ok) {
      // The product's section is incomplete: no marker, so no set is made of it.
      if (failedProduct) *failedProduct = r.productName;
      return false;
    }
  }
  // Written last, after the product sections, since a product that fails returns above without it.
  return ini.WriteString("BackupRestore", "data", kSetMarker) && ok;
}

// A header with no keys below it, so importing it sets no value. Replace returns 0 on success.
bool KorCreateRegTestFile(const std::string& work) {
  return korv::files::Replace(work + "/" + kRegTestName, "REGEDIT4\r\n\r\n", korv::files::Kind::File) == 0;
}

// The first pass over the records writes the cabinet list, the second the file info list. Both
// must choose entries by the same tests, or the set and its description drift apart.
bool WriteFileLists(const CProductInfo& info, const std::string& work, const std::string& stamp, CBackupLog* log) {
  std::string list = work + "/KorExport*.*\r\n";
  // The speech word file once, whatever the number of products that share
  // it: a cabinet refuses a name it holds already, and no set is made.
  bool speech = false;
  for (const auto& r : info.records) {
    if (r.productId.empty()) continue;
    if (r.type != kDesktopAgent && !speech) {
      list += SpeechTalkPath() + "\r\n";
      speech = true;
    }
    if (r.type == kMainProduct) list += "\r\n# Korvane\r\n";
    if (r.type == kMotionDetector) list += "\r\n# Stirwatch\r\n";
    if (r.type == kDesktopAgent) continue;
    // The permission file only where it is one now: the file info list names
    // it only then, and the set holds nothing its list does not name (the
    // cabinet tool would make it while packing, for its own counter).
    for (const auto& f : r.folders)
      if (!IsIniEntry(f)) list += f + "/*.*\r\n";
      else if (IsFile(f)) list += f + "\r\n";
  }
  // Without a cabinet list the info list is not begun.
  if (korv::files::Replace(work + "/" + kCabListName, list, korv::files::Kind::File) != 0) return false;
  CKorvProfile imf(work + "/" + FileInfoListName(stamp));
  bool ok = imf.WriteString("Common", "ValueStyle", "CreateTime, LastAccessTime, LastWriteTime");
  ok = imf.WriteString("BackupRestore", "data", kSetMarker) && ok;
  // The path is the key and the three stamps its value, in the order ValueStyle names. A failed
  // write clears ok, but the remaining files are still listed.
  auto listFile = [&](const std::string& section, const std::string& path) {
    ok = imf.WriteString(section, path, TimeStamps(path)) && ok;
    if (log) log->Debug(section + ":" + path);
  };
  for (const auto& p : FilesIn(work, "KorExport*.*")) listFile("Common", p);
  const bool sys = IsFolder(korv::SystemDir().string());
  for (const auto& r : info.records) {
    if (r.productId.empty() || r.type == kDesktopAgent) continue;
    if (IsFile(SpeechTalkPath())) listFile("Common", SpeechTalkPath());
    if (sys) {
      ok = imf.WriteString("KORFolder", "system32", "") && ok;
      ok = imf.WriteString("SWTFolder", "system32", "") && ok;
    }
    ok = imf.WriteString(r.productId, "InstallPath", r.installFolder) && ok;
    if (r.type == kMainProduct) ok = imf.WriteString(r.productId, "MsgBoxPath", r.msgboxFolder) && ok;
    // Every product other than the main one shares SWTFolder; desktop agents were skipped above.
    const char* folderSection = r.type == kMainProduct ? "KORFolder" : "SWTFolder";
    for (const auto& f : r.folders) {
      if (IsIniEntry(f)) {
        if (IsFile(f)) listFile(r.productId, f);
      } else {
        for (const auto& p : FilesIn(f)) listFile(r.productId, p);
      }
      // A folder that does not exist gets no row, so the folder sections name just what is there
      // now.
      if (!IsFile(f) && !IsFolder(f)) continue;
      // With install folder /k, /k/lib/group gives /lib/group, stored as \lib\group with its
      // leading separator. The install folder is tested first, so a message box at /k/MsgBox keeps
      // that name: /k/MsgBox/x gives \MsgBox\x, not \x. A path under neither is filed as system32.
      std::string rel;
      if (f.compare(0, r.installFolder.size(), r.installFolder) == 0) rel = f.substr(r.installFolder.size());
      else if (!r.msgboxFolder.empty() && f.compare(0, r.msgboxFolder.size(), r.msgboxFolder) == 0)
        rel = f.substr(r.msgboxFolder.size());
      else rel = "system32";
      for (char& c : rel)
        if (c == '/') c = '\\';
      ok = imf.WriteString(folderSection, rel, "") && ok;
    }
  }
  return ok;
}

// Accepts the form WriteFileLists stores: \lib\group and /lib/group both become lib\group before
// the search. An unknown folder gives an empty string, and so does DATA, whose name is empty, so
// callers cannot tell the two apart.
std::string DataCategoryName(const std::string& relative) {
  // Keys need backslashes and no leading one, or the normalized input cannot match them.
  static const char* const table[][2] = {
      {"system32", "コエタマ"},
      {"program\\korvane.ini", "実行コマンドの設定定義情報"},
      {"lib", "発信制限/発信と監視操作定義情報"},
      {"lib\\group", "連絡網定義情報"},
      {"lib\\ProcMon", "プロセス定義情報"},
      {"lib\\mdetect", "カメラ監視定義情報"},
      {"lib\\NetMon", "ネットワーク監視定義情報"},
      {"lib\\schedule", "スケジュール定義情報"},
      {"lib\\Network", "メール定義情報"},
      {"lib\\mailchk", "メール監視定義情報"},
      {"lib\\inputchk", "接点入力監視定義情報"},
      {"lib\\Command", "実行コマンド定義情報"},
      {"lib\\calender", "カレンダ定義情報"},
      {"lib\\FileMon", "ファイル監視定義情報"},
      {"lib\\MsgMon", "メッセージ/イベント定義情報"},
      {"lib\\DrvMon", "ドライバ監視定義情報"},
      {"lib\\DevMon", "機器稼動監視定義情報"},
      {"DATA\\Template", "標準通知文ファイル"},
      {"DATA\\SCRIPT\\SCRIPT2\\guidance", "dezidi音声ガイダンス"},
      {"DATA\\SCRIPT\\IpTelScript\\guidance", "IP電話音声ガイダンス"},
      {"DATA\\SCRIPT\\IpTelScript2\\guidance", "IP電話音声ガイダンス2"},
      {"DATA\\SCRIPT\\SCRIPT2\\CALLIN", "電話着信スクリプト"},
      {"DATA\\SCRIPT\\SCRIPT2\\CALLOUT", "電話発信スクリプト"},
      {"DATA\\SCRIPT\\IpTelScript\\CALLOUT_IPTELDEFAULT", "IP電話発信スクリプト"},
      {"DATA\\SCRIPT\\IpTelScript2\\CALLOUT_IPTELDEFAULT", "IP電話発信スクリプト2"},
      {"DATA", ""},
      {"MsgBox\\送信待機箱", "期日指定送信ファイル"},
      {"launcher", "ランチャーの定義情報"},
      {"lib\\SrvcMon", "サービス監視定義情報"},
      {"lib\\SnmpMon", "SNMPトラップ監視定義情報"},
      {"lib\\DiskcapMon", "ディスク容量監視定義情報"},
      {"lib\\CallinMon", "電話着信監視定義情報"},
      {"lib\\Other", "音声合成装置などその他定義情報"},
      {"lib\\WebSrvMon", "Webサービス監視定義情報"},
      {"lib\\PowerMon", "稼動状況監視定義情報"},
      {"DATA\\SCRIPT\\SCRIPT0", "モデムでの電話受発信用トーン音"},
      {"DATA\\MODEMINF", "dezidi初期設定コマンド"},
  };
  std::string key = relative;
  for (char& c : key)
    if (c == '/') c = '\\';
  while (!key.empty() && key[0] == '\\') key.erase(0, 1);
  // Whole keys are compared, ignoring letter case, so lib does not catch lib\group and the order
  // of rows does not matter while keys are unique.
  for (const auto& row : table)
    if (strcasecmp(key.c_str(), row[0]) == 0) return row[1];
  return {};
}

}  // namespace korv::backup
