/*
 * Turns what stands at a path into a Finding, the Finding into a line in the operator's words, and
 * the line into a Message.log record, a journal entry or terminal text. Examine and ClearPlace
 * produce findings, and the reporting functions format them by message number and pass them to
 * Say, which falls back to the journal. Moves go through MoveTo, a rename that does not overwrite;
 * an empty result means failure, with the reason in errno, so callers must read errno before
 * calling anything else. The row table is constant and searched from the top, so its order is part
 * of its meaning.
 */
#include "korv/startcheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "eventlib.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/front.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/storeguard.h"
#include "msglib.h"

namespace korv::startcheck {

namespace fs = std::filesystem;

namespace {

// The rows are the whole list; the first row that holds a file counts.
constexpr Row kRows[] = {
    // The system root.
    {Base::SysRoot, "registry.db", "korvinit と設定を保存するすべてのプログラム", "すべてのプログラム", Meaning::Needed,
     Form::Store, "製品の設定(レジストリ)を読めない"},
    {Base::SysRoot, "registry.db-*", "レジストリ", "すべてのプログラム", Meaning::Own, Form::Store,
     "レジストリの書き込み途中の記録: 読めない部分は書かれなかったものとして扱う"},
    {Base::SysRoot, "registry.*", "レジストリ", "すべてのプログラム", Meaning::Own, Form::Store,
     "レジストリの世代と保存の記録: 読めないときは作り直す"},
    {Base::SysRoot, "settings.gen", "設定を保存するプログラム", "サービス、回線デーモン", Meaning::Own, Form::Store,
     "設定の世代: 読めないときは作り直す"},
    {Base::SysRoot, "*.key", "korvinit", "パスワードを扱うプログラム", Meaning::Own, Form::Store,
     "暗号鍵: 読めないときは、そのパスワードを使う処理が失敗として名前を挙げる"},
    {Base::SysRoot, "**", "プログラムの実行時", "すべてのプログラム", Meaning::Own, Form::Store,
     "実行時のロック、イベント、パイプ: 開始のたびに作る"},

    // The service's own copies and state.
    {Base::Install, "service/Korvsreg.ini", "サービスの開始(レジストリから)", "サービス、回線デーモン、監視",
     Meaning::Rebuilt, Form::Ini, "サービスが開始時にレジストリから作り直す"},
    {Base::Install, "service/lib/*/*_Status.dat", "監視", "監視", Meaning::Own, Form::Store, "監視の状態"},
    {Base::Install, "service/lib/**", "サービスの開始(lib のコピー)", "サービス、回線デーモン、監視",
     Meaning::Rebuilt, Form::Store, "サービスが開始時に lib からコピーし直す"},
    {Base::Install, "service/data/**", "サービスの開始(data のコピー)", "サービス、回線デーモン", Meaning::Rebuilt,
     Form::Store, "サービスが開始時に data からコピーし直す"},
    {Base::Install, "service/NoticeStatus/nsstore.dat", "サービス(通知スタック)", "サービス", Meaning::Rebuilt,
     Form::Store, "残っている通知それぞれのネットの進み具合: 作り直すと、その通知はネットの最初の項目から通知し直す"},
    {Base::Install, "service/korvnstk.ini", "通知番号を付けるプログラム", "サービス、dialcmd", Meaning::Rebuilt,
     Form::Ini, "通知番号ファイル: 使用中の通知番号から作り直す"},
    {Base::Install, "service/NoticeStack/**", "サービス(通知スタック)", "サービス", Meaning::Own, Form::Store,
     "残っている通知の記録"},
    {Base::Install, "service/NoticeStatus/**", "サービス(通知スタック)", "サービス", Meaning::Own, Form::Store,
     "以前の形式の通知の状態"},
    {Base::Install, "service/NoticeInfo/**", "サービス(通知スタック)", "サービス", Meaning::Own, Form::Store,
     "残っている通知の内容"},
    {Base::Install, "service/korvnstk.res", "通知番号を付けるプログラム", "サービス、dialcmd", Meaning::Own,
     Form::Store, "通知番号の共有ブロックと最後に付けた番号"},
    {Base::Install, "service/nrbjournal.*", "サービス(要求の受付)", "サービス", Meaning::Own, Form::Store,
     "受け付けた通知要求のジャーナル"},
    {Base::Install, "service/nrbnumbers.dat", "サービス(要求の受付)", "サービス", Meaning::Own, Form::Store,
     "受け付けた通知要求の番号の記録"},
    {Base::Install, "service/nrb.dat", "サービスの停止", "サービス", Meaning::Own, Form::Store,
     "停止時に残った通知要求"},
    {Base::Install, "service/korvinflight.dat", "サービスの停止", "サービス", Meaning::Own, Form::Store,
     "停止時に送信中だった通知の一覧: 読めないときは強制終了の後として扱う"},
    {Base::Install, "service/LineAnswers/**", "回線デーモン", "回線デーモン", Meaning::Own, Form::Store,
     "回線デーモンが返した結果の記録"},
    {Base::Install, "service/**", "サービス", "サービス", Meaning::Own, Form::Store, "サービスの作業ファイル"},

    // The settings.
    {Base::Install, "lib/group/group.*", "ネットの編集(chainedit)、設定のインポート", "サービス、dialcmd",
     Meaning::Needed, Form::Ini, "通知グループとネットの設定を読めない"},
    {Base::Install, "lib/group/usergrp.dat", "ユーザーの設定(userswin)、設定のインポート", "サービス、回線デーモン",
     Meaning::Needed, Form::Ini, "ユーザーグループの設定を読めない"},
    {Base::Install, "lib/group/*.dat", "ユーザーの設定(userswin)、設定のインポート", "サービス、回線デーモン",
     Meaning::Needed, Form::Ini, "ユーザーの設定を読めない"},
    {Base::Install, "lib/calender/*", "カレンダーの設定、設定のインポート", "サービス", Meaning::Needed, Form::Ini,
     "カレンダーを読めない"},
    {Base::Install, "lib/schedule/*", "スケジュールの設定、設定のインポート", "サービス", Meaning::Needed,
     Form::Ini, "スケジュールを読めない"},
    {Base::Install, "lib/Network/network.dat", "環境設定(envwin)、初期設定(initsetup)、エージェント",
     "サービス、エージェント、回線デーモン", Meaning::Needed, Form::Ini,
     "メールサーバーとエージェントの設定を読めない"},
    {Base::Install, "lib/MsgMon/korcalme.dat", "環境設定(envwin)", "サービス", Meaning::Needed, Form::Ini,
     "コールミーの設定を読めない"},
    {Base::Install, "lib/PokeBell/*.fwd", "korvinit、ポケットベルの設定", "回線デーモン", Meaning::OneMedium,
     Form::Text, "ポケットベルの通知文を番号に置き換えられない"},
    {Base::Install, "lib/**", "設定を保存するプログラム", "サービスのコピー(service/lib)を読むプログラム",
     Meaning::Copied, Form::Store, "開始時にコピーされ、コピーを読むプログラムが使うときに名前を挙げる"},
    {Base::Install, "data/**", "korvinit、設定を保存するプログラム", "サービスのコピー(service/data)を読むプログラム",
     Meaning::Copied, Form::Store, "開始時にコピーされ、コピーを読むプログラムが使うときに名前を挙げる"},

    {Base::Install, "MCONF/**", "回線デーモン(開封確認のあるメール)、開封確認の監視", "サービス、開封確認の監視",
     Meaning::Own, Form::Store, "メールの開封確認の記録"},

    // What runs and what is handed over.
    {Base::Install, "program/**", "korvinit(ビルドへのリンク)", "サービスが起動するプログラム", Meaning::Own,
     Form::Store, "プログラム: 起動できないときは起動したプログラムがその名前を挙げる"},
    {Base::Install, "temp/**", "要求を出すプログラム", "サービス、回線デーモン", Meaning::Own, Form::Store,
     "要求が名前を挙げるファイル: 読めないときはその要求の結果が名前を挙げる"},
    {Base::Install, "**", "サービスとプログラム", "サービスとプログラム", Meaning::Own, Form::Store,
     "ログ、メールボックス、画像などの作業ファイル"},
};

// CR and LF each count alone, so a text with bare CR or bare LF line ends passes the same tests as
// one with CR LF.
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// The lines of an INI text hold a section before any key, and the last one
// ends with its line end: each of our writers writes so.
Finding ExamineIni(const std::string& bytes) {
  // The order of the checks decides the answer: empty, then not text or cut, then a missing last
  // line end, then the section rule. The first that applies is returned.
  Finding f;
  // A file holding text CP932 lacks is stored as UTF-8 after a byte-order mark.
  const std::string_view text =
      korv::codec::IsUtf8Stored(bytes) ? std::string_view(bytes).substr(korv::codec::kUtf8Bom.size()) : bytes;
  // all_of holds for an empty range, so a file of zero bytes or of a byte-order mark alone is
  // Empty too. Returning here also guarantees that bytes.back() below has a character to read.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || IsLineEnd(c); })) {
    f.damage = Damage::Empty;
    return f;
  }
  // Just a place for the conversion's output; what counts is whether the conversion succeeds.
  std::string utf8;
  // NUL is looked for separately because it is a valid character in UTF-8 and would not by itself
  // make the text invalid.
  if (bytes.find('\0') != std::string::npos ||
      (!korv::codec::IsValidUtf8(bytes) && !korv::codec::ExactFromCp932(bytes, utf8))) {
    // A file cut inside a character is cut, not garbage.
    const size_t lastEnd = bytes.find_last_of("\r\n");
    // The part up to and including the last line end; what follows it is the unfinished line. With
    // "[A]\r\nk=" plus the lone lead byte 0x83, head is "[A]\r\n", so a good head shows that the
    // trouble lies in the tail.
    const std::string head = lastEnd == std::string::npos ? std::string() : bytes.substr(0, lastEnd + 1);
    const bool headText = head.find('\0') == std::string::npos &&
                          (korv::codec::IsValidUtf8(head) || korv::codec::ExactFromCp932(head, utf8));
    // That example gives Cut. With "\r\n" after the 0x83 the head is the whole file and fails as
    // before, so it gives NotText; so does a NUL in the tail.
    f.damage = headText && !IsLineEnd(bytes.back()) && bytes.find('\0', head.size()) == std::string::npos
                   ? Damage::Cut
                   : Damage::NotText;
    return f;
  }
  // Comes before the section check, so a readable file that lacks its last line end and also has a
  // key outside a section is reported as Cut.
  if (!IsLineEnd(bytes.back())) {
    f.damage = Damage::Cut;
    return f;
  }
  bool section = false;
  size_t line = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find_first_of("\r\n", at);
    std::string_view l(text.data() + at, (end == std::string::npos ? text.size() : end) - at);
    ++line;
    at = end == std::string::npos ? text.size() : end + 1;
    // CR LF is one line end: without this step the LF would count as an extra empty line and shift
    // the reported number.
    if (end != std::string::npos && text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    // Blank lines and comments may stand before the first section.
    if (l.empty() || l.front() == ';' || l.front() == '#') continue;
    if (l.front() == '[') {
      section = true;
      continue;
    }
    // Once a section has been seen this can no longer fire, so the finding names the first stray
    // line before it.
    if (!section) {
      f.damage = Damage::Form;
      f.line = line;
      return f;
    }
  }
  return f;
}

// Local time as 14 digits, to the second. Two moves of the same name within one second get the
// same stamp, and MoveTo's suffix then tells them apart.
std::string Stamp() {
  const time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return stamp;
}

// The journal's entry of a start that cannot go on, for a line no
// Message.log takes.
constexpr uint32_t kStartRefusedEvent = 0xC0000310;

// The event number is the same for errors and warnings; the type tells them apart.
void ToJournal(int type, const std::string& line) {
  const char* texts[] = {line.c_str()};
  (void)EventLog_Report(type, kStartRefusedEvent, 1, texts);
}

// The message's text must take exactly three strings, in this order. When the number has no text
// the values are joined as they are, so the path and the damage still reach the operator.
std::string Format(int number, const std::string& a, const std::string& b, const std::string& c) {
  const char* fmt = KorvMsgText(number);
  if (!fmt) return a + b + c;
  std::string out(4096, '\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(out.data(), out.size(), fmt, a.c_str(), b.c_str(), c.c_str());
#pragma GCC diagnostic pop
  // snprintf returns the length it wanted, not the length it wrote. A result of 5000 is held to
  // 4095, which drops the terminator; zero or a negative result gives an empty line.
  out.resize(n > 0 ? std::min(static_cast<size_t>(n), out.size() - 1) : 0);
  return out;
}

// The journal gets the line when there is no log handle or the log refuses it. Class 'E' becomes
// an error there, and any other class a warning.
void Say(KorvLogHandle msglog, int number, const std::string& line) {
  const char kind = KorvMsgClass(number);
  if (!msglog || LogPutNumbered(msglog, number, kind, line.c_str()) != 0)
    ToJournal(kind == 'E' ? EVENTLOG_TYPE_ERROR : EVENTLOG_TYPE_WARNING, line);
}

// A start that goes on says what it found on the terminal too (the
// program's standard error, which `systemctl status` shows).
void SayOnTerminal(KorvLogHandle msglog, int number, const std::string& line) {
  Say(msglog, number, line);
  std::string name = korv::front::ProgramName();
  // Name, line and newline go out in a single write, so another writer to the terminal is less
  // likely to land in between. A failed write is ignored, since the line has already gone to the
  // log or the journal.
  const std::string text = (name.empty() ? std::string() : name + ": ") + line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

std::span<const Row> Rows() { return kRows; }

const Row* RowOf(Base base, std::string_view relative) {
  for (const Row& r : kRows)
    if (r.base == base && korv::pending::MatchesPattern(r.pattern, relative)) return &r;
  return nullptr;
}

// The phrases start with a particle and are meant to follow the file's name directly. err, line
// and target are read just for the damages that set them.
std::string Finding::What() const {
  switch (damage) {
    case Damage::None:
      return "は読めます";
    case Damage::Missing:
      return "がありません";
    case Damage::NotAFile:
      // EISDIR here is a mark set by Examine and ClearPlace for a folder; they set EINVAL for
      // other things that are no regular file.
      return err == EISDIR ? "がファイルではありません(フォルダです)" : "がファイルではありません";
    case Damage::NotAFolder:
      return "がフォルダではありません";
    case Damage::Unreadable:
      return "を読めません(" + std::string(std::strerror(err)) + ")";
    case Damage::Empty:
      return "が空です";
    case Damage::NotText:
      return "がテキストではありません(壊れています)";
    case Damage::Cut:
      return "が途中で切れています(最後の行が終わっていません)";
    case Damage::Form:
      return "の形式が正しくありません(" + std::to_string(line) + "行目がセクションの外にあります)";
    case Damage::Layout:
      return "の形式が違います(壊れているか、別のファイルです)";
    case Damage::Truncated:
      return "が途中で切れています(最後の記録が終わっていません)";
    case Damage::Shorter:
      return "が途中で切れています(記録の切れ目で短くなっています)";
    case Damage::Link:
      return "がシンボリックリンクです(リンク先[" + target + "])";
  }
  return {};
}

Finding Examine(const std::string& path, Form form) {
  Finding f;
  struct stat st {};
  // stat follows links, so a link is judged by its target and a dangling one is Missing.
  // ClearPlace uses lstat because there the link itself matters.
  if (::stat(path.c_str(), &st) != 0) {
    f.err = errno;
    f.damage = errno == ENOENT ? Damage::Missing : Damage::Unreadable;
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    f.damage = Damage::NotAFile;
    f.err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return f;
  }
  // O_NONBLOCK keeps the open from waiting for a writer should a FIFO have taken the file's place
  // since the stat; it changes nothing for a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    f.err = errno;
    f.damage = Damage::Unreadable;
    return f;
  }
  if (form == Form::Store) {
    ::close(fd);
    return f;
  }
  std::string bytes;
  const bool read = korv::path::ReadWholeFd(fd, bytes);
  // Taken before close, which may change errno. It means something only if the read failed, so it
  // is cleared again below.
  f.err = errno;
  ::close(fd);
  if (!read) {
    f.damage = Damage::Unreadable;
    return f;
  }
  f.err = 0;
  if (form == Form::Ini) return ExamineIni(bytes);
  // What remains is Form::Text: it fails when blank or when it holds a NUL. Neither the encoding
  // nor a missing last line end is checked, so Cut does not arise for this form.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == ' ' || c == '\t' || IsLineEnd(c); }))
    f.damage = Damage::Empty;
  else if (bytes.find('\0') != std::string::npos)
    f.damage = Damage::NotText;
  return f;
}

namespace {
// Tries base, then base.1 up to base.99. RENAME_NOREPLACE joins the test for a free name and the
// move in one step, so an earlier kept file is not overwritten. A rename moves a link itself, not
// its target.
std::string MoveTo(const std::string& path, const std::string& base) {
  for (int i = 0; i < 100; ++i) {
    const std::string aside = i == 0 ? base : base + "." + std::to_string(i);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    // Another name cures only EEXIST; any other error would come back for the next name too, so it
    // goes to the caller in errno.
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}
}  // namespace

std::string KeepAside(const std::string& install, const std::string& path) {
  const fs::path folder = fs::path(install) / "service" / "Temp";
  (void)korv::files::MakeFolder(folder);
  // The folder's own result is not needed: if it could not be made, the rename fails and the
  // caller gets an empty string. The same happens when Temp lies on another file system, which a
  // rename cannot cross.
  return MoveTo(path, (folder / fs::path(path).filename()).string() + "." + Stamp());
}

std::string KeepAsideBeside(const std::string& path) { return MoveTo(path, path + "." + Stamp()); }

std::string RefusalText(const std::string& path, const Finding& f, std::string_view means) {
  return Format(338, path, f.What(), std::string(means));
}

void SayRefused(KorvLogHandle msglog, std::string_view program, const std::string& path, const Finding& f,
                std::string_view means) {
  const std::string line = RefusalText(path, f, means);
  // Recorded before Refuse is called, so the log or journal has the line first. Refuse gets the
  // log's path when there is a handle, else an empty one.
  Say(msglog, 338, line);
  (void)program;
  korv::front::Refuse(line, msglog ? korv::logcore::LogFilePath("Message") : fs::path());
}

void SayPartRefused(KorvLogHandle msglog, const std::string& path, const Finding& f, std::string_view means,
                    const std::string& part) {
  // Formatted here because this message takes four values and Format passes three. The line goes
  // through Say, so it is not written to the terminal here.
  const char* fmt = KorvMsgText(342);
  std::string line(4096, '\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = fmt ? std::snprintf(line.data(), line.size(), fmt, path.c_str(), f.What().c_str(),
                                    std::string(means).c_str(), part.c_str())
                    : 0;
#pragma GCC diagnostic pop
  line.resize(n > 0 ? std::min(static_cast<size_t>(n), line.size() - 1) : 0);
  Say(msglog, 342, line);
}

void SayRebuilt(KorvLogHandle msglog, const std::string& path, const Finding& f, const std::string& aside) {
  // With nothing kept this stays empty, and the message then ends without naming a place.
  const std::string kept = aside.empty() ? std::string() : "元のものは[" + aside + "]に移しました。";
  SayOnTerminal(msglog, 339, Format(339, path, f.What(), kept));
}

void SayTakenEmpty(KorvLogHandle msglog, const std::string& path, const Finding& f, std::string_view why) {
  SayOnTerminal(msglog, 340, Format(340, path, f.What(), std::string(why)));
}

void SayFound(KorvLogHandle msglog, const std::string& path, const Finding& f, const std::string& done,
              const std::string& aside) {
  const std::string kept = aside.empty() ? std::string() : "元のものは[" + aside + "]に移しました。";
  SayOnTerminal(msglog, 345, Format(345, path, f.What(), done + kept));
}

namespace {
// KeepAside, with the line of a place that could not be moved; its new place or empty.
std::string AsideOrSaid(KorvLogHandle msglog, const std::string& install, const std::string& path,
                        const Finding& found) {
  const std::string aside = KeepAside(install, path);
  if (aside.empty()) {
    // Reporting makes calls that can change errno, so the reason for the failed move is saved
    // before and put back for the caller.
    const int err = errno;
    SayOnTerminal(msglog, 341, Format(341, path, found.What(), std::strerror(err)));
    errno = err;
  }
  return aside;
}
}  // namespace

bool MoveAside(KorvLogHandle msglog, const std::string& install, const std::string& path, const Finding& found) {
  const std::string aside = AsideOrSaid(msglog, install, path, found);
  // The failure has already been reported by AsideOrSaid; the caller need not say it again.
  if (aside.empty()) return false;
  SayRebuilt(msglog, path, found, aside);
  return true;
}

// A missing path or a regular file is accepted at once, without looking at the contents; damage
// inside a file is for its reader to find. A link, a folder or anything else is moved away first.
bool ClearPlace(KorvLogHandle msglog, const std::string& install, const std::string& path) {
  struct stat st {};
  // Looked at as it stands: a link is never followed.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode)) return true;
  Finding f;
  if (S_ISLNK(st.st_mode)) {
    f.damage = Damage::Link;
    std::error_code ec;
    // Read while the link still stands here. An error leaves the target empty in the message and
    // does not stop the move.
    f.target = fs::read_symlink(path, ec).string();
    // What the link shows is read once (never written): a file of its
    // own takes its place with those bytes, so nothing it held is lost.
    std::string bytes;
    // Stays false when the target is missing, cannot be read or is no regular file.
    bool copy = false;
    // Must come before the move, since afterwards the path no longer leads to the target. The type
    // is checked on the open descriptor, so the file checked is the file read.
    if (const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); in >= 0) {
      struct stat target {};
      copy = ::fstat(in, &target) == 0 && S_ISREG(target.st_mode) && korv::path::ReadWholeFd(in, bytes);
      ::close(in);
    }
    const std::string aside = AsideOrSaid(msglog, install, path, f);
    if (aside.empty()) return false;
    std::string done = "リンクは[" + aside + "]に移し、";
    // The link is gone from path by now, so the new file is made in its place and not in the
    // target. Without a copy the place stays free for the reader to make the file anew.
    if (copy && korv::files::Replace(path, bytes, korv::files::Kind::File) == 0)
      done += "リンク先の内容をこのファイルに写して続けます(リンク先には書き込みません)。";
    else
      done += "作り直しました。";
    SayOnTerminal(msglog, 345, Format(345, path, f.What(), done));
    return true;
  }
  f.damage = Damage::NotAFile;
  f.err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return MoveAside(msglog, install, path, f);
}

bool AnyNetItem(const std::function<bool(const KorGroupEntry&)>& pred) {
  const std::string install = korv::reg::InstallPath();
  if (install.empty()) return false;
  // A group present in both folders is asked about once.
  std::set<std::string> groups;
  for (const char* dir : {"lib/group", "service/lib/group"}) {
    std::error_code ec;
    // A folder that is missing or cannot be read sets ec and simply adds no groups; an error
    // midway ends that folder's walk and keeps what was found.
    for (fs::directory_iterator it(fs::path(install) / dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Six characters of "group." and three digits: "group.007" gives "007", while "group.7" and
      // "group.0001" are passed over.
      if (name.size() == 9 && name.compare(0, 6, "group.") == 0 &&
          std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        groups.insert(name.substr(6));
    }
  }
  // Must be paired with the End below, so the loops leave through found and break, not by a
  // return.
  KORGroupReadScopeBegin();
  bool found = false;
  for (const std::string& group : groups) {
    int32_t length = 0;
    // The first call, without a buffer, asks for the length; the second fills the buffer. A group
    // that fails either call, or has no entries, is skipped.
    if (!KOREnumGroupId(group.c_str(), nullptr, &length) || length <= 0) continue;
    // The two extra zero bytes leave room for an empty string that ends the list.
    std::vector<char> buf(static_cast<size_t>(length) + 2, '\0');
    int32_t got = static_cast<int32_t>(buf.size());
    if (!KOREnumGroupId(group.c_str(), buf.data(), &got)) continue;
    // The names lie one after another, each ended by NUL: in "01\0" "02\0" "\0" p steps by 3 twice
    // and then stops at the empty string.
    for (const char* p = buf.data(); !found && *p != '\0' && p < buf.data() + buf.size(); p += std::strlen(p) + 1) {
      KorGroupProperty prop{};
      if (!KORGetGroupProperty(group.c_str(), p, &prop)) continue;
      for (int n = 0; n < prop.Count && !found; ++n) {
        KorGroupEntry entry{};
        // An item that cannot be read counts as no match, and the search goes on with the next.
        if (KORGetGroupEntryN(group.c_str(), p, n, &entry)) found = pred(entry);
      }
    }
    if (found) break;
  }
  KORGroupReadScopeEnd();
  return found;
}

}  // namespace korv::startcheck
