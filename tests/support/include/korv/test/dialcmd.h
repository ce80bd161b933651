// dialcmd as the operator's tools start it, and the message files they hand it.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/process.h"

namespace korv::test {

// A message file in the installation's temp folder, CP932 with CR LF, the
// installation's file mode (the service reads it under its own account).
inline std::filesystem::path MessageFile(const std::filesystem::path& install, const std::string& name,
                                         const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::filesystem::path p = install / "temp" / name;
  EXPECT_EQ(korv::files::Replace(p, korv::codec::TextToCp932(crlf), korv::files::Kind::File), 0);
  return p;
}

// dialcmd with these words, started through runAs when given (a tracer,
// another account); what it writes goes to out when given (added to it,
// both streams), else to the test's own. Its exit code as a shell shows it
// (-2 when it has not ended in two minutes).
inline int RunDialcmd(const std::filesystem::path& dialcmd, const std::vector<std::string>& args,
                      const std::vector<std::string>& runAs = {},
                      const std::vector<std::pair<std::string, std::string>>& env = {},
                      const std::filesystem::path& out = {}) {
  std::vector<std::string> argv = runAs;
  argv.push_back(dialcmd.string());
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions opt;
  for (const auto& [k, v] : env) opt.env.push_back({k, v});
  if (!out.empty()) {
    opt.stdoutSpec = korv::StdioSpec::ToFile(out, true);
    opt.stderrSpec = korv::StdioSpec::ToFile(out, true);
  }
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, opt, &err);
  if (!p) {
    ADD_FAILURE() << err.Message();
    return -1;
  }
  auto st = p->Wait(120000);
  return st ? st->ShellCode() : -2;
}

}  // namespace korv::test
