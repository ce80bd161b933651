// Helpers of the tests that run the real backupkit on installations.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/snapshot.h"

namespace backuptest {

// Runs a program with no display, HOME and its settings in home; its exit code, or -1.
inline int RunProg(const std::vector<std::string>& argv, const std::filesystem::path& home,
                   const std::filesystem::path& cwd = {}) {
  korv::SpawnOptions opt;
  opt.workingDir = cwd;
  opt.stdoutSpec = korv::StdioSpec::ToFile(home / "out.txt");
  opt.stderrSpec = korv::StdioSpec::ToFile(home / "err.txt");
  opt.unsetIfEmpty = true;
  opt.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}};
  auto p = korv::Process::Spawn(argv, opt);
  if (!p) return -1;
  return korv::test::EndCode(*p, 180000);
}

// The regular files below folder, by relative name, with their bytes;
// links are never followed (the program folder's lead into the build).
inline std::map<std::string, std::string> Tree(const std::filesystem::path& folder) {
  auto tree = korv::test::TakeTree(folder);
  std::erase_if(tree, [](const auto& e) { return e.second.starts_with(korv::test::kLinkMark); });
  return tree;
}

// A registry export by key, each key's value lines in order: the writer
// lists keys in the order they were made, which a rolled-back registry need
// not keep.
inline std::map<std::string, std::string> ByKey(const std::string& text) {
  std::map<std::string, std::string> out;
  std::string key;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line[0] == '[') key = line;
    else if (!line.empty() && !key.empty()) out[key] += line + "\n";
    else if (!key.empty()) out[key];
    pos = end + 2;
  }
  return out;
}

// An export by value: "[key]" alone for each key, "[key]\\name" with its
// data (continued lines joined) for each value.
inline std::map<std::string, std::string> ByValue(const std::string& text) {
  std::map<std::string, std::string> out;
  std::string key, pending;
  size_t pos = 0;
  auto take = [&](const std::string& line) {
    if (line.empty() || line[0] == ';') return;
    if (line[0] == '[') {
      key = line;
      out[key];
      return;
    }
    if (key.empty()) return;
    // "name"=data or @=data; a name may hold an escaped quote.
    size_t eq = std::string::npos;
    if (line[0] == '@') eq = 1;
    else
      for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '\\') ++i;
        else if (line[i] == '"') {
          eq = i + 1;
          break;
        }
      }
    if (eq == std::string::npos || eq >= line.size()) return;
    out[key + "\\" + line.substr(0, eq)] = line.substr(eq + 1);
  };
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    if (!pending.empty()) {
      size_t lead = line.find_first_not_of(' ');
      line = pending + (lead == std::string::npos ? std::string() : line.substr(lead));
      pending.clear();
    }
    if (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos && line[0] != '[') {
      line.pop_back();
      pending = line;
      continue;
    }
    take(line);
  }
  if (!pending.empty()) take(pending);
  return out;
}

// What differs between two maps by key, one line a key; "" when alike.
template <class M>
std::string Differences(const M& a, const M& b) {
  std::string d;
  for (const auto& [k, v] : a)
    if (!b.count(k) || b.at(k) != v) d += "changed or gone: " + k + "\n";
  for (const auto& [k, v] : b)
    if (!a.count(k)) d += "added: " + k + "\n";
  return d;
}

// The service's start as the wrapper makes it, up to the start of the
// notification service, which is a stand-in that ends at once (the wrapper
// takes the program beside itself): what the start does before anything
// reads the settings is all that runs. The wrapper's exit code.
inline int StartServiceOnly(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  const fs::path svc = home / "svc";
  if (!fs::exists(svc / "korvanesvc")) {
    fs::create_directories(svc);
    fs::copy_file(korv::test::BuiltProgram("korvanesvc"), svc / "korvanesvc");
    korv::test::WriteFileBytes(svc / "alertcore", "#!/bin/sh\nexit 3\n");
    fs::permissions(svc / "alertcore", fs::perms::owner_all);
  }
  return RunProg({(svc / "korvanesvc").string(), "001"}, home);
}

// The real backupkit's restore of set onto install, killed (through the
// fault counter preload lib) while it saves its copies, before the copy of
// the user library's folder is made: its plan stands. The exit code (128 +
// SIGKILL when killed there); 213 from another test's restore holding the
// machine-wide restore lock is waited out.
inline int BreakOffRestore(const std::filesystem::path& kit, const std::filesystem::path& set,
                           const std::filesystem::path& install, const std::filesystem::path& home,
                           const std::string& preload) {
  const std::string stage = (install / "lib" / ".group_Back.XXXXXX").string();
  const std::vector<std::string> restore = {"env", "LD_PRELOAD=" + preload, "KORV_FAULT_PROGRAM=backupkit",
                                            "KORV_FAULT_KILL=mkdtemp\t" + stage + "\t1", kit.string(), "-m", "restore",
                                            "-if", set.string(), "-nd", "-ns"};
  int code = RunProg(restore, home);
  for (int i = 0; i < 60 && code == 213; ++i) {
    ::sleep(5);
    code = RunProg(restore, home);
  }
  return code;
}

// Message.log (whatever its kind's file name) of a log folder.
inline std::string MessageLogs(const std::filesystem::path& logFolder) {
  std::string all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(logFolder, ec))
    if (e.path().filename().string().rfind("Message", 0) == 0)
      all += korv::codec::TextFromCp932(korv::test::ReadFileBytes(e.path()));
  return all;
}

// What names a restore broken off: korvinit show; korvinit create and a
// backup (kit, into sets), which refuse to work on the mix.
inline void ExpectPendingNamed(const std::filesystem::path& install, const std::filesystem::path& kit,
                               const std::filesystem::path& home, const std::filesystem::path& sets,
                               const std::filesystem::path& logFolder, const std::string& what) {
  const std::filesystem::path pending = install / "temp" / "RestorePending";
  const std::string korvinit = korv::test::BuiltProgram("korvinit").string();
  EXPECT_EQ(RunProg({korvinit, "show"}, home), 0) << what;
  EXPECT_NE(korv::test::ReadFileBytes(home / "out.txt").find("restore pending: " + pending.string()), std::string::npos)
      << what << korv::test::ReadFileBytes(home / "out.txt").substr(0, 400);
  EXPECT_EQ(RunProg({korvinit, "create", install.string()}, home), 1) << what;
  EXPECT_NE(korv::test::ReadFileBytes(home / "err.txt").find(pending.string()), std::string::npos) << what;
  std::filesystem::remove(logFolder / "backup.log");
  EXPECT_EQ(RunProg({kit.string(), "-m", "backup", "-ef", (sets / "mix.exp").string(), "-nd", "-ns"}, home), 311 & 0xff)
      << what;
  EXPECT_FALSE(std::filesystem::exists(sets / "mix.exp")) << what;
  const std::string backupLog = korv::codec::TextFromCp932(korv::test::ReadFileBytes(logFolder / "backup.log"));
  EXPECT_NE(backupLog.find("リストアが途中で中断されたままです（" + pending.string() + "）"), std::string::npos)
      << what << backupLog;
}

// The lines of a log (CR LF).
inline std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < text.size(); at = end + 2) {
    end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The number (from 1) of the first (or last) line holding text, after the
// first line holding after and before one holding until; 0 for none. Each
// line of the debug log is one opening of it, so the number names the
// opening before which a traced run is killed.
inline int LineHolding(const std::vector<std::string>& lines, const std::string& text, bool last = false,
                       const std::string& after = "", const std::string& until = "") {
  size_t from = 0;
  if (!after.empty())
    while (from < lines.size() && lines[from].find(after) == std::string::npos) ++from;
  int found = 0;
  for (size_t i = from; i < lines.size(); ++i) {
    if (!until.empty() && lines[i].find(until) != std::string::npos) break;
    if (lines[i].find(text) != std::string::npos) {
      found = static_cast<int>(i) + 1;
      if (!last) break;
    }
  }
  return found;
}

// The strace prefix that kills a run at the when-th opening of file.
inline std::vector<std::string> KillAtOpening(const std::filesystem::path& file, int when) {
  return {"strace", "-qq", "-o", "/dev/null", "-P", file.string(), "-e", "trace=openat", "-e",
          "inject=openat:signal=KILL:when=" + std::to_string(when)};
}

// A debug log line as alike from run to run as the step it names: its time
// stamp off, each run of digits (a time, a date in a name) "#", a
// temporary's six random characters ("backupab12CD", ".name.ab12CD") "XXXXXX".
inline std::string StepOf(const std::string& line) {
  const std::string t = line.size() >= 22 && line[0] == '[' && line[21] == ' ' ? line.substr(22) : line;
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::string out;
  for (size_t at = 0; at <= t.size();) {
    size_t end = t.find('/', at);
    if (end == std::string::npos) end = t.size();
    std::string c = t.substr(at, end - at);
    const bool six = c.size() > 7 && std::all_of(c.end() - 6, c.end(), alnum);
    if (six && c[0] == '.' && c[c.size() - 7] == '.') c.replace(c.size() - 6, 6, "XXXXXX");
    else if (six && c.size() >= 12 && c.compare(c.size() - 12, 6, "backup") == 0) c.replace(c.size() - 6, 6, "XXXXXX");
    for (size_t i = 0; i < c.size();) {
      if (c[i] >= '0' && c[i] <= '9') {
        while (i < c.size() && c[i] >= '0' && c[i] <= '9') ++i;
        out += '#';
      } else {
        out += c[i++];
      }
    }
    if (end == t.size()) break;
    out += '/';
    at = end + 1;
  }
  return out;
}

// "" when a run killed at the when-th opening of its debug log (killed, the
// lines it left) went the way of the traced whole run (traced): it left as
// many lines of each kind (a line's step up to its first "=" or ":") as the
// traced run's first when - 1 lines hold, in whatever order the folders
// listed their files; else the kinds that differ. A run parts from its
// trace when the host changed in between: the restore lists the machine's
// own addresses one line each, and other tests add and remove addresses of
// the host at any time; such a kill lands on another step than the one it
// was meant for.
inline std::string PartFromTrace(const std::vector<std::string>& traced, const std::vector<std::string>& killed, int when) {
  const size_t want = when > 1 ? static_cast<size_t>(when - 1) : 0;
  if (killed.size() != want || traced.size() < want)
    return std::to_string(killed.size()) + " lines left, " + std::to_string(want) + " before the kill";
  std::map<std::string, long> kinds;
  for (size_t i = 0; i < want; ++i) {
    for (const auto* lines : {&traced, &killed}) {
      const std::string step = StepOf((*lines)[i]);
      kinds[step.substr(0, step.find_first_of("=:"))] += lines == &traced ? 1 : -1;
    }
  }
  std::string d;
  for (const auto& [kind, more] : kinds)
    if (more != 0) d += "\"" + kind + "\" " + (more < 0 ? "+" : "") + std::to_string(-more) + "; ";
  return d.empty() ? d : "lines of a kind more (+) or fewer (-) than traced: " + d;
}

}  // namespace backuptest
