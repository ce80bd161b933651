// Attachment saving of received mail, its statistics and failure notices.
#include "korv/filemode.h"
#include "attachlib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KvNotify.h"
#include "base64lib.h"
#include "cablib.h"
#include "eventlib.h"
#include "kobjlib.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/jis.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korvmail/boxes.h"
#include "korvmail/dbglog.h"
#include "korvmail/jis.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"
#include "korvstats/recordwriter.h"
#include "logcore.h"
#include "mailnamelib.h"

namespace {

namespace fs = std::filesystem;

// Splits the attachments off a received mail, stores them and reports what became of them. One Run
// holds the state of a single mail: SaveAttachment fills it from the settings, the split result
// and the mail's own lines, in that order, so that a mail overrides the settings. SaveFiles then
// moves the files and notes paths and errors, which RewriteMail, RunCommand and Reply use
// afterwards. Outcomes of saving go through Record into the statistics, and a failure goes on to
// Notify. Cleanup comes last, because the earlier steps still read the split files.
const korv::mail::DbgLog& Log() {
  static const korv::mail::DbgLog log("SaveAttF.log", "System", false);
  return log;
}

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
  // Longer results are cut at 4095 bytes, so an error text with a very long path loses its end.
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

std::string TimeText(const char* format, std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The formatted time has to fit into 63 bytes; when it does not, strftime leaves the content of
  // the buffer undefined.
  char b[64];
  std::strftime(b, sizeof b, format, &tm);
  return b;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  // The search goes on behind the inserted text, so a value that contains its own variable name is
  // not replaced again and the loop ends. An empty "from" would match everywhere and is refused
  // above.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

// Splits at LF and drops one CR before it. A final line end adds no empty line: "a\r\n\r\nb\r\n"
// gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& all) {
  std::vector<std::string> v;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t lf = all.find('\n', pos);
    std::string l = all.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    v.push_back(l);
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  return v;
}

// No value means that the file could not be opened; an empty file gives an empty string.
std::optional<std::string> ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class Kind { Att, Backup, Image };
// The name selects the statistics that a record goes to, so saved attachments, backups and images
// are counted apart.
const char* KindName(Kind k) { return k == Kind::Att ? "RecvATTfile" : k == Kind::Backup ? "RecvFile" : "RecvMDimg"; }
// Unique naming is reported whatever the overwrite mode; the mode matters for original names only.
const char* MethodName(int nameType, int overwrite) {
  if (nameType == 2) return "ﾕﾆｰｸ";
  return overwrite == 1 ? "上書" : overwrite == 2 ? "最新上書" : "ｽｷｯﾌﾟ";
}

// State of one mail. It starts from the defaults here, and each step relies on fields that earlier
// steps have filled.
struct Run {
  std::string inst, dat, mail, body, temp;
  // One-based line at which the attachment part begins, set by the split; 0 means that no such
  // line is known.
  int firstLine = 0;
  std::string serial = "00001";
  std::string subject, senderText, senderName, senderAddr;  // UTF-8
  bool save = false;
  std::string folder;       // as written (UTF-8, may hold variables)
  bool folderFromMail = false;
  // nameType 1 keeps the original name and 2 makes a unique one. overwrite 0 never replaces, 1
  // always does, and 2 does so unless the stored file is newer.
  int nameType = 1, overwrite = 0;
  bool replyDelete = false;
  std::string replyFolder;
  std::optional<std::string> replyShared;
  Kind kind = Kind::Att;
  // Set when a backup or image line names a usable folder; the configured commands are then not
  // run for this mail.
  bool deposit = false;
  std::vector<std::string> split, saved, errors;
  // Reply needs both names, since with unique naming the saved file no longer carries the name it
  // had in the mail.
  std::vector<std::pair<std::string, std::string>> pairs;  // split name, saved path
  std::map<std::string, std::string> vars;
  std::string computer, ownAddr, root;
  std::time_t start = std::time(nullptr);
};

std::string Ini(const Run& r, const char* section, const std::string& key, const char* def = "") {
  return korv::profile::ReadString(r.dat, section, key, def);
}
int IniInt(const Run& r, const char* section, const std::string& key, int def) {
  return korv::profile::ReadInt(r.dat, section, key, def);
}

std::string Expand(const Run& r, std::string s) {
  // Variables are replaced in key order, so a value that holds the name of a later key is expanded
  // as well. Unknown names stay in the text.
  for (const auto& [k, v] : r.vars) s = ReplaceAll(s, k, v);
  return s;
}

// ---- statistics and failure notices ----

void Notify(const Run& r, const std::vector<std::string>& rec);

// Builds the seven fields of a record and writes them to the statistics and, joined by commas, to
// the log. Notify reads field 3 (file) and field 6 (reason) by index, so the order must not change
// without it.
void Record(const Run& r, bool ok, const std::string& file, const std::string& op, const std::string& reason) {
  std::string f3 = "-";
  // The third field is the path on the sender's side: the folder the mail asked to clean plus the
  // plain file name, or "-" when either is missing.
  if (!r.replyFolder.empty() && !file.empty()) f3 = r.replyFolder + "\\" + fs::path(file).filename().string();
  std::vector<std::string> rec{ok ? "○" : "×", r.senderName, f3, file.empty() ? "-" : file, op,
                               op == "削除" ? "" : MethodName(r.nameType, r.overwrite), ok ? "" : reason};
  korv::stats::RecordWriteOptions o;
  o.settings = korv::stats::ReadRecordSettingsFromRegistry;
  if (korv::stats::Korv_Add_Record(KindName(r.kind), rec, o) != 0) Log().Printf("統計情報の出力に失敗.(%d)", errno);
  std::string line;
  for (const auto& f : rec) line += (line.empty() ? "" : ",") + f;
  if (KorvLogHandle h = LogOpen("RecvFile", nullptr)) {
    LogPut(h, line.c_str());
    LogClose(h);
  }
  if (!ok) Notify(r, rec);
}

// Starts a program without waiting for it; its output is discarded. Failures to start are logged
// and not handed back, so callers go on either way.
void Start(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError e;
  auto p = korv::Process::Spawn(argv, o, &e);
  if (!p) {
    Log().Printf("コマンド実行失敗(%d) [%s]", e.code, line.c_str());
    return;
  }
  p->Detach();
  Log().Printf("コマンド実行. [%s]", line.c_str());
}

// The message files joined by "+", variables replaced, into one temp file.
std::optional<std::string> Convert(const Run& r, std::string files, const char* customKey,
                                   const std::map<std::string, std::string>& vars, bool* own) {
  *own = false;
  if (files.empty()) {
    // Without a configured file the name comes from the registry and is taken relative to the
    // install folder.
    auto c = korv::mail::RegString(std::string("Setting\\CustomFile\\") + customKey, "CustomFileName");
    if (!c) return std::nullopt;
    files = korv::path::Join(r.inst, korv::path::MapWindowsPath(*c));
    *own = true;
  }
  std::string text;
  size_t pos = 0;
  while (true) {
    // "a.txt+b.txt" is read as two files and joined in that order. One unreadable part gives up
    // the whole message, so no half notice goes out.
    const size_t plus = files.find('+', pos);
    const std::string f = korv::path::MapWindowsPath(files.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos));
    auto t = ReadAll(f);
    if (!t) {
      Log().Printf("通知文ファイルの作成に失敗. [%s]", f.c_str());
      return std::nullopt;
    }
    text += korv::codec::TextFileToUtf8(*t);  // UTF-8 or CP932
    if (plus == std::string::npos) break;
    pos = plus + 1;
  }
  // Replaced after the conversion to UTF-8, because the values are UTF-8 too. The finished file is
  // left in place, as the command that reads it runs on after Start returns.
  for (const auto& [k, v] : vars) text = ReplaceAll(text, k, v);
  auto folder = korv::mail::TempFolder();
  auto tmp = folder ? korv::mail::CreateUniqueFile(*folder, "ATN") : std::nullopt;
  // A message file the service mails: every character kept.
  if (!tmp || !korv::mail::WriteFileDurable(*tmp, korv::codec::MessageFileText(text))) {
    Log().Printf("通知文ファイルの作成に失敗. [%s]", files.c_str());
    return std::nullopt;
  }
  *own = false;
  return tmp;
}

// Each channel has its own switch and is handled by itself, so a message file that cannot be built
// for mail does not stop messenger, event log, sound or commands.
void Notify(const Run& r, const std::vector<std::string>& rec) {
  std::map<std::string, std::string> vars{{"~date1~", TimeText("%Y年%m月%d日", std::time(nullptr))},
                                          {"~time1~", TimeText("%H時%M分%S秒", std::time(nullptr))},
                                          {"~ComputerName~", r.computer},
                                          {"~IPaddress~", r.ownAddr},
                                          {"~ClientComputerName~", r.senderName},
                                          {"~ClientIPaddress~", r.senderAddr},
                                          {"~DepositFileName~", rec[3]},
                                          {"~ErrorReason~", rec[6]}};
  const std::string prog = r.inst + "/program/";
  // The keys the section shares with the notification block, as its table spells them.
  using C = TKorvNotifyCmn;
  auto key = [](auto member) { return std::string(KorvNotifyKey(member)); };
  if (IniInt(r, "DepositoryServer", key(&C::UseMail), 0)) {
    bool own = false;
    if (auto f = Convert(r, Ini(r, "DepositoryServer", "MailFile"), "FGCmMail", vars, &own)) {
      std::vector<std::string> argv{prog + "mailsendcmd"};
      const std::string to = Ini(r, "DepositoryServer", "MailAddr");
      // With no address set, the option is left out altogether instead of passing an empty one.
      if (!to.empty()) argv.insert(argv.end(), {"-t", to});
      argv.insert(argv.end(), {"-f", *f, "-d"});
      Start(argv);
    }
  }
  if (IniInt(r, "DepositoryServer", key(&C::UseMessenger), 0)) {
    bool own = false;
    if (auto f = Convert(r, Ini(r, "DepositoryServer", "MessengerFile"), "FGCmMsnger", vars, &own))
      Start({prog + "netmsgcmd", "-to", Ini(r, "DepositoryServer", key(&C::MessengerTo)), "-f", *f, "-d"});
  }
  if (IniInt(r, "DepositoryServer", "UseEventLog", 0)) {
    const std::string text = rec[6] + " - " + rec[3];
    const char* texts[] = {text.c_str()};
    if (!EventLog_Report(1, 0x80000009u, 1, texts)) Log().Printf("イベントログ出力に失敗(%d)", errno);
  }
  if (IniInt(r, "DepositoryServer", "UseSound", 0))
    Start({prog + "lampsend", "-f", korv::path::MapWindowsPath(Ini(r, "DepositoryServer", "SoundFile"))});
  if (IniInt(r, "DepositoryServer", key(&C::UseCommand), 0)) {
    const int n =
        IniInt(r, "DepositoryServer", std::string(KorvNotifyListKey(TKorvNotifyList::Commands).Def.Key), 0);
    // The configured count is capped at 100 entries, and empty entries are passed over.
    for (int i = 0; i < n && i < 100; ++i) {
      const std::string v = Ini(r, "DepositoryServer", KorvNotifyListEntry(TKorvNotifyList::Commands, i));
      if (v.empty()) continue;
      // An entry is "program,arguments", cut at the first comma; later commas belong to the
      // arguments. Without a comma the whole entry is the program.
      const size_t comma = v.find(',');
      std::vector<std::string> argv{korv::path::MapWindowsPath(v.substr(0, comma))};
      if (comma != std::string::npos)
        for (auto w : korv::SplitCommandWords(v.substr(comma + 1))) {
          // The words are split before the variables go in, so a file name with blanks stays one
          // argument.
          for (const auto& [k, val] : vars) w = ReplaceAll(w, k, val);
          argv.push_back(w);
        }
      Start(argv);
    }
  }
}

// ---- settings, split, protocol lines ----

void ReadSettings(Run& r) {
  r.folder = Ini(r, "AttachmentFile", "ATTF_SaveDir");
  // A folder in the settings turns saving on by default; a line of the mail can still turn it on
  // or off.
  r.save = !r.folder.empty();
  r.nameType = IniInt(r, "AttachmentFile", "ATTF_SaveFileName_Type", 1);
  r.overwrite = IniInt(r, "AttachmentFile", "ATTF_SaveOverWrite", 0);
  r.root = korv::path::MapWindowsPath(Ini(r, "DepositoryServer", "RootDepositFolder"));
  // The zeroed buffer and the length less one keep the name terminated even if gethostname cuts
  // it.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) Log().Put("**Error** ComputerName");
  r.computer = host;
  r.ownAddr = Ini(r, "Own", "Addr");
  std::string shared = Ini(r, "DepositoryServer", "SharedPathName");
  // Without a configured share the computer name stands in, so for a host PC01 the variable
  // becomes \\PC01.
  if (shared.empty()) shared = "\\\\" + r.computer;
  r.vars["~RootDepositFolder~"] = r.root;
  r.vars["~SharedPathName~"] = shared;
  // The two image folders exist as variables only when the registry names a directory; otherwise
  // their names stay in the text as written.
  if (auto img = korv::mail::RegString("Setting\\ImageFiles", "ImageDirectory")) {
    const std::string d = korv::path::MapWindowsPath(*img);
    r.vars["~Receipt ImgLog FileDirMO~"] = korv::path::Join(d, "Motion");
    r.vars["~Receipt ImgLog FileDirRD~"] = korv::path::Join(d, "Capture");
  }
}

// "Original[dir]" and the like after a "_$...SaveDir_" prefix.
bool FolderSpec(Run& r, const std::string& text) {
  struct S {
    const char* name;
    int type, ow;
  } specs[] = {{"OriginalNewOW[", 1, 2}, {"OriginalOW[", 1, 1}, {"Original[", 1, 0}, {"Unique[", 2, 0}};
  for (const auto& s : specs) {
    const std::string n = s.name;
    if (text.compare(0, n.size(), n) == 0 && text.size() > n.size() && text.back() == ']') {
      r.folder = text.substr(n.size(), text.size() - n.size() - 1);
      // Marks the folder as chosen by the sender, which makes SaveFiles hold it beneath the
      // deposit root.
      r.folderFromMail = true;
      r.nameType = s.type;
      r.overwrite = s.ow;
      r.save = true;
      return true;
    }
  }
  return false;
}

void ProtocolLines(Run& r, const std::vector<std::string>& bodyLines) {
  const size_t stop = r.firstLine > 0 ? static_cast<size_t>(r.firstLine - 1) : bodyLines.size();
  bool noSave = false;
  for (size_t i = 0; i < bodyLines.size() && i < stop; ++i) {
    std::string l = bodyLines[i];
    // Cut in raw bytes before decoding. A longer line normally loses its closing bracket and is
    // then not taken as a command.
    if (l.size() > 1023) l.resize(1023);
    const std::string u = korv::codec::TextFileToUtf8(l);
    auto bracket = [&](const char* name, std::string& out) {
      const std::string n = name;
      // The name includes its opening bracket, and the line must end with "]"; whatever lies
      // between is the value and may be empty.
      if (u.compare(0, n.size(), n) != 0 || u.size() <= n.size() || u.back() != ']') return false;
      out = u.substr(n.size(), u.size() - n.size() - 1);
      return true;
    };
    std::string v;
    bool known = true;
    if (u.compare(0, 15, "_$AttFileNoSave") == 0) {
      noSave = true;
    } else if (bracket("_$Reply_DeleteFile[", v)) {
      r.replyDelete = true;
      r.replyFolder = v;
    } else if (bracket("_$Reply_SharedPathName[", v)) {
      r.replyShared = v;
    } else if (u.compare(0, 17, "_$AttFileSaveDir_") == 0) {
      r.kind = Kind::Att;
      // The number is the length of the prefix compared above; both have to change together, here
      // as in the two branches that follow.
      if (!FolderSpec(r, u.substr(17))) r.deposit = false;
    } else if (u.compare(0, 20, "_$BackupFileSaveDir_") == 0) {
      r.kind = Kind::Backup;
      r.deposit = FolderSpec(r, u.substr(20));
    } else if (u.compare(0, 19, "_$ImageFileSaveDir_") == 0) {
      r.kind = Kind::Image;
      r.deposit = FolderSpec(r, u.substr(19));
    } else {
      known = false;
    }
    if (known) Log().Printf("プロトコルコマンド[%s]", u.c_str());
  }
  // Applied after the loop, so the no-save line wins wherever it stands among the folder lines.
  if (noSave) r.save = false;
}

// Returns the stored number and stores the next one, running from 0 to 29999: at 29999 it returns
// that and stores 0. It also returns 0 when the mutex cannot be had, so 0 alone does not prove a
// fresh start.
int NextCounter(const Run& r) {
  auto m = korv::kobj::CreateMutex("KorvaneAgentSendFileCounterMutex");
  if (!m) {
    Log().Printf("ミューテックスの生成に失敗(%u)", KorvGetLastError());
    return 0;
  }
  // Reading and storing happen under one lock; otherwise two programs could read the same number
  // and build the same file name.
  korv::kobj::MutexLock lock(m.get());
  if (!lock.Locked()) {
    Log().Printf("同期処理に失敗(%u)", KorvGetLastError());
    return 0;
  }
  const std::string ini = r.inst + "/program/korvane.ini";
  const int v = korv::profile::ReadInt(ini, "AgentSendCounter", "Counter", 0);
  const int next = v + 1 >= 30000 ? 0 : v + 1;
  if (!korv::profile::WriteString(ini, "AgentSendCounter", "Counter", std::to_string(next)))
    Log().Printf("ファイル通し番号の更新に失敗(%d)", errno);
  return v;
}

// Moves src into the folder (dirfd) under name: mode 0 never replaces.
int MoveInto(const std::string& src, int dirfd, const std::string& name, bool replace) {
  // Returns 0 or an errno value. The flag makes the kernel refuse an existing name with EEXIST in
  // the same step as the move, so no file can slip in between a check and the rename.
  if (::renameat2(AT_FDCWD, src.c_str(), dirfd, name.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0) return 0;
  if (errno != EXDEV) return errno;
  // Another volume: copy, then remove the split file.
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  if (replace) ::unlinkat(dirfd, name.c_str(), 0);
  const int out = korv::files::CreateAt(dirfd, name.c_str(), korv::files::Kind::File);
  if (out < 0) {
    // Kept before close, which may change errno.
    const int e = errno;
    ::close(in);
    return e;
  }
  char buf[65536];
  ssize_t n;
  int err = 0;
  while ((n = ::read(in, buf, sizeof buf)) > 0)
    if (::write(out, buf, static_cast<size_t>(n)) != n) {
      // A short write counts as a failure as well; EIO stands in where errno holds nothing.
      err = errno ? errno : EIO;
      break;
    }
  if (n < 0) err = errno;
  if (!err && ::fsync(out) != 0) err = errno;
  ::close(in);
  ::close(out);
  // The source goes only after every byte was written and synced, so a failed copy leaves the
  // split file where it was.
  if (!err) ::unlink(src.c_str());
  return err;
}

void SaveFiles(Run& r) {
  const std::string expanded = Expand(r, r.folder);
  int dirfd = -1, err = 0;
  std::string shown = korv::path::MapWindowsPath(expanded);
  // The rule also holds for a folder from the settings when it uses the root variable. An unset
  // root or a path outside it ends as EACCES.
  if (r.folderFromMail || r.folder.find("~RootDepositFolder~") != std::string::npos) {
    // Folders named by a mail: beneath the deposit root only.
    auto rel = r.root.empty() ? std::nullopt : korv::path::RelativeBeneath(r.root, expanded);
    if (!rel) err = EACCES;
    else if ((err = korv::path::MakeDirsBeneath(r.root, *rel)) == 0) {
      // The folder is held open and files are placed relative to it, so a path renamed or swapped
      // later does not send them elsewhere.
      dirfd = korv::path::OpenBeneath(r.root, *rel, O_PATH | O_DIRECTORY);
      if (dirfd < 0) err = errno;
    }
  } else {
    std::error_code ec;
    ec = korv::files::MakeFolder(shown) ? std::error_code() : std::error_code(errno, std::generic_category());
    dirfd = ::open(shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) err = errno;
  }
  // Without a folder, one record covers the whole mail and no file is touched; the split files are
  // left for Cleanup.
  if (dirfd < 0) {
    Log().Printf("保存先フォルダの作成に失敗(%d)しました。(%s)", err, shown.c_str());
    r.errors.push_back(Fmt("ERROR : 保存先フォルダの作成に失敗(%d)しました。(%s)", err, shown.c_str()));
    Record(r, false, "", "保存", "フォルダ作成失敗");
    return;
  }
  for (const auto& a : r.split) {
    const std::string base = fs::path(a).filename().string();
    std::string name = base;
    if (r.nameType == 2)
      name = Fmt("A2_%s_%05d%s", TimeText("%Y%m%d%H%M%S", std::time(nullptr)).c_str(), NextCounter(r),
                 fs::path(base).extension().string().c_str());
    const std::string final = korv::path::Join(shown, name);
    if (r.overwrite == 2) {
      struct stat sa {}, sd {};
      // Does not follow a link at the target, so the time compared is that of the link itself. A
      // missing target means there is nothing to compare and the file is moved.
      const bool haveDest = ::fstatat(dirfd, name.c_str(), &sd, AT_SYMLINK_NOFOLLOW) == 0;
      if (::stat(a.c_str(), &sa) != 0) {
        Log().Printf("ファイル日付取得失敗(%d). [%s]", errno, a.c_str());
        Record(r, false, final, "保存", "ファイル日付取得失敗");
        continue;
      }
      // Compared in whole seconds: a file one second older than the stored one is left out, one of
      // equal time replaces it.
      if (haveDest && sa.st_mtime < sd.st_mtime) {
        Log().Printf("保存ファイルが古い. OLD[%s] NEW[%s]", TimeText("%Y/%m/%d-%H:%M:%S", sd.st_mtime).c_str(),
                     TimeText("%Y/%m/%d-%H:%M:%S", sa.st_mtime).c_str());
        Record(r, false, final, "保存", "保存ファイルが古い");
        continue;
      }
    }
    const int rc = MoveInto(a, dirfd, name, r.overwrite == 1 || r.overwrite == 2);
    if (rc == 0) {
      r.saved.push_back(final);
      r.pairs.push_back({base, final});
      Log().Printf("添付ファイルを保存 : %s", final.c_str());
      Record(r, true, final, "保存", "");
    } else {
      Log().Printf("添付ファイルのリネームに失敗(%d) [%s] => [%s]", rc, a.c_str(), final.c_str());
      // EEXIST is told apart because it is the expected result of the mode that never replaces,
      // and it gets its own text in mail and statistics.
      if (rc == EEXIST) {
        r.errors.push_back(Fmt("ERROR : 添付ファイルは既に存在します。(%s)", final.c_str()));
        Record(r, false, final, "保存", "ファイルが既に存在");
      } else {
        r.errors.push_back(Fmt("ERROR : 添付ファイルの保存に失敗(%d)しました。(%s)", rc, final.c_str()));
        Record(r, false, final, "保存", Fmt("保存エラー(%d)", rc));
      }
    }
  }
  ::close(dirfd);
}

void RewriteMail(const Run& r, bool deleteAtt) {
  auto all = ReadAll(r.mail);
  if (!all) return;
  const auto lines = Lines(*all);
  // The lines this adds (UTF-8): the saved paths and the errors, whole.
  std::string head = "X-Attachment-Status: ";
  // A0 says that nothing was saved, A1 that files were saved with deletion switched on, A2 that
  // they were saved with it off.
  head += r.saved.empty() ? "A0" : deleteAtt ? "A1" : "A2";
  head += "\r\n";
  if (!r.saved.empty()) {
    head += "X-Attachment-File: \r\n";
    for (size_t i = 0; i < r.saved.size(); ++i)
      head += "\t\"" + r.saved[i] + "\"" + (i + 1 < r.saved.size() ? "," : "") + "\r\n";
  }
  std::string tail;
  for (const auto& e : r.errors) tail += e + "\r\n";
  // The attachment part is cut off only if something was saved. Otherwise the mail stays whole, as
  // it still holds the only copy.
  const size_t stop = deleteAtt && !r.saved.empty() && r.firstLine > 0 ? static_cast<size_t>(r.firstLine - 1) : lines.size();
  std::string kept;
  // Every line ends in CR LF afterwards, whatever it had before.
  for (size_t i = 0; i < lines.size() && i < stop; ++i) kept += lines[i] + "\r\n";
  // The mail keeps its form while CP932 holds what is added (its own lines
  // as they stand); else the whole mail goes in UTF-8, as a received mail
  // CP932 cannot hold is stored.
  const bool keptUtf8 = korv::codec::IsValidUtf8(kept) &&
                        std::any_of(kept.begin(), kept.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  std::string out, headCp, tailCp;
  if (!keptUtf8 && korv::codec::TryFromUtf8(head, korv::codec::Codepage::Cp932, headCp) &&
      korv::codec::TryFromUtf8(tail, korv::codec::Codepage::Cp932, tailCp))
    out = headCp + kept + tailCp;
  else
    out = head + korv::codec::TextFileToUtf8(kept) + tail;
  const std::string dmy = korv::mail::ReplaceExtension(r.mail, ".dmy");
  // Written in full under another name and then renamed over the mail, so a reader finds either
  // the old or the new text and never a part of it.
  if (!korv::mail::WriteFileDurable(dmy, out) || ::rename(dmy.c_str(), r.mail.c_str()) != 0)
    Log().Printf("ファイルのリネームに失敗(%d) [%s] => [%s]", errno, dmy.c_str(), r.mail.c_str());
}

// Decides from the subject whether the commands may run. Up to five "pattern,type" entries are
// tested: type 1 wants the subject to begin with the pattern, type 2 to contain it. Without any
// entry every mail passes.
bool FilterPasses(const Run& r) {
  struct E {
    std::string pattern;
    int type = 0;
    bool set = false;
  } e[5];
  bool any = false;
  for (int i = 0; i < 5; ++i) {
    const std::string v = Ini(r, "AttachmentFile", "ATTF_Entry" + std::to_string(i));
    if (v.empty()) continue;
    const size_t c = v.find(',');
    e[i].pattern = v.substr(0, c);
    // An entry without a comma is type 1. "Report," gives type 0, which is treated as invalid
    // below.
    e[i].type = c == std::string::npos ? 1 : std::atoi(v.c_str() + c + 1);
    e[i].set = any = true;
  }
  if (!any) return true;
  const int ft = IniInt(r, "AttachmentFile", "ATTF_FilterType", 1);
  int pass = 0, fail = 0;
  for (int i = 0; i < 5; ++i) {
    bool ok;
    if (!e[i].set || (e[i].type != 1 && e[i].type != 2)) {
      // Unset and invalid entries count as passed when all must pass and as failed otherwise, so
      // they never decide the result. With only "Report" set and the subject "Report May", mode 1
      // counts five passes and no failure.
      ok = ft == 1;
      if (e[i].set) Log().Printf("フィルタリング条件(%d) : [INVALID] %s", i, ok ? "Check[OK]" : "Check[NG]");
    } else {
      ok = e[i].type == 1 ? r.subject.compare(0, e[i].pattern.size(), e[i].pattern) == 0
                          : r.subject.find(e[i].pattern) != std::string::npos;
      Log().Printf("フィルタリング条件(%d) : [%s]-[%s] %s", i, e[i].type == 1 ? "TOP" : "MID", e[i].pattern.c_str(),
                   ok ? "Check[OK]" : "Check[NG]");
    }
    (ok ? pass : fail)++;
  }
  // Mode 1 wants all entries to pass, mode 2 at least one and mode 3 none; any other mode refuses
  // the mail.
  if (ft == 1) return fail == 0;
  if (ft == 2) return pass > 0;
  if (ft == 3) return pass == 0;
  return false;
}

// Gives the command one value for the attachments: the path itself for one saved file, a list file
// for several, and copies of the split files when nothing was saved.
void RunCommand(Run& r, const std::string& command, std::vector<std::string>& temps) {
  auto temp = [&](const char* prefix, const std::string& ext) -> std::optional<std::string> {
    auto f = korv::mail::CreateTempFileWithExt(r.temp, prefix, ext);
    if (f) {
      Log().Printf("一時ファイル作成成功. File[%s]", f->c_str());
      temps.push_back(*f);
    } else {
      Log().Printf("一時ファイル作成失敗(%d)", errno);
    }
    return f;
  };
  std::string attach;
  if (r.saved.size() == 1) {
    attach = r.saved[0];
  } else if (r.saved.size() > 1) {
    if (auto f = temp("AFL", ".lst")) {
      std::string t;
      for (const auto& s : r.saved) t += "attachment; FileName=\"" + s + "\"\r\n";
      // The command reads the paths exactly: CP932 while it holds them.
      korv::mail::WriteFileDurable(*f, korv::codec::StoredText(t));
      attach = *f;
    }
  } else {
    for (const auto& s : r.split)
      if (auto f = temp("ATF", fs::path(s).extension().string())) {
        std::error_code ec;
        // Copies are needed because the command runs on by itself while Cleanup deletes the split
        // files.
        fs::copy_file(s, *f, fs::copy_options::overwrite_existing, ec);
        attach += (attach.empty() ? "" : " ") + *f;
      }
  }
  std::string received;
  auto inbox = korv::mail::BoxFolder("InBox");
  auto all = ReadAll(r.mail);
  const bool deleteReq = all && all->find("_$Received_FileDelete") != std::string::npos;
  // The InBox path is handed out only when a copy is kept there, which is the default, and the
  // mail does not ask for deletion. Otherwise the command gets its own copy of the mail, which by
  // now carries the new headers.
  if (korv::mail::RegDword("Mail\\Setting", "CopyInBox").value_or(1) == 1 && !deleteReq && inbox) {
    received = korv::path::Join(*inbox, fs::path(r.mail).stem().string() + ".txt");
  } else if (auto f = temp("ATM", ".txt")) {
    std::error_code ec;
    fs::copy_file(r.mail, *f, fs::copy_options::overwrite_existing, ec);
    received = *f;
  }
  std::map<std::string, std::string> vars{{"~MailSenderName~", r.senderText},
                                          {"~AttachmentFile~", attach},
                                          {"~ReceivedFile~", received},
                                          {"~MailSubject~", r.subject},
                                          {"~time1~", TimeText("%H時%M分%S秒", r.start)},
                                          {"~date1~", TimeText("%Y年%m月%d日", r.start)},
                                          {"~date2~", TimeText("%Y/%m/%d", r.start)},
                                          {"~time~", TimeText("%H:%M:%S", r.start)},
                                          {"~date~", TimeText("%Y %m/%d", r.start)}};
  // Words first, each variable inside its word.
  std::vector<std::string> argv;
  for (auto w : korv::SplitCommandWords(command)) {
    for (const auto& [k, v] : vars) w = ReplaceAll(w, k, v);
    argv.push_back(w);
  }
  // An empty command line has no first word, and the next line would read past the vector.
  if (argv.empty()) return;
  argv[0] = korv::path::MapWindowsPath(argv[0]);
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError e;
  auto p = korv::Process::Spawn(argv, o, &e);
  if (p) {
    p->Detach();
    Log().Printf("コマンド実行 [%s]", line.c_str());
  } else {
    Log().Printf("コマンド実行失敗(%d) [%s]", e.code, line.c_str());
  }
}

// Tells the sender which of its files arrived, so that it can delete them: one line for each saved
// file with its name in the mail and its saved path. Files that failed are not in pairs and so are
// not listed.
void Reply(Run& r) {
  auto outbox = korv::mail::BoxFolder("OutBox");
  if (!outbox) {
    Log().Printf("送信箱パスの取得に失敗(%d - %d)", errno, 0);
    return;
  }
  char name[521];
  if (LF_CreateMailFileName(name, sizeof name, "OD", outbox->c_str()) != 0) {
    Log().Printf("送信ファイルの作成に失敗 : %s", outbox->c_str());
    return;
  }
  std::string t = "Subject: _%Korvane_FGCREQUEST_Message\r\n";
  t += "To: " + r.senderText + "\r\n";
  t += "From: " + r.computer + "#" + r.ownAddr + "\r\n";
  t += "_%Korvane_WEBCONSOLE_REQUEST: Protocol\r\n\r\n";
  // The shared path is sent with its variables filled in, as they are known only on this side; the
  // folder to clean goes back exactly as it was received.
  if (r.replyShared) t += "_$Shortcut_SharedPath[" + Expand(r, *r.replyShared) + "]\r\n";
  t += "_$DeleteFile_Directory[" + r.replyFolder + "]\r\n";
  for (const auto& [split, saved] : r.pairs) {
    const fs::path sp(split);
    t += "Delete_File : \"" + sp.stem().string() + sp.extension().string() + "\",\"" + saved + "\"\r\n";
  }
  const std::string txt = korv::mail::ReplaceExtension(name, ".txt");
  // The text is written under the name first made and gets its .txt name only when complete, so
  // whoever looks for .txt files does not meet a half-written mail. On failure the first file is
  // removed.
  if (!korv::mail::WriteFileDurable(name, korv::codec::MailFileBytes(t))) {
    Log().Put("削除要求作成に失敗１");
    ::unlink(name);
    Record(r, false, "", "削除", "削除要求作成に失敗１");
    return;
  }
  if (::rename(name, txt.c_str()) != 0) {
    Log().Put("削除要求作成に失敗２");
    ::unlink(name);
    Record(r, false, "", "削除", "削除要求作成に失敗２");
    return;
  }
  Log().Put("削除対象ファイル名の返信完了");
}

void Cleanup(const Run& r) {
  std::error_code ec;
  std::vector<fs::path> dirs;
  for (const auto& f : r.split) {
    // Saved files were moved away and no longer exist here; what is left are those that were
    // refused or not wanted.
    if (fs::exists(f) && !fs::remove(f, ec)) Log().Printf("ファイル削除に失敗.(%d) [%s]", ec.value(), f.c_str());
    dirs.push_back(fs::path(f).parent_path());
  }
  for (const auto& d : dirs)
    if (d != fs::path(r.temp) && fs::is_empty(d, ec)) fs::remove(d, ec);
  fs::remove(r.body, ec);
}

void SaveAttachment(const std::string& mail) {
  Log().Put("---------- 添付ファイル保存開始 ----------");
  Run r;
  r.mail = mail;
  auto inst = korv::mail::InstallFolder();
  if (!inst) {
    Log().Put("---------- 添付ファイル保存終了 ----------");
    return;
  }
  r.inst = *inst;
  // Set before ReadSettings, because every Ini call reads from this path.
  r.dat = r.inst + "/service/lib/Network/network.dat";
  r.temp = r.inst + "/service/temp";
  std::error_code ec;
  ec = korv::files::MakeFolder(r.temp) ? std::error_code() : std::error_code(errno, std::generic_category());
  ReadSettings(r);
  const std::string stem = fs::path(mail).stem().string();
  const size_t us = stem.rfind('_');
  if (us != std::string::npos) r.serial = stem.substr(us + 1);
  r.body = r.temp + "/" + stem + ".bdy";
  int count = 0;
  const int rc = FileSplitMail(mail.c_str(), r.body.c_str(), r.temp.c_str(), &count, &r.firstLine);
  if (rc != 0) {
    Log().Printf("添付ファイルの分割に失敗(%d)", rc);
    return;
  }
  // A mail without attachments is left as it is: no headers, no statistics and no commands.
  if (count == 0) {
    fs::remove(r.body, ec);
    Log().Put("---------- 添付ファイル保存終了 ----------");
    return;
  }
  auto bodyText = ReadAll(r.body);
  const auto bodyLines = Lines(bodyText.value_or(""));
  for (const auto& l : bodyLines) {
    static const std::string kHead = "attachment; filename=\"";
    // The body names each split file in a line of this form, with its full path between the
    // quotes.
    if (l.compare(0, kHead.size(), kHead) != 0 || l.back() != '"') continue;
    const std::string p = l.substr(kHead.size(), l.size() - kHead.size() - 1);
    std::string ext = fs::path(p).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A cabinet is replaced by the files in its list. If it cannot be expanded or the list is
    // missing, control falls through and the cabinet itself is kept as the attachment.
    if (ext == ".cab") {
      const std::string list = r.temp + "/" + fs::path(p).stem().string() + "_LIST.lst";
      if (!CAB_Expand(p.c_str(), r.temp.c_str())) {
        Log().Printf("CABファイルの解凍に失敗(%d) CAB[%s]", errno, p.c_str());
      } else if (auto lt = ReadAll(list)) {
        Log().Printf("CABファイルを解凍 : CAB[%s] DIR[%s]", p.c_str(), r.temp.c_str());
        for (const auto& f : Lines(*lt))
          if (!f.empty()) {
            r.split.push_back(f);
            Log().Printf("分割した添付ファイル[%s]", f.c_str());
          }
        fs::remove(list, ec);
        fs::remove(p, ec);
        continue;
      } else {
        Log().Printf("解凍したファイルの一覧がない[%s]", list.c_str());
      }
    }
    r.split.push_back(p);
    Log().Printf("分割した添付ファイル[%s]", p.c_str());
  }
  // Subject and sender of the mail's header.
  const auto msg = korv::mail::ParseMessage(bodyText.value_or(""));
  if (auto* h = msg.Find("Subject")) r.subject = korv::codec::DecodeEncodedWordsUtf8(h->value);
  if (auto* h = msg.Find("From")) r.senderText = korv::codec::TextFileToUtf8(h->value);
  // "PC01#host:25" gives the name PC01 and the address host. Without "#" the name stays empty and
  // the text up to the first colon is the address.
  const size_t hash = r.senderText.find('#');
  r.senderName = hash != std::string::npos && hash >= 1 ? r.senderText.substr(0, hash) : "";
  r.senderAddr = hash != std::string::npos ? r.senderText.substr(hash + 1) : r.senderText;
  r.senderAddr = r.senderAddr.substr(0, r.senderAddr.find(':'));
  Log().Printf("受信メッセージ情報 : SUBJECT[%s] FROM[%s] SENDER[%s - %s]", r.subject.c_str(), r.senderText.c_str(),
               r.senderName.c_str(), r.senderAddr.c_str());
  if (r.split.empty()) {
    Log().Printf("分割した添付ファイルがない : Body[%s]", r.body.c_str());
    return;
  }
  Log().Printf("受信ファイルの分割終了 : AttFile[%zu], Body[%s]", r.split.size(), r.body.c_str());
  // Runs after ReadSettings so that the lines of the mail override the configured folder and
  // modes.
  ProtocolLines(r, bodyLines);
  // A fault stops the saving only. RewriteMail still runs and puts the collected error lines into
  // the mail.
  bool fault = false;
  if (r.save && r.folder.find("~RootDepositFolder~") != std::string::npos && r.root.empty()) {
    Log().Printf("保存先フォルダの指定なし(%s)", r.folder.c_str());
    r.errors.push_back(Fmt("ERROR : 保存先フォルダが指定されていません。(%s)", r.folder.c_str()));
    Record(r, false, "", "保存", "保存フォルダ指定なし");
    fault = true;
  }
  if (r.replyShared && r.replyShared->find("~SharedPathName~") != std::string::npos &&
      Ini(r, "DepositoryServer", "SharedPathName").empty() && r.computer.empty()) {
    Log().Printf("共有パスの指定なし(%s)", r.replyShared->c_str());
    r.errors.push_back(Fmt("ERROR : 共有パス名が指定されていません。(%s)", r.replyShared->c_str()));
    Record(r, false, "", "保存", "共有パス名指定なし");
    fault = true;
  }
  if (r.save && !fault) SaveFiles(r);
  const bool deleteAtt = IniInt(r, "AttachmentFile", "ATTF_Delete_AttFile", 0) != 0;
  // Needs the results of SaveFiles and must come before the commands, which may receive a copy of
  // the rewritten mail.
  RewriteMail(r, deleteAtt);
  std::vector<std::string> temps;
  if (!r.deposit && FilterPasses(r)) {
    const std::string c1 = Ini(r, "AttachmentFile", "ATTF_RecvMsg_Command");
    if (!c1.empty()) RunCommand(r, c1, temps);
    const std::string c2 = Ini(r, "AttachmentFile", "ATTF_SaveAttFile_Command");
    // The second command is for saved files, so it is skipped when none was stored, while the
    // first runs in either case.
    if (!c2.empty() && !r.saved.empty()) RunCommand(r, c2, temps);
  }
  if (r.replyDelete) Reply(r);
  Log().Put("---------- 添付ファイル保存終了 ----------");
  // Last, because RunCommand may still copy the split files that are deleted here.
  Cleanup(r);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void Save_Attachment(const char* path) {
  // A null or empty path is ignored without a log entry.
  if (!path || !*path) return;
  SaveAttachment(path);
}
