// Library log, temporary message files and command execution.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <thread>

#include "korv/filemode.h"
#include "cmdqueue.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/process.h"
#include "logcore.h"
#include "msgid_internal.h"

namespace korv::msgid {

using korv::helpers::CKorvFileException;
using korv::helpers::CKorvStdioFile;

namespace {
constexpr size_t kLogLimit = 8192;

unsigned long Tid() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }
}  // namespace

void CalmeLogV(const char* format, va_list args) {
  auto mutex = korv::kobj::CreateMutex("KORCALMELOG");
  if (!mutex) return;
  korv::kobj::MutexLock lock(mutex.get());
  if (!lock.Locked()) return;
  KorvLogHandle log = LogOpen("System", "korcalme.log");
  if (!log) return;
  char msg[kLogLimit];
  std::vsnprintf(msg, sizeof msg, format, args);
  std::string line = "[PID=" + std::to_string(static_cast<unsigned long>(::getpid())) +
                     "][TID=" + std::to_string(Tid()) + "] " + msg;
  if (line.size() >= kLogLimit) line.resize(korv::codec::CutUtf8(line, kLogLimit - 1));
  LogPrintf(log, "%s", line.c_str());
  LogClose(log);
}

void CalmeLog(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  CalmeLogV(format, ap);
  va_end(ap);
}

// ---------------------------------------------------------------------------
// Temporary files

std::string CalmeCreateTempFile(const std::string& folder, const std::string& fileList,
                                const char* ext, const char* prefix) {
  std::string base = fileList.substr(0, fileList.find('+'));
  std::string extension;
  if (ext) {
    extension = ext;
  } else if (base.empty()) {
    extension = ".tmp";
  } else {
    extension = std::filesystem::path(base).extension().string();
  }
  std::string pre = (prefix && *prefix) ? prefix : "cal";

  auto mutex = korv::kobj::CreateMutex("KORCALME_MAKE_TEMP_FILE");
  if (!mutex) return {};
  korv::kobj::MutexLock lock(mutex.get());
  if (!lock.Locked()) return {};

  std::mt19937 rng(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(::getpid()));
  for (int tries = 0; tries < 100000; ++tries) {
    auto now = std::chrono::system_clock::now();
    std::time_t tt = std::chrono::system_clock::to_time_t(now);
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm lt{};
    localtime_r(&tt, &lt);
    char name[512];
    std::snprintf(name, sizeof name, "%s_%04d%02d%02d%02d%02d%02d%03d_%2d%s", pre.c_str(),
                  lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
                  ms, static_cast<int>(rng() % 1000), extension.c_str());
    std::string path = korv::path::Join(folder, name);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // Message files may carry what the monitored logs hold: owner only.
    int fd = korv::files::Create(path.c_str(), korv::files::Kind::Secret, O_WRONLY);
    if (fd < 0) {
      int e = errno;
      if (e == EEXIST) continue;
      throw CKorvFileException(korv::helpers::FileCauseFromErrno(e), e, path);
    }
    ::close(fd);
    return path;
  }
  throw CKorvFileException(CKorvFileException::generic, EEXIST, folder);
}

namespace {

// The file's bytes, empty when there is none.
std::string HeldBytes(const std::string& path) {
  std::string held;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return held;
  if (!korv::path::ReadWholeFd(fd, held)) held.clear();
  ::close(fd);
  return held;
}

bool WriteAllTo(int fd, std::string_view out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// A new message file holds the text whole (CP932 while CP932 holds it
// exactly, else UTF-8, as TextFileToUtf8 reads it back). A line appended (its
// writers take the output file's mutex) keeps the one form of the whole
// file, which its reader takes whole: in a CP932 file, CP932 while CP932
// holds the line; a line CP932 cannot hold first turns the whole file to
// UTF-8 after the byte-order mark, replaced durably, and is appended in it.
bool WriteTextFile(const std::string& path, const std::string& text, bool append) {
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string bytes;
  if (append) {
    const std::string held = HeldBytes(path);
    if (held.empty()) {
      bytes = korv::codec::MessageFileText(crlf);
    } else if (korv::codec::KeepsUtf8(held)) {
      bytes = crlf;
    } else if (!korv::codec::ExactToCp932(crlf, bytes)) {
      const std::string whole =
          korv::codec::StoredText(korv::codec::ReadText(held, korv::codec::Origin::HandedIn, path) + crlf, true);
      const int e = korv::files::Replace(path, whole, korv::files::Kind::Secret);
      if (e != 0) errno = e;
      return e == 0;
    }
  } else {
    bytes = korv::codec::MessageFileText(crlf);
  }
  int fd = append ? korv::files::OpenOrCreate(path, korv::files::Kind::Secret, O_WRONLY | O_APPEND)
                  : ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_TRUNC);
  if (fd < 0) return false;
  if (!WriteAllTo(fd, bytes)) {
    int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  return ::close(fd) == 0;
}

std::string CalmeConvertFile(const CKorvMsgVarArray& vars, const std::string& fileList,
                             const std::string& folder, const std::vector<std::string>* header,
                             const char* ext, const char* prefix) {
  std::string temp;
  try {
    temp = CalmeCreateTempFile(folder, fileList, ext, prefix);
    if (temp.empty()) throw CKorvFileException(CKorvFileException::generic, EAGAIN, folder);
    std::string out;
    if (header)
      for (const auto& h : *header) out += h + "\n";
    size_t start = 0;
    for (;;) {
      size_t plus = fileList.find('+', start);
      std::string file = fileList.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      CKorvStdioFile in;
      in.Open(file);
      std::string line;
      while (in.ReadString(line)) {
        out += korv::helpers::ExpandVariablesToFile(vars, korv::codec::TextFileToUtf8(line), true, &out);
        out += '\n';
      }
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    if (!WriteTextFile(temp, out, false)) {
      int e = errno;
      throw CKorvFileException(korv::helpers::FileCauseFromErrno(e), e, temp);
    }
    return temp;
  } catch (const CKorvFileException& ex) {
    CalmeLog("%s: CFileException occured(%d)(%s)", "CalmeConvertFile", ex.m_cause,
             ex.ErrorText().c_str());
    if (!temp.empty()) ::unlink(temp.c_str());
    throw;
  }
}

std::string MessageToTempFile(const std::string& message, const std::string& folder) {
  std::string temp;
  try {
    temp = CalmeCreateTempFile(folder, "");
  } catch (const CKorvFileException& ex) {
    CalmeLog("%s: CFileException occured(%d)(%s)", "MessageToTempFile", ex.m_cause,
             ex.ErrorText().c_str());
    return {};
  }
  if (temp.empty()) return {};
  if (!WriteTextFile(temp, message + "\n", false)) {
    ::unlink(temp.c_str());
    return {};
  }
  return temp;
}

// ---------------------------------------------------------------------------
// Commands

std::string DisplayCommand(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) out += ' ';
    const std::string& a = argv[i];
    if (a.empty() || a.find_first_of(" \t\"") != std::string::npos) {
      out += '"';
      for (char c : a) {
        if (c == '"') out += '\\';
        out += c;
      }
      out += '"';
    } else {
      out += a;
    }
  }
  return out;
}

std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0, n = text.size();
  for (;;) {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= n) break;
    std::string word;
    bool quoted = false;
    while (i < n) {
      char c = text[i];
      if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) break;
      if (c == '\\' && i + 1 < n && text[i + 1] == '"') {
        word += '"';
        i += 2;
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          word += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      word += c;
      ++i;
    }
    out.push_back(std::move(word));
  }
  return out;
}

bool CalmeCommandExecute(const std::vector<std::string>& argv, bool queueAllowed) {
  if (argv.empty()) return false;
  if (queueAllowed) {
    std::vector<const char*> cargv;
    for (const auto& a : argv) cargv.push_back(a.c_str());
    cargv.push_back(nullptr);
    if (MkCmd_MakeCommandExecuteFile("MsgNotify", cargv.data(), 0, 0)) return true;
  } else {
    CalmeLog("%s: bUseExeCmd = %d, CmdLine->%s", "CalmeCommandExecute", 0,
             DisplayCommand(argv).c_str());
  }
  korv::SpawnOptions opt;
  opt.group = korv::SpawnOptions::Group::NewGroup;
  opt.stdinSpec = korv::StdioSpec::Null();
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto proc = korv::Process::Spawn(argv, opt, &err);
  if (!proc) {
    CalmeLog("%s: CreateProcess failed(cmdline=%s). GetLastError=%u", "CalmeCommandExecute",
             DisplayCommand(argv).c_str(), static_cast<unsigned>(err.code));
    return false;
  }
  // Not waited for by the caller; a small thread reaps it so no zombie stays.
  std::thread([p = std::move(proc)]() mutable { p->Wait(); }).detach();
  return true;
}

}  // namespace korv::msgid
