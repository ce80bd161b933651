// The reply message file built in memory.
#include "korvmsgfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/text.h"
#include "korvdat.h"

TKorvMemMsgFile::TKorvMemMsgFile(std::string path) : path_(std::move(path)) {
  lock_ = std::make_unique<TKorvMutex>("KorvaneMemoryMsgClassMutex" + korv::path::ObjectNameFromPath(path_));
  lock_->Lock();
}

TKorvMemMsgFile::~TKorvMemMsgFile() = default;  // the mutex releases its hold

void TKorvMemMsgFile::WriteString(std::string_view section, std::string_view key,
                                  std::string_view text) {
  std::string line(key);
  line += '=';
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    line += '"';
    line += text;
    line += '"';
  } else {
    line += text;
  }
  AddToSection(section, line);
}

void TKorvMemMsgFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  AddToSection(section, std::string(key) + "=" + std::to_string(value));
}

void TKorvMemMsgFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  AddToSection(section, std::string(key) + "=" + (value ? "1" : "0"));
}

void TKorvMemMsgFile::AddToSection(std::string_view section, std::string_view line) {
  const std::string header = "[" + std::string(section) + "]";
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (korv::text::EqualNoCase(lines_[i], header)) {
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string(line));
      return;
    }
  }
  AddLine(header);
  AddLine(line);
}

void TKorvMemMsgFile::AddLine(std::string_view line) {
  try {
    lines_.emplace_back(line);
  } catch (const std::exception& e) {
    throw TKorvException(std::string("メッセージデータの出力に失敗しました。詳細：") + e.what());
  }
}

void TKorvMemMsgFile::Save() {
  const std::string prefix = "メッセージファイル(" + path_ + ")への書き込みに失敗しました。詳細：";
  std::string out;
  for (const auto& l : lines_) {
    out += korv::codec::Utf8ToCp932(l);
    out += "\r\n";
  }
  namespace fs = std::filesystem;
  const fs::path target(path_);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot create file \"" + path_ + "\". " + std::strerror(errno));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    throw TKorvException(prefix + std::strerror(err));
  };
  (void)::fchmod(fd, 0660);
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmpl.c_str());
    throw TKorvException(prefix + std::strerror(e));
  }
  if (::rename(tmpl.c_str(), path_.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmpl.c_str());
    throw TKorvException(prefix + std::strerror(e));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}
