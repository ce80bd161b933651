// Helpers of the tests that run the real backupkit on installations.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

}  // namespace backuptest
