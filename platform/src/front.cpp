#include "korv/front.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "korv/codec.h"
#include "korv/instance.h"
#include "korv/process.h"
#include "korv/storeguard.h"
#include "korv/sysroot.h"

#ifndef KORV_VERSION
#define KORV_VERSION "0"
#endif

namespace korv::front {

namespace fs = std::filesystem;

namespace {

// A reason on the terminal stays one readable line.
constexpr size_t kMaxReason = 600;

struct State {
  std::mutex mu;
  std::string name;
  pid_t pid = 0;
  bool told = false;        // the line (or the program's own) was written
  std::string lastLine;     // the last log line, and its file
  fs::path lastFile;
  bool lastPublic = false;  // a line of an operator's log was noted
  bool given = false;       // the reason came from Because
  unsigned okCodes = 1;
};

State& St() {
  static auto* s = new State;  // lives past the end handlers
  return *s;
}

std::atomic<bool> g_active{false};

// One line for a terminal: control characters (an escape sequence in a
// logged text) become blanks, the text is cut at a character boundary.
std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out += u < 0x20 || u == 0x7F ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out = korv::codec::TextFileToUtf8(out);
  if (out.size() > kMaxReason) out.resize(korv::codec::CutUtf8(out, kMaxReason));
  return out;
}

void WriteLine(const std::string& name, std::string_view reason, const fs::path& log) {
  std::string line = name + ": " + Shown(reason);
  if (!log.empty()) line += " (log: " + Shown(log.string()) + ")";
  line += '\n';
  std::fflush(stdout);
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void AtEnd(int status, void*) {
  State& s = St();
  std::unique_lock lock(s.mu, std::try_to_lock);  // never wait at the end
  if (!lock.owns_lock() || s.told || s.pid != korv::OwnPid()) return;
  const int code = status & 0xFF;
  if (code < 32 && (s.okCodes >> code & 1u) != 0) return;
  s.told = true;
  if (s.lastLine.empty())
    WriteLine(s.name, "ended with exit code " + std::to_string(code), {});
  else
    WriteLine(s.name, s.lastLine, s.lastFile);
}

bool Listed(std::string_view words, std::string_view word) {
  while (!words.empty()) {
    const size_t cut = words.find(' ');
    if (words.substr(0, cut) == word) return true;
    if (cut == std::string_view::npos) break;
    words.remove_prefix(cut + 1);
  }
  return false;
}

void Activate(const Program& p) {
  State& s = St();
  {
    std::lock_guard lock(s.mu);
    s.name = std::string(p.name);
    s.pid = korv::OwnPid();
    s.told = false;
    s.lastLine.clear();
    s.lastFile.clear();
    s.lastPublic = false;
    s.given = false;
    s.okCodes = p.okCodes;
  }
  static std::once_flag registered;
  std::call_once(registered, [] { ::on_exit(&AtEnd, nullptr); });
  g_active.store(true);
}

}  // namespace

std::string_view Version() { return KORV_VERSION; }

bool InstallationPresent() {
  struct stat st {};
  if (::stat((korv::SysRoot() / "registry.db").c_str(), &st) == 0) return S_ISREG(st.st_mode);
  // A root the caller may not look into is there: its own rights check
  // (administrators only) says no, not this one.
  return errno != ENOENT && errno != ENOTDIR;
}

std::string NoInstallationText() {
  const char* env = std::getenv("KORVANE_SYSROOT");
  const bool given = env != nullptr && *env != '\0';
  // Something that is no file stands where the registry belongs: named, since
  // "no installation" would send the operator to make a new one.
  const fs::path db = korv::SysRoot() / "registry.db";
  struct stat st {};
  if (::stat(db.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return "the registry " + db.string() + " of the system root is not a file" +
           (S_ISDIR(st.st_mode) ? std::string(" (a folder)") : std::string()) +
           ": nothing can read the installation's settings until the registry database stands there again";
  std::string text = "no installation in the system root " + korv::SysRoot().string();
  // A root that stands without its registry: the file is named.
  if (::stat(korv::SysRoot().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    text += " (its registry database " + db.string() + " is missing)";
  text += given ? " (KORVANE_SYSROOT)" : " (the default; KORVANE_SYSROOT is not set)";
  text += ": set KORVANE_SYSROOT to the system root of an installation, or make one with "
          "\"korvinit create <installation folder>\"";
  return text;
}

std::optional<int> BeginRun(const Program& p) {
  Activate(p);
  if (p.needsInstallation && !InstallationPresent()) {
    Refuse(NoInstallationText());
    return p.noInstallation;
  }
  if (p.alreadyRunning >= 0) {
    korv::instance::Holder h;
    switch (korv::instance::Take(p.name, &h)) {
      case korv::instance::Taken::Yes:
        break;
      case korv::instance::Taken::Held:
        Refuse(korv::instance::HeldText(p.name, h) + "; not started");
        return p.alreadyRunning;
      case korv::instance::Taken::Failed: {
        const int e = errno;
        Refuse("cannot tell whether another " + std::string(p.name) + " runs (" +
               (korv::ObjectsDir() / ("instance." + std::string(p.name))).string() + ": " + std::strerror(e) +
               "); not started");
        return p.alreadyRunning;
      }
    }
  }
  // A store the running service takes only at its next start is said on the
  // terminal at the end; a window or the web console puts its own sayer.
  korv::startread::UseTerminalSayer();
  return std::nullopt;
}

std::optional<int> Begin(int argc, char** argv, const Program& p) {
  if (argc >= 2 && argv[1] != nullptr) {
    const std::string_view first = argv[1];
    if (first == "--help") {
      std::string text(p.usage);
      if (text.empty() || text.back() != '\n') text += '\n';
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      return 0;
    }
    if (first == "--version") {
      std::printf("%.*s (Korvane) %s\n", static_cast<int>(p.name.size()), p.name.data(), KORV_VERSION);
      std::fflush(stdout);
      return 0;
    }
  }
  if (p.strayArgument >= 0) {
    for (int i = 1; i < argc; ++i) {
      const std::string_view a = argv[i] != nullptr ? argv[i] : "";
      if (!p.options.empty() && (a.empty() || a[0] != '-' || Listed(p.options, a))) continue;
      Activate(p);
      Refuse((p.options.empty() ? "takes no arguments: \"" : "no such option: \"") + std::string(a) + "\" (" +
             std::string(p.name) + " --help)");
      return p.strayArgument;
    }
  }
  return BeginRun(p);
}

void Refuse(std::string_view reason, const fs::path& log) {
  State& s = St();
  std::lock_guard lock(s.mu);
  if (s.told) return;
  s.told = true;
  WriteLine(s.name.empty() ? std::string(program_invocation_short_name) : s.name, reason,
            log.empty() ? s.lastFile : log);
}

void Because(std::string_view reason) {
  State& s = St();
  std::lock_guard lock(s.mu);
  s.lastLine.assign(reason.substr(0, 4 * kMaxReason));
  s.given = true;
}

void Ended(int code) { AtEnd(code, nullptr); }

void Told() {
  State& s = St();
  std::lock_guard lock(s.mu);
  s.told = true;
}

void NoteLogLine(const fs::path& file, std::string_view text, bool publicLine) {
  if (!g_active.load(std::memory_order_relaxed)) return;
  State& s = St();
  std::lock_guard lock(s.mu);
  // A line of an operator's log names the outcome; a debug line after
  // it (the run's end) does not replace it, nor any line a reason given.
  if (s.given || (s.lastPublic && !publicLine)) return;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return;
  s.lastLine.assign(text.substr(0, 4 * kMaxReason));
  // Most lines go to the file the last one went to: not parsed again.
  if (s.lastFile.native() != file.native()) s.lastFile = file;
  s.lastPublic = publicLine;
}

std::string ProgramName() {
  State& s = St();
  std::lock_guard lock(s.mu);
  return s.name;
}

}  // namespace korv::front
