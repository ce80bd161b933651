#include "korvmail/msgfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "korv/path.h"
#include "korv/text.h"

namespace korv::mail {

std::string DateHeaderValue(std::time_t when) {
  std::tm tm{};
  if (!localtime_r(&when, &tm)) return {};
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long off = tm.tm_gmtoff / 60;
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
  return buf;
}

const HeaderLine* MessageFile::Find(std::string_view name) const {
  for (const auto& h : headers)
    if (text::EqualNoCase(h.name, name)) return &h;
  return nullptr;
}

std::vector<std::string> SplitLines(std::string_view t) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < t.size()) {
    size_t lf = t.find('\n', start);
    size_t end = lf == std::string_view::npos ? t.size() : lf;
    size_t stop = end;
    if (stop > start && t[stop - 1] == '\r') --stop;
    lines.emplace_back(t.substr(start, stop - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

MessageFile ParseMessage(std::string_view t) {
  MessageFile m;
  size_t pos = 0;
  while (pos < t.size()) {
    size_t lf = t.find('\n', pos);
    size_t end = lf == std::string_view::npos ? t.size() : lf;
    size_t stop = end;
    if (stop > pos && t[stop - 1] == '\r') --stop;
    std::string_view line = t.substr(pos, stop - pos);
    pos = lf == std::string_view::npos ? t.size() : lf + 1;
    if (line.empty()) {
      m.hasBody = true;
      m.body = std::string(t.substr(pos));
      return m;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !m.headers.empty()) {
      m.headers.back().value += line;
      m.headers.back().raw.emplace_back(line);
      continue;
    }
    HeaderLine h;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      h.name = std::string(line);
    } else {
      h.name = std::string(line.substr(0, colon));
      std::string_view v = line.substr(colon + 1);
      if (!v.empty() && v[0] == ' ') v.remove_prefix(1);
      h.value = std::string(v);
    }
    h.raw.emplace_back(line);
    m.headers.push_back(std::move(h));
  }
  return m;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  const bool read = korv::path::ReadWholeFd(fd, out);
  const int e = errno;
  ::close(fd);
  if (!read) {
    errno = e;
    return std::nullopt;
  }
  return out;
}

bool WriteFileDurable(const std::string& path, std::string_view bytes, unsigned mode) {
  std::filesystem::path p(path);
  std::string dir = p.parent_path().string();
  if (dir.empty()) dir = ".";
  std::string tmpl = dir + "/." + p.filename().string() + ".XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  auto fail = [&]() {
    int e = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    errno = e;
    return false;
  };
  ::fchmod(fd, mode);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail();
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    errno = e;
    return false;
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    errno = e;
    return false;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace korv::mail
