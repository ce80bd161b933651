// What df shows a person for a file system: the independent reading the
// disk monitor, its editor and the power monitor are held to.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace korv::test {

struct DfReading {
  uint64_t sizeBytes = 0, usedBytes = 0, availBytes = 0;
  int usePercent = 0;  // "Use%"
};

// df's line for path in bytes; nothing when df cannot be run or says no.
inline std::optional<DfReading> Df(const std::filesystem::path& path) {
  std::string name = TempTemplate("korvdf.XXXXXX");
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  ::close(fd);
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(name);
  o.stderrSpec = korv::StdioSpec::Null();
  o.env.push_back({"LC_ALL", "C"});
  auto p = korv::Process::Spawn({"/usr/bin/df", "-B1", "--output=size,used,avail,pcent", path.string()}, o);
  auto st = p ? p->Wait(30000) : std::nullopt;
  const std::string text = ReadFileBytes(name);
  std::filesystem::remove(name);
  if (!st || st->ShellCode() != 0) return std::nullopt;
  std::istringstream in(text);
  std::string head, pct;
  std::getline(in, head);
  DfReading r;
  if (!(in >> r.sizeBytes >> r.usedBytes >> r.availBytes >> pct) || pct.empty() || pct.back() != '%')
    return std::nullopt;
  r.usePercent = std::atoi(pct.c_str());
  return r;
}

}  // namespace korv::test
