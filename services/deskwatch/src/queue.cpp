// What each tag of the desktop command queue may start.
#include <climits>
#include <cstdlib>
#include <strings.h>

#include "cmdex.h"
#include "deskwatch.h"

namespace korv::deskwatch {

namespace fs = std::filesystem;

namespace {
std::string Real(const fs::path& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}
}  // namespace

std::string AllowedCommand(const std::string& tag, const std::string& program, const fs::path& programDir) {
  if (program.empty() || programDir.empty()) return {};
  if (tag == "CommandExecution") return korv::cmdex::AllowedProgram(program, programDir).value_or("");
  if (tag != "Sound" && tag != "Talk") return {};
  // Sound also carries the read-aloud commands when they go by the sound queue.
  fs::path asked = program.find('/') == std::string::npos ? programDir / program : fs::path(program);
  if (!asked.is_absolute()) return {};
  std::string got = Real(asked);
  if (got.empty() && asked.extension() == ".exe") got = Real(asked.replace_extension());
  if (got.empty()) return {};
  for (const char* name : {"wavplayer", "speechcmd"}) {
    const std::string want = Real(programDir / name);
    if (!want.empty() && want == got) return asked.string();  // started under its own name
  }
  return {};
}

}  // namespace korv::deskwatch
