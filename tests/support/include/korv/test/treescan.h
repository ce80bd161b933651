// Reading the tree's own production sources, for the tests that hold a rule
// to the one layer every caller passes: the C++ sources of the program and
// library folders (not tests, benches, fuzzers, build folders) and the
// calls of a named function in them, each with its arguments.
#pragma once
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korv::test {

struct SourceFile {
  std::filesystem::path rel;  // below the tree's root, '/'-separated
  std::string text;
};

// Production .cpp/.h/.cc files of the tree at root.
inline std::vector<SourceFile> ProductionSources(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<SourceFile> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (it->is_directory()) {
      if (name == ".git" || name.rfind("build", 0) == 0 || name == "tests" || name == "testsupport" ||
          name == "bench" || name == "fuzz" || name == "docs")
        it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (ext != ".cpp" && ext != ".h" && ext != ".cc" && ext != ".hpp") continue;
    std::ifstream in(it->path(), std::ios::binary);
    out.push_back({fs::relative(it->path(), root), std::string(std::istreambuf_iterator<char>(in), {})});
  }
  return out;
}

struct CallSite {
  int line = 0;
  std::vector<std::string> args;  // trimmed, split at the commas of the call's own level
};

// The calls of name(...) in text (a whole identifier, not a declaration's
// or definition's own name when preceded by a type on the same line is
// still listed: callers filter what they need). Comments are not skipped.
inline std::vector<CallSite> CallsOf(const std::string& text, const std::string& name) {
  std::vector<CallSite> out;
  for (size_t at = text.find(name + "("); at != std::string::npos; at = text.find(name + "(", at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
    CallSite c;
    c.line = 1;
    for (size_t i = 0; i < at; ++i) c.line += text[i] == '\n';
    int depth = 0;
    std::string cur;
    for (size_t i = at + name.size(); i < text.size(); ++i) {
      const char ch = text[i];
      if (ch == '"') {  // a string literal: kept whole
        cur += ch;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          cur += text[i];
          if (text[i] == '\\' && i + 1 < text.size()) cur += text[++i];
        }
        cur += '"';
        continue;
      }
      if (ch == '(' || ch == '{' || ch == '[') {
        if (depth++ == 0) continue;
      } else if (ch == ')' || ch == '}' || ch == ']') {
        if (--depth == 0) break;
      } else if (ch == ',' && depth == 1) {
        c.args.push_back(cur);
        cur.clear();
        continue;
      }
      cur += ch;
    }
    c.args.push_back(cur);
    for (auto& a : c.args) {
      while (!a.empty() && std::isspace(static_cast<unsigned char>(a.back()))) a.pop_back();
      while (!a.empty() && std::isspace(static_cast<unsigned char>(a.front()))) a.erase(0, 1);
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace korv::test
