/*
 * Guards an installation's files in two ways that share one path matcher. While the plan of an
 * interrupted restore lies in the installation, RefuseFileStore turns a writer away with a text,
 * except for run-time files and during a RestoreTurn. After a successful store, StoredFile checks
 * whether the running service reads that file only at its start; if so, the store is kept in
 * g_waiting and passed to the sayer until TakeWaiting collects it. Nothing is recorded until a
 * sayer is set.
 */
#include "korv/storeguard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "korv/front.h"
#include "korv/sysroot.h"
#include "korv/text.h"
#include "storeguard_detail.h"

namespace korv::pending {

namespace fs = std::filesystem;

namespace {

// The rows are the whole list: a test of the tree holds it.
constexpr RunTimeFile kRunTime[] = {
    {"log/**", "ログファイル"},
    {"**/*.log", "ログファイル"},
    {"V3/var/**", "トラップデーモンの実行時ファイルとログ"},
    {"service/NoticeStack/**", "通知スタックのエントリ"},
    {"service/NoticeInfo/**", "通知スタックのエントリの状態ファイル"},
    {"service/NoticeStatus/**", "通知スタックのエントリの状態ファイル"},
    {"service/LineAnswers/**", "回線デーモンの応答の記録"},
    {"service/nrbjournal.*", "通知要求のジャーナル"},
    {"service/nrbnumbers.dat", "通知要求の通番ファイル"},
    {"service/nrb.dat", "停止時に残った通知要求"},
    {"service/korvinflight.dat", "停止時に送信中だった通知"},
    {"service/DevMon_ModemInfo.dat", "回線デーモンのモデムの状態ファイル"},
    {"service/netmon_hd.dat", "ネットワーク監視の保留の状態"},
    {"service/mailnotice.ini", "メール監視の通知の状態"},
    {"service/Temp/**", "サービスの作業ファイル"},
    {"service/lib/*/*_Status.dat", "監視の状態ファイル"},
    {"mail/TempAgent/**", "受信して処理を待つ要求（エージェント）"},
    {"mail/TempPOP3/**", "受信して処理を待つメール（POP3）"},
    {"mail/SendErrMail/**", "送信できなかったメールの控え"},
    {"Image/**", "記録した画像"},
    {"Record/**", "統計記録ファイル"},
    {"temp/*", "作業ファイル"},
};

// Counts the live RestoreTurn objects of the whole process: while one exists, stores from every
// thread pass.
std::atomic<int> g_turns{0};
std::atomic<RefusalSayer> g_sayer{nullptr};
// Stays until this thread's next refusal; ErrorText reads it.
thread_local std::string t_last;

// lstat does not follow links, so a dangling link counts as existing; a failure of any kind counts
// as missing.
bool Exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// One name against one pattern name ('*' any run of bytes), ASCII case folded.
bool NameMatches(std::string_view pat, std::string_view name) {
  // star is the place of the last '*' seen, back the name position up to which it has swallowed
  // bytes. With "*.log" and "a.b.log", the '.' at 1 matches but 'b' is not 'l', so the star takes
  // more until ".log" fits at 3.
  size_t p = 0, n = 0, star = std::string_view::npos, back = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      back = n;
    } else if (p < pat.size() && text::AsciiLower(pat[p]) == text::AsciiLower(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // Only the last star is widened, one byte at a time; an earlier one never needs another try,
      // so no recursion is needed.
      p = star + 1;
      n = ++back;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// Empty parts are dropped, so "a//b/" gives "a" and "b". The views point into the caller's text,
// which must outlive them.
std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  while (!s.empty()) {
    const size_t slash = s.find('/');
    const std::string_view part = s.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    s.remove_prefix(slash + 1);
  }
  return parts;
}

// "**" stands for any number of names (none included).
bool PartsMatch(const std::vector<std::string_view>& pat, size_t i, const std::vector<std::string_view>& names,
                size_t j) {
  if (i == pat.size()) return j == names.size();
  if (pat[i] == "**") {
    // Tries "**" with no names first, then one more each time. k may reach names.size(), so that
    // "**" can also swallow everything that is left.
    for (size_t k = j; k <= names.size(); ++k)
      if (PartsMatch(pat, i + 1, names, k)) return true;
    return false;
  }
  return j < names.size() && NameMatches(pat[i], names[j]) && PartsMatch(pat, i + 1, names, j + 1);
}

// A last "/**" needs at least one name below the folder.
bool PatternMatches(std::string_view pattern, std::string_view relative) {
  const auto pat = Split(pattern), names = Split(relative);
  if (!pat.empty() && pat.back() == "**" && names.size() < pat.size()) return false;
  return PartsMatch(pat, 0, names, 0);
}

// The installation whose pending plan covers path: the nearest folder
// above it that has one. Asked only of folders the path names, so a writer
// needs no registry for it; empty when none.
std::string PendingInstallAbove(const std::string& path) {
  // Works on the text of the path alone, so the file need not exist yet and links are not
  // resolved.
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return {};
  p = p.lexically_normal();
  // Starts at the parent, so path itself is not tested as an installation. The root folder is
  // still asked before the loop ends.
  for (fs::path dir = p.parent_path();; dir = dir.parent_path()) {
    if (IsPending(dir.string())) return dir.string();
    if (dir == dir.root_path() || dir.empty()) return {};
  }
}

std::string RefusedAt(const std::string& install) {
  std::string why = StoreRefusal(install);
  if (!why.empty()) detail::SayRefusal(why);
  return why;
}

}  // namespace

namespace detail {
// The text is kept before the sayer runs, so LastRefusal already gives it inside the sayer.
void SayRefusal(const std::string& text) {
  t_last = text;
  if (RefusalSayer s = g_sayer.load()) {
    s(text);
    return;
  }
  // A command program's front line on its terminal, once a run.
  korv::front::Refuse(text);
}

}  // namespace detail

// An empty installation folder must stay empty here, or the result would name a folder directly
// under the file system's root.
std::string PendingFolderOf(const std::string& installFolder) {
  return installFolder.empty() ? std::string() : installFolder + "/temp/" + kPendingFolderName;
}

// The plan file decides, not the folder: a pending folder without a plan refuses no store.
// HasPendingFolder asks for the folder alone.
bool IsPendingFolder(const std::string& pendingFolder) {
  return !pendingFolder.empty() && Exists(pendingFolder + "/" + kFilePlanName);
}

bool IsPending(const std::string& installFolder) { return IsPendingFolder(PendingFolderOf(installFolder)); }

bool HasPendingFolder(const std::string& installFolder) {
  const std::string p = PendingFolderOf(installFolder);
  return !p.empty() && Exists(p);
}

// An empty text means that the store may go ahead; callers test for that.
std::string StoreRefusal(const std::string& installFolder) {
  if (!IsPending(installFolder)) return {};
  return "リストアが途中で中断されたままのため、設定を保存できません（" + PendingFolderOf(installFolder) +
         "）。サービスを開始するか、もう一度リストアしてリストアを終わらせてから保存してください";
}

bool MatchesPattern(std::string_view pattern, std::string_view relative) { return PatternMatches(pattern, relative); }

std::span<const RunTimeFile> RunTimeFiles() { return kRunTime; }

bool IsRunTimeFile(std::string_view relative) {
  for (const RunTimeFile& r : kRunTime)
    if (PatternMatches(r.pattern, relative)) return true;
  return false;
}

std::string RefuseFileStore(const std::string& path) {
  if (InRestoreTurn() || path.empty()) return {};
  const std::string install = PendingInstallAbove(path);
  if (install.empty()) return {};
  std::error_code ec;
  const fs::path rel = fs::absolute(path, ec).lexically_normal().lexically_relative(install);
  if (!ec && IsRunTimeFile(rel.generic_string())) return {};
  return RefusedAt(install);
}

RestoreTurn::RestoreTurn() { ++g_turns; }
RestoreTurn::~RestoreTurn() { --g_turns; }
bool InRestoreTurn() { return g_turns.load() > 0; }

const std::string& LastRefusal() { return t_last; }

// An error number alone cannot carry the reason for a refusal, so kRefusedErrno is turned into
// this thread's last refusal text; without one, the system's text is used.
std::string ErrorText(int err) {
  if (err == kRefusedErrno && !t_last.empty()) return t_last;
  return std::strerror(err);
}

// A null sayer brings back the front line as the way to tell refusals.
void SetRefusalSayer(RefusalSayer sayer) { g_sayer.store(sayer); }

}  // namespace korv::pending

namespace korv::startread {

namespace fs = std::filesystem;

namespace detail {
std::atomic<StartReadSayer> g_sayer{nullptr};
std::atomic<std::string (*)()> g_installPath{nullptr};
std::mutex g_waitingMu;
std::map<std::string, Pending> g_waiting;
std::string Fold(std::string_view s) {
  std::string f(s);
  for (char& c : f) c = text::AsciiLower(c);
  return f;
}
}  // namespace detail

namespace {

// The service reads these trees from the copies it makes at its start
// (service/lib, service/data), when the copy is there; the rows after them
// decide at the start which monitors it runs, copy or none.
constexpr StartRead kStartRead[] = {
    {"lib/**", "サービスが開始時に作るコピー（service/lib）"},
    {"data/**", "サービスが開始時に作るコピー（service/data）"},
    {"lib/inputchk/rincn.dat", "接点入力監視を起動するかどうか"},
    {"lib/ProcMon/ProcMon.dat", "プロセス監視を起動するかどうか"},
    {"lib/FileMon/FileMon.dat", "ファイル監視を起動するかどうか"},
    {"lib/MsgMon/MsgMon.dat", "メッセージ監視を起動するかどうか"},
    {"lib/DrvMon/DrvMon.dat", "ドライバ監視を起動するかどうか"},
    {"lib/DevMon/DevMon.dat", "デバイス監視を起動するかどうか"},
    {"lib/SrvcMon/SrvMon.dat", "サービス監視を起動するかどうか"},
    {"lib/SnmpMon/SnmpMon.dat", "トラップ監視を起動するかどうか"},
    {"lib/DiskcapMon/DiskcapMon.dat", "ディスク監視を起動するかどうか"},
    {"lib/WebSrvMon/websrvmon.dat", "Webサーバ監視を起動するかどうか"},
    {"lib/PowerMon/powermon.dat", "電源監視を起動するかどうか"},
    {"lib/mailchk/MAL*.dat", "メール監視を起動するかどうか"},
    {"lib/NetMon/netmon_*.dat", "ネットワーク監視を起動するかどうか"},
};
// ReadAtStart and StoredFile both rely on the position of these rows: a new copied tree must go
// before the other rows and raise this number.
constexpr size_t kCopies = 2;  // the first rows: only where the copy is there
constexpr StartRead kLive[] = {
    {"lib/calender/**", "カレンダー: 保存はサービスのコピーにも書く"},
    {"lib/schedule/**", "スケジュール: 保存はサービスのコピーにも書く"},
    {"lib/kvnnthld.ini", "通知の保留: 通知スタックが要求ごとに読む"},
};
// A key starting with "..\\" lies below the parent of the product root, and the value "*" stands
// for any value name; RowOf in the registry part reads both forms.
constexpr StartValue kValues[] = {
    {"Setting\\GPSreader", "GPSused", "GPS監視を起動するかどうか"},
    {"Setting\\CTLine", "CTcardNumber", "押しボタン検出を起動するかどうか"},
    {"Setting\\CTLine", "ChannelNumber", "押しボタン検出を起動するかどうか"},
    {"Setting\\NetMon", "NetMonType", "ネットワーク監視を起動するかどうか"},
    {"Setting\\NetMon", "NetMonAction", "ネットワーク監視を起動するかどうか"},
    {"Setting\\Record\\network", "CycleType", "ネットワーク監視を起動するかどうか"},
    {"Setting\\RLMon", "*", "接点入力監視が開始時に読む設定"},
    {"Setting\\IPPhone", "DevType", "IP電話サービスを起動するかどうか"},
    {"Setting\\IPPhone\\SipUA", "SipOwnServerAddr", "IP電話サービスを起動するかどうか"},
    {"Setting\\IPPhone\\SipUA", "SipIcomServerAddr", "IP電話サービスを起動するかどうか"},
    {"Setting\\IPPhone\\SipUA\\ServerInfo1", "ServerAddr", "IP電話サービスを起動するかどうか"},
    // The line daemon takes the speech settings where it opens a voice line.
    {"Setting", "TpRepeatCount", "音声読み上げの繰り返し回数: 回線デーモンが開始時に読む"},
    {"..\\Zoradozerez", "*", "音声読み上げの声と読み方: 回線デーモンが開始時に読む"},
};
// Files of the system folder (korv::SystemDir()) read only at the start.
constexpr StartRead kSystemFiles[] = {
    {"speechtalk.wrd", "音声読み上げの読み替え: 回線デーモンが開始時に読む"},
};

bool Matches(std::string_view pattern, std::string_view relative) { return pending::PatternMatches(pattern, relative); }

}  // namespace

std::span<const StartRead> StartReadFiles() { return kStartRead; }
std::span<const StartRead> LiveFiles() { return kLive; }
std::span<const StartValue> StartReadValues() { return kValues; }
std::span<const StartRead> StartReadSystemFiles() { return kSystemFiles; }

const StartRead* ReadAtStart(const std::string& install, std::string_view relative) {
  for (const StartRead& l : kLive)
    if (Matches(l.pattern, relative)) return nullptr;
  for (size_t i = kCopies; i < std::size(kStartRead); ++i)
    if (Matches(kStartRead[i].pattern, relative)) return &kStartRead[i];
  for (size_t i = 0; i < kCopies; ++i)
    if (Matches(kStartRead[i].pattern, relative)) {
      const fs::path copy = fs::path(install) / "service" / relative;
      // Without a copy under service/, the file is not one that waits for a restart, so the answer
      // is null.
      return pending::Exists(copy.string()) ? &kStartRead[i] : nullptr;
    }
  return nullptr;
}

bool ServiceRuns() {
  // The service holds a write lock on its lock file while it runs.
  const fs::path lock = SysRoot() / "run" / "korvanesvc.lock";
  // A lock file that is missing or cannot be opened counts as a service that is not running.
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // F_GETLK takes nothing: it sets l_type to F_UNLCK when the lock could be had, else describes
  // the one in the way. Record locks of the calling process itself are not reported.
  const bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace korv::startread

// Weak: a program that does not link the registry has no installation to
// look up, and its stores are no settings of one.
namespace korv::reg::detail {
std::string InstallPathNow() __attribute__((weak));
}  // namespace korv::reg::detail

namespace korv::startread {

void UseTerminalSayer() {
  // The address of a weak function that nothing defines is null; calling it then would crash, so
  // no sayer is set.
  if (&korv::reg::detail::InstallPathNow == nullptr) return;
  // Stored before the sayer, so a thread that sees the sayer also finds the look-up.
  detail::g_installPath.store(&korv::reg::detail::InstallPathNow);
  detail::g_sayer.store(TerminalSayer);
}

// Ignores which store it was: the first call registers one exit handler, so many stores give a
// single note.
void TerminalSayer(const Waiting&) {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] {
      // Nothing is printed when the program took the list itself, or when renewed copies have
      // cleared every entry by then.
      if (TakeWaiting().empty()) return;
      std::string name = korv::front::ProgramName();
      if (name.empty()) name = program_invocation_short_name;
      std::fprintf(stderr, "%s: %.*s\n", name.c_str(), static_cast<int>(kRestartNote.size()), kRestartNote.data());
      std::fflush(stderr);
    });
  });
}

// Empties the list while handing it over, so each waiting store is reported to one caller only.
// The order is that of the folded keys, not of the stores.
std::vector<Waiting> TakeWaiting() {
  std::lock_guard<std::mutex> lock(detail::g_waitingMu);
  std::vector<Waiting> out;
  for (auto& [key, w] : detail::g_waiting) out.push_back(std::move(w.w));
  detail::g_waiting.clear();
  return out;
}

// To be called after the store is done. Files outside both the system folder and the installation
// are passed over, and so is everything while the service is not running.
void StoredFile(const std::string& path) {
  const StartReadSayer sayer = detail::g_sayer.load();
  if (!sayer || path.empty()) return;
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec).lexically_normal();
  if (ec) return;
  // A file of the system folder, which lies outside the installation.
  // (Named, not made: SystemDir() makes the folder.)
  if (abs.parent_path() == (SysRoot() / "system").lexically_normal()) {
    // These names are compared whole, not as patterns, and the lock file is opened only once a
    // name fits.
    for (const StartRead& f : kSystemFiles)
      if (text::EqualNoCase(abs.filename().string(), f.pattern) && ServiceRuns()) {
        Waiting w{abs.string(), std::string(f.what)};
        {
          std::lock_guard<std::mutex> lock(detail::g_waitingMu);
          // Keyed by the full path, as the file has no place in the installation. Storing it again
          // replaces the entry, and byCopy is false because no copy can clear it.
          detail::g_waiting[detail::Fold(abs.string())] = {w, false};
        }
        // Called with the mutex released: a sayer that calls TakeWaiting would otherwise lock it
        // twice.
        sayer(w);
      }
    return;
  }
  const auto installPath = detail::g_installPath.load();
  const std::string install = installPath ? installPath() : std::string();
  if (install.empty()) return;
  const fs::path rel = abs.lexically_relative(fs::path(install).lexically_normal());
  // A first part ".." means that the file lies outside the installation.
  if (rel.empty() || *rel.begin() == "..") return;
  const std::string r = rel.generic_string();
  // The service's copy renewed: the file's own store reaches it now.
  if (text::StartsNoCase(r, "service/")) {
    std::lock_guard<std::mutex> lock(detail::g_waitingMu);
    // Cutting the 8 bytes of "service/" turns "service/lib/a.dat" into the key "lib/a.dat" of the
    // original's entry. Entries with byCopy false stay, since those files are still read only at
    // the start.
    if (auto it = detail::g_waiting.find(detail::Fold(r.substr(8))); it != detail::g_waiting.end() && it->second.byCopy)
      detail::g_waiting.erase(it);
    return;
  }
  const StartRead* s = ReadAtStart(install, r);
  if (!s || !ServiceRuns()) return;
  Waiting w{abs.string(), std::string(s->what)};
  {
    std::lock_guard<std::mutex> lock(detail::g_waitingMu);
    // s points into kStartRead, so its position tells the kind of row: among the first kCopies, a
    // renewed copy ends the wait; any later row needs a restart.
    detail::g_waiting[detail::Fold(r)] = {w, s < kStartRead + kCopies};
  }
  sayer(w);
}

}  // namespace korv::startread
