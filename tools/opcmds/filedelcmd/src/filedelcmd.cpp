// filedelcmd: path variables, options, rules and the run.
#include "filedelcmd/filedelcmd.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/sysroot.h"
#include "korvdat.h"
#include "korvhelpers/korvhelpers.h"

namespace korv::filedelcmd {

namespace {

constexpr std::string_view kNames[6] = {"%korvaneroot%", "%benchmateroot%", "%stirwatchroot%",
                                        "%msgbox%",      "%wbhmsgbox%",     "%systemroot%"};
constexpr size_t kLineBytes = 519;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string ReadValue(const std::string& key, const char* name) {
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(key)) return {};
  try {
    return reg.ValueExists(name) ? reg.ReadString(name) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

std::string Stamp(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

long long LeadingDays(const std::string& v) {
  if (v == "yesterday") return 1;
  long long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1000000000LL) break;  // far beyond any date; the threshold gives up
  }
  return n;
}

// Regular files of the folder, links and sub-folders left out.
std::vector<std::string> PlainFiles(const std::string& folder) {
  std::vector<std::string> out;
  // A target that is itself a link is not followed either.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return out;
  DIR* d = ::fdopendir(dirFd);
  if (!d) {
    ::close(dirFd);
    return out;
  }
  const int fd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    struct stat st{};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

std::string Extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  return std::string(name.substr(dot + 1));
}

std::string Join(const std::string& folder, const std::string& name) { return korv::path::Join(folder, name); }

bool ReadStamp(const std::string& path, bool lastWrite, std::string& stamp, std::string* created) {
  struct statx sx{};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME | STATX_TYPE, &sx) != 0)
    return false;
  if (!S_ISREG(sx.stx_mode)) {
    errno = ENOENT;  // no longer the file that was listed
    return false;
  }
  const bool haveBirth = (sx.stx_mask & STATX_BTIME) != 0;
  std::tm t{};
  if (haveBirth && created) {
    const std::time_t b = static_cast<std::time_t>(sx.stx_btime.tv_sec);
    ::localtime_r(&b, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    *created = buf;
  }
  if (!lastWrite && !haveBirth) {  // no creation time on this file system
    errno = ENOTSUP;
    return false;
  }
  const std::time_t when = static_cast<std::time_t>(lastWrite ? sx.stx_mtime.tv_sec : sx.stx_btime.tv_sec);
  ::localtime_r(&when, &t);
  stamp = Stamp(t);
  return true;
}

std::string LineHead() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  char head[96];
  std::snprintf(head, sizeof head, "[%04d/%02d/%02d %02d:%02d:%02d] [%d] ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(::getpid()));
  return head;
}

// The log is written in the product's code page, as its other logs.
void AppendLine(const std::string& logPath, const std::string& utf8) {
  const int fd = korv::files::OpenOrCreate(logPath, korv::files::Kind::File, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;  // the line is lost; the deletion stands
  const std::string line = korv::codec::TextToCp932(utf8);
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

void LogLine(const std::string& logPath, const std::string& created, const std::string& path) {
  AppendLine(logPath, LineHead() + created + ", " + path + "\n");
}

// What the run did not do: on the error output, and in the log when one is set.
void Note(const Settings& s, const std::string& text) {
  const std::string line = LineHead() + text + "\n";
  std::fputs(line.c_str(), stderr);
  if (!s.logPath.empty()) AppendLine(s.logPath, line);
}

// False when the file was due and stays.
bool TestAndDelete(const std::string& path, const Settings& s, const std::string& threshold) {
  const size_t slash = path.rfind('/');
  if (IsProtected(slash == std::string::npos ? path : path.substr(slash + 1))) return true;
  std::string stamp, created;
  if (!ReadStamp(path, s.lastWrite, stamp, &created)) {
    // Gone since the listing: nothing to do. Otherwise its age is unknown.
    if (errno == ENOENT) return true;
    Note(s, "日時を取得できないため削除しません(" + std::string(std::strerror(errno)) + "), " + path);
    return false;
  }
  if (!(stamp < threshold)) return true;
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return true;
    Note(s, "ファイルの削除に失敗しました(" + std::string(std::strerror(errno)) + "), " + path);
    return false;
  }
  if (!s.logPath.empty()) LogLine(s.logPath, created, path);
  return true;
}

}  // namespace

Variables ReadVariables() {
  Variables v;
  const std::string root(kKorvRootKey);
  const std::string base = "SOFTWARE\\Vantora soft\\Korvane\\";
  v.value[0] = ReadValue(root + "\\0100\\PathName", "PATH00");
  // The desktop agent and the motion detector.
  v.value[1] = ReadValue(base + "Consolier\\PathName", "InstallPath");
  v.value[2] = ReadValue(std::string(kKorvKinewatchKey), "InstallPath");
  v.value[3] = ReadValue(root + "\\Mail\\Path", "MsgBoxPath");
  v.value[5] = korv::SystemDir().string();
  std::string wbh = ReadValue(base + "WebConsoleHost\\PathName", "InstallPath");
  if (wbh.empty())
    wbh = korv::helpers::CKorvProfile(korv::path::Join(v.value[5], "korvane.cfg")).GetString("Common", "InstallRoot", "");
  if (!wbh.empty())
    v.value[4] = korv::helpers::CKorvProfile(korv::path::Join(wbh, "config.cfg")).GetString("Path", "MsgBoxDir", "");
  return v;
}

std::string ExpandPath(const Variables& vars, std::string_view path) {
  const std::string lower = Lower(path);
  std::string out(path);
  for (size_t i = 0; i < 6; ++i) {
    const size_t at = lower.find(kNames[i]);
    if (at == std::string::npos) continue;
    if (vars.value[i].empty()) return {};
    out.replace(at, kNames[i].size(), vars.value[i]);
    break;
  }
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

void TakeListPath(const std::vector<std::string>& args, Settings& s) {
  for (size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "-f") s.listPath = args[i + 1];
}

void TakeOptions(const std::vector<std::string>& args, const Variables& vars, Settings& s) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "-d") {
      s.deleteList = true;
    } else if (a == "-u") {
      s.lastWrite = true;
      s.days = hasValue ? LeadingDays(args[i + 1]) : 5;
    } else if (a == "-c") {
      if (!s.lastWrite) s.days = hasValue ? LeadingDays(args[i + 1]) : 5;
    } else if (a == "-dl" && hasValue) {
      s.logPath = ExpandPath(vars, args[i + 1]);
    }
  }
}

std::string Threshold(std::time_t now, long long days) {
  const long long back = (days - 1) * 86400LL;
  if (static_cast<long long>(now) < back) return {};
  const std::time_t at = static_cast<std::time_t>(static_cast<long long>(now) - back);
  std::tm t{};
  if (!::localtime_r(&at, &t)) return {};
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  return Stamp(t);
}

bool IsProtected(std::string_view name) {
  const std::string lower = Lower(name);
  return (lower.starts_with("syslog") || lower.starts_with("bnmsyslog")) && Extension(lower).empty();
}

std::vector<std::string> Candidates(const std::string& line, const Variables& vars) {
  std::vector<std::string> out;
  if (line.empty() || line[0] == '#') return out;
  // A line with a zero byte names no path the system could take whole: the
  // path would end at it and name another folder.
  if (line.find('\0') != std::string::npos) return out;
  const size_t eq = line.find('=');
  if (eq == std::string::npos || eq + 1 >= line.size()) return out;
  const std::string target = ExpandPath(vars, std::string_view(line).substr(0, eq));
  if (target.empty()) return out;
  const char kind = line[eq + 1];
  korv::helpers::CKorvTokenArray params;
  if (kind == '1' || kind == '2' || kind == '5' || kind == '6') params.Split(std::string_view(line).substr(eq + 1), ',');
  auto each = [&](auto keep) {
    for (const std::string& name : PlainFiles(target))
      if (keep(name)) out.push_back(Join(target, name));
  };
  switch (kind) {
    case '1':
    case '2':
      for (size_t p = 1; p < params.size(); ++p) {
        // Matched as the product's platform does: without regard to case.
        const std::string pattern = kind == '1' ? "*." + params[p] : params[p] + "*";
        each([&](const std::string& name) { return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0; });
      }
      break;
    case '3': each([](const std::string&) { return true; }); break;
    case '4': {
      struct stat st{};
      if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(target);
      break;
    }
    case '5':
      each([&](const std::string& name) {
        const std::string ext = Lower(Extension(name));
        if (ext.empty()) return true;
        for (size_t p = 1; p < params.size(); ++p)
          if (ext == Lower(params[p])) return false;
        return true;
      });
      break;
    case '6':
      each([&](const std::string& name) {
        const size_t dot = name.rfind('.');
        const std::string stem = Lower(dot == std::string::npos ? name : name.substr(0, dot));
        for (size_t p = 1; p < params.size(); ++p)
          if (!params[p].empty() && stem.starts_with(Lower(params[p]))) return false;
        return true;
      });
      break;
    default: break;
  }
  return out;
}

int Run(const std::vector<std::string>& args) {
  const Variables vars = ReadVariables();
  Settings s;
  if (!vars.value[0].empty()) s.listPath = vars.value[0] + "\\data\\FileDel.txt";
  TakeListPath(args, s);
  s.listPath = ExpandPath(vars, s.listPath);
  struct stat st{};
  if (s.listPath.empty() || ::stat(s.listPath.c_str(), &st) != 0) return 0;
  std::string name = "Korvane_" + s.listPath;
  for (char& c : name)
    if (c == '\\' || c == '/') c = '_';
  bool existed = false;
  korv::kobj::UniqueHandle mutex = korv::kobj::CreateMutex(name.c_str(), true, &existed);
  if (!mutex || existed) {
    TakeOptions(args, vars, s);
    Note(s, std::string(mutex ? "同じ削除リストの実行中のため終了します, " : "排他を取得できないため終了します, ") +
                s.listPath);
    return 0;
  }
  TakeOptions(args, vars, s);
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  if (t.tm_hour < 4) {
    // The list stays for the first run from 04:00: its files are still to go.
    Note(s, "04:00 より前のため削除は次の実行まで待ちます。削除リストは残します, " + s.listPath);
    KorvReleaseMutex(mutex.get());
    return 0;
  }
  int code = kDone;
  const std::string threshold = Threshold(now, s.days);
  if (threshold.empty()) {
    Note(s, "削除の基準日時を計算できないため削除しません(日数 " + std::to_string(s.days) + "), " + s.listPath);
    code = kNotDone;
  } else if (std::FILE* f = std::fopen(s.listPath.c_str(), "rb")) {
    char buf[kLineBytes + 1];
    while (std::fgets(buf, sizeof buf, f)) {
      std::string raw(buf);
      while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
      // Written in the product's code page, as its other lists; UTF-8 is taken too.
      const std::string line = korv::codec::TextFileToUtf8(raw);
      for (const std::string& path : Candidates(line, vars))
        if (!TestAndDelete(path, s, threshold)) code = kNotDone;
    }
    if (std::ferror(f)) {
      Note(s, "削除リストを読み込めません(" + std::string(std::strerror(errno)) + "), " + s.listPath);
      code = kNotDone;
    }
    std::fclose(f);
    if (s.deleteList && code == kDone) ::unlink(s.listPath.c_str());
    // A list whose files are not all gone is kept for the next run.
    else if (s.deleteList) Note(s, "削除できなかったファイルがあるため削除リストを残します, " + s.listPath);
  } else {
    Note(s, "削除リストを開けません(" + std::string(std::strerror(errno)) + "), " + s.listPath);
    code = kNotDone;
  }
  KorvReleaseMutex(mutex.get());
  return code;
}

}  // namespace korv::filedelcmd
