#include "korvmon/permission.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>

#include "korv/path.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korv/text.h"
#include "korvhelpers/msgformat.h"
#include "logcore.h"

namespace korv::mon {

namespace {

std::string Canonical(const std::string& p) {
  if (p.empty()) return {};
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  // Settings written for the old platform name programs with ".exe".
  if (p.size() > 4 && text::EqualNoCase(std::string_view(p).substr(p.size() - 4), ".exe")) {
    const std::string bare = p.substr(0, p.size() - 4);
    if (::realpath(bare.c_str(), buf)) return buf;
  }
  return {};
}

// A key or a command's program word as a path: a plain name lies in the
// program folder; a relative folder names nothing.
std::string ProgramPath(const std::string& inst, const std::string& nameOrPath) {
  const std::string mapped = path::MapWindowsPath(nameOrPath);
  if (mapped.empty()) return {};
  if (mapped.front() == '/') return mapped;
  if (mapped.find('/') != std::string::npos) return {};
  return path::Join(inst, "program/" + mapped);
}

}  // namespace

std::optional<std::string> AllowedProgram(const std::string& word, const std::string& inst) {
  if (inst.empty()) return std::nullopt;
  const std::string want = Canonical(ProgramPath(inst, word));
  if (want.empty()) return std::nullopt;
  for (const char* builtin : {"lampmancmd", "netlampcmd"})
    if (Canonical(path::Join(inst, std::string("program/") + builtin)) == want) return want;
  const std::string ini = path::Join(inst, "program/korvane.ini");
  for (const auto& key : profile::KeyNames(ini, "AllowCommandExecution")) {
    if (profile::ReadInt(ini, "AllowCommandExecution", key, 0) != 1) continue;
    const std::string p = Canonical(ProgramPath(inst, key));
    if (!p.empty() && p == want) return want;
  }
  return std::nullopt;
}

void PutProtocolHeaderLog(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string line = helpers::FormatText(format, ap);
  va_end(ap);
  auto m = NamedMutex::Create("KorvanePrctlhdrLogMutex", false);
  if (m) m->Lock(kInfinite);
  KorvLogHandle log = LogOpen("Protocolhdr", nullptr);
  if (log) {
    LogPut(log, line.c_str());
    LogClose(log);
  }
  if (m) m->Unlock();
}

}  // namespace korv::mon
