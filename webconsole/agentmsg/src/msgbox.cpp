#include "msgbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/text.h"
#include "korvmail/msgfile.h"
#include "korvmsgfile.h"
#include "webcore/logput.h"
#include "webcore/replycap.h"
#include "webcore/request.h"

namespace {

using korv::text::EqualNoCase;
using korv::text::StartsNoCase;

constexpr std::string_view kBoxKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Mail\\Path\\MsgBoxFile\\";

std::string LeftTrimmed(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  return std::string(s.substr(b));
}

std::string AfterColonBlank(std::string_view line) {
  const size_t p = line.find(": ");
  return p == std::string_view::npos ? std::string() : std::string(line.substr(p + 2));
}

// A message file's line: UTF-8 where it is, else CP932.
std::string U(std::string_view line) {
  return korv::codec::TextFileToUtf8(line);
}

std::string BaseName(std::string_view path) {
  const size_t p = path.find_last_of("/\\:");
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

}  // namespace

void TKorvAgentMsg::LoadFromFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  Path = path;
  std::tm tm {};
  const time_t t = st.st_mtime;
  if (::localtime_r(&t, &tm) && tm.tm_year + 1900 >= 1980 && tm.tm_year + 1900 <= 2107) {
    char d[64], h[64];
    std::snprintf(d, sizeof d, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // The file-date form keeps seconds in steps of two.
    std::snprintf(h, sizeof h, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec / 2 * 2);
    Date = d;
    Time = h;
  } else {
    Date = "****/**/**";
    Time = "**:**:**";
  }
  const auto text = korv::mail::ReadWholeFile(path);
  if (!text)
    throw TKorvException("メッセージファイル（" + path + "）の読込みに失敗しました。詳細：" + std::strerror(errno));
  enum class State { None, Subject, From, To } state = State::None;
  const korv::mail::MessageFile msg = korv::mail::ParseMessage(*text);
  for (const korv::mail::HeaderLine& h : msg.headers) {
    const std::string& first = h.raw.front();
    std::string* field = nullptr;
    if (StartsNoCase(first, "Subject: ")) {
      Subject = U(AfterColonBlank(first));
      field = &Subject;
      state = State::Subject;
    } else if (StartsNoCase(first, "From: ")) {
      From += U(AfterColonBlank(first));
      field = &From;
      state = State::From;
    } else if (StartsNoCase(first, "To: ")) {
      To += U(AfterColonBlank(first));
      field = &To;
      state = State::To;
    } else {
      state = State::None;
    }
    for (size_t i = 1; i < h.raw.size() && state != State::None; ++i) *field += U(LeftTrimmed(h.raw[i]));
  }
  if (korv::text::TrimControls(From).empty()) From = "不明";
  if (korv::text::TrimControls(To).empty()) To = "不明";
}

std::string TKorvAgentMsg::GetEntryText() const {
  return KorvCommaText({BaseName(Path), Subject, To, From, Date, Time});
}

void TKorvMsgBox::Load(const std::string& boxName) {
  try {
    FolderName = korv::agentmsg::ReadBoxFolderName(boxName);
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string("レジストリの読み込み中にエラーが発生しました.詳細: ") + e.what());
  }
  BoxName = boxName;
  FolderPath = korv::agentmsg::BoxFolderPath(FolderName);
  try {
    FreeAll();
    const int fd = korv::path::OpenBeneath(FolderPath, ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      // Hidden files, folders and links are not messages of the box.
      if (name.empty() || name[0] == '.' || !korv::agentmsg::IsMessageFileName(name)) continue;
      struct stat st {};
      if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      auto item = std::make_unique<TKorvAgentMsg>();
      item->LoadFromFile(korv::path::Join(FolderPath, name));
      Add(std::move(item));
    }
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(FolderName + "フォルダの読込みに失敗しました。詳細：" + e.what());
  }
}

void TKorvMsgBox::WriteEntries(TKorvMemMsgFile& reply) {
  try {
    for (int i = Count() - 1; i >= 0; --i)
      if (!Get(i)) Delete(i);
    reply.WriteInteger(BoxName, "Count", Count());
    for (int i = 0; i < Count(); ++i) reply.WriteString(BoxName, "Entry" + std::to_string(i), Get(i)->GetEntryText());
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string("エージェントメッセージの書き込みに失敗しました。詳細：") + e.what());
  }
}

namespace korv::agentmsg {

bool IsServedBoxName(std::string_view box) {
  if (box.empty() || box.find_first_of("\\/") != std::string_view::npos) return false;
  for (unsigned char c : box)
    if (c < 0x20 || c == 0x7F) return false;
  return !EqualNoCase(box, "TempPOP3") && !EqualNoCase(box, "TempAgent");
}

std::string ReadBoxFolderName(const std::string& boxName) {
  const std::string key = std::string(kBoxKey) + boxName;
  if (!IsServedBoxName(boxName)) throw TKorvException("レジストリキー" + key + "が開けません");
  TKorvRegistry reg;
  reg.OpenKey(key, false);
  std::string name = reg.Registry->ReadString("FolderName");
  reg.CloseKey();
  return name;
}

std::string BoxFolderPath(const std::string& folderName) {
  const std::string name = korv::path::MapWindowsPath(folderName);
  if (!name.empty() && name.front() == '/') return name;
  return korv::path::Join(korv::path::MapWindowsPath(TKorvRegDat::GetMsgBoxPath()), name);
}

bool IsMessageFileName(std::string_view name) {
  return korv::path::IsSafeFileName(name) && name.size() > 4 && EqualNoCase(name.substr(name.size() - 4), ".txt");
}

std::optional<std::string> ReadMessageIn(const std::string& folder, std::string_view name) {
  if (!korv::path::IsSafeFileName(name)) {
    errno = ENOENT;
    return std::nullopt;
  }
  const int fd = korv::path::OpenBeneath(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      errno = err;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool IsPop3MessageName(std::string_view fileName) {
  std::string base = BaseName(fileName);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  return base.rfind("I3", 0) == 0;
}

std::vector<std::string> SelectCopiedLines(std::string_view text, bool pop3) {
  const korv::mail::MessageFile msg = korv::mail::ParseMessage(text);
  // The last Content-Type header, its folded lines joined without blanks.
  std::string type;
  for (const korv::mail::HeaderLine& h : msg.headers) {
    if (!StartsNoCase(h.raw.front(), "Content-Type:")) continue;
    type = LeftTrimmed(std::string_view(h.raw.front()).substr(13));
    for (size_t i = 1; i < h.raw.size(); ++i) type += LeftTrimmed(h.raw[i]);
  }
  bool multipart = false;
  std::string boundary;
  std::string_view rest = type;
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    std::string_view part = semi == std::string_view::npos ? rest : rest.substr(0, semi + 1);
    rest.remove_prefix(part.size());
    std::string p = LeftTrimmed(part);
    if (!p.empty() && p.back() == ';') p.pop_back();
    if (p.empty()) continue;
    if (StartsNoCase(p, "MultiPart")) {
      multipart = true;
    } else if (StartsNoCase(p, "Boundary=")) {
      std::string v = LeftTrimmed(std::string_view(p).substr(9));
      if (v.empty() || v == "\"") continue;
      if (v.front() == '"') {
        v.erase(0, 1);
        if (!v.empty() && v.back() == '"') v.pop_back();
      }
      boundary = "--" + v;
    }
  }
  const std::string line = boundary;  // "" when none: the header's end counts then
  std::vector<std::string> out;
  bool seen = false;
  for (std::string& l : korv::mail::SplitLines(text)) {
    if (multipart && l == line) {
      if (!pop3 || seen) break;
      seen = true;
    }
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace korv::agentmsg

bool CopyMessageToReply(const std::string& folder, const std::string& fileName, const std::string& replyPath,
                        const std::string& nameText, const TKorvCGIRequest& request, TKorvLogPut& log) {
  const bool pop3 = korv::agentmsg::IsPop3MessageName(fileName);
  const std::string path = korv::path::Join(folder, fileName);
  const auto text = korv::agentmsg::ReadMessageIn(folder, fileName);
  if (!text) {
    log.Put("メッセージファイル（" + path + "）の読込みに失敗しました。詳細：" + std::strerror(errno));
    return false;
  }
  try {
    TKorvMemMsgFile reply(replyPath);
    reply.WriteHeader(request, "");
    reply.AddLine("Name=" + nameText);
    const size_t cap = korv::webcore::ReplyMaxBytes();
    size_t used = 0, lines = 0;
    for (const std::string& l : korv::agentmsg::SelectCopiedLines(*text, pop3)) {
      if (used + l.size() + 2 > cap) {
        log.Printf("返信の上限%zuバイトに達したため、%zu行を返します。ファイル名[%s]", cap, lines, path.c_str());
        reply.AddLine(korv::webcore::ReplyCutLine(fileName));
        break;
      }
      used += l.size() + 2;
      ++lines;
      reply.AddStoredLine(l);
    }
    reply.Save();
  } catch (const std::exception& e) {
    log.Put(e.what());
    return false;
  }
  return true;
}
