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

const std::string& Root() {
  static const std::string root = Lower(std::string(reg::kProductRoot));
  return root;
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
    const std::string rel = Lower(fs::relative(it->path(), top, ec).generic_string());
    // Program links point into the build; the registry database is no file
    // a test would name.
    if (it->is_symlink(ec) || rel.rfind("registry.db", 0) == 0) continue;
    if (it->is_directory(ec)) d.folders.insert(rel);
    if (it->is_regular_file(ec)) d.files.insert(rel);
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
  const Literal* LiteralAt(size_t at) const {
    auto it =
        std::lower_bound(literals.begin(), literals.end(), at, [](const Literal& l, size_t a) { return l.at < a; });
    return it != literals.end() && it->at == at ? &*it : nullptr;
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
      if (c == '"') {
        // "a" "b": one literal, as the compiler joins them.
        size_t back = out.code.size();
        while (back > 0 && std::isspace(static_cast<unsigned char>(out.code[back - 1]))) --back;
        if (!out.literals.empty() && back >= 2 && out.literals.back().at == back - 2) {
          out.literals.back().value += value;
          i = k + 1;
          continue;
        }
        out.literals.push_back({out.code.size(), line, value});
      }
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

// Past the identifier or number that starts at i, or i when none starts there.
size_t WordEnd(const std::string& c, size_t i) {
  if (i >= c.size() || !IsWord(c[i]) || (i > 0 && IsWord(c[i - 1]))) return i;
  while (i < c.size() && IsWord(c[i])) ++i;
  return i;
}

size_t SkipSpace(const std::string& c, size_t k) {
  while (k < c.size() && std::isspace(static_cast<unsigned char>(c[k]))) ++k;
  return k;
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
    const size_t k = SkipSpace(code, e);
    if (k < code.size() && code[k] == '(') names.insert(code.substr(i, e - i));
    // std::ofstream out(path): the stream type names the write
    if (code.compare(i, e - i, "ofstream") == 0) names.insert("ofstream");
    i = e;
  }
  return names;
}

const std::set<std::string> kRegCalls = {"Set",          "SetString",    "SetDword",  "SetMultiString",
                                         "SetBinary",    "SetQword",     "DeleteValue", "DeleteSubKey",
                                         "DeleteTree"};
// The registry calls that set or remove one value, its name first.
const std::set<std::string> kValueCalls = {"Set",       "SetString", "SetDword",   "SetMultiString",
                                           "SetBinary", "SetQword",  "DeleteValue"};
const std::set<std::string> kFileCalls = {"WriteFileBytes",   "WriteString",
                                          "WriteInt",         "WriteBatch",
                                          "ofstream",         "fopen",
                                          "copy_file",        "copy",
                                          "remove",           "unlink",
                                          "rename",           "create_symlink",
                                          "create_hard_link", "create_directory_symlink",
                                          "resize_file",      "WriteCp932",
                                          "WriteSection"};
// The file calls whose second argument is the file written (the first is
// read, or for rename removed).
const std::set<std::string> kSecondWritten = {
    "copy_file", "copy", "create_symlink", "create_hard_link", "create_directory_symlink", "rename"};
const std::set<std::string> kRemoving = {"remove", "unlink"};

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
  if (l == key || (Root() + "\\" + l) == key) return !open || !exactOnly;
  if (l.find('\\') == std::string::npos) {
    // One part: only the whole path below the product key, completed by code.
    return open && !exactOnly && key.rfind(Root() + "\\" + l + "\\", 0) == 0;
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

// The first parts below the product key of every key the installation
// makes ("setting", "mail", ...), and the top folders of the installation
// and the system root.
std::set<std::string> TopKeys(const Defaults& d) {
  const std::string root = Root() + "\\";
  std::set<std::string> out;
  for (const auto& [key, names] : d.keys)
    if (key.rfind(root, 0) == 0) out.insert(key.substr(root.size(), key.find('\\', root.size()) - root.size()));
  return out;
}
std::set<std::string> TopFolders(const Defaults& d) {
  std::set<std::string> out;
  for (const auto* set : {&d.files, &d.folders})
    for (const auto& f : *set)
      if (f.find('/') != std::string::npos || set == &d.folders) out.insert(f.substr(0, f.find('/')));
  return out;
}

// The product key a literal names: below the product key whole (a leading
// backslash or the root itself before it) or as a head that code completes,
// its first part one the installation makes. open: a head that code
// completes.
struct ProductKeyName {
  std::string key;
  bool open = false;
};
std::optional<ProductKeyName> ProductKey(const std::string& literal, const std::set<std::string>& topKeys) {
  std::string l = Lower(literal);
  bool anchored = false, whole = false;
  if (l.rfind(Root() + "\\", 0) == 0) {
    l.erase(0, Root().size() + 1);
    anchored = whole = true;
  }
  while (!l.empty() && l.front() == '\\') {
    l.erase(0, 1);
    anchored = true;
  }
  ProductKeyName out;
  out.open = !l.empty() && l.back() == '\\';
  while (!l.empty() && l.back() == '\\') l.pop_back();
  if (l.empty() || l.find_first_of("/\n\"") != std::string::npos) return std::nullopt;
  const std::string first = l.substr(0, l.find('\\'));
  if (!whole && !topKeys.count(first)) return std::nullopt;
  if (!anchored && !out.open && l.find('\\') == std::string::npos) return std::nullopt;
  out.key = Root() + "\\" + l;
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
    if (k != d.keys.end() && k->second.count(name))
      out.push_back({n, "registry " + key + " " + name});
    else if (key.rfind(Root() + "\\", 0) == 0)
      out.push_back({n, "registry " + key + " " + name, true});
  }
  return out;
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

// Past the bracket that closes the one at open, any brackets between
// (lambdas and braced lists in an argument), or npos when they do not pair.
size_t Closing(const std::string& c, size_t open) {
  std::string want;
  for (size_t k = open; k < c.size(); ++k) {
    const char ch = c[k];
    if (ch == '(' || ch == '[' || ch == '{') {
      want.push_back(ch == '(' ? ')' : ch == '[' ? ']' : '}');
    } else if (ch == ')' || ch == ']' || ch == '}') {
      if (want.empty() || want.back() != ch) return std::string::npos;
      want.pop_back();
      if (want.empty()) return k + 1;
    }
  }
  return std::string::npos;
}

// Past the expression that starts at from: its ';' or ',' at the top level,
// or the bracket that closes one opened before it.
size_t ExpressionEnd(const std::string& c, size_t from, bool commaEnds) {
  for (size_t k = from; k < c.size(); ++k) {
    const char ch = c[k];
    if (ch == '(' || ch == '[' || ch == '{') {
      const size_t past = Closing(c, k);
      if (past == std::string::npos) return k;
      k = past - 1;
    } else if (ch == ')' || ch == ']' || ch == '}' || ch == ';' || (commaEnds && ch == ',')) {
      return k;
    }
  }
  return c.size();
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

// The arguments of the call whose '(' is at open and whose ')' ends before
// close, each trimmed; none for "()".
std::vector<Segment> Arguments(const std::string& c, size_t open, size_t close) {
  std::vector<Segment> args;
  const size_t last = close - 1;
  size_t from = open + 1;
  for (;;) {
    const size_t end = ExpressionEnd(c, from, true);
    const size_t to = std::min(end, last);
    size_t a = SkipSpace(c, from), b = to;
    while (b > a && std::isspace(static_cast<unsigned char>(c[b - 1]))) --b;
    if (a < b || !args.empty()) args.push_back({a, b});
    if (to >= last || c[to] != ',') break;
    from = to + 1;
  }
  return args;
}

// The word before at, if any (past blanks).
std::string WordBefore(const std::string& c, size_t at) {
  size_t b = at;
  while (b > 0 && std::isspace(static_cast<unsigned char>(c[b - 1]))) --b;
  size_t a = b;
  while (a > 0 && IsWord(c[a - 1])) --a;
  return c.substr(a, b - a);
}

// Whether the call at at is a member call (k->SetString, k.Set).
bool MemberCall(const std::string& c, size_t at) {
  return at > 0 && (c[at - 1] == '.' || (at > 1 && c[at - 1] == '>' && c[at - 2] == '-'));
}

// A call of another object's member (item.Write): no helper of the sources,
// whatever its name; this->Write is one.
bool OthersMember(const std::string& c, size_t at) {
  return MemberCall(c, at) && !(at >= 6 && c.compare(at - 6, 6, "this->") == 0);
}

// Each call of name in code from..to: where the name stands, its '(' and
// past its ')'. A definition or declaration of the name is no call.
void ForEachCall(const std::string& c, size_t from, size_t to, const std::string& name,
                 const std::function<void(size_t at, size_t open, size_t close)>& fn) {
  static const std::set<std::string> kBeforeCall = {"return", "else", "throw", "co_return", "co_await", "case"};
  for (size_t at = c.find(name, from); at != std::string::npos && at < to; at = c.find(name, at + 1)) {
    if ((at > 0 && IsWord(c[at - 1])) || WordEnd(c, at) != at + name.size()) continue;
    const size_t open = SkipSpace(c, at + name.size());
    if (open >= c.size() || c[open] != '(') continue;
    const size_t close = Closing(c, open);
    if (close == std::string::npos) continue;
    const size_t after = SkipQualifiers(c, close);
    if (after < c.size() && c[after] == '{') continue;
    const std::string before = WordBefore(c, at);
    size_t b = at;
    while (b > 0 && std::isspace(static_cast<unsigned char>(c[b - 1]))) --b;
    const bool typed =
        (!before.empty() && !kBeforeCall.count(before) && !std::isdigit(static_cast<unsigned char>(before[0]))) ||
        (b > 0 && (c[b - 1] == '&' || c[b - 1] == '*') && b > 1 && IsWord(c[b - 2]));
    if (typed) continue;
    fn(at, open, close);
  }
}

// A function or lambda of the source: `name(params) [qualifiers] { body }`
// or `name = [captures] [(params)] { body }`.
struct Definition {
  size_t at = 0;                                               // where its name stands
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
    Definition d;
    d.at = i;
    i = e;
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

// The parameters' names of a parameter list, and their default arguments
// ("" where none) when defaults is given.
std::vector<std::string> ParamNames(const std::string& list, std::vector<std::string>* defaults = nullptr) {
  std::vector<std::string> names;
  int depth = 0;
  std::string cur;
  auto flush = [&] {
    const size_t eq = cur.find('=');
    if (defaults) {
      std::string value = eq == std::string::npos ? "" : cur.substr(eq + 1);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.erase(0, 1);
      defaults->push_back(value);
    }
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

// `for (<decl> name : {"a", "b"})` or over a list of literals defined
// before: the loop variable, its literals and the loop's body.
struct BraceLoop {
  std::string var;
  size_t from, to;  // past the loop's header, to the end of its body
  std::vector<std::string> literals;
};
std::vector<BraceLoop> BraceLoops(const Lexed& lx) {
  std::vector<BraceLoop> out;
  const std::string& c = lx.code;
  for (size_t at = c.find("for"); at != std::string::npos; at = c.find("for", at + 3)) {
    if ((at > 0 && IsWord(c[at - 1])) || (at + 3 < c.size() && IsWord(c[at + 3]))) continue;
    size_t k = SkipSpace(c, at + 3);
    if (k >= c.size() || c[k] != '(') continue;
    const size_t header = Closing(c, k);
    if (header == std::string::npos) continue;
    size_t colon = k;
    while (colon < header && c[colon] != ':' && c[colon] != ';') ++colon;
    if (colon >= header || c[colon] != ':' || (colon + 1 < c.size() && c[colon + 1] == ':')) continue;
    size_t e = colon;
    while (e > k && !IsWord(c[e - 1])) --e;
    size_t b = e;
    while (b > k && IsWord(c[b - 1])) --b;
    // auto [a, b]: the variables of a structured binding
    std::vector<std::string> vars{c.substr(b, e - b)};
    if (const size_t open = c.rfind('[', e); open != std::string::npos && open > k && c.find(']', open) < colon) {
      vars.clear();
      for (const auto& v : Parts(c.substr(open + 1, c.find(']', open) - open - 1), ',')) {
        const size_t vb = v.find_first_not_of(" \t\n"), ve = v.find_last_not_of(" \t\n");
        if (vb != std::string::npos) vars.push_back(v.substr(vb, ve - vb + 1));
      }
    }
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
    // Each variable's literals: the list's, or for a binding of several the
    // i-th of each element.
    std::vector<std::vector<std::string>> lits(vars.size());
    if (vars.size() == 1) {
      for (const auto& l : lx.literals)
        if (l.at > brace && l.at < end) lits[0].push_back(l.value);
    } else {
      for (const auto& el : Arguments(c, brace, end)) {
        size_t n = 0;
        for (const auto& l : lx.literals)
          if (l.at >= el.from && l.at < el.to && n < vars.size()) lits[n++].push_back(l.value);
      }
    }
    const size_t body = SkipSpace(c, header);
    size_t bodyEnd = body < c.size() && c[body] == '{' ? Closing(c, body) : ExpressionEnd(c, body, false);
    if (bodyEnd == std::string::npos) bodyEnd = c.size();
    for (size_t v = 0; v < vars.size(); ++v)
      if (!lits[v].empty()) out.push_back({vars[v], header, bodyEnd, lits[v]});
  }
  return out;
}

// A piece of a path or key as the source makes it.
struct Token {
  std::string value;
  bool glued = false;    // joined to the token before by '+'
  bool unknown = false;  // not known here (a run-time value)
  int param = -1;        // unknown since it is this parameter of the function it is read for
  int line = 0;
  std::vector<std::string> alternatives;  // a loop variable over literals
};

// A part of a path: its text, the line it stands on, and whether a
// parameter of the function around it makes it.
struct Part {
  std::string text;
  int line;
  bool param;
};

// A name a statement defines or assigns, with the expression it gets.
struct Def {
  std::string name;
  size_t at;
  Segment value;
};

// A function body of the source, with its parameters.
struct Scope {
  std::string name;
  size_t at, body, end;
  std::vector<std::string> params, defaults;
};

// A source read for its writes: its code, functions, names and loops.
class Source {
 public:
  Source(const std::string& text, const Helpers& helpers) : lx_(Lex(text)), helpers_(helpers) {
    const std::string& c = lx_.code;
    static const std::set<std::string> kControl = {"if", "for", "while", "switch", "catch", "return", "sizeof"};
    static const std::set<std::string> kMacros = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P"};
    ForEachDefinition(c, [&](const std::string& name, const Definition& d) {
      if (kControl.count(name) || d.end == std::string::npos) return;
      Scope s{name, d.at, d.body, d.end, {}, {}};
      if (d.open != std::string::npos && !kMacros.count(name))
        s.params = ParamNames(c.substr(d.open + 1, d.close - d.open - 2), &s.defaults);
      scopes_.push_back(std::move(s));
    });
    for (const auto& st : Statements(c)) ReadDef(st);
    std::sort(defs_.begin(), defs_.end(), [](const Def& a, const Def& b) { return a.at < b.at; });
    loops_ = BraceLoops(lx_);
  }

  const Lexed& lx() const { return lx_; }
  const std::string& code() const { return lx_.code; }
  const std::vector<Scope>& scopes() const { return scopes_; }
  const Helpers& helpers() const { return helpers_; }

  // The innermost function around at, or null.
  const Scope* ScopeOf(size_t at) const {
    const Scope* best = nullptr;
    for (const auto& s : scopes_)
      if (s.body < at && at < s.end && (!best || s.body > best->body)) best = &s;
    return best;
  }

  // The pieces of the expression from..to. only: the function whose
  // parameters count (null: any function around the expression).
  std::vector<Token> Evaluate(size_t from, size_t to, const Scope* only, int depth = 0) const {
    std::vector<Token> out;
    if (depth > 6) {
      out.push_back(Unknown(from));
      return out;
    }
    const std::string& c = lx_.code;
    if (auto choice = Ternary(from, to, only, depth)) return {*choice};
    bool glue = false;
    auto add = [&](std::vector<Token> tokens) {
      if (!tokens.empty()) tokens.front().glued = glue;
      glue = false;
      for (auto& t : tokens) out.push_back(std::move(t));
    };
    // Words that give no part: keywords and casts.
    static const std::set<std::string> kSkip = {"const",       "auto",       "nullptr",         "this", "new", "return",
                                                "static_cast", "const_cast", "reinterpret_cast"};
    static const std::set<std::string> kThrough = {"string", "c_str", "generic_string", "native",     "u8string",
                                                   "data",   "str",   "path",           "string_view"};
    for (size_t i = from; i < to;) {
      if (const Literal* lit = lx_.LiteralAt(i); lit && c[i] == '"') {
        add({Token{lit->value, false, false, -1, lit->line, {}}});
        i += 2;
        continue;
      }
      const size_t e = WordEnd(c, i);
      if (e == i && c[i] == '(') {  // (a / b)
        const size_t close = Closing(c, i);
        if (close != std::string::npos && close <= to) {
          add(Evaluate(i + 1, close - 1, only, depth + 1));
          i = close;
          continue;
        }
      }
      if (e == i && c[i] == '{') {  // a braced list: no path the source shows
        const size_t close = Closing(c, i);
        add({Unknown(i)});
        i = close == std::string::npos ? i + 1 : close;
        continue;
      }
      if (e == i) {
        if (c[i] == '+' && !(i + 1 < to && (c[i + 1] == '+' || c[i + 1] == '=')) && !(i > 0 && c[i - 1] == '+'))
          glue = true;
        else if (c[i] == '/' || c[i] == ',')
          glue = false;
        ++i;
        continue;
      }
      const std::string word = c.substr(i, e - i);
      size_t k = SkipSpace(c, e);
      const bool member = i > 0 && (c[i - 1] == '.' || (i > 1 && c[i - 1] == '>' && c[i - 2] == '-'));
      if (std::isdigit(static_cast<unsigned char>(word[0])) || word == "true" || word == "false") {
        add({Token{word, false, false, -1, lx_.LineOf(i), {}}});
        i = e;
        continue;
      }
      if (c.compare(k, 2, "::") == 0 || (k < c.size() && c[k] == '"')) {  // a qualifier, a literal's prefix
        i = k < c.size() && c[k] == '"' ? k : k + 2;
        continue;
      }
      if (k < c.size() && c[k] == '<' && (kSkip.count(word) || word == "string" || word == "path")) {
        int angle = 0;
        for (; k < to; ++k) {
          if (c[k] == '<') ++angle;
          if (c[k] == '>' && --angle == 0) break;
        }
        k = SkipSpace(c, k + 1);
      }
      if (k < c.size() && (c[k] == '(' || (c[k] == '{' && !member))) {
        const size_t close = Closing(c, k);
        if (close == std::string::npos || close > to + 1) {
          i = e;
          continue;
        }
        const auto args = Arguments(c, k, close);
        const auto h = helpers_.find(word);
        if (h != helpers_.end() && !h->second.gives.empty() && !OthersMember(c, i)) {
          add(Substitute(h->second, h->second.gives, args, lx_.LineOf(i), only, depth));
        } else if (member) {
          // x.string() passes x on; another member gives what the source
          // does not show (x.parent_path()).
          if (!kThrough.count(word) && !out.empty()) out.back() = Unknown(i);
        } else if (args.size() == 1 && (kThrough.count(word) || kSkip.count(word) || word == "to_string")) {
          add(Evaluate(args[0].from, args[0].to, only, depth + 1));
        } else if (args.size() == 1 && c[k] == '(' && !word.empty() &&
                   std::islower(static_cast<unsigned char>(word[0]))) {
          // a conversion or a call of the standard library
          auto inner = Evaluate(args[0].from, args[0].to, only, depth + 1);
          add(inner.empty() ? std::vector<Token>{Unknown(i)} : inner);
        } else {
          add({Unknown(i)});
        }
        i = close;
        continue;
      }
      if (member) {  // a member's value: what the source does not show
        if (!out.empty()) out.back() = Unknown(i);
        i = e;
        continue;
      }
      if (kSkip.count(word)) {
        i = e;
        continue;
      }
      if (k < c.size() && c[k] == '[') {  // an element: not known here
        const size_t close = Closing(c, k);
        add({Unknown(i)});
        i = close == std::string::npos ? e : close;
        continue;
      }
      add(Name(word, i, only, depth));
      i = e;
    }
    return out;
  }

  // The path parts of tokens, one list per choice of the first loop
  // variable among them.
  static std::vector<std::vector<Part>> PathParts(const std::vector<Token>& tokens) {
    std::vector<std::vector<Part>> variants;
    size_t loop = tokens.size();
    for (size_t i = 0; i < tokens.size() && loop == tokens.size(); ++i)
      if (!tokens[i].alternatives.empty()) loop = i;
    const size_t n = loop == tokens.size() ? 1 : tokens[loop].alternatives.size();
    for (size_t choice = 0; choice < n; ++choice) {
      std::vector<Part> parts;
      bool slash = false;  // the token before ended with a '/': what is glued on starts a part
      for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        std::string v = i == loop                              ? Lower(t.alternatives[choice])
                        : t.unknown || !t.alternatives.empty() ? std::string("*")
                                                               : Lower(t.value);
        std::replace(v.begin(), v.end(), '\\', '/');
        const bool glue = t.glued && !parts.empty() && !v.empty() && v.front() != '/' && !slash;
        if (!v.empty()) slash = v.back() == '/';
        const auto split = Parts(v, '/');
        for (size_t k = 0; k < split.size(); ++k) {
          if (k == 0 && glue) {
            parts.back().text += split[k];
            parts.back().line = t.line;
            parts.back().param = parts.back().param || t.param >= 0;
          } else {
            parts.push_back({split[k], t.line, t.param >= 0});
          }
        }
      }
      for (auto& p : parts) {
        std::string squeezed;
        for (char ch : p.text)
          if (!(ch == '*' && !squeezed.empty() && squeezed.back() == '*')) squeezed.push_back(ch);
        p.text = squeezed;
      }
      // A path that starts with a literal '/' is outside the installation.
      if (!tokens.empty() && !tokens.front().unknown && tokens.front().alternatives.empty() &&
          tokens.front().value.rfind('/', 0) == 0)
        continue;
      // The folder a path starts from, when the source does not show it.
      size_t lead = 0;
      while (lead < parts.size() && parts[lead].text == "*") ++lead;
      if (lead < parts.size()) parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(lead));
      variants.push_back(std::move(parts));
    }
    return variants;
  }

  // A key's text from tokens: literals joined, '*' for what is not known.
  static std::string KeyText(const std::vector<Token>& tokens) {
    std::string s;
    for (const auto& t : tokens) s += t.unknown || !t.alternatives.empty() ? "*" : t.value;
    return s;
  }
  // The same, one text per choice of the first loop variable among them.
  static std::vector<std::string> KeyTexts(const std::vector<Token>& tokens) {
    size_t loop = tokens.size();
    for (size_t i = 0; i < tokens.size() && loop == tokens.size(); ++i)
      if (!tokens[i].alternatives.empty()) loop = i;
    if (loop == tokens.size()) return {KeyText(tokens)};
    std::vector<std::string> out;
    for (const auto& alt : tokens[loop].alternatives) {
      auto chosen = tokens;
      chosen[loop].alternatives.clear();
      chosen[loop].value = alt;
      out.push_back(KeyText(chosen));
    }
    return out;
  }

  // The file writes of code from..to: each call's line, the path it writes
  // and whether it only removes a file.
  struct Write {
    size_t at;
    std::vector<Token> path;
    bool removes;
  };
  std::vector<Write> Writes(size_t from, size_t to, const Scope* only, const std::string& self = {}) const {
    std::vector<Write> out;
    const std::string& c = lx_.code;
    auto arg = [&](const std::vector<Segment>& args, size_t i) {
      return i < args.size() ? Evaluate(args[i].from, args[i].to, only) : std::vector<Token>{};
    };
    for (const auto& name : kFileCalls) {
      if (name == "ofstream") continue;
      ForEachCall(c, from, to, name, [&](size_t at, size_t open, size_t close) {
        const auto args = Arguments(c, open, close);
        if (name == "fopen" && args.size() > 1) {
          // Read only: no write.
          if (const Literal* mode = lx_.LiteralAt(args[1].from);
              mode && mode->value.find_first_of("wa+") == std::string::npos)
            return;
        }
        if (kSecondWritten.count(name)) {
          out.push_back({at, arg(args, 1), false});
          if (name == "rename") out.push_back({at, arg(args, 0), true});
        } else {
          out.push_back({at, arg(args, 0), kRemoving.count(name) > 0});
        }
      });
    }
    // std::ofstream out(path), std::ofstream{path}
    for (size_t at = c.find("ofstream", from); at != std::string::npos && at < to; at = c.find("ofstream", at + 1)) {
      if ((at > 0 && IsWord(c[at - 1])) || WordEnd(c, at) != at + 8) continue;
      size_t k = SkipSpace(c, at + 8);
      const size_t ne = WordEnd(c, k);
      if (ne != k) k = SkipSpace(c, ne);
      if (k >= c.size() || (c[k] != '(' && c[k] != '{')) continue;
      const size_t close = Closing(c, k);
      if (close == std::string::npos) continue;
      out.push_back({at, arg(Arguments(c, k, close), 0), false});
    }
    // The helpers whose parameters name the file they write.
    for (const auto& [name, h] : helpers_) {
      if (h.paths.empty() || name == self) continue;
      ForEachCall(c, from, to, name, [&, &h = h](size_t at, size_t open, size_t close) {
        if (OthersMember(c, at)) return;
        const auto args = Arguments(c, open, close);
        for (const auto& p : h.paths) out.push_back({at, Substitute(h, p, args, lx_.LineOf(at), only, 0), false});
      });
    }
    std::sort(out.begin(), out.end(), [](const Write& a, const Write& b) { return a.at < b.at; });
    return out;
  }

  // Whether a parameter makes a part of the path past the folder it starts
  // from: then the function's calls name the file.
  static bool NamedByParameter(const std::vector<Token>& path) {
    for (const auto& parts : PathParts(path))
      for (const auto& p : parts)
        if (p.param) return true;
    return false;
  }

  // The pieces of a helper's path or key with the arguments of its call put
  // in.
  std::vector<Token> Substitute(const Helper& h, const std::vector<Helper::Piece>& pieces,
                                const std::vector<Segment>& args, int line, const Scope* only, int depth) const {
    std::vector<Token> out;
    auto arg = [&](int i) {
      return static_cast<size_t>(i) < args.size() ? Evaluate(args[i].from, args[i].to, only, depth + 1)
                                                  : std::vector<Token>{};
    };
    for (const auto& p : pieces) {
      std::vector<Token> got;
      if (!p.alternatives.empty()) {
        // cond ? "a" : "b" on a parameter: its argument, or its default.
        Token t{"", false, false, -1, line, p.alternatives};
        if (p.param >= 0) {
          const auto cond = arg(p.param);
          std::string text = cond.size() == 1 && !cond[0].unknown ? cond[0].value : "";
          if (cond.empty() && static_cast<size_t>(p.param) < h.defaults.size()) text = h.defaults[p.param];
          if ((text == "true" || text == "false") && p.alternatives.size() == 2)
            t = Token{p.alternatives[text == "true" ? 0 : 1], false, false, -1, line, {}};
          else if (cond.size() == 1 && cond[0].param >= 0)
            t.param = cond[0].param;
        }
        got = {t};
      } else if (p.param >= 0) {
        got = arg(p.param);
      } else if (p.param == -1) {
        got = {Token{p.literal, false, false, -1, line, {}}};
      }
      if (got.empty()) got = {Token{"", false, true, -1, line, {}}};
      got.front().glued = p.glued;
      for (auto& t : got) out.push_back(std::move(t));
    }
    return out;
  }

 private:
  // cond ? a : b at the top level of from..to: the branch a known condition
  // takes, else a choice of the two literals (made by a parameter when the
  // condition is one), else unknown.
  std::optional<Token> Ternary(size_t from, size_t to, const Scope* only, int depth) const {
    const std::string& c = lx_.code;
    size_t q = std::string::npos, colon = std::string::npos;
    int nested = 0;
    for (size_t k = from; k < to; ++k) {
      if (c[k] == '(' || c[k] == '[' || c[k] == '{') {
        const size_t past = Closing(c, k);
        if (past == std::string::npos || past > to) return std::nullopt;
        k = past - 1;
      } else if (c[k] == '?') {
        if (q == std::string::npos)
          q = k;
        else
          ++nested;
      } else if (c[k] == ':' && q != std::string::npos) {
        if (k + 1 < to && c[k + 1] == ':') {
          ++k;
          continue;
        }
        if (k > 0 && c[k - 1] == ':') continue;
        if (nested-- == 0) {
          colon = k;
          break;
        }
      }
    }
    if (colon == std::string::npos) return std::nullopt;
    const auto cond = Evaluate(from, q, only, depth + 1);
    const auto a = Evaluate(q + 1, colon, only, depth + 1), b = Evaluate(colon + 1, to, only, depth + 1);
    const int line = lx_.LineOf(q);
    if (cond.size() == 1 && !cond[0].unknown && (cond[0].value == "true" || cond[0].value == "false")) {
      // a branch of several tokens: joined, as a key is
      const auto& branch = cond[0].value == "true" ? a : b;
      return Token{KeyText(branch), false, false, -1, line, {}};
    }
    auto literal = [](const std::vector<Token>& t) {
      bool known = !t.empty();
      for (const auto& x : t) known = known && !x.unknown && x.alternatives.empty();
      return known;
    };
    const int chooser = cond.size() == 1 && cond[0].param >= 0 ? cond[0].param : -1;
    if (literal(a) && literal(b)) return Token{"", false, false, chooser, line, {KeyText(a), KeyText(b)}};
    return Token{"", false, true, chooser, line, {}};
  }

  // The innermost function around s, or null.
  const Scope* Outer(const Scope* s) const {
    const Scope* outer = nullptr;
    for (const auto& o : scopes_)
      if (o.body < s->body && s->end <= o.end && (!outer || o.body > outer->body)) outer = &o;
    return outer;
  }

  Token Unknown(size_t at) const { return Token{"", false, true, -1, lx_.LineOf(at), {}}; }

  // An identifier: a loop variable, a name defined before, a parameter, or
  // unknown.
  std::vector<Token> Name(const std::string& word, size_t at, const Scope* only, int depth) const {
    const int line = lx_.LineOf(at);
    if (word == "kProductRoot") return {Token{std::string(reg::kProductRoot), false, false, -1, line, {}}};
    for (const auto& l : loops_)
      if (l.var == word && l.from <= at && at < l.to) return {Token{"", false, false, -1, line, l.literals}};
    const Scope* inner = ScopeOf(at);
    const Def* def = nullptr;
    for (const auto& d : defs_) {
      if (d.at >= at) break;
      if (d.name != word || (d.value.from <= at && at <= d.value.to)) continue;
      const Scope* s = ScopeOf(d.at);
      if (s && !(s->body < at && at < s->end)) continue;
      def = &d;
    }
    // A parameter, unless the function defines the name again before;
    // outside the function read for, no name is a parameter.
    for (const Scope* s = inner; s; s = Outer(s)) {
      const auto p = std::find(s->params.begin(), s->params.end(), word);
      if (p != s->params.end() && (!def || def->at < s->body)) {
        if (only && only != s) return {Unknown(at)};
        return {Token{"", false, true, static_cast<int>(p - s->params.begin()), line, {}}};
      }
      if (only == s) break;
    }
    if (def) return Evaluate(def->value.from, def->value.to, only, depth + 1);
    return {Unknown(at)};
  }

  void ReadDef(const Segment& st) {
    const std::string& c = lx_.code;
    static const std::set<std::string> kNot = {"return", "if", "while", "for", "switch", "case", "else", "do"};
    for (size_t i = st.from; i < st.to;) {
      const size_t e = WordEnd(c, i);
      if (e == i || (i > 0 && (c[i - 1] == '.' || c[i - 1] == '>' || c[i - 1] == ':')) ||
          std::isdigit(static_cast<unsigned char>(c[i]))) {
        i = e == i ? i + 1 : e;
        continue;
      }
      size_t k = SkipSpace(c, e);
      while (k < st.to && c[k] == '[') {  // name[] = {...}
        const size_t close = Closing(c, k);
        if (close == std::string::npos) break;
        k = SkipSpace(c, close);
      }
      size_t b = i;
      while (b > st.from && std::isspace(static_cast<unsigned char>(c[b - 1]))) --b;
      const std::string before = WordBefore(c, i);
      // "Type name(...)" declares; "name(...)" alone is a call.
      const bool declared = b > st.from && b < i && !kNot.count(before) &&
                            (IsWord(c[b - 1]) || c[b - 1] == '>' || c[b - 1] == '&' || c[b - 1] == '*');
      const std::string name = c.substr(i, e - i);
      if (k < c.size() && c[k] == '=' && (k + 1 >= c.size() || c[k + 1] != '=')) {
        // a = x, b = y: each its own
        const size_t from = k + 1, end = ExpressionEnd(c, from, true);
        defs_.push_back({name, i, {from, end}});
        if (end >= st.to || c[end] != ',') return;
        i = end + 1;
        continue;
      }
      if (declared && k < c.size() && (c[k] == '(' || c[k] == '{')) {
        const size_t close = Closing(c, k);
        if (close == std::string::npos) return;
        // A function's own definition is no name with a value.
        if (c[k] == '(' && SkipQualifiers(c, close) < c.size() && c[SkipQualifiers(c, close)] == '{') return;
        defs_.push_back({name, i, {k + 1, close - 1}});
        return;
      }
      i = e;
    }
  }

  Lexed lx_;
  const Helpers& helpers_;
  std::vector<Scope> scopes_;
  std::vector<Def> defs_;
  std::vector<BraceLoop> loops_;
};

std::vector<Helper::Piece> Pieces(const std::vector<Token>& tokens) {
  std::vector<Helper::Piece> out;
  for (const auto& t : tokens) {
    Helper::Piece p;
    p.glued = t.glued;
    if (!t.alternatives.empty()) {
      p.alternatives = t.alternatives;
      p.param = t.param;  // the one that chooses, if any
    } else if (t.param >= 0) {
      p.param = t.param;
    } else if (t.unknown) {
      p.param = -2;
    } else {
      p.literal = t.value;
    }
    out.push_back(std::move(p));
  }
  return out;
}

bool Writes(const std::set<std::string>& calls, const std::set<std::string>& builtIn, const Helpers& helpers,
            bool reg) {
  for (const auto& c : calls) {
    if (builtIn.count(c)) return true;
    const auto h = helpers.find(c);
    if (h != helpers.end() && (reg ? h->second.reg : h->second.file)) return true;
  }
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

bool FindHelpers(const std::string& text, Helpers& helpers, std::set<std::string>* defined) {
  static const std::set<std::string> kNotNames = {"if",   "for",    "while",  "switch", "catch",     "return",
                                                  "sizeof", "TEST", "TEST_F", "TEST_P", "TYPED_TEST",
                                                  // the registry's own names, whatever a test calls its helpers
                                                  "Open", "Create", "Exists"};
  const Source src(text, helpers);
  const std::string& c = src.code();
  std::map<std::string, Helper> found;
  std::set<std::string> plain;
  for (const auto& s : src.scopes()) {
    if (kNotNames.count(s.name)) continue;
    Helper h;
    h.defaults = s.defaults;
    const auto calls = Calls(c.substr(s.body, s.end - s.body));
    h.reg = Writes(calls, kRegCalls, helpers, true);
    h.file = Writes(calls, kFileCalls, helpers, false);
    // A path function: `return <expression>;` alone.
    const size_t body = SkipSpace(c, s.body + 1);
    const size_t semi = c.find(';', body);
    if (c.compare(body, 6, "return") == 0 && (body + 6 >= c.size() || !IsWord(c[body + 6])) &&
        semi != std::string::npos && SkipSpace(c, semi + 1) == s.end - 1) {
      const auto tokens = src.Evaluate(body + 6, semi, &s);
      // A literal among its pieces, or a parameter where it gives a path
      // or text: what it gives is known.
      const size_t decl = c.find_last_of(";{}", s.at);
      const std::string type =
          c.substr(decl == std::string::npos ? 0 : decl + 1, s.at - (decl == std::string::npos ? 0 : decl + 1));
      const bool text = type.find("path") != std::string::npos || type.find("string") != std::string::npos;
      bool known = false;
      for (const auto& t : tokens)
        known = known || (t.param >= 0 && text) ||
                (!t.unknown && t.alternatives.empty() && !t.value.empty() &&
                 !std::isdigit(static_cast<unsigned char>(t.value[0])));
      if (known) h.gives = Pieces(tokens);
    }
    if (h.file)
      for (const auto& w : src.Writes(s.body, s.end, &s, s.name))
        if (!w.removes && Source::NamedByParameter(w.path)) h.paths.push_back(Pieces(w.path));
    if (h.reg) {
      // The key its registry write opens and the value name it takes from
      // its parameters.
      auto single = [&](const Segment& a) {
        const auto t = src.Evaluate(a.from, a.to, &s);
        return t.size() == 1 && t[0].param >= 0 ? t[0].param : -1;
      };
      for (const auto& call : kValueCalls)
        ForEachCall(c, s.body, s.end, call, [&](size_t at, size_t open, size_t close) {
          const auto args = Arguments(c, open, close);
          if (MemberCall(c, at) && !args.empty() && h.nameParam < 0) h.nameParam = single(args[0]);
        });
      for (const char* call : {"Create", "Open"})
        ForEachCall(c, s.body, s.end, call, [&](size_t at, size_t open, size_t close) {
          const auto args = Arguments(c, open, close);
          if (at >= 5 && c.compare(at - 5, 5, "Key::") == 0 && !args.empty() && h.key.empty())
            h.key = Pieces(src.Evaluate(args[0].from, args[0].to, &s));
        });
      for (const auto& [name, other] : helpers) {
        if (!other.reg || name == s.name || (other.key.empty() && other.nameParam < 0)) continue;
        ForEachCall(c, s.body, s.end, name, [&, &other = other](size_t at, size_t open, size_t close) {
          if (OthersMember(c, at)) return;
          const auto args = Arguments(c, open, close);
          if (other.nameParam >= 0 && static_cast<size_t>(other.nameParam) < args.size() && h.nameParam < 0)
            h.nameParam = single(args[other.nameParam]);
          if (!other.key.empty() && h.key.empty())
            h.key = Pieces(src.Substitute(other, other.key, args, src.lx().LineOf(at), &s, 0));
        });
      }
    }
    if (!h.reg && !h.file && h.gives.empty()) {
      plain.insert(s.name);
      continue;
    }
    auto& f = found[s.name];
    if (f == Helper{}) {
      f = std::move(h);
    } else {  // overloads: what any of them does
      f.reg = f.reg || h.reg;
      f.file = f.file || h.file;
      for (auto& p : h.paths) f.paths.push_back(std::move(p));
      if (f.gives.empty()) f.gives = h.gives;
      if (f.key.empty()) f.key = h.key;
      if (f.nameParam < 0) f.nameParam = h.nameParam;
    }
  }
  bool changed = false;
  for (auto& [name, h] : found) {
    auto it = helpers.find(name);
    if (it == helpers.end() || !(it->second == h)) {
      helpers[name] = h;
      changed = true;
    }
  }
  if (defined)
    for (const auto& n : plain)
      if (!found.count(n)) defined->insert(n);
  return changed;
}

std::vector<Finding> Scan(const Defaults& d, const std::string& text, bool asReg, const Helpers& helpers) {
  if (asReg) return ScanReg(d, text);
  std::vector<Finding> out;
  const Source src(text, helpers);
  const Lexed& lx = src.lx();
  const std::string& c = src.code();
  const auto stmts = Statements(c);
  std::set<std::pair<int, std::string>> seen;
  auto report = [&](int line, const std::string& what, bool beyond = false) {
    if (seen.insert({line, what}).second) out.push_back({line, what, beyond});
  };
  const auto topKeys = TopKeys(d), topFolders = TopFolders(d);

  // Registry writes, statement by statement.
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
  auto dependsOnParameter = [](const std::vector<Token>& t) {
    for (const auto& x : t)
      if (x.param >= 0) return true;
    return false;
  };
  for (const auto& s : stmts) {
    const std::string code = c.substr(s.from, s.to - s.from);
    const auto calls = Calls(code);
    if (!Writes(calls, kRegCalls, helpers, true)) continue;
    const auto own = inside(s);
    const int first = std::max(1, lx.LineOf(s.from) - 10);
    const auto near = window(first, s.to);
    const bool wholeKey = calls.count("DeleteTree") || calls.count("DeleteSubKey");
    if (!own.empty()) {
      for (const auto& [key, names] : d.keys) {
        // The hive and the keys down to the product key are every test's.
        if (Root().compare(0, key.size(), key) == 0) continue;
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
    // Beyond what the installation holds: the product key the write names
    // and the value it sets. Removals of what it does not hold change
    // nothing a program reads at its start.
    std::optional<ProductKeyName> named;
    for (const auto* l : near)
      if (auto pk = ProductKey(l->value, topKeys)) named = pk;
    // A value the installation holds is one no test writes; any other a
    // test writes beyond it.
    auto beyond = [&](int line, const ProductKeyName& key, const std::string& name) {
      const auto k = d.keys.find(key.key);
      if (!key.open && k != d.keys.end() && name.empty()) return;
      if (!key.open && k != d.keys.end() && k->second.count(name)) {
        report(line, "registry " + key.key + " " + name);
        return;
      }
      if (key.key.rfind(Root() + "\\", 0) != 0) return;
      report(line, "registry " + key.key + (key.open ? "\\*" : "") + (name.empty() ? "" : " " + name), true);
    };
    bool valueNamed = false;
    for (const auto& call : kValueCalls)
      ForEachCall(c, s.from, s.to, call, [&](size_t at, size_t open, size_t close) {
        // A member call only (k->SetString): a helper of the same name is no registry call.
        if (!MemberCall(c, at)) return;
        const auto args = Arguments(c, open, close);
        if (args.empty()) return;
        valueNamed = true;
        const auto name = src.Evaluate(args[0].from, args[0].to, nullptr);
        // Open(key)->SetString(...): the key the call before names, else the
        // one named nearest before.
        std::optional<ProductKeyName> key = named;
        size_t end = at - (c[at - 1] == '.' ? 1 : 2);
        while (end > 0 && std::isspace(static_cast<unsigned char>(c[end - 1]))) --end;
        if (end > 0 && c[end - 1] == ')') {
          int depth = 0;
          size_t open = end;
          while (open > 0) {
            --open;
            if (c[open] == ')') ++depth;
            if (c[open] == '(' && --depth == 0) break;
          }
          if (depth == 0 && open > 0 && IsWord(c[open - 1]))
            if (const auto a = Arguments(c, open, end); !a.empty())
              for (const auto& text : Source::KeyTexts(src.Evaluate(a[0].from, a[0].to, nullptr)))
                if (auto pk = ProductKey(text, topKeys)) key = pk;
        }
        if (call == "DeleteValue" || !key || dependsOnParameter(name)) return;
        const std::string n = Lower(Source::KeyText(name));
        beyond(lx.LineOf(at), *key, n.empty() ? "@" : n);
      });
    bool covered = false;  // a helper's call reported the key
    for (const auto& [hname, h] : helpers) {
      if (!h.reg) continue;
      ForEachCall(c, s.from, s.to, hname, [&, &h = h](size_t at, size_t open, size_t close) {
        if (OthersMember(c, at)) return;
        const auto args = Arguments(c, open, close);
        auto eval = [&](size_t i) { return src.Evaluate(args[i].from, args[i].to, nullptr); };
        std::vector<ProductKeyName> keys;
        if (named) keys.push_back(*named);
        std::vector<std::string> names;
        std::string name;
        int line = lx.LineOf(at);  // the value's name's, where an argument gives it
        auto keysOf = [&](const std::vector<Token>& t) {
          std::vector<ProductKeyName> out;
          for (const auto& text : Source::KeyTexts(t))
            if (auto pk = ProductKey(text, topKeys))
              out.push_back(*pk);
            else if (d.keys.count(Lower(text)))  // another installed key (the maker's), named whole
              out.push_back({Lower(text), false});
          return out;
        };
        if (!h.key.empty() || h.nameParam >= 0) {
          if (!h.key.empty()) {
            const auto t = src.Substitute(h, h.key, args, lx.LineOf(at), nullptr, 0);
            if (dependsOnParameter(t)) return;  // its own calls name the key
            keys = keysOf(t);
          }
          if (h.nameParam >= 0 && static_cast<size_t>(h.nameParam) < args.size()) {
            const auto t = eval(h.nameParam);
            if (dependsOnParameter(t)) return;
            for (auto n : Source::KeyTexts(t)) names.push_back(n.empty() ? "@" : Lower(n));
            line = lx.LineOf(args[h.nameParam].from);
          }
        } else {
          // A helper read elsewhere: the argument naming the key, the
          // value's name in the literal after it.
          bool after = false;
          for (size_t i = 0; i < args.size(); ++i) {
            const auto t = eval(i);
            if (auto k = keysOf(t); !k.empty() && !after) {
              keys = k;
              after = true;
            } else if (const Literal* l = lx.LiteralAt(args[i].from); l && name.empty() && t.size() == 1) {
              name = Lower(l->value);
              line = l->line;
              if (after) break;
            }
          }
        }
        if (keys.empty()) return;
        covered = true;
        if (names.empty()) names.push_back(name);
        for (const auto& key : keys)
          for (const auto& n : names) beyond(line, key, n);
      });
    }
    if (!valueNamed && !covered && named && !wholeKey && !calls.count("DeleteValue"))
      beyond(lx.LineOf(SkipSpace(c, s.from)), *named, "");
  }

  // File writes: the path argument of each.
  for (const auto& w : src.Writes(0, c.size(), nullptr)) {
    if (Source::NamedByParameter(w.path)) continue;  // the function's calls name the file
    for (const auto& parts : Source::PathParts(w.path)) {
      bool known = false;
      for (const auto& f : d.files) {
        const auto fp = Parts(f, '/');
        if (fp.empty() || fp.size() > parts.size()) continue;
        bool same = true;
        for (size_t k = 0; k < fp.size() && same; ++k) same = parts[k].text == fp[k];
        if (!same) continue;
        std::string path;
        for (size_t k = 0; k < fp.size(); ++k) path += (k ? "/" : "") + parts[k].text;
        report(parts[fp.size() - 1].line, "file " + path);
        known = true;
        break;
      }
      // A path that starts at a top folder of the installation (or the
      // system root) and names no file it holds.
      if (!known && !w.removes && parts.size() >= 2 && topFolders.count(parts[0].text)) {
        std::string path;
        for (size_t k = 0; k < parts.size(); ++k) path += (k ? "/" : "") + parts[k].text;
        report(parts.back().line, "file " + path, true);
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    return a.line != b.line ? a.line < b.line : a.what < b.what;
  });
  return out;
}

}  // namespace korv::test::rule
