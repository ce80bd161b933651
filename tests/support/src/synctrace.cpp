#include "korv/test/synctrace.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "korv/test/fixture.h"

namespace korv::test {

std::vector<std::string> TraceStoreCalls(const std::string& commandLine, const std::filesystem::path& log,
                                         int* exitCode) {
  const std::string cmd = "strace -f -qq -y -e trace=fsync,fdatasync,rename,renameat,renameat2 -o '" +
                          log.string() + "' " + commandLine;
  const int rc = std::system(cmd.c_str());
  if (exitCode) *exitCode = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
  std::vector<std::string> calls;
  const std::string text = ReadFileBytes(log);
  for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    const std::string line = text.substr(pos, nl - pos);
    const size_t start = line.find_first_not_of("0123456789 ");  // the pid strace puts first
    if (start != std::string::npos) calls.push_back(line.substr(start));
  }
  return calls;
}

bool DurablyReplaced(const std::vector<std::string>& calls, const std::filesystem::path& target) {
  const std::string dir = target.parent_path().string();
  const std::regex sync(R"re(^f(?:data)?sync\(\d+<(.*)>\)\s*= 0$)re");
  // rename("from", "to"), renameat(AT_FDCWD, "from", AT_FDCWD, "to") and renameat2(..., flags).
  const std::regex rename(R"re(^rename(?:at2?)?\((?:[^"]*, )?"([^"]*)", (?:[^"]*, )?"([^"]*)".*\)\s*= 0$)re");
  std::vector<std::string> synced;
  bool renamed = false;
  for (const std::string& call : calls) {
    std::smatch m;
    if (std::regex_match(call, m, sync)) {
      if (renamed && m[1] == dir) return true;
      synced.push_back(m[1]);
    } else if (!renamed && std::regex_match(call, m, rename) && m[2] == target.string()) {
      const std::filesystem::path from(m[1].str());
      renamed = from.parent_path().string() == dir && from != target &&
                std::find(synced.begin(), synced.end(), m[1].str()) != synced.end();
    }
  }
  return false;
}

}  // namespace korv::test
