#include "handlers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/sysroot.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "webcore/replycap.h"

namespace wclogfile {
namespace {

namespace fs = std::filesystem;

constexpr size_t kPiece = 4095;
constexpr const char* kLogKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Log";

// The name as a path below the log folder; nullopt for an absolute name,
// a drive or a folder separator at its start.
std::optional<std::string> RelativeName(std::string_view inFile) {
  std::string rel(inFile);
  for (char& c : rel)
    if (c == '\\') c = '/';
  if (rel.empty() || rel.front() == '/' || rel.find(':') != std::string::npos) return std::nullopt;
  return rel;
}

uint64_t MountId(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) return 0;
  return sx.stx_mnt_id;
}

// Whether the open file lies in the system root (registry, cipher key),
// which a log folder around it must not hand out.
bool InSystemRoot(int fd) {
  std::error_code ec;
  const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  const fs::path root = fs::weakly_canonical(korv::SysRoot(), ec);
  if (real.empty() || root.empty()) return true;
  const std::string r = real.string(), s = root.string();
  return r == s || r.compare(0, s.size() + 1, s + "/") == 0;
}

// Opens rel as a regular file beneath folder (no link, no climbing, no
// mount point crossed, nothing of the system root); -1 when it is not one.
int OpenLogFile(const std::string& folder, const std::string& rel) {
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const int fd = korv::path::OpenBeneathAt(dir, rel, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);  // a FIFO must not block
  const uint64_t dirMount = MountId(dir);
  ::close(dir);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || MountId(fd) != dirMount || dirMount == 0 ||
      InSystemRoot(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ReadAll(int fd, size_t limit, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    // Past the cap nothing more can be sent; one piece more shows where it cut.
    if (out.size() > limit + kPiece + 2) return true;
  }
}

bool GetDatf(TKorvWebContext& ctx) {
  const std::string inFile = ctx.Request->GetParam("InFile");
  if (inFile.empty()) {
    ctx.Log->Put("ファイルが見つかりません。ファイル名[]");
    return false;
  }
  std::string folderValue;
  {
    TRegistryEx reg;
    if (!reg.OpenKey(kLogKey, false)) {
      ctx.Log->Printf("ログ設定の読み込みに失敗しました。詳細: レジストリキー%sが開けません", kLogKey);
      return false;
    }
    try {
      folderValue = reg.ReadString("LogFolder");
    } catch (const std::exception& e) {
      reg.CloseKey();
      ctx.Log->Put(e.what());
      return false;
    }
    reg.CloseKey();
  }
  const std::string folder = korv::path::MapWindowsPath(folderValue);
  const std::string full = korv::path::Join(folder.empty() ? "\\" : folder, inFile);
  std::vector<std::string> lines;  // UTF-8 error line, or the file's bytes
  bool fileLines = false;
  bool capped = false;
  // Only a name beneath an absolute log folder is served; an empty or
  // relative folder would name the drive's root or the current folder.
  const auto rel = RelativeName(inFile);
  const int fd = (rel && !folder.empty() && folder.front() == '/') ? OpenLogFile(folder, *rel) : -1;
  if (fd < 0) {
    ctx.Log->Printf("ファイルが見つかりません。ファイル名[%s]", full.c_str());
    lines.push_back("KorvWBH-Error_001 File Not Found." + full);
  } else {
    const size_t cap = korv::webcore::ReplyMaxBytes();
    std::string text;
    const bool ok = ReadAll(fd, cap, text);
    ::close(fd);
    if (!ok) {
      ctx.Log->Put("ファイルのオープンに失敗しました");
      return false;
    }
    lines = BodyLines(text, cap, &capped);
    fileLines = true;
    if (capped)
      ctx.Log->Printf("返信の上限%zuバイトに達したため、%zu行を返します。ファイル名[%s]", cap, lines.size(),
                      full.c_str());
  }
  try {
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    for (const std::string& l : lines) fileLines ? reply.AddStoredLine(l) : reply.AddLine(l);
    if (capped) reply.AddLine(korv::webcore::ReplyCutLine(full));
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  ctx.CompletionText = "ファイル入力が完了しました";
  return true;
}

}  // namespace

std::vector<std::string> BodyLines(std::string_view text, size_t maxBytes, bool* capped) {
  // Text mode: a CR LF pair reads as one LF.
  std::string t;
  t.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) t += text[i];
  std::vector<std::string> out;
  size_t used = 0;
  if (capped) *capped = false;
  size_t pos = 0;
  while (pos < t.size()) {
    const size_t lf = t.find('\n', pos);
    size_t end = lf == std::string::npos ? t.size() : lf + 1;
    if (end - pos > kPiece) end = pos + kPiece;
    std::string piece = t.substr(pos, end - pos);
    pos = end;
    const size_t zero = piece.find('\0');
    if (zero != std::string::npos) piece.resize(zero);
    const size_t first = piece.find_first_not_of("\r\n");
    if (first == std::string::npos) {
      piece.clear();
    } else {
      const size_t cut = piece.find_first_of("\r\n", first);
      if (cut != std::string::npos) piece.resize(cut);
    }
    if (used + piece.size() + 2 > maxBytes) {
      if (capped) *capped = true;
      break;
    }
    used += piece.size() + 2;
    out.push_back(std::move(piece));
  }
  return out;
}

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "ファイル入出力を開始します";
  p.FailureText = "ファイル入出力が失敗しました";
  p.Commands = {{"GetDatf", GetDatf, {}, false, {}, true}};  // the code is not examined
  return p;
}

}  // namespace wclogfile
