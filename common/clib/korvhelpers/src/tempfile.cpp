#include "korvhelpers/tempfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/text.h"

namespace korv::helpers {

namespace {

[[noreturn]] void Throw(int err, const std::string& file) {
  throw CKorvFileException(FileCauseFromErrno(err), err, file);
}

std::string ExtensionOf(std::string_view name) {
  const std::string base(name.substr(0, name.find('+')));
  const std::string file = std::filesystem::path(base).filename().string();
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return file.substr(dot);
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string CreateUniqueTempFile(const std::string& folder, std::string_view name, std::string_view ext,
                                 std::string_view prefix) {
  std::string extension(ext);
  if (extension.empty()) extension = name.empty() ? std::string() : ExtensionOf(name);
  if (extension.empty()) extension = ".tmp";
  if (extension.front() != '.') extension.insert(0, 1, '.');
  const std::string pre = prefix.empty() ? std::string("TMP") : std::string(prefix);
  if (!path::IsSafeFileName(pre + "x" + extension)) Throw(EINVAL, folder);

  // The system's unique name ends in ".tmp"; another extension is put in its
  // place by a rename that never replaces an existing file.
  for (int tries = 0; tries < 1000; ++tries) {
    std::string templ = path::Join(folder, pre + "XXXXXX.tmp");
    int fd = ::mkstemps(templ.data(), 4);
    if (fd < 0) Throw(errno, templ);
    ::close(fd);
    if (text::EqualNoCase(extension, ".tmp")) return templ;
    std::string target = templ.substr(0, templ.size() - 4) + extension;
    if (::renameat2(AT_FDCWD, templ.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    const int err = errno;
    ::unlink(templ.c_str());
    if (err != EEXIST) Throw(err, target);
  }
  Throw(EEXIST, folder);
}

std::string CopyToUniqueFile(const std::string& source, const std::string& folder, std::string_view name,
                             std::string_view ext, std::string_view prefix) {
  const std::string target = CreateUniqueTempFile(folder, name.empty() ? std::string_view(source) : name, ext, prefix);
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    const int err = errno;
    ::unlink(target.c_str());
    Throw(err, source);
  }
  int out = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    ::unlink(target.c_str());
    Throw(err, target);
  }
  char buf[65536];
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out, std::string_view(buf, static_cast<size_t>(n)))) {
      err = errno;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && !err) err = errno;
  if (err) {
    ::unlink(target.c_str());
    Throw(err, target);
  }
  return target;
}

namespace {

void WriteBytes(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) Throw(errno, path);
  const bool ok = WriteAll(fd, bytes);
  const int err = errno;
  if (::close(fd) != 0 || !ok) Throw(ok ? errno : err, path);
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

void WriteMessageFile(const std::string& path, std::string_view text) {
  WriteBytes(path, codec::MessageFileText(WithCrLf(text)));
}

void WritePathList(const std::string& path, const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) out += p + "\r\n";
  WriteBytes(path, out);
}

std::string WriteLinesToNewFile(const CKorvMsgVarArray& vars, const std::string& sources, const std::string& folder,
                                const std::vector<std::string>* heads, std::string_view name, std::string_view ext,
                                std::string_view prefix) {
  const std::string target = CreateUniqueTempFile(folder, name.empty() ? std::string_view(sources) : name, ext, prefix);
  try {
    TextOut out;
    if (heads)
      for (const auto& h : *heads) out += h + "\n";
    size_t start = 0;
    for (;;) {
      const size_t plus = sources.find('+', start);
      const std::string file = sources.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      for (const std::string& line : ReadTextFileLines(file)) {
        out += ExpandVariablesToFile(vars, line, true, &out);
        out += '\n';
      }
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    WriteMessageFile(target, out);
  } catch (...) {
    ::unlink(target.c_str());
    throw;
  }
  return target;
}

}  // namespace korv::helpers
