// wcfileio: answers the web-console requests "GetFile" (the text of the
// file InFile) and "PutFile" (the request's lines stored into InFile, then
// the stored text). InFile is relative to the installation folder ('\' read
// as '/'); only regular files beneath it are read or replaced, never one of
// the system root; a reply masks every stored password (webcore/filerules.h).
// PutFile stores text only, never below a program folder (the programs and
// their settings, any letter case) or service/lib/Command (command
// definitions run as written), nor a file a store program owns or the
// service copies into service/ (lib, data), nor onto an executable, through a
// temporary file that is synced and renamed, so the old file stays whole
// until the new one is complete. A reply stops at the reply limit, at a line
// end, and ends with the cut line; PutFile refuses a text that holds one.
#include "wcfileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "korv/codec.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "korv/filemode.h"
#include "korv/install.h"
#include "korv/path.h"
#include "webcore/filerules.h"
#include "webcore/files.h"
#include "webcore/replycap.h"
#include "webcore/frame.h"
#include "webcore/storeguard.h"

namespace wcfileio {

namespace {

constexpr size_t kPiece = 4095;

std::string TargetPath(const std::string& name) {
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  return TKorvRegDat::GetInstallDir() + "/" + n;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// What PutFile never writes: anything below a program folder of the
// installation (those the installation makes so, and any folder named
// program), and the line daemon's command definitions in
// service/lib/Command, which it runs as they stand. Folder names match in
// any case, as the old platform's paths did.
bool ProtectedTarget(const std::string& rel) {
  if (korv::install::IsInProgramFolder(rel)) return true;
  std::vector<std::string_view> parts;
  for (size_t at = 0; at <= rel.size();) {
    size_t end = rel.find('/', at);
    if (end == std::string::npos) end = rel.size();
    parts.emplace_back(std::string_view(rel).substr(at, end - at));
    at = end + 1;
  }
  if (SameNoCase(parts.front(), "program")) return true;
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (SameNoCase(parts[i], "program")) return true;
  return parts.size() > 3 && SameNoCase(parts[0], "service") && SameNoCase(parts[1], "lib") &&
         SameNoCase(parts[2], "Command");
}

bool NotFoundErrno(int err) {
  return err == ENOENT || err == ENOTDIR || err == EXDEV || err == ELOOP || err == EPERM || err == EISDIR;
}

// The lines of a text file as GetFile answers them: a piece ends after a
// line end or after 4095 bytes and loses everything from its first CR, LF
// or NUL on.
std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    size_t len = end == std::string::npos ? text.size() - at : end - at + 1;
    if (len > kPiece) len = kPiece;
    const std::string piece = text.substr(at, len);
    out.push_back(piece.substr(0, piece.find_first_of(std::string("\r\n\0", 3))));
    at += len;
  }
  return out;
}

// A store killed before its rename left ".<leaf>.put<pid>_<n>" beside the
// file; one whose process is gone is removed before the next store of it.
void DropStaleTemps(int dir, const std::string& leaf) {
  const int scan = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan < 0) return;
  DIR* d = ::fdopendir(scan);
  if (!d) {
    ::close(scan);
    return;
  }
  const std::string prefix = "." + leaf + ".put";
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || *end != '_') continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its store may still run
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dir, name.c_str(), 0);
  }
  ::closedir(d);
}

bool WriteFileContents(TKorvWebContext& ctx) {
  const std::string name = ctx.Request->GetParam("InFile");
  const std::string target = TargetPath(name);
  std::vector<std::string> body;
  const auto rel = korv::webcore::RequestRelative(name);
  int fd = -1;
  int err = ENOENT;
  if (rel && !rel->empty()) {
    fd = korv::webcore::OpenInside(TKorvRegDat::GetInstallDir(), *rel, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    err = fd < 0 ? errno : 0;
  }
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
    err = EISDIR;
  }
  if (fd < 0 && !NotFoundErrno(err)) {
    ctx.Log->Put("ファイルのオープンに失敗しました");
    return false;
  }
  if (fd < 0) {
    ctx.Log->Printf("ファイルが見つかりません。ファイル名[%s]", target.c_str());
    body.push_back("KorvWBH-Error_001 File Not Found." + target);
  } else {
    const size_t limit = korv::webcore::ReplyMaxBytes();
    std::string text;
    char buf[65536];
    bool cut = false;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        ctx.Log->Put("ファイルのオープンに失敗しました");
        return false;
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > limit) {
        cut = true;
        break;
      }
    }
    ::close(fd);
    if (cut) {
      // At the last line end within the limit (a first line longer than it
      // is cut at the limit itself).
      const size_t nl = text.rfind('\n', limit - 1);
      text.resize(nl == std::string::npos ? limit : nl + 1);
      ctx.Log->Printf("返信の上限のため%zuバイトで打ち切りました：File[%s]", text.size(), target.c_str());
    }
    // A reply is a mail: no stored password leaves unmasked.
    size_t masked = 0;
    text = korv::webcore::Sendable(*rel, text, &masked);
    if (masked > 0) ctx.Log->Printf("パスワード%zu件を伏せて返信します：File[%s]", masked, target.c_str());
    // The file is UTF-8 (with or without its byte-order mark) or CP932: the
    // console user reads and edits it as written.
    for (const auto& piece : Pieces(korv::codec::TextFileToUtf8(text))) body.push_back(piece);
    if (cut) body.push_back(korv::webcore::ReplyCutLine(target));
  }
  try {
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    for (const auto& l : body) reply.AddLine(l);
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  ctx.CompletionText = "ファイル入力が完了しました";
  return true;
}

// Text that may be stored (a line of the request's text, UTF-8 here):
// no control characters but the tab.
bool IsText(const std::string& line) {
  for (unsigned char c : line)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return korv::codec::IsValidUtf8(line);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

bool StoreRequestBody(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  std::string raw;
  {
    const int fd = ::open(ctx.RequestPath.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    char buf[65536];
    while (ok) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    if (!ok) {
      ctx.Log->Printf("メッセージファイル(%s)の読み込みに失敗しました。詳細：予期せぬエラーが発生しました",
                      ctx.RequestPath.c_str());
      return false;
    }
  }
  // The request is UTF-8 (with or without its byte-order mark) or CP932; a
  // byte that is neither is no text.
  std::string cp932Text;
  if (!korv::codec::IsUtf8Stored(raw) && !korv::codec::IsValidUtf8(raw) &&
      !korv::codec::ExactFromCp932(raw, cp932Text)) {
    ctx.Log->Put("ファイルフォーマットが不正(テキスト以外)です。");
    return false;
  }
  const std::string decoded = korv::codec::TextFileToUtf8(raw);
  const std::vector<std::string> lines = TKorvCGIRequest::SplitLines(decoded);
  size_t blank = 0;
  while (blank < lines.size() && !lines[blank].empty()) ++blank;
  if (blank == lines.size()) {
    ctx.Log->Put("ファイルフォーマットが不正(空行なし)です。");
    return false;
  }
  if (blank + 1 >= lines.size() || lines[blank + 1].find("InFile=") == std::string::npos) {
    ctx.Log->Put("ファイルフォーマットが不正(パラメタなし)です。");
    return false;
  }
  const std::string name = ctx.Request->GetParam("InFile");
  const std::string target = TargetPath(name);
  std::string content;
  for (size_t i = blank + 2; i < lines.size(); ++i) {
    // A file sent back from a cut reply would lose everything after the cut.
    if (korv::webcore::IsReplyCutLine(lines[i])) {
      ctx.Log->Printf("ファイルフォーマットが不正(切り詰められた返信)です。行[%zu]", i - blank - 1);
      return false;
    }
    if (!IsText(lines[i])) {
      ctx.Log->Put("ファイルフォーマットが不正(テキスト以外)です。");
      return false;
    }
    content += lines[i] + "\r\n";
  }

  const auto rel = korv::webcore::RequestRelative(name);
  const auto refuse = [&]() {
    ctx.Log->Put("ファイルのオープンに失敗しました");
    return false;
  };
  if (!rel || rel->empty() || ProtectedTarget(*rel)) return refuse();
  // A store program's file, or one the service copies to run: its store's
  // rules are not passed by.
  if (const std::string owned = korv::webcore::PutRefusal(*rel); !owned.empty()) {
    ctx.Log->Put(owned);
    return refuse();
  }
  const size_t slash = rel->rfind('/');
  const std::string parent = slash == std::string::npos ? "" : rel->substr(0, slash);
  const std::string leaf = slash == std::string::npos ? *rel : rel->substr(slash + 1);
  const int dir = korv::webcore::OpenInside(TKorvRegDat::GetInstallDir(), parent, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return refuse();
  struct stat st {};
  bool replacing = false;
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111)) {
      ::close(dir);
      return refuse();
    }
    replacing = true;
  }
  DropStaleTemps(dir, leaf);
  std::string temp;
  int fd = -1;
  for (int i = 0; i < 100 && fd < 0; ++i) {
    temp = "." + leaf + ".put" + std::to_string(::getpid()) + "_" + std::to_string(i);
    fd = korv::files::CreateAt(dir, temp.c_str(), korv::files::Kind::File);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    ::close(dir);
    return refuse();
  }
  if (replacing) (void)korv::files::AdoptReplacing(fd, korv::files::Kind::File, st);
  // A file replaced keeps its form: a UTF-8 file stays UTF-8 (with its
  // byte-order mark when it had one) and LF line ends stay LF, so what
  // GetFile gave comes back byte for byte. A new file or a CP932 one is
  // stored as the installation's files are: CP932 while it holds every
  // character, else UTF-8 after the byte-order mark, which every reader of
  // the installation's files takes.
  std::string old;
  if (replacing) {
    const int in = ::openat(dir, leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in >= 0) {
      (void)korv::path::ReadWholeFd(in, old);
      ::close(in);
    }
  }
  std::string bytes;
  const bool oldLf = old.find('\n') != std::string::npos && old.find("\r\n") == std::string::npos;
  if (oldLf)
    for (size_t at; (at = content.find("\r\n")) != std::string::npos;) content.erase(at, 1);
  if (korv::codec::IsUtf8Stored(old))
    bytes = std::string(korv::codec::kUtf8Bom) + content;
  else if (!old.empty() && korv::codec::IsValidUtf8(old) &&
           std::any_of(old.begin(), old.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    bytes = content;
  else
    bytes = korv::codec::StoredText(content);
  bool ok = WriteAll(fd, bytes);
  int err = ok ? 0 : errno;
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlinkat(dir, temp.c_str(), 0);
    ::close(dir);
    ctx.Log->Printf("ファイル出力に失敗しました。コード[%d], ファイル[%s]", err, target.c_str());
    return false;
  }
  ::fsync(dir);
  ::close(dir);
  ctx.Log->Put("ファイルの出力が終了しました。ファイル＝" + target);
  return true;
}

}  // namespace

TKorvWebProgram Program() {
  TKorvWebProgram program;
  program.StartText = "ファイル入出力を開始します";
  program.FailureText = "ファイル入出力が失敗しました";
  program.UnknownSucceeds = true;
  program.CheckRequest = [](TKorvWebContext& ctx) {
    if (!ctx.Request->GetParam("InFile").empty()) return true;
    ctx.Log->Put("パラメタが誤っています。パラメタ[InFile]");
    return false;
  };
  TKorvWebCommand get;
  get.Code = "GetFile";
  get.Handler = WriteFileContents;
  TKorvWebCommand put;
  put.Code = "PutFile";
  put.Handler = StoreRequestBody;
  put.Then = WriteFileContents;
  program.Commands = {get, put};
  return program;
}

}  // namespace wcfileio
