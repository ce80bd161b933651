#include "devcommon/lampprog.h"

#include <algorithm>

#include "devcommon/regread.h"
#include "korv/path.h"

namespace korv::dev {

bool IsSignalProgram(std::string_view name) {
  return std::find(kSignalPrograms.begin(), kSignalPrograms.end(), name) != kSignalPrograms.end();
}

std::string SignalProgramFolder(std::string_view program) {
  const std::string inst = InstallFolder();
  if (inst.empty()) return {};
  const char* value = program == "lampmancmd" ? "LampmancmdPath" : program == "netlampcmd" ? "NetlampcmdPath" : nullptr;
  if (value) {
    std::string folder;
    if (ReadRegistryString(std::string(kRootKey) + "\\Setting\\Other", value, folder) == 0 && !folder.empty())
      return korv::path::MapWindowsPath(folder);
  }
  return korv::path::Join(korv::path::MapWindowsPath(inst), "program");
}

namespace {

std::string Word(const std::vector<std::string>& argv, std::string_view option) {
  for (size_t i = 1; i + 1 < argv.size(); ++i)
    if (argv[i] == option) return argv[i + 1];
  return {};
}

std::string BareName(std::string_view program) {
  const size_t slash = program.find_last_of('/');
  std::string name(slash == std::string_view::npos ? program : program.substr(slash + 1));
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

}  // namespace

std::string SignalTarget(const std::vector<std::string>& argv) {
  if (argv.empty()) return {};
  const std::string name = BareName(argv[0]);
  if (name == "boardcmd") {
    const std::string tcp = Word(argv, "-i");
    return tcp.empty() ? Word(argv, "-l") : tcp;
  }
  const std::string host = Word(argv, "-l");
  // The ISA converter's -p is its password, never shown.
  const std::string port = name == "isalampcmd" ? std::string() : Word(argv, "-p");
  if (host.empty() || port.empty()) return host;
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

std::string_view SignalMedium(std::string_view program) {
  return BareName(program) == "boardcmd" ? "電光掲示板" : "パトライト";
}

std::string SignalNotReachedLine(std::string_view head, std::string_view program, std::string_view target,
                                 std::string_view cause) {
  std::string line(head);
  if (!line.empty()) line += ' ';
  line += SignalMedium(program);
  line += "[" + std::string(target) + "]への通知が失敗しました。";
  if (!cause.empty()) line += "(" + std::string(cause) + ")";
  return line;
}

std::string CauseFromErrorOutput(std::string_view program, std::string_view output) {
  std::string_view text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  const size_t nl = text.find_last_of('\n');
  std::string_view last = nl == std::string_view::npos ? text : text.substr(nl + 1);
  while (!last.empty() && last.back() == '\r') last.remove_suffix(1);
  const std::string prefix = BareName(program) + ": ";
  if (last.substr(0, prefix.size()) == prefix) last.remove_prefix(prefix.size());
  return std::string(last);
}

}  // namespace korv::dev
