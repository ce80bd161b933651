// Shared helpers of the cabinet program tests: a `korvinit create`
// installation, the real programs run as processes, the independent
// cabinet tools and registry values.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace cabtest {

namespace fs = std::filesystem;

inline const std::string kProduct = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane";

struct RunResult {
  int code = -2;
  std::string out;
};

// Runs argv with stdout into a file of dir; the exit code (255 for -1).
inline RunResult RunProg(const std::vector<std::string>& argv, const fs::path& dir) {
  static int n = 0;
  const fs::path out = dir / ("run" + std::to_string(++n) + ".out");
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  o.stderrSpec = korv::StdioSpec::ToFile(out, true);
  RunResult r;
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return r;
  auto st = p->Wait(240000);
  r.code = st && st->Exited() ? st->code : -3;
  r.out = korv::test::ReadFileBytes(out);
  return r;
}

inline std::string Prog(const char* name) { return korv::test::BuiltProgram(name).string(); }

inline void SetString(const std::string& key, const std::string& name, const std::string& value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(key, k), korv::reg::Status::Ok);
  ASSERT_EQ(k->SetString(name, value), korv::reg::Status::Ok);
}

inline void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, bytes);
}

// `gcab -l -v` lines: name -> "size date time attributes".
inline std::map<std::string, std::string> GcabList(const fs::path& cab, const fs::path& dir) {
  std::map<std::string, std::string> m;
  const RunResult r = RunProg({"gcab", "-l", "-v", cab.string()}, dir);
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    m[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return m;
}

inline std::set<std::string> Names(const std::map<std::string, std::string>& m) {
  std::set<std::string> s;
  for (const auto& [k, v] : m) s.insert(k);
  return s;
}

// What a cabinet must say of a file: its size, its local modification time
// at the two seconds of the format, and its attributes.
inline std::string Expected(const fs::path& file, unsigned attributes) {
  struct stat st{};
  stat(file.c_str(), &st);
  std::tm lt{};
  localtime_r(&st.st_mtime, &lt);
  lt.tm_sec -= lt.tm_sec % 2;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld %04d-%02d-%02d %02d:%02d:%02d 0x%02x", static_cast<long long>(st.st_size),
                lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, attributes);
  return buf;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    v.push_back(l);
  }
  return v;
}

class CabProgramTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    work_ = Install().parent_path() / "work";
    fs::create_directories(work_);
  }
  std::string LogText(const char* name) { return korv::test::ReadFileBytes(Install() / "log" / name); }
  fs::path work_;
};

}  // namespace cabtest
