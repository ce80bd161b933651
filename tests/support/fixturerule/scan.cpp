#include "scan.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <sstream>

#include "korv/registry.h"

namespace korv::test::rule {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void ReadKey(const std::string& path, Defaults& d) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(path, key) != reg::Status::Ok) return;
  auto& names = d.keys[Lower(path)];
  for (const auto& n : key->ValueNames()) names.insert(n.empty() ? "@" : Lower(n));
  for (const auto& sub : key->SubKeys()) ReadKey(path + "\\" + sub, d);
}

void ReadFiles(const fs::path& top, Defaults& d) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Program links point into the build; the registry database is no file
    // a test would name.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string rel = fs::relative(it->path(), top, ec).generic_string();
    if (rel.rfind("registry.db", 0) == 0) continue;
    d.files.insert(Lower(rel));
  }
}

struct Literal {
  size_t at;  // offset in the code text
  int line;
  std::string value;
};

// Source text with comments blanked and each string literal replaced by a
// placeholder, newlines kept; the literals' values unescaped.
struct Lexed {
  std::string code;
  std::vector<Literal> literals;
  std::vector<size_t> lineStarts;  // offsets of each line in code
  int LineOf(size_t at) const {
    return static_cast<int>(std::upper_bound(lineStarts.begin(), lineStarts.end(), at) - lineStarts.begin());
  }
};

Lexed Lex(const std::string& t) {
  Lexed out;
  out.lineStarts.push_back(0);
  int line = 1;
  auto put = [&](char c) {
    out.code.push_back(c);
    if (c == '\n') {
      ++line;
      out.lineStarts.push_back(out.code.size());
    }
  };
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      while (i < t.size() && t[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      i += 2;
      while (i + 1 < t.size() && !(t[i] == '*' && t[i + 1] == '/')) put(t[i++] == '\n' ? '\n' : ' ');
      i += 2;
      continue;
    }
    if (c == 'R' && i + 1 < t.size() && t[i + 1] == '"' &&
        (i == 0 || !(std::isalnum(static_cast<unsigned char>(t[i - 1])) || t[i - 1] == '_') || t[i - 1] == '8')) {
      const size_t open = t.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + t.substr(i + 2, open - i - 2) + "\"";
      const size_t end = t.find(close, open + 1);
      const size_t stop = end == std::string::npos ? t.size() : end;
      out.literals.push_back({out.code.size(), line, t.substr(open + 1, stop - open - 1)});
      put('"');
      put('"');
      for (size_t k = open + 1; k < stop; ++k)
        if (t[k] == '\n') put('\n');
      i = stop == t.size() ? stop : stop + close.size();
      continue;
    }
    if (c == '"' || c == '\'') {
      std::string value;
      size_t k = i + 1;
      while (k < t.size() && t[k] != c && t[k] != '\n') {
        if (t[k] == '\\' && k + 1 < t.size()) {
          const char e = t[k + 1];
          value.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e);
          k += 2;
        } else {
          value.push_back(t[k++]);
        }
      }
      if (c == '"') out.literals.push_back({out.code.size(), line, value});
      put(c);
      put(c);
      i = k + 1;
      continue;
    }
    put(c);
    ++i;
  }
  return out;
}

bool IsWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Past the identifier that starts at i, or i when none starts there.
size_t WordEnd(const std::string& c, size_t i) {
  if (!IsWord(c[i]) || (i > 0 && IsWord(c[i - 1]))) return i;
  while (i < c.size() && IsWord(c[i])) ++i;
  return i;
}

// Names called in code (an identifier followed by '(' or '{').
std::set<std::string> Calls(const std::string& code) {
  std::set<std::string> names;
  for (size_t i = 0; i < code.size();) {
    const size_t e = WordEnd(code, i);
    if (e == i) {
      ++i;
      continue;
    }
    size_t k = e;
    while (k < code.size() && (code[k] == ' ' || code[k] == '\t' || code[k] == '\n')) ++k;
    if (k < code.size() && code[k] == '(') names.insert(code.substr(i, e - i));
    // std::ofstream out(path): the stream type names the write
    names.insert(code.substr(i, e - i) == "ofstream" ? "ofstream" : "");
    i = e;
  }
  names.erase("");
  return names;
}

const std::set<std::string> kRegCalls = {"Set",          "SetString",    "SetDword",  "SetMultiString",
                                         "SetBinary",    "SetQword",     "DeleteValue", "DeleteSubKey",
                                         "DeleteTree"};
const std::set<std::string> kFileCalls = {"WriteFileBytes", "WriteString", "WriteInt", "ofstream", "fopen",
                                          "copy_file",      "copy",        "remove",   "rename",   "create_symlink",
                                          "resize_file",    "WriteCp932",  "WriteSection"};

bool Writes(const std::set<std::string>& calls, const std::set<std::string>& builtIn,
            const std::set<std::string>& found) {
  for (const auto& c : calls)
    if (builtIn.count(c) || found.count(c)) return true;
  return false;
}

std::vector<std::string> Parts(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// True when literal lit names key path (both lower case).
bool NamesKey(const std::string& lit, const std::string& key, bool exactOnly) {
  std::string l = lit;
  while (!l.empty() && l.front() == '\\') l.erase(0, 1);
  if (l.empty()) return false;
  const bool open = l.back() == '\\';
  while (!l.empty() && l.back() == '\\') l.pop_back();
  if (l.empty()) return false;
  static const std::string root = Lower(std::string(reg::kProductRoot));
  if (l == key || (root + "\\" + l) == key) return !open || !exactOnly;
  if (l.find('\\') == std::string::npos) {
    // One part: only the whole path below the product key, completed by code.
    return open && !exactOnly && key.rfind(root + "\\" + l + "\\", 0) == 0;
  }
  const std::string tail = "\\" + l;
  if (!open) return key.size() > tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0;
  if (exactOnly) return false;
  // A head completed by code: the parts occur in the key, followed by more.
  return key.find(tail + "\\") != std::string::npos;
}

struct Segment {
  size_t from, to;
};

std::vector<Segment> Statements(const std::string& code) {
  std::vector<Segment> out;
  size_t from = 0;
  for (size_t i = 0; i < code.size(); ++i)
    if (code[i] == ';' || code[i] == '{' || code[i] == '}') {
      out.push_back({from, i});
      from = i + 1;
    }
  out.push_back({from, code.size()});
  return out;
}

std::vector<Finding> ScanReg(const Defaults& d, const std::string& text) {
  std::vector<Finding> out;
  std::istringstream in(text);
  std::string line, key;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[') {
      key = Lower(line.substr(1, line.find(']') - 1));
      if (!key.empty() && key[0] == '-') {
        key.erase(0, 1);
        if (d.keys.count(key)) out.push_back({n, "registry " + key + " (removed)"});
        key.clear();
      }
      continue;
    }
    if (key.empty() || line.empty()) continue;
    std::string name;
    if (line[0] == '@') {
      name = "@";
    } else if (line[0] == '"') {
      const size_t end = line.find('"', 1);
      if (end == std::string::npos) continue;
      name = Lower(line.substr(1, end - 1));
    } else {
      continue;
    }
    const auto k = d.keys.find(key);
    if (k != d.keys.end() && k->second.count(name)) out.push_back({n, "registry " + key + " " + name});
  }
  return out;
}

size_t SkipSpace(const std::string& c, size_t k) {
  while (k < c.size() && std::isspace(static_cast<unsigned char>(c[k]))) ++k;
  return k;
}

// Past the bracket that closes the one at open, or npos when a statement
// ends first (no definition).
size_t Balanced(const std::string& c, size_t open, char o, char cl) {
  int depth = 0;
  for (size_t k = open; k < c.size(); ++k) {
    if (c[k] == o) ++depth;
    if (c[k] == cl && --depth == 0) return k + 1;
    if (o != '{' && (c[k] == ';' || c[k] == '{' || c[k] == '}')) return std::string::npos;
  }
  return std::string::npos;
}

// Past const, noexcept, override, mutable and a trailing return type.
size_t SkipQualifiers(const std::string& c, size_t k) {
  for (;;) {
    k = SkipSpace(c, k);
    bool more = false;
    for (const char* q : {"const", "noexcept", "override", "mutable"}) {
      const size_t n = std::char_traits<char>::length(q);
      if (c.compare(k, n, q) == 0 && (k + n >= c.size() || !IsWord(c[k + n]))) {
        k += n;
        more = true;
      }
    }
    if (c.compare(k, 2, "->") == 0) {
      while (k < c.size() && c[k] != '{' && c[k] != ';') ++k;
      return k;
    }
    if (!more) return k;
  }
}

// The name a statement defines or assigns (before '=', '(' or '{').
std::string Defined(const std::string& code) {
  for (size_t i = 0; i < code.size();) {
    if (!IsWord(code[i]) || (i > 0 && (IsWord(code[i - 1]) || code[i - 1] == '.' || code[i - 1] == '>'))) {
      ++i;
      continue;
    }
    size_t e = i;
    while (e < code.size() && IsWord(code[e])) ++e;
    const size_t k = SkipSpace(code, e);
    size_t b = i;
    while (b > 0 && std::isspace(static_cast<unsigned char>(code[b - 1]))) --b;
    // "Type name(...)" declares; "name(...)" alone is a call.
    const bool declared = b > 0 && b < i && (IsWord(code[b - 1]) || code[b - 1] == '>' || code[b - 1] == '&' ||
                                             code[b - 1] == '*');
    if (k < code.size() && ((code[k] == '=' && (k + 1 >= code.size() || code[k + 1] != '=')) ||
                            (declared && (code[k] == '(' || code[k] == '{'))))
      return code.substr(i, e - i);
    i = e;
  }
  return {};
}

bool UsesWord(const std::string& code, const std::string& w) {
  for (size_t at = code.find(w); at != std::string::npos; at = code.find(w, at + 1))
    if ((at == 0 || !IsWord(code[at - 1])) && (at + w.size() >= code.size() || !IsWord(code[at + w.size()])))
      return true;
  return false;
}

}  // namespace

Defaults ReadDefaults(const fs::path& sysroot, const fs::path& install) {
  Defaults d;
  for (const char* hive : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) ReadKey(hive, d);
  ReadFiles(install, d);
  ReadFiles(sysroot, d);
  return d;
}

bool FindWriters(const std::string& text, std::set<std::string>& regWriters, std::set<std::string>& fileWriters,
                 std::set<std::string>* defined) {
  std::set<std::string> writing;
  static const std::set<std::string> kNotNames = {"if",   "for",    "while",  "switch", "catch",     "return",
                                                  "sizeof", "TEST", "TEST_F", "TEST_P", "TYPED_TEST",
                                                  // the registry's own names, whatever a test calls its helpers
                                                  "Open", "Create", "Exists"};
  const Lexed lx = Lex(text);
  const std::string& c = lx.code;
  bool added = false;
  for (size_t i = 0; i < c.size();) {
    const size_t e = WordEnd(c, i);
    if (e == i) {
      ++i;
      continue;
    }
    const std::string name = c.substr(i, e - i);
    i = e;
    size_t k = SkipSpace(c, e);
    // name = [...](...) { ... }
    if (k < c.size() && c[k] == '=' && (k + 1 >= c.size() || c[k + 1] != '=')) {
      k = SkipSpace(c, k + 1);
      if (k >= c.size() || c[k] != '[') continue;
      k = Balanced(c, k, '[', ']');
      if (k == std::string::npos) continue;
      k = SkipSpace(c, k);
      if (k < c.size() && c[k] == '(') k = Balanced(c, k, '(', ')');
    } else if (k < c.size() && c[k] == '(') {
      // name(...) [const] [noexcept] [override] [-> type] { ... }
      k = Balanced(c, k, '(', ')');
    } else {
      continue;
    }
    if (k == std::string::npos) continue;
    k = SkipQualifiers(c, k);
    if (k >= c.size() || c[k] != '{' || kNotNames.count(name)) continue;
    const size_t end = Balanced(c, k, '{', '}');
    const auto calls = Calls(c.substr(k, (end == std::string::npos ? c.size() : end) - k));
    const bool reg = Writes(calls, kRegCalls, regWriters), file = Writes(calls, kFileCalls, fileWriters);
    if (reg && !regWriters.count(name)) added = regWriters.insert(name).second || added;
    if (file && !fileWriters.count(name)) added = fileWriters.insert(name).second || added;
    if (defined) (reg || file ? writing : *defined).insert(name);
  }
  return added;
}

std::vector<Finding> Scan(const Defaults& d, const std::string& text, bool asReg,
                          const std::set<std::string>& regWriters, const std::set<std::string>& fileWriters) {
  if (asReg) return ScanReg(d, text);
  std::vector<Finding> out;
  const Lexed lx = Lex(text);
  const auto stmts = Statements(lx.code);
  // Literals of the statements from line first on up to offset to.
  auto window = [&](int first, size_t to) {
    std::vector<const Literal*> lits;
    for (const auto& l : lx.literals)
      if (l.line >= first && l.at < to) lits.push_back(&l);
    return lits;
  };
  auto inside = [&](const Segment& s) {
    std::vector<const Literal*> lits;
    for (const auto& l : lx.literals)
      if (l.at >= s.from && l.at < s.to) lits.push_back(&l);
    return lits;
  };
  std::set<std::pair<int, std::string>> seen;
  auto report = [&](int line, const std::string& what) {
    if (seen.insert({line, what}).second) out.push_back({line, what});
  };
  for (const auto& s : stmts) {
    const std::string code = lx.code.substr(s.from, s.to - s.from);
    const auto calls = Calls(code);
    const auto own = inside(s);
    if (own.empty()) continue;
    if (Writes(calls, kRegCalls, regWriters)) {
      const int first = std::max(1, lx.LineOf(s.from) - 10);
      const auto near = window(first, s.to);
      const bool wholeKey = calls.count("DeleteTree") || calls.count("DeleteSubKey");
      static const std::string root = Lower(std::string(reg::kProductRoot));
      for (const auto& [key, names] : d.keys) {
        // The hive and the keys down to the product key are every test's.
        if (root.compare(0, key.size(), key) == 0) continue;
        const Literal* head = nullptr;
        bool exact = false;
        for (const auto* l : near)
          if (NamesKey(Lower(l->value), key, true)) {
            exact = true;
          } else if (!head && NamesKey(Lower(l->value), key, false)) {
            head = l;
          }
        if (!exact && !head) continue;
        // A head that code completes names many keys: one finding for all.
        const std::string shown = exact ? key : Lower(head->value) + "…";
        for (const auto* v : own) {
          const std::string name = v->value.empty() ? "@" : Lower(v->value);
          if (names.count(name)) report(v->line, "registry " + shown + " " + name);
        }
        if (wholeKey && exact)
          for (const auto* l : own)
            if (NamesKey(Lower(l->value), key, true)) report(l->line, "registry " + key + " (removed)");
      }
    }
    if (Writes(calls, kFileCalls, fileWriters)) {
      // The path's literals: the statement's, and those of nearby statements
      // that define a name the statement uses.
      std::vector<const Literal*> lits = own;
      const int first = std::max(1, lx.LineOf(s.from) - 10);
      for (const auto& o : stmts) {
        if (o.to > s.from || lx.LineOf(o.from) < first) continue;
        const std::string name = Defined(lx.code.substr(o.from, o.to - o.from));
        if (name.empty() || !UsesWord(code, name)) continue;
        for (const auto* l : inside(o)) lits.push_back(l);
      }
      std::sort(lits.begin(), lits.end(), [](const Literal* a, const Literal* b) { return a->at < b->at; });
      // The parts in the order the code joins them, each with its literal.
      std::vector<std::pair<std::string, const Literal*>> parts;
      for (const auto* l : lits) {
        std::string v = Lower(l->value);
        std::replace(v.begin(), v.end(), '\\', '/');
        for (const auto& p : Parts(v, '/')) parts.push_back({p, l});
      }
      for (const auto& f : d.files) {
        const auto fp = Parts(f, '/');
        if (fp.empty() || fp.size() > parts.size()) continue;
        for (size_t i = 0; i + fp.size() <= parts.size(); ++i) {
          bool same = true;
          for (size_t k = 0; k < fp.size() && same; ++k) same = parts[i + k].first == fp[k];
          if (!same) continue;
          // A folder of a literal before it puts the file elsewhere, unless
          // that longer path is made by the installation too.
          if (i > 0) {
            std::string longer;
            for (size_t k = 0; k < i + fp.size(); ++k) longer += (k ? "/" : "") + parts[k].first;
            if (!d.files.count(longer)) continue;
          }
          std::string path;
          for (size_t k = i > 0 ? 0 : i; k < i + fp.size(); ++k) path += (k ? "/" : "") + parts[k].first;
          report(parts[i + fp.size() - 1].second->line, "file " + path);
          break;
        }
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    return a.line != b.line ? a.line < b.line : a.what < b.what;
  });
  return out;
}

}  // namespace korv::test::rule
