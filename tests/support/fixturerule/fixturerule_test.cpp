// Test fixtures add nothing the default installation holds: what a real
// `korvinit create` writes (its registry and its files) is read back, and
// no test source may write or remove one of those values or files by hand.
// Deliberate non-default settings go through korv/test/nondefault.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "korv/test/fixture.h"
#include "scan.h"

namespace fs = std::filesystem;
using namespace korv::test;
using rule::Defaults;
using rule::Finding;

namespace {

const fs::path kSource = KORV_SOURCE_DIR;
const fs::path kHere = KORV_FIXTURERULE_DIR;

// The one place allowed to write such settings, and this check's own cases.
bool Exempt(const std::string& rel) {
  return rel == "tests/support/include/korv/test/nondefault.h" || rel == "tests/support/src/nondefault.cpp" ||
         rel.rfind("tests/support/fixturerule/", 0) == 0;
}

bool TestSource(const fs::path& rel) {
  bool inTests = false;
  for (const auto& p : rel.parent_path()) inTests = inTests || p == "tests";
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
  auto trim = [](std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
    return s;
  };
  while (std::getline(in, line)) {
    ++n;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("reason:", 0) == 0) {
      reason = trim(line.substr(7));
      continue;
    }
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '|');) f.push_back(trim(part));
    f.resize(std::max<size_t>(f.size(), 3));
    out.push_back({f[0], f[1], f[2].empty() ? reason : f[2], n});
  }
  return out;
}

std::set<std::string> NoNames;

// An installation with one key and one file, as ReadDefaults gives it.
Defaults Small() {
  Defaults d;
  const std::string root = "hkey_local_machine\\software\\vantora soft\\korvane\\korvane";
  d.keys[root] = {};
  d.keys[root + "\\setting"] = {};
  d.keys[root + "\\setting\\customfile"] = {};
  d.keys[root + "\\setting\\customfile\\prmonmail"] = {"customfilename"};
  d.keys[root + "\\setting\\other"] = {"lampmancmdpath"};
  d.files = {"data/template/prmonmail.txt", "lib/network/network.dat"};
  return d;
}

}  // namespace

// The scan on small sources: each case names the lines it must report.
TEST(FixtureRuleScan, ReportsWritesOfDefaultsAndNothingElse) {
  const Defaults d = Small();
  struct Case {
    const char* name;
    const char* text;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"value set under the key named whole",
       "void f() {\n  Key::Create(std::string(kProductRoot) + \"\\\\Setting\\\\Other\", k);\n"
       "  k->SetString(\"LampmancmdPath\", \"/x\");\n}\n",
       {3}},
      {"key head completed by a loop variable",
       "for (const char* kind : {\"PrmonMAIL\"}) {\n"
       "  KeyText(std::string(\"Setting\\\\CustomFile\\\\\") + kind, \"CustomFileName\", \"x\");\n}\n",
       {2}},
      {"through a helper that sets a value",
       "static void KeyText(const std::string& sub, const std::string& n, const std::string& v) {\n"
       "  std::unique_ptr<Key> k; Key::Create(sub, k); k->SetString(n, v);\n}\n"
       "TEST(A, B) {\n  KeyText(\"Setting\\\\CustomFile\\\\PrmonMAIL\",\n          \"CustomFileName\", \"x\");\n}\n",
       {6}},
      {"value removed", "k->DeleteValue(\"CustomFileName\"); // Setting\\CustomFile\\PrmonMAIL\n"
                        "auto p = \"Setting\\\\CustomFile\\\\PrmonMAIL\"; k->DeleteValue(\"CustomFileName\");\n",
       {2}},
      {"file written by its folders and name",
       "WriteFileBytes(Install() / \"data/Template\" / \"PrmonMAIL.txt\", \"x\");\n", {1}},
      {"ini file written through a path variable",
       "const fs::path net = install / \"lib\" / \"Network\" / \"network.dat\";\n"
       "profile::WriteString(net.string(), \"Common\", \"PortNo\", \"1\");\n",
       {1}},
      {"file removed", "fs::remove(Install() / R\"(data/Template/PrmonMAIL.txt)\");\n", {1}},
      {"a copy's source and a link's target are read, a copy's target written",
       "fs::copy_file(Install() / \"data/Template/PrmonMAIL.txt\", work / \"mine.txt\");\n"
       "fs::create_symlink(Install() / \"lib/Network/network.dat\", work / \"n\");\n"
       "fs::copy_file(work / \"x\", Install() / \"data/Template/PrmonMAIL.txt\");\n"
       "fs::rename(Install() / \"lib/Network/network.dat\", work / \"away\");\n",
       {3, 4}},
      {"reads are no writes",
       "std::string v; k->GetString(\"CustomFileName\", v); // Setting\\CustomFile\\PrmonMAIL\n"
       "EXPECT_EQ(ReadFileBytes(Install() / \"data/Template/PrmonMAIL.txt\"), \"x\");\n"
       "Open(\"Setting\\\\CustomFile\\\\PrmonMAIL\", k); EXPECT_TRUE(k->HasValue(\"CustomFileName\"));\n",
       {}},
      {"a key or file the installation lacks",
       "KeyText(\"Setting\\\\CustomFile\\\\Other\", \"CustomFileName\", \"x\");\n"
       "WriteFileBytes(Install() / \"data/Template\" / \"Mine.txt\", \"x\");\n"
       "WriteFileBytes(work / \"network.dat\", \"x\");\n",
       {}},
      {"file through the source's path helper, its argument put in",
       "fs::path Net(const char* top) const { return Install() / top / \"Network\" / \"network.dat\"; }\n"
       "void g() {\n  WriteFileBytes(Net(\"lib\"), \"x\");\n  WriteFileBytes(Net(\"work\"), \"x\");\n}\n",
       {3}},
      {"file through a lambda giving the folder",
       "auto tpl = [&] { return Install() / \"data\" / \"Template\"; };\nWriteFileBytes(tpl() / \"PrmonMAIL.txt\", \"x\");\n",
       {2}},
      {"file through a writer of the source taking the name",
       "void Put(const std::string& name, const std::string& text) {\n"
       "  WriteFileBytes(Install() / \"data/Template\" / (name + \".txt\"), text);\n}\n"
       "TEST(A, B) {\n  Put(\"PrmonMAIL\", \"x\");\n  Put(\"Mine\", \"x\");\n}\n",
       {5}},
      {"file name glued to a defined name",
       "const std::string kind = \"PrmonMAIL\";\nWriteFileBytes(Install() / \"data/Template\" / (kind + \".txt\"), \"x\");\n",
       {2}},
      {"file named by a loop over a list",
       "for (const char* f : {\"Mine.txt\", \"PrmonMAIL.txt\"})\n  WriteFileBytes(Install() / \"data/Template\" / f, \"x\");\n",
       {2}},
      {"file named by a loop over a list defined before",
       "const char* names[] = {\"Mine.txt\", \"PrmonMAIL.txt\"};\nfor (const char* n : names)\n"
       "  WriteFileBytes(Install() / \"data/Template\" / n, \"x\");\n",
       {3}},
      {"names in comments only", "// k->SetString(\"CustomFileName\") under Setting\\CustomFile\\PrmonMAIL\n"
                                 "/* WriteFileBytes(Install() / \"data/Template/PrmonMAIL.txt\") */\n",
       {}},
  };
  for (const auto& c : cases) {
    std::set<std::string> reg, file;
    for (int i = 0; i < 4 && rule::FindWriters(c.text, reg, file);) ++i;
    reg.insert("KeyText");
    std::vector<int> got;
    for (const auto& f : rule::Scan(d, c.text, false, reg, file)) got.push_back(f.line);
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

TEST(FixtureRuleScan, FindsWritingHelpersAcrossFiles) {
  std::set<std::string> reg, file;
  const std::string header =
      "static void KeyDword(const std::string& sub, uint32_t v) { Open(sub)->SetDword(\"x\", v); }\n"
      "void Custom(const std::string& kind) { KeyDword(kind, 1); }\n"
      "auto put = [&](const fs::path& p, std::string_view t) { WriteFileBytes(p, t); };\n"
      "int Plain(int a) { return a + 1; }\n";
  while (rule::FindWriters(header, reg, file)) {
  }
  EXPECT_EQ(reg, (std::set<std::string>{"Custom", "KeyDword"}));
  EXPECT_EQ(file, (std::set<std::string>{"put"}));
}

TEST(FixtureRuleScan, ReadsRegistryFiles) {
  const Defaults d = Small();
  const std::string text =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Other]\r\n"
      "\"LampmancmdPath\"=\"/x\"\r\n\"Mine\"=dword:00000001\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\CustomFile\\PrmonMAIL]\r\n";
  std::vector<int> got;
  for (const auto& f : rule::Scan(d, text, true, NoNames, NoNames)) got.push_back(f.line);
  EXPECT_EQ(got, (std::vector<int>{4, 6}));
}

// The rule itself, over every test source of the tree, against what a real
// `korvinit create` made.
TEST(FixtureRule, NoTestSourceWritesWhatTheInstallationHolds) {
  TempInstallation inst(false);
  ASSERT_TRUE(KorvinitCreate(inst.Install()));
  const Defaults d = rule::ReadDefaults(inst.SysRoot(), inst.Install());
  // The run must have been read: the standard folders' files and keys.
  ASSERT_GT(d.files.size(), 5u);
  ASSERT_GT(d.keys.size(), 20u);

  const auto sources = TestSources();
  ASSERT_FALSE(sources.empty());
  std::map<fs::path, std::string> texts;
  for (const auto& rel : sources) texts[rel] = ReadFileBytes(kSource / rel);
  // A header's writing helpers serve every source; a source's own, itself.
  std::set<std::string> reg, file;
  for (int round = 0; round < 5; ++round) {
    bool added = false;
    for (const auto& [rel, text] : texts)
      if (rel.extension() == ".h" || rel.extension() == ".hpp") added = rule::FindWriters(text, reg, file) || added;
    if (!added) break;
  }
  // A .reg file is a fixture where a test imports it into the registry; one
  // that a test only compares or hands to a program is data.
  std::set<fs::path> imported;
  for (const auto& [rel, text] : texts) {
    if (rel.extension() != ".reg") continue;
    const std::string quoted = "\"" + rel.filename().string() + "\"";
    for (const auto& [other, code] : texts) {
      std::istringstream in(code);
      for (std::string line; std::getline(in, line);)
        if (line.find(quoted) != std::string::npos && line.find("Import") != std::string::npos) imported.insert(rel);
    }
  }

  auto exceptions = Exceptions();
  for (const auto& e : exceptions)
    EXPECT_FALSE(e.file.empty() || e.what.empty() || e.reason.empty())
        << "exceptions.txt:" << e.line << ": each exception names its source, its finding and its reason";
  std::ostringstream failures;
  size_t count = 0;
  for (const auto& [rel, text] : texts) {
    if (rel.extension() == ".reg" && !imported.count(rel)) continue;
    for (const Finding& f : [&, &rel = rel, &text = text] {
           std::set<std::string> ownReg = reg, ownFile = file, plain;
           for (int round = 0; round < 5 && rule::FindWriters(text, ownReg, ownFile); ++round) {
           }
           rule::FindWriters(text, ownReg, ownFile, &plain);
           for (const auto& n : plain) ownReg.erase(n), ownFile.erase(n);
           return rule::Scan(d, text, rel.extension() == ".reg", ownReg, ownFile);
         }()) {
      bool excused = false;
      for (auto& e : exceptions)
        if (e.file == rel.generic_string() && f.what.find(e.what) != std::string::npos) excused = e.used = true;
      if (excused) continue;
      ++count;
      failures << rel.generic_string() << ":" << f.line << ": writes " << f.what
               << " (the default installation holds it; a deliberate non-default setting goes through "
                  "korv/test/nondefault.h)\n";
    }
  }
  EXPECT_EQ(count, 0u) << failures.str();
  for (const auto& e : exceptions)
    EXPECT_TRUE(e.used) << "exceptions.txt:" << e.line << ": " << e.file << " no longer writes " << e.what;
}
