#include "scan.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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


// Past the argument that starts at from: its ',' at the top level, or to.
size_t ArgumentEnd(const std::string& c, size_t from, size_t to) {
  int depth = 0;
  for (size_t q = from; q < to; ++q) {
    if (c[q] == '(' || c[q] == '{' || c[q] == '[') ++depth;
    if (c[q] == ')' || c[q] == '}' || c[q] == ']') --depth;
    if (c[q] == ',' && depth == 0) return q;
  }
  return to;
}

// Each call of name in a statement's code (which starts at from in lx):
// where the name stands in code, its '(' and past its ')' in lx.
void ForEachCall(const Lexed& lx, size_t from, const std::string& code, const std::string& name,
                 const std::function<void(size_t at, size_t open, size_t close)>& fn) {
  for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
    if ((at > 0 && IsWord(code[at - 1])) || WordEnd(code, at) != at + name.size()) continue;
    const size_t open = SkipSpace(lx.code, from + at + name.size());
    if (open >= lx.code.size() || lx.code[open] != '(') continue;
    const size_t close = Balanced(lx.code, open, '(', ')');
    if (close != std::string::npos) fn(at, open, close);
  }
}

// A function or lambda of the source: `name(params) [qualifiers] { body }`
// or `name = [captures] [(params)] { body }`.
struct Definition {
  size_t open = std::string::npos, close = std::string::npos;  // its parameters' brackets, if any
  size_t body = 0;                                             // its '{'
  size_t end = std::string::npos;                              // past its '}'; npos: unbalanced
};

void ForEachDefinition(const std::string& c, const std::function<void(const std::string&, const Definition&)>& fn) {
  for (size_t i = 0; i < c.size();) {
    const size_t e = WordEnd(c, i);
    if (e == i) {
      ++i;
      continue;
    }
    const std::string name = c.substr(i, e - i);
    i = e;
    Definition d;
    size_t k = SkipSpace(c, e);
    if (k < c.size() && c[k] == '=' && (k + 1 >= c.size() || c[k + 1] != '=')) {
      k = SkipSpace(c, k + 1);
      if (k >= c.size() || c[k] != '[') continue;
      k = Balanced(c, k, '[', ']');
      if (k == std::string::npos) continue;
      k = SkipSpace(c, k);
      if (k < c.size() && c[k] == '(') d.open = k;
    } else if (k < c.size() && c[k] == '(') {
      d.open = k;
    } else {
      continue;
    }
    if (d.open != std::string::npos) {
      d.close = Balanced(c, d.open, '(', ')');
      if (d.close == std::string::npos) continue;
      k = d.close;
    }
    k = SkipQualifiers(c, k);
    if (k >= c.size() || c[k] != '{') continue;
    d.body = k;
    d.end = Balanced(c, k, '{', '}');
    fn(name, d);
  }
}

// A function of the source that gives a path: `name(params) { return ...; }`
// or a lambda, whose return expression joins literals and parameters.
struct PathHelper {
  std::vector<std::string> params;
  struct Item {
    bool literal;
    std::string value;  // a literal's value, or a parameter's name
    bool glued;         // joined to the item before by '+', not a folder
  };
  std::vector<Item> items;
};

// The identifiers and literals of an expression in order, with whether
// '+' (not '/' or ',') stands before each.
std::vector<PathHelper::Item> ExpressionItems(const Lexed& lx, size_t from, size_t to) {
  std::vector<PathHelper::Item> items;
  const std::string& c = lx.code;
  bool glue = false;
  auto lit = std::lower_bound(lx.literals.begin(), lx.literals.end(), from,
                              [](const Literal& l, size_t at) { return l.at < at; });
  for (size_t i = from; i < to;) {
    if (lit != lx.literals.end() && lit->at == i) {
      items.push_back({true, lit->value, glue});
      glue = false;
      ++lit;
      i += 2;
      continue;
    }
    const size_t e = WordEnd(c, i);
    if (e != i) {
      size_t k = SkipSpace(c, e);
      // A call or a member (x.string()) gives no part of its own.
      if (!(k < c.size() && c[k] == '(') && !(i > 0 && (c[i - 1] == '.' || c[i - 1] == '>')))
        items.push_back({false, c.substr(i, e - i), glue});
      glue = false;
      i = e;
      continue;
    }
    if (c[i] == '+') glue = true;
    if (c[i] == '/' || c[i] == ',') glue = false;
    ++i;
  }
  return items;
}

std::vector<std::string> ParamNames(const std::string& list) {
  std::vector<std::string> names;
  int depth = 0;
  std::string cur;
  auto flush = [&] {
    const size_t eq = cur.find('=');
    std::string decl = cur.substr(0, eq);
    size_t e = decl.size();
    while (e > 0 && !IsWord(decl[e - 1])) --e;
    size_t b = e;
    while (b > 0 && IsWord(decl[b - 1])) --b;
    names.push_back(decl.substr(b, e - b));
    cur.clear();
  };
  for (char ch : list) {
    if (ch == '<' || ch == '(' || ch == '{' || ch == '[') ++depth;
    if (ch == '>' || ch == ')' || ch == '}' || ch == ']') --depth;
    if (ch == ',' && depth == 0) {
      flush();
      continue;
    }
    cur.push_back(ch);
  }
  if (cur.find_first_not_of(" \t\n") != std::string::npos) flush();
  return names;
}

std::map<std::string, PathHelper> PathHelpers(const Lexed& lx, const std::set<std::string>& fileWriters) {
  std::map<std::string, PathHelper> out;
  const std::string& c = lx.code;
  ForEachDefinition(c, [&](const std::string& name, const Definition& d) {
    if (d.end == std::string::npos) return;
    const size_t k = d.body, end = d.end;
    PathHelper h;
    if (d.open != std::string::npos) h.params = ParamNames(c.substr(d.open + 1, d.close - d.open - 2));
    const size_t body = SkipSpace(c, k + 1);
    const size_t semi = c.find(';', body);
    if (c.compare(body, 6, "return") == 0 && (body + 6 >= c.size() || !IsWord(c[body + 6])) &&
        semi != std::string::npos && SkipSpace(c, semi + 1) == end - 1) {
      // One statement: return <expression>;
      h.items = ExpressionItems(lx, body + 6, semi);
    } else {
      // A writer: the path is the first argument of its first file write.
      size_t from = std::string::npos, to = 0;
      for (size_t b = k + 1; b < end && from == std::string::npos;) {
        const size_t we = WordEnd(c, b);
        if (we == b) {
          ++b;
          continue;
        }
        const std::string called = c.substr(b, we - b);
        const size_t paren = SkipSpace(c, we);
        if ((kFileCalls.count(called) || fileWriters.count(called)) && called != name && paren < end &&
            c[paren] == '(') {
          const size_t shut = Balanced(c, paren, '(', ')');
          if (shut == std::string::npos) break;
          from = paren + 1;
          to = ArgumentEnd(c, from, shut - 1);
        }
        b = we;
      }
      if (from == std::string::npos) return;
      h.items = ExpressionItems(lx, from, to);
    }
    bool anyLiteral = false;
    for (const auto& it : h.items) anyLiteral = anyLiteral || it.literal;
    if (anyLiteral) out[name] = std::move(h);
  });
  return out;
}

// The arguments of the call whose '(' is at open: each one's literal when it
// is a single literal, else empty.
std::vector<std::optional<std::string>> CallLiterals(const Lexed& lx, size_t open, size_t close) {
  std::vector<std::optional<std::string>> args;
  const std::string& c = lx.code;
  size_t from = open + 1;
  auto take = [&](size_t to) {
    size_t a = SkipSpace(c, from), b = to;
    while (b > a && std::isspace(static_cast<unsigned char>(c[b - 1]))) --b;
    std::optional<std::string> v;
    if (b == a + 2 && c[a] == '"')
      for (const auto& l : lx.literals)
        if (l.at == a) v = l.value;
    args.push_back(v);
  };
  for (size_t k = ArgumentEnd(c, from, close - 1); k < close - 1; k = ArgumentEnd(c, from, close - 1)) {
    take(k);
    from = k + 1;
  }
  if (SkipSpace(c, from) + 1 < close) take(close - 1);
  return args;
}

// `for (<decl> name : {"a", "b"})`: the loop variables and their literals.
struct BraceLoop {
  std::string var;
  size_t at;  // where its `for` stands
  std::vector<const Literal*> literals;
};
std::vector<BraceLoop> BraceLoops(const Lexed& lx) {
  std::vector<BraceLoop> out;
  const std::string& c = lx.code;
  for (size_t at = c.find("for"); at != std::string::npos; at = c.find("for", at + 3)) {
    if ((at > 0 && IsWord(c[at - 1])) || (at + 3 < c.size() && IsWord(c[at + 3]))) continue;
    size_t k = SkipSpace(c, at + 3);
    if (k >= c.size() || c[k] != '(') continue;
    size_t colon = k;
    while (colon < c.size() && c[colon] != ':' && c[colon] != ';' && c[colon] != ')') ++colon;
    if (colon >= c.size() || c[colon] != ':' || (colon + 1 < c.size() && c[colon + 1] == ':')) continue;
    size_t e = colon;
    while (e > k && !IsWord(c[e - 1])) --e;
    size_t b = e;
    while (b > k && IsWord(c[b - 1])) --b;
    size_t brace = SkipSpace(c, colon + 1);
    if (brace < c.size() && c[brace] != '{') {
      // A list defined before: `names[] = {...}`, `names = {...}` or `names{...}`.
      const size_t ne = WordEnd(c, brace);
      if (ne == brace || SkipSpace(c, ne) >= c.size() || c[SkipSpace(c, ne)] != ')') continue;
      const std::string list = c.substr(brace, ne - brace);
      size_t found = std::string::npos;
      for (size_t d = c.rfind(list, brace - 1); d != std::string::npos && d > 0; d = c.rfind(list, d - 1)) {
        if (IsWord(c[d - 1]) || WordEnd(c, d) != d + list.size()) continue;
        size_t q = SkipSpace(c, d + list.size());
        if (q + 1 < c.size() && c[q] == '[' && c[q + 1] == ']') q = SkipSpace(c, q + 2);
        if (q < c.size() && c[q] == '=') q = SkipSpace(c, q + 1);
        if (q < c.size() && c[q] == '{') {
          found = q;
          break;
        }
      }
      if (found == std::string::npos) continue;
      brace = found;
    }
    if (brace >= c.size() || c[brace] != '{') continue;
    const size_t end = Balanced(c, brace, '{', '}');
    if (end == std::string::npos) continue;
    std::vector<const Literal*> lits;
    for (const auto& l : lx.literals)
      if (l.at > brace && l.at < end) lits.push_back(&l);
    if (!lits.empty()) out.push_back({c.substr(b, e - b), at, lits});
  }
  return out;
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
  ForEachDefinition(c, [&](const std::string& name, const Definition& d) {
    if (kNotNames.count(name)) return;
    const size_t k = d.body, end = d.end;
    const auto calls = Calls(c.substr(k, (end == std::string::npos ? c.size() : end) - k));
    const bool reg = Writes(calls, kRegCalls, regWriters), file = Writes(calls, kFileCalls, fileWriters);
    if (reg && !regWriters.count(name)) added = regWriters.insert(name).second || added;
    if (file && !fileWriters.count(name)) added = fileWriters.insert(name).second || added;
    if (defined) (reg || file ? writing : *defined).insert(name);
  });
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
  const auto helpers = PathHelpers(lx, fileWriters);
  const auto loops = BraceLoops(lx);
  std::set<std::pair<int, std::string>> seen;
  auto report = [&](int line, const std::string& what) {
    if (seen.insert({line, what}).second) out.push_back({line, what});
  };
  for (const auto& s : stmts) {
    const std::string code = lx.code.substr(s.from, s.to - s.from);
    const auto calls = Calls(code);
    const auto own = inside(s);
    if (own.empty()) {
      bool named = false;
      for (const auto& h : helpers) named = named || UsesWord(code, h.first);
      for (const auto& l : loops) named = named || UsesWord(code, l.var);
      if (!named) continue;
    }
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
      // A copy or link reads its first argument: only the second is written.
      std::vector<Segment> sources;
      for (const char* from : {"copy_file", "copy", "create_symlink"})
        ForEachCall(lx, s.from, code, from, [&](size_t, size_t open, size_t close) {
          const size_t comma = ArgumentEnd(lx.code, open + 1, close - 1);
          if (comma < close - 1) sources.push_back({open, comma});
        });
      auto read = [&](size_t at) {
        for (const auto& r : sources)
          if (at > r.from && at < r.to) return true;
        return false;
      };
      // A defined name's literals stand where the statement uses the name.
      std::vector<std::pair<const Literal*, size_t>> lits;
      for (const auto* l : own)
        if (!read(l->at)) lits.push_back({l, l->at});
      const int first = std::max(1, lx.LineOf(s.from) - 10);
      for (const auto& o : stmts) {
        if (o.to > s.from || lx.LineOf(o.from) < first) continue;
        const std::string name = Defined(lx.code.substr(o.from, o.to - o.from));
        if (name.empty() || !UsesWord(code, name)) continue;
        size_t use = 0;
        for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1))
          if ((at == 0 || !IsWord(code[at - 1])) && WordEnd(code, at) == at + name.size()) {
            use = at;
            break;
          }
        if (!read(s.from + use))
          for (const auto* l : inside(o)) lits.push_back({l, s.from + use});
      }
      // The path's pieces in the order the code joins them; a piece after
      // '+' continues the part before it.
      struct Piece {
        size_t at;
        int line;
        std::string value;
        bool glued;
        size_t written = 0;  // where its literal stands, for the order of one place's pieces
      };
      std::vector<Piece> pieces;
      auto gluedAt = [&](size_t at) {
        size_t k = at;
        while (k > 0 && std::isspace(static_cast<unsigned char>(lx.code[k - 1]))) --k;
        return k >= 2 && lx.code[k - 1] == '+' && lx.code[k - 2] != '+';
      };
      // Calls of the source's path helpers give their path, arguments put in.
      std::vector<Segment> consumed;
      for (const auto& [name, h] : helpers) {
        ForEachCall(lx, s.from, code, name, [&, &h = h](size_t at, size_t open, size_t close) {
          const auto args = CallLiterals(lx, open, close);
          Piece p{s.from + at, lx.LineOf(s.from + at), "", false, s.from + at};
          bool first = true;
          for (const auto& it : h.items) {
            std::string v;
            if (it.literal) {
              v = it.value;
            } else {
              const auto where = std::find(h.params.begin(), h.params.end(), it.value);
              if (where == h.params.end()) continue;  // the fixture's own folder, say
              const size_t idx = static_cast<size_t>(where - h.params.begin());
              // An argument not known here names no file of the installation.
              v = idx < args.size() && args[idx] ? *args[idx] : std::string("\x01");
            }
            p.value += (first || it.glued) ? v : "/" + v;
            first = false;
          }
          if (!p.value.empty()) pieces.push_back(p);
          consumed.push_back({open, close});
        });
      }
      for (const auto& [l, at] : lits) {
        bool inCall = false;
        for (const auto& c : consumed) inCall = inCall || (l->at > c.from && l->at < c.to);
        if (!inCall) pieces.push_back({at, l->line, l->value, gluedAt(l->at), l->at});
      }
      // A loop variable over a list of literals: each of them in its place.
      std::vector<std::vector<Piece>> variants;
      // The nearest loop before the statement, a few lines up at most (a
      // later name of the same spelling is another variable).
      const BraceLoop* nearest = nullptr;
      for (const auto& l : loops)
        if (l.at < s.to && lx.LineOf(s.to) - lx.LineOf(l.at) <= 4 && UsesWord(code, l.var)) nearest = &l;
      if (nearest) {
        const std::string& var = nearest->var;
        const auto& alternatives = nearest->literals;
        // Its last use: the loop's own header may stand in the statement too.
        size_t use = 0;
        for (size_t at = code.find(var); at != std::string::npos; at = code.find(var, at + 1))
          if ((at == 0 || !IsWord(code[at - 1])) && WordEnd(code, at) == at + var.size()) use = at;
        for (const auto* a : alternatives) {
          std::vector<Piece> v = pieces;
          v.push_back({s.from + use, lx.LineOf(s.from + use), a->value, false, s.from + use});
          variants.push_back(std::move(v));
        }
      }
      if (variants.empty()) variants.push_back(pieces);
      for (auto& variant : variants) {
        std::sort(variant.begin(), variant.end(), [](const Piece& a, const Piece& b) {
          return a.at != b.at ? a.at < b.at : a.written < b.written;
        });
        // The parts in the order the code joins them, each with its line.
        std::vector<std::pair<std::string, int>> parts;
        for (const auto& piece : variant) {
          std::string v = Lower(piece.value);
          std::replace(v.begin(), v.end(), '\\', '/');
          const bool glue = piece.glued && !parts.empty() && !v.empty() && v.front() != '/';
          const auto split = Parts(v, '/');
          for (size_t k = 0; k < split.size(); ++k) {
            if (k == 0 && glue)
              parts.back() = {parts.back().first + split[k], piece.line};
            else
              parts.push_back({split[k], piece.line});
          }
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
            report(parts[i + fp.size() - 1].second, "file " + path);
            break;
          }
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
