// Test fixtures add nothing the default installation holds, and write
// nothing beyond it that nondefault.h does not name: what a real
// `korvinit create` writes (its registry and its files) is read back; no
// test source may write or remove one of those values or files by hand, and
// every other product value or installation file a test writes is allowed by
// a line of nondefault.h with its reason. Deliberate non-default settings go
// through korv/test/nondefault.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "scan.h"

namespace fs = std::filesystem;
using namespace korv::test;
using rule::Defaults;
using rule::Finding;
using rule::Helpers;

namespace {

const fs::path kSource = KORV_SOURCE_DIR;
const fs::path kHere = KORV_FIXTURERULE_DIR;
const char* const kNonDefault = "tests/support/include/korv/test/nondefault.h";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
  return s;
}

// The one place allowed to write such settings, and this check's own cases.
bool Exempt(const std::string& rel) {
  return rel == kNonDefault || rel == "tests/support/src/nondefault.cpp" ||
         rel.rfind("tests/support/fixturerule/", 0) == 0;
}

// Sources of tests and of their support libraries.
bool TestSource(const fs::path& rel) {
  bool inTests = false;
  for (const auto& p : rel.parent_path()) inTests = inTests || p == "tests" || p == "testsupport";
  const std::string ext = rel.extension().string();
  return inTests && (ext == ".cpp" || ext == ".h" || ext == ".hpp" || ext == ".cc" || ext == ".reg");
}

std::vector<fs::path> TestSources() {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(kSource); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == ".git" || name.rfind("build", 0) == 0)) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const fs::path rel = fs::relative(it->path(), kSource);
    if (TestSource(rel) && !Exempt(rel.generic_string())) out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Exception {
  std::string file, what, reason;
  int line;  // in exceptions.txt
  bool used = false;
};

// exceptions.txt: "<source> | <part of the finding> [| <reason>]" a line; a
// line "reason: <text>" gives the reason of the lines after it that name none.
std::vector<Exception> Exceptions() {
  std::vector<Exception> out;
  std::ifstream in(kHere / "exceptions.txt");
  std::string line, reason;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("reason:", 0) == 0) {
      reason = Trim(line.substr(7));
      continue;
    }
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '|');) f.push_back(Trim(part));
    f.resize(std::max<size_t>(f.size(), 3));
    out.push_back({f[0], f[1], f[2].empty() ? reason : f[2], n});
  }
  return out;
}

// nondefault.h's allow list: "// allow <registry|file> <pattern>: <reason>"
// lines, the reason going on over the comment lines after it that are
// indented further; a registry pattern not from the hive on is below the
// product key. What a test may write that the default installation does not
// hold.
struct Allowed {
  std::string kind, pattern, reason;
  int line;  // in nondefault.h
  bool used = false;
};

std::vector<Allowed> AllowList(const std::string& text) {
  std::vector<Allowed> out;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  bool going = false;
  while (std::getline(in, line)) {
    ++n;
    const size_t at = line.find("// allow ");
    if (at == std::string::npos) {
      // "//   more of the reason"
      if (going && line.find("//   ") != std::string::npos && line.find_first_not_of(' ') == line.find("//")) {
        out.back().reason = Trim(out.back().reason + " " + Trim(line.substr(line.find("//") + 2)));
        continue;
      }
      going = false;
      continue;
    }
    const std::string rest = Trim(line.substr(at + 9));
    // "<kind> <pattern>: <reason>", the reason maybe all on the lines after
    size_t colon = rest.find(": ");
    if (colon == std::string::npos && !rest.empty() && rest.back() == ':') colon = rest.size() - 1;
    const std::string head = Trim(rest.substr(0, colon));
    Allowed a{Trim(head.substr(0, head.find(' '))),
              head.find(' ') == std::string::npos ? "" : Lower(Trim(head.substr(head.find(' ')))),
              colon == std::string::npos ? "" : Trim(rest.substr(std::min(colon + 2, rest.size()))), n};
    if (a.kind == "registry" && !a.pattern.empty() && a.pattern.rfind("hkey_", 0) != 0)
      a.pattern = Lower(std::string(korv::reg::kProductRoot)) + "\\" + a.pattern;
    out.push_back(a);
    going = true;
  }
  return out;
}

// Glob match: '*' any run of characters within a part of a path or key (not
// '/' or '\'), "**" any run.
bool Matches(const std::string& pattern, const std::string& text) {
  if (pattern.empty()) return text.empty();
  if (pattern.compare(0, 2, "**") == 0) {
    for (size_t k = 0; k <= text.size(); ++k)
      if (Matches(pattern.substr(2), text.substr(k))) return true;
    return false;
  }
  if (pattern[0] == '*') {
    for (size_t k = 0; k <= text.size(); ++k) {
      if (Matches(pattern.substr(1), text.substr(k))) return true;
      if (k < text.size() && (text[k] == '/' || text[k] == '\\')) break;
    }
    return false;
  }
  return !text.empty() && pattern[0] == text[0] && Matches(pattern.substr(1), text.substr(1));
}

// A pattern's "{a,b}" alternatives spelled out.
std::vector<std::string> Expand(const std::string& pattern) {
  const size_t open = pattern.find('{'), close = pattern.find('}', open);
  if (open == std::string::npos || close == std::string::npos) return {pattern};
  std::vector<std::string> out;
  std::stringstream alternatives(pattern.substr(open + 1, close - open - 1));
  for (std::string a; std::getline(alternatives, a, ',');)
    for (const auto& rest : Expand(pattern.substr(close + 1))) out.push_back(pattern.substr(0, open) + a + rest);
  return out;
}

bool Allows(const Allowed& a, const Finding& f) {
  const std::string kind = f.what.substr(0, f.what.find(' '));
  if (a.kind != kind) return false;
  for (const auto& p : Expand(a.pattern))
    if (Matches(p, f.what.substr(kind.size() + 1))) return true;
  return false;
}

// The line of nondefault.h that would allow a finding: its kind and what it
// writes (below the product key where it is there).
std::string AllowLineFor(const Finding& f) {
  std::string what = f.what;
  const std::string root = "registry " + Lower(std::string(korv::reg::kProductRoot)) + "\\";
  if (what.rfind(root, 0) == 0) what = "registry " + what.substr(root.size());
  return "// allow " + what + ": <reason>";
}

// The helpers a source sees: those of the headers it includes (and they
// include, found among the sources by the end of their path, one in the
// source's own folder first), then its own, which shadow theirs.
struct Sources {
  std::map<fs::path, std::string> texts;

  std::vector<fs::path> Includes(const fs::path& rel) const {
    std::vector<fs::path> out;
    std::istringstream in(texts.at(rel));
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("#include \"");
      if (at == std::string::npos || line.find_first_not_of(" \t") != at) continue;
      const size_t end = line.find('"', at + 10);
      if (end == std::string::npos) continue;
      const fs::path name = line.substr(at + 10, end - at - 10);
      const fs::path beside = (rel.parent_path() / name).lexically_normal();
      if (texts.count(beside)) {
        out.push_back(beside);
        continue;
      }
      const std::string tail = "/" + name.generic_string();
      for (const auto& [other, text] : texts) {
        const std::string g = other.generic_string();
        if (g.size() > tail.size() && g.compare(g.size() - tail.size(), tail.size(), tail) == 0) {
          out.push_back(other);
          break;
        }
      }
    }
    return out;
  }

  // A file's helpers, its own over its headers'.
  const Helpers& Of(const fs::path& rel) const {
    if (const auto it = memo_.find(rel); it != memo_.end()) return it->second;
    memo_[rel];  // an include cycle reads the file as empty
    Helpers h;
    for (const auto& inc : Includes(rel))
      for (const auto& [name, helper] : Of(inc)) h[name] = helper;
    const std::string& text = texts.at(rel);
    std::set<std::string> plain;
    rule::FindHelpers(text, h, &plain);
    for (const auto& n : plain) h.erase(n);
    for (int round = 0; round < 5 && rule::FindHelpers(text, h); ++round) {
    }
    return memo_[rel] = std::move(h);
  }

  std::vector<Finding> Scan(const Defaults& d, const fs::path& rel) const {
    return rule::Scan(d, texts.at(rel), rel.extension() == ".reg", Of(rel));
  }

 private:
  mutable std::map<fs::path, Helpers> memo_;
};

// The check over sources: known writes (less the exceptions) and writes
// beyond the installation that no allow line names, each with its file
// and line; what count says, and what to add where.
struct Outcome {
  size_t count = 0;
  std::string failures;
};

Outcome Check(const Defaults& d, const Sources& sources, std::vector<Exception>& exceptions,
              std::vector<Allowed>& allowed) {
  // A .reg file is a fixture where a test imports it into the registry; one
  // that a test only compares or hands to a program is data.
  std::set<fs::path> imported;
  for (const auto& [rel, text] : sources.texts) {
    if (rel.extension() != ".reg") continue;
    const std::string quoted = "\"" + rel.filename().string() + "\"";
    for (const auto& [other, code] : sources.texts) {
      std::istringstream in(code);
      for (std::string line; std::getline(in, line);)
        if (line.find(quoted) != std::string::npos && line.find("Import") != std::string::npos) imported.insert(rel);
    }
  }
  Outcome out;
  std::ostringstream failures;
  std::set<std::string> toAdd;
  for (const auto& [rel, text] : sources.texts) {
    if (rel.extension() == ".reg" && !imported.count(rel)) continue;
    for (const Finding& f : sources.Scan(d, rel)) {
      bool excused = false;
      for (auto& e : exceptions)
        if (e.file == rel.generic_string() && f.what.find(e.what) != std::string::npos) excused = e.used = true;
      if (f.beyond)
        for (auto& a : allowed)
          if (Allows(a, f)) excused = a.used = true;
      if (excused) continue;
      ++out.count;
      failures << rel.generic_string() << ":" << f.line << ": writes " << f.what;
      if (f.beyond) {
        failures << " (the default installation does not hold it: korvinit create makes it, then the test writes "
                    "it no more, or "
                 << kNonDefault << " allows it with its reason)\n";
        toAdd.insert(AllowLineFor(f));
      } else {
        failures << " (the default installation holds it; a deliberate non-default setting goes through "
                    "korv/test/nondefault.h)\n";
      }
    }
  }
  if (!toAdd.empty()) {
    failures << "\nWhere a test's own file or value is meant, " << kNonDefault
             << " allows it on a line like these (a '*' for a part that varies, \"**\" for any run of parts, "
                "and the true reason):\n";
    for (const auto& l : toAdd) failures << l << "\n";
  }
  out.failures = failures.str();
  return out;
}

// An installation with a few keys and files, as ReadDefaults gives it.
Defaults Small() {
  Defaults d;
  const std::string root = "hkey_local_machine\\software\\vantora soft\\korvane\\korvane";
  d.keys[root] = {};
  d.keys[root + "\\setting"] = {};
  d.keys[root + "\\setting\\customfile"] = {};
  d.keys[root + "\\setting\\customfile\\prmonmail"] = {"customfilename"};
  d.keys[root + "\\setting\\other"] = {"lampmancmdpath"};
  d.keys[root + "\\mail"] = {};
  d.keys[root + "\\mail\\config"] = {"connecttimeout"};
  d.files = {"data/template/prmonmail.txt", "lib/network/network.dat"};
  d.folders = {"data", "data/template", "lib", "lib/network", "service", "service/data", "temp"};
  return d;
}

struct Lines {
  std::vector<int> known, beyond;
  bool operator==(const Lines&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Lines& l) {
  o << "known {";
  for (int n : l.known) o << " " << n;
  o << " } beyond {";
  for (int n : l.beyond) o << " " << n;
  return o << " }";
}

// The scan of one text with the helpers it defines (and named ones from
// elsewhere, of unknown shape).
std::vector<Finding> ScanText(const Defaults& d, const std::string& text, bool asReg = false,
                              const std::set<std::string>& regHelpersElsewhere = {}) {
  Helpers h;
  for (const auto& n : regHelpersElsewhere) h[n].reg = true;
  for (int i = 0; i < 4 && rule::FindHelpers(text, h);) ++i;
  return rule::Scan(d, text, asReg, h);
}

Lines LinesOf(const std::vector<Finding>& found) {
  Lines l;
  for (const auto& f : found) (f.beyond ? l.beyond : l.known).push_back(f.line);
  for (auto* v : {&l.known, &l.beyond}) v->erase(std::unique(v->begin(), v->end()), v->end());
  return l;
}

}  // namespace

// The scan on small sources: each case names the lines it must report, of
// what the installation holds and of what it does not.
TEST(FixtureRuleScan, ReportsWritesOfDefaultsAndBeyondThem) {
  const Defaults d = Small();
  struct Case {
    const char* name;
    const char* text;
    Lines lines;
  };
  const Case cases[] = {
      {"value set under the key named whole",
       "void f() {\n  Key::Create(std::string(kProductRoot) + \"\\\\Setting\\\\Other\", k);\n"
       "  k->SetString(\"LampmancmdPath\", \"/x\");\n  k->SetString(\"Mine\", \"/x\");\n}\n",
       {{3}, {4}}},
      {"key head completed by a loop variable",
       "for (const char* kind : {\"PrmonMAIL\"}) {\n"
       "  KeyText(std::string(\"Setting\\\\CustomFile\\\\\") + kind, \"CustomFileName\", \"x\");\n}\n",
       {{2}, {}}},
      {"through a helper that sets a value",
       "static void KeyText(const std::string& sub, const std::string& n, const std::string& v) {\n"
       "  std::unique_ptr<Key> k; Key::Create(std::string(kProductRoot) + \"\\\\\" + sub, k); k->SetString(n, v);\n}\n"
       "TEST(A, B) {\n  KeyText(\"Setting\\\\CustomFile\\\\PrmonMAIL\",\n          \"CustomFileName\", \"x\");\n"
       "  KeyText(\"Setting\\\\CustomFile\\\\PrmonMAIL\", \"Other\", \"x\");\n"
       "  KeyText(\"SerialDevice\", \"COM3\", \"/dev/x\");\n}\n",
       {{6}, {7, 8}}},
      {"value removed",
       "k->DeleteValue(\"CustomFileName\"); // Setting\\CustomFile\\PrmonMAIL\n"
       "auto p = \"Setting\\\\CustomFile\\\\PrmonMAIL\"; k->DeleteValue(\"CustomFileName\");\n"
       "k->DeleteValue(\"Gone\");\n",
       {{2}, {}}},
      {"file written by its folders and name",
       "WriteFileBytes(Install() / \"data/Template\" / \"PrmonMAIL.txt\", \"x\");\n",
       {{1}, {}}},
      {"ini file written through a path variable",
       "const fs::path net = install / \"lib\" / \"Network\" / \"network.dat\";\n"
       "profile::WriteString(net.string(), \"Common\", \"PortNo\", \"1\");\n",
       {{1}, {}}},
      {"file removed", "fs::remove(Install() / R\"(data/Template/PrmonMAIL.txt)\");\n", {{1}, {}}},
      {"a copy's source and a link's target are read, a copy's target written",
       "fs::copy_file(Install() / \"data/Template/PrmonMAIL.txt\", work / \"mine.txt\");\n"
       "fs::create_symlink(Install() / \"lib/Network/network.dat\", work / \"n\");\n"
       "fs::copy_file(work / \"x\", Install() / \"data/Template/PrmonMAIL.txt\");\n"
       "fs::rename(Install() / \"lib/Network/network.dat\", work / \"away\");\n",
       {{3, 4}, {}}},
      {"reads are no writes",
       "std::string v; k->GetString(\"CustomFileName\", v); // Setting\\CustomFile\\PrmonMAIL\n"
       "EXPECT_EQ(ReadFileBytes(Install() / \"data/Template/PrmonMAIL.txt\"), \"x\");\n"
       "Open(\"Setting\\\\CustomFile\\\\PrmonMAIL\", k); EXPECT_TRUE(k->HasValue(\"CustomFileName\"));\n"
       "FILE* f = fopen((Install() / \"lib/Network/network.dat\").c_str(), \"rb\");\n",
       {{}, {}}},
      {"a key or file the installation lacks",
       "KeyText(\"Setting\\\\CustomFile\\\\Other\", \"CustomFileName\", \"x\");\n"
       "WriteFileBytes(Install() / \"data/Template\" / \"Mine.txt\", \"x\");\n"
       "WriteFileBytes(work / \"network.dat\", \"x\");\n"
       "WriteFileBytes(Install() / \"voice/x.voi\", \"x\");\n",
       {{}, {1, 2}}},
      {"only the path argument: contents and profile sections name no file",
       "WriteFileBytes(Install() / \"temp/req.ini\", \"[x]\\nlib/Network/network.dat=1\\n\");\n"
       "profile::WriteString((Install() / \"temp\" / \"a.ini\").string(), \"Common\", \"PortNo\", \"1\");\n"
       "std::ofstream(Install() / \"temp/b.txt\") << \"data/Template/PrmonMAIL.txt\";\n"
       "WriteFileBytes(\"/tmp/lib/Network/network.dat\", \"x\");\n",
       {{}, {1, 2, 3}}},
      {"file through the source's path helper, its argument put in",
       "fs::path Net(const char* top) const { return Install() / top / \"Network\" / \"network.dat\"; }\n"
       "void g() {\n  WriteFileBytes(Net(\"lib\"), \"x\");\n  WriteFileBytes(Net(\"work\"), \"x\");\n}\n",
       {{3}, {}}},
      {"file through a lambda giving the folder",
       "auto tpl = [&] { return Install() / \"data\" / \"Template\"; };\nWriteFileBytes(tpl() / \"PrmonMAIL.txt\", "
       "\"x\");\n",
       {{2}, {}}},
      {"file through a writer of the source taking the name",
       "void Put(const std::string& name, const std::string& text) {\n"
       "  WriteFileBytes(Install() / \"data/Template\" / (name + \".txt\"), text);\n}\n"
       "TEST(A, B) {\n  Put(\"PrmonMAIL\", \"x\");\n  Put(\"Mine\", \"x\");\n}\n",
       {{5}, {6}}},
      {"file through a writer taking the folder it starts from",
       "void Net(const fs::path& base) { WriteFileBytes(base / \"lib/Network/network.dat\", \"x\"); }\n"
       "TEST(A, B) {\n  Net(Install());\n}\n",
       {{1}, {}}},
      {"file name glued to a defined name",
       "const std::string kind = \"PrmonMAIL\";\nWriteFileBytes(Install() / \"data/Template\" / (kind + \".txt\"), "
       "\"x\");\n",
       {{2}, {}}},
      {"file named by a loop over a list",
       "for (const char* f : {\"Mine.txt\", \"PrmonMAIL.txt\"})\n  WriteFileBytes(Install() / \"data/Template\" / f, "
       "\"x\");\n",
       {{2}, {2}}},
      {"file named by a loop over a list defined before",
       "const char* names[] = {\"Mine.txt\", \"PrmonMAIL.txt\"};\nfor (const char* n : names)\n"
       "  WriteFileBytes(Install() / \"data/Template\" / n, \"x\");\n",
       {{3}, {3}}},
      {"a name known only at run time",
       "TEST(A, B) {\n  const fs::path dir = Install() / \"temp\";\n  const int n = Count();\n"
       "  WriteFileBytes(dir / (\"req\" + std::to_string(n) + \".ini\"), \"x\");\n}\n",
       {{}, {4}}},
      {"names in comments only",
       "// k->SetString(\"CustomFileName\") under Setting\\CustomFile\\PrmonMAIL\n"
       "/* WriteFileBytes(Install() / \"data/Template/PrmonMAIL.txt\") */\n",
       {{}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(LinesOf(ScanText(d, c.text, false, {"KeyText"})), c.lines) << c.name;
}

// What a write beyond the installation is reported as: the path as the
// code joins it, '*' for a part it does not show.
TEST(FixtureRuleScan, NamesWhatIsWrittenBeyondTheInstallation) {
  const Defaults d = Small();
  const struct {
    const char* text;
    const char* what;
  } cases[] = {
      {"WriteFileBytes(Install() / \"temp\" / \"Req.ini\", \"[Common]\\nA=1\\n\");", "file temp/req.ini"},
      {"profile::WriteString((inst.Install() / \"service/data/x.ini\").string(), \"S\", \"K\", \"V\");",
       "file service/data/x.ini"},
      {"for (const auto& b : kBoxes) WriteCp932(dir_ / \"service/data\" / (std::string(\"BOX\") + b[0]), b[1]);",
       "file service/data/box*"},
      {"auto k = std::string(kProductRoot) + \"\\\\Setting\\\\Port\\\\3\"; Key::Create(k, key); "
       "key->SetDword(\"PortType\", 2);",
       "registry hkey_local_machine\\software\\vantora soft\\korvane\\korvane\\setting\\port\\3 porttype"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& f : ScanText(d, c.text))
      if (f.beyond) got.push_back(f.what);
    EXPECT_EQ(got, std::vector<std::string>{c.what}) << c.text;
  }
}

// The writes the installation should hold, by hand: each is reported with
// its line, and no allow line of nondefault.h lets it pass.
TEST(FixtureRuleScan, PlantedHandWritesOfTheMailCommandMarkerAndTheModemFilesAreReported) {
  Defaults d = Small();
  d.folders.insert("service/data");
  const std::string root = Lower(std::string(korv::reg::kProductRoot));
  const std::string header =
      "inline void Text(const std::string& key, const char* name, const std::string& v) {\n"
      "  std::unique_ptr<korv::reg::Key> k;\n"
      "  korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + \"\\\\\" + key, k);\n"
      "  k->SetString(name, v);\n"
      "}\n"
      "inline void ModemFiles(const fs::path& install) {\n"
      "  WriteCp932(install / \"service/data/modeminf/modem.ini\", \"[modem setup common]\\nATCount=1\\n\");\n"
      "  korv::test::WriteFileBytes(install / \"service/data/script/script1\" / \"BOX1\", \"@\\n\");\n"
      "}\n";
  const std::string test =
      "TEST_F(Agent, Commands) {\n"
      "  Text(\"mail\\\\Config\", \"CommandString\", \"_$Command_Execution\");\n"
      "}\n";
  Helpers h;
  while (rule::FindHelpers(header, h)) {
  }
  h["WriteCp932"].file = true;  // another header's writer of its first argument
  h["WriteCp932"].paths = {{{"", 0, {}, false}}};
  const auto inHeader = rule::Scan(d, header, false, h), inTest = rule::Scan(d, test, false, h);
  auto shown = [](const std::vector<Finding>& found) {
    std::vector<std::string> out;
    for (const auto& f : found) out.push_back(std::to_string(f.line) + (f.beyond ? " beyond " : " ") + f.what);
    return out;
  };
  EXPECT_EQ(shown(inHeader), (std::vector<std::string>{"7 beyond file service/data/modeminf/modem.ini",
                                                        "8 beyond file service/data/script/script1/box1"}));
  EXPECT_EQ(shown(inTest), (std::vector<std::string>{"2 beyond registry " + root + "\\mail\\config commandstring"}));
  const auto allowed = AllowList(ReadFileBytes(kSource / kNonDefault));
  for (const auto* found : {&inHeader, &inTest})
    for (const auto& f : *found)
      for (const auto& a : allowed) EXPECT_FALSE(Allows(a, f)) << f.what << " allowed by nondefault.h:" << a.line;
}

TEST(FixtureRuleScan, FindsWritingHelpersAcrossFiles) {
  Helpers h;
  const std::string header =
      "static void KeyDword(const std::string& sub, uint32_t v) {\n"
      "  Key::Create(std::string(kProductRoot) + \"\\\\\" + sub, k); k->SetDword(\"x\", v);\n}\n"
      "void Custom(const std::string& kind) { KeyDword(kind, 1); }\n"
      "auto put = [&](const fs::path& p, std::string_view t) { WriteFileBytes(p, t); };\n"
      "fs::path Dir() { return Install() / \"service\" / \"data\"; }\n"
      "int Plain(int a) { return a + 1; }\n";
  while (rule::FindHelpers(header, h)) {
  }
  std::set<std::string> reg, file, gives;
  for (const auto& [name, helper] : h) {
    if (helper.reg) reg.insert(name);
    if (helper.file) file.insert(name);
    if (!helper.gives.empty()) gives.insert(name);
  }
  EXPECT_EQ(reg, (std::set<std::string>{"Custom", "KeyDword"}));
  EXPECT_EQ(file, (std::set<std::string>{"put"}));
  EXPECT_EQ(gives, (std::set<std::string>{"Dir"}));
  // Custom's key: the product key, "\" and its parameter.
  ASSERT_EQ(h["Custom"].key.size(), 3u);
  EXPECT_EQ(h["Custom"].key[2].param, 0);

  // Another source calls them: the key and the file are its own.
  const Defaults d = Small();
  const std::string test =
      "TEST(A, B) {\n  Custom(\"Setting\\\\Mine\");\n  put(Dir() / \"mine.ini\", \"x\");\n"
      "  put(Install() / \"lib/Network/network.dat\", \"x\");\n}\n";
  std::vector<std::string> got;
  for (const auto& f : rule::Scan(d, test, false, h)) got.push_back(std::to_string(f.line) + " " + f.what);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "2 registry hkey_local_machine\\software\\vantora soft\\korvane\\korvane\\setting\\mine",
                     "3 file service/data/mine.ini", "4 file lib/network/network.dat"}));
}

TEST(FixtureRuleScan, ReadsRegistryFiles) {
  const Defaults d = Small();
  const std::string text =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Other]\r\n"
      "\"LampmancmdPath\"=\"/x\"\r\n\"Mine\"=dword:00000001\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\CustomFile\\PrmonMAIL]\r\n";
  EXPECT_EQ(LinesOf(ScanText(d, text, true)), (Lines{{4, 6}, {5}}));
}

TEST(FixtureRuleScan, AllowLinesMatchByTheirPattern) {
  const auto allowed = AllowList(
      "// allow file service/temp/report*.ini: the list files a test answers with\n"
      "//   as the service does\n"
      "// allow registry Setting\\Port\\*: a test's own lines\n"
      "// allow file temp/**: requests handed in\n"
      "// allow registry Config {modemtime,ringtime}: the line's waits\n");
  ASSERT_EQ(allowed.size(), 4u);
  EXPECT_EQ(allowed[0].reason, "the list files a test answers with as the service does");
  const std::string root = Lower(std::string(korv::reg::kProductRoot));
  const struct {
    size_t allow;
    const char* what;
    bool matches;
  } cases[] = {
      {0, "file service/temp/report1.ini", true},
      {0, "file service/temp/x/report1.ini", false},
      {0, "file service/temp/report1.dat", false},
      {1, "registry setting\\port\\3 modemtype", true},
      {1, "registry setting\\port\\3\\x modemtype", false},
      {1, "file setting\\port\\3 x", false},
      {2, "file temp/a/b/c.txt", true},
      {2, "file service/temp/a", false},
      {3, "registry config modemtime", true},
      {3, "registry config ringtime", true},
      {3, "registry config commandstring", false},
      {3, "registry config\\x modemtime", false},
  };
  for (const auto& c : cases) {
    std::string what = c.what;
    if (what.rfind("registry ", 0) == 0) what = "registry " + root + "\\" + what.substr(9);
    EXPECT_EQ(Allows(allowed[c.allow], Finding{1, what, true}), c.matches) << c.what;
  }
}

// The rule itself, over every test source of the tree, against what a real
// `korvinit create` made.
TEST(FixtureRule, NoTestSourceWritesWhatTheInstallationHoldsOrWhatNoAllowLineNames) {
  TempInstallation inst(false);
  ASSERT_TRUE(KorvinitCreate(inst.Install()));
  const Defaults d = rule::ReadDefaults(inst.SysRoot(), inst.Install());
  // The run must have been read: the standard folders' files and keys.
  ASSERT_GT(d.files.size(), 5u);
  ASSERT_GT(d.keys.size(), 20u);

  const auto rels = TestSources();
  ASSERT_FALSE(rels.empty());
  Sources sources;
  for (const auto& rel : rels) sources.texts[rel] = ReadFileBytes(kSource / rel);

  auto exceptions = Exceptions();
  for (const auto& e : exceptions)
    EXPECT_FALSE(e.file.empty() || e.what.empty() || e.reason.empty())
        << "exceptions.txt:" << e.line << ": each exception names its source, its finding and its reason";
  auto allowed = AllowList(ReadFileBytes(kSource / kNonDefault));
  for (const auto& a : allowed)
    EXPECT_FALSE((a.kind != "registry" && a.kind != "file") || a.pattern.empty() || a.reason.empty())
        << kNonDefault << ":" << a.line << ": each allow line names registry or file, what it allows and its reason";
  const Outcome o = Check(d, sources, exceptions, allowed);
  EXPECT_EQ(o.count, 0u) << o.failures;
  for (const auto& a : allowed)
    EXPECT_TRUE(a.used) << kNonDefault << ":" << a.line << ": no test writes " << a.kind << " " << a.pattern
                        << " any more: remove the line";
  for (const auto& e : exceptions)
    EXPECT_TRUE(e.used) << "exceptions.txt:" << e.line << ": " << e.file << " no longer writes " << e.what;
}

// Hand writes of what the installation should hold fail the check with
// their file and line, whether or not korvinit create writes them yet: the
// mail command's marker, and a helper header's modem set-up file and
// call-out script boxes.
TEST(FixtureRule, PlantedHandWritesOfWhatTheInstallationShouldHoldFail) {
  TempInstallation inst(false);
  ASSERT_TRUE(KorvinitCreate(inst.Install()));
  const Defaults d = rule::ReadDefaults(inst.SysRoot(), inst.Install());

  Sources sources;
  sources.texts["planted/tests/planted_fixture.h"] =
      "#pragma once\n"
      "class PlantedTest : public ::testing::Test {\n"
      " protected:\n"
      "  void Text(const std::string& key, const char* name, const std::string& v) {\n"
      "    std::unique_ptr<korv::reg::Key> k;\n"
      "    korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + \"\\\\\" + key, k);\n"
      "    k->SetString(name, v);\n"
      "  }\n"
      "  void ModemFiles() {\n"
      "    for (const auto& b : kBoxes)\n"
      "      WriteCp932(Install() / \"service/data/script/script1\" / (std::string(\"BOX\") + b[0]), b[1]);\n"
      "    WriteCp932(Install() / \"service/data/modeminf/modem.ini\", \"[modem setup common]\\nATCount=1\\n\");\n"
      "    korv::test::WriteFileBytes(Install() / \"service/data/script/script1/BOX1\", \"@\\n\");\n"
      "  }\n"
      "};\n";
  sources.texts["planted/tests/planted_test.cpp"] =
      "#include \"planted_fixture.h\"\n"
      "TEST_F(PlantedTest, Commands) {\n"
      "  Text(\"mail\\\\Config\", \"CommandString\", \"_$Command_Execution\");\n"
      "  std::unique_ptr<korv::reg::Key> k;\n"
      "  korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + \"\\\\Mail\\\\Config\", k);\n"
      "  k->SetString(\"CommandString\", \"_$Command_Execution\");\n"
      "}\n";
  std::vector<Exception> exceptions;
  auto allowed = AllowList(ReadFileBytes(kSource / kNonDefault));
  const Outcome o = Check(d, sources, exceptions, allowed);
  const std::string root = Lower(std::string(korv::reg::kProductRoot));
  for (const std::string& line : {
           "planted/tests/planted_test.cpp:3: writes registry " + root + "\\mail\\config commandstring",
           "planted/tests/planted_test.cpp:6: writes registry " + root + "\\mail\\config commandstring",
           std::string("planted/tests/planted_fixture.h:11: writes file service/data/script/script1/box*"),
           std::string("planted/tests/planted_fixture.h:12: writes file service/data/modeminf/modem.ini"),
           std::string("planted/tests/planted_fixture.h:13: writes file service/data/script/script1/box1"),
       })
    EXPECT_NE(o.failures.find(line + " "), std::string::npos) << line << "\nnot in:\n" << o.failures;
  EXPECT_EQ(o.count, 5u) << o.failures;
  // What to add where such a write is a test's own, while the installation
  // does not hold it.
  for (const char* add : {"// allow file service/data/modeminf/modem.ini: <reason>\n",
                          "// allow file service/data/script/script1/box*: <reason>\n"})
    if (!d.files.count("service/data/modeminf/modem.ini"))
      EXPECT_NE(o.failures.find(add), std::string::npos) << add << "\nnot in:\n" << o.failures;
}
