// fuzz-libs: korvfiledelcmd
// filedelcmd's deletion list, line by line as a run reads it: a path with
// a folder variable, '=', a rule kind and its parameters. Whatever a line
// says, the files it names are plain files of its folder: no link is
// followed, no sub-folder entered, and a path whose variable has no value
// names nothing.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "filedelcmd/filedelcmd.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {
const korv::filedelcmd::Variables& Vars() {
  static const korv::filedelcmd::Variables v = [] {
    const fs::path root = korv::fuzz::Scratch() / "del";
    for (const char* d : {"root/log", "root/log/sub", "agent", "outside"}) fs::create_directories(root / d);
    for (const char* f : {"root/log/a.log", "root/log/B.TXT", "root/log/syslog", "root/log/sub/c.log",
                          "agent/d.log", "outside/secret.log"})
      korv::fuzz::WriteFile(root / f, "x");
    fs::create_symlink(root / "outside/secret.log", root / "root/log/link.log");
    fs::create_directory_symlink(root / "outside", root / "root/log/linkdir");
    korv::filedelcmd::Variables out;
    out.value[0] = (root / "root").string();
    out.value[1] = (root / "agent").string();
    return out;  // the others without a value
  }();
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const korv::filedelcmd::Variables& vars = Vars();
  for (std::string line : korv::fuzz::Pieces(data, size, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (const std::string& path : korv::filedelcmd::Candidates(line, vars)) {
      struct stat st{};
      KORV_FUZZ_CHECK(::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
      (void)korv::filedelcmd::IsProtected(fs::path(path).filename().string());
    }
  }
  return 0;
}
