#include "korv/test/xdisplay.h"

#include <signal.h>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace korv::test {

namespace fs = std::filesystem;

XServer::XServer(const fs::path& dir, const std::string& screen) : dir_(dir) {
  const fs::path out = dir / "xvfb.display";
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  o.stderrSpec = korv::StdioSpec::ToFile(dir / "xvfb.err");
  proc_ = korv::Process::Spawn({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, o);
  if (!proc_) return;
  WaitFor([&] {
    std::error_code ec;
    if (!fs::exists(out, ec)) return false;
    const std::string s = ReadFileBytes(out);
    if (s.find('\n') == std::string::npos) return false;
    display_ = ":" + s.substr(0, s.find('\n'));
    return true;
  }, std::chrono::seconds(10));
}

XServer::~XServer() {
  if (proc_) proc_->Terminate(3000, SIGTERM);
}

int XServer::Run(const std::vector<std::string>& argv, std::string* out) const {
  korv::SpawnOptions o;
  o.env = {{"DISPLAY", display_}};
  const fs::path file = dir_ / "xclient.out";
  o.stdoutSpec = korv::StdioSpec::ToFile(file);
  o.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return -1;
  auto st = p->Wait(15000);
  if (!st) p->Terminate(2000, SIGKILL);
  if (out) *out = ReadFileBytes(file);
  return st ? st->code : -1;
}

std::vector<std::pair<std::string, std::string>> XServer::Windows(const std::string& name, int pid) const {
  std::vector<std::pair<std::string, std::string>> found;
  std::string ids;
  std::vector<std::string> search{"xdotool", "search", "--onlyvisible"};
  if (pid > 0) search.insert(search.end(), {"--pid", std::to_string(pid)});
  else search.insert(search.end(), {"--name", name});
  if (Run(search, &ids) != 0) return found;
  size_t pos = 0;
  while (pos < ids.size()) {
    const size_t end = ids.find('\n', pos);
    const std::string id = ids.substr(pos, end - pos);
    pos = end == std::string::npos ? ids.size() : end + 1;
    if (id.empty()) continue;
    std::string title;
    Run({"xdotool", "getwindowname", id}, &title);
    while (!title.empty() && title.back() == '\n') title.pop_back();
    if (pid > 0 && title.find(name) == std::string::npos) continue;
    found.emplace_back(id, title);
  }
  return found;
}

}  // namespace korv::test
