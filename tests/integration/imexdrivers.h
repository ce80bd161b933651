// The import/export libraries run as the administration program runs them:
// each call by its driver program (tests/support/imexdriver) in a process
// of its own, its "key=value" lines read back. SETIMEX_SO, SETIMEXDRV,
// DATAIMEX_SO and DATAIMEXDRV come from the test's build.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace imexdrivers {

// A program's exit code and output (stdout and stderr), one run.
struct Outcome {
  int code = -1;
  std::string out;
};

inline Outcome Spawn(const std::vector<std::string>& argv, const std::filesystem::path& scratch) {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(scratch / "run.out");
  o.stderrSpec = korv::StdioSpec::ToFile(scratch / "run.out", true);
  Outcome r;
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return r;
  r.code = korv::test::EndCode(*p, 120000);
  r.out = korv::test::ReadFileBytes(scratch / "run.out");
  return r;
}

inline Outcome Setimex(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  std::vector<std::string> argv = {SETIMEXDRV, SETIMEX_SO};
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(argv, scratch);
}

inline Outcome Dataimex(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  std::vector<std::string> argv = {DATAIMEXDRV, DATAIMEX_SO};
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(argv, scratch);
}

// The value of a "key=value" line of a driver's output, "<none>" without one.
inline std::string Field(const std::string& out, const std::string& key) {
  const size_t at = out.find(key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t end = out.find('\n', at);
  return out.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

}  // namespace imexdrivers
