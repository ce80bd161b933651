#include "korv/test/servicetree.h"

#include <signal.h>

#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "korv/codec.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

namespace korv::test {

ServiceTree::ServiceTree(fs::path sysroot, fs::path install) : sysroot_(std::move(sysroot)), install_(std::move(install)) {}

ServiceTree::~ServiceTree() {
  if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
}

bool ServiceTree::Start() {
  const fs::path program = install_ / "program";
  for (auto [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
           {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"}}) {
    // The installation's entries are links into the build: replaced, never written through.
    std::error_code ec;
    fs::remove(program / to, ec);
    fs::copy_file(BuiltProgram(from), program / to, ec);
    if (ec) return false;
  }
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(install_.parent_path() / "svc.out", true);
  so.stderrSpec = korv::StdioSpec::ToFile(install_.parent_path() / "svc.out", true);
  svc_ = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, so);
  const fs::path smain = install_ / "log" / "smain.log";
  return svc_ && WaitFor(
                     [&] {
                       std::error_code ec;
                       return fs::exists(smain, ec) &&
                              codec::TextFromCp932(ReadFileBytes(smain)).find("main loop start.") != std::string::npos;
                     },
                     std::chrono::seconds(120));
}

bool ServiceTree::Running() { return svc_ && svc_->IsRunning(); }

std::string ServiceTree::Dump() const {
  std::error_code ec;
  const fs::path log = sysroot_ / "linedouble" / "daemon1.log";
  return fs::exists(log, ec) ? ReadFileBytes(log) : std::string();
}

std::vector<ServiceTree::Block> ServiceTree::Blocks() const {
  std::vector<Block> out;
  std::istringstream in(Dump());
  for (std::string l; std::getline(in, l);) {
    const size_t at = l.find("mrb type=");
    if (at != std::string::npos) {
      out.push_back({std::atoi(l.c_str() + at + 9), l, {}});
    } else if (l.find("contents nstkid=") != std::string::npos && !out.empty()) {
      out.back().contents = l;
    }
  }
  return out;
}

std::vector<ServiceTree::Block> ServiceTree::Blocks(int type) const {
  std::vector<Block> out;
  for (const Block& b : Blocks())
    if (b.type == type) out.push_back(b);
  return out;
}

bool ServiceTree::WaitBlocks(int type, size_t n, std::chrono::seconds wait) const {
  return WaitFor([&] { return Blocks(type).size() >= n; }, wait);
}

std::string ContentsPath(const std::string& contents, const std::string& name) {
  const size_t at = contents.find(" " + name + "=");
  if (at == std::string::npos) return {};
  const size_t from = at + name.size() + 2;
  return contents.substr(from, contents.find_first_of("[(", from) - from);
}

std::string ContentsText(const std::string& contents, const std::string& name) {
  const size_t at = contents.find(" " + name + "=");
  if (at == std::string::npos) return {};
  const size_t open = contents.find('[', at);
  if (open == std::string::npos) return {};
  const size_t next = contents.find("] ", open);
  const size_t close = next == std::string::npos ? contents.rfind(']') : next;
  return contents.substr(open + 1, close - open - 1);
}

}  // namespace korv::test
