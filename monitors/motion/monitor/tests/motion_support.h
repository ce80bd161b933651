// Shared helpers of the motion monitor tests: a reference installation with a
// stand-in capture driver, the recorder's calls, ImageMagick's comparison,
// the notification service the requests go to.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/servicetree.h"

namespace motiontest {

namespace fs = std::filesystem;

inline const fs::path kImageFixtures = KORV_IMAGE_FIXTURES;

struct Call {
  std::vector<std::string> argv;
  std::map<std::string, std::pair<unsigned, std::string>> files;  // argument -> mode, contents
  bool Has(const std::string& a) const {
    for (const auto& x : argv)
      if (x == a) return true;
    return false;
  }
  std::string After(const std::string& option) const {
    for (size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == option) return argv[i + 1];
    return "";
  }
};

inline std::vector<Call> ReadCalls(const fs::path& dir) {
  std::vector<Call> calls;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".call") continue;
    const std::string s = korv::test::ReadFileBytes(e.path());
    Call c;
    size_t pos = s.find('\n') + 1;
    std::string lastArg;
    while (pos < s.size()) {
      const size_t sp = s.find(' ', pos);
      const std::string kind = s.substr(pos, sp - pos);
      pos = sp + 1;
      if (kind == "arg") {
        const size_t sp2 = s.find(' ', pos);
        const size_t len = std::stoul(s.substr(pos, sp2 - pos));
        lastArg = s.substr(sp2 + 1, len);
        c.argv.push_back(lastArg);
        pos = sp2 + 1 + len + 1;
      } else if (kind == "file") {
        const size_t sp2 = s.find(' ', pos);
        const unsigned mode = std::stoul(s.substr(pos, sp2 - pos), nullptr, 8);
        const size_t sp3 = s.find(' ', sp2 + 1);
        const size_t len = std::stoul(s.substr(sp2 + 1, sp3 - sp2 - 1));
        c.files[lastArg] = {mode, s.substr(sp3 + 1, len)};
        pos = sp3 + 1 + len + 1;
      } else {
        break;
      }
    }
    calls.push_back(std::move(c));
  }
  return calls;
}

inline int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
  const fs::path out = fs::temp_directory_path() / ("motiontool-" + std::to_string(::getpid()) + ".out");
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  o.stderrSpec = korv::StdioSpec::ToFile(out.string() + ".err");
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return -1;
  auto st = p->Wait(60000);
  if (output) *output = korv::test::ReadFileBytes(out) + korv::test::ReadFileBytes(out.string() + ".err");
  fs::remove(out);
  fs::remove(out.string() + ".err");
  return st ? st->code : -1;
}

// ImageMagick's normalised RMSE of two pictures.
inline double Rmse(const fs::path& a, const fs::path& b) {
  std::string out;
  RunTool({"compare", "-metric", "RMSE", a.string(), b.string(), "null:"}, &out);
  const auto open = out.find('(');
  return open == std::string::npos ? 1.0 : std::atof(out.c_str() + open + 1);
}

inline void SetRegString(const std::string& key, const std::string& name, const std::string& value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
  ASSERT_EQ(k->SetString(name, value), korv::reg::Status::Ok);
}
inline void SetRegDword(const std::string& key, const std::string& name, uint32_t value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
  ASSERT_EQ(k->SetDword(name, value), korv::reg::Status::Ok);
}

// The stand-in driver "Korvane Stand-in" version "1.0" over one frame, the
// reference picture of the codec tests.
inline void MakeStandIn(const fs::path& sysroot, const fs::path& frames) {
  fs::create_directories(frames);
  fs::copy_file(kImageFixtures / "ref.ppm", frames / "frame1.ppm", fs::copy_options::overwrite_existing);
  fs::create_directories(sysroot / "capture");
  korv::test::WriteFileBytes(sysroot / "capture" / "standin1.ini",
                             "[StandIn]\r\nName=Korvane Stand-in\r\nVersion=1.0\r\nFolder=" + frames.string() + "\r\n");
}

using korv::test::ServiceTree;
inline std::string ItemPath(const std::string& c, const std::string& n) { return korv::test::ContentsPath(c, n); }
inline std::string ItemText(const std::string& c, const std::string& n) { return korv::test::ContentsText(c, n); }

}  // namespace motiontest
