// The web-console request file.
#include "webcore/request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "korv/codec.h"
#include "korv/path.h"
#include "korvdat.h"

// The lock is taken before Load can read the file and stays held after it. The mutex name is made
// from path_, so path_ has to be set first.
TKorvCGIRequest::TKorvCGIRequest(std::string path) : path_(std::move(path)) {
  lock_ = std::make_unique<TKorvMutex>("KorvaneMemoryMsgClassMutex" + korv::path::ObjectNameFromPath(path_));
  lock_->Lock();
}

TKorvCGIRequest::~TKorvCGIRequest() = default;

std::vector<std::string> TKorvCGIRequest::SplitLines(std::string_view text) {
  // Text ends at the first NUL, whatever follows it.
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  std::string cur;
  // True while the current line has characters. It keeps a final line end from adding an empty
  // line: "a\r\n" gives one line, "a\n\nb" gives "a", "" and "b".
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
      open = false;
      // CR LF is one line end, but LF CR is two, so "s\n\rx" holds an empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
      open = true;
    }
  }
  if (open) lines.push_back(std::move(cur));
  return lines;
}

namespace {

std::string ValueAfterColon(const std::string& line) {
  // Cuts at the first ": ", so "Subject: a: b" gives "a: b".
  const size_t p = line.find(": ");
  return p == std::string::npos ? std::string() : line.substr(p + 2);
}

// Folds ASCII letters only; the bytes of other characters must be equal.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void TKorvCGIRequest::Load() {
  struct stat st {};
  // lstat sees a link itself, so even a link to nothing gets past here and is refused by the open
  // below.
  if (::lstat(path_.c_str(), &st) != 0) return;  // no file: an empty request
  // A link is not followed: the request is the agent's own file.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + path_ + "\". " + std::strerror(errno));
  std::string bytes;
  const std::string prefix = "メッセージファイル(" + path_ + ")の読み込みに失敗しました。詳細：";
  try {
    // Thrown inside the try so that the descriptor is closed and the message gets the same prefix
    // as a read error.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw EFOpenError("not a regular file");
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        // A signal before any data arrived is no failure; the read is simply repeated.
        if (errno == EINTR) continue;
        throw EKorvError(std::strerror(errno));
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
  } catch (const std::exception& e) {
    ::close(fd);
    throw TKorvException(prefix + (e.what()[0] ? e.what() : "予期せぬエラーが発生しました"));
  }
  ::close(fd);

  lines_.clear();
  for (const std::string& line : SplitLines(korv::codec::ReadText(bytes, kRequestOrigin, path_))) lines_.push_back(line);

  // Header: the five lines, each named at the start of its line, as the
  // agent service reads them (a name inside another line is no header).
  static constexpr std::string_view kNames[] = {"Subject: ", "From: ", "_%Korvane_WEBCONSOLE_REQUEST: ",
                                                "_%Korvane_WEBCONSOLE_EVENT: ",
                                                "_%Korvane_WEBCONSOLE_RECEIVE: "};
  std::string* fields[] = {&Subject, &From, &Request, &Event, &Receive};
  // Without an empty line the body starts past the end, so no parameters are read.
  size_t bodyStart = lines_.size();
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string& l = lines_[i];
    if (l.empty()) {
      bodyStart = i + 1;
      break;
    }
    // A later line of the same name overwrites the field, so the last one counts.
    for (size_t k = 0; k < std::size(kNames); ++k)
      if (l.compare(0, kNames[k].size(), kNames[k]) == 0) {
        *fields[k] = ValueAfterColon(l);
        break;
      }
  }

  // Parameters: each body line with "=" past its first character; its value
  // is that of the first line of the whole file of that name (case ignored).
  Params.clear();
  for (size_t i = bodyStart; i < lines_.size(); ++i) {
    const std::string& l = lines_[i];
    const size_t eq = l.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    TKorvCGIParm p;
    p.Name = l.substr(0, eq);
    // The search covers the header too and takes the first match: "a=1" followed by "A=2" gives
    // two parameters, both with the value "1".
    for (const std::string& other : lines_) {
      const size_t e = other.find('=');
      if (e == std::string::npos) continue;
      if (EqualNoCase(std::string_view(other).substr(0, e), p.Name)) {
        p.Value = other.substr(e + 1);
        break;
      }
    }
    Params.push_back(std::move(p));
  }
}

std::string TKorvCGIRequest::GetParam(std::string_view name) const {
  // Names are compared exactly here, unlike in Load. A missing parameter and an empty one both
  // give "".
  for (const TKorvCGIParm& p : Params)
    if (p.Name == name) return p.Value;
  return "";
}
